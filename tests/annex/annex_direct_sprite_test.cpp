// An Annex sprite whose actor draws straight onto the stage window: the
// sample's actor does once a script sets its sprite's directToStage. The
// setting has the actor's capabilities read again before the sprite is
// next drawn; from then on the stage image is drawn without the sprite and
// the actor draws it onto the window, over what the stage image shows
// there. Set back to 0, the sprite is drawn into the stage image again.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/stage_scripts.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/annex_sprites.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "zem/annex/annex_members.h"

#include "annex/annex_media_movie.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/gfx.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

using namespace annex_media;

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) ? 1 : 0;
}

// A 32-bit image as the frames' pixels.
Image Shown(const KvlImage *image) {
    Image out;
    out.width = kStageW;
    out.height = kStageH;
    out.pixels.assign(static_cast<size_t>(kStageW * kStageH), Rgb{0, 0, 0});
    if (image == nullptr || image->depth != 32 || image->width < kStageW || image->height < kStageH) return Image{};
    const auto *base = static_cast<const uint8_t *>(KvlHandleData(image->pixels));
    for (int y = 0; y < kStageH; ++y)
        for (int x = 0; x < kStageW; ++x) {
            uint32_t p = 0;
            std::memcpy(&p, base + static_cast<size_t>(y) * image->rowBytes + 4 * x, 4);
            out.at(x, y) =
                Rgb{static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
        }
    return out;
}

// The stage of frame n without any sprite.
Image Bare() {
    Image img = Expected(1, false);
    img.pixels.assign(img.pixels.size(), kStage);
    return img;
}

// State bits of an Annex sprite channel: capabilities to be read again, the
// actor draws on the window.
constexpr SnvWord kReadCapsAgain = 0x2000, kDrawsOnWindow = 0x8000;

class AnnexDirectSprite : public ::testing::Test {
protected:
    void SetUp() override {
        HostRecord host{};
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        KvlTestClockOn(0);
        window = KvlWindowNew(0, 0, kStageW, kStageH);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (player.word[HP_INITIALISED] != 0) {
            MovieInstanceDispose(&instance, 0);
            CloseSession(&session);
            PlayerShutdown(&player);
        }
        KvlWindowDispose(window);
        KvlTestClockOff();
        if (!path.empty()) unlink(path.c_str());
    }
    void Load(const FixtureMovie &fixture) {
        path = "/tmp/snv-annex-direct-" + std::to_string(getpid()) + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
        FileSpec spec{};
        ASSERT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        int32_t code = 0;
        char text[256] = {};
        ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1) << text;
        MovieInstanceSetStageWindow(&instance, reinterpret_cast<SnvWord>(window), 0, 0);
        MovieInstancePlay(&instance);
    }
    EngineMovie *Movie() { return reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]); }
    int32_t Frame() { return Movie() != nullptr ? ApiGetCurrentFrame(Movie(), nullptr) : 0; }
    SpriteChannel *Channel() {
        ScorePlayer *p = Movie() != nullptr && Movie()->record != nullptr ? Movie()->record->player : nullptr;
        return p != nullptr && p->channels != nullptr ? &p->channels[0] : nullptr;
    }
    // Ticks until frame n has been entered and shown.
    void PlayTo(int32_t n) {
        int32_t code = 0;
        char text[256] = {};
        for (int i = 0; i < 2000 && Frame() < n; ++i) {
            uint32_t wait = 0;
            MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
            KvlTestClockAdvance(wait > 0 && wait < 1000 ? wait : 1);
        }
        ASSERT_EQ(Frame(), n);
        // One more turn so that the frame is on the window.
        uint32_t wait = 0;
        MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
    }
    // sprite(1).directToStage, as a script reads and sets it.
    uint32_t DirectToStage(int32_t isSet, ScriptValue *value) {
        MovieContextScope scope(Movie());
        ExecContext *exec = StageExec(Movie()->record->stage);
        EXPECT_NE(exec, nullptr);
        if (exec == nullptr) return 0;
        return GetSetSpriteProperty(exec, 1, isSet, InternCName("directToStage"), value);
    }
    void SetDirect(int32_t n) {
        ScriptValue v = IntegerValue(n);
        EXPECT_EQ(DirectToStage(1, &v), kPropAnswered);
    }
    int32_t GetDirect() {
        ScriptValue v = VoidValue();
        EXPECT_EQ(DirectToStage(0, &v), kPropAnswered);
        EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
        return ValueInt(v);
    }
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    KvlWindow *window = nullptr;
    std::string path;
};

