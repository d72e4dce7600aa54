// Film loops and linked movies played inside sprites: the film-loop score
// kept through save and load, nested players drawn into their sprite's
// rectangle and stepped with their parent, the nesting limit, a linked
// movie's messages and its disposal, movies that link themselves, member
// walks over frame ranges, and linked files found through the host.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/film_loop_member.h"
#include "cast/member_api.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_walks.h"
#include "cast/members.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "core/preloaded_movies.h"
#include "core/stage_context.h"
#include "core/tick_driver.h"
#include "score/event_routing.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/nested_sprites.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"

#include "platform/filespec.h"
#include "platform/stream.h"
#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

constexpr uint32_t kSCQV = FixtureTag('S', 'C', 'Q', 'V');

// The body of the file's first SCQV chunk, read by the engine's container reader.
std::vector<uint8_t> FilmLoopChunkOf(const std::string &path) {
    std::vector<uint8_t> bytes;
    FileSpec spec = LocalFileSpec(path);
    ChunkFile *file = ChunkFileOpen(nullptr, 0, 0);
    if (file == nullptr) return bytes;
    ChunkFileAttach(file, &spec, 0, 0);
    {
        int32_t k = FindChunkFromStart(file, kTagKeyTable);
        KvlHandle table = k >= 0 ? KeyTableLoad(file, k) : nullptr;
        for (int32_t i = 0; i < KeyTableCount(table) && bytes.empty(); ++i) {
            int32_t child = 0, owner = 0;
            uint32_t tag = 0;
            KeyTableEntryAt(table, i, &child, &owner, &tag);
            if (tag != kSCQV) continue;
            KvlHandle h = ReadChunk(file, child);
            if (h != nullptr)
                bytes.assign(static_cast<uint8_t *>(KvlHandleData(h)),
                             static_cast<uint8_t *>(KvlHandleData(h)) + KvlGetHandleSize(h));
            KvlDisposeHandle(h);
        }
        KvlDisposeHandle(table);
    }
    ChunkFileDetach(file);
    ChunkFileClose(file);
    return bytes;
}

std::string Folder() { return TempFolder("snv-nested"); }

// The 14-byte type record of a film loop or linked movie.
FixtureBytes NestedRecord(int16_t left, int16_t top, int16_t right, int16_t bottom, uint32_t flags) {
    FixtureBytes b;
    auto put16 = [&](int32_t v) {
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
        b.push_back(static_cast<uint8_t>(v));
    };
    put16(top);
    put16(left);
    put16(bottom);
    put16(right);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(flags >> s));
    put16(0x1234);
    return b;
}

FixtureSprite Shape(int32_t channel, int32_t first, int32_t last, int16_t left, int16_t top, int16_t w, int16_t h,
                    int16_t stepH, uint8_t r, uint8_t g, uint8_t b) {
    return FixtureShapeSprite(channel, first, last, 1, left, top, w, h, stepH, r, g, b);
}

// A sprite of a nested member (film loop 17, linked movie 18) centred on (h, v).
FixtureSprite NestedSprite(uint8_t type, int32_t channel, int32_t first, int32_t last, uint16_t member, int16_t h,
                           int16_t v, int16_t w, int16_t height) {
    FixtureSprite s{channel, first, last, 1, member, v, h, height, w, 0};
    s.type = type;
    return s;
}

// A film loop's score names members as the movie's own score does: by the
// index of their cast in the movie's cast table (the internal cast is 1).
constexpr uint16_t kOwnCast = 1;

// Three frames of a red square moving right by 5 inside a 40 x 30 loop.
FixtureMovie LoopScore() {
    FixtureMovie inner;
    inner.frames = 3;
    inner.channels = 2;
    inner.sprites = {Shape(1, 1, 3, 5, 5, 10, 10, 5, 255, 0, 0)};
    inner.sprites[0].castIndex = kOwnCast;
    return inner;
}

FixtureMovie BlueStage() {
    FixtureMovie m;
    m.stageBottom = 80;
    m.stageRight = 100;
    m.stageColor[0] = 0;
    m.stageColor[1] = 0;
    m.stageColor[2] = 255;
    m.stageColor[3] = 1;
    return m;
}

// A movie whose member 2 is a film loop of the given score.
FixtureMovie FilmLoopMovie(const FixtureMovie &loop, uint32_t flags = 14) {
    FixtureMovie m = BlueStage();
    m.frames = 6;
    m.members.push_back({2, 2, "Loop", NestedRecord(0, 0, 40, 30, flags), 0, {{kSCQV, FixtureScoreBody(loop)}}});
    m.sprites = {NestedSprite(17, 1, 1, 6, 2, 50, 40, 40, 30)};
    return m;
}

struct PlayedFile : MovieSession {
    ScorePlayer *score = nullptr;
    StageBuffer *buffer = nullptr;
    std::string path;
    PlayedFile() { takeTickErrors = true; }

    bool Write(const FixtureMovie &m, const std::string &name) {
        path = Folder() + "/" + name;
        return WriteFixtureFile(path, FixtureMovieBytes(m));
    }
    bool Load(const FixtureMovie &m, const std::string &name) { return Write(m, name) && LoadWritten(); }
    bool LoadWritten() {
        if (!Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        tickError = loadCode;
        tickText = loadText;
        score = movie->record->player;
        buffer = &movie->stage;
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        return true;
    }
    CastMember *Member(int32_t number) {
        return GetMemberByMovieRef(movie->record, static_cast<uint32_t>(number) << 16 | 1);
    }
    EngineSession *Es() { return Engine(); }
};

// The stage as the test expects it: the background, then rects painted in order.
struct Expected {
    int32_t width, height;
    std::vector<uint32_t> pixels;
    Expected(int32_t w, int32_t h, uint32_t background) : width(w), height(h), pixels(size_t(w) * h, background) {}
    void Fill(StageRect r, uint32_t colour) {
        for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
            for (int32_t x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
                pixels[size_t(y) * width + x] = colour;
    }
};

// Differences between the stage and the expected image: "x,y want got" lines, at most a few.
std::string Compare(const PlayedFile &f, const Expected &e) {
    std::string out;
    int32_t shown = 0;
    for (int32_t y = 0; y < e.height; ++y)
        for (int32_t x = 0; x < e.width; ++x) {
            const uint32_t got = f.Pixel(x, y), want = e.pixels[size_t(y) * e.width + x];
            if (got != want && shown++ < 5) {
                char line[80];
                std::snprintf(line, sizeof line, "(%d,%d) want %06x got %06x\n", x, y, want, got);
                out += line;
            }
        }
    return out;
}

// What the member writes as its SCQV chunk (with remapping), byte for byte.
std::vector<uint8_t> ProducedScore(CastMember *member, ScorePlayer *context) {
    std::vector<uint8_t> out;
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    int32_t size = 0;
    MemberMessage m = MakeMemberMessage(member, context, kMemberOpProduceChunk);
    m.arg[0] = 1;
    m.arg[1] = reinterpret_cast<intptr_t>(s);
    m.arg[2] = kSCQV;
    m.arg[3] = reinterpret_cast<intptr_t>(&size);
    if (CallMemberProc(&m) == 1) {
        KvlStreamClose(s);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        out.assign(p, p + size);
    } else {
        KvlStreamClose(s);
    }
    KvlDisposeHandle(h);
    return out;
}

constexpr uint32_t kBlue = 0x0000FF, kRed = 0xFF0000, kGreen = 0x00FF00;

// ---- film loops -----------------------------------------------------------------------------

TEST(FilmLoopSprite, PlaysItsScoreInsideTheSpritesRectAndLoops) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "loop.dir"));
    // The loop's box: 40 x 30 centred on (50, 40); its square starts at (5, 5).
    const int32_t loopFrames[] = {1, 2, 3, 1, 2};
    for (int32_t i = 0; i < 5; ++i) {
        if (i > 0) f.NextFrame();
        else f.Tick();
        ASSERT_EQ(GetPlayerFrame(f.score), i + 1);
        SpriteChannel *c = PlayerChannel(f.score, 0);
        ASSERT_EQ(c->drawKind, kDrawKindFilmLoop);
        ScorePlayer *nested = NestedPlayerOf(c);
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(GetPlayerFrame(nested), loopFrames[i]) << "parent frame " << i + 1;
        const int32_t step = 5 * (loopFrames[i] - 1);
        Expected e(100, 80, kBlue);
        e.Fill({30 + 5 + step, 25 + 5, 30 + 15 + step, 25 + 15}, kRed);
        EXPECT_EQ(Compare(f, e), "") << "parent frame " << i + 1;
    }
}

