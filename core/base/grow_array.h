// Growable arrays of fixed-size elements and growable byte buffers, each in
// one movable block whose first 16 bytes belong to the owner (a script object
// keeps its object header there, so object and elements are one block).
//
// GrowArray block: owner area (16), count u32, capacity u32, data offset i16,
// minimum size i16, element size i16, owner fields up to the data offset,
// then capacity x element size bytes of elements.
// ByteBuffer block: owner area (16), end u32 (from the block start), capacity
// u32 (usable block bytes), data offset i16, minimum size i16, then the data.
//
// The handle never changes; the block may move on every growing call, so
// addresses from GrowArrayAt / ByteBufferData last until the next such call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/memory.h"

enum : int32_t {
    kGrowArrayHeaderSize = 30,  // least data offset of a GrowArray
    kByteBufferHeaderSize = 28, // least data offset of a ByteBuffer
};

// recordSize is the owner's record declared with one element; the block is
// never made smaller than recordSize - elementSize. Null when memory runs out
// or when the layout cannot hold the header (data offset below the header,
// fields that do not fit 16 bits).
KvlHandle GrowArrayNew(int32_t recordSize, int32_t dataOffset, int32_t elementSize, int32_t capacity);
// Makes room for element i and raises the count to i + 1 when lower: 1, or 0
// with the array unchanged when memory runs out.
int32_t GrowArrayReserve(KvlHandle array, int32_t index);
// Room for one more element with the count raised over it: the new
// element's index (its bytes as they were), or -1 with the array unchanged
// when memory runs out or the block holds no array.
int32_t GrowArrayAppendRoom(KvlHandle array);
// The common append, with room left, is a bounds check and a store; only
// growth leaves the inline code, and the element is copied here either way,
// so its address goes nowhere else. (A capacity never reaches 2^31, so
// masking it keeps the count a valid index too.) Index of the new element,
// or -1 when memory runs out.
inline int32_t GrowArrayAppend(KvlHandle array, const void *element) {
    if (__builtin_expect(array == nullptr || element == nullptr || array->size < kGrowArrayHeaderSize, 0)) return -1;
    auto *b = static_cast<uint8_t *>(array->data);
    uint32_t count, capacity;
    std::memcpy(&count, b + 16, 4);
    std::memcpy(&capacity, b + 20, 4);
    int32_t at;
    if (__builtin_expect(count < (capacity & 0x7FFFFFFFu), 1)) {
        uint32_t next = count + 1;
        std::memcpy(b + 16, &next, 4);
        at = static_cast<int32_t>(count);
    } else {
        at = GrowArrayAppendRoom(array);
        if (at < 0) return -1;
        b = static_cast<uint8_t *>(array->data);
    }
    int16_t offset, elem;
    std::memcpy(&offset, b + 24, 2);
    std::memcpy(&elem, b + 28, 2);
    uint8_t *to = b + offset + static_cast<size_t>(at) * static_cast<size_t>(elem);
    // A wide fixed copy only where the element may be that wide: inlined
    // beside a smaller local, the branch folds away instead of reading past it.
    const size_t room = __builtin_object_size(element, 0);
    if (__builtin_expect(elem == 4, 1)) std::memcpy(to, element, 4);
    else if (elem == 8 && room >= 8) std::memcpy(to, element, 8);
    else if (elem == 16 && room >= 16) std::memcpy(to, element, 16);
    else std::memcpy(to, element, static_cast<size_t>(elem));
    return at;
}
// index 0..count; elements index.. move up by one. 1, or 0 (array unchanged).
int32_t GrowArrayInsert(KvlHandle array, int32_t index, const void *element);
// index below count; later elements move down by one. Other indexes are ignored.
void GrowArrayRemove(KvlHandle array, int32_t index);
void GrowArrayClear(KvlHandle array);
void GrowArrayCompact(KvlHandle array);
uint32_t GrowArrayCount(KvlHandle array);
uint32_t GrowArrayCapacity(KvlHandle array);
int32_t GrowArrayElementSize(KvlHandle array);
int32_t GrowArrayMinimumSize(KvlHandle array);
// Address of element index (below the count) inside the block, or null.
__attribute__((always_inline)) inline void *GrowArrayAt(KvlHandle array, int32_t index) {
    if (array == nullptr || array->size < kGrowArrayHeaderSize || index < 0) return nullptr;
    auto *b = static_cast<uint8_t *>(array->data);
    uint32_t count;
    int16_t offset, elem;
    std::memcpy(&count, b + 16, 4);
    if (static_cast<uint32_t>(index) >= count) return nullptr;
    std::memcpy(&offset, b + 24, 2);
    std::memcpy(&elem, b + 28, 2);
    return b + offset + static_cast<size_t>(index) * static_cast<size_t>(elem);
}

// recordSize is the owner's record declared with 2 data bytes. Sets the
// memory-failure flag.
KvlHandle ByteBufferNew(int32_t recordSize, int32_t dataOffset, int32_t capacity);
// New end, counted from the block start: 1, or 0 with the buffer unchanged
// when memory runs out (or the end lies below the data offset).
int32_t ByteBufferSetLength(KvlHandle buffer, int32_t end);
void ByteBufferReset(KvlHandle buffer);
int32_t ByteBufferLength(KvlHandle buffer);
void ByteBufferCompact(KvlHandle buffer);
// The n bytes go at the old end: 1, or 0 with the buffer unchanged.
int32_t ByteBufferAppend(KvlHandle buffer, const void *bytes, int32_t n);
uint32_t ByteBufferEnd(KvlHandle buffer);
uint32_t ByteBufferCapacity(KvlHandle buffer);
int32_t ByteBufferMinimumSize(KvlHandle buffer);
uint8_t *ByteBufferData(KvlHandle buffer); // first data byte inside the block
