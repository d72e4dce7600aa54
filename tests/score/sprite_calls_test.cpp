// The sprite and special-channel calls beside the numbered exports, on a
// fixture movie loaded as a host loads one: special-channel puppets, hit
// tests between sprites, sprite states, the Annex-sprite entry points
// (through stand-in hooks), the parent chain and the video notices.
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"

#include "api/host_movie.h"
#include "platform/video.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// Looks an export up by number and casts it to the caller's function type. Nothing checks that
// cast, so T must be the signature of the function behind that ordinal; callers take it with
// decltype from the declared function.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

// Packs the cast into the low 16 bits and the member into the high 16, since the shift binds
// tighter than the or. Ref(1, 2) gives 0x00020001.
uint32_t Ref(uint32_t cast, uint32_t member) { return cast | member << 16; }

// Channel 1 a bitmap at (20, 40), 32 x 32; channel 2 a rectangle at
// (100, 100), 20 wide and 30 high; channel 3 a rectangle inside it at
// (102, 102), 6 x 6.
struct Calls : ::testing::Test {
    // Declared before the movie, so it is constructed first and destroyed last; SetUp opens the
    // movie with the host's record.
    TestHost host;
    HostMovie m;
    std::string path;
    // Writes the fixture to a temporary file, loads it through the host interface and then fetches
    // the score player. A failed ASSERT here makes GoogleTest skip the test body, so the tests can
    // use player without checking it.
    void SetUp() override {
        ASSERT_TRUE(m.Open(host.record.word));
        FixtureMovie fixture;
        // The height comes before the width in these rows: 30, 20 is the rectangle 30 high and 20
        // wide.
        for (FixtureSprite shape : {FixtureSprite{2, 1, 1 << 30, 0, 0, 100, 100, 30, 20, 0},
                                    FixtureSprite{3, 1, 1 << 30, 0, 0, 102, 102, 6, 6, 0}}) {
            shape.type = 2;
            shape.ink = 0x80;
            fixture.sprites.push_back(shape);
        }
        // The process id keeps test processes running at the same time from overwriting each
        // other's fixture.
        path = ::testing::TempDir() + "sprite_calls_" + std::to_string(getpid()) + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
        ASSERT_EQ(m.Load(path), "");
        player = GetMovieScorePlayer(m.movie);
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override {
        SetAnnexSpriteHooks(nullptr);
        m.Close();
        unlink(path.c_str());
    }
    // Taken from the loaded movie and not freed by the tests; use it only while the movie is open.
    ScorePlayer *player = nullptr;
    // Tests count channels from 1 while PlayerChannel counts from 0, so Channel(1) asks for index
    // 0.
    SpriteChannel *Channel(int32_t n) { return PlayerChannel(player, n - 1); }
    int32_t Lib() { return Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1); }
    // Builds a member reference with the cast entry the movie reports for its first cast, instead
    // of assuming that entry's number.
    uint32_t M(uint32_t member) { return Ref(static_cast<uint32_t>(Lib()), member); }
    // Returns the first output word. Both words start as 0xAB, so a call that reports success
    // without writing does not look like a property of 0.
    uint32_t FrameProp(int32_t property) {
        uint32_t out[2] = {0xAB, 0xAB};
        EXPECT_EQ(Export<decltype(&GetFrameChannelProp)>(372)(m.movie, nullptr, property, out), 1) << property;
        return out[0];
    }
    uint8_t Puppets() { return GetSpecialPuppetMask(PlayerScoreBuffer(player)); }
};

