// The compressed container reader.
#include "chunkfile/compressed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/component_hooks.h"
#include "core/base/component_codes.h"
#include "core/base/session_errors.h"

#include "platform/resources.h"
#include "platform/ui.h"

namespace {

// An output buffer is made whole at once only while the inflated size is
// one zlib could make from the stored bytes (a little over 1000 to 1, with an
// allowance for small chunks); a larger claim, which other decompressors may
// honestly make (a font map's four bytes stand for any length), starts small
// and grows with what the decompressor really writes.
constexpr uint64_t kMaxInflation = 1032;
constexpr uint64_t kInflationAllowance = 65536;
// The compressor list is inflated into a buffer that grows up to this.
constexpr uint32_t kMaxCompressorList = 4u << 20;
// The map's slots are allocated before any chunk is read, so a few bytes
// could ask for gigabytes of them: a file may name this many slots, plus
// kSlotsPerFileByte for each of its bytes. Each slot costs about 50 bytes.
constexpr int64_t kSpareSlots = 4096;
// With both limits a file of 1000 bytes may name 4096 + 64 * 1000 = 68096 slots;
// ParseCompressedMap answers kChunkNoMemory for more.
constexpr int64_t kSlotsPerFileByte = 64;
constexpr uint32_t kPeek = 32;
constexpr uint32_t kSkipPiece = 1024;
// Steps in a row that move neither input nor output before a decompressor
// is taken to be stuck.
constexpr int32_t kStuckSteps = 64;

// What the chunk map has no room for, kept in an array parallel to it and indexed by the same
// chunk index. `stored` counts the bytes in the file, while the map entry's length is the size
// after decompression.
struct SideRecord {
    uint32_t reserved;
    uint16_t compressor;
    uint16_t reserved2;
    uint32_t stored;
};

// Says where a sequential read takes its bytes from. kReadNone also means that there is no read to
// end or to seek in.
enum ReadMode : int32_t { kReadNone = 0, kReadMemory = 1, kReadDecompressing = 2 };

// The one sequential read a container can have open. In memory mode only `memory` is used; in
// decompressing mode `input` feeds either `window` or, for kind 2, the zero-filled `held`. EndRead
// releases all of them and resets the whole struct.
struct ReadState {
    int32_t mode;
    int32_t index;
    // Set when the bytes come from the chunk's inline copy, so that EndRead knows to drop that
    // copy once the read is over.
    int32_t fromInline;
    ZemStream *memory;
    ZemStream *input;
    ZemStream *window;
    int32_t compressor;
    KvlHandle held; // kind 2: the zero-filled chunk
    uint32_t heldLeft;
    // The result that stopped the read. ReadSome repeats it on later calls without running the
    // decompressor again, until a seek clears an end of data or a new read starts.
    uint32_t sticky; // Zem result
    uint32_t position;
};

} // namespace

// All that the compressed form adds to a ChunkFile, owned by it through f->compressed. It outlives
// an open that answers kChunkNotArrived, so the next attempt can go on from the stage that was
// reached; CompressedDetach frees it.
struct CompressedState {
    SideRecord *side;
    int32_t slots;
    int32_t compressorCount;
    CompressorRecord *compressors;
    KvlHandle *inlines;
    int32_t inlineSlots;
    int32_t inlineCount;
    // Absolute file position that chunk offsets are relative to: the first byte after the KBEI
    // body.
    uint32_t dataBase;
    KvlHandle inflatedMap; // between reading and parsing
    KvlHandle imapHandle;  // until the open completes
    ReadState read;
};

namespace {

// Shared by all containers. It inflates the compressor list itself, so it has to be found before a
// container is opened; without it ParseCompressorList answers kErrNoDecompressor.
ZemDecompressor *gDefault = nullptr;
int32_t gDefaultSpeed = 0;

// Makes the state on first use. It is zero-filled, so each handle and table in it starts null and
// CompressedDetach can free it at whatever stage an open stops. A failed allocation leaves the
// field null and a later call tries again.
CompressedState *StateOf(ChunkFile *f) {
    if (f->compressed == nullptr)
        f->compressed = static_cast<CompressedState *>(KvlNewPtrClear(sizeof(CompressedState)));
    return f->compressed;
}

// Prefers the memory manager's own error, but falls back to a fixed code so that a failed
// allocation cannot be reported as 0, which is success.
int32_t NoMemory() { return KvlMemError() != 0 ? KvlMemError() : kChunkNoMemory; }

// The size to allocate first for `inflated` bytes made from `stored` ones.
uint32_t FirstOutputSize(uint32_t stored, uint32_t inflated) {
    // For 100 stored bytes the bound is 100 * 1032 + 65536 = 168736: a claim of 150000 is
    // allocated whole, a claim of 1000000 starts at 65536 and grows. The product is taken in 64
    // bits because a large stored size would overflow 32.
    uint64_t plausible = static_cast<uint64_t>(stored) * kMaxInflation + kInflationAllowance;
    if (inflated <= plausible) return inflated;
    return inflated < kInflationAllowance ? inflated : static_cast<uint32_t>(kInflationAllowance);
}

// The GUID of a stored id: fields in the file's byte order, ZemGuid in text
// order, so a file in this library's order has its first three fields turned.
ZemGuid GuidFromFile(const ChunkFile *f, const uint8_t *p) {
    ZemGuid g;
    std::memcpy(g.bytes, p, 16);
    // The first field is four bytes and the next two are two each, so file bytes 33 22 11 00 55 44
    // 77 66 become 00 11 22 33 44 55 66 77. The last eight bytes are plain bytes and stay as they
    // are.
    if (!f->swap) {
        std::swap(g.bytes[0], g.bytes[3]);
        std::swap(g.bytes[1], g.bytes[2]);
        std::swap(g.bytes[4], g.bytes[5]);
        std::swap(g.bytes[6], g.bytes[7]);
    }
    return g;
}

// ---- the streams handed to decompressors ------------------------------------------------

enum StreamKind : int32_t { kChunkInput, kMemoryInput, kHandleOutput, kWindowOutput };

// One object serves as all four kinds of stream, and `kind` decides which fields count: file,
// start and length for a chunk input, handle for memory input and handle output, buffer and end
// for a window. The file, handle and buffer are borrowed; releasing the stream frees none of them.
// `base` has to stay the first field because Obj casts from it.
struct StreamObject {
    ZemStream base;
    int32_t kind;
    int32_t open;
    ChunkFile *file;
    uint32_t start;
    uint32_t length;
    KvlHandle handle;
    int32_t growable;
    // The size a growable handle may reach. A write that would pass it fails whole with
    // kZemWriteBeyondRoom, so a decompressor cannot produce more than the map announced.
    uint32_t limit;
    uint8_t *buffer;
    uint32_t end;
    uint32_t position;
    // Bytes produced so far. Closing the stream leaves it alone, so it can still be read after the
    // decompressor has been ended.
    uint32_t written;
    uint32_t sticky;
    int32_t lends; // a chunk output: its memory is lent to the decompressor
    // Embedded in the stream and sharing its reference count: a decompressor that holds the room
    // keeps the stream itself alive.
    ZemOutputRoom room;
};

StreamObject *Obj(ZemStream *s) { return reinterpret_cast<StreamObject *>(s); }

// ---- a chunk output's memory, lent -------------------------------------------------------
// The room is the handle from the write position on, grown (doubling, up to
// the output's limit) when the position has reached its end; the handle may
// move when it grows, so the room is asked for again before each use.

StreamObject *RoomOwner(ZemOutputRoom *r) { return static_cast<StreamObject *>(r->owner); }

uint32_t RoomQuery(ZemOutputRoom *, const ZemGuid *, void **out) {
    if (out) *out = nullptr;
    return kZemNoInterface;
}
uint32_t RoomAddRef(ZemOutputRoom *self) { return RoomOwner(self)->base.methods->addRef(&RoomOwner(self)->base); }
uint32_t RoomRelease(ZemOutputRoom *self) { return RoomOwner(self)->base.methods->release(&RoomOwner(self)->base); }

// Returns the memory at the write position and its size. `want` matters only when the handle has
// to grow: if any room is left, that room is lent even when it is smaller than asked. A null
// answer means the stream is closed, the limit is reached or memory ran out.
uint8_t *RoomAt(ZemOutputRoom *self, uint32_t want, uint32_t *size) {
    StreamObject *o = RoomOwner(self);
    *size = 0;
    if (!o->open) return nullptr;
    size_t have = KvlGetHandleSize(o->handle);
    if (have <= o->position) {
        if (!o->growable || o->position >= o->limit) return nullptr;
        // Doubling keeps the number of handle moves low, and the second term covers an empty
        // handle, where doubling gives 0. With 64 bytes full and 10 wanted, max(128, 74) gives
        // 128; the next line then caps it at the limit.
        uint64_t grown = std::max<uint64_t>(uint64_t{have} * 2, uint64_t{o->position} + (want != 0 ? want : 1));
        if (grown > o->limit) grown = o->limit;
        if (!KvlSetHandleSize(o->handle, static_cast<size_t>(grown))) {
            o->sticky = kZemOutOfMemory; // as a write that could not grow the handle
            return nullptr;
        }
        have = static_cast<size_t>(grown);
    }
    *size = static_cast<uint32_t>(std::min<uint64_t>(have - o->position, UINT32_MAX));
    return static_cast<uint8_t *>(KvlHandleData(o->handle)) + o->position;
}

void RoomCommit(ZemOutputRoom *self, uint32_t count) {
    StreamObject *o = RoomOwner(self);
    const size_t have = KvlGetHandleSize(o->handle);
    // The min keeps the subtraction from wrapping should the position lie past the handle's end.
    // With a 100-byte handle and position 90, a commit of 10 is taken and one of 11 is ignored,
    // leaving the position unchanged.
    if (count > have - std::min<size_t>(have, o->position)) return; // more than was lent
    o->position += count;
    o->written = o->position;
}

const ZemOutputRoomMethods kRoomMethods = {RoomQuery, RoomAddRef, RoomRelease, RoomAt, RoomCommit};

uint32_t Unsupported() { return kZemNotImplementedService; }

uint32_t SQuery(ZemStream *self, const ZemGuid *iid, void **out) {
    if (out) *out = nullptr;
    StreamObject *o = Obj(self);
    if (o->kind == kWindowOutput) return kZemNotImplementedService;
    // Only streams from NewChunkOutputStream lend their memory. The reference added here is the
    // caller's to release, through the room's own release method.
    if (o->lends && out != nullptr && ZemSameGuid(iid, &kOutputRoomInterface)) {
        self->methods->addRef(self);
        *out = &o->room;
        return kZemOk;
    }
    return kZemNoInterface;
}
uint32_t SAddRef(ZemStream *self) { return ++self->refCount; }
// Frees the stream object only. The handle, the file and the window's buffer stay with whoever
// made the stream.
uint32_t SRelease(ZemStream *self) {
    if (--self->refCount != 0) return self->refCount;
    KvlDisposePtr(self);
    return 0;
}

// Opening puts the position back to 0 and clears the sticky result. Outputs accept only mode 2 and
// inputs only mode 0, as DecompressorBegin passes them; a second open without a close is refused.
uint32_t SOpen(ZemStream *self, int32_t mode, int32_t access) {
    StreamObject *o = Obj(self);
    bool output = o->kind == kHandleOutput || o->kind == kWindowOutput;
    if (o->open) return kZemAlreadyOpen;
    if (mode != (output ? 2 : 0)) return kZemWrongMode;
    if (access != 0) return kZemWrongAccess;
    if (o->kind == kChunkInput) AddChunkProgress(o->file, 8);
    if (o->kind == kWindowOutput) o->written = 0;
    o->open = 1;
    o->position = 0;
    o->sticky = 0;
    return kZemOk;
}

// A window lets go of its buffer, which belongs to the caller of a single read. Position and
// written count are kept for any stream, since ParseCompressorList asks for the count after the
// stream is closed.
uint32_t SClose(ZemStream *self) {
    StreamObject *o = Obj(self);
    if (o->kind == kWindowOutput) {
        o->buffer = nullptr;
        o->end = 0;
    }
    o->open = 0;
    return kZemOk;
}

uint32_t InputLength(StreamObject *o) {
    return o->kind == kChunkInput ? o->length : static_cast<uint32_t>(KvlGetHandleSize(o->handle));
}

// Reads n bytes at the stream's position without moving it; a chunk result.
int32_t InputBytes(StreamObject *o, void *buffer, uint32_t n) {
    // The caller has already cut n to what is left. For a chunk input the file's stream is
    // positioned anew each time, because that stream is shared and other reads may have moved it
    // between two steps of the decompressor.
    if (n == 0) return 0;
    if (o->kind == kMemoryInput) {
        std::memcpy(buffer, static_cast<const uint8_t *>(KvlHandleData(o->handle)) + o->position, n);
        return 0;
    }
    SpecStream *s = ChunkFileStreamOf(o->file);
    if (s == nullptr) return kChunkNoStream;
    int32_t r = SpecStreamSeek(s, o->start + o->position);
    return r != 0 ? r : SpecStreamRead(s, buffer, n);
}

// Common part of read and peek. With `got` the transfer may be short; without it, it is all or
// nothing. With 10 bytes left and 16 asked for, a caller passing `got` receives 10, a caller
// passing null gets the end-of-data error and no bytes. A request for 0 bytes succeeds even at the
// end.
uint32_t InputTransfer(ZemStream *self, void *buffer, uint32_t count, uint32_t *got, bool move) {
    StreamObject *o = Obj(self);
    if (got) *got = 0;
    if (!o->open) return kZemNotOpen;
    uint32_t length = InputLength(o);
    uint32_t left = o->position < length ? length - o->position : 0;
    int32_t r = 0;
    uint32_t n = count < left ? count : left;
    if ((got == nullptr && count > left) || (n == 0 && count > 0)) r = kChunkNothingLeft;
    if (r == 0) r = InputBytes(o, buffer, n);
    if (r == 0) {
        if (move) o->position += n;
        if (got) *got = n;
    }
    uint32_t z = ZemResultOfChunkError(r);
    // A peek that merely meets the end does not mark the stream, so a decompressor may look ahead
    // near the end and still use tell. A read that meets the end, or an error of the file below,
    // is recorded.
    if (move || r != kChunkNothingLeft) o->sticky = z;
    return z;
}

uint32_t SRead(ZemStream *self, void *buffer, uint32_t count, uint32_t *got) {
    return InputTransfer(self, buffer, count, got, true);
}
uint32_t SPeek(ZemStream *self, void *buffer, uint32_t count, uint32_t *got) {
    return InputTransfer(self, buffer, count, got, false);
}

// A window takes what fits and reports it, so the decompressor can keep the rest for the next
// step. A handle output takes the whole block or nothing and may grow up to its limit. Neither
// changes the position on failure.
uint32_t SWrite(ZemStream *self, const void *bytes, uint32_t count, uint32_t *put) {
    StreamObject *o = Obj(self);
    if (put) *put = 0;
    if (!o->open) return kZemNotOpen;
    if (count == 0) return kZemOk;
    if (o->kind == kWindowOutput) {
        uint32_t room = o->end > o->position ? o->end - o->position : 0;
        // Without `put` a short write could not be reported, so it is refused before any byte is
        // copied.
        if (count > room && put == nullptr) return kZemWriteBeyondRoom;
        uint32_t n = count < room ? count : room;
        if (n > 0) std::memcpy(o->buffer + o->position, bytes, n);
        o->position += n;
        o->written += n;
        if (put) *put = n;
        return kZemOk;
    }
    // Handle output: all or nothing.
    uint64_t want = static_cast<uint64_t>(o->position) + count;
    size_t size = KvlGetHandleSize(o->handle);
    if (want > size) {
        if (!o->growable || want > o->limit) return kZemWriteBeyondRoom;
        // Grows to twice the size or to what is needed, whichever is larger: 10 bytes appended to
        // a full 100-byte handle give 200, 150 bytes give 250. The cap below may cut this to the
        // limit, which still covers the write because of the test above.
        uint64_t grown = size * 2 > want ? size * 2 : want;
        if (grown > o->limit) grown = o->limit;
        if (!KvlSetHandleSize(o->handle, static_cast<size_t>(grown))) {
            o->sticky = kZemOutOfMemory; // seen by the caller even when a decompressor hides it
            return kZemOutOfMemory;
        }
    }
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(o->handle)) + o->position, bytes, count);
    o->position += count;
    o->written = o->position;
    if (put) *put = count;
    return kZemOk;
}

