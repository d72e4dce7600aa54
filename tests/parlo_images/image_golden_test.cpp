// Images made by script sequences against an independent reference, pixel
// for pixel: pixman composites the copies (same size, clipped, scaled two
// to one) and the opaque ends of a blend; plain arithmetic gives the blends
// between, the inks, the fills at every depth, single pixels and flood
// fills, including one whose region needs far more pending segments than
// a fixed stack would hold.
#include "tests/parlo_stage/stage_fixture.h"

#if __has_include(<pixman.h>)
#include <pixman.h>
// Only the tests that compare against pixman depend on this; the arithmetic ones are built either
// way.
#define SNV_TEST_PIXMAN 1
#endif

#include <algorithm>
#include <functional>

#include "parlo/player/image_object.h"

#include "platform/image_ops.h"

namespace {

// The images a script handed to keep(), in order.
std::vector<KvlImage *> &Kept() {
    // Made on first use, so it doesn't depend on the order in which static objects are
    // initialised. It owns the images and their colour tables until DropKept.
    static std::vector<KvlImage *> kept;
    return kept;
}
// Script builtin that stores a private copy of its image argument. The movie is gone by the time
// the pixels are compared, so nothing kept may point into it.
void Keep(ExecContext *c) {
    ValueContext *v = &c->values;
    KvlImage *pixels = GetFreeImagePixels(BuiltinArg(v, 1));
    // A null answer keeps nothing; the test then stops at its check of the number of images kept.
    if (pixels != nullptr) {
        // The copy keeps a colour table of its own: the image's goes with it.
        KvlImage *copy = KvlImageDuplicate(pixels);
        if (copy != nullptr)
            copy->colorTable = pixels->colorTable != nullptr ? KvlColorTableDuplicate(pixels->colorTable) : nullptr;
        // A failed copy is stored as null on purpose: later images keep their positions, and
        // ExpectPixels reports the null one.
        Kept().push_back(copy);
        // The pixels obtained above belong to this function and are released once copied.
        KvlImageDispose(pixels);
    }
    ReturnFromBuiltin(v, nullptr);
}
// RunKeeping passes this to the movie's Load, which is what lets the scripts call keep.
const std::vector<BuiltinSpec> kBuiltins = {{"keep", reinterpret_cast<void *>(&Keep), 0, "*"}};

void DropKept() {
    for (KvlImage *i : Kept()) {
        // The table is reached through the image, so it has to be disposed before the image is.
        if (i != nullptr) KvlColorTableDispose(i->colorTable);
        KvlImageDispose(i);
    }
    // Without this the next DropKept would dispose the same images again.
    Kept().clear();
}
struct KeptCleanup : testing::Environment {
    // Frees the images of the last test: RunKeeping drops only those of the run before it, and no
    // run follows the last.
    void TearDown() override { DropKept(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
testing::Environment *const g_keptCleanup = testing::AddGlobalTestEnvironment(new KeptCleanup);

// Runs a script and answers the images it kept.
std::vector<KvlImage *> RunKeeping(const std::string &script) {
    // Images from an earlier run are disposed here, so a vector answered before is no longer
    // usable. The answer copies only the pointers; the images still belong to Kept().
    DropKept();
    StageMovie m;
    // EXPECT is used because the ASSERT macros return without a value, which this function can't
    // do. After a failure the run goes on, and callers check the number of images before indexing.
    EXPECT_TRUE(m.Load(StageFixtureMovie(), kBuiltins));
    EXPECT_EQ(m.Run(script), "");
    EXPECT_EQ(m.Error(), -1);
    return Kept();
}

// Answers the raw stored value: a colour table index at the indexed depths, five bits per
// component at 16, and the colour without its top byte at 32, so that whatever lies in that byte
// never counts as a difference.
uint32_t Pixel(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    // At 32 bits this can't be mistaken for a pixel, as the expected values there have an empty
    // top byte.
    if (!KvlImageBeginPixels(image, &p)) return 0xDEADBEEF;
    const uint32_t v = KvlPixelGet(p, x, y);
    KvlImageEndPixels(image);
    return image->depth == 32 ? v & 0xFFFFFFu : v;
}

// Every pixel of the image against the expected one.
void ExpectPixels(KvlImage *image, int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)> &expected,
                  const char *label) {
    // These checks come first because the loop reads w by h pixels. A failed ASSERT leaves only
    // this function, and the calling test goes on.
    ASSERT_NE(image, nullptr) << label;
    ASSERT_EQ(image->width, w) << label;
    ASSERT_EQ(image->height, h) << label;
    // Every mismatch is counted but only the first five are printed: a 40 by 30 image that is
    // wrong throughout gives five messages and a total of 1200.
    int32_t wrong = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (Pixel(image, x, y) != expected(x, y) && ++wrong <= 5)
                ADD_FAILURE() << label << " at (" << x << ", " << y << "): " << std::hex << Pixel(image, x, y)
                              << " expected " << expected(x, y);
    EXPECT_EQ(wrong, 0) << label;
}

// The source pattern the copy scripts draw, pixel by pixel.
const char kPatternScript[] = "  s = image(16, 12, 32)\n"
                              "  repeat with y = 0 to 11\n"
                              "    repeat with x = 0 to 15\n"
                              "      s.setPixel(x, y, rgb(x * 16, y * 20, (x * y * 7) mod 256))\n"
                              "    end repeat\n"
                              "  end repeat\n";
// Has to stay in step with kPatternScript. Red reaches 15 * 16 = 240 and green 11 * 20 = 220, so
// only blue needs the modulus. At (3, 5) the parts are 48, 100 and 105, giving 0x306469.
uint32_t PatternAt(int32_t x, int32_t y) {
    return (uint32_t(x * 16) << 16) | (uint32_t(y * 20) << 8) | uint32_t((x * y * 7) % 256);
}

#ifdef SNV_TEST_PIXMAN
struct PixmanImage {
    // The pixman image draws straight into this storage and doesn't copy it, so the vector must be
    // filled before the image is created, must not be resized and must outlive it. Being declared
    // first, it is also destroyed last.
    std::vector<uint32_t> bits;
    pixman_image_t *image;
    int32_t w, h;
    PixmanImage(int32_t width, int32_t height, uint32_t fill)
        : bits(size_t(width) * height, 0xFF000000u | fill), w(width), h(height) {
        // The last argument is the row stride in bytes, four per pixel. The format ignores the top
        // byte, which At masks off.
        image = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, bits.data(), w * 4);
    }
    ~PixmanImage() { pixman_image_unref(image); }
    uint32_t At(int32_t x, int32_t y) const { return bits[size_t(y) * w + x] & 0xFFFFFFu; }
};

PixmanImage PatternSource() {
    PixmanImage s(16, 12, 0);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) s.bits[size_t(y) * 16 + x] = 0xFF000000u | PatternAt(x, y);
    return s;
}

TEST(ImageGoldens, CopiesMatchPixman) {
    // The first copy lies wholly inside. The second runs to x = 52 and loses 12 columns at the
    // right edge; the third starts at x = -4 and ends at y = 32, losing 4 columns on the left and
    // 2 rows at the bottom. None of them overlap.
    const std::vector<KvlImage *> kept = RunKeeping(std::string("on main\n") + kPatternScript +
                                                    "  d = image(40, 30, 32)\n"
                                                    "  d.copyPixels(s, rect(2, 3, 18, 15), s.rect)\n"
                                                    "  d.copyPixels(s, rect(20, 0, 52, 24), s.rect)\n"
                                                    "  d.copyPixels(s, rect(-4, 20, 12, 32), s.rect)\n"
                                                    "  keep(d)\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 1u);
    // The white fill stands for what a new 32-bit image holds where nothing has been copied.
    PixmanImage src = PatternSource(), dst(40, 30, 0xFFFFFF);
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 2, 3, 16, 12);
    // Scaled two to one, nearest pixel.
    pixman_transform_t half;
    // A pixman transform maps destination positions to source positions, so doubling the size
    // takes a factor of 0.5. The sixth destination column has its centre at 5.5, which maps to
    // 2.75 and takes source column 2.
    pixman_transform_init_scale(&half, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(src.image, &half);
    pixman_image_set_filter(src.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 20, 0, 32, 24);
    // The transform stays on the source image until it is removed; left in place, it would enlarge
    // the next copy as well.
    pixman_image_set_transform(src.image, nullptr);
    // Pixman clips to the destination by itself, so the negative position is passed as it is.
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, -4, 20, 16, 12);
    ExpectPixels(
        kept[0], 40, 30, [&](int32_t x, int32_t y) { return dst.At(x, y); }, "copies");
}

// A blend level of 255 is the source laid over with an opaque constant mask.
TEST(ImageGoldens, OpaqueBlendMatchesPixmanOver) {
    const std::vector<KvlImage *> kept = RunKeeping(std::string("on main\n") + kPatternScript +
                                                    "  d = image(16, 12, 32)\n"
                                                    "  d.fill(0, 0, 16, 12, rgb(200, 100, 50))\n"
                                                    "  d.copyPixels(s, d.rect, s.rect, [#blendLevel: 255])\n"
                                                    "  keep(d)\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 1u);
    // 0xC86432 is rgb(200, 100, 50), the colour the script fills with before blending.
    PixmanImage src = PatternSource(), dst(16, 12, 0xC86432);
    // Pixman colours have 16 bits per component. Only the alpha of a mask counts here, and 0xFFFF
    // is full coverage, so the result has to equal the source with nothing of the fill left.
    pixman_color_t opaque{0, 0, 0, 0xFFFF};
    pixman_image_t *mask = pixman_image_create_solid_fill(&opaque);
    pixman_image_composite32(PIXMAN_OP_OVER, src.image, mask, dst.image, 0, 0, 0, 0, 0, 0, 16, 12);
    // The mask has no PixmanImage around it, so its reference is given up by hand.
    pixman_image_unref(mask);
    ExpectPixels(
        kept[0], 16, 12, [&](int32_t x, int32_t y) { return dst.At(x, y); }, "opaque blend");
}
#endif

// Applies a rule to red, green and blue separately and puts the results together. The rule must
// answer at most 255, or its excess bits would run into the component above.
uint32_t PerComponent(uint32_t s, uint32_t d, const std::function<uint32_t(uint32_t, uint32_t)> &f) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) out |= f((s >> shift) & 255, (d >> shift) & 255) << shift;
    return out;
}

