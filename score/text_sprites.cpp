/*
 * Prepares, lays out, draws, hit-tests and releases the sprites of fields, buttons and rich text,
 * and keeps their scroll bars. Preparing makes the member usable, computes the geometry and stores
 * the text rect and scroll bar numbers in the channel's kindArea, where drawing reads them later.
 * State flags queue scroll bar work: preparing sets them, and the update functions fill the bar
 * and clear them. A bar is a heap object owned by its channel through one kindArea word, except
 * the stack bar that RenderTextMemberImage lends to its temporary channel. Each successful
 * UseMember is paired with an UnuseMember.
 */
#include "score/text_sprites.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "cast/field_member.h"
#include "cast/media_members.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/text_edit.h"
#include "cast/text_layout.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "parlo/engine/stage_of_context.h"
#include "score/annex_sprite_events.h"
#include "score/blitter.h"
#include "score/inks.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"

namespace {

// With no callbacks set, sprites are treated as not being edited.
TextSpriteEditingHooks g_editing{};
// Numbers the bars in order of creation, fields and rich text together; the first bar gets 1.
int32_t g_scrollbarsMade = 0;

// Either bit lets an update run, but only kSpriteScrollUpdate makes a missing bar. Both are
// cleared together once the update is done.
constexpr uint32_t kStateScrollBits = kSpriteScrollUpdate | kSpriteScrollShow;
constexpr int32_t kErrCompositeRichText = -439;

KvlRect Kvl(const StageRect &r) { return KvlRect{r.left, r.top, r.right, r.bottom}; }

// Rectangles that do not meet are not reduced to zero: spans 0 to 10 and 20 to 30 give left 20 and
// right 10.
KvlRect Intersect(const KvlRect &a, const KvlRect &b) {
    return KvlRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
}

// The text rect lives in four consecutive kindArea words. The signed casts here and in SetTextRect
// carry a negative coordinate, as of a sprite partly left of the stage, through the word and back.
KvlRect TextRectOf(const SpriteChannel *c) {
    return KvlRect{static_cast<int32_t>(static_cast<intptr_t>(c->kindArea[kTextSpriteRectLeft])),
                   static_cast<int32_t>(static_cast<intptr_t>(c->kindArea[kTextSpriteRectLeft + 1])),
                   static_cast<int32_t>(static_cast<intptr_t>(c->kindArea[kTextSpriteRectLeft + 2])),
                   static_cast<int32_t>(static_cast<intptr_t>(c->kindArea[kTextSpriteRectLeft + 3]))};
}
void SetTextRect(SpriteChannel *c, const KvlRect &r) {
    c->kindArea[kTextSpriteRectLeft] = static_cast<SnvWord>(static_cast<intptr_t>(r.left));
    c->kindArea[kTextSpriteRectLeft + 1] = static_cast<SnvWord>(static_cast<intptr_t>(r.top));
    c->kindArea[kTextSpriteRectLeft + 2] = static_cast<SnvWord>(static_cast<intptr_t>(r.right));
    c->kindArea[kTextSpriteRectLeft + 3] = static_cast<SnvWord>(static_cast<intptr_t>(r.bottom));
}
int32_t Word(const SpriteChannel *c, int32_t i) { return static_cast<int32_t>(static_cast<intptr_t>(c->kindArea[i])); }
void SetWord(SpriteChannel *c, int32_t i, int32_t v) {
    c->kindArea[i] = static_cast<SnvWord>(static_cast<intptr_t>(v));
}

// The offscreen is taken from the player that owns the stage, so a nested player gets the image it
// is composed into. Any missing link gives null.
const KvlImage *StageImageOf(ScorePlayer *player) {
    ScorePlayer *owner = player != nullptr ? GetStageOwnerPlayer(player) : nullptr;
    StageBuffer *stage = owner != nullptr ? owner->stage : nullptr;
    return stage != nullptr ? stage->offscreen : nullptr;
}

const KvlColorTable *StageColours(ScorePlayer *player) {
    const KvlImage *stage = StageImageOf(player);
    return stage != nullptr ? stage->colorTable : nullptr;
}

KvlTransfer Solid(uint32_t rgb) {
    KvlTransfer t = KvlTransferOf(kKvlModeCopy);
    t.fore = rgb;
    return t;
}

uint32_t RgbOf(const uint8_t c[3]) {
    return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2];
}

// Tells for which inks the member's background colour is painted. With another ink, 36 for
// instance, fields, push buttons and check boxes keep what lies behind them.
bool OffersBackground(int32_t ink) {
    return ink == 0 || ink == 4 || ink == 8 || ink == 9 || (ink >= 32 && ink <= 35) || (ink >= 37 && ink <= 39);
}

// False leaves *type untouched, and the caller then draws no mark at all in the check box.
bool CheckBoxType(ScorePlayer *player, int32_t *type) {
    if (player == nullptr || player->record == nullptr) return false;
    *type = player->record->checkBoxType;
    return true;
}

// The box of a check box or radio button sits at the sprite's left edge, 2 pixels below its top: a
// sprite at (10, 20) has its box at (10, 22). Drawing and hiliting both use it, so they stay
// aligned.
KvlRect ButtonBox(const SpriteChannel *c) {
    return KvlRect{c->boundingRect.left, c->boundingRect.top + 2, c->boundingRect.left + kCheckBoxSize,
                   c->boundingRect.top + 2 + kCheckBoxSize};
}

