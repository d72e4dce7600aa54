// The --events file format: lines read into events, events into the fields
// of host events, and lines written back for --record-events.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host/event_script.h"

namespace {

// Takes the event file format through its three stages: text parsed into ScriptedLine records,
// those expanded into host events, and records formatted back into text. Good and bad lines come
// from two tables, each run as one test per row. Expansion carries the mouse position from one
// line to the next, so its lines must be expanded in file order. The last test closes the circle
// by parsing what the formatter wrote.
struct ParseCase {
    const char *name;
    const char *text;
    // The one line it holds.
    long frame;
    ScriptedKind kind;
    int32_t x, y;
    uint32_t modifiers;
    std::string keys;
};

// Modifiers are bits: shift 0x01, control 0x04, option 0x08 and command 0x10, which together make
// 0x1D. Words match in any case, and a key name comes back in its standard spelling, so pageup
// gives PageUp. Inside quotes a hash is text rather than a comment, and a backslash escapes a
// quote or another backslash.
const ParseCase kParsed[] = {
    {"Move", "3 move 10 20", 3, ScriptedKind::kMove, 10, 20, 0, ""},
    {"NegativePointAndTabs", "1\tdown\t-4 -5", 1, ScriptedKind::kDown, -4, -5, 0, ""},
    {"UpWithComment", "7 up 1 2 # let go", 7, ScriptedKind::kUp, 1, 2, 0, ""},
    {"ClickWithEveryModifier", "2 click 5 6 shift option command control", 2, ScriptedKind::kClick, 5, 6, 0x1D, ""},
    {"WordsWithoutCase", "2 RightClick 5 6 Shift", 2, ScriptedKind::kRightClick, 5, 6, 0x01, ""},
    {"KeyWord", "4 key abc", 4, ScriptedKind::kKey, 0, 0, 0, "abc"},
    {"KeyQuotedWithHashAndEscapes", "4 key \"a #\\\"b\\\\\" command", 4, ScriptedKind::kKey, 0, 0, 0x10, "a #\"b\\"},
    {"KeyName", "5 keyname pageup", 5, ScriptedKind::kKeyName, 0, 0, 0, "PageUp"},
    {"Quit", "9 quit", 9, ScriptedKind::kQuit, 0, 0, 0, ""},
    {"CarriageReturnEnd", "9 quit\r", 9, ScriptedKind::kQuit, 0, 0, 0, ""},
};

class ParsedLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsedLine, GivesItsEvent) {
    const ParseCase &c = GetParam();
    std::vector<ScriptedLine> lines;
    std::string why;
    size_t line = 0;
    ASSERT_TRUE(ParseEventScript(std::string("# first\n\n") + c.text + "\n", HostCharset::kNative, &lines, &why, &line))
        << why;
    // Must stop the test on failure, since the checks below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, 3u);
    EXPECT_EQ(lines[0].frame, c.frame);
    EXPECT_EQ(lines[0].kind, c.kind);
    EXPECT_EQ(lines[0].x, c.x);
    EXPECT_EQ(lines[0].y, c.y);
    EXPECT_EQ(lines[0].modifiers, c.modifiers);
    EXPECT_EQ(lines[0].text, c.keys);
}