// A moving sprite (set up again each frame) and one that stays put (the
// frame decode leaves it unchanged): either way the setting takes effect
// at the next frame, and the window shows the same stage all along.
TEST_F(AnnexDirectSprite, TheActorDrawsOnTheWindowOnceItsSpriteIsDirectToStage) {
    for (int step : {kStep, 0}) {
        SCOPED_TRACE(step);
        FixtureMovie fixture = AnnexMovie(false);
        fixture.sprites[0].stepH = static_cast<int16_t>(step);
        const auto expected = [step](int frame) { return Expected(step == 0 ? 1 : frame, false); };
        Load(fixture);
        if (HasFatalFailure()) return;
        PlayTo(1);
        if (HasFatalFailure()) return;
        Image onWindow = Shown(window->frame), offscreen = Shown(Movie()->stage.offscreen);
        EXPECT_EQ(Differing(onWindow, expected(1)), 0);
        EXPECT_EQ(Differing(offscreen, expected(1)), 0) << "drawn into the stage image";
        SpriteChannel *c = Channel();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->stateFlags & kSpriteDirectToStage, 0u);

        EXPECT_EQ(GetDirect(), 0) << "the actor answers its own property";
        SetDirect(1);
        EXPECT_NE(c->kindArea[1] & kReadCapsAgain, 0u) << "read again before the next draw";
        EXPECT_EQ(GetDirect(), 1);

        PlayTo(2);
        if (HasFatalFailure()) return;
        EXPECT_EQ(c->kindArea[1] & kReadCapsAgain, 0u);
        EXPECT_NE(c->kindArea[1] & kDrawsOnWindow, 0u);
        EXPECT_NE(c->stateFlags & kSpriteDirectToStage, 0u);
        onWindow = Shown(window->frame);
        offscreen = Shown(Movie()->stage.offscreen);
        EXPECT_EQ(Differing(onWindow, expected(2)), 0) << "the actor drew it onto the window";
        EXPECT_EQ(Differing(offscreen, Bare()), 0) << "the stage image has no sprite, where it was or where it is";

        SetDirect(0);
        PlayTo(3);
        if (HasFatalFailure()) return;
        EXPECT_EQ(c->stateFlags & kSpriteDirectToStage, 0u);
        EXPECT_EQ(c->kindArea[1] & kDrawsOnWindow, 0u);
        onWindow = Shown(window->frame);
        offscreen = Shown(Movie()->stage.offscreen);
        EXPECT_EQ(Differing(onWindow, expected(3)), 0);
        EXPECT_EQ(Differing(offscreen, expected(3)), 0) << "back in the stage image";
        TearDown();
        SetUp();
        if (HasFatalFailure()) return;
    }
}

// Without a window there is nothing to draw on: a direct sprite is drawn
// nowhere, and the stage image still leaves it out.
TEST_F(AnnexDirectSprite, WithoutAWindowADirectSpriteDrawsNothing) {
    Load(AnnexMovie(false));
    if (HasFatalFailure()) return;
    PlayTo(1);
    if (HasFatalFailure()) return;
    SetDirect(1);
    MovieInstanceSetStageWindow(&instance, 0, 0, 0);
    KvlWindowDispose(window);
    window = nullptr;
    PlayTo(2);
    if (HasFatalFailure()) return;
    SpriteChannel *c = Channel();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->stateFlags & kSpriteDirectToStage, 0u);
    Image offscreen = Shown(Movie()->stage.offscreen);
    EXPECT_EQ(Differing(offscreen, Bare()), 0);
}

// Erasing a member lets the actors of its sprites go with its asset; the
// movie plays on, the sprite showing nothing of the Annex's.
TEST_F(AnnexDirectSprite, ErasingTheMemberLetsItsSpritesActorsGo) {
    Load(AnnexMovie(true));
    if (HasFatalFailure()) return;
    PlayTo(1);
    if (HasFatalFailure()) return;
    ASSERT_NE(AnnexSpriteActor(Channel()), nullptr);
    CastLib *cast = GetCastLibByMovieIndex(Movie()->record, 1);
    ASSERT_NE(cast, nullptr);
    ASSERT_EQ(ApiEraseMember(Movie(), nullptr, static_cast<uint32_t>(cast->number) | 1u << 16), 1);
    EXPECT_EQ(AnnexSpriteActor(Channel()), nullptr);
    PlayTo(2);
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnnexSpriteActor(Channel()), nullptr);
    Image offscreen = Shown(Movie()->stage.offscreen);
    int coloured = 0;
    for (const Rgb &px : offscreen.pixels) coloured += px == kMemberColour || px == kMediaColour ? 1 : 0;
    EXPECT_EQ(coloured, 0);
}

// An actor that draws nothing and says so.
const SnvSpriteActorMethods kFailingActor = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    },
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void *, const SnvDrawInfo *, const SnvDrawContext *, void *) -> SnvResult { return SNV_E_OUT_OF_MEMORY; },
    nullptr,
};

