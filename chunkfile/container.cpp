// The plain chunk container: map, lists, file space, open, create, save.
#include "chunkfile/container.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "chunkfile/background_load.h" // [compressed] queued loads of a file that goes away
#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed_entry.h"
#include "core/base/byte_order.h"
#include "core/base/context.h"

namespace {

// The largest entry count whose map still has a byte size that fits an int32_t. With the 24-byte
// header and 20-byte entries that SwapMap walks, (2147483647 - 24) / 20 gives 107374181.
constexpr int32_t kMaxCapacity = (INT32_MAX - kMapHeaderSize) / kMapEntrySize;
// Entries keep their offset as a signed 32-bit word in which -1 means no file space, so no
// position above INT32_MAX can be handed out or accepted.
constexpr int64_t kMaxFileOffset = INT32_MAX;

// The pointer is good only until the map is next resized; fetch it again after ResizeMap, as
// GrowMap does.
uint8_t *MapBytes(const ChunkFile *f) { return static_cast<uint8_t *>(KvlHandleData(f->map)); }

// The map's words, read and written in place: the map handle is the file's
// own, so its record is read directly (every entry of a large map is read
// several times on an open). Out of range reads answer 0, writes do nothing.
uint8_t *MapField(const ChunkFile *f, size_t offset, size_t width) {
    const KvlHandleRec *m = f->map;
    // Testing offset > size first keeps the subtraction from wrapping. For a 24-byte map, offset
    // 22 and width 4 leave 2 bytes, so the access is refused.
    if (m == nullptr || m->data == nullptr || offset > m->size || m->size - offset < width) return nullptr;
    return static_cast<uint8_t *>(m->data) + offset;
}

uint32_t MapWord(const ChunkFile *f, size_t offset) {
    const uint8_t *p = MapField(f, offset, 4);
    // Words are put together byte by byte, low byte first, so the map in memory is little-endian
    // on any host. A file in the other byte order is converted once, in MmapRead.
    return p == nullptr ? 0 : p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void SetMapWord(ChunkFile *f, size_t offset, uint32_t v) {
    uint8_t *p = MapField(f, offset, 4);
    if (p == nullptr) return;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t MapHalf(const ChunkFile *f, size_t offset) {
    const uint8_t *p = MapField(f, offset, 2);
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void SetMapHalf(ChunkFile *f, size_t offset, uint16_t v) {
    uint8_t *p = MapField(f, offset, 2);
    if (p == nullptr) return;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The index must not be negative: with 20-byte entries and a 24-byte header, -1 would come out at
// byte 4, inside the header, where the bounds test in MapField does not catch it.
size_t EntryAt(int32_t i) { return kMapHeaderSize + static_cast<size_t>(i) * kMapEntrySize; }

void SetMapCapacity(ChunkFile *f, int32_t n) { SetMapWord(f, 4, static_cast<uint32_t>(n)); }
void SetMapUsed(ChunkFile *f, int32_t n) { SetMapWord(f, 8, static_cast<uint32_t>(n)); }
// The list argument is itself the byte offset of that list's head word in the map header, so the
// kList constants go straight to SetMapWord.
void SetListHead(ChunkFile *f, int32_t list, int32_t i) { SetMapWord(f, list, static_cast<uint32_t>(i)); }

// Widening before the addition matters: 0xFFFFFFFF becomes 0x100000000 instead of wrapping to 0.
// An ordinary odd length such as 5 becomes 6.
int64_t Even(uint32_t n) { return static_cast<int64_t>(n) + (n & 1u); }
// File space of a region: header plus the body rounded up to even.
int64_t Span(uint32_t length) { return Even(length) + 8; }

// Returning the value it records lets a function end in one step and leaves the same code for
// ChunkFileGetResult.
int32_t Store(ChunkFile *f, int32_t r) {
    f->lastResult = r;
    return r;
}

// ---- side table of loaded data ---------------------------------------------------------

bool GrowDataSlots(ChunkFile *f, int32_t slots) {
    // The table never shrinks, so it may have more slots than the map has entries.
    if (slots <= f->dataSlots) return true;
    auto *grown = static_cast<KvlHandle *>(KvlNewPtrClear(sizeof(KvlHandle) * static_cast<size_t>(slots)));
    // The old table is released only after its contents have been copied, so a failed allocation
    // leaves the loaded data as it was.
    if (grown == nullptr) return false;
    if (f->data != nullptr) std::memcpy(grown, f->data, sizeof(KvlHandle) * static_cast<size_t>(f->dataSlots));
    KvlDisposePtr(f->data);
    f->data = grown;
    f->dataSlots = slots;
    return true;
}

// Resizes the map handle, releasing the nested lock around the move.
bool ResizeMap(ChunkFile *f, size_t bytes) {
    // The handle value itself does not change, so slot 2 of the data table, which holds this same
    // handle, stays right. The lock is taken again even when the resize fails, which keeps
    // lockCount true.
    bool locked = f->lockCount > 0;
    if (locked) KvlUnlockHandle(f->map);
    bool ok = KvlSetHandleSize(f->map, bytes);
    if (locked) KvlLockHandle(f->map);
    return ok;
}

// ---- chunk handlers ---------------------------------------------------------------------

struct ChunkHandlerTable {
    KvlHandle (*allocate)(ChunkFile *f, uint32_t tag, uint32_t length);
    void (*dispose)(ChunkFile *f, KvlHandle h, uint32_t tag);
    // Gives the length to record in the entry, without the 8 bytes of chunk header. WriteChunk
    // asks for it before placing a chunk, GetChunkSize while loaded data is still unsaved.
    uint32_t (*size)(ChunkFile *f, KvlHandle h, uint32_t tag);
    int32_t (*read)(ChunkFile *f, KvlHandle h, int32_t index, uint32_t length, uint32_t offset);
    // Writes header and body at the absolute offset; the implementations go through
    // WriteChunkHeader, which does the positioning.
    int32_t (*write)(ChunkFile *f, KvlHandle h, uint32_t tag, uint32_t length, uint32_t offset);
};

KvlHandle DefaultAllocate(ChunkFile *, uint32_t, uint32_t length) { return KvlNewHandleClear(length); }
void DefaultDispose(ChunkFile *, KvlHandle h, uint32_t) { KvlDisposeHandle(h); }
uint32_t DefaultSize(ChunkFile *, KvlHandle h, uint32_t) { return static_cast<uint32_t>(KvlGetHandleSize(h)); }

int32_t ReadBody(ChunkFile *f, KvlHandle h, uint32_t length, uint32_t offset) {
    // The offset names the chunk header and the body starts 8 bytes later. The sum is tested in 64
    // bits because offset + 8 in 32 bits could wrap round to the start of the file.
    if (static_cast<uint64_t>(offset) + 8 > UINT32_MAX) return kChunkFileTooShort;
    int32_t r = SpecStreamSeek(f->stream, offset + 8);
    if (r != 0) return r;
    if (length == 0) return 0;
    // The handle stays locked while the stream fills it, so its block cannot move under the
    // pointer. It must already hold at least length bytes.
    void *p = KvlLockHandle(h);
    r = SpecStreamRead(f->stream, p, length);
    KvlUnlockHandle(h);
    return r;
}

int32_t DefaultRead(ChunkFile *f, KvlHandle h, int32_t index, uint32_t length, uint32_t offset) {
    if (IsCompressedContainer(f)) return ReadCompressedChunk(f, index, h, length);
    return ReadBody(f, h, length, offset);
}

int32_t DefaultWrite(ChunkFile *f, KvlHandle h, uint32_t tag, uint32_t, uint32_t offset) {
    // The length parameter is ignored: header and body both take the handle's present size, so
    // they agree. No pad byte follows an odd body, but AllocFileSpace has already counted room for
    // one.
    uint32_t n = static_cast<uint32_t>(KvlGetHandleSize(h));
    int32_t r = WriteChunkHeader(f, tag, n, offset);
    if (r != 0 || n == 0) return r;
    void *p = KvlLockHandle(h);
    r = SpecStreamWrite(f->stream, p, n);
    KvlUnlockHandle(h);
    return r;
}

// The No handlers serve entries that never have loaded data of their own: the form header and junk
// regions.
KvlHandle NoAllocate(ChunkFile *, uint32_t, uint32_t) { return nullptr; }
void NoDispose(ChunkFile *, KvlHandle, uint32_t) {}
uint32_t NoSize(ChunkFile *, KvlHandle, uint32_t) { return 0; }
int32_t NoRead(ChunkFile *, KvlHandle, int32_t, uint32_t, uint32_t) { return 0; }

int32_t JunkWrite(ChunkFile *f, KvlHandle, uint32_t tag, uint32_t length, uint32_t offset) {
    // Only the 8 header bytes of a junk region are written; its old body stays in the file.
    return WriteChunkHeader(f, tag, length, offset);
}

void SwapMap(KvlHandle h) {
    auto *p = static_cast<uint8_t *>(KvlHandleData(h));
    int32_t total = static_cast<int32_t>(KvlGetHandleSize(h));
    if (total < kMapHeaderSize) return;
    // Each digit is a field width in bytes: 2+2+4+4+4+4+4 makes the 24-byte header, and
    // 4+4+4+2+2+4 the 20-byte entry, repeated over the rest. Swapping twice restores the map,
    // which MmapWrite relies on.
    SwapByFormat(p, "2244444", kMapHeaderSize, kMapHeaderSize);
    SwapByFormat(p + kMapHeaderSize, "444224", kMapEntrySize, total - kMapHeaderSize);
}

uint32_t MmapSize(ChunkFile *f, KvlHandle, uint32_t) {
    // The whole capacity counts, not just the used entries, so the map takes the same file space
    // until GrowMap enlarges it.
    return static_cast<uint32_t>(kMapHeaderSize + kMapEntrySize * static_cast<int64_t>(MapCapacity(f)));
}

int32_t MmapRead(ChunkFile *f, KvlHandle h, int32_t, uint32_t length, uint32_t offset) {
    int32_t r = ReadBody(f, h, length, offset);
    // From here on the map is little-endian in memory whatever the file's order, as the word
    // accessors expect.
    if (r == 0 && f->swap) SwapMap(h);
    return r;
}

int32_t MmapWrite(ChunkFile *f, KvlHandle h, uint32_t tag, uint32_t length, uint32_t offset) {
    int32_t r = WriteChunkHeader(f, tag, length, offset);
    if (r != 0) return r;
    // A reserved place can be longer than the map. The header then still states the full length,
    // so the chunk covers its reserved space, while only the bytes the handle has are written.
    uint32_t n = length < KvlGetHandleSize(h) ? length : static_cast<uint32_t>(KvlGetHandleSize(h));
    // The map is turned into file order in place and back again after the write. Nothing may use
    // the entry accessors in between, and the second swap must also run when the write fails,
    // which is why the result is returned only after it.
    if (f->swap) SwapMap(h);
    r = SpecStreamWrite(f->stream, KvlHandleData(h), n);
    if (f->swap) SwapMap(h);
    return r;
}

uint32_t RifxSize(ChunkFile *, KvlHandle, uint32_t) { return 12; }

int32_t RifxWrite(ChunkFile *f, KvlHandle, uint32_t, uint32_t length, uint32_t offset) {
    // Rewrites only the first 12 bytes: tag, length and form. The length comes from entry 0, which
    // SetChunkFileEnd keeps in step with the container's end.
    int32_t r = WriteChunkHeader(f, kTagRIFX, length, offset);
    if (r != 0) return r;
    uint8_t form[4];
    PutFileWord(f, form, f->form);
    return SpecStreamWrite(f->stream, form, 4);
}

const ChunkHandlerTable kDefaultHandlers = {DefaultAllocate, DefaultDispose, DefaultSize, DefaultRead, DefaultWrite};
const ChunkHandlerTable kJunkHandlers = {NoAllocate, NoDispose, NoSize, NoRead, JunkWrite};
const ChunkHandlerTable kMmapHandlers = {DefaultAllocate, DefaultDispose, MmapSize, MmapRead, MmapWrite};
const ChunkHandlerTable kRifxHandlers = {NoAllocate, NoDispose, RifxSize, NoRead, RifxWrite};

// The container's own entries have their own handlers; a chunk that merely
// carries one of their tags is still a chunk.
const ChunkHandlerTable &HandlersFor(const ChunkFile *f, int32_t index) {
    // The choice depends on the entry's present tag and flags, so look it up before changing them.
    // The tables are static, and the returned reference outlives a resize of the map.
    uint32_t tag = EntryTag(f, index);
    if (index == 0 && tag == kTagRIFX) return kRifxHandlers;
    if (index == 2 && tag == kTagMmap) return kMmapHandlers;
    if (tag == kTagJunk && (EntryFlags(f, index) & kEntryUnused)) return kJunkHandlers;
    return kDefaultHandlers;
}

// Disposes an entry's loaded data through its handler, unless the map does
// not own it; the slot is cleared either way.
void DropEntryData(ChunkFile *f, int32_t i) {
    KvlHandle h = EntryData(f, i);
    if (h == nullptr) return;
    // Tag and flags must still describe the loaded data at this point; callers that turn the entry
    // into junk or release it do so afterwards.
    if ((EntryFlags(f, i) & kEntryNotOwned) == 0) HandlersFor(f, i).dispose(f, h, EntryTag(f, i));
    SetEntryData(f, i, nullptr);
}

// ---- map reset and the initial header ---------------------------------------------------

void ResetMap(ChunkFile *f) {
    // Shrinking to the bare header drops all entries, and the clearing below sets capacity and
    // used count to 0.
    ResizeMap(f, kMapHeaderSize);
    std::memset(MapBytes(f), 0, kMapHeaderSize);
    SetMapHalf(f, 0, kMapHeaderSize);
    SetMapHalf(f, 2, kMapEntrySize);
    // The list heads need an explicit -1, since the 0 left by the clearing would name entry 0.
    SetListHead(f, kListJunk, -1);
    SetListHead(f, kListFree, -1);
    SetListHead(f, kListUnused, -1);
    // A negative end means no container yet; ChunkFileEnd then answers just the base.
    f->end = -1;
    f->readIndex = -1;
    f->writeIndex = -1;
    f->readPos = 0;
    // Byte order is forgotten too, so ChunkFileCreate sets swap only after this call.
    f->swap = 0;
    // Slots are cleared, not disposed. Where loaded data must be freed, DisposeChunkData has to
    // run first, while the map still tells who owns each handle.
    for (int32_t i = 0; i < f->dataSlots; ++i) f->data[i] = nullptr;
}

int32_t WriteInitialHeader(ChunkFile *f) {
    SpecStream *s = f->stream;
    int32_t r;
    // At base 0 the container is the whole file, which is created. At any other base it sits
    // inside an existing file, which is opened and extended to reach the base.
    if (f->base == 0) {
        r = SpecStreamCreateFile(s);
    } else {
        r = SpecStreamOpen(s);
        if (r == 0) r = SpecStreamSeekExtend(s, f->base);
    }
    if (r != 0) return r;
    // Eleven words make 44 bytes: the three-word form header, the imap's tag and length, and its
    // six body words. The map offset of 0xFFFFFFFF is one PlainOpen refuses with kChunkBadImap, so
    // a container that has never been saved does not open as a finished one.
    const uint32_t words[11] = {kTagRIFX, 96, f->form, kTagImap, 24, 0, 0xFFFFFFFFu, 0, 0, 0, 0};
    uint8_t bytes[44];
    for (int k = 0; k < 11; ++k) PutFileWord(f, bytes + 4 * k, words[k]);
    r = SpecStreamWrite(s, bytes, sizeof bytes);
    // The new file is on disk as soon as it exists, not only after a save.
    if (r == 0) r = SpecStreamFlush(s);
    if (r == 0) f->headerWritten = 1;
    return r;
}

// Moves every junk entry to the free-space list.
void FreeAllJunk(ChunkFile *f) {
    // Junk is space given up since the last save, which the map in the file may still refer to. It
    // becomes reusable only through this function, after a completed save or a checked open. The
    // guard ends the walk should the list ever loop.
    int32_t guard = MapUsed(f) + 1;
    for (int32_t j = MapListHead(f, kListJunk); j != -1 && guard-- > 0; j = MapListHead(f, kListJunk)) {
        // The entry has to leave the junk list first, because FreeFileSpace reuses its link field
        // or releases the entry.
        SetListHead(f, kListJunk, EntryLink(f, j));
        FreeFileSpace(f, j);
    }
}

void DisposeChunkData(ChunkFile *f) {
    int32_t used = MapUsed(f);
    // Starts past entry 2, whose slot holds the map handle itself; that one is disposed by whoever
    // replaces or closes the map. This must run before ResetMap, since ownership flags and tags
    // are read from the map.
    for (int32_t i = kFirstChunkIndex; i < used && i < f->dataSlots; ++i) DropEntryData(f, i);
    if (f->dataSlots > 1) DropEntryData(f, 1);
}

// ---- opening ----------------------------------------------------------------------------

// Checks the three lists of a map just read: each link stays inside the map,
// names an unused entry from index 3 on and is met once; the free-space list
// is in ascending offset order with regions inside the container.
int32_t CheckMapLists(ChunkFile *f) {
    int32_t used = MapUsed(f);
    // One table serves all three lists, so an entry that sits on two of them is refused just like
    // one met twice in a loop.
    auto *seen = static_cast<uint8_t *>(KvlNewPtrClear(static_cast<size_t>(used) + 1));
    if (seen == nullptr) return kChunkNoMemory;
    int32_t r = 0;
    const int64_t lo = f->base;
    const int64_t hi = ChunkFileEnd(f);
    for (int32_t list : {kListJunk, kListFree, kListUnused}) {
        int64_t lastEnd = lo;
        for (int32_t i = MapListHead(f, list); i != -1 && r == 0; i = EntryLink(f, i)) {
            if (i < kFirstChunkIndex || i >= used || seen[i] || (EntryFlags(f, i) & kEntryUnused) == 0) {
                r = kChunkMalformed;
                break;
            }
            seen[i] = 1;
            // Entries on this list describe no file space, so only their links matter.
            if (list == kListUnused) continue;
            int64_t off = EntryOffset(f, i);
            int64_t regionEnd = off + Span(EntryLength(f, i));
            // Only the free list needs ascending order, as FreeFileSpace walks it by offset. A
            // free region at 200 with length 10 ends at 200 + 10 + 8 = 218, so the next one may
            // start at 218 but not at 216.
            if (off < lo || regionEnd > hi || ((off - lo) & 1) || (list == kListFree && off < lastEnd))
                r = kChunkMalformed;
            lastEnd = regionEnd;
        }
    }
    KvlDisposePtr(seen);
    return r;
}

// A byte range that excludes its end, so two regions that merely touch do not overlap. The fields
// are 64-bit because an offset plus a length read from a file can exceed 32 bits.
struct Region {
    int64_t start;
    int64_t end;
};

// No two pieces of file space may overlap: the header, the map, every chunk
// with file space and every free or junk region. A save of a map that broke
// this rule would write over chunks it still needs.
int32_t CheckNoOverlap(ChunkFile *f) {
    int32_t used = MapUsed(f);
    auto *regions = static_cast<Region *>(KvlNewPtr(sizeof(Region) * (static_cast<size_t>(used) + 1)));
    auto *listed = static_cast<uint8_t *>(KvlNewPtrClear(static_cast<size_t>(used) + 1));
    if (regions == nullptr || listed == nullptr) {
        KvlDisposePtr(regions);
        KvlDisposePtr(listed);
        return kChunkNoMemory;
    }
    // The lists have been checked: they end, and stay inside the map.
    for (int32_t list : {kListJunk, kListFree})
        for (int32_t k = MapListHead(f, list); k != -1; k = EntryLink(f, k)) listed[k] = 1;
    size_t n = 0;
    // This first region covers both the form header and the imap, so the loop starts at entry 2.
    regions[n++] = {f->base, static_cast<int64_t>(f->base) + kContainerHeaderSize};
    for (int32_t i = 2; i < used; ++i) {
        int64_t off = EntryOffset(f, i);
        bool unused = (EntryFlags(f, i) & kEntryUnused) != 0;
        // An unused entry occupies space only while it is on the junk or free list; a used one
        // only when its offset is not -1.
        if (unused ? !listed[i] : off == -1) continue;
        // Space is accounted with every body rounded up to even.
        regions[n++] = {off, off + Span(EntryLength(f, i))};
    }
    std::sort(regions, regions + n, [](const Region &a, const Region &b) { return a.start < b.start; });
    int32_t r = 0;
    // After sorting by start, comparing neighbours is enough: if each region ends before the next
    // begins, no two regions further apart can meet either.
    for (size_t k = 1; k < n && r == 0; ++k)
        if (regions[k].start < regions[k - 1].end) r = kChunkMalformed;
    KvlDisposePtr(regions);
    KvlDisposePtr(listed);
    return r;
}

int32_t PlainOpen(ChunkFile *f, uint32_t fileForm) {
    SpecStream *s = f->stream;
    const uint32_t b = f->base;
    // A progressive open is called again and again until enough has arrived; once it has
    // succeeded, further calls change nothing.
    if (f->progressive && f->openState == kOpenStateOpen) return 0;
    // ChunkFileOpenExisting has already filled in a form of 0 from the file, so this compares
    // against a form the caller asked for.
    if (f->form != fileForm) return kChunkNotRifx;
    uint32_t arrived = 0;
    if (f->progressive) {
        int32_t r = SpecStreamAvailable(s, &arrived);
        if (r != 0) return r;
        if (arrived < 100) return kChunkNotArrived;
    }

    // Find the imap chunk after the form header.
    uint64_t pos = static_cast<uint64_t>(b) + 12;
    uint8_t body[24];
    for (;;) {
        if (pos + 8 > UINT32_MAX) return kChunkFileTooShort;
        int32_t r = SpecStreamSeek(s, static_cast<uint32_t>(pos));
        uint32_t tag = 0, length = 0;
        if (r == 0) r = ReadChunkHeader(f, &tag, &length, false);
        if (r != 0) return r;
        if (tag == kTagImap) {
            r = SpecStreamRead(s, body, sizeof body);
            if (r != 0) return r;
            break;
        }
        // Each step moves at least 8 bytes, so the search ends at the imap, at a failed read or at
        // the 32-bit limit. A chunk of length 5 is passed in 6 + 8 = 14 bytes.
        pos += static_cast<uint64_t>(Span(length));
    }
    uint32_t imap[6];
    for (int k = 0; k < 6; ++k) imap[k] = FileWord(f, body + 4 * k);
    // The map's offset counts from the start of the file, not from the container's base, and so do
    // the offsets in the map's entries.
    uint32_t mapOffset = imap[1];
    if (mapOffset == 0 || mapOffset == 0xFFFFFFFFu) return kChunkBadImap;
    if (mapOffset > kMaxFileOffset) return kChunkMalformed;
    int32_t r = SpecStreamSeek(s, mapOffset);
    uint32_t mapTag = 0, mapLength = 0;
    if (r == 0) r = ReadChunkHeader(f, &mapTag, &mapLength, true);
    if (r != 0) return r;
    if (mapTag != kTagMmap || mapLength < kMapHeaderSize) return kChunkMalformed;

    uint64_t mapEnd = static_cast<uint64_t>(mapOffset) + 8 + mapLength;
    if (f->progressive && mapEnd > arrived) {
        uint32_t total = 0;
        // If everything the file has is already here, waiting cannot help and the file is too
        // short. Otherwise the caller is told to try again later.
        if (SpecStreamGetSize(s, &total) == 0 && total == arrived) return kChunkFileTooShort;
        return kChunkNotArrived;
    }
    // The map is read whole; one that runs past the end of the file is never
    // allocated.
    uint32_t fileSize = 0;
    r = SpecStreamGetSize(s, &fileSize);
    if (r != 0) return r;
    if (mapEnd > fileSize) return kChunkFileTooShort;

    // Data from an earlier map goes now, while that map is still in place to say who owns it.
    DisposeChunkData(f);
    KvlHandle loaded = kMmapHandlers.allocate(f, kTagMmap, mapLength);
    if (loaded == nullptr) return KvlMemError() != 0 ? KvlMemError() : kChunkNoMemory;
    r = MmapRead(f, loaded, 2, mapLength, mapOffset);
    if (r != 0) {
        KvlDisposeHandle(loaded);
        return r;
    }
    // Check the header before anything is taken from it.
    auto *p = static_cast<const uint8_t *>(KvlHandleData(loaded));
    uint16_t headerSize = 0, entrySize = 0;
    uint32_t capacity = 0, used = 0;
    ReadLE16(p, mapLength, 0, &headerSize);
    ReadLE16(p, mapLength, 2, &entrySize);
    ReadLE32(p, mapLength, 4, &capacity);
    ReadLE32(p, mapLength, 8, &used);
    // Both counts come from the file and are compared unsigned, so huge values fail rather than
    // turn negative. With a map length of 224, capacity 10 fits exactly (24 + 200) and 11 would
    // need 244. The used count must cover at least the fixed entries.
    if (headerSize != kMapHeaderSize || entrySize != kMapEntrySize || capacity > static_cast<uint32_t>(kMaxCapacity) ||
        kMapHeaderSize + static_cast<uint64_t>(capacity) * kMapEntrySize > mapLength || used > capacity ||
        used < static_cast<uint32_t>(kFirstChunkIndex)) {
        KvlDisposeHandle(loaded);
        return kChunkMalformed;
    }
    // Bytes beyond the stated capacity are cut off, so the handle's size always follows from the
    // capacity, as GrowMap assumes.
    size_t mapBytes = kMapHeaderSize + static_cast<size_t>(capacity) * kMapEntrySize;
    if (!KvlSetHandleSize(loaded, mapBytes) || !GrowDataSlots(f, static_cast<int32_t>(capacity))) {
        KvlDisposeHandle(loaded);
        return kChunkNoMemory;
    }
    // The lock moves from the old map to the new one, so that lockCount also holds for the new
    // handle. Slot 2 is brought up to date only near the end; a failure in between is cleaned up
    // by the caller's ResetMap, which clears the slots.
    bool locked = f->lockCount > 0;
    if (locked) KvlUnlockHandle(f->map);
    KvlDisposeHandle(f->map);
    f->map = loaded;
    if (locked) KvlLockHandle(f->map);

    // Until it is stored in slot 1 below, this handle belongs to this function alone, so each
    // failing return up to there must dispose it.
    KvlHandle imapHandle = KvlNewHandleClear(24);
    if (imapHandle == nullptr) return kChunkNoMemory;
    auto *ip = static_cast<uint8_t *>(KvlHandleData(imapHandle));
    for (int k = 0; k < 6; ++k) {
        f->imap[k] = imap[k];
        WriteLE32(ip, 24, 4 * static_cast<size_t>(k), imap[k]);
    }
    if (imap[0] < 1) {
        KvlDisposeHandle(imapHandle);
        return kChunkBadImap;
    }

    const int32_t n = static_cast<int32_t>(used);
    // Only flags in kEntryOpenMask survive a load. Links are kept just for unused entries, since
    // the lists run through them; a used entry's link is set to 0.
    for (int32_t i = 0; i < n; ++i) {
        SetEntryFlags(f, i, EntryFlags(f, i) & kEntryOpenMask);
        if (i < kFirstChunkIndex) {
            SetEntryLink(f, i, 0);
            continue;
        }
        if ((EntryFlags(f, i) & kEntryUnused) == 0) {
            // No data is loaded yet, so none can belong to anyone else.
            SetEntryFlags(f, i, EntryFlags(f, i) & ~kEntryNotOwned);
            SetEntryLink(f, i, 0);
            if (EntryLength(f, i) == 0xFFFFFFFFu) SetEntryLength(f, i, 0);
        }
    }
    // Space is handed out in even steps, so an odd end (a last chunk without
    // its pad byte) counts as the next even offset.
    int64_t end = Even(EntryLength(f, 0)) + 8;
    if (static_cast<int64_t>(b) + end > kMaxFileOffset) {
        KvlDisposeHandle(imapHandle);
        return kChunkMalformed;
    }
    // Must be set before the checks below, because they measure against ChunkFileEnd.
    f->end = end;
    // A container that claims more than the file holds is cut short (one pad
    // byte after an odd last chunk may be missing).
    if (ChunkFileEnd(f) > static_cast<int64_t>(fileSize) + 1) {
        KvlDisposeHandle(imapHandle);
        return kChunkFileTooShort;
    }
    // The three fixed entries describe what was just read, whatever they say.
    const uint32_t fixedTags[3] = {kTagRIFX, kTagImap, kTagMmap};
    const int64_t fixedOffsets[3] = {b, static_cast<int64_t>(b) + 12, mapOffset};
    for (int32_t i = 0; i < 3; ++i) {
        SetEntryTag(f, i, fixedTags[i]);
        SetEntryOffset(f, i, static_cast<int32_t>(fixedOffsets[i]));
        SetEntryFlags(f, i, EntryFlags(f, i) & ~(kEntryUnused | kEntryNotOwned));
    }
    SetEntryLength(f, 1, 24);
    // The length as it stands in the file, even where the handle was cut down to its capacity, so
    // that releasing the map's place later gives back all of it.
    SetEntryLength(f, 2, mapLength);
    if (mapOffset < static_cast<int64_t>(b) + 12 || ((mapOffset - b) & 1) ||
        static_cast<int64_t>(mapEnd) > ChunkFileEnd(f)) {
        KvlDisposeHandle(imapHandle);
        return kChunkMalformed;
    }
    // Every chunk with file space must lie inside the container.
    for (int32_t i = kFirstChunkIndex; i < n; ++i) {
        if (EntryFlags(f, i) & kEntryUnused) continue;
        // An offset of -1 is accepted: such a chunk has an entry but no bytes in the file.
        int32_t off = EntryOffset(f, i);
        if (off == -1) continue;
        // Chunks sit at even offsets from the container's start.
        if (off < static_cast<int64_t>(b) || ((off - static_cast<int64_t>(b)) & 1) ||
            static_cast<int64_t>(off) + 8 + EntryLength(f, i) > ChunkFileEnd(f)) {
            KvlDisposeHandle(imapHandle);
            return kChunkMalformed;
        }
    }
    // The order counts. CheckNoOverlap follows the lists and uses their links as array indexes,
    // and FreeAllJunk depends on both results when it joins neighbouring regions.
    r = CheckMapLists(f);
    if (r == 0) r = CheckNoOverlap(f);
    if (r != 0) {
        KvlDisposeHandle(imapHandle);
        return r;
    }
    FreeAllJunk(f);
    SetEntryData(f, 2, f->map);
    // Slot 2 is the map handle itself. Marking it not owned keeps DropEntryData from disposing the
    // map while f->map still uses it.
    SetEntryFlags(f, 2, EntryFlags(f, 2) | kEntryNotOwned);
    SetEntryData(f, 1, imapHandle);

    if (f->progressive) {
        uint32_t need = BytesNeededBeforePlay(f);
        r = SpecStreamAvailable(s, &arrived);
        if (r != 0) return r;
        // The map is complete here, but the open still fails until the chunks needed first have
        // arrived. The caller then drops this map, and the next attempt reads it again.
        if (arrived < need) return kChunkNotArrived;
        f->openState = kOpenStateOpen;
    }
    return 0;
}

// The tags whose chunks BytesNeededBeforePlay waits for; chunks with other tags do not hold up a
// progressive open.
const uint32_t kChunkTagList[] = {
    FourCC('K', 'E', 'Y', '*'), FourCC('S', 'N', 'C', 'F'), FourCC('Q', 'V', 'C', 'F'), FourCC('A', 'N', 'X', 'l'),
    FourCC('S', 'o', 'r', 'd'), FourCC('C', 'A', 'S', '*'), FourCC('C', 'A', 'S', 't'), FourCC('P', 'c', 't', 'x'),
    FourCC('P', 'c', 't', 'X'), FourCC('P', 'n', 'a', 'm'), FourCC('Q', 'V', 'S', 'C'), FourCC('P', 's', 'c', 'r'),
    FourCC('F', 'm', 'a', 'p'), FourCC('Q', 'V', 'L', 'B'), FourCC('Q', 'V', 'T', 'L'), FourCC('Q', 'V', 'F', 'M'),
    FourCC('Q', 'V', 'F', 'I'), FourCC('T', 'C', 's', 'L'), FourCC('C', 'i', 'n', 'f'), FourCC('c', 'c', 'l', ' '),
};

bool InChunkTagList(uint32_t tag) {
    for (uint32_t t : kChunkTagList)
        if (t == tag) return true;
    return false;
}

} // namespace

// ---- entry accessors ------------------------------------------------------------------------

int32_t MapCapacity(const ChunkFile *f) { return static_cast<int32_t>(MapWord(f, 4)); }
int32_t MapUsed(const ChunkFile *f) { return static_cast<int32_t>(MapWord(f, 8)); }
int32_t MapListHead(const ChunkFile *f, int32_t list) { return static_cast<int32_t>(MapWord(f, list)); }
// Within an entry the tag is at byte 0, the length at 4, the offset at 8, the 16-bit flags at 12,
// a second 16-bit field at 14 and the list link at 16. Lengths are unsigned; offsets and links are
// signed so they can be -1.
uint32_t EntryTag(const ChunkFile *f, int32_t i) { return MapWord(f, EntryAt(i)); }
uint32_t EntryLength(const ChunkFile *f, int32_t i) { return MapWord(f, EntryAt(i) + 4); }
int32_t EntryOffset(const ChunkFile *f, int32_t i) { return static_cast<int32_t>(MapWord(f, EntryAt(i) + 8)); }
uint16_t EntryFlags(const ChunkFile *f, int32_t i) { return MapHalf(f, EntryAt(i) + 12); }
int32_t EntryLink(const ChunkFile *f, int32_t i) { return static_cast<int32_t>(MapWord(f, EntryAt(i) + 16)); }
void SetEntryTag(ChunkFile *f, int32_t i, uint32_t v) { SetMapWord(f, EntryAt(i), v); }
void SetEntryLength(ChunkFile *f, int32_t i, uint32_t v) { SetMapWord(f, EntryAt(i) + 4, v); }
void SetEntryOffset(ChunkFile *f, int32_t i, int32_t v) { SetMapWord(f, EntryAt(i) + 8, static_cast<uint32_t>(v)); }
void SetEntryFlags(ChunkFile *f, int32_t i, uint16_t v) { SetMapHalf(f, EntryAt(i) + 12, v); }
void SetEntryLink(ChunkFile *f, int32_t i, int32_t v) { SetMapWord(f, EntryAt(i) + 16, static_cast<uint32_t>(v)); }
// Marking a chunk alone is not enough for it to be saved: ChunkFileSave returns at once unless
// entry 2 is dirty, so changes to a chunk mark entry 2 as well.
void MarkEntryDirty(ChunkFile *f, int32_t i) { SetEntryFlags(f, i, EntryFlags(f, i) | kEntryDirty); }

KvlHandle EntryData(const ChunkFile *f, int32_t i) { return i >= 0 && i < f->dataSlots ? f->data[i] : nullptr; }

void SetEntryData(ChunkFile *f, int32_t i, KvlHandle h) {
    if (i >= 0 && i < f->dataSlots) f->data[i] = h;
}

int64_t ChunkFileEnd(const ChunkFile *f) { return static_cast<int64_t>(f->base) + (f->end < 0 ? 0 : f->end); }

void SetChunkFileEnd(ChunkFile *f, int64_t absoluteEnd) {
    // The end is kept relative to the base, while entry 0 stores it without its 8-byte header.
    // With base 1000 and an absolute end of 1300, end is 300 and the length 292.
    f->end = absoluteEnd - f->base;
    SetEntryLength(f, 0, static_cast<uint32_t>(f->end - 8));
    MarkEntryDirty(f, 0);
}

uint32_t FileWord(const ChunkFile *f, const uint8_t *p) {
    uint32_t v = 0;
    // A set swap flag means the file's words are big-endian. The flag must be settled before the
    // first call, as ChunkFileOpenExisting does from the first tag.
    if (f->swap) ReadBE32(p, 4, 0, &v);
    else ReadLE32(p, 4, 0, &v);
    return v;
}

void PutFileWord(const ChunkFile *f, uint8_t *p, uint32_t v) {
    if (f->swap) WriteBE32(p, 4, 0, v);
    else WriteLE32(p, 4, 0, v);
}

// ---- locking and growth -----------------------------------------------------------------------

void LockMap(ChunkFile *f) {
    // Locks nest: only the outermost call touches the handle, so functions that lock can call each
    // other. Each LockMap needs one UnlockMap on every way out.
    if (++f->lockCount == 1) KvlLockHandle(f->map);
}

void UnlockMap(ChunkFile *f) {
    if (f->lockCount <= 0) return;
    if (--f->lockCount < 1) KvlUnlockHandle(f->map);
}

int32_t GrowMap(ChunkFile *f, int32_t step) {
    int32_t capacity = MapCapacity(f);
    int32_t used = MapUsed(f);
    int32_t half = capacity / 2;
    // Without a step the map grows by half its capacity or by minEntries, whichever is larger.
    // With 100 entries all used and minEntries 3, that is 50 more, giving 150.
    int64_t grow = step > 0 ? step : (half > f->minEntries ? half : f->minEntries);
    int64_t wanted = used + grow;
    if (wanted < f->minEntries) wanted = f->minEntries;
    if (wanted > kMaxCapacity) wanted = kMaxCapacity;
    // Success here does not promise a free entry: a map already at kMaxCapacity also ends up here.
    // AllocMapEntry therefore compares used and capacity again after the call.
    if (wanted <= capacity) return 0;
    int64_t growth = wanted - capacity;
    while (growth > 0) {
        int64_t n = capacity + growth;
        // When memory is short the growth is halved on each round, but a try never goes below room
        // for one more entry than is used; if that fails too, the loop gives up.
        if (n < used + 1) n = used + 1;
        size_t bytes = kMapHeaderSize + static_cast<size_t>(n) * kMapEntrySize;
        // The data table grows first. If the map then cannot follow, the table is merely larger
        // than needed and the next round goes on from there.
        if (GrowDataSlots(f, static_cast<int32_t>(n)) && ResizeMap(f, bytes)) {
            // New entries are cleared before the capacity is raised to include them. The address
            // is taken after the resize, which may have moved the block.
            std::memset(MapBytes(f) + EntryAt(capacity), 0, static_cast<size_t>(n - capacity) * kMapEntrySize);
            SetMapCapacity(f, static_cast<int32_t>(n));
            return 0;
        }
        if (n == used + 1) break;
        growth /= 2;
    }
    return KvlMemError() != 0 ? KvlMemError() : kKvlMemFull;
}

int32_t AllocMapEntry(ChunkFile *f) {
    // Released entries are reused before new ones are appended. The entry comes back unprepared,
    // with whatever a release or the clearing left in it, so the caller must set its tag, length,
    // offset, flags and link.
    int32_t i = MapListHead(f, kListUnused);
    if (i != -1) {
        SetListHead(f, kListUnused, EntryLink(f, i));
        return i;
    }
    if (MapUsed(f) >= MapCapacity(f) && (GrowMap(f, 0) != 0 || MapUsed(f) >= MapCapacity(f))) {
        f->lastResult = kChunkMapFull;
        return -1;
    }
    i = MapUsed(f);
    SetMapUsed(f, i + 1);
    return i;
}

void ReleaseMapEntry(ChunkFile *f, int32_t i) {
    // Loaded data and file space must have been dealt with already: the slot and the offset are
    // simply overwritten. The entry must also be off its old list, since its link is reused for
    // the unused list.
    SetEntryTag(f, i, kTagFree);
    SetEntryLength(f, i, 0);
    SetEntryOffset(f, i, 0);
    SetEntryFlags(f, i, kEntryUnused | kEntryNotOwned);
    SetMapHalf(f, EntryAt(i) + 14, 0);
    SetEntryData(f, i, nullptr);
    // The fixed entries are never put on the unused list, so AllocMapEntry cannot hand them out
    // for ordinary chunks.
    if (i >= kFirstChunkIndex) {
        SetEntryLink(f, i, MapListHead(f, kListUnused));
        SetListHead(f, kListUnused, i);
    }
}

void MakeJunkEntry(ChunkFile *f, int32_t i) {
    // Length and offset are left alone, as they now describe the abandoned region. It stays out of
    // reach of AllocFileSpace until FreeAllJunk moves it.
    SetEntryTag(f, i, kTagJunk);
    SetEntryFlags(f, i, kEntryUnused);
    SetEntryData(f, i, nullptr);
    SetEntryLink(f, i, MapListHead(f, kListJunk));
    SetListHead(f, kListJunk, i);
}

int32_t CheckChunkIndex(ChunkFile *f, int32_t index, uint16_t mask) {
    int32_t r = 0;
    // Every negative index is refused like -1.
    if (index < 0) r = kChunkBadIndex;
    else if (index >= MapUsed(f)) r = kChunkIndexRange;
    else if (EntryFlags(f, index) & mask) r = kChunkUnusedEntry;
    // Success is recorded as well, so the call clears an older lastResult. With a mask of 0 unused
    // entries pass, which is how WriteChunk calls it.
    return Store(f, r);
}

int32_t ClaimMapEntry(ChunkFile *f, int32_t index, uint32_t tag) {
    if (f == nullptr) return 0;
    if (index < kFirstChunkIndex) {
        Store(f, kChunkBadIndex);
        return 0;
    }
    LockMap(f);
    int32_t ok = 1;
    // Missing entries up to the index are made as placeholders that later calls can claim. With 3
    // entries used, none released and index 5, entries 3, 4 and 5 are made and only 5 gets the
    // tag. Released entries are taken first, which does not raise the used count, so the loop may
    // run more often than the gap suggests.
    while (MapUsed(f) <= index) {
        int32_t i = AllocMapEntry(f);
        if (i < 0) {
            ok = 0;
            break;
        }
        SetEntryTag(f, i, kPlaceholderTag);
        SetEntryLength(f, i, 0);
        SetEntryOffset(f, i, -1);
        SetEntryFlags(f, i, kEntryDirty);
        SetMapHalf(f, EntryAt(i) + 14, 0);
        SetEntryLink(f, i, 0);
        SetEntryData(f, i, nullptr);
        MarkEntryDirty(f, 2);
    }
    // Only an untouched placeholder can be claimed; an unused entry or one with another tag is
    // refused. The result is 1 or 0, and each failure in here, even a full map, is recorded as
    // kChunkBadIndex.
    if (ok && ((EntryFlags(f, index) & kEntryUnused) || EntryTag(f, index) != kPlaceholderTag)) ok = 0;
    if (ok) {
        SetEntryTag(f, index, tag);
        MarkEntryDirty(f, index);
        Store(f, 0);
    } else {
        Store(f, kChunkBadIndex);
    }
    UnlockMap(f);
    return ok;
}

// ---- file space ---------------------------------------------------------------------------------

int64_t AllocFileSpace(ChunkFile *f, uint32_t size) {
    // The size leaves out the chunk header, and the result is the absolute offset of that header,
    // or -1 if the container would pass kMaxFileOffset. The first free region that fits is taken.
    const int64_t need = Even(size);
    int32_t prev = -1;
    int32_t guard = MapUsed(f) + 1;
    for (int32_t cur = MapListHead(f, kListFree); cur != -1 && guard-- > 0;) {
        // Read before unlink runs, because ReleaseMapEntry overwrites the link.
        int32_t next = EntryLink(f, cur);
        int64_t off = EntryOffset(f, cur);
        int64_t have = Even(EntryLength(f, cur));
        auto unlink = [&] {
            if (prev == -1) SetListHead(f, kListFree, next);
            else SetEntryLink(f, prev, next);
            ReleaseMapEntry(f, cur);
        };
        // A last free region that touches the container's end is given back, whatever its size,
        // and the request is then placed from its start. A region at 400 with length 92 ends at
        // 500; a request for 200 bytes goes to 400 and the new end is 608.
        if (next == -1 && off + have + 8 == ChunkFileEnd(f)) {
            unlink();
            SetChunkFileEnd(f, off);
            break;
        }
        if (need == have) {
            unlink();
            return off;
        }
        // The request takes the front and the rest stays free with an 8-byte header of its own.
        // From 100 bytes a request for 60 leaves a region 68 bytes further on with length 32. A
        // surplus smaller than 8 bytes could not hold a header, so such a region is passed over.
        if (need + 8 <= have) {
            SetEntryOffset(f, cur, static_cast<int32_t>(off + need + 8));
            SetEntryLength(f, cur, static_cast<uint32_t>(have - need - 8));
            MarkEntryDirty(f, cur);
            return off;
        }
        prev = cur;
        cur = next;
    }
    int64_t at = ChunkFileEnd(f);
    if (at + need + 8 > kMaxFileOffset) return -1;
    SetChunkFileEnd(f, at + need + 8);
    return at;
}

void FreeFileSpace(ChunkFile *f, int32_t j) {
    // Entry j must be off every list and still carry its offset and length. It ends up merged into
    // a neighbour, cut off the container's end, or linked into the free list in offset order.
    SetEntryLength(f, j, static_cast<uint32_t>(Even(EntryLength(f, j))));
    const int64_t off = EntryOffset(f, j);
    const int64_t len = EntryLength(f, j);
    int32_t prev = -1;
    int32_t cur = MapListHead(f, kListFree);
    int32_t guard = MapUsed(f) + 1;
    while (cur != -1 && guard-- > 0) {
        int32_t next = EntryLink(f, cur);
        int64_t curOff = EntryOffset(f, cur);
        int64_t curLen = Even(EntryLength(f, cur));
        // Only tested at the last free region, so with an empty list a region at the end of the
        // container is simply listed. AllocFileSpace gives it back to the end when it next gets
        // there.
        if (next == -1 && off + len + 8 == ChunkFileEnd(f)) {
            SetChunkFileEnd(f, off);
            ReleaseMapEntry(f, j);
            return;
        }
        // The region lies right before cur, which is extended downwards. Offset 100 with length 20
        // before offset 128 with length 40 becomes offset 100 with length 40 + 20 + 8 = 68, the
        // swallowed header included.
        if (off + len + 8 == curOff) {
            SetEntryOffset(f, cur, static_cast<int32_t>(off));
            SetEntryLength(f, cur, static_cast<uint32_t>(curLen + len + 8));
            MarkEntryDirty(f, cur);
            ReleaseMapEntry(f, j);
            return;
        }
        if (curOff + curLen + 8 == off) {
            int64_t grown = curLen + len + 8;
            SetEntryLength(f, cur, static_cast<uint32_t>(grown));
            MarkEntryDirty(f, cur);
            ReleaseMapEntry(f, j);
            // The freed region may have closed the gap between two free ones, so the following
            // region is joined as well and its entry released.
            if (next != -1 && curOff + grown + 8 == EntryOffset(f, next)) {
                SetEntryLength(f, cur, static_cast<uint32_t>(grown + Even(EntryLength(f, next)) + 8));
                SetEntryLink(f, cur, EntryLink(f, next));
                ReleaseMapEntry(f, next);
            }
            return;
        }
        // The list ascends by offset, so the new region belongs right before cur; prev and cur are
        // the two neighbours for the linking below.
        if (curOff > off) break;
        prev = cur;
        cur = next;
    }
    MarkEntryDirty(f, j);
    SetEntryLink(f, j, cur);
    if (prev == -1) SetListHead(f, kListFree, j);
    else SetEntryLink(f, prev, j);
}

int32_t ReleaseChunkSpace(ChunkFile *f, int32_t index) {
    int32_t off = EntryOffset(f, index);
    // A reserved place is kept on purpose; callers that want to move such a chunk clear
    // kEntryReserved first.
    if (off == -1 || (EntryFlags(f, index) & kEntryReserved)) return 0;
    uint32_t length = EntryLength(f, index);
    // The old region gets an entry of its own, so the chunk keeps its index and can be placed
    // anew. Taking that entry first means a full map leaves the chunk unchanged.
    int32_t j = AllocMapEntry(f);
    if (j < 0) return kChunkMapFull;
    SetEntryLength(f, j, length);
    SetEntryOffset(f, j, off);
    SetMapHalf(f, EntryAt(j) + 14, 0);
    MakeJunkEntry(f, j);
    SetEntryOffset(f, index, -1);
    MarkEntryDirty(f, index);
    MarkEntryDirty(f, 2);
    return 0;
}

int32_t ReserveChunkSpace(ChunkFile *f, int32_t index, uint32_t size) {
    if (f == nullptr) return kChunkBadIndex;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    LockMap(f);
    // Without clearing this flag ReleaseChunkSpace would do nothing, and an earlier reservation
    // would be lost from the lists when the new offset is stored.
    SetEntryFlags(f, index, EntryFlags(f, index) & ~kEntryReserved);
    int32_t r = ReleaseChunkSpace(f, index);
    int64_t at = r == 0 ? AllocFileSpace(f, size) : -1;
    if (r == 0 && at < 0) r = kChunkMalformed;
    if (r == 0) {
        // The flag tells WriteChunk to write into this place instead of moving the chunk. Until
        // then the entry's length is the reserved size.
        SetEntryFlags(f, index, EntryFlags(f, index) | kEntryReserved | kEntryDirty);
        SetEntryLength(f, index, size);
        SetEntryOffset(f, index, static_cast<int32_t>(at));
        MarkEntryDirty(f, 2);
    }
    UnlockMap(f);
    return Store(f, r);
}

// ---- chunks ---------------------------------------------------------------------------------------

int32_t ChunkFileDeleteChunk(ChunkFile *f, int32_t index) {
    if (f == nullptr) return kChunkBadIndex;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    if (index < kFirstChunkIndex) return Store(f, kChunkBadIndex);
    LockMap(f);
    // Must come before the entry changes its tag and flags, which decide how the data is disposed.
    DropEntryData(f, index);
    // A chunk with file space turns into the junk entry for its own region, so deleting it needs
    // no spare entry. One without space goes straight back for reuse.
    if (EntryOffset(f, index) != -1) MakeJunkEntry(f, index);
    else ReleaseMapEntry(f, index);
    MarkEntryDirty(f, 2);
    UnlockMap(f);
    return Store(f, 0);
}

int32_t SetChunkData(ChunkFile *f, int32_t index, KvlHandle data) {
    if (f == nullptr) return kChunkBadIndex;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    if (index < kFirstChunkIndex) return Store(f, kChunkBadIndex);
    // Passing the handle already stored only marks the chunk dirty; it must not be disposed here,
    // as it is about to be kept.
    if (EntryData(f, index) != data) DropEntryData(f, index);
    SetEntryData(f, index, data);
    // The map owns the new handle from here on, so DropEntryData will dispose it. The entry's
    // length still describes the saved copy until the chunk is written; GetChunkSize asks the
    // handle meanwhile.
    SetEntryFlags(f, index, static_cast<uint16_t>((EntryFlags(f, index) & ~kEntryNotOwned) | kEntryDirty));
    MarkEntryDirty(f, 2);
    return Store(f, 0);
}

int32_t WriteChunk(ChunkFile *f, int32_t index) {
    if (f == nullptr) return kChunkBadIndex;
    if (f->stream == nullptr) return Store(f, kChunkNoStream);
    if (CheckChunkIndex(f, index, 0) != 0) return f->lastResult;
    uint16_t flags = EntryFlags(f, index);
    if ((flags & kEntryDirty) == 0) return 0;
    // A chunk the file already holds, with nothing loaded, has nothing new to write.
    if (index >= kFirstChunkIndex && EntryData(f, index) == nullptr && EntryOffset(f, index) != -1 &&
        (flags & kEntryReserved) == 0) {
        SetEntryFlags(f, index, flags & ~kEntryDirty);
        return Store(f, 0);
    }
    uint32_t tag = EntryTag(f, index);
    const ChunkHandlerTable &h = HandlersFor(f, index);
    KvlHandle data = EntryData(f, index);
    // A reservation serves for one write only. The dirty flag is cleared before writing, so each
    // failure below has to set it again; for the map it also means entry 2 goes to the file as
    // clean.
    SetEntryFlags(f, index, flags & ~(kEntryDirty | kEntryReserved));
    // Loaded data of a chunk that the file already holds goes to a new place:
    // the saved copy stays intact until the new map has been written.
    if (index >= kFirstChunkIndex && data != nullptr && (flags & kEntryReserved) == 0 && EntryOffset(f, index) != -1) {
        int32_t r = ReleaseChunkSpace(f, index);
        if (r != 0) {
            MarkEntryDirty(f, index);
            return Store(f, r);
        }
        // ReleaseChunkSpace has just marked the entry dirty again.
        SetEntryFlags(f, index, EntryFlags(f, index) & ~kEntryDirty);
    }
    int32_t r;
    bool placed = false;
    int64_t at = EntryOffset(f, index);
    // A place is still there only for a reserved chunk, a fixed entry, or an entry without loaded
    // data; it is written where it is.
    if (at != -1) {
        r = h.write(f, data, tag, EntryLength(f, index), static_cast<uint32_t>(at));
    } else {
        uint32_t size = h.size(f, data, tag);
        at = AllocFileSpace(f, size);
        if (at < 0) {
            MarkEntryDirty(f, index);
            return Store(f, kChunkMalformed);
        }
        placed = true;
        // Offset and length are stored before the write. For the map this is essential, as the
        // bytes written then already describe the map's own new place.
        SetEntryOffset(f, index, static_cast<int32_t>(at));
        SetEntryLength(f, index, size);
        r = h.write(f, data, tag, size, static_cast<uint32_t>(at));
    }
    if (r != 0) {
        MarkEntryDirty(f, index);
        if (placed) {
            // Space just added at the container's end is taken back, and an offset of -1 makes the
            // next attempt look for a place again.
            if (at + Span(EntryLength(f, index)) == ChunkFileEnd(f)) SetChunkFileEnd(f, at);
            SetEntryOffset(f, index, -1);
        }
        return Store(f, r);
    }
    if (index > 0 && data != nullptr) AddChunkProgress(f, EntryLength(f, index) + 8);
    return Store(f, 0);
}

// ---- create and open ------------------------------------------------------------------------------

int32_t ChunkFileCreate(ChunkFile *f, SpecStream *stream, uint32_t base, int32_t swap) {
    if (f == nullptr) return kChunkBadIndex;
    LockMap(f);
    f->stream = stream;
    f->base = base;
    ResetMap(f);
    f->swap = swap ? 1 : 0;
    // After the reset the capacity is 0, so this makes minEntries entries. ChunkFileOpen keeps
    // that at 3 or more, enough for the fixed entries set below.
    int32_t r = GrowMap(f, 0);
    KvlHandle imapHandle = r == 0 ? KvlNewHandleClear(24) : nullptr;
    if (r == 0 && imapHandle == nullptr) r = kChunkNoMemory;
    if (r != 0) {
        UnlockMap(f);
        return Store(f, r);
    }
    f->end = kContainerHeaderSize;
    SetMapUsed(f, 3);
    const uint32_t tags[3] = {kTagRIFX, kTagImap, kTagMmap};
    const uint32_t lengths[3] = {36, 24, 0};
    // The map has no place in the file until it is first saved or reserved, hence its offset of
    // -1.
    const int64_t offsets[3] = {base, static_cast<int64_t>(base) + 12, -1};
    for (int32_t i = 0; i < 3; ++i) {
        SetEntryTag(f, i, tags[i]);
        SetEntryLength(f, i, lengths[i]);
        SetEntryOffset(f, i, static_cast<int32_t>(offsets[i]));
        SetEntryFlags(f, i, kEntryDirty);
        SetEntryLink(f, i, 0);
    }
    SetEntryData(f, 1, imapHandle);
    SetEntryData(f, 2, f->map);
    SetEntryFlags(f, 2, kEntryDirty | kEntryNotOwned);
    const uint32_t imap[6] = {0, 0xFFFFFFFFu, 0, 0, 0, 0};
    std::memcpy(f->imap, imap, sizeof imap);
    if (stream != nullptr) r = WriteInitialHeader(f);
    UnlockMap(f);
    return Store(f, r);
}

int32_t ChunkFileOpenExisting(ChunkFile *f, SpecStream *stream, uint32_t base) {
    if (f == nullptr) return kChunkBadIndex;
    LockMap(f);
    int32_t r = 0;
    // A stream the file already has is kept and the argument ignored, so a progressive open can
    // simply be called again.
    if (f->stream == nullptr) {
        f->stream = stream;
        if (stream == nullptr) r = kChunkNoStream;
    }
    if (r == 0) r = SpecStreamOpen(f->stream);
    if (r != 0) {
        UnlockMap(f);
        return Store(f, r);
    }
    f->base = base;
    f->progressive = SpecStreamIsNetwork(f->stream) ? 1 : 0;
    if (f->progressive && f->openState == kOpenStateOpen) {
        UnlockMap(f);
        return Store(f, 0);
    }
    uint8_t head[12];
    r = SpecStreamSeek(f->stream, base);
    if (r == 0) r = SpecStreamRead(f->stream, head, sizeof head);
    if (r == 0) {
        uint32_t first = 0;
        // The first word is read as little-endian: if it is the form tag the file has the map's
        // own byte order, if its bytes are reversed the file needs swapping, and anything else is
        // no container.
        ReadLE32(head, 12, 0, &first);
        if (first == kTagRIFX) f->swap = 0;
        else if (SwapU32(first) == kTagRIFX) f->swap = 1;
        else r = kChunkNotRifx;
    }
    if (r == 0) {
        uint32_t length = FileWord(f, head + 4);
        uint32_t form = FileWord(f, head + 8);
        // A form of 0 accepts whatever the file holds and keeps it for later calls.
        if (f->form == 0) f->form = form;
        if (form == kFormKBSM || form == kFormKBSC) {
            r = OpenCompressedContainer(f, form, length);
            // [compressed] a failure other than 502 leaves no map behind; on
            // 502 the open continues later from the state it reached.
            if (r != 0 && r != kChunkNotArrived) {
                DisposeChunkData(f);
                ResetMap(f);
            }
        } else {
            r = PlainOpen(f, form);
            if (r != 0) {
                // Nothing of a map that failed its checks stays behind; a
                // progressive open is repeated from the start.
                DisposeChunkData(f);
                ResetMap(f);
            }
        }
    }
    // Set even when the open failed, so that a later save does not run WriteInitialHeader, which
    // would create the file anew at base 0.
    f->headerWritten = 1;
    UnlockMap(f);
    return Store(f, r);
}

uint32_t BytesNeededBeforePlay(ChunkFile *f) {
    if (f == nullptr) return 0;
    // The low 16 bits of imap[2] are the version given to ChunkFileSave. Below 1400, a plain
    // container is needed whole before it can play.
    if (!IsCompressedContainer(f) && (f->imap[2] & 0xFFFFu) < 1400) {
        uint32_t size = 0;
        SpecStreamGetSize(f->stream, &size);
        return size;
    }
    int64_t need = 0;
    int32_t used = MapUsed(f);
    for (int32_t i = kFirstChunkIndex; i < used; ++i) {
        if (EntryFlags(f, i) & kEntryUnused) continue;
        uint32_t length = EntryLength(f, i);
        int32_t off = EntryOffset(f, i);
        if (length == 0 || off < 0 || !InChunkTagList(EntryTag(f, i))) continue;
        // [compressed] what must arrive of a compressed chunk is its stored bytes.
        if (IsCompressedContainer(f)) length = CompressedChunkStoredSize(f, i);
        // What counts is the furthest end of any listed chunk. A plain chunk at 1000 with length
        // 501 needs 1509 bytes, header included. Compressed chunks have no such header, and their
        // offsets count from CompressedDataBase, which is added after the loop.
        int64_t e = static_cast<int64_t>(off) + length + (IsCompressedContainer(f) ? 0 : 8);
        if (e > need) need = e;
    }
    if (IsCompressedContainer(f)) need += CompressedDataBase(f);
    return need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
}

// ---- save and detach -------------------------------------------------------------------------------

int32_t ChunkFileSave(ChunkFile *f, uint32_t version) {
    if (f == nullptr) return 0;
    if (f->stream == nullptr) return Store(f, kChunkNoStream);
    if (IsCompressedContainer(f)) return Store(f, kChunkUnsupported);
    // The dirty flag of entry 2 stands for the whole container; while it is clear there is nothing
    // to save.
    if (MapUsed(f) < kFirstChunkIndex || (EntryFlags(f, 2) & kEntryDirty) == 0) return Store(f, 0);
    LockMap(f);
    int32_t r = 0;
    if (!f->headerWritten) r = WriteInitialHeader(f);
    // The used count is read anew each round because writing a chunk can add junk entries. Those
    // are unused and get skipped.
    for (int32_t i = kFirstChunkIndex; r == 0 && i < MapUsed(f); ++i) {
        uint16_t flags = EntryFlags(f, i);
        if ((flags & kEntryDirty) == 0 || (flags & kEntryUnused)) continue;
        // An entry that was made but never filled, with no length and no data, is deleted here
        // instead of being saved; kTagSnd chunks are the exception and are written even when
        // empty.
        if (EntryLength(f, i) != 0 || EntryData(f, i) != nullptr || EntryTag(f, i) == kTagSnd) r = WriteChunk(f, i);
        else r = ChunkFileDeleteChunk(f, i);
    }
    // A map that has outgrown its reserved place gives the reservation up and
    // is placed anew like any other.
    if (r == 0 && (EntryFlags(f, 2) & kEntryReserved) && MmapSize(f, nullptr, 0) > EntryLength(f, 2))
        SetEntryFlags(f, 2, EntryFlags(f, 2) & ~kEntryReserved);
    // WriteChunk moves only ordinary chunks by itself, so the map's old place is released here,
    // which leaves the saved map untouched. It may also enlarge the map, so it has to happen
    // before the map is measured and written. A reserved map stays where it is.
    if (r == 0) r = ReleaseChunkSpace(f, 2);
    if (r == 0) {
        MarkEntryDirty(f, 2);
        r = WriteChunk(f, 2);
    }
    if (r == 0) {
        // PlainOpen refuses an imap whose first word is 0, the value ChunkFileCreate starts with.
        f->imap[0] = 1;
        f->imap[1] = static_cast<uint32_t>(EntryOffset(f, 2));
        f->imap[2] = version;
        KvlHandle ih = EntryData(f, 1);
        if (ih == nullptr || KvlGetHandleSize(ih) < 24) {
            KvlDisposeHandle(ih);
            ih = KvlNewHandleClear(24);
            SetEntryData(f, 1, ih);
        }
        if (ih == nullptr) {
            r = kChunkNoMemory;
        } else {
            // The imap points at the new map: writing it commits the save.
            uint8_t body[24];
            for (int k = 0; k < 6; ++k) PutFileWord(f, body + 4 * k, f->imap[k]);
            auto *ip = static_cast<uint8_t *>(KvlHandleData(ih));
            for (int k = 0; k < 6; ++k) WriteLE32(ip, 24, 4 * static_cast<size_t>(k), f->imap[k]);
            MarkEntryDirty(f, 1);
            // The imap is overwritten at its fixed place, and only after the map it points to has
            // been written. If an earlier step fails, the file's imap still names the previous
            // map.
            r = WriteChunkHeader(f, kTagImap, 24, static_cast<uint32_t>(EntryOffset(f, 1)));
            if (r == 0) r = SpecStreamWrite(f->stream, body, sizeof body);
            if (r == 0) SetEntryFlags(f, 1, EntryFlags(f, 1) & ~kEntryDirty);
        }
    }
    if (r == 0) r = WriteChunk(f, 0);
    if (r == 0) {
        f->end = static_cast<int64_t>(EntryLength(f, 0)) + 8;
        r = SpecStreamFlush(f->stream);
        // The file no longer points at the old places, so they can be reused. This changes the map
        // in memory only; the saved one still lists them as junk, and PlainOpen does the same
        // merge when it reads it.
        FreeAllJunk(f);
    } else {
        // Whatever was not written stays dirty; the map must be written again.
        MarkEntryDirty(f, 2);
    }
    UnlockMap(f);
    return Store(f, r);
}

int32_t ChunkFileDetach(ChunkFile *f) {
    if (f == nullptr) return 0;
    CancelQueuedLoads(f->owner, f, -1); // [compressed] no queued load outlives the map
    LockMap(f);
    // Reading ends and the stream is closed before the data goes, and ResetMap comes last because
    // DisposeChunkData still needs the entries. Nothing is saved here: unsaved changes are lost.
    // The stream object itself stays with the file.
    ChunkReadEnd(f);
    int32_t r = 0;
    if (SpecStreamIsOpen(f->stream)) r = SpecStreamClose(f->stream);
    f->headerWritten = 0;
    DisposeChunkData(f);
    if (IsCompressedContainer(f)) CompressedDetach(f);
    ResetMap(f);
    f->openState = kOpenStateClosed;
    KvlDisposeHandle(f->openStateHandle);
    f->openStateHandle = nullptr;
    UnlockMap(f);
    return Store(f, r);
}

// ---- accessors ----------------------------------------------------------------------------------------

uint32_t GetChunkSize(ChunkFile *f, int32_t index) {
    if (f == nullptr || index < 0 || index >= MapUsed(f)) return 0;
    KvlHandle d = EntryData(f, index);
    // Loaded data that is not yet saved may differ in length from the saved copy, so the handler
    // measures it; otherwise the map's length is the answer.
    if ((EntryFlags(f, index) & kEntryDirty) && d != nullptr && index >= kFirstChunkIndex)
        return HandlersFor(f, index).size(f, d, EntryTag(f, index));
    return EntryLength(f, index);
}

uint32_t GetChunkStoredSize(ChunkFile *f, int32_t index) {
    if (f != nullptr && IsCompressedContainer(f) && index >= 0 && index < MapUsed(f))
        return CompressedChunkStoredSize(f, index);
    return GetChunkSize(f, index);
}

int32_t GetChunkOffset(ChunkFile *f, int32_t index) {
    // The same -1 stands for a bad index and for a chunk without file space.
    if (f == nullptr || index < 0 || index >= MapUsed(f)) return -1;
    return EntryOffset(f, index);
}

int32_t GetChunkTagAndSize(ChunkFile *f, int32_t index, uint32_t *tag, uint32_t *size) {
    // Both results are set to 0 first, so a caller sees zeros after any failure.
    if (tag) *tag = 0;
    if (size) *size = 0;
    if (f == nullptr) return kChunkBadIndex;
    int32_t r = CheckChunkIndex(f, index, kEntryUnused);
    if (r != 0) return r;
    if (tag) *tag = EntryTag(f, index);
    if (size) *size = GetChunkSize(f, index);
    return 0;
}

int32_t FindNextChunk(ChunkFile *f, uint32_t tag, int32_t after) {
    if (f == nullptr) return 0;
    int32_t used = MapUsed(f);
    // The search never looks at the fixed entries, so the 0 returned for nothing found cannot be
    // mistaken for a chunk. With after at 0 it starts at index 3. A tag of 0 matches any entry in
    // use; another tag is compared without looking at the unused flag.
    for (int32_t i = (after < kFirstChunkIndex - 1 ? kFirstChunkIndex - 1 : after) + 1; i < used; ++i) {
        if (tag == 0 ? (EntryFlags(f, i) & kEntryUnused) == 0 : EntryTag(f, i) == tag) return i;
    }
    return 0;
}

int32_t ChunkFileSwapFlag(const ChunkFile *f) { return f ? f->swap : 0; }
uint32_t ChunkFileImapVersion(const ChunkFile *f) { return f ? f->imap[2] & 0xFFFFu : 0; }
KvlHandle ChunkFileKeyTable(const ChunkFile *f) { return f ? f->keyTable : nullptr; }
void SetChunkFileKeyTable(ChunkFile *f, KvlHandle table) {
    // Only the handle is stored; a table set before is not disposed.
    if (f) f->keyTable = table;
}
SpecStream *ChunkFileStreamOf(const ChunkFile *f) { return f ? f->stream : nullptr; }
int32_t ChunkFileIsProgressive(const ChunkFile *f) { return f ? f->progressive : 0; }
int32_t IsCompressedContainer(const ChunkFile *f) {
    return f != nullptr && (f->form == kFormKBSM || f->form == kFormKBSC) ? 1 : 0;
}

uint32_t ChunkFileTotalSize(ChunkFile *f) {
    if (f == nullptr) return 0;
    if (IsCompressedContainer(f)) {
        uint32_t size = 0;
        // A compressed container answers with the size of the whole file, a plain one with its own
        // length counted from the base.
        return SpecStreamGetSize(f->stream, &size) == 0 ? size : 0;
    }
    return f->end < 0 ? 0 : static_cast<uint32_t>(f->end);
}

uint32_t ChunkFileJunkBytes(const ChunkFile *f) {
    if (f == nullptr || IsCompressedContainer(f)) return 0;
    uint64_t sum = 0;
    int32_t used = MapUsed(f);
    for (int32_t i = kFirstChunkIndex; i < used; ++i)
        if (EntryTag(f, i) == kTagJunk) sum += EntryLength(f, i);
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

int32_t ChunkFileOpenState(const ChunkFile *f, KvlHandle *held) {
    if (held) *held = f ? f->openStateHandle : nullptr;
    return f ? f->openState : 0;
}

void SetChunkFileOpenState(ChunkFile *f, int32_t state, KvlHandle held) {
    if (f == nullptr) return;
    f->openState = state;
    // The file takes over the handle, and ChunkFileDetach and ChunkFileClose dispose it. One
    // stored earlier is replaced without being disposed.
    f->openStateHandle = held;
}

void SetChunkFileProgress(ChunkFile *f, ChunkProgressProc proc, void *context) {
    if (f == nullptr) return;
    f->progress = proc;
    f->progressContext = context;
}

void AddChunkProgress(ChunkFile *f, uint32_t bytes) {
    // The background loader's idle callback joins here once chunks load in
    // the background; until then only the file's own callback hears of it.
    f->progressTotal += bytes;
    // The callback gets the running total, not the bytes just added.
    if (f->progress) f->progress(f, f->progressTotal, f->progressContext);
}

// ---- chunk headers ----------------------------------------------------------------------------------------

int32_t WriteChunkHeader(ChunkFile *f, uint32_t tag, uint32_t length, uint32_t offset) {
    // The extending seek is needed because the place may lie past the file's present end, as with
    // space newly added to the container. Afterwards the stream stands at the body, so callers
    // write on without another seek.
    int32_t r = SpecStreamSeekExtend(f->stream, offset);
    if (r != 0) return r;
    uint8_t head[8];
    PutFileWord(f, head, tag);
    PutFileWord(f, head + 4, length);
    return SpecStreamWrite(f->stream, head, sizeof head);
}

int32_t ReadChunkHeader(ChunkFile *f, uint32_t *tag, uint32_t *length, bool peek) {
    uint8_t head[8];
    // With peek the header is still there to be read again; without it the stream stands at the
    // body. On failure the two results are left untouched.
    int32_t r = peek ? SpecStreamPeek(f->stream, head, 8) : SpecStreamRead(f->stream, head, 8);
    if (r != 0) return r;
    *tag = FileWord(f, head);
    *length = FileWord(f, head + 4);
    return 0;
}

int32_t WriteBytesAt(ChunkFile *f, const void *bytes, uint32_t count, uint32_t offset) {
    // This is a plain seek, not the extending one of WriteChunkHeader, so it is meant for places
    // the file already has.
    int32_t r = SpecStreamSeek(f->stream, offset);
    return r != 0 ? r : SpecStreamWrite(f->stream, bytes, count);
}

// ---- exports -----------------------------------------------------------------------------------------------

ChunkFile *ChunkFileOpen(EngineSession *owner, uint32_t form, int32_t minEntries) {
    ContextFrame frame;
    // Both allocations are made in the session's context, and each return after this must pop it
    // again.
    PushSessionContext(&frame, owner ? owner->session : nullptr);
    auto *f = static_cast<ChunkFile *>(KvlNewPtrClear(sizeof(ChunkFile)));
    KvlHandle map = f ? KvlNewHandleClear(kMapHeaderSize) : nullptr;
    if (f == nullptr || map == nullptr) {
        KvlDisposePtr(f);
        PopContext(&frame);
        return nullptr;
    }
    f->map = map;
    f->form = form;
    // The three fixed entries must fit in the first map that GrowMap makes.
    f->minEntries = minEntries < 3 ? 3 : minEntries;
    f->owner = owner;
    ResetMap(f);
    PopContext(&frame);
    return f;
}

int32_t ChunkFileClose(ChunkFile *f) {
    if (f == nullptr) return 0;
    CancelQueuedLoads(f->owner, f, -1); // [compressed] no queued load outlives the file
    if (f->lockCount > 0) KvlUnlockHandle(f->map);
    f->lockCount = 0;
    // Chunk data goes first because its ownership flags are in the map. Slot 2 is skipped there,
    // so the map handle is disposed just once, further down. Unsaved changes are not written.
    DisposeChunkData(f);
    if (IsCompressedContainer(f)) CompressedDetach(f);
    SpecStreamDispose(f->stream);
    KvlDisposeHandle(f->map);
    KvlDisposeHandle(f->openStateHandle);
    KvlDisposePtr(f->data);
    KvlDisposePtr(f);
    return 0;
}

int32_t ChunkFileAttach(ChunkFile *f, const FileSpec *spec, int32_t base, int32_t create) {
    if (f == nullptr) return 0;
    if (spec == nullptr || base < 0) return Store(f, -50);
    SpecStream *s = nullptr;
    // The new stream is made before the old one is disposed, so a failure here leaves the file
    // with the stream it had.
    int32_t r = SpecStreamCreate(spec, &s);
    if (r != 0) return Store(f, r);
    if (f->stream != nullptr) SpecStreamDispose(f->stream);
    // Cleared so that no disposed stream stays behind. Both ways on give the new stream to the
    // file, which ChunkFileClose later disposes.
    f->stream = nullptr;
    if (create) return ChunkFileCreate(f, s, static_cast<uint32_t>(base), 0);
    f->stream = s;
    return ChunkFileOpenExisting(f, s, static_cast<uint32_t>(base));
}

int32_t ChunkFileGetResult(ChunkFile *f) { return f ? f->lastResult : 0; }

int32_t FindChunkFromStart(ChunkFile *f, uint32_t tag) {
    if (f == nullptr) return -1;
    int32_t used = MapUsed(f);
    for (int32_t i = kFirstChunkIndex; i < used; ++i) {
        // Matches as FindNextChunk does, but answers -1 when nothing is found.
        if (tag == 0 ? (EntryFlags(f, i) & kEntryUnused) == 0 : EntryTag(f, i) == tag) return i;
    }
    return -1;
}

int32_t NewMapEntry(ChunkFile *f, uint32_t tag) {
    if (f == nullptr) return -1;
    LockMap(f);
    int32_t i = AllocMapEntry(f);
    // The new chunk is dirty and has no file space. If it gets neither data nor a length before
    // the next save, ChunkFileSave deletes it again, unless its tag is kTagSnd.
    if (i >= 0) {
        SetEntryTag(f, i, tag);
        SetEntryLength(f, i, 0);
        SetEntryOffset(f, i, -1);
        SetEntryFlags(f, i, kEntryDirty);
        SetMapHalf(f, EntryAt(i) + 14, 0);
        SetEntryLink(f, i, 0);
        SetEntryData(f, i, nullptr);
        MarkEntryDirty(f, 2);
        f->lastResult = 0;
    }
    UnlockMap(f);
    return f->lastResult == 0 ? i : -1;
}

int32_t ReserveMapSpace(ChunkFile *f) {
    if (f == nullptr) return 0;
    if (MapUsed(f) < kFirstChunkIndex) return Store(f, kChunkBadIndex);
    // The place is sized for the map's present capacity. The next save writes the map there and
    // uses the reservation up; if the map has grown past it by then, ChunkFileSave looks for a new
    // place instead.
    return ReserveChunkSpace(f, 2, MmapSize(f, nullptr, 0));
}
