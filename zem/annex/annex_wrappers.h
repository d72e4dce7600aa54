// The rest of the engine's guarded calls into Annex objects (zem/annex/annex_calls.h
// has the first): property and handler calls, notifications and sizes of
// assets, the updates, hit tests and events of sprite actors, transitions,
// cursors, the property-reference interfaces, and the operations made of
// several calls (copying one asset's data into another, the tempo scale of
// Annex sprites). Annex results come back unchanged; a missing asset, actor
// or transition answers kAnnexObjectMissing, a missing cursor or held
// object SNV_E_NO_INTERFACE. Out words are cleared before the call.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;
struct KvlImage;

// Slots 3 to 5, shared by assets and sprite actors.
SnvResult AnnexGetProp(ScorePlayer *movie, void *object, SnvSymbol property, SnvValue *value);
SnvResult AnnexSetProp(ScorePlayer *movie, void *object, SnvSymbol property, const SnvValue *value);
SnvResult AnnexCallFunction(ScorePlayer *movie, void *object, SnvAnnexCallRecord *record);

SnvResult AnnexAssetNotify(ScorePlayer *movie, void *asset, intptr_t a, intptr_t b);
SnvResult AnnexAssetGetMemorySize(ScorePlayer *movie, void *asset, uint32_t *size);
SnvResult AnnexAssetGetMediaSize(ScorePlayer *movie, void *asset, uint32_t *size);
SnvResult AnnexAssetGetPropsSize(ScorePlayer *movie, void *asset, uint32_t *size);
// Slot 11 with a stream the caller made (and keeps).
SnvResult AnnexAssetStreamInMedia(ScorePlayer *movie, void *asset, void *stream);
SnvResult AnnexAssetQueryPropInterface(ScorePlayer *movie, void *asset, void **out);

SnvResult AnnexSpriteNotify(ScorePlayer *movie, void *actor, intptr_t a, intptr_t b);
SnvResult AnnexSpriteQueryPropInterface(ScorePlayer *movie, void *actor, void **out);
// The actor is handed a redraw request bound to the channel (1-based);
// redrawn tells whether it asked for a redraw through it during the call.
SnvResult AnnexSpriteUpdate(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, int32_t channel,
                            uint8_t *redrawn);
// handled is 1 when the actor took the event.
SnvResult AnnexSpriteHandleEvent(ScorePlayer *movie, void *actor, const SnvDrawContext *context,
                                 const SnvSpriteEvent *event, int32_t *handled);

// Transitions: no movie guard. Image A is the stage as shown, image B the
// stage to come; both are drawn on through surfaces for the call. The done
// word of a step is preset non-zero and copied out whatever the actor left.
SnvResult TransitionActorStart(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters);
SnvResult TransitionActorStep(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters,
                              int32_t *done);
SnvResult TransitionActorFinish(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters);

SnvResult AnnexQueryCursorInterface(void *object, void **out);
SnvResult AnnexCursorActivate(void *cursor);
SnvResult AnnexCursorDeactivate(void *cursor);
SnvResult AnnexObjectRelease(void *object);

// Copies the source asset's props (and, unless propsOnly, its media) into
// the target through memory, as the source saves them and the target loads
// them. The first failure ends it and is the answer.
SnvResult AnnexAssetTransferData(ScorePlayer *movie, void *target, void *source, int32_t propsOnly);

// The factor of an 8.8 tempo scale (256 normal) that Annex sprites are told:
// 1 / (scale / 256), 0 for a scale of 0.
double AnnexTempoScaleFactor(uint16_t scale);
// Every Annex sprite of the movie with an actor, from the last channel down,
// has its tempoScaleFactor set to that factor.
void SetAnnexSpritesTempoScale(ScorePlayer *movie, uint16_t scale);

// 1 when some registered class has the identifier.
int32_t IsAnnexClassRegistered(const SnvGuid *classId);
