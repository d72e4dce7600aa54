/*
 * Copies, compares and converts whole images and colour tables, leaving the source's content
 * alone. Both conversions start in BeginConversion, which makes the target and locks both pixel
 * blocks, then take each pixel from stored value to 0xRRGGBB and on to the target's stored value.
 * The plain one also carries alpha between 32-bit images, while the dithered one spreads each
 * pixel's colour error over its neighbours. New images refer to the colour tables they are given
 * without owning them, so those must outlive their use.
 */
#include "platform/image_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The bits of a stored value that count in a comparison. At depth 16 the top bit is outside the
// 5-5-5 colour; depth 4 gives (1 << 4) - 1 = 15.
uint32_t PixelMask(int32_t depth) {
    switch (depth) {
    case 16: return 0x7FFF;
    case 24: return 0xFFFFFF;
    case 32: return 0xFFFFFFFF;
    default: return (1u << depth) - 1;
    }
}

// The raw 32-bit word of a 32-bit pixel (KvlPixelGet drops the top byte).
uint32_t Word32(const KvlPixels &p, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, KvlPixelsRow(p, y) + 4 * x, 4);
    return v;
}

} // namespace

KvlImage *KvlImageDuplicate(const KvlImage *image) {
    if (image == nullptr) return nullptr;
    KvlImage *copy = KvlImageNew(image->width, image->height, image->depth);
    if (copy == nullptr) return nullptr;
    // One copy covers all rows with their padding, which relies on equal size and depth giving
    // equal rowBytes.
    std::memcpy(KvlHandleData(copy->pixels), KvlHandleData(image->pixels),
                static_cast<size_t>(image->rowBytes) * static_cast<size_t>(image->height));
    // The copy shares the palette and colour table with the source; only the pixels are its own.
    copy->palette = image->palette;
    copy->colorTable = image->colorTable;
    copy->alphaBits = image->alphaBits;
    return copy;
}

bool KvlImagesEqual(const KvlImage *a, const KvlImage *b) {
    // Two nulls are equal; a null and an image are not.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->width != b->width || a->height != b->height || a->depth != b->depth || a->alphaBits != b->alphaBits)
        return false;
    KvlPixels pa, pb;
    if (!KvlImageBeginPixels(const_cast<KvlImage *>(a), &pa)) return false;
    if (!KvlImageBeginPixels(const_cast<KvlImage *>(b), &pb)) {
        KvlImageEndPixels(const_cast<KvlImage *>(a));
        return false;
    }
    bool same = true;
    const bool word = a->depth == 32;
    // Without alpha the top byte of a 32-bit pixel has no meaning, so 0xFF123456 and 0x00123456
    // compare equal. Colour tables are not compared: indexed images match by their indexes alone.
    const uint32_t mask = word && a->alphaBits == 0 ? 0xFFFFFF : PixelMask(a->depth);
    for (int32_t y = 0; same && y < a->height; ++y)
        for (int32_t x = 0; x < a->width; ++x) {
            uint32_t va = word ? Word32(pa, x, y) : KvlPixelGet(pa, x, y);
            uint32_t vb = word ? Word32(pb, x, y) : KvlPixelGet(pb, x, y);
            if ((va & mask) != (vb & mask)) {
                same = false;
                break;
            }
        }
    KvlImageEndPixels(const_cast<KvlImage *>(a));
    KvlImageEndPixels(const_cast<KvlImage *>(b));
    return same;
}

KvlColorTable *KvlColorTableDuplicate(const KvlColorTable *table) {
    if (table == nullptr) return nullptr;
    KvlColorTable *copy = KvlColorTableNew(table->count);
    // The whole record is copied, seed included, so an inverse table made from the original
    // carries the copy's seed too.
    if (copy != nullptr) *copy = *table;
    return copy;
}

bool KvlColorTablesEqual(const KvlColorTable *a, const KvlColorTable *b, int32_t count) {
    // Unlike KvlImagesEqual, two null tables are not equal. Only the first count entries matter,
    // so a count of 0 matches any two tables, and seeds are ignored.
    if (a == nullptr || b == nullptr || count < 0 || a->count < count || b->count < count) return false;
    for (int32_t i = 0; i < count; ++i) {
        const KvlColour &x = a->entries[i], &y = b->entries[i];
        if (x.red != y.red || x.green != y.green || x.blue != y.blue) return false;
    }
    return true;
}

namespace {

// The target image of a conversion with both images' pixels begun, the
// source's read through `from` when given; null when either cannot be had.
KvlImage *BeginConversion(const KvlImage *source, const KvlColorTable *from, int32_t depth, KvlColorTable *to,
                          KvlPixels *ps, KvlPixels *pd) {
    KvlImage *out = KvlImageNew(source->width, source->height, depth);
    if (out == nullptr) return nullptr;
    // Attached before the pixels are begun, so that the target's record is filled from an image
    // that already has its table.
    out->colorTable = to;
    if (!KvlImageBeginPixels(const_cast<KvlImage *>(source), ps)) {
        KvlImageDispose(out);
        return nullptr;
    }
    KvlImageBeginPixels(out, pd);
    // Replaces the table in the record only, after the begin that filled it; the source image
    // keeps its own.
    if (from != nullptr) ps->colorTable = from;
    return out;
}

} // namespace

