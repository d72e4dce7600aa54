#include "core/cast_movie_services.h"

#include "cast/cast_movie_hooks.h"
#include "core/movie.h"
#include "core/session_services.h"
#include "core/trace_log.h"

namespace {

int32_t WaitForData(EngineSession *session, uint32_t *error) {
    return WaitForNetData(session, error, nullptr, nullptr, nullptr, 0);
}

// The deferred queue takes an item only with a handle. A cast names none, so
// this answers 0 and the cast releases its context at once.
int32_t QueueContextRelease(EngineSession *session, int32_t context) {
    return QueueMovieDeferredItem(session, nullptr, context);
}

} // namespace

void InstallCastMovieHooks(void) {
    CastMovieHooks hooks{};
    hooks.userInterrupt = CheckUserInterrupt;
    hooks.waitForNetData = WaitForData;
    hooks.openPathWaiting = OpenPathWaiting;
    hooks.queueContextRelease = QueueContextRelease;
    hooks.traceFilePos = TraceLogNoteFilePos;
    hooks.traceMemberEvent = TraceLogMemberEvent;
    SetCastMovieHooks(&hooks);
}
