// Styled text layout: styles and runs, measuring, line breaking (whole and
// incremental) and drawing.
#include "cast/text_layout.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cast/text_edit.h"
#include "chunkfile/charset.h"
#include "parlo/engine/engine_state.h"

#include "platform/text.h"
#include "platform/text_chars.h"

// ---- styles and fonts ------------------------------------------------------------

namespace {

// Stands in a style's fontName for "no particular font"; TextResolveSystemFont maps it, like a
// null or empty name, to kKvlDefaultFontName.
const char kDefaultFontToken[] = "_DEFAULT_";

// Fonts stay open for the process: styles of many layouts share them, and a
// movie uses few (name, size, face) triples.
struct FontCache {
    // Keyed by folded "name|size|face". The cache owns the fonts, so a style's font pointer is
    // borrowed and must not be closed by a layout.
    std::map<std::string, KvlFont *> fonts;
    ~FontCache() {
        for (auto &f : fonts) KvlFontClose(f.second);
    }
};

} // namespace

// Brings name, size and face to a normal form first, so that requests meaning the same font reach
// the same cache entry.
KvlFont *TextResolveSystemFont(const char *name, int32_t size, int32_t face) {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static FontCache &cache = *new FontCache;
    if (name == nullptr || *name == 0 || KvlCompareNoCaseC(name, kDefaultFontToken) == 0) name = kKvlDefaultFontName;
    // A size below 1 becomes 12 and a large one is cut to 1000: 0 and -5 both give 12, 5000 gives
    // 1000.
    size = std::clamp(size < 1 ? 12 : size, 1, 1000);
    face &= kKvlFaceBold | kKvlFaceItalic | kKvlFaceUnderline;
    char key[kTextStyleFontName + 32];
    KvlFormat(key, sizeof key, "%s|%d|%d", {name, size, face});
    // The fold changes the lookup key alone; KvlFontOpen still gets the name as it was passed.
    KvlFoldText(key, std::strlen(key));
    auto it = cache.fonts.find(key);
    if (it != cache.fonts.end()) return it->second;
    KvlFont *font = KvlFontOpen(name, size, face);
    // Whatever KvlFontOpen answers is kept, so a null answer would also be found again instead of
    // being tried anew.
    cache.fonts[key] = font;
    return font;
}