TEST_F(Calls, HitTestsFindTheTopSpriteAndCompareTwo) {
    struct Row {
        int32_t h, v;
        int32_t channel; // 0-based, -1 nothing
    };
    // The point (115, 125) lies within 100 to 120 across and 100 to 130 down, but beyond the small
    // rectangle, which ends at 108 both ways.
    const Row rows[] = {
        {104, 104, 2},  // the small rectangle lies on top of the large one
        {115, 125, 1},  // the large one alone
        {300, 300, -1}, // nothing there
        {-1, 104, -1},  // off the stage
        {104, -5, -1},
    };
    for (const Row &row : rows) {
        // The false pointer and the 77 show that a miss also writes its outputs: null for the
        // player and -1 for the channel.
        ScorePlayer *hit = reinterpret_cast<ScorePlayer *>(1);
        int32_t channel = 77;
        EXPECT_EQ(HitTestSprites(m.movie, nullptr, row.h, row.v, &hit, 0x80FF, &channel), row.channel)
            << row.h << "," << row.v;
        EXPECT_EQ(channel, row.channel);
        EXPECT_EQ(hit, row.channel >= 0 ? player : nullptr);
        // The score's own look-up names the same channel (from 1) and its member.
        uint32_t member = 0xABCD;
        int32_t number = 77;
        EXPECT_EQ(FindMemberAtPoint(player, row.h, row.v, &member, &number), row.channel >= 0 ? 1 : 0);
        // This look-up counts from 1 and uses 0 for a miss, so adding one to the expected index
        // covers both cases: 2 becomes 3 and -1 becomes 0.
        EXPECT_EQ(number, row.channel + 1);
        EXPECT_EQ(member, row.channel >= 0 ? ChannelMemberRef(Channel(row.channel + 1)) : 0u);
    }
    // Both output pointers may be null, here together with a null movie.
    EXPECT_EQ(HitTestSprites(nullptr, nullptr, 104, 104, nullptr, 0x80FF, nullptr), -1);

    struct Pair {
        int32_t a, b;
        int32_t within, overlap;
    };
    // Within depends on the order and overlap does not: 3 lies in 2, but 2 does not lie in 3, and
    // they meet either way. A sprite is within itself. Channels 0, -1 and 1001 answer 0 to both
    // questions.
    const Pair pairs[] = {
        {3, 2, 1, 1}, {2, 3, 0, 1}, {1, 2, 0, 0}, {2, 2, 1, 1}, {0, 2, 0, 0}, {2, 1001, 0, 0}, {-1, 3, 0, 0},
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(ApiSpriteWithinSprite(m.movie, nullptr, p.a, p.b), p.within) << p.a << " in " << p.b;
        EXPECT_EQ(ApiSpritesOverlap(m.movie, nullptr, p.a, p.b), p.overlap) << p.a << " meets " << p.b;
    }
    EXPECT_EQ(ApiSpritesOverlap(nullptr, nullptr, 2, 3), 0);
}

TEST_F(Calls, SpriteStatesAndRedraws) {
    EXPECT_EQ(SpriteIsMoveable(m.movie, nullptr, 1), 0) << "its location comes from the score";
    // Set directly on the channel, this flag alone turns the answer from 0 to 1.
    Channel(1)->eventFlags |= kSpriteMoved;
    EXPECT_EQ(SpriteIsMoveable(m.movie, nullptr, 1), 1);
    int32_t hidden = 0;
    // Setting property 21 to 0 hides the sprite. The moved flag is still set, so the 0 that
    // follows shows that hiding outweighs it.
    ASSERT_EQ(Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, 1, 21, &hidden, 0), 1);
    EXPECT_EQ(SpriteIsMoveable(m.movie, nullptr, 1), 0) << "a hidden sprite";
    Channel(1)->eventFlags &= ~kSpriteMoved;

    ASSERT_EQ(ApiSetSpriteHilite(m.movie, nullptr, 2, 1), 1);
    EXPECT_NE(Channel(2)->displayFlags & kSpriteHilite, 0u);
    ASSERT_EQ(ApiSetSpriteHilite(m.movie, nullptr, 2, 0), 1);
    EXPECT_EQ(Channel(2)->displayFlags & kSpriteHilite, 0u);

    // Both outputs start as 0xAB to show that they are cleared even when the call answers 0.
    uint32_t member = 0xAB;
    int32_t checked = 0xAB;
    EXPECT_EQ(ApiChannelSpriteInfo(m.movie, nullptr, 1, &member, &checked), 0) << "a bitmap is no check box";
    EXPECT_EQ(member, 0u);
    EXPECT_EQ(checked, 0);

    EXPECT_EQ(RedrawSpriteChannel(m.movie, nullptr, 1), 1);
    // Channels count from 1 here, so 0 and -1 fall below the range and 1001 above it. Each call
    // must refuse them.
    for (int32_t channel : {0, -1, 1001}) {
        EXPECT_EQ(SpriteIsMoveable(m.movie, nullptr, channel), 0) << channel;
        EXPECT_EQ(ApiSetSpriteHilite(m.movie, nullptr, channel, 1), 0) << channel;
        EXPECT_EQ(ApiChannelSpriteInfo(m.movie, nullptr, channel, &member, &checked), 0) << channel;
        EXPECT_EQ(RedrawSpriteChannel(m.movie, nullptr, channel), 0) << channel;
    }
    EXPECT_EQ(SpriteIsMoveable(nullptr, nullptr, 1), 0);
    EXPECT_EQ(RedrawSpriteChannel(nullptr, nullptr, 1), 0);
}

