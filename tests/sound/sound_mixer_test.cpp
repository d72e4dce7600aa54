// The mixer: sounds mixed at their offsets against an independent mix, and
// what pause, resume, stop, loops, volume, fades and cue points do to the
// samples and to the channel's answers.
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/sound_sink.h"
#include "platform/ui.h"
#include "sound/sound_fixture.h"

namespace {

// The mixer's channels and clock are shared by the whole process, so each test starts and ends
// with a reset. The cue point callback is removed separately, so that a later test does not call
// into Record. Tests put sounds in with Start and move the mix forward with Pull.
class Mixer : public ::testing::Test {
protected:
    void SetUp() override { KvlSoundReset(); }
    void TearDown() override {
        KvlSoundReset();
        KvlSetCuePointCallback(nullptr);
    }

    // Puts 16-bit frames into a channel and starts them.
    static void Start(int32_t channel, const std::vector<int16_t> &s, uint32_t channels, uint32_t rate,
                      bool loopAll = false) {
        KvlSoundHeader h;
        // The vector counts samples, the header counts frames: 8,820 samples in 2 channels are
        // 4,410 frames.
        KvlSoundHeaderMake(&h, rate, channels, 16, uint32_t(s.size() / channels));
        if (loopAll) KvlSoundHeaderLoopAll(&h);
        std::vector<uint8_t> bytes = Encode16(s);
        // bytes is gone when Start returns, while the sound is mixed by later calls, so the
        // channel must hold samples of its own. A failed ASSERT here leaves only Start; the
        // calling test goes on.
        ASSERT_EQ(KvlSoundPlay(channel, h, bytes.data(), bytes.size()), 1);
        ASSERT_EQ(KvlSoundResume(channel), 1);
    }

    static std::vector<int16_t> Pull(size_t frames) {
        // The output is stereo whatever goes in: frame i has its left sample at 2 * i and its
        // right one at 2 * i + 1. Each call continues where the last one ended.
        std::vector<int16_t> out(frames * 2);
        KvlSoundMix(out.data(), frames);
        return out;
    }
};

int MaxDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    int worst = 0;
    // Compares up to the shorter length, so a difference in length does not show in the result.
    // The subtraction is done in int and cannot overflow: 32767 - (-32768) is 65535.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

TEST_F(Mixer, TwoSoundsAtOffsetsMatchAnIndependentMix) {
    struct Case {
        uint32_t rateA, channelsA, rateB, channelsB;
        size_t offsetB;
    } cases[] = {
        {22050, 1, 11025, 2, 3000}, // both converted
        {44100, 2, 22050, 1, 4410}, // one at the output rate
        {8000, 1, 48000, 2, 1},     // up and down
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateA << "/" << c.rateB);
        KvlSoundReset();
        // The first sound lasts 200 ms and the second 250 ms, so both are over well before the
        // 44,100 output frames (one second) end, and both channels have to be idle by then.
        std::vector<int16_t> a = TestTone(c.rateA / 5, c.channelsA), b = TestTone(c.rateB / 4, c.channelsB, 9000);
        size_t total = 44100;
        std::vector<int16_t> got;
        Start(0, a, c.channelsA, c.rateA);
        // Pulling offsetB frames before the second Start is what places that sound at its offset.
        std::vector<int16_t> first = Pull(c.offsetB);
        got.insert(got.end(), first.begin(), first.end());
        Start(5, b, c.channelsB, c.rateB);
        std::vector<int16_t> rest = Pull(total - c.offsetB);
        got.insert(got.end(), rest.begin(), rest.end());
        std::vector<int16_t> want =
            ReferenceMix({{a, c.channelsA, c.rateA, 0}, {b, c.channelsB, c.rateB, c.offsetB}}, total);
        EXPECT_LE(MaxDifference(got, want), 1);
        EXPECT_EQ(KvlSoundIsBusy(0), 0);
        EXPECT_EQ(KvlSoundIsBusy(5), 0);
    }
}

TEST_F(Mixer, SameSoundsGiveTheSameSamples) {
    std::vector<int16_t> a = TestTone(5000, 1);
    Start(2, a, 1, 22050);
    // 5,000 frames at 22,050 Hz become about 10,000 output frames, so 12,000 take in the end of
    // the sound too. The match has to be exact, so the reset may leave nothing behind from the
    // first run.
    std::vector<int16_t> one = Pull(12000);
    KvlSoundReset();
    Start(2, a, 1, 22050);
    EXPECT_EQ(Pull(12000), one);
}