KvlRect Inset(const KvlRect &r, int32_t by) { return KvlRect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void DrawScrollbar(KvlPort *port, const SpriteScrollbar *bar) {
    if (bar == nullptr || !bar->visible || bar->length <= 0) return;
    KvlRect track{bar->x, bar->y, bar->x + kScrollbarWidth, bar->y + bar->length};
    KvlFillRect(port, track, 0xC0C0C0, KvlTransferOf(kKvlModeCopy));
    KvlFrameShape(port, kKvlShapeRect, track, 0, 1, Solid(0));
    // A maximum of 0 means there is nothing to scroll: the track is shown without a thumb.
    if (bar->maximum <= 0) return;
    // The thumb: a square between the two ends, placed by the value.
    int32_t room = bar->length - 2 * kScrollbarWidth;
    if (room <= 0) return;
    // The value is clamped first, so the thumb stays inside the track, and the product is taken in
    // 64 bits so it can't overflow. With a room of 68, value 50 of maximum 200 puts the thumb 17
    // pixels down.
    int32_t at =
        static_cast<int32_t>(static_cast<int64_t>(std::clamp(bar->value, 0, bar->maximum)) * room / bar->maximum);
    // Half a bar width is left free above the thumb at value 0 and, apart from rounding, below it
    // at the maximum.
    KvlRect thumb{bar->x, bar->y + kScrollbarWidth / 2 + at, bar->x + kScrollbarWidth,
                  bar->y + kScrollbarWidth / 2 + at + kScrollbarWidth};
    KvlFillRect(port, thumb, 0xFFFFFF, KvlTransferOf(kKvlModeCopy));
    KvlFrameShape(port, kKvlShapeRect, thumb, 0, 1, Solid(0));
}

// Answers with the first active text sprite showing the member among the stage owner's channels;
// channels of nested players are not searched. On 0 the rect is not written.
int32_t SpriteTextRect(ScorePlayer *player, CastMember *member, KvlRect *rect) {
    if (player == nullptr) return 0;
    ScorePlayer *owner = GetStageOwnerPlayer(player);
    if (owner == nullptr) return 0;
    for (int32_t i = 0; i < owner->channelRecords; ++i) {
        SpriteChannel *c = PlayerChannel(owner, i);
        if (c == nullptr || c->drawKind != kDrawKindText || !(c->stateFlags & kSpriteActive)) continue;
        if (ChannelMember(owner, c) != member) continue;
        FieldTextRectLessScrollbar(c, rect);
        return 1;
    }
    return 0;
}

// Several sprites can show the same member, so the loop goes on after a match and invalidates each
// of them.
void MembersChanged(ScorePlayer *player, CastMember *member, uint32_t) {
    if (player == nullptr) return;
    for (int32_t i = 0; i < player->channelRecords; ++i) {
        SpriteChannel *c = PlayerChannel(player, i);
        if (c != nullptr && (c->stateFlags & kSpriteActive) && ChannelMember(player, c) == member)
            InvalidateSprite(c, 0);
    }
}

} // namespace

void InstallTextMemberSpriteHooks(void) {
    TextMemberSpriteHooks hooks{SpriteTextRect, MembersChanged, RenderTextMemberImage};
    SetTextMemberSpriteHooks(&hooks);
}

void SetTextSpriteEditingHooks(const TextSpriteEditingHooks *hooks) {
    g_editing = hooks != nullptr ? *hooks : TextSpriteEditingHooks{};
}

// A zero word reads as null, meaning the sprite has no bar. The word holds a SpriteScrollbar only
// for text and rich text sprites, so callers check the draw kind first where it isn't known.
SpriteScrollbar *SpriteScrollbarOf(const SpriteChannel *channel) {
    return channel != nullptr ? reinterpret_cast<SpriteScrollbar *>(channel->kindArea[kTextSpriteScrollControl])
                              : nullptr;
}

// Scales a length by the root player's view, vertically or horizontally. With a source height of
// 480 and a destination height of 960, 100 becomes 200. Without a root player or view the value
// comes back unchanged.
int32_t ScaleByStageView(ScorePlayer *player, int32_t value, int32_t vertical) {
    ScorePlayer *root = player != nullptr ? GetRootPlayer(player) : nullptr;
    StageRect source{}, dest{};
    if (root == nullptr || !GetPlayerViewRects(root, &source, &dest)) return value;
    int64_t s = vertical ? source.bottom - source.top : source.right - source.left;
    int64_t d = vertical ? dest.bottom - dest.top : dest.right - dest.left;
    // A zero or negative extent counts as 1, which keeps the division below defined.
    s = std::max<int64_t>(s, 1);
    d = std::max<int64_t>(d, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(value * d / s, INT32_MIN, INT32_MAX));
}

// Clearing the word after the delete lets this be called again on the same channel without freeing
// the bar twice. The width goes to 0 too, so the text rect is no longer narrowed for a bar.
void DisposeSpriteScrollbar(ScorePlayer *, SpriteChannel *channel) {
    if (channel == nullptr) return;
    delete SpriteScrollbarOf(channel);
    channel->kindArea[kTextSpriteScrollControl] = 0;
    SetWord(channel, kTextSpriteScrollWidth, 0);
}

