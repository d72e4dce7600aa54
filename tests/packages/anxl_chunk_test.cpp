// The required-Annex list: its values, its entries' texts and file items, and
// the ANXl chunk that stores it, written and read back, and read from bytes
// that lie about their lengths.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "zem/packages/anxl_chunk.h"

namespace {

// Builds required-Annex lists, writes them as chunks, reads the chunks back, and damages the bytes
// to see what the reader refuses. Helpers hide the stream and handle work, so most tests deal only
// in lists and byte vectors. Damaged input starts as a chunk from the real writer with a few bytes
// changed, so those tests depend on the layout the round-trip test pins down. Lists that come out
// of a parse or a copy belong to the test and are freed there.
const uint8_t kGuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8};

// Frees the list when the test's scope ends, which also covers an ASSERT that returns early.
struct ListHolder {
    KvlHandle list = NewRequiredAnnexList(4, kAnxlListVersion);
    ~ListHolder() { FreeRequiredAnnexList(&list); }
};

// Returns the new entry's index, counted from 0. A null location leaves the entry without that
// item, which differs from giving it an empty one.
int32_t AddEntry(KvlHandle list, bool fetch, const char *location) {
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    uint8_t yes = fetch ? 1 : 0;
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &yes), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlSelectorGuid, 0, kGuid), kAnxlOk);
    if (location != nullptr) {
        EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, location), kAnxlOk);
    }
    return n;
}

