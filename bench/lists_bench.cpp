// Lists and property lists against Lua 5.4 tables, both sides as scripts in
// the same process: Parlo handlers run by the engine, Lua chunks by its
// interpreter, on the same data (made by the same generator in each
// language before timing). Append 1,000,000 integers, read them all by
// index, sort them, 100,000 searches of the sorted list, and 100,000
// property lookups by symbol in a 1,000-entry property list (unsorted and
// sorted) against a Lua table with string keys. Lua is loaded at run time;
// the ratios are printed at the end (ours / Lua: below 1 is faster).
#include <benchmark/benchmark.h>
#include <cstdio>

#include "bench_support.h"
#include "parlo_script_engine.h"

namespace {

// Random integers below 66,124,033 from two small congruential generators
// (both fit 32-bit arithmetic), probe positions from the first one.
const char kParlo[] = R"(global gRandom, gSorted, gWork, gKeys, gProps, gSortedProps, gProbesM, gProbesP

on setup
  gRandom = []
  x = 1
  y = 1
  repeat with i = 1 to 1000000
    x = (x * 75 + 74) mod 65537
    y = (y * 31 + 17) mod 1009
    append gRandom, x * 1009 + y
  end repeat
  gSorted = duplicate(gRandom)
  sort gSorted
  gKeys = []
  gProps = [:]
  repeat with i = 1 to 1000
    k = symbol("prop" & (i * 7919 mod 100003))
    append gKeys, k
    addProp gProps, k, i
  end repeat
  gSortedProps = duplicate(gProps)
  sort gSortedProps
  gProbesM = []
  gProbesP = []
  p = 1
  repeat with i = 1 to 100000
    p = (p * 75 + 74) mod 65537
    append gProbesM, (p * 15 + i) mod 1000000 + 1
    append gProbesP, p mod 1000 + 1
  end repeat
  return count(gRandom)
end

on appendAll
  L = []
  repeat with i = 1 to 1000000
    append L, i
  end repeat
  return count(L)
end

on getAll
  s = 0
  repeat with i = 1 to 1000000
    s = s + gRandom[i] mod 7
  end repeat
  return s
end

on makeWork
  gWork = duplicate(gRandom)
  return count(gWork)
end

on sortWork
  sort gWork
  return gWork[1]
end

on searchAll
  found = 0
  repeat with i = 1 to 100000
    if getPos(gSorted, gSorted[gProbesM[i]]) > 0 then found = found + 1
  end repeat
  return found
end

on lookupAll
  s = 0
  repeat with i = 1 to 100000
    s = s + getaProp(gProps, gKeys[gProbesP[i]])
  end repeat
  return s
end

on lookupSorted
  s = 0
  repeat with i = 1 to 100000
    s = s + getaProp(gSortedProps, gKeys[gProbesP[i]])
  end repeat
  return s
end
)";

// Builds the same data as the Parlo setup handler, with the same seeds and steps: the first x is
// 149 and the first y is 48, so the first integer is 149 * 1009 + 48 = 150389. The operands are
// all non-negative, so the remainders cannot differ by sign convention. The functions are left
// global so that the later one-line chunks can call them, and bsearch is written out because Lua's
// table library has no search. The closing count is what Sides tests.
const char kLua[] = R"(
  random = {}
  local x, y = 1, 1
  for i = 1, 1000000 do
    x = (x * 75 + 74) % 65537
    y = (y * 31 + 17) % 1009
    random[i] = x * 1009 + y
  end
  function copy(src) local t = {} for i = 1, #src do t[i] = src[i] end return t end
  sorted = copy(random)
  table.sort(sorted)
  keys, props = {}, {}
  for i = 1, 1000 do
    local k = "prop" .. (i * 7919 % 100003)
    keys[i] = k
    props[k] = i
  end
  probesM, probesP = {}, {}
  local p = 1
  for i = 1, 100000 do
    p = (p * 75 + 74) % 65537
    probesM[i] = (p * 15 + i) % 1000000 + 1
    probesP[i] = p % 1000 + 1
  end
  function bsearch(t, key)
    local lo, hi = 1, #t
    while lo <= hi do
      local mid = (lo + hi) // 2
      local v = t[mid]
      if v == key then return mid elseif key < v then hi = mid - 1 else lo = mid + 1 end
    end
    return 0
  end
  function appendAll() local t = {} for i = 1, 1000000 do table.insert(t, i) end return #t end
  function getAll() local s = 0 for i = 1, 1000000 do s = s + random[i] % 7 end return s end
  function makeWork() work = copy(random) return #work end
  function sortWork() table.sort(work) return work[1] end
  function searchAll()
    local found = 0
    for i = 1, 100000 do if bsearch(sorted, sorted[probesM[i]]) > 0 then found = found + 1 end end
    return found
  end
  function lookupAll() local s = 0 for i = 1, 100000 do s = s + props[keys[probesP[i]]] end return s end
  return #random
)";

// Both interpreters with their data already built, shared by all the benchmarks. The two flags are
// separate so that our side can still be timed when Lua cannot be loaded.
struct Sides {
    ParloEngine parlo;
    KvlHandle script = nullptr;
    Lua lua;
    bool ready = false;
    bool haveLua = false;

    // Stops at the first failure on the Parlo side and leaves both flags false, so in that case
    // the Lua benchmarks are skipped as well.
    Sides() {
        if (!parlo.Start()) return;
        script = parlo.Compile(kParlo);
        if (script == nullptr) {
            std::fprintf(stderr, "parlo: %s\n", LastRefusedScriptMessage());
            return;
        }
        // Fills the globals that the timed handlers read, so it must run before any of them. It
        // answers the length of gRandom, so any other number means that the data is incomplete.
        if (parlo.Run(script, "setup") != 1000000) {
            std::fprintf(stderr, "parlo: setup failed\n");
            return;
        }
        // A failed load short-circuits before the chunk is run. The chunk must also report its
        // full 1,000,000 integers, otherwise the Lua side counts as absent.
        haveLua = lua.Load() && lua.Run(kLua) == 1000000;
        ready = true;
    }
};
// Built on the first call and kept until the program exits. The callers fetch it ahead of their
// timing loops, so the costly setup stays out of the figures.
Sides &TheSides() {
    static Sides sides;
    return sides;
}

