/*
 * Resolves a colour record to RGB bytes or to a palette index, using the movie's colour table only
 * when the record is not already in the wanted form.
 */
#include "core/base/colour_record.h"

#include <cstdint>

#include "core/base/engine.h"

#include "platform/image.h"

int32_t IndexToRgb(EngineMovie *movie, const ColourRecord *colour, uint8_t rgb[3]) {
    if (rgb == nullptr) return 0;
    if (colour != nullptr && colour->bytes[3] != 0) {
        rgb[0] = colour->bytes[0];
        rgb[1] = colour->bytes[1];
        rgb[2] = colour->bytes[2];
        return 1;
    }
    const KvlColorTable *table = movie != nullptr ? movie->colorTable : nullptr;
    // Black with result 0 marks an unresolved index; real black returns 1.
    if (colour == nullptr || table == nullptr || colour->bytes[0] >= table->count) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    const KvlColour &c = table->entries[colour->bytes[0]];
    // Table channels have 16 bits, so the high byte is the 8-bit value.
    rgb[0] = static_cast<uint8_t>(c.red >> 8);
    rgb[1] = static_cast<uint8_t>(c.green >> 8);
    rgb[2] = static_cast<uint8_t>(c.blue >> 8);
    return 1;
}

uint8_t RgbToIndex(EngineMovie *movie, const ColourRecord *colour) {
    if (colour == nullptr) return 0;
    if (colour->bytes[3] == 0) return colour->bytes[0];
    const KvlColorTable *table = movie != nullptr ? movie->colorTable : nullptr;
    if (table == nullptr) return 0;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < table->count; ++i) {
        const uint16_t c[3] = {table->entries[i].red, table->entries[i].green, table->entries[i].blue};
        int64_t d = 0;
        for (int k = 0; k < 3; ++k) {
            // Multiplying by 257 stretches 0..255 to 0..65535, the table's scale. Three squared
            // differences can exceed 32 bits, hence the 64-bit sum.
            int64_t delta = static_cast<int64_t>(colour->bytes[k]) * 257 - c[k];
            d += delta * delta;
        }
        // The strict comparison keeps the lowest index among equally near entries.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}
