// The host's view of the current frame: the special channels (exports 371,
// 372), the sprite records and live sprite channels with their numbered
// properties (373, 374), the active range, the member a channel shows and
// the hit tests (377, 208, 382, 383).
//
// Values cross as caller blocks: 32-bit words for numbers, member
// references and points {h, v}; rects as four words {left, top, right,
// bottom}; colours as four bytes {index or red, green, blue, RGB flag};
// angles as one double and quads as four points of two doubles; pointers
// as one pointer-sized word.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_api.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "score/annex_sprites.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_decode.h"
#include "score/sprite_loc.h"
#include "score/sprite_setup.h"
#include "score/text_sprites.h"
#include "score/video_sprites.h"

#include "snvapi.h"

namespace {

// The value block is 64 bytes because its largest value, a quad, takes four points of two 8-byte
// doubles: 4 * 2 * 8 = 64. GetSpriteChannelProp clears that much whatever the property, and
// GetFrameChannelProp clears two words though it answers in the first.
enum : int32_t { kSpriteValueBytes = 64, kFrameValueWords = 2, kEventSpriteVisible = 30 };

// A player given by the caller wins over the movie's own. The result can be null, so the entry
// points pass it through PlayerReady before they use it.
ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr) return player;
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}
// The entry points test this before they push the movie's context, and the code below then follows
// movie->record and session without testing again.
bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }

// The result is unsigned, so readers of signed fields cast it to int16_t: bytes FF F6 give 65526
// here and -10 after the cast.
uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign.
uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void PutBe32(uint8_t *p, uint32_t v) {
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v & 0xFFFF);
}
// A stored reference {cast, member} as a movie-relative reference.
uint32_t StoredRef(const uint8_t *at) { return Be16(at) | static_cast<uint32_t>(Be16(at + 2)) << 16; }
// The low half of the movie reference goes first, the reverse of PutBe32's order: 0x00050001 is
// stored as 00 01 00 05, cast 1 and member 5.
void PutStoredRef(uint8_t *at, uint32_t movieRef) {
    PutBe16(at, movieRef & 0xFFFF);
    PutBe16(at + 2, movieRef >> 16);
}

// The offset counts bytes, not elements. The copy goes through memcpy because the caller's block
// is untyped and need not be aligned for T.
template <typename T> T ValueAt(const void *value, int32_t at) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(value) + at, sizeof v);
    return v;
}
template <typename T> void PutValue(void *value, int32_t at, T v) {
    std::memcpy(static_cast<uint8_t *>(value) + at, &v, sizeof v);
}

// Angles are kept as whole hundredths of a degree, cut toward zero: 12.345 becomes 1234. The clamp
// comes before the cast because converting a double outside the int32 range is undefined, and a
// NaN would pass through the clamp, so it is turned into 0 first.
int32_t Hundredths(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    return static_cast<int32_t>(std::clamp(degrees * 100.0, -2147483648.0, 2147483647.0));
}

// The frame's channel buffers, open while the access lasts.
struct FrameAccess {
    ScoreFrameBuffer *fb = nullptr;
    uint8_t *current = nullptr;
    // May still be null while the access is open, so a user of the applied frame tests it
    // separately.
    uint8_t *applied = nullptr;
    bool open = false;
    explicit FrameAccess(ScorePlayer *player) {
        fb = PlayerScoreBuffer(player);
        // Callers test open before they touch the other fields; it stays false when the player has
        // no buffer, the open fails or no current buffer comes back.
        open = fb != nullptr && OpenFrameChannels(fb, &current, &applied) != 0 && current != nullptr;
    }
    // Every early return of an entry point closes the channels through this, so pointers into the
    // records must not outlive the FrameAccess object.
    ~FrameAccess() {
        if (open) CloseFrameChannels(fb, &current, &applied);
    }
    // A copy would close the same channels a second time.
    FrameAccess(const FrameAccess &) = delete;
    FrameAccess &operator=(const FrameAccess &) = delete;
};

// The channel is inside the frame's channel count and the player's.
bool ChannelValid(ScorePlayer *player, const ScoreFrameBuffer *fb, int32_t channel) {
    // Channels count from 1, so 0 is refused here and channel - 1 can index the channel array. All
    // three counts are tested because the record and the live channel come from different arrays.
    return channel >= 1 && channel <= fb->channelCount && channel <= player->channelCount &&
           channel <= player->channelRecords;
}
// The open test must come first: frame.fb can be null when the access did not open.
bool ChannelValid(ScorePlayer *player, const FrameAccess &frame, int32_t channel) {
    return frame.open && ChannelValid(player, frame.fb, channel);
}

void SetBits(uint8_t *byte, uint8_t bits, bool on) {
    if (on) *byte = static_cast<uint8_t>(*byte | bits);
    else *byte = static_cast<uint8_t>(*byte & ~bits);
}

// What one property set works on. SetSpriteChannelProp fills it after its checks, so the helpers
// use record and sprite without testing them, and it must not outlive the FrameAccess whose buffer
// record points into.
struct SpriteSet {
    ScorePlayer *player;
    ScoreFrameBuffer *fb; // the player's, its channels open
    int32_t channel;      // 1-based
    uint8_t *record;
    SpriteChannel *sprite;
    // Set when the change comes from a script: the touched fields are then marked as the script's.
    // Otherwise the mark helpers do nothing and SetSpriteChannelProp sets frameEdited instead.
    bool scriptControl;

