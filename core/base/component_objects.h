// The component layer's object interfaces as plain declarations: the class
// and interface ids, the result codes, and the method tables of the byte
// stream, the file object, the dictionary, the allocator and the progress
// object. Nothing here does anything: the classes, the registry and the
// context that make and answer these objects are the component layer's
// (zem/component/); the chunk files below it use the objects through these
// tables only, and reach the layer's functions through the hooks it fills
// (chunkfile/component_hooks.h).
#pragma once

#include <cstdint>

// Component result codes.
enum : uint32_t {
    kZemOk = 0,
    kZemBadArgument = 0x80040001u,
    kZemOutOfMemory = 0x80040002u,
    kZemInUse = 0x80040003u, // a module cannot unload while its objects live
    kZemNotImplemented = 0x80040005u,
    kZemKeyMissing = 0x8004002Au,
    kZemNoSuchClass = 0x80040154u, // no class of that id is registered
    kZemPending = 0x800412E0u,
    kZemNoNetService = 0x80041090u,
    kZemNotImplementedService = 0x80004001u,
};

// Stream and file-object result codes.
enum : uint32_t {
    kZemFileNotFound = 0x80040006u,
    kZemIoError = 0x80040053u,
    kZemEndOfData = 0x80040054u,
    kZemPermission = 0x80040055u,
    kZemNoSuchInterface = 0x80040051u,
    kZemWriteBeyondRoom = 0x80040058u,
    kZemNotSupportedHere = 0x80040059u, // a copy inside the system was refused before any byte moved
    kZemNotArrived = kZemPending,       // 0x800412E0: the bytes have not arrived yet
    kZemNetInterrupted = 0x80045208u,   // the transfer was stopped before the bytes came
};

struct ZemGuid {
    uint8_t bytes[16];
};
bool ZemSameGuid(const ZemGuid *a, const ZemGuid *b); // false when either is null

extern const ZemGuid kZemFileObjectInterface; // {A7EBAA8A-78EC-11D0-9037-00059A20195A}
extern const ZemGuid kZemStreamInterface;
extern const ZemGuid kZemDictionaryInterface;
extern const ZemGuid kZemLocalFileClass; // {D394EB1A-78EC-11D0-9037-00059A20195A}
extern const ZemGuid kZemNetFileClass;   // {41E3BA47-212E-11D0-BE97-00AA00B4D34D}
// {AB9D9921-7F02-2F99-487F-080007160DC3}. Blocks are movable handles.
extern const ZemGuid kZemAllocatorInterface;
// {AC887DDF-0010-5906-0000-080007377A34}: progress reports of long work.
extern const ZemGuid kZemProgressInterface;

struct ZemStream;
struct ZemFileObject;
struct ZemDictionary;

// Stream open modes: 0 read, 1 read and write, 2 write. Access: 1 network, 2 file.
struct ZemStreamMethods {
    uint32_t (*queryInterface)(ZemStream *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemStream *self);
    uint32_t (*release)(ZemStream *self);
    uint32_t (*open)(ZemStream *self, int32_t mode, int32_t access);
    uint32_t (*close)(ZemStream *self);
    uint32_t (*read)(ZemStream *self, void *buffer, uint32_t count, uint32_t *got);
    uint32_t (*peek)(ZemStream *self, void *buffer, uint32_t count, uint32_t *got);
    uint32_t (*write)(ZemStream *self, const void *bytes, uint32_t count, uint32_t *put);
    uint32_t (*tell)(ZemStream *self, uint32_t *position);
    uint32_t (*seek)(ZemStream *self, uint32_t position);
    uint32_t (*size)(ZemStream *self, uint32_t *bytes);
    uint32_t (*flush)(ZemStream *self);
    uint32_t (*mode)(ZemStream *self, int32_t *mode, int32_t *access);
    uint32_t (*seekRelative)(ZemStream *self, int32_t delta, int32_t origin); // origin 1: from here
    uint32_t (*setSize)(ZemStream *self, uint32_t bytes);
    uint32_t (*bytesAvailable)(ZemStream *self, uint32_t *count);
    uint32_t (*propertyDictionary)(ZemStream *self, ZemDictionary **out);
};

struct ZemStream {
    const ZemStreamMethods *methods;
    void *owner;
    uint32_t refCount;
};

struct ZemFileObjectMethods {
    uint32_t (*queryInterface)(ZemFileObject *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemFileObject *self);
    uint32_t (*release)(ZemFileObject *self);
    uint32_t (*setName)(ZemFileObject *self, const uint8_t *lengthPrefixedPath);
    uint32_t (*openStream)(ZemFileObject *self, int32_t flags, ZemStream **out);
    uint32_t (*size)(ZemFileObject *self, uint32_t *bytes);
    uint32_t (*createFile)(ZemFileObject *self);
};

struct ZemFileObject {
    const ZemFileObjectMethods *methods;
    void *owner;
    uint32_t refCount;
};

// Value types of a dictionary: 3 32-bit integer, 6 boolean, 8 fixed bytes,
// 9 zero-terminated text.
enum : int32_t { kZemValueInteger = 3, kZemValueBoolean = 6, kZemValueBytes = 8, kZemValueText = 9 };

struct ZemDictionaryMethods {
    uint32_t (*queryInterface)(ZemDictionary *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemDictionary *self);
    uint32_t (*release)(ZemDictionary *self);
    uint32_t (*get)(ZemDictionary *self, int32_t type, void *buffer, uint32_t bufferSize, const char *key);
    uint32_t (*size)(ZemDictionary *self, const char *key, uint32_t *bytes);
    uint32_t (*set)(ZemDictionary *self, int32_t type, const void *data, uint32_t size, const char *key);
};

struct ZemDictionary {
    const ZemDictionaryMethods *methods;
    void *owner;
    uint32_t refCount;
};

// Makes an instance of a class and answers the interface asked for with one
// reference; kZemNotImplemented when the class does not offer it.
typedef uint32_t (*ZemCreateInstanceProc)(const ZemGuid *iid, void **out);
// Called for every (class, interface) of a registry walk; a non-zero answer
// ends the walk and is the walk's answer.
typedef uint32_t (*ZemEnumerateProc)(ZemDictionary *entry, const ZemGuid *classId, const ZemGuid *iid, void *data);

struct ZemAllocator;
struct ZemAllocatorMethods {
    uint32_t (*queryInterface)(ZemAllocator *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemAllocator *self);
    uint32_t (*release)(ZemAllocator *self);
    void *(*allocate)(ZemAllocator *self, uint32_t bytes); // a block, or null
    void (*free)(ZemAllocator *self, void *block);
    void (*freeOther)(ZemAllocator *self, void *block); // the same release by its second slot
    void *(*lock)(ZemAllocator *self, void *block);
    void (*unlock)(ZemAllocator *self, void *block);
};
struct ZemAllocator {
    const ZemAllocatorMethods *methods;
    void *owner;
    uint32_t refCount;
};

struct ZemProgress;
struct ZemProgressMethods {
    uint32_t (*queryInterface)(ZemProgress *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemProgress *self);
    uint32_t (*release)(ZemProgress *self);
    uint32_t (*report)(ZemProgress *self, uint32_t left, uint32_t total);
};
struct ZemProgress {
    const ZemProgressMethods *methods;
    void *owner;
    uint32_t refCount;
};
