// The member walk of a score's frames (cast/member_walks.h): each frame
// decoded in turn, its special channels' members and every sprite's member
// offered, and the scores of the film loops and linked movies shown walked
// one level deeper. The cast reaches it through the member-change hooks
// this unit fills (InstallMemberChangeHooks).
#pragma once

#include <cstdint>

#include "cast/member_walks.h"

// Walks frames first..last of the frames' score without resetting the
// depth: the last frame walked completely (0 none).
int32_t WalkFrameMembers(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse, int32_t first, int32_t last,
                         MemberWalkProc proc, void *arg);
// One sprite channel record (48 bytes): 1 go on, 0 stop.
int32_t WalkFrameMembersCore(MovieRecord *movie, const uint8_t *record, int32_t recurse, MemberWalkProc proc,
                             void *arg);
// Walks every frame of a stored score (a film loop's); the handle is freed
// and cleared. 1 when every frame was walked.
int32_t WalkStoredScoreMembers(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse,
                               MemberWalkProc proc, void *arg);

// A walk callback that puts each member on the movie's load queue (a member
// queued already answers the last result). arg: an int32_t out word.
int32_t CollectDependencyCallback(MovieRecord *movie, CastMember *member, void *arg);
