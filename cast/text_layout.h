// Styled text: the TextLayout record of fields, buttons and menus.
//
// A layout holds a byte string, runs of TextStyles over it, nine layout words
// and the table of lines the text was broken into for its width. Lines are
// laid out on first use and, after an edit, only the lines the edit touched
// are broken again (TextContentChanged, TextRelayoutFrom); the result is
// always the same as breaking the whole text. This unit owns the record, its
// style table and runs, measuring, line breaking and drawing; editing, hit
// testing and word scanning are in cast/text_edit.h.
//
// Characters are one byte each unless the engine's double-byte flag is on,
// in which case every character is stepped in the script of its style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fonts.h"
#include "platform/gfx.h"

enum : size_t { kTextStyleFontName = 64, kTextStyleBytes = 164 };

// Face bits of a style as the renderer reads them. Bold and italic choose
// the font; the others are drawn from its glyphs (platform/fonts.h).
enum : uint8_t {
    kTextFaceBold = 0x01,
    kTextFaceItalic = 0x02,
    kTextFaceUnderline = 0x04,
    kTextFaceOutline = 0x08,
    kTextFaceShadow = 0x10,
    kTextFaceExtend = 0x40,
    kTextFaceCondense = 0x80,
    kTextFaceKeep80 = 0x80, // in face2: a stored face bit 0x80 the style form has no place for
};

struct TextStyle {
    char fontName[kTextStyleFontName]; // NUL-terminated; "_DEFAULT_" is the system's default font
    int32_t size;                      // points
    int32_t lineHeight, ascent;        // from the stored style run
    uint8_t red, green, blue;
    uint8_t spare; // not used by the layout; keeps a stored run's pad byte (cast/font_lookup.h)
    uint8_t face, face2;
    KvlFont *font; // resolved from name, size and face; never part of the stored form
    int32_t script;
    int32_t id, useCount;
};

// The 164-byte form of a style (integers in the machine's order): the font
// handle is written as 0 and, when read, the font is resolved again.
void TextStyleToBytes(const TextStyle &style, uint8_t out[kTextStyleBytes]);
void TextStyleFromBytes(const uint8_t in[kTextStyleBytes], TextStyle *out);
// "_DEFAULT_", size 12, black, plain.
TextStyle TextStyleDefault(void);
// Two styles are the same style when size, colour, face and the font name
// (letter case aside) agree.
bool TextStyleSame(const TextStyle &a, const TextStyle &b);

// How a style's font is found. The default opens (name, size, face) through
// the platform layer and keeps each font for the process; tests and the fuzz
// targets install a resolver that gives fixed-metric fonts.
using TextFontResolver = KvlFont *(*)(const char *name, int32_t size, int32_t face);
void SetTextFontResolver(TextFontResolver resolver); // null restores the default
// The default: fonts of the system through the platform layer.
KvlFont *TextResolveSystemFont(const char *name, int32_t size, int32_t face);
// Fills style->font.
void TextStyleResolveFont(TextStyle *style);
// Bytes of the layout to the characters they draw as (the platform set).
uint32_t TextByteToUnicode(uint8_t c);
// The drawn face bits of the font layer (kKvlFace...) for a style's face.
int32_t TextDrawnFace(uint8_t face);

struct TextLayoutParams {
    int32_t width;
    int32_t alignment; // 16 bits: 1 left, 3 right, else centred
    int32_t multiLine;
    int32_t wordBreak;
    int32_t wrap;
    int32_t clipToHeight;
    int32_t transparent;
    int32_t fixedLineHeight;
    int32_t background; // 0xRRGGBB
};
enum : int32_t { kTextAlignLeft = 1, kTextAlignRight = 3, kTextAlignCentre = 0 };

struct LayoutRun {
    int32_t start, length, styleId;
};

struct TextLine {
    int32_t x, width, height, ascent;
    int32_t start, visibleLength, length;
    int32_t dirty;
};

