// Engine movies, their records and stage contexts, and the movie-instance
// exports that make and dispose them.
#include "core/movie.h"

#include <cfenv>
#include <cstdio>
#include <cstring>

#include "cast/script_members.h"
#include "core/context.h"
#include "core/script_session.h"
#include "core/session_errors.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/script_api.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

namespace {

constexpr int32_t kDefaultReleaseLevel = 0x700;
// The words of a MovieInstance that the engine owns; the rest are the host's.
constexpr int kInstanceEngineWords = 15;

// ---- script services of the player side ------------------------------------------
// The session's engine asks these while a movie's scripts run. They are set
// when a session's first movie opens, and only where nothing is set yet.

StageContext *StageOfContext(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ExecContextHolder *holder = context->servingHolder != nullptr ? context->servingHolder : context->holder;
    return holder != nullptr ? static_cast<StageContext *>(holder->owner) : nullptr;
}

ScriptMemberStore *CastOfContext(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    MovieRecord *record = stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
    return record != nullptr ? record->scriptMembers : nullptr;
}

int32_t MovieCastLibCount(ExecContext *context) { return CastOfContext(context) != nullptr ? 1 : 0; }

int32_t MovieCastLibScriptContext(ExecContext *context, int32_t castLib) {
    ScriptMemberStore *store = CastOfContext(context);
    return store != nullptr && castLib == 1 ? store->contextNumber : 0;
}

PlaybackSession *SessionOfContext(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr && state->session != nullptr ? state->session->session : nullptr;
}

// Hands a compile or runtime error to the host's script-error report; its
// answer 4 halts the movie, 5 quits the player.
void ReportMovieScriptError(ExecContext *context, int32_t base, int32_t n) {
    if (base != 2000 && base != 2600) return; // base 0 only marks the stage
    PlaybackSession *session = SessionOfContext(context);
    auto report = HostProc<HostScriptErrorProc>(SessionPlayer(session), HR_SCRIPT_ERROR_REPORT);
    if (report == nullptr) return;
    StageContext *stage = StageOfContext(context);
    MovieInstance *instance = stage != nullptr ? stage->instance
                                               : reinterpret_cast<MovieInstance *>(session->word[PS_MAIN_INSTANCE]);
    // A runtime error's detail is the value it is about; a compile error's
    // line text is the line with the error marker, its detail the line's number.
    PascalBuffer message, line, detail;
    PascalSetEmpty(line);
    PascalSetEmpty(detail);
    if (base == 2000) {
        const ScriptValue *value = context != nullptr ? &context->values.errorValue : nullptr;
        RuntimeErrorMessage(context != nullptr ? &context->values : nullptr, n, value, message);
        if (value != nullptr && value->type != kValueNull) PrintValueToBuffer(&context->values, value, detail);
    } else {
        int32_t number = DescribeCompileError(n, message, line);
        if (number > 0) {
            char digits[16];
            int length = std::snprintf(digits, sizeof digits, "%d", number);
            PascalFromBytes(detail, digits, static_cast<size_t>(length));
        }
    }
    int32_t answer = report(instance, session->word[PS_HOST_VALUE], base == 2000 ? 1 : 0, message, line, detail, n);
    if (instance != nullptr && (answer == 4 || answer == 5))
        Word(instance, MI_PENDING_REQUEST) = answer == 4 ? 2 : 3;
}

// The message window: each piece goes to the host's text output, a line end as "\n".
int MessageWindowToHost(void *arg, const uint8_t *piece) {
    auto *ss = static_cast<ScriptSession *>(arg);
    auto output = HostProc<HostTextOutputProc>(SessionPlayer(ss != nullptr ? ss->session : nullptr), HR_TEXT_OUTPUT);
    if (output == nullptr || piece == nullptr) return 1;
    const auto *text = reinterpret_cast<const char *>(piece + 1);
    size_t n = PascalLength(piece), start = 0;
    char line[kPascalMaxChars + 1];
    for (size_t i = 0; i <= n; ++i) {
        bool end = i == n;
        bool lineEnd = !end && (text[i] == '\r' || text[i] == '\n');
        if (!end && !lineEnd) continue;
        if (i > start) {
            std::memcpy(line, text + start, i - start);
            line[i - start] = '\0';
            output(line);
        }
        if (lineEnd) {
            output("\n");
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        }
        start = i + 1;
    }
    return 1;
}

int32_t InstallMovieScriptServices(ScriptSession *ss) {
    ScriptEngineState *state = &ss->engine;
    ScriptHostHooks &hooks = state->hooks;
    if (hooks.castLibCount == nullptr && hooks.castLibScriptContext == nullptr) {
        hooks.castLibCount = MovieCastLibCount;
        hooks.castLibScriptContext = MovieCastLibScriptContext;
    }
    if (hooks.reportError == nullptr) hooks.reportError = ReportMovieScriptError;
    if (state->values.messageSink == nullptr) SetMessageWindowSink(&state->values, MessageWindowToHost, ss);
    SymbolId put = InternCName("put");
    if (put < 0) return 0;
    if (FindBuiltin(state, put) < 0 && !RegisterLanguageBuiltins(state)) return 0;
    return 1;
}

// ---- the start-up script ------------------------------------------------------------

constexpr size_t kMaxStartupScriptBytes = 1u << 24; // far beyond any script text

// "PARLO.INI" beside the library, compiled into a script context of its own
// and its first handler run.
void RunStartupScript(StageContext *stage) {
    std::fesetenv(FE_DFL_ENV);
    FileSpec spec;
    if (!KvlLibraryFolder(&spec) || !KvlFileSpecAppendName(&spec, "PARLO.INI")) return;
    int32_t error = 0;
    KvlStream *file = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (file == nullptr) return;
    uint64_t size = KvlStreamSize(file);
    KvlHandle text = size > 0 && size <= kMaxStartupScriptBytes ? KvlNewHandle(static_cast<size_t>(size)) : nullptr;
    if (text != nullptr && KvlStreamRead(file, KvlHandleData(text), static_cast<size_t>(size)) != 0) {
        KvlDisposeHandle(text);
        text = nullptr;
    }
    KvlStreamClose(file);
    ExecContext *context = stage->holder.context;
    int32_t slot = text != nullptr ? AddScriptContextSlot(context) : 0;
    KvlHandle script = slot != 0 ? CompileScriptText(context, slot, text, 5, 0) : nullptr;
    KvlDisposeHandle(text); // the compiler keeps its own copy
    if (slot != 0 && script == nullptr) RemoveScriptContextSlot(context, slot);
    if (script != nullptr && !ScriptIsEmpty(context, script)) RunScriptEventHandler(context, script, 0);
}

void RunStartupScriptOnce(StageContext *stage) {
    static bool ran = false;
    if (ran) return;
    ran = true;
    RunStartupScript(stage);
}

// ---- records ----------------------------------------------------------------------

StageContext *StageContextNew(MovieInstance *instance, ScorePlayer *player) {
    PlaybackSession *session = reinterpret_cast<PlaybackSession *>(Word(instance, MI_SESSION));
    ScriptSession *ss = SessionScript(session);
    auto *movie = reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE));
    if (ss == nullptr) return nullptr;
    auto *stage = static_cast<StageContext *>(KvlNewPtrClear(sizeof(StageContext)));
    if (stage == nullptr) return nullptr;
    stage->scriptSession = ss;
    if (player == nullptr) player = movie->record != nullptr ? movie->record->player : nullptr;
    stage->movie = movie;
    // Without nested players the stage window belongs to the player itself.
    stage->player = player;
    stage->stageOwner = player;
    stage->instance = instance;
    if (!CreateExecContext(&stage->holder, &ss->engine, stage)) {
        DestroyExecContext(&stage->holder);
        KvlDisposePtr(stage);
        return nullptr;
    }
    stage->hostInstance = 0;
    stage->releaseLevel = kDefaultReleaseLevel;
    stage->active = 1;
    return stage;
}

