// File objects and byte streams over local files, and network files whose
// bytes arrive over time: from the network for http and https addresses,
// else from a local copy.
#include "zem/component/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chunkfile/component_hooks.h"
#include "core/base/component_codes.h"
#include "zem/packages/net_fetch.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "snvapi_annex.h"

// The interface every object answers besides its own.
static const ZemGuid kZemUnknownInterface = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

int32_t gAlive = 0;
ZemLocalStreamFactory gFactory = nullptr;
void *gFactoryContext = nullptr;

bool SameGuid(const ZemGuid *a, const ZemGuid &b) { return a != nullptr && std::memcmp(a->bytes, b.bytes, 16) == 0; }

// ---- arrival of network files ---------------------------------------------------

struct Arrival {
    uint32_t start;
    uint32_t rate;
    uint64_t since;
    std::string address;
};

std::map<std::string, Arrival> &Arrivals() {
    static auto *table = new std::map<std::string, Arrival>();
    return *table;
}

const char *kDefaultKey = "\001(default)";

// ---- dictionary ------------------------------------------------------------------

constexpr int kDictSlots = 4;
constexpr uint32_t kDictValueMax = 4096;

struct DictSlot {
    char key[64];
    int32_t type;
    uint32_t size;
    uint8_t *value;
};

struct DictImpl {
    ZemDictionary base;
    DictSlot slots[kDictSlots];
};

DictImpl *DictOf(ZemDictionary *d) { return reinterpret_cast<DictImpl *>(d); }

DictSlot *FindSlot(DictImpl *d, const char *key) {
    if (key == nullptr) return nullptr;
    for (DictSlot &s : d->slots)
        if (s.value != nullptr && std::strncmp(s.key, key, sizeof s.key) == 0) return &s;
    return nullptr;
}

uint32_t DictQuery(ZemDictionary *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!SameGuid(iid, kZemDictionaryInterface) && !SameGuid(iid, kZemUnknownInterface)) return kZemNoSuchInterface;
    self->methods->addRef(self);
    *out = self;
    return kZemOk;
}

uint32_t DictAddRef(ZemDictionary *self) { return ++self->refCount; }

uint32_t DictRelease(ZemDictionary *self) {
    if (--self->refCount != 0) return self->refCount;
    for (DictSlot &s : DictOf(self)->slots) KvlDisposePtr(s.value);
    KvlDisposePtr(self);
    --gAlive;
    return 0;
}

uint32_t DictGet(ZemDictionary *self, int32_t type, void *buffer, uint32_t bufferSize, const char *key) {
    DictSlot *s = FindSlot(DictOf(self), key);
    if (s == nullptr || s->type != type) return kZemKeyMissing;
    if (buffer == nullptr || bufferSize < s->size) return kZemBadArgument;
    std::memcpy(buffer, s->value, s->size);
    return kZemOk;
}

uint32_t DictSize(ZemDictionary *self, const char *key, uint32_t *bytes) {
    DictSlot *s = FindSlot(DictOf(self), key);
    if (bytes) *bytes = s ? s->size : 0;
    return s ? kZemOk : kZemKeyMissing;
}

uint32_t DictSet(ZemDictionary *self, int32_t type, const void *data, uint32_t size, const char *key) {
    if (key == nullptr || std::strlen(key) >= sizeof(DictSlot::key) || size > kDictValueMax ||
        (data == nullptr && size != 0))
        return kZemBadArgument;
    DictImpl *d = DictOf(self);
    DictSlot *s = FindSlot(d, key);
    if (s == nullptr)
        for (DictSlot &free : d->slots)
            if (free.value == nullptr) {
                s = &free;
                break;
            }
    if (s == nullptr) return kZemOutOfMemory;
    auto *copy = static_cast<uint8_t *>(KvlNewPtr(size == 0 ? 1 : size));
    if (copy == nullptr) return kZemOutOfMemory;
    if (size != 0) std::memcpy(copy, data, size);
    KvlDisposePtr(s->value);
    std::memset(s->key, 0, sizeof s->key);
    std::strncpy(s->key, key, sizeof s->key - 1);
    s->type = type;
    s->size = size;
    s->value = copy;
    return kZemOk;
}

const ZemDictionaryMethods kDictMethods = {DictQuery, DictAddRef, DictRelease, DictGet, DictSize, DictSet};

// ---- streams ------------------------------------------------------------------------

struct StreamImpl {
    ZemStream base;
    FileSpec spec;
    bool network;
    KvlStream *kvl;
    int32_t mode;
    int32_t access;
    NetFetch *fetch; // the bytes of an http or https address, else null
};

StreamImpl *StreamOf(ZemStream *s) { return reinterpret_cast<StreamImpl *>(s); }

// ---- local files through a descriptor ---------------------------------------------
// Chunk reads seek and read once per chunk; positioned reads on a descriptor
// with the size kept here make that one system call instead of several.

// Small reads are served from a read-ahead window, so that reading a run of
// neighbouring chunks costs about what one large read of them would.
constexpr size_t kWindowBytes = 1024 * 1024;
static_assert(kZemDirectReadBytes <= kWindowBytes, "a read the window cannot hold goes straight to the caller");

// Writes go the same way: a container is written as runs of small pieces
// (a chunk's header, its body, the header again with the body's length), so
// neighbouring writes are gathered and handed over in one system call. A
// write inside what is gathered (a header written again) changes it there.
constexpr size_t kGatherBytes = 1024 * 1024;

// A chunk header written just before a body is often written again once the
// body is there: when gathering starts again right where it ended, the last
// bytes gathered are kept at the start of the room, so that such a header
// changes there instead of costing a write of its own.
constexpr size_t kGatherCarry = 64;

struct FdFile {
    int fd;
    uint64_t pos;
    uint64_t size;
    uint8_t *window; // null until the first small read
    uint64_t windowStart;
    size_t windowBytes; // valid bytes in the window
    uint8_t *gather;    // null until the first small write
    uint64_t gatherStart;
    size_t gatherBytes; // bytes waiting to be written from gatherStart
    // Which open file this is (never reused) and how many times it has been
    // written: what another file read ahead from it holds while both match.
    uint64_t serial;
    uint64_t writes;
    // Bytes of a source file read ahead into the gather room past what is
    // gathered: room offsets aheadFrom..aheadTo hold the source's bytes from
    // aheadSource on. Only a copy at the end of what is gathered uses them.
    uint64_t aheadSerial;
    uint64_t aheadWrites;
    uint64_t aheadSource;
    size_t aheadFrom, aheadTo;
};

