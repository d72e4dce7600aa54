/*
 * Turns the sprite state held in a score player's channel array into something the draw pass can
 * paint, and turns later changes into rectangles on the stage's update list. SetupSpriteChannel
 * works out a sprite type from the channel or its member, runs the matching prepare function and
 * marks the media ready or not; ReleaseSpriteChannel undoes that by draw kind. Both keep the
 * player's draw order and its byte table of draw kinds in step with the channel. The redraw
 * functions go from a member or a player down to single channels and into nested film-loop and
 * movie players, and the hit test takes the same way down for a point.
 */
#include "score/sprite_setup.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/shape_member.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_events.h"
#include "score/annex_sprites.h"
#include "score/draw_pass.h"
#include "score/nested_sprites.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/text_sprites.h"
#include "score/video_sprites.h"

#include "platform/memory.h"

namespace {

// Bits outside these two masks are cleared at the start of a set-up, so the prepare function has
// to set anew whatever it still wants. A flag that must outlive a second set-up has to be in its
// mask.
constexpr uint32_t kKeptStateFlags = 0x0A65;
constexpr uint32_t kKeptDisplayFlags = 0x7;

// The margin is the update list's merge distance: rects that close are
// merged into one.
void AddChannelRect(SpriteChannel *c, int32_t margin) {
    // The list belongs to the stage of the owning player, so a sprite inside a film loop adds its
    // rect to the outer stage. Without a stage there is nothing to redraw and the request is
    // dropped.
    StageBuffer *stage = ChannelStage(c);
    if (stage == nullptr) return;
    AddUpdateRect(&stage->update, c->boundingRect, margin);
}

void MarkUpdatePending(ScorePlayer *player) {
    ScorePlayer *owner = GetStageOwnerPlayer(player);
    if (owner != nullptr && owner->stage != nullptr) owner->stage->update.pending = 1;
}

// Keeps the player's byte table equal to the channel's draw kind. It has to run after a change of
// drawKind; the index is checked against channelCount, since the array may hold a different number
// of records.
void SetDrawKindByte(ScorePlayer *player, const SpriteChannel *c) {
    if (player->drawKinds != nullptr && c->channelIndex >= 0 && c->channelIndex < player->channelCount)
        player->drawKinds[c->channelIndex] = static_cast<uint8_t>(c->drawKind);
}

bool IsNestedKind(int32_t kind) { return kind == kDrawKindFilmLoop || kind == kDrawKindMovie; }

} // namespace

// ---- the channel array ----------------------------------------------------------------------

int32_t AllocSpriteChannels(ScorePlayer *player, int32_t count) {
    if (player == nullptr) return 0;
    // The old array goes first, so a count of 0 or a failed allocation leaves the player without
    // channels rather than with its former ones.
    FreeSpriteChannels(player);
    if (count <= 0) return 0;
    auto *channels = static_cast<SpriteChannel *>(KvlNewPtrClear(sizeof(SpriteChannel) * static_cast<size_t>(count)));
    if (channels == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        channels[i].player = player;
        channels[i].channelIndex = i;
        // Index 0 gets z order 1, index 1 gets 2 and so on: by default a higher channel has the
        // higher z order. Both z fields start equal.
        channels[i].zOrder = i + 1;
        channels[i].listedZOrder = i + 1;
    }
    player->channels = channels;
    player->channelRecords = count;
    return 1;
}

void FreeSpriteChannels(ScorePlayer *player) {
    if (player == nullptr) return;
    if (player->channels != nullptr) {
        // Channels are released while the array still stands, because a release goes through the
        // kind's own data and takes the channel out of the draw order. A draw kind of 0 marks an
        // empty channel with nothing to give back.
        for (int32_t i = 0; i < player->channelRecords; ++i)
            if (player->channels[i].drawKind != 0) ReleaseSpriteChannel(player, &player->channels[i]);
        KvlDisposePtr(player->channels);
        player->channels = nullptr;
        player->channelRecords = 0;
    }
    // Disposed last, since the releases above still remove their channels from it, and also when
    // there was no array.
    DrawOrderDispose(&player->drawOrder);
}

