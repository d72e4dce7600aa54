// The ink blit: pixels copied from one drawing surface into another through
// one of the engine's inks, as Annex sprite actors and transitions draw.
//
// A surface is a graphic descriptor. Kind 2 (a bitmap: its pixels and an
// SnvBitmapHeader) is the only kind drawn on this system; a descriptor that
// the engine itself handed out over one of its images is drawn straight
// into that image, any other kind-2 descriptor through a copy of the rows it
// covers. Depths 16, 24 and 32 are taken from a descriptor of the Annex's
// own (it carries no colour table); engine images at any depth.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct KvlImage;

// The caller's colours: {red or palette index, green, blue, 1 RGB / 0 index}
// each, a blend level 0 (opaque) .. 255, and whether the level is used.
struct InkBlitColours {
    uint8_t fore[4];
    uint8_t back[4];
    uint32_t blendLevel;
    uint32_t blendFlag;
};
// Black on white, no blend.
InkBlitColours DefaultInkBlitColours();

// The transfer mode of an ink and the blend level (0..256, 256 opaque) that
// the colours give: blending turns a copy into a blend and a
// background-transparent copy into a transparent blend.
struct InkBlitMode {
    int32_t mode;
    int32_t blend;
};
InkBlitMode InkBlitModeOf(int32_t ink, const InkBlitColours &colours);

// Draws sourceRect of the source into destinationRect of the destination
// (scaled to it), clipped to both surfaces. A transform, when given, is the
// destination's four corners (x, y each, top-left first) and takes the place
// of the destination rect. A mask surface, when given, keeps the pixels
// where it is not white. Nothing missing among source, destination and the
// two rects: 0 and nothing drawn. SNV_E_REFUSED when the surfaces cannot be
// drawn (another kind, a depth that cannot be read, a header that does not
// fit its rows).
SnvResult InkBlit(const SnvGraphicDescriptor *source, const SnvGraphicDescriptor *destination,
                  const SnvRect *sourceRect, const SnvRect *destinationRect, int32_t ink, const InkBlitColours *colours,
                  const float *transform, const SnvGraphicDescriptor *mask, uint32_t flags);

// Descriptors the engine hands out over its own images: while registered,
// a blit into or from the descriptor's header works on the image itself.
void RegisterEngineSurface(const void *header, KvlImage *image);
void UnregisterEngineSurface(const void *header);
