/*
 * Holds the one table of function pointers through which member code reaches the sprites, stages
 * and scores that show it. The table starts out filled with fallbacks that report nothing found or
 * nothing done, so calls made before any set-up still get a defined answer. SetMemberChangeHooks
 * rewrites it entry by entry, putting a fallback wherever the given entry is null, and
 * MemberChanges hands out its address. Callers can therefore call through an entry without testing
 * it first.
 */
#include "cast/member_change_hooks.h"

#include "cast/film_loop_member.h"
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
// The channel is cleared on a miss too, so a caller that reads it regardless finds 0, which no
// 1-based channel uses. A null pointer is accepted from callers that want only the member.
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
// A score walk takes over the handle it is given. The fallback walks nothing but still disposes of
// the score and clears the caller's handle, or every such call would leak one. The 0 says the
// score was not walked to its end.
int32_t NoScoreWalk(MovieRecord *, KvlHandle *score, uint32_t, int32_t, MemberWalkProc, void *) {
    if (score == nullptr) return 0;
    KvlDisposeHandle(*score);
    *score = nullptr;
    return 0;
}
KvlHandle NoScore(EngineSession *, KvlHandle, bool) { return nullptr; }
KvlHandle NoBody(KvlHandle) { return nullptr; }
KvlHandle NoWrite(EngineSession *, KvlHandle, MovieRecord *, int32_t) { return nullptr; }
KvlHandle NoNewScore() { return nullptr; }
uint32_t UnknownChannels(KvlHandle) { return kNestedUnknownChannels; }
void NoCastLinks(KvlHandle, CastLib *) {}
// Answers 1 where most fallbacks answer 0: with no score to change, the mapping counts as done and
// the caller carries on.
int32_t NoOwnCast(KvlHandle, uint16_t) { return 1; }
void NoSpritesPlaying(ScorePlayer *, const MovieRecord *) {}
void NoPlayerSprites(ScorePlayer *) {}
void NoChildMark(ScorePlayer *) {}
// Zeroes the whole rect, so a caller may pass an uninitialised one; the pointer itself must not be
// null.
void NoStageRect(ScorePlayer *, StageRect *rect) { *rect = StageRect{}; }
// The one fallback that looks something up: it goes from the player to its record, its movie and
// that movie's session, and gives null where the record or the movie is absent.
EngineSession *MovieSession(ScorePlayer *player) {
    MovieRecord *record = ScorePlayerRecord(player);
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

// Every field needs a non-null entry here, because Take has nothing else to fall back on. The
// entries must also follow the order of the struct's declaration, as designated initialisers
// require.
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
    .readScore = NoScore,
    .scoreBody = NoBody,
    .writeScore = NoWrite,
    .newScore = NoNewScore,
    .scoreChannels = UnknownChannels,
    .enterScoreCasts = NoCastLinks,
    .mapOwnCast = NoOwnCast,
    .releaseSpritesPlaying = NoSpritesPlaying,
    .releasePlayerSprites = NoPlayerSprites,
    .markChildPlayer = NoChildMark,
    .stageRect = NoStageRect,
};

// A copy, so installing hooks leaves kNoSprites intact for later resets.
MemberChangeHooks g_hooks = kNoSprites;

// An entry left null keeps the answer of a session without sprites.
template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

// Each call replaces the whole table: an entry that is null now drops a hook set earlier. If a
// second call leaves walkFrames null, NoFrameWalk is back in force. A field added to the struct
// needs its own Take line here, or the given hook is ignored.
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
    Take(&g_hooks.readScore, h.readScore, kNoSprites.readScore);
    Take(&g_hooks.scoreBody, h.scoreBody, kNoSprites.scoreBody);
    Take(&g_hooks.writeScore, h.writeScore, kNoSprites.writeScore);
    Take(&g_hooks.newScore, h.newScore, kNoSprites.newScore);
    Take(&g_hooks.scoreChannels, h.scoreChannels, kNoSprites.scoreChannels);
    Take(&g_hooks.enterScoreCasts, h.enterScoreCasts, kNoSprites.enterScoreCasts);
    Take(&g_hooks.mapOwnCast, h.mapOwnCast, kNoSprites.mapOwnCast);
    Take(&g_hooks.releaseSpritesPlaying, h.releaseSpritesPlaying, kNoSprites.releaseSpritesPlaying);
    Take(&g_hooks.releasePlayerSprites, h.releasePlayerSprites, kNoSprites.releasePlayerSprites);
    Take(&g_hooks.markChildPlayer, h.markChildPlayer, kNoSprites.markChildPlayer);
    Take(&g_hooks.stageRect, h.stageRect, kNoSprites.stageRect);
}

// The address is that of the live table, so a pointer kept by a caller shows the hooks of later
// calls as well.
const MemberChangeHooks *MemberChanges(void) { return &g_hooks; }
