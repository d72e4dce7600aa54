/*
 * Draws shape and image sprites through a KvlPort, with the clip narrowed to the sprite's bounding
 * rect for the length of each call. The shape functions map a sprite type to a shape code and then
 * fill, tile, frame or invert it; images are copied to a rect or a quad. Each drawing function
 * returns 0 for missing input or a failed drawing call, and 1 when it drew or there was nothing to
 * draw.
 */
#include "score/sprite_draw.h"

#include "score/inks.h"

namespace {

// Opens a drawing state clipped to the sprite's bounding rect within the
// port's clip; the destructor puts the state back.
struct DrawingState {
    KvlPort *port;
    KvlPortState saved{};
    bool open;
    DrawingState(KvlPort *p, const StageRect &bounds) : port(p) {
        // Saved before the clip is touched and restored by the destructor even if the intersection
        // was empty, so early returns need no clean-up.
        KvlPortSave(port, &saved);
        KvlRect clip;
        open = KvlRectIntersect(saved.clip, {bounds.left, bounds.top, bounds.right, bounds.bottom}, &clip);
        if (open) KvlPortSetClip(port, clip);
    }
    ~DrawingState() { KvlPortRestore(port, &saved); }
};

// Compares the resolved RGB values, so two different colour records count as equal when they lead
// to the same colour.
bool SameColour(const ColourRecord &a, const ColourRecord &b, const KvlColorTable *table) {
    return ColourRecordRgb(a, table) == ColourRecordRgb(b, table);
}

} // namespace

// A filled type and its outline, ten higher, share one code: 3 and 13 are both round rects. -1
// marks a type that is no shape.
int32_t ShapeCode(int32_t spriteType) {
    switch (spriteType) {
    case 2:
    case 12: return kKvlShapeRect;
    case 3:
    case 13: return kKvlShapeRoundRect;
    case 4:
    case 14: return kKvlShapeOval;
    case 5:
    case 15: return kKvlShapeLine;
    case 6: return kKvlShapeLineUp;
    default: return -1;
    }
}

int32_t DrawShapeWith(const SpriteDrawContext &ctx, const SpriteChannel *c, int32_t type, int32_t pattern) {
    if (ctx.port == nullptr || c == nullptr || ShapeCode(type) < 0) return 0;
    DrawingState state(ctx.port, c->boundingRect);
    if (!state.open) return 1;
    const int32_t lineSize = c->lineByte & kSpriteLineSizeMask;
    const KvlTransfer t = SpriteTransfer(c, ctx.colours);

    // Pattern 0 outlines a filled type and counts as solid.
    if (pattern == 0) {
        // Adding ten turns a fill into its outline, 3 into 13, and so picks the framing branch
        // below.
        if (type >= 2 && type <= 4) type += 10;
        pattern = 1;
    }
    // With equal colours this mode would leave nothing to see.
    if (t.mode == kKvlModeBackgroundTransparent && SameColour(c->resolvedFore, c->resolvedBack, ctx.colours)) return 1;
    if (pattern == 1 &&
        (t.mode == kKvlModeNotTransparent || t.mode == kKvlModeNotReverse || t.mode == kKvlModeNotGhost))
        return 1;

    const KvlRect rect{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
    const int32_t code = ShapeCode(type);
    if (type >= 2 && type <= 4) {
        if (pattern >= kFirstTilePattern && pattern <= kLastTilePattern) {
            KvlImage *tile = nullptr;
            KvlRect tileRect{};
            // 0 from the callback ends the drawing as done and 1 supplies a tile; any other
            // answer, or having no callback, falls back to the solid pattern.
            int32_t found =
                ctx.tile != nullptr ? ctx.tile(ctx.tileContext, pattern - kFirstTilePattern, &tile, &tileRect) : 0;
            if (found == 0) return 1;
            if (found == 1) {
                // The tile rect, moved so that neither corner is negative.
                if (tileRect.left < 0) {
                    // The right edge moves first because it needs the old left: -3 to 5 becomes 0
                    // to 8, still 8 wide.
                    tileRect.right -= tileRect.left;
                    tileRect.left = 0;
                }
                if (tileRect.top < 0) {
                    tileRect.bottom -= tileRect.top;
                    tileRect.top = 0;
                }
                return KvlFillShapeTile(ctx.port, code, rect, kShapeCorner, tile, tileRect, t) ? 1 : 0;
            }
            pattern = 1;
        }
        const KvlPattern *fill = nullptr;
        // Entry pattern - 1 of the table (entry 0 is the solid fill).
        if (pattern >= 2 && pattern <= kBuiltinPatterns && ctx.patterns != nullptr) fill = &ctx.patterns[pattern - 1];
        return KvlFillShape(ctx.port, code, rect, kShapeCorner, fill, t) ? 1 : 0;
    }
    if (type >= 12 && type <= 14) {
        // An outline of size 0 draws nothing, whereas the line types below use at least 1.
        if (lineSize == 0) return 1;
        return KvlFrameShape(ctx.port, code, rect, kShapeCorner, lineSize, t) ? 1 : 0;
    }
    // Lines: the stored size less one, so a line is never thinner than a pixel.
    return KvlFrameShape(ctx.port, code, rect, kShapeCorner, lineSize > 0 ? lineSize : 1, t) ? 1 : 0;
}

int32_t DrawShapeHiliteWith(const SpriteDrawContext &ctx, const SpriteChannel *c, int32_t type) {
    if (ctx.port == nullptr || c == nullptr || ShapeCode(type) < 0) return 0;
    // Uses the type as given, with no change from filled to outline.
    DrawingState state(ctx.port, c->boundingRect);
    if (!state.open) return 1;
    const KvlRect rect{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
    return KvlInvertShape(ctx.port, ShapeCode(type), rect, kShapeCorner) ? 1 : 0;
}

int32_t DrawImageSprite(const SpriteDrawContext &ctx, const SpriteChannel *c, KvlImage *image, const KvlRect &srcRect,
                        const KvlRegion *region, int32_t maskDx, int32_t maskDy) {
    if (ctx.port == nullptr || c == nullptr || image == nullptr) return 0;
    DrawingState state(ctx.port, c->boundingRect);
    if (!state.open) return 1;
    const KvlTransfer t = SpriteTransfer(c, ctx.colours);
    // A plain sprite maps onto its upright bounding rect. Any other goes through its four-cornered
    // quad, still clipped to that rect.
    if (c->plain) {
        const KvlRect dst{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
        return KvlTransferRect(ctx.port, dst, image, srcRect, region, maskDx, maskDy, t) ? 1 : 0;
    }
    return KvlTransferQuad(ctx.port, c->quad, image, srcRect, region, maskDx, maskDy, t) ? 1 : 0;
}