TEST_F(Mixer, VolumeScalesEachSide) {
    std::vector<int16_t> a = TestTone(4410, 2);
    KvlSoundSetVolume(1, {65535, 16384});
    Start(1, a, 2, 44100);
    std::vector<int16_t> got = Pull(4410);
    std::vector<int16_t> want = ReferenceMix({{a, 2, 44100, 0, 1.0f}}, 4410);
    std::vector<int16_t> quiet = ReferenceMix({{a, 2, 44100, 0, 16384.0f / 65535.0f}}, 4410);
    // Both references carry one volume on both sides, so the left samples are held against the
    // full mix and the right ones against the mix at 16384 / 65535, about a quarter.
    for (size_t i = 0; i < got.size(); i += 2) {
        ASSERT_NEAR(got[i], want[i], 1) << i;
        ASSERT_NEAR(got[i + 1], quiet[i + 1], 1) << i;
    }
    KvlSoundVolume v = KvlSoundGetVolume(1);
    EXPECT_EQ(v.left, 65535);
    EXPECT_EQ(v.right, 16384);
}

TEST_F(Mixer, PauseHoldsThePlaceAndResumeGoesOn) {
    std::vector<int16_t> a = TestTone(3000, 1);
    Start(0, a, 1, 44100);
    std::vector<int16_t> before = Pull(1000);
    ASSERT_EQ(KvlSoundPause(0), 1);
    EXPECT_EQ(KvlSoundIsPaused(0), 1);
    EXPECT_EQ(KvlSoundIsBusy(0), 1);
    std::vector<int16_t> silent = Pull(500);
    EXPECT_EQ(silent, std::vector<int16_t>(1000, 0));
    ASSERT_EQ(KvlSoundResume(0), 1);
    EXPECT_EQ(KvlSoundIsPaused(0), 0);
    // 2,000 frames of the sound are left, followed by 500 of silence. Joined to the first 1,000
    // without the pause, they have to equal an unbroken mix of 3,500 frames.
    std::vector<int16_t> after = Pull(2500);
    std::vector<int16_t> joined = before;
    joined.insert(joined.end(), after.begin(), after.end());
    EXPECT_LE(MaxDifference(joined, ReferenceMix({{a, 1, 44100, 0}}, 3500)), 1);
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
}

TEST_F(Mixer, StopEndsTheSoundAtOnce) {
    Start(3, TestTone(3000, 1), 1, 22050);
    Pull(100);
    EXPECT_EQ(KvlSoundStop(3), 1);
    EXPECT_EQ(KvlSoundIsBusy(3), 0);
    EXPECT_EQ(Pull(200), std::vector<int16_t>(400, 0));
    // A stopped channel has nothing to go on with, unlike a paused one, so resuming it is an
    // error.
    EXPECT_EQ(KvlSoundResume(3), 0);
    EXPECT_EQ(KvlSoundError(), kKvlSoundBadChannel);
}

TEST_F(Mixer, LoopRepeatsUntilBroken) {
    std::vector<int16_t> a = TestTone(441, 1);
    Start(0, a, 1, 44100, true);
    std::vector<int16_t> got = Pull(441 * 3);
    for (size_t i = 0; i < 441; ++i) {
        // The sound is at the output rate and needs no conversion, so the samples match exactly.
        // Each pass takes 441 frames: the second starts at frame 441, the third at 882, and the
        // factor 2 picks the left side.
        ASSERT_EQ(got[(441 + i) * 2], a[i]);
        ASSERT_EQ(got[(882 + i) * 2], a[i]);
    }
    EXPECT_EQ(KvlSoundIsBusy(0), 1);
    KvlSoundBreakLoop(0);
    Pull(441);
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
}

TEST_F(Mixer, FadeMovesTheVolumeAndCanStop) {
    // With a constant, looping sound the output shows the volume alone. 100 ms are 4,410 frames,
    // so frame 2205 is at half of 20000, and one step is 20000 / 4410, about 4.5.
    std::vector<int16_t> a(44100, 20000);
    Start(0, a, 1, 44100, true);
    ASSERT_EQ(KvlSoundFade(0, {0, 0}, 100, 0), 1);
    std::vector<int16_t> got = Pull(4410);
    EXPECT_NEAR(got[2205 * 2], 10000, 30); // half way through the fade
    EXPECT_LE(got[4409 * 2], 5);           // the last step before silence
    EXPECT_EQ(Pull(10), std::vector<int16_t>(20, 0));
    // Without the stop flag a channel faded to silence keeps playing.
    EXPECT_EQ(KvlSoundIsBusy(0), 1);
    EXPECT_EQ(KvlSoundGetVolume(0).left, 0);
    // Back up, then down again with the stop flag.
    KvlSoundFade(0, {65535, 65535}, 0, 0);
    // A fade of 0 ms sets the volume at once, with no frames mixed in between.
    EXPECT_EQ(KvlSoundGetVolume(0).right, 65535);
    KvlSoundFade(0, {0, 0}, 50, 1);
    // 50 ms are 2,205 frames: after 2,204 the channel is still busy, and the next two carry it
    // past the end of the fade, where the flag stops it.
    Pull(2204);
    EXPECT_EQ(KvlSoundIsBusy(0), 1);
    Pull(2);
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
}

