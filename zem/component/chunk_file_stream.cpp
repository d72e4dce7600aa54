/*
 * Serves one chunk of a chunk file as a stream object, and registers the class that makes such
 * objects. OpenFileStreamObject asks the class registry for an instance, which comes back here
 * through FindFileStreamClass and FindFileStreamInterface, then fills in its data, opens it and
 * wraps it as a support-layer stream. From then on the Wrap functions turn stream calls into calls
 * through the object's method table, and those work on the chunk file. The instance's error field
 * gates the slots: it holds kNotOpen before open and after close, and zero between.
 * AddFileStreamModule has to run first, because until the class is registered no instance can be
 * made.
 */
#include "zem/component/chunk_file_stream.h"

#include <cstring>

#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/component_hooks.h"
#include "chunkfile/container.h"
#include "chunkfile/result_codes.h"
#include "zem/component/class_registry.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"

#include "platform/annex_modules.h"
#include "platform/stream.h"
#include "snvapi_annex.h"

const SnvGuid kFileStreamClass = SNV_GUID(0xF0594C50, 0xAE44, 0x11D1, 0xA6, 0xC3, 0x00, 0xA0, 0xC9, 0x8B, 0x9F, 0xF5);
const SnvGuid kFileStreamInterface =
    SNV_GUID(0x6A9CE612, 0x78EC, 0x11D0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);

namespace {

// Counts interface objects, not instances: NewFileStreamInterface raises it and the last Release
// lowers it. FileStreamCanUnload refuses while it is above zero.
int32_t g_live = 0;
// One value shared by all streams. Success does not clear it, so it explains a failure only when
// read right after one; OpenForChunkFile resets it before each opening for that reason.
int32_t g_supportError = 0;

enum : SnvResult {
    kNotOpen = SNV_E_STREAM_NOT_OPEN,
    kCannotOpen = SNV_E_STREAM_OPEN,
    kIoFailed = SNV_E_STREAM_FAILED,
    kEnd = SNV_E_STREAM_END
};
enum : int32_t {
    kSupportNone = 0,
    kSupportGeneral = 101,
    kSupportNoMemory = 102,
    kSupportRead = 104,
    kSupportWrite = 105,
    kSupportNotArrived = 109,
    kSupportBadChunk = 116
};

SnvResult Fail(SnvResult code, int32_t support) {
    g_supportError = support;
    return code;
}

FileStreamData *D(void *self) { return static_cast<FileStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(self))); }

// Every release gives back one reference on the owner, and the last gives back a second, the one
// held for the interface object itself. NewFileStreamInterface takes the matching two. The owner
// is read out first because the object is gone after the free.
uint32_t Release(void *self) {
    auto *object = static_cast<SnvInterfaceObject *>(self);
    SnvInstance *owner = object->owner;
    const int32_t left = --object->refCount;
    if (left == 0) {
        owner->allocator->methods->free(owner->allocator, object);
        --g_live;
        owner->methods->release(owner);
    }
    owner->methods->release(owner);
    return static_cast<uint32_t>(left);
}

// Fills the slots that have no behaviour here. A pending error goes first, so a stream that is not
// open says so in these slots too.
SnvResult NotOffered(void *self) {
    const FileStreamData *d = D(self);
    return d->error != 0 ? d->error : SNV_E_SERVICE_NOT_IMPLEMENTED;
}

