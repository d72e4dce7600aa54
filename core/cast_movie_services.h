// The movie layer's answers to what members and casts ask of it
// (cast/cast_movie_hooks.h).
#pragma once

// Fills the cast's movie hooks; called at start-up.
void InstallCastMovieHooks(void);
