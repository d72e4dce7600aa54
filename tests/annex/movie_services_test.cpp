// Movie services for Annexes: tempo and tempo scale with their refusals,
// the channel count, and frame labels by name and frame; a set that works
// marks the movie modified and one that fails changes nothing.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "zem/services/movie_services.h"

#include "platform/memory.h"

namespace {

struct Movie {
    ScorePlayer player{};
    MovieRecord record{};
    Movie() {
        player.record = &record;
        record.player = &player;
        player.tempoScale = 256;
    }
    ~Movie() {
        KvlDisposeHandle(record.labels.entries);
        KvlDisposeHandle(record.labels.text);
    }
};

TEST(MovieServices, TempoBelowOneIsRefusedAndChangesNothing) {
    Movie m;
    EXPECT_EQ(MovieServiceTempo(&m.player), 30) << "no tempo set";
    struct Row {
        int32_t tempo;
        SnvResult answer;
        int32_t after;
    } rows[] = {{0, SNV_E_RANGE, 30}, {-5, SNV_E_RANGE, 30}, {1, SNV_OK, 1}, {60, SNV_OK, 60}, {0, SNV_E_RANGE, 60}};
    for (const Row &r : rows) {
        m.record.modified = 0;
        EXPECT_EQ(SetMovieServiceTempo(&m.player, r.tempo), r.answer) << r.tempo;
        EXPECT_EQ(MovieServiceTempo(&m.player), r.after);
        EXPECT_EQ(m.record.modified, r.answer == SNV_OK ? 1 : 0);
    }
    EXPECT_EQ(SetMovieServiceTempo(nullptr, 5), SNV_E_NO_MOVIE);
}

TEST(MovieServices, TempoScaleFactorIsTheInverseInFixedPoint) {
    Movie m;
    m.player.tempoScale = 128;
    EXPECT_DOUBLE_EQ(MovieServiceTempoScaleFactor(&m.player), 2.0);
    struct Row {
        double factor;
        SnvResult answer;
        uint16_t scale;
    } rows[] = {
        {0.25, SNV_OK, 0x0400},           {2.0, SNV_OK, 0x0080}, {1.0, SNV_OK, 0x0100}, {0.8, SNV_OK, 0x0140},
        {1.0 / 300, SNV_E_RANGE, 0x0140}, // a scale of 300 does not fit 8.8
        {-1.0, SNV_E_RANGE, 0x0140},      // nor does a negative one
        {1000.0, SNV_E_RANGE, 0x0140},    // below 1/256: it would store 0
        {NAN, SNV_E_RANGE, 0x0140},
    };
    for (const Row &r : rows) {
        m.record.modified = 0;
        EXPECT_EQ(SetMovieServiceTempoScaleFactor(&m.player, r.factor), r.answer) << r.factor;
        EXPECT_EQ(m.player.tempoScale, r.scale) << r.factor;
        EXPECT_EQ(m.record.modified, r.answer == SNV_OK ? 1 : 0);
    }
}

TEST(MovieServices, LastChannelWithoutAScoreBufferIs1000) {
    Movie m;
    EXPECT_EQ(MovieServiceLastChannel(&m.player), 1000);
    ScoreFrameBuffer frames{};
    frames.channelCount = 48;
    m.player.frames = &frames;
    EXPECT_EQ(MovieServiceLastChannel(&m.player), 48);
    m.player.frames = nullptr;
}

TEST(MovieServices, LabelsByNameAndByExactFrame) {
    Movie m;
    ASSERT_EQ(SetMovieFrameLabel(&m.player, 5, "intro"), SNV_OK);
    ASSERT_EQ(SetMovieFrameLabel(&m.player, 20, "end"), SNV_OK);
    EXPECT_EQ(m.record.modified, 1);
    int32_t frame = -1;
    ASSERT_EQ(MovieFrameOfLabel(&m.player, "end", &frame), SNV_OK);
    EXPECT_EQ(frame, 20);
    EXPECT_EQ(MovieFrameOfLabel(&m.player, "middle", &frame), kMovieNoSuchLabel);
    EXPECT_EQ(frame, 0);

    char name[8] = "xxxxxxx";
    ASSERT_EQ(MovieLabelOfFrame(&m.player, 5, name, sizeof name), SNV_OK);
    EXPECT_STREQ(name, "intro");
    // Between two labels: no label, and an empty buffer.
    std::strcpy(name, "xxxxxxx");
    EXPECT_EQ(MovieLabelOfFrame(&m.player, 12, name, sizeof name), kMovieNoSuchLabel);
    EXPECT_STREQ(name, "");
    // The copy is bounded by the buffer.
    char small[3];
    ASSERT_EQ(MovieLabelOfFrame(&m.player, 5, small, sizeof small), SNV_OK);
    EXPECT_STREQ(small, "in");
    // Renamed, then deleted.
    ASSERT_EQ(SetMovieFrameLabel(&m.player, 5, "start"), SNV_OK);
    ASSERT_EQ(MovieLabelOfFrame(&m.player, 5, name, sizeof name), SNV_OK);
    EXPECT_STREQ(name, "start");
    ASSERT_EQ(SetMovieFrameLabel(&m.player, 5, nullptr), SNV_OK);
    EXPECT_EQ(MovieLabelOfFrame(&m.player, 5, name, sizeof name), kMovieNoSuchLabel);
    ASSERT_EQ(MovieFrameOfLabel(&m.player, "end", &frame), SNV_OK);
    EXPECT_EQ(frame, 20);
    // A frame the table cannot hold is refused.
    EXPECT_EQ(SetMovieFrameLabel(&m.player, 40000, "far"), SNV_E_REFUSED);
}

} // namespace
