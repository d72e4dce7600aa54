// Movie-level chunk bodies: cast list, score order, file info, labels, tiles
// and frame durations. Each body is built byte by byte, read, written again
// and compared; each refusal is a row with its code.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "chunkfile/body_io.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "movie_chunks_fixture.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/ui.h"
#include "support/chunk_stream_counter.h"

namespace {

// One level for each stored form. The old one has 2-byte score order entries and 14-byte tiles,
// the new one 4-byte entries and 16-byte tiles.
constexpr int32_t kLevelOld = 0x404;
constexpr int32_t kLevelNew = 0x850;

// ---- cast list -----------------------------------------------------------------------------

struct CastListFixture {
    // ctx points at the session and config held here, so a fixture must stay where it was built
    // and not be copied.
    TestSession session;
    ConfigRecord config{};
    MovieChunkContext ctx{};
    MovieCastTable table{};
    explicit CastListFixture(bool safe = false) : session(safe) {
        InitMovieConfigDefaults(&config, 32, -102);
        ctx.session = &session.es;
        ctx.config = &config;
    }
    // The destructor body runs before the members are destroyed, so the table gives up its casts
    // while the session's cast-library list still exists.
    ~CastListFixture() { MovieCastTableFree(&table, &session.es); }
    // The stream is closed whether or not the read succeeds, so refused bodies leave no stream
    // open behind them.
    int32_t Read(const Bytes &body) {
        KvlStream *s = StreamOver(body);
        int32_t r = ReadCastList(&ctx, &table, s, static_cast<uint32_t>(body.size()));
        KvlStreamClose(s);
        return r;
    }
    // Goes in two steps: the movie's table entry holds an index, and the session's list turns that
    // index into the cast. Movie cast indices start at 1.
    CastLib *Cast(int32_t index) {
        MovieCastEntry *e = GetMovieCastEntry(&table, index);
        return e != nullptr ? CastLibAt(&session.es, e->castLib) : nullptr;
    }
    // A missing entry gives "?", so a wrong count shows up as a failed comparison instead of a
    // null access. The name is read as NUL-terminated text.
    std::string Name(int32_t index) {
        MovieCastEntry *e = GetMovieCastEntry(&table, index);
        return e != nullptr ? std::string(static_cast<const char *>(KvlHandleData(e->name))) : "?";
    }
};

// The file holds eight zero bytes, which are no cast. Lists naming it still read successfully, so
// the list reader cannot depend on its contents. Callers delete the file themselves.
std::string ExistingCastFile() {
    std::string path = TempPath("shared.cst");
    WriteFileBytes(path, Bytes(8, 0));
    return path;
}

// Item 0 is an empty placeholder and the casts follow one after another, k items each, so with k =
// 4 the second cast starts at item 5. The helper does not check k against the items given, which
// lets tests build lists that disagree with themselves. In the bytes, the cast count ends at byte
// 7 and k at byte 9.
Bytes CastList(int32_t k, const std::vector<std::vector<Bytes>> &casts) {
    std::vector<Bytes> items = {Bytes{}};
    for (const auto &c : casts)
        for (const Bytes &item : c) items.push_back(item);
    return StoredList({0, static_cast<uint32_t>(casts.size()), static_cast<uint32_t>(k), 0}, 2, items);
}

TEST(CastList, RoundTripOfInternalAndExternalCasts) {
    CastListFixture fx;
    std::string shared = ExistingCastFile();
    Bytes body =
        CastList(4, {
                        {Counted("Caf\x8E", true), Bytes{}, BE16(0), Cat({BE16(1), BE16(12), BE32(0x10400)})},
                        {Counted("shared", true), Counted(shared, false), BE16(2), Cat({BE16(1), BE16(0), BE32(1024)})},
                    });
    // The four items of a cast are its name, its file path, its preload mode, and 8 bytes with
    // first member, last member and owner id. An empty path makes the cast internal. The checks
    // below follow each item into its field.
    ASSERT_EQ(fx.Read(body), 1);
    EXPECT_EQ(GetSessionError(&fx.session.es), 0);
    EXPECT_EQ(fx.table.count, 2);
    EXPECT_EQ(fx.Name(1), "Caf\x8E") << "names stay in the Mac set until the loader converts them";
    EXPECT_EQ(fx.Name(2), "shared");
    // Conversion is a separate step after reading: 0x8E becomes 0xE9 in the table's own names, and
    // the external cast's plain ASCII name is unaffected.
    ASSERT_EQ(ConvertCastNamesCharset(&fx.session.es, &fx.table, nullptr, 1), 1);
    EXPECT_EQ(fx.Name(1), "Caf\xE9");
    CastLib *internal = fx.Cast(1);
    CastLib *external = fx.Cast(2);
    ASSERT_NE(internal, nullptr);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(internal->internal, 1);
    EXPECT_EQ(internal->ownerId, 0x10400);
    EXPECT_EQ(internal->config.firstMember, 1);
    EXPECT_EQ(internal->config.lastMember, 12);
    EXPECT_EQ(external->internal, 0);
    EXPECT_EQ(external->ownerId, 1024);
    EXPECT_EQ(GetMovieCastEntry(&fx.table, 2)->preloadMode, 2u);
    // The path was stored without a trailing NUL, so this comparison also shows that the reader
    // ends the text itself.
    EXPECT_STREQ(static_cast<const FileSpec *>(KvlHandleData(external->fileSpec))->path, shared.c_str());

    Bytes again = WrittenBy([&](KvlStream *s, uint32_t *n) { return WriteCastList(&fx.ctx, &fx.table, s, n); });
    EXPECT_EQ(again, body) << "written in the Mac set again";
    EXPECT_EQ(fx.Name(1), "Caf\xE9") << "writing converts a copy";
    unlink(shared.c_str());
}

TEST(CastList, TwoItemsPerCastReadNamesAndFilesOnly) {
    CastListFixture fx;
    // With k = 2 there are no items for preload mode and member range, so those fields must come
    // out as 0 and not be taken from the next cast's items.
    Bytes body = CastList(2, {{Counted("one", true), Bytes{}}, {Counted("two", true), Bytes{}}});
    ASSERT_EQ(fx.Read(body), 1);
    ASSERT_EQ(fx.table.count, 2);
    EXPECT_EQ(fx.Name(2), "two");
    for (int32_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(GetMovieCastEntry(&fx.table, i)->preloadMode, 0u);
        EXPECT_EQ(fx.Cast(i)->config.firstMember, 0);
        EXPECT_EQ(fx.Cast(i)->config.lastMember, 0);
    }
}

TEST(CastList, LongNamesAndMemberRangeRule) {
    CastListFixture fx;
    std::string name(300, 'n');
    Bytes body = CastList(4, {{Counted(name, true), Bytes{}, BE16(0), Cat({BE16(0), BE16(40), BE32(0x10400)})}});
    // The index skips the size word (4), four 2-byte owner words (8), the item count (2) and six
    // offsets for five items (24). That is byte 38, where the data starts. Item 0 is empty, so the
    // first data byte belongs to the name.
    EXPECT_EQ(body[4 + 8 + 2 + 4 * 6], 255) << "a name of 300 characters has length byte 255";
    ASSERT_EQ(fx.Read(body), 1);
    EXPECT_EQ(fx.Name(1), name);
    // The stored range is 0 to 40. Because its first member is below 1, the stored last member 40
    // is dropped as well, and the range reads as 1 and 0.
    EXPECT_EQ(fx.Cast(1)->config.firstMember, 1) << "a first member below 1 reads as 1";
    EXPECT_EQ(fx.Cast(1)->config.lastMember, 0) << "... with last 0";
}

TEST(CastList, DamagedBodiesAreRefused) {
    // A valid one-cast list; two of the damaged bodies are made from it by changing a single
    // thing, so each refusal has one cause.
    Bytes good = CastList(4, {{Counted("a", true), Bytes{}, BE16(0), Cat({BE16(1), BE16(0), BE32(0x10400)})}});
    // Only three owner words, so the header size is 10 instead of 12 and the fourth word is
    // absent.
    Bytes shortHeader = StoredList({0, 1, 4}, 2, {Bytes{}, Counted("a", true)});
    Bytes tooManyCasts = CastList(4, {{Counted("a", true), Bytes{}, BE16(0), Cat({BE16(1), BE16(0), BE32(1)})}});
    // Byte 7 is the low byte of the cast count. Three casts of four items would need thirteen
    // items with the placeholder, and the list has five.
    tooManyCasts[7] = 3; // three casts, items for one
    Bytes noItemsPerCast = good;
    // Byte 9 is the low byte of the items-per-cast word, which was 4.
    noItemsPerCast[9] = 0;
    // One byte less than the last offset promises, so the final item runs past the end.
    Bytes cut(good.begin(), good.end() - 1);
    const struct {
        const char *what;
        Bytes body;
        int32_t error;
    } rows[] = {
        {"a header without the cast fields", shortHeader, kErrDamaged},
        {"more casts than items", tooManyCasts, kErrDamaged},
        {"no items per cast", noItemsPerCast, kErrDamaged},
        {"a body cut short", cut, kErrDamaged},
        {"an empty body", Bytes{}, kErrDamaged},
    };
    // Each row gets its own session and table, so an error code or an entry left by one body
    // cannot satisfy the checks of the next.
    for (const auto &row : rows) {
        CastListFixture fx;
        EXPECT_EQ(fx.Read(row.body), 0) << row.what;
        EXPECT_EQ(GetSessionError(&fx.session.es), row.error) << row.what;
        EXPECT_EQ(fx.table.count, 0) << row.what;
    }
}

TEST(CastList, ACastFileOpenElsewhereIsShared) {
    std::string shared = ExistingCastFile();
    Bytes body =
        CastList(4, {{Counted("s", true), Counted(shared, false), BE16(0), Cat({BE16(1), BE16(0), BE32(1024)})}});
    CastListFixture fx;
    ASSERT_EQ(fx.Read(body), 1);
    // A second table read in the same session stands for another movie naming the same file. Both
    // entries must hold the same cast index, with the use count raised to 2, not a second cast
    // made for the path.
    MovieCastTable second{};
    KvlStream *s = StreamOver(body);
    ASSERT_EQ(ReadCastList(&fx.ctx, &second, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    EXPECT_EQ(GetMovieCastEntry(&second, 1)->castLib, GetMovieCastEntry(&fx.table, 1)->castLib);
    EXPECT_EQ(fx.Cast(1)->useCount, 2u);
    // Freeing one table gives back only its own use, so the first table's cast stays valid. The
    // fixture's destructor releases the last one.
    MovieCastTableFree(&second, &fx.session.es);
    EXPECT_EQ(fx.Cast(1)->useCount, 1u);
    unlink(shared.c_str());
}

// The hook is a plain function without a state argument, so its calls are counted in a global that
// is reset before each pass.
int32_t g_checks = 0;
// Returning 0 refuses the path.
int32_t RefuseEverything(const FileSpec *, const FileSpec *) {
    ++g_checks;
    return 0;
}

TEST(CastList, SafePlayerConfinesCastPathsThroughTheSecurityCheck) {
    std::string shared = ExistingCastFile();
    Bytes body =
        CastList(4, {{Counted("s", true), Counted(shared, false), BE16(0), Cat({BE16(1), BE16(0), BE32(1024)})}});
    FileSpec movie = LocalSpec("/movies/m.dir");
    for (bool safe : {false, true}) {
        CastListFixture fx(safe);
        // The refusing hook is installed in both passes. A count of 0 without the safe flag
        // therefore proves that the check is not consulted, not merely that it was absent.
        fx.session.hooks.securityCheck = RefuseEverything;
        fx.ctx.movieSpec = &movie;
        g_checks = 0;
        // A refused path does not fail the list: the read returns 1 in both passes, and the
        // refusal shows only as an empty path in the cast.
        ASSERT_EQ(fx.Read(body), 1);
        const auto *spec = static_cast<const FileSpec *>(KvlHandleData(fx.Cast(1)->fileSpec));
        if (safe) {
            EXPECT_EQ(g_checks, 1);
            EXPECT_EQ(spec->path[0], 0) << "a refused path is not kept for opening";
        } else {
            EXPECT_EQ(g_checks, 0);
            EXPECT_STREQ(spec->path, shared.c_str());
        }
    }
    unlink(shared.c_str());
}

TEST(CastList, FailedAllocationAtEachStepLeavesNothingBehind) {
    std::string shared = ExistingCastFile();
    Bytes body =
        CastList(4, {{Counted("Internal", true), Bytes{}, BE16(0), Cat({BE16(1), BE16(3), BE32(0x10400)})},
                     {Counted("s", true), Counted(shared, false), BE16(0), Cat({BE16(1), BE16(0), BE32(1024)})}});
    // Each round lets a later allocation fail: first the 1st, then the 2nd and so on. The loop
    // ends at the first n for which the read succeeds, as by then the failing point lies beyond
    // what the read allocates.
    for (uint64_t n = 1;; ++n) {
        CastListFixture fx;
        // Counted after the fixture is built, so the session's own blocks belong to the baseline
        // and only those from the read can make a difference.
        size_t blocks = KvlBlocksInUse();
        KvlSetAllocFailAt(n);
        int32_t r = fx.Read(body);
        // Switched off before anything else, so that checking and freeing cannot meet the injected
        // failure.
        KvlSetAllocFailAt(0);
        if (r == 1) {
            // Success before the fourth round would mean the read allocates hardly anything and
            // the loop tested next to nothing.
            EXPECT_GT(n, 3u);
            break;
        }
        // Both codes are accepted, since a step that gets no memory may be reported by its caller
        // as a damaged body.
        EXPECT_TRUE(GetSessionError(&fx.session.es) == kErrOutOfMemory ||
                    GetSessionError(&fx.session.es) == kErrDamaged)
            << n;
        // Freed here so that blocks can be counted while the fixture lives. The fixture's
        // destructor frees the same table again, so MovieCastTableFree has to accept a table that
        // is already empty.
        MovieCastTableFree(&fx.table, &fx.session.es);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "failing allocation " << n;
        // A bound on the loop, in case the read never succeeds.
        ASSERT_LT(n, 200u);
    }
    unlink(shared.c_str());
}

TEST(CastList, CompressedMoviesLookForCompressedCasts) {
    std::string cct = TempPath("linked.cct");
    WriteFileBytes(cct, Bytes(8, 0));
    std::string cst = TempPath("linked.cst");
    // A .cst left in the temporary directory could be found directly, and the switch to .cct would
    // then go untested.
    unlink(cst.c_str());
    FileSpec movie = LocalSpec(TempPath("m.dcr"));
    const struct {
        int32_t compressed;
        const char *path;
        const char *found; // null: not found, the path left as given
    } rows[] = {
        {1, cst.c_str(), cct.c_str()},
        {0, cst.c_str(), nullptr},
        {1, cct.c_str(), cct.c_str()},
    };
    // Asked for linked.cst, a compressed movie gets linked.cct instead, while any other movie
    // finds nothing. A path that already ends in .cct is found as it stands.
    for (const auto &row : rows) {
        MovieChunkContext ctx{};
        ctx.fromCompressed = row.compressed;
        ctx.movieSpec = &movie;
        FileSpec spec = LocalSpec(row.path);
        // The spec is both input and output: it is rewritten to the file found, and must keep its
        // path when nothing is found.
        int32_t found = OpenCastFile(&ctx, 0, &spec);
        EXPECT_EQ(found, row.found != nullptr ? 1 : 0) << row.path;
        EXPECT_STREQ(spec.path, row.found != nullptr ? row.found : row.path);
    }
    unlink(cct.c_str());
}

// ---- score order ---------------------------------------------------------------------------

Bytes ScoreOrderBody(int32_t entrySize, const std::vector<std::pair<uint16_t, uint16_t>> &entries) {
    // The header takes 20 bytes: four 4-byte fields and two 2-byte ones, with the entry count
    // stored twice. Entries of size 4 hold cast and member; size 2 holds the member alone and
    // ignores the pair's first number. Three entries of 4 bytes thus make a body of 32.
    Bytes b = Cat({BE32(0), BE32(0), BE32(static_cast<uint32_t>(entries.size())),
                   BE32(static_cast<uint32_t>(entries.size())), BE16(20), BE16(static_cast<uint32_t>(entrySize))});
    for (const auto &e : entries) b = Cat({b, entrySize == 4 ? BE16(e.first) : Bytes{}, BE16(e.second)});
    return b;
}

TEST(ScoreOrder, RoundTripsInBothForms) {
    // The old form stores no cast, so its entries read back with cast 1, although the pairs given
    // to the builder say 0. Writing at the same level drops the cast again, which is why the bytes
    // still match.
    const struct {
        int32_t level;
        Bytes body;
        std::vector<std::pair<uint16_t, uint16_t>> read;
    } rows[] = {
        {kLevelNew, ScoreOrderBody(4, {{1, 5}, {2, 1}, {1, 7}}), {{1, 5}, {2, 1}, {1, 7}}},
        {kLevelOld, ScoreOrderBody(2, {{0, 3}, {0, 9}}), {{1, 3}, {1, 9}}},
        {kLevelNew, ScoreOrderBody(4, {}), {}},
    };
    for (const auto &row : rows) {
        TestSession ts;
        ScoreOrderList order{};
        KvlStream *s = StreamOver(row.body);
        ASSERT_EQ(ReadScoreOrder(&ts.es, &order, row.level, s, static_cast<uint32_t>(row.body.size())), 1);
        KvlStreamClose(s);
        ASSERT_EQ(KvlListCount(order.items), static_cast<int32_t>(row.read.size()));
        for (size_t i = 0; i < row.read.size(); ++i) {
            ScoreOrderEntry e{};
            // The order list counts from 0, unlike the cast indices it holds, which start at 1.
            KvlListGet(order.items, static_cast<int32_t>(i), &e);
            EXPECT_EQ(e.castIndex, row.read[i].first);
            EXPECT_EQ(e.member, row.read[i].second);
        }
        Bytes again = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteScoreOrder(&order, row.level, w, n); });
        EXPECT_EQ(again, row.body);
        ScoreOrderFree(&order);
    }
}

TEST(ScoreOrder, MembersNotAboveZeroAreDroppedAndShortBodiesRefused) {
    TestSession ts;
    // Member numbers are judged as signed 16-bit values: 0xFFFF is -1 and 0x8000 is -32768.
    // Together with the 0 they are dropped, and only member 4 remains.
    Bytes body = ScoreOrderBody(4, {{1, 0}, {1, 0xFFFF}, {1, 4}, {1, 0x8000}});
    ScoreOrderList order{};
    KvlStream *s = StreamOver(body);
    ASSERT_EQ(ReadScoreOrder(&ts.es, &order, kLevelNew, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    ASSERT_EQ(KvlListCount(order.items), 1);
    ScoreOrderFree(&order);

    // Nothing at all, and one byte less than the 20-byte header.
    for (size_t n : {size_t{0}, size_t{19}}) {
        TestSession t;
        Bytes cut(body.begin(), body.begin() + static_cast<long>(n));
        KvlStream *c = StreamOver(cut);
        EXPECT_EQ(ReadScoreOrder(&t.es, &order, kLevelNew, c, static_cast<uint32_t>(n)), 0);
        KvlStreamClose(c);
        EXPECT_EQ(GetSessionError(&t.es), kErrDamaged) << n;
        ScoreOrderFree(&order);
    }
    TestSession t;
    KvlStream *c = StreamOver(body);
    // The body has 36 bytes and the call claims 40, so a length taken on trust would run past the
    // stream.
    EXPECT_EQ(ReadScoreOrder(&t.es, &order, kLevelNew, c, static_cast<uint32_t>(body.size()) + 4), 0)
        << "a length the stream does not hold";
    KvlStreamClose(c);
    EXPECT_EQ(GetSessionError(&t.es), kErrDamaged);
}

// ---- file info ----------------------------------------------------------------------------

TEST(FileInfo, FlagsFromHeaderWordThreeAndRoundTrip) {
    // Each flag's bit is set alone once, so a reader mixing up two bits fails a row. The last row
    // sets all five: 0x40 + 0x100 + 0x1000 + 0x4000 + 0x8000 = 0xD140.
    const struct {
        uint32_t bits;
        int32_t a, b, c, shortcuts, e;
    } rows[] = {
        {0, 0, 0, 0, 0, 0},      {0x40, 1, 0, 0, 0, 0},   {0x100, 0, 1, 0, 0, 0},  {0x4000, 0, 0, 1, 0, 0},
        {0x8000, 0, 0, 0, 1, 0}, {0x1000, 0, 0, 0, 0, 1}, {0xD140, 1, 1, 1, 1, 1},
    };
    for (const auto &row : rows) {
        TestSession ts;
        Bytes body = StoredList({0, 0, 0, row.bits}, 4,
                                {Bytes{}, Counted("abc", false), Bytes{}, Counted("/tmp", false), Bytes{}, Bytes{},
                                 BE16(0x1234), Counted("seven", false), Counted("eight", false)});
        FileInfo info{};
        // Starts as 1, so rows without bit 0x8000 show that the reader writes a 0 and does not
        // just leave the field alone.
        info.editShortcutsEnabled = 1;
        KvlStream *s = StreamOver(body);
        ASSERT_EQ(ReadFileInfo(&ts.es, &info, s, static_cast<uint32_t>(body.size())), 1);
        KvlStreamClose(s);
        EXPECT_EQ(info.optionA, row.a);
        EXPECT_EQ(info.optionB, row.b);
        EXPECT_EQ(info.optionC, row.c);
        EXPECT_EQ(info.editShortcutsEnabled, row.shortcuts) << "cleared when the bit is clear";
        EXPECT_EQ(info.valueFlagE, row.e);
        // The value 0x1234 sits in item 6 of every body but is taken over only when bit 0x1000 is
        // set. The round trip below still matches without the bit, so writing must keep the item
        // even when its value was not used.
        EXPECT_EQ(info.valueE, row.e ? 0x1234 : 0);
        Bytes again = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteFileInfo(&info, nullptr, w, n); });
        EXPECT_EQ(again, body) << row.bits;
        FileInfoFree(&info);
    }
}

TEST(FileInfo, TextsAreConvertedFromByteOneOnAndDamageRefused) {
    TestSession ts;
    // 0x8E is e-acute in the Mac set, 0xE9 on this platform.
    Bytes body = StoredList({0, 0, 0, 0}, 4, {Bytes{0x8E}, Bytes{4, 'c', 'a', 'f', 0x8E}, Bytes{0x8E}});
    FileInfo info{};
    KvlStream *s = StreamOver(body);
    ASSERT_EQ(ReadFileInfo(&ts.es, &info, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    ConvertFileInfoCharset(&info, nullptr, 1);
    size_t n = 0;
    const uint8_t *item = IndexedListItemSpan(KvlHandleData(info.list), 1, &n);
    ASSERT_EQ(n, 5u);
    // Byte 0 is the count 4 and bytes 1 to 4 are the characters, so this is the accented one.
    EXPECT_EQ(item[4], 0xE9);
    EXPECT_EQ(IndexedListItemSpan(KvlHandleData(info.list), 0, &n)[0], 0x8E) << "item 0 is not a text";
    Bytes again = WrittenBy([&](KvlStream *w, uint32_t *len) { return WriteFileInfo(&info, nullptr, w, len); });
    EXPECT_EQ(again, body) << "written in the Mac set again";
    FileInfoFree(&info);

    const struct {
        const char *what;
        Bytes body;
    } rows[] = {
        {"a header too small for word 3", StoredList({0, 0}, 4, {Bytes{1}})},
        {"offsets past the data",
         [] {
             // The last byte of the second offset is number 29, after the size word (4), four
             // owner words (16), the count (2), the first offset (4) and three bytes of the
             // second. The offset goes from 2 to 9 while only 2 bytes of data follow.
             Bytes b = StoredList({0, 0, 0, 0}, 4, {Bytes{1, 2}});
             b[4 + 16 + 2 + 4 + 3] = 9; // the last offset
             return b;
         }()},
        {"a list cut short",
         [] {
             // Here the offsets are intact and the data falls one byte short of the last one.
             Bytes b = StoredList({0, 0, 0, 0}, 4, {Bytes{1, 2}});
             b.pop_back();
             return b;
         }()},
    };
    for (const auto &row : rows) {
        TestSession t;
        FileInfo bad{};
        EXPECT_EQ(ReadWith(row.body, [&](KvlStream *c, uint32_t n) { return ReadFileInfo(&t.es, &bad, c, n); }), 0)
            << row.what;
        EXPECT_EQ(GetSessionError(&t.es), kErrDamaged) << row.what;
        // A refused read leaves no list in the record, so the rows have nothing to free.
        EXPECT_EQ(bad.list, nullptr);
    }
}

// ---- labels ----------------------------------------------------------------------------------

Bytes LabelBody(int16_t count, const std::vector<std::pair<uint16_t, uint16_t>> &entries, const std::string &text) {
    // The count is written as given and not derived from the entries, so tests can make the two
    // disagree. A proper body has one entry more than its count; the extra one only marks where
    // the last text ends.
    Bytes b = BE16(static_cast<uint16_t>(count));
    for (const auto &e : entries) b = Cat({b, BE16(e.first), BE16(e.second)});
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// Reads the body on construction and frees the labels on destruction, so a test needs one line per
// body. The result starts at -1, which neither a success nor a refusal returns in these tests.
struct LabelRead {
    TestSession ts;
    FrameLabelList labels{};
    int32_t result = -1;
    // Takes the length separately, so a test can claim more bytes than the stream has.
    explicit LabelRead(const Bytes &body, uint32_t length) {
        KvlStream *s = StreamOver(body);
        result = ReadLabels(&ts.es, &labels, nullptr, s, length);
        KvlStreamClose(s);
    }
    explicit LabelRead(const Bytes &body) : LabelRead(body, static_cast<uint32_t>(body.size())) {}
    ~LabelRead() { LabelsFree(&labels); }
    // Entries are pairs of frame and text offset, so label i runs from its own offset, e[2i+1], to
    // that of the next entry, e[2i+3]. In the round trip below, label 1 runs from 5 to 9, which is
    // "loop". The last label relies on the extra end entry.
    std::string Label(int32_t i) {
        const auto *e = static_cast<const uint16_t *>(KvlHandleData(labels.entries));
        const char *t = static_cast<const char *>(KvlHandleData(labels.text));
        return std::string(t + e[2 * i + 1], t + e[2 * i + 3]);
    }
};

TEST(Labels, RoundTripAndEntries) {
    // The offsets are 0, 5 and 9, and the end is 14: five, four and five characters. The string
    // literal is split after \x8E because a hex escape takes in every hex digit that follows, and
    // the d of "done" is one.
    Bytes body = LabelBody(3, {{1, 0}, {10, 5}, {24, 9}, {0, 14}},
                           "startloop\x8E"
                           "done");
    LabelRead r(body);
    ASSERT_EQ(r.result, 1);
    ASSERT_EQ(r.labels.count, 3);
    EXPECT_EQ(r.Label(0), "start");
    EXPECT_EQ(r.Label(1), "loop");
    EXPECT_EQ(r.Label(2), "\xE9"
                          "done")
        << "texts are kept in the platform set";
    // The text is held converted, so matching the original bytes requires the writer to turn 0xE9
    // back into 0x8E.
    Bytes again = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteLabels(&r.ts.es, &r.labels, nullptr, w, n); });
    EXPECT_EQ(again, body);
}

TEST(Labels, EmptyListsAndRefusals) {
    const struct {
        const char *what;
        Bytes body;
        int32_t result;
        int32_t error;
    } rows[] = {
        {"length 0", Bytes{}, 1, 0},
        {"count 0", LabelBody(0, {}, "ignored"), 1, 0},
        {"count -1", LabelBody(-1, {{1, 0}}, ""), 0, kErrDamaged},
        {"a body of one byte", Bytes{0}, 0, kErrDamaged},
        {"entries past the body", LabelBody(2, {{1, 0}, {2, 1}}, ""), 0, kErrDamaged},
        {"an offset beyond the text", LabelBody(1, {{1, 0}, {0, 5}}, "abcd"), 0, kErrDamaged},
        {"offsets running backwards", LabelBody(2, {{1, 3}, {2, 1}, {0, 4}}, "abcd"), 0, kErrDamaged},
    };
    // Length 0 and count 0 are valid empty lists, and text after a count of 0 is ignored. For
    // "entries past the body", two labels need three entries, 14 bytes with the count, and the
    // body has 10. In the last two rows, offset 5 exceeds a text of 4, and offset 3 is followed by
    // 1.
    for (const auto &row : rows) {
        LabelRead r(row.body);
        EXPECT_EQ(r.result, row.result) << row.what;
        EXPECT_EQ(GetSessionError(&r.ts.es), row.error) << row.what;
        EXPECT_EQ(r.labels.count, 0) << row.what;
    }
    // The body itself is valid and 12 bytes long. Only the claimed 40 is wrong.
    LabelRead longer(LabelBody(1, {{1, 0}, {0, 2}}, "ab"), 40);
    EXPECT_EQ(longer.result, 0) << "a length the stream does not hold";
    EXPECT_EQ(GetSessionError(&longer.ts.es), kErrDamaged);
}

TEST(Labels, PendingStreamErrorsAndWriteErrors) {
    TestSession ts;
    Bytes body = LabelBody(1, {{1, 0}, {0, 2}}, "ab");
    FrameLabelList labels{};
    ASSERT_EQ(LabelsNew(&labels), 1);
    KvlStream *s = StreamOver(body);
    uint8_t skip[32];
    // Asks for 32 bytes of a 12-byte stream. The error stays with the stream, and the next call
    // has to notice it before trusting what it reads.
    ASSERT_NE(KvlStreamRead(s, skip, sizeof skip), 0) << "past the end: the stream holds an error";
    EXPECT_EQ(ReadLabels(&ts.es, &labels, nullptr, s, static_cast<uint32_t>(body.size())), 0);
    KvlStreamClose(s);
    EXPECT_EQ(GetSessionError(&ts.es), 0) << "an error already pending records nothing";
    EXPECT_EQ(labels.entries, nullptr);

    s = StreamOver(body);
    // The same list object is filled after the failed attempt, so a refusal must leave it usable.
    ASSERT_EQ(ReadLabels(&ts.es, &labels, nullptr, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    // A read-only stream refuses the write: a save error, not a loading one.
    KvlStream *readOnly = StreamOver(body);
    // Starts at 9 to show that a failed write reports a length of 0 itself.
    uint32_t n = 9;
    EXPECT_EQ(WriteLabels(&ts.es, &labels, nullptr, readOnly, &n), 0);
    KvlStreamClose(readOnly);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetSessionError(&ts.es), kErrSaveTrouble);
    EXPECT_EQ(std::strstr(ts.es.errors.current.text, "loading"), nullptr) << ts.es.errors.current.text;

    FrameLabelList none{};
    // WrittenBy puts FAIL in front of its bytes when the writer does not return 1 or reports a
    // wrong length, so an empty result proves success and length 0 together.
    Bytes empty = WrittenBy([&](KvlStream *w, uint32_t *len) { return WriteLabels(&ts.es, &none, nullptr, w, len); });
    EXPECT_TRUE(empty.empty()) << "no handles: nothing written, success";
    LabelsFree(&labels);
    EXPECT_EQ(labels.count, 0);
}

// ---- tiles ---------------------------------------------------------------------------------------

Bytes Tile(bool old, uint16_t cast, uint16_t member, int16_t top, int16_t left, int16_t bottom, int16_t right) {
    // With the cast a tile takes 4 + 2 + 2 + 8 = 16 bytes; the old form omits the cast and takes
    // 14. The rectangle is stored in the order top, left, bottom, right.
    return Cat({BE32(0), old ? Bytes{} : BE16(cast), BE16(member), BE16(static_cast<uint16_t>(top)),
                BE16(static_cast<uint16_t>(left)), BE16(static_cast<uint16_t>(bottom)),
                BE16(static_cast<uint16_t>(right))});
}

TEST(Tiles, EntryCountsFormsAndRoundTrip) {
    Bytes seven, nine, oldTwo;
    // Member number and right edge differ from tile to tile, so entries read into the wrong slot
    // would not compare equal.
    for (int i = 0; i < 7; ++i) seven = Cat({seven, Tile(false, 1, static_cast<uint16_t>(i + 1), 0, 0, 8, 8 + i)});
    for (int i = 0; i < 9; ++i) nine = Cat({nine, Tile(false, 2, 3, 0, 0, 16, 16)});
    oldTwo = Cat({Tile(true, 0, 4, 1, 2, 3, 4), Tile(true, 0, 5, 0, 0, 8, 8)});
    // The table holds eight tiles, so the ninth is dropped and 8 * 16 = 128 bytes are written
    // back. The writer knows only the 16-byte form: old tiles come out in it with cast 1 filled
    // in, which is why that row expects bytes different from those it read. The 13 bytes after
    // seven tiles are ignored without an error.
    const struct {
        const char *what;
        int32_t level;
        Bytes body;
        int32_t count;
        Bytes written; // empty: the body itself
    } rows[] = {
        {"seven entries of 16 bytes", kLevelNew, seven, 7, {}},
        {"nine entries read as eight", kLevelNew, nine, 8, Bytes(nine.begin(), nine.begin() + 128)},
        {"14-byte entries before release 5", kLevelOld, oldTwo, 2,
         Cat({Tile(false, 1, 4, 1, 2, 3, 4), Tile(false, 1, 5, 0, 0, 8, 8)})},
        {"a trailing piece too short for an entry", kLevelNew, Cat({seven, Bytes(13, 0)}), 7, seven},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TileTable tiles{};
        KvlStream *s = StreamOver(row.body);
        EXPECT_EQ(ReadTileTable(&tiles, row.level, s, static_cast<uint32_t>(row.body.size())), 1);
        KvlStreamClose(s);
        EXPECT_EQ(tiles.count, row.count);
        Bytes again = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteTileTable(&tiles, w, n); });
        EXPECT_EQ(again, row.written.empty() ? row.body : row.written);
    }
}

TEST(Tiles, AnEmptyRectKeepsTheSlotAndCountsIt) {
    TileTable tiles{};
    // Slot 0 is filled beforehand, so a tile that is skipped can be told from one that is
    // overwritten with zeros.
    tiles.entries[0] = TileEntry{MakeMemberRef(1, 0), 0, 0, 8, 8};
    // The first rectangle has top 5 and bottom 5 and so no height, although it is 15 wide. Its
    // member, 9 of cast 3, must not reach slot 0, but the slot still counts, so the next tile
    // lands in slot 1.
    Bytes body = Cat({Tile(false, 3, 9, 5, 5, 5, 20), Tile(false, 1, 2, 0, 0, 4, 4)});
    KvlStream *s = StreamOver(body);
    EXPECT_EQ(ReadTileTable(&tiles, kLevelNew, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    EXPECT_EQ(tiles.count, 2);
    EXPECT_EQ(tiles.entries[0].member, MakeMemberRef(1, 0));
    EXPECT_EQ(tiles.entries[0].right, 8);
    EXPECT_EQ(tiles.entries[1].member, MakeMemberRef(1, 2));

    TileTable cut{};
    Bytes fifteen(15, 0);
    // Byte 14 is the first half of the right edge and the second half is missing. A leftover of 13
    // bytes is ignored in the test before this one, but 15 bytes are refused.
    fifteen[15 - 1] = 1;
    s = StreamOver(fifteen);
    EXPECT_EQ(ReadTileTable(&cut, kLevelNew, s, 15), 0) << "a 16-byte entry cut to 15 bytes";
    KvlStreamClose(s);
}

// ---- frame durations ------------------------------------------------------------------------------

TEST(FrameDurations, RoundTripAndRefusals) {
    TestSession ts;
    // The first word is the last frame's number and then comes one word for each frame from 0 on.
    // Frame n is therefore word n + 1, and a table up to frame 3 has five words.
    Bytes body = Cat({BE32(3), BE32(0), BE32(0), BE32(0), BE32(500)});
    FrameDurationTable table{};
    KvlStream *s = StreamOver(body);
    ASSERT_EQ(ReadFrameDurations(&ts.es, &table, s, static_cast<uint32_t>(body.size())), 1);
    KvlStreamClose(s);
    const auto *words = static_cast<const int32_t *>(KvlHandleData(table.words));
    EXPECT_EQ(words[0], 3);
    EXPECT_EQ(words[4], 500) << "frame 3's time, in memory order";
    Bytes again = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteFrameDurations(&table, w, n); });
    EXPECT_EQ(again, body);

    // This body is valid, so the read returns 1, but the table already has words and keeps them:
    // the first one stays 3 and does not become 2.
    Bytes other = Cat({BE32(2), BE32(0), BE32(0), BE32(7)});
    s = StreamOver(other);
    EXPECT_EQ(ReadFrameDurations(&ts.es, &table, s, static_cast<uint32_t>(other.size())), 1);
    KvlStreamClose(s);
    EXPECT_EQ(static_cast<const int32_t *>(KvlHandleData(table.words))[0], 3) << "a table already held stays";
    FrameDurationsFree(&table);

    // Six bytes are one and a half words. In the second row, last frame 4 would need six words and
    // the body has five.
    const struct {
        const char *what;
        Bytes body;
    } rows[] = {
        {"a length that is no whole number of words", Bytes(6, 0)},
        {"a last frame the table does not reach", Cat({BE32(4), BE32(0), BE32(0), BE32(0), BE32(1)})},
    };
    for (const auto &row : rows) {
        TestSession t;
        FrameDurationTable bad{};
        EXPECT_EQ(ReadWith(row.body, [&](KvlStream *c, uint32_t n) { return ReadFrameDurations(&t.es, &bad, c, n); }),
                  0)
            << row.what;
        EXPECT_EQ(GetSessionError(&t.es), kErrDamaged) << row.what;
        EXPECT_EQ(bad.words, nullptr);
    }
    FrameDurationTable none{};
    Bytes nothing = WrittenBy([&](KvlStream *w, uint32_t *n) { return WriteFrameDurations(&none, w, n); });
    EXPECT_TRUE(nothing.empty());
}

// ---- through a movie container --------------------------------------------------------------------

struct MovieFile {
    // Writes the given chunks into a new container, saves and closes it, then opens the same path
    // again, so tests read what really went through the file.
    std::string path;
    ChunkFile *f = nullptr;
    explicit MovieFile(const char *name, const std::vector<std::pair<uint32_t, Bytes>> &chunks) : path(TempPath(name)) {
        // Removes a file left by an earlier run, so that the container starts from nothing.
        unlink(path.c_str());
        FileSpec spec = LocalSpec(path);
        int32_t r = 0;
        ChunkFile *w = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
        for (const auto &c : chunks)
            WriteChunkBytesByTag(w, c.first, kMovieOwnerId, c.second.data(), static_cast<uint32_t>(c.second.size()));
        EXPECT_EQ(SaveMovieContainer(w), 0);
        CloseMovieContainer(w);
        EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), 0);
    }
    ~MovieFile() {
        // The container is closed before its file is removed.
        CloseMovieContainer(f);
        unlink(path.c_str());
    }
};