uint64_t gNextSerial = 0;

int32_t ErrnoToKvl(int e);

// The system's positioned read, or a test's own in its place.
ZemPositionedRead gPread = ::pread;

// Reads the file from `at` into `into` until n bytes are there, the file
// ends, or the system fails; a short read from the system is read on.
int32_t PreadAll(const FdFile *f, uint8_t *into, size_t n, uint64_t at, size_t *got) {
    size_t done = 0;
    int32_t err = 0;
    while (done < n) {
        ssize_t r = gPread(f->fd, into + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = ErrnoToKvl(errno);
            break;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r) < n - done ? static_cast<size_t>(r) : n - done;
    }
    *got = done;
    return err != 0 ? err : done == n ? 0 : kKvlEofErr;
}

void DropWindow(FdFile *f) { f->windowBytes = 0; }

int32_t PwriteAll(FdFile *f, const uint8_t *bytes, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(f->fd, bytes + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? ErrnoToKvl(errno) : kKvlIoErr;
        done += static_cast<size_t>(r);
    }
    return 0;
}

// Hands the gathered bytes to the file.
int32_t FlushGathered(FdFile *f) {
    f->aheadTo = 0;
    if (f->gatherBytes == 0) return 0;
    size_t n = f->gatherBytes;
    f->gatherBytes = 0;
    return PwriteAll(f, f->gather, n, f->gatherStart);
}

// Hands over what is gathered and gathers again from pos, with room for need
// bytes (less than the room). The room may still be missing afterwards: the
// caller looks at f->gather.
int32_t RestartGather(FdFile *f, uint64_t pos, size_t need) {
    const size_t had = f->gatherBytes;
    size_t carry = 0;
    if (had != 0 && pos == f->gatherStart + had) carry = std::min({had, kGatherCarry, kGatherBytes - need});
    int32_t r = FlushGathered(f);
    if (r != 0) return r;
    if (f->gather == nullptr) f->gather = static_cast<uint8_t *>(KvlNewPtr(kGatherBytes));
    if (f->gather == nullptr) carry = 0;
    if (carry != 0) std::memmove(f->gather, f->gather + had - carry, carry);
    f->gatherStart = pos - carry;
    f->gatherBytes = carry;
    return 0;
}

int32_t ErrnoToKvl(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return kKvlFileNotFound;
    case EACCES:
    case EPERM: return kKvlPermission;
    case EROFS: return kKvlWriteProtect;
    case EBUSY:
    case ETXTBSY: return kKvlFileBusy;
    case ENOMEM: return kKvlMemFull;
    default: return kKvlIoErr;
    }
}

// Fills the window from `at` with what the file holds there, up to its
// size: false when there is no room for the window or the system failed
// (the window then holds what came before the failure).
bool FillWindowAt(FdFile *f, uint64_t at) {
    if (f->window == nullptr) f->window = static_cast<uint8_t *>(KvlNewPtr(kWindowBytes));
    if (f->window == nullptr) return false;
    const uint64_t left = f->size > at ? f->size - at : 0;
    size_t got = 0;
    int32_t r = PreadAll(f, f->window, static_cast<size_t>(std::min<uint64_t>(kWindowBytes, left)), at, &got);
    f->windowStart = at;
    f->windowBytes = got;
    return r == 0 || r == kKvlEofErr;
}

bool InWindow(const FdFile *f, uint64_t at, size_t n) {
    return f->windowBytes != 0 && at >= f->windowStart && at - f->windowStart <= f->windowBytes &&
           n <= f->windowBytes - (at - f->windowStart);
}

// A large read usually fills memory just allocated, whose pages the system
// would otherwise supply one fault at a time while it copies: asking for them
// all first costs one call. What the system cannot do here changes nothing.
void PrepareForRead(uint8_t *into, size_t n) {
#if defined(__linux__)
    constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, older headers lack it
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(into) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(into) + n) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, kPopulateWrite);
#else
    (void)into;
    (void)n;
#endif
}

// Reads of kZemDirectReadBytes or more go straight into the caller's memory,
// so that the system's copy is the only one; smaller ones are copied out of
// the window, filled again where a read leaves it. A read that the window
// cannot serve (the file is shorter than it was, the system read short or
// failed, no room for the window) is read straight too, so it ends where the
// file does and answers what the system answered.
int32_t FdRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *f = static_cast<FdFile *>(s->impl);
    *got = 0;
    int32_t gathered = FlushGathered(f);
    if (gathered != 0) return gathered;
    auto *into = static_cast<uint8_t *>(buffer);
    if (n < kZemDirectReadBytes && f->pos <= f->size && n <= f->size - f->pos) {
        if (!InWindow(f, f->pos, n)) FillWindowAt(f, f->pos);
        if (InWindow(f, f->pos, n)) {
            std::memcpy(into, f->window + (f->pos - f->windowStart), n);
            f->pos += n;
            *got = n;
            return 0;
        }
    }
    if (n >= kZemDirectReadBytes) PrepareForRead(into, n);
    int32_t r = PreadAll(f, into, n, f->pos, got);
    f->pos += *got;
    return r;
}

