// CLUT chunks and the built-in palette resources.
#include "cast/palette_data.h"

#include "core/base/byte_order.h"

#include "platform/resources.h"

void ReadClut(const uint8_t *data, size_t size, PaletteColors *out) {
    // Only the low 16 bits of the size count: a 65,550-byte chunk holds 2
    // entries. Stored files rely on this.
    size_t count = (size % 65536) / 6;
    if (count > 256) count = 256;
    *out = PaletteColors{};
    out->count = int32_t(count);
    for (size_t i = 0; i < count; ++i) {
        BitmapRGB16 &e = out->entries[i];
        ReadBE16(data, size, 6 * i, &e.red);
        ReadBE16(data, size, 6 * i + 2, &e.green);
        ReadBE16(data, size, 6 * i + 4, &e.blue);
    }
}

void WriteClut(const PaletteColors &colors, std::vector<uint8_t> *out) {
    int32_t count = colors.count < 0 ? 0 : colors.count > 256 ? 256 : colors.count;
    out->assign(size_t(count) * 6, 0);
    for (int32_t i = 0; i < count; ++i) {
        const BitmapRGB16 &e = colors.entries[i];
        WriteBE16(out->data(), out->size(), 6 * size_t(i), e.red);
        WriteBE16(out->data(), out->size(), 6 * size_t(i) + 2, e.green);
        WriteBE16(out->data(), out->size(), 6 * size_t(i) + 4, e.blue);
    }
}