std::vector<uint8_t> WriteChunk(KvlHandle list) {
    uint32_t size = 0;
    // With a null stream the writer only measures. The second call really writes, and the
    // announced size, the written size and the handle's size must all agree.
    EXPECT_EQ(WriteRequiredAnnexChunk(list, nullptr, &size), 1);
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    uint32_t written = 0;
    EXPECT_EQ(WriteRequiredAnnexChunk(list, s, &written), 1);
    KvlStreamClose(s);
    EXPECT_EQ(written, size);
    auto *b = static_cast<uint8_t *>(KvlHandleData(h));
    // The bytes are copied out because b points into the handle, which is disposed of next.
    std::vector<uint8_t> out(b, b + KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    EXPECT_EQ(out.size(), size);
    return out;
}

// A nonzero onlyWhenToFetch makes the parser return success with no list when the chunk's header
// says nothing is to be fetched. The caller frees any list it gets.
int32_t ParseChunk(const std::vector<uint8_t> &bytes, int32_t onlyWhenToFetch, KvlHandle *list, int32_t *error) {
    KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
    int32_t r = ParseRequiredAnnexChunk(s, onlyWhenToFetch, static_cast<uint32_t>(bytes.size()), list, error);
    KvlStreamClose(s);
    return r;
}

// Stores v with the high byte first, as the chunk does: 0x7FFFFFFF becomes 7F FF FF FF. An offset
// outside the vector throws, because at() checks it.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The header is eight bytes: the version 5 first, a byte telling whether anything is to be
// fetched, and the entry count in the last four.
TEST(AnxlChunk, EmptyListWritesTheHeaderOnly) {
    ListHolder l;
    EXPECT_EQ(WriteChunk(l.list), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0}));
    // Starts at 99 so that the zero must be written. A null list succeeds with no bytes at all,
    // where an empty list still gives its header.
    uint32_t size = 99;
    EXPECT_EQ(WriteRequiredAnnexChunk(nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
}

TEST(AnxlChunk, RoundTripKeepsEveryValueAndStoresMacText) {
    ListHolder l;
    // 0xE9 is e-acute in the platform set; the Mac set stores it as 0x8E.
    const std::string location = "http://example.test/pkg/caf\xE9";
    // One length byte cannot count 300 characters, so this text exercises the long form, marked by
    // a length byte of 255 and ended by a NUL.
    const std::string longText(300, 'x');
    AddEntry(l.list, false, "file:/a");
    int32_t n = AddEntry(l.list, true, location.c_str());
    ASSERT_EQ(SetRequiredListValue(l.list, n, 5, 0, longText.c_str()), kAnxlOk);
    uint8_t files = 2, yes = 1;
    ASSERT_EQ(SetRequiredListValue(l.list, n, kAnxlSelectorFileCount, 5, &files), kAnxlOk);
    ASSERT_EQ(SetRequiredListValue(l.list, n, 256, 0, &yes), kAnxlOk);
    // Each file takes two tags from 65 on, first its name and then its version. 65 and 66 are file
    // 1's, 67 is the name of file 2, and 68 is left unset so that the missing version can be
    // tested.
    ASSERT_EQ(SetRequiredListValue(l.list, n, 65, 5, "first.so"), kAnxlOk);
    ASSERT_EQ(SetRequiredListValue(l.list, n, 66, 5, "1.0"), kAnxlOk);
    ASSERT_EQ(SetRequiredListValue(l.list, n, 67, 5, "second.so"), kAnxlOk);

    std::vector<uint8_t> bytes = WriteChunk(l.list);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[1], 1); // one entry to fetch
    EXPECT_EQ(bytes[7], 2);
    // The first entry's GUID lies at entry offset 8, after its length word.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 8 + 4 + 8, kGuid, 16));
    std::string stored(bytes.begin(), bytes.end());
    // Both checks are needed: the Mac byte must be there and the platform byte must not.
    EXPECT_NE(stored.find("caf\x8E"), std::string::npos);
    EXPECT_EQ(stored.find("caf\xE9"), std::string::npos);

    KvlHandle read = nullptr;
    int32_t error = 0;
    ASSERT_EQ(ParseChunk(bytes, 0, &read, &error), 1);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(RequiredAnnexCount(read), 2);
    char text[400];
    ASSERT_EQ(GetEntryText(read, 1, kAnxlTagLocation, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), location);
    ASSERT_EQ(GetEntryText(read, 1, 5, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), longText);
    EXPECT_EQ(FileCountForPlatform(read, 1, 5), 2);
    ASSERT_EQ(GetFileItem(read, 1, 2, 5, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "second.so");
    ASSERT_EQ(GetFileItem(read, 1, 1, 5, 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "1.0");
    EXPECT_EQ(GetFileItem(read, 1, 2, 5, 2, text, sizeof text), -1); // no version for file 2
    uint8_t guid[16] = {};
    ASSERT_EQ(GetRequiredListValue(read, 1, kAnxlSelectorGuid, 0, guid, 16, nullptr), kAnxlOk);
    EXPECT_EQ(0, std::memcmp(guid, kGuid, 16));
    uint8_t flag = 0;
    ASSERT_EQ(GetRequiredListValue(read, 1, 256, 0, &flag, 1, nullptr), kAnxlOk);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(CountAnnexesToFetch(read), 1);
    // The ordinal counts from 1 but the result is an index from 0: the first entry to fetch is the
    // second in the list, so the answer is 1.
    EXPECT_EQ(IndexOfNthToFetch(read, 1), 1);
    EXPECT_EQ(IndexOfNthToFetch(read, 2), -1);
    // Written again, the read list gives the same bytes.
    EXPECT_EQ(WriteChunk(read), bytes);
    // The list the chunk was written from still holds platform text.
    ASSERT_EQ(GetEntryText(l.list, 1, kAnxlTagLocation, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), location);
    FreeRequiredAnnexList(&read);
    EXPECT_EQ(read, nullptr);
}

// A two-entry chunk made by the writer, then damaged.
std::vector<uint8_t> TwoEntryChunk() {
    ListHolder l;
    AddEntry(l.list, true, "file:/one");
    AddEntry(l.list, false, "file:/two");
    return WriteChunk(l.list);
}

TEST(AnxlChunk, ReadingDamagedChunks) {
    const std::vector<uint8_t> good = TwoEntryChunk();
    // The first entry's length word follows the eight-byte header and does not count itself. The
    // second entry's length word is therefore at 12 + first; a length of 60 would put it at 72.
    const uint32_t first = (uint32_t{good[8]} << 24) | (uint32_t{good[9]} << 16) | (uint32_t{good[10]} << 8) | good[11];
    const size_t second = 12 + first;
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t onlyWhenToFetch;
        int32_t result, error, entries; // entries -1: no list
    };
    std::vector<Row> rows;
    rows.push_back({"good", good, 0, 1, 0, 2});
    {
        // Each block damages its own copy, so a row shows the effect of one change alone.
        auto b = good;
        Put32(b, second, 0); // a zero length ends the list: the first entry stays
        rows.push_back({"zero length ends", b, 0, 1, 0, 1});
    }
    {
        auto b = good;
        Put32(b, second, 0x7FFFFFFF); // reaches past the chunk
        rows.push_back({"length past chunk", b, 0, 0, kAnxlErrBadEntry, -1});
    }
    {
        auto b = good;
        Put32(b, 4, 0xFFFFFFFF); // the count lies; the chunk still ends the list
        rows.push_back({"count past chunk", b, 0, 1, 0, 2});
    }
    {
        auto b = good;
        Put32(b, 12, 28); // header size not 24
        rows.push_back({"entry header size", b, 0, 0, kAnxlErrBadEntry, -1});
    }
    {
        auto b = good;
        Put32(b, 12 + 30, 0xFFFF); // the last item offset, past the entry
        rows.push_back({"item offset past entry", b, 0, 0, kAnxlErrBadEntry, -1});
    }
    {
        auto b = good;
        // Only the header's byte is cleared while the first entry's own flag still says fetch, so
        // the row shows that the header decides. It is not an error: the result is 1, with no
        // list.
        b[1] = 0;
        rows.push_back({"nothing to fetch", b, 1, 1, 0, -1});
    }
    {
        auto b = good;
        // Leaves the length word and six bytes of the entry it announces.
        b.resize(second + 10); // the second entry is cut
        rows.push_back({"truncated entry", b, 0, 0, kAnxlErrBadEntry, -1});
    }
    // Three bytes are a failed read of the header, while a chunk of no bytes, in the next row, is
    // a valid way to say there is no list.
    rows.push_back({"short header", std::vector<uint8_t>{5, 0, 0}, 0, 0, kAnxlErrRead, -1});
    rows.push_back({"empty chunk", std::vector<uint8_t>{}, 0, 1, 0, -1});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KvlHandle list = nullptr;
        // Starts at -1 so that rows expecting 0 pass only if the parser stores it.
        int32_t error = -1;
        EXPECT_EQ(ParseChunk(row.bytes, row.onlyWhenToFetch, &list, &error), row.result);
        EXPECT_EQ(error, row.error);
        if (row.entries < 0) EXPECT_EQ(list, nullptr);
        else EXPECT_EQ(RequiredAnnexCount(list), row.entries);
        // Runs for the refused rows too, so it has to accept a null list.
        FreeRequiredAnnexList(&list);
    }
    KvlHandle list = nullptr;
    int32_t error = 0;
    EXPECT_EQ(ParseRequiredAnnexChunk(nullptr, 0, 8, &list, &error), 0);
    EXPECT_EQ(error, kAnxlErrNoStream);
}

