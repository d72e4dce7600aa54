// Frames per second of a movie of 1,000 sprites, each carrying two
// behaviours shared by all of them, played through the movie-instance tick
// as a host plays it, under the simulated clock. The behaviours take a
// mouse event and a message of their own, and have parameters from their
// spans, but no frame handler: the frame messages (prepareFrame, enterFrame,
// exitFrame) should pass them by on their event masks, so the movie should
// play nearly as fast as the same movie with no behaviours at all. Beside it
// in the same run: that movie with no behaviours, and the movie whose
// behaviours do take enterFrame and exitFrame (handlers that count and
// nothing more). The sprites stay where they are, so that the frames cost
// their messages and not their drawing. Ratios are printed at the end
// (time per frame of the movie / time per frame of the reference).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cast/script_members.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_api.h"
#include "platform/clock.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"
#include "support/testhost.h"

namespace {

constexpr int32_t kSprites = 1000;
constexpr int32_t kFrames = 100;

enum class Kind { kNoBehaviours, kNoFrameHandlers, kFrameHandlers };

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

FixtureMember Script(uint16_t number, const std::string &name, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, 1}}; // a behaviour (score script)
    m.text = text;
    return m;
}

// A button-like behaviour: a click counts, `bump` adds to the count.
std::string ButtonText(bool frameHandler) {
    std::string t = "property spriteNum, label, step, clicks\r"
                    "on mouseDown me\r  clicks = clicks + step\rend\r"
                    "on bump me, n\r  clicks = clicks + n\r  return clicks\rend\r";
    if (frameHandler) t += "on enterFrame me\r  clicks = clicks + 1\rend\r";
    return t;
}

// A second behaviour: a release sets the speed, `setSpeed` too.
std::string SpeedText(bool frameHandler) {
    std::string t = "property spriteNum, speed\r"
                    "on mouseUp me\r  speed = speed + 1\rend\r"
                    "on setSpeed me, s\r  speed = s\rend\r";
    if (frameHandler) t += "on exitFrame me\r  speed = speed + 0\rend\r";
    return t;
}

FixtureMovie SpriteMovie(Kind kind) {
    FixtureMovie m;
    m.frames = kFrames;
    m.channels = kSprites;
    m.stageBottom = 480;
    m.stageRight = 640;
    m.tempos = {{1, -10, 60}};
    const bool frameHandlers = kind == Kind::kFrameHandlers;
    m.members = {Script(10, "Button", ButtonText(frameHandlers)), Script(11, "Speed", SpeedText(frameHandlers))};
    m.sprites.clear();
    for (int32_t i = 0; i < kSprites; ++i) {
        // Small rectangles on a grid, the same in every frame.
        FixtureSprite s{i + 1, 1, kFrames, 0, 0, static_cast<int16_t>(12 * (i / 50)), static_cast<int16_t>(12 * (i % 50)),
                        10, 10, 0};
        s.type = 2;
        if (kind != Kind::kNoBehaviours)
            s.behaviours = {{1, 10, "[#label: \"b" + std::to_string(i) + "\", #step: 2, #clicks: 0]"},
                            {1, 11, "[#speed: " + std::to_string(i % 7) + "]"}};
        m.sprites.push_back(s);
    }
    return m;
}

// One player, session and movie instance with the movie loaded, its
// scripts compiled and playing (looping), for a whole benchmark.
struct World {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    MovieRecord *record = nullptr;
    ScorePlayer *score = nullptr;
    std::string path;
    std::string error;

