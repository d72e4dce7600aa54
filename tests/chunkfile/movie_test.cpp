// Key table, movie container, progressive opening and id lists.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "platform/clock.h"
#include "platform/memory.h"

namespace {

// A chunk is looked up by the pair of an owner id and one of these tags, so the same tag may
// appear under several owners, as kTagCast does for 1025 and 7 below.
const uint32_t kTagScore = FourCC('Q', 'V', 'S', 'C');
const uint32_t kTagCast = FourCC('C', 'A', 'S', 't');
const uint32_t kTagBits = FourCC('B', 'I', 'T', 'D');

class Movie : public TempFileTest {};

// The lookup half of a key table entry. The stored entry is 12 bytes and has a child index in
// front of these two.
struct Key {
    int32_t owner;
    uint32_t tag;
};

// Inserting is two steps: KeyTableFind reports -1 and the position where the key belongs, then
// KeyTableInsert puts the entry at that position. The table does the sorting only through this
// pairing, so a position taken before another insert must not be reused.
TEST(KeyTable, InsertPositionsGrowthAndSignedOrder) {
    KvlHandle t = KeyTableNew(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(KeyTableCapacity(t), 1);
    // 24 bytes are a 12-byte header and one 12-byte entry, because a requested capacity of 0 is
    // raised to 1.
    EXPECT_EQ(KvlGetHandleSize(t), 24u);
    int32_t pos = 9;
    EXPECT_EQ(KeyTableFind(t, 1024, kTagScore, &pos), -1);
    EXPECT_EQ(pos, 0) << "an empty table inserts at 0";
    // Keys whose difference overflows 32 bits still sort by value.
    const Key keys[] = {{1024, kTagScore},   {INT32_MIN, 5}, {INT32_MAX, 1},  {1024, 0x80000000u},
                        {1024, 0x7FFFFFFFu}, {-1, 0},        {1025, kTagBits}};
    // The position found decides the child value. The keys land at 0, 0, 2, 1, 3, 1 and 5, so the
    // children are 100, 100, 102, 101, 103, 101 and 105.
    for (const Key &k : keys) {
        int32_t at = 0;
        ASSERT_EQ(KeyTableFind(t, k.owner, k.tag, &at), -1);
        ASSERT_EQ(KeyTableInsert(t, at, 100 + at, k.owner, k.tag), 0);
    }
    // Seven entries do not fit the capacity of 6, which is why the last growth step to 9 has
    // happened.
    EXPECT_EQ(KeyTableCount(t), 7);
    EXPECT_EQ(KeyTableCapacity(t), 9) << "1, 2, 3, 4, 6, 9: half the capacity, at least one";
    // Starting both at the smallest value still lets the first entry pass: its owner equals
    // INT32_MIN, so the tag decides, and 5 is greater than INT32_MIN.
    int32_t prevOwner = INT32_MIN, prevTag = INT32_MIN;
    for (int32_t p = 0; p < KeyTableCount(t); ++p) {
        int32_t child = 0, owner = 0;
        uint32_t tag = 0;
        ASSERT_TRUE(KeyTableEntryAt(t, p, &child, &owner, &tag));
        // Tags are ordered as signed numbers, so 0x80000000 comes before 0x7FFFFFFF under owner
        // 1024. An unsigned comparison would reverse these two.
        EXPECT_TRUE(owner > prevOwner || (owner == prevOwner && static_cast<int32_t>(tag) > prevTag)) << p;
        prevOwner = owner;
        prevTag = static_cast<int32_t>(tag);
        int32_t at = -1;
        EXPECT_EQ(KeyTableFind(t, owner, tag, &at), child);
        // Children 100 and 101 each occur twice, so the child alone does not prove that the right
        // entry was found; the position does.
        EXPECT_EQ(at, p);
    }
    int32_t first = 0, owner = 0;
    // Each output pointer may be null when the caller does not need that value.
    KeyTableEntryAt(t, 0, &first, &owner, nullptr);
    EXPECT_EQ(owner, INT32_MIN);
    KeyTableEntryAt(t, 6, nullptr, &owner, nullptr);
    EXPECT_EQ(owner, INT32_MAX);
    // Before every entry and after every entry.
    EXPECT_EQ(KeyTableFind(t, INT32_MIN, 0, &pos), -1);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(KeyTableFind(t, INT32_MAX, 2, &pos), -1);
    EXPECT_EQ(pos, 7);
    KeyTableRemoveAt(t, 0);
    EXPECT_EQ(KeyTableCount(t), 6);
    // The removed key must be gone, and the position output may be null in a pure lookup.
    EXPECT_EQ(KeyTableFind(t, INT32_MIN, 5, nullptr), -1);
    EXPECT_EQ(KeyTableFind(nullptr, 1, 1, &pos), -1);
    KvlDisposeHandle(t);
}

TEST(KeyTable, GrowsByHalfItsCapacity) {
    const struct { int32_t capacity, grown; } rows[] = {{1, 2}, {2, 3}, {20, 30}, {7, 10}};
    for (const auto &r : rows) {
        KvlHandle t = KeyTableNew(r.capacity);
        // The loop runs to the capacity inclusive, one entry more than fits, so the table grows
        // exactly once. A capacity of 7 becomes 7 + 3 = 10, and 1 becomes 2 because the step is at
        // least one.
        for (int32_t k = 0; k <= r.capacity; ++k) {
            int32_t at = 0;
            KeyTableFind(t, k, 1, &at);
            ASSERT_EQ(KeyTableInsert(t, at, k, k, 1), 0);
        }
        EXPECT_EQ(KeyTableCapacity(t), r.grown) << r.capacity;
        // The extra 1 stands for the header, which is as long as an entry: 30 entries take 31 * 12
        // = 372 bytes.
        EXPECT_EQ(KvlGetHandleSize(t), static_cast<size_t>(r.grown + 1) * 12);
        KvlDisposeHandle(t);
    }
}

TEST(KeyTable, StoredTablesAreCheckedBeforeUse) {
    // One row per stored table: its bytes (memory order), and whether it loads.
    auto table = [](uint16_t header, uint16_t entry, uint32_t capacity, uint32_t count, size_t bytes) {
        Bytes b(bytes, 0);
        Put16(b, 0, header, false);
        Put16(b, 2, entry, false);
        Put32(b, 4, capacity, false);
        Put32(b, 8, count, false);
        b.resize(bytes);
        return b;
    };
    // A table of capacity 2 needs 12 + 2 * 12 = 36 bytes. The huge capacity is -16 when read as
    // signed, and (-16 + 1) * 12 = -180 would seem to fit in 36 bytes, so that row catches a size
    // check done in signed arithmetic.
    const struct {
        const char *name;
        Bytes bytes;
        int32_t ok;
    } rows[] = {
        {"valid", table(12, 12, 2, 2, 36), 1},
        {"longer than its capacity", table(12, 12, 2, 1, 60), 1},
        {"count above capacity", table(12, 12, 2, 3, 36), 0},
        {"capacity beyond the bytes", table(12, 12, 5, 1, 36), 0},
        {"capacity zero", table(12, 12, 0, 0, 12), 0},
        {"huge capacity", table(12, 12, 0xFFFFFFF0u, 1, 36), 0},
        {"header size", table(16, 12, 2, 1, 36), 0},
        {"entry size", table(12, 8, 2, 1, 36), 0},
        {"too short for a header", Bytes(8, 12), 0},
    };
    for (const auto &r : rows) {
        KvlHandle h = HandleOf(r.bytes);
        EXPECT_EQ(KeyTableConvert(h, 0, 1), r.ok) << r.name;
        // After a successful conversion the handle size and the capacity agree exactly. The
        // 60-byte row starts out with 60 bytes for a capacity of 2, which needs only 36, so
        // conversion has to bring the two into line.
        if (r.ok) {
            EXPECT_EQ(KvlGetHandleSize(h), static_cast<size_t>(KeyTableCapacity(h) + 1) * 12) << r.name;
        }
        KvlDisposeHandle(h);
    }
}

// Writes chunks under owner and tag, saves, closes and opens the file again, so the second half
// sees only what reached the file. The keys are added out of order to show that the stored table
// is sorted.
TEST_F(Movie, SavedMovieFindsEveryChunkByOwnerAndTag) {
    int32_t r = -1;
    FileSpec spec = LocalSpec(path);
    ChunkFile *f = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(r, 0);
    // The key table is itself a chunk, at index 3 in a new container, and is found there again
    // after reopening.
    EXPECT_EQ(FindChunkFromStart(f, kTagKeyTable), 3);
    const struct {
        int32_t owner;
        uint32_t tag;
        const char *body;
    } chunks[] = {
        {1024, kTagSNCF, "config"},    {1024, kTagScore, "score"}, {1025, kTagCast, "cast of 1025"},
        {7, kTagBits, "member seven"}, {1025, kTagBits, "bitmap"}, {7, kTagCast, "member record"},
        {1024, kTagSnd, ""},
    };
    for (const auto &c : chunks) {
        KvlHandle h = HandleOf(Text(c.body));
        EXPECT_EQ(WriteChunkHandleByTag(f, c.tag, c.owner, h, 1), 0);
    }
    // Empty sound chunks stay; a chunk emptied later is pruned at the save.
    EXPECT_EQ(FindChunkByTag(f, kTagSnd, 1024), -1) << "an empty handle deletes rather than writes";
    // Adding by tag creates the key and an empty chunk without writing bytes, the one way here to
    // obtain an empty sound chunk.
    int32_t sndIndex = GetOrAddChunkByTag(f, kTagSnd, 1024);
    ASSERT_GE(sndIndex, 0);
    int32_t doomed = GetOrAddChunkByTag(f, FourCC('E', 'M', 'P', 'T'), 1024);
    ASSERT_GE(doomed, 0);
    EXPECT_EQ(ChunkSizeByTag(f, kTagScore, 1024), 5u);
    EXPECT_EQ(SaveMovieContainer(f), 0);
    EXPECT_EQ(FindChunkByTag(f, FourCC('E', 'M', 'P', 'T'), 1024), -1);
    // Pruning the other empty chunk must not renumber this one, because the key table refers to
    // chunks by index.
    EXPECT_EQ(FindChunkByTag(f, kTagSnd, 1024), sndIndex);
    EXPECT_EQ(CloseMovieContainer(f), 0);

    f = nullptr;
    r = OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0);
    ASSERT_EQ(r, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FindChunkFromStart(f, kTagKeyTable), 3);
    KvlHandle table = ChunkFileKeyTable(f);
    int32_t count = KeyTableCount(table);
    EXPECT_EQ(count, 7) << "six chunks and the empty sound";
    int32_t prevOwner = INT32_MIN;
    uint32_t prevTag = 0;
    for (int32_t p = 0; p < count; ++p) {
        int32_t owner = 0;
        uint32_t tag = 0;
        KeyTableEntryAt(table, p, nullptr, &owner, &tag);
        // Comparing tags unsigned is enough here: they are made of ASCII letters, so the top bit
        // is clear and signed and unsigned order agree.
        EXPECT_TRUE(owner > prevOwner || (owner == prevOwner && tag > prevTag)) << "sorted at " << p;
        prevOwner = owner;
        prevTag = tag;
    }
    for (const auto &c : chunks) {
        // The sound has a key but no bytes, so there is no body to compare.
        if (c.tag == kTagSnd) continue;
        KvlHandle h = ReadChunkByTag(f, c.tag, c.owner);
        EXPECT_EQ(HandleBytes(h), Text(c.body)) << c.body;
        KvlDisposeHandle(h);
    }
    // The configuration is the kTagSNCF chunk of the given owner, so this returns the same bytes
    // as the lookup by tag.
    KvlHandle config = ReadMovieConfig(f, 1024);
    EXPECT_EQ(HandleBytes(config), Text("config"));
    KvlDisposeHandle(config);
    EXPECT_EQ(ChunkSizeByTag(f, kTagCast, 99), 0u);
    EXPECT_EQ(ReadChunkByTag(f, kTagCast, 99), nullptr);
    // A key whose chunk has gone finds nothing.
    int32_t seven = FindChunkByTag(f, kTagBits, 7);
    // This deletes the chunk by index and bypasses the key table, so the lookup has to check that
    // the chunk still exists as well as that the key matches.
    ChunkFileDeleteChunk(f, seven);
    EXPECT_EQ(FindChunkByTag(f, kTagBits, 7), -1);
    // Deleting by tag takes the key out together with the chunk, so the later KeyTableRemove has
    // nothing left to remove and answers -1.
    EXPECT_EQ(DeleteChunkByTag(f, kTagCast, 7), 0);
    EXPECT_EQ(FindChunkByTag(f, kTagCast, 7), -1);
    EXPECT_EQ(KeyTableRemove(f, kTagCast, 7), -1);
    CloseMovieContainer(f);
}

TEST_F(Movie, OpenResults) {
    FileSpec spec = LocalSpec(path);
    ChunkFile *f = nullptr;
    // Nothing has been written to the path yet, so this is the result for a file that does not
    // exist.
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), -43);
    EXPECT_EQ(f, nullptr);
    // A container without a key table opens, answers 1 and is closed again.
    WriteFileBytes(path, BuildContainer(false, {{kTagScore, Text("s")}}).bytes);
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kMovieKeyTableMissing);
    EXPECT_EQ(f, nullptr);
    // A key table whose count exceeds its capacity is unreadable.
    Bytes bad(36, 0);
    Put16(bad, 0, 12, false);
    Put16(bad, 2, 12, false);
    Put32(bad, 4, 2, false);
    Put32(bad, 8, 3, false);
    WriteFileBytes(path, BuildContainer(false, {{kTagKeyTable, bad}}).bytes);
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kMovieKeyTableMissing);
    EXPECT_EQ(f, nullptr);
    WriteFileBytes(path, Text("RIFF and nothing else"));
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotRifx);
    EXPECT_EQ(f, nullptr);
}