// The callback records what it is given.
std::vector<CuePointNotice> g_notices;
std::vector<std::string> g_names;
int32_t Record(const CuePointNotice *n) {
    g_notices.push_back(*n);
    // The name is copied during the call, so the checks do not depend on how long the notice's own
    // name lasts.
    g_names.push_back(n->name);
    return 1;
}

TEST_F(Mixer, CuePointsPassInOrderAtTheirTime) {
    g_notices.clear();
    g_names.clear();
    KvlSetCuePointCallback(Record);
    std::vector<int16_t> a = TestTone(22050, 1);
    Start(6, a, 1, 22050);
    KvlHandle cues = KvlCueListNew(3);
    KvlCueListSet(cues, 0, 11025, "half", 4); // listed out of order: numbered by position
    KvlCueListSet(cues, 1, 2205, "tenth", 5);
    KvlCueListSet(cues, 2, 30000, "never", 5); // after the end
    ASSERT_EQ(KvlSoundSetCueList(6, cues), 1);
    KvlDisposeHandle(cues);
    // A made-up address that must never be followed; it only has to come back unchanged in the
    // notice.
    EngineMovie *movie = reinterpret_cast<EngineMovie *>(uintptr_t(0x1000));
    KvlSoundSetNoticeMovie(6, movie);

    EXPECT_EQ(KvlSoundMostRecentCuePoint(6), 0);
    Pull(4410); // cue 1 is output frame 4410: announced once that frame is out
    EXPECT_TRUE(g_notices.empty());
    EXPECT_EQ(KvlSoundIsPastCuePoint(6, 1), 0);
    Pull(1);
    ASSERT_EQ(g_notices.size(), 1u);
    // Channels count from 0 here but are reported as negative numbers from 1, so channel 6 becomes
    // -(6 + 1) = -7.
    EXPECT_EQ(g_notices[0].channel, -7);
    EXPECT_EQ(g_notices[0].number, 1);
    EXPECT_EQ(g_notices[0].movie, movie);
    EXPECT_EQ(g_names[0], "tenth");
    EXPECT_EQ(KvlSoundIsPastCuePoint(6, 1), 1);
    EXPECT_EQ(KvlSoundIsPastCuePoint(6, 2), 0);
    EXPECT_EQ(KvlSoundMostRecentCuePoint(6), 1);
    // This runs past the sound's end at output frame 44,100. The cue at 30000 lies beyond its
    // 22,050 frames and gives no notice.
    Pull(44100);
    ASSERT_EQ(g_notices.size(), 2u);
    EXPECT_EQ(g_names[1], "half");
    EXPECT_EQ(KvlSoundMostRecentCuePoint(6), 0); // the sound is over
    EXPECT_EQ(KvlSoundIsBusy(6), 0);
}

// A sound whose notices were given another channel (a sprite n, or -n for
// sound channel n) reports that one; the channel's next sound reports its own.
TEST_F(Mixer, CueNoticesCarryTheChannelTheyWereGiven) {
    KvlSetCuePointCallback(Record);
    const std::vector<int16_t> a = TestTone(22050, 1);
    struct Row {
        int32_t given, reported;
    } rows[] = {{5, 5}, {-2, -2}, {0, -4}};
    // A given value of 0 means that no channel is set. That row comes last, after -2 was given to
    // the same channel, so its -4, from -(3 + 1), shows that the setting ends with the sound it
    // was made for.
    for (const Row &row : rows) {
        g_notices.clear();
        Start(3, a, 1, 22050);
        KvlHandle cues = KvlCueListNew(1);
        KvlCueListSet(cues, 0, 100, "one", 3);
        ASSERT_EQ(KvlSoundSetCueList(3, cues), 1);
        KvlDisposeHandle(cues);
        if (row.given != 0) KvlSoundSetNoticeChannel(3, row.given);
        Pull(1000);
        ASSERT_EQ(g_notices.size(), 1u) << row.given;
        EXPECT_EQ(g_notices[0].channel, row.reported) << row.given;
        KvlSoundStop(3);
    }
}

