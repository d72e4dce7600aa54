/*
 * Carries the score's calls into Annex assets and sprite actors through their method tables, and
 * makes the objects those calls need: memory streams, and surfaces over an image's pixels. Calls
 * into an Annex run under a guard that makes the movie's context current and puts the context
 * stack back afterwards. A load or save makes a stream, lends it for one call, then closes and
 * releases it. A draw locks the image, lends a surface that names its pixels, empties or releases
 * that surface, and then ends the access. The draw surface is kept between draws in one
 * process-wide slot, so ReleaseDrawSurface must run before its session goes away.
 */
#include "zem/annex/annex_calls.h"

#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/score_player.h"
#include "zem/annex/draw_surface.h"
#include "zem/annex/ink_blit.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/memory_stream.h"
#include "zem/component/zem_objects.h"

#include "platform/image.h"
#include "platform/memory.h"

extern const SnvSurfaceMethods kSurfaceTable; // below: surfaces check their sources against it

// The guard passes its own frame to the context calls by reinterpret_cast, so a difference in size
// would let them write past it.
static_assert(sizeof(AnnexMovieGuard::Frame) == sizeof(ContextFrame), "the guard's frame is a context frame");

// The top is noted before anything is pushed, because the destructor compares against it. A null
// movie, or one whose record has no movie, pushes nothing; the guard then only undoes what the
// guarded call left on the stack.
AnnexMovieGuard::AnnexMovieGuard(ScorePlayer *movie) {
    entryTop = ContextTop();
    MovieRecord *record = movie != nullptr ? movie->record : nullptr;
    pushed = record != nullptr && record->movie != nullptr;
    if (pushed) PushMovieContext(reinterpret_cast<ContextFrame *>(&frame), movie);
}

AnnexMovieGuard::~AnnexMovieGuard() {
    // Popping a frame makes its link the top, which also drops whatever was
    // pushed above it; without a frame of its own the guard pops one that
    // links to the top it found.
    if (pushed) {
        PopContext(reinterpret_cast<ContextFrame *>(&frame));
    } else if (ContextTop() != entryTop) {
        ContextFrame restore{0, static_cast<ContextFrame *>(entryTop), kContextMovie};
        PopContext(&restore);
    }
}

namespace {

// The first word of an interface object points to its method table. Nothing checks that the table
// is of the type asked for, so the caller must name the one the object really has.
template <typename Methods> const Methods *M(void *object) { return *static_cast<const Methods *const *>(object); }

const SnvGuid kStreamIid = SNV_IID_STREAM;
const SnvGuid kSurfaceIid = SNV_IID_SURFACE;
const SnvGuid kAssetIid = SNV_IID_ANNEX_ASSET;
const SnvGuid kMemoryStreamClass = SNV_GUID(0xAC736495, 0x0012, 0xE369, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);

// Goes from the interface pointer to the instance that owns it, and from there to the class data
// where the stream's state lives.
MemoryStreamData *StreamOf(void *self) {
    return static_cast<MemoryStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(self)));
}

// The copy replaces the whole of the new stream's data, so callers start from a zeroed record,
// which leaves the stream closed at position 0. On failure nothing that data points to is freed;
// that stays with the caller.
void *NewStream(const MemoryStreamData &data) {
    void *made = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kMemoryStreamClass), AsZemGuid(&kStreamIid), &made) != SNV_OK) return nullptr;
    *StreamOf(made) = data;
    return made;
}

} // namespace

// The bytes are borrowed, not copied, so they must outlive the stream's use of them. Null bytes
// force the size to 0 whatever was passed, and a read then reports the end instead of copying from
// null.
void *NewMemoryReadStream(const uint8_t *bytes, uint32_t size) {
    MemoryStreamData d{};
    d.bytes = bytes;
    d.size = bytes != nullptr ? size : 0;
    return NewStream(d);
}

// Takes the handle over in every case: a failure disposes of it here, so the caller must not touch
// it after the call.
void *NewMemoryReadStreamOwning(KvlHandle bytes) {
    if (bytes == nullptr) return nullptr;
    const size_t n = KvlGetHandleSize(bytes);
    // Positions and sizes are 32-bit, and the write side stops at this same limit.
    if (n > 0x7FFFFFFFu) {
        KvlDisposeHandle(bytes);
        return nullptr;
    }
    MemoryStreamData d{};
    // The stream keeps a raw pointer into the block, so the handle stays locked to stop it moving.
    // The failure path below has to unlock it before disposing of it.
    d.bytes = static_cast<const uint8_t *>(KvlLockHandle(bytes));
    d.size = static_cast<uint32_t>(n);
    d.owned = bytes;
    void *made = NewStream(d);
    if (made == nullptr) {
        KvlUnlockHandle(bytes);
        KvlDisposeHandle(bytes);
    }
    return made;
}

