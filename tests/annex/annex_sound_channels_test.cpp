// The sound channels an Annex plays on: volume levels, finding a free
// channel, ranges, and raw samples with the Annex's own header, whose size
// is checked before anything is read.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/movie.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_sound_channels.h"

#include "platform/sound.h"
#include "tests/annex/annex_fixture.h"

namespace {

// Drives the Annex sound calls against the platform's sound layer and checks both the answer and
// the state left on the channel. The Annex calls count channels from 1 and the platform from 0, so
// channel 2 is read back with KvlSoundGetVolume(1). Tests that play a sound pair a Header with a
// stream, either from ReadStream or a CountingStream that notes how it is read. Channel state lies
// outside the player, so TearDown stops the four channels before the count goes back to 8.
class AnnexSound : public ::testing::Test {
protected:
    void SetUp() override {
        OpenEngineRegistry();
        KvlSoundSetChannelCount(4);
        player.record = &record;
    }
    void TearDown() override {
        for (int32_t c = 0; c < 4; ++c) KvlSoundStop(c);
        KvlSoundSetChannelCount(8);
        ZemClassRegistryClose();
    }
    ScorePlayer player{};
    MovieRecord record{};
};

// A header of 16-bit mono samples at 22050 frames a second.
std::vector<uint8_t> Header(uint32_t frames, uint32_t frameBytes = 2, int32_t loopStart = 0, int32_t loopEnd = 0) {
    std::vector<uint8_t> h(kAnnexRawSoundHeaderBytes, 0);
    // Word n of the header lies at byte 4 * n, so word 3 fills bytes 12 to 15. The copy keeps the
    // machine's own byte order.
    auto put = [&](int32_t word, uint32_t v) { std::memcpy(h.data() + 4 * word, &v, 4); };
    put(kSndWordFrames, frames);
    put(kSndWordFrameBytes, frameBytes);
    put(kSndWordRate, 22050);
    put(kSndWordSampleBits, 16);
    put(kSndWordChannels, 1);
    // A negative bound keeps its bit pattern: -8 is stored as 0xFFFFFFF8, and the header reader
    // has to take it as negative again.
    put(kSndWordLoopStart, static_cast<uint32_t>(loopStart));
    put(kSndWordLoopEnd, static_cast<uint32_t>(loopEnd));
    return h;
}

// Returns the stream already opened for reading; the caller releases it with ReleaseAnnexObject.
void *ReadStream(const std::vector<uint8_t> &bytes) {
    void *s = NewMemoryReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ((*static_cast<const SnvStreamMethods *const *>(s))->open(s, SNV_STREAM_READ, 0), SNV_OK);
    return s;
}

TEST_F(AnnexSound, VolumeLevelsSpanTheWholeRange) {
    // A level is the volume times 257, so 128 gives 32896 and 255 gives 65535. The volume is cut
    // to its low 16 bits before it is limited to 255: 0x10080 becomes 0x80 and plays at 128, while
    // 300 is limited to 255.
    struct Row {
        int32_t volume;
        uint16_t level;
    } rows[] = {{255, 65535}, {128, 32896}, {0, 0}, {1, 257}, {300, 65535}, {0x10080, 32896}};
    for (const Row &r : rows) {
        ASSERT_EQ(AnnexSetChannelSoundVolume(&player, 2, r.volume), SNV_OK);
        const KvlSoundVolume v = KvlSoundGetVolume(1);
        EXPECT_EQ(v.left, r.level) << r.volume;
        EXPECT_EQ(v.right, r.level) << r.volume;
    }
    for (int32_t channel : {0, 5, -1})
        EXPECT_EQ(AnnexSetChannelSoundVolume(&player, channel, 1), kAnnexSoundChannelRange);
    // No record: nothing done, and no failure.
    ASSERT_EQ(AnnexSetChannelSoundVolume(&player, 2, 255), SNV_OK);
    ScorePlayer bare{};
    EXPECT_EQ(AnnexSetChannelSoundVolume(&bare, 2, 0), SNV_OK);
    // The level is still the one set through the player with a record, which shows that the
    // request for 0 changed nothing.
    EXPECT_EQ(KvlSoundGetVolume(1).left, 65535);
}

TEST_F(AnnexSound, RawSamplesPlayAndFreeChannelsAreFoundFromTheTop) {
    int32_t channel = -1;
    ASSERT_EQ(AnnexFindFreeSoundChannel(&player, &channel), SNV_OK);
    EXPECT_EQ(channel, 4);
    const std::vector<uint8_t> samples(200, 0x10);
    const std::vector<uint8_t> header = Header(100);
    const AnnexCuePoint cues[2] = {{10, "first"}, {20, "second"}};
    for (int32_t n = 4; n >= 1; --n) {
        void *s = ReadStream(samples);
        ASSERT_EQ(AnnexPlayRawSound(&player, n, s, header.data(), cues, 2), SNV_OK) << n;
        // The test drops its stream at once, and the channel has to stay busy without it.
        ReleaseAnnexObject(s);
        EXPECT_EQ(AnnexSoundChannelIsFree(&player, n), 0);
    }
    // With all four channels taken the answer is 1, not SNV_OK, and the channel is written as 0,
    // which is no valid channel number.
    ASSERT_EQ(AnnexFindFreeSoundChannel(&player, &channel), 1u);
    EXPECT_EQ(channel, 0);
    int32_t status = -1;
    ASSERT_EQ(AnnexSoundChannelStatus(&player, 3, &status), SNV_OK);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(AnnexStopChannelSound(&player, 3), SNV_OK);
    EXPECT_EQ(AnnexSoundChannelIsFree(&player, 3), 1);
    ASSERT_EQ(AnnexFindFreeSoundChannel(&player, &channel), SNV_OK);
    EXPECT_EQ(channel, 3);
    ScorePlayer bare{};
    EXPECT_EQ(AnnexFindFreeSoundChannel(&bare, &channel), SNV_E_REFUSED);
    EXPECT_EQ(AnnexSoundChannelIsFree(&bare, 3), 0);
    EXPECT_EQ(AnnexSoundChannelStatus(&player, 9, &status), kAnnexSoundChannelRange);
    EXPECT_EQ(AnnexPauseSoundChannel(&player, 0, 1), kAnnexSoundChannelRange);
}

TEST_F(AnnexSound, ASizeThatOverflowsOrPassesTheDataIsRefused) {
    const std::vector<uint8_t> samples(200, 0x10);
    // Computed in 32 bits, the second and third products wrap to 0, which would look smaller than
    // the 200 bytes given.
    struct Row {
        uint32_t frames, frameBytes;
        SnvResult answer;
    } rows[] = {
        {100, 2, SNV_OK},
        {0x80000000u, 2, SNV_E_REFUSED}, // the product overflows 32 bits
        {0x40000000u, 4, SNV_E_REFUSED}, // exactly 2^32
        {0xFFFFFFFFu, 0xFFFFFFFFu, SNV_E_REFUSED},
        {101, 2, SNV_E_REFUSED}, // 202 bytes, 200 given
        {1000000, 2, SNV_E_REFUSED},
    };
    for (const Row &r : rows) {
        void *s = ReadStream(samples);
        EXPECT_EQ(AnnexPlayRawSound(&player, 1, s, Header(r.frames, r.frameBytes).data(), nullptr, 0), r.answer)
            << r.frames << " x " << r.frameBytes;
        // A refused sound must leave the channel free. An accepted one keeps it busy, so it is
        // stopped below before the next row.
        EXPECT_EQ(AnnexSoundChannelIsFree(&player, 1), r.answer == SNV_OK ? 0 : 1);
        ReleaseAnnexObject(s);
        AnnexStopChannelSound(&player, 1);
    }
    void *s = ReadStream(samples);
    EXPECT_EQ(AnnexPlayRawSound(&player, 5, s, Header(100).data(), nullptr, 0), kAnnexSoundChannelRange);
    // A null cue list is accepted with a count of 0, as above, but not with a count of 3.
    EXPECT_EQ(AnnexPlayRawSound(&player, 1, s, Header(100).data(), nullptr, 3), SNV_E_REFUSED);
    ReleaseAnnexObject(s);
}

// An Annex's stream of `size` bytes that notes the largest read it is asked for.
struct CountingStream {
    // This has to stay the first field, because callers find the method table through the object's
    // first word.
    const SnvStreamMethods *methods;
    uint32_t size, position = 0, largest = 0;
};
// Gives what is left when asked for more, still with SNV_OK; the end is answered only when bytes
// were wanted and none remain.
SnvResult CountingRead(void *self, void *buffer, uint32_t count, uint32_t *actual) {
    auto *c = static_cast<CountingStream *>(self);
    c->largest = std::max(c->largest, count);
    const uint32_t n = std::min(count, c->size - c->position);
    std::memset(buffer, 0x20, n);
    c->position += n;
    if (actual != nullptr) *actual = n;
    return n > 0 || count == 0 ? SNV_OK : SNV_E_STREAM_END;
}

// Samples are read as they come: a header that claims far more than the
// stream holds is refused without a buffer of the size it claims.
TEST_F(AnnexSound, RawSamplesAreReadInPiecesNotAtTheClaimedSize) {
    SnvStreamMethods methods{};
    methods.read = CountingRead;
    // 0x3FFFFFFF frames of 2 bytes make 0x7FFFFFFE, which fits in 32 bits, so only the short
    // stream can refuse it. 50000 frames need exactly 100000 bytes, and the last row is one byte
    // short.
    struct Row {
        uint32_t frames, held;
        SnvResult answer;
    } rows[] = {{0x3FFFFFFFu, 200, SNV_E_REFUSED}, {50000, 100000, SNV_OK}, {50000, 99999, SNV_E_REFUSED}};
    for (const Row &r : rows) {
        CountingStream stream{&methods, r.held};
        EXPECT_EQ(AnnexPlayRawSound(&player, 1, &stream, Header(r.frames).data(), nullptr, 0), r.answer) << r.frames;
        EXPECT_LE(stream.largest, 65536u) << r.frames;
        if (r.answer == SNV_OK) {
            EXPECT_EQ(stream.position, r.held);
        }
        AnnexStopChannelSound(&player, 1);
    }
}

TEST(AnnexRawSoundHeader, LoopBoundsStayInsideTheSound) {
    // Bounds are in bytes of a 200-byte sound, and each is limited to 0..200 by itself. Start 300
    // with end -1 therefore gives 200 and 0, an end before its start.
    struct Row {
        int32_t loopStart, loopEnd;
        uint32_t start, end;
    } rows[] = {{-8, 50, 0, 50}, {10, 500, 10, 200}, {300, -1, 200, 0}, {INT32_MIN, INT32_MAX, 0, 200}};
    for (const Row &r : rows) {
        KvlSoundHeader h{};
        ASSERT_TRUE(AnnexRawSoundHeader(Header(100, 2, r.loopStart, r.loopEnd).data(), &h));
        EXPECT_EQ(h.word[kSndWordLoopStart], r.start) << r.loopStart;
        // The start is also kept in frames of 2 bytes: byte 10 is frame 5.
        EXPECT_EQ(h.word[kSndWordLoopStartFrame], r.start / 2);
        EXPECT_EQ(h.word[kSndWordLoopEnd], r.end) << r.loopEnd;
        EXPECT_EQ(h.word[kSndWordEnd], 200u);
        EXPECT_EQ(h.word[1], 200u);
    }
}

} // namespace
