// Lists of the support layer: a growable run of fixed-size items.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvlList;

KvlList *KvlListNew(size_t itemSize); // null when out of memory or itemSize is 0
void KvlListDispose(KvlList *list);   // null is harmless
int32_t KvlListCount(const KvlList *list);
size_t KvlListItemSize(const KvlList *list);
bool KvlListAppend(KvlList *list, const void *item);                // false when out of memory
bool KvlListInsert(KvlList *list, int32_t index, const void *item); // 0..count
bool KvlListGet(const KvlList *list, int32_t index, void *item);    // false when out of range
bool KvlListSet(KvlList *list, int32_t index, const void *item);
bool KvlListRemove(KvlList *list, int32_t index);
void KvlListClear(KvlList *list);
void *KvlListItemAddress(KvlList *list, int32_t index); // valid until the list grows

// Lists of pointers, the common case.
inline bool KvlListAppendPtr(KvlList *list, void *p) { return KvlListAppend(list, &p); }
inline void *KvlListGetPtr(const KvlList *list, int32_t index) {
    void *p = nullptr;
    return KvlListGet(list, index, &p) ? p : nullptr;
}
