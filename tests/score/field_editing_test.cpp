// Editable fields driven by synthetic host events: each row of the table
// below is a field's text, a sequence of clicks, drags, keys, clipboard
// shortcuts or input-method records, and the text, selection, insertion
// point and caret it must end with. The sprite's text starts at (100, 50);
// every character is 10 pixels wide and every line 10 high, so the point
// (100 + 10 n + 2, 55) lies on the left half of character n of line 0.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "cast/member_clipboard.h"
#include "score/double_byte_key.h"
#include "score/field_editing_fixture.h"
#include "score/field_editing_hooks.h"

#include "snvapi.h"

using namespace fieldtest;

namespace {

// Bits for the HE_MODIFIERS word of a host event, so they can be joined, as in kCommand | kShift
// for a shifted shortcut. They travel with one key event only. The shift that a click sees is the
// separate keyboard state set by KvlSetKeyDown.
constexpr uint32_t kShift = 0x01, kCommand = 0x10;

// One step of a sequence.
struct Step {
    // The kind picks the branch of the switch in EndInTheExpectedState, and with it the fields
    // that count. The last three act on the surroundings, not on the field: Clipboard fills the
    // clipboard, FailClipboard makes it refuse to open, and Shortcuts only ever turns the edit
    // shortcuts off.
    enum Kind { Event, Wait, ShiftKey, Compose, Clipboard, FailClipboard, Shortcuts } kind;
    // For Event steps, type is the host's event number: 1 mouse up, 2 mouse down, 3 double click,
    // 9 move, 10 key down, 11 key up. Two other kinds borrow x: Wait keeps its milliseconds there,
    // and ShiftKey keeps 1 for down or 0 for up.
    int32_t type = 0, x = 0, y = 0, key = 0;
    uint32_t mods = 0, ch = 0;
    // A Clipboard step also keeps its text in committed. The strings are owned by the step,
    // because the input-method record gets raw pointers into them and they have to stay alive
    // while the event is handled.
    std::string committed{}, composed{};
    int32_t imeStart = 0, imeEnd = 0;
    // An empty string and no string mean different things to the input method, so presence is kept
    // apart from the text. Compose("", nullptr) sends a pointer to an empty committed text, which
    // ends the composition, while an absent part is sent as a zero word.
    bool hasCommitted = false, hasComposed = false;
    int32_t expect = -1; // the handler's answer, -1 not checked
};

// The 2 extra pixels keep the point on the left half of the character, so a click puts the caret
// before it: Col(3) is 100 + 30 + 2 = 132 and gives insertion point 3. A row that needs the right
// half passes its own x, such as kLeft + 37, which gives 4.
int32_t Col(int32_t n) { return kLeft + 10 * n + 2; }
// Aims at the middle of a 10 pixel line, so Row(0) is 55 and Row(1) is 65. This holds only while
// the field isn't scrolled.
int32_t Row(int32_t line) { return kTop + 10 * line + 5; }

// Takes plain stage coordinates, for points that Col and Row can't name: the right half of a
// character, below the text, or outside the sprite. Down, Up, Double and Move build on it with
// character and line numbers.
Step Ev(int32_t type, int32_t x, int32_t y) {
    Step s{Step::Event};
    s.type = type;
    s.x = x;
    s.y = y;
    return s;
}
Step Down(int32_t n, int32_t line = 0) { return Ev(2, Col(n), Row(line)); }
Step Up(int32_t n, int32_t line = 0) { return Ev(1, Col(n), Row(line)); }
// Sends the double click alone. The rows put a Down and an Up on the same character before it, so
// that the field sees the first click of the pair as well.
Step Double(int32_t n, int32_t line = 0) { return Ev(3, Col(n), Row(line)); }
Step Move(int32_t n, int32_t line = 0) { return Ev(9, Col(n), Row(line)); }
// Moves the test clock, not real time, so a row can stand exactly on a limit: 249 ms after the
// mouse-down a move leaves the caret alone, and at 250 ms it drags a selection.
Step Wait(int32_t ms) {
    Step s{Step::Wait};
    s.x = ms;
    return s;
}
// The state stays until another ShiftKey step changes it, so one ShiftKey(true) covers the clicks
// after it. A row that then wants a plain click has to release it first.
Step ShiftKey(bool down) {
    Step s{Step::ShiftKey};
    s.x = down ? 1 : 0;
    return s;
}
// Builds a key-down. Keys that act by their code, such as the arrows, leave ch at 0, and the
// runner then sends HE_EXTRA as 0 too. Give expect as 0 or 1 to check whether the field took the
// key. At -1 the answer is ignored.
Step Key(int32_t code, uint32_t ch = 0, uint32_t mods = 0, int32_t expect = -1) {
    Step s{Step::Event};
    s.type = 10;
    s.key = code;
    s.ch = ch;
    s.mods = mods;
    s.expect = expect;
    return s;
}
// The cast goes through uint8_t so that a byte above 0x7F isn't sign-extended when it becomes the
// 32-bit character. The key code is 0, so only the character can decide what happens.
Step Char(char c, uint32_t mods = 0) { return Key(0, static_cast<uint8_t>(c), mods); }
Step Cmd(char c) { return Char(c, kCommand); }
// Either text may be null for "not in the record". a and b are the input method's own selection,
// counted from the start of the composed text: with the caret at 1, a composed "xyz" with 0 and 2
// ends as field selection 1 to 3.
Step Compose(const char *committed, const char *composed, int32_t a = 0, int32_t b = 0) {
    Step s{Step::Compose};
    s.hasCommitted = committed != nullptr;
    s.hasComposed = composed != nullptr;
    if (committed != nullptr) s.committed = committed;
    if (composed != nullptr) s.composed = composed;
    s.imeStart = a;
    s.imeEnd = b;
    return s;
}
// Replaces the whole clipboard with plain text and no style runs, so a paste that follows has only
// the text to go by.
Step ClipText(const char *text) {
    Step s{Step::Clipboard};
    s.committed = text;
    return s;
}
Step FailClipboard() { return Step{Step::FailClipboard}; }
Step NoShortcuts() { return Step{Step::Shortcuts}; }

// The rows are filled in by position, so the order of these fields is part of the table. A row
// that sets capacity must also write the frameKind before it, as the paste rows do with 0, 10.
struct Case {
    const char *name;
    const char *text;
    int32_t caret; // the insertion point before the steps
    std::vector<Step> steps;
    const char *wantText;
    // The insertion point is checked apart from the selection because it need not be at the
    // selection's end. Dragging from character 8 back to 2 leaves the selection at 2 to 8 and the
    // insertion point at 8, where the drag began.
    int32_t selStart, selEnd, insertPoint;
    // Checked twice: against the movie record's caret, and against whether the window has a caret
    // at all. A selected range goes with 0, a plain caret with 1.
    int32_t caretVisible;
    int32_t handler;
    int32_t frameKind = 0;
    // Copied into the fixture's Capacity(), which both kinds of member read. With 10, "hello" plus
    // " there" makes 11 bytes and is turned away, while "hello" plus "abcde" makes exactly 10 and
    // is accepted.
    int32_t capacity = 32767;
};

constexpr int32_t kCaret = kFieldHandlerCaret, kSel = kFieldHandlerSelection, kDrag = kFieldHandlerDrag,
                  kWords = kFieldHandlerWordDrag;
constexpr int32_t kLeftKey = kKeyLeft, kRightKey = kKeyRight;

// The names carry meaning. The runner expects one beep from a row whose name contains "refused"
// and whose frameKind is 0, so rewording such a name changes the test; "refuses" doesn't match.
// Names also become test names, with other characters than letters and digits turned to
// underscores, and must still differ from each other after that.
const Case kCases[] = {
    // clicks and the 250 ms rule
    {"click places the caret", "hello world", 0, {Down(3), Up(3)}, "hello world", 0, 0, 3, 1, kCaret},
    {"click on the right half goes after the character",
     "hello world",
     0,
     {Ev(2, kLeft + 37, Row(0)), Ev(1, kLeft + 37, Row(0))},
     "hello world",
     0,
     0,
     4,
     1,
     kCaret},
    {"click below the text goes to its end", "hello", 0, {Ev(2, Col(2), kTop + 35)}, "hello", 0, 0, 5, 1, kCaret},
    {"held 249 ms the move does not select",
     "hello world",
     0,
     {Down(3), Wait(249), Move(8), Up(8)},
     "hello world",
     0,
     0,
     3,
     1,
     kCaret},
    {"held 250 ms the move drags a selection",
     "hello world",
     0,
     {Down(3), Wait(250), Move(8)},
     "hello world",
     3,
     8,
     3,
     0,
     kDrag},
    {"the drag's mouse-up keeps the range",
     "hello world",
     0,
     {Down(3), Wait(250), Move(8), Up(8)},
     "hello world",
     3,
     8,
     3,
     0,
     kSel},
    {"a drag back before the anchor",
     "hello world",
     0,
     {Down(8), Wait(300), Move(2), Up(2)},
     "hello world",
     2,
     8,
     8,
     0,
     kSel},
    {"a drag past the sprite is held inside it",
     "hello world",
     0,
     {Down(3), Wait(300), Ev(9, kLeft + 500, Row(0))},
     "hello world",
     3,
     11,
     3,
     0,
     kDrag},
    {"a drag that comes back to the anchor shows the caret",
     "hello world",
     0,
     {Down(3), Wait(300), Move(6), Move(3), Up(3), Key(kRightKey)},
     "hello world",
     4,
     4,
     4,
     1,
     kCaret},
    {"shift-click extends from the caret",
     "hello world",
     0,
     {Down(2), Up(2), ShiftKey(true), Down(7), Up(7)},
     "hello world",
     2,
     7,
     2,
     0,
     kSel},
    {"shift-click in a selection moves its end",
     "hello world",
     0,
     {Down(2), Up(2), ShiftKey(true), Down(7), Up(7), Down(9), Up(9)},
     "hello world",
     2,
     9,
     2,
     0,
     kSel},
    {"shift-click before a selection moves its start",
     "hello world",
     0,
     {Down(4), Up(4), ShiftKey(true), Down(7), Up(7), Down(1), Up(1)},
     "hello world",
     1,
     7,
     1,
     0,
     kSel},
    {"a click in a selection drops it",
     "hello world",
     0,
     {Down(2), Up(2), ShiftKey(true), Down(7), Up(7), ShiftKey(false), Down(5), Up(5)},
     "hello world",
     0,
     0,
     5,
     1,
     kCaret},
    {"double-click selects the word", "hello world", 0, {Down(7), Up(7), Double(7)}, "hello world", 6, 11, 6, 0, kSel},
    {"double-click on a blank selects it",
     "hello world",
     0,
     {Down(5), Up(5), Double(5)},
     "hello world",
     5,
     6,
     5,
     0,
     kSel},
    {"double-click stops at a comma", "hi, there", 0, {Down(1), Up(1), Double(1)}, "hi, there", 0, 2, 0, 0, kSel},
    {"dragging after a double-click goes by words",
     "one two three",
     0,
     {Down(1), Up(1), Double(1), Move(9)},
     "one two three",
     0,
     13,
     0,
     0,
     kWords},
    {"a click in an empty field is not taken", "", 0, {Down(0)}, "", 0, 0, 0, 1, kCaret},

    // the key table in caret mode
    {"Right moves one character", "hello", 2, {Key(kRightKey)}, "hello", 3, 3, 3, 1, kCaret},
    {"Right at the end stays", "hello", 5, {Key(kRightKey, 0, 0, 1)}, "hello", 5, 5, 5, 1, kCaret},
    {"Left at 0 stays and is taken", "hello", 0, {Key(kLeftKey, 0, 0, 1)}, "hello", 0, 0, 0, 1, kCaret},
    {"shift-Right selects exactly one character", "hello", 2, {Key(kRightKey, 0, kShift)}, "hello", 2, 3, 2, 0, kSel},
    {"shift-Left selects the character before", "hello", 2, {Key(kLeftKey, 0, kShift)}, "hello", 1, 2, 1, 0, kSel},
    {"Right on a selection ends one after it",
     "hello world",
     2,
     {Key(kRightKey, 0, kShift), Key(kRightKey, 0, kShift), Key(kRightKey, 0, kShift), Key(kRightKey)},
     "hello world",
     6,
     6,
     6,
     1,
     kCaret},
    {"Left on a selection moves once from the insertion point",
     "hello world",
     6,
     {Key(kLeftKey, 0, kShift), Key(kLeftKey, 0, kShift), Key(kLeftKey)},
     "hello world",
     3,
     3,
     3,
     1,
     kCaret},
    {"Backspace at 0 does nothing and is taken", "hello", 0, {Key(kKeyDelete, 8, 0, 1)}, "hello", 0, 0, 0, 1, kCaret},
    {"Backspace deletes the character before", "hello", 3, {Key(kKeyDelete, 8)}, "helo", 2, 2, 2, 1, kCaret},
    {"shift-Backspace deletes and keeps the selection in the text",
     "hello",
     5,
     {Key(kKeyDelete, 8, kShift)},
     "hell",
     4,
     4,
     4,
     1,
     kCaret},
    {"Forward Delete deletes the character at the caret",
     "hello",
     0,
     {Key(kKeyForwardDelete, 127)},
     "ello",
     0,
     0,
     0,
     1,
     kCaret},
    {"Forward Delete at the end does nothing", "hello", 5, {Key(kKeyForwardDelete, 127)}, "hello", 5, 5, 5, 1, kCaret},
    {"Home and End",
     "hello world",
     4,
     {Key(kKeyEnd), Key(kKeyHome), Key(kKeyEnd)},
     "hello world",
     11,
     11,
     11,
     1,
     kCaret},
    {"shift-End selects to the end", "hello world", 4, {Key(kKeyEnd, 0, kShift)}, "hello world", 4, 11, 11, 0, kSel},
    {"shift-Home selects to the start", "hello world", 4, {Key(kKeyHome, 0, kShift)}, "hello world", 0, 4, 0, 0, kSel},
    {"Down keeps the column", "abc\rdefgh\rij", 2, {Key(kKeyDown)}, "abc\rdefgh\rij", 6, 6, 6, 1, kCaret},
    {"Down past a short line ends at its end",
     "abc\rdefgh\rij",
     8,
     {Key(kKeyDown)},
     "abc\rdefgh\rij",
     12,
     12,
     12,
     1,
     kCaret},
    {"Down on the last line goes to the end",
     "abc\rdefgh\rij",
     11,
     {Key(kKeyDown)},
     "abc\rdefgh\rij",
     12,
     12,
     12,
     1,
     kCaret},
    {"Up keeps the column", "abc\rdefgh\rij", 6, {Key(kKeyUp)}, "abc\rdefgh\rij", 2, 2, 2, 1, kCaret},
    {"Up on the first line goes to 0", "abc\rdefgh", 2, {Key(kKeyUp)}, "abc\rdefgh", 0, 0, 0, 1, kCaret},
    {"shift-Down selects down a line",
     "abc\rdefgh\rij",
     1,
     {Key(kKeyDown, 0, kShift)},
     "abc\rdefgh\rij",
     1,
     5,
     5,
     0,
     kSel},
    {"Tab does nothing in the field", "hello", 2, {Key(kKeyTab, 9, 0, 1)}, "hello", 2, 2, 2, 1, kCaret},
    {"a key without a character is taken and does nothing",
     "hello",
     2,
     {Key(0x7A, 0, 0, 1)},
     "hello",
     0,
     0,
     2,
     1,
     kCaret},
    {"key up is taken",
     "hello",
     2,
     {[] {
         // Key always makes a key-down, so the row builds one and then changes its type. Keeping
         // the character 'a' matters: the text must stay "hello" because the event is a release,
         // not because it has nothing to type.
         Step s = Key(0, 'a');
         s.type = 11;
         s.expect = 1;
         return s;
     }()},
     "hello",
     0,
     0,
     2,
     1,
     kCaret},
    {"text keys in an empty field are not taken",
     "",
     0,
     {Key(kRightKey, 0, 0, 0), Key(kKeyEnd, 0, 0, 0)},
     "",
     0,
     0,
     0,
     1,
     kCaret},

    // typing
    {"typing inserts at the caret", "helo", 3, {Char('l')}, "hello", 4, 4, 4, 1, kCaret},
    {"typing into an empty field", "", 0, {Char('o'), Char('k')}, "ok", 2, 2, 2, 1, kCaret},
    {"typing over a selection replaces it",
     "hello world",
     0,
     {Down(6), Up(6), Double(6), Char('W')},
     "hello W",
     7,
     7,
     7,
     1,
     kCaret},
    {"Delete removes the selection",
     "hello world",
     5,
     {Key(kKeyEnd, 0, kShift), Key(kKeyDelete, 8)},
     "hello",
     5,
     5,
     5,
     1,
     kCaret},
    {"command with another letter types it", "ab", 2, {Char('q', kCommand)}, "abq", 3, 3, 3, 1, kCaret},
    {"command-a changes nothing", "hello", 1, {Key(kRightKey, 0, kShift), Cmd('a')}, "hello", 1, 2, 1, 0, kSel},
    {"a full box refuses the character",
     "a\rb\rc\rdefghijklmnopqrstuv",
     25,
     {Char('x'), Char('y')},
     "a\rb\rc\rdefghijklmnopqrstuvx",
     26,
     26,
     26,
     1,
     kCaret,
     3},
    {"a full box refuses a new line", "a\rb\rc\rd", 7, {Char('\r')}, "a\rb\rc\rd", 7, 7, 7, 1, kCaret, 3},
    {"a box that is not full takes a new line",
     "a\rb\rc",
     5,
     {Char('\r'), Char('d')},
     "a\rb\rc\rd",
     7,
     7,
     7,
     1,
     kCaret,
     3},

    // the clipboard
    {"command-c copies and keeps the selection",
     "hello world",
     0,
     {Down(0), Up(0), ShiftKey(true), Down(5), Up(5), Cmd('c')},
     "hello world",
     0,
     5,
     0,
     0,
     kSel},
    {"command-x copies and deletes",
     "hello world",
     0,
     {Down(0), Up(0), ShiftKey(true), Down(6), Up(6), Cmd('x')},
     "world",
     0,
     0,
     0,
     1,
     kCaret},
    {"command-v pastes at the caret", "hello", 5, {ClipText(" there"), Cmd('v')}, "hello there", 11, 11, 11, 1, kCaret},
    {"command-v replaces a selection",
     "hello world",
     6,
     {ClipText("there"), Key(kKeyEnd, 0, kShift), Cmd('v')},
     "hello there",
     11,
     11,
     11,
     1,
     kCaret},
    {"command-v into an empty field", "", 0, {ClipText("abc"), Cmd('v')}, "abc", 3, 3, 3, 1, kCaret},
    {"a paste past the stored form's room is refused",
     "hello",
     5,
     {ClipText(" there"), Cmd('v')},
     "hello",
     5,
     5,
     5,
     1,
     kCaret,
     0,
     10},
    {"a paste that fits exactly is taken",
     "hello",
     5,
     {ClipText("abcde"), Cmd('v')},
     "helloabcde",
     10,
     10,
     10,
     1,
     kCaret,
     0,
     10},
    {"without edit shortcuts command-v does nothing",
     "hello",
     5,
     {ClipText("x"), NoShortcuts(), Cmd('v')},
     "hello",
     5,
     5,
     5,
     1,
     kCaret},
    {"without edit shortcuts command-x keeps the text",
     "hello",
     0,
     {NoShortcuts(), Key(kKeyEnd, 0, kShift), Cmd('x')},
     "hello",
     0,
     5,
     5,
     0,
     kSel},
    {"a clipboard that will not open keeps the text on command-x",
     "hello",
     0,
     {Key(kKeyEnd, 0, kShift), FailClipboard(), Cmd('x')},
     "hello",
     0,
     5,
     5,
     0,
     kSel},

    // input-method composition
    {"a composition is shown at the caret", "ab", 1, {Compose(nullptr, "xy", 2, 2)}, "axyb", 3, 3, 3, 1, kCaret},
    {"a composition with a selection of its own hides the caret",
     "ab",
     1,
     {Compose(nullptr, "xyz", 0, 2)},
     "axyzb",
     1,
     3,
     4,
     0,
     kCaret},
    {"a composition replaces the selection",
     "hello world",
     6,
     {Key(kKeyEnd, 0, kShift), Compose(nullptr, "k", 1, 1)},
     "hello k",
     7,
     7,
     7,
     1,
     kSel},
    {"committed text replaces the composition",
     "ab",
     1,
     {Compose(nullptr, "xy", 2, 2), Compose("Z", nullptr)},
     "aZb",
     2,
     2,
     2,
     1,
     kCaret},
    {"a new composition after a commit",
     "ab",
     1,
     {Compose(nullptr, "x", 1, 1), Compose("X", "y", 1, 1)},
     "aXyb",
     3,
     3,
     3,
     1,
     kCaret},
    {"committed text without a composition is inserted", "ab", 2, {Compose("cd", nullptr)}, "abcd", 4, 4, 4, 1, kCaret},
    {"a composition given up leaves nothing",
     "ab",
     1,
     {Compose(nullptr, "xy", 2, 2), Compose("", nullptr)},
     "ab",
     1,
     1,
     1,
     1,
     kCaret},
};

// Each row runs on a field member of the member store and on the stand-in.
class FieldEvents : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

// Puts the row's text in member 2, shown by channel 1, focuses it, plays the steps through
// OfferFieldEvent and compares the end state. Apart from the answers to single keys and
// compositions, nothing is checked between steps, so a wrong middle state shows only through what
// it leads to.
TEST_P(FieldEvents, EndInTheExpectedState) {
    const Case &tc = std::get<0>(GetParam());
    FieldWorld w(std::get<1>(GetParam()));
    w.Field(1, 2, tc.text, tc.frameKind);
    // Has to come after the world is made, since its constructor puts the capacity back to 32767.
    // The insertion point below has the same kind of order: Field sets it to 0, so it's set only
    // after Field.
    Capacity() = tc.capacity;
    w.SetInsertPoint(2, tc.caret);
    // Channel 1 counts from one, and the 0 after it asks for no select-all, which leaves the row's
    // starting caret where it was put. The steps depend on the focus, so the test stops here if it
    // isn't given.
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    ASSERT_EQ(w.stage->focusState, kFieldFocusText);
    // Taken after the focus change, so that only beeps made by the steps are counted in the
    // difference below.
    const int32_t beeps = KvlBeepCount();
    // One record serves all Compose steps. It lives outside the loop, and the event carries only
    // its address.
    std::vector<SnvWord> record(kTextInputWords);
    for (size_t i = 0; i < tc.steps.size(); ++i) {
        const Step &s = tc.steps[i];
        SCOPED_TRACE(i);
        switch (s.kind) {
        // The world starts the test clock at 100000 ms, and it moves only by these steps. Events
        // between two Wait steps therefore all happen at the same moment.
        case Step::Wait: KvlTestClockAdvance(static_cast<uint64_t>(s.x)); break;
        case Step::ShiftKey: KvlSetKeyDown(kKeyShift, s.x); break;
        case Step::Clipboard:
            // The clipboard must be open before it's emptied or filled, and closed again before
            // the field can open it for a paste. Emptying first also drops style runs left by an
            // earlier copy.
            ASSERT_TRUE(KvlClipboardOpen());
            KvlClipboardEmpty();
            KvlClipboardPut(kKvlClipText, s.committed.data(), s.committed.size());
            KvlClipboardClose();
            break;
        // Stays in force for the rest of the row, so the steps after it meet a clipboard that
        // won't open. It's switched off once the loop is done.
        case Step::FailClipboard: KvlClipboardFailOpens(true); break;
        case Step::Shortcuts: w.record.fileInfo.editShortcutsEnabled = 0; break;
        case Step::Compose: {
            // Clears what the last composition left. Without this, a step that only commits would
            // still carry the earlier composed pointer and would start a new composition.
            std::fill(record.begin(), record.end(), 0);
            // Kind 1 delivers text. Kind 2, used in ACompositionIsMarkedUntilItIsCommitted, asks
            // for a position instead.
            record[kTextInputKind] = 1;
            record[kTextInputSelStart] = static_cast<SnvWord>(s.imeStart);
            record[kTextInputSelEnd] = static_cast<SnvWord>(s.imeEnd);
            // The record's words hold addresses, and a word left at 0 says that part is absent.
            // The pointers lead into the step's own strings, which outlast the call.
            if (s.hasCommitted) record[kTextInputCommitted] = reinterpret_cast<SnvWord>(s.committed.c_str());
            if (s.hasComposed) record[kTextInputComposed] = reinterpret_cast<SnvWord>(s.composed.c_str());
            HostEvent e{};
            e.word[HE_TYPE] = 29;
            e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(record.data());
            EXPECT_EQ(OfferFieldEvent(w.stage, &e), 1);
            break;
        }
        case Step::Event: {
            HostEvent e{};
            e.word[HE_TYPE] = static_cast<SnvWord>(s.type);
            e.word[HE_X] = static_cast<SnvWord>(s.x);
            e.word[HE_Y] = static_cast<SnvWord>(s.y);
            e.word[HE_MODIFIERS] = s.mods;
            e.word[HE_KEY_CODE] = static_cast<SnvWord>(s.key);
            e.word[HE_CHARACTER] = s.ch;
            // Tells the field whether the event carries a character at all. An arrow key sends 0
            // here, a typed letter 1.
            e.word[HE_EXTRA] = s.ch != 0 ? 1 : 0;
            const int32_t answer = OfferFieldEvent(w.stage, &e);
            if (s.expect >= 0) {
                EXPECT_EQ(answer, s.expect);
            }
            break;
        }
        }
    }
    // The switch belongs to the platform layer, not to this world, so it's turned off here and the
    // next row can use the clipboard again.
    KvlClipboardFailOpens(false);
    EXPECT_EQ(w.Text(2), tc.wantText);
    const FieldView f = w.View(2);
    EXPECT_EQ(f.selStart, tc.selStart);
    EXPECT_EQ(f.selEnd, tc.selEnd);
    EXPECT_EQ(f.insertPoint, tc.insertPoint);
    EXPECT_EQ(w.record.caret.visible, tc.caretVisible);
    EXPECT_EQ(w.State()->handler, tc.handler);
    // The row's name is the only place that says a beep is expected. The full-box rows run with
    // frameKind 3 and expect silence, which is why the check below also asks for frameKind 0.
    const bool refused = std::string(tc.name).find("refused") != std::string::npos;
    EXPECT_EQ(KvlBeepCount() - beeps, refused && tc.frameKind == 0 ? 1 : 0);
    // The window's caret is where the record says, on the insertion point's line.
    KvlRect r{};
    // The window must have a caret exactly when the row expects a visible one. When there is one,
    // r receives its rect in stage coordinates for the checks below.
    EXPECT_EQ(KvlGetWindowCaret(nullptr, &r), tc.caretVisible == 1);
    if (tc.caretVisible) {
        // The caret record counts channels from 0, while the focus calls count from 1, so channel
        // 1 appears here as 0.
        EXPECT_EQ(w.record.caret.channel, 0);
        EXPECT_EQ(w.record.caret.player, &w.score);
        TextPoint p{};
        // An empty text has no point for an offset, so 0 is the right answer there, and the
        // position checks that follow are skipped.
        ASSERT_EQ(TextPointOfOffset(nullptr, f.layout, tc.insertPoint, &p), f.layout->length > 0 ? 1 : 0);
        if (f.layout->length > 0 && tc.frameKind == 0) {
            // The caret is held inside the sprite. With p.h at 30 it stands at 130, but at the end
            // of a line that fills all 200 pixels it would stand at 300 and is kept at 299, the
            // last column.
            EXPECT_EQ(r.left, std::min(kLeft + p.h, kLeft + kWidth - 1));
            EXPECT_EQ(r.right - r.left, 1);
            // Lines are 10 high and start at kTop, so the caret's top must be 50, 60, 70 and so
            // on, whichever line it's on.
            EXPECT_EQ((r.top - kTop) % 10, 0);
        }
    }
}

// Combine pairs each row with false and true, so a new row in kCases gives two tests without
// further work.
INSTANTIATE_TEST_SUITE_P(Table, FieldEvents, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto &info) {
                             std::string n = std::get<1>(info.param) ? "member_" : "stand_in_";
                             // The test framework accepts only letters, digits and underscores in
                             // these names. The cast to unsigned char is needed because isalnum is
                             // undefined for negative values, which a plain char can hold.
                             for (const char *p = std::get<0>(info.param).name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Copies "hello" from the front, clicks to drop that selection, then selects and cuts " world"
// from the back. After each command the clipboard is read directly, which the table rows can't do
// since they see only the field.
TEST(FieldEditing, ClipboardHoldsWhatWasCopiedAndCut) {
    FieldWorld w(true);
    w.Field(1, 2, "hello world");
    w.SetInsertPoint(2, 0);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    // Sends one key-down and hands back the field's answer, so a call can be checked or ignored.
    auto key = [&](int32_t code, uint32_t ch, uint32_t mods) {
        HostEvent e{};
        e.word[HE_TYPE] = 10;
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(code);
        e.word[HE_CHARACTER] = ch;
        e.word[HE_EXTRA] = ch ? 1 : 0;
        e.word[HE_MODIFIERS] = mods;
        return OfferFieldEvent(w.stage, &e);
    };
    // Each shift-Right widens the selection by one character, so five of them from offset 0 select
    // 0 to 5.
    for (int i = 0; i < 5; ++i) key(kKeyRight, 0, kShift);
    EXPECT_EQ(key(0, 'c', kCommand), 1);
    std::vector<uint8_t> got;
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardGet(kKvlClipText, &got));
    KvlClipboardClose();
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
    HostEvent click{};
    click.word[HE_TYPE] = 2;
    // 52 is 5 characters of 10 pixels plus 2, the left half of character 5, so the caret lands at
    // offset 5. The click also drops the old selection, and the shift-End that follows starts from
    // 5 and takes " world".
    click.word[HE_X] = static_cast<SnvWord>(kLeft + 52);
    click.word[HE_Y] = static_cast<SnvWord>(kTop + 5);
    OfferFieldEvent(w.stage, &click);
    // The same event serves as the release at the same point. Without it, the mouse would still be
    // down when the keys arrive.
    click.word[HE_TYPE] = 1;
    OfferFieldEvent(w.stage, &click);
    key(kKeyEnd, 0, kShift);
    EXPECT_EQ(key(0, 'X', kCommand | kShift), 1) << "shift does not stop the cut";
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardGet(kKvlClipText, &got));
    KvlClipboardClose();
    EXPECT_EQ(std::string(got.begin(), got.end()), " world");
    EXPECT_EQ(w.Text(2), "hello");
}

// Copy puts the style runs beside the text; paste gives the pasted text the
// styles it was copied with. Damaged style runs leave the text pasted in the
// style at the caret.
TEST(FieldEditing, CopiedTextKeepsItsStylesWhenPasted) {
    FieldWorld w(true);
    w.Field(1, 2, "ab");
    TextStyle wide = textfonts::Style("Wide");
    wide.red = 200;
    wide.face = kTextFaceBold;
    // Appends a second run, so the text is "abcd" with "ab" in Cell and "cd" in Wide. A selection
    // from 1 to 3 then crosses the border between the styles.
    TextAppendStyled(w.Layout(2), reinterpret_cast<const uint8_t *>("cd"), 2, &wide);
    w.SetInsertPoint(2, 1);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    auto key = [&](int32_t code, uint32_t ch, uint32_t mods) {
        HostEvent e{};
        e.word[HE_TYPE] = 10;
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(code);
        e.word[HE_CHARACTER] = ch;
        e.word[HE_EXTRA] = ch ? 1 : 0;
        e.word[HE_MODIFIERS] = mods;
        return OfferFieldEvent(w.stage, &e);
    };
    for (int i = 0; i < 2; ++i) key(kKeyRight, 0, kShift); // "bc": Cell then Wide
    ASSERT_EQ(key(0, 'c', kCommand), 1);
    std::vector<uint8_t> styl;
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardGet(kKvlClipStyles, &styl));
    KvlClipboardClose();
    ASSERT_EQ(styl.size(), 2u + 2 * 20) << "a count and two runs";
    // The count comes high byte first in the first two bytes, and each run after it takes 20
    // bytes, which gives 42 bytes for two runs.
    EXPECT_EQ(styl[0] << 8 | styl[1], 2);
    // 2 skips the count, 20 skips the first run, and 3 reaches the last byte of the run's start,
    // which is also stored high byte first. The copied text is "bc", so its Wide part starts at 1,
    // counted from the copy and not from the field.
    EXPECT_EQ(styl[2 + 20 + 3], 1) << "the second run starts at the copied text's second byte";

