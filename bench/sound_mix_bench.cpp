// Mixing eight channels of 22,050 Hz mono into 44,100 Hz stereo: seconds of
// audio mixed per CPU second by the mixer, beside a plain loop that adds the
// same samples without rate conversion (the bound of the adding and
// rounding), and beside libsamplerate's converter alone on the same input.
// Each iteration is one second of output.
#include <cmath>
#include <cstdint>
#include <samplerate.h>
#include <vector>

#include "bench/bench_support.h"
#include "platform/sound.h"

namespace {

// Generates eight looping sine tones as 16-bit big-endian samples and times three ways of turning
// one second of them into output. The mixer benchmark plays them through the sound layer's
// channels, which StartAll() sets up afresh. The two references decode the same tones to floats
// before their timing starts and walk through them a second at a time. All three report iterations
// per CPU second, which equals seconds of audio per CPU second because an iteration makes one
// second.
constexpr uint32_t kRate = 22050, kChannels = 8, kSourceSeconds = 4;

std::vector<uint8_t> Tone(uint32_t channel) {
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < kRate * kSourceSeconds; ++i) {
        // The peak of 3,000 keeps the sum of eight channels within 24,000, inside the 16-bit
        // range. The phase step grows with the channel: 0.01 radians a sample is about 35 Hz for
        // channel 0, and 0.08 about 281 Hz for channel 7.
        int16_t v = int16_t(3000 * std::sin(0.01 * (channel + 1) * i));
        // High byte first: 3,000 is 0x0BB8 and is stored as 0x0B, 0xB8.
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    }
    return b;
}

// Made once and kept to the end of the process, so the sample pointers given to KvlSoundPlay stay
// valid while the channels play.
const std::vector<std::vector<uint8_t>> &Tones() {
    static const std::vector<std::vector<uint8_t>> t = [] {
        std::vector<std::vector<uint8_t>> all;
        for (uint32_t c = 0; c < kChannels; ++c) all.push_back(Tone(c));
        return all;
    }();
    return t;
}

void StartAll() {
    KvlSoundReset();
    for (uint32_t c = 0; c < kChannels; ++c) {
        KvlSoundHeader h;
        KvlSoundHeaderMake(&h, kRate, 1, 16, kRate * kSourceSeconds);
        // The tones last four seconds and the benchmark mixes many more, so they loop to keep all
        // eight channels sounding.
        KvlSoundHeaderLoopAll(&h);
        KvlSoundPlay(int32_t(c), h, Tones()[c].data(), Tones()[c].size());
        KvlSoundResume(int32_t(c));
    }
}

void BM_MixerEightChannels(benchmark::State &state) {
    StartAll();
    // Two samples per frame, left and right, while KvlSoundMix is given the count of frames.
    std::vector<int16_t> out(kKvlSoundOutputRate * 2);
    for (auto _ : state) {
        KvlSoundMix(out.data(), kKvlSoundOutputRate);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Stops the channels, so that they do not play on into the next benchmark.
    KvlSoundReset();
}

// The same samples decoded, held for two output frames each and added, then
// rounded: what mixing costs when no rate is converted.
void BM_PlainAddNoConversion(benchmark::State &state) {
    std::vector<std::vector<float>> src(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c) {
        const std::vector<uint8_t> &b = Tones()[c];
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            src[c].push_back(float(int16_t(uint16_t(b[i] << 8 | b[i + 1]))) / 32768.0f);
    }
    std::vector<float> acc(kKvlSoundOutputRate * 2);
    std::vector<int16_t> out(kKvlSoundOutputRate * 2);
    size_t at = 0;
    for (auto _ : state) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (uint32_t c = 0; c < kChannels; ++c) {
            const float *s = src[c].data() + at;
            for (size_t i = 0; i < size_t(kKvlSoundOutputRate); ++i) {
                // Each source sample serves two output frames, as 44,100 / 22,050 is 2: frames 0
                // and 1 take s[0], and the last, 44,099, takes s[22,049]. A change of either rate
                // needs a new divisor here.
                float v = s[i / 2];
                acc[i * 2] += v;
                acc[i * 2 + 1] += v;
            }
        }
        for (size_t i = 0; i < acc.size(); ++i) {
            long v = std::lrint(double(acc[i]) * 32768.0);
            // These tones never reach the limits, but the comparisons belong to the cost being
            // measured.
            out[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        benchmark::DoNotOptimize(out.data());
        // The start cycles through 0, 22,050 and 44,100, so a full second read from it ends at
        // sample 66,150 at the latest, within the 88,200 there are.
        at = (at + kRate) % (kRate * (kSourceSeconds - 1));
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// libsamplerate's converter alone: eight streams, one second of each.
void BM_LibsamplerateAlone(benchmark::State &state) {
    std::vector<std::vector<float>> src(kChannels);
    std::vector<SRC_STATE *> conv(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c) {
        const std::vector<uint8_t> &b = Tones()[c];
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            src[c].push_back(float(int16_t(uint16_t(b[i] << 8 | b[i + 1]))) / 32768.0f);
        int e = 0;
        // One converter per channel, because it carries filter history from one block to the next.
        conv[c] = src_new(SRC_SINC_FASTEST, 1, &e);
    }
    // The 64 extra frames leave room for a block that yields slightly more than 44,100.
    std::vector<float> out(kKvlSoundOutputRate + 64);
    size_t at = 0;
    for (auto _ : state) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            SRC_DATA d{};
            d.data_in = src[c].data() + at;
            d.input_frames = kRate;
            d.data_out = out.data();
            d.output_frames = long(out.size());
            // The cast makes this a floating-point division, with a ratio of 2.0.
            d.src_ratio = double(kKvlSoundOutputRate) / kRate;
            src_process(conv[c], &d);
            benchmark::DoNotOptimize(out.data());
        }
        at = (at + kRate) % (kRate * (kSourceSeconds - 1));
    }
    for (SRC_STATE *s : conv) src_delete(s);
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MixerEightChannels)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainAddNoConversion)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibsamplerateAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The mixer is on our side in both rows: one sets it against the adding, the other against the
// rate conversion.
const char *const kPairs[][4] = {
    {"BM_MixerEightChannels", "BM_PlainAddNoConversion", "mixer, eight channels", "a plain add loop (no conversion)"},
    {"BM_MixerEightChannels", "BM_LibsamplerateAlone", "mixer, eight channels", "libsamplerate alone"},
};

} // namespace

int main(int argc, char **argv) {
    return RunBenchmarksWithRatios(argc, argv, "Sound mixing, per second of audio", kPairs);
}
