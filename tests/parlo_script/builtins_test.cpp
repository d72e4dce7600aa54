// The language built-ins by group, run from Parlo text with the engine's own
// registration table in place of the test stand-ins (so `put` prints its
// "-- " prefix): conversions, mathematics and its rounding, type tests and
// `ilk`, text functions, the calling handler's arguments, and the runtime
// errors the built-ins raise.
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"
#include "parlo/values/formatter.h"
#include "parlo/values/object.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

// Runs short Parlo scripts and compares what they print, and which runtime error they report, with
// tables of expected rows. A row holds a name, the script, the expected output and an error code,
// where -1 means that the run must report nothing. The first and last suites build an engine in
// the test body, register the built-ins, compile the row and run its `main`; the length-limit
// suite hands its rows to a shared fixture helper. Between them, the time code tests call the
// frame and text converters directly, with no engine. The last suite adds a native object that
// answers messages, and also checks that the value stack and the block count return to where they
// started.
const ScriptRunCase kBuiltins[] = {
    {"PutSeparatesValues", "on main\n  put 1, \"a\", #b\n  put\nend", "-- 1 \"a\" #b\n-- \n", -1},
    // Conversions
    {"Abs", "on main\n  put abs(-5)\n  put abs(-2.5)\n  put abs(\"x\")\nend", "-- 5\n-- 2.5000\n-- 0\n", -1},
    {"Length", "on main\n  put length(\"hello\")\n  put length(12)\n  put length(\"\")\nend", "-- 5\n-- 0\n-- 0\n", -1},
    {"String", "on main\n  put string(12)\n  put string(#abc)\n  put string(\"q\")\nend",
     "-- \"12\"\n-- \"abc\"\n-- \"q\"\n", -1},
    // The text of a list as a value holds every element, however many;
    // one that holds itself has no whole text and the conversion fails.
    {"StringOfALargeListIsWhole",
     "on main\n  L = []\n  props = [:]\n  repeat with i = 1 to 25000\n    append L, i\n    addProp props, i, i\n"
     "  end repeat\n  s = string(L)\n  n = length(s)\n  put n\n  put char (n - 5) to n of s\n  put length(\"<\" & L)\n"
     "  put length(string(props))\n  put length(string([L, props]))\nend",
     "-- 163894\n-- \"25000]\"\n-- 163895\n-- 327788\n-- 491686\n", -1},
    {"StringOfAListThatHoldsItselfFails", "on main\n  L = [1]\n  append L, L\n  put 0\n  s = string(L)\n  put 1\nend",
     "-- 0\n", 2},
    {"Symbol", "on main\n  put symbol(\"hello world\")\n  put symbol(#s)\n  put voidp(symbol(5))\nend",
     "-- #hello\n-- #s\n-- 1\n", -1},
    {"CharCodes",
     "on main\n  put numToChar(65)\n  put numToChar(256 + 66)\n  put charToNum(\"A\")\n  put charToNum(\"\")\nend",
     "-- \"A\"\n-- \"B\"\n-- 65\n-- 0\n", -1},
    {"CharToNumOfNumber", "on main\n  put charToNum(5)\nend", "", 10},
    {"Sqrt", "on main\n  put sqrt(16)\n  put sqrt(2)\n  put sqrt(2.25)\n  put sqrt(\"9\")\nend",
     "-- 4\n-- 1\n-- 1.5000\n-- 3.0000\n", -1},
    {"SqrtOfText", "on main\n  put sqrt(\"abc\")\nend", "", 8},
    {"Integer",
     "on main\n  put integer(\"42\")\n  put integer(\" - 7 apples\")\n  put integer(2.5)\n  put integer(-2.5)\n  put "
     "integer(7)\nend",
     "-- 42\n-- -7\n-- 3\n-- -3\n-- 7\n", -1},
    {"IntegerOfNonNumbersIsVoid",
     "on main\n  put voidp(integer(\"12.5\"))\n  put voidp(integer(\"\"))\n  put voidp(integer(#a))\nend",
     "-- 1\n-- 1\n-- 1\n", -1},
    {"Float", "on main\n  put float(3)\n  put float(\"2.5\")\n  put float(#a)\nend", "-- 3.0000\n-- 2.5000\n-- #a\n",
     -1},
    // Mathematics
    {"RandomRanges",
     "on main\n  ok = 1\n  repeat with i = 1 to 300\n    r = random(3, 8)\n    if r < 3 or r > 8 then ok = 0\n    r = "
     "random(5, 5)\n    if r < 1 or r > 5 then ok = 0\n    r = random(8, 3)\n    if r < 1 or r > 8 then ok = 0\n  end "
     "repeat\n  put ok\nend",
     "-- 1\n", -1},
    {"RandomReachesBothEnds",
     "on main\n  lo = 0\n  hi = 0\n  repeat with i = 1 to 500\n    r = random(2, 4)\n    if r = 2 then lo = 1\n    if "
     "r = 4 then hi = 1\n  end repeat\n  put lo && hi\nend",
     "-- \"1 1\"\n", -1},
    {"MinMaxLaterEqualWins",
     "on main\n  put min(1, 1.0)\n  put max(1, 1.0)\n  put min()\n  put min(3, 1, 2)\n  put max(3, 1, 2)\nend",
     "-- 1.0000\n-- 1.0000\n-- 0\n-- 1\n-- 3\n", -1},
    {"Trigonometry", "on main\n  put sin(0)\n  put cos(0)\n  put atan(1, 1) * 4\n  put atan(1) * 4\n  put pi()\nend",
     "-- 0.0000\n-- 1.0000\n-- 3.1416\n-- 3.1416\n-- 3.1416\n", -1},
    {"ExpLogPower", "on main\n  put exp(0)\n  put log(1)\n  put power(2, 10)\nend",
     "-- 1.0000\n-- 0.0000\n-- 1024.0000\n", -1},
    {"AtanOfThree", "on main\n  put atan(1, 2, 3)\nend", "", 25},
    {"SinOfText", "on main\n  put sin(\"a\")\nend", "", 19},
    {"Bits",
     "on main\n  put bitAnd(12, 10)\n  put bitOr(12, 10)\n  put bitXor(12, 10)\n  put bitNot(0)\n  put bitAnd(2.9, "
     "3)\nend",
     "-- 8\n-- 14\n-- 6\n-- -1\n-- 2\n", -1},
    {"MaxInteger", "on main\n  put maxinteger()\n  put maxinteger() + 1\nend", "-- 2147483647\n-- -2147483648\n", -1},
    // Type tests and ilk
    {"TypeTests",
     "on main\n  put integerp(1) & stringp(\"a\") & floatp(1) & floatp(1.0) & symbolp(#a) & voidp(void)\n  put "
     "objectp([1]) & listp([1]) & listp([#a: 1]) & listp(\"a\") & objectp(3)\nend",
     "-- \"110111\"\n-- \"11100\"\n", -1},
    {"Ilk",
     "on main\n  put ilk(5)\n  put ilk(5, #number)\n  put ilk(5.0, #float)\n  put ilk(\"a\", #symbol)\n  put "
     "ilk(void)\n  put ilk(\"a\")\n  put ilk([1, 2], #list)\nend",
     "-- #integer\n-- 1\n-- 1\n-- 0\n-- #void\n-- #string\n-- 1\n", -1},
    {"IlkWithoutArguments", "on main\n  put ilk()\nend", "", 22},
    {"IlkOfNonSymbol", "on main\n  put ilk(5, 6)\nend", "", 11},
    // Text
    {"Offset",
     "on main\n  put offset(\"lo\", \"hello\")\n  put offset(\"x\", \"hello\")\n  put offset(1, \"hello\")\nend",
     "-- 4\n-- 0\n-- 0\n", -1},
    {"Chars", "on main\n  put chars(\"hello\", 0, 2)\n  put chars(\"hello\", 4, 10)\n  put chars(\"hello\", 3, 1)\nend",
     "-- \"he\"\n-- \"lo\"\n-- \"\"\n", -1},
    {"CharsOfNumber", "on main\n  put chars(5, 1, 2)\nend", "", 10},
    // Arguments and lists
    {"ParamAndParamCount",
     "on main\n  f 1, \"x\"\nend\non f a, b\n  put paramCount()\n  put param(2)\n  put param(0)\n  put param(3)\nend",
     "-- 2\n-- \"x\"\n-- 0\n-- 0\n", -1},
    {"Lists", "on main\n  put list(1, 2)\n  put propList(#a, 1)\n  put list()\nend", "-- [1, 2]\n-- [#a: 1]\n-- []\n",
     -1},
    {"Constants", "on main\n  put space() & \"|\"\n  put voidp(void())\nend", "-- \" |\"\n-- 1\n", -1},
    // Globals and factories
    {"ShowGlobals", "global g\non main\n  g = 5\n  showGlobals\nend", "\n-- Global Variables --\ng = 5\n", -1},
    {"ShowGlobalsSkipsVoid", "global g\non main\n  showGlobals\nend", "\n-- Global Variables --\n", -1},
    {"ClearGlobals", "global g\non main\n  g = \"text\"\n  clearGlobals\n  put voidp(g)\nend", "-- 1\n", -1},
    {"FactoryOfUnknownName", "on main\n  put factory(#nothingHere)\n  put factory(\"x\")\nend", "-- 0\n-- 0\n", -1},
    // Run control
    {"ReturnValue", "on main\n  put twice(4)\nend\non twice n\n  return n * 2\nend", "-- 8\n", -1},
    {"AbortStopsEverything", "on main\n  f\n  put 2\nend\non f\n  put 1\n  abort\n  put 3\nend", "-- 1\n", -1},
    {"ReturnOfTwoValues", "on main\n  put f()\nend\non f\n  return 1, 2\nend", "", 21},
    {"NothingDoesNothing", "on main\n  nothing\n  put 1\nend", "-- 1\n", -1},
    {"WrongCountForOneParameter", "on main\n  put abs(1, 2)\nend", "", 21},
};