// For an input an earlier failure is answered in place of the position. A handle output tells its
// position even after one; DecompressorEnd relies on this call for the final size, and makes it
// before closing since a closed stream has no answer.
uint32_t STell(ZemStream *self, uint32_t *position) {
    StreamObject *o = Obj(self);
    if (position) *position = 0;
    if (o->kind == kWindowOutput) return Unsupported();
    if (!o->open) return kZemNotOpen;
    if (o->sticky != 0 && o->kind != kHandleOutput) return o->sticky;
    if (position) *position = o->position;
    return kZemOk;
}

uint32_t SSeek(ZemStream *self, uint32_t position) {
    StreamObject *o = Obj(self);
    if (o->kind == kHandleOutput || o->kind == kWindowOutput) return Unsupported();
    if (!o->open) return kZemNotOpen;
    // The position is not checked against the length. Past the end, InputTransfer finds 0 bytes
    // left and the next non-empty read answers end of data.
    o->position = position;
    o->sticky = 0;
    return kZemOk;
}

uint32_t SSize(ZemStream *self, uint32_t *bytes) {
    StreamObject *o = Obj(self);
    if (bytes == nullptr) return kZemBadArgument;
    // An output's size is what has been written, not the handle's size, which can be larger after
    // doubling. An input answers its full length wherever the position is.
    if (o->kind == kHandleOutput || o->kind == kWindowOutput) *bytes = o->written;
    else *bytes = InputLength(o);
    return kZemOk;
}

uint32_t SFlush(ZemStream *) { return kZemOk; }

uint32_t SMode(ZemStream *self, int32_t *mode, int32_t *access) {
    StreamObject *o = Obj(self);
    if (mode) *mode = o->kind == kHandleOutput || o->kind == kWindowOutput ? 2 : 0;
    if (access) *access = 0;
    return kZemOk;
}

uint32_t SSeekRelative(ZemStream *, int32_t, int32_t) { return Unsupported(); }
uint32_t SSetSize(ZemStream *, uint32_t) { return Unsupported(); }
uint32_t SAvailable(ZemStream *, uint32_t *count) {
    if (count) *count = 0;
    return Unsupported();
}
uint32_t SDictionary(ZemStream *, ZemDictionary **out) {
    if (out) *out = nullptr;
    return Unsupported();
}

// The one table shared by all stream kinds; the functions tell them apart by `kind`. The entries
// are positional and must keep the order of ZemStreamMethods.
const ZemStreamMethods kStreamMethods = {SQuery, SAddRef,       SRelease, SOpen,      SClose,     SRead,
                                         SPeek,  SWrite,        STell,    SSeek,      SSize,      SFlush,
                                         SMode,  SSeekRelative, SSetSize, SAvailable, SDictionary};

// Makes a closed stream with one reference, which is the caller's. The cleared block leaves every
// other field 0 or null, so each maker sets just what its kind uses.
StreamObject *NewStream(int32_t kind) {
    auto *o = static_cast<StreamObject *>(KvlNewPtrClear(sizeof(StreamObject)));
    if (o == nullptr) return nullptr;
    o->base.methods = &kStreamMethods;
    o->base.refCount = 1;
    o->kind = kind;
    o->room = {&kRoomMethods, o, 0};
    return o;
}

// Nulls the caller's variable as well, so releasing the same variable twice does nothing the
// second time. Cleanup paths depend on this when only some of the streams were made.
void Release(ZemStream *&s) {
    if (s != nullptr) s->methods->release(s);
    s = nullptr;
}

uint32_t StreamPosition(ZemStream *s) { return s ? Obj(s)->position : 0; }
uint32_t StreamWritten(ZemStream *s) { return s ? Obj(s)->written : 0; }
// Reads the stream's own mark, not the decompressor's result, because the decompressor may turn a
// failed write into some other error. It has to be asked before the stream is released.
bool OutputRanOutOfMemory(ZemStream *s) { return s != nullptr && Obj(s)->sticky == kZemOutOfMemory; }

// ---- driving a decompressor ---------------------------------------------------------------

// Slots 0-2 and 4-6 have the same types in every decompressor table.
const ZemDecompressorMethods *Kind0(ZemDecompressor *d) {
    return static_cast<const ZemDecompressorMethods *>(d->methods);
}

void ReleaseDecompressor(ZemDecompressor *d) {
    if (d != nullptr) Kind0(d)->release(d);
}
const ZemTaggedDecompressorMethods *Kind1(ZemDecompressor *d) {
    return static_cast<const ZemTaggedDecompressorMethods *>(d->methods);
}

// Opens both streams, then starts the decompressor. It either succeeds with everything open, to be
// matched by DecompressorEnd, or fails with both streams closed again, in which case
// DecompressorEnd must not be called. `out` may be null, as it is for a sequential read of a kind
// 2 chunk.
uint32_t DecompressorBegin(const CompressorRecord *c, uint32_t tag, ZemStream *in, ZemStream *out) {
    uint32_t r = in->methods->open(in, 0, 0);
    if (r != kZemOk) return r;
    if (out != nullptr) {
        r = out->methods->open(out, 2, 0);
        if (r != kZemOk) {
            in->methods->close(in);
            return r;
        }
    }
    // Kinds 0 and 1 differ only in that kind 1 is also told the chunk's tag. Kind 2 has no begin
    // call: r stays kZemOk and only the streams are opened.
    if (c->kind == 0) r = Kind0(c->instance)->begin(c->instance, in, &c->format, out);
    else if (c->kind == 1) r = Kind1(c->instance)->begin(c->instance, in, &c->format, tag, out);
    if (r != kZemOk) {
        in->methods->close(in);
        if (out) out->methods->close(out);
    }
    return r;
}

uint32_t DecompressorStep(const CompressorRecord *c, ZemStream *in, ZemStream *out) {
    if (c->kind == 2) return kZemDecompressDone;
    return Kind0(c->instance)->step(c->instance, in, out);
}

// Ends what DecompressorBegin started. A run that reached kZemDecompressDone is finished and
// answers the finish result; any other `last` aborts the decompressor and is returned unchanged.
// Both streams are closed on every path, but not released.
uint32_t DecompressorEnd(const CompressorRecord *c, ZemStream *in, ZemStream *out, uint32_t last, uint32_t *position) {
    uint32_t result = last;
    if (c->kind == 0 || c->kind == 1) {
        if (last == kZemDecompressDone) result = Kind0(c->instance)->finish(c->instance, in, out);
        else Kind0(c->instance)->abort(c->instance);
    }
    // The position is asked for only after a clean finish, which may still have written output,
    // and before the close below.
    if (result == kZemOk && position != nullptr && out != nullptr) result = out->methods->tell(out, position);
    in->methods->close(in);
    if (out) out->methods->close(out);
    return result;
}

