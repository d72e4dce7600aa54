// Member walks over frame ranges: every member that the frames of a score
// use, including the members used inside the film loops and linked movies
// shown in those frames, offered once to a callback. Preloading, unloading
// and measuring a range of frames are callbacks of one walk. The walk reads
// the score's frames, which the sprite unit decodes: it fills the walk
// hooks of the member-change table (score/member_score_walk.h).
//
// Walks nest (a callback may walk again); the outermost entry and exit
// clear every member's visited mark. Score recursion through film loops and
// linked movies stops at 20 levels.
#pragma once

#include <cstdint>

#include "cast/members.h"

struct ScoreFrameBuffer;

enum : uint32_t {
    kMemberQueued = 0x4,    // queueFlags: on the movie's load queue
    kMemberVisited = 0x100, // queueFlags: offered by the walk under way
};
enum : int32_t { kWalkDepthLimit = 20 };

// The callback answers 1 to go on, 0 to stop the walk.
typedef int32_t (*MemberWalkProc)(MovieRecord *movie, CastMember *member, void *arg);

void EnterMemberWalk(MovieRecord *movie);
void LeaveMemberWalk(MovieRecord *movie);
void ClearMemberWalkFlags(MovieRecord *movie);

// Resets the depth, then walks. The last frame walked completely (0 none).
int32_t WalkFrameRange(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse, int32_t first, int32_t last,
                       MemberWalkProc proc, void *arg);
// Walks every frame of a stored score (a film loop's); the handle is freed
// and cleared. ownerRef is the MemberRef of the score's owner. 1 when every
// frame was walked.
int32_t WalkScoreMembersFrom(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse,
                             MemberWalkProc proc, void *arg);
int32_t WalkScoreMembers(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse, MemberWalkProc proc,
                         void *arg);

// Lambda forms of the two walks.
template <typename F> int32_t WalkFrameRange(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse,
                                             int32_t first, int32_t last, F f) {
    return WalkFrameRange(
        movie, frames, recurse, first, last,
        [](MovieRecord *, CastMember *member, void *arg) -> int32_t { return (*static_cast<F *>(arg))(member); }, &f);
}
template <typename F>
int32_t WalkScoreMembersFrom(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse, F f) {
    return WalkScoreMembersFrom(
        movie, score, ownerRef, recurse,
        [](MovieRecord *, CastMember *member, void *arg) -> int32_t { return (*static_cast<F *>(arg))(member); }, &f);
}

// ---- callbacks ----------------------------------------------------------------------

// arg: an int32_t error word (the first load error, kept).
int32_t PreloadMemberCallback(MovieRecord *movie, CastMember *member, void *arg);
int32_t MovieStopRequested(MovieRecord *movie);
int32_t UnloadMemberCallback(MovieRecord *movie, CastMember *member, void *arg);
// arg: an int64_t total.
int32_t SizeMemberCallback(MovieRecord *movie, CastMember *member, void *arg);
struct PreloadCaptureState {
    int32_t mode;
    int32_t continueFlag;
    int32_t ok;
    int32_t firstError;
};
int32_t PreloadMemberCapture(MovieRecord *movie, CastMember *member, void *arg);

// The three range operations on the movie's own score: the last frame done.
int32_t PreloadFrameRange(MovieRecord *movie, int32_t first, int32_t last, int32_t *error);
int32_t UnloadFrameRange(MovieRecord *movie, int32_t first, int32_t last);
int64_t FrameRangeMemorySize(MovieRecord *movie, int32_t first, int32_t last);
// The preload that captures the first load error (PreloadMemberCapture):
// 1 when every member of the range loaded; else 0 with the first error in
// `error` (0 when the walk stopped only because media have not arrived
// yet). `continueFlag` set lets the walk go on past a failed member.
int32_t PreloadFrameRangeChecked(MovieRecord *movie, int32_t first, int32_t last, int32_t mode, int32_t continueFlag,
                                 int32_t *error);

// ---- comparators ----------------------------------------------------------------------

int32_t CompareMemberSlotNumber(const CastMember *slot, int32_t key);
int32_t CompareMemberNameKey(const CastMember *member, const char *key, int32_t keyLength);
