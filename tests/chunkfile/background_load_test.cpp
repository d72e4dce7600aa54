// Background chunk loading over plain and compressed containers.
#include <gtest/gtest.h>
#include <string>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "chunkfile/decompressors.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "compressed_fixture.h"
#include "platform/memory.h"
#include "platform/ui.h"

namespace {

// Writes the container to a temporary file and attaches it to the session. The caller closes it
// with CloseContainer. The check is not a fatal one because the function returns a value.
ChunkFile *Open(const Bytes &bytes, EngineSession *es, const char *name) {
    std::string path = TempPath(name);
    WriteFileBytes(path, bytes);
    FileSpec spec = LocalSpec(path);
    ChunkFile *f = ChunkFileOpen(es, 0, 0);
    EXPECT_EQ(ChunkFileAttach(f, &spec, 0, 0), 0);
    return f;
}

// Describes a small first chunk and the two that the tests load. Index 4 is chunks[1], 100000
// bytes stored through kUseNull, and index 5 is chunks[2], 70000 bytes through zlib. The expected
// bodies are looked up by these positions.
CompressedSpec TwoChunks(bool bigEndian) {
    CompressedSpec s;
    s.bigEndian = bigEndian;
    s.chunks = {
        {3, FourCC('S', 'N', 'C', 'F'), PatternBytes(50, 1), kUseZlib, true},
        {4, FourCC('B', 'I', 'T', 'D'), PatternBytes(100000, 2), kUseNull},
        {5, FourCC('s', 'n', 'd', ' '), PatternBytes(70000, 3), kUseZlib},
    };
    return s;
}

TEST(BackgroundLoad, PlainChunkOf100000BytesTakesSixServices) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    ChunkFile *f = Open(PlainTwin(spec).bytes, &s.es, "bg_plain.dir");
    // The count of services rests on this step: three pieces of 32768 make 98304, which leaves
    // 1696 of the 100000 bytes. Another step size would make the table below wrong.
    ASSERT_EQ(GetChunkLoadStep(&s.es), 32768u);
    ASSERT_EQ(QueueChunkLoad(f, 4, 1), 0);
    // Start, four pieces (32768, 32768, 32768, 1696), completion.
    const uint32_t loadedAfter[] = {0, 32768, 65536, 98304, 100000};
    // The first service only starts the load and reads nothing. After the fifth all the bytes are
    // in, yet the chunk still counts as loading until the sixth completes it.
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(ServiceChunkLoadQueue(&s.es), 0);
        EXPECT_EQ(ChunkIsLoading(f, 4), 1);
        EXPECT_EQ(ChunkIsPreloaded(f, 4), 0);
        EXPECT_EQ(s.es.chunkLoadState->loaded, loadedAfter[k]);
    }
    ASSERT_EQ(ServiceChunkLoadQueue(&s.es), 0);
    EXPECT_EQ(ChunkIsLoading(f, 4), 0);
    EXPECT_EQ(ChunkIsPreloaded(f, 4), 1);
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
    // The next read takes the copy; the entry then holds none.
    EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
    EXPECT_EQ(ChunkIsPreloaded(f, 4), 0);
    EXPECT_EQ(EntryData(f, 4), nullptr);
    CloseContainer(f);
}

TEST(BackgroundLoad, CompressedChunksLoadAndInflateInTheBackground) {
    for (bool be : {false, true}) {
        LoadSession s;
        CompressedSpec spec = TwoChunks(be);
        ChunkFile *f = Open(BuildCompressed(spec).bytes, &s.es, "bg.kbsm");
        ASSERT_EQ(QueueChunkLoad(f, 5, 2), 0);
        ASSERT_EQ(QueueChunkLoad(f, 4, 2), 0);
        // The loop calls nothing but ChunkLoadsDone, so that call must move the queue along as
        // well as answer. The limit of 200 turns a load that never ends into a failed check.
        int services = 0;
        while (!ChunkLoadsDone(&s.es, 2) && services < 200) ++services;
        EXPECT_LT(services, 200);
        EXPECT_EQ(ChunkIsPreloaded(f, 4), 1);
        EXPECT_EQ(ChunkIsPreloaded(f, 5), 1);
        EXPECT_EQ(ReadWhole(f, 5), spec.chunks[2].body);
        EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
        CloseContainer(f);
    }
}

