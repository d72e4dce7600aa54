// Cast libraries as the engine core reaches them: numbered engine-wide in the
// session's cast-library list, each naming the container its members live in.
//
// The registry here is what the movie-level chunk readers need: adding a
// library from a filled description, finding one already open on a file,
// uses and release. Members are CastMember slots (cast/members.h) in a
// list sorted by member number.
#pragma once

#include "chunkfile/cast_records.h"
#include "chunkfile/config_record.h"
#include "core/base/engine.h"

enum : int32_t {
    kMovieEventPalette = 17, // its queued notice takes the newest data instead of being told apart
    // Notices a callback posts beyond this many past the count a delivery
    // started with wait for the next tick.
    kMovieEventDeliveryMargin = 64,
};

// Takes the first free number from 1 on, else appends; copies the
// description into a new block with session, number and one use. The number,
// 0 when the list cannot grow (the description keeps what it owns then).
int32_t AddCastLibRecord(EngineSession *session, const CastLib *description);
// The library open on the file (equal specification and equal host word), or
// null; the second form adds a use.
CastLib *FindCastLibByFile(EngineSession *session, const FileSpec *spec);
CastLib *UseCastLibByFile(EngineSession *session, const FileSpec *spec);
int32_t UseCastLib(EngineSession *session, int32_t number);
// Drops a use; at the last one removes the library (RemoveCastLib with the
// session's main movie) and frees the block. 1 when the library existed.
int32_t ReleaseCastLib(EngineSession *session, int32_t number, int32_t defer = 0);
// An external library of the file (an empty spec when none) or, without a
// file, an internal library of the movie; added with one use, or null.
CastLib *NewCastLibDesc(EngineSession *session, int32_t withFile, const FileSpec *spec, MovieRecord *movie);
// The next library after `after` (from 1 when null) with a use, or null.
CastLib *NextUsedCastLib(EngineSession *session, CastLib *after);
// Disposes members, lists, links and handles; tells the host (word 53); the
// script context goes to the movie's deferred list (defer) or now.
void RemoveCastLib(EngineSession *session, MovieRecord *movie, CastLib *cast, int32_t defer);
// RemoveCastLib without deferral; an external library keeps an empty spec.
void ResetCastLib(EngineSession *session, MovieRecord *movie, CastLib *cast);
// Disposes the members from the slot at or after `first` up to `last` and
// deletes their slots.
void RemoveCastMembersUpTo(ScorePlayer *player, CastLib *cast, int32_t first, int32_t last);
// The MemberRef of the first free slot at or after `start` (wrapping from
// 32000 to 1), inserting a cleared slot when there is none; 0 when all are taken.
uint32_t FindFreeMemberNumber(EngineSession *session, uint32_t start);
// The HostPlayer of a record whose first word is its EngineSession.
HostPlayer *SessionHostPlayer(const void *record);
// Releases the library's compiled scripts and deletes its PctX chunk; 1
// when there is no context, 0 when the release failed.
int32_t DropCastLibScripts(ScriptSession *script, CastLib *cast);

// ---- movie events (posted by PostMovieEvent, delivered by DeliverMovieEvents) ----
// The newest undelivered queued notice equal to `event`, or null. Codes that
// carry a data word compare it too.
MovieEvent *FindQueuedMovieEvent(EngineMovie *movie, const MovieEvent *event);
// 1 for the codes whose first data word tells notices apart.
int32_t MovieEventComparesData(int32_t code);
// Frees what a description or a library owns (members, handles), not the block.
void CastLibFreeContents(CastLib *cast);
// The container holding the library's chunks: its own (external) or its movie's.
ContainerRef *CastLibFileRef(CastLib *cast, ContainerRef *movieRef);
// Gives the library an empty member list (locked as in use) and the default record.
int32_t CastLibCreateMemberList(CastLib *cast);
