/*
 * Edits, reads and writes lists of byte items packed into one handle block, with an offset table
 * in front of the data. The calls that edit or fetch through a handle first run ShapeOf, which
 * derives the positions of all parts from the block and rejects one whose fields disagree with its
 * size. Both setters meet in SetItem and SetItemFrom, which replace an item or extend the list.
 * IndexedListRead and IndexedListWrite convert between this native block and the big-endian stored
 * form, whose count field is two bytes narrower.
 */
#include "core/base/indexed_list.h"

#include <algorithm>
#include <cstring>

#include "core/base/handles.h"

namespace {

// Kept as int64_t so that new sizes are summed in 64 bits and compared with the limit before they
// are narrowed.
constexpr int64_t kMaxBlock = 0x7FFFFFFF;

// Copies bytes instead of casting the pointer, because a header size need not be a multiple of 4
// and the fields behind it may then be unaligned.
uint32_t Get32(const uint8_t *b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
}
void Set32(uint8_t *b, size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// Where the parts of a list block lie. A handle is taken for a list only when
// its header, count and last offset agree with its size.
struct Shape {
    size_t size;
    uint32_t header; // H
    uint32_t count;  // N
    size_t offsets;  // H + 4
    size_t data;     // H + 8 + 4N
    uint32_t dataLength;
};

// Fills s with positions relative to the block start, so it stays valid when the block moves but
// not when the list changes. With H = 4, N = 2 and 5 data bytes, the offsets start at 8, the data
// at 20 and the size is 25; the first offset must be 0 and the last 5. Offsets in between are not
// checked here, which is why ItemBounds checks the pair it uses.
bool ShapeOf(KvlHandle h, Shape *s) {
    size_t size = KvlGetHandleSize(h);
    // Twelve bytes is the empty list: a 4-byte header, the count and one offset.
    if (size < 12 || size > static_cast<size_t>(kMaxBlock)) return false;
    const uint8_t *b = static_cast<const uint8_t *>(KvlHandleData(h));
    uint32_t header = Get32(b, 0);
    // Leaves room for the count and the first offset behind the header, so the count can be read
    // before the full table size is known.
    if (header < 4 || header > size - 8) return false;
    uint32_t count = Get32(b, header);
    if (count > static_cast<uint32_t>(kIndexedListMaxItems)) return false;
    uint64_t data = uint64_t{header} + 8 + 4ull * count;
    if (data > size) return false;
    s->size = size;
    s->header = header;
    s->count = count;
    s->offsets = header + 4;
    s->data = static_cast<size_t>(data);
    s->dataLength = static_cast<uint32_t>(size - s->data);
    return Get32(b, s->offsets) == 0 && Get32(b, s->offsets + 4ull * count) == s->dataLength;
}

uint32_t Offset(const uint8_t *b, const Shape &s, uint32_t i) { return Get32(b, s.offsets + 4ull * i); }

// Start and length of item i, checked against the data area.
bool ItemBounds(const uint8_t *b, const Shape &s, uint32_t i, uint32_t *start, uint32_t *length) {
    if (i >= s.count) return false;
    uint32_t a = Offset(b, s, i), e = Offset(b, s, i + 1);
    if (a > e || e > s.dataLength) return false;
    *start = a;
    *length = e - a;
    return true;
}

int32_t SetItemFrom(KvlHandle h, const Shape &s, uint32_t i, const void *data, int32_t length);

// Bytes that lie inside the list's own block would move or be overwritten
// while the list changes: such a source is copied aside first.
int32_t SetItem(KvlHandle *list, int32_t index, const void *data, int32_t length) {
    if (list == nullptr || index < 0 || length < 0 || (length > 0 && data == nullptr)) return 0;
    KvlHandle h = *list;
    Shape s;
    if (!ShapeOf(h, &s)) return 0;
    const uint8_t *b = static_cast<const uint8_t *>(KvlHandleData(h));
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // True when the two half-open ranges share at least one byte; an item copied from elsewhere in
    // the same list is the usual way to get here.
    if (length > 0 && p < b + s.size && b < p + length) {
        void *copy = KvlNewPtr(static_cast<size_t>(length));
        if (copy == nullptr) return 0;
        std::memcpy(copy, p, static_cast<size_t>(length));
        int32_t result = SetItemFrom(h, s, static_cast<uint32_t>(index), copy, length);
        KvlDisposePtr(copy);
        return result;
    }
    return SetItemFrom(h, s, static_cast<uint32_t>(index), data, length);
}

// Stores length bytes as item i and answers 1, or 0 with the list unchanged. The source must lie
// outside the block, because the resize may move it and the memmove shifts its contents; SetItem
// sees to that.
int32_t SetItemFrom(KvlHandle h, const Shape &s, uint32_t i, const void *data, int32_t length) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);