    // Puppet marks take the 0-based sprite index, while recording calls take slot(), which counts
    // the special channels first. For channel 1 these are 0 and kScoreSpecialChannels; swapping
    // them would mark another channel.
    int32_t index() const { return channel - 1; }
    int32_t slot() const { return kScoreSpecialChannels + channel - 1; }
    // The count is in bytes of the record: 2 for a word, 4 for a member reference or an angle.
    void fieldPuppet(int32_t offset, int32_t count) {
        if (scriptControl) MarkChannelFieldPuppet(fb, index(), offset, count);
    }
    // For bytes that several properties share: the mark names the bits that were set, not the
    // whole byte.
    void flagPuppet(int32_t offset, uint8_t bits) {
        if (scriptControl) MarkChannelFlagPuppet(fb, index(), offset, bits);
    }
    void flag(int32_t offset, uint8_t bits, bool on) {
        SetBits(record + offset, bits, on);
        flagPuppet(offset, bits);
    }
    // Keeps the low 16 bits, and the readers take them as signed: 40000 is stored as 9C40 and
    // reads back as -25536.
    void word16(int32_t offset, int32_t v) {
        PutBe16(record + offset, static_cast<uint32_t>(v));
        fieldPuppet(offset, 2);
    }
};

// Sets the stretch bit (property 19 := 1) as the size setters do.
void SetStretch(SpriteSet &s) { s.flag(kSpriteInk, kSpriteInkStretch, true); }

CastMember *RecordMember(ScorePlayer *player, const uint8_t *record) {
    return GetChannelEntryMember(player->record, record);
}

// A field member whose frame kind (its type property 99) is not 0.
bool FieldKeepsItsFrame(ScorePlayer *player, CastMember *member) {
    constexpr int32_t kFieldFrameKindProperty = 99;
    // No member, or a member of another type, ends the test before the property is asked for.
    if (member == nullptr || member->type != kMemberTypeField) return false;
    SnvMemberValue kind{};
    // Both parts are needed: the member has to answer the property, and the answer must not be 0.
    // A failed call counts as no frame of its own.
    return SendMemberOp(member, player, kMemberOpGetProperty, kFieldFrameKindProperty,
                        reinterpret_cast<intptr_t>(&kind)) != 0 &&
           kind.word[0] != 0;
}

// A score sprite entry that becomes a member sprite: type 16, and with no
// colours given and the back colour not RGB, the fore colour black.
void SetSpriteEntryMemberType(uint8_t *record) {
    record[kSpriteType] = 16;
    if (record[kSpriteForeColor] == 0 && record[kSpriteBackColor] == 0 && !(record[kSpriteFlags] & kSpriteScoreBackRgb))
        record[kSpriteForeColor] = 0xFF;
}

// One axis of the sprite's location (h: locH, else locV).
void SetLocWord(SpriteSet &s, bool h, int32_t v) {
    // The shared store leaves the marks to its caller. Here they depend on scriptControl, while
    // SetSpriteLocBySlot marks the field on each set.
    StoreSpriteLocWord(s.record, s.sprite, h, v);
    s.fieldPuppet(h ? kSpriteLocH : kSpriteLocV, 2);
}

