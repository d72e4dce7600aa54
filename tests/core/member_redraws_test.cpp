// Sprites after their members change: a change of a shown member redraws
// its sprites and nothing else, an erased member's sprite lets go of it, a
// member made in a slot a sprite names shows at once, a member that moves in
// memory is found again, and a cast file attached to a movie cast entry
// (export 352, selector 2) is what its sprites show afterwards.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "chunkfile/movie_load.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"

#include "play_fixture.h"
#include "support/movie_file_writer.h"

namespace {

std::string TempPath(const char *name) { return "/tmp/snv_redraw_" + std::to_string(getpid()) + "_" + name; }

// Sprite 1 shows member 1 at 20, 40; sprite 2 names member 5, an empty
// slot. Both are stretched to the score's size.
FixtureMovie TwoSprites() {
    FixtureMovie f;
    f.sprites = {{1, 1, 1 << 30, 1, 1, 40, 20, 32, 32, 0}, {2, 1, 1 << 30, 1, 5, 100, 200, 16, 16, 0}};
    for (FixtureSprite &s : f.sprites) s.ink = 0x80;
    return f;
}

struct ShownMovie : PlayingMovie {
    std::string path;
    ~ShownMovie() {
        if (!path.empty()) unlink(path.c_str());
    }
    bool Show(const FixtureMovie &fixture, const char *name = "movie.dir") {
        path = TempPath(name);
        if (!WriteFixtureFile(path, FixtureMovieBytes(fixture)) || !Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        if (LoadFile(path) != 1) return false;
        Ordinal<decltype(&ApiRefreshStage)>(55)(movie); // shown: nothing waits
        return score->stage != nullptr && score->stage->update.pending == 0;
    }
    SpriteChannel *Channel(int32_t n) { return PlayerChannel(score, n - 1); }
    uint32_t Ref(int32_t member) { return MovieRefToMemberRef(record, static_cast<uint32_t>(member) << 16 | 1u); }
    CastMember *Member(int32_t member) { return GetMemberByRef(Engine(), Ref(member)); }
    // Whether a rect of the update list covers the rect.
    bool Waits(const StageRect &r) {
        const StageRectList &list = score->stage->update.rects;
        for (int32_t i = 0; i < list.count; ++i) {
            const StageRect &u = list.rects[i];
            if (u.left <= r.left && u.top <= r.top && u.right >= r.right && u.bottom >= r.bottom) return true;
        }
        return false;
    }
    void Shown() { Ordinal<decltype(&ApiRefreshStage)>(55)(movie); }
};

TEST(MemberRedraws, AChangeRedrawsTheSpritesShowingTheMemberAndNoOthers) {
    struct Row {
        const char *what;
        int32_t member;
        uint32_t flags;
        bool redraws;
    } rows[] = {
        {"media of the shown member", 1, kChangeMedia, true},
        {"attributes of the shown member", 1, kChangeAttributes, true},
        {"a redraw only", 1, kChangeRedrawOnly, true},
        {"a change that only matters for saving", 1, kChangeOther, false},
        {"a member no sprite shows", 2, kChangeMedia, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ShownMovie m;
        ASSERT_TRUE(m.Show(TwoSprites()));
        const StageRect before = m.Channel(1)->boundingRect;
        ASSERT_GT(before.right, before.left);
        ASSERT_EQ(MemberChanged(m.score, m.Member(row.member), row.flags), 1);
        EXPECT_EQ(m.score->stage->update.pending, row.redraws ? 1 : 0);
        EXPECT_EQ(m.Waits(before), row.redraws);
    }
}

TEST(MemberRedraws, ErasedMembersLeaveTheirSpritesAndNewOnesShowAtOnce) {
    ShownMovie m;
    ASSERT_TRUE(m.Show(TwoSprites()));
    SpriteChannel *one = m.Channel(1), *two = m.Channel(2);
    const StageRect shown = one->boundingRect;
    ASSERT_GT(shown.right, shown.left);
    EXPECT_EQ(two->drawKind, kDrawKindNone) << "member 5 does not exist yet";

    ASSERT_EQ(EraseMember(m.score, m.Engine(), m.Ref(1)), 1);
    EXPECT_TRUE(one->member == nullptr || one->member->type == kMemberTypeNone)
        << "the sprite holds nothing of the erased member";
    EXPECT_EQ(one->drawKind, kDrawKindNone) << "it was released";
    EXPECT_TRUE(m.Waits(shown)) << "its old area is redrawn";

    m.Shown();
    ASSERT_EQ(CreateMember(m.score, m.Engine(), m.Ref(5), kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(two->member, m.Member(5));
    EXPECT_EQ(two->drawKind, kDrawKindBitmap) << "the sprite that named the slot shows the new member";
    EXPECT_EQ(m.score->stage->update.pending, 1);
}

TEST(MemberRedraws, SpritesFindTheirMembersAgainWhenTheSlotsMove) {
    ShownMovie m;
    ASSERT_TRUE(m.Show(TwoSprites()));
    SpriteChannel *one = m.Channel(1);
    ASSERT_EQ(one->member, m.Member(1));
    // Slots are kept in one growing list: many new members move member 1.
    for (int32_t n = 10; n < 200; ++n)
        ASSERT_EQ(CreateMember(m.score, m.Engine(), m.Ref(n), kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr),
                  1);
    EXPECT_EQ(one->member, m.Member(1)) << "the sprite's member is where the member now lives";
    EXPECT_EQ(MemberNumber(one->member), 1);
}

TEST(MemberRedraws, AnAttachedCastFileIsWhatTheEntrysSpritesShow) {
    // The movie's second cast is external; its sprite shows member 1 of it.
    std::string first = TempPath("first.cst"), second = TempPath("second.cst");
    FixtureMovie castA, castB;
    castA.members = {{1, 1, "Old", FixtureBytes(23, 0)}};
    castB.members = {{1, 4, "New", {}}, {2, 1, "Also", FixtureBytes(23, 0)}};
    ASSERT_TRUE(WriteFixtureFile(first, FixtureCastBytes(castA)));
    ASSERT_TRUE(WriteFixtureFile(second, FixtureCastBytes(castB)));
    FixtureMovie movie;
    movie.externalCasts = {{"Outside", first}};
    movie.sprites = {{1, 1, 1 << 30, 2, 1, 40, 20, 32, 32, 0}};
    ShownMovie m;
    ASSERT_TRUE(m.Show(movie));
    SpriteChannel *c = m.Channel(1);
    ASSERT_NE(c->member, nullptr);
    EXPECT_EQ(c->member->type, kMemberTypeBitmap);
    const int32_t before = GetMovieCastEntry(&m.record->castTable, 2)->castLib;

    auto info = Ordinal<decltype(&SetCastLibInfo)>(352);
    SnvWord record[2] = {reinterpret_cast<SnvWord>(second.c_str()), static_cast<SnvWord>(second.size())};
    ASSERT_EQ(info(m.movie, nullptr, 2, 2, record), 1);
    const int32_t after = GetMovieCastEntry(&m.record->castTable, 2)->castLib;
    EXPECT_NE(after, before);
    EXPECT_EQ(GetCastLib(m.Engine(), before), nullptr) << "the old library had no other user";
    ASSERT_NE(c->member, nullptr);
    EXPECT_EQ(c->member->type, kMemberTypePalette) << "the sprite shows member 1 of the new file";
    EXPECT_EQ(m.record->modified, 1);

    // Refusals: the internal cast, a missing file, no path. The record is cleared.
    const std::string missing = TempPath("missing.cst");
    struct Row {
        int32_t index;
        const char *path;
    } rows[] = {{1, second.c_str()}, {2, missing.c_str()}, {9, second.c_str()}};
    for (const Row &row : rows) {
        SnvWord bad[2] = {reinterpret_cast<SnvWord>(row.path), static_cast<SnvWord>(std::strlen(row.path))};
        EXPECT_EQ(info(m.movie, nullptr, row.index, 2, bad), 0) << row.index << " " << row.path;
        EXPECT_EQ(bad[0], 0);
        EXPECT_EQ(bad[1], 0);
    }
    EXPECT_EQ(GetMovieCastEntry(&m.record->castTable, 2)->castLib, after) << "a failed attach keeps the library";
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST(MemberRedraws, AMemberWhoseReferencesWereRemappedHasItsLinkedCastsJoinTheMovie) {
    // A cast file the session has open but the movie's table does not name.
    std::string outside = TempPath("outside.cst");
    FixtureMovie castFile;
    castFile.members = {{1, 4, "Colours", {}}};
    ASSERT_TRUE(WriteFixtureFile(outside, FixtureCastBytes(castFile)));
    ShownMovie m;
    ASSERT_TRUE(m.Show(TwoSprites()));
    FileSpec spec = LocalFileSpec(outside);
    CastLib *lib = NewCastLibDesc(m.Engine(), 1, &spec, m.record);
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(LoadCastLibFile(lib, m.record, 0), 1);
    const int32_t number = lib->number;
    // The internal cast links to it now, as a remap leaves it.
    CastLib *internal = GetCastLib(m.Engine(), GetMovieCastEntry(&m.record->castTable, 1)->castLib);
    if (internal->linkList == nullptr) internal->linkList = NewCastLinkList(internal->number);
    ASSERT_NE(CastLinkIndexOf(&internal->linkList, number), 0xFFFE);
    ASSERT_EQ(FindMovieCastIndex(m.record, number, 0), 0xFFFF);

    // A copy of member 1 whose links differ is stored with its references remapped.
    KvlHandle copy = CopyMemberToTemp(m.score, m.Engine(), m.Ref(1));
    ASSERT_NE(copy, nullptr);
    MemberTemp *temp = MemberTempOf(copy);
    DisposeCastLinkList(&temp->linkList);
    temp->linkList = NewCastLinkList(internal->number);
    ASSERT_NE(CastLinkIndexOf(&temp->linkList, number + 50), 0xFFFE); // a library of another session once
    ASSERT_EQ(StoreMemberFromTemp(m.score, m.Engine(), m.Ref(7), copy, 1, 1), 1);
    EXPECT_NE(FindMovieCastIndex(m.record, number, 0), 0xFFFF) << "the movie's casts were loaded again";
    ReleaseCastLib(m.Engine(), number); // the use this test made
    unlink(outside.c_str());
}

} // namespace
