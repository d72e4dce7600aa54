// The Annex host's side of the score's Annex-sprite calls: the guarded actor
// and asset calls, the redraws Annex sprites ask for, the values the host's
// services read, and the release of a player's movie object.
#include "score/annex_sprite_calls.h"

#include <cstring>

#include "parlo/player/sprite_refs.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/annex_sprite_events.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_members.h"
#include "zem/annex/annex_objects.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/services/movie_objects.h"
#include "zem/services/value_interfaces.h"

// The two constants belong to different enums, hence the casts. If they drifted apart, callers
// would see a different result for a missing object before and after the host's calls are
// installed.
static_assert(static_cast<SnvResult>(kAnnexCallMissing) == static_cast<SnvResult>(kAnnexObjectMissing),
              "the score's fallbacks answer as the host does");

namespace {

// A failed query gives null even if the actor wrote something to out, so callers need to test only
// the pointer.
void *QueryActorInterface(ScorePlayer *movie, void *actor, const void *interfaceId) {
    auto *object = static_cast<SnvUnknown *>(actor);
    AnnexMovieGuard guard(movie);
    void *out = nullptr;
    if (object->methods->queryInterface(object, static_cast<const SnvGuid *>(interfaceId), &out) != SNV_OK)
        return nullptr;
    return out;
}

// Uses up the value: it is released and cleared whether or not the conversion worked. Only when
// there is no service context is it left untouched.
SnvResult ValueToInteger(ScorePlayer *movie, SnvValue *value, int32_t *out) {
    AnnexMovieGuard guard(movie);
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return kAnnexCallMissing;
    ScriptErrorGuard errors(ctx);
    auto *script = reinterpret_cast<ScriptValue *>(value);
    const SnvResult r = ServiceValueToInteger(ctx, script, out);
    ReleaseAndClearValue(ctx, script);
    return r;
}

// The actor's isPastCuePoint handler, called with the sprite and the cue point.
int32_t PastCuePoint(ScorePlayer *movie, SpriteChannel *c, int32_t channel, uint16_t cuePoint) {
    AnnexMovieGuard guard(movie);
    ValueContext *ctx = AnnexServiceContext();
    // Whatever prevents an answer counts as past the cue point, here and at the end.
    if (ctx == nullptr) return 1;
    ScriptErrorGuard errors(ctx);
    ScriptValue sprite = VoidValue();
    if (ServiceSpriteChannelToValue(ctx, channel, &sprite) != SNV_OK) return 1;
    static const SymbolId kIsPast = InternCName("isPastCuePoint");
    SnvValue args[2];
    // A bitwise copy that takes no reference of its own. The sprite value is therefore released
    // once, through sprite, after the call, and args is not released.
    std::memcpy(&args[0], &sprite, sizeof args[0]);
    args[1] = SnvValue{static_cast<uint32_t>(kValueInteger), static_cast<SnvWord>(cuePoint)};
    SnvAnnexCallRecord record{};
    record.handler = static_cast<int32_t>(kIsPast);
    // The result starts as void so that it can be converted and released even if the handler
    // writes nothing.
    record.result = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
    record.argCount = 2;
    record.args = args;
    SnvResult r = SNV_OK;
    CallAnnexSpriteHandler(movie, c, &record, &r);
    auto *answer = reinterpret_cast<ScriptValue *>(&record.result);
    int32_t n = 0;
    // A failed handler call skips the conversion and keeps its error.
    if (r == SNV_OK) r = ServiceValueToInteger(ctx, answer, &n);
    ReleaseAndClearValue(ctx, answer);
    ReleaseAndClearValue(ctx, &sprite);
    // Success with 0 is the only way to answer 0; a result of 5 or any error gives 1.
    return r != SNV_OK || n != 0 ? 1 : 0;
}

// Entries are positional and must follow the members of AnnexSpriteCalls. Some share a signature,
// such as TransitionActorStart and TransitionActorFinish, so the compiler would not notice if they
// were swapped.
constexpr AnnexSpriteCalls kCalls = {
    AnnexMemberAsset,
    AnnexAssetNewSpriteActor,
    AnnexAssetRelease,
    AnnexSpriteRelease,
    AnnexSpriteSetCallback,
    AnnexSpriteGetCaps,
    AnnexSpriteSetVisible,
    AnnexSpriteDraw,
    AnnexSpriteHitTest,
    AnnexSpriteUpdate,
    AnnexSpriteHandleEvent,
    AnnexSpriteCallHandler,
    AnnexGetProp,
    AnnexSetProp,
    QueryActorInterface,
    ValueToInteger,
    PastCuePoint,
    InvalidateSpriteRect,
    FlushPostponedAnnexRedraws,
    TransitionActorStart,
    TransitionActorStep,
    TransitionActorFinish,
    ReleaseKeptMovieObject,
};

} // namespace

// The score receives the address of the table, which has static storage and so remains valid.
void InstallAnnexSpriteCalls(void) { SetAnnexSpriteCalls(&kCalls); }