// Carries out one numbered set on the open record and the live channel. It returns 1 when the
// property was set and 0 when the number cannot be set or the value was refused; on 0 the caller
// skips its own follow-up, the edit mark and the behaviours' update.
int32_t SetSpriteProp(SpriteSet &s, int32_t property, const void *value) {
    ScorePlayer *player = s.player;
    uint8_t *r = s.record;
    SpriteChannel *c = s.sprite;
    const auto word = [&](int32_t n) { return ValueAt<int32_t>(value, 4 * n); };
    switch (property) {
    case 1: {
        const bool on = word(0) != 0;
        // This mark is made whatever scriptControl says, since the puppet state is itself the
        // value being set.
        SetChannelPuppet(s.fb, s.index(), on);
        // Giving the channel back also undoes what the script left on the live channel: the
        // z-order returns to the channel number and a placed quad is dropped, so the sprite's quad
        // is its member's again.
        if (!on) {
            c->zOrder = s.channel;
            c->stateFlags &= ~uint32_t{kSpriteExplicitQuad};
            c->stateFlags |= kSpriteOneShotChange;
            player->frameEdited = 1;
        }
        return 1;
    }
    case 2:
    case 7: {
        const auto ref = ValueAt<uint32_t>(value, 0);
        // Has to be read before the new reference is stored, or a channel that was empty would
        // look occupied.
        const bool wasEmpty = StoredRef(r + kSpriteCast) == 0 && r[kSpriteType] == 0;
        // The caller's reference is session-wide and the record holds a movie-relative one, so it
        // is converted for the store; the member lookup below uses the caller's form.
        PutStoredRef(r + kSpriteCast, MemberRefToMovieRef(player->record, ref));
        s.fieldPuppet(kSpriteCast, 4);
        MarkChannelRecorded(s.fb, s.slot());
        // Properties 2 and 7 differ from here on: 7 stores the reference alone, 2 also turns the
        // entry into a member sprite.
        if (property == 7) return 1;
        CastMember *m = GetMemberByRef(player->session, ref);
        // The reference is already stored by now. With no such member the set still succeeds, but
        // the type byte keeps its old value.
        if (m == nullptr || m->type == kMemberTypeNone) return 1;
        // A channel that was empty also gets the default fore colour and marks the frame edited,
        // even under script control. One already in use keeps its colours.
        if (wasEmpty) {
            SetSpriteEntryMemberType(r);
            player->frameEdited = 1;
        } else {
            r[kSpriteType] = 16;
        }
        return 1;
    }
    case 4:
        r[kSpriteType] = static_cast<uint8_t>(word(0));
        s.fieldPuppet(kSpriteType, 1);
        // Type 0 has no member reference to go with it, so clearing the type marks the slot
        // recorded here, as cases 2 and 7 do for a new reference.
        if (r[kSpriteType] == 0) MarkChannelRecorded(s.fb, s.slot());
        return 1;
    case 6:
        // The ink shares its byte with the stretch and trails bits (properties 19 and 20), so the
        // bits outside the mask are kept.
        r[kSpriteInk] = static_cast<uint8_t>((r[kSpriteInk] & ~kSpriteInkMask) | (word(0) & kSpriteInkMask));
        s.flagPuppet(kSpriteInk, kSpriteInkMask);
        return 1;
    case 8:
    case 9: {
        const bool back = property == 8;
        const auto *colour = static_cast<const uint8_t *>(value);
        r[back ? kSpriteBackColor : kSpriteForeColor] = colour[0];
        r[back ? kSpriteBackGreen : kSpriteForeGreen] = colour[1];
        r[back ? kSpriteBackBlue : kSpriteForeBlue] = colour[2];
        // The three colour bytes each have an offset of their own, so each is marked by itself.
        // The RGB flag sits in the flags byte and is marked by flag() below.
        for (int32_t at : {back ? kSpriteBackColor : kSpriteForeColor, back ? kSpriteBackGreen : kSpriteForeGreen,
                           back ? kSpriteBackBlue : kSpriteForeBlue})
            s.fieldPuppet(at, 1);
        s.flag(kSpriteFlags, back ? kSpriteScoreBackRgb : kSpriteScoreForeRgb, colour[3] != 0);
        return 1;
    }
    case 10:
        // The line size is stored one higher than its value, and the getter takes the one off: 0
        // is stored as 1, and -1 as 0. The sum is made unsigned so that the largest int cannot
        // overflow before the mask cuts it.
        r[kSpriteLine] = static_cast<uint8_t>((r[kSpriteLine] & ~kSpriteLineSizeMask) |
                                              ((static_cast<uint32_t>(word(0)) + 1) & kSpriteLineSizeMask));
        s.flagPuppet(kSpriteLine, kSpriteLineSizeMask);
        return 1;
    case 11: {
        // Setting the rect does not store it: location, size and angles are worked out from it and
        // the member's geometry, and those go to the record.
        const StageRect rect{word(0), word(1), word(2), word(3)};
        SpriteMemberGeometry g{};
        MemberGeometryOf(player, RecordMember(player, r), &g);
        const int32_t oldRotation = static_cast<int32_t>(Be32(r + kSpriteRotation));
        const int32_t oldSkew = static_cast<int32_t>(Be32(r + kSpriteSkew));
        // The result starts out with the record's present values, the angles turned from
        // hundredths into degrees: 4500 becomes 45.0.
        SpriteRectGeometry out{static_cast<int16_t>(Be16(r + kSpriteLocH)),
                               static_cast<int16_t>(Be16(r + kSpriteLocV)),
                               static_cast<int16_t>(Be16(r + kSpriteWidth)),
                               static_cast<int16_t>(Be16(r + kSpriteHeight)),
                               oldRotation / 100.0,
                               oldSkew / 100.0};
        GeometryFromRect(&g, rect, (r[kSpriteLine] & kSpriteLineFlipH) != 0, (r[kSpriteLine] & kSpriteLineFlipV) != 0,
                         &out);
        s.word16(kSpriteLocH, out.locH);
        s.word16(kSpriteLocV, out.locV);
        s.word16(kSpriteWidth, out.width);
        s.word16(kSpriteHeight, out.height);
        const int32_t rotation = Hundredths(out.rotation), skew = Hundredths(out.skew);
        // The angles are compared as stored hundredths, so a difference too small to store does
        // not count. Unchanged angles are neither rewritten nor marked, and stay open to the
        // score.
        if (rotation != oldRotation || skew != oldSkew) {
            PutBe32(r + kSpriteRotation, static_cast<uint32_t>(rotation));
            PutBe32(r + kSpriteSkew, static_cast<uint32_t>(skew));
            s.fieldPuppet(kSpriteRotation, 8);
            // Set here because the caller sets it only for changes that are not a script's.
            player->frameEdited = 1;
        }
        // SpriteLocWord prefers the moved place to the record, so without this a sprite that had
        // been moved would go on reporting its old location.
        if (c->eventFlags & kSpriteMoved) {
            c->movedLoc[0] = out.locH;
            c->movedLoc[1] = out.locV;
        }
        SetStretch(s);
        return 1;
    }
    case 14:
    // The value is a point {h, v}, so locV comes from the second word even though one axis is set.
    // The getter answers in the same places, as do width and height in 16 and 17.
    case 15: SetLocWord(s, property == 14, word(property == 14 ? 0 : 1)); return 1;
    case 16:
        s.word16(kSpriteWidth, word(0));
        // Without the stretch bit the getter can answer with the member rectangle's size instead
        // of the width just stored.
        SetStretch(s);
        return 1;
    case 17:
        s.word16(kSpriteHeight, word(1));
        SetStretch(s);
        return 1;
    case 18:
        // The z-order lives on the live channel and not in the record, so there is no field to
        // mark.
        c->zOrder = word(0);
        c->stateFlags |= kSpriteOneShotChange;
        return 1;
    case 19: s.flag(kSpriteInk, kSpriteInkStretch, word(0) != 0); return 1;
    case 20: s.flag(kSpriteInk, kSpriteInkTrails, word(0) != 0); return 1;
    case 21: {
        // The property says visible and the flag says hidden, so the sense is turned round here
        // and again in the getter.
        const bool hidden = word(0) == 0;
        const bool was = (c->displayFlags & kSpriteHidden) != 0;
        if (hidden) c->displayFlags |= kSpriteHidden;
        else c->displayFlags &= ~uint32_t{kSpriteHidden};
        // The event goes out on a real change; setting the same visibility again posts nothing.
        if (hidden != was) PostMovieEvent(player->record->movie, player, kEventSpriteVisible, s.channel, 0);
        return 1;
    }
    case 22:
        r[kSpriteBlend] = static_cast<uint8_t>(word(0));
        s.fieldPuppet(kSpriteBlend, 1);
        // A blend of 0 clears the active bit, so the record tells no blend from a blend in use.
        s.flag(kSpriteLine, kSpriteLineBlendActive, word(0) != 0);
        return 1;
    case 23:
    case 24: {
        const uint8_t bit = property == 23 ? kSpriteScoreMoveable : kSpriteScoreEditable;
        s.flag(kSpriteFlags, bit, word(0) != 0);
        // The live channel holds its own copy of these two bits; it must change along with the
        // record, and before the channel's entry is set from that record.
        SetBits(&c->scoreFlags, bit, word(0) != 0);
        SetSpriteChannelEntry(player, c, r);
        return 1;
    }
    case 25:
        // The low four bits are the value; the upper four belong to other properties and are kept.
        r[kSpriteFlags] = static_cast<uint8_t>((r[kSpriteFlags] & ~0x0F) | (word(0) & 0x0F));
        s.flagPuppet(kSpriteFlags, 0x0F);
        return 1;
    case 29: s.flag(kSpriteLine, 0x80, word(0) != 0); return 1;
    case 32:
        // Takes a slot number and a movie-relative reference. Its result is passed on, so a change
        // that could not be recorded makes the whole set fail.
        return RecordChannelChange(s.fb, s.slot(), MemberRefToMovieRef(player->record, ValueAt<uint32_t>(value, 0)));
    case 33: {
        KvlPointF points[4];
        for (int k = 0; k < 4; ++k) {
            points[k] = KvlPointF{ValueAt<double>(value, 16 * k), ValueAt<double>(value, 16 * k + 8)};
            // Each point takes 16 bytes, so point 2 is read at bytes 32 and 40. All of them are
            // checked before the sprite is touched: one infinite or NaN coordinate refuses the
            // quad and changes nothing.
            if (!std::isfinite(points[k].x) || !std::isfinite(points[k].y)) return 0;
        }
        SpriteMemberGeometry g{};
        MemberGeometryOf(player, RecordMember(player, r), &g);
        if (!SetSpriteQuad(c, &g, points, player)) return 0;
        // The quad goes to the live channel; this case writes no record bytes itself and just
        // marks them: eight from locV on and eight from the rotation on.
        s.fieldPuppet(kSpriteLocV, 8);
        s.fieldPuppet(kSpriteRotation, 8);
        return 1;
    }
    case 34:
    case 35: {
        const double degrees = ValueAt<double>(value, 0);
        if (!std::isfinite(degrees)) return 0;
        const int32_t at = property == 34 ? kSpriteRotation : kSpriteSkew;
        // 45.5 degrees is stored as 4550; a negative angle keeps its two's complement bits, which
        // the getter's cast to int32_t brings back.
        PutBe32(r + at, static_cast<uint32_t>(Hundredths(degrees)));
        s.fieldPuppet(at, 4);
        return 1;
    }
    case 36: s.flag(kSpriteLine, kSpriteLineFlipH, word(0) != 0); return 1;
    case 37: s.flag(kSpriteLine, kSpriteLineFlipV, word(0) != 0); return 1;
    case 39:
        // Only the live channel changes, no record field. The caller therefore returns right after
        // this property, without marking the frame edited.
        if (word(0) != 0) c->displayFlags |= kSpriteHitWithoutHandlers;
        else c->displayFlags &= ~uint32_t{kSpriteHitWithoutHandlers};
        return 1;
    case 27: {
        const AnnexSpriteHooks *annex = GetAnnexSpriteHooks();
        if (c->drawKind != kDrawKindAnnex || annex == nullptr || annex->accessProp == nullptr) return 0;
        // The two words are copied out, so accessProp works on a local pair and the caller's block
        // stays as it was. The 1 in the call stands for a set, where the getter passes 0.
        SnvWord words[2] = {ValueAt<SnvWord>(value, 0), ValueAt<SnvWord>(value, sizeof(SnvWord))};
        return annex->accessProp(s.player, s.channel, 1, words) ? 1 : 0;
    }
    default: // 3, 5, 12, 13, 26, 28, 30, 31, 38 and the rest
        return 0;
    }
}

