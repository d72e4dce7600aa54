/*
 * Does set arithmetic on areas of whole pixels. A region is a list of rects that don't overlap, in
 * horizontal bands from top to bottom and from left to right within a band. Either the band sweep
 * here or pixman does the work, behind the same functions, and the tests further down use only
 * those functions. The row builder and the coordinate map each collect rects in band order and
 * pass them to AdoptRects, which both forms define. Regions are owned by the caller and freed with
 * KvlRegionDispose.
 */
#include "platform/region.h"

#include <algorithm>
#include <new>
#include <vector>

#ifdef SNV_HAVE_PIXMAN
#include <pixman.h>
#endif

bool KvlRectIntersect(const KvlRect &a, const KvlRect &b, KvlRect *out) {
    KvlRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    // The result is built in a local first, so out may be one of the inputs. It is also written
    // when nothing is shared, as a zero rect.
    if (KvlRectEmpty(r)) {
        if (out != nullptr) *out = KvlRect{};
        return false;
    }
    if (out != nullptr) *out = r;
    return true;
}

KvlRect KvlRectUnion(const KvlRect &a, const KvlRect &b) {
    // An empty rect must not take part in the min and max, or its coordinates would stretch the
    // result; KvlRegionBounds relies on this when it starts from a zero rect.
    if (KvlRectEmpty(a)) return b;
    if (KvlRectEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

namespace {

using Rects = std::vector<KvlRect>;
using Spans = std::vector<std::pair<int32_t, int32_t>>;

// Appends one band of spans, merging it into the band above when that one
// ends where this starts and has the same spans.
void AppendBand(Rects &out, int32_t y1, int32_t y2, const Spans &spans) {
    if (spans.empty()) return;
    // Finds where the last band begins by walking back over rects with the same top and bottom as
    // the last one.
    size_t n = out.size(), start = n;
    while (start > 0 && out[start - 1].top == (n ? out[n - 1].top : 0) && out[start - 1].bottom == out[n - 1].bottom)
        --start;
    // Bands merge only if there is no gap between them and every span agrees. A span 0..5 at rows
    // 0..1 followed by the same span at 1..2 becomes one rect of height 2; with 0..6 below, both
    // rects stay.
    if (n > 0 && out[n - 1].bottom == y1 && n - start == spans.size()) {
        bool same = true;
        for (size_t i = 0; i < spans.size() && same; ++i)
            same = out[start + i].left == spans[i].first && out[start + i].right == spans[i].second;
        if (same) {
            for (size_t i = start; i < n; ++i) out[i].bottom = y2;
            return;
        }
    }
    for (const auto &s : spans) out.push_back({s.first, y1, s.second, y2});
}

// The band sweep below is the region arithmetic when pixman is not there.
#ifndef SNV_HAVE_PIXMAN

// The spans of a banded rect list over the band starting at y (the band that
// holds y, found by moving `at` forward).
void SpansAt(const Rects &r, size_t &at, int32_t y, Spans &out) {
    // `at` keeps its place between calls, so a sweep passes over the list once. That needs y to
    // rise from call to call and the rects to be in band order.
    out.clear();
    while (at < r.size() && r[at].bottom <= y) ++at;
    for (size_t i = at; i < r.size() && r[i].top <= y; ++i)
        if (r[i].bottom > y) out.emplace_back(r[i].left, r[i].right);
}

enum class Op { Union, Intersect, Subtract };

// Between two neighbouring edges neither input changes, so testing the left edge decides the whole
// interval. Subtracting 4..6 from 0..10 gives the edges 0, 4, 6, 10 and keeps 0..4 and 6..10.
void Combine(const Spans &a, const Spans &b, Op op, Spans &out) {
    out.clear();
    // Boundaries of both, each with whether it toggles a or b.
    std::vector<int32_t> xs;
    for (const auto &s : a) {
        xs.push_back(s.first);
        xs.push_back(s.second);
    }
    for (const auto &s : b) {
        xs.push_back(s.first);
        xs.push_back(s.second);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    // Both indexes only move forward, which is right only while each span list is sorted and free
    // of overlaps.
    size_t ia = 0, ib = 0;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        int32_t x = xs[k];
        while (ia < a.size() && a[ia].second <= x) ++ia;
        while (ib < b.size() && b[ib].second <= x) ++ib;
        bool inA = ia < a.size() && a[ia].first <= x;
        bool inB = ib < b.size() && b[ib].first <= x;
        bool in = op == Op::Union ? (inA || inB) : op == Op::Intersect ? (inA && inB) : (inA && !inB);
        if (!in) continue;
        // Joins an interval to the one it touches, so the union of 0..5 and 5..9 is a single span
        // 0..9. AppendBand compares spans one by one and would miss merges if they were left
        // split.
        if (!out.empty() && out.back().second == x) out.back().second = xs[k + 1];
        else out.emplace_back(x, xs[k + 1]);
    }
}

// Cuts the plane at every top and bottom of both lists. No rect starts or ends inside such a band,
// so the spans at its first row hold for all of it, and the problem becomes one of spans along a
// line.
bool Sweep(const Rects &a, const Rects &b, Op op, Rects &out) {
    try {
        std::vector<int32_t> ys;
        ys.reserve(2 * (a.size() + b.size()));
        for (const auto &r : a) {
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
        for (const auto &r : b) {
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        Rects result;
        Spans sa, sb, sc;
        size_t ia = 0, ib = 0;
        for (size_t k = 0; k + 1 < ys.size(); ++k) {
            SpansAt(a, ia, ys[k], sa);
            SpansAt(b, ib, ys[k], sb);
            Combine(sa, sb, op, sc);
            AppendBand(result, ys[k], ys[k + 1], sc);
        }
        // The result is swapped in only at the end because out may be the same list as a or b, as
        // in a region united into itself.
        out.swap(result);
        return true;
    } catch (const std::bad_alloc &) {
        // On lack of memory the destination ends up empty, even if it was also an operand.
        out.clear();
        return false;
    }
}
#endif

} // namespace

#ifndef SNV_HAVE_PIXMAN

// The rects must stay in band order without overlaps, since the sweep and the point test depend on
// it.
struct KvlRegion {
    Rects rects;
};

namespace {
bool Apply(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b, Op op) {
    if (dst == nullptr || a == nullptr || b == nullptr) return false;
    return Sweep(a->rects, b->rects, op, dst->rects);
}
// Takes rects in band order (possibly touching or uncoalesced) as the region.
bool AdoptRects(KvlRegion *dst, const Rects &rects) { return Sweep(rects, Rects{}, Op::Union, dst->rects); }
} // namespace

KvlRegion *KvlRegionNew(void) { return new (std::nothrow) KvlRegion; }

KvlRegion *KvlRegionNewRect(const KvlRect &r) {
    KvlRegion *region = KvlRegionNew();
    if (region != nullptr) KvlRegionSetRect(region, r);
    return region;
}

void KvlRegionDispose(KvlRegion *region) { delete region; }

bool KvlRegionCopy(KvlRegion *dst, const KvlRegion *src) {
    if (dst == nullptr || src == nullptr) return false;
    try {
        dst->rects = src->rects;
    } catch (const std::bad_alloc &) {
        // A failed copy leaves dst empty, not partly filled.
        dst->rects.clear();
        return false;
    }
    return true;
}

void KvlRegionSetRect(KvlRegion *region, const KvlRect &r) {
    if (region == nullptr) return;
    region->rects.clear();
    if (!KvlRectEmpty(r)) region->rects.push_back(r);
}

void KvlRegionClear(KvlRegion *region) {
    if (region != nullptr) region->rects.clear();
}

bool KvlRegionUnion(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b) { return Apply(dst, a, b, Op::Union); }
bool KvlRegionIntersect(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b) {
    return Apply(dst, a, b, Op::Intersect);
}
bool KvlRegionSubtract(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b) {
    return Apply(dst, a, b, Op::Subtract);
}

bool KvlRegionUnionRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r) {
    KvlRegion b;
    KvlRegionSetRect(&b, r);
    return Apply(dst, a, &b, Op::Union);
}

bool KvlRegionSubtractRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r) {
    KvlRegion b;
    KvlRegionSetRect(&b, r);
    return Apply(dst, a, &b, Op::Subtract);
}

void KvlRegionOffset(KvlRegion *region, int32_t dx, int32_t dy) {
    if (region == nullptr) return;
    // Moving all rects by the same amount keeps their order and bands, so nothing is rebuilt. The
    // caller must keep the moved edges within int32_t.
    for (KvlRect &r : region->rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

bool KvlRegionIsEmpty(const KvlRegion *region) { return region == nullptr || region->rects.empty(); }

KvlRect KvlRegionBounds(const KvlRegion *region) {
    KvlRect b{};
    if (region == nullptr) return b;
    for (const KvlRect &r : region->rects) b = KvlRectUnion(b, r);
    return b;
}

bool KvlRegionContainsPoint(const KvlRegion *region, int32_t x, int32_t y) {
    if (region == nullptr) return false;
    for (const KvlRect &r : region->rects) {
        // Tops never decrease along the list, so no later rect can hold y.
        if (r.top > y) break;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    }
    return false;
}

int32_t KvlRegionRects(const KvlRegion *region, const KvlRect **out) {
    if (region == nullptr || region->rects.empty()) {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    // Points into the region's own storage: it is good until the region is changed or disposed of.
    if (out != nullptr) *out = region->rects.data();
    return static_cast<int32_t>(region->rects.size());
}

#else // SNV_HAVE_PIXMAN

struct KvlRegion {
    pixman_region32_t r;
    // Holds pixman's boxes converted to KvlRect for KvlRegionRects; mutable because that function
    // takes a const region.
    mutable Rects cache;
};

namespace {
bool AdoptRects(KvlRegion *dst, const Rects &rects) {
    // The boxes are gathered before dst is touched, so running out of memory here leaves dst as it
    // was.
    std::vector<pixman_box32_t> boxes;
    try {
        boxes.reserve(rects.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const KvlRect &r : rects) boxes.push_back({r.left, r.top, r.right, r.bottom});
    // pixman's init functions overwrite the struct without freeing what it held, so the old
    // contents are released first.
    pixman_region32_fini(&dst->r);
    if (pixman_region32_init_rects(&dst->r, boxes.data(), static_cast<int>(boxes.size()))) return true;
    // Sets dst up again as an empty region, so that it can still be used and disposed of after the
    // failure.
    pixman_region32_init(&dst->r);
    return false;
}
} // namespace

KvlRegion *KvlRegionNew(void) {
    auto *region = new (std::nothrow) KvlRegion;
    if (region != nullptr) pixman_region32_init(&region->r);
    return region;
}

KvlRegion *KvlRegionNewRect(const KvlRect &r) {
    KvlRegion *region = KvlRegionNew();
    if (region != nullptr) KvlRegionSetRect(region, r);
    return region;
}

void KvlRegionDispose(KvlRegion *region) {
    if (region == nullptr) return;
    // Deleting the struct alone would leak the box storage that pixman allocated.
    pixman_region32_fini(&region->r);
    delete region;
}

bool KvlRegionCopy(KvlRegion *dst, const KvlRegion *src) {
    if (dst == nullptr || src == nullptr) return false;
    // pixman takes its source regions through pointers that are not const, hence the cast here and
    // below; the source is only read.
    return pixman_region32_copy(&dst->r, const_cast<pixman_region32_t *>(&src->r));
}

void KvlRegionSetRect(KvlRegion *region, const KvlRect &r) {
    if (region == nullptr) return;
    pixman_region32_fini(&region->r);
    if (KvlRectEmpty(r)) pixman_region32_init(&region->r);
    else {
        // As a box: a width taken as right - left overflows for rects that span the coordinate range.
        const pixman_box32_t box{r.left, r.top, r.right, r.bottom};
        if (!pixman_region32_init_rects(&region->r, &box, 1)) pixman_region32_init(&region->r);
    }
}

void KvlRegionClear(KvlRegion *region) {
    if (region == nullptr) return;
    pixman_region32_clear(&region->r);
}

// The three operations differ only in the pixman function called. dst may be one of the operands,
// which pixman allows.
#define KVL_PIXMAN_OP(name, call)                                                                                      \
    bool name(KvlRegion *dst, const KvlRegion *a, const KvlRegion *b) {                                                \
        if (dst == nullptr || a == nullptr || b == nullptr) return false;                                              \
        return call(&dst->r, const_cast<pixman_region32_t *>(&a->r), const_cast<pixman_region32_t *>(&b->r));          \
    }
KVL_PIXMAN_OP(KvlRegionUnion, pixman_region32_union)
KVL_PIXMAN_OP(KvlRegionIntersect, pixman_region32_intersect)
KVL_PIXMAN_OP(KvlRegionSubtract, pixman_region32_subtract)
#undef KVL_PIXMAN_OP

bool KvlRegionUnionRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r) {
    KvlRegion b;
    // A region on the stack skips KvlRegionNew, so it needs this init before KvlRegionSetRect,
    // which starts by releasing the old contents, and a matching fini at the end.
    pixman_region32_init(&b.r);
    KvlRegionSetRect(&b, r);
    bool ok = KvlRegionUnion(dst, a, &b);
    pixman_region32_fini(&b.r);
    return ok;
}

bool KvlRegionSubtractRect(KvlRegion *dst, const KvlRegion *a, const KvlRect &r) {
    KvlRegion b;
    pixman_region32_init(&b.r);
    KvlRegionSetRect(&b, r);
    bool ok = KvlRegionSubtract(dst, a, &b);
    pixman_region32_fini(&b.r);
    return ok;
}

void KvlRegionOffset(KvlRegion *region, int32_t dx, int32_t dy) {
    if (region != nullptr) pixman_region32_translate(&region->r, dx, dy);
}

bool KvlRegionIsEmpty(const KvlRegion *region) {
    return region == nullptr || !pixman_region32_not_empty(const_cast<pixman_region32_t *>(&region->r));
}

KvlRect KvlRegionBounds(const KvlRegion *region) {
    // Null and empty regions both give a zero rect.
    if (KvlRegionIsEmpty(region)) return KvlRect{};
    const pixman_box32_t *e = pixman_region32_extents(const_cast<pixman_region32_t *>(&region->r));
    return {e->x1, e->y1, e->x2, e->y2};
}

bool KvlRegionContainsPoint(const KvlRegion *region, int32_t x, int32_t y) {
    if (region == nullptr) return false;
    return pixman_region32_contains_point(const_cast<pixman_region32_t *>(&region->r), x, y, nullptr);
}

int32_t KvlRegionRects(const KvlRegion *region, const KvlRect **out) {
    int n = 0;
    if (region == nullptr) {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    const pixman_box32_t *boxes = pixman_region32_rectangles(const_cast<pixman_region32_t *>(&region->r), &n);
    try {
        // Each call refills the cache, so a list obtained earlier from the same region is no
        // longer good. Since a const region is written here, threads sharing one must not call
        // this at the same time.
        region->cache.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        // Running out of memory looks the same to the caller as an empty region.
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    for (int i = 0; i < n; ++i) region->cache[i] = {boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    if (out != nullptr) *out = n > 0 ? region->cache.data() : nullptr;
    return n;
}

#endif // SNV_HAVE_PIXMAN

// ---- what both forms share ----------------------------------------------------

bool KvlRegionContainsRect(const KvlRegion *region, const KvlRect &r) {
    if (KvlRectEmpty(r)) return true;
    // Takes the region away from the rect and checks that nothing is left. If the region covers
    // only the left half of a rect 0..10 wide, 5..10 remains and the answer is false. A null
    // region or lack of memory also gives false.
    KvlRegion *rest = KvlRegionNewRect(r);
    if (rest == nullptr) return false;
    bool inside = KvlRegionSubtract(rest, rest, region) && KvlRegionIsEmpty(rest);
    KvlRegionDispose(rest);
    return inside;
}

bool KvlRegionIntersectsRect(const KvlRegion *region, const KvlRect &r) {
    const KvlRect *rects = nullptr;
    int32_t n = KvlRegionRects(region, &rects);
    for (int32_t i = 0; i < n; ++i)
        if (KvlRectIntersect(rects[i], r, nullptr)) return true;
    return false;
}

// False can also mean a null argument or lack of memory, not just that the two are apart.
bool KvlRegionIntersects(const KvlRegion *a, const KvlRegion *b) {
    KvlRegion *both = KvlRegionNew();
    if (both == nullptr) return false;
    bool meet = KvlRegionIntersect(both, a, b) && !KvlRegionIsEmpty(both);
    KvlRegionDispose(both);
    return meet;
}

// a lies within b when a minus b is empty, so an empty a is within any region that is not null.
bool KvlRegionWithin(const KvlRegion *a, const KvlRegion *b) {
    KvlRegion *rest = KvlRegionNew();
    if (rest == nullptr) return false;
    bool inside = KvlRegionSubtract(rest, a, b) && KvlRegionIsEmpty(rest);
    KvlRegionDispose(rest);
    return inside;
}

// Compares the area covered, not the rect lists. Null equals nothing, not even another null.
bool KvlRegionEqual(const KvlRegion *a, const KvlRegion *b) { return KvlRegionWithin(a, b) && KvlRegionWithin(b, a); }

namespace {
// Edges and sizes span up to 2^32 each, so the product is taken in 128 bits;
// the quotient is rounded towards minus infinity.
int32_t ScaleEdge(int32_t v, int32_t fromOrigin, int64_t fromSize, int32_t toOrigin, int64_t toSize) {
    __int128 n = static_cast<__int128>(int64_t{v} - fromOrigin) * toSize;
    __int128 q = n / fromSize;
    // Division truncates towards zero, so an inexact negative quotient is lowered by one: halving
    // -1 gives 0 and then -1. Edges left and right of the origin thus round the same way, and
    // fromSize must not be 0.
    if ((n % fromSize != 0) && ((n < 0) != (fromSize < 0))) --q;
    __int128 r = q + toOrigin;
    // A result outside int32_t is held at the nearest limit instead of wrapping round.
    if (r < INT32_MIN) return INT32_MIN;
    if (r > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(r);
}
} // namespace

// Collects a region row by row. Runs of the row at rowY wait in row while open is set, and
// finished rows go to rects. Once set, failed is never cleared, so the builder can't produce a
// region after that.
struct KvlRegionBuilder {
    Rects rects;
    Spans row;
    int32_t rowY = 0;
    bool open = false;
    bool failed = false;
};

KvlRegionBuilder *KvlRegionBuilderNew(void) { return new (std::nothrow) KvlRegionBuilder; }
void KvlRegionBuilderDispose(KvlRegionBuilder *builder) { delete builder; }

namespace {
void FlushRow(KvlRegionBuilder *b) {
    if (!b->open) return;
    try {
        // A row is a band one pixel high; AppendBand grows the band above when the runs match, so
        // a solid block of 100 rows ends as one rect.
        AppendBand(b->rects, b->rowY, b->rowY + 1, b->row);
    } catch (const std::bad_alloc &) {
        b->failed = true;
    }
    b->row.clear();
    b->open = false;
}
} // namespace

bool KvlRegionBuilderAddRun(KvlRegionBuilder *builder, int32_t y, int32_t x1, int32_t x2) {
    // An empty run is accepted and ignored, and doesn't open a row.
    if (builder == nullptr || x2 <= x1) return builder != nullptr;
    if (builder->open && y != builder->rowY) {
        // Rows must come from top to bottom, though rows may be skipped. A run for an earlier row
        // is refused and what was collected stays.
        if (y < builder->rowY) return false;
        FlushRow(builder);
    }
    if (!builder->open) {
        builder->open = true;
        builder->rowY = y;
    }
    try {
        // Within a row, runs must come from left to right without overlap. Touching runs are
        // joined: 0..3 and then 3..7 become 0..7.
        if (!builder->row.empty() && x1 < builder->row.back().second) return false;
        if (!builder->row.empty() && x1 == builder->row.back().second) builder->row.back().second = x2;
        else builder->row.emplace_back(x1, x2);
    } catch (const std::bad_alloc &) {
        builder->failed = true;
        return false;
    }
    return true;
}

bool KvlRegionBuilderFinish(KvlRegionBuilder *builder, KvlRegion *region) {
    if (builder == nullptr || region == nullptr) return false;
    // The last row is still waiting, since only a run with a larger y would have flushed it.
    FlushRow(builder);
    if (builder->failed) return false;
    bool ok = AdoptRects(region, builder->rects);
    // With the rects gone and no row open, the builder can collect another region starting at any
    // y.
    builder->rects.clear();
    return ok;
}

bool KvlRegionMap(KvlRegion *dst, const KvlRegion *src, const KvlRect &from, const KvlRect &to) {
    // An empty source rect is refused because its width and height are the divisors in ScaleEdge.
    if (dst == nullptr || src == nullptr || KvlRectEmpty(from)) return false;
    const KvlRect *rects = nullptr;
    int32_t n = KvlRegionRects(src, &rects);
    Rects mapped;
    // The sizes are taken in 64 bits, since right - left can exceed int32_t. A target rect with
    // reversed edges counts as size 0, which maps every rect to an empty one.
    int64_t fw = int64_t{from.right} - from.left, fh = int64_t{from.bottom} - from.top;
    int64_t tw = std::max<int64_t>(0, int64_t{to.right} - to.left),
            th = std::max<int64_t>(0, int64_t{to.bottom} - to.top);
    // The map is monotonic, so bands stay bands and spans keep their order.
    try {
        for (int32_t i = 0; i < n; ++i) {
            const KvlRect &r = rects[i];
            KvlRect m{ScaleEdge(r.left, from.left, fw, to.left, tw), ScaleEdge(r.top, from.top, fh, to.top, th),
                      ScaleEdge(r.right, from.left, fw, to.left, tw), ScaleEdge(r.bottom, from.top, fh, to.top, th)};
            // Scaling down can make a rect vanish: from 10 wide to 5 wide, 4..5 becomes 2..2 and
            // is dropped, while 5..6 becomes 2..3. Rects that shared an edge still share it, as
            // equal edges map to equal values.
            if (!KvlRectEmpty(m)) mapped.push_back(m);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The mapped rects are a separate list, so dst may be src. Bands that have become alike after
    // rounding are merged here.
    return AdoptRects(dst, mapped);
}
