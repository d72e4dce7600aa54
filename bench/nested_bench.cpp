// A 640 x 480 stage with 20 film-loop sprites, each loop 10 frames of one
// 32 x 32 bitmap moving inside a 64 x 48 box, stepped and drawn frame after
// frame; beside it, in the same run, the same frames drawn as 20 plain
// bitmap sprites of a movie whose own score puts them where the loops do.
// The figure is frames per second of each and their ratio (the cost of
// playing the frames through nested players).
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie.h"
#include "score/draw_pass.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "bench_support.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kLoops = 20, kLoopFrames = 10, kW = 640, kH = 480, kSide = 32, kBoxW = 64, kBoxH = 48;

FixtureBytes LoopRecord() {
    // top, left, bottom, right; flags 14; the stored word.
    return {0, 0, 0, 0, 0, kBoxH, 0, kBoxW, 0, 0, 0, 14, 0, 0};
}

// Where loop i's box sits, and the bitmap's place inside it in frame f (0-based).
int32_t BoxLeft(int32_t i) { return 16 + (i % 5) * 120; }
int32_t BoxTop(int32_t i) { return 16 + (i / 5) * 110; }
int32_t InnerH(int32_t f) { return 3 * f; }
int32_t InnerV(int32_t f) { return f; }

FixtureMovie BaseMovie() {
    FixtureMovie m;
    m.stageBottom = kH;
    m.stageRight = kW;
    m.depth = 32;
    m.frames = kLoopFrames;
    m.channels = kLoops;
    m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}};
    m.sprites.clear();
    return m;
}

FixtureMovie NestedMovie() {
    FixtureMovie loop;
    loop.frames = kLoopFrames;
    loop.channels = 1;
    FixtureSprite s{1, 1, kLoopFrames, 0xFFFF, 1, 0, 0, kSide, kSide, 3};
    s.stepV = 1;
    loop.sprites = {s};
    FixtureMovie m = BaseMovie();
    m.members.push_back({2, 2, "Loop", LoopRecord(), 0, {{FixtureTag('S', 'C', 'Q', 'V'), FixtureScoreBody(loop)}}});
    for (int32_t i = 0; i < kLoops; ++i) {
        // Film loops register at their centre.
        FixtureSprite f{i + 1,
                        1,
                        kLoopFrames,
                        1,
                        2,
                        static_cast<int16_t>(BoxTop(i) + kBoxH / 2),
                        static_cast<int16_t>(BoxLeft(i) + kBoxW / 2),
                        kBoxH,
                        kBoxW,
                        0};
        f.type = 17;
        m.sprites.push_back(f);
    }
    return m;
}

FixtureMovie PlainMovie() {
    FixtureMovie m = BaseMovie();
    for (int32_t i = 0; i < kLoops; ++i) {
        FixtureSprite f{i + 1,
                        1,
                        kLoopFrames,
                        1,
                        1,
                        static_cast<int16_t>(BoxTop(i) + InnerV(0)),
                        static_cast<int16_t>(BoxLeft(i) + InnerH(0)),
                        kSide,
                        kSide,
                        3};
        f.stepV = 1;
        m.sprites.push_back(f);
    }
    return m;
}

struct Played : FixtureStage {
    bool ok = false;

    explicit Played(const FixtureMovie &m, const char *name) {
        if (!Load(m, (std::string("nested-bench-") + name).c_str())) return;
        SetPlayerLoop(score, 1);
        score->stepRunning = 1;
        ok = true;
    }
    // One frame: the score steps (the loops with it) and the stage is drawn.
    void Frame() {
        StepPlayerToNextFrame(score);
        ComposeStage(score, &movie->stage);
        UpdateStage(score, &movie->stage);
    }
};

struct Stages {
    Played *nested = nullptr, *plain = nullptr;
    Stages() {
        // The bitmap member answers with one 32 x 32 image registered at its top left.
        g_standInImage = KvlImageNew(kSide, kSide, 32);
        auto *px = static_cast<uint32_t *>(KvlHandleData(g_standInImage->pixels));
        for (int32_t r = 0; r < kSide; ++r)
            for (int32_t c = 0; c < kSide; ++c)
                px[r * (g_standInImage->rowBytes / 4) + c] = (uint32_t(r) * 8) << 16 | uint32_t(c) * 8;
        InstallMemberProc(kMemberTypeBitmap, StandInBitmap);
        nested = new Played(NestedMovie(), "nested");
        plain = new Played(PlainMovie(), "plain");
        if (nested->ok && plain->ok) {
            // Both show the same pixels in every frame.
            for (int32_t f = 0; f < kLoopFrames; ++f) {
                nested->Frame();
                plain->Frame();
                const KvlImage *a = nested->movie->stage.offscreen, *b = plain->movie->stage.offscreen;
                if (a == nullptr || b == nullptr || KvlGetHandleSize(a->pixels) != KvlGetHandleSize(b->pixels) ||
                    std::memcmp(KvlHandleData(a->pixels), KvlHandleData(b->pixels), KvlGetHandleSize(a->pixels)) != 0)
                    std::fprintf(stderr, "nested_bench: frame %d differs between the two stages\n", f);
            }
        }
    }
    ~Stages() {
        delete nested;
        delete plain;
        InstallMemberProc(kMemberTypeBitmap, nullptr);
        KvlImageDispose(g_standInImage);
    }
};

Stages &TheStages() {
    static Stages stages;
    return stages;
}

void Run(benchmark::State &state, Played *p) {
    if (p == nullptr || !p->ok) {
        state.SkipWithError("the movie could not be loaded");
        return;
    }
    for (auto _ : state) {
        p->Frame();
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TwentyFilmLoops(benchmark::State &state) { Run(state, TheStages().nested); }
void BM_TwentyPlainBitmaps(benchmark::State &state) { Run(state, TheStages().plain); }

BENCHMARK(BM_TwentyFilmLoops)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyPlainBitmaps)->Unit(benchmark::kMicrosecond);

const char *const kPairs[][4] = {
    {"BM_TwentyFilmLoops", "BM_TwentyPlainBitmaps", "20 film loops", "ours: the same frames as plain bitmaps"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Nested players", kPairs); }
