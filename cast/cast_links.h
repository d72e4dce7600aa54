// Cast links and cast-number remap tables.
//
// Data stored inside a cast name other casts by an index into the cast's
// link list (0xFFFF the cast itself, 0xFFFE a cast that could not be named),
// because library numbers change between sessions and movie cast indexes
// between movies. Remap tables translate link indexes to and from session
// library numbers or movie cast indexes; a small process-wide cache keeps them.
//
// Link list handle: u32 count, u32 capacity, u16 own number, capacity x u16
// library numbers (native order; it is never stored as is). 'ccl ' bodies are
// the stored form, one IndexedList item per link.
#pragma once

#include <cstdint>

#include "cast/castlib.h"

#include "platform/stream.h"

enum : uint16_t {
    kLinkSelf = 0xFFFF,
    kLinkNone = 0xFFFE,
};

enum : int32_t {
    kRemapSessionCasts = 1, // library number -> link index
    kRemapFromLinks = 2,    // link index -> library number
    kRemapMovieCasts = 3,   // movie cast index -> link index
    kRemapLinksToMovie = 4, // link index -> movie cast index
    kRemapCacheSlots = 256,
};

KvlHandle NewCastLinkList(int32_t ownNumber);
void DisposeCastLinkList(KvlHandle *list);
KvlHandle DuplicateCastLinkList(KvlHandle list);
int32_t CastLinkOwnNumber(KvlHandle list);
int32_t CastLinkCount(KvlHandle list);
int32_t CastLinkEntry(KvlHandle list, int32_t index);
int32_t CastLinksEqual(KvlHandle a, KvlHandle b);
// The index of the number, appending it when absent; 0xFFFE when the list cannot grow.
uint16_t CastLinkIndexOf(KvlHandle *list, int32_t castLib);
uint16_t CastLibLinkIndex(CastLib *cast, int32_t castLib);

// A remap table: callers hold T, the address of entry 0.
struct RemapTable {
    uint32_t useCount;
    KvlHandle owner;    // the link list it was built from, null for none
    MovieRecord *movie; // for modes 3 and 4
    int32_t mode;
    int16_t minIndex;
    int16_t maxIndex;
    uint16_t fallback; // the default
    uint16_t *entries; // entries[minIndex .. maxIndex] through T
    uint16_t *T;
};
uint16_t RemapLookup(const RemapTable *table, int32_t index);
uint16_t RemapDefault(const RemapTable *table);
RemapTable *GetRemapTable(EngineSession *session, KvlHandle list, int32_t mode, MovieRecord *movie);
RemapTable *CastLibRemapTable(CastLib *cast, int32_t mode, MovieRecord *movie);
void ReleaseRemapTable(RemapTable **table);
void FlushRemapCache(KvlHandle list, MovieRecord *movie);
void InvalidateRemapCache(MovieRecord *movie, int32_t index);
// {value, pending}: pending values are looked up; a result equal to the
// default clears pending; a value not pending becomes the default.
void RemapCastNumber(uint16_t pair[2], const RemapTable *table);
// {big-endian u16 cast, i16 member} in stored bytes.
void RemapRecordCastNumber(uint8_t record[4], const RemapTable *table);

// Reads a 'ccl ' body into a new link list (null on failure: -120 damaged,
// -122 no memory).
KvlHandle BuildCastLinks(EngineSession *session, KvlStream *stream, uint32_t length, int32_t castLib,
                         MovieRecord *movie, int32_t loadFlags);
// The library one stored link names, 0 when none.
int32_t ResolveCastLink(EngineSession *session, const uint8_t *item, size_t length, MovieRecord *movie,
                        CastLib *referrer, int32_t pathStyle, int32_t loadFlags);
// Writes the list as a 'ccl ' body (only the length with a null stream); the
// length, 0 on failure with the stream set back.
uint32_t WriteCastLinks(EngineSession *session, KvlStream *stream, KvlHandle list, MovieRecord *movie, int32_t flags);
KvlHandle CastLinkRecord(EngineSession *session, int32_t castLib, MovieRecord *movie);
// Builds the link list from the stored link data; 1 when nothing to do or done.
int32_t RelinkCastLib(CastLib *cast, MovieRecord *movie, int32_t loadFlags);
// Rebuilds the link list from what the members refer to; 1/0.
int32_t RemapCastMemberRefs(CastLib *cast);
// 1 when the library's link list holds the number.
int32_t CastLibLinksTo(CastLib *cast, int32_t castLib);