TEST_F(Calls, PuppetsOfTheSpecialChannels) {
    // PuppetFrameChannel takes an untyped pointer and the kind decides how it is read, so each
    // local struct must match the layout for its kind. Tempo is a single 16-bit value.
    struct Tempo {
        int16_t fps;
    } tempo{15};
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindTempo, &tempo), 1);
    EXPECT_EQ(FrameProp(4), 15u);
    EXPECT_NE(Puppets() & kPuppetTempo, 0);

    uint32_t member = M(2);
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindTransitionMember, &member), 1);
    EXPECT_EQ(FrameProp(2), M(2));
    EXPECT_NE(Puppets() & kPuppetTransition, 0);

    // The reference takes bytes 0 to 3, the speed byte 4, and pad fills byte 5 so that frames
    // starts at byte 6.
    struct Palette {
        uint32_t ref;
        uint8_t speed, pad;
        int16_t frames;
    } palette{M(3), 10, 0, 2};
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindPalette, &palette), 1);
    EXPECT_NE(Puppets() & kPuppetPalette, 0);
    // The same call both takes and releases the channel; a zero reference is what releases it.
    palette.ref = 0;
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindPalette, &palette), 1);
    EXPECT_EQ(Puppets() & kPuppetPalette, 0) << "no member: the palette channel is let go";

    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindSound1, &member), 1);
    EXPECT_EQ(FrameProp(6), M(2));
    EXPECT_NE(Puppets() & kPuppetSound1, 0);
    // Cleared first so that the 1 expected below can only come from releasing the sound.
    player->frameEdited = 0;
    uint32_t none = 0;
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindSound1, &none), 1);
    EXPECT_EQ(Puppets() & kPuppetSound1, 0);
    EXPECT_EQ(player->sound1, 0u);
    EXPECT_EQ(player->frameEdited, 1);

    struct Builtin {
        uint8_t number, duration, chunk, pad;
        int16_t flag;
    } builtin{0, 4, 2, 0, 1};
    player->frameEdited = 0;
    ASSERT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindBuiltinTransition, &builtin), 1);
    EXPECT_EQ(player->frameEdited, 1) << "transition number 0";

    // Each of these kinds is refused although the data pointer is valid, so the refusal rests on
    // the kind alone.
    for (int32_t kind : {0, 5, 7, 9, -1}) EXPECT_EQ(PuppetFrameChannel(m.movie, nullptr, kind, &member), 0) << kind;
    EXPECT_EQ(PuppetFrameChannel(m.movie, nullptr, kPuppetKindTempo, nullptr), 0);
    EXPECT_EQ(PuppetFrameChannel(nullptr, nullptr, kPuppetKindTempo, &tempo), 0);
}

