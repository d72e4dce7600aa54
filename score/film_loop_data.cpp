/*
 * Turns a score into a film-loop block and reads such a block back. Packing works on a copy: it
 * cuts the copy's empty end, writes the fields through a stream and, if frames were cut from the
 * score the movie plays, gives the movie a duplicate of the cut score. Unpacking walks the same
 * fields in the same order and hands the bytes after them to the score reader. The two whole-movie
 * functions build on these, one with a temporary member record, the other by attaching the score
 * to the player and returning it to its frame.
 */
#include "score/film_loop_data.h"

#include <cstring>

#include "cast/film_loop_member.h"
#include "cast/member_types.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/record_list.h"
#include "core/base/session_errors.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"

#include "platform/stream.h"
#include "snvapi.h"

namespace {

enum : int32_t {
    kScoreChangedEvent = 15, // score event: the frames or channels changed
    kMovieScoreEvent = 15,   // movie event: the host's score notice
};
enum : uint32_t {
    // Each is a 32-bit word, so unpacking passes over 4 * 3 = 12 bytes.
    kTrailerWords = 3, // media count, tag, size
    kMaxNameLength = 255,
};

EngineSession *SessionOfMovie(MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
}

// Gives back null with or without a session, so a caller can end with it in one statement.
ScoreData Fail(EngineSession *session, int32_t code) {
    if (session != nullptr) SetSessionError(session, code);
    return nullptr;
}

// Cuts the copy's empty trailing frames. A score without spans (as older
// files have) has no end that spans mark, so it keeps all its frames; the
// list is compacted in either case, so that one score always packs to the
// same bytes.
bool TrimCopy(ScoreData work) {
    // True only when TrimScoreFrames reports 1; PackFilmLoopData then offers the copy to the
    // movie.
    const ScoreSpanHooks *spans = GetScoreSpanHooks();
    if (spans != nullptr && spans->spanCount != nullptr && spans->spanCount(work) > 0)
        return TrimScoreFrames(work) == 1;
    RecordListCompact(work);
    return false;
}

// The movie's frame buffer takes the cut score and goes back to the frame
// it showed. A recording under way keeps the score it records into.
void GiveCutScoreToMovie(MovieRecord *movie, ScoreData score, ScoreData trimmed) {
    ScoreFrameBuffer *fb = MovieScoreFrames(movie);
    if (fb == nullptr || GetScoreDataList(fb) != score || fb->recordingOn) return;
    // AttachScoreData takes over the handle it is given, while PackFilmLoopData still disposes of
    // its own copy, so the buffer needs a duplicate.
    ScoreData copy = KvlDuplicateHandle(trimmed);
    if (copy == nullptr) return;
    // The frame and the presence of snapshots are read before the attach, which rewinds to frame 0
    // and discards the snapshots.
    const int32_t frame = GetScoreCurrentFrame(fb);
    const bool snapshots = fb->snapshots != nullptr;
    if (!AttachScoreData(fb, copy, fb->releaseLevel, snapshots)) return;
    const int32_t count = GetScoreFrameCount(fb);
    // Shown frame 40 with 25 frames left goes to 25; a buffer on frame 0 stays rewound.
    if (frame > 0) GoToScoreFrame(fb, frame < count ? frame : count, true);
    PostScoreEvent(fb, kScoreChangedEvent);
}

// The session and its main instance are kept as pointers in word arrays; a null on the way to the
// session gives false.
bool IsSessionMainInstance(EngineMovie *movie) {
    MovieInstance *instance = movie != nullptr ? movie->instance : nullptr;
    auto *ps = instance != nullptr ? reinterpret_cast<PlaybackSession *>(instance->word[MI_SESSION]) : nullptr;
    return ps != nullptr && reinterpret_cast<MovieInstance *>(ps->word[PS_MAIN_INSTANCE]) == instance;
}

} // namespace

