// Moving chunk data in and out of an open ChunkFile: whole reads into a new
// handle, sequential reads with a cursor, sequential writes with an
// announced or unknown size, copies between containers, chunks appended by
// an outside writer, and the arrival test of a file that is still arriving.
//
// ReadChunk, GetChunkDataOffset, WriteChunkFromHandle, ChunkAppendBegin and
// ChunkAppendEnd are exports (snvapi.h).
#pragma once

#include <cstdint>

#include "chunkfile/container.h"

int32_t ChunkWriteBegin(ChunkFile *f, int32_t index, int32_t announcedSize); // negative: unknown
int32_t ChunkWriteBytes(ChunkFile *f, const void *bytes, uint32_t count);
int32_t ChunkWriteSeek(ChunkFile *f, int32_t position); // -1: append
int32_t ChunkWritePos(ChunkFile *f);
int32_t ChunkWriteFlush(ChunkFile *f);
int32_t ChunkWriteEnd(ChunkFile *f);

int32_t ChunkReadBegin(ChunkFile *f, int32_t index);
int32_t ChunkReadBytes(ChunkFile *f, void *buffer, uint32_t *count);
int32_t ChunkReadSeek(ChunkFile *f, uint32_t position);
uint32_t ChunkReadPos(ChunkFile *f);
int32_t ChunkReadEnd(ChunkFile *f);
// A read at an explicit position; with partial 0 the whole count must be there.
int32_t ReadChunkAt(ChunkFile *f, int32_t index, uint32_t *position, void *buffer, uint32_t *count, int32_t partial);

// ReadChunk, handing each piece of the body to `piece` as soon as it is in
// memory, so that a caller converting the bytes where they lie does so while
// they are in the processor's cache. Pieces come in order and cover the body
// once; every piece but the last is kChunkPieceBytes long, the last is
// shorter than twice that (a body already in memory, or one a decompressor
// made, is one piece). A body that cannot be read is disposed as ReadChunk
// disposes it, after its pieces so far were handed over.
constexpr uint32_t kChunkPieceBytes = 256 * 1024;
using ChunkPieceProc = void (*)(void *context, uint8_t *bytes, size_t count);
KvlHandle ReadChunkInPieces(ChunkFile *f, int32_t index, ChunkPieceProc piece, void *context);

int32_t ChunkAvailable(ChunkFile *f, int32_t index);
int32_t CopyChunk(ChunkFile *source, int32_t sourceIndex, ChunkFile *target, int32_t targetIndex);
