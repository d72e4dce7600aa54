/*
 * Turns the frame buffer's channel records into the state of the player's SpriteChannel array, and
 * packs values into a frame's special channels. UpdateSpritesFromFrame opens two buffers, the
 * current records and those last applied, and walks the channels worth visiting. For each one
 * DecodeSpriteEntry gathers change bits, copies the differences into the applied record and runs
 * the channel set-up; behaviours may then start and the event flags are recomputed. The active
 * range and the markers come last, because they are read from those flags. SetSpriteChannelEntry
 * takes a shorter path through the same helpers for a single channel.
 */
#include "score/sprite_decode.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "score/annex_sprite_events.h"
#include "score/annex_sprites.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_setup.h"
#include "score/sprite_spans.h"

namespace {

// An Annex sprite the frame left as it was: one whose actor's capabilities
// are to be read again is set up again; one drawn on the window has its
// area refreshed, any other gets its actor's update.
void AnnexSpriteUnchanged(ScorePlayer *player, SpriteChannel *c) {
    if (ReadAnnexSpriteCapsAgain(player, c)) return;
    if (c->stateFlags & kSpriteDirectToStage) RefreshSpriteArea(c, 0);
    else UpdateAnnexSprite(player, c);
}

// Sprite records lie back to back, so the record of channel i starts at kFirstSpriteByte + kRecord
// * i.
constexpr int32_t kRecord = kScoreRecordSize;
constexpr int32_t kFirstSpriteByte = kFirstSpriteOffset;

// Record numbers are stored high byte first. Reading them byte by byte works for any alignment and
// host byte order: 0x01 0x2C gives 300.
uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Keeps the low 16 bits only. A negative coordinate survives the trip: -5 is stored as FF FB and
// comes back as -5 through the int16_t cast in the readers.
void PutBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Compares the four bytes at offset at, the unit in which DecodeSpriteEntry looks for changes.
bool WordDiffers(const uint8_t *a, const uint8_t *b, int32_t at) { return std::memcmp(a + at, b + at, 4) != 0; }

// The record's member reference {cast index, member} as a MovieMemberRef.
uint32_t RecordRef(const uint8_t *r) {
    // The cast index goes in the low half and the member number in the high half: cast 1, member 5
    // gives 0x00050001.
    return uint32_t{Be16(r + kSpriteCast)} | (uint32_t{Be16(r + kSpriteMember)} << 16);
}

// The low four bits store the line size plus one, and the high four bits pass through unchanged.
// 0x13 becomes 0x12; stored sizes 0 and 1 both become 0.
uint8_t LineByteOf(uint8_t stored) {
    const uint8_t size = stored & 0x0F;
    return static_cast<uint8_t>((stored & 0xF0) | (size == 0 ? 0 : size - 1));
}

// The fields of the record copied into the channel.
void CopyFields(SpriteChannel *c, const uint8_t *r) {
    c->memberRef = RecordRef(r);
    c->ink = r[kSpriteInk];
    c->foreColor[0] = r[kSpriteForeColor];
    c->foreColor[1] = r[kSpriteForeGreen];
    c->foreColor[2] = r[kSpriteForeBlue];
    c->backColor[0] = r[kSpriteBackColor];
    c->backColor[1] = r[kSpriteBackGreen];
    c->backColor[2] = r[kSpriteBackBlue];
    c->lineByte = LineByteOf(r[kSpriteLine]);
    // Positions and sizes are signed 16-bit values, so the stored word 0xFFF6 is -10.
    c->locH = static_cast<int16_t>(Be16(r + kSpriteLocH));
    c->locV = static_cast<int16_t>(Be16(r + kSpriteLocV));
    c->width = static_cast<int16_t>(Be16(r + kSpriteWidth));
    c->height = static_cast<int16_t>(Be16(r + kSpriteHeight));
    c->spriteType = r[kSpriteType];
    c->spanNumber = Be32(r + kSpriteSpan);
    c->scoreFlags = r[kSpriteFlags];
    c->blend = r[kSpriteBlend];
    c->rotation = static_cast<int32_t>(Be32(r + kSpriteRotation));
    c->skew = static_cast<int32_t>(Be32(r + kSpriteSkew));
}

bool HasTrails(const uint8_t *r) { return (r[kSpriteInk] & kSpriteInkTrails) != 0; }

// An empty record alone is no reason to skip a channel: one that still has a draw kind must be
// decoded so that the emptied record reaches it. When all channels changed, a channel whose
// applied record had a type is visited for the same reason.
bool ChannelVisited(const ScorePlayer *player, int32_t i, const uint8_t *record, const uint8_t *applied) {
    if (player->drawKinds != nullptr && player->drawKinds[i] != 0) return true;
    if (player->channels != nullptr && player->channels[i].drawKind != 0) return true;
    if (record[kSpriteType] != 0 || Be32(record + kSpriteSpan) != 0) return true;
    return player->allChannelsChanged && applied[kSpriteType] != 0;
}

// The player held by the movie record, which need not be the one passed in; null without a record.
ScorePlayer *MainPlayerOf(const ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->player : nullptr;
}

} // namespace

