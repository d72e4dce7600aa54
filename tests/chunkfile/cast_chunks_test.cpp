// Per-cast chunks: member tables, member records in both layouts, cast info
// and stored cast links, read through a movie container and written again.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/castlib.h"
#include "cast/members.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "movie_chunks_fixture.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "support/chunk_stream_counter.h"

namespace {

// Builds small movie files from bytes composed by hand, loads them into a cast library and checks
// the members, the errors and the bytes written back. CastFile stores member records and keyed
// chunks under kOwner, saves the file and opens it anew; Cast wraps a library, a session and a
// container reference around that open file. A test then reads a table, cast info or links through
// the two and compares the result with the composed bytes. Where both are used, CastFile is
// declared first, so the library is freed while its file is still open.
constexpr int32_t kOwner = 0x10400; // an internal cast's owner id
// Release levels on either side of the format changes: at kLevelOld member records are parsed in
// the older layout and stored links are skipped, at kLevelNew the current layout applies and links
// are read.
constexpr int32_t kLevelOld = 0x404;
constexpr int32_t kLevelNew = 0x850;

// The member info as stored: header 20 with {0, 0, flags, word B} and 22 items.
Bytes Info(uint32_t flags, uint32_t wordB, const std::vector<std::pair<int, Bytes>> &set) {
    // Items that set does not name stay empty but still count, so the list has 22 items whatever
    // is passed. Indexes in set must be below 22, as the vector is not grown.
    std::vector<Bytes> items(22);
    for (const auto &s : set) items[static_cast<size_t>(s.first)] = s.second;
    return StoredList({0, 0, flags, wordB}, 4, items);
}

// The current layout: type, info length and type record length as three big-endian longs, 12
// bytes, then the info and the type record. Both lengths come from the arguments, so a test that
// needs wrong lengths has to spell out its bytes with Cat.
Bytes Record(uint32_t type, const Bytes &info, const Bytes &typeRecord) {
    return Cat({BE32(type), BE32(static_cast<uint32_t>(info.size())), BE32(static_cast<uint32_t>(typeRecord.size())),
                info, typeRecord});
}

// The older layout puts the type's data before the info, the reverse of Record. Its leading word
// counts the type and flag bytes too, so 4 bytes of rest are stored with a length of 6.
Bytes OldRecord(uint8_t type, uint8_t flagByte, const Bytes &rest, const Bytes &info) {
    return Cat({BE16(static_cast<uint32_t>(rest.size() + 2)), BE32(static_cast<uint32_t>(info.size())),
                Bytes{type, flagByte}, rest, info});
}

// A movie file with keyed chunks of the cast's owner and unkeyed member
// records; the records get chunk indexes from 4 on (the key table is 3), in
// order, before the keyed ones.
constexpr uint32_t kRec0 = 4, kRec1 = 5;
// Owns both the temporary file and the container open on it, for the length of one test or one
// table row.
struct CastFile {
    std::string path;
    // The reading container, borrowed by Cast and closed by the destructor.
    ChunkFile *f = nullptr;
    // Chunk index of each member record, in the order given. A loaded member's ownerId is compared
    // with these.
    std::vector<int32_t> records;
    // access is passed to the final open. Tests that store chunks back into this file pass 3; the
    // default of 1 serves those that only read it.
    CastFile(const char *name, const std::vector<Bytes> &memberRecords,
             const std::vector<std::pair<uint32_t, Bytes>> &keyed, int32_t access = 1)
        : path(TempPath(name)) {
        // A run that stopped early may have left a file of this name; the container should start
        // from nothing.
        unlink(path.c_str());
        FileSpec spec = LocalSpec(path);
        int32_t r = 0;
        ChunkFile *w = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
        for (const Bytes &rec : memberRecords) {
            // The tables in the tests name kRec0 and kRec1 outright, so the indexes handed out
            // here have to follow on from 4. Otherwise a table would point at the wrong chunk, and
            // the check below tells that apart from a reading error.
            int32_t index = NewMapEntry(w, kTagCASt);
            EXPECT_EQ(index, static_cast<int32_t>(kRec0 + records.size()));
            records.push_back(index);
            KvlHandle h = HandleOf(rec);
            EXPECT_EQ(WriteChunkFromHandle(w, index, h), 0);
            KvlDisposeHandle(h);
        }
        for (const auto &k : keyed)
            EXPECT_EQ(WriteChunkBytesByTag(w, k.first, kOwner, k.second.data(), static_cast<uint32_t>(k.second.size())),
                      0);
        // The writing container is saved and closed before the file is opened again, so the tests
        // see what went through the disk and not what the writer still held in memory.
        EXPECT_EQ(SaveMovieContainer(w), 0);
        CloseMovieContainer(w);
        EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, access, 0), 0);
    }
    // The container is closed before its file is removed.
    ~CastFile() {
        CloseMovieContainer(f);
        unlink(path.c_str());
    }
};

