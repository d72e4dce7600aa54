/*
 * Implements two growable blocks on relocatable handles: an array of fixed-size elements and a
 * byte buffer, both with a small header in front of their data. The two share header offsets but
 * not meanings: an array counts elements, while a buffer measures its end and capacity in bytes
 * from the start of the block. Growth first asks for spare room and falls back to the exact size,
 * and the header changes only after the resize has succeeded. Data addresses are worked out again
 * after a resize, because the block may have moved.
 */
#include "core/base/grow_array.h"

#include <algorithm>
#include <cstring>

#include "core/base/handles.h"

namespace {

// Header fields, in memory and in native order.
constexpr size_t kCount = 16; // GrowArray count; ByteBuffer end
// For an array this is the number of elements that fit; for a buffer it is the size of the whole
// block, header included.
constexpr size_t kCapacity = 20;
constexpr size_t kDataOffset = 24;
// The size below which growing and compacting never take the block, even when the contents need
// less.
constexpr size_t kMinSize = 26;
constexpr size_t kElemSize = 28; // GrowArray only
static_assert(kCount == 16 && kCapacity == 20 && kDataOffset == 24 && kElemSize == 28,
              "the inline append and element access in the header read these fields");

// Blocks stay below 2 GB so that every size fits the 32-bit fields and the
// arithmetic on them cannot wrap.
constexpr int64_t kMaxBlock = 0x7FFFFFFF;

uint8_t *Block(KvlHandle h) { return static_cast<uint8_t *>(KvlHandleData(h)); }

uint32_t Get32(KvlHandle h, size_t at) {
    uint32_t v;
    std::memcpy(&v, Block(h) + at, 4);
    return v;
}
void Set32(KvlHandle h, size_t at, uint32_t v) { std::memcpy(Block(h) + at, &v, 4); }
int16_t Get16(KvlHandle h, size_t at) {
    int16_t v;
    std::memcpy(&v, Block(h) + at, 2);
    return v;
}
// Narrows without a check, so both New functions refuse offsets and sizes above INT16_MAX before
// they store them.
void Set16(KvlHandle h, size_t at, int32_t v) {
    int16_t s = static_cast<int16_t>(v);
    std::memcpy(Block(h) + at, &s, 2);
}

// A block too short for its header is never read: the calls below then answer 0, -1 or null, or do
// nothing.
bool Usable(KvlHandle h, size_t header) { return KvlGetHandleSize(h) >= header; }

// The common widths are stored as one value rather than through a copy routine.
void StoreElement(uint8_t *to, const void *element, int32_t size) {
    switch (size) {
    case 1: std::memcpy(to, element, 1); break;
    case 2: std::memcpy(to, element, 2); break;
    case 4: std::memcpy(to, element, 4); break;
    default: std::memcpy(to, element, static_cast<size_t>(size)); break;
    }
}

} // namespace

// The record size is taken to include one element, which is subtracted to get the minimum size.
// With recordSize 44, dataOffset 40, elementSize 4 and capacity 10, the minimum is 40 and the
// block is 4 * 10 + 40 = 80 bytes.
KvlHandle GrowArrayNew(int32_t recordSize, int32_t dataOffset, int32_t elementSize, int32_t capacity) {
    if (elementSize < 1 || elementSize > INT16_MAX || dataOffset < kGrowArrayHeaderSize || dataOffset > INT16_MAX)
        return nullptr;
    int64_t minSize = std::max<int64_t>(int64_t{recordSize} - elementSize, 0);
    if (minSize > INT16_MAX) return nullptr;
    int64_t cap = std::max(capacity, 0);
    // Worked out in 64 bits, so a large capacity gives a size that the next test can refuse
    // instead of a wrapped one.
    int64_t size = std::max(int64_t{elementSize} * cap + dataOffset, minSize);
    if (size > kMaxBlock) return nullptr;
    // Made directly: the engine's memory-failure flag is left alone here.
    KvlHandle h = KvlNewHandleClear(static_cast<size_t>(size));
    if (h == nullptr) return nullptr;
    Set32(h, kCount, 0);
    Set32(h, kCapacity, static_cast<uint32_t>(cap));
    Set16(h, kDataOffset, dataOffset);
    Set16(h, kMinSize, static_cast<int32_t>(minSize));
    Set16(h, kElemSize, elementSize);
    return h;
}

uint32_t GrowArrayCount(KvlHandle array) { return Usable(array, kGrowArrayHeaderSize) ? Get32(array, kCount) : 0; }
uint32_t GrowArrayCapacity(KvlHandle array) {
    return Usable(array, kGrowArrayHeaderSize) ? Get32(array, kCapacity) : 0;
}
int32_t GrowArrayElementSize(KvlHandle array) {
    return Usable(array, kGrowArrayHeaderSize) ? Get16(array, kElemSize) : 0;
}
int32_t GrowArrayMinimumSize(KvlHandle array) {
    return Usable(array, kGrowArrayHeaderSize) ? Get16(array, kMinSize) : 0;
}

