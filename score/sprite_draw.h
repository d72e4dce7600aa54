// Drawing one prepared sprite into a port: the entry points a draw pass
// calls for each channel it walks. A shape sprite draws from its channel
// alone (with the movie's fill patterns and tiles); an image sprite draws a
// member image the caller has in hand, through its ink and, for the matte and
// mask inks, through a region. Both clip to the sprite's bounding rect inside
// whatever clip the port already has, and put the port's state back.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"

#include "platform/gfx.h"

enum : int32_t {
    kShapeCorner = 12, // radius of rounded rectangles
    kBuiltinPatterns = 56,
    kFirstTilePattern = 57,
    kLastTilePattern = 64,
};

// A tile of the movie's tile table: the image to repeat and its rect. The
// lookup answers 1 with the tile, 2 when the entry's member is not a bitmap
// (the fill is then solid), 0 when the tile cannot be had.
typedef int32_t (*SpriteTileProc)(void *context, int32_t tile, KvlImage **image, KvlRect *rect);

struct SpriteDrawContext {
    KvlPort *port;
    const KvlColorTable *colours; // the stage's, for palette colours
    const KvlPattern *patterns;   // kBuiltinPatterns entries, or null (then solid)
    SpriteTileProc tile;          // or null (tiles then draw nothing)
    void *tileContext;
};

// The drawing layer's shape code of a sprite type; -1 for a non-shape type.
int32_t ShapeCode(int32_t spriteType);

// Draws a shape sprite of the type with the fill pattern (0 outlined, 1 solid,
// 2-56 a built-in pattern, 57-64 a tile). Answers 1 when drawn or when the
// sprite's settings draw nothing, 0 when a drawing call failed.
int32_t DrawShapeWith(const SpriteDrawContext &ctx, const SpriteChannel *channel, int32_t spriteType, int32_t pattern);
// The hilite of a shape: the shape inverted.
int32_t DrawShapeHiliteWith(const SpriteDrawContext &ctx, const SpriteChannel *channel, int32_t spriteType);

// Draws the source rect of an image onto the sprite's bounding rect (plain
// quad) or quad, with the channel's ink results; the region, when given, is
// in source coordinates moved by (maskDx, maskDy).
int32_t DrawImageSprite(const SpriteDrawContext &ctx, const SpriteChannel *channel, KvlImage *image,
                        const KvlRect &srcRect, const KvlRegion *region, int32_t maskDx, int32_t maskDy);
