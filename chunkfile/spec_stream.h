// SpecStream: a file specification bound to a file object and, while open,
// to a byte stream. The chunk container reads and writes only through it, so
// a container may come from a local file or from a network file that is
// still arriving. Every result is a container result (MapStreamResult).
#pragma once

#include <cstdint>

#include "core/base/component_objects.h"

#include "platform/memory.h"
#include "snvapi.h"

struct SpecStream {
    FileSpec spec;
    ZemFileObject *file;
    ZemStream *stream; // null while closed
    int32_t mode;      // -1 default
    KvlHandle buffer;  // transfer buffer, or null
};

int32_t SpecStreamCreate(const FileSpec *spec, SpecStream **out);
int32_t SpecStreamSetSpec(SpecStream *s, const FileSpec *spec);
void SpecStreamSetMode(SpecStream *s, int32_t access);
int32_t SpecStreamOpen(SpecStream *s);
int32_t SpecStreamCreateFile(SpecStream *s);
int32_t SpecStreamClose(SpecStream *s);
void SpecStreamDispose(SpecStream *s);

// All-or-nothing transfers: the count actually moved is not reported.
int32_t SpecStreamRead(SpecStream *s, void *buffer, uint32_t count);
int32_t SpecStreamPeek(SpecStream *s, void *buffer, uint32_t count);
int32_t SpecStreamWrite(SpecStream *s, const void *bytes, uint32_t count);
int32_t SpecStreamSeek(SpecStream *s, uint32_t position);
int32_t SpecStreamSkip(SpecStream *s, int32_t delta);
int32_t SpecStreamSetSize(SpecStream *s, uint32_t size);
int32_t SpecStreamFlush(SpecStream *s);
int32_t SpecStreamAvailable(SpecStream *s, uint32_t *arrived);
// Grows the stream to the position first when it is not longer.
int32_t SpecStreamSeekExtend(SpecStream *s, uint32_t position);
int64_t SpecStreamTell(SpecStream *s); // -1 when not open
int32_t SpecStreamIsOpen(const SpecStream *s);
int32_t SpecStreamGetSize(SpecStream *s, uint32_t *size);
// The specification the data really came from (a network stream may name
// another address than it was opened with).
void SpecStreamGetSpec(SpecStream *s, FileSpec *out);
int32_t SpecStreamAddRef(SpecStream *s, ZemStream **out);
bool SpecStreamIsNetwork(const SpecStream *s);

// A transfer buffer of 32768 bytes, halved while allocation fails.
// Copies count bytes at sourcePos of one open local file to targetPos of
// another inside the system (the target grows as needed). kChunkUnsupported,
// with nothing copied, when the two cannot be copied between that way.
int32_t SpecStreamCopyRange(SpecStream *target, uint32_t targetPos, SpecStream *source, uint32_t sourcePos,
                            uint32_t count);
int32_t SpecStreamAllocBuffer(SpecStream *s, KvlHandle *out, uint32_t *size);
void SpecStreamFreeBuffer(SpecStream *s);
