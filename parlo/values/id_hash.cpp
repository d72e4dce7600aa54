/*
 * Keeps script values under 32-bit integer keys in a single memory block, where colliding keys
 * chain from a home slot into an overflow area. Each public function that is given a table passes
 * it through ReadHeader first, so a handle that holds no table gives null or zero. IdHashLookup is
 * the one place that adds keys, and growing there may move the block, so entry addresses must be
 * fetched again afterwards. The scans stop at the next-overflow mark, which creation and
 * IdHashClear set to mask + 1, because the slots past it are empty.
 */
#include "parlo/values/id_hash.h"

#include <cstring>

#include "core/base/handles.h"

namespace {

constexpr size_t kNextOverflow = 16;
constexpr size_t kSlotCount = 20;
constexpr size_t kMask = 24;
// The header ends at byte 28. Rounding up to an entry alignment of 8 gives 35 / 8 * 8 = 32, so the
// entries can be used in place through a plain pointer.
constexpr size_t kEntries = (28 + alignof(IdHashEntry) - 1) / alignof(IdHashEntry) * alignof(IdHashEntry);

struct Header {
    uint32_t nextOverflow;
    uint32_t slotCount;
    uint32_t mask;
};
static_assert(sizeof(Header) == 12 && kSlotCount == kNextOverflow + 4 && kMask == kSlotCount + 4,
              "the header is read in one copy");
static_assert(kEntries == kIdHashEntriesOffset, "the inline find reads the entries where the table keeps them");

uint8_t *Block(KvlHandle h) { return static_cast<uint8_t *>(KvlHandleData(h)); }

// A handle holds a table only when its header agrees with its size. Answers
// the block address, or null.
uint8_t *ReadHeader(KvlHandle h, Header *out) {
    if (h == nullptr) return nullptr;
    size_t size = h->size; // read in place: this runs on every lookup
    if (size < kEntries) return nullptr;
    uint8_t *b = Block(h);
    std::memcpy(out, b + kNextOverflow, sizeof *out);
    // The size was compared with kEntries above, so the subtraction cannot wrap. The three header
    // conditions together keep every home slot and every handed-out slot inside the block, which
    // is what lets IdHashLookup index without further checks.
    bool ok = out->slotCount > out->mask && out->nextOverflow > out->mask && out->nextOverflow <= out->slotCount &&
              size - kEntries >= size_t{out->slotCount} * sizeof(IdHashEntry);
    return ok ? b : nullptr;
}

void SetWord(KvlHandle h, size_t at, uint32_t v) { std::memcpy(Block(h) + at, &v, 4); }

IdHashEntry *Entries(KvlHandle h) { return reinterpret_cast<IdHashEntry *>(Block(h) + kEntries); }

void MakeEmpty(IdHashEntry *e) {
    e->key = kIdHashEmptyKey;
    e->next = -1;
    e->value = VoidValue();
}

} // namespace

KvlHandle IdHashNew(uint32_t mask, uint32_t slotCount) {
    // A mask must be a run of low one bits: 7 & 8 is 0 and passes, while 5 & 6 is 4 and is
    // refused, because with mask 5 the home slots 2 and 3 could never be reached.
    if (slotCount <= mask || (mask & (mask + 1)) != 0 || slotCount > 0x7FFFFFFFu / sizeof(IdHashEntry)) return nullptr;
    KvlHandle h = HandleNew(kEntries + size_t{slotCount} * sizeof(IdHashEntry), true);
    if (h == nullptr) return nullptr;
    SetWord(h, kNextOverflow, mask + 1);
    SetWord(h, kSlotCount, slotCount);
    SetWord(h, kMask, mask);
    IdHashEntry *e = Entries(h);
    for (uint32_t s = 0; s < slotCount; ++s) MakeEmpty(&e[s]);
    return h;
}

KvlHandle IdHashNewSized(int32_t expectedKeys) {
    // Ten keys give m = 10 and power = 16, so mask 15 and 15 + 5 = 20 slots: 16 home and 4
    // overflow. The floor of 3 gives mask 3 and 4 slots, with no overflow slot until the table
    // grows.
    uint32_t m = expectedKeys > 3 ? static_cast<uint32_t>(expectedKeys) : 3;
    // Below this bound power stops at 0x40000000 at the latest, so the shift cannot wrap to zero
    // and loop for ever.
    if (m >= 0x40000000u) return nullptr;
    uint32_t power = 1;
    while (power <= m) power <<= 1;
    return IdHashNew(power - 1, power - 1 + m / 2);
}

KvlHandle IdHashNewDefault(void) { return IdHashNew(127, 157); }

uint32_t IdHashMask(KvlHandle table) {
    Header hd;
    return ReadHeader(table, &hd) ? hd.mask : 0;
}
uint32_t IdHashSlotCount(KvlHandle table) {
    Header hd;
    return ReadHeader(table, &hd) ? hd.slotCount : 0;
}
uint32_t IdHashNextOverflow(KvlHandle table) {
    Header hd;
    return ReadHeader(table, &hd) ? hd.nextOverflow : 0;
}

IdHashEntry *IdHashSlot(KvlHandle table, int32_t slot) {
    Header hd;
    if (!ReadHeader(table, &hd) || slot < 0 || static_cast<uint32_t>(slot) >= hd.slotCount) return nullptr;
    return &Entries(table)[slot];
}

IdHashEntry *IdHashEntries(KvlHandle table, uint32_t *used) {
    Header hd;
    uint8_t *block = ReadHeader(table, &hd);
    if (used != nullptr) *used = block != nullptr ? hd.nextOverflow : 0;
    return block != nullptr ? reinterpret_cast<IdHashEntry *>(block + kEntries) : nullptr;
}

