// Bitmap members loaded from a movie file on use: raw bodies of 16- and
// 32-bit pixels are read in pieces and put in the image's order as they
// arrive, large ones in several pieces; bodies whose rows do not fit the
// image, compressed ones and small ones take the ordinary decode. Whatever
// the path, the image holds the stored pixels; a body cut short in the file
// leaves its member unloaded with the damaged-media code.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "movie_fixture.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "support/movie_file_writer.h"

namespace {

constexpr uint32_t kTagBitd = 0x42495444; // 'BITD'

struct Shape {
    int32_t width, height, depth;
    bool compressed;
};

// The type record of a bitmap of the shape, registered at its top left.
FixtureBytes Record(const Shape &s) {
    const int32_t rowBytes = BitmapRowBytes(s.width, s.depth);
    FixtureBytes r = {
        uint8_t(0x80 | rowBytes >> 8), uint8_t(rowBytes), 0, 0, 0, 0, uint8_t(s.height >> 8), uint8_t(s.height),
        uint8_t(s.width >> 8),         uint8_t(s.width),  1};
    r.insert(r.end(), 12, 0);
    r.insert(r.end(), {uint8_t(s.depth), 0xFF, 0xFF, 0, 0});
    return r;
}

// Stored rows of the shape: every byte its own, padding bytes 0.
FixtureBytes Stored(const Shape &s, uint32_t seed) {
    const size_t rowBytes = size_t(BitmapRowBytes(s.width, s.depth)), used = size_t(s.width) * size_t(s.depth / 8);
    FixtureBytes b(rowBytes * size_t(s.height), 0);
    for (int32_t y = 0; y < s.height; ++y)
        for (size_t x = 0; x < used; ++x) {
            seed = seed * 1103515245u + 12345u;
            b[size_t(y) * rowBytes + x] = uint8_t(seed >> 16);
        }
    return b;
}

// The stored pixel at (x, y) as the image's native word.
uint32_t StoredPixel(const FixtureBytes &b, const Shape &s, int32_t x, int32_t y) {
    const uint8_t *p = b.data() + size_t(y) * size_t(BitmapRowBytes(s.width, s.depth)) + size_t(x) * (s.depth / 8);
    return s.depth == 32 ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[0]) << 8 | p[1];
}