    // Paste at the end: "abcd" + "bc", the pasted b in Cell, the c wide, red and bold.
    key(kKeyEnd, 0, 0);
    ASSERT_EQ(key(0, 'v', kCommand), 1);
    ASSERT_EQ(w.Text(2), "abcdbc");
    // The pasted bytes are at 4 and 5. Offset 4 is the copied b and 5 the copied c, and they must
    // differ in style although they came in with one paste.
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 4)->fontName, "Cell");
    const TextStyle *pasted = TextStyleAt(w.Layout(2), 5);
    EXPECT_STREQ(pasted->fontName, "Wide");
    EXPECT_EQ(pasted->red, 200);
    EXPECT_EQ(pasted->face & kTextFaceBold, kTextFaceBold);

    // Runs that say there are more of them than there are bytes: the text
    // comes in, in the style at the caret.
    const uint8_t damaged[] = {0, 3, 0, 0, 0, 0};
    ASSERT_TRUE(KvlClipboardOpen());
    KvlClipboardEmpty();
    KvlClipboardPut(kKvlClipText, "xy", 2);
    KvlClipboardPut(kKvlClipStyles, damaged, sizeof damaged);
    KvlClipboardClose();
    w.SetInsertPoint(2, 1);
    // Nothing is selected, so the two bytes go in at offset 1 and turn "abcdbc" into "axybcdbc".
    // The paste still answers 1: bad style data costs the styles, not the text.
    ASSERT_EQ(key(0, 'v', kCommand), 1);
    EXPECT_EQ(w.Text(2), "axybcdbc");
    // x and y are now at 1 and 2, and both take Cell from the text around the caret.
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 1)->fontName, "Cell");
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 2)->fontName, "Cell");
}