TEST_F(Mixer, RefusesWhatItCannotPlay) {
    struct Case {
        uint32_t rate, channels, bits, encoding;
        bool codec;
        int32_t error;
    } cases[] = {
        {22050, 1, 16, 0, true, kKvlSoundUnsupported},  // compressed
        {22050, 1, 16, 1, false, kKvlSoundUnsupported}, // another encoding
        {22050, 3, 16, 0, false, kKvlSoundUnsupported}, // three channels
        {22050, 1, 12, 0, false, kKvlSoundUnsupported},
        {100, 1, 16, 0, false, kKvlSoundUnsupported}, // past the converter's range
        {0, 1, 16, 0, false, kKvlSoundNotSound},
    };
    for (const Case &c : cases) {
        KvlSoundHeader h;
        KvlSoundHeaderMake(&h, c.rate, c.channels, c.bits, 10);
        // Encoding and codec are put in after KvlSoundHeaderMake, which fills in the header and
        // would otherwise overwrite them.
        h.word[kSndWordEncoding] = c.encoding;
        if (c.codec) h.codec.d1 = 0x1234;
        // 100 bytes cover 10 frames of the largest row, 3 channels x 2 bytes x 10 = 60, so no row
        // is refused for want of data.
        uint8_t bytes[100] = {};
        EXPECT_EQ(KvlSoundPlay(0, h, bytes, sizeof bytes), 0);
        EXPECT_EQ(KvlSoundError(), c.error);
        EXPECT_EQ(KvlSoundIsBusy(0), 0);
    }
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 1, 16, 10);
    // The header is playable, so the error comes from the channel number, which is checked before
    // the missing samples matter.
    EXPECT_EQ(KvlSoundPlay(8, h, nullptr, 0), 0);
    EXPECT_EQ(KvlSoundError(), kKvlSoundBadChannel);
    // Lowering the count puts channel 1 out of range. Later tests in the same process play on
    // higher channels, so the reset has to restore the count.
    KvlSoundSetChannelCount(1);
    EXPECT_EQ(KvlSoundPlay(1, h, nullptr, 0), 0);
    EXPECT_EQ(KvlSoundError(), kKvlSoundBadChannel);
}

TEST_F(Mixer, OutputFileHoldsWhatWasMixed) {
    std::string path = TestPath("out.wav");
    ASSERT_EQ(KvlSoundOutputOpen(path.c_str()), 0);
    std::vector<int16_t> a = TestTone(11025, 1);
    Start(0, a, 1, 22050);
    KvlSoundRunTo(250); // 11,025 frames
    // The time is absolute, not a step: 600 ms are 26,460 frames in total, of which this call
    // mixes the last 15,435. The sound ends at 500 ms and the rest is silence.
    KvlSoundRunTo(600);
    ASSERT_EQ(KvlSoundOutputClose(), 0);
    EXPECT_EQ(KvlSoundFramesMixed(), 26460u);
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.frames, 26460);
    std::vector<int16_t> got(size_t(info.frames) * 2);
    sf_readf_short(f, got.data(), info.frames);
    sf_close(f);
    std::remove(path.c_str());
    EXPECT_LE(MaxDifference(got, ReferenceMix({{a, 1, 22050, 0}}, 26460)), 1);
    EXPECT_EQ(KvlSoundOutputOpen("/nonexistent-dir/x.wav"), kKvlSoundNoFile);
}

} // namespace

namespace {

// A host that plays the mix live gets each block as the mix follows the
// clock: the same frames, in order, that a separate mix of the same sound
// gives, and nothing once the sink is taken away.
std::vector<int16_t> g_sunk;
void Sink(void *user, const int16_t *frames, size_t count) {
    ++*static_cast<int *>(user);
    // count is in frames, and each has two samples. The frames are copied at once, so nothing
    // relies on the buffer after the call.
    g_sunk.insert(g_sunk.end(), frames, frames + 2 * count);
}

TEST_F(Mixer, ASinkGetsEveryBlockAsTheMixFollowsTheClock) {
    const std::vector<int16_t> tone = TestTone(30000, 2);
    Start(1, tone, 2, 44100);
    // The reference is pulled first and covers the same 500 ms (22,050 frames) as the two runs
    // below. The sound has 30,000 frames, so it is still playing when the sink is removed.
    const std::vector<int16_t> want = Pull(22050);
    KvlSoundReset();
    g_sunk.clear();
    int blocks = 0;
    KvlSoundSetSink(&Sink, &blocks);
    Start(1, tone, 2, 44100);
    KvlSoundRunTo(250);
    KvlSoundRunTo(500);
    // The run to 700 ms still mixes sound, but none of it may reach g_sunk, whose length is
    // compared too. The sink also has to go before blocks, which it points to, leaves scope.
    KvlSoundSetSink(nullptr, nullptr);
    KvlSoundRunTo(700);
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(g_sunk, want);
}

} // namespace
