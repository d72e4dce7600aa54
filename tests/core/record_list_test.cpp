/*
 * Checks a growable list of byte records kept in one handle block: an owner header, then a table
 * of counts and record offsets, then the packed record bytes. Edits go in through the set, resize
 * and compact calls, and the tests read back records, capacities and raw block bytes, often
 * closing with the list's own validator. The table also holds the offset where the last record
 * ends, so C slots take at most C - 1 records. Stored lengths are rounded up to multiples of four.
 * The last tests carry the block into its big-endian file form and back, and feed damaged file
 * forms to the reader.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"

#include "handle_bytes.h"

namespace {

std::string Record(KvlHandle list, int32_t i) {
    const char *p = static_cast<const char *>(RecordListItemPtr(list, i));
    return p == nullptr ? std::string("<none>") : std::string(p, RecordListItemSize(list, i));
}

// A small list: header 16 (one owner word), room for 3 records and 16 bytes.
KvlHandle Small(void) { return RecordListNew(16, 2, 16, -2); }

TEST(RecordList, NewDefaults) {
    // Zero hints select the defaults. The block is the 12-byte header, three words for the count
    // and the two capacities, 4 * 1024 bytes of offsets and 32768 data bytes: 36888 in all.
    KvlHandle list = RecordListNew(12, 0, 0, -3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(KvlGetHandleSize(list), 12u + 12 + 4096 + 32768);
    EXPECT_EQ(Word(list, 0), KvlGetHandleSize(list));
    EXPECT_EQ(RecordListFlags(list), -3); // kept sign-extended
    // Word 4 holds the flags at full width, so -3 is stored as 0xFFFFFFFD.
    EXPECT_EQ(Word(list, 4), 0xFFFFFFFDu);
    EXPECT_EQ(RecordListTableOffset(list), 12u);
    EXPECT_EQ(RecordListTableCapacity(list), 1024u);
    EXPECT_EQ(RecordListDataCapacity(list), 32768u);
    EXPECT_EQ(RecordListCount(list), 0u);
    EXPECT_EQ(RecordListValidate(list), 1);

    // A record at index 1024 grows the table to 1537 slots.
    EXPECT_EQ(RecordListSet(list, 1024, "abcd", 4), kRecordListOk);
    // 1025 records need 1026 offsets. The table grows by half plus one: 1024 + 512 + 1 = 1537. The
    // data area has room for four bytes and keeps its size.
    EXPECT_EQ(RecordListTableCapacity(list), 1537u);
    EXPECT_EQ(RecordListCount(list), 1025u);
    EXPECT_EQ(RecordListDataCapacity(list), 32768u);
    EXPECT_EQ(KvlGetHandleSize(list), 12u + 12 + 4 * 1537 + 32768);
    EXPECT_EQ(RecordListValidate(list), 1);
    EXPECT_EQ(Record(list, 1024), "abcd");
    // Index 1023 was skipped over by the append at 1024 and exists as an empty record.
    EXPECT_EQ(RecordListItemSize(list, 1023), 0u);
    HandleRelease(list);

    // The header must at least hold its own three words of size, flags and table offset, so 11
    // bytes are refused.
    EXPECT_EQ(RecordListNew(11, 0, 0, 0), nullptr);
    KvlHandle hinted = RecordListNew(20, 9, 100, 0);
    // A hint of 9 records gives 10 slots, one more for the end offset; the data hint is taken as
    // it is.
    EXPECT_EQ(RecordListTableCapacity(hinted), 10u);
    EXPECT_EQ(RecordListDataCapacity(hinted), 100u);
    HandleRelease(hinted);
}

TEST(RecordList, RecordsArePaddedWithZeros) {
    KvlHandle list = Small();
    // Filling the record with 0xFF first makes the padding visible: "hello" takes 8 bytes again,
    // and its last three must be cleared instead of keeping the old bytes.
    ASSERT_EQ(RecordListSet(list, 0, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), kRecordListOk);
    ASSERT_EQ(RecordListSet(list, 0, "hello", 5), kRecordListOk); // over old bytes
    EXPECT_EQ(RecordListItemSize(list, 0), 8u);
    EXPECT_EQ(std::memcmp(RecordListItemPtr(list, 0), "hello\0\0\0", 8), 0);
    // The copy is a block of its own at the padded size, and the caller disposes of it separately
    // from the list.
    KvlHandle copy = RecordListItemToHandle(list, 0);
    EXPECT_EQ(Contents(copy), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
    HandleDispose(copy);
    EXPECT_EQ(RecordListItemToHandle(list, 1), nullptr);
    EXPECT_EQ(RecordListItemPtr(list, 1), nullptr);
    HandleRelease(list);
}

TEST(RecordList, EditsMoveLaterRecords) {
    struct Row {
        int32_t index;
        std::string value;
        std::vector<std::string> expected; // padded records
    } rows[] = {
        {1, "BBBBBBBB", {"aaaa", "BBBBBBBB", "cccc"}},
        {1, "", {"aaaa", "", "cccc"}},
        {0, "xy", {std::string("xy\0\0", 4), "bbbb", "cccc"}},
        {2, "zzzzzzzzz", {"aaaa", "bbbb", std::string("zzzzzzzzz\0\0\0", 12)}},
        {4, "e", {"aaaa", "bbbb", "cccc", "", std::string("e\0\0\0", 4)}},
        {5, "", {"aaaa", "bbbb", "cccc", "", "", ""}}, // appends empty records
    };
    for (const Row &r : rows) {
        KvlHandle list = Small();
        for (const char *s : {"aaaa", "bbbb", "cccc"})
            ASSERT_EQ(RecordListSet(list, static_cast<int32_t>(RecordListCount(list)), s, 4), kRecordListOk);
        // A set below the count replaces, and one beyond it fills the gap with empty records:
        // index 4 on three records gives five, with record 3 empty. Storing zero bytes empties a
        // record but keeps its place, so later records keep their index.
        ASSERT_EQ(RecordListSet(list, r.index, r.value.data(), static_cast<int32_t>(r.value.size())), kRecordListOk);
        ASSERT_EQ(RecordListCount(list), r.expected.size()) << r.index;
        for (size_t k = 0; k < r.expected.size(); ++k)
            EXPECT_EQ(Record(list, static_cast<int32_t>(k)), r.expected[k]) << r.index << " " << k;
        EXPECT_EQ(RecordListValidate(list), 1);
        HandleRelease(list);
    }
}

TEST(RecordList, SourceInsideTheListItself) {
    KvlHandle list = Small();
    RecordListSet(list, 0, "0123456789AB", 12);
    // Record 0 to index 2: grows the table and the data area, so the block moves.
    ASSERT_EQ(RecordListSet(list, 2, RecordListItemPtr(list, 0), 12), kRecordListOk);
    // Record 0 shrinks from 12 bytes to 4, which moves record 2, the source, down by 8 while it is
    // being read. The result is "4567" only if the set allows for that move.
    ASSERT_EQ(RecordListSet(list, 0, static_cast<uint8_t *>(RecordListItemPtr(list, 2)) + 4, 4), kRecordListOk);
    EXPECT_EQ(Record(list, 0), "4567");
    EXPECT_EQ(Record(list, 2), "0123456789AB");
    EXPECT_EQ(RecordListValidate(list), 1);
    HandleRelease(list);
}

TEST(RecordList, GrowthOfBothAreas) {
    KvlHandle list = Small();                                             // C 3, D 16
    ASSERT_EQ(RecordListSet(list, 0, "0123456789AB", 12), kRecordListOk); // 12 < 16: no growth
    EXPECT_EQ(RecordListDataCapacity(list), 16u);
    ASSERT_EQ(RecordListSet(list, 1, "abcd", 4), kRecordListOk); // 12 + 4 >= 16: grows, 16 > 16 is false
    EXPECT_EQ(RecordListDataCapacity(list), 16u);
    // Slots must exceed index + 1, so 3 >= 3 grows them to 3 + 1 + 1 = 5. The data needs 16 + 4 =
    // 20 bytes, and 16 + 8 + 1 = 25 is enough in one step.
    ASSERT_EQ(RecordListSet(list, 2, "efgh", 4), kRecordListOk); // index 2: 3 >= 3 -> C = 5; D 16 -> 25
    EXPECT_EQ(RecordListTableCapacity(list), 5u);
    EXPECT_EQ(RecordListDataCapacity(list), 25u);
    EXPECT_EQ(Record(list, 0), "0123456789AB");
    EXPECT_EQ(Record(list, 1), "abcd");
    EXPECT_EQ(Record(list, 2), "efgh");
    EXPECT_EQ(RecordListValidate(list), 1);
    HandleRelease(list);
}

// Unlike a set, a resize works only on records that exist: the index equal to the count is already
// past the end, and the list is not extended.
TEST(RecordList, ResizeItem) {
    KvlHandle list = Small();
    RecordListSet(list, 0, "aaaa", 4);
    RecordListSet(list, 1, "bbbbbbbb", 8);
    RecordListSet(list, 2, "cccc", 4);
    EXPECT_EQ(RecordListResizeItem(list, 3, 4), kRecordListPastEnd);
    EXPECT_EQ(RecordListResizeItem(list, -1, 4), kRecordListPastEnd);
    EXPECT_EQ(RecordListResizeItem(list, 1, 7), kRecordListOk); // pads to 8: nothing to do
    // The length 2 pads to 4, so record 1 keeps its first four bytes and record 2 moves down by 4.
    // That leaves 12 bytes in use for the growth below.
    EXPECT_EQ(RecordListResizeItem(list, 1, 2), kRecordListOk);
    EXPECT_EQ(Record(list, 1), "bbbb");
    EXPECT_EQ(Record(list, 2), "cccc");
    uint32_t slots = RecordListTableCapacity(list);
    EXPECT_EQ(RecordListResizeItem(list, 0, 20), kRecordListOk); // used 12 + 16 >= 16: D grows
    EXPECT_EQ(RecordListTableCapacity(list), slots);             // never the table
    // The new total is 12 + 16 = 28 bytes. One step to 25 is too small, so growth repeats: 25 + 12
    // + 1 = 38.
    EXPECT_EQ(RecordListDataCapacity(list), 38u);                // 16 -> 25 -> 38
    EXPECT_EQ(RecordListItemSize(list, 0), 20u);
    EXPECT_EQ(std::memcmp(RecordListItemPtr(list, 0), "aaaa", 4), 0);
    EXPECT_EQ(Record(list, 1), "bbbb");
    EXPECT_EQ(Record(list, 2), "cccc");
    EXPECT_EQ(RecordListValidate(list), 1);
    HandleRelease(list);
}

TEST(RecordList, Compact) {
    KvlHandle list = Small();
    RecordListSet(list, 0, "aaaa", 4);
    RecordListSet(list, 1, "bb", 2);
    EXPECT_EQ(RecordListCompact(list), kRecordListOk);
    // Two records need exactly three slots, so the table cannot shrink; the data area drops from
    // 16 to the 8 bytes in use.
    EXPECT_EQ(RecordListTableCapacity(list), 3u);
    EXPECT_EQ(RecordListDataCapacity(list), 8u);
    EXPECT_EQ(KvlGetHandleSize(list), 16u + 12 + 12 + 8);
    EXPECT_EQ(Word(list, 0), KvlGetHandleSize(list));
    EXPECT_EQ(Record(list, 0), "aaaa");
    EXPECT_EQ(Record(list, 1), std::string("bb\0\0", 4));
    EXPECT_EQ(RecordListValidate(list), 1);
    Bytes compacted = Contents(list);
    EXPECT_EQ(RecordListCompact(list), kRecordListOk); // already compact
    EXPECT_EQ(Contents(list), compacted);
    // Still usable: appending grows again.
    EXPECT_EQ(RecordListSet(list, 2, "cccc", 4), kRecordListOk);
    EXPECT_EQ(Record(list, 2), "cccc");
    EXPECT_EQ(RecordListValidate(list), 1);
    HandleRelease(list);
}

// The rows share one list, so each refused call has to leave it byte for byte as it was, or the
// next row would start from a different state.
TEST(RecordList, RefusedGrowthLeavesListUnchanged) {
    KvlHandle list = Small();
    RecordListSet(list, 0, "aaaa", 4);
    Bytes before = Contents(list);
    struct Row {
        const char *what;
        int32_t (*op)(KvlHandle);
    } rows[] = {
        {"append past the table", [](KvlHandle l) { return RecordListSet(l, 10, "x", 1); }},
        {"append past the data", [](KvlHandle l) { return RecordListSet(l, 1, "0123456789ABCDEF", 16); }},
        {"resize past the data", [](KvlHandle l) { return RecordListResizeItem(l, 0, 40); }},
    };
    for (const Row &r : rows) {
        // Set again for each row, so that every operation meets its own failed allocation.
        KvlSetAllocFailAt(1);
        EXPECT_EQ(r.op(list), kRecordListMemoryFailure) << r.what;
        EXPECT_EQ(MemoryFailed(), 1u) << r.what;
        EXPECT_EQ(Contents(list), before) << r.what;
    }
    KvlSetAllocFailAt(0);
    HandleRelease(list);
}

TEST(RecordList, BadArguments) {
    KvlHandle list = Small();
    Bytes before = Contents(list);
    // A negative index reports a memory failure here, whereas the resize call answers the same
    // index with the past-end code.
    EXPECT_EQ(RecordListSet(list, -1, "x", 1), kRecordListMemoryFailure);
    EXPECT_EQ(RecordListSet(list, 0, nullptr, 4), kRecordListMemoryFailure);
    EXPECT_EQ(RecordListSet(list, 0, "x", -1), kRecordListMemoryFailure);
    EXPECT_EQ(RecordListSet(nullptr, 0, "x", 1), kRecordListMemoryFailure);
    EXPECT_EQ(RecordListSet(list, 0x7FFFFFFF, "x", 1), kRecordListMemoryFailure); // table too large
    // A null handle counts as nothing to store and succeeds, without even appending an empty
    // record.
    EXPECT_EQ(RecordListSetFromHandle(list, 0, nullptr), kRecordListOk);          // stores nothing
    EXPECT_EQ(Contents(list), before);
    EXPECT_EQ(RecordListCount(nullptr), 0u);
    EXPECT_EQ(RecordListItemPtr(nullptr, 0), nullptr);
    KvlHandle source = HandleNew(6, false);
    std::memcpy(KvlHandleData(source), "source", 6);
    EXPECT_EQ(RecordListSetFromHandle(list, 0, source), kRecordListOk);
    EXPECT_EQ(Record(list, 0), std::string("source\0\0", 8));
    HandleDispose(source);
    EXPECT_EQ(HandleRelease(list), nullptr);
}

// A list with records and a non-empty owner header, as the score keeps it.
KvlHandle Sample(void) {
    // Four records give five slots, and a 20-byte header leaves two owner words at 12 and 16.
    // Record 1 is never set and stays empty between the two texts.
    KvlHandle list = RecordListNew(20, 4, 40, 0x1234);
    SetWord(list, 12, 0xA1A2A3A4u);
    SetWord(list, 16, 0xB1B2B3B4u);
    RecordListSet(list, 0, "frame one", 9);
    RecordListSet(list, 2, "frame three", 11);
    return list;
}

TEST(RecordList, SwapToFileAndBackIsBitIdentical) {
    KvlHandle list = Sample();
    Bytes memory = Contents(list);
    ASSERT_EQ(RecordListSwapToFile(list), 1);
    Bytes stored = Contents(list);
    // Header words and used offsets big-endian, everything else as it stood.
    const uint32_t T = 20, C = 5, total = 20 + 12 + 4 * 5 + 40;
    EXPECT_EQ(ReadBigU32(&stored[0]), total);
    EXPECT_EQ(ReadBigU32(&stored[4]), 0x1234u);
    EXPECT_EQ(ReadBigU32(&stored[8]), T);
    EXPECT_EQ(std::memcmp(&stored[12], &memory[12], 8), 0); // owner header untouched
    EXPECT_EQ(ReadBigU32(&stored[T]), 3u);
    EXPECT_EQ(ReadBigU32(&stored[T + 4]), C);
    EXPECT_EQ(ReadBigU32(&stored[T + 8]), 40u);
    // Three records have four offsets. The 9 and 11 byte texts both pad to 12, and the empty
    // record 1 starts and ends at 12.
    const uint32_t offsets[] = {0, 12, 12, 24};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ReadBigU32(&stored[T + 12 + 4 * k]), offsets[k]) << k;
    // T + 28 is the fifth slot, beyond the end offset. It is not in use, so it keeps its memory
    // form along with the record bytes.
    EXPECT_EQ(std::memcmp(&stored[T + 28], &memory[T + 28], stored.size() - (T + 28)), 0);
    EXPECT_EQ(RecordListSwapToFile(list), 0); // already stored: not a memory-form list
    ASSERT_EQ(RecordListSwapFromFile(list), 1);
    EXPECT_EQ(Contents(list), memory);
    HandleRelease(list);
}

TEST(RecordList, CorruptStoredBlocksAreRefused) {
    KvlHandle good = Sample();
    RecordListSwapToFile(good);
    const Bytes stored = Contents(good);
    HandleRelease(good);
    const uint32_t T = 20;
    struct Row {
        const char *what;
        // SIZE_MAX means that no word is overwritten and only the block's length changes.
        size_t at;
        uint32_t value; // big-endian word written at `at`
        int32_t sizeFix;
    } rows[] = {
        {"total size differs from the block", 0, 91, 0},
        {"block one byte short", SIZE_MAX, 0, -1},
        {"table offset below 12", 8, 11, 0},
        {"table offset past the block", 8, 0x7FFFFFFF, 0},
        {"count equal to capacity", T, 5, 0},
        {"count far past capacity", T, 0xFFFFFFFF, 0},
        {"capacity too large for the block", T + 4, 6, 0},
        {"data capacity off by 4", T + 8, 36, 0},
        {"data capacity huge", T + 8, 0xFFFFFFF0u, 0},
        {"first offset not 0", T + 12, 4, 0},
        {"offsets going down", T + 20, 8, 0},
        {"offset past the data", T + 24, 44, 0},
        {"a record not padded to 4 bytes", T + 20, 14, 0},
    };
    // The intact block has 92 bytes and offsets 0, 12, 12, 24, and each row breaks one rule. A
    // capacity of 6 would need 20 + 12 + 24 + 40 = 96 bytes. The offset 14 still lies in rising
    // order between 12 and 24, so only the rule of four-byte steps can refuse it.
    for (const Row &r : rows) {
        Bytes b = stored;
        if (r.at != SIZE_MAX) WriteBigU32(&b[r.at], r.value);
        b.resize(static_cast<size_t>(static_cast<int64_t>(b.size()) + r.sizeFix));
        KvlHandle h = HandleNew(b.size(), false);
        std::memcpy(KvlHandleData(h), b.data(), b.size());
        EXPECT_EQ(RecordListSwapFromFile(h), 0) << r.what;
        // A refused block must not be left half swapped, so the bytes are compared with what went
        // in.
        EXPECT_EQ(Contents(h), b) << r.what; // untouched
        HandleRelease(h);
    }
    // Eight bytes cannot even hold the three header words, so the size has to be checked before
    // the table offset is read.
    KvlHandle tiny = HandleNew(8, true);
    EXPECT_EQ(RecordListSwapFromFile(tiny), 0);
    HandleRelease(tiny);
    EXPECT_EQ(RecordListSwapFromFile(nullptr), 0);
}

} // namespace
