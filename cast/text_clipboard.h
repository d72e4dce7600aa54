// The style runs that go on the clipboard beside a piece of text ('styl'),
// so that text copied out of a field keeps its fonts, sizes, faces and
// colours when it is pasted into another field, of this cast, another cast
// or another engine in the process.
//
// The 'styl' block, big-endian: u16 run count n, then n runs of 20 bytes in
// the layout of the stored style runs (u32 start, i16 line height, i16
// ascent, u16 font number, u8 face, u8 pad, u16 size, u16 red, green, blue),
// in order of start, the starts counted from the first byte of the text.
// Font numbers are the clipboard's own: one numbering for the whole process
// (ClipboardFontTable), so that a number means the same font to every cast
// that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/text_layout.h"

struct FontNumberTable;

// One stretch of the pasted text and its style.
struct ClipboardStyleSpan {
    int32_t start, length;
    TextStyle style;
};

// The clipboard's font numbering, made on first use.
FontNumberTable *ClipboardFontTable(void);

// The 'styl' bytes of the text from `start` to `end` of the layout (one run
// for each run of the layout the range touches). False on no memory or an
// empty range.
bool WriteClipboardStyles(const TextLayout *layout, int32_t start, int32_t end, std::vector<uint8_t> *out);

// Reads 'styl' bytes for a text of `textLength` bytes into spans that cover
// the text from its first byte (the first run is taken to start at 0; runs
// that start at or past the end of the text are dropped). False, with no
// spans, when the block is damaged: shorter than its run count says, or
// starts that go backwards. A block of no runs gives no spans and true.
bool ReadClipboardStyles(const uint8_t *data, size_t size, int32_t textLength, std::vector<ClipboardStyleSpan> *out);