// The handle is emptied before the stream is made, so its old contents are lost even when null
// comes back. It is left unlocked because writes resize it, and it is not recorded as owned.
void *NewMemoryWriteStream(KvlHandle into) {
    if (into == nullptr) return nullptr;
    MemoryStreamData d{};
    d.into = into;
    KvlSetHandleSize(into, 0);
    return NewStream(d);
}

void ReleaseAnnexObject(void *object) {
    if (object != nullptr) M<SnvUnknownMethods>(object)->release(object);
}

// ---- the stream interface ---------------------------------------------------------------

namespace {

// State 0 is closed, 1 reading and 2 writing. The direction is fixed when the stream is made: one
// with a target handle opens only for writing, one without only for reading. Opening rewinds but
// leaves the size alone, so after writing 10 bytes, closing, reopening and writing 4, the size is
// still 10. Streams with chunks follow their own functions here and in the methods below.
SnvResult StreamOpen(void *self, int32_t mode, intptr_t word) {
    MemoryStreamData *d = StreamOf(self);
    if (d->chunks != nullptr) return ChunkMemoryStreamOpen(d, mode, word);
    if (d->state != 0) return SNV_E_STREAM_OPEN;
    if (mode == SNV_STREAM_READ) {
        if (d->into != nullptr) return SNV_E_STREAM_MODE;
        d->state = 1;
    } else if (mode == SNV_STREAM_WRITE) {
        if (d->into == nullptr) return SNV_E_STREAM_MODE;
        d->state = 2;
    } else {
        return SNV_E_STREAM_MODE;
    }
    d->mode = mode;
    d->word = word;
    d->position = 0;
    return SNV_OK;
}

SnvResult StreamClose(void *self) {
    MemoryStreamData *d = StreamOf(self);
    if (d->chunks != nullptr) return ChunkMemoryStreamClose(d);
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    d->state = 0;
    return SNV_OK;
}

// A short read is allowed only when the caller can be told of it through actual. With size 10,
// position 8 and count 5, a caller that passed actual gets 2 bytes and SNV_OK; one that passed
// null gets SNV_E_STREAM_END, and the position stays at 8. Reading 0 bytes at the end succeeds.
SnvResult StreamRead(void *self, void *buffer, uint32_t count, uint32_t *actual) {
    MemoryStreamData *d = StreamOf(self);
    if (actual != nullptr) *actual = 0;
    if (d->chunks != nullptr) return ChunkMemoryStreamRead(d, buffer, count, actual);
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    if (d->state != 1) return SNV_E_STREAM_MODE;
    if (buffer == nullptr && count > 0) return SNV_E_BAD_ARGUMENT;
    // This cannot wrap, because opening, seeking, reading and writing all keep the position at or
    // below the size.
    uint32_t left = d->size - d->position;
    if (count > left) {
        if (actual == nullptr || left == 0) return SNV_E_STREAM_END;
        count = left;
    }
    if (count > 0) std::memcpy(buffer, d->bytes + d->position, count);
    d->position += count;
    if (actual != nullptr) *actual = count;
    return SNV_OK;
}

// Does a real read and then puts the position back, so short reads and errors come out exactly as
// StreamRead gives them.
SnvResult StreamPeek(void *self, void *buffer, uint32_t count, uint32_t *actual) {
    MemoryStreamData *d = StreamOf(self);
    if (d->chunks != nullptr) return ChunkMemoryStreamPeek(d, buffer, count, actual);
    uint32_t at = d->position;
    SnvResult r = StreamRead(self, buffer, count, actual);
    d->position = at;
    return r;
}

SnvResult StreamWrite(void *self, const void *buffer, uint32_t count, uint32_t *actual) {
    MemoryStreamData *d = StreamOf(self);
    if (actual != nullptr) *actual = 0;
    if (d->chunks != nullptr) return ChunkMemoryStreamWrite(d, buffer, count, actual);
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    if (d->state != 2) return SNV_E_STREAM_MODE;
    if (buffer == nullptr && count > 0) return SNV_E_BAD_ARGUMENT;
    // The sum is taken in 64 bits so that it cannot wrap before the test: position 0x7FFFFFFE plus
    // 2 gives 0x80000000 and is refused as full, with nothing written.
    uint64_t end = uint64_t{d->position} + count;
    if (end > 0x7FFFFFFFu) return SNV_E_STREAM_FULL;
    // The handle only ever grows here, so a write inside existing data does not cut off what
    // follows it.
    if (end > KvlGetHandleSize(d->into) && !KvlSetHandleSize(d->into, static_cast<size_t>(end)))
        return SNV_E_STREAM_FULL;
    // The data pointer is fetched after the resize, since growing the handle may move its block.
    if (count > 0) std::memcpy(static_cast<uint8_t *>(KvlHandleData(d->into)) + d->position, buffer, count);
    d->position = static_cast<uint32_t>(end);
    // The size is the furthest point written. Writing 3 bytes at position 4 of 10 moves the
    // position to 7 and leaves the size at 10.
    if (d->position > d->size) d->size = d->position;
    if (actual != nullptr) *actual = count;
    return SNV_OK;
}

SnvResult StreamPosition(void *self, uint32_t *position) {
    if (position == nullptr) return SNV_E_BAD_ARGUMENT;
    if (StreamOf(self)->chunks != nullptr) return ChunkMemoryStreamPosition(StreamOf(self), position);
    *position = StreamOf(self)->position;
    return SNV_OK;
}

SnvResult StreamSeek(void *self, uint32_t position) {
    MemoryStreamData *d = StreamOf(self);
    if (d->chunks != nullptr) return ChunkMemoryStreamSeek(d, position);
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    // Seeking exactly to the size is allowed and puts the stream at its end. Going past it is
    // refused, which keeps the subtraction in StreamRead valid and means a write cannot leave a
    // gap.
    if (position > d->size) return SNV_E_STREAM_FAILED;
    d->position = position;
    return SNV_OK;
}

SnvResult StreamSize(void *self, uint32_t *size) {
    if (size == nullptr) return SNV_E_BAD_ARGUMENT;
    if (StreamOf(self)->chunks != nullptr) return ChunkMemoryStreamSize(StreamOf(self), size);
    *size = StreamOf(self)->size;
    return SNV_OK;
}

// Writes go straight into the handle, so there is nothing to flush; the answer only tells whether
// the stream is open.
SnvResult StreamFlush(void *self) {
    if (StreamOf(self)->chunks != nullptr) return ChunkMemoryStreamFlush(StreamOf(self));
    return StreamOf(self)->state != 0 ? SNV_OK : SNV_E_STREAM_NOT_OPEN;
}

// Reads the record directly, with no branch for chunks. Closing does not clear these fields, so a
// closed stream still gives the mode and word of its last opening.
SnvResult StreamMode(void *self, int32_t *mode, intptr_t *word) {
    MemoryStreamData *d = StreamOf(self);
    if (mode != nullptr) *mode = d->mode;
    if (word != nullptr) *word = d->word;
    return SNV_OK;
}

} // namespace