namespace {

// Process-wide and never null: SetTextFontResolver puts TextResolveSystemFont back when it is
// given null.
TextFontResolver gResolver = TextResolveSystemFont;

// Copied through memcpy because the byte pointers need not be aligned; the value is stored in the
// machine's own byte order.
void PutI32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t GetI32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// Takes effect at the next TextStyleResolveFont call. Styles that are already resolved keep the
// font pointer they have.
void SetTextFontResolver(TextFontResolver resolver) {
    gResolver = resolver != nullptr ? resolver : TextResolveSystemFont;
}

// The font pointer is derived from fontName, size and face, so call this again after changing one
// of them; otherwise measuring and drawing go on with the old font.
void TextStyleResolveFont(TextStyle *style) {
    // The renderer's face bits are the low three: bold, italic, underline.
    style->font =
        gResolver(style->fontName, style->size, style->face & (kTextFaceBold | kTextFaceItalic | kTextFaceUnderline));
}

// Handed to both the measuring and the drawing call. The two must use the same mapping, or the
// widths that broke the lines would not match the glyphs drawn.
uint32_t TextByteToUnicode(uint8_t c) { return PlatformCharToUnicode(c); }

// The face bits applied when text is measured and drawn. Bold and italic are left out because
// TextStyleResolveFont has already passed them to the resolver; underline goes both ways.
int32_t TextDrawnFace(uint8_t face) {
    int32_t style = 0;
    if (face & kTextFaceUnderline) style |= kKvlFaceUnderline;
    if (face & kTextFaceOutline) style |= kKvlFaceOutline;
    if (face & kTextFaceShadow) style |= kKvlFaceShadow;
    if (face & kTextFaceCondense) style |= kKvlFaceCondense;
    if (face & kTextFaceExtend) style |= kKvlFaceExtend;
    return style;
}

// The style comes back unresolved: a caller that wants to measure or draw with it must run
// TextStyleResolveFont first, as TextLayoutNew does.
TextStyle TextStyleDefault(void) {
    TextStyle s{};
    std::memcpy(s.fontName, kDefaultFontToken, sizeof kDefaultFontToken);
    s.size = 12;
    return s;
}

// Compares what a user sets: size, colour, face and the name without regard to case. lineHeight,
// ascent, face2, script, id and useCount take no part. strnlen keeps the comparison inside the
// name field even when it has no NUL.
bool TextStyleSame(const TextStyle &a, const TextStyle &b) {
    return a.size == b.size && a.red == b.red && a.green == b.green && a.blue == b.blue && a.face == b.face &&
           KvlCompareNoCase(a.fontName, strnlen(a.fontName, kTextStyleFontName), b.fontName,
                            strnlen(b.fontName, kTextStyleFontName)) == 0;
}

// Writes a fixed record whose last field, useCount, ends at byte 164. The offsets must stay in
// step with TextStyleFromBytes.
void TextStyleToBytes(const TextStyle &style, uint8_t out[kTextStyleBytes]) {
    std::memset(out, 0, kTextStyleBytes);
    std::memcpy(out, style.fontName, kTextStyleFontName);
    out[kTextStyleFontName - 1] = 0;
    PutI32(out + 64, style.size);
    PutI32(out + 68, style.lineHeight);
    PutI32(out + 72, style.ascent);
    out[76] = style.red;
    out[77] = style.green;
    out[78] = style.blue;
    out[79] = style.spare;
    out[80] = style.face;
    out[81] = style.face2;
    // 82..147 resolved font data and 148 the font handle: not kept, written as 0.
    PutI32(out + 152, style.script);
    PutI32(out + 156, style.id);
    PutI32(out + 160, style.useCount);
}

// Reads the record of TextStyleToBytes. The name need not be terminated in the input, since its
// last byte is forced to 0. The record holds no usable font, so the font is resolved anew at the
// end, after name, size and face are in place.
void TextStyleFromBytes(const uint8_t in[kTextStyleBytes], TextStyle *out) {
    *out = TextStyle{};
    std::memcpy(out->fontName, in, kTextStyleFontName);
    out->fontName[kTextStyleFontName - 1] = 0;
    out->size = GetI32(in + 64);
    out->lineHeight = GetI32(in + 68);
    out->ascent = GetI32(in + 72);
    out->red = in[76];
    out->green = in[77];
    out->blue = in[78];
    out->spare = in[79];
    out->face = in[80];
    out->face2 = in[81];
    out->script = GetI32(in + 152);
    out->id = GetI32(in + 156);
    out->useCount = GetI32(in + 160);
    TextStyleResolveFont(out);
}

// ---- runs, styles and characters ---------------------------------------------------

int32_t TextRunIndexAt(const std::vector<LayoutRun> &runs, int32_t offset) {
    if (runs.empty() || offset < 0) return -1;
    const LayoutRun &last = runs.back();
    // The offset just behind the text still belongs to the last run, so a caret at the end finds a
    // style; further out there is no run. With a last run of start 9 and length 3, offset 12 finds
    // it and 13 gives -1.
    if (offset >= last.start + last.length)
        return offset == last.start + last.length ? static_cast<int32_t>(runs.size()) - 1 : -1;
    // Relies on runs sorted by start: the search finds the first run starting after the offset,
    // and the one before it holds the offset. For starts 0, 5 and 9, offset 7 finds index 2 and so
    // answers 1.
    auto it =
        std::upper_bound(runs.begin(), runs.end(), offset, [](int32_t o, const LayoutRun &r) { return o < r.start; });
    if (it == runs.begin()) return -1;
    return static_cast<int32_t>(it - runs.begin()) - 1;
}

// The pointer goes into the runs vector and is good only until that vector changes.
const LayoutRun *TextRunAt(const TextLayout *layout, int32_t offset) {
    int32_t i = TextRunIndexAt(layout->runs, offset);
    return i < 0 ? nullptr : &layout->runs[static_cast<size_t>(i)];
}

// Binary search, so the style table must stay sorted by id. An id that is not there gives the
// default style, which is why callers use the answer without a null check.
const TextStyle *TextStyleById(const TextLayout *layout, int32_t id) {
    auto it = std::lower_bound(layout->styles.begin(), layout->styles.end(), id,
                               [](const TextStyle &s, int32_t v) { return s.id < v; });
    if (it != layout->styles.end() && it->id == id) return &*it;
    return &layout->defaultStyle;
}

const TextStyle *TextStyleAt(const TextLayout *layout, int32_t offset) {
    if (layout->length <= 0 || layout->runs.empty()) return &layout->defaultStyle;
    // An offset past the end takes the style of the last byte, a negative one that of the first.
    offset = std::clamp(offset, 0, layout->length - 1);
    const LayoutRun *run = TextRunAt(layout, offset);
    return run ? TextStyleById(layout, run->styleId) : &layout->defaultStyle;
}

int32_t TextScriptAt(const TextLayout *layout, int32_t offset) {
    if (layout->runs.empty() || layout->styles.empty()) return layout->defaultStyle.script;
    int32_t i = TextRunIndexAt(layout->runs, offset);
    // Unlike TextStyleAt, an offset outside the runs takes the last run's script, also when it is
    // negative.
    if (i < 0) i = static_cast<int32_t>(layout->runs.size()) - 1;
    return TextStyleById(layout, layout->runs[static_cast<size_t>(i)].styleId)->script;
}

namespace {

// When this is false, each byte counts as one character and the stepping functions skip the script
// lookup.
bool SteppedByScript(const TextLayout *layout) {
    return DoubleByteText() != 0 && !layout->runs.empty() && !layout->styles.empty();
}

} // namespace

// Answers the character code and its size in bytes. Outside the text the code is 0 but the size is
// still 1, so a loop that steps by the size keeps moving.
uint32_t TextCharAt(const TextLayout *layout, int32_t offset, int32_t *size) {
    if (offset < 0 || offset >= layout->length) {
        *size = 1;
        return 0;
    }
    const uint8_t *p = layout->text.data() + offset;
    // The count of bytes left goes along, so that KvlCharStep knows where the text ends.
    size_t n = static_cast<size_t>(layout->length - offset);
    if (!SteppedByScript(layout)) {
        *size = 1;
        return *p;
    }
    return KvlCharStep(TextScriptAt(layout, offset), p, n, size);
}

int32_t TextCharSizeAt(const TextLayout *layout, int32_t offset) {
    int32_t size;
    TextCharAt(layout, offset, &size);
    return size;
}

int32_t TextPrevCharOffset(const TextLayout *layout, int32_t offset) {
    if (offset <= 0) return 0;
    offset = std::min(offset, layout->length);
    if (!SteppedByScript(layout)) return offset - 1;
    // Characters are stepped forwards from a boundary known to be one: the
    // start of the run that holds the byte before.
    const LayoutRun *run = TextRunAt(layout, offset - 1);
    int32_t p = run != nullptr ? run->start : 0, prev = p;
    // On leaving the loop, prev is the start of the last character begun before offset. With a run
    // at 10 and sizes 1, 2, 1, offset 13 steps 10, 11, 13 and answers 11; offset 12, inside the
    // two-byte character, also answers 11.
    while (p < offset) {
        prev = p;
        p += TextCharSizeAt(layout, p);
    }
    return prev;
}

// The order of the tests is the rule: a code that carries several flags gets the class of the
// first one matched, so word comes before blank and blank before line end.
int32_t CharClassOf(uint32_t code) {
    uint32_t f = KvlCharFlags(code);
    if (f & kKvlCharWord) return 1;
    if (f & kKvlCharOpening) return 2;
    if (f & kKvlCharIdeograph) return 3;
    if (f & kKvlCharBlank) return kCharClassBlank;
    if (f & kKvlCharLineEnd) return kCharClassLineEnd;
    return kCharClassOther;
}

// ---- the record --------------------------------------------------------------------

TextLayout *TextLayoutNew(const char *text, int32_t length, const TextStyle *style, const TextLayoutParams *params) {
    // The caller owns the result and frees it with TextLayoutDispose. A length of 0 with a text
    // means a NUL-terminated string; a null text is accepted only with length 0 and gives an empty
    // layout.
    if (params == nullptr || length < 0) return nullptr;
    if (length == 0 && text != nullptr) length = static_cast<int32_t>(std::strlen(text));
    if (length > 0 && text == nullptr) return nullptr;
    auto *layout = new TextLayout();
    layout->params = *params;
    layout->defaultStyle = style != nullptr ? *style : TextStyleDefault();
    layout->defaultStyle.fontName[kTextStyleFontName - 1] = 0;
    layout->defaultStyle.id = 0;
    layout->defaultStyle.useCount = 0;
    // Must come before the append below, which is handed this style and should get its font with
    // it.
    TextStyleResolveFont(&layout->defaultStyle);
    // The buffer of an empty layout is one NUL byte while length stays 0, so the buffer's size is
    // not the text's length.
    layout->text.assign(1, 0);
    layout->relayoutFrom = INT32_MAX;
    if (length > 0 &&
        !TextAppendStyled(layout, reinterpret_cast<const uint8_t *>(text), length, &layout->defaultStyle)) {
        delete layout;
        return nullptr;
    }
    return layout;
}

void TextLayoutDispose(TextLayout *layout) { delete layout; }

// Forgets the lines without breaking new ones. With hasLines false, the next TextEnsureLayout
// breaks the whole text; INT32_MAX in relayoutFrom means that no partial work is pending.
void TextClearLines(TextLayout *layout) {
    layout->lines.clear();
    layout->hasLines = false;
    layout->lineCount = 0;
    layout->needsLayout = 0;
    layout->relayoutFrom = INT32_MAX;
}

// Width, wrapping, alignment and fixed height all feed into the lines, so none of the old ones is
// kept.
void SetTextLayoutParams(TextLayout *layout, const TextLayoutParams *params) {
    layout->params = *params;
    TextClearLines(layout);
}

void GetTextLayoutParams(const TextLayout *layout, TextLayoutParams *out) { *out = layout->params; }
// The tag is the scroll distance that DrawTextLines takes off the top of the first line. It has no
// part in breaking, so the lines stay valid.
void SetTextLayoutTag(TextLayout *layout, int32_t scroll) { layout->scroll = scroll; }
int32_t GetTextLayoutTag(const TextLayout *layout) { return layout->scroll; }

// Counts with fixed record sizes, not with the sizes of the types in memory. For 100 bytes, 3
// lines, 1 run and 1 style: 240 + 100 + 96 + 12 + 164 = 612. The sum is 64-bit and capped at
// INT32_MAX.
int32_t TextLayoutMemorySize(const TextLayout *layout) {
    int64_t size = 240 + static_cast<int64_t>(layout->length) + 32 * static_cast<int64_t>(layout->lines.size()) +
                   12 * static_cast<int64_t>(layout->runs.size()) + 164 * static_cast<int64_t>(layout->styles.size());
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// ---- measuring ------------------------------------------------------------------------

namespace {

struct PieceSize {
    int32_t w, h, d, l;
};

// The text-measure operation of the support layer: the width; the line
// height (ascent, descent and leading); and the two metrics that the ascent
// formula h - d - l + 1 takes away: the descent counted with the baseline's
// own row, and the leading. The formula so gives the font's ascent.
PieceSize MeasurePiece(const TextStyle *style, const uint8_t *p, int32_t n) {
    // Without a font the piece has no extent; d is 1 so that the ascent formula gives 0 - 1 - 0 +
    // 1 = 0.
    if (style->font == nullptr) return {0, 0, 1, 0};
    KvlTextSize s =
        KvlFontMeasureStyled(style->font, p, static_cast<size_t>(n), TextByteToUnicode, TextDrawnFace(style->face));
    // For ascent 9, descent 3 and leading 1 this gives h 13, d 4 and l 1, and the formula 13 - 4 -
    // 1 + 1 returns the 9.
    return {s.width, s.height + s.leading, s.descent + 1, s.leading};
}

// 64 bits because TextFitRange multiplies widths by byte counts. A range that cannot be measured
// counts as 0 wide.
int64_t Width64(TextLayout *layout, int32_t start, int32_t length) {
    int32_t w = 0, h, a;
    if (!TextMeasureRange(nullptr, layout, start, length, &w, &h, &a)) return 0;
    return w;
}

// Sets *size whether or not the character is a line end; callers step by it in both cases.
bool LineEndAt(const TextLayout *layout, int32_t offset, int32_t *size) {
    uint32_t c = TextCharAt(layout, offset, size);
    return CharClassOf(c) == kCharClassLineEnd;
}

} // namespace

int32_t TextMeasureRange(KvlPort *, TextLayout *layout, int32_t start, int32_t length, int32_t *width, int32_t *height,
                         int32_t *ascent) {
    // On an answer of 0 the three outputs are left untouched, so callers set them beforehand or
    // pass a range known to hold text.
    if (start < 0 || start >= layout->length) return 0;
    length = std::min(length, layout->length - start);
    if (length <= 0) return 0;
    int64_t w = 0;
    int32_t h = 0, a = 0;
    int32_t end = start + length, o = start;
    int32_t ri = TextRunIndexAt(layout->runs, o);
    bool first = true;
    // Measures one piece per run touched and joins them: widths add up, height and ascent are each
    // the largest found. Over runs 0..5 and 5..20, the range 3..12 is measured as 3..5 and 5..12.
    // The run is looked up once and then just counted on, which needs runs in text order without
    // gaps.
    while (o < end) {
        const TextStyle *style = &layout->defaultStyle;
        int32_t pieceEnd = end;
        if (ri >= 0 && static_cast<size_t>(ri) < layout->runs.size()) {
            const LayoutRun &run = layout->runs[static_cast<size_t>(ri)];
            style = TextStyleById(layout, run.styleId);
            pieceEnd = std::min(end, run.start + run.length);
            if (pieceEnd <= o) pieceEnd = end; // a damaged run table: finish in this style
            ++ri;
        }
        PieceSize s = MeasurePiece(style, layout->text.data() + o, pieceEnd - o);
        w += s.w;
        if (first || s.h > h) h = s.h;
        int32_t pa = s.h - s.d - s.l + 1;
        if (first || pa > a) a = pa;
        first = false;
        o = pieceEnd;
    }
    // Replaces the height alone. The ascent still comes from the fonts, so the baseline does not
    // move with the fixed height.
    if (layout->params.fixedLineHeight > 0) h = layout->params.fixedLineHeight;
    *width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
    *height = h;
    *ascent = a;
    return 1;
}

// Finds how many bytes from start fit into width by narrowing a bracket: `fitted` bytes are known
// to fit, `hi` bytes do not fit with room to spare. Each round measures a character boundary in
// between, chosen by linear interpolation rather than by halving.
int32_t TextFitRange(KvlPort *, TextLayout *layout, int32_t start, int32_t length, int32_t width) {
    int32_t n = std::min(length, layout->length - start);
    if (n < 1) return n;
    // Starts from one byte for three pixels, which also bounds the answer: at width 100 at most 33
    // bytes are given.
    n = std::min(n, std::max(width, 0) / 3);
    int32_t hi = n + 1;
    int64_t hiW = Width64(layout, start, hi);
    // If one byte more than the bound is still narrower than width, there is nothing to search.
    if (hiW < width) return n;
    int32_t fitted = 0;
    int64_t loW = 0;
    for (;;) {
        int32_t next = fitted + TextCharSizeAt(layout, start + fitted);
        // No character boundary is left between the two ends of the bracket, so `fitted` is final.
        if (next >= hi) return fitted;
        // Characters of no width give no slope: step one character.
        int64_t guess = hiW > loW ? (width - loW) * (hi - fitted) / (hiW - loW) : 1;
        // Together with the - 1 in target, the clamp keeps the candidate below hi. For width 100,
        // fitted 0, hi 34 and hiW 200 the guess is 100 * 34 / 200 = 17, so target lies 16 bytes
        // after start.
        guess = std::clamp<int64_t>(guess, 1, hi - fitted);
        int32_t target = start + fitted + static_cast<int32_t>(guess) - 1;
        int32_t c = start + fitted, size = TextCharSizeAt(layout, c);
        // Walks from the fitting end, which is a character boundary, to the last boundary not
        // after target, so that no character is cut in two.
        while (c + size <= target) {
            c += size;
            size = TextCharSizeAt(layout, c);
        }
        int32_t candidate = c - start;
        // The target fell inside the next character: take that whole character, or the bracket
        // would not shrink and the loop would not end.
        if (candidate <= fitted) candidate = c + size - start;
        if (candidate >= hi) return fitted;
        int64_t cw = Width64(layout, start, candidate);
        if (cw <= width) {
            fitted = candidate;
            loW = cw;
        } else {
            hi = candidate;
            hiW = cw;
        }
    }
}

// ---- breaking lines ---------------------------------------------------------------------

int32_t TextFindLineBreak(TextLayout *layout, int32_t start, int32_t remaining, int32_t width, TextLineBreak *out) {
    *out = {};
    // The answer 0 means there is nothing to break here; *out has been zeroed by then.
    if (remaining < 1 || start < 0 || start >= layout->length) return 0;
    int32_t end = std::min(layout->length, start + remaining);
    // 1. Scan to the line end, or until more bytes than pixels are scanned.
    int32_t p = start, lineEnd = 0;
    // The early stop keeps a long paragraph from being scanned to its end for each of its lines.
    // At width 100 it stops once 101 bytes are passed. Should that stretch still measure within
    // the width, step 3 takes it as one line.
    while (p < end) {
        int32_t size;
        if (LineEndAt(layout, p, &size)) {
            // A line end of several bytes is cut to the bytes the caller allowed.
            lineEnd = std::min(size, end - p);
            p += lineEnd;
            break;
        }
        p += size;
        if (p - start > width) break;
    }
    // The last character may reach past end; without this the line would take bytes that are not
    // its own.
    p = std::min(p, end);
    int32_t scanned = p - start, visible = scanned - lineEnd;
    out->lineEndSize = lineEnd;
    // 2. Measure; an empty line measures its line end and is 1 pixel wide.
    int32_t w = 0, h = 0, a = 0;
    if (visible > 0) {
        TextMeasureRange(nullptr, layout, start, visible, &w, &h, &a);
    } else {
        TextMeasureRange(nullptr, layout, start, std::max(lineEnd, 1), &w, &h, &a);
        w = 1;
    }
    // An empty line is accepted at any width. `visible` leaves the line end out and `scanned`
    // includes it: two letters and a one-byte line end give a visible length of 2 and a next of 3.
    if (w <= width || visible == 0) {
        // 3. It fits.
        *out = {visible, scanned, lineEnd, w, h, a};
        return 1;
    }
    // 4. It does not: fit what fits, at least one character.
    int32_t fit = TextFitRange(nullptr, layout, start, visible, width);
    int32_t first = TextCharSizeAt(layout, start);
    // In a column narrower than its first character the line still takes that character; a next of
    // 0 would stop the layout loops, which give up when next is below 1.
    if (fit < first) fit = std::min(first, visible);
    int32_t vis = fit, next = fit;
    // Moves the break back to a word. next and vis may then differ, as blanks at the break belong
    // to the line but are not shown.
    if (layout->params.wordBreak) TextWordRangeAt(layout, layout->text.data(), layout->length, start, fit, &next, &vis);
    // Without wrapping the line uses up all scanned bytes, while its visible length stays cut to
    // what fits.
    if (!layout->params.wrap) next = scanned;
    // The word break may leave nothing visible. One byte is then measured just to give the line a
    // height and an ascent, and the width is 1 as for an empty line.
    if (vis > 0) {
        TextMeasureRange(nullptr, layout, start, vis, &w, &h, &a);
    } else {
        TextMeasureRange(nullptr, layout, start, 1, &w, &h, &a);
        w = 1;
    }
    *out = {vis, next, lineEnd, w, h, a};
    return 1;
}

namespace {

// Only the low 16 bits of the alignment count, and a value that is neither left nor right centres.
// In a width of 200 a line of 150 starts 50 in when right-aligned and 25 in when centred; a line
// wider than the width starts left of x0.
int32_t AlignedX(const TextLayout *layout, int32_t x0, int32_t width, int32_t lineWidth) {
    int16_t alignment = static_cast<int16_t>(layout->params.alignment);
    if (alignment == kTextAlignLeft) return x0;
    if (alignment == kTextAlignRight) return x0 + width - lineWidth;
    return x0 + (width - lineWidth) / 2;
}

// Whether the line's last character is a line end, stepping from its start.
bool EndsWithLineEnd(const TextLayout *layout, const TextLine &line) {
    int32_t p = line.start, end = line.start + line.length;
    bool last = false;
    while (p < end) {
        int32_t size;
        last = LineEndAt(layout, p, &size);
        p += size;
    }
    return last;
}

// The empty line after a text that ends with a line end.
TextLine EmptyLastLine(const TextLayout *layout, const TextLine &before) {
    // Takes position, height and ascent from the line before, since there is no character to
    // measure. Its length of 0 is what TextLineCount and TextContentChanged recognise it by.
    return {before.x, 1, before.height, before.ascent, layout->length, 0, 0, 0};
}

// The last line that starts at or before offset, so an offset on a line start belongs to that
// line. Offsets before the first line give 0. Callers make sure that lines is not empty, as 0
// would then be no valid index.
size_t LineHolding(const std::vector<TextLine> &lines, int32_t offset) {
    auto it =
        std::upper_bound(lines.begin(), lines.end(), offset, [](int32_t o, const TextLine &l) { return o < l.start; });
    return it == lines.begin() ? 0 : static_cast<size_t>(it - lines.begin()) - 1;
}

} // namespace

// Breaks the whole text into a list of its own and swaps it in at the end, so that a failure
// leaves the layout's lines as they were.
int32_t TextLayoutAllLines(TextLayout *layout, int32_t x0, int32_t width) {
    std::vector<TextLine> lines;
    lines.reserve(16);
    int32_t off = 0, length = layout->length;
    while (off < length) {
        TextLineBreak b;
        int32_t rest = length - off;
        if (!TextFindLineBreak(layout, off, rest, width, &b)) return 0;
        int32_t vis = std::min(b.visibleLength, rest), next = std::min(b.next, rest);
        // A line that uses up no bytes would repeat for ever.
        if (next < 1) return 0;
        lines.push_back({AlignedX(layout, x0, width, b.width), b.width, b.height, b.ascent, off, vis, next, 0});
        off += next;
        // Single-line text keeps its first line and leaves the rest of the text without one.
        if (!layout->params.multiLine) break;
    }
    if (layout->params.multiLine && !lines.empty() && off >= length && EndsWithLineEnd(layout, lines.back()))
        lines.push_back(EmptyLastLine(layout, lines.back()));
    layout->lines.swap(lines);
    layout->hasLines = true;
    return 1;
}

// Call this after the text and its length have changed: the tests below read the new length. delta
// counts bytes put in (above 0) or taken out (below 0); with restyle it is the length of the
// restyled range and no line moves. It only marks lines dirty and corrects their starts and
// lengths; the breaking waits for TextEnsureLayout.
void TextContentChanged(TextLayout *layout, int32_t offset, int32_t delta, int32_t restyle, int32_t full) {
    if (!layout->hasLines) return;
    std::vector<TextLine> &lines = layout->lines;
    bool whole = offset <= 0 && (layout->length == 0 || (delta >= layout->length && (restyle || delta > 0)));
    // With fewer than four lines, or when the change covers the whole text, the list is dropped
    // and broken anew.
    if (full || lines.size() < 4 || whole) {
        TextClearLines(layout);
        return;
    }
    offset = std::max(offset, 0);
    layout->needsLayout = 1;
    size_t found = LineHolding(lines, offset);
    lines[found].dirty = 1;
    int32_t from = lines[found].start;
    if (restyle) {
        // The new style may change the measures of each line that starts inside the restyled
        // range, not just of the first.
        for (size_t j = found + 1; j < lines.size() && lines[j].start < offset + delta; ++j) lines[j].dirty = 1;
    }
    // A line's break looks at up to width + 2 bytes from its start (the scan
    // for the line end and the byte behind the fitting part), or up to its own
    // line end: every earlier line that can see the changed offset is broken
    // again, not only the one right before.
    int32_t reach = std::max(layout->params.width, 0) + 2;
    bool blocked = false; // a line end lies between the line and the offset
    for (size_t k = found; k-- > 0;) {
        bool before = k + 1 == found;
        bool ends = EndsWithLineEnd(layout, lines[k]);
        bool sees = !blocked && !ends && static_cast<int64_t>(lines[k].start) + reach >= offset;
        // Stops at the first line that cannot see the change, with one exception: when bytes were
        // put in or taken out, the line right before is broken again even if it ends with a line
        // end.
        if (!sees && !(before && !restyle)) break;
        lines[k].dirty = 1;
        from = lines[k].start;
        blocked = blocked || ends;
    }
    if (!restyle && delta > 0) {
        lines[found].length += delta;
        for (size_t j = found + 1; j < lines.size(); ++j) lines[j].start += delta;
    } else if (!restyle && delta < 0) {
        // The removed range in old offsets, which the lines still hold. With four lines of 10,
        // cutting 12 bytes at 15 gives cutEnd 27: the second line loses 5 and keeps 10..15, the
        // third loses 7 and becomes 15..18, the fourth moves from 30 to 18.
        int32_t removed = -delta, cutEnd = offset + removed;
        for (size_t j = found; j < lines.size();) {
            TextLine &line = lines[j];
            int32_t s = line.start, e = line.start + line.length;
            if (s >= cutEnd) {
                line.start -= removed;
                ++j;
                continue;
            }
            int32_t cut = std::min(e, cutEnd) - std::max(s, offset);
            // The start of this line was removed, so what is left of it now begins where the cut
            // was made.
            if (s > offset) line.start = offset;
            if (cut > 0) {
                line.length -= cut;
                if (line.length <= 0) {
                    // The line is gone entirely. The one before it is broken again, since other
                    // text now follows it, and j stays put because the next line has moved into
                    // this place.
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
                    if (j > 0) {
                        lines[j - 1].dirty = 1;
                        from = std::min(from, lines[j - 1].start);
                    }
                    continue;
                }
                line.dirty = 1;
            }
            ++j;
        }
        // The empty last line is dropped here; TextRelayoutFrom adds a new one if the text still
        // ends with a line end.
        if (!lines.empty() && lines.back().length == 0) {
            lines.pop_back();
            if (!lines.empty()) {
                lines.back().dirty = 1;
                from = std::min(from, lines.back().start);
            }
        }
        if (lines.empty()) {
            TextClearLines(layout);
            return;
        }
    }
    // Several changes may come before the next layout, so the earliest start among them is kept.
    layout->relayoutFrom = std::min(layout->relayoutFrom, from);
}

// Walks the lines from the first one affected, breaks dirty ones again and steps over clean ones
// by their length. Whenever a line's length changes, the difference is passed to or taken from the
// lines after it, so the walk meets clean lines again at their old breaks. On failure the list may
// be half updated, and TextEnsureLayout then clears it.
int32_t TextRelayoutFrom(TextLayout *layout) {
    std::vector<TextLine> &lines = layout->lines;
    int32_t width = layout->params.width, length = layout->length;
    if (lines.empty()) return TextLayoutAllLines(layout, 0, width);
    size_t j = layout->params.multiLine ? LineHolding(lines, std::min(layout->relayoutFrom, length)) : 0;
    int32_t off = lines[j].start;
    while (off < length) {
        // The lines ran out before the text did: one dirty line takes the rest and is broken up by
        // the following rounds.
        if (j == lines.size()) lines.push_back({0, 0, 0, 0, off, 0, length - off, 1});
        // A line that does not start where the one before ended cannot keep its old break.
        if (lines[j].start != off) {
            lines[j].start = off;
            lines[j].dirty = 1;
        }
        // The length test matters as well: an empty line would not move off forwards.
        if (!lines[j].dirty && lines[j].length > 0) {
            off += lines[j].length;
            ++j;
            continue;
        }
        TextLineBreak b;
        int32_t rest = length - off;
        if (!TextFindLineBreak(layout, off, rest, width, &b)) return 0;
        int32_t vis = std::min(b.visibleLength, rest), next = std::min(b.next, rest);
        if (next < 1) return 0;
        int32_t old = lines[j].length;
        // The line became shorter, so its remainder turns into a dirty line of its own. From 20
        // bytes to 12, the new line starts at off + 12 with length 8.
        if (next < old) {
            TextLine restLine = {0, 0, 0, 0, off + next, 0, old - next, 1};
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(j) + 1, restLine);
        } else if (next > old) {
            // The line became longer and takes bytes from those behind it. Going from 20 to 25
            // needs 5: a following line of 3 is erased, and the next one, of 10, gives 2, keeps 8
            // and becomes dirty.
            int32_t need = next - old;
            size_t k = j + 1;
            while (need > 0 && k < lines.size()) {
                if (lines[k].length <= need) {
                    need -= lines[k].length;
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(k));
                } else {
                    lines[k].length -= need;
                    lines[k].start += need;
                    lines[k].dirty = 1;
                    need = 0;
                }
            }
        }
        lines[j] = {AlignedX(layout, 0, width, b.width), b.width, b.height, b.ascent, off, vis, next, 0};
        off += next;
        ++j;
        if (!layout->params.multiLine) break;
    }
    // Whatever lies behind the last line walked is stale, including an old empty last line, which
    // is made anew below.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(std::min(j, lines.size())), lines.end());
    if (layout->params.multiLine && !lines.empty() && EndsWithLineEnd(layout, lines.back()))
        lines.push_back(EmptyLastLine(layout, lines.back()));
    layout->relayoutFrom = INT32_MAX;
    return 1;
}

