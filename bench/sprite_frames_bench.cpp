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
//
// Beside them, the same tick drawing: 1,000 sprites of one 32 x 32 bitmap
// (white at its border) on a 640 x 480 x 32 stage, every sprite moving each
// frame so that the whole stage is drawn again; once all in copy ink, once
// a third each in copy, matte and 50% blend ink, and once all matte, once
// all blend. The reference of those is the copy-ink movie.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/script_members.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_api.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"

#include "bench_support.h"
#include "platform/clock.h"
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
        FixtureSprite s{
            i + 1, 1,  kFrames, 0, 0, static_cast<int16_t>(12 * (i / 50)), static_cast<int16_t>(12 * (i % 50)),
            10,    10, 0};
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

    explicit World(Kind kind) : World(SpriteMovie(kind), std::to_string(static_cast<int>(kind)), {10, 11}) {
        if (error.empty()) error = CheckBehaviours(kind);
    }
    // The movie written, loaded, its script members compiled and playing.
    World(const FixtureMovie &m, const std::string &tag, const std::vector<uint16_t> &scripts) {
        path = "/tmp/snv_sprite_frames_bench_" + std::to_string(getpid()) + "_" + tag;
        if (!WriteFixtureFile(path, FixtureMovieBytes(m))) {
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
        for (uint16_t member : scripts) {
            const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | static_cast<uint32_t>(member)
                                                                                              << 16;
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

void PlayWorld(benchmark::State &state, World &world) {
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

void PlayMovie(benchmark::State &state, Kind kind) {
    World world(kind);
    PlayWorld(state, world);
}

// ---- inks -------------------------------------------------------------------------------------

constexpr int32_t kSide = 32, kInkFrames = 16;

// The bitmap's type record: 32 bits deep, 32 x 32, registered at its top left.
FixtureBytes BitmapRecord() {
    const uint16_t rowBytes = kSide * 4;
    FixtureBytes r = {static_cast<uint8_t>(0x80 | rowBytes >> 8),
                      static_cast<uint8_t>(rowBytes),
                      0,
                      0,
                      0,
                      0,
                      0,
                      kSide,
                      0,
                      kSide,
                      1,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      32,
                      0xFF,
                      0xFF,
                      0,
                      0};
    return r;
}

// Its raw pixels (alpha, red, green, blue): white at a 2-pixel border.
FixtureBytes BitmapPixels() {
    FixtureBytes px;
    for (int32_t r = 0; r < kSide; ++r)
        for (int32_t c = 0; c < kSide; ++c) {
            const bool border = r < 2 || c < 2 || r >= kSide - 2 || c >= kSide - 2;
            const uint8_t red = border ? 255 : static_cast<uint8_t>(r * 8),
                          green = border ? 255 : static_cast<uint8_t>(c * 8);
            px.insert(px.end(), {0, red, green, static_cast<uint8_t>(border ? 255 : 0x40)});
        }
    return px;
}

enum class Inks { kCopy, kMixed, kMatte, kBlend };

uint8_t InkOf(Inks inks, int32_t i) {
    switch (inks) {
    case Inks::kCopy: return 0;
    case Inks::kMatte: return 8;
    case Inks::kBlend: return 32;
    case Inks::kMixed: break;
    }
    return i % 3 == 0 ? 0 : (i % 3 == 1 ? 8 : 32);
}

FixtureMovie InkMovie(Inks inks) {
    FixtureMovie m;
    m.frames = kInkFrames;
    m.channels = kSprites;
    m.stageBottom = 480;
    m.stageRight = 640;
    m.depth = 32;
    m.tempos = {{1, -10, 60}};
    m.members = {{1, 1, "Tile", BitmapRecord(), 0, {{FixtureTag('B', 'I', 'T', 'D'), BitmapPixels()}}}};
    m.sprites.clear();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int32_t i = 0; i < kSprites; ++i) {
        // Moving two pixels a frame, each sprite stays on the stage.
        const auto h = static_cast<int16_t>(next() % (640 - kSide - 2 * kInkFrames));
        const auto v = static_cast<int16_t>(next() % (480 - kSide));
        FixtureSprite f{i + 1, 1, kInkFrames, 1, 1, v, h, kSide, kSide, 2};
        f.ink = InkOf(inks, i);
        f.blend = f.ink == 32 ? 128 : 0;
        m.sprites.push_back(f);
    }
    return m;
}

void PlayInks(benchmark::State &state, Inks inks) {
    World world(InkMovie(inks), "inks" + std::to_string(static_cast<int>(inks)), {});
    if (world.error.empty() && world.score->drawOrder.count != kSprites)
        world.error = std::to_string(world.score->drawOrder.count) + " sprites set up of " + std::to_string(kSprites);
    PlayWorld(state, world);
}

void BM_InksAllCopy(benchmark::State &state) { PlayInks(state, Inks::kCopy); }
void BM_InksCopyMatteBlend(benchmark::State &state) { PlayInks(state, Inks::kMixed); }
void BM_InksAllMatte(benchmark::State &state) { PlayInks(state, Inks::kMatte); }
void BM_InksAllBlend(benchmark::State &state) { PlayInks(state, Inks::kBlend); }

void BM_SpritesWithoutFrameHandlers(benchmark::State &state) { PlayMovie(state, Kind::kNoFrameHandlers); }
void BM_SpritesWithoutBehaviours(benchmark::State &state) { PlayMovie(state, Kind::kNoBehaviours); }
void BM_SpritesWithFrameHandlers(benchmark::State &state) { PlayMovie(state, Kind::kFrameHandlers); }

BENCHMARK(BM_SpritesWithoutFrameHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesWithoutBehaviours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesWithFrameHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InksAllCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InksCopyMatteBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InksAllMatte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InksAllBlend)->Unit(benchmark::kMillisecond);

const char *const kPairs[][4] = {
    {"BM_SpritesWithoutFrameHandlers", "BM_SpritesWithoutBehaviours", "behaviours without frame handlers",
     "ours: sprites without behaviours"},
    {"BM_SpritesWithoutFrameHandlers", "BM_SpritesWithFrameHandlers", "behaviours without frame handlers",
     "ours: behaviours with frame handlers"},
    {"BM_SpritesWithFrameHandlers", "BM_SpritesWithoutBehaviours", "behaviours with frame handlers",
     "ours: sprites without behaviours"},
    {"BM_InksCopyMatteBlend", "BM_InksAllCopy", "a third each copy, matte and blend ink", "ours: all copy ink"},
    {"BM_InksAllMatte", "BM_InksAllCopy", "all matte ink", "ours: all copy ink"},
    {"BM_InksAllBlend", "BM_InksAllCopy", "all blend ink", "ours: all copy ink"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "1,000 sprites, time per frame", kPairs); }
