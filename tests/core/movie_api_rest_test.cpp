// The engine-movie exports around a loaded movie, through the ordinals: one
// frame buffer for playing, editing and describing the movie; the go-to of
// a movie (no frame left requested) beside the player's go-to (the frame
// stays requested); the next frame; the stage's refresh, updates, palette,
// colour tables and painting into a host device; the player's saved handle,
// view information and timers; the preload of export 90 and the reset of
// export 105; the browser callback through a net service; and the loading
// helpers kept with the player.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "core/tick_driver.h"
#include "score/frame_step.h"
#include "score/player_loading.h"
#include "score/score_player.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/packages/net_service.h"

#include "platform/image.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "play_fixture.h"
#include "support/chunk_stream_counter.h"
#include "support/movie_file_writer.h"

namespace {

// The process number keeps test programs running side by side from writing each other's files;
// inside one process the name has to tell files apart.
std::string TempPath(const char *name) { return "/tmp/snv_rest_" + std::to_string(getpid()) + "_" + name; }

// A movie file written by the fixture and loaded through export 88.
struct LoadedMovie : PlayingMovie {
    std::string path;
    // Runs even when an assertion leaves the test early. An empty path means that the preparation
    // stopped before a file was named. The derived destructor goes first, so the name is removed
    // before the base shuts the movie down.
    ~LoadedMovie() {
        if (!path.empty()) unlink(path.c_str());
    }
    // Answers -1 when the preparation fails, which no test can mistake for the 1 of a finished
    // load; otherwise the answer of export 88 is passed on.
    int32_t Load(const FixtureMovie &fixture, uint32_t flags = 0, const char *name = "movie.dir") {
        if (!Prepare(fixture, name)) return -1;
        return LoadFile(path, flags);
    }
    // The player opened and the movie's file written, not loaded yet.
    bool Prepare(const FixtureMovie &fixture, const char *name = "movie.dir") {
        // The player has to be open first, since the session words and the record that the next
        // lines use come from it.
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        path = TempPath(name);
        if (!WriteFixtureFile(path, FixtureMovieBytes(fixture))) return false;
        // From here the time is the test clock's, starting at 0, so waits and tempos do not depend
        // on how fast the machine is.
        KvlTestClockOn(0);
        return true;
    }
    // The host's calls are cleared after export 96, so what a test later counts as played leaves
    // out anything reported while the play began.
    void Play() {
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        host.Clear();
    }
};

// Builds the record in one static buffer, so each call overwrites the record handed out before;
// use it at once and never keep two. The cast number 1 goes to bytes 4 and 5 and the member to
// bytes 6 and 7, in the machine's byte order, copied with memcpy because the buffer is only bytes.
uint8_t *SpriteRecord(uint16_t member) {
    static uint8_t rec[104];
    std::memset(rec, 0, sizeof rec);
    rec[0] = 1;
    const uint16_t cast = 1;
    std::memcpy(rec + 4, &cast, 2);
    std::memcpy(rec + 6, &member, 2);
    return rec;
}

TEST(MovieApiRest, OneFrameBufferIsPlayedEditedAndDescribed) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    ScoreFrameBuffer *played = Ordinal<decltype(&GetMovieScoreBuffer)>(482)(m.movie, nullptr);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played, m.score->frames) << "the edits reach the buffer the player plays";
    EXPECT_EQ(played, MovieScoreFrames(m.record));
    EXPECT_EQ(Ordinal<decltype(&ApiGetFrameCount)>(154)(m.movie, nullptr), 10);

    // A sprite written past the end through the player's own buffer lengthens
    // the score the player steps through and the one the description counts.
    ScoreFrameBuffer *edit = Ordinal<decltype(&ScoreOpenEditing)>(410)(m.movie, nullptr);
    ASSERT_EQ(edit, played);
    // Frame 12 of a 10-frame score is written without touching frame 11. The count follows the
    // highest frame written, so it becomes 12, not 11.
    ASSERT_EQ(Ordinal<decltype(&ScoreSetSpriteChannel)>(405)(edit, 12, 1, SpriteRecord(2), 1), 1);
    Ordinal<decltype(&ScoreEndEditing)>(409)(&edit);
    EXPECT_EQ(Ordinal<decltype(&ApiGetFrameCount)>(154)(m.movie, nullptr), 12);
    EXPECT_EQ(GetPlayerFrameCount(m.score), 12);
    uint8_t d[856];
    ASSERT_EQ(Ordinal<decltype(&ApiGetMovieDescription)>(56)(m.movie, nullptr, d), 1);
    uint32_t frames = 0;
    // The frame count is the 32-bit value at byte 4 of the description; it is copied out because a
    // byte array promises no alignment for a direct read.
    std::memcpy(&frames, d + 4, 4);
    EXPECT_EQ(frames, 12u);

    // A movie with nothing loaded has no score to edit.
    PlayingMovie fresh;
    ASSERT_TRUE(fresh.Open());
    EXPECT_EQ(Ordinal<decltype(&GetMovieScoreBuffer)>(482)(fresh.movie, nullptr), nullptr);
    EXPECT_EQ(Ordinal<decltype(&ScoreOpenEditing)>(410)(fresh.movie, nullptr), nullptr);
}

