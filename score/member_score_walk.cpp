/*
 * Decodes a score frame by frame and offers the members it shows to a callback, going down into
 * film loops and linked movies on request. WalkScore guards the depth and locks the data,
 * WalkFrameData applies the frame deltas to one buffer, WalkDecodedFrame reads that buffer, and
 * WalkFrameMembersCore handles one sprite and starts the walks below it. Visited marks on the
 * members keep one from being offered again while they last, and walkDepth on the movie record
 * bounds the nesting. A 0 from the callback travels up through these levels and ends the walk.
 */
#include "score/member_score_walk.h"

#include "cast/cast_table.h"
#include "cast/film_loop_member.h"
#include "cast/member_loading.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "score/frame_buffer.h"
#include "score/player_loading.h"
#include "score/sprite_decode.h"

namespace {

uint16_t Be16At(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The library comes first in the record, but the member number takes the high half: bytes 00 02 00
// 05 give 0x00050002.
uint32_t RefAt(const uint8_t *p) { return static_cast<uint32_t>(Be16At(p + 2)) << 16 | Be16At(p); }

bool Visited(const CastMember *m) { return (m->queueFlags & kMemberVisited) != 0; }

// Offers a special channel's member when the reference names one of the movie's.
int32_t OfferRef(MovieRecord *movie, uint32_t ref, MemberWalkProc proc, void *arg) {
    // References that name nothing usable answer 1, as 0 would stop the walk. The mark is set only
    // after the callback has accepted the member.
    if (!IsValidMovieMemberRef(movie, ref)) return 1;
    CastMember *m = GetMemberByMovieRef(movie, ref);
    if (m == nullptr || m->type == kMemberTypeNone || Visited(m)) return 1;
    if (!proc(movie, m, arg)) return 0;
    m->queueFlags |= kMemberVisited;
    return 1;
}

// The special channels and every occupied sprite channel of one decoded frame.
int32_t WalkDecodedFrame(MovieRecord *movie, const uint8_t *buffer, int32_t channels, int32_t recurse,
                         MemberWalkProc proc, void *arg) {
    if (!OfferRef(movie, RefAt(buffer + kPaletteCast), proc, arg)) return 0;
    // With the top bit set in both halves, for example 0x8001 with 0x8000, the field is no member
    // reference and must not be looked up as one.
    const bool builtinTransition =
        (Be16At(buffer + kTransitionLow) & 0x8000) != 0 && (Be16At(buffer + kTransitionHigh) & 0x8000) != 0;
    if (!builtinTransition && !OfferRef(movie, RefAt(buffer + kTransitionLow), proc, arg)) return 0;
    if (!OfferRef(movie, RefAt(buffer + kSound1Cast), proc, arg)) return 0;
    if (!OfferRef(movie, RefAt(buffer + kSound2Cast), proc, arg)) return 0;
    for (int32_t c = 1; c <= channels; ++c) {
        const uint8_t *record = buffer + kFirstSpriteOffset + kScoreRecordSize * (c - 1);
        if (record[kSpriteType] == 0) continue;
        if (!WalkFrameMembersCore(movie, record, recurse, proc, arg)) return 0;
    }
    return 1;
}

// Walks frames first..last of current-layout frame data: the last frame
// walked completely.
int32_t WalkFrameData(MovieRecord *movie, const uint8_t *data, uint32_t length, int32_t first, int32_t last,
                      int32_t recurse, MemberWalkProc proc, void *arg, bool *complete) {
    *complete = false;
    ScoreHeader h;
    if (data == nullptr || !ReadScoreHeader(data, length, &h)) return 0;
    int32_t channels = ScoreHeaderChannels(h);
    // The buffer size and the channel loop both follow from this count, so a count out of range is
    // replaced before either uses it.
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    const uint32_t size = static_cast<uint32_t>(ChannelBufferSize(channels));
    // Starts zeroed because frame 1 is itself a delta, with no frame before it to change.
    auto *buffer = static_cast<uint8_t *>(KvlNewPtrClear(size));
    if (buffer == nullptr) return 0;
    uint32_t end = h.totalLength < length ? h.totalLength : length;
    uint32_t pos = kScoreHeaderSize;
    int32_t frame = 0, done = 0;
    bool stopped = false;
    while (pos < end && frame < last) {
        uint32_t next = pos;
        int32_t r = ApplyFrameDelta(data, pos, end, buffer, size, &next);
        // A delta that does not advance would repeat forever, so it ends the loop like a failed
        // one.
        if (r != kFrameDeltaOk || next <= pos) break;
        pos = next;
        ++frame;
        // Earlier frames are still decoded, since each delta builds on the last: for frames 3 to
        // 5, frames 1 and 2 are applied but not offered.
        if (frame < first) continue;
        if (!WalkDecodedFrame(movie, buffer, channels, recurse, proc, arg)) {
            stopped = true;
            break;
        }
        done = frame;
    }
    KvlDisposePtr(buffer);
    *complete = !stopped;
    return done;
}

int32_t WalkScore(MovieRecord *movie, ScoreData score, int32_t first, int32_t last, int32_t recurse,
                  MemberWalkProc proc, void *arg, bool *complete) {
    *complete = false;
    if (movie == nullptr || score == nullptr) return 0;
    EnterMemberWalk(movie);
    int32_t done = 0;
    // The depth goes up before the test and comes down whether or not the walk ran, so a refused
    // walk leaves it balanced. A refusal leaves complete false, which makes the walk one level up
    // stop too.
    if (++movie->walkDepth < kWalkDepthLimit) {
        if (first < 1) first = 1;
        if (last >= first) {
            uint32_t length = 0;
            // data points into the handle's block, which must stay put while callbacks run.
            KvlLockHandle(score);
            const uint8_t *data = ScoreFrameData(score, &length);
            done = WalkFrameData(movie, data, length, first, last, recurse, proc, arg, complete);
            KvlUnlockHandle(score);
        } else {
            *complete = true;
        }
    }
    --movie->walkDepth;
    LeaveMemberWalk(movie);
    return done;
}

} // namespace

int32_t WalkFrameMembers(MovieRecord *movie, ScoreFrameBuffer *frames, int32_t recurse, int32_t first, int32_t last,
                         MemberWalkProc proc, void *arg) {
    if (movie == nullptr || proc == nullptr) return 0;
    ScoreData score = frames != nullptr ? GetScoreDataList(frames) : nullptr;
    if (score == nullptr) return 0;
    bool complete = false;
    // The score is walked in place and not freed here. complete is dropped, so the caller learns
    // only the last finished frame.
    return WalkScore(movie, score, first, last, recurse, proc, arg, &complete);
}

int32_t WalkFrameMembersCore(MovieRecord *movie, const uint8_t *record, int32_t recurse, MemberWalkProc proc,
                             void *arg) {
    CastMember *member = GetChannelEntryMember(movie, record);
    if (member == nullptr || member->type == kMemberTypeNone || Visited(member)) return 1;
    if (!proc(movie, member, arg)) return 0;
    // Marked before any recursion, so a film loop that shows itself is offered once.
    member->queueFlags |= kMemberVisited;
    int32_t type = record[kSpriteType];
    // Type 16 leaves the kind to the member, which is asked to write it into t; a t left at 0
    // matches no branch below.
    if (type == 16) {
        intptr_t t = 0;
        SendMemberOp(member, movie->player, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&t));
        type = static_cast<int32_t>(t);
    }
    if (type == 1) {
        // Only the low six bits are the ink, so 0x49 also gives 9. The mask is the next member in
        // the same library: 0x00050002 leads to 0x00060002.
        if ((record[kSpriteInk] & 0x3F) == 9) {
            CastMember *mask = GetMemberByRef(member->session, member->ref + 0x10000u);
            if (mask != nullptr && mask->type != kMemberTypeNone && !Visited(mask)) {
                if (!proc(movie, mask, arg)) return 0;
                mask->queueFlags |= kMemberVisited;
            }
        }
        SnvMemberValue palette{};
        // The palette's reference, read from the type record: the walk never
        // loads the bitmap's media to find it.
        constexpr int32_t kBitmapPaletteProperty = 62;
        if (SendMemberOp(member, movie->player, kMemberOpGetProperty, kBitmapPaletteProperty,
                         reinterpret_cast<intptr_t>(&palette)) &&
            palette.word[0] != 0) {
            CastMember *p = GetMemberByRef(member->session, static_cast<uint32_t>(palette.word[0]));
            if (p != nullptr && p->type == kMemberTypePalette && !Visited(p)) {
                if (!proc(movie, p, arg)) return 0;
                p->queueFlags |= kMemberVisited;
            }
        }
    } else if (type == 17 && recurse && member->type == kMemberTypeFilmLoop) {
        if (UseMember(movie->player, member)) {
            // WalkStoredScoreMembers frees the handle it gets, so it works on a copy and the film
            // loop keeps its own. A null copy does not stop the walk.
            KvlHandle copy = KvlDuplicateHandle(NestedDataOf(member)->score);
            int32_t ok = copy == nullptr || WalkStoredScoreMembers(movie, &copy, member->ref, recurse, proc, arg);
            UnuseMember(member);
            if (!ok) return 0;
        }
    } else if (type == 18 && recurse && member->type == kMemberTypeMovie) {
        if (UseMember(movie->player, member)) {
            MovieRecord *child = LinkedMovieRecord(member);
            ScoreFrameBuffer *frames = child != nullptr ? MovieScoreFrames(child) : nullptr;
            ScoreData score = frames != nullptr ? GetScoreDataList(frames) : nullptr;
            // True from the start, so a linked movie without a score does not end the outer walk.
            bool complete = true;
            if (score != nullptr) {
                // The child's members are its own movie's: its walk runs on
                // its record, one level deeper.
                child->walkDepth = movie->walkDepth;
                WalkScore(child, score, 1, 0x7FFFFFFF, recurse, proc, arg, &complete);
            }
            UnuseMember(member);
            if (!complete) return 0;
        }
    }
    return 1;
}

int32_t WalkStoredScoreMembers(MovieRecord *movie, KvlHandle *score, uint32_t ownerRef, int32_t recurse,
                               MemberWalkProc proc, void *arg) {
    (void)ownerRef; // the film loop's references are its movie's, as stored in its score
    if (score == nullptr) return 0;
    bool complete = false;
    if (*score != nullptr) WalkScore(movie, *score, 1, 0x7FFFFFFF, recurse, proc, arg, &complete);
    KvlDisposeHandle(*score);
    *score = nullptr;
    // At the depth limit nothing is walked: that answers incomplete too.
    return complete ? 1 : 0;
}

int32_t CollectDependencyCallback(MovieRecord *movie, CastMember *member, void *arg) {
    auto *out = static_cast<int32_t *>(arg);
    // The result steers the walk, so the out word needs a non-zero start: with 0 in it, a first
    // member already queued would end the walk.
    if (member->queueFlags & kMemberQueued) return out != nullptr ? *out : 1;
    int32_t r = QueueMemberLoadByRef(movie, member->ref);
    if (out != nullptr) *out = r;
    return r;
}
