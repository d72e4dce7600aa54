#include "parlo/player/navigation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/grow_array.h"
#include "core/base/session_errors.h"
#include "core/base/stage_pause.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/navigation_movie_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/player/system_props.h"
#include "parlo/values/symbols.h"
#include "score/frame_buffer.h"
#include "score/frame_labels.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_api_calls.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/resources.h"

namespace {

constexpr int32_t kMovieEventFrameChanged = 19;
constexpr int32_t kErrNoMemory = 2;
constexpr uint32_t kUnableToOpenFile = 65422;
// The linked-file search kind for a movie a script names.
constexpr int32_t kLinkedMovieSearch = 21;
// A frame number past the last frame is held this far past it.
constexpr int32_t kFramesPastTheLast = 8000;

void RaiseFrameError(ExecContext *context, const ScriptValue &value) {
    RaiseErrorWithValue(&context->values, kErrFrameNotDefined, value.type, value.data);
}

// Moves the movie's own score player to the frame: it reads as the current
// frame at once, and the next frame step plays it.
bool GoToFrameInStage(PlayerScope &scope, int32_t frame) {
    if (scope.player == nullptr || !PlayerReady(scope.player)) return false;
    MovieContextScope movieScope(scope.movie);
    if (!GoToPlayerFrame(scope.player, frame, 0)) return false;
    PostMovieEvent(scope.movie, nullptr, kMovieEventFrameChanged, 0, 0);
    // A jump cancels a pause.
    if (scope.stage->pausedFrame >= 0) scope.stage->pausedFrame = kStageNotPaused;
    scope.stage->minStepTime = 0;
    return true;
}

PlayEntry *RingEntry(ExecContext *context, int32_t i) {
    return static_cast<PlayEntry *>(GrowArrayAt(context->playRing, i));
}

// The alert a movie that cannot be opened ends in: the movie's alert hook
// when it takes it, else the player's alert box.
void CannotOpenMovie(ExecContext *context, const char *path, const char *reason) {
    if (OfferAlertToHook(context, kAlertFile, path, InternCName("movie"), InternCName("movie")) != 0) return;
    char text[400];
    if (reason != nullptr && reason[0] != 0) std::snprintf(text, sizeof text, "%s", reason);
    else std::snprintf(text, sizeof text, KvlStringResource(kUnableToOpenFile), path);
    PlayerAlertBox(context, text, nullptr);
}

// A movie named by a script: a name without a folder is looked for beside
// the playing movie, then through the movie's linked-file search.
bool FindMovieFile(const PlayerScope &scope, const std::string &name, FileSpec *spec) {
    if (name.empty() || scope.movie == nullptr || scope.record == nullptr) return false;
    std::string path = name;
    if (path[0] != '/' && scope.record->spec.path[0] != 0) {
        FileSpec folder = scope.record->spec;
        if (KvlFileSpecFolderOf(&folder)) path = std::string(folder.path) + "/" + path;
    }
    if (!KvlFileSpecSet(spec, SNV_LOCATION_LOCAL, path.c_str())) return false;
    if (KvlFileExists(spec)) return true;
    FileSpec named{};
    if (!KvlFileSpecSet(&named, SNV_LOCATION_LOCAL, name.c_str())) return false;
    if (MovieFindLinkedFile(scope.movie, nullptr, &named, kLinkedMovieSearch, 0) != 1 || !KvlFileExists(&named))
        return false;
    *spec = named;
    return true;
}

// The movie is opened once the scripts running now have returned: they are
// the old movie's, and opening another frees them. Until then the playhead
// stays where it is.
void ScheduleMovieSwitch(ExecContext *context, const PlayerScope &scope, const std::string &path, const char *label,
                         int32_t frame, bool loadOnly) {
    FileSpec spec{};
    if (scope.stage == nullptr || !FindMovieFile(scope, path, &spec)) {
        CannotOpenMovie(context, path.c_str(), nullptr);
        return;
    }
    StageContext *stage = scope.stage;
    stage->movieSwitchPending = 1;
    stage->movieSwitchSpec = spec;
    // Loaded without a step to the frame, the movie starts where a load
    // starts it: on its label when one is named, else on its first frame.
    stage->movieSwitchFrame = !loadOnly && frame >= 1 ? frame : 1;
    stage->movieSwitchLabel[0] = 0;
    if (label != nullptr) std::snprintf(stage->movieSwitchLabel, sizeof stage->movieSwitchLabel, "%s", label);
    stage->goFlag = 1;
}

} // namespace