// Text copied out of a field and pasted as a new member: the new field has
// the copied text in the runs it was copied with. Style runs that are damaged
// give the same field as text that came without any.
TEST(FieldEditing, CopiedTextPastedAsANewMemberKeepsItsStyles) {
    // The source is built from three runs in "abcdef": Cell, Wide, and Cell again with a green
    // value. The copy starts and ends inside a run, so the first and last runs have to be cut to
    // the selected part.
    FieldWorld w(true);
    w.Field(1, 2, "ab");
    TextStyle wide = textfonts::Style("Wide");
    wide.size = 18;
    wide.red = 200;
    wide.blue = 30;
    wide.face = kTextFaceBold | kTextFaceItalic;
    TextAppendStyled(w.Layout(2), reinterpret_cast<const uint8_t *>("cd"), 2, &wide);
    // A copy, not a reference, so that changing green here leaves the style of the first two
    // characters alone.
    TextStyle cell = *TextStyleAt(w.Layout(2), 0);
    cell.green = 90;
    TextAppendStyled(w.Layout(2), reinterpret_cast<const uint8_t *>("ef"), 2, &cell);
    w.SetInsertPoint(2, 1);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    auto key = [&](int32_t code, uint32_t ch, uint32_t mods) {
        HostEvent e{};
        e.word[HE_TYPE] = 10;
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(code);
        e.word[HE_CHARACTER] = ch;
        e.word[HE_EXTRA] = ch ? 1 : 0;
        e.word[HE_MODIFIERS] = mods;
        return OfferFieldEvent(w.stage, &e);
    };
    for (int i = 0; i < 4; ++i) key(kKeyRight, 0, kShift); // "bcde": Cell, Wide, green Cell
    ASSERT_EQ(key(0, 'c', kCommand), 1);
    // Fetches the paste call by its number in the export table, as a caller outside would. The
    // type comes from the declared function, so a changed signature is noticed by the compiler at
    // the calls below.
    auto paste = reinterpret_cast<decltype(&ApiPasteClipboardMembers)>(SnvProcByOrdinal(333));
    ASSERT_EQ(paste(&w.movie, &w.score, w.Ref(7)), 1);
    CastMember *pasted = w.Member(7);
    ASSERT_NE(pasted, nullptr);
    ASSERT_EQ(pasted->type, kMemberTypeField);
    const TextLayout *got = TextMemberDataOf(pasted)->layout;
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(got->text.data()), static_cast<size_t>(got->length)), "bcde");
    // Run by run, the copied range of the source and the new field agree.
    auto runs = [](const TextLayout *t, int32_t from, int32_t to) {
        std::vector<std::pair<int32_t, int32_t>> out; // {start from `from`, length}
        for (const LayoutRun &r : t->runs) {
            // Cuts the run to the asked range. For 1 to 5 in the source, the run 0 to 2 becomes 1
            // to 2, and the run 4 to 6 becomes 4 to 5. A run wholly outside gets an end at or
            // before its start and is dropped by the next line.
            const int32_t a = std::max(r.start, from), b = std::min(r.start + r.length, to);
            if (b > a) out.emplace_back(a - from, b - a);
        }
        return out;
    };
    const auto want = runs(w.Layout(2), 1, 5);
    // Checks the source before it serves as the model. The runs should be {0, 1}, {1, 2} and {3,
    // 1}; with fewer, the comparison below would pass without proving much.
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(runs(got, 0, got->length), want);
    for (int32_t i = 0; i < 4; ++i) {
        // The copy began at source offset 1, so byte i of the new field answers to byte 1 + i of
        // the source.
        const TextStyle *a = TextStyleAt(w.Layout(2), 1 + i), *b = TextStyleAt(got, i);
        EXPECT_TRUE(TextStyleSame(*a, *b))
            << "offset " << i << ": " << a->fontName << " " << a->size << " against " << b->fontName << " " << b->size;
    }
    // Fixed values beside the comparison, so that the test also fails if source and copy had both
    // lost their styles. Offset 1 is c from the Wide run and offset 3 is e from the green one.
    EXPECT_EQ(TextStyleAt(got, 1)->size, 18);
    EXPECT_EQ(TextStyleAt(got, 3)->green, 90);

    // The same text with damaged runs, and with none: two equal fields in
    // the default style of a new field.
    const uint8_t damaged[] = {0, 3, 0, 0, 0, 0};
    // A null styl leaves the style format off the clipboard altogether, which is a different case
    // from putting damaged bytes there.
    auto put = [](const uint8_t *styl, size_t n) {
        ASSERT_TRUE(KvlClipboardOpen());
        KvlClipboardEmpty();
        KvlClipboardPut(kKvlClipText, "xyz", 3);
        if (styl != nullptr) KvlClipboardPut(kKvlClipStyles, styl, n);
        KvlClipboardClose();
    };
    put(damaged, sizeof damaged);
    ASSERT_EQ(paste(&w.movie, &w.score, w.Ref(8)), 1);
    put(nullptr, 0);
    ASSERT_EQ(paste(&w.movie, &w.score, w.Ref(9)), 1);
    const TextLayout *damagedField = TextMemberDataOf(w.Member(8))->layout,
                     *plain = TextMemberDataOf(w.Member(9))->layout;
    ASSERT_NE(damagedField, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(damagedField->length, 3);
    // Member 8 came from damaged runs and member 9 from none. Comparing the two avoids writing the
    // default style of a new field into the test.
    EXPECT_EQ(runs(damagedField, 0, 3), runs(plain, 0, 3));
    EXPECT_EQ(damagedField->runs.size(), 1u);
    EXPECT_TRUE(TextStyleSame(*TextStyleAt(damagedField, 0), *TextStyleAt(plain, 0)));
    // Guards against styles kept from the earlier copy: the default must not be the Wide font that
    // was on the clipboard before.
    EXPECT_STRNE(TextStyleAt(plain, 0)->fontName, "Wide");
}