int32_t FdWrite(KvlStream *s, const void *bytes, size_t n) {
    auto *f = static_cast<FdFile *>(s->impl);
    DropWindow(f);
    ++f->writes;
    const auto *p = static_cast<const uint8_t *>(bytes);
    if (n < kGatherBytes) {
        bool joins = f->gatherBytes != 0 && f->pos >= f->gatherStart && f->pos <= f->gatherStart + f->gatherBytes &&
                     f->pos + n <= f->gatherStart + kGatherBytes;
        if (!joins) {
            int32_t r = RestartGather(f, f->pos, n);
            if (r != 0) return r;
        }
        if (f->gather != nullptr) {
            size_t at = static_cast<size_t>(f->pos - f->gatherStart);
            std::memcpy(f->gather + at, p, n);
            if (at + n > f->gatherBytes) f->gatherBytes = at + n;
            f->pos += n;
            if (f->pos > f->size) f->size = f->pos;
            return 0;
        }
    } else {
        int32_t r = FlushGathered(f);
        if (r != 0) return r;
    }
    // No room to gather in (or a piece as large as the room): straight to the file.
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(f->fd, p + done, n - done, static_cast<off_t>(f->pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            f->pos += done;
            if (f->pos > f->size) f->size = f->pos;
            return r < 0 ? ErrnoToKvl(errno) : kKvlIoErr;
        }
        done += static_cast<size_t>(r);
    }
    f->pos += done;
    if (f->pos > f->size) f->size = f->pos;
    return 0;
}

int32_t FdSeek(KvlStream *s, uint64_t position) {
    auto *f = static_cast<FdFile *>(s->impl);
    if (position > static_cast<uint64_t>(INT64_MAX)) return kKvlParamErr;
    // A reader may not seek past the end of what exists.
    if ((s->mode & kKvlStreamWrite) == 0 && position > f->size) return kKvlEofErr;
    f->pos = position;
    return 0;
}

uint64_t FdTell(KvlStream *s) { return static_cast<FdFile *>(s->impl)->pos; }
uint64_t FdSize(KvlStream *s) { return static_cast<FdFile *>(s->impl)->size; }

int32_t FdClose(KvlStream *s) {
    auto *f = static_cast<FdFile *>(s->impl);
    int32_t gathered = FlushGathered(f);
    int r = ::close(f->fd);
    KvlDisposePtr(f->window);
    KvlDisposePtr(f->gather);
    KvlDisposePtr(f);
    if (gathered != 0) return gathered;
    return r == 0 ? 0 : kKvlIoErr;
}

const KvlStreamProcs kFdProcs = {FdRead, FdWrite, FdSeek, FdTell, FdSize, FdClose};

KvlStream *OpenFd(const FileSpec *spec, int32_t kvlMode, int32_t *error) {
    if (!KvlFileSpecValid(spec)) {
        *error = kKvlParamErr;
        return nullptr;
    }
    int fd = ::open(spec->path, kvlMode == kKvlStreamRead ? O_RDONLY : O_RDWR);
    if (fd < 0) {
        *error = ErrnoToKvl(errno);
        return nullptr;
    }
    struct stat st;
    auto *f = static_cast<FdFile *>(KvlNewPtrClear(sizeof(FdFile)));
    if (f == nullptr || ::fstat(fd, &st) != 0) {
        *error = f == nullptr ? kKvlMemFull : ErrnoToKvl(errno);
        KvlDisposePtr(f);
        ::close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->size = static_cast<uint64_t>(st.st_size);
    f->serial = ++gNextSerial;
    KvlStream *s = KvlStreamNew(&kFdProcs, f, kvlMode);
    if (s == nullptr) {
        *error = kKvlMemFull;
        ::close(fd);
        KvlDisposePtr(f);
    }
    return s;
}

// ---- network addresses ----------------------------------------------------------------
// A read view over the bytes of a fetch: any position may be sought, since
// what is not there yet may still come; reads stop at what has arrived.

struct FetchView {
    NetFetch *fetch;
    uint64_t pos;
};

int32_t FetchRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *v = static_cast<FetchView *>(s->impl);
    uint64_t arrived = NetFetchArrived(v->fetch, v->pos + n);
    size_t take = v->pos >= arrived ? 0 : static_cast<size_t>(std::min<uint64_t>(n, arrived - v->pos));
    *got = 0;
    if (take != 0 && !NetFetchCopy(v->fetch, v->pos, buffer, take)) return kKvlIoErr;
    v->pos += take;
    *got = take;
    return take == n ? 0 : kKvlEofErr;
}

int32_t FetchWrite(KvlStream *, const void *, size_t) { return kKvlPermission; }

int32_t FetchSeek(KvlStream *s, uint64_t position) {
    auto *v = static_cast<FetchView *>(s->impl);
    uint64_t size = 0;
    if (NetFetchSize(v->fetch, &size) && position > size) return kKvlEofErr;
    v->pos = position;
    return 0;
}

uint64_t FetchTell(KvlStream *s) { return static_cast<FetchView *>(s->impl)->pos; }

// While the size is not known, nothing short of the largest offset is the end.
uint64_t FetchSize(KvlStream *s) {
    uint64_t size = 0;
    return NetFetchSize(static_cast<FetchView *>(s->impl)->fetch, &size) ? size : UINT32_MAX;
}

int32_t FetchClose(KvlStream *s) {
    KvlDisposePtr(s->impl);
    return 0;
}

const KvlStreamProcs kFetchProcs = {FetchRead, FetchWrite, FetchSeek, FetchTell, FetchSize, FetchClose};

// Zem code of a fetch that ended without all its bytes.
uint32_t FetchFailure(NetFetch *f) {
    if (f == nullptr) return kZemOk; // a local copy arriving over time never fails
    switch (NetFetchState(f)) {
    case kNetFetchInterrupted: return kZemNetInterrupted;
    case kNetFetchFailed: return kZemIoError;
    default: return kZemOk;
    }
}

KvlStream *OpenFetch(StreamImpl *s, int32_t *error) {
    std::string why;
    s->fetch = NetFetchOpen(s->spec.path, &why);
    if (s->fetch == nullptr) {
        *error = kKvlFileNotFound;
        return nullptr;
    }
    auto *v = static_cast<FetchView *>(KvlNewPtrClear(sizeof(FetchView)));
    KvlStream *k = v != nullptr ? KvlStreamNew(&kFetchProcs, v, kKvlStreamRead) : nullptr;
    if (k == nullptr) {
        KvlDisposePtr(v);
        NetFetchRelease(s->fetch);
        s->fetch = nullptr;
        *error = kKvlMemFull;
        return nullptr;
    }
    v->fetch = s->fetch;
    return k;
}