// One axis of the sprite's location as it reads (h: locH, else locV): where
// a drag has moved it, else the channel's record.
int32_t LocWord(const uint8_t *record, const SpriteChannel *c, bool h) { return SpriteLocWord(record, c, h); }

// Writes the answer into a block that GetSpriteChannelProp has cleared, at the place its kind
// calls for. A return of 0 makes the caller clear the block again, so a case may fail at any
// point.
int32_t GetSpriteProp(ScorePlayer *player, FrameAccess &frame, int32_t channel, int32_t property, void *value) {
    const uint8_t *r = SpriteRecordAt(frame.current, channel);
    // Not tested for null here; the caller has made the same lookup and gone on only when it found
    // a channel.
    SpriteChannel *c = PlayerChannel(player, channel - 1);
    const auto answer = [value](int32_t v) {
        PutValue<int32_t>(value, 0, v);
        return 1;
    };
    const auto pointer = [value](const void *p) {
        PutValue<SnvWord>(value, 0, reinterpret_cast<SnvWord>(p));
        return 1;
    };
    const auto bit = [&](int32_t offset, uint8_t bits) { return answer((r[offset] & bits) != 0 ? 1 : 0); };
    const auto stretchClear = [&]() { return !(r[kSpriteInk] & kSpriteInkStretch); };
    // Scripts read these in loops: the member is looked up only by the
    // properties that use it.
    CastMember *member = nullptr;
    // A case that comes to need the member must be added to this condition, or it will see null.
    if (property == 17 || property == 38 || property == 40) member = RecordMember(player, r);
    switch (property) {
    case 1: return answer(IsChannelPuppet(frame.fb, channel - 1) ? 1 : 0);
    case 2:
    case 7: return answer(static_cast<int32_t>(MovieRefToMemberRef(player->record, StoredRef(r + kSpriteCast))));
    // The same stored reference as in 2 and 7, but left movie-relative.
    case 3: return answer(static_cast<int32_t>(StoredRef(r + kSpriteCast)));
    case 4: return answer(r[kSpriteType]);
    case 5: return answer(static_cast<int32_t>(Be32(r + kSpriteSpan)));
    case 6: return answer(r[kSpriteInk] & kSpriteInkMask);
    case 8:
    case 9: {
        const bool back = property == 8;
        auto *colour = static_cast<uint8_t *>(value);
        colour[0] = r[back ? kSpriteBackColor : kSpriteForeColor];
        colour[1] = r[back ? kSpriteBackGreen : kSpriteForeGreen];
        colour[2] = r[back ? kSpriteBackBlue : kSpriteForeBlue];
        colour[3] = (r[kSpriteFlags] & (back ? kSpriteScoreBackRgb : kSpriteScoreForeRgb)) ? 1 : 0;
        return 1;
    }
    // Undoes the setter's extra one: a stored 1 reads as 0, a stored 0 as -1.
    case 10: return answer((r[kSpriteLine] & kSpriteLineSizeMask) - 1);
    case 11: {
        // The mapping works in place, so it is given a copy and the channel keeps its own
        // rectangle.
        StageRect b = c->boundingRect;
        MapRectThroughViews(player, &b);
        for (int32_t k = 0; k < 4; ++k) PutValue<int32_t>(value, 4 * k, (&b.left)[k]);
        return 1;
    }
    case 12:
        for (int32_t k = 0; k < 4; ++k) PutValue<int32_t>(value, 4 * k, (&c->memberRect.left)[k]);
        return 1;
    case 13: {
        if (c->drawKind != kDrawKindText) return 0;
        KvlRect text{};
        FieldTextRectLessScrollbar(c, &text);
        const int32_t words[4] = {text.left, text.top, text.right, text.bottom};
        for (int32_t k = 0; k < 4; ++k) PutValue<int32_t>(value, 4 * k, words[k]);
        return 1;
    }
    case 14: return answer(LocWord(r, c, true));
    case 15: PutValue<int32_t>(value, 4, LocWord(r, c, false)); return 1;
    case 16:
        // From this release level on, an unstretched sprite is as wide as its member rectangle:
        // left 10 and right 110 give 100. A stretched sprite, or a movie of a lower level, answers
        // with the record's width.
        if (player->record->releaseLevel >= 0x800 && stretchClear())
            return answer(c->memberRect.right - c->memberRect.left);
        return answer(static_cast<int16_t>(Be16(r + kSpriteWidth)));
    case 17: {
        int32_t height = static_cast<int16_t>(Be16(r + kSpriteHeight));
        if (player->record->releaseLevel >= 0x800 && stretchClear()) height = c->memberRect.bottom - c->memberRect.top;
        // A field that keeps its own frame (scrolling, fixed or limited) is as
        // high as the sprite shows it, not as its text.
        if (FieldKeepsItsFrame(player, member)) height = c->boundingRect.bottom - c->boundingRect.top;
        // The height is the second word, where the setter takes it from; the first stays 0 from
        // the caller's clearing.
        PutValue<int32_t>(value, 4, height);
        return 1;
    }
    case 18: return answer(c->zOrder);
    case 19: return bit(kSpriteInk, kSpriteInkStretch);
    case 20: return bit(kSpriteInk, kSpriteInkTrails);
    case 21: return answer((c->displayFlags & kSpriteHidden) ? 0 : 1);
    case 22: return answer(r[kSpriteBlend]);
    case 23: return bit(kSpriteFlags, kSpriteScoreMoveable);
    case 24: return bit(kSpriteFlags, kSpriteScoreEditable);
    case 25: return answer(r[kSpriteFlags] & 0x0F);
    case 26: return pointer(c->drawKind == kDrawKindVideo ? VideoOfSprite(c) : nullptr);
    case 27: {
        // The value brings the property's symbol and where its value goes.
        const AnnexSpriteHooks *annex = GetAnnexSpriteHooks();
        if (c->drawKind != kDrawKindAnnex || annex == nullptr || annex->accessProp == nullptr) return 0;
        SnvWord words[2] = {ValueAt<SnvWord>(value, 0), ValueAt<SnvWord>(value, sizeof(SnvWord))};
        // The answer is copied back after success, so a refused property leaves nothing of the
        // local words in the block.
        if (!annex->accessProp(player, channel, 0, words)) return 0;
        PutValue<SnvWord>(value, 0, words[0]);
        PutValue<SnvWord>(value, sizeof(SnvWord), words[1]);
        return 1;
    }
    case 28: return answer(static_cast<int32_t>(AnnexSpriteStateWord(c)));
    case 29: return bit(kSpriteLine, 0x80);
    case 30:
    case 31: {
        KvlVideo *video = c->drawKind == kDrawKindVideo ? VideoOfSprite(c) : nullptr;
        // A sprite without a video still counts as answered, with the value 0. Compare 13, which
        // fails when the sprite shows no text.
        if (video == nullptr) return answer(0);
        return answer(property == 30 ? KvlVideoState(video) : KvlVideoFrameIndex(video));
    }
    case 33: {
        StagePoint quad[4];
        // The views map whole pixels, so fractions are cut before the mapping: a corner at 10.7
        // goes in as 10, and the doubles handed out are made from the mapped integers.
        for (int k = 0; k < 4; ++k)
            quad[k] = StagePoint{static_cast<int32_t>(c->quad.p[k].x), static_cast<int32_t>(c->quad.p[k].y)};
        MapQuadThroughViews(player, quad);
        for (int k = 0; k < 4; ++k) {
            PutValue<double>(value, 16 * k, quad[k].h);
            PutValue<double>(value, 16 * k + 8, quad[k].v);
        }
        return 1;
    }
    case 34:
    case 35:
        PutValue<double>(value, 0,
                         static_cast<int32_t>(Be32(r + (property == 34 ? kSpriteRotation : kSpriteSkew))) * 0.01);
        return 1;
    case 36: return bit(kSpriteLine, kSpriteLineFlipH);
    case 37: return bit(kSpriteLine, kSpriteLineFlipV);
    case 38:
        if (member == nullptr) return 0;
        return answer(EnsureMemberReady(player->record, member));
    case 40:
        return answer(static_cast<int32_t>(MemberGeometryCaps(
            member != nullptr, member != nullptr ? static_cast<uint32_t>(member->type) : 0, AnnexSpriteStateWord(c))));
    case 41:
        // Other kinds of sprite answer with a null pointer and still succeed.
        return pointer(c->drawKind == kDrawKindFilmLoop || c->drawKind == kDrawKindMovie ? NestedPlayerOf(c) : nullptr);
    default: // 13 of a sprite that shows no text, 27 (Annex sprites), 32, 39 and the rest
        return 0;
    }
}

} // namespace

