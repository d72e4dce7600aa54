// The engine-movie operations other units call beside the exports: the load
// into an existing movie, the stage's preparation for a new movie, the pause
// and the questions about a movie's file and state.
#pragma once

#include "core/base/engine.h"

// 0 failed, 1 loaded, 2 still loading (load flag bit 0). The load argument is
// the base offset of the movie inside its file.
int32_t LoadMovieIntoEngineMovie(EngineMovie *movie, const FileSpec *spec, SnvWord arg, uint32_t flags);
int32_t PrepareStageForMovie(ScorePlayer *player);
// Reads ahead the members of the casts that ask for it (export 90).
int32_t ApiPreloadMovieMembers(EngineMovie *movie);
// Makes the movie ready to play again: a new empty movie when none is loaded,
// its casts, the stage placed and sized, navigation on. 1/0.
int32_t ResetMovieForPlay(EngineMovie *movie);
// Pausing and its query are the tick driver's (core/tick_driver.h).
int32_t IsMovieLoading(EngineMovie *movie);
ChunkFile *GetMovieChunkFile(EngineMovie *movie);
