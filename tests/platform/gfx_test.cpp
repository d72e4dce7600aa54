// Regions, colour tables, pixel packing, shapes, quads, mattes, screens and
// windows of the drawing layer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

#include "platform/gfx.h"
#include "platform/screen.h"

namespace {

// ---- regions against a bitmap of the same rects ------------------------------------

using Cells = std::set<std::pair<int, int>>;

// Rects are half-open: right and bottom are outside. An empty or inverted rect adds nothing, and
// cells covered twice count once, which makes the set a plain model of a union.
Cells CellsOf(const std::vector<KvlRect> &rects) {
    Cells c;
    for (const KvlRect &r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) c.insert({x, y});
    return c;
}

// Turns a region back into cells and checks on the way that its rectangles are in normal form. Two
// equal cell sets then mean equal areas, whatever way the regions were built.
Cells CellsOf(const KvlRegion *region) {
    const KvlRect *rects = nullptr;
    int n = KvlRegionRects(region, &rects);
    Cells c;
    for (int i = 0; i < n; ++i) {
        // Banded, disjoint rectangles: no cell twice.
        for (int y = rects[i].top; y < rects[i].bottom; ++y)
            for (int x = rects[i].left; x < rects[i].right; ++x) EXPECT_TRUE(c.insert({x, y}).second);
        if (i > 0) {
            // Rectangles come in order of top edge, then from left to right with a gap between
            // them. Within one band {0, 0, 3, 2} followed by {3, 0, 5, 2} fails, since two that
            // touch should have been joined; a left edge of 4 passes.
            EXPECT_TRUE(rects[i - 1].top < rects[i].top ||
                        (rects[i - 1].top == rects[i].top && rects[i - 1].right < rects[i].left));
        }
    }
    return c;
}

// Builds the union one rect at a time, with r as both operand and destination. The caller disposes
// of the result.
KvlRegion *RegionOf(const std::vector<KvlRect> &rects) {
    KvlRegion *r = KvlRegionNew();
    for (const KvlRect &x : rects) EXPECT_TRUE(KvlRegionUnionRect(r, r, x));
    return r;
}

TEST(Regions, AlgebraAgreesWithTheCellsOfRandomRects) {
    // A fixed seed, so a failing round comes up again on the next run.
    std::mt19937 rng(18);
    // Edges start between -4 and 15 and sides run from 0 to 8, so negative coordinates, overlaps
    // and empty rects all come up. The braces fix the order of the calls to rng, which the
    // repeatable sequence relies on.
    auto rect = [&] {
        int l = int(rng() % 20) - 4, t = int(rng() % 20) - 4;
        return KvlRect{l, t, l + int(rng() % 9), t + int(rng() % 9)};
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<KvlRect> ra, rb;
        // Between 0 and 4 rects; with 0 the operand is an empty region.
        for (int i = 0, n = int(rng() % 5); i < n; ++i) ra.push_back(rect());
        for (int i = 0, n = int(rng() % 5); i < n; ++i) rb.push_back(rect());
        Cells ca = CellsOf(ra), cb = CellsOf(rb), want;
        KvlRegion *a = RegionOf(ra), *b = RegionOf(rb), *out = KvlRegionNew();
        ASSERT_EQ(CellsOf(a), ca);

        ASSERT_TRUE(KvlRegionIntersect(out, a, b));
        want.clear();
        for (auto c : ca)
            if (cb.count(c)) want.insert(c);
        EXPECT_EQ(CellsOf(out), want);
        // The yes-or-no query has to agree with the computed intersection, including when an
        // operand is empty.
        EXPECT_EQ(KvlRegionIntersects(a, b), !want.empty());

        ASSERT_TRUE(KvlRegionSubtract(out, a, b));
        want.clear();
        for (auto c : ca)
            if (!cb.count(c)) want.insert(c);
        EXPECT_EQ(CellsOf(out), want);
        // a lies within b when nothing of a remains after taking b away, so an empty a is within
        // whatever b is.
        EXPECT_EQ(KvlRegionWithin(a, b), want.empty());

        // Comes after the other operations because it overwrites a, which they still need as the
        // original operand. From here on a is the union, and the probe below is tested against
        // that.
        ASSERT_TRUE(KvlRegionUnion(a, a, b)); // the destination may be an operand
        want = ca;
        want.insert(cb.begin(), cb.end());
        EXPECT_EQ(CellsOf(a), want);
        KvlRect probe = rect();
        // An empty probe runs the loop zero times and leaves these values standing: a region
        // contains an empty rect, but does not intersect it.
        bool all = true, any = false;
        for (int y = probe.top; y < probe.bottom; ++y)
            for (int x = probe.left; x < probe.right; ++x) {
                bool in = want.count({x, y}) > 0;
                all = all && in;
                any = any || in;
                EXPECT_EQ(KvlRegionContainsPoint(a, x, y), in);
            }
        EXPECT_EQ(KvlRegionContainsRect(a, probe), all);
        EXPECT_EQ(KvlRegionIntersectsRect(a, probe), any);
        KvlRegionDispose(a);
        KvlRegionDispose(b);
        KvlRegionDispose(out);
    }
}

TEST(Regions, MapScalesBetweenBoxesAndOffsetMoves) {
    KvlRegion *r = KvlRegionNewRect({1, 1, 3, 2});
    // The box doubles in size and moves to 10: left 10 + 1 * 2 = 12, right 10 + 3 * 2 = 16, top
    // 12, bottom 10 + 2 * 2 = 14.
    ASSERT_TRUE(KvlRegionMap(r, r, {0, 0, 4, 4}, {10, 10, 18, 18}));
    EXPECT_EQ(CellsOf(r), CellsOf(std::vector<KvlRect>{{12, 12, 16, 14}}));
    KvlRegionOffset(r, -12, -12);
    KvlRect b = KvlRegionBounds(r);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.bottom, 2);
    // A source box without width gives no scale to map by, so the call must report failure.
    EXPECT_FALSE(KvlRegionMap(r, r, {0, 0, 0, 4}, {0, 0, 4, 4})) << "an empty source box";
    // Extreme edges do not overflow.
    KvlRegionSetRect(r, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    // The width of this box is 4294967295, beyond int32_t, so the scaling has to be done in a
    // wider type.
    ASSERT_TRUE(KvlRegionMap(r, r, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 10, 10}));
    EXPECT_TRUE(KvlRegionContainsRect(r, {0, 0, 10, 10}));
    KvlRegionDispose(r);
}