// The first result of each program, kept so that both sides can be checked
// against each other.
std::map<std::string, int64_t> g_results;
// The map is keyed by the program's name, which is why a Parlo handler and its Lua function are
// named alike: whichever runs first stores the reference, and every later result from either side
// must equal it. emplace leaves an existing entry untouched. A negative result is refused even
// when it is the first, since none of these counts, sums or smallest elements can be below zero.
void CheckResult(benchmark::State &state, const char *program, int64_t r) {
    auto [it, fresh] = g_results.emplace(program, r);
    if (r < 0 || it->second != r) state.SkipWithError("the two sides disagree");
}

// Times one run of the handler per iteration. The optional `before` handler prepares state that
// the timed one uses up.
void Ours(benchmark::State &state, const char *handler, const char *before = nullptr) {
    Sides &s = TheSides();
    if (!s.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state) {
        // Sorting changes gWork in place, so a fresh unsorted copy is needed for each iteration;
        // without it, the second iteration would sort an already sorted list. The clock is paused
        // so that the copy is not counted.
        if (before != nullptr) {
            state.PauseTiming();
            s.parlo.Run(s.script, before);
            state.ResumeTiming();
        }
        int64_t r = s.parlo.Run(s.script, handler);
        CheckResult(state, handler, r);
    }
}

// The Lua counterpart of Ours, with the same pausing and the same result check, so the two figures
// cover the same work.
void Theirs(benchmark::State &state, const char *function, const char *before = nullptr) {
    Sides &s = TheSides();
    if (!s.haveLua) {
        state.SkipWithError("Lua 5.4 library not found");
        return;
    }
    // The leading "return" hands the function's result back to Run: "appendAll" becomes "return
    // appendAll()". Both texts are put together once, outside the timed loop.
    std::string call = std::string("return ") + function + "()";
    std::string prepare = before != nullptr ? std::string("return ") + before + "()" : "";
    for (auto _ : state) {
        if (before != nullptr) {
            state.PauseTiming();
            s.lua.Run(prepare.c_str());
            state.ResumeTiming();
        }
        CheckResult(state, function, s.lua.Run(call.c_str()));
    }
}

void BM_ListAppend(benchmark::State &state) { Ours(state, "appendAll"); }
void BM_LuaAppend(benchmark::State &state) { Theirs(state, "appendAll"); }
void BM_ListGetAt(benchmark::State &state) { Ours(state, "getAll"); }
void BM_LuaGetAt(benchmark::State &state) { Theirs(state, "getAll"); }
void BM_ListSort(benchmark::State &state) { Ours(state, "sortWork", "makeWork"); }
void BM_LuaSort(benchmark::State &state) { Theirs(state, "sortWork", "makeWork"); }
// Each probe is a value taken from the sorted list itself, so all 100,000 searches succeed. Only
// the number found is compared, not the positions, which could differ between the sides where a
// value occurs twice.
void BM_ListSortedSearch(benchmark::State &state) { Ours(state, "searchAll"); }
void BM_LuaSortedSearch(benchmark::State &state) { Theirs(state, "searchAll"); }
void BM_PropListLookup(benchmark::State &state) { Ours(state, "lookupAll"); }
// Written out instead of calling Ours, because Ours files a result under the handler's own name.
// Here lookupSorted has to be checked against the entry of lookupAll.
void BM_PropListLookupSorted(benchmark::State &state) {
    // The same lookups in the name-sorted copy: the same sum.
    Sides &s = TheSides();
    if (!s.ready) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state) CheckResult(state, "lookupAll", s.parlo.Run(s.script, "lookupSorted"));
}
// Serves as the baseline for both property list benchmarks, as a Lua table has no separate sorted
// form.
void BM_LuaKeyedLookup(benchmark::State &state) { Theirs(state, "lookupAll"); }

// No iteration count is fixed here, so the library chooses one by running time. Every handler must
// therefore give the same answer however often it is repeated on the same globals.
BENCHMARK(BM_ListAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListGetAt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaGetAt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSortedSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaSortedSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropListLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropListLookupSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaKeyedLookup)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Each row holds our benchmark, the one it is measured against, the label and the name of the
    // other side. The first two must match the registered function names, so renaming a benchmark
    // means changing its row too.
    static const char *const pairs[][4] = {
        {"BM_ListAppend", "BM_LuaAppend", "append 1,000,000 (table.insert)", "Lua 5.4"},
        {"BM_ListGetAt", "BM_LuaGetAt", "L[i] 1,000,000 (t[i])", "Lua 5.4"},
        {"BM_ListSort", "BM_LuaSort", "sort 1,000,000 (table.sort)", "Lua 5.4"},
        {"BM_ListSortedSearch", "BM_LuaSortedSearch", "getPos, sorted (a binary search), 100,000", "Lua 5.4"},
        {"BM_PropListLookup", "BM_LuaKeyedLookup", "getaProp, 1,000 entries (t[key]), 100,000", "Lua 5.4"},
        {"BM_PropListLookupSorted", "BM_LuaKeyedLookup", "getaProp, sorted (t[key]), 100,000", "Lua 5.4"},
    };
    return RunBenchmarksWithRatios(argc, argv, "Lists, both sides as scripts", pairs);
}
