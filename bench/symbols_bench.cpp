// Symbol interning and look-up against std::unordered_map<std::string, int> on
// the same names, plus value retain/release and float boxing against the
// CPython C API when its library can be loaded; each pair runs in the same
// process and the ratios are printed at the end (ours / peer: below 1 is faster).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "parlo/values/context.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

#include "bench_support.h"

namespace {

// Names shaped like a script's own: mixed case, a shared prefix, digits.
const std::vector<std::string> &Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        // 7919 shares no factor with 100003, so the products leave 20,000 different remainders and
        // no name repeats, though their numbers come in a scattered order. For i = 13 the product
        // is 102947 and the name "handlerName2944". The largest product, about 158 million, still
        // fits an int.
        for (int i = 0; i < 20000; ++i) v.push_back("handlerName" + std::to_string(i * 7919 % 100003));
        return v;
    }();
    return names;
}

// Mixed-case spellings of the same names, for look-ups that must fold case.
const std::vector<std::string> &UpperNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v = Names();
        // Indexes 0 and 7 are where the two words of the prefix start, so "handlerName2944" is
        // looked up as "HandlerName2944" while the table and the map were filled with the
        // lower-case h.
        for (auto &s : v) s[0] = 'H', s[7] = 'N';
        return v;
    }();
    return names;
}

// New names into a long-lived table, as a session's scripts bring them: each
// iteration interns a batch of names never seen before. The map gets the same
// names, folded, in the same run.
constexpr int kBatch = 1000;

void MakeName(char *out, size_t size, uint64_t n) {
    // The longest result is 7 letters, 20 digits and the terminator, 28 bytes, which fits the
    // callers' 32-byte buffers.
    std::snprintf(out, size, "NewName%llu", static_cast<unsigned long long>(n));
}

void BM_SymbolInternNew(benchmark::State &state) {
    SymbolTable *t = NewSymbolTable(1023, 1535, 9000);
    SeedSymbolTable(t);
    // Lives outside the timed loop, so names run on from one iteration to the next and each one
    // interned is new. Resetting it per batch would turn the inserts into look-ups.
    uint64_t counter = 0;
    char name[32];
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) {
            MakeName(name, sizeof name, counter++);
            benchmark::DoNotOptimize(SymbolTableInternBytes(t, name, std::strlen(name), 0));
        }
    state.SetItemsProcessed(state.iterations() * kBatch);
    FreeSymbolTable(&t);
}