TEST(MovieApiRest, UnloadLeavesThePlayerWithoutAScore) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    // The unload hands back a list that belongs to the caller, so it is disposed here even though
    // the test has no use for its contents.
    KvlListDispose(UnloadMovie(m.record, 0, 0));
    EXPECT_EQ(MovieScoreFrames(m.record), nullptr);
    EXPECT_EQ(Ordinal<decltype(&GetMovieScoreBuffer)>(482)(m.movie, nullptr), nullptr);
    EXPECT_EQ(Ordinal<decltype(&ApiGetFrameCount)>(154)(m.movie, nullptr), 0);
    EXPECT_FALSE(PlayerReady(m.score));
}

// The movie's go-to (152, and the load, rewind and sync play made of it)
// leaves no frame requested; the player's go-to (49) keeps its frame as the
// next one, which 76 shows.
TEST(MovieApiRest, MovieGoToAndPlayerGoToDifferInTheRequestedFrame) {
    // The two go-to exports are told apart by what 76 answers afterwards. After 49 to frame 5 the
    // next frame is 5 itself, because the request is still standing; after 152 to frame 7 it is 8,
    // because nothing is requested and the score simply moves on.
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    auto next = Ordinal<decltype(&ApiGetNextFrame)>(76);
    auto frame = Ordinal<decltype(&ApiGetCurrentFrame)>(58);
    EXPECT_EQ(frame(m.movie, nullptr), 1);
    EXPECT_EQ(next(m.movie, nullptr), 2) << "after a load the score moves on from frame 1";
    ASSERT_EQ(Ordinal<decltype(&ApiGoToMovieFrame)>(49)(m.movie, 5, 0), 1);
    EXPECT_EQ(frame(m.movie, nullptr), 5);
    EXPECT_EQ(next(m.movie, nullptr), 5);
    ASSERT_EQ(Ordinal<decltype(&ApiGoToFrameWithFlags)>(152)(m.movie, 0x3400, 7), 1);
    EXPECT_EQ(frame(m.movie, nullptr), 7);
    EXPECT_EQ(next(m.movie, nullptr), 8);
    // 75 sets the next frame; the last frame's next is 1 when looping, else 0.
    Ordinal<decltype(&ApiSetNextFrame)>(75)(m.movie, nullptr, 3);
    EXPECT_EQ(next(m.movie, nullptr), 3);
    // Frame 10 is the last of the fixture's score, so the same position shows both ends of the
    // rule: 0 while the movie does not loop, and 1 as soon as export 47 turns looping on.
    Ordinal<decltype(&ApiGoToFrameWithFlags)>(152)(m.movie, 0x3400, 10);
    EXPECT_EQ(next(m.movie, nullptr), 0);
    Ordinal<decltype(&ApiSetMovieLoop)>(47)(m.movie, 1);
    EXPECT_EQ(next(m.movie, nullptr), 1);
    EXPECT_EQ(next(nullptr, nullptr), 0);
    Ordinal<decltype(&ApiSetNextFrame)>(75)(nullptr, nullptr, 3); // nothing to set

    // Play synchronously from frame 3: frame 3 is played once, then 4.
    m.Play();
    ASSERT_EQ(Ordinal<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 3), 1);
    // Calls made by the synchronous play itself are dropped, so the list holds just the two frames
    // played next. Seeing 3 and then 4 shows that frame 3 is neither skipped nor played twice.
    m.host.Clear();
    m.PlayFrames(2);
    std::vector<int32_t> seen;
    for (const Played &p : m.Ended()) seen.push_back(p.frame);
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 4}));
}

TEST(MovieApiRest, StageRefreshUpdatesAndUpdateRects) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    StageBuffer *stage = m.score->stage;
    ASSERT_NE(stage, nullptr);
    // Each call that shows the stage draws it: nothing is left waiting.
    Ordinal<decltype(&ApiRefreshStage)>(55)(m.movie);
    EXPECT_EQ(stage->wholeStageDirty, 0) << "the refresh drew the whole stage";
    EXPECT_EQ(stage->update.pending, 0);
    EXPECT_EQ(Ordinal<decltype(&ApiUpdateStageByFlags)>(104)(m.movie, 0x1000), 1);
    EXPECT_EQ(stage->update.pending, 0) << "0x1000 composes and shows the stage";
    EXPECT_EQ(Ordinal<decltype(&ApiUpdateStageByFlags)>(104)(m.movie, 0x800), 1);
    EXPECT_EQ(stage->wholeStageDirty, 0) << "reading the frame again draws nothing yet";
    const int32_t rect[4] = {10, 10, 20, 20};
    Ordinal<decltype(&ApiAddStageUpdateRect)>(185)(m.movie, rect);
    ASSERT_GE(stage->update.rects.count, 1);
    EXPECT_EQ(stage->update.pending, 1) << "the rect waits for the next pass";
    // Only covering is asked for, not equality, so a rect that was widened or merged with another
    // passes as well.
    const StageRect &added = stage->update.rects.rects[stage->update.rects.count - 1];
    EXPECT_TRUE(added.left <= 10 && added.top <= 10 && added.right >= 20 && added.bottom >= 20);
    Ordinal<decltype(&ApiAddStageUpdateRect)>(185)(m.movie, nullptr);
    EXPECT_EQ(stage->wholeStageDirty, 1) << "no rect: the whole stage";
    // Without a movie nothing happens.
    Ordinal<decltype(&ApiRefreshStage)>(55)(nullptr);
    EXPECT_EQ(Ordinal<decltype(&ApiUpdateStageByFlags)>(104)(nullptr, 0x1000), 0);
    Ordinal<decltype(&ApiAddStageUpdateRect)>(185)(nullptr, rect);
}