// A loop whose sprite first appears on a later parent frame is set up on
// that frame (its player stepped to its frame 1) and then stepped with the
// other nested players of the frame: it shows its frame 2 at once. Only a
// seek, which reads the frame without stepping, leaves it on frame 1.
TEST(FilmLoopSprite, ASpriteFirstShownOnALaterFrameIsSteppedWithTheFrame) {
    struct Row {
        const char *name;
        void (*arrive)(PlayedFile &f);
        std::vector<int32_t> loopFrames; // on parent frames 2, 3, 4, 5
    };
    const Row rows[] = {
        {"the next frame", [](PlayedFile &f) { f.NextFrame(); }, {2, 3, 1, 2}},
        {"a jump", [](PlayedFile &f) { GoToPlayerFrameNow(f.score, 2); }, {2, 3, 1, 2}},
        {"a seek", [](PlayedFile &f) { SeekPlayerToFrame(f.score, 2); }, {1, 2, 3, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FixtureMovie m = FilmLoopMovie(LoopScore());
        m.sprites[0].firstFrame = 2;
        PlayedFile f;
        ASSERT_TRUE(f.Load(m, "later.dir"));
        f.Tick();
        ASSERT_EQ(GetPlayerFrame(f.score), 1);
        ASSERT_EQ(NestedPlayerOf(PlayerChannel(f.score, 0)), nullptr);
        row.arrive(f);
        for (size_t i = 0; i < row.loopFrames.size(); ++i) {
            if (i > 0) f.NextFrame();
            ASSERT_EQ(GetPlayerFrame(f.score), int32_t(i) + 2);
            ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
            ASSERT_NE(nested, nullptr);
            EXPECT_EQ(GetPlayerFrame(nested), row.loopFrames[i]) << "parent frame " << i + 2;
            const int32_t step = 5 * (row.loopFrames[i] - 1);
            Expected e(100, 80, kBlue);
            e.Fill({30 + 5 + step, 25 + 5, 30 + 15 + step, 25 + 15}, kRed);
            if (i > 0) EXPECT_EQ(Compare(f, e), "") << "parent frame " << i + 2;
        }
    }
}

// A shape member's 17-byte type record: a filled rectangle of the kind,
// line size 1 stored as 2, direction 5.
FixtureBytes FilledShapeRecord() {
    FixtureBytes b = {0, 1};                                    // kind 1: rectangle
    for (int i = 0; i < 4; ++i) b.push_back(0), b.push_back(0); // rect, unused by a sprite
    b.insert(b.end(), {0, 1, 0xFF, 0, 1, 2, 5});                // pattern 1, fore 255, back 0, filled, line, direction
    return b;
}

// A type-16 sprite of a member of the movie's internal cast, drawn in the
// RGB colour given, moving by (stepH, stepV) per frame.
FixtureSprite MemberSprite(int32_t channel, int32_t first, int32_t last, uint16_t member, int16_t left, int16_t top,
                           int16_t w, int16_t h, int16_t stepH, int16_t stepV, uint32_t rgb) {
    FixtureSprite s = FixtureShapeSprite(channel, first, last, 1, left, top, w, h, stepH, uint8_t(rgb >> 16),
                                         uint8_t(rgb >> 8), uint8_t(rgb));
    s.type = 16;
    s.member = member;
    s.stepV = stepV;
    return s;
}

// A film loop whose score is written here byte by byte, naming two shape
// members of the movie's cast (index 1), as every writer of the stored
// form names them.
FixtureMovie MemberLoopMovie() {
    FixtureMovie loop;
    loop.frames = 4;
    loop.channels = 2;
    loop.sprites = {MemberSprite(1, 1, 4, 3, 2, 2, 8, 6, 6, 0, kRed),
                    MemberSprite(2, 2, 4, 4, 30, 4, 6, 6, 0, 5, kGreen)};
    FixtureMovie m = FilmLoopMovie(loop);
    m.frames = 8;
    m.sprites[0].lastFrame = 8;
    m.members.push_back({3, 8, "Box", FilledShapeRecord()});
    m.members.push_back({4, 8, "Other box", FilledShapeRecord()});
    return m;
}

// Plays parent frames 1..8 and compares each with the loop's frame worked
// out from the score above: the loop's box is (30, 25)-(70, 55).
void ExpectMemberLoopFrames(PlayedFile &f) {
    for (int32_t i = 0; i < 8; ++i) {
        if (i > 0) f.NextFrame();
        else f.Tick();
        const int32_t k = i % 4; // the loop's frame, from 0
        Expected e(100, 80, kBlue);
        e.Fill({30 + 2 + 6 * k, 25 + 2, 30 + 10 + 6 * k, 25 + 8}, kRed);
        if (k >= 1) e.Fill({30 + 30, 25 + 4 + 5 * (k - 1), 30 + 36, 25 + 10 + 5 * (k - 1)}, kGreen);
        EXPECT_EQ(Compare(f, e), "") << "parent frame " << i + 1;
    }
}

// The sprite record of the loop's first frame in channel n, as its member
// holds it.
SpriteChannelRecord LoopSpriteRecord(CastMember *loop, int32_t channel) {
    SpriteChannelRecord r{};
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(loop->session, 30, nullptr);
    KvlHandle copy = KvlDuplicateHandle(NestedDataOf(loop)->score);
    if (fb != nullptr && copy != nullptr && AttachScoreData(fb, copy, 0, false) && StepScoreFrame(fb, false)) {
        uint8_t *current = nullptr;
        OpenFrameChannels(fb, &current, nullptr);
        if (current != nullptr) ReadSpriteRecord(SpriteRecordAt(current, channel), &r);
        CloseFrameChannels(fb, &current, nullptr);
    }
    ReleaseScoreFrameBuffer(fb);
    return r;
}

TEST(FilmLoopSprite, ALoopWrittenFromTheStoredFormDrawsItsMembersAndKeepsThemThroughASave) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(MemberLoopMovie(), "members.dir"));
    ExpectMemberLoopFrames(f);

    // Saved by the engine: the stored score names the same cast index, and
    // the reloaded movie draws the same frames.
    CastMember *loop = f.Member(2);
    ASSERT_NE(loop, nullptr);
    MemberMediaChanged(f.score, loop);
    FileSpec out = LocalFileSpec(Folder() + "/members-saved.dir");
    ASSERT_EQ(SaveMovieFile(f.record, nullptr, &out, 0), 1) << f.Es()->errors.current.text;
    PlayedFile g;
    g.path = Folder() + "/members-saved.dir";
    ASSERT_TRUE(g.LoadWritten());
    CastMember *again = g.Member(2);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(NestedDataOf(again)->score, nullptr);
    const SpriteChannelRecord r = LoopSpriteRecord(again, 1);
    EXPECT_EQ(r.member.cast, 1);
    EXPECT_EQ(r.member.member, 3);
    ExpectMemberLoopFrames(g);

    // Saved once more from the reloaded movie, the chunk is the same.
    MemberMediaChanged(g.score, again);
    FileSpec out2 = LocalFileSpec(Folder() + "/members-saved2.dir");
    ASSERT_EQ(SaveMovieFile(g.record, nullptr, &out2, 0), 1);
    EXPECT_EQ(FilmLoopChunkOf(Folder() + "/members-saved2.dir"), FilmLoopChunkOf(Folder() + "/members-saved.dir"));
}

