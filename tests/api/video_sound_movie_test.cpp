// The sound of a digital video in a movie played by snvplay with --wav: a
// video member whose file has a tone on its sound track, shown by a sprite
// in some frames only. The recording holds the tone, sample for sample, from
// the frame the sprite appears in to the frame it has left the stage, at the
// member's volume, and silence everywhere else; without the member's sound
// flag it holds silence throughout.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/video_writer.h"

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        char pattern[] = "/tmp/snv-video-sound-XXXXXX";
        path = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    ~Scratch() {
        if (path != "/tmp") std::system(("rm -rf '" + path + "'").c_str());
    }
};

void Be16(FixtureBytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The 16-bit stereo samples of a PCM WAV file (its "data" chunk), empty
// when it is not one.
std::vector<int16_t> WavSamples(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    std::vector<int16_t> out;
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return out;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        const size_t size = le32(at + 4);
        if (id == "fmt " && (size < 16 || at + 24 > b.size() || b[at + 10] != 2 || b[at + 22] != 16)) return out;
        if (id == "data") {
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < b.size(); i += 2)
                out.push_back(int16_t(uint16_t(b[i] | b[i + 1] << 8)));
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The time of each frame shown, from snvplay's trace.
std::vector<long> FrameTimes(const std::string &out) {
    std::istringstream in(out);
    std::vector<long> times;
    std::string line;
    while (std::getline(in, line)) {
        long frame = 0, ms = 0;
        if (std::sscanf(line.c_str(), "frame %ld at %ld ms", &frame, &ms) == 2) times.push_back(ms);
    }
    return times;
}

constexpr size_t FrameAt(long ms) { return size_t(ms) * 44100 / 1000; }

struct Case {
    const char *name;
    uint32_t flags; // the member's video flags
    double gain;    // of the tone as heard (0: not heard)
};

// 0x08 sound; 0x800 and 0x2000 together apply the top byte as the volume.
const Case kCases[] = {
    {"Sound", 0x08, 1.0},
    {"SoundAtVolume128", 0x80002808u, 128.0 * 257 / 65535},
    {"NoSoundFlag", 0x00, 0.0},
};

class VideoSoundMovie : public ::testing::TestWithParam<Case> {};

TEST_P(VideoSoundMovie, TheWavHoldsTheTrackWhileTheSpriteIsOnTheStage) {
    const Case &c = GetParam();
    // Pictures for 600 ms (six frames at 10 a second), a tone for all of them.
    const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    const VideoTone tone{44100, 1, 1000.0, 0.5, 0.6};
    Scratch folder;
    const std::string video = folder.path + "/" + c.name + ".avi";
    ASSERT_TRUE(WriteSolidColourVideo(video, 16, 12, colours, 10, &tone));
    // Eight frames at 10 a second; the sprite is on the stage in frames 3 to 5.
    constexpr int kFrames = 8, kFirst = 3, kLast = 5;
    FixtureMovie m;
    m.frames = kFrames;
    m.stageBottom = 36;
    m.stageRight = 48;
    m.depth = 32;
    m.channels = 4;
    m.tempos = {{1, -10, 10}};
    FixtureBytes record;
    Be16(record, 0);  // top
    Be16(record, 0);  // left
    Be16(record, 12); // bottom
    Be16(record, 16); // right
    Be16(record, static_cast<uint16_t>(c.flags >> 16));
    Be16(record, static_cast<uint16_t>(c.flags));
    m.members = {{1, 10, "clip", record, 1, {}, video}};
    FixtureSprite f{1, kFirst, kLast, 1, 1, 20, 24, 12, 16, 0};
    f.type = 16; // the member decides: a video
    m.sprites = {f};
    const std::string path = folder.path + "/" + c.name + ".dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    const std::string wav = folder.path + "/" + c.name + ".wav";
    int status = -1;
    const std::string out = SnvplayOutput("'" + path + "' --trace --wav '" + wav + "'", &status, true);
    ASSERT_EQ(status, 0) << out;
    const std::vector<long> times = FrameTimes(out);
    ASSERT_EQ(times.size(), size_t(kFrames)) << out;
    const std::vector<int16_t> heard = WavSamples(wav);
    ASSERT_GE(heard.size() / 2, FrameAt(times.back())) << "the recording lasts the run";

    // Heard from the time the sprite's first frame is entered to the time
    // the frame after its last is entered: the video is opened and closed
    // with the sprite.
    const size_t from = FrameAt(times[kFirst - 1]), to = FrameAt(times[kLast]);
    ASSERT_LT(to - from, size_t(44100 * 0.6)) << "the sprite leaves before the tone ends";
    for (size_t i = 0; i < heard.size() / 2; ++i) {
        const bool on = c.gain > 0 && i >= from && i < to;
        const int want = on ? int(std::lrint(VideoToneSample(tone, int64_t(i - from)) * c.gain)) : 0;
        for (int channel = 0; channel < 2; ++channel) {
            const int got = heard[i * 2 + size_t(channel)];
            if (std::abs(got - want) > 1) {
                FAIL() << "frame " << i << " (" << i * 1000 / 44100 << " ms), channel " << channel << ": " << got
                       << " heard, " << want << " expected; the sprite is on the stage from " << times[kFirst - 1]
                       << " to " << times[kLast] << " ms";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VideoSoundMovie, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