SpriteChannel *PlayerChannel(ScorePlayer *player, int32_t index) {
    // An index must lie below both the player's channel count and the number of records really
    // allocated; the two are set separately.
    if (player == nullptr || player->channels == nullptr || index < 0 || index >= player->channelCount ||
        index >= player->channelRecords)
        return nullptr;
    return &player->channels[index];
}

// ---- members -----------------------------------------------------------------------------------

CastMember *ChannelMember(ScorePlayer *player, SpriteChannel *c) {
    if (player == nullptr || c == nullptr) return nullptr;
    // For shape types the upper half of memberRef holds a pattern, not a member number, so a
    // lookup would find an unrelated member. Any cached pointer is dropped as well.
    if (IsShapeSpriteType(c->spriteType)) {
        c->member = nullptr;
        return nullptr;
    }
    // The member number is the signed upper half of the reference: 0x00050001 gives 5. An upper
    // half of 0x8000 or more turns negative and, like 0, is not looked up.
    const int32_t number = static_cast<int16_t>(c->memberRef >> 16);
    if (c->member != nullptr && MemberNumber(c->member) == number) return c->member;
    c->member = nullptr;
    if (number > 0 && player->record != nullptr) c->member = GetMemberByMovieRef(player->record, c->memberRef);
    return c->member;
}

uint32_t ChannelMemberRef(const SpriteChannel *c) {
    return c == nullptr || IsShapeSpriteType(c->spriteType) ? 0 : c->memberRef;
}

int32_t ChannelPatternRef(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr) return 0;
    // A built-in shape carries its pattern in its reference; a shape member
    // keeps its own.
    if (c->spriteType == 16) {
        CastMember *member = ChannelMember(player, c);
        // Type 16 takes its look from the member, so the pattern is read from the shape's data; a
        // member of another type has none and gives 0.
        return member != nullptr && member->type == kMemberTypeShape ? ShapeDataOf(member)->pattern : 0;
    }
    return IsShapeSpriteType(c->spriteType) ? static_cast<int32_t>(c->memberRef >> 16) : 0;
}

int32_t GetChannelSpriteType(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr) return 0;
    // Type 16 means "whatever the member is": the member's handler is asked and writes the type
    // through the pointer. No member, or a handler that refuses, gives 0, which SetupSpriteChannel
    // treats as an unknown type.
    if (c->spriteType != 16) return c->spriteType;
    CastMember *member = ChannelMember(player, c);
    intptr_t type = 0;
    if (member == nullptr || !SendMemberOp(member, player, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type)))
        return 0;
    return static_cast<int32_t>(type);
}

int32_t SpriteTypeFromMember(ScorePlayer *player, CastMember *member) {
    (void)player;
    if (member == nullptr) return 0;
    switch (member->type) {
    case kMemberTypeFilmLoop: return 17;
    case kMemberTypeField: return 7;
    case kMemberTypeButton: return 8;
    case kMemberTypeMovie: return 18;
    case kMemberTypeVideo: return 19;
    // A shape member alone does not settle the sprite type; it depends on the shape stored in its
    // data.
    case kMemberTypeShape: return ShapeMemberSpriteType(*ShapeDataOf(member));
    case kMemberTypeOle: return 22;
    case kMemberTypeAnnex: return 21;
    // The remaining member types use the same number as their sprite type, so the number is passed
    // through.
    default: return member->type;
    }
}

int32_t SpriteMediaReady(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    // A missing member or a hidden sprite has nothing to wait for and counts as ready, without a
    // load being started.
    if (member == nullptr || (c != nullptr && (c->displayFlags & kSpriteHidden))) return 1;
    MovieRecord *record = player != nullptr ? player->record : nullptr;
    if (!EnsureMemberLoaded(record, member)) return 0;
    // With ink 9 the sprite also needs its mask, which is the next member of the same cast: adding
    // 0x10000 raises the upper half by one, so 0x00050001 has its mask at 0x00060001. If there is
    // no such member the sprite still counts as ready.
    if (c != nullptr && (c->drawFlags & kSpriteDrawMaskMember) && (c->ink & kSpriteInkMask) == 9 && record != nullptr) {
        CastMember *mask = GetMemberByRef(member->session, member->ref + 0x10000u);
        if (mask != nullptr && !EnsureMemberLoaded(record, mask)) return 0;
    }
    return 1;
}