    if (i < s.count) {
        uint32_t start, old;
        if (!ItemBounds(static_cast<uint8_t *>(KvlHandleData(h)), s, i, &start, &old)) return 0;
        int64_t delta = int64_t{length} - old;
        int64_t newSize = static_cast<int64_t>(s.size) + delta;
        if (newSize > kMaxBlock) return 0;
        // Grow before locking: a locked block cannot move.
        if (delta > 0 && HandleResize(h, static_cast<size_t>(newSize), kResizeGenerous) == nullptr) return 0;
        uint8_t *b = static_cast<uint8_t *>(KvlLockHandle(h));
        uint8_t *area = b + s.data;
        uint32_t end = start + old;
        // The data behind the item moves first, then the offsets after it follow. Replacing 3
        // bytes at start 2 with 5 gives delta 2: the tail goes from 5 to 7 and offsets i + 1 to N
        // each rise by 2. Offset i stays, as the item's start does not change.
        std::memmove(area + end + delta, area + end, s.dataLength - end);
        for (uint32_t k = i + 1; k <= s.count; ++k)
            Set32(b, s.offsets + 4ull * k, static_cast<uint32_t>(Offset(b, s, k) + delta));
        if (length > 0) std::memcpy(area + start, bytes, static_cast<size_t>(length));
        KvlUnlockHandle(h);
        // Shrinking keeps the block where it is and is never refused.
        if (delta < 0) HandleResize(h, static_cast<size_t>(newSize), kResizeExact);
        return 1;
    }

    if (length == 0) return 1; // an empty item past the end changes nothing
    if (i >= static_cast<uint32_t>(kIndexedListMaxItems)) return 0;
    // Writing past the end also creates the skipped items. With N = 2 and i = 4, three offsets are
    // added, so the data moves up by 12 bytes; items 2 and 3 become empty and item 4 takes the new
    // bytes.
    uint32_t added = i + 1 - s.count; // new offsets
    int64_t newSize = static_cast<int64_t>(s.size) + length + 4ll * added;
    if (newSize > kMaxBlock) return 0;
    if (HandleResize(h, static_cast<size_t>(newSize), kResizeGenerous) == nullptr) return 0;
    uint8_t *b = static_cast<uint8_t *>(KvlLockHandle(h));
    // Must come before the offsets are written, since the new table entries occupy the place where
    // the data began.
    std::memmove(b + s.data + 4ull * added, b + s.data, s.dataLength);
    Set32(b, s.header, i + 1);
    // The old last offset already equals the data length. Repeating it up to offset i gives each
    // skipped item zero length and starts item i at the old end of the data.
    for (uint32_t k = s.count + 1; k <= i; ++k) Set32(b, s.offsets + 4ull * k, s.dataLength);
    Set32(b, s.offsets + 4ull * (i + 1), s.dataLength + static_cast<uint32_t>(length));
    std::memcpy(b + s.data + 4ull * added + s.dataLength, bytes, static_cast<size_t>(length));
    KvlUnlockHandle(h);
    return 1;
}

} // namespace

extern "C" SnvHandle IndexedListNew(uint32_t headerSize) {
    if (headerSize < 4 || headerSize > kIndexedListMaxHeader) return nullptr;
    // Clearing the block supplies the count of 0 and the single offset of 0, so only the header
    // size has to be written. Owner bytes start out as zeros too.
    KvlHandle h = HandleNew(size_t{headerSize} + 8, true);
    if (h != nullptr) Set32(static_cast<uint8_t *>(KvlHandleData(h)), 0, headerSize);
    return h;
}

extern "C" int32_t IndexedListDispose(SnvHandle *list) {
    if (list != nullptr && *list != nullptr) *list = HandleDispose(*list);
    return 1;
}

extern "C" int32_t IndexedListSetItem(SnvHandle *list, int16_t index, const void *data, int32_t length) {
    return SetItem(list, index, data, length);
}

