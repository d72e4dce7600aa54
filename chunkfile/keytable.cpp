// Key table, chunk access by (tag, owner), id lists.
#include "chunkfile/keytable.h"

#include <cstring>

#include "chunkfile/chunk_io.h"
#include "core/base/byte_order.h"

namespace {

// Keeps a sorted table of 12-byte keys in one movable memory block, uses it to reach a container's
// chunks by tag and owner, and manages small growing lists of 32-bit ids. A lookup by tag
// binary-searches the table in the file's keyTable for a chunk index, checks that index against
// the chunk map, and then reads, writes or deletes the chunk. The block has the same layout in
// memory as in the file, so loading and saving only resize it and, when asked, swap byte order in
// place. While swapped, its header fields cannot be used, so the capacity is read beforehand and
// passed along.
constexpr int32_t kKeySize = 12;
// One slot is held back for the header, so (capacity + 1) * 12 still fits a signed 32-bit size.
constexpr int32_t kMaxKeyCapacity = INT32_MAX / kKeySize - 1;

uint8_t *Bytes(KvlHandle h) { return static_cast<uint8_t *>(KvlHandleData(h)); }

uint32_t Word(KvlHandle h, size_t off) {
    uint32_t v = 0;
    ReadLE32(Bytes(h), KvlGetHandleSize(h), off, &v);
    return v;
}

void SetWord(KvlHandle h, size_t off, uint32_t v) { WriteLE32(Bytes(h), KvlGetHandleSize(h), off, v); }

// The header takes the first 12 bytes, so key 0 starts at 12 and key 2 at 36.
size_t KeyAt(int32_t position) { return kKeySize + static_cast<size_t>(position) * kKeySize; }

// Owner first, then tag, both as signed values.
int Compare(int32_t owner, int32_t tag, int32_t entryOwner, int32_t entryTag) {
    if (owner != entryOwner) return owner < entryOwner ? -1 : 1;
    if (tag != entryTag) return tag < entryTag ? -1 : 1;
    return 0;
}

// Swapping twice restores the table, which the write and read paths depend on. The capacity is a
// parameter because the header's own copy may be in the other byte order at this moment.
void SwapTable(KvlHandle h, int32_t capacity) {
    int32_t total = static_cast<int32_t>(KvlGetHandleSize(h));
    SwapByFormat(Bytes(h), "2244", kKeySize, kKeySize < total ? kKeySize : total);
    if (total > kKeySize && capacity > 0) {
        // The product is taken in 64 bits and then cut to the bytes present, so a capacity larger
        // than the block cannot run the swap past its end.
        int64_t entries = static_cast<int64_t>(capacity) * kKeySize;
        int32_t n = static_cast<int32_t>(entries < total - kKeySize ? entries : total - kKeySize);
        SwapByFormat(Bytes(h) + kKeySize, "444", kKeySize, n);
    }
}

int32_t Capacity(KvlHandle h) { return static_cast<int32_t>(Word(h, 4)); }

} // namespace

KvlHandle KeyTableNew(int32_t capacity) {
    if (capacity < 1) capacity = 1;
    if (capacity > kMaxKeyCapacity) return nullptr;
    // The extra slot is the header: a capacity of 4 gives 60 bytes.
    KvlHandle h = KvlNewHandleClear(static_cast<size_t>(capacity + 1) * kKeySize);
    if (h == nullptr) return nullptr;
    WriteLE16(Bytes(h), kKeySize, 0, kKeySize);
    WriteLE16(Bytes(h), kKeySize, 2, kKeySize);
    SetWord(h, 4, static_cast<uint32_t>(capacity));
    SetWord(h, 8, 0);
    return h;
}

int32_t KeyTableConvert(KvlHandle h, int32_t swap, int32_t toMemory) {
    if (h == nullptr || KvlGetHandleSize(h) < static_cast<size_t>(kKeySize)) return 0;
    if (toMemory) {
        if (swap) {
            // The stored capacity is still in file order here. One beyond the limit is passed on
            // as 0, so only the header is swapped and the checks below then reject the table.
            uint32_t cap = SwapU32(Word(h, 4));
            SwapTable(h, cap > static_cast<uint32_t>(kMaxKeyCapacity) ? 0 : static_cast<int32_t>(cap));
        }
        // A table read from a file must describe exactly what it holds.
        uint16_t headerSize = 0, entrySize = 0;
        ReadLE16(Bytes(h), KvlGetHandleSize(h), 0, &headerSize);
        ReadLE16(Bytes(h), KvlGetHandleSize(h), 2, &entrySize);
        uint32_t cap = Word(h, 4), count = Word(h, 8);
        // The block may be longer than the capacity needs but not shorter. The sum is done in 64
        // bits so that it cannot wrap before it is compared.
        if (headerSize != kKeySize || entrySize != kKeySize || cap < 1 ||
            cap > static_cast<uint32_t>(kMaxKeyCapacity) || count > cap ||
            (static_cast<uint64_t>(cap) + 1) * kKeySize > KvlGetHandleSize(h))
            return 0;
        return KvlSetHandleSize(h, (static_cast<size_t>(cap) + 1) * kKeySize) ? 1 : 0;
    }
    // Going out to the file, the block is first cut to exactly its capacity, then swapped. If the
    // resize fails, it is left in memory order.
    int32_t cap = Capacity(h);
    if (!KvlSetHandleSize(h, (static_cast<size_t>(cap) + 1) * kKeySize)) return 0;
    if (swap) SwapTable(h, cap);
    return 1;
}