// A cast library with number 1 and owner kOwner, set up as a loaded movie would have it but
// without members. The session is the first field because the library and the reference point into
// it: it is built before them and destroyed after them.
struct Cast {
    TestSession ts;
    CastLib cast{};
    ContainerRef ref{};
    // The 2 is the value expected back as a member's pathStyle. Tests of the older layout change
    // releaseLevel before they read.
    CastLoadContext load{nullptr, kLevelNew, 2, nullptr};
    Cast(ChunkFile *f, uint16_t first) {
        cast.number = 1;
        cast.session = &ts.es;
        cast.ownerId = kOwner;
        cast.internal = 1;
        InitCastLibConfig(&cast.config);
        // Set after InitCastLibConfig, so that the defaults cannot replace the number the test
        // asks for.
        cast.config.firstMember = first;
        ref = ContainerRef{&ts.es, f, 1, 0};
    }
    // The body runs before the fields are destroyed, so the session the library points to still
    // exists while its contents are freed.
    ~Cast() { CastLibFreeContents(&cast); }
    // Counts the slots in the list, not the words of the table: a table of three words with a zero
    // in the middle gives 2.
    int32_t Count() { return KvlListCount(cast.members); }
    // Takes the member number, which counts from firstMember, and gives null where the table had a
    // zero.
    CastMember *Member(int32_t number) { return LookupMemberSlot(&cast, number, nullptr); }
};

// The caller owns the handle WriteMemberRecord returns, so the bytes are copied out before it is
// disposed.
Bytes WrittenRecord(CastMember *m) {
    KvlHandle h = WriteMemberRecord(m, nullptr, 0);
    Bytes b = HandleBytes(h);
    KvlDisposeHandle(h);
    return b;
}

