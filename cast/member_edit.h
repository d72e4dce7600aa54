// The life of a member as a whole: create, dispose, erase, the temporary
// record through which members are cut, copied, moved and pasted, change
// bookkeeping, names and the search by name, memory sizes.
#pragma once

#include <cstdint>

#include "cast/members.h"

// A temporary member record, held in a movable block (the handle is what
// the host is given): the member, the cast link list of the cast it came
// from, whether it owns its chunks (a cut member), and the file they are in.
struct MemberTemp {
    CastMember member;
    KvlHandle linkList;
    uint32_t ownsChunks;
    ChunkFile *sourceFile;
};

// Disposes the member (without `context` and fully for the cast library's
// own clean-up): streams released, unloaded, op 2; with `full` the host's
// word handed back, the name index entry and the attribute list dropped.
// The type data are zeroed and the type set to 0.
void DisposeMemberWith(ScorePlayer *context, CastMember *member, int32_t full);
// Drops the compiled script of a script member.
void DiscardMemberScript(CastMember *member);

// Whether the session's media type registry has an Annex media type as a
// transition (its members get type 14, the others 15); the component layer
// installs it. Without it every Annex media type makes a type-15 member.
using MediaTypeTransitionQuery = int32_t (*)(EngineSession *session, intptr_t mediaType);
void SetMediaTypeTransitionQuery(MediaTypeTransitionQuery query); // null removes it

int32_t CreateMember(ScorePlayer *context, EngineSession *session, uint32_t ref, intptr_t type, const FileSpec *spec,
                     KvlHandle media, int32_t linked, intptr_t data1, intptr_t data2, KvlHandle attrsToCopy);
// 1 when the slot held a member.
int32_t EraseMember(ScorePlayer *context, EngineSession *session, uint32_t ref);

KvlHandle NewMemberTemp(EngineSession *session, uint32_t ref);
void DisposeMemberTemp(ScorePlayer *context, KvlHandle temp);
// 1 when the handle is a temporary record this store made and it holds a plausible member.
int32_t IsMemberTemp(KvlHandle temp);
// The record in a temporary record's block, null for any other handle.
MemberTemp *MemberTempOf(KvlHandle temp);
KvlHandle CutMember(ScorePlayer *context, EngineSession *session, uint32_t ref, int32_t loadFirst);
KvlHandle CopyMemberToTemp(ScorePlayer *context, EngineSession *session, uint32_t ref);
int32_t DuplicateMemberHandles(ScorePlayer *context, CastMember *copy);
// Stores the record into the slot; the record is freed on success and stays
// the caller's on failure.
int32_t StoreMemberFromTemp(ScorePlayer *context, EngineSession *session, uint32_t ref, KvlHandle temp, int32_t remap,
                            int32_t notify);
int32_t MoveMember(ScorePlayer *context, EngineSession *session, uint32_t from, uint32_t to);

int32_t MemberChanged(ScorePlayer *context, CastMember *member, uint32_t flags);
// Loads the casts of every loaded movie of the session again (a member now
// names casts that its movies' tables may lack).
void ReloadSessionMovieCasts(EngineSession *session);
inline int32_t MemberMediaChanged(ScorePlayer *context, CastMember *member) {
    return MemberChanged(context, member, kChangeMedia);
}
// Marks the cast library of the member changed, and its movie when the
// library lives in the movie's file.
void MarkMemberCastChanged(CastMember *member);

// From `text` (a C string, at most 255 characters taken) or, when given, the handle's bytes.
int32_t SetMemberName(CastMember *member, const char *text, KvlHandle handle);
// The name NUL-terminated; its length (0 when it has none).
int32_t GetMemberName(const CastMember *member, char *buffer, size_t size);
int32_t SetMemberInfoText(CastMember *member, KvlHandle handle);
int32_t SetMemberTextStyleRuns(CastMember *member, KvlHandle handle);
KvlHandle GetMemberTextStyleRuns(const CastMember *member);
void RemoveFromNameIndex(CastMember *member);

// Searches the movie's casts (or only `castLib` when nonzero) for a member
// of the name and type (-1 any). A palette name of the built-in ones answers
// {cast 0xFFFF, member its negative number}. Not found: {cast 1, member 0}.
int32_t FindMemberByNameInCasts(MovieRecord *movie, int32_t castLib, const char *name, int32_t type, uint32_t *out);
// The built-in palette's number (-1 .. -9, -101, -102), 0 for none.
int32_t BuiltinPaletteOfName(const char *name);

int64_t MemberMemorySize(CastMember *member);
int64_t MemberLoadedSize(CastMember *member);

// Posts movie event `code` with the member reference to the movie of the context.
void PostMemberEvent(ScorePlayer *context, CastMember *member, uint32_t ref, int32_t code);
