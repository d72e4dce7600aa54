// Sprite references from scripts, in a movie script's loop of 10^6 passes:
// `sprite(n)` made and dropped, `sprite(1).locH` read, and `sprite(1).locH`
// written; beside Lua 5.4 making and dropping a small table, reading a
// table field and writing one in a loop of the same length. Each pass of
// ours makes its reference anew, so the reads and writes are also shown
// beside Lua making the table in each pass before it reads or writes the
// field. Ratios are printed at the end (our time over Lua's).
#include <benchmark/benchmark.h>
#include <string>

#include "cast/script_members.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"

#include "bench_support.h"
#include "platform/clock.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

// The Lua chunks below spell this count out as the literal 1000000, so change both together, or
// the two sides of a ratio no longer do the same number of passes.
constexpr int32_t kLoop = 1000000;

// The function type comes from the caller's decltype and the cast checks nothing, so the ordinal
// and the named function must be kept in step by hand.
template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Lines end in \r. In makeSprites, i mod 4 + 1 stays within 1 to 4, the movie's four channels: i =
// 4 gives 1 and i = 7 gives 4. Each handler returns a value so that Call can tell a finished run
// from a failed one.
const char kScript[] = "on makeSprites n\r  repeat with i = 1 to n\r    s = sprite(i mod 4 + 1)\r  end repeat\r"
                       "  return s.spriteNum\rend\r"
                       "on readLocH n\r  t = 0\r  repeat with i = 1 to n\r    t = t + sprite(1).locH\r  end repeat\r"
                       "  return t\rend\r"
                       "on writeLocH n\r  repeat with i = 1 to n\r    sprite(1).locH = i mod 100\r  end repeat\r"
                       "  return sprite(1).locH\rend\r";

FixtureMovie Movie() {
    FixtureMovie m;
    m.frames = 10;
    m.channels = 4;
    FixtureMember code{10, 11, "Code", FixtureBytes{0, 3}};
    code.text = kScript;
    m.members.push_back(code);
    return m;
}

// An empty error means the movie loaded and its script compiled. Test it before Call, which
// dereferences record, and record is still null after a failed load.
struct World : FixtureStage {
    MovieRecord *record = nullptr;
    std::string error;

    explicit World(const char *name) {
        KvlTestClockOn(0);
        if (!Load(Movie(), name)) {
            error = "the movie did not load";
            return;
        }
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        record = movie->record;
        // The cast library's number goes in the low 16 bits and the member number, 10 as in Movie,
        // above them: library 1 gives 10 * 65536 + 1 = 655361.
        const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | 10u << 16;
        if (Ordinal<decltype(&CompileScriptMember)>(890)(record->stage, ref) != 1)
            error = "the script does not compile";
    }
    // Close runs while the test clock is still on, so that the teardown does not see a jump to
    // real time.
    ~World() {
        Close();
        KvlTestClockOff();
    }
    // Tries the cast libraries in order from 1, and the first one where the call reports success
    // ends the search, even if the handler then failed. A failure, a result that is not an integer
    // and a handler found nowhere all give -1, so handlers called through here should return no
    // negative numbers.
    int32_t Call(const char *handler, int32_t n) {
        ExecContext *context = record->stage->holder.context;
        const int32_t libs = MovieCastLibTotal(record);
        ScriptValue arg = IntegerValue(n), result = VoidValue();
        for (int32_t lib = 1; lib <= libs; ++lib) {
            const int32_t number = CastLibScriptContext(MovieCastLib(record, lib));
            int32_t failed = 0;
            if (number > 0 &&
                CallHandlerInScriptContext(context, number, InternCName(handler), 1, &arg, &result, &failed))
                return failed == 0 && result.type == kValueInteger ? ValueInt(result) : -1;
        }
        return -1;
    }
};

// The movie is loaded and compiled before the timed loop, so one iteration is a single handler
// call of kLoop passes.
void Ours(benchmark::State &state, const char *handler) {
    World world(handler);
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    int32_t answer = 0;
    for (auto _ : state) answer = world.Call(handler, kLoop);
    // Zero is a good answer: writeLocH ends on 1000000 mod 100 = 0.
    if (answer < 0) state.SkipWithError("the handler failed");
    benchmark::DoNotOptimize(answer);
}
void BM_SpriteMade(benchmark::State &state) { Ours(state, "makeSprites"); }
void BM_SpriteLocHReads(benchmark::State &state) { Ours(state, "readLocH"); }
void BM_SpriteLocHWrites(benchmark::State &state) { Ours(state, "writeLocH"); }

void LuaLoop(benchmark::State &state, const char *chunk) {
    Lua lua;
    if (!lua.Load()) {
        state.SkipWithError("Lua 5.4 is not installed");
        return;
    }
    long long answer = 0;
    for (auto _ : state) answer = lua.Run(chunk);
    benchmark::DoNotOptimize(answer);
}
// Uses the same channel expression as makeSprites, and each assignment drops the table of the pass
// before.
void BM_LuaTableMade(benchmark::State &state) {
    LuaLoop(state, "local s for i = 1, 1000000 do s = {channel = i % 4 + 1} end return s.channel");
}
void BM_LuaFieldReads(benchmark::State &state) {
    LuaLoop(state, "local t = {locH = 7} local s = 0 for i = 1, 1000000 do s = s + t.locH end return s");
}
void BM_LuaFieldWrites(benchmark::State &state) {
    LuaLoop(state, "local t = {locH = 0} for i = 1, 1000000 do t.locH = i % 100 end return t.locH");
}

// Lua's grammar needs the parentheses to index a table constructor directly.
void BM_LuaTableMadeAndRead(benchmark::State &state) {
    LuaLoop(state, "local s = 0 for i = 1, 1000000 do s = s + ({locH = 7}).locH end return s");
}
// The local stands outside the loop so that the last table can still be read by the return.
void BM_LuaTableMadeAndWritten(benchmark::State &state) {
    LuaLoop(state, "local t for i = 1, 1000000 do t = {locH = 0} t.locH = i % 100 end return t.locH");
}

// BENCHMARK registers each function under its own name, and the table in main refers to these
// names as strings, so rename both together.
BENCHMARK(BM_SpriteMade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableMade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteLocHReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFieldReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteLocHWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFieldWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableMadeAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableMadeAndWritten)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Each row holds our benchmark, its peer, then the label for each. The sprite read and write
    // benchmarks appear twice, once against the bare field access and once against making the
    // table as well.
    static const char *const kPairs[][4] = {
        {"BM_SpriteMade", "BM_LuaTableMade", "10^6 sprite(n) made and released", "Lua 5.4 table constructor"},
        {"BM_SpriteLocHReads", "BM_LuaFieldReads", "10^6 reads of sprite(1).locH", "Lua 5.4 table field read"},
        {"BM_SpriteLocHWrites", "BM_LuaFieldWrites", "10^6 writes of sprite(1).locH", "Lua 5.4 table field write"},
        {"BM_SpriteLocHReads", "BM_LuaTableMadeAndRead", "10^6 reads of sprite(1).locH",
         "Lua 5.4 table made and its field read"},
        {"BM_SpriteLocHWrites", "BM_LuaTableMadeAndWritten", "10^6 writes of sprite(1).locH",
         "Lua 5.4 table made and its field written"},
    };
    return RunBenchmarksWithRatios(argc, argv, "Sprite references", kPairs);
}
