// A frame of 1,000 small sprites (32 x 32 bitmaps, a third each with the
// copy, matte and 50% blend inks) on a 640 x 480 x 32 stage, drawn through
// the real draw pass: the whole stage redrawn, and a frame where one sprite
// moves. Beside them, pixman compositing the same 1,000 images onto the
// same stage (SRC, OVER through an a8 matte, OVER with a 50% solid mask).
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_decode.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "bench_support.h"
#include "platform/gfx.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

// Builds one pseudo-random sprite layout and measures how fast two renderers paint it. Stage
// writes the layout into a one-frame movie, loads it and draws it once; the benchmarks then share
// that single instance and skip themselves if it is not ok. Our side drives the score through
// ComposeStage and then UpdateStage, after either invalidating the stage or editing one sprite's
// record in the current frame. The pixman side reads the same x and y lists, the same source image
// and the same InkOf rule, so both paint matching scenes in matching order.
constexpr int32_t kSprites = 1000, kW = 640, kH = 480, kSide = 32;

// A linear congruential step modulo 2^32. The shift drops the low 8 bits, which repeat with short
// periods in such a generator and would show up in the remainders taken by the callers.
uint32_t Next(uint32_t *seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 8;
}

uint8_t InkOf(int32_t i) { return i % 3 == 0 ? 0 : (i % 3 == 1 ? 8 : 32); }

// The sprites' member answers with one 32 x 32 image, white at its border
// (the matte ink leaves that out), registered at its top left.
struct Stage : FixtureStage {
    std::vector<int32_t> x, y;
    // Stays false if Load fails or the draw order comes out short, so benchmarks check it before
    // they use score or movie.
    bool ok = false;

    Stage() {
        g_standInImage = KvlImageNew(kSide, kSide, 32);
        auto *px = static_cast<uint32_t *>(KvlHandleData(g_standInImage->pixels));
        for (int32_t r = 0; r < kSide; ++r)
            for (int32_t c = 0; c < kSide; ++c) {
                bool border = r < 2 || c < 2 || r >= kSide - 2 || c >= kSide - 2;
                // Rows are stepped by rowBytes, converted from bytes to 32-bit pixels, not by
                // kSide. Inside the border the colour varies by place: r = 10, c = 20 gives
                // 0x50A040.
                px[r * (g_standInImage->rowBytes / 4) + c] =
                    border ? 0xFFFFFFu : ((uint32_t(r) * 8) << 16 | (uint32_t(c) * 8) << 8 | 0x40);
            }
        InstallMemberProc(kMemberTypeBitmap, StandInBitmap);
        // One frame of 1,000 sprites of bitmap member 1 at the places of a
        // fixed pseudo-random walk.
        FixtureMovie m;
        m.frames = 1;
        m.channels = kSprites;
        m.stageBottom = kH;
        m.stageRight = kW;
        m.depth = 32;
        m.sprites.clear();
        uint32_t seed = 12345;
        for (int32_t i = 0; i < kSprites; ++i) {
            // The ranges keep each sprite wholly on the stage: x is at most 607 and y at most 447,
            // so the far edges reach no further than 639 and 479.
            x.push_back(static_cast<int32_t>(Next(&seed) % (kW - kSide)));
            y.push_back(static_cast<int32_t>(Next(&seed) % (kH - kSide)));
            FixtureSprite f{i + 1, 1, 1, 1, 1, static_cast<int16_t>(y[i]), static_cast<int16_t>(x[i]), kSide, kSide, 0};
            f.ink = InkOf(i);
            f.blend = InkOf(i) == 32 ? 128 : 0;
            m.sprites.push_back(f);
        }
        if (!Load(m, "draw-bench")) return;
        ComposeStage(score, &movie->stage);
        UpdateStage(score, &movie->stage);
        ok = score->drawOrder.count == kSprites;
        if (!ok) std::fprintf(stderr, "draw_bench: %d sprites set up of %d\n", score->drawOrder.count, kSprites);
    }
    ~Stage() {
        Close();
        InstallMemberProc(kMemberTypeBitmap, nullptr);
        KvlImageDispose(g_standInImage);
    }
};

// Built on first use and kept until exit. Benchmarks call this before their timed loops, so
// loading the movie is not measured.
Stage &TheStage() {
    static Stage stage;
    return stage;
}

