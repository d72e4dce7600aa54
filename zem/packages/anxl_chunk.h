// The required-Annex list of a movie and its stored form, the ANXl chunk.
//
// The list is a GrowArray of entry handles whose header carries the list
// version (5 for lists made here; a list read from a movie keeps the version
// byte of its chunk). Each entry is an IndexedList with a 24-byte owner
// header: u32 24, the flag word, the Annex's 16-byte class GUID (standard
// byte order, as SnvGuid holds it). Its items are
// {u8 tag, u8 sub-tag, length byte, characters, NUL}; a length byte of 255
// marks a longer text that runs to its NUL. Tag 1 is the download location;
// 0, 5 and 7 are further texts; file n of platform p (2, or 5 for this build)
// has its name under tag base + 2(n - 1) and its version under the tag after,
// with base 33 for platform 2 and 65 for platform 5, sub-tag p.
//
// Chunk (big-endian): u8 version, u8 entries to fetch, u16 0, u32 count N,
// then N entries of u32 length L and L bytes of the entry as IndexedListWrite
// stores it in word mode, the GUID rewritten at entry offset 8 in standard
// order. Item texts are stored in the Mac character set and held in memory in
// the platform's.
//
// Everything read from a chunk is bounded by the chunk: a count, an entry
// length or an item that reaches past what holds it is refused.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "platform/stream.h"
#include "snvapi_annex.h"

enum : uint32_t {
    kAnxlOk = 0,
    kAnxlNullArgument = SNV_E_BAD_ARGUMENT,
    kAnxlNoMemory = SNV_E_OUT_OF_MEMORY,
    kAnxlBadIndex = SNV_E_ANNEX_LIST_INDEX,
    kAnxlNotFound = SNV_E_ANNEX_LIST_ITEM,
};

enum : int32_t {
    kAnxlListVersion = 5,
    kAnxlEntryHeader = 24,
    kAnxlFetchFlag = 2,
    kAnxlSelectorGuid = 4,
    kAnxlSelectorCount = 10,
    kAnxlSelectorFileCount = 11,
    kAnxlSelectorVersion = 12,
    kAnxlTagLocation = 1,
    kAnxlOwnPlatform = 5,
    kAnxlMaxScanned = 5001, // entries looked at when counting those to fetch
};

// Session errors the chunk reader records (string-resource numbers).
enum : int32_t {
    kAnxlErrRead = -116,
    kAnxlErrMemory = -122,
    kAnxlErrNoStream = 101,
    kAnxlErrBadEntry = 102,
};

KvlHandle NewRequiredAnnexList(int32_t capacity, uint32_t version);
// A deep copy of source (each entry duplicated), or a new empty list of
// version 5 when source is null; *count gets the entries when asked for.
uint32_t CopyRequiredAnnexList(KvlHandle source, KvlHandle *list, int32_t *count);
// Disposes every entry and the list, and clears the variable.
void FreeRequiredAnnexList(KvlHandle *list);
int32_t RequiredAnnexCount(KvlHandle list);
uint32_t RequiredAnnexVersion(KvlHandle list);
// Entry n itself (still owned by the list), null for a bad index.
KvlHandle RequiredAnnexEntry(KvlHandle list, int32_t n);

// One value of entry n. out holds outSize bytes: a flag is one byte, a count
// or version four (native order), the GUID sixteen, a text its characters and
// a NUL (refused with kAnxlNotFound when it does not fit). kind receives an
// item's sub-tag, 7 when it is missing.
uint32_t GetRequiredListValue(KvlHandle list, int32_t n, int32_t selector, int32_t sub, void *out, int32_t outSize,
                              int32_t *kind);
// value: a flag or count byte, 16 GUID bytes, or a NUL-terminated text.
uint32_t SetRequiredListValue(KvlHandle list, int32_t n, int32_t selector, int32_t sub, const void *value);
uint32_t RequiredAnnexListAccess(KvlHandle list, int32_t n, int32_t isSet, int32_t selector, int32_t sub, void *buffer,
                                 int32_t bufferSize, int32_t *kind);
uint32_t RemoveRequiredEntry(KvlHandle list, int32_t n);
uint32_t AddRequiredEntry(KvlHandle list, int32_t *n);

int32_t CountAnnexesToFetch(KvlHandle list);
int32_t IndexOfNthToFetch(KvlHandle list, int32_t n); // n from 1; -1 when there is none
// Tags 0, 1, 5 and 7 only (else -2); -1 when missing or longer than size - 1.
int32_t GetEntryText(KvlHandle list, int32_t n, int32_t tag, char *buffer, int32_t size);
int32_t FileCountForPlatform(KvlHandle list, int32_t n, int32_t platform);
// kind 1 the name of file index (from 1), kind 2 its version: -2 for bad
// arguments, -1 past the count, for a missing item or a text that does not fit.
int32_t GetFileItem(KvlHandle list, int32_t n, int32_t index, int32_t platform, int32_t kind, char *buffer,
                    int32_t size);

// Writes the chunk (with a null stream only *size is computed): 1, or 0 when
// a write fails; *size is the chunk's length either way. A null list writes
// nothing and succeeds.
int32_t WriteRequiredAnnexChunk(KvlHandle list, KvlStream *stream, uint32_t *size);
// Reads a chunk of size bytes from the stream's position. 1 with *list the
// list (null when onlyWhenToFetch is set and nothing is to be fetched, or
// for an empty chunk), or 0 with *error one of the session errors above.
int32_t ParseRequiredAnnexChunk(KvlStream *stream, int32_t onlyWhenToFetch, uint32_t size, KvlHandle *list,
                                int32_t *error);