// Brings the lines up to date, at little cost when nothing has changed. Code that reads lines must
// call this first. False means that there are no lines to use: no text, no width, no runs or
// styles, or a failed break.
bool TextEnsureLayout(KvlPort *, TextLayout *layout) {
    if (layout->length <= 0 || layout->params.width <= 0 || layout->runs.empty() || layout->styles.empty()) {
        if (layout->hasLines) TextClearLines(layout);
        return false;
    }
    if (layout->hasLines && !layout->needsLayout) return true;
    // The x0 of 0 makes each line's x relative to the layout's left edge; DrawTextLines adds the
    // origin.
    int32_t ok = layout->hasLines ? TextRelayoutFrom(layout) : TextLayoutAllLines(layout, 0, layout->params.width);
    // Dropping the lines makes the next call start from the whole text instead of from a
    // half-corrected list.
    if (!ok) {
        TextClearLines(layout);
        return false;
    }
    layout->hasLines = true;
    layout->lineCount = static_cast<int32_t>(layout->lines.size());
    layout->needsLayout = 0;
    layout->relayoutFrom = INT32_MAX;
    return true;
}

// ---- line metrics ---------------------------------------------------------------------------

namespace {

int32_t HeightOfX(const TextLayout *layout) {
    static const uint8_t x = 'X';
    return MeasurePiece(&layout->defaultStyle, &x, 1).h;
}

} // namespace

