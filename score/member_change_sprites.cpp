/*
 * Fills the table of hooks through which the cast code asks about sprites, stages and scores, and
 * holds the small adapters that table needs. A score function whose signature already fits goes
 * into the table as it is; the adapters add null checks, fixed redraw flags or a step to the root
 * player. Hit testing and palette reapplying are worked out here, and both turn a movie's own
 * references into member references through a movie record before they answer or compare.
 */
#include "score/member_change_sprites.h"

#include <cstddef>
#include <type_traits>

#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"
#include "score/blitter.h"
#include "score/film_loop_score.h"
#include "score/member_redraws.h"
#include "score/member_score_walk.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"
#include "score/transitions.h"

// ScorePlayerRecord reads the record as the player's first word.
static_assert(std::is_standard_layout_v<ScorePlayer> && offsetof(ScorePlayer, record) == 0);

namespace {

// The point counted from the stage's top-left corner lies inside the stage.
bool InsideStage(ScorePlayer *player, int32_t h, int32_t v) {
    if (player == nullptr || player->stage == nullptr) return false;
    const StageRect &r = player->stage->rect;
    // Right and bottom are exclusive and the stage's own position drops out: a rect from left 100
    // to right 740 accepts h from 0 to 639.
    return h >= 0 && v >= 0 && h < r.right - r.left && v < r.bottom - r.top;
}

void MemberGoing(EngineSession *session, uint32_t ref) {
    RedrawSessionSpritesUsingMember(session, ref, kRedrawNoSetup | kRedrawRelease | kRedrawOnlyArea);
}

void MemberRelinked(ScorePlayer *player, uint32_t ref) {
    if (player != nullptr) RedrawSpritesUsingMember(player, ref, kRedrawNoSetup | kRedrawRelease);
}

// A nested player answers with the view of its root. Without a player or a root the answer is 0
// and neither rect is written.
int32_t ViewRects(ScorePlayer *player, StageRect *source, StageRect *dest) {
    ScorePlayer *root = player != nullptr ? GetRootPlayer(player) : nullptr;
    return root != nullptr ? GetPlayerViewRects(root, source, dest) : 0;
}

bool MarkedReady(const ScorePlayer *player) { return player != nullptr && (player->flags & kPlayerReady) != 0; }
bool NestedPlayer(const ScorePlayer *player) { return player != nullptr && player->parent != nullptr; }
int32_t DrawCoverage(KvlImage *image, const KvlRect &area, KvlHandle coverage, const ColourRecord &colour) {
    BlitterTransfer t{};
    t.mode = 4;
    t.level = 256;
    t.colour = colour;
    return BlitWithMask(image, area, nullptr, nullptr, coverage, t, colour);
}
EngineSession *PlayerSession(ScorePlayer *player) { return player != nullptr ? player->session : nullptr; }

} // namespace

uint32_t SpriteMemberAtPoint(ScorePlayer *p, int32_t h, int32_t v, int32_t *channel) {
    // Cleared first, so that each early return below leaves channel 0, which no hit can give since
    // hits count from 1.
    if (channel != nullptr) *channel = 0;
    if (!PlayerReady(p) || !InsideStage(p, h, v)) return kNoMemberAtPoint;
    ScorePlayer *hit = nullptr;
    int32_t index = -1;
    // The hit can lie in another player than p, so the index and the reference that follow belong
    // to hit and are resolved through its channels and record.
    if (!FindTopSpriteAtPoint(p, h, v, &hit, &index, 0x80FF) || hit == nullptr) return kNoMemberAtPoint;
    SpriteChannel *c = PlayerChannel(hit, index);
    if (c == nullptr || ChannelMemberRef(c) == 0) return kNoMemberAtPoint;
    if (channel != nullptr) *channel = index + 1;
    return MovieRefToMemberRef(hit->record, ChannelMemberRef(c));
}

void ReapplyStagePalette(ScorePlayer *context, CastMember *member) {
    MovieRecord *record = context != nullptr ? context->record : nullptr;
    ScorePlayer *player = record != nullptr ? record->player : nullptr;
    StageBuffer *stage = player != nullptr ? player->stage : nullptr;
    if (stage == nullptr) return;
    uint32_t ref = 0;
    // The shown palette is tried before the set one and the first match wins. The member number
    // sits in the high half, so 0x00020001 is compared while 0x0000FFFF, with number 0, is passed
    // over.
    for (uint32_t candidate : {stage->paletteShown, stage->paletteSet})
        if (ref == 0 && (candidate >> 16) != 0 && MovieRefToMemberRef(record, candidate) == member->ref)
            ref = candidate;
    if (ref == 0) return;
    // Both recorded palettes are forgotten and the palette is set on the stage again.
    ForgetPaletteTables(record, ref);
    // ref is a local copy, so it outlives this reset of the stage's recorded palettes and can
    // still be set afterwards.
    ResetStagePalette(stage);
    ChangeStagePalette(player, stage, ref);
}

void InstallMemberChangeHooks(void) {
    // Value-initialised, so a hook not assigned below stays null.
    MemberChangeHooks hooks{};
    hooks.relinkSprites = RelinkAllSpriteMembers;
    hooks.resetCastSprites = ResetSpritesShowingMember;
    hooks.memberChanged = NotifySpritesMemberChanged;
    hooks.memberGoing = MemberGoing;
    hooks.memberRelinked = MemberRelinked;
    hooks.playerReady = PlayerReady;
    hooks.playerMarkedReady = MarkedReady;
    hooks.memberAtPoint = SpriteMemberAtPoint;
    hooks.memberOnStage = IsMemberOnStage;
    hooks.isEngineTransition = IsEngineTransition;
    hooks.paletteChanged = ReapplyStagePalette;
    hooks.paletteColours = GetPaletteColorsForDepth;
    hooks.viewRects = ViewRects;
    hooks.stageOwner = GetStageOwnerPlayer;
    hooks.nestedPlayer = NestedPlayer;
    hooks.drawCoverage = DrawCoverage;
    hooks.playerSession = PlayerSession;
    hooks.walkFrames = WalkFrameMembers;
    hooks.walkScore = WalkStoredScoreMembers;
    hooks.readScore = FilmLoopReadScore;
    hooks.scoreBody = FilmLoopScoreBody;
    hooks.writeScore = FilmLoopWriteScore;
    hooks.newScore = FilmLoopNewScore;
    hooks.scoreChannels = FilmLoopScoreChannels;
    hooks.enterScoreCasts = FilmLoopEnterScoreCasts;
    hooks.mapOwnCast = FilmLoopMapOwnCast;
    hooks.releaseSpritesPlaying = ReleaseSpritesPlayingMovie;
    hooks.releasePlayerSprites = ReleasePlayerSprites;
    hooks.markChildPlayer = MarkChildPlayer;
    hooks.stageRect = PlayerStageRect;
    SetMemberChangeHooks(&hooks);
}
