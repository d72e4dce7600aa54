#include "cast/member_change_hooks.h"

#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"
#include "platform/memory.h"

namespace {

// The answers of a session that shows no sprite: nothing to tell, nothing at
// a point, no stage to read.
int32_t NoRelink(EngineSession *) { return 1; }
void NoCastReset(ScorePlayer *, int32_t) {}
void NoMemberChange(ScorePlayer *, CastMember *, uint32_t) {}
void NoMemberGoing(EngineSession *, uint32_t) {}
void NoMemberRelink(ScorePlayer *, uint32_t) {}
bool NeverReady(const ScorePlayer *) { return false; }
uint32_t NoMemberAtPoint(ScorePlayer *, int32_t, int32_t, int32_t *channel) {
    if (channel != nullptr) *channel = 0;
    return kNoMemberAtPoint;
}
int32_t NotOnStage(ScorePlayer *, uint32_t) { return 0; }
bool NoEngineTransition(MovieRecord *, uint32_t) { return false; }
void NoPaletteChange(ScorePlayer *, CastMember *) {}
int32_t NoPaletteColours(ScorePlayer *, uint32_t, PaletteColors *) { return 0; }
int32_t NoViewRects(ScorePlayer *, StageRect *, StageRect *) { return 0; }
ScorePlayer *SameOwner(ScorePlayer *player) { return player; }
bool NotNested(const ScorePlayer *) { return false; }
int32_t NoCoverage(KvlImage *, const KvlRect &, KvlHandle, const ColourRecord &) { return 0; }
int32_t NoFrameWalk(MovieRecord *, ScoreFrameBuffer *, int32_t, int32_t, int32_t, MemberWalkProc, void *) { return 0; }
int32_t NoScoreWalk(MovieRecord *, KvlHandle *score, uint32_t, int32_t, MemberWalkProc, void *) {
    if (score == nullptr) return 0;
    KvlDisposeHandle(*score);
    *score = nullptr;
    return 0;
}
EngineSession *MovieSession(ScorePlayer *player) {
    MovieRecord *record = ScorePlayerRecord(player);
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

const MemberChangeHooks kNoSprites = {
    .relinkSprites = NoRelink,
    .resetCastSprites = NoCastReset,
    .memberChanged = NoMemberChange,
    .memberGoing = NoMemberGoing,
    .memberRelinked = NoMemberRelink,
    .playerReady = NeverReady,
    .playerMarkedReady = NeverReady,
    .memberAtPoint = NoMemberAtPoint,
    .memberOnStage = NotOnStage,
    .isEngineTransition = NoEngineTransition,
    .paletteChanged = NoPaletteChange,
    .paletteColours = NoPaletteColours,
    .viewRects = NoViewRects,
    .stageOwner = SameOwner,
    .nestedPlayer = NotNested,
    .drawCoverage = NoCoverage,
    .playerSession = MovieSession,
    .walkFrames = NoFrameWalk,
    .walkScore = NoScoreWalk,
};

MemberChangeHooks g_hooks = kNoSprites;

// An entry left null keeps the answer of a session without sprites.
template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

void SetMemberChangeHooks(const MemberChangeHooks *hooks) {
    const MemberChangeHooks &h = hooks != nullptr ? *hooks : kNoSprites;
    Take(&g_hooks.relinkSprites, h.relinkSprites, kNoSprites.relinkSprites);
    Take(&g_hooks.resetCastSprites, h.resetCastSprites, kNoSprites.resetCastSprites);
    Take(&g_hooks.memberChanged, h.memberChanged, kNoSprites.memberChanged);
    Take(&g_hooks.memberGoing, h.memberGoing, kNoSprites.memberGoing);
    Take(&g_hooks.memberRelinked, h.memberRelinked, kNoSprites.memberRelinked);
    Take(&g_hooks.playerReady, h.playerReady, kNoSprites.playerReady);
    Take(&g_hooks.playerMarkedReady, h.playerMarkedReady, kNoSprites.playerMarkedReady);
    Take(&g_hooks.memberAtPoint, h.memberAtPoint, kNoSprites.memberAtPoint);
    Take(&g_hooks.memberOnStage, h.memberOnStage, kNoSprites.memberOnStage);
    Take(&g_hooks.isEngineTransition, h.isEngineTransition, kNoSprites.isEngineTransition);
    Take(&g_hooks.paletteChanged, h.paletteChanged, kNoSprites.paletteChanged);
    Take(&g_hooks.paletteColours, h.paletteColours, kNoSprites.paletteColours);
    Take(&g_hooks.viewRects, h.viewRects, kNoSprites.viewRects);
    Take(&g_hooks.stageOwner, h.stageOwner, kNoSprites.stageOwner);
    Take(&g_hooks.nestedPlayer, h.nestedPlayer, kNoSprites.nestedPlayer);
    Take(&g_hooks.drawCoverage, h.drawCoverage, kNoSprites.drawCoverage);
    Take(&g_hooks.playerSession, h.playerSession, kNoSprites.playerSession);
    Take(&g_hooks.walkFrames, h.walkFrames, kNoSprites.walkFrames);
    Take(&g_hooks.walkScore, h.walkScore, kNoSprites.walkScore);
}

const MemberChangeHooks *MemberChanges(void) { return &g_hooks; }
