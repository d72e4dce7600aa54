// Fonts: resolving by name, measuring and drawing, checked against FreeType's
// own rendering of the same characters; the fixed-metric font.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cast/charset.h"
#include "platform/fonts.h"

namespace {

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Buffer {
    std::vector<uint8_t> bytes;
    KvlPixelBuffer pb;
    Buffer(int32_t w, int32_t h, int32_t depth) {
        int32_t row = w * depth / 8 + 4; // rows wider than the pixels, to catch stride faults
        bytes.assign(static_cast<size_t>(row) * h, 0);
        pb = {bytes.data(), w, h, row, depth};
    }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pb.rowBytes + x]; }
    uint32_t Pixel(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, &bytes[static_cast<size_t>(y) * pb.rowBytes + 4 * x], 4);
        return v;
    }
};

// FreeType's rendering of the characters, straight from the font file, with
// coverage laid over coverage; answers the pen's advance.
int32_t ReferenceDraw(const std::u32string &text, int32_t size, Buffer *out, int32_t x, int32_t y) {
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kDejaVuSans, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, size);
    int32_t pen = x;
    for (char32_t u : text) {
        EXPECT_EQ(FT_Load_Char(face, u, FT_LOAD_RENDER), 0);
        FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                int32_t px = pen + g->bitmap_left + int32_t(c), py = y - g->bitmap_top + int32_t(r);
                if (px < 0 || py < 0 || px >= out->pb.width || py >= out->pb.height) continue;
                uint32_t cov = g->bitmap.buffer[r * g->bitmap.pitch + c];
                uint8_t &d = out->bytes[static_cast<size_t>(py) * out->pb.rowBytes + px];
                d = static_cast<uint8_t>((255 * cov + d * (255 - cov) + 127) / 255);
            }
        pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return pen - x;
}

// "Hello, World! café €≠" in the platform set: é, € and the byte whose
// character comes from the recoding.
const uint8_t kText[] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'W', 'o', 'r', 'l', 'd', '!', ' ', 'c', 'a', 'f', 0xE9, ' ', 0x80, 0x8D};
const std::u32string kChars = U"Hello, World! caf\u00E9 \u20AC\u2260";

TEST(Fonts, DejaVuSans12MatchesFreeTypePixelForPixel) {
    KvlFont *font = KvlFontOpen("DejaVu Sans", 12, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(KvlFontFile(font), kDejaVuSans);
    Buffer ours(180, 24, 8), ref(180, 24, 8);
    int32_t advance = KvlFontDraw(font, kText, sizeof kText, PlatformCharToUnicode, &ours.pb, 3, 16, 0);
    int32_t refAdvance = ReferenceDraw(kChars, 12, &ref, 3, 16);
    EXPECT_EQ(advance, refAdvance);
    EXPECT_EQ(ours.bytes, ref.bytes);
    int inked = 0;
    for (uint8_t b : ours.bytes) inked += b != 0;
    EXPECT_GT(inked, 100);

    KvlTextSize size = KvlFontMeasure(font, kText, sizeof kText, PlatformCharToUnicode);
    EXPECT_EQ(size.width, refAdvance);
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    EXPECT_EQ(size.height, m.ascent + m.descent);
    EXPECT_EQ(size.descent, m.descent);
    EXPECT_GE(m.ascent, 9);
    EXPECT_GE(m.descent, 2);
    KvlFontClose(font);
}

TEST(Fonts, ThirtyTwoBitBuffersTakeTheColour) {
    KvlFont *font = KvlFontOpen("DejaVu Sans", 12, 0);
    ASSERT_NE(font, nullptr);
    Buffer cov(60, 20, 8), px(60, 20, 32);
    for (size_t i = 0; i < px.bytes.size(); i += 4) {
        uint32_t white = 0xFFFFFFFFu;
        std::memcpy(&px.bytes[i], &white, 4);
    }
    const uint8_t text[] = "Ag";
    KvlFontDraw(font, text, 2, PlatformCharToUnicode, &cov.pb, 2, 14, 0);
    KvlFontDraw(font, text, 2, PlatformCharToUnicode, &px.pb, 2, 14, 0x3060C0);
    bool partial = false;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            uint32_t c = cov.At(x, y);
            auto mix = [&](uint32_t v) { return (v * c + 255 * (255 - c) + 127) / 255; };
            uint32_t want = 0xFF000000u | mix(0x30) << 16 | mix(0x60) << 8 | mix(0xC0);
            ASSERT_EQ(px.Pixel(x, y), want) << x << "," << y;
            partial |= c > 0 && c < 255;
        }
    EXPECT_TRUE(partial); // anti-aliased edges were blended
    // A depth the layer does not draw into is refused.
    Buffer other(10, 10, 16);
    EXPECT_EQ(KvlFontDraw(font, text, 2, PlatformCharToUnicode, &other.pb, 0, 8, 0), 0);
    KvlFontClose(font);
}

