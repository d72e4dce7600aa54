// Image methods called from scripts on 640 x 480 x 32 images beside their
// peers in the same run: copyPixels with the copy ink against memcpy of the
// same bytes, copyPixels with a 50% blend against pixman's OVER with a
// constant mask, fill of the whole image against pixman_fill; and 10^6
// getPixel and setPixel calls from a script, with integers and with colour
// objects, in nanoseconds a call, beside 10^6 table reads in Lua 5.4. Each
// script run makes 20 calls, and its peer does the same work 20 times.
// pixman is loaded at run time.
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "bench_support.h"
#include "parlo_hosted_engine.h"

namespace {

constexpr int kW = 640, kH = 480, kCalls = 20;

struct HostedImages {
    HostedEngine engine;
    ExecContext *ctx = nullptr;
    KvlHandle script = nullptr;

    bool Start() {
        if (!engine.Start()) return false;
        ctx = engine.ctx;
        script = CompileParloText(
            ctx,
            "on setup\n  global s, d\n  s = image(640, 480, 32)\n  d = image(640, 480, 32)\n"
            "  s.fill(0, 0, 320, 480, rgb(10, 200, 30))\n  d.fill(0, 0, 640, 240, rgb(90, 0, 250))\n  return 1\nend\n"
            "on copyRuns\n  global s, d\n  r = rect(0, 0, 640, 480)\n"
            "  repeat with i = 1 to 20\n    d.copyPixels(s, r, r)\n  end repeat\n  return 1\nend\n"
            "on blendRuns\n  global s, d\n  r = rect(0, 0, 640, 480)\n  p = [#blend: 50]\n"
            "  repeat with i = 1 to 20\n    d.copyPixels(s, r, r, p)\n  end repeat\n  return 1\nend\n"
            "on fillRuns\n  global d\n  c = rgb(1, 2, 3)\n"
            "  repeat with i = 1 to 20\n    d.fill(0, 0, 640, 480, c)\n  end repeat\n  return 1\nend\n"
            "on pixelRuns\n  global d\n  s = 0\n  repeat with i = 1 to 500000\n    d.setPixel(i mod 640, 7, i)\n"
            "    s = s + d.getPixel(i mod 640, 7, #integer)\n  end repeat\n  return s mod 1000\nend\n"
            "on colourRuns\n  global d\n  c = rgb(9, 8, 7)\n  s = 0\n  repeat with i = 1 to 500000\n"
            "    d.setPixel(i mod 640, 9, c)\n    s = s + d.getPixel(i mod 640, 9).blue\n  end repeat\n"
            "  return s mod 1000\nend\n");
        return script != nullptr && RunParloHandler(ctx, script, "setup") == 1;
    }
    ~HostedImages() { engine.Stop(); }
};

HostedImages &Engine() {
    static HostedImages engine;
    static bool started = engine.Start();
    (void)started;
    return engine;
}

void RunHandler(benchmark::State &state, const char *handler) {
    HostedImages &e = Engine();
    if (e.script == nullptr) {
        state.SkipWithError("engine did not start");
        return;
    }
    for (auto _ : state)
        if (RunParloHandler(e.ctx, e.script, handler) != 1) state.SkipWithError("wrong result");
}

void BM_CopyPixels(benchmark::State &state) { RunHandler(state, "copyRuns"); }
void BM_BlendPixels(benchmark::State &state) { RunHandler(state, "blendRuns"); }
void BM_FillImage(benchmark::State &state) { RunHandler(state, "fillRuns"); }

struct Frame {
    std::vector<uint32_t> src = std::vector<uint32_t>(size_t(kW) * kH), dst = std::vector<uint32_t>(size_t(kW) * kH);
    Frame() {
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
            dst[i] = uint32_t(i * 40503u) & 0xFFFFFF;
        }
    }
};

void BM_Memcpy(benchmark::State &state) {
    Frame f;
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k) {
            std::memcpy(f.dst.data(), f.src.data(), f.src.size() * 4);
            benchmark::ClobberMemory();
        }
    }
}