// An item whose length byte claims more characters than the item holds is
// not a text: reading it answers "missing", never bytes beyond the item.
TEST(AnxlChunk, ItemTextBoundedByItem) {
    ListHolder l;
    AddEntry(l.list, true, "abc");
    std::vector<uint8_t> b = WriteChunk(l.list);
    std::string s(b.begin(), b.end());
    size_t at = s.find("abc");
    ASSERT_NE(at, std::string::npos);
    // The length byte sits just before the text and said 3. The parse below still succeeds,
    // because the item offsets are intact; the false length shows only when the text is read.
    b[at - 1] = 200; // length byte
    KvlHandle read = nullptr;
    int32_t error = 0;
    ASSERT_EQ(ParseChunk(b, 0, &read, &error), 1);
    char text[300];
    EXPECT_EQ(GetEntryText(read, 0, kAnxlTagLocation, text, sizeof text), -1);
    b[at - 1] = 255; // long form with its NUL cut off
    // Overwrites the NUL right after "abc", so the long form finds no end inside the item.
    b[at + 3] = 'd';
    // Must come before the next parse, which stores a new list in the same variable.
    FreeRequiredAnnexList(&read);
    ASSERT_EQ(ParseChunk(b, 0, &read, &error), 1);
    EXPECT_EQ(GetEntryText(read, 0, kAnxlTagLocation, text, sizeof text), -1);
    FreeRequiredAnnexList(&read);
}

