// Colour records as movies store them (a palette index or an RGB triple
// in four bytes) and their conversion through a movie's colour table.
#pragma once

#include <cstdint>

struct EngineMovie;

// Colour record: byte 0 index or red, 1 green, 2 blue, 3 nonzero for RGB form.
struct ColourRecord {
    uint8_t bytes[4];
};
int32_t IndexToRgb(EngineMovie *movie, const ColourRecord *colour, uint8_t rgb[3]);
uint8_t RgbToIndex(EngineMovie *movie, const ColourRecord *colour);