// Builds a big-endian container whose key table must be swapped on loading, and swapped back
// whenever its bytes are handed out or saved.
TEST_F(Movie, KeyTableOfTheOtherByteOrder) {
    // Capacity 3 with two entries used: 12 + 3 * 12 = 48 bytes. The builder numbers its chunks
    // from 3, the key table being first, so the entries name chunk 4 for the score and 5 for the
    // cast.
    Bytes table(48, 0);
    Put16(table, 0, 12, true);
    Put16(table, 2, 12, true);
    Put32(table, 4, 3, true);
    Put32(table, 8, 2, true);
    Put32(table, 12, 4, true);
    Put32(table, 16, 1024, true);
    Put32(table, 20, kTagScore, true);
    Put32(table, 24, 5, true);
    Put32(table, 28, 1025, true);
    Put32(table, 32, kTagCast, true);
    WriteFileBytes(
        path, BuildContainer(true, {{kTagKeyTable, table}, {kTagScore, Text("score")}, {kTagCast, Text("c")}}).bytes);
    FileSpec spec = LocalSpec(path);
    ChunkFile *f = nullptr;
    ASSERT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 3, 0), 0);
    KvlHandle h = ReadChunkByTag(f, kTagScore, 1024);
    EXPECT_EQ(HandleBytes(h), Text("score"));
    KvlDisposeHandle(h);
    EXPECT_EQ(FindChunkByTag(f, kTagCast, 1025), 5);
    uint8_t out[48];
    uint32_t n = 0;
    // The table is handed out as it lies in the file, the unused third entry included, so all 48
    // bytes must match what was built.
    EXPECT_EQ(KeyTableRead(ChunkFileKeyTable(f), 1, sizeof out, out, &n), 0);
    EXPECT_EQ(n, 48u);
    EXPECT_EQ(std::memcmp(out, table.data(), 48), 0) << "handed out in file order";
    // A buffer of 40 bytes cannot take the 48-byte table and the call fails. The lookup after it
    // shows that neither the good nor the failed read leaves the table in file order.
    EXPECT_EQ(KeyTableRead(ChunkFileKeyTable(f), 1, 40, out, &n), -1);
    EXPECT_EQ(FindChunkByTag(f, kTagCast, 1025), 5) << "memory order restored";
    // Saved back big-endian.
    EXPECT_EQ(WriteChunkBytesByTag(f, kTagBits, 2000, "bits", 4), 0);
    EXPECT_EQ(SaveMovieContainer(f), 0);
    CloseMovieContainer(f);
    f = nullptr;
    ASSERT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 3, 0), 0);
    // The container keeps the byte order it was opened with; saving does not turn it into the
    // order of the machine.
    EXPECT_EQ(ChunkFileSwapFlag(f), 1);
    h = ReadChunkByTag(f, kTagBits, 2000);
    EXPECT_EQ(HandleBytes(h), Text("bits"));
    KvlDisposeHandle(h);
    CloseMovieContainer(f);
}