// The entries are matched by position to the fields of SnvStreamMethods, so their order must
// follow that struct. A const at namespace scope would be local to this file without the extern.
extern const SnvStreamMethods kMemoryStreamTable = {
    SharedQueryInterface, SharedAddRef,   SharedRelease, StreamOpen, StreamClose, StreamRead, StreamPeek,
    StreamWrite,          StreamPosition, StreamSeek,    StreamSize, StreamFlush, StreamMode,
};

// ---- surfaces -------------------------------------------------------------------------------

namespace {

// The header sits in the same block as the image pointer, and the surface descriptor points
// straight at it. The block must therefore stay in place until the access ends.
struct ImageAccess {
    SnvBitmapHeader header;
    KvlImage *image;
};

SurfaceRecord *RecordOf(void *self) { return static_cast<SurfaceRecord *>(SNV_INSTANCE_DATA(InterfaceOwner(self))); }

// Only a bitmap descriptor's handle is a header. Any other kind gives null, which the callers
// answer with SNV_E_REFUSED.
const SnvBitmapHeader *HeaderOf(const SurfaceRecord *r) {
    return r->descriptor.kind == SNV_GRAPHIC_BITMAP ? static_cast<const SnvBitmapHeader *>(r->descriptor.handle)
                                                    : nullptr;
}

SnvResult SurfaceBounds(void *self, SnvRectRecord *bounds) {
    if (bounds == nullptr) return SNV_E_BAD_ARGUMENT;
    *bounds = {};
    const SnvBitmapHeader *h = HeaderOf(RecordOf(self));
    if (h == nullptr) return SNV_E_REFUSED;
    *bounds = {0, 0, h->height, h->width};
    return SNV_OK;
}

SnvResult SurfaceDepth(void *self, int32_t *depth) {
    if (depth == nullptr) return SNV_E_BAD_ARGUMENT;
    const SnvBitmapHeader *h = HeaderOf(RecordOf(self));
    *depth = h != nullptr ? h->bitsPerPixel : 0;
    return h != nullptr ? SNV_OK : SNV_E_REFUSED;
}

SnvResult SurfaceDescriptor(void *self, SnvGraphicDescriptor *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = RecordOf(self)->descriptor;
    return SNV_OK;
}

// A descriptor of the Annex's own takes the place of the surface's; the
// engine's access (when the surface was over one of its images) stays with
// the engine, which ends it.
SnvResult SurfaceRefill(void *self, const SnvGraphicDescriptor *descriptor) {
    if (descriptor == nullptr) return SNV_E_BAD_ARGUMENT;
    SurfaceRecord *r = RecordOf(self);
    r->descriptor = *descriptor;
    // Kind 16 is not the 4 that EndImageAccess insists on, so this refilled record can no longer
    // end the engine's access. The engine still can, through its own copy of the record.
    r->accessKind = 16;
    r->access = nullptr;
    return SNV_OK;
}

// The source's record is read only from the engine's own surface objects.
SnvResult SurfaceDrawFrom(void *self, void *source, int32_t ink, const SnvRect *from, const SnvRect *to,
                          int32_t blend) {
    // The table's address serves as the type check: an object with another table may have no
    // SurfaceRecord in its instance data, and RecordOf would misread it.
    if (source == nullptr || static_cast<SnvInterfaceObject *>(source)->methods != &kSurfaceTable)
        return SNV_E_BAD_ARGUMENT;
    InkBlitColours colours = DefaultInkBlitColours();
    // The level is held to 0 through 255, so 300 becomes 255. The flag below is taken from the
    // blend as passed and is 0 only when that is 0.
    colours.blendLevel = static_cast<uint32_t>(blend < 0 ? 0 : blend > 255 ? 255 : blend);
    colours.blendFlag = blend != 0 ? 1 : 0;
    return InkBlit(&RecordOf(source)->descriptor, &RecordOf(self)->descriptor, from, to, ink, &colours, nullptr,
                   nullptr, 0);
}

} // namespace

