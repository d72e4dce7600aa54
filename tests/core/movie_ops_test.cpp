// The movie operations other units call: the settings words, the tempo
// scale, stage updates switched back on, going to a frame at once, the
// player's refresh, the stage's Annex cursor, and a file's description read
// without playing it.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "chunkfile/movie_load.h"
#include "core/movie_ops.h"
#include "score/frame_step.h"

#include "play_fixture.h"
#include "support/movie_file_writer.h"

namespace {

// The process id in the name keeps test programs running at the same time from writing over each
// other's files.
std::string TempPath(const char *name) { return "/tmp/snv_ops_" + std::to_string(getpid()) + "_" + name; }

// Owns its movie file: the path is fixed at construction and the destructor unlinks it, whether or
// not Load got as far as writing it.
struct OpsMovie : PlayingMovie {
    std::string path = TempPath("movie.dir");
    ~OpsMovie() { unlink(path.c_str()); }
    bool Load(int32_t frames = 12) {
        FixtureMovie f;
        f.frames = frames;
        // The short circuit keeps the order: a file that could not be written opens no session,
        // and record is only dereferenced below once Open has succeeded.
        if (!WriteFixtureFile(path, FixtureMovieBytes(f)) || !Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        return LoadFile(path) == 1;
    }
};

TEST(MovieOps, SettingsWordsAndTheTempoScale) {
    OpsMovie m;
    ASSERT_TRUE(m.Load());
    // The flag is kept as a truth value, so the 7 given here reads back as 1.
    ApiSetPreloadEventAbort(m.movie, 7);
    EXPECT_EQ(ApiGetPreloadEventAbort(m.movie), 1);
    ApiSetMovieSaveFlag(m.movie, 1);
    EXPECT_EQ(m.record->saveOnLeave, 1) << "the save flag is the save-on-leave request";
    ApiSetMovieSaveFlag(m.movie, 0);
    EXPECT_EQ(ApiGetMovieSaveFlag(m.movie), 0);

    // Starting at -1 shows that a refused get leaves the caller's variable alone. The mask 0x3 has
    // only bits 0 and 1, while 0x4 is bit 2 and is accepted.
    int32_t value = -1;
    EXPECT_EQ(ApiSetCheckBoxType(m.movie, 0x3, 2), 0) << "without bit 2 nothing is set";
    EXPECT_EQ(ApiGetCheckBoxType(m.movie, 0x3, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(ApiSetCheckBoxType(m.movie, 0x4, 2), 1);
    EXPECT_EQ(ApiGetCheckBoxType(m.movie, 0x4, &value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(MovieTextOptionByte(m.record), 2);

    EXPECT_EQ(ApiGetTempoScale(m.movie), 256);
    // The scale is in 256ths, so 512 doubles each duration: (512 x 33) >> 8 is 66 ms.
    SetPlayerTempoScale(m.score, 512);
    EXPECT_EQ(ApiGetTempoScale(m.movie), 512);
    EXPECT_EQ(ApiGetTempoScale(nullptr), 0);
}

TEST(MovieOps, FramesAtOnceRefreshesAndStageUpdates) {
    OpsMovie m;
    ASSERT_TRUE(m.Load());
    struct Row {
        // Requests below 1 land on frame 1. The row for 12, the movie's last frame, must stay last
        // because the check after the refresh expects the player still there.
        int32_t asked, reached;
    } rows[] = {{5, 5}, {0, 1}, {-3, 1}, {12, 12}};
    for (const Row &row : rows) {
        EXPECT_EQ(MovieGoToFrameNow(m.movie, row.asked), 1);
        EXPECT_EQ(GetPlayerFrame(m.score), row.reached) << row.asked;
    }
    SetPlayerFrameHold(m.score, 1);
    EXPECT_EQ(RefreshPlayerNow(m.movie, nullptr), 1);
    EXPECT_EQ(m.score->hold, 0) << "the refresh ends the frame hold";
    EXPECT_EQ(GetPlayerFrame(m.score), 12);

    SetStageUpdatesEnabled(m.movie, 0);
    EXPECT_EQ(GetStageUpdatesEnabled(m.movie), 0);
    // Updates are off while the stage is invalidated, so the dirty mark stays. Asserting it first
    // proves that the later 0 comes from switching updates on.
    InvalidatePlayerStage(m.score);
    ASSERT_EQ(m.score->stage->wholeStageDirty, 1);
    SetStageUpdatesEnabled(m.movie, 1);
    EXPECT_EQ(GetStageUpdatesEnabled(m.movie), 1);
    EXPECT_EQ(m.score->stage->wholeStageDirty, 0) << "enabling drew the stage at once";
    EXPECT_EQ(MovieGoToFrameNow(nullptr, 2), 0);
}

// Stands in for a cursor object that is called through a method table, so the table pointer has to
// be its first field. The count is static because Release ignores the object it is given.
struct CountedCursor {
    const void *methods;
    static int32_t released;
    static uint32_t Release(void *) {
        ++released;
        return 0;
    }
};
int32_t CountedCursor::released = 0;

TEST(MovieOps, TheStagesAnnexCursorIsReleasedOnce) {
    OpsMovie m;
    ASSERT_TRUE(m.Load());
    // Release sits in the third slot, after query and addRef. Those two are null because the test
    // expects no call to them.
    static const struct {
        void *query, *addRef;
        uint32_t (*release)(void *);
    } methods = {nullptr, nullptr, &CountedCursor::Release};
    CountedCursor cursor{&methods};
    CountedCursor::released = 0;
    // Kind 4 carries the object's address. The release resets the kind to 0, which is why the
    // second call finds nothing and the count stays at 1.
    m.record->stage->stageCursor = CursorRecord{4, reinterpret_cast<intptr_t>(&cursor), 0, 0, {}};
    ReleaseAnnexCursor(m.movie);
    EXPECT_EQ(CountedCursor::released, 1);
    EXPECT_EQ(m.record->stage->stageCursor.kind, 0);
    ReleaseAnnexCursor(m.movie);
    EXPECT_EQ(CountedCursor::released, 1);
    // Here the 4 is a plain number in the field that held the address above, so it must not be
    // followed as a pointer.
    m.record->stage->stageCursor = CursorRecord{1, 4, 0, 0, {}};
    ReleaseAnnexCursor(m.movie);
    EXPECT_EQ(m.record->stage->stageCursor.kind, 1) << "a built-in cursor stays";
}

TEST(MovieOps, AFileIsDescribedWithoutPlayingIt) {
    OpsMovie m;
    ASSERT_TRUE(m.Load(12));
    FixtureMovie other;
    // 33 differs from the playing movie's 12, so a description taken from the wrong movie would
    // show.
    other.frames = 33;
    const std::string path = TempPath("other.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(other)));
    uint8_t description[kMovieDescriptionSize];
    FileSpec spec = LocalFileSpec(path);
    ASSERT_EQ(ReadMovieFileDescription(&m.player, &spec, description), 1);
    uint32_t level = 0, frames = 0;
    // The level fills bytes 0 to 3 and the frame count bytes 4 to 7. They are copied out because a
    // byte array promises no alignment for a uint32_t.
    std::memcpy(&level, description, 4);
    std::memcpy(&frames, description + 4, 4);
    EXPECT_EQ(level, 0x850u);
    EXPECT_EQ(frames, 33u);
    EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(m.record)), 12) << "the playing movie is untouched";
    unlink(path.c_str());
    EXPECT_EQ(ReadMovieFileDescription(&m.player, &spec, description), 0) << "a missing file";
}

} // namespace
