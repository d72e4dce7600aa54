/*
 * Runs a callback over the cast members that a range of score frames uses, and supplies the
 * callbacks that load, unload and measure them. The range operations hand WalkFrameRange a
 * callback and the address of a local result, and read that local once the walk has ended. The
 * frames are read by procs taken from the MemberChanges table, which must be in place before a
 * walk starts. Visited marks sit in each member's queueFlags and are cleared on the outermost
 * entry and exit, as counted by walkEntries. Two comparators that order members by slot number and
 * by name close the code.
 */
#include "cast/member_walks.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_loading.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/net_waits.h"

#include "platform/text.h"

namespace {

constexpr size_t kMemberNameMax = 256;
constexpr int32_t kLinkKindNetwork = 4;

} // namespace

// ---- walk state ---------------------------------------------------------------------------

void ClearMemberWalkFlags(MovieRecord *movie) {
    if (movie == nullptr) return;
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        // Cast numbers count from 1, and a number without a cast is skipped. Only the visited bit
        // is cleared, so a member's place on the load queue survives.
        CastLib *cast = GetCastLibByMovieIndex(movie, i);
        if (cast == nullptr) continue;
        for (int32_t k = 0; k < KvlListCount(cast->members); ++k)
            static_cast<CastMember *>(KvlListItemAddress(cast->members, k))->queueFlags &= ~kMemberVisited;
    }
}

void EnterMemberWalk(MovieRecord *movie) {
    if (movie == nullptr) return;
    // The test sees the count before the increment: going from 0 to 1 clears the marks, while from
    // 1 to 2 the outer walk's marks must stay.
    if (movie->walkEntries++ == 0) ClearMemberWalkFlags(movie);
}

void LeaveMemberWalk(MovieRecord *movie) {
    // A leave without a matching enter is ignored, so the count cannot fall below 0 and spoil the
    // next outermost test.
    if (movie == nullptr || movie->walkEntries <= 0) return;
    if (--movie->walkEntries == 0) ClearMemberWalkFlags(movie);
}

// The walks read the score's frames, which the sprite unit decodes.
int32_t WalkFrameRange(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse, int32_t first, int32_t last,
                       MemberWalkProc proc, void *arg) {
    if (movie == nullptr) return 0;
    movie->walkDepth = 0;
    return MemberChanges()->walkFrames(movie, frames, recurse, first, last, proc, arg);
}

int32_t WalkScoreMembersFrom(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse,
                             MemberWalkProc proc, void *arg) {
    // Leaves walkDepth as it stands, so a walk started from inside another keeps its nesting
    // count.
    return MemberChanges()->walkScore(movie, score, ownerRef, recurse, proc, arg);
}

int32_t WalkScoreMembers(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse, MemberWalkProc proc,
                         void *arg) {
    if (movie != nullptr) movie->walkDepth = 0;
    return WalkScoreMembersFrom(movie, score, ownerRef, recurse, proc, arg);
}

// ---- callbacks ----------------------------------------------------------------------------

int32_t MovieStopRequested(MovieRecord *movie) {
    // The user is asked only when the movie has preloadEventAbort set; otherwise a preload cannot
    // be interrupted here.
    if (movie == nullptr || !movie->preloadEventAbort) return 0;
    EngineSession *es = movie->movie != nullptr ? movie->movie->session : nullptr;
    return NetWaitUserInterrupt(es) == 1 ? 1 : 0;
}

// A requested stop ends the walk before the member is touched and leaves the error word alone. A
// failed network link also ends it, but the answer of LoadMemberNow is not looked at.
int32_t PreloadMemberCallback(MovieRecord *movie, CastMember *member, void *arg) {
    if (MovieStopRequested(movie)) return 0;
    auto *error = static_cast<int32_t *>(arg);
    EnsureMemberLoaded(movie, member);
    if (IsMemberLinked(member) && member->linkKind == kLinkKindNetwork) {
        int32_t result = 0;
        if (!LoadLinkedMedia(movie, member, &result)) {
            if (error != nullptr && *error == 0) *error = result;
            return 0;
        }
    }
    LoadMemberNow(movie->player, member, 0);
    return 1;
}

int32_t UnloadMemberCallback(MovieRecord *movie, CastMember *member, void *) {
    PurgeMemberIfUnused(movie != nullptr ? movie->player : nullptr, member);
    return 1;
}