// Reads each record through a table of one word and expects the same bytes when it is written. The
// purge list comes from bits 2 and 3 of the info flags, counted backwards: with n = (flags >> 2) &
// 3, the rows give 0 for n = 0, 3 for flags 4, 2 for flags 0x108 and 1 for flags 12.
TEST(MemberRecord, CurrentLayoutRoundTrips) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // 0x8E is an accented e in Mac Roman and is held as 0xE9 in memory, so this info comes back
    // unchanged only if the writer converts the texts in the opposite direction.
    Bytes named = Info(0x108, 0x55, {{0, Bytes{'h', 0x8E}}, {1, Counted("Logo\x8E", false)}, {20, Bytes{'c'}}});
    const struct {
        const char *what;
        Bytes record;
        int32_t type;
        int32_t purge;
        bool attrs;
    } rows[] = {
        {"Annex member with info and type record", Record(15, named, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 15, 2,
         true},
        {"info length 0", Record(6, Bytes{}, Bytes{9, 9}), 6, 0, false},
        {"type 0 keeps its info only", Record(0, Info(4, 0, {}), Bytes{}), 0, 3, true},
        {"priority 1", Record(3, Info(12, 0, {}), Bytes{0}), 3, 1, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        CastFile file("member_record.dir", {row.record}, {{kTagCASStar, BE32(kRec0)}});
        Cast c(file.f, 1);
        ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
        EXPECT_EQ(GetSessionError(&c.ts.es), 0);
        CastMember *m = c.Member(1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, row.type);
        // A member keeps the chunk index of its record as ownerId, and the table writer stores the
        // record back there.
        EXPECT_EQ(m->ownerId, file.records[0]);
        EXPECT_EQ(m->purgeList, row.purge);
        EXPECT_EQ(m->pathStyle, 2);
        // An info length of 0 leaves attrs null, and the writer then has to store a length of 0
        // again, not an empty list.
        EXPECT_EQ(m->attrs != nullptr, row.attrs);
        EXPECT_EQ(WrittenRecord(m), row.record);
    }
}

// Looks at the list in memory, between reading and writing, where a round trip would hide a
// conversion left out in both directions.
TEST(MemberRecord, TextsAreInThePlatformSetInMemory) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // Item 1 begins with 0x8E on purpose: as a length it would be 142 although two bytes follow.
    // It shows that the conversion skips the length byte and goes by the item's own size.
    Bytes info = Info(0, 0, {{0, Bytes{'h', 0x8E}}, {1, Bytes{0x8E, 'a', 0x8E}}, {5, Bytes{0x8E}}});
    CastFile file("member_texts.dir", {Record(3, info, Bytes{})}, {{kTagCASStar, BE32(kRec0)}});
    Cast c(file.f, 1);
    ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
    const void *block = KvlHandleData(c.Member(1)->attrs);
    size_t n = 0;
    EXPECT_EQ(IndexedListItemSpan(block, 0, &n)[1], 0xE9) << "item 0 converted whole";
    const uint8_t *name = IndexedListItemSpan(block, 1, &n);
    EXPECT_EQ(name[0], 0x8E) << "item 1's first byte is its length";
    EXPECT_EQ(name[2], 0xE9);
    EXPECT_EQ(IndexedListItemSpan(block, 5, &n)[0], 0x8E) << "item 5 is no text";
}

// The level decides how a record is parsed, but writing has one layout: a member read from an old
// record comes out in the current form.
TEST(MemberRecord, OlderLayoutIsReadAndWrittenInTheCurrentOne) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Bytes info = Info(0x100, 7, {{1, Counted("old", false)}});
    // Stored as length 6 for the type, the flag byte and four data bytes, then the info length,
    // those six bytes and the info.
    Bytes old = OldRecord(4, 0x0C, Bytes{0xA1, 0xA2, 0xA3, 0xA4}, info);
    CastFile file("old_member.dir", {old}, {{kTagCASStar, BE32(kRec0)}});
    Cast c(file.f, 1);
    // Has to be set before the read, which picks the record layout by it.
    c.load.releaseLevel = kLevelOld;
    ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
    CastMember *m = c.Member(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 4);
    // The info holds 0x100 and the record's flag byte is 0x0C, so the member gets 0x10C. Bits 2
    // and 3 are then both set, which gives purge list 1 below.
    EXPECT_EQ(m->attrFlags, 0x10Cu) << "the flag byte replaces the low byte of the attribute flags";
    EXPECT_EQ(m->purgeList, 1);
    // The merged flags are written into the info, since the current layout has no separate flag
    // byte.
    EXPECT_EQ(WrittenRecord(m), Record(4, Info(0x10C, 7, {{1, Counted("old", false)}}), Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
}

// A word's place in the table gives the member number: with a first member of 5, words 0, 1 and 2
// are members 5, 6 and 7. The zero word takes up number 6 without making a slot.
TEST(CastTable, MemberNumbersCountFromTheFirstMember) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Bytes a = Record(2, Bytes{}, Bytes(14, 1)); // a film loop's record
    Bytes b = Record(8, Bytes{}, Bytes(17, 2)); // a shape's
    CastFile file("cast_table.dir", {a, b}, {{kTagCASStar, Cat({BE32(kRec0), BE32(0), BE32(kRec1)})}});
    Cast c(file.f, 5);
    ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
    EXPECT_EQ(c.Count(), 2);
    ASSERT_NE(c.Member(5), nullptr);
    ASSERT_NE(c.Member(7), nullptr);
    EXPECT_EQ(c.Member(6), nullptr);
    EXPECT_EQ(c.Member(7)->type, 8);
    EXPECT_EQ(c.Member(7)->ref, MakeMemberRef(1, 7));
    EXPECT_EQ(c.cast.loaded, 1);
}

