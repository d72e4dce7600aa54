// ChunkStream: one cursor interface over three kinds of storage, chosen by
// which of its first three fields is set: a ChunkFile (records are chunks
// named by index), a memory buffer (records are {u32 tag, u32 length}
// big-endian headers followed by their bytes, back to back), or a component
// stream (one unnamed record). With none set every operation answers 0.
// The record lives in the caller's storage; nothing is allocated for it.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"
#include "zem/component/file_stream.h"

struct ChunkStream {
    ChunkFile *file;
    KvlHandle buffer;
    ZemStream *stream;
    int32_t callerWord; // kept for the caller (chunk-file mode)
    uint32_t areaStart; // memory reading: the area searched for records
    uint32_t areaEnd;
    uint32_t recordLength;
    uint32_t recordData; // offset of the open record's data in the buffer
    int32_t cursor;      // reading: inside the record; writing: the write position, -1 append
    int32_t lastResult;
};

void ChunkStreamInitWrite(ChunkStream *cs, KvlHandle buffer, uint32_t base);
void ChunkStreamInitRead(ChunkStream *cs, KvlHandle buffer, int32_t word, uint32_t start, uint32_t length);
void ChunkStreamOnChunkFile(ChunkStream *cs, ChunkFile *file, int32_t word);
void ChunkStreamOnStream(ChunkStream *cs, ZemStream *stream);

int32_t ChunkStreamBeginRecord(ChunkStream *cs, uint32_t tagOrIndex, int32_t size);
int32_t ChunkStreamWrite(ChunkStream *cs, const void *bytes, uint32_t count);
int32_t ChunkStreamEndRecord(ChunkStream *cs);
int32_t ChunkStreamSeekWrite(ChunkStream *cs, int32_t position);
int32_t ChunkStreamWritePos(ChunkStream *cs);
int32_t ChunkStreamFlush(ChunkStream *cs);
int32_t ChunkStreamOpenRecord(ChunkStream *cs, uint32_t tagOrIndex);
int32_t ChunkStreamRead(ChunkStream *cs, void *buffer, uint32_t *count);
int32_t ChunkStreamCloseRecord(ChunkStream *cs);
int32_t ChunkStreamSeekRead(ChunkStream *cs, uint32_t position);
int32_t ChunkStreamReadPos(ChunkStream *cs);
int32_t ChunkStreamRecordSize(ChunkStream *cs, uint32_t tagOrIndex);

// Walks the record headers of a memory stream's area: 0 with the data offset
// and length of the first record with the tag, -1 (all outputs -1) when none.
int32_t FindStreamRecord(ChunkStream *cs, uint32_t tag, int32_t *dataOffset, int32_t *length);