// Selects "cde" across the border between Cell and Wide, types over it, then repeats with a
// selection that lies only in the Wide run. The two together show that the style follows the start
// of the selection and isn't simply the field's first style.
TEST(FieldEditing, TypingOverASelectionTakesTheStyleOfItsFirstCharacter) {
    FieldWorld w(true);
    w.Field(1, 2, "abc");
    TextStyle wide = textfonts::Style("Wide");
    TextAppendStyled(w.Layout(2), reinterpret_cast<const uint8_t *>("def"), 3, &wide);
    w.SetInsertPoint(2, 2);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_KEY_CODE] = kKeyRight;
    e.word[HE_MODIFIERS] = kShift;
    // From insertion point 2, three steps select 2 to 5. The event is passed by address and sent
    // again unchanged each time.
    for (int i = 0; i < 3; ++i) OfferFieldEvent(w.stage, &e); // "cde": Cell then Wide
    ASSERT_EQ(w.View(2).selStart, 2);
    ASSERT_EQ(w.View(2).selEnd, 5);
    // Starts from a cleared event, so that the arrow's key code and the shift modifier don't go
    // along with the typed character.
    e = HostEvent{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 'X';
    e.word[HE_EXTRA] = 1;
    EXPECT_EQ(OfferFieldEvent(w.stage, &e), 1);
    EXPECT_EQ(w.Text(2), "abXf");
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 2)->fontName, "Cell");
    // The f behind the selection keeps its own style, although the character typed before it is in
    // Cell.
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 3)->fontName, "Wide");

    // Over a selection that starts in the wide run the typed character is wide.
    w.SetInsertPoint(2, 3);
    // Offset 3 is the f in "abXf", so one shift-Right selects just that character, and typing Y
    // replaces it.
    e = HostEvent{};
    e.word[HE_TYPE] = 10;
    e.word[HE_KEY_CODE] = kKeyRight;
    e.word[HE_MODIFIERS] = kShift;
    OfferFieldEvent(w.stage, &e);
    e = HostEvent{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 'Y';
    e.word[HE_EXTRA] = 1;
    OfferFieldEvent(w.stage, &e);
    EXPECT_EQ(w.Text(2), "abXY");
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 3)->fontName, "Wide");
}

