// Lists and property lists against Lua 5.4 tables on the same data, in the
// same process: append, indexed read, sort of 1,000,000 integers, search of a
// sorted list, and property lookup in a 1,000-entry list. Lua is loaded at
// run time ("liblua5.4.so.0"); its side runs as Lua code, as scripts would.
// The ratios are printed at the end (ours / Lua: below 1 is faster).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "parlo/values/context.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

namespace {

constexpr int32_t kMillion = 1000000;
constexpr int32_t kProps = 1000;
constexpr int32_t kLookups = 100000;

struct Engine {
    ValueEngine engine;
    ValueContext ctx;
    Engine() {
        InternBuiltinNames();
        ValueEngineInit(&engine);
        ValueContextInit(&ctx, &engine, 4000);
    }
};
Engine &Eng() {
    static Engine e;
    return e;
}

const std::vector<int32_t> &RandomInts() {
    static const std::vector<int32_t> v = [] {
        std::mt19937 r(42);
        std::vector<int32_t> out(kMillion);
        for (auto &x : out) x = static_cast<int32_t>(r() % 100000000);
        return out;
    }();
    return v;
}

const std::vector<std::string> &PropNames() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kProps; ++i) out.push_back("prop" + std::to_string(i * 7919 % 100003));
        return out;
    }();
    return v;
}

// The probe order of the look-ups, shared by both sides.
const std::vector<int32_t> &Probes(int32_t range) {
    static std::map<int32_t, std::vector<int32_t>> cache;
    auto &v = cache[range];
    if (v.empty()) {
        std::mt19937 r(7);
        for (int i = 0; i < kLookups; ++i) v.push_back(static_cast<int32_t>(r() % static_cast<uint32_t>(range)));
    }
    return v;
}

// ---- Lua through dlopen ------------------------------------------------------------

struct Lua {
    void *lib = nullptr;
    void *L = nullptr;
    void *(*newstate)();
    void (*openlibs)(void *);
    int (*loadstring)(void *, const char *);
    int (*pcallk)(void *, int, int, int, intptr_t, void *);
    void (*settop)(void *, int);
    int (*getglobal)(void *, const char *);
    void (*pushinteger)(void *, long long);
    const char *(*tolstring)(void *, int, size_t *);
    bool ok = false;

    Lua() {
        lib = dlopen("liblua5.4.so.0", RTLD_NOW);
        if (lib == nullptr) return;
        newstate = reinterpret_cast<void *(*)()>(dlsym(lib, "luaL_newstate"));
        openlibs = reinterpret_cast<void (*)(void *)>(dlsym(lib, "luaL_openlibs"));
        loadstring = reinterpret_cast<int (*)(void *, const char *)>(dlsym(lib, "luaL_loadstring"));
        pcallk = reinterpret_cast<int (*)(void *, int, int, int, intptr_t, void *)>(dlsym(lib, "lua_pcallk"));
        settop = reinterpret_cast<void (*)(void *, int)>(dlsym(lib, "lua_settop"));
        getglobal = reinterpret_cast<int (*)(void *, const char *)>(dlsym(lib, "lua_getglobal"));
        pushinteger = reinterpret_cast<void (*)(void *, long long)>(dlsym(lib, "lua_pushinteger"));
        tolstring = reinterpret_cast<const char *(*)(void *, int, size_t *)>(dlsym(lib, "lua_tolstring"));
        if (!newstate || !openlibs || !loadstring || !pcallk || !settop || !getglobal || !pushinteger || !tolstring)
            return;
        L = newstate();
        openlibs(L);
        ok = Run(R"(
            function append(n) local t = {} for i = 1, n do table.insert(t, i) end return t end
            function getall(t, n) local s = 0 for i = 1, n do s = s + t[i] end return s end
            function copy(src) local t = {} for i = 1, #src do t[i] = src[i] end return t end
            function sortit(t) table.sort(t) end
            function bsearch(t, key)
                local lo, hi = 1, #t
                while lo <= hi do
                    local mid = (lo + hi) // 2
                    local v = t[mid]
                    if v == key then return mid elseif key < v then hi = mid - 1 else lo = mid + 1 end
                end
                return 0
            end
            function searchall(t, probes) local s = 0 for i = 1, #probes do s = s + bsearch(t, t[probes[i]]) end return s end
            function lookupall(t, keys, probes) local s = 0 for i = 1, #probes do s = s + t[keys[probes[i]]] end return s end
        )");
    }
    bool Run(const char *code) {
        if (loadstring(L, code) != 0 || pcallk(L, 0, 0, 0, 0, nullptr) != 0) {
            std::fprintf(stderr, "lua: %s\n", tolstring(L, -1, nullptr));
            settop(L, 0);
            return false;
        }
        return true;
    }
    // Calls global `fn` with the named globals (or integers) as arguments.
    void Call(const char *fn, std::initializer_list<const char *> globals, long long n = -1, int results = 0) {
        getglobal(L, fn);
        int args = 0;
        for (const char *g : globals) {
            getglobal(L, g);
            ++args;
        }
        if (n >= 0) {
            pushinteger(L, n);
            ++args;
        }
        if (pcallk(L, args, results, 0, 0, nullptr) != 0) std::fprintf(stderr, "lua: %s\n", tolstring(L, -1, nullptr));
    }
    void SetGlobalFromCall(const char *name, const char *code) {
        std::string s = std::string(name) + " = " + code;
        Run(s.c_str());
    }
};
Lua &TheLua() {
    static Lua lua;
    return lua;
}