// Stand-in Annex sprite unit: records what it is asked and answers from
// the test's words.
struct AnnexStandIn {
    static inline int32_t asked = 0;
    static inline uint32_t mapAnswer = 0;
    static int32_t WantsEvent(ScorePlayer *, int32_t channel, int32_t event, int32_t *out) {
        // Packs both arguments into one number for a single check: channel 1 with event 2 is
        // recorded as 102.
        asked = channel * 100 + event;
        if (out != nullptr) *out = 9;
        return 1;
    }
    static uint32_t MapPoint(ScorePlayer *, int32_t, int32_t point[2], int32_t *found) {
        // Changes the caller's point in place, so a test can see that its own array reached the
        // hook.
        point[0] += 1;
        *found = 1;
        return mapAnswer;
    }
    // The address of asked serves as a recognisable non-null interface. The id is ignored, so a
    // refusal of a null id must come from the caller of this hook.
    static void *Query(ScorePlayer *, int32_t channel, const void *) { return channel == 1 ? &asked : nullptr; }
};

TEST_F(Calls, AnnexSpritesAnswerThroughTheAnnexUnit) {
    // Starts at 5 so that the 0 expected after the first call shows that out is cleared when
    // nothing answers.
    int32_t out = 5;
    int32_t point[2] = {3, 4};
    uint32_t code = 0;
    const char id[16] = {0};
    // Not an Annex sprite, and no Annex unit: nothing answers.
    EXPECT_EQ(ApiAnnexSpriteTakesEvent(m.movie, nullptr, 1, 2, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ApiMapSpritePoint(m.movie, nullptr, 1, point, &code), 0);
    EXPECT_EQ(code, kAnnexNoInstance);
    EXPECT_EQ(ApiQueryAnnexSpriteInterface(m.movie, nullptr, 1, id), nullptr);

    // Static, so the table stays valid for as long as the hooks are installed, which is until
    // TearDown.
    static const AnnexSpriteHooks hooks = {AnnexStandIn::WantsEvent, AnnexStandIn::MapPoint, AnnexStandIn::Query,
                                           nullptr, nullptr};
    SetAnnexSpriteHooks(&hooks);
    EXPECT_EQ(ApiAnnexSpriteTakesEvent(m.movie, nullptr, 1, 2, &out), 0) << "a bitmap sprite has no Annex instance";
    // Kept so that the bitmap sprite can be put back before the movie is closed. Changing drawKind
    // is all it takes here for the hooks to be asked.
    const int32_t kind = Channel(1)->drawKind;
    Channel(1)->drawKind = kDrawKindAnnex;
    EXPECT_EQ(ApiAnnexSpriteTakesEvent(m.movie, nullptr, 1, 2, &out), 1);
    EXPECT_EQ(AnnexStandIn::asked, 102);
    EXPECT_EQ(out, 9);
    struct Row {
        uint32_t answer;
        int32_t result;
        uint32_t code;
    };
    // An answer of 0 is success. kAnnexPointNotMapped is reported as kAnnexNoInstance, while
    // another failure code is passed on unchanged.
    const Row rows[] = {{0, 1, 0}, {kAnnexPointNotMapped, 0, kAnnexNoInstance}, {0x80040005u, 0, 0x80040005u}};
    for (const Row &row : rows) {
        AnnexStandIn::mapAnswer = row.answer;
        // The hook adds one to this value on each pass, so it is reset to 3 and must read 4
        // afterwards, even in the rows that fail.
        point[0] = 3;
        EXPECT_EQ(ApiMapSpritePoint(m.movie, nullptr, 1, point, &code), row.result) << std::hex << row.answer;
        EXPECT_EQ(code, row.code) << std::hex << row.answer;
        EXPECT_EQ(point[0], 4);
    }
    EXPECT_EQ(ApiQueryAnnexSpriteInterface(m.movie, nullptr, 1, id), &AnnexStandIn::asked);
    EXPECT_EQ(ApiQueryAnnexSpriteInterface(m.movie, nullptr, 1, nullptr), nullptr);
    Channel(1)->drawKind = kind;
    // With no Annex sprite left and no event hook in the table, the call still succeeds; only the
    // null movie gives 0.
    EXPECT_EQ(NotifyAnnexSprites(m.movie, nullptr, 3, 0), 1);
    EXPECT_EQ(NotifyAnnexSprites(nullptr, nullptr, 3, 0), 0);
}

// What the stand-in Annex unit heard, as {player, channel, code, data}.
struct AnnexHeard {
    ScorePlayer *player;
    int32_t channel, code;
    intptr_t data;
    // Lets whole vectors be compared, so a missing, extra or out-of-order event fails the row.
    bool operator==(const AnnexHeard &o) const {
        return player == o.player && channel == o.channel && code == o.code && data == o.data;
    }
};
// A global because the hook is a plain function pointer and cannot carry a test's own state. It is
// emptied before each use.
std::vector<AnnexHeard> g_heard;
int32_t HearAnnexEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data) {
    g_heard.push_back({player, channel, code, data});
    return 1;
}

