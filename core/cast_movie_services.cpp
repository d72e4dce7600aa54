/*
 * Supplies the cast layer with a table of functions for opening, disposing, measuring and showing
 * movies. InstallCastMovieHooks fills the table; some entries are engine functions used directly,
 * the rest are small adapters here that fix an argument or add a step. They must be installed
 * before cast code relies on them.
 */
#include "core/cast_movie_services.h"

#include <cstring>
#include <vector>

#include "cast/cast_movie_hooks.h"
#include "chunkfile/movie_load.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "core/preloaded_movies.h"
#include "core/session_services.h"
#include "core/stage_context.h"
#include "parlo/player/trace_log.h"

namespace {

// The deferred queue takes an item only with a handle. A cast names none, so
// this answers 0 and the cast releases its context at once.
int32_t QueueContextRelease(EngineSession *session, int32_t context) {
    return QueueMovieDeferredItem(session, nullptr, context);
}

int32_t OpenLinkedMovie(EngineMovie *movie, MovieRecord *record) { return MovieOpen(movie, record, 0); }
void DisposeLinkedMovie(MovieRecord *record) { MovieDispose(record, nullptr); }

KvlHandle PreloadedMovie(EngineSession *session, const FileSpec *spec, int32_t take) {
    KvlHandle handle = TakePreloadedMovieRecord(session, spec, take);
    // It is a linked movie's now, not a host's.
    if (take && handle != nullptr) SetMovieIsHostInstance(static_cast<MovieRecord *>(KvlHandleData(handle))->stage, 0);
    return handle;
}

void ShowFromStart(MovieRecord *record, const FileSpec *spec) {
    StageNewMovieRefresh(record->stage, spec);
    SetStageMovieSwitched(record->stage, 1);
}

// Works from the file's description block, without opening the movie through MovieOpen. It answers
// 0, leaving width and height untouched, when there is no session, no player or no readable
// description.
int32_t FileStageSize(EngineSession *session, const FileSpec *spec, int32_t *width, int32_t *height) {
    HostPlayer *hp = session != nullptr ? SessionPlayer(session->session) : nullptr;
    if (hp == nullptr) return 0;
    std::vector<uint8_t> description(kMovieDescriptionSize);
    if (!ReadMovieFileDescription(hp, spec, description.data())) return 0;
    int16_t rect[4];
    // Copied rather than cast because the rectangle lies at an offset in a byte buffer. Values
    // 100, 50, 740, 530 give width 740 - 100 = 640 and height 530 - 50 = 480.
    std::memcpy(rect, description.data() + kMovieDescriptionStageRect, sizeof rect);
    *width = rect[2] - rect[0];
    *height = rect[3] - rect[1];
    return 1;
}

} // namespace

void InstallCastMovieHooks(void) {
    // The braces zero every entry, so a hook not assigned below reads as null.
    CastMovieHooks hooks{};
    hooks.openPathWaiting = OpenPathWaiting;
    hooks.queueContextRelease = QueueContextRelease;
    hooks.traceFilePos = TraceLogNoteFilePos;
    hooks.traceMemberEvent = TraceLogMemberEvent;
    hooks.openMovie = OpenLinkedMovie;
    hooks.disposeMovie = DisposeLinkedMovie;
    hooks.preloadedMovie = PreloadedMovie;
    hooks.showFromStart = ShowFromStart;
    hooks.fileStageSize = FileStageSize;
    SetCastMovieHooks(&hooks);
}
