// Every call the engine makes into an Annex asset or sprite actor goes
// through one wrapper here: the object is checked, the object's movie is
// made current for the call (so that an Annex calling back finds its
// movie, session and script context), and the Annex's result comes back
// unchanged. Beside them: the memory streams an asset reads and writes its
// props and media through, the drawing surfaces a sprite actor draws on,
// and the sprite callback objects it is handed.
#pragma once

#include <cstdint>

#include "core/base/grow_array.h"

#include "snvapi_annex.h"

struct ScorePlayer;
struct KvlImage;

enum : SnvResult { kAnnexObjectMissing = 0x800407D3u };

// Makes the score's Annex sprites and transitions reach their actors and
// assets through these wrappers (score/annex_sprite_calls.h; filled in
// zem/annex/annex_sprite_calls.cpp). Called once the player is up.
void InstallAnnexSpriteCalls(void);

// The movie guard: a kind-0 frame for the movie while it lives, pushed only
// when the movie, its record and the record's engine movie all exist. When
// it ends, the context stack is as it was before it: a frame the Annex
// pushed during the call (a movie object's "enter") and left there is
// dropped with it, so the stack never keeps a frame that can die.
struct AnnexMovieGuard {
    struct Frame {
        uintptr_t value;
        void *next;
        uintptr_t kind;
    } frame;
    void *entryTop;
    bool pushed;
    explicit AnnexMovieGuard(ScorePlayer *movie);
    ~AnnexMovieGuard();
    AnnexMovieGuard(const AnnexMovieGuard &) = delete;
    AnnexMovieGuard &operator=(const AnnexMovieGuard &) = delete;
};

// ---- memory streams ----------------------------------------------------------------
// A stream object over a block of bytes: reading `size` bytes of `bytes`
// (kept by the caller, not copied), or writing into the caller's growable
// handle (its size follows what was written). Null when it cannot be made.
void *NewMemoryReadStream(const uint8_t *bytes, uint32_t size);
// A read stream over a handle that becomes the stream's own (disposed with
// it, also when no stream could be made); null then.
void *NewMemoryReadStreamOwning(KvlHandle bytes);
void *NewMemoryWriteStream(KvlHandle into);
void ReleaseAnnexObject(void *object); // null is harmless

// ---- assets --------------------------------------------------------------------------
SnvResult NewAnnexAsset(ScorePlayer *movie, const SnvGuid *classId, void **asset);
SnvResult AnnexAssetRelease(ScorePlayer *movie, void *asset);
SnvResult AnnexAssetSetCallback(ScorePlayer *movie, void *asset, void *mediaAccess);
// On any failure the rect becomes (0, 0, 32, 32).
SnvResult AnnexAssetGetDefaultRect(ScorePlayer *movie, void *asset, SnvRect *rect);
SnvResult AnnexAssetFinishNew(ScorePlayer *movie, void *asset, uint32_t flags);
// Props and media in from bytes, out into a handle (sized to what was written).
SnvResult AnnexAssetLoadProps(ScorePlayer *movie, void *asset, const uint8_t *bytes, uint32_t size);
SnvResult AnnexAssetLoadMedia(ScorePlayer *movie, void *asset, const uint8_t *bytes, uint32_t size);
SnvResult AnnexAssetSaveProps(ScorePlayer *movie, void *asset, KvlHandle into);
SnvResult AnnexAssetSaveMedia(ScorePlayer *movie, void *asset, KvlHandle into);
SnvResult AnnexAssetUnloadMedia(ScorePlayer *movie, void *asset);
SnvResult AnnexAssetPrepareDispose(ScorePlayer *movie, void *asset);
// The out pointer is the Annex's answer whatever the result.
SnvResult AnnexAssetNewSpriteActor(ScorePlayer *movie, void *asset, void **actor);

// ---- sprite actors -----------------------------------------------------------------------
SnvResult AnnexSpriteRelease(ScorePlayer *movie, void *actor);
// A sprite callback object for the channel (1-based) is handed over and the
// engine's reference dropped; 0 when none could be made.
SnvResult AnnexSpriteSetCallback(ScorePlayer *movie, void *actor, int32_t channel);
SnvResult AnnexSpriteGetCaps(ScorePlayer *movie, void *actor, SnvSpriteCaps *caps); // zeroed first
SnvResult AnnexSpriteSetVisible(ScorePlayer *movie, void *actor, int32_t visible);
// The actor draws on a surface over the image (its pixels locked for the call).
SnvResult AnnexSpriteDraw(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvDrawContext *context,
                          KvlImage *image);
SnvResult AnnexSpriteHitTest(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvPointRecord *point,
                             int32_t *inside);

// ---- surfaces -------------------------------------------------------------------------------
// The access record of a surface: its descriptor, an access kind (4 the
// stage image, 16 a descriptor handed in) and the access's own block.
struct SurfaceRecord {
    SnvGraphicDescriptor descriptor;
    intptr_t accessKind;
    void *access;
};
// Opens access to the image's pixels as a kind-2 descriptor; 0, else
// 0x80040014. EndImageAccess closes it and clears the record.
SnvResult BeginImageAccess(KvlImage *image, SurfaceRecord *record);
SnvResult EndImageAccess(SurfaceRecord *record);
// An image-access object over the record (an ISurface interface), or null.
void *NewSurfaceObject(const SurfaceRecord *record);
// One that holds its own access to the image (and the image) until it goes,
// for surfaces handed to an Annex to keep; null when it cannot be made.
void *NewHoldingSurfaceObject(KvlImage *image);
// The image-access class's destructor: a held access ends with the object.
struct SnvInstance;
void ImageAccessDestruct(SnvInstance *instance);
// Ends a held access before the object goes (its identity interface's slot
// 5); the surface then names nothing. An object over someone else's access
// is left as it is.
void EndHeldSurfaceAccess(SnvInstance *instance);

// ---- handlers by name and property interfaces (member and sprite methods) ----------------
// The asset's or actor's callFunction with a call record's message and
// arguments; its answer goes into the record's result.
SnvResult AnnexAssetCallHandler(ScorePlayer *movie, void *asset, SnvAnnexCallRecord *record);
SnvResult AnnexSpriteCallHandler(ScorePlayer *movie, void *actor, SnvAnnexCallRecord *record);
// The property-reference interface an Annex object gives, AddRef'd; null
// when it gives none.
SnvUnknown *AnnexPropInterfaceOf(ScorePlayer *movie, void *object);