int32_t SizeMemberCallback(MovieRecord *movie, CastMember *member, void *arg) {
    auto *total = static_cast<int64_t *>(arg);
    // The op adds to the number it is given, so it must start from 0 for each member.
    int64_t size = 0;
    SendMemberOp(member, movie != nullptr ? movie->player : nullptr, kMemberOpMemoryLoaded,
                 reinterpret_cast<intptr_t>(&size));
    if (total != nullptr) *total += size;
    return 1;
}

int32_t PreloadMemberCapture(MovieRecord *movie, CastMember *member, void *arg) {
    auto *s = static_cast<PreloadCaptureState *>(arg);
    if (s == nullptr) return 0;
    if (s->ok) {
        int32_t result = 0;
        bool loaded = true;
        if (IsMemberLinked(member) && member->linkKind == kLinkKindNetwork)
            loaded = LoadLinkedMedia(movie, member, &result) != 0;
        if (loaded) loaded = LoadMemberNow(movie != nullptr ? movie->player : nullptr, member, 0) != 0;
        if (!loaded) {
            // Pending media clear ok but are not recorded as an error, so the caller sees failure
            // with error 0. A failure in LoadMemberNow leaves result at 0 and looks the same.
            if (result != 0 && result != kLoadResultPending && s->firstError == 0) s->firstError = result;
            s->ok = 0;
        }
    }
    // Once ok is 0 the loading above is skipped, and continueFlag alone decides whether further
    // members are offered.
    return s->ok ? 1 : s->continueFlag;
}

int32_t PreloadFrameRange(MovieRecord *movie, int32_t first, int32_t last, int32_t *error) {
    // A local word starting at 0 lets the callback keep the first error whatever the caller's
    // variable held, and allows a null error.
    int32_t word = 0;
    int32_t done = WalkFrameRange(movie, MovieScoreFrames(movie), 1, first, last, PreloadMemberCallback, &word);
    if (error != nullptr) *error = word;
    return done;
}

int32_t UnloadFrameRange(MovieRecord *movie, int32_t first, int32_t last) {
    return WalkFrameRange(movie, MovieScoreFrames(movie), 1, first, last, UnloadMemberCallback, nullptr);
}

int64_t FrameRangeMemorySize(MovieRecord *movie, int32_t first, int32_t last) {
    int64_t total = 0;
    WalkFrameRange(movie, MovieScoreFrames(movie), 1, first, last, SizeMemberCallback, &total);
    return total;
}

int32_t PreloadFrameRangeChecked(MovieRecord *movie, int32_t first, int32_t last, int32_t mode, int32_t continueFlag,
                                 int32_t *error) {
    PreloadCaptureState state{mode, continueFlag, 1, 0};
    WalkFrameRange(movie, MovieScoreFrames(movie), 1, first, last, PreloadMemberCapture, &state);
    if (error != nullptr) *error = state.ok ? 0 : state.firstError;
    return state.ok;
}

// ---- comparators --------------------------------------------------------------------------

int32_t CompareMemberSlotNumber(const CastMember *slot, int32_t key) {
    // The slot number is the upper half of the ref, read as signed 16 bits: 0x00050001 gives 5.
    int32_t n = static_cast<int16_t>(slot->ref >> 16);
    return n < key ? -1 : n > key ? 1 : 0;
}

int32_t CompareMemberNameKey(const CastMember *member, const char *key, int32_t keyLength) {
    size_t n = 0;
    const uint8_t *name = MemberAttrBytes(member, kAttrName, &n);
    // 256 is one length byte plus the 255 characters it can count at most.
    if (n > kMemberNameMax) n = kMemberNameMax;
    size_t k = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
    const char *a = name != nullptr ? reinterpret_cast<const char *>(name) : "";
    // Names carry their length byte first.
    if (n > 0 && static_cast<size_t>(name[0]) == n - 1) {
        // The bytes 3, C, a, t have n = 4 and a first byte of 3, so the comparison starts at C
        // with n = 3.
        ++a;
        --n;
    }
    int c = KvlCompareNoCase(a, n, key != nullptr ? key : "", k);
    if (c == 0 && n == k) return 0;
    // When the text compares equal but the lengths differ, the shorter name sorts first.
    return c < 0 ? -1 : c > 0 ? 1 : (n < k ? -1 : 1);
}