// Expects boundingRect to hold the bare text box and enlarges it by the insets and the scroll bar.
// It must therefore follow a fresh geometry computation; a second run on its own result would add
// the insets again. Only heights are scaled here, and the member must be of a text type.
void LayoutTextSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member) {
    TextMemberData *d = TextMemberDataOf(member);
    int32_t height = ScaleByStageView(player, c->boundingRect.bottom - c->boundingRect.top, 1);
    if (height < 1) height = 1;
    c->boundingRect.bottom = c->boundingRect.top + height;
    // A member with no text height of its own takes the sprite's height, which is already scaled
    // by now.
    int32_t textHeight = d->textHeight > 0 ? ScaleByStageView(player, d->textHeight, 1) : height;
    // Only a field writes these two words; for a button, the width already in the channel is used
    // below.
    if (member->type == kMemberTypeField) {
        if (d->frameKind == kFrameKindScrolling) {
            SetWord(c, kTextSpriteScrollShown, 1);
            SetWord(c, kTextSpriteScrollWidth, kScrollbarWidth);
        } else {
            SetWord(c, kTextSpriteScrollShown, 0);
            SetWord(c, kTextSpriteScrollWidth, 0);
        }
    }
    int32_t scrollWidth = Word(c, kTextSpriteScrollWidth);
    // Room for the bar is added to the text width here, and FieldTextRectLessScrollbar takes it
    // off again when the text is drawn.
    int32_t width = c->boundingRect.right - c->boundingRect.left + scrollWidth;
    int32_t in[4];
    GetTextMemberInsets(member, in);
    int32_t left = c->boundingRect.left, top = c->boundingRect.top;
    // With bounds {10, 10, 110, 30}, a text height of 40, insets of 2 on all sides and no bar, the
    // text rect becomes {12, 12, 112, 52} and the bounds {10, 10, 114, 54}.
    SetTextRect(c, KvlRect{left + in[0], top + in[1], left + in[0] + width, top + in[1] + textHeight});
    c->boundingRect = StageRect{left, top, left + width + in[2] + in[0], top + textHeight + in[3] + in[1]};
    // The bar is placed from the enlarged bounds, so this has to come after boundingRect is
    // assigned.
    SetWord(c, kTextSpriteScrollX, c->boundingRect.right + d->margin - d->boxShadow - scrollWidth - in[0]);
    SetWord(c, kTextSpriteScrollY, c->boundingRect.top - d->margin / 2 + in[1]);
    SetWord(c, kTextSpriteScrollLength, d->margin + textHeight);
    c->drawnWidth = c->boundingRect.right - c->boundingRect.left;
    c->drawnHeight = c->boundingRect.bottom - c->boundingRect.top;
    // The bounds have changed since the geometry was computed, so the quad is rebuilt to match
    // them.
    c->quad = KvlQuadOfRect(Kvl(c->boundingRect));
    c->plain = 1;
}

void FieldTextRectLessScrollbar(const SpriteChannel *c, KvlRect *out) {
    *out = TextRectOf(c);
    out->right -= Word(c, kTextSpriteScrollWidth);
}

// Answers 0 when the member is missing, of another type or can't be loaded; only on 1 is the
// sprite marked active and prepared.
int32_t PrepareTextSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member, uint32_t changes) {
    // A local static is initialised once, so the member hooks are installed by the first text
    // sprite prepared and not again.
    static const bool hooked = (InstallTextMemberSpriteHooks(), true);
    (void)hooked;
    if (member == nullptr || !IsTextMemberType(member->type)) return 0;
    c->drawKind = kDrawKindText;
    // A member that can't be used yet is loaded at once and tried a second time before giving up.
    if (!UseMember(player, member)) {
        if (!LoadMemberNow(player, member, 0) || !UseMember(player, member)) return 0;
    }
    if (g_editing.isEdited != nullptr && g_editing.isEdited(player, c) && g_editing.setUp != nullptr)
        g_editing.setUp(player, c, (c->eventFlags & kSpriteEditableText) != 0);
    PrepareSpriteInk(c, 1, InkContext{});
    c->transparentColour = ColourRecord{{255, 255, 255, 1}};
    c->drawFlags &= ~kSpriteDrawOpaqueCopy;
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    // The geometry comes first because the layout enlarges the rectangle it leaves in the channel.
    ComputeSpriteGeometry(c, &g, player);
    LayoutTextSprite(player, c, member);
    if (c->displayFlags & kSpriteHidden) {
        DisposeSpriteScrollbar(player, c);
    } else if (Word(c, kTextSpriteScrollWidth) >= 1) {
        // Changes made up only of bits 0x08, 0x10 and 0x40 leave the bar as it is: 0x18 queues
        // nothing, while 0x19 queues an update because of its bit 0x01.
        if (changes & ~static_cast<uint32_t>(0x08 | 0x10 | 0x40)) c->stateFlags |= kStateScrollBits;
    } else {
        DisposeSpriteScrollbar(player, c);
    }
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    // The scroll bar takes its values as soon as the sprite is set up.
    FieldScrollbarUpdate(player, c);
    // The use is given up only here, after the scroll bar has read the member's layout.
    UnuseMember(member);
    return 1;
}

void ReleaseTextSprite(ScorePlayer *player, SpriteChannel *c) {
    // The member is looked up afresh: a sprite is also released after its
    // movie's casts have gone, when the cached member is no longer there.
    c->member = nullptr;
    CastMember *member = ChannelMember(player, c);
    StageContext *stage = player != nullptr && player->record != nullptr ? player->record->stage : nullptr;
    // The editing callbacks hear of the release before the edit is ended, and the member is
    // reported changed last, for a redraw only.
    if (g_editing.isEdited != nullptr && g_editing.isEdited(player, c)) {
        if (g_editing.released != nullptr) g_editing.released(player, c);
        if (stage != nullptr) StageFieldEditEnd(stage, 1);
        if (member != nullptr) MemberChanged(player, member, kChangeRedrawOnly);
    }
    if (member != nullptr && IsTextMemberType(member->type)) {
        TextMemberData *d = TextMemberDataOf(member);
        // A selection can remain in a field whose sprite isn't the edited one. It ends the stage's
        // edit as well, so that no selection outlives the sprite.
        if (member->type == kMemberTypeField && d->highlights != nullptr && d->selStart >= 0 && d->selEnd >= 0) {
            if (stage != nullptr) StageFieldEditEnd(stage, 1);
            MemberChanged(player, member, kChangeRedrawOnly);
        }
        DropFieldHighlight(player, member);
    }
    // This runs even when the member is gone, since the channel owns the bar and nothing else here
    // would free it.
    DisposeSpriteScrollbar(player, c);
}