// The fixture holds no state. A row gets its own engine inside the test body, so globals and
// reports of one row cannot reach the next.
class Builtins : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(Builtins, PrintsExpectedLines) {
    const ScriptRunCase &row = GetParam();
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    // Registration works on the state of the started engine and comes before the compile and the
    // run, so the names that the rows call are in place by then. A result of 1 is required before
    // going on.
    ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    KvlHandle script = nullptr;
    int32_t error = t.Compile(row.script, &script);
    ASSERT_EQ(error, 0) << row.name << ": " << LastRefusedScriptMessage();
    ASSERT_NE(script, nullptr);
    // Run must answer true even for rows that expect a runtime error. Such an error shows up in
    // `runtimeReports`, not in this result.
    ASSERT_TRUE(t.Run(script, "main"));
    std::string out;
    // Lines are stored without their line end, so one is added to each. A row's expected text
    // therefore ends in a newline, and a script that prints nothing is expected as an empty
    // string.
    for (const std::string &line : t.lines) out += line + "\n";
    // The output is compared before the error, and for failing rows too. This pins down how far
    // the script got: the list that holds itself must print "-- 0" and then stop, without the
    // later "-- 1".
    EXPECT_EQ(out, row.output) << row.name;
    if (row.error < 0) {
        // The streamed message is evaluated only when the check fails, which means the list is not
        // empty, so `front()` has an element to read.
        EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
    } else {
        // The size is asserted first because `front()` on an empty list is undefined. It also
        // requires that one failure is reported once, not again by each caller on the way out.
        ASSERT_EQ(t.runtimeReports.size(), 1u) << row.name;
        EXPECT_EQ(t.runtimeReports.front(), row.error) << row.name;
    }
    t.Stop();
}