KvlImage *KvlImageConvert(const KvlImage *source, const KvlColorTable *from, int32_t depth, KvlColorTable *to) {
    if (source == nullptr) return nullptr;
    KvlPixels ps, pd;
    KvlImage *out = BeginConversion(source, from, depth, to, &ps, &pd);
    if (out == nullptr) return nullptr;
    // Alpha survives only from a 32-bit image that has it to another 32-bit image; otherwise the
    // result is marked as having none.
    const bool keepAlpha = depth == 32 && source->depth == 32 && source->alphaBits != 0;
    for (int32_t y = 0; y < source->height; ++y)
        for (int32_t x = 0; x < source->width; ++x) {
            uint32_t rgb = KvlPixelToRgb(ps, KvlPixelGet(ps, x, y));
            uint32_t v = KvlRgbToPixel(pd, rgb);
            if (keepAlpha) {
                // The colour comes from the converted value and the top byte from the source word,
                // because KvlPixelGet has dropped it.
                uint32_t w = (Word32(ps, x, y) & 0xFF000000u) | (v & 0xFFFFFF);
                std::memcpy(KvlPixelsRow(pd, y) + 4 * x, &w, 4);
            } else {
                KvlPixelSet(pd, x, y, v);
            }
        }
    KvlImageEndPixels(const_cast<KvlImage *>(source));
    KvlImageEndPixels(out);
    out->alphaBits = keepAlpha ? 8 : 0;
    return out;
}

KvlImage *KvlImageConvertDithered(const KvlImage *source, const KvlColorTable *from, int32_t depth, KvlColorTable *to) {
    // Direct-colour depths go to the plain conversion, which also answers null for a null source.
    if (source == nullptr || depth > 8) return KvlImageConvert(source, from, depth, to);
    KvlPixels ps, pd;
    KvlImage *out = BeginConversion(source, from, depth, to, &ps, &pd);
    if (out == nullptr) return nullptr;
    const size_t w = static_cast<size_t>(source->width);
    // Errors carried to this row and the next, three components a pixel,
    // with a pixel of room on each side.
    std::vector<int32_t> here((w + 2) * 3, 0), below((w + 2) * 3, 0);
    for (int32_t y = 0; y < source->height; ++y) {
        for (int32_t x = 0; x < source->width; ++x) {
            const uint32_t rgb = KvlPixelToRgb(ps, KvlPixelGet(ps, x, y));
            int32_t want[3];
            uint32_t clamped = 0;
            for (int k = 0; k < 3; ++k) {
                const int32_t c =
                    static_cast<int32_t>(rgb >> (16 - 8 * k) & 255) + here[(size_t(x) + 1) * 3 + size_t(k)];
                // Clamping before the error is taken keeps e within -255..255, so error that no
                // colour can absorb does not pile up along the row.
                want[k] = c < 0 ? 0 : c > 255 ? 255 : c;
                clamped |= static_cast<uint32_t>(want[k]) << (16 - 8 * k);
            }
            const uint32_t v = KvlRgbToPixel(pd, clamped);
            KvlPixelSet(pd, x, y, v);
            // The stored value is read back through the target, so the error is measured against
            // the colour it really shows.
            const uint32_t got = KvlPixelToRgb(pd, v);
            for (int k = 0; k < 3; ++k) {
                const int32_t e = want[k] - static_cast<int32_t>(got >> (16 - 8 * k) & 255);
                const size_t at = (size_t(x) + 1) * 3 + size_t(k);
                // Sixteenths of the error go right (7), below left (3), below (5) and below right
                // (1). An error of 100 gives 43, 18, 31 and 6; the 2 lost to truncation are
                // dropped. The spare pixel at each end takes the shares that fall outside the row.
                here[at + 3] += e * 7 / 16;
                below[at - 3] += e * 3 / 16;
                below[at] += e * 5 / 16;
                below[at + 3] += e / 16;
            }
        }
        // The errors gathered for the next row become current, and the old buffer is zeroed
        // because the next row adds into it.
        here.swap(below);
        std::fill(below.begin(), below.end(), 0);
    }
    KvlImageEndPixels(const_cast<KvlImage *>(source));
    KvlImageEndPixels(out);
    out->alphaBits = 0;
    return out;
}

int64_t KvlImageBytes(const KvlImage *image) {
    // Widened before multiplying, so the product is formed in 64 bits; row padding is included.
    return image == nullptr ? 0 : static_cast<int64_t>(image->rowBytes) * image->height;
}
