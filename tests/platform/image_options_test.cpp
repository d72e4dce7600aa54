// Options of the image layer's conversions: the dithered conversion to an
// indexed depth (checked against an error diffusion worked out here), the
// matte with a key colour and a tolerance, and the quality a JPEG file was
// written at.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <vector>

#include "platform/gfx.h"
#include "platform/image.h"
#include "platform/image_import.h"
#include "platform/image_ops.h"
#include "platform/region.h"

namespace {

void Put(KvlImage *image, int32_t x, int32_t y, uint32_t rgb) {
    KvlPixels p{};
    ASSERT_TRUE(KvlImageBeginPixels(image, &p));
    KvlPixelSet(p, x, y, KvlRgbToPixel(p, rgb));
    KvlImageEndPixels(image);
}
uint32_t Get(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    const uint32_t v = KvlPixelGet(p, x, y);
    KvlImageEndPixels(image);
    return v;
}

TEST(DitheredConversion, ErrorsSpreadToTheNeighboursAsWorkedOutHere) {
    // An 8-bit target of two colours, white and black: a flat mid grey must
    // come out as a mix, where the plain conversion gives one colour.
    KvlColorTable *bw = KvlColorTableNew(2);
    const KvlColour two[2] = {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}};
    ASSERT_TRUE(KvlColorTableSetEntries(bw, two, 2));
    constexpr int32_t W = 9, H = 7;
    KvlImage *src = KvlImageNew(W, H, 32);
    const uint8_t greys[H] = {128, 100, 200, 64, 30, 250, 160};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) Put(src, x, y, uint32_t(greys[y]) * 0x010101u);

    KvlImage *plain = KvlImageConvert(src, nullptr, 8, bw);
    KvlImage *dithered = KvlImageConvertDithered(src, nullptr, 8, bw);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dithered, nullptr);
    EXPECT_EQ(dithered->depth, 8);
    EXPECT_EQ(dithered->colorTable, bw);

    // The same diffusion by hand, on one component (the image is grey).
    std::vector<int32_t> err((W + 2) * (H + 1), 0);
    auto at = [&](int32_t x, int32_t y) -> int32_t & { return err[size_t(y) * (W + 2) + size_t(x) + 1]; };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            int32_t want = greys[y] + at(x, y);
            want = want < 0 ? 0 : want > 255 ? 255 : want;
            // Nearest of white (index 0) and black (index 1).
            const uint32_t index = want * 2 >= 255 ? 0 : 1;
            const int32_t got = index == 0 ? 255 : 0;
            ASSERT_EQ(Get(dithered, x, y), index) << x << "," << y;
            const int32_t e = want - got;
            at(x + 1, y) += e * 7 / 16;
            at(x - 1, y + 1) += e * 3 / 16;
            at(x, y + 1) += e * 5 / 16;
            at(x + 1, y + 1) += e / 16;
        }
    // The plain conversion puts every pixel of a row on one colour.
    for (int32_t x = 1; x < W; ++x) EXPECT_EQ(Get(plain, x, 0), Get(plain, 0, 0));
    int32_t whites = 0;
    for (int32_t x = 0; x < W; ++x) whites += Get(dithered, x, 0) == 0 ? 1 : 0;
    EXPECT_GT(whites, 2) << "a mid grey row is a mix";
    EXPECT_LT(whites, W - 2);

    // Deeper targets are not dithered.
    KvlImage *deep = KvlImageConvertDithered(src, nullptr, 32, nullptr);
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(KvlImagesEqual(deep, src));
    KvlImageDispose(deep);
    KvlImageDispose(plain);
    KvlImageDispose(dithered);
    KvlImageDispose(src);
    KvlColorTableDispose(bw);
}

TEST(KeyedMatte, TheToleranceWidensTheKeyColourPerComponent) {
    // A ring of a near-white colour around a black centre, on a border of
    // the key colour.
    struct Row {
        uint32_t key, ring;
        int32_t tolerance;
        bool ringKeyed;
    } rows[] = {
        {0xFFFFFF, 0xFAFFFF, 0, false}, {0xFFFFFF, 0xFAFFFF, 5, true},  {0xFFFFFF, 0xFAFFFF, 4, false},
        {0x00FF00, 0x04F808, 8, true},  {0x00FF00, 0x04F808, 7, false}, {0x00FF00, 0x00FF00, 0, true},
    };
    for (const Row &r : rows) {
        KvlImage *image = KvlImageNew(5, 5, 32);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                const bool border = x == 0 || y == 0 || x == 4 || y == 4;
                const bool centre = x == 2 && y == 2;
                Put(image, x, y, border ? r.key : centre ? 0 : r.ring);
            }
        KvlRegion *matte = KvlMakeMatteKeyed(image, r.key, r.tolerance);
        ASSERT_NE(matte, nullptr);
        EXPECT_FALSE(KvlRegionContainsPoint(matte, 0, 0));
        EXPECT_TRUE(KvlRegionContainsPoint(matte, 2, 2));
        EXPECT_EQ(KvlRegionContainsPoint(matte, 1, 1), !r.ringKeyed)
            << std::hex << r.key << " " << r.ring << " tolerance " << std::dec << r.tolerance;
        KvlRegionDispose(matte);
        KvlImageDispose(image);
    }
}

std::vector<uint8_t> JpegAt(int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(16 * 3);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16 * 3; ++x) row[size_t(x)] = uint8_t(x * 5 + y * 20);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(JpegQuality, TheQualityAFileWasWrittenAtIsReadBackFromItsTables) {
    for (int quality : {10, 25, 50, 75, 80, 90, 95, 100}) {
        const std::vector<uint8_t> file = JpegAt(quality);
        const int32_t got = KvlJpegQuality(file.data(), file.size());
        EXPECT_GE(got, quality - 2) << quality;
        EXPECT_LE(got, quality + 2) << quality;
    }
    const uint8_t notJpeg[] = {'B', 'M', 0, 0};
    EXPECT_EQ(KvlJpegQuality(notJpeg, sizeof notJpeg), -1);
    std::vector<uint8_t> cut = JpegAt(50);
    cut.resize(20);
    EXPECT_EQ(KvlJpegQuality(cut.data(), cut.size()), -1) << "the tables are cut off";
    EXPECT_EQ(KvlJpegQuality(nullptr, 0), -1);
}

} // namespace
