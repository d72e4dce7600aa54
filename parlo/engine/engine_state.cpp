#include "parlo/engine/engine_state.h"

#include <cstring>

#include "parlo/values/symbols.h"
#include "platform/ui.h"

namespace {
int32_t g_doubleByte = 0;
}

int32_t StartScriptEngine(ScriptEngineState *state, ScriptSession *session) {
    if (state == nullptr) return 0;
    state->session = session;
    if (!InternBuiltinNames() || !ValueEngineInit(&state->values)) return 0;
    state->started = 1;
    state->scriptContexts = KvlListNew(sizeof(void *));
    state->globals = KvlListNew(sizeof(void *));
    return state->scriptContexts != nullptr && state->globals != nullptr ? 1 : 0;
}

void ShutdownScriptEngine(ExecContext *context) {
    if (context == nullptr || context->holder == nullptr || context->holder->engine == nullptr) return;
    ScriptEngineState *state = context->holder->engine;
    KvlListClear(state->globals);
    KvlListClear(state->scriptContexts);
}

void ClearScriptEngineState(ScriptEngineState *state) {
    if (state == nullptr) return;
    if (state->started) ValueEngineShutdown(&state->values);
    KvlListDispose(state->scriptContexts);
    KvlListDispose(state->globals);
    std::memset(state, 0, sizeof *state);
}

int32_t CreateExecContext(ExecContextHolder *holder, ScriptEngineState *state, void *owner) {
    if (holder == nullptr) return 0;
    holder->engine = state;
    holder->owner = owner;
    holder->context = nullptr;
    auto *ctx = static_cast<ExecContext *>(KvlNewPtrClear(sizeof(ExecContext)));
    if (ctx == nullptr) return 0;
    ctx->holder = holder;
    if (state == nullptr || !ValueContextInit(&ctx->values, &state->values, kExecValueStackBytes)) {
        KvlDisposePtr(ctx);
        return 0;
    }
    holder->context = ctx;
    if (state) ++state->contextsMade;
    return 1;
}

void DestroyExecContext(ExecContextHolder *holder) {
    if (holder == nullptr || holder->context == nullptr) return;
    ExecContext *ctx = holder->context;
    holder->context = nullptr;
    if (holder->engine) --holder->engine->contextsMade;
    ValueContextRelease(&ctx->values);
    KvlDisposePtr(ctx);
}

void InitDoubleByteFlags(ScriptEngineState *state) {
    int32_t info[3];
    KvlGetDoubleByteInfo(info);
    g_doubleByte = info[0];
    if (state) std::memcpy(state->doubleByte, info, sizeof info);
}

int32_t ScriptBlankChar(void) { return g_doubleByte ? 194 : 172; }