namespace {

// The drawing of a field or button sprite showing the member. A sprite that
// belongs to no score (the member drawn on its own) is never being edited.
int32_t DrawTextSpriteOf(ScorePlayer *player, KvlPort *port, SpriteChannel *c, CastMember *member, bool onStage) {
    // Past this point each path reaches the UnuseMember at the end; an early return added in
    // between would leave the member in use and the port's clip narrowed.
    if (member == nullptr || !IsTextMemberType(member->type) || !UseMember(player, member)) return 0;
    TextMemberData *d = TextMemberDataOf(member);
    const int32_t ink = c->ink & kSpriteInkMask;
    const bool background = OffersBackground(ink);
    const uint32_t back = RgbOf(d->background);
    const KvlColorTable *colours = StageColours(player);
    KvlTransfer inkTransfer = SpriteTransfer(c, colours);
    KvlPortState saved;
    KvlPortSave(port, &saved);
    KvlRect bounds = Kvl(c->boundingRect);
    KvlPortSetClip(port, Intersect(port->clip, bounds));
    // Sprite type 16 leaves the choice to the member, whose own kind then decides what is drawn.
    int32_t type = c->spriteType == 16 ? TextMemberSpriteType(member) : c->spriteType;
    switch (type) {
    case kFieldSpriteType: {
        KvlRect r = bounds;
        // The shadow is a black rectangle moved down and right, and the box shrinks by as much to
        // leave it showing. With a shadow of 3 in bounds {0, 0, 100, 50}, the shadow is {3, 3,
        // 100, 50} and the box {0, 0, 97, 47}.
        if (d->boxShadow > 0) {
            KvlRect shadow{r.left + d->boxShadow, r.top + d->boxShadow, r.right, r.bottom};
            KvlFillRect(port, shadow, 0x000000, KvlTransferOf(kKvlModeCopy));
            r.right -= d->boxShadow;
            r.bottom -= d->boxShadow;
        }
        // Ink 0 fills whatever the border. Other inks fill only behind a border, and ink 8 needs a
        // margin as well. The ink must also be one that offers a background.
        bool fill = !((ink != 0 && d->border <= 0) || (ink == 8 && d->margin == 0));
        if (fill && background) KvlFillRect(port, r, back, inkTransfer);
        if (d->border > 0) KvlFrameShape(port, kKvlShapeRect, r, 0, d->border, Solid(0));
        break;
    }
    case kPushButtonSpriteType:
        if (background) KvlFillShape(port, kKvlShapeRoundRect, bounds, 5, nullptr, Solid(back));
        KvlFrameShape(port, kKvlShapeRoundRect, bounds, 5, 1, Solid(0));
        break;
    case kCheckBoxSpriteType: {
        KvlRect box = ButtonBox(c);
        if (background) KvlFillRect(port, box, back, KvlTransferOf(kKvlModeCopy));
        KvlFrameShape(port, kKvlShapeRect, box, 0, 1, Solid(0));
        int32_t style = 0;
        // The mark follows the movie's check box style: 0 draws a cross, 1 a black square 2 pixels
        // inside the box, 2 a fully black box. Another value draws no mark.
        if ((member->flags & kMemberHilite) && CheckBoxType(player, &style)) {
            if (style == 0) {
                KvlFrameShape(port, kKvlShapeLine, KvlRect{box.left, box.top, box.right - 1, box.bottom - 1}, 0, 1,
                              Solid(0));
                KvlFrameShape(port, kKvlShapeLineUp, KvlRect{box.left, box.top, box.right - 1, box.bottom - 1}, 0, 1,
                              Solid(0));
            } else if (style == 1) {
                KvlFillRect(port, Inset(box, 2), 0x000000, KvlTransferOf(kKvlModeCopy));
            } else if (style == 2) {
                KvlFillRect(port, box, 0x000000, KvlTransferOf(kKvlModeCopy));
            }
        }
        break;
    }
    case kRadioButtonSpriteType: {
        KvlRect box = ButtonBox(c);
        // Unlike the check box, the radio button never paints a background, whatever the ink.
        KvlFrameShape(port, kKvlShapeOval, box, 0, 1, Solid(0));
        if (member->flags & kMemberHilite) KvlFillShape(port, kKvlShapeOval, Inset(box, 3), 0, nullptr, Solid(0));
        break;
    }
    default: break;
    }
    // The text, from the layout's scroll, clipped to the text rect.
    KvlRect textRect;
    FieldTextRectLessScrollbar(c, &textRect);
    // Without a layout no text is drawn, yet the sprite still counts as drawn: ok stays 1.
    TextLayout *layout = TextMemberScaledLayout(member, player);
    int32_t ok = 1;
    if (layout != nullptr) {
        KvlPortState inner;
        // A second save keeps the text clip away from the caret and the scroll bar, which are
        // drawn after it is restored.
        KvlPortSave(port, &inner);
        KvlPortSetClip(port, Intersect(port->clip, textRect));
        int32_t height = textRect.bottom - textRect.top;
        TextPoint at{textRect.left, textRect.top};
        // A text shadow is drawn only with inks 0, 1 and 36, and with ink 8 when the field has a
        // margin.
        bool shadow = d->textShadow != 0 && (ink == 0 || ink == 1 || ink == 36 || (ink == 8 && d->margin > 0));
        if (shadow) {
            // Black text on white, white left out; then the text over it with
            // the sprite's transparent colour left out instead.
            KvlTransfer under = KvlTransferOf(kKvlModeBackgroundTransparent);
            under.transparent = 0xFFFFFF;
            DrawTextLines(port, layout, TextPoint{at.h + d->textShadow, at.v + d->textShadow}, height,
                          kTextDrawBlackOnWhite, &under);
            under.transparent = inkTransfer.transparent;
            ok = DrawTextLines(port, layout, at, height, 0, &under);
        } else {
            ok = DrawTextLines(port, layout, at, height, 0, &inkTransfer);
        }
        // The selection of the member, inverted.
        if (d->highlights != nullptr)
            for (const KvlRect &r : *d->highlights)
                KvlInvertRect(port, KvlRect{r.left + textRect.left, r.top + textRect.top - layout->scroll,
                                            r.right + textRect.left, r.bottom + textRect.top - layout->scroll});
        KvlPortRestore(port, &inner);
        // The temporary channel of a member image passes onStage as false, so the editing
        // callbacks never see it.
        if (onStage && g_editing.drawCaret != nullptr && g_editing.isEdited != nullptr && g_editing.isEdited(player, c))
            g_editing.drawCaret(player, port, c, textRect, layout);
    }
    DrawScrollbar(port, SpriteScrollbarOf(c));
    KvlPortRestore(port, &saved);
    UnuseMember(member);
    return ok;
}

// The values the scroll bar of a field sprite showing the member takes.
void ScrollbarValues(const SpriteChannel *c, const TextMemberData *d, SpriteScrollbar *bar) {
    // Without a layout there is nothing to measure: the bar is hidden and its other values stay as
    // they were.
    if (d->layout == nullptr) {
        bar->visible = 0;
        return;
    }
    int32_t total = TextLinesHeight(nullptr, d->layout, 0, -1);
    bar->page = d->textHeight;
    // Text that fits gives a maximum of 0, which DrawScrollbar shows as a track with no thumb.
    if (total <= d->textHeight) {
        bar->maximum = 0;
    } else {
        int32_t offset = 0, line = 0;
        // The hit test is made with the scroll at 0 so that the height total - 1 falls on the last
        // line, wherever the field is scrolled. The real scroll is put back right after.
        int32_t saved = d->layout->scroll;
        d->layout->scroll = 0;
        TextHitTest(nullptr, d->layout, 0, total - 1, &offset, &line);
        d->layout->scroll = saved;
        // The last line's height is added to the overhang, so scrolling can go past the end by one
        // line. A total of 300, a text height of 100 and a last line of 12 give 212.
        bar->maximum = total - d->textHeight + TextLinesHeight(nullptr, d->layout, line, 1);
    }
    bar->value = d->scrollTop;
    bar->visible = Word(c, kTextSpriteScrollShown) != 0;
}

} // namespace