INSTANTIATE_TEST_SUITE_P(EventScript, ParsedLine, testing::ValuesIn(kParsed),
                         [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

struct BadCase {
    const char *name;
    const char *text;
    size_t line;
    const char *why;
};

// A coordinate has to fit 32 signed bits, so 3000000000 is refused, being above 2147483647. A
// quoted number is refused too, though the message shows it without its quotes. Words after a
// complete event are read as modifiers, hence the reason given for "quit now".
const BadCase kBad[] = {
    {"NoEvent", "3", 1, "an event is needed after the frame"},
    {"FrameNotANumber", "x move 1 2", 1, "'x' is not a frame number (1 or more)"},
    {"FramePastRange", "99999999999 quit", 1, "'99999999999' is not a frame number (1 or more)"},
    {"NegativeFrame", "-1 quit", 1, "'-1' is not a frame number (1 or more)"},
    {"CoordinatePastRange", "1 move 1 3000000000", 1, "'3000000000' is not a coordinate"},
    {"QuotedCoordinate", "1 move \"1\" 2", 1, "'1' is not a coordinate"},
    {"KeyWithoutText", "1 key", 1, "key needs a text to type"},
    {"KeyWithEmptyText", "1 key \"\"", 1, "key needs a text to type"},
    {"KeyNameMissing", "1 keyname", 1,
     "keyname needs a key name (Return, Enter, Tab, Backspace, Delete, Escape, Left, Right, Up, Down, Home, End, "
     "PageUp, PageDown)"},
    {"ExtraWordAfterQuit", "1 quit now", 1, "unknown modifier 'now' (shift, option, command or control)"},
    {"SecondLineBad", "1 quit\n2 click 1", 2, "click needs the point X Y"},
};

class BadLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadLine, IsRefusedWithItsLineAndReason) {
    const BadCase &c = GetParam();
    std::vector<ScriptedLine> lines;
    std::string why;
    size_t line = 0;
    EXPECT_FALSE(ParseEventScript(c.text, HostCharset::kNative, &lines, &why, &line));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(why, c.why);
    // Parsing is all or nothing: in SecondLineBad the first line is a valid quit, yet it must not
    // be handed back.
    EXPECT_TRUE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(EventScript, BadLine, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// The two bytes C3 A9 become the single byte E9 under UTF-8 and stay two bytes under the native
// charset.
TEST(EventScript, KeyTextIsConvertedFromUtf8OnlyUnderThatCharset) {
    std::vector<ScriptedLine> lines;
    std::string why;
    size_t line = 0;
    ASSERT_TRUE(ParseEventScript("1 key caf\xC3\xA9", HostCharset::kUtf8, &lines, &why, &line)) << why;
    EXPECT_EQ(lines[0].text, "caf\xE9");
    // The same vector is passed again and its first element is the new one, so a parse replaces
    // earlier contents instead of appending.
    ASSERT_TRUE(ParseEventScript("1 key caf\xC3\xA9", HostCharset::kNative, &lines, &why, &line));
    EXPECT_EQ(lines[0].text, "caf\xC3\xA9");
    EXPECT_FALSE(ParseEventScript("1 move 0 0\n1 key \xE4\xB8\xAD", HostCharset::kUtf8, &lines, &why, &line));
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(why, "U+4E2D has no place in code page 1252");
}

// Five lines become eleven events: two for the click, four for the two typed characters, two for
// the right click, two for Return and one for quit. Modifiers belong to their own line, so the
// click's control bit is absent from the keys after it.
TEST(EventScript, LinesExpandIntoHostEventsAndTheMouseStays) {
    std::vector<ScriptedLine> lines;
    std::string why;
    size_t line = 0;
    ASSERT_TRUE(ParseEventScript("1 click 10 20 control\n1 key A!\n2 rightclick 3 4\n2 keyname Return shift\n2 quit\n",
                                 HostCharset::kNative, &lines, &why, &line));
    // The mouse position lives with the caller and is updated by each expansion. The click leaves
    // it at 10, 20 for the typed keys, and the right click moves it to 3, 4 for Return and quit.
    int32_t x = 0, y = 0;
    std::vector<ScriptedEvent> events;
    for (const ScriptedLine &l : lines) ExpandScriptedLine(l, &x, &y, &events);
    struct Want {
        int32_t type, x, y;
        uint32_t modifiers;
        int32_t keyCode, character;
    };
    const Want want[] = {
        {kScriptedMouseDown, 10, 20, 0x04, 0, 0},
        {kScriptedMouseUp, 10, 20, 0x04, 0, 0},
        // 'A' and '!' are typed with shift; the keys go where the mouse is.
        {kScriptedKeyDown, 10, 20, 0x01, 0, 'A'},
        {kScriptedKeyUp, 10, 20, 0x01, 0, 'A'},
        {kScriptedKeyDown, 10, 20, 0x01, 18, '!'},
        {kScriptedKeyUp, 10, 20, 0x01, 18, '!'},
        {kScriptedRightDown, 3, 4, 0, 0, 0},
        {kScriptedRightUp, 3, 4, 0, 0, 0},
        {kScriptedKeyDown, 3, 4, 0x01, 36, 13},
        {kScriptedKeyUp, 3, 4, 0x01, 36, 13},
        {kScriptedWindowClose, 3, 4, 0, 0, 0},
    };
    // The loop indexes want by the position in events, so a longer result must stop here.
    ASSERT_EQ(events.size(), std::size(want));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, want[i].type) << i;
        EXPECT_EQ(events[i].x, want[i].x) << i;
        EXPECT_EQ(events[i].y, want[i].y) << i;
        EXPECT_EQ(events[i].modifiers, want[i].modifiers) << i;
        EXPECT_EQ(events[i].keyCode, want[i].keyCode) << i;
        EXPECT_EQ(events[i].character, want[i].character) << i;
    }
}

// A key has one code whether shifted or not: '0' and ')' both give 29 and differ only in the flag.
// 0xE9, which has no key on this layout, gives 127 unshifted.
TEST(EventScript, KeyCodesFollowTheUsLayout) {
    const struct {
        uint8_t c;
        int32_t code;
        bool shifted;
    } rows[] = {{'a', 0, false},  {'Z', 6, true},  {'0', 29, false},  {')', 29, true},   {' ', 49, false},
                {'.', 47, false}, {'>', 47, true}, {'\r', 36, false}, {'\t', 48, false}, {0xE9, 127, false}};
    for (const auto &r : rows) {
        // Starts true so that an unshifted character passes only if the call writes false.
        bool shifted = true;
        EXPECT_EQ(KeyCodeOfCharacter(r.c, &shifted), r.code) << int{r.c};
        EXPECT_EQ(shifted, r.shifted) << int{r.c};
    }
}

TEST(EventScript, WrittenLinesReadBackAsTheSameEvents) {
    std::vector<ScriptedLine> written;
    ScriptedLine l;
    l.frame = 4;
    l.kind = ScriptedKind::kKey;
    // Holds what the formatter must escape, quote or convert: quotes, a hash, a backslash and a
    // byte outside ASCII.
    l.text = "say \"hi\" #1 \\ caf\xE9";
    l.modifiers = kScriptShift | kScriptCommand;
    written.push_back(l);
    // A fresh record keeps the text and modifiers of the previous line from leaking into this one.
    l = ScriptedLine{};
    l.frame = 5;
    l.kind = ScriptedKind::kRightClick;
    l.x = -3;
    l.y = 70;
    l.modifiers = kScriptControl;
    written.push_back(l);
    l = ScriptedLine{};
    l.frame = 6;
    l.kind = ScriptedKind::kKeyName;
    l.text = "Escape";
    written.push_back(l);
    l = ScriptedLine{};
    l.frame = 6;
    l.kind = ScriptedKind::kQuit;
    written.push_back(l);
    std::string text;
    // The formatter returns the line without its end, so the newline is added here.
    for (const ScriptedLine &w : written) text += FormatScriptedLine(w, HostCharset::kUtf8) + "\n";
    // Pins the exact spelling, since reading back would accept other forms as well. The byte E9
    // goes out as C3 A9, and modifiers follow the text.
    EXPECT_EQ(text, "4 key \"say \\\"hi\\\" #1 \\\\ caf\xC3\xA9\" shift command\n5 rightclick -3 70 control\n"
                    "6 keyname Escape\n6 quit\n");
    std::vector<ScriptedLine> read;
    std::string why;
    size_t line = 0;
    ASSERT_TRUE(ParseEventScript(text, HostCharset::kUtf8, &read, &why, &line)) << why;
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].frame, written[i].frame);
        EXPECT_EQ(read[i].kind, written[i].kind);
        EXPECT_EQ(read[i].x, written[i].x);
        EXPECT_EQ(read[i].y, written[i].y);
        EXPECT_EQ(read[i].modifiers, written[i].modifiers);
        EXPECT_EQ(read[i].text, written[i].text);
    }
}

} // namespace
