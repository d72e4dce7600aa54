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

void DecodeRunCodedPalette(const uint8_t *data, size_t size, PaletteColors *out) {
    *out = PaletteColors{};
    out->count = 256;
    // Colours in units of 1/128, so that a ramp between two records keeps
    // its fraction from entry to entry.
    int32_t c[3] = {32704, 32704, 32704};
    int32_t p = 0;
    auto put = [&](int32_t at, const int32_t *v) {
        BitmapRGB16 &e = out->entries[at];
        e.red = uint16_t(((v[0] >> 7) & 255) * 257);
        e.green = uint16_t(((v[1] >> 7) & 255) * 257);
        e.blue = uint16_t(((v[2] >> 7) & 255) * 257);
    };
    for (size_t r = 0; r + 4 <= size; r += 4) {
        int32_t i = data[r + 1];
        int32_t t[3] = {data[r] << 7 | 64, data[r + 3] << 7 | 64, data[r + 2] << 7 | 64};
        if (i > p) {
            int32_t steps = i - p;
            int32_t delta[3];
            for (int k = 0; k < 3; ++k) delta[k] = (t[k] - c[k]) / steps; // truncates toward zero
            for (int32_t j = p; j < i; ++j) {
                put(j, c);
                for (int k = 0; k < 3; ++k) c[k] += delta[k];
            }
            p = i;
        }
        for (int k = 0; k < 3; ++k) c[k] = t[k];
        if (p == 255) put(255, c);
    }
}

bool BuiltinPaletteColors(int32_t member, int32_t depth, PaletteColors *out) {
    bool known = (member <= -1 && member >= -9) || member == -101 || member == -102;
    if (!known || (depth != 4 && depth != 8)) return false;
    size_t size = 0;
    if (depth == 4) {
        const uint8_t *d = KvlDataResource(uint32_t(30 - member), &size);
        if (d == nullptr || size < 64) return false;
        *out = PaletteColors{};
        out->count = 16;
        for (int i = 0; i < 16; ++i) {
            out->entries[i].green = uint16_t(d[4 * i] * 257);
            out->entries[i].red = uint16_t(d[4 * i + 1] * 257);
            out->entries[i].blue = uint16_t(d[4 * i + 2] * 257);
        }
        return true;
    }
    const uint8_t *d = KvlDataResource(uint32_t(40 - member), &size);
    if (d == nullptr || size < 4) return false;
    DecodeRunCodedPalette(d, size, out);
    return true;
}