// ---- progressive opening -----------------------------------------------------------------

Bytes Config(bool wholeFile) {
    Bytes c(84, 0);
    Put16(c, 0, 84, true);
    c[80] = wholeFile ? 1 : 0;
    return c;
}

// A movie laid out byte by byte: key table, configuration, bulk, and the map last.
Bytes ProgressiveMovie(bool wholeFile, uint32_t version = 1850) {
    Bytes table(48, 0);
    Put16(table, 0, 12, false);
    Put16(table, 2, 12, false);
    Put32(table, 4, 3, false);
    Put32(table, 8, 2, false);
    Put32(table, 12, 4, false);
    Put32(table, 16, 1024, false);
    Put32(table, 20, kTagSNCF, false);
    Put32(table, 24, 5, false);
    Put32(table, 28, 1024, false);
    Put32(table, 32, kTagBits, false);
    BuiltContainer c = BuildContainer(
        false, {{kTagKeyTable, table}, {kTagSNCF, Config(wholeFile)}, {kTagBits, Bytes(4000, 'b')}}, version);
    return c.bytes;
}

// Key table, map and configuration first, the bulk after them, as a saver
// that reserves their space writes a movie.
uint32_t WriteEarlyMapMovie(const std::string &path, bool wholeFile, uint32_t version, size_t bulk) {
    FileSpec local = LocalSpec(path);
    int32_t r = 0;
    ChunkFile *w = CreateMovieContainer(nullptr, &local, &r, 0, 0);
    EXPECT_NE(w, nullptr);
    // Both reservations must come before the first chunk is written, since space is laid out in
    // the order it is asked for. Otherwise the bulk would come ahead of the map and the file could
    // not open early.
    EXPECT_EQ(ReserveKeyTableSpace(w), 0);
    EXPECT_EQ(ReserveMapSpace(w), 0);
    WriteChunkHandleByTag(w, kTagSNCF, 1024, HandleOf(Config(wholeFile)), 1);
    WriteChunkHandleByTag(w, kTagBits, 1024, HandleOf(Bytes(bulk, 'x')), 1);
    // The key table is written by hand, after the last key was added and before the save, because
    // ChunkFileSave is used here to choose the version word.
    EXPECT_EQ(KeyTableWrite(ChunkFileKeyTable(w), w, FindChunkFromStart(w, kTagKeyTable)), 0);
    EXPECT_EQ(ChunkFileSave(w, version), 0);
    // 44 is the offset of the first chunk in a container that starts at 0, so the key table lies
    // ahead of everything else that was written.
    EXPECT_EQ(GetChunkOffset(w, 3), 44);
    CloseMovieContainer(w);
    return static_cast<uint32_t>(ReadFileBytes(path).size());
}

