// Movies read ahead of their use: a preloaded file is taken over by the load
// of export 88 without the file being read again, and starts where the
// preload said, at once or when its caller starts it; a preload of a file
// already preloaded does nothing unless asked to load again; the save a
// movie's settings ask for before it is left, and a failed one that does not
// stop the load; and the colour tables of palette members through export 366.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/session_errors.h"
#include "core/preloaded_movies.h"
#include "core/tick_driver.h"
#include "score/frame_buffer.h"

#include "platform/image.h"
#include "play_fixture.h"
#include "support/movie_file_writer.h"

namespace {

std::string TempPath(const char *name) { return "/tmp/snv_preload_" + std::to_string(getpid()) + "_" + name; }

struct TwoMovies : PlayingMovie {
    std::string first = TempPath("first.dir"), second = TempPath("second.dir");
    ~TwoMovies() {
        // Stopped while the test clock still runs: the sound layer has no
        // stretch of real time to catch up with.
        if (movie != nullptr) MovieInstanceStop(&instance, 0);
        unlink(first.c_str());
        unlink(second.c_str());
    }
    bool Write(int32_t firstFrames, int32_t secondFrames) {
        FixtureMovie a, b;
        a.frames = firstFrames;
        b.frames = secondFrames;
        b.stageColor[0] = 7;
        return WriteFixtureFile(first, FixtureMovieBytes(a)) && WriteFixtureFile(second, FixtureMovieBytes(b));
    }
    bool OpenFirst() {
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        KvlTestClockOn(0);
        return LoadFile(first) == 1;
    }
    int32_t Preload(const std::string &path, int32_t frame, uint32_t flags = 0, const char *label = "") {
        FileSpec spec = LocalFileSpec(path);
        return PreloadMovieRecord(movie, &spec, 1, 1, 0, 0, flags, label, frame);
    }
    bool Listed(const std::string &path) {
        FileSpec spec = LocalFileSpec(path);
        return FindPreloadedMovie(Engine(), &spec) == 1;
    }
    int32_t Frames() { return GetScoreFrameCount(MovieScoreFrames(movie->record)); }
    int32_t CurrentFrame() { return GetPlayerFrame(movie->record->player); }
};

TEST(PreloadedMovies, ALoadTakesThePreloadedMovieOverAndStartsItWhereThePreloadSaid) {
    struct Row {
        const char *name;
        uint32_t loadFlags;
        const char *label;
        bool playsAtOnce;
    } rows[] = {
        {"played by the switch", 0, "", true},
        {"started by its caller", 0x20, "", false},
        {"a label that is not there falls back to the frame", 0, "no such label", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TwoMovies m;
        ASSERT_TRUE(m.Write(10, 20));
        ASSERT_TRUE(m.OpenFirst());
        Ordinal<decltype(&MovieInstancePlay)>(96)(&m.instance);
        ASSERT_EQ(m.Preload(m.second, 5, 0, row.label), 1);
        EXPECT_TRUE(m.Listed(m.second));
        EXPECT_EQ(m.Frames(), 10) << "a preload leaves the playing movie alone";
        EXPECT_STREQ(m.movie->record->spec.path, m.first.c_str());

        // The file is gone: only the preloaded record can give the movie.
        unlink(m.second.c_str());
        ASSERT_EQ(m.LoadFile(m.second, row.loadFlags), 1);
        MovieRecord *r = m.movie->record;
        EXPECT_STREQ(r->spec.path, m.second.c_str());
        EXPECT_EQ(m.Frames(), 20);
        EXPECT_EQ(m.CurrentFrame(), 5) << "the load does not send the new movie back to frame 1";
        EXPECT_FALSE(m.Listed(m.second)) << "the record left the list";
        EXPECT_EQ(r->player->stage, &m.movie->stage) << "the new movie shows on the engine movie's stage";
        EXPECT_EQ(r->movie, m.movie);
        EXPECT_EQ(r->fixStageSize, 0) << "the switch's own setting is undone";
        EXPECT_EQ(m.PlayState(), row.playsAtOnce ? 1 : -1);
        EXPECT_EQ(r->startPending, row.playsAtOnce ? 0 : 1);
        if (!row.playsAtOnce) {
            StartMovieAfterGo(m.movie);
            EXPECT_EQ(m.PlayState(), 1);
            EXPECT_EQ(r->startPending, 0);
            EXPECT_EQ(m.CurrentFrame(), 5);
            StartMovieAfterGo(m.movie); // nothing pending: nothing happens
            EXPECT_EQ(m.CurrentFrame(), 5);
        }
        // It plays on from there.
        m.score = r->player;
        m.host.Clear();
        m.PlayFrames(2);
        ASSERT_FALSE(m.Ended().empty());
        EXPECT_EQ(m.Ended().front().frame, 5);
        EXPECT_GE(m.CurrentFrame(), 6);
    }
}

TEST(PreloadedMovies, APreloadOfAPreloadedFileLoadsAgainOnlyWhenAsked) {
    TwoMovies m;
    ASSERT_TRUE(m.Write(10, 20));
    ASSERT_TRUE(m.OpenFirst());
    ASSERT_EQ(m.Preload(m.second, 2), 1);
    unlink(m.second.c_str());
    EXPECT_EQ(m.Preload(m.second, 3), 1) << "already preloaded: nothing to do, the missing file is not noticed";
    EXPECT_TRUE(m.Listed(m.second));
    EXPECT_EQ(GetSessionError(m.Engine()), 0);
    EXPECT_EQ(m.Preload(m.second, 3, kPreloadAgain), 0) << "loading again needs the file";
    EXPECT_NE(GetSessionError(m.Engine()), 0);
    EXPECT_FALSE(m.Listed(m.second)) << "a record whose reload failed holds no movie and goes";
    ClearSessionError(m.Engine());

    // A file that cannot be read is never listed; one that was is unloaded once.
    EXPECT_EQ(m.Preload(m.second, 1), 0);
    EXPECT_FALSE(m.Listed(m.second));
    ASSERT_EQ(m.Preload(m.first, 1), 1) << "an error left from before does not fail the next preload";
    FileSpec spec = LocalFileSpec(m.first);
    EXPECT_EQ(UnloadPreloadedMovie(m.Engine(), &spec), 1);
    EXPECT_EQ(UnloadPreloadedMovie(m.Engine(), &spec), 0);
    EXPECT_FALSE(m.Listed(m.first));

    // Without a preloaded record a load reads the file as ever.
    ASSERT_TRUE(m.Write(10, 20));
    EXPECT_EQ(m.LoadFile(m.second), 1);
    EXPECT_EQ(m.Frames(), 20);
    EXPECT_EQ(m.CurrentFrame(), 1);
}

TEST(PreloadedMovies, TheFrameRangeIsReadAheadThroughTheMemberWalks) {
    struct Seen {
        static MovieRecord *&Record() {
            static MovieRecord *r;
            return r;
        }
        static int32_t *Args() {
            static int32_t a[3];
            return a;
        }
        static int32_t Walk(MovieRecord *record, int32_t first, int32_t last, int32_t option) {
            Record() = record;
            Args()[0] = first, Args()[1] = last, Args()[2] = option;
            return 1;
        }
    };
    TwoMovies m;
    ASSERT_TRUE(m.Write(10, 20));
    ASSERT_TRUE(m.OpenFirst());
    SetFrameRangePreloadProc(&Seen::Walk);
    FileSpec spec = LocalFileSpec(m.second);
    ASSERT_EQ(PreloadMovieRecord(m.movie, &spec, 3, 7, 0, 1, 0, "", 1), 1);
    SetFrameRangePreloadProc(nullptr);
    ASSERT_NE(Seen::Record(), nullptr);
    EXPECT_NE(Seen::Record(), m.movie->record) << "the walk runs over the preloaded record";
    EXPECT_STREQ(Seen::Record()->spec.path, m.second.c_str());
    EXPECT_EQ(Seen::Args()[0], 3);
    EXPECT_EQ(Seen::Args()[1], 7);
    EXPECT_EQ(Seen::Args()[2], 1);
    EXPECT_EQ(Seen::Record()->player->stage, nullptr) << "a preloaded movie has no stage";
}

// A host chunk callback that fails every save it is asked into.
int32_t FailingHostChunks(PlaybackSession *, intptr_t, int32_t, uint32_t *, void *, uint32_t, int32_t *error) {
    *error = -450;
    return 0;
}

TEST(PreloadedMovies, AMovieIsSavedBeforeItIsLeftAndAFailedSaveDoesNotStopTheLoad) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the save fails" : "the save succeeds");
        TwoMovies m;
        ASSERT_TRUE(m.Write(10, 20));
        ASSERT_TRUE(m.OpenFirst());
        if (fails) HostRecordOf(&m.player)->word[HR_MOVIE_HOST_CHUNKS] = reinterpret_cast<SnvWord>(&FailingHostChunks);
        const uint8_t colour[4] = {42, 0, 0, 0};
        SetMovieStageColor(m.movie->record, colour);
        m.movie->record->saveOnLeave = 1;
        ASSERT_EQ(m.LoadFile(m.second), 1) << "the load goes on either way";
        EXPECT_EQ(m.Frames(), 20);
        EXPECT_EQ(m.movie->record->saveOnLeave, 0);
        EXPECT_EQ(m.loadCode, fails ? kErrSaveGeneral : 0) << "a failed save is reported to the host";
        HostRecordOf(&m.player)->word[HR_MOVIE_HOST_CHUNKS] = 0;

        // The first file holds the colour only when the save went through.
        ASSERT_EQ(m.LoadFile(m.first), 1);
        uint8_t stored[4] = {};
        GetMovieStageColor(m.movie->record, stored);
        EXPECT_EQ(stored[0], fails ? 0 : 42);
    }
}