// A draw the actor fails is the member's error, once the session has none;
// an error already there is kept.
TEST_F(AnnexDirectSprite, AFailedDrawIsTheMembersError) {
    Load(AnnexMovie(true));
    if (HasFatalFailure()) return;
    PlayTo(1);
    if (HasFatalFailure()) return;
    SpriteChannel *c = Channel();
    ASSERT_NE(AnnexSpriteActor(c), nullptr);
    const SnvWord real = c->kindArea[0];
    struct {
        const SnvSpriteActorMethods *methods;
    } failing{&kFailingActor};
    c->kindArea[0] = reinterpret_cast<SnvWord>(&failing);
    KvlPort *port = KvlPortNew(Movie()->stage.offscreen);
    ASSERT_NE(port, nullptr);
    EngineSession *es = Movie()->session;
    ClearSessionError(es);
    DrawAnnexSprite(Movie()->record->player, port, c, 1);
    EXPECT_EQ(GetSessionError(es), -439);
    SetSessionError(es, -123);
    DrawAnnexSprite(Movie()->record->player, port, c, 1);
    EXPECT_EQ(GetSessionError(es), -123) << "the error already there stays";
    ClearSessionError(es);
    c->kindArea[0] = real;
    DrawAnnexSprite(Movie()->record->player, port, c, 1);
    EXPECT_EQ(GetSessionError(es), 0) << "a draw that worked records nothing";
    KvlPortDispose(port);
}

} // namespace

namespace {

// The sample's width of a member, read through its asset; -1 when it gives none.
int32_t AssetWidth(EngineMovie *movie, uint32_t ref) {
    ScriptValue v = VoidValue();
    if (ApiMemberPropBySymbol(movie, nullptr, ref, 0, InternCName("width"), reinterpret_cast<intptr_t>(&v)) != 0)
        return -1;
    return v.type == static_cast<uint32_t>(kValueInteger) ? ValueInt(v) : -1;
}

// A member moved or copied into another cast gets an asset of its own with
// what the first one held, and the first keeps its own; moved, the sprites
// that showed it where it was let their actors go. Within its cast a move
// keeps the asset.
TEST_F(AnnexDirectSprite, AMemberStoredIntoAnotherCastGetsItsOwnAsset) {
    struct Case {
        const char *name;
        bool move;
        bool otherCast;
    };
    for (const Case &c : {Case{"moved to another cast", true, true}, Case{"copied to another cast", false, true},
                          Case{"moved within its cast", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        player = HostPlayer{};
        session = PlaybackSession{};
        instance = MovieInstance{};
        SetUp();
        if (HasFatalFailure()) return;
        Load(AnnexMovie(true));
        if (HasFatalFailure()) return;
        PlayTo(1);
        if (HasFatalFailure()) return;
        ASSERT_NE(AnnexSpriteActor(Channel()), nullptr);
        MovieRecord *record = Movie()->record;
        const int32_t first = GetCastLibByMovieIndex(record, 1)->number;
        int32_t target = first;
        if (c.otherCast) {
            ASSERT_EQ(AddMovieCast(record, "other"), 2);
            target = GetMovieCastEntry(&record->castTable, 2)->castLib;
        }
        const uint32_t from = static_cast<uint32_t>(first) | 1u << 16;
        const uint32_t to = static_cast<uint32_t>(target) | 7u << 16;
        ASSERT_EQ(AssetWidth(Movie(), from), kWidth);
        // The first asset has a width of its own, which the other must carry.
        ScriptValue wide = IntegerValue(kWidth + 3);
        ASSERT_EQ(
            ApiMemberPropBySymbol(Movie(), nullptr, from, 1, InternCName("width"), reinterpret_cast<intptr_t>(&wide)),
            0);
        ASSERT_TRUE(AnnexMemberSyncKept(GetMemberByRef(Movie()->session, from), record->player));
        void *before = AnnexMemberAsset(GetMemberByRef(Movie()->session, from));
        ASSERT_NE(before, nullptr);
        if (c.move) {
            ASSERT_EQ(MoveMember(record->player, Movie()->session, from, to), 1);
        } else {
            KvlHandle copy = CopyMemberToTemp(record->player, Movie()->session, from);
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(StoreMemberFromTemp(record->player, Movie()->session, to, copy, 1, 1), 1);
        }
        CastMember *stored = GetMemberByRef(Movie()->session, to);
        ASSERT_NE(stored, nullptr);
        ASSERT_NE(AnnexMemberAsset(stored), nullptr);
        EXPECT_EQ(AnnexMemberAsset(stored) != before, c.otherCast || !c.move) << "its own asset, or the one it had";
        EXPECT_EQ(AssetWidth(Movie(), to), kWidth + 3);
        if (c.move) {
            EXPECT_EQ(AnnexSpriteActor(Channel()), nullptr) << "the sprite where it was shows nothing now";
        } else {
            EXPECT_EQ(AssetWidth(Movie(), from), kWidth + 3) << "the first member keeps its own";
            EXPECT_EQ(AnnexMemberAsset(GetMemberByRef(Movie()->session, from)), before);
            EXPECT_NE(AnnexSpriteActor(Channel()), nullptr);
        }
        // The copy's asset is its own: a new width there is not the first's.
        ScriptValue narrow = IntegerValue(kWidth - 2);
        EXPECT_EQ(
            ApiMemberPropBySymbol(Movie(), nullptr, to, 1, InternCName("width"), reinterpret_cast<intptr_t>(&narrow)),
            0);
        if (!c.move) {
            EXPECT_EQ(AssetWidth(Movie(), from), kWidth + 3);
        }
        PlayTo(2);
    }
}

} // namespace
