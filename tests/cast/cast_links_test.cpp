// Cast libraries, the movie cast table and cast links on a session and movie
// built in memory: numbering and lookups, the free-slot search, the two
// reference forms, removal with index shifts, link lists, remap tables and
// stored links written and read back.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/player.h"
#include "score/score_player.h"
#include "zem/component/registry.h"

#include "platform/memory.h"
#include "platform/stream.h"

namespace {

// The least that the cast calls need: the two sessions, a movie and its record, joined by pointers
// in the constructor. The destructor takes the casts down and then checks that no block is left,
// so a test must free its own handles, link lists and remap tables first.
struct World {
    PlaybackSession ps{};
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    // Set before the constructor's body runs, so the library list made there counts as a block of
    // this world and has to be freed again.
    size_t blocks = KvlBlocksInUse();
    World() {
        es.session = &ps;
        es.castLibs = KvlListNew(sizeof(void *));
        // Fills place 0 with null, so that library numbers start at 1 and 0 can mean none.
        KvlListAppendPtr(es.castLibs, nullptr);
        movie.session = &es;
        movie.record = &record;
        record.movie = &movie;
    }
    ~World() {
        // From the last cast down, since a removal moves the later ones to lower indexes. The
        // session's library list is freed after the casts that are in it.
        for (int32_t i = record.castTable.count; i >= 1; --i) RemoveMovieCast(&record, i);
        KvlListDispose(record.castTable.entries);
        KvlListDispose(movie.events);
        KvlListDispose(es.castLibs);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "every block is freed";
    }
};

TEST(CastLibRegistry, LookupsAndNumberReuse) {
    World w;
    for (const char *name : {"a", "b", "c"}) ASSERT_GT(AddMovieCast(&w.record, name), 0);
    // Three libraries and the null at place 0 make 4, so the number 4 used in the next loop is the
    // first one past the end.
    int32_t count = KvlListCount(w.es.castLibs);
    EXPECT_EQ(count, 4);
    for (int32_t n : {0, -1, count}) EXPECT_EQ(GetCastLib(&w.es, n), nullptr) << n;
    EXPECT_EQ(GetCastLib(&w.es, 2)->number, 2);
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1);
    EXPECT_EQ(GetCastLib(&w.es, 2), nullptr);
    // The search steps over the hole that library 2 left.
    EXPECT_EQ(NextUsedCastLib(&w.es, GetCastLib(&w.es, 1))->number, 3);
    ASSERT_GT(AddMovieCast(&w.record, "d"), 0);
    // The new cast is third in the movie but takes library number 2, so index and library number
    // are no longer the same from here on.
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->castLib, 2) << "the freed number is taken again";
}

TEST(CastLibRegistry, OwnerIdsAndDefaultName) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, nullptr), 1);
    ASSERT_EQ(AddMovieCast(&w.record, "x"), 2);
    // Owner ids start at 1024 and go up by 65536 for each cast: 66560, then 132096. The next one,
    // 197632, is given out below without a cast being added.
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 1)->ownerId, 1024u + 65536u);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 2)->ownerId, 1024u + 2 * 65536u);
    EXPECT_EQ(NewCastOwnerId(&w.record), 1024u + 3 * 65536u);
    // A null name is replaced by "Internal".
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(GetMovieCastEntry(&w.record.castTable, 1)->name)), "Internal");
    // The first append posted the placeholder's notice too.
    std::vector<intptr_t> appended;
    for (int32_t i = 0; i < KvlListCount(w.movie.events); ++i) {
        auto *e = static_cast<MovieEvent *>(KvlListItemAddress(w.movie.events, i));
        if (e->code == 24) appended.push_back(e->data[0]);
    }
    // Without a host callback nothing is queued.
    EXPECT_TRUE(appended.empty());
}