// Earlier builds saved a loop naming its own cast by the link index 0xFFFF:
// such a loop plays its members all the same.
TEST(FilmLoopSprite, ALoopSavedNamingItsOwnCastByLinkIndexStillDrawsItsMembers) {
    FixtureMovie m = MemberLoopMovie();
    FixtureMovie loop;
    loop.frames = 4;
    loop.channels = 2;
    loop.sprites = {MemberSprite(1, 1, 4, 3, 2, 2, 8, 6, 6, 0, kRed),
                    MemberSprite(2, 2, 4, 4, 30, 4, 6, 6, 0, 5, kGreen)};
    for (FixtureSprite &s : loop.sprites) s.castIndex = 0xFFFF;
    m.members[3] = {2, 2, "Loop", NestedRecord(0, 0, 40, 30, 14), 0, {{kSCQV, FixtureScoreBody(loop)}}};
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "ownlink.dir"));
    ExpectMemberLoopFrames(f);
    const SpriteChannelRecord r = LoopSpriteRecord(f.Member(2), 1);
    EXPECT_EQ(r.member.cast, 1) << "held by its movie cast index";
}

// A click on a sprite inside a film loop belongs to the loop's own sprite
// in the outermost player.
TEST(FilmLoopSprite, AHitInsideTheLoopClimbsToTheLoopsChannel) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "loophit.dir"));
    f.Tick();
    ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
    ASSERT_NE(nested, nullptr);
    // The loop's square is channel 1 of the nested player.
    ASSERT_NE(PlayerChannel(nested, 0)->drawKind, kDrawKindNone);
    ScorePlayer *parent = nullptr;
    int32_t channel = 0;
    ASSERT_EQ(FindParentChannel(nested, 1, &parent, &channel), 1);
    EXPECT_EQ(parent, f.score);
    EXPECT_EQ(channel, 1);
    // The outermost player has no parent; a nested channel without a sprite climbs nowhere.
    EXPECT_EQ(FindParentChannel(f.score, 1, &parent, &channel), 0);
    EXPECT_EQ(FindParentChannel(nested, 2, &parent, &channel), 0);
    // A click on the square is the loop's sprite's, in the outermost player.
    StageContext *stage = f.movie->record->stage;
    ScorePlayer *hit = nullptr;
    EXPECT_EQ(HitOutermostChannel(stage, 40, 35, &hit), 1);
    EXPECT_EQ(hit, f.score);
    // Nothing outside the loop's box.
    EXPECT_EQ(HitOutermostChannel(stage, 90, 70, &hit), 0);
}

TEST(FilmLoopSprite, TheLoopFlagOffStopsOnTheLastFrameAndMovingTheSpriteKeepsItsPlayer) {
    FixtureMovie m = FilmLoopMovie(LoopScore(), 14 | kNestedFlagNoLoop);
    m.sprites[0].stepH = 2;
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "noloop.dir"));
    ScorePlayer *first = NestedPlayerOf(PlayerChannel(f.score, 0));
    ASSERT_NE(first, nullptr);
    for (int32_t i = 0; i < 4; ++i) f.NextFrame();
    // Only the location changed: the same nested player, its view moved.
    ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
    EXPECT_EQ(nested, first);
    EXPECT_EQ(GetPlayerFrame(nested), 3);
    Expected e(100, 80, kBlue);
    e.Fill({30 + 8 + 15, 30, 30 + 8 + 25, 40}, kRed);
    EXPECT_EQ(Compare(f, e), "");
}

// ---- going to a frame ------------------------------------------------------------------------

// A play from the frame the channels already hold (the play that follows a
// load) keeps their sprites: the loop goes on from where it is. Any other
// frame, a frame edited since it was read, a channel under script control,
// or a rewind sets the sprites up afresh, and the loop starts again on its
// frame 1.
TEST(FilmLoopSprite, PlayingFromTheHeldFrameKeepsTheLoopAndAChangedFrameSetsItUpAfresh) {
    struct Row {
        const char *name;
        int32_t frame, flags;
        void (*change)(ScorePlayer *score);
        int32_t loopFrame;
    };
    const Row rows[] = {
        {"the held frame", 3, 0x400, [](ScorePlayer *) {}, 3},
        {"frame 0, which counts as 1, from frame 3", 0, 0x400, [](ScorePlayer *) {}, 1},
        {"another frame", 2, 0x400, [](ScorePlayer *) {}, 1},
        {"the held frame, edited", 3, 0x400, [](ScorePlayer *s) { s->frameEdited = 1; }, 1},
        {"the held frame, a sprite puppet", 3, 0x400, [](ScorePlayer *s) { SetChannelPuppet(s->frames, 1, true); }, 1},
        {"the held frame, a tempo puppet", 3, 0x400,
         [](ScorePlayer *s) { SetSpecialPuppetBits(s->frames, kPuppetTempo); }, 1},
        {"the held frame, rewound to", 3, 0x3400, [](ScorePlayer *) {}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PlayedFile f;
        ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "held.dir"));
        f.NextFrame();
        f.NextFrame();
        ASSERT_EQ(GetPlayerFrame(f.score), 3);
        ASSERT_EQ(GetPlayerFrame(NestedPlayerOf(PlayerChannel(f.score, 0))), 3);
        row.change(f.score);
        EXPECT_EQ(PlayerHoldsFrame(f.score, row.frame), row.loopFrame == 3 || row.flags != 0x400 ? 1 : 0);
        EXPECT_EQ(GoMovieToFrame(f.movie, row.flags, row.frame), 1);
        EXPECT_EQ(GetPlayerFrame(f.score), row.frame < 1 ? 1 : row.frame);
        ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(GetPlayerFrame(nested), row.loopFrame);
        EXPECT_TRUE(IsPlayerIdle(f.score)) << "the frame is played from its start";
        EXPECT_EQ(GetSpecialPuppetMask(f.score->frames), 0) << "no puppet is left";
        // The loop plays on from there.
        f.NextFrame();
        EXPECT_EQ(GetPlayerFrame(NestedPlayerOf(PlayerChannel(f.score, 0))), row.loopFrame % 3 + 1);
    }
}

