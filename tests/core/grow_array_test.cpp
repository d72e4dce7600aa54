/*
 * Exercises two growable containers, an array of fixed-size elements and a byte buffer, each
 * living in one handle block with a header in front of its data. Tests build a container, push it
 * past its capacity and compare counts, capacities, block sizes and bytes. Memory shortage is
 * simulated in two ways: a budget frozen at current use refuses all growth, while a one-time
 * failure refuses just the next allocation. Both are global state, so a budget has to be lifted
 * before later code can allocate.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/base/grow_array.h"
#include "core/base/handles.h"

namespace {

// Refuses every allocation that would add memory while it lives.
struct NoMoreMemory {
    // With the budget equal to the bytes in use, any growth exceeds it. A budget of 0 in the
    // destructor means no limit, so the guard's scope must end before the next allocation that
    // should succeed.
    NoMoreMemory() { KvlSetMemoryBudget(KvlBytesInUse()); }
    ~NoMoreMemory() { KvlSetMemoryBudget(0); }
};

// Each element's value equals its index. EXPECT is used because ASSERT cannot appear in a function
// that returns a value. The caller owns the handle and must dispose of it.
KvlHandle FilledArray(int32_t capacity, int32_t count) {
    KvlHandle a = GrowArrayNew(34, 30, 4, capacity);
    for (int32_t k = 0; k < count; ++k) EXPECT_EQ(GrowArrayAppend(a, &k), k);
    return a;
}

// The minimum size is the first argument less one element, 68 - 32 = 36, and the block takes 36 +
// 5 * 32 = 196 bytes. Compacting the empty array cuts it back to 36.
TEST(GrowArray, NewLayout) {
    KvlHandle a = GrowArrayNew(68, 36, 32, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KvlGetHandleSize(a), 196u);
    EXPECT_EQ(GrowArrayCount(a), 0u);
    EXPECT_EQ(GrowArrayCapacity(a), 5u);
    EXPECT_EQ(GrowArrayMinimumSize(a), 36);
    EXPECT_EQ(GrowArrayElementSize(a), 32);
    const uint8_t *b = static_cast<const uint8_t *>(KvlHandleData(a));
    int16_t offset, minimum, element;
    // The 16-bit fields at bytes 24, 26 and 28 are read straight from the block, so moving them in
    // the header breaks this test even if the accessors still agree.
    std::memcpy(&offset, b + 24, 2);
    std::memcpy(&minimum, b + 26, 2);
    std::memcpy(&element, b + 28, 2);
    EXPECT_EQ(offset, 36);
    EXPECT_EQ(minimum, 36);
    EXPECT_EQ(element, 32);
    GrowArrayCompact(a);
    EXPECT_EQ(KvlGetHandleSize(a), 36u);
    EXPECT_EQ(GrowArrayCapacity(a), 0u);
    HandleDispose(a);
}

TEST(GrowArray, NewRefusesLayoutsThatCannotHoldTheHeader) {
    // Data starting at 20 would overlap the header fields that run up to byte 30.
    EXPECT_EQ(GrowArrayNew(40, 20, 4, 2), nullptr);    // data over the header
    EXPECT_EQ(GrowArrayNew(40, 30, 0, 2), nullptr);    // no element size
    EXPECT_EQ(GrowArrayNew(40, 40000, 4, 2), nullptr); // offset beyond 16 bits
    KvlHandle a = GrowArrayNew(34, 30, 4, -3);         // negative capacity counts as 0
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GrowArrayCapacity(a), 0u);
    EXPECT_EQ(KvlGetHandleSize(a), 30u);
    HandleDispose(a);
}

// The rows fit one rule: elements needed plus half the old capacity, with at least one spare.
// Capacity 8 and index 20 need 21, plus 4 gives 25; capacity 0 and index 0 need 1, plus 1 gives 2.
TEST(GrowArray, GrowthRule) {
    struct Row {
        int32_t capacity, reserveIndex;
        uint32_t newCapacity;
    } rows[] = {
        {5, 5, 8}, {0, 0, 2}, {1, 1, 3}, {2, 2, 4}, {8, 20, 25}, {5, 4, 5}, // 5: room already
    };
    for (const Row &r : rows) {
        KvlHandle a = GrowArrayNew(34, 30, 4, r.capacity);
        ASSERT_EQ(GrowArrayReserve(a, r.reserveIndex), 1);
        EXPECT_EQ(GrowArrayCapacity(a), r.newCapacity) << r.capacity << " " << r.reserveIndex;
        // Reserving an index also raises the count to include it, even when no growth was needed.
        EXPECT_EQ(GrowArrayCount(a), static_cast<uint32_t>(r.reserveIndex + 1));
        EXPECT_EQ(KvlGetHandleSize(a), 30u + 4 * r.newCapacity);
        HandleDispose(a);
    }
}

TEST(GrowArray, AppendInsertRemoveKeepOrder) {
    KvlHandle a = FilledArray(5, 5); // 0 1 2 3 4, full
    int32_t v = 99;
    // The array is full, so this insert both grows it to 8 and shifts every element up.
    ASSERT_EQ(GrowArrayInsert(a, 0, &v), 1);
    v = 77;
    ASSERT_EQ(GrowArrayInsert(a, 6, &v), 1); // at the end
    GrowArrayRemove(a, 3);                   // drops the 2
    const int32_t expected[] = {99, 0, 1, 3, 4, 77};
    ASSERT_EQ(GrowArrayCount(a), 6u);
    for (int k = 0; k < 6; ++k) {
        int32_t got;
        std::memcpy(&got, GrowArrayAt(a, k), 4);
        EXPECT_EQ(got, expected[k]) << k;
    }
    EXPECT_EQ(GrowArrayAt(a, 6), nullptr);
    // The count is 6 here, and inserting at the count itself would still be an append.
    EXPECT_EQ(GrowArrayInsert(a, 8, &v), 0); // beyond the count
    GrowArrayClear(a);
    EXPECT_EQ(GrowArrayCount(a), 0u);
    // Clearing drops the elements but keeps the block, so the 8 reached by the first insert
    // remains.
    EXPECT_EQ(GrowArrayCapacity(a), 8u);
    HandleDispose(a);
}

TEST(GrowArray, WideElementsAreCopiedWhole) {
    KvlHandle a = GrowArrayNew(30 + 12, 30, 12, 0);
    const char e1[12] = "hello world", e2[12] = "second elem";
    EXPECT_EQ(GrowArrayAppend(a, e1), 0);
    EXPECT_EQ(GrowArrayAppend(a, e2), 1);
    EXPECT_EQ(std::memcmp(GrowArrayAt(a, 0), e1, 12), 0);
    EXPECT_EQ(std::memcmp(GrowArrayAt(a, 1), e2, 12), 0);
    HandleDispose(a);
}

// Appends of every element width, the ones stored inline and the others,
// across several growths and a data offset that leaves the elements
// unaligned: each answers its index, keeps every earlier element, and with
// no memory left answers -1 with the array as it was.
TEST(GrowArray, AppendOfEveryWidthKeepsEachElement) {
    for (int32_t width : {1, 2, 4, 8, 12, 16, 24}) {
        SCOPED_TRACE(width);
        KvlHandle a = GrowArrayNew(31 + width, 31, width, 1);
        std::vector<uint8_t> element(static_cast<size_t>(width));
        auto fill = [&](int32_t k) {
            // The value wraps at 256, but neighbouring elements still differ, so a misplaced copy
            // shows up even at width 1.
            for (int32_t b = 0; b < width; ++b) element[static_cast<size_t>(b)] = static_cast<uint8_t>(k * 7 + b);
        };
        for (int32_t k = 0; k < 40; ++k) {
            fill(k);
            ASSERT_EQ(GrowArrayAppend(a, element.data()), k);
        }
        EXPECT_GE(GrowArrayCapacity(a), 40u);
        // Full, and no memory to grow: refused, nothing changed.
        while (GrowArrayCount(a) < GrowArrayCapacity(a)) {
            fill(static_cast<int32_t>(GrowArrayCount(a)));
            GrowArrayAppend(a, element.data());
        }
        int32_t full = static_cast<int32_t>(GrowArrayCount(a));
        // The snapshot spans the whole block, so a refused append that touched the header would be
        // caught too.
        std::vector<uint8_t> before(static_cast<uint8_t *>(KvlHandleData(a)),
                                    static_cast<uint8_t *>(KvlHandleData(a)) + KvlGetHandleSize(a));
        {
            NoMoreMemory guard;
            EXPECT_EQ(GrowArrayAppend(a, element.data()), -1);
        }
        std::vector<uint8_t> after(static_cast<uint8_t *>(KvlHandleData(a)),
                                   static_cast<uint8_t *>(KvlHandleData(a)) + KvlGetHandleSize(a));
        EXPECT_EQ(before, after);
        for (int32_t k = 0; k < full; ++k) {
            fill(k);
            ASSERT_EQ(std::memcmp(GrowArrayAt(a, k), element.data(), static_cast<size_t>(width)), 0) << k;
        }
        // Memory is available again here, so these refusals come from the null arguments alone.
        EXPECT_EQ(GrowArrayAppend(a, nullptr), -1);
        EXPECT_EQ(GrowArrayAppend(nullptr, element.data()), -1);
        HandleDispose(a);
    }
}

TEST(GrowArray, FirstRefusalFallsBackToExactSize) {
    KvlHandle a = FilledArray(5, 5);
    // Growing from 5 first asks for room for 8; when that is refused, a second request for exactly
    // 6 succeeds and the failure flag stays clear.
    KvlSetAllocFailAt(1); // only the generous attempt fails
    int32_t v = 5;
    EXPECT_EQ(GrowArrayAppend(a, &v), 5);
    EXPECT_EQ(GrowArrayCapacity(a), 6u);
    EXPECT_EQ(MemoryFailed(), 0u);
    HandleDispose(a);
}

TEST(GrowArray, RefusedGrowthLeavesArrayUnchanged) {
    KvlHandle a = FilledArray(5, 5);
    std::vector<uint8_t> before(static_cast<uint8_t *>(KvlHandleData(a)),
                                static_cast<uint8_t *>(KvlHandleData(a)) + KvlGetHandleSize(a));
    int32_t v = 5;
    {
        NoMoreMemory guard;
        EXPECT_EQ(GrowArrayAppend(a, &v), -1);
        // Insert must fail before shifting anything, or the byte comparison below would differ.
        EXPECT_EQ(GrowArrayInsert(a, 0, &v), 0);
        EXPECT_EQ(GrowArrayReserve(a, 100), 0);
    }
    EXPECT_EQ(MemoryFailed(), 1u);
    std::vector<uint8_t> after(static_cast<uint8_t *>(KvlHandleData(a)),
                               static_cast<uint8_t *>(KvlHandleData(a)) + KvlGetHandleSize(a));
    EXPECT_EQ(before, after);
    HandleDispose(a);
}

TEST(GrowArray, CompactKeepsMinimumSize) {
    // One element needs only 34 bytes, so the 56-byte minimum wins, yet capacity still drops to
    // the count of 1. With 11 elements, 30 + 44 = 74 exceeds the minimum and sets the size.
    KvlHandle a = GrowArrayNew(60, 30, 4, 10); // minimum 56
    int32_t v = 1;
    GrowArrayAppend(a, &v);
    GrowArrayCompact(a);
    EXPECT_EQ(KvlGetHandleSize(a), 56u);
    EXPECT_EQ(GrowArrayCapacity(a), 1u);
    for (int k = 0; k < 10; ++k) GrowArrayAppend(a, &k);
    GrowArrayCompact(a);
    EXPECT_EQ(KvlGetHandleSize(a), 30u + 4 * 11);
    EXPECT_EQ(GrowArrayCapacity(a), 11u);
    HandleDispose(a);
}

TEST(ByteBuffer, NewAndGrowth) {
    KvlHandle b = ByteBufferNew(32, 28, 50);
    ASSERT_NE(b, nullptr);
    // End and capacity are measured from the start of the block, header included: 28 when empty,
    // and 28 + 50 = 78. Length is the end less 28.
    EXPECT_EQ(ByteBufferEnd(b), 28u);
    EXPECT_EQ(ByteBufferCapacity(b), 78u);
    EXPECT_EQ(ByteBufferMinimumSize(b), 30);
    EXPECT_EQ(ByteBufferLength(b), 0);
    uint8_t bytes[60];
    for (int k = 0; k < 60; ++k) bytes[k] = static_cast<uint8_t>(k + 1);
    ASSERT_EQ(ByteBufferAppend(b, bytes, 60), 1);
    EXPECT_EQ(ByteBufferEnd(b), 88u);
    // The new end 28 + 60 = 88 plus half the old capacity, 39, gives 127. The three bytes appended
    // next fit without growing.
    EXPECT_EQ(ByteBufferCapacity(b), 127u);
    EXPECT_EQ(KvlGetHandleSize(b), 127u);
    ASSERT_EQ(ByteBufferAppend(b, "xyz", 3), 1);
    EXPECT_EQ(ByteBufferLength(b), 63);
    EXPECT_EQ(std::memcmp(ByteBufferData(b), bytes, 60), 0);
    EXPECT_EQ(std::memcmp(ByteBufferData(b) + 60, "xyz", 3), 0);
    HandleDispose(b);
}

TEST(ByteBuffer, SetLengthCases) {
    struct Row {
        // This is an end offset, not a byte count, so 28 means empty and 27 is refused with the
        // buffer left as it was.
        int32_t end;
        int32_t result;
        uint32_t end_after, capacity_after;
    } rows[] = {
        {60, 1, 60, 78},                                        // inside the capacity: no change to the block
        {28, 1, 28, 78},                                        // empty
        {78, 1, 78, 78}, {79, 1, 79, 79 + 39}, {27, 0, 28, 78}, // below the data offset
        {-1, 0, 28, 78},                                        // negative: always refused
    };
    for (const Row &r : rows) {
        KvlHandle b = ByteBufferNew(32, 28, 50);
        EXPECT_EQ(ByteBufferSetLength(b, r.end), r.result) << r.end;
        EXPECT_EQ(ByteBufferEnd(b), r.end_after) << r.end;
        EXPECT_EQ(ByteBufferCapacity(b), r.capacity_after) << r.end;
        HandleDispose(b);
    }
}

TEST(ByteBuffer, RefusalsAndCompact) {
    KvlHandle b = ByteBufferNew(32, 28, 4);
    ASSERT_EQ(ByteBufferAppend(b, "abcd", 4), 1);
    // The first four bytes filled the block to 32, so this append must grow, and the fallback
    // gives exactly 36. That leaves no slack for the next append to use.
    KvlSetAllocFailAt(1); // generous refused, exact granted
    ASSERT_EQ(ByteBufferAppend(b, "efgh", 4), 1);
    EXPECT_EQ(ByteBufferCapacity(b), 36u);
    {
        NoMoreMemory guard;
        EXPECT_EQ(ByteBufferAppend(b, "ijkl", 4), 0);
    }
    EXPECT_EQ(MemoryFailed(), 1u);
    EXPECT_EQ(ByteBufferEnd(b), 36u);
    EXPECT_EQ(std::memcmp(ByteBufferData(b), "abcdefgh", 8), 0);

    ByteBufferReset(b);
    EXPECT_EQ(ByteBufferLength(b), 0);
    // Compacting after the reset stops at the 30-byte minimum rather than at the end offset of 28.
    ByteBufferCompact(b);
    EXPECT_EQ(KvlGetHandleSize(b), 30u); // the minimum size
    EXPECT_EQ(ByteBufferCapacity(b), 30u);
    HandleDispose(b);
}

TEST(ByteBuffer, NewFailureSetsFlag) {
    // A single refusal is enough to make creation fail, unlike growth, which tries again with a
    // smaller size.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(ByteBufferNew(32, 28, 50), nullptr);
    EXPECT_EQ(MemoryFailed(), 1u);
}

} // namespace