TEST(CastLibSlots, FreeSlotSearchWrapsAndFills) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 1);
    CastLib *cast = GetCastLib(&w.es, 1);
    // The three searches below all give 3, so a number that was merely handed out still counts as
    // free. The slots made here are given a type and are passed over.
    for (int32_t n : {1, 2, 32000}) InsertMemberSlot(cast, n)->type = 3;
    uint32_t lib = 1;
    // The search takes the library in the low half and the number to start from in the high half.
    // From 1 it passes the taken 1 and 2 and stops at 3.
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (1u << 16) | lib), (3u << 16) | lib);
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (32000u << 16) | lib), (3u << 16) | lib) << "32000 taken: 1, 2 taken, 3";
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (40000u << 16) | lib), (3u << 16) | lib) << "out of range starts at 1";
    EXPECT_EQ(CastLibFirstMember(cast), 1);
    EXPECT_EQ(CastLibLastMember(cast), 32000);
    EXPECT_EQ(CastLibLastSlotMember(cast), 32000);
    // Both ends are included: members 1 and 32000 stay, and the lookup of 2 below finds nothing.
    RemoveCastMembersUpTo(nullptr, cast, 2, 31999);
    EXPECT_EQ(CastLibFirstSlotMember(cast), 1);
    int32_t at = 0;
    EXPECT_EQ(LookupMemberSlot(cast, 2, &at), nullptr);
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (5u << 16) | 9u), 0u) << "no such library";
}

TEST(MemberRefs, BothFormsConvert) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 1);
    ASSERT_EQ(AddMovieCast(&w.record, "b"), 2);
    // The low half of a movie reference is an index into the table, here 1 or 2, or 0x4000 plus a
    // library number. So 0x4005 means library 5, whether or not there is one. Index 0, index 3,
    // 0x4000 with no library, and the values from 0x8000 up in these rows give 0; 0xFFFF passes
    // unchanged.
    struct Row {
        uint32_t movieRef, memberRef;
    } rows[] = {
        {0x00070001, 0x00070001}, {0x00070002, 0x00070002}, {0x00070003, 0}, {0x00070000, 0}, {0xFFFEFFFF, 0xFFFEFFFF},
        {0x00074005, 0x00070005}, {0x00074000, 0},          {0x00078000, 0}, {0x0007FFFE, 0}, {0x0007C123, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MovieRefToMemberRef(&w.record, r.movieRef), r.memberRef) << std::hex << r.movieRef;
    // Library 9 is not in the table, so the reference takes the 0x4000 form, and the next line
    // turns it back.
    EXPECT_EQ(MemberRefToMovieRef(&w.record, 0x00070009), 0x00074009u);
    EXPECT_EQ(MovieRefToMemberRef(&w.record, MemberRefToMovieRef(&w.record, 0x00070009)), 0x00070009u);
    // Library first, then the index after which to search. From 2 there is nothing further and the
    // answer is 0xFFFF.
    EXPECT_EQ(FindMovieCastIndex(&w.record, 2, 0), 2);
    EXPECT_EQ(FindMovieCastIndex(&w.record, 2, 2), 0xFFFF);
    // Names match without regard to case: "B" finds the cast added as "b".
    EXPECT_EQ(FindMovieCastByName(&w.record, "B")->index, 2);
}

TEST(MovieCastTable, RemovalShiftsLaterIndexes) {
    World w;
    for (const char *name : {"a", "b", "c", "d"}) ASSERT_GT(AddMovieCast(&w.record, name), 0);
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1);
    EXPECT_EQ(w.record.castTable.count, 3);
    // Libraries 3 and 4 keep their numbers while their indexes drop to 2 and 3. The index stored
    // inside the entry has to follow, or later lookups through it would name the wrong cast.
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 2)->castLib, 3);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->castLib, 4);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->index, 3);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 4), nullptr);
    EXPECT_EQ(RemoveMovieCast(&w.record, 4), 0);
    EXPECT_TRUE(w.record.modified);
}