KvlStream *OpenKvl(const FileSpec *spec, int32_t kvlMode, int32_t *error) {
    *error = 0;
    if (gFactory != nullptr) {
        KvlStream *s = gFactory(spec, kvlMode, error, gFactoryContext);
        if (s == nullptr && *error == 0) *error = kKvlFileNotFound;
        return s;
    }
    return OpenFd(spec, kvlMode, error);
}

// Runs a support-library call and turns its error into a Zem code. The
// support library's errors are sticky; a component stream is not, so the
// error is cleared once it has been reported.
uint32_t Report(StreamImpl *s, int32_t err) {
    if (err == 0) return kZemOk;
    KvlStreamClearError(s->kvl);
    return ZemResultOfKvlError(err);
}

uint32_t StreamTotal(StreamImpl *s) {
    uint64_t n = KvlStreamSize(s->kvl);
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

uint32_t StreamPos(StreamImpl *s) {
    uint64_t p = KvlStreamTell(s->kvl);
    return p > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(p);
}

uint32_t StreamQuery(ZemStream *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!SameGuid(iid, kZemStreamInterface) && !SameGuid(iid, kZemUnknownInterface)) return kZemNoSuchInterface;
    self->methods->addRef(self);
    *out = self;
    return kZemOk;
}

uint32_t StreamAddRef(ZemStream *self) { return ++self->refCount; }

uint32_t StreamClose(ZemStream *self) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr) return kZemOk;
    int32_t err = KvlStreamClose(s->kvl);
    s->kvl = nullptr;
    NetFetchRelease(s->fetch);
    s->fetch = nullptr;
    // A sticky error reported earlier is not a failure of the close itself.
    return err == kKvlIoErr ? static_cast<uint32_t>(kZemIoError) : static_cast<uint32_t>(kZemOk);
}

uint32_t StreamRelease(ZemStream *self) {
    if (--self->refCount != 0) return self->refCount;
    StreamClose(self);
    KvlDisposePtr(self);
    --gAlive;
    return 0;
}

uint32_t StreamOpen(ZemStream *self, int32_t mode, int32_t access) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl != nullptr) return kZemOk;
    if (mode < 0 || mode > 2) return kZemBadArgument;
    // An arriving network file can only be read.
    if (s->network && mode != 0) return kZemPermission;
    int32_t err = 0;
    int32_t kvlMode = mode == 0 ? static_cast<int32_t>(kKvlStreamRead) : static_cast<int32_t>(kKvlStreamReadWrite);
    // Opening an address for reading starts its transfer.
    s->kvl = s->network && NetFetchServes(s->spec.path) ? OpenFetch(s, &err) : OpenKvl(&s->spec, kvlMode, &err);
    if (s->kvl == nullptr) return ZemResultOfKvlError(err != 0 ? err : kKvlIoErr);
    s->mode = mode;
    s->access = access;
    return kZemOk;
}

// How far a read may go: the arrived bytes of a network file, else the end.
uint32_t ReadLimit(StreamImpl *s, uint32_t *total, uint64_t want = UINT64_MAX) {
    if (s->fetch != nullptr) {
        uint64_t arrived = NetFetchArrived(s->fetch, want);
        *total = StreamTotal(s);
        return arrived < *total ? static_cast<uint32_t>(arrived) : *total;
    }
    *total = StreamTotal(s);
    return s->network ? ZemNetArrived(s->spec.path, *total) : *total;
}

uint32_t StreamRead(ZemStream *self, void *buffer, uint32_t count, uint32_t *got) {
    StreamImpl *s = StreamOf(self);
    uint32_t dummy;
    if (got == nullptr) got = &dummy;
    *got = 0;
    if (s->kvl == nullptr) return kZemBadArgument;
    if (s->network) {
        uint32_t total = 0;
        uint64_t end = static_cast<uint64_t>(StreamPos(s)) + count;
        uint32_t limit = ReadLimit(s, &total, end);
        if (end > limit && limit < total) {
            uint32_t failed = FetchFailure(s->fetch);
            return failed != kZemOk ? failed : static_cast<uint32_t>(kZemNotArrived);
        }
    }
    size_t n = 0;
    int32_t err = KvlStreamReadSome(s->kvl, buffer, count, &n);
    *got = static_cast<uint32_t>(n);
    if (err == kKvlEofErr) {
        KvlStreamClearError(s->kvl);
        return kZemEndOfData;
    }
    return Report(s, err);
}

uint32_t StreamPeek(ZemStream *self, void *buffer, uint32_t count, uint32_t *got) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr) return kZemBadArgument;
    uint32_t here = StreamPos(s);
    uint32_t r = StreamRead(self, buffer, count, got);
    uint32_t back = Report(s, KvlStreamSeek(s->kvl, here));
    return r != kZemOk ? r : back;
}

uint32_t StreamWrite(ZemStream *self, const void *bytes, uint32_t count, uint32_t *put) {
    StreamImpl *s = StreamOf(self);
    uint32_t dummy;
    if (put == nullptr) put = &dummy;
    *put = 0;
    if (s->kvl == nullptr) return kZemBadArgument;
    if (s->mode == 0) return kZemPermission;
    uint32_t r = Report(s, KvlStreamWrite(s->kvl, bytes, count));
    if (r == kZemOk) *put = count;
    return r;
}

uint32_t StreamTell(ZemStream *self, uint32_t *position) {
    StreamImpl *s = StreamOf(self);
    if (position) *position = 0;
    if (s->kvl == nullptr || position == nullptr) return kZemBadArgument;
    *position = StreamPos(s);
    return kZemOk;
}

uint32_t StreamSeek(ZemStream *self, uint32_t position) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr) return kZemBadArgument;
    return Report(s, KvlStreamSeek(s->kvl, position));
}

uint32_t StreamSize(ZemStream *self, uint32_t *bytes) {
    StreamImpl *s = StreamOf(self);
    if (bytes) *bytes = 0;
    if (s->kvl == nullptr || bytes == nullptr) return kZemBadArgument;
    if (s->fetch != nullptr) {
        uint64_t size = 0;
        NetFetchArrived(s->fetch, UINT64_MAX);
        if (!NetFetchSize(s->fetch, &size)) {
            uint32_t failed = FetchFailure(s->fetch);
            return failed != kZemOk ? failed : static_cast<uint32_t>(kZemNotArrived);
        }
    }
    *bytes = StreamTotal(s);
    return kZemOk;
}

