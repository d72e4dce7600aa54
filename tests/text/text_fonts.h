// Fixed-metric fonts for the text tests, so that positions do not depend on
// the machine's fonts. The style's font name picks one:
//   "Cell"   every byte 10 pixels (ascent 8, descent 2): lines are 10 high
//   "Narrow" every byte 1 pixel (ascent 3, descent 1)
//   "Wide"   every byte 20 pixels (ascent 12, descent 4, leading 2)
//   "Zero"   no byte has a width but "x", which is 10 (ascent 8, descent 2)
// any other name resolves through the platform layer as usual.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/text_edit.h"
#include "cast/text_layout.h"
#include "parlo/engine/engine_state.h"

#include "platform/text_chars.h"

namespace textfonts {

struct Fonts {
    KvlFont *cell, *narrow, *wide, *zero;
    Fonts() {
        cell = KvlFontOpenFixed(10, 8, 2, 0);
        narrow = KvlFontOpenFixed(1, 3, 1, 0);
        wide = KvlFontOpenFixed(20, 12, 4, 2);
        uint8_t widths[256] = {};
        widths[static_cast<uint8_t>('x')] = 10;
        zero = KvlFontOpenFixedWidths(widths, 8, 2, 0);
    }
    ~Fonts() {
        KvlFontClose(cell);
        KvlFontClose(narrow);
        KvlFontClose(wide);
        KvlFontClose(zero);
    }
};

inline Fonts &TheFonts() {
    static Fonts f;
    return f;
}

inline KvlFont *Resolve(const char *name, int32_t size, int32_t face) {
    if (std::strcmp(name, "Cell") == 0) return TheFonts().cell;
    if (std::strcmp(name, "Narrow") == 0) return TheFonts().narrow;
    if (std::strcmp(name, "Wide") == 0) return TheFonts().wide;
    if (std::strcmp(name, "Zero") == 0) return TheFonts().zero;
    return TextResolveSystemFont(name, size, face);
}

inline TextStyle Style(const char *font, int32_t script = kKvlScriptRoman) {
    TextStyle s = TextStyleDefault();
    std::strncpy(s.fontName, font, sizeof s.fontName - 1);
    s.script = script;
    return s;
}

inline TextLayoutParams Params(int32_t width, int32_t alignment = kTextAlignLeft, int32_t multi = 1,
                               int32_t wordBreak = 1, int32_t wrap = 1) {
    TextLayoutParams p{};
    p.width = width;
    p.alignment = alignment;
    p.multiLine = multi;
    p.wordBreak = wordBreak;
    p.wrap = wrap;
    p.transparent = 1;
    p.background = 0xFFFFFF;
    return p;
}

inline void SetDoubleByte(bool on) {
    int32_t info[3] = {on ? 1 : 0, 0, kKvlScriptJapanese};
    KvlSetDoubleByteInfo(info);
    InitDoubleByteFlags(nullptr);
}

// Installs the fixed fonts for a test and restores single-byte text after it.
class FixedFonts : public ::testing::Test {
protected:
    void SetUp() override { SetTextFontResolver(Resolve); }
    void TearDown() override {
        SetDoubleByte(false);
        SetTextFontResolver(nullptr);
    }
};

inline TextLayout *Make(const std::string &text, const char *font, const TextLayoutParams &p) {
    TextStyle s = Style(font);
    return TextLayoutNew(text.data(), static_cast<int32_t>(text.size()), &s, &p);
}

} // namespace textfonts
