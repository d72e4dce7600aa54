// The class data of the engine's memory streams, and the form of them that
// reads and writes one record of a chunk stream (made through the stream's
// set-up interface): position and seek count from where the chunk stream
// stood when the stream was opened.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "snvapi_annex.h"

struct ChunkStream;

struct MemoryStreamData {
    const uint8_t *bytes; // reading bytes
    KvlHandle into;       // writing into a handle
    uint32_t size;        // bytes to read, or written so far; a record's size
    uint32_t position;
    int32_t state; // 0 closed, 1 reading, 2 writing
    int32_t mode;
    intptr_t word;
    ChunkStream *chunks; // the record form: its chunk stream
    int32_t tag;         // the record, -1 none
    uint32_t base;       // the chunk stream's position at open
    KvlHandle owned;     // reading a handle of the stream's own, disposed with it
};

// {AC736495-0012-E36B-0000-080007F78FBF}: slot 3 init(chunk stream, record
// tag, size) binds a stream to a record of a chunk stream.
#define SNV_IID_STREAM_SETUP SNV_GUID(0xAC736495, 0x0012, 0xE36B, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF)
struct StreamSetupMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*init)(void *self, ChunkStream *chunks, int32_t tag, uint32_t size);
};
extern const StreamSetupMethods kStreamSetupTable;
SnvResult MemoryStreamConstruct(SnvInstance *instance); // tag -1, the rest 0
void MemoryStreamDestruct(SnvInstance *instance);       // an open stream is closed

// A stream over a record of the chunk stream (tag -1: the stream as it
// stands), made through the set-up interface; null when it cannot be made.
void *NewMemoryStreamOnData(ChunkStream *chunks, int32_t tag, uint32_t size);

// The record form's slots (the memory stream's table calls them).
SnvResult ChunkMemoryStreamOpen(MemoryStreamData *d, int32_t mode, intptr_t word);
SnvResult ChunkMemoryStreamClose(MemoryStreamData *d);
SnvResult ChunkMemoryStreamRead(MemoryStreamData *d, void *buffer, uint32_t count, uint32_t *actual);
SnvResult ChunkMemoryStreamPeek(MemoryStreamData *d, void *buffer, uint32_t count, uint32_t *actual);
SnvResult ChunkMemoryStreamWrite(MemoryStreamData *d, const void *buffer, uint32_t count, uint32_t *actual);
SnvResult ChunkMemoryStreamPosition(MemoryStreamData *d, uint32_t *position);
SnvResult ChunkMemoryStreamSeek(MemoryStreamData *d, uint32_t position);
SnvResult ChunkMemoryStreamSize(MemoryStreamData *d, uint32_t *size);
SnvResult ChunkMemoryStreamFlush(MemoryStreamData *d);