KvlHandle KeyTableLoad(ChunkFile *f, int32_t index) {
    KvlHandle h = ReadChunk(f, index);
    if (h == nullptr) return nullptr;
    if (!KeyTableConvert(h, ChunkFileSwapFlag(f), 1)) {
        KvlDisposeHandle(h);
        // An error already recorded by the read is kept; the malformed code is set only when there
        // is none.
        if (f->lastResult == 0) f->lastResult = kChunkMalformed;
        return nullptr;
    }
    return h;
}

int32_t KeyTableReserve(KvlHandle h, ChunkFile *f, int32_t index) {
    if (h == nullptr) return kChunkBadIndex;
    // Space is reserved by capacity, not by count, because KeyTableWrite stores the spare slots
    // too.
    return ReserveChunkSpace(f, index, static_cast<uint32_t>(Capacity(h) + 1) * kKeySize);
}

int32_t KeyTableWrite(KvlHandle h, ChunkFile *f, int32_t index) {
    if (h == nullptr || f == nullptr) return -1;
    int32_t swap = ChunkFileSwapFlag(f);
    int32_t cap = Capacity(h);
    // This swaps the caller's own table in place, so from here to the swap back at the end its
    // header and keys must not be read.
    if (!KeyTableConvert(h, swap, 0)) return -1;
    uint32_t n = static_cast<uint32_t>(KvlGetHandleSize(h));
    int32_t r = ChunkWriteBegin(f, index, static_cast<int32_t>(n));
    if (r == 0) {
        void *p = KvlLockHandle(h);
        r = ChunkWriteBytes(f, p, n);
        KvlUnlockHandle(h);
    }
    if (r == 0) r = ChunkWriteEnd(f);
    else f->writeIndex = -1;
    // Runs after failed writes as well, so the table returns to memory order whatever the outcome.
    if (swap) SwapTable(h, cap);
    return f->lastResult;
}

int32_t KeyTableRead(KvlHandle h, int32_t swap, uint32_t maximum, void *buffer, uint32_t *size) {
    if (size) *size = 0;
    if (h == nullptr || buffer == nullptr) return -1;
    size_t n = KvlGetHandleSize(h);
    // Nothing is copied when the buffer is too small; the reported size stays 0.
    if (n > maximum) return -1;
    int32_t cap = Capacity(h);
    if (swap) SwapTable(h, cap);
    std::memcpy(buffer, Bytes(h), n);
    if (swap) SwapTable(h, cap);
    if (size) *size = static_cast<uint32_t>(n);
    return 0;
}

int32_t KeyTableCount(KvlHandle h) { return h ? static_cast<int32_t>(Word(h, 8)) : 0; }
int32_t KeyTableCapacity(KvlHandle h) { return h ? Capacity(h) : 0; }

bool KeyTableEntryAt(KvlHandle h, int32_t position, int32_t *child, int32_t *owner, uint32_t *tag) {
    // Checked against the count, not the capacity, so unused slots are never reported. Each output
    // pointer may be null.
    if (h == nullptr || position < 0 || position >= KeyTableCount(h)) return false;
    size_t at = KeyAt(position);
    if (child) *child = static_cast<int32_t>(Word(h, at));
    if (owner) *owner = static_cast<int32_t>(Word(h, at + 4));
    if (tag) *tag = Word(h, at + 8);
    return true;
}

