// The built-in decompressor classes: fontmap and null (one class), ziplib.
#include "chunkfile/decompressors.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "chunkfile/component_hooks.h"

#include "platform/memory.h"
#include "platform/resources.h"

const ZemGuid kDecompressorInterface = {
    {0xAC, 0xB3, 0xCC, 0xAC, 0x00, 0x05, 0x29, 0x54, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};
const ZemGuid kTaggedDecompressorInterface = {
    {0xAC, 0xB3, 0xCD, 0x28, 0x00, 0x05, 0x46, 0x66, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};
const ZemGuid kOpaqueDecompressorInterface = {
    {0xAC, 0xB3, 0xCC, 0xF3, 0x00, 0x05, 0x39, 0xF3, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};
const ZemGuid kDecompressorSeekInterface = {
    {0xBF, 0xB6, 0x7F, 0xD0, 0xC6, 0xF6, 0x11, 0xD4, 0x89, 0x10, 0x00, 0x90, 0x27, 0x72, 0x04, 0xFA}};
// The engine's own number.
const ZemGuid kOutputRoomInterface = {
    {0x5C, 0x0E, 0x51, 0x22, 0x8B, 0x3A, 0x4E, 0x61, 0x9D, 0x12, 0x53, 0x4E, 0x56, 0x52, 0x4F, 0x4D}};
const ZemGuid kRegistrationInterface = {
    {0xAC, 0x3E, 0x78, 0x03, 0x00, 0x02, 0x8F, 0xE5, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
const ZemGuid kFontmapNullClass = {
    {0x56, 0x75, 0xA8, 0xE0, 0x23, 0xED, 0x11, 0xD2, 0x8F, 0xB7, 0x00, 0x60, 0x97, 0x41, 0x4E, 0x5C}};
const ZemGuid kZiplibClass = {
    {0xAC, 0x8E, 0xF8, 0x85, 0x00, 0x0D, 0xE6, 0x76, 0x00, 0x00, 0x08, 0x00, 0x07, 0x81, 0xD7, 0xC0}};
const ZemGuid kZlibFormat = {
    {0xAC, 0x99, 0xE9, 0x04, 0x00, 0x70, 0x0B, 0x36, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};
const ZemGuid kNullFormat = {
    {0xAC, 0x99, 0x98, 0x2E, 0x00, 0x5D, 0x0D, 0x50, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};
const ZemGuid kFontmapFormat = {
    {0x8A, 0x46, 0x79, 0xA1, 0x37, 0x20, 0x11, 0xD0, 0x92, 0x23, 0x00, 0xA0, 0xC9, 0x08, 0x68, 0xB1}};

namespace {

int32_t gAlive = 0;

constexpr uint32_t kCopyBufferSize = 32768;
constexpr uint32_t kZipInputSize = 7168; // the least of each
constexpr uint32_t kZipOutputSize = 9216;
constexpr uint32_t kZipSliceMax = 256 * 1024;
constexpr uint32_t kNameMax = 64;

uint32_t Write(ZemStream *s, const void *bytes, uint32_t n, uint32_t *put) {
    return s->methods->write(s, bytes, n, put);
}

// ---- first class: fontmap and null -------------------------------------------------

struct FirstInstance {
    ZemDecompressor fontmap; // kind 1
    ZemDecompressor null;    // kind 0
    ZemDecompressor seek;
    uint32_t refs; // over all three interfaces
    ZemAllocator *allocator;
    uint32_t position;
    uint32_t declared;
    void *copyBuffer; // allocator block
    uint32_t bufferOffset;
    uint32_t pending;
};

FirstInstance *FirstOf(ZemDecompressor *d) { return static_cast<FirstInstance *>(d->owner); }

void FirstDestroy(FirstInstance *in) {
    if (in->copyBuffer != nullptr) in->allocator->methods->freeOther(in->allocator, in->copyBuffer);
    in->allocator->methods->release(in->allocator);
    KvlDisposePtr(in);
    --gAlive;
}

uint32_t FirstQuery(ZemDecompressor *self, const ZemGuid *iid, void **out);

uint32_t FirstAddRef(ZemDecompressor *self) {
    ++FirstOf(self)->refs;
    return ++self->refCount;
}

uint32_t FirstRelease(ZemDecompressor *self) {
    FirstInstance *in = FirstOf(self);
    uint32_t left = self->refCount > 0 ? --self->refCount : 0;
    if (in->refs > 0 && --in->refs == 0) FirstDestroy(in);
    return left;
}

// fontmap: the stored bytes are only the text's declared length.
uint32_t FontmapBegin(ZemDecompressor *self, ZemStream *input, const ZemGuid *, uint32_t, ZemStream *) {
    FirstInstance *in = FirstOf(self);
    uint32_t length = 0;
    for (int k = 0; k < 4; ++k) {
        uint8_t b = 0;
        uint32_t r = input->methods->read(input, &b, 1, nullptr);
        if (r != kZemOk) return r;
        length |= static_cast<uint32_t>(b) << (8 * k);
    }
    in->declared = length;
    in->position = 0;
    return kZemOk;
}

uint32_t FontmapStep(ZemDecompressor *self, ZemStream *, ZemStream *output) {
    FirstInstance *in = FirstOf(self);
    size_t size = 0;
    const uint8_t *text = KvlDataResource(kDefaultFontMapResource, &size);
    if (text == nullptr) return kZemNoResource;
    if (size > in->position) {
        uint32_t put = 0;
        uint32_t r = Write(output, text + in->position, static_cast<uint32_t>(size - in->position), &put);
        in->position += put;
        if (put > 0) return kZemOk;
        return r != kZemOk ? r : kZemWriteBeyondRoom;
    }
    uint32_t moved = 0;
    while (in->position < in->declared) {
        uint32_t put = 0;
        uint32_t r = Write(output, " ", 1, &put);
        if (r != kZemOk || put == 0) {
            if (moved > 0) return kZemOk;
            // Nothing moves: the output has no room for what is declared.
            return r != kZemOk ? r : kZemWriteBeyondRoom;
        }
        ++in->position;
        ++moved;
    }
    return kZemDecompressDone;
}

uint32_t FontmapFinish(ZemDecompressor *, ZemStream *, ZemStream *) { return kZemOk; }
uint32_t FontmapAbort(ZemDecompressor *) { return kZemOk; }

uint32_t NullBegin(ZemDecompressor *self, ZemStream *, const ZemGuid *, ZemStream *) {
    FirstInstance *in = FirstOf(self);
    if (in->copyBuffer == nullptr) in->copyBuffer = in->allocator->methods->allocate(in->allocator, kCopyBufferSize);
    if (in->copyBuffer == nullptr) return kZemOutOfMemory;
    in->position = 0;
    in->bufferOffset = 0;
    in->pending = 0;
    return kZemOk;
}

uint32_t NullStep(ZemDecompressor *self, ZemStream *input, ZemStream *output) {
    FirstInstance *in = FirstOf(self);
    if (in->copyBuffer == nullptr) return kZemBadArgument;
    auto *buffer = static_cast<uint8_t *>(in->allocator->methods->lock(in->allocator, in->copyBuffer));
    uint32_t answer = kZemOk;
    for (;;) {
        if (in->pending > 0) {
            uint32_t put = 0;
            uint32_t r = Write(output, buffer + in->bufferOffset, in->pending, &put);
            in->position += put;
            in->bufferOffset += put;
            in->pending -= put;
            if (r != kZemOk) {
                answer = r;
                break;
            }
            if (in->pending > 0) {
                // The output has no room: the rest waits; a step that moved
                // nothing at all would never end, so it fails.
                if (put == 0) answer = kZemWriteBeyondRoom;
                break;
            }
        }
        uint32_t got = 0;
        uint32_t r = input->methods->read(input, buffer, kCopyBufferSize, &got);
        in->bufferOffset = 0;
        in->pending = got;
        if (r == kZemEndOfData) {
            answer = got == 0 ? static_cast<uint32_t>(kZemDecompressDone) : static_cast<uint32_t>(kZemOk);
            break;
        }
        if (r == kZemNotArrived) break;
        if (r != kZemOk) {
            answer = r;
            break;
        }
        if (got == 0) break;
    }
    in->allocator->methods->unlock(in->allocator, in->copyBuffer);
    return answer;
}

uint32_t NullEnd(ZemDecompressor *self, ZemStream *, ZemStream *) {
    FirstInstance *in = FirstOf(self);
    if (in->copyBuffer != nullptr) in->allocator->methods->freeOther(in->allocator, in->copyBuffer);
    in->copyBuffer = nullptr;
    in->pending = 0;
    return kZemOk;
}

uint32_t NullAbort(ZemDecompressor *self) { return NullEnd(self, nullptr, nullptr); }

uint32_t NullSeek(ZemDecompressor *self, ZemStream *input, ZemStream *, uint32_t target, uint32_t *remainder) {
    FirstInstance *in = FirstOf(self);
    if (remainder) *remainder = 0;
    if (target >= in->position && target - in->position <= in->pending) {
        uint32_t skip = target - in->position;
        in->bufferOffset += skip;
        in->pending -= skip;
        in->position = target;
        return kZemOk;
    }
    // The input holds the output byte for byte: the target is an input position.
    uint32_t r = input->methods->seek(input, target);
    if (r != kZemOk) return r;
    in->position = target;
    in->pending = 0;
    in->bufferOffset = 0;
    return kZemOk;
}

const ZemTaggedDecompressorMethods kFontmapMethods = {FirstQuery,  FirstAddRef,   FirstRelease, FontmapBegin,
                                                      FontmapStep, FontmapFinish, FontmapAbort};
const ZemDecompressorMethods kNullMethods = {FirstQuery, FirstAddRef, FirstRelease, NullBegin,
                                             NullStep,   NullEnd,     NullAbort};
const ZemDecompressorSeekMethods kNullSeekMethods = {FirstQuery, FirstAddRef, FirstRelease, NullSeek};

uint32_t FirstQuery(ZemDecompressor *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    FirstInstance *in = FirstOf(self);
    ZemDecompressor *d = nullptr;
    if (ZemSameGuid(iid, &kTaggedDecompressorInterface)) d = &in->fontmap;
    else if (ZemSameGuid(iid, &kDecompressorInterface)) d = &in->null;
    else if (ZemSameGuid(iid, &kDecompressorSeekInterface)) d = &in->seek;
    if (d == nullptr) return kZemNotImplemented;
    FirstAddRef(d);
    *out = d;
    return kZemOk;
}

uint32_t FirstCreate(const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kTaggedDecompressorInterface) && !ZemSameGuid(iid, &kDecompressorInterface) &&
        !ZemSameGuid(iid, &kDecompressorSeekInterface))
        return kZemNotImplemented;
    auto *in = static_cast<FirstInstance *>(KvlNewPtrClear(sizeof(FirstInstance)));
    if (in == nullptr) return kZemOutOfMemory;
    void *a = nullptr;
    uint32_t r = ComponentContextInterface(&kZemAllocatorInterface, &a);
    if (r != kZemOk) {
        KvlDisposePtr(in);
        return r;
    }
    in->allocator = static_cast<ZemAllocator *>(a);
    in->fontmap = {&kFontmapMethods, in, 0};
    in->null = {&kNullMethods, in, 0};
    in->seek = {&kNullSeekMethods, in, 0};
    ++gAlive;
    return FirstQuery(&in->null, iid, out);
}

// ---- second class: ziplib ------------------------------------------------------------

struct ZipInstance {
    ZemDecompressor iface;
    ZemAllocator *allocator;
    ZemProgress *progress;
    uint32_t inputSize;
    uint32_t inputBytes, windowBytes; // the two buffers' sizes
    void *inputBlock;
    void *outputBlock;
    void *streamBlock;
    uint8_t *input; // the blocks, locked while a decompression runs
    uint8_t *output;
    z_stream *z;
    ZemOutputRoom *room; // the output's own memory, when it lends it
    int32_t inputEnded;
    int32_t windowFull;
    uint32_t toWrite;
};

ZipInstance *ZipOf(ZemDecompressor *d) { return static_cast<ZipInstance *>(d->owner); }

// zlib's own working memory comes from the engine's allocator too, so it is
// counted and can be made to fail like every other allocation.
voidpf ZipAlloc(voidpf, uInt items, uInt size) {
    return KvlNewPtr(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void ZipFree(voidpf, voidpf p) { KvlDisposePtr(p); }

void ZipFreeBuffers(ZipInstance *in) {
    ZemAllocator *a = in->allocator;
    if (in->z != nullptr) inflateEnd(in->z);
    in->z = nullptr;
    void **blocks[3] = {&in->inputBlock, &in->outputBlock, &in->streamBlock};
    for (void **b : blocks) {
        if (*b == nullptr) continue;
        a->methods->unlock(a, *b);
        a->methods->free(a, *b);
        *b = nullptr;
    }
    in->input = nullptr;
    in->output = nullptr;
    if (in->room != nullptr) in->room->methods->release(in->room);
    in->room = nullptr;
}

uint32_t ZipQuery(ZemDecompressor *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kDecompressorInterface)) return kZemNotImplemented;
    ++self->refCount;
    *out = self;
    return kZemOk;
}

uint32_t ZipAddRef(ZemDecompressor *self) { return ++self->refCount; }

uint32_t ZipRelease(ZemDecompressor *self) {
    if (--self->refCount != 0) return self->refCount;
    ZipInstance *in = ZipOf(self);
    ZipFreeBuffers(in);
    if (in->progress) in->progress->methods->release(in->progress);
    in->allocator->methods->release(in->allocator);
    KvlDisposePtr(in);
    --gAlive;
    return 0;
}

uint32_t ZipBegin(ZemDecompressor *self, ZemStream *input, const ZemGuid *, ZemStream *output) {
    ZipInstance *in = ZipOf(self);
    ZemAllocator *a = in->allocator;
    ZipFreeBuffers(in);
    uint32_t size = 0;
    in->inputSize = input->methods->size(input, &size) == kZemOk ? size : 10000;
    in->inputBytes = ZiplibInputBytes(in->inputSize);
    in->windowBytes = ZiplibWindowBytes(in->inputSize);
    in->inputBlock = a->methods->allocate(a, in->inputBytes);
    in->outputBlock = a->methods->allocate(a, in->windowBytes);
    in->streamBlock = a->methods->allocate(a, sizeof(z_stream));
    if (in->inputBlock == nullptr || in->outputBlock == nullptr || in->streamBlock == nullptr) {
        ZipFreeBuffers(in);
        return kZemOutOfMemory;
    }
    in->input = static_cast<uint8_t *>(a->methods->lock(a, in->inputBlock));
    in->output = static_cast<uint8_t *>(a->methods->lock(a, in->outputBlock));
    // zlib keeps a pointer back to its stream record, so the record is
    // locked in place for as long as the decompression runs.
    auto *z = static_cast<z_stream *>(a->methods->lock(a, in->streamBlock));
    std::memset(z, 0, sizeof *z);
    z->zalloc = ZipAlloc;
    z->zfree = ZipFree;
    int zr = inflateInit(z);
    if (zr != Z_OK) {
        ZipFreeBuffers(in);
        return zr == Z_MEM_ERROR ? kZemOutOfMemory : static_cast<uint32_t>(zr);
    }
    in->z = z;
    void *room = nullptr;
    if (output != nullptr && output->methods->queryInterface(output, &kOutputRoomInterface, &room) == kZemOk)
        in->room = static_cast<ZemOutputRoom *>(room);
    z->next_out = in->output;
    z->avail_out = in->windowBytes;
    in->toWrite = in->windowBytes;
    in->windowFull = 0;
    in->inputEnded = 0;
    return kZemOk;
}

uint32_t ZipStep(ZemDecompressor *self, ZemStream *input, ZemStream *output) {
    ZipInstance *in = ZipOf(self);
    z_stream *z = in->z;
    if (z == nullptr) return kZemBadArgument;
    if (in->windowFull) {
        uint32_t put = 0;
        uint32_t r = Write(output, z->next_out - in->toWrite, in->toWrite, &put);
        if (r != kZemOk) return r;
        in->toWrite -= put > in->toWrite ? in->toWrite : put;
        if (in->toWrite > 0)
            return put > 0 ? static_cast<uint32_t>(kZemOk) : static_cast<uint32_t>(kZemWriteBeyondRoom);
        z->next_out = in->output;
        z->avail_out = in->windowBytes;
        in->toWrite = in->windowBytes;
        in->windowFull = 0;
    }
    if (!in->inputEnded && z->avail_in == 0) {
        uint32_t got = 0;
        uint32_t r = input->methods->read(input, in->input, in->inputBytes, &got);
        z->next_in = in->input;
        z->avail_in = got;
        if (r == kZemOk) return kZemOk;
        if (r != kZemEndOfData && r != kZemNotArrived) return r;
        if (got == 0) in->inputEnded = 1;
    }
    // With the window empty and an output that lends its memory, the bytes
    // go straight there: they are written once inflated, and the window
    // stays empty. Room smaller than the window is left alone: it would cut
    // the inflation into more calls than the window does (and make zlib keep
    // a window of its own between them).
    uint8_t *direct = nullptr;
    uint32_t directSize = 0;
    if (in->room != nullptr && z->next_out == in->output)
        direct = in->room->methods->room(in->room, in->windowBytes, &directSize);
    if (direct != nullptr && directSize >= in->windowBytes) {
        z->next_out = direct;
        z->avail_out = directSize;
    } else {
        direct = nullptr;
    }
    int zr = Z_OK;
    bool inflated = false;
    if (z->avail_in > 0 && z->avail_out > 0) {
        zr = inflate(z, Z_NO_FLUSH);
        inflated = true;
    } else if (in->inputEnded) {
        zr = inflate(z, Z_FINISH);
        inflated = true;
    }
    bool ended = false; // the last bytes went straight to the output
    if (direct != nullptr) {
        const uint32_t produced = directSize - z->avail_out;
        in->room->methods->commit(in->room, produced);
        z->next_out = in->output;
        z->avail_out = in->windowBytes;
        // As with the window, the step that writes the last bytes answers the end.
        if (zr == Z_STREAM_END) {
            if (produced == 0) return kZemDecompressDone;
            ended = true;
        }
    } else if (zr == Z_STREAM_END) {
        uint32_t produced = static_cast<uint32_t>(z->next_out - in->output);
        if (produced == 0) return kZemDecompressDone;
        in->toWrite = produced;
        in->windowFull = 1;
    } else if (z->avail_out == 0) {
        in->windowFull = 1; // the whole window is to be written
    }
    if (in->progress != nullptr && (inflated || in->inputEnded)) {
        uLong used = z->total_in;
        in->progress->methods->report(
            in->progress, in->inputSize > used ? in->inputSize - static_cast<uint32_t>(used) : 0, in->inputSize);
    }
    // A stream that asks for a preset dictionary cannot be one of ours: it
    // is as corrupt as any other.
    if (zr == Z_NEED_DICT) zr = Z_DATA_ERROR;
    if (zr != Z_OK && zr != Z_STREAM_END) return static_cast<uint32_t>(zr);
    return ended ? static_cast<uint32_t>(kZemDecompressDone) : static_cast<uint32_t>(kZemOk);
}

uint32_t ZipFinish(ZemDecompressor *self, ZemStream *, ZemStream *) {
    ZipFreeBuffers(ZipOf(self));
    return kZemOk;
}

uint32_t ZipAbort(ZemDecompressor *self) {
    ZipFreeBuffers(ZipOf(self));
    return kZemOk;
}

} // namespace

uint32_t ZiplibInputBytes(uint32_t inputSize) { return std::clamp(inputSize, kZipInputSize, kZipSliceMax); }

uint32_t ZiplibWindowBytes(uint32_t inputSize) {
    uint64_t four = uint64_t{inputSize} * 4;
    return static_cast<uint32_t>(std::clamp<uint64_t>(four, kZipOutputSize, kZipSliceMax));
}

namespace {

const ZemDecompressorMethods kZipMethods = {ZipQuery, ZipAddRef, ZipRelease, ZipBegin, ZipStep, ZipFinish, ZipAbort};

uint32_t ZipCreate(const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kDecompressorInterface)) return kZemNotImplemented;
    auto *in = static_cast<ZipInstance *>(KvlNewPtrClear(sizeof(ZipInstance)));
    if (in == nullptr) return kZemOutOfMemory;
    void *a = nullptr;
    uint32_t r = ComponentContextInterface(&kZemAllocatorInterface, &a);
    if (r != kZemOk) {
        KvlDisposePtr(in);
        return r;
    }
    in->allocator = static_cast<ZemAllocator *>(a);
    void *p = nullptr;
    // Progress reports are optional: without the interface there are none.
    if (ComponentContextInterface(&kZemProgressInterface, &p) == kZemOk) in->progress = static_cast<ZemProgress *>(p);
    in->iface = {&kZipMethods, in, 1};
    ++gAlive;
    *out = &in->iface;
    return kZemOk;
}

// ---- registration ---------------------------------------------------------------------

uint32_t SetName(ZemDictionary *d, uint32_t resource) {
    char name[kNameMax];
    KvlLoadString(resource, name, sizeof name);
    return d->methods->set(d, kZemValueText, name, static_cast<uint32_t>(std::strlen(name)) + 1, "Name");
}

uint32_t SetSpeed(ZemDictionary *d, int32_t speed) {
    return d->methods->set(d, kZemValueInteger, &speed, sizeof speed, "Speed");
}

uint32_t SetFormats(ZemDictionary *d, const ZemGuid &format) {
    return d->methods->set(d, kZemValueBytes, format.bytes, 16, "Formats");
}

uint32_t RegisterFirstClass(void) {
    ZemDictionary *d = nullptr;
    uint32_t r = AddComponentClassEntry(&kFontmapNullClass, &kTaggedDecompressorInterface, FirstCreate, &d);
    if (r == kZemOk) r = SetName(d, 5300);
    if (r == kZemOk) r = SetSpeed(d, 0);
    if (r == kZemOk) r = SetFormats(d, kFontmapFormat);
    if (r == kZemOk) {
        // The tag in memory order, as the chunk reader compares it.
        const uint32_t fxmp = 0x46586D70u; // 'FXmp'
        uint8_t bytes[4];
        std::memcpy(bytes, &fxmp, 4);
        r = d->methods->set(d, kZemValueBytes, bytes, 4, "SnvTypes");
    }
    if (r == kZemOk) r = AddComponentClassEntry(&kFontmapNullClass, &kDecompressorInterface, FirstCreate, &d);
    if (r == kZemOk) r = SetName(d, 5301);
    if (r == kZemOk) r = SetSpeed(d, 0);
    if (r == kZemOk) r = SetFormats(d, kNullFormat);
    return r;
}

uint32_t RegisterZiplibClass(void) {
    // The class checks that its context can give it memory before it offers itself.
    void *a = nullptr;
    uint32_t r = ComponentContextInterface(&kZemAllocatorInterface, &a);
    if (r != kZemOk) return r;
    static_cast<ZemAllocator *>(a)->methods->release(static_cast<ZemAllocator *>(a));
    ZemDictionary *d = nullptr;
    r = AddComponentClassEntry(&kZiplibClass, &kDecompressorInterface, ZipCreate, &d);
    if (r == kZemOk) r = SetName(d, 2000);
    if (r == kZemOk) r = SetSpeed(d, 1000);
    if (r == kZemOk) r = SetFormats(d, kZlibFormat);
    return r;
}

} // namespace

uint32_t RegisterBuiltinDecompressors(void) {
    uint32_t r = RegisterFirstClass();
    return r != kZemOk ? r : RegisterZiplibClass();
}

int32_t BuiltinDecompressorObjectsAlive(void) { return gAlive; }
uint32_t BuiltinDecompressorsCanUnload(void) {
    return gAlive > 0 ? static_cast<uint32_t>(kZemInUse) : static_cast<uint32_t>(kZemOk);
}

// ---- exports 981-983: zlib's inflation for hosts and Annexes ------------------------------

extern "C" int32_t SnvInflateInit(void *stream) {
    return stream == nullptr ? Z_STREAM_ERROR : inflateInit(static_cast<z_stream *>(stream));
}

extern "C" int32_t SnvInflate(void *stream, int32_t flush) {
    return stream == nullptr ? Z_STREAM_ERROR : inflate(static_cast<z_stream *>(stream), flush);
}

extern "C" int32_t SnvInflateEnd(void *stream) {
    return stream == nullptr ? Z_STREAM_ERROR : inflateEnd(static_cast<z_stream *>(stream));
}