TEST(MovieCastTable, IteratorsWalkEveryCastAndSlotInTableOrder) {
    World w;
    for (const char *name : {"a", "b", "c"}) ASSERT_GT(AddMovieCast(&w.record, name), 0);
    auto lib = [&](int32_t index) {
        return static_cast<int32_t>(GetMovieCastEntry(&w.record.castTable, index)->castLib);
    };
    // Slots 2 and 5 in "a", none in "b", 1 and 7 in "c".
    for (auto [index, member] : {std::pair{1, 2}, {1, 5}, {3, 1}, {3, 7}})
        ASSERT_EQ(FindFreeMemberNumber(&w.es, MakeMemberRef(lib(index), member)), MakeMemberRef(lib(index), member));
    // Collects a walk as movie references. The separate flag is needed because 0 is itself a
    // target to seek to, which the third row uses.
    auto walk = [&](bool seek, uint32_t movieRef) {
        std::vector<uint32_t> refs;
        AllMembersIter *it = AllMembersIterNew(&w.record);
        EXPECT_NE(it, nullptr);
        if (seek) AllMembersIterSeek(it, movieRef);
        while (CastMember *m = AllMembersIterNext(it)) refs.push_back(MemberRefToMovieRef(&w.record, m->ref));
        EXPECT_EQ(AllMembersIterNext(it), nullptr) << "the end stays the end";
        AllMembersIterDispose(it);
        return refs;
    };
    auto R = [](uint32_t index, uint32_t member) { return member << 16 | index; };
    struct Row {
        const char *what;
        bool seek;
        uint32_t to;
        std::vector<uint32_t> refs;
    };
    // A seek stops at the first slot at or after the target and goes on into later casts: from
    // member 3 of cast 1 to member 5, and from the empty cast 2 to cast 3.
    const Row rows[] = {
        {"whole walk, the empty cast passed over", false, 0, {R(1, 2), R(1, 5), R(3, 1), R(3, 7)}},
        {"seek to a number between slots", true, R(1, 3), {R(1, 5), R(3, 1), R(3, 7)}},
        {"seek to 0 and 0 starts at cast 1, member 1", true, 0, {R(1, 2), R(1, 5), R(3, 1), R(3, 7)}},
        {"seek into the empty cast", true, R(2, 4), {R(3, 1), R(3, 7)}},
        {"seek to a slot", true, R(3, 7), {R(3, 7)}},
        {"seek past the last slot", true, R(3, 8), {}},
        {"seek past the table", true, R(4, 1), {}},
    };
    for (const Row &row : rows) EXPECT_EQ(walk(row.seek, row.to), row.refs) << row.what;

    std::vector<int32_t> libs;
    // This walk goes by casts, not slots, so the empty "b" is in the result.
    CastIter *casts = CastIterNew(&w.record);
    while (CastLib *cast = CastIterNextCastLib(casts)) libs.push_back(cast->number);
    CastIterDispose(casts);
    EXPECT_EQ(libs, (std::vector<int32_t>{lib(1), lib(2), lib(3)}));

    EXPECT_EQ(LastMemberOfLastCast(&w.record), R(3, 7));
    // Leaves the empty "b" as the last cast. The answer is then 0 and does not fall back to the
    // members of "a".
    ASSERT_EQ(RemoveMovieCast(&w.record, 3), 1);
    EXPECT_EQ(LastMemberOfLastCast(&w.record), 0u) << "the last cast now has no slots";

    // The host record is reached through the player word of the playback session, so it is null
    // until that word is set. A null movie record is answered with null.
    EXPECT_EQ(GetMovieHostRecord(&w.record), nullptr);
    HostPlayer player{};
    w.ps.word[PS_PLAYER] = reinterpret_cast<SnvWord>(&player);
    EXPECT_EQ(GetMovieHostRecord(&w.record), &player);
    EXPECT_EQ(GetMovieHostRecord(nullptr), nullptr);
}