// Returns the chunk index stored for the key, or -1. In both cases the position is set: to the
// match, or to where the key would have to be inserted to keep the order.
int32_t KeyTableFind(KvlHandle h, int32_t owner, uint32_t tag, int32_t *position) {
    if (position) *position = 0;
    if (h == nullptr) return -1;
    // The table's bytes are taken once: a search looks at a dozen keys or so
    // and is made for every chunk of every member a save writes.
    const uint8_t *bytes = Bytes(h);
    const size_t size = KvlGetHandleSize(h);
    uint32_t count = 0;
    ReadLE32(bytes, size, 8, &count);
    const size_t room = size > static_cast<size_t>(kKeySize) ? (size - kKeySize) / kKeySize : 0;
    // A count larger than the block can hold is cut down, which keeps the unchecked reads below in
    // bounds.
    const int32_t n = static_cast<int32_t>(count < room ? count : room);
    // Every key below n lies inside the table's bytes.
    auto word = [bytes](size_t off) {
        const uint8_t *p = bytes + off;
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    };
    int32_t lo = 0, hi = n - 1, mid = 0, last = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        size_t at = KeyAt(mid);
        last = Compare(owner, static_cast<int32_t>(tag), static_cast<int32_t>(word(at + 4)),
                       static_cast<int32_t>(word(at + 8)));
        if (last == 0) {
            if (position) *position = mid;
            return static_cast<int32_t>(word(at));
        }
        if (last > 0) lo = mid + 1;
        else hi = mid - 1;
    }
    // The last comparison tells which side of mid the key belongs on. With owners 10, 20, 30 and a
    // search for 25, mid goes 1, then 2, where 25 is smaller, so the position is 2.
    if (position) *position = n == 0 ? 0 : (last < 0 ? mid : mid + 1);
    return -1;
}

// The order is not checked here: the position must come from KeyTableFind for the same key, or
// later searches will miss entries.
int32_t KeyTableInsert(KvlHandle h, int32_t position, int32_t child, int32_t owner, uint32_t tag) {
    if (h == nullptr) return -50;
    int32_t count = KeyTableCount(h), cap = Capacity(h);
    if (position < 0 || position > count) return -50;
    if (count >= cap) {
        // Grows by half, and by at least one: 1 becomes 2, 8 becomes 12.
        int32_t grow = cap / 2 < 1 ? 1 : cap / 2;
        if (cap > kMaxKeyCapacity - grow) return kKvlMemFull;
        if (!KvlSetHandleSize(h, (static_cast<size_t>(cap + grow) + 1) * kKeySize))
            return KvlMemError() != 0 ? KvlMemError() : kKvlMemFull;
        cap += grow;
        SetWord(h, 4, static_cast<uint32_t>(cap));
    }
    // Taken after the resize, since growing the block may move it.
    uint8_t *p = Bytes(h);
    std::memmove(p + KeyAt(position + 1), p + KeyAt(position), static_cast<size_t>(count - position) * kKeySize);
    size_t at = KeyAt(position);
    SetWord(h, at, static_cast<uint32_t>(child));
    SetWord(h, at + 4, static_cast<uint32_t>(owner));
    SetWord(h, at + 8, tag);
    SetWord(h, 8, static_cast<uint32_t>(count + 1));
    return 0;
}

void KeyTableRemoveAt(KvlHandle h, int32_t position) {
    int32_t count = KeyTableCount(h);
    if (h == nullptr || position < 0 || position >= count) return;
    uint8_t *p = Bytes(h);
    std::memmove(p + KeyAt(position), p + KeyAt(position + 1), static_cast<size_t>(count - position - 1) * kKeySize);
    SetWord(h, 8, static_cast<uint32_t>(count - 1));
}

KvlHandle DuplicateHandle(KvlHandle h) { return h ? KvlDuplicateHandle(h) : nullptr; }

// ---- chunks by (tag, owner) ------------------------------------------------------------------

int32_t FindChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner) {
    if (f == nullptr || f->keyTable == nullptr) return -1;
    int32_t child = KeyTableFind(f->keyTable, owner, tag, nullptr);
    if (child < 0) return -1;
    // A key alone does not prove that its chunk exists. One whose index fails this check is
    // treated as absent.
    if (CheckChunkIndex(f, child, kEntryUnused) != 0) return -1;
    return child;
}

int32_t KeyTableAdd(ChunkFile *f, int32_t child, uint32_t tag, int32_t owner) {
    if (f == nullptr || f->keyTable == nullptr) return -1;
    int32_t position = 0;
    // Only the position matters here. If the key is already present, the new entry lands in front
    // of it as a duplicate, so callers remove the old one first.
    KeyTableFind(f->keyTable, owner, tag, &position);
    return KeyTableInsert(f->keyTable, position, child, owner, tag);
}

int32_t KeyTableRemove(ChunkFile *f, uint32_t tag, int32_t owner) {
    if (f == nullptr || f->keyTable == nullptr) return -1;
    int32_t position = 0;
    if (KeyTableFind(f->keyTable, owner, tag, &position) < 0) return -1;
    KeyTableRemoveAt(f->keyTable, position);
    return 0;
}