// Lua globals with the same data as our side.
void LuaData() {
    static bool done = false;
    if (done) return;
    done = true;
    Lua &lua = TheLua();
    std::string src = "random = {";
    for (int32_t v : RandomInts()) src += std::to_string(v) + ",";
    src += "}";
    lua.Run(src.c_str());
    lua.Run("sorted = copy(random) table.sort(sorted)");
    std::string keys = "keys = {", props = "props = {";
    for (int i = 0; i < kProps; ++i) {
        keys += "\"" + PropNames()[static_cast<size_t>(i)] + "\",";
        props += PropNames()[static_cast<size_t>(i)] + " = " + std::to_string(i) + ",";
    }
    lua.Run((keys + "}").c_str());
    lua.Run((props + "}").c_str());
    std::string probesM = "probesM = {", probesP = "probesP = {";
    for (int32_t p : Probes(kMillion)) probesM += std::to_string(p + 1) + ",";
    for (int32_t p : Probes(kProps)) probesP += std::to_string(p + 1) + ",";
    lua.Run((probesM + "}").c_str());
    lua.Run((probesP + "}").c_str());
}

#define NEED_LUA()                                                                                 \
    if (!TheLua().ok) {                                                                            \
        state.SkipWithError("Lua 5.4 library not found");                                          \
        return;                                                                                    \
    }                                                                                              \
    LuaData();

// ---- Append ---------------------------------------------------------------------------

