// Hand-over points for the compressed container forms. Until their reader is
// in the library, opening one fails with kChunkUnsupported and nothing of
// the file is mapped, so no other entry point is reached with a compressed
// map.
#include "chunkfile/compressed_entry.h"

int32_t OpenCompressedContainer(ChunkFile *, uint32_t, uint32_t) { return kChunkUnsupported; }
int32_t ReadCompressedChunk(ChunkFile *, int32_t, KvlHandle, uint32_t) { return kChunkUnsupported; }
int32_t CompressedChunkAvailable(ChunkFile *, int32_t) { return 0; }
uint32_t CompressedChunkStoredSize(ChunkFile *, int32_t) { return 0; }
uint32_t CompressedDataBase(ChunkFile *) { return 0; }
int32_t CompressedReadBegin(ChunkFile *, int32_t) { return kChunkUnsupported; }
int32_t CompressedReadBytes(ChunkFile *, void *, uint32_t *count) {
    if (count) *count = 0;
    return kChunkUnsupported;
}
int32_t CompressedReadSeek(ChunkFile *, uint32_t) { return kChunkUnsupported; }
void CompressedReadEnd(ChunkFile *) {}
void CompressedDetach(ChunkFile *) {}