// The owner has another chunk but no table. That counts as success and leaves an allocated empty
// list, so later code can use members without a null check.
TEST(CastTable, AMissingTableIsAnEmptyCast) {
    CastFile file("no_table.dir", {}, {{kTagQVLB, Bytes{}}});
    Cast c(file.f, 1);
    EXPECT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
    EXPECT_EQ(c.Count(), 0);
    EXPECT_NE(c.cast.members, nullptr);
}

// Faults of the table as a whole give kErrDamaged before any member is read. A bad record gives
// kErrIllegalMember, ends the read and leaves the members before it in place.
TEST(CastTable, DamagedTablesAndRecords) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Bytes good = Record(2, Bytes{}, Bytes(14, 1));
    const struct {
        const char *what;
        // Sizes to compare: a current header needs 12 bytes, so 11 are too few; lengths 0 and 9
        // claim 21 bytes where the record has 14; the old record claims 200 bytes of data where it
        // has 2.
        std::vector<Bytes> records;
        // The first row's table has 4 + 1 = 5 bytes, which is no multiple of 4.
        Bytes table;
        // Starting at 32000, a second word would be member 32001, past the limit, even though the
        // first word is zero.
        uint16_t first;
        int32_t error;
        int32_t kept; // members read before the failure
        // Part of the error text to look for; null where the row does not check it.
        const char *text;
    } rows[] = {
        {"a table of no whole number of words", {good}, Cat({BE32(kRec0), Bytes{0}}), 1, kErrDamaged, 0, nullptr},
        {"members past 32000", {good}, Cat({BE32(0), BE32(kRec0)}), 32000, kErrDamaged, 0, nullptr},
        {"lengths past the record",
         {good, Cat({BE32(1), BE32(0), BE32(9), Bytes{1, 2}})},
         Cat({BE32(kRec0), BE32(kRec1)}),
         1,
         kErrIllegalMember,
         1,
         "member 2 of castLib 1"},
        {"a member type beyond 15",
         {Record(16, Bytes{}, Bytes{})},
         BE32(kRec0),
         1,
         kErrIllegalMember,
         0,
         "member 1 of castLib 1"},
        {"a record too short for its header", {Bytes(11, 0)}, BE32(kRec0), 1, kErrIllegalMember, 0, nullptr},
        {"an index naming no member record",
         {good},
         Cat({BE32(kRec0), BE32(2)}),
         1,
         kErrIllegalMember,
         1,
         "member 2 of castLib 1"},
        {"an index past the map", {good}, BE32(999), 1, kErrIllegalMember, 0, nullptr},
        {"a damaged info list", {Record(1, Bytes(24, 0), Bytes{})}, BE32(kRec0), 1, kErrIllegalMember, 0, nullptr},
        {"an old record whose lengths run past it",
         {Cat({BE16(200), BE32(0), Bytes{1, 0}})},
         BE32(kRec0),
         1,
         kErrIllegalMember,
         0,
         nullptr},
        // A record its type's handler refuses ends the read there (fuzz
        // finds: it loaded with no type data and could not be saved, and the
        // handler's -118 stood in for a later failure's code).
        {"a type record its handler refuses",
         {good, Record(2, Bytes{}, Bytes{1})},
         Cat({BE32(kRec0), BE32(kRec1)}),
         1,
         kErrIllegalMember,
         1,
         "member 2 of castLib 1"},
        {"a bitmap record too short, refused as damaged media",
         {good, Record(1, Bytes{}, Bytes(8, 0))},
         Cat({BE32(kRec0), BE32(kRec1)}),
         1,
         kErrIllegalMember,
         1,
         "member 2 of castLib 1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        CastFile file("bad_table.dir", row.records, {{kTagCASStar, row.table}});
        Cast c(file.f, row.first);
        // The older layout is chosen by how the row's description begins, so a row for it must
        // start with "an old".
        if (std::string(row.what).rfind("an old", 0) == 0) c.load.releaseLevel = kLevelOld;
        EXPECT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 0);
        EXPECT_EQ(GetSessionError(&c.ts.es), row.error);
        int32_t kept = 0;
        // Counted by type and not by list length, so a slot whose type is still 0 is not taken for
        // a member that was read.
        for (int32_t i = 0; i < c.Count(); ++i)
            if (static_cast<CastMember *>(KvlListItemAddress(c.cast.members, i))->type != 0) ++kept;
        EXPECT_EQ(kept, row.kept);
        if (row.text != nullptr) {
            EXPECT_NE(std::strstr(c.ts.es.errors.current.text, row.text), nullptr) << c.ts.es.errors.current.text;
        }
    }
}

