// What movie loading shares with the score player besides the status and
// stream helpers of score_player.h: reading a movie chunk (or only its
// size), the session's list of open movie containers, and the movie's queue
// of members to load.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct KvlStream;

// Without an out stream only the chunk's size is given; with one the chunk
// is read into a memory stream positioned at 0 (the size too, when asked).
// 0 when the movie has no open file, no such chunk, or the read fails.
int32_t ReadChunkOrGetSize(MovieRecord *movie, uint32_t tag, int32_t owner, KvlStream **stream, uint32_t *size);
// Closes every container the session still holds open and drops the list.
void DisposeOpenContainerList(EngineSession *session);
// Queues a member (movie-relative reference) for loading: 1 when nothing had
// to be queued (no such member, an empty slot, queued already, a member of an
// external cast); 0 when the movie has no queue; otherwise the member is
// marked queued, appended and asked to start loading (member message 32),
// and the answer is what its handler gave.
int32_t QueueMemberLoad(MovieRecord *movie, uint32_t movieRef);
// The same for an engine-wide MemberRef.
int32_t QueueMemberLoadByRef(MovieRecord *movie, uint32_t memberRef);
// The movie's queue: made empty on demand, dropped (clearing every queued
// member's mark) when the loads it asked for are done.
int32_t MakeMemberLoadQueue(MovieRecord *movie);
void DisposeMemberLoadQueue(MovieRecord *movie);