// Mode 0 reads and mode 2 writes; other modes are refused. The mode and word are stored before the
// checks, but open and error change only once the chunk file has begun its read or write, so after
// a failed open the slots go on answering the earlier error.
SnvResult Open(void *self, uint32_t mode, uint32_t word) {
    FileStreamData *d = D(self);
    if (d->open != 0) return kCannotOpen;
    d->mode = mode;
    d->word = word;
    if (mode == 0) {
        uint32_t tag = 0, size = 0;
        // Called for its result alone: the tag and size go unused, and the length the stream works
        // with stays the one given to OpenFileStreamObject.
        const int32_t r = GetChunkTagAndSize(d->file, static_cast<int32_t>(d->chunkIndex), &tag, &size);
        if (r == kChunkBadIndex || r == kChunkIndexRange || r == kChunkUnusedEntry)
            return Fail(SNV_E_BAD_ARGUMENT, kSupportBadChunk);
        // Tested before the read begins, so that a chunk whose data is still arriving answers
        // SNV_E_PENDING instead of a plain open failure.
        if (!ChunkAvailable(d->file, static_cast<int32_t>(d->chunkIndex)))
            return Fail(SNV_E_PENDING, kSupportNotArrived);
        if (ChunkReadBegin(d->file, static_cast<int32_t>(d->chunkIndex)) != 0) return kCannotOpen;
    } else if (mode == 2) {
        // Writing has to announce the chunk's length at the start, which is what size holds for a
        // stream being written.
        if (ChunkWriteBegin(d->file, static_cast<int32_t>(d->chunkIndex), static_cast<int32_t>(d->size)) != 0)
            return kCannotOpen;
    } else {
        return Fail(SNV_E_STREAM_MODE, kSupportGeneral);
    }
    // Opened again after a close, the stream starts at the chunk's start, as
    // the chunk file's own read or write does.
    d->position = 0;
    // Until this line error holds the kNotOpen that OpenFileStreamObject or Close put there.
    // Clearing it is what lets the other slots work.
    d->error = 0;
    d->open = 1;
    return SNV_OK;
}

// Ends the chunk file's read or write that Open began. Closing a stream that is already closed
// changes nothing and answers its stored error.
SnvResult Close(void *self) {
    FileStreamData *d = D(self);
    if (d->open == 0 && d->error != 0) return Fail(d->error, kSupportGeneral);
    SnvResult r = SNV_OK;
    if (d->mode == 0) {
        if (ChunkReadEnd(d->file) != 0) r = Fail(SNV_E_BAD_ARGUMENT, kSupportRead);
    } else if (d->mode == 2) {
        if (ChunkWriteEnd(d->file) != 0) r = Fail(SNV_E_BAD_ARGUMENT, kSupportWrite);
    } else {
        r = Fail(SNV_E_STREAM_MODE, kSupportGeneral);
    }
    // Done even when the chunk file reported a failure: the stream counts as closed either way,
    // and the failure is passed on in the result.
    d->open = 0;
    d->error = kNotOpen;
    return r;
}

// Reads from the stream's own position and moves it by the bytes that came. How a short read is
// reported depends on the caller: with actual given the answer is SNV_OK and the count tells,
// without it the answer is kEnd.
SnvResult Read(void *self, void *buffer, uint32_t count, uint32_t *actual) {
    FileStreamData *d = D(self);
    if (d->error != 0) return Fail(d->error, kSupportNone);
    if (d->mode != 0) return Fail(SNV_E_BAD_ARGUMENT, kSupportNone);
    if (buffer == nullptr && count > 0) return Fail(SNV_E_BAD_ARGUMENT, kSupportNone);
    uint32_t n = count;
    // The stream keeps its own position, and SetPosition only changes that number, so the chunk
    // file must be moved there before each read.
    int32_t r = ChunkReadSeek(d->file, d->position);
    if (r == 0) {
        r = ChunkReadBytes(d->file, buffer, &n);
        // Bytes still on their way come back as nothing read with the
        // file's last result saying so: not the chunk's end.
        if (r == 0 && n == 0 && count > 0 && d->file != nullptr && d->file->lastResult == kChunkNotArrived)
            r = kChunkNotArrived;
    }
    // A result of -3 is let through like success, so the bytes counted in n are still delivered
    // and the position still advances.
    if (r != 0 && r != -3) {
        if (r == kChunkNothingLeft) return Fail(kEnd, kSupportNone);
        return Fail(kIoFailed, r == kChunkNotArrived ? kSupportNotArrived : kSupportRead);
    }
    if (n > count) n = count;
    d->position += n;
    if (actual != nullptr) {
        *actual = n;
        return SNV_OK;
    }
    // With 16 bytes asked for and n back as 10, the position moves by 10 and the answer here is
    // kEnd; a caller that passed actual has already left with 10 and SNV_OK.
    return n < count ? kEnd : SNV_OK;
}

