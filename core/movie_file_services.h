// The movie layer's answers to what the movie load and save ask of the
// layers above the chunk files (chunkfile/movie_file_hooks.h): the casts'
// compiled scripts, the score's tempo, the score player's hold on a movie
// being unloaded, and the required Annexes.
#pragma once

// Fills the movie load's hooks. Called once the player is up.
void InstallMovieFileHooks(void);