// Height of count lines from first; a negative count means all that follow, up to index 32767.
int32_t TextLinesHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t count) {
    int64_t sum = 0;
    if (TextEnsureLayout(port, layout)) {
        int32_t last = count < 0 ? 32767 : first + count - 1;
        for (int64_t i = std::max(first, 0); i <= last && i < static_cast<int64_t>(layout->lines.size()); ++i)
            sum += layout->lines[static_cast<size_t>(i)].height;
        // More than one line counts one pixel less than the plain sum: three lines of 12 give 35,
        // while a single one gives 12.
        if (count < 0 || count > 1) sum -= 1;
    }
    // With no lines to add up, the height of a letter in the default style stands in, so the
    // answer is not 0 just because the text is empty.
    if (sum <= 0) return HeightOfX(layout);
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

namespace {

int32_t CountLinesInHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t forwards, int32_t height,
                           bool whole) {
    if (!TextEnsureLayout(port, layout)) return 0;
    int32_t n = static_cast<int32_t>(layout->lines.size()), count = 0;
    int64_t sum = 0;
    // Starts with line first itself and walks down or up the list; a first outside the list counts
    // nothing.
    for (int32_t i = first; i >= 0 && i < n; i += forwards ? 1 : -1) {
        sum += layout->lines[static_cast<size_t>(i)].height;
        if (sum > height) {
            // The line that crosses the limit counts unless whole lines are asked for or the
            // layout clips to its height. With lines of 12 and a height of 30 the answer is 3, or
            // 2 when whole.
            if (!whole && !layout->params.clipToHeight) ++count;
            break;
        }
        ++count;
    }
    return count;
}

} // namespace