// The order must follow the fields of SnvSurfaceMethods. The table's address matters as well,
// since SurfaceDrawFrom recognises engine surfaces by it.
const SnvSurfaceMethods kSurfaceTable = {SharedQueryInterface, SharedAddRef,      SharedRelease, SurfaceBounds,
                                         SurfaceDepth,         SurfaceDescriptor, SurfaceRefill, SurfaceDrawFrom};

// Locks the image's pixels and describes them in the record; each success needs one
// EndImageAccess. The record may be copied, but the copies share one access block, so only one of
// them may be used to end it. The record is cleared first, so after a failure EndImageAccess
// refuses it.
SnvResult BeginImageAccess(KvlImage *image, SurfaceRecord *record) {
    if (record == nullptr) return SNV_E_BAD_ARGUMENT;
    *record = {};
    if (image == nullptr || image->pixels == nullptr) return SNV_E_REFUSED;
    auto *access = static_cast<ImageAccess *>(KvlNewPtrClear(sizeof(ImageAccess)));
    if (access == nullptr) return SNV_E_REFUSED;
    access->image = image;
    access->header = {static_cast<uint32_t>(sizeof(SnvBitmapHeader)),
                      image->width,
                      image->height,
                      image->depth,
                      image->rowBytes,
                      image->alphaBits};
    record->descriptor.kind = SNV_GRAPHIC_BITMAP;
    // The descriptor carries the raw pixel address, which stays valid only while this lock is
    // held.
    record->descriptor.word1 = KvlLockHandle(image->pixels);
    record->descriptor.handle = &access->header;
    record->accessKind = 4;
    record->access = access;
    // The surface is registered under the header's address, so EndImageAccess must use that same
    // address to remove it.
    RegisterEngineSurface(&access->header, image);
    return SNV_OK;
}