int32_t DrawTextSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    return DrawTextSpriteOf(player, port, c, ChannelMember(player, c), true);
}

// Draws the member into a new image through the same code as a sprite on the stage. The caller
// takes over the image; null means the member couldn't be used, or an allocation or the drawing
// failed.
KvlImage *RenderTextMemberImage(ScorePlayer *player, CastMember *member) {
    if (member == nullptr || !IsTextMemberType(member->type) || !UseMember(player, member)) return nullptr;
    TextMemberData *d = TextMemberDataOf(member);
    KvlImage *image = nullptr;
    // A sprite of the member's own, at the origin, sized as the member.
    SpriteChannel c{};
    c.spriteType = TextMemberSpriteType(member);
    c.drawKind = kDrawKindText;
    c.blendLevel = 256;
    PrepareSpriteInk(&c, 1, InkContext{});
    SnvMemberValue rect{};
    const int32_t width = d->rect[2] - d->rect[0];
    int32_t height = d->rect[3] - d->rect[1];
    // The height comes from the member's rect property when it answers, and from the stored rect
    // otherwise. The width is always the stored one.
    if (SendMemberOp(member, player, kMemberOpGetProperty, kMemberPropRect, reinterpret_cast<intptr_t>(&rect)) != 0)
        height = static_cast<int32_t>(static_cast<intptr_t>(rect.word[3] - rect.word[1]));
    c.boundingRect = StageRect{0, 0, std::max(width, 1), std::max(height, 1)};
    LayoutTextSprite(player, &c, member);
    // This bar lives on the stack and is only lent to the channel, so DisposeSpriteScrollbar must
    // never be called on c.
    SpriteScrollbar bar{};
    if (Word(&c, kTextSpriteScrollWidth) >= 1) {
        bar.x = Word(&c, kTextSpriteScrollX);
        bar.y = Word(&c, kTextSpriteScrollY);
        bar.length = Word(&c, kTextSpriteScrollLength);
        ScrollbarValues(&c, d, &bar);
        c.kindArea[kTextSpriteScrollControl] = reinterpret_cast<SnvWord>(&bar);
    }
    // At the stage screen's depth (24 bits drawn as 32) with the stage's colours.
    int32_t depth = KvlMainScreenDepth();
    // The main screen's depth is used only when the player has no stage image.
    if (const KvlImage *stage = StageImageOf(player)) depth = stage->depth;
    if (depth == 24) depth = 32;
    const int32_t w = c.boundingRect.right - c.boundingRect.left, h = c.boundingRect.bottom - c.boundingRect.top;
    image = KvlImageNew(w, h, depth);
    KvlPort *port = image != nullptr ? KvlPortNew(image) : nullptr;
    bool ok = port != nullptr;
    if (ok) {
        // Pixels of up to 8 bits are colour table indexes, so the stage's table has to be attached
        // before anything is drawn.
        if (depth <= 8) KvlImageAttach(image, nullptr, const_cast<KvlColorTable *>(StageColours(player)));
        // White goes down first, since several inks leave the background unpainted and the new
        // image would show through.
        KvlFillRect(port, KvlRect{0, 0, w, h}, 0xFFFFFF, KvlTransferOf(kKvlModeCopy));
        ok = DrawTextSpriteOf(player, port, &c, member, false) != 0;
    }
    KvlPortDispose(port);
    c.kindArea[kTextSpriteScrollControl] = 0;
    // The alpha byte is forced to full for each pixel: 0x00123456 becomes 0xFF123456. Only then is
    // the image declared to have 8 alpha bits, as otherwise drawn pixels could count as
    // transparent.
    if (ok && depth == 32) {
        KvlPixels px{};
        if (KvlImageBeginPixels(image, &px)) {
            for (int32_t y = 0; y < h; ++y) {
                uint8_t *row = KvlPixelsRow(px, y);
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, row + 4 * x, 4);
                    v |= 0xFF000000u;
                    std::memcpy(row + 4 * x, &v, 4);
                }
            }
            KvlImageEndPixels(image);
        }
        image->alphaBits = 8;
    }
    // A partly drawn image is thrown away, so the caller never gets one.
    if (!ok) {
        KvlImageDispose(image);
        image = nullptr;
    }
    UnuseMember(member);
    return image;
}

