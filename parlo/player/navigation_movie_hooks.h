// What the go, play and preload commands ask of the movie layer above them:
// the session's preloaded movies and the stage's entry into a frame at once
// from an exitFrame. The movie layer fills this table at start-up
// (InstallPlayerMovieHooks); until it does, no movie is ever preloaded and a
// go enters its frame at the stage's next step.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct NavigationMovieHooks {
    // Loads the file into a preloaded record and reads ahead frames
    // first..last; `label` (else `frame`) is where it starts once a load
    // switches to it. 1 preloaded, 2 still arriving, 0 failed.
    int32_t (*preloadMovie)(EngineMovie *movie, const FileSpec *spec, int32_t first, int32_t last, int32_t loadFlags,
                            int32_t rangeOption, uint32_t flags, const char *label, int32_t frame);
    // 1 when a record of the file is preloaded.
    int32_t (*findPreloadedMovie)(EngineSession *session, const FileSpec *spec);
    // Takes the file's record out and disposes it; 1 when there was one.
    int32_t (*unloadPreloadedMovie)(EngineSession *session, const FileSpec *spec);
    // The frame the go read is entered at once, outside the exitFrame mark.
    void (*enterFrameAtOnce)(StageContext *stage);
};

// Copied; null restores the answers of a session without the movie layer.
void SetNavigationMovieHooks(const NavigationMovieHooks *hooks);
// The hooks in force: never null, every entry set.
const NavigationMovieHooks *NavigationMovie(void);
