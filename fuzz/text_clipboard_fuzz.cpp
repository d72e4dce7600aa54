// Reads arbitrary bytes as the 'styl' block that goes with a text on the
// clipboard. The first byte and the two after it choose the text's length;
// the bytes after the text are the block. What is accepted must cover the
// text from its first byte to its end without gaps; its styles, put on a
// layout of the text and written back, must read again to the same style
// at every offset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cast/font_maps.h"
#include "cast/text_clipboard.h"
#include "cast/text_edit.h"

#include "platform/fonts.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "text_clipboard_fuzz: check failed at line %d\n", line);
    std::abort();
}

KvlFont *Resolve(const char *name, int32_t, int32_t) {
    static KvlFont *fonts[2] = {KvlFontOpenFixed(7, 8, 2, 0), KvlFontOpenFixed(3, 5, 1, 0)};
    return fonts[static_cast<uint8_t>(name[0]) % 2];
}

// The same style, a font named "_DEFAULT_" being the system's default font
// (the name the clipboard's numbering gives it).
bool Same(const TextStyle &a, const TextStyle &b) {
    auto name = [](const TextStyle &s) {
        return std::strcmp(s.fontName, "_DEFAULT_") == 0 ? std::string(SystemDefaultFontName())
                                                         : std::string(s.fontName);
    };
    return a.size == b.size && a.red == b.red && a.green == b.green && a.blue == b.blue && a.face == b.face &&
           name(a) == name(b);
}

void CheckCovers(const std::vector<ClipboardStyleSpan> &spans, int32_t length) {
    if (spans.empty()) return;
    int32_t at = 0;
    for (const ClipboardStyleSpan &s : spans) {
        Check(s.start == at && s.length > 0);
        at += s.length;
    }
    Check(at == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetTextFontResolver(Resolve);
    if (size < 3) return 0;
    const size_t wanted = (static_cast<size_t>(data[1]) << 8 | data[2]) % 2048;
    data += 3;
    size -= 3;
    const size_t textLength = wanted < size ? wanted : size;
    const uint8_t *text = data;
    const uint8_t *styl = data + textLength;
    const size_t stylSize = size - textLength;
    const auto n = static_cast<int32_t>(textLength);

    std::vector<ClipboardStyleSpan> spans;
    const bool ok = ReadClipboardStyles(styl, stylSize, n, &spans);
    Check(ok || spans.empty());
    if (!ok || spans.empty() || n == 0) return 0;
    CheckCovers(spans, n);

    TextLayoutParams params{};
    params.width = 200;
    params.alignment = kTextAlignLeft;
    params.multiLine = params.wordBreak = params.wrap = params.transparent = 1;
    TextStyle plain = TextStyleDefault();
    TextLayout *layout = TextLayoutNew(nullptr, 0, &plain, &params);
    Check(layout != nullptr);
    Check(TextAppendStyled(layout, text, n, &plain) != 0);
    for (const ClipboardStyleSpan &s : spans) {
        TextStyle st = s.style;
        st.font = nullptr;
        TextSetStyle(layout, &st, s.start, s.length);
    }
    std::vector<uint8_t> written;
    Check(WriteClipboardStyles(layout, 0, n, &written));
    std::vector<ClipboardStyleSpan> again;
    Check(ReadClipboardStyles(written.data(), written.size(), n, &again));
    CheckCovers(again, n);
    size_t i = 0;
    for (const ClipboardStyleSpan &s : again)
        for (int32_t at = s.start; at < s.start + s.length; ++at) {
            while (spans[i].start + spans[i].length <= at) ++i;
            Check(Same(s.style, spans[i].style));
        }
    // A part of the text: its runs start at the part's first byte.
    const int32_t from = n / 3, to = n - n / 4;
    if (to > from) {
        Check(WriteClipboardStyles(layout, from, to, &written));
        Check(ReadClipboardStyles(written.data(), written.size(), to - from, &again));
        CheckCovers(again, to - from);
        Check(Same(again.front().style, *TextStyleAt(layout, from)));
    }
    TextLayoutDispose(layout);
    return 0;
}
