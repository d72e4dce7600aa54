// The hook tables through which members reach the sprites and the movie
// layer above them: what each entry answers before the upper layer fills
// it, that an entry left null keeps that answer, and that the fillers wire
// the entries the members read a player through.
#include <gtest/gtest.h>

#include "cast/cast_movie_hooks.h"
#include "cast/film_loop_member.h"
#include "cast/member_change_hooks.h"
#include "cast/palette_data.h"
#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"
#include "core/cast_movie_services.h"
#include "score/member_change_sprites.h"
#include "score/score_player.h"

#include "platform/memory.h"

namespace {

// Every test leaves the hooks as the player's start-up fills them.
class MemberHooks : public ::testing::Test {
protected:
    void TearDown() override {
        InstallMemberChangeHooks();
        InstallCastMovieHooks();
    }
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    ScorePlayer player{};
    void SetUp() override {
        movie.session = &es;
        record.movie = &movie;
        player.record = &record;
    }
};

bool AlwaysReady(const ScorePlayer *) { return true; }

TEST_F(MemberHooks, WithoutTheSpritesEveryEntryAnswersAsASessionWithNoSprites) {
    SetMemberChangeHooks(nullptr);
    const MemberChangeHooks *h = MemberChanges();
    player.flags = kPlayerReady; // the sprite unit's flag means nothing without it
    EXPECT_EQ(h->relinkSprites(&es), 1);
    EXPECT_FALSE(h->playerReady(&player));
    EXPECT_FALSE(h->playerMarkedReady(&player));
    int32_t channel = 7;
    EXPECT_EQ(h->memberAtPoint(&player, 1, 1, &channel), kNoMemberAtPoint);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(h->memberOnStage(&player, 0x10001), 0);
    EXPECT_FALSE(h->isEngineTransition(&record, 0x10001));
    PaletteColors colours;
    EXPECT_EQ(h->paletteColours(&player, 0x10001, &colours), 0);
    StageRect source{}, dest{};
    EXPECT_EQ(h->viewRects(&player, &source, &dest), 0);
    EXPECT_EQ(h->stageOwner(&player), &player);
    EXPECT_FALSE(h->nestedPlayer(&player));
    EXPECT_EQ(h->playerSession(&player), &es) << "the session of the player's movie";
    EXPECT_EQ(h->playerSession(nullptr), nullptr);
    // No score to read: no frame is walked, no member offered, and the
    // stored score given to the walk is still freed.
    int32_t offered = 0;
    auto count = [](MovieRecord *, CastMember *, void *arg) -> int32_t { return ++*static_cast<int32_t *>(arg); };
    EXPECT_EQ(h->walkFrames(&record, nullptr, 1, 1, 10, count, &offered), 0);
    KvlHandle score = KvlNewHandleClear(64);
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(h->walkScore(&record, &score, 0x10001, 1, count, &offered), 0);
    EXPECT_EQ(score, nullptr);
    EXPECT_EQ(offered, 0);
    // A film loop without the score: none is read, made or written, its
    // channels stay unknown, and there is no stage to take a rect from.
    KvlHandle body = KvlNewHandleClear(64);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(h->readScore(&es, body, false), nullptr);
    EXPECT_EQ(h->scoreBody(body), nullptr);
    EXPECT_EQ(h->writeScore(&es, body, &record, 1), nullptr);
    EXPECT_EQ(h->newScore(), nullptr);
    EXPECT_EQ(h->scoreChannels(body), static_cast<uint32_t>(kNestedUnknownChannels));
    EXPECT_EQ(h->mapOwnCast(body, 1), 1) << "nothing to map is no failure";
    KvlDisposeHandle(body);
    StageRect stage{1, 2, 3, 4};
    h->stageRect(&player, &stage);
    EXPECT_EQ(stage.right - stage.left, 0);
    EXPECT_EQ(stage.bottom - stage.top, 0);
    h->releaseSpritesPlaying(&player, &record);
    h->releasePlayerSprites(&player);
    h->markChildPlayer(&player);
    // The change reports have nobody to tell and must simply return.
    h->resetCastSprites(&player, 1);
    h->memberChanged(&player, nullptr, 3);
    h->memberGoing(&es, 0x10001);
    h->memberRelinked(&player, 0x10001);
    h->paletteChanged(&player, nullptr);
}

TEST_F(MemberHooks, AnEntryLeftNullKeepsTheAnswerWithoutSprites) {
    MemberChangeHooks given{};
    given.playerReady = AlwaysReady;
    SetMemberChangeHooks(&given);
    const MemberChangeHooks *h = MemberChanges();
    EXPECT_TRUE(h->playerReady(&player));
    EXPECT_FALSE(h->playerMarkedReady(&player));
    int32_t channel = 7;
    EXPECT_EQ(h->memberAtPoint(&player, 1, 1, &channel), kNoMemberAtPoint);
    EXPECT_EQ(h->relinkSprites(&es), 1);
    EXPECT_EQ(h->stageOwner(&player), &player);
}

TEST_F(MemberHooks, TheSpriteUnitAnswersFromThePlayerItself) {
    InstallMemberChangeHooks();
    const MemberChangeHooks *h = MemberChanges();
    EXPECT_FALSE(h->playerMarkedReady(&player));
    player.flags = kPlayerReady;
    EXPECT_TRUE(h->playerMarkedReady(&player));
    EXPECT_FALSE(h->playerReady(&player)) << "ready also asks for the player's frames";
    EXPECT_FALSE(h->nestedPlayer(&player));
    ScorePlayer parent{};
    player.parent = &parent;
    EXPECT_TRUE(h->nestedPlayer(&player));
    // The player's own session, not one found through its movie.
    EngineSession other{};
    player.session = &other;
    EXPECT_EQ(h->playerSession(&player), &other);
    // Off a player without a stage there is no sprite at any point.
    int32_t channel = 7;
    EXPECT_EQ(h->memberAtPoint(&player, 0, 0, &channel), kNoMemberAtPoint);
    EXPECT_EQ(channel, 0);
    // A film loop's stage rect is the player's stage's; a linked movie's
    // player is marked as one playing inside another's sprite.
    StageRect rect{1, 2, 3, 4};
    h->stageRect(&player, &rect);
    EXPECT_EQ(rect.right, 0) << "no stage: an empty rect";
    EXPECT_EQ(player.childPlayer, 0);
    h->markChildPlayer(&player);
    EXPECT_NE(player.childPlayer, 0);
    // An empty score of the current layout uses no channel yet.
    KvlHandle empty = h->newScore();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(h->scoreChannels(empty), static_cast<uint32_t>(kNestedUnknownChannels));
    KvlDisposeHandle(empty);
}

TEST_F(MemberHooks, APlayersRecordIsReadWithoutThePlayersDefinition) {
    EXPECT_EQ(ScorePlayerRecord(&player), &record);
    EXPECT_EQ(ScorePlayerRecord(nullptr), nullptr);
    player.record = nullptr;
    EXPECT_EQ(ScorePlayerRecord(&player), nullptr);
}

TEST_F(MemberHooks, WithoutTheMovieLayerNothingWaitsOpensOrIsQueued) {
    SetCastMovieHooks(nullptr);
    const CastMovieHooks *h = CastMovie();
    FileSpec spec{};
    ZemStream *stream = reinterpret_cast<ZemStream *>(&spec);
    EXPECT_EQ(h->openPathWaiting(&movie, &spec, &stream), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(h->queueContextRelease(&es, 3), 0) << "the caller releases the context at once";
    h->traceFilePos(&record, nullptr);
    h->traceMemberEvent(&player, nullptr, kTraceMemberLoaded);
    // No linked movie opens, none was read ahead, no file tells its stage size.
    EXPECT_EQ(h->openMovie(&movie, &record), 0);
    EXPECT_EQ(h->preloadedMovie(&es, &spec, 1), nullptr);
    int32_t width = 7, height = 9;
    EXPECT_EQ(h->fileStageSize(&es, &spec, &width, &height), 0);
    h->disposeMovie(&record);
    h->showFromStart(&record, &spec);
}

} // namespace