// Steps until the decompressor answers non-zero; a decompressor that keeps
// answering "more" without moving a byte either way is stopped.
// When a run of steps gives the system a turn after each step: never, while
// more than kYieldBytes have been written, or while fewer than kYieldBytes
// of `length` are still missing.
enum class YieldRule { kNever, kWhileOutputOver, kWhileMissingUnder };
constexpr uint32_t kYieldBytes = 30720;

// Answers the first result that is not kZemOk, so success is kZemDecompressDone, not kZemOk. That
// value goes on to DecompressorEnd as `last`.
uint32_t RunToEnd(const CompressorRecord *c, ZemStream *in, ZemStream *out, YieldRule rule = YieldRule::kNever,
                  uint32_t length = 0) {
    int32_t still = 0;
    for (;;) {
        uint32_t inBefore = StreamPosition(in), outBefore = StreamWritten(out);
        uint32_t r = DecompressorStep(c, in, out);
        if (r != kZemOk) return r;
        const uint32_t written = StreamWritten(out);
        // For kWhileMissingUnder with a length of 100000, turns are given once more than 69280
        // bytes are written, since fewer than 30720 are then missing. The first test for written
        // >= length keeps the subtraction from wrapping.
        if ((rule == YieldRule::kWhileOutputOver && written > kYieldBytes) ||
            (rule == YieldRule::kWhileMissingUnder && (written >= length || length - written < kYieldBytes)))
            KvlYieldToSystem();
        // Movement on either side counts, since a decompressor may take in bytes for several steps
        // before it puts any out. After 64 steps in a row without movement the data is called
        // malformed, which ends an otherwise endless loop.
        if (StreamPosition(in) == inBefore && StreamWritten(out) == outBefore) {
            if (++still >= kStuckSteps) return ZemResultOfChunkError(kChunkMalformed);
        } else {
            still = 0;
        }
    }
}

CompressorRecord *RecordAt(ChunkFile *f, int32_t compressor) {
    CompressedState *st = f->compressed;
    // Compressor numbers come from the file, so every use goes through this range check. Null
    // means that the list has no such entry; an entry that no class handles is still returned,
    // with a null instance.
    if (st == nullptr || compressor < 0 || compressor >= st->compressorCount) return nullptr;
    return &st->compressors[compressor];
}

// Decompresses stored bytes [start, start + stored) of the file into h,
// which must come out exactly `length` bytes long. h may start smaller (it
// is grown first to what the stored size can plausibly make, then as the
// decompressor writes), never larger.
int32_t DecompressInto(ChunkFile *f, int32_t compressor, uint32_t tag, uint32_t start, uint32_t stored, KvlHandle h,
                       uint32_t length) {
    CompressorRecord *c = RecordAt(f, compressor);
    if (c == nullptr) return kChunkMalformed;
    if (c->instance == nullptr) return kErrNoDecompressor;
    // A handle already larger than the chunk could not pass the exact size test at the end, since
    // nothing here shrinks it.
    if (KvlGetHandleSize(h) > length) return kChunkMalformed;
    if (c->kind == 2) {
        // Recognised but never driven: the chunk reads as zeros.
        if (!KvlSetHandleSize(h, length)) return kChunkNoMemory;
        if (length > 0) std::memset(KvlHandleData(h), 0, length);
        return 0;
    }
    uint32_t first = FirstOutputSize(stored, length);
    // Only ever grows the handle, so a caller may pass an empty one. The rest of the growth
    // happens as the output stream is written.
    if (KvlGetHandleSize(h) < first && !KvlSetHandleSize(h, first)) return kChunkNoMemory;
    ZemStream *in = NewChunkInputStream(f, start, stored);
    ZemStream *out = NewChunkOutputStream(h, length);
    if (in == nullptr || out == nullptr) {
        Release(in);
        Release(out);
        return NoMemory();
    }
    uint32_t r = DecompressorBegin(c, tag, in, out);
    uint32_t position = 0;
    if (r == kZemOk) {
        uint32_t last = RunToEnd(c, in, out, YieldRule::kWhileOutputOver);
        r = DecompressorEnd(c, in, out, last, &position);
    }
    // Taken before the releases below, which free the stream holding the mark. It outranks the
    // decompressor's own result.
    bool noMemory = OutputRanOutOfMemory(out);
    Release(in);
    Release(out);
    if (noMemory) return kChunkNoMemory;
    int32_t result = ZemResultToChunkError(r);
    // Both must match. If the decompressor stops after 900 of 1000 bytes, the handle may have
    // grown to 1000 already while the position is 900, and the chunk is refused so that its
    // unwritten tail is not handed out.
    if (result == 0 && (position != length || KvlGetHandleSize(h) != length)) result = kChunkMalformed;
    return result;
}

// ---- header chunks -----------------------------------------------------------------------

// Makes sure bytes up to `end` are there to read: a complete file must hold
// them, an arriving one may still bring them.
int32_t BytesThere(ChunkFile *f, uint64_t end) {
    SpecStream *s = f->stream;
    // For an arriving file, a shortage means kChunkNotArrived as long as more can come. Once the
    // total size is known and equals what has arrived, waiting cannot help and the answer becomes
    // kChunkMalformed. `end` is 64 bits wide so that position plus length cannot wrap.
    if (f->progressive) {
        uint32_t arrived = 0;
        int32_t r = SpecStreamAvailable(s, &arrived);
        if (r != 0) return r;
        if (end <= arrived) return 0;
        uint32_t total = 0;
        if (SpecStreamGetSize(s, &total) == 0 && total == arrived) return kChunkMalformed;
        return kChunkNotArrived;
    }
    uint32_t size = 0;
    int32_t r = SpecStreamGetSize(s, &size);
    if (r != 0) return r;
    return end <= size ? 0 : kChunkMalformed;
}

// Peeks up to kPeek bytes at the stream's position, never past the limit,
// the file's end or (while the file arrives) what has arrived. *short_ is
// set when arrival alone cut the peek.
int32_t PeekHeader(ChunkFile *f, uint8_t *bytes, uint32_t *n, uint64_t limit, bool *cutByArrival) {
    *cutByArrival = false;
    int64_t pos = SpecStreamTell(f->stream);
    if (pos < 0) return kChunkStreamNotOpen;
    uint64_t room = limit > static_cast<uint64_t>(pos) ? limit - static_cast<uint64_t>(pos) : 0;
    // The wish for 32 bytes is cut three times: by the limit, by the file's size and by what has
    // arrived. At position 90 with a limit of 100 it falls to 10; if 95 bytes have arrived it
    // falls to 5 and the cut is marked as one that time may mend.
    uint32_t want = room < kPeek ? static_cast<uint32_t>(room) : kPeek;
    uint32_t size = 0;
    if (SpecStreamGetSize(f->stream, &size) == 0 && static_cast<uint64_t>(pos) + want > size)
        want = size > pos ? static_cast<uint32_t>(size - pos) : 0;
    if (want == 0) return kChunkMalformed;
    if (f->progressive) {
        uint32_t arrived = 0;
        int32_t r = SpecStreamAvailable(f->stream, &arrived);
        if (r != 0) return r;
        if (static_cast<uint64_t>(pos) + want > arrived) {
            *cutByArrival = true;
            want = arrived > pos ? static_cast<uint32_t>(arrived - pos) : 0;
            if (want == 0) return kChunkNotArrived;
        }
    }
    *n = want;
    return SpecStreamPeek(f->stream, bytes, want);
}

struct HeaderChunk {
    uint32_t tag;
    uint32_t length;
    uint32_t body; // absolute position of the body
};

// Finds the header chunk with `tag` from the stream's position (tag 0: the
// next one); leaves the stream at its body.
int32_t FindCompressedChunkHeader(ChunkFile *f, uint32_t tag, HeaderChunk *out, uint64_t limit) {
    for (;;) {
        uint8_t bytes[kPeek];
        uint32_t n = 0;
        bool cut = false;
        int32_t r = PeekHeader(f, bytes, &n, limit, &cut);
        if (r != 0) return r;
        // A header is a four-byte tag and a varint length of at least one byte, hence five bytes
        // as the minimum.
        if (n < 5) return cut ? kChunkNotArrived : kChunkMalformed;
        uint32_t found = FileWord(f, bytes);
        const uint8_t *next = nullptr;
        int32_t remaining = 0;
        uint32_t length = ReadVarint(bytes + 4, &next, static_cast<int32_t>(n - 4), &remaining);
        // ReadVarint answers minus the number of bytes it had when it ran off their end, so this
        // tells a length that is merely cut off from one that overflows. Only the first, and only
        // when arrival made the cut, is worth waiting for.
        if (remaining < 0) return cut && remaining == -static_cast<int32_t>(n - 4) ? kChunkNotArrived : kChunkMalformed;
        uint32_t headerBytes = static_cast<uint32_t>(next - bytes);
        int64_t pos = SpecStreamTell(f->stream);
        // Widened to 64 bits before the additions: the length is whatever the file says, up to
        // 0xFFFFFFFF, and the sum could otherwise wrap to a position inside the file.
        uint64_t body = static_cast<uint64_t>(pos) + headerBytes;
        uint64_t bodyEnd = body + length;
        if (body > UINT32_MAX) return kChunkMalformed;
        // The body of the wanted chunk may end exactly at the limit. A chunk that is skipped may
        // not, as the test further down shows, because nothing could follow it.
        if (tag == 0 || found == tag) {
            if (bodyEnd > limit) return kChunkMalformed;
            out->tag = found;
            out->length = length;
            out->body = static_cast<uint32_t>(body);
            return SpecStreamSeek(f->stream, static_cast<uint32_t>(body));
        }
        // KBEI is the last header chunk. Stepping over it while looking for another tag would take
        // chunk data for headers.
        if (found == kTagKBEI) return kChunkMalformed;
        if (bodyEnd >= limit) return kChunkMalformed;
        r = SpecStreamSeek(f->stream, static_cast<uint32_t>(bodyEnd));
        if (r != 0) return r;
    }
}

