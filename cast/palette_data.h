// Stored forms of palettes: the CLUT chunk of a palette member and the
// built-in palettes kept as data resources of the library (16-colour tables
// and run-coded 256-colour tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/bitmap_data.h"

struct PaletteColors {
    int32_t count = 0;           // 0..256
    BitmapRGB16 entries[256] = {}; // 16-bit components
};

// Entry count is (size mod 65536) / 6, at most 256; bytes beyond the entries
// are ignored. Never fails: a short chunk gives fewer (or no) entries.
void ReadClut(const uint8_t *data, size_t size, PaletteColors *out);
// Writes every entry as its three colour words: 6 x count bytes.
void WriteClut(const PaletteColors &colors, std::vector<uint8_t> *out);

// Decodes a run-coded 256-colour table (records {red, index, blue, green} in
// increasing index order, the last with index 255). Entries no record
// reaches stay black.
void DecodeRunCodedPalette(const uint8_t *data, size_t size, PaletteColors *out);

// The colours of built-in palette `member` (-1 .. -9, -101, -102) at depth
// 4 (16 entries) or 8 (256 entries, not for -9). False when the library has
// no such resource.
bool BuiltinPaletteColors(int32_t member, int32_t depth, PaletteColors *out);
