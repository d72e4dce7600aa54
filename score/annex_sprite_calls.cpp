/*
 * Holds the one table of function pointers through which the score reaches the Annex host, and the
 * functions that fill it while no host is installed. The sprite code fetches the table with
 * AnnexCalls and calls an entry without a null check. The defaults therefore answer in ways it
 * already handles: a failure code, a null pointer, or 1 for a cue point, so that a frame waiting
 * on one can go on.
 */
#include "score/annex_sprite_calls.h"

namespace {

void *NoAsset(CastMember *) { return nullptr; }
SnvResult NoNewActor(ScorePlayer *, void *, void **actor) {
    if (actor != nullptr) *actor = nullptr;
    return kAnnexCallMissing;
}
SnvResult NoObject(ScorePlayer *, void *) { return kAnnexCallMissing; }
SnvResult NoCallback(ScorePlayer *, void *, int32_t) { return kAnnexCallMissing; }
SnvResult NoCaps(ScorePlayer *, void *, SnvSpriteCaps *caps) {
    if (caps != nullptr) *caps = {};
    return kAnnexCallMissing;
}
SnvResult NoDraw(ScorePlayer *, void *, const SnvDrawInfo *, const SnvDrawContext *, KvlImage *) {
    return kAnnexCallMissing;
}
SnvResult NoHitTest(ScorePlayer *, void *, const SnvDrawInfo *, const SnvPointRecord *, int32_t *) {
    return kAnnexCallMissing;
}
SnvResult NoUpdate(ScorePlayer *, void *, const SnvDrawInfo *, int32_t, uint8_t *) { return kAnnexCallMissing; }
SnvResult NoEvent(ScorePlayer *, void *, const SnvDrawContext *, const SnvSpriteEvent *, int32_t *) {
    return kAnnexCallMissing;
}
SnvResult NoHandler(ScorePlayer *, void *, SnvAnnexCallRecord *) { return kAnnexCallMissing; }
SnvResult NoGetProp(ScorePlayer *, void *, SnvSymbol, SnvValue *) { return kAnnexCallMissing; }
SnvResult NoSetProp(ScorePlayer *, void *, SnvSymbol, const SnvValue *) { return kAnnexCallMissing; }
void *NoInterface(ScorePlayer *, void *, const void *) { return nullptr; }
SnvResult NoInteger(ScorePlayer *, SnvValue *, int32_t *) { return kAnnexCallMissing; }
int32_t AlwaysPast(ScorePlayer *, SpriteChannel *, int32_t, uint16_t) { return 1; }
int32_t NoInvalidate(const SnvRect *, SpriteChannel *) { return 0; }
void NoFlush(ScorePlayer *) {}
SnvResult NoTransition(void *, KvlImage *, KvlImage *, const SnvRect *, void *) { return kAnnexCallMissing; }
SnvResult NoTransitionStep(void *, KvlImage *, KvlImage *, const SnvRect *, void *, int32_t *) {
    return kAnnexCallMissing;
}
void NoMovieObject(ScorePlayer *) {}

// The entries are positional and must follow the field order of AnnexSpriteCalls. Some fields
// share a signature, so a swapped pair could still compile; NoTransition, for example, serves both
// start and finish.
constexpr AnnexSpriteCalls kMissing = {
    NoAsset,    NoNewActor,   NoObject, NoObject,     NoCallback,       NoCaps,       NoCallback,    NoDraw,
    NoHitTest,  NoUpdate,     NoEvent,  NoHandler,    NoGetProp,        NoSetProp,    NoInterface,   NoInteger,
    AlwaysPast, NoInvalidate, NoFlush,  NoTransition, NoTransitionStep, NoTransition, NoMovieObject,
};

AnnexSpriteCalls g_calls = kMissing;

} // namespace

// The table is copied, so the caller's own may go away afterwards; a reference already taken from
// AnnexCalls sees the new entries.
void SetAnnexSpriteCalls(const AnnexSpriteCalls *calls) { g_calls = calls != nullptr ? *calls : kMissing; }

const AnnexSpriteCalls &AnnexCalls(void) { return g_calls; }
