// A script engine for the benchmarks: started bare (the language's own
// built-ins only), scripts compiled from text, handlers run by name and
// their integer result read back. The compile and the run work on any
// context, and the timing on any engine that has both.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"

#include "bench_support.h"

// A movie script from text with LF line ends; null when it is refused
// (LastRefusedScriptMessage says why).
inline KvlHandle CompileParloText(ExecContext *ctx, const char *text) {
    std::string parlo = text;
    for (char &ch : parlo)
        if (ch == '\n') ch = '\r';
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()),
                           static_cast<int32_t>(parlo.size()));
    KvlHandle script = nullptr;
    return CompileScript(ctx, &cursor, kKwOn, kScriptMovie, 0, 1, &script) == 0 ? script : nullptr;
}
// Runs the named handler; its integer result, or -1 when there is none.
inline int64_t RunParloHandler(ExecContext *ctx, KvlHandle script, const char *handler) {
    int32_t index = FindScriptHandler(ctx, script, InternCName(handler));
    if (index < 0) return -1;
    RunBytecode(ctx, 0, script, index);
    int32_t n = 0;
    if (ctx->values.result.type != kValueInteger) return -1;
    ValueToInteger(&ctx->values, &ctx->values.result, &n);
    return n;
}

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
    KvlHandle Compile(const char *text) { return CompileParloText(ctx, text); }
    int64_t Run(KvlHandle script, const char *handler) { return RunParloHandler(ctx, script, handler); }
};

template <typename F> double Seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the script's handler "run" and the Lua chunk once each per iteration,
// both checked against the expected result, and reports their mean times
// and ratio as counters and as a printed line under the label.
template <typename Engine> void TimeBesideLua(benchmark::State &state, Engine &e, KvlHandle script, const char *lua,
                                              int64_t expected, const char *label) {
    Lua peer;
    bool haveLua = peer.Load();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        int64_t r = 0;
        ours += Seconds([&] { r = e.Run(script, "run"); });
        if (r != expected) state.SkipWithError("wrong Parlo result");
        if (haveLua) {
            long long lr = 0;
            theirs += Seconds([&] { lr = peer.Run(lua); });
            if (lr != expected) state.SkipWithError("wrong Lua result");
        }
    }
    double n = static_cast<double>(state.iterations());
    state.counters["parlo_s"] = ours / n;
    if (haveLua) {
        state.counters["lua_s"] = theirs / n;
        SetTimeRatioCounter(state, ours, theirs, "Lua 5.4");
        std::printf("%-30s parlo %.4f s  lua %.4f s\n", label, ours / n, theirs / n);
        PrintTimeRatio(label, ours, theirs, "Lua 5.4");
    }
}
