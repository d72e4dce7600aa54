// The plain chunk container: a RIFX form of numbered chunks found through a
// memory map ("mmap") that the file carries, in the byte order of the
// program that wrote it. This unit owns the ChunkFile record, the map and its
// three lists (junk, free space, unused entries), file-space allocation,
// opening (also while the file is still arriving), creating, saving,
// detaching and closing. Moving chunk data in and out is chunk_io.h.
//
// The exported container API (ordinals 10-23) is declared in snvapi.h.
#pragma once

#include <cstdint>

#include "chunkfile/result_codes.h"
#include "chunkfile/spec_stream.h"
#include "core/base/engine.h"

#include "platform/memory.h"
#include "snvapi.h"

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

enum : uint32_t {
    kTagRIFX = FourCC('R', 'I', 'F', 'X'),
    kTagImap = FourCC('i', 'm', 'a', 'p'),
    kTagMmap = FourCC('m', 'm', 'a', 'p'),
    kTagJunk = FourCC('j', 'u', 'n', 'k'),
    kTagFree = FourCC('f', 'r', 'e', 'e'),
    kTagSnd = FourCC('s', 'n', 'd', ' '),
    kFormTQ93 = FourCC('T', 'Q', '9', '3'),
    kFormKBSM = FourCC('K', 'B', 'S', 'M'),
    kFormKBSC = FourCC('K', 'B', 'S', 'C'),
    kPlaceholderTag = 203, // an entry made by ClaimMapEntry and not claimed yet
};

// Entry flags.
enum : uint16_t {
    kEntryDirty = 0x0001,
    kEntryUnused = 0x0004,
    kEntryNotOwned = 0x0008,
    kEntryLoading = 0x0020,
    kEntryPreloaded = 0x0040,
    kEntryReadOnce = 0x0080,
    kEntryDecompressing = 0x0100,
    kEntryReserved = 0x8000,
    kEntryOpenMask = 0x7F1F,
};

enum : int32_t {
    kMapHeaderSize = 24,
    kMapEntrySize = 20,
    kContainerHeaderSize = 44,
    kFirstChunkIndex = 3,
    kOpenStateClosed = 0,
    kOpenStateOpen = 5,
    kOpenStateComplete = 6,
};

struct CompressedState;

typedef void (*ChunkProgressProc)(ChunkFile *file, uint32_t total, void *context);

struct ChunkFile {
    uint32_t form; // 0: take the form found in the file
    SpecStream *stream;
    int32_t lastResult;
    KvlHandle keyTable;
    int32_t headerWritten; // the stream is open and the container header exists
    int32_t swap;          // the file is in the other byte order
    int32_t progressive;   // the file may still be arriving
    KvlHandle map;         // mmap body in this library's order: header and entries
    int32_t minEntries;
    int32_t lockCount;
    uint32_t imap[6]; // count, map offset, version word, three reserved
    uint32_t base;
    int64_t end; // container end relative to base; -1 not known yet
    ChunkProgressProc progress;
    void *progressContext;
    uint32_t progressTotal;
    int32_t readIndex;
    uint32_t readPos;
    int32_t writeIndex;
    int32_t writePos; // -1: append
    int32_t announced;
    int32_t sizeUnknown;
    int32_t openState;
    KvlHandle openStateHandle; // configuration held between open states 5 and 6
    EngineSession *owner;
    // The loaded data of each entry. A 32-bit link word cannot hold a handle
    // of this platform, so the handles live beside the map, slot for slot.
    KvlHandle *data;
    int32_t dataSlots;
    // Compressed forms only: side table, decompressors, inline copies and the
    // sequential-read state (chunkfile/compressed.cpp).
    struct CompressedState *compressed;
};

// ---- map entries ------------------------------------------------------------------
// The map is kept in this library's order; these read and write its fields.
int32_t MapCapacity(const ChunkFile *f);
int32_t MapUsed(const ChunkFile *f);
uint32_t EntryTag(const ChunkFile *f, int32_t i);
uint32_t EntryLength(const ChunkFile *f, int32_t i);
int32_t EntryOffset(const ChunkFile *f, int32_t i);
uint16_t EntryFlags(const ChunkFile *f, int32_t i);
int32_t EntryLink(const ChunkFile *f, int32_t i);
void SetEntryTag(ChunkFile *f, int32_t i, uint32_t tag);
void SetEntryLength(ChunkFile *f, int32_t i, uint32_t length);
void SetEntryOffset(ChunkFile *f, int32_t i, int32_t offset);
void SetEntryFlags(ChunkFile *f, int32_t i, uint16_t flags);
void SetEntryLink(ChunkFile *f, int32_t i, int32_t link);
void MarkEntryDirty(ChunkFile *f, int32_t i);
KvlHandle EntryData(const ChunkFile *f, int32_t i);
void SetEntryData(ChunkFile *f, int32_t i, KvlHandle h);
// Lists of unused entries.
enum : int32_t { kListJunk = 12, kListFree = 16, kListUnused = 20 };
int32_t MapListHead(const ChunkFile *f, int32_t list);

