// Regions of the drawing layer: sets of whole pixels made of rectangles,
// with their algebra (union, intersection, difference), the tests the hit
// tests and the window copy need, and mapping between two rects (a matte
// made at a member's size drawn at the sprite's size).
//
// When the build finds pixman, a region is a pixman_region32 underneath;
// otherwise a banded list of spans of our own. Both give the same answers;
// the rectangles of KvlRegionRects are y-x banded and disjoint in both.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvlRect {
    int32_t left, top, right, bottom;
};
inline bool KvlRectEmpty(const KvlRect &r) { return r.right <= r.left || r.bottom <= r.top; }
// Intersection; false (and an empty rect) when the two do not meet.
bool KvlRectIntersect(const KvlRect &a, const KvlRect &b, KvlRect *out);
KvlRect KvlRectUnion(const KvlRect &a, const KvlRect &b); // an empty side is ignored

struct KvlRegion;

KvlRegion *KvlRegionNew(void);                 // empty; null when memory is short
KvlRegion *KvlRegionNewRect(const KvlRect &r); // an empty rect gives an empty region
void KvlRegionDispose(KvlRegion *region);      // null is harmless
bool KvlRegionCopy(KvlRegion *dst, const KvlRegion *src);
void KvlRegionSetRect(KvlRegion *region, const KvlRect &r);
void KvlRegionClear(KvlRegion *region);

// dst may be either operand. False only when memory is short (dst is then
// left empty).
bool KvlRegionUnion(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b);
bool KvlRegionIntersect(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b);
bool KvlRegionSubtract(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b);
bool KvlRegionUnionRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r);
bool KvlRegionSubtractRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r);
void KvlRegionOffset(KvlRegion *region, int32_t dx, int32_t dy);

bool KvlRegionIsEmpty(const KvlRegion *region);
KvlRect KvlRegionBounds(const KvlRegion *region);
bool KvlRegionContainsPoint(const KvlRegion *region, int32_t x, int32_t y);
bool KvlRegionContainsRect(const KvlRegion *region, const KvlRect &r); // wholly inside
bool KvlRegionIntersectsRect(const KvlRegion *region, const KvlRect &r);
bool KvlRegionIntersects(const KvlRegion *a, const KvlRegion *b);
bool KvlRegionWithin(const KvlRegion *a, const KvlRegion *b); // a lies inside b
bool KvlRegionEqual(const KvlRegion *a, const KvlRegion *b);

// The rectangles, banded top to bottom and left to right within a band.
// The pointer stays good until the region next changes.
int32_t KvlRegionRects(const KvlRegion *region, const KvlRect **out);

// The region scaled from the box `from` onto the box `to` (each rectangle's
// edges mapped and rounded down); false when memory is short or `from` is
// empty.
bool KvlRegionMap(KvlRegion *dst, const KvlRegion *src, const KvlRect &from, const KvlRect &to);

// A region of the pixels of a row-by-row predicate: rows of width w, and for
// each row a run list built by the caller through KvlRegionBuilder.
struct KvlRegionBuilder;
KvlRegionBuilder *KvlRegionBuilderNew(void);
void KvlRegionBuilderDispose(KvlRegionBuilder *builder);
// Adds the run [x1, x2) of row y; rows must come in ascending order and the
// runs of a row in ascending, non-overlapping order.
bool KvlRegionBuilderAddRun(KvlRegionBuilder *builder, int32_t y, int32_t x1, int32_t x2);
// Moves what was built into region; false when memory is short.
bool KvlRegionBuilderFinish(KvlRegionBuilder *builder, KvlRegion *region);