struct SentNotification {
    int32_t type;
    bool byId;
    uint8_t idFirst;
    const void *data;
    uintptr_t held; // what the data points at, read while it is valid
};
// Global because the observer is a plain function with no context argument. It is cleared before
// each row.
std::vector<SentNotification> g_sent;
void RecordNotification(EngineMovie *, int32_t type, const ZemGuid *id, const void *data) {
    uintptr_t held = 0;
    // For these types the data points at a player pointer or at a 32-bit reference. The value is
    // copied during the call, as what the data points at may be gone once the post returns. Other
    // types leave held at 0.
    if (type == 11 || type == 12) held = reinterpret_cast<uintptr_t>(*static_cast<ScorePlayer *const *>(data));
    if (type == 2 || type == 6) held = *static_cast<const uint32_t *>(data);
    g_sent.push_back({type, id != nullptr, id != nullptr ? id->bytes[0] : uint8_t(0), data, held});
}

TEST(MovieEvents, ComponentsHearOfTheEventsThatHaveANotification) {
    InstallMovieEventPoster(); // as the player's start-up does
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 1);
    const int32_t lib = GetMovieCastEntry(&w.record.castTable, 1)->castLib;
    MovieInstance instance{};
    w.movie.instance = &instance;
    ScorePlayer mainPlayer{}, nested{};
    // The record's own player is the one reported when an event names none, as in the row for code
    // 9. Code 8 passes a player and gets that one back.
    w.record.player = &mainPlayer;
    SetNotificationObserver(&RecordNotification);
    // Tells the loop how to check a row's data. Rows with kNone or kFlush expect no notification,
    // and their type of 0 is not looked at.
    enum What { kNone, kPlayState, kPlayer, kMovieRef, kMovie, kNoData, kFlush, kById };
    struct Row {
        int32_t code;
        ScorePlayer *player;
        int32_t type;
        What data;
        ScorePlayer *expectedPlayer = nullptr;
    };
    const Row rows[] = {
        {0, nullptr, 16, kPlayState},
        {8, &nested, 11, kPlayer, &nested},
        {9, nullptr, 12, kPlayer, &mainPlayer},
        {12, nullptr, 2, kMovieRef},
        {13, nullptr, 2, kMovieRef},
        {17, nullptr, 6, kMovieRef},
        {15, nullptr, 4, kNoData},
        {19, nullptr, 7, kMovie},
        {20, nullptr, 8, kNoData},
        {21, nullptr, 0, kFlush},
        {32, nullptr, 10, kById},
        {5, nullptr, 0, kNone},
        {10, nullptr, 0, kNone},
        {24, nullptr, 0, kNone},
    };
    for (const Row &row : rows) {
        g_sent.clear();
        // The flush counter runs on from row to row, so the difference is compared.
        const int32_t flushes = NotificationFlushes();
        // No host takes movie events here: the components hear of them all the same.
        EXPECT_EQ(PostMovieEvent(&w.movie, row.player, row.code, MakeMemberRef(lib, 5), 0), 1) << row.code;
        EXPECT_EQ(NotificationFlushes() - flushes, row.data == kFlush ? 1 : 0) << row.code;
        if (row.data == kNone || row.data == kFlush) {
            EXPECT_TRUE(g_sent.empty()) << row.code;
            continue;
        }
        ASSERT_EQ(g_sent.size(), 1u) << row.code;
        const SentNotification &n = g_sent[0];
        EXPECT_EQ(n.type, row.type) << row.code;
        EXPECT_EQ(n.byId, row.data == kById) << row.code;
        switch (row.data) {
        // Compares addresses: the notification must point at the instance's own word, not at a
        // copy.
        case kPlayState: EXPECT_EQ(n.data, &instance.word[MI_PLAY_STATE]); break;
        case kPlayer: EXPECT_EQ(n.held, reinterpret_cast<uintptr_t>(row.expectedPlayer)) << row.code; break;
        // Member 5 of the cast at index 1. The event was posted with a library number, so the
        // value shows the conversion to the movie's form.
        case kMovieRef: EXPECT_EQ(n.held, 0x00050001u) << "movie-relative, code " << row.code; break;
        case kMovie: EXPECT_EQ(n.data, &w.movie); break;
        case kById: EXPECT_EQ(n.idFirst, 0x0B); break;
        default: EXPECT_EQ(n.data, nullptr) << row.code; break;
        }
    }
    // The observer outlasts the test, and the players and the instance are destroyed before w,
    // which was declared first. The pointers to them are cleared so that the world's destructor
    // does not meet dangling ones.
    SetNotificationObserver(nullptr);
    w.record.player = nullptr;
    w.movie.instance = nullptr;
}