TEST(BackgroundLoad, TheRequestQueuedFirstGoesFirst) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    ChunkFile *f = Open(PlainTwin(spec).bytes, &s.es, "bg_order.dir");
    // Chunk 5 is queued ahead of chunk 4, so an order by index would show up as the wrong chunk
    // loading.
    ASSERT_EQ(QueueChunkLoad(f, 5, 3), 0);
    ASSERT_EQ(QueueChunkLoad(f, 4, 3), 0);
    ASSERT_EQ(ServiceChunkLoadQueue(&s.es), 0);
    EXPECT_EQ(ChunkIsLoading(f, 5), 1);
    EXPECT_EQ(ChunkIsLoading(f, 4), 0);
    EXPECT_EQ(ChunkLoadsDone(&s.es, 3), 0);
    // Queueing what is loading changes nothing.
    ASSERT_EQ(QueueChunkLoad(f, 5, 3), 0);
    // The count includes the request that is being loaded, not just those waiting.
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 2);
    int services = 0;
    while (!ChunkIsPreloaded(f, 5) && services < 50) {
        // The tag is not done while chunk 4 still waits, however far chunk 5 has come. This call
        // is also what moves the load forward in the loop.
        EXPECT_EQ(ChunkLoadsDone(&s.es, 3), 0);
        ++services;
    }
    // At the moment chunk 5 is complete, chunk 4 has not been started: completing one and starting
    // the next take separate services.
    EXPECT_EQ(ChunkIsLoading(f, 4), 0);
    while (!ChunkLoadsDone(&s.es, 3) && services < 100) ++services;
    EXPECT_EQ(ChunkIsPreloaded(f, 4), 1);
    // Nor does queueing what is complete.
    ASSERT_EQ(QueueChunkLoad(f, 4, 3), 0);
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
    CloseContainer(f);
}

TEST(BackgroundLoad, ReadingAHalfLoadedChunkCompletesIt) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        LoadSession s;
        CompressedSpec spec = TwoChunks(false);
        ChunkFile *f = compressed ? Open(BuildCompressed(spec).bytes, &s.es, "half.kbsm")
                                  : Open(PlainTwin(spec).bytes, &s.es, "half.dir");
        // The compressed case takes the zlib chunk, so that the read has to finish inflating as
        // well as reading.
        int32_t index = compressed ? 5 : 4;
        const Bytes &body = compressed ? spec.chunks[2].body : spec.chunks[1].body;
        ASSERT_EQ(QueueChunkLoad(f, index, 4), 0);
        // For the plain chunk these are the start and two pieces, 65536 bytes, so the read itself
        // must bring in the other 34464.
        for (int k = 0; k < 3; ++k) ServiceChunkLoadQueue(&s.es);
        ASSERT_EQ(ChunkIsLoading(f, index), 1);
        EXPECT_EQ(ReadWhole(f, index), body);
        EXPECT_EQ(ChunkIsLoading(f, index), 0);
        // The read hands over the loaded copy, so neither the entry nor the queue keeps anything.
        // That is why the same chunk can be queued again below.
        EXPECT_EQ(EntryData(f, index), nullptr);
        EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
        // Sequentially too.
        ASSERT_EQ(QueueChunkLoad(f, index, 4), 0);
        // One piece fewer than before, so for the plain chunk the sequential read begins with
        // 32768 of the 100000 bytes loaded.
        for (int k = 0; k < 2; ++k) ServiceChunkLoadQueue(&s.es);
        ASSERT_EQ(ChunkReadBegin(f, index), 0);
        Bytes got(body.size());
        uint32_t n = static_cast<uint32_t>(got.size());
        ASSERT_EQ(ChunkReadBytes(f, got.data(), &n), 0);
        EXPECT_EQ(got, body);
        ChunkReadEnd(f);
        CloseContainer(f);
    }
}