// A jump steps the film loops on the stage, also a jump to the frame the
// score is already on (a movie held on a frame by its scripts); a plain seek
// only reads the frame.
TEST(FilmLoopSprite, AJumpToTheCurrentFrameStepsTheLoopAndASeekOnlyReadsTheFrame) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "jump.dir"));
    f.NextFrame();
    ASSERT_EQ(GetPlayerFrame(f.score), 2);
    ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
    ASSERT_EQ(GetPlayerFrame(nested), 2);
    EXPECT_EQ(GoToPlayerFrameNow(f.score, 2), 2);
    EXPECT_EQ(GetPlayerFrame(nested), 3);
    EXPECT_EQ(GoToPlayerFrameNow(f.score, 2), 2);
    EXPECT_EQ(GetPlayerFrame(nested), 1) << "the loop goes round";
    EXPECT_EQ(SeekPlayerToFrame(f.score, 2), 2);
    EXPECT_EQ(GetPlayerFrame(nested), 1);
    EXPECT_EQ(NestedPlayerOf(PlayerChannel(f.score, 0)), nested) << "the sprite keeps its loop";
    // A requested frame is gone to with the same step at the end of the frame.
    SetPlayerNextFrame(f.score, 2);
    for (int32_t i = 0; i < 1000 && GetPlayerFrame(nested) == 1; ++i) f.Tick();
    EXPECT_EQ(GetPlayerFrame(f.score), 2);
    EXPECT_EQ(GetPlayerFrame(nested), 2);
}

// A restart asked for by the behaviours (the stage context's pending word)
// keeps the score where it is on a jump to the current frame that nothing
// edited: what the frame's channels hold now is read, not the score's copy.
TEST(FilmLoopSprite, ARestartRequestKeepsTheScoreOnTheCurrentFrameUnlessItWasEdited) {
    struct Row {
        const char *name;
        int32_t level, frame, edited;
        bool kept;
        int32_t pendingAfter;
    };
    const Row rows[] = {
        {"asked, the current frame", 0x850, 2, 0, true, 0},    {"asked, release level 0x600", 0x600, 2, 0, true, 0},
        {"asked, release level 0x500", 0x500, 2, 0, false, 1}, {"asked, the frame edited", 0x850, 2, 1, false, 0},
        {"asked, another frame", 0x850, 1, 0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PlayedFile f;
        ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "restart.dir"));
        f.NextFrame();
        ASSERT_EQ(GetPlayerFrame(f.score), 2);
        ASSERT_EQ(PlayerChannel(f.score, 0)->locH, 50);
        // The channel's record in the frame moves 7 to the right.
        uint8_t *current = nullptr;
        OpenFrameChannels(f.score->frames, &current, nullptr);
        uint8_t *record = SpriteRecordAt(current, 1);
        record[kSpriteLocH] = 0;
        record[kSpriteLocH + 1] = 57;
        CloseFrameChannels(f.score->frames, &current, nullptr);
        const int32_t level = f.movie->record->releaseLevel;
        f.movie->record->releaseLevel = row.level;
        f.score->frameEdited = row.edited;
        f.movie->record->stage->spriteEventPending = 1;
        EXPECT_EQ(SeekPlayerToFrame(f.score, row.frame), row.frame);
        EXPECT_EQ(PlayerChannel(f.score, 0)->locH, row.kept ? 57 : 50);
        EXPECT_EQ(f.movie->record->stage->spriteEventPending, row.pendingAfter);
        f.movie->record->stage->spriteEventPending = 0;
        f.movie->record->releaseLevel = level;
    }
}

// A film loop's sprite shows its own member and the members of its score.
TEST(FilmLoopSprite, TheMembersOfTheLoopsScoreAreOnTheStage) {
    FixtureMovie loop = LoopScore();
    loop.sprites[0].type = 1; // member 1's bitmap in place of the square
    FixtureMovie m = FilmLoopMovie(loop);
    m.members.push_back({1, 1, "Ball", FixtureBytes(23, 0)});
    m.members.push_back({3, 1, "Unused", FixtureBytes(23, 0)});
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "onstage.dir"));
    f.Tick();
    ASSERT_NE(NestedPlayerOf(PlayerChannel(f.score, 0)), nullptr);
    for (int32_t number : {1, 2, 3}) {
        CastMember *member = f.Member(number);
        ASSERT_NE(member, nullptr) << number;
        EXPECT_EQ(IsMemberOnStage(f.score, member->ref), number != 3 ? 1 : 0) << "member " << number;
    }
}

TEST(FilmLoopSprite, NestsNineteenLevelsAndASetUpInADepthTwentyPlayerFails) {
    // A loop whose score shows itself, centred in its own box.
    FixtureMovie self;
    self.frames = 2;
    self.channels = 1;
    self.sprites = {NestedSprite(17, 1, 1, 2, 2, 20, 15, 40, 30)};
    self.sprites[0].castIndex = kOwnCast;
    FixtureMovie m = BlueStage();
    m.frames = 3;
    m.members.push_back({2, 2, "Self", NestedRecord(0, 0, 40, 30, 14), 0, {{kSCQV, FixtureScoreBody(self)}}});
    m.sprites = {NestedSprite(17, 1, 1, 3, 2, 50, 40, 40, 30)};
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "self.dir"));
    f.NextFrame();
    f.NextFrame();
    int32_t nestedPlayers = 0;
    ScorePlayer *p = f.score;
    while (ScorePlayer *next = NestedPlayerOf(PlayerChannel(p, 0))) {
        ++nestedPlayers;
        EXPECT_EQ(GetPlayerDepth(next), nestedPlayers + 1);
        p = next;
    }
    EXPECT_EQ(nestedPlayers, 19);
    EXPECT_EQ(GetPlayerDepth(p), 20);
    // The deepest player's own film-loop sprite was refused and released.
    SpriteChannel *deepest = PlayerChannel(p, 0);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->drawKind, kDrawKindNone);
    EXPECT_EQ(PrepareFilmLoopSprite(p, deepest, kChangeMember), 0);
    EXPECT_EQ(deepest->kindArea[kKindNestedPlayer], 0);
}

TEST(FilmLoopMember, TheScoreComesBackByteForByteThroughSaveAndLoad) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "save1.dir"));
    f.NextFrame();
    CastMember *loop = f.Member(2);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(loop->type, kMemberTypeFilmLoop);
    ASSERT_NE(NestedDataOf(loop)->score, nullptr);
    const std::vector<uint8_t> before = ProducedScore(loop, f.score);
    ASSERT_GT(before.size(), 20u);
    // The member's media changed, so the save writes its score again.
    MemberMediaChanged(f.score, loop);
    FileSpec out = LocalFileSpec(Folder() + "/save2.dir");
    ASSERT_EQ(SaveMovieFile(f.record, nullptr, &out, 0), 1) << f.Es()->errors.current.text;

    PlayedFile g;
    g.path = Folder() + "/save2.dir";
    ASSERT_TRUE(g.LoadWritten());
    g.NextFrame();
    CastMember *again = g.Member(2);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->type, kMemberTypeFilmLoop);
    ASSERT_NE(NestedDataOf(again)->score, nullptr);
    EXPECT_EQ(ProducedScore(again, g.score), before);
    // The type record too, field by field.
    EXPECT_EQ(NestedDataOf(again)->storedWord, 0x1234);
    EXPECT_EQ(NestedDataOf(again)->rect[2], 40);
    EXPECT_EQ(NestedDataOf(again)->rect[3], 30);
    EXPECT_EQ(NestedDataOf(again)->flags, 14u);

    // A second save of the reloaded movie writes the same SCQV bytes.
    MemberMediaChanged(g.score, again);
    FileSpec out3 = LocalFileSpec(Folder() + "/save3.dir");
    ASSERT_EQ(SaveMovieFile(g.record, nullptr, &out3, 0), 1);
    std::vector<uint8_t> second = FilmLoopChunkOf(Folder() + "/save2.dir"),
                         third = FilmLoopChunkOf(Folder() + "/save3.dir");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second, third);
    EXPECT_EQ(second, before);
}

