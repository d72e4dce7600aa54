/*
 * Keeps objects that own a data record, child objects and loose memory blocks, and releases all of
 * it together. An object is recognized by its self pointer, which holds its own address while it
 * is live, and its class by the address of its cleanup function. Destroying an object clears it,
 * and clearing frees its children through the same path, so whole trees go in one call.
 */
#include "pki/list_object.h"

#include "pki/errors.h"
#include "pki/glue.h"

namespace {

constexpr uint32_t kListGrowth = 11;

bool Live(const ListObject *object) { return object != nullptr && object->self == object; }

// Grows an array of T, when full, to count plus kListGrowth entries.
template <typename T> bool MakeRoom(T **array, uint32_t count, uint32_t *capacity) {
    if (count < *capacity) return true;
    // A first entry makes room for 11 and the twelfth for 22. On failure the old array, count and
    // capacity are untouched.
    uint32_t grown = count + kListGrowth;
    auto *block = static_cast<T *>(PkiAlloc(grown * sizeof(T)));
    if (block == nullptr) return false;
    PkiMemCopy(block, *array, count * sizeof(T));
    PkiFreeZeroed(*array);
    *array = block;
    *capacity = grown;
    return true;
}

void FreeObject(ListObject *object) {
    // Must run first, since it does nothing on an object that is no longer live and it still needs
    // the arrays freed below.
    ListObjectClear(object);
    PkiFreeZeroed(object->children);
    PkiFreeZeroed(object->blocks);
    PkiFreeZeroed(object->data);
    object->self = nullptr;
    PkiZero(object, sizeof *object);
    PkiFree(object);
}

} // namespace

int32_t ListObjectNew(ListObject **out, ListClassKey classKey, uint32_t dataSize) {
    *out = nullptr;
    auto *object = static_cast<ListObject *>(PkiAlloc(sizeof(ListObject)));
    if (object == nullptr) return kPkiErrMemory;
    *object = ListObject{};
    if (dataSize != 0) {
        object->data = PkiAlloc(dataSize);
        if (object->data == nullptr) {
            PkiFree(object);
            return kPkiErrMemory;
        }
        PkiMemSet(object->data, 0, dataSize);
    }
    object->dataSize = dataSize;
    object->classKey = classKey;
    // Set once everything is allocated; from here on the object passes the Live test.
    object->self = object;
    *out = object;
    return 0;
}

int32_t ListObjectCheck(const ListObject *object, ListClassKey classKey) {
    return Live(object) && object->classKey == classKey ? 0 : kPkiErrObject;
}

int32_t ListObjectAttach(ListObject *owner, ListObject *child) {
    // A child can have one owner only, otherwise two parents would both free it.
    if (!Live(owner) || !Live(child) || child->owner != nullptr || child == owner) return kPkiErrObject;
    if (!MakeRoom(&owner->children, owner->childCount, &owner->childCapacity)) return kPkiErrMemory;
    owner->children[owner->childCount++] = child;
    child->owner = owner;
    return 0;
}

int32_t ListObjectAddBlock(ListObject *object, void *pointer, uint32_t size) {
    if (!Live(object)) return kPkiErrObject;
    if (!MakeRoom(&object->blocks, object->blockCount, &object->blockCapacity)) return kPkiErrMemory;
    // The object now owns the memory and releases it with PkiFree, so the pointer must come from
    // PkiAlloc and must not be freed by the caller.
    object->blocks[object->blockCount++] = ListBlock{pointer, size};
    return 0;
}

int32_t ListObjectAllocBlock(void **out, ListObject *object, uint32_t size) {
    *out = nullptr;
    // A request for 0 bytes still allocates one, so success always gives a non-null pointer; the
    // recorded size stays 0.
    void *p = PkiAlloc(size != 0 ? size : 1);
    if (p == nullptr) return kPkiErrMemory;
    PkiMemSet(p, 0, size);
    int32_t status = ListObjectAddBlock(object, p, size);
    if (status != 0) {
        // The block never got onto the list, so nobody else would free it.
        PkiFree(p);
        return status;
    }
    *out = p;
    return 0;
}

void ListObjectClear(ListObject *object) {
    if (!Live(object)) return;
    // The cleanup function runs while data, children and blocks are all still intact; the wipe
    // comes after. It is skipped for objects made with dataSize 0.
    if (object->classKey != nullptr && object->data != nullptr) object->classKey(object->data);
    PkiZero(object->data, object->dataSize);
    for (uint32_t i = 0; i < object->childCount; ++i) {
        ListObject *child = object->children[i];
        if (Live(child)) FreeObject(child);
    }
    object->childCount = 0;
    for (uint32_t i = 0; i < object->blockCount; ++i) {
        PkiZero(object->blocks[i].pointer, object->blocks[i].size);
        PkiFree(object->blocks[i].pointer);
    }
    // The arrays keep their capacity and the object stays live, so it can be filled again.
    object->blockCount = 0;
}

void ListObjectDestroy(ListObject **handle) {
    if (handle == nullptr) return;
    ListObject *object = *handle;
    *handle = nullptr;
    // An owned object is left for its owner to free, although the caller's handle is already null
    // by now.
    if (Live(object) && object->owner == nullptr) FreeObject(object);
}