int32_t CheckCompressedVersion(ChunkFile *f, uint32_t form, uint32_t headerLength, uint64_t limit) {
    if (form != kFormKBSM && form != kFormKBSC) return kChunkNotRifx;
    uint32_t size = 0;
    int32_t r = SpecStreamGetSize(f->stream, &size);
    // The header's length leaves out its first eight bytes, so a file at base 0 with a header
    // length of 1000 needs at least 1008 bytes. A size that is not known yet is let through, as
    // the file may still be arriving.
    if (r == 0 && size < static_cast<uint64_t>(headerLength) + 8 + f->base) return kChunkMalformed;
    if (r != 0 && r != kChunkNotArrived) return r;
    r = SpecStreamSeek(f->stream, f->base + 12);
    if (r != 0) return r;
    HeaderChunk h{};
    r = FindCompressedChunkHeader(f, 0, &h, limit);
    if (r != 0) return r;
    // The version chunk has to come first, right after the 12 bytes at the start of the container;
    // tag 0 in the call above takes whatever chunk is there so that it can be checked.
    if (h.tag != kTagFver) return kChunkMalformed;
    uint8_t bytes[kPeek];
    uint32_t n = h.length < kPeek ? h.length : kPeek;
    if (n > 0) {
        r = SpecStreamPeek(f->stream, bytes, n);
        if (r != 0) return r;
    }
    const uint8_t *p = bytes;
    int32_t left = static_cast<int32_t>(n);
    int32_t remaining = 0;
    uint32_t v = ReadVarint(p, &p, left, &remaining);
    if (remaining < 0) return kChunkMalformed;
    // Below 768 the map is called bad. Up to 1281 every version passes, and above that just those
    // up to 1535, whose second byte is still 5: 1535 & ~255 is 0x500, while 1536 gives 0x600 and
    // is refused.
    if (v < 768) return kChunkBadImap;
    if (v > 1281 && (v & ~255u) != 0x500) return kChunkUnsupported;
    left = remaining;
    // Versions above 1024 carry two more numbers. They are read only to check that they are there
    // and to find where the next field begins.
    if (v > 1024) {
        for (int k = 0; k < 2; ++k) {
            ReadVarint(p, &p, left, &remaining);
            if (remaining < 0) return kChunkMalformed;
            left = remaining;
        }
    }
    // From 1281 on a length byte and that many bytes follow. If the fields before it took 4 bytes
    // and the length byte says 10, `used` is 5 and the body must hold at least 15.
    if (v >= 1281) {
        if (left < 1) return kChunkMalformed;
        uint32_t counted = *p;
        uint32_t used = static_cast<uint32_t>(p - bytes) + 1;
        if (static_cast<uint64_t>(used) + counted > h.length) return kChunkMalformed;
    }
    // Goes by the chunk's own length, not by what was parsed, so further fields at the end of the
    // body are stepped over.
    return SpecStreamSeek(f->stream, h.body + h.length);
}

// ---- the compressor list ----------------------------------------------------------------------

struct PickContext {
    ChunkFile *file;
    int32_t count;
    CompressorRecord *table;
    const ZemGuid *ids;
};

// The number returned is stored as the record's kind and later selects which begin call is made,
// or for 2 that none is. A negative answer means the class is no decompressor.
int32_t KindOf(const ZemGuid *iid) {
    if (ZemSameGuid(iid, &kDecompressorInterface)) return 0;
    if (ZemSameGuid(iid, &kTaggedDecompressorInterface)) return 1;
    if (ZemSameGuid(iid, &kOpaqueDecompressorInterface)) return 2;
    return -1;
}

// Reads a class's "Formats" (a run of 16-byte ids) into a new block.
uint32_t ReadFormats(ZemDictionary *entry, uint8_t **formats, uint32_t *count) {
    *formats = nullptr;
    *count = 0;
    uint32_t size = 0;
    uint32_t r = entry->methods->size(entry, "Formats", &size);
    if (r != kZemOk) return r;
    // Fewer than 16 bytes hold no whole id: the call succeeds with no block and a count of 0. A
    // ragged end is ignored in the same way, so 40 bytes count as 2 ids. The block, when there is
    // one, is the caller's to dispose.
    if (size < 16) return kZemOk;
    auto *bytes = static_cast<uint8_t *>(KvlNewPtr(size));
    if (bytes == nullptr) return kZemOutOfMemory;
    r = entry->methods->get(entry, kZemValueBytes, bytes, size, "Formats");
    if (r != kZemOk) {
        KvlDisposePtr(bytes);
        return r;
    }
    *formats = bytes;
    *count = size / 16;
    return kZemOk;
}

// Called for each registered class. It compares every format the class names with every id in the
// file's list and puts an instance where it is the first or the faster match. One class can fill
// several records, each with an instance of its own.
uint32_t PickDecompressors(ZemDictionary *entry, const ZemGuid *classId, const ZemGuid *iid, void *data) {
    auto *pc = static_cast<PickContext *>(data);
    int32_t kind = KindOf(iid);
    if (kind < 0) return kZemOk;
    uint8_t *formats = nullptr;
    uint32_t n = 0;
    uint32_t r = ReadFormats(entry, &formats, &n);
    // A class that does not state its formats is passed over; other failures go back to the
    // enumeration as errors.
    if (r == kZemKeyMissing) return kZemOk;
    if (r != kZemOk) return r;
    for (uint32_t k = 0; k < n && r == kZemOk; ++k) {
        for (int32_t i = 0; i < pc->count && r == kZemOk; ++i) {
            if (std::memcmp(formats + 16 * k, pc->ids[i].bytes, 16) != 0) continue;
            int32_t speed = 0;
            r = entry->methods->get(entry, kZemValueInteger, &speed, sizeof speed, "Speed");
            if (r == kZemKeyMissing) {
                speed = 0;
                r = kZemOk;
            }
            if (r != kZemOk) break;
            CompressorRecord &slot = pc->table[i];
            // An equal speed does not replace the earlier class, so among equals the first one
            // enumerated stays. Testing before the creation also avoids making an instance that
            // would be thrown away.
            if (slot.instance != nullptr && slot.speed >= speed) continue;
            void *made = nullptr;
            r = CreateComponentInstance(classId, iid, &made);
            if (r != kZemOk) break;
            // The old instance is let go only once the new one exists, so a failed creation leaves
            // the record with a usable decompressor.
            ReleaseDecompressor(slot.instance);
            KvlDisposeHandle(slot.name);
            slot = {static_cast<ZemDecompressor *>(made), kind, pc->ids[i], speed, nullptr};
        }
    }
    KvlDisposePtr(formats);
    return r;
}

// The n-th zero-terminated name after the ids, or null.
const char *NthName(const uint8_t *list, uint32_t size, int32_t count, int32_t n, uint32_t *length) {
    // The list is a two-byte count, 16 bytes for each id, then the names. With 3 ids the names
    // start at 2 + 48 = 50.
    uint32_t pos = 2 + static_cast<uint32_t>(count) * 16;
    for (int32_t k = 0; pos < size; ++k) {
        const void *zero = std::memchr(list + pos, 0, size - pos);
        // The last name has to be terminated inside the list. One that runs to the end without a
        // zero counts as absent, and its bytes are not handed out as a string.
        if (zero == nullptr) return nullptr;
        uint32_t len = static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - (list + pos));
        if (k == n) {
            *length = len;
            return reinterpret_cast<const char *>(list + pos);
        }
        pos += len + 1;
    }
    return nullptr;
}

// Without a list: the alert and the session error for a compressor that no
// class handles. With one: only its name is kept for that alert.
int32_t CompressorNameOrAlert(ChunkFile *f, CompressorRecord *c, int32_t n, const uint8_t *list, uint32_t size,
                              int32_t count) {
    if (list != nullptr) {
        uint32_t len = 0;
        const char *name = NthName(list, size, count, n, &len);
        // One byte more than the name in a cleared handle gives the terminating zero that the
        // alert needs. A missing name is stored as an empty string.
        KvlHandle h = KvlNewHandleClear(static_cast<size_t>(len) + 1);
        if (h == nullptr) return NoMemory();
        if (name != nullptr && len > 0) std::memcpy(KvlHandleData(h), name, len);
        KvlDisposeHandle(c->name);
        c->name = h;
        return 0;
    }
    const char *name = c->name != nullptr ? static_cast<const char *>(KvlHandleData(c->name)) : "";
    char text[256];
    KvlLoadString(65446, text, sizeof text);
    KvlAlert(name, text);
    if (f->owner != nullptr) SetSessionError(f->owner, kErrPlayingMovie);
    return kErrNoDecompressor;
}

int32_t CheckCompressors(ChunkFile *f, int32_t count, CompressorRecord *table, const uint8_t *list, uint32_t size) {
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        // A compressor without an instance does not fail the open while the list is given: its
        // name is kept, and only reading a chunk that uses it answers kErrNoDecompressor. Without
        // the list each such compressor raises its alert, and the loop goes on to the next one.
        if (table[i].instance != nullptr) continue;
        int32_t r = CompressorNameOrAlert(f, &table[i], i, list, size, count);
        if (list != nullptr && r != 0) return r;
        if (r != 0) result = r;
    }
    return result;
}

uint32_t Inflate(ZemDecompressor *d, ZemStream *in, ZemStream *out) {
    // A temporary record lets the default decompressor go through the same begin, run and end
    // steps as a listed one. It borrows the instance and is not released. Kind 0 makes no use of
    // the tag.
    CompressorRecord c{d, 0, kZlibFormat, 0, nullptr};
    uint32_t r = DecompressorBegin(&c, kTagFcdr, in, out);
    if (r != kZemOk) return r;
    uint32_t last = RunToEnd(&c, in, out);
    return DecompressorEnd(&c, in, out, last, nullptr);
}

// Inflates the list, matches its ids to registered classes and installs the resulting table. Work
// is done on local blocks, and the container's own table is replaced only at the very end, so a
// failure leaves the earlier one in place.
int32_t ParseCompressorList(ChunkFile *f, const HeaderChunk &h) {
    CompressedState *st = f->compressed;
    if (gDefault == nullptr) return kErrNoDecompressor;
    uint64_t initial = static_cast<uint64_t>(h.length) * 2;
    // A stored list of 20 bytes starts with 64 bytes and one of 100 with 200.
    if (initial < 64) initial = 64;
    if (initial > kMaxCompressorList) initial = kMaxCompressorList;
    KvlHandle list = KvlNewHandle(static_cast<size_t>(initial));
    ZemStream *in = NewChunkInputStream(f, h.body, h.length);
    // The list may inflate to more than twice its stored size: the buffer grows.
    ZemStream *out = list ? NewHandleOutputStream(list, 1, kMaxCompressorList) : nullptr;
    if (list == nullptr || in == nullptr || out == nullptr) {
        Release(in);
        Release(out);
        KvlDisposeHandle(list);
        return NoMemory();
    }
    uint32_t zr = Inflate(gDefault, in, out);
    uint32_t size = StreamWritten(out);
    Release(in);
    Release(out);
    if (zr != kZemOk) {
        KvlDisposeHandle(list);
        return ZemResultToChunkError(zr);
    }
    // Locked because p is held across the enumeration and the name copies, which allocate memory
    // and could move the handle.
    auto *p = static_cast<uint8_t *>(KvlLockHandle(list));
    int32_t r = 0;
    uint32_t count = 0;
    if (size < 2) {
        r = kErrNoDecompressor;
    } else {
        count = f->swap ? (static_cast<uint32_t>(p[0]) << 8 | p[1]) : (static_cast<uint32_t>(p[1]) << 8 | p[0]);
        // Written back in memory order.
        std::memcpy(p, &count, 2);
        // A count of 3 needs 2 + 3 * 16 = 50 bytes. Checked before the ids are read, since the
        // count is the file's own claim.
        if (static_cast<uint64_t>(count) * 16 + 2 > size) r = kErrNoDecompressor;
    }
    ZemGuid *ids = nullptr;
    CompressorRecord *table = nullptr;
    if (r == 0 && count > 0) {
        ids = static_cast<ZemGuid *>(KvlNewPtr(sizeof(ZemGuid) * count));
        table = static_cast<CompressorRecord *>(KvlNewPtrClear(sizeof(CompressorRecord) * count));
        if (ids == nullptr || table == nullptr) r = NoMemory();
    }
    if (r == 0) {
        for (uint32_t i = 0; i < count; ++i) ids[i] = GuidFromFile(f, p + 2 + 16 * i);
        PickContext pc{f, static_cast<int32_t>(count), table, ids};
        uint32_t er = EnumerateComponentClasses(PickDecompressors, &pc);
        if (er != kZemOk) r = ZemResultToChunkError(er);
    }
    if (r == 0) {
        // A compressor no class handles keeps its id for the record.
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].instance == nullptr) table[i].format = ids[i];
        // Has to run before the list is disposed below, as the names are copied out of it.
        r = CheckCompressors(f, static_cast<int32_t>(count), table, p, size);
    }
    KvlUnlockHandle(list);
    KvlDisposeHandle(list);
    KvlDisposePtr(ids);
    if (r != 0) {
        int32_t n = static_cast<int32_t>(count);
        // Also disposes the instances picked so far. A null table, as when the count was 0 or the
        // allocation failed, is accepted.
        ReleaseCompressors(&n, &table);
        return r;
    }
    // An open that waited for more data reads the list again on its next attempt; the table of the
    // earlier attempt is released here.
    ReleaseCompressors(&st->compressorCount, &st->compressors);
    st->compressorCount = static_cast<int32_t>(count);
    st->compressors = table;
    return 0;
}

