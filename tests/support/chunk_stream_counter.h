// Counts the chunk streams the engine opens, by request, while it is alive:
// the streams are still the file-stream component's, so what is read and
// written does not change. The component's own opener comes back after.
#pragma once

#include "chunkfile/chunk_stream.h"
#include "zem/component/chunk_file_stream.h"

struct ChunkStreamCounter {
    static inline int reads = 0;
    static inline int writes = 0;
    ChunkStreamCounter() {
        reads = writes = 0;
        static const ChunkStreamOpener kCounting = {Open};
        SetChunkStreamOpener(&kCounting);
    }
    ~ChunkStreamCounter() { InstallChunkFileStreams(); }
    ChunkStreamCounter(const ChunkStreamCounter &) = delete;
    ChunkStreamCounter &operator=(const ChunkStreamCounter &) = delete;
    static KvlStream *Open(ChunkFile *f, int32_t index, uint32_t size, int32_t request, int32_t *error) {
        ++(request == 2 ? writes : reads);
        KvlStream *s = OpenFileStreamObject(f, index, size, request);
        if (error != nullptr) *error = s != nullptr ? 0 : FileStreamSupportError();
        return s;
    }
};
