// Counts the chunk streams the engine opens, by request, while it is alive
// (and keeps the tag of each chunk opened for reading, in order):
// the streams are still the file-stream component's, so what is read and
// written does not change. The component's own opener comes back after.
#pragma once

#include <vector>

#include "chunkfile/chunk_stream.h"
#include "zem/component/chunk_file_stream.h"

struct ChunkStreamCounter {
    static inline int reads = 0;
    static inline int writes = 0;
    static inline std::vector<uint32_t> readTags;
    ChunkStreamCounter() {
        reads = writes = 0;
        readTags.clear();
        static const ChunkStreamOpener kCounting = {Open};
        SetChunkStreamOpener(&kCounting);
    }
    ~ChunkStreamCounter() { InstallChunkFileStreams(); }
    ChunkStreamCounter(const ChunkStreamCounter &) = delete;
    ChunkStreamCounter &operator=(const ChunkStreamCounter &) = delete;
    static KvlStream *Open(ChunkFile *f, int32_t index, uint32_t size, int32_t request, int32_t *error) {
        ++(request == 2 ? writes : reads);
        uint32_t tag = 0, length = 0;
        if (request != 2 && GetChunkTagAndSize(f, index, &tag, &length) == 0) readTags.push_back(tag);
        KvlStream *s = OpenFileStreamObject(f, index, size, request);
        if (error != nullptr) *error = s != nullptr ? 0 : FileStreamSupportError();
        return s;
    }
};

// What a player's start-up does for chunk streams, for a test that reads a
// movie's chunks without a player: the engine's file-stream module is
// registered, which installs its opener. The loaders read every chunk
// through a stream, so without it they fail as a damaged file would.
inline bool ChunkStreamsAsAtStartUp() { return AddFileStreamModule() == 0; }