uint32_t StreamFlush(ZemStream *self) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr) return kZemBadArgument;
    if (s->kvl->procs == &kFdProcs) {
        int32_t r = FlushGathered(static_cast<FdFile *>(s->kvl->impl));
        if (r != 0) return ZemResultOfKvlError(r);
    }
    // Seeking in place hands buffered bytes to the file.
    return Report(s, KvlStreamSeek(s->kvl, KvlStreamTell(s->kvl)));
}

uint32_t StreamMode(ZemStream *self, int32_t *mode, int32_t *access) {
    StreamImpl *s = StreamOf(self);
    if (mode) *mode = s->mode;
    if (access) *access = s->access;
    return s->kvl != nullptr ? kZemOk : kZemBadArgument;
}

uint32_t StreamSeekRelative(ZemStream *self, int32_t delta, int32_t origin) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr || origin != 1) return kZemBadArgument;
    int64_t to = static_cast<int64_t>(StreamPos(s)) + delta;
    if (to < 0 || to > UINT32_MAX) return kZemBadArgument;
    return Report(s, KvlStreamSeek(s->kvl, static_cast<uint64_t>(to)));
}

uint32_t StreamSetSize(ZemStream *self, uint32_t bytes) {
    StreamImpl *s = StreamOf(self);
    if (s->kvl == nullptr) return kZemBadArgument;
    if (s->mode == 0) return kZemPermission;
    uint32_t total = StreamTotal(s);
    if (bytes == total) return kZemOk;
    uint32_t here = StreamPos(s);
    uint32_t r;
    if (bytes > total) {
        const uint8_t zero = 0;
        r = Report(s, KvlStreamSeek(s->kvl, bytes - 1));
        if (r == kZemOk) r = Report(s, KvlStreamWrite(s->kvl, &zero, 1));
    } else {
        // The support library's streams cannot shrink; the file is cut by its
        // path once the buffered bytes have been handed to it.
        r = Report(s, KvlStreamSeek(s->kvl, here));
        if (r == kZemOk && s->kvl->procs == &kFdProcs) {
            int32_t flushed = FlushGathered(static_cast<FdFile *>(s->kvl->impl));
            if (flushed != 0) r = ZemResultOfKvlError(flushed);
        }
        if (r == kZemOk && ::truncate(s->spec.path, static_cast<off_t>(bytes)) != 0) r = kZemIoError;
        if (r == kZemOk && s->kvl->procs == &kFdProcs) {
            auto *f = static_cast<FdFile *>(s->kvl->impl);
            f->size = bytes;
            ++f->writes;
            DropWindow(f);
        }
    }
    uint32_t back = Report(s, KvlStreamSeek(s->kvl, here < bytes ? here : bytes));
    return r != kZemOk ? r : back;
}

uint32_t StreamAvailable(ZemStream *self, uint32_t *count) {
    StreamImpl *s = StreamOf(self);
    if (count) *count = 0;
    if (s->kvl == nullptr || count == nullptr) return kZemBadArgument;
    uint32_t total = 0;
    *count = ReadLimit(s, &total);
    // A transfer that ended short answers its failure, not a count that will never grow.
    if (s->fetch != nullptr && *count < total) return FetchFailure(s->fetch);
    return kZemOk;
}

uint32_t StreamDictionary(ZemStream *self, ZemDictionary **out) {
    StreamImpl *s = StreamOf(self);
    if (out == nullptr) return kZemBadArgument;
    *out = ZemNewDictionary();
    if (*out == nullptr) return kZemOutOfMemory;
    if (s->fetch != nullptr) {
        // The bytes of an address go to a local file of their own once all have come.
        std::string cache = NetFetchCacheFile(s->fetch);
        if (!cache.empty())
            (*out)->methods->set(*out, 9, cache.c_str(), static_cast<uint32_t>(cache.size() + 1),
                                 "ZIOKey_NetStreamCacheFile");
        // Where the server's redirects led, for a reader that resolves what
        // the file names against the address it really came from.
        NetFetchArrived(s->fetch, 1);
        const std::string real = NetFetchRealAddress(s->fetch);
        if (!real.empty() && real.size() < kDictValueMax)
            (*out)->methods->set(*out, 9, real.c_str(), static_cast<uint32_t>(real.size() + 1), "tvkey-realurl");
    } else if (s->network && s->kvl != nullptr) {
        // The local copy is the backing file; it is named once all of it has arrived.
        uint32_t total = 0;
        if (ReadLimit(s, &total) == total)
            (*out)->methods->set(*out, 9, s->spec.path,
                                 static_cast<uint32_t>(strnlen(s->spec.path, sizeof s->spec.path) + 1),
                                 "ZIOKey_NetStreamCacheFile");
    }
    if (s->network) {
        auto it = Arrivals().find(s->spec.path);
        if (it != Arrivals().end() && !it->second.address.empty()) {
            const std::string &a = it->second.address;
            (*out)->methods->set(*out, 9, a.c_str(), static_cast<uint32_t>(a.size() + 1), "tvkey-realurl");
        }
    }
    return kZemOk;
}

const ZemStreamMethods kStreamMethods = {
    StreamQuery, StreamAddRef,       StreamRelease, StreamOpen,      StreamClose,      StreamRead,
    StreamPeek,  StreamWrite,        StreamTell,    StreamSeek,      StreamSize,       StreamFlush,
    StreamMode,  StreamSeekRelative, StreamSetSize, StreamAvailable, StreamDictionary,
};

// ---- file objects --------------------------------------------------------------------

struct FileImpl {
    ZemFileObject base;
    FileSpec spec;
    bool network;
    bool named;
    NetFetch *fetch; // the transfer of an address whose size was asked, else null
};

FileImpl *FileOf(ZemFileObject *f) { return reinterpret_cast<FileImpl *>(f); }

