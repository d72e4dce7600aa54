// The coverage blitter: run codes, weights and the blend arithmetic, depths,
// clipping against the destination, the source and the mask's own extent.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "score/blitter.h"

namespace {

// The blend as a weighted mean rounded the table's way, written out.
uint32_t Mix(uint32_t s, uint32_t d, int k) {
    // Both branches subtract the smaller value from the larger because the operands are unsigned,
    // and a plain s - d would wrap when the source is darker. Integer division rounds down towards
    // the smaller operand, so the direction matters: Mix(0, 31, 6) is 31 * 9 / 15 = 18. Weight 15
    // gives s and weight 0 gives d.
    return s >= d ? d + (s - d) * uint32_t(k) / 15 : s + (d - s) * uint32_t(15 - k) / 15;
}
// Mixes the three colour bytes separately so that rounding in one cannot carry into its neighbour;
// the top byte of the result stays 0. Red over white at weight 7 gives 255 for red and 255 * 8 /
// 15 = 136 for the others, so 0xFF8888.
uint32_t Mix24(uint32_t s, uint32_t d, int k) {
    return Mix(s >> 16 & 255, d >> 16 & 255, k) << 16 | Mix(s >> 8 & 255, d >> 8 & 255, k) << 8 |
           Mix(s & 255, d & 255, k);
}

// Builds a mask by hand: width and height as big-endian 16-bit values, two filler bytes, then the
// run codes from offset 6. Rows are simply joined without padding or an offset table, so a row's
// start is known just from where the previous row's codes end.
std::vector<uint8_t> Mask(int w, int h, std::vector<std::vector<uint8_t>> rows) {
    std::vector<uint8_t> m{uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h), 0xEE, 0xEE};
    for (auto &r : rows) m.insert(m.end(), r.begin(), r.end());
    return m;
}

// A 32-bit destination in a plain buffer, every pixel one colour.
struct Canvas {
    int w, h;
    std::vector<uint32_t> px;
    // Points into px, so copying a Canvas would leave the copy's record aimed at the first one's
    // pixels.
    KvlPixels rec{};
    // The initialisers of px read the members w and h, which works because those are declared
    // first. For a bottom-up canvas the record's base is the last row in memory, so drawn row 0 is
    // memory row h - 1 and later rows go to lower addresses.
    Canvas(int width, int height, uint32_t fill, bool bottomUp = false) : w(width), h(height), px(size_t(w * h), fill) {
        rec = KvlPixels{reinterpret_cast<uint8_t *>(px.data()) + (bottomUp ? (h - 1) * w * 4 : 0),
                        w * 4,
                        bottomUp ? 1 : 0,
                        w,
                        h,
                        32,
                        nullptr,
                        nullptr};
    }
    uint32_t At(int x, int y) const { return KvlPixelGet(rec, x, y); }
};

// The fourth byte 1 marks the first three as red, green and blue; with 0 there, the first byte is
// a palette index, as the indexed test uses it.
constexpr ColourRecord kRed{{255, 0, 0, 1}};

TEST(BlendTable, EntriesAreProductsOverFifteen) {
    // The table is indexed by value * 16 + weight, and the entries are rounded down: 100 at weight
    // 7 gives 700 / 15 = 46, and 1 at weight 14 gives 0.
    const uint8_t *t = BlendTable();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255 * 16 + 15], 255);
    EXPECT_EQ(t[100 * 16 + 7], 100 * 7 / 15);
    EXPECT_EQ(t[1 * 16 + 14], 0);
}

struct RunCase {
    const char *what;
    uint32_t mode, level;
    std::vector<uint8_t> row;
    // Holds exactly ten entries, because the loop below indexes it for the full width of the
    // canvas.
    std::vector<uint32_t> want; // row 0 of a 10-pixel white canvas
};

