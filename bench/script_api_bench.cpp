// The scripting operations a host drives, beside Lua 5.4 doing the same in
// the same run: events per second for an empty `on exitFrame` handler run
// through the event path (by the script's event table, and through the
// context's event cache), against a C call of an empty Lua function; the
// same event to a handler that counts it in a global, against a Lua function
// that does the same (the general way in, not the empty handler's); and the
// compile throughput of `value(string(i) & " + 1")` against Lua's
// `load("return " .. i .. " + 1")()`. Each pair is printed with its ratio
// (ours / Lua; below 1 is faster). Lua is loaded at run time; without it only
// our figures are printed.
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/symbols.h"

#include "bench_support.h"

namespace {

constexpr int32_t kEventsPerIteration = 100000;
constexpr int32_t kValuesPerIteration = 10000;
constexpr int32_t kExitFrame = 16;

KvlHandle TextHandle(const char *text) {
    size_t n = std::strlen(text);
    KvlHandle h = KvlNewHandle(n + 1);
    if (h != nullptr) std::memcpy(KvlHandleData(h), text, n + 1);
    return h;
}

struct Engine {
    ScriptEngineState state;
    ExecContextHolder holder{};
    ExecContext *ctx = nullptr;
    KvlHandle events = nullptr, values = nullptr;

    // counting: exitFrame adds 1 to a global, which `sent` answers.
    bool Start(bool counting = false) {
        std::memset(&state, 0, sizeof state);
        if (!StartScriptEngine(&state, nullptr) || !CreateExecContext(&holder, &state, nullptr)) return false;
        ctx = holder.context;
        events = Compile(counting ? "on exitFrame\r  global gSent\r  gSent = gSent + 1\rend\r"
                                    "on sent\r  global gSent\r  return gSent\rend"
                                  : "on exitFrame\rend");
        values = Compile("on sumValues n\r  s = 0\r  repeat with i = 1 to n\r    s = s + value(string(i) & \" + 1\")\r"
                         "  end repeat\r  return s\rend");
        return events != nullptr && values != nullptr;
    }
    KvlHandle Compile(const char *text) {
        KvlHandle h = TextHandle(text);
        KvlHandle script = CompileScriptText(ctx, 1, h, 3, 0); // a movie script
        KvlDisposeHandle(h);
        return script;
    }
    ~Engine() {
        if (ctx == nullptr) return;
        if (events != nullptr) DisposeCompiledScript(ctx, events);
        if (values != nullptr) DisposeCompiledScript(ctx, values);
        ShutdownScriptEngine(ctx);
        DestroyExecContext(&holder);
        ClearScriptEngineState(&state);
    }
};

// Sends exitFrame kEventsPerIteration times per iteration through one path.
template <typename Send> void RunEvents(benchmark::State &state, Send send, bool counting = false) {
    Engine e;
    if (!e.Start(counting)) {
        state.SkipWithError("engine did not start");
        return;
    }
    for (auto _ : state)
        for (int32_t i = 0; i < kEventsPerIteration; ++i)
            if (send(e) != 1) state.SkipWithError("event not run");
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
    if (!counting) return;
    ScriptValue result = NullValue();
    int32_t error = 0;
    CallHandlerInScriptContext(e.ctx, 1, InternCName("sent"), 0, nullptr, &result, &error);
    if (error != 0 || result.type != kValueInteger ||
        ValueInt(result) != static_cast<int64_t>(state.iterations()) * kEventsPerIteration)
        state.SkipWithError("wrong count of Parlo events");
    ReleaseValue(&e.ctx->values, result);
}

void BM_EventByScript(benchmark::State &state) {
    RunEvents(state, [](Engine &e) { return RunScriptEventHandler(e.ctx, e.events, kExitFrame); });
}

void BM_EventByContext(benchmark::State &state) {
    RunEvents(state, [](Engine &e) { return FindContextEventHandler(e.ctx, 1, kExitFrame); });
}

void BM_EventCounting(benchmark::State &state) {
    RunEvents(
        state, [](Engine &e) { return RunScriptEventHandler(e.ctx, e.events, kExitFrame); }, true);
}

// Calls the Lua peer's global exitFrame, defined by the chunk, as many times as the
// engine is sent the event; false (the state skipped) when Lua cannot run it.
bool CallLuaExitFrames(benchmark::State &state, Lua &lua, const char *chunk) {
    if (!lua.Load()) {
        state.SkipWithError("Lua 5.4 not installed");
        return false;
    }
    auto getGlobal = reinterpret_cast<int (*)(void *, const char *)>(dlsym(lua.lib, "lua_getglobal"));
    if (getGlobal == nullptr) {
        state.SkipWithError("lua_getglobal missing");
        return false;
    }
    lua.Run(chunk);
    for (auto _ : state)
        for (int32_t i = 0; i < kEventsPerIteration; ++i) {
            getGlobal(lua.L, "exitFrame");
            if (lua.pcallk(lua.L, 0, 0, 0, 0, nullptr) != 0) state.SkipWithError("Lua call failed");
        }
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
    return true;
}

void BM_LuaEmptyCall(benchmark::State &state) {
    Lua lua;
    CallLuaExitFrames(state, lua, "function exitFrame() end return 0");
}

void BM_LuaCountingCall(benchmark::State &state) {
    Lua lua;
    if (!CallLuaExitFrames(state, lua, "gSent = 0 function exitFrame() gSent = gSent + 1 end return 0")) return;
    if (lua.Run("return gSent") != static_cast<long long>(state.iterations()) * kEventsPerIteration)
        state.SkipWithError("wrong count of Lua events");
}

long long ExpectedSum(long long n) { return n * (n + 1) / 2 + n; }

void BM_ValueCompile(benchmark::State &state) {
    Engine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    SymbolId name = InternCName("sumValues");
    for (auto _ : state) {
        ScriptValue n = IntegerValue(kValuesPerIteration), result = NullValue();
        int32_t error = 0;
        CallHandlerInScriptContext(e.ctx, 1, name, 1, &n, &result, &error);
        if (error != 0 || result.type != kValueInteger || ValueInt(result) != ExpectedSum(kValuesPerIteration))
            state.SkipWithError("wrong Parlo result");
        ReleaseValue(&e.ctx->values, result);
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerIteration);
}

void BM_LuaLoad(benchmark::State &state) {
    Lua lua;
    if (!lua.Load()) {
        state.SkipWithError("Lua 5.4 not installed");
        return;
    }
    std::string chunk = "local s = 0 for i = 1, " + std::to_string(kValuesPerIteration) +
                        " do s = s + load(\"return \" .. i .. \" + 1\")() end return s";
    for (auto _ : state)
        if (lua.Run(chunk.c_str()) != ExpectedSum(kValuesPerIteration)) state.SkipWithError("wrong Lua result");
    state.SetItemsProcessed(state.iterations() * kValuesPerIteration);
}

BENCHMARK(BM_EventByScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventByContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaEmptyCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventCounting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCountingCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    static const char *const pairs[][4] = {
        {"BM_EventByScript", "BM_LuaEmptyCall", "exitFrame by the event table (a call)", "Lua 5.4"},
        {"BM_EventByContext", "BM_LuaEmptyCall", "exitFrame by the context cache (a call)", "Lua 5.4"},
        {"BM_EventCounting", "BM_LuaCountingCall", "exitFrame counting in a global (a call)", "Lua 5.4"},
        {"BM_ValueCompile", "BM_LuaLoad", "value(string(i) & \" + 1\") (load()())", "Lua 5.4"},
    };
    return RunBenchmarksWithRatios(argc, argv, "Script API", pairs);
}
