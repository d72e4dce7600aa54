/*
 * Holds one process-wide table of callbacks into the movie layer, filled from the start with
 * do-nothing defaults, so navigation code can call through it without null checks.
 */
#include "parlo/player/navigation_movie_hooks.h"

namespace {

int32_t NoPreload(EngineMovie *, const FileSpec *, int32_t, int32_t, int32_t, int32_t, uint32_t, const char *,
                  int32_t) {
    // 0 counts as a failed preload, so the second phase of OpenMovieInInstance ends in
    // kOpenMovieFailed.
    return 0;
}
int32_t NoPreloaded(EngineSession *, const FileSpec *) { return 0; }
void NoFrameAtOnce(StageContext *) {}

const NavigationMovieHooks kNoMovieLayer = {
    .preloadMovie = NoPreload,
    .findPreloadedMovie = NoPreloaded,
    .unloadPreloadedMovie = NoPreloaded,
    .enterFrameAtOnce = NoFrameAtOnce,
};

NavigationMovieHooks g_hooks = kNoMovieLayer;

// Each entry falls back separately: one left null in a later table returns to its default rather
// than keeping the earlier hook.
template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

void SetNavigationMovieHooks(const NavigationMovieHooks *hooks) {
    const NavigationMovieHooks &h = hooks != nullptr ? *hooks : kNoMovieLayer;
    Take(&g_hooks.preloadMovie, h.preloadMovie, kNoMovieLayer.preloadMovie);
    Take(&g_hooks.findPreloadedMovie, h.findPreloadedMovie, kNoMovieLayer.findPreloadedMovie);
    Take(&g_hooks.unloadPreloadedMovie, h.unloadPreloadedMovie, kNoMovieLayer.unloadPreloadedMovie);
    Take(&g_hooks.enterFrameAtOnce, h.enterFrameAtOnce, kNoMovieLayer.enterFrameAtOnce);
}

// Entries are overwritten in place, so a pointer kept from here sees later changes.
const NavigationMovieHooks *NavigationMovie(void) { return &g_hooks; }
