// Playing a movie headless: a 1,000-frame score of 1,000 channels in which
// every frame moves 60 sprites, at tempo 30 under the simulated clock, played
// through the movie-instance tick as a host plays it; and the cost of one
// tick of an idle movie (a frame waiting for a click). The peer of both is a
// plain loop that decodes the same score data frame by frame into a channel
// buffer. Ratios are printed at the end (ours / plain loop).
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_data.h"
#include "score/score_player.h"

#include "bench_support.h"
#include "platform/clock.h"
#include "snvapi.h"

namespace {

// Generates score data in memory and runs it along two paths: through a complete player, session
// and movie instance, or straight through the frame decoder. The Host wrapper brings the engine
// up, attaches the score and starts playback, after which a benchmark drives it tick by tick. Time
// in the engine is simulated: a tick reports how long to wait and the clock is moved on by that
// amount, so no real time is spent sleeping. The decoder benchmarks use the same generator without
// the click wait.
constexpr int32_t kChannels = 1000;
constexpr int32_t kFrames = 1000;

// Encodes each frame as its difference from the one before. Changes pile up in cur, and prev is
// refreshed after encoding, so the first frame is a difference from an all-zero buffer. The fixed
// seed makes every call produce the same sprite moves, and the click wait draws no random numbers,
// so it does not alter them.
KvlHandle FullScore(bool clickWaitOnFrame2) {
    std::mt19937 rng(11);
    std::vector<uint8_t> cur(kScoreFullBufferSize, 0), prev(kScoreFullBufferSize, 0);
    KvlHandle data = NewScoreData(48, kChannels);
    uint32_t total = 20, count = 0;
    for (int32_t k = 1; k <= kFrames; ++k) {
        for (int i = 0; i < 60; ++i) {
            // Channels are numbered from 1, so the draw gives 1 to 1000. The same channel can come
            // up twice, so a frame changes at most 60 channels.
            uint8_t *r = SpriteRecordAt(cur.data(), 1 + static_cast<int32_t>(rng() % kChannels));
            r[kSpriteType] = 1;
            r[kSpriteMember + 1] = static_cast<uint8_t>(1 + rng() % 200);
            WriteBigU16(r + kSpriteLocH, static_cast<uint16_t>(rng() % 640));
            WriteBigU16(r + kSpriteLocV, static_cast<uint16_t>(rng() % 480));
        }
        // Frame 1 sets the tempo of 30. On request frame 2 carries the click wait, and the other
        // frames write zeros, which clears what the frame before had set.
        cur[kTempoCode] = k == 1 ? 0xF6 : (k == 2 && clickWaitOnFrame2 ? 0xF8 : 0);
        cur[kTempoValue + 1] = k == 1 ? 30 : 0;
        EncodeFrame(data, &total, &count, cur.data(), prev.data(), kChannels, false);
        prev = cur;
    }
    FinishScoreData(data, total, count, 13);
    return data;
}

// Owns the engine structures for one benchmark; movie and score are pointers reached through the
// instance and are not released separately.
struct Host {
    HostRecord record{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    ScorePlayer *score = nullptr;

    explicit Host(bool clickWait) {
        InitPlayer(&player, nullptr, record.word);
        OpenSession(&session, &player, 0);
        MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        score = movie->record->player;
        AttachPlayerScore(score, NewScoreList(FullScore(clickWait)), 0, false);
        SetPlayerLoop(score, 1);
        // The simulated clock is switched on before rewind and play, so playback starts from time
        // 0.
        KvlTestClockOn(0);
        MovieInstanceRewind(&instance);
        MovieInstancePlay(&instance);
    }
    // Takes things down in reverse order of creation: instance, session, player. The clock is put
    // back first so that the simulated time does not outlast this host.
    ~Host() {
        KvlTestClockOff();
        MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
    // If the engine reports a wait of 0, the clock stays where it is and the next tick runs at the
    // same simulated time.
    void Tick() {
        uint32_t wait = 0;
        MovieInstanceTick(&instance, 0, &wait, nullptr, nullptr, 0);
        KvlTestClockAdvance(wait);
    }
};

void BM_PlayThousandFrames(benchmark::State &state) {
    Host host(false);
    int64_t frames = 0;
    for (auto _ : state) {
        GoToPlayerFrame(host.score, 1, 0);
        // The frame number wraps to 1 when the loop comes round.
        int32_t last = 0, played = 0;
        // A tick need not change the frame, so only changes are counted: ticks that show frames 1,
        // 1, 2 add two. Since last starts at 0, frame 1 counts as well.
        while (played < kFrames) {
            host.Tick();
            int32_t f = GetPlayerFrame(host.score);
            if (f != last) {
                ++played;
                last = f;
            }
        }
        frames += played;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The plain loop: the same frames decoded one after the other.
void BM_PlainLoopThousandFrames(benchmark::State &state) {
    KvlHandle data = FullScore(false);
    uint32_t length = 0;
    ScoreData list = NewScoreList(data);
    const uint8_t *bytes = ScoreFrameData(list, &length);
    std::vector<uint8_t> buffer(kScoreFullBufferSize);
    int64_t frames = 0;
    for (auto _ : state) {
        // Frame 1 was encoded against zeros, so each pass has to start from a cleared buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        uint32_t pos = kScoreHeaderSize, next = 0;
        // A frame's length is known only once it is decoded: ApplyFrameDelta stores the offset of
        // the following frame in next.
        for (int32_t k = 0; k < kFrames && pos < length; ++k, pos = next) {
            ApplyFrameDelta(bytes, pos, length, buffer.data(), kScoreFullBufferSize, &next);
            ++frames;
        }
        benchmark::DoNotOptimize(buffer[300]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    HandleRelease(list);
}

void BM_IdleTick(benchmark::State &state) {
    Host host(true);
    // Gives playback up to 20 ticks to reach frame 2; the five after that settle it in the wait
    // before timing begins.
    for (int i = 0; i < 20 && GetPlayerFrame(host.score) != 2; ++i) host.Tick();
    for (int i = 0; i < 5; ++i) host.Tick(); // in the click wait
    for (auto _ : state) host.Tick();
    if (GetPlayerFrame(host.score) != 2) state.SkipWithError("the movie did not wait on frame 2");
}

// One frame of the plain loop.
void BM_PlainLoopOneFrame(benchmark::State &state) {
    KvlHandle data = FullScore(false);
    uint32_t length = 0;
    ScoreData list = NewScoreList(data);
    const uint8_t *bytes = ScoreFrameData(list, &length);
    std::vector<uint8_t> buffer(kScoreFullBufferSize);
    uint32_t pos = kScoreHeaderSize;
    for (auto _ : state) {
        uint32_t next = 0;
        // After the last frame, or on a decoding error, it starts again behind the header. The
        // buffer is not cleared then, since the cost of a decode is wanted and not the picture.
        if (ApplyFrameDelta(bytes, pos, length, buffer.data(), kScoreFullBufferSize, &next) != kFrameDeltaOk ||
            next >= length)
            next = kScoreHeaderSize;
        pos = next;
        benchmark::DoNotOptimize(buffer[300]);
    }
    HandleRelease(list);
}

BENCHMARK(BM_PlayThousandFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopThousandFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopOneFrame)->Unit(benchmark::kMicrosecond);

// The first two strings of a row are benchmark function names and must match the registrations
// above.
const char *const kPairs[][4] = {
    {"BM_PlayThousandFrames", "BM_PlainLoopThousandFrames", "play 1,000 frames", "ours: decoding them in a plain loop"},
    {"BM_IdleTick", "BM_PlainLoopOneFrame", "one idle tick", "ours: decoding one frame"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Playing", kPairs); }