// The map first takes the seeded names, so that it starts with the same contents as the table it
// is compared with. Built-in names come first, then keywords, whose own index restarts at 0.
void BM_MapInsertNew(benchmark::State &state) {
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < kSeededNameCount; ++i)
        map.emplace(i < kBuiltinNameCount ? BuiltinNameAt(i) : KeywordNameAt(i - kBuiltinNameCount), i);
    uint64_t counter = 0;
    // Values carry on after the seeded ones, as a stand-alone numbering of the names would.
    int next = kSeededNameCount;
    char name[32];
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) {
            MakeName(name, sizeof name, counter++);
            // Building the key is timed on purpose: a std::string map has to own its keys, so the
            // copy is part of the cost of an insert.
            std::string key = name;
            // The peer folds case too, as the table must.
            for (auto &c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            benchmark::DoNotOptimize(map.emplace(std::move(key), next++).first->second);
        }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Looking up is done by interning again: each name is already in the table under another spelling,
// so with case folded the timed calls find entries and add none.
void BM_SymbolLookUpExisting(benchmark::State &state) {
    SymbolTable *t = NewSymbolTable(1023, 1535, 9000);
    SeedSymbolTable(t);
    for (const auto &n : Names()) SymbolTableInternBytes(t, n.data(), n.size(), 0);
    // Fetched before the loop so that building the static list on first use stays out of the
    // timing.
    const auto &names = UpperNames();
    for (auto _ : state)
        for (const auto &n : names) benchmark::DoNotOptimize(SymbolTableInternBytes(t, n.data(), n.size(), 0));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    FreeSymbolTable(&t);
}

void BM_MapLookUpExisting(benchmark::State &state) {
    std::unordered_map<std::string, int> map;
    int next = 0;
    for (const auto &n : Names()) {
        std::string key = n;
        for (auto &c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        map.emplace(key, next++);
    }
    const auto &names = UpperNames();
    // Kept across look-ups so its buffer is reused. After the longest name has been seen, the
    // timed loop measures copying, folding and finding, without an allocation per name.
    std::string key;
    for (auto _ : state)
        for (const auto &n : names) {
            key = n;
            for (auto &c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            benchmark::DoNotOptimize(map.find(key));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// ---- Retain/release and float boxing, with CPython as the yardstick ----------

struct Python {
    // The handle stays open for the life of the process, since the function pointers below point
    // into it.
    void *lib = nullptr;
    void (*initialize)() = nullptr;
    void *(*floatFromDouble)(double) = nullptr;
    void (*incRef)(void *) = nullptr;
    void (*decRef)(void *) = nullptr;
    void *(*newList)(intptr_t) = nullptr;
    // True only when the library loaded and all five functions were found. The benchmarks test it
    // before calling through any pointer.
    bool ok = false;
    Python() {
        // The first name that loads wins. The unversioned one comes first; dlsym on its handle
        // also searches the libraries it depends on, so the functions can be found through it.
        for (const char *name :
             {"libpython3.so", "libpython3.11.so.1.0", "libpython3.12.so.1.0", "libpython3.13.so.1.0"}) {
            lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
            if (lib != nullptr) break;
        }
        if (lib == nullptr) return;
        initialize = reinterpret_cast<void (*)()>(dlsym(lib, "Py_Initialize"));
        floatFromDouble = reinterpret_cast<void *(*)(double)>(dlsym(lib, "PyFloat_FromDouble"));
        // These are the exported function forms of the reference macros, so each timed step on the
        // Python side includes a call through a pointer.
        incRef = reinterpret_cast<void (*)(void *)>(dlsym(lib, "Py_IncRef"));
        decRef = reinterpret_cast<void (*)(void *)>(dlsym(lib, "Py_DecRef"));
        newList = reinterpret_cast<void *(*)(intptr_t)>(dlsym(lib, "PyList_New"));
        // The interpreter is started only once every function is known to be there, and before any
        // object is made, as the C API requires.
        ok = initialize && floatFromDouble && incRef && decRef && newList;
        if (ok) initialize();
    }
};
Python &Py() {
    // Loaded on the first call and shared after that, so the interpreter is started at most once
    // however many benchmarks ask for it.
    static Python py;
    return py;
}

struct Engine {
    ValueEngine engine;
    ValueContext ctx;
    // Names are interned first, then the engine is set up, then the context, which is handed the
    // engine's address. Keeping both in one static object gives them the same lifetime and a fixed
    // place.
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

void BM_ValueRetainRelease(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    ScriptValue s;
    // This reference is held until after the loop, so the release in each pass never drops the
    // last one and the string is not freed while being timed.
    MakeStringValue(ctx, "object", 6, &s);
    for (auto _ : state) {
        ScriptValue copy = s;
        RetainValue(ctx, &copy);
        benchmark::DoNotOptimize(copy);
        ReleaseValue(ctx, copy);
    }
    ReleaseValue(ctx, s);
    state.SetItemsProcessed(state.iterations());
}

void BM_PythonIncRefDecRef(benchmark::State &state) {
    Python &py = Py();
    if (!py.ok) {
        state.SkipWithError("CPython library not found");
        return;
    }
    // A new empty list with one reference of our own. It plays the same part as the string above:
    // the paired calls in the loop never bring the count to zero.
    void *list = py.newList(0);
    for (auto _ : state) {
        py.incRef(list);
        benchmark::DoNotOptimize(list);
        py.decRef(list);
    }
    py.decRef(list);
    state.SetItemsProcessed(state.iterations());
}

void BM_ValueBoxFloat(benchmark::State &state) {
    ValueContext *ctx = &Eng().ctx;
    double d = 0.1;
    for (auto _ : state) {
        ScriptValue v;
        MakeFloatValue(ctx, d, &v); // 0.1 needs a block
        benchmark::DoNotOptimize(v);
        // Released inside the loop, so a pass covers both making and giving back the block, as
        // decRef does on the Python side.
        ReleaseValue(ctx, v);
        // A slightly different value each pass keeps the boxing from being worked out once for a
        // constant. After a million passes d is only about 0.101.
        d += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PythonBoxFloat(benchmark::State &state) {
    Python &py = Py();
    if (!py.ok) {
        state.SkipWithError("CPython library not found");
        return;
    }
    double d = 0.1;
    for (auto _ : state) {
        void *f = py.floatFromDouble(d);
        benchmark::DoNotOptimize(f);
        py.decRef(f);
        d += 1e-9;
    }
    state.SetItemsProcessed(state.iterations());
}

// The count is fixed for both inserts, so each container grows by the same 1,000 x 1,000 names.
// Left to itself the library would choose counts by speed, and the two would be compared at
// different sizes.
BENCHMARK(BM_SymbolInternNew)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_MapInsertNew)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_SymbolLookUpExisting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapLookUpExisting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueRetainRelease);
BENCHMARK(BM_PythonIncRefDecRef);
BENCHMARK(BM_ValueBoxFloat);
BENCHMARK(BM_PythonBoxFloat);

} // namespace

int main(int argc, char **argv) {
    // Each row holds our benchmark, its peer, the label and the peer's name. The first two must
    // match the registered function names.
    static const char *const pairs[][4] = {
        {"BM_SymbolInternNew", "BM_MapInsertNew", "intern new names (insert)", "std::unordered_map"},
        {"BM_SymbolLookUpExisting", "BM_MapLookUpExisting", "find existing names (find)", "std::unordered_map"},
        {"BM_ValueRetainRelease", "BM_PythonIncRefDecRef", "retain/release (incref/decref)", "CPython"},
        {"BM_ValueBoxFloat", "BM_PythonBoxFloat", "box a float (PyFloat_FromDouble)", "CPython"},
    };
    return RunBenchmarksWithRatios(argc, argv, "Symbols and values", pairs);
}
