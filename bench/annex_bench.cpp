// The Annex host: calls from Parlo into the sample scripting Annex's no-op
// handler with two arguments (nanoseconds per call) beside Lua 5.4 calling a
// C function with two arguments in the same run; and the start-up time that
// an Annexes folder of 50 copies of the sample (each with a class of its
// own) adds to opening a player's first session.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "parlo/engine/annex_classes.h"
#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"

#include "bench_support.h"
#include "parlo_script_engine.h"
#include "platform/annex_modules.h"
#include "snvapi.h"

namespace {

// Two benchmarks that add up wall time over their iterations and report averages as counters. The
// call benchmark fills the class registry with the engine and then the sample, starts the engine,
// compiles a loop and times it, with a Lua loop beside it when the library is found. The start-up
// benchmark writes patched copies to a temporary folder, then times opening a session with and
// without it. The folder's path travels through g_folder, which must be set before a session asks
// for it.
constexpr int32_t kCalls = 1000000;

// The loop count here and in kLuaLoop must equal kCalls, which divides the measured time. The
// returned 1 lets BM_AnnexCall tell a finished run from a failed one.
const char kParloLoop[] = "on calls\n"
                          "  repeat with i = 1 to 1000000\n"
                          "    noop2(1, 2)\n"
                          "  end repeat\n"
                          "  return 1\n"
                          "end\n";

const char kLuaLoop[] = "for i = 1, 1000000 do noop2(1, 2) end return 1";

// A Lua C function returns its number of results, so 0 means none.
int LuaNoOp(void *) { return 0; }

std::string SamplePath() { return std::string(SNV_ANNEX_DIR) + "/sample_scripting.so"; }

// The steady clock does not jump when the system time is changed.
template <typename F> double Seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AnnexCall(benchmark::State &state) {
    // Starts from an empty registry, whatever ran earlier in the process.
    ZemClassRegistryClose();
    AnnexModule engine;
    // The engine's entries are linked into this program, so its module is built from function
    // pointers, with no file to load.
    AnnexModuleFromEntries("", EngineModuleRegister, FindEngineInterface, FindEngineClass, EngineModuleCanUnload,
                           EngineModuleListClasses, &engine);
    ZemRegistryAddModule(&engine);
    AnnexModuleClose(&engine);
    if (ZemRegistryAddAnnexFile(SamplePath().c_str()) != kAnnexFileLoaded) {
        state.SkipWithError("the sample Annex did not load");
        return;
    }
    ParloEngine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    // Needs the context of a started engine, and comes before the script that calls noop2 by name.
    EnumerateScriptingAnnexes(e.ctx);
    KvlHandle script = e.Compile(kParloLoop);
    if (script == nullptr) {
        state.SkipWithError("the loop did not compile");
        return;
    }
    Lua lua;
    bool haveLua = lua.Load();
    if (haveLua) {
        // Looked up by these names because lua_pushcfunction and lua_register are macros and
        // export no symbol. If either lookup fails, only the Lua counters are left out.
        auto push = reinterpret_cast<void (*)(void *, int (*)(void *), int)>(dlsym(lua.lib, "lua_pushcclosure"));
        auto setGlobal = reinterpret_cast<void (*)(void *, const char *)>(dlsym(lua.lib, "lua_setglobal"));
        haveLua = push != nullptr && setGlobal != nullptr;
        if (haveLua) {
            push(lua.L, LuaNoOp, 0);
            setGlobal(lua.L, "noop2");
        }
    }
    double ours = 0, theirs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        int64_t r = 0;
        // The result is checked after the clock stops, so the check is not timed.
        ours += Seconds([&] { r = e.Run(script, "calls"); });
        if (r != 1) {
            state.SkipWithError("the loop did not run");
            break;
        }
        if (haveLua) theirs += Seconds([&] { benchmark::DoNotOptimize(lua.Run(kLuaLoop)); });
        ++runs;
    }
    double calls = static_cast<double>(runs) * kCalls;
    // Five runs make 5,000,000 calls; 0.25 seconds in total would give 50 ns.
    state.counters["ns_per_call"] = ours * 1e9 / calls;
    if (haveLua) {
        state.counters["lua_ns_per_call"] = theirs * 1e9 / calls;
        // Above 1 means the Annex call takes longer than the Lua one.
        state.counters["ratio_ours_to_lua"] = ours / theirs;
    }
    e.Stop();
    ZemClassRegistryClose();
}

// ---- start-up with a folder of Annexes ------------------------------------------------------

std::string g_folder;

// Answers 1 for folder 0 when its path converts, otherwise 0. No context is passed in, hence
// g_folder.
int32_t OneFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_folder.c_str()) != 0 ? 1 : 0;
}

// Copies of the sample whose class identifier differs in its last byte.
bool MakeCopies(const std::string &folder, int copies) {
    FILE *in = std::fopen(SamplePath().c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    // The bytes of kSampleClass in the sample's source; change both together.
    const uint8_t classId[16] = {0x5C, 0x3A, 0x7E, 0x10, 0x2B, 0x4D, 0x4E, 0x6F,
                                 0x90, 0x12, 0x5A, 0x4D, 0x50, 0x4C, 0x45, 0x01};
    std::vector<size_t> at;
    for (size_t i = 0; i + 16 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], classId, 16) == 0) at.push_back(i);
    // Without a match every copy would keep the same class identifier.
    if (at.empty()) return false;
    for (int c = 0; c < copies; ++c) {
        // Every occurrence is patched, so a copy agrees with itself. Copy 0 gets 0x10 and copy 49
        // gets 0x41; the byte has room for 240 copies.
        for (size_t p : at) bytes[p + 15] = static_cast<uint8_t>(0x10 + c);
        std::string path = folder + "/copy" + std::to_string(c) + ".so";
        FILE *out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return false;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    return true;
}

double OpenAndClose(bool withFolder) {
    HostRecord host{};
    if (withFolder) host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&OneFolder);
    HostPlayer player;
    PlaybackSession session;
    // Only initialising and opening are timed; closing comes after the clock has stopped.
    double t = Seconds([&] {
        InitPlayer(&player, nullptr, host.word);
        OpenSession(&session, &player, 0);
    });
    CloseSession(&session);
    PlayerShutdown(&player);
    return t;
}

void BM_StartupWithFiftyAnnexes(benchmark::State &state) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/snv-bench-annexes-XXXXXX";
    if (mkdtemp(pattern) == nullptr || !MakeCopies(pattern, 50)) {
        state.SkipWithError("the copies could not be made");
        return;
    }
    g_folder = pattern;
    double with = 0, without = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Both kinds alternate within an iteration, so slow drift of the machine affects them
        // alike.
        with += OpenAndClose(true);
        without += OpenAndClose(false);
        ++runs;
    }
    state.counters["ms_open_with_50"] = with * 1e3 / static_cast<double>(runs);
    state.counters["ms_open_without"] = without * 1e3 / static_cast<double>(runs);
    // With 0.5 and 0.2 seconds over 10 runs, the folder adds 30 ms per opening.
    state.counters["ms_added_by_50"] = (with - without) * 1e3 / static_cast<double>(runs);
    std::string cmd = "rm -rf '" + g_folder + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the copies could not be removed");
}

} // namespace

BENCHMARK(BM_AnnexCall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartupWithFiftyAnnexes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