// A member number of 0 means no member, whatever the cast index says.
CastMember *GetChannelEntryMember(MovieRecord *movie, const uint8_t *record) {
    if (movie == nullptr || record == nullptr || IsShapeSpriteType(record[kSpriteType])) return nullptr;
    const uint32_t ref = RecordRef(record);
    if ((ref >> 16) == 0) return nullptr;
    return GetMemberByMovieRef(movie, ref);
}

int32_t IsEditableTextEntry(const uint8_t *record, CastMember *member) {
    if (record == nullptr || member == nullptr || member->type != kMemberTypeField) return 0;
    // The field member's own editable flag is kept by the field unit; the
    // record's bit stands until it answers.
    return (record[kSpriteFlags] & kSpriteScoreEditable) != 0 ? 1 : 0;
}

// Returns 1 when the channel's movedLoc is to stand in for the record's position. If kSpriteMoved
// is already set, movedLoc is kept; otherwise it is first filled from the record, so that a caller
// writing it back changes nothing.
int32_t KeepMoveablePosition(SpriteChannel *c, const uint8_t *record) {
    if (c == nullptr || record == nullptr || record[kSpriteType] == 0 || !(record[kSpriteFlags] & kSpriteScoreMoveable))
        return 0;
    if (c->eventFlags & kSpriteMoved) return 1;
    c->movedLoc[0] = static_cast<int16_t>(Be16(record + kSpriteLocH));
    c->movedLoc[1] = static_cast<int16_t>(Be16(record + kSpriteLocV));
    return 1;
}

// Builds eventFlags anew from the score flags, the member and the event interest of the scripts. A
// channel with no draw kind keeps its old flags. The old kSpriteMoved bit is tested before the
// word is replaced, since it tells whether the sprite was moveable already.
void ComputeSpriteDrawFlags(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr || c->drawKind == 0) return;
    const bool moveable = (c->scoreFlags & kSpriteScoreMoveable) != 0;
    uint32_t found = 0;
    bool clicks = false;
    // A hidden sprite gets no editable, rollover or nested bits; being moveable is the one thing
    // that still gives it flags.
    if (!(c->displayFlags & kSpriteHidden)) {
        if (c->scoreFlags & kSpriteScoreEditable) found |= kSpriteEditableText | kSpriteEditableByRecord;
        CastMember *member = ChannelMember(player, c);
        const int32_t type = member != nullptr ? member->type : 0;
        if (type == kMemberTypeButton) clicks = true;
        if (c->spriteType == 2 && type == kMemberTypeFilmLoop) found |= kSpriteNestedService;
        // Script channels are numbered from 1 for sprites, as 0 is the frame script; channel index
        // 0 therefore asks for number 1.
        const uint32_t interest = player != nullptr && player->record != nullptr
                                      ? SpriteEventInterest(player->record->stage, player, c->channelIndex + 1)
                                      : 0;
        if (interest & kInterestClicks) clicks = true;
        if (interest & kInterestRollOver) found |= kSpriteTakesRollover;
        // A member script takes the mouse.
        if (member != nullptr && member->script != nullptr) {
            clicks = true;
            found |= kSpriteTakesRollover;
        }
    }
    uint32_t word =
        found & (kSpriteTakesRollover | kSpriteEditableByRecord | kSpriteEditableText | kSpriteNestedService);
    if (moveable) word |= kSpriteMoved;
    // A sprite that becomes moveable starts from where it is: its moved
    // location would otherwise be kept from before it ever moved.
    if (moveable && !(c->eventFlags & kSpriteMoved)) {
        c->movedLoc[0] = c->locH;
        c->movedLoc[1] = c->locV;
    }
    // Editable and moveable sprites take clicks even without a handler. RecomputeChannelMarkers
    // turns this bit into needsService.
    if (clicks || (found & (kSpriteEditableByRecord | kSpriteEditableText)) || moveable) word |= kSpriteTakesClicks;
    c->eventFlags = word;
}