TEST(MovieChunks, FrameDurationsAreReadUnderEitherTag) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Bytes lower = Cat({BE32(2), BE32(0), BE32(0), BE32(40)});
    Bytes upper = Cat({BE32(2), BE32(0), BE32(0), BE32(90)});
    // The call below asks for QVtc in every row, so the second row shows the fallback to QVTC. In
    // the third, QVTC is written first, so QVtc does not win by its place in the file. The last
    // row holds an unrelated chunk and gives 0 without a session error, as a missing chunk is not
    // damage.
    const struct {
        const char *what;
        std::vector<std::pair<uint32_t, Bytes>> chunks;
        int32_t result;
        int32_t frame2; // -1: no table
    } rows[] = {
        {"QVtc", {{kTagQVtc, lower}}, 1, 40},
        {"QVTC only", {{kTagQVTC, upper}}, 1, 90},
        {"both: QVtc wins", {{kTagQVTC, upper}, {kTagQVtc, lower}}, 1, 40},
        {"neither", {{kTagQVLB, Bytes{}}}, 0, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        MovieFile m("durations.dir", row.chunks);
        TestSession ts;
        ConfigRecord config;
        InitMovieConfigDefaults(&config, 32, -102);
        MovieChunkContext ctx{};
        ctx.session = &ts.es;
        ctx.config = &config;
        FrameDurationTable durations{};
        MovieChunkTargets targets{};
        // Only the target for the requested chunk is set; the others stay null.
        targets.durations = &durations;
        ContainerRef ref{&ts.es, m.f, 1, 0};
        EXPECT_EQ(ReadMovieChunkByTag(&ctx, &targets, &ref, kTagQVtc), row.result);
        EXPECT_EQ(GetSessionError(&ts.es), 0);
        // Word 3 is frame 2's time, 40 or 90 depending on the chunk that was read. The -1 keeps
        // "no table" apart from a stored time of 0.
        int32_t got = durations.words != nullptr ? static_cast<const int32_t *>(KvlHandleData(durations.words))[3] : -1;
        EXPECT_EQ(got, row.frame2);
        FrameDurationsFree(&durations);
    }
}

