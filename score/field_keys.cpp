/*
 * Turns mouse, key and text input events into edits, caret moves and selections in an editable
 * text field. An entry point opens a FieldCall for the stage, runs a handler on it and closes it
 * again. The edit state's handler value picks the function for the next event: caret, selection,
 * drag or word drag. The caret and selection handlers pass an event to each other when the current
 * selection does not suit their mode, so a change of mode must leave the selection and the handler
 * value in agreement. Typing and pasting share one insertion routine, while input method text has
 * its own path that keeps a marked composition range.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cast/members.h"
#include "cast/text_clipboard.h"
#include "cast/text_edit.h"
#include "chunkfile/movie_record.h"
#include "score/field_call.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/text_caret.h"
#include "platform/text_chars.h"
#include "platform/ui.h"

namespace {

// Mouse events come in two sets of codes, 1 to 3 and 5 to 7. The IsMouse and IsDoubleClick helpers
// below treat both sets alike.
constexpr int32_t kEventMouseUp = 1, kEventMouseDown = 2, kEventDoubleClick = 3;
constexpr int32_t kEventSecondUp = 5, kEventSecondDown = 6, kEventSecondDouble = 7;
constexpr int32_t kEventMouseMoved = 9, kEventKeyDown = 10, kEventKeyUp = 11, kEventTextInput = 29;
constexpr uint32_t kModShift = 0x01, kModCommand = 0x10;
constexpr int32_t kScrollLines = 0, kScrollPage = 1, kScrollEnds = 2;
constexpr int32_t kUp = 1, kDown = 0;
constexpr uint8_t kCompositionMark = 0x01; // face 2 bit of the text being composed

int32_t Type(const HostEvent *e) { return static_cast<int32_t>(e->word[HE_TYPE]); }
// Going through intptr_t keeps the sign of a coordinate, so a pointer left of or above the origin
// stays negative.
int32_t X(const HostEvent *e) { return static_cast<int32_t>(static_cast<intptr_t>(e->word[HE_X])); }
int32_t Y(const HostEvent *e) { return static_cast<int32_t>(static_cast<intptr_t>(e->word[HE_Y])); }
uint32_t Mods(const HostEvent *e) { return static_cast<uint32_t>(e->word[HE_MODIFIERS]); }
int32_t KeyCode(const HostEvent *e) { return static_cast<int32_t>(e->word[HE_KEY_CODE] & 0xFF); }
uint32_t Character(const HostEvent *e) { return static_cast<uint32_t>(e->word[HE_CHARACTER] & 0xFFFF); }
bool IsMouseUp(int32_t t) { return t == kEventMouseUp || t == kEventSecondUp; }
bool IsMouseDown(int32_t t) { return t == kEventMouseDown || t == kEventSecondDown; }
bool IsDoubleClick(int32_t t) { return t == kEventDoubleClick || t == kEventSecondDouble; }
// The extra word is a pointer only for text input events. For key events KeyBytes compares the
// same word with 2, so it must not be dereferenced there.
SnvWord *InputRecord(const HostEvent *e) { return reinterpret_cast<SnvWord *>(e->word[HE_EXTRA]); }

// The bytes a key types: two for a joined double-byte character.
int32_t KeyBytes(const HostEvent *e, uint8_t out[2]) {
    const uint32_t c = Character(e);
    // No character leaves `out` unset, so callers have to look at the count before they read the
    // bytes.
    if (c == 0) return 0;
    // The high byte goes first: 0x82A0 gives 0x82, 0xA0. An extra word of 2 forces two bytes even
    // when the high one is zero.
    if (e->word[HE_EXTRA] == 2 || c > 0xFF) {
        out[0] = static_cast<uint8_t>(c >> 8);
        out[1] = static_cast<uint8_t>(c);
        return 2;
    }
    out[0] = static_cast<uint8_t>(c);
    return 1;
}

// Mouse handling asks the keyboard for Shift through this, while the key handlers read it from the
// event's modifier word.
bool ShiftKeyDown() { return KvlIsKeyDown(kKeyShift) != 0; }

// Keys that CaretKey answers with 0 when the field has no text, leaving them unhandled.
bool IsTextKey(int32_t key) {
    switch (key) {
    case kKeyForwardDelete:
    case kKeyHome:
    case kKeyEnd:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyRight:
    case kKeyDown:
    case kKeyUp: return true;
    default: return false;
    }
}

// Keys that collapse a selection in SelectionKey, or extend it when Shift is held, rather than
// replacing its text.
bool IsMovementKey(int32_t key) {
    switch (key) {
    case kKeyHome:
    case kKeyEnd:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyLeft:
    case kKeyRight:
    case kKeyDown:
    case kKeyUp: return true;
    default: return false;
    }
}

// Frame kind 1 is treated as the scrolling one. Kind 3 gets the opposite treatment in InsertTyped,
// where text that does not fit is taken out again.
bool Scrolling(const FieldCall &c) { return c.ops->frameKind(c.member) == 1; }

// Edit shortcuts are the movie's setting; a movie without its record keeps them on.
bool EditShortcutsEnabled(const FieldCall &c) {
    const MovieRecord *record = c.player != nullptr ? c.player->record : nullptr;
    return record == nullptr || record->fileInfo.editShortcutsEnabled != 0;
}

int32_t KeyboardScript() { return KvlKeyboardScript(); }

// The hit one line up or down from an offset at an x of its caret rect; -1 when none.
int32_t HitOnLine(FieldCall &c, int32_t line, int32_t x) {
    // A line outside the layout is a normal case here: VerticalTarget turns the -1 into the start
    // or the end of the text.
    if (line < 0 || line >= TextLineCount(nullptr, c.W)) return -1;
    int32_t at = line;
    return TextHitTestEx(nullptr, c.W, x, 0, &at, line, 1);
}

int32_t VerticalTarget(FieldCall &c, int32_t from, int32_t lines, bool rightEdge) {
    KvlRect r{};
    const int32_t line = TextLineOfOffset(nullptr, c.W, from);
    // An offset the layout puts on no line is counted as being on the last one.
    const int32_t target = (line < 0 ? TextLineCount(nullptr, c.W) - 1 : line) + lines;
    const int32_t x = FieldCaretRect(c, from, &r) ? (rightEdge ? r.right : r.left) : 0;
    int32_t hit = HitOnLine(c, target, std::max(0, x));
    if (hit < 0) return lines > 0 ? FieldLength(c) : 0;
    // A hit at the far end of a line can be the offset where the next line begins. Stepping back
    // over the blank or line end keeps the result on the target line.
    if (TextLineOfOffset(nullptr, c.W, hit) != target) hit = BackOverLineEnd(c.L, hit);
    return hit;
}

int32_t Dispatch(FieldCall &c, HostEvent *e);
int32_t CaretEvent(FieldCall &c, HostEvent *e);
int32_t SelectionEvent(FieldCall &c, HostEvent *e);
int32_t DragEvent(FieldCall &c, HostEvent *e, bool byWords);
int32_t TextInputEvent(FieldCall &c, HostEvent *e);
int32_t InsertTyped(FieldCall &c, const uint8_t *bytes, int32_t n, int32_t offset, bool moveCaret,
                    const std::vector<ClipboardStyleSpan> *styles = nullptr);

// ---- the clipboard ------------------------------------------------------------------------

// The selected text goes on the clipboard as 'TEXT' with its style runs
// beside it as 'styl'.
bool CopySelection(FieldCall &c, int32_t start, int32_t end) {
    // An empty range is turned away before the clipboard is opened, so what it holds is left
    // alone.
    if (end <= start || !KvlClipboardOpen()) return false;
    std::vector<char> text(static_cast<size_t>(end - start) + 1);
    const int32_t n = TextCopyRange(c.L, start, end - start, text.data(), static_cast<int32_t>(text.size()));
    std::vector<uint8_t> styles;
    // Only the n bytes reported as copied are put on the clipboard, not the whole buffer. If
    // emptying fails, nothing is put.
    bool ok = KvlClipboardEmpty() && KvlClipboardPut(kKvlClipText, text.data(), static_cast<size_t>(std::max(0, n)));
    // The styles cover start to start + n, the text really copied. A failure to store them makes
    // the whole copy report false, which also keeps a cut from deleting the text.
    if (ok && n > 0 && WriteClipboardStyles(c.L, start, start + n, &styles))
        ok = KvlClipboardPut(kKvlClipStyles, styles.data(), styles.size());
    KvlClipboardClose();
    return ok;
}

// The clipboard's text and the styles that go with it; false when it cannot
// be opened or holds no text. Styles that are missing or damaged leave
// `styles` empty: the text is then pasted in the style at the caret.
bool ClipboardText(std::vector<uint8_t> *out, std::vector<ClipboardStyleSpan> *styles) {
    out->clear();
    styles->clear();
    if (!KvlClipboardOpen()) return false;
    bool ok = KvlClipboardGet(kKvlClipText, out);
    std::vector<uint8_t> styl;
    // Both formats are fetched in one opening of the clipboard, so they belong together. Parsing
    // waits until it is closed.
    const bool hasStyles = ok && KvlClipboardGet(kKvlClipStyles, &styl);
    KvlClipboardClose();
    // The text ends at a NUL a writer may have put after it.
    if (ok) {
        // Without a NUL, find gives the end and the erase removes nothing. This comes before the
        // styles are read because they are checked against the shortened length.
        auto nul = std::find(out->begin(), out->end(), uint8_t{0});
        out->erase(nul, out->end());
    }
    // The size test protects the cast to int32_t. A longer text comes back without styles, and
    // Paste then refuses it for its size.
    if (hasStyles && out->size() <= static_cast<size_t>(INT32_MAX))
        ReadClipboardStyles(styl.data(), styl.size(), static_cast<int32_t>(out->size()), styles);
    return ok;
}

// Pastes at the caret, replacing [start, end) first when it is a range.
// A text that would not fit the member's stored form is refused with a beep.
int32_t Paste(FieldCall &c, int32_t start, int32_t end) {
    std::vector<uint8_t> text;
    std::vector<ClipboardStyleSpan> styles;
    // The answer is 1 even when nothing is pasted, so the shortcut still counts as handled.
    if (!EditShortcutsEnabled(c) || !ClipboardText(&text, &styles)) return 1;
    // Only the net growth needs room: 12 bytes pasted over a selection of 10 ask for 2. The test
    // comes before the deletion, so a refused paste leaves the selected text in place.
    const int64_t removed = end > start ? end - start : 0;
    if (text.empty()) return 1;
    if (text.size() > static_cast<size_t>(INT32_MAX) ||
        !FieldHasRoomFor(c, static_cast<int64_t>(text.size()) - removed)) {
        KvlBeep();
        return 1;
    }
    if (removed > 0) {
        // The style has to be read before the range is deleted. InsertTyped then gives it to the
        // new bytes, so the pasted text starts from the look of what it replaces.
        c.state->pendingStyle = *TextStyleAt(c.L, start);
        c.state->pendingStyleSet = 1;
        FieldDeleteBytes(c, start, end - start);
        FieldSetSelection(c, start, start);
        FieldSetInsertPoint(c, start);
        c.state->handler = kFieldHandlerCaret;
    }
    // Without a replaced range the text goes in at the caret, and a negative caret counts as
    // offset 0.
    const int32_t at = removed > 0 ? start : std::max(0, FieldCaret(c));
    InsertTyped(c, text.data(), static_cast<int32_t>(text.size()), at, true, styles.empty() ? nullptr : &styles);
    // InsertTyped uses up the pending style only once its bytes are in. Clearing it here keeps a
    // failed insertion from colouring later typing.
    c.state->pendingStyleSet = 0;
    // The selection is collapsed on the caret wherever the insertion left it, so the next event
    // finds caret mode consistent.
    const int32_t caret = FieldCaret(c);
    FieldSetSelection(c, caret, caret);
    return 1;
}

// ---- typing -----------------------------------------------------------------------------

// The style for text typed in a keyboard script other than the style's.
bool ScriptStyle(const TextStyle &at, TextStyle *out) {
    const int32_t script = KeyboardScript();
    // A negative script or one equal to the style's own needs no change, and `out` is then left
    // unset. Callers read it only when the answer is true.
    if (script < 0 || script == at.script) return false;
    *out = at;
    std::memset(out->fontName, 0, sizeof out->fontName);
    // Copying one byte less than the cleared array leaves a terminating zero in place.
    std::strncpy(out->fontName, "_DEFAULT_", sizeof out->fontName - 1);
    out->script = script;
    // The copied font pointer goes with the old font name, so it is dropped with it.
    out->font = nullptr;
    return true;
}

// Inserts n bytes and styles them in a fixed order: the pending style, then the keyboard script's
// style, then the clipboard spans, so a later one wins where they overlap. Spans that do not lie
// wholly within the n bytes are skipped. Returns 1 when the bytes stay in the text and 0 when they
// are refused or taken out again.
int32_t InsertTyped(FieldCall &c, const uint8_t *bytes, int32_t n, int32_t offset, bool moveCaret,
                    const std::vector<ClipboardStyleSpan> *styles) {
    if (n <= 0 || bytes == nullptr) return 0;
    if (!FieldHasRoomFor(c, n)) {
        KvlBeep();
        return 0;
    }
    offset = std::clamp(offset, 0, FieldLength(c));
    if (!FieldInsertBytes(c, bytes, n, offset)) return 0;
    // The pending style serves one insertion and is then used up.
    if (c.state->pendingStyleSet) {
        FieldSetStyle(c, c.state->pendingStyle, offset, n);
        c.state->pendingStyleSet = 0;
    }
    MarkFieldChanged(c.stage, c.member);
    TextStyle other;
    // The style is read back from the text, so a pending style set just above is what the keyboard
    // script is compared with.
    if (ScriptStyle(*TextStyleAt(c.L, offset), &other)) {
        FieldSetStyle(c, other, offset, n);
        c.state->typingStyle = other;
    }
    // Pasted text keeps the styles it was copied with.
    if (styles != nullptr)
        for (const ClipboardStyleSpan &span : *styles)
            if (span.start >= 0 && span.length > 0 && span.start <= n - span.length)
                FieldSetStyle(c, span.style, offset + span.start, span.length);
    if (c.ops->frameKind(c.member) == 3) {
        // A box that does not scroll keeps what fits: whole lines of its height.
        const int32_t height = c.rect.bottom - c.rect.top, width = c.rect.right - c.rect.left;
        // At least one line counts as fitting, so a box lower than its first line can still be
        // typed into.
        const int32_t fit = std::max(1, TextFullLinesInHeight(nullptr, c.L, 0, 1, height));
        const int32_t endLine = TextLineOfOffset(nullptr, c.L, offset + n);
        TextPoint p{};
        const bool past = endLine < 0 || endLine > fit - 1 ||
                          (endLine == fit - 1 && TextPointOfOffset(nullptr, c.W, offset + n, &p) && p.h > width);
        if (past) {
            // The insertion is undone by removing the same n bytes at the same offset. The caret
            // has not been moved yet, so it needs no repair.
            FieldDeleteBytes(c, offset, n);
            MarkFieldChanged(c.stage, c.member);
            return 0;
        }
    }
    // A caller that passes false has to place the caret itself, as ComposeFieldText does after
    // InsertFieldText.
    if (moveCaret) {
        const int32_t caret = offset + n;
        FieldSetInsertPoint(c, caret);
        FieldScrollCaretIntoView(c, caret);
        FieldShowCaret(c, caret);
        FieldRedraw(c);
    }
    return 1;
}

// Typing into a field without text: the bytes in the style at offset 0 (or
// the style of a selection typed over).
int32_t TypeIntoEmpty(FieldCall &c, const uint8_t *bytes, int32_t n) {
    if (!FieldHasRoomFor(c, n)) {
        KvlBeep();
        return 1;
    }
    // The pending style is set when a selection covering the whole text was typed over. It is the
    // only trace of that text's look, since the field is now empty.
    TextStyle style = c.state->pendingStyleSet ? c.state->pendingStyle : *TextStyleAt(c.L, 0);
    c.state->pendingStyleSet = 0;
    TextStyle other;
    if (ScriptStyle(style, &other)) {
        style = other;
        c.state->typingStyle = other;
    }
    style.font = nullptr;
    // The key counts as handled even if the append fails; the caret and the changed mark are then
    // left alone.
    if (!FieldAppendStyled(c, bytes, n, style)) return 1;
    MarkFieldChanged(c.stage, c.member);
    const int32_t length = FieldLength(c);
    FieldSetInsertPoint(c, length);
    FieldShowCaret(c, length);
    return 1;
}

// Types a key at the caret. With Command held, the letters a, c, x and z do nothing here because
// there is no selection to act on, and v pastes.
int32_t TypeKey(FieldCall &c, HostEvent *e) {
    uint8_t bytes[2];
    const int32_t n = KeyBytes(e, bytes);
    if (n == 0) return 1;
    if ((Mods(e) & kModCommand) && n == 1) {
        switch (std::tolower(bytes[0])) {
        case 'a':
        case 'c':
        case 'x':
        case 'z': return 1;
        // The empty range 0, 0 tells Paste that nothing is replaced, so it uses the caret.
        case 'v': return Paste(c, 0, 0);
        default: break;
        }
    }
    // A field without text has no run to insert into, so its first bytes are appended together
    // with a style of their own.
    if (FieldLength(c) == 0) return TypeIntoEmpty(c, bytes, n);
    InsertTyped(c, bytes, n, FieldCaret(c), true);
    return 1;
}

// ---- caret mode -------------------------------------------------------------------------

void ForwardDelete(FieldCall &c, int32_t caret) {
    // At the end of the text there is nothing after the caret to delete, and the field is not
    // marked as changed.
    if (caret < 0 || caret >= FieldLength(c)) return;
    // The length comes from the character at the caret, so a double-byte character is removed
    // whole.
    FieldDeleteBytes(c, caret, TextCharSizeAt(c.L, caret));
    FieldSetSelection(c, caret, caret);
    MarkFieldChanged(c.stage, c.member);
    FieldScrollCaretIntoView(c, caret);
    FieldShowCaret(c, caret);
    FieldRedraw(c);
}

// Handles a key while nothing is selected. `ended` records that Shift turned the move into a
// selection; the closing step must then leave that selection alone. The answer is 0 only for a
// text key in an empty field.
int32_t CaretKey(FieldCall &c, HostEvent *e) {
    const int32_t key = KeyCode(e);
    const bool shift = (Mods(e) & kModShift) != 0;
    const int32_t length = FieldLength(c);
    if (length == 0 && IsTextKey(key)) return 0;
    int32_t caret = std::max(0, FieldCaret(c));
    bool ended = false;
    switch (key) {
    case kKeyTab: break;
    case kKeyDelete:
        // Backspace is a step back followed by a forward delete. With the caret at 5 after a
        // two-byte character, the caret goes to 3 and the bytes 3 and 4 are removed.
        if (caret > 0) {
            caret = PrevCharOffset(c.L, caret);
            FieldSetInsertPoint(c, caret);
            FieldShowCaret(c, caret);
            FieldRedraw(c);
            ForwardDelete(c, caret);
        }
        break;
    case kKeyForwardDelete: ForwardDelete(c, caret); break;
    case kKeyHome:
        if (caret == 0) break;
        FieldSetInsertPoint(c, 0);
        if (Scrolling(c)) {
            FieldScroll(c, kScrollEnds, kUp, 0);
            FieldRedraw(c);
        }
        if (!shift) {
            FieldShowCaret(c, 0);
        } else {
            // `caret` still holds the old position, so the selection runs from the start of the
            // text to where the caret was. The insertion point is already at 0, the moving edge.
            FieldSetSelection(c, 0, caret);
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    case kKeyEnd:
        if (caret >= length) break;
        if (Scrolling(c)) FieldScroll(c, kScrollEnds, kDown, 0);
        if (!shift) {
            FieldSetInsertPoint(c, length);
            FieldShowCaret(c, length);
        } else {
            // The selection needs the old caret as its start, and the insertion point then goes to
            // the moving edge at the end of the text.
            FieldSetSelection(c, caret, length);
            FieldHideCaret(c);
            FieldSetInsertPoint(c, length);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    case kKeyPageUp:
    case kKeyPageDown: {
        KvlRect r{};
        const bool have = FieldCaretRect(c, caret, &r);
        // The hit is taken in the shown layout as it was before the scroll.
        int32_t line = 0;
        int32_t hit = have ? TextHitTestEx(nullptr, c.W, r.right, (r.top + r.bottom) / 2, &line, 0, 0) : caret;
        // A page move that hits no text keeps the caret's offset.
        if (hit < 0) hit = caret;
        if (Scrolling(c)) c.ops->scroll(c.player, c.member, kScrollPage, key == kKeyPageUp ? kUp : kDown, 1);
        if (!shift) {
            FieldSetInsertPoint(c, hit);
            FieldShowCaret(c, hit);
        } else {
            FieldSetSelection(c, hit, hit);
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    }
    case kKeyLeft:
        if (caret <= 0) break;
        caret = PrevCharOffset(c.L, caret);
        FieldSetInsertPoint(c, caret);
        FieldScrollCaretIntoView(c, caret);
        if (!shift) {
            FieldShowCaret(c, caret);
        } else {
            // `caret` has already moved back, so the range is the one character just crossed.
            FieldSetSelection(c, caret, NextCharOffset(c.L, caret));
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    case kKeyRight: {
        if (caret >= length) break;
        const int32_t next = NextCharOffset(c.L, caret);
        FieldScrollCaretIntoView(c, next);
        if (!shift) {
            FieldSetInsertPoint(c, next);
            FieldShowCaret(c, next);
        } else {
            FieldSetSelection(c, caret, next);
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    }
    case kKeyDown:
    case kKeyUp: {
        // The right edge of the caret rectangle is the column kept for both directions.
        const int32_t target = VerticalTarget(c, caret, key == kKeyDown ? 1 : -1, true);
        FieldScrollCaretIntoView(c, target);
        if (!shift) {
            FieldSetInsertPoint(c, target);
            FieldShowCaret(c, target);
        } else {
            // A selection is stored with its smaller offset first, so Up and Down pass the same
            // two offsets in opposite order. The insertion point goes to the target either way.
            if (key == kKeyDown) FieldSetSelection(c, caret, target);
            else FieldSetSelection(c, target, caret);
            FieldSetInsertPoint(c, target);
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerSelection;
            ended = true;
        }
        break;
    }
    default:
        // Returning here skips the closing step, so a key that types nothing leaves the selection
        // as it was.
        if (Character(e) == 0) return 1; // no character: nothing at all
        TypeKey(c, e);
        break;
    }
    // Collapses the selection on the caret. CaretEvent takes any range with start < end for
    // selection mode, so a stale range would send the next event there.
    if (!ended && !shift) {
        const int32_t at = FieldCaret(c);
        FieldSetSelection(c, at, at);
    }
    return 1;
}

// Handles events while there is only a caret. A key down goes to CaretKey, a press places the
// caret, a double click selects a word, and a held button that moves starts a drag.
int32_t CaretEvent(FieldCall &c, HostEvent *e) {
    const int32_t type = Type(e);
    int32_t start = 0, end = 0;
    FieldSelection(c, &start, &end);
    // Passing the event on cannot loop. SelectionEvent keeps a non-empty range for itself, and
    // collapses it first whenever it sends an event back here.
    if (start < end) {
        c.state->handler = kFieldHandlerSelection;
        if (type == kEventTextInput) {
            if (SnvWord *record = InputRecord(e)) record[kTextInputKind] = 2;
            return SelectionEvent(c, e);
        }
        SelectionEvent(c, e);
        return 0;
    }
    const bool empty = FieldLength(c) == 0;
    if (type == kEventTextInput) return InputRecord(e) != nullptr ? TextInputEvent(c, e) : 0;
    if (IsMouseUp(type)) {
        if (!empty) c.state->buttonHeld = 0;
        return 0;
    }
    if (IsMouseDown(type)) {
        const bool shift = ShiftKeyDown();
        // The time of the press is kept even for an empty field; the mouse move branch measures
        // the drag delay from it.
        c.state->mouseDownTime = KvlMilliseconds();
        if (empty) return 0;
        c.state->buttonHeld = 1;
        const int32_t hit = FieldHitAt(c, X(e), Y(e));
        // A press that hits no text keeps the caret, but the button already counts as held, so a
        // later move can still start a drag.
        if (hit < 0) return 0;
        FieldScrollCaretIntoView(c, hit);
        const int32_t caret = FieldCaret(c);
        if (hit != caret) {
            if (!shift) {
                FieldSetSelection(c, 0, 0);
                // A hit whose caret falls outside the sprite moves nothing.
                if (FieldCaretInSprite(c, hit)) FieldShowCaret(c, hit);
                else KvlSetWindowCaret(nullptr, nullptr);
            } else {
                // The caret stays the anchor the drag selects from.
                FieldSetSelection(c, std::min(caret, hit), std::max(caret, hit));
                FieldHideCaret(c);
                FieldRedraw(c);
                c.state->handler = kFieldHandlerDrag;
            }
        }
        return 1;
    }
    if (IsDoubleClick(type)) {
        if (empty) return 0;
        int32_t ws = 0, we = 0;
        // The word is looked up at the caret rather than at the pointer, so it depends on where
        // the caret was left before the double click.
        WordRangeAtOffset(c.L, std::max(0, FieldCaret(c)), &ws, &we);
        FieldSetInsertPoint(c, ws);
        // The word's range is kept as the anchor of a word drag, which then never selects less
        // than this word.
        c.state->anchor[0] = ws;
        c.state->anchor[1] = we;
        c.state->buttonHeld = 1;
        FieldSetSelection(c, ws, we);
        FieldHideCaret(c);
        FieldRedraw(c);
        c.state->handler = kFieldHandlerSelection;
        return 0;
    }
    if (type == kEventMouseMoved) {
        // Movement soon after the press is ignored, so a slightly shaky click does not select
        // text. Once the delay has passed, the same event already serves as the first step of the
        // drag.
        if (KvlMilliseconds() - c.state->mouseDownTime >= kFieldDragDelayMs && !empty && c.state->buttonHeld) {
            FieldHideCaret(c);
            c.state->handler = kFieldHandlerDrag;
            return DragEvent(c, e, false);
        }
        return 0;
    }
    if (type == kEventKeyUp) return 1;
    if (type == kEventKeyDown) return CaretKey(c, e);
    return 0;
}

// ---- selection mode --------------------------------------------------------------------------

int32_t SelectionKey(FieldCall &c, HostEvent *e, int32_t start, int32_t end) {
    const int32_t key = KeyCode(e);
    const bool shift = (Mods(e) & kModShift) != 0;
    const int32_t length = FieldLength(c);
    // A plain movement key drops the selection and replays the key in caret mode. With [3, 7)
    // selected, Right puts the caret at 7 and the replay moves it on by a character; the other
    // keys start from the insertion point. The range has to be collapsed before CaretEvent is
    // called, or the event would come straight back.
    if (!shift && IsMovementKey(key)) {
        if (key == kKeyRight) {
            FieldSetSelection(c, end, end);
            FieldSetInsertPoint(c, end);
        } else {
            const int32_t at = std::max(0, FieldCaret(c));
            FieldSetSelection(c, at, at);
            FieldShowCaret(c, at);
        }
        c.state->handler = kFieldHandlerCaret;
        return CaretEvent(c, e);
    }
    // With Shift the key moves one edge of the range: Home, Left and Up move the start, End, Right
    // and Down the end. `caret` follows the moved edge, so scrolling shows the place that changed.
    if (shift && IsMovementKey(key)) {
        int32_t caret = std::max(0, FieldCaret(c));
        switch (key) {
        case kKeyPageUp:
        case kKeyPageDown: {
            if (Scrolling(c)) FieldScroll(c, kScrollPage, key == kKeyPageUp ? kUp : kDown, 1);
            KvlRect r{};
            const int32_t x = FieldCaretRect(c, caret, &r) ? r.left : 0;
            int32_t line = 0;
            int32_t hit = TextHitTestEx(nullptr, c.W, std::max(0, x), 0, &line, 0, 0);
            if (hit < 0) hit = caret;
            // A page move changes the start when the hit lies before it, and the end otherwise.
            if (hit < start) start = hit;
            else end = hit;
            caret = hit;
            break;
        }
        case kKeyHome: start = caret = 0; break;
        case kKeyEnd: end = caret = length; break;
        case kKeyLeft:
            if (start > 0) start = caret = PrevCharOffset(c.L, start);
            break;
        case kKeyRight: end = caret = NextCharOffset(c.L, end); break;
        case kKeyDown: end = caret = VerticalTarget(c, end, 1, true); break;
        // Up measures from the left edge of the caret rectangle at the start, Down from the right
        // edge at the end.
        case kKeyUp: start = caret = VerticalTarget(c, start, -1, false); break;
        default: break;
        }
        FieldSetSelection(c, start, end);
        FieldSetInsertPoint(c, caret);
        FieldScrollCaretIntoView(c, caret);
        FieldRedraw(c);
        return 1;
    }
    // Both delete keys remove the selected range and nothing beside it, then go back to caret
    // mode.
    if (key == kKeyDelete || key == kKeyForwardDelete) {
        FieldDeleteBytes(c, start, end - start);
        FieldSetInsertPoint(c, start);
        FieldSetSelection(c, start, start);
        MarkFieldChanged(c.stage, c.member);
        c.state->handler = kFieldHandlerCaret;
        FieldShowCaret(c, start);
        return 1;
    }
    // Tab moves the focus in the routing; in the field it changes nothing.
    if (key == kKeyTab) return 1;
    uint8_t bytes[2];
    const int32_t n = KeyBytes(e, bytes);
    if ((Mods(e) & kModCommand) && n == 1) {
        // The edit shortcuts act on the selection; the others leave it as it is.
        switch (std::tolower(bytes[0])) {
        case 'c':
            if (EditShortcutsEnabled(c)) CopySelection(c, start, end);
            return 1;
        case 'x':
            // A cut goes on to the shared deletion below only after the copy succeeded. If the
            // clipboard cannot be written, the text stays.
            if (!EditShortcutsEnabled(c) || !CopySelection(c, start, end)) return 1;
            break;
        case 'v': return Paste(c, start, end);
        case 'a':
        case 'z': return 1;
        default: break;
        }
    }
    // A key without a character must not delete the selection, so this test stands before the
    // deletion.
    if (n == 0) return 0;
    const bool cut = (Mods(e) & kModCommand) && n == 1 && std::tolower(bytes[0]) == 'x';
    // The style at the start is saved before its text is deleted, so the replacing character can
    // take it over.
    c.state->pendingStyle = *TextStyleAt(c.L, start);
    c.state->pendingStyleSet = 1;
    FieldDeleteBytes(c, start, end - start);
    MarkFieldChanged(c.stage, c.member);
    FieldSetSelection(c, start, start);
    FieldSetInsertPoint(c, start);
    FieldScrollCaretIntoView(c, start);
    FieldShowCaret(c, start);
    c.state->handler = kFieldHandlerCaret;
    if (cut) {
        // A cut types nothing, so the saved style is dropped rather than left for later typing.
        c.state->pendingStyleSet = 0;
        return 1;
    }
    // The same key is now typed at the caret. In "abcdef" with [2, 4) selected, q first leaves
    // "abef" with the caret at 2, then gives "abqef".
    return CaretEvent(c, e);
}

// Handles events while a range is selected. An empty range means the mode is out of date, so the
// event goes to CaretEvent after the caret is shown again.
int32_t SelectionEvent(FieldCall &c, HostEvent *e) {
    const int32_t type = Type(e);
    int32_t start = 0, end = 0;
    FieldSelection(c, &start, &end);
    if (start >= end) {
        FieldShowCaret(c, start);
        c.state->handler = kFieldHandlerCaret;
        return CaretEvent(c, e);
    }
    if (IsMouseUp(type)) {
        c.state->buttonHeld = 0;
        return 0;
    }
    if (IsMouseDown(type) || IsDoubleClick(type)) {
        if (ShiftKeyDown()) {
            c.state->mouseDownTime = KvlMilliseconds();
            c.state->buttonHeld = 1;
            const int32_t hit = FieldHitAt(c, X(e), Y(e));
            if (hit >= 0) {
                // A Shift click before the range moves its start, and any other click moves its
                // end. From [5, 10), a hit at 2 gives [2, 10), at 7 gives [5, 7) and at 12 gives
                // [5, 12).
                if (hit < start) {
                    start = hit;
                    FieldSetInsertPoint(c, hit);
                } else {
                    end = hit;
                }
                FieldSetSelection(c, start, end);
                FieldScrollCaretIntoView(c, hit);
                FieldRedraw(c);
            }
            c.state->handler = kFieldHandlerDrag;
            return 1;
        }
        // The range is emptied before the event goes on; with a range still set, CaretEvent would
        // return the event here. CaretEvent then treats it as an ordinary press or double click.
        FieldSetSelection(c, 0, 0);
        FieldShowCaret(c, std::max(0, FieldCaret(c)));
        c.state->handler = kFieldHandlerCaret;
        return CaretEvent(c, e);
    }
    if (type == kEventMouseMoved) {
        if (!c.state->buttonHeld) return 0;
        // A move with the button still held, as after a double click, extends the selection by
        // whole words.
        c.state->handler = kFieldHandlerWordDrag;
        return DragEvent(c, e, true);
    }
    if (type == kEventTextInput) return TextInputEvent(c, e);
    if (type == kEventKeyUp) return 1;
    if (type == kEventKeyDown) return SelectionKey(c, e, start, end);
    return 0;
}

// ---- dragging ---------------------------------------------------------------------------------

int32_t DragEvent(FieldCall &c, HostEvent *e, bool byWords) {
    const int32_t type = Type(e);
    // The release ends the drag and picks the next mode from what is selected: caret mode for an
    // empty range, selection mode otherwise.
    if (IsMouseUp(type)) {
        c.state->buttonHeld = 0;
        int32_t start = 0, end = 0;
        FieldSelection(c, &start, &end);
        const int32_t caret = FieldCaret(c);
        if (start >= end) {
            if (caret >= 0) FieldShowCaret(c, caret);
            c.state->handler = kFieldHandlerCaret;
        } else {
            // An insertion point beyond the range is brought back to its end.
            if (end < caret) FieldSetInsertPoint(c, end);
            c.state->handler = kFieldHandlerSelection;
        }
        return 0;
    }
    if (type != kEventMouseMoved) return 0;
    const StageRect &r = c.rect;
    int32_t h = X(e), v = Y(e);
    if (Scrolling(c)) {
        // Scrolling goes by the pointer's real position, so it has to come before the clamping
        // below. It advances with each move event outside the box, not with time.
        if (v < r.top) FieldScroll(c, kScrollLines, kUp, 1);
        else if (v > r.bottom) FieldScroll(c, kScrollLines, kDown, 1);
    }
    // A pointer outside the box is brought one unit inside its edge, so dragging past it still
    // hits text: with edges 10 and 110, an h of 200 becomes 109. The inner max keeps the upper
    // bound from falling below the lower one in a very narrow box, which std::clamp does not
    // allow.
    h = std::clamp(h, r.left + 1, std::max(r.left + 1, r.right - 1));
    v = std::clamp(v, r.top + 1, std::max(r.top + 1, r.bottom - 1));
    const int32_t hit = FieldHitAt(c, h, v);
    if (hit < 0) return 1;
    // The insertion point stays put during the drag and serves as the anchor, so the range can
    // grow either way: anchor 8 and hit 3 give [3, 8).
    const int32_t anchor = std::max(0, FieldCaret(c));
    int32_t start = std::min(hit, anchor), end = std::max(hit, anchor);
    if (byWords) {
        int32_t ws = 0, we = 0;
        WordRangeAtOffset(c.L, hit, &ws, &we);
        // The range joins the word under the pointer with the word first selected. With the anchor
        // [10, 15) and a hit in [2, 6), it becomes [2, 15).
        start = std::min(ws, c.state->anchor[0]);
        end = std::max(we, c.state->anchor[1]);
    }
    int32_t oldStart = 0, oldEnd = 0;
    FieldSelection(c, &oldStart, &oldEnd);
    // Redrawing only on a change spares work, since many moves stay on the same character.
    if (start != oldStart || end != oldEnd) {
        FieldSetSelection(c, start, end);
        FieldRedraw(c);
    }
    return 1;
}

// ---- text input ---------------------------------------------------------------------------------

int32_t CStringLength(const char *s) {
    // A null string counts as empty, and one too long for int32_t answers -1, which makes
    // ComposeFieldText refuse the record.
    if (s == nullptr) return 0;
    size_t n = std::strlen(s);
    return n > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int32_t>(n);
}

void DeleteFieldRange(FieldCall &c, int32_t start, int32_t end) {
    if (FieldLength(c) == 0 || end <= start) return;
    // The selection is collapsed on the start first, so it does not reach into bytes about to be
    // removed.
    FieldSetSelection(c, start, start);
    FieldDeleteBytes(c, start, end - start);
    MarkFieldChanged(c.stage, c.member);
    FieldScrollCaretIntoView(c, start);
    FieldShowCaret(c, start);
}

// Inserts at the caret without moving it; 1 when the bytes are in.
int32_t InsertFieldText(FieldCall &c, const uint8_t *bytes, int32_t n, int32_t at) {
    if (n <= 0) return 0;
    // An empty field takes the append path, where `at` plays no part, and the room test is made
    // here because InsertTyped is not reached.
    if (FieldLength(c) == 0) {
        if (!FieldHasRoomFor(c, n)) {
            KvlBeep();
            return 0;
        }
        TextStyle style = *TextStyleAt(c.L, 0), other;
        if (ScriptStyle(style, &other)) {
            style = other;
            c.state->typingStyle = other;
        }
        style.font = nullptr;
        if (!FieldAppendStyled(c, bytes, n, style)) return 0;
        MarkFieldChanged(c.stage, c.member);
        return 1;
    }
    return InsertTyped(c, bytes, n, at, false);
}

// The shown composition's range, kept inside the text.
void CompositionRange(const FieldCall &c, int32_t *from, int32_t *to) {
    // The text may have become shorter since the range was stored. The end is clamped against the
    // clamped start, so from <= to holds for the callers that subtract them.
    const int32_t length = FieldLength(c);
    *from = std::clamp(c.state->composition[0], 0, length);
    *to = std::clamp(c.state->composition[1], *from, length);
}

// Applies one input method record. Committed text is put in first, then composed text is shown as
// the new composition. A null composed string means no composition is left, while an empty one
// keeps the composition open with nothing shown.
int32_t ComposeFieldText(FieldCall &c, SnvWord *record) {
    FieldEditState *st = c.state;
    const char *committed = reinterpret_cast<const char *>(record[kTextInputCommitted]);
    const char *composed = reinterpret_cast<const char *>(record[kTextInputComposed]);
    const int32_t committedLength = CStringLength(committed), composedLength = CStringLength(composed);
    if (committedLength < 0 || composedLength < 0) return 0;
    int32_t start = 0, end = 0, from = 0, to = 0;
    FieldSelection(c, &start, &end);
    if (committedLength > 0) {
        int32_t at;
        // Committed text takes the place of the shown composition. With [4, 7) shown and 2 bytes
        // committed, 3 bytes go, 2 come in at 4 and the caret ends at 6.
        if (st->composing) {
            CompositionRange(c, &from, &to);
            DeleteFieldRange(c, from, to);
            at = from;
        } else {
            at = start < end ? start : std::clamp(FieldCaret(c), 0, FieldLength(c));
        }
        if (InsertFieldText(c, reinterpret_cast<const uint8_t *>(committed), committedLength, at)) {
            // The typing style was taken without the composition mark, so setting it keeps the
            // committed bytes unmarked.
            if (st->composing) FieldSetStyle(c, st->typingStyle, at, committedLength);
            at += committedLength;
        }
        at = std::min(at, FieldLength(c));
        FieldSetSelection(c, at, at);
        FieldSetInsertPoint(c, at);
        FieldScrollCaretIntoView(c, at);
        FieldShowCaret(c, at);
        FieldRedraw(c);
        st->composing = 0;
        st->composition[0] = st->composition[1] = at;
        if (composed == nullptr) return 1;
        // Composed text in the same record starts a new composition right behind the committed
        // bytes.
        start = end = at;
    } else if (st->composing && composed == nullptr) {
        // The input method gave the composition up: what was shown goes.
        CompositionRange(c, &from, &to);
        DeleteFieldRange(c, from, to);
        FieldShowCaret(c, from);
        st->composing = 0;
        return 1;
    }
    if (composed == nullptr) return 1;
    if (!st->composing) {
        st->composing = 1;
        // A selection becomes the initial composition range, so the deletion below replaces it
        // with the composed text.
        if (start < end) {
            st->composition[0] = start;
            st->composition[1] = end;
        } else {
            st->composition[0] = st->composition[1] = std::clamp(FieldCaret(c), 0, FieldLength(c));
        }
        // The style is saved before that range is deleted and without the mark, for use when the
        // text is committed or the composition ends.
        st->typingStyle = *TextStyleAt(c.L, st->composition[0]);
        st->typingStyle.font = nullptr;
    }
    CompositionRange(c, &from, &to);
    // Only the difference needs room: 5 bytes replacing 3 shown ones ask for 2. A refusal comes
    // before the deletion, so the old composition stays visible.
    if (!FieldHasRoomFor(c, static_cast<int64_t>(composedLength) - (to - from))) {
        KvlBeep();
        return 1;
    }
    // Each record carries the composed text in full, so the previous one is removed rather than
    // added to.
    if (to > from) FieldDeleteBytes(c, from, to - from);
    int32_t shown = 0;
    if (composedLength > 0) {
        TextStyle mark = st->typingStyle;
        mark.face2 |= kCompositionMark;
        mark.font = nullptr;
        const auto *bytes = reinterpret_cast<const uint8_t *>(composed);
        const bool in = FieldLength(c) == 0 ? FieldAppendStyled(c, bytes, composedLength, mark)
                                            : FieldInsertBytes(c, bytes, composedLength, from);
        if (in) {
            FieldSetStyle(c, mark, from, composedLength);
            shown = composedLength;
        }
    }
    MarkFieldChanged(c.stage, c.member);
    st->composition[0] = from;
    // `shown` stays 0 when the insertion failed, so the stored range never covers bytes that are
    // not there.
    st->composition[1] = from + shown;
    const int32_t imeStart = static_cast<int32_t>(static_cast<intptr_t>(record[kTextInputSelStart]));
    const int32_t imeEnd = static_cast<int32_t>(static_cast<intptr_t>(record[kTextInputSelEnd]));
    // The input method counts its selection from the start of the composed text. With from = 6 and
    // shown = 4, a selection of 1 to 9 becomes 7 to 10.
    const int32_t s1 = from + std::clamp(imeStart, 0, shown), s2 = from + std::clamp(imeEnd, 0, shown);
    FieldSetSelection(c, std::min(s1, s2), std::max(s1, s2));
    if (s1 == s2) {
        FieldShowCaret(c, s1);
    } else {
        FieldSetInsertPoint(c, from + shown);
        FieldHideCaret(c);
    }
    FieldScrollCaretIntoView(c, from + shown);
    FieldRedraw(c);
    return 1;
}

// Writes the place of an offset in the composition back into the caller's record. The offset
// counts from the composition's start, or from the caret when nothing is being composed.
int32_t AnswerCompositionPosition(FieldCall &c, SnvWord *record) {
    const int32_t length = FieldLength(c);
    const int32_t base = c.state->composing ? c.state->composition[0] : std::clamp(FieldCaret(c), 0, length);
    const int32_t offset = static_cast<int32_t>(static_cast<intptr_t>(record[kTextInputOffset]));
    // The sum is made in 64 bits, so a huge offset is clamped to the text instead of overflowing.
    const int32_t at = static_cast<int32_t>(std::clamp<int64_t>(int64_t(base) + offset, 0, length));
    TextPoint p{};
    // Without text or a known point the answer falls back to the top left corner of the field.
    if (length == 0 || !TextPointOfOffset(nullptr, c.L, at, &p)) p = TextPoint{};
    const int32_t h = p.h + c.rect.left, v = p.v + c.rect.top;
    const int32_t size = c.state->typingStyle.size > 0 ? c.state->typingStyle.size : 12;
    auto put = [&](int32_t i, int64_t value) {
        record[kTextInputAnswer + i] =
            static_cast<SnvWord>(static_cast<intptr_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
    };
    // With v = 50 and size 12, answers 0 and 2 are 36 and 52, a band around the text at that
    // point.
    put(0, int64_t(v) - size - 2);
    put(1, h);
    put(2, int64_t(v) + 2);
    put(3, int64_t(offset) + h + base);
    return 1;
}

int32_t TextInputEvent(FieldCall &c, HostEvent *e) {
    SnvWord *record = InputRecord(e);
    if (record == nullptr) return 0;
    switch (record[kTextInputKind]) {
    case 1: return ComposeFieldText(c, record);
    case 2: return AnswerCompositionPosition(c, record);
    default: return 0;
    }
}

// A click or a key while a composition is shown ends it: what it showed
// stays as typed text in the style it was composed in.
void EndComposition(FieldCall &c, const HostEvent *e) {
    const int32_t type = Type(e);
    // Moves, releases and text input leave the composition open; the last of these is how the
    // input method goes on with it.
    if (!c.state->composing || !(IsMouseDown(type) || IsDoubleClick(type) || type == kEventKeyDown)) return;
    int32_t from = 0, to = 0;
    CompositionRange(c, &from, &to);
    // The saved typing style lacks the composition mark, so setting it over the range removes the
    // mark and leaves the bytes.
    FieldSetStyle(c, c.state->typingStyle, from, to - from);
    c.state->composing = 0;
    MarkFieldChanged(c.stage, c.member);
}

// The composition is closed before the handler runs, so a key or click acts on ordinary text.
int32_t Dispatch(FieldCall &c, HostEvent *e) {
    EndComposition(c, e);
    switch (c.state->handler) {
    case kFieldHandlerCaret: return CaretEvent(c, e);
    case kFieldHandlerSelection: return SelectionEvent(c, e);
    case kFieldHandlerDrag: return DragEvent(c, e, false);
    case kFieldHandlerWordDrag: return DragEvent(c, e, true);
    default: return 0;
    }
}

// Frames a handler with the opening and closing of the field call. Once FieldCallBegin succeeds,
// the single path through here makes sure FieldCallEnd follows; handlers can return early without
// thinking of it.
template <typename Fn> int32_t WithCall(StageContext *stage, HostEvent *event, Fn fn) {
    if (event == nullptr) return 0;
    FieldCall c;
    if (!FieldCallBegin(stage, &c)) return 0;
    const int32_t answer = fn(c, event);
    // Whatever the event did, the selection stays inside the text.
    int32_t start = 0, end = 0;
    FieldSelection(c, &start, &end);
    if (end > FieldLength(c)) FieldSetSelection(c, start, end);
    FieldCallEnd(&c);
    return answer;
}

} // namespace

// ---- entry points ------------------------------------------------------------------------------

int32_t OfferFieldEvent(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) { return Dispatch(c, e); });
}

// Enters caret handling whatever the stored handler is. The next three entry points do the same
// for their own modes, while OfferFieldEvent goes by the stored value.
int32_t FieldEditEvent(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) {
        EndComposition(c, e);
        return CaretEvent(c, e);
    });
}

int32_t FieldSelectionEvent(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) {
        EndComposition(c, e);
        return SelectionEvent(c, e);
    });
}

int32_t FieldDragSelect(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) {
        EndComposition(c, e);
        return DragEvent(c, e, false);
    });
}

int32_t FieldWordDrag(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) {
        EndComposition(c, e);
        return DragEvent(c, e, true);
    });
}

int32_t FieldTextInputEvent(StageContext *stage, HostEvent *event) {
    return WithCall(stage, event, [](FieldCall &c, HostEvent *e) { return TextInputEvent(c, e); });
}

// Has no event to work from, so it opens and closes the field call itself. Every return after the
// opening must pass the closing call.
int32_t InsertTypedText(StageContext *stage, const uint8_t *bytes, int32_t n, int32_t offset, int32_t moveCaret) {
    FieldCall c;
    if (!FieldCallBegin(stage, &c)) return 0;
    const int32_t answer = InsertTyped(c, bytes, n, offset, moveCaret != 0);
    FieldCallEnd(&c);
    return answer;
}

// Offers a key only when the text has the focus and an editing mode is set. Otherwise it answers 0
// without opening a field call.
int32_t FieldKeyEvent(StageContext *stage, HostEvent *event) {
    if (stage == nullptr || event == nullptr || stage->focusState != kFieldFocusText) return 0;
    FieldEditState *st = FieldEditStateOf(stage);
    if (st == nullptr || st->handler == kFieldHandlerNone) return 0;
    return OfferFieldEvent(stage, event);
}

// ---- text scanning -------------------------------------------------------------------------------

int32_t PrevCharOffset(const TextLayout *layout, int32_t offset) {
    if (layout == nullptr || offset <= 0) return 0;
    // An offset beyond the text is first brought back to its end, so the answer is the last
    // character's start.
    return TextPrevCharOffset(layout, std::min(offset, layout->length));
}

// Before the end of the text this advances by at least one byte, and it never goes past the
// length: from 9 in a text of 10, a size of 2 still gives 10.
int32_t NextCharOffset(const TextLayout *layout, int32_t offset) {
    if (layout == nullptr) return 0;
    if (offset < 0) return 0;
    if (offset >= layout->length) return layout->length;
    return std::min(layout->length, offset + std::max(1, TextCharSizeAt(layout, offset)));
}

// Steps back over one blank or line end just before the offset, and otherwise returns the offset
// unchanged. In "ab\ncd", 3 becomes 2, while 2 stays because a letter precedes it.
int32_t BackOverLineEnd(const TextLayout *layout, int32_t offset) {
    if (layout == nullptr || offset <= 0 || offset > layout->length) return offset;
    const int32_t prev = TextPrevCharOffset(layout, offset);
    int32_t size = 0;
    const uint32_t code = TextCharAt(layout, prev, &size);
    const uint32_t flags = KvlCharFlags(code);
    return (flags & (kKvlCharBlank | kKvlCharLineEnd)) ? prev : offset;
}

// Finds the word around an offset by walking the text from its beginning and remembering where the
// latest word began. In "the cat sat" with offset 5, the blank at 3 resets the start, c sets it to
// 4, and the blank at 7 ends the walk with `end` on 6, giving [4, 7).
void WordRangeAtOffset(const TextLayout *layout, int32_t offset, int32_t *startOut, int32_t *endOut) {
    const int32_t length = layout != nullptr ? layout->length : 0;
    offset = std::clamp(offset, 0, length);
    // start: where the run of word characters being walked began, -1 when
    // the walk is between words.
    int32_t start = -1, end = offset;
    const uint32_t notPlain = kKvlCharPunctuation | kKvlCharBlank | kKvlCharLineEnd | kKvlCharIdeograph;
    bool prevPlain = false;
    uint32_t prevFlags = 0;
    for (int32_t p = 0; p < length;) {
        int32_t size = 0;
        const uint32_t flags = KvlCharFlags(TextCharAt(layout, p, &size));
        // A size of at least 1 makes sure the walk moves on.
        size = std::max(1, size);
        bool plain = (flags & notPlain) == 0;
        // Blanks and line ends always part words; the exceptions below are
        // for marks and ideographs (an apostrophe inside a word, say).
        if (!plain && (flags & (kKvlCharBlank | kKvlCharLineEnd))) {
            // On a blank or line end the range is that one character, because the last step moves
            // `end` over it: offset 3 in "the cat" gives [3, 4).
            if (p == offset) {
                start = end = offset;
                break;
            }
            if (p > offset) break;
            start = -1;
            prevPlain = false;
            prevFlags = flags;
            p += size;
            continue;
        }
        if (!plain) {
            if (p == offset) {
                plain = (flags & (kKvlCharWord | kKvlCharOpening)) != 0;
                if (!plain) {
                    // Not in a word: the character under the offset alone.
                    start = end = offset;
                    break;
                }
            } else if (p > offset) {
                // Past the offset, a mark or ideograph continues the word only if it counts as a
                // word character itself or follows an opening one.
                plain = (prevFlags & kKvlCharOpening) || (flags & kKvlCharWord);
                if (!plain) break;
            } else {
                int32_t nextSize = 0;
                // Before the offset the decision looks one character ahead, because a mark there
                // belongs to a word only when a word character follows. At the end of the text
                // there is no next character and the flags are 0.
                const uint32_t next = p + size < length ? KvlCharFlags(TextCharAt(layout, p + size, &nextSize)) : 0;
                plain = (flags & kKvlCharOpening) || (next & kKvlCharWord);
            }
        }
        if (plain) {
            if (!prevPlain) start = p;
            // `end` is the start of the last character in the word, not the place behind it;
            // NextCharOffset below turns it into an exclusive end.
            if (p >= offset) end = p;
        } else {
            start = -1;
        }
        prevPlain = plain;
        prevFlags = flags;
        p += size;
    }
    // No word is running when the text before the offset ends in a blank, so the range then starts
    // at the offset. With the offset at the end of "cat" the start stays 0, and the result is [0,
    // 3).
    if (start < 0 || start > offset) start = offset;
    end = NextCharOffset(layout, end);
    *startOut = start;
    *endOut = std::max(end, start);
}