TEST(CoverageBlit, RunCodesAndWeights) {
    const uint32_t W = 0xFFFFFF, R = 0xFF0000;
    // Code 15 takes a count byte, 1 to 14 weigh one pixel, 0 with a count skips pixels, 0 0 ends
    // the row, and 31 is followed by three colour bytes that hold for later codes. Codes above 15
    // other than 31 cover one pixel fully and take no count. At blend 128 in mode 10 an offset of
    // 7 is taken off each weight: 15 becomes 8, 10 becomes 3 and 7 becomes 0, which leaves the
    // pixel white.
    const std::vector<RunCase> kCases = {
        {"full run, single weights, gaps",
         4,
         256,
         {15, 3, 7, 0, 2, 3, 0, 0},
         {R, R, R, Mix24(R, W, 7), W, W, Mix24(R, W, 3), W, W, W}},
        {"blend 0 draws nothing", 10, 0, {15, 3, 7, 0, 0}, {W, W, W, W, W, W, W, W, W, W}},
        {"blend 256 draws as cover", 10, 256, {15, 2, 7, 0, 0}, {R, R, Mix24(R, W, 7), W, W, W, W, W, W, W}},
        {"blend 128: offset 7",
         10,
         128,
         {15, 2, 7, 10, 0, 0},
         {Mix24(R, W, 8), Mix24(R, W, 8), W, Mix24(R, W, 3), W, W, W, W, W, W}},
        {"colour code inside a row", 4, 256, {15, 1, 31, 0, 0, 255, 15, 2, 0, 0}, {R, 0xFF, 0xFF, W, W, W, W, W, W, W}},
        {"codes above 15 count as 15", 4, 256, {200, 16, 30, 0, 0}, {R, R, R, W, W, W, W, W, W, W}},
        {"the row ends at the last column", 4, 256, {15, 40, 0, 0}, {R, R, R, R, R, R, R, R, R, R}},
        {"a zero-length full run covers nothing",
         4,
         256,
         {15, 0, 7, 0, 0},
         {Mix24(R, W, 7), W, W, W, W, W, W, W, W, W}},
    };
    for (const RunCase &c : kCases) {
        Canvas dst(10, 1, W);
        // The mask claims 12 columns against 10 on the canvas, so it is the destination and not
        // the mask that stops the 40-pixel run.
        std::vector<uint8_t> m = Mask(12, 1, {c.row});
        BlitterTransfer t{c.mode, c.level, {}, {}};
        ASSERT_EQ(BlitCoverage(dst.rec, {0, 0, 10, 1}, nullptr, nullptr, m.data(), m.size(), t, kRed), 1) << c.what;
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.At(x, 0), c.want[size_t(x)]) << c.what << " pixel " << x;
    }
}

TEST(CoverageBlit, OtherModesAndEmptyRects) {
    Canvas dst(4, 1, 0);
    std::vector<uint8_t> m = Mask(4, 1, {{15, 4, 0, 0}});
    // Modes 2 and 12 are refused with 0, and the check of pixel 0 at the end shows that a refused
    // call draws nothing.
    EXPECT_EQ(BlitCoverage(dst.rec, {0, 0, 4, 1}, nullptr, nullptr, m.data(), m.size(), {2, 256, {}, {}}, kRed), 0);
    EXPECT_EQ(BlitCoverage(dst.rec, {0, 0, 4, 1}, nullptr, nullptr, m.data(), m.size(), {12, 256, {}, {}}, kRed), 0);
    // Uses the refused mode 2 on purpose: the result 1 shows that the empty rect is recognised
    // before the mode is judged.
    EXPECT_EQ(BlitCoverage(dst.rec, {3, 0, 3, 1}, nullptr, nullptr, m.data(), m.size(), {2, 256, {}, {}}, kRed), 1)
        << "an empty destination rect is success";
    EXPECT_EQ(dst.At(0, 0), 0u);
}

TEST(CoverageBlit, OneBitDestinationSplitsAt385) {
    // The component sum decides the bit: 128 * 3 = 384 still sets it to 1, while 129 + 128 + 128 =
    // 385 gives 0.
    for (auto [colour, bit] :
         {std::pair{ColourRecord{{128, 128, 128, 1}}, 1u}, {ColourRecord{{129, 128, 128, 1}}, 0u}}) {
        uint8_t bytes[4] = {0x00, 0, 0, 0};
        KvlPixels one{bytes, 4, 0, 8, 1, 1, nullptr, nullptr};
        // The row starts out as the opposite of the expected bit, so a blit that wrote nothing
        // would fail the check.
        if (bit == 0) bytes[0] = 0xFF;
        std::vector<uint8_t> m = Mask(1, 1, {{15, 1, 0, 0}});
        ASSERT_EQ(BlitCoverage(one, {0, 0, 8, 1}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, colour), 1);
        EXPECT_EQ(KvlPixelGet(one, 0, 0), bit);
        EXPECT_EQ(KvlPixelGet(one, 1, 0), bit == 1 ? 0u : 1u) << "the next pixel is not touched";
    }
}

