// A dissolve on a 640 x 480 x 32 stage, in frames (chunks drawn) per second,
// beside the peer of the same run: a full-frame memcpy of the same bytes for
// every chunk, which is what showing each chunk as a whole frame costs.
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "platform/transition.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int32_t kChunkSize = 2; // the dissolve's finest steps

struct Stage {
    KvlImage *offscreen = KvlImageNew(kW, kH, 32);
    KvlWindow *window = KvlWindowNew(0, 0, kW, kH);
    Stage() {
        auto *s = static_cast<uint32_t *>(KvlHandleData(offscreen->pixels));
        for (int i = 0; i < kW * kH; ++i) s[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    }
    ~Stage() {
        KvlWindowDispose(window);
        KvlImageDispose(offscreen);
    }
    KvlTransitionRequest Request() const {
        KvlTransitionRequest r{};
        r.window = window;
        r.offscreen = offscreen;
        r.rect = KvlRect{0, 0, kW, kH};
        r.family = kKvlTransDissolve;
        r.variant = 1024; // pixels
        r.chunkSize = kChunkSize;
        return r;
    }
};

// A whole dissolve per iteration: start (the old and new frames taken, the
// reveal order made), every chunk, end.
void BM_Dissolve640x480(benchmark::State &state) {
    Stage s;
    int64_t frames = 0;
    for (auto _ : state) {
        KvlTransitionRequest r = s.Request();
        if (!KvlTransitionStart(&r)) {
            state.SkipWithError("the dissolve did not start");
            break;
        }
        while (r.running) KvlTransitionStep(&r);
        frames += r.chunks;
        KvlTransitionEnd(&r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The chunks alone, the set-up left out of the timing.
void BM_DissolveChunks640x480(benchmark::State &state) {
    Stage s;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KvlTransitionRequest r = s.Request();
        KvlTransitionStart(&r);
        state.ResumeTiming();
        while (r.running) KvlTransitionStep(&r);
        frames += r.chunks;
        state.PauseTiming();
        KvlTransitionEnd(&r);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The peer: as many full-frame copies as the dissolve has chunks.
void BM_FullFrameCopies640x480(benchmark::State &state) {
    Stage s;
    KvlTransitionRequest probe = s.Request();
    KvlTransitionStart(&probe);
    const int32_t chunks = probe.chunks;
    KvlTransitionEnd(&probe);
    auto *dst = static_cast<uint32_t *>(KvlHandleData(s.window->frame->pixels));
    const auto *src = static_cast<const uint32_t *>(KvlHandleData(s.offscreen->pixels));
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < chunks; ++k) {
            std::memcpy(dst, src, size_t(kW) * kH * 4);
            benchmark::ClobberMemory();
        }
        frames += chunks;
    }
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Dissolve640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DissolveChunks640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameCopies640x480)->Unit(benchmark::kMillisecond);

const char *const kPairs[][4] = {
    {"BM_Dissolve640x480", "BM_FullFrameCopies640x480", "whole dissolve", "a full-frame memcpy per chunk"},
    {"BM_DissolveChunks640x480", "BM_FullFrameCopies640x480", "dissolve chunks", "a full-frame memcpy per chunk"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Transitions", kPairs); }