TEST(BackgroundLoad, FinishCancelAndClose) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    ChunkFile *f = Open(BuildCompressed(spec).bytes, &s.es, "finish.kbsm");
    // The two requests carry different tags, so that finishing tag 6 shows what happens to a
    // running load with tag 5.
    ASSERT_EQ(QueueChunkLoad(f, 4, 5), 0);
    ASSERT_EQ(QueueChunkLoad(f, 5, 6), 0);
    ServiceChunkLoadQueue(&s.es);
    EXPECT_EQ(FinishChunkLoadsOf(&s.es, 6), 0);
    // The chunk being loaded was finished too, whatever its tag.
    EXPECT_EQ(ChunkIsPreloaded(f, 4), 1);
    EXPECT_EQ(ChunkIsPreloaded(f, 5), 1);
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
    // Cancelling also applies to a chunk that is already complete: its loaded copy is dropped.
    CancelChunkLoad(f, 4);
    EXPECT_EQ(ChunkIsPreloaded(f, 4), 0);
    EXPECT_EQ(EntryData(f, 4), nullptr);
    // Cancelling a tag drops its run of requests.
    ReadWhole(f, 5);
    // The read just before this took chunk 5's copy. Had it stayed preloaded, queueing the chunk
    // again would change nothing and there would be no request to cancel.
    ASSERT_EQ(QueueChunkLoad(f, 4, 7), 0);
    ASSERT_EQ(QueueChunkLoad(f, 5, 7), 0);
    CancelChunkLoadsOf(&s.es, 7);
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
    // A file closed with loads queued and one running leaves nothing queued.
    ASSERT_EQ(QueueChunkLoad(f, 4, 8), 0);
    ASSERT_EQ(QueueChunkLoad(f, 5, 8), 0);
    ServiceChunkLoadQueue(&s.es);
    ServiceChunkLoadQueue(&s.es);
    // Counted while a load is under way, so the close has to give memory back. The queue belongs
    // to the session, which outlives the file, so requests left in it would refer to a closed
    // file.
    size_t blocks = KvlBlocksInUse();
    CloseContainer(f);
    EXPECT_EQ(ChunkLoadQueueCount(&s.es), 0);
    EXPECT_LT(KvlBlocksInUse(), blocks);
}

TEST(BackgroundLoad, FinishGivesUpWhenTheSessionAborts) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    BuiltCompressed built = BuildCompressed(spec);
    std::string path = TempPath("stalled.kbsm");
    WriteFileBytes(path, built.bytes);
    FileSpec net = NetSpec(path);
    // Enough to open, not enough for chunk 5; nothing more ever comes.
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(built.bytes.size()) - 10, 0);
    ChunkFile *f = ChunkFileOpen(&s.es, 0, 0);
    ASSERT_EQ(ChunkFileAttach(f, &net, 0, 0), 0);
    ASSERT_EQ(ChunkAvailable(f, 5), 0);
    ASSERT_EQ(QueueChunkLoad(f, 5, 9), 0);
    // Without the abort, finishing would go on waiting for bytes that do not come. With it the
    // call returns kChunkNotArrived.
    s.es.abortWord = 1;
    EXPECT_EQ(FinishChunkLoadsOf(&s.es, 9), kChunkNotArrived);
    s.es.abortWord = 0;
    // The request stays queued after the aborted finish, so once all the bytes are there, the
    // second call completes it without queueing it anew.
    EXPECT_EQ(ChunkLoadsDone(&s.es, 9), 0);
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(built.bytes.size()), 0);
    EXPECT_EQ(FinishChunkLoadsOf(&s.es, 9), 0);
    EXPECT_EQ(ReadWhole(f, 5), spec.chunks[2].body);
    CloseContainer(f);
    // The simulated network is set by path and not through the session, so it has to be cleared
    // for later tests.
    ZemNetSimulateClear();
}

TEST(BackgroundLoad, TickServicesAtItsPeriod) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    ChunkFile *f = Open(PlainTwin(spec).bytes, &s.es, "tick.dir");
    ChunkLoadSettings(&s.es)->period = 100000; // far away after the first service
    ASSERT_EQ(QueueChunkLoad(f, 4, 1), 0);
    ChunkLoadTick(&s.es);
    EXPECT_EQ(ChunkIsLoading(f, 4), 1);
    // The first tick has only started the load, so nothing is read yet. A second service would
    // raise this to 32768, but the next tick falls within the period and must leave it alone.
    uint32_t loaded = s.es.chunkLoadState->loaded;
    ChunkLoadTick(&s.es);
    EXPECT_EQ(s.es.chunkLoadState->loaded, loaded);
    CloseContainer(f);
}

