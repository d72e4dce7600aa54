// The key table: chunk "KEY*", which maps (owner id, tag) to the index of
// the chunk holding that owner's data of that kind. The movie owns its own
// chunks under id 1024, a cast under its own id, a member's media under the
// index of its "CASt" chunk. Also the chunk access by (tag, owner) that the
// loaders and savers use, and a small growable list of 32-bit ids.
//
// The table is one handle holding exactly the chunk body, in memory order:
// {u16 header size 12, u16 entry size 12, u32 capacity, u32 count} and then
// capacity entries {u32 child, u32 owner, u32 tag}, sorted by owner, then tag.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"

enum : uint32_t { kTagKeyTable = FourCC('K', 'E', 'Y', '*') };
enum : int32_t { kMovieOwnerId = 1024 };

KvlHandle KeyTableNew(int32_t capacity);
KvlHandle KeyTableLoad(ChunkFile *f, int32_t index);
// Swaps (when the file is in the other order) and sizes the handle to its
// capacity; refuses a table whose header does not describe its bytes.
int32_t KeyTableConvert(KvlHandle table, int32_t swap, int32_t toMemory);
int32_t KeyTableReserve(KvlHandle table, ChunkFile *f, int32_t index);
int32_t KeyTableWrite(KvlHandle table, ChunkFile *f, int32_t index);
int32_t KeyTableRead(KvlHandle table, int32_t swap, uint32_t maximum, void *buffer, uint32_t *size);
int32_t KeyTableFind(KvlHandle table, int32_t owner, uint32_t tag, int32_t *position);
int32_t KeyTableInsert(KvlHandle table, int32_t position, int32_t child, int32_t owner, uint32_t tag);
void KeyTableRemoveAt(KvlHandle table, int32_t position);
int32_t KeyTableCount(KvlHandle table);
int32_t KeyTableCapacity(KvlHandle table);
bool KeyTableEntryAt(KvlHandle table, int32_t position, int32_t *child, int32_t *owner, uint32_t *tag);
KvlHandle DuplicateHandle(KvlHandle h);

int32_t FindChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner);
int32_t KeyTableAdd(ChunkFile *f, int32_t child, uint32_t tag, int32_t owner);
int32_t KeyTableRemove(ChunkFile *f, uint32_t tag, int32_t owner);
int32_t GetOrAddChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner);
int32_t DeleteChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner);
int32_t WriteChunkBytesByTag(ChunkFile *f, uint32_t tag, int32_t owner, const void *bytes, uint32_t count);
int32_t WriteChunkHandleByTag(ChunkFile *f, uint32_t tag, int32_t owner, KvlHandle h, int32_t dispose);
KvlHandle ReadChunkByTag(ChunkFile *f, uint32_t tag, int32_t owner);
uint32_t ChunkSizeByTag(ChunkFile *f, uint32_t tag, int32_t owner);

int32_t IdListContains(KvlHandle list, int32_t count, uint32_t id);
int32_t IdListAdd(KvlHandle *list, int32_t count, uint32_t id);
