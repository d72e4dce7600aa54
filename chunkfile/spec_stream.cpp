// SpecStream over the engine's file-object classes.
#include "chunkfile/spec_stream.h"

#include <cstring>

#include "chunkfile/component_hooks.h"
#include "chunkfile/result_codes.h"

#include "platform/filespec.h"

namespace {

// Size in bytes of the buffer for a network stream's real address, terminating zero included.
constexpr uint32_t kRealAddressMax = 4096;
// First size tried for the transfer buffer; SpecStreamAllocBuffer may settle for less.
constexpr uint32_t kBufferBytes = 32768;

int32_t Map(uint32_t r) { return MapStreamResult(r); }

} // namespace

bool SpecStreamIsNetwork(const SpecStream *s) { return s != nullptr && s->spec.kind == SNV_LOCATION_NETWORK; }

// Builds a closed stream; SpecStreamOpen must follow before any transfer. The location kind picks
// the file object's class here, once. *out stays null unless every step succeeds, so a failed call
// leaves the caller nothing to dispose.
int32_t SpecStreamCreate(const FileSpec *spec, SpecStream **out) {
    if (out == nullptr) return -50;
    *out = nullptr;
    if (spec == nullptr) return -50;
    auto *s = static_cast<SpecStream *>(KvlNewPtrClear(sizeof(SpecStream)));
    if (s == nullptr) return -108;
    s->mode = -1;
    const ZemGuid *cls = spec->kind == SNV_LOCATION_NETWORK ? &kZemNetFileClass : &kZemLocalFileClass;
    int32_t r = Map(CreateFileObject(cls, &kZemFileObjectInterface, &s->file));
    if (r != 0) {
        // No file object is bound yet, so freeing the record is enough. Once one exists, a failure
        // has to go through SpecStreamDispose, which also releases it.
        KvlDisposePtr(s);
        return r;
    }
    r = SpecStreamSetSpec(s, spec);
    if (r != 0) {
        SpecStreamDispose(s);
        return r;
    }
    *out = s;
    return 0;
}

int32_t SpecStreamSetSpec(SpecStream *s, const FileSpec *spec) {
    if (s == nullptr || spec == nullptr) return -50;
    s->spec = *spec;
    // The file object takes a length-prefixed path: at most 261 characters,
    // the length byte 255 when the text is longer than a byte can count.
    uint8_t text[1 + 262];
    std::memset(text, 0, sizeof text);
    size_t n = KvlFileSpecPath(spec, reinterpret_cast<char *>(text + 1), 262, 261);
    // 254 characters store 254, while 255 to 261 all store 255. For those the length byte no
    // longer gives the length, and the text's end is the zero after it.
    text[0] = static_cast<uint8_t>(n > 254 ? 255 : n);
    return Map(s->file->methods->setName(s->file, text));
}

// Only records the mode; SpecStreamOpen applies it, so it has to be set before opening. Access 3
// and 4 give the same mode, and a value outside 0 to 4 keeps the current one.
void SpecStreamSetMode(SpecStream *s, int32_t access) {
    if (s == nullptr) return;
    switch (access) {
    case 0: s->mode = -1; break;
    case 1: s->mode = 0; break;
    case 2: s->mode = 2; break;
    case 3:
    case 4: s->mode = 1; break;
    default: break;
    }
}

// Opening an open stream succeeds and changes nothing, not even the mode. The new stream is stored
// only after its open succeeded, so a non-null stream field means open to the other calls.
int32_t SpecStreamOpen(SpecStream *s) {
    if (s == nullptr) return -43;
    if (s->stream != nullptr) return 0;
    ZemStream *z = nullptr;
    uint32_t r = s->file->methods->openStream(s->file, 0, &z);
    if (r != 0) return Map(r);
    int32_t access = SpecStreamIsNetwork(s) ? 1 : 2;
    r = z->methods->open(z, s->mode == -1 ? 1 : s->mode, access);
    // Only the default mode has a second try: mode 1 first, then mode 0 with access 1, for local
    // files too. A mode set explicitly reports its own failure.
    if (r != 0 && s->mode == -1) {
        // A file that cannot be written is still worth reading.
        uint32_t size = 0;
        s->file->methods->size(s->file, &size);
        r = z->methods->open(z, 0, 1);
    }
    if (r != 0) {
        // The record never took this stream, so the reference from openStream is given back here.
        z->methods->release(z);
        return Map(r);
    }
    s->stream = z;
    return 0;
}