// Makes index a counted element, growing the block if needed. The count rises to index + 1 but is
// never lowered, and the newly counted elements are not written here.
int32_t GrowArrayReserve(KvlHandle array, int32_t index) {
    if (!Usable(array, kGrowArrayHeaderSize) || index < 0) return 0;
    int64_t need = int64_t{index} + 1;
    int64_t capacity = Get32(array, kCapacity);
    int64_t elem = Get16(array, kElemSize);
    int64_t offset = Get16(array, kDataOffset);
    int64_t minSize = Get16(array, kMinSize);
    if (need > capacity) {
        // Half the capacity again (at least one element), then exactly what is needed.
        int64_t generous = std::max<int64_t>(capacity, 2) / 2 + need;
        // With capacity 10 and index 10, need is 11 and generous is 5 + 11 = 16; 4-byte elements
        // at offset 40 then ask for 104 bytes.
        int64_t size = std::max(elem * generous + offset, minSize);
        int64_t granted = 0;
        if (size <= kMaxBlock && HandleResize(array, static_cast<size_t>(size), kResizeGenerous) != nullptr) {
            granted = generous;
        } else {
            size = std::max(elem * need + offset, minSize);
            // When the exact size is refused too, the return comes before capacity or count is
            // touched, so the array is still valid as it was.
            if (size > kMaxBlock || HandleResize(array, static_cast<size_t>(size), kResizeExact) == nullptr) return 0;
            granted = need;
        }
        Set32(array, kCapacity, static_cast<uint32_t>(granted));
    }
    if (need > Get32(array, kCount)) Set32(array, kCount, static_cast<uint32_t>(need));
    return 1;
}

// Answers the index of the new last element, already counted, for the caller to fill; -1 means
// nothing was added.
int32_t GrowArrayAppendRoom(KvlHandle array) {
    if (KvlGetHandleSize(array) < kGrowArrayHeaderSize) return -1;
    uint32_t count = Get32(array, kCount);
    if (count >= static_cast<uint32_t>(INT32_MAX)) return -1;
    if (count >= Get32(array, kCapacity)) {
        // Reserve raises the count itself, which is why only the other branch does so.
        if (GrowArrayReserve(array, static_cast<int32_t>(count)) == 0) return -1;
    } else {
        Set32(array, kCount, count + 1);
    }
    return static_cast<int32_t>(count);
}

// An index equal to the count appends. The element must not lie inside this array, because the
// block is resized and shifted before it is read.
int32_t GrowArrayInsert(KvlHandle array, int32_t index, const void *element) {
    if (!Usable(array, kGrowArrayHeaderSize) || element == nullptr) return 0;
    int32_t count = static_cast<int32_t>(Get32(array, kCount));
    if (index < 0 || index > count || count == INT32_MAX) return 0;
    if (GrowArrayReserve(array, count) == 0) return 0;
    size_t elem = static_cast<size_t>(Get16(array, kElemSize));
    // Fetched only after the reserve, which may have moved the block. With 5 elements and index 2,
    // the three from index 2 on then move up one place.
    uint8_t *at = static_cast<uint8_t *>(GrowArrayAt(array, index));
    std::memmove(at + elem, at, static_cast<size_t>(count - index) * elem);
    StoreElement(at, element, static_cast<int32_t>(elem));
    return 1;
}

// Closes the gap and keeps the capacity: removing index 1 of 5 moves three elements down, and the
// freed room serves later appends.
void GrowArrayRemove(KvlHandle array, int32_t index) {
    if (!Usable(array, kGrowArrayHeaderSize)) return;
    int32_t count = static_cast<int32_t>(Get32(array, kCount));
    if (index < 0 || index >= count) return;
    size_t elem = static_cast<size_t>(Get16(array, kElemSize));
    uint8_t *at = static_cast<uint8_t *>(GrowArrayAt(array, index));
    std::memmove(at, at + elem, static_cast<size_t>(count - 1 - index) * elem);
    Set32(array, kCount, static_cast<uint32_t>(count - 1));
}

void GrowArrayClear(KvlHandle array) {
    if (Usable(array, kGrowArrayHeaderSize)) Set32(array, kCount, 0);
}

// Three 4-byte elements at offset 40 shrink the block to 52 bytes, or to the minimum size if that
// is larger; the capacity becomes 3 either way.
void GrowArrayCompact(KvlHandle array) {
    if (!Usable(array, kGrowArrayHeaderSize)) return;
    int64_t count = Get32(array, kCount);
    int64_t size =
        std::max(int64_t{Get16(array, kElemSize)} * count + Get16(array, kDataOffset), int64_t{Get16(array, kMinSize)});
    // Shrinking keeps the block in place; should it be refused, the array stays as it was.
    if (HandleResize(array, static_cast<size_t>(size), kResizeExact) != nullptr)
        Set32(array, kCapacity, static_cast<uint32_t>(count));
}

