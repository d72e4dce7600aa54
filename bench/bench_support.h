// Shared pieces of the benchmarks: Lua 5.4 loaded at run time as a peer, and
// a reporter that prints each of our figures beside its peer's as a ratio.
//
// Every comparison is printed one way, by the helpers below: our time over
// the baseline's time for the same work, so that below 1 means ours is
// faster. The baseline is always named: a peer ("Lua 5.4", "zlib",
// "OpenSSL"), or, where the baseline is our own code, "ours: WHAT".
#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

// Lua 5.4 through the few entry points the benchmarks need; Load() answers
// false when the library is not installed.
struct Lua {
    void *lib = nullptr;
    void *(*newState)() = nullptr;
    void (*openLibs)(void *) = nullptr;
    int (*loadString)(void *, const char *) = nullptr;
    int (*pcallk)(void *, int, int, int, intptr_t, void *) = nullptr;
    long long (*toIntegerX)(void *, int, int *) = nullptr;
    void (*setTop)(void *, int) = nullptr;
    void (*close)(void *) = nullptr;
    void *L = nullptr;

    bool Load() {
        lib = dlopen("liblua5.4.so.0", RTLD_NOW);
        if (lib == nullptr) return false;
        newState = reinterpret_cast<void *(*)()>(dlsym(lib, "luaL_newstate"));
        openLibs = reinterpret_cast<void (*)(void *)>(dlsym(lib, "luaL_openlibs"));
        loadString = reinterpret_cast<int (*)(void *, const char *)>(dlsym(lib, "luaL_loadstring"));
        pcallk = reinterpret_cast<int (*)(void *, int, int, int, intptr_t, void *)>(dlsym(lib, "lua_pcallk"));
        toIntegerX = reinterpret_cast<long long (*)(void *, int, int *)>(dlsym(lib, "lua_tointegerx"));
        setTop = reinterpret_cast<void (*)(void *, int)>(dlsym(lib, "lua_settop"));
        close = reinterpret_cast<void (*)(void *)>(dlsym(lib, "lua_close"));
        if (!newState || !openLibs || !loadString || !pcallk || !toIntegerX || !setTop || !close) return false;
        L = newState();
        if (L == nullptr) return false;
        openLibs(L);
        return true;
    }
    long long Run(const char *chunk) {
        if (loadString(L, chunk) != 0 || pcallk(L, 0, 1, 0, 0, nullptr) != 0) return -1;
        long long r = toIntegerX(L, -1, nullptr);
        setTop(L, 0);
        return r;
    }
    ~Lua() {
        if (L != nullptr) close(L);
    }
};

// Keeps each run's time per iteration so that pairs can be compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs may carry a suffix such as "/iterations:1000".
    double Time(const std::string &name) const {
        for (const auto &t : times)
            if (t.first == name || t.first.rfind(name + "/", 0) == 0) return t.second;
        return 0.0;
    }
};

// Our time over the baseline's; 0 when either is missing.
inline double TimeRatio(double ourTime, double baselineTime) {
    return ourTime > 0 && baselineTime > 0 ? ourTime / baselineTime : 0.0;
}

// The heading of a block of ratios against one baseline.
inline void PrintTimeRatioHeading(const char *baseline) {
    std::printf("\ntime ratio: our time / %s time (below 1: ours is faster)\n", baseline);
}

// One ratio line: the label, the ratio, and the baseline it is against.
inline void PrintTimeRatio(const char *label, double ourTime, double baselineTime, const char *baseline) {
    double r = TimeRatio(ourTime, baselineTime);
    if (r == 0) std::printf("  %-48s  n/a\n", label);
    else std::printf("  %-48s  %.2f  (our time / %s time)\n", label, r, baseline);
}

// The ratio as a counter of a benchmark that times both sides itself, with
// the baseline named in its label.
inline void SetTimeRatioCounter(benchmark::State &state, double ourTime, double baselineTime, const char *baseline) {
    state.counters["time_ratio"] = TimeRatio(ourTime, baselineTime);
    state.SetLabel(std::string("time ratio: our time / ") + baseline + " time");
}

// One line per pair {our benchmark, the baseline's benchmark, label, the
// baseline's name}, under the heading.
inline void PrintRatios(const RatioReporter &reporter, const char *heading, const char *const (*pairs)[4],
                        size_t count) {
    std::printf("\n%s: time ratios, our time / the baseline's (below 1: ours is faster)\n", heading);
    for (size_t i = 0; i < count; ++i)
        PrintTimeRatio(pairs[i][2], reporter.Time(pairs[i][0]), reporter.Time(pairs[i][1]), pairs[i][3]);
}

// The main of a benchmark program whose figures are read in pairs: runs every
// benchmark, then prints each pair's ratio under the heading.
template <size_t N>
int RunBenchmarksWithRatios(int argc, char **argv, const char *heading, const char *const (&pairs)[N][4]) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, heading, pairs, N);
    benchmark::Shutdown();
    return 0;
}

// n bytes from a fixed linear congruential sequence, made once by the caller
// and kept for the whole run, so every benchmark of a run reads the same data.
inline const std::vector<uint8_t> *NewPseudoRandomBytes(size_t n) {
    auto *v = new std::vector<uint8_t>(n);
    uint32_t x = 0x12345678;
    for (auto &b : *v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}