void MemberGeometryOf(ScorePlayer *player, CastMember *member, SpriteMemberGeometry *g) {
    *g = SpriteMemberGeometry{};
    if (member == nullptr) return;
    g->present = 1;
    g->type = static_cast<uint32_t>(member->type);
    g->caps = MemberGeometryCaps(1, g->type, 0);
    SnvMemberValue rect{}, reg{};
    // Asks the member's handler for one property; a false answer leaves the geometry fields that
    // depend on it at their defaults.
    auto ask = [&](int32_t property, SnvMemberValue *v) {
        return SendMemberOp(member, player, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(v)) != 0;
    };
    auto size = [&]() {
        if (!ask(kMemberPropRect, &rect)) return;
        // The rect's words are left, top, right, bottom: 10, 20, 110, 70 gives 100 by 50. An
        // inverted rect is taken as empty rather than passed on as a negative size.
        g->width = static_cast<int32_t>(rect.word[2] - rect.word[0]);
        g->height = static_cast<int32_t>(rect.word[3] - rect.word[1]);
        if (g->width < 0) g->width = 0;
        if (g->height < 0) g->height = 0;
    };
    switch (member->type) {
    case kMemberTypeBitmap:
    case kMemberTypeOle:
    case kMemberTypeAnnex:
        size();
        if (ask(kMemberPropRegPoint, &reg)) {
            g->regX = static_cast<int32_t>(reg.word[0]);
            g->regY = static_cast<int32_t>(reg.word[1]);
        }
        break;
    case kMemberTypeFilmLoop:
    case kMemberTypeMovie:
    case kMemberTypeVideo:
        size();
        // These kinds are not asked for a registration point; the middle of the rect serves,
        // rounded down, so a width of 101 gives 50.
        g->regX = g->width / 2;
        g->regY = g->height / 2;
        break;
    case kMemberTypeField:
    case kMemberTypeButton:
    case kMemberTypeRichText:
        size();
        // Text members keep their own size: the geometry is told not to stretch them, and the
        // registration point stays at its default.
        g->noStretch = 1;
        break;
    case kMemberTypePicture: size(); break;
    default: break; // palettes, sounds, scripts, transitions: 0 x 0
    }
}

int32_t FinishPlainSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    // The geometry comes first, while the caller's use of the member still holds; that use is
    // given back at the end, so the member must not be relied on after this call.
    ComputeSpriteGeometry(c, &g, player);
    c->resolvedFore = ColourRecord{{0, 0, 0, 1}};
    c->resolvedBack = ColourRecord{{255, 255, 255, 1}};
    c->transferMode = kKvlModeCopy;
    c->blendLevel = 256;
    // This assignment replaces the whole flag word, so draw flags left by an earlier set-up are
    // gone, whereas the state flags are added to those already there.
    c->drawFlags = kSpriteDrawSoftware;
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    UnuseMember(member);
    return 1;
}

// ---- set-up and release ----------------------------------------------------------------------