TEST_F(Calls, EngineEventsAndTheSoundSwitchReachAnnexSpritesAlsoInNestedPlayers) {
    static const AnnexSpriteHooks hooks = {nullptr, nullptr, nullptr, nullptr, HearAnnexEvent};
    SetAnnexSpriteHooks(&hooks);
    // Channel 1 is made an Annex sprite; channel 2 shows a stand-in film loop
    // whose one channel is an Annex sprite too.
    SpriteChannel *annex = Channel(1), *loop = Channel(2);
    const int32_t annexKind = annex->drawKind, loopKind = loop->drawKind;
    const SnvWord loopArea = loop->kindArea[0];
    // A local object that the movie's channel 2 will point to, so that link must be undone before
    // the test returns.
    ScorePlayer nested{};
    SpriteChannel inner{};
    nested.flags = kPlayerReady;
    // Borrows the frames of the movie's player; only the single channel record below belongs to
    // the nested player.
    nested.frames = player->frames;
    nested.channels = &inner;
    nested.channelCount = nested.channelRecords = 1;
    nested.parent = player;
    inner.player = &nested;
    inner.drawKind = kDrawKindAnnex;
    inner.stateFlags = kSpriteActive;
    annex->drawKind = kDrawKindAnnex;
    loop->drawKind = kDrawKindFilmLoop;
    // For a film loop the first word of the kind area holds the address of the nested player,
    // which is how a walk over the channels gets down to it.
    loop->kindArea[0] = reinterpret_cast<SnvWord>(&nested);
    // Events go only to active sprites, so both outer sprites must be active or the rows below
    // would fail for the wrong reason.
    ASSERT_TRUE(annex->stateFlags & kSpriteActive);
    ASSERT_TRUE(loop->stateFlags & kSpriteActive);

    auto setSound = Export<decltype(&ApiSetSoundDisabled)>(157);
    struct Row {
        const char *what;
        std::function<void()> act;
        std::vector<AnnexHeard> heard;
    };
    // The rows run in order and share the sound switch, which goes off, on, off and on again. The
    // outer player's sprite is heard before the nested one. Sound changes arrive as code 21 with
    // data 1 for on, the reverse of the disabled argument.
    const Row rows[] = {
        {"an engine event",
         [&] { NotifyAnnexSprites(m.movie, nullptr, 22, 3); },
         {{player, 1, 22, 3}, {&nested, 1, 22, 3}}},
        {"sound switched off", [&] { setSound(m.movie, nullptr, 1); }, {{player, 1, 21, 0}, {&nested, 1, 21, 0}}},
        {"sound switched on", [&] { setSound(m.movie, nullptr, 0); }, {{player, 1, 21, 1}, {&nested, 1, 21, 1}}},
        {"a hidden sprite has no sound to switch",
         [&] {
             // Hiding affects only this sprite: the nested one is still told. The flag is cleared
             // again so that the next row starts with a visible sprite.
             annex->displayFlags |= kSpriteHidden;
             setSound(m.movie, nullptr, 1);
             annex->displayFlags &= ~kSpriteHidden;
         },
         {{&nested, 1, 21, 0}}},
        {"an inactive sprite hears nothing",
         [&] {
             // Silences the nested sprite for both kinds of notice, while the outer one hears each
             // of them.
             inner.stateFlags = 0;
             NotifyAnnexSprites(m.movie, nullptr, 22, 4);
             setSound(m.movie, nullptr, 0);
             inner.stateFlags = kSpriteActive;
         },
         {{player, 1, 22, 4}, {player, 1, 21, 1}}},
    };
    for (const Row &row : rows) {
        g_heard.clear();
        row.act();
        EXPECT_TRUE(g_heard == row.heard) << row.what;
    }
    // The last row switched the sound on, so the disabled state must read 0.
    EXPECT_EQ(Export<decltype(&ApiGetSoundDisabled)>(158)(m.movie, nullptr), 0);
    // Puts back all three words, or channel 2 would still point to the local nested player when
    // TearDown closes the movie.
    annex->drawKind = annexKind;
    loop->drawKind = loopKind;
    loop->kindArea[0] = loopArea;
    g_heard.clear();
    NotifyAnnexSprites(m.movie, nullptr, 22, 5);
    EXPECT_TRUE(g_heard.empty()) << "no Annex sprite left";
}

