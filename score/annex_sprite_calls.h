// The calls the score makes into the Annex host for Annex sprites and
// transitions: each actor and asset call (the host makes the object's movie
// current for it), the redraws a sprite asks for, the values the host's
// services read, and the release of a player's kept movie object. The
// Annex host fills the table at start-up (InstallAnnexSpriteCalls); until
// it does, a call finds no object (kAnnexCallMissing, a null asset or
// interface) and a cue point counts as past.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct CastMember;
struct KvlImage;
struct ScorePlayer;
struct SpriteChannel;

enum : SnvResult { kAnnexCallMissing = SNV_E_NOT_OFFERED }; // the host's answer for a missing object

struct AnnexSpriteCalls {
    // The member's asset, null when its Annex is missing or it is no Annex member.
    void *(*memberAsset)(CastMember *member);
    // The out pointer is the Annex's answer whatever the result.
    SnvResult (*newSpriteActor)(ScorePlayer *movie, void *asset, void **actor);
    SnvResult (*assetRelease)(ScorePlayer *movie, void *asset);
    SnvResult (*spriteRelease)(ScorePlayer *movie, void *actor);
    // A callback object for the channel (1-based) is handed to the actor.
    SnvResult (*spriteSetCallback)(ScorePlayer *movie, void *actor, int32_t channel);
    SnvResult (*spriteGetCaps)(ScorePlayer *movie, void *actor, SnvSpriteCaps *caps);
    SnvResult (*spriteSetVisible)(ScorePlayer *movie, void *actor, int32_t visible);
    SnvResult (*spriteDraw)(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvDrawContext *context,
                            KvlImage *image);
    SnvResult (*spriteHitTest)(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, const SnvPointRecord *point,
                               int32_t *inside);
    SnvResult (*spriteUpdate)(ScorePlayer *movie, void *actor, const SnvDrawInfo *info, int32_t channel,
                              uint8_t *redrawn);
    SnvResult (*spriteHandleEvent)(ScorePlayer *movie, void *actor, const SnvDrawContext *context,
                                   const SnvSpriteEvent *event, int32_t *handled);
    SnvResult (*spriteCallHandler)(ScorePlayer *movie, void *actor, SnvAnnexCallRecord *record);
    SnvResult (*getProp)(ScorePlayer *movie, void *object, SnvSymbol property, SnvValue *value);
    SnvResult (*setProp)(ScorePlayer *movie, void *object, SnvSymbol property, const SnvValue *value);
    // An interface of the actor by its id, with a reference the caller lets go; null when it has none.
    void *(*queryInterface)(ScorePlayer *movie, void *actor, const void *interfaceId);
    // The value as an integer, read by the host's services with the movie
    // current; the value is released, unless there were no services to read it.
    SnvResult (*valueToInteger)(ScorePlayer *movie, SnvValue *value, int32_t *out);
    // The actor's isPastCuePoint answer for the channel's sprite: 1 when past
    // (also when it cannot be asked), 0 when the actor says not yet.
    int32_t (*pastCuePoint)(ScorePlayer *movie, SpriteChannel *channel, int32_t number, uint16_t cuePoint);
    // A redraw of the rect, and those asked while the frame was being stepped.
    int32_t (*invalidateSpriteRect)(const SnvRect *rect, SpriteChannel *channel);
    void (*flushPostponedRedraws)(ScorePlayer *movie);
    // Transitions: image A is the stage as shown, image B the stage to come.
    SnvResult (*transitionStart)(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters);
    SnvResult (*transitionStep)(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters,
                                int32_t *done);
    SnvResult (*transitionFinish)(void *actor, KvlImage *a, KvlImage *b, const SnvRect *rect, void *parameters);
    // The movie object the player kept for the Annexes goes with the player.
    void (*releaseMovieObject)(ScorePlayer *movie);
};
// Copied; null puts back the calls that find nothing. Every entry is filled.
void SetAnnexSpriteCalls(const AnnexSpriteCalls *calls);
const AnnexSpriteCalls &AnnexCalls(void);
