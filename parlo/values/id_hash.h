// Tables from 32-bit integer keys to script values, for the scripting side's
// symbol-keyed and id-keyed lookups.
//
// Block: owner area (16 bytes), next overflow slot u32, slot count u32, mask
// u32, then the entries. Slots 0..mask are home slots (key k lives at home
// k AND mask or on the chain from there); slots from mask + 1 on form an
// overflow area handed out in order and never returned. The mask is fixed at
// creation: the table never rehashes, it only adds overflow slots. The key -1
// marks an empty entry and cannot be stored.
//
// In memory an entry is {key, next, ScriptValue}; tables are never stored, so
// the native layout (pointer-sized value data) is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "parlo/values/value.h"

#include "platform/memory.h"

struct IdHashEntry {
    int32_t key;  // -1 = empty
    int32_t next; // next slot of the chain, -1 = end
    ScriptValue value;
};

enum : int32_t {
    kIdHashEmptyKey = -1,
    kIdHashMaxSlots = 32767, // growth stops here
};

// m = max(n, 3); mask = (smallest power of two above m) - 1; slots = mask + m / 2.
KvlHandle IdHashNewSized(int32_t expectedKeys);
// slotCount must exceed the mask, and mask + 1 must be a power of two.
KvlHandle IdHashNew(uint32_t mask, uint32_t slotCount);
KvlHandle IdHashNewDefault(void); // mask 127, 157 slots

// Address of the key's value inside the block, or null. With insert set, a
// missing key is added with the void value (null when the table cannot grow,
// table unchanged). *slotOut gets the slot, -1 when absent. The address lasts
// until the next call that may grow the table.
ScriptValue *IdHashLookup(KvlHandle table, int32_t key, bool insert, int32_t *slotOut);
// The same answer as IdHashLookup(table, key, false, nullptr), with the
// common case inline: the key in its home slot of a table whose header
// agrees with its size. Anything else takes the full lookup.
constexpr size_t kIdHashEntriesOffset = 32;
inline ScriptValue *IdHashFind(KvlHandle table, int32_t key) {
    if (table != nullptr && table->size >= kIdHashEntriesOffset) {
        const uint8_t *b = static_cast<const uint8_t *>(table->data);
        uint32_t nextOverflow, slotCount, mask;
        std::memcpy(&nextOverflow, b + 16, 4);
        std::memcpy(&slotCount, b + 20, 4);
        std::memcpy(&mask, b + 24, 4);
        // mask < nextOverflow <= slotCount, the entries inside the block.
        if (slotCount > mask && nextOverflow - mask - 1 < slotCount - mask &&
            table->size >= kIdHashEntriesOffset + size_t{slotCount} * sizeof(IdHashEntry)) {
            auto *e = reinterpret_cast<IdHashEntry *>(static_cast<uint8_t *>(table->data) + kIdHashEntriesOffset) +
                      (static_cast<uint32_t>(key) & mask);
            if (e->key == key && key != kIdHashEmptyKey) return &e->value;
        }
    }
    return IdHashLookup(table, key, false, nullptr);
}
// Empties every entry; values are dropped without release (the owner releases them first).
void IdHashClear(KvlHandle table);
int32_t IdHashCount(KvlHandle table);
// The i-th non-empty entry in slot order, or null; *keyOut receives each
// non-empty key passed on the way.
IdHashEntry *IdHashEntryAt(KvlHandle table, int32_t ordinal, int32_t *keyOut);
ScriptValue *IdHashValueAt(KvlHandle table, int32_t ordinal, int32_t *keyOut);
// 1 with the next non-empty entry at or after *position (key and a copy of the
// value go out, *position moves past it); 0 at the end.
int32_t IdHashNext(KvlHandle table, int32_t *position, int32_t *keyOut, ScriptValue *valueOut);

uint32_t IdHashMask(KvlHandle table);
uint32_t IdHashSlotCount(KvlHandle table);
uint32_t IdHashNextOverflow(KvlHandle table);
// The entry in slot s (below the slot count), or null.
IdHashEntry *IdHashSlot(KvlHandle table, int32_t slot);
// The entries in slot order and, in *used, how many slots were ever handed
// out (every entry at or past it is empty); null (*used 0) when the handle is
// no table. The address lasts until the next call that may grow the table.
IdHashEntry *IdHashEntries(KvlHandle table, uint32_t *used);

// Where the header words and the entries sit in the block (id_hash.cpp checks them).
constexpr size_t kIdHashHeaderAt = 16;
constexpr size_t kIdHashEntriesAt = (28 + alignof(IdHashEntry) - 1) / alignof(IdHashEntry) * alignof(IdHashEntry);

// IdHashSlot inline, for the hot paths: the same header checks, the same answer.
inline IdHashEntry *IdHashSlotInline(KvlHandle table, int32_t slot) {
    if (table == nullptr || table->size < kIdHashEntriesAt) return nullptr;
    uint8_t *b = static_cast<uint8_t *>(table->data);
    uint32_t hd[3]; // next overflow, slot count, mask
    std::memcpy(hd, b + kIdHashHeaderAt, sizeof hd);
    if (!(hd[1] > hd[2] && hd[0] > hd[2] && hd[0] <= hd[1] &&
          table->size - kIdHashEntriesAt >= size_t{hd[1]} * sizeof(IdHashEntry)))
        return nullptr;
    if (slot < 0 || static_cast<uint32_t>(slot) >= hd[1]) return nullptr;
    return reinterpret_cast<IdHashEntry *>(b + kIdHashEntriesAt) + slot;
}

// The key's value, or null: IdHashLookup without insert, all inline for the
// hot paths, a missing key too (the header checked and the chain walked as there).
inline ScriptValue *IdHashFindInline(KvlHandle table, int32_t key) {
    if (table == nullptr || table->size < kIdHashEntriesAt) return nullptr;
    uint8_t *b = static_cast<uint8_t *>(table->data);
    uint32_t hd[3]; // next overflow, slot count, mask
    std::memcpy(hd, b + kIdHashHeaderAt, sizeof hd);
    if (!(hd[1] > hd[2] && hd[0] > hd[2] && hd[0] <= hd[1] &&
          table->size - kIdHashEntriesAt >= size_t{hd[1]} * sizeof(IdHashEntry)))
        return nullptr;
    IdHashEntry *e = reinterpret_cast<IdHashEntry *>(b + kIdHashEntriesAt);
    uint32_t s = static_cast<uint32_t>(key) & hd[2];
    for (uint32_t steps = 0; steps <= hd[1]; ++steps) {
        if (e[s].key == kIdHashEmptyKey) return nullptr;
        if (e[s].key == key) return &e[s].value;
        int32_t next = e[s].next;
        if (next < 0 || static_cast<uint32_t>(next) >= hd[0]) return nullptr;
        s = static_cast<uint32_t>(next);
    }
    return nullptr;
}