// Fills the stage's offscreen so that each pixel tells where it is: red is
// the column, green the row (of a 320 x 240 stage, halved).
void PaintPattern(KvlImage *image) {
    // Pixels may be touched only between the begin and end calls. Halving keeps each coordinate
    // within one colour byte: column 319 becomes 159. Stage pixel 20, 10 is therefore painted
    // 0x0A0500, and blue stays 0 everywhere.
    KvlPixels px{};
    ASSERT_TRUE(KvlImageBeginPixels(image, &px));
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            KvlPixelSet(px, x, y,
                        KvlRgbToPixel(px, static_cast<uint32_t>(x / 2) << 16 | static_cast<uint32_t>(y / 2) << 8));
    KvlImageEndPixels(image);
}

TEST(MovieApiRest, StagePaintsScaledIntoAHostDevice) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    KvlImage *image = m.movie->stage.offscreen;
    ASSERT_NE(image, nullptr);
    // The expected colours further down are worked out for a 320 x 240 stage, so another size must
    // stop the test here.
    ASSERT_EQ(image->width, 320);
    ASSERT_EQ(image->height, 240);
    if (image->depth <= 8) GTEST_SKIP() << "an indexed stage cannot hold the pattern";
    PaintPattern(image);
    // Three bytes to a pixel and no gap between rows. The fill 0xEE is told from painted pixels by
    // its blue byte, which the pattern leaves at 0.
    std::vector<uint8_t> rgb(100 * 80 * 3, 0xEE);
    SnvHostDevice device{rgb.data(), 100, 80};
    auto paint = Ordinal<decltype(&ApiPaintStage)>(60);
    // Reads a device pixel as 0xRRGGBB. Pixel 10, 5 starts at byte (5 * 100 + 10) * 3 = 1530.
    auto at = [&](int32_t x, int32_t y) {
        const uint8_t *p = &rgb[static_cast<size_t>((y * 100 + x) * 3)];
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    // The whole stage at half its size, moved 10 across and 5 down; what
    // falls off the device's right and bottom edge is left out.
    SnvStagePaint half{&device, 10, 5, 160, 120};
    ASSERT_EQ(paint(m.movie, &half), 1);
    EXPECT_EQ(at(9, 5), 0xEEEEEEu) << "left of the rect stays";
    EXPECT_EQ(at(10, 5), 0x000000u);
    EXPECT_EQ(at(11, 5), 0x010000u) << "one device pixel is two stage pixels";
    // The rect reaches to 170, 125, past the 100 x 80 device, so this is the last pixel that can
    // be drawn. It shows stage column (99 - 10) * 2 = 178 and row (79 - 5) * 2 = 148; halved by
    // the pattern they are 89 and 74, which makes 0x594A00.
    EXPECT_EQ(at(99, 79), static_cast<uint32_t>(((99 - 10) * 2 / 2) << 16 | ((79 - 5) * 2 / 2) << 8));
    // A rect partly off the top-left corner.
    SnvStagePaint offCorner{&device, -4, -2, 320, 240};
    ASSERT_EQ(paint(m.movie, &offCorner), 1);
    // At full size and moved by -4, -2, the device's first pixel shows stage pixel 4, 2, which the
    // pattern paints as 2 and 1. Clipping on the left and top must skip source pixels, not shift
    // the picture.
    EXPECT_EQ(at(0, 0), static_cast<uint32_t>(2 << 16 | 1 << 8));

    SnvHostDevice noPixels{nullptr, 100, 80};
    // Each entry breaks one condition: no device, a width of 0, a negative height, and a device
    // without pixels. All of them are refused with 0.
    SnvStagePaint bad[] = {
        {nullptr, 0, 0, 10, 10}, {&device, 0, 0, 0, 10}, {&device, 0, 0, 10, -1}, {&noPixels, 0, 0, 10, 10}};
    for (const SnvStagePaint &b : bad) EXPECT_EQ(paint(m.movie, &b), 0);
    EXPECT_EQ(paint(m.movie, nullptr), 0);
    EXPECT_EQ(paint(nullptr, &half), 0);
}

TEST(MovieApiRest, StagePaletteAndColourTables) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    const uint32_t system = Ordinal<decltype(&ApiDefaultPaletteRef)>(186)();
    m.host.Clear();
    EXPECT_EQ(Ordinal<decltype(&ApiChangeStagePalette)>(71)(m.movie, system), 1);
    EXPECT_EQ(m.movie->stage.paletteShown, system);
    EXPECT_EQ(Ordinal<decltype(&ApiChangeStagePalette)>(71)(nullptr, system), 0);

    auto table = Ordinal<decltype(&ApiPaletteColorTable)>(366);
    // The system palette has a table of 2 to the power of the depth for depths 1, 2, 4 and 8, for
    // example 16 entries at depth 4. Depths 16 and 0 give none, and the last row shows that a
    // usable depth is not enough when the reference itself yields no table.
    struct Row {
        uint32_t ref;
        int32_t depth;
        int32_t count; // 0: no table
    } rows[] = {{system, 8, 256}, {system, 4, 16}, {system, 1, 2},       {system, 2, 4},
                {system, 16, 0},  {system, 0, 0},  {1u << 16 | 1u, 8, 0}};
    for (const Row &row : rows) {
        auto *t = static_cast<KvlColorTable *>(table(m.movie, row.ref, row.depth));
        if (row.count == 0) {
            EXPECT_EQ(t, nullptr) << row.depth;
            continue;
        }
        ASSERT_NE(t, nullptr) << row.depth;
        EXPECT_EQ(t->count, row.count);
        // Each call makes a table that the caller owns, so it has to be disposed in every pass.
        KvlColorTableDispose(t);
    }
    // The grey ramps start with white.
    auto *grey = static_cast<KvlColorTable *>(table(m.movie, system, 1));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->entries[0].red, 0xFFFF);
    EXPECT_EQ(grey->entries[1].red, 0);
    KvlColorTableDispose(grey);
    EXPECT_EQ(table(nullptr, system, 8), nullptr);
}

