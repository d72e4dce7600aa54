// A script engine for the benchmarks: started bare (the language's own
// built-ins only), scripts compiled from text, handlers run by name and
// their integer result read back.
#pragma once

#include <cstring>
#include <string>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"

struct ParloEngine {
    ScriptEngineState state;
    ExecContextHolder holder{};
    ExecContext *ctx = nullptr;

    bool Start() {
        std::memset(&state, 0, sizeof state);
        if (!StartScriptEngine(&state, nullptr) || !CreateExecContext(&holder, &state, nullptr)) return false;
        ctx = holder.context;
        return true;
    }
    void Stop() {
        ShutdownScriptEngine(ctx);
        DestroyExecContext(&holder);
        ClearScriptEngineState(&state);
    }
    // A movie script from text with LF line ends; null when it is refused
    // (LastRefusedScriptMessage says why).
    KvlHandle Compile(const char *text) {
        std::string parlo = text;
        for (char &ch : parlo)
            if (ch == '\n') ch = '\r';
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()), static_cast<int32_t>(parlo.size()));
        KvlHandle script = nullptr;
        return CompileScript(ctx, &cursor, kKwOn, kScriptMovie, 0, 1, &script) == 0 ? script : nullptr;
    }
    // Runs the named handler; its integer result, or -1 when there is none.
    int64_t Run(KvlHandle script, const char *handler) {
        int32_t index = FindScriptHandler(ctx, script, InternCName(handler));
        if (index < 0) return -1;
        RunBytecode(ctx, 0, script, index);
        int32_t n = 0;
        if (ctx->values.result.type != kValueInteger) return -1;
        ValueToInteger(&ctx->values, &ctx->values.result, &n);
        return n;
    }
};
