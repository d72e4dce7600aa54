/*
 * Creates, resizes and frees images, colour tables and palettes, and turns pixel values into RGB
 * and back. An image is a small record whose pixels sit in a separate handle, so they are reached
 * through KvlImageBeginPixels, which locks the handle and fills a KvlPixels view, then KvlPixelGet
 * and KvlPixelSet on that view, then KvlImageEndPixels. The values those two move are raw:
 * KvlPixelToRgb and KvlRgbToPixel convert them by the view's depth and colour table. A colour
 * table's seed rises when its entries are replaced, which lets the conversion pass over an inverse
 * table built from the earlier colours.
 */
#include "platform/image.h"

#include <algorithm>
#include <cstring>

namespace {

bool DepthKnown(int32_t depth) {
    switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
    }
}

// Row bytes rounded up to whole 32-bit words; 0 when the size cannot be held.
size_t PixelBytes(int32_t width, int32_t height, int32_t depth, int32_t *rowBytes) {
    if (width <= 0 || height <= 0 || !DepthKnown(depth)) return 0;
    uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(depth);
    // Adding 31 before the division rounds up: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
    // 4 words, so 16 bytes a row.
    uint64_t row = (bits + 31) / 32 * 4;
    uint64_t total = row * static_cast<uint64_t>(height);
    if (row > INT32_MAX || total > (uint64_t{1} << 31)) return 0;
    *rowBytes = static_cast<int32_t>(row);
    return static_cast<size_t>(total);
}

void GreyRamp(KvlColour *entries, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        // Runs from white at entry 0 to black at the last: 4 entries give 65535, 43690, 21845 and
        // 0. A single entry is black, chosen apart because count - 1 would divide by zero.
        uint16_t c = count == 1 ? 0 : static_cast<uint16_t>(65535 - static_cast<int64_t>(k) * 65535 / (count - 1));
        entries[k] = {c, c, c};
    }
}

} // namespace

KvlColorTable *KvlColorTableNew(int32_t count) {
    if (count < 1 || count > kKvlMaxColours) return nullptr;
    auto *t = static_cast<KvlColorTable *>(KvlNewPtrClear(sizeof(KvlColorTable)));
    if (t == nullptr) return nullptr;
    t->count = count;
    t->seed = 1;
    GreyRamp(t->entries, count);
    return t;
}

void KvlColorTableDispose(KvlColorTable *table) { KvlDisposePtr(table); }

bool KvlColorTableSetEntries(KvlColorTable *table, const KvlColour *colours, int32_t n) {
    if (table == nullptr || colours == nullptr || n < 0 || n > table->count) return false;
    std::memcpy(table->entries, colours, static_cast<size_t>(n) * sizeof(KvlColour));
    // The new seed makes KvlRgbToPixel stop using an inverse table built before this change.
    // Entries from n on keep their colours.
    ++table->seed;
    return true;
}

KvlPalette *KvlPaletteNew(int32_t count) {
    if (count < 1 || count > kKvlMaxColours) return nullptr;
    auto *p = static_cast<KvlPalette *>(KvlNewPtrClear(sizeof(KvlPalette)));
    if (p == nullptr) return nullptr;
    p->count = count;
    GreyRamp(p->entries, count);
    return p;
}

void KvlPaletteDispose(KvlPalette *palette) { KvlDisposePtr(palette); }

