// Stored bitmap and palette forms: raw BITD at every depth against pixels
// packed here by hand, the compressed form's round trip and refusals, the
// bitmap type record, CLUT chunks and the run-coded built-in palettes.
#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/palette_data.h"

#include "platform/image.h"
#include "platform/memory.h"

namespace {

// Colours compare exactly, with no tolerance, so a component that is off by one already counts as
// a mismatch in ExpectPixels.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A linear congruential generator kept in the caller's seed, so the same seed gives the same
// pixels on every run. From a seed of 0 the state becomes 12345 and the result is 12345 >> 8 = 48.
uint32_t Next(uint32_t *seed) {
    *seed = *seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps (bit 0 simply alternates),
    // so they are dropped. Otherwise a one-bit fixture, which uses just bit 0 of the result, would
    // be a regular stripe.
    return *seed >> 8;
}

// A fixture image: raw bytes packed by this test and the colour each pixel
// must read as.
struct Fixture {
    // rowBytes is the length of a stored row, which ends on 16 bits. A decoded image has its own
    // rowBytes, ending on 32 bits, so the two must not be mixed when stepping through rows.
    int32_t width, height, depth, rowBytes;
    std::vector<uint8_t> raw;
    // One colour for each pixel, row after row without padding: pixel x,y is at y * width + x.
    std::vector<Rgb> expect;
    // Empty at 16 and 32 bits, where a pixel holds its colour itself.
    std::vector<BitmapRGB16> table;
};

// Builds the stored rows and the expected colours in one pass, without calling the code under
// test. With runs set, a pixel's value depends on x / 9 + y alone, so nine neighbours are equal
// and a row has something to compress; otherwise each value comes from Next.
Fixture MakeFixture(int32_t width, int32_t height, int32_t depth, uint32_t seed, bool runs) {
    Fixture f{width, height, depth, 0, {}, {}, {}};
    int32_t bitsPerRow = width * depth;
    // Rounds the row up to whole 16-bit units. 13 pixels at 8 bits are 104 bits, (104 + 15) / 16 =
    // 7 units, so 14 bytes; 13 pixels at 1 bit take 2 bytes.
    f.rowBytes = (bitsPerRow + 15) / 16 * 2;
    // The zero fill is needed twice: indexes are or-ed into their bytes below, and the padding has
    // to be 0 for a raw encode to compare equal to these bytes.
    f.raw.assign(size_t(f.rowBytes) * height, 0);
    if (depth == 1) {
        // One-bit images read a set bit as black and a clear one as white.
        f.table = {{65535, 65535, 65535}, {0, 0, 0}};
    } else if (depth <= 8) {
        // 37 and 91 are odd, so i * 37 and i * 91 modulo 256 differ for every index, and a wrongly
        // read index shows as a wrong colour. Multiplying by 257 repeats the byte in both halves
        // of the 16-bit component, so dividing by 257 gives it back exactly. Entry 1 is 37, 254,
        // 91.
        for (int32_t i = 0; i < (1 << depth); ++i)
            f.table.push_back(
                {uint16_t((i * 37 % 256) * 257), uint16_t((255 - i) * 257), uint16_t((i * 91 % 256) * 257)});
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = f.raw.data() + size_t(y) * f.rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = runs ? uint32_t((x / 9 + y) * 2654435761u) >> 4 : Next(&seed);
            if (depth <= 8) {
                uint32_t index = v & ((1u << depth) - 1);
                int32_t bit = x * depth; // most significant bits first
                // Pixel 5 at 2 bits starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
                // Depths of 1, 2, 4 and 8 divide a byte evenly, so an index never spans two bytes.
                row[bit / 8] |= uint8_t(index << (8 - depth - bit % 8));
                const BitmapRGB16 &c = f.table[index];
                f.expect.push_back({uint8_t(c.red / 257), uint8_t(c.green / 257), uint8_t(c.blue / 257)});
            } else if (depth == 16) {
                uint32_t r = v & 31, g = (v >> 5) & 31, b = (v >> 10) & 31;
                // The top bit is filled from the value although no expected colour depends on it.
                // A decode must ignore it when the colour is read, and a raw encode must still
                // give it back, since the tests compare whole stored bytes.
                uint16_t word = uint16_t((v >> 15 & 1) << 15 | r << 10 | g << 5 | b); // top bit unused
                row[2 * x] = uint8_t(word >> 8);
                row[2 * x + 1] = uint8_t(word);
                // The graphics layer widens 5 bits to 8 as c << 3 | c >> 2.
                f.expect.push_back({uint8_t(r << 3 | r >> 2), uint8_t(g << 3 | g >> 2), uint8_t(b << 3 | b >> 2)});
            } else {
                uint8_t r = uint8_t(v), g = uint8_t(v >> 8), b = uint8_t(v >> 16);
                row[4 * x] = uint8_t(v >> 24); // alpha, not a colour
                row[4 * x + 1] = r;
                row[4 * x + 2] = g;
                row[4 * x + 3] = b;
                f.expect.push_back({r, g, b});
            }
        }
    }
    return f;
}

// An image that disposes itself.
struct Image {
    // The image is owned here and goes with the scope, also when a failed ASSERT leaves a test
    // early. Copying is deleted because two owners would dispose the same image twice.
    KvlImage *p = nullptr;
    Image() = default;
    Image(const Image &) = delete;
    ~Image() { KvlImageDispose(p); }
    // Gives a decode a place to put its image. The image held so far is disposed first, so one
    // object can take several decodes in turn, and pointers into the earlier image end with this
    // call.
    KvlImage **out() {
        KvlImageDispose(p);
        p = nullptr;
        return &p;
    }
};