// ---- colour tables and pixel packing ----------------------------------------------

TEST(ColourTables, StoredEntriesRoundTripAndNearestPicksTheClosest) {
    KvlColorTable *t = KvlColorTableNew(3);
    t->entries[0] = {65535, 65535, 65535};
    t->entries[1] = {65535, 0, 0};
    t->entries[2] = {0, 0, 0};
    uint8_t bytes[24];
    ASSERT_TRUE(KvlColorTableWriteSpecs(t, bytes, sizeof bytes));
    // A stored entry takes eight bytes: a 16-bit index, then red, green and blue in 16 bits, high
    // byte first. Three entries fill the 24 bytes exactly, and 23 are refused for writing and for
    // reading.
    const uint8_t second[8] = {0, 1, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes + 8, second, 8));
    EXPECT_FALSE(KvlColorTableWriteSpecs(t, bytes, 23));
    KvlColorTable *back = KvlColorTableReadSpecs(bytes, sizeof bytes, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->entries[1].red, 65535);
    // Byte 17 is the low byte of the third entry's index. Turning 2 into 7 points outside a table
    // of three, and the read must then fail as a whole.
    bytes[16 + 1] = 7; // an index outside the table
    EXPECT_EQ(KvlColorTableReadSpecs(bytes, sizeof bytes, 3), nullptr);
    EXPECT_EQ(KvlColorTableReadSpecs(bytes, 23, 3), nullptr);

    KvlColorSpec spec;
    ASSERT_TRUE(KvlColorTableGetSpec(t, 1, &spec));
    EXPECT_EQ(spec.value, 1);
    EXPECT_FALSE(KvlColorTableGetSpec(t, 3, &spec));
    // Red and black differ from this colour equally in green and blue, but red is 15535 away in
    // the red channel and black 50000, so entry 1 wins.
    EXPECT_EQ(KvlColorTableNearest(t, 50000, 10000, 9000), 1);
    EXPECT_EQ(KvlColorTableNearest(t, 20000, 20000, 20000), 2);
    EXPECT_EQ(KvlColorTableRgb(t, 1), 0xFF0000u);
    // An index past the end reads as black and not as an error.
    EXPECT_EQ(KvlColorTableRgb(t, 9), 0u);

    // The inverse table answers what the search answers.
    KvlInverseTable *inv = KvlInverseTableNew(t);
    // Five samples of the 15-bit colours. Multiplying an 8-bit channel by 257 spreads it over 16
    // bits, so 255 becomes 65535 and matches the range the search works in.
    for (uint32_t c15 : {0u, 0x7FFFu, 0x7C00u, 0x4210u, 0x3DEFu})
        EXPECT_EQ(inv->index[c15], KvlColorTableNearest(t, uint16_t((Kvl15ToRgb(c15) >> 16) * 257),
                                                        uint16_t((Kvl15ToRgb(c15) >> 8 & 255) * 257),
                                                        uint16_t((Kvl15ToRgb(c15) & 255) * 257)));
    KvlInverseTableDispose(inv);
    KvlColorTableDispose(t);
    KvlColorTableDispose(back);
}