TEST(CastLinks, ListGrowsAndTablesMap) {
    World w;
    KvlHandle list = NewCastLinkList(9);
    // The numbers take indexes 0 to 3 in this order. Asking for 7 again gives its old index 1,
    // while an unknown 13 is added as index 4.
    for (int32_t n : {5, 7, 11, 12}) CastLinkIndexOf(&list, n);
    EXPECT_EQ(CastLinkIndexOf(&list, 7), 1);
    EXPECT_EQ(CastLinkIndexOf(&list, 13), 4) << "a full list of 4 grows";
    EXPECT_EQ(CastLinkCount(list), 5);
    EXPECT_EQ(CastLinkEntry(list, 5), 0);

    // The argument is the list's own library. With links 5 and 7, library 5 becomes index 0 and 7
    // becomes 1, library 3 itself becomes 0xFFFF, and one with no link, such as 4 or 400, becomes
    // 0xFFFE.
    KvlHandle small = NewCastLinkList(3);
    CastLinkIndexOf(&small, 5);
    CastLinkIndexOf(&small, 7);
    // Makes libraries 1 to 8, so that 3, 4, 5 and 7 are in the session and 400 is not.
    for (int i = 0; i < 8; ++i) ASSERT_GT(AddMovieCast(&w.record, "x"), 0);
    RemapTable *toLink = GetRemapTable(&w.es, small, kRemapSessionCasts, nullptr);
    ASSERT_NE(toLink, nullptr);
    EXPECT_EQ(RemapLookup(toLink, 5), 0);
    EXPECT_EQ(RemapLookup(toLink, 7), 1);
    EXPECT_EQ(RemapLookup(toLink, 3), 0xFFFF);
    EXPECT_EQ(RemapLookup(toLink, 4), 0xFFFE);
    EXPECT_EQ(RemapLookup(toLink, 400), 0xFFFE);
    // The opposite direction: index 1 gives library 7, 0xFFFF gives the list's own library 3, and
    // both 0xFFFE and an index past the two links give 0. Lookups take signed 16-bit values, hence
    // the casts.
    RemapTable *fromLink = GetRemapTable(&w.es, small, kRemapFromLinks, nullptr);
    EXPECT_EQ(RemapLookup(fromLink, static_cast<int16_t>(0xFFFF)), 3);
    EXPECT_EQ(RemapLookup(fromLink, static_cast<int16_t>(0xFFFE)), 0);
    EXPECT_EQ(RemapLookup(fromLink, 1), 7);
    EXPECT_EQ(RemapLookup(fromLink, 2), 0);
    // A cached table is handed out again with a use added.
    RemapTable *again = GetRemapTable(&w.es, small, kRemapFromLinks, nullptr);
    EXPECT_EQ(again, fromLink);
    // Cast number 1 in the first two bytes, high byte first, and member 0 in the last two. The
    // table would turn 1 into 7, but with member 0 the record ends up as zeros.
    uint8_t record[4] = {0x00, 0x01, 0x00, 0x00};
    RemapRecordCastNumber(record, fromLink);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 4), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "member 0 takes the default";
    // The first value is the cast number and goes from 1 to 7. The second is the member number and
    // stays.
    uint16_t pair[2] = {1, 1};
    RemapCastNumber(pair, fromLink);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 1);
    // Three releases for two tables, as fromLink and again are one table with two uses. A use left
    // over would show up in the world's block check.
    for (RemapTable **t : {&toLink, &fromLink, &again}) ReleaseRemapTable(t);
    DisposeCastLinkList(&small);
    DisposeCastLinkList(&list);
}