uint32_t ImagePixel(const KvlImage *im, int32_t x, int32_t y) {
    const auto *row = static_cast<const uint8_t *>(KvlHandleData(im->pixels)) + size_t(y) * size_t(im->rowBytes);
    if (im->depth == 32) {
        uint32_t v;
        std::memcpy(&v, row + 4 * size_t(x), 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, row + 2 * size_t(x), 2);
    return v;
}

// A movie of one bitmap member for each shape, numbered from 1; a
// compressed shape stores the engine's own packed form of its pixels.
FixtureMovie BitmapMovie(const std::vector<Shape> &shapes, std::vector<FixtureBytes> *stored) {
    FixtureMovie m;
    m.frames = 1;
    m.channels = 1;
    m.depth = 32;
    m.members.clear();
    m.sprites.clear();
    for (size_t k = 0; k < shapes.size(); ++k) {
        const Shape &s = shapes[k];
        stored->push_back(Stored(s, uint32_t(k + 3)));
        FixtureBytes body = stored->back();
        if (s.compressed) {
            KvlImage *im = nullptr;
            EXPECT_EQ(BitmapDecode(body.data(), body.size(), s.width, s.height, s.depth, &im), 0);
            std::vector<uint8_t> packed;
            EXPECT_EQ(BitmapEncode(im, true, &packed), 0);
            KvlImageDispose(im);
            body.assign(packed.begin(), packed.end());
        }
        m.members.push_back({uint16_t(k + 1), 1, "bitmap " + std::to_string(k + 1), Record(s), 0, {{kTagBitd, body}}});
    }
    return m;
}

struct BitmapFile : MovieSession {
    std::string path = "/tmp/snv_bitmap_load_" + std::to_string(getpid()) + ".dir";
    ~BitmapFile() { unlink(path.c_str()); }
    // Written and loaded without the preload: members load when asked.
    int32_t Load(const FixtureMovie &fixture) {
        if (!Open() || !WriteFixtureFile(path, FixtureMovieBytes(fixture))) return -1;
        return LoadFile(path, 0x8);
    }
    CastMember *Member(uint16_t number) { return GetMemberByMovieRef(record, uint32_t(number) << 16 | 1u); }
};

TEST(BitmapLoad, EveryShapeLoadsItsStoredPixels) {
    const size_t piece = kChunkPieceBytes;
    const std::vector<Shape> shapes = {
        {400, 400, 32, false}, // two pieces
        {700, 400, 32, false}, // four
        {3, 2, 32, false},     {1, 1, 32, false},  {6, 4, 16, false}, {5, 4, 16, false},
        {1, 3, 16, false},     {40, 30, 32, true}, {38, 9, 16, true},
    };
    ASSERT_GT(size_t(700) * 400 * 4, 4 * piece) << "the large bodies take several pieces";
    std::vector<FixtureBytes> stored;
    BitmapFile f;
    ASSERT_EQ(f.Load(BitmapMovie(shapes, &stored)), 1) << f.loadText;
    for (size_t k = 0; k < shapes.size(); ++k) {
        const Shape &s = shapes[k];
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.depth
                                        << (s.compressed ? " compressed" : ""));
        CastMember *member = f.Member(uint16_t(k + 1));
        ASSERT_NE(member, nullptr);
        ASSERT_EQ(BitmapDataOf(member)->image, nullptr) << "nothing loaded before its use";
        ASSERT_EQ(LoadMemberIfNeeded(f.record->player, member), 1);
        const KvlImage *im = BitmapDataOf(member)->image;
        ASSERT_NE(im, nullptr);
        ASSERT_EQ(im->width, s.width);
        ASSERT_EQ(im->height, s.height);
        ASSERT_EQ(im->depth, s.depth);
        int wrong = 0;
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                if (ImagePixel(im, x, y) != StoredPixel(stored[k], s, x, y) && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << ImagePixel(im, x, y) << " for "
                                  << StoredPixel(stored[k], s, x, y);
        // Saved raw again, the body is the stored one byte for byte.
        std::vector<uint8_t> raw;
        ASSERT_EQ(BitmapEncode(im, false, &raw), 0);
        EXPECT_TRUE(raw == std::vector<uint8_t>(stored[k].begin(), stored[k].end()));
    }
}

// The file cut inside the second bitmap's body after the movie was opened:
// the first still loads; the second is refused as damaged, stays unloaded
// and keeps no block; loading it again answers the same.
TEST(BitmapLoad, ABodyCutShortInTheFileLeavesItsMemberUnloaded) {
    const std::vector<Shape> shapes = {{300, 300, 32, false}, {700, 400, 32, false}};
    std::vector<FixtureBytes> stored;
    BitmapFile f;
    ASSERT_EQ(f.Load(BitmapMovie(shapes, &stored)), 1) << f.loadText;
    ChunkFile *file = f.record->fileRef.file;
    ASSERT_NE(file, nullptr);
    CastMember *second = f.Member(2);
    ASSERT_NE(second, nullptr);
    int32_t length = 0;
    const int32_t at = GetChunkDataOffset(file, FindChunkByTag(file, kTagBitd, second->ownerId), &length);
    ASSERT_GT(at, 0);
    ASSERT_EQ(size_t(length), stored[1].size());
    ASSERT_EQ(::truncate(f.path.c_str(), off_t(at) + off_t(kChunkPieceBytes) + 1000), 0);
    ASSERT_EQ(LoadMemberIfNeeded(f.record->player, f.Member(1)), 1);
    EXPECT_NE(BitmapDataOf(f.Member(1))->image, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        ClearSessionError(f.Engine());
        const size_t blocks = KvlBlocksInUse();
        EXPECT_EQ(LoadMemberIfNeeded(f.record->player, second), 0);
        EXPECT_EQ(BitmapDataOf(second)->image, nullptr);
        EXPECT_EQ(GetSessionError(f.Engine()), kErrCorrupted2);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "the half-read body is not kept";
    }
}

} // namespace