TEST(MovieApiRest, SavedHandleViewInformationAndTimers) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    auto get = Ordinal<decltype(&ApiGetPlayerSavedHandle)>(187);
    auto set = Ordinal<decltype(&ApiSetPlayerSavedHandle)>(188);
    EXPECT_EQ(get(m.movie), nullptr);
    KvlHandle mine = KvlNewHandle(4);
    std::memcpy(KvlHandleData(mine), "abcd", 4);
    ASSERT_EQ(set(m.movie, mine), 1);
    KvlHandle kept = get(m.movie);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, mine) << "the player keeps a copy";
    std::memcpy(KvlHandleData(mine), "wxyz", 4);
    EXPECT_EQ(std::memcmp(KvlHandleData(kept), "abcd", 4), 0);
    // The handle in kept is freed by this call and must not be read again, so the next check asks
    // the player for its current one. The caller's own handle is untouched by the set and is
    // disposed separately.
    ASSERT_EQ(set(m.movie, mine), 1) << "the old copy is freed";
    EXPECT_EQ(std::memcmp(KvlHandleData(get(m.movie)), "wxyz", 4), 0);
    KvlDisposeHandle(mine);
    ASSERT_EQ(set(m.movie, nullptr), 1);
    EXPECT_EQ(get(m.movie), nullptr);
    EXPECT_EQ(set(nullptr, nullptr), 0);
    EXPECT_EQ(get(nullptr), nullptr);
    ASSERT_EQ(set(m.movie, nullptr), 1);
    KvlHandle last = KvlNewHandle(2);
    ASSERT_EQ(set(m.movie, last), 1); // freed with the player
    KvlDisposeHandle(last);

    auto info = Ordinal<decltype(&ApiGetPlayerViewInfo)>(189);
    // Starts at 7 so that a 0 afterwards is known to have been written by the call.
    SnvWord words[3] = {7, 7, 7};
    info(m.movie, words);
    EXPECT_EQ(words[0], 0u);
    const int32_t src[4] = {0, 0, 100, 100}, dst[4] = {10, 10, 60, 60};
    Ordinal<decltype(&ApiSetPlayerViewRects)>(183)(m.movie, nullptr, src, dst);
    info(m.movie, words);
    // The first word says whether view rects were set; the other two are then addresses, each of
    // four 32-bit numbers in the order in which they were passed to export 183.
    EXPECT_EQ(words[0], 1u);
    ASSERT_NE(words[1], 0u);
    ASSERT_NE(words[2], 0u);
    const auto *source = reinterpret_cast<const int32_t *>(words[1]);
    const auto *dest = reinterpret_cast<const int32_t *>(words[2]);
    EXPECT_EQ(std::vector<int32_t>(source, source + 4), (std::vector<int32_t>{0, 0, 100, 100}));
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 4), (std::vector<int32_t>{10, 10, 60, 60}));
    info(nullptr, words);
    // The three words joined by OR are 0 only if each of them is, so a call without a movie clears
    // the whole answer and leaves no old address behind.
    EXPECT_EQ(words[0] | words[1] | words[2], 0u);
    info(m.movie, nullptr);

    // 980 moves every timer's start on by the time a pause lasted.
    ScorePlayer *p = m.score;
    StepTimer *timers[] = {&p->durationTimer, &p->waitTimer, &p->effectTimer, &p->budgetTimer};
    // The starts 0, 1000, 2000 and 3000 all differ, so a timer that is left out, shifted twice or
    // mixed up with another shows at once. Shifted by 250 the second must read 1250, and -250
    // brings it back to 1000.
    for (int32_t i = 0; i < 4; ++i) timers[i]->start = 1000u * static_cast<uint32_t>(i);
    Ordinal<decltype(&ApiShiftPlayerTimers)>(980)(m.movie, 250);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(timers[i]->start, 1000u * static_cast<uint32_t>(i) + 250u);
    Ordinal<decltype(&ApiShiftPlayerTimers)>(980)(m.movie, -250);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(timers[i]->start, 1000u * static_cast<uint32_t>(i));
    Ordinal<decltype(&ApiShiftPlayerTimers)>(980)(nullptr, 5);
}