int32_t SetupSpriteChannel(ScorePlayer *player, SpriteChannel *c, uint32_t changes) {
    if (player == nullptr || c == nullptr) return 0;
    CastMember *member = ChannelMember(player, c);
    // A member that is being erased must not be prepared again; its sprite goes straight to the
    // release below.
    bool release = member != nullptr && (member->flags & kMemberErasing) != 0;
    int32_t result = 0;
    if (!release) {
        const int32_t type = GetChannelSpriteType(player, c);
        // The draw order is touched when the channel was empty or when its type or previous rect
        // changes. It is done before the prepare call; running out of memory is reported on the
        // session, but the set-up goes on.
        if (type != 0 && (c->drawKind == 0 || (changes & (kChangeType | kChangeKeepRect)))) {
            if (!DrawOrderUpdate(&player->drawOrder, c)) SetSessionError(player->session, kErrOutOfMemory);
        }
        c->stateFlags &= kKeptStateFlags;
        c->displayFlags &= kKeptDisplayFlags;
        // A highlight belongs to the sprite that was there before, so a change of type drops it
        // even though the mask above would keep the bit.
        if (changes & kChangeType) c->displayFlags &= ~kSpriteHilite;
        bool known = true;
        switch (type) {
        case 1: result = PrepareBitmapSprite(player, c, member, changes); break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 12:
        case 13:
        case 14:
        case 15: result = PrepareShapeSprite(player, c, member); break;
        case 11: result = PreparePictureSprite(player, c, member); break;
        // Video and the nested kinds find their member through the channel; video is refused here
        // when there is none.
        case 19: result = member != nullptr ? PrepareVideoSprite(player, c, changes) : 0; break;
        case 17: result = PrepareFilmLoopSprite(player, c, changes); break;
        case 18: result = PrepareMovieSprite(player, c, changes); break;
        case 7:
        case 8:
        case 9:
        case 10: result = PrepareTextSprite(player, c, member, changes); break;
        case 20: result = PrepareRichTextSprite(player, c, member, changes); break;
        case 21: result = PrepareAnnexSprite(player, c, member, changes); break;
        // An unknown type, 0 among them, answers 0 but does not release the channel. A known type
        // whose prepare function fails does release it, so no half-prepared sprite stays behind.
        default: known = false; break;
        }
        if (known && !result) release = true;
        if (!known) result = 0;
    }
    if (release) {
        SetDrawKindByte(player, c);
        ReleaseSpriteChannel(player, c);
    }
    // The prepare function may have chosen a new draw kind, so the player's byte table is brought
    // up to date here.
    SetDrawKindByte(player, c);
    // Readiness is kept apart from the result: a sprite can be set up with success while its media
    // is still loading, and a later set-up tries the load again.
    if (SpriteMediaReady(player, c, member)) {
        c->stateFlags |= kSpriteMediaReady;
    } else {
        c->stateFlags &= ~kSpriteMediaReady;
    }
    MarkUpdatePending(player);
    return result;
}

// Empties a channel's drawing side but leaves its sprite type and member reference, so
// SetupSpriteChannel can build it again from the same data.
void ReleaseSpriteChannel(ScorePlayer *player, SpriteChannel *c) {
    if (player == nullptr || c == nullptr) return;
    // The kind's own release must run first: it depends on drawKind and the kind area, which are
    // both cleared further down.
    switch (c->drawKind) {
    case kDrawKindBitmap: ReleaseBitmapSprite(c); break;
    case kDrawKindFilmLoop: DisposeFilmLoopSprite(c); break;
    case kDrawKindMovie: DisposeMovieSprite(c); break;
    case kDrawKindText: ReleaseTextSprite(player, c); break;
    case kDrawKindRichText: ReleaseRichTextSprite(player, c); break;
    case kDrawKindVideo: ReleaseVideoSprite(c); break;
    case kDrawKindAnnex: ReleaseAnnexSpriteInstance(player, c); break;
    default: break; // shapes and pictures hold nothing; the other kinds' units release theirs
    }
    c->drawKind = 0;
    SetDrawKindByte(player, c);
    c->stateFlags &= ~(kSpriteActive | kSpriteExplicitQuad);
    c->loadPending = 0;
    c->behaviourCreationCount = 0;
    // The area may hold pointers to things just disposed of, such as the nested player, so it is
    // zeroed before another kind uses it.
    std::memset(c->kindArea, 0, sizeof c->kindArea);
    MarkUpdatePending(player);
    DrawOrderRemove(&player->drawOrder, c);
}

StageBuffer *ChannelStage(const SpriteChannel *c) {
    if (c == nullptr || c->player == nullptr) return nullptr;
    ScorePlayer *owner = GetStageOwnerPlayer(c->player);
    return owner != nullptr ? owner->stage : nullptr;
}

