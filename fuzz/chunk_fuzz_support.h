// Pieces the chunk-file fuzz targets share: the results a container read may
// answer, a sequential read of one chunk in small pieces, and the input's
// container opened plain, writable and as a movie container.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_container.h"
#include "zem/component/file_stream.h"

#include "input_file.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"

inline void ChunkFuzzCheck(bool ok, const char *target, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s: check failed at line %d\n", target, line);
    std::abort();
}

// A container result, a missing decompressor (-80), a stream error, or a
// component result remembered in the result ring.
inline bool KnownChunkResult(int32_t r) {
    if (r >= 10000 && r < 10512) return true;
    switch (r) {
    case 0:
    case 1:
    case 201:
    case 202:
    case 203:
    case 204:
    case 205:
    case 206:
    case 207:
    case 208:
    case 209:
    case 210:
    case 211:
    case 501:
    case 502:
    case -39:
    case -80:
    case -108:
    case -36:
    case -54: return true;
    default: std::fprintf(stderr, "unexpected result %d\n", r); return false;
    }
}

// Reads chunk i (of `size` bytes, 0 when unknown) in pieces of 61 bytes;
// never more than the chunk holds. With `seeks`, it goes back to 17 after the
// second piece, ahead by 300 after the fourth and back to 3 after the sixth,
// so that even small chunks of a compressed file restart their decompressor.
inline void ReadChunkInPieces(ChunkFile *f, int32_t i, uint32_t size, bool seeks) {
    if (ChunkReadBegin(f, i) != 0) return;
    uint8_t piece[61];
    uint32_t total = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t n = sizeof piece;
        int32_t rr = ChunkReadBytes(f, piece, &n);
        ChunkFuzzCheck(KnownChunkResult(rr), "sequential read", __LINE__);
        if (rr != 0 || n == 0) break;
        total += n;
        ChunkFuzzCheck(total <= size || size == 0, "sequential read", __LINE__);
        if (!seeks) continue;
        uint32_t target = guard == 1 ? 17 : guard == 3 ? total + 300 : guard == 5 ? 3 : total;
        if (target == total) continue;
        int32_t sr = ChunkReadSeek(f, target);
        ChunkFuzzCheck(KnownChunkResult(sr), "sequential read", __LINE__);
        if (sr != 0) break;
        total = target;
    }
    ChunkReadEnd(f);
}

// ---- the input's container --------------------------------------------------------------

inline const char *const kChunkFuzzInput = "/fuzz/input";
inline KvlHandle gChunkFuzzWritable = nullptr; // the container as the plain open sees it: read and write

// The local stream factory of the targets: the writable copy while one is
// open, else the input itself.
inline KvlStream *ChunkFuzzFactory(const FileSpec *spec, int32_t mode, int32_t *error, void *context) {
    if (gChunkFuzzWritable != nullptr && std::strcmp(spec->path, kChunkFuzzInput) == 0)
        return KvlStreamOnHandle(gChunkFuzzWritable, kKvlStreamReadWrite);
    return OpenFuzzInput(spec, mode, error, context);
}

// The input read byte by byte; 0 past its end.
struct ChunkFuzzReader {
    const uint8_t *p;
    size_t left;
    uint8_t U8() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
};

// Input: one flag byte, the container's length (two bytes, low first), the
// container, then the operations `drive` reads. The container is opened
// plain and writable and driven with writes allowed; then as a movie
// container, read only: over the network and cut where the flag byte says
// when its bit 0 is set, else (with movieLocally) from the local file.
inline void RunChunkFuzzInput(const uint8_t *data, size_t size, void (*drive)(ChunkFile *, ChunkFuzzReader, bool),
                              bool movieLocally) {
    ChunkFuzzReader in{data, size};
    const uint8_t flags = in.U8();
    size_t length = in.U16();
    if (length > in.left) length = in.left;
    const uint8_t *container = in.p;
    in.p += length;
    in.left -= length;
    gFuzzInput = FuzzInputFile{kChunkFuzzInput, container, length};

    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kChunkFuzzInput);
    gChunkFuzzWritable = KvlNewHandle(length);
    if (gChunkFuzzWritable == nullptr) return;
    if (length != 0) std::memcpy(KvlHandleData(gChunkFuzzWritable), container, length);
    if (ChunkFile *f = ChunkFileOpen(nullptr, 0, 0)) {
        const int32_t r = ChunkFileAttach(f, &spec, 0, 0);
        ChunkFuzzCheck(KnownChunkResult(r), "chunk fuzz", __LINE__);
        if (r == 0) drive(f, in, true);
        ChunkFileDetach(f);
        ChunkFileClose(f);
    }
    KvlDisposeHandle(gChunkFuzzWritable);
    gChunkFuzzWritable = nullptr;

    const bool overTheNet = (flags & 1) != 0;
    if (!overTheNet && !movieLocally) return;
    FileSpec movie = spec;
    if (overTheNet) {
        KvlFileSpecSet(&movie, SNV_LOCATION_NETWORK, kChunkFuzzInput);
        ZemNetSimulate(kChunkFuzzInput, static_cast<uint32_t>(length - (length * (flags >> 1)) / 128), 0);
    }
    ChunkFile *m = nullptr;
    const int32_t r = OpenMovieContainer(nullptr, &m, &movie, 0, 1, 0);
    ChunkFuzzCheck(KnownChunkResult(r), "chunk fuzz", __LINE__);
    if (m != nullptr) {
        drive(m, in, false);
        CloseMovieContainer(m);
    }
    ZemNetSimulateClear();
}