// ---- sprite records and channels ------------------------------------------------------------

extern "C" int32_t SetSpriteChannelProp(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t property,
                                        const void *value, int32_t scriptControl) {
    // Checked before the context is pushed, since the scope and all that follows need a usable
    // movie.
    if (!Usable(movie) || value == nullptr) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p)) return 0;
    // Declared after the context scope and so destroyed before it: the channels are closed while
    // the movie's context is still in place.
    FrameAccess frame(p);
    if (!ChannelValid(p, frame, channel)) return 0;
    SpriteChannel *c = PlayerChannel(p, channel - 1);
    if (c == nullptr) return 0;
    SpriteSet s{p, frame.fb, channel, SpriteRecordAt(frame.current, channel), c, scriptControl != 0};
    if (!SetSpriteProp(s, property, value)) return 0;
    if (property == 39) return 1;
    // A script's set has marked its fields as the script's instead; a host's set is an edit of the
    // frame.
    if (!scriptControl) p->frameEdited = 1;
    // While behaviours are being made, the live channel is brought up to date at once from the
    // applied record and the one just written. The applied buffer may be missing even in an open
    // frame, hence the last test.
    if ((p->inBehaviourCreation || c->behaviourCreationCount > 0) && frame.applied != nullptr)
        UpdateSpriteChannelFromFrame(p, channel - 1, c, SpriteRecordAt(frame.applied, channel), s.record, 0);
    return 1;
}