TEST(PixelPacking, EachDepthPacksWhereItShould) {
    // The leftmost pixel takes the highest bits of a byte. At depth 1, x 9 is the second bit of
    // byte 1, 0x40; at depth 2, x 1 with value 3 is 3 << 4 = 0x30; at depth 4, x 3 is the low half
    // of byte 1.
    const struct {
        int depth, x;
        uint32_t value;
        int byte;
        uint8_t bits;
    } kCases[] = {
        {1, 0, 1, 0, 0x80},   {1, 9, 1, 1, 0x40},   {2, 1, 3, 0, 0x30},    {2, 4, 2, 1, 0x80},
        {4, 0, 0xA, 0, 0xA0}, {4, 3, 0x5, 1, 0x05}, {8, 2, 0x7E, 2, 0x7E},
    };
    for (const auto &c : kCases) {
        KvlImage *image = KvlImageNew(16, 2, c.depth);
        KvlPixels p{};
        ASSERT_TRUE(KvlImageBeginPixels(image, &p));
        KvlPixelSet(p, c.x, 1, c.value);
        // Draws into row 1 so that the row stride counts too. Comparing the whole byte also shows
        // that the neighbouring pixels sharing it kept their zeros.
        EXPECT_EQ(p.base[image->rowBytes + c.byte], c.bits) << "depth " << c.depth << " x " << c.x;
        EXPECT_EQ(KvlPixelGet(p, c.x, 1), c.value);
        EXPECT_EQ(KvlPixelGet(p, c.x, 0), 0u);
        KvlImageEndPixels(image);
        KvlImageDispose(image);
    }
    // A bottom-up record reads its top row last in memory.
    uint8_t rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // The base points at the top row, which is the second in memory; the next row down lies four
    // bytes before it. So (3, 1) reads rows[0][3], which is 4.
    KvlPixels up{&rows[1][0], 4, 1, 4, 2, 8, nullptr, nullptr};
    EXPECT_EQ(KvlPixelGet(up, 0, 0), 5u);
    EXPECT_EQ(KvlPixelGet(up, 3, 1), 4u);
    // 1 bit: black below 385 of R + G + B.
    KvlPixels one{&rows[0][0], 4, 0, 8, 1, 1, nullptr, nullptr};
    // Three times 128 is 384, just under the limit, giving the set bit for black. One more in red
    // reaches 385 and gives white.
    EXPECT_EQ(KvlRgbToPixel(one, 0x808080), 1u); // 384
    EXPECT_EQ(KvlRgbToPixel(one, 0x818080), 0u); // 385
}

// ---- shapes ------------------------------------------------------------------------