// Gives null for a fixture without a table. The caller owns the result and disposes it once the
// pixels have been read.
KvlColorTable *TableOf(const Fixture &f) {
    if (f.table.empty()) return nullptr;
    KvlColorTable *t = KvlColorTableNew(int32_t(f.table.size()));
    for (size_t i = 0; i < f.table.size(); ++i) t->entries[i] = {f.table[i].red, f.table[i].green, f.table[i].blue};
    return t;
}

// Compares every pixel of the decoded image, as the graphics layer reads it
// through the fixture's colour table, with the colour the fixture packed.
void ExpectPixels(KvlImage *image, const Fixture &f) {
    // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
    // after it and has to tolerate the same state.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, f.width);
    ASSERT_EQ(image->height, f.height);
    ASSERT_EQ(image->depth, f.depth);
    KvlColorTable *table = TableOf(f);
    KvlPixels px;
    ASSERT_TRUE(KvlImageBeginPixels(image, &px));
    // Indexes are looked up in the fixture's table, so the comparison does not depend on what
    // palette the image would otherwise be shown with. px refers to the table until the reading
    // ends, which is why it is disposed last.
    px.colorTable = table;
    for (int32_t y = 0; y < f.height; ++y)
        for (int32_t x = 0; x < f.width; ++x) {
            uint32_t rgb = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
            Rgb got{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
            const Rgb &want = f.expect[size_t(y) * f.width + x];
            if (!(got == want)) {
                ADD_FAILURE() << "pixel " << x << "," << y << " reads " << int(got.r) << "," << int(got.g) << ","
                              << int(got.b) << " for " << int(want.r) << "," << int(want.g) << "," << int(want.b);
                // Ends the outer loop as the break ends the inner one: one wrong pixel is reported
                // instead of thousands, and control still reaches the calls below that end the
                // pixel access and dispose the table.
                y = f.height;
                break;
            }
        }
    KvlImageEndPixels(image);
    KvlColorTableDispose(table);
}

// The alpha bytes of a 32-bit image (the top byte of each pixel word).
std::vector<uint8_t> AlphaOf(KvlImage *image) {
    std::vector<uint8_t> out;
    auto *base = static_cast<const uint8_t *>(KvlHandleData(image->pixels));
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            // Each pixel is copied out as a native 32-bit word, so the shift finds the top byte
            // whatever the byte order of the machine, and the row address needs no particular
            // alignment.
            uint32_t v;
            std::memcpy(&v, base + size_t(y) * image->rowBytes + 4 * size_t(x), 4);
            out.push_back(uint8_t(v >> 24));
        }
    return out;
}

// The depths that decode and encode both accept. 3 and 24 appear among the refusals further down.
const int32_t kDepths[] = {1, 2, 4, 8, 16, 32};

TEST(BitmapData, RawAtEachDepthReadsThePackedColours) {
    for (int32_t depth : kDepths) {
        SCOPED_TRACE(depth);
        // 13 wide: every depth below 16 ends a row inside a byte or pads it.
        Fixture f = MakeFixture(13, 5, depth, 7u + uint32_t(depth), false);
        Image im;
        ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), 13, 5, depth, im.out()), 0);
        ExpectPixels(im.p, f);
        if (depth == 32) {
            std::vector<uint8_t> alpha;
            for (int32_t i = 0; i < 13 * 5; ++i)
                alpha.push_back(f.raw[size_t(i / 13) * f.rowBytes + 4 * size_t(i % 13)]);
            EXPECT_EQ(AlphaOf(im.p), alpha) << "the alpha byte is kept";
        }
        std::vector<uint8_t> out;
        // The encode has to cut the image's rows back to the stored length: 13 pixels at 8 bits
        // are 16 bytes a row in the image and 14 in the stored form. Comparing all bytes therefore
        // checks the padding as well as the pixels.
        ASSERT_EQ(BitmapEncode(im.p, false, &out), 0);
        EXPECT_EQ(out, f.raw);
    }
}

TEST(BitmapData, RowPaddingIsClearedWhateverTheMemoryHeld) {
    // Stored rows end on 16 bits, the image's on 32: at each depth one width
    // leaves two bytes at the end of every image row.
    const struct { int32_t depth, width; } kCases[] = {{1, 13}, {2, 7}, {4, 3}, {8, 13}, {16, 5}};
    for (const auto &c : kCases)
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.depth << " " << c.width << " " << compressed);
            Fixture f = MakeFixture(c.width, 6, c.depth, 5u, false);
            std::vector<uint8_t> body = f.raw;
            if (compressed) {
                Image im;
                ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), c.width, 6, c.depth, im.out()), 0);
                ASSERT_EQ(BitmapEncode(im.p, true, &body), 0);
            }
            // A block of the image's size, dirtied and given back, for the decode to be handed.
            KvlImage *dirty = KvlImageNew(c.width, 6, c.depth);
            ASSERT_NE(dirty, nullptr);
            // Any nonzero filler would do: padding that the decode leaves unwritten then reads as
            // 0xA5 and not as a 0 that happened to be there. The block must be given back before
            // the decode asks for one.
            std::memset(KvlLockHandle(dirty->pixels), 0xA5, size_t(dirty->rowBytes) * 6);
            KvlUnlockHandle(dirty->pixels);
            KvlImageDispose(dirty);
            Image im;
            ASSERT_EQ(BitmapDecode(body.data(), body.size(), c.width, 6, c.depth, im.out()), 0);
            // The two checks below look at exactly two bytes past the stored row, so each case
            // must have that gap. 5 pixels at 16 bits, for example, take 10 bytes stored and 12 in
            // the image.
            ASSERT_EQ(im.p->rowBytes, f.rowBytes + 2);
            const auto *base = static_cast<const uint8_t *>(KvlLockHandle(im.p->pixels));
            for (int32_t y = 0; y < 6; ++y) {
                EXPECT_EQ(base[size_t(y) * im.p->rowBytes + f.rowBytes], 0) << "row " << y;
                EXPECT_EQ(base[size_t(y) * im.p->rowBytes + f.rowBytes + 1], 0) << "row " << y;
            }
            KvlUnlockHandle(im.p->pixels);
            ExpectPixels(im.p, f);
        }
}