extern "C" int32_t IndexedListGetItem(SnvHandle list, int16_t index, void *buffer, int32_t bufferSize) {
    Shape s;
    if (index < 0 || buffer == nullptr || bufferSize <= 0 || !ShapeOf(list, &s)) return 0;
    const uint8_t *b = static_cast<const uint8_t *>(KvlHandleData(list));
    uint32_t start, length;
    if (!ItemBounds(b, s, static_cast<uint32_t>(index), &start, &length)) return 0;
    // A longer item is cut to the buffer, and the result is the number of bytes copied. An empty
    // item therefore gives 0, the same answer as a failure.
    uint32_t n = std::min(length, static_cast<uint32_t>(bufferSize));
    std::memcpy(buffer, b + s.data + start, n);
    return static_cast<int32_t>(n);
}

extern "C" int32_t IndexedListCount(SnvHandle list) {
    Shape s;
    return ShapeOf(list, &s) ? static_cast<int32_t>(s.count) : 0;
}

int32_t IndexedListSetFromHandle(KvlHandle *list, int32_t index, KvlHandle source) {
    if (source == nullptr) return SetItem(list, index, nullptr, 0);
    // A list cannot become an item of itself. A null source was handled above and stores an empty
    // item, which past the end leaves the list as it was.
    if (list == nullptr || source == *list) return 0;
    size_t size = KvlGetHandleSize(source);
    if (size > static_cast<size_t>(kMaxBlock)) return 0;
    // The source stays locked while it is copied, so nothing can move it.
    const void *data = KvlLockHandle(source);
    int32_t result = SetItem(list, index, data, static_cast<int32_t>(size));
    KvlUnlockHandle(source);
    return result;
}

KvlHandle IndexedListItemToHandle(KvlHandle list, int32_t index, bool terminate) {
    Shape s;
    uint32_t start, length;
    if (index < 0 || !ShapeOf(list, &s)) return nullptr;
    if (!ItemBounds(static_cast<const uint8_t *>(KvlHandleData(list)), s, static_cast<uint32_t>(index), &start,
                    &length) ||
        length == 0)
        return nullptr;
    KvlHandle copy = HandleNew(size_t{length} + (terminate ? 1 : 0), false);
    if (copy == nullptr) return nullptr;
    uint8_t *to = static_cast<uint8_t *>(KvlHandleData(copy));
    // The list's data address is fetched anew here rather than kept across the allocation above.
    std::memcpy(to, static_cast<const uint8_t *>(KvlHandleData(list)) + s.data + start, length);
    if (terminate) to[length] = 0;
    return copy;
}

// Works from a bare address, with no block size to check against, so the caller must pass the
// start of a well-formed list and keep it in place while using the span. An empty item gives a
// non-null address with length 0.
const uint8_t *IndexedListItemSpan(const void *block, int32_t index, size_t *length) {
    if (length != nullptr) *length = 0;
    if (block == nullptr || index < 0) return nullptr;
    const uint8_t *b = static_cast<const uint8_t *>(block);
    uint32_t header = Get32(b, 0);
    uint32_t count = Get32(b, header);
    if (static_cast<uint32_t>(index) >= count) return nullptr;
    size_t offsets = size_t{header} + 4;
    uint32_t start = Get32(b, offsets + 4ull * index);
    uint32_t end = Get32(b, offsets + 4ull * (index + 1));
    if (length != nullptr) *length = end >= start ? end - start : 0;
    return b + offsets + 4ull * (count + 1) + start;
}

int32_t IndexedListEqual(KvlHandle a, KvlHandle b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    size_t size = KvlGetHandleSize(a);
    if (size != KvlGetHandleSize(b) || size < 4) return 0;
    const uint8_t *pa = static_cast<const uint8_t *>(KvlHandleData(a));
    const uint8_t *pb = static_cast<const uint8_t *>(KvlHandleData(b));
    uint32_t header = Get32(pa, 0);
    // Keeps size - header from wrapping around in the comparison below.
    if (header > size) return 0;
    return std::memcmp(pa + header, pb + header, size - header) == 0 ? 1 : 0;
}