// Derives the markers from the channels' flags, so it must run after ComputeSpriteDrawFlags. The
// scan goes upwards and sets a marker only while it is negative, which leaves the lowest matching
// index, or -1 for none.
void RecomputeChannelMarkers(ScorePlayer *player) {
    if (player == nullptr) return;
    player->firstAnnex = player->firstEditable = player->firstMoveable = -1;
    player->needsService = 0;
    // A first channel above the last one means an empty range; UpdateSpritesFromFrame leaves 0 and
    // -1 when it visited nothing.
    if (player->channels == nullptr || player->firstChannel > player->lastChannel) return;
    for (int32_t i = player->firstChannel; i <= player->lastChannel && i < player->channelRecords; ++i) {
        const SpriteChannel &c = player->channels[i];
        if (c.drawKind == 0) continue;
        if (c.drawKind == kDrawKindAnnex && player->firstAnnex < 0) player->firstAnnex = i;
        if ((c.eventFlags & kSpriteTakesClicks) || (c.displayFlags & kSpriteHitWithoutHandlers))
            player->needsService = 1;
        if ((c.eventFlags & kSpriteEditableText) && player->firstEditable < 0) player->firstEditable = i;
        if ((c.eventFlags & kSpriteMoved) && player->firstMoveable < 0) player->firstMoveable = i;
    }
}

