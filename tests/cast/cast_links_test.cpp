// Cast libraries, the movie cast table and cast links on a session and movie
// built in memory: numbering and lookups, the free-slot search, the two
// reference forms, removal with index shifts, link lists, remap tables and
// stored links written and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/members.h"
#include "core/movie.h"
#include "core/session_errors.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

struct World {
    PlaybackSession ps{};
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    size_t blocks = KvlBlocksInUse();
    World() {
        es.session = &ps;
        es.castLibs = KvlListNew(sizeof(void *));
        KvlListAppendPtr(es.castLibs, nullptr);
        movie.session = &es;
        movie.record = &record;
        record.movie = &movie;
    }
    ~World() {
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
    int32_t count = KvlListCount(w.es.castLibs);
    EXPECT_EQ(count, 4);
    for (int32_t n : {0, -1, count}) EXPECT_EQ(GetCastLib(&w.es, n), nullptr) << n;
    EXPECT_EQ(GetCastLib(&w.es, 2)->number, 2);
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1);
    EXPECT_EQ(GetCastLib(&w.es, 2), nullptr);
    EXPECT_EQ(NextUsedCastLib(&w.es, GetCastLib(&w.es, 1))->number, 3);
    ASSERT_GT(AddMovieCast(&w.record, "d"), 0);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->castLib, 2) << "the freed number is taken again";
}

TEST(CastLibRegistry, OwnerIdsAndDefaultName) {
    World w;
    ASSERT_EQ(AddMovieCast(&w.record, nullptr), 1);
    ASSERT_EQ(AddMovieCast(&w.record, "x"), 2);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 1)->ownerId, 1024u + 65536u);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 2)->ownerId, 1024u + 2 * 65536u);
    EXPECT_EQ(NewCastOwnerId(&w.record), 1024u + 3 * 65536u);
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
    for (int32_t n : {1, 2, 32000}) InsertMemberSlot(cast, n)->type = 3;
    uint32_t lib = 1;
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (1u << 16) | lib), (3u << 16) | lib);
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (32000u << 16) | lib), (3u << 16) | lib) << "32000 taken: 1, 2 taken, 3";
    EXPECT_EQ(FindFreeMemberNumber(&w.es, (40000u << 16) | lib), (3u << 16) | lib) << "out of range starts at 1";
    EXPECT_EQ(CastLibFirstMember(cast), 1);
    EXPECT_EQ(CastLibLastMember(cast), 32000);
    EXPECT_EQ(CastLibLastSlotMember(cast), 32000);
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
    struct Row {
        uint32_t movieRef, memberRef;
    } rows[] = {
        {0x00070001, 0x00070001}, {0x00070002, 0x00070002}, {0x00070003, 0},       {0x00070000, 0},
        {0xFFFEFFFF, 0xFFFEFFFF}, {0x00074005, 0x00070005}, {0x00074000, 0},       {0x00078000, 0},
        {0x0007FFFE, 0},          {0x0007C123, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(MovieRefToMemberRef(&w.record, r.movieRef), r.memberRef) << std::hex << r.movieRef;
    EXPECT_EQ(MemberRefToMovieRef(&w.record, 0x00070009), 0x00074009u);
    EXPECT_EQ(MovieRefToMemberRef(&w.record, MemberRefToMovieRef(&w.record, 0x00070009)), 0x00070009u);
    EXPECT_EQ(FindMovieCastIndex(&w.record, 2, 0), 2);
    EXPECT_EQ(FindMovieCastIndex(&w.record, 2, 2), 0xFFFF);
    EXPECT_EQ(FindMovieCastByName(&w.record, "B")->index, 2);
}

TEST(MovieCastTable, RemovalShiftsLaterIndexes) {
    World w;
    for (const char *name : {"a", "b", "c", "d"}) ASSERT_GT(AddMovieCast(&w.record, name), 0);
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1);
    EXPECT_EQ(w.record.castTable.count, 3);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 2)->castLib, 3);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->castLib, 4);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 3)->index, 3);
    EXPECT_EQ(GetMovieCastEntry(&w.record.castTable, 4), nullptr);
    EXPECT_EQ(RemoveMovieCast(&w.record, 4), 0);
    EXPECT_TRUE(w.record.modified);
}