uint32_t FileQuery(ZemFileObject *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!SameGuid(iid, kZemFileObjectInterface) && !SameGuid(iid, kZemUnknownInterface)) return kZemNoSuchInterface;
    self->methods->addRef(self);
    *out = self;
    return kZemOk;
}

uint32_t FileAddRef(ZemFileObject *self) { return ++self->refCount; }

uint32_t FileRelease(ZemFileObject *self) {
    if (--self->refCount != 0) return self->refCount;
    NetFetchRelease(FileOf(self)->fetch);
    KvlDisposePtr(self);
    --gAlive;
    return 0;
}

uint32_t FileSetName(ZemFileObject *self, const uint8_t *text) {
    FileImpl *f = FileOf(self);
    if (text == nullptr) return kZemBadArgument;
    // A length byte of 255 means the text runs on to its terminating zero.
    size_t n = text[0];
    if (n == 255) n = strnlen(reinterpret_cast<const char *>(text + 1), 261);
    char path[SNV_FILESPEC_PATH_BYTES];
    if (n == 0 || n >= sizeof path) return kZemBadArgument;
    std::memcpy(path, text + 1, n);
    path[n] = 0;
    if (!KvlFileSpecSet(&f->spec, f->network ? SNV_LOCATION_NETWORK : SNV_LOCATION_LOCAL, path)) return kZemBadArgument;
    NetFetchRelease(f->fetch);
    f->fetch = nullptr;
    f->named = true;
    return kZemOk;
}

uint32_t FileOpenStream(ZemFileObject *self, int32_t, ZemStream **out) {
    FileImpl *f = FileOf(self);
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!f->named) return kZemBadArgument;
    auto *s = static_cast<StreamImpl *>(KvlNewPtrClear(sizeof(StreamImpl)));
    if (s == nullptr) return kZemOutOfMemory;
    ++gAlive;
    s->base.methods = &kStreamMethods;
    s->base.owner = self;
    s->base.refCount = 1;
    s->spec = f->spec;
    s->network = f->network;
    s->mode = -1;
    *out = &s->base;
    return kZemOk;
}

uint32_t FileSize(ZemFileObject *self, uint32_t *bytes) {
    FileImpl *f = FileOf(self);
    if (bytes == nullptr) return kZemBadArgument;
    *bytes = 0;
    if (!f->named) return kZemBadArgument;
    if (f->network && NetFetchServes(f->spec.path)) {
        // The size of an address is the server's word: asking starts the
        // transfer (shared with the streams on it), held until the object
        // goes; pending until the size is known, the failure once it ended short.
        if (f->fetch == nullptr) {
            std::string why;
            f->fetch = NetFetchOpen(f->spec.path, &why);
            if (f->fetch == nullptr) return kZemFileNotFound;
        }
        NetFetchArrived(f->fetch, UINT64_MAX);
        uint64_t size = 0;
        if (!NetFetchSize(f->fetch, &size)) {
            uint32_t failed = FetchFailure(f->fetch);
            return failed != kZemOk ? failed : static_cast<uint32_t>(kZemNotArrived);
        }
        *bytes = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        return kZemOk;
    }
    if (gFactory != nullptr) {
        int32_t err = 0;
        KvlStream *s = OpenKvl(&f->spec, kKvlStreamRead, &err);
        if (s == nullptr) return ZemResultOfKvlError(err);
        uint64_t n = KvlStreamSize(s);
        KvlStreamClose(s);
        *bytes = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        return kZemOk;
    }
    int64_t n = KvlFileSize(&f->spec);
    if (n < 0) return kZemFileNotFound;
    *bytes = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return kZemOk;
}

uint32_t FileCreate(ZemFileObject *self) {
    FileImpl *f = FileOf(self);
    if (!f->named) return kZemBadArgument;
    if (f->network) return kZemPermission;
    return ZemResultOfKvlError(KvlFileCreate(&f->spec));
}

const ZemFileObjectMethods kFileMethods = {FileQuery,      FileAddRef, FileRelease, FileSetName,
                                           FileOpenStream, FileSize,   FileCreate};

} // namespace

uint32_t ZemCreateFileObject(const ZemGuid *classId, const ZemGuid *iid, ZemFileObject **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    bool network;
    if (SameGuid(classId, kZemLocalFileClass)) network = false;
    else if (SameGuid(classId, kZemNetFileClass)) network = true;
    else return kZemBadArgument;
    if (!SameGuid(iid, kZemFileObjectInterface) && !SameGuid(iid, kZemUnknownInterface)) return kZemNoSuchInterface;
    auto *f = static_cast<FileImpl *>(KvlNewPtrClear(sizeof(FileImpl)));
    if (f == nullptr) return kZemOutOfMemory;
    ++gAlive;
    f->base.methods = &kFileMethods;
    f->base.refCount = 1;
    f->network = network;
    *out = &f->base;
    return kZemOk;
}

bool ZemLocalFileObjectSpec(ZemFileObject *file, FileSpec *out) {
    if (file == nullptr || out == nullptr || file->methods != &kFileMethods) return false;
    FileImpl *f = FileOf(file);
    if (!f->named || f->network) return false;
    *out = f->spec;
    return true;
}

