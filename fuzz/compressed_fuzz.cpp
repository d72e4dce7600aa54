// Opens arbitrary bytes as a compressed container (KBSM or KBSC) and reads
// every chunk whole, sequentially in small pieces, after a backward seek and
// through the background loader; then opens the bytes as a network file of
// which only part has arrived. Nothing may crash, read out of bounds, hang or
// leak, and every failure must be a container result, -80, or a remembered
// component result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "chunkfile/container.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "zem/file_stream.h"

namespace {

const char *const kInput = "/fuzz/compressed";

struct Feed {
    const uint8_t *data;
    size_t size;
};
Feed gFeed;

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "compressed_fuzz: check failed at line %d\n", line);
    std::abort();
}

KvlStream *Factory(const FileSpec *spec, int32_t mode, int32_t *error, void *) {
    if (std::strcmp(spec->path, kInput) == 0 && mode == kKvlStreamRead) return KvlStreamOnBuffer(gFeed.data, gFeed.size);
    *error = kKvlFileNotFound;
    return nullptr;
}

bool KnownResult(int32_t r) {
    if (r >= 10000 && r < 10512) return true; // a remembered component result
    switch (r) {
    case 0: case 1: case 201: case 202: case 203: case 204: case 205: case 206: case 207: case 208: case 209:
    case 210: case 211: case 501: case 502: case -39: case -80: case -108: case -36: case -54:
        return true;
    default:
        std::fprintf(stderr, "compressed_fuzz: unexpected result %d\n", r);
        return false;
    }
}

constexpr int32_t kMaxIndexes = 512;

void ReadAll(ChunkFile *f) {
    int32_t used = MapUsed(f);
    for (int32_t i = -1; i < used + 1 && i < kMaxIndexes; ++i) {
        uint32_t tag = 0, size = 0;
        Check(KnownResult(GetChunkTagAndSize(f, i, &tag, &size)));
        KvlHandle h = ReadChunk(f, i);
        Check(KnownResult(ChunkFileGetResult(f)));
        if (h != nullptr) Check(KvlGetHandleSize(h) == GetChunkSize(f, i));
        KvlDisposeHandle(h);
        if (ChunkReadBegin(f, i) == 0) {
            uint8_t piece[997];
            uint32_t total = 0;
            for (int guard = 0; guard < 100000; ++guard) {
                uint32_t n = sizeof piece;
                int32_t rr = ChunkReadBytes(f, piece, &n);
                Check(KnownResult(rr));
                if (rr != 0 || n == 0) break;
                total += n;
                if (total > 3000 && guard == 3) {
                    // Back to near the start, then on again.
                    Check(KnownResult(ChunkReadSeek(f, 17)));
                    total = 17;
                }
            }
            Check(total <= size || size == 0);
            ChunkReadEnd(f);
        }
    }
    Check(CheckCompressorsOf(f) == 0 || CheckCompressorsOf(f) == -80);
}

void Background(ChunkFile *f, EngineSession *es) {
    int32_t used = MapUsed(f);
    for (int32_t i = 3; i < used && i < 64; ++i) Check(KnownResult(QueueChunkLoad(f, i, 7)));
    for (int k = 0; k < 8; ++k) Check(KnownResult(ServiceChunkLoadQueue(es)));
    Check(KnownResult(FinishChunkLoadsOf(es, 7)));
    for (int32_t i = 3; i < used && i < 64; ++i) {
        KvlHandle h = ReadChunk(f, i);
        if (h != nullptr) Check(KvlGetHandleSize(h) == GetChunkSize(f, i));
        KvlDisposeHandle(h);
    }
}

void Run(const uint8_t *data, size_t size) {
    EngineSession es{};
    es.chunkLoadState = ChunkLoadStateNew();
    es.chunkLoadQueue = ChunkLoadQueueNew();
    Check(es.chunkLoadState != nullptr && es.chunkLoadQueue != nullptr);

    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kInput);
    ChunkFile *f = ChunkFileOpen(&es, 0, 0);
    Check(f != nullptr);
    int32_t r = ChunkFileAttach(f, &spec, 0, 0);
    Check(KnownResult(r));
    if (r == 0 && IsCompressedContainer(f)) {
        ReadAll(f);
        Background(f, &es);
    }
    ChunkFileDetach(f);
    ChunkFileClose(f);

    // As a network file of which only part has arrived: the open either
    // waits (502) or works on what is there.
    FileSpec net;
    KvlFileSpecSet(&net, SNV_LOCATION_NETWORK, kInput);
    uint32_t arrived = size == 0 ? 0 : static_cast<uint32_t>(size - data[size - 1] % (size + 1));
    ZemNetSimulate(kInput, arrived, 0);
    ChunkFile *m = ChunkFileOpen(&es, 0, 0);
    Check(m != nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        r = ChunkFileAttach(m, &net, 0, 0);
        Check(KnownResult(r));
        if (r != kChunkNotArrived) break;
    }
    if (r == 0 && IsCompressedContainer(m)) {
        int32_t used = MapUsed(m);
        for (int32_t i = 3; i < used && i < 64; ++i) {
            KvlHandle h = ReadChunk(m, i);
            Check(KnownResult(ChunkFileGetResult(m)));
            KvlDisposeHandle(h);
            QueueChunkLoad(m, i, 9);
        }
        for (int k = 0; k < 4; ++k) Check(KnownResult(ServiceChunkLoadQueue(&es)));
        CancelChunkLoadsOf(&es, 9);
    }
    ChunkFileDetach(m);
    ChunkFileClose(m);
    ZemNetSimulateClear();
    Check(ChunkLoadQueueCount(&es) == 0);
    ChunkLoadQueueFree(es.chunkLoadQueue);
    ChunkLoadStateFree(es.chunkLoadState);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static size_t base = 0;
    static bool once = false;
    if (!once) {
        once = true;
        ZemSetLocalStreamFactory(Factory, nullptr);
        KvlSetMemoryBudget(512u << 20);
        Check(RegisterBuiltinDecompressors() == 0);
        FindDefaultCompressedDecompressor();
        Check(DefaultCompressedDecompressor() != nullptr);
        base = KvlBlocksInUse();
    }
    gFeed.data = data;
    gFeed.size = size;
    Run(data, size);
    Check(KvlBlocksInUse() == base);
    Check(ZemFileStreamObjectsAlive() == 0);
    Check(BuiltinDecompressorObjectsAlive() == 1); // the default decompressor only
    return 0;
}
