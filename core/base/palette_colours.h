// The colours of a palette (16-bit components) and the built-in palettes
// of the library, which every layer may show: a colour value's palette
// index, a bitmap's default palette and a stage's system palette read them.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvlColorTable;

// One colour of a colour table, 16-bit components.
struct BitmapRGB16 {
    uint16_t red, green, blue;
};

struct PaletteColors {
    int32_t count = 0;             // 0..256
    BitmapRGB16 entries[256] = {}; // 16-bit components
};

// Decodes a run-coded 256-colour table (records {red, index, blue, green} in
// increasing index order, the last with index 255). Entries no record
// reaches stay black.
void DecodeRunCodedPalette(const uint8_t *data, size_t size, PaletteColors *out);

// The colours of built-in palette `member` (-1 .. -9, -101, -102) at depth
// 4 (16 entries) or 8 (256 entries, not for -9). False when the library has
// no such resource.
bool BuiltinPaletteColors(int32_t member, int32_t depth, PaletteColors *out);

// Built-in palette -n at a depth: 1 and 2 bits a grey ramp from white, 4 bits
// the 16-colour table, deeper the 256-colour one. Null for an unknown number.
// The tables live as long as the process.
const KvlColorTable *BuiltinPaletteTable(int32_t number, int32_t depth);
