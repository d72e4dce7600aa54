// Record lists: records padded to 4 bytes in one movable handle, with spare
// capacity in both the offset table and the data area so that appends and
// edits rarely reallocate. The score's frame data and sprite span table are
// record lists; the score chunk is the block itself with its header words
// byte-swapped.
//
// Block (native order): total size u32, flags i32, table offset T u32, the
// owner header (T - 12 bytes), count N, table capacity C (> N), data
// capacity D, C offset slots (0..N used), D data bytes.
// Invariant: total size = T + 12 + 4C + D.
//
// Operations work through the handle without locking, so an address they
// answer lasts only until the block next moves. Memory comes from HandleNew /
// HandleResize, so every allocation also leaves its outcome in MemoryFailed().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

enum : int32_t {
    kRecordListOk = 0,
    kRecordListMemoryFailure = 1,
    kRecordListPastEnd = 65535,
    kRecordListDefaultSlots = 1024,
    kRecordListDefaultData = 32768,
};

// headerSize counts the list's own three words (at least 12). C = recordHint
// + 1 (1024 for 0) and D = dataHint (32768 for 0).
KvlHandle RecordListNew(int32_t headerSize, int32_t recordHint, int32_t dataHint, int16_t flags);
// kRecordListOk, or kRecordListMemoryFailure with the list unchanged (also for
// a negative index or length).
int32_t RecordListSet(KvlHandle list, int32_t index, const void *data, int32_t length);
// The whole source as record index; no source stores nothing and answers 0.
int32_t RecordListSetFromHandle(KvlHandle list, int32_t index, KvlHandle source);
// kRecordListOk, kRecordListPastEnd, or kRecordListMemoryFailure. The record
// keeps its first bytes; bytes added at its end are not cleared.
int32_t RecordListResizeItem(KvlHandle list, int32_t index, int32_t length);
// Drops the spare capacity: kRecordListOk or kRecordListMemoryFailure.
int32_t RecordListCompact(KvlHandle list);
KvlHandle RecordListItemToHandle(KvlHandle list, int32_t index);
uint32_t RecordListItemSize(KvlHandle list, int32_t index); // padded length; 0 past the end
void *RecordListItemPtr(KvlHandle list, int32_t index);     // null past the end
uint32_t RecordListCount(KvlHandle list);
int32_t RecordListFlags(KvlHandle list);
uint32_t RecordListTableOffset(KvlHandle list);
uint32_t RecordListTableCapacity(KvlHandle list);
uint32_t RecordListDataCapacity(KvlHandle list);

// 1 when a memory-form block is self-consistent: total size = handle size,
// T >= 12, C > N, T + 12 + 4C + D = total, offsets from 0, never decreasing,
// ending within D.
int32_t RecordListValidate(KvlHandle list);
// Turns the block into its stored form in place (header words and the used
// offsets big-endian; spare slots and data as they stand). 0, with the block
// untouched, when the block is not a consistent list.
int32_t RecordListSwapToFile(KvlHandle list);
// Turns a stored-form block back into the memory form. The block usually
// comes from a file: it is checked as RecordListValidate checks a memory
// block before anything is swapped, and 0 (block untouched) answers a block
// that does not pass.
int32_t RecordListSwapFromFile(KvlHandle list);
// Disposes the list; answers null for the caller's variable.
KvlHandle HandleRelease(KvlHandle list);