// ---- record and map -----------------------------------------------------------------
void LockMap(ChunkFile *f);
void UnlockMap(ChunkFile *f);
int32_t GrowMap(ChunkFile *f, int32_t step);
int32_t AllocMapEntry(ChunkFile *f);
void ReleaseMapEntry(ChunkFile *f, int32_t i);
void MakeJunkEntry(ChunkFile *f, int32_t i);
int32_t CheckChunkIndex(ChunkFile *f, int32_t index, uint16_t mask);
int32_t ClaimMapEntry(ChunkFile *f, int32_t index, uint32_t tag);

int32_t ChunkFileCreate(ChunkFile *f, SpecStream *stream, uint32_t base, int32_t swap);
int32_t ChunkFileOpenExisting(ChunkFile *f, SpecStream *stream, uint32_t base);
int32_t ChunkFileDeleteChunk(ChunkFile *f, int32_t index);
int32_t WriteChunk(ChunkFile *f, int32_t index);
int32_t ReserveChunkSpace(ChunkFile *f, int32_t index, uint32_t size);
int32_t ReleaseChunkSpace(ChunkFile *f, int32_t index);
// First fit in offset order; -1 when the container cannot grow further.
int64_t AllocFileSpace(ChunkFile *f, uint32_t size);
void FreeFileSpace(ChunkFile *f, int32_t junkIndex);
// Gives a chunk loaded data that the next save writes (the map owns it).
int32_t SetChunkData(ChunkFile *f, int32_t index, KvlHandle data);

// ---- accessors ----------------------------------------------------------------------
uint32_t GetChunkSize(ChunkFile *f, int32_t index);
uint32_t GetChunkStoredSize(ChunkFile *f, int32_t index);
int32_t GetChunkOffset(ChunkFile *f, int32_t index);
int32_t GetChunkTagAndSize(ChunkFile *f, int32_t index, uint32_t *tag, uint32_t *size);
int32_t FindNextChunk(ChunkFile *f, uint32_t tag, int32_t after);
int32_t ChunkFileSwapFlag(const ChunkFile *f);
uint32_t ChunkFileImapVersion(const ChunkFile *f);
KvlHandle ChunkFileKeyTable(const ChunkFile *f);
void SetChunkFileKeyTable(ChunkFile *f, KvlHandle table);
SpecStream *ChunkFileStreamOf(const ChunkFile *f);
int32_t ChunkFileIsProgressive(const ChunkFile *f);
int32_t IsCompressedContainer(const ChunkFile *f);
uint32_t ChunkFileTotalSize(ChunkFile *f);
uint32_t ChunkFileJunkBytes(const ChunkFile *f);
int32_t ChunkFileOpenState(const ChunkFile *f, KvlHandle *held);
void SetChunkFileOpenState(ChunkFile *f, int32_t state, KvlHandle held);
uint32_t BytesNeededBeforePlay(ChunkFile *f);
void SetChunkFileProgress(ChunkFile *f, ChunkProgressProc proc, void *context);
void AddChunkProgress(ChunkFile *f, uint32_t bytes);
// Absolute offset of the container end.
int64_t ChunkFileEnd(const ChunkFile *f);
void SetChunkFileEnd(ChunkFile *f, int64_t absoluteEnd);

// ---- chunk headers through the stream -------------------------------------------------
int32_t WriteChunkHeader(ChunkFile *f, uint32_t tag, uint32_t length, uint32_t offset);
int32_t ReadChunkHeader(ChunkFile *f, uint32_t *tag, uint32_t *length, bool peek);
int32_t WriteBytesAt(ChunkFile *f, const void *bytes, uint32_t count, uint32_t offset);

// A 32-bit word in the file's byte order.
uint32_t FileWord(const ChunkFile *f, const uint8_t *p);
void PutFileWord(const ChunkFile *f, uint8_t *p, uint32_t v);
