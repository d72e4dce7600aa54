// The stage's idle pass over 1,000 running timeouts of a 1 ms period,
// 10^4 passes, beside a Lua loop that walks 1,000 table entries the same way
// (from the last, testing the period and the time, calling the handler and
// moving the time on). Two runs: the clock moves 1 ms a pass, so every
// timeout fires on every pass; and the clock stands still, so none is due
// and the pass only walks the list. Each prints its time per pass beside
// Lua's and the ratio (ours / Lua); both sides check the count of calls.
#include <benchmark/benchmark.h>

#include "parlo/engine/builtins.h"
#include "parlo/engine/timeouts.h"
#include "parlo/values/list.h"

#include "bench_support.h"
#include "parlo_script_engine.h"

namespace {

constexpr int32_t kTimeouts = 1000;
constexpr int32_t kPasses = 10000;

int32_t g_now = 0;
KvlHandle g_list = nullptr;

int32_t BenchMilliseconds(ExecContext *) { return g_now; }

int BenchGetTimeOutList(ExecContext *context, ScriptValue *out) {
    if (g_list == nullptr) g_list = NewList(&context->values, 0);
    if (g_list == nullptr) return 0;
    *out = ObjectValue(g_list);
    RetainValue(&context->values, out);
    return 1;
}

const char kScript[] =
    "on make\n  global gCalls\n  gCalls = 0\n  repeat with i = 1 to 1000\n    new(timeout(\"t\" & i), 1, #tick)\n"
    "  end repeat\n  return count(the timeOutList)\nend\n"
    "on tick target, t\n  global gCalls\n  gCalls = gCalls + 1\nend\n"
    "on calls\n  global gCalls\n  return gCalls\nend";

// The same walk in Lua: entries {next, period}, the handler a function.
const char kLuaDue[] = "local calls = 0 local function tick(target, t) calls = calls + 1 end "
                       "local list = {} for i = 1, 1000 do list[i] = {next = 1, period = 1, handler = tick} end "
                       "local now = 0 for pass = 1, 10000 do now = now + 1 "
                       "for i = #list, 1, -1 do local t = list[i] "
                       "if t.period ~= 0 and t.next <= now then t.handler(nil, t) t.next = now + t.period end end end "
                       "return calls";
const char kLuaIdle[] = "local calls = 0 local function tick(target, t) calls = calls + 1 end "
                        "local list = {} for i = 1, 1000 do list[i] = {next = 2, period = 1, handler = tick} end "
                        "local now = 1 for pass = 1, 10000 do "
                        "for i = #list, 1, -1 do local t = list[i] "
                        "if t.period ~= 0 and t.next <= now then t.handler(nil, t) t.next = now + t.period end end end "
                        "return calls";

void RunPasses(benchmark::State &state, bool clockMoves) {
    Lua peer;
    const bool haveLua = peer.Load();
    double ours = 0, theirs = 0;
    const int64_t expected = clockMoves ? int64_t{kTimeouts} * kPasses : 0;
    for (auto _ : state) {
        ParloEngine e;
        if (!e.Start() || RegisterLanguageBuiltins(&e.state) != 1) {
            state.SkipWithError("engine did not start");
            return;
        }
        e.state.hooks.milliseconds = BenchMilliseconds;
        e.state.hooks.getTimeOutList = BenchGetTimeOutList;
        g_now = 0;
        g_list = nullptr;
        KvlHandle script = e.Compile(kScript);
        if (script == nullptr || e.Run(script, "make") != kTimeouts) {
            state.SkipWithError("the timeouts were not made");
            e.Stop();
            return;
        }
        ours += Seconds([&] {
            for (int32_t pass = 0; pass < kPasses; ++pass) {
                if (clockMoves) ++g_now;
                TimeoutListFire(e.ctx, g_list);
            }
        });
        if (e.Run(script, "calls") != expected) state.SkipWithError("wrong count of Parlo calls");
        ScriptValue list = ObjectValue(g_list);
        ReleaseValue(&e.ctx->values, list);
        g_list = nullptr;
        e.Stop();
        if (haveLua) {
            long long calls = 0;
            theirs += Seconds([&] { calls = peer.Run(clockMoves ? kLuaDue : kLuaIdle); });
            if (calls != expected) state.SkipWithError("wrong count of Lua calls");
        }
    }
    const double n = static_cast<double>(state.iterations()) * kPasses;
    state.counters["parlo_us_per_pass"] = ours / n * 1e6;
    const char *label = clockMoves ? "idle pass, 1,000 timeouts all due" : "idle pass, 1,000 timeouts none due";
    if (haveLua) {
        state.counters["lua_us_per_pass"] = theirs / n * 1e6;
        SetTimeRatioCounter(state, ours, theirs, "Lua 5.4");
        std::printf("%-40s parlo %.2f us  lua %.2f us per pass\n", label, ours / n * 1e6, theirs / n * 1e6);
        PrintTimeRatio(label, ours, theirs, "Lua 5.4");
    }
}

void BM_TimeoutsAllDue(benchmark::State &state) { RunPasses(state, true); }
void BM_TimeoutsNoneDue(benchmark::State &state) { RunPasses(state, false); }

} // namespace

BENCHMARK(BM_TimeoutsAllDue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TimeoutsNoneDue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