TEST_F(Movie, ProgressiveOpenWaitsForTheMapAndTheChunksItNeeds) {
    Bytes file = ProgressiveMovie(false);
    WriteFileBytes(path, file);
    FileSpec spec = NetSpec(path);
    const uint32_t size = static_cast<uint32_t>(file.size());
    // The first number is how many bytes have arrived, the second how many more arrive per
    // millisecond. With 0 the amount stays fixed until the next call.
    ZemNetSimulate(path.c_str(), 99, 0);
    ChunkFile *f = nullptr;
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived);
    ASSERT_NE(f, nullptr) << "kept for the next try";
    EXPECT_EQ(ChunkFileOpenState(f, nullptr), 0);
    // The map sits at the end of this file: nothing opens before it is there.
    ZemNetSimulate(path.c_str(), size - 10, 0);
    // The same f is passed in again: a non-null file that is still waiting is resumed rather than
    // opened anew.
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived);
    ZemNetSimulate(path.c_str(), size, 0);
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), 0);
    EXPECT_EQ(ChunkFileOpenState(f, nullptr), kOpenStateComplete);
    EXPECT_EQ(MovieFileArrived(f), 1);
    CloseMovieContainer(f);
}

TEST_F(Movie, ProgressiveChunksArriveAndAreReadLater) {
    const uint32_t size = WriteEarlyMapMovie(path, false, 1850, 5000);
    int32_t r = 0;
    // The test clock starts at 0 and moves only when advanced, so the number of bytes arrived does
    // not depend on how fast the test runs.
    KvlTestClockOn(0);
    FileSpec spec = NetSpec(path);
    ZemNetSimulate(path.c_str(), 0, 0);
    ChunkFile *f = nullptr;
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived);
    ASSERT_NE(f, nullptr);
    // Arriving at 50 bytes a millisecond: retried until it opens.
    ZemNetSimulate(path.c_str(), 0, 50);
    int tries = 0;
    // Each turn lets 50 more bytes arrive. The limit of 1000 turns, or 50000 bytes, is far beyond
    // the size of the file and only keeps a failing open from looping forever.
    while ((r = OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0)) == kChunkNotArrived && tries < 1000) {
        KvlTestClockAdvance(1);
        ++tries;
    }
    ASSERT_EQ(r, 0);
    ASSERT_NE(f, nullptr);
    uint32_t arrived = 0;
    SpecStreamAvailable(ChunkFileStreamOf(f), &arrived);
    EXPECT_LT(arrived, size) << "opened before the bulk arrived";
    int32_t bits = FindChunkByTag(f, kTagBits, 1024);
    ASSERT_GE(bits, 0);
    // An open movie may still have chunks that are not there. Reading one gives null and leaves
    // kChunkNotArrived as the file's result, which tells it apart from a missing chunk.
    EXPECT_EQ(ChunkAvailable(f, bits), 0);
    EXPECT_EQ(ReadChunk(f, bits), nullptr);
    EXPECT_EQ(ChunkFileGetResult(f), kChunkNotArrived);
    EXPECT_EQ(MovieFileArrived(f), 0);
    // Another 1000 ms bring 50000 bytes, more than the whole file, so the same read now succeeds
    // without reopening.
    KvlTestClockAdvance(1000);
    EXPECT_EQ(ChunkAvailable(f, bits), 1);
    KvlHandle h = ReadChunk(f, bits);
    EXPECT_EQ(HandleBytes(h), Bytes(5000, 'x'));
    KvlDisposeHandle(h);
    EXPECT_EQ(MovieFileArrived(f), 1);
    CloseMovieContainer(f);
}

