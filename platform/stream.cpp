// Memory, buffer and file streams, and the shared typed read/write layer.
#include "platform/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/filespec.h"
#include "platform/stream_bytes.h"
#include "snvapi.h"

namespace {

// ---- memory stream over a handle ---------------------------------------------

struct HandleStream {
    // The caller keeps owning this handle; closing the stream frees only this record. Size and
    // data are asked for anew in every call that needs them, so a resize between calls is noticed.
    KvlHandle h;
    // May lie past the end of the handle on a writable stream, see HandleSeek.
    uint64_t pos;
};

int32_t HandleRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *m = static_cast<HandleStream *>(s->impl);
    size_t size = KvlGetHandleSize(m->h);
    // As pos may stand past the end, the subtraction is made only when pos is below size;
    // otherwise it would wrap to a huge count. With size 10, pos 8 and n 4, two bytes are copied,
    // pos becomes 10 and the answer is kKvlEofErr.
    size_t avail = m->pos < size ? size - static_cast<size_t>(m->pos) : 0;
    size_t take = n < avail ? n : avail;
    if (take != 0) std::memcpy(buffer, static_cast<char *>(KvlHandleData(m->h)) + m->pos, take);
    m->pos += take;
    *got = take;
    return take == n ? 0 : kKvlEofErr;
}

int32_t HandleWrite(KvlStream *s, const void *bytes, size_t n) {
    auto *m = static_cast<HandleStream *>(s->impl);
    size_t size = KvlGetHandleSize(m->h);
    // Without this test pos + n could wrap to a small end, skip the growth and copy outside the
    // handle.
    if (n > SIZE_MAX - m->pos) return kKvlMemFull;
    size_t end = static_cast<size_t>(m->pos) + n;
    // The handle only ever grows here, so overwriting bytes in the middle keeps the tail. When
    // growing fails, pos and the data stay as they were.
    if (end > size && !KvlSetHandleSize(m->h, end)) return kKvlMemFull;
    // The data pointer is fetched after the resize, because growing may move the block.
    if (n != 0) std::memcpy(static_cast<char *>(KvlHandleData(m->h)) + m->pos, bytes, n);
    m->pos = end;
    return 0;
}

int32_t HandleSeek(KvlStream *s, uint64_t position) {
    auto *m = static_cast<HandleStream *>(s->impl);
    // A reader may go exactly to the end but no further. A writer may go beyond it, and its next
    // non-empty write grows the handle to cover the gap as well.
    if (position > KvlGetHandleSize(m->h) && (s->mode & kKvlStreamWrite) == 0) return kKvlEofErr;
    m->pos = position;
    return 0;
}

uint64_t HandleTell(KvlStream *s) { return static_cast<HandleStream *>(s->impl)->pos; }
uint64_t HandleSize(KvlStream *s) { return KvlGetHandleSize(static_cast<HandleStream *>(s->impl)->h); }

int32_t HandleClose(KvlStream *s) {
    KvlDisposePtr(s->impl);
    return 0;
}

const KvlStreamProcs kHandleProcs = {HandleRead, HandleWrite, HandleSeek, HandleTell, HandleSize, HandleClose};

// ---- read-only buffer stream --------------------------------------------------

struct BufferStream {
    const uint8_t *bytes;
    size_t size;
    size_t pos;
};

int32_t BufferRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *b = static_cast<BufferStream *>(s->impl);
    // Cannot wrap: BufferSeek refuses positions past size and reads advance by at most avail, so
    // pos never exceeds size.
    size_t avail = b->size - b->pos;
    size_t take = n < avail ? n : avail;
    if (take != 0) std::memcpy(buffer, b->bytes + b->pos, take);
    b->pos += take;
    *got = take;
    return take == n ? 0 : kKvlEofErr;
}

int32_t BufferWrite(KvlStream *, const void *, size_t) { return kKvlPermission; }

int32_t BufferSeek(KvlStream *s, uint64_t position) {
    auto *b = static_cast<BufferStream *>(s->impl);
    if (position > b->size) return kKvlEofErr;
    b->pos = static_cast<size_t>(position);
    return 0;
}

uint64_t BufferTell(KvlStream *s) { return static_cast<BufferStream *>(s->impl)->pos; }
uint64_t BufferSize(KvlStream *s) { return static_cast<BufferStream *>(s->impl)->size; }

int32_t BufferClose(KvlStream *s) {
    KvlDisposePtr(s->impl);
    return 0;
}

const KvlStreamProcs kBufferProcs = {BufferRead, BufferWrite, BufferSeek, BufferTell, BufferSize, BufferClose};

// ---- file stream ----------------------------------------------------------------

int32_t FileRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    FILE *f = static_cast<FILE *>(s->impl);
    size_t r = n == 0 ? 0 : std::fread(buffer, 1, n, f);
    *got = r;
    if (r == n) return 0;
    // fread gives a short count both at the end of the file and on a device failure; ferror tells
    // the two apart.
    return std::ferror(f) ? kKvlIoErr : kKvlEofErr;
}