// SetSpriteLocBySlot calls this after it has tested the applied buffer, which is not tested again
// here. The context is pushed in this function because the short path to it pushes none.
void FollowSetForBehaviours(EngineMovie *movie, const SpriteLocSlot &s) {
    MovieContextScope scope(movie);
    UpdateSpriteChannelFromFrame(s.player, s.channel - 1, s.sprite, SpriteRecordAt(s.fb->applied, s.channel), s.record,
                                 0);
}

// No context is pushed: nothing on the way runs a script or reaches the
// movie through the current context, and the frame's channels are written
// where an open of them would give them (nothing here can move them).
int32_t SetSpriteLocAxis(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t horizontal, int32_t value) {
    SpriteLocSlot s;
    // Unlike SetSpriteChannelProp, a null player is refused here rather than replaced by the
    // movie's own.
    if (!FindSpriteLocSlot(movie, player, channel, &s)) return 0;
    SetSpriteLocBySlot(movie, s, horizontal != 0, value);
    return 1;
}

int32_t GetSpriteLocAxis(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t horizontal, int32_t *value) {
    SpriteLocSlot s;
    // Value is written on both outcomes, so the pointer must not be null.
    if (!FindSpriteLocSlot(movie, player, channel, &s)) {
        *value = 0;
        return 0;
    }
    *value = SpriteLocWord(s.record, s.sprite, horizontal != 0);
    return 1;
}

