// Symbol table: the seeded name lists, case-insensitive interning, use
// counts, long names and growth.
#include <cstring>
#include <string>

#include "value_fixture.h"

namespace {

// Gives back its reference to the table when the test body ends, also when a failed ASSERT returns
// early, so no test has to free its table on each way out.
struct SymbolTableHolder {
    SymbolTable *t;
    explicit SymbolTableHolder(SymbolTable *table) : t(table) {}
    ~SymbolTableHolder() { FreeSymbolTable(&t); }
};

std::string NameOf(SymbolTable *t, SymbolId id) {
    size_t n;
    const char *text = SymbolNameText(t, id, &n);
    return text != nullptr ? std::string(text, n) : std::string("<none>");
}

TEST(SymbolTable, SeedingGivesTheFixedIds) {
    SymbolTableHolder h(NewSymbolTable(1023, 1535, 9000));
    ASSERT_NE(h.t, nullptr);
    ASSERT_EQ(SeedSymbolTable(h.t), 1);
    // The ids are dense from 0: with the last seeded id at 1500 the count is 1501, and that count
    // is also the id of the next new name.
    EXPECT_EQ(SymbolCount(h.t), kSeededNameCount);
    // A sample read from the two lists as they are published.
    struct Row {
        SymbolId id;
        const char *name;
    } rows[] = {
        {0, ",*"},
        {1, "."},
        {9, "}"},
        {13, "not"},
        {46, "sprite"},
        {123, "script"},
        {139, "string"},
        {151, "float"},
        {186, "list"},
        {187, "propList"},
        {203, "add"},
        {212, "getProp"},
        {219, "setProp"},
        {228, "duplicate"},
        {269, "romanParlo"},
        {308, "sweep"},
        {309, "protect"},
        {310, "stats"},
        {311, "free"},
        {340, "realMedia"},
        {341, "movie"},
        {342, "loop"},
        {626, "image"},
        {712, "userName"},
        {720, "font"},
        {934, "_soundAnnex"},
        {1040, "self"},
        {1321, "sw_openGL"},
        {1499, "worldTransform"},
        {1500, "wrapMode"},
    };
    // Checks both directions, id to text and text to id. Looking up without adding matters here: a
    // missing name would otherwise be interned and use up the id that the end of the test expects.
    for (const Row &r : rows) {
        EXPECT_EQ(NameOf(h.t, r.id), r.name) << r.id;
        EXPECT_EQ(SymbolTableInternBytes(h.t, r.name, std::strlen(r.name), kInternLookUpOnly), r.id);
    }
    EXPECT_STREQ(BuiltinNameAt(0), ",*");
    EXPECT_STREQ(KeywordNameAt(kKeywordNameCount - 1), "wrapMode");
    EXPECT_EQ(KeywordNameAt(kKeywordNameCount), nullptr);
    // The next new name gets the next id.
    EXPECT_EQ(SymbolTableInternBytes(h.t, "brandNewName", 12, 0), 1501);
    EXPECT_EQ(SymbolCount(h.t), 1502);
}

TEST(SymbolTable, NamesMatchWithoutRegardToCase) {
    // This test uses the process table, which InternCName works on without being handed one. The
    // fixture of the value tests makes the same call before every test, so repeated calls must
    // answer 1 too.
    ASSERT_EQ(InternBuiltinNames(), 1);
    EXPECT_EQ(InternCName("Movie"), kSymMovie);
    EXPECT_EQ(InternCName("MOVIE"), kSymMovie);
    EXPECT_EQ(InternCName("movie"), kSymMovie);
    EXPECT_EQ(InternCName("GETPROP"), kSymGetProp);
    SymbolId a = InternCName("\xC9t\xE9"); // accented capitals fold too
    EXPECT_EQ(InternCName("\xE9T\xC9"), a);
    EXPECT_EQ(NameOf(ProcessSymbolTable(), kSymMovie), "movie"); // first spelling kept
}

TEST(SymbolTable, PascalInterningAndNames) {
    SymbolTableHolder h(NewSymbolTable(4, 2, 8));
    // The length byte 3, the three characters and a closing zero that the length does not count.
    uint8_t name[] = {3, 'a', 'B', 'c', 0};
    // Starts at a value that is no entry, so the 0 checked below must have been stored by the
    // call.
    int32_t entry = -7;
    SymbolId id = SymbolTableIntern(nullptr, h.t, name, &entry, 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(entry, 0);
    PascalBuffer out;
    EXPECT_EQ(SymbolName(h.t, id, out), 1);
    EXPECT_EQ(PascalText(out), "aBc");
    EXPECT_EQ(SymbolName(h.t, 5, out), 0);
    // The buffer still held "aBc" from the call before, so a length of 0 shows that a failed
    // look-up empties it.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(SymbolName(h.t, -1, out), 0);
}

TEST(SymbolTable, UnusedNamesAreInvisibleToLookUps) {
    SymbolTableHolder h(NewSymbolTable(16, 8, 64));
    SymbolId id = SymbolTableInternBytes(h.t, "ghost", 5, kInternUnused);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(SymbolUseCount(h.t, id), 0);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "GHOST", 5, kInternLookUpOnly), -1);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "ghost", 5, 0), id); // revived, no new id
    EXPECT_EQ(SymbolUseCount(h.t, id), 1);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "ghost", 5, kInternLookUpOnly), id);
    // Plain interning took the count from 0 to 1, the look-up left it there, and this flag raises
    // it to 2.
    EXPECT_EQ(SymbolTableInternBytes(h.t, "ghost", 5, kInternCountUse), id);
    EXPECT_EQ(SymbolUseCount(h.t, id), 2);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "absent", 6, kInternLookUpOnly), -1);
    EXPECT_EQ(SymbolCount(h.t), 1);
}