// The order matters: the header is unregistered while it still exists, and the pixels are unlocked
// through the access block before that block is freed. Clearing the record makes a second call on
// it a refusal instead of a second free.
SnvResult EndImageAccess(SurfaceRecord *record) {
    if (record == nullptr || record->accessKind != 4) return SNV_E_REFUSED;
    auto *access = static_cast<ImageAccess *>(record->access);
    if (access != nullptr) {
        UnregisterEngineSurface(&access->header);
        KvlUnlockHandle(access->image->pixels);
        KvlDisposePtr(access);
    }
    *record = {};
    return SNV_OK;
}

// The object gets a copy of the record and does not take over the access, so the caller still has
// to end it.
void *NewSurfaceObject(const SurfaceRecord *record) {
    if (record == nullptr) return nullptr;
    void *made = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kImageAccessObjectClass), AsZemGuid(&kSurfaceIid), &made) != SNV_OK)
        return nullptr;
    *RecordOf(made) = *record;
    return made;
}

// The access a surface object holds for its own life, in the class data's
// word after the surface record.
struct HeldAccess {
    SurfaceRecord record;
    KvlImage *image; // retained while held
};
static_assert(sizeof(SurfaceRecord) + sizeof(HeldAccess *) <= 8 * sizeof(uintptr_t),
              "the held access fits the image-access class data");
// Returns a reference so that callers can fill the slot and clear it. Null means the surface holds
// no access of its own.
HeldAccess *&HeldOf(SnvInstance *instance) {
    return *reinterpret_cast<HeldAccess **>(static_cast<uint8_t *>(SNV_INSTANCE_DATA(instance)) +
                                            sizeof(SurfaceRecord));
}

// Makes a surface that keeps its image retained and its pixels locked until ImageAccessDestruct or
// EndHeldSurfaceAccess runs. Each failure undoes the steps already taken, so a null result leaves
// the image as it was.
void *NewHoldingSurfaceObject(KvlImage *image) {
    if (image == nullptr) return nullptr;
    auto *held = static_cast<HeldAccess *>(KvlNewPtrClear(sizeof(HeldAccess)));
    if (held == nullptr) return nullptr;
    if (BeginImageAccess(image, &held->record) != SNV_OK) {
        KvlDisposePtr(held);
        return nullptr;
    }
    held->image = KvlImageRetain(image);
    void *made = NewSurfaceObject(&held->record);
    if (made == nullptr) {
        EndImageAccess(&held->record);
        KvlImageDispose(held->image);
        KvlDisposePtr(held);
        return nullptr;
    }
    HeldOf(InterfaceOwner(made)) = held;
    return made;
}

void ImageAccessDestruct(SnvInstance *instance) {
    HeldAccess *&held = HeldOf(instance);
    if (held == nullptr) return;
    // The access ends before the image is let go, because ending it reads the image to unlock its
    // pixels.
    EndImageAccess(&held->record);
    KvlImageDispose(held->image);
    KvlDisposePtr(held);
    // With the slot cleared, a later destruct of an instance that EndHeldSurfaceAccess has already
    // emptied does nothing.
    held = nullptr;
}

// Ends a held access early, while the object itself may still be referenced. A surface that holds
// none returns at once with its record untouched.
void EndHeldSurfaceAccess(SnvInstance *instance) {
    if (HeldOf(instance) == nullptr) return;
    ImageAccessDestruct(instance);
    // The pixels it named may be gone with the image: draw on nothing.
    *static_cast<SurfaceRecord *>(SNV_INSTANCE_DATA(instance)) = SurfaceRecord{};
}

// ---- assets ------------------------------------------------------------------------------

SnvResult NewAnnexAsset(ScorePlayer *movie, const SnvGuid *classId, void **asset) {
    if (asset == nullptr) return SNV_E_BAD_ARGUMENT;
    *asset = nullptr;
    if (classId == nullptr) return SNV_E_BAD_ARGUMENT;
    // Creation can run the Annex's own code, so the movie's context has to be current for it too.
    AnnexMovieGuard guard(movie);
    return ZemCreateInstance(AsZemGuid(classId), AsZemGuid(&kAssetIid), asset);
}