void BM_ListAppend(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    for (auto _ : state) {
        KvlHandle h = NewList(ctx, 0);
        for (int32_t i = 0; i < kMillion; ++i) {
            ScriptValue v = IntegerValue(i);
            ListAppendValue(ctx, h, &v);
        }
        ReleaseObjectBlock(ctx, h);
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_LuaAppend(benchmark::State &state) {
    NEED_LUA();
    Lua &lua = TheLua();
    for (auto _ : state) {
        lua.Call("append", {}, kMillion, 0);
        lua.Run("collectgarbage()");
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// ---- getAt ------------------------------------------------------------------------------

KvlHandle RandomList(ValueContext *ctx) {
    KvlHandle h = NewList(ctx, kMillion);
    for (int32_t v : RandomInts()) {
        ScriptValue x = IntegerValue(v);
        ListAppendValue(ctx, h, &x);
    }
    return h;
}

void BM_ListGetAt(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    KvlHandle h = RandomList(ctx);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < kMillion; ++i) {
            ScriptValue v;
            ListGetAt(ctx, h, i, &v);
            sum += ValueInt(v);
            ReleaseValue(ctx, v);
        }
        benchmark::DoNotOptimize(sum);
    }
    ReleaseObjectBlock(ctx, h);
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_LuaGetAt(benchmark::State &state) {
    NEED_LUA();
    Lua &lua = TheLua();
    for (auto _ : state) {
        lua.Call("getall", {"random"}, kMillion, 1);
        lua.settop(lua.L, 0);
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// ---- Sort ------------------------------------------------------------------------------------

void BM_ListSort(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    for (auto _ : state) {
        state.PauseTiming();
        KvlHandle h = RandomList(ctx);
        state.ResumeTiming();
        ListBlockSort(ctx, h, 1, 0);
        state.PauseTiming();
        ReleaseObjectBlock(ctx, h);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_LuaSort(benchmark::State &state) {
    NEED_LUA();
    Lua &lua = TheLua();
    for (auto _ : state) {
        state.PauseTiming();
        lua.Run("work = copy(random)");
        state.ResumeTiming();
        lua.Call("sortit", {"work"});
        state.PauseTiming();
        lua.Run("work = nil collectgarbage()");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// ---- Sorted search ------------------------------------------------------------------------------

void BM_ListSortedSearch(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    KvlHandle h = RandomList(ctx);
    ListBlockSort(ctx, h, 1, 0);
    const std::vector<int32_t> &probes = Probes(kMillion);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t p : probes) {
            ScriptValue key = ListValues(h)[p];
            int32_t pos;
            ListSortedSearch(ctx, h, 1, &key, &pos);
            sum += pos;
        }
        benchmark::DoNotOptimize(sum);
    }
    ReleaseObjectBlock(ctx, h);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_LuaSortedSearch(benchmark::State &state) {
    NEED_LUA();
    Lua &lua = TheLua();
    for (auto _ : state) {
        lua.Call("searchall", {"sorted", "probesM"}, -1, 1);
        lua.settop(lua.L, 0);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

// ---- Property lookup ------------------------------------------------------------------------------

// mode 0: unsorted (linear search); 1: sorted (name order); 2: sorted exact (by id).
void PropLookup(benchmark::State &state, int mode) {
    ValueContext *ctx = &Eng().ctx;
    KvlHandle h = NewPropList(ctx, kProps);
    std::vector<SymbolId> ids;
    for (int i = 0; i < kProps; ++i) {
        SymbolId id = InternCName(PropNames()[static_cast<size_t>(i)].c_str());
        ids.push_back(id);
        ScriptValue p = SymbolValue(id), v = IntegerValue(i);
        PropListAppendPair(ctx, h, &p, &v);
    }
    if (mode != 0) PropListSort(ctx, h, mode == 2);
    const std::vector<int32_t> &probes = Probes(kProps);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t p : probes) {
            ScriptValue key = SymbolValue(ids[static_cast<size_t>(p)]), value;
            int32_t index;
            PropListFind(ctx, h, &key, &value, &index);
            sum += ValueInt(value);
        }
        benchmark::DoNotOptimize(sum);
    }
    ReleaseObjectBlock(ctx, h);
    state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_PropListLookup(benchmark::State &state) { PropLookup(state, 0); }
void BM_PropListLookupSorted(benchmark::State &state) { PropLookup(state, 1); }
void BM_PropListLookupSortedExact(benchmark::State &state) { PropLookup(state, 2); }

void BM_LuaKeyedLookup(benchmark::State &state) {
    NEED_LUA();
    Lua &lua = TheLua();
    for (auto _ : state) {
        lua.Call("lookupall", {"props", "keys", "probesP"}, -1, 1);
        lua.settop(lua.L, 0);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

BENCHMARK(BM_ListAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListGetAt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaGetAt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSortedSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaSortedSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropListLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropListLookupSorted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropListLookupSortedExact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaKeyedLookup)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    static const char *const pairs[][3] = {
        {"BM_ListAppend", "BM_LuaAppend", "append 1,000,000 vs table.insert (goal 1.5)"},
        {"BM_ListGetAt", "BM_LuaGetAt", "getAt 1,000,000 vs t[i] (goal 1.5)"},
        {"BM_ListSort", "BM_LuaSort", "sort 1,000,000 vs table.sort (goal 1.2)"},
        {"BM_ListSortedSearch", "BM_LuaSortedSearch", "sorted search vs Lua binary search (1.5)"},
        {"BM_PropListLookup", "BM_LuaKeyedLookup", "property lookup, unsorted vs t[key] (1.5)"},
        {"BM_PropListLookupSorted", "BM_LuaKeyedLookup", "property lookup, sorted vs t[key]"},
        {"BM_PropListLookupSortedExact", "BM_LuaKeyedLookup", "property lookup, sorted exact vs t[key]"},
    };
    return RunBenchmarksWithRatios(argc, argv, "ratio ours/Lua (below 1: ours is faster)", pairs);
}
