/*
 * Keeps one process-wide table of function pointers through which cast code calls the movie layer,
 * preset to functions that do nothing or report failure. The setter replaces it slot by slot and
 * never leaves a null slot, so callers can call through an entry without testing it first.
 */
#include "cast/cast_movie_hooks.h"

namespace {

// Besides failing, it clears the caller's stream, so code that looks only at the stream finds null
// and not an old value.
int32_t NoPathOpen(EngineMovie *, const FileSpec *, ZemStream **out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}
int32_t NoContextQueue(EngineSession *, int32_t) { return 0; }
void NoFilePos(MovieRecord *, CastMember *) {}
void NoMemberEvent(ScorePlayer *, CastMember *, int32_t) {}
int32_t NoMovieOpen(EngineMovie *, MovieRecord *) { return 0; }
void NoMovieDispose(MovieRecord *) {}
KvlHandle NoPreloadedMovie(EngineSession *, const FileSpec *, int32_t) { return nullptr; }
void NoStage(MovieRecord *, const FileSpec *) {}
int32_t NoStageSize(EngineSession *, const FileSpec *, int32_t *, int32_t *) { return 0; }

const CastMovieHooks kNoMovieLayer = {
    .openPathWaiting = NoPathOpen,
    .queueContextRelease = NoContextQueue,
    .traceFilePos = NoFilePos,
    .traceMemberEvent = NoMemberEvent,
    .openMovie = NoMovieOpen,
    .disposeMovie = NoMovieDispose,
    .preloadedMovie = NoPreloadedMovie,
    .showFromStart = NoStage,
    .fileStageSize = NoStageSize,
};

CastMovieHooks g_hooks = kNoMovieLayer;

template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

void SetCastMovieHooks(const CastMovieHooks *hooks) {
    // A null slot in a given table goes back to its default, not to the hook set before, so a
    // second call with one slot filled drops the other eight.
    const CastMovieHooks &h = hooks != nullptr ? *hooks : kNoMovieLayer;
    Take(&g_hooks.openPathWaiting, h.openPathWaiting, kNoMovieLayer.openPathWaiting);
    Take(&g_hooks.queueContextRelease, h.queueContextRelease, kNoMovieLayer.queueContextRelease);
    Take(&g_hooks.traceFilePos, h.traceFilePos, kNoMovieLayer.traceFilePos);
    Take(&g_hooks.traceMemberEvent, h.traceMemberEvent, kNoMovieLayer.traceMemberEvent);
    Take(&g_hooks.openMovie, h.openMovie, kNoMovieLayer.openMovie);
    Take(&g_hooks.disposeMovie, h.disposeMovie, kNoMovieLayer.disposeMovie);
    Take(&g_hooks.preloadedMovie, h.preloadedMovie, kNoMovieLayer.preloadedMovie);
    Take(&g_hooks.showFromStart, h.showFromStart, kNoMovieLayer.showFromStart);
    Take(&g_hooks.fileStageSize, h.fileStageSize, kNoMovieLayer.fileStageSize);
}

// The address stays the same across later SetCastMovieHooks calls, so a kept pointer sees the new
// hooks.
const CastMovieHooks *CastMovie(void) { return &g_hooks; }