TEST_F(Calls, ParentChainOfNestedPlayers) {
    EXPECT_EQ(GetMovieScorePlayer(nullptr), nullptr);
    EXPECT_EQ(GetParentPlayer(m.movie, player), nullptr) << "the movie's own player has no parent";
    EXPECT_EQ(MovieStageOwnerPlayer(m.movie, nullptr), player);
    EXPECT_EQ(MovieStageOwnerNested(m.movie, nullptr), 0);
    ScorePlayer *variable = nullptr;
    int32_t channel = 1;
    // Both arguments are passed by address. A null player has no parent channel, so the answer is
    // 0.
    EXPECT_EQ(FindParentChannel(m.movie, &variable, &channel), 0) << "not a nested player";

    // A stand-in nested player shown by channel 2 as a film loop, without a
    // parent word: found by walking down from the movie's player.
    ScorePlayer nested{};
    SpriteChannel *c = Channel(2);
    const int32_t kind = c->drawKind;
    const SnvWord area = c->kindArea[0];
    c->drawKind = kDrawKindFilmLoop;
    c->kindArea[0] = reinterpret_cast<SnvWord>(&nested);
    // The parent word is still null here, so the only link between the two players is the kind
    // area of channel 2.
    EXPECT_EQ(GetParentPlayer(m.movie, &nested), player);
    ScorePlayer other{};
    EXPECT_EQ(GetParentPlayer(m.movie, &other), nullptr) << "no level shows it";
    // With the parent word set the answer is the same, so a nested player can be traced with or
    // without it.
    nested.parent = player;
    EXPECT_EQ(GetParentPlayer(m.movie, &nested), player) << "its parent word";
    variable = &nested;
    channel = 1;
    // The nested player was zeroed and has no channel records, so the look-up fails and must leave
    // the caller's player pointer as it was.
    EXPECT_EQ(FindParentChannel(m.movie, &variable, &channel), 0) << "its channel 1 has no sprite";
    EXPECT_EQ(variable, &nested);
    // Unlinks the local nested player before it goes out of scope. The last check passes no movie
    // and gets null although the parent word is still set.
    c->drawKind = kind;
    c->kindArea[0] = area;
    EXPECT_EQ(GetParentPlayer(nullptr, &nested), nullptr);
}

TEST_F(Calls, VideoSpritesAreTold) {
    // Success here does not mean that a sprite was told: a movie without video sprites also
    // answers 1, and only a null movie gives 0.
    EXPECT_EQ(NotifyVideoSprites(m.movie, nullptr), 1) << "no video sprite: nothing to tell";
    EXPECT_EQ(NotifyVideoSpritesAlt(m.movie, nullptr), 1);
    EXPECT_EQ(NotifyVideoSprites(nullptr, nullptr), 0);
    EXPECT_EQ(KvlVideoNoticeCount(nullptr, kKvlVideoNoticeResync), 0);
}

} // namespace