TEST(Fonts, ResolvingNames) {
    EXPECT_TRUE(KvlFontFamilyAvailable("DejaVu Sans"));
    EXPECT_TRUE(KvlFontFamilyAvailable("dejavu sans"));
    EXPECT_FALSE(KvlFontFamilyAvailable("No Such Family Anywhere"));
    EXPECT_FALSE(KvlFontFamilyAvailable(""));
    struct Row {
        const char *name;
        int32_t face;
        const char *file;
    } rows[] = {
        {"No Such Family Anywhere", 0, kDejaVuSans},
        {nullptr, 0, kDejaVuSans},
        {"_DEFAULT_", 0, kDejaVuSans},
        {"DejaVu Sans", kKvlFaceBold, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        {"DejaVu Serif", 0, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
        {"DejaVu Sans Mono", 0, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    };
    for (const Row &r : rows) {
        KvlFont *f = KvlFontOpen(r.name, 14, r.face);
        ASSERT_NE(f, nullptr) << (r.name ? r.name : "null");
        EXPECT_STREQ(KvlFontFile(f), r.file) << (r.name ? r.name : "null");
        KvlFontClose(f);
    }
    EXPECT_EQ(KvlFontOpenFile("/nonexistent.ttf", 12, 0), nullptr);
    EXPECT_EQ(KvlFontOpenFile(kDejaVuSans, 0, 0), nullptr);
}

TEST(Fonts, FixedMetricFont) {
    KvlFont *font = KvlFontOpenFixed(7, 10, 3, 2);
    ASSERT_NE(font, nullptr);
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    EXPECT_EQ(m.ascent, 10);
    EXPECT_EQ(m.descent, 3);
    EXPECT_EQ(m.leading, 2);
    EXPECT_EQ(m.height, 13);
    const uint8_t text[] = {'a', ' ', 0xE9, 0, 'b'};
    KvlTextSize s = KvlFontMeasure(font, text, sizeof text, PlatformCharToUnicode);
    EXPECT_EQ(s.width, 28); // the NUL has no width
    EXPECT_EQ(KvlFontCharWidth(font, 0, nullptr), 0);
    EXPECT_EQ(KvlFontCharWidth(font, 'W', nullptr), 7);

    Buffer b(30, 12, 8);
    EXPECT_EQ(KvlFontDraw(font, text, sizeof text, nullptr, &b.pb, 0, 11, 0), 28);
    // Cells of 6 columns and 10 rows above the baseline; the space stays blank.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            int32_t cell = x / 7;
            bool ink = y >= 1 && y < 11 && x % 7 < 6 && (cell == 0 || cell == 2 || cell == 3);
            EXPECT_EQ(b.At(x, y), ink ? 255 : 0) << x << "," << y;
        }
    KvlFontClose(font);
    EXPECT_EQ(KvlFontOpenFixed(0, 10, 3, 0), nullptr);
}

TEST(Fonts, EveryPlatformByteHasItsOwnCharacter) {
    std::set<uint32_t> seen;
    for (int c = 0; c < 256; ++c) seen.insert(PlatformCharToUnicode(static_cast<uint8_t>(c)));
    EXPECT_EQ(seen.size(), 256u);
    struct Row {
        uint8_t byte;
        uint32_t unicode;
    } rows[] = {{'A', 'A'}, {0x80, 0x20AC}, {0x81, 0xFB02}, {0x8D, 0x2260}, {0x8F, 0x2264},
                {0x90, 0x221E}, {0x9D, 0xF8FF}, {0x95, 0x2022}, {0xE9, 0xE9}, {0xA0, 0xA0}};
    for (const Row &r : rows) EXPECT_EQ(PlatformCharToUnicode(r.byte), r.unicode) << int(r.byte);
}

} // namespace
