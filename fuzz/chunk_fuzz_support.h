// Pieces the chunk-file fuzz targets share: the results a container read may
// answer, and a sequential read of one chunk in small pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"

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
    case 0: case 1: case 201: case 202: case 203: case 204: case 205: case 206: case 207: case 208: case 209:
    case 210: case 211: case 501: case 502: case -39: case -80: case -108: case -36: case -54:
        return true;
    default:
        std::fprintf(stderr, "unexpected result %d\n", r);
        return false;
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