// Opens the pending movie in place of the stage's: the old movie stops
// (stopMovie, its behaviours end), the new one loads, reads ahead its
// members and starts on the label or frame asked for, and plays on.
void PerformMovieSwitch(StageContext *stage) {
    if (stage == nullptr || !stage->movieSwitchPending || stage->movie == nullptr) return;
    stage->movieSwitchPending = 0;
    const FileSpec spec = stage->movieSwitchSpec;
    const std::string label = stage->movieSwitchLabel;
    int32_t frame = stage->movieSwitchFrame;
    EngineMovie *movie = stage->movie;
    MovieInstance *instance = movie->instance;
    if (instance == nullptr) return;
    if (ExecContext *context = stage->holder.context) CancelScoreRecording(context);
    // A preloaded movie takes over and starts itself on the frame its
    // preload named.
    const bool preloaded = NavigationMovie()->findPreloadedMovie(movie->session, &spec) != 0;
    const bool playing = instance->word[MI_PLAY_STATE] == 1;
    char error[256] = "";
    int32_t code = 0;
    const int32_t loaded = MovieInstanceLoad(instance, &spec, 0, &code, error, sizeof error, 1, 0);
    if (loaded != 1) {
        // The movie the stage holds now (the old one, or what a failed load
        // left) takes the alert; the host hears of the failure too.
        StageContext *now = movie->record != nullptr ? movie->record->stage : nullptr;
        if (now != nullptr) now->goFlag = 0;
        if (now != nullptr && now->holder.context != nullptr) CannotOpenMovie(now->holder.context, spec.path, error);
        return;
    }
    MovieInstancePreload(instance, nullptr, nullptr, 0);
    if (preloaded && !NavigationMovie()->findPreloadedMovie(movie->session, &spec)) return;
    MovieRecord *record = movie->record;
    if (record != nullptr && !label.empty()) {
        const int32_t at = FindLabelFrame(&record->labels, label.c_str());
        if (at > 0) frame = at;
    }
    if (record != nullptr && record->player != nullptr) {
        const int32_t last = GetPlayerFrameCount(record->player);
        if (frame > last) frame = last > 0 ? last : 1;
    }
    // The old movie's go held its frame: the new movie's first frame is
    // entered afresh.
    if (StageContext *now = record != nullptr ? record->stage : nullptr) {
        now->goFlag = 0;
        now->enterFrameSent = 0;
    }
    // The load stopped the movie: a movie that was playing plays again
    // before its first frame is stepped; one that was not waits on the frame.
    if (!playing) {
        ApiGoToMovieFrame(movie, frame, 0);
        return;
    }
    MovieInstancePlay(instance);
    MovieInstancePlaySync(instance, frame);
}

int32_t MarkerFrame(ExecContext *context, int32_t n) {
    PlayerScope scope = PlayerScopeOf(context);
    const FrameLabelList *labels = scope.record != nullptr ? &scope.record->labels : nullptr;
    int32_t count = labels != nullptr ? LabelCount(labels) : 0;
    if (count == 0) return 1;
    int32_t current = CurrentMovieFrame(context);
    int32_t i = LabelIndexForFrame(labels, current);
    if (i > count || LabelFrame(labels, i) != current) --i;
    int64_t target = int64_t{i} + n;
    if (target < 1) target = 1;
    if (target > count) target = count;
    return LabelFrame(labels, static_cast<int32_t>(target));
}