// Success leaves the new file open as well. When only the open fails, the created file remains.
int32_t SpecStreamCreateFile(SpecStream *s) {
    if (s == nullptr) return -43;
    int32_t r = Map(s->file->methods->createFile(s->file));
    return r != 0 ? r : SpecStreamOpen(s);
}

// The stream is released and forgotten even when its close fails, and that failure is still
// reported. A second call answers kChunkStreamNotOpen.
int32_t SpecStreamClose(SpecStream *s) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    uint32_t r = s->stream->methods->close(s->stream);
    s->stream->methods->release(s->stream);
    s->stream = nullptr;
    return Map(r);
}

// Closes the stream before releasing the file object it came from; a close error is dropped. It
// also copes with a record whose setup stopped halfway. A handle obtained from
// SpecStreamAllocBuffer is gone afterwards.
void SpecStreamDispose(SpecStream *s) {
    if (s == nullptr) return;
    if (s->stream != nullptr) SpecStreamClose(s);
    if (s->file != nullptr) s->file->methods->release(s->file);
    SpecStreamFreeBuffer(s);
    KvlDisposePtr(s);
}

int32_t SpecStreamRead(SpecStream *s, void *buffer, uint32_t count) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    uint32_t got = 0;
    uint32_t r = s->stream->methods->read(s->stream, buffer, count, &got);
    // A short read counts as an error even though the stream reported none: 8 bytes for a request
    // of 12 become end of data. The buffer may then be partly filled.
    if (r == 0 && got != count) r = kZemEndOfData;
    return Map(r);
}

int32_t SpecStreamPeek(SpecStream *s, void *buffer, uint32_t count) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    uint32_t got = 0;
    uint32_t r = s->stream->methods->peek(s->stream, buffer, count, &got);
    if (r == 0 && got != count) r = kZemEndOfData;
    return Map(r);
}

int32_t SpecStreamWrite(SpecStream *s, const void *bytes, uint32_t count) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    uint32_t put = 0;
    return Map(s->stream->methods->write(s->stream, bytes, count, &put));
}

int32_t SpecStreamSeek(SpecStream *s, uint32_t position) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    return Map(s->stream->methods->seek(s->stream, position));
}

int32_t SpecStreamSkip(SpecStream *s, int32_t delta) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    return Map(s->stream->methods->seekRelative(s->stream, delta, 1));
}

int32_t SpecStreamSetSize(SpecStream *s, uint32_t size) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    return Map(s->stream->methods->setSize(s->stream, size));
}

int32_t SpecStreamFlush(SpecStream *s) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    return Map(s->stream->methods->flush(s->stream));
}

int32_t SpecStreamAvailable(SpecStream *s, uint32_t *arrived) {
    if (arrived) *arrived = 0;
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    return Map(s->stream->methods->bytesAvailable(s->stream, arrived));
}

// With a size of 100, position 150 first sets the size to 150 and then seeks, while position 40
// only seeks.
int32_t SpecStreamSeekExtend(SpecStream *s, uint32_t position) {
    if (s == nullptr || s->stream == nullptr) return kChunkStreamNotOpen;
    uint32_t size = 0;
    int32_t r = Map(s->stream->methods->size(s->stream, &size));
    if (r != 0) return r;
    if (size <= position) {
        r = Map(s->stream->methods->setSize(s->stream, position));
        if (r != 0) return r;
    }
    return Map(s->stream->methods->seek(s->stream, position));
}

int32_t SpecStreamCopyRange(SpecStream *target, uint32_t targetPos, SpecStream *source, uint32_t sourcePos,
                            uint32_t count) {
    if (target == nullptr || source == nullptr || target->stream == nullptr || source->stream == nullptr)
        return kChunkStreamNotOpen;
    // Asked before either stream is moved, so this refusal leaves both positions and the target's
    // size as they were.
    if (!StreamsCopyInSystem(target->stream, source->stream)) return kChunkUnsupported;
    int32_t r = SpecStreamSeekExtend(target, targetPos);
    if (r == 0) r = SpecStreamSeek(source, sourcePos);
    if (r != 0) return r;
    uint32_t z = StreamCopyRange(target->stream, source->stream, count);
    // This code bypasses the general mapping so that the caller sees the same answer as for the
    // refusal above. By now, however, both streams have been positioned and the target may have
    // grown.
    return z == kZemNotSupportedHere ? kChunkUnsupported : Map(z);
}

