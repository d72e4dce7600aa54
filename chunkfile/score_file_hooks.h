// What loading and saving a movie's file asks of the score above the chunk
// files: the player a movie loads into (its movie record, whether it plays
// on the stage itself, its frame durations), the score chunk read into the
// player's frame buffer and written back, and the members its frames name.
// The score fills the table as the library loads (InstallScoreFileHooks in
// score/movie_score_file.h); each call below says what it answers without
// it: a session without players, where no movie has a score.
#pragma once

#include <cstdint>

#include "chunkfile/movie_chunks.h"
#include "core/base/engine.h"

#include "platform/stream.h"

struct ScoreFrameBuffer;

// A member a frame names, by its movie cast index and number; false stops the walk.
using ScoreMemberVisit = bool (*)(void *state, uint16_t castIndex, uint16_t number);

struct ScoreFileHooks {
    // ---- the player
    MovieRecord *(*playerMovie)(ScorePlayer *player);
    // Whether the player plays on the stage itself, not inside a sprite of another.
    bool (*isTopPlayer)(const ScorePlayer *player);
    // The stage takes the movie's rect (the headless screens are not moved).
    void (*placeStage)(ScorePlayer *player, MovieRecord *movie);
    FrameDurationTable *(*durations)(ScorePlayer *player);
    // ---- the score
    // The movie's score chunk (an empty score when it has none) into the player's frame buffer. 1/0.
    int32_t (*readMovieScore)(ScorePlayer *player, MovieRecord *movie);
    int32_t (*attachEmptyScore)(ScorePlayer *player, MovieRecord *movie);
    // The player lets go of the score (keeping an empty frame buffer) and of its frame durations.
    void (*releaseMovieScore)(ScorePlayer *player);
    // The frame count of a file's score chunk, 0 when it cannot be read.
    uint32_t (*chunkFrameCount)(EngineSession *session, ChunkFile *file, int32_t index);
    ScoreFrameBuffer *(*movieFrames)(MovieRecord *movie);
    // The movie's score data as a save writes them; null when it has no score.
    KvlHandle (*scoreData)(MovieRecord *movie);
    int32_t (*writeScore)(EngineSession *session, KvlHandle score, MovieRecord *movie, KvlStream *stream,
                          uint32_t *size);
    // Walks every frame in a frame buffer of its own and visits the members
    // each names (palette, sounds, transition, then the sprites); 1, 0 when
    // the walk could not be made.
    int32_t (*walkScoreMembers)(MovieRecord *movie, ScoreMemberVisit visit, void *state);
};
void SetScoreFileHooks(const ScoreFileHooks *hooks); // copied; null removes them

MovieRecord *PlayerMovieRecord(ScorePlayer *player);                                   // null without hooks
bool IsTopScorePlayer(const ScorePlayer *player);                                      // false without
void PlaceStageOfPlayer(ScorePlayer *player, MovieRecord *movie);                      // nothing without
FrameDurationTable *PlayerFrameDurations(ScorePlayer *player);                         // null without
int32_t ReadMovieScoreChunk(ScorePlayer *player, MovieRecord *movie);                  // 0 without
int32_t AttachEmptyMovieScore(ScorePlayer *player, MovieRecord *movie);                // 0 without
void ReleaseMovieScoreOf(ScorePlayer *player);                                         // nothing without
uint32_t ScoreChunkFrameCount(EngineSession *session, ChunkFile *file, int32_t index); // 0 without
ScoreFrameBuffer *MovieScoreFramesOf(MovieRecord *movie);                              // null without
KvlHandle MovieScoreData(MovieRecord *movie);                                          // null without
int32_t WriteMovieScoreChunk(EngineSession *session, KvlHandle score, MovieRecord *movie, KvlStream *stream,
                             uint32_t *size);                                      // 0 without
int32_t WalkScoreMembers(MovieRecord *movie, ScoreMemberVisit visit, void *state); // 1 (nothing walked) without