TEST(CastTable, WrittenTableAndRecordsReadBackTheSame) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Bytes a = Record(15, Info(8, 1, {{1, Counted("a", false)}}), Bytes{1, 2, 3});
    Bytes b = Record(5, Bytes{}, Bytes{4});
    CastFile file("write_table.dir", {a, b}, {{kTagCASStar, Cat({BE32(kRec0), BE32(0), BE32(kRec1)})}}, 3);
    {
        Cast c(file.f, 1);
        ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
        // The table is written from firstMember to lastMember, so the range has to take in member
        // 4 before WriteCastTable runs.
        c.cast.config.lastMember = 4;
        // A member new since the file was written gets a record of its own.
        CastMember *fresh = InsertMemberSlot(&c.cast, 4);
        ASSERT_NE(fresh, nullptr);
        fresh->type = 7;
        ASSERT_EQ(WriteCastTable(&c.ts.es, &c.cast, &c.ref, nullptr), 1);
        // A slot made in memory has no record chunk yet; the write gives it a new map entry, which
        // comes after the two existing records.
        EXPECT_GT(fresh->ownerId, static_cast<int32_t>(kRec1));
        // Members 1 to 4 make four words of 4 bytes, with a zero for the empty number 2.
        EXPECT_EQ(ChunkSizeByTag(file.f, kTagCASStar, kOwner), 16u);
    }
    // The first library is freed by now, so these members can come only from the chunks just
    // written.
    Cast again(file.f, 1);
    ASSERT_EQ(ReadCastTable(&again.ts.es, &again.cast, &again.ref, &again.load), 1);
    EXPECT_EQ(again.Count(), 3);
    EXPECT_EQ(WrittenRecord(again.Member(1)), a);
    EXPECT_EQ(WrittenRecord(again.Member(3)), b);
    EXPECT_EQ(again.Member(4)->type, 7);
}

// The member loads normally and is then pointed at a chunk with another tag. The write must fail
// and its error must say which member was at fault, since a table may hold many.
TEST(CastTable, ARecordThatCannotBeStoredNamesItsMember) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    CastFile file("bad_store.dir", {Record(15, Bytes{}, Bytes{1})},
                  {{kTagCASStar, BE32(kRec0)}, {kTagQVLB, Bytes(4, 0)}}, 3);
    Cast c(file.f, 1);
    ASSERT_EQ(ReadCastTable(&c.ts.es, &c.cast, &c.ref, &c.load), 1);
    c.cast.config.lastMember = 1;
    c.Member(1)->ownerId = FindChunkByTag(file.f, kTagQVLB, kOwner); // no member record there
    EXPECT_EQ(WriteCastTable(&c.ts.es, &c.cast, &c.ref, nullptr), 0);
    EXPECT_EQ(GetSessionError(&c.ts.es), kErrCastRecordSave);
    EXPECT_NE(std::strstr(c.ts.es.errors.current.text, "member 1 of castLib 1"), nullptr)
        << c.ts.es.errors.current.text;
}