// Finds what differs between record and applied, brings applied up to date and redoes the channel
// where needed. Returns 0 if the channel is missing or either record is null. The result is 1
// after a set-up, and also for changes that need no redraw but that the caller must know of.
int32_t DecodeSpriteEntry(ScorePlayer *player, uint8_t *record, uint8_t *applied, int32_t index, int32_t noTrails,
                          int32_t navigating) {
    SpriteChannel *c = PlayerChannel(player, index);
    if (c == nullptr || record == nullptr || applied == nullptr) return 0;
    c->player = player;
    c->channelIndex = index;
    // A full decode skips the shortcut below, sets every change bit and looks the member up again.
    const bool full = player->allChannelsChanged || c->loadPending;
    // The moved position is written into the current record before any comparison. Otherwise a
    // sprite that was moved would jump back to its score position on navigation.
    if (navigating && KeepMoveablePosition(c, record)) {
        PutBe16(record + kSpriteLocH, static_cast<uint32_t>(c->movedLoc[0]));
        PutBe16(record + kSpriteLocV, static_cast<uint32_t>(c->movedLoc[1]));
    }
    // Taken here because CopyFields runs only when there are change bits; a difference in the top
    // two flag bits alone sets none.
    c->scoreFlags = record[kSpriteFlags];
    // The common case of a frame that leaves the channel alone: the same
    // record, the same cached member type, nothing asked by script and the
    // hidden bit as it was. Only the bookkeeping of steps 7 and 9 remains.
    const uint32_t scriptChanges = kSpriteGeometryChanged | kSpriteOneShotChange;
    // The 36 bytes are the nine words compared one by one further down; the rest of the record
    // does not count as a change. The cached member's current type is checked too, so a member
    // that changed type under the same number goes the long way.
    if (!full && !(c->stateFlags & scriptChanges) && !((c->displayFlags ^ c->prevDisplayFlags) & kSpriteHidden) &&
        std::memcmp(record, applied, 36) == 0 &&
        (IsShapeSpriteType(record[kSpriteType]) || record[kSpriteType] == 0
             ? c->memberType == 0
             : c->member != nullptr && MemberNumber(c->member) == static_cast<int16_t>(Be16(record + kSpriteMember)) &&
                   static_cast<uint32_t>(c->member->type) == c->memberType)) {
        // Needed even for an unchanged channel: UpdateSpritesFromFrame clears trailsSeen before
        // each pass and drops trailsActive if no channel set it again.
        if (HasTrails(record)) player->trailsSeen = player->trailsActive = 1;
        c->stateFlags &= ~kSpritePrepared;
        // noTrails wins over both sources of trails, the player-wide flag and the record's own ink
        // bit.
        const bool trails = !noTrails && ((player->flags & kPlayerTrails) || HasTrails(record));
        if (trails) c->stateFlags |= kSpriteTrails;
        else c->stateFlags &= ~kSpriteTrails;
        if (c->memberType == kMemberTypeAnnex) AnnexSpriteUnchanged(player, c);
        return 0;
    }
    CastMember *member = nullptr;
    // Must be worked out before applied is overwritten below. With the same reference the cached
    // member is reused and the lookup saved.
    const bool sameRef = RecordRef(record) == RecordRef(applied) && !full;
    if (c->member != nullptr && sameRef && !IsShapeSpriteType(record[kSpriteType])) member = c->member;
    else member = GetChannelEntryMember(player->record, record);

    // bits collects what the set-up has to redo. result reports changes that call for no set-up.
    uint32_t bits = 0;
    int32_t result = 0;
    bool trailsChanged = false;
    if (full) {
        bits = kChangeAll;
        std::memcpy(applied, record, kRecord);
    } else {
        bool stretchChange = false;
        // Each group of bytes is compared, sorted into change bits and only then copied to
        // applied, because the tests inside need the old values. Afterwards the first 36 bytes of
        // both records agree.
        if (WordDiffers(record, applied, 0)) {
            const uint8_t ink = record[kSpriteInk] ^ applied[kSpriteInk];
            if (ink & kSpriteInkStretch) {
                bits |= kChangeStretch;
                stretchChange = true;
            }
            if (record[kSpriteForeColor] != applied[kSpriteForeColor] ||
                record[kSpriteBackColor] != applied[kSpriteBackColor])
                bits |= kChangeColours;
            if (ink & (kSpriteInkMask | kSpriteInkTrails)) bits |= kChangeInk;
            if (ink & kSpriteInkTrails) trailsChanged = true;
            if (record[kSpriteType] != applied[kSpriteType]) bits |= kChangeType;
            std::memcpy(applied, record, 4);
        }
        if (WordDiffers(record, applied, 4)) {
            bits |= kChangeMember;
            std::memcpy(applied + 4, record + 4, 4);
        }
        // A difference here asks for no redraw. The caller is told through result, and the span
        // number is stored at the end if CopyFields does not run.
        if (WordDiffers(record, applied, 8)) {
            result = 1;
            std::memcpy(applied + 8, record + 8, 4);
        }
        if (WordDiffers(record, applied, 12)) {
            bits |= kChangeLoc;
            std::memcpy(applied + 12, record + 12, 4);
        }
        if (WordDiffers(record, applied, 16)) {
            // A new size matters only if the sprite is stretched or the stretch bit has just
            // flipped; otherwise applied takes the new size without any change bit.
            if ((record[kSpriteInk] & kSpriteInkStretch) || stretchChange) bits |= kChangeSize;
            std::memcpy(applied + 16, record + 16, 4);
        }
        if (WordDiffers(record, applied, 20)) {
            // The exclusive or leaves a 1 for each bit that differs. A line byte going from 0x02
            // to 0x13 gives 0x11, which sets both the line size and the ink change.
            const uint8_t f = record[kSpriteFlags] ^ applied[kSpriteFlags];
            const uint8_t line = record[kSpriteLine] ^ applied[kSpriteLine];
            // These two bits cause no set-up; reporting 1 makes the caller recompute the event
            // flags.
            if (f & 0xC0) result = 1;
            if (f & 0x30) bits |= kChangeColours;
            if (line & 0x0F) bits |= kChangeLineSize;
            if ((line & 0x10) || record[kSpriteBlend] != applied[kSpriteBlend]) bits |= kChangeInk;
            if (line & 0x60) bits |= kChangeGeometry;
            std::memcpy(applied + 20, record + 20, 4);
        }
        if (WordDiffers(record, applied, 24)) {
            bits |= kChangeColours;
            std::memcpy(applied + 24, record + 24, 4);
        }
        if (WordDiffers(record, applied, 28) || WordDiffers(record, applied, 32)) {
            bits |= kChangeGeometry;
            std::memcpy(applied + 28, record + 28, 8);
        }
    }
    // A sprite that has just lost its trails counts as well, so trailsActive holds for this pass
    // and reaches the refresh below.
    if (trailsChanged || HasTrails(record)) player->trailsSeen = player->trailsActive = 1;
    // Requests left in the state flags since the last decode become change bits, and are then
    // cleared so that they are served once.
    if (c->stateFlags & kSpriteGeometryChanged) bits |= kChangeGeometry;
    if (c->stateFlags & kSpriteOneShotChange) bits |= kChangeLoc | kChangeKeepRect;
    c->stateFlags &= ~(kSpriteGeometryChanged | kSpriteOneShotChange);

    const uint32_t type = member != nullptr ? static_cast<uint32_t>(member->type) : 0;
    const uint32_t cachedType = c->memberType;
    // Catches a type change that the record cannot show: the same reference now leading to a
    // member of another type.
    if (type != cachedType || (c->member != nullptr && static_cast<uint32_t>(c->member->type) != type))
        bits |= kChangeType;
    // Done while the channel still holds its old fields, before CopyFields replaces them.
    if (cachedType == kMemberTypeAnnex && !(c->stateFlags & kSpriteTrails) && (bits & (kChangeType | kChangeMember)))
        RedrawSpriteIfActive(c);
    c->memberType = type;
    // Film loops and movies always get this bit, so once past the shortcut they are set up even if
    // nothing else changed. It is left out of the invalidation below when it stands alone.
    if (type == kMemberTypeFilmLoop || type == kMemberTypeMovie) bits |= kChangeNested;
    // Compares the record with the flag that ComputeSpriteDrawFlags last stored, so an editable
    // state that changed either way is noticed.
    if (type == kMemberTypeField &&
        IsEditableTextEntry(record, member) != ((c->eventFlags & kSpriteEditableByRecord) ? 1 : 0))
        bits |= kChangeEditable;
    if (type == kMemberTypeVideo && !(bits & kChangeType) && !(c->stateFlags & kSpriteDirectToStage))
        InvalidateSpriteIfDrawn(c);

    // The previous flags are updated right after this test, so one flip of the hidden bit is
    // handled once.
    if ((c->displayFlags ^ c->prevDisplayFlags) & kSpriteHidden) bits |= kChangeHidden;
    c->stateFlags &= ~kSpritePrepared;
    c->prevDisplayFlags = c->displayFlags;

    // Invalidating and releasing come before CopyFields and SetupSpriteChannel, while the channel
    // still describes what was shown.
    if (bits != 0) {
        if (bits != kChangeNested) InvalidateSpriteIfDrawn(c);
        if ((bits & kChangeHidden) && (c->displayFlags & kSpriteHidden)) RedrawSpriteIfActive(c);
        if (bits & (kChangeEditable | kChangeType)) ReleaseSpriteChannel(player, c);
    }

    const bool trails = !noTrails && ((player->flags & kPlayerTrails) || HasTrails(record));
    if (trails) c->stateFlags |= kSpriteTrails;
    else c->stateFlags &= ~kSpriteTrails;
    if (trails && trailsChanged && (bits & kChangeHidden) && !(c->displayFlags & kSpriteHidden))
        InvalidateSpriteIfDrawn(c);

    if (bits != 0) {
        // Kept because CopyFields overwrites it. Any difference in the ink byte adds
        // kChangeStretch, including ink bits that were not classed above.
        const uint8_t oldInk = c->ink;
        CopyFields(c, record);
        c->member = member;
        if (c->ink != oldInk) bits |= kChangeStretch;
        // Media that became ready, or stopped being so, since the flag was last set is passed to
        // the set-up as a change of its own.
        const bool ready = SpriteMediaReady(player, c, member) != 0;
        if (ready != ((c->stateFlags & kSpriteMediaReady) != 0)) bits |= kChangeMediaReady;
        const StageRect before = c->boundingRect;
        SetupSpriteChannel(player, c, bits);
        RefreshSpriteArea(c, player->trailsActive ? 0 : 20);
        (void)before;
        return 1;
    }
    if (type == kMemberTypeAnnex) AnnexSpriteUnchanged(player, c);
    // Reached only without change bits, so CopyFields has not run and a new span number has to be
    // taken over here.
    if (c->spanNumber != Be32(record + kSpriteSpan)) c->spanNumber = Be32(record + kSpriteSpan);
    return result;
}