KvlHandle PackFilmLoopData(MovieRecord *movie, ScoreData score, CastMember *member) {
    // The member's session comes first, and the movie's is used only when the member has none.
    EngineSession *session = member != nullptr && member->session != nullptr ? member->session : SessionOfMovie(movie);
    if (score == nullptr || member == nullptr || member->type != kMemberTypeFilmLoop)
        return Fail(session, kErrIllegalMember);
    // The list is checked before it is copied and trimmed, so a damaged score is refused with its
    // own error.
    if (RecordListValidate(score) != 1) return Fail(session, kErrDamaged);
    ScoreData work = KvlDuplicateHandle(score);
    if (work == nullptr) return Fail(session, kErrOutOfMemorySaving);
    const bool trimmed = TrimCopy(work);

    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = out != nullptr ? KvlStreamOnHandle(out, kKvlStreamReadWrite) : nullptr;
    // From here each step runs only if the ones before it succeeded, so a single flag carries the
    // first failure down to the cleanup.
    bool ok = s != nullptr;
    const uint8_t zero[kFilmLoopDataHeader] = {};
    ok = ok && KvlStreamWrite(s, zero, sizeof zero) == 0;
    ok = ok && KvlStreamWriteU32(s, kMemberTypeFilmLoop) == 0;
    ok = ok && KvlStreamWriteU32(s, 0) == 0; // no name
    int32_t recordBytes = 0;
    ok = ok && SendMemberOp(member, nullptr, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                            reinterpret_cast<intptr_t>(&recordBytes), 1) == 1;
    ok = ok && KvlStreamWriteU32(s, 1) == 0;
    ok = ok && KvlStreamWriteU32(s, kTagSCQV) == 0;
    // The size goes in front of the score; it is known once the score is written.
    const uint64_t sizeAt = ok ? KvlStreamTell(s) : 0;
    ok = ok && KvlStreamWriteU32(s, 0) == 0;
    uint32_t length = 0;
    ok = ok && SaveScoreChunk(session, work, s, &length, movie, movie != nullptr, 0) == 1;
    // Goes back to the zero written as a placeholder and puts the real length over it.
    ok = ok && KvlStreamSeek(s, sizeAt) == 0 && KvlStreamWriteU32(s, length) == 0;
    // The stream is closed on failure too, before its handle is disposed of, and a failed close
    // counts as a failed pack.
    const int32_t closed = s != nullptr ? KvlStreamClose(s) : -1;
    ok = ok && closed == 0;
    if (!ok) {
        KvlDisposeHandle(out);
        KvlDisposeHandle(work);
        // An error set by a deeper step is kept; out of memory is reported only when there is
        // none.
        if (session != nullptr && GetSessionError(session) == 0) SetSessionError(session, kErrOutOfMemorySaving);
        return nullptr;
    }
    // Done only once the block is complete, so a failed pack leaves the movie with the score it
    // had.
    if (trimmed && movie != nullptr) GiveCutScoreToMovie(movie, score, work);
    KvlDisposeHandle(work);
    return out;
}

