// A scripting engine with its own execution context, as the engine and
// script test fixtures start and stop one. The hooks a fixture installs are
// plain functions: they find the fixture through Current(), which is the
// one started last.
#pragma once

#include <cstring>
#include <string>

#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

template <typename Fixture> class ContextFixture {
public:
    ScriptEngineState state;
    ExecContextHolder holder{};
    ExecContext *ctx = nullptr;

    static Fixture *&Current() {
        static Fixture *current = nullptr;
        return current;
    }

    void Stop() {
        if (ctx != nullptr) ShutdownScriptEngine(ctx);
        DestroyExecContext(&holder);
        ClearScriptEngineState(&state);
        ctx = nullptr;
        Current() = nullptr;
    }

    std::string Text(const ScriptValue &v) {
        PascalBuffer buffer;
        PrintValueToBuffer(&ctx->values, &v, buffer);
        return std::string(reinterpret_cast<const char *>(buffer + 1), PascalLength(buffer));
    }
    std::string ResultText() { return Text(ctx->values.result); }

protected:
    // Starts the engine and its context, with this fixture as the current one.
    bool StartContext() {
        std::memset(&state, 0, sizeof state);
        Current() = static_cast<Fixture *>(this);
        if (!StartScriptEngine(&state, nullptr)) return false;
        if (!CreateExecContext(&holder, &state, nullptr)) return false;
        ctx = holder.context;
        return true;
    }

    // Built-ins both fixtures register: a built-in's argument (void when it
    // has none there), and `return`, which ends the calling handler with its
    // argument (null without one).
    static ScriptValue Arg(ExecContext *c, int32_t n) {
        ScriptValue *a = BuiltinArg(&c->values, n);
        return a != nullptr ? *a : VoidValue();
    }
    static void Return(ExecContext *c) {
        ScriptValue v = BuiltinArgCount(&c->values) >= 1 ? Arg(c, 1) : NullValue();
        RetainValue(&c->values, &v);
        ReturnValueFromHandler(c, v);
    }
};