// Writes go out in sequence with no seek before them; the position only counts what was written.
// The last argument is ignored.
SnvResult Write(void *self, const void *buffer, uint32_t count, uintptr_t) {
    FileStreamData *d = D(self);
    if (d->error != 0) return Fail(d->error, kSupportGeneral);
    if (d->mode != 2) return Fail(SNV_E_BAD_ARGUMENT, kSupportGeneral);
    if (buffer == nullptr && count > 0) return Fail(SNV_E_BAD_ARGUMENT, kSupportGeneral);
    if (ChunkWriteBytes(d->file, buffer, count) != 0) return Fail(kIoFailed, kSupportWrite);
    d->position += count;
    return SNV_OK;
}

SnvResult GetPosition(void *self, uint32_t *position) {
    const FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    if (position == nullptr) return SNV_E_BAD_ARGUMENT;
    *position = d->position;
    return SNV_OK;
}

SnvResult SetPosition(void *self, uint32_t position) {
    FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    // The position equal to the size is allowed: it is the chunk's end, where a read finds nothing
    // left. The chunk file itself is not touched until the next read.
    if (position > d->size) return kIoFailed;
    d->position = position;
    return SNV_OK;
}

SnvResult GetSize(void *self, uint32_t *size) {
    const FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    if (size == nullptr) return SNV_E_BAD_ARGUMENT;
    // Only a stream opened for reading tells its size. WrapSize relies on this refusal to fall
    // back to the position when writing.
    if (d->mode != 0) return SNV_E_SERVICE_NOT_IMPLEMENTED;
    *size = d->size;
    return SNV_OK;
}

SnvResult GetMode(void *self, uint32_t *mode, uint32_t *word) {
    const FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    if (mode != nullptr) *mode = d->mode;
    if (word != nullptr) *word = d->word;
    return SNV_OK;
}

SnvResult Seek(void *self, int32_t offset, int32_t origin) {
    FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    // Summed in 64 bits so that a 32-bit position plus a signed offset cannot overflow. From
    // position 10 an offset of -20 gives -10, which as an unsigned value is 4294967286 and is
    // refused for a chunk of 100 bytes.
    int64_t to;
    switch (origin) {
    case 0: to = offset; break;
    case 1: to = int64_t{d->position} + offset; break;
    case 2: to = int64_t{d->size} + offset; break;
    default: return kIoFailed;
    }
    // Stored as the unsigned position it names; the check below refuses
    // anything past the end (and a position before the start wraps past it).
    d->position = static_cast<uint32_t>(to);
    return SetPosition(self, d->position);
}

SnvResult NeverDone(void *self, uintptr_t) {
    const FileStreamData *d = D(self);
    if (d->error != 0) return d->error;
    return d->mode == 0 ? kIoFailed : SNV_E_SERVICE_NOT_IMPLEMENTED;
}

// Sets the stored error from outside and returns what went before it: the old error if there was
// one, otherwise the result of closing the stream, which happens first so that the chunk file's
// read or write is ended.
SnvResult SetErrorState(void *self, uint32_t code) {
    FileStreamData *d = D(self);
    if (d->error != 0) {
        const SnvResult old = d->error;
        d->error = code;
        return old;
    }
    const SnvResult r = Close(self);
    // Must follow Close, which leaves kNotOpen in the field and would overwrite the caller's code.
    d->error = code;
    return r;
}

// The order is the slot order of FileStreamMethods. GetSize stands twice, for slots 10 and 15.
const FileStreamMethods kFileStreamTable = {
    SharedQueryInterface, SharedAddRef, Release,    Open,       Close,      Read, NotOffered, Write,
    GetPosition,          SetPosition,  GetSize,    NotOffered, GetMode,    Seek, NeverDone,  GetSize,
    SetErrorState,        NotOffered,   NotOffered, NotOffered, NotOffered,
};