TEST(BitmapData, CompressedRoundTripsAtEachDepth) {
    for (int32_t depth : kDepths)
        for (int32_t width : {1, 13, 300})
            for (bool runs : {false, true}) {
                SCOPED_TRACE(testing::Message() << depth << " " << width << " " << runs);
                Fixture f = MakeFixture(width, 4, depth, 99u, runs);
                Image im;
                ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), width, 4, depth, im.out()), 0);
                std::vector<uint8_t> packed;
                ASSERT_EQ(BitmapEncode(im.p, true, &packed), 0);
                // A reader recognises the raw form by its size alone, so a packed body of exactly
                // that size would be misread. This must hold for every depth, width and pattern
                // here.
                ASSERT_NE(packed.size(), f.raw.size());
                // The bound is kept to whole-byte depths, where runs of nine pixels are also runs
                // of equal bytes. A row of 300 pixels at 8 bits holds 34 runs; at two bytes each
                // that is 68 bytes against 300, well under a third.
                if (runs && width == 300 && depth >= 8) {
                    EXPECT_LT(packed.size(), f.raw.size() / 3);
                }
                Image back;
                ASSERT_EQ(BitmapDecode(packed.data(), packed.size(), width, 4, depth, back.out()), 0);
                ExpectPixels(back.p, f);
                std::vector<uint8_t> raw;
                ASSERT_EQ(BitmapEncode(back.p, false, &raw), 0);
                EXPECT_EQ(raw, f.raw);
            }
}

std::vector<uint8_t> RawOf(KvlImage *image) {
    std::vector<uint8_t> out;
    // EXPECT is used because a fatal ASSERT can only stand in a function that returns void. After
    // a failed encode the caller compares whatever is in the vector.
    EXPECT_EQ(BitmapEncode(image, false, &out), 0);
    return out;
}

TEST(BitmapData, SizeOfTheRawFormDecidesRaw) {
    // Two equal 8-bit pixels pack to exactly the raw size (a run of 2); the
    // writer pads so the reader does not take them for raw data.
    Image im;
    const uint8_t two[2] = {5, 5};
    ASSERT_EQ(BitmapDecode(two, 2, 2, 1, 8, im.out()), 0);
    std::vector<uint8_t> packed;
    ASSERT_EQ(BitmapEncode(im.p, true, &packed), 0);
    // 0xFF codes a run of 257 - 255 = 2 bytes, followed by the byte 5. The 0x80 is a no-op that
    // brings the length to 3, away from the raw size of 2.
    EXPECT_EQ(packed, (std::vector<uint8_t>{0xFF, 5, 0x80}));
    Image back;
    ASSERT_EQ(BitmapDecode(packed.data(), packed.size(), 2, 1, 8, back.out()), 0);
    EXPECT_EQ(RawOf(back.p), (std::vector<uint8_t>{5, 5}));
    // Data of the raw size is raw even when it would also parse as packed.
    const uint8_t looksPacked[2] = {0xFF, 9};
    ASSERT_EQ(BitmapDecode(looksPacked, 2, 2, 1, 8, back.out()), 0);
    EXPECT_EQ(RawOf(back.p), (std::vector<uint8_t>{0xFF, 9}));
    // One byte more: the packed form (run of 2, then a no-op); one less: packed and short.
    const uint8_t more[3] = {0xFF, 9, 0x80};
    ASSERT_EQ(BitmapDecode(more, 3, 2, 1, 8, back.out()), 0);
    EXPECT_EQ(RawOf(back.p), (std::vector<uint8_t>{9, 9}));
    // With one byte the size is no longer the raw one, so the 5 is taken as the header of a
    // literal of 6 bytes, and none follow.
    EXPECT_EQ(BitmapDecode(two, 1, 2, 1, 8, back.out()), -118);
    EXPECT_EQ(back.p, nullptr);
}

// A body in a handle is decoded as the bytes are; where its rows already end
// on 32 bits the handle itself becomes the image's pixels, else it stays the
// caller's, unchanged.
TEST(BitmapData, DecodeInPlaceTakesTheBodyOnlyWhenItsRowsFit) {
    // A body is taken when it is raw and its stored rows are a multiple of 4 bytes. 6 pixels at 16
    // bits are 12 bytes and fit; 5 are 10 bytes and do not. The compressed cases use widths whose
    // raw rows would fit, so the compression alone rules them out.
    const struct {
        int32_t depth, width;
        bool compressed, taken;
    } kCases[] = {
        {32, 5, false, true}, {32, 300, false, true}, {16, 6, false, true}, {16, 5, false, false},
        {8, 12, false, true}, {8, 13, false, false},  {1, 64, false, true}, {1, 13, false, false},
        {4, 3, false, false}, {32, 5, true, false},   {16, 6, true, false}, {8, 12, true, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.width << " " << c.compressed);
        Fixture f = MakeFixture(c.width, 7, c.depth, 11u, c.compressed);
        std::vector<uint8_t> bytes = f.raw;
        if (c.compressed) {
            Image im;
            ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), c.width, 7, c.depth, im.out()), 0);
            ASSERT_EQ(BitmapEncode(im.p, true, &bytes), 0);
        }
        KvlHandle body = KvlNewHandle(bytes.size());
        ASSERT_NE(body, nullptr);
        std::memcpy(KvlHandleData(body), bytes.data(), bytes.size());
        // Kept aside because the call sets body to null when it takes the handle. The copy is only
        // compared with the image's pixels, to show that the block moved and was not duplicated.
        const KvlHandle given = body;
        Image im;
        ASSERT_EQ(BitmapDecodeInPlace(&body, c.width, 7, c.depth, im.out()), 0);
        ASSERT_NE(im.p, nullptr);
        EXPECT_EQ(body == nullptr, c.taken);
        EXPECT_EQ(im.p->pixels == given, c.taken);
        if (!c.taken) {
            ASSERT_EQ(KvlGetHandleSize(body), bytes.size());
            EXPECT_EQ(std::memcmp(KvlHandleData(body), bytes.data(), bytes.size()), 0)
                << "a body not taken is unchanged";
        }
        // If the body was taken, body is null here and the block belongs to the image. Disposing
        // it before the pixels are compared also shows that an image with its own block does not
        // lean on the caller's handle.
        KvlDisposeHandle(body);
        ExpectPixels(im.p, f);
        std::vector<uint8_t> raw;
        ASSERT_EQ(BitmapEncode(im.p, false, &raw), 0);
        EXPECT_EQ(raw, f.raw);
    }
}