TEST(AnxlList, ValuesAndTheirErrors) {
    ListHolder l;
    int32_t n = AddEntry(l.list, true, "file:/x");
    uint32_t word = 0;
    int32_t kind = -1;
    // The index -1 addresses the list itself, where the count and the version are kept.
    EXPECT_EQ(GetRequiredListValue(l.list, -1, kAnxlSelectorCount, 0, &word, 4, &kind), kAnxlOk);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(GetRequiredListValue(l.list, -1, kAnxlSelectorVersion, 0, &word, 4, &kind), kAnxlOk);
    EXPECT_EQ(word, 5u);
    char text[64];
    EXPECT_EQ(GetRequiredListValue(l.list, 3, kAnxlTagLocation, 0, text, 64, &kind), kAnxlBadIndex);
    EXPECT_EQ(GetRequiredListValue(l.list, n, kAnxlTagLocation, 7, text, 64, &kind), kAnxlNotFound);
    // The platform that was asked for is reported even when the item is not found.
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(GetRequiredListValue(l.list, n, kAnxlTagLocation, 0, text, 64, &kind), kAnxlOk);
    EXPECT_STREQ(text, "file:/x");
    EXPECT_EQ(kind, 0);
    // The text needs eight bytes with its NUL. A buffer of four gets the same answer as a missing
    // item, not a cut text.
    EXPECT_EQ(GetRequiredListValue(l.list, n, kAnxlTagLocation, 0, text, 4, &kind), kAnxlNotFound); // does not fit
    EXPECT_EQ(GetRequiredListValue(l.list, n, kAnxlSelectorFileCount, 3, text, 64, &kind), kAnxlBadIndex);
    // The same bad platform gives kAnxlNotFound when setting but kAnxlBadIndex when getting, so
    // callers cannot compare the two codes.
    EXPECT_EQ(SetRequiredListValue(l.list, n, kAnxlSelectorFileCount, 3, "\1"), kAnxlNotFound);
    EXPECT_EQ(SetRequiredListValue(l.list, n, kAnxlSelectorCount, 0, "\1"), kAnxlNotFound);
    // -2 means the question itself is wrong: here the tag, then file number 0, platform 3 and item
    // 3. -1 means a proper question whose item is missing.
    EXPECT_EQ(GetEntryText(l.list, n, 2, text, 64), -2);
    EXPECT_EQ(GetFileItem(l.list, n, 0, 5, 1, text, 64), -2);
    EXPECT_EQ(GetFileItem(l.list, n, 1, 3, 1, text, 64), -2);
    EXPECT_EQ(GetFileItem(l.list, n, 1, 5, 3, text, 64), -2);
    EXPECT_EQ(GetFileItem(l.list, n, 1, 5, 1, text, 64), -1); // count is 0

    // An empty text for a tag the entry lacks adds nothing; for one it has,
    // the item stays with an empty text.
    EXPECT_EQ(SetRequiredListValue(l.list, n, 7, 0, ""), kAnxlOk);
    EXPECT_EQ(GetRequiredListValue(l.list, n, 7, 0, text, 64, &kind), kAnxlNotFound);
    EXPECT_EQ(SetRequiredListValue(l.list, n, kAnxlTagLocation, 0, ""), kAnxlOk);
    EXPECT_EQ(GetRequiredListValue(l.list, n, kAnxlTagLocation, 0, text, 64, &kind), kAnxlOk);
    EXPECT_STREQ(text, "");

    int32_t m = AddEntry(l.list, false, nullptr);
    int32_t o = AddEntry(l.list, true, nullptr);
    EXPECT_EQ(CountAnnexesToFetch(l.list), 2);
    // The entries to fetch are at 0 and 2, with m between them at 1, so the second one is at index
    // 2.
    EXPECT_EQ(IndexOfNthToFetch(l.list, 2), o);
    EXPECT_EQ(RemoveRequiredEntry(l.list, m), kAnxlOk);
    EXPECT_EQ(RemoveRequiredEntry(l.list, 9), kAnxlBadIndex);
    EXPECT_EQ(RequiredAnnexCount(l.list), 2);
    // Removing m moved the last entry down from 2 to 1, so the index in o is stale from here on.
    EXPECT_EQ(IndexOfNthToFetch(l.list, 2), 1);

    KvlHandle copy = nullptr;
    int32_t count = 0;
    ASSERT_EQ(CopyRequiredAnnexList(l.list, &copy, &count), kAnxlOk);
    EXPECT_EQ(count, 2);
    // The copy is deep: its entries are handles of their own, yet it writes the same bytes.
    EXPECT_NE(RequiredAnnexEntry(copy, 0), RequiredAnnexEntry(l.list, 0));
    EXPECT_EQ(WriteChunk(copy), WriteChunk(l.list));
    FreeRequiredAnnexList(&copy);
    // A null source is not an error; it gives a new empty list of version 5, which has to be freed
    // like any other.
    ASSERT_EQ(CopyRequiredAnnexList(nullptr, &copy, &count), kAnxlOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RequiredAnnexVersion(copy), 5u);
    FreeRequiredAnnexList(&copy);
    EXPECT_EQ(CopyRequiredAnnexList(l.list, nullptr, &count), kAnxlNullArgument);
}

} // namespace