int CountSet(KvlImage *image) {
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    int n = 0;
    // Counts pixels that are not white by comparing with the 32-bit value, so it is meant for
    // images such as those White makes.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) n += KvlPixelGet(p, x, y) != 0xFFFFFF;
    KvlImageEndPixels(image);
    return n;
}

KvlImage *White(int w, int h) {
    KvlImage *image = KvlImageNew(w, h, 32);
    KvlPort *port = KvlPortNew(image);
    // A new image starts out as zeros, which is black at 32 bits; erasing is what makes it white.
    KvlEraseRect(port, {0, 0, w, h});
    KvlPortDispose(port);
    return image;
}

TEST(Shapes, CoverageOfEachShape) {
    // The filled rect is 10 by 6, so 60. A frame of 2 leaves a hole of 6 by 2, so 48. The last
    // line has a 2 by 2 pen moving over eight places in a row, which covers 9 columns and 2 rows,
    // so 18.
    const struct {
        int shape;
        KvlRect rect;
        int corner, lineSize;
        bool filled;
        int pixels;
    } kCases[] = {
        {kKvlShapeRect, {2, 2, 12, 8}, 0, 0, true, 60},
        {kKvlShapeRect, {2, 2, 12, 8}, 0, 2, false, 60 - 6 * 2},
        {kKvlShapeRect, {2, 2, 12, 8}, 0, 9, false, 60}, // thicker than half: solid
        {kKvlShapeRect, {2, 2, 12, 8}, 0, 0, false, 0},  // no line
        {kKvlShapeOval, {0, 0, 16, 16}, 0, 0, true, 0},  // counted below
        {kKvlShapeLine, {0, 0, 8, 8}, 0, 1, false, 8},   // the diagonal
        {kKvlShapeLineUp, {0, 0, 8, 8}, 0, 1, false, 8},
        {kKvlShapeLine, {0, 0, 8, 1}, 0, 2, false, 18}, // a 2-pixel pen along a row
        {kKvlShapeRect, {12, 2, 2, 8}, 0, 0, true, 0},  // inverted rect
    };
    for (const auto &c : kCases) {
        KvlImage *image = White(20, 20);
        KvlPort *port = KvlPortNew(image);
        KvlTransfer t = KvlTransferOf(kKvlModeCopy);
        if (c.filled) ASSERT_TRUE(KvlFillShape(port, c.shape, c.rect, c.corner, nullptr, t));
        else ASSERT_TRUE(KvlFrameShape(port, c.shape, c.rect, c.corner, c.lineSize, t));
        int want = c.pixels;
        if (c.shape == kKvlShapeOval) {
            // The count is worked out here instead of being written in the table: a pixel belongs
            // to the oval when its centre, half a pixel in from its corner, is no more than 8 from
            // the middle.
            want = 0; // pixel centres inside the circle of radius 8 about (8, 8)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) want += std::pow(x + 0.5 - 8, 2) + std::pow(y + 0.5 - 8, 2) <= 64;
        }
        EXPECT_EQ(CountSet(image), want) << "shape " << c.shape << " line " << c.lineSize;
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
}

TEST(Shapes, PatternsAlignToTheImageAndClipsHold) {
    KvlImage *image = White(16, 16);
    KvlPort *port = KvlPortNew(image);
    // The high bit is the leftmost pixel and a set bit is drawn black. 0xAA starts row 0 with
    // black, 0x55 starts row 1 with white.
    KvlPattern checker{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
    KvlPortSetClip(port, {0, 0, 16, 8});
    ASSERT_TRUE(KvlFillShape(port, kKvlShapeRect, {-100, -100, 100, 100}, 0, &checker, KvlTransferOf(kKvlModeCopy)));
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    EXPECT_EQ(KvlPixelGet(p, 0, 0), 0u);
    EXPECT_EQ(KvlPixelGet(p, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(KvlPixelGet(p, 0, 1), 0xFFFFFFu);
    EXPECT_EQ(KvlPixelGet(p, 0, 8), 0xFFFFFFu) << "outside the clip";
    KvlImageEndPixels(image);
    // The clip leaves 16 by 8 pixels, and the checker blackens half of those.
    EXPECT_EQ(CountSet(image), 64);
    // Inverting twice gives the image back.
    ASSERT_TRUE(KvlInvertShape(port, kKvlShapeOval, {0, 0, 16, 16}, 0));
    ASSERT_TRUE(KvlInvertShape(port, kKvlShapeOval, {0, 0, 16, 16}, 0));
    // The clip is still set, so both inversions touched the upper eight rows alone; the lower half
    // of the oval was left white.
    EXPECT_EQ(CountSet(image), 64);
    KvlPortDispose(port);
    KvlImageDispose(image);
}

// ---- quads -------------------------------------------------------------------------

TEST(Quads, AQuarterTurnCopyIsTheImageTurned) {
    KvlImage *src = KvlImageNew(4, 3, 32), *dst = White(8, 8);
    KvlPixels s{}, d{};
    KvlImageBeginPixels(src, &s);
    // Puts a different value in each source pixel, row in the high digit and column in the low
    // one, so a pixel that lands in the wrong place can be told by its value.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) KvlPixelSet(s, x, y, uint32_t(y * 16 + x));
    KvlImageEndPixels(src);
    // Top-left of the source goes to the quad's top-left at (5, 1); its top
    // edge runs down, its left edge runs left: a quarter turn clockwise.
    KvlQuad q{{{5, 1}, {5, 5}, {2, 5}, {2, 1}}};
    KvlPort *port = KvlPortNew(dst);
    ASSERT_TRUE(KvlTransferQuad(port, q, src, {0, 0, 4, 3}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy)));
    KvlImageBeginPixels(dst, &d);
    // Source (x, y) must land at (4 - y, 1 + x): the corner (3, 2), value 35, goes to (2, 4).
    // Width and height change places, so the picture fills columns 2 to 4 and rows 1 to 4.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(KvlPixelGet(d, 4 - y, 1 + x), uint32_t(y * 16 + x)) << x << "," << y;
    EXPECT_EQ(KvlPixelGet(d, 1, 1), 0xFFFFFFu);
    KvlImageEndPixels(dst);
    // Quads with infinite or NaN corners draw nothing and do not hang.
    KvlQuad bad{{{NAN, 0}, {1e300, 0}, {INFINITY, 1}, {0, 1}}};
    // The result is still true: a quad that cannot cover a pixel counts as nothing to draw and not
    // as a failed draw.
    EXPECT_TRUE(KvlTransferQuad(port, bad, src, {0, 0, 4, 3}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy)));
    KvlPortDispose(port);
    KvlImageDispose(src);
    KvlImageDispose(dst);
}

TEST(Quads, ScaledRectCopyTakesTheNearestSourcePixel) {
    KvlImage *src = KvlImageNew(2, 2, 8), *dst = KvlImageNew(4, 4, 8);
    KvlPixels s{};
    KvlImageBeginPixels(src, &s);
    KvlPixelSet(s, 1, 0, 9);
    KvlPixelSet(s, 0, 1, 5);
    KvlImageEndPixels(src);
    KvlPort *port = KvlPortNew(dst);
    // Twice the size in both directions, so a destination pixel takes the source at x / 2, y / 2
    // rounded down. (3, 1) reads (1, 0) and gets 9; (1, 3) reads (0, 1) and gets 5.
    ASSERT_TRUE(KvlTransferRect(port, {0, 0, 4, 4}, src, {0, 0, 2, 2}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy)));
    KvlPixels d{};
    KvlImageBeginPixels(dst, &d);
    EXPECT_EQ(KvlPixelGet(d, 3, 1), 9u);
    EXPECT_EQ(KvlPixelGet(d, 2, 0), 9u);
    EXPECT_EQ(KvlPixelGet(d, 1, 3), 5u);
    // Reads source (1, 1), which was not set and so is still 0.
    EXPECT_EQ(KvlPixelGet(d, 3, 3), 0u);
    KvlImageEndPixels(dst);
    KvlPortDispose(port);
    KvlImageDispose(src);
    KvlImageDispose(dst);
}

// ---- mattes and masked copies ---------------------------------------------------

TEST(Mattes, TheMatteLeavesOutOnlyWhiteReachableFromTheBorder) {
    // A black ring with a white hole, on white.
    KvlImage *image = White(7, 7);
    KvlPort *port = KvlPortNew(image);
    // The ring runs through columns and rows 1 to 5 and is one pixel thick, which leaves a white
    // hole from 2 to 4 and a white border around it.
    KvlFrameShape(port, kKvlShapeRect, {1, 1, 6, 6}, 0, 1, KvlTransferOf(kKvlModeCopy));
    // Both calls return new regions, which are disposed of at the end. The mask holds the black
    // pixels alone; the matte also takes in white that is closed off from the border.
    KvlRegion *matte = KvlMakeMatte(image), *mask = KvlMakeMask(image);
    EXPECT_TRUE(KvlRegionContainsPoint(matte, 3, 3)) << "the enclosed hole is inside the matte";
    EXPECT_FALSE(KvlRegionContainsPoint(mask, 3, 3)) << "but not in the mask";
    EXPECT_TRUE(KvlRegionContainsPoint(mask, 1, 1));
    EXPECT_FALSE(KvlRegionContainsPoint(matte, 0, 0));
    KvlRegion *box = KvlRegionNewRect({1, 1, 6, 6});
    // Ring and hole together are a full square, so the matte has to equal one plain rectangle.
    EXPECT_TRUE(KvlRegionEqual(matte, box));
    KvlRegionDispose(box);

    // A copy through the mask moved by (1, 0) draws where the mask holds at x - 1.
    KvlImage *dst = KvlImageNew(7, 7, 32);
    KvlPort *out = KvlPortNew(dst);
    ASSERT_TRUE(KvlTransferRect(out, {0, 0, 7, 7}, image, {0, 0, 7, 7}, mask, 1, 0, KvlTransferOf(kKvlModeCopy)));
    KvlPixels d{};
    KvlImageBeginPixels(dst, &d);
    EXPECT_EQ(KvlPixelGet(d, 2, 1), 0u) << "mask (1, 1): the source pixel (2, 1) is black";
    EXPECT_EQ(KvlPixelGet(d, 1, 1), 0u) << "mask (0, 1) is out: left as it was (0)";
    EXPECT_EQ(KvlPixelGet(d, 3, 2), 0u) << "mask (2, 2) is out";
    // The offset moves the mask and not the picture. The pixel comes from (6, 3), on the white
    // border, though the mask holds there because of the ring at (5, 3).
    EXPECT_EQ(KvlPixelGet(d, 6, 3), 0xFFFFFFu) << "mask (5, 3) is in: the source is white there";
    KvlImageEndPixels(dst);
    KvlRegionDispose(matte);
    KvlRegionDispose(mask);
    KvlPortDispose(port);
    KvlPortDispose(out);
    KvlImageDispose(image);
    KvlImageDispose(dst);
}

// ---- screens and windows -------------------------------------------------------

TEST(Screens, DefaultListIsSettableAndChecked) {
    // The screen list is shared by the whole process, so the test starts from the default and puts
    // it back at the end for whatever runs next.
    KvlResetScreens();
    KvlScreen s;
    ASSERT_EQ(KvlScreenCount(), 1);
    ASSERT_TRUE(KvlGetScreen(0, &s));
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 768);
    EXPECT_EQ(KvlMainScreenDepth(), 32);
    const KvlScreen two[2] = {{0, 0, 640, 480, 8}, {640, 0, 800, 600, 16}};
    ASSERT_TRUE(KvlSetScreens(two, 2));
    // The main screen is the first in the list, so its depth is now 8.
    EXPECT_EQ(KvlMainScreenDepth(), 8);
    EXPECT_EQ(KvlScreenAtPoint(700, 10), 1);
    // A point on no screen falls back to the main one, index 0, so the answer can be used as an
    // index.
    EXPECT_EQ(KvlScreenAtPoint(-5, -5), 0);
    const KvlScreen bad[1] = {{0, 0, 10, 10, 12}};
    EXPECT_FALSE(KvlSetScreens(bad, 1));
    EXPECT_FALSE(KvlSetScreens(two, 0));
    // The refused calls, one with a depth of 12 and one with no screens, left the earlier list of
    // two in place.
    EXPECT_EQ(KvlScreenCount(), 2);
    KvlResetScreens();
    EXPECT_EQ(KvlMainScreenDepth(), 32);
}

