// The session's media-type registry: the member media types scripts and
// Annexes name by symbol, the fourteen built-in types first, then every
// registry entry that offers the Annex asset interface, each with its class,
// its entry dictionary and its file-type registration. Entries are only
// ever appended; a type symbol is there once.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"
#include "zem/component/registry.h"

#include "snvapi_annex.h"

struct ZemDictionary;
struct PlaybackSession;

struct MediaTypeEntry {
    SymbolId symbol;
    ZemGuid classId;           // zero for a built-in type
    ZemDictionary *dictionary; // null for a built-in type; the registry's, not held
    int32_t importHandle;      // -1: no file type registered
};

struct MediaTypeRegistry {
    MediaTypeEntry *entries;
    int32_t count;
    int32_t capacity;
};

enum : int32_t { kBuiltinMediaTypeCount = 14 };

// {AC401E5C-0001-A855-0000-0800072C6326}: the interface of an Annex asset class.
extern const SnvGuid kAnnexAssetInterface;

// Builds the registry anew (an existing one is freed first): 0, -1 without a
// registry of components, or the safe-player check's read error. Bad Annex
// types are skipped; a type whose symbol is already there is not added and
// sets *duplicateReported.
int32_t BuildMediaTypeRegistry(MediaTypeRegistry **registry, int32_t *duplicateReported);
void FreeMediaTypeRegistry(MediaTypeRegistry **registry);
// Whether no build has run yet in this process: only the first reports
// duplicate type symbols.
bool MediaTypeFirstBuildPending(void);
// Appends the asset types of the entries that came from one Annex file.
int32_t AppendAnnexAssetTypesOfFile(MediaTypeRegistry *registry, const char *path);

// 1-based index of the type, 0 when none.
int32_t FindMediaType(const MediaTypeRegistry *registry, SymbolId symbol);
int32_t MediaTypeCount(const MediaTypeRegistry *registry);
// The type's file-type registration (zem/annex/file_types.h), -1 when none.
int32_t MediaTypeFileTypeHandle(const MediaTypeRegistry *registry, SymbolId symbol);
SnvResult MediaTypeSymbolAt(const MediaTypeRegistry *registry, int32_t index, SymbolId *symbol);
int32_t MediaTypeIsTransition(const MediaTypeRegistry *registry, SymbolId symbol);
// The type's display name (NUL-terminated, cut to size): an Annex type's
// "displayNameString", else its symbol text; a built-in type's name.
SnvResult MediaTypeDisplayName(const MediaTypeRegistry *registry, SymbolId symbol, char *buffer, uint32_t size);
SnvResult GetMediaTypeClassId(const MediaTypeRegistry *registry, SymbolId symbol, void *buffer, uint32_t size);

// Under the movie, an Annex type's "assetCaps" into *caps (0 when its
// entry has none); a built-in or unknown type leaves *caps as it was. The
// answer is SNV_E_NOT_OFFERED in every case: the exported query answers 1 for it.
struct ScorePlayer;
SnvResult MediaTypeAssetCaps(ScorePlayer *movie, const MediaTypeRegistry *registry, SymbolId symbol, int32_t *caps);

// What the exported caps query asks of the Annex layer: it answers for its
// own types and leaves the caps of built-in and unknown types alone. Set by
// the Annex services when a session starts them; without it every type is
// built in or unknown.
typedef void (*MediaTypeCapsProc)(EngineMovie *movie, int32_t symbol, int32_t *caps);
void SetMediaTypeCapsProc(MediaTypeCapsProc proc);
MediaTypeCapsProc GetMediaTypeCapsProc(void); // null when none is set

// A new asset of an Annex type, made under the movie, and the type's caps
// (0 when its entry has none). Built-in and unknown types: SNV_E_NOT_OFFERED. A
// safe player's session makes none of a type not marked safe for it, even
// one registered before the session became a safe player's: SNV_E_NOT_IN_WEB_PLAYER.
SnvResult CreateAnnexAsset(ScorePlayer *movie, const MediaTypeRegistry *registry, SymbolId symbol, void **asset,
                           int32_t *caps);
// Whether CreateAnnexAsset would try to make an asset of the type in the
// session (the current one when null): an Annex supplies it and, for a safe
// player, marks it safe.
bool AnnexMediaTypeSupplied(const MediaTypeRegistry *registry, SymbolId symbol, PlaybackSession *session);

SnvResult BuiltinMediaTypeSymbol(int32_t index, SymbolId *symbol);
SnvResult BuiltinMediaTypeIndex(SymbolId symbol, int32_t *index);

// Whether the current session is a safe player's, and whether an entry is
// marked usable there (a missing mark is no error: the entry is not marked).
bool CurrentSessionIsSafePlayer(void);
uint32_t IsSafeForLumetra(ZemDictionary *dictionary, int32_t *flag);

// Whether the current session's host is an authoring one (its kind is
// "Author", case and all); false without a session or the host's answer.
bool IsAuthorMode(void);

// The registration's error report for an Annex asset type (codes 1 to 8 of
// the registration messages); only an authoring host sees them.
void ReportRegistrationError(int32_t code, const char *name1, const char *name2);