void UpdateSpriteChannelFromFrame(ScorePlayer *player, int32_t index, SpriteChannel *c, uint8_t *applied,
                                  uint8_t *record, int32_t noTrails) {
    // The order matters: the record is decoded first, then behaviours start, and the event flags
    // come last because they ask for the sprite's event interest.
    const int32_t navigating = IsPlayerNavPending(player);
    int32_t changed = DecodeSpriteEntry(player, record, applied, index, noTrails, navigating);
    // A span the channel enters starts its behaviours (beginSprite).
    const uint32_t span = record != nullptr ? Be32(record + kSpriteSpan) : 0;
    SpriteScriptEntry *entry = SpriteScriptEntryOf(player, index + 1);
    // Behaviours start only while navigating, and only if the channel's script entry has no list
    // yet, which keeps a span from starting them twice.
    if (c != nullptr && navigating && span != 0 && entry != nullptr && entry->list == nullptr &&
        player->frames != nullptr && SpanBehaviourCount(player->frames->score, span) > 0 && player->record != nullptr) {
        // Saved and restored rather than cleared, so that a creation already under way further out
        // keeps its flag.
        const int32_t saved = player->inBehaviourCreation;
        player->inBehaviourCreation = 1;
        ++c->behaviourCreationCount;
        BeginSpriteBehaviours(player->record->stage, player, index + 1, span, 1);
        --c->behaviourCreationCount;
        player->inBehaviourCreation = saved;
        // Forces the event flags to be recomputed, even if the record itself was unchanged.
        changed = 1;
    }
    if (c == nullptr || c->spriteType == 0) return;
    // The flags are left alone only while navigating, with nothing changed and no behaviour
    // creation under way. Outside navigation they are recomputed at each visit.
    if (!changed && !player->inBehaviourCreation && !c->behaviourCreationCount && !(c->displayFlags & 0x4) &&
        navigating)
        return;
    ComputeSpriteDrawFlags(player, c);
}

