#include "score/annex_sprites.h"

#include <cstring>

#include "cast/member_loading.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_calls.h"
#include "score/annex_sprite_events.h"
#include "score/draw_pass.h"
#include "score/inks.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "platform/gfx.h"
#include "platform/screen.h"

namespace {

// Kind-area words: the actor, the state word, the interest flags.
enum { kActorWord = 0, kStateWord = 1, kInterestWord = 2 };
// State word: the actor's capability bits, bits kept across a new reading
// (mouse inside, redraw asked, shown sent), and drawing on the window.
constexpr uint32_t kStateCapsMask = 0x07FF, kStateKeptBits = 0x5800, kStateDirect = 0x8000;
constexpr uint32_t kStateMouseInside = 0x0800, kStateReadCapsAgain = 0x2000, kStateShownSent = 0x4000;
constexpr uint32_t kStateActorBlends = 0x0100; // a capability bit: the actor draws blend ink itself
// Interest bits: mouse enter and leave, shown and hidden.
constexpr uint32_t kInterestEnterLeave = 0x4, kInterestShown = 0x40;
enum : int32_t { kEventMouseLeave = 12, kEventShown = 14, kEventHidden = 15 };
// What a failed draw records for the member.
constexpr int32_t kErrAnnexSpriteDraw = -439;
// The data of the mouse-leave event a sprite hears when it goes under the mouse.
constexpr intptr_t kReleasedUnderMouse = 57005;

uint32_t State(const SpriteChannel *c) { return static_cast<uint32_t>(c->kindArea[kStateWord]); }
uint32_t Interest(const SpriteChannel *c) { return static_cast<uint32_t>(c->kindArea[kInterestWord]); }

void SetActor(SpriteChannel *c, void *actor) { c->kindArea[kActorWord] = reinterpret_cast<SnvWord>(actor); }

void ReadAnnexSpriteCaps(ScorePlayer *player, SpriteChannel *c) {
    SnvSpriteCaps caps;
    if (AnnexCalls().spriteGetCaps(player, AnnexSpriteActor(c), &caps) != SNV_OK) caps = {};
    uint32_t state = static_cast<uint32_t>(c->kindArea[kStateWord]);
    state = (caps.caps & kStateCapsMask) | (state & kStateKeptBits);
    if (caps.modeA == 2 || (caps.modeA == 0 && caps.modeB == 2)) state |= kStateDirect;
    c->kindArea[kStateWord] = state;
    c->kindArea[kInterestWord] = caps.interest;
}

// The colour table index colours of the channel's sprite are drawn with:
// the stage image's.
const KvlColorTable *ChannelColourTable(const SpriteChannel *c) {
    ScorePlayer *player = c->player;
    StageBuffer *stage = player != nullptr ? GetStageOwnerPlayer(player)->stage : nullptr;
    return stage != nullptr && stage->offscreen != nullptr ? stage->offscreen->colorTable : nullptr;
}

} // namespace

void *AnnexSpriteActor(const SpriteChannel *c) {
    return c != nullptr ? reinterpret_cast<void *>(c->kindArea[kActorWord]) : nullptr;
}