// A tick services the queue as member loading runs: with the session's
// loading flag set and the support library's purging off, both restored.
TEST(BackgroundLoad, TickLoadsWithTheLoadingFlagSetAndPurgingOff) {
    LoadSession s;
    CompressedSpec spec = TwoChunks(false);
    ChunkFile *f = Open(PlainTwin(spec).bytes, &s.es, "tick_flags.dir");
    // With no period to wait out, both ticks below service the queue.
    ChunkLoadSettings(&s.es)->period = 0;
    // The starting values are the opposite of what is expected, so only a call during a tick can
    // make the checks pass.
    struct Seen {
        EngineSession *es;
        int32_t calls = 0, loading = 0, purging = 1;
    } seen{&s.es};
    s.es.chunkLoadState->idle = [](void *context) {
        auto *v = static_cast<Seen *>(context);
        ++v->calls;
        v->loading = v->es->loadingMember;
        // Setting the purging state returns the one before, so it is read by switching it off and
        // is put back at once.
        const bool was = KvlSetPurging(false);
        KvlSetPurging(was);
        v->purging = was ? 1 : 0;
    };
    s.es.chunkLoadState->idleContext = &seen;
    ASSERT_EQ(QueueChunkLoad(f, 4, 1), 0);
    ASSERT_EQ(s.es.loadingMember, 0);
    // Checks that purging was on and leaves it on, so the state seen during the tick must come
    // from the tick.
    ASSERT_TRUE(KvlSetPurging(true));
    ChunkLoadTick(&s.es); // starts the load
    ChunkLoadTick(&s.es); // reads its first piece
    EXPECT_EQ(s.es.chunkLoadState->loaded, 32768u);
    ASSERT_GE(seen.calls, 1);
    EXPECT_EQ(seen.loading, 1);
    EXPECT_EQ(seen.purging, 0);
    EXPECT_EQ(s.es.loadingMember, 0);
    EXPECT_TRUE(KvlSetPurging(true)) << "purging is on again after the tick";
    // The session was declared before seen and so is destroyed after it. Clearing the callback
    // keeps the session from calling into an object that is gone.
    s.es.chunkLoadState->idle = nullptr;
    CloseContainer(f);
}

// Inflating a large chunk gives the system a turn between steps; a small
// one read directly does not. Large: two of the decompressor's windows (256
// KiB each for a stored stream this long) and 10,000 bytes, so that a direct
// read steps on with more than 30,720 bytes written, and a background one
// with fewer than 30,720 bytes still missing.
TEST(BackgroundLoad, InflatingALargeChunkYields) {
    // Two windows are 524288 bytes, so the large chunk has 534288. After the first window 262144
    // bytes are written, well over 30720, and after the second only 10000 are missing, well under
    // it.
    constexpr uint32_t kWindow = 256 * 1024, kLarge = 2 * kWindow + 10000;
    struct Case {
        const char *name;
        uint32_t bytes;
        bool background; // finished as a background load, else read directly
        bool yields;
    };
    const Case kCases[] = {
        {"direct large", kLarge, false, true},
        {"direct 10000", 10000, false, false},
        {"background large", kLarge, true, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        LoadSession s;
        CompressedSpec spec;
        spec.chunks = {
            {3, FourCC('S', 'N', 'C', 'F'), PatternBytes(50, 1), kUseZlib, true},
            {4, FourCC('s', 'n', 'd', ' '), PatternBytes(c.bytes, 3), kUseZlib},
        };
        ChunkFile *f = Open(BuildCompressed(spec).bytes, &s.es, "yield.kbsm");
        if (c.bytes == kLarge) {
            // The sizes above are chosen for this window, so it is checked before the yields are
            // judged.
            ASSERT_EQ(ZiplibWindowBytes(GetChunkStoredSize(f, 4)), kWindow);
        }
        // The counter runs on from one case to the next, so only the difference counts. In the
        // background case it covers both the load and the read that takes the loaded copy.
        const int32_t before = KvlYieldToSystemCount();
        if (c.background) {
            ASSERT_EQ(QueueChunkLoad(f, 4, 7), 0);
            ASSERT_EQ(FinishChunkLoadsOf(&s.es, 7), 0);
            EXPECT_EQ(ChunkIsPreloaded(f, 4), 1);
        }
        EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
        const int32_t yields = KvlYieldToSystemCount() - before;
        if (c.yields) EXPECT_GT(yields, 0);
        else EXPECT_EQ(yields, 0);
        CloseContainer(f);
    }
}

} // namespace
