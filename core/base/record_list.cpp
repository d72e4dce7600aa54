/*
 * Edits lists of variable-length records inside one movable block, and swaps that block to and
 * from its stored byte order. An operation first reads the header into a Fields copy, then finds a
 * record between two neighbouring offsets. A change of length moves the data behind the record and
 * shifts the later offsets; when room runs out, Regrow enlarges the block and updates both the
 * header and the copy. Pointers into the block must be fetched again after a resize. A block
 * swapped for storage has to be swapped back before the other operations can use it.
 */
#include "core/base/record_list.h"

#include <cstring>

#include "core/base/byte_order.h"
#include "core/base/handles.h"

namespace {

// The largest block, 2^31 - 1 bytes, so that a size fits a signed 32-bit value as well as the
// header word.
constexpr int64_t kMaxBlock = 0x7FFFFFFF;

constexpr size_t kTotal = 0;
constexpr size_t kFlags = 4;
constexpr size_t kTable = 8;
// From the table offset T:
constexpr size_t kCount = 0;
constexpr size_t kSlots = 4;
constexpr size_t kData = 8;
constexpr size_t kOffsets = 12;

uint8_t *Block(KvlHandle h) { return static_cast<uint8_t *>(KvlHandleData(h)); }
// Copying through memcpy keeps the read valid at any alignment and free of aliasing trouble.
uint32_t Get32(const uint8_t *b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
}
void Set32(uint8_t *b, size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0. Callers keep n at or below
// kMaxBlock - 3, so the sum cannot wrap.
uint32_t Padded(uint32_t n) { return (n + 3u) & ~3u; }

// The fields of a list block, read in one place. `Read` takes them from a
// memory-form block; `swapped` reads a stored-form one.
struct Fields {
    // A snapshot of the header in native order. It does not follow later writes to the block, so
    // code that changes a capacity must update it too.
    uint32_t total, table, count, slots, data;
    size_t offsets;   // T + 12
    size_t dataStart; // T + 12 + 4C
};

uint32_t Word(const uint8_t *b, size_t at, bool swapped) {
    uint32_t v = Get32(b, at);
    return swapped ? SwapU32(v) : v;
}

// Full check of a block of `size` bytes: header words, capacities and every
// used offset (each on a word).
bool Check(const uint8_t *b, size_t size, bool swapped, Fields *f) {
    // 24 bytes is the least a list can have: 12 for the first three words and 12 for the count and
    // the two capacities.
    if (b == nullptr || size < 24 || size > static_cast<size_t>(kMaxBlock)) return false;
    f->total = Word(b, kTotal, swapped);
    f->table = Word(b, kTable, swapped);
    // Records are padded to 4 bytes and read as words: the table, and so the
    // data area, starts on a word, and so does every record.
    if (f->total != size || f->table < 12 || f->table % 4 != 0 || uint64_t{f->table} + 12 > size) return false;
    f->count = Word(b, f->table + kCount, swapped);
    f->slots = Word(b, f->table + kSlots, swapped);
    f->data = Word(b, f->table + kData, swapped);
    // There must be one slot more than records, because the slot after the last record holds the
    // end of the data. The sum is done in 64 bits so that large header values cannot wrap round to
    // a matching size.
    if (f->slots <= f->count || uint64_t{f->table} + 12 + 4ull * f->slots + f->data != size) return false;
    f->offsets = size_t{f->table} + kOffsets;
    f->dataStart = f->offsets + 4ull * f->slots;
    uint32_t previous = 0;
    // Runs through k == count on purpose: that last offset is the used length and must also lie
    // within the data area.
    for (uint32_t k = 0; k <= f->count; ++k) {
        uint32_t o = Word(b, f->offsets + 4ull * k, swapped);
        if ((k == 0 && o != 0) || o < previous || o > f->data || o % 4 != 0) return false;
        previous = o;
    }
    return true;
}

// The cheap reading used by the operations, which trust their own blocks
// but still refuse a handle too small for the header.
bool Read(KvlHandle h, Fields *f) {
    size_t size = KvlGetHandleSize(h);
    if (size < 24) return false;
    const uint8_t *b = Block(h);
    f->total = Get32(b, kTotal);
    f->table = Get32(b, kTable);
    // The table position has to be proved inside the block before the three words behind it are
    // read.
    if (f->table < 12 || uint64_t{f->table} + 12 > size) return false;
    f->count = Get32(b, f->table + kCount);
    f->slots = Get32(b, f->table + kSlots);
    f->data = Get32(b, f->table + kData);
    f->offsets = size_t{f->table} + kOffsets;
    f->dataStart = f->offsets + 4ull * f->slots;
    // Accepts a handle larger than the list needs, where Check wants an exact match. The offsets
    // themselves are not examined here.
    return f->slots > f->count && f->dataStart + f->data <= size;
}

// i may equal the count, which gives the end of the last record.
uint32_t Offset(const uint8_t *b, const Fields &f, uint32_t i) { return Get32(b, f.offsets + 4ull * i); }
void SetOffset(uint8_t *b, const Fields &f, uint32_t i, uint32_t v) { Set32(b, f.offsets + 4ull * i, v); }

uint32_t Used(const uint8_t *b, const Fields &f) { return Offset(b, f, f.count); }

// Resizes to new capacities, moving the used data to the new data start. The
// added slots and data bytes are cleared so that a stored block never carries
// stale memory.
bool Regrow(KvlHandle h, Fields *f, uint32_t slots, uint32_t data) {
    // The new capacities must not be below the current ones, since the clearing below computes its
    // lengths by subtraction.
    int64_t size = int64_t{f->table} + 12 + 4ll * slots + data;
    if (size > kMaxBlock) return false;
    // Nothing in the header has changed yet, so a failure here leaves the list as it was.
    if (HandleResize(h, static_cast<size_t>(size), kResizeGenerous) == nullptr) return false;
    uint8_t *b = Block(h);
    uint32_t used = Used(b, *f);
    size_t newStart = f->offsets + 4ull * slots;
    // The data move before the new slots are cleared, because those slots lie where the data
    // began. The old and new ranges can overlap, hence memmove.
    std::memmove(b + newStart, b + f->dataStart, used);
    // Clears from the slot after the end offset up to the new data start; the offsets in use stay
    // where they are.
    std::memset(b + f->offsets + 4ull * (f->count + 1), 0, newStart - (f->offsets + 4ull * (f->count + 1)));
    std::memset(b + newStart + used, 0, data - used);
    Set32(b, kTotal, static_cast<uint32_t>(size));
    Set32(b, f->table + kSlots, slots);
    Set32(b, f->table + kData, data);
    f->total = static_cast<uint32_t>(size);
    f->slots = slots;
    f->data = data;
    f->dataStart = newStart;
    return true;
}

// Grows by half plus one until the need is met, and returns `from` unchanged if it already is. The
// added one lets small values advance: 0, 1, 2, 4. With orEqual the result must exceed the need,
// so 1024 slots with a need of 1024 become 1537. A result too large for 32 bits is capped, and
// Regrow then refuses it.
uint32_t GrowBy3Halves(uint32_t from, uint64_t whileBelow, bool orEqual) {
    uint64_t v = from;
    while (orEqual ? whileBelow >= v : whileBelow > v) v = v * 3 / 2 + 1;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

} // namespace

KvlHandle RecordListNew(int32_t headerSize, int32_t recordHint, int32_t dataHint, int16_t flags) {
    if (headerSize < 12 || recordHint < 0 || dataHint < 0) return nullptr;
    // The extra slot is for the end offset, so a hint of 10 records gives 11 slots.
    uint32_t slots = recordHint == 0 ? uint32_t{kRecordListDefaultSlots} : static_cast<uint32_t>(recordHint) + 1;
    uint32_t data = dataHint == 0 ? uint32_t{kRecordListDefaultData} : static_cast<uint32_t>(dataHint);
    int64_t size = int64_t{headerSize} + 12 + 4ll * slots + data;
    if (size > kMaxBlock) return nullptr;
    // The count and the first offset are not written below; the list starts empty because these
    // bytes are zero.
    KvlHandle h = HandleNew(static_cast<size_t>(size), true);
    if (h == nullptr) return nullptr;
    uint8_t *b = Block(h);
    Set32(b, kTotal, static_cast<uint32_t>(size));
    Set32(b, kFlags, static_cast<uint32_t>(int32_t{flags}));
    Set32(b, kTable, static_cast<uint32_t>(headerSize));
    Set32(b, size_t(headerSize) + kSlots, slots);
    Set32(b, size_t(headerSize) + kData, data);
    return h;
}

namespace {
int32_t SetFrom(KvlHandle list, Fields f, int32_t index, const void *data, int32_t length);
} // namespace

// A source inside the list's own block (another record, say) would move or
// be overwritten while the list changes: it is copied aside first.
int32_t RecordListSet(KvlHandle list, int32_t index, const void *data, int32_t length) {
    Fields f;
    if (!Read(list, &f) || index < 0 || length < 0 || (length > 0 && data == nullptr) || length > kMaxBlock - 3)
        return kRecordListMemoryFailure;
    const uint8_t *b = Block(list);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Tests whether the source range and the block's range overlap at all, so a source that only
    // partly lies in the block is copied as well.
    if (length > 0 && p < b + KvlGetHandleSize(list) && b < p + length) {
        void *copy = KvlNewPtr(static_cast<size_t>(length));
        if (copy == nullptr) return kRecordListMemoryFailure;
        std::memcpy(copy, p, static_cast<size_t>(length));
        int32_t result = SetFrom(list, f, index, copy, length);
        KvlDisposePtr(copy);
        return result;
    }
    return SetFrom(list, f, index, data, length);
}

namespace {
int32_t SetFrom(KvlHandle list, Fields f, int32_t index, const void *data, int32_t length) {
    uint32_t i = static_cast<uint32_t>(index);
    uint32_t n = static_cast<uint32_t>(length);
    uint32_t size = Padded(n);
    uint32_t used = Used(Block(list), f);

    // Room is made as if the record were appended, whether it is or not.
    if (uint64_t{i} + 1 >= f.slots || uint64_t{used} + size >= f.data) {
        // Record i needs offsets 0 .. i + 1, which is i + 2 slots; index 1023 therefore does not
        // fit in 1024 slots.
        uint32_t slots = GrowBy3Halves(f.slots, uint64_t{i} + 1, true);
        uint32_t dataCap = GrowBy3Halves(f.data, uint64_t{used} + size, false);
        if (!Regrow(list, &f, slots, dataCap)) return kRecordListMemoryFailure;
    }
    uint8_t *b = Block(list);
    uint8_t *area = b + f.dataStart;
    uint32_t at;
    if (i < f.count) {
        uint32_t start = Offset(b, f, i), end = Offset(b, f, i + 1);
        // Signed, since the record may shrink: putting 5 bytes over a 12-byte record gives 8 - 12
        // = -4, and everything behind it moves down by 4.
        int64_t delta = int64_t{size} - (end - start);
        if (delta != 0) {
            std::memmove(area + end + delta, area + end, used - end);
            for (uint32_t k = i + 1; k <= f.count; ++k)
                SetOffset(b, f, k, static_cast<uint32_t>(Offset(b, f, k) + delta));
        }
        at = start;
    } else {
        // Skipped indexes become empty records. With a count of 2 and index 5, slots 3 to 5 all
        // get the used length, so records 2 to 4 have size 0 and record 5 starts at the old end.
        for (uint32_t k = f.count + 1; k <= i; ++k) SetOffset(b, f, k, used);
        SetOffset(b, f, i + 1, used + size);
        Set32(b, f.table + kCount, i + 1);
        at = used;
    }
    if (n > 0) {
        std::memcpy(area + at, data, n);
        // Zeroes the padding, so no leftover bytes from an earlier record remain behind the new
        // one.
        std::memset(area + at + n, 0, size - n);
    }
    return kRecordListOk;
}
} // namespace

int32_t RecordListSetFromHandle(KvlHandle list, int32_t index, KvlHandle source) {
    if (source == nullptr) return kRecordListOk;
    // A list cannot be stored as a record of itself.
    if (source == list) return kRecordListMemoryFailure;
    size_t size = KvlGetHandleSize(source);
    if (size > static_cast<size_t>(kMaxBlock)) return kRecordListMemoryFailure;
    return RecordListSet(list, index, KvlHandleData(source), static_cast<int32_t>(size));
}

int32_t RecordListResizeItem(KvlHandle list, int32_t index, int32_t length) {
    Fields f;
    // Resizing never appends, unlike RecordListSet. An unreadable list gets the same answer as an
    // index past the end.
    if (!Read(list, &f) || index < 0 || static_cast<uint32_t>(index) >= f.count) return kRecordListPastEnd;
    if (length < 0 || length > kMaxBlock - 3) return kRecordListMemoryFailure;
    uint32_t i = static_cast<uint32_t>(index);
    uint8_t *b = Block(list);
    uint32_t start = Offset(b, f, i), end = Offset(b, f, i + 1);
    uint32_t used = Used(b, f);
    int64_t delta = int64_t{Padded(static_cast<uint32_t>(length))} - (end - start);
    if (delta == 0) return kRecordListOk;
    if (delta > 0 && used + delta >= f.data) {
        // Only the data area grows here; the table keeps its capacity.
        uint32_t dataCap = GrowBy3Halves(f.data, used + delta, false);
        if (!Regrow(list, &f, f.slots, dataCap)) return kRecordListMemoryFailure;
        b = Block(list);
    }
    uint8_t *area = b + f.dataStart;
    // Moves the records behind this one. For the last record there is nothing to move and only the
    // end offset changes.
    std::memmove(area + end + delta, area + end, used - end);
    for (uint32_t k = i + 1; k <= f.count; ++k) SetOffset(b, f, k, static_cast<uint32_t>(Offset(b, f, k) + delta));
    return kRecordListOk;
}

int32_t RecordListCompact(KvlHandle list) {
    Fields f;
    if (!Read(list, &f)) return kRecordListMemoryFailure;
    uint8_t *b = Block(list);
    uint32_t used = Used(b, f);
    // Already compact: only the end slot is spare and the data area is full.
    if (f.slots == f.count + 1 && f.data == used) return kRecordListOk;
    size_t newStart = f.offsets + 4ull * (f.count + 1);
    // The data must slide down before the block shrinks, or the resize would cut off their end.
    std::memmove(b + newStart, b + f.dataStart, used);
    size_t size = newStart + used;
    // Written before the resize so that the failure path below already has the slot count matching
    // the moved data.
    Set32(b, f.table + kSlots, f.count + 1);
    if (HandleResize(list, size, kResizeExact) == nullptr) {
        // The data already sit at their new place: keep the old block size
        // and count the rest of it as spare data, so the list stays valid.
        size_t oldSize = KvlGetHandleSize(list);
        b = Block(list);
        Set32(b, f.table + kData, static_cast<uint32_t>(oldSize - newStart));
        return kRecordListMemoryFailure;
    }
    b = Block(list);
    Set32(b, kTotal, static_cast<uint32_t>(size));
    Set32(b, f.table + kData, used);
    return kRecordListOk;
}

KvlHandle RecordListItemToHandle(KvlHandle list, int32_t index) {
    uint32_t size = RecordListItemSize(list, index);
    Fields f;
    // A size of 0 can mean a bad index or an empty record; this check separates them, so an empty
    // record still gets a handle of size 0.
    if (!Read(list, &f) || index < 0 || static_cast<uint32_t>(index) >= f.count) return nullptr;
    KvlHandle copy = HandleNew(size, false);
    if (copy == nullptr) return nullptr;
    // The record's address is looked up after the allocation, as an earlier one might no longer
    // hold if the block moved.
    if (size > 0) std::memcpy(KvlHandleData(copy), RecordListItemPtr(list, index), size);
    return copy;
}

// Includes the padding, so a record stored with 5 bytes reports 8.
uint32_t RecordListItemSize(KvlHandle list, int32_t index) {
    Fields f;
    if (!Read(list, &f) || index < 0 || static_cast<uint32_t>(index) >= f.count) return 0;
    const uint8_t *b = Block(list);
    uint32_t start = Offset(b, f, index), end = Offset(b, f, index + 1);
    return end >= start ? end - start : 0;
}

void *RecordListItemPtr(KvlHandle list, int32_t index) {
    Fields f;
    if (!Read(list, &f) || index < 0 || static_cast<uint32_t>(index) >= f.count) return nullptr;
    uint8_t *b = Block(list);
    // For an empty record this is where the next one starts, so the size must be checked before
    // reading.
    return b + f.dataStart + Offset(b, f, index);
}

// An unreadable list answers 0 here, the same as an empty one.
uint32_t RecordListCount(KvlHandle list) {
    Fields f;
    return Read(list, &f) ? f.count : 0;
}
int32_t RecordListFlags(KvlHandle list) {
    Fields f;
    return Read(list, &f) ? static_cast<int32_t>(Get32(Block(list), kFlags)) : 0;
}
uint32_t RecordListTableOffset(KvlHandle list) {
    Fields f;
    return Read(list, &f) ? f.table : 0;
}
uint32_t RecordListTableCapacity(KvlHandle list) {
    Fields f;
    return Read(list, &f) ? f.slots : 0;
}
uint32_t RecordListDataCapacity(KvlHandle list) {
    Fields f;
    return Read(list, &f) ? f.data : 0;
}

int32_t RecordListValidate(KvlHandle list) {
    Fields f;
    return Check(Block(list), KvlGetHandleSize(list), false, &f) ? 1 : 0;
}

namespace {
void SwapWord(uint8_t *b, size_t at) { Set32(b, at, SwapU32(Get32(b, at))); }
} // namespace

int32_t RecordListSwapToFile(KvlHandle list) {
    Fields f;
    uint8_t *b = Block(list);
    if (!Check(b, KvlGetHandleSize(list), false, &f)) return 0;
    // Positions and count come from the native copy in f, so swapping the header words does not
    // disturb the walk. The end offset is included.
    for (uint32_t k = 0; k <= f.count; ++k) SwapWord(b, f.offsets + 4ull * k);
    SwapWord(b, f.table + kCount);
    SwapWord(b, f.table + kSlots);
    SwapWord(b, f.table + kData);
    SwapWord(b, kTable);
    SwapWord(b, kTotal);
    SwapWord(b, kFlags);
    return 1;
}

int32_t RecordListSwapFromFile(KvlHandle list) {
    Fields f;
    uint8_t *b = Block(list);
    // Checks through swapped reads without altering the block; f then holds native values that
    // stay usable while the words are turned.
    if (!Check(b, KvlGetHandleSize(list), true, &f)) return 0;
    SwapWord(b, kTotal);
    SwapWord(b, kFlags);
    SwapWord(b, kTable);
    SwapWord(b, f.table + kCount);
    SwapWord(b, f.table + kSlots);
    SwapWord(b, f.table + kData);
    for (uint32_t k = 0; k <= f.count; ++k) SwapWord(b, f.offsets + 4ull * k);
    return 1;
}

KvlHandle HandleRelease(KvlHandle list) { return HandleDispose(list); }