// Takes one composition through its life: shown and marked, asked for its place on the stage, then
// committed. The field starts as "ab" with the caret at 1, so the composed "xy" makes it "axyb".
TEST(FieldEditing, ACompositionIsMarkedUntilItIsCommitted) {
    FieldWorld w(true);
    w.Field(1, 2, "ab");
    w.SetInsertPoint(2, 1);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    std::vector<SnvWord> rec(kTextInputWords);
    rec[kTextInputKind] = 1;
    rec[kTextInputComposed] = reinterpret_cast<SnvWord>("xy");
    // Both ends at 2 means no selection inside the composition, with its caret after the second
    // byte.
    rec[kTextInputSelStart] = rec[kTextInputSelEnd] = 2;
    HostEvent e{};
    e.word[HE_TYPE] = 29;
    e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(rec.data());
    ASSERT_EQ(FieldTextInputEvent(w.stage, &e), 1);
    EXPECT_EQ(w.State()->composing, 1);
    // Bit 0 of face2 is the mark. The x at offset 1 has it and the a at offset 0 doesn't, so it
    // covers the composition and not the text before it.
    EXPECT_EQ(TextStyleAt(w.Layout(2), 1)->face2 & 1, 1) << "the composition is marked";
    EXPECT_EQ(TextStyleAt(w.Layout(2), 0)->face2 & 1, 0);

    // A position query answers around the composition's point on the stage.
    std::vector<SnvWord> q(kTextInputWords);
    q[kTextInputKind] = 2;
    // The offset counts from the start of the composition. That start is 1 in the field, so 1 here
    // asks about field offset 2.
    q[kTextInputOffset] = 1;
    e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(q.data());
    ASSERT_EQ(FieldTextInputEvent(w.stage, &e), 1);
    const int32_t h = kLeft + 20, v = kTop + 8; // offset 2: after "ax", on the baseline
    EXPECT_EQ(static_cast<int32_t>(q[kTextInputAnswer + 1]), h);
    // The answer holds top, left, bottom and right, in that order. With h at 120 and v at 58 the
    // words are 44, 120, 60 and 122: a box two pixels wide, reaching from above the baseline to 2
    // pixels under it.
    EXPECT_EQ(static_cast<int32_t>(q[kTextInputAnswer + 0]), v - 12 - 2);
    EXPECT_EQ(static_cast<int32_t>(q[kTextInputAnswer + 2]), v + 2);
    EXPECT_EQ(static_cast<int32_t>(q[kTextInputAnswer + 3]), 1 + h + 1);

    // Zeroing the composed word says that no composition goes on. Left in place, it would begin a
    // new "xy" after the committed Q, as the table row "a new composition after a commit" does on
    // purpose.
    rec[kTextInputComposed] = 0;
    rec[kTextInputCommitted] = reinterpret_cast<SnvWord>("Q");
    e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(rec.data());
    ASSERT_EQ(FieldTextInputEvent(w.stage, &e), 1);
    EXPECT_EQ(w.Text(2), "aQb");
    EXPECT_EQ(w.State()->composing, 0);
    EXPECT_EQ(TextStyleAt(w.Layout(2), 1)->face2 & 1, 0) << "committed text loses the mark";
}

