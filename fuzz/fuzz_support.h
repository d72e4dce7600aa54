// Pieces the script fuzz targets share: a check that aborts (so the fuzzer
// records the input), the `return` built-in they register, and the engine
// one input runs on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"

#include "fuzz_check.h"
#include "platform/memory.h"

inline void FuzzReturn(ExecContext *c) {
    ScriptValue *a = BuiltinArg(&c->values, 1);
    ScriptValue v = a != nullptr ? *a : NullValue();
    RetainValue(&c->values, &v);
    ReturnValueFromHandler(c, v);
}

// Counts the user-abort polls of a run; a run stops once it passes the limit.
// Reset before each run.
inline int32_t g_polls = 0;
inline int32_t g_pollLimit = 2000;

// A script engine and context for one input, with the target's built-ins and
// the poll limit. Finish shuts them down and checks that nothing the input
// made is left allocated.
struct FuzzEngine {
    ScriptEngineState &state;
    ExecContextHolder holder{};
    ExecContext *ctx = nullptr;
    size_t blocks;

    // The engine state is large: one static record serves every input.
    static ScriptEngineState &StateRecord() {
        static ScriptEngineState state;
        return state;
    }

    FuzzEngine(const BuiltinSpec *builtins, int32_t count, int32_t pollLimit)
        : state(StateRecord()), blocks(KvlBlocksInUse()) {
        std::memset(&state, 0, sizeof state);
        Check(StartScriptEngine(&state, nullptr) == 1);
        Check(CreateExecContext(&holder, &state, nullptr) == 1);
        ctx = holder.context;
        Check(RegisterBuiltins(&state, builtins, count) == 1);
        g_polls = 0;
        g_pollLimit = pollLimit;
        state.hooks.pollUserAbort = [](ExecContext *) { return ++g_polls > g_pollLimit ? 1 : 0; };
    }

    void Finish() {
        ShutdownScriptEngine(ctx);
        DestroyExecContext(&holder);
        ClearScriptEngineState(&state);
        Check(KvlBlocksInUse() == blocks);
    }
};
