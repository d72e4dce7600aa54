/*
 * Carries the engine's calls into Annex assets, sprite actors, transitions and cursors. The usual
 * wrapper resets its outputs, rejects null arguments, puts a movie guard in place and then calls
 * through the object's method table. Helpers that exist for a single call, such as a redraw
 * request or the surfaces over two images, are made before it and released after it. Further down,
 * data is moved between assets by chaining such calls, and the tempo scale is sent to each Annex
 * sprite of a movie. Callers can tell a missing object from a bad argument by the result.
 */
#include "zem/annex/annex_wrappers.h"

#include <cstring>

#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/annex_sprites.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_objects.h"
#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"

#include "platform/memory.h"

namespace {

// An interface object starts with a pointer to its method table. Nothing checks that the object
// really has this table, so the caller must name the right type and pass no null.
template <typename Methods> const Methods *M(void *object) { return *static_cast<const Methods *const *>(object); }

// Slots 3 to 7 have the same place and form in assets and sprite actors.
const SnvAssetMethods *Shared(void *object) { return M<SnvAssetMethods>(object); }

// The calls made without a movie (transitions, cursors, held objects, the
// tempo scale) push no frame, but a frame the Annex pushed during one and
// left there (a movie object's "enter") still goes when it returns: the
// guard without a movie does only that.
struct UnguardedCall {
    AnnexMovieGuard unwind{nullptr};
};

// The last argument picks the method: 13 the memory size, 14 the media size, anything else the
// props size. The size is 0 before the call, so an asset that writes nothing reports 0.
SnvResult SizeCall(ScorePlayer *movie, void *asset, uint32_t *size, int which) {
    if (size == nullptr) return SNV_E_BAD_ARGUMENT;
    *size = 0;
    if (asset == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    const SnvAssetMethods *m = M<SnvAssetMethods>(asset);
    switch (which) {
    case 13: return m->getMemorySize(asset, size);
    case 14: return m->getMediaSize(asset, size);
    default: return m->getPropsSize(asset, size);
    }
}

// Brings its own guard without a movie; the callers that have a movie push its guard around this
// one.
SnvResult QueryFor(void *object, const SnvGuid &iid, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (object == nullptr) return kAnnexObjectMissing;
    const UnguardedCall call;
    return M<SnvUnknownMethods>(object)->queryInterface(object, &iid, out);
}

// A surface over an image for one call into an Annex.
class CallSurface {
public:
    explicit CallSurface(KvlImage *image) {
        // If access cannot begin, get() stays null and the Annex is still called, with a null
        // surface.
        if (image == nullptr || BeginImageAccess(image, &record_) != SNV_OK) return;
        began_ = true;
        surface_ = NewSurfaceObject(&record_);
    }
    ~CallSurface() {
        // The surface goes first, because it was made over the access that is ended next.
        ReleaseAnnexObject(surface_);
        if (began_) EndImageAccess(&record_);
    }
    // A copy would release the surface and end the image access a second time.
    CallSurface(const CallSurface &) = delete;
    CallSurface &operator=(const CallSurface &) = delete;
    void *get() const { return surface_; }

private:
    SurfaceRecord record_{};
    // Kept apart from surface_: access may have begun although no surface object could be made,
    // and it must still be ended.
    bool began_ = false;
    void *surface_ = nullptr;
};

} // namespace

// Serves assets and sprite actors alike through the slots they share. The value is emptied first,
// so a missing object leaves it empty.
SnvResult AnnexGetProp(ScorePlayer *movie, void *object, SnvSymbol property, SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = {};
    if (object == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    return Shared(object)->getProp(object, property, value);
}

SnvResult AnnexSetProp(ScorePlayer *movie, void *object, SnvSymbol property, const SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    if (object == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    return Shared(object)->setProp(object, property, value);
}

// The record carries both the arguments and the result. A record with a negative count, or with a
// count but no arguments, is rejected before its result is touched.
SnvResult AnnexCallFunction(ScorePlayer *movie, void *object, SnvAnnexCallRecord *record) {
    if (record == nullptr || record->argCount < 0 || (record->argCount > 0 && record->args == nullptr))
        return SNV_E_BAD_ARGUMENT;
    // The result is the Annex's to write: one that writes none leaves void.
    record->result = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
    // Tested after the result was set to void, so a caller may read the result even when there is
    // no object.
    if (object == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    return Shared(object)->callFunction(object, record->handler, record->argCount, record->args, &record->result);
}

SnvResult AnnexAssetNotify(ScorePlayer *movie, void *asset, intptr_t a, intptr_t b) {
    if (asset == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    return M<SnvAssetMethods>(asset)->notify(asset, a, b);
}

SnvResult AnnexAssetGetMemorySize(ScorePlayer *movie, void *asset, uint32_t *size) {
    return SizeCall(movie, asset, size, 13);
}
SnvResult AnnexAssetGetMediaSize(ScorePlayer *movie, void *asset, uint32_t *size) {
    return SizeCall(movie, asset, size, 14);
}
SnvResult AnnexAssetGetPropsSize(ScorePlayer *movie, void *asset, uint32_t *size) {
    return SizeCall(movie, asset, size, 19);
}

SnvResult AnnexAssetStreamInMedia(ScorePlayer *movie, void *asset, void *stream) {
    if (asset == nullptr) return kAnnexObjectMissing;
    if (stream == nullptr) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(movie);
    return M<SnvAssetMethods>(asset)->loadMedia(asset, stream);
}

SnvResult AnnexAssetQueryPropInterface(ScorePlayer *movie, void *asset, void **out) {
    AnnexMovieGuard guard(movie);
    return QueryFor(asset, SNV_IID_PROP_INTERFACE, out);
}

SnvResult AnnexSpriteNotify(ScorePlayer *movie, void *actor, intptr_t a, intptr_t b) {
    if (actor == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    return M<SnvSpriteActorMethods>(actor)->notify(actor, a, b);
}

SnvResult AnnexSpriteQueryPropInterface(ScorePlayer *movie, void *actor, void **out) {
    AnnexMovieGuard guard(movie);
    return QueryFor(actor, SNV_IID_PROP_INTERFACE, out);
}

// Gives the actor a fresh redraw request for this one call and reports through redrawn whether it
// was used. The result of update does not affect that report.
SnvResult AnnexSpriteUpdate(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, int32_t channel,
                            uint8_t *redrawn) {
    if (redrawn != nullptr) *redrawn = 0;
    if (actor == nullptr) return kAnnexObjectMissing;
    if (info == nullptr) return SNV_E_BAD_ARGUMENT;
    void *request = NewRedrawRequest(movie, channel);
    if (request == nullptr) return SNV_E_OUT_OF_MEMORY;
    SnvResult r;
    {
        AnnexMovieGuard guard(movie);
        r = M<SnvSpriteActorMethods>(actor)->update(actor, info, request);
    }
    // Read before the release below, which unbinds the request and gives up the object.
    if (redrawn != nullptr) *redrawn = RedrawRequested(request) ? 1 : 0;
    ReleaseRedrawRequest(request);
    return r;
}

// The method takes the event before the context, the reverse of this function's parameters. Any
// nonzero answer is reported as 1, whatever the result code is.
SnvResult AnnexSpriteHandleEvent(ScorePlayer *movie, void *actor, const SnvDrawContext *context,
                                 const SnvSpriteEvent *event, int32_t *handled) {
    if (handled != nullptr) *handled = 0;
    if (actor == nullptr) return kAnnexObjectMissing;
    if (event == nullptr || context == nullptr) return SNV_E_BAD_ARGUMENT;
    int32_t answer = 0;
    SnvResult r;
    {
        AnnexMovieGuard guard(movie);
        r = M<SnvSpriteActorMethods>(actor)->handleEvent(actor, event, context, &answer);
    }
    if (handled != nullptr) *handled = answer != 0 ? 1 : 0;
    return r;
}

// ---- transitions ---------------------------------------------------------------------------

SnvResult TransitionActorStart(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters) {
    if (actor == nullptr) return kAnnexObjectMissing;
    // Image b is opened before image a, and C++ destroys them in the reverse order. The guard is
    // declared after both, so it unwinds while the surfaces still exist.
    CallSurface imageB(b), imageA(a);
    const UnguardedCall call;
    return M<SnvTransitionActorMethods>(actor)->start(actor, imageA.get(), imageB.get(), rect, parameters);
}

SnvResult TransitionActorStep(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters,
                              int32_t *done) {
    // A missing actor reports done, so a caller that steps until done comes to an end.
    if (done != nullptr) *done = 1;
    if (actor == nullptr) return kAnnexObjectMissing;
    CallSurface imageB(b), imageA(a);
    // Starts at 1, so an actor that never writes the flag counts as finished after one step.
    int32_t finished = 1;
    SnvResult r;
    {
        const UnguardedCall call;
        r = M<SnvTransitionActorMethods>(actor)->step(actor, imageA.get(), imageB.get(), rect, parameters, &finished);
    }
    if (done != nullptr) *done = finished;
    return r;
}

SnvResult TransitionActorFinish(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters) {
    if (actor == nullptr) return kAnnexObjectMissing;
    CallSurface imageB(b), imageA(a);
    const UnguardedCall call;
    return M<SnvTransitionActorMethods>(actor)->finish(actor, imageA.get(), imageB.get(), rect, parameters);
}

// ---- cursors and held objects ----------------------------------------------------------------

SnvResult AnnexQueryCursorInterface(void *object, void **out) { return QueryFor(object, SNV_IID_ANNEX_CURSOR, out); }

SnvResult AnnexCursorActivate(void *cursor) {
    // Here a null object answers SNV_E_NO_INTERFACE, as in the two functions below, and not
    // kAnnexObjectMissing.
    if (cursor == nullptr) return SNV_E_NO_INTERFACE;
    const UnguardedCall call;
    return M<SnvCursorMethods>(cursor)->activate(cursor);
}

SnvResult AnnexCursorDeactivate(void *cursor) {
    if (cursor == nullptr) return SNV_E_NO_INTERFACE;
    const UnguardedCall call;
    return M<SnvCursorMethods>(cursor)->deactivate(cursor);
}

// The count returned by release is dropped; a release that was made answers SNV_OK.
SnvResult AnnexObjectRelease(void *object) {
    if (object == nullptr) return SNV_E_NO_INTERFACE;
    const UnguardedCall call;
    M<SnvUnknownMethods>(object)->release(object);
    return SNV_OK;
}

// ---- composite operations --------------------------------------------------------------------

SnvResult AnnexAssetTransferData(ScorePlayer *movie, void *target, void *source, int32_t propsOnly) {
    if (target == nullptr || source == nullptr) return kAnnexObjectMissing;
    AnnexMovieGuard guard(movie);
    KvlHandle props = KvlNewHandle(0);
    KvlHandle media = propsOnly ? nullptr : KvlNewHandle(0);
    if (props == nullptr || (!propsOnly && media == nullptr)) {
        // Either handle may be the one that failed, so both are given back.
        KvlDisposeHandle(props);
        KvlDisposeHandle(media);
        return SNV_OK; // no buffer: nothing happens
    }
    uint32_t propsSize = 0;
    if (AnnexAssetGetPropsSize(movie, source, &propsSize) != SNV_OK || propsSize == 0xFFFFFFFFu) propsSize = 0;
    uint32_t mediaSize = 0;
    if (!propsOnly && (AnnexAssetGetMediaSize(movie, source, &mediaSize) != SNV_OK || mediaSize == 0xFFFFFFFFu))
        mediaSize = 0;
    SnvResult r = AnnexAssetSaveProps(movie, source, props);
    if (r == SNV_OK && !propsOnly) r = AnnexAssetSaveMedia(movie, source, media);
    if (r == SNV_OK) {
        // Locked so that the data pointer stays valid while the target's own code runs.
        KvlLockHandle(props);
        r = AnnexAssetLoadProps(movie, target, static_cast<const uint8_t *>(KvlHandleData(props)),
                                static_cast<uint32_t>(KvlGetHandleSize(props)));
        KvlUnlockHandle(props);
    }
    if (r == SNV_OK && !propsOnly) {
        KvlLockHandle(media);
        r = AnnexAssetLoadMedia(movie, target, static_cast<const uint8_t *>(KvlHandleData(media)),
                                static_cast<uint32_t>(KvlGetHandleSize(media)));
        KvlUnlockHandle(media);
    }
    KvlDisposeHandle(props);
    KvlDisposeHandle(media);
    return r;
}

// The scale is fixed point with 8 fraction bits, and the result is its reciprocal. For 0x0180 the
// factor is 1 + 128 / 256 = 1.5 and the answer about 0.667; a scale of 0 gives 0 instead of a
// division by zero.
double AnnexTempoScaleFactor(uint16_t scale) {
    const double factor = (scale >> 8) + (scale & 0xFF) / 256.0;
    return factor != 0.0 ? 1.0 / factor : 0.0;
}

void SetAnnexSpritesTempoScale(ScorePlayer *movie, uint16_t scale) {
    if (movie == nullptr || movie->channels == nullptr) return;
    static const SymbolId kTempoScaleFactor = InternCName("tempoScaleFactor");
    const float factor = static_cast<float>(AnnexTempoScaleFactor(scale));
    uint32_t bits;
    // A float value carries its bits in the value word, so they are copied and not converted to an
    // integer. A scale of 0x0200 gives 0.5, stored as 0x3F000000.
    std::memcpy(&bits, &factor, sizeof bits);
    const SnvValue value{kValueFloat, bits};
    // The smaller of the two counts bounds the walk, which runs from the last channel to the
    // first.
    const int32_t last = movie->channelCount < movie->channelRecords ? movie->channelCount : movie->channelRecords;
    for (int32_t i = last - 1; i >= 0; --i) {
        SpriteChannel *c = &movie->channels[i];
        void *actor = c->drawKind == kDrawKindAnnex ? AnnexSpriteActor(c) : nullptr;
        if (actor == nullptr) continue;
        // Made anew for each actor, so a frame that one of them left behind is gone before the
        // next is called.
        const UnguardedCall call;
        // The result is ignored: an actor that refuses the property does not keep the others from
        // getting it.
        M<SnvSpriteActorMethods>(actor)->setProp(actor, kTempoScaleFactor, &value);
    }
}

int32_t IsAnnexClassRegistered(const SnvGuid *classId) {
    if (classId == nullptr) return 0;
    struct Walk {
        // Answers 1 for the wanted class and 0 for the rest; the result of the enumeration then
        // tells whether there was a match.
        static uint32_t Match(ZemDictionary *, const ZemGuid *id, const ZemGuid *, void *data) {
            return ZemSameGuid(id, static_cast<const ZemGuid *>(data)) ? 1u : 0u;
        }
    };
    // The const is cast away only because the walk passes its data as a plain void pointer; Match
    // just reads it.
    return ZemRegistryEnumerate(Walk::Match, const_cast<ZemGuid *>(AsZemGuid(classId))) != 0 ? 1 : 0;
}