TEST(MovieChunks, DispatchRecordsTheReadersErrors) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // Each body is refused by its own reader: a label count of -1, a tile one byte short, a score
    // order below its 20-byte header, and list bodies of 2 and 1 bytes, too short even for the
    // 4-byte size word.
    MovieFile m("dispatch.dir", {{kTagQVLB, LabelBody(-1, {}, "")},
                                 {kTagQVTL, Bytes(15, 1)},
                                 {kTagSord, Bytes(3, 0)},
                                 {kTagQVFI, Bytes(2, 0)},
                                 {kTagTCsL, Bytes(1, 0)}});
    for (uint32_t tag : {kTagQVLB, kTagQVTL, kTagSord, kTagQVFI, kTagTCsL}) {
        // A new session for each tag, so the damage code has to come from this tag's reader and
        // cannot be left from the one before.
        TestSession ts;
        ConfigRecord config;
        InitMovieConfigDefaults(&config, 32, -102);
        MovieChunkContext ctx{};
        ctx.session = &ts.es;
        ctx.config = &config;
        MovieCastTable casts{};
        ScoreOrderList order{};
        FileInfo info{};
        FrameLabelList labels{};
        TileTable tiles{};
        FrameDurationTable durations{};
        // All targets are supplied, so a 0 cannot come from a missing destination. The initialiser
        // goes by position and has to follow the field order of MovieChunkTargets.
        MovieChunkTargets targets{&casts, &order, &info, &labels, &tiles, &durations};
        ContainerRef ref{&ts.es, m.f, 1, 0};
        EXPECT_EQ(ReadMovieChunkByTag(&ctx, &targets, &ref, tag), 0) << tag;
        EXPECT_EQ(GetSessionError(&ts.es), kErrDamaged) << tag;
        // The records are released even after a refusal, so the free functions must cope with ones
        // that were never filled.
        MovieCastTableFree(&casts, &ts.es);
        ScoreOrderFree(&order);
        FileInfoFree(&info);
        LabelsFree(&labels);
    }
}

