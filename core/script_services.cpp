// The script services of the player side (core/script_services.h).
#include "core/script_services.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cast/script_members.h"
#include "core/base/context.h"
#include "core/movie.h"
#include "core/movie_windows.h"
#include "core/pending_events.h"
#include "core/player.h"
#include "core/stage_context.h"
#include "core/timeout_list.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/player/field_text.h"
#include "parlo/player/member_object_props.h"
#include "parlo/player/member_props.h"
#include "parlo/player/menus_prefs.h"
#include "parlo/player/player_builtins.h"
#include "parlo/player/property_bridges.h"
#include "parlo/player/sound_channels.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

namespace {

// The session's engine asks these while a movie's scripts run. They are set
// when a session's first movie opens, and only where nothing is set yet.

int32_t MovieCastLibCount(ExecContext *context) { return MovieCastLibTotal(RecordOfContext(context)); }

int32_t MovieCastLibScriptContext(ExecContext *context, int32_t castLib) {
    return CastLibScriptContext(MovieCastLib(RecordOfContext(context), castLib));
}

// The scripting clock of the movie whose script runs, free of paused time;
// the session's own scripts read the support library's clock.
int32_t MovieScriptMilliseconds(ExecContext *context) {
    return static_cast<int32_t>(StageScriptMilliseconds(StageOfContext(context)));
}

// Where the running handler stopped, as the line text of a runtime error's
// report: "handler H, member M of castLib C ("NAME"), line L: TEXT", L
// counted from 1 and TEXT the source line; empty when no handler runs.
void RuntimeErrorPlace(ExecContext *context, uint8_t *out) {
    PascalSetEmpty(out);
    KvlHandle script = nullptr;
    int32_t line = -1, end = -1;
    GetFrameSourceLine(context, 0, &script, &line, &end);
    if (script == nullptr) return;
    PascalBuffer handler, source, memberName, fileName;
    PascalSetEmpty(handler);
    PascalSetEmpty(source);
    GetFrameHandlerName(context, 0, handler, nullptr);
    if (line >= 0) GetHandlerSourceLine(context, script, line, source, nullptr);
    StageContext *stage = StageOfContext(context);
    MovieRecord *record = stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
    // The member as the movie's scripts name it: its cast by the movie's numbering.
    uint32_t ref = record != nullptr ? FindScriptMemberRef(record, script) : 0;
    if (ref != 0) ref = MemberRefToMovieRef(record, ref);
    FindScriptOwnerMovieInfo(stage, script, fileName, memberName);
    std::string place = "handler " + std::string(reinterpret_cast<const char *>(handler + 1), PascalLength(handler));
    if (ref != 0) {
        place +=
            ", member " + std::to_string(MemberRefMember(ref)) + " of castLib " + std::to_string(MemberRefCastLib(ref));
        if (PascalLength(memberName) != 0)
            place +=
                " (\"" + std::string(reinterpret_cast<const char *>(memberName + 1), PascalLength(memberName)) + "\")";
    }
    if (line >= 0) place += ", line " + std::to_string(line + 1);
    if (PascalLength(source) != 0)
        place += ": " + std::string(reinterpret_cast<const char *>(source + 1), PascalLength(source));
    PascalFromBytes(out, place.data(), place.size() > 255 ? 255 : place.size());
}

// Hands a compile or runtime error to the host's script-error report; its
// answer 4 halts the movie, 5 quits the player.
void ReportMovieScriptError(ExecContext *context, int32_t base, int32_t n) {
    if (base != 2000 && base != 2600) return; // base 0 only marks the stage
    PlaybackSession *session = SessionOfContext(context);
    auto report = HostProc<HostScriptErrorProc>(SessionPlayer(session), HR_SCRIPT_ERROR_REPORT);
    if (report == nullptr) return;
    StageContext *stage = StageOfContext(context);
    MovieInstance *instance =
        stage != nullptr ? stage->instance : reinterpret_cast<MovieInstance *>(session->word[PS_MAIN_INSTANCE]);
    // A runtime error's detail is the value it is about; a compile error's
    // line text is the line with the error marker, its detail the line's number.
    PascalBuffer message, line, detail;
    PascalSetEmpty(line);
    PascalSetEmpty(detail);
    if (base == 2000) {
        const ScriptValue *value = context != nullptr ? &context->values.errorValue : nullptr;
        RuntimeErrorMessage(context != nullptr ? &context->values : nullptr, n, value, message);
        if (value != nullptr && value->type != kValueNull) PrintValueToBuffer(&context->values, value, detail);
        if (context != nullptr) RuntimeErrorPlace(context, line);
    } else {
        int32_t number = DescribeCompileError(n, message, line);
        if (number > 0) {
            char digits[16];
            int length = std::snprintf(digits, sizeof digits, "%d", number);
            PascalFromBytes(detail, digits, static_cast<size_t>(length));
        }
    }
    int32_t answer = report(instance, session->word[PS_HOST_VALUE], base == 2000 ? 1 : 0, message, line, detail, n);
    if (instance != nullptr && (answer == 4 || answer == 5)) Word(instance, MI_PENDING_REQUEST) = answer == 4 ? 2 : 3;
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

// The member that holds a script and its movie's file name (the caller's
// movie, the main stage's, then each window movie's), for the value stream's
// script records.
void MovieScriptOwnerNames(ExecContext *context, KvlHandle script, uint8_t *memberName, uint8_t *fileName) {
    FindScriptOwnerMovieInfo(StageOfContext(context), script, fileName, memberName);
}

} // namespace

int32_t InstallMovieScriptServices(ScriptSession *ss) {
    ScriptEngineState *state = &ss->engine;
    ScriptHostHooks &hooks = state->hooks;
    if (hooks.castLibCount == nullptr && hooks.castLibScriptContext == nullptr) {
        hooks.castLibCount = MovieCastLibCount;
        hooks.castLibScriptContext = MovieCastLibScriptContext;
    }
    if (hooks.reportError == nullptr) hooks.reportError = ReportMovieScriptError;
    if (hooks.milliseconds == nullptr) hooks.milliseconds = MovieScriptMilliseconds;
    if (hooks.scriptOwnerNames == nullptr) hooks.scriptOwnerNames = MovieScriptOwnerNames;
    if (hooks.getTimeOutList == nullptr && hooks.setTimeOutList == nullptr) {
        hooks.getTimeOutList = GetTimeOutListHook;
        hooks.setTimeOutList = SetTimeOutListHook;
    }
    if (state->values.messageSink == nullptr) SetMessageWindowSink(&state->values, MessageWindowToHost, ss);
    SymbolId put = InternCName("put");
    if (put < 0) return 0;
    if (FindBuiltin(state, put) < 0 && !RegisterLanguageBuiltins(state)) return 0;
    if (FindBuiltin(state, InternCName("frame")) < 0 && !InstallPlayerScripting(state)) return 0;
    InstallFieldScriptServices();
    InstallSpritePropertyServices();
    InstallMemberObjectProperties();
    InstallSoundChannelServices();
    InstallMenuServices();
    InstallPropertyBridges();
    return InstallPendingEventServices(ss);
}