// ---- the map ----------------------------------------------------------------------------------

int32_t ReadCompressedMap(ChunkFile *f, uint32_t form, uint32_t headerLength) {
    // Reads the header chunks in file order: version, compressor list, the compressed map, then
    // KBEI. It leaves the inflated map and the data base in the state for ParseCompressedMap.
    // While the file arrives it may answer kChunkNotArrived at several points and is then called
    // again.
    CompressedState *st = f->compressed;
    const uint64_t limit = static_cast<uint64_t>(f->base) + headerLength + 8;
    if (f->progressive && f->openState < kCompressedStateHeader) {
        uint32_t arrived = 0;
        int32_t r = SpecStreamAvailable(f->stream, &arrived);
        if (r != 0) return r;
        if (arrived < 100) return kChunkNotArrived;
    }
    // A version already checked by an earlier attempt is not checked again. The remaining header
    // chunks are searched from the start each time.
    if (f->openState != kCompressedStateHeader) {
        int32_t r = CheckCompressedVersion(f, form, headerLength, limit);
        if (r != 0) return r;
        f->openState = kCompressedStateHeader;
    }
    HeaderChunk h{};
    int32_t r = SpecStreamSeek(f->stream, f->base + 12);
    if (r == 0 && f->progressive) {
        // KBEI comes after the other header chunks: once it is there, all are.
        r = FindCompressedChunkHeader(f, kTagKBEI, &h, limit);
        if (r == 0) r = SpecStreamSeek(f->stream, f->base + 12);
    }
    if (r == 0) r = FindCompressedChunkHeader(f, kTagFcdr, &h, limit);
    if (r == 0) r = BytesThere(f, static_cast<uint64_t>(h.body) + h.length);
    if (r == 0) r = ParseCompressorList(f, h);
    if (r == 0) r = SpecStreamSeek(f->stream, h.body + h.length);
    if (r == 0) r = FindCompressedChunkHeader(f, kTagQBMP, &h, limit);
    if (r != 0) return r;
    uint8_t bytes[kPeek];
    uint32_t n = h.length < kPeek ? h.length : kPeek;
    if (n == 0) return kChunkMalformed;
    r = SpecStreamPeek(f->stream, bytes, n);
    if (r != 0) return r;
    const uint8_t *p = bytes;
    int32_t remaining = 0;
    uint32_t compressor = ReadVarint(p, &p, static_cast<int32_t>(n), &remaining);
    if (remaining < 0) return kChunkMalformed;
    // `remaining` is passed by value as the bytes available and then overwritten with what is
    // left, so the reads chain. At least one byte must follow the two numbers, since compressed
    // data cannot be empty.
    uint32_t inflated = ReadVarint(p, &p, remaining, &remaining);
    if (remaining < 1 || inflated < 1) return kChunkMalformed;
    uint32_t varintBytes = static_cast<uint32_t>(p - bytes);
    // The two numbers are part of the body but not of the compressed data: a body of 500 bytes
    // with 3 bytes of numbers leaves 497 to decompress.
    uint32_t stored = h.length - varintBytes;
    r = BytesThere(f, static_cast<uint64_t>(h.body) + h.length);
    if (r != 0) return r;
    KvlHandle map = KvlNewHandle(0);
    if (map == nullptr) return NoMemory();
    r = DecompressInto(f, static_cast<int32_t>(compressor), kTagQBMP, h.body + varintBytes, stored, map, inflated);
    // Decompressing moved the file's stream, so it is put back behind the map chunk before the
    // search goes on.
    if (r == 0) r = SpecStreamSeek(f->stream, h.body + h.length);
    // The data area starts right after KBEI and its body.
    if (r == 0) r = FindCompressedChunkHeader(f, kTagKBEI, &h, limit);
    if (r == 0 && static_cast<uint64_t>(h.body) + h.length > UINT32_MAX) r = kChunkMalformed;
    if (r != 0) {
        KvlDisposeHandle(map);
        return r;
    }
    st->dataBase = h.body + h.length;
    KvlDisposeHandle(st->inflatedMap);
    st->inflatedMap = map;
    return 0;
}

// Fills the file's chunk map from the inflated one: three numbers (map count, highest index,
// number of entries), then the entries, which have to use up the data exactly. On failure the map
// may be half filled; OpenCompressedContainer then undoes the open.
int32_t ParseCompressedMap(ChunkFile *f, KvlHandle inflated) {
    CompressedState *st = f->compressed;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(inflated));
    int32_t left = static_cast<int32_t>(KvlGetHandleSize(inflated));
    if (left < 3) return kChunkMalformed;
    int32_t remaining = 0;
    uint32_t mapCount = ReadVarint(p, &p, left, &remaining);
    if (remaining < 2) return kChunkMalformed;
    uint32_t highest = ReadVarint(p, &p, remaining, &remaining);
    if (remaining < 1) return kChunkMalformed;
    uint32_t entries = ReadVarint(p, &p, remaining, &remaining);
    if (remaining < 0) return kChunkMalformed;
    left = remaining;
    // Every entry takes at least nine bytes (five one-byte numbers and a tag).
    if (static_cast<uint64_t>(entries) * 9 > static_cast<uint64_t>(left)) return kChunkMalformed;
    // A sparse map is fine, but the slots are not allocated beyond what the
    // file's size can account for (the bytes arrived, while the size is not
    // known yet).
    int64_t slots = static_cast<int64_t>(highest) + 1;
    // Slots 1 and 2 are written by the open itself whatever the file names, so there is a least
    // number of slots. The count is 64 bits wide because a highest index of 0xFFFFFFFF plus one
    // would wrap to 0.
    if (slots < kFirstChunkIndex) slots = kFirstChunkIndex;
    uint32_t fileBytes = 0;
    if (SpecStreamGetSize(f->stream, &fileBytes) != 0) SpecStreamAvailable(f->stream, &fileBytes);
    if (slots > kSpareSlots + kSlotsPerFileByte * static_cast<int64_t>(fileBytes)) return kChunkNoMemory;
    int32_t r = GrowMap(f, static_cast<int32_t>(slots));
    if (r != 0 || MapCapacity(f) < slots) return kChunkNoMemory;
    // Every slot is claimed now, so an entry can be stored straight at its own index, in whatever
    // order the file lists them.
    while (MapUsed(f) < MapCapacity(f))
        if (AllocMapEntry(f) < 0) return kChunkNoMemory;
    int32_t used = MapUsed(f);
    auto *side = static_cast<SideRecord *>(KvlNewPtrClear(sizeof(SideRecord) * static_cast<size_t>(used)));
    if (side == nullptr) return kChunkNoMemory;
    KvlDisposePtr(st->side);
    st->side = side;
    st->slots = used;
    // All slots start as free and unused. Indexes the file does not mention keep this state, and
    // CheckChunkIndex is later asked to refuse unused ones.
    for (int32_t i = 0; i < used; ++i) {
        SetEntryTag(f, i, kTagFree);
        SetEntryLength(f, i, 0);
        SetEntryOffset(f, i, 0);
        SetEntryFlags(f, i, kEntryUnused | kEntryNotOwned);
        SetEntryLink(f, i, -1);
        SetEntryData(f, i, nullptr);
    }
    // An entry is five numbers (index, offset, stored size, inflated size, compressor) and a
    // four-byte tag in the file's byte order. When an index comes twice, the later entry replaces
    // the earlier one.
    for (uint32_t k = 0; k < entries; ++k) {
        uint32_t v[5];
        for (uint32_t &x : v) {
            x = ReadVarint(p, &p, left, &remaining);
            if (remaining < 0) return kChunkMalformed;
            left = remaining;
        }
        if (left < 4) return kChunkMalformed;
        uint32_t tag = FileWord(f, p);
        p += 4;
        left -= 4;
        uint32_t index = v[0];
        if (index >= static_cast<uint32_t>(used)) return kChunkMalformed;
        int32_t i = static_cast<int32_t>(index);
        // Offsets the map cannot hold, among them the "none" (all ones) of a
        // chunk that travels only in the inline block, become "no offset":
        // only reading such a chunk from the data area fails. Likewise a
        // compressor number past any list fails only when it is used.
        SetEntryOffset(f, i, v[1] > INT32_MAX ? -1 : static_cast<int32_t>(v[1]));
        side[i].stored = v[2];
        SetEntryLength(f, i, v[3]);
        // 0xFFFF fits no list: the list's count is a 16-bit number, so the highest valid index is
        // 65534, and RecordAt answers null for it.
        side[i].compressor = static_cast<uint16_t>(v[4] > 0xFFFF ? 0xFFFF : v[4]);
        SetEntryTag(f, i, tag);
        SetEntryFlags(f, i, 0);
        SetEntryLink(f, i, 0);
    }
    if (left != 0) return kChunkMalformed;
    if (mapCount < 1) return kChunkBadImap;
    KvlHandle imap = KvlNewHandleClear(24);
    if (imap == nullptr) return kChunkNoMemory;
    // The compressed form has no imap chunk of its own, so one is made up from the map count, both
    // in f->imap and as a handle that the open later gives to slot 1.
    const uint32_t words[6] = {mapCount, 0xFFFFFFFFu, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
        f->imap[k] = words[k];
        std::memcpy(static_cast<uint8_t *>(KvlHandleData(imap)) + 4 * k, &words[k], 4);
    }
    KvlDisposeHandle(st->imapHandle);
    st->imapHandle = imap;
    return 0;
}

// Cuts the inflated block into one handle per chunk. The block is a run of varint index and bytes
// with no length between them: the length comes from the map, so the map must be parsed first. If
// chunk 5 has length 3, the bytes 05 a b c are its whole record.
int32_t SplitInlineChunks(ChunkFile *f, KvlHandle block) {
    CompressedState *st = f->compressed;
    FreeInlineChunks(f);
    int32_t used = MapUsed(f);
    st->inlines = static_cast<KvlHandle *>(KvlNewPtrClear(sizeof(KvlHandle) * static_cast<size_t>(used)));
    if (st->inlines == nullptr) return kChunkNoMemory;
    st->inlineSlots = used;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(block));
    int32_t left = static_cast<int32_t>(KvlGetHandleSize(block));
    while (left > 0) {
        const uint8_t *next = nullptr;
        int32_t remaining = 0;
        uint32_t index = ReadVarint(p, &next, left, &remaining);
        if (remaining < 0 || index >= static_cast<uint32_t>(used)) break;
        int32_t i = static_cast<int32_t>(index);
        uint32_t length = EntryLength(f, i);
        // A chunk longer than the rest of the block, or one that comes twice, ends the loop with
        // bytes left over. The test after the loop turns that into kChunkMalformed and frees what
        // was split so far.
        if (length > static_cast<uint32_t>(remaining) || st->inlines[i] != nullptr) break;
        KvlHandle h = KvlNewHandle(length);
        if (h == nullptr) {
            FreeInlineChunks(f);
            return kChunkNoMemory;
        }
        if (length > 0) std::memcpy(KvlHandleData(h), next, length);
        st->inlines[i] = h;
        ++st->inlineCount;
        p = next + length;
        left = remaining - static_cast<int32_t>(length);
    }
    if (left != 0) {
        FreeInlineChunks(f);
        return kChunkMalformed;
    }
    return 0;
}