// Keys reach the field through the routing's double-byte joining; the field
// itself takes each key as it comes.
TEST(FieldEditing, ADoubleByteCharacterTypedAsTwoKeysArrivesAsOne) {
    FieldWorld w(true);
    // CombineDoubleByteKey hands finished keys on through the installed hooks, so they're needed
    // here, unlike in tests that call OfferFieldEvent directly. The end of the test takes them out
    // again.
    InstallFieldEditing();
    // The kept lead byte belongs to the key joining and not to this world, so one left from
    // earlier would pair with the first key here.
    ResetDoubleByteKey();
    textfonts::SetDoubleByte(true);
    w.Field(1, 2, "ab");
    TextStyle style = textfonts::Style("Cell", kKvlScriptJapanese);
    // The style with the Japanese script must cover the text at the caret, since whether two bytes
    // form one character depends on the script of the style as well as on the font.
    TextSetStyle(w.Layout(2), &style, 0, 2);
    w.SetInsertPoint(2, 2);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 0x82;
    e.word[HE_EXTRA] = 1;
    // An answer of 1 with the text still "ab" means that the byte was taken but waits for its
    // partner.
    EXPECT_EQ(CombineDoubleByteKey(w.stage, &e), 1) << "the lead byte is kept";
    EXPECT_EQ(w.Text(2), "ab");
    e.word[HE_CHARACTER] = 0xA0;
    e.word[HE_EXTRA] = 1;
    EXPECT_EQ(CombineDoubleByteKey(w.stage, &e), 1);
    EXPECT_EQ(w.Text(2), "ab\x82\xA0");
    // Offsets count bytes, not characters, so one double-byte character moves the insertion point
    // from 2 to 4.
    EXPECT_EQ(w.View(2).insertPoint, 4);
    EXPECT_EQ(TextCharSizeAt(w.Layout(2), 2), 2) << "one character of two bytes";
    // Backspace takes the whole character.
    e = HostEvent{};
    e.word[HE_TYPE] = 10;
    e.word[HE_KEY_CODE] = kKeyDelete;
    e.word[HE_CHARACTER] = 8;
    e.word[HE_EXTRA] = 1;
    OfferFieldEvent(w.stage, &e);
    EXPECT_EQ(w.Text(2), "ab");

    // A lead byte kept when the editing ends is dropped with it: the first
    // key of the next editing is a character of its own.
    e = HostEvent{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 0x82;
    e.word[HE_EXTRA] = 1;
    EXPECT_EQ(CombineDoubleByteKey(w.stage, &e), 1);
    EndFieldEdit(w.stage);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    w.SetInsertPoint(2, 2);
    // 'z' is a good probe because its code, 0x7A, may also be the second byte of a Shift-JIS
    // character. Had the old lead byte survived, the two would have been joined, and the text
    // wouldn't end as "abz".
    e.word[HE_CHARACTER] = 'z';
    EXPECT_EQ(CombineDoubleByteKey(w.stage, &e), 1);
    EXPECT_EQ(w.Text(2), "abz");
    // The hooks are shared by the whole program, so they're removed before another test runs.
    SetFieldEditingHooks(nullptr);
}

TEST(FieldEditing, TypingInAnotherKeyboardScriptTakesTheDefaultFont) {
    FieldWorld w(true);
    w.Field(1, 2, "ab");
    w.SetInsertPoint(2, 2);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    // The text at the caret is in Cell, which isn't a Korean style. The mismatch with the keyboard
    // is what makes the typed character take another font; the characters already there keep
    // theirs.
    KvlSetKeyboardScript(kKvlScriptKorean);
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 'c';
    e.word[HE_EXTRA] = 1;
    OfferFieldEvent(w.stage, &e);
    EXPECT_EQ(w.Text(2), "abc");
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 2)->fontName, "_DEFAULT_");
    EXPECT_EQ(TextStyleAt(w.Layout(2), 2)->script, kKvlScriptKorean);
    EXPECT_STREQ(TextStyleAt(w.Layout(2), 0)->fontName, "Cell");
}

// ---- focus -------------------------------------------------------------------------------

TEST(FieldFocus, AskingTwiceForTheSameFieldAnswersZeroAndKeepsTheCaret) {
    FieldWorld w(true);
    w.Field(1, 2, "hello");
    w.SetInsertPoint(2, 3);
    EXPECT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    EXPECT_EQ(w.record.caret.visible, 1);
    EXPECT_EQ(w.View(2).insertPoint, 3);
    // This request differs from the first in asking for select-all. It still answers 0 and selects
    // nothing, since the field already has the focus.
    EXPECT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 0);
    EXPECT_EQ(w.View(2).insertPoint, 3);
    EXPECT_EQ(w.View(2).selEnd, 0) << "no select-all on the second request";
    EXPECT_EQ(w.record.caret.visible, 1);
    EXPECT_EQ(w.stage->focusChannel, 1);
}

TEST(FieldFocus, SelectAllOnAnEmptyTextShowsTheCaretAtZero) {
    FieldWorld w(true);
    w.Field(1, 2, "");
    // Starts without a valid insertion point, so the 0 that the caret ends at has to come from the
    // focus change itself.
    w.SetInsertPoint(2, -1);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 1);
    EXPECT_EQ(w.View(2).selStart, 0);
    EXPECT_EQ(w.View(2).selEnd, 0);
    EXPECT_EQ(w.record.caret.visible, 1);
    KvlRect r{};
    ASSERT_TRUE(KvlGetWindowCaret(nullptr, &r));
    EXPECT_EQ(r.left, kLeft);
    EXPECT_EQ(r.top, kTop);
}

TEST(FieldFocus, SelectAllSelectsTheWholeTextAndHidesTheCaret) {
    FieldWorld w(true);
    w.Field(1, 2, "hello");
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 1);
    EXPECT_EQ(w.View(2).selStart, 0);
    EXPECT_EQ(w.View(2).selEnd, 5);
    // After a select-all the insertion point is at the end of the text, and the two anchors hold
    // both ends of the range, 0 and 5.
    EXPECT_EQ(w.View(2).insertPoint, 5);
    EXPECT_EQ(w.State()->anchor[0], 0);
    EXPECT_EQ(w.State()->anchor[1], 5);
    EXPECT_EQ(w.record.caret.visible, 0);
    // A null rect only asks whether there is a caret.
    EXPECT_FALSE(KvlGetWindowCaret(nullptr, nullptr));
    EXPECT_EQ(w.stage->ownCursor[1], 1) << "the text cursor over the sprite";
    EXPECT_EQ(w.stage->slots[1].cursor.kind, 1);
    EXPECT_EQ(w.stage->slots[1].cursor.data, kKvlCursorText);
}

TEST(FieldFocus, RequestsThatCannotTakeTheFocusLeaveItAsItWas) {
    FieldWorld w(true);
    w.Field(1, 2, "one");
    w.Field(2, 3, "two");
    // Index 1 is channel 2. The flags are cleared after Field because Field writes the whole
    // channel and would set them again.
    w.channels[1].eventFlags = 0; // not editable
    // Gives channel 1 the focus first, so that the loop can show that it's still there after each
    // request that fails.
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    struct Row {
        const char *what;
        int32_t channel, mode;
    } rows[] = {{"not editable", 2, kFieldFocusText},
                {"outside the stage", 0, kFieldFocusText},
                {"past the last channel", kChannels + 1, kFieldFocusText},
                {"an empty channel", 3, kFieldFocusText},
                {"an Annex focus on a field", 1 + 1, kFieldFocusAnnex},
                {"no mode", 2, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, r.channel, 0, r.mode), 0) << r.what;
        // Checked after every row: a request that ended the running edit before finding out that
        // it can't go on would answer 0 as well, but would lose the focus.
        EXPECT_EQ(w.stage->focusState, kFieldFocusText) << r.what;
        EXPECT_EQ(w.stage->focusChannel, 1) << r.what;
    }
}

