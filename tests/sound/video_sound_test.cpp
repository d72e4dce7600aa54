// The sound track of a video, mixed into the sound output while the video
// plays. Each case drives the test clock, records the mix to a WAV file as
// the player does, and compares every sample with the tone the test wrote
// into the video: heard from the video's start, held while it is paused,
// gone once it is stopped or closed, at the video's volume, round again with
// a loop, and only while the video's sound flag is set.
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/video.h"
#include "platform/video_sound.h"
#include "sound/sound_fixture.h"
#include "support/video_writer.h"

namespace {

// Six frames at 10 a second: the pictures last 600 ms.
const std::vector<uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
constexpr int kFps = 10;
constexpr uint32_t kVideoMs = 600;

struct ToneVideo {
    std::string path;
    VideoTone tone;
    ToneVideo(const char *name, VideoTone t) : path(TestPath(std::string(name) + ".avi")), tone(t) {
        EXPECT_TRUE(WriteSolidColourVideo(path, 16, 12, kColours, kFps, &tone)) << path;
    }
    ~ToneVideo() { std::remove(path.c_str()); }
    // The tone's frames [from, to) as written, `tone.channels` samples each.
    std::vector<int16_t> Samples(int64_t from, int64_t to) const {
        std::vector<int16_t> s;
        for (int64_t i = from; i < to; ++i)
            for (int c = 0; c < tone.channels; ++c) s.push_back(VideoToneSample(tone, i));
        return s;
    }
};

// What was heard: the output frames (left, right) recorded from clock 0.
struct Heard {
    std::vector<int16_t> samples;
    size_t frames() const { return samples.size() / 2; }
};

// Runs the steps under the test clock with the mix recorded, and reads the
// recording back. Each step is a time (ms since the start) and what happens
// then; the recording ends at `endMs`.
Heard Record(const std::vector<std::pair<uint32_t, std::function<void()>>> &steps, uint32_t endMs) {
    KvlSoundReset();
    KvlTestClockOn(0);
    const std::string wav = TestPath("video_sound.wav");
    EXPECT_EQ(KvlSoundOutputOpen(wav.c_str()), 0);
    KvlSoundFollowClock();
    for (const auto &step : steps) {
        KvlTestClockAdvance(step.first - KvlMilliseconds());
        KvlSoundFollowClock();
        step.second();
    }
    KvlTestClockAdvance(endMs - KvlMilliseconds());
    KvlSoundFollowClock();
    EXPECT_EQ(KvlSoundOutputClose(), 0);
    KvlTestClockOff();
    Heard h;
    SF_INFO info{};
    SNDFILE *f = sf_open(wav.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        EXPECT_EQ(info.channels, 2);
        h.samples.resize(size_t(info.frames) * 2);
        sf_readf_short(f, h.samples.data(), info.frames);
        sf_close(f);
    }
    std::remove(wav.c_str());
    return h;
}

constexpr size_t FrameAt(uint32_t ms) { return size_t(ms) * 44100 / 1000; }

// The expected output: pieces of the tone (mono or stereo, at the output
// rate) placed at output frames, at a gain; silence elsewhere.
struct Piece {
    size_t at;
    std::vector<int16_t> samples;
    int channels;
    double gain = 1.0;
};

std::vector<int16_t> Expected(const std::vector<Piece> &pieces, size_t frames) {
    std::vector<int16_t> out(frames * 2, 0);
    for (const Piece &p : pieces)
        for (size_t i = 0; i < p.samples.size() / size_t(p.channels) && p.at + i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                const int16_t v = p.samples[i * size_t(p.channels) + size_t(p.channels == 2 ? c : 0)];
                out[(p.at + i) * 2 + size_t(c)] = static_cast<int16_t>(std::lrint(v * p.gain));
            }
    return out;
}

// Sample for sample, allowing `tolerance`; the first wrong frame is named.
void ExpectHeard(const Heard &heard, const std::vector<int16_t> &want, int tolerance = 0) {
    ASSERT_EQ(heard.samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(int(heard.samples[i]) - int(want[i])) > tolerance) {
            ADD_FAILURE() << "frame " << i / 2 << " (" << i / 2 * 1000 / 44100 << " ms), channel " << i % 2 << ": "
                          << heard.samples[i] << " heard, " << want[i] << " expected";
            return;
        }
}

const VideoTone kMono{44100, 1, 1000.0, 0.5, 0.6};

struct VideoCase : ::testing::Test {
    void TearDown() override { KvlSoundReset(); }
};

TEST_F(VideoCase, TheTrackIsHeardFromTheStartWhileThePicturesPlayAndNotAfter) {
    ToneVideo v("plays", VideoTone{44100, 1, 1000.0, 0.5, 1.0}); // a track longer than the pictures
    KvlVideo *video = nullptr;
    Heard h = Record({{100,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), kKvlVideoSound, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {900, [&] { KvlVideoClose(video); }}},
                     1000);
    // Heard for the pictures' 600 ms only.
    ExpectHeard(h, Expected({{FrameAt(100), v.Samples(0, FrameAt(kVideoMs)), 1}}, FrameAt(1000)));
}

TEST_F(VideoCase, PausedHoldsStoppedAndClosedEndTheSound) {
    ToneVideo v("pause", kMono);
    KvlVideo *video = nullptr;
    Heard h = Record({{0,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), kKvlVideoSound, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {100, [&] { KvlVideoPause(video, KvlMilliseconds()); }},
                      {300, [&] { KvlVideoResume(video, KvlMilliseconds()); }},
                      {400, [&] { KvlVideoStop(video); }},
                      {450, [&] { KvlVideoResume(video, KvlMilliseconds()); }}, // a stopped video stays stopped
                      {500, [&] { KvlVideoStart(video, KvlMilliseconds()); }},  // played again from its start
                      {550, [&] { KvlVideoClose(video); }}},
                     650);
    ExpectHeard(h, Expected({{FrameAt(0), v.Samples(0, FrameAt(100)), 1},
                             {FrameAt(300), v.Samples(FrameAt(100), FrameAt(200)), 1},
                             {FrameAt(500), v.Samples(0, FrameAt(50)), 1}},
                            FrameAt(650)));
}

TEST_F(VideoCase, TheVolumeScalesTheSound) {
    ToneVideo v("volume", kMono);
    KvlVideo *video = nullptr;
    Heard h = Record({{0,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), kKvlVideoSound, &video), kKvlVideoOk);
                           KvlVideoSetVolume(video, 128);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {100, [&] { KvlVideoSetVolume(video, 0); }},
                      {200, [&] { KvlVideoSetVolume(video, 255); }},
                      {300, [&] { KvlVideoClose(video); }}},
                     300);
    const double half = 128.0 * 257 / 65535;
    ExpectHeard(h,
                Expected({{FrameAt(0), v.Samples(0, FrameAt(100)), 1, half},
                          {FrameAt(200), v.Samples(FrameAt(200), FrameAt(300)), 1}},
                         FrameAt(300)),
                1);
}

