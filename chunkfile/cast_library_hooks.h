// What the chunk readers and writers ask of the cast libraries above them:
// adding, using and releasing libraries in the session's registry, member
// slots made and disposed, and the messages to a member's type handler that
// read and write it. The cast layer fills the table as the library
// loads (InstallCastLibraryHooks in cast/cast_file_calls.h, also called by programs
// that link only the chunk files); each call below says what it answers
// without it: a session without cast libraries, where none can be added
// and no member has a handler.
#pragma once

#include <cstdint>

#include "chunkfile/cast_records.h"
#include "core/base/engine.h"

#include "platform/stream.h"

struct CastLibraryHooks {
    // ---- the session's registry
    int32_t (*addRecord)(EngineSession *session, const CastLib *description);
    CastLib *(*useByFile)(EngineSession *session, const FileSpec *spec);
    int32_t (*release)(EngineSession *session, int32_t number, int32_t defer);
    void (*reset)(EngineSession *session, MovieRecord *movie, CastLib *cast);
    void (*freeContents)(CastLib *cast);
    int32_t (*createMemberList)(CastLib *cast);
    // ---- member slots and their handlers
    CastMember *(*insertSlot)(CastLib *cast, int32_t number);
    void (*disposeMember)(CastMember *member);
    int32_t (*callMemberProc)(MemberMessage *message);
    int32_t (*listMediaTags)(CastMember *member, int32_t withoutGeneric, KvlHandle *out);
    int32_t (*produceChunk)(MovieRecord *movie, CastMember *member, uint32_t tag, KvlStream *stream, int32_t *size,
                            intptr_t *word, int32_t flag);
};
void SetCastLibraryHooks(const CastLibraryHooks *hooks); // copied; null removes them

// The library's number in the session, 0 without hooks (the description keeps what it owns).
int32_t RegisterCastLib(EngineSession *session, const CastLib *description);
// The library open on the file with one more use; null without hooks.
CastLib *UseCastLibOfFile(EngineSession *session, const FileSpec *spec);
// Drops one use of the library; 0 without hooks.
int32_t DropCastLibUse(EngineSession *session, int32_t number, int32_t defer = 0);
// Empties the library (its members, links and script context go); nothing without hooks.
void ResetCastLibRecord(EngineSession *session, MovieRecord *movie, CastLib *cast);
// Frees what a description owns; nothing without hooks (nothing was made).
void FreeCastLibContents(CastLib *cast);
// An empty member list for the library; 0 without hooks.
int32_t NewCastLibMemberList(CastLib *cast);
// A cleared slot at the member number's place; null without hooks.
CastMember *InsertCastMemberSlot(CastLib *cast, int32_t number);
void DisposeCastMember(CastMember *member); // nothing without hooks
// The answer of the member's type handler; 0 without hooks.
int32_t CallCastMemberProc(MemberMessage *message);
// Sends op with up to three arguments to the member's handler; 0 without hooks.
int32_t SendCastMemberOp(CastMember *member, ScorePlayer *context, int32_t op, intptr_t a1 = 0, intptr_t a2 = 0,
                         intptr_t a3 = 0);
// The member's media tags into a new handle; the count, 0 (and no handle) without hooks.
int32_t CastMemberMediaTags(CastMember *member, int32_t withoutGeneric, KvlHandle *out);
// A chunk the member's handler makes for a save: 1 made, 0 failed (and without hooks).
int32_t ProduceCastMemberChunk(MovieRecord *movie, CastMember *member, uint32_t tag, KvlStream *stream, int32_t *size,
                               intptr_t *word, int32_t flag);
