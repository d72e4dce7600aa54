// The player's window beside its headless play, in one run: frames per
// second of a movie of 1,000 moving sprites on a 640 x 480 x 32 stage played
// through the movie-instance tick (headless, and with each frame shown in a
// window under SDL's offscreen video driver: the goal is a window that
// costs at most 15%), and the latency of a click that drags a sprite, from
// the first host event handed to export 91 to the stage updated (and, in
// the window, shown). The ratios are window / headless.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "host/scripted_input.h"
#include "host/stage_window.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kSprites = 1000, kW = 640, kH = 480;

std::string MovieFile(bool dragMovie) {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/snv-window-bench-XXXXXX";
        folder = mkdtemp(pattern);
    }
    FixtureMovie m;
    m.stageRight = kW;
    m.stageBottom = kH;
    m.depth = 32;
    m.stageColor[0] = m.stageColor[1] = m.stageColor[2] = 200;
    m.stageColor[3] = 1;
    m.tempos = {{1, -10, 60}};
    m.sprites.clear();
    if (dragMovie) {
        // One sprite the click drags, moveable from its first frame.
        m.frames = 2;
        m.channels = 1;
        m.sprites.push_back(FixtureShapeSprite(1, 1, 2, 1, 100, 100, 40, 40, 0, 0, 0, 255));
        FixtureMember script{10, 11, "Drag", FixtureBytes{0, 1}};
        script.text =
            "property spriteNum\ron beginSprite me\r  set the moveableSprite of sprite spriteNum to TRUE\rend\r";
        m.members.push_back(script);
        m.sprites[0].behaviours = {{1, 10}};
    } else {
        m.frames = 60;
        m.channels = kSprites;
        uint32_t seed = 7;
        for (int32_t i = 0; i < kSprites; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int16_t left = static_cast<int16_t>(seed >> 8) % (kW - 40),
                          top = static_cast<int16_t>(seed >> 20) % (kH - 20);
            m.sprites.push_back(FixtureShapeSprite(i + 1, 1, m.frames, 1, left, top, 16, 16, 1,
                                                   static_cast<uint8_t>(seed >> 4), static_cast<uint8_t>(i), 90));
        }
    }
    const std::string path = folder + (dragMovie ? "/drag.dir" : "/sprites.dir");
    WriteFixtureFile(path, FixtureMovieBytes(m));
    return path;
}