// A paused frame does not run out while the pause lasts once 980 gives the
// pause's length back to the timers.
TEST(MovieApiRest, ShiftedTimersKeepAFrameFromEndingEarly) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start({FrameSpec{kTempoWaitSeconds, 1}, FrameSpec{}}));
    uint32_t left = 0;
    RunFrameSteps(m.score, 0, &left); // the frame's effects
    // The phase is set by hand so that the next call goes on to the frame's wait instead of its
    // effects.
    m.score->stepPhase = 1;
    RunFrameSteps(m.score, 0, &left); // its wait
    // Makes sure that the frame really stands in its wait; otherwise the timer checked below might
    // never have been started.
    ASSERT_EQ(m.score->stepState, 22);
    const uint32_t start = m.score->waitTimer.start;
    // The clock jumps by 5 seconds while the wait is only one second long. Left alone the timer
    // would be over; with its start moved on by the same 5000 no time has passed for it, and some
    // of the second must remain.
    KvlTestClockAdvance(5000);
    Ordinal<decltype(&ApiShiftPlayerTimers)>(980)(m.movie, 5000);
    EXPECT_EQ(m.score->waitTimer.start, start + 5000);
    uint32_t remaining = 0;
    EXPECT_EQ(StepTimerDone(&m.score->waitTimer, KvlMilliseconds(), &remaining), 0);
    EXPECT_GT(remaining, 0u);
}

TEST(MovieApiRest, PreloadOfExport90LoadsTheMembers) {
    // The middle row is the control: with load flag 0x8 and no preload the media stay unloaded, so
    // the third row's loaded media can only be the work of export 90.
    struct Row {
        uint32_t loadFlags;
        bool preloadAfter; // call 90
        bool loaded;
    } rows[] = {{0, false, true}, {0x8, false, false}, {0x8, true, true}};
    // Member 2 is one no sprite shows, so that drawing the first frame does not load it.
    for (const Row &row : rows) {
        LoadedMovie m;
        FixtureMovie fixture;
        // Every member is given 64 bytes of media, so that member 2 has something which can be
        // loaded or not.
        fixture.mediaBytes = 64;
        fixture.mediaForEveryMember = true;
        ASSERT_EQ(m.Load(fixture, row.loadFlags), 1) << m.loadText;
        if (row.preloadAfter) {
            // The code starts at -1 so that the 0 expected below proves that the call wrote it.
            int32_t code = -1;
            char text[64] = "x";
            EXPECT_EQ(Ordinal<decltype(&MovieInstancePreload)>(90)(&m.instance, &code, text, sizeof text), 1);
            EXPECT_EQ(code, 0);
        }
        // A movie reference carries the member in its upper half and the cast in its lower half,
        // so member 2 of cast 1 is 0x00020001.
        CastMember *member = GetMemberByMovieRef(m.record, 2u << 16 | 1u);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(MemberMediaLoaded(member) != 0, row.loaded) << "flags " << row.loadFlags;
    }
    EXPECT_EQ(Ordinal<decltype(&MovieInstancePreload)>(90)(nullptr, nullptr, nullptr, 0), 0);
}

TEST(MovieApiRest, RestartResetsTheMovieAndPlaysFromFrameOne) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    m.Play();
    m.PlayFrames(4);
    ASSERT_EQ(m.Frame(), 5);
    // Both values are put into the opposite of what a restart leaves, so the checks below cannot
    // pass on a state that was there before.
    m.record->flags &= ~kMovieResetForPlay;
    m.record->saveOnLeave = 1;
    ASSERT_EQ(Ordinal<decltype(&MovieInstanceRestart)>(105)(&m.instance), 1);
    EXPECT_EQ(m.Frame(), 1);
    EXPECT_EQ(m.PlayState(), -1) << "stopped; the host plays it again";
    EXPECT_NE(m.record->flags & kMovieResetForPlay, 0u);
    EXPECT_EQ(m.record->saveOnLeave, 0);
    EXPECT_EQ(GetMovieNavFlag(m.record), 1);
    m.Play();
    m.host.Clear();
    m.PlayFrames(2);
    std::vector<int32_t> seen;
    for (const Played &p : m.Ended()) seen.push_back(p.frame);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));

    // A movie with nothing loaded is made an empty one.
    PlayingMovie fresh;
    ASSERT_TRUE(fresh.Open());
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceRestart)>(105)(&fresh.instance), 1);
    EXPECT_EQ(fresh.record->loaded, 1);
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceRestart)>(105)(nullptr), 0);
}

// Lists the frames in the order in which they ended, so two runs can be compared for order and
// repeats as well as for number.
std::vector<int32_t> FramesPlayed(const PlayingMovie &m) {
    std::vector<int32_t> out;
    for (const Played &p : m.Ended()) out.push_back(p.frame);
    return out;
}