TEST(FilmLoopMember, PropertiesAndBadScoreBytes) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(FilmLoopMovie(LoopScore()), "props.dir"));
    CastMember *loop = f.Member(2);
    ASSERT_NE(loop, nullptr);
    auto get = [&](int32_t property) {
        SnvMemberValue v{};
        EXPECT_EQ(SendMemberOp(loop, f.score, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(&v)), 1);
        return static_cast<int64_t>(v.word[0]);
    };
    // Flags 14: bit 5 clear (loop on), bit 1 set (scaled: crop reads 0), bit 0 clear.
    EXPECT_EQ(get(kMemberPropLoop), 1);
    EXPECT_EQ(get(kMemberPropCrop), 0);
    EXPECT_EQ(get(kMemberPropCentreFlag), 0);
    EXPECT_EQ(get(kMemberPropCentre), 20);
    SnvMemberValue off{};
    off.word[0] = 0;
    EXPECT_EQ(SendMemberOp(loop, f.score, kMemberOpSetProperty, kMemberPropLoop, reinterpret_cast<intptr_t>(&off)), 1);
    EXPECT_EQ(get(kMemberPropLoop), 0);
    EXPECT_NE(NestedDataOf(loop)->flags & kNestedFlagNoLoop, 0u);
    // Score data out and back in through property 73.
    ASSERT_TRUE(LoadMemberIfNeeded(f.score, loop));
    SnvMemberValue data{};
    ASSERT_EQ(
        SendMemberOp(loop, f.score, kMemberOpGetProperty, kMemberPropScoreData, reinterpret_cast<intptr_t>(&data)), 1);
    ASSERT_NE(data.word[0], 0);
    EXPECT_EQ(
        SendMemberOp(loop, f.score, kMemberOpSetProperty, kMemberPropScoreData, reinterpret_cast<intptr_t>(&data)), 1);
    KvlDisposeHandle(reinterpret_cast<KvlHandle>(data.word[0]));
    // A handle that is no score list is refused before anything walks it.
    KvlHandle before = NestedDataOf(loop)->score;
    KvlHandle junk = KvlNewHandle(40);
    std::memset(KvlHandleData(junk), 0xA5, 40);
    SnvMemberValue bogus{};
    bogus.word[0] = reinterpret_cast<SnvWord>(junk);
    EXPECT_EQ(
        SendMemberOp(loop, f.score, kMemberOpSetProperty, kMemberPropScoreData, reinterpret_cast<intptr_t>(&bogus)), 0);
    EXPECT_EQ(NestedDataOf(loop)->score, before);
    KvlDisposeHandle(junk);
    ScoreHeader header{};
    ASSERT_TRUE(GetScoreHeader(NestedDataOf(loop)->score, &header));
    EXPECT_EQ(header.frameCount, 3u);
    // Damaged score bytes are refused and the member keeps its score.
    KvlHandle kept = NestedDataOf(loop)->score;
    struct Bad {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Bad> bad = {
        {"empty", {}},
        {"short header", {0, 0, 0, 20, 0, 0, 0, 20}},
        {"length past the end", {0, 0, 0x40, 0, 0, 0, 0, 20, 0, 0, 0, 1, 0, 13, 0, 48, 3, 0xEE, 0, 2, 0, 40, 0, 0}},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(TakeFilmLoopScore(f.score, loop, b.bytes.data(), b.bytes.size(), 0), 0) << b.what;
        EXPECT_EQ(NestedDataOf(loop)->score, kept) << b.what;
    }
    // Score data for a member of another type: -121.
    CastMember *bitmap = f.Member(1);
    KvlHandle body = ScoreBodyToFile(NestedDataOf(loop)->score);
    ASSERT_NE(body, nullptr);
    ClearSessionError(f.Es());
    EXPECT_EQ(
        TakeFilmLoopScore(f.score, bitmap, static_cast<uint8_t *>(KvlHandleData(body)), KvlGetHandleSize(body), 0), 0);
    EXPECT_EQ(GetSessionError(f.Es()), kErrIllegalMember);
    KvlDisposeHandle(body);
    // Readiness without a loaded score is 0.
    UnloadMember(f.score, loop, 0);
    int32_t ready = 7;
    EXPECT_EQ(SendMemberOp(loop, f.score, kMemberOpPrepare, reinterpret_cast<intptr_t>(&ready)), 1);
    EXPECT_EQ(ready, 0);
}

// ---- member walks ----------------------------------------------------------------------------

int32_t Record(MovieRecord *, CastMember *member, void *arg) {
    static_cast<std::vector<int32_t> *>(arg)->push_back(MemberNumber(member));
    return 1;
}

TEST(MemberWalk, EachMemberOnceIncludingThoseInsideFilmLoops) {
    // Member 3 (a bitmap) is shown only inside the loop; member 1 in 500 frames.
    FixtureMovie inner = LoopScore();
    FixtureSprite insideBitmap{2, 1, 3, kOwnCast, 3, 0, 0, 4, 4, 0};
    inner.sprites.push_back(insideBitmap);
    FixtureMovie m = FilmLoopMovie(inner);
    m.members[2] = {3, 1, "Inside", FixtureBytes(23, 0)};
    m.frames = 500;
    m.sprites = {NestedSprite(17, 1, 1, 500, 2, 50, 40, 40, 30), FixtureSprite{2, 1, 500, 1, 1, 0, 0, 4, 4, 1}};
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "walk.dir"));
    std::vector<int32_t> seen;
    ScoreFrameBuffer *frames = MovieScoreFrames(f.record);
    EXPECT_EQ(WalkFrameRange(f.record, frames, 1, 1, 500, Record, &seen), 500);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 1}));
    // Without recursion the loop's own members are not offered.
    seen.clear();
    EXPECT_EQ(WalkFrameRange(f.record, frames, 0, 0, 10, Record, &seen), 10);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 1}));
    // A stop answer ends the walk before the frame completes.
    seen.clear();
    EXPECT_EQ(WalkFrameRange(
                  f.record, frames, 1, 1, 500,
                  [](MovieRecord *, CastMember *member, void *arg) -> int32_t {
                      static_cast<std::vector<int32_t> *>(arg)->push_back(MemberNumber(member));
                      return MemberNumber(member) == 3 ? 0 : 1;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3}));
    // Ranges out of order walk nothing; the visited marks are gone after a walk.
    seen.clear();
    EXPECT_EQ(WalkFrameRange(f.record, frames, 1, 5, 4, Record, &seen), 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f.Member(1)->queueFlags & kMemberVisited, 0u);
    // Measuring counts each member once.
    int64_t each = 0;
    for (int32_t n : {1, 2, 3})
        SendMemberOp(f.Member(n), f.score, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&each));
    EXPECT_GT(each, 0);
    EXPECT_EQ(FrameRangeMemorySize(f.record, 1, 500), each);
    // With no sprite holding them, preloading the range loads every member,
    // the film loop's own members too.
    ClearPlayerChannels(f.score);
    EXPECT_EQ(UnloadFrameRange(f.record, 1, 500), 500);
    for (int32_t n : {1, 2, 3}) UnloadMember(f.score, f.Member(n), 0);
    int32_t error = 0;
    EXPECT_EQ(PreloadFrameRange(f.record, 1, 500, &error), 500);
    for (int32_t n : {1, 2, 3}) EXPECT_NE(f.Member(n)->flags & kMemberLoaded, 0u) << n;
    EXPECT_EQ(error, 0);
}

