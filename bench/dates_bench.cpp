// Date objects beside Lua tables in the same run: 10^6 `.year` reads of a
// date in year 9999 and of one in year 2000 (against a table field read),
// in the bare engine and in a movie's script context under the player's
// host, as a user's scripts run. The calendar is closed-form, so the far
// date must cost what the near one does. Each prints both times and their
// ratio (ours / Lua). Both sides check their result.
#include <benchmark/benchmark.h>
#include <string>

#include "bench_support.h"
#include "parlo_hosted_engine.h"
#include "parlo_script_engine.h"

namespace {

struct YearProgram {
    const char *main;
    const char *lua;
    const char *label;
};

const YearProgram kFar = {
    "on run\n  d = systemDate(9999, 12, 31)\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + (d.year - 9998)\n"
    "  end repeat\n  return s\nend",
    "local d = {year = 9999} local s = 0 for i = 1, 1000000 do s = s + (d.year - 9998) end return s",
    "date.year, year 9999, 1e6"};

const YearProgram kNear = {
    "on run\n  d = systemDate(2000, 1, 1)\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + (d.year - 1999)\n"
    "  end repeat\n  return s\nend",
    "local d = {year = 2000} local s = 0 for i = 1, 1000000 do s = s + (d.year - 1999) end return s",
    "date.year, year 2000, 1e6"};

template <typename Engine> void RunYears(benchmark::State &state, const YearProgram &p, const char *where) {
    Engine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    KvlHandle script = e.Compile(p.main);
    if (script == nullptr) {
        state.SkipWithError(LastRefusedScriptMessage());
        e.Stop();
        return;
    }
    const std::string label = std::string(where) + p.label;
    TimeBesideLua(state, e, script, p.lua, 1000000, label.c_str());
    e.Stop();
}

void BM_FarYear(benchmark::State &state) { RunYears<ParloEngine>(state, kFar, ""); }
void BM_NearYear(benchmark::State &state) { RunYears<ParloEngine>(state, kNear, ""); }
void BM_HostedFarYear(benchmark::State &state) { RunYears<HostedEngine>(state, kFar, "hosted "); }
void BM_HostedNearYear(benchmark::State &state) { RunYears<HostedEngine>(state, kNear, "hosted "); }

} // namespace

BENCHMARK(BM_FarYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NearYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostedFarYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostedNearYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