TEST(Windows, CopiesLandInTheFrameClippedToBoth) {
    KvlWindow *w = KvlWindowNew(10, 10, 8, 8);
    ASSERT_NE(w, nullptr);
    KvlImage *stage = KvlImageNew(12, 4, 8);
    KvlColorTable *t = KvlColorTableNew(256);
    // The stage stores indexes, so the copy into the 32-bit frame needs a table to turn them into
    // colours.
    KvlImageAttach(stage, nullptr, t);
    KvlPixels p{};
    KvlImageBeginPixels(stage, &p);
    for (int x = 0; x < 12; ++x) KvlPixelSet(p, x, 1, 255);
    KvlImageEndPixels(stage);
    // The second rect reaches beyond both sides. The stage limits it to 12 by 4 and the frame to 8
    // by 8, which leaves columns 6 and 7 of rows 0 to 3. Columns 3 to 5 belong to neither rect.
    const KvlRect rects[2] = {{0, 0, 3, 3}, {6, -5, 40, 40}};
    ASSERT_TRUE(KvlWindowCopyRects(w, stage, rects, 2));
    KvlImageBeginPixels(w->frame, &p);
    EXPECT_EQ(KvlPixelGet(p, 1, 1), 0u) << "index 255 of the grey table is black";
    EXPECT_EQ(KvlPixelGet(p, 4, 1), 0xFFFFFFu) << "not copied: the window's white";
    EXPECT_EQ(KvlPixelGet(p, 7, 1), 0u);
    EXPECT_EQ(KvlPixelGet(p, 7, 0), 0xFFFFFFu) << "index 0 is white";
    KvlImageEndPixels(w->frame);
    KvlWindowInvalidate(w, {0, 0, 2, 2});
    // Invalid areas use the same coordinates as the frame, starting at 0, and not the window's
    // place on the screen. The region belongs to the window and is not disposed of here.
    EXPECT_TRUE(KvlRegionContainsPoint(w->invalid, 1, 1));
    KvlWindowDispose(w);
    KvlImageDispose(stage);
    KvlColorTableDispose(t);
}

} // namespace