TEST_F(VideoCase, ALoopingVideoGoesRoundWithItsSoundPaddedToThePictures) {
    ToneVideo v("loop", VideoTone{44100, 1, 1000.0, 0.5, 0.4}); // 400 ms of tone in 600 ms of pictures
    KvlVideo *video = nullptr;
    Heard h = Record({{0,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), kKvlVideoSound | kKvlVideoLoop, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {1500, [&] { KvlVideoClose(video); }}},
                     1500);
    ExpectHeard(h, Expected({{FrameAt(0), v.Samples(0, FrameAt(400)), 1},
                             {FrameAt(600), v.Samples(0, FrameAt(400)), 1},
                             {FrameAt(1200), v.Samples(0, FrameAt(300)), 1}},
                            FrameAt(1500)));
}

TEST_F(VideoCase, OnlyWithTheSoundFlagAndFromWhereThePicturesAreWhenItIsSet) {
    ToneVideo v("flag", kMono);
    KvlVideo *video = nullptr;
    Heard h = Record({{0,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), 0, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {200, [&] { KvlVideoSetFlags(video, kKvlVideoSound); }},
                      {300, [&] { KvlVideoSetFlags(video, 0); }},
                      {400, [&] { KvlVideoSetFlags(video, kKvlVideoSound); }},
                      {500, [&] { KvlVideoClose(video); }}},
                     500);
    ExpectHeard(h, Expected({{FrameAt(200), v.Samples(FrameAt(200), FrameAt(300)), 1},
                             {FrameAt(400), v.Samples(FrameAt(400), FrameAt(500)), 1}},
                            FrameAt(500)));
}

// A track at another rate and in stereo goes through the mixer's converter,
// as a channel's sound does.
TEST_F(VideoCase, AStereoTrackAtAnotherRateIsConvertedLikeAChannelsSound) {
    const VideoTone tone{22050, 2, 700.0, 0.4, 0.6};
    ToneVideo v("stereo", tone);
    KvlVideo *video = nullptr;
    Heard h = Record({{50,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(v.path.c_str(), kKvlVideoSound, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {800, [&] { KvlVideoClose(video); }}},
                     800);
    std::vector<int16_t> want =
        ReferenceMix({{v.Samples(0, int64_t(tone.rate * 0.6)), 2, uint32_t(tone.rate), FrameAt(50)}}, FrameAt(800));
    ExpectHeard(h, want, 2);
}

// A video without a sound track plays silently; a track is opened only for
// a video whose sound flag is set.
TEST_F(VideoCase, AVideoWithoutATrackIsSilent) {
    const std::string path = TestPath("silent.avi");
    ASSERT_TRUE(WriteSolidColourVideo(path, 16, 12, kColours, kFps));
    EXPECT_EQ(KvlVideoSoundOpen(path.c_str(), kVideoMs, false), nullptr);
    KvlVideo *video = nullptr;
    Heard h = Record({{0,
                       [&] {
                           ASSERT_EQ(KvlVideoOpen(path.c_str(), kKvlVideoSound, &video), kKvlVideoOk);
                           KvlVideoStart(video, KvlMilliseconds());
                       }},
                      {300, [&] { KvlVideoClose(video); }}},
                     300);
    ExpectHeard(h, Expected({}, FrameAt(300)));
    std::remove(path.c_str());
}

} // namespace