TEST_F(Movie, ProgressiveResultCodes) {
    Bytes file = ProgressiveMovie(false);
    const uint32_t size = static_cast<uint32_t>(file.size());
    FileSpec spec = NetSpec(path);
    // Whole file there, but its map runs past the end.
    Bytes cut = file;
    cut.resize(size - 30);
    WriteFileBytes(path, cut);
    ChunkFile *f = nullptr;
    // With all bytes present, waiting cannot help, so the result is final and no file is kept. The
    // next case has equally few bytes but a longer file behind them, so it is worth retrying and f
    // stays set.
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkFileTooShort);
    EXPECT_EQ(f, nullptr);
    // Part of the file there: the same map is just not there yet.
    WriteFileBytes(path, file);
    ZemNetSimulate(path.c_str(), size - 30, 0);
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived);
    EXPECT_NE(f, nullptr);
    CloseMovieContainer(f);
    // The pointer must be cleared after closing, because the next open would otherwise try to
    // resume the closed file.
    f = nullptr;
    // Fewer than 100 bytes.
    ZemNetSimulate(path.c_str(), 60, 0);
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived);
    CloseMovieContainer(f);
    f = nullptr;
    // Written with a version word below 1400, the whole file is needed even
    // though the map and the movie's chunks are there.
    for (uint32_t version : {1850u, 1300u}) {
        uint32_t n = WriteEarlyMapMovie(path, false, version, 3000);
        // Only the last byte of the bulk is missing. Version 1850 opens without it, while 1300
        // keeps waiting.
        ZemNetSimulate(path.c_str(), n - 1, 0);
        EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), version < 1400 ? kChunkNotArrived : 0) << version;
        CloseMovieContainer(f);
        f = nullptr;
    }
}