// Decodes one whole frame. Once OpenFrameChannels has succeeded, each way out must go through
// CloseFrameChannels.
void UpdateSpritesFromFrame(ScorePlayer *player) {
    if (player == nullptr || player->channels == nullptr || player->frames == nullptr) return;
    player->trailsSeen = 0;
    uint8_t *current = nullptr, *applied = nullptr;
    if (!OpenFrameChannels(player->frames, &current, &applied)) return;
    if (current == nullptr || applied == nullptr) {
        CloseFrameChannels(player->frames, &current, &applied);
        return;
    }
    // The frame script's span starts its behaviours the same way.
    if (IsPlayerNavPending(player) && player->record != nullptr) {
        const uint32_t span = Be32(current + kFrameScriptSpan);
        // Entry 0 belongs to the frame script; sprite channel i uses entry i + 1.
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, 0);
        if (span != 0 && entry != nullptr && entry->list == nullptr &&
            SpanBehaviourCount(player->frames->score, span) > 0) {
            const int32_t saved = player->inBehaviourCreation;
            player->inBehaviourCreation = 1;
            BeginSpriteBehaviours(player->record->stage, player, 0, span, 1);
            player->inBehaviourCreation = saved;
        }
    }
    ScorePlayer *main = MainPlayerOf(player);
    // A transition set on the movie's main player turns trails off for all channels of this pass,
    // also when the player being updated is another one.
    const int32_t noTrails = main != nullptr && main->transition != 0 ? 1 : 0;
    // The smaller count wins, so neither the channel array nor the score's channels are overrun:
    // 150 channel records and 48 score channels give 48.
    int32_t count = player->channelRecords;
    const int32_t scoreChannels = GetScoreChannelCount(player->frames);
    if (scoreChannels < count) count = scoreChannels;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t *record = current + kFirstSpriteByte + kRecord * i;
        uint8_t *old = applied + kFirstSpriteByte + kRecord * i;
        if (!ChannelVisited(player, i, record, old)) continue;
        UpdateSpriteChannelFromFrame(player, i, &player->channels[i], old, record, noTrails);
        if (first < 0) first = i;
        last = i;
    }
    CloseFrameChannels(player->frames, &current, &applied);
    // The range spans the visited channels. With none visited it becomes 0 to -1, which readers
    // take as empty.
    player->firstChannel = first < 0 ? 0 : first;
    player->lastChannel = last;
    // Cleared only after the loop, since ChannelVisited and DecodeSpriteEntry both read it.
    player->allChannelsChanged = 0;
    RecomputeChannelMarkers(player);
    if (!player->trailsSeen) player->trailsActive = 0;
}