// ---- cast info --------------------------------------------------------------------------------

TEST(CastInfo, RoundTripsAndRecordsTheFolder) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // Item 3 is the folder text, here of length 0. The other items hold arbitrary bytes that have
    // to come through reading and writing untouched.
    Bytes internal = StoredList({}, 4, {Bytes{7}, Bytes{}, Bytes{8, 9}, Bytes{0, 0}, Bytes{'x'}});
    // Slashes at the end are dropped because the recorded folder is compared without one; a path
    // of a single slash would be kept.
    std::string folder = TempPath("");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    Bytes external = StoredList({}, 4, {Bytes{7}, Bytes{}, Bytes{8, 9}, Counted(folder, true), Bytes{'x'}});
    {
        CastFile file("cinf.dir", {}, {{kTagCinf, internal}});
        Cast c(file.f, 1);
        ASSERT_EQ(ReadCastInfo(&c.ts.es, &c.cast, &c.ref, nullptr), 1);
        EXPECT_EQ(c.cast.recordedFolder, nullptr) << "an empty folder text";
        Bytes again = WrittenBy([&](KvlStream *s, uint32_t *n) { return WriteCastInfo(&c.cast, s, n); });
        EXPECT_EQ(again, internal);
    }
    {
        CastFile file("cinf_external.dir", {}, {{kTagCinf, external}});
        Cast c(file.f, 1);
        // Makes the cast external. The writer then takes the folder from the cast's own file
        // instead of leaving the text empty.
        c.cast.internal = 0;
        ASSERT_EQ(ReadCastInfo(&c.ts.es, &c.cast, &c.ref, nullptr), 1);
        ASSERT_NE(c.cast.recordedFolder, nullptr);
        EXPECT_STREQ(static_cast<const FileSpec *>(KvlHandleData(c.cast.recordedFolder))->path, folder.c_str());
        // Written again with the folder of the cast's own file.
        FileSpec own = LocalSpec(folder + "/shared.cst");
        // fileSpec is a handle holding a whole FileSpec, as recordedFolder is, so the struct is
        // copied in byte for byte.
        c.cast.fileSpec =
            HandleOf(Bytes(reinterpret_cast<uint8_t *>(&own), reinterpret_cast<uint8_t *>(&own) + sizeof own));
        Bytes again = WrittenBy([&](KvlStream *s, uint32_t *n) { return WriteCastInfo(&c.cast, s, n); });
        // The folder of shared.cst is the one first stored, so item 3 and with it the whole list
        // come out the same.
        EXPECT_EQ(again, external);
    }
}

// A missing chunk is no failure, a damaged one is, and a folder refused by the security check is
// dropped while the rest of the info is kept.
TEST(CastInfo, MissingDamagedAndConfined) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    {
        CastFile file("no_cinf.dir", {}, {{kTagQVLB, Bytes{}}});
        Cast c(file.f, 1);
        EXPECT_EQ(ReadCastInfo(&c.ts.es, &c.cast, &c.ref, nullptr), 1);
        EXPECT_EQ(c.cast.castInfo, nullptr);
        // An external cast without a file has no folder to write: nothing, and no failure.
        c.cast.internal = 0;
        // Starts at 7 so that the 0 below shows the call has set it. The stream can be null
        // because no byte is written.
        uint32_t n = 7;
        EXPECT_EQ(WriteCastInfo(&c.cast, nullptr, &n), 1);
        EXPECT_EQ(n, 0u);
    }
    {
        CastFile file("bad_cinf.dir", {}, {{kTagCinf, Bytes{0, 0, 0, 4, 0, 9}}});
        Cast c(file.f, 1);
        EXPECT_EQ(ReadCastInfo(&c.ts.es, &c.cast, &c.ref, nullptr), 0);
        EXPECT_EQ(GetSessionError(&c.ts.es), kErrDamaged);
    }
    {
        Bytes body = StoredList({}, 4, {Bytes{}, Bytes{}, Bytes{}, Counted("/etc", true)});
        CastFile file("confined_cinf.dir", {}, {{kTagCinf, body}});
        Cast c(file.f, 1);
        c.ts.es.session->word[PS_SAFE_PLAYER] = 1;
        // Answers 0 for whatever pair of files it is given, so the folder is refused regardless of
        // the paths.
        c.ts.hooks.securityCheck = [](const FileSpec *, const FileSpec *) -> int32_t { return 0; };
        FileSpec movie = NetSpec("http://example.invalid/m.dcr");
        MovieChunkContext ctx{};
        ctx.session = &c.ts.es;
        ctx.movieSpec = &movie;
        // The refusal does not fail the read: the result stays 1 and castInfo is still loaded.
        EXPECT_EQ(ReadCastInfo(&c.ts.es, &c.cast, &c.ref, &ctx), 1);
        EXPECT_EQ(c.cast.recordedFolder, nullptr) << "a refused folder is not kept";
        EXPECT_NE(c.cast.castInfo, nullptr);
    }
}