SnvResult NewFileStreamInterface(SnvInstance *owner, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (owner == nullptr || owner->allocator == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *object = static_cast<SnvInterfaceObject *>(
        owner->allocator->methods->alloc(owner->allocator, sizeof(SnvInterfaceObject)));
    if (object == nullptr) return SNV_E_OUT_OF_MEMORY;
    object->methods = &kFileStreamTable;
    object->owner = owner;
    object->refCount = 1;
    // Two references on purpose: one goes with the object's count of 1, the other belongs to the
    // object as a whole. Release gives both back when the count reaches zero.
    owner->methods->addRef(owner);
    owner->methods->addRef(owner);
    ++g_live;
    *out = object;
    return SNV_OK;
}

// ---- the walk and the entries ------------------------------------------------------------

bool Same(const SnvGuid *a, const SnvGuid *b) { return std::memcmp(a, b, sizeof(SnvGuid)) == 0; }

struct Match {
    const SnvGuid *iid;
    SnvResult (*creator)(SnvInstance *, void **);
};
SnvResult MatchInterface(const SnvGuid *, uint32_t, const SnvGuid *iid, uint32_t,
                         SnvResult (*creator)(SnvInstance *, void **), void *context) {
    auto *m = static_cast<Match *>(context);
    // The first match wins. The callback still answers SNV_OK, so it never ends the walk itself.
    if (m->creator == nullptr && Same(iid, m->iid)) m->creator = creator;
    return SNV_OK;
}

struct Info {
    bool found;
    uint32_t size;
    SnvClassConstructor ctor;
    SnvClassDestructor dtor;
};
SnvResult ClassInfo(const SnvGuid *, uint32_t, uint32_t size, SnvClassConstructor ctor, SnvClassDestructor dtor,
                    void *context) {
    *static_cast<Info *>(context) = {true, size, ctor, dtor};
    return 1; // found: the walk ends
}

struct Writer {
    uint8_t *block;
    int32_t count;
};
// Adds one record, or only counts it while block is null, so the same walk can first measure and
// then fill. The fields lie packed at offsets 0, 16, 20 and 36; memcpy is used because the block
// is addressed as bytes.
void Put(Writer *w, const SnvGuid *classId, const SnvGuid *iid) {
    if (w->block != nullptr) {
        uint8_t *record = w->block + static_cast<size_t>(w->count) * sizeof(SnvClassListRecord);
        const uint32_t one = 1;
        std::memcpy(record, classId, 16);
        std::memcpy(record + 16, &one, 4);
        std::memcpy(record + 20, iid, 16);
        std::memcpy(record + 36, &one, 4);
    }
    ++w->count;
}
SnvResult ListClass(const SnvGuid *classId, uint32_t, uint32_t, SnvClassConstructor, SnvClassDestructor,
                    void *context) {
    static const SnvGuid kClassRecord = SNV_IID_CLASS_RECORD;
    Put(static_cast<Writer *>(context), classId, &kClassRecord);
    return SNV_OK;
}
SnvResult ListInterface(const SnvGuid *classId, uint32_t, const SnvGuid *iid, uint32_t,
                        SnvResult (*)(SnvInstance *, void **), void *context) {
    Put(static_cast<Writer *>(context), classId, iid);
    return SNV_OK;
}

SnvResult NoOpConstruct(SnvInstance *) { return SNV_OK; }
void NoOpDestruct(SnvInstance *) {}

// The support layer's side: the object's reads and writes as a stream kind.
void *ObjectOf(KvlStream *s) { return s->impl; }
// An interface object begins with the pointer to its method table, so the object's address is read
// as a pointer to that pointer.
const FileStreamMethods *T(void *object) { return *static_cast<const FileStreamMethods *const *>(object); }

// Passes actual, so a short read comes back as SNV_OK and is turned into kKvlEofErr here by
// comparing the counts. The bytes that did arrive are still reported in got.
int32_t WrapRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    *got = 0;
    const uint32_t count = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(n);
    uint32_t actual = 0;
    const SnvResult r = T(ObjectOf(s))->read(ObjectOf(s), buffer, count, &actual);
    *got = actual;
    if (r == kEnd || (r == SNV_OK && actual < n)) return kKvlEofErr;
    return r == SNV_OK ? 0 : kKvlIoErr;
}
int32_t WrapWrite(KvlStream *s, const void *bytes, size_t n) {
    // Refused whole instead of being cut down, since this function has no way to report a partial
    // write.
    if (n > 0x7FFFFFFFu) return kKvlIoErr;
    return T(ObjectOf(s))->write(ObjectOf(s), bytes, static_cast<uint32_t>(n), 0) == SNV_OK ? 0 : kKvlIoErr;
}
int32_t WrapSeek(KvlStream *s, uint64_t position) {
    if (position > 0xFFFFFFFFu) return kKvlIoErr;
    return T(ObjectOf(s))->setPosition(ObjectOf(s), static_cast<uint32_t>(position)) == SNV_OK ? 0 : kKvlIoErr;
}
uint64_t WrapTell(KvlStream *s) {
    uint32_t at = 0;
    // A refusal leaves at untouched, so a stream in error tells position 0.
    T(ObjectOf(s))->getPosition(ObjectOf(s), &at);
    return at;
}
uint64_t WrapSize(KvlStream *s) {
    uint32_t size = 0;
    if (T(ObjectOf(s))->getSize(ObjectOf(s), &size) != SNV_OK) return WrapTell(s);
    return size;
}
// Closes while the reference is still held, then drops the one OpenFileStreamObject took for the
// stream. With the other already given back, this is normally the last, and it frees the object.
int32_t WrapClose(KvlStream *s) {
    void *object = ObjectOf(s);
    const SnvResult r = T(object)->close(object);
    T(object)->release(object);
    s->impl = nullptr;
    return r == SNV_OK ? 0 : kKvlIoErr;
}
const KvlStreamProcs kWrapProcs = {WrapRead, WrapWrite, WrapSeek, WrapTell, WrapSize, WrapClose};

} // namespace