void SetSpriteChannelEntry(ScorePlayer *player, SpriteChannel *c, uint8_t *record) {
    if (player == nullptr || c == nullptr) return;
    const int32_t i = c->channelIndex;
    // An empty range becomes just this channel, otherwise it is widened to take it in: 3 to 7 with
    // channel 10 becomes 3 to 10. It is not narrowed here; the next whole-frame pass sets it
    // afresh.
    if (player->firstChannel > player->lastChannel) {
        player->firstChannel = player->lastChannel = i;
    } else {
        if (i < player->firstChannel) player->firstChannel = i;
        if (i > player->lastChannel) player->lastChannel = i;
    }
    // Comes before the flags are computed: once kSpriteMoved is set, this call would leave
    // movedLoc as it is.
    KeepMoveablePosition(c, record);
    ComputeSpriteDrawFlags(player, c);
    RecomputeChannelMarkers(player);
}

// ---- puppets of the special channels -------------------------------------------------------

void PuppetTransitionChannel(ScoreFrameBuffer *fb, int32_t on) {
    if (on) SetSpecialPuppetBits(fb, kPuppetTransition);
    else ClearSpecialPuppetBits(fb, kPuppetTransition);
}

void PuppetPaletteChannel(ScoreFrameBuffer *fb, int32_t on) {
    // ReleaseOneFramePuppets does not clear this bit, unlike those of the transition and the
    // tempo.
    if (on) SetSpecialPuppetBits(fb, kPuppetPalette);
    else ClearSpecialPuppetBits(fb, kPuppetPalette);
}

void PuppetTempoChannel(ScoreFrameBuffer *fb, int32_t on) {
    if (on) SetSpecialPuppetBits(fb, kPuppetTempo);
    else ClearSpecialPuppetBits(fb, kPuppetTempo);
}

void PuppetSoundChannel(ScoreFrameBuffer *fb, ScorePlayer *player, int32_t on, int32_t stop) {
    if (on) SetSpecialPuppetBits(fb, kPuppetSound1);
    else ClearSpecialPuppetBits(fb, kPuppetSound1);
    // stop has an effect only together with on. The stored sound is replaced first, because the
    // hook is handed that value; a missing hook is simply passed over.
    if (on && stop && player != nullptr) {
        player->sound1 = 0xFFFFFFFFu;
        const FrameStepHooks *hooks = GetFrameStepHooks();
        if (hooks != nullptr && hooks->updateFrameSound != nullptr) hooks->updateFrameSound(player, 0, player->sound1);
    }
}

void ReleaseOneFramePuppets(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return;
    const uint8_t mask = GetSpecialPuppetMask(fb);
    // Nothing to do when only sound puppets are set, or when there is no current frame to clean.
    if ((mask & ~(kPuppetSound1 | kPuppetSound2)) == 0 || fb->current == nullptr) return;
    if (mask & kPuppetTransition) {
        // The puppet's value is wiped from the current frame along with its bit; otherwise the
        // transition would remain in the buffer as if the score had set it.
        std::memset(fb->current + kTransitionLow, 0, 4);
        ClearSpecialPuppetBits(fb, kPuppetTransition);
    }
    if (mask & kPuppetTempo) {
        fb->current[kTempoCode] = 0;
        ClearSpecialPuppetBits(fb, kPuppetTempo);
    }
}

