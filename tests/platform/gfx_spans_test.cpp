// Copies and blends of 32-bit images through mask regions, drawn span by
// span, and the 32-bit blend rows in each of their forms (plain, SSE2,
// AVX2), forced one at a time: every pixel is checked against the plain
// arithmetic of the mode, computed here pixel by pixel with the mask asked
// point by point.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/gfx.h"

namespace {

KvlImage *Pattern(int32_t w, int32_t h, uint32_t seed) {
    KvlImage *image = KvlImageNew(w, h, 32);
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            KvlPixelSet(p, x, y, (seed >> 8) | 0xA5000000u); // a top byte the draws must clear
        }
    KvlImageEndPixels(image);
    return image;
}

uint32_t Word(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    uint32_t v;
    std::memcpy(&v, KvlPixelsRow(p, y) + 4 * x, 4);
    KvlImageEndPixels(image);
    return v;
}

uint32_t Blend(uint32_t s, uint32_t d, int32_t level) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t a = s >> shift & 255, b = d >> shift & 255;
        out |= ((a * static_cast<uint32_t>(level) + b * static_cast<uint32_t>(256 - level) + 128) >> 8) << shift;
    }
    return out;
}

// A mask with several spans in some rows, rows of none and a band of one
// wide span: rects {left, top, right, bottom}.
KvlRegion *Mask() {
    KvlRegion *r = KvlRegionNew();
    const KvlRect rects[] = {{0, 0, 3, 2},  {5, 0, 9, 2},  {11, 0, 40, 2},   {2, 4, 37, 9},
                             {1, 9, 2, 10}, {6, 9, 7, 10}, {20, 12, 26, 20}, {30, 14, 31, 15}};
    for (const KvlRect &rect : rects) KvlRegionUnionRect(r, r, rect);
    return r;
}

struct Case {
    const char *what;
    int32_t mode, level;
    KvlRect dst, src; // a scaled case when their sizes differ
    int32_t maskDx, maskDy;
    KvlRect clip;
};

const Case kCases[] = {
    {"copy, same size", kKvlModeCopy, 256, {3, 2, 43, 22}, {0, 0, 40, 20}, 0, 0, {0, 0, 64, 48}},
    {"copy, mask moved, clipped", kKvlModeCopy, 256, {-5, 7, 35, 27}, {0, 0, 40, 20}, 2, -3, {1, 9, 30, 25}},
    {"blend half, same size", kKvlModeBlend, 128, {3, 2, 43, 22}, {0, 0, 40, 20}, 0, 0, {0, 0, 64, 48}},
    {"blend 1 of 256, mask moved", kKvlModeBlend, 1, {10, 20, 50, 40}, {0, 0, 40, 20}, -1, 1, {0, 0, 64, 48}},
    {"blend 255 of 256, clipped", kKvlModeBlend, 255, {3, 2, 43, 22}, {0, 0, 40, 20}, 3, 2, {8, 0, 39, 17}},
    {"blend 0: nothing", kKvlModeBlend, 0, {3, 2, 43, 22}, {0, 0, 40, 20}, 0, 0, {0, 0, 64, 48}},
    {"blend of a source part", kKvlModeBlend, 77, {0, 0, 23, 11}, {9, 5, 32, 16}, 0, 0, {0, 0, 64, 48}},
    {"copy, scaled up", kKvlModeCopy, 256, {0, 0, 60, 40}, {0, 0, 40, 20}, 0, 0, {0, 0, 64, 48}},
    {"blend, scaled down, mask moved", kKvlModeBlend, 190, {4, 4, 24, 14}, {0, 0, 40, 20}, 1, 1, {0, 0, 64, 48}},
};

// What each case gives, pixel by pixel: the source pixel the destination
// pixel maps to (nearest, floor), drawn when the mask holds it.
void Expect(const Case &c, KvlImage *src, KvlImage *before, KvlImage *after, const KvlRegion *mask, const char *path) {
    const int64_t dw = c.dst.right - c.dst.left, dh = c.dst.bottom - c.dst.top;
    const int64_t sw = c.src.right - c.src.left, sh = c.src.bottom - c.src.top;
    for (int32_t y = 0; y < after->height; ++y)
        for (int32_t x = 0; x < after->width; ++x) {
            const uint32_t was = Word(before, x, y);
            uint32_t want = was;
            const bool inDst = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
            const bool inClip = x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
            if (inDst && inClip) {
                const auto sx = static_cast<int32_t>(c.src.left + (x - c.dst.left) * sw / dw);
                const auto sy = static_cast<int32_t>(c.src.top + (y - c.dst.top) * sh / dh);
                if (KvlRegionContainsPoint(mask, sx - c.maskDx, sy - c.maskDy)) {
                    const uint32_t s = Word(src, sx, sy) & 0xFFFFFF;
                    if (c.mode == kKvlModeCopy) want = s;
                    else if (c.level > 0) want = Blend(s, was & 0xFFFFFF, c.level);
                }
            }
            ASSERT_EQ(Word(after, x, y), want) << c.what << " (" << path << ") at " << x << "," << y;
        }
}