TEST(MemberWalk, AFilmLoopThatShowsItselfIsOfferedOnce) {
    FixtureMovie self;
    self.frames = 2;
    self.channels = 1;
    self.sprites = {NestedSprite(17, 1, 1, 2, 2, 20, 15, 40, 30)};
    self.sprites[0].castIndex = kOwnCast;
    FixtureMovie m = BlueStage();
    m.frames = 2;
    m.members.push_back({2, 2, "Self", NestedRecord(0, 0, 40, 30, 14), 0, {{kSCQV, FixtureScoreBody(self)}}});
    m.sprites = {NestedSprite(17, 1, 1, 2, 2, 50, 40, 40, 30)};
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "walkself.dir"));
    std::vector<int32_t> seen;
    EXPECT_EQ(WalkFrameRange(f.record, MovieScoreFrames(f.record), 1, 1, 2, Record, &seen), 2);
    EXPECT_EQ(seen, (std::vector<int32_t>{2}));
}

// Bitmap 1 in frames 1-2, bitmap 4 in frames 5-6, and (with `badLoop`)
// film loop 5, whose score cannot be read, in frame 5.
FixtureMovie RangedMovie(bool badLoop) {
    FixtureMovie m = BlueStage();
    m.frames = 6;
    m.members.push_back({4, 1, "Later", FixtureBytes(23, 0)});
    m.sprites = {FixtureSprite{1, 1, 2, 1, 1, 0, 0, 4, 4, 0}, FixtureSprite{2, 5, 6, 1, 4, 0, 0, 4, 4, 0}};
    if (badLoop) {
        m.members.push_back(
            {5, 2, "Broken", NestedRecord(0, 0, 40, 30, 14), 0, {{kSCQV, std::vector<uint8_t>(9, 0xEE)}}});
        m.sprites.push_back(NestedSprite(17, 3, 5, 5, 5, 50, 40, 40, 30));
    }
    return m;
}

bool Loaded(MovieRecord *record, int32_t number) {
    CastMember *m = GetMemberByMovieRef(record, static_cast<uint32_t>(number) << 16 | 1);
    return m != nullptr && (m->flags & kMemberLoaded) != 0;
}

TEST(MemberWalk, APreloadedMovieReadsTheMembersOfItsFrameRangeAndOfItsFirstFrames) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(BlueStage(), "rangehost.dir"));
    struct Case {
        const char *what;
        uint16_t preloadFrames;
        int32_t first, last, loadFlags;
        bool one, four;
    };
    const Case cases[] = {
        {"frames 5-6 asked", 0, 5, 6, 0, false, true},
        {"frames 1-2 asked", 0, 1, 2, 0, true, false},
        {"no range", 0, 0, 0, 0, false, false},
        {"the file asks for its first two frames", 2, 0, 0, 0, true, false},
        {"the file's frames and a range", 2, 5, 6, 0, true, true},
        {"the load skips the file's frames", 2, 0, 0, kLoadNoPreload, false, false},
    };
    int32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureMovie m = RangedMovie(false);
        m.preloadFrames = c.preloadFrames;
        const std::string path = Folder() + "/ranged" + std::to_string(n++) + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
        FileSpec spec = LocalFileSpec(path);
        ASSERT_EQ(PreloadMovieRecord(f.movie, &spec, c.first, c.last, c.loadFlags, 0, 0, "", 1), 1);
        KvlHandle handle = TakePreloadedMovieRecord(f.Es(), &spec, 0);
        ASSERT_NE(handle, nullptr);
        auto *record = static_cast<MovieRecord *>(KvlHandleData(handle));
        EXPECT_EQ(Loaded(record, 1), c.one);
        EXPECT_EQ(Loaded(record, 4), c.four);
        EXPECT_FALSE(Loaded(record, 2)) << "a member no frame shows stays unread";
        EXPECT_EQ(UnloadPreloadedMovie(f.Es(), &spec), 1);
    }
}

TEST(MemberWalk, AFileWhoseFirstFramesHoldAMemberThatCannotLoadStillLoads) {
    FixtureMovie m = RangedMovie(true);
    m.preloadFrames = 6;
    PlayedFile f;
    ASSERT_TRUE(f.Load(m, "brokenfirst.dir"));
    EXPECT_EQ(f.record->loaded, 1);
    EXPECT_FALSE(Loaded(f.record, 5));
    EXPECT_EQ(GetSessionError(f.Es()), 0) << "the failed member leaves no error behind";
}

TEST(MemberWalk, TheFrameRangeCallsOfTheHostInterface) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(RangedMovie(true), "rangeapi.dir"));
    ClearPlayerChannels(f.score);
    for (int32_t n : {1, 4, 5}) UnloadMember(f.score, f.Member(n), 0);
    // Frames 1-2 load member 1 only; the check passes.
    EXPECT_EQ(ApiPreloadFramesChecked(f.movie, nullptr, 1, 2), 1);
    EXPECT_TRUE(Loaded(f.record, 1));
    EXPECT_FALSE(Loaded(f.record, 4));
    // Frame 5 holds the film loop whose score cannot be read: the check fails.
    EXPECT_EQ(ApiPreloadFramesChecked(f.movie, nullptr, 5, 6), 0);
    // The plain preload goes past it and loads member 4 of frame 6 too.
    UnloadMember(f.score, f.Member(4), 0);
    EXPECT_EQ(ApiPreloadFrameRange(f.movie, nullptr, 5, 6, 0), 6);
    EXPECT_TRUE(Loaded(f.record, 4));
    EXPECT_FALSE(Loaded(f.record, 5));
    // Measured: each loaded member of the range once.
    int64_t each = 0;
    for (int32_t n : {1, 4, 5})
        SendMemberOp(f.Member(n), f.score, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&each));
    EXPECT_GT(each, 0);
    EXPECT_EQ(ApiFrameRangeMemorySize(f.movie, nullptr, 1, 6), each);
    // Unloading frames 5-6 lets member 4 go and keeps member 1.
    EXPECT_EQ(ApiUnloadFrameRange(f.movie, nullptr, 5, 6), 6);
    EXPECT_FALSE(Loaded(f.record, 4)) << "the walk reads no media of what it unloads";
    EXPECT_TRUE(Loaded(f.record, 1));
    // No movie: nothing happens.
    EXPECT_EQ(ApiPreloadFrameRange(nullptr, nullptr, 1, 6, 0), 0);
    EXPECT_EQ(ApiFrameRangeMemorySize(nullptr, nullptr, 1, 6), 0);
    EXPECT_EQ(ApiPreloadFramesChecked(nullptr, nullptr, 1, 6), 0);
}