namespace {

TEST(DrawingErrors, AFailedDrawIsReportedUntilCleared) {
    // The error is kept outside the port and the images, so one left by an earlier draw would
    // upset the checks below.
    KvlGfxClearError();
    KvlImage *src = KvlImageNew(2, 2, 32), *dst = KvlImageNew(2, 2, 32);
    KvlPort *port = KvlPortNew(dst);
    // Kept so that it can be put back. The second copy needs the pixels, and the image must have
    // them again by the time it is disposed of.
    KvlHandle pixels = src->pixels;
    src->pixels = nullptr; // an image whose pixels cannot be had
    EXPECT_FALSE(KvlTransferRect(port, {0, 0, 2, 2}, src, {0, 0, 2, 2}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy)));
    EXPECT_TRUE(KvlGfxDrawingFailed());
    EXPECT_EQ(KvlGfxLastError(), kKvlGfxErrPixels);
    src->pixels = pixels;
    EXPECT_TRUE(KvlTransferRect(port, {0, 0, 2, 2}, src, {0, 0, 2, 2}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy)));
    // The error stays until it is cleared, so a caller can make a run of draws and ask once at the
    // end.
    EXPECT_TRUE(KvlGfxDrawingFailed()) << "a later success does not hide the failure";
    KvlGfxClearError();
    EXPECT_FALSE(KvlGfxDrawingFailed());
    EXPECT_EQ(KvlGfxLastError(), kKvlGfxErrNone);
    KvlPortDispose(port);
    KvlImageDispose(src);
    KvlImageDispose(dst);
}