void StageContextFree(StageContext *stage) {
    DestroyExecContext(&stage->holder);
    KvlDisposePtr(stage);
}

ExecContext *SessionContextOf(EngineSession *es) {
    ScriptSession *ss = es != nullptr ? SessionScript(es->session) : nullptr;
    return ss != nullptr ? ss->holder.context : nullptr;
}

int32_t EngineMovieOpen(EngineMovie *movie, uint16_t flags) {
    movie->record->openFlagBit0 = flags & 1;
    movie->openFlags = flags;
    movie->openWord = 1;
    EngineSession *es = movie->session;
    std::memset(&es->errors.first, 0, sizeof es->errors.first);
    std::memset(&es->errors.current, 0, sizeof es->errors.current);
    std::memset(&es->errors.last, 0, sizeof es->errors.last);
    return MovieOpen(movie, movie->record, 1);
}

void EngineMovieClose(EngineMovie *movie) {
    MovieDispose(movie->record, nullptr);
    KvlListDispose(movie->events);
    movie->events = nullptr;
}

} // namespace

StageContext *StageContextCreate(ScriptSession *session, MovieInstance *instance, ScorePlayer *player) {
    if (session == nullptr || instance == nullptr || Word(instance, MI_ENGINE_MOVIE) == 0) return nullptr;
    return StageContextNew(instance, player);
}

int32_t StageContextDispose(StageContext **stage) {
    if (stage == nullptr || *stage == nullptr) return 0;
    StageContextFree(*stage);
    *stage = nullptr;
    return 1;
}

StageContext *MovieStageContextFast(EngineMovie *movie) {
    return movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
}

int32_t MovieOpen(EngineMovie *movie, MovieRecord *record, int32_t withStage) {
    (void)withStage;
    record->movie = movie;
    record->player = static_cast<ScorePlayer *>(KvlNewPtrClear(sizeof(ScorePlayer)));
    if (record->player == nullptr) {
        MovieDispose(record, nullptr);
        return 0;
    }
    record->player->record = record;
    ScriptSession *ss = SessionScript(movie->session->session);
    record->stage = StageContextCreate(ss, movie->instance, record->player);
    if (record->stage == nullptr || !InstallMovieScriptServices(ss)) {
        MovieDispose(record, nullptr);
        return 0;
    }
    // The movie's internal cast; its script context lives in the session's engine.
    record->scriptMembers = ScriptMemberStoreNew(movie->session, record->stage->holder.context);
    if (record->scriptMembers == nullptr) {
        MovieDispose(record, nullptr);
        return 0;
    }
    return 1;
}