SnvResult WalkFileStreamClasses(const SnvGuid *filter, FileStreamClassCallback classCallback,
                                FileStreamInterfaceCallback interfaceCallback, void *context) {
    // A null filter means the whole module. A class that is not this one gives SNV_OK with no
    // callback made, so callers must look at their context to learn whether something was found.
    if (filter != nullptr && !Same(filter, &kFileStreamClass)) return SNV_OK;
    if (classCallback != nullptr) {
        const SnvResult r =
            classCallback(&kFileStreamClass, 1, sizeof(FileStreamData), NoOpConstruct, NoOpDestruct, context);
        if (r != SNV_OK) return r;
    }
    if (interfaceCallback == nullptr) return SNV_OK;
    return interfaceCallback(&kFileStreamClass, 1, &kFileStreamInterface, 1, NewFileStreamInterface, context);
}

SnvResult FindFileStreamInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out) {
    if (out == nullptr || classId == nullptr || iid == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    Match m{iid, nullptr};
    WalkFileStreamClasses(classId, nullptr, MatchInterface, &m);
    if (m.creator == nullptr) return SNV_E_NO_INTERFACE;
    return m.creator(owner, out);
}

SnvResult FindFileStreamClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                              SnvClassDestructor *dtor) {
    if (classId == nullptr) return SNV_E_BAD_ARGUMENT;
    Info info{};
    // The walk's result is ignored because ClassInfo ends it with 1, which is no error; found is
    // what tells.
    WalkFileStreamClasses(classId, ClassInfo, nullptr, &info);
    if (!info.found) return SNV_E_NOT_IMPLEMENTED;
    if (dataSize != nullptr) *dataSize = info.size;
    if (ctor != nullptr) *ctor = info.ctor;
    if (dtor != nullptr) *dtor = info.dtor;
    return SNV_OK;
}

SnvResult FileStreamCanUnload(void) { return g_live > 0 ? SNV_E_OBJECTS_ALIVE : SNV_OK; }

SnvResult ListFileStreamClasses(SnvAllocator *allocator, void **block) {
    if (allocator == nullptr || block == nullptr) return SNV_E_BAD_ARGUMENT;
    Writer w{nullptr, 0};
    WalkFileStreamClasses(nullptr, ListClass, ListInterface, &w);
    // The first walk counts two records, the class and its interface, so three are allocated: the
    // extra one is zeroed below and ends the list. The second walk fills the two from the start.
    const size_t bytes = static_cast<size_t>(w.count + 1) * sizeof(SnvClassListRecord);
    w.block = static_cast<uint8_t *>(allocator->methods->alloc(allocator, bytes));
    *block = w.block;
    if (w.block == nullptr) return SNV_E_OUT_OF_MEMORY;
    const int32_t n = w.count;
    w.count = 0;
    WalkFileStreamClasses(nullptr, ListClass, ListInterface, &w);
    std::memset(w.block + static_cast<size_t>(n) * sizeof(SnvClassListRecord), 0, sizeof(SnvClassListRecord));
    return SNV_OK;
}