int32_t TextLinesInHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t forwards, int32_t height) {
    return CountLinesInHeight(port, layout, first, forwards, height, false);
}

int32_t TextFullLinesInHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t forwards, int32_t height) {
    return CountLinesInHeight(port, layout, first, forwards, height, true);
}

// Measured from the top of the first line, without the scroll. *top is not written when the answer
// is 0.
int32_t TextLineTop(KvlPort *port, TextLayout *layout, int32_t line, int32_t *top) {
    if (!TextEnsureLayout(port, layout) || line < 0 || line >= static_cast<int32_t>(layout->lines.size())) return 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < line; ++i) sum += layout->lines[static_cast<size_t>(i)].height;
    *top = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    return 1;
}

int32_t TextLineCount(KvlPort *port, TextLayout *layout) {
    if (!TextEnsureLayout(port, layout)) return 0;
    int32_t n = static_cast<int32_t>(layout->lines.size());
    // The empty line after a final line end is not counted, though it stays in the list for the
    // other functions.
    if (n > 0 && layout->lines.back().length == 0 && layout->lines.back().visibleLength == 0 && n > 1) --n;
    return n;
}

// ---- drawing ----------------------------------------------------------------------------------

namespace {

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// Weighted mean, with 127 added for rounding: 200 over 100 at coverage 128 gives 38427 / 255 =
// 150. Coverage 255 gives src exactly and 0 gives dst.
uint8_t Mix(uint32_t src, uint32_t dst, uint32_t cov) {
    return static_cast<uint8_t>((src * cov + dst * (255 - cov) + 127) / 255);
}

// Glyph coverage of one run piece drawn into the port in a colour through
// a transfer mode: where a glyph covers a pixel, what the mode makes of the
// text colour and the pixel is laid over the pixel by the coverage. At
// indexed depths a pixel takes the mode's result (its nearest entry) where
// the coverage is at least half, so that no in-between colours appear;
// deeper images blend.
void DrawPiece(KvlPort *port, KvlFont *font, int32_t style, const uint8_t *p, int32_t n, int32_t x, int32_t baseline,
               int32_t ascent, int32_t height, int32_t width, uint32_t colour, const KvlTransfer &t,
               KvlCombineProc combine) {
    if (font == nullptr || n <= 0 || port == nullptr || port->image == nullptr) return;
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    // A margin around the piece for glyphs that reach past their advance.
    int32_t margin = std::max({m.height, ascent, 1});
    int64_t cw = static_cast<int64_t>(width) + 2 * margin,
            ch = static_cast<int64_t>(std::max(height, m.height)) + 2 * margin;
    KvlRect clip;
    KvlRect image = {0, 0, port->image->width, port->image->height};
    // Worked out in 64 bits and held to half the int32 range, so that the coordinate sums and
    // differences below cannot overflow.
    KvlRect area = {static_cast<int32_t>(std::clamp<int64_t>(x - margin, INT32_MIN / 2, INT32_MAX / 2)),
                    static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(baseline) - ascent - margin,
                                                             INT32_MIN / 2, INT32_MAX / 2)),
                    0, 0};
    area.right = static_cast<int32_t>(std::clamp<int64_t>(area.left + cw, INT32_MIN / 2, INT32_MAX / 2));
    area.bottom = static_cast<int32_t>(std::clamp<int64_t>(area.top + ch, INT32_MIN / 2, INT32_MAX / 2));
    // The pixel loop writes inside this rectangle only, which keeps it within the port's clip and
    // the image, so the loop needs no bounds test of its own.
    if (!KvlRectIntersect(port->clip, image, &clip) || !KvlRectIntersect(clip, area, &clip)) return;
    // Only the visible part of the coverage is made, with two pixels more on
    // each side for the rings and shadows of glyphs just outside it.
    constexpr int32_t kRing = 2;
    int32_t bw = clip.right - clip.left + 2 * kRing, bh = clip.bottom - clip.top + 2 * kRing;
    std::vector<uint8_t> coverage(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
    KvlPixelBuffer buffer = {coverage.data(), bw, bh, bw, 8};
    // Shifts the pen so that the clip's left top corner falls at (2, 2) of the buffer, inside the
    // extra ring.
    KvlFontDrawStyled(font, p, static_cast<size_t>(n), TextByteToUnicode, &buffer, x - clip.left + kRing,
                      baseline - clip.top + kRing, 0, style);
    KvlPixels px;
    // Must be matched by KvlImageEndPixels below, so the loop has to run through without
    // returning.
    if (!KvlImageBeginPixels(port->image, &px)) return;
    bool indexed = px.depth <= 8;
    // Runs of one colour skip the colour search (a nearest-entry search at indexed depths).
    uint32_t lastRgb = 0xFFFFFFFFu, lastValue = 0;
    for (int32_t yy = kRing; yy < bh - kRing; ++yy)
        for (int32_t xx = kRing; xx < bw - kRing; ++xx) {
            uint32_t cov = coverage[static_cast<size_t>(yy) * static_cast<size_t>(bw) + static_cast<size_t>(xx)];
            if (cov == 0 || (indexed && cov < 128)) continue;
            int32_t ix = clip.left + xx - kRing, iy = clip.top + yy - kRing;
            uint32_t d = KvlPixelToRgb(px, KvlPixelGet(px, ix, iy)), out;
            // When the mode yields no result for this pixel, the pixel is left as it is.
            if (!combine(colour, d, t, &out)) continue;
            if (!indexed && cov < 255)
                out = static_cast<uint32_t>(Mix((out >> 16) & 255, (d >> 16) & 255, cov)) << 16 |
                      static_cast<uint32_t>(Mix((out >> 8) & 255, (d >> 8) & 255, cov)) << 8 |
                      Mix(out & 255, d & 255, cov);
            // Cut to 24 bits, so a colour can never equal the starting value of lastRgb and the
            // first pixel drawn always does the lookup.
            out &= 0xFFFFFF;
            if (out != lastRgb) {
                lastRgb = out;
                lastValue = KvlRgbToPixel(px, out);
            }
            KvlPixelSet(px, ix, iy, lastValue);
        }
    KvlImageEndPixels(port->image);
}