// ---- character sets -------------------------------------------------------------------------------

TEST(CharMap, DefaultTablesAreInversePermutations) {
    const CharMap *map = DefaultCharMap();
    bool seen[256] = {};
    // No platform byte may be reached twice, and with 256 inputs that means each is reached
    // exactly once. Going back through toMac must then return the starting byte, or a load
    // followed by a save would change texts.
    for (int c = 0; c < 256; ++c) {
        EXPECT_FALSE(seen[map->fromMac[c]]) << c;
        seen[map->fromMac[c]] = true;
        EXPECT_EQ(map->toMac[map->fromMac[c]], c);
    }
    // Two tables that change nothing would also pass the loop above, so these pairs pin down
    // actual values.
    const struct {
        uint8_t mac, platform;
    } pairs[] = {{'A', 'A'},   {0x80, 0xC4}, {0x8E, 0xE9}, {0xA5, 0x95}, {0xCA, 0xA0},
                 {0xD2, 0x93}, {0xD5, 0x92}, {0xDB, 0xA4}, {0xE4, 0x89}, {0xA9, 0xA9}};
    for (const auto &p : pairs) EXPECT_EQ(map->fromMac[p.mac], p.platform) << int(p.mac);
    char text[] = "caf\x8E";
    // Converts in place over the given 4 bytes. A null map gives the same result as the default
    // table, 0x8E to 0xE9, and the way back restores the byte.
    EXPECT_EQ(ConvertTextFromMac(nullptr, text, 4), 1);
    EXPECT_EQ(static_cast<uint8_t>(text[3]), 0xE9);
    EXPECT_EQ(ConvertTextToMac(nullptr, text, 4), 1);
    EXPECT_EQ(static_cast<uint8_t>(text[3]), 0x8E);
}

} // namespace