// Refused bodies are refused alike in a handle, and stay the caller's.
TEST(BitmapData, DecodeInPlaceRefusesAsDecodeDoes) {
    const struct {
        std::vector<uint8_t> data;
        int32_t width, height, depth, code;
    } rows[] = {
        {{0, 0, 0, 0}, 1, 1, 24, -118},
        {{0xFF, 1, 0xFF, 2, 0xFF, 3}, 2, 1, 32, -118},
        {{0}, 4096, 4097, 32, -122},
    };
    for (const auto &r : rows) {
        KvlHandle body = KvlNewHandle(r.data.size());
        std::memcpy(KvlHandleData(body), r.data.data(), r.data.size());
        KvlImage *im = nullptr;
        EXPECT_EQ(BitmapDecodeInPlace(&body, r.width, r.height, r.depth, &im), r.code);
        EXPECT_EQ(im, nullptr);
        // After a refusal the handle is still the caller's, who has to dispose it.
        EXPECT_NE(body, nullptr);
        KvlDisposeHandle(body);
    }
    KvlImage *im = nullptr;
    KvlHandle none = nullptr;
    // A result of 0 does not promise an image: with no width or height the pointer stays null, so
    // callers must test it as well as the code.
    EXPECT_EQ(BitmapDecodeInPlace(&none, 0, 0, 8, &im), 0) << "an image without pixels";
    EXPECT_EQ(im, nullptr);
}

// A body converted piece by piece as it is read, in pieces of uneven
// lengths that start on word boundaries: one that fits the image becomes its
// block as it is; one that does not (odd 16-bit widths, indexed rows short of
// 32 bits, compressed bodies) is turned back and decoded as stored. Either
// way the pixels are the fixture's, and a raw encode gives the stored bytes.
TEST(BitmapData, ConvertedBodiesDecodeAsStoredOnesAtEachDepth) {
    // The fits column is the answer of BitmapBodyFitsImage, which looks at sizes only, and must
    // agree with whether the decode takes the handle. 38 pixels at 16 bits are 76 bytes a row and
    // fit; 37 are 74 bytes and do not.
    const struct {
        int32_t depth, width;
        bool compressed, fits;
    } kCases[] = {
        {32, 1, false, true},  {32, 37, false, true},  {32, 300, false, true}, {16, 2, false, true},
        {16, 38, false, true}, {16, 37, false, false}, {16, 1, false, false},  {8, 40, false, true},
        {8, 41, false, false}, {4, 8, false, true},    {4, 9, false, false},   {1, 32, false, true},
        {2, 7, false, false},  {32, 37, true, false},  {16, 38, true, false},  {8, 40, true, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.width << " " << c.compressed);
        Fixture f = MakeFixture(c.width, 9, c.depth, 23u, c.compressed);
        std::vector<uint8_t> bytes = f.raw;
        if (c.compressed) {
            Image im;
            ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), c.width, 9, c.depth, im.out()), 0);
            ASSERT_EQ(BitmapEncode(im.p, true, &bytes), 0);
        }
        EXPECT_EQ(BitmapBodyFitsImage(bytes.size(), c.width, 9, c.depth), c.fits);
        KvlHandle body = KvlNewHandle(bytes.size());
        ASSERT_NE(body, nullptr);
        auto *p = static_cast<uint8_t *>(KvlHandleData(body));
        std::memcpy(p, bytes.data(), bytes.size());
        // The pieces are 4, 16, 28, 40 bytes long and so on, starting at 0, 4, 20 and 48. Each
        // length is a multiple of 4, so no 16- or 32-bit word is split between two pieces; a split
        // word would not be reversed as a whole. The last piece is cut to what remains.
        for (size_t at = 0, step = 4; at < bytes.size(); at += step, step += 12)
            BitmapConvertStoredPiece(p + at, std::min(step, bytes.size() - at), c.depth);
        if (c.depth >= 16) {
            EXPECT_NE(std::memcmp(p, bytes.data(), bytes.size()), 0) << "the words were turned";
        } else {
            EXPECT_EQ(std::memcmp(p, bytes.data(), bytes.size()), 0) << "indexed bytes stay";
        }
        const KvlHandle given = body;
        Image im;
        ASSERT_EQ(BitmapDecodeConvertedInPlace(&body, c.width, 9, c.depth, im.out()), 0);
        ASSERT_NE(im.p, nullptr);
        EXPECT_EQ(body == nullptr, c.fits);
        EXPECT_EQ(im.p->pixels == given, c.fits);
        // Reversing the bytes of a word twice restores it, so a body that does not fit can be
        // turned back in its own memory. The caller gets the stored bytes again, not the converted
        // ones.
        if (!c.fits) {
            ASSERT_EQ(KvlGetHandleSize(body), bytes.size());
            EXPECT_EQ(std::memcmp(KvlHandleData(body), bytes.data(), bytes.size()), 0)
                << "a body not taken has its stored bytes back";
        }
        KvlDisposeHandle(body);
        ExpectPixels(im.p, f);
        std::vector<uint8_t> raw;
        ASSERT_EQ(BitmapEncode(im.p, false, &raw), 0);
        EXPECT_EQ(raw, f.raw);
    }
}

