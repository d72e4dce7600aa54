// Parlo programs compiled from text and run by the interpreter, beside the
// same programs in Lua 5.4 in the same run: recursion, an arithmetic loop,
// list building and sorting, and built-in calls. Each prints both times and
// their ratio (ours / Lua; below 1 is faster). Lua is loaded at run time;
// without it only our figures are printed.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "parlo_script_engine.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/translate.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"

namespace {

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
                           "local s = 0 for i = 1, 1000000 do s = s + math.abs(i - 500000) % 10 end return s",
                           4500000};

// Lua's idiom for building a long text is a table joined once: repeated
// concatenation there copies the whole text each time.
const Program kStrings = {"on run\n  s = \"\"\n  repeat with i = 1 to 100000\n    put \"ab\" after s\n"
                          "  end repeat\n  return length(s)\nend",
                          "local t = {} for i = 1, 100000 do t[i] = 'ab' end return #table.concat(t)", 200000};

void RunPair(benchmark::State &state, const Program &p, const char *label) {
    ParloEngine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    KvlHandle script = e.Compile(p.parlo);
    if (script == nullptr) {
        state.SkipWithError(LastRefusedScriptMessage());
        e.Stop();
        return;
    }
    TimeBesideLua(state, e, script, p.lua, p.expected, label);
    size_t formBytes = 0, codeBytes = 0;
    ScriptFormBytes(script, &formBytes, &codeBytes);
    state.counters["form_bytes"] = static_cast<double>(formBytes);
    state.counters["code_bytes"] = static_cast<double>(codeBytes);
    e.Stop();
}

// A method call on a child object of the script: its messages start the
// handler of that name in its parent script with the child first. Against
// a Lua method call through a metatable.
const Program kMethod = {"on run me\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + step(me, i)\n  end repeat\n"
                         "  return s\nend\non step me, n\n  return n mod 7\nend",
                         "local Obj = {} Obj.__index = Obj function Obj:step(n) return n % 7 end "
                         "function Obj:run() local s = 0 for i = 1, 1000000 do s = s + self:step(i) end return s end "
                         "return setmetatable({}, Obj):run()",
                         2999998};

void BM_MethodCall(benchmark::State &state) {
    ParloEngine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    KvlHandle script = e.Compile(kMethod.parlo);
    if (script == nullptr) {
        state.SkipWithError(LastRefusedScriptMessage());
        e.Stop();
        return;
    }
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
    size_t formBytes = 0, codeBytes = 0;
    ScriptFormBytes(script, &formBytes, &codeBytes);
    state.counters["form_bytes"] = static_cast<double>(formBytes);
    state.counters["code_bytes"] = static_cast<double>(codeBytes);
    ReleaseObjectHandle(e.ctx, object);
    e.Stop();
}

void BM_Fib(benchmark::State &state) { RunPair(state, kFib, "fib(27)"); }
void BM_Loop(benchmark::State &state) { RunPair(state, kLoop, "loop 1e7"); }
void BM_ListSort(benchmark::State &state) { RunPair(state, kSort, "list sort 1e5"); }
void BM_BuiltinCalls(benchmark::State &state) { RunPair(state, kBuiltins, "built-in calls"); }
void BM_StringBuilding(benchmark::State &state) { RunPair(state, kStrings, "string building"); }

} // namespace

BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StringBuilding)->Iterations(1);
BENCHMARK(BM_ListSort)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuiltinCalls)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MethodCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