extern "C" int32_t GetSpriteChannelProp(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t property,
                                        void *value) {
    if (value == nullptr) return 0;
    int32_t ok = 0;
    // An Annex sprite's property names itself in the value it is read into.
    uint8_t annex[2 * sizeof(SnvWord)] = {};
    // Property 27 uses the block for input as well: its two words are saved across the clearing
    // and put back for accessProp to read.
    if (property == 27) std::memcpy(annex, value, sizeof annex);
    // The caller's block must have room for all 64 bytes, even when it asks for a single word.
    std::memset(value, 0, kSpriteValueBytes);
    if (property == 27) std::memcpy(value, annex, sizeof annex);
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        ScorePlayer *p = PlayerFor(movie, player);
        if (PlayerReady(p)) {
            FrameAccess frame(p);
            if (ChannelValid(p, frame, channel) && PlayerChannel(p, channel - 1) != nullptr)
                ok = GetSpriteProp(p, frame, channel, property, value);
        }
    }
    // Wipes whatever a failed read left behind, including the two input words of property 27.
    if (!ok) std::memset(value, 0, kSpriteValueBytes);
    return ok;
}

// The player keeps its range 0-based and callers get it 1-based, both ends included: 0 and 47 come
// out as 1 and 48. Without a player the widest range is given. The movie is not used, and either
// output may be null.
extern "C" int32_t GetSpriteChannelRange(EngineMovie *, ScorePlayer *player, int32_t *first, int32_t *last) {
    int32_t a = 1, b = kScoreMaxChannels;
    if (player != nullptr) {
        a = player->firstChannel + 1;
        b = player->lastChannel + 1;
    }
    if (first != nullptr) *first = a;
    if (last != nullptr) *last = b;
    return 1;
}

extern "C" int32_t ApiReadSpriteChannel(EngineMovie *movie, ScorePlayer *player, int32_t channel, uint32_t *ref,
                                        int32_t *type) {
    if (ref != nullptr) *ref = 0;
    if (type != nullptr) *type = 0;
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    // The active range is 0-based, so both ends are raised by one to compare with a 1-based
    // channel. This can be narrower than the frame's channel count, which ChannelValid tests
    // afterwards.
    if (!PlayerReady(p) || channel < p->firstChannel + 1 || channel > p->lastChannel + 1) return 0;
    FrameAccess frame(p);
    if (!ChannelValid(p, frame, channel)) return 0;
    const uint8_t *r = SpriteRecordAt(frame.current, channel);
    // A channel counts as empty when both type and reference are 0; one of them is enough to make
    // it occupied.
    if (r[kSpriteType] == 0 && StoredRef(r + kSpriteCast) == 0) return 0;
    CastMember *m = GetChannelEntryMember(p->record, r);
    // An occupied channel whose member cannot be found still returns 1, with ref and type left at
    // 0, so callers tell the two cases apart by the outputs.
    if (m != nullptr && m->type != kMemberTypeNone) {
        if (ref != nullptr) *ref = m->ref;
        if (type != nullptr) *type = m->type;
    }
    return 1;
}