// A movie file that arrives over time loads (export 88 answering 2 until it
// can play), starts before its media have arrived, and shows the frames the
// same file shows when it is read locally.
TEST(MovieApiRest, ArrivingMoviePlaysBeforeItHasArrivedWithTheLocalFrames) {
    FixtureMovie fixture;
    fixture.mapFirst = true;
    fixture.frames = 12;
    // Large media make the file long, so that a good part of it can still be on its way when the
    // movie is able to play.
    fixture.mediaBytes = 20000;
    std::vector<int32_t> local;
    {
        LoadedMovie m;
        ASSERT_EQ(m.Load(fixture, 0, "local.dir"), 1) << m.loadText;
        m.Play();
        // Asks for far more frames than there are. The movie does not loop, so the list stops at
        // its 12 frames, which the size check after this block confirms.
        m.PlayFrames(100);
        local = FramesPlayed(m);
    }
    ASSERT_EQ(local.size(), 12u);

    LoadedMovie m;
    ASSERT_TRUE(m.Open());
    m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
    m.score = m.record->player;
    m.path = TempPath("arriving.dir");
    // The steps of Prepare are repeated here because the file's bytes are needed later, to compare
    // its full size with what has arrived.
    const std::vector<uint8_t> bytes = FixtureMovieBytes(fixture);
    ASSERT_TRUE(WriteFixtureFile(m.path, bytes));
    KvlTestClockOn(0);
    ZemNetSimulate(m.path.c_str(), 0, 8);
    FileSpec spec = LocalFileSpec(m.path);
    // The same path is now described as a network location, which sends the load through the
    // simulated arrival instead of a local read.
    spec.kind = SNV_LOCATION_NETWORK;
    auto load = Ordinal<decltype(&MovieInstanceLoad)>(88);
    // Starts as pending so that the loop is entered. Each pass moves the clock on by 1 and repeats
    // the load with the same arguments until it answers something else; the ceiling turns a load
    // that never finishes into a failed test instead of an endless one.
    int32_t r = kLoadPending, passes = 0;
    for (; r == kLoadPending && passes < 100000; ++passes) {
        KvlTestClockAdvance(1);
        r = load(&m.instance, &spec, 0, &m.loadCode, m.loadText, sizeof m.loadText, 0, kLoadNoWait);
    }
    ASSERT_EQ(r, 1) << m.loadText;
    // More than one pass means that the load answered pending at least once, so the movie was not
    // simply read in one go.
    EXPECT_GT(passes, 1);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    EXPECT_LT(ZemNetArrived(m.path.c_str(), size), size) << "playing starts before the whole file is there";
    m.Play();
    m.PlayFrames(100);
    EXPECT_EQ(FramesPlayed(m), local);
}

// ---- the browser callback through a stand-in net service -----------------------------------

struct StandInNet {
    ZemNetService service;
    ZemBrowserCallback callbacks;
    // One counter serves both the service and its callback object, so it returns to 0 only when
    // every reference taken on either has been given back.
    int32_t refs = 0;
    int32_t closes = 0;
    SnvWord words[2] = {};
    bool refuseInterface = false;
};
// The method tables hold plain functions that cannot carry state, so they all reach the object
// through this global. The test that uses it resets it first.
StandInNet g_net;

// The out pointer is cleared before anything can be refused, and a granted interface takes a
// reference that the caller has to release.
uint32_t NetQuery(ZemNetService *, const ZemGuid *iid, void **out) {
    *out = nullptr;
    if (g_net.refuseInterface || !ZemSameGuid(iid, &kBrowserCallbackInterface)) return kZemNotImplemented;
    ++g_net.refs;
    *out = &g_net.callbacks;
    return kZemOk;
}
uint32_t NetAddRef(ZemNetService *) { return static_cast<uint32_t>(++g_net.refs); }
uint32_t NetRelease(ZemNetService *) { return static_cast<uint32_t>(--g_net.refs); }
uint32_t NetClose(ZemNetService *, uint32_t *) {
    ++g_net.closes;
    return kZemOk;
}
uint32_t NetIdle(ZemNetService *, uint32_t *) { return 0; }
uint32_t CbQuery(ZemBrowserCallback *, const ZemGuid *, void **out) {
    *out = nullptr;
    return kZemNotImplemented;
}
uint32_t CbAddRef(ZemBrowserCallback *) { return static_cast<uint32_t>(++g_net.refs); }
uint32_t CbRelease(ZemBrowserCallback *) { return static_cast<uint32_t>(--g_net.refs); }
// The two words are copied, because the caller's array need not live longer than the call.
uint32_t CbWords(ZemBrowserCallback *, const SnvWord words[2]) {
    g_net.words[0] = words[0];
    g_net.words[1] = words[1];
    return kZemOk;
}
// Puts both arguments into the answer so that the test can see them arrive: handler 3 and argument
// 9 give 309.
int32_t Callback(SnvWord handler, SnvWord argument) { return static_cast<int32_t>(handler * 100 + argument); }
uint32_t CbFill(ZemBrowserCallback *, BrowserCallbackProc *slot) {
    *slot = &Callback;
    return kZemOk;
}
// The entries are matched by position, so their order must follow the struct's members. The slots
// filled with {} or nullptr have no function behind them and must not be called by the code under
// test.
const ZemNetServiceMethods kNetMethods = {NetQuery, NetAddRef, NetRelease, {}, NetClose, NetIdle};
const ZemBrowserCallbackMethods kCbMethods = {CbQuery, CbAddRef, CbRelease, CbWords, CbFill, nullptr, nullptr};

// The factory the registry calls for the net service class. It connects both method tables at this
// point and counts a reference for the caller; any other interface is refused with a null result.
uint32_t MakeNet(const ZemGuid *iid, void **out) {
    *out = nullptr;
    if (!ZemSameGuid(iid, &kNetServiceInterface)) return kZemNotImplemented;
    g_net.service.methods = &kNetMethods;
    g_net.callbacks.methods = &kCbMethods;
    ++g_net.refs;
    *out = &g_net.service;
    return kZemOk;
}