TEST(FieldFocus, MovingTheFocusEndsTheFirstFieldsEdit) {
    FieldWorld w(true);
    w.Field(1, 2, "first");
    w.Field(2, 3, "second");
    // Focuses with select-all so that the first field has a selection to lose. The move to channel
    // 2 then asks for none, and the new field shows a caret at 0.
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 1);
    EXPECT_EQ(w.View(2).selEnd, 5);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 2, 0, kFieldFocusText), 1);
    EXPECT_EQ(w.View(2).selStart, 0);
    EXPECT_EQ(w.View(2).selEnd, 0) << "the old field's selection is dropped";
    EXPECT_EQ(w.stage->focusChannel, 2);
    EXPECT_EQ(w.record.caret.visible, 1);
    EXPECT_EQ(w.record.caret.channel, 1);
    EXPECT_EQ(w.View(3).insertPoint, 0);
    // The host hears that the focus changed.
    bool told = false;
    // Searches the whole list, since other events may stand in it too. This 29 is the code of a
    // movie event and has nothing to do with the host event type 29 that carries input-method
    // records.
    for (int32_t i = 0; i < KvlListCount(w.movie.events); ++i)
        told = told || static_cast<MovieEvent *>(KvlListItemAddress(w.movie.events, i))->code == 29;
    EXPECT_TRUE(told);
}

TEST(FieldFocus, EndingTheEditClearsTheFocusAndTheCaret) {
    FieldWorld w(true);
    w.Field(1, 2, "hello");
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 1);
    EndFieldEdit(w.stage);
    EXPECT_EQ(w.stage->focusState, kFieldFocusNone);
    EXPECT_EQ(w.stage->focusChannel, 0);
    EXPECT_EQ(w.View(2).selEnd, 0);
    EXPECT_EQ(w.record.caret.visible, 0);
    EXPECT_EQ(w.State()->handler, kFieldHandlerNone);
    // Both the stage's focus and the edit state's memory of the member are cleared. If the member
    // stayed behind, the state would still name a field that no longer has the focus.
    EXPECT_EQ(w.State()->focusedMember[1], kFieldNoMember);
    EXPECT_EQ(w.stage->ownCursor[1], 0);
    EXPECT_EQ(w.stage->slots[1].cursor.data, kKvlCursorArrow) << "back to the default";
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_CHARACTER] = 'x';
    e.word[HE_EXTRA] = 1;
    EXPECT_EQ(OfferFieldEvent(w.stage, &e), 0) << "no field takes keys now";
    EXPECT_EQ(w.Text(2), "hello");
}

TEST(FieldFocus, ReleasingKeepsAFieldThatStillTakesTheKeyboard) {
    FieldWorld w(true);
    w.Field(1, 2, "hello");
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    // Releasing is a question as well as an order: a sprite that may still be edited keeps the
    // focus. Once its flags are cleared, the same call takes the focus away.
    ReleaseTextEditFocus(w.stage);
    EXPECT_EQ(w.stage->focusState, kFieldFocusText);
    w.channels[0].eventFlags = 0;
    ReleaseTextEditFocus(w.stage);
    EXPECT_EQ(w.stage->focusState, kFieldFocusNone);
}

TEST(FieldFocus, TheRoutingReachesTheFieldThroughItsHooks) {
    FieldWorld w(true);
    InstallFieldEditing();
    const FieldEditingHooks *hooks = GetFieldEditingHooks();
    ASSERT_NE(hooks, nullptr);
    w.Field(1, 2, "hi");
    // Channel 1 shows an editable field and channel 3 is empty, so the hook must tell them apart
    // before any focus is set.
    EXPECT_EQ(hooks->takesKeyboard(&w.score, 1), 1);
    EXPECT_EQ(hooks->takesKeyboard(&w.score, 3), 0);
    hooks->setFocus(w.stage, &w.score, 1);
    ASSERT_EQ(w.stage->focusState, kFieldFocusText);
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_KEY_CODE] = kKeyEnd;
    EXPECT_EQ(hooks->offerEvent(w.stage, &e), 1);
    // The event is used again, so the code of the End key has to go. Otherwise the '!' would
    // arrive as End with a character attached.
    e.word[HE_KEY_CODE] = 0;
    e.word[HE_CHARACTER] = '!';
    e.word[HE_EXTRA] = 1;
    EXPECT_EQ(hooks->typeKey(w.stage, &e), 1);
    EXPECT_EQ(w.Text(2), "hi!");
    // The last argument forces the end. Without force the call answers 1 although the editable
    // field stays focused, so the answer alone doesn't say that the edit is over.
    EXPECT_EQ(StageFieldEditEnd(w.stage, 0), 1);
    EXPECT_EQ(w.stage->focusState, kFieldFocusText) << "an unforced end keeps an editable field";
    EXPECT_EQ(StageFieldEditEnd(w.stage, 1), 1);
    EXPECT_EQ(w.stage->focusState, kFieldFocusNone);
    EXPECT_EQ(hooks->focusSprite(w.stage, &w.score, 1, 1, kFieldFocusText), 1);
    EXPECT_EQ(w.View(2).selEnd, 3);
    SetFieldEditingHooks(nullptr);
}

// ---- the movie-context operations --------------------------------------------------------

TEST(FieldOperations, SelectionAndInsertPointOfAFieldByReference) {
    FieldWorld w(true);
    w.Field(1, 2, "hello");
    const uint32_t ref = w.Ref(2);
    struct Row {
        int32_t start, end, wantStart, wantEnd;
    } rows[] = {{1, 3, 1, 3}, {5, 2, 5, 5}, {2, 99, 2, 5}, {-4, 2, 0, 2}, {7, 9, 5, 5}};
    for (const Row &r : rows) {
        EXPECT_EQ(SetFieldSelection(&w.movie, nullptr, ref, r.start, r.end), 1);
        // Starts from values that no row wants, so a call that answers 1 without writing its
        // results is caught.
        int32_t s = -1, e = -1;
        EXPECT_EQ(GetFieldSelection(&w.movie, nullptr, ref, &s, &e), 1);
        EXPECT_EQ(s, r.wantStart) << r.start << ".." << r.end;
        EXPECT_EQ(e, r.wantEnd) << r.start << ".." << r.end;
    }
    EXPECT_EQ(SetFieldInsertPoint(&w.movie, nullptr, ref, 4), 1);
    EXPECT_EQ(GetFieldInsertPoint(&w.movie, nullptr, ref), 4);
    // Replaces bytes 1 up to but not including 4, so "ell" goes and the o stays. The insertion
    // point belongs after the new text, at 1 + 3 = 4.
    EXPECT_EQ(ReplaceFieldCharRange(&w.movie, nullptr, ref, "ELL", 1, 4), 1);
    EXPECT_EQ(w.Text(2), "hELLo");
    EXPECT_EQ(w.View(2).insertPoint, 4);
    // A member that is not a field answers nothing.
    ASSERT_EQ(w.Create(5, kMemberTypeBitmap), 1);
    EXPECT_EQ(GetFieldInsertPoint(&w.movie, nullptr, w.Ref(5)), -1);
    EXPECT_EQ(SetFieldSelection(&w.movie, nullptr, w.Ref(5), 0, 1), 0);
    // Set to 7 to show that a failed query writes zeros into both results and doesn't leave them
    // as they were.
    int32_t s = 7, e = 7;
    EXPECT_EQ(GetFieldSelection(&w.movie, nullptr, w.Ref(5), &s, &e), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 0);
}

// Shows the caret in channel 2, hides it, then asks for channels that can't have one. The record
// is what is checked, because the caret is drawn from it later.
TEST(FieldOperations, SetFieldCaretKeepsTheRecordForTheDrawPass) {
    FieldWorld w(true);
    w.Field(2, 2, "hello");
    EXPECT_EQ(SetFieldCaret(&w.movie, nullptr, 2, 3, 1), 1);
    EXPECT_EQ(w.record.caret.changed, 1);
    EXPECT_EQ(w.record.caret.visible, 1);
    // The call takes channel 2 and the record stores 1, since the record counts from 0.
    EXPECT_EQ(w.record.caret.channel, 1);
    EXPECT_EQ(w.View(2).insertPoint, 3);
    // The offset 1 is passed together with visible 0, and it must be ignored: the insertion point
    // stays at 3.
    EXPECT_EQ(SetFieldCaret(&w.movie, nullptr, 2, 1, 0), 1);
    EXPECT_EQ(w.record.caret.visible, 0);
    EXPECT_EQ(w.record.caret.player, nullptr);
    EXPECT_EQ(w.View(2).insertPoint, 3) << "a hidden caret does not move the insertion point";
    EXPECT_EQ(SetFieldCaret(&w.movie, nullptr, 1, 0, 1), 0) << "no member in the channel";
    EXPECT_EQ(SetFieldCaret(&w.movie, nullptr, kChannels + 1, 0, 1), 0);
}

} // namespace

