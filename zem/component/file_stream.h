// The engine's file-object and byte-stream component classes.
//
// A file object names a file (local, or a network address whose bytes are
// read from a local copy as they "arrive") and makes stream objects on it.
// Both are component objects: a method table whose first three slots are
// query interface, add reference and release, and a reference count. Callers
// go through the tables only, so the component layer can adopt the classes
// as they are.
//
// Network kind at an http or https address: the bytes come from the
// network as they arrive (zem/packages/net_fetch.h); the size is pending until the
// server has said it, and a transfer that ends short answers its failure.
//
// Network kind at any other path: the bytes of the backing file become readable over time.
// How many have arrived is set per path (or for every path) by
// ZemNetSimulate: a start count plus a rate in bytes per millisecond of the
// support library's clock. A path with no setting has arrived completely.
// Reads past what has arrived answer kZemPending.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "snvapi.h"
#include "zem/component/registry.h"

// Stream and file-object result codes beyond those of the registry.
enum : uint32_t {
    kZemFileNotFound = 0x80040006u,
    kZemIoError = 0x80040053u,
    kZemEndOfData = 0x80040054u,
    kZemPermission = 0x80040055u,
    kZemNoSuchInterface = 0x80040051u,
    kZemWriteBeyondRoom = 0x80040058u,
    kZemNotArrived = kZemPending, // 0x800412E0: the bytes have not arrived yet
    kZemNetInterrupted = 0x80045208u, // the transfer was stopped before the bytes came
};

extern const ZemGuid kZemFileObjectInterface; // {A7EBAA8A-78EC-11D0-9037-00059A20195A}
extern const ZemGuid kZemStreamInterface;
extern const ZemGuid kZemDictionaryInterface;
extern const ZemGuid kZemLocalFileClass; // {D394EB1A-78EC-11D0-9037-00059A20195A}
extern const ZemGuid kZemNetFileClass;   // {41E3BA47-212E-11D0-BE97-00AA00B4D34D}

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

// Value types of a dictionary: 3 32-bit integer, 8 fixed bytes, 9 zero-terminated text.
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

// Makes an instance of one of the two file-object classes with the file-object
// interface. kZemNoSuchInterface for another interface, kZemBadArgument for
// another class.
uint32_t ZemCreateFileObject(const ZemGuid *classId, const ZemGuid *iid, ZemFileObject **out);
ZemDictionary *ZemNewDictionary(void); // one reference; null when out of memory

// Arrival of network files. A null path sets the default for every path
// without a setting of its own. Arrived bytes at time t are
// start + rate * (t - now at the call), never more than the file's size.
void ZemNetSimulate(const char *path, uint32_t startBytes, uint32_t bytesPerMillisecond);
void ZemNetSimulateAddress(const char *path, const char *realAddress); // "tvkey-realurl" of its streams
void ZemNetSimulateClear(void);
uint32_t ZemNetArrived(const char *path, uint32_t fileSize);

// Where the file objects get their byte streams: the support library's file
// streams unless a test or a fuzz driver puts its own kind in place. The
// factory answers a stream, or null with *error set (a support-library code).
// Reads from a local file of at least this many bytes go straight into the
// reader's memory; smaller ones are served from a read-ahead window of the
// stream's own (at this size one system call costs about what copying the
// bytes out of the window again does).
enum : uint32_t { kZemDirectReadBytes = 256 * 1024 };

// The positioned read the local file streams call (the system's pread); a
// test puts its own in place to make the system's reads short or fail, and
// null puts the system's back.
typedef ssize_t (*ZemPositionedRead)(int fd, void *buffer, size_t count, off_t offset);
void ZemSetPositionedRead(ZemPositionedRead read);

typedef KvlStream *(*ZemLocalStreamFactory)(const FileSpec *spec, int32_t kvlMode, int32_t *error, void *context);
void ZemSetLocalStreamFactory(ZemLocalStreamFactory factory, void *context);

// Copying between two open local files: `count` bytes from the source's
// position to the target's position, both positions advancing. Large counts
// are copied inside the system without passing through memory; small ones
// go into the target's gathered writes, read from the source's file straight
// into the gather room (with what follows them there, for the next copy) or
// taken from the source's read-ahead window. Whether both streams are
// local files this can be done for is asked first; a copy that the system
// refuses before any byte moved answers kZemNotSupportedHere, and the
// caller copies through memory instead.
enum : uint32_t { kZemNotSupportedHere = 0x80040059u };
bool ZemStreamsCopyInSystem(ZemStream *target, ZemStream *source);
uint32_t ZemStreamCopyRange(ZemStream *target, ZemStream *source, uint32_t count);

// The file a named local file object of these classes names; false for
// any other object.
bool ZemLocalFileObjectSpec(ZemFileObject *file, FileSpec *out);
// A read-only support-library stream over a component stream (a reference
// added, dropped when it closes); null when out of memory. Its reads take
// what the component's reads give: a short read is the end, an error of the
// component an I/O error.
KvlStream *ZemStreamReadView(ZemStream *stream);
// The same over a stream an Annex hands the engine (SnvStreamMethods).
KvlStream *AnnexStreamReadView(void *stream);

// Zem code of a support-library stream error (0 for 0).
uint32_t ZemResultOfKvlError(int32_t kvlError);

// Live instances of the classes, for leak checks in tests.
int32_t ZemFileStreamObjectsAlive(void);
