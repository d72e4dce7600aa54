/*
 * Tests a hash table that maps integer keys to script values inside one handle. A key's home slot
 * is its low bits under the mask; when that slot is taken, the key goes to the next free overflow
 * slot after the home slots and is linked to the end of the chain. Most checks name exact slot
 * numbers, so they fix the placement and growth rules and not just the lookup results. Several
 * tests depend on the order in which keys are inserted, because the first key to arrive gets the
 * home slot.
 */
#include <gtest/gtest.h>

#include "core/base/handles.h"
#include "parlo/values/id_hash.h"

namespace {

// Answers the slot a lookup reports, or -1 when the key is absent. The start value -2 is neither,
// so a lookup that left the slot unset would show.
int32_t Slot(KvlHandle t, int32_t key, bool insert) {
    int32_t slot = -2;
    IdHashLookup(t, key, insert, &slot);
    return slot;
}

TEST(IdHash, SizedTables) {
    struct Row {
        int32_t n;
        uint32_t mask, slots;
    } rows[] = {{0, 3, 4}, {3, 3, 4}, {4, 7, 9}, {10, 15, 20}, {16, 31, 39}, {-5, 3, 4}};
    // In these rows the mask is the smallest 2^k - 1 that is at least 3 and at least n: 4 gives 7
    // and 16 gives 31. Overflow starts right after the home slots, so with mask 3 and 4 slots
    // there is no overflow room at all.
    for (const Row &r : rows) {
        KvlHandle t = IdHashNewSized(r.n);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(IdHashMask(t), r.mask) << r.n;
        EXPECT_EQ(IdHashSlotCount(t), r.slots) << r.n;
        EXPECT_EQ(IdHashNextOverflow(t), r.mask + 1) << r.n;
        EXPECT_EQ(IdHashCount(t), 0);
        HandleDispose(t);
    }
    KvlHandle d = IdHashNewDefault();
    EXPECT_EQ(IdHashMask(d), 127u);
    EXPECT_EQ(IdHashSlotCount(d), 157u);
    HandleDispose(d);
    EXPECT_EQ(IdHashNew(15, 15), nullptr); // slots must exceed the mask
    EXPECT_EQ(IdHashNew(14, 24), nullptr); // not 2^k - 1
}

TEST(IdHash, ChainThroughOverflow) {
    KvlHandle t = IdHashNewDefault();
    EXPECT_EQ(Slot(t, 5, true), 5);
    // 133 & 127 is 5, the slot already held by key 5. The 128 home slots are 0 to 127, so overflow
    // begins at 128.
    EXPECT_EQ(Slot(t, 133, true), 128); // same home, first overflow slot
    EXPECT_EQ(IdHashSlot(t, 5)->next, 128);
    EXPECT_EQ(IdHashSlot(t, 128)->next, -1);
    EXPECT_EQ(IdHashNextOverflow(t), 129u);
    // 261 has home 5 too: the walk 5 -> 128 ends without it.
    int32_t slot = 0;
    EXPECT_EQ(IdHashLookup(t, 261, false, &slot), nullptr);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(Slot(t, 133, false), 128);
    // The new key is linked from the end of the chain, making it 5 -> 128 -> 129.
    EXPECT_EQ(Slot(t, 261, true), 129);
    EXPECT_EQ(IdHashSlot(t, 128)->next, 129);
    // A key whose home is taken by a chain member of another home is not there.
    EXPECT_EQ(Slot(t, 6, true), 6);
    EXPECT_EQ(IdHashCount(t), 4);
    HandleDispose(t);
}

TEST(IdHash, InsertGivesVoidAndKeepsValue) {
    KvlHandle t = IdHashNewDefault();
    ScriptValue *v = IdHashLookup(t, 42, true, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, kValueVoid);
    EXPECT_EQ(v->data, 0u);
    *v = IntegerValue(7);
    ScriptValue *again = IdHashLookup(t, 42, true, nullptr);
    // Finding an existing key must not reset it to void, and with no insertion in between its
    // address is the same.
    EXPECT_EQ(again, v);
    EXPECT_EQ(ValueInt(*again), 7);
    // Negative keys hash by their low bits.
    ScriptValue *n = IdHashLookup(t, -2, true, nullptr);
    ASSERT_NE(n, nullptr);
    // -2 & 127 is 126.
    EXPECT_EQ(Slot(t, -2, false), 126);
    // The empty marker cannot be a key.
    EXPECT_EQ(IdHashLookup(t, -1, true, nullptr), nullptr);
    EXPECT_EQ(IdHashLookup(nullptr, 1, true, nullptr), nullptr);
    HandleDispose(t);
}

// Keys 1, 5, 9 and 13 all have home slot 1 under mask 3, so each one after the first needs an
// overflow slot. The table grows by half of its slots when none is left: 4 to 6, then 6 to 9.
TEST(IdHash, GrowsOnFirstCollisionWithoutOverflowRoom) {
    KvlHandle t = IdHashNewSized(0); // mask 3, 4 slots
    ScriptValue *v = IdHashLookup(t, 1, true, nullptr);
    *v = IntegerValue(100);
    EXPECT_EQ(IdHashSlotCount(t), 4u);
    EXPECT_EQ(Slot(t, 5, true), 4);
    EXPECT_EQ(IdHashSlotCount(t), 6u);
    EXPECT_EQ(Slot(t, 9, true), 5);
    EXPECT_EQ(Slot(t, 13, true), 6); // 6 -> 9 slots
    EXPECT_EQ(IdHashSlotCount(t), 9u);
    EXPECT_EQ(ValueInt(*IdHashLookup(t, 1, false, nullptr)), 100); // survives the moves
    EXPECT_EQ(Slot(t, 13, false), 6);
    HandleDispose(t);
}

TEST(IdHash, RefusedGrowthLeavesTableUnchanged) {
    KvlHandle t = IdHashNewSized(0);
    IdHashLookup(t, 1, true, nullptr);
    size_t size = KvlGetHandleSize(t);
    KvlSetAllocFailAt(1);
    int32_t slot = 0;
    EXPECT_EQ(IdHashLookup(t, 5, true, &slot), nullptr);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(MemoryFailed(), 1u);
    EXPECT_EQ(KvlGetHandleSize(t), size);
    EXPECT_EQ(IdHashSlotCount(t), 4u);
    EXPECT_EQ(IdHashNextOverflow(t), 4u);
    // The chain must not be linked to a new slot before the growth has succeeded.
    EXPECT_EQ(IdHashSlot(t, 1)->next, -1);
    EXPECT_EQ(IdHashCount(t), 1);
    EXPECT_EQ(Slot(t, 5, true), 4); // and works once memory is back
    HandleDispose(t);
}

TEST(IdHash, GrowthStopsAtTheSlotLimit) {
    // Consecutive keys first fill the 1024 home slots, one each, and later ones take overflow
    // slots in turn. No slot stays empty, so the number inserted before the refusal equals the
    // slot limit.
    KvlHandle t = IdHashNew(1023, 1024);
    ASSERT_NE(t, nullptr);
    int32_t inserted = 0;
    while (IdHashLookup(t, inserted, true, nullptr) != nullptr) ++inserted;
    EXPECT_EQ(inserted, kIdHashMaxSlots);
    EXPECT_EQ(IdHashSlotCount(t), static_cast<uint32_t>(kIdHashMaxSlots));
    EXPECT_EQ(IdHashCount(t), inserted);
    for (int32_t k : {0, 1023, 1024, 20000, kIdHashMaxSlots - 1})
        EXPECT_NE(IdHashLookup(t, k, false, nullptr), nullptr) << k;
    HandleDispose(t);

    // A one-slot table still grows by at least one slot.
    KvlHandle one = IdHashNew(0, 1);
    // With mask 0 both keys have home slot 0. Half of one slot would round down to nothing, hence
    // the minimum of one.
    EXPECT_EQ(Slot(one, 0, true), 0);
    EXPECT_EQ(Slot(one, 1, true), 1);
    EXPECT_EQ(IdHashSlotCount(one), 2u);
    HandleDispose(one);
}

TEST(IdHash, ClearThenReuseOverflow) {
    KvlHandle t = IdHashNewDefault();
    for (int32_t k : {5, 133, 261, 7}) IdHashLookup(t, k, true, nullptr);
    EXPECT_EQ(IdHashCount(t), 4);
    IdHashClear(t);
    EXPECT_EQ(IdHashCount(t), 0);
    EXPECT_EQ(IdHashNextOverflow(t), 128u);
    EXPECT_EQ(IdHashLookup(t, 133, false, nullptr), nullptr);
    EXPECT_EQ(Slot(t, 1, true), 1);
    // 129 shares home slot 1 with key 1 and gets 128, the overflow slot that 133 held before the
    // clear.
    EXPECT_EQ(Slot(t, 129, true), 128);
    HandleDispose(t);
}

TEST(IdHash, WalkInSlotOrder) {
    KvlHandle t = IdHashNewDefault();
    for (int32_t k : {133, 5, 3, 261}) *IdHashLookup(t, k, true, nullptr) = IntegerValue(k * 10);
    // Slot order: 3 (slot 3), 133 (slot 5), 5 (128), 261 (129).
    const int32_t order[] = {3, 133, 5, 261};
    for (int32_t i = 0; i < 4; ++i) {
        int32_t key = 0;
        // The index counts used entries and skips empty slots; it is not a slot number.
        IdHashEntry *e = IdHashEntryAt(t, i, &key);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->key, order[i]);
        EXPECT_EQ(key, order[i]);
        ScriptValue *v = IdHashValueAt(t, i, nullptr);
        EXPECT_EQ(ValueInt(*v), order[i] * 10);
    }
    int32_t lastKey = 0;
    EXPECT_EQ(IdHashEntryAt(t, 4, &lastKey), nullptr);
    EXPECT_EQ(lastKey, 261); // every key passed went out
    EXPECT_EQ(IdHashEntryAt(t, -1, nullptr), nullptr);

    int32_t position = 0, key = 0, seen = 0;
    ScriptValue value{};
    while (IdHashNext(t, &position, &key, &value) == 1) {
        ASSERT_LT(seen, 4);
        EXPECT_EQ(key, order[seen]);
        EXPECT_EQ(ValueInt(value), order[seen] * 10);
        ++seen;
    }
    EXPECT_EQ(seen, 4);
    // The position is the next slot to look at. The last entry sits in slot 129, so it ends at
    // 130, also after the final call that found nothing.
    EXPECT_EQ(position, 130);
    HandleDispose(t);
}

TEST(IdHash, RejectsHandlesThatAreNotTables) {
    // Eight zero bytes are too few for a table, and asking for an insert does not turn the block
    // into one.
    KvlHandle small = HandleNew(8, true);
    EXPECT_EQ(IdHashLookup(small, 1, true, nullptr), nullptr);
    EXPECT_EQ(IdHashCount(small), 0);
    HandleDispose(small);
}

} // namespace