// The generator turns the row's name into the last part of the test name, as in
// Table/Builtins.PrintsExpectedLines/Abs. Row names must therefore be unique in their table and
// use only characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Table, Builtins, ::testing::ValuesIn(kBuiltins),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

// Every way of building a text stops at the length limit with "out of
// memory" (stored as 2); the limit is lowered to ten characters here so that
// the rows reach it with short texts.
const ScriptRunCase kLongTexts[] = {
    {"ConcatReachesTheLimit", "on main\n  put length(\"abcde\" & \"fghij\")\nend", "-- 10\n", -1},
    {"ConcatPastTheLimit", "on main\n  put length(\"abcde\" & \"fghijk\")\n  put 1\nend", "", 2},
    {"ConcatSpacePastTheLimit", "on main\n  put \"abcde\" && \"fghij\"\nend", "", 2},
    {"PutAfterGrowsPastTheLimit", "on main\n  x = \"abcdefghij\"\n  put \"k\" after x\n  put x\nend", "", 2},
    {"PutBeforePastTheLimit", "on main\n  x = \"bcdefghijk\"\n  put \"a\" before x\nend", "", 2},
    {"ChunkPaddingPastTheLimit", "on main\n  x = \"a\"\n  put \"b\" into char 11 of x\nend", "", 2},
    {"ChunkAtTheLimit", "on main\n  x = \"a\"\n  put \"b\" into char 10 of x\n  put length(x)\nend", "-- 10\n", -1},
};

