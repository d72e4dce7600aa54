// The reader of the compressed, read-only container forms KBSM (movies) and
// KBSC (casts). Such a file is a RIFX form whose header chunks carry
// base-128 numbers: "Fver" (the writer's version), "Fcdr" (the list of
// compressors, itself zlib data), QBMP (the compressed map) and KBEI (the
// start of the data area). Chunks keep their tags and indexes; each is stored
// by one compressor of the list, and chunk 2 is an inline block that carries
// small chunks whole so that a movie can start before the rest arrives.
//
// Opening turns the file into the ordinary ChunkFile map (lengths are the
// inflated sizes, offsets relative to the data area) plus a side table of
// stored sizes and compressor numbers. This unit also owns the decompressor
// choice by the registry's "Speed", the default zlib decompressor, whole and
// sequential reads (with seeking), the background decompression used by the
// background loader, and the two streams it hands to decompressors.
//
// The entry points that the container calls are in compressed_entry.h.
#pragma once

#include <cstdint>

#include "chunkfile/compressed_entry.h"
#include "chunkfile/compressed_forms.h"
#include "chunkfile/decompressors.h"

enum : uint32_t {
    kTagFver = FourCC('F', 'v', 'e', 'r'),
    kTagFcdr = FourCC('F', 'c', 'd', 'r'),
    kTagQBMP = FourCC('Q', 'B', 'M', 'P'),
    kTagKBEI = FourCC('K', 'B', 'E', 'I'),
};

enum : int32_t {
    kCompressedStateHeader = 1, // header and version checked
    kCompressedStateMap = 2,    // map read and parsed
};

enum : int32_t { kErrNoDecompressor = -80 };

// One compressor of a file's list.
struct CompressorRecord {
    ZemDecompressor *instance; // or null: no class offers the format
    int32_t kind;              // 0, 1 or 2
    ZemGuid format;
    int32_t speed;
    KvlHandle name; // the stored name, kept only while no instance was found
};

// An unsigned base-128 number, most significant group first; a byte with
// its high bit set is followed by another. *remaining becomes what is left
// after it, or negative when the bytes ran out (-1 when exactly at the end).
// Numbers that do not fit 32 bits leave *remaining negative too.
uint32_t ReadVarint(const uint8_t *bytes, const uint8_t **next, int32_t available, int32_t *remaining);

int32_t CheckCompressorsOf(ChunkFile *f);
void ReleaseCompressors(int32_t *count, CompressorRecord **table);
int32_t CompressorCount(const ChunkFile *f);
const CompressorRecord *CompressorAt(const ChunkFile *f, int32_t i);
int32_t ChunkCompressorIndex(const ChunkFile *f, int32_t index);

void FreeInlineChunks(ChunkFile *f);
KvlHandle InlineChunkData(ChunkFile *f, int32_t index);
void DropInlineChunk(ChunkFile *f, int32_t index);
int32_t InlineChunkCount(const ChunkFile *f);

// The process's default zlib decompressor, which inflates every Fcdr list.
void FindDefaultCompressedDecompressor(void);
void ReleaseDefaultCompressedDecompressor(void);
ZemDecompressor *DefaultCompressedDecompressor(void);

// Background decompression of a chunk whose stored bytes the background
// loader has read into the entry's data (flag kEntryDecompressing).
int32_t BackgroundDecompressStart(ChunkFile *f, int32_t index);
int32_t BackgroundDecompressPiece(ChunkFile *f, int32_t index, int32_t whole);
void BackgroundDecompressFinish(ChunkFile *f, int32_t index, int32_t complete);

// The streams handed to decompressors, for the loader and for tests.
// An input over bytes [start, start + length) of the file's stream.
ZemStream *NewChunkInputStream(ChunkFile *f, uint32_t start, uint32_t length);
// An input over a handle the caller keeps alive.
ZemStream *NewMemoryInputStream(KvlHandle h);
// An output into a handle of fixed size (a write that does not fit fails
// with kZemWriteBeyondRoom), or growing up to `limit` bytes when growable.
ZemStream *NewHandleOutputStream(KvlHandle h, int32_t growable, uint32_t limit);
// The output of a chunk read whole: a growing handle output that also lends
// its memory (kOutputRoomInterface), so that a decompressor that asks
// inflates straight into the handle, in as few steps as it likes. A load in
// the background keeps the plain output, whose steps stay window-sized.
ZemStream *NewChunkOutputStream(KvlHandle h, uint32_t limit);
// An output window over a caller's buffer; a write takes what fits.
ZemStream *NewWindowOutputStream(void);
void SetWindow(ZemStream *window, void *buffer, uint32_t size);
uint32_t WindowWritten(ZemStream *window);