void GoToFrameValue(ExecContext *context, int32_t flags, ScriptValue frame, KvlHandle movieName) {
    ValueContext *v = &context->values;
    int32_t number = 0;
    std::string label;
    if (frame.type == kValueInteger) {
        number = ValueInt(frame);
        flags |= kGoFrameNumber;
    } else if (ValueIsFloat(frame.type)) {
        double d = 0;
        ValueToFloat(v, &frame, &d);
        number = std::isfinite(d) && std::fabs(d) < 2147483647.0 ? static_cast<int32_t>(std::trunc(d)) : 0;
        flags |= kGoFrameNumber;
    } else if (ValueIsString(frame.type)) {
        size_t n = 0;
        const char *text = StringValueLock(&frame, &n);
        label.assign(text != nullptr ? text : "", n > 255 ? 255 : n);
        StringValueUnlock(&frame);
        flags |= kGoFrameLabel;
    } else if (frame.type == kValueSymbol) {
        SymbolId s = ValueInt(frame);
        int32_t marker = s == InternCName("next")       ? 1
                         : s == InternCName("loop")     ? 0
                         : s == InternCName("previous") ? -1
                                                        : 2;
        if (marker == 2) {
            RaiseFrameError(context, frame);
            KvlDisposeHandle(movieName);
            return;
        }
        number = MarkerFrame(context, marker);
        flags |= kGoFrameNumber;
    } else {
        RaiseFrameError(context, frame);
        ReleaseValue(v, frame);
        KvlDisposeHandle(movieName);
        return;
    }
    PlayerScope scope = PlayerScopeOf(context);
    bool ok = true;
    if (movieName != nullptr) {
        std::string path(static_cast<const char *>(KvlHandleData(movieName)),
                         strnlen(static_cast<const char *>(KvlHandleData(movieName)), KvlGetHandleSize(movieName)));
        if (path.size() > 260) path.resize(260);
        KvlDisposeHandle(movieName);
        movieName = nullptr;
        // A safe-player movie stays within what it may open, and without the
        // host's leave it may open no other movie.
        if (IsSafePlayer(context)) {
            RaiseUnsupportedCommand(context, "go");
            ReleaseValue(v, frame);
            return;
        }
        ScheduleMovieSwitch(context, scope, path, (flags & kGoFrameLabel) != 0 ? label.c_str() : nullptr, number,
                            (flags & kGoLoadOnly) != 0);
        ReleaseValue(v, frame);
        return;
    }
    if (scope.player != nullptr) {
        if ((flags & kGoFrameLabel) != 0) {
            number = FindLabelFrame(&scope.record->labels, label.c_str());
            if (number == 0) ok = false;
        } else {
            int32_t last = GetPlayerFrameCount(scope.player);
            if (number > last + kFramesPastTheLast) number = last + kFramesPastTheLast;
        }
        if (ok && (flags & kGoLoadOnly) == 0) ok = number >= 1 && GoToFrameInStage(scope, number);
        if (ok && (flags & kGoLoadOnly) == 0 && scope.stage->exitFrameMark)
            NavigationMovie()->enterFrameAtOnce(scope.stage);
    }
    if (!ok) RaiseFrameError(context, frame);
    ReleaseValue(v, frame);
}

// ---- the two-phase open --------------------------------------------------------------------

namespace {

// A saved state: the session it was made in and the movie's file.
struct SavedMovieState {
    EngineSession *session;
    FileSpec spec;
};

} // namespace

uint32_t OpenMovieInInstance(ExecContext *context, const char *path, const char *label, int32_t frame,
                             KvlHandle *savedState, int32_t *done) {
    if (done != nullptr) *done = 0;
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.stage == nullptr || scope.movie == nullptr) return kOpenMovieFailed;
    // A safe-player movie opens no other movie (no host leave is offered).
    if (IsSafePlayer(context)) return kOpenMovieFailed;
    SavedMovieState state{};
    const bool haveState =
        savedState != nullptr && *savedState != nullptr && KvlGetHandleSize(*savedState) == sizeof(SavedMovieState);
    if (haveState) {
        std::memcpy(&state, KvlHandleData(*savedState), sizeof state);
    } else {
        state.session = scope.movie->session;
        if (path == nullptr || !FindMovieFile(scope, path, &state.spec)) return kOpenMovieFailed;
    }
    if (savedState != nullptr && !haveState) {
        // The first phase: only the state is made; nothing is opened yet.
        *savedState = KvlNewHandle(sizeof state);
        if (*savedState == nullptr) return kOpenMovieFailed;
        std::memcpy(KvlHandleData(*savedState), &state, sizeof state);
        return 0;
    }
    if (haveState) {
        const char *start = label != nullptr && label[0] != 0 ? label : nullptr;
        const int32_t r =
            NavigationMovie()->preloadMovie(scope.movie, &state.spec, 1, 1, 0, 0, 0, start, frame >= 1 ? frame : 1);
        if (r != 1 && r != 2) {
            TakeSessionError(scope.movie->session, nullptr, 0);
            if (done != nullptr) *done = 1;
            return kOpenMovieFailed;
        }
        // Still arriving: asked again later.
        if (r == 2) return 0;
    }
    // Components open the movie without a step to the frame: a preloaded
    // movie starts where its preload was told to, another on the label.
    ScheduleMovieSwitch(context, scope, state.spec.path, label != nullptr && label[0] != 0 ? label : nullptr, frame,
                        true);
    const bool scheduled = scope.stage->movieSwitchPending != 0;
    if (savedState != nullptr) {
        KvlDisposeHandle(*savedState);
        *savedState = nullptr;
    }
    if (done != nullptr) *done = 1;
    return scheduled ? 0u : static_cast<uint32_t>(kOpenMovieFailed);
}