    explicit World(Kind kind) {
        path = "/tmp/snv_sprite_frames_bench_" + std::to_string(getpid()) + "_" + std::to_string(static_cast<int>(kind));
        if (!WriteFixtureFile(path, FixtureMovieBytes(SpriteMovie(kind)))) {
            error = "the movie could not be written";
            return;
        }
        if (InitPlayer(&player, nullptr, host.record.word) != 1 || OpenSession(&session, &player, 0) != 1 ||
            MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) {
            error = "no movie instance";
            return;
        }
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        KvlTestClockOn(0);
        int32_t code = 0;
        char text[256] = {};
        if (LoadLocalMovie(&instance, path, 0, &code, text, sizeof text) != 1) {
            error = "load: " + std::to_string(code) + " " + text;
            return;
        }
        record = movie->record;
        for (uint16_t member : {10, 11}) {
            const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | static_cast<uint32_t>(member) << 16;
            if (Ordinal<decltype(&CompileScriptMember)>(890)(record->stage, ref) != 1) {
                error = "script member " + std::to_string(member) + " does not compile";
                return;
            }
        }
        Ordinal<decltype(&MovieInstancePreload)>(90)(&instance, nullptr, nullptr, 0);
        Ordinal<decltype(&MovieInstancePlaySync)>(89)(&instance, 1);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        score = record->player;
        SetPlayerLoop(score, 1);
        error = CheckBehaviours(kind);
    }
    // Every sprite has its two instances (or none), and their masks take the
    // frame messages exactly when their scripts have frame handlers.
    std::string CheckBehaviours(Kind kind) {
        const uint32_t frameBits = 1u << (kScriptEnterFrame - 1) | 1u << (kScriptExitFrame - 1);
        const uint32_t wanted = kind == Kind::kFrameHandlers ? frameBits : 0;
        for (int32_t channel = 1; channel <= kSprites; ++channel) {
            SpriteScriptEntry *entry = SpriteScriptEntryOf(score, channel);
            if (entry == nullptr) return "no behaviour table";
            if ((entry->list != nullptr) != (kind != Kind::kNoBehaviours))
                return "channel " + std::to_string(channel) + " has the wrong behaviours";
            if (entry->list != nullptr && HostListCount(record->stage->holder.context, entry->list) != 2)
                return "channel " + std::to_string(channel) + " does not have two instances";
            if (entry->list != nullptr && ((entry->eventMask & frameBits) != wanted || (entry->eventMask & 3) != 3))
                return "channel " + std::to_string(channel) + " has the wrong event mask";
        }
        return "";
    }
    ~World() {
        // Taken down while the test clock runs (the sound layer would
        // otherwise mix the real time since the start).
        MovieInstanceDispose(&instance, 0);
        KvlTestClockOff();
        CloseSession(&session);
        PlayerShutdown(&player);
        if (!path.empty()) unlink(path.c_str());
    }
    void Tick() {
        uint32_t wait = 0;
        Ordinal<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, nullptr, nullptr, 0);
        KvlTestClockAdvance(wait > 0 ? wait : 1);
    }
    // Ticks until the shown frame has changed `frames` times. Kept out of
    // line so that a profiler can count it alone (callgrind's toggle).
    __attribute__((noinline)) void PlayFrames(int32_t frames) {
        int32_t last = GetPlayerFrame(score), played = 0;
        while (played < frames) {
            Tick();
            const int32_t f = GetPlayerFrame(score);
            if (f != last) {
                ++played;
                last = f;
            }
        }
        host.Clear(); // a real host keeps nothing of its callbacks
    }
};

void PlayMovie(benchmark::State &state, Kind kind) {
    World world(kind);
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    world.PlayFrames(2 * kFrames); // once round the loop before the timing
    int64_t frames = 0;
    for (auto _ : state) {
        world.PlayFrames(kFrames);
        frames += kFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_SpritesWithoutFrameHandlers(benchmark::State &state) { PlayMovie(state, Kind::kNoFrameHandlers); }
void BM_SpritesWithoutBehaviours(benchmark::State &state) { PlayMovie(state, Kind::kNoBehaviours); }
void BM_SpritesWithFrameHandlers(benchmark::State &state) { PlayMovie(state, Kind::kFrameHandlers); }

BENCHMARK(BM_SpritesWithoutFrameHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesWithoutBehaviours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesWithFrameHandlers)->Unit(benchmark::kMillisecond);

const char *const kPairs[][4] = {
    {"BM_SpritesWithoutFrameHandlers", "BM_SpritesWithoutBehaviours", "behaviours without frame handlers", "ours: sprites without behaviours"},
    {"BM_SpritesWithoutFrameHandlers", "BM_SpritesWithFrameHandlers", "behaviours without frame handlers", "ours: behaviours with frame handlers"},
    {"BM_SpritesWithFrameHandlers", "BM_SpritesWithoutBehaviours", "behaviours with frame handlers", "ours: sprites without behaviours"},
};

} // namespace

int main(int argc, char **argv) {
    return RunBenchmarksWithRatios(argc, argv, "1,000 sprites, time per frame", kPairs);
}
