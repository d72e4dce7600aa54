// Shared pieces of the benchmarks: Lua 5.4 loaded at run time as a peer, and
// a reporter that prints each of our figures beside its peer's as a ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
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

// One line per pair {ours, peer, label}: our time over the peer's.
inline void PrintRatios(const RatioReporter &reporter, const char *heading, const char *const (*pairs)[3],
                        size_t count) {
    std::printf("\n%s\n", heading);
    for (size_t i = 0; i < count; ++i) {
        double a = reporter.Time(pairs[i][0]), b = reporter.Time(pairs[i][1]);
        if (a == 0 || b == 0) std::printf("  %-48s  n/a\n", pairs[i][2]);
        else std::printf("  %-48s  %.2f\n", pairs[i][2], a / b);
    }
}

// The main of a benchmark program whose figures are read in pairs: runs every
// benchmark, then prints each pair's ratio under the heading.
template <size_t N>
int RunBenchmarksWithRatios(int argc, char **argv, const char *heading, const char *const (&pairs)[N][3]) {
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