ScriptValue *IdHashLookup(KvlHandle table, int32_t key, bool insert, int32_t *slotOut) {
    if (slotOut != nullptr) *slotOut = -1;
    Header hd;
    uint8_t *block = ReadHeader(table, &hd);
    if (block == nullptr) return nullptr;
    IdHashEntry *e = reinterpret_cast<IdHashEntry *>(block + kEntries);
    uint32_t s = static_cast<uint32_t>(key) & hd.mask;
    // Chains only ever link forward into handed-out overflow slots; a bound on
    // the walk keeps a damaged link from looping.
    for (uint32_t steps = 0; steps <= hd.slotCount; ++steps) {
        if (e[s].key == kIdHashEmptyKey) break;
        if (e[s].key == key) {
            if (slotOut != nullptr) *slotOut = static_cast<int32_t>(s);
            return &e[s].value;
        }
        int32_t next = e[s].next;
        if (next < 0 || static_cast<uint32_t>(next) >= hd.nextOverflow) break;
        s = static_cast<uint32_t>(next);
    }
    // By now s is either an empty home slot or the last entry of the key's chain. The key -1 is
    // turned away because its entry would read as empty.
    if (!insert || key == kIdHashEmptyKey) return nullptr;

    uint32_t slot = s;
    if (e[s].key != kIdHashEmptyKey) {
        // The walk ended on the chain's last entry: hand out an overflow slot.
        if (hd.nextOverflow >= hd.slotCount) {
            // 20 full slots grow to 30. The mask stays as it is, so only the overflow area gets
            // longer. Once the cap is reached, grown no longer exceeds the slot count and the
            // insert fails.
            uint32_t grown = hd.slotCount + (hd.slotCount > 1 ? hd.slotCount / 2 : 1);
            if (grown > static_cast<uint32_t>(kIdHashMaxSlots)) grown = kIdHashMaxSlots;
            if (grown <= hd.slotCount) return nullptr;
            if (HandleResize(table, kEntries + size_t{grown} * sizeof(IdHashEntry), kResizeGenerous) == nullptr)
                return nullptr;
            // The resize may have moved the block, so the old entry address is dead, while s is an
            // index and still holds. The new slots are emptied before the slot count takes them
            // in.
            e = Entries(table);
            for (uint32_t k = hd.slotCount; k < grown; ++k) MakeEmpty(&e[k]);
            SetWord(table, kSlotCount, grown);
        }
        slot = hd.nextOverflow;
        e[s].next = static_cast<int32_t>(slot);
        SetWord(table, kNextOverflow, slot + 1);
    }
    e[slot].key = key;
    e[slot].next = -1;
    e[slot].value = VoidValue();
    if (slotOut != nullptr) *slotOut = static_cast<int32_t>(slot);
    return &e[slot].value;
}

void IdHashClear(KvlHandle table) {
    Header hd;
    if (!ReadHeader(table, &hd)) return;
    IdHashEntry *e = Entries(table);
    // Slots past the mark are empty already. The slot count is left alone, so a table that has
    // grown keeps its room.
    for (uint32_t s = 0; s < hd.nextOverflow; ++s) MakeEmpty(&e[s]);
    SetWord(table, kNextOverflow, hd.mask + 1);
}

int32_t IdHashCount(KvlHandle table) {
    Header hd;
    if (!ReadHeader(table, &hd)) return 0;
    const IdHashEntry *e = Entries(table);
    int32_t n = 0;
    for (uint32_t s = 0; s < hd.nextOverflow; ++s) n += e[s].key != kIdHashEmptyKey;
    return n;
}

// Scans from slot 0 on every call, so walking a whole table by ordinal takes quadratic time;
// IdHashNext carries on from a saved position instead.
IdHashEntry *IdHashEntryAt(KvlHandle table, int32_t ordinal, int32_t *keyOut) {
    Header hd;
    if (ordinal < 0 || !ReadHeader(table, &hd)) return nullptr;
    IdHashEntry *e = Entries(table);
    int32_t seen = 0;
    for (uint32_t s = 0; s < hd.nextOverflow; ++s) {
        if (e[s].key == kIdHashEmptyKey) continue;
        if (keyOut != nullptr) *keyOut = e[s].key;
        if (seen++ == ordinal) return &e[s];
    }
    return nullptr;
}

ScriptValue *IdHashValueAt(KvlHandle table, int32_t ordinal, int32_t *keyOut) {
    IdHashEntry *e = IdHashEntryAt(table, ordinal, keyOut);
    return e != nullptr ? &e->value : nullptr;
}

int32_t IdHashNext(KvlHandle table, int32_t *position, int32_t *keyOut, ScriptValue *valueOut) {
    Header hd;
    if (position == nullptr || !ReadHeader(table, &hd)) return 0;
    const IdHashEntry *e = Entries(table);
    // The position is a slot index, not an ordinal, and a negative one starts at slot 0. A key
    // added during a walk to a home slot already passed is not reported.
    uint32_t s = *position < 0 ? 0 : static_cast<uint32_t>(*position);
    for (; s < hd.nextOverflow; ++s) {
        if (e[s].key == kIdHashEmptyKey) continue;
        if (keyOut != nullptr) *keyOut = e[s].key;
        // A plain copy without a retain: the reference still belongs to the table.
        if (valueOut != nullptr) *valueOut = e[s].value;
        *position = static_cast<int32_t>(s + 1);
        return 1;
    }
    return 0;
}

namespace {
static_assert(kNextOverflow == kIdHashHeaderAt && kEntries == kIdHashEntriesAt, "IdHashFindInline reads this layout");
} // namespace