int32_t PrepareAnnexSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member, uint32_t changes) {
    if (player == nullptr || c == nullptr || member == nullptr || member->type != kMemberTypeAnnex) return 0;
    c->drawKind = kDrawKindAnnex;
    if (!(member->flags & kMemberLoaded) && !UseMember(player, member)) {
        c->loadPending = 1;
        return 1;
    }
    if ((member->flags & kMemberLoaded) && member->useCount == 0 && !UseMember(player, member)) return 0;
    c->loadPending = 0;
    // Where an actor drew on the window is no part of any redraw the frame
    // asks for: it is drawn again from the stage image below.
    const bool wasDirect = AnnexSpriteActor(c) != nullptr && (State(c) & kStateDirect) != 0;
    const StageRect wasAt = c->boundingRect;
    bool madeNone = false;
    if ((changes & kChangeMember) != 0 || AnnexSpriteActor(c) == nullptr) {
        ReleaseAnnexSpriteInstance(player, c);
        void *actor = nullptr;
        if (AnnexCalls().newSpriteActor(player, AnnexCalls().memberAsset(member), &actor) == SNV_OK &&
            actor != nullptr) {
            SetActor(c, actor);
            c->kindArea[kStateWord] = 0;
            AnnexCalls().spriteSetCallback(player, actor, c->channelIndex + 1);
            AnnexCalls().spriteSetVisible(player, actor, (c->displayFlags & kSpriteHidden) ? 0 : 1);
            ReadAnnexSpriteCaps(player, c);
        } else {
            if (actor != nullptr)
                AnnexCalls().spriteRelease(player, actor); // an actor handed out with a failure is not kept
            madeNone = true;
        }
    }
    if (!madeNone && AnnexSpriteActor(c) != nullptr) {
        if (State(c) & kStateReadCapsAgain) ReadAnnexSpriteCaps(player, c);
        // The first time the sprite is set up while shown, its actor hears so.
        if ((Interest(c) & kInterestShown) && !(State(c) & kStateShownSent) && !(c->displayFlags & kSpriteHidden)) {
            c->kindArea[kStateWord] |= kStateShownSent;
            AnnexSpriteEvent(player, c, kEventShown, true, 0);
        }
    }
    // Geometry as the actor says it can do it, and the sprite's ink as for
    // a deep image: the actor is told the ink's colours and blend.
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    if (g.present) g.caps = MemberGeometryCaps(1, g.type, AnnexSpriteStateWord(c));
    ComputeSpriteGeometry(c, &g, player);
    PrepareSpriteInk(c, 1, SpriteInkContextOf(player, nullptr));
    c->drawFlags &= ~kSpriteDrawOpaqueCopy;
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    UnuseMember(member);
    if (wasDirect) {
        StageBuffer *stage = ChannelStage(c);
        if (stage != nullptr) AddUpdateRect(&stage->update, wasAt, 0);
    }
    // An actor that draws on the window itself is left out of the stage image.
    if (AnnexSpriteActor(c) != nullptr && (State(c) & kStateDirect)) c->stateFlags |= kSpriteDirectToStage;
    else c->stateFlags &= ~kSpriteDirectToStage;
    return 1;
}

uint32_t AnnexSpriteStateWord(const SpriteChannel *c) {
    return c != nullptr && c->drawKind == kDrawKindAnnex ? State(c) & 0xFFFFu : 0;
}

bool AnnexSpriteDrawsDirect(const SpriteChannel *c) {
    return c != nullptr && c->drawKind == kDrawKindAnnex && (State(c) & kStateDirect) != 0;
}

void MarkAnnexSpriteCapsStale(SpriteChannel *c) {
    if (c != nullptr && c->drawKind == kDrawKindAnnex && AnnexSpriteActor(c) != nullptr)
        c->kindArea[kStateWord] |= kStateReadCapsAgain;
}

bool ReadAnnexSpriteCapsAgain(ScorePlayer *player, SpriteChannel *c) {
    if (player == nullptr || c == nullptr || c->drawKind != kDrawKindAnnex || !(State(c) & kStateReadCapsAgain))
        return false;
    // Where it was drawn is drawn again without it; where it is drawn now, with it.
    RedrawSpriteIfActive(c);
    SetupSpriteChannel(player, c, 0);
    c->kindArea[kStateWord] &= ~static_cast<SnvWord>(kStateReadCapsAgain);
    RedrawSpriteIfActive(c);
    RefreshSpriteArea(c, 0);
    return true;
}

void ReleaseAnnexSpriteInstance(ScorePlayer *player, SpriteChannel *c) {
    void *actor = AnnexSpriteActor(c);
    if (actor == nullptr) return;
    // The actor hears the mouse leave and the sprite hide before it goes (an
    // event it handles may replace it: then the one it left is released).
    if ((Interest(c) & kInterestEnterLeave) && (State(c) & kStateMouseInside)) {
        AnnexSpriteEvent(player, c, kEventMouseLeave, false, kReleasedUnderMouse);
        c->kindArea[kStateWord] &= ~static_cast<SnvWord>(kStateMouseInside);
    }
    if (AnnexSpriteActor(c) == actor && (Interest(c) & kInterestShown) && (State(c) & kStateShownSent)) {
        AnnexSpriteEvent(player, c, kEventHidden, true, 0);
        c->kindArea[kStateWord] &= ~static_cast<SnvWord>(kStateShownSent);
    }
    actor = AnnexSpriteActor(c);
    if (actor == nullptr) return;
    if (State(c) & kStateDirect) {
        // What it drew on the window goes with it.
        StageBuffer *stage = ChannelStage(c);
        if (stage != nullptr) AddUpdateRect(&stage->update, c->boundingRect, 0);
    }
    SetActor(c, nullptr);
    c->kindArea[kStateWord] = 0;
    c->kindArea[kInterestWord] = 0;
    AnnexCalls().spriteRelease(player, actor);
}

