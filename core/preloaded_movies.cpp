// Preloaded movies: the session's list, the preload, the switch of an engine
// movie to a preloaded record, the deferred start, and the save on leaving.
#include "core/preloaded_movies.h"

#include <cstring>

#include "cast/member_walks.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_api.h"
#include "core/session_services.h"
#include "core/stage_context.h"
#include "core/tick_driver.h"
#include "score/draw_pass.h"
#include "score/frame_labels.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"

#include "platform/filespec.h"

namespace {

constexpr int32_t kListGrowth = 16;
constexpr uint32_t kGoAfterLoad = 0x2400;
constexpr int32_t kLoadFailedAnswer = 0, kLoadPendingAnswer = 2;

// The members of the range are read ahead by the member walks.
int32_t WalkPreloadFrameRange(MovieRecord *movie, int32_t first, int32_t last, int32_t) {
    int32_t error = 0;
    return PreloadFrameRange(movie, first, last, &error);
}

FrameRangePreloadProc gFrameRangePreload = WalkPreloadFrameRange;

MovieRecord *RecordIn(KvlHandle handle) {
    return handle != nullptr ? static_cast<MovieRecord *>(KvlHandleData(handle)) : nullptr;
}

int32_t IndexOf(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr || session->preloadedMovies == nullptr || spec == nullptr) return -1;
    for (int32_t i = KvlListCount(session->preloadedMovies) - 1; i >= 0; --i) {
        MovieRecord *record = RecordIn(static_cast<KvlHandle>(KvlListGetPtr(session->preloadedMovies, i)));
        if (record != nullptr && KvlFileSpecEqual(&record->spec, spec)) return i;
    }
    return -1;
}

// The failed save's error becomes a warning: the movie that follows loads
// all the same, and the host still learns what went wrong.
void KeepSaveErrorAsWarning(EngineSession *session) {
    if (session == nullptr || session->errors.current.code == 0) return;
    session->errors.first = session->errors.current;
    ClearSessionError(session);
}

int32_t StartFrameOf(MovieRecord *record) {
    int32_t frame = 0;
    if (record->startLabel[0] != 0) frame = FindLabelFrame(&record->labels, record->startLabel);
    if (frame <= 0) frame = record->startFrame;
    return frame < 1 ? 1 : frame;
}

// Loads the file into the record with a stand-in stage, so that nothing of
// the load reaches the stage a movie shows.
int32_t LoadIntoRecord(MovieRecord *record, const FileSpec *spec, int32_t loadFlags) {
    StageBuffer scratch{};
    scratch.owner = record->movie;
    AttachPlayerStage(record->player, &scratch);
    int32_t r = LoadMovieWaiting(record->player, spec, 0, 0, loadFlags);
    AttachPlayerStage(record->player, nullptr);
    record->loadInProgress = r == kLoadPendingAnswer ? 1 : 0;
    return r;
}

} // namespace

void SetFrameRangePreloadProc(FrameRangePreloadProc proc) {
    gFrameRangePreload = proc != nullptr ? proc : WalkPreloadFrameRange;
}

int32_t AddPreloadedMovie(EngineSession *session, KvlHandle record) {
    if (session == nullptr || record == nullptr) return 0;
    if (session->preloadedMovies == nullptr) session->preloadedMovies = KvlListNew(sizeof(void *));
    if (session->preloadedMovies == nullptr) return 0;
    (void)kListGrowth; // the support library's lists grow by doubling, which covers the 16 a time
    return KvlListAppendPtr(session->preloadedMovies, record) ? 1 : 0;
}

KvlHandle TakePreloadedMovieRecord(EngineSession *session, const FileSpec *spec, int32_t remove) {
    int32_t i = IndexOf(session, spec);
    if (i < 0) return nullptr;
    auto handle = static_cast<KvlHandle>(KvlListGetPtr(session->preloadedMovies, i));
    if (remove) KvlListRemove(session->preloadedMovies, i);
    return handle;
}

int32_t FindPreloadedMovie(EngineSession *session, const FileSpec *spec) { return IndexOf(session, spec) >= 0 ? 1 : 0; }

KvlHandle TakePreloadedMovie(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr) return nullptr;
    SessionContextScope scope(session->session);
    return TakePreloadedMovieRecord(session, spec, 1);
}

int32_t UnloadPreloadedMovie(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr) return 0;
    SessionContextScope scope(session->session);
    KvlHandle handle = TakePreloadedMovieRecord(session, spec, 1);
    if (handle == nullptr) return 0;
    DisposePreloadedMovie(&handle);
    return 1;
}

int32_t SaveMovieOnLeave(EngineMovie *movie) {
    MovieRecord *r = movie != nullptr ? movie->record : nullptr;
    if (r == nullptr || !r->fileOpen || !r->saveOnLeave) return 1;
    int32_t ok = SaveMovieAndCasts(r, nullptr, 1, 0);
    // The movie is being left either way: a failed save is not tried again
    // by the next step of the same load.
    r->saveOnLeave = 0;
    if (!ok) KeepSaveErrorAsWarning(movie->session);
    return ok;
}

