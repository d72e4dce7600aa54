/*
 * Forwards score requests from the chunk files to a table of function pointers kept as one copy
 * for the whole process. Each forwarder tests only its own entry, so a table may be partly filled,
 * and a missing entry gives the same neutral answer as having no table. Arguments and results pass
 * through unchanged.
 */
#include "chunkfile/score_file_hooks.h"

namespace {

// Null pointers are constant initialisation, so a table installed by another file's static
// initialiser is not wiped later.
ScoreFileHooks g_hooks{};

} // namespace

// The whole table is replaced, never merged: an entry left null in the new table drops the one
// installed before.
void SetScoreFileHooks(const ScoreFileHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : ScoreFileHooks{}; }

MovieRecord *PlayerMovieRecord(ScorePlayer *player) {
    return g_hooks.playerMovie != nullptr ? g_hooks.playerMovie(player) : nullptr;
}

bool IsTopScorePlayer(const ScorePlayer *player) {
    return g_hooks.isTopPlayer != nullptr && g_hooks.isTopPlayer(player);
}

void PlaceStageOfPlayer(ScorePlayer *player, MovieRecord *movie) {
    if (g_hooks.placeStage != nullptr) g_hooks.placeStage(player, movie);
}

FrameDurationTable *PlayerFrameDurations(ScorePlayer *player) {
    return g_hooks.durations != nullptr ? g_hooks.durations(player) : nullptr;
}

int32_t ReadMovieScoreChunk(ScorePlayer *player, MovieRecord *movie) {
    return g_hooks.readMovieScore != nullptr ? g_hooks.readMovieScore(player, movie) : 0;
}

int32_t AttachEmptyMovieScore(ScorePlayer *player, MovieRecord *movie) {
    return g_hooks.attachEmptyScore != nullptr ? g_hooks.attachEmptyScore(player, movie) : 0;
}

void ReleaseMovieScoreOf(ScorePlayer *player) {
    if (g_hooks.releaseMovieScore != nullptr) g_hooks.releaseMovieScore(player);
}

uint32_t ScoreChunkFrameCount(EngineSession *session, ChunkFile *file, int32_t index) {
    return g_hooks.chunkFrameCount != nullptr ? g_hooks.chunkFrameCount(session, file, index) : 0;
}

ScoreFrameBuffer *MovieScoreFramesOf(MovieRecord *movie) {
    return g_hooks.movieFrames != nullptr ? g_hooks.movieFrames(movie) : nullptr;
}

KvlHandle MovieScoreData(MovieRecord *movie) {
    return g_hooks.scoreData != nullptr ? g_hooks.scoreData(movie) : nullptr;
}

int32_t WriteMovieScoreChunk(EngineSession *session, KvlHandle score, MovieRecord *movie, KvlStream *stream,
                             uint32_t *size) {
    return g_hooks.writeScore != nullptr ? g_hooks.writeScore(session, score, movie, stream, size) : 0;
}

// The fallback is 1, not 0, because 0 tells the caller that the walk could not be made, while a
// movie without a score has nothing to visit.
int32_t WalkScoreMembers(MovieRecord *movie, ScoreMemberVisit visit, void *state) {
    return g_hooks.walkScoreMembers != nullptr ? g_hooks.walkScoreMembers(movie, visit, state) : 1;
}