int32_t GetOrAddChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner) {
    if (f == nullptr) return -1;
    int32_t i = FindChunkByTag(f, tag, owner);
    if (i >= 0) return i;
    if (f->keyTable == nullptr) return -1;
    // A key whose chunk has gone is dropped before the new one goes in.
    KeyTableRemove(f, tag, owner);
    i = NewMapEntry(f, tag);
    if (i < 0) return -1;
    if (KeyTableAdd(f, i, tag, owner) != 0) {
        // Without its key the new chunk could not be found by tag, so it is taken out again.
        ChunkFileDeleteChunk(f, i);
        return -1;
    }
    return i;
}

int32_t DeleteChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner) {
    int32_t i = FindChunkByTag(f, tag, owner);
    // Deleting a chunk that is not there counts as success.
    if (i < 0) return 0;
    KeyTableRemove(f, tag, owner);
    return ChunkFileDeleteChunk(f, i);
}

int32_t WriteChunkBytesByTag(ChunkFile *f, uint32_t tag, int32_t owner, const void *bytes, uint32_t count) {
    if (f == nullptr) return 0;
    int32_t i = GetOrAddChunkByTag(f, tag, owner);
    if (i < 0) return f->lastResult != 0 ? f->lastResult : kChunkMapFull;
    if (count > INT32_MAX) return kChunkSizeMismatch;
    int32_t r = ChunkWriteBegin(f, i, static_cast<int32_t>(count));
    // A count of 0 skips the copy but still begins and ends the write, so bytes may then be null.
    if (r == 0 && count != 0) r = ChunkWriteBytes(f, bytes, count);
    if (r == 0) r = ChunkWriteEnd(f);
    else f->writeIndex = -1;
    return f->lastResult;
}

int32_t WriteChunkHandleByTag(ChunkFile *f, uint32_t tag, int32_t owner, KvlHandle h, int32_t dispose) {
    // A null or empty handle means the chunk should not exist, so it is deleted rather than stored
    // with no bytes.
    if (h == nullptr || KvlGetHandleSize(h) == 0) {
        if (dispose) KvlDisposeHandle(h);
        return DeleteChunkByTag(f, tag, owner);
    }
    void *p = KvlLockHandle(h);
    int32_t r = WriteChunkBytesByTag(f, tag, owner, p, static_cast<uint32_t>(KvlGetHandleSize(h)));
    KvlUnlockHandle(h);
    // With dispose set, the handle is given up even when the write failed, so the caller must not
    // use it afterwards.
    if (dispose) KvlDisposeHandle(h);
    return r;
}

KvlHandle ReadChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner) {
    int32_t i = FindChunkByTag(f, tag, owner);
    return i < 0 ? nullptr : ReadChunk(f, i);
}

uint32_t ChunkSizeByTag(ChunkFile *f, uint32_t tag, int32_t owner) {
    int32_t i = FindChunkByTag(f, tag, owner);
    // A missing chunk gives 0, so the size alone does not show whether a chunk exists.
    return i < 0 ? 0 : GetChunkSize(f, i);
}

// ---- id lists ----------------------------------------------------------------------------------

int32_t IdListContains(KvlHandle list, int32_t count, uint32_t id) {
    if (list == nullptr || count < 1) return 0;
    // The search stops at the smaller of the given count and the ids that fit in the block.
    size_t n = KvlGetHandleSize(list) / 4;
    if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
    for (size_t k = 0; k < n; ++k) {
        uint32_t v = 0;
        ReadLE32(Bytes(list), KvlGetHandleSize(list), k * 4, &v);
        if (v == id) return 1;
    }
    return 0;
}

// Returns the new count, which the caller must keep because the list does not store it. An id
// already present leaves the count unchanged, and 0 means failure.
int32_t IdListAdd(KvlHandle *list, int32_t count, uint32_t id) {
    if (list == nullptr) return 0;
    if (*list == nullptr) {
        *list = KvlNewHandleClear(32);
        if (*list == nullptr) return 0;
        count = 0;
    }
    if (count < 0) count = 0;
    if (IdListContains(*list, count, id)) return count;
    // Room grows in blocks of 8 ids, or 32 bytes: adding to 7 ids needs 32 bytes, adding to 8
    // needs 64.
    size_t want = static_cast<size_t>((count + 1 + 7) / 8) * 32;
    if (KvlGetHandleSize(*list) < want && !KvlSetHandleSize(*list, want)) return 0;
    WriteLE32(Bytes(*list), KvlGetHandleSize(*list), static_cast<size_t>(count) * 4, id);
    return count + 1;
}