namespace {

TEST(FieldOperations, FieldCharAtPointFindsTheCharacterUnderAStagePoint) {
    FieldWorld w(true);
    w.Field(1, 2, "hello world");
    ASSERT_EQ(w.Create(4, kMemberTypeButton), 1);
    SpriteChannel &button = w.channels[1];
    // Copies the field's sprite for its other settings, then replaces what makes it a different
    // one: the member, its reference, the index and the rect. The rect lies away from the field,
    // so a point can hit only one of them.
    button = w.channels[0];
    button.member = w.Member(4);
    button.memberRef = MemberRefToMovieRef(&w.record, w.Ref(4));
    button.channelIndex = 1;
    button.boundingRect = StageRect{0, 0, 50, 20};
    // The fixture fills the channels but not the score's draw order, so both sprites are entered
    // here, after their rects are final. The zOrder values differ to give them a definite order.
    for (int i = 0; i < 2; ++i) {
        w.channels[i].zOrder = i + 1;
        ASSERT_TRUE(DrawOrderUpdate(&w.score.drawOrder, &w.channels[i]));
    }
    struct Row {
        const char *what;
        int32_t h, v;
        int32_t offset, index, member;
    } rows[] = {
        {"on the fourth character", kLeft + 32, kTop + 5, 3, 3, 2},
        {"on the right half of it: still the fourth", kLeft + 37, kTop + 5, 3, 3, 2},
        {"past the end of the line", kLeft + 150, kTop + 5, 11, 11, 2},
        {"over a button", 10, 10, -1, -1, 0xFFFF},
        {"over nothing", 400, 300, -1, -1, 0xFFFF},
    };
    for (const Row &r : rows) {
        // Odd starting values, so that a miss has to write both results itself to pass.
        uint32_t ref = 0x1234;
        // A hit names the character under the point, so 37 pixels in is still character 3. A mouse
        // click at the same place puts the caret at 4, because it goes to the nearer edge.
        int32_t index = 99;
        EXPECT_EQ(FieldCharAtPoint(&w.movie, nullptr, r.h, r.v, &ref, &index), r.offset) << r.what;
        EXPECT_EQ(index, r.index) << r.what;
        // The mask keeps the low 16 bits, so "no member" compares as 0xFFFF whether the number
        // comes back signed or not.
        EXPECT_EQ(MemberRefMember(ref) & 0xFFFF, r.member) << r.what;
    }
    // FieldWorld's own destructor doesn't release the draw order, so the test does it while the
    // channels it was built from still exist.
    DrawOrderDispose(&w.score.drawOrder);
}

} // namespace

namespace {

// Returns the event by value, and the callers keep it in a variable because OfferFieldEvent takes
// its address. HE_EXTRA follows from ch, so a key without a character can't claim to have one.
HostEvent KeyEvent(int32_t code, uint32_t ch = 0, uint32_t mods = 0) {
    HostEvent e{};
    e.word[HE_TYPE] = 10;
    e.word[HE_KEY_CODE] = static_cast<SnvWord>(code);
    e.word[HE_CHARACTER] = ch;
    e.word[HE_EXTRA] = ch != 0 ? 1 : 0;
    e.word[HE_MODIFIERS] = mods;
    return e;
}

// The caret as it is shown (its rect, the scroll applied) lies inside the box.
void ExpectCaretInBox(FieldWorld &w, int32_t member) {
    TextLayout *l = w.Layout(member);
    KvlRect r{};
    // The rect is measured from the top of the box with the scroll taken off, so the limits are 0
    // and kHeight and not stage coordinates. ASSERT_EQ returns from this helper only; the calling
    // test goes on.
    ASSERT_EQ(TextCaretRect(nullptr, l, w.View(member).insertPoint, &r), 1);
    EXPECT_GE(r.top, 0) << "scroll " << l->scroll;
    EXPECT_LE(r.bottom, kHeight) << "scroll " << l->scroll;
}

// Eight lines of 10 pixels in a box 40 high leave room for four, so moving down must scroll. The
// caret is checked after each key and not just at the end, to catch a scroll that comes one key
// late.
TEST(FieldScrolling, TheCaretIsKeptInsideAScrollingField) {
    FieldWorld w(true);
    w.Field(1, 2, "1\r2\r3\r4\r5\r6\r7\r8", 1);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    for (int i = 0; i < 6; ++i) {
        HostEvent e = KeyEvent(kKeyDown);
        ASSERT_EQ(OfferFieldEvent(w.stage, &e), 1);
        ExpectCaretInBox(w, 2);
    }
    // Each line is a digit and a return, two bytes, so six steps down from 0 reach 6 * 2 = 12.
    EXPECT_EQ(w.View(2).insertPoint, 12) << "line 7";
    EXPECT_GT(w.Layout(2)->scroll, 0);
    // The scroll is kept in two places, in the member's data and in its layout, and they have to
    // agree.
    EXPECT_EQ(TextMemberDataOf(w.Member(2))->scrollTop, w.Layout(2)->scroll);
    for (int i = 0; i < 6; ++i) {
        HostEvent e = KeyEvent(kKeyUp);
        ASSERT_EQ(OfferFieldEvent(w.stage, &e), 1);
        ExpectCaretInBox(w, 2);
    }
    EXPECT_EQ(w.View(2).insertPoint, 0);
    EXPECT_EQ(w.Layout(2)->scroll, 0);
    // End scrolls to the bottom; typing there keeps the caret in view.
    HostEvent end = KeyEvent(kKeyEnd);
    ASSERT_EQ(OfferFieldEvent(w.stage, &end), 1);
    // Types two new lines at the end, one key at a time. Each return lengthens the text under the
    // caret, so the field has to scroll again right after it.
    for (char c : std::string("\r9\r10")) {
        HostEvent e = KeyEvent(0, static_cast<uint8_t>(c));
        ASSERT_EQ(OfferFieldEvent(w.stage, &e), 1);
        ExpectCaretInBox(w, 2);
    }
    EXPECT_EQ(w.Text(2), "1\r2\r3\r4\r5\r6\r7\r8\r9\r10");
}

TEST(FieldScrolling, HomeScrollsAScrollingFieldBackToItsTop) {
    FieldWorld w(true);
    w.Field(1, 2, "1\r2\r3\r4\r5\r6\r7\r8", 1);
    // 15 is the length of the text: eight digits and seven returns. The Left below moves to 14,
    // still on the last line, which needs a scroll to be seen.
    w.SetInsertPoint(2, 15);
    ASSERT_EQ(SetKeyboardFocusSprite(w.stage, &w.score, 1, 0, kFieldFocusText), 1);
    HostEvent e = KeyEvent(kKeyLeft);
    ASSERT_EQ(OfferFieldEvent(w.stage, &e), 1);
    EXPECT_GT(w.Layout(2)->scroll, 0) << "the caret near the end was scrolled into view";
    e = KeyEvent(kKeyHome);
    ASSERT_EQ(OfferFieldEvent(w.stage, &e), 1);
    EXPECT_EQ(w.View(2).insertPoint, 0);
    EXPECT_EQ(w.Layout(2)->scroll, 0);
    EXPECT_EQ(w.record.caret.visible, 1);
}

TEST(FieldOperations, ScrollMessagesAndSelectionRefreshReachTheMember) {
    FieldWorld w(true);
    w.Field(1, 2, "1\r2\r3\r4\r5\r6\r7\r8", 1);
    // The last three numbers are kind, direction and amount: kind 0 moves by lines, direction 0
    // goes down, and two lines of 10 pixels make 20.
    EXPECT_EQ(SendFieldTextMessage(&w.movie, nullptr, w.Ref(2), 0, 0, 2), 1);
    EXPECT_EQ(TextMemberDataOf(w.Member(2))->scrollTop, 20) << "two lines down";
    ASSERT_EQ(SetFieldSelection(&w.movie, nullptr, w.Ref(2), 2, 4), 1);
    // Cleared by hand because setting the selection may have raised it already. The 1 seen
    // afterwards then comes from RefreshFieldSelection, which must leave the selection itself as
    // it was.
    w.record.caret.changed = 0;
    EXPECT_EQ(RefreshFieldSelection(&w.movie, nullptr, w.Ref(2)), 1);
    EXPECT_EQ(w.record.caret.changed, 1);
    EXPECT_EQ(w.View(2).selStart, 2);
    EXPECT_EQ(w.View(2).selEnd, 4);
    ASSERT_NE(TextMemberDataOf(w.Member(2))->highlights, nullptr);
    EXPECT_EQ(SendFieldTextMessage(&w.movie, nullptr, w.Ref(9), 0, 0, 2), 0) << "no such member";
}

} // namespace
