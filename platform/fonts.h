// Fonts of the support layer: families found by (name, size, face) through
// the system's font configuration and rendered with FreeType; the DejaVu
// families stand in for any name the system lacks. Texts are runs of bytes of
// the engine's single-byte set; the caller says which character each byte is,
// so no encoding is ever guessed here.
//
// A font made with KvlFontOpenFixed has exact, machine-independent metrics:
// every character but the space draws a solid cell, the NUL byte has no width.
#pragma once

#include <cstddef>
#include <cstdint>

// FreeType and fontconfig are loaded when the first font is opened or looked
// up: why they could not be (naming the library), "" while none failed.
const char *KvlFontLibraryError();

// The system's default font name: what "_DEFAULT_" and unknown names resolve to.
inline constexpr char kKvlDefaultFontName[] = "DejaVu Sans";

// Face bits. Bold and italic choose the font file; the others are drawn
// from the glyphs of any font: underline a line under the run, outline each
// glyph hollow (a one-pixel ring round its shape, the inside left as it
// was), shadow the ring with the glyph's shape dropped one pixel right and
// down beside it, condense one pixel less between characters, extend one
// more. Outline widens each character by one pixel, shadow by two.
enum : int32_t {
    kKvlFaceBold = 1,
    kKvlFaceItalic = 2,
    kKvlFaceUnderline = 4,
    kKvlFaceOutline = 8,
    kKvlFaceShadow = 16,
    kKvlFaceCondense = 32,
    kKvlFaceExtend = 64,
};

// Where text is drawn: depth 8 is a coverage buffer (0 none, 255 full), depth
// 32 holds native 32-bit pixels 0xAARRGGBB. Rows are rowBytes apart.
struct KvlPixelBuffer {
    void *pixels;
    int32_t width, height;
    int32_t rowBytes;
    int32_t depth;
};

struct KvlFontMetrics {
    int32_t ascent;  // above the baseline
    int32_t descent; // below it
    int32_t leading; // extra space between lines
    int32_t height;  // ascent + descent
};

struct KvlTextSize {
    int32_t width, height, descent, leading;
};

// The character a byte stands for.
using KvlCharToUnicode = uint32_t (*)(uint8_t c);

struct KvlFont;

// 1 when the system has a family of exactly that name (case aside).
int32_t KvlFontFamilyAvailable(const char *name);
// Resolves (name, size in pixels, face bits); a family the system lacks, a
// null or empty name gives the default family. Null when no font file can be
// loaded at all.
KvlFont *KvlFontOpen(const char *name, int32_t size, int32_t face);
KvlFont *KvlFontOpenFile(const char *path, int32_t size, int32_t face);
KvlFont *KvlFontOpenFixed(int32_t cellWidth, int32_t ascent, int32_t descent, int32_t leading);
// A fixed font whose advance of each byte is given (0 allowed); cells draw
// one pixel narrower than their advance, as above.
KvlFont *KvlFontOpenFixedWidths(const uint8_t widths[256], int32_t ascent, int32_t descent, int32_t leading);
void KvlFontClose(KvlFont *font);
// The file a font was loaded from ("" for a fixed font).
const char *KvlFontFile(const KvlFont *font);
void KvlFontGetMetrics(const KvlFont *font, KvlFontMetrics *out);
// Advance of one byte, and the measure of a run.
int32_t KvlFontCharWidth(KvlFont *font, uint8_t c, KvlCharToUnicode map);
KvlTextSize KvlFontMeasure(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map);
// Draws a run with its baseline start at (x, y) in colour 0xRRGGBB, blending
// coverage over what the buffer holds; clipped to the buffer. Answers the
// advance, 0 for a buffer of another depth.
int32_t KvlFontDraw(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, KvlPixelBuffer *buffer,
                    int32_t x, int32_t y, uint32_t colour);
// The same with the drawn face bits (underline, outline, shadow, condense,
// extend) given apart from those the font was opened with, and the measure
// that goes with it. A ring or shadow that falls outside the buffer is not
// drawn: a caller that clips gives a buffer two pixels larger than its clip.
KvlTextSize KvlFontMeasureStyled(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, int32_t style);
int32_t KvlFontDrawStyled(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, KvlPixelBuffer *buffer,
                          int32_t x, int32_t y, uint32_t colour, int32_t style);
