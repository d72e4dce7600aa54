// Opens arbitrary bytes as a compressed container (KBSM or KBSC) and reads
// every chunk whole, sequentially in small pieces with seeks back and ahead,
// and through the background loader; then opens the bytes as a network file
// of which only part has arrived. Nothing may crash, read out of bounds, hang
// or leak, and every failure must be a container result, -80, or a
// remembered component result.
//
// The compressor list and the map are zlib data, which mutations of the
// file's bytes almost never get through. An input that does not start like
// a container ("RIFX" either way round) therefore describes one instead, and
// the target deflates its parts into place:
//   byte 0       flags: bit 0 big-endian, bit 1 a cast (KBSC), bit 2 the map
//                stored as it is (the null compressor's number, 1) rather than
//                deflated (0);
//   bytes 1-2    the "Fver" version, little-endian;
//   bytes 3-4    n, then n bytes: the inflated compressor list;
//   bytes        m (two bytes), then m bytes: the inflated map;
//   the rest     the data area, as it is (so chunks of the null compressor
//                can be mutated directly).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "chunkfile/container.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/file_stream.h"

#include "chunk_fuzz_support.h"
#include "fuzz_check.h"
#include "input_file.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "tests/support/varint_writer.h"

namespace {

const char *const kInput = "/fuzz/compressed";

constexpr int32_t kMaxIndexes = 512;

void ReadAll(ChunkFile *f) {
    int32_t used = MapUsed(f);
    for (int32_t i = -1; i < used + 1 && i < kMaxIndexes; ++i) {
        uint32_t tag = 0, size = 0;
        Check(KnownChunkResult(GetChunkTagAndSize(f, i, &tag, &size)));
        KvlHandle h = ReadChunk(f, i);
        Check(KnownChunkResult(ChunkFileGetResult(f)));
        if (h != nullptr) Check(KvlGetHandleSize(h) == GetChunkSize(f, i));
        KvlDisposeHandle(h);
        ReadChunkInPieces(f, i, size, true);
    }
    Check(CheckCompressorsOf(f) == 0 || CheckCompressorsOf(f) == -80);
}

void Background(ChunkFile *f, EngineSession *es) {
    int32_t used = MapUsed(f);
    for (int32_t i = 3; i < used && i < 64; ++i) Check(KnownChunkResult(QueueChunkLoad(f, i, 7)));
    for (int k = 0; k < 8; ++k) Check(KnownChunkResult(ServiceChunkLoadQueue(es)));
    Check(KnownChunkResult(FinishChunkLoadsOf(es, 7)));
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
    Check(KnownChunkResult(r));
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
        Check(KnownChunkResult(r));
        if (r != kChunkNotArrived) break;
    }
    if (r == 0 && IsCompressedContainer(m)) {
        int32_t used = MapUsed(m);
        for (int32_t i = 3; i < used && i < 64; ++i) {
            KvlHandle h = ReadChunk(m, i);
            Check(KnownChunkResult(ChunkFileGetResult(m)));
            KvlDisposeHandle(h);
            QueueChunkLoad(m, i, 9);
        }
        for (int k = 0; k < 4; ++k) Check(KnownChunkResult(ServiceChunkLoadQueue(&es)));
        CancelChunkLoadsOf(&es, 9);
    }
    ChunkFileDetach(m);
    ChunkFileClose(m);
    ZemNetSimulateClear();
    Check(ChunkLoadQueueCount(&es) == 0);
    ChunkLoadQueueFree(es.chunkLoadQueue);
    ChunkLoadStateFree(es.chunkLoadState);
}

void Append(std::vector<uint8_t> &b, const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }

void AppendWord(std::vector<uint8_t> &b, uint32_t v, bool bigEndian) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * k : 8 * k)));
}

std::vector<uint8_t> Deflate(const uint8_t *p, size_t n) {
    uLongf size = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, p, static_cast<uLong>(n), 1) != Z_OK) size = 0;
    out.resize(size);
    return out;
}

