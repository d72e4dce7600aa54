/*
 * Exercises the handle allocator through its calls: resizing under locks, an allocation made to
 * fail, and a byte budget that asks registered clients to give memory back. The usage counters and
 * the budget outlive a single test. Checks therefore compare with a baseline read at the start,
 * and the budget test removes its client and sets the budget back to 0 at its end.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "platform/memory.h"

namespace {

TEST(Handles, ResizeKeepsContentsAndLockedBlocksNeverMove) {
    KvlHandle h = KvlNewHandle(4);
    ASSERT_NE(h, nullptr);
    std::memcpy(KvlHandleData(h), "abcd", 4);
    ASSERT_TRUE(KvlSetHandleSize(h, 1000));
    EXPECT_EQ(0, std::memcmp(KvlHandleData(h), "abcd", 4));
    EXPECT_EQ(KvlGetHandleSize(h), 1000u);

    // Locks nest: two locks need two unlocks before the block may move again. The address kept
    // here is compared after each resize.
    void *p = KvlLockHandle(h);
    KvlLockHandle(h);
    EXPECT_EQ(KvlHandleLockCount(h), 2u);
    EXPECT_TRUE(KvlSetHandleSize(h, 10)) << "shrinking a locked block is allowed";
    EXPECT_EQ(KvlHandleData(h), p);
    EXPECT_TRUE(KvlSetHandleSize(h, 1000)) << "growth within the block's room does not move it";
    EXPECT_EQ(KvlHandleData(h), p);
    EXPECT_FALSE(KvlSetHandleSize(h, 100000)) << "a locked block cannot move";
    EXPECT_EQ(KvlMemError(), kKvlMemFull);
    EXPECT_EQ(KvlGetHandleSize(h), 1000u);
    KvlUnlockHandle(h);
    KvlUnlockHandle(h);
    // A count that slipped below zero here would leave the handle locked, and the growth to 100000
    // further down would fail.
    KvlUnlockHandle(h); // unbalanced unlock is ignored
    EXPECT_EQ(KvlHandleLockCount(h), 0u);
    EXPECT_TRUE(KvlSetHandleSize(h, 100000));
    EXPECT_EQ(KvlMemError(), kKvlNoErr);

    KvlHandle copy = KvlDuplicateHandle(h);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(0, std::memcmp(KvlHandleData(copy), "abcd", 4));
    KvlDisposeHandle(copy);
    KvlDisposeHandle(h);
    KvlDisposeHandle(nullptr);
    EXPECT_EQ(KvlNewHandleClear(SIZE_MAX), nullptr);
}

TEST(Handles, InjectedFailureAndLeakCount) {
    size_t blocks = KvlBlocksInUse();
    // Counting starts here: a is allocation 1, b is 2 and fails, c is 3 and succeeds.
    KvlSetAllocFailAt(2);
    KvlHandle a = KvlNewHandleClear(8);
    KvlHandle b = KvlNewHandleClear(8);
    void *c = KvlNewPtr(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr) << "only the chosen allocation fails";
    EXPECT_EQ(KvlBlocksInUse(), blocks + 2);
    KvlDisposeHandle(a);
    KvlDisposePtr(c);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

struct Purgeable {
    KvlHandle held;
    int asked = 0;
};

// Frees the held handle and returns its size. Clearing the field makes a second call return 0
// instead of disposing the handle twice.
size_t Purge(void *context, size_t) {
    auto *p = static_cast<Purgeable *>(context);
    ++p->asked;
    if (p->held == nullptr) return 0;
    size_t n = KvlGetHandleSize(p->held);
    KvlDisposeHandle(p->held);
    p->held = nullptr;
    return n;
}

TEST(Handles, BudgetRunsPurgeClientsThenFails) {
    size_t base = KvlBytesInUse();
    // Room for one block of 6000 but not two: 12000 exceeds 10000 until the client gives up its
    // own.
    KvlSetMemoryBudget(base + 10000);
    Purgeable client{KvlNewHandle(6000)};
    ASSERT_NE(client.held, nullptr);
    ASSERT_TRUE(KvlAddPurgeClient(Purge, &client));
    KvlHandle big = KvlNewHandle(6000);
    EXPECT_NE(big, nullptr) << "the purge made room";
    EXPECT_EQ(client.asked, 1);
    EXPECT_EQ(client.held, nullptr);
    KvlHandle more = KvlNewHandle(6000);
    EXPECT_EQ(more, nullptr) << "nothing left to purge";
    EXPECT_EQ(client.asked, 2);
    KvlRemovePurgeClient(Purge, &client);
    KvlDisposeHandle(big);
    KvlSetMemoryBudget(0);
}

} // namespace