// Expands to several statements that end in a return, and expects a parameter called movie, so it
// must be the last thing in a function. The result is worked out before the guard's destructor
// restores the context.
#define ASSET_CALL(asset, call)                                                                                        \
    if ((asset) == nullptr) return kAnnexObjectMissing;                                                                \
    AnnexMovieGuard guard(movie);                                                                                      \
    return M<SnvAssetMethods>(asset)->call

// The last release can run the Annex's teardown, hence the guard. What release itself returns is
// not passed on.
SnvResult AnnexAssetRelease(ScorePlayer *movie, void *asset) {
    if (asset == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    M<SnvAssetMethods>(asset)->release(asset);
    return SNV_OK;
}

SnvResult AnnexAssetSetCallback(ScorePlayer *movie, void *asset, void *mediaAccess) {
    ASSET_CALL(asset, setCallback(asset, mediaAccess));
}

SnvResult AnnexAssetGetDefaultRect(ScorePlayer *movie, void *asset, SnvRect *rect) {
    if (rect == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvResult r = kAnnexObjectMissing;
    if (asset != nullptr) {
        AnnexMovieGuard guard(movie);
        r = M<SnvAssetMethods>(asset)->getDefaultRect(asset, rect);
    }
    // Whatever went wrong, a missing asset included, the caller gets a 32 by 32 rectangle, which
    // also replaces anything a failing asset wrote.
    if (r != SNV_OK) *rect = {0, 0, 32, 32};
    return r;
}

SnvResult AnnexAssetFinishNew(ScorePlayer *movie, void *asset, uint32_t flags) {
    ASSET_CALL(asset, finishNew(asset, flags));
}

SnvResult AnnexAssetUnloadMedia(ScorePlayer *movie, void *asset) { ASSET_CALL(asset, unloadMedia(asset)); }
SnvResult AnnexAssetPrepareDispose(ScorePlayer *movie, void *asset) { ASSET_CALL(asset, prepareDispose(asset)); }

SnvResult AnnexAssetNewSpriteActor(ScorePlayer *movie, void *asset, void **actor) {
    if (actor == nullptr) return SNV_E_BAD_ARGUMENT;
    *actor = nullptr;
    if (asset == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    void *made = nullptr;
    SnvResult r = M<SnvAssetMethods>(asset)->newSpriteActor(asset, &made);
    *actor = made;
    return r;
}

namespace {

enum class StreamSlot { LoadProps, LoadMedia, SaveProps, SaveMedia };

// A stream is made, the slot called with it, and the stream released; the
// first failure is the answer.
SnvResult StreamCall(ScorePlayer *movie, void *asset, StreamSlot slot, void *stream) {
    // The callers make the stream inside the argument list, so a failure there arrives here as
    // null and is reported as lack of memory. A null target handle takes the same path.
    if (stream == nullptr) return SNV_E_OUT_OF_MEMORY;
    SnvResult r;
    {
        AnnexMovieGuard guard(movie);
        const SnvAssetMethods *m = M<SnvAssetMethods>(asset);
        switch (slot) {
        case StreamSlot::LoadProps: r = m->loadProps(asset, stream); break;
        case StreamSlot::LoadMedia: r = m->loadMedia(asset, stream); break;
        case StreamSlot::SaveProps: r = m->saveProps(asset, stream); break;
        default: r = m->saveMedia(asset, stream); break;
        }
    }
    // An Annex that left the stream open has it closed here.
    if (StreamOf(stream)->state != 0) StreamOf(stream)->state = 0;
    // Drops only the reference made for this call. An Annex that took its own keeps a closed
    // stream, whose reads and writes answer SNV_E_STREAM_NOT_OPEN.
    ReleaseAnnexObject(stream);
    return r;
}

} // namespace

SnvResult AnnexAssetLoadProps(ScorePlayer *movie, void *asset, const uint8_t *bytes, uint32_t size) {
    if (asset == nullptr) return kAnnexObjectMissing;
    return StreamCall(movie, asset, StreamSlot::LoadProps, NewMemoryReadStream(bytes, size));
}
SnvResult AnnexAssetLoadMedia(ScorePlayer *movie, void *asset, const uint8_t *bytes, uint32_t size) {
    if (asset == nullptr) return kAnnexObjectMissing;
    return StreamCall(movie, asset, StreamSlot::LoadMedia, NewMemoryReadStream(bytes, size));
}
SnvResult AnnexAssetSaveProps(ScorePlayer *movie, void *asset, KvlHandle into) {
    // Tested before the stream is made, because making a write stream empties the handle: with a
    // missing asset, its contents survive.
    if (asset == nullptr) return kAnnexObjectMissing;
    return StreamCall(movie, asset, StreamSlot::SaveProps, NewMemoryWriteStream(into));
}
SnvResult AnnexAssetSaveMedia(ScorePlayer *movie, void *asset, KvlHandle into) {
    if (asset == nullptr) return kAnnexObjectMissing;
    return StreamCall(movie, asset, StreamSlot::SaveMedia, NewMemoryWriteStream(into));
}

// ---- sprite actors -----------------------------------------------------------------------

#define ACTOR_CALL(actor, call)                                                                                        \
    if ((actor) == nullptr) return kAnnexObjectMissing;                                                                \
    AnnexMovieGuard guard(movie);                                                                                      \
    return M<SnvSpriteActorMethods>(actor)->call

SnvResult AnnexSpriteRelease(ScorePlayer *movie, void *actor) {
    if (actor == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    M<SnvSpriteActorMethods>(actor)->release(actor);
    return SNV_OK;
}

SnvResult AnnexSpriteSetCallback(ScorePlayer *movie, void *actor, int32_t channel) {
    if (actor == nullptr) return kAnnexObjectMissing;
    static const SnvGuid kCallbackClass =
        SNV_GUID(0xACC34C7E, 0x013A, 0x2E5A, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1);
    static const SnvGuid kCallbackIid =
        SNV_GUID(0xACC33D44, 0x0136, 0x9A83, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1);
    void *callback = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kCallbackClass), AsZemGuid(&kCallbackIid), &callback) != SNV_OK ||
        callback == nullptr)
        return SNV_OK; // no callback object could be made: the actor goes without
    // The movie and channel are filled in before the actor sees the callback, so the actor can use
    // it from within setCallback.
    uintptr_t *identity = IdentityWords(InterfaceOwner(callback));
    identity[0] = reinterpret_cast<uintptr_t>(movie);
    identity[1] = static_cast<uintptr_t>(channel);
    SnvResult r;
    {
        AnnexMovieGuard guard(movie);
        r = M<SnvSpriteActorMethods>(actor)->setCallback(actor, callback);
    }
    // This gives up the creating reference, so the callback lives on only if the actor took one of
    // its own.
    ReleaseAnnexObject(callback);
    return r;
}

SnvResult AnnexSpriteGetCaps(ScorePlayer *movie, void *actor, SnvSpriteCaps *caps) {
    if (caps == nullptr) return SNV_E_BAD_ARGUMENT;
    *caps = {};
    ACTOR_CALL(actor, getCaps(actor, caps));
}

SnvResult AnnexSpriteSetVisible(ScorePlayer *movie, void *actor, int32_t visible) {
    static const SymbolId kVisible = InternCName("visible");
    // Any nonzero argument is sent as 1, so the actor sees only 0 or 1 in its visible property.
    SnvValue flag{static_cast<uint32_t>(kValueInteger), static_cast<uintptr_t>(visible != 0 ? 1 : 0)};
    ACTOR_CALL(actor, setProp(actor, kVisible, &flag));
}

namespace {

// The session's draw surface, with the session it belongs to and its
// instance's count when it was made. A process plays one session at a time;
// another session's draw takes the slot over.
struct KeptSurface {
    EngineSession *session;
    SnvInterfaceObject *surface;
    // The count on the owning instance, which shows references taken through other interfaces of
    // the same object.
    intptr_t refs;
};
KeptSurface g_drawSurface{};

// The slot is emptied before the release, so nothing that the release runs can find the departing
// surface there.
void DropKeptSurface() {
    SnvInterfaceObject *surface = g_drawSurface.surface;
    g_drawSurface = {};
    ReleaseAnnexObject(surface);
}

// The surface of one sprite draw. The session keeps one surface object for
// all of them and only refills its record; it makes another only when an
// Annex still holds the last one (a reference or another interface of it)
// after its call, and leaves that one to the Annex. Without a session each
// draw has its own. *kept says which it is.
void *DrawSurface(ScorePlayer *movie, const SurfaceRecord &record, bool *kept) {
    // Kept only where the session's services will let it go when they close.
    EngineSession *session = movie != nullptr ? movie->session : nullptr;
    *kept = session != nullptr && session->zemServices != nullptr;
    if (!*kept) return NewSurfaceObject(&record);
    SnvInterfaceObject *held = g_drawSurface.surface;
    // Reuse needs the same session and both counts as they were. A reference on this interface
    // shows in its own refCount; one taken through another interface leaves that at 1 but changes
    // the owner's count.
    if (held != nullptr &&
        (g_drawSurface.session != session || held->refCount != 1 || held->owner->refCount != g_drawSurface.refs)) {
        DropKeptSurface();
        held = nullptr;
    }
    if (held == nullptr) {
        held = static_cast<SnvInterfaceObject *>(NewSurfaceObject(&record));
        if (held == nullptr) return nullptr;
        // The owner's count is read before any Annex has seen the surface, so it is the baseline
        // for later comparisons.
        g_drawSurface = {session, held, held->owner->refCount};
        return held;
    }
    *RecordOf(held) = record;
    return held;
}

// After the draw the surface names nothing: an Annex that kept it draws on
// no image that is gone.
void DrawSurfaceDone(void *surface, bool kept) {
    if (kept) *RecordOf(surface) = SurfaceRecord{};
    else ReleaseAnnexObject(surface);
}

} // namespace

int32_t KeptDrawSurfaceCount(void) { return g_drawSurface.surface != nullptr ? 1 : 0; }

// Another session's surface is left alone. The match is by address, so this has to run before the
// session is freed; a later session at the same address would otherwise take the old surface for
// its own.
void ReleaseDrawSurface(EngineSession *session) {
    if (g_drawSurface.surface != nullptr && g_drawSurface.session == session) DropKeptSurface();
}

// The local record is the one that ends the access. The surface has only a copy, so an Annex that
// refills the surface during the draw cannot stop the pixels from being unlocked.
SnvResult AnnexSpriteDraw(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvDrawContext *context,
                          KvlImage *image) {
    if (actor == nullptr) return kAnnexObjectMissing;
    SurfaceRecord record;
    SnvResult r = BeginImageAccess(image, &record);
    if (r != SNV_OK) return r;
    bool kept = false;
    void *surface = DrawSurface(movie, record, &kept);
    if (surface == nullptr) {
        EndImageAccess(&record);
        return SNV_E_OUT_OF_MEMORY;
    }
    {
        AnnexMovieGuard guard(movie);
        r = M<SnvSpriteActorMethods>(actor)->draw(actor, info, context, surface);
    }
    // A kept surface is emptied while the pixels are still locked, so it does not name them once
    // the access has ended.
    DrawSurfaceDone(surface, kept);
    EndImageAccess(&record);
    return r;
}

// The answer is set to 0 first, so a missing actor counts as not hit.
SnvResult AnnexSpriteHitTest(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvPointRecord *point,
                             int32_t *inside) {
    if (inside == nullptr) return SNV_E_BAD_ARGUMENT;
    *inside = 0;
    ACTOR_CALL(actor, hitTest(actor, info, point, inside));
}

// ---- handlers by name and property interfaces ------------------------------------------------

SnvResult AnnexAssetCallHandler(ScorePlayer *movie, void *asset, SnvAnnexCallRecord *record) {
    if (record == nullptr) return SNV_E_BAD_ARGUMENT;
    // The result is the Annex's to write: one that writes none leaves void.
    record->result = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
    // The result was set to void before the asset is tested here, so a call on a missing asset
    // leaves void too.
    ASSET_CALL(asset, callFunction(asset, record->handler, record->argCount, record->args, &record->result));
}

SnvResult AnnexSpriteCallHandler(ScorePlayer *movie, void *actor, SnvAnnexCallRecord *record) {
    if (record == nullptr) return SNV_E_BAD_ARGUMENT;
    record->result = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
    ACTOR_CALL(actor, callFunction(actor, record->handler, record->argCount, record->args, &record->result));
}

// Asks through the base interface table, so the same function serves assets and sprite actors.
// Null means either no object or one that refused the property interface.
SnvUnknown *AnnexPropInterfaceOf(ScorePlayer *movie, void *object) {
    if (object == nullptr) return nullptr;
    static const SnvGuid kPropertyReference = SNV_IID_PROPERTY_REFERENCE;
    void *props = nullptr;
    AnnexMovieGuard guard(movie);
    auto *o = static_cast<SnvUnknown *>(object);
    if (o->methods->queryInterface(o, &kPropertyReference, &props) != SNV_OK) return nullptr;
    return static_cast<SnvUnknown *>(props);
}
