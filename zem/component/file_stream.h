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

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "zem/component/registry.h"

#include "platform/stream.h"
#include "snvapi.h"

// The ids, result codes and method tables of the objects: core/base/component_objects.h.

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
