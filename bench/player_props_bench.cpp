// Scripts reading and writing player properties in a loaded movie: 10^6
// reads of `the frame`, 10^6 writes and reads of `the stageColor` and of
// `the timer`, each loop beside Lua 5.4 writing and reading a table field
// the same number of times, in the same run. The stage colour is written
// with the colour it has, so the loop measures the property path and not
// the stage redraw a new colour asks for.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/symbols.h"

#include "bench_support.h"
#include "platform/memory.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

namespace {

// Runs small script loops inside a movie loaded from a temporary file, and equivalent Lua chunks
// beside them. Opening a movie writes the fixture, starts player, session and instance in that
// order, and loads the file; the script text is then compiled and its handler called once per
// benchmark iteration. The host calls are looked up by ordinal and cast to the type of the
// function named beside the number, so ordinal and name have to be changed together. The million
// accesses sit inside the script, which makes the cost of compiling and calling small next to
// them.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

struct LoadedMovie {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    std::string path;

    // Stops at the first step that fails and returns false. The host calls used here report
    // success as 1, not 0.
    bool Open() {
        // mkstemp overwrites the X characters in place, so the name must be a writable array. The
        // descriptor is closed at once because the fixture is written by path.
        char name[] = "/tmp/snv-props-bench-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return false;
        close(fd);
        // Stored as soon as the file exists, so the destructor deletes it even if a later step
        // fails.
        path = name;
        if (!WriteFixtureFile(path, FixtureMovieBytes(FixtureMovie{}))) return false;
        HostRecord record{};
        if (Export<decltype(&InitPlayer)>(80)(&player, nullptr, record.word) != 1) return false;
        if (Export<decltype(&OpenSession)>(82)(&session, &player, 0) != 1) return false;
        if (Export<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return false;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        int32_t code = 0;
        char text[256];
        return LoadLocalMovie(&instance, path, 0, &code, text, sizeof text) == 1;
    }
    // Compiles the text, a movie script, in the movie's context and calls its handler `main`.
    bool Run(const char *text) {
        StageContext *stage = Export<decltype(&GetMovieStageContext)>(118)(movie);
        ExecContext *context = stage->holder.context;
        size_t n = std::strlen(text);
        // The handle is sized to the text without its terminating zero, so its size is the text
        // length.
        KvlHandle h = KvlNewHandle(n);
        std::memcpy(KvlHandleData(h), text, n);
        ContextFrame frame;
        // Compiling, calling and releasing the result happen between this push and the pop at the
        // end, with the movie's context current.
        PushMovieContext(&frame, ScorePlayerOfMovie(movie));
        // A new slot is taken for this script and given back below, so repeated runs do not pile
        // up slots.
        int32_t slot = AddScriptContextSlot(context);
        KvlHandle script = CompileScriptText(context, slot, h, 3, 0);
        KvlDisposeHandle(h);
        // Starts as void so that the release below has a proper value even when the compile failed
        // and no handler was called.
        ScriptValue result = VoidValue();
        int32_t error = 0;
        if (script != nullptr)
            CallHandlerInScriptContext(context, slot, InternCName("main"), 0, nullptr, &result, &error);
        ReleaseValue(&context->values, result);
        RemoveScriptContextSlot(context, slot);
        PopContext(&frame);
        // True means that the text compiled; it says nothing about how the handler ended.
        return script != nullptr;
    }
    // Undoes Open in reverse: instance, session, player, and finally the temporary file.
    ~LoadedMovie() {
        Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
        if (!path.empty()) unlink(path.c_str());
    }
};

// Lines in script text end with a carriage return. This loop makes one access per pass, the two
// below a write and a read.
const char kFrameLoop[] = "on main\r  repeat with i = 1 to 1000000\r    x = the frame\r  end repeat\rend\r";
const char kStageColorLoop[] =
    "on main\r  repeat with i = 1 to 1000000\r    set the stageColor to 0\r    x = the stageColor\r  end repeat\rend\r";
const char kTimerLoop[] =
    "on main\r  repeat with i = 1 to 1000000\r    set the timer to i\r    x = the timer\r  end repeat\rend\r";
// The chunks return x, so the value read is used. The first one matches the frame loop, the second
// both set-and-read loops.
const char kLuaRead[] = "local t = {v = 7} local x = 0 for i = 1, 1000000 do x = t.v end return x";
const char kLuaReadWrite[] = "local t = {v = 0} local x = 0 for i = 1, 1000000 do t.v = i x = t.v end return x";

// The movie is opened once, outside the timed loop; an iteration is one compile plus a million
// passes.
void Loop(benchmark::State &state, const char *text) {
    LoadedMovie m;
    if (!m.Open()) {
        state.SkipWithError("the movie did not load");
        return;
    }
    for (auto _ : state)
        if (!m.Run(text)) state.SkipWithError("the loop did not compile");
    // The flags turn a million passes per iteration into time per pass: an iteration of 50 ms
    // gives 5e-08 s, or 50 ns. In the set-and-read loops that figure covers the write and the read
    // together.
    state.counters["ns_per_access"] =
        benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void LuaLoop(benchmark::State &state, const char *chunk) {
    Lua lua;
    if (!lua.Load()) {
        state.SkipWithError("Lua 5.4 is not installed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(lua.Run(chunk));
}

// Thin wrappers, because a registered benchmark takes just the state and its function name is what
// the pairs table refers to.
void BM_ReadFrame(benchmark::State &s) { Loop(s, kFrameLoop); }
void BM_WriteReadStageColor(benchmark::State &s) { Loop(s, kStageColorLoop); }
void BM_WriteReadTimer(benchmark::State &s) { Loop(s, kTimerLoop); }
void BM_LuaReadField(benchmark::State &s) { LuaLoop(s, kLuaRead); }
void BM_LuaWriteReadField(benchmark::State &s) { LuaLoop(s, kLuaReadWrite); }

BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadStageColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadTimer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaReadField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaWriteReadField)->Unit(benchmark::kMillisecond);

// The Lua write-and-read benchmark is the peer of two rows, so it has to stay registered for both.
const char *const kPairs[][4] = {
    {"BM_ReadFrame", "BM_LuaReadField", "the frame, read", "Lua 5.4 table field read"},
    {"BM_WriteReadStageColor", "BM_LuaWriteReadField", "the stageColor, set and read",
     "Lua 5.4 table field write and read"},
    {"BM_WriteReadTimer", "BM_LuaWriteReadField", "the timer, set and read", "Lua 5.4 table field write and read"},
};

} // namespace

int main(int argc, char **argv) {
    return RunBenchmarksWithRatios(argc, argv, "Player properties from a script (within 2 is the goal)", kPairs);
}