TEST(MemberRange, PurgingMembersInTableOrderThroughExport279) {
    auto purge = Ordinal<uint32_t (*)(EngineMovie *, ScorePlayer *, uint32_t, uint32_t, int32_t)>(279);
    ASSERT_NE(purge, nullptr);
    PlayedFile f;
    ASSERT_TRUE(f.Load(RangedMovie(false), "purge.dir"));
    auto ref = [](int32_t member) { return static_cast<uint32_t>(member) << 16 | 1u; };
    for (int32_t unload : {0, 1}) {
        SCOPED_TRACE(unload);
        ClearPlayerChannels(f.score);
        for (int32_t n : {1, 2, 4}) ASSERT_TRUE(LoadMemberNow(f.score, f.Member(n), 0)) << n;
        // A member in use stays; an unused one in the range goes; one past it stays.
        ASSERT_TRUE(UseMember(f.score, f.Member(1)));
        EXPECT_EQ(purge(f.movie, nullptr, ref(1), ref(2), unload), ref(2));
        EXPECT_TRUE(Loaded(f.record, 1));
        EXPECT_FALSE(Loaded(f.record, 2));
        EXPECT_TRUE(Loaded(f.record, 4));
        UnuseMember(f.Member(1));
        // A member whose media changed is never dropped.
        f.Member(4)->changeFlags |= kChangeMedia;
        EXPECT_EQ(purge(f.movie, nullptr, ref(1), ref(4), unload), ref(4));
        EXPECT_FALSE(Loaded(f.record, 1));
        EXPECT_TRUE(Loaded(f.record, 4));
        f.Member(4)->changeFlags &= ~kChangeMedia;
    }
    EXPECT_EQ(purge(nullptr, nullptr, ref(1), ref(4), 0), 0u);
}

// ---- linked movies ---------------------------------------------------------------------------

struct Message {
    StageContext *stage;
    int32_t message;
};
std::vector<Message> g_messages;
int32_t LogMessage(StageContext *stage, ScorePlayer *, int32_t message) {
    g_messages.push_back({stage, message});
    return 1;
}
struct MessageLog {
    MessageLog() {
        g_messages.clear();
        NestedMovieMessageHooks hooks{LogMessage};
        SetNestedMovieMessageHooks(&hooks);
    }
    ~MessageLog() { SetNestedMovieMessageHooks(nullptr); }
};
const char *MessageName(int32_t m) {
    static const char *names[] = {"prepareMovie", "prepareFrame", "startMovie", "enterFrame", "exitFrame", "stopMovie"};
    return m >= 0 && m < 6 ? names[m] : "?";
}
std::string Names() {
    std::string out;
    for (const Message &m : g_messages) out += std::string(out.empty() ? "" : " ") + MessageName(m.message);
    return out;
}

// A 40 x 30 child movie: a green square moving right by 4 from (2, 2).
FixtureMovie ChildMovie() {
    FixtureMovie c;
    c.stageBottom = 30;
    c.stageRight = 40;
    c.frames = 4;
    c.sprites = {Shape(1, 1, 4, 2, 2, 8, 8, 4, 0, 255, 0)};
    return c;
}

FixtureMovie LinkingMovie(const std::string &childPath, uint32_t flags, int32_t lastFrame) {
    FixtureMovie m = BlueStage();
    m.frames = 6;
    FixtureMember linked{2, 9, "Child", NestedRecord(0, 0, 40, 30, flags), 1};
    linked.linkedPath = childPath;
    m.members.push_back(linked);
    m.sprites = {NestedSprite(18, 1, 1, lastFrame, 2, 50, 40, 40, 30)};
    return m;
}

TEST(LinkedMovieSprite, PlaysInsideTheSpriteWithItsMessagesInOrderAndStopMovieOnDisposal) {
    const std::string child = Folder() + "/child.dir";
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(ChildMovie())));
    MessageLog log;
    PlayedFile f;
    ASSERT_TRUE(f.Load(LinkingMovie(child, 14 | kNestedFlagScripts, 3), "linking.dir"));
    f.Tick();
    CastMember *member = f.Member(2);
    ASSERT_NE(member, nullptr);
    MovieRecord *linked = LinkedMovieRecord(member);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(LinkedMovieDepth(linked), 1);
    SpriteChannel *c = PlayerChannel(f.score, 0);
    ASSERT_EQ(c->drawKind, kDrawKindMovie);
    ScorePlayer *nested = NestedPlayerOf(c);
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested, linked->player) << "the nested player is a copy that owns its own records";
    EXPECT_NE(nested->frames, linked->player->frames);
    EXPECT_EQ(Names(), "prepareMovie prepareFrame startMovie enterFrame");
    for (const Message &m : g_messages) EXPECT_EQ(m.stage, linked->stage);
    for (int32_t frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(GetPlayerFrame(f.score), frame);
        EXPECT_EQ(GetPlayerFrame(nested), frame);
        Expected e(100, 80, kBlue);
        e.Fill({30 + 2 + 4 * (frame - 1), 25 + 2, 30 + 10 + 4 * (frame - 1), 25 + 10}, kGreen);
        EXPECT_EQ(Compare(f, e), "") << "frame " << frame;
        if (frame < 3) f.NextFrame();
    }
    EXPECT_EQ(Names(), "prepareMovie prepareFrame startMovie enterFrame exitFrame prepareFrame enterFrame "
                       "exitFrame prepareFrame enterFrame");
    // Frame 4 has no sprite: the channel goes, and with it the nested movie.
    f.NextFrame();
    EXPECT_EQ(PlayerChannel(f.score, 0)->drawKind, kDrawKindNone);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(MessageName(g_messages.back().message), std::string("stopMovie"));
    EXPECT_EQ(g_messages.back().stage, linked->stage);
    // The linked movie's own player is its record's again.
    EXPECT_EQ(linked->stage->player, linked->player);
    EXPECT_EQ(Compare(f, Expected(100, 80, kBlue)), "");
}

TEST(LinkedMovieSprite, WithoutScriptsEnabledItOnlySteps) {
    const std::string child = Folder() + "/quiet.dir";
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(ChildMovie())));
    MessageLog log;
    PlayedFile f;
    ASSERT_TRUE(f.Load(LinkingMovie(child, 14, 6), "quietlinking.dir"));
    f.NextFrame();
    f.NextFrame();
    ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(GetPlayerFrame(f.score), 3);
    EXPECT_EQ(GetPlayerFrame(nested), 3);
    EXPECT_EQ(Names(), "");
}

