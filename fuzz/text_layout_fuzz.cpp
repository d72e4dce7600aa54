// Lays out arbitrary text with arbitrary style runs and layout words, then
// edits it with arbitrary inserts, deletes, restyles and style changes. After
// every edit the lines broken again incrementally must equal a layout of the
// whole text from scratch; hit tests, rects, points and drawing run over the
// result. Fonts are fixed-metric ones (some with characters of no width) so
// that a run does not depend on the machine's fonts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/text_edit.h"
#include "cast/text_layout.h"
#include "parlo/engine/engine_state.h"

#include "platform/gfx.h"
#include "platform/text_chars.h"

namespace {

// The default argument is evaluated where Check is called, so the message names the failing
// check's line. It aborts by itself, so a build with NDEBUG still checks.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "text_layout_fuzz: check failed at line %d\n", line);
    std::abort();
}

struct Fonts {
    KvlFont *f[4];
    Fonts() {
        uint8_t widths[256];
        // Widths run from 0 to 4, and byte values divisible by 5 get none: 'A' (65) is 0 wide, 'B'
        // (66) is 1.
        for (int i = 0; i < 256; ++i) widths[i] = static_cast<uint8_t>(i % 5); // many of no width
        f[0] = KvlFontOpenFixed(7, 8, 2, 0);
        f[1] = KvlFontOpenFixedWidths(widths, 6, 1, 1);
        f[2] = KvlFontOpenFixed(1, 1, 0, 0);
        f[3] = KvlFontOpenFixed(40, 30, 10, 3);
    }
    ~Fonts() {
        for (KvlFont *x : f) KvlFontClose(x);
    }
};

// Size and face are ignored; the first two characters pick the font. For the one-letter names of
// StyleFrom, 'A' gives 65 & 3 = 1 and 'E' gives 69 & 3 = 1, so different names can share metrics.
// The fonts are kept for the whole process and shared by all layouts.
KvlFont *Resolve(const char *name, int32_t, int32_t) {
    static Fonts fonts;
    return fonts.f[(name[0] + name[1]) & 3];
}

struct Reader {
    const uint8_t *p;
    size_t n;
    // An exhausted reader yields zeros, so code that needs more bytes than the input has still
    // runs to its end.
    uint8_t U8() { return n ? (--n, *p++) : 0; }
    int32_t U16() { return U8() | U8() << 8; }
};

TextStyle StyleFrom(Reader &r) {
    TextStyle s = TextStyleDefault();
    s.fontName[0] = static_cast<char>('A' + (r.U8() & 7));
    s.fontName[1] = 0;
    // One byte sets size, red and script together: 0x8C gives size 12, red 60 (5180 mod 256) and
    // Japanese. Bit 7 outranks bit 6, and size 0 is possible.
    uint8_t b = r.U8();
    s.size = b & 31;
    s.red = static_cast<uint8_t>(b * 37);
    s.face = r.U8();
    s.script = (b & 0x80) ? kKvlScriptJapanese : ((b & 0x40) ? kKvlScriptKorean : kKvlScriptRoman);
    return s;
}

// Lines of the same text laid out from scratch.
void CheckAgainstFull(TextLayout *layout) {
    // The edited layout is brought up to date first; the copy then drops its lines, so it has none
    // to reuse. Both must also agree on whether layout succeeds.
    bool laid = TextEnsureLayout(nullptr, layout);
    TextLayout fresh = *layout;
    TextClearLines(&fresh);
    bool freshLaid = TextEnsureLayout(nullptr, &fresh);
    Check(laid == freshLaid);
    Check(layout->lines.size() == fresh.lines.size());
    for (size_t i = 0; i < fresh.lines.size(); ++i)
        Check(std::memcmp(&layout->lines[i], &fresh.lines[i], sizeof(TextLine)) == 0);
    // Lines cover the text in order.
    int32_t at = 0;
    for (const TextLine &l : layout->lines) {
        Check(l.start == at && l.length >= 0 && l.visibleLength >= 0 && l.visibleLength <= l.length);
        at += l.length;
    }
    // A layout may have no lines, and one that is not multiLine may stop before the end of its
    // text; otherwise the lines must add up to the whole length.
    Check(layout->lines.empty() || at == layout->length || !layout->params.multiLine);
    int32_t runAt = 0;
    for (const LayoutRun &run : layout->runs) {
        // Empty runs are refused, so a layout of empty text must have no runs at all.
        Check(run.start == runAt && run.length > 0);
        runAt += run.length;
    }
    Check(runAt == layout->length);
}