// Sizes and sides for which a body can or cannot be the image's block.
TEST(BitmapData, BodiesFitTheImageOnlyRawAndWithRowsOfWholeWords) {
    // A fit needs the exact raw size as well as whole 32-bit rows: one byte more or one row-pixel
    // less fails. 3 pixels at 16 bits have the exact size of 12 bytes for two rows, but rows of 6
    // bytes fail. Empty images, negative sides, 24 bits and images beyond the pixel cap never fit.
    const struct {
        size_t size;
        int32_t width, height, depth;
        bool fits;
    } kCases[] = {
        {4 * 3 * 2, 3, 2, 32, true},
        {4 * 3 * 2 + 1, 3, 2, 32, false},
        {4 * 3 * 2 - 4, 3, 2, 32, false},
        {4 * 2, 2, 2, 16, true},
        {4 * 3, 3, 2, 16, false},
        {0, 0, 0, 32, false},
        {4, 1, 1, 24, false},
        {4, 1, -1, 32, false},
        {4, -1, 1, 32, false},
        {4 * 5000, 1, 5000, 32, true},
        {size_t(4) * 4096 * 4097, 4096, 4097, 32, false},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(BitmapBodyFitsImage(c.size, c.width, c.height, c.depth), c.fits)
            << c.size << " bytes " << c.width << "x" << c.height << "x" << c.depth;
}

// Every swap path the processor has gives the bytes of the word-by-word
// reversal, for runs of every length around the vectors' sizes and for
// places that start off any alignment, in a decode and in a conversion.
TEST(BitmapData, EverySwapPathReversesTheWordsAlike) {
    // The call returns the path in force afterwards, which is how the refusal of path 7 is seen
    // below. The choice outlasts the call and governs later decodes too, so the test ends by
    // setting the best path again.
    const int32_t best = BitmapSetSwapPath(kBitmapSwapBest);
    EXPECT_TRUE(BitmapSwapPathAvailable(kBitmapSwapPlain));
    EXPECT_FALSE(BitmapSwapPathAvailable(7));
    EXPECT_EQ(BitmapSetSwapPath(7), best) << "an unknown path changes nothing";
    uint32_t seed = 5;
    // Room for the longest piece: it starts at offset 3 and holds 150 words of 4 bytes and a part
    // word of 3, so it ends at byte 606 of 808.
    std::vector<uint8_t> source(4 * 200 + 8);
    for (uint8_t &b : source) b = uint8_t(Next(&seed));
    for (int32_t path : {kBitmapSwapPlain, kBitmapSwapAvx2}) {
        // The vector path is tried only where the processor has it; the plain one was required
        // above, so at least one path runs.
        if (!BitmapSwapPathAvailable(path)) continue;
        SCOPED_TRACE(testing::Message() << "path " << path);
        ASSERT_EQ(BitmapSetSwapPath(path), path);
        for (int32_t depth : {16, 32}) {
            const size_t size = size_t(depth / 8);
            for (size_t words = 0; words <= 150; ++words)
                for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
                    // A part of a word follows the whole ones.
                    const size_t count = words * size + size - 1;
                    std::vector<uint8_t> piece(source.begin() + long(offset), source.begin() + long(offset + count));
                    BitmapConvertStoredPiece(piece.data(), count, depth);
                    // Byte k of the result comes from the mirrored place in its own word. For
                    // 4-byte words and k = 5 that is 1 * 4 + (3 - 1) = 6.
                    for (size_t k = 0; k < words * size; ++k)
                        ASSERT_EQ(piece[k], source[offset + (k / size) * size + (size - 1 - k % size)])
                            << depth << "-bit, " << words << " words, byte " << k;
                    // Each piece ends in a word that lacks one byte: 1 byte at 16 bits, 3 at 32. A
                    // vector loop that rounded its count up would change these bytes.
                    for (size_t k = words * size; k < piece.size(); ++k)
                        ASSERT_EQ(piece[k], source[offset + k]) << "a part word past the last stays";
                }
            // A decode of rows of every width up to a few vectors.
            for (int32_t width : {1, 7, 8, 9, 31, 32, 33, 64, 65, 70}) {
                Fixture f = MakeFixture(width, 3, depth, uint32_t(width), false);
                Image im;
                ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), width, 3, depth, im.out()), 0);
                ExpectPixels(im.p, f);
                std::vector<uint8_t> raw;
                ASSERT_EQ(BitmapEncode(im.p, false, &raw), 0);
                EXPECT_EQ(raw, f.raw);
            }
        }
    }
    EXPECT_EQ(BitmapSetSwapPath(kBitmapSwapBest), best);
}