void FreeSavedMovieState(KvlHandle *holder) {
    if (holder == nullptr || *holder == nullptr) return;
    KvlHandle h = *holder;
    *holder = nullptr;
    if (KvlGetHandleSize(h) == sizeof(SavedMovieState)) {
        SavedMovieState state{};
        std::memcpy(&state, KvlHandleData(h), sizeof state);
        if (state.session != nullptr) NavigationMovie()->unloadPreloadedMovie(state.session, &state.spec);
    }
    KvlDisposeHandle(h);
}

// ---- the play-return ring ---------------------------------------------------------------

int32_t PlayReturnCount(ExecContext *context) {
    return context->playRing != nullptr ? static_cast<int32_t>(GrowArrayCount(context->playRing)) : 0;
}

int32_t PushPlayReturn(ExecContext *context, int32_t withMovie) {
    if (PlayReturnCount(context) >= kPlayReturnLimit) {
        RaiseError(&context->values, kErrPlayReturnsFull);
        return 0;
    }
    PlayEntry entry{-1, nullptr, 0};
    StageContext *stage = StageOfContext(context);
    if (context->playPendingFrame > 0) {
        entry.frame = context->playPendingFrame;
        context->playPendingFrame = -1;
    } else {
        entry.frame = CurrentMovieFrame(context) + (stage != nullptr && stage->exitFrameMark ? 1 : 0);
    }
    if (context->playPendingName != nullptr || !withMovie) {
        entry.movieName = context->playPendingName;
        context->playPendingName = nullptr;
    } else {
        // play done comes back to this movie's file.
        PlayerScope scope = PlayerScopeOf(context);
        const char *path = scope.record != nullptr ? scope.record->spec.path : "";
        const size_t n = strnlen(path, sizeof scope.record->spec.path);
        if (n > 0 && (entry.movieName = KvlNewHandle(n + 1)) != nullptr) {
            std::memcpy(KvlHandleData(entry.movieName), path, n);
            static_cast<char *>(KvlHandleData(entry.movieName))[n] = 0;
        }
    }
    if (GrowArrayAppend(context->playRing, &entry) < 0) {
        KvlDisposeHandle(entry.movieName);
        RaiseError(&context->values, kErrNoMemory);
        return 0;
    }
    return 1;
}

namespace {

// A handler may wait for its play return only with nothing native between
// it and the host: the context's outermost run, no tell in progress.
bool CanSuspend(ExecContext *context) { return context->runDepth == 1 && context->tellTarget == nullptr; }

// The saved-frame offset names an activation still on the stack.
bool ActivationOnStack(ExecContext *context, int32_t savedFrame) {
    if (savedFrame < 0) return false;
    for (int32_t f = context->frame.savedFrame; f >= 0;) {
        if (f == savedFrame) return true;
        if (f + kFrameBytes > context->values.stackTop) return false;
        CallFrame older;
        std::memcpy(&older, static_cast<const uint8_t *>(KvlHandleData(context->values.stack)) + f, sizeof older);
        if (older.savedFrame >= f) return false; // frames only go down the stack
        f = older.savedFrame;
    }
    return false;
}

} // namespace