// Undoes everything an open made (any failure but 502).
void FreeOpen(ChunkFile *f, bool resetState) {
    CompressedState *st = f->compressed;
    if (st != nullptr) {
        // Both handles are nulled after disposal because CompressedDetach, called below, disposes
        // the same two fields.
        KvlDisposeHandle(st->inflatedMap);
        st->inflatedMap = nullptr;
        KvlDisposeHandle(st->imapHandle);
        st->imapHandle = nullptr;
    }
    CompressedDetach(f);
    if (resetState) f->openState = kOpenStateClosed;
}

// ---- sequential reads ----------------------------------------------------------------------------

void EndRead(ChunkFile *f) {
    // Ends the read in whatever state it is and is harmless when none is open. A `last` of 0 makes
    // DecompressorEnd abort, as the chunk may be only partly read. Afterwards the state is cleared
    // and its index is -1.
    ReadState &rd = f->compressed->read;
    if (rd.mode == kReadDecompressing && rd.input != nullptr) {
        CompressorRecord *c = RecordAt(f, rd.compressor);
        if (c != nullptr && c->instance != nullptr) DecompressorEnd(c, rd.input, rd.window, 0, nullptr);
    }
    Release(rd.memory);
    Release(rd.input);
    Release(rd.window);
    KvlDisposeHandle(rd.held);
    // Saved before the reset wipes them. The inline copy is dropped last, when the memory stream
    // that read from it is gone.
    int32_t index = rd.index;
    bool fromInline = rd.fromInline != 0;
    rd = ReadState{};
    rd.index = -1;
    if (fromInline) DropInlineChunk(f, index);
}

// Picks the source of a sequential read: the inline copy first, then data already loaded in the
// map, then the file through the decompressor. On an error part of the state may be set up, so the
// caller has to call EndRead.
uint32_t BeginRead(ChunkFile *f, int32_t index) {
    CompressedState *st = f->compressed;
    ReadState &rd = st->read;
    rd = ReadState{};
    rd.index = index;
    KvlHandle source = InlineChunkData(f, index);
    if (source != nullptr) {
        rd.fromInline = 1;
    } else {
        // A running background load is completed first; one that cannot
        // complete leaves stored bytes only, which are read from the file.
        if (EntryFlags(f, index) & kEntryLoading) ReadChunkPiece(f, index, 1);
        // While either flag is set the entry's data may still be stored, compressed bytes, which
        // must not be handed out as the chunk.
        if ((EntryFlags(f, index) & (kEntryLoading | kEntryDecompressing)) == 0) source = EntryData(f, index);
    }
    if (source != nullptr) {
        rd.memory = NewMemoryInputStream(source);
        if (rd.memory == nullptr) return kZemOutOfMemory;
        rd.mode = kReadMemory;
        return rd.memory->methods->open(rd.memory, 0, 0);
    }
    // No offset means the chunk was only in the inline block, and that copy is no longer there.
    if (EntryOffset(f, index) < 0) return ZemResultOfChunkError(kChunkMalformed);
    int32_t compressor = st->side[index].compressor;
    CompressorRecord *c = RecordAt(f, compressor);
    if (c == nullptr) return ZemResultOfChunkError(kChunkMalformed);
    if (c->instance == nullptr) return ZemResultOfChunkError(kErrNoDecompressor);
    rd.compressor = compressor;
    rd.mode = kReadDecompressing;
    uint32_t start = st->dataBase + static_cast<uint32_t>(EntryOffset(f, index));
    rd.input = NewChunkInputStream(f, start, st->side[index].stored);
    if (rd.input == nullptr) return kZemOutOfMemory;
    if (c->kind == 2) {
        // The zeros are made at once at the chunk's full length, and ReadSome copies from them; no
        // output stream is needed.
        rd.held = KvlNewHandleClear(EntryLength(f, index));
        if (rd.held == nullptr) return kZemOutOfMemory;
        rd.heldLeft = EntryLength(f, index);
        return DecompressorBegin(c, EntryTag(f, index), rd.input, nullptr);
    }
    rd.window = NewWindowOutputStream();
    if (rd.window == nullptr) return kZemOutOfMemory;
    uint32_t r = DecompressorBegin(c, EntryTag(f, index), rd.input, rd.window);
    if (r != kZemOk) {
        // Nothing was opened: nothing to end.
        rd.mode = kReadNone;
    }
    return r;
}

// Delivers up to `wanted` bytes from the open read and advances rd.position by what it gave. A
// short read that gave something is a success; kChunkNothingLeft comes on the call that finds
// nothing. A real decompressor error is answered together with the bytes made before it.
int32_t ReadSome(ChunkFile *f, uint8_t *buffer, uint32_t wanted, uint32_t *got) {
    ReadState &rd = f->compressed->read;
    *got = 0;
    if (rd.sticky != 0) return rd.sticky == kZemEndOfData ? kChunkNothingLeft : ZemResultToChunkError(rd.sticky);
    if (rd.mode == kReadMemory) {
        uint32_t n = 0;
        uint32_t r = rd.memory->methods->read(rd.memory, buffer, wanted, &n);
        *got = n;
        rd.position += n;
        if (n > 0) return 0;
        if (r == kZemEndOfData) return kChunkNothingLeft;
        return ZemResultToChunkError(r);
    }
    if (rd.mode != kReadDecompressing) return kChunkBadIndex;
    uint32_t n = 0;
    if (rd.held != nullptr) {
        uint32_t size = static_cast<uint32_t>(KvlGetHandleSize(rd.held));
        n = wanted < rd.heldLeft ? wanted : rd.heldLeft;
        // heldLeft counts down from the end, so with 100 bytes held and 40 left the copy starts at
        // offset 60.
        if (n > 0) std::memcpy(buffer, static_cast<uint8_t *>(KvlHandleData(rd.held)) + (size - rd.heldLeft), n);
        rd.heldLeft -= n;
        rd.position += n;
        *got = n;
        return n > 0 || wanted == 0 ? 0 : kChunkNothingLeft;
    }
    // Never more than the map says the chunk holds.
    uint32_t length = EntryLength(f, rd.index);
    uint32_t left = rd.position < length ? length - rd.position : 0;
    if (wanted > left) wanted = left;
    if (wanted == 0) return kChunkNothingLeft;
    CompressorRecord *c = RecordAt(f, rd.compressor);
    // The decompressor writes straight into the caller's buffer, with no copy between. The window
    // is set anew for each call because both the buffer and the size change.
    SetWindow(rd.window, buffer, wanted);
    uint32_t r = kZemOk;
    while (WindowWritten(rd.window) < wanted) {
        r = DecompressorStep(c, rd.input, rd.window);
        if (r != kZemOk) break;
    }
    n = WindowWritten(rd.window);
    rd.position += n;
    *got = n;
    if (r == kZemOk) return 0;
    // The end of the decompressed data is kept as an end-of-data mark, so the next call stops at
    // once and does not step a decompressor that is done.
    rd.sticky = r == kZemDecompressDone ? kZemEndOfData : r;
    if (r == kZemDecompressDone) return n > 0 ? 0 : kChunkNothingLeft;
    return ZemResultToChunkError(r);
}

} // namespace

// ---- varints -------------------------------------------------------------------------------------

uint32_t ReadVarint(const uint8_t *bytes, const uint8_t **next, int32_t available, int32_t *remaining) {
    // Reads a number in groups of seven bits, highest first, where a set top bit means that
    // another byte follows: 82 2C is 2 * 128 + 44 = 300. On success `remaining` is what is left
    // after it; a negative value means failure, and the answer is then 0.
    uint64_t v = 0;
    int32_t i = 0;
    for (;;) {
        if (i >= available) {
            if (next) *next = bytes + i;
            *remaining = available == 0 ? -1 : -(i > 0 ? i : 1);
            return 0;
        }
        uint8_t b = bytes[i++];
        v = v << 7 | (b & 0x7Fu);
        // Tested after each byte, so the 64-bit value cannot itself overflow. Zero groups in front
        // add nothing: 80 05 is simply 5.
        if (v > UINT32_MAX) {
            if (next) *next = bytes + i;
            *remaining = -2;
            return 0;
        }
        if ((b & 0x80) == 0) break;
    }
    if (next) *next = bytes + i;
    *remaining = available - i;
    return static_cast<uint32_t>(v);
}

// ---- entry points of the container ------------------------------------------------------------------

int32_t OpenCompressedContainer(ChunkFile *f, uint32_t form, uint32_t headerLength) {
    // Opens in stages recorded in f->openState: header, map, then the inline block of chunk 2.
    // When kChunkNotArrived is answered the state is kept, and calling again later takes up at the
    // last stage reached. Any other failure frees it and marks the file closed.
    if (f->form != form) return kChunkNotRifx;
    CompressedState *st = StateOf(f);
    if (st == nullptr) return kChunkNoMemory;
    int32_t r = 0;
    if (f->openState != kCompressedStateMap) {
        r = ReadCompressedMap(f, form, headerLength);
        if (r == kChunkNotArrived) return r;
        if (r == 0) r = ParseCompressedMap(f, st->inflatedMap);
        KvlDisposeHandle(st->inflatedMap);
        st->inflatedMap = nullptr;
        if (r != 0) {
            FreeOpen(f, true);
            return r;
        }
        f->openState = kCompressedStateMap;
    }
    // Chunk 2 is the block with the inline copies. A container without it, or with an empty one,
    // is refused.
    if (EntryLength(f, 2) == 0 || (EntryFlags(f, 2) & kEntryUnused)) r = kChunkMalformed;
    if (r == 0 && f->progressive) {
        uint32_t arrived = 0;
        r = SpecStreamAvailable(f->stream, &arrived);
        // Besides the inline block itself, as many bytes as BytesNeededBeforePlay asks for must
        // have arrived before the open completes.
        if (r == 0 && (!CompressedChunkAvailable(f, 2) || arrived < BytesNeededBeforePlay(f))) {
            // Everything has arrived and it is still not enough: it never will be.
            uint32_t total = 0;
            r = SpecStreamGetSize(f->stream, &total) == 0 && total == arrived ? kChunkMalformed : kChunkNotArrived;
        }
        if (r == kChunkNotArrived) return r;
    }
    KvlHandle block = nullptr;
    if (r == 0) {
        // Grown by the read to what the block really holds.
        block = KvlNewHandle(0);
        if (block == nullptr) r = NoMemory();
    }
    // Read before slot 2 is rewritten below, since its length, offset and compressor are still
    // needed here.
    if (r == 0) r = ReadCompressedChunk(f, 2, block, EntryLength(f, 2));
    if (r == 0) r = SplitInlineChunks(f, block);
    KvlDisposeHandle(block);
    if (r == 0) {
        // Once split, the block is of no further use, and slots 2 and 1 are turned into entries
        // for the map and the imap. They have offset -1 because their contents are in memory, not
        // at a place of their own in the file.
        SetEntryTag(f, 2, kTagMmap);
        SetEntryLength(f, 2, 0);
        SetEntryOffset(f, 2, -1);
        SetEntryFlags(f, 2, kEntryNotOwned);
        SetEntryLink(f, 2, 0);
        SetEntryData(f, 2, f->map);
        SetEntryTag(f, 1, kTagImap);
        SetEntryLength(f, 1, 0);
        SetEntryOffset(f, 1, -1);
        SetEntryFlags(f, 1, 0);
        SetEntryLink(f, 1, 0);
        SetEntryData(f, 1, st->imapHandle);
        // The handle now belongs to slot 1; without this the state would dispose it a second time.
        st->imapHandle = nullptr;
        st->side[1] = SideRecord{};
        st->side[2] = SideRecord{};
        if (f->imap[0] < 1) r = kChunkBadImap;
    }
    if (r != 0) {
        if (r == kChunkNotArrived) return r;
        FreeOpen(f, false);
        f->openState = kOpenStateClosed;
        return r;
    }
    st->read.index = -1;
    f->openState = kOpenStateOpen;
    return 0;
}