// Hilites with the shapes the drawing used. Fields and push buttons are inverted, so a second call
// puts them back; check boxes and radio buttons get a second outline one pixel inside the first,
// which only a redraw removes.
int32_t DrawButtonHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    CastMember *member = ChannelMember(player, c);
    int32_t type = c->spriteType;
    if (type == 16 && member != nullptr && IsTextMemberType(member->type)) type = TextMemberSpriteType(member);
    KvlRect bounds = Kvl(c->boundingRect);
    switch (type) {
    case kFieldSpriteType: return KvlInvertRect(port, bounds) ? 1 : 0;
    // The shape and the corner value 5 must match those in DrawTextSpriteOf, or the inversion
    // would miss the button's outline.
    case kPushButtonSpriteType: return KvlInvertShape(port, kKvlShapeRoundRect, bounds, 5) ? 1 : 0;
    case kCheckBoxSpriteType: return KvlFrameShape(port, kKvlShapeRect, Inset(ButtonBox(c), 1), 0, 1, Solid(0)) ? 1 : 0;
    case kRadioButtonSpriteType:
        return KvlFrameShape(port, kKvlShapeOval, Inset(ButtonBox(c), 1), 0, 1, Solid(0)) ? 1 : 0;
    default: return 0;
    }
}

// The right and bottom edges lie outside: a sprite from 10 to 20 is hit at 19 but not at 20.
// Inside, the event mask can still rule the sprite out; otherwise its event classes are the
// answer.
uint32_t HitTestTextSprite(ScorePlayer *, SpriteChannel *c, int32_t x, int32_t y, uint32_t eventMask) {
    if (x < c->boundingRect.left || x >= c->boundingRect.right || y < c->boundingRect.top ||
        y >= c->boundingRect.bottom)
        return 0;
    if (!HitTestCounts(c, eventMask)) return 0;
    return SpriteEventClasses(c);
}

// Does nothing unless work is queued. The queue bits are cleared even when the member can't be
// used, so a failed update isn't tried again until something sets them.
void FieldScrollbarUpdate(ScorePlayer *player, SpriteChannel *c) {
    if (!(c->stateFlags & kStateScrollBits)) return;
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || !IsTextMemberType(member->type) || !UseMember(player, member)) {
        c->stateFlags &= ~kStateScrollBits;
        return;
    }
    TextMemberData *d = TextMemberDataOf(member);
    SpriteScrollbar *bar = SpriteScrollbarOf(c);
    if (c->stateFlags & kSpriteScrollUpdate) {
        // A failed allocation stores 0, and the sprite then simply has no bar to draw.
        if (bar == nullptr) {
            bar = new (std::nothrow) SpriteScrollbar{};
            if (bar != nullptr) bar->created = ++g_scrollbarsMade;
            c->kindArea[kTextSpriteScrollControl] = reinterpret_cast<SnvWord>(bar);
        }
        if (bar != nullptr) {
            bar->x = Word(c, kTextSpriteScrollX);
            bar->y = Word(c, kTextSpriteScrollY);
            bar->length = Word(c, kTextSpriteScrollLength);
        }
    }
    // The values are refreshed for either bit, while making and placing the bar needs
    // kSpriteScrollUpdate.
    if (bar != nullptr) ScrollbarValues(c, d, bar);
    c->stateFlags &= ~kStateScrollBits;
    UnuseMember(member);
}

// ---- rich text -----------------------------------------------------------------------------------

