// The movie layer's answers to what the player side's commands ask of it:
// the preloaded movies and the frame entered at once of navigation
// (parlo/player/navigation_movie_hooks.h) and the operations on movie
// windows (parlo/player/movie_window_calls.h).
#pragma once

// Fills the player side's movie hooks; called at start-up.
void InstallPlayerMovieHooks(void);