// In the packed rows a header n below 0x80 starts a literal of n + 1 bytes, and one above it a run
// of 257 - n. So 0x03 promises 4 bytes where 2 follow, and 0xFC is a run of 5 in a row of 4. The
// last two rows have far too little data as well but give -122, so the pixel cap is checked before
// the data.
TEST(BitmapData, DecodeRefusals) {
    struct Row {
        const char *what;
        std::vector<uint8_t> data;
        int32_t width, height, depth, code;
    } rows[] = {
        {"depth 3", {0, 0}, 1, 1, 3, -118},
        {"depth 24", {0, 0, 0, 0}, 1, 1, 24, -118},
        {"negative width", {}, -1, 1, 8, -118},
        {"negative height", {}, 1, -2, 8, -118},
        {"width over 16 bits", {}, 70000, 1, 8, -118},
        {"packed data ends inside a literal", {0x03, 1, 2}, 4, 1, 8, -118},
        {"packed data ends before a run's byte", {0x01, 1, 2, 0xFE}, 5, 1, 8, -118},
        {"run past the row", {0xFC, 7}, 4, 1, 8, -118},
        {"literal past the row", {0x04, 1, 2, 3, 4, 5}, 4, 1, 8, -118},
        {"rows missing", {0xFD, 1, 0xFD, 2}, 4, 3, 8, -118},
        {"32-bit row missing a plane", {0xFF, 1, 0xFF, 2, 0xFF, 3}, 2, 1, 32, -118},
        {"too little data for the size", {0x80}, 2000, 2000, 8, -118},
        {"beyond the pixel cap at 32 bits", {0}, 4096, 4097, 32, -122},
        {"beyond the pixel cap at 1 bit", {0}, 65535, 65535, 1, -122},
    };
    size_t blocks = KvlBlocksInUse();
    for (const Row &r : rows) {
        // Starts as a pointer that is neither null nor an image, so the null found afterwards must
        // have been written by the decode. It must never be followed or disposed.
        KvlImage *im = reinterpret_cast<KvlImage *>(&blocks);
        EXPECT_EQ(BitmapDecode(r.data.data(), r.data.size(), r.width, r.height, r.depth, &im), r.code) << r.what;
        EXPECT_EQ(im, nullptr) << r.what;
    }
    EXPECT_EQ(KvlBlocksInUse(), blocks) << "a refused decode keeps nothing";
}

TEST(BitmapData, EncodeRefusesRowsWiderThanFourteenBits) {
    std::vector<uint8_t> out;
    // 4096 pixels of 4 bytes make a row of 16384 bytes, one more than 14 bits can hold. 4095
    // pixels make 16380 and are accepted.
    KvlImage *wide = KvlImageNew(4096, 1, 32);
    EXPECT_EQ(BitmapEncode(wide, false, &out), -124);
    EXPECT_EQ(BitmapEncode(wide, true, &out), -124);
    KvlImageDispose(wide);
    KvlImage *fits = KvlImageNew(4095, 1, 32);
    EXPECT_EQ(BitmapEncode(fits, true, &out), 0);
    KvlImageDispose(fits);
    KvlImage *deep = KvlImageNew(3, 1, 24);
    EXPECT_EQ(BitmapEncode(deep, false, &out), -124) << "24 bits is not a stored depth";
    KvlImageDispose(deep);
}

TEST(BitmapData, AlphaPlaneRoundTrips) {
    Fixture f = MakeFixture(7, 3, 32, 5u, false);
    Image im;
    ASSERT_EQ(BitmapDecode(f.raw.data(), f.raw.size(), 7, 3, 32, im.out()), 0);
    std::vector<uint8_t> plane;
    ASSERT_EQ(BitmapEncodeAlpha(im.p, true, &plane), 0);
    Image alpha;
    ASSERT_EQ(BitmapDecode(plane.data(), plane.size(), 7, 3, 8, alpha.out()), 0);
    std::vector<uint8_t> want = AlphaOf(im.p);
    // Clear the alpha bytes, then put the plane back.
    Image cleared;
    std::vector<uint8_t> raw = f.raw;
    // Rows at 32 bits need no padding, so the first byte of every group of four in the whole
    // buffer is an alpha byte.
    for (size_t i = 0; i < raw.size(); i += 4) raw[i] = 0;
    ASSERT_EQ(BitmapDecode(raw.data(), raw.size(), 7, 3, 32, cleared.out()), 0);
    ASSERT_TRUE(BitmapAttachAlpha(cleared.p, alpha.p));
    EXPECT_EQ(AlphaOf(cleared.p), want);
    EXPECT_FALSE(BitmapAttachAlpha(alpha.p, alpha.p)) << "only a 32-bit image takes a plane";
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}

// Records are big-endian: row bytes, then top, left, bottom and right. The registration point is
// given relative to the rect: in the first row 8 - 3 = 5 across and 9 - 5 = 4 down, in the last 0
// - (-8) = 8 and 0 - (-16) = 16. Negative palette numbers are stored one higher, so 0xFFFF, which
// is -1, reads as -2; positive ones are stored as they are.
TEST(BitmapTypeRecord, RoundTripsByteExactly) {
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t depth, paletteMember, regX, regY;
    } rows[] = {
        {"8-bit with a palette member", Bytes({0x80, 0x0A, 0, 5, 0, 3, 0, 25, 0,    13, 7, 0, 0x12, 0x34,
                                               0xFF, 0xFE, 0, 2, 0, 9, 0, 8,  0x28, 8,  0, 2, 0,    12}),
         8, 12, 5, 4},
        {"built-in -101 stored as -100", Bytes({0x80, 0x40, 0, 0, 0, 0, 0, 4, 0,    16, 0,    0,    0,    0,
                                                0,    0,    0, 0, 0, 2, 0, 8, 0x20, 32, 0xFF, 0xFF, 0xFF, 0x9C}),
         32, -101, 8, 2},
        {"depth 1 with built-in -1 leaves out the tail",
         Bytes({0x00, 0x02, 0, 0, 0, 0, 0, 2, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 0x40}), 1, -1, 4, 1},
        {"negative rect", Bytes({0x80, 0x04, 0xFF, 0xF0, 0xFF, 0xF8, 0, 0, 0, 0, 0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}),
         4, -2, 8, 16},
    };
    for (const Row &r : rows) {
        BitmapTypeRecord rec;
        ASSERT_TRUE(ReadBitmapTypeRecord(r.bytes.data(), r.bytes.size(), 0x700, 0, &rec)) << r.what;
        EXPECT_EQ(rec.depth, r.depth) << r.what;
        EXPECT_EQ(rec.paletteMember, r.paletteMember) << r.what;
        EXPECT_EQ(rec.regX, r.regX) << r.what;
        EXPECT_EQ(rec.regY, r.regY) << r.what;
        std::vector<uint8_t> out;
        ASSERT_TRUE(WriteBitmapTypeRecord(rec, &out)) << r.what;
        // Comparing whole records also covers the bytes that have no column in the table, such as
        // the 0x12, 0x34 of the first row: the reader must keep them for the writer.
        EXPECT_EQ(out, r.bytes) << r.what;
    }
}

