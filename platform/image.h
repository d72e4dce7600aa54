// In-memory images of the support layer, with the palettes and colour tables
// they are drawn through.
//
// An image owns its pixel block; a palette and a colour table are separate
// records that images are attached to (not owned through), so that one
// palette can serve several images and outlive any of them. Nothing here
// draws: the drawing layer works on the pixel block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

enum : int32_t { kKvlMaxColours = 256 };

// Components are 16 bits wide; an 8-bit value c is stored as c * 257.
struct KvlColour {
    uint16_t red, green, blue;
};

struct KvlColorTable {
    int32_t count; // 1..256
    uint32_t seed; // changes whenever an entry does
    KvlColour entries[kKvlMaxColours];
};

struct KvlPalette {
    int32_t count; // 1..256
    KvlColour entries[kKvlMaxColours];
};

struct KvlImage {
    int32_t width, height;
    int32_t depth;             // bits per pixel: 1, 2, 4, 8, 16, 24 or 32
    int32_t rowBytes;          // bytes of one row, a multiple of 4
    KvlHandle pixels;          // rowBytes * height bytes, zero when made
    KvlPalette *palette;       // attached, not owned
    KvlColorTable *colorTable; // attached, not owned
    int32_t alphaBits;         // 32-bit images: 8 when each pixel's top byte is its alpha, else 0
    int32_t retains;           // holders besides the one that made it (KvlImageRetain)
};

// A colour table of count entries, grey from white to black; null when the
// count is out of range or memory is short.
KvlColorTable *KvlColorTableNew(int32_t count);
void KvlColorTableDispose(KvlColorTable *table); // null is harmless
// Copies n entries into the table from entry 0; false when n does not fit.
bool KvlColorTableSetEntries(KvlColorTable *table, const KvlColour *colours, int32_t n);

KvlPalette *KvlPaletteNew(int32_t count);
void KvlPaletteDispose(KvlPalette *palette);

// ---- colour tables ------------------------------------------------------------
// The stored form of an entry: {index, red, green, blue}, 16 bits each,
// big-endian, 8 bytes.
enum : int32_t { kKvlColorSpecBytes = 8 };
struct KvlColorSpec {
    uint16_t value, red, green, blue;
};
// Entry index as {index, r, g, b}; false (and a zero spec) outside the table.
bool KvlColorTableGetSpec(const KvlColorTable *table, int32_t index, KvlColorSpec *out);
// Writes count entries in the stored form; false when out is too small.
bool KvlColorTableWriteSpecs(const KvlColorTable *table, uint8_t *out, size_t outSize);
// A table from count stored entries, each placed at its index field (an
// index outside 0..count-1 makes the table invalid: null).
KvlColorTable *KvlColorTableReadSpecs(const uint8_t *data, size_t size, int32_t count);
// The entry nearest to a colour of 16-bit components (squared distance,
// the lowest index on a tie); 0 for a null table.
int32_t KvlColorTableNearest(const KvlColorTable *table, uint16_t red, uint16_t green, uint16_t blue);
// The 24-bit colour 0xRRGGBB of an index (high bytes of the entry); black
// for an index outside the table or a null table.
uint32_t KvlColorTableRgb(const KvlColorTable *table, int32_t index);

// A 15-bit colour (5 bits a component, red high) to the nearest index of a
// table, for drawing into indexed images without a search per pixel. It
// remembers the seed of the table it was made from.
struct KvlInverseTable {
    uint32_t seed;
    uint8_t index[32768];
};
KvlInverseTable *KvlInverseTableNew(const KvlColorTable *table);
void KvlInverseTableDispose(KvlInverseTable *inverse);
inline uint32_t KvlRgbTo15(uint32_t rgb) {
    return ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x03E0) | ((rgb >> 3) & 0x001F);
}
// A 5-bit component widened to 8 bits so that 0 and 31 give 0 and 255.
inline uint32_t Kvl15ToRgb(uint32_t c15) {
    uint32_t r = (c15 >> 10) & 31, g = (c15 >> 5) & 31, b = c15 & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

// Null when a side is not positive, the depth is not one listed above, the
// size overflows or memory is short.
KvlImage *KvlImageNew(int32_t width, int32_t height, int32_t depth);
// The same with its pixels left as the allocator gives them, for a caller
// that writes every byte of every row (the padding at each row's end too).
KvlImage *KvlImageNewUncleared(int32_t width, int32_t height, int32_t depth);
// An image around a pixel block the caller already holds in the image's
// layout (rowBytes x height bytes), so that nothing is copied: the image owns
// the block from then on. Null, the block still the caller's, when its size
// is not the image's or memory is short.
KvlImage *KvlImageAdoptPixels(int32_t width, int32_t height, int32_t depth, KvlHandle pixels);
// An image is reference counted: its maker holds it, each retain adds a
// holder, and each dispose drops one; the last frees it.
KvlImage *KvlImageRetain(KvlImage *image); // answers the image; null is harmless
void KvlImageDispose(KvlImage *image);
void KvlImageAttach(KvlImage *image, KvlPalette *palette, KvlColorTable *table);
// Remakes the pixel block at the new size (its content is lost); on failure
// the image keeps its old size and block.
bool KvlImageResize(KvlImage *image, int32_t width, int32_t height);

// ---- pixel access ---------------------------------------------------------------
// What a drawing routine needs to address an image's pixels directly. base
// always addresses the top row as drawn; a bottom-up image keeps that row
// last in memory and steps rows backwards from it.
struct KvlPixels {
    uint8_t *base;    // first byte of the top row
    int32_t rowBytes; // bytes of one row in memory
    int32_t bottomUp; // rows are stored last first
    int32_t width, height, depth;
    const KvlColorTable *colorTable; // for depths up to 8
    const KvlInverseTable *inverse;  // optional, for depths 4 and 8
};
// Locks the image's pixels and fills the record; false for an image without
// pixels. Every successful begin is paired with an end.
bool KvlImageBeginPixels(KvlImage *image, KvlPixels *out);
void KvlImageEndPixels(KvlImage *image);
inline int32_t KvlPixelsRowStep(const KvlPixels &p) { return p.bottomUp ? -p.rowBytes : p.rowBytes; }
inline uint8_t *KvlPixelsRow(const KvlPixels &p, int32_t y) {
    return p.base + static_cast<intptr_t>(y) * KvlPixelsRowStep(p);
}

// The stored value of one pixel (an index at depths up to 8, 5-5-5 at 16,
// 0xRRGGBB at 24 and 32); the caller keeps x and y inside the image.
uint32_t KvlPixelGet(const KvlPixels &p, int32_t x, int32_t y);
void KvlPixelSet(const KvlPixels &p, int32_t x, int32_t y, uint32_t value);
// A stored value to 0xRRGGBB and back. Depth 1 reads a set bit as black and
// writes black for R + G + B < 385; depths 2-8 go through the colour table
// (the inverse table when there is one, else the nearest entry); without a
// colour table indexed depths read as a grey ramp from white at 0.
uint32_t KvlPixelToRgb(const KvlPixels &p, uint32_t value);
uint32_t KvlRgbToPixel(const KvlPixels &p, uint32_t rgb);

// The display as this layer reports it: the depth of the main screen (see
// platform/screen.h; 32 unless a host configures other screens), whose
// system palette is the built-in palette -102.
int32_t KvlMainScreenDepth(void);
int32_t KvlSystemPaletteNumber(void);
