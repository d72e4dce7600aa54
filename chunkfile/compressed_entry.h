// Where the chunk container hands over to the reader of its compressed,
// read-only forms (KBSM movies, KBSC casts); the reader is compressed.cpp.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"

int32_t OpenCompressedContainer(ChunkFile *f, uint32_t form, uint32_t headerLength);
int32_t ReadCompressedChunk(ChunkFile *f, int32_t index, KvlHandle into, uint32_t length);
int32_t CompressedChunkAvailable(ChunkFile *f, int32_t index);
uint32_t CompressedChunkStoredSize(ChunkFile *f, int32_t index);
uint32_t CompressedDataBase(ChunkFile *f); // absolute offset of the data area
int32_t CompressedReadBegin(ChunkFile *f, int32_t index);
int32_t CompressedReadBytes(ChunkFile *f, void *buffer, uint32_t *count);
int32_t CompressedReadSeek(ChunkFile *f, uint32_t position);
void CompressedReadEnd(ChunkFile *f);
// Frees the inline copies, decompressors and side table of a compressed file.
void CompressedDetach(ChunkFile *f);
