// The Parlo programs of the benchmarks, each beside the same program in
// Lua 5.4 and the result both must give, and how each is run and timed: the
// bare engine's benchmarks (parlo_bench) and the hosted ones
// (parlo_hosted_bench) are both made by PARLO_BENCHMARKS from these, so that
// they run the very same texts the same number of times. An engine has
// Start, Stop, Compile, Run and its context `ctx` (parlo_script_engine.h).
#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>

#include "parlo/engine/script_api.h"
#include "parlo/engine/translate.h"
#include "parlo/values/object.h"

#include "bench_support.h"
#include "parlo_script_engine.h"

struct Program {
    const char *parlo;
    const char *lua;
    int64_t expected;
};

const Program kFib = {"on fib n\n  if n < 2 then return n\n  return fib(n - 1) + fib(n - 2)\nend\n"
                      "on run\n  return fib(27)\nend",
                      "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
                      "return fib(27)",
                      196418};
const Program kLoop = {"on run\n  s = 0\n  repeat with i = 1 to 10000000\n    s = s + (i mod 7)\n  end repeat\n"
                       "  return s\nend",
                       "local s = 0 for i = 1, 10000000 do s = s + (i % 7) end return s", 29999997};
const Program kSort = {"on run\n  L = []\n  x = 1\n  repeat with i = 1 to 100000\n    x = (x * 75 + 74) mod 65537\n"
                       "    append L, x\n  end repeat\n  sort L\n  c = 0\n  repeat with v in L\n"
                       "    c = (c * 31 + v) mod 1000003\n  end repeat\n  return c\nend",
                       "local L, x = {}, 1 for i = 1, 100000 do x = (x * 75 + 74) % 65537 L[#L + 1] = x end "
                       "table.sort(L) local c = 0 for _, v in ipairs(L) do c = (c * 31 + v) % 1000003 end return c",
                       742540};
const Program kBuiltins = {"on run\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + abs(i - 500000) mod 10\n"
                           "  end repeat\n  return s\nend",
                           "local s = 0 for i = 1, 1000000 do s = s + math.abs(i - 500000) % 10 end return s", 4500000};

// Lua's idiom for building a long text is a table joined once: repeated
// concatenation there copies the whole text each time.
const Program kStrings = {"on run\n  s = \"\"\n  repeat with i = 1 to 100000\n    put \"ab\" after s\n"
                          "  end repeat\n  return length(s)\nend",
                          "local t = {} for i = 1, 100000 do t[i] = 'ab' end return #table.concat(t)", 200000};

// A method call on a child object of the script: its messages start the
// handler of that name in its parent script with the child first. Against
// a Lua method call through a metatable.
const Program kMethod = {"on run me\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + step(me, i)\n  end repeat\n"
                         "  return s\nend\non step me, n\n  return n mod 7\nend",
                         "local Obj = {} Obj.__index = Obj function Obj:step(n) return n % 7 end "
                         "function Obj:run() local s = 0 for i = 1, 1000000 do s = s + self:step(i) end return s end "
                         "return setmetatable({}, Obj):run()",
                         2999998};

// `value` of a fixed text, as a script asks for it: the text compiled and
// run each time, against Lua compiling and calling the same expression.
const Program kValueText = {"on run\n  s = 0\n  repeat with i = 1 to 100000\n    s = s + value(\"1 + 2\")\n"
                            "  end repeat\n  return s\nend",
                            "local s = 0 for i = 1, 100000 do s = s + load(\"return 1 + 2\")() end return s", 300000};

// The engine started and the program's text compiled; null (the benchmark
// skipped, the engine stopped again) when either fails.
template <typename Engine> KvlHandle StartWithProgram(benchmark::State &state, Engine &e, const char *parlo) {
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return nullptr;
    }
    KvlHandle script = e.Compile(parlo);
    if (script == nullptr) {
        state.SkipWithError(LastRefusedScriptMessage());
        e.Stop();
    }
    return script;
}