TEST_F(Movie, WholeFileMarkerKeepsTheOpenWaiting) {
    for (bool marker : {false, true}) {
        const uint32_t size = WriteEarlyMapMovie(path, marker, 1850, 3000);
        int32_t r = 0;
        FileSpec spec = NetSpec(path);
        // The last 2000 bytes belong to the 3000 bytes of bulk, so the map, key table and
        // configuration have arrived in both rounds and only the marker makes a difference.
        ZemNetSimulate(path.c_str(), size - 2000, 0);
        ChunkFile *f = nullptr;
        r = OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0);
        ASSERT_NE(f, nullptr);
        if (!marker) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(ChunkFileOpenState(f, nullptr), kOpenStateComplete);
        } else {
            EXPECT_EQ(r, kChunkNotArrived);
            KvlHandle held = nullptr;
            // While it waits for the rest, the file is past the opening of its map and holds on to
            // a handle. Further tries keep it waiting, and the handle is given up once the open
            // completes.
            EXPECT_EQ(ChunkFileOpenState(f, &held), kOpenStateOpen);
            EXPECT_NE(held, nullptr);
            EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotArrived) << "still waiting";
            ZemNetSimulate(path.c_str(), size, 0);
            EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), 0);
            EXPECT_EQ(ChunkFileOpenState(f, &held), kOpenStateComplete);
            EXPECT_EQ(held, nullptr);
        }
        CloseMovieContainer(f);
        ZemNetSimulateClear();
    }
}