int32_t SuspendForPlayReturn(ExecContext *context) {
    const int32_t count = PlayReturnCount(context);
    // Without a stage no frame plays on, and nothing would ever say play done.
    if (count == 0 || !CanSuspend(context) || context->frame.savedFrame < 0 || StageOfContext(context) == nullptr)
        return 0;
    RingEntry(context, count - 1)->savedFrame = SetReturnState(context);
    return 1;
}

int32_t PopPlayReturn(ExecContext *context) {
    int32_t count = PlayReturnCount(context);
    KvlDisposeHandle(context->playPendingName);
    context->playPendingName = nullptr;
    int32_t savedFrame = -1;
    if (count == 0) {
        context->playPendingFrame = 1;
    } else {
        PlayEntry entry = *RingEntry(context, count - 1);
        GrowArrayRemove(context->playRing, count - 1);
        context->playPendingName = entry.movieName;
        context->playPendingFrame = entry.frame;
        savedFrame = entry.savedFrame;
    }
    if (CanSuspend(context) && ActivationOnStack(context, savedFrame)) {
        // The handler that played resumes after its `play`; the go to the
        // place it played from is made once the run is over.
        UnwindFramesTo(context, savedFrame);
        return 1;
    }
    // The handler stops; the return is made once the run is over.
    context->values.state = kStateUnwind;
    return 0;
}

void GoToPendingPlayReturn(ExecContext *context) {
    if (context->playPendingName == nullptr && context->playPendingFrame <= 0) return;
    KvlHandle movie = context->playPendingName;
    int32_t frame = context->playPendingFrame;
    context->playPendingName = nullptr;
    context->playPendingFrame = -1;
    int32_t savedState = context->values.state;
    int32_t savedError = context->values.errorNumber;
    GoToFrameValue(context, 4, IntegerValue(frame > 0 ? frame : 1), movie);
    // A return that cannot be made is not an error of the run that asked for it.
    context->values.errorNumber = savedError;
    context->values.state = savedState;
}

// ---- puppets of the special channels -------------------------------------------------------

void PuppetTempo(ExecContext *context, int32_t tempo) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return;
    int16_t value = static_cast<int16_t>(tempo);
    PuppetFrameChannel(scope.movie, scope.player, kPuppetKindTempo, &value);
}

void PuppetTransition(ExecContext *context, int32_t code, int32_t time, int32_t chunkSize, int32_t changeArea) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr || code == 0) return;
    uint8_t record[8] = {
        static_cast<uint8_t>(code), static_cast<uint8_t>(time), static_cast<uint8_t>(chunkSize), 0, 0, 0, 0, 0};
    int16_t flag = changeArea != 0 ? 1 : 0;
    std::memcpy(record + 4, &flag, sizeof flag);
    PuppetFrameChannel(scope.movie, scope.player, kPuppetKindBuiltinTransition, record);
}

void PuppetPalette(ExecContext *context, uint32_t castLib, uint32_t member, int32_t speed, int32_t frames) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return;
    // The palette member in the movie's form: its cast index low, member high.
    uint32_t ref = member == 0 ? 0 : (castLib & 0xFFFF) | (member & 0xFFFF) << 16;
    uint8_t record[8] = {0, 0, 0, 0, static_cast<uint8_t>(speed), 0, 0, 0};
    std::memcpy(record, &ref, sizeof ref);
    int16_t count = static_cast<int16_t>(frames);
    std::memcpy(record + 6, &count, sizeof count);
    PuppetFrameChannel(scope.movie, scope.player, kPuppetKindPalette, record);
}

void ArmTimeoutForFrame(ExecContext *context, uint32_t time, int32_t interval) {
    StageContext *stage = StageOfContext(context);
    if (stage == nullptr) return;
    if (stage->minStepTime == 0 || static_cast<int32_t>(time - stage->minStepTime) >= 0)
        stage->minStepTime = time + static_cast<uint32_t>(interval);
}

// ---- interpreter hooks ----------------------------------------------------------------------

namespace {

void PerformPendingPlayReturnHook(ExecContext *context) {
    if (context->values.errorNumber == 0 && context->values.state != kStateError) GoToPendingPlayReturn(context);
}

} // namespace

void InstallNavigationHooks(ScriptEngineState *state) {
    if (state->hooks.performPendingPlayReturn == nullptr)
        state->hooks.performPendingPlayReturn = PerformPendingPlayReturnHook;
}
