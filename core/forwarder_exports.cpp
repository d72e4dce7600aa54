// Forwarders of the scripting and component sides.
#include "core/forwarder_exports.h"

#include <cstring>

#include "core/base/component_objects.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/script_api.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "zem/component/registry.h"
#include "zem/component/service_objects.h"

#include "snvapi.h"

namespace {

// The number is the symbol's fixed place in the symbol table, so it is sent without looking up its
// text; it must stay in step with that table.
constexpr SymbolId kSymIsOkToAttach = 924;

} // namespace

int32_t AskIsOkToAttach(ExecContext *context, KvlHandle behaviour, int32_t value, int32_t symbol) {
    if (context == nullptr || behaviour == nullptr) return 1;
    const ScriptValue arguments[3] = {ObjectValue(behaviour), SymbolValue(symbol), IntegerValue(value)};
    ScriptValue result = VoidValue();
    int32_t error = 0;
    const int32_t taken = SendMessageToObject(context, behaviour, kSymIsOkToAttach, 3, arguments, &result, &error);
    // No handler, an error and a void result all count as consent. The result may hold a value
    // even beside an error, so it is released before the 1 is returned.
    if (!taken || error != 0 || result.type == kValueVoid) {
        ReleaseValue(&context->values, result);
        return 1;
    }
    // The integer goes back as it stands, so a handler that returns 7 gives the caller 7, not 1.
    if (result.type == kValueInteger) return ValueInt(result);
    RaiseTypeErrorFor(&context->values, kValueInteger, result.type, result.data);
    ReleaseValue(&context->values, result);
    return 0;
}

// ---- exports ------------------------------------------------------------------------------

extern "C" uint32_t ApiSymbolFromText(StageContext *stage, const char *text, int32_t *symbol) {
    constexpr uint32_t kCannotMake = kZemBadArgument;
    // The output is set before the checks, so a caller refused for a null stage or text finds -1
    // there and not an old symbol.
    if (symbol != nullptr) *symbol = -1;
    if (stage == nullptr || text == nullptr || symbol == nullptr) return kCannotMake;
    const SymbolId id = InternName(text, std::strlen(text));
    if (id < 0) return kCannotMake;
    *symbol = id;
    return 0;
}

extern "C" int32_t ApiAskIsOkToAttach(StageContext *stage, SnvHandle script, int32_t value, int32_t symbol) {
    ExecContext *context = stage != nullptr ? stage->holder.context : nullptr;
    if (context == nullptr) return 1;
    // A host's question is asked outside any run: the context is left as it was.
    const int32_t state = context->values.state, number = context->values.errorNumber;
    const int32_t answer = AskIsOkToAttach(context, script, value, symbol);
    // Both words are put back whatever the answer was, so an error recorded in them by the
    // question does not outlast it; the host sees only the returned number.
    context->values.state = state;
    context->values.errorNumber = number;
    return answer;
}

extern "C" uint32_t ApiNameServiceCall(EngineMovie *movie) {
    MovieContextScope scope(movie);
    return NameServiceCall();
}

extern "C" void *ApiGetLazyHelperA(EngineMovie *movie) {
    return movie != nullptr ? GetLazyHelperA(movie->session) : nullptr;
}

extern "C" void *ApiGetLazyHelperB(EngineMovie *movie) {
    return movie != nullptr ? GetLazyHelperB(movie->session) : nullptr;
}

extern "C" int32_t ApiEndScoreRecording(StageContext *stage) {
    // Answers 1 only when this call found a recording in progress and ended it, so the host need
    // not ask first.
    if (stage == nullptr || StageRecordingInProgress(stage) == 0) return 0;
    EndStageRecording(stage);
    return 1;
}