int32_t FileStreamLiveCount(void) { return g_live; }
int32_t FileStreamSupportError(void) { return g_supportError; }

KvlStream *OpenFileStreamObject(ChunkFile *file, int32_t chunkIndex, uint32_t size, int32_t request) {
    uint32_t mode;
    switch (request) {
    // Request 3 becomes mode 1, which Open refuses. Unlike an unknown request it gets as far as
    // making an object, and leaves a general support error behind.
    case 1: mode = 0; break;
    case 2: mode = 2; break;
    case 3: mode = 1; break;
    default: return nullptr;
    }
    void *object = nullptr;
    uint32_t made = ZemCreateInstance(AsZemGuid(&kFileStreamClass), AsZemGuid(&kFileStreamInterface), &object);
    if (made != SNV_OK || object == nullptr) {
        // The support layer's pending error says why nothing came back.
        g_supportError = made == SNV_E_OUT_OF_MEMORY ? kSupportNoMemory : kSupportGeneral;
        return nullptr;
    }
    *D(object) = {file, static_cast<uint32_t>(chunkIndex), size, 0, 0, 0, 0, kNotOpen};
    KvlStream *stream = nullptr;
    if (T(object)->open(object, mode, 2) == SNV_OK) {
        // The support layer's stream keeps its own reference.
        T(object)->addRef(object);
        // Two references exist here, this function's and the stream's. If no stream can be made,
        // the stream's is dropped in the branch below and this function's at the end, which frees
        // the object; the close comes first so the chunk's read or write is ended.
        stream = KvlStreamNew(&kWrapProcs, object, request == 1 ? kKvlStreamRead : kKvlStreamWrite);
        if (stream == nullptr) {
            T(object)->close(object);
            T(object)->release(object);
            g_supportError = kSupportNoMemory;
        }
    }
    T(object)->release(object);
    return stream;
}

namespace {

KvlStream *OpenForChunkFile(ChunkFile *file, int32_t index, uint32_t size, int32_t request, int32_t *supportError) {
    // A stale error of an earlier stream must not explain this one.
    g_supportError = kSupportNone;
    KvlStream *stream = OpenFileStreamObject(file, index, size, request);
    if (supportError != nullptr) *supportError = stream != nullptr ? kSupportNone : g_supportError;
    return stream;
}

} // namespace

void InstallChunkFileStreams(void) {
    // Static, so that the table outlives this call.
    static const ChunkStreamOpener kOpener = {OpenForChunkFile};
    SetChunkStreamOpener(&kOpener);
}

void InstallChunkComponentHooks(void) {
    // Naming these functions gives the linker a reference to the units that define them, so their
    // load-time setup is linked in as well.
    static const FileObjectHooks kFiles = {ZemCreateFileObject, ZemStreamsCopyInSystem, ZemStreamCopyRange};
    static const ClassRegistryHooks kClasses = {ZemRegistryAddEntry, ZemRegistryEnumerate, ZemCreateInstance,
                                                ZemContextQueryInterface};
    SetFileObjectHooks(&kFiles);
    SetClassRegistryHooks(&kClasses);
}

uint32_t AddFileStreamModule(void) {
    AnnexModule module;
    if (AnnexModuleFromEntries("", EngineModuleRegister, FindFileStreamInterface, FindFileStreamClass,
                               FileStreamCanUnload, ListFileStreamClasses, &module) != kAnnexOpened)
        return kZemOutOfMemory;
    uint32_t r = ZemRegistryAddModule(&module);
    // Needed on success and on failure. ZemRegistryAddModule clears the records and library of a
    // module it accepted, so this closes only what was left with the local copy.
    AnnexModuleClose(&module);
    // A duplicate means the class can already be made, so the opener is installed and success
    // returned just the same.
    if (r != SNV_OK && r != SNV_E_DUPLICATE_CLASS) return r;
    // Its objects can be made now: the chunk container's stream openers use them.
    InstallChunkFileStreams();
    return SNV_OK;
}
