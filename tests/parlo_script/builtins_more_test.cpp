// The rest of the core table run from Parlo text: the debugger listing of
// locals, beep, plug-in libraries, memory figures, clocks and the date and
// time texts (with the test clock), geometry and the collector, the
// colour and date constructors, and the order,
// signatures and fixed values of the registrations.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"

#include "platform/clock.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Compiles Parlo scripts into an engine with the language built-ins, runs their main handler and
// compares the lines and the runtime error, then checks the built-in records themselves. RunMain
// returns the lines the engine has gathered, and ExpectError looks at the reports of the same
// engine, so it comes after the run. Both lists keep growing, so a test that runs several scripts
// on one engine must clear them in between. The clock tests share a fixture that fixes the time
// zone and the test clock, which makes the date and time texts the same on every machine.
std::string RunMain(ScriptEngine &t, const ScriptRunCase &row) {
    KvlHandle script = nullptr;
    int32_t error = t.Compile(row.script, &script);
    EXPECT_EQ(error, 0) << row.name << ": " << LastRefusedScriptMessage();
    // Nothing can be run without a script. No row expects this text, so the caller's comparison
    // fails too.
    if (script == nullptr) return "<no script>";
    // Run must return true even for a row that ends in a runtime error; such an error shows only
    // in runtimeReports.
    EXPECT_TRUE(t.Run(script, "main")) << row.name;
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    return out;
}

// A negative error in the row means that no report may have been made; otherwise there must be
// exactly one, with that number.
void ExpectError(const ScriptEngine &t, const ScriptRunCase &row) {
    if (row.error < 0) {
        // The streamed part is evaluated only when the check fails, which is when the list has an
        // entry, so front() is never called on an empty list.
        EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
    } else {
        // ASSERT leaves the function here, because front() below needs an entry.
        ASSERT_EQ(t.runtimeReports.size(), 1u) << row.name;
        EXPECT_EQ(t.runtimeReports.front(), row.error) << row.name;
    }
}

// An error ends the script: OpenXLibRefused expects 34 and no line from the put 1 that follows.
// Closing a library that isn't open is no error but gives the result -1. A parameter without an
// argument is void, as b is after f 3, and a list of three numbers is not a vector for vectorp.
const ScriptRunCase kMore[] = {
    // The debugger listing of the running handler's variables
    {"ShowLocalsArgumentsThenLocals", "on main\n  f 3\nend\non f a, b\n  c = \"x\"\n  showLocals\nend",
     "\n-- Local Variables --\na = 3\nb = <Void>\nc = \"x\"\n", -1},
    {"ShowLocalsListsTheHandlersGlobals", "on main\n  global g\n  g = [1]\n  showLocals\nend",
     "\n-- Local Variables --\ng = [1]\n", -1},
    {"ShowLocalsOfAHandlerWithoutVariables", "on main\n  showLocals\n  put 1\nend", "\n-- Local Variables --\n-- 1\n",
     -1},
    // beep
    {"BeepThenGoOn", "on main\n  beep\n  beep 0\n  beep -4\n  put 1\nend", "-- 1\n", -1},
    {"BeepOfText", "on main\n  beep \"x\"\nend", "", 7},
    // Plug-in libraries: none can be loaded
    {"OpenXLibRefused", "on main\n  openXLib \"tools\"\n  put 1\nend", "", 34},
    {"OpenXLibWithoutName", "on main\n  openXLib\nend", "", 10},
    {"OpenXLibOfNumber", "on main\n  openXLib 5\nend", "", 10},
    {"CloseXLibNotOpen", "on main\n  closeXLib \"tools\"\n  put the result\nend", "-- -1\n", -1},
    {"CloseXLibEverything", "on main\n  closeXLib\n  put 1\nend", "-- 1\n", -1},
    {"CloseXLibOfNumber", "on main\n  closeXLib 3\nend", "", 10},
    {"ShowXLib", "on main\n  showXLib\nend", "-- XLibraries:\n", -1},
    // Memory figures
    {"MemoryFigures",
     "on main\n  put memorysize() > 0\n  put freeBytes() <= memorysize()\n  put freeBlock() = freeBytes()\n  put the "
     "memorysize "
     "= memorysize()\nend",
     "-- 1\n-- 1\n-- 1\n-- 1\n", -1},
    {"MemoryFigureTakesNoArgument", "on main\n  put memorysize(1)\nend", "", 20},
    // Geometry and the collector
    {"RectAndPoint", "on main\n  put rect(1, 2, 3, 4)\n  put point(5, 6)\n  put listp(point(1, 2))\nend",
     "-- rect(1, 2, 3, 4)\n-- point(5, 6)\n-- 1\n", -1},
    {"RectOfThree", "on main\n  put rect(1, 2, 3)\nend", "", 24},
    {"PointOfOne", "on main\n  put point(1)\nend", "", 22},
    {"SweepIsAnObject", "on main\n  put objectp(sweep())\nend", "-- 1\n", -1},
    {"VectorTest", "on main\n  put vectorp(5)\n  put vectorp([1, 2, 3])\n  put vectorp(sweep())\nend",
     "-- 0\n-- 0\n-- 0\n", -1},
    // A movie without a timeout list gives no timeouts
    {"TimeoutWithoutAListIsVoid", "on main\n  put voidp(timeout(\"t\"))\nend", "-- 1\n", -1},
    // The colour and date constructors, reached through the core table
    {"RgbMakesAColor", "on main\n  put rgb(1, 2, 3)\nend", "-- rgb( 1, 2, 3 )\n", -1},
    {"ColorMakesAColor", "on main\n  put color(#rgb, 1, 2, 3)\nend", "-- rgb( 1, 2, 3 )\n", -1},
    {"PaletteIndexMakesAColor", "on main\n  put paletteIndex(3)\nend", "-- paletteIndex( 3 )\n", -1},
    {"SystemDateMakesADate", "on main\n  put systemDate(2000, 1, 1)\nend", "-- date( 2000, 1, 1 )\n", -1},
    {"DateWithArgumentsMakesADate", "on main\n  put date(2000, 1, 1)\nend", "-- date( 2000, 1, 1 )\n", -1},
    {"TimeTakesNoArgument", "on main\n  put time(1)\nend", "", 20},
};