// ---- alpha --------------------------------------------------------------------------

// A 32-bit source of one row of the given alpha bytes, all one colour, drawn
// over a destination of one colour by rect and by quad copy.
TEST(Alpha, EachPixelCoversItsPlaceByItsAlpha) {
    const uint32_t src = 0xFA2878, dst = 0x0AC85A; // (250, 40, 120) over (10, 200, 90)
    const std::vector<uint32_t> alphas = {0, 1, 64, 128, 200, 254, 255};
    const int w = static_cast<int>(alphas.size());
    auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); };
    // The level matters to the blend alone in the expected values below; the other two modes carry
    // 256, the full level.
    struct Mode {
        int32_t mode, level;
    } modes[] = {{kKvlModeCopy, 256}, {kKvlModeBlend, 128}, {kKvlModeDarkest, 256}};
    for (const Mode &m : modes)
        for (int quad = 0; quad < 2; ++quad)
            for (int alphaOn = 0; alphaOn < 2; ++alphaOn) {
                KvlImage *s = KvlImageNew(w, 1, 32), *d = KvlImageNew(w, 1, 32);
                // The same words are drawn with and without this. At 0 the top byte is not read as
                // alpha, and the source covers fully whatever that byte holds.
                s->alphaBits = alphaOn ? 8 : 0;
                KvlPixels sp{}, dp{};
                ASSERT_TRUE(KvlImageBeginPixels(s, &sp));
                for (int x = 0; x < w; ++x) {
                    const uint32_t word = alphas[static_cast<size_t>(x)] << 24 | src;
                    // Writes the whole word, so the alpha in the top byte reaches memory along
                    // with the colour.
                    std::memcpy(KvlPixelsRow(sp, 0) + 4 * x, &word, 4);
                }
                KvlImageEndPixels(s);
                ASSERT_TRUE(KvlImageBeginPixels(d, &dp));
                for (int x = 0; x < w; ++x) KvlPixelSet(dp, x, 0, dst);
                KvlImageEndPixels(d);
                KvlPort *port = KvlPortNew(d);
                KvlTransfer t = KvlTransferOf(m.mode);
                t.level = m.level;
                if (quad) {
                    // The quad has the corners of the rect, so both ways of drawing must give the
                    // same pixels.
                    KvlQuad q = KvlQuadOfRect({0, 0, w, 1});
                    ASSERT_TRUE(KvlTransferQuad(port, q, s, {0, 0, w, 1}, nullptr, 0, 0, t));
                } else {
                    ASSERT_TRUE(KvlTransferRect(port, {0, 0, w, 1}, s, {0, 0, w, 1}, nullptr, 0, 0, t));
                }
                ASSERT_TRUE(KvlImageBeginPixels(d, &dp));
                for (int x = 0; x < w; ++x) {
                    // Without alpha the pixel counts as fully opaque, which makes the last step
                    // below give the mode's result unchanged.
                    const int a = alphaOn ? static_cast<int>(alphas[static_cast<size_t>(x)]) : 255;
                    uint32_t want = 0;
                    for (int shift = 0; shift <= 16; shift += 8) {
                        const int sv = channel(src, shift), dv = channel(dst, shift);
                        int o = sv;
                        // The mode is applied first, and its result is then laid over the
                        // destination by alpha. For red at level 128 this gives (250 * 128 + 10 *
                        // 128 + 128) >> 8 = 130.
                        if (m.mode == kKvlModeBlend) o = (sv * m.level + dv * (256 - m.level) + 128) >> 8;
                        if (m.mode == kKvlModeDarkest) o = std::min(sv, dv);
                        // Rounded to nearest. The blended red of 130 at alpha 64 over 10 gives
                        // (8320 + 1910 + 127) / 255 = 40. Alpha 0 gives back the destination
                        // exactly, and 255 the mode's result.
                        want |= static_cast<uint32_t>((o * a + dv * (255 - a) + 127) / 255) << shift;
                    }
                    EXPECT_EQ(KvlPixelToRgb(dp, KvlPixelGet(dp, x, 0)), want)
                        << "mode " << m.mode << (quad ? " quad" : " rect")
                        << (alphaOn ? " alpha " : " no alpha, top byte ") << alphas[static_cast<size_t>(x)];
                }
                KvlImageEndPixels(d);
                KvlPortDispose(port);
                KvlImageDispose(s);
                KvlImageDispose(d);
            }
}

} // namespace