namespace {

TEST(LinkedFiles, FoundByNameBesideTheMovieElseAnAlert) {
    std::string beside = TempPath("beside.cst");
    WriteFileBytes(beside, Bytes(4, 0));
    FileSpec movie = LocalSpec(TempPath("movie.dir"));
    MovieChunkContext ctx{};
    ctx.movieSpec = &movie;
    // Keeps the file's name but puts it in another directory, so it can only be found by looking
    // next to the movie. On success the spec is rewritten to the place where the file was found.
    FileSpec spec = LocalSpec("/elsewhere/" + beside.substr(beside.rfind('/') + 1));
    EXPECT_EQ(LocateLinkedFile(&ctx, nullptr, &spec, kCastFileKind, 0, 0, 1), 1);
    EXPECT_STREQ(spec.path, beside.c_str());

    // Alerts are counted globally, so earlier ones are cleared before the exact counts below.
    KvlResetAlerts();
    FileSpec missing = LocalSpec("/elsewhere/missing.cst");
    EXPECT_EQ(LocateLinkedFile(&ctx, nullptr, &missing, kCastFileKind, 0, 1, 1), 0);
    // A failed search leaves the path as given, and the alert quotes that same path.
    EXPECT_STREQ(missing.path, "/elsewhere/missing.cst");
    EXPECT_EQ(KvlAlertCount(), 1);
    EXPECT_STREQ(KvlLastAlertText(), "Unable to find file \"/elsewhere/missing.cst\"!");
    FileSpec quiet = LocalSpec("/elsewhere/missing.cst");
    EXPECT_EQ(LocateLinkedFile(&ctx, nullptr, &quiet, kCastFileKind, 0, 0, 0), 0);
    // The count was not reset in between, so 1 is still the alert from the call before.
    EXPECT_EQ(KvlAlertCount(), 1) << "no alert unless asked";
    KvlResetAlerts();
    unlink(beside.c_str());
}

} // namespace