// Kept apart from the other rows because these only make sense while the limit is lowered. The
// limit itself is allowed: "abcde" & "fghij" has 10 characters and passes, "abcde" & "fghijk" has
// 11 and fails, and so does "abcde" && "fghij", whose joining space makes 5 + 1 + 5 = 11.
class LongTexts : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(LongTexts, StopWithOutOfMemoryAtTheLimit) {
    // The limit is set through a free function and not on an engine, so it is in force for
    // whatever engines the helper starts.
    SetStringLengthLimit(10);
    ExpectRowUnderBothDispatchers(GetParam(), true);
    // Put back so that the limit of ten does not carry over into later tests of the same process.
    // A fatal assertion in the helper returns only from the helper, so this line is still reached
    // after a failed row.
    SetStringLengthLimit(0);
}

INSTANTIATE_TEST_SUITE_P(Table, LongTexts, ::testing::ValuesIn(kLongTexts),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// Reads a text whose first byte is its length and whose characters follow. The length comes from
// that byte alone, so no terminator is needed and 255 characters is the most it can describe.
std::string Pascal(const uint8_t *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// One conversion from frames to text. `tempo` is the number of frames in a second, and
// `fractional` makes the last field hundredths of a second instead of frames. The expected text
// includes the sign position in front (a space or a minus) and the closing position (a space, or
// `d` for drop frame).
struct HmsCase {
    int32_t frames;
    int16_t tempo;
    int32_t dropFrame, fractional;
    const char *text;
};

// At 30 frames a second, 45 frames are 1 second and 15 frames, written .15, or .50 as hundredths.
// Drop frame skips two labels a minute except in every tenth minute: frame 1800 is labelled
// 00:01:00.02, and ten minutes take 18000 - 9 * 2 = 17982 frames, so an hour takes 6 * 17982 =
// 107892. In the last row 720000 seconds are 200 hours, which are shown as 99.
TEST(TimeCodes, FramesToText) {
    const HmsCase rows[] = {
        {45, 30, 0, 0, " 00:00:01.15 "},        {45, 30, 0, 1, " 00:00:01.50 "},    {-45, 30, 0, 0, "-00:00:01.15 "},
        {1800, 30, 1, 0, " 00:01:00.02d"},      {17982, 30, 1, 0, " 00:10:00.00d"}, {107892, 30, 1, 0, " 01:00:00.00d"},
        {100, 120, 0, 0, " 00:00:00.100 "},     // three digits in the frames field
        {45, 0, 0, 0, " 00:00:45.00 "},         // a tempo below 1 counts as 1
        {360000 * 2, 1, 0, 0, " 99:00:00.00 "}, // hours capped
    };
    for (const HmsCase &row : rows) {
        uint8_t out[32];
        FramesToHms(row.frames, row.tempo, row.dropFrame, row.fractional, out);
        EXPECT_EQ(Pascal(out), row.text) << row.frames << " at " << row.tempo;
    }
}

// The reverse direction, which accepts looser text: surrounding spaces, missing leading fields and
// either case of the `d`. "1:30" is 90 seconds, so 2700 frames at 30, and 90 frames at a tempo of
// 0, which counts as 1. "12345" is read as 1:23:45. Drop frame takes 00:01:00.02 back to 1800, and
// 00:01:00.00, a label the count skips, gives 1800 as well.
TEST(TimeCodes, TextToFrames) {
    struct Row {
        const char *text;
        int16_t tempo;
        int32_t fractional;
        int32_t frames, dropFrame;
    };
    const Row rows[] = {
        {"00:00:01.15", 30, 0, 45, 0},
        {"1:30", 30, 0, 2700, 0},
        {"  00:01:00.02d  ", 30, 0, 1800, 1},
        {"00:01:00.00D", 30, 0, 1800, 1},
        {"-00:00:01.15", 30, 0, -45, 0},
        {"00:00:01.5", 30, 1, 45, 0}, // one fraction digit is tens: 50 hundredths
        {"00:00:01.50", 30, 1, 45, 0},
        {"1:30", 0, 0, 90, 0},
        {"12345", 30, 0, (60 + 23) * 60 * 30 + 45 * 30, 0}, // two digits a field, from the right
        {"00:0x:01", 30, 0, kNoTimeCode, 0},
        {"   ", 30, 0, kNoTimeCode, 0},
        {"", 30, 0, kNoTimeCode, 0},
    };
    for (const Row &row : rows) {
        // Room for the length byte, the 255 characters it can describe, and the terminator that is
        // copied along.
        uint8_t text[300];
        size_t n = std::strlen(row.text);
        text[0] = static_cast<uint8_t>(n);
        std::memcpy(text + 1, row.text, n + 1);
        // Starts at 0 for each row, so a 1 afterwards can only come from the converter having seen
        // the `d`. Rows with unreadable text expect it to be 0 at the end.
        int32_t drop = 0;
        EXPECT_EQ(HmsToFrames(text, row.tempo, &drop, row.fractional), row.frames) << row.text;
        EXPECT_EQ(drop, row.dropFrame) << row.text;
    }
    int32_t drop = 0;
    // A null text gives the same answer as an empty or blank one.
    EXPECT_EQ(HmsToFrames(nullptr, 30, &drop, 0), kNoTimeCode);
}

// Every frame count survives the round trip, with and without drop frame.
TEST(TimeCodes, RoundTrip) {
    // The step of 7 shares no factor with 30, so the samples fall on every frame position within a
    // second. At 30 frames a second 40000 frames are a little over 22 minutes, which crosses
    // ordinary minutes, where labels are skipped, and the tenth and twentieth, where they are not.
    // The text goes back in just as it was written, with its sign position and closing character.
    for (int32_t drop = 0; drop <= 1; ++drop)
        for (int32_t frames = 0; frames < 40000; frames += 7) {
            uint8_t text[32];
            FramesToHms(frames, 30, drop, 0, text);
            // A copy, because the converter writes through this pointer and `drop` is the counter
            // of the outer loop.
            int32_t d = drop;
            ASSERT_EQ(HmsToFrames(text, 30, &d, 0), frames) << Pascal(text);
        }
}

} // namespace

namespace {

// A native object for the message tests: `hello` prints its argument count
// and the first message argument and answers ten times the count; every
// other message is not handled. `makeThing()` makes one.
int ThingMethod(ValueContext *v, KvlHandle, SymbolId message) {
    char name[64];
    SymbolNameToCString(message, name, sizeof name);
    // Answering 0 says that the message was not handled. What follows depends on the target:
    // `call(#bye, t)` on the object itself raises error 4, while `call(#bye, [t, t])` raises
    // nothing and gives <Null>.
    if (std::strcmp(name, "hello") != 0) return 0;
    // The count includes the target but not the message name. `call(#hello, t, 7, 8)` counts t, 7
    // and 8, so it prints 3 and answers 30.
    int32_t count = BuiltinArgCount(v);
    // Argument 1 is the object, so the first message argument is number 2. The count is checked
    // first because `send #hello, t` passes the target alone; void stands in and prints as <Void>.
    ScriptValue second = count >= 2 ? *BuiltinArg(v, 2) : VoidValue();
    PrintToMessageWindow(v, "%s %d %v\n", {name, count, &second});
    ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(count * 10));
    // Tells the caller that the message was handled and that the value set above is its result.
    return 1;
}
// The braces clear the table first, so entries not named here are zero. Ancestor calls go to
// `MethodNotHandled`, which is why `callAncestor(#hello, t)` ends in error 4 although the object
// knows `hello`. The table is built once and lives as long as the process, so its address stays
// good for every object made with it.
const TypeMethodTable kThingMethods = [] {
    TypeMethodTable m{};
    m.callMethod = ThingMethod;
    m.callAncestor = MethodNotHandled;
    m.destroy = DisposeSimpleObject;
    return m;
}();
// The built-in behind `makeThing()`. The object has no data of its own, so it is only as large as
// the header. If it cannot be allocated, the script gets void and not an object value around a
// null handle.
void MakeThing(ExecContext *c) {
    KvlHandle h = NewSimpleObject(&c->values, &kThingMethods, sizeof(ObjectHeader));
    ScriptValue out = h != nullptr ? ObjectValue(h) : VoidValue();
    ReturnFromBuiltin(&c->values, &out);
}

// The same layout of name, script, output and error as the built-in rows, again with -1 for a run
// without an error.
struct SendCase {
    const char *name;
    const char *script;
    const char *output;
    int32_t error;
};

const SendCase kSends[] = {
    {"CallAnObject", "on main\n  t = makeThing()\n  put call(#hello, t, 7, 8)\nend", "hello 3 7\n-- 30\n", -1},
    {"SendAsCommand", "on main\n  t = makeThing()\n  send #hello, t\n  put 1\nend", "hello 1 <Void>\n-- 1\n", -1},
    {"CallEveryObjectOfAList",
     "on main\n  t = makeThing()\n  put call(#hello, [t, 5, t], \"x\")\n  put call(#hello, [1, 2])\nend",
     "hello 2 \"x\"\nhello 2 \"x\"\n-- 20\n-- <Null>\n", -1},
    {"CallThePropertyListValues", "on main\n  t = makeThing()\n  call(#hello, [#a: t, #b: 3], 4)\n  put 2\nend",
     "hello 2 4\n-- 2\n", -1},
    {"ListElementsThatDoNotAnswer", "on main\n  t = makeThing()\n  put call(#bye, [t, t])\nend", "-- <Null>\n", -1},
    {"ObjectThatDoesNotAnswer", "on main\n  t = makeThing()\n  put call(#bye, t)\nend", "", 4},
    {"AncestorNotHandled", "on main\n  t = makeThing()\n  put callAncestor(#hello, t)\nend", "", 4},
    {"MessageMustBeASymbol", "on main\n  t = makeThing()\n  put call(\"hello\", t)\nend", "", 11},
    {"TargetMustBeAnObject", "on main\n  put call(#hello, 5)\nend", "", 12},
};

class Sends : public ::testing::TestWithParam<SendCase> {};

// Runs a row as the built-in test does, and checks for leaks around it. The order matters: a first
// engine is started and stopped, the blocks in use are counted, the row runs in an inner scope,
// and the count is taken again only after that scope has destroyed its engine.
TEST_P(Sends, PrintsExpectedLines) {
    const SendCase &row = GetParam();
    {
        // Tables made once per process (names, resources) are not this test's.
        ScriptEngine warm;
        ASSERT_TRUE(warm.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&warm.state), 1);
        // Stopped, and destroyed at the end of this scope, before the count below. Without this
        // round, the first row to run would be charged with the tables that stay for the whole
        // process.
        warm.Stop();
    }
    size_t blocks = KvlBlocksInUse();
    {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        // The function is stored as an untyped pointer, so the compiler cannot check its
        // signature. `MakeThing` has to keep taking an `ExecContext *` and hand its result back
        // through `ReturnFromBuiltin`.
        static const BuiltinSpec kThing[] = {{"makeThing", reinterpret_cast<void *>(&MakeThing), 0, "x0"}};
        ASSERT_EQ(RegisterBuiltins(&t.state, kThing, 1), 1);
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(script, "main"));
        std::string out;
        for (const std::string &line : t.lines) out += line + "\n";
        EXPECT_EQ(out, row.output) << row.name;
        if (row.error < 0) {
            EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
        } else {
            ASSERT_EQ(t.runtimeReports.size(), 1u) << row.name;
            EXPECT_EQ(t.runtimeReports.front(), row.error) << row.name;
        }
        // Nothing may be left on the value stack after `main`, and this holds for failing rows
        // too: the arguments of a call that ended in an error must have been taken off. It is read
        // before `Stop`, while the context is still in use.
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.name;
        t.Stop();
    }
    // The count must match exactly, so the script, the objects from `makeThing()`, the lists that
    // held them and the argument values are all gone. Rows that end in an error are held to the
    // same count.
    EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Sends, ::testing::ValuesIn(kSends),
                         [](const ::testing::TestParamInfo<SendCase> &info) { return std::string(info.param.name); });

} // namespace
