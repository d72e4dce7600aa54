// The built-in palettes: data resources of the library, decoded on demand.
#include "core/base/palette_colours.h"

#include "platform/image.h"
#include "platform/resources.h"

namespace {

// Built-in tables, made on first use: 11 palettes at 1, 2, 4 and 8 bits.
KvlColorTable gBuiltin[11][4];
// Set even when the resource cannot be read, so a failed palette stays at count 0 and is answered
// null without another attempt.
bool gBuiltinMade[11][4];

// Maps -1 .. -9 to rows 0 .. 8, then -101 to 9 and -102 to 10; -1 means there is no such palette.
int32_t BuiltinIndex(int32_t number) {
    if (number >= -9 && number <= -1) return -number - 1;
    if (number == -101) return 9;
    if (number == -102) return 10;
    return -1;
}

// Depths without a table of their own round up, so 3 shares the 4-bit table; anything above 4 uses
// the 8-bit one.
int32_t DepthClass(int32_t depth) { return depth <= 1 ? 0 : depth == 2 ? 1 : depth <= 4 ? 2 : 3; }

} // namespace

void DecodeRunCodedPalette(const uint8_t *data, size_t size, PaletteColors *out) {
    *out = PaletteColors{};
    out->count = 256;
    // Colours in units of 1/128, so that a ramp between two records keeps
    // its fraction from entry to entry.
    int32_t c[3] = {32704, 32704, 32704};
    // The next entry to write; c holds the colour meant for it.
    int32_t p = 0;
    auto put = [&](int32_t at, const int32_t *v) {
        BitmapRGB16 &e = out->entries[at];
        // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535.
        e.red = uint16_t(((v[0] >> 7) & 255) * 257);
        e.green = uint16_t(((v[1] >> 7) & 255) * 257);
        e.blue = uint16_t(((v[2] >> 7) & 255) * 257);
    };
    for (size_t r = 0; r + 4 <= size; r += 4) {
        int32_t i = data[r + 1];
        // The 64 is half a unit, the same bias the starting white carries (255 * 128 + 64 =
        // 32704).
        int32_t t[3] = {data[r] << 7 | 64, data[r + 3] << 7 | 64, data[r + 2] << 7 | 64};
        // An index not beyond p writes no ramp but still replaces c, which is how a first record
        // at index 0 sets the starting colour.
        if (i > p) {
            int32_t steps = i - p;
            int32_t delta[3];
            // Going from 100 to 103 in 4 steps gives 384 / 4 = 96, so the entries become 100, 101,
            // 102, 102.
            for (int k = 0; k < 3; ++k) delta[k] = (t[k] - c[k]) / steps; // truncates toward zero
            for (int32_t j = p; j < i; ++j) {
                put(j, c);
                for (int k = 0; k < 3; ++k) c[k] += delta[k];
            }
            p = i;
        }
        // Takes the record's exact colour, dropping what the truncated steps left over.
        for (int k = 0; k < 3; ++k) c[k] = t[k];
        // The ramp stops before its end index, so entry 255 has to be written here.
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
            // These records run green, red, blue, unlike the run-coded ones; the fourth byte is
            // not read.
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

const KvlColorTable *BuiltinPaletteTable(int32_t number, int32_t depth) {
    int32_t i = BuiltinIndex(number);
    if (i < 0) return nullptr;
    int32_t k = DepthClass(depth);
    if (gBuiltinMade[i][k]) return gBuiltin[i][k].count > 0 ? &gBuiltin[i][k] : nullptr;
    KvlColorTable &t = gBuiltin[i][k];
    t = KvlColorTable{};
    if (k <= 1) {
        // One and two bits: a grey ramp from white.
        t.count = k == 0 ? 2 : 4;
        for (int32_t e = 0; e < t.count; ++e) {
            // Four entries give 65535, 43690, 21845 and 0.
            auto v = static_cast<uint16_t>(65535 - e * 65535 / (t.count - 1));
            t.entries[e] = {v, v, v};
        }
    } else {
        PaletteColors c;
        if (BuiltinPaletteColors(number, k == 2 ? 4 : 8, &c)) {
            t.count = c.count;
            for (int32_t e = 0; e < c.count; ++e)
                t.entries[e] = {c.entries[e].red, c.entries[e].green, c.entries[e].blue};
        }
    }
    // Row and depth class make each seed distinct: -101 at 8 bits gives 9 * 4 + 3 = 39.
    t.seed = 0x50000u + uint32_t(i * 4 + k);
    gBuiltinMade[i][k] = true;
    return t.count > 0 ? &t : nullptr;
}