namespace {

KvlImage *NewImage(int32_t width, int32_t height, int32_t depth, bool clear) {
    int32_t rowBytes = 0;
    size_t bytes = PixelBytes(width, height, depth, &rowBytes);
    if (bytes == 0) return nullptr;
    auto *image = static_cast<KvlImage *>(KvlNewPtrClear(sizeof(KvlImage)));
    if (image == nullptr) return nullptr;
    image->pixels = clear ? KvlNewHandleClear(bytes) : KvlNewHandle(bytes);
    if (image->pixels == nullptr) {
        KvlDisposePtr(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->rowBytes = rowBytes;
    return image;
}

} // namespace

KvlImage *KvlImageNew(int32_t width, int32_t height, int32_t depth) { return NewImage(width, height, depth, true); }
KvlImage *KvlImageNewUncleared(int32_t width, int32_t height, int32_t depth) {
    return NewImage(width, height, depth, false);
}

KvlImage *KvlImageAdoptPixels(int32_t width, int32_t height, int32_t depth, KvlHandle pixels) {
    int32_t rowBytes = 0;
    size_t bytes = PixelBytes(width, height, depth, &rowBytes);
    // The handle must be exactly the size NewImage would allocate, row padding included. On
    // success the image owns it and KvlImageDispose frees it; on null it stays the caller's.
    if (bytes == 0 || pixels == nullptr || KvlGetHandleSize(pixels) != bytes) return nullptr;
    auto *image = static_cast<KvlImage *>(KvlNewPtrClear(sizeof(KvlImage)));
    if (image == nullptr) return nullptr;
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->rowBytes = rowBytes;
    return image;
}

KvlImage *KvlImageRetain(KvlImage *image) {
    if (image != nullptr) ++image->retains;
    return image;
}

void KvlImageDispose(KvlImage *image) {
    if (image == nullptr) return;
    // retains counts the owners beyond the first: after one KvlImageRetain, the first dispose only
    // lowers the count to 0 and the second frees. The palette and colour table are not freed with
    // the image.
    if (image->retains > 0) {
        --image->retains;
        return;
    }
    KvlDisposeHandle(image->pixels);
    KvlDisposePtr(image);
}

void KvlImageAttach(KvlImage *image, KvlPalette *palette, KvlColorTable *table) {
    if (image == nullptr) return;
    image->palette = palette;
    image->colorTable = table;
}

bool KvlImageResize(KvlImage *image, int32_t width, int32_t height) {
    if (image == nullptr) return false;
    int32_t rowBytes = 0;
    size_t bytes = PixelBytes(width, height, image->depth, &rowBytes);
    if (bytes == 0) return false;
    // The new pixels are had before the old ones go, so a failure leaves the image as it was. They
    // come cleared: the old picture is not carried over, and a KvlPixels view taken earlier must
    // not be used afterwards.
    KvlHandle pixels = KvlNewHandleClear(bytes);
    if (pixels == nullptr) return false;
    KvlDisposeHandle(image->pixels);
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->rowBytes = rowBytes;
    return true;
}

int32_t KvlSystemPaletteNumber(void) { return -102; }

// ---- colour tables ------------------------------------------------------------

bool KvlColorTableGetSpec(const KvlColorTable *table, int32_t index, KvlColorSpec *out) {
    if (out == nullptr) return false;
    *out = KvlColorSpec{};
    if (table == nullptr || index < 0 || index >= table->count) return false;
    const KvlColour &c = table->entries[index];
    *out = KvlColorSpec{static_cast<uint16_t>(index), c.red, c.green, c.blue};
    return true;
}

bool KvlColorTableWriteSpecs(const KvlColorTable *table, uint8_t *out, size_t outSize) {
    if (table == nullptr || out == nullptr) return false;
    if (outSize < static_cast<size_t>(table->count) * kKvlColorSpecBytes) return false;
    for (int32_t i = 0; i < table->count; ++i) {
        const KvlColour &c = table->entries[i];
        // Each spec is four 16-bit words written high byte first, whatever the processor's own
        // order: entry 1 with red 0x1234 begins 00 01 12 34 at byte 8.
        const uint16_t words[4] = {static_cast<uint16_t>(i), c.red, c.green, c.blue};
        for (int w = 0; w < 4; ++w) {
            out[i * 8 + w * 2] = static_cast<uint8_t>(words[w] >> 8);
            out[i * 8 + w * 2 + 1] = static_cast<uint8_t>(words[w]);
        }
    }
    return true;
}

KvlColorTable *KvlColorTableReadSpecs(const uint8_t *data, size_t size, int32_t count) {
    if (data == nullptr || count < 1 || count > kKvlMaxColours) return nullptr;
    if (size < static_cast<size_t>(count) * kKvlColorSpecBytes) return nullptr;
    KvlColorTable *table = KvlColorTableNew(count);
    if (table == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *e = data + static_cast<size_t>(i) * 8;
        auto word = [e](int w) { return static_cast<uint16_t>(e[w * 2] << 8 | e[w * 2 + 1]); };
        // An entry goes to the slot its first word names, so the data may be in any order. When an
        // index is repeated the later one wins, and a slot never named keeps the grey that
        // KvlColorTableNew gave it.
        int32_t at = word(0);
        if (at >= count) {
            KvlColorTableDispose(table);
            return nullptr;
        }
        table->entries[at] = {word(1), word(2), word(3)};
    }
    ++table->seed;
    return table;
}

namespace {
int32_t NearestOf(const KvlColorTable *table, int32_t count, uint16_t red, uint16_t green, uint16_t blue) {
    int32_t best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const KvlColour &c = table->entries[i];
        int64_t dr = int64_t{c.red} - red, dg = int64_t{c.green} - green, db = int64_t{c.blue} - blue;
        auto d = static_cast<uint64_t>(dr * dr + dg * dg + db * db);
        // Strictly less, so the lowest index wins among equally near colours.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}
} // namespace

int32_t KvlColorTableNearest(const KvlColorTable *table, uint16_t red, uint16_t green, uint16_t blue) {
    if (table == nullptr) return 0;
    return NearestOf(table, table->count, red, green, blue);
}

uint32_t KvlColorTableRgb(const KvlColorTable *table, int32_t index) {
    if (table == nullptr || index < 0 || index >= table->count) return 0;
    const KvlColour &c = table->entries[index];
    return static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 | (c.blue >> 8);
}

KvlInverseTable *KvlInverseTableNew(const KvlColorTable *table) {
    if (table == nullptr) return nullptr;
    auto *inverse = static_cast<KvlInverseTable *>(KvlNewPtr(sizeof(KvlInverseTable)));
    if (inverse == nullptr) return nullptr;
    inverse->seed = table->seed;
    // Searches once for each 15-bit colour so that a later lookup is a single read. Multiplying by
    // 257 widens 8 bits to the full 16: 255 * 257 = 65535.
    for (uint32_t c = 0; c < 32768; ++c) {
        uint32_t rgb = Kvl15ToRgb(c);
        inverse->index[c] = static_cast<uint8_t>(KvlColorTableNearest(table, static_cast<uint16_t>((rgb >> 16) * 257),
                                                                      static_cast<uint16_t>(((rgb >> 8) & 255) * 257),
                                                                      static_cast<uint16_t>((rgb & 255) * 257)));
    }
    return inverse;
}

void KvlInverseTableDispose(KvlInverseTable *inverse) { KvlDisposePtr(inverse); }

// ---- pixel access ---------------------------------------------------------------

bool KvlImageBeginPixels(KvlImage *image, KvlPixels *out) {
    if (out == nullptr) return false;
    *out = KvlPixels{};
    if (image == nullptr || image->pixels == nullptr) return false;
    // The lock stays until KvlImageEndPixels, so each successful begin needs one end; after false
    // there is nothing to unlock. The view's inverse is not filled in here, so a caller that wants
    // the quick lookup sets it.
    auto *base = static_cast<uint8_t *>(KvlLockHandle(image->pixels));
    if (base == nullptr) return false;
    out->base = base;
    out->rowBytes = image->rowBytes;
    out->width = image->width;
    out->height = image->height;
    out->depth = image->depth;
    out->colorTable = image->colorTable;
    return true;
}

void KvlImageEndPixels(KvlImage *image) {
    if (image != nullptr) KvlUnlockHandle(image->pixels);
}

// x and y are not checked against the image, so the caller must keep them inside. Below 8 bits the
// leftmost pixel is in the high bits: at depth 1, x = 10 reads byte 1 shifted right by 5.
uint32_t KvlPixelGet(const KvlPixels &p, int32_t x, int32_t y) {
    const uint8_t *row = KvlPixelsRow(p, y);
    switch (p.depth) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4: return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
    case 8: return row[x];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v & 0x7FFFu;
    }
    case 24: return static_cast<uint32_t>(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v & 0xFFFFFF;
    }
    default: return 0;
    }
}

void KvlPixelSet(const KvlPixels &p, int32_t x, int32_t y, uint32_t value) {
    uint8_t *row = KvlPixelsRow(p, y);
    switch (p.depth) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(value & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 2: {
        int shift = 6 - 2 * (x & 3);
        // Clears only this pixel's bits before the new ones go in, as the byte is shared with its
        // neighbours: x = 1 has shift 4 and clears 0x30.
        row[x >> 2] = static_cast<uint8_t>((row[x >> 2] & ~(3 << shift)) | (value & 3) << shift);
        break;
    }
    case 4: {
        int shift = x & 1 ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(15 << shift)) | (value & 15) << shift);
        break;
    }
    case 8: row[x] = static_cast<uint8_t>(value); break;
    case 16: {
        auto v = static_cast<uint16_t>(value & 0x7FFF);
        std::memcpy(row + 2 * x, &v, 2);
        break;
    }
    case 24:
        row[3 * x] = static_cast<uint8_t>(value);
        row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
        break;
    case 32: {
        // The top byte is written as 0, so alpha held there is lost.
        uint32_t v = value & 0xFFFFFF;
        std::memcpy(row + 4 * x, &v, 4);
        break;
    }
    default: break;
    }
}