const struct {
    int32_t path;
    const char *name;
} kPaths[] = {{kKvlBlendPlain, "plain"}, {kKvlBlendSse2, "SSE2"}, {kKvlBlendAvx2, "AVX2"}};

struct RestoreBlendPath {
    ~RestoreBlendPath() { KvlSetBlendPath(kKvlBlendBest); }
};

TEST(MaskSpans, CopiesAndBlendsThroughAMaskAsThePixelArithmeticSaysInEveryBlendPath) {
    RestoreBlendPath restore;
    KvlImage *src = Pattern(40, 20, 7);
    KvlRegion *mask = Mask();
    int32_t forced = 0;
    for (const auto &p : kPaths) {
        if (!KvlBlendPathAvailable(p.path)) continue;
        ASSERT_EQ(KvlSetBlendPath(p.path), p.path) << p.name;
        ++forced;
        for (const Case &c : kCases) {
            KvlImage *dst = Pattern(64, 48, 99);
            KvlImage *before = Pattern(64, 48, 99);
            KvlPort *port = KvlPortNew(dst);
            KvlPortSetClip(port, c.clip);
            KvlTransfer t = KvlTransferOf(c.mode);
            t.level = c.level;
            ASSERT_TRUE(KvlTransferRect(port, c.dst, src, c.src, mask, c.maskDx, c.maskDy, t)) << c.what;
            Expect(c, src, before, dst, mask, p.name);
            KvlPortDispose(port);
            KvlImageDispose(before);
            KvlImageDispose(dst);
        }
    }
    EXPECT_GE(forced, 1);
    KvlRegionDispose(mask);
    KvlImageDispose(src);
}

// Rows of every length from 0 to 70 through each path, unmasked, against the
// plain arithmetic: the vector loops and their tails meet at every width.
TEST(MaskSpans, BlendRowsOfEveryWidthAgreeInEveryPath) {
    RestoreBlendPath restore;
    KvlImage *src = Pattern(70, 1, 3);
    for (const auto &p : kPaths) {
        if (!KvlBlendPathAvailable(p.path)) continue;
        ASSERT_EQ(KvlSetBlendPath(p.path), p.path);
        for (int32_t w = 0; w <= 70; ++w)
            for (int32_t level : {1, 100, 255}) {
                KvlImage *dst = Pattern(72, 1, 5), *before = Pattern(72, 1, 5);
                KvlPort *port = KvlPortNew(dst);
                KvlTransfer t = KvlTransferOf(kKvlModeBlend);
                t.level = level;
                if (w > 0) {
                    ASSERT_TRUE(KvlTransferRect(port, {1, 0, 1 + w, 1}, src, {0, 0, w, 1}, nullptr, 0, 0, t));
                }
                for (int32_t x = 0; x < 72; ++x) {
                    const uint32_t was = Word(before, x, 0);
                    const uint32_t want = x >= 1 && x < 1 + w ? Blend(Word(src, x - 1, 0), was, level) : was;
                    ASSERT_EQ(Word(dst, x, 0), want) << p.name << " width " << w << " level " << level << " x " << x;
                }
                KvlPortDispose(port);
                KvlImageDispose(before);
                KvlImageDispose(dst);
            }
    }
    KvlImageDispose(src);
}

TEST(MaskSpans, APathThatIsNotThereIsNotTaken) {
    RestoreBlendPath restore;
    const int32_t best = KvlSetBlendPath(kKvlBlendBest);
    EXPECT_TRUE(KvlBlendPathAvailable(best));
    EXPECT_EQ(KvlSetBlendPath(kKvlBlendPlain), kKvlBlendPlain);
    EXPECT_EQ(KvlSetBlendPath(42), kKvlBlendPlain) << "an unknown path changes nothing";
    if (!KvlBlendPathAvailable(kKvlBlendAvx2)) {
        EXPECT_EQ(KvlSetBlendPath(kKvlBlendAvx2), kKvlBlendPlain);
    }
    EXPECT_EQ(KvlSetBlendPath(kKvlBlendBest), best);
}

} // namespace