TEST(CoverageBlit, SixteenBitsBlendFiveBitComponents) {
    std::vector<uint16_t> px(2, 0x7FFF);
    KvlPixels d{reinterpret_cast<uint8_t *>(px.data()), 4, 0, 2, 1, 16, nullptr, nullptr};
    // A single weight of 6 and then the end of the row, so the second pixel has to keep its value.
    std::vector<uint8_t> m = Mask(2, 1, {{6, 0, 0}});
    ASSERT_EQ(BlitCoverage(d, {0, 0, 2, 1}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    // Blending happens on 0..31 components rather than on bytes widened first. Red stays 31, green
    // and blue become 31 * 9 / 15 = 18, and the packed pixel is 0x7E52.
    EXPECT_EQ(px[0], uint16_t(Mix(31, 31, 6) << 10 | Mix(0, 31, 6) << 5 | Mix(0, 31, 6)));
    EXPECT_EQ(px[1], 0x7FFF);
}

TEST(CoverageBlit, IndexedDestinationUsesTheInverseTableOrTheNearestColour) {
    KvlColorTable *table = KvlColorTableNew(4);
    table->entries[0] = {65535, 65535, 65535};
    // Deliberately not a full red, so the blitter has to search for the nearest entry instead of
    // an exact match.
    table->entries[1] = {60000, 0, 0};
    table->entries[2] = {0, 0, 65535};
    table->entries[3] = {0, 0, 0};
    uint8_t bytes[4] = {0, 0, 0, 0};
    KvlPixels d{bytes, 4, 0, 4, 1, 8, table, nullptr};
    std::vector<uint8_t> m = Mask(2, 1, {{15, 2, 0, 0}});
    ASSERT_EQ(BlitCoverage(d, {0, 0, 4, 1}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    EXPECT_EQ(bytes[0], 1) << "nearest to red";
    // The rect is four pixels wide but the mask covers two, so this pixel keeps its 0.
    EXPECT_EQ(bytes[2], 0);
    KvlInverseTable *inverse = KvlInverseTableNew(table);
    inverse->index[KvlRgbTo15(0xFF0000)] = 3; // the blitter reads the table, not the colours
    d.inverse = inverse;
    ASSERT_EQ(BlitCoverage(d, {0, 0, 4, 1}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    EXPECT_EQ(bytes[1], 3);
    // A palette colour goes through the destination's colour table.
    ASSERT_EQ(BlitCoverage(d, {2, 0, 4, 1}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, {{2, 0, 0, 0}}), 1);
    // Index 2 is first turned into the table's blue and then looked up through the inverse table,
    // so the expected byte comes from that lookup and not from the index passed in.
    EXPECT_EQ(bytes[2], inverse->index[KvlRgbTo15(0x0000FF)]);
    KvlInverseTableDispose(inverse);
    KvlColorTableDispose(table);
}

TEST(CoverageBlit, ClippingSkipsRowsAndColumnsButKeepsSourceAlignment) {
    // An 8-bit source whose pixel (x, y) has index 16 * y + x, through a grey table.
    KvlColorTable *grey = KvlColorTableNew(256);
    std::vector<uint8_t> srcBytes(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) srcBytes[size_t(y * 8 + x)] = uint8_t(16 * y + x);
    KvlPixels src{srcBytes.data(), 8, 0, 8, 4, 8, grey, nullptr};
    Canvas dst(4, 3, 0x123456);
    std::vector<uint8_t> m = Mask(5, 3, {{15, 5, 0, 0}, {15, 5, 0, 0}, {15, 5, 0, 0}});
    // The mask box starts one pixel off the image on both sides.
    KvlRect srcRect{1, 1, 8, 4};
    // Destination (x, y) lies under mask (x + 1, y + 1), and the source rect adds another 1, so it
    // reads source (x + 2, y + 2). Pixel (0, 0) therefore gets index 16 * 2 + 2 = 34. Clipping
    // must advance mask and source together, or the picture would shift.
    ASSERT_EQ(BlitCoverage(dst.rec, {-1, -1, 4, 3}, &src, &srcRect, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst.At(x, y), KvlColorTableRgb(grey, 16 * (y + 2) + (x + 2))) << x << "," << y;
    EXPECT_EQ(dst.At(0, 2), 0x123456u) << "below the mask box";

    // A source rect that reaches past the source image is cut at the image.
    Canvas wide(6, 1, 0x123456);
    std::vector<uint8_t> one = Mask(6, 1, {{15, 6, 0, 0}});
    KvlRect past{5, 0, 40, 1};
    ASSERT_EQ(BlitCoverage(wide.rec, {0, 0, 6, 1}, &src, &past, one.data(), one.size(), {4, 256, {}, {}}, kRed), 1);
    // The source is 8 wide and the rect starts at column 5, so columns 5, 6 and 7 land on pixels 0
    // to 2 and pixel 3 keeps the background.
    EXPECT_EQ(wide.At(2, 0), KvlColorTableRgb(grey, 7));
    EXPECT_EQ(wide.At(3, 0), 0x123456u);
    KvlColorTableDispose(grey);
}

TEST(CoverageBlit, MaskExtentBoundsEveryRead) {
    // Height 1 but two rows of data: the second is not drawn.
    Canvas dst(3, 2, 0);
    std::vector<uint8_t> m = Mask(3, 1, {{15, 3, 0, 0}, {15, 3, 0, 0}});
    ASSERT_EQ(BlitCoverage(dst.rec, {0, 0, 3, 2}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    EXPECT_EQ(dst.At(0, 0), 0xFF0000u);
    EXPECT_EQ(dst.At(0, 1), 0u);
    // Cut short inside a code: what came before is drawn, nothing is read past the end.
    for (size_t cut = 0; cut <= 12; ++cut) {
        Canvas c(3, 2, 0);
        // Offsets 0 to 5 are the header, 6 and 7 the full run, and 8 starts a colour code. Below 6
        // bytes the call fails; at 6 or 7 it succeeds with nothing drawn, since the run lacks its
        // count; from 8 on the first pixel is red.
        std::vector<uint8_t> full = Mask(3, 2, {{15, 1, 31, 0, 255}, {0, 0}});
        std::vector<uint8_t> shortMask(full.begin(), full.begin() + long(std::min(cut, full.size())));
        int32_t r = BlitCoverage(c.rec, {0, 0, 3, 2}, nullptr, nullptr, shortMask.data(), shortMask.size(),
                                 {4, 256, {}, {}}, kRed);
        EXPECT_EQ(r, cut < 6 ? 0 : 1) << cut;
        EXPECT_EQ(c.At(0, 0), cut >= 8 ? 0xFF0000u : 0u) << cut;
    }
}

TEST(CoverageBlit, BottomUpRowsAreWalkedBackwards) {
    Canvas dst(2, 2, 0, true);
    // The two drawn pixels form a diagonal, so rows walked in the wrong direction would land in
    // the other two corners.
    std::vector<uint8_t> m = Mask(2, 2, {{15, 1, 0, 0}, {0, 1, 15, 1, 0, 0}});
    ASSERT_EQ(BlitCoverage(dst.rec, {0, 0, 2, 2}, nullptr, nullptr, m.data(), m.size(), {4, 256, {}, {}}, kRed), 1);
    EXPECT_EQ(dst.At(0, 0), 0xFF0000u);
    EXPECT_EQ(dst.At(1, 1), 0xFF0000u);
    EXPECT_EQ(dst.px[0 * 2 + 1], 0xFF0000u) << "the drawn bottom row is first in memory";
    EXPECT_EQ(dst.px[1 * 2 + 0], 0xFF0000u);
}

TEST(CoverageBlit, ImageEntryPointLocksAndDraws) {
    KvlImage *image = KvlImageNew(4, 1, 32);
    std::vector<uint8_t> bytes = Mask(2, 1, {{15, 2, 0, 0}});
    KvlHandle mask = KvlNewHandle(bytes.size());
    std::memcpy(KvlHandleData(mask), bytes.data(), bytes.size());
    EXPECT_EQ(BlitWithMask(image, {1, 0, 4, 1}, nullptr, nullptr, mask, {4, 256, {}, {}}, kRed), 1);
    KvlImage *deep = KvlImageNew(4, 1, 32);
    KvlRect r{0, 0, 4, 1};
    EXPECT_EQ(BlitWithMask(image, {1, 0, 4, 1}, deep, &r, mask, {4, 256, {}, {}}, kRed), 0)
        << "sources are 8 bits deep";
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    EXPECT_EQ(KvlPixelGet(p, 0, 0), 0u);
    EXPECT_EQ(KvlPixelGet(p, 1, 0), 0xFF0000u);
    EXPECT_EQ(KvlPixelGet(p, 2, 0), 0xFF0000u);
    KvlImageEndPixels(image);
    // Checked after one successful and one refused call, so both paths have to give back their
    // lock on the mask.
    EXPECT_EQ(KvlHandleLockCount(mask), 0u);
    KvlDisposeHandle(mask);
    KvlImageDispose(image);
    KvlImageDispose(deep);
}

TEST(BlitterSlots, EightSlotsOthersIgnored) {
    BlitterState state{};
    KvlImage *a = KvlImageNew(1, 1, 8), *b = KvlImageNew(1, 1, 8);
    EXPECT_TRUE(SetBlitterImageSlot(&state, 7, a));
    EXPECT_EQ(GetBlitterImageSlot(&state, 7), a);
    // A refused slot leaves the image with the caller, which is why b can still be handed to slot
    // 7 below.
    EXPECT_FALSE(SetBlitterImageSlot(&state, 8, b));
    EXPECT_FALSE(SetBlitterImageSlot(&state, -1, b));
    EXPECT_EQ(GetBlitterImageSlot(&state, 8), nullptr);
    EXPECT_EQ(GetBlitterImageSlot(&state, -1), nullptr);
    EXPECT_TRUE(SetBlitterImageSlot(&state, 7, b)); // replaces (and frees) a
    ReleaseBlitterImageSlots(&state);
    EXPECT_EQ(GetBlitterImageSlot(&state, 7), nullptr);
}

} // namespace
