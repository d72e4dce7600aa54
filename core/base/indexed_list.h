// Indexed lists: a sequence of variable-length byte items of exact length in
// one movable handle, behind a header area that belongs to the list's owner.
//
// Block (native order): header size H (u32, counting itself), H - 4 owner
// bytes, count N (u32), N + 1 offsets (u32) from the data start, the data.
// The block is always exactly as large as its fields.
//
// Stored form, written field by field big-endian: H, the owner header as
// 16-bit (width flag 1) or 32-bit (any other flag) words, N as 16 bits, the
// N + 1 offsets, the data. A list that is to be stored holds at most 32767
// items, so no list here grows past that.
//
// The exports 35-39 (IndexedListNew, IndexedListDispose, IndexedListSetItem,
// IndexedListGetItem, IndexedListCount) are declared in snvapi.h. They take
// host input: a null or malformed handle, a negative index or length, or a
// null buffer answers the failure value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "platform/stream.h"
#include "snvapi.h"

enum : int32_t {
    kIndexedListMaxItems = 32767,
    kIndexedListWordWidth16 = 1, // width flag selecting 16-bit owner header words
};
// Largest header size a list may be made with.
enum : uint32_t { kIndexedListMaxHeader = 1u << 20 };

// The item as a new handle, one 0 byte added when terminate is set; null when
// the item is missing or empty or memory runs out.
KvlHandle IndexedListItemToHandle(KvlHandle list, int32_t index, bool terminate);
// Stores the whole contents of source as item index (an empty item for null).
int32_t IndexedListSetFromHandle(KvlHandle *list, int32_t index, KvlHandle source);
// Address and length of item index inside a locked block; null and 0 past the end.
const uint8_t *IndexedListItemSpan(const void *block, int32_t index, size_t *length);
// 1 when both are null, or both blocks have the same size and the same bytes
// from the first one's header size on (owner headers are not compared).
int32_t IndexedListEqual(KvlHandle a, KvlHandle b);
// Reads a stored list of storedLength bytes; null for malformed or truncated
// input or when memory runs out.
KvlHandle IndexedListRead(KvlStream *source, uint32_t storedLength, int32_t wordWidth);
// The stored length; with a null stream only the length is computed. 0 when a
// write fails or the list cannot be stored with this width.
uint32_t IndexedListWrite(KvlHandle list, KvlStream *destination, int32_t wordWidth);
