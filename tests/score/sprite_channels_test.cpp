// Sprite geometry, the draw-order list and the hit tests. Quads are checked
// against corners worked out here from the rotation formula, and the sprite
// tests against a crossing-number point-in-polygon test sampled over the
// stage.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "score/score_player.h"
#include "score/sprite_channels.h"

namespace {

// Checks sprite geometry, the z-sorted draw list and the hit tests against answers derived without
// the code under test. A compact Sprite description goes two ways: Make turns it into a
// SpriteChannel with computed geometry, and Corners works out the same four corners from sines and
// cosines. Inside then decides whether a sample point lies in such a polygon, which gives the
// expected results for the hit, intersect and within tests. Other cases use hand-computed numbers.
// Channels and lists are local to their test, so no state passes from one test to the next.
constexpr double kPi = 3.14159265358979323846;

// Aggregate order matters, because the case tables fill it by position: location, size,
// registration point, angles, flips. The registration point is measured from the member's top-left
// corner and lands on (locH, locV).
struct Sprite {
    int locH, locV, w, h, regX, regY;
    int rotation, skew; // hundredths of a degree
    bool flipH, flipV;
};

// Gives the member the same size as the score, so nothing is scaled and regX and regY apply as
// written. The default caps of 63 sets the six low capability bits; tests pass fewer to see what a
// member lacking one of them loses. All other channel fields start at zero, so callers set event
// flags, z order and index afterwards.
SpriteChannel Make(const Sprite &s, uint32_t caps = 63, int type = 1) {
    SpriteChannel c{};
    c.locH = s.locH;
    c.locV = s.locV;
    c.width = s.w;
    c.height = s.h;
    c.rotation = s.rotation;
    c.skew = s.skew;
    c.spriteType = type;
    c.drawKind = DrawKindOfSpriteType(type);
    c.lineByte = uint8_t((s.flipH ? uint32_t(kSpriteLineFlipH) : 0u) | (s.flipV ? uint32_t(kSpriteLineFlipV) : 0u));
    SpriteMemberGeometry m{1, 1, s.w, s.h, s.regX, s.regY, caps, 0, 0};
    // Must come after every input field is set, since the quad, the plain flag and the bounding
    // rect asserted on later are results of this call.
    ComputeSpriteGeometry(&c, &m, nullptr);
    return c;
}

// The corners as the rotation formula gives them, worked out separately.
std::vector<KvlPointF> Corners(const Sprite &s) {
    // Doubles keep the division by 18000 below fractional and leave room for the added half turns.
    double r = s.rotation, k = s.skew;
    // A horizontal flip is a half turn of the x axis alone. Adding 18000 to both values moves a by
    // 180 degrees and b by 360, so the y terms stay as they were. With location (50, 40),
    // registration (5, 5) and no rotation, the first corner goes from (45, 35) to (55, 35).
    if (s.flipH) {
        r += 18000;
        k += 18000;
    }
    // Only b moves by 180 degrees here, which negates the y axis and leaves the x axis alone.
    if (s.flipV) k += 18000;
    double a = r / 18000 * kPi, b = (r + k) / 18000 * kPi;
    double px = s.locH, py = s.locV;
    std::vector<KvlPointF> out;
    // Offsets from the registration point in the order top-left, top-right, bottom-right,
    // bottom-left. The geometry test compares corners by index, so this order has to match that of
    // the channel's quad.
    const double rel[4][2] = {{-double(s.regX), -double(s.regY)},
                              {double(s.w - s.regX), -double(s.regY)},
                              {double(s.w - s.regX), double(s.h - s.regY)},
                              {-double(s.regX), double(s.h - s.regY)}};
    for (const auto &p : rel)
        out.push_back({px + p[0] * std::cos(a) - p[1] * std::sin(b), py + p[0] * std::sin(a) + p[1] * std::cos(b)});
    return out;
}

// Flips the answer for each edge that a ray running right from the point crosses, so an odd number
// of crossings means inside.
bool Inside(const std::vector<KvlPointF> &poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const KvlPointF &a = poly[i], &b = poly[j];
        // The half-open comparison counts a shared vertex once and rejects horizontal edges, so
        // the division never sees b.y equal to a.y.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// ---- geometry ----------------------------------------------------------------------

TEST(SpriteGeometry, QuadsFollowTheRotationFormula) {
    const Sprite kCases[] = {
        {50, 40, 20, 10, 5, 5, 0, 0, true, false},     // mirrored: x negated about the pivot
        {50, 40, 20, 10, 5, 5, 0, 0, false, true},     // y negated
        {50, 40, 20, 10, 5, 5, 9000, 0, false, false}, // a quarter turn
        {50, 40, 20, 10, 10, 5, 3000, 1500, false, false}, {0, 0, 33, 7, 0, 0, -4500, 0, true, true},
        {10, 10, 8, 8, 4, 4, 0, 2000, false, false}, // skew alone
    };
    for (const Sprite &s : kCases) {
        SpriteChannel c = Make(s);
        // Even the two cases with no angle count as not plain, because a flip alone already moves
        // the corners.
        EXPECT_EQ(c.plain, 0u);
        std::vector<KvlPointF> want = Corners(s);
        for (int i = 0; i < 4; ++i) {
            // The tolerance covers rounding in the sines and cosines; a quarter turn, for
            // instance, does not give a cosine of exactly zero.
            EXPECT_NEAR(c.quad.p[i].x, want[size_t(i)].x, 1e-9) << "rotation " << s.rotation << " corner " << i;
            EXPECT_NEAR(c.quad.p[i].y, want[size_t(i)].y, 1e-9) << "rotation " << s.rotation << " corner " << i;
        }
        // Bounds from the quad (capability 32).
        double minX = 1e9, maxX = -1e9;
        for (const KvlPointF &p : want) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
        }
        // The small nudge keeps rounding from costing a pixel: an edge computed as 44.9999999999
        // should floor to 45, not 44. The right edge is nudged the other way before its ceil.
        EXPECT_EQ(c.boundingRect.left, int(std::floor(minX + 1e-9)));
        EXPECT_EQ(c.boundingRect.right, int(std::ceil(maxX - 1e-9)));
    }
}

TEST(SpriteGeometry, WholeTurnsStayPlainAndCapabilitiesGateTurning) {
    // 36000 is one full turn, so the box is the unturned one: left is 50 - 5 = 45 and bottom is 40
    // - 5 + 10 = 45.
    SpriteChannel full = Make({50, 40, 20, 10, 5, 5, 36000, 0, false, false});
    EXPECT_EQ(full.plain, 1u);
    EXPECT_EQ(full.boundingRect.left, 45);
    EXPECT_EQ(full.boundingRect.bottom, 45);
    // A half turn with a half-turn skew mirrors; the flip mirrors back.
    SpriteChannel twoFlips = Make({50, 40, 20, 10, 5, 5, 18000, 18000, true, false});
    EXPECT_EQ(twoFlips.plain, 1u);
    SpriteChannel noCaps = Make({50, 40, 20, 10, 5, 5, 4500, 0, true, false}, 32);
    EXPECT_EQ(noCaps.plain, 1u) << "a member that cannot turn keeps its rect, flips included";
    // Bits 2 and 32 are given but not 1, so the rotation of 4500 has no effect, and with no skew
    // set the sprite stays plain.
    SpriteChannel skewOnly = Make({50, 40, 20, 10, 5, 5, 4500, 0, false, false}, 2 | 32);
    EXPECT_EQ(skewOnly.plain, 1u) << "rotation needs capability 1";
    // The member may turn but lacks bit 32, so left stays at 50 - 5 = 45 instead of following the
    // turned corners.
    SpriteChannel noBounds = Make({50, 40, 20, 10, 5, 5, 4500, 0, false, false}, 1);
    EXPECT_EQ(noBounds.boundingRect.left, 45) << "without capability 32 the bounding rect stays the box";
}

TEST(SpriteGeometry, StretchScalesTheRegistrationPoint) {
    // In the first row the registration point (10, 5) scales to 10 * 40 / 20 = 20 and 5 * 20 / 10
    // = 10. The third row has the same sizes without the stretch bit, so the member's own size is
    // drawn and the score's is ignored. In the last row, 3 * 10 / 1 gives 30.
    const struct {
        int memberW, memberH, regX, regY, scoreW, scoreH;
        bool stretch;
        int wantScaled, wantRegX, wantRegY, wantW, wantH;
    } kCases[] = {
        {20, 10, 10, 5, 40, 20, true, 1, 20, 10, 40, 20},
        {20, 10, 10, 5, 20, 10, true, 0, 10, 5, 20, 10}, // same size: not scaled
        {20, 10, 10, 5, 40, 20, false, 0, 10, 5, 20, 10},
        {0, 0, 3, 4, 10, 10, true, 1, 30, 40, 10, 10}, // a zero member counts as 1 x 1
    };
    for (const auto &k : kCases) {
        SpriteChannel c{};
        c.locH = 100;
        c.locV = 100;
        c.width = k.scoreW;
        c.height = k.scoreH;
        c.ink = k.stretch ? uint8_t(kSpriteInkStretch) : uint8_t(0);
        SpriteMemberGeometry m{1, 1, k.memberW, k.memberH, k.regX, k.regY, 63, 0, 0};
        // The return value says whether the sprite is scaled, and SpriteIsScaled must later give
        // the same answer from the channel alone.
        EXPECT_EQ(ComputeSpriteGeometry(&c, &m, nullptr), k.wantScaled);
        EXPECT_EQ(c.regPoint[0], k.wantRegX);
        EXPECT_EQ(c.regPoint[1], k.wantRegY);
        EXPECT_EQ(c.drawnWidth, k.wantW);
        // The scaled registration point places the box, so the first row starts at 100 - 20 = 80.
        EXPECT_EQ(c.boundingRect.left, 100 - k.wantRegX);
        EXPECT_EQ(c.boundingRect.bottom, 100 - k.wantRegY + k.wantH);
        // The member rect keeps the unscaled size and is not shifted by the registration point:
        // 100 + 20 = 120 in the first row, whatever the score size.
        EXPECT_EQ(c.memberRect.right, 100 + k.memberW);
        EXPECT_EQ(SpriteIsScaled(&c), k.wantScaled);
    }
}

TEST(SpriteGeometry, ShapesUseTheScoreSizeAndViewsMapTheRect) {
    SpriteChannel c{};
    c.locH = 10;
    c.locV = 20;
    c.width = 30;
    c.height = 40;
    // With no member there is no registration point, so the location is the top-left corner: 10 +
    // 30 = 40 and 20 + 40 = 60.
    ComputeSpriteGeometry(&c, nullptr, nullptr);
    EXPECT_EQ(c.boundingRect.right, 40);
    EXPECT_EQ(c.boundingRect.bottom, 60);
    // A nested player drawn at twice its size, offset by (100, 0).
    ScorePlayer parent{}, child{};
    child.parent = &parent;
    // The source maps to the destination at a scale of 2 with 100 added to x. The rect (10, 20,
    // 40, 60) therefore becomes (120, 40, 180, 120).
    StageRect src{0, 0, 100, 100}, dst{100, 0, 300, 200};
    SetPlayerViewRects(&child, &src, &dst);
    ComputeSpriteGeometry(&c, nullptr, &child);
    EXPECT_EQ(c.boundingRect.left, 120);
    EXPECT_EQ(c.boundingRect.top, 40);
    EXPECT_EQ(c.boundingRect.right, 180);
    EXPECT_EQ(c.boundingRect.bottom, 120);
    // Film loops map only when asked.
    SpriteMemberGeometry loop{1, 2, 30, 40, 0, 0, 32, 0, 0};
    ComputeSpriteGeometry(&c, &loop, &child);
    EXPECT_EQ(c.boundingRect.left, 10);
    // The same channel is computed again with only this field changed, so the move from 10 to 120
    // comes from the mapping alone.
    loop.mapNested = 1;
    ComputeSpriteGeometry(&c, &loop, &child);
    EXPECT_EQ(c.boundingRect.left, 120);
}

TEST(SpriteGeometry, ExplicitQuadsAndHugeValues) {
    SpriteChannel c{};
    SpriteMemberGeometry m{1, 1, 10, 10, 0, 0, 63, 0, 0};
    // An uneven quad that no rotation and skew of a rectangle could give, so the bounds of -1 and
    // 12 must come from these points.
    const KvlPointF pts[4] = {{0, 0}, {10, 2}, {12, 12}, {-1, 9}};
    ASSERT_EQ(SetSpriteQuad(&c, &m, pts, nullptr), 1);
    EXPECT_EQ(c.stateFlags & (kSpriteExplicitQuad | kSpriteGeometryChanged),
              kSpriteExplicitQuad | kSpriteGeometryChanged);
    ComputeSpriteGeometry(&c, &m, nullptr);
    EXPECT_EQ(c.plain, 0u);
    EXPECT_EQ(c.boundingRect.left, -1);
    EXPECT_EQ(c.boundingRect.right, 12);
    // Shifts the stored points themselves, so the first corner's x goes from 0 to 5 without a new
    // geometry pass.
    OffsetSpriteQuad(&c, 5, 0);
    EXPECT_EQ(c.explicitQuad.p[0].x, 5);
    SpriteMemberGeometry shapeMember{1, 8, 10, 10, 0, 0, 32, 0, 0};
    SpriteChannel d{};
    EXPECT_EQ(SetSpriteQuad(&d, &shapeMember, pts, nullptr), 0) << "needs capability 16";

    // Extreme values in every input: locH - regX alone is 4294967295, which does not fit in 32
    // bits. No exact result is expected, only a rect whose left does not pass its right.
    SpriteChannel big{};
    big.locH = INT32_MAX;
    big.locV = INT32_MIN;
    big.width = INT32_MAX;
    big.height = INT32_MAX;
    big.rotation = INT32_MAX;
    big.skew = INT32_MIN;
    big.lineByte = kSpriteLineFlipH | kSpriteLineFlipV;
    SpriteMemberGeometry huge{1, 1, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, 63, 0, 0};
    big.ink = kSpriteInkStretch;
    ComputeSpriteGeometry(&big, &huge, nullptr);
    EXPECT_LE(big.boundingRect.left, big.boundingRect.right);
}

TEST(SpriteGeometry, RectAssignedByScriptKeepsTheTurnAndFitsTheRect) {
    SpriteMemberGeometry m{1, 1, 20, 10, 10, 5, 63, 0, 0};
    // The fields are locH, locV, width, height, rotation and skew, with angles in whole degrees
    // rather than the channel's hundredths. The struct is both input and output: the old angles go
    // in and the new geometry comes out.
    SpriteRectGeometry g{0, 0, 0, 0, 0, 0};
    // The 40 x 20 rect is twice the member's size, so the registration point lies at (20, 10)
    // inside it and the location is (120, 110).
    GeometryFromRect(&m, {100, 100, 140, 120}, 0, 0, &g);
    EXPECT_EQ(g.locH, 120);
    EXPECT_EQ(g.locV, 110);
    EXPECT_EQ(g.width, 40);
    EXPECT_EQ(g.height, 20);
    // Turned a quarter: the rect is the turned box's bounds.
    SpriteRectGeometry t{0, 0, 0, 0, 90, 0};
    // A 20 x 10 box turned by 90 degrees has bounds of 10 x 20, so width and height come back
    // swapped relative to the rect.
    GeometryFromRect(&m, {0, 0, 10, 20}, 0, 0, &t);
    EXPECT_NEAR(t.rotation, 90, 1e-9);
    EXPECT_NEAR(t.skew, 0, 1e-9);
    EXPECT_EQ(t.width, 20);
    EXPECT_EQ(t.height, 10);
    // The new angle is the one nearest the old.
    SpriteRectGeometry n{0, 0, 0, 0, 450, 0};
    GeometryFromRect(&m, {0, 0, 10, 20}, 0, 0, &n);
    EXPECT_NEAR(n.rotation, 450, 1e-9);
}

// ---- draw order ----------------------------------------------------------------

std::vector<int> Order(const DrawOrderList &l) {
    // Reads the list front to back, which is lowest z order first.
    std::vector<int> v;
    for (int i = 0; i < l.count; ++i) v.push_back(l.entries[i].channelIndex);
    return v;
}

TEST(DrawOrder, SortsByZThenChannelAndMovesInPlace) {
    // The vector gets its full size up front, so the channel addresses passed to the list do not
    // move during the test.
    std::vector<SpriteChannel> ch(200);
    DrawOrderList list{};
    for (int i = 0; i < 200; ++i) {
        ch[size_t(i)].channelIndex = i;
        // Channels 0 to 2 tie at z 1 and must fall back to channel order; channel 3 starts at z 4,
        // leaving the rest in channel order too.
        ch[size_t(i)].zOrder = i < 3 ? 1 : i + 1; // the first three share a z order
        ASSERT_TRUE(DrawOrderUpdate(&list, &ch[size_t(i)]));
    }
    EXPECT_EQ(list.count, 200) << "grown past the first 120";
    EXPECT_EQ(Order(list)[0], 0);
    EXPECT_EQ(Order(list)[2], 2);
    EXPECT_EQ(Order(list)[3], 3);
    // Raising channel 1 above the former top of 200 must move its one entry to the end. A count
    // still at 200 shows that the old entry was not left behind.
    ch[1].zOrder = 1000;
    ASSERT_TRUE(DrawOrderUpdate(&list, &ch[1]));
    EXPECT_EQ(Order(list).back(), 1);
    EXPECT_EQ(list.count, 200);
    EXPECT_EQ(ch[1].listedZOrder, 1000);
    DrawOrderEntry before[200];
    std::copy(list.entries, list.entries + 200, before);
    ASSERT_TRUE(DrawOrderUpdate(&list, &ch[1])) << "z equal to the listed z changes nothing";
    EXPECT_TRUE(std::equal(before, before + 200, list.entries,
                           [](auto &a, auto &b) { return a.zOrder == b.zOrder && a.channelIndex == b.channelIndex; }));
    DrawOrderRemove(&list, &ch[1]);
    EXPECT_EQ(list.count, 199);
    int at;
    // The search key is the pair of z order and channel index, so it names the exact entry just
    // removed. The position written to at is not checked.
    EXPECT_FALSE(DrawOrderFind(&list, {1000, 1}, &at));
    DrawOrderDispose(&list);
}

// ---- hit tests -------------------------------------------------------------------

TEST(SpriteHitTests, PointsAgreeWithThePolygon) {
    const Sprite kCases[] = {
        {50, 50, 30, 12, 15, 6, 3000, 0, false, false},
        {50, 50, 30, 12, 0, 0, 9000, 2500, false, false},
        {50, 50, 30, 12, 15, 6, 0, 0, true, true},
        {50, 50, 30, 12, 15, 6, 12345, -3000, true, false},
    };
    for (const Sprite &s : kCases) {
        SpriteChannel c = Make(s);
        // Mask 1 asks for click takers, so without this flag the second check would miss even
        // where the sprite covers the point.
        c.eventFlags = kSpriteTakesClicks;
        std::vector<KvlPointF> poly = Corners(s);
        for (int y = 20; y < 80; ++y)
            for (int x = 20; x < 80; ++x) {
                // A pixel belongs to the sprite when its centre lies in the polygon, hence the
                // added halves. The doubly flipped case spans x from 35 to 65 and so covers pixels
                // 35 to 64.
                bool want = Inside(poly, x + 0.5, y + 0.5);
                EXPECT_EQ(SpriteCoversPoint(&c, nullptr, x, y), want) << x << "," << y << " rotation " << s.rotation;
                EXPECT_EQ(HitTestSpriteAtPointWith(&c, nullptr, x, y, 1), want ? 1u : 0u);
            }
    }
}

TEST(SpriteHitTests, EventClassesAndMasks) {
    // The mask picks which sprites may answer, but the result lists the sprite's classes and is
    // not cut down to the mask: the fourth row asks for 1 and gets 3. Hiding a sprite stops the
    // match without handlers, while mask 255 still finds it unless 0x8000 is added.
    const struct {
        uint32_t eventFlags, displayFlags, mask;
        uint32_t want;
    } kCases[] = {
        {kSpriteTakesClicks, 0, 1, 1},
        {kSpriteTakesClicks, 0, 2, 0},
        {kSpriteTakesRollover, 0, 2, 2},
        {0, kSpriteHitWithoutHandlers, 1, 3},
        {0, kSpriteHitWithoutHandlers | kSpriteHidden, 1, 0},
        {0, 0, 255, 16},                     // any sprite; no classes gives 16
        {0, kSpriteHidden, 255 | 0x8000, 0}, // only visible ones
        {0, kSpriteHidden, 255, 16},
    };
    for (const auto &k : kCases) {
        SpriteChannel c = Make({10, 10, 10, 10, 0, 0, 0, 0, false, false}, 63, 2);
        c.eventFlags = k.eventFlags;
        c.displayFlags = k.displayFlags;
        // The point (12, 12) is well inside the 10 x 10 box at (10, 10), so the flags alone decide
        // the outcome.
        EXPECT_EQ(HitTestSpriteAtPointWith(&c, nullptr, 12, 12, k.mask), k.want) << k.eventFlags << "/" << k.mask;
    }
}

TEST(SpriteHitTests, MatteOfAStretchedBitmapIsScaled) {
    SpriteChannel c{};
    c.locH = 10;
    c.locV = 10;
    c.width = 8;
    c.height = 8;
    c.ink = 8 | kSpriteInkStretch;
    c.drawKind = kDrawKindBitmap;
    c.eventFlags = kSpriteTakesClicks;
    SpriteMemberGeometry m{1, 1, 4, 4, 0, 0, 63, 0, 0};
    ComputeSpriteGeometry(&c, &m, nullptr);
    // The matte is in member pixels, while the sprite is drawn at twice that size. Stage x 11 maps
    // back to (11 - 10) * 4 / 8 = 0.5, in the clear left half; x 14 maps to 2, the first covered
    // column.
    KvlRegion *matte = KvlRegionNewRect({2, 0, 4, 4}); // the right half of the member
    EXPECT_EQ(HitTestSpriteAtPointWith(&c, matte, 11, 11, 1), 0u);
    EXPECT_EQ(HitTestSpriteAtPointWith(&c, matte, 14, 11, 1), 1u);
    EXPECT_EQ(HitTestSpriteAtPointWith(&c, matte, 17, 17, 1), 1u);
    EXPECT_EQ(HitTestSpriteAtPointWith(&c, matte, 18, 17, 1), 0u) << "outside the sprite";
    KvlRegionDispose(matte);
}

// Intersect: some sample point lies in both; within: every sample point of a
// lies in b. Samples are a fine grid, and the cases keep clear of touching.
struct PairCase {
    const char *what;
    Sprite a, b;
};

TEST(SpriteHitTests, IntersectAndWithinAgreeWithSampledPolygons) {
    // The labels only identify a failing case; the expected answers come from the sampling below.
    // The crossing bars overlap although neither has a corner inside the other, so a test of
    // corners alone would miss them. The flipped copies coincide because (5, 3) is the centre of a
    // 10 x 6 box.
    const PairCase kCases[] = {
        {"apart", {10, 10, 10, 10, 0, 0, 0, 0, false, false}, {40, 10, 10, 10, 0, 0, 0, 0, false, false}},
        {"overlapping rects", {10, 10, 10, 10, 0, 0, 0, 0, false, false}, {15, 15, 10, 10, 0, 0, 0, 0, false, false}},
        {"rect inside rect", {12, 12, 4, 4, 0, 0, 0, 0, false, false}, {10, 10, 10, 10, 0, 0, 0, 0, false, false}},
        {"turned, corners apart but boxes overlapping",
         {20, 20, 20, 20, 10, 10, 4500, 0, false, false},
         {37, 37, 10, 10, 0, 0, 0, 0, false, false}},
        {"turned, meeting", {20, 20, 20, 20, 10, 10, 4500, 0, false, false}, {30, 18, 10, 4, 0, 0, 0, 0, false, false}},
        {"small inside turned",
         {20, 20, 4, 4, 2, 2, 0, 0, false, false},
         {20, 20, 20, 20, 10, 10, 4500, 0, false, false}},
        {"box of turned sprite only",
         {29, 20, 4, 4, 2, 2, 0, 0, false, false},
         {20, 20, 20, 20, 10, 10, 4500, 0, false, false}},
        {"skewed around a small one",
         {30, 30, 2, 2, 1, 1, 1000, 0, false, false},
         {30, 30, 30, 10, 15, 5, 0, 3000, false, false}},
        {"crossing bars", {30, 30, 40, 4, 20, 2, 0, 0, false, false}, {30, 30, 40, 4, 20, 2, 9000, 0, false, false}},
        {"flipped copies coincide",
         {30, 30, 10, 6, 5, 3, 0, 0, true, false},
         {30, 30, 10, 6, 5, 3, 0, 0, false, false}},
    };
    for (const PairCase &c : kCases) {
        SpriteChannel a = Make(c.a), b = Make(c.b);
        std::vector<KvlPointF> pa = Corners(c.a), pb = Corners(c.b);
        // Starting with all as true means one sample of a outside b is enough to deny containment.
        // The sampled area must hold all of a, or a part lying outside b could go unseen.
        bool any = false, all = true;
        for (double y = -20; y < 90; y += 0.25)
            for (double x = -20; x < 90; x += 0.25) {
                bool inA = Inside(pa, x, y), inB = Inside(pb, x, y);
                any = any || (inA && inB);
                if (inA && !inB) all = false;
            }
        EXPECT_EQ(SpritesIntersect(&a, nullptr, &b, nullptr), any ? 1 : 0) << c.what;
        EXPECT_EQ(SpriteWithinSprite(&a, nullptr, &b, nullptr), all ? 1 : 0) << c.what;
    }
    SpriteChannel empty{};
    SpriteChannel one = Make({10, 10, 10, 10, 0, 0, 0, 0, false, false});
    EXPECT_EQ(SpritesIntersect(&empty, nullptr, &one, nullptr), 0) << "an empty channel meets nothing";
}

TEST(SpriteHitTests, MattesDecideWhenTheSecondSpriteHasOne) {
    // b: a 10 x 10 bitmap whose matte is its left half; a: a 2 x 2 sprite.
    KvlRegion *leftHalf = KvlRegionNewRect({0, 0, 5, 10});
    KvlRegion *full = KvlRegionNewRect({0, 0, 2, 2});
    for (int turned = 0; turned < 2; ++turned) {
        // Three full turns plus a hundredth of a degree moves an edge of 10 pixels by less than
        // 0.002, so the same answers hold, yet the sprite is no longer a whole turn and cannot be
        // plain.
        SpriteChannel b = Make({0, 0, 10, 10, 0, 0, turned ? 36000 * 3 + 1 : 0, 0, false, false});
        const struct {
            int x;
            bool meet, within;
        } kCases[] = {{1, true, true}, {4, true, false}, {7, false, false}};
        for (const auto &k : kCases) {
            SpriteChannel a = Make({k.x, 4, 2, 2, 0, 0, 0, 0, false, false});
            EXPECT_EQ(SpritesIntersect(&a, nullptr, &b, leftHalf), k.meet ? 1 : 0) << k.x << " turned " << turned;
            EXPECT_EQ(SpriteWithinSprite(&a, nullptr, &b, leftHalf), k.within ? 1 : 0) << k.x << " turned " << turned;
            EXPECT_EQ(SpritesIntersect(&a, full, &b, leftHalf), k.meet ? 1 : 0) << "both mattes, " << k.x;
            EXPECT_EQ(SpriteWithinSprite(&a, full, &b, leftHalf), k.within ? 1 : 0) << "both mattes, " << k.x;
            // a's matte alone counts for nothing.
            EXPECT_EQ(SpritesIntersect(&a, full, &b, nullptr), 1) << k.x;
        }
    }
    KvlRegionDispose(leftHalf);
    KvlRegionDispose(full);
}

TEST(SpriteHitTests, TopSpriteWalksFromTheTop) {
    std::vector<SpriteChannel> ch(3);
    DrawOrderList order{};
    for (int i = 0; i < 3; ++i) {
        // Make returns a fresh channel, so the index, z order and flags have to be set after it,
        // and the list updated last.
        ch[size_t(i)] = Make({0, 0, 10, 10, 0, 0, 0, 0, false, false}, 63, 2);
        ch[size_t(i)].channelIndex = i;
        ch[size_t(i)].zOrder = 3 - i; // channel 0 on top
        ch[size_t(i)].eventFlags = kSpriteTakesClicks;
        DrawOrderUpdate(&order, &ch[size_t(i)]);
    }
    // Captures nothing, so it can be passed as a plain callback; the unused first parameter
    // receives the null context.
    auto hit = [](void *, const SpriteChannel *c, int32_t x, int32_t y) {
        return HitTestSpriteAtPointWith(c, nullptr, x, y, 1);
    };
    uint32_t classes;
    EXPECT_EQ(TopSpriteAt(&order, ch.data(), 3, 5, 5, hit, nullptr, &classes), 0);
    EXPECT_EQ(classes, 1u);
    // The list is untouched, so channel 0 is still on top but no longer answers, and the walk goes
    // on to channel 1.
    ch[0].eventFlags = 0;
    EXPECT_EQ(TopSpriteAt(&order, ch.data(), 3, 5, 5, hit, nullptr, &classes), 1);
    EXPECT_EQ(TopSpriteAt(&order, ch.data(), 3, 50, 5, hit, nullptr, &classes), -1);
    // With a count of 1, channel 0 alone may be looked at, and its flags were cleared above.
    // Channels 1 and 2 are still listed and would be hit if the limit were ignored.
    EXPECT_EQ(TopSpriteAt(&order, ch.data(), 1, 5, 5, hit, nullptr, &classes), -1)
        << "indexes past the array are skipped";
    DrawOrderDispose(&order);
}

} // namespace