// Most queries here have no expected answer and are run only to show that they survive odd
// arguments. CheckAgainstFull has run on the layout before any call.
void Probe(TextLayout *layout, Reader &r, KvlPort *port8, KvlPort *port32) {
    int32_t x = r.U16() - 200, y = r.U16() - 200, line = 0, off = 0;
    int32_t a = TextHitTestCore(nullptr, layout, x, y, &line, r.U8(), r.U8() & 1, r.U8() & 1);
    Check(a >= -1 && a <= layout->length);
    TextHitTest(nullptr, layout, x, y, &off, &line);
    // Reaches one past the end: length 5 gives 0 to 6. The + 2 also keeps the divisor above zero
    // for empty text.
    int32_t o = r.U16() % (layout->length + 2);
    TextPoint pt;
    TextPointOfOffset(nullptr, layout, o, &pt);
    std::vector<KvlRect> rects;
    TextLineRectsOfRange(nullptr, layout, o, r.U16() - 100, &rects, r.U8() & 1);
    KvlRect caret;
    TextCaretRect(nullptr, layout, o, &caret);
    TextLineOfOffset(nullptr, layout, o);
    TextLinesHeight(nullptr, layout, r.U8() - 3, static_cast<int8_t>(r.U8()));
    TextLinesInHeight(nullptr, layout, r.U8(), r.U8() & 1, r.U16());
    TextFullLinesInHeight(nullptr, layout, r.U8(), r.U8() & 1, r.U16());
    TextLineCount(nullptr, layout);
    int32_t ci = TextByteToCharIndex(layout, o);
    Check(TextCharToByteOffset(layout, ci) <= layout->length);
    if (r.U8() & 1) {
        // The origin runs from -100 to 155 on 64 by 48 ports, so text can start beyond any edge.
        TextPoint origin = {r.U8() - 100, r.U8() - 100};
        // Any byte as the mode: unknown modes must fail cleanly.
        KvlTransfer t = KvlTransferOf(r.U8() & 31);
        t.level = r.U16() % 300;
        t.transparent = r.U8() * 0x010101u;
        KvlPort *port = (r.U8() & 1) ? port8 : port32;
        DrawTextLines(port, layout, origin, r.U16(), r.U8() & 1, (r.U8() & 7) == 0 ? nullptr : &t);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The settings and first style take at most 12 bytes: nine up to the text length, counting the
    // optional line height, and three for the style.
    if (size < 12) return 0;
    SetTextFontResolver(Resolve);
    Reader r{data, size};
    uint8_t flags = r.U8();
    int32_t info[3] = {flags & 1, 0, kKvlScriptJapanese};
    // This setting is not part of the layout, so it is made anew for each input, before any text
    // is laid out; otherwise the last input's choice would carry over.
    KvlSetDoubleByteInfo(info);
    InitDoubleByteFlags(nullptr);
    TextLayoutParams p{};
    // From -100 to 1299, so zero and negative widths are tried too.
    p.width = r.U16() % 1400 - 100;
    p.alignment = r.U8() % 4;
    uint8_t words = r.U8();
    p.multiLine = words & 1;
    p.wordBreak = (words >> 1) & 1;
    p.wrap = (words >> 2) & 1;
    p.clipToHeight = (words >> 3) & 1;
    p.transparent = (words >> 4) & 1;
    // The extra byte is read only when bit 5 is set, which shifts the meaning of all later bytes.
    // Heights run from -5 to 34.
    p.fixedLineHeight = (words & 0x20) ? r.U8() % 40 - 5 : 0;
    p.background = r.U8() * 0x10101;
    int32_t textLength = r.U16() % 3000;
    // The text is copied straight from the buffer, past the zero-filling of U8, so its length must
    // be cut to the bytes left.
    textLength = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(textLength), r.n));
    std::vector<uint8_t> text(r.p, r.p + textLength);
    r.p += textLength;
    r.n -= static_cast<size_t>(textLength);
    TextStyle first = StyleFrom(r);
    TextLayout *layout = TextLayoutNew(reinterpret_cast<const char *>(text.data()), textLength, &first, &p);
    if (layout == nullptr) {
        // No layout is acceptable only for empty text. Nothing else has been allocated for this
        // input yet, so returning here leaks no image or port.
        Check(textLength == 0 || text.empty());
        return 0;
    }
    layout->scroll = static_cast<int8_t>(flags) * 3;
    KvlImage *img8 = KvlImageNew(64, 48, 8), *img32 = KvlImageNew(64, 48, 32);
    KvlPort *port8 = KvlPortNew(img8), *port32 = KvlPortNew(img32);
    CheckAgainstFull(layout);
    int32_t edits = 0;
    // Every step lays the whole text out again, so the cap of 40 bounds the time a long input
    // takes.
    while (r.n > 0 && edits++ < 40) {
        uint8_t op = r.U8();
        // Offsets run from -1 to one past the end (length 10 gives -1 to 11) and counts from -5 to
        // 294, so edits also get ranges outside the text.
        int32_t offset = r.U16() % (layout->length + 3) - 1, n = r.U16() % 300 - 5;
        switch (op % 7) {
        case 0: {
            uint8_t bytes[64];
            int32_t k = std::min<int32_t>(r.U8() % 64, static_cast<int32_t>(r.n));
            for (int32_t i = 0; i < k; ++i) bytes[i] = r.U8();
            TextInsert(layout, bytes, k, offset);
            break;
        }
        case 1: TextDelete(layout, offset, n); break;
        case 2: {
            TextStyle s = StyleFrom(r);
            TextSetStyle(layout, &s, offset, n);
            break;
        }
        case 3: {
            TextStyleChange changes[3];
            char name[2] = {static_cast<char>('A' + (r.U8() & 7)), 0};
            uint8_t rgb[3] = {r.U8(), r.U8(), r.U8()};
            int32_t count = 1 + r.U8() % 3;
            for (int32_t i = 0; i < count; ++i) {
                int32_t code = r.U8() % 16;
                // Codes 13 to 15 are remapped to 128 to 137; the others stay 0 to 12.
                if (code >= 13) code = 128 + r.U8() % 10; // layout words, and one code past them
                uintptr_t value = static_cast<uintptr_t>(r.U16());
                // Codes 0, 2 and 136 carry a pointer, not a number, so a raw input value must not
                // reach them. name and rgb outlive the call below.
                if (code == 0) value = reinterpret_cast<uintptr_t>(name);
                if (code == 2 || code == 136) value = reinterpret_cast<uintptr_t>(rgb);
                if (code == 128) value = value % 1200;
                changes[i] = {code, value};
            }
            TextApplyStyleChange(layout, offset, n, changes, count);
            break;
        }
        case 4: {
            TextStyle s = StyleFrom(r);
            uint8_t bytes[32];
            int32_t k = std::min<int32_t>(r.U8() % 32, static_cast<int32_t>(r.n));
            for (int32_t i = 0; i < k; ++i) bytes[i] = r.U8();
            TextAppendStyled(layout, bytes, k, &s);
            break;
        }
        case 5: {
            // The range may yield no copy. One that is made belongs to this case and is disposed
            // of once its text has gone back into the layout.
            TextLayout *copy = TextLayoutCopy(layout, offset, n);
            if (copy != nullptr) {
                TextCopyRangeInto(layout, copy, r.U16() % (layout->length + 1), 0, copy->length);
                TextLayoutDispose(copy);
            }
            break;
        }
        default: Probe(layout, r, port8, port32); break;
        }
        // Runs after a Probe as well, so a query that disturbs the lines is caught.
        CheckAgainstFull(layout);
    }
    // When the input is used up this reads zeros, which still puts the queries to the final text
    // but skips drawing.
    Probe(layout, r, port8, port32);
    TextLayoutDispose(layout);
    // The ports go before the images they were made on.
    KvlPortDispose(port8);
    KvlPortDispose(port32);
    KvlImageDispose(img8);
    KvlImageDispose(img32);
    return 0;
}
