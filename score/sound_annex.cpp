// Sound objects through the movie's scripts.
#include "score/sound_annex.h"

#include <cstring>

#include "cast/castlib.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/sound_channels.h"

namespace {

ExecContext *ContextOf(MovieRecord *record) {
    EngineSession *es = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
    ScriptSession *ss = es != nullptr ? SessionScript(es->session) : nullptr;
    return ss != nullptr ? ss->holder.context : nullptr;
}

// The channel's object, with one reference, from the first of the movie's
// casts whose scripts define `_soundAnnex`.
bool ChannelObject(ExecContext *context, MovieRecord *record, int32_t channel, ScriptValue *object) {
    const SymbolId name = InternCName("_soundAnnex");
    const ScriptValue number = IntegerValue(channel + 1);
    for (int32_t i = 1; i <= MovieCastLibTotal(record); ++i) {
        CastLib *cast = MovieCastLib(record, i);
        // A cast without a script context holds no handler.
        if (cast == nullptr || cast->scriptContext <= 0) continue;
        ScriptValue result = NullValue();
        int32_t error = 0;
        if (!CallHandlerInScriptContext(context, cast->scriptContext, name, 1, &number, &result, &error)) continue;
        if (error == 0 && result.type == kValueObject && ValueHandle(result) != nullptr) {
            *object = result;
            return true;
        }
        ReleaseValue(&context->values, result);
        return false;
    }
    return false;
}

// The operations whose answer is the object's.
bool IsQuestion(const char *method) {
    for (const char *q : {"IsPaused", "IsBusy", "mostRecentCuePoint", "IsPastCuePoint"})
        if (std::strcmp(method, q) == 0) return true;
    return false;
}

int32_t CallSoundObject(MovieRecord *record, int32_t channel, const SoundObjectCall *call, int32_t *answer) {
    ExecContext *context = ContextOf(record);
    if (context == nullptr || call == nullptr || call->method == nullptr) return 0;
    ScriptValue object = NullValue();
    if (!ChannelObject(context, record, channel, &object)) return 0;
    // The object itself first; the cue point or the member second.
    ScriptValue arguments[2] = {object, NullValue()};
    int32_t count = 1;
    if (call->argumentKind == 1) arguments[count++] = IntegerValue(static_cast<int32_t>(call->argument));
    if (call->argumentKind == 2)
        arguments[count++] = IntegerValue(MemberRefForScripts(static_cast<uint32_t>(call->argument)));
    ScriptValue result = NullValue();
    int32_t error = 0;
    int32_t taken =
        SendMessageToObject(context, ValueHandle(object), InternCName(call->method), count, arguments, &result, &error);
    int32_t ok = taken != 0 && error == 0 ? 1 : 0;
    if (ok && answer != nullptr) {
        // A question answers what the handler gave; any other operation
        // worked once the object took it, whatever its handler returned.
        int32_t n = 0;
        *answer = !IsQuestion(call->method) ? 1 : ValueToInteger(&context->values, &result, &n) ? n : 0;
    }
    ReleaseValue(&context->values, result);
    ReleaseValue(&context->values, object);
    return ok;
}

} // namespace

void InstallSoundAnnexCalls(void) { SetSoundObjectProc(&CallSoundObject); }