// The colour a style's text is drawn in: at indexed depths the nearest
// entry's colour.
uint32_t TextColour(KvlPort *port, uint32_t rgb) {
    KvlImage *image = port->image;
    if (image == nullptr || image->depth > 8 || image->colorTable == nullptr) return rgb;
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128
    // becomes 32896.
    int32_t index =
        KvlColorTableNearest(image->colorTable, static_cast<uint16_t>(((rgb >> 16) & 255) * 257),
                             static_cast<uint16_t>(((rgb >> 8) & 255) * 257), static_cast<uint16_t>((rgb & 255) * 257));
    return KvlColorTableRgb(image->colorTable, index);
}

// Draws the visible bytes of one line run by run and leaves in *pen the x behind the last piece.
// Answers 0 when there is no mode or the mode has no combine procedure; an empty line is a
// success.
int32_t DrawTextLine(KvlPort *port, TextLayout *layout, int32_t x, int32_t top, int32_t ascent, int32_t start,
                     int32_t visible, int32_t drawFlags, const KvlTransfer *drawMode, int32_t *pen) {
    *pen = x;
    if (drawMode == nullptr) return 0;
    KvlCombineProc combine = KvlTransferCombine(drawMode->mode);
    if (combine == nullptr) return 0;
    if (visible <= 0) return 1;
    // The transparent colour of modes 2 and 12 is compared with the text
    // colour, so it goes through the same nearest-entry lookup.
    KvlTransfer t = *drawMode;
    t.transparent = TextColour(port, t.transparent & 0xFFFFFF);
    int32_t o = start, end = std::min(start + visible, layout->length);
    int64_t penX = x;
    while (o < end) {
        const LayoutRun *run = TextRunAt(layout, o);
        const TextStyle *style = run ? TextStyleById(layout, run->styleId) : &layout->defaultStyle;
        int32_t pieceEnd = run ? std::min(end, run->start + run->length) : end;
        if (pieceEnd <= o) pieceEnd = end;
        uint32_t colour = Rgb(style->red, style->green, style->blue);
        if (drawFlags & kTextDrawBlackOnWhite) colour = 0;
        colour = TextColour(port, colour);
        int32_t w, h, a;
        // The same measuring that broke the line also moves the pen, so the pieces join up and the
        // line ends at its computed width.
        TextMeasureRange(port, layout, o, pieceEnd - o, &w, &h, &a);
        int32_t px = static_cast<int32_t>(std::clamp<int64_t>(penX, INT32_MIN / 2, INT32_MAX / 2));
        // All pieces get the line's own ascent, so runs of different sizes stand on one baseline
        // at top + ascent.
        DrawPiece(
            port, style->font, TextDrawnFace(style->face), layout->text.data() + o, pieceEnd - o, px,
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(top) + ascent, INT32_MIN / 2, INT32_MAX / 2)),
            ascent, h, w, colour, t, combine);
        penX += w;
        o = pieceEnd;
    }
    *pen = static_cast<int32_t>(std::clamp<int64_t>(penX, INT32_MIN, INT32_MAX));
    return 1;
}

} // namespace