// ---- cast links -------------------------------------------------------------------------------

TEST(CastLinks, RoundTripVersionsAndDamage) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // An item is a 16-bit word followed by a counted path; the first has an empty path.
    Bytes links = StoredList({}, 2, {Cat({BE16(1), Bytes{0}}), Cat({BE16(0), Counted("/tmp/c.cst", false)})});
    const struct {
        const char *what;
        Bytes body;
        int32_t level;
        int32_t result;
        int32_t error;
        bool kept;
    } rows[] = {
        {"links", links, kLevelNew, 1, 0, true},
        {"not read before release 5", links, kLevelOld, 1, 0, false},
        {"a damaged list", Bytes{0, 0, 0, 4, 0, 5, 0, 0}, kLevelNew, 0, kErrDamaged, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        CastFile file("ccl.dir", {}, {{kTagCcl, row.body}});
        Cast c(file.f, 1);
        EXPECT_EQ(ReadCastLinkChunk(&c.ts.es, &c.cast, &c.ref, row.level), row.result);
        EXPECT_EQ(GetSessionError(&c.ts.es), row.error);
        EXPECT_EQ(c.cast.linkData != nullptr, row.kept);
        // Written after the failed and skipped reads as well, to show that a null linkData still
        // gives a valid list.
        Bytes again = WrittenBy([&](KvlStream *s, uint32_t *n) { return WriteCastLinkChunk(&c.cast, s, n); });
        EXPECT_EQ(again, row.kept ? row.body : StoredList({}, 2, {})) << "without links the empty list is written";
    }
}

// The rows work on the same item one after another, so their order matters. Direction 1 from byte
// 1 gives 8E E9 E9, direction 0 from byte 1 restores 8E 8E 8E, and direction 1 from byte 0
// converts the three bytes.
TEST(ListItemText, ConvertsFromTheGivenByte) {
    KvlHandle list = IndexedListNew(4);
    const uint8_t item[] = {0x8E, 0x8E, 0x8E};
    // Setting item 2 makes the list long enough for it, while item 5 stays beyond its end for the
    // last check.
    ASSERT_EQ(IndexedListSetItem(&list, 2, item, 3), 1);
    const struct {
        int32_t direction, first;
        uint8_t expect[3];
    } rows[] = {{1, 1, {0x8E, 0xE9, 0xE9}}, {0, 1, {0x8E, 0x8E, 0x8E}}, {1, 0, {0xE9, 0xE9, 0xE9}}};
    for (const auto &row : rows) {
        EXPECT_EQ(ConvertListItemText(nullptr, list, 2, row.direction, row.first), 1);
        size_t n = 0;
        EXPECT_EQ(std::memcmp(IndexedListItemSpan(KvlHandleData(list), 2, &n), row.expect, 3), 0);
    }
    EXPECT_EQ(ConvertListItemText(nullptr, list, 5, 1, 0), 0) << "an item the list does not have";
    KvlDisposeHandle(list);
}

} // namespace