int32_t FileWrite(KvlStream *s, const void *bytes, size_t n) {
    FILE *f = static_cast<FILE *>(s->impl);
    if (n != 0 && std::fwrite(bytes, 1, n, f) != n) return KvlErrnoToCode(errno);
    return 0;
}

int32_t FileSeek(KvlStream *s, uint64_t position) {
    FILE *f = static_cast<FILE *>(s->impl);
    if (position > static_cast<uint64_t>(INT64_MAX)) return kKvlParamErr;
    if ((s->mode & kKvlStreamWrite) == 0) {
        // A reader may not seek past the end of what exists.
        if (std::fseek(f, 0, SEEK_END) != 0) return kKvlIoErr;
        // fseek itself accepts positions past the end, so the end has to be measured before the
        // reader's position can be checked.
        long end = std::ftell(f);
        if (end < 0 || position > static_cast<uint64_t>(end)) return kKvlEofErr;
    }
    return std::fseek(f, static_cast<long>(position), SEEK_SET) == 0 ? 0 : kKvlIoErr;
}

uint64_t FileTell(KvlStream *s) {
    long p = std::ftell(static_cast<FILE *>(s->impl));
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

uint64_t FileSize(KvlStream *s) {
    FILE *f = static_cast<FILE *>(s->impl);
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
    long end = std::ftell(f);
    // Goes back to the saved position, so that asking for the size does not move the next read or
    // write.
    std::fseek(f, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

int32_t FileClose(KvlStream *s) {
    FILE *f = static_cast<FILE *>(s->impl);
    // fclose writes out what is still buffered, so a failed write may show up only here.
    return std::fclose(f) == 0 ? 0 : kKvlIoErr;
}

const KvlStreamProcs kFileProcs = {FileRead, FileWrite, FileSeek, FileTell, FileSize, FileClose};

// Records err only on a stream that is still healthy, which is what keeps the first error in
// place, and hands it back so that callers can return it directly.
int32_t Fail(KvlStream *s, int32_t err) {
    if (s != nullptr && s->error == 0) s->error = err;
    return err;
}

} // namespace

// Values not listed, 0 included, become kKvlIoErr, so call this only after something has failed.
int32_t KvlErrnoToCode(int e) {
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

// On null the caller still owns impl and must release it, as the three openers below do. The error
// field is not set here: a stream starts healthy because its record comes cleared.
KvlStream *KvlStreamNew(const KvlStreamProcs *procs, void *impl, int32_t mode) {
    if (procs == nullptr) return nullptr;
    auto *s = static_cast<KvlStream *>(KvlNewPtrClear(sizeof(KvlStream)));
    if (s == nullptr) return nullptr;
    s->procs = procs;
    s->impl = impl;
    s->mode = mode;
    return s;
}

KvlStream *KvlStreamOnHandle(KvlHandle h, int32_t mode) {
    if (h == nullptr) return nullptr;
    auto *m = static_cast<HandleStream *>(KvlNewPtrClear(sizeof(HandleStream)));
    if (m == nullptr) return nullptr;
    m->h = h;
    KvlStream *s = KvlStreamNew(&kHandleProcs, m, mode);
    if (s == nullptr) KvlDisposePtr(m);
    return s;
}

const uint8_t *KvlStreamBytes(KvlStream *s, size_t *size) {
    *size = 0;
    if (s == nullptr || s->error != 0) return nullptr;
    // The kind is recognised by the address of its method table, so a stream with any other table
    // gets null. The answer is the start of the data, whatever the current position.
    if (s->procs == &kBufferProcs) {
        auto *b = static_cast<BufferStream *>(s->impl);
        *size = b->size;
        return b->bytes;
    }
    if (s->procs == &kHandleProcs) {
        auto *m = static_cast<HandleStream *>(s->impl);
        *size = KvlGetHandleSize(m->h);
        return static_cast<const uint8_t *>(KvlHandleData(m->h));
    }
    return nullptr;
}

KvlStream *KvlStreamOnBuffer(const void *bytes, size_t n) {
    // Null is accepted with n 0 and makes an empty stream, whose first read of a byte answers
    // kKvlEofErr.
    if (bytes == nullptr && n != 0) return nullptr;
    auto *b = static_cast<BufferStream *>(KvlNewPtrClear(sizeof(BufferStream)));
    if (b == nullptr) return nullptr;
    b->bytes = static_cast<const uint8_t *>(bytes);
    b->size = n;
    KvlStream *s = KvlStreamNew(&kBufferProcs, b, kKvlStreamRead);
    if (s == nullptr) KvlDisposePtr(b);
    return s;
}

KvlStream *KvlStreamOnFile(const FileSpec *spec, int32_t mode, int32_t *error) {
    int32_t dummy;
    if (error == nullptr) error = &dummy;
    *error = 0;
    // Modes are compared whole, not bit by bit. Append is 7, which contains the read and write
    // bits, so such a stream passes the access tests of both KvlStreamReadSome and KvlStreamWrite.
    bool known =
        mode == kKvlStreamRead || mode == kKvlStreamWrite || mode == kKvlStreamReadWrite || mode == kKvlStreamAppend;
    if (spec == nullptr || !known || !KvlFileSpecValid(spec)) {
        *error = kKvlParamErr;
        return nullptr;
    }
    const char *how = mode == kKvlStreamRead     ? "rb"
                      : mode == kKvlStreamWrite  ? "wb"
                      : mode == kKvlStreamAppend ? "a+b"
                                                 : "r+b";
    FILE *f = std::fopen(spec->path, how);
    // "r+b" keeps the contents but fails on a missing file, while "w+b" creates the file but would
    // empty an existing one. It is therefore tried only after ENOENT.
    if (f == nullptr && mode == kKvlStreamReadWrite && errno == ENOENT) f = std::fopen(spec->path, "w+b");
    if (f == nullptr) {
        *error = KvlErrnoToCode(errno);
        return nullptr;
    }
    // What is appended (a log) is in the file as soon as it is written.
    if (mode == kKvlStreamAppend) std::setvbuf(f, nullptr, _IONBF, 0);
    KvlStream *s = KvlStreamNew(&kFileProcs, f, mode);
    if (s == nullptr) {
        // No stream took over f, so it has to be closed here.
        std::fclose(f);
        *error = kKvlMemFull;
    }
    return s;
}

int32_t KvlStreamClose(KvlStream *s) {
    if (s == nullptr) return 0;
    // Runs on a failed stream too, since the kind's own state must be released in any case.
    int32_t err = s->procs->close ? s->procs->close(s) : 0;
    // An earlier error outranks the result of closing. It must be read before the record is freed.
    if (s->error != 0) err = s->error;
    KvlDisposePtr(s);
    return err;
}

int32_t KvlStreamError(const KvlStream *s) { return s == nullptr ? kKvlParamErr : s->error; }
void KvlStreamClearError(KvlStream *s) {
    if (s != nullptr) s->error = 0;
}

int32_t KvlStreamReadSome(KvlStream *s, void *buffer, size_t n, size_t *got) {
    size_t dummy;
    if (got == nullptr) got = &dummy;
    *got = 0;
    if (s == nullptr) return kKvlParamErr;
    if (s->error != 0) return s->error;
    if ((s->mode & kKvlStreamRead) == 0) return Fail(s, kKvlPermission);
    if (buffer == nullptr && n != 0) return Fail(s, kKvlParamErr);
    // A short read is stored as the stream's error too, although the *got bytes are valid. To go
    // on after reaching the end, the caller must first call KvlStreamClearError.
    int32_t err = s->procs->read(s, buffer, n, got);
    return err == 0 ? 0 : Fail(s, err);
}

int32_t KvlStreamRead(KvlStream *s, void *buffer, size_t n) {
    size_t got = 0;
    return KvlStreamReadSome(s, buffer, n, &got);
}

int32_t KvlStreamWrite(KvlStream *s, const void *bytes, size_t n) {
    if (s == nullptr) return kKvlParamErr;
    if (s->error != 0) return s->error;
    if ((s->mode & kKvlStreamWrite) == 0) return Fail(s, kKvlPermission);
    if (bytes == nullptr && n != 0) return Fail(s, kKvlParamErr);
    int32_t err = s->procs->write(s, bytes, n);
    return err == 0 ? 0 : Fail(s, err);
}

int32_t KvlStreamSeek(KvlStream *s, uint64_t position) {
    if (s == nullptr) return kKvlParamErr;
    // Seeking does not revive a failed stream: seeking back after kKvlEofErr needs
    // KvlStreamClearError first.
    if (s->error != 0) return s->error;
    int32_t err = s->procs->seek(s, position);
    return err == 0 ? 0 : Fail(s, err);
}

uint64_t KvlStreamTell(KvlStream *s) { return s == nullptr ? 0 : s->procs->tell(s); }
uint64_t KvlStreamSize(KvlStream *s) { return s == nullptr ? 0 : s->procs->size(s); }

// A 0 may be data or a failure; only KvlStreamError tells which. The wider reads below share this
// rule.
uint8_t KvlStreamReadU8(KvlStream *s) {
    uint8_t b[1] = {0};
    return KvlStreamRead(s, b, 1) == 0 ? b[0] : 0;
}

uint16_t KvlStreamReadU16(KvlStream *s) {
    uint8_t b[2] = {0, 0};
    // The bytes 12 34 (hex) give 0x1234. If just one byte is left, the answer is 0, not half a
    // value.
    if (KvlStreamRead(s, b, 2) != 0) return 0;
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t KvlStreamReadU32(KvlStream *s) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (KvlStreamRead(s, b, 4) != 0) return 0;
    // The upper bytes are widened first: as a plain int, a top byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

int32_t KvlStreamWriteU8(KvlStream *s, uint8_t v) { return KvlStreamWrite(s, &v, 1); }

int32_t KvlStreamWriteU16(KvlStream *s, uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return KvlStreamWrite(s, b, 2);
}

int32_t KvlStreamWriteU32(KvlStream *s, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    return KvlStreamWrite(s, b, 4);
}