// The end starts at dataOffset, which means empty. With recordSize 42, dataOffset 40 and capacity
// 100, the block and the stored capacity are 140 bytes and the end is 40.
KvlHandle ByteBufferNew(int32_t recordSize, int32_t dataOffset, int32_t capacity) {
    if (dataOffset < kByteBufferHeaderSize || dataOffset > INT16_MAX) return nullptr;
    int64_t minSize = std::max<int64_t>(int64_t{recordSize} - 2, 0);
    if (minSize > INT16_MAX) return nullptr;
    int64_t size = std::max(int64_t{dataOffset} + std::max(capacity, 0), minSize);
    if (size > kMaxBlock) return nullptr;
    KvlHandle h = HandleNew(static_cast<size_t>(size), true);
    if (h == nullptr) return nullptr;
    Set32(h, kCount, static_cast<uint32_t>(dataOffset));
    Set32(h, kCapacity, static_cast<uint32_t>(size));
    Set16(h, kDataOffset, dataOffset);
    Set16(h, kMinSize, static_cast<int32_t>(minSize));
    return h;
}

uint32_t ByteBufferEnd(KvlHandle buffer) { return Usable(buffer, kByteBufferHeaderSize) ? Get32(buffer, kCount) : 0; }
uint32_t ByteBufferCapacity(KvlHandle buffer) {
    return Usable(buffer, kByteBufferHeaderSize) ? Get32(buffer, kCapacity) : 0;
}
int32_t ByteBufferMinimumSize(KvlHandle buffer) {
    return Usable(buffer, kByteBufferHeaderSize) ? Get16(buffer, kMinSize) : 0;
}
// The pointer holds only until the buffer is next resized.
uint8_t *ByteBufferData(KvlHandle buffer) {
    return Usable(buffer, kByteBufferHeaderSize) ? Block(buffer) + Get16(buffer, kDataOffset) : nullptr;
}

// Takes an end measured from the block's start, not a data length, so the smallest valid value is
// the data offset. Shortening moves the end alone and keeps the capacity.
int32_t ByteBufferSetLength(KvlHandle buffer, int32_t end) {
    // A negative end stands for a request of 2 GB, which is always refused.
    if (!Usable(buffer, kByteBufferHeaderSize) || end < Get16(buffer, kDataOffset)) return 0;
    int64_t capacity = Get32(buffer, kCapacity);
    if (end > capacity) {
        // With capacity 140 and end 150 this asks for 150 + 70 = 220 bytes; if that is refused,
        // exactly 150 is tried.
        int64_t size = int64_t{end} + std::max<int64_t>(capacity, 2) / 2;
        if (size > kMaxBlock || HandleResize(buffer, static_cast<size_t>(size), kResizeGenerous) == nullptr) {
            size = end;
            if (HandleResize(buffer, static_cast<size_t>(size), kResizeExact) == nullptr) return 0;
        }
        Set32(buffer, kCapacity, static_cast<uint32_t>(size));
    }
    Set32(buffer, kCount, static_cast<uint32_t>(end));
    return 1;
}

void ByteBufferReset(KvlHandle buffer) {
    if (Usable(buffer, kByteBufferHeaderSize)) Set32(buffer, kCount, static_cast<uint32_t>(Get16(buffer, kDataOffset)));
}

// Turns the stored end back into a count of data bytes: end 150 with offset 40 gives 110.
int32_t ByteBufferLength(KvlHandle buffer) {
    if (!Usable(buffer, kByteBufferHeaderSize)) return 0;
    return static_cast<int32_t>(Get32(buffer, kCount)) - Get16(buffer, kDataOffset);
}

void ByteBufferCompact(KvlHandle buffer) {
    if (!Usable(buffer, kByteBufferHeaderSize)) return;
    int64_t size = std::max<int64_t>(Get32(buffer, kCount), Get16(buffer, kMinSize));
    if (HandleResize(buffer, static_cast<size_t>(size), kResizeExact) != nullptr)
        Set32(buffer, kCapacity, static_cast<uint32_t>(size));
}

// Appending zero bytes succeeds even with a null pointer. On failure the end stays where it was,
// so no part of the data is counted.
int32_t ByteBufferAppend(KvlHandle buffer, const void *bytes, int32_t n) {
    if (!Usable(buffer, kByteBufferHeaderSize) || n < 0 || (n > 0 && bytes == nullptr)) return 0;
    int64_t oldEnd = Get32(buffer, kCount);
    // Tested in 64 bits so that the sum still fits the int32_t it is cast to below.
    if (oldEnd + n > kMaxBlock) return 0;
    if (ByteBufferSetLength(buffer, static_cast<int32_t>(oldEnd + n)) == 0) return 0;
    // The old end was read before SetLength replaced it, and the block is looked up afterwards
    // because growing may have moved it.
    uint8_t *to = Block(buffer) + oldEnd;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    if (n <= 4) {
        for (int32_t k = 0; k < n; ++k) to[k] = from[k];
    } else {
        std::memcpy(to, from, static_cast<size_t>(n));
    }
    return 1;
}