// A container appended to another file keeps every offset absolute and
// leaves the bytes before it alone.
TEST_F(Movie, ContainerAppendedToAnotherFile) {
    const Bytes prefix(100, 'p');
    WriteFileBytes(path, prefix);
    FileSpec spec = LocalSpec(path);
    int32_t r = -1;
    // The last argument of 1 makes the container start at the end of the existing file rather than
    // replace it.
    ChunkFile *f = CreateMovieContainer(nullptr, &spec, &r, 0, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(WriteChunkBytesByTag(f, kTagScore, 1024, "inside", 6), 0);
    // The first chunk lies 44 bytes into the container, and the prefix adds 100.
    EXPECT_EQ(GetChunkOffset(f, FindChunkByTag(f, kTagScore, 1024)), 144);
    EXPECT_EQ(SaveMovieContainer(f), 0);
    CloseMovieContainer(f);
    Bytes file = ReadFileBytes(path);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 100), prefix);
    EXPECT_EQ(std::memcmp(file.data() + 100, "XFIR", 4), 0);
    // The length field at 104 counts neither its own 8-byte chunk header nor the prefix, so 8 and
    // 100 are added to reach the file size.
    EXPECT_EQ(Get32(file, 104, false) + 8 + 100, file.size());
    f = nullptr;
    // The last argument is the offset at which the container starts, here just behind the prefix.
    ASSERT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 100), 0);
    KvlHandle h = ReadChunkByTag(f, kTagScore, 1024);
    EXPECT_EQ(HandleBytes(h), Text("inside"));
    KvlDisposeHandle(h);
    CloseMovieContainer(f);
    f = nullptr;
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), kChunkNotRifx)
        << "the file itself starts with the prefix";
    EXPECT_EQ(f, nullptr);
}

// Memory refused at each step of creating and opening a movie container:
// the record itself gives -41 at creation and -108 at opening.
TEST_F(Movie, RecordsThatCannotBeMade) {
    FileSpec spec = LocalSpec(path);
    std::set<int32_t> created, opened;
    // Each round refuses the n-th allocation, so the rounds fail at successive steps. The results
    // are collected in a set because which n hits which step is not fixed by the test.
    for (uint64_t n = 1; n <= 8; ++n) {
        int32_t r = 0;
        KvlSetAllocFailAt(n);
        ChunkFile *f = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
        // Switched off before anything else runs, so that the set and the checks below can
        // allocate.
        KvlSetAllocFailAt(0);
        created.insert(r);
        if (f != nullptr) {
            EXPECT_EQ(r, 0);
            CloseMovieContainer(f);
        }
    }
    EXPECT_TRUE(created.count(kMovieCreateNoRecord));
    EXPECT_TRUE(created.count(-108));
    // An all-zero key table has the wrong header and entry sizes, so it would be refused even if
    // memory sufficed. The test looks only for the -108 that comes from an earlier step.
    WriteFileBytes(path, BuildContainer(false, {{kTagKeyTable, Bytes(24, 0)}}).bytes);
    for (uint64_t n = 1; n <= 8; ++n) {
        ChunkFile *f = nullptr;
        KvlSetAllocFailAt(n);
        int32_t r = OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0);
        KvlSetAllocFailAt(0);
        opened.insert(r);
        if (r != 0) {
            EXPECT_EQ(f, nullptr);
        }
        // After a failed open f is null, so closing has to accept null.
        CloseMovieContainer(f);
    }
    EXPECT_TRUE(opened.count(-108));
    unlink(path.c_str());
}

