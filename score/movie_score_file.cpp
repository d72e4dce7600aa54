/*
 * Gives the file code its way to a movie's score through one table of functions. A score is loaded
 * from its chunk or made empty, passes through AttachLoadedScore to the movie's player, and is
 * then found by way of MovieFrames, which answers only while the player is flagged as having a
 * score. Member visits step through a separate copy, and frame counts are taken straight from a
 * chunk without touching a player.
 */
#include "score/movie_score_file.h"

#include "chunkfile/body_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/score_file_hooks.h"
#include "core/base/session_errors.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"

namespace {

constexpr int32_t kMovieOwner = 1024; // the movie's own chunks

bool HasError(EngineSession *session) { return GetSessionError(session) != 0; }

EngineSession *SessionOf(const MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
}

MovieRecord *PlayerMovie(ScorePlayer *player) { return player != nullptr ? player->record : nullptr; }

bool IsTopPlayer(const ScorePlayer *player) { return player != nullptr && player->parent == nullptr; }

void PlaceStage(ScorePlayer *player, MovieRecord *movie) {
    if (player == nullptr || player->stage == nullptr) return;
    StageRect r{};
    GetMovieStageRect(movie, &r);
    player->stage->rect = r;
}

FrameDurationTable *Durations(ScorePlayer *player) { return player != nullptr ? &player->durations : nullptr; }

// The score read goes to the movie's player, whose frame buffer is the one
// the movie plays, edits and describes.
int32_t AttachLoadedScore(ScorePlayer *player, MovieRecord *movie, ScoreData score) {
    // Without a player nothing takes the score over, so it is disposed here before the failure is
    // recorded.
    EngineSession *session = SessionOf(movie);
    if (player == nullptr) {
        KvlDisposeHandle(score);
        return FailWith(session, kErrOutOfMemory);
    }
    player->tempo = movie->config.tempo;
    // An error already on the session is kept, so that the cause found first is not overwritten by
    // the out-of-memory error used when there is none.
    if (!AttachPlayerScore(player, score, static_cast<uint16_t>(movie->config.tempo), true))
        return HasError(session) ? 0 : FailWith(session, kErrOutOfMemory);
    return 1;
}

int32_t ReadMovieScore(ScorePlayer *player, MovieRecord *movie) {
    EngineSession *session = SessionOf(movie);
    ChunkFile *f = movie->fileRef.file;
    // A movie without this chunk is no failure: it gets a new empty score. A chunk that is there
    // but does not load is one, recorded as damaged unless the session already holds an error.
    int32_t index = FindChunkByTag(f, kTagQVSC, kMovieOwner);
    ScoreData score = nullptr;
    if (index >= 0) {
        score = LoadScoreChunk(session, f, index, movie, true, 0);
        if (score == nullptr) return HasError(session) ? 0 : FailWith(session, kErrDamaged);
    } else {
        score = NewScore();
        if (score == nullptr) return FailWith(session, kErrOutOfMemory);
    }
    return AttachLoadedScore(player, movie, score);
}

int32_t AttachEmptyScore(ScorePlayer *player, MovieRecord *movie) {
    ScoreData score = NewScore();
    return score != nullptr && AttachLoadedScore(player, movie, score);
}

void ReleaseMovieScore(ScorePlayer *player) {
    if (player == nullptr) return;
    // Attaching null detaches the score held; the durations are freed whether or not there was
    // one.
    if (player->flags & kPlayerHasScore) AttachPlayerScore(player, nullptr, 0, false);
    FrameDurationsFree(&player->durations);
}

uint32_t ChunkFrameCount(EngineSession *session, ChunkFile *file, int32_t index) {
    // The chunk is loaded for its header alone and disposed again; one that cannot be read counts
    // 0 frames.
    ScoreData score = LoadScoreChunk(session, file, index, nullptr, false, 0);
    ScoreHeader header{};
    uint32_t frames = score != nullptr && GetScoreHeader(score, &header) ? header.frameCount : 0;
    KvlDisposeHandle(score);
    return frames;
}

ScoreFrameBuffer *MovieFrames(MovieRecord *movie) {
    ScorePlayer *player = movie != nullptr ? movie->player : nullptr;
    // A frame buffer without the flag counts as no score, so callers get null for it.
    return player != nullptr && (player->flags & kPlayerHasScore) ? player->frames : nullptr;
}

KvlHandle MovieScore(MovieRecord *movie) {
    ScoreFrameBuffer *fb = MovieFrames(movie);
    return fb != nullptr ? GetScoreDataList(fb) : nullptr;
}

int32_t WriteScore(EngineSession *session, KvlHandle score, MovieRecord *movie, KvlStream *stream, uint32_t *size) {
    return SaveScoreChunk(session, score, stream, size, movie, true, 0);
}

uint16_t BE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Visits the members of one frame; false when the visit stopped.
bool VisitFrame(const ScoreFrameBuffer *fb, ScoreMemberVisit visit, void *state) {
    const uint8_t *b = fb->current;
    // Special channels come first and are passed on unfiltered as library and number. The visitor
    // has to cope with zero pairs and with transition words that are no member reference.
    if (!visit(state, BE16(b + kPaletteCast), BE16(b + kPaletteMember)) ||
        !visit(state, BE16(b + kSound1Cast), BE16(b + kSound1Member)) ||
        !visit(state, BE16(b + kSound2Cast), BE16(b + kSound2Member)) ||
        !visit(state, BE16(b + kTransitionLow), BE16(b + kTransitionHigh)))
        return false;
    for (int32_t c = 0; c < fb->channelCount; ++c) {
        const uint8_t *r = b + kFirstSpriteOffset + static_cast<size_t>(c) * kScoreRecordSize;
        if (r[kSpriteType] == 0) continue;
        uint16_t castIndex = BE16(r + kSpriteCast), number = BE16(r + kSpriteMember);
        if (!visit(state, castIndex, number)) return false;
        // A sprite of ink 9 also shows the member after its own (its mask).
        int32_t ink = r[kSpriteInk] & 0x3F;
        // With ink 9, member 12 is followed by 13. The low six bits decide, so an ink byte of 0x89
        // counts as well, and the cast wraps 65535 to 0.
        if (ink == 9 && !visit(state, castIndex, static_cast<uint16_t>(number + 1))) return false;
    }
    return true;
}

int32_t WalkMembers(MovieRecord *movie, ScoreMemberVisit visit, void *state) {
    ScoreFrameBuffer *live = MovieFrames(movie);
    ScoreData data = live != nullptr ? GetScoreDataList(live) : nullptr;
    // No score means nothing to visit, which is success. A visit that stops early is success too:
    // 0 is left for a buffer or copy that could not be set up.
    if (data == nullptr) return 1;
    // The frames are walked in a buffer of their own, so that the movie's stays where it is.
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(SessionOf(movie), live->initialTempo, nullptr);
    ScoreData copy = fb != nullptr ? KvlDuplicateHandle(data) : nullptr;
    bool ok = copy != nullptr && AttachScoreData(fb, copy, 0, false) != 0;
    if (ok) {
        RewindScoreFrameBuffer(fb);
        int32_t frames = GetScoreFrameCount(fb);
        for (int32_t frame = 1; frame <= frames; ++frame) {
            if (!StepScoreFrame(fb, false) || fb->current == nullptr) break;
            if (!VisitFrame(fb, visit, state)) break;
        }
    }
    if (fb != nullptr) ReleaseScoreFrameBuffer(fb);
    return ok ? 1 : 0;
}

} // namespace

void InstallScoreFileHooks(void) {
    // Static, so the table handed over by address outlives this call. The entries are positional
    // and must keep the order of the fields in ScoreFileHooks.
    static const ScoreFileHooks kHooks = {PlayerMovie,    IsTopPlayer,      PlaceStage,        Durations,
                                          ReadMovieScore, AttachEmptyScore, ReleaseMovieScore, ChunkFrameCount,
                                          MovieFrames,    MovieScore,       WriteScore,        WalkMembers};
    SetScoreFileHooks(&kHooks);
}
