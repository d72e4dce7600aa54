/*
 * Computes where sprites lie on the stage and answers which sprite a point or another sprite
 * touches. A channel's location, size and registration point, with its member's geometry, become a
 * bounding rect and a quad, mapped through the views of the player and its parents; the reverse
 * path turns a wanted rect back into location, size and angles. The hit tests read the results, so
 * the geometry must be computed before they are asked. The plain flag decides their path: a plain
 * sprite is handled by its rect, any other by its quad. A sorted list of channels by z-order gives
 * the order in which the topmost sprite is searched.
 */
#include "score/sprite_channels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "score/score_player.h"

#include "platform/memory.h"

// ---- sprite types and draw kinds -------------------------------------------------

int32_t DrawKindOfSpriteType(int32_t spriteType) {
    // Types not listed, among them 0 and 16, have no draw kind, and HitTestSpriteAtPointWith
    // answers 0 for them.
    switch (spriteType) {
    case 1: return kDrawKindBitmap;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
    case 13:
    case 14:
    case 15: return kDrawKindShape;
    case 7:
    case 8:
    case 9:
    case 10: return kDrawKindText;
    case 11: return kDrawKindPicture;
    case 17: return kDrawKindFilmLoop;
    case 18: return kDrawKindMovie;
    case 19: return kDrawKindVideo;
    case 20: return kDrawKindRichText;
    case 21: return kDrawKindAnnex;
    default: return kDrawKindNone;
    }
}

// The same types that DrawKindOfSpriteType maps to the shape kind; the two have to be changed
// together.
bool IsShapeSpriteType(int32_t t) { return (t >= 2 && t <= 6) || (t >= 12 && t <= 15); }

// ---- the draw-order list ---------------------------------------------------------

namespace {
// Entries added each time the list is full, and its size when first allocated.
constexpr int32_t kDrawOrderGrowth = 120;
}

// Sorts by z-order, then by channel index. Two channels at z-order 5 are ordered by index, and the
// higher one counts as in front because TopSpriteAt reads from the end. Zero means the same
// channel at the same z-order.
int32_t CompareDrawOrderKeys(const DrawOrderEntry &a, const DrawOrderEntry &b) {
    if (a.zOrder != b.zOrder) return a.zOrder < b.zOrder ? -1 : 1;
    if (a.channelIndex != b.channelIndex) return a.channelIndex < b.channelIndex ? -1 : 1;
    return 0;
}