std::vector<uint8_t> Bytes(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return {p, p + KvlGetHandleSize(h)};
}

// Returns a new handle that the caller disposes. The stream is closed before the bytes are looked
// at.
KvlHandle Write(World &w, KvlHandle list) {
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamReadWrite);
    EXPECT_GT(WriteCastLinks(&w.es, s, list, &w.record, 0), 0u);
    KvlStreamClose(s);
    return out;
}

// The stream reads straight from body, which must stay in place until the stream is closed. The
// list returned belongs to the caller.
KvlHandle Read(World &w, KvlHandle body, int32_t own) {
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(body), KvlGetHandleSize(body));
    KvlHandle list = BuildCastLinks(&w.es, s, static_cast<uint32_t>(KvlGetHandleSize(body)), own, &w.record, 0);
    KvlStreamClose(s);
    return list;
}

TEST(CastLinks, StoredLinksReadBackByteIdentical) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 1);
    ASSERT_EQ(AddMovieCast(&w.record, "b"), 2);
    KvlHandle list = NewCastLinkList(1);
    CastLinkIndexOf(&list, 2);
    KvlHandle body = Write(w, list);
    // Header size 4, one item: offsets 0 and 4, then index 2, empty path, NUL.
    const std::vector<uint8_t> expected = {0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 0};
    // 18 bytes: 4 for the header size, 2 for the count, 8 for the offsets and 4 for the item.
    // There is one offset more than there are items, and the last one marks the end.
    EXPECT_EQ(Bytes(body), expected);
    KvlHandle back = Read(w, body, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(CastLinksEqual(back, list));
    KvlHandle again = Write(w, back);
    EXPECT_EQ(Bytes(again), Bytes(body));
    // Plain bodies are handles; the link lists have their own dispose call.
    for (KvlHandle *h : {&body, &again}) KvlDisposeHandle(*h);
    DisposeCastLinkList(&back);
    DisposeCastLinkList(&list);
}

TEST(CastLinks, DamagedBodiesAreRefused) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 1);
    struct Row {
        const char *what;
        std::vector<uint8_t> body;
    } rows[] = {
        {"empty", {}},
        {"count past the end", {0, 0, 0, 4, 0, 9, 0, 0, 0, 0}},
        {"offset past the end", {0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 40, 0, 2}},
    };
    for (const Row &r : rows) {
        // Cleared for each row, so that the -120 checked below was set by this body and not by the
        // one before.
        ClearSessionError(&w.es);
        KvlStream *s = KvlStreamOnBuffer(r.body.empty() ? nullptr : r.body.data(), r.body.size());
        EXPECT_EQ(BuildCastLinks(&w.es, s, static_cast<uint32_t>(r.body.size()), 1, &w.record, 0), nullptr) << r.what;
        KvlStreamClose(s);
        EXPECT_EQ(GetSessionError(&w.es), -120) << r.what;
    }
    // A path that names no file is no link, and the read goes on.
    const std::vector<uint8_t> missing = {0, 0, 0,  4, 0, 2, 0,   0,   0,   0,   0, 0, 0, 8, 0,
                                          0, 0, 12, 0, 0, 4, 'n', 'o', 'n', 'e', 0, 0, 1, 0, 0};
    KvlStream *s = KvlStreamOnBuffer(missing.data(), missing.size());
    // The offsets 0, 8 and 12 give an 8-byte item with index 0 and the path "none", then a 4-byte
    // item with index 1 and no path. The first leaves 0 in its place, so the second keeps position
    // 1 and resolves to library 1.
    KvlHandle list = BuildCastLinks(&w.es, s, static_cast<uint32_t>(missing.size()), 1, &w.record, 0);
    KvlStreamClose(s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CastLinkEntry(list, 0), 0);
    EXPECT_EQ(CastLinkEntry(list, 1), 1);
    DisposeCastLinkList(&list);
}

} // namespace