int32_t PrepareRichTextSprite(ScorePlayer *player, SpriteChannel *c, CastMember *member, uint32_t changes) {
    if (member == nullptr || member->type != kMemberTypeRichText) return 0;
    c->drawKind = kDrawKindRichText;
    if (!UseMember(player, member)) {
        if (!LoadMemberNow(player, member, 0) || !UseMember(player, member)) return 0;
    }
    RichTextTypeData *d = RichTextDataOf(member);
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    ComputeSpriteGeometry(c, &g, player);
    // An image deeper than 1 bit is announced to the ink setup with 1. This comes before the lines
    // below, which override its blend level and transfer mode.
    PrepareSpriteInk(c, d->f.imageDepth > 1 ? 1 : 0, InkContext{});
    const int32_t ink = c->ink & kSpriteInkMask;
    // Only ink 32 keeps the blend level set up above. Other inks draw at the full level of 256,
    // and ink 36 gets mode 2, which DrawRichTextSprite takes as leaving the background out.
    if (ink != 32) {
        c->blendLevel = 256;
        c->transferMode = ink == 36 ? 2 : 0;
    }
    if (d->f.boxKind == kRichTextBoxScroll) {
        SetWord(c, kTextSpriteScrollWidth, kScrollbarWidth);
        SetWord(c, kTextSpriteScrollShown, 1);
        // The bar stands just outside the right edge, where a field's bar takes room inside its
        // enlarged bounds.
        SetWord(c, kTextSpriteScrollX, c->boundingRect.right);
        SetWord(c, kTextSpriteScrollY, c->boundingRect.top);
        SetWord(c, kTextSpriteScrollLength, d->f.boxHeight);
        if (c->displayFlags & kSpriteHidden) {
            DisposeSpriteScrollbar(player, c);
        } else if (changes & ~static_cast<uint32_t>(0x08)) {
            // A change of bit 0x08 alone neither queues the bar nor renews the text rect.
            c->stateFlags |= kStateScrollBits;
            SetTextRect(c, Kvl(c->boundingRect));
        }
    } else {
        SetWord(c, kTextSpriteScrollWidth, 0);
        SetWord(c, kTextSpriteScrollShown, 0);
    }
    if (Word(c, kTextSpriteScrollWidth) == 0) DisposeSpriteScrollbar(player, c);
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    // The update takes no use of the member itself, so it runs before UnuseMember.
    RichTextScrollbarUpdate(player, c);
    UnuseMember(member);
    return 1;
}

void ReleaseRichTextSprite(ScorePlayer *player, SpriteChannel *c) { DisposeSpriteScrollbar(player, c); }

int32_t DrawRichTextSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c) {
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeRichText || !UseMember(player, member)) return 0;
    RichTextTypeData *d = RichTextDataOf(member);
    KvlRect bounds = Intersect(Kvl(c->boundingRect), port->clip);
    uint32_t mode = c->transferMode;
    // Modes 2 and 10 let what is behind show through. The fill is limited to the part of the
    // sprite inside the port's clip.
    if (mode != 2 && mode != 10) KvlFillRect(port, bounds, RgbOf(d->f.back), KvlTransferOf(kKvlModeCopy));
    // The fill needed the original mode; for the text itself, everything but 10 becomes mode 4.
    if (mode != 10) mode = 4;
    int32_t ok = 1;
    // Without the rte2 mask only the background and the bar are drawn, and that counts as success.
    if (d->rte2 != nullptr && port->image != nullptr) {
        KvlRect source{0, d->f.scrollTop, d->f.imageWidth, d->f.scrollTop + d->f.boxHeight};
        if (d->f.boxHeight <= 0) source.bottom = d->f.scrollTop + d->f.imageHeight;
        BlitterTransfer t{};
        t.mode = mode;
        t.level = c->blendLevel > 256 ? 256 : c->blendLevel;
        ColourRecord colour{{d->f.fore[0], d->f.fore[1], d->f.fore[2], 1}};
        t.colour = colour;
        KvlRect dst = Kvl(c->boundingRect);
        if (d->f.scrollTop <= 0) {
            ok = BlitWithMask(port->image, Intersect(dst, bounds), nullptr, nullptr, d->rte2, t, colour);
            (void)source;
        } else {
            // Rows above the scroll position are skipped: the sprite's pixels
            // go below that many rows of a scratch image, the mask is drawn
            // over it from its top and the rows below come back.
            const int32_t w = dst.right - dst.left, h = dst.bottom - dst.top, s = d->f.scrollTop;
            // With a scroll of 30 and a sprite of 100 x 50, the scratch is 100 x 80. The sprite's
            // pixels go to rows 30 to 79, the mask is drawn from row 0, and rows 30 to 79 are
            // copied back.
            KvlImage *scratch = w > 0 && h > 0 ? KvlImageNew(w, s + h, port->image->depth) : nullptr;
            // Failure is assumed until the blit answers, so a scratch image or port that can't be
            // made is reported below.
            ok = 0;
            if (scratch != nullptr) {
                KvlImageAttach(scratch, nullptr, port->image->colorTable);
                KvlPort *sp = KvlPortNew(scratch);
                if (sp != nullptr) {
                    KvlTransferRect(sp, KvlRect{0, s, w, s + h}, port->image, dst, nullptr, 0, 0,
                                    KvlTransferOf(kKvlModeCopy));
                    ok = BlitWithMask(scratch, KvlRect{0, 0, w, s + h}, nullptr, nullptr, d->rte2, t, colour);
                    KvlPortState keep;
                    KvlPortSave(port, &keep);
                    // The copy back covers the whole sprite, so the clip is narrowed to keep it
                    // off pixels outside the area being drawn.
                    KvlPortSetClip(port, bounds);
                    KvlTransferRect(port, dst, scratch, KvlRect{0, s, w, s + h}, nullptr, 0, 0,
                                    KvlTransferOf(kKvlModeCopy));
                    KvlPortRestore(port, &keep);
                    KvlPortDispose(sp);
                }
                // The colour table is borrowed from the port's image, so it is detached before the
                // scratch is disposed of.
                KvlImageAttach(scratch, nullptr, nullptr);
                KvlImageDispose(scratch);
            }
        }
        EngineSession *es = player != nullptr ? player->session : nullptr;
        // A failed blit doesn't replace an error the session already has, but a failure noted by
        // the graphics library is reported either way.
        if (es != nullptr && ((!ok && GetSessionError(es) == 0) || KvlGfxDrawingFailed())) {
            if (KvlGfxLastError() == kKvlGfxErrMemory) SetSessionError(es, kErrOutOfMemorySprite);
            else ReportMemberError(member, kErrCompositeRichText);
            // The failure is cleared once reported, or the next sprite drawn would be blamed for
            // it.
            KvlGfxClearError();
        }
    }
    DrawScrollbar(port, SpriteScrollbarOf(c));
    UnuseMember(member);
    return ok;
}