KvlHandle IndexedListRead(KvlStream *source, uint32_t storedLength, int32_t wordWidth) {
    // Smallest stored list: H, no owner words, a 16-bit count of 0, one offset.
    constexpr uint32_t kMinStored = 4 + 2 + 4;
    // The block in memory is 2 bytes larger than the stored form because the count widens from 16
    // to 32 bits; the upper limit leaves room for them.
    if (source == nullptr || storedLength < kMinStored || storedLength > kMaxBlock - 2) return nullptr;
    // Refuse to allocate for a length the stream cannot hold.
    uint64_t streamSize = KvlStreamSize(source), at = KvlStreamTell(source);
    // A reported stream size of 0 skips this check, and a short stream is then caught by the error
    // tests during reading.
    if (streamSize != 0 && (at > streamSize || streamSize - at < storedLength)) return nullptr;

    uint32_t header = KvlStreamReadU32(source);
    if (KvlStreamError(source) != 0) return nullptr;
    uint32_t word = wordWidth == kIndexedListWordWidth16 ? 2 : 4;
    // The owner words must divide evenly by the width, and the header must leave room for the
    // count and one offset. A stored length of 10 thus allows only a header of 4.
    if (header < 4 || (header - 4) % word != 0 || header - 4 > storedLength - kMinStored) return nullptr;

    KvlHandle h = HandleNew(size_t{storedLength} + 2, true);
    if (h == nullptr) return nullptr;
    uint8_t *b = static_cast<uint8_t *>(KvlHandleData(h)); // nothing else resizes h meanwhile
    Set32(b, 0, header);
    for (uint32_t at4 = 4; at4 < header; at4 += word) {
        if (word == 2) {
            uint16_t v = KvlStreamReadU16(source);
            std::memcpy(b + at4, &v, 2);
        } else {
            Set32(b, at4, KvlStreamReadU32(source));
        }
    }
    int16_t count = static_cast<int16_t>(KvlStreamReadU16(source));
    // Stored bytes in front of the data. For H = 4 and N = 2 that is 4 + 2 + 12 = 18, so a stored
    // length of 23 leaves 5 data bytes and fills a 25-byte block exactly.
    uint64_t fixed = uint64_t{header} + 2 + 4ull * (count + 1);
    if (KvlStreamError(source) != 0 || count < 0 || fixed > storedLength) return HandleDispose(h);
    uint32_t dataLength = storedLength - static_cast<uint32_t>(fixed);
    Set32(b, header, static_cast<uint32_t>(count));

    // Offsets start at 0, never go down and end exactly at the data length.
    uint32_t previous = 0;
    for (int32_t k = 0; k <= count; ++k) {
        uint32_t offset = KvlStreamReadU32(source);
        if (KvlStreamError(source) != 0 || (k == 0 && offset != 0) || offset < previous || offset > dataLength)
            return HandleDispose(h);
        Set32(b, size_t{header} + 4 + 4ull * k, offset);
        previous = offset;
    }
    if (previous != dataLength) return HandleDispose(h);
    if (dataLength > 0 && KvlStreamRead(source, b + header + 8 + 4ull * count, dataLength) != 0)
        return HandleDispose(h);
    return h;
}

uint32_t IndexedListWrite(KvlHandle list, KvlStream *destination, int32_t wordWidth) {
    Shape s;
    if (!ShapeOf(list, &s)) return 0;
    uint32_t word = wordWidth == kIndexedListWordWidth16 ? 2 : 4;
    // An owner header that does not split into whole words of this width has no stored form.
    if ((s.header - 4) % word != 0) return 0;
    uint32_t stored = static_cast<uint32_t>(s.size - 2);
    if (destination == nullptr) return stored;

    const uint8_t *b = static_cast<const uint8_t *>(KvlLockHandle(list));
    KvlStreamWriteU32(destination, s.header);
    for (uint32_t at = 4; at < s.header; at += word) {
        if (word == 2) {
            uint16_t v;
            std::memcpy(&v, b + at, 2);
            KvlStreamWriteU16(destination, v);
        } else {
            KvlStreamWriteU32(destination, Get32(b, at));
        }
    }
    // Fits in 16 bits because ShapeOf accepts no count above 32767.
    KvlStreamWriteU16(destination, static_cast<uint16_t>(s.count));
    for (uint32_t k = 0; k <= s.count; ++k) KvlStreamWriteU32(destination, Offset(b, s, k));
    if (s.dataLength > 0) KvlStreamWrite(destination, b + s.data, s.dataLength);
    KvlUnlockHandle(list);
    return KvlStreamError(destination) == 0 ? stored : 0;
}