TEST(SymbolTable, LongNamesKeepTheirWholeText) {
    SymbolTableHolder h(NewSymbolTable(16, 8, 64));
    std::string longName(300, 'q');
    // Room for the length byte, 300 characters and the closing zero. The length byte cannot hold
    // 300, so it is 255 and the zero marks where the name ends.
    uint8_t pascal[302];
    pascal[0] = 255;
    std::memcpy(pascal + 1, longName.data(), 300);
    pascal[301] = 0;
    SymbolId id = SymbolTableIntern(nullptr, h.t, pascal, nullptr, 0);
    ASSERT_GE(id, 0);
    EXPECT_EQ(SymbolTableInternBytes(h.t, longName.data(), 300, kInternLookUpOnly), id);
    EXPECT_EQ(NameOf(h.t, id), longName);
    PascalBuffer out;
    SymbolName(h.t, id, out);
    EXPECT_EQ(out[0], 255);
    // The table keeps all 300 characters, but the copy in a PascalBuffer is cut to 260, with 255
    // still in its length byte.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(out + 1)), 260u);
}

TEST(SymbolTable, GrowsFarPastItsFirstSize) {
    // The smallest sizes make the table grow many times during the loop. Growth must neither
    // change an id nor lose a name.
    SymbolTableHolder h(NewSymbolTable(1, 1, 4));
    for (int i = 0; i < 20000; ++i) {
        std::string name = "n" + std::to_string(i);
        ASSERT_EQ(SymbolTableInternBytes(h.t, name.data(), name.size(), 0), i);
    }
    // Samples 21 names, from 0 to 19940. The capital N shows that matching still ignores case
    // after growth, while the stored spelling keeps its small n.
    for (int i = 0; i < 20000; i += 997) {
        std::string name = "N" + std::to_string(i);
        EXPECT_EQ(SymbolTableInternBytes(h.t, name.data(), name.size(), kInternLookUpOnly), i);
        EXPECT_EQ(NameOf(h.t, i), "n" + std::to_string(i));
    }
}

TEST(SymbolTable, OutOfMemoryAnswersNoSymbol) {
    SymbolTableHolder h(NewSymbolTable(2, 1, 4));
    ASSERT_EQ(SymbolTableInternBytes(h.t, "one", 3, 0), 0);
    // Counted after the first name is in, so the check below covers just what the failed call did.
    size_t blocks = KvlBlocksInUse();
    // Makes the next allocation fail; 0 switches this off again. The setting outlasts the call, so
    // it has to be reset before the retry.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "a-longer-name", 13, 0), -1);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
    EXPECT_EQ(SymbolTableInternBytes(h.t, "a-longer-name", 13, 0), 1); // nothing half-added
    KvlSetAllocFailAt(1);
    EXPECT_EQ(NewSymbolTable(16, 16, 16), nullptr);
    KvlSetAllocFailAt(0);
}

TEST(SymbolTable, SharedTableFreesOnLastRelease) {
    size_t blocks = KvlBlocksInUse();
    SymbolTable *t = NewSymbolTable(8, 8, 32);
    SymbolTable *second = t;
    // The second pointer needs its own reference before the first is given back, or
    // FreeSymbolTable would destroy the table under it.
    RetainSymbolTable(second);
    FreeSymbolTable(&t);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(SymbolTableInternBytes(second, "still", 5, 0), 0);
    FreeSymbolTable(&second);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

} // namespace