struct Pixman {
    void *lib = dlopen("libpixman-1.so.0", RTLD_NOW);
    struct Colour {
        uint16_t red, green, blue, alpha;
    };
    void *(*create)(uint32_t, int, int, uint32_t *, int) =
        lib ? reinterpret_cast<void *(*)(uint32_t, int, int, uint32_t *, int)>(dlsym(lib, "pixman_image_create_bits"))
            : nullptr;
    void *(*solid)(const Colour *) =
        lib ? reinterpret_cast<void *(*)(const Colour *)>(dlsym(lib, "pixman_image_create_solid_fill")) : nullptr;
    void (*composite)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t) =
        lib ? reinterpret_cast<void (*)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t)>(dlsym(lib, "pixman_image_composite32"))
            : nullptr;
    int (*fill)(uint32_t *, int, int, int, int, int, int, uint32_t) =
        lib ? reinterpret_cast<int (*)(uint32_t *, int, int, int, int, int, int, uint32_t)>(dlsym(lib, "pixman_fill"))
            : nullptr;
    int (*unref)(void *) = lib ? reinterpret_cast<int (*)(void *)>(dlsym(lib, "pixman_image_unref")) : nullptr;
    bool Ready() const { return create && solid && composite && fill && unref; }
};

void BM_PixmanOver(benchmark::State &state) {
    Pixman p;
    if (!p.Ready()) {
        state.SkipWithError("libpixman-1.so.0 is not installed");
        return;
    }
    Frame f;
    const uint32_t x8r8g8b8 = 0x20020888;
    void *src = p.create(x8r8g8b8, kW, kH, f.src.data(), kW * 4);
    void *dst = p.create(x8r8g8b8, kW, kH, f.dst.data(), kW * 4);
    Pixman::Colour half{0, 0, 0, 0x8080};
    void *mask = p.solid(&half);
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k) {
            p.composite(3 /* OVER */, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
            benchmark::ClobberMemory();
        }
    }
    p.unref(mask);
    p.unref(src);
    p.unref(dst);
}

void BM_PixmanFill(benchmark::State &state) {
    Pixman p;
    if (!p.Ready()) {
        state.SkipWithError("libpixman-1.so.0 is not installed");
        return;
    }
    Frame f;
    for (auto _ : state) {
        for (int k = 0; k < kCalls; ++k) {
            p.fill(f.dst.data(), kW, 32, 0, 0, kW, kH, 0x010203);
            benchmark::ClobberMemory();
        }
    }
}

// Runs the Parlo handler's 10^6 pixel calls beside 10^6 Lua table reads and
// prints both and their ratio under the label; with an expected answer (not
// negative), a handler that answers otherwise skips the state.
void PixelCallsBesideLua(benchmark::State &state, const char *handler, int32_t expected, const char *label) {
    HostedImages &e = Engine();
    if (e.script == nullptr) {
        state.SkipWithError("engine did not start");
        return;
    }
    Lua lua;
    const bool haveLua = lua.Load();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += Seconds([&] {
            const int64_t got = RunParloHandler(e.ctx, e.script, handler);
            if (expected >= 0 && got != expected) state.SkipWithError("wrong result");
        });
        if (haveLua)
            theirs += Seconds([&] {
                lua.Run("local t = {} for i = 1, 640 do t[i] = i end local s = 0 "
                        "for i = 1, 1000000 do s = s + t[i % 640 + 1] end return s % 1000");
            });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parlo_ns_per_call"] = ours / n * 1e9 / 1e6;
    std::printf("%-28s parlo %.1f ns a call", label, ours / n * 1e3);
    if (haveLua) {
        state.counters["lua_ns_per_read"] = theirs / n * 1e9 / 1e6;
        std::printf("  lua table read %.1f ns  ratio %.2f", theirs / n * 1e3, TimeRatio(ours, theirs));
    }
    std::printf("\n");
}

// 10^6 calls: 500,000 setPixel and 500,000 getPixel, beside 10^6 table reads.
void BM_PixelCalls(benchmark::State &state) {
    PixelCallsBesideLua(state, "pixelRuns", -1, "getPixel/setPixel 1e6 calls");
}

// The same calls with colour objects: setPixel of a colour held in a
// variable, getPixel answering a new colour whose blue is read, beside the
// same 10^6 Lua table reads.
void BM_PixelColourCalls(benchmark::State &state) {
    PixelCallsBesideLua(state, "colourRuns", 500000 * 7 % 1000, "colour forms 1e6 calls");
}

BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelCalls)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PixelColourCalls)->Unit(benchmark::kMillisecond)->Iterations(3);

const char *const kPairs[][4] = {
    {"BM_CopyPixels", "BM_Memcpy", "copyPixels copy ink 640x480x32", "memcpy"},
    {"BM_BlendPixels", "BM_PixmanOver", "copyPixels blend 50", "pixman OVER constant mask"},
    {"BM_FillImage", "BM_PixmanFill", "fill 640x480", "pixman_fill"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Image methods", kPairs); }
