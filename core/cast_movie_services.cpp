#include "core/cast_movie_services.h"

#include "cast/cast_movie_hooks.h"
#include "core/movie.h"
#include "core/session_services.h"
#include "parlo/player/trace_log.h"

namespace {

// The deferred queue takes an item only with a handle. A cast names none, so
// this answers 0 and the cast releases its context at once.
int32_t QueueContextRelease(EngineSession *session, int32_t context) {
    return QueueMovieDeferredItem(session, nullptr, context);
}

} // namespace

void InstallCastMovieHooks(void) {
    CastMovieHooks hooks{};
    hooks.openPathWaiting = OpenPathWaiting;
    hooks.queueContextRelease = QueueContextRelease;
    hooks.traceFilePos = TraceLogNoteFilePos;
    hooks.traceMemberEvent = TraceLogMemberEvent;
    SetCastMovieHooks(&hooks);
}