// origin is the layout's top left corner in the port. An empty text succeeds at once and does not
// paint its background.
int32_t DrawTextLines(KvlPort *port, TextLayout *layout, TextPoint origin, int32_t height, int32_t drawFlags,
                      const KvlTransfer *drawMode) {
    if (layout->length <= 0) return 1;
    if (port == nullptr) return 0;
    KvlPortState saved;
    // Everything from here on must reach KvlPortRestore at the end, which is why failures are
    // gathered in ok instead of returned.
    KvlPortSave(port, &saved);
    // The answer is not needed: without lines the background is still filled and the loop below
    // does not run.
    TextEnsureLayout(port, layout);
    const TextLayoutParams &pr = layout->params;
    if (!pr.transparent) {
        uint32_t back = static_cast<uint32_t>(pr.background) & 0xFFFFFF;
        if (drawFlags & kTextDrawBlackOnWhite) back = 0xFFFFFF;
        KvlRect r = {
            origin.h, origin.v,
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(origin.h) + pr.width, INT32_MIN, INT32_MAX)),
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(origin.v) + height, INT32_MIN, INT32_MAX))};
        KvlFillRect(port, r, TextColour(port, back), KvlTransferOf(kKvlModeCopy));
    }
    int32_t ok = 1;
    // y is the line's top relative to origin. With a scroll of 30 and lines of 12 the tops are
    // -30, -18 and -6, so the third line is the first to show.
    int64_t y = -static_cast<int64_t>(layout->scroll);
    size_t n = layout->lines.size();
    for (size_t i = 0; i < n; ++i) {
        const TextLine &line = layout->lines[i];
        int64_t top = origin.v + y, bottom = top + line.height;
        // Decides for the first line only, as the test at the end of the loop stops the later
        // ones.
        if (pr.clipToHeight && y >= height) break;
        if (top >= port->clip.bottom) break;
        // Lines wholly above the clip are passed over but still add their height to y. The last
        // line is handed on in either case, and DrawPiece clips what does not show.
        if (bottom > port->clip.top || i + 1 == n) {
            int32_t pen;
            int64_t lx = static_cast<int64_t>(origin.h) + line.x;
            if (!DrawTextLine(port, layout, static_cast<int32_t>(std::clamp<int64_t>(lx, INT32_MIN / 2, INT32_MAX / 2)),
                              static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN / 2, INT32_MAX / 2)), line.ascent,
                              line.start, line.visibleLength, drawFlags, drawMode, &pen))
                ok = 0;
        }
        y += line.height;
        if (!pr.multiLine || y >= height) break;
    }
    KvlPortRestore(port, &saved);
    return ok;
}