TEST(LinkedMovie, AMovieThatLinksItselfStopsWithAClearError) {
    PlayedFile f;
    const std::string path = Folder() + "/selfish.dir";
    ASSERT_TRUE(f.Write(LinkingMovie(path, 14, 6), "selfish.dir"));
    ASSERT_TRUE(f.LoadWritten());
    for (int32_t i = 0; i < 3; ++i) f.NextFrame();
    CastMember *member = f.Member(2);
    ASSERT_NE(member, nullptr);
    // The chain of linked movies stops at the limit.
    int32_t depth = 0;
    for (MovieRecord *r = LinkedMovieRecord(member); r != nullptr;) {
        ++depth;
        EXPECT_EQ(r->linkedDepth, depth);
        ASSERT_LT(depth, 25);
        CastMember *inner = GetMemberByMovieRef(r, 2u << 16 | 1);
        r = inner != nullptr ? LinkedMovieRecord(inner) : nullptr;
    }
    EXPECT_EQ(depth, kNestingLimit - 1);
    EXPECT_EQ(f.tickError, kErrLinkedMovieTooDeep);
    EXPECT_NE(f.tickText.find("selfish.dir"), std::string::npos) << f.tickText;
    EXPECT_NE(f.tickText.find("links itself"), std::string::npos) << f.tickText;
}

TEST(LinkedMovie, TakesTheRecordTheSessionPreloadedForItsFile) {
    const std::string child = Folder() + "/preloadedchild.dir";
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(ChildMovie())));
    PlayedFile f;
    ASSERT_TRUE(f.Load(LinkingMovie(child, 14, 6), "preloadlinking.dir"));
    CastMember *member = f.Member(2);
    ASSERT_NE(member, nullptr);
    // Close the movie the load opened, read the file ahead into the
    // session's list, then replace the file: the member must show what was
    // preloaded, not read the file again.
    ClearPlayerChannels(f.score);
    UnloadMember(f.score, member, 0);
    ASSERT_EQ(LinkedMovieRecord(member), nullptr);
    FileSpec spec = LocalFileSpec(child);
    ASSERT_EQ(PreloadMovieRecord(f.movie, &spec, 1, 4, 0, 0, 0, "", 1), 1);
    KvlHandle handle = TakePreloadedMovieRecord(f.Es(), &spec, 0);
    ASSERT_NE(handle, nullptr);
    auto *preloaded = static_cast<MovieRecord *>(KvlHandleData(handle));
    FixtureMovie other = ChildMovie();
    other.frames = 9;
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(other)));

    ASSERT_EQ(LoadMemberNow(f.score, member, 0), 1);
    EXPECT_EQ(LinkedMovieRecord(member), preloaded);
    EXPECT_EQ(FindPreloadedMovie(f.Es(), &spec), 0) << "the record left the session's list";
    EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(preloaded)), 4);
    EXPECT_EQ(preloaded->linkedMovie, 1);
    EXPECT_EQ(preloaded->linkedDepth, 1);
    EXPECT_EQ(preloaded->player->childPlayer, 1);
    EXPECT_EQ(NestedDataOf(member)->rect[2], 40);
    EXPECT_EQ(NestedDataOf(member)->rect[3], 30);
    // It plays in the sprite as a movie opened from its file would.
    f.NextFrame();
    ScorePlayer *nested = NestedPlayerOf(PlayerChannel(f.score, 0));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->record, preloaded);
    const int32_t frame = GetPlayerFrame(f.score);
    Expected e(100, 80, kBlue);
    e.Fill({30 + 2 + 4 * (frame - 1), 25 + 2, 30 + 10 + 4 * (frame - 1), 25 + 10}, kGreen);
    EXPECT_EQ(Compare(f, e), "");
    // Closing the member disposes the record once (the session's list no
    // longer holds it).
    ClearPlayerChannels(f.score);
    UnloadMember(f.score, member, 0);
    EXPECT_EQ(LinkedMovieRecord(member), nullptr);
}

TEST(LinkedMovie, ANewMemberTakesTheStageSizeOfItsFile) {
    FixtureMovie small = ChildMovie();
    small.stageRight = 120;
    small.stageBottom = 70;
    const std::string child = Folder() + "/sized.dir";
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(small)));
    const std::string junk = Folder() + "/notamovie.dir";
    ASSERT_TRUE(WriteFixtureFile(junk, std::vector<uint8_t>(64, 0x5A)));
    PlayedFile f;
    ASSERT_TRUE(f.Load(BlueStage(), "sizing.dir"));
    struct Case {
        std::string path;
        int32_t width, height;
    };
    int32_t number = 10;
    for (const Case &c : {Case{child, 120, 70}, Case{junk, 640, 480}, Case{Folder() + "/absent.dir", 640, 480}}) {
        SCOPED_TRACE(c.path);
        FileSpec spec = LocalFileSpec(c.path);
        ASSERT_NE(f.Member(1), nullptr);
        const uint32_t ref = MakeMemberRef(MemberRefCastLib(f.Member(1)->ref), number);
        ASSERT_EQ(CreateMember(f.score, f.Es(), ref, kMemberTypeMovie, &spec, nullptr, 1, 0, 0, nullptr), 1);
        CastMember *member = GetMemberByRef(f.Es(), ref);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(NestedDataOf(member)->rect[0], 0);
        EXPECT_EQ(NestedDataOf(member)->rect[1], 0);
        EXPECT_EQ(NestedDataOf(member)->rect[2], c.width);
        EXPECT_EQ(NestedDataOf(member)->rect[3], c.height);
        ++number;
    }
    EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(f.record)), BlueStage().frames) << "the playing movie is untouched";
}

// ---- linked files found through the host -----------------------------------------------------

std::string g_locateAnswer;
int32_t g_locateCalls = 0;
void Locate(intptr_t *request) {
    ++g_locateCalls;
    if (g_locateAnswer.empty()) return;
    auto *out = reinterpret_cast<FileSpec *>(request[3]);
    SnvFileSpecFromPath(out, SNV_LOCATION_LOCAL, g_locateAnswer.c_str());
    request[7] = 1;
}

TEST(LinkedFile, AMissingFileIsFoundThroughTheHostOnceOrMarkedMissing) {
    const std::string child = Folder() + "/found.dir";
    ASSERT_TRUE(WriteFixtureFile(child, FixtureMovieBytes(ChildMovie())));
    for (bool answers : {true, false}) {
        g_locateCalls = 0;
        g_locateAnswer = answers ? child : "";
        PlayedFile f;
        f.host.record.word[HR_LOCATE_FILE] = reinterpret_cast<SnvWord>(&Locate);
        ASSERT_TRUE(f.Load(LinkingMovie(Folder() + "/nowhere/gone.dir", 14, 6), answers ? "lost1.dir" : "lost2.dir"));
        for (int32_t i = 0; i < 3; ++i) f.NextFrame();
        CastMember *member = f.Member(2);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(g_locateCalls, 1) << answers;
        if (answers) {
            EXPECT_NE(member->flags & kMemberLinkLocated, 0u);
            ASSERT_NE(LinkedMovieRecord(member), nullptr);
            EXPECT_NE(NestedPlayerOf(PlayerChannel(f.score, 0)), nullptr);
        } else {
            EXPECT_NE(member->flags & kMemberLinkMissing, 0u);
            EXPECT_EQ(LinkedMovieRecord(member), nullptr);
            // The sprite keeps its channel but shows nothing.
            EXPECT_EQ(PlayerChannel(f.score, 0)->drawKind, kDrawKindMovie);
            EXPECT_EQ(NestedPlayerOf(PlayerChannel(f.score, 0)), nullptr);
            FileSpec spec{};
            EXPECT_EQ(GetMemberLinkedFile(f.record, member, &spec, 1), 0);
            EXPECT_EQ(g_locateCalls, 1);
        }
    }
}

} // namespace
