// Sprite properties from scripts. First 10^6 reads and 10^6 writes of
// `the locH of sprite 1` in a movie script's loop, beside Lua 5.4 reading
// and writing a table field in a loop of the same length. Then a movie of
// 1,000 moving sprites played through the movie-instance tick: once moved by
// the score (each frame's records place them), once held still by the
// score and moved by a movie script's exitFrame that sets the locH of every
// sprite from its own locH. Ratios are printed at the end (ours over the
// peer's; for the movie, scripted over score-moved time per frame).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "cast/script_members.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"

#include "bench_support.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kLoop = 1000000;
constexpr int32_t kSprites = 1000;
constexpr int32_t kFrames = 60;

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

const char kLoopScript[] = "on readLocH n\r  s = 0\r  repeat with i = 1 to n\r    s = s + the locH of sprite 1\r"
                           "  end repeat\r  return s\rend\r"
                           "on writeLocH n\r  repeat with i = 1 to n\r    set the locH of sprite 1 to i mod 100\r"
                           "  end repeat\r  return the locH of sprite 1\rend\r";
const char kMoverScript[] = "on exitFrame\r  repeat with i = 1 to 1000\r"
                            "    set the locH of sprite i to (the locH of sprite i + 1) mod 600\r  end repeat\rend\r";

FixtureMovie Movie(int32_t sprites, bool scoreMoves, const char *script) {
    FixtureMovie m;
    m.frames = kFrames;
    m.channels = sprites;
    m.stageBottom = 480;
    m.stageRight = 640;
    m.tempos = {{1, -10, 60}};
    FixtureMember code{10, 11, "Code", FixtureBytes{0, 3}};
    code.text = script;
    m.members = {code};
    m.sprites.clear();
    for (int32_t i = 0; i < sprites; ++i) {
        FixtureSprite s{i + 1,
                        1,
                        kFrames,
                        0,
                        0,
                        static_cast<int16_t>(12 * (i / 50)),
                        static_cast<int16_t>(12 * (i % 50)),
                        10,
                        10,
                        static_cast<int16_t>(scoreMoves ? 1 : 0)};
        s.type = 2;
        m.sprites.push_back(s);
    }
    return m;
}

// The movie loaded into a player and session of its own (no host
// callbacks), its script compiled, playing and looping.
struct World : FixtureStage {
    MovieRecord *record = nullptr;
    std::string error;

    World(const FixtureMovie &m, const char *name) {
        KvlTestClockOn(0);
        if (!Load(m, name)) {
            error = "the movie did not load";
            return;
        }
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        record = movie->record;
        const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | 10u << 16;
        if (Ordinal<decltype(&CompileScriptMember)>(890)(record->stage, ref) != 1) {
            error = "the script does not compile";
            return;
        }
        Ordinal<decltype(&MovieInstancePlaySync)>(89)(&instance, 1);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        SetPlayerLoop(score, 1);
    }
    ~World() {
        // Taken down while the test clock runs (the sound layer would
        // otherwise mix the real time since the start).
        Close();
        KvlTestClockOff();
    }
    // A movie script's handler with one integer argument; its integer answer.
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
    void PlayFrames(int32_t frames) {
        int32_t last = GetPlayerFrame(score), played = 0;
        while (played < frames) {
            uint32_t wait = 0;
            Ordinal<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, nullptr, nullptr, 0);
            KvlTestClockAdvance(wait > 0 ? wait : 1);
            const int32_t f = GetPlayerFrame(score);
            if (f != last) {
                ++played;
                last = f;
            }
        }
    }
};

void LocHLoop(benchmark::State &state, const char *handler) {
    World world(Movie(1, false, kLoopScript), handler);
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    int32_t answer = 0;
    for (auto _ : state) answer = world.Call(handler, kLoop);
    if (answer < 0) state.SkipWithError("the handler failed");
    benchmark::DoNotOptimize(answer);
}
void BM_TheLocHReads(benchmark::State &state) { LocHLoop(state, "readLocH"); }
void BM_TheLocHWrites(benchmark::State &state) { LocHLoop(state, "writeLocH"); }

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
void BM_LuaFieldReads(benchmark::State &state) {
    LuaLoop(state, "local t = {locH = 7} local s = 0 for i = 1, 1000000 do s = s + t.locH end return s");
}
void BM_LuaFieldWrites(benchmark::State &state) {
    LuaLoop(state, "local t = {locH = 0} for i = 1, 1000000 do t.locH = i % 100 end return t.locH");
}

void PlayMovie(benchmark::State &state, bool scripted) {
    World world(Movie(kSprites, !scripted, scripted ? kMoverScript : "on idle\rend\r"),
                scripted ? "scripted" : "score");
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    world.PlayFrames(kFrames); // once round the loop before the timing
    int64_t frames = 0;
    for (auto _ : state) {
        world.PlayFrames(kFrames);
        frames += kFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
void BM_SpritesMovedByTheScore(benchmark::State &state) { PlayMovie(state, false); }
void BM_SpritesMovedByAScript(benchmark::State &state) { PlayMovie(state, true); }

BENCHMARK(BM_TheLocHReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFieldReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TheLocHWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFieldWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesMovedByTheScore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesMovedByAScript)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    static const char *const kPairs[][4] = {
        {"BM_TheLocHReads", "BM_LuaFieldReads", "10^6 reads of the locH of sprite 1", "Lua 5.4 table field read"},
        {"BM_TheLocHWrites", "BM_LuaFieldWrites", "10^6 writes of the locH of sprite 1", "Lua 5.4 table field write"},
        {"BM_SpritesMovedByAScript", "BM_SpritesMovedByTheScore", "1,000 sprites moved by a script",
         "ours: the same sprites moved by the score"},
    };
    PrintRatios(reporter, "Sprite properties from a script", kPairs, sizeof kPairs / sizeof kPairs[0]);
    benchmark::Shutdown();
    return 0;
}