ScorePlayer *NestedPlayerOf(const SpriteChannel *c) {
    // The film-loop and linked-movie unit keeps the nested player in the
    // kind area's first word.
    if (c == nullptr || !IsNestedKind(c->drawKind)) return nullptr;
    // The word is a player pointer for film loops and movies alone; the check of the draw kind
    // above keeps other kinds' data from being read as one.
    return reinterpret_cast<ScorePlayer *>(c->kindArea[0]);
}

// ---- redraw requests ---------------------------------------------------------------------------

void InvalidateSprite(SpriteChannel *c, int32_t margin) {
    // suppressInvalidation silences requests that pass through here, whatever the caller's reason
    // for the redraw.
    if (c == nullptr || c->suppressInvalidation) return;
    AddChannelRect(c, margin);
}

void RefreshSpriteArea(SpriteChannel *c, int32_t margin) {
    // Trails sprites leave their image standing, so their area is not asked for again. A
    // direct-to-stage sprite is registered with the stage in place of an update rect, and the
    // nested kinds add nothing for their own rect.
    if (c == nullptr || !(c->stateFlags & kSpriteActive) || (c->stateFlags & kSpriteTrails)) return;
    if (c->stateFlags & kSpriteDirectToStage) {
        RegisterDirectSprite(ChannelStage(c), c);
        return;
    }
    if (IsNestedKind(c->drawKind)) return;
    InvalidateSprite(c, margin);
}

void InvalidateSpriteIfDrawn(SpriteChannel *c) {
    if (c == nullptr) return;
    // Unlike RefreshSpriteArea this also takes film loops and movies, but it leaves out
    // direct-to-stage sprites entirely.
    if ((c->stateFlags & kSpriteActive) && !(c->stateFlags & (kSpriteTrails | kSpriteDirectToStage)))
        InvalidateSprite(c, 0);
}

void RedrawSpriteIfActive(SpriteChannel *c) {
    // The widest of these requests: being active is enough, so trails and direct-to-stage sprites
    // are redrawn too.
    if (c != nullptr && (c->stateFlags & kSpriteActive)) InvalidateSprite(c, 0);
}

void InvalidatePlayerSprites(ScorePlayer *player) {
    if (player == nullptr || player->channels == nullptr) return;
    for (int32_t i = 0; i < player->channelRecords; ++i) {
        SpriteChannel *c = &player->channels[i];
        InvalidateSpriteIfDrawn(c);
        // Goes down into film loops and movies, however deeply they are nested.
        if (ScorePlayer *nested = NestedPlayerOf(c)) InvalidatePlayerSprites(nested);
    }
}

// The event an Annex sprite's actor hears for a redraw of its member.
constexpr int32_t kAnnexRedrawRequest = 22;

void RedrawSpriteByFlags(ScorePlayer *player, SpriteChannel *c, uint32_t flags) {
    if (player == nullptr || c == nullptr) return;
    // Asks for the area the sprite covers now, before a release or a new set-up can change its
    // rect.
    if (flags & kRedrawOnlyArea) {
        if (c->stateFlags & kSpriteDirectToStage) RedrawSpriteIfActive(c);
        else InvalidateSpriteIfDrawn(c);
    }
    // Releasing first leaves draw kind 0, which makes the following set-up put the channel back
    // into the draw order even when the type did not change.
    if (flags & kRedrawRelease) ReleaseSpriteChannel(player, c);
    if (!(flags & kRedrawNoSetup)) {
        // The redraw flags are handed on as change bits, so the two enums share one number space:
        // kRedrawMediaChanged and kChangeMediaReady are both 0x20000. A new flag must not collide
        // with either set.
        SetupSpriteChannel(player, c, flags);
        RefreshSpriteArea(c, 0);
    }
    // An Annex sprite's actor hears what of its member changed: 1 the
    // media, 2 the attributes.
    const intptr_t changed = ((flags & kRedrawMediaChanged) ? 1 : 0) | ((flags & kRedrawAttributesChanged) ? 2 : 0);
    // The event takes a channel number counted from 1, worked out from the pointer, so the channel
    // must lie inside this player's array. The kind is read after the set-up, so a sprite that has
    // just become an Annex sprite hears the event as well.
    if (c->drawKind == kDrawKindAnnex && changed != 0 && player->channels != nullptr && c >= player->channels &&
        c < player->channels + player->channelCount)
        AnnexSpriteDataEvent(player, static_cast<int32_t>(c - player->channels) + 1, kAnnexRedrawRequest, changed);
}

