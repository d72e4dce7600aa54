/*
 * Tests a list of byte strings packed into one handle, down to its exact layout. In memory the
 * block holds the header size H, the owner's bytes up to H, a 32-bit count, count + 1 offsets and
 * then the item data. The stored form is big-endian with a 16-bit count, which makes it 2 bytes
 * shorter. Lists are built with ListOf, turned into bytes by Stored and back into handles by
 * ReadFrom, so the tests can compare whole blocks. The later tests feed damaged blocks, damaged
 * stored bytes and refused allocations, and look for a plain failure answer with nothing leaked or
 * changed.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/handles.h"
#include "core/base/indexed_list.h"

#include "handle_bytes.h"

namespace {

// Builds the string from the returned count, since an item may hold any bytes and needs no NUL.
// The buffer limits this helper to items of at most 256 bytes.
std::string Item(KvlHandle list, int16_t i) {
    char buffer[256];
    int32_t n = IndexedListGetItem(list, i, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
}

// Sets the items in rising order, so each one is added at the end. An empty item set past the end
// changes nothing, so the last item should not be empty where a test relies on the count.
KvlHandle ListOf(uint32_t header, const std::vector<std::string> &items) {
    KvlHandle list = IndexedListNew(header);
    for (size_t k = 0; k < items.size(); ++k)
        EXPECT_EQ(
            IndexedListSetItem(&list, static_cast<int16_t>(k), items[k].data(), static_cast<int32_t>(items[k].size())),
            1);
    return list;
}

// Writes the list with the given width flag into a new handle.
Bytes Stored(KvlHandle list, int32_t width) {
    // The handle starts empty and takes its size from what the stream writes, which lets the
    // returned length be checked against the real one.
    KvlHandle out = HandleNew(0, false);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
    uint32_t n = IndexedListWrite(list, s, width);
    EXPECT_EQ(KvlStreamClose(s), 0);
    Bytes b = Contents(out);
    EXPECT_EQ(n, b.size());
    HandleDispose(out);
    return b;
}

// The stored length is passed apart from the bytes, so that a test can claim more or less than the
// stream holds.
KvlHandle ReadFrom(const Bytes &b, uint32_t storedLength, int32_t width) {
    KvlStream *s = KvlStreamOnBuffer(b.data(), b.size());
    KvlHandle h = IndexedListRead(s, storedLength, width);
    KvlStreamClose(s);
    return h;
}

// A stored list with an 8-byte header (owner words 0x0102 0x0304 when read
// 16-bit) and the items "ab", "", "xyz".
const Bytes kStored = {
    0,    0,    0,    8,                                          // H
    0x01, 0x02, 0x03, 0x04,                                       // owner header
    0,    3,                                                      // count
    0,    0,    0,    0,    0,   0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 5, // offsets
    'a',  'b',  'x',  'y',  'z',
};

TEST(IndexedList, NewIsTwelveBytes) {
    KvlHandle list = IndexedListNew(4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(KvlGetHandleSize(list), 12u);
    EXPECT_EQ(Word(list, 0), 4u);
    EXPECT_EQ(Word(list, 4), 0u);
    // Even an empty list has one offset, the 0 that marks both the start and the end of the data.
    EXPECT_EQ(Word(list, 8), 0u);
    EXPECT_EQ(IndexedListCount(list), 0);
    char c;
    EXPECT_EQ(IndexedListGetItem(list, 0, &c, 1), 0);
    EXPECT_EQ(IndexedListDispose(&list), 1);
    EXPECT_EQ(list, nullptr);
}

TEST(IndexedList, SetPastTheEndFillsEmptyItems) {
    KvlHandle list = IndexedListNew(4);
    ASSERT_EQ(IndexedListSetItem(&list, 3, "hello", 5), 1);
    EXPECT_EQ(IndexedListCount(list), 4);
    // Item k runs from offset k to offset k + 1, so items 0 to 2 are empty and item 3 is bytes 0
    // to 5. The last offset is also the length of all data.
    const uint32_t offsets[] = {0, 0, 0, 0, 5};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Word(list, 8 + 4 * k), offsets[k]) << k;
    // Header, count, five offsets and data: 4 + 4 + 20 + 5 = 33 bytes.
    EXPECT_EQ(KvlGetHandleSize(list), 4u + 4 + 20 + 5);
    EXPECT_EQ(Item(list, 3), "hello");
    EXPECT_EQ(Item(list, 0), "");

    // An empty item past the end changes nothing.
    Bytes before = Contents(list);
    EXPECT_EQ(IndexedListSetItem(&list, 9, nullptr, 0), 1);
    EXPECT_EQ(Contents(list), before);
    IndexedListDispose(&list);
}

// Each row changes one item of a fresh list. A change in length must shift the data of the later
// items and correct their offsets by the same amount: "bb" to "BBBBBB" moves "ccc" and "dd" up by
// 4. Index 5 on four items also creates the empty item 4.
TEST(IndexedList, ReplaceMovesLaterItems) {
    struct Row {
        int16_t index;
        std::string value;
        std::vector<std::string> expected;
    } rows[] = {
        {1, "BBBBBB", {"a", "BBBBBB", "ccc", "dd"}}, // grows
        {1, "", {"a", "", "ccc", "dd"}},             // shrinks to empty
        {2, "xyz", {"a", "bb", "xyz", "dd"}},        // same length
        {3, "D", {"a", "bb", "ccc", "D"}},           // last item shrinks
        {0, "AAAA", {"AAAA", "bb", "ccc", "dd"}},
        {5, "f", {"a", "bb", "ccc", "dd", "", "f"}},
    };
    for (const Row &r : rows) {
        KvlHandle list = ListOf(12, {"a", "bb", "ccc", "dd"});
        ASSERT_EQ(IndexedListSetItem(&list, r.index, r.value.data(), static_cast<int32_t>(r.value.size())), 1);
        ASSERT_EQ(IndexedListCount(list), static_cast<int32_t>(r.expected.size()));
        size_t data = 0;
        for (size_t k = 0; k < r.expected.size(); ++k) {
            EXPECT_EQ(Item(list, static_cast<int16_t>(k)), r.expected[k]) << r.index << " " << k;
            data += r.expected[k].size();
        }
        // Always resized to fit exactly.
        EXPECT_EQ(KvlGetHandleSize(list), 12u + 4 + 4 * (r.expected.size() + 1) + data) << r.index;
        IndexedListDispose(&list);
    }
}

// The source pointer lies in the very block that the call resizes and shifts, so the bytes to copy
// can move while the call is working. Growing, appending and shrinking are each tried, as the data
// moves differently in each.
TEST(IndexedList, SourceInsideTheListItself) {
    KvlHandle list = ListOf(4, {"abc", "defgh"});
    size_t length = 0;
    // Item 1 copied over item 0 (growing) and to a new item 3 (appending).
    const uint8_t *p = IndexedListItemSpan(KvlHandleData(list), 1, &length);
    ASSERT_EQ(IndexedListSetItem(&list, 0, p, static_cast<int32_t>(length)), 1);
    // The span is fetched again after each change, because the block may have moved and the item's
    // place in it has shifted.
    p = IndexedListItemSpan(KvlHandleData(list), 1, &length);
    ASSERT_EQ(IndexedListSetItem(&list, 3, p, static_cast<int32_t>(length)), 1);
    p = IndexedListItemSpan(KvlHandleData(list), 3, &length);
    // Two bytes from the middle of item 3, "ef", replace the five of item 1. Item 3 lies behind
    // item 1, so the source itself moves down by 3.
    ASSERT_EQ(IndexedListSetItem(&list, 1, p + 1, 2), 1); // shrinking
    EXPECT_EQ(Item(list, 0), "defgh");
    EXPECT_EQ(Item(list, 1), "ef");
    EXPECT_EQ(Item(list, 2), "");
    EXPECT_EQ(Item(list, 3), "defgh");
    IndexedListDispose(&list);
}

TEST(IndexedList, GetItemCopiesAtMostTheBuffer) {
    KvlHandle list = ListOf(4, {"abcdef"});
    char buffer[4] = {};
    // The answer is the number of bytes copied, not the item's length of 6.
    EXPECT_EQ(IndexedListGetItem(list, 0, buffer, 3), 3);
    EXPECT_EQ(std::memcmp(buffer, "abc\0", 4), 0);
    IndexedListDispose(&list);
}

// Both ways of growing are refused, a longer replacement and an item past the end. The failure is
// armed again before each call because a refusal uses it up.
TEST(IndexedList, RefusedGrowthLeavesListUnchanged) {
    KvlHandle list = ListOf(8, {"one", "two"});
    Bytes before = Contents(list);
    KvlSetAllocFailAt(1);
    EXPECT_EQ(IndexedListSetItem(&list, 0, "longer", 6), 0);
    EXPECT_EQ(MemoryFailed(), 1u);
    KvlSetAllocFailAt(1);
    EXPECT_EQ(IndexedListSetItem(&list, 4, "x", 1), 0);
    EXPECT_EQ(Contents(list), before);
    // Shrinking needs no memory.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(IndexedListSetItem(&list, 1, "t", 1), 1);
    // The shrink asked for no memory, so the failure is still armed and has to be cleared.
    KvlSetAllocFailAt(0);
    EXPECT_EQ(Item(list, 1), "t");
    IndexedListDispose(&list);
}

TEST(IndexedList, HandlesInAndOut) {
    KvlHandle list = IndexedListNew(4);
    KvlHandle source = HandleNew(3, false);
    std::memcpy(KvlHandleData(source), "xyz", 3);
    // Setting item 1 of an empty list also creates an empty item 0, which is why the count below
    // is 2.
    EXPECT_EQ(IndexedListSetFromHandle(&list, 1, source), 1);
    EXPECT_EQ(Item(list, 1), "xyz");
    EXPECT_EQ(IndexedListSetFromHandle(&list, 1, nullptr), 1); // empty item
    EXPECT_EQ(Item(list, 1), "");
    EXPECT_EQ(IndexedListCount(list), 2);
    EXPECT_EQ(IndexedListSetFromHandle(&list, 0, list), 0); // not from itself
    IndexedListSetFromHandle(&list, 0, source);

    // The last argument asks for a NUL after the copied bytes: 4 bytes with it, 3 without.
    KvlHandle copy = IndexedListItemToHandle(list, 0, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Contents(copy), (Bytes{'x', 'y', 'z', 0}));
    HandleDispose(copy);
    copy = IndexedListItemToHandle(list, 0, false);
    EXPECT_EQ(Contents(copy), (Bytes{'x', 'y', 'z'}));
    HandleDispose(copy);
    // Null answers an empty item, a missing item and refused memory alike, so the caller cannot
    // tell them apart by the result.
    EXPECT_EQ(IndexedListItemToHandle(list, 1, true), nullptr); // empty
    EXPECT_EQ(IndexedListItemToHandle(list, 2, true), nullptr); // missing
    KvlSetAllocFailAt(1);
    EXPECT_EQ(IndexedListItemToHandle(list, 0, true), nullptr);

    size_t length = 99;
    // The span points into the list's own block, so the handle stays locked while the pointer is
    // in use. Starting length at 99 shows that both calls set it.
    const uint8_t *p = IndexedListItemSpan(KvlLockHandle(list), 0, &length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(p, "xyz", 3), 0);
    EXPECT_EQ(IndexedListItemSpan(KvlHandleData(list), 2, &length), nullptr);
    EXPECT_EQ(length, 0u);
    KvlUnlockHandle(list);
    HandleDispose(source);
    IndexedListDispose(&list);
}

TEST(IndexedList, Equal) {
    KvlHandle a = ListOf(8, {"x", "yy"});
    KvlHandle b = ListOf(8, {"x", "yy"});
    // With H = 8 the owner's bytes are 4 to 7. The lists a and b differ there and still count as
    // equal, since only the items are compared.
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(b)) + 4, "OWNR", 4); // owner header differs
    KvlHandle c = ListOf(8, {"x", "yy", "z"});
    KvlHandle d = ListOf(8, {"x", "yz"});
    struct Row {
        KvlHandle a, b;
        int32_t expected;
    } rows[] = {
        {nullptr, nullptr, 1}, {a, nullptr, 0}, {nullptr, a, 0}, {a, b, 1}, {a, c, 0}, {a, d, 0}, {a, a, 1},
    };
    for (const Row &r : rows) EXPECT_EQ(IndexedListEqual(r.a, r.b), r.expected);
    for (KvlHandle h : {a, b, c, d}) HandleDispose(h);
}

TEST(IndexedList, StoredFormByteByByte) {
    KvlHandle list = ReadFrom(kStored, static_cast<uint32_t>(kStored.size()), kIndexedListWordWidth16);
    ASSERT_NE(list, nullptr);
    // Stored it takes 4 + 4 + 2 + 16 + 5 = 31 bytes; the wider count makes it 33 in memory.
    EXPECT_EQ(KvlGetHandleSize(list), kStored.size() + 2);
    EXPECT_EQ(IndexedListCount(list), 3);
    EXPECT_EQ(Item(list, 0), "ab");
    EXPECT_EQ(Item(list, 1), "");
    EXPECT_EQ(Item(list, 2), "xyz");
    uint16_t w0, w1;
    std::memcpy(&w0, static_cast<uint8_t *>(KvlHandleData(list)) + 4, 2);
    std::memcpy(&w1, static_cast<uint8_t *>(KvlHandleData(list)) + 6, 2);
    EXPECT_EQ(w0, 0x0102); // owner words come back in native order
    EXPECT_EQ(w1, 0x0304);
    EXPECT_EQ(Stored(list, kIndexedListWordWidth16), kStored);
    IndexedListDispose(&list);

    // The same bytes read with width 4 treat the owner header as a single 32-bit word, so its four
    // bytes are converted together and not in pairs.
    list = ReadFrom(kStored, static_cast<uint32_t>(kStored.size()), 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Word(list, 4), 0x01020304u);
    EXPECT_EQ(Stored(list, 4), kStored);
    IndexedListDispose(&list);
}

TEST(IndexedList, RoundTripBothWidths) {
    for (int32_t width : {int32_t{kIndexedListWordWidth16}, 0, 4}) {
        for (uint32_t header : {4u, 8u, 16u}) {
            KvlHandle list = ListOf(header, {"first", "", "third item", std::string(300, 'q')});
            uint8_t *b = static_cast<uint8_t *>(KvlHandleData(list));
            // Every owner byte gets a different value, so swapped or misplaced bytes show in the
            // comparison. With a header of 4 there are no owner bytes and the loop does nothing.
            for (uint32_t k = 4; k < header; ++k) b[k] = static_cast<uint8_t>(0xA0 + k);
            // Without a stream the call only measures, and it must give the same length as a real
            // write.
            uint32_t measured = IndexedListWrite(list, nullptr, width);
            Bytes stored = Stored(list, width);
            EXPECT_EQ(measured, stored.size());
            EXPECT_EQ(stored.size(), KvlGetHandleSize(list) - 2);
            KvlHandle back = ReadFrom(stored, measured, width);
            ASSERT_NE(back, nullptr) << width << " " << header;
            EXPECT_EQ(Contents(back), Contents(list)) << width << " " << header;
            HandleDispose(back);
            IndexedListDispose(&list);
        }
    }
    // An owner header of 2 bytes has no 32-bit form.
    KvlHandle odd = ListOf(6, {"a"});
    // H = 6 leaves 2 owner bytes, which make one 16-bit word but no whole 32-bit word. The write
    // answers 0 instead of dropping or padding them.
    EXPECT_EQ(IndexedListWrite(odd, nullptr, 4), 0u);
    EXPECT_EQ(IndexedListWrite(odd, nullptr, kIndexedListWordWidth16), KvlGetHandleSize(odd) - 2);
    IndexedListDispose(&odd);
}

// Each row damages one thing in kStored, where H is at byte 0, the count at 8, the four offsets at
// 10, 14, 18 and 22, and the data at 26. "Offsets going down" thus sets offset 1 to 3 while offset
// 2 stays 2. A count of 0x0100 would need 257 offsets, far more than the bytes hold.
TEST(IndexedList, MalformedStoredListsAreRejected) {
    struct Row {
        const char *what;
        size_t at;         // byte to change in kStored (SIZE_MAX: none)
        Bytes with;        // bytes written there
        int64_t lengthFix; // added to the stored length
        int32_t width;
    } rows[] = {
        {"header below 4", 0, {0, 0, 0, 3}, 0, 1},
        {"header not whole 16-bit words", 0, {0, 0, 0, 7}, 0, 1},
        {"header not whole 32-bit words", 0, {0, 0, 0, 6}, 0, 4},
        {"header past the end", 0, {0x7F, 0xFF, 0xFF, 0xFC}, 0, 4},
        {"negative count", 8, {0xFF, 0xFF}, 0, 1},
        {"count past the end", 8, {0x01, 0x00}, 0, 1},
        {"first offset not 0", 10, {0, 0, 0, 1}, 0, 1},
        {"offsets going down", 14, {0, 0, 0, 3}, 0, 1},
        {"last offset short of the data", 22, {0, 0, 0, 4}, 0, 1},
        {"last offset past the data", 22, {0, 0, 0, 6}, 0, 1},
        {"huge offset", 18, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 1},
        {"stored length one short", SIZE_MAX, {}, -1, 1},
        {"stored length longer than the stream", SIZE_MAX, {}, 1, 1},
        {"stored length below the smallest list", SIZE_MAX, {}, -22, 1},
        {"stored length of 2 GB", SIZE_MAX, {}, 0x7FFFFFF0, 1},
    };
    size_t blocks = KvlBlocksInUse();
    for (const Row &r : rows) {
        Bytes b = kStored;
        if (r.at != SIZE_MAX) std::memcpy(b.data() + r.at, r.with.data(), r.with.size());
        // Added in 64 bits, because 31 + 0x7FFFFFF0 goes past the largest signed 32-bit value. The
        // fix of -22 gives 9, one less than the smallest list.
        uint32_t length = static_cast<uint32_t>(static_cast<int64_t>(b.size()) + r.lengthFix);
        KvlHandle h = ReadFrom(b, length, r.width);
        EXPECT_EQ(h, nullptr) << r.what;
        HandleDispose(h);
        // A read that fails halfway must free what it had allocated, so the block count returns to
        // its start after each row.
        EXPECT_EQ(KvlBlocksInUse(), blocks) << r.what;
    }
    // The unmodified fixture is accepted, and an empty list is the smallest.
    KvlHandle ok = ReadFrom(kStored, static_cast<uint32_t>(kStored.size()), 1);
    EXPECT_NE(ok, nullptr);
    HandleDispose(ok);
    // H, a 16-bit count of 0 and one offset make 10 bytes, which become 12 in memory.
    const Bytes empty = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    ok = ReadFrom(empty, 10, 4);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(KvlGetHandleSize(ok), 12u);
    HandleDispose(ok);
}

// Refuses the first allocation of a read, then the second, and so on, until n is larger than the
// number the read makes and it succeeds. The bound of 10 ends the loop if that never happens, and
// the last check then fails.
TEST(IndexedList, ReadFailureAtEachAllocationLeaksNothing) {
    size_t blocks = KvlBlocksInUse();
    bool succeeded = false;
    for (uint64_t n = 1; n < 10 && !succeeded; ++n) {
        KvlStream *s = KvlStreamOnBuffer(kStored.data(), kStored.size());
        // Armed after the stream is opened, so that only the allocations of the read are counted,
        // and cleared before the stream is closed.
        KvlSetAllocFailAt(n);
        KvlHandle h = IndexedListRead(s, static_cast<uint32_t>(kStored.size()), 1);
        KvlSetAllocFailAt(0);
        KvlStreamClose(s);
        succeeded = h != nullptr;
        HandleDispose(h);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << n;
    }
    EXPECT_TRUE(succeeded);
}

TEST(IndexedList, FailedWriteAnswersZero) {
    KvlHandle list = ListOf(4, {"abc"});
    // This stream reads from a fixed buffer, so writing to it must fail.
    KvlStream *readOnly = KvlStreamOnBuffer(kStored.data(), kStored.size());
    EXPECT_EQ(IndexedListWrite(list, readOnly, 4), 0u);
    KvlStreamClose(readOnly);
    IndexedListDispose(&list);
}

// Builds one block for each way a list can be damaged and passes them to the calls next to a sound
// list. tiny is too short for even the header size, badHeader claims 1000 header bytes in a block
// of 12, badCount claims 5 items with room for one offset, and badLast has a first offset of 7
// with no data.
TEST(IndexedList, ExportsAnswerBadArguments) {
    KvlHandle list = ListOf(4, {"abc"});
    KvlHandle none = nullptr;
    KvlHandle tiny = HandleNew(3, true);
    KvlHandle badHeader = HandleNew(12, true);
    *static_cast<uint32_t *>(KvlHandleData(badHeader)) = 1000;
    KvlHandle badCount = IndexedListNew(4);
    *reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(KvlHandleData(badCount)) + 4) = 5;
    KvlHandle badLast = IndexedListNew(4);
    *reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(KvlHandleData(badLast)) + 8) = 7;
    Bytes listBefore = Contents(list);
    char buffer[8];

    EXPECT_EQ(IndexedListNew(0), nullptr);
    // The header size counts its own 4-byte word, so nothing below 4 is possible.
    EXPECT_EQ(IndexedListNew(3), nullptr);
    EXPECT_EQ(IndexedListNew(kIndexedListMaxHeader + 1), nullptr);
    EXPECT_EQ(IndexedListNew(0xFFFFFFFFu), nullptr);

    struct Row {
        const char *what;
        KvlHandle *list;
        int16_t index;
        const void *data;
        int32_t length;
    } sets[] = {
        {"null variable", nullptr, 0, "x", 1},
        {"null handle", &none, 0, "x", 1},
        {"tiny handle", &tiny, 0, "x", 1},
        {"header past the block", &badHeader, 0, "x", 1},
        {"count past the block", &badCount, 0, "x", 1},
        {"offset 0 not 0", &badLast, 0, "x", 1},
        {"negative index", &list, -1, "x", 1},
        {"negative length", &list, 0, "x", -1},
        {"null data", &list, 0, nullptr, 5},
        {"index at the item limit", &list, 32767, "x", 1},
    };
    // Index 32767 would need a count of 32768, which reads as negative in the signed 16-bit count
    // of the stored form.
    for (const Row &r : sets) EXPECT_EQ(IndexedListSetItem(r.list, r.index, r.data, r.length), 0) << r.what;

    for (KvlHandle h : {none, tiny, badHeader, badCount, badLast}) {
        // A damaged list answers 0 like an empty one, so a count of 0 does not prove that the
        // handle holds a valid list.
        EXPECT_EQ(IndexedListCount(h), 0);
        EXPECT_EQ(IndexedListGetItem(h, 0, buffer, 8), 0);
        EXPECT_EQ(IndexedListWrite(h, nullptr, 4), 0u);
    }
    EXPECT_EQ(IndexedListGetItem(list, -1, buffer, 8), 0);
    EXPECT_EQ(IndexedListGetItem(list, 1, buffer, 8), 0);
    EXPECT_EQ(IndexedListGetItem(list, 0, nullptr, 8), 0);
    EXPECT_EQ(IndexedListGetItem(list, 0, buffer, 0), 0);
    EXPECT_EQ(IndexedListGetItem(list, 0, buffer, -4), 0);
    // None of the refused calls may have altered the sound list.
    EXPECT_EQ(Contents(list), listBefore);

    EXPECT_EQ(IndexedListDispose(nullptr), 1);
    EXPECT_EQ(IndexedListDispose(&none), 1);
    // Disposing does not depend on valid contents: the damaged blocks are released too, and each
    // variable is set to null.
    for (KvlHandle *h : {&list, &tiny, &badHeader, &badCount, &badLast}) {
        EXPECT_EQ(IndexedListDispose(h), 1);
        EXPECT_EQ(*h, nullptr);
    }
}

} // namespace
