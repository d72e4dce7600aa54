// List objects: the container behind certificates, names, revocation lists,
// certificate lists and attribute sets.
//
// A list object carries one class-specific data record, owns child list
// objects and plain memory blocks, and may itself be the child of one owner,
// with which it then dies. Its class key is a function: its address tells the
// class, and clearing calls it with the data record for the class's own
// clean-up. Errors are upper-layer codes (256 memory, 292 bad object).
#pragma once

#include <cstdint>

typedef void (*ListClassKey)(void *data);

struct ListBlock {
    void *pointer;
    uint32_t size;
};

struct ListObject {
    void *data; // the class's record, zeroed at creation
    uint32_t dataSize;
    uint32_t childCount;
    uint32_t childCapacity;
    ListObject **children;
    uint32_t blockCount;
    uint32_t blockCapacity;
    ListBlock *blocks;
    ListObject *owner;
    ListClassKey classKey;
    ListObject *self;
};

// A new unowned object of the class with a zeroed data record of dataSize
// bytes; 256 when memory runs out (handle null).
int32_t ListObjectNew(ListObject **out, ListClassKey classKey, uint32_t dataSize);
// 0 when object is a live list object of the class, else 292.
int32_t ListObjectCheck(const ListObject *object, ListClassKey classKey);
// Makes child (live, of any class, with no owner yet) a child of owner; 292
// otherwise, 256 when the array cannot grow.
int32_t ListObjectAttach(ListObject *owner, ListObject *child);
// The object takes the block (256 when the array cannot grow; the block is
// then still the caller's).
int32_t ListObjectAddBlock(ListObject *object, void *pointer, uint32_t size);
// A zeroed block of size bytes owned by the object; 256.
int32_t ListObjectAllocBlock(void **out, ListObject *object, uint32_t size);
// Calls the class key with the data, zeroes the data, destroys every child
// and zeroes and frees every block. The object stays usable.
void ListObjectClear(ListObject *object);
// Clears and frees an object that is live and has no owner; in every case the
// handle is set to null.
void ListObjectDestroy(ListObject **handle);