namespace {

// ---- a component stream read as a support-library stream ------------------------------
// The engine's component streams and an Annex's streams have the same slots,
// but each is called through its own table's types.

struct ZemSide {
    static uint32_t Read(void *s, void *b, uint32_t n, uint32_t *got) {
        auto *z = static_cast<ZemStream *>(s);
        return z->methods->read(z, b, n, got);
    }
    static uint32_t Seek(void *s, uint32_t at) {
        auto *z = static_cast<ZemStream *>(s);
        return z->methods->seek(z, at);
    }
    static uint32_t Tell(void *s, uint32_t *at) {
        auto *z = static_cast<ZemStream *>(s);
        return z->methods->tell(z, at);
    }
    static uint32_t Size(void *s, uint32_t *n) {
        auto *z = static_cast<ZemStream *>(s);
        return z->methods->size(z, n);
    }
    static void AddRef(void *s) { static_cast<ZemStream *>(s)->methods->addRef(static_cast<ZemStream *>(s)); }
    static void Release(void *s) { static_cast<ZemStream *>(s)->methods->release(static_cast<ZemStream *>(s)); }
};

struct AnnexSide {
    static const SnvStreamMethods *M(void *s) { return *static_cast<const SnvStreamMethods *const *>(s); }
    static uint32_t Read(void *s, void *b, uint32_t n, uint32_t *got) { return M(s)->read(s, b, n, got); }
    static uint32_t Seek(void *s, uint32_t at) { return M(s)->seek(s, at); }
    static uint32_t Tell(void *s, uint32_t *at) { return M(s)->position(s, at); }
    static uint32_t Size(void *s, uint32_t *n) { return M(s)->size(s, n); }
    static void AddRef(void *s) { M(s)->addRef(s); }
    static void Release(void *s) { M(s)->release(s); }
};
static_assert(SNV_E_STREAM_END == kZemEndOfData, "both kinds end alike");

struct ComponentView {
    void *stream;
};

template <typename Side> int32_t ViewRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    void *z = static_cast<ComponentView *>(s->impl)->stream;
    *got = 0;
    while (*got < n) {
        uint32_t want = n - *got > 1u << 30 ? 1u << 30 : static_cast<uint32_t>(n - *got);
        uint32_t part = 0;
        uint32_t r = Side::Read(z, static_cast<uint8_t *>(buffer) + *got, want, &part);
        // A component (an Annex's stream) that claims more than it was asked
        // for is not believed: nothing past the buffer counts as read.
        if (part > want) return kKvlIoErr;
        *got += part;
        if (r == kZemEndOfData || (r == kZemOk && part < want)) return kKvlEofErr;
        if (r != kZemOk) return kKvlIoErr;
    }
    return 0;
}
int32_t ViewWrite(KvlStream *, const void *, size_t) { return kKvlPermission; }
template <typename Side> int32_t ViewSeek(KvlStream *s, uint64_t position) {
    if (position > UINT32_MAX) return kKvlEofErr;
    return Side::Seek(static_cast<ComponentView *>(s->impl)->stream, static_cast<uint32_t>(position)) == kZemOk
               ? 0
               : kKvlEofErr;
}
template <typename Side> uint64_t ViewTell(KvlStream *s) {
    uint32_t at = 0;
    return Side::Tell(static_cast<ComponentView *>(s->impl)->stream, &at) == kZemOk ? at : 0;
}
template <typename Side> uint64_t ViewSize(KvlStream *s) {
    uint32_t n = 0;
    return Side::Size(static_cast<ComponentView *>(s->impl)->stream, &n) == kZemOk ? n : 0;
}
template <typename Side> int32_t ViewClose(KvlStream *s) {
    auto *v = static_cast<ComponentView *>(s->impl);
    Side::Release(v->stream);
    KvlDisposePtr(v);
    return 0;
}
template <typename Side> const KvlStreamProcs kViewProcs = {ViewRead<Side>, ViewWrite,      ViewSeek<Side>,
                                                            ViewTell<Side>, ViewSize<Side>, ViewClose<Side>};

template <typename Side> KvlStream *ReadView(void *stream) {
    if (stream == nullptr) return nullptr;
    auto *v = static_cast<ComponentView *>(KvlNewPtrClear(sizeof(ComponentView)));
    if (v == nullptr) return nullptr;
    KvlStream *s = KvlStreamNew(&kViewProcs<Side>, v, kKvlStreamRead);
    if (s == nullptr) {
        KvlDisposePtr(v);
        return nullptr;
    }
    Side::AddRef(stream);
    v->stream = stream;
    return s;
}

} // namespace

KvlStream *ZemStreamReadView(ZemStream *stream) { return ReadView<ZemSide>(stream); }
KvlStream *AnnexStreamReadView(void *stream) { return ReadView<AnnexSide>(stream); }

ZemDictionary *ZemNewDictionary(void) {
    auto *d = static_cast<DictImpl *>(KvlNewPtrClear(sizeof(DictImpl)));
    if (d == nullptr) return nullptr;
    ++gAlive;
    d->base.methods = &kDictMethods;
    d->base.refCount = 1;
    return &d->base;
}

void ZemNetSimulate(const char *path, uint32_t startBytes, uint32_t bytesPerMillisecond) {
    Arrival &a = Arrivals()[path ? path : kDefaultKey];
    a.start = startBytes;
    a.rate = bytesPerMillisecond;
    a.since = KvlMilliseconds();
}

void ZemNetSimulateAddress(const char *path, const char *realAddress) {
    if (path == nullptr) return;
    auto it = Arrivals().find(path);
    if (it == Arrivals().end()) {
        // An address alone leaves the file arrived in full.
        Arrival a{UINT32_MAX, 0, KvlMilliseconds(), {}};
        it = Arrivals().emplace(path, a).first;
    }
    it->second.address = realAddress ? realAddress : "";
}

void ZemNetSimulateClear(void) { Arrivals().clear(); }

uint32_t ZemNetArrived(const char *path, uint32_t fileSize) {
    auto &table = Arrivals();
    auto it = path ? table.find(path) : table.end();
    if (it == table.end()) it = table.find(kDefaultKey);
    if (it == table.end()) return fileSize;
    const Arrival &a = it->second;
    uint64_t now = KvlMilliseconds();
    uint64_t elapsed = now >= a.since ? now - a.since : 0;
    uint64_t n = a.start + elapsed * a.rate;
    return n < fileSize ? static_cast<uint32_t>(n) : fileSize;
}

void ZemSetPositionedRead(ZemPositionedRead read) { gPread = read != nullptr ? read : ::pread; }

void ZemSetLocalStreamFactory(ZemLocalStreamFactory factory, void *context) {
    gFactory = factory;
    gFactoryContext = context;
}

bool ZemStreamsCopyInSystem(ZemStream *target, ZemStream *source) {
    if (target == nullptr || source == nullptr || target == source) return false;
    if (target->methods != &kStreamMethods || source->methods != &kStreamMethods) return false;
    StreamImpl *t = StreamOf(target), *s = StreamOf(source);
    return t->kvl != nullptr && s->kvl != nullptr && t->kvl->procs == &kFdProcs && s->kvl->procs == &kFdProcs &&
           !t->network && !s->network && t->mode != 0;
}