TEST(CastLinks, ListGrowsAndTablesMap) {
    World w;
    KvlHandle list = NewCastLinkList(9);
    for (int32_t n : {5, 7, 11, 12}) CastLinkIndexOf(&list, n);
    EXPECT_EQ(CastLinkIndexOf(&list, 7), 1);
    EXPECT_EQ(CastLinkIndexOf(&list, 13), 4) << "a full list of 4 grows";
    EXPECT_EQ(CastLinkCount(list), 5);
    EXPECT_EQ(CastLinkEntry(list, 5), 0);

    KvlHandle small = NewCastLinkList(3);
    CastLinkIndexOf(&small, 5);
    CastLinkIndexOf(&small, 7);
    for (int i = 0; i < 8; ++i) ASSERT_GT(AddMovieCast(&w.record, "x"), 0);
    RemapTable *toLink = GetRemapTable(&w.es, small, kRemapSessionCasts, nullptr);
    ASSERT_NE(toLink, nullptr);
    EXPECT_EQ(RemapLookup(toLink, 5), 0);
    EXPECT_EQ(RemapLookup(toLink, 7), 1);
    EXPECT_EQ(RemapLookup(toLink, 3), 0xFFFF);
    EXPECT_EQ(RemapLookup(toLink, 4), 0xFFFE);
    EXPECT_EQ(RemapLookup(toLink, 400), 0xFFFE);
    RemapTable *fromLink = GetRemapTable(&w.es, small, kRemapFromLinks, nullptr);
    EXPECT_EQ(RemapLookup(fromLink, static_cast<int16_t>(0xFFFF)), 3);
    EXPECT_EQ(RemapLookup(fromLink, static_cast<int16_t>(0xFFFE)), 0);
    EXPECT_EQ(RemapLookup(fromLink, 1), 7);
    EXPECT_EQ(RemapLookup(fromLink, 2), 0);
    // A cached table is handed out again with a use added.
    RemapTable *again = GetRemapTable(&w.es, small, kRemapFromLinks, nullptr);
    EXPECT_EQ(again, fromLink);
    uint8_t record[4] = {0x00, 0x01, 0x00, 0x00};
    RemapRecordCastNumber(record, fromLink);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 4), (std::vector<uint8_t>{0, 0, 0, 0})) << "member 0 takes the default";
    uint16_t pair[2] = {1, 1};
    RemapCastNumber(pair, fromLink);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 1);
    for (RemapTable **t : {&toLink, &fromLink, &again}) ReleaseRemapTable(t);
    DisposeCastLinkList(&small);
    DisposeCastLinkList(&list);
}

std::vector<uint8_t> Bytes(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return {p, p + KvlGetHandleSize(h)};
}

KvlHandle Write(World &w, KvlHandle list) {
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamReadWrite);
    EXPECT_GT(WriteCastLinks(&w.es, s, list, &w.record, 0), 0u);
    KvlStreamClose(s);
    return out;
}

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
    EXPECT_EQ(Bytes(body), expected);
    KvlHandle back = Read(w, body, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(CastLinksEqual(back, list));
    KvlHandle again = Write(w, back);
    EXPECT_EQ(Bytes(again), Bytes(body));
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
        ClearSessionError(&w.es);
        KvlStream *s = KvlStreamOnBuffer(r.body.empty() ? nullptr : r.body.data(), r.body.size());
        EXPECT_EQ(BuildCastLinks(&w.es, s, static_cast<uint32_t>(r.body.size()), 1, &w.record, 0), nullptr) << r.what;
        KvlStreamClose(s);
        EXPECT_EQ(GetSessionError(&w.es), -120) << r.what;
    }
    // A path that names no file is no link, and the read goes on.
    const std::vector<uint8_t> missing = {0, 0, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 12,
                                          0, 0, 4, 'n', 'o', 'n', 'e', 0, 0, 1, 0, 0};
    KvlStream *s = KvlStreamOnBuffer(missing.data(), missing.size());
    KvlHandle list = BuildCastLinks(&w.es, s, static_cast<uint32_t>(missing.size()), 1, &w.record, 0);
    KvlStreamClose(s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CastLinkEntry(list, 0), 0);
    EXPECT_EQ(CastLinkEntry(list, 1), 1);
    DisposeCastLinkList(&list);
}

} // namespace
