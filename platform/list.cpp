/*
 * Keeps items of one fixed byte size in a single contiguous block that is replaced by a larger one
 * as the list grows. Inserting calls Reserve before the tail is shifted, and appending is an
 * insert at the count. Items are copied in and out as raw bytes, so nothing runs for an item that
 * is removed, and whatever a stored pointer refers to stays the caller's business. Removing and
 * clearing only lower the count; the block is kept for later inserts.
 */
#include "platform/list.h"

#include <cstring>

#include "platform/memory.h"

struct KvlList {
    size_t itemSize;
    int32_t count;
    int32_t capacity;
    uint8_t *items;
};

namespace {

bool Reserve(KvlList *l, int32_t want) {
    if (want <= l->capacity) return true;
    if (want > INT32_MAX / 2) return false;
    // Capacities run 4, 6, 9, 13, 19. Starting at 4 keeps the loop moving, since half of 1 would
    // add nothing, and the limit on `want` keeps the last step within int32_t.
    int32_t cap = l->capacity < 4 ? 4 : l->capacity;
    while (cap < want) cap = cap + cap / 2;
    if (static_cast<size_t>(cap) > SIZE_MAX / l->itemSize) return false;
    auto *items = static_cast<uint8_t *>(KvlNewPtr(static_cast<size_t>(cap) * l->itemSize));
    if (items == nullptr) return false;
    if (l->count != 0) std::memcpy(items, l->items, static_cast<size_t>(l->count) * l->itemSize);
    KvlDisposePtr(l->items);
    l->items = items;
    l->capacity = cap;
    return true;
}

} // namespace

KvlList *KvlListNew(size_t itemSize) {
    // Zero must be refused here because Reserve divides by the item size.
    if (itemSize == 0 || itemSize > 4096) return nullptr;
    auto *l = static_cast<KvlList *>(KvlNewPtrClear(sizeof(KvlList)));
    if (l != nullptr) l->itemSize = itemSize;
    return l;
}

void KvlListDispose(KvlList *list) {
    if (list == nullptr) return;
    KvlDisposePtr(list->items);
    KvlDisposePtr(list);
}

int32_t KvlListCount(const KvlList *list) { return list ? list->count : 0; }
size_t KvlListItemSize(const KvlList *list) { return list ? list->itemSize : 0; }

bool KvlListInsert(KvlList *list, int32_t index, const void *item) {
    if (list == nullptr || item == nullptr || index < 0 || index > list->count) return false;
    if (!Reserve(list, list->count + 1)) return false;
    size_t sz = list->itemSize;
    std::memmove(list->items + (index + 1) * sz, list->items + index * sz, (list->count - index) * sz);
    std::memcpy(list->items + index * sz, item, sz);
    ++list->count;
    return true;
}

bool KvlListAppend(KvlList *list, const void *item) {
    return list != nullptr && KvlListInsert(list, list->count, item);
}

bool KvlListGet(const KvlList *list, int32_t index, void *item) {
    if (list == nullptr || item == nullptr || index < 0 || index >= list->count) return false;
    std::memcpy(item, list->items + static_cast<size_t>(index) * list->itemSize, list->itemSize);
    return true;
}

bool KvlListSet(KvlList *list, int32_t index, const void *item) {
    if (list == nullptr || item == nullptr || index < 0 || index >= list->count) return false;
    std::memcpy(list->items + static_cast<size_t>(index) * list->itemSize, item, list->itemSize);
    return true;
}

bool KvlListRemove(KvlList *list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->count) return false;
    size_t sz = list->itemSize;
    std::memmove(list->items + index * sz, list->items + (index + 1) * sz, (list->count - index - 1) * sz);
    --list->count;
    return true;
}

void KvlListClear(KvlList *list) {
    if (list != nullptr) list->count = 0;
}

// Inserting or removing at or before this index puts another item at the address, even when the
// block stays where it is.
void *KvlListItemAddress(KvlList *list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    return list->items + static_cast<size_t>(index) * list->itemSize;
}