TEST(MovieApiRest, BrowserCallbackGoesThroughTheNetService) {
    g_net = StandInNet{};
    *BrowserCallbackSlot() = nullptr;
    {
        PlayingMovie m;
        ASSERT_TRUE(m.Open());
        // The value is written to the host record the player holds, and it comes back as the first
        // of the two words that the callback object receives.
        HostRecordOf(&m.player)->word[HR_BROWSER_VALUE] = 4242;
        auto browser = Ordinal<decltype(&ApiBrowserCallback)>(57);
        EngineSession *es = m.Engine();
        // No net service yet: the argument is kept, nothing else is done.
        EXPECT_EQ(browser(es, 0, 77), 0);
        EXPECT_EQ(m.session.word[PS_HOST_VALUE], 77u);
        EXPECT_EQ(browser(es, 3, 9), 0) << "no callback in the slot";

        // Registered only after the two calls above have failed, so one and the same session goes
        // from having no service to finding one.
        ASSERT_EQ(ZemRegistryAddEntry(&kNetServiceClass, &kNetServiceInterface, &MakeNet, nullptr), kZemOk);
        g_net.refuseInterface = true;
        EXPECT_EQ(browser(es, 0, 78), 0) << "a service without the interface";
        g_net.refuseInterface = false;
        // Selector 0 hands over the words and has the callback put into the slot; selector 3 then
        // calls what is in the slot. The refused try before must not have left anything that stops
        // this one.
        EXPECT_EQ(browser(es, 0, 79), 1);
        EXPECT_EQ(g_net.words[0], 4242u);
        EXPECT_EQ(g_net.words[1], 79u);
        EXPECT_EQ(browser(es, 3, 9), 309) << "the callback answers";
        EXPECT_EQ(g_net.refs, 1) << "only the session's own reference is left";
        EXPECT_EQ(browser(nullptr, 0, 1), 0);
    }
    // Each session that closes gives its service the closing call (the
    // player's own session makes one to close it).
    EXPECT_GE(g_net.closes, 1);
    // Checked after the inner block has ended, because the session gives up its last reference
    // only when the movie is destroyed.
    EXPECT_EQ(g_net.refs, 0);
    // The registration would otherwise outlast this test and point later ones at this object.
    ZemRegistryRemoveClass(&kNetServiceClass);
    *BrowserCallbackSlot() = nullptr;
}

// ---- the loading helpers kept with the player ---------------------------------------------

TEST(MovieApiRest, ChunkOrItsSize) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    constexpr uint32_t kScore = 0x51565343; // 'QVSC'
    uint32_t size = 0;
    // Without a place for a stream only the size is answered, so the caller has nothing to close.
    ASSERT_EQ(ReadChunkOrGetSize(m.record, kScore, 1024, nullptr, &size), 1);
    EXPECT_GT(size, 20u);
    KvlStream *stream = nullptr;
    uint32_t again = 0;
    ASSERT_EQ(ReadChunkOrGetSize(m.record, kScore, 1024, &stream, &again), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(again, size);
    EXPECT_EQ(KvlStreamTell(stream), 0u);
    std::vector<uint8_t> read(size);
    size_t got = 0;
    KvlStreamReadSome(stream, read.data(), read.size(), &got);
    EXPECT_EQ(got, size);
    // The same chunk taken whole from the file is the yardstick for both the length and the bytes
    // that the stream delivered.
    KvlHandle direct = ReadChunkByTag(m.record->fileRef.file, kScore, 1024);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::memcmp(read.data(), KvlHandleData(direct), size), 0);
    KvlDisposeHandle(direct);
    KvlStreamClose(stream);

    // The pointer starts as a value that is not null and size still holds the last answer, so the
    // checks below prove that a failed call clears both.
    stream = reinterpret_cast<KvlStream *>(1);
    EXPECT_EQ(ReadChunkOrGetSize(m.record, 0x4E4F4E45 /* 'NONE' */, 1024, &stream, &size), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ReadChunkOrGetSize(nullptr, kScore, 1024, nullptr, &size), 0);
    PlayingMovie fresh;
    ASSERT_TRUE(fresh.Open());
    EXPECT_EQ(ReadChunkOrGetSize(fresh.record, kScore, 1024, nullptr, &size), 0) << "no file open";
}

// The chunk is read through a stream on it, not taken whole from the file:
// a chunk that no stream can be opened on is not handed out.
TEST(MovieApiRest, ChunkOrItsSizeReadsThroughAChunkStream) {
    LoadedMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    constexpr uint32_t kScore = 0x51565343; // 'QVSC'
    KvlStream *stream = nullptr;
    uint32_t size = 0;
    {
        // The counter's lifetime bounds what is counted, so the direct chunk read further down
        // stays out of the numbers.
        ChunkStreamCounter counter;
        ASSERT_EQ(ReadChunkOrGetSize(m.record, kScore, 1024, nullptr, &size), 1);
        EXPECT_EQ(ChunkStreamCounter::reads, 0) << "the size alone opens nothing";
        ASSERT_EQ(ReadChunkOrGetSize(m.record, kScore, 1024, &stream, &size), 1);
        EXPECT_EQ(ChunkStreamCounter::reads, 1);
    }
    ASSERT_NE(stream, nullptr);
    // The stream is a copy: it outlives the file's own sequential read.
    ASSERT_EQ(ChunkReadBegin(m.record->fileRef.file, FindChunkByTag(m.record->fileRef.file, kScore, 1024)), 0);
    EXPECT_EQ(KvlStreamSize(stream), size);
    // Ends the sequential read begun above; the copied stream answered its size while that read
    // was still open.
    ChunkReadEnd(m.record->fileRef.file);
    KvlStreamClose(stream);

    // The opener is shared by the whole process and is put back at the end of the test. Until then
    // only EXPECT checks are used, since a fatal one would return early and leave later tests
    // without chunk streams.
    SetChunkStreamOpener(nullptr);
    stream = reinterpret_cast<KvlStream *>(1);
    EXPECT_EQ(ReadChunkOrGetSize(m.record, kScore, 1024, &stream, &size), 0) << "no stream, no chunk";
    EXPECT_EQ(stream, nullptr);
    InstallChunkFileStreams();
}

