/*
 * Decodes run-coded coverage masks and draws them, in one colour or from an 8-bit image, into
 * pixel images of several depths. BlitWithMask opens the images, locks the mask and hands plain
 * pixel records to BlitCoverage, which clips once up front and then walks the mask codes row by
 * row. SlotsFor picks the read, write and blend functions for the destination depth before that
 * walk, so the pixel loop does not test the depth. Apart from the drawing, a few image slots live
 * in a BlitterState passed in by the caller, which owns the images put into it.
 */
#include "score/blitter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The division truncates: d = 200 with k = 5 gives 1000 / 15 = 66. k = 0 gives 0 and k = 15 gives
// d back exactly, so a blend meets both of its end colours without a rounding error.
constexpr std::array<uint8_t, 4096> MakeBlendTable() {
    std::array<uint8_t, 4096> t{};
    for (int d = 0; d < 256; ++d)
        for (int k = 0; k < 16; ++k) t[static_cast<size_t>(d * 16 + k)] = static_cast<uint8_t>(d * k / 15);
    return t;
}
constexpr std::array<uint8_t, 4096> kBlendTable = MakeBlendTable();

// Moves from d towards s by k fifteenths. The table is indexed by a difference that must not be
// negative, so the smaller value is the base and k is mirrored when s is the smaller. With k = 5,
// s = 200 over d = 100 gives 100 + 33 = 133, and s = 100 over d = 200 gives 100 + 66 = 166. k must
// stay within 0..15, or the index runs into the entries of the next difference.
inline uint32_t BlendComponent(uint32_t s, uint32_t d, uint32_t k) {
    if (s >= d) return d + kBlendTable[(s - d) * 16 + k];
    return s + kBlendTable[(d - s) * 16 + (15 - k)];
}

// A destination pixel is read and written as a 24-bit colour, or at 16 bits
// as its 15-bit value; the slots below are chosen once per blit by depth.
typedef uint32_t (*ReadProc)(const KvlPixels &p, const uint8_t *row, int32_t x);
typedef void (*WriteProc)(const KvlPixels &p, uint8_t *row, int32_t x, uint32_t colour);
typedef uint32_t (*BlendProc)(uint32_t s, uint32_t d, uint32_t k);

uint32_t Blend24(uint32_t s, uint32_t d, uint32_t k) {
    return BlendComponent(s >> 16 & 255, d >> 16 & 255, k) << 16 | BlendComponent(s >> 8 & 255, d >> 8 & 255, k) << 8 |
           BlendComponent(s & 255, d & 255, k);
}
// Blends the packed 15-bit value directly, five bits to a component, so s and d must both be
// 15-bit already; BlitCoverage converts its colours with KvlRgbTo15 first.
uint32_t Blend15(uint32_t s, uint32_t d, uint32_t k) {
    return BlendComponent(s >> 10 & 31, d >> 10 & 31, k) << 10 | BlendComponent(s >> 5 & 31, d >> 5 & 31, k) << 5 |
           BlendComponent(s & 31, d & 31, k);
}