int32_t PreloadMovieRecord(EngineMovie *movie, const FileSpec *spec, int32_t first, int32_t last, int32_t loadFlags,
                           int32_t rangeOption, uint32_t flags, const char *label, int32_t frame) {
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr || spec == nullptr) return 0;
    EngineSession *es = movie->session;
    MovieContextScope scope(movie);
    ClearSessionError(es); // the load's own errors are the ones that count
    KvlHandle handle = TakePreloadedMovieRecord(es, spec, 0);
    const bool listed = handle != nullptr;
    if (listed && (flags & kPreloadAgain) == 0) return 1;
    if (!listed) {
        handle = KvlNewHandleClear(sizeof(MovieRecord));
        if (handle == nullptr) {
            SetSessionError(es, kErrOutOfMemory);
            return 0;
        }
        MovieRecord *record = RecordIn(handle);
        if (!MovieOpen(movie, record, 0)) {
            if (GetSessionError(es) == 0) SetSessionError(es, kErrOutOfMemory);
            KvlDisposeHandle(handle);
            return 0;
        }
        SetMovieIsHostInstance(record->stage, 1);
    }
    MovieRecord *record = RecordIn(handle);
    record->startFrame = frame;
    std::memset(record->startLabel, 0, sizeof record->startLabel);
    if (label != nullptr) std::strncpy(record->startLabel, label, sizeof record->startLabel - 1);
    int32_t r = LoadIntoRecord(record, spec, loadFlags);
    if (r != kLoadFailedAnswer && r != kLoadPendingAnswer) {
        if (first > 0) gFrameRangePreload(record, first, last >= first ? last : first, rangeOption);
        r = 1;
    }
    if (r == kLoadFailedAnswer) {
        // A record that was listed goes as well: it holds no movie now.
        if (listed) TakePreloadedMovieRecord(es, spec, 1);
        DisposePreloadedMovie(&handle);
        return 0;
    }
    if (!listed && !AddPreloadedMovie(es, handle)) {
        DisposePreloadedMovie(&handle);
        SetSessionError(es, kErrOutOfMemory);
        return 0;
    }
    return r;
}

int32_t SwitchToPreloadedMovie(EngineMovie *movie, const FileSpec *spec, int32_t deferPlay) {
    MovieRecord *current = movie != nullptr ? movie->record : nullptr;
    if (current == nullptr || movie->session == nullptr) return 0;
    EngineSession *es = movie->session;
    KvlHandle handle = TakePreloadedMovieRecord(es, spec, 0);
    MovieRecord *preloaded = RecordIn(handle);
    // Half a movie is no movie to switch to: the file is loaded afresh, and
    // the preload stays listed to be carried on.
    if (preloaded == nullptr || !preloaded->loaded || preloaded->loadInProgress) return 0;
    TakePreloadedMovieRecord(es, spec, 1);
    SaveMovieOnLeave(movie);

    // The engine movie's settings carry over; the stage's updates start enabled.
    preloaded->openFlagBit0 = current->openFlagBit0;
    preloaded->preloadEventAbort = current->preloadEventAbort;
    preloaded->centerStage = current->centerStage;
    preloaded->switchColorDepth = current->switchColorDepth;
    preloaded->stageUpdatesDisabled = 0;
    const int32_t fixStageSize = current->fixStageSize;
    preloaded->fixStageSize = 1; // the stage keeps its size through the switch
    MovieInstance *instance = movie->instance;
    if (instance != nullptr && MovieInstanceIsActive(instance)) ApiRemoveUserMenus(current->stage);

    preloaded->movie = movie;
    ScorePlayer *oldPlayer = current->player;
    MovieTakeOver(current, handle);
    MovieRecord *record = movie->record;
    // Callers up the stack run under the movie's context: they go on under
    // the player that now plays it.
    for (ContextFrame *f = ContextTop(); f != nullptr; f = f->next)
        if (f->kind == kContextMovie && f->value == reinterpret_cast<uintptr_t>(oldPlayer))
            f->value = reinterpret_cast<uintptr_t>(record->player);
    SetStageMovieInstance(record->stage, instance);
    AttachPlayerStage(record->player, &movie->stage);
    ResetStagePalette(&movie->stage);
    PlaceStageOnScreens(record->player, 1);
    uint8_t colour[4];
    GetMovieStageColor(record, colour);
    if (movie->stage.offscreen != nullptr) SetStageColor(record, &movie->stage, colour);
    const int32_t centre = record->centerStage;
    if (MovieIsSessionMain(movie)) record->centerStage = 1;
    PlaceStageOnScreens(record->player, 1);
    record->centerStage = centre;

    int32_t ok = PrepareStageForMovie(record->player);
    if (ok) {
        const int32_t frame = StartFrameOf(record);
        StageNewMovieRefresh(record->stage, &record->spec);
        SetStageMovieSwitched(record->stage, 1);
        GoMovieToFrame(movie, static_cast<int32_t>(kGoAfterLoad), frame);
        if (instance != nullptr) MovieInstanceSetStageWindow(instance, movie->stage.window, 1, 0);
        record->startFrame = frame;
        if (deferPlay) {
            record->startPending = 1;
        } else if (instance != nullptr) {
            MovieInstancePlay(instance);
            MovieInstancePlaySync(instance, frame);
        }
    }
    if (movie->record != nullptr) movie->record->fixStageSize = fixStageSize;
    return ok;
}

void StartMovieAfterGo(EngineMovie *movie) {
    MovieRecord *r = movie != nullptr ? movie->record : nullptr;
    if (r == nullptr || !r->startPending) return;
    MovieContextScope scope(movie);
    const int32_t frame = r->startFrame < 1 ? 1 : r->startFrame;
    if (movie->instance != nullptr) {
        MovieInstancePlay(movie->instance);
        MovieInstancePlaySync(movie->instance, frame);
    }
    if (movie->record != nullptr) movie->record->startPending = 0;
}