class MoreBuiltins : public ::testing::TestWithParam<ScriptRunCase> {};

// Each row gets a new engine, so globals and handlers of one script can't affect another.
TEST_P(MoreBuiltins, PrintsExpectedLines) {
    const ScriptRunCase &row = GetParam();
    KvlTestClockOn(0); // beeps advance the test clock instead of waiting
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    EXPECT_EQ(RunMain(t, row), row.output) << row.name;
    ExpectError(t, row);
    // The value stack must be empty again after rows that raise an error too, when the call was
    // cut short with its arguments.
    EXPECT_EQ(t.ctx->values.stackTop, 0) << row.name;
    t.Stop();
    KvlTestClockOff();
}

INSTANTIATE_TEST_SUITE_P(Table, MoreBuiltins, ::testing::ValuesIn(kMore),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             // The row name becomes part of the test's name, so it must be unique
                             // in the table and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The clocks and the texts of the date and time, at a fixed instant of the
// test clock (1,700,000,000 s: Tuesday 14 November 2023, 22:13:20 UTC).
class ClockBuiltins : public ::testing::Test {
protected:
    ScriptEngine t;
    std::string savedTz;
    // Kept apart from savedTz because a TZ that is unset and one that is set but empty are
    // different states to restore.
    bool hadTz = false;
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        // The text is copied since the setenv below may make the pointer from getenv invalid.
        if (hadTz) savedTz = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library read TZ again, so that local time is UTC from here on.
        tzset();
        KvlTestClockOn(0);
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    }
    // gtest calls this after a failed ASSERT as well, so the zone and the clock are put back for
    // later tests in either case.
    void TearDown() override {
        t.Stop();
        KvlTestClockOff();
        if (hadTz) setenv("TZ", savedTz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST_F(ClockBuiltins, DateAndTimeTexts) {
    // At 22:13:20 the hour prints as 10 PM, and of the time styles only the long one has seconds.
    // The long date, "Tuesday, November 14, 2023", has 26 characters, and the second word of the
    // long time is PM, hence "26/PM".
    const ScriptRunCase rows[] = {
        {"Functions", "on main\n  put date()\n  put time()\nend", "-- \"11/14/23\"\n-- \"10:13 PM\"\n", -1},
        {"TimeStyles", "on main\n  put the short time\n  put the abbr time\n  put the long time\nend",
         "-- \"10:13 PM\"\n-- \"10:13 PM\"\n-- \"10:13:20 PM\"\n", -1},
        {"DateStyles", "on main\n  put the short date\n  put the abbreviated date\n  put the long date\nend",
         "-- \"11/14/23\"\n-- \"Tue, Nov 14, 2023\"\n-- \"Tuesday, November 14, 2023\"\n", -1},
        {"UsableInExpressions", "on main\n  put length(the long date) & \"/\" & word 2 of the long time\nend",
         "-- \"26/PM\"\n", -1},
    };
    for (const ScriptRunCase &row : rows) {
        // Without this, the lines of the rows before would come first in the text compared next.
        t.lines.clear();
        t.runtimeReports.clear();
        EXPECT_EQ(RunMain(t, row), row.output) << row.name;
        ExpectError(t, row);
    }
}

TEST_F(ClockBuiltins, MorningAndNoonHours) {
    // 1,700,000,000 s is 22:13:20; 13 h 46 min 40 s later is 12:00:00 the next
    // day, and 12 h after that is midnight.
    KvlTestClockAdvance((13 * 3600 + 46 * 60 + 40) * 1000ull);
    const ScriptRunCase noon = {"Noon", "on main\n  put the long time\n  put the short date\nend",
                                "-- \"12:00:00 PM\"\n-- \"11/15/23\"\n", -1};
    EXPECT_EQ(RunMain(t, noon), noon.output);
    // Removes the two lines printed at noon; the runtime reports are kept, so the ExpectError at
    // the end covers both runs.
    t.lines.clear();
    // Five seconds past midnight, so hour 0 has to print as 12 with AM, just as hour 12 printed as
    // 12 with PM.
    KvlTestClockAdvance(12 * 3600 * 1000ull + 5000);
    const ScriptRunCase midnight = {"Midnight", "on main\n  put the long time\nend", "-- \"12:00:05 AM\"\n", -1};
    EXPECT_EQ(RunMain(t, midnight), midnight.output);
    ExpectError(t, midnight);
}

TEST_F(ClockBuiltins, TicksFollowTheClock) {
    // Sixty ticks make a second, so 2000 ms from the clock's start at 0 give 120, both from the
    // function and from the property.
    KvlTestClockAdvance(2000);
    const ScriptRunCase row = {"Ticks", "on main\n  put ticks()\n  put the ticks\nend", "-- 120\n-- 120\n", -1};
    EXPECT_EQ(RunMain(t, row), row.output);
    ExpectError(t, row);
}

TEST_F(ClockBuiltins, BeepSoundsAndWaitsEachTime) {
    // The count goes on through the whole process and other tests beep too, so only the difference
    // is compared.
    int32_t before = SystemBeepCount();
    uint32_t start = KvlMilliseconds();
    const ScriptRunCase row = {"Beeps", "on main\n  beep 3\n  beep\n  beep 0\n  beep -2\nend", "", -1};
    EXPECT_EQ(RunMain(t, row), row.output);
    ExpectError(t, row);
    // 3, 1, none, and a negative count as 1.
    EXPECT_EQ(SystemBeepCount() - before, 5);
    // Each beep moves the test clock on by 167 ms, so five take 835 ms and beep 0 takes no time.
    EXPECT_EQ(KvlMilliseconds() - start, 5u * 167u);
}

TEST_F(ClockBuiltins, AbortRequestEndsTheBeeps) {
    // The user asks to stop once two beeps have sounded.
    static int32_t before = 0;
    // Set by assignment on each run, because the initializer of a static takes effect only once.
    before = SystemBeepCount();
    // The lambda captures nothing and can read before only because that is static. It answers 1
    // once two beeps have sounded, so the request must be polled between beeps for the third of
    // the ten to stay silent.
    t.state.hooks.pollUserAbort = [](ExecContext *) { return SystemBeepCount() - before >= 2 ? 1 : 0; };
    const ScriptRunCase row = {"Beeps", "on main\n  beep 10\nend", "", -1};
    // The lines and the error of the stopped run are not compared; the number of beeps alone
    // decides.
    RunMain(t, row);
    EXPECT_EQ(SystemBeepCount() - before, 2);
}

// ---- The registrations --------------------------------------------------------------------

struct TableRow {
    const char *name;
    // A digit is the number of arguments: rect with x4 refuses three, while date with a plain x
    // takes none or three.
    const char *signature;
    // A number stored in the record beside the function. It lets one function serve several names,
    // as min with -1 and max with 1 do.
    int32_t fixed;
};

// The order counts: row i is compared with the record i places after beep, so a built-in added to
// the language table needs its row at the same place here.
const TableRow kCoreTable[] = {
    {"beep", "-", 0},          {"put", "-", 0},         {"nothing", "-0", 0},     {"return", "-", 0},
    {"do", "-1", 0},           {"abort", "-0", 0},      {"pass", "-0", 0},        {"openXLib", "-", 0},
    {"closeXLib", "-", 0},     {"showXLib", "-", 0},    {"showLocals", "-", 0},   {"showGlobals", "-", 0},
    {"clearGlobals", "-", 0},  {"memorysize", "d0", 0}, {"freeBlock", "d0", 0},   {"freeBytes", "d0", 0},
    {"maxinteger", "d0", 0},   {"date", "x", 0},        {"time", "x0", 0},        {"result", "x0", 0},
    {"space", "x0", 0},        {"void", "x0", 0},       {"ticks", "d0", 0},       {"abs", "x1", 0},
    {"length", "x1", 0},       {"string", "x1", 0},     {"symbol", "x1", 0},      {"numToChar", "x1", 0},
    {"sqrt", "x1", 0},         {"charToNum", "x1", 0},  {"factory", "x1", 0},     {"integer", "x1", 0},
    {"value", "x1", 0},        {"float", "x1", 0},      {"random", "x", 0},       {"integerp", "x1", 4},
    {"stringp", "x1", 1},      {"objectp", "x1", 0},    {"floatp", "x1", 9},      {"symbolp", "x1", 8},
    {"voidp", "x1", 2},        {"picturep", "x1", 5},   {"vectorp", "x1", 306},   {"listp", "x1", 0},
    {"offset", "x2", 0},       {"chars", "x3", 0},      {"min", "x", -1},         {"max", "x", 1},
    {"sin", "x1", 0},          {"cos", "x1", 0},        {"tan", "x1", 0},         {"atan", "x", 0},
    {"exp", "x1", 0},          {"log", "x1", 0},        {"power", "x2", 0},       {"pi", "x0", 0},
    {"param", "x1", 0},        {"paramCount", "d0", 0}, {"list", "x", 0},         {"propList", "x", 0},
    {"rect", "x4", 0},         {"point", "x2", 0},      {"color", "x", 0},        {"rgb", "x", 0},
    {"paletteIndex", "x1", 0}, {"systemDate", "x", 0},  {"call", "*", 0},         {"callAncestor", "*", 0},
    {"ilk", "x", 0},           {"send", "*", 0},        {"sendAncestor", "*", 0}, {"bitAnd", "d2dd", 0},
    {"bitOr", "d2dd", 0},      {"bitXor", "d2dd", 0},   {"bitNot", "d1d", 0},     {"timeout", "x1", 0},
    {"sweep", "*", 0},
};

TEST(CoreTable, RecordsInTableOrderWithSignaturesAndFixedValues) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    // Checked before the loop, which goes by kLanguageBuiltinCount and would read past the end of
    // a shorter table.
    ASSERT_EQ(sizeof kCoreTable / sizeof kCoreTable[0], static_cast<size_t>(kLanguageBuiltinCount));
    // A fake `do` registered first keeps its name: the table's row still
    // takes its record index.
    static const BuiltinSpec kEarlyDo[] = {{"do", reinterpret_cast<void *>(&SystemBeepCount), 77, "-1"}};
    ASSERT_EQ(RegisterBuiltins(&t.state, kEarlyDo, 1), 1);
    // Remembered before the language table is registered, to show afterwards that the name still
    // leads to this record.
    int32_t earlyDo = FindBuiltin(&t.state, InternCName("do"));
    ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    // The position of beep, the first row, is looked up rather than taken as 0, because the early
    // do already has a record.
    int32_t base = FindBuiltin(&t.state, InternCName("beep"));
    ASSERT_GE(base, 0);
    for (int32_t i = 0; i < kLanguageBuiltinCount; ++i) {
        const TableRow &row = kCoreTable[i];
        const BuiltinRecord *record = BuiltinRecordAt(&t.state, base + i);
        ASSERT_NE(record, nullptr) << row.name;
        EXPECT_STREQ(record->signature, row.signature) << row.name;
        // For do this expects 0 and not the 77 of the early record, which proves that the row at
        // base + 4 is the table's own.
        EXPECT_EQ(record->fixed, row.fixed) << row.name;
        // Where the name leads is a separate matter from what the record holds: do must give the
        // early record, and value is left out of this comparison, though its signature and fixed
        // value were checked above.
        int32_t mapped = FindBuiltin(&t.state, InternCName(row.name));
        std::string name = row.name;
        if (name == "do") {
            EXPECT_EQ(mapped, earlyDo);
        } else if (name != "value") {
            EXPECT_EQ(mapped, base + i) << row.name;
        }
    }
    // The shared handlers really are shared.
    auto fn = [&](const char *name) {
        // The index found goes straight into the record lookup, so only registered names may be
        // passed.
        return BuiltinRecordAt(&t.state, FindBuiltin(&t.state, InternCName(name)))->function;
    };
    // These two share a function but not a fixed value, 4 against 5, so that number is what tells
    // the calls apart.
    EXPECT_EQ(fn("integerp"), fn("picturep"));
    EXPECT_EQ(fn("min"), fn("max"));
    EXPECT_EQ(fn("call"), fn("send"));
    EXPECT_EQ(fn("callAncestor"), fn("sendAncestor"));
    // Guards against the checks above passing merely because all these names led to one function.
    EXPECT_NE(fn("call"), fn("callAncestor"));
    t.Stop();
}

} // namespace
