// Sound files and samples made in the tests: WAV and AIFF files written
// through libsndfile (through the engine's own table of it, so that a test
// program loads the library only when a test writes a file), samples in the layer's encoding, and the independent
// reference mix that the mixer is compared with.
#pragma once

#include <cmath>
#include <cstdint>
#include <samplerate.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_library.h"

struct TestCue {
    uint32_t position;
    const char *name;
};

// A test tone: frames of a sine sweep, the same for each channel count up
// to a phase step per channel, as 16-bit values.
inline std::vector<int16_t> TestTone(uint32_t frames, uint32_t channels, double amplitude = 12000.0) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = int16_t(amplitude * std::sin(0.05 * i + 0.002 * i * i / frames + c));
    return s;
}

inline std::string TestPath(const std::string &name) {
    return "/tmp/snv_sound_test_" + std::to_string(getpid()) + "_" + name;
}

// Writes a sound file; format is the libsndfile format code.
inline bool WriteTestSound(const std::string &path, int format, int rate, int channels, uint32_t frames,
                           const std::vector<TestCue> &cues = {}) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (SoundFileLibrary() == nullptr) return false;
    SNDFILE *f = Sf().sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    if (!cues.empty()) {
        SF_CUES list{};
        list.cue_count = uint32_t(cues.size());
        for (size_t i = 0; i < cues.size(); ++i) {
            SF_CUE_POINT &p = list.cue_points[i];
            p.indx = int32_t(i + 1);
            p.position = p.sample_offset = cues[i].position;
            p.fcc_chunk = 0x61746164; // "data"
            std::snprintf(p.name, sizeof p.name, "%s", cues[i].name);
        }
        Sf().sf_command(f, SFC_SET_CUE, &list, sizeof list);
    }
    std::vector<int16_t> s = TestTone(frames, uint32_t(channels));
    bool ok = Sf().sf_writef_short(f, s.data(), frames) == sf_count_t(frames);
    return Sf().sf_close(f) == 0 && ok;
}

// Samples in the layer's encoding (16-bit big-endian) and their header.
inline std::vector<uint8_t> Encode16(const std::vector<int16_t> &s) {
    std::vector<uint8_t> out;
    for (int16_t v : s) {
        out.push_back(uint8_t(uint16_t(v) >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

// One sound of the reference mix: 16-bit frames at a rate, starting at an
// output frame, at a gain.
struct RefSound {
    std::vector<int16_t> samples;
    uint32_t channels;
    uint32_t rate;
    size_t startFrame;
    float gain = 1.0f;
};

// Mixes the sounds the plain way: each converted alone in one call, added at
// its start and rounded to 16 bits.
inline std::vector<int16_t> ReferenceMix(const std::vector<RefSound> &sounds, size_t frames) {
    std::vector<double> acc(frames * 2, 0.0);
    for (const RefSound &s : sounds) {
        size_t in = s.samples.size() / s.channels;
        std::vector<float> src(s.samples.size());
        for (size_t i = 0; i < src.size(); ++i) src[i] = float(s.samples[i]) / 32768.0f;
        std::vector<float> out;
        size_t produced = in;
        if (s.rate != uint32_t(kKvlSoundOutputRate)) {
            double ratio = double(kKvlSoundOutputRate) / s.rate;
            out.resize((size_t(double(in) * ratio) + 64) * s.channels);
            SRC_DATA d{};
            d.data_in = src.data();
            d.input_frames = long(in);
            d.data_out = out.data();
            d.output_frames = long(out.size() / s.channels);
            d.src_ratio = ratio;
            d.end_of_input = 1;
            src_simple(&d, SRC_SINC_FASTEST, int(s.channels));
            produced = size_t(d.output_frames_gen);
        } else {
            out = src;
        }
        for (size_t i = 0; i < produced && s.startFrame + i < frames; ++i) {
            float l = out[i * s.channels], r = s.channels == 2 ? out[i * 2 + 1] : l;
            acc[(s.startFrame + i) * 2] += l * s.gain;
            acc[(s.startFrame + i) * 2 + 1] += r * s.gain;
        }
    }
    std::vector<int16_t> mix(frames * 2);
    for (size_t i = 0; i < mix.size(); ++i) {
        long v = std::lrint(acc[i] * 32768.0);
        mix[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return mix;
}