// A movie played as snvplay plays it, with the stage shown in a window or not.
struct Play {
    HostRecord record{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    StageWindow window;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    bool ok = false;

    Play(const std::string &file, bool shown, bool compile) {
        InitPlayer(&player, nullptr, record.word);
        OpenSession(&session, &player, 0);
        MovieInstanceCreate(&instance, &session, 1, 0, nullptr, nullptr, 0);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        SnvClockSimulate(1);
        FileSpec spec{};
        SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, file.c_str());
        if (MovieInstanceLoad(&instance, &spec, 0, nullptr, nullptr, 0, 0, 0) != 1) return;
        if (compile) {
            StageContext *stage = GetMovieStageContext(movie);
            int32_t lib = 0;
            while (ApiNextUsedCastLib(&session, &lib) != 0 && lib > 0 &&
                   CompileScriptMember(stage, static_cast<uint32_t>(lib) | 10u << 16) != 1) {}
        }
        MovieInstancePreload(&instance, nullptr, nullptr, 0);
        ApiSetMovieLoop(movie, 1);
        MovieInstancePlaySync(&instance, 1);
        MovieInstancePlay(&instance);
        Frame();
        std::string why;
        // No audio device: the movie has no sound, and the dummy driver's
        // thread would take turns from the frames on a loaded machine.
        ok = !shown || window.Open("bench", width, height, 1, &why, false);
        if (!ok) std::fprintf(stderr, "window_bench: %s\n", why.c_str());
    }
    ~Play() {
        MovieInstanceDispose(&instance, 0);
        SnvClockSimulate(0);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
    void Frame() {
        void *image = nullptr;
        ApiGetStageImage(movie, &image);
        if (image == nullptr || !SnvImageSize(image, &width, &height)) return;
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        SnvImageToXRGB(image, pixels.data(), pixels.size());
    }
    // As the player shows a frame: into the window's own pixels when they
    // take the stage's words, else through a copy.
    void Show() {
        if (!window.open()) return;
        void *image = nullptr;
        ApiGetStageImage(movie, &image);
        if (uint32_t *direct = window.DirectPixels(width, height)) {
            SnvImageToXRGB(image, direct, static_cast<size_t>(width) * static_cast<size_t>(height));
            window.Update();
            return;
        }
        Frame();
        window.Show(pixels.data(), true, width, height, nullptr);
    }
    // Ticks until one more frame has been entered.
    void NextFrame() {
        const int32_t before = MovieInstanceFramesEntered(&instance, 0);
        for (int guard = 0; guard < 1000 && MovieInstanceFramesEntered(&instance, 0) == before; ++guard) {
            uint32_t wait = 0;
            MovieInstanceTick(&instance, 0, &wait, nullptr, nullptr, 0);
            SnvClockAdvance(wait);
        }
        Show();
    }
};

void Frames(benchmark::State &state, bool shown) {
    Play play(MovieFile(false), shown, false);
    if (!play.ok) {
        state.SkipWithError("the movie or the window could not be had");
        return;
    }
    const int32_t first = MovieInstanceFramesEntered(&play.instance, 0);
    for (auto _ : state) play.NextFrame();
    state.counters["entered"] = MovieInstanceFramesEntered(&play.instance, 0) - first;
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FramesHeadless(benchmark::State &state) { Frames(state, false); }
void BM_FramesInWindow(benchmark::State &state) { Frames(state, true); }
BENCHMARK(BM_FramesHeadless)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesInWindow)->Unit(benchmark::kMillisecond);

// What the window adds to a frame, alone: the stage's pixels taken and shown.
void BM_ShowStageOnly(benchmark::State &state) {
    Play play(MovieFile(false), true, false);
    if (!play.ok) {
        state.SkipWithError("the movie or the window could not be had");
        return;
    }
    for (auto _ : state) play.Show();
}
BENCHMARK(BM_ShowStageOnly)->Unit(benchmark::kMillisecond);

// Down on the sprite, a move of 10 pixels, up: the drag moves the sprite and
// the stage is updated within export 91; the window then shows it.
void ClickMoves(benchmark::State &state, bool shown) {
    Play play(MovieFile(true), shown, true);
    if (!play.ok) {
        state.SkipWithError("the movie or the window could not be had");
        return;
    }
    int32_t x = 110;
    for (auto _ : state) {
        const int32_t to = x < 400 ? x + 10 : 110;
        DeliverHostEvent(&play.session, &play.instance, ScriptedEvent{kScriptedMouseDown, x, 110, 0, 0, 0}, 1,
                         SnvClockMilliseconds());
        DeliverHostEvent(&play.session, &play.instance, ScriptedEvent{kScriptedMouseMoved, to, 110, 0, 0, 0}, 1,
                         SnvClockMilliseconds());
        DeliverHostEvent(&play.session, &play.instance, ScriptedEvent{kScriptedMouseUp, to, 110, 0, 0, 0}, 1,
                         SnvClockMilliseconds());
        play.Show();
        x = to;
    }
}
void BM_ClickDragHeadless(benchmark::State &state) { ClickMoves(state, false); }
void BM_ClickDragInWindow(benchmark::State &state) { ClickMoves(state, true); }
BENCHMARK(BM_ClickDragHeadless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickDragInWindow)->Unit(benchmark::kMicrosecond);

const char *const kPairs[][4] = {
    {"BM_FramesInWindow", "BM_FramesHeadless", "a frame of 1,000 sprites (goal: at most 1.15)", "ours: headless"},
    {"BM_ShowStageOnly", "BM_FramesHeadless", "showing a frame alone: the window's share", "ours: headless frame"},
    {"BM_ClickDragInWindow", "BM_ClickDragHeadless", "a click that drags a sprite, to the stage shown",
     "ours: headless"},
};

} // namespace

int main(int argc, char **argv) {
    // No display is needed: the window is drawn in memory, as a real one is
    // drawn before the screen shows it.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    return RunBenchmarksWithRatios(argc, argv, "the window", kPairs);
}
