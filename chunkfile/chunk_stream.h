// ChunkStream: one cursor interface over three kinds of storage, chosen by
// which of its first three fields is set: a ChunkFile (records are chunks
// named by index), a memory buffer (records are {u32 tag, u32 length}
// big-endian headers followed by their bytes, back to back), or a component
// stream (one unnamed record). With none set every operation answers 0.
// The record lives in the caller's storage; nothing is allocated for it.
//
// Beside it, the openers that hand out one chunk as a support-layer stream
// (OpenChunkStream, OpenChunkStreamForWrite, OpenChunkForRead by owner and
// tag); the stream itself is the component layer's file-stream object,
// reached through the opener that layer installs.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"
#include "core/base/component_objects.h"

#include "platform/stream.h"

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

// ---- one chunk as a support-layer stream ------------------------------------------

// Makes a support-layer stream over one chunk: request 1 reads it (size: the
// chunk's length), 2 writes it (size: the announced length, 0xFFFFFFFF when
// not known). Null when nothing was made, with the support layer's error
// (102 no memory, 109 data not arrived, 116 bad chunk, 101 anything else)
// in *supportError. Installed by the component layer once its file-stream
// class can be made; null clears it.
struct ChunkStreamOpener {
    KvlStream *(*open)(ChunkFile *file, int32_t index, uint32_t size, int32_t request, int32_t *supportError);
};
void SetChunkStreamOpener(const ChunkStreamOpener *opener); // copied

// Each answers an internal file code: 0 with the stream in *stream (the
// caller closes it; closing a write stream ends the chunk), else the mapped
// support-layer error (6 no memory, 7 a bad or missing chunk, 12 not arrived
// yet, 1 anything else, also when no opener is installed) and a null stream.
// Only one chunk of a file is read, and one written, at a time: opening
// another ends the stream's sequential read or write under it.
int32_t OpenChunkStream(ChunkFile *file, int32_t index, uint32_t *length, KvlStream **stream);
int32_t OpenChunkStreamForWrite(ChunkFile *file, int32_t index, int32_t size, KvlStream **stream);
// The chunk (tag, owner) of the file's key table opened for reading; 7 when
// there is none.
int32_t OpenChunkForRead(ChunkFile *file, uint32_t tag, int32_t owner, uint32_t *length, KvlStream **stream);
// The chunk (tag, owner) read whole through its stream into a new handle,
// the caller's: 0, OpenChunkForRead's code, 6 when memory runs out or 3 when
// the stream gives fewer bytes than the chunk holds.
int32_t ReadChunkThroughStream(ChunkFile *file, uint32_t tag, int32_t owner, KvlHandle *out);
