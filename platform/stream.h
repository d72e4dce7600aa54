// Byte streams of the support layer: memory streams over handles or buffers,
// file streams, and a method table through which other units add their own
// kinds (chunk streams, arriving network streams).
//
// Every stream keeps its first error; later calls on a failed stream do
// nothing and answer that error again, so a reader may issue a run of typed
// reads and test the error once at the end. Typed reads and writes are
// big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

struct FileSpec;
struct KvlStream;

enum : int32_t {
    kKvlIoErr = -36,  // the device failed
    kKvlEofErr = -39, // read past the end of the data
    kKvlFileNotFound = -43,
    kKvlWriteProtect = -44,
    kKvlFileBusy = -47,
    kKvlPermission = -54, // the stream was not opened for this access
    kKvlParamErr = -50,
};

// The stream error code of a C library errno value.
int32_t KvlErrnoToCode(int err);

// Access bits; append (only for files) writes every byte at the end.
enum : int32_t { kKvlStreamRead = 1, kKvlStreamWrite = 2, kKvlStreamReadWrite = 3, kKvlStreamAppend = 7 };

struct KvlStreamProcs {
    // Reads up to n bytes; *got receives what was read. Short reads at the end
    // answer kKvlEofErr with *got set.
    int32_t (*read)(KvlStream *s, void *buffer, size_t n, size_t *got);
    int32_t (*write)(KvlStream *s, const void *bytes, size_t n);
    int32_t (*seek)(KvlStream *s, uint64_t position);
    uint64_t (*tell)(KvlStream *s);
    uint64_t (*size)(KvlStream *s);
    int32_t (*close)(KvlStream *s); // releases the kind's own state, not the record
};

struct KvlStream {
    const KvlStreamProcs *procs;
    int32_t error; // first error, 0 while healthy
    int32_t mode;
    void *impl;
};

// A memory stream over a handle the caller keeps owning. Writes past the end
// grow the handle; reads never pass its size.
KvlStream *KvlStreamOnHandle(KvlHandle h, int32_t mode);
// A read-only stream over bytes the caller keeps alive.
KvlStream *KvlStreamOnBuffer(const void *bytes, size_t n);
// A file stream. Write modes create the file when it is missing; mode
// kKvlStreamWrite also truncates it, kKvlStreamAppend keeps it and writes at its end, unbuffered.
KvlStream *KvlStreamOnFile(const FileSpec *spec, int32_t mode, int32_t *error);
// A stream of a caller-supplied kind; impl belongs to the kind's procs.
KvlStream *KvlStreamNew(const KvlStreamProcs *procs, void *impl, int32_t mode);

int32_t KvlStreamClose(KvlStream *s); // frees the record; answers the first error seen
int32_t KvlStreamError(const KvlStream *s);
void KvlStreamClearError(KvlStream *s);

int32_t KvlStreamRead(KvlStream *s, void *buffer, size_t n); // all n bytes or an error
int32_t KvlStreamReadSome(KvlStream *s, void *buffer, size_t n, size_t *got);
int32_t KvlStreamWrite(KvlStream *s, const void *bytes, size_t n);
int32_t KvlStreamSeek(KvlStream *s, uint64_t position);
uint64_t KvlStreamTell(KvlStream *s);
uint64_t KvlStreamSize(KvlStream *s);

uint8_t KvlStreamReadU8(KvlStream *s);
uint16_t KvlStreamReadU16(KvlStream *s);
uint32_t KvlStreamReadU32(KvlStream *s);
int32_t KvlStreamWriteU8(KvlStream *s, uint8_t v);
int32_t KvlStreamWriteU16(KvlStream *s, uint16_t v);
int32_t KvlStreamWriteU32(KvlStream *s, uint32_t v);