// ---- writing a frame's special channels -----------------------------------------------------

namespace {

// Without a movie record the reference is used unchanged.
uint32_t MovieRef(ScorePlayer *player, uint32_t ref) {
    return player != nullptr && player->record != nullptr ? MemberRefToMovieRef(player->record, ref) : ref;
}

// The cast index is written first, then the member number, the layout SetFramePalette and the
// other writers share: 0x00050001 is stored as 00 01 00 05.
void PutRef(uint8_t *at, uint32_t movieRef) {
    PutBe16(at, movieRef & 0xFFFF);
    PutBe16(at + 2, movieRef >> 16);
}

} // namespace

void SetFrameBuiltinTransition(uint8_t *record, int32_t number, int32_t duration, int32_t chunkSize,
                               int32_t changingAreaOnly) {
    if (record == nullptr) return;
    // The flag is inverted: 1 stands for the whole area, 0 for the changing area only.
    const uint32_t flags = changingAreaOnly ? 0 : 1;
    // Number 5, chunk size 2, duration 4 and the whole area give 0x85028104. Chunk size and
    // duration keep their low eight bits, so a duration of 300 is stored as 44.
    const uint32_t code = ((static_cast<uint32_t>(number) | 0x80u) << 24) |
                          ((static_cast<uint32_t>(chunkSize) & 0xFF) << 16) | (((flags | 0x80u) & 0xFF) << 8) |
                          (static_cast<uint32_t>(duration) & 0xFF);
    // The low half goes first, so the example is stored as 81 04 85 02.
    PutBe16(record + kTransitionLow, code & 0xFFFF);
    PutBe16(record + kTransitionLow + 2, code >> 16);
}

void SetFrameTransitionMember(uint8_t *record, ScorePlayer *player, uint32_t ref) {
    // Uses the same four bytes as a built-in transition, so whichever is written last replaces the
    // other.
    if (record != nullptr) PutRef(record + kTransitionLow, MovieRef(player, ref));
}

void SetFramePalette(uint8_t *record, ScorePlayer *player, uint32_t ref, int32_t speed, int32_t frames) {
    if (record == nullptr) return;
    PutRef(record + kPaletteCast, MovieRef(player, ref));
    // Only the low byte of the speed is kept. The two bytes at offsets 6 and 7 from kPaletteCast
    // are not written.
    record[kPaletteCast + 4] = static_cast<uint8_t>(speed);
    PutBe16(record + kPaletteCast + 8, static_cast<uint32_t>(frames));
    // Set from 2 frames up; 0 and 1 both store 0.
    record[kPaletteCast + 5] = frames > 1 ? 0x04 : 0;
}

void SetFramePaletteDefault(uint8_t *record, ScorePlayer *player, uint32_t ref) {
    SetFramePalette(record, player, ref, 30, 0);
}

void SetFrameSound1Member(uint8_t *record, ScorePlayer *player, uint32_t ref) {
    if (record != nullptr) PutRef(record + kSound1Cast, MovieRef(player, ref));
}

void SetFrameSound2Member(uint8_t *record, ScorePlayer *player, uint32_t ref) {
    if (record != nullptr) PutRef(record + kSound2Cast, MovieRef(player, ref));
}

void SetFrameScriptMember(uint8_t *record, ScorePlayer *player, uint32_t ref) {
    // The frame script's reference sits at the very start of the channel buffer.
    if (record != nullptr) PutRef(record, MovieRef(player, ref));
}

void SetFrameTempo(uint8_t *record, ScorePlayer *player, int32_t fps) {
    if (record == nullptr) return;
    // Held to 1 to 65535 so that the value fits the 16-bit field: 0 becomes 1 and 70000 becomes
    // 65535.
    if (fps < 1) fps = 1;
    if (fps > 0xFFFF) fps = 0xFFFF;
    record[kTempoCode] = static_cast<uint8_t>(-10);
    PutBe16(record + kTempoValue, static_cast<uint32_t>(fps));
    // The score's tempo gets the same limited value as the record, so the two agree.
    if (player != nullptr && player->frames != nullptr) SetScoreTempo(player->frames, static_cast<uint16_t>(fps));
}
