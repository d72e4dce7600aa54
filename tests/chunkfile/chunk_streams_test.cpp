// One chunk of a chunk file handed out as a support-layer stream: opened by
// index or by owner and tag for reading, by index for writing, and the
// internal file codes every opener answers for chunks that are missing,
// damaged, still arriving, or asked for with bad arguments.
#include <cstring>
#include <gtest/gtest.h>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "zem/component/chunk_file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "compressed_fixture.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "snvapi.h"

namespace {

// The fixture's chunk carries kTagA. kTagB is left for the tests to add, so looking it up under
// kOwner fails until a test has put it in the key table.
const uint32_t kTagA = FourCC('A', 'A', 'A', 'A');
const uint32_t kTagB = FourCC('B', 'B', 'B', 'B');
const int32_t kOwner = 1024;

// The buffer is smaller than the fixture's 10-byte chunk, so reading takes several calls. Bytes
// that arrive along with an error are kept, and an error ends the loop just as the end does, so
// the caller sees it only as a short result.
std::string ReadAll(KvlStream *s) {
    std::string out;
    char buffer[7];
    for (;;) {
        size_t got = 0;
        const int32_t r = KvlStreamReadSome(s, buffer, sizeof buffer, &got);
        out.append(buffer, got);
        if (r != 0 || got == 0) break;
    }
    return out;
}

// Each test starts with an attached file holding one chunk, "0123456789", entered in the key table
// under kTagA and kOwner.
class ChunkStreams : public TempFileTest {
protected:
    void SetUp() override {
        // Runs before the base class takes its counts, so blocks the module allocates and keeps
        // are not taken for leaks.
        ASSERT_EQ(AddFileStreamModule(), 0u);
        TempFileTest::SetUp();
        // Taken before the file is attached. The first test expects live + 1 with one chunk stream
        // open, so the attached file itself must add nothing to this count.
        live = FileStreamLiveCount();
        file = ChunkFileOpen(nullptr, kFormTQ93, 0);
        FileSpec spec = LocalSpec(path);
        // The base class has just removed the path, so this attach starts without a file. The
        // tests that attach a file already written pass 0 as the last argument.
        ASSERT_EQ(ChunkFileAttach(file, &spec, 0, 1), 0);
        file->keyTable = KeyTableNew(4);
        chunk = NewMapEntry(file, kTagA);
        ASSERT_EQ(WriteWhole(file, chunk, Text("0123456789")), 0);
        ASSERT_GE(KeyTableAdd(file, chunk, kTagA, kOwner), 0);
    }
    void TearDown() override {
        // The test made the table, so the test frees it, and clears the pointer before the
        // container is closed so that no freed handle is left in it.
        KvlDisposeHandle(file->keyTable);
        file->keyTable = nullptr;
        CloseContainer(file);
        // One test takes the opener away. Putting it back here, and not only in that test, keeps a
        // failed assertion there from breaking the tests that follow.
        InstallChunkFileStreams();
        EXPECT_EQ(FileStreamLiveCount(), live) << "file-stream objects left alive";
        // Comes last because the base class checks that all blocks are given back, which holds
        // only once the table and the file are gone.
        TempFileTest::TearDown();
    }
    ChunkFile *file = nullptr;
    int32_t chunk = -1;
    int32_t live = 0;
};

TEST_F(ChunkStreams, ReadsAChunkByIndexAndByOwnerAndTag) {
    // Starts at a wrong value so that the 10 below must have been written by the call.
    uint32_t length = 99;
    KvlStream *s = nullptr;
    ASSERT_EQ(OpenChunkStream(file, chunk, &length, &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(KvlStreamSize(s), 10u);
    EXPECT_EQ(FileStreamLiveCount(), live + 1) << "the stream is the file-stream object";
    EXPECT_EQ(ReadAll(s), "0123456789");
    KvlStreamClose(s);

    length = 0;
    ASSERT_EQ(OpenChunkForRead(file, kTagA, kOwner, &length, &s), 0);
    EXPECT_EQ(length, 10u);
    // Seeking to 6 in a 10-byte chunk leaves the last four bytes. Positions count from the chunk's
    // first byte, not from the start of the file.
    ASSERT_EQ(KvlStreamSeek(s, 6), 0);
    EXPECT_EQ(ReadAll(s), "6789");
    KvlStreamClose(s);

    KvlHandle whole = nullptr;
    ASSERT_EQ(ReadChunkThroughStream(file, kTagA, kOwner, &whole), 0);
    EXPECT_EQ(HandleBytes(whole), Text("0123456789"));
    KvlDisposeHandle(whole);
}

TEST_F(ChunkStreams, WritesAChunkAndReadsItBack) {
    const int32_t b = NewMapEntry(file, kTagB);
    ASSERT_GE(KeyTableAdd(file, b, kTagB, kOwner), 0);
    KvlStream *s = nullptr;
    ASSERT_EQ(OpenChunkStreamForWrite(file, b, 6, &s), 0);
    // Two writes of 3 together fill the 6 bytes announced at the open.
    ASSERT_EQ(KvlStreamWrite(s, "abc", 3), 0);
    ASSERT_EQ(KvlStreamWrite(s, "def", 3), 0);
    EXPECT_EQ(KvlStreamTell(s), 6u);
    ASSERT_EQ(KvlStreamClose(s), 0) << "closing ends the chunk";
    // The file has no chunk open for writing any more.
    EXPECT_EQ(file->writeIndex, -1);
    EXPECT_EQ(GetChunkSize(file, b), 6u);
    KvlHandle back = nullptr;
    ASSERT_EQ(ReadChunkThroughStream(file, kTagB, kOwner, &back), 0);
    EXPECT_EQ(HandleBytes(back), Text("abcdef"));
    KvlDisposeHandle(back);

    // On the file: the chunk's header {tag, length} in the file's byte order, then its bytes.
    int32_t bodyLength = 0;
    const int32_t body = GetChunkDataOffset(file, b, &bodyLength);
    // The 8-byte header lies directly before the body, and the checks below step back that far.
    ASSERT_GT(body, 8);
    const Bytes onDisk = ReadFileBytes(path);
    ASSERT_GE(onDisk.size(), static_cast<size_t>(body) + 6);
    // The fixture does not choose a byte order, so it is taken from the file itself.
    const bool big = onDisk[0] == 'R'; // "RIFX" big-endian, "XFIR" little-endian
    EXPECT_EQ(Get32(onDisk, static_cast<size_t>(body) - 8, big), kTagB);
    EXPECT_EQ(Get32(onDisk, static_cast<size_t>(body) - 4, big), 6u);
    EXPECT_EQ(Bytes(onDisk.begin() + body, onDisk.begin() + body + 6), Text("abcdef"));

    // Of unknown size: the chunk takes what was written.
    ASSERT_EQ(OpenChunkStreamForWrite(file, b, -1, &s), 0);
    ASSERT_EQ(KvlStreamWrite(s, "xyz", 3), 0);
    ASSERT_EQ(KvlStreamClose(s), 0);
    // The chunk held six bytes before. Reading exactly three shows that nothing of "abcdef" is
    // left at its end.
    EXPECT_EQ(ReadWhole(file, b), Text("xyz"));
}

// More than announced is refused at the write; fewer fails the close, and
// the container keeps the reason.
TEST_F(ChunkStreams, AWriteThatMissesItsAnnouncedSizeFails) {
    const int32_t b = NewMapEntry(file, kTagB);
    KvlStream *s = nullptr;
    ASSERT_EQ(OpenChunkStreamForWrite(file, b, 4, &s), 0);
    // Five bytes against an announced four.
    EXPECT_NE(KvlStreamWrite(s, "abcde", 5), 0);
    EXPECT_EQ(file->lastResult, 210);
    EXPECT_NE(KvlStreamClose(s), 0);
    // The failed write must not leave the file stuck in writing: the same chunk opens again at
    // once.
    ASSERT_EQ(OpenChunkStreamForWrite(file, b, 4, &s), 0);
    ASSERT_EQ(KvlStreamWrite(s, "ab", 2), 0);
    EXPECT_NE(KvlStreamClose(s), 0);
    EXPECT_EQ(file->lastResult, 210);
}

TEST_F(ChunkStreams, BadArgumentsAndMissingChunksAnswerTheirCodes) {
    // This index stays within the map but its entry is deleted, a different case from index 999.
    const int32_t deleted = NewMapEntry(file, kTagB);
    ASSERT_EQ(WriteWhole(file, deleted, Text("gone")), 0);
    ChunkFileDeleteChunk(file, deleted);
    struct Row {
        const char *what;
        int32_t (*open)(ChunkFile *, int32_t, KvlStream **);
        bool noFile;
        // The marker is -2 because -1 is itself one of the indexes tested.
        int32_t index; // -2: the chunk of the fixture
        int32_t code;
    };
    // The plus turns a lambda without captures into a plain function pointer, so reading and
    // writing fit the same table column.
    const auto read = +[](ChunkFile *f, int32_t i, KvlStream **s) { return OpenChunkStream(f, i, nullptr, s); };
    const auto write = +[](ChunkFile *f, int32_t i, KvlStream **s) { return OpenChunkStreamForWrite(f, i, 4, s); };
    // The same bad index answers differently by direction: 999 gives 7 for reading but 1 for
    // writing.
    const Row rows[] = {
        {"read, no file", read, true, -2, 1},
        {"write, no file", write, true, -2, 1},
        {"read, index -1", read, false, -1, 7},
        {"read, index beyond the map", read, false, 999, 7},
        {"read, a deleted chunk", read, false, deleted, 7},
        {"write, index beyond the map", write, false, 999, 1},
        {"write, a map entry of the container", write, false, 1, 1},
    };
    for (const Row &r : rows) {
        // A non-null start value, never dereferenced, so that the null check proves the opener
        // cleared it.
        KvlStream *s = reinterpret_cast<KvlStream *>(1);
        EXPECT_EQ(r.open(r.noFile ? nullptr : file, r.index == -2 ? chunk : r.index, &s), r.code) << r.what;
        EXPECT_EQ(s, nullptr) << r.what;
    }
    EXPECT_EQ(OpenChunkStream(file, chunk, nullptr, nullptr), 1) << "no place for the stream";
    EXPECT_EQ(OpenChunkStreamForWrite(file, chunk, 4, nullptr), 1);

    uint32_t length = 5;
    KvlStream *s = reinterpret_cast<KvlStream *>(1);
    // The deleted kTagB chunk was never entered in the key table, so the lookup finds nothing. The
    // length is cleared along with the stream.
    EXPECT_EQ(OpenChunkForRead(file, kTagB, kOwner, &length, &s), 7) << "no such chunk";
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(length, 0u);
    // The tag is right and only the owner differs, so both must match.
    EXPECT_EQ(OpenChunkForRead(file, kTagA, kOwner + 1, &length, &s), 7);
    // A null file answers 7 here, while OpenChunkStream answers 1 for it.
    EXPECT_EQ(OpenChunkForRead(nullptr, kTagA, kOwner, &length, &s), 7);
    EXPECT_EQ(OpenChunkForRead(file, kTagA, kOwner, &length, nullptr), 1);
    KvlHandle h = reinterpret_cast<KvlHandle>(1);
    EXPECT_EQ(ReadChunkThroughStream(file, kTagB, kOwner, &h), 7);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ReadChunkThroughStream(file, kTagA, kOwner, nullptr), 1);
}

TEST_F(ChunkStreams, WithoutAnOpenerOrMemoryNothingIsMade) {
    KvlStream *s = nullptr;
    SetChunkStreamOpener(nullptr);
    EXPECT_EQ(OpenChunkStream(file, chunk, nullptr, &s), 1);
    EXPECT_EQ(OpenChunkStreamForWrite(file, chunk, 4, &s), 1);
    EXPECT_EQ(s, nullptr);
    InstallChunkFileStreams();
    // Set right before the open and switched off right after it, so the allocation that fails is
    // one the open makes. The code is 6, not the 1 of a missing opener.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(OpenChunkStream(file, chunk, nullptr, &s), 6) << "out of memory";
    KvlSetAllocFailAt(0);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(OpenChunkStream(file, chunk, nullptr, &s), 0) << "a failure leaves nothing behind";
    KvlStreamClose(s);
}

// A chunk whose map entry claims more bytes than the file holds, or lies
// beyond its end, is a bad chunk: 7, and no bytes from outside the chunk.
TEST_F(ChunkStreams, DamagedChunksAreBadChunks) {
    const std::string damaged = TempPath("damaged.dir");
    struct Row {
        const char *what;
        // Byte offset within the 20-byte entry, as BuildContainer writes it: length at 4, offset
        // at 8.
        size_t field; // of the chunk's map entry
        uint32_t value;
    };
    const Row rows[] = {
        {"length past the end", 4, 4000},
        {"offset past the end", 8, 100000},
    };
    for (const Row &r : rows) {
        BuiltContainer built = BuildContainer(false, {{kTagA, Text("0123456789")}});
        // Only the map entry is changed; the chunk's own header still says 10 bytes. The built
        // file is 214 bytes long, so both 4000 and 100000 reach beyond it.
        Put32(built.bytes, built.EntryField(3, r.field), r.value, false);
        WriteFileBytes(damaged, built.bytes);
        int32_t opened = -1;
        ChunkFile *f = OpenContainerFile(LocalSpec(damaged), &opened);
        ASSERT_NE(f, nullptr) << r.what;
        f->keyTable = KeyTableNew(2);
        ASSERT_GE(KeyTableAdd(f, 3, kTagA, kOwner), 0);
        KvlHandle h = reinterpret_cast<KvlHandle>(1);
        const int32_t code = ReadChunkThroughStream(f, kTagA, kOwner, &h);
        EXPECT_EQ(code, 7) << r.what;
        EXPECT_EQ(h, nullptr) << r.what;
        KvlDisposeHandle(f->keyTable);
        f->keyTable = nullptr;
        CloseContainer(f);
    }
    // The base class removes only its own path, so this second file is removed here.
    unlink(damaged.c_str());
}

// A chunk half read in the background: its stream completes the load and
// gives every byte; closing the stream drops the copy the load left.
TEST_F(ChunkStreams, AHalfLoadedChunkReadsWholeThroughItsStream) {
    // Declared before the file is opened and so destroyed after it is closed, since the file loads
    // through this session's state and queue.
    LoadSession load;
    const std::string big = TempPath("half-streams.dir");
    const Bytes body = PatternBytes(100000, 2);
    WriteFileBytes(big, BuildContainer(false, {{kTagA, body}}).bytes);
    ChunkFile *f = ChunkFileOpen(&load.es, 0, 0);
    FileSpec spec = LocalSpec(big);
    ASSERT_EQ(ChunkFileAttach(f, &spec, 0, 0), 0);
    ASSERT_EQ(QueueChunkLoad(f, 3, 1), 0);
    // Two passes bring in 32768 of the 100000 bytes, so the stream below is opened with the load
    // under way and unfinished.
    ASSERT_EQ(ServiceChunkLoadQueue(&load.es), 0);
    ASSERT_EQ(ServiceChunkLoadQueue(&load.es), 0);
    ASSERT_EQ(ChunkIsLoading(f, 3), 1);
    ASSERT_EQ(load.es.chunkLoadState->loaded, 32768u);
    uint32_t length = 0;
    KvlStream *s = nullptr;
    ASSERT_EQ(OpenChunkStream(f, 3, &length, &s), 0);
    EXPECT_EQ(length, 100000u);
    const std::string read = ReadAll(s);
    EXPECT_EQ(Bytes(read.begin(), read.end()), body);
    KvlStreamClose(s);
    EXPECT_EQ(ChunkIsLoading(f, 3), 0);
    EXPECT_EQ(ChunkIsPreloaded(f, 3), 0);
    CloseContainer(f);
    unlink(big.c_str());
}

// A file still arriving: its chunk is not there yet (12), then it is.
TEST_F(ChunkStreams, AChunkNotArrivedYetAnswers12) {
    const std::string arriving = TempPath("arriving-streams.dir");
    const BuiltContainer built = BuildContainer(false, {{kTagA, Text("0123456789")}});
    WriteFileBytes(arriving, built.bytes);
    // The whole file counts as arrived while it is opened. The map lies behind the chunks, so
    // cutting the file short now would leave it out.
    ZemNetSimulate(arriving.c_str(), static_cast<uint32_t>(built.bytes.size()), 0);
    int32_t opened = -1;
    ChunkFile *net = OpenContainerFile(NetSpec(arriving), &opened);
    ASSERT_EQ(opened, 0);
    // Cuts at 44 + 8 + 4 = 56: the chunk's header and four of its ten bytes have arrived.
    ZemNetSimulate(arriving.c_str(), built.chunkOffsets[0] + 8 + 4, 0);
    KvlStream *s = reinterpret_cast<KvlStream *>(1);
    EXPECT_EQ(OpenChunkStream(net, 3, nullptr, &s), 12);
    EXPECT_EQ(s, nullptr);
    ZemNetSimulate(arriving.c_str(), static_cast<uint32_t>(built.bytes.size()), 0);
    uint32_t length = 0;
    ASSERT_EQ(OpenChunkStream(net, 3, &length, &s), 0);
    EXPECT_EQ(ReadAll(s), "0123456789");
    KvlStreamClose(s);
    // Cut short again after the open: the read fails, it does not end early.
    ASSERT_EQ(OpenChunkStream(net, 3, &length, &s), 0);
    ZemNetSimulate(arriving.c_str(), built.chunkOffsets[0] + 8 + 4, 0);
    char buffer[10];
    // Asks for all ten bytes when only four are there.
    EXPECT_NE(KvlStreamRead(s, buffer, sizeof buffer), 0);
    EXPECT_NE(KvlStreamError(s), 0);
    EXPECT_NE(KvlStreamError(s), kKvlEofErr) << "not the chunk's end";
    KvlStreamClose(s);
    CloseContainer(net);
    unlink(arriving.c_str());
}

} // namespace