namespace {

// Below this a system call per copy costs more than it saves: the bytes go
// into the target's gathered writes instead.
constexpr uint32_t kCopyInSystemMin = 256 * 1024;

// Whether the bytes the copy wants are the ones read ahead into the target's
// room, at the place they are to be written.
bool ReadAheadHolds(const FdFile *t, const FdFile *s, uint32_t count) {
    if (t->aheadTo == 0 || t->aheadSerial != s->serial || t->aheadWrites != s->writes) return false;
    if (t->gatherBytes == 0 || t->pos != t->gatherStart + t->gatherBytes) return false;
    const size_t at = t->gatherBytes;
    return at >= t->aheadFrom && at + count <= t->aheadTo && t->aheadSource + (at - t->aheadFrom) == s->pos;
}

// A copy at the end of what the target gathers reads the source from the
// range on into the rest of the room: the bytes pass through memory once, as
// in a plain read-and-write copy, and the next copy from just after the range
// (the source's next chunk, say, written next in the target) finds its bytes
// there already. Other copies take the bytes from the source's window.
uint32_t CopyRangeGathered(FdFile *t, FdFile *s, uint32_t count) {
    if (count > kGatherBytes - kGatherCarry) return kZemNotSupportedHere;
    if (!ReadAheadHolds(t, s, count)) {
        const bool joins = t->gatherBytes != 0 && t->pos >= t->gatherStart &&
                           t->pos <= t->gatherStart + t->gatherBytes && t->pos + count <= t->gatherStart + kGatherBytes;
        if (!joins) {
            int32_t r = RestartGather(t, t->pos, count);
            if (r != 0) return ZemResultOfKvlError(r);
            if (t->gather == nullptr) return kZemNotSupportedHere;
        }
        const size_t at = static_cast<size_t>(t->pos - t->gatherStart);
        const bool inWindow =
            s->windowBytes != 0 && s->pos >= s->windowStart && s->pos + count <= s->windowStart + s->windowBytes;
        if (at == t->gatherBytes && !inWindow) {
            const uint64_t left = s->size - s->pos;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kGatherBytes - at, left));
            size_t done = 0;
            while (done < count) {
                ssize_t n = gPread(s->fd, t->gather + at + done, want - done, static_cast<off_t>(s->pos + done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return ZemResultOfKvlError(ErrnoToKvl(errno));
                if (n == 0) return kZemEndOfData;
                done += static_cast<size_t>(n);
            }
            t->aheadSerial = s->serial;
            t->aheadWrites = s->writes;
            t->aheadSource = s->pos;
            t->aheadFrom = at;
            t->aheadTo = at + done;
        } else {
            if (!inWindow && !FillWindowAt(s, s->pos)) return kZemNotSupportedHere;
            if (s->pos + count > s->windowStart + s->windowBytes) return kZemNotSupportedHere;
            std::memcpy(t->gather + at, s->window + (s->pos - s->windowStart), count);
        }
    }
    const size_t at = static_cast<size_t>(t->pos - t->gatherStart);
    if (at + count > t->gatherBytes) t->gatherBytes = at + count;
    ++t->writes;
    s->pos += count;
    t->pos += count;
    if (t->pos > t->size) t->size = t->pos;
    return kZemOk;
}

} // namespace

uint32_t ZemStreamCopyRange(ZemStream *target, ZemStream *source, uint32_t count) {
    if (!ZemStreamsCopyInSystem(target, source)) return kZemNotSupportedHere;
    auto *t = static_cast<FdFile *>(StreamOf(target)->kvl->impl);
    auto *s = static_cast<FdFile *>(StreamOf(source)->kvl->impl);
    if (s->pos + count > s->size) return kZemEndOfData;
    if (count < kCopyInSystemMin) {
        // The source's own gathered bytes must reach its file before its
        // window is read; the target's window is stale after the write.
        int32_t flushed = FlushGathered(s);
        if (flushed != 0) return ZemResultOfKvlError(flushed);
        DropWindow(t);
        return CopyRangeGathered(t, s, count);
    }
    // What the target has gathered goes first; what it has read ahead is stale after.
    int32_t flushed = FlushGathered(t);
    if (flushed == 0) flushed = FlushGathered(s);
    if (flushed != 0) return ZemResultOfKvlError(flushed);
    DropWindow(t);
    ++t->writes;
    auto in = static_cast<off_t>(s->pos), out = static_cast<off_t>(t->pos);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::copy_file_range(s->fd, &in, t->fd, &out, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && done == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
                return kZemNotSupportedHere;
            return n < 0 ? ZemResultOfKvlError(ErrnoToKvl(errno)) : kZemEndOfData;
        }
        done += static_cast<uint32_t>(n);
    }
    s->pos += count;
    t->pos += count;
    if (t->pos > t->size) t->size = t->pos;
    return kZemOk;
}

uint32_t ZemResultOfKvlError(int32_t e) {
    switch (e) {
    case 0: return kZemOk;
    case kKvlParamErr: return kZemBadArgument;
    case kKvlMemFull: return kZemOutOfMemory;
    case kKvlFileNotFound: return kZemFileNotFound;
    case kKvlIoErr: return kZemIoError;
    case kKvlEofErr: return kZemEndOfData;
    case kKvlPermission: return kZemPermission;
    case kKvlFileBusy: return kZemFileBusy;
    default:
        // Anything else travels in the low 16 bits, which is how the
        // container's mapping reads codes it has no row for.
        return 0x80040000u | (static_cast<uint32_t>(e) & 0xFFFFu);
    }
}

int32_t ZemFileStreamObjectsAlive(void) { return gAlive; }

namespace {

// The chunk files open their containers through these classes. Files are
// read before any player or registry starts (a host's own readers, tests,
// fuzz drivers), so the hooks are in place as soon as the library is.
const bool kFileObjectHooksInstalled = [] {
    static const FileObjectHooks kHooks = {ZemCreateFileObject, ZemStreamsCopyInSystem, ZemStreamCopyRange};
    SetFileObjectHooks(&kHooks);
    return true;
}();

} // namespace