void HeaderChunk(std::vector<uint8_t> &b, uint32_t tag, const std::vector<uint8_t> &body, bool bigEndian) {
    AppendWord(b, tag, bigEndian);
    AppendVarint(b, static_cast<uint32_t>(body.size()));
    Append(b, body.data(), body.size());
}

// Takes a two-byte count and that many bytes (fewer at the input's end).
const uint8_t *Part(const uint8_t *&p, const uint8_t *end, size_t *n) {
    size_t want = 0;
    if (end - p >= 2) want = static_cast<size_t>(p[0] | p[1] << 8);
    p += end - p >= 2 ? 2 : end - p;
    *n = want < static_cast<size_t>(end - p) ? want : static_cast<size_t>(end - p);
    const uint8_t *at = p;
    p += *n;
    return at;
}

// Builds the container an input that is no container describes (see the top).
std::vector<uint8_t> Described(const uint8_t *data, size_t size) {
    const uint8_t *p = data, *end = data + size;
    uint8_t flags = p < end ? *p++ : 0;
    const bool be = flags & 1;
    uint32_t version = end - p >= 2 ? static_cast<uint32_t>(p[0] | p[1] << 8) : 1300;
    p += end - p >= 2 ? 2 : end - p;
    size_t listSize = 0, mapSize = 0;
    const uint8_t *list = Part(p, end, &listSize);
    const uint8_t *map = Part(p, end, &mapSize);

    std::vector<uint8_t> fver;
    AppendVarint(fver, version);
    if (version > 1024) {
        AppendVarint(fver, 0);
        AppendVarint(fver, 0);
    }
    if (version >= 1281) fver.push_back(0);
    std::vector<uint8_t> qbmp;
    const bool rawMap = flags & 4;
    AppendVarint(qbmp, rawMap ? 1 : 0);
    AppendVarint(qbmp, static_cast<uint32_t>(mapSize));
    if (rawMap) {
        Append(qbmp, map, mapSize);
    } else {
        std::vector<uint8_t> z = Deflate(map, mapSize);
        Append(qbmp, z.data(), z.size());
    }

    std::vector<uint8_t> b;
    AppendWord(b, FourCC('R', 'I', 'F', 'X'), be);
    AppendWord(b, 0, be);
    AppendWord(b, flags & 2 ? kFormKBSC : kFormKBSM, be);
    HeaderChunk(b, kTagFver, fver, be);
    HeaderChunk(b, kTagFcdr, Deflate(list, listSize), be);
    HeaderChunk(b, kTagQBMP, qbmp, be);
    HeaderChunk(b, kTagKBEI, {}, be);
    Append(b, p, static_cast<size_t>(end - p));
    uint32_t length = static_cast<uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(length >> (be ? 24 - 8 * k : 8 * k));
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static size_t base = 0;
    static bool once = false;
    if (!once) {
        once = true;
        ZemSetLocalStreamFactory(OpenFuzzInput, nullptr);
        KvlSetMemoryBudget(512u << 20);
        InstallChunkComponentHooks(); // as a player's start-up has them
        Check(RegisterBuiltinDecompressors() == 0);
        FindDefaultCompressedDecompressor();
        Check(DefaultCompressedDecompressor() != nullptr);
        base = KvlBlocksInUse();
    }
    std::vector<uint8_t> built;
    bool container = size >= 4 && (std::memcmp(data, "RIFX", 4) == 0 || std::memcmp(data, "XFIR", 4) == 0);
    if (!container) {
        if (size > (1u << 20)) return 0;
        built = Described(data, size);
        data = built.data();
        size = built.size();
    }
    gFuzzInput = FuzzInputFile{kInput, data, size};
    Run(data, size);
    Check(KvlBlocksInUse() == base);
    Check(ZemFileStreamObjectsAlive() == 0);
    Check(BuiltinDecompressorObjectsAlive() == 1); // the default decompressor only
    return 0;
}
