// Child objects beside Lua tables in the same run: a declared property read
// and written 10^6 times (inside the child's own handler, and from outside
// through the object), a message answered three ancestors up the chain
// (against a metatable __index chain), and 10^5 `new` calls (against a
// table constructor with its metatable). Each prints both times and their
// ratio (ours / Lua; the goal is 1.5 or below). Both sides check their result.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"

#include "bench_support.h"
#include "parlo_script_engine.h"

namespace {

struct ObjectProgram {
    const char *parents[3]; // the globals gA, gB, gC
    const char *main;       // a movie script whose `run` answers an integer
    const char *lua;
    int64_t expected;
    const char *label;
};

const ObjectProgram kOwnProperty = {
    {"property n\non new me\n  n = 0\n  return me\nend\n"
     "on count1 me\n  repeat with i = 1 to 1000000\n    n = n + 1\n  end repeat\n  return n\nend"},
    "global gA\non run\n  c = new(gA)\n  return count1(c)\nend",
    "local C = {} C.__index = C function C:count1() for i = 1, 1000000 do self.n = self.n + 1 end return self.n end "
    "local c = setmetatable({n = 0}, C) return c:count1()",
    1000000,
    "property in handler 1e6"};

const ObjectProgram kOuterProperty = {
    {"property n\non new me\n  n = 0\n  return me\nend"},
    "global gA\non run\n  c = new(gA)\n  repeat with i = 1 to 1000000\n    c.n = c.n + 1\n  end repeat\n"
    "  return c.n\nend",
    "local c = {n = 0} for i = 1, 1000000 do c.n = c.n + 1 end return c.n",
    1000000,
    "property from outside 1e6"};

const ObjectProgram kAncestors = {
    {"on step me, k\n  return k mod 7\nend",
     "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend",
     "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend"},
    "global gC\non run\n  c = new(gC)\n  s = 0\n  repeat with i = 1 to 1000000\n    s = s + step(c, i)\n"
    "  end repeat\n  return s\nend",
    "local A = {} A.__index = A function A:step(k) return k % 7 end "
    "local B = setmetatable({}, A) B.__index = B local C = setmetatable({}, B) C.__index = C "
    "local c = setmetatable({}, C) local s = 0 for i = 1, 1000000 do s = s + c:step(i) end return s",
    2999998,
    "3-level ancestor message 1e6"};

const ObjectProgram kNew = {
    {"property n\non new me, k\n  n = k\n  return me\nend"},
    "global gA\non run\n  s = 0\n  repeat with i = 1 to 100000\n    c = new(gA, i)\n    s = s + (c.n mod 3)\n"
    "  end repeat\n  return s\nend",
    "local A = {} A.__index = A local function new(k) return setmetatable({n = k}, A) end "
    "local s = 0 for i = 1, 100000 do local c = new(i) s = s + (c.n % 3) end return s",
    100000,
    "new 1e5"};

// A movie script with its parent scripts in the globals.
KvlHandle CompileWithParents(ParloEngine &e, const ObjectProgram &p) {
    static const char *const kGlobals[3] = {"gA", "gB", "gC"};
    for (int i = 0; i < 3; ++i) {
        if (p.parents[i] == nullptr) continue;
        std::string text = p.parents[i];
        for (char &ch : text)
            if (ch == '\n') ch = '\r';
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<int32_t>(text.size()));
        KvlHandle parent = nullptr;
        if (CompileScript(e.ctx, &cursor, kKwOn, 0, 0, 1, &parent) != 0) return nullptr;
        ScriptValue value = ObjectValue(parent);
        if (!SetTableVariable(e.ctx, e.state.globals, InternCName(kGlobals[i]), &value)) return nullptr;
    }
    return e.Compile(p.main);
}

void RunObjects(benchmark::State &state, const ObjectProgram &p) {
    ParloEngine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    KvlHandle script = CompileWithParents(e, p);
    if (script == nullptr) {
        state.SkipWithError(LastRefusedScriptMessage());
        e.Stop();
        return;
    }
    TimeBesideLua(state, e, script, p.lua, p.expected, p.label);
    e.Stop();
}

void BM_PropertyInHandler(benchmark::State &state) { RunObjects(state, kOwnProperty); }
void BM_PropertyFromOutside(benchmark::State &state) { RunObjects(state, kOuterProperty); }
void BM_AncestorMessage(benchmark::State &state) { RunObjects(state, kAncestors); }
void BM_New(benchmark::State &state) { RunObjects(state, kNew); }

} // namespace

BENCHMARK(BM_PropertyInHandler)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PropertyFromOutside)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AncestorMessage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_New)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