void FillAnnexDrawInfo(const SpriteChannel *c, int32_t changed, SnvDrawInfo *info) {
    std::memset(info, 0, sizeof *info);
    info->top = c->boundingRect.top;
    info->left = c->boundingRect.left;
    info->bottom = c->boundingRect.bottom;
    info->right = c->boundingRect.right;
    const uint32_t state = static_cast<uint32_t>(c->kindArea[kStateWord]);
    info->target = (state & kStateDirect) ? 2 : 1;
    info->flags = 0x20 | ((c->scoreFlags & kSpriteScoreMoveable) ? 0x04u : 0u) |
                  ((c->scoreFlags & kSpriteScoreEditable) ? 0x08u : 0u) | (changed ? 0x40u : 0u);
    info->ink = c->ink & kSpriteInkMask;
    // Blend ink is the engine's to draw unless the actor blends itself.
    if (info->ink == kInk_blend && !(state & kStateActorBlends)) info->ink = kInk_copy;
    // Darken and lighten take their colours from the ink's; the actor is
    // told those. Index colours are the palette's colours.
    const bool tinted = info->ink == kInk_darken || info->ink == kInk_lighten;
    const ColourRecord &fore = tinted ? c->darkenColour : c->resolvedFore;
    const ColourRecord &back = tinted ? c->lightenColour : c->resolvedBack;
    const KvlColorTable *table = ChannelColourTable(c);
    const uint32_t foreRgb = ColourRecordRgb(fore, table), backRgb = ColourRecordRgb(back, table);
    for (int i = 0; i < 3; ++i) {
        info->foreColor[i] = static_cast<uint8_t>(foreRgb >> (16 - 8 * i));
        info->backColor[i] = static_cast<uint8_t>(backRgb >> (16 - 8 * i));
    }
    info->foreColor[3] = 1;
    info->backColor[3] = 1;
    info->blend = c->blend;
    info->blendActive = (c->lineByte & kSpriteLineBlendActive) ? 1 : 0;
    info->rotation = static_cast<float>(c->rotation * 0.01);
    info->skew = static_cast<float>(c->skew * 0.01);
    info->flipH = (c->lineByte & kSpriteLineFlipH) ? 1 : 0;
    info->flipV = (c->lineByte & kSpriteLineFlipV) ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        info->quad[2 * i] = static_cast<float>(c->quad.p[i].x);
        info->quad[2 * i + 1] = static_cast<float>(c->quad.p[i].y);
    }
    info->quadNotPlain = c->plain ? 0 : 1;
}

void DrawAnnexSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c, int32_t changed) {
    if (player == nullptr || c == nullptr) return;
    const bool direct = (c->stateFlags & kSpriteDirectToStage) != 0 && AnnexSpriteActor(c) != nullptr;
    KvlImage *target = port != nullptr ? port->image : nullptr;
    if (direct) {
        // Onto the window the stage is shown in, while it is still there.
        StageBuffer *stage = ChannelStage(c);
        auto *window = stage != nullptr ? reinterpret_cast<KvlWindow *>(stage->window) : nullptr;
        target = window != nullptr && KvlWindowIsLive(window) ? window->frame : nullptr;
    }
    if (target == nullptr) return;
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeAnnex || !UseMember(player, member)) return;
    void *actor = AnnexSpriteActor(c);
    bool drawn = true;
    if (actor != nullptr) {
        SnvDrawInfo info;
        FillAnnexDrawInfo(c, changed, &info);
        const SnvDrawContext context{player->requestedFrame != 0 ? 1u : 0u, 1};
        drawn = AnnexCalls().spriteDraw(player, actor, &info, &context, target) == SNV_OK;
    } else {
        // No actor: the bounding rect outlined with its diagonals, black on white.
        const KvlRect r{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
        const KvlTransfer t = KvlTransferOf(kKvlModeCopy);
        KvlFillRect(port, r, 0xFFFFFF, t);
        KvlFrameShape(port, kKvlShapeRect, r, 0, 2, t);
        KvlFrameShape(port, kKvlShapeLine, r, 0, 1, t);
        KvlFrameShape(port, kKvlShapeLineUp, r, 0, 1, t);
    }
    // A draw that failed is the member's error unless the session holds one
    // already; a failure of the drawing library is reported either way.
    EngineSession *es = member->session;
    if (es != nullptr && ((!drawn && GetSessionError(es) == 0) || KvlGfxDrawingFailed())) {
        if (KvlGfxLastError() == kKvlGfxErrMemory) SetSessionError(es, kErrOutOfMemorySprite);
        else ReportMemberError(member, kErrAnnexSpriteDraw);
        KvlGfxClearError();
    }
    UnuseMember(member);
}
