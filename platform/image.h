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
    int32_t depth;     // bits per pixel: 1, 2, 4, 8, 16, 24 or 32
    int32_t rowBytes;  // bytes of one row, a multiple of 4
    KvlHandle pixels;  // rowBytes * height bytes, zero when made
    KvlPalette *palette;       // attached, not owned
    KvlColorTable *colorTable; // attached, not owned
};

// A colour table of count entries, grey from white to black; null when the
// count is out of range or memory is short.
KvlColorTable *KvlColorTableNew(int32_t count);
void KvlColorTableDispose(KvlColorTable *table); // null is harmless
// Copies n entries into the table from entry 0; false when n does not fit.
bool KvlColorTableSetEntries(KvlColorTable *table, const KvlColour *colours, int32_t n);

KvlPalette *KvlPaletteNew(int32_t count);
void KvlPaletteDispose(KvlPalette *palette);

// Null when a side is not positive, the depth is not one listed above, the
// size overflows or memory is short.
KvlImage *KvlImageNew(int32_t width, int32_t height, int32_t depth);
void KvlImageDispose(KvlImage *image);
void KvlImageAttach(KvlImage *image, KvlPalette *palette, KvlColorTable *table);
// Remakes the pixel block at the new size (its content is lost); on failure
// the image keeps its old size and block.
bool KvlImageResize(KvlImage *image, int32_t width, int32_t height);

// The display as this layer reports it: one headless screen, 32 bits deep,
// whose system palette is the built-in palette -102.
int32_t KvlMainScreenDepth(void);
int32_t KvlSystemPaletteNumber(void);