uint32_t KvlPixelToRgb(const KvlPixels &p, uint32_t value) {
    switch (p.depth) {
    // A 1-bit pixel is black when set and white when clear; the colour table is not consulted.
    case 1: return value & 1 ? 0 : 0xFFFFFF;
    case 2:
    case 4:
    case 8:
        if (p.colorTable != nullptr) return KvlColorTableRgb(p.colorTable, static_cast<int32_t>(value));
        {
            uint32_t levels = (1u << p.depth) - 1;
            // Without a table 0 is white and the highest value black: at depth 4, value 5 gives
            // 255 - 5 * 255 / 15 = 170.
            uint32_t g = 255 - value * 255 / levels;
            return g << 16 | g << 8 | g;
        }
    case 16: return Kvl15ToRgb(value);
    default: return value & 0xFFFFFF;
    }
}

uint32_t KvlRgbToPixel(const KvlPixels &p, uint32_t rgb) {
    uint32_t r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
    switch (p.depth) {
    // 385 is just over half of 765: grey 128 sums to 384 and becomes black, grey 129 sums to 387
    // and becomes white.
    case 1: return r + g + b < 385 ? 1 : 0;
    case 2:
    case 4:
    case 8:
        if (p.inverse != nullptr && (p.colorTable == nullptr || p.inverse->seed == p.colorTable->seed)) {
            uint32_t v = p.inverse->index[KvlRgbTo15(rgb)];
            // The inverse table may name an entry too high for this depth, such as 20 at depth 4;
            // the search below then runs over entries 0 to 15 at most.
            if (v < (1u << p.depth)) return v;
        }
        if (p.colorTable != nullptr) {
            // Only the entries a pixel of this depth can name.
            int32_t count = std::min(p.colorTable->count, 1 << p.depth);
            return static_cast<uint32_t>(NearestOf(p.colorTable, count, static_cast<uint16_t>(r * 257),
                                                   static_cast<uint16_t>(g * 257), static_cast<uint16_t>(b * 257)));
        }
        {
            uint32_t levels = (1u << p.depth) - 1;
            uint32_t grey = (r + g + b) / 3;
            // Adding 127 rounds to the nearest level, and the scale is turned round as in
            // KvlPixelToRgb: grey 170 at depth 4 gives (85 * 15 + 127) / 255 = 5, the value that
            // reads back as 170.
            return ((255 - grey) * levels + 127) / 255;
        }
    case 16: return KvlRgbTo15(rgb);
    default: return rgb & 0xFFFFFF;
    }
}
