// Editing, queries, hit testing and word boundaries of styled text
// (cast/text_layout.h). Every change ends with TextContentChanged, so that
// only the lines it touched are broken again. Offsets are bytes unless a name
// says characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/text_layout.h"

#include "platform/memory.h"
#include "platform/region.h"

// ---- styles and runs ---------------------------------------------------------------
// The id of the same style in the table (one more use), or of the style
// added; -1 on failure.
int32_t TextStyleFindOrAdd(TextLayout *layout, const TextStyle *style);
void TextStyleDropUse(TextLayout *layout, int32_t id);
void TextSplitRunAt(TextLayout *layout, int32_t offset);
void TextMergeRuns(TextLayout *layout);

// ---- editing -------------------------------------------------------------------------
int32_t TextInsert(TextLayout *layout, const uint8_t *bytes, int32_t n, int32_t offset);
int32_t TextAppendStyled(TextLayout *layout, const uint8_t *bytes, int32_t n, const TextStyle *style);
int32_t TextDeleteCore(TextLayout *layout, int32_t offset, int32_t n);
int32_t TextDelete(TextLayout *layout, int32_t offset, int32_t n);
int32_t TextSetStyle(TextLayout *layout, const TextStyle *style, int32_t offset, int32_t n);

// One change of TextApplyStyleChange. Codes 0, 2 and 136 carry a pointer in
// `value` (64 font-name bytes, or three colour bytes red, green, blue).
struct TextStyleChange {
    int32_t code;
    uintptr_t value;
};
enum : int32_t {
    kStyleChangeFont = 0,
    kStyleChangeSize = 1,
    kStyleChangeColour = 2,
    kStyleChangePlain = 3,
    kStyleChangeFaceFirst = 4, // 4..11: face bits 0x01..0x80
    kStyleChangeFace2 = 12,
    kStyleChangeWidth = 128, // 128..135: layout words 0..7
    kStyleChangeBackground = 136,
};
int32_t TextApplyStyleChange(TextLayout *layout, int32_t offset, int32_t n, const TextStyleChange *records,
                             int32_t count);
int32_t TextCopyRangeInto(TextLayout *dest, const TextLayout *src, int32_t destOffset, int32_t srcOffset, int32_t n);
TextLayout *TextLayoutCopy(const TextLayout *layout, int32_t offset, int32_t n);

// ---- queries --------------------------------------------------------------------------
int32_t TextLength(const TextLayout *layout); // -1 for null
// Copies at most size - 1 bytes and a NUL; answers the bytes copied.
int32_t TextCopyRange(const TextLayout *layout, int32_t offset, int32_t n, char *buffer, int32_t size);
KvlHandle TextGetCopy(const TextLayout *layout, int32_t terminate);
const LayoutRun *TextRunAtOffset(const TextLayout *layout, int32_t offset); // clamped to the last byte
int32_t TextStyleIdAt(const TextLayout *layout, int32_t offset);
const TextStyle *TextStyleOfRunAt(const TextLayout *layout, int32_t runIndex);
int32_t TextByteToCharIndex(const TextLayout *layout, int32_t offset);
int32_t TextCharToByteOffset(const TextLayout *layout, int32_t index);
int32_t TextLayoutsEqual(const TextLayout *a, const TextLayout *b);

// ---- hit testing and geometry ------------------------------------------------------------
int32_t TextLineOfOffset(KvlPort *port, TextLayout *layout, int32_t offset);
int32_t TextLineOfCharIndex(KvlPort *port, TextLayout *layout, int32_t index);
int32_t TextPointOfOffset(KvlPort *port, TextLayout *layout, int32_t offset, TextPoint *out);
int32_t TextPointOfCharIndex(KvlPort *port, TextLayout *layout, int32_t index, TextPoint *out);
int32_t TextHitTestCore(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *line, int32_t fixedLine,
                        int32_t strict, int32_t byLine);
int32_t TextHitTest(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *byteOffset, int32_t *line);
int32_t TextHitTestEx(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *line, int32_t fixedLine,
                      int32_t byLine);
int32_t TextLineRectsOfRange(KvlPort *port, TextLayout *layout, int32_t offset, int32_t n, std::vector<KvlRect> *out,
                             int32_t fullWidth);
int32_t TextCaretRect(KvlPort *port, TextLayout *layout, int32_t offset, KvlRect *out);

// ---- word boundaries ---------------------------------------------------------------------
// Scans n bytes of `text` (the layout's bytes, stepped in its scripts) from
// `start`: the last boundary and the visible end before it, both counted from
// `start` (0: none). Answers 1 when a line end stopped the scan.
int32_t TextWordScan(const TextLayout *layout, const uint8_t *text, int32_t start, int32_t n, int32_t *brk,
                     int32_t *visibleEnd);
int32_t TextWordBounds(const TextLayout *layout, const uint8_t *text, int32_t start, int32_t n, int32_t *brk,
                       int32_t *visibleEnd);
// Where a line that fits `fit` bytes from `start` ends at a word: the next
// line's start and the line's visible length, counted from `start`.
void TextWordRangeAt(const TextLayout *layout, const uint8_t *text, int32_t length, int32_t start, int32_t fit,
                     int32_t *next, int32_t *lineLength);
// A line's length without a final blank or line end.
int32_t TextTrimLastBlank(const TextLayout *layout, int32_t start, int32_t length);