// A movie's load reads its configuration, its cast's member table and
// records and its score each through a stream on the chunk.
TEST(MovieApiRest, MovieLoadReadsItsChunksThroughChunkStreams) {
    LoadedMovie m;
    FixtureMovie fixture;
    std::vector<uint32_t> tags;
    // The player's start-up installs the component's opener: count after it.
    ASSERT_TRUE(m.Prepare(fixture));
    {
        ChunkStreamCounter counter;
        ASSERT_EQ(m.LoadFile(m.path, 0), 1) << m.loadText;
        // Copied out while the counter still exists; the counts are made after it has gone.
        tags = ChunkStreamCounter::readTags;
        EXPECT_EQ(ChunkStreamCounter::writes, 0);
    }
    // Packs four letters with the first in the highest byte, so S, N, C, F become 0x534E4346. The
    // casts to uint8_t keep a negative char from spreading its sign over the other letters.
    auto count = [&](char a, char b, char c, char d) {
        const uint32_t tag =
            uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
        int n = 0;
        for (uint32_t t : tags) n += t == tag;
        return n;
    };
    EXPECT_EQ(count('S', 'N', 'C', 'F'), 1) << "the configuration";
    EXPECT_EQ(count('C', 'A', 'S', '*'), 1) << "the member table";
    EXPECT_EQ(count('C', 'A', 'S', 't'), int(fixture.members.size())) << "each member record";
    // The score may be read more than once during a load, so only a lower bound is asked for,
    // while the configuration and the member table must be read exactly once.
    EXPECT_GE(count('Q', 'V', 'S', 'C'), 1) << "the score";
}

TEST(MovieApiRest, OpenContainerListIsDisposed) {
    LoadedMovie m;
    FixtureMovie fixture;
    ASSERT_EQ(m.Load(fixture), 1) << m.loadText;
    EngineSession *es = m.Engine();
    ContainerRef extra{};
    FileSpec spec = LocalFileSpec(m.path);
    ASSERT_EQ(OpenContainerRef(es, &extra, &spec, 0, kLoadReadOnly), kFileOk);
    EXPECT_GE(SharedContainerCount(es), 1);
    CloseFileRef(&extra);
    KvlListDispose(UnloadMovie(m.record, 0, 0));
    ContainerRef left{};
    // This reference is left open on purpose, so that the list still has an entry when it is
    // disposed.
    ASSERT_EQ(OpenContainerRef(es, &left, &spec, 0, kLoadReadOnly), kFileOk);
    ASSERT_GE(SharedContainerCount(es), 1);
    DisposeOpenContainerList(es);
    EXPECT_EQ(SharedContainerCount(es), 0);
    // Its container went with the list, so the reference is only cleared here, where the first
    // one, with its container still open, was closed.
    ClearFileRef(&left);
    DisposeOpenContainerList(nullptr);
}

TEST(MovieApiRest, MemberLoadQueue) {
    LoadedMovie m;
    // Load flag 0x8 leaves the media unloaded, so the members still have something to queue for.
    ASSERT_EQ(m.Load(FixtureMovie{}, 0x8), 1) << m.loadText;
    const uint32_t first = 1u << 16 | 1u, second = 2u << 16 | 1u;
    EXPECT_EQ(QueueMemberLoad(m.record, first), 0) << "a movie without a queue";
    ASSERT_EQ(MakeMemberLoadQueue(m.record), 1);
    EXPECT_EQ(QueueMemberLoad(m.record, first), 1);
    EXPECT_EQ(QueueMemberLoadByRef(m.record, MovieRefToMemberRef(m.record, second)), 1);
    EXPECT_EQ(KvlListCount(m.record->memberQueue), 2);
    // An answer of 1 does not mean that an entry was added: a duplicate, a missing member and a
    // missing cast all answer 1, and the count stays at 2. Only a missing queue or a missing movie
    // answers 0.
    EXPECT_EQ(QueueMemberLoad(m.record, first), 1) << "queued already";
    EXPECT_EQ(QueueMemberLoad(m.record, 200u << 16 | 1u), 1) << "no such member";
    EXPECT_EQ(QueueMemberLoad(m.record, 1u << 16 | 40u), 1) << "no such cast";
    EXPECT_EQ(KvlListCount(m.record->memberQueue), 2);
    CastMember *member = GetMemberByMovieRef(m.record, first);
    ASSERT_NE(member, nullptr);
    // Bit 0x4 marks a member as queued. Disposing the queue has to take the mark off its members
    // as well, or they would still look queued when no queue is left.
    EXPECT_NE(member->queueFlags & 0x4u, 0u);
    DisposeMemberLoadQueue(m.record);
    EXPECT_EQ(m.record->memberQueue, nullptr);
    EXPECT_EQ(member->queueFlags & 0x4u, 0u);
    EXPECT_EQ(QueueMemberLoad(nullptr, first), 0);
}

} // namespace