// Blends between the ends, and the inks, from their rules.
TEST(ImageGoldens, BlendsAndInksByArithmetic) {
    // The white square gives the rules a second background at the top of the range, where addPin
    // has to stop at 255. Each pass makes a new destination, so one rule's result never feeds the
    // next.
    const std::vector<KvlImage *> kept = RunKeeping(std::string("on main\n") + kPatternScript +
                                                    "  repeat with k = 1 to 5\n"
                                                    "    d = image(16, 12, 32)\n"
                                                    "    d.fill(0, 0, 16, 12, rgb(200, 100, 50))\n"
                                                    "    d.fill(4, 4, 8, 8, rgb(255, 255, 255))\n"
                                                    "    props = [[#blend: 50], [#blendLevel: 64], [#ink: #addPin], "
                                                    "[#ink: 35], [#ink: #darkest]]\n"
                                                    "    d.copyPixels(s, d.rect, s.rect, props[k])\n"
                                                    "    keep(d)\n"
                                                    "  end repeat\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 5u);
    // The right and bottom edges of a fill are exclusive: fill(4, 4, 8, 8) covers columns and rows
    // 4 to 7.
    const auto under = [](int32_t x, int32_t y) { return x >= 4 && x < 8 && y >= 4 && y < 8 ? 0xFFFFFFu : 0xC86432u; };
    const auto blendAt = [](int32_t level) {
        // The weights add up to 256 and 128 rounds to nearest, so the result can't pass 255. With
        // s = 48, d = 200 and level 128 it is (6144 + 25600 + 128) >> 8 = 124. The level is
        // captured by value because the outer call has ended by the time this runs.
        return [level](uint32_t s, uint32_t d) { return (s * level + d * (256 - level) + 128) >> 8; };
    };
    // blend 50 is level (50 * 256 + 50) / 100 = 128; blendLevel 64 is (64 * 256 + 128) / 255 = 64.
    const std::function<uint32_t(uint32_t, uint32_t)> rules[] = {
        blendAt(128),
        blendAt(64),
        [](uint32_t s, uint32_t d) { return std::min(d + s, 255u); },
        [](uint32_t s, uint32_t d) { return d > s ? d - s : 0u; },
        [](uint32_t s, uint32_t d) { return std::min(d, s); },
    };
    // Labels and rules follow the order of props in the script, and all three must change
    // together. The ink given as the number 35 is the one checked by the subtractPin rule.
    const char *labels[] = {"blend 50", "blendLevel 64", "addPin", "subtractPin", "darkest"};
    for (size_t k = 0; k < 5; ++k)
        ExpectPixels(
            kept[k], 16, 12, [&](int32_t x, int32_t y) { return PerComponent(PatternAt(x, y), under(x, y), rules[k]); },
            labels[k]);
}

// Background transparency keys on the background colour given.
TEST(ImageGoldens, BackgroundTransparentLeavesTheKeyColour) {
    // The key is blue, not white, so the test shows that the given #bgColor decides. The blue
    // border must leave rgb(1, 2, 3) in place while the square at columns and rows 2 to 3 is
    // copied.
    const std::vector<KvlImage *> kept = RunKeeping("on main\n"
                                                    "  s = image(6, 6, 32)\n"
                                                    "  s.fill(0, 0, 6, 6, rgb(0, 0, 255))\n"
                                                    "  s.fill(2, 2, 4, 4, rgb(9, 9, 9))\n"
                                                    "  d = image(6, 6, 32)\n"
                                                    "  d.fill(0, 0, 6, 6, rgb(1, 2, 3))\n"
                                                    "  d.copyPixels(s, d.rect, s.rect, [#ink: #backgroundTransparent, "
                                                    "#bgColor: rgb(0, 0, 255)])\n"
                                                    "  keep(d)\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 1u);
    ExpectPixels(
        kept[0], 6, 6, [](int32_t x, int32_t y) { return x >= 2 && x < 4 && y >= 2 && y < 4 ? 0x090909u : 0x010203u; },
        "background transparent");
}

// Fills at every depth: what lies inside the image is filled, nothing else.
TEST(ImageGoldens, FillsClipToTheImageAtEveryDepth) {
    // Three argument forms are used: a rectangle, two points and four numbers. The first fill is
    // cut to columns 0 to 4 and rows 0 to 3, the second to columns 9 to 12 and rows 6 to 8, and
    // the third misses the image altogether.
    const std::vector<KvlImage *> kept = RunKeeping("on main\n"
                                                    "  repeat with d in [1, 2, 4, 16, 32]\n"
                                                    "    i = image(13, 9, d)\n"
                                                    "    put i.fill(rect(-20, -3, 5, 4), rgb(0, 0, 0)) into ignored\n"
                                                    "    i.fill(point(9, 6), point(40, 40), rgb(255, 0, 0))\n"
                                                    "    i.fill(100, 100, 200, 200, rgb(0, 0, 0))\n"
                                                    "    keep(i)\n"
                                                    "  end repeat\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 5u);
    const int32_t depths[] = {1, 2, 4, 16, 32};
    for (size_t k = 0; k < 5; ++k) {
        const int32_t d = depths[k];
        // White, black and red at each depth: the indexed depths take the
        // entry of the image's colours nearest to each (the lowest on a tie).
        uint32_t white = 0xFFFFFF, black = 0, red = 0xFF0000;
        // Five bits per component: white is all 15 bits, and red is 31 << 10 = 0x7C00.
        if (d == 16) white = 0x7FFF, black = 0, red = 0x7C00;
        if (d < 16) {
            // This is the duplicate table made by Keep, so it can still be read after the movie
            // has gone.
            const KvlColorTable *t = kept[k]->colorTable;
            ASSERT_NE(t, nullptr);
            const auto nearest = [t](int32_t r, int32_t g, int32_t b) {
                int64_t best = INT64_MAX;
                uint32_t index = 0;
                for (int32_t i = 0; i < t->count; ++i) {
                    // Table entries have 16-bit components; multiplying by 257 widens an 8-bit one
                    // exactly, 255 becoming 65535. A single square can reach about 4.29 billion,
                    // past 32 signed bits, hence the 64-bit differences.
                    const int64_t dr = t->entries[i].red - r * 257, dg = t->entries[i].green - g * 257,
                                  db = t->entries[i].blue - b * 257;
                    // The strict comparison keeps the first of equally near entries. In a table of
                    // just black and white, red goes to black, which differs in one component
                    // where white differs in two.
                    if (dr * dr + dg * dg + db * db < best) best = dr * dr + dg * dg + db * db, index = uint32_t(i);
                }
                return index;
            };
            white = nearest(255, 255, 255), black = nearest(0, 0, 0), red = nearest(255, 0, 0);
        }
        ExpectPixels(
            kept[k], 13, 9,
            [&](int32_t x, int32_t y) {
                // The two visible fills don't overlap, so the order of these checks doesn't
                // matter.
                if (x < 5 && y < 4) return black;
                if (x >= 9 && y >= 6) return red;
                return white;
            },
            (std::string("fill at depth ") + std::to_string(d)).c_str());
    }
}

// Pixels written one by one, read back through getPixel's integer form and
// the image itself; writes outside the image change nothing.
TEST(ImageGoldens, SetPixelByArithmetic) {
    // The two extra writes lie one past the right edge and one before the left; the script expects
    // 0 from both. The colour parts stay within 0 to 255 over the whole 7 by 5 image.
    const std::vector<KvlImage *> kept =
        RunKeeping("on main\n"
                   "  i = image(7, 5, 16)\n"
                   "  repeat with y = 0 to 4\n"
                   "    repeat with x = 0 to 6\n"
                   "      i.setPixel(point(x, y), rgb(x * 40, y * 60, 255 - x * 30))\n"
                   "    end repeat\n"
                   "  end repeat\n"
                   "  if i.setPixel(7, 0, rgb(0, 0, 0)) <> 0 then put \"outside written\"\n"
                   "  if i.setPixel(-1, 2, 0) <> 0 then put \"outside written\"\n"
                   "  keep(i)\n"
                   "end");
    ASSERT_EQ(kept.size(), 1u);
    ExpectPixels(
        kept[0], 7, 5,
        [](int32_t x, int32_t y) {
            const uint32_t r = uint32_t(x * 40), g = uint32_t(y * 60), b = uint32_t(255 - x * 30);
            // Each component loses its low three bits. At (1, 1) the colour is 40, 60, 225, which
            // becomes 5, 7 and 28 and packs to 0x14FC.
            return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        },
        "setPixel at 16 bits");
}

// A flood fill takes the seed's 4-connected region and nothing past it.
TEST(ImageGoldens, FloodFillTakesTheRegion) {
    // Row 4 is a full wall, and column 6 above it splits the top in two, giving three regions,
    // each filled from a seed of its own. The fill given a single point floods from it. The last
    // flood starts on a wall with the wall's own colour, so it has to finish and change nothing.
    const std::vector<KvlImage *> kept = RunKeeping("on main\n"
                                                    "  i = image(12, 10, 32)\n"
                                                    "  i.fill(0, 4, 12, 5, rgb(0, 0, 0))\n"
                                                    "  i.fill(6, 0, 7, 4, rgb(0, 0, 0))\n"
                                                    "  i.setPixel(2, 9, rgb(0, 0, 0))\n"
                                                    "  put i.floodFill(point(1, 1), rgb(0, 255, 0)) into ignored\n"
                                                    "  i.fill(point(3, 9), rgb(255, 0, 0))\n"
                                                    "  i.floodFill(9, 1, 0x0000FF)\n"
                                                    "  i.floodFill(0, 4, rgb(0, 0, 0))\n"
                                                    "  keep(i)\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 1u);
    ExpectPixels(
        kept[0], 12, 10,
        [](int32_t x, int32_t y) -> uint32_t {
            // The walls and the lone black pixel are tested first, because they lie within the
            // ranges below. The two pixels left of (2, 9) are still reached, by way of row 8.
            if (y == 4 || (x == 6 && y < 4) || (x == 2 && y == 9)) return 0;
            if (y < 4) return x < 6 ? 0x00FF00u : 0x0000FFu;
            return 0xFF0000u; // the region below the wall, the bottom row's seed included
        },
        "flood fill");
}

// A grid of one-pixel walls leaves tens of thousands of short segments
// pending at once; the fill still reaches every open pixel.
TEST(ImageGoldens, FloodFillOfAManySegmentedRegionCompletes) {
    // The walls are 200 by 200 single pixels at odd columns of odd rows, so each odd row falls
    // into 201 one-pixel openings, 40200 in all. The inner loop's last x gives column 401, just
    // outside the image, and that write changes nothing.
    const std::vector<KvlImage *> kept = RunKeeping("on main\n"
                                                    "  i = image(401, 401, 8)\n"
                                                    "  repeat with y = 0 to 400\n"
                                                    "    if y mod 2 = 1 then\n"
                                                    "      repeat with x = 0 to 200\n"
                                                    "        i.setPixel(x * 2 + 1, y, 255)\n"
                                                    "      end repeat\n"
                                                    "    end if\n"
                                                    "  end repeat\n"
                                                    "  i.floodFill(0, 0, 35)\n"
                                                    "  keep(i)\n"
                                                    "end");
    ASSERT_EQ(kept.size(), 1u);
    // At depth 8 the numbers are colour table indices, which Pixel answers unchanged, so 255 and
    // 35 are compared without looking up colours. Each opening in an odd row touches the open row
    // above it, so nothing but the walls may keep another value.
    ExpectPixels(
        kept[0], 401, 401, [](int32_t x, int32_t y) { return y % 2 == 1 && x % 2 == 1 ? 255u : 35u; },
        "grid flood fill");
}

} // namespace
