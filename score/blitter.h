// The engine's own blitter: run-coded coverage masks (anti-aliased text)
// drawn in one colour or from an 8-bit image, plain or blended, into images
// of depth 1, 2, 4, 8, 16, 24 or 32; and the slots that hold the built-in
// tile images.
//
// The blend table is a constant built at compile time, so nothing about it
// is shared mutable state; the image slots belong to a BlitterState that the
// session owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/colour_record.h"

#include "platform/image.h"
#include "platform/region.h"

// Entry [d * 16 + k] = d * k / 15, for d 0..255 and k 0..15.
const uint8_t *BlendTable(void);

enum : int32_t { kBlitterSlots = 8, kCoverageHeaderBytes = 6 };

struct BlitterState {
    KvlImage *slots[kBlitterSlots]; // owned
};
// The image in the slot, or null (also for a slot outside 0..7).
KvlImage *GetBlitterImageSlot(const BlitterState *state, int32_t slot);
// The slot takes the image (disposing the one it held); slots outside 0..7
// do nothing and the image stays the caller's (false).
bool SetBlitterImageSlot(BlitterState *state, int32_t slot, KvlImage *image);
void ReleaseBlitterImageSlots(BlitterState *state);

struct BlitterTransfer {
    uint32_t mode;  // 4 cover, 10 blend; any other draws nothing
    uint32_t level; // 0..256
    ColourRecord colour;
    uint32_t extra[2]; // not read
};

// Draws the coverage mask (a handle: u16 width, u16 height, big-endian, two
// bytes, then the rows) at the destination rect's top-left, clipped to the
// destination image, the destination rect and the source rect. The source,
// when given, is an 8-bit image read from the source rect's top-left; without
// one the colour is drawn. 1 when drawn or when the destination rect is
// empty, 0 otherwise.
int32_t BlitWithMask(KvlImage *dst, const KvlRect &dstRect, KvlImage *src, const KvlRect *srcRect, KvlHandle mask,
                     const BlitterTransfer &transfer, const ColourRecord &colour);
// The same on pixel records (any row order), with the mask as bytes.
int32_t BlitCoverage(const KvlPixels &dst, const KvlRect &dstRect, const KvlPixels *src, const KvlRect *srcRect,
                     const uint8_t *mask, size_t maskSize, const BlitterTransfer &transfer, const ColourRecord &colour);