void RichTextScrollbarUpdate(ScorePlayer *player, SpriteChannel *c) {
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeRichText) return;
    RichTextTypeData *d = RichTextDataOf(member);
    // For a box that doesn't scroll the function returns before touching the flags.
    if (d->f.boxKind != kRichTextBoxScroll || !(c->stateFlags & kStateScrollBits)) return;
    SpriteScrollbar *bar = SpriteScrollbarOf(c);
    if ((c->stateFlags & kSpriteScrollUpdate) && bar == nullptr) {
        bar = new (std::nothrow) SpriteScrollbar{};
        if (bar != nullptr) bar->created = ++g_scrollbarsMade;
        c->kindArea[kTextSpriteScrollControl] = reinterpret_cast<SnvWord>(bar);
    }
    // Any queued update also moves an existing bar, where a field's bar moves only with
    // kSpriteScrollUpdate.
    if (bar != nullptr) {
        bar->x = Word(c, kTextSpriteScrollX);
        bar->y = Word(c, kTextSpriteScrollY);
        bar->length = Word(c, kTextSpriteScrollLength);
        // An image 300 high in a box of 120 can scroll by 180. One shorter than its box gives 0,
        // so no thumb is drawn.
        bar->maximum = std::max(d->f.imageHeight - d->f.boxHeight, 0);
        bar->page = 1;
        bar->value = d->f.scrollTop;
        bar->visible = Word(c, kTextSpriteScrollShown) != 0;
    }
    c->stateFlags &= ~kStateScrollBits;
}

void UpdateSpriteScrollbar(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr) return;
    if (c->drawKind == kDrawKindText) FieldScrollbarUpdate(player, c);
    else if (c->drawKind == kDrawKindRichText) RichTextScrollbarUpdate(player, c);
}

// Searches the channels in order and goes down into a nested player as soon as its channel is
// reached. The index returned belongs to *owner, which can be a nested player, so the two must be
// used together. Not found is -1 with a null owner.
int32_t FindControlSprite(ScorePlayer *player, const SpriteScrollbar *control, ScorePlayer **owner) {
    if (owner != nullptr) *owner = nullptr;
    if (player == nullptr || control == nullptr) return -1;
    for (int32_t i = 0; i < player->channelRecords; ++i) {
        SpriteChannel *c = PlayerChannel(player, i);
        if (c == nullptr) continue;
        if (((c->drawKind == kDrawKindText || c->drawKind == kDrawKindRichText) && SpriteScrollbarOf(c) == control) ||
            AnnexSpriteOwnsControl(player, c, control)) {
            if (owner != nullptr) *owner = player;
            return i;
        }
        if (ScorePlayer *nested = NestedPlayerOf(c)) {
            int32_t found = FindControlSprite(nested, control, owner);
            if (found >= 0) return found;
        }
    }
    return -1;
}

namespace {

// The scroll a part of a native control asks for: {mode, direction, value}
// of member message 27, the value -1 taking the event's own.
struct ControlScroll {
    int32_t mode, direction, value;
};
// Indexed by part - 1: part 3 gives mode 0, direction 1 and value 1, while part 7 gives mode 5
// with the value taken from the event.
constexpr ControlScroll kControlParts[] = {
    {2, 0, 0}, {2, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 1, 1}, {1, 0, 1}, {5, 0, -1},
};

} // namespace

// Answers 1 on every path, so a control event counts as consumed even when no sprite holds the
// control or the part is unknown.
int32_t RouteControlEvent(StageContext *stage, const HostEvent *event) {
    if (stage == nullptr || event == nullptr || stage->movie == nullptr || stage->movie->record == nullptr) return 1;
    // The control is only compared with those the sprites hold, never read.
    const auto *control = reinterpret_cast<const SpriteScrollbar *>(event->word[HE_EXTRA]);
    ScorePlayer *owner = nullptr;
    const int32_t index = FindControlSprite(stage->movie->record->player, control, &owner);
    // The channel is taken from the player the search named, since the index means nothing in the
    // stage's own player when the sprite is nested.
    SpriteChannel *c = index >= 0 && owner != nullptr ? PlayerChannel(owner, index) : nullptr;
    if (c == nullptr) return 1;
    if (g_editing.isEdited != nullptr && g_editing.isEdited(owner, c) && owner->record != nullptr &&
        owner->record->caret.visible)
        owner->record->caret.changed = 1;
    const uint32_t part = static_cast<uint32_t>(event->word[HE_KEY_CODE]);
    // Parts start at 1, and anything outside the table is dropped before it is used as an index.
    if (part < 1 || part > std::size(kControlParts)) return 1;
    const ControlScroll &scroll = kControlParts[part - 1];
    const int32_t value =
        scroll.value >= 0 ? scroll.value : static_cast<int32_t>(static_cast<intptr_t>(event->word[HE_CHARACTER]));
    CastMember *member = ChannelMember(owner, c);
    if (member == nullptr) return 1;
    // An Annex sprite hears the part as its own event, with the value.
    if (member->type == kMemberTypeAnnex)
        AnnexSpriteWantsEvent(owner, index + 1, AnnexControlEvent(static_cast<int32_t>(part)), value);
    else SendMemberOp(member, owner, kMemberOpScroll, scroll.mode, scroll.direction, value);
    // The player is updated at once, so the scroll shows without waiting for the next frame.
    UpdatePlayerByFlags(owner, kGoShowStage);
    return 1;
}