void RedrawSpritesUsingMember(ScorePlayer *player, uint32_t memberRef, uint32_t flags) {
    if (player == nullptr || player->channels == nullptr) return;
    // Limits the walk to the range of channels in use, cut to the allocated records at both ends.
    int32_t last = player->lastChannel < player->channelRecords ? player->lastChannel : player->channelRecords - 1;
    for (int32_t i = player->firstChannel < 0 ? 0 : player->firstChannel; i <= last; ++i) {
        SpriteChannel *c = &player->channels[i];
        uint32_t ref = ChannelMemberRef(c);
        if (ref != 0) {
            uint32_t memberOf = MovieRefToMemberRef(player->record, ref);
            // A bitmap sprite with ink 9 also depends on its mask member: a sprite showing
            // 0x00050001 is redrawn when 0x00060001 changes.
            bool maskOf =
                c->drawKind == kDrawKindBitmap && (c->ink & kSpriteInkMask) == 9 && memberOf + 0x10000u == memberRef;
            if (memberOf == memberRef || maskOf) RedrawSpriteByFlags(player, c, flags);
        }
        // The nested player is read after the redraw, because that may have released or replaced
        // the one the channel held before.
        if (ScorePlayer *nested = NestedPlayerOf(c)) RedrawSpritesUsingMember(nested, memberRef, flags);
    }
}

void SetSpriteHilite(SpriteChannel *c, int32_t on) {
    if (c == nullptr) return;
    if (on) c->displayFlags |= kSpriteHilite;
    else c->displayFlags &= ~kSpriteHilite;
    // The area is requested even when the flag already had this value.
    InvalidateSprite(c, 0);
}

// ---- hit test ----------------------------------------------------------------------------------

uint32_t HitTestSpriteAtPoint(ScorePlayer *player, SpriteChannel *c, int32_t x, int32_t y, ScorePlayer **nestedPlayer,
                              int32_t *nestedChannel, uint32_t eventMask) {
    if (c == nullptr) return 0;
    switch (c->drawKind) {
    case kDrawKindBitmap: return HitTestBitmapSprite(player, c, x, y, eventMask);
    case kDrawKindText: return HitTestTextSprite(player, c, x, y, eventMask);
    case kDrawKindShape:
    case kDrawKindVideo:
    case kDrawKindPicture:
    case kDrawKindRichText: return HitTestSpriteAtPointWith(c, nullptr, x, y, eventMask);
    case kDrawKindFilmLoop:
    case kDrawKindMovie: {
        // A film loop or movie that takes the events itself is tested like a plain rectangle.
        // Failing that, and if it passes events inward, its nested player is searched for the
        // topmost sprite.
        if (HitTestCounts(c, eventMask)) return HitTestSpriteAtPointWith(c, nullptr, x, y, eventMask);
        ScorePlayer *nested = NestedPlayerOf(c);
        if ((c->eventFlags & kSpriteNestedService) && nestedPlayer != nullptr && nested != nullptr) {
            int32_t channel = -1;
            if (FindTopSpriteAtPoint(nested, x, y, nestedPlayer, &channel, eventMask) && channel >= 0) {
                if (nestedChannel != nullptr) *nestedChannel = channel;
                // The classes returned are those of the outer sprite; which inner sprite was hit
                // goes back through nestedPlayer and nestedChannel.
                return SpriteEventClasses(c);
            }
        }
        return 0;
    }
    case kDrawKindAnnex:
        // The Annex sprite's own test comes first and can turn the point down; the common test
        // then works out the event classes.
        return HitTestAnnexSprite(player, c, x, y) ? HitTestSpriteAtPointWith(c, nullptr, x, y, eventMask) : 0;
    default: return 0;
    }
}
