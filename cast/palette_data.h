// Stored forms of palettes: the CLUT chunk of a palette member (the
// built-in palettes are core/base/palette_colours.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/bitmap_data.h"
#include "core/base/palette_colours.h"

// Entry count is (size mod 65536) / 6, at most 256; bytes beyond the entries
// are ignored. Never fails: a short chunk gives fewer (or no) entries.
void ReadClut(const uint8_t *data, size_t size, PaletteColors *out);
// Writes every entry as its three colour words: 6 x count bytes.
void WriteClut(const PaletteColors &colors, std::vector<uint8_t> *out);