TEST_F(Movie, KeyTableThatCannotBeConverted) {
    FileSpec spec = LocalSpec(path);
    int32_t r = 0;
    ChunkFile *f = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
    ASSERT_NE(f, nullptr);
    KvlHandle table = ChunkFileKeyTable(f);
    // A table shorter than its capacity must grow to be written, and cannot.
    ASSERT_TRUE(KvlSetHandleSize(table, 24));
    // Setting the budget to what is already in use leaves no room for any handle to grow.
    KvlSetMemoryBudget(KvlBytesInUse());
    EXPECT_EQ(KeyTableWrite(table, f, 3), -1);
    // The save has to write the key table too, so the same failure is passed on to its caller.
    EXPECT_EQ(SaveMovieContainer(f), -1);
    // The limit is lifted before closing, and so that later tests can allocate again.
    KvlSetMemoryBudget(0);
    CloseMovieContainer(f);
}

TEST(IdList, GrowsInStepsOfEight) {
    KvlHandle list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(IdListContains(nullptr, 3, 1), 0);
    // The list does not store its length: IdListAdd returns the new count and the caller passes it
    // back in. The first call creates the handle from null.
    for (uint32_t id = 1; id <= 8; ++id) count = IdListAdd(&list, count, id * 10);
    EXPECT_EQ(count, 8);
    // Eight ids of 4 bytes fill the first step of 32 bytes; the ninth adds a whole second step,
    // giving 64.
    EXPECT_EQ(KvlGetHandleSize(list), 32u);
    EXPECT_EQ(IdListAdd(&list, count, 30), 8) << "present ids are not added again";
    count = IdListAdd(&list, count, 90);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(KvlGetHandleSize(list), 64u);
    EXPECT_EQ(IdListContains(list, count, 90), 1);
    EXPECT_EQ(IdListContains(list, 8, 90), 0) << "only the first count ids count";
    EXPECT_EQ(IdListContains(list, 0, 10), 0);
    KvlDisposeHandle(list);
}

// Writes the container fuzz seeds for saving a movie (run with
// SNV_WRITE_CONTAINER_SEEDS set to the folder): a key table whose keys name a
// chunk with bytes, an empty chunk, an empty sound and an entry that is not
// there, in both byte orders.
TEST(MovieSeeds, FuzzSeeds) {
    const char *dir = std::getenv("SNV_WRITE_CONTAINER_SEEDS");
    if (dir == nullptr) GTEST_SKIP();
    for (bool be : {false, true}) {
        // Each row is child index, owner and tag, in the order of a stored entry. The chunks below
        // get indices 3 to 6, so child 40 names none of them.
        const uint32_t keys[][3] = {
            {4, 1024, kTagScore}, {5, 1024, FourCC('E', 'M', 'P', 'T')}, {6, 1024, kTagSnd}, {40, 1025, kTagCast}};
        Bytes table(12 + 12 * 5, 0);
        Put16(table, 0, 12, be);
        Put16(table, 2, 12, be);
        Put32(table, 4, 5, be);
        Put32(table, 8, 4, be);
        // Entry k starts at 12 + 12 * k and each word takes 4 bytes, so the owner of the third
        // entry, k = 2 and w = 1, goes to 12 + 24 + 4 = 40. The fifth entry stays zero as spare
        // capacity.
        for (int k = 0; k < 4; ++k)
            for (int w = 0; w < 3; ++w) Put32(table, 12 + 12 * k + 4 * w, keys[k][w], be);
        Bytes bytes = BuildContainer(be, {{kTagKeyTable, table},
                                          {kTagScore, Text("score")},
                                          {FourCC('E', 'M', 'P', 'T'), Bytes{}},
                                          {kTagSnd, Bytes{}}})
                          .bytes;
        WriteFileBytes(std::string(dir) + (be ? "/big_endian_movie_keys_to_empty_chunks"
                                              : "/little_endian_movie_keys_to_empty_chunks"),
                       bytes);
    }
}

} // namespace
