// Loading members on use, the purge lists and purging when memory runs
// short, and linked media.
//
// A member's media is loaded the first time it is used (UseMember, which
// sends op 5 to its type's handler) and stays in memory, on the purge list
// of its priority, until it is unloaded or purged. File loading calls
// LoadMemberIfNeeded / LoadMemberNow for members it wants in memory at
// once; everything else loads on use. Purging goes through PurgeOneMember,
// which the movie's purge callback calls when the memory layer asks.
#pragma once

#include <cstdint>

#include "cast/members.h"

struct ZemStream;
struct ZemDictionary;

// 1 when the media is loaded (a use is added), 0 otherwise.
int32_t UseMember(ScorePlayer *context, CastMember *member);
// 1 when a use was dropped, 0 when there was none.
int32_t UnuseMember(CastMember *member);
// 1 when the media is loaded (now or before).
int32_t LoadMemberIfNeeded(ScorePlayer *context, CastMember *member);
// Loads with purging held off and the session's error records kept as they
// were; with `prefetch`, only queues the member's chunks for background
// reading. 1 loaded (or queued).
int32_t LoadMemberNow(ScorePlayer *context, CastMember *member, int32_t prefetch);
int32_t PrefetchMemberChunks(CastMember *member);
int32_t MemberMediaChunksAvailable(CastMember *member);
// 1 when the media can be had: its chunks have arrived, or its linked file
// exists; for an Annex member its Annex must also call the media ready.
int32_t EnsureMemberLoaded(MovieRecord *movie, CastMember *member);
void UnloadMember(ScorePlayer *context, CastMember *member, int32_t noReload);
int32_t PurgeMemberIfUnused(ScorePlayer *context, CastMember *member);
// Unloads the oldest unused, unchanged member of lists 0, 1 and 2 in that
// order; 0 when none could go or a member is loading.
int32_t PurgeOneMember(EngineSession *session, ScorePlayer *context);
void PurgeListInsert(CastMember *member);
void PurgeListUnlink(CastMember *member);
void TouchMemberPurgeList(CastMember *member);
int32_t SetMemberPurgePriority(CastMember *member, int32_t list);
void DropMemberChunkCaches(CastMember *member);

// Linked media: the file of a linked member is attribute fields 2 (folder)
// and 3 (name), each a length byte, the characters and a NUL.
int32_t SetMemberLinkedFile(CastMember *member, const FileSpec *spec);
// Mode 0: what is stored; otherwise the file is looked for once per session
// (mode 1 may ask the user). 1 found.
int32_t GetMemberLinkedFile(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode);
int32_t MemberLinkKind(MovieRecord *movie, CastMember *member);
int64_t LinkedFileSize(MovieRecord *movie, CastMember *member);
// Network-kind linked files are read through a stream object the member
// holds (`linkStream`, one reference) while its bytes arrive.
// Releases the member's stream objects; with `mark`, flags the file missing.
void ReleaseMemberStreams(CastMember *member, int32_t mark);
// Makes the member's stream when it has none (a linked, unloaded member of a
// network file); with `wantCache`, starts its reading too. 1 when the member
// holds a stream; a failure releases it and flags the file missing.
int32_t OpenLinkedMediaStream(MovieRecord *movie, CastMember *member, int32_t wantCache);
// Whether the stream's local copy is complete. Mode 0 compares the size with
// what has arrived; mode 1 also wants the copy's file named in the stream's
// properties (kept in *props when given, else released). `ready` 1 when
// complete; the answer is 0 or the stream's error.
uint32_t GetNetStreamCacheFile(ZemStream *stream, ZemDictionary **props, int32_t mode, int32_t *ready);
// The path of the local copy that a network-linked member's stream names
// ("ZIOKey_NetStreamCacheFile") once all of it has arrived; 0 (and an empty
// path) while there is none or it does not fit `size`.
int32_t MemberStreamCachePath(CastMember *member, char *path, size_t size);
// The local file a linked member's media is read from: for a file at a
// network address the local copy its stream names once all of it has come,
// else the located file. 0 (and an empty path) when there is none yet.
int32_t MemberLinkedReadPath(MovieRecord *movie, CastMember *member, char *path, size_t size);
// 1 when the member's stream has all its data; an error releases the stream
// and flags the file missing.
int32_t CheckLinkedMediaStream(MovieRecord *movie, CastMember *member);
// Network-kind linked members only. The getter (opening the stream when
// asked) hands it out with a reference added; the setter keeps its own
// reference to the stream given (null drops the member's).
int32_t GetMemberLinkedStream(MovieRecord *movie, CastMember *member, ZemStream **out, int32_t open);
int32_t SetMemberLinkedStream(MovieRecord *movie, CastMember *member, ZemStream *stream);
// Waits until the member's media can be read. 1 ready; else `result` gets
// the recorded error, 0x800412E0 while pending, or 0x80040014.
int32_t LoadLinkedMedia(MovieRecord *movie, CastMember *member, int32_t *result);

enum : int32_t {
    kLoadResultPending = static_cast<int32_t>(0x800412E0u),
    kLoadResultBadStream = static_cast<int32_t>(0x80040014u),
    kLoadResultInterrupted = static_cast<int32_t>(0x80045208u),
};