ScoreData UnpackFilmLoopData(KvlHandle data, CastMember *member, EngineSession *session, MovieRecord *movie) {
    if (session == nullptr && member != nullptr) session = member->session;
    if (session == nullptr) session = SessionOfMovie(movie);
    const size_t size = data != nullptr ? KvlGetHandleSize(data) : 0;
    // The smallest block that can be looked at holds the reserved 28 bytes, the type and the name
    // length: 28 + 4 + 4 = 36 bytes.
    if (data == nullptr || size < kFilmLoopDataHeader + 8) return Fail(session, kErrDamaged);
    // Without a member the type record still has to be read to find where it ends, so it goes into
    // a local record that is then dropped.
    CastMember local{};
    CastMember *record = member != nullptr ? member : &local;
    if (record->session == nullptr) record->session = session;
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(data), size);
    if (s == nullptr) return Fail(session, kErrOutOfMemoryLoading);
    bool ok = KvlStreamSeek(s, kFilmLoopDataHeader) == 0;
    ok = ok && KvlStreamReadU32(s) == kMemberTypeFilmLoop && KvlStreamError(s) == 0;
    const uint32_t nameLength = ok ? KvlStreamReadU32(s) : 0;
    // The length is checked against both the limit and the bytes left before the seek; the name
    // itself is skipped, not stored.
    ok = ok && KvlStreamError(s) == 0 && nameLength <= kMaxNameLength && nameLength <= size - KvlStreamTell(s) &&
         KvlStreamSeek(s, KvlStreamTell(s) + nameLength) == 0;
    if (ok) {
        record->type = kMemberTypeFilmLoop;
        ok = SendMemberOp(record, nullptr, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0,
                          kMemberRecordInStream) == 1;
    }
    // The media count, tag and size are passed over: the score runs to the end.
    ok = ok && KvlStreamError(s) == 0 && size - KvlStreamTell(s) >= 4 * kTrailerWords;
    // The check above leaves at least 12 bytes, so this offset is at most the block's size and
    // size - at cannot wrap below zero.
    const uint64_t at = ok ? KvlStreamTell(s) + 4 * kTrailerWords : 0;
    KvlStreamClose(s);
    if (!ok) return Fail(session, kErrDamaged);
    KvlHandle body = KvlNewHandle(size - at);
    if (body == nullptr) return Fail(session, kErrOutOfMemoryLoading);
    if (size > at) std::memcpy(KvlHandleData(body), static_cast<const uint8_t *>(KvlHandleData(data)) + at, size - at);
    // The score reader checks every length and offset (and consumes the body).
    ScoreData score = ConvertScoreData(session, body, false, "");
    // A null score must come with an error, so one is set if the reader left none.
    if (score == nullptr) return GetSessionError(session) != 0 ? nullptr : Fail(session, kErrDamaged);
    if (movie != nullptr) RemapLoadedScore(score, session, movie, 0);
    return score;
}

KvlHandle PackScoreAsFilmLoop(MovieRecord *movie) {
    EngineSession *session = SessionOfMovie(movie);
    ScoreFrameBuffer *fb = MovieScoreFrames(movie);
    ScoreData score = GetScoreDataList(fb);
    // A movie without a frame buffer ends here as well, since GetScoreDataList gives null for a
    // null buffer.
    if (score == nullptr) return Fail(session, kErrIllegalMember);
    CastMember temp{};
    temp.session = session;
    temp.type = kMemberTypeFilmLoop;
    NestedTypeData *d = NestedDataOf(&temp);
    SetNestedRectToStage(d, movie);
    d->flags = kFilmLoopNewFlags;
    d->channelCount = kNoScoreChannels;
    return PackFilmLoopData(movie, score, &temp);
}

int32_t LoadFilmLoopDataAsScore(MovieRecord *movie, KvlHandle data) {
    ScorePlayer *player = movie != nullptr ? movie->player : nullptr;
    EngineSession *session = SessionOfMovie(movie);
    if (player == nullptr || session == nullptr) return 0;
    ScoreData score = UnpackFilmLoopData(data, nullptr, session, movie);
    if (score == nullptr) return 0;
    // Read before the new score is attached, so that the player can be returned to it.
    const int32_t frame = GetPlayerFrame(player);
    if (!AttachPlayerScore(player, score, static_cast<uint16_t>(movie->config.tempo), true)) return 0;
    if (frame > 0 && PlayerReady(player)) {
        const int32_t count = GetPlayerFrameCount(player);
        // With 20 frames in the new score, frame 30 becomes 20 and frame 12 stays; a count of 0
        // gives frame 1.
        ReloadPlayerAtFrame(player, 0, frame < count ? frame : (count > 0 ? count : 1));
    }
    if (IsMainStagePlayer(player) && IsSessionMainInstance(movie->movie))
        PostMovieEvent(movie->movie, player, kMovieScoreEvent, 0, 0);
    return 1;
}
