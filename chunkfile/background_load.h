// Background loading of chunks: requests queued under a load tag (an owner
// number that scripts choose), serviced a piece per period from the stage's
// step, so that member media are in memory before they are used. Scripts ask
// whether a tag's loads are done, cancel them, or force them to completion.
//
// One ChunkLoadState and one ChunkLoadQueue per EngineSession. A chunk being
// loaded carries kEntryLoading and its growing data handle; a compressed
// chunk then adds kEntryDecompressing while its stored bytes are inflated;
// a finished one holds kEntryPreloaded and its complete copy until the next
// ReadChunk takes it (or ChunkReadEnd or CancelChunkLoad drops it).
#pragma once

#include <cstdint>

#include "chunkfile/container.h"
#include "chunkfile/decompressors.h"

// The block that the player properties idleLoadTag, idleLoadPeriod and
// idleLoadMode read and write.
struct ChunkLoadSettingsBlock {
    int32_t loadTag;      // owner under which member prefetches are queued
    int32_t period;       // service period in ticks
    uint32_t nextService; // tick of the next service
    uint16_t mode;
};

// The running background decompression of one chunk.
struct BackgroundDecompression {
    ChunkFile *file; // null: none running
    int32_t index;
    KvlHandle output;  // of the chunk's inflated size
    ZemStream *input;  // over the stored bytes
    ZemStream *stream; // into the output handle; null for kind 2
    int32_t compressor;
};

struct ChunkLoadState {
    void (*idle)(void *context); // called before every progress report of a chunk file
    void *idleContext;
    uint32_t loaded;   // bytes of the current chunk read so far
    int32_t current;   // queue position of the chunk being loaded, -1 none
    uint32_t stepSize; // idleReadChunkSize
    ChunkLoadSettingsBlock settings;
    BackgroundDecompression decompress;
};

struct ChunkLoadRequest {
    int32_t index;
    int32_t tag;
    ChunkFile *file;
};

// Position 0 holds the newest request, the end the oldest.
struct ChunkLoadQueue {
    ChunkLoadRequest *entries;
    int32_t count;
    int32_t capacity;
};

enum : uint32_t { kDefaultChunkLoadStep = 32768 };

ChunkLoadState *ChunkLoadStateNew(void);
void ChunkLoadStateFree(ChunkLoadState *state);
// Capacity 1; null when out of memory (the caller answers 209).
ChunkLoadQueue *ChunkLoadQueueNew(void);
void ChunkLoadQueueFree(ChunkLoadQueue *queue);
ChunkLoadState *ChunkLoadStateOf(ChunkFile *f);

int32_t QueueChunkLoad(ChunkFile *f, int32_t index, int32_t tag);
void CancelChunkLoad(ChunkFile *f, int32_t index);
void CancelChunkLoadsOf(EngineSession *session, int32_t tag);
int32_t FinishChunkLoadsOf(EngineSession *session, int32_t tag);
int32_t ChunkLoadsDone(EngineSession *session, int32_t tag);
int32_t ServiceChunkLoadQueue(EngineSession *session);
void ChunkLoadTick(EngineSession *session);
int32_t ChunkIsPreloaded(ChunkFile *f, int32_t index);
int32_t ChunkIsLoading(ChunkFile *f, int32_t index);
void SetChunkLoadStep(EngineSession *session, uint32_t bytes);
uint32_t GetChunkLoadStep(EngineSession *session);
ChunkLoadSettingsBlock *ChunkLoadSettings(EngineSession *session);
// Index -1: every queued load of the file (a file that is detached or closed).
void CancelQueuedLoads(EngineSession *session, ChunkFile *f, int32_t index);
int32_t LoadQueuedChunk(ChunkFile *f, int32_t index, int32_t whole);
int32_t ReadChunkPiece(ChunkFile *f, int32_t index, int32_t whole);
int32_t ChunkLoadQueueCount(EngineSession *session);
