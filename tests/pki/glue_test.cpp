/*
 * Checks the memory, byte and time hooks that the PKI code calls. The memory tests compare the
 * platform's count of live blocks before and after a step, so a leak or a block that was not freed
 * shows as a difference. Where a call is meant to run out of memory, the failure is armed right
 * before it, because it is global state that the next allocation would use up.
 */
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>

#include "pki/glue.h"

#include "platform/clock.h"
#include "platform/memory.h"

namespace {

// Byte i holds i + 1, so no byte of a block shorter than 255 is zero and a shifted copy does not
// match.
uint8_t *Pattern(size_t n) {
    auto *p = static_cast<uint8_t *>(PkiAlloc(n));
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i + 1);
    return p;
}

bool HasPattern(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<uint8_t>(i + 1)) return false;
    return true;
}

TEST(PkiGlue, ReallocateKeepsTheSmallerSizeAndFreesTheOldBlock) {
    const size_t blocks = KvlBlocksInUse();
    uint8_t *p = Pattern(100);
    auto *q = static_cast<uint8_t *>(PkiRealloc(p, 40));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(PkiBlockSize(q), 40u);
    EXPECT_TRUE(HasPattern(q, 40));
    EXPECT_EQ(KvlBlocksInUse(), blocks + 1) << "the old block is freed";

    auto *r = static_cast<uint8_t *>(PkiRealloc(q, 300));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(PkiBlockSize(r), 300u);
    // Only the 40 bytes that q held can be expected; the other 260 are not looked at.
    EXPECT_TRUE(HasPattern(r, 40));
    PkiFree(r);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

TEST(PkiGlue, ReallocateThatFailsFreesTheOldBlockAndAnswersNull) {
    const size_t blocks = KvlBlocksInUse();
    uint8_t *p = Pattern(100);
    // Armed after Pattern, whose own allocation must succeed. Shrinking from 100 to 40 bytes needs
    // a new block too, so it can fail.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(PkiRealloc(p, 40), nullptr);
    EXPECT_EQ(KvlBlocksInUse(), blocks) << "the old block is gone all the same";
}

TEST(PkiGlue, ReallocateOfNullAllocates) {
    void *p = PkiRealloc(nullptr, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PkiBlockSize(p), 24u);
    PkiFree(p);
}

TEST(PkiGlue, AllocateFailsWithNullAndFreeIgnoresNull) {
    KvlSetAllocFailAt(1);
    EXPECT_EQ(PkiAlloc(16), nullptr);
    PkiFree(nullptr);
    PkiFreeZeroed(nullptr);
}

TEST(PkiGlue, MemoryHooksDoNothingForZeroBytes) {
    // Null pointers with zero lengths are what empty DER fields hand in.
    PkiMemSet(nullptr, 0xAA, 0);
    PkiMemCopy(nullptr, nullptr, 0);
    PkiMemMove(nullptr, nullptr, 0);
    EXPECT_EQ(PkiMemCompare(nullptr, nullptr, 0), 0);
    PkiZero(nullptr, 0);

    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 0 to 4 go to 2 to 6. A plain forward copy would read bytes it had already overwritten
    // and give 1 2 1 2 1 2 1 8.
    PkiMemMove(a + 2, a, 5); // overlapping
    const uint8_t moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
    EXPECT_EQ(std::memcmp(a, moved, 8), 0);
    EXPECT_LT(PkiMemCompare("abc", "abd", 3), 0);
    EXPECT_GT(PkiMemCompare("abd", "abc", 3), 0);
    PkiMemSet(a, 0x5A, 8);
    for (uint8_t b : a) EXPECT_EQ(b, 0x5A);
    PkiZero(a, 8);
    for (uint8_t b : a) EXPECT_EQ(b, 0);
}

TEST(PkiGlue, TimeCountsSecondsSince1970) {
    uint32_t seconds = 0;
    KvlTestClockOn(5000);
    PkiTime(&seconds);
    EXPECT_EQ(seconds, 1700000005u);
    KvlTestClockOff();
    PkiTime(&seconds);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    // The hook was read first, so the difference is not negative; an hour ahead would wrap to a
    // huge unsigned value and fail.
    EXPECT_LE(now - seconds, 2u);
}

} // namespace