TEST(BitmapTypeRecord, OlderFilesTakeFlagsFromTheMemberAndSkipTheCast) {
    // Version 0x400: field 6 is a u16 that is ignored, only flag bits 0-3
    // come from the byte, and the palette cast part is absent.
    std::vector<uint8_t> b =
        Bytes({0x80, 0x04, 0, 0, 0, 0, 0, 2, 0, 4, 0x77, 0x77, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 2, 0, 6});
    BitmapTypeRecord rec;
    ASSERT_TRUE(ReadBitmapTypeRecord(b.data(), b.size(), 0x400, 0x21, &rec));
    // The byte 0xFF gives only 0x0F; 0x20 and 0x40 come from the 0x21 passed for the member, and
    // both are gone when 0 is passed below. That second read uses the same record, so flags must
    // be set anew and not added to.
    EXPECT_EQ(rec.flags, 0x0F | 0x20 | 0x40);
    EXPECT_EQ(rec.matteThreshold, 0);
    // The cast part is absent from this older record, so the reader fills in 0xFFFF, and the
    // palette number is taken from the two bytes right after the depth.
    EXPECT_EQ(rec.paletteCast, 0xFFFF);
    EXPECT_EQ(rec.paletteMember, 6);
    EXPECT_EQ(rec.depth, 2);
    ASSERT_TRUE(ReadBitmapTypeRecord(b.data(), b.size(), 0x400, 0, &rec));
    EXPECT_EQ(rec.flags, 0x0F);
}

TEST(BitmapTypeRecord, Refusals) {
    std::vector<uint8_t> full =
        Bytes({0x80, 0x02, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0xFF, 0xFF, 0, 1});
    struct Row {
        // The full record is 28 bytes: 22 of common fields, the flags at 22, the depth at 23, and
        // the palette's cast and number in the last four. A size of 27 thus leaves half of the
        // number.
        const char *what;
        size_t size;
        int depthByte;
    } rows[] = {{"cut inside the common fields", 20, 8},
                {"cut before the flags", 22, 8},
                {"cut inside the palette", 27, 8},
                {"depth 3", 28, 3},
                {"depth 0", 28, 0},
                {"depth -8", 28, 0xF8}};
    for (const Row &r : rows) {
        std::vector<uint8_t> b(full.begin(), full.begin() + long(r.size));
        // Records cut before byte 24 have no depth byte to set. The depth is signed, so 0xF8 reads
        // as -8 and must be refused, not taken as 248.
        if (b.size() > 23) b[23] = uint8_t(r.depthByte);
        BitmapTypeRecord rec;
        EXPECT_FALSE(ReadBitmapTypeRecord(b.data(), b.size(), 0x700, 0, &rec)) << r.what;
    }
    BitmapTypeRecord wide;
    wide.right = 4096;
    wide.depth = 32;
    std::vector<uint8_t> out;
    EXPECT_FALSE(WriteBitmapTypeRecord(wide, &out)) << "row bytes over 14 bits";

    // A rect the writer cannot store is refused on reading as well (fuzz
    // finds: such a member loaded and then could not be saved).
    struct Rect {
        const char *what;
        int16_t left, right;
        int depthByte;
        bool read;
    } rects[] = {{"right before left", 5, 2, 8, false},
                 {"right at left", 5, 5, 8, true},
                 {"row bytes over 14 bits", 0, 4096, 32, false},
                 {"row bytes at the limit", 0, 4095, 32, true},
                 {"negative left", -300, -290, 8, true}};
    for (const Rect &r : rects) {
        // The stored row bytes stay at 2 in all these records while the rect and depth change, so
        // the reader must judge by the width it works out itself. 4095 pixels at 32 bits are 16380
        // bytes and pass; 4096 are 16384 and do not.
        std::vector<uint8_t> b = full;
        b[4] = uint8_t(uint16_t(r.left) >> 8), b[5] = uint8_t(r.left);
        b[8] = uint8_t(uint16_t(r.right) >> 8), b[9] = uint8_t(r.right);
        b[23] = uint8_t(r.depthByte);
        BitmapTypeRecord rec;
        ASSERT_EQ(ReadBitmapTypeRecord(b.data(), b.size(), 0x700, 0, &rec), r.read) << r.what;
        if (r.read) {
            // Whatever the reader accepts, the writer must be able to store; the two sets of
            // limits have to change together.
            EXPECT_TRUE(WriteBitmapTypeRecord(rec, &out)) << r.what;
        }
    }
}

std::vector<uint8_t> ClutBytes(size_t size) {
    std::vector<uint8_t> b(size);
    // i * 7 as a byte repeats every 256 bytes. Adding i / 256 shifts each block, so an entry read
    // from the wrong block does not match by chance.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + i / 256);
    return b;
}

TEST(Clut, EntryCountFollowsTheSize) {
    struct Row {
        size_t size;
        int32_t count;
    } rows[] = {{0, 0}, {5, 0}, {6, 1}, {13, 2}, {1536, 256}, {1542, 256}, {65536, 0}, {65550, 2}};
    for (const Row &r : rows) {
        std::vector<uint8_t> b = ClutBytes(r.size);
        PaletteColors c;
        ReadClut(b.data(), b.size(), &c);
        ASSERT_EQ(c.count, r.count) << r.size;
        for (int32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(c.entries[i].red, b[6 * i] << 8 | b[6 * i + 1]);
            EXPECT_EQ(c.entries[i].blue, b[6 * i + 4] << 8 | b[6 * i + 5]);
        }
        std::vector<uint8_t> out;
        WriteClut(c, &out);
        ASSERT_EQ(out.size(), size_t(r.count) * 6) << r.size;
        // The written entries must be the start of the original data, which also covers green, a
        // component the loop above does not look at.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin())) << r.size;
    }
}