struct TextLayout {
    std::vector<uint8_t> text; // always followed by a NUL that is not counted
    int32_t length;
    TextLayoutParams params;
    std::vector<TextLine> lines;
    bool hasLines; // false: lay out from scratch
    int32_t lineCount;
    std::vector<LayoutRun> runs;
    std::vector<TextStyle> styles; // ordered by id
    int32_t lastStyleId;
    TextStyle defaultStyle;
    int32_t relayoutFrom;
    int32_t needsLayout;
    int32_t scroll;
};

struct TextPoint {
    int32_t h, v;
};

// A layout of `length` bytes of `text` (0: a C string) in `style` (null:
// the default style), one run over a non-empty text. Null on bad arguments.
TextLayout *TextLayoutNew(const char *text, int32_t length, const TextStyle *style, const TextLayoutParams *params);
void TextLayoutDispose(TextLayout *layout);
// Lays out when there are no lines or lines are dirty; true when laid out.
bool TextEnsureLayout(KvlPort *port, TextLayout *layout);
void TextClearLines(TextLayout *layout);
void SetTextLayoutParams(TextLayout *layout, const TextLayoutParams *params);
void GetTextLayoutParams(const TextLayout *layout, TextLayoutParams *out);
void SetTextLayoutTag(TextLayout *layout, int32_t scroll);
int32_t GetTextLayoutTag(const TextLayout *layout);

// Draw flags.
enum : int32_t { kTextDrawBlackOnWhite = 1 };
// Each run is drawn through the transfer (its mode, level and colours): the
// glyphs cover the pixels the mode combines, the rest is left. A null
// transfer, or a mode the drawing layer does not know, draws nothing and
// answers 0.
int32_t DrawTextLines(KvlPort *port, TextLayout *layout, TextPoint origin, int32_t height, int32_t drawFlags,
                      const KvlTransfer *drawMode);
int32_t TextLinesHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t count);
int32_t TextLinesInHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t forwards, int32_t height);
int32_t TextFullLinesInHeight(KvlPort *port, TextLayout *layout, int32_t first, int32_t forwards, int32_t height);
int32_t TextLineTop(KvlPort *port, TextLayout *layout, int32_t line, int32_t *top);
int32_t TextLineCount(KvlPort *port, TextLayout *layout);
int32_t TextMeasureRange(KvlPort *port, TextLayout *layout, int32_t start, int32_t length, int32_t *width,
                         int32_t *height, int32_t *ascent);
int32_t TextFitRange(KvlPort *port, TextLayout *layout, int32_t start, int32_t length, int32_t width);
int32_t TextLayoutMemorySize(const TextLayout *layout);

// What TextFindLineBreak gives.
struct TextLineBreak {
    int32_t visibleLength, next, lineEndSize;
    int32_t width, height, ascent;
};
int32_t TextFindLineBreak(TextLayout *layout, int32_t start, int32_t remaining, int32_t width, TextLineBreak *out);
// The whole text broken again from offset 0 (lines start at x0); 1 or 0.
int32_t TextLayoutAllLines(TextLayout *layout, int32_t x0, int32_t width);
// After an edit of `delta` bytes at `offset` (a restyle of `delta` bytes when
// `restyle`): marks the lines to break again, or drops the table.
void TextContentChanged(TextLayout *layout, int32_t offset, int32_t delta, int32_t restyle, int32_t full);
int32_t TextRelayoutFrom(TextLayout *layout);

// ---- runs, styles and characters (shared with editing) --------------------------
int32_t TextRunIndexAt(const std::vector<LayoutRun> &runs, int32_t offset);
const LayoutRun *TextRunAt(const TextLayout *layout, int32_t offset);
const TextStyle *TextStyleById(const TextLayout *layout, int32_t id);
const TextStyle *TextStyleAt(const TextLayout *layout, int32_t offset);
int32_t TextScriptAt(const TextLayout *layout, int32_t offset);
// The character at an offset in its run's script, and its byte size.
uint32_t TextCharAt(const TextLayout *layout, int32_t offset, int32_t *size);
int32_t TextCharSizeAt(const TextLayout *layout, int32_t offset);
int32_t TextPrevCharOffset(const TextLayout *layout, int32_t offset);
// Word classes 1..6 of a character code.
int32_t CharClassOf(uint32_t code);
enum : int32_t { kCharClassBlank = 4, kCharClassLineEnd = 5, kCharClassOther = 6 };