// Binary search in the sorted entries. When the key is missing, at receives the place where it
// would have to go: among (1,1), (1,3), (5,2) the key (1,2) gives false and 1. A null list counts
// as empty.
bool DrawOrderFind(const DrawOrderList *list, const DrawOrderEntry &key, int32_t *at) {
    int32_t lo = 0, hi = list != nullptr ? list->count : 0;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t c = CompareDrawOrderKeys(list->entries[mid], key);
        if (c == 0) {
            if (at != nullptr) *at = mid;
            return true;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    if (at != nullptr) *at = lo;
    return false;
}

namespace {
// Moves the entries after the position down by one. The position must be below count, and
// positions found earlier are no longer valid afterwards.
void DeleteAt(DrawOrderList *list, int32_t at) {
    std::copy(list->entries + at + 1, list->entries + list->count, list->entries + at);
    --list->count;
}
} // namespace

// Brings the channel's entry in line with its zOrder, adding it if it is missing. listedZOrder is
// the key under which the entry was filed, which is how the old entry can still be found after
// zOrder has changed. False means a null argument or no memory.
bool DrawOrderUpdate(DrawOrderList *list, SpriteChannel *channel) {
    if (list == nullptr || channel == nullptr) return false;
    if (list->entries == nullptr) {
        list->entries = static_cast<DrawOrderEntry *>(KvlNewPtrClear(sizeof(DrawOrderEntry) * kDrawOrderGrowth));
        if (list->entries == nullptr) return false;
        list->capacity = kDrawOrderGrowth;
        list->count = 0;
    }
    const int32_t index = channel->channelIndex;
    int32_t at = 0;
    const bool listed = DrawOrderFind(list, {channel->listedZOrder, index}, &at);
    // Already filed under the right key. The search is still needed, because equal z-orders alone
    // don't show that the channel is in the list.
    if (listed && channel->zOrder == channel->listedZOrder) return true;
    // Room first, so that a failure leaves the list as it was.
    if (list->count == list->capacity) {
        // The sum is formed in 64 bits so that it can't overflow before the allocation is tried.
        int64_t grown = int64_t{list->capacity} + kDrawOrderGrowth;
        auto *bigger =
            static_cast<DrawOrderEntry *>(KvlNewPtrClear(sizeof(DrawOrderEntry) * static_cast<size_t>(grown)));
        if (bigger == nullptr) return false;
        std::copy(list->entries, list->entries + list->count, bigger);
        KvlDisposePtr(list->entries);
        list->entries = bigger;
        list->capacity = static_cast<int32_t>(grown);
    }
    // Removing the old entry shifts those behind it, so the new place is searched for afresh. A
    // channel going from z-order 4 to 9 leaves one slot and enters another, and count stays the
    // same.
    if (listed) DeleteAt(list, at);
    // If the key is already present nothing is inserted, which keeps duplicates out.
    if (!DrawOrderFind(list, {channel->zOrder, index}, &at)) {
        std::copy_backward(list->entries + at, list->entries + list->count, list->entries + list->count + 1);
        list->entries[at] = {channel->zOrder, index};
        ++list->count;
    }
    // Must match the key just filed, or the next update could not find this entry and would add a
    // second one.
    channel->listedZOrder = channel->zOrder;
    return true;
}

// Tries the current zOrder first and then the filed one, for a channel whose zOrder changed since
// its last update. The channel's listedZOrder stays as it is; a later DrawOrderUpdate misses the
// entry and inserts it again.
void DrawOrderRemove(DrawOrderList *list, const SpriteChannel *channel) {
    if (list == nullptr || channel == nullptr || list->entries == nullptr) return;
    int32_t at = 0;
    if (DrawOrderFind(list, {channel->zOrder, channel->channelIndex}, &at) ||
        DrawOrderFind(list, {channel->listedZOrder, channel->channelIndex}, &at))
        DeleteAt(list, at);
}

// The list is reset to its empty state, so DrawOrderUpdate can allocate and fill it again.
void DrawOrderDispose(DrawOrderList *list) {
    if (list == nullptr) return;
    KvlDisposePtr(list->entries);
    *list = DrawOrderList{};
}

// ---- geometry ----------------------------------------------------------------------

namespace {

constexpr double kPi = 3.14159265358979323846;

// Brings a 64-bit result back to 32 bits, stopping at the nearest end instead of wrapping round.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A computed coordinate or size as an integer: NaN gives 0, anything beyond
// 32 bits the nearest end.
int32_t Real32(double v) {
    // Tested first, because clamping leaves a NaN as it is and converting that to an integer is
    // undefined. The conversion drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Used as a divisor: an empty or reversed range counts as 1, so a view of no size causes no
// division by zero.
int64_t Extent(int32_t a, int32_t b) {
    int64_t e = int64_t{b} - a;
    return e > 0 ? e : 1;
}

// The view maps of the player chain, from the player up to the root.
template <typename F> void ForEachViewUp(const ScorePlayer *player, F f) {
    // At most 64 levels are followed, which also ends the walk should the parent links form a
    // loop. A player without view rects is passed over and the walk goes on to its parent; a null
    // player gives no steps at all.
    int depth = 0;
    for (const ScorePlayer *p = player; p != nullptr && depth < 64; p = p->parent, ++depth) {
        StageRect src, dst;
        if (GetPlayerViewRects(p, &src, &dst)) f(src, dst);
    }
}

// Maps the edges from view to view. With a source of 0 to 100 shown at 50 to 250, x = 25 becomes
// 50 + 25 * 200 / 100 = 100. The division is in whole numbers, but equal coordinates map alike, so
// rects that share an edge still share it.
StageRect MapRectUp(const ScorePlayer *player, StageRect r) {
    ForEachViewUp(player, [&r](const StageRect &src, const StageRect &dst) {
        int64_t sw = Extent(src.left, src.right), sh = Extent(src.top, src.bottom);
        int64_t dw = int64_t{dst.right} - dst.left, dh = int64_t{dst.bottom} - dst.top;
        auto mx = [&](int32_t x) { return Clamp32(dst.left + (int64_t{x} - src.left) * dw / sw); };
        auto my = [&](int32_t y) { return Clamp32(dst.top + (int64_t{y} - src.top) * dh / sh); };
        r = {mx(r.left), my(r.top), mx(r.right), my(r.bottom)};
    });
    return r;
}

// The same mapping in floating point, without rounding or clamping between the levels.
KvlQuad MapQuadUp(const ScorePlayer *player, KvlQuad q) {
    ForEachViewUp(player, [&q](const StageRect &src, const StageRect &dst) {
        double sw = static_cast<double>(Extent(src.left, src.right)),
               sh = static_cast<double>(Extent(src.top, src.bottom));
        double dw = double(dst.right) - dst.left, dh = double(dst.bottom) - dst.top;
        for (KvlPointF &p : q.p) {
            p.x = dst.left + (p.x - src.left) * dw / sw;
            p.y = dst.top + (p.y - src.top) * dh / sh;
        }
    });
    return q;
}

// Scales an offset through the views without moving it, since a registration offset has no
// position of its own. A null player leaves the values alone.
void ScaleSizeUp(const ScorePlayer *player, double *w, double *h) {
    ForEachViewUp(player, [&](const StageRect &src, const StageRect &dst) {
        *w *= (double(dst.right) - dst.left) / static_cast<double>(Extent(src.left, src.right));
        *h *= (double(dst.bottom) - dst.top) / static_cast<double>(Extent(src.top, src.bottom));
    });
}

// Angles come in hundredths of a degree: 9000 gives a quarter turn. Whole turns are taken off
// first and the sign is kept.
double Radians(int64_t hundredths) { return static_cast<double>(hundredths % 36000) * kPi / 18000.0; }

KvlQuad QuadOfStageRect(const StageRect &r) { return KvlQuadOfRect({r.left, r.top, r.right, r.bottom}); }

// The horizontal axis turns by r and the vertical one by rs. Equal angles give a pure rotation,
// different ones a skew. With both a quarter turn, a corner 10 to the right of the pivot ends 10
// below it, as y grows downwards.
void RotateAbout(KvlQuad *q, double px, double py, double r, double rs) {
    double cr = std::cos(r), sr = std::sin(r), crs = std::cos(rs), srs = std::sin(rs);
    for (KvlPointF &p : q->p) {
        double x = p.x - px, y = p.y - py;
        p.x = px + x * cr - y * srs;
        p.y = py + x * sr + y * crs;
    }
}

bool NestedMemberType(uint32_t type) { return type == 2 || type == 9; }

} // namespace

// For type 15 the shift is applied before the mask, so bits 2 to 7 of annexCaps become bits 0 to
// 5: 0x84 gives 0x21. Types 1 and 13 have all six bits, other types just the highest, and an
// absent member none.
uint32_t MemberGeometryCaps(int32_t present, uint32_t memberType, uint32_t annexCaps) {
    if (!present) return 0;
    if (memberType == 1 || memberType == 13) return 63;
    if (memberType == 15) return annexCaps >> 2 & 63;
    return 32;
}

// Compares sizes and ignores position. The member rect has the unstretched size while the bounding
// rect is taken after stretching and view mapping, so a sprite in a scaled view counts as scaled
// too.
int32_t SpriteIsScaled(const SpriteChannel *c) {
    if (c == nullptr) return 0;
    int64_t mw = int64_t{c->memberRect.right} - c->memberRect.left,
            mh = int64_t{c->memberRect.bottom} - c->memberRect.top;
    int64_t bw = int64_t{c->boundingRect.right} - c->boundingRect.left;
    int64_t bh = int64_t{c->boundingRect.bottom} - c->boundingRect.top;
    return mw != bw || mh != bh ? 1 : 0;
}

// Fills in the registration point, drawn size, member rect, bounding rect, quad and plain flag
// from the channel's settings. Returns 1 when the sprite is stretched away from its member's size,
// which is not the same test as SpriteIsScaled. The player may be null, and then no view mapping
// is done.
int32_t ComputeSpriteGeometry(SpriteChannel *c, const SpriteMemberGeometry *m, const ScorePlayer *player) {
    if (c == nullptr) return 0;
    const bool present = m != nullptr && m->present != 0;
    // Without a member the sprite's own size stands in for it, so the size comparison below finds
    // no difference and nothing is stretched.
    int32_t w = present ? m->width : c->width, h = present ? m->height : c->height;
    int32_t rx = present ? m->regX : 0, ry = present ? m->regY : 0;
    // The bit is cleared in the channel itself, so it stays off in later calls until something
    // sets it again.
    if (present && m->noStretch) c->ink = static_cast<uint8_t>(c->ink & ~kSpriteInkStretch);
    // Member types 2 and 9 are left unmapped unless mapNested asks for it. A null views pointer
    // makes the mapping helpers return their input.
    const bool doMap = !(present && NestedMemberType(m->type)) || m->mapNested != 0;
    const ScorePlayer *views = doMap ? player : nullptr;

    // 1. Registration point and drawn size.
    int32_t scaled = 0;
    // A stretched sprite scales its registration point along: a 100 wide member registered at 50
    // and drawn 200 wide is registered at 100. A member size of 0 is taken as 1 for the division.
    if ((c->ink & kSpriteInkStretch) && (c->width != w || c->height != h)) {
        int64_t mw = w != 0 ? w : 1, mh = h != 0 ? h : 1;
        rx = Clamp32(int64_t{rx} * c->width / mw);
        ry = Clamp32(int64_t{ry} * c->height / mh);
        c->drawnWidth = c->width;
        c->drawnHeight = c->height;
        scaled = 1;
    } else {
        c->drawnWidth = w;
        c->drawnHeight = h;
    }
    c->regPoint[0] = rx;
    c->regPoint[1] = ry;
    // 2. Member rect.
    c->memberRect = {c->locH, c->locV, Clamp32(int64_t{c->locH} + w), Clamp32(int64_t{c->locV} + h)};

    // With no member there are no capabilities, so the sprite is neither turned nor given bounds
    // from its quad.
    const uint32_t caps = present ? m->caps : 0;
    if (!(c->stateFlags & kSpriteExplicitQuad)) {
        // 3. The box at loc less the registration point, then rotation and skew.
        int64_t left = int64_t{c->locH} - rx, top = int64_t{c->locV} - ry;
        // Built from the drawn size, whereas the member rect above keeps the member's own size and
        // is not moved by the registration point.
        StageRect box{Clamp32(left), Clamp32(top), Clamp32(left + c->drawnWidth), Clamp32(top + c->drawnHeight)};
        c->boundingRect = MapRectUp(views, box);
        c->quad = QuadOfStageRect(c->boundingRect);
        // Plain means that the quad is just the bounding rect. The hit tests rely on this to work
        // with the rect alone.
        c->plain = 1;
        if (caps & (kCapRotate | kCapSkew)) {
            int64_t r = caps & kCapRotate ? c->rotation : 0, s = caps & kCapSkew ? c->skew : 0;
            // Flips are expressed as angles. Adding a half turn to both r and s mirrors x, since y
            // then turns by r + s, a whole turn; adding it to s alone mirrors y. With both flips
            // the result is a half turn.
            if (c->lineByte & kSpriteLineFlipH) {
                r += 18000;
                s += 18000;
            }
            if (c->lineByte & kSpriteLineFlipV) s += 18000;
            // Angles that add up to whole turns change nothing, so the sprite stays plain and
            // keeps the quicker tests.
            if (r % 36000 != 0 || s % 36000 != 0) {
                // The bounding rect is already mapped to the stage, so the registration offset
                // must be scaled by the same views before it can serve as the pivot.
                double sx = rx, sy = ry;
                ScaleSizeUp(views, &sx, &sy);
                RotateAbout(&c->quad, c->boundingRect.left + sx, c->boundingRect.top + sy, Radians(r), Radians(r + s));
                c->plain = 0;
            }
        }
    } else {
        // 4. The explicit quad.
        c->plain = 0;
        // The explicit quad is kept in the player's own coordinates and mapped afresh here, so
        // repeated calls don't add up the view scaling.
        c->quad = MapQuadUp(views, c->explicitQuad);
    }
    // 5. Bounds from the quad.
    if ((caps & kCapBoundsFromQuad) && c->plain == 0) {
        // Members without this capability keep the bounding rect they had, which for a turned
        // sprite is the box before turning.
        KvlRect b = KvlQuadBounds(c->quad);
        c->boundingRect = {b.left, b.top, b.right, b.bottom};
    }
    return scaled;
}

namespace {
double NearestAngle(double a, double previous) {
    // Adds whole turns so that the angle lands closest to the earlier one. With a = 10 and
    // previous = 350, 340 / 360 rounds to 1 and the result is 370, so a value that has passed a
    // full turn doesn't jump back.
    double k = std::round((previous - a) / 360.0); // halves away from zero
    return a + 360.0 * k;
}
double Length(const KvlPointF &a, const KvlPointF &b) { return std::hypot(b.x - a.x, b.y - a.y); }
} // namespace

// The way back from a wanted rect to location, size and angles. The rotation and skew in g are
// read as the present angles, in degrees, and replaced by new ones when the sprite is turned. The
// upright answer is written first and stands if one of the later returns is taken.
void GeometryFromRect(const SpriteMemberGeometry *m, const StageRect &rect, int32_t flipH, int32_t flipV,
                      SpriteRectGeometry *g) {
    if (g == nullptr) return;
    const bool present = m != nullptr && m->present != 0;
    int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
    double rx = 0, ry = 0;
    // These types are registered at their centre, with the half rounded towards zero: a width of
    // 25 gives 12.
    if (present && (m->type == 2 || m->type == 9 || m->type == 10)) {
        rx = static_cast<double>(w / 2);
        ry = static_cast<double>(h / 2);
    } else if (present) {
        double mw = m->width != 0 ? m->width : 1, mh = m->height != 0 ? m->height : 1;
        // The member's registration point scaled to the rect, in whole pixels. The clamp keeps the
        // later conversion to 64 bits within range.
        rx = std::trunc(m->regX * static_cast<double>(w) / mw);
        ry = std::trunc(m->regY * static_cast<double>(h) / mh);
        rx = std::clamp(rx, -4294967296.0, 4294967296.0);
        ry = std::clamp(ry, -4294967296.0, 4294967296.0);
    }
    g->locH = Clamp32(rect.left + static_cast<int64_t>(rx));
    g->locV = Clamp32(rect.top + static_cast<int64_t>(ry));
    g->width = Clamp32(w);
    g->height = Clamp32(h);
    const uint32_t caps = present ? m->caps : 0;
    // Nothing is turned, so the upright values are already the answer and the angles in g stay as
    // they were.
    if (!(caps & kCapRotate) || (g->rotation == 0 && g->skew == 0 && !flipH && !flipV)) return;
    // An empty rect can't be scaled to, and an angle that is not finite would spread through all
    // the results.
    if (w == 0 || h == 0 || !std::isfinite(g->rotation) || !std::isfinite(g->skew)) return;

    // The box with its registration point at the origin, turned as drawing
    // would turn it, then scaled so that its bounds are the rect.
    double r = g->rotation, s = g->skew;
    if (flipH) {
        r += 180;
        s += 180;
    }
    if (flipV) s += 180;
    // Corners run top left, top right, bottom right, bottom left, with the registration point at
    // 0, 0 so that turning leaves it there.
    KvlQuad q{{{-rx, -ry}, {w - rx, -ry}, {w - rx, h - ry}, {-rx, h - ry}}};
    RotateAbout(&q, 0, 0, r * kPi / 180, (r + s) * kPi / 180);
    double l = q.p[0].x, t = q.p[0].y, rr = l, b = t;
    for (const KvlPointF &p : q.p) {
        l = std::min(l, p.x);
        t = std::min(t, p.y);
        rr = std::max(rr, p.x);
        b = std::max(b, p.y);
    }
    double qw = rr - l, qh = b - t;
    // A box turned into a line has no extent to divide by, so the upright values stay.
    if (qw <= 0 || qh <= 0) return;
    // The two factors may differ, which alters the angles between the sides. That is why size,
    // rotation and skew are measured again from the scaled corners below.
    double fx = static_cast<double>(w) / qw, fy = static_cast<double>(h) / qh;
    for (KvlPointF &p : q.p) {
        p.x = rect.left + (p.x - l) * fx;
        p.y = rect.top + (p.y - t) * fy;
    }
    const KvlPointF &tl = q.p[0], &br = q.p[2], &bl = q.p[3];
    // Real32 cuts off the fraction, so the added half rounds to the nearest whole. A 100 by 50
    // rect with a rotation of 90 and no skew gives width 50 and height 100.
    double newW = Length(bl, br) + 0.5, newH = Length(bl, tl) + 0.5;
    double rotation = std::atan2(br.y - bl.y, br.x - bl.x) * 180 / kPi;
    double left = std::atan2(tl.y - bl.y, tl.x - bl.x) * 180 / kPi;
    // Rotation is the direction of the bottom edge, left that of the left edge going up. In an
    // upright box these are 0 and -90, so the skew is 90 - (0 + 90) = 0.
    double skew = 90 - (rotation - left);
    g->width = Real32(newW);
    g->height = Real32(newH);
    // atan2 answers within a half turn either way, so whole turns are added to stay close to the
    // angles the caller passed in.
    g->rotation = NearestAngle(rotation, g->rotation);
    g->skew = NearestAngle(skew, g->skew);
    // The registration point was the origin before scaling, so it is mapped by the same formula as
    // the corners.
    double locX = rect.left + (0 - l) * fx, locY = rect.top + (0 - t) * fy;
    g->locH = Real32(locX);
    g->locV = Real32(locY);
}

// Returns 0 and changes nothing when the member doesn't allow an explicit quad. Otherwise the
// points are copied unmapped, and the mapped quad is available at once. The plain flag follows at
// the next ComputeSpriteGeometry, which the changed flag marks as due.
int32_t SetSpriteQuad(SpriteChannel *c, const SpriteMemberGeometry *m, const KvlPointF points[4],
                      const ScorePlayer *player) {
    if (c == nullptr || points == nullptr) return 0;
    const bool present = m != nullptr && m->present != 0;
    if (!((present ? m->caps : 0) & kCapExplicitQuad)) return 0;
    for (int i = 0; i < 4; ++i) c->explicitQuad.p[i] = points[i];
    // The same rule as in ComputeSpriteGeometry; if the two differed, the quad would jump at the
    // next computation.
    const bool doMap = !(present && NestedMemberType(m->type)) || m->mapNested != 0;
    c->quad = MapQuadUp(doMap ? player : nullptr, c->explicitQuad);
    c->stateFlags |= kSpriteExplicitQuad | kSpriteGeometryChanged;
    return 1;
}

// Moves the unmapped corners, so dx and dy are in the player's coordinates and not the stage's.
// The mapped quad follows when the geometry is next computed.
void OffsetSpriteQuad(SpriteChannel *c, double dx, double dy) {
    if (c == nullptr || !(c->stateFlags & kSpriteExplicitQuad)) return;
    for (KvlPointF &p : c->explicitQuad.p) {
        p.x += dx;
        p.y += dy;
    }
    c->stateFlags |= kSpriteGeometryChanged;
}

// ---- hit tests ---------------------------------------------------------------------

namespace {

KvlRect ToRect(const StageRect &r) { return {r.left, r.top, r.right, r.bottom}; }

// The member's own size placed at 0, 0, the coordinates in which mattes are tested.
KvlRect MemberBox(const SpriteChannel *c) {
    int64_t w = int64_t{c->memberRect.right} - c->memberRect.left,
            h = int64_t{c->memberRect.bottom} - c->memberRect.top;
    return {0, 0, Clamp32(w), Clamp32(h)};
}

// Left and top belong to the rect, right and bottom don't: a rect from 0 to 10 holds 0 and 9 but
// not 10.
bool PointInRect(const StageRect &r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The sprite's stage point (a pixel centre) back in its member box; false
// when it misses the sprite.
bool StageToMember(const SpriteChannel *c, double x, double y, double *mx, double *my) {
    KvlRect box = MemberBox(c);
    // A member without area has no pixel to land on, and the scaling needs a size.
    if (KvlRectEmpty(box)) return false;
    if (c->plain) {
        KvlRect b = ToRect(c->boundingRect);
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return false;
        // Example: bounds from 100 to 300 over a 100 wide member take x = 150.5 to 50.5 * 100 /
        // 200 = 25.25.
        double bw = double(b.right) - b.left, bh = double(b.bottom) - b.top;
        *mx = (x - b.left) * box.right / bw;
        *my = (y - b.top) * box.bottom / bh;
        return true;
    }
    return KvlQuadMapPoint(c->quad, box, x, y, mx, my);
}

// The opposite of StageToMember. It divides by the member box, which must not be empty;
// AnyMattePixel meets this because it calls with pixels inside the box.
KvlPointF MemberToStage(const SpriteChannel *c, double mx, double my) {
    KvlRect box = MemberBox(c);
    if (c->plain) {
        KvlRect b = ToRect(c->boundingRect);
        double bw = double(b.right) - b.left, bh = double(b.bottom) - b.top;
        return {b.left + mx * bw / box.right, b.top + my * bh / box.bottom};
    }
    return KvlQuadForwardPoint(c->quad, box, mx, my);
}

bool InMatte(const KvlRegion *matte, double mx, double my) {
    // Rounds down rather than towards zero, so a position just left of 0 becomes pixel -1 and not
    // pixel 0.
    return KvlRegionContainsPoint(matte, Real32(std::floor(mx)), Real32(std::floor(my)));
}

// Whether the stage point lies on the sprite: its quad (or rect), and its
// matte when it has one.
bool OnSprite(const SpriteChannel *c, const KvlRegion *matte, double x, double y) {
    if (matte == nullptr) {
        if (c->plain)
            return x >= c->boundingRect.left && x < c->boundingRect.right && y >= c->boundingRect.top &&
                   y < c->boundingRect.bottom;
        return KvlPointInQuad(c->quad, x, y);
    }
    // With a matte the point is taken back into the member, since the matte is kept in member
    // pixels and not stage pixels.
    double mx, my;
    return StageToMember(c, x, y, &mx, &my) && InMatte(matte, mx, my);
}

// Walks the matte pixels of sprite m (centres, mapped to the stage) until
// the visitor says stop; answers whether it was stopped.
template <typename F> bool AnyMattePixel(const SpriteChannel *m, const KvlRegion *matte, F stop) {
    // The matte's rects are clipped to the member box, and the pixels are visited one at a time.
    // The cost grows with the matte's area up to the first stop, so callers make cheaper tests
    // first where they can.
    const KvlRect *rects = nullptr;
    int32_t n = KvlRegionRects(matte, &rects);
    KvlRect box = MemberBox(m);
    for (int32_t i = 0; i < n; ++i) {
        KvlRect r;
        if (!KvlRectIntersect(rects[i], box, &r)) continue;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) {
                // Half a pixel is added to map the centre of the pixel and not its corner.
                KvlPointF p = MemberToStage(m, x + 0.5, y + 0.5);
                if (stop(p.x, p.y)) return true;
            }
    }
    return false;
}

// The pixels of b's member box outside its matte.
template <typename F> bool AnyNonMattePixel(const SpriteChannel *m, const KvlRegion *matte, F stop) {
    KvlRect box = MemberBox(m);
    KvlRegion *outside = KvlRegionNewRect(box);
    // Without memory the answer is true, as if a pixel had been found. SpriteWithinSprite turns
    // that into not within, and a failed subtraction below ends the same way.
    if (outside == nullptr) return true;
    bool stopped = !KvlRegionSubtract(outside, outside, matte) || AnyMattePixel(m, outside, stop);
    KvlRegionDispose(outside);
    return stopped;
}

bool MattesMeetPlain(const SpriteChannel *a, const KvlRegion *ma, const SpriteChannel *b, const KvlRegion *mb,
                     bool within) {
    // Both mattes are stretched from their member boxes to the bounding rects, so they can be
    // compared as stage regions. This holds for plain sprites alone. A failed step answers false,
    // and an empty matte is not within anything.
    KvlRegion *ra = KvlRegionNew(), *rb = KvlRegionNew();
    bool result = false;
    if (ra != nullptr && rb != nullptr && KvlRegionMap(ra, ma, MemberBox(a), ToRect(a->boundingRect)) &&
        KvlRegionMap(rb, mb, MemberBox(b), ToRect(b->boundingRect)))
        result = within ? !KvlRegionIsEmpty(ra) && KvlRegionWithin(ra, rb) : KvlRegionIntersects(ra, rb);
    KvlRegionDispose(ra);
    KvlRegionDispose(rb);
    return result;
}

// a's bounding rect mapped from b's bounding rect into b's member box.
KvlRect RectIntoMember(const SpriteChannel *a, const SpriteChannel *b) {
    KvlRegion *r = KvlRegionNewRect(ToRect(a->boundingRect));
    KvlRect out{};
    // Maps with the source and destination of b, so the result can be tested directly against b's
    // matte. On failure the rect stays all zero.
    if (r != nullptr && KvlRegionMap(r, r, ToRect(b->boundingRect), MemberBox(b))) out = KvlRegionBounds(r);
    KvlRegionDispose(r);
    return out;
}

// Sprites that merely touch don't overlap: one ending at 10 and one starting at 10 give false.
bool RectsOverlap(const StageRect &a, const StageRect &b) {
    return a.right > b.left && a.left < b.right && a.bottom > b.top && a.top < b.bottom;
}

} // namespace

// The bounding rect is checked first as a quick refusal, so a point outside it misses even if the
// quad reaches there. The exact test then uses the pixel's centre.
bool SpriteCoversPoint(const SpriteChannel *c, const KvlRegion *matte, int32_t x, int32_t y) {
    if (c == nullptr || !PointInRect(c->boundingRect, x, y)) return false;
    return OnSprite(c, matte, x + 0.5, y + 0.5);
}

uint32_t SpriteEventClasses(const SpriteChannel *c) {
    if (c == nullptr) return 0;
    // A visible sprite with this flag takes part in both classes even without handlers; hiding it
    // withdraws that, but not the classes from its event flags.
    const bool shownOpen = (c->displayFlags & kSpriteHitWithoutHandlers) && !(c->displayFlags & kSpriteHidden);
    uint32_t classes = 0;
    if ((c->eventFlags & kSpriteTakesClicks) || shownOpen) classes |= 1;
    if ((c->eventFlags & kSpriteTakesRollover) || shownOpen) classes |= 2;
    // Bit 1 stands for clicks and 2 for rollover. 16 means neither, so that a sprite that was hit
    // still gives a nonzero answer.
    return classes != 0 ? classes : 16;
}

bool HitTestCounts(const SpriteChannel *c, uint32_t mask) {
    if (c == nullptr) return false;
    // A mask of 255 accepts each sprite whatever it handles, hidden ones included; 0x80FF does the
    // same but leaves hidden sprites out.
    if ((mask & ~0x8000u) == 255) return !(mask & 0x8000) || !(c->displayFlags & kSpriteHidden);
    uint32_t classes = SpriteEventClasses(c);
    // One class present in both the sprite and the mask is enough. A sprite of class 16 fails here
    // and is found just through the 255 masks.
    return ((classes & 1) && (mask & 1)) || ((classes & 2) && (mask & 2));
}

uint32_t HitTestSpriteAtPointWith(const SpriteChannel *c, const KvlRegion *matte, int32_t x, int32_t y,
                                  uint32_t eventMask) {
    // The class test comes first, as it needs no geometry.
    if (c == nullptr || !HitTestCounts(c, eventMask)) return 0;
    switch (c->drawKind) {
    case kDrawKindBitmap:
    case kDrawKindShape:
    case kDrawKindVideo:
    case kDrawKindPicture:
    case kDrawKindRichText:
        // The matte counts for bitmaps alone; the other kinds here are hit anywhere in their quad
        // or rect.
        return SpriteCoversPoint(c, c->drawKind == kDrawKindBitmap ? matte : nullptr, x, y) ? SpriteEventClasses(c) : 0;
    case kDrawKindFilmLoop:
    // These are hit anywhere in their bounding rect, without regard to a quad. Kinds not listed,
    // text among them, answer 0.
    case kDrawKindMovie: return PointInRect(c->boundingRect, x, y) ? SpriteEventClasses(c) : 0;
    default: return 0;
    }
}

int32_t SpritesIntersect(const SpriteChannel *a, const KvlRegion *ma, const SpriteChannel *b, const KvlRegion *mb) {
    if (a == nullptr || b == nullptr || a->spriteType == 0 || b->spriteType == 0) return 0;
    if (mb == nullptr) ma = nullptr; // a's matte counts only beside b's
    // Plain sprites can be compared with rects and regions. With just b's matte, a's rect is taken
    // into b's member box and tested there.
    if (a->plain && b->plain) {
        if (mb == nullptr) return RectsOverlap(a->boundingRect, b->boundingRect) ? 1 : 0;
        if (ma != nullptr) return MattesMeetPlain(a, ma, b, mb, false) ? 1 : 0;
        return KvlRegionIntersectsRect(mb, RectIntoMember(a, b)) ? 1 : 0;
    }
    // The quads are compared before the pixel walk, which is the costly part.
    if (!KvlQuadsIntersect(a->quad, b->quad)) return 0;
    if (mb == nullptr) return 1;
    // Goes over b's matte pixels and stops at the first whose centre lies on a, by a's matte if it
    // has one, else by its shape.
    return AnyMattePixel(b, mb, [&](double x, double y) { return OnSprite(a, ma, x, y); }) ? 1 : 0;
}

// Whether a lies wholly inside b. As in SpritesIntersect, a's matte is ignored when b has none,
// and a sprite of type 0 is not within anything.
int32_t SpriteWithinSprite(const SpriteChannel *a, const KvlRegion *ma, const SpriteChannel *b, const KvlRegion *mb) {
    if (a == nullptr || b == nullptr || a->spriteType == 0 || b->spriteType == 0) return 0;
    if (mb == nullptr) ma = nullptr;
    if (a->plain && b->plain) {
        // Shared edges are allowed, so two equal rects lie within each other.
        if (mb == nullptr)
            return a->boundingRect.left >= b->boundingRect.left && a->boundingRect.right <= b->boundingRect.right &&
                           a->boundingRect.top >= b->boundingRect.top &&
                           a->boundingRect.bottom <= b->boundingRect.bottom
                       ? 1
                       : 0;
        if (ma != nullptr) return MattesMeetPlain(a, ma, b, mb, true) ? 1 : 0;
        return KvlRegionContainsRect(mb, RectIntoMember(a, b)) ? 1 : 0;
    }
    if (mb == nullptr) return KvlQuadWithinQuad(a->quad, b->quad) ? 1 : 0;
    if (ma != nullptr) {
        // Every matte pixel of a must land on b's matte.
        return AnyMattePixel(a, ma, [&](double x, double y) { return !OnSprite(b, mb, x, y); }) ? 0 : 1;
    }
    // a's quad inside b's, and no pixel of b outside its matte under a.
    if (!KvlQuadWithinQuad(a->quad, b->quad)) return 0;
    // AnyNonMattePixel looks for a hole: a pixel of b outside its matte whose centre is covered by
    // a. One such pixel means a is not within b.
    return AnyNonMattePixel(b, mb, [&](double x, double y) { return KvlPointInQuad(a->quad, x, y); }) ? 0 : 1;
}

// Returns the index of the front sprite that accepts the point, or -1. The hit callback decides,
// and its nonzero answer is passed on through classesOut, which is 0 when nothing was hit.
int32_t TopSpriteAt(const DrawOrderList *order, SpriteChannel *channels, int32_t channelCount, int32_t x, int32_t y,
                    SpriteHitProc hit, void *context, uint32_t *classesOut) {
    if (classesOut != nullptr) *classesOut = 0;
    if (order == nullptr || channels == nullptr || hit == nullptr) return -1;
    // The list is sorted from back to front, so the walk starts at the end and the first hit is
    // the topmost.
    for (int32_t i = order->count - 1; i >= 0; --i) {
        int32_t index = order->entries[i].channelIndex;
        // An entry may name a channel beyond the array the caller passed, and is then passed over.
        if (index < 0 || index >= channelCount) continue;
        uint32_t classes = hit(context, &channels[index], x, y);
        if (classes != 0) {
            if (classesOut != nullptr) *classesOut = classes;
            return index;
        }
    }
    return -1;
}