std::vector<uint8_t> Records(std::initializer_list<std::array<int, 4>> recs) { // {index, red, green, blue}
    std::vector<uint8_t> out;
    for (const auto &r : recs) {
        // Each pair of bytes is stored swapped: red before index, blue before green. {4, 10, 0,
        // 255} becomes 10, 4, 255, 0.
        out.push_back(uint8_t(r[1]));
        out.push_back(uint8_t(r[0]));
        out.push_back(uint8_t(r[3]));
        out.push_back(uint8_t(r[2]));
    }
    return out;
}

void ExpectEntry(const PaletteColors &c, int i, int r, int g, int b) {
    EXPECT_EQ(c.entries[i].red, r * 257) << "entry " << i;
    EXPECT_EQ(c.entries[i].green, g * 257) << "entry " << i;
    EXPECT_EQ(c.entries[i].blue, b * 257) << "entry " << i;
}

TEST(RunCodedPalette, RampsBetweenRecords) {
    // Values worked by hand in units of 1/128 of a colour step.
    std::vector<uint8_t> d = Records({{0, 0, 0, 0}, {4, 10, 0, 255}, {255, 255, 255, 255}});
    PaletteColors c;
    DecodeRunCodedPalette(d.data(), d.size(), &c);
    ASSERT_EQ(c.count, 256);
    ExpectEntry(c, 0, 0, 0, 0);
    // Red goes from 0 to 10 in 4 steps of 10 * 128 / 4 = 320 units. Entry 1 is 320 / 128 = 2.5,
    // rounded to 3, and entry 3 is 7.5, rounded to 8. Blue steps by 8160 units, 63.75 at entry 1,
    // rounded to 64.
    ExpectEntry(c, 1, 3, 0, 64);
    ExpectEntry(c, 2, 5, 0, 128);
    ExpectEntry(c, 3, 8, 0, 191);
    ExpectEntry(c, 4, 10, 0, 255);
    ExpectEntry(c, 5, 11, 1, 255);
    ExpectEntry(c, 254, 252, 254, 255);
    // The final record is stored directly and not reached by adding steps. Red's step there is 245
    // * 128 / 251, truncated to 124, and 251 such steps from 10 would end at 253.
    ExpectEntry(c, 255, 255, 255, 255);
}

TEST(RunCodedPalette, StepTruncatesTowardZeroAndUnreachedEntriesStayBlack) {
    // -128 / 255 truncates to 0: red stays 255 all the way (rounding down
    // would drop it to 254 at entry 1).
    std::vector<uint8_t> d = Records({{0, 255, 255, 255}, {255, 254, 255, 255}});
    PaletteColors c;
    DecodeRunCodedPalette(d.data(), d.size(), &c);
    ExpectEntry(c, 1, 255, 255, 255);
    ExpectEntry(c, 254, 255, 255, 255);
    ExpectEntry(c, 255, 254, 255, 255);
    // No record with index 255: the entries from the last index on stay 0.
    d = Records({{0, 40, 40, 40}, {10, 200, 200, 200}});
    d.push_back(0x33); // a partial record is ignored
    DecodeRunCodedPalette(d.data(), d.size(), &c);
    // The step is 160 * 128 / 10 = 2048 units, or 16 whole colours, so entry 9 is 40 + 9 * 16 =
    // 184. The record at 10 sets the slope but is not written itself. c still held the previous
    // palette, so the zeros also show that a decode clears the old entries.
    ExpectEntry(c, 9, 184, 184, 184);
    ExpectEntry(c, 10, 0, 0, 0);
    ExpectEntry(c, 255, 0, 0, 0);
}

TEST(BuiltinPalettes, EachNumberHasItsTables) {
    const int32_t numbers[] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -101, -102};
    for (int32_t n : numbers) {
        PaletteColors c;
        ASSERT_TRUE(BuiltinPaletteColors(n, 4, &c)) << n;
        EXPECT_EQ(c.count, 16);
        // Number -9 has a 16-colour table only, so the 8-bit request must fail. Callers cannot
        // assume that a known number has both depths.
        if (n == -9) {
            EXPECT_FALSE(BuiltinPaletteColors(n, 8, &c));
            continue;
        }
        ASSERT_TRUE(BuiltinPaletteColors(n, 8, &c)) << n;
        EXPECT_EQ(c.count, 256);
        // Every 256-colour table starts with white and ends with black.
        ExpectEntry(c, 0, 255, 255, 255);
        ExpectEntry(c, 255, 0, 0, 0);
    }
    PaletteColors c;
    EXPECT_FALSE(BuiltinPaletteColors(-10, 4, &c));
    EXPECT_FALSE(BuiltinPaletteColors(1, 8, &c));
    EXPECT_FALSE(BuiltinPaletteColors(-1, 2, &c));
    // The grey ramp is two records: every step in between is interpolated.
    ASSERT_TRUE(BuiltinPaletteColors(-3, 8, &c));
    for (int i = 1; i < 256; ++i) EXPECT_LE(c.entries[i].red, c.entries[i - 1].red) << i;
    // From 255 down to 0 over 255 steps is exactly -128 units, one whole colour per entry, so
    // nothing is lost to truncation and entry 128 is 255 - 128 = 127.
    ExpectEntry(c, 128, 127, 127, 127);
}

} // namespace
