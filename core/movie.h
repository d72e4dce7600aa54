// Engine movies as a host makes them through a MovieInstance: the EngineMovie
// with its MovieRecord, the movie's ScorePlayer and StageContext (whose
// execution context runs the movie's scripts), and the internal cast that
// holds the movie's script members. Offscreens, palettes, the stage buffer,
// score stepping and movie files come with the stage and score units.
#pragma once

#include "core/engine.h"

// Makes and opens a movie for an instance; null (with a session error) on failure.
EngineMovie *EngineMovieNew(MovieInstance *instance, PlaybackSession *session, SnvWord window, uint16_t flags);
// Closes and frees a movie; 1 when the session has no current error afterwards.
int32_t EngineMovieDispose(EngineMovie *movie);

int32_t MovieOpen(EngineMovie *movie, MovieRecord *record, int32_t withStage);
void MovieDispose(MovieRecord *record, StageContext *oldStage);

StageContext *StageContextCreate(ScriptSession *session, MovieInstance *instance, ScorePlayer *player);
// 1 when there was a stage context; the variable is cleared.
int32_t StageContextDispose(StageContext **stage);
StageContext *MovieStageContextFast(EngineMovie *movie);