TEST(PreloadedMovies, PaletteMembersGiveTheirColoursThroughExport366) {
    std::string path = TempPath("palette.dir");
    FixtureMovie fixture;
    // Member 3 is a palette of three colours; member 1 a bitmap.
    std::vector<uint8_t> clut = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    fixture.members[2].media = {{FixtureTag('C', 'L', 'U', 'T'), clut}};
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
    PlayingMovie m;
    ASSERT_TRUE(m.Open());
    ASSERT_EQ(m.LoadFile(path), 1) << m.loadText;
    unlink(path.c_str());
    const uint32_t cast = GetMovieCastEntry(&m.record->castTable, 1)->castLib;
    auto table = Ordinal<decltype(&ApiPaletteColorTable)>(366);
    struct Row {
        uint32_t member;
        int32_t depth;
        int32_t count; // 0: no table
    } rows[] = {{3, 8, 3}, {3, 4, 3}, {3, 16, 0}, {1, 8, 0}, {9, 8, 0}, {3, 1, 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE("member " + std::to_string(row.member) + " at " + std::to_string(row.depth) + " bits");
        auto *t = static_cast<KvlColorTable *>(table(m.movie, row.member << 16 | cast, row.depth));
        if (row.count == 0) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->count, row.count);
        if (row.depth >= 4) {
            EXPECT_EQ(t->entries[0].red, 0xFFFF);
            EXPECT_EQ(t->entries[0].green, 0);
            EXPECT_EQ(t->entries[1].blue, 0x8080) << "the stored order is red, green, blue";
            EXPECT_EQ(t->entries[2].red, 0x1234);
            EXPECT_EQ(t->entries[2].green, 0x5678);
            EXPECT_EQ(t->entries[2].blue, 0x9ABC);
        }
        KvlColorTableDispose(t);
    }
    // The caller's copy is its own: the member's table is still there.
    auto *again = static_cast<KvlColorTable *>(table(m.movie, 3u << 16 | cast, 8));
    ASSERT_NE(again, nullptr);
    KvlColorTableDispose(again);
}

} // namespace