void MovieDispose(MovieRecord *record, StageContext *oldStage) {
    (void)oldStage;
    if (record == nullptr) return;
    StageContextDispose(&record->stage);
    // What the movie loaded: its cast's scripts are released in the session's context.
    EngineSession *es = record->movie != nullptr ? record->movie->session : nullptr;
    ScriptMemberStoreDispose(record->scriptMembers, SessionContextOf(es));
    record->scriptMembers = nullptr;
    KvlDisposePtr(record->player);
    record->player = nullptr;
}

EngineMovie *EngineMovieNew(MovieInstance *instance, PlaybackSession *session, SnvWord window, uint16_t flags) {
    (void)window;
    EngineSession *es = SessionEngine(session);
    if (instance == nullptr || es == nullptr || es->movies == nullptr) return nullptr;
    Word(instance, MI_SESSION) = reinterpret_cast<SnvWord>(session);
    auto *movie = static_cast<EngineMovie *>(KvlNewPtrClear(sizeof(EngineMovie)));
    if (movie == nullptr || !KvlListAppendPtr(es->movies, movie)) {
        KvlDisposePtr(movie);
        SetSessionError(es, kErrOutOfMemory);
        return nullptr;
    }
    movie->session = es;
    movie->instance = instance;
    Word(instance, MI_ENGINE_MOVIE) = reinterpret_cast<SnvWord>(movie);
    movie->record = static_cast<MovieRecord *>(KvlNewPtrClear(sizeof(MovieRecord)));
    if (movie->record != nullptr) movie->openResult = EngineMovieOpen(movie, flags);
    if (movie->openResult != 0 && GetSessionError(es) == 0) return movie;
    if (GetSessionError(es) == 0) SetSessionError(es, kErrOutOfMemory);
    SessionErrorBlock errors;
    SaveSessionErrors(es, &errors);
    EngineMovieDispose(movie);
    RestoreSessionErrors(es, &errors);
    Word(instance, MI_ENGINE_MOVIE) = 0;
    return nullptr;
}

int32_t EngineMovieDispose(EngineMovie *movie) {
    if (movie == nullptr) return 0;
    EngineSession *es = movie->session;
    int32_t ok = 1;
    if (es != nullptr) {
        {
            ContextFrame frame;
            PushMovieContext(&frame, movie->record != nullptr ? movie->record->player : nullptr);
            if (movie->record != nullptr) EngineMovieClose(movie);
            PopContext(&frame);
        }
        ok = GetSessionError(es) == 0 ? 1 : 0;
        for (int32_t i = KvlListCount(es->movies) - 1; i >= 0; --i)
            if (KvlListGetPtr(es->movies, i) == movie) KvlListRemove(es->movies, i);
    }
    KvlDisposePtr(movie->record);
    std::memset(movie, 0, sizeof *movie);
    KvlDisposePtr(movie);
    return ok;
}

// ---- exports ----------------------------------------------------------------------

extern "C" void MovieInstanceDispose(MovieInstance *instance, int32_t sendStop) {
    (void)sendStop; // stopping a playing movie comes with the score player
    if (instance == nullptr) return;
    if (Word(instance, MI_VALID) != 0) {
        Word(instance, MI_VALID) = 0;
        EngineMovieDispose(reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE)));
    }
    for (int i = 0; i < kInstanceEngineWords; ++i) Word(instance, i) = 0;
}

extern "C" int32_t MovieInstanceCreate(MovieInstance *instance, PlaybackSession *session, SnvWord window,
                                       uint32_t flags, int32_t *errorCode, char *errorText, int32_t errorSize) {
    if (instance == nullptr) return 0;
    std::memset(instance, 0, sizeof *instance);
    if (session == nullptr || session->word[PS_OPEN] == 0 || SessionScript(session) == nullptr) return 0;
    EngineMovie *movie = nullptr;
    {
        SessionContextScope scope(session);
        movie = EngineMovieNew(instance, session, window, static_cast<uint16_t>(flags));
    }
    if (movie != nullptr) {
        movie->record->stage->hostInstance = 1;
        {
            MovieContextScope scope(movie);
            RunStartupScriptOnce(movie->record->stage);
        }
        Word(instance, MI_VALID) = 1;
        return 1;
    }
    if (errorCode != nullptr && errorText != nullptr && errorSize > 0)
        *errorCode = TakeSessionError(SessionEngine(session), errorText, errorSize);
    MovieInstanceDispose(instance, 0);
    return 0;
}

extern "C" StageContext *GetMovieStageContext(EngineMovie *movie) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    return MovieStageContextFast(movie);
}