void BM_FullRedraw1000Sprites(benchmark::State &state) {
    Stage &s = TheStage();
    if (!s.ok) {
        state.SkipWithError("the stage could not be made");
        return;
    }
    for (auto _ : state) {
        // Nothing else changes between iterations, so this call is what asks for the whole stage
        // again.
        InvalidateStage(&s.movie->stage);
        ComposeStage(s.score, &s.movie->stage);
        UpdateStage(s.score, &s.movie->stage);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OneSpriteMoves(benchmark::State &state) {
    Stage &s = TheStage();
    if (!s.ok) {
        state.SkipWithError("the stage could not be made");
        return;
    }
    int32_t step = 0;
    const int32_t k = 500; // a sprite in the middle of the draw order
    for (auto _ : state) {
        uint8_t *r = s.score->frames->current + kFirstSpriteOffset + kScoreRecordSize * k;
        // The offset runs 1 to 15, then 0, and repeats, so each iteration places the sprite
        // somewhere new. It is added to the stored x[k], which is not modified, so the sprite
        // never drifts and the pixman layout is unaffected.
        const int32_t h = s.x[k] + (++step & 15);
        // The record holds the position high byte first: 300 is stored as 0x01, 0x2C.
        r[kSpriteLocH] = static_cast<uint8_t>(h >> 8);
        r[kSpriteLocH + 1] = static_cast<uint8_t>(h);
        UpdateSpritesFromFrame(s.score);
        ComposeStage(s.score, &s.movie->stage);
        UpdateStage(s.score, &s.movie->stage);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

struct Pixman {
    // Must stay the first member: the initialisers below read lib, and members are initialised in
    // declaration order. A failed load leaves the function pointers null, which Ready reports.
    void *lib = dlopen("libpixman-1.so.0", RTLD_NOW);
    struct Colour {
        uint16_t red, green, blue, alpha;
    };
    using Create = void *(*)(uint32_t, int, int, uint32_t *, int);
    using Solid = void *(*)(const Colour *);
    using Composite = void (*)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t);
    Create create = lib ? reinterpret_cast<Create>(dlsym(lib, "pixman_image_create_bits")) : nullptr;
    Solid solid = lib ? reinterpret_cast<Solid>(dlsym(lib, "pixman_image_create_solid_fill")) : nullptr;
    Composite composite = lib ? reinterpret_cast<Composite>(dlsym(lib, "pixman_image_composite32")) : nullptr;
    int (*unref)(void *) = lib ? reinterpret_cast<int (*)(void *)>(dlsym(lib, "pixman_image_unref")) : nullptr;
    bool Ready() const { return create && solid && composite && unref; }
};

void BM_Pixman1000Sprites(benchmark::State &state) {
    Pixman p;
    Stage &s = TheStage();
    if (!p.Ready() || !s.ok) {
        state.SkipWithError(p.Ready() ? "the stage could not be made" : "libpixman-1.so.0 is not installed");
        return;
    }
    // The x8 format has no alpha, so the source counts as opaque and OVER is governed by the mask
    // alone.
    const uint32_t x8r8g8b8 = 0x20020888, a8 = 0x08018000;
    std::vector<uint32_t> stage(static_cast<size_t>(kW * kH), 0);
    std::vector<uint8_t> matteBits(static_cast<size_t>(kSide * kSide), 0);
    // Rows and columns 2 to 29 are opaque, 28 x 28 pixels, which leaves out the same two-pixel
    // white border that Stage draws.
    for (int32_t r = 2; r < kSide - 2; ++r)
        for (int32_t c = 2; c < kSide - 2; ++c) matteBits[static_cast<size_t>(r * kSide + c)] = 0xFF;
    void *dst = p.create(x8r8g8b8, kW, kH, stage.data(), kW * 4);
    void *src = p.create(x8r8g8b8, kSide, kSide, static_cast<uint32_t *>(KvlHandleData(g_standInImage->pixels)),
                         g_standInImage->rowBytes);
    void *matte = p.create(a8, kSide, kSide, reinterpret_cast<uint32_t *>(matteBits.data()), kSide);
    // Channels are 16 bits wide, and 0x8080 of 0xFFFF is exactly 128/255, the counterpart of the
    // blend value 128 given to the sprites.
    Pixman::Colour half{0, 0, 0, 0x8080}, background{0x2000, 0x3000, 0x4000, 0xFFFF};
    void *halfMask = p.solid(&half);
    void *fill = p.solid(&background);
    for (auto _ : state) {
        p.composite(1 /* SRC */, fill, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        for (int32_t i = 0; i < kSprites; ++i) {
            const uint8_t ink = InkOf(i);
            if (ink == 0) p.composite(1, src, nullptr, dst, 0, 0, 0, 0, s.x[i], s.y[i], kSide, kSide);
            else if (ink == 8) p.composite(3 /* OVER */, src, matte, dst, 0, 0, 0, 0, s.x[i], s.y[i], kSide, kSide);
            else p.composite(3, src, halfMask, dst, 0, 0, 0, 0, s.x[i], s.y[i], kSide, kSide);
        }
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // These images only wrap memory held by the vectors and by g_standInImage, so they are
    // released while those buffers still exist.
    p.unref(fill);
    p.unref(halfMask);
    p.unref(matte);
    p.unref(src);
    p.unref(dst);
}

BENCHMARK(BM_FullRedraw1000Sprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pixman1000Sprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneSpriteMoves)->Unit(benchmark::kMicrosecond);

// The first two strings in a row repeat benchmark function names from above and have to change
// with them.
const char *const kPairs[][4] = {
    {"BM_FullRedraw1000Sprites", "BM_Pixman1000Sprites", "1,000 sprites full redraw", "pixman"},
    {"BM_OneSpriteMoves", "BM_FullRedraw1000Sprites", "one sprite moves", "ours: full redraw of 1,000 sprites"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Draw pass", kPairs); }