// The 64-bit result keeps -1 apart from every 32-bit position: 0xFFFFFFFF comes back as
// 4294967295. A failed tell also gives -1.
int64_t SpecStreamTell(SpecStream *s) {
    if (s == nullptr || s->stream == nullptr) return -1;
    uint32_t p = 0;
    if (s->stream->methods->tell(s->stream, &p) != 0) return -1;
    return p;
}

int32_t SpecStreamIsOpen(const SpecStream *s) { return s != nullptr && s->stream != nullptr ? 1 : 0; }

int32_t SpecStreamGetSize(SpecStream *s, uint32_t *size) {
    if (size) *size = 0;
    if (s == nullptr) return -43;
    // An open stream answers for itself; the file object is asked only while closed.
    if (s->stream != nullptr) return Map(s->stream->methods->size(s->stream, size));
    return Map(s->file->methods->size(s->file, size));
}

void SpecStreamGetSpec(SpecStream *s, FileSpec *out) {
    if (s == nullptr || out == nullptr) return;
    // Only an open network stream can report another address. If any step below fails, the stored
    // specification stays and is what the caller gets.
    if (SpecStreamIsNetwork(s) && s->stream != nullptr) {
        ZemDictionary *d = nullptr;
        if (s->stream->methods->propertyDictionary(s->stream, &d) == 0 && d != nullptr) {
            char *text = static_cast<char *>(KvlNewPtrClear(kRealAddressMax));
            uint32_t bytes = 0;
            // The size is checked first, so an address longer than the buffer is ignored rather
            // than cut.
            if (text != nullptr && d->methods->size(d, "tvkey-realurl", &bytes) == 0 && bytes <= kRealAddressMax &&
                d->methods->get(d, 9, text, kRealAddressMax, "tvkey-realurl") == 0) {
                text[kRealAddressMax - 1] = 0;
                FileSpec real;
                // The limit of 261 characters matches the longest path SpecStreamSetSpec passes
                // on. The new specification is only stored; the file object keeps the name it was
                // given.
                if (std::strlen(text) < 262 && KvlFileSpecSet(&real, SNV_LOCATION_NETWORK, text)) {
                    s->spec = real;
                }
            }
            KvlDisposePtr(text);
            d->methods->release(d);
        }
    }
    *out = s->spec;
}

// The result is 0 even without an open stream, so callers must test *out. A non-null stream
// carries its own reference, which the caller has to release.
int32_t SpecStreamAddRef(SpecStream *s, ZemStream **out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (s != nullptr && s->stream != nullptr) {
        s->stream->methods->addRef(s->stream);
        *out = s->stream;
    }
    return 0;
}

// The buffer belongs to the record and is reused by later calls, so callers must not dispose of
// it.
int32_t SpecStreamAllocBuffer(SpecStream *s, KvlHandle *out, uint32_t *size) {
    if (out) *out = nullptr;
    if (size) *size = 0;
    if (s == nullptr || out == nullptr || size == nullptr) return -50;
    if (s->buffer == nullptr) {
        // Tries 32768, 16384 and so on down to 1 byte; only when all fail is the answer -108.
        for (uint32_t n = kBufferBytes; n != 0 && s->buffer == nullptr; n /= 2) s->buffer = KvlNewHandle(n);
        if (s->buffer == nullptr) return -108;
    }
    *out = s->buffer;
    *size = static_cast<uint32_t>(KvlGetHandleSize(s->buffer));
    return 0;
}

// Clearing the field lets the next SpecStreamAllocBuffer allocate afresh.
void SpecStreamFreeBuffer(SpecStream *s) {
    if (s == nullptr) return;
    KvlDisposeHandle(s->buffer);
    s->buffer = nullptr;
}