uint32_t Read1(const KvlPixels &, const uint8_t *row, int32_t x) {
    // The leftmost pixel is the top bit of its byte, and a set bit reads as black. x = 10 is byte
    // 1, shifted right by 5.
    return (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0x000000 : 0xFFFFFF;
}
void Write1(const KvlPixels &, uint8_t *row, int32_t x, uint32_t c) {
    // A colour whose components add up to less than 385 becomes a black, set bit: grey 128 sums to
    // 384 and turns black, grey 129 sums to 387 and turns white.
    uint32_t sum = (c >> 16 & 255) + (c >> 8 & 255) + (c & 255);
    auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>(sum < 385 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
}

template <int Depth> uint32_t ReadIndexed(const KvlPixels &p, const uint8_t *row, int32_t x) {
    constexpr int perByte = 8 / Depth;
    // Pixels are packed from the high bits down. At depth 4, x = 5 is the second pixel of byte 2,
    // so the shift is 8 - 4 * 2 = 0 and the low nibble is read.
    int shift = 8 - Depth * (x % perByte + 1);
    uint32_t v = row[x / perByte] >> shift & ((1u << Depth) - 1);
    return KvlPixelToRgb(p, v);
}
template <int Depth> void WriteIndexed(const KvlPixels &p, uint8_t *row, int32_t x, uint32_t c) {
    constexpr int perByte = 8 / Depth;
    uint32_t v;
    if (p.inverse != nullptr) v = p.inverse->index[KvlRgbTo15(c)];
    else v = KvlRgbToPixel(p, c); // no inverse table: the nearest entry
    // The index may come from a table larger than this depth holds; cutting it to Depth bits keeps
    // it from spilling over the neighbouring pixels in the byte.
    v &= (1u << Depth) - 1;
    int shift = 8 - Depth * (x % perByte + 1);
    uint8_t &b = row[x / perByte];
    b = static_cast<uint8_t>((b & ~(((1u << Depth) - 1) << shift)) | v << shift);
}

uint32_t Read15(const KvlPixels &, const uint8_t *row, int32_t x) {
    uint16_t v;
    // Copying the two bytes avoids an unaligned read. The top bit is dropped so that the blend
    // sees a pure 15-bit value.
    std::memcpy(&v, row + 2 * x, 2);
    return v & 0x7FFFu;
}
void Write15(const KvlPixels &, uint8_t *row, int32_t x, uint32_t c) {
    auto v = static_cast<uint16_t>(c & 0x7FFF);
    std::memcpy(row + 2 * x, &v, 2);
}
uint32_t Read24(const KvlPixels &, const uint8_t *row, int32_t x) {
    const uint8_t *p = row + 3 * x;
    // The bytes lie blue, green, red in memory; Write24 stores them in the same order.
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}
void Write24(const KvlPixels &, uint8_t *row, int32_t x, uint32_t c) {
    uint8_t *p = row + 3 * x;
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
}
uint32_t Read32(const KvlPixels &, const uint8_t *row, int32_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v & 0xFFFFFF;
}
void Write32(const KvlPixels &, uint8_t *row, int32_t x, uint32_t c) {
    uint32_t v = c & 0xFFFFFF;
    std::memcpy(row + 4 * x, &v, 4);
}

struct DepthSlots {
    ReadProc read;
    WriteProc write;
    BlendProc blend;
    bool fifteen; // colours are 15-bit values
};

// On false *out is left unset, so the answer has to be checked before a slot is called.
bool SlotsFor(int32_t depth, DepthSlots *out) {
    switch (depth) {
    case 1: *out = {Read1, Write1, Blend24, false}; return true;
    case 2: *out = {ReadIndexed<2>, WriteIndexed<2>, Blend24, false}; return true;
    case 4: *out = {ReadIndexed<4>, WriteIndexed<4>, Blend24, false}; return true;
    case 8: *out = {ReadIndexed<8>, WriteIndexed<8>, Blend24, false}; return true;
    case 16: *out = {Read15, Write15, Blend15, true}; return true;
    case 24: *out = {Read24, Write24, Blend24, false}; return true;
    case 32: *out = {Read32, Write32, Blend24, false}; return true;
    default: return false;
    }
}

// Reads mask bytes without ever passing the end; a read past it ends the
// mask (every later row is empty).
struct MaskReader {
    const uint8_t *data;
    size_t size, at;
    bool Byte(uint32_t *out) {
        if (at >= size) return false;
        *out = data[at++];
        return true;
    }
};

uint32_t ColourRgb(const ColourRecord &c, const KvlPixels &dst) {
    // A non-zero fourth byte means that the first three are red, green and blue; otherwise the
    // first byte is an index into the destination's colour table.
    if (c.bytes[3] != 0)
        return static_cast<uint32_t>(c.bytes[0]) << 16 | static_cast<uint32_t>(c.bytes[1]) << 8 | c.bytes[2];
    return KvlColorTableRgb(dst.colorTable, c.bytes[0]);
}

} // namespace

const uint8_t *BlendTable(void) { return kBlendTable.data(); }

KvlImage *GetBlitterImageSlot(const BlitterState *state, int32_t slot) {
    if (state == nullptr || slot < 0 || slot >= kBlitterSlots) return nullptr;
    return state->slots[slot];
}

bool SetBlitterImageSlot(BlitterState *state, int32_t slot, KvlImage *image) {
    if (state == nullptr || slot < 0 || slot >= kBlitterSlots) return false;
    // Putting the same image back into its slot must not dispose it, or the slot would hold a dead
    // pointer.
    if (state->slots[slot] != image) KvlImageDispose(state->slots[slot]);
    state->slots[slot] = image;
    return true;
}

void ReleaseBlitterImageSlots(BlitterState *state) {
    if (state == nullptr) return;
    for (KvlImage *&image : state->slots) {
        KvlImageDispose(image);
        image = nullptr;
    }
}

int32_t BlitCoverage(const KvlPixels &dst, const KvlRect &dstRect, const KvlPixels *src, const KvlRect *srcRect,
                     const uint8_t *mask, size_t maskSize, const BlitterTransfer &transfer,
                     const ColourRecord &colour) {
    if (KvlRectEmpty(dstRect)) return 1;
    if (transfer.mode != 4 && transfer.mode != 10) return 0;
    if (dst.base == nullptr || mask == nullptr || maskSize < kCoverageHeaderBytes) return 0;
    // The source is read one byte to a pixel as a colour table index, hence the fixed depth of 8.
    if (src != nullptr && (src->base == nullptr || src->depth != 8 || srcRect == nullptr)) return 0;
    DepthSlots slots;
    if (!SlotsFor(dst.depth, &slots)) return 0;

    // L is what is taken off each coverage value. Mode 10 with level 256 gives L = 0, as mode 4
    // does; level 128 gives 15 - 8 = 7, so full coverage draws at weight 8 and coverage 7 or less
    // leaves the pixel alone; level 0 gives 15 and nothing shows.
    const int32_t L = transfer.mode == 4 ? 0 : 15 - static_cast<int32_t>(std::min<uint32_t>(15, transfer.level / 16));
    const int32_t maskW = mask[0] << 8 | mask[1], maskH = mask[2] << 8 | mask[3];

    // The mask box at the destination rect, clipped to the destination image,
    // the destination rect and, with a source, to the source rect inside the
    // source image (so that every source read lies in the image).
    int64_t left = dstRect.left, top = dstRect.top;
    // Columns c0..c1 and rows r0..r1 are half-open and count from the mask's top-left, not the
    // image's. A destination left of -3 gives c0 = 3, so the first three mask columns are decoded
    // but not drawn. The sums are done in 64 bits so that extreme rects do not overflow.
    int64_t c0 = std::max<int64_t>(0, -left), r0 = std::max<int64_t>(0, -top);
    int64_t c1 = std::min<int64_t>({int64_t{maskW}, int64_t{dst.width} - left, int64_t{dstRect.right} - left});
    int64_t r1 = std::min<int64_t>({int64_t{maskH}, int64_t{dst.height} - top, int64_t{dstRect.bottom} - top});
    int64_t sl = 0, st = 0;
    if (src != nullptr) {
        sl = srcRect->left;
        st = srcRect->top;
        c0 = std::max<int64_t>(c0, -sl);
        r0 = std::max<int64_t>(r0, -st);
        c1 = std::min<int64_t>({c1, int64_t{srcRect->right} - sl, int64_t{src->width} - sl});
        r1 = std::min<int64_t>({r1, int64_t{srcRect->bottom} - st, int64_t{src->height} - st});
    }
    if (c0 >= c1 || r0 >= r1) return 1;
    const auto firstCol = static_cast<int32_t>(c0), lastCol = static_cast<int32_t>(c1 - 1);

    uint32_t rgb = ColourRgb(colour, dst);
    // Reads rgb by reference, so calling it again after a colour code in the mask yields the new
    // colour in the destination's form.
    auto drawColour = [&]() { return slots.fifteen ? KvlRgbTo15(rgb) : rgb; };
    uint32_t colourValue = drawColour();
    auto sourceAt = [&](int32_t row, int32_t col) -> uint32_t {
        if (src == nullptr) return colourValue;
        const uint8_t *srow = KvlPixelsRow(*src, static_cast<int32_t>(st + row));
        uint32_t c = KvlColorTableRgb(src->colorTable, srow[sl + col]);
        return slots.fifteen ? KvlRgbTo15(c) : c;
    };

    MaskReader in{mask, maskSize, kCoverageHeaderBytes};
    // Rows above r0 are decoded too, because the mask has no row offsets: the start of a row is
    // known only by reading those before it, and a colour set there stays in force.
    for (int32_t row = 0; row < static_cast<int32_t>(r1); ++row) {
        const bool drawn = row >= r0;
        // The row address is taken only for drawn rows, as top + row may lie above the image for
        // the others.
        uint8_t *drow = drawn ? KvlPixelsRow(dst, static_cast<int32_t>(top + row)) : nullptr;
        int32_t col = 0;
        bool ended = false, rowDone = false;
        // One pixel of weight w (0 leaves it, 15 copies the source).
        auto pixel = [&](int32_t w) {
            if (drawn && !rowDone && col >= firstCol) {
                if (w > 0) {
                    int32_t x = static_cast<int32_t>(left + col);
                    uint32_t s = sourceAt(row, col);
                    // Full weight stores the source directly and saves reading the destination.
                    if (w >= 15) slots.write(dst, drow, x, s);
                    else slots.write(dst, drow, x, slots.blend(s, slots.read(dst, drow, x), static_cast<uint32_t>(w)));
                }
                // Past the last visible column no more pixels are drawn, but the row's codes are
                // still read up to its end mark, or the next row would start in the middle of this
                // one.
                if (col == lastCol) rowDone = true;
            }
            ++col;
        };
        while (!ended) {
            uint32_t code, n;
            if (!in.Byte(&code)) return 1; // the mask ran out: nothing more to draw
            // A zero is followed by a count of pixels to skip, and a count of zero ends the row.
            // With L = 0 the bytes 0 2 15 3 7 0 0 skip two pixels, copy three, blend one at weight
            // 7 and end the row.
            if (code == 0) {
                if (!in.Byte(&n)) return 1;
                if (n == 0) {
                    ended = true;
                    continue;
                }
                for (uint32_t i = 0; i < n && !rowDone; ++i) pixel(0);
            } else if (code == 15) {
                if (!in.Byte(&n)) return 1;
                for (uint32_t i = 0; i < n && !rowDone; ++i) pixel(15 - L);
            } else if (code == 31) {
                uint32_t r, g, b;
                if (!in.Byte(&r) || !in.Byte(&g) || !in.Byte(&b)) return 1;
                // The new colour holds for the following rows as well. When a source image is
                // given the three bytes are still consumed, but sourceAt takes its colours from
                // the image.
                rgb = r << 16 | g << 8 | b;
                colourValue = drawColour();
            } else {
                // Codes above 15 count as full coverage.
                auto c = static_cast<int32_t>(std::min<uint32_t>(code, 15));
                if (!rowDone) pixel(c <= L ? 0 : c - L);
            }
        }
    }
    return 1;
}

int32_t BlitWithMask(KvlImage *dst, const KvlRect &dstRect, KvlImage *src, const KvlRect *srcRect, KvlHandle mask,
                     const BlitterTransfer &transfer, const ColourRecord &colour) {
    if (KvlRectEmpty(dstRect)) return 1;
    if (dst == nullptr || mask == nullptr) return 0;
    KvlPixels d{}, s{};
    if (!KvlImageBeginPixels(dst, &d)) return 0;
    int32_t result = 0;
    // If the source cannot be opened, result stays 0 and the destination is still closed below;
    // each successful begin has its matching end.
    if (src == nullptr || KvlImageBeginPixels(src, &s)) {
        auto *bytes = static_cast<const uint8_t *>(KvlLockHandle(mask));
        if (bytes != nullptr)
            result = BlitCoverage(d, dstRect, src != nullptr ? &s : nullptr, srcRect, bytes, KvlGetHandleSize(mask),
                                  transfer, colour);
        KvlUnlockHandle(mask);
        if (src != nullptr) KvlImageEndPixels(src);
    }
    KvlImageEndPixels(dst);
    return result;
}
