/*
 * Gives the keyboard focus to a text or Annex sprite and takes it away again, keeping the stage's
 * focus fields, the FieldEditState, the member's selection and the movie record's caret in step.
 * SetKeyboardFocusSprite checks the sprite and starts the focus; a new focus first ends the old
 * one, and ending it resets the shared state. Editing steps work on a FieldCall, which pairs the
 * member's layout L with the shown layout W and has to be closed with FieldCallEnd.
 * InstallFieldEditing connects this to the event routing and to the drawing of text sprites.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "cast/cast_table.h"
#include "cast/field_member.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/text_edit.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/cursor_spec.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_events.h"
#include "score/double_byte_key.h"
#include "score/draw_pass.h"
#include "score/field_call.h"
#include "score/field_editing_hooks.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_cursor.h"
#include "score/sprite_setup.h"
#include "score/stage_context_hooks.h"
#include "score/text_sprites.h"

#include "platform/memory.h"
#include "platform/text_caret.h"

namespace {

constexpr int32_t kMovieEventFocusChanged = 29;
constexpr int32_t kAnnexFocusGained = 11;
constexpr int32_t kAnnexFocusLost = 12;
constexpr int32_t kScrollLines = 0;
constexpr int32_t kScrollToLine = 3;
constexpr int32_t kDirectionDown = 0;

// ---- the member operations of field and button members --------------------------------

// The most text a field's stored form takes (the STXT reader's bound).
constexpr int32_t kFieldTextCapacity = 0x7FFFFFF0;

// Null for a missing member or one of another type, so the operations below can answer a neutral
// value instead of reading another kind of data.
TextMemberData *TextDataOf(CastMember *member) {
    return member != nullptr && IsTextMemberType(member->type) ? TextMemberDataOf(member) : nullptr;
}

TextLayout *MemberLayout(CastMember *member) {
    TextMemberData *d = TextDataOf(member);
    if (d == nullptr) return nullptr;
    // The load may fill in d->layout, so the field is read again afterwards. If it is still null,
    // FieldCallFor refuses the member.
    if (d->layout == nullptr) LoadMemberIfNeeded(nullptr, member);
    return d->layout;
}
// Going through MemberLayout first makes sure the member is loaded before its scaled layout is
// asked for.
TextLayout *MemberShownLayout(CastMember *member, ScorePlayer *player) {
    return MemberLayout(member) != nullptr ? TextMemberScaledLayout(member, player) : nullptr;
}
// Only a field answers its stored kind. The 0 given for the rest keeps FieldScrollCaretIntoView
// from scrolling them, since it acts on kind 1 alone.
int32_t MemberFrameKind(CastMember *member) {
    TextMemberData *d = TextDataOf(member);
    return d != nullptr && member->type == kMemberTypeField ? d->frameKind : 0;
}
void MemberSelection(CastMember *member, int32_t *start, int32_t *end) {
    TextMemberData *d = TextDataOf(member);
    if (start != nullptr) *start = d != nullptr ? d->selStart : 0;
    if (end != nullptr) *end = d != nullptr ? d->selEnd : 0;
}
int32_t MemberReplace(ScorePlayer *player, CastMember *member, const char *text, int32_t start, int32_t end) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    // Tested before the length is narrowed to int32_t, where a longer string would wrap. Null text
    // counts as length 0 and passes, so the range is replaced with no bytes.
    if (n > static_cast<size_t>(kFieldTextCapacity)) return 0;
    return ReplaceTextMemberRange(player, member, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(n),
                                  start, end);
}
void MemberInsets(CastMember *member, int32_t out[4]) {
    if (TextDataOf(member) != nullptr) GetTextMemberInsets(member, out);
    else std::memset(out, 0, 4 * sizeof(int32_t));
}
// The 0 for other members makes FieldHasRoomFor refuse even one added byte.
int32_t MemberCapacity(CastMember *member) { return TextDataOf(member) != nullptr ? kFieldTextCapacity : 0; }
void MemberTextChanged(ScorePlayer *player, CastMember *member) {
    if (TextDataOf(member) == nullptr) return;
    // The scaled layout still holds the text from before the edit and would go on being shown if
    // it were kept.
    DropScaledTextLayout(member);
    CacheFieldTextHeight(player, member);
}

// The entries are positional and have to follow the field order of FieldMemberOps; two entries of
// the same signature that changed places would still compile.
const FieldMemberOps kBuiltinOps = {MemberLayout,
                                    MemberShownLayout,
                                    MemberFrameKind,
                                    MemberSelection,
                                    SetTextMemberSelection,
                                    GetTextMemberInsertPoint,
                                    SetTextMemberInsertPoint,
                                    MemberReplace,
                                    TextMemberScroll,
                                    MemberInsets,
                                    MemberCapacity,
                                    MemberTextChanged};
// One table serves every stage. A FieldCall points at it and does not copy it, so
// SetFieldMemberOps also changes the operations of a call that is open.
FieldMemberOps g_ops = kBuiltinOps;

// The test that StartFieldEdit, FieldCallFor and the movie-context operations apply before they
// touch a member's text.
bool IsTextMember(const CastMember *member) {
    return member != nullptr && (member->type == kMemberTypeField || member->type == kMemberTypeButton);
}

// Channel numbers here count from 1 and PlayerChannel counts from 0. With 48 channels, 1 gives
// index 0 and 48 gives index 47, while 0 and 49 give null; 0 is also the stage's value for no
// focus.
SpriteChannel *SpriteOf(ScorePlayer *player, int32_t channel) {
    if (player == nullptr || channel < 1 || channel > player->channelCount) return nullptr;
    return PlayerChannel(player, channel - 1);
}

CastMember *SpriteMember(ScorePlayer *player, int32_t channel) {
    SpriteChannel *sprite = SpriteOf(player, channel);
    return sprite != nullptr ? ChannelMember(player, sprite) : nullptr;
}

MovieRecord *RecordOf(ScorePlayer *player) { return player != nullptr ? player->record : nullptr; }

void HideWindowCaret() { KvlSetWindowCaret(nullptr, nullptr); }

const void *WindowOf(ScorePlayer *player) {
    return player != nullptr && player->stage != nullptr ? reinterpret_cast<const void *>(player->stage->window)
                                                         : nullptr;
}

// The text cursor over the sprite while it is edited, the default one after.
void ShowEditCursor(StageContext *stage, int32_t channel, int32_t number) {
    const CursorSpec spec{number, 0, 0, 0, 0};
    SetSpriteCursor(stage, channel, &spec);
}

// An Annex sprite hears that it gained or lost the focus as an event its
// actor takes under its interest flags.
int32_t OfferAnnexSpriteEvent(ScorePlayer *player, int32_t channel, int32_t event) {
    return AnnexSpriteWantsEvent(player, channel, event, 0);
}

// A player that is not ready becomes null, which TextMemberOf turns into a null member, so its
// callers need only one test.
ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    if (player == nullptr) player = ScorePlayerOfMovie(movie);
    return PlayerReady(player) ? player : nullptr;
}

CastMember *TextMemberOf(ScorePlayer *player, uint32_t ref) {
    if (player == nullptr || player->session == nullptr) return nullptr;
    CastMember *member = GetMemberByRef(player->session, ref);
    return IsTextMember(member) ? member : nullptr;
}

// The last step of both ways to end a focus. It resets bookkeeping only: the caller must already
// have reset the member's selection and caret, while focusPlayer and focusChannel still name the
// sprite.
void ClearFocus(StageContext *stage, FieldEditState *state) {
    state->buttonHeld = 0;
    state->handler = kFieldHandlerNone;
    // Has to run before focusChannel is zeroed below, or the sprite being left would keep the text
    // cursor.
    ShowEditCursor(stage, stage->focusChannel, kCursorSpecDefault);
    state->focusedMember[0] = state->focusedMember[1] = kFieldNoMember;
    state->composing = 0;
    state->pendingStyleSet = 0;
    // A first byte still waiting for its second must not join a key typed after the next focus.
    ResetDoubleByteKey();
    state->focusPlayer = nullptr;
    stage->focusState = kFieldFocusNone;
    stage->focusChannel = 0;
    stage->editingSprite = 0;
}

} // namespace

// ---- state and member operations -------------------------------------------------------

FieldEditState *FieldEditStateOf(StageContext *stage) {
    // The state is made on first use, so null comes back only for a null stage or when memory runs
    // out. Code that must not create it reads stage->fieldEdit directly.
    if (stage == nullptr) return nullptr;
    if (stage->fieldEdit == nullptr) {
        void *block = KvlNewPtrClear(sizeof(FieldEditState));
        if (block == nullptr) return nullptr;
        // Built in place in a block from KvlNewPtrClear, so it has to be released by
        // FreeFieldEditState and not with delete.
        auto *state = new (block) FieldEditState{};
        state->focusedMember[0] = state->focusedMember[1] = kFieldNoMember;
        state->pendingStyle = TextStyleDefault();
        state->typingStyle = TextStyleDefault();
        stage->fieldEdit = state;
    }
    return stage->fieldEdit;
}

void FreeFieldEditState(StageContext *stage) {
    if (stage == nullptr || stage->fieldEdit == nullptr) return;
    // Placement new needs the destructor called by hand before the block goes back. Nulling the
    // pointer afterwards lets FieldEditStateOf build a new state later.
    stage->fieldEdit->~FieldEditState();
    KvlDisposePtr(stage->fieldEdit);
    stage->fieldEdit = nullptr;
}

// The table is copied, so the caller's may go away after the call; null brings the built-in
// operations back.
void SetFieldMemberOps(const FieldMemberOps *ops) { g_ops = ops != nullptr ? *ops : kBuiltinOps; }
const FieldMemberOps *GetFieldMemberOps(void) { return &g_ops; }

// Gives the text area in stage coordinates. It prefers the rect stored when the sprite was set up
// and falls back on the bounding rect less the member's insets when that one is empty.
StageRect FieldSpriteTextRect(SpriteChannel *sprite, CastMember *member) {
    if (sprite == nullptr) return StageRect{};
    // Kind-area words 0..3 hold the text rect of a set-up text sprite and
    // word 6 the width of its scroll bar.
    StageRect r{static_cast<int32_t>(sprite->kindArea[0]), static_cast<int32_t>(sprite->kindArea[1]),
                static_cast<int32_t>(sprite->kindArea[2]), static_cast<int32_t>(sprite->kindArea[3])};
    if (r.right > r.left && r.bottom > r.top) {
        const int32_t bar = static_cast<int32_t>(sprite->kindArea[6]);
        // A bar that would use up the whole width is ignored. Left 10, right 110 and a bar of 16
        // give right 94, but a bar of 100 leaves right at 110.
        if (bar > 0 && r.right - bar > r.left) r.right -= bar;
        return r;
    }
    int32_t in[4] = {};
    if (member != nullptr) g_ops.insets(member, in);
    r = sprite->boundingRect;
    r.left += in[0];
    r.top += in[1];
    r.right -= in[2];
    r.bottom -= in[3];
    // Insets larger than the sprite give an empty rect, not an inverted one: a sprite from 0 to 8
    // with insets of 5 on both sides gives left 5 and right 3, and right is raised to 5.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// ---- the call context -----------------------------------------------------------------

bool FieldCallFor(StageContext *stage, ScorePlayer *player, int32_t channel, FieldCall *call) {
    *call = FieldCall{};
    // On false the call has just been reset and owns nothing, so callers use FieldCallEnd only
    // after true.
    if (stage == nullptr || player == nullptr) return false;
    SpriteChannel *sprite = SpriteOf(player, channel);
    CastMember *member = sprite != nullptr ? ChannelMember(player, sprite) : nullptr;
    if (!IsTextMember(member)) return false;
    TextLayout *L = g_ops.layout(member);
    if (L == nullptr) return false;
    FieldEditState *state = FieldEditStateOf(stage);
    if (state == nullptr) return false;
    TextLayout *shown = g_ops.shownLayout(member, player);
    TextLayout *W = L;
    bool own = false;
    // When the member is shown through a layout of its own, W is a copy owned by the call, and
    // edits do not touch the layout the member keeps. Otherwise W is L itself, and the edit
    // helpers below compare the two so as not to apply a change twice.
    if (shown != nullptr && shown != L) {
        W = TextLayoutCopy(shown, 0, TextLength(shown));
        if (W == nullptr) return false;
        own = true;
    }
    call->stage = stage;
    call->state = state;
    call->ops = &g_ops;
    call->player = player;
    call->channel = channel;
    call->sprite = sprite;
    call->member = member;
    call->L = L;
    call->W = W;
    call->ownW = own;
    call->rect = FieldSpriteTextRect(sprite, member);
    return true;
}

// Opens a call on the sprite that has the text focus, without ever creating the edit state. It
// also wants an event handler, which StartFieldEdit sets only at its end; that is why
// StartFieldEdit uses FieldCallFor while it places the caret.
bool FieldCallBegin(StageContext *stage, FieldCall *call) {
    *call = FieldCall{};
    if (stage == nullptr || stage->focusState != kFieldFocusText || stage->fieldEdit == nullptr) return false;
    FieldEditState *state = stage->fieldEdit;
    if (state->handler == kFieldHandlerNone || state->focusPlayer == nullptr) return false;
    return FieldCallFor(stage, state->focusPlayer, stage->focusChannel, call);
}

// Disposes only of a copied W; L stays with the member. Clearing both fields makes a second call
// do nothing.
void FieldCallEnd(FieldCall *call) {
    if (call->ownW && call->W != nullptr) TextLayoutDispose(call->W);
    call->W = nullptr;
    call->ownW = false;
}

int32_t FieldLength(const FieldCall &c) { return std::max(0, TextLength(c.L)); }
int32_t FieldCaret(const FieldCall &c) { return c.ops->insertPoint(c.member); }

void FieldSelection(const FieldCall &c, int32_t *start, int32_t *end) { c.ops->selection(c.member, start, end); }

void FieldSetSelection(FieldCall &c, int32_t start, int32_t end) {
    c.ops->setSelection(c.player, c.member, start, end);
}

void FieldSetInsertPoint(FieldCall &c, int32_t offset) { c.ops->setInsertPoint(c.player, c.member, offset); }

// The rect is relative to the text area, not to the stage, so callers add c.rect or compare it
// with the area's height. An empty rect counts as no caret.
bool FieldCaretRect(FieldCall &c, int32_t offset, KvlRect *out) {
    *out = KvlRect{};
    return TextCaretRect(nullptr, c.W, offset, out) != 0 && !KvlRectEmpty(*out);
}

// Updates the caret kept in the movie record, which DrawEditedCaret later turns into the window's
// caret. When the caret is being hidden the offset is ignored and the insert point stays where it
// was.
int32_t SetFieldCaretOf(ScorePlayer *player, int32_t channel, int32_t offset, int32_t visible) {
    MovieRecord *record = RecordOf(player);
    CastMember *member = SpriteMember(player, channel);
    if (record == nullptr || member == nullptr) return 0;
    if (record->caret.visible) HideWindowCaret();
    // DrawEditedCaret does nothing until this is set.
    record->caret.changed = 1;
    record->caret.visible = visible ? 1 : 0;
    record->caret.player = visible ? player : nullptr;
    // The record counts channels from 0: channel 5 is stored as 4. A hidden caret also stores 0,
    // so only the player and visible fields tell it from the first channel.
    record->caret.channel = visible ? channel - 1 : 0;
    if (visible) g_ops.setInsertPoint(player, member, offset);
    return 1;
}

namespace {

// The caret rect of the offset on the stage, clipped to the sprite.
bool SpriteCaretRect(FieldCall &c, int32_t offset, KvlRect *out) {
    KvlRect r{};
    *out = KvlRect{};
    if (!FieldCaretRect(c, offset, &r)) return false;
    // From text coordinates to the stage: a caret at 20 to 21 across and 0 to 12 down, in a text
    // rect whose left is 100 and top 50, lands at 120 to 121 and 50 to 62.
    KvlRect moved{r.left + c.rect.left, r.top + c.rect.top, r.right + c.rect.left, r.bottom + c.rect.top};
    KvlRect clip{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom};
    return KvlRectIntersect(moved, clip, out) && !KvlRectEmpty(*out);
}

} // namespace

// True as soon as some part of the caret lies inside the text rect; a caret that is partly cut off
// still counts.
bool FieldCaretInSprite(FieldCall &c, int32_t offset) {
    KvlRect r{};
    return SpriteCaretRect(c, offset, &r);
}

// Records the caret and places the window's caret at once, without waiting for the next draw. If
// the offset is scrolled out of the text rect only the window's caret is hidden; the record still
// says visible, so a later draw can bring it back.
void FieldShowCaret(FieldCall &c, int32_t offset) {
    SetFieldCaretOf(c.player, c.channel, offset, 1);
    KvlRect r{};
    if (SpriteCaretRect(c, offset, &r)) KvlSetWindowCaret(WindowOf(c.player), &r);
    else HideWindowCaret();
}

// The second hide is needed because SetFieldCaretOf hides the window's caret only when the record
// had it visible.
void FieldHideCaret(FieldCall &c) {
    SetFieldCaretOf(c.player, c.channel, FieldCaret(c), 0);
    HideWindowCaret();
}

void FieldRedraw(FieldCall &c) { MarkFieldChanged(c.stage, c.member); }

// The sum is made in 64 bits: a field holding 0x7FFFFFF0 bytes plus 16 more would overflow an
// int32_t and seem to fit.
bool FieldHasRoomFor(const FieldCall &c, int64_t added) {
    const int64_t capacity = c.ops->textCapacity(c.member);
    return static_cast<int64_t>(FieldLength(c)) + added <= capacity;
}

// Puts the same bytes into both layouts, or into neither when one insert fails. Room, insert point
// and redraw are left to the caller: see FieldHasRoomFor, FieldSetInsertPoint and FieldRedraw.
bool FieldInsertBytes(FieldCall &c, const uint8_t *bytes, int32_t n, int32_t offset) {
    if (n <= 0 || bytes == nullptr) return false;
    if (!TextInsert(c.L, bytes, n, offset)) return false;
    if (c.W != c.L && !TextInsert(c.W, bytes, n, offset)) {
        // Keep the two the same text: the shown copy is remade next time.
        TextDelete(c.L, offset, n);
        return false;
    }
    return true;
}

bool FieldAppendStyled(FieldCall &c, const uint8_t *bytes, int32_t n, const TextStyle &style) {
    if (n <= 0 || bytes == nullptr) return false;
    if (!TextAppendStyled(c.L, bytes, n, &style)) return false;
    if (c.W != c.L && !TextAppendStyled(c.W, bytes, n, &style)) {
        // Takes the bytes just appended off the end again: if 3 bytes brought the length to 10,
        // the delete starts at 7.
        TextDelete(c.L, TextLength(c.L) - n, n);
        return false;
    }
    return true;
}

// The result speaks for L alone, which is the member's text; a separate W is thrown away when the
// call ends.
bool FieldDeleteBytes(FieldCall &c, int32_t offset, int32_t n) {
    if (n <= 0) return false;
    const bool ok = TextDelete(c.L, offset, n) != 0;
    if (c.W != c.L) TextDelete(c.W, offset, n);
    return ok;
}

void FieldSetStyle(FieldCall &c, const TextStyle &style, int32_t offset, int32_t n) {
    if (n <= 0) return;
    TextStyle s = style;
    // Cleared on a local copy, so the font pointer of the caller's style reaches neither layout
    // and the style passed in stays as it was.
    s.font = nullptr;
    TextSetStyle(c.L, &s, offset, n);
    if (c.W != c.L) TextSetStyle(c.W, &s, offset, n);
}

// Takes a stage point. The test runs on W because the point refers to the text as it is shown;
// with the text rect's left at 100, h 130 tests at 30.
int32_t FieldHitAt(FieldCall &c, int32_t h, int32_t v) {
    int32_t line = 0;
    return TextHitTestEx(nullptr, c.W, h - c.rect.left, v - c.rect.top, &line, 0, 0);
}

namespace {

// The line at the top of a layout as its scroll word shows it.
int32_t TopLineOf(TextLayout *layout) {
    const int32_t lines = TextLineCount(nullptr, layout);
    int32_t top = 0;
    for (int32_t i = 0; i < lines; ++i) {
        int32_t y = 0;
        if (!TextLineTop(nullptr, layout, i, &y)) break;
        if (y > layout->scroll) break;
        top = i;
    }
    return top;
}

} // namespace

void FieldScroll(FieldCall &c, int32_t kind, int32_t direction, int32_t amount) {
    c.ops->scroll(c.player, c.member, kind, direction, amount);
    if (c.W == c.L) return;
    int32_t y = 0;
    if (TextLineTop(nullptr, c.W, TopLineOf(c.L), &y)) SetTextLayoutTag(c.W, y);
}

// Works in two parts: a caret below the text area is reached line by line, one above it with a
// single jump to its line. The result is 1 in either case, also for members that do not scroll.
int32_t FieldScrollCaretIntoView(FieldCall &c, int32_t offset) {
    if (c.ops->frameKind(c.member) != 1) return 1;
    const int32_t height = c.rect.bottom - c.rect.top;
    const int32_t lines = std::max(1, TextLineCount(nullptr, c.W));
    KvlRect r{};
    // Each turn moves one line, so the text's line count bounds the walk.
    for (int32_t turn = 0; turn <= lines; ++turn) {
        if (!FieldCaretRect(c, offset, &r) || r.bottom <= height) break;
        const int32_t before = c.W->scroll;
        FieldScroll(c, kScrollLines, kDirectionDown, 1);
        // A scroll that changes nothing has reached its limit, and further turns would not help.
        if (c.W->scroll == before) break;
    }
    if (FieldCaretRect(c, offset, &r) && r.top < 0) {
        // The line is looked up in L because the scroll operation works on the member's own
        // layout.
        const int32_t line = TextLineOfOffset(nullptr, c.L, offset);
        if (line >= 0) FieldScroll(c, kScrollToLine, 1, line);
    }
    return 1;
}

// ---- focus -------------------------------------------------------------------------------

void MarkFieldChanged(StageContext *stage, CastMember *member) {
    if (member == nullptr) return;
    // The player being edited comes first, as it need not be the stage's own; the stage's player
    // stands in when nothing has the focus.
    ScorePlayer *player = stage != nullptr && stage->fieldEdit != nullptr && stage->fieldEdit->focusPlayer != nullptr
                              ? stage->fieldEdit->focusPlayer
                              : (stage != nullptr ? stage->player : nullptr);
    // Brings the member's cached layout and height up to date before the change is reported. This
    // is the one operation that a replaced table may leave null; the others are called without a
    // test.
    if (g_ops.textChanged != nullptr) g_ops.textChanged(player, member);
    MemberChanged(player, member, kChangeAttributes | kChangeMedia);
    if (player == nullptr || player->stage == nullptr) return;
    // The sprite that shows the member is drawn again in the next pass.
    if (stage != nullptr) {
        SpriteChannel *sprite = SpriteOf(player, stage->focusChannel);
        if (sprite != nullptr && sprite->member == member)
            AddUpdateRect(&player->stage->update, sprite->boundingRect, 0);
    }
    UpdatePlayerByFlags(player, kGoShowStage);
}

// The result is the kind of focus the sprite can take, 0 for none, and can be passed on as the
// mode of SetKeyboardFocusSprite. A channel that draws nothing is refused even if its editable
// flag is set, and the editable flag wins over the Annex test. flagOut can become 1 only for a
// text sprite.
int32_t SpriteTakesKeyboard(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t *flagOut) {
    if (flagOut != nullptr) *flagOut = 0;
    if (player == nullptr) player = ScorePlayerOfMovie(movie);
    SpriteChannel *sprite = SpriteOf(player, channel);
    if (sprite == nullptr || sprite->drawKind == kDrawKindNone) return 0;
    if (sprite->eventFlags & kSpriteEditableText) {
        if (flagOut != nullptr) *flagOut = (sprite->eventFlags & kSpriteEditableByRecord) ? 1 : 0;
        return kFieldFocusText;
    }
    if (sprite->drawKind == kDrawKindAnnex && AnnexSpriteTakesFocus(sprite, nullptr)) return kFieldFocusAnnex;
    return 0;
}

// Moves the text focus to the sprite, either with the caret where the member last had it or with
// the whole text selected. The caller has already checked that the sprite is editable; here only
// the member's type is tested.
void StartFieldEdit(StageContext *stage, ScorePlayer *player, int32_t channel, CastMember *member, int32_t selectAll) {
    FieldEditState *state = FieldEditStateOf(stage);
    if (state == nullptr || !IsTextMember(member)) return;
    if (stage->focusState == kFieldFocusText && state->focusPlayer != nullptr) {
        CastMember *previous = SpriteMember(state->focusPlayer, stage->focusChannel);
        if (previous != nullptr)
            SetFieldCaretOf(state->focusPlayer, stage->focusChannel, g_ops.insertPoint(previous), 0);
    }
    // Has to come before the new values are written, since ending an edit resets the same fields.
    if (stage->focusState != kFieldFocusNone) EndFieldEdit(stage);

    // A button leaves kFieldNoMember in place, which is why SetKeyboardFocusSprite compares a
    // button through the sprite's member pointer.
    if (member->type == kMemberTypeField) {
        const uint32_t ref = MemberRefToMovieRef(RecordOf(player), member->ref);
        // The low half goes first: a movie reference of 0x00020005 is stored as 5 and 2.
        state->focusedMember[0] = static_cast<uint16_t>(ref & 0xFFFF);
        state->focusedMember[1] = static_cast<uint16_t>(ref >> 16);
    }
    stage->focusState = kFieldFocusText;
    stage->focusChannel = channel;
    stage->editingSprite = channel;
    state->focusPlayer = player;
    state->buttonHeld = 0;
    state->composing = 0;
    state->pendingStyleSet = 0;
    ShowEditCursor(stage, channel, kCursorSpecText);

    FieldCall c;
    if (FieldCallFor(stage, player, channel, &c)) {
        const int32_t length = FieldLength(c);
        if (!selectAll) {
            int32_t caret = FieldCaret(c);
            // A negative insert point means the member has none yet, and the caret starts before
            // the first character.
            if (caret < 0) {
                FieldSetInsertPoint(c, 0);
                caret = 0;
            }
            FieldShowCaret(c, caret);
        } else {
            // The anchor spans the same range as the selection, 0 to the length.
            state->anchor[0] = 0;
            state->anchor[1] = length;
            FieldSetSelection(c, 0, length);
            FieldSetInsertPoint(c, length);
            // Empty text has nothing to highlight, so it gets a caret; otherwise the selection
            // stands in for it.
            if (length == 0) FieldShowCaret(c, 0);
            else FieldHideCaret(c);
        }
        FieldCallEnd(&c);
    }
    // Set last, even when no call could be opened above. From here on FieldCallBegin accepts this
    // stage.
    state->handler = kFieldHandlerCaret;
    MarkFieldChanged(stage, member);
}

void FocusAnnexSprite(StageContext *stage, ScorePlayer *player, int32_t channel, CastMember *member) {
    FieldEditState *state = FieldEditStateOf(stage);
    if (state == nullptr) return;
    // Focusing the same sprite again must not send it a lost event followed by a gained one.
    if (stage->focusState == kFieldFocusAnnex && stage->focusChannel == channel && state->focusPlayer == player) return;
    if (stage->focusState != kFieldFocusNone) EndFieldEdit(stage);
    if (member != nullptr) {
        const uint32_t ref = MemberRefToMovieRef(RecordOf(player), member->ref);
        state->focusedMember[0] = static_cast<uint16_t>(ref & 0xFFFF);
        state->focusedMember[1] = static_cast<uint16_t>(ref >> 16);
    }
    stage->focusState = kFieldFocusAnnex;
    stage->focusChannel = channel;
    state->focusPlayer = player;
    // Sent after the focus fields are set, so the actor already finds its sprite focused when it
    // takes the event.
    OfferAnnexSpriteEvent(player, channel, kAnnexFocusGained);
}

namespace {

// Ends the edit without asking for a redraw: for the text sprites' set-up
// and release, which run inside the frame's sprite pass.
void EndFieldEditQuietly(StageContext *stage) {
    // Resets the selection and the caret as EndFieldEdit does, but leaves out MarkFieldChanged and
    // sends an Annex sprite no lost event. A stage without a state has never had an edit, and none
    // is created for it.
    FieldEditState *state = stage != nullptr ? stage->fieldEdit : nullptr;
    if (state == nullptr) return;
    if (stage->focusState == kFieldFocusText) {
        CastMember *member = SpriteMember(state->focusPlayer, stage->focusChannel);
        if (IsTextMember(member)) {
            g_ops.setSelection(state->focusPlayer, member, 0, 0);
            SetFieldCaretOf(state->focusPlayer, stage->focusChannel, 0, 0);
        }
        HideWindowCaret();
    }
    ClearFocus(stage, state);
}

StageContext *StageOfPlayer(ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->stage : nullptr;
}

int32_t SpriteIsEdited(ScorePlayer *player, SpriteChannel *channel) {
    StageContext *stage = StageOfPlayer(player);
    if (stage == nullptr || channel == nullptr || stage->fieldEdit == nullptr) return 0;
    return stage->focusState == kFieldFocusText && stage->fieldEdit->focusPlayer == player &&
                   stage->focusChannel == channel->channelIndex + 1
               ? 1
               : 0;
}

// Neither this nor EditedSpriteReleased looks at the channel: both act on whatever the stage has
// in focus, so they rely on being called for the edited sprite. While it stays editable, the
// changed mark has the next draw place the caret again, as the text rect may have moved.
void EditedSpriteSetUp(ScorePlayer *player, SpriteChannel *, int32_t editable) {
    StageContext *stage = StageOfPlayer(player);
    if (!editable) EndFieldEditQuietly(stage);
    else if (player->record != nullptr) player->record->caret.changed = 1;
}

void EditedSpriteReleased(ScorePlayer *player, SpriteChannel *) {
    HideWindowCaret();
    EndFieldEditQuietly(StageOfPlayer(player));
}

// Matches the window's caret to the record while the sprite is drawn, using the layout and text
// rect of that very draw. It does so once for each change and not on every frame.
void DrawEditedCaret(ScorePlayer *player, KvlPort *, SpriteChannel *channel, const KvlRect &textRect,
                     TextLayout *layout) {
    MovieRecord *record = RecordOf(player);
    if (record == nullptr || !record->caret.changed) return;
    CastMember *member = ChannelMember(player, channel);
    const int32_t caret = member != nullptr ? g_ops.insertPoint(member) : -1;
    // Leaves the changed mark set, so a later draw tries again.
    if (caret < 0) return;
    KvlRect r{}, out{};
    if (record->caret.visible && layout != nullptr && TextCaretRect(nullptr, layout, caret, &r) &&
        KvlRectIntersect(
            KvlRect{r.left + textRect.left, r.top + textRect.top, r.right + textRect.left, r.bottom + textRect.top},
            textRect, &out) &&
        !KvlRectEmpty(out))
        KvlSetWindowCaret(WindowOf(player), &out);
    else HideWindowCaret();
    record->caret.changed = 0;
}

} // namespace

// Ends whatever focus the stage has. The member and the sprite are dealt with first and ClearFocus
// comes last, because every step before it finds its target through focusPlayer and focusChannel.
void EndFieldEdit(StageContext *stage) {
    if (stage == nullptr) return;
    FieldEditState *state = FieldEditStateOf(stage);
    if (state == nullptr) {
        // Without memory for a state there is nothing more to reset than the stage's own mark.
        stage->focusState = kFieldFocusNone;
        return;
    }
    ScorePlayer *player = state->focusPlayer;
    if (stage->focusState == kFieldFocusAnnex) {
        OfferAnnexSpriteEvent(player, stage->focusChannel, kAnnexFocusLost);
    } else if (stage->focusState == kFieldFocusText) {
        CastMember *member = SpriteMember(player, stage->focusChannel);
        if (IsTextMember(member)) {
            g_ops.setSelection(player, member, 0, 0);
            SetFieldCaretOf(player, stage->focusChannel, 0, 0);
            // Drawn again so that the highlight goes away; a member no longer on the stage needs
            // no redraw. MarkFieldChanged reads the focus fields, so it has to precede ClearFocus.
            if (IsMemberOnStage(player, member->ref)) MarkFieldChanged(stage, member);
        }
        HideWindowCaret();
    }
    ClearFocus(stage, state);
}

// The end that is not forced: a sprite that can still take the keyboard keeps the focus, so an
// edit stops here only once its sprite has stopped being editable or has gone.
void ReleaseTextEditFocus(StageContext *stage) {
    if (stage == nullptr || stage->focusState == kFieldFocusNone) return;
    ScorePlayer *player = stage->fieldEdit != nullptr ? stage->fieldEdit->focusPlayer : nullptr;
    if (SpriteTakesKeyboard(nullptr, player, stage->focusChannel, nullptr) == 0) EndFieldEdit(stage);
}

// Returns 1 only when a focus was given; refusals, and a text sprite that is already being edited,
// give 0. The mode names the kind of focus wanted and has to suit the sprite.
int32_t SetKeyboardFocusSprite(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t selectAll,
                               int32_t mode) {
    FieldEditState *state = FieldEditStateOf(stage);
    if (state == nullptr || player == nullptr) return 0;
    SpriteChannel *sprite = SpriteOf(player, channel);
    CastMember *member = sprite != nullptr ? ChannelMember(player, sprite) : nullptr;
    if (stage->focusState == kFieldFocusText && stage->focusChannel == channel && state->focusPlayer == player) {
        const uint32_t ref = member != nullptr ? MemberRefToMovieRef(RecordOf(player), member->ref) : 0;
        // The channel may show another member than when the edit began. A field is compared by its
        // movie reference, which StartFieldEdit stored, and a button by the sprite's pointer.
        const bool same = member != nullptr &&
                          (member->type == kMemberTypeField
                               ? state->focusedMember[0] == (ref & 0xFFFF) && state->focusedMember[1] == (ref >> 16)
                               : sprite->member == member);
        // Leaves the caret and selection of the running edit untouched.
        if (same) return 0;
        // The sprite now shows a different member, so the edit starts afresh with all of its text
        // selected, whatever the caller asked for.
        selectAll = 1;
    }
    if (sprite == nullptr || member == nullptr) return 0;
    if (mode == kFieldFocusText) {
        if (!(sprite->eventFlags & kSpriteEditableText) || !IsTextMember(member)) return 0;
        StartFieldEdit(stage, player, channel, member, selectAll);
    } else if (mode == kFieldFocusAnnex) {
        if (SpriteTakesKeyboard(nullptr, player, channel, nullptr) != kFieldFocusAnnex) return 0;
        FocusAnnexSprite(stage, player, channel, member);
    } else {
        return 0;
    }
    // Reported after the focus has moved, so whoever hears of it finds the new state in place.
    // Refused requests have returned by now and send nothing.
    if (player->record != nullptr && player->record->movie != nullptr)
        SendMovieEvent(player->record->movie, kMovieEventFocusChanged, channel);
    return 1;
}

// ---- movie-context operations ------------------------------------------------------------

int32_t SetFieldCaret(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t offset, int32_t visible) {
    // The scope lasts until the function returns and is opened before the player is looked up; the
    // operations below keep to the same order.
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    if (player == nullptr) return 0;
    return SetFieldCaretOf(player, channel, offset, visible);
}

// Writes the member's current selection back to itself, so that the set operation runs again with
// the same range, and has the caret placed again at the next draw.
int32_t RefreshFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    if (member == nullptr) return 0;
    if (player->record != nullptr) player->record->caret.changed = 1;
    int32_t start = 0, end = 0;
    g_ops.selection(member, &start, &end);
    return g_ops.setSelection(player, member, start, end);
}

int32_t SetFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t start, int32_t end) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    return member != nullptr ? g_ops.setSelection(player, member, start, end) : 0;
}

int32_t GetFieldSelection(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t *start, int32_t *end) {
    // Cleared first, so a failed call leaves an empty selection at 0 and not the caller's old
    // values.
    if (start != nullptr) *start = 0;
    if (end != nullptr) *end = 0;
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    if (member == nullptr) return 0;
    g_ops.selection(member, start, end);
    return 1;
}

int32_t SetFieldInsertPoint(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t offset) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    return member != nullptr ? g_ops.setInsertPoint(player, member, offset) : 0;
}

// Answers -1 when there is no such text member, as 0 is a valid insert point.
int32_t GetFieldInsertPoint(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    return member != nullptr ? g_ops.insertPoint(member) : -1;
}

int32_t SendFieldTextMessage(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t kind, int32_t direction,
                             int32_t amount) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    if (member == nullptr) return 0;
    g_ops.scroll(player, member, kind, direction, amount);
    // The scroll operation's own result is not used; success is read from the session's error.
    return GetSessionError(player->session) == 0 ? 1 : 0;
}

int32_t ReplaceFieldCharRange(EngineMovie *movie, ScorePlayer *player, uint32_t ref, const char *text, int32_t start,
                              int32_t end) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    CastMember *member = TextMemberOf(player, ref);
    // Null text is passed as an empty string, which removes the range.
    return member != nullptr ? g_ops.replaceRange(player, member, text != nullptr ? text : "", start, end) : 0;
}

// Returns the text offset at the point and gives the character number in index; the two differ
// once the text holds double-byte characters. A miss returns -1 and leaves index at -1.
int32_t FieldCharAtPoint(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, uint32_t *ref, int32_t *index) {
    // The old value is read here, so the caller must have set it. Its low half is kept and the
    // high half filled with ones: 0x00020005 becomes 0xFFFF0005.
    if (ref != nullptr) *ref = (*ref & 0xFFFFu) | 0xFFFF0000u;
    if (index != nullptr) *index = -1;
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    if (player == nullptr) return -1;
    ScorePlayer *hitPlayer = nullptr;
    int32_t channel = -1;
    if (!FindTopSpriteAtPoint(player, h, v, &hitPlayer, &channel, 0x80FF) || hitPlayer == nullptr || channel < 0)
        return -1;
    // This channel counts from 0 already, unlike those given to SpriteOf, and it belongs to
    // hitPlayer, which may not be the player asked.
    SpriteChannel *sprite = PlayerChannel(hitPlayer, channel);
    CastMember *member = sprite != nullptr ? ChannelMember(hitPlayer, sprite) : nullptr;
    if (member == nullptr || member->type != kMemberTypeField) return -1;
    TextLayout *shown = g_ops.shownLayout(member, hitPlayer);
    if (shown == nullptr) return -1;
    const StageRect r = FieldSpriteTextRect(sprite, member);
    int32_t offset = 0, line = 0;
    int32_t character = TextHitTest(nullptr, shown, h - r.left, v - r.top, &offset, &line);
    if (character < 0) return -1;
    // A point past the end of a wrapped line hits the start of the next one:
    // it belongs to the character before.
    const int32_t holder = TextLineOfOffset(nullptr, shown, offset);
    if (holder >= 0 && line < holder && character > 0) {
        --character;
        // Moves by a whole character, since subtracting 1 could end up inside a double-byte one.
        offset = TextPrevCharOffset(shown, offset);
    }
    if (ref != nullptr) *ref = member->ref;
    if (index != nullptr) *index = character;
    return offset;
}

// ---- the event routing's hooks ----------------------------------------------------------------

namespace {

int32_t HookOffer(StageContext *stage, const HostEvent *event) {
    if (event == nullptr) return 0;
    // The handler takes an event it may write to, so it gets a copy and the caller's stays
    // unchanged. The two hooks below do the same.
    HostEvent copy = *event;
    return OfferFieldEvent(stage, &copy);
}

int32_t HookTypeKey(StageContext *stage, const HostEvent *event) {
    if (event == nullptr) return 0;
    HostEvent copy = *event;
    return FieldKeyEvent(stage, &copy);
}

int32_t HookTextInput(StageContext *stage, const HostEvent *event) {
    if (event == nullptr) return 0;
    HostEvent copy = *event;
    return FieldTextInputEvent(stage, &copy);
}

int32_t HookTakesKeyboard(ScorePlayer *player, int32_t channel) {
    // Folds the two kinds of focus into a plain yes, since the routing asks only whether the
    // keyboard is taken.
    return SpriteTakesKeyboard(nullptr, player, channel, nullptr) != 0 ? 1 : 0;
}

void HookSetFocus(StageContext *stage, ScorePlayer *player, int32_t channel) {
    if (stage == nullptr) return;
    if (channel <= 0) {
        EndFieldEdit(stage);
        return;
    }
    const int32_t mode = SpriteTakesKeyboard(nullptr, player, channel, nullptr);
    // The kind found is used as the mode. A sprite that takes no keyboard leaves the present focus
    // alone, and the 0 for selectAll keeps the member's own insert point.
    if (mode != 0) SetKeyboardFocusSprite(stage, player, channel, 0, mode);
}

void HookEndEdit(StageContext *stage, int32_t forced) {
    if (forced) EndFieldEdit(stage);
    else ReleaseTextEditFocus(stage);
}

int32_t HookFocusSprite(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t selectAll, int32_t mode) {
    return SetKeyboardFocusSprite(stage, player, channel, selectAll, mode);
}

} // namespace

// Has to run before events can reach a field, as GetFieldEditingHooks answers null until then. The
// first table may be local because it is copied, and calling this again only installs the same
// functions once more.
void InstallFieldEditing(void) {
    FieldEditingHooks hooks{};
    hooks.offerEvent = HookOffer;
    hooks.typeKey = HookTypeKey;
    hooks.textInput = HookTextInput;
    hooks.takesKeyboard = HookTakesKeyboard;
    hooks.setFocus = HookSetFocus;
    hooks.endEdit = HookEndEdit;
    hooks.focusSprite = HookFocusSprite;
    SetFieldEditingHooks(&hooks);
    TextSpriteEditingHooks sprites{};
    sprites.isEdited = SpriteIsEdited;
    sprites.setUp = EditedSpriteSetUp;
    sprites.released = EditedSpriteReleased;
    sprites.drawCaret = DrawEditedCaret;
    SetTextSpriteEditingHooks(&sprites);
    InstallTextMemberSpriteHooks(); // the members reach their sprites' drawing
}