// The sizes of the script's translated forms and of the bytecode they stand for.
inline void CountFormBytes(benchmark::State &state, KvlHandle script) {
    size_t formBytes = 0, codeBytes = 0;
    ScriptFormBytes(script, &formBytes, &codeBytes);
    state.counters["form_bytes"] = static_cast<double>(formBytes);
    state.counters["code_bytes"] = static_cast<double>(codeBytes);
}

template <typename Engine> void RunPair(benchmark::State &state, const Program &p, const char *label) {
    Engine e;
    KvlHandle script = StartWithProgram(state, e, p.parlo);
    if (script == nullptr) return;
    TimeBesideLua(state, e, script, p.lua, p.expected, label);
    CountFormBytes(state, script);
    e.Stop();
}

template <typename Engine> void RunMethodCall(benchmark::State &state) {
    Engine e;
    KvlHandle script = StartWithProgram(state, e, kMethod.parlo);
    if (script == nullptr) return;
    KvlHandle object = NewScriptObjectChecked(e.ctx, script);
    if (object == nullptr) {
        state.SkipWithError("no child object");
        e.Stop();
        return;
    }
    Lua lua;
    bool haveLua = lua.Load();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ScriptValue self = ObjectValue(object), result = NullValue();
        int32_t error = 0;
        ours += Seconds([&] { SendMessageToObject(e.ctx, object, InternCName("run"), 1, &self, &result, &error); });
        if (error != 0 || result.type != kValueInteger || ValueInt(result) != kMethod.expected)
            state.SkipWithError("wrong Parlo result");
        if (haveLua) {
            long long lr = 0;
            theirs += Seconds([&] { lr = lua.Run(kMethod.lua); });
            if (lr != kMethod.expected) state.SkipWithError("wrong Lua result");
        }
    }
    double n = static_cast<double>(state.iterations());
    state.counters["parlo_s"] = ours / n;
    if (haveLua) {
        state.counters["lua_s"] = theirs / n;
        SetTimeRatioCounter(state, ours, theirs, "Lua 5.4");
        std::printf("%-16s parlo %.3f s  lua %.3f s\n", "method calls", ours / n, theirs / n);
        PrintTimeRatio("method calls", ours, theirs, "Lua 5.4");
    }
    CountFormBytes(state, script);
    ReleaseObjectHandle(e.ctx, object);
    e.Stop();
}

// The benchmarks of one engine, named BM_<program>, with their run counts.
#define PARLO_BENCHMARKS(Engine)                                                                                       \
    namespace {                                                                                                        \
    void BM_Fib(benchmark::State &state) { RunPair<Engine>(state, kFib, "fib(27)"); }                                  \
    void BM_Loop(benchmark::State &state) { RunPair<Engine>(state, kLoop, "loop 1e7"); }                               \
    void BM_ListSort(benchmark::State &state) { RunPair<Engine>(state, kSort, "list sort 1e5"); }                      \
    void BM_BuiltinCalls(benchmark::State &state) { RunPair<Engine>(state, kBuiltins, "built-in calls"); }             \
    void BM_StringBuilding(benchmark::State &state) { RunPair<Engine>(state, kStrings, "string building"); }           \
    void BM_MethodCall(benchmark::State &state) { RunMethodCall<Engine>(state); }                                      \
    void BM_ValueText(benchmark::State &state) { RunPair<Engine>(state, kValueText, "value(\"1 + 2\")"); }             \
    }                                                                                                                  \
    BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(3);                                                   \
    BENCHMARK(BM_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);                                                  \
    BENCHMARK(BM_StringBuilding)->Iterations(1);                                                                       \
    BENCHMARK(BM_ListSort)->Unit(benchmark::kMillisecond)->Iterations(3);                                              \
    BENCHMARK(BM_BuiltinCalls)->Unit(benchmark::kMillisecond)->Iterations(3);                                          \
    BENCHMARK(BM_MethodCall)->Unit(benchmark::kMillisecond)->Iterations(3);                                            \
    BENCHMARK(BM_ValueText)->Unit(benchmark::kMillisecond)->Iterations(3)
