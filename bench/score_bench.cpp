// The score on a 1,000-channel, 10,000-frame score in which every frame
// moves 60 sprites: stepping (delta decode) through all frames, random seeks
// with and without snapshots, and encoding, each beside memcpy of the same
// channel-buffer bytes (a full 48,288-byte buffer per frame) in the same run.
// Ratios are printed at the end (ours / memcpy: below 1 is faster).
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_recording.h"

#include "bench_support.h"

namespace {

// Builds one synthetic score of 10,000 delta-encoded frames and times stepping, seeking, encoding
// and recording against plain memory copies. The score is made once, on the first call of Data(),
// and then shared: stepping and seeking attach a frame buffer to a duplicate of it, while encoding
// and recording start from its first 500 frames, kept as full buffers. Encoding has to run through
// the frames in order, because a frame is encoded against the one before it and the running total
// and count are carried from call to call.
constexpr int32_t kChannels = 1000;
constexpr int32_t kFrames = 10000;
constexpr int32_t kEncodeFrames = 500;

// Frame k from frame k - 1: 60 sprites move, every 100th frame changes the
// tempo and a sound.
void NextFrame(std::vector<uint8_t> &buf, int32_t k, std::mt19937 &rng) {
    // The buffer is changed in place, so what earlier frames set stays. rng() % 1000 gives 0 to
    // 999 and the added 1 makes that a channel from 1 to 1,000. A channel can be drawn twice, so
    // 60 is the upper bound of sprites touched in a frame.
    for (int i = 0; i < 60; ++i) {
        uint8_t *r = SpriteRecordAt(buf.data(), 1 + static_cast<int32_t>(rng() % kChannels));
        r[kSpriteType] = 1;
        r[kSpriteMember + 1] = static_cast<uint8_t>(1 + rng() % 200);
        WriteBigU16(r + kSpriteLocH, static_cast<uint16_t>(rng() % 640));
        WriteBigU16(r + kSpriteLocV, static_cast<uint16_t>(rng() % 480));
    }
    if (k % 100 == 0) {
        buf[kTempoCode] = 0xF6;
        buf[kTempoValue + 1] = static_cast<uint8_t>(10 + k % 50);
        // The cast keeps the low 8 bits: frame 200 writes 200, frame 300 writes 44.
        buf[kSound1Member + 1] = static_cast<uint8_t>(k);
    }
}

struct Fixture {
    KvlHandle frameData = nullptr;
    std::vector<std::vector<uint8_t>> encodeFrames;
    Fixture() {
        // The fixed seed gives the same score in each run, so that figures from different runs can
        // be compared.
        std::mt19937 rng(7);
        // Both buffers start as zeros, so frame 1 is encoded as its difference from an empty
        // frame.
        std::vector<uint8_t> cur(kScoreFullBufferSize, 0), prev(kScoreFullBufferSize, 0);
        frameData = NewScoreData(48, kChannels);
        uint32_t total = 20, count = 0;
        for (int32_t k = 1; k <= kFrames; ++k) {
            NextFrame(cur, k, rng);
            EncodeFrame(frameData, &total, &count, cur.data(), prev.data(), kChannels, false);
            prev = cur;
            // A copy is kept because cur goes on changing; 500 buffers of 48,288 bytes take about
            // 24 MB.
            if (k <= kEncodeFrames) encodeFrames.push_back(cur);
        }
        FinishScoreData(frameData, total, count, 13);
    }
    // Hands the new frame buffer a duplicate handle, so that frameData stays with the fixture for
    // the next benchmark. The caller releases the result with ReleaseScoreFrameBuffer.
    ScoreFrameBuffer *Attached(bool snapshots) const {
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
        AttachScoreData(fb, NewScoreList(KvlDuplicateHandle(frameData)), 0, snapshots);
        return fb;
    }
};

// The static is built on first use. Callers reach it before their timing loop, which keeps the
// encoding of 10,000 frames out of the measured time.
const Fixture &Data() {
    static Fixture f;
    return f;
}

void BM_StepAllFrames(benchmark::State &state) {
    ScoreFrameBuffer *fb = Data().Attached(false);
    for (auto _ : state) {
        // The previous iteration left the buffer 10,000 steps on, so it has to go back before
        // stepping again; the rewind is part of the measured time.
        RewindScoreFrameBuffer(fb);
        for (int32_t k = 0; k < kFrames; ++k) StepScoreFrame(fb, false);
        benchmark::DoNotOptimize(fb->current[300]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    ReleaseScoreFrameBuffer(fb);
}

void BM_MemcpyAllFrames(benchmark::State &state) {
    std::vector<uint8_t> src(kScoreFullBufferSize, 1), dst(kScoreFullBufferSize);
    for (auto _ : state) {
        for (int32_t k = 0; k < kFrames; ++k) {
            src[k % 1000] = static_cast<uint8_t>(k);
            std::memcpy(dst.data(), src.data(), kScoreFullBufferSize);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void SeekBench(benchmark::State &state, bool snapshots) {
    ScoreFrameBuffer *fb = Data().Attached(snapshots);
    // Read right after attaching and before the loop, so the memory figure costs no measured time.
    state.counters["snapshot_bytes"] =
        static_cast<double>(fb->snapshotCount) * static_cast<double>(kScoreSnapshotEntrySize);
    // Both seek variants start from the same seed and so visit the same sequence of frames, 1 to
    // 10,000.
    std::mt19937 rng(3);
    for (auto _ : state) {
        GoToScoreFrame(fb, 1 + static_cast<int32_t>(rng() % kFrames), false);
        benchmark::DoNotOptimize(fb->current[300]);
    }
    ReleaseScoreFrameBuffer(fb);
}
void BM_SeekWithSnapshots(benchmark::State &state) { SeekBench(state, true); }
void BM_SeekWithoutSnapshots(benchmark::State &state) { SeekBench(state, false); }

// The memcpy peer of one seek: one full buffer per frame replayed on average
// without snapshots (half the score).
void BM_MemcpyHalfScore(benchmark::State &state) {
    std::vector<uint8_t> src(kScoreFullBufferSize, 1), dst(kScoreFullBufferSize);
    for (auto _ : state) {
        // 5,000 copies come to 241,440,000 bytes; the seeks draw target frames with a mean of
        // about 5,000.5.
        for (int32_t k = 0; k < kFrames / 2; ++k) {
            std::memcpy(dst.data(), src.data(), kScoreFullBufferSize);
            benchmark::ClobberMemory();
        }
    }
}

void BM_EncodeFrames(benchmark::State &state) {
    const auto &frames = Data().encodeFrames;
    std::vector<uint8_t> zero(kScoreFullBufferSize, 0);
    for (auto _ : state) {
        // A new score with fresh counters for each iteration, so the output does not grow from one
        // to the next. Making and disposing of it is timed along with the encoding.
        KvlHandle out = NewScoreData(48, kChannels);
        uint32_t total = 20, count = 0;
        const uint8_t *prev = zero.data();
        for (const auto &f : frames) {
            // The previous frame is passed by pointer, so no buffer copy is added to the measured
            // time. The cast relies on EncodeFrame leaving that buffer as it is: the frames are
            // shared with the other benchmarks.
            EncodeFrame(out, &total, &count, f.data(), const_cast<uint8_t *>(prev), kChannels, false);
            prev = f.data();
        }
        benchmark::DoNotOptimize(total);
        KvlDisposeHandle(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.size()) * kScoreFullBufferSize);
}

void BM_MemcpyEncodeFrames(benchmark::State &state) {
    const auto &frames = Data().encodeFrames;
    std::vector<uint8_t> dst(kScoreFullBufferSize);
    for (auto _ : state) {
        for (const auto &f : frames) {
            std::memcpy(dst.data(), f.data(), kScoreFullBufferSize);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.size()) * kScoreFullBufferSize);
}

// Recording the first 500 frames over themselves: each frame is recorded and
// the buffer steps on, then the recording is pasted back. In span mode the
// first 60 sprite channels are marked changed in every frame.
void RecordBench(benchmark::State &state, bool spans) {
    KvlHandle first = NewScoreData(48, kChannels);
    {
        // Encodes the 500 frames again as a finished score of their own, since the fixture's
        // frameData holds all 10,000. This happens once, before the timing.
        uint32_t total = 20, count = 0;
        std::vector<uint8_t> zero(kScoreFullBufferSize, 0);
        const uint8_t *prev = zero.data();
        for (const auto &f : Data().encodeFrames) {
            EncodeFrame(first, &total, &count, f.data(), const_cast<uint8_t *>(prev), kChannels, false);
            prev = f.data();
        }
        FinishScoreData(first, total, count, 13);
    }
    for (auto _ : state) {
        // Each iteration records into a fresh duplicate of the score, so that no pass starts from
        // what an earlier one pasted. The setup is left out of the time.
        state.PauseTiming();
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
        AttachScoreData(fb, NewScoreList(KvlDuplicateHandle(first)), 0, false);
        // Recording starts from the frame the buffer stands on, so the seek to frame 1 comes
        // before StartScoreRecording.
        GoToScoreFrame(fb, 1, false);
        state.ResumeTiming();
        StartScoreRecording(fb, spans);
        for (int32_t k = 0; k < kEncodeFrames; ++k) {
            // Channels are marked before the frame is recorded. Sprite channels follow the special
            // ones and the index counts from 0, so sprite 1 is kScoreSpecialChannels and sprite 60
            // is kScoreSpecialChannels + 59.
            if (spans)
                for (int32_t c = 1; c <= 60; ++c) MarkChannelRecorded(fb, kScoreSpecialChannels + c - 1);
            ScoreUpdateRecordedFrame(fb);
            StepScoreFrame(fb, true);
            ApplyPendingSpanNumbers(fb);
            CountRecordedFrame(fb);
        }
        // The commit is inside the measured time, so the result covers recording and pasting
        // together; releasing the buffer below is not.
        benchmark::DoNotOptimize(CommitRecording(fb, false, false, false, -1));
        state.PauseTiming();
        ReleaseScoreFrameBuffer(fb);
        state.ResumeTiming();
    }
    KvlDisposeHandle(first);
    state.SetItemsProcessed(state.iterations() * kEncodeFrames);
}
void BM_RecordFrames(benchmark::State &state) { RecordBench(state, false); }
void BM_RecordFramesIntoSpans(benchmark::State &state) { RecordBench(state, true); }

// The two sides of a pair share a time unit, microseconds for the seeks and milliseconds for the
// rest, so their times can be read side by side.
BENCHMARK(BM_StepAllFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAllFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekWithSnapshots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeekWithoutSnapshots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyHalfScore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyEncodeFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFramesIntoSpans)->Unit(benchmark::kMillisecond);

// A row holds our benchmark, its memcpy reference and the labels for both. One reference can serve
// several rows: the copy of 500 buffers stands against encoding and both ways of recording.
const char *const kPairs[][4] = {
    {"BM_StepAllFrames", "BM_MemcpyAllFrames", "step 10,000 frames", "memcpy of 10,000 buffers"},
    {"BM_SeekWithSnapshots", "BM_MemcpyHalfScore", "seek with snapshots", "memcpy of 5,000 buffers"},
    {"BM_SeekWithoutSnapshots", "BM_MemcpyHalfScore", "seek without snapshots", "memcpy of 5,000 buffers"},
    {"BM_EncodeFrames", "BM_MemcpyEncodeFrames", "encode 500 frames", "memcpy of 500 buffers"},
    {"BM_RecordFrames", "BM_MemcpyEncodeFrames", "record and paste 500 frames", "memcpy of 500 buffers"},
    {"BM_RecordFramesIntoSpans", "BM_MemcpyEncodeFrames", "record 500 frames into spans", "memcpy of 500 buffers"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Score", kPairs); }