// Says whether a read of the chunk need not wait. With no arrival going on the answer is 1 at
// once, before the index is looked at.
int32_t CompressedChunkAvailable(ChunkFile *f, int32_t index) {
    if (f == nullptr || !f->progressive) return 1;
    CompressedState *st = f->compressed;
    if (st == nullptr || index < 0 || index >= st->slots) return 0;
    if (InlineChunkData(f, index) != nullptr) return 1;
    uint32_t arrived = 0;
    if (SpecStreamAvailable(f->stream, &arrived) != 0) return 0;
    int32_t off = EntryOffset(f, index);
    // A chunk without an offset will not become readable by waiting, so it counts as available and
    // the read itself reports the error.
    if (off < 0) return 1;
    // With a data base of 1000, an offset of 200 and 50 stored bytes, 1250 bytes must have
    // arrived. The sum is made in 64 bits.
    return static_cast<uint64_t>(st->dataBase) + static_cast<uint32_t>(off) + st->side[index].stored <= arrived ? 1 : 0;
}

uint32_t CompressedChunkStoredSize(ChunkFile *f, int32_t index) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr || st->side == nullptr || index < 0 || index >= st->slots) return 0;
    return st->side[index].stored;
}

uint32_t CompressedDataBase(ChunkFile *f) { return f && f->compressed ? f->compressed->dataBase : 0; }

int32_t ChunkCompressorIndex(const ChunkFile *f, int32_t index) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr || st->side == nullptr || index < 0 || index >= st->slots) return -1;
    return st->side[index].compressor;
}

// Reads one chunk whole into the caller's handle, which ends up exactly `length` bytes long on
// success. The inline copy is used when there is one, otherwise the stored bytes are decompressed
// from the data area.
int32_t ReadCompressedChunk(ChunkFile *f, int32_t index, KvlHandle into, uint32_t length) {
    CompressedState *st = f->compressed;
    if (st == nullptr || st->side == nullptr || index < 0 || index >= st->slots) return kChunkIndexRange;
    // `into` may be smaller than the chunk: it is grown as bytes arrive.
    if (KvlGetHandleSize(into) > length) return kChunkMalformed;
    KvlHandle copy = InlineChunkData(f, index);
    if (copy != nullptr) {
        if (KvlGetHandleSize(copy) != length) return kChunkMalformed;
        if (!KvlSetHandleSize(into, length)) return kChunkNoMemory;
        if (length > 0) std::memcpy(KvlHandleData(into), KvlHandleData(copy), length);
        // The copy is used up by the first read, except for the tags DropInlineChunk keeps; a
        // later read goes to the data area.
        DropInlineChunk(f, index);
        return 0;
    }
    if (f->progressive && !CompressedChunkAvailable(f, index)) return kChunkNotArrived;
    int32_t off = EntryOffset(f, index);
    if (off < 0) return kChunkMalformed;
    uint64_t start = static_cast<uint64_t>(st->dataBase) + static_cast<uint32_t>(off);
    // The range is checked as 64-bit numbers here because DecompressInto takes the start as 32
    // bits.
    if (start + st->side[index].stored > UINT32_MAX) return kChunkMalformed;
    int32_t r = BytesThere(f, start + st->side[index].stored);
    if (r != 0) return r;
    return DecompressInto(f, st->side[index].compressor, EntryTag(f, index), static_cast<uint32_t>(start),
                          st->side[index].stored, into, length);
}

int32_t CompressedReadBegin(ChunkFile *f, int32_t index) {
    int32_t r = CheckChunkIndex(f, index, kEntryUnused);
    if (r != 0) return r;
    CompressedState *st = f->compressed;
    if (st == nullptr || st->side == nullptr) return kChunkBadIndex;
    // A container has a single read state, so a read still open is ended first; overwriting it
    // would lose its streams.
    if (st->read.mode != kReadNone) EndRead(f);
    uint32_t zr = BeginRead(f, index);
    if (zr != kZemOk) {
        // BeginRead leaves whatever it had made in the state; this releases it and also drops an
        // inline copy that could not be opened.
        EndRead(f);
        return ZemResultToChunkError(zr);
    }
    return 0;
}

// `count` is the wish on the way in and the bytes delivered on the way out. It is set even when an
// error is returned, so the caller can use what came before the error.
int32_t CompressedReadBytes(ChunkFile *f, void *buffer, uint32_t *count) {
    if (count == nullptr) return 0;
    CompressedState *st = f->compressed;
    if (st == nullptr || st->read.mode == kReadNone) {
        *count = 0;
        return kChunkBadIndex;
    }
    uint32_t got = 0;
    int32_t r = ReadSome(f, static_cast<uint8_t *>(buffer), *count, &got);
    *count = got;
    f->readPos = st->read.position;
    if (got > 0) AddChunkProgress(f, got);
    return r;
}

// Moves the read by the cheapest means at hand: a memory stream seeks directly, a decompressor may
// offer a seek interface, zeros are simply counted back, and otherwise the chunk is started over
// or read forward.
int32_t CompressedReadSeek(ChunkFile *f, uint32_t position) {
    CompressedState *st = f->compressed;
    if (st == nullptr || st->read.mode == kReadNone) return kChunkBadIndex;
    ReadState &rd = st->read;
    if (position == rd.position) return 0;
    // Having met the end does not prevent going back. Other errors stay, since the decompressor's
    // state cannot be relied on after them.
    if (rd.sticky != 0 && rd.sticky != kZemEndOfData) return ZemResultToChunkError(rd.sticky);
    rd.sticky = 0;
    int32_t r = 0;
    if (rd.mode == kReadMemory) {
        uint32_t zr = rd.memory->methods->seek(rd.memory, position);
        r = ZemResultToChunkError(zr);
        if (r == 0) rd.position = position;
        f->readPos = rd.position;
        return r;
    }
    int64_t distance = static_cast<int64_t>(position) - rd.position;
    CompressorRecord *c = RecordAt(f, rd.compressor);
    if (c != nullptr && c->instance != nullptr && rd.held == nullptr) {
        void *seeker = nullptr;
        // Optional: a decompressor without the interface, or one whose seek fails, falls through
        // to the general way below. On success `remainder` is the distance still to be read over.
        if (Kind0(c->instance)->queryInterface(c->instance, &kDecompressorSeekInterface, &seeker) == kZemOk) {
            auto *s = static_cast<ZemDecompressor *>(seeker);
            uint32_t remainder = 0;
            uint32_t zr = static_cast<const ZemDecompressorSeekMethods *>(s->methods)
                              ->seek(s, rd.input, rd.window, position, &remainder);
            static_cast<const ZemDecompressorSeekMethods *>(s->methods)->release(s);
            if (zr == kZemOk) {
                rd.position = position;
                distance = remainder;
            }
        }
    }
    if (distance < 0) {
        // Going back within the zeros already given needs no restart. With 100 held and 30 left
        // the position is 70; a seek to 50 gives 20 back and leaves 50.
        if (rd.held != nullptr && -distance <= static_cast<int64_t>(KvlGetHandleSize(rd.held) - rd.heldLeft)) {
            rd.heldLeft += static_cast<uint32_t>(-distance);
            rd.position = position;
            distance = 0;
        } else {
            int32_t index = rd.index;
            // A decompressor runs forward only, so going back means starting the chunk again and
            // skipping from 0 to the new position.
            EndRead(f);
            uint32_t zr = BeginRead(f, index);
            if (zr != kZemOk) {
                EndRead(f);
                f->readIndex = -1;
                return ZemResultToChunkError(zr);
            }
            distance = position;
        }
    }
    uint8_t scratch[kSkipPiece];
    // Skips by reading into a scratch buffer in pieces of at most 1024 bytes: a distance of 2500
    // takes 1024, 1024 and 452. A position past the chunk's end stops with kChunkNothingLeft.
    while (distance > 0 && r == 0) {
        uint32_t want = distance < static_cast<int64_t>(kSkipPiece) ? static_cast<uint32_t>(distance) : kSkipPiece;
        uint32_t got = 0;
        r = ReadSome(f, scratch, want, &got);
        if (r == 0 && got == 0) r = kChunkNothingLeft;
        distance -= got;
    }
    rd.sticky = ZemResultOfChunkError(r);
    f->readPos = rd.position;
    return r;
}

void CompressedReadEnd(ChunkFile *f) {
    if (f == nullptr || f->compressed == nullptr) return;
    EndRead(f);
}

void CompressedDetach(ChunkFile *f) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr) return;
    // The read goes first, because aborting it needs the compressor table and dropping its inline
    // copy needs the inline table, both of which are freed below.
    EndRead(f);
    FreeInlineChunks(f);
    KvlDisposeHandle(st->inflatedMap);
    KvlDisposeHandle(st->imapHandle);
    ReleaseCompressors(&st->compressorCount, &st->compressors);
    KvlDisposePtr(st->side);
    KvlDisposePtr(st);
    f->compressed = nullptr;
}

// ---- compressors -------------------------------------------------------------------------------------

int32_t CheckCompressorsOf(ChunkFile *f) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr) return 0;
    // Without a list this is the alerting form: each compressor that no class handles is shown by
    // its name. A container whose compressors were all found answers 0.
    return CheckCompressors(f, st->compressorCount, st->compressors, nullptr, 0);
}

// Releases each instance and name, then the table, and leaves both outputs at zero and null, so
// that a second call finds nothing to do.
void ReleaseCompressors(int32_t *count, CompressorRecord **table) {
    if (table == nullptr) return;
    if (*table != nullptr && count != nullptr) {
        for (int32_t i = 0; i < *count; ++i) {
            ReleaseDecompressor((*table)[i].instance);
            KvlDisposeHandle((*table)[i].name);
        }
    }
    if (count) *count = 0;
    KvlDisposePtr(*table);
    *table = nullptr;
}

int32_t CompressorCount(const ChunkFile *f) { return f && f->compressed ? f->compressed->compressorCount : 0; }

const CompressorRecord *CompressorAt(const ChunkFile *f, int32_t i) {
    if (f == nullptr || f->compressed == nullptr || i < 0 || i >= f->compressed->compressorCount) return nullptr;
    return &f->compressed->compressors[i];
}

// ---- inline copies ---------------------------------------------------------------------------------------

