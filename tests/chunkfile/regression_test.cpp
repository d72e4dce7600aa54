// Inputs that once broke the container (kept from fuzzing) and the seeds the
// fuzzer starts from: each opens with its exact result, saves, and reopens
// with every chunk unchanged, leaking nothing.
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "platform/memory.h"

namespace {

struct Row {
    const char *file;
    int32_t open;   // result of the first open
    int32_t reopen; // after a save, or -1 when nothing is saved
};

const Row kRows[] = {
    // A stored entry 1 flagged "not owned" once made the map leak its imap.
    {"regress_imap_flag_not_owned", 0, 0},
    // A chunk tagged RIFX was written through the container header's handler.
    {"regress_chunk_tagged_rifx", 0, 0},
    // An odd map length at an odd container end made the next save overlap the old map.
    {"regress_odd_map_length", 0, 0},
    {"little_endian_movie", 0, 0},
    {"little_endian_rewritten", 0, 0},
    {"little_endian_deleted", 0, 0},
    {"big_endian_movie", 0, 0},
    {"big_endian_rewritten", 0, 0},
    {"big_endian_deleted", 0, 0},
    {"little_endian_reserved_map", 0, 0},
    {"little_endian_free_list", 0, 0},
    {"big_endian_reserved_map", 0, 0},
    {"big_endian_free_list", 0, 0},
    // A map at an odd offset from the container's start: its space, rounded
    // to even, ran into what the next save placed after it.
    {"regress_odd_offset_map", 208, -1},
};

TEST(Regressions, KeptInputsOpenWithTheirExactResults) {
    std::string path = TempPath("regression");
    for (const Row &row : kRows) {
        size_t blocks = KvlBlocksInUse();
        int32_t objects = ZemFileStreamObjectsAlive();
        Bytes input = ReadFileBytes(std::string(SNV_SOURCE_DIR) + "/fuzz/corpus/container_fuzz/" + row.file);
        ASSERT_FALSE(input.empty()) << row.file;
        WriteFileBytes(path, input);
        int32_t r = 0;
        ChunkFile *f = OpenContainerFile(LocalSpec(path), &r);
        EXPECT_EQ(r, row.open) << row.file;
        std::vector<Bytes> before;
        if (r == 0) {
            for (int32_t i = 0; i < MapUsed(f); ++i) before.push_back(ReadWhole(f, i));
            EXPECT_EQ(ChunkFileSave(f, 1850), 0) << row.file;
        }
        CloseContainer(f);
        if (row.reopen >= 0) {
            f = OpenContainerFile(LocalSpec(path), &r);
            EXPECT_EQ(r, row.reopen) << row.file;
            for (size_t i = kFirstChunkIndex; r == 0 && i < before.size(); ++i) {
                if (!before[i].empty()) {
                    EXPECT_EQ(ReadWhole(f, static_cast<int32_t>(i)), before[i]) << row.file << " " << i;
                }
            }
            CloseContainer(f);
        }
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.file;
        EXPECT_EQ(ZemFileStreamObjectsAlive(), objects) << row.file;
    }
    unlink(path.c_str());
}

// Every allocation that fails while a container opens gives a memory result,
// never a crash or a leak; a later open succeeds.
TEST(Regressions, EveryAllocationFailureWhileOpening) {
    std::string path = TempPath("alloc");
    BuiltContainer c = BuildContainer(false, {{FourCC('A', 'A', 'A', 'A'), Text("one")},
                                              {FourCC('B', 'B', 'B', 'B'), Text("two")},
                                              {kTagJunk, Bytes(8, 0)}});
    // The last chunk becomes junk on the junk list, so that the open walks
    // the lists and frees it.
    Put16(c.bytes, c.EntryField(5, 12), kEntryUnused, false);
    Put32(c.bytes, c.EntryField(5, 16), 0xFFFFFFFFu, false);
    Put32(c.bytes, c.MapField(12), 5, false);
    WriteFileBytes(path, c.bytes);
    int32_t plain = 0;
    CloseContainer(OpenContainerFile(LocalSpec(path), &plain));
    std::set<int32_t> seen;
    for (uint64_t n = 1; n < 60; ++n) {
        size_t blocks = KvlBlocksInUse();
        ChunkFile *f = ChunkFileOpen(nullptr, 0, 0);
        FileSpec spec = LocalSpec(path);
        KvlSetAllocFailAt(n);
        int32_t r = f ? ChunkFileAttach(f, &spec, 0, 0) : -108;
        KvlSetAllocFailAt(0);
        seen.insert(r);
        EXPECT_TRUE(r == plain || r == -108 || r == kChunkNoMemory) << "allocation " << n << ": " << r;
        if (f) CloseContainer(f);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "allocation " << n;
    }
    EXPECT_TRUE(seen.count(kChunkNoMemory)) << "no more specific memory result known";
    EXPECT_TRUE(seen.count(-108));
    unlink(path.c_str());
}

} // namespace
