// The hooks through which a movie's load and save reach the casts and the
// score above the chunk files: without them every call answers as a session
// without those layers would, out-parameters included; with them, the walk
// of the members the frames name visits them in frame order, stops when
// asked and leaves the movie's own frame buffer where it was.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cast/cast_file_calls.h"
#include "chunkfile/cast_file_hooks.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/score_file_hooks.h"
#include "core/movie_fixture.h"
#include "score/frame_buffer.h"
#include "score/movie_score_file.h"
#include "score/score_data.h"
#include "score/score_player.h"

#include "chunk_fixture.h"
#include "support/movie_file_writer.h"

namespace {

// Each test runs with all five hook setters given null, so what it checks is the answer of the
// calls themselves. The setters take no session, so a null table outlives the test object and has
// to be put back before another test runs in the same process.
class WithoutTheLayersAbove : public ::testing::Test {
protected:
    void SetUp() override {
        SetCastLibraryHooks(nullptr);
        SetCastFontHooks(nullptr);
        SetCastLoadHooks(nullptr);
        SetCastSaveHooks(nullptr);
        SetScoreFileHooks(nullptr);
    }
    // Every other test finds the tables as the library filled them.
    void TearDown() override {
        InstallCastLibraryHooks();
        InstallScoreFileHooks();
    }
    // Value-initialised records, so every field starts as zero or null. Tests fill in only what a
    // call might look at, and gtest builds a new set for each test, so nothing carries over.
    EngineSession es{};
    MovieRecord movie{};
    CastLib cast{};
    CastMember member{};
    ScorePlayer player{};
};

TEST_F(WithoutTheLayersAbove, NoLibraryIsAddedOrFoundAndNoMemberAnswers) {
    cast.session = &es;
    member.session = &es;
    FileSpec spec{};
    EXPECT_EQ(RegisterCastLib(&es, &cast), 0);
    EXPECT_EQ(UseCastLibOfFile(&es, &spec), nullptr);
    EXPECT_EQ(DropCastLibUse(&es, 1), 0);
    EXPECT_EQ(NewCastLibMemberList(&cast), 0);
    EXPECT_EQ(cast.members, nullptr);
    EXPECT_EQ(InsertCastMemberSlot(&cast, 1), nullptr);
    ResetCastLibRecord(&es, &movie, &cast);
    FreeCastLibContents(&cast);
    DisposeCastMember(&member);
    EXPECT_EQ(SendCastMemberOp(&member, nullptr, kMemberOpGetProperty, 1), 0);
    // The tags handle is cleared, so that a caller never frees what it did not get.
    KvlHandle tags = reinterpret_cast<KvlHandle>(&member);
    // The handle starts as a non-null address that is no handle at all, so a null afterwards can
    // only have been written by the call.
    EXPECT_EQ(CastMemberMediaTags(&member, 0, &tags), 0);
    EXPECT_EQ(tags, nullptr);
    int32_t size = 5;
    intptr_t word = 6;
    EXPECT_EQ(ProduceCastMemberChunk(&movie, &member, kTagEdiM, nullptr, &size, &word, 0), 0);
}

TEST_F(WithoutTheLayersAbove, FontsAreTheDefaultOnesAndNothingIsWrittenForThem) {
    EXPECT_EQ(ReadMovieFontMap(&es, &movie), 1);
    EXPECT_EQ(movie.fontMap, nullptr);
    EXPECT_EQ(UpdateMovieFontCharMap(&movie), 1);
    EXPECT_EQ(MovieCharMap(&movie), DefaultCharMap());
    uint32_t length = 9;
    EXPECT_EQ(WriteMovieFontMap(&es, &movie, nullptr, &length), 0);
    FreeMovieFontMapOf(&movie);
    // The cast keeps the table it has; a save carries its chunk over.
    KvlHandle table = KvlNewHandle(3);
    // The test owns this handle throughout. The cast only borrows it, and since reading, beginning
    // and ending a save all leave the field alone, it is disposed of once, after the last
    // comparison.
    ASSERT_NE(table, nullptr);
    cast.fontTable = table;
    EXPECT_EQ(ReadCastFontTable(&es, &cast, nullptr), 1);
    EXPECT_EQ(cast.fontTable, table);
    // Starting from 7 shows that the 0 is really stored, not merely left over from initialisation.
    int32_t failed = 7;
    EXPECT_EQ(BeginCastFontSave(&movie, &cast, &failed), nullptr);
    EXPECT_EQ(failed, 0) << "nothing to write is no failure";
    EXPECT_EQ(EndCastFontSave(nullptr, &cast), 1);
    EXPECT_EQ(cast.fontTable, table);
    KvlDisposeHandle(table);
}

TEST_F(WithoutTheLayersAbove, CastsLoadWithNothingToPreloadConvertOrWaitFor) {
    EXPECT_EQ(AddMovieCastOf(&movie, "Internal"), 0);
    EXPECT_EQ(LoadMovieCastFiles(&movie, 0), kLoadDone);
    InvalidateMovieRemapCache(&movie, 0);
    EXPECT_EQ(LastMemberOfMovieCastAt(&movie, 1), 0);
    EXPECT_EQ(PreloadCastAnnexMembers(&player, &cast), 1);
    EXPECT_TRUE(CastAnnexMembersReady(&cast));
    EXPECT_EQ(ConvertCastVideoMembers(&player, &cast), 1);
    EXPECT_EQ(ConvertCastRichTextMembers(&player, &cast), 1);
    EXPECT_EQ(PreloadMovieScoreOrder(&movie, 0), 1);
    // The shift binds tighter than the or, so the two bounds are 0x10001 and 0x20001. The range is
    // not empty, yet the answer is 0.
    EXPECT_EQ(PreloadMovieMemberRange(&movie, 1u << 16 | 1u, 2u << 16 | 1u, 0), 0u);
    int32_t error = 5;
    EXPECT_EQ(PreloadMovieFrames(&movie, 1, 2, 0, 0, &error), 1);
    EXPECT_EQ(error, 0) << "a preload that read nothing met no error";
}

TEST_F(WithoutTheLayersAbove, ASaveFindsNoLinksMediaOrBitmapsToRewrite) {
    FileSpec spec{};
    EXPECT_EQ(RemapCastLibMemberRefs(&cast), 1);
    EXPECT_EQ(CastMemberLinkedFile(&movie, &member, &spec, 2), 0);
    EXPECT_EQ(SetCastMemberLinkedFile(&member, &spec), 0);
    EXPECT_EQ(WriteCastLinkList(&es, nullptr, nullptr, &movie, 0), 0u);
    EXPECT_EQ(LoadCastMemberNow(&player, &member, 0), 0) << "media that cannot be had are not claimed loaded";
    EXPECT_EQ(PurgeCastMemberIfUnused(&player, &member), 0);
    // With the bitmap type set, the 0 and the false below cannot be put down to the member being
    // of another kind.
    member.type = kMemberTypeBitmap;
    EXPECT_EQ(CastBitmapDepth(&member, 0x850), 0);
    EXPECT_FALSE(BitmapFollowsMovieCompression(&movie, &member));
}

TEST_F(WithoutTheLayersAbove, NoPlayerHoldsAMovieOrAScore) {
    // The two records point at each other, yet the player still answers null. The lookup therefore
    // goes through the hook and does not fall back on the field.
    player.record = &movie;
    movie.player = &player;
    EXPECT_EQ(PlayerMovieRecord(&player), nullptr);
    EXPECT_FALSE(IsTopScorePlayer(&player));
    EXPECT_EQ(PlayerFrameDurations(&player), nullptr);
    PlaceStageOfPlayer(&player, &movie);
    EXPECT_EQ(ReadMovieScoreChunk(&player, &movie), 0);
    EXPECT_EQ(AttachEmptyMovieScore(&player, &movie), 0);
    ReleaseMovieScoreOf(&player);
    EXPECT_EQ(ScoreChunkFrameCount(&es, nullptr, 3), 0u);
    EXPECT_EQ(MovieScoreFramesOf(&movie), nullptr);
    EXPECT_EQ(MovieScoreData(&movie), nullptr);
    uint32_t length = 4;
    EXPECT_EQ(WriteMovieScoreChunk(&es, nullptr, &movie, nullptr, &length), 0);
    int32_t visits = 0;
    // The lambda captures nothing, so it converts to the plain function pointer the walk takes,
    // and the counter travels through the state pointer. It returns true so that only the lack of
    // a score can keep the count at 0.
    auto count = [](void *state, uint16_t, uint16_t) {
        ++*static_cast<int32_t *>(state);
        return true;
    };
    EXPECT_EQ(WalkScoreMembers(&movie, count, &visits), 1) << "no score: a walk of nothing";
    EXPECT_EQ(visits, 0);
    // A load given a player no score layer knows fails at once.
    FileSpec spec{};
    EXPECT_EQ(LoadMovie(&player, &spec, 0, 0, 0), kLoadFailed);
    EXPECT_EQ(movie.loadStage, 0);
}

// ---- the walk of the frames' members ---------------------------------------------------------

using Visit = std::pair<uint16_t, uint16_t>;

// State handed through the walk's untyped pointer: Record fills the list and reads the limit.
struct Walk {
    std::vector<Visit> named; // the visits that name a member (number above 0)
    size_t stopAfter = 0;     // 0: never stop
};

// Visits with number 0 are accepted but neither listed nor counted towards the limit. The size is
// tested after the push, so with stopAfter 4 the fourth named visit is kept and itself returns
// false (4 < 4 fails).
bool Record(void *state, uint16_t castIndex, uint16_t number) {
    auto *walk = static_cast<Walk *>(state);
    if (number != 0) walk->named.push_back({castIndex, number});
    return walk->stopAfter == 0 || walk->named.size() < walk->stopAfter;
}

// Writes a small movie to a temporary file and loads it through a real session, with the hooks in
// place. MovieSession brings Open() and the record that the tests walk. If an assertion in SetUp
// fails, gtest skips the test body but still runs TearDown.
struct ScoreWalk : ::testing::Test, MovieSession {
    std::string path;
    void SetUp() override {
        char name[] = "/tmp/snv-walk-XXXXXX";
        // mkstemp replaces the X's in place, hence the writable array, and creates the file. The
        // descriptor is closed at once because the movie is written by path.
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        FixtureMovie m;
        m.frames = 6;
        // As the expected visits show, the second and third numbers are the first and last frame,
        // and the next two are cast and member. Member 1 is thus shown in frames 1 to 4 and member
        // 2 in frames 3 to 5, overlapping in 3 and 4.
        m.sprites = {{1, 1, 4, 1, 1, 40, 20, 32, 32, 0}, {2, 3, 5, 1, 2, 10, 10, 20, 20, 0}};
        m.sprites[1].ink = 9; // shows member 3 as its mask
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
        ASSERT_TRUE(Open());
        FileSpec spec = LocalSpec(path);
        ASSERT_EQ(LoadMovieWaiting(record->player, &spec, 0, 0, 0), kLoadDone);
    }
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(ScoreWalk, MembersComeInFrameOrderWithAMaskAfterItsMember) {
    Walk walk;
    EXPECT_EQ(WalkScoreMembers(record, Record, &walk), 1);
    // Members repeat for each frame that shows them, since the walk does not remove duplicates.
    // The mask, member 3, comes directly after member 2 in each of the three frames that show it,
    // which makes ten named visits.
    const std::vector<Visit> expected = {
        {1, 1},                 // frame 1
        {1, 1},                 // frame 2
        {1, 1}, {1, 2}, {1, 3}, // frame 3
        {1, 1}, {1, 2}, {1, 3}, // frame 4
        {1, 2}, {1, 3},         // frame 5; frame 6 is empty
    };
    EXPECT_EQ(walk.named, expected);
}

TEST_F(ScoreWalk, AVisitThatStopsEndsTheWalk) {
    Walk walk;
    // Frames 1 and 2 give one visit each and frame 3 gives members 1 and 2, so the fourth visit
    // ends the walk before mask 3. The result is still 1, as stopping early is not a failure.
    walk.stopAfter = 4;
    EXPECT_EQ(WalkScoreMembers(record, Record, &walk), 1);
    EXPECT_EQ(walk.named, (std::vector<Visit>{{1, 1}, {1, 1}, {1, 1}, {1, 2}}));
}

TEST_F(ScoreWalk, TheMoviesFrameBufferStaysAtItsFrame) {
    ScoreFrameBuffer *fb = MovieScoreFrames(record);
    ASSERT_NE(fb, nullptr);
    // The buffer is parked on frame 3, in the middle of the score, so a walk that moved it would
    // be noticed wherever it ended.
    ASSERT_EQ(GoToScoreFrame(fb, 3, false), 1);
    const size_t bytes = static_cast<size_t>(fb->slotCount) * kScoreRecordSize;
    // With no bytes to compare, the check at the end would pass without proving anything.
    ASSERT_GT(bytes, 0u);
    // A copy, because fb->current points at the live buffer and would show any change on both
    // sides of the comparison.
    std::vector<uint8_t> before(fb->current, fb->current + bytes);
    Walk walk;
    EXPECT_EQ(WalkScoreMembers(record, Record, &walk), 1);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 3);
    EXPECT_EQ(std::vector<uint8_t>(fb->current, fb->current + bytes), before);
}

} // namespace