namespace {
// The point is measured from the stage's top left corner, not in the coordinates of its rect: a
// stage from 100 to 740 takes h from 0 to 639.
bool InsideStage(ScorePlayer *player, int32_t h, int32_t v) {
    if (player == nullptr || player->stage == nullptr) return false;
    const StageRect &r = player->stage->rect;
    return h >= 0 && v >= 0 && h < r.right - r.left && v < r.bottom - r.top;
}
} // namespace

extern "C" int32_t ApiPointInSpriteRect(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v,
                                        int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p) || !InsideStage(p, h, v)) return 0;
    // The channel number is not compared with the frame's count here; a lookup that gives null, or
    // a sprite that draws nothing, counts as no hit.
    SpriteChannel *c = PlayerChannel(p, channel - 1);
    if (c == nullptr || c->drawKind == kDrawKindNone) return 0;
    const StageRect &b = c->boundingRect;
    // The right and bottom edges lie outside: a sprite from 10 to 20 is hit at 10 and 19 but not
    // at 20.
    return h >= b.left && h < b.right && v >= b.top && v < b.bottom ? 1 : 0;
}

extern "C" int32_t ApiHitTestSprite(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p)) return 0;
    SpriteChannel *c = PlayerChannel(p, channel - 1);
    if (c == nullptr || c->drawKind == kDrawKindNone) return 0;
    // Any positive result counts as a hit. The stage is not tested here as it is for the rectangle
    // test, so a point off the stage reaches the sprite's own test.
    return HitTestSpriteAtPoint(p, c, h, v, nullptr, nullptr, 0x80FF) > 0 ? 1 : 0;
}

// ---- special channels of the current frame -------------------------------------------------

extern "C" int32_t SetFrameChannelProp(EngineMovie *movie, ScorePlayer *player, int32_t property, uint32_t value) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p)) return 0;
    FrameAccess frame(p);
    // This test stands in for ChannelValid, as the special channels have no sprite number to
    // check; after it both r and frame.fb can be used.
    if (!frame.open) return 0;
    uint8_t *r = frame.current;
    switch (property) {
    case 2:
        SetFrameTransitionMember(r, p, value);
        // Each change to a special channel marks its own slot recorded, so property and slot have
        // to stay paired in these cases.
        MarkChannelRecorded(frame.fb, kSlotTransition);
        return 1;
    case 3:
        SetFramePaletteDefault(r, p, value);
        MarkChannelRecorded(frame.fb, kSlotPalette);
        return 1;
    case 4:
        SetFrameTempo(r, p, static_cast<int32_t>(value & 0xFFFF));
        MarkChannelRecorded(frame.fb, kSlotTempo);
        return 1;
    // The score's tempo is set on the buffer and not in the frame's record, so no slot is marked.
    case 5: SetScoreTempo(frame.fb, static_cast<uint16_t>(value)); return 1;
    case 6:
        SetFrameSound1Member(r, p, value);
        MarkChannelRecorded(frame.fb, kSlotSound1);
        return 1;
    case 7:
        SetFrameSound2Member(r, p, value);
        MarkChannelRecorded(frame.fb, kSlotSound2);
        return 1;
    case 9:
        SetFrameScriptMember(r, p, value);
        // A script slot with a span number has the change recorded with the new movie-relative
        // reference; without one, marking the slot is enough. The test follows the store, so it
        // looks at the record as the setter left it.
        if (SlotSpanNumber(r, kSlotFrameScript) != 0)
            RecordChannelChange(frame.fb, kSlotFrameScript, MemberRefToMovieRef(p->record, value));
        else MarkChannelRecorded(frame.fb, kSlotFrameScript);
        return 1;
    default: return 0;
    }
}

extern "C" int32_t GetFrameChannelProp(EngineMovie *movie, ScorePlayer *player, int32_t property, uint32_t *value) {
    if (value == nullptr) return 0;
    int32_t ok = 0;
    uint32_t out = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        ScorePlayer *p = PlayerFor(movie, player);
        if (PlayerReady(p)) {
            FrameAccess frame(p);
            if (frame.open) {
                const uint8_t *r = frame.current;
                // Success is assumed here and taken back by the default case, so a new property
                // needs nothing more than its own case.
                ok = 1;
                switch (property) {
                case 2: out = MovieRefToMemberRef(p->record, StoredRef(r + kTransitionLow)); break;
                case 6: out = MovieRefToMemberRef(p->record, StoredRef(r + kSound1Cast)); break;
                case 7: out = MovieRefToMemberRef(p->record, StoredRef(r + kSound2Cast)); break;
                // The palette comes from the movie's current state and not from the frame's
                // record, unlike the member references beside it.
                case 3: out = MovieCurrentPaletteRef(p->record); break;
                case 4: out = GetScoreTempo(frame.fb); break;
                case 8: out = Be32(r + kFrameScriptSpan); break;
                default: ok = 0; break;
                }
            }
        }
    }
    // Both words are cleared on every path with a non-null value, so the caller needs room for two
    // and finds 0 after a failure.
    std::memset(value, 0, sizeof(uint32_t) * kFrameValueWords);
    if (ok) value[0] = out;
    return ok;
}