void FreeInlineChunks(ChunkFile *f) {
    // Frees what is left of the inline copies, including those DropInlineChunk keeps, and resets
    // the counts. SplitInlineChunks calls it first so that an earlier set is not lost.
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr) return;
    for (int32_t i = 0; i < st->inlineSlots; ++i) KvlDisposeHandle(st->inlines[i]);
    KvlDisposePtr(st->inlines);
    st->inlines = nullptr;
    st->inlineSlots = 0;
    st->inlineCount = 0;
}

// The handle stays the container's own and is gone after DropInlineChunk, so a caller must copy
// from it or finish with it before then.
KvlHandle InlineChunkData(ChunkFile *f, int32_t index) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr || index < 0 || index >= st->inlineSlots) return nullptr;
    return st->inlines[index];
}

void DropInlineChunk(ChunkFile *f, int32_t index) {
    CompressedState *st = f ? f->compressed : nullptr;
    if (st == nullptr || index < 0 || index >= st->inlineSlots || st->inlines[index] == nullptr) return;
    // The configuration is read again by every open of the movie: it stays.
    uint32_t tag = EntryTag(f, index);
    if (tag == kTagSNCF || tag == kTagQVCF) return;
    KvlDisposeHandle(st->inlines[index]);
    st->inlines[index] = nullptr;
    // Keeps the count equal to the non-null entries; the early returns above leave both untouched.
    --st->inlineCount;
}

int32_t InlineChunkCount(const ChunkFile *f) { return f && f->compressed ? f->compressed->inlineCount : 0; }

// ---- the default decompressor ----------------------------------------------------------------------------

namespace {

uint32_t DefaultDecompressorCallback(ZemDictionary *entry, const ZemGuid *classId, const ZemGuid *iid, void *) {
    // Only the plain interface will do, since Inflate drives the default decompressor as kind 0.
    if (!ZemSameGuid(iid, &kDecompressorInterface)) return kZemOk;
    uint8_t *formats = nullptr;
    uint32_t n = 0;
    // Failures in this callback answer kZemOk, here and below: a class that cannot be used is
    // skipped and does not spoil the search for another.
    if (ReadFormats(entry, &formats, &n) != kZemOk) return kZemOk;
    bool zlib = false;
    for (uint32_t k = 0; k < n; ++k) zlib = zlib || std::memcmp(formats + 16 * k, kZlibFormat.bytes, 16) == 0;
    KvlDisposePtr(formats);
    if (!zlib) return kZemOk;
    int32_t speed = 0;
    entry->methods->get(entry, kZemValueInteger, &speed, sizeof speed, "Speed");
    // The faster class wins, and at equal speed the one found first stays, as in
    // PickDecompressors.
    if (gDefault != nullptr && gDefaultSpeed >= speed) return kZemOk;
    void *made = nullptr;
    if (CreateComponentInstance(classId, iid, &made) != kZemOk) return kZemOk;
    ReleaseDecompressor(gDefault);
    gDefault = static_cast<ZemDecompressor *>(made);
    gDefaultSpeed = speed;
    return kZemOk;
}

} // namespace

void FindDefaultCompressedDecompressor(void) {
    // A decompressor found earlier is kept, even if a faster class has been registered since;
    // ReleaseDefaultCompressedDecompressor has to come first for a new search.
    if (gDefault != nullptr) return;
    EnumerateComponentClasses(DefaultDecompressorCallback, nullptr);
}

void ReleaseDefaultCompressedDecompressor(void) {
    ReleaseDecompressor(gDefault);
    gDefault = nullptr;
    gDefaultSpeed = 0;
}

// No reference is added: the pointer is valid until the default is released or replaced.
ZemDecompressor *DefaultCompressedDecompressor(void) { return gDefault; }

// ---- background decompression ------------------------------------------------------------------------------

int32_t BackgroundDecompressStart(ChunkFile *f, int32_t index) {
    // Sets up the decompression of a chunk whose stored bytes are already in its map entry. The
    // bytes are the input and stay in the entry until the output is complete. No step is run here;
    // BackgroundDecompressPiece does that.
    ChunkLoadState *ls = ChunkLoadStateOf(f);
    CompressedState *st = f->compressed;
    if (ls == nullptr || st == nullptr || st->side == nullptr || index < 0 || index >= st->slots) return kChunkBadIndex;
    BackgroundDecompression &bd = ls->decompress;
    CompressorRecord *c = RecordAt(f, st->side[index].compressor);
    if (c == nullptr) return kChunkMalformed;
    if (c->instance == nullptr) return kErrNoDecompressor;
    KvlHandle stored = EntryData(f, index);
    if (stored == nullptr) return kChunkBadIndex;
    bd = BackgroundDecompression{};
    bd.file = f;
    bd.index = index;
    bd.compressor = st->side[index].compressor;
    uint32_t length = EntryLength(f, index);
    // Kind 2 is not driven, so its output is the finished chunk of zeros from the start. For the
    // others the handle begins at a plausible size, and its stream lets it grow no further than
    // the chunk's length.
    bd.output = c->kind == 2 ? KvlNewHandleClear(length)
                             : KvlNewHandle(FirstOutputSize(static_cast<uint32_t>(KvlGetHandleSize(stored)), length));
    bd.input = NewMemoryInputStream(stored);
    if (c->kind != 2) bd.stream = NewHandleOutputStream(bd.output, 1, length);
    if (bd.output == nullptr || bd.input == nullptr || (c->kind != 2 && bd.stream == nullptr)) {
        // Finish releases whichever pieces were made. Passing 0 also disposes the stored bytes, so
        // a failed start leaves the entry without data.
        BackgroundDecompressFinish(f, index, 0);
        return kChunkNoMemory;
    }
    uint32_t r = DecompressorBegin(c, EntryTag(f, index), bd.input, bd.stream);
    if (r != kZemOk) {
        // Nothing is open any more.
        Release(bd.input);
        Release(bd.stream);
        BackgroundDecompressFinish(f, index, 0);
        return ZemResultToChunkError(r);
    }
    return 0;
}

// Does one portion of the work, or with `whole` all the rest. Starting counts as a portion: if
// nothing is running for this chunk, a call without `whole` sets it up and returns, and the first
// step comes with the next call.
int32_t BackgroundDecompressPiece(ChunkFile *f, int32_t index, int32_t whole) {
    ChunkLoadState *ls = ChunkLoadStateOf(f);
    if (ls == nullptr) return kChunkBadIndex;
    BackgroundDecompression &bd = ls->decompress;
    if (bd.file != f || bd.index != index) {
        int32_t r = BackgroundDecompressStart(f, index);
        if (r != 0 || !whole) return r;
    }
    CompressorRecord *c = RecordAt(f, bd.compressor);
    if (c == nullptr) {
        BackgroundDecompressFinish(f, index, 0);
        return kChunkMalformed;
    }
    uint32_t last = kZemOk;
    if (c->kind == 2) {
        last = kZemDecompressDone;
    } else if (whole) {
        last = RunToEnd(c, bd.input, bd.stream, YieldRule::kWhileMissingUnder, EntryLength(f, index));
    } else {
        last = DecompressorStep(c, bd.input, bd.stream);
        // More is left to do; the streams stay open and the state is kept for the next call.
        if (last == kZemOk) return 0;
    }
    uint32_t position = 0;
    uint32_t r = DecompressorEnd(c, bd.input, bd.stream, last, bd.stream ? &position : nullptr);
    // Asked before BackgroundDecompressFinish releases the stream that holds the mark.
    int32_t result = OutputRanOutOfMemory(bd.stream) ? kChunkNoMemory : ZemResultToChunkError(r);
    uint32_t length = EntryLength(f, index);
    if (result == 0 && c->kind != 2 && (position != length || KvlGetHandleSize(bd.output) != length))
        result = kChunkMalformed;
    if (result == 0) {
        // The inflated copy replaces the stored bytes.
        KvlHandle stored = EntryData(f, index);
        KvlUnlockHandle(stored);
        KvlDisposeHandle(stored);
        SetEntryData(f, index, bd.output);
        // The entry owns the output now. Without this, BackgroundDecompressFinish would dispose
        // the handle that was just stored.
        bd.output = nullptr;
    }
    BackgroundDecompressFinish(f, index, result == 0);
    return result;
}

// Closes the job either way: the busy flags go, the job's streams and output are released, and
// queued loads of the chunk are cancelled. On success the entry already holds the inflated data
// and is marked preloaded.
void BackgroundDecompressFinish(ChunkFile *f, int32_t index, int32_t complete) {
    ChunkLoadState *ls = ChunkLoadStateOf(f);
    uint16_t flags = EntryFlags(f, index) & ~(kEntryDecompressing | kEntryLoading);
    if (complete) {
        flags |= kEntryPreloaded;
    } else {
        // A failed decompression leaves nothing that could pass for the chunk.
        KvlHandle stored = EntryData(f, index);
        KvlUnlockHandle(stored);
        KvlDisposeHandle(stored);
        SetEntryData(f, index, nullptr);
    }
    SetEntryFlags(f, index, flags);
    if (ls != nullptr) {
        BackgroundDecompression &bd = ls->decompress;
        Release(bd.input);
        Release(bd.stream);
        KvlDisposeHandle(bd.output);
        // Clearing the record makes its file null, so the next piece, for this chunk or another,
        // begins with a fresh start.
        bd = BackgroundDecompression{};
        ls->loaded = 0;
    }
    if (f->owner != nullptr) CancelQueuedLoads(f->owner, f, index);
}

// ---- stream makers ------------------------------------------------------------------------------------------------

ZemStream *NewChunkInputStream(ChunkFile *f, uint32_t start, uint32_t length) {
    // Reads [start, start + length) of the file through its shared stream. The range is not
    // checked against the file here; ReadCompressedChunk and the header code do that first.
    StreamObject *o = NewStream(kChunkInput);
    if (o == nullptr) return nullptr;
    o->file = f;
    o->start = start;
    o->length = length;
    return &o->base;
}

// The handle is borrowed and must outlive the stream. Its size is asked for at each read, not
// fixed at this point.
ZemStream *NewMemoryInputStream(KvlHandle h) {
    StreamObject *o = NewStream(kMemoryInput);
    if (o == nullptr) return nullptr;
    o->handle = h;
    return &o->base;
}

// The output starts at position 0 over whatever the handle holds; its present size is room to be
// written into, not data to append to.
ZemStream *NewHandleOutputStream(KvlHandle h, int32_t growable, uint32_t limit) {
    StreamObject *o = NewStream(kHandleOutput);
    if (o == nullptr) return nullptr;
    o->handle = h;
    o->growable = growable;
    o->limit = limit;
    return &o->base;
}

ZemStream *NewChunkOutputStream(KvlHandle h, uint32_t limit) {
    ZemStream *s = NewHandleOutputStream(h, 1, limit);
    // Lets SQuery hand out the handle's memory, so that a decompressor can write in place and then
    // commit the count, without going through SWrite.
    if (s != nullptr) Obj(s)->lends = 1;
    return s;
}

// Has no buffer until SetWindow gives it one; until then a write finds no room and takes 0 bytes.
ZemStream *NewWindowOutputStream(void) {
    StreamObject *o = NewStream(kWindowOutput);
    return o ? &o->base : nullptr;
}

// Points the window at the next buffer and restarts its counts, so WindowWritten tells what this
// one buffer received, not the total of the read. The buffer has to stay valid while steps are run
// on it.
void SetWindow(ZemStream *window, void *buffer, uint32_t size) {
    StreamObject *o = Obj(window);
    o->buffer = static_cast<uint8_t *>(buffer);
    o->position = 0;
    o->end = size;
    o->written = 0;
}

uint32_t WindowWritten(ZemStream *window) { return Obj(window)->written; }
