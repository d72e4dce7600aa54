// Colours and dates from Parlo text: makers, properties, arithmetic,
// comparisons and text forms, on every execution path and without a block
// left behind; the calendar against its closed form far from today; and the
// value-stream records of both, with the exact bytes and refused records.
#include <gtest/gtest.h>
#include <vector>

#include "parlo/values/color_date.h"
#include "parlo/values/value_stream.h"

#include "platform/memory.h"
#include "platform/stream.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Runs short Parlo scripts from two tables and compares what they print and the error they end
// with, then calls the calendar and value-stream functions directly for what a script cannot
// reach. A table row goes through RunOnEveryPath to RunRow, which starts an engine, compiles the
// text, runs main and stops the engine. The later slot and record tests share a fixture that holds
// one engine open, and pass values through WriteOne, ReadOneValue and Printed. In a row, -1 as the
// error goes with a script that runs to its end; output printed before an error still has to
// match.
const ScriptRunCase kColors[] = {
    {"RgbOfHexTextWithAndWithoutHash",
     "on main\n  put rgb(\"#FF8000\")\n  put rgb(\"FF8000\")\n  put rgb(\"#12zz\")\n  put rgb(\"\")\nend",
     "-- rgb( 255, 128, 0 )\n-- rgb( 255, 128, 0 )\n-- rgb( 0, 0, 18 )\n-- rgb( 0, 0, 0 )\n", -1},
    {"RgbChannelsClamped", "on main\n  put rgb(300, -5, 10)\n  put rgb(1.9, 2, 3)\nend",
     "-- rgb( 255, 0, 10 )\n-- rgb( 2, 2, 3 )\n", -1},
    {"PaletteIndexClamped", "on main\n  put paletteIndex(300)\n  put paletteIndex(-4)\nend",
     "-- paletteIndex( 255 )\n-- paletteIndex( 0 )\n", -1},
    {"ColorOfEitherKind", "on main\n  put color(#rgb, 1, 2, 3)\n  put color(#paletteIndex, 7)\nend",
     "-- rgb( 1, 2, 3 )\n-- paletteIndex( 7 )\n", -1},
    {"RgbOfTwo", "on main\n  put rgb(1, 2)\nend", "", 23},
    {"RgbOfOneNumber", "on main\n  put rgb(5)\nend", "", 23},
    {"RgbOfText", "on main\n  put rgb(\"a\", 2, 3)\nend", "", 7},
    {"PaletteIndexOfTwo", "on main\n  put paletteIndex(1, 2)\nend", "", 21},
    {"PaletteIndexOfNone", "on main\n  put paletteIndex()\nend", "", 21},
    {"PaletteIndexOfText", "on main\n  put paletteIndex(\"x\")\nend", "", 7},
    {"ColorWithoutSymbol", "on main\n  put color(1, 2)\nend", "", 11},
    {"ColorKindAgainstCount", "on main\n  put color(#rgb, 1)\nend", "", 61},
    {"ColorOfUnknownKind", "on main\n  put color(#grey, 1)\nend", "", 61},
    {"ColorOfThree", "on main\n  put color(#rgb, 1, 2)\nend", "", 25},
    // Arithmetic
    {"ColorTimesNumber", "on main\n  put rgb(255, 0, 0) * 0.5\n  put 2 * rgb(100, 200, 1)\nend",
     "-- rgb( 127, 0, 0 )\n-- rgb( 200, 255, 2 )\n", -1},
    {"ColorMinusColorFloored", "on main\n  put rgb(10, 10, 10) - rgb(20, 5, 5)\nend", "-- rgb( 0, 5, 5 )\n", -1},
    {"ColorPlusColorCapped",
     "on main\n  put rgb(200, 100, 50) + rgb(100, 100, 100)\n"
     "  put paletteIndex(200) + paletteIndex(100)\n  put paletteIndex(9) / paletteIndex(2)\nend",
     "-- rgb( 255, 200, 150 )\n-- paletteIndex( 255 )\n-- paletteIndex( 4 )\n", -1},
    {"NumberMinusColor", "on main\n  put 10 - rgb(3, 20, 0)\n  put 100 / rgb(50, 3, 200)\nend",
     "-- rgb( 7, 0, 10 )\n-- rgb( 2, 33, 0 )\n", -1},
    {"ColorByZeroChannel", "on main\n  put rgb(1, 2, 3) / rgb(0, 1, 1)\nend", "", 6},
    {"ColorByZeroNumber", "on main\n  put rgb(1, 2, 3) / 0\nend", "", 6},
    {"NumberByColorWithZero", "on main\n  put 100 / rgb(50, 0, 4)\nend", "", 6},
    // Comparisons
    {"ColorComparisons",
     "on main\n  put rgb(1, 2, 3) = rgb(1, 2, 3)\n  put rgb(1, 2, 3) <> rgb(1, 2, 4)\n  put rgb(1, 2, 3) < rgb(1, 3, "
     "0)\n"
     "  put rgb(9, 0, 0) > rgb(1, 255, 255)\n  put paletteIndex(4) < paletteIndex(5)\n  put rgb(1, 2, 3) = \"x\"\n"
     "  put rgb(1, 2, 3) <> [1]\nend",
     "-- 1\n-- 1\n-- 1\n-- 1\n-- 1\n-- 0\n-- 1\n", -1},
    // Properties and methods
    {"ColorChannelsAndType",
     "on main\n  c = rgb(10, 20, 30)\n  put c.red, c.green, c.blue, c.colorType\n  c.red = 300\n  c.blue = -1\n  put "
     "c\n"
     "  c.paletteIndex = 260\n  put c, c.colorType\nend",
     "-- 10 20 30 #rgb\n-- rgb( 255, 20, 0 )\n-- paletteIndex( 4 ) #paletteIndex\n", -1},
    {"PaletteColorThroughThePalette",
     "on main\n  p = paletteIndex(35)\n  c = rgb(p.red, p.green, p.blue)\n  put c.paletteIndex\n  put p = c\n"
     "  put p.hexString() = c.hexString()\n  d = p.duplicate()\n  d.colorType = #rgb\n  put d.colorType, d = c\n"
     "  d.colorType = #paletteIndex\n  put d\nend",
     "-- 35\n-- 1\n-- 1\n-- #rgb 1\n-- paletteIndex( 35 )\n", -1},
    {"HexString", "on main\n  put rgb(255, 128, 0).hexString()\n  put rgb(1, 2, 3).hexString()\nend",
     "-- \"#FF8000\"\n-- \"#010203\"\n", -1},
    {"ColorIlk", "on main\n  c = rgb(1, 2, 3)\n  put ilk(c), c.ilk(#color), c.ilk(#date)\nend", "-- #color 1 0\n", -1},
    {"ColorIlkOfNumber", "on main\n  put rgb(1, 2, 3).ilk(5)\nend", "", 11},
    {"DuplicateIsItsOwn", "on main\n  c = rgb(1, 2, 3)\n  d = c.duplicate()\n  d.red = 9\n  put c, d\nend",
     "-- rgb( 1, 2, 3 ) rgb( 9, 2, 3 )\n", -1},
    {"ColorTypeOfUnknownSymbol", "on main\n  c = rgb(1, 2, 3)\n  c.colorType = #grey\nend", "", 61},
    {"ColorTypeOfNumber", "on main\n  c = rgb(1, 2, 3)\n  c.colorType = 1\nend", "", 11},
    {"ChannelOfText", "on main\n  c = rgb(1, 2, 3)\n  c.red = \"x\"\nend", "", 7},
};

// Constructor parts carry: month -1 of 2000 is two before January, so November 1999, and day 0 of
// March is the last of February. Setting the year carries too (29 February 2000 becomes 1 March
// 2001), but setting a month, day or seconds outside its range gives error 61. Results before 1
// January of year 1 stop at that date, while those past the largest day number are errors. In
// PropertiesReadInALoop the list shares the date with d, so the rounds add 4097, 4095 and 4093,
// which makes 12285.
const ScriptRunCase kDates[] = {
    {"DateOfTextAcrossLeapDay",
     "on main\n  d = systemDate(\"20000229\")\n  put d\n  d.year = 2001\n  put d\n  put d.year, d.month, d.day, "
     "d.seconds\nend",
     "-- date( 2000, 2, 29 )\n-- date( 2001, 3, 1 )\n-- 2001 3 1 0\n", -1},
    {"DateOfIntegerAndShortText",
     "on main\n  put systemDate(19991231)\n  put systemDate(\"2024\")\n  put systemDate(\"202403\")\n  put "
     "systemDate(\"\")\nend",
     "-- date( 1999, 12, 31 )\n-- date( 2024, 1, 1 )\n-- date( 2024, 3, 1 )\n-- date( 1, 1, 1 )\n", -1},
    {"MonthsCarryIntoTheYear",
     "on main\n  put systemDate(2000, 13, 1)\n  put systemDate(2000, 24, 1)\n  put systemDate(2000, 25, 1)\n"
     "  put systemDate(2000, 0, 1)\n  put systemDate(2000, -1, 1)\n  put systemDate(2000, -12, 1)\nend",
     "-- date( 2001, 1, 1 )\n-- date( 2001, 12, 1 )\n-- date( 2002, 1, 1 )\n-- date( 1999, 12, 1 )\n"
     "-- date( 1999, 11, 1 )\n-- date( 1998, 12, 1 )\n",
     -1},
    {"DaysCarryAcrossMonthAndYearEnds",
     "on main\n  put systemDate(1999, 12, 32)\n  put systemDate(2000, 3, 0)\n  put systemDate(1900, 3, 0)\n"
     "  put systemDate(2100, 2, 29)\nend",
     "-- date( 2000, 1, 1 )\n-- date( 2000, 2, 29 )\n-- date( 1900, 2, 28 )\n-- date( 2100, 3, 1 )\n", -1},
    {"DateWithArgumentsIsSystemDate", "on main\n  put date(2000, 1, 1) = systemDate(2000, 1, 1)\nend", "-- 1\n", -1},
    {"DatePlusAndMinusDays",
     "on main\n  put systemDate(1999, 12, 31) + 1\n  put systemDate(2000, 3, 1) - 1\n  put 1 + systemDate(2000, 2, "
     "28)\n"
     "  put 1 - systemDate(2000, 1, 1)\n  put systemDate(2001, 1, 1) - systemDate(2000, 1, 1)\nend",
     "-- date( 2000, 1, 1 )\n-- date( 2000, 2, 29 )\n-- date( 2000, 2, 29 )\n-- date( 1999, 12, 31 )\n-- 366\n", -1},
    {"SecondsDoNotTakePart",
     "on main\n  a = systemDate(2000, 1, 1)\n  b = a.duplicate()\n  b.seconds = 500\n  put b - a, a = b, a < b, "
     "b.seconds\n"
     "  put b + 1, (b + 1).seconds\nend",
     "-- 0 1 0 500\n-- date( 2000, 1, 2 ) 500\n", -1},
    {"DateComparisons",
     "on main\n  put systemDate(2000, 1, 2) > systemDate(2000, 1, 1)\n  put systemDate(2000, 1, 2) <= systemDate(2000, "
     "1, 1)\n"
     "  put systemDate(2000, 1, 1) = 5\n  put systemDate(2000, 1, 1) <> \"x\"\nend",
     "-- 1\n-- 0\n-- 0\n-- 1\n", -1},
    {"DateIlk", "on main\n  d = systemDate(2000, 1, 1)\n  put ilk(d), d.ilk(#date), d.ilk(#color)\nend",
     "-- #date 1 0\n", -1},
    {"FarDays",
     "on main\n  d = systemDate(1970, 1, 1) + 2147483647\n  put d\n  put systemDate(1970, 1, 1) - 2147483647 - 1\n"
     "  put systemDate(9999, 12, 31) - systemDate(1970, 1, 1)\nend",
     "-- date( 5881580, 7, 11 )\n-- date( 1, 1, 1 )\n-- 2932896\n", -1},
    {"DaysBeyondADayNumber", "on main\n  put systemDate(1970, 1, 1) + 2147483647 + 1\nend", "", 61},
    {"YearBeyondADayNumber", "on main\n  put systemDate(6000000, 1, 1)\nend", "", 61},
    {"MonthOutOfRange", "on main\n  d = systemDate(2000, 5, 5)\n  d.month = 13\nend", "", 61},
    {"DayPastTheMonth", "on main\n  d = systemDate(2001, 2, 5)\n  d.day = 29\nend", "", 61},
    {"SecondsPastTheDay", "on main\n  d = systemDate(2001, 2, 5)\n  d.seconds = 86400\nend", "", 61},
    {"YearOfText", "on main\n  d = systemDate(2001, 2, 5)\n  d.year = \"x\"\nend", "", 7},
    {"DateOfTwo", "on main\n  put systemDate(1, 2)\nend", "", 25},
    {"DateOfFloat", "on main\n  put systemDate(1.5)\nend", "", 10},
    {"DateOfTextParts", "on main\n  put systemDate(\"x\", 1, 1)\nend", "", 7},
    // A loop reads a date's properties in place: from a local, a global and
    // a list, while the date changes between reads, and a temporary's.
    {"PropertiesReadInALoop",
     "on main\n  global g\n  g = systemDate(2024, 2, 29)\n  d = systemDate(1999, 12, 31)\n  l = [d]\n  s = 0\n"
     "  repeat with i = 1 to 3\n    s = s + d.year + d.month + d.day + g.year + l[1].day\n    d.day = d.day - 1\n"
     "  end repeat\n  put s, d, g.month, g.day, g.seconds\n  put systemDate(1600, 3, 1).year, (g + 1).month\nend",
     "-- 12285 date( 1999, 12, 28 ) 2 29 0\n-- 1600 3\n", -1},
    {"UnknownPropertyInALoop",
     "on main\n  d = systemDate(2000, 1, 1)\n  repeat with i = 1 to 2\n    put d.year\n    put d.week\n  end "
     "repeat\nend",
     "-- 2000\n", 55},
    {"TodayIsADate", "on main\n  d = systemDate()\n  put ilk(d), d.year > 2000, d.seconds >= 0, d.seconds < 86400\nend",
     "-- #date 1 1 1\n", -1},
};

// Takes one row through a whole engine lifetime on one path. The ASSERT checks leave the function
// at once, because a script that did not compile has nothing to run. Compile has to give 0 even
// for rows that expect an error: those errors arise while the script runs.
void RunRow(const ScriptRunCase &row, const PathRun &path) {
    ScriptEngine t;
    ASSERT_TRUE(StartOnPath(t, path.path));
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(row.script, &compiled), 0) << row.name << ": " << LastRefusedScriptMessage();
    ASSERT_TRUE(t.Run(compiled, "main"));
    // SetExecutionPath names no engine, so the choice is not tied to this one; the translated path
    // is put back before the outcome is checked.
    SetExecutionPath(kPathTranslated);
    // The label joins the row and the path, since the same row runs several times and a failure
    // must tell which run it came from.
    ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, row.error);
    t.Stop();
}

// Runs the row once unmeasured, then measured on each entry of kPaths. The first run lets anything
// that is allocated once and then kept come into being before the counting starts; without it such
// blocks would look like a leak of the first measured path.
void RunOnEveryPath(const ScriptRunCase &row) {
    RunRow(row, kPaths[0]);
    for (const PathRun &path : kPaths) {
        // Taken before the engine starts and compared after it has stopped, so the count covers
        // the engine, the compiled script and the values the script made.
        size_t blocks = KvlBlocksInUse();
        RunRow(row, path);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name << " (" << path.label << ")";
    }
}

// Rows to keep in mind when changing colour code: rgb(1.9, 2, 3) rounds its channel up to 2, but
// rgb(255, 0, 0) * 0.5 drops the fraction of 127.5 and gives 127. The maker paletteIndex(300)
// clamps to 255, while assigning 260 to the paletteIndex property wraps to 260 - 256 = 4.
class ColorScripts : public ::testing::TestWithParam<ScriptRunCase> {};
TEST_P(ColorScripts, PrintExpectedLines) { RunOnEveryPath(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, ColorScripts, ::testing::ValuesIn(kColors),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             // The row name becomes part of the test name, so it must be unique
                             // within its table and hold letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

// A suite of its own lets the date rows be filtered apart from the colour rows, and lets both
// instantiations use the prefix Table without a clash.
class DateScripts : public ::testing::TestWithParam<ScriptRunCase> {};
TEST_P(DateScripts, PrintExpectedLines) { RunOnEveryPath(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Table, DateScripts, ::testing::ValuesIn(kDates),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- The calendar ----------------------------------------------------------------

// Counts days by walking years and months from 1 January 1970: the slow
// reference the closed form must agree with.
int64_t WalkedDayNumber(int32_t year, int32_t month, int32_t day) {
    // Wide enough that the sum cannot overflow while it is built, whatever the closed form under
    // test does.
    int64_t days = 0;
    // A February of 29 days marks the leap year, so the walk leans on MonthLength alone and shares
    // no day formula with the function it checks.
    for (int32_t y = 1970; y < year; ++y) days += MonthLength(y, 2) == 29 ? 366 : 365;
    // Years before 1970 are taken off whole, back to 1 January of the wanted year; the months are
    // then added forwards as usual. For 31 December 1969 that is -365 + 334 + 30 = -1. At most one
    // of the two year loops runs.
    for (int32_t y = year; y < 1970; ++y) days -= MonthLength(y, 2) == 29 ? 366 : 365;
    for (int32_t m = 1; m < month; ++m) days += MonthLength(year, m);
    // Days of a month start at 1 but day numbers at 0: 1 January 1970 gives 0 + 1 - 1 = 0.
    return days + day - 1;
}

// The years sit on the edges of the leap rule: 4, 400, 1600 and 2000 have a 29 February, while
// 100, 1900 and 2100 do not although 4 divides them. Both directions of the conversion are
// checked, and so is the step to the following day.
TEST(Calendar, ClosedFormAgreesWithWalkingEveryMonthEnd) {
    for (int32_t year : {1, 4, 99, 100, 400, 1600, 1899, 1900, 1969, 1970, 1999, 2000, 2024, 2100, 9999, 10000}) {
        for (int32_t month = 1; month <= 12; ++month) {
            for (int32_t day : {1, MonthLength(year, month)}) {
                int32_t number;
                // An ASSERT, because number is not initialised here and the checks below depend on
                // it.
                ASSERT_TRUE(DayNumberOfDate(year, month, day, &number));
                EXPECT_EQ(number, WalkedDayNumber(year, month, day)) << year << "-" << month << "-" << day;
                int32_t y, m, d;
                DateOfDayNumber(number, &y, &m, &d);
                // Packs the date into one number, so a single comparison covers all three parts:
                // 29 February 2000 becomes 20000229. The largest year here, 10000, still fits an
                // int32_t.
                EXPECT_EQ(y * 10000 + m * 100 + d, year * 10000 + month * 100 + day) << number;
                // One day further is where a wrong month length shows: after the last day of a
                // month the day must be 1, and after 31 December the year must go up as well.
                DateOfDayNumber(number + 1, &y, &m, &d);
                // False for day 1, since no month is one day long; that half of the loop checks
                // the plain step from the 1st to the 2nd.
                bool lastOfMonth = day == MonthLength(year, month);
                EXPECT_EQ(d, lastOfMonth ? 1 : day + 1) << number;
                EXPECT_EQ(m, lastOfMonth ? (month == 12 ? 1 : month + 1) : month) << number;
                EXPECT_EQ(y, lastOfMonth && month == 12 ? year + 1 : year) << number;
            }
        }
    }
}

// Day number -719162 is 1 January of year 1, the earliest date there is. Anything lower, down to
// INT32_MIN, gives that same date instead of a year 0 or a negative one. At the other end
// INT32_MAX still converts exactly.
TEST(Calendar, ExtremeDayNumbers) {
    struct Row {
        int32_t number, year, month, day;
    };
    const Row rows[] = {
        {0, 1970, 1, 1},    {-1, 1969, 12, 31},   {INT32_MAX, 5881580, 7, 11}, {-719162, 1, 1, 1},
        {-719163, 1, 1, 1}, {INT32_MIN, 1, 1, 1}, {2932896, 9999, 12, 31},
    };
    for (const Row &r : rows) {
        int32_t y, m, d;
        DateOfDayNumber(r.number, &y, &m, &d);
        EXPECT_EQ(y, r.year) << r.number;
        EXPECT_EQ(m, r.month) << r.number;
        EXPECT_EQ(d, r.day) << r.number;
    }
    // The 7 is a marker: a year too far for a day number must give false and leave the output as
    // it was, so a caller's old value survives a refusal.
    int32_t out = 7;
    EXPECT_FALSE(DayNumberOfDate(INT32_MAX, 1, 1, &out));
    EXPECT_EQ(out, 7);
}

// ---- Slots the scripts above cannot show ------------------------------------------

class ColorDateSlots : public ::testing::Test {
protected:
    ScriptEngine t;
    // Points into the engine's context, so it is valid from the end of SetUp until TearDown stops
    // the engine. The tests do not own it.
    ValueContext *v = nullptr;
    void SetUp() override {
        ASSERT_TRUE(StartOnPath(t, kPathTranslated));
        v = &t.ctx->values;
    }
    void TearDown() override { t.Stop(); }
};

// Calls the date's property slot directly, because a script ends at its first error and could not
// look at the date afterwards. Both fields of the block are compared, so a change made before the
// range check would show up.
TEST_F(ColorDateSlots, RefusedMonthChangesNothing) {
    KvlHandle h = NewDateValue(v, 11016, 42); // 29 February 2000
    ASSERT_NE(h, nullptr);
    for (int32_t bad : {13, 0, -1}) {
        ScriptValue month = IntegerValue(bad);
        // The slot returns 1 although the month is refused. That return value does not report the
        // error; errorNumber does.
        EXPECT_EQ(kDateMethods.property(v, h, 1, 242, &month), 1);
        EXPECT_EQ(v->errorNumber, 61) << bad;
        EXPECT_EQ(static_cast<DateBlock *>(KvlHandleData(h))->dayNumber, 11016);
        EXPECT_EQ(static_cast<DateBlock *>(KvlHandleData(h))->seconds, 42);
        // Clears the error and its value before the next round, so that the 61 seen there was set
        // by its own call and not left over from this one.
        SetScriptError(v, 0);
        ReleaseAndClearValue(v, &v->errorValue);
    }
    int32_t n = 0;
    // The integer form puts the date's digits side by side, 2000 * 10000 + 2 * 100 + 29 =
    // 20000229, which is a different number from the day number 11016 in the block.
    EXPECT_EQ(kDateMethods.toInteger(v, h, &n), 1);
    EXPECT_EQ(n, 20000229);
    // NewDateValue hands over a bare handle, so it is wrapped as an object value to be released.
    ScriptValue self = ObjectValue(h);
    ReleaseValue(v, self);
}

// ---- Value-stream records ----------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Lays out 16-bit words high byte first, so 0x830F becomes 0x83, 0x0F and 11016 becomes 0x2B,
// 0x08. Bits above the low 16 are dropped, so a larger number has to be given as two words.
Bytes Be16(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}

// Writes one value into a new handle and returns a copy of the bytes. The value stays the caller's
// to release. The 4 and 16 given on opening are the same in ReadOneValue, so what one writes the
// other can read.
Bytes WriteOne(ValueContext *v, const ScriptValue &value) {
    KvlHandle bytes = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(bytes, kKvlStreamWrite);
    ValueStream vs;
    EXPECT_EQ(ValueStreamOpenWrite(v, s, 4, 16, &vs), 0);
    EXPECT_EQ(WriteValue(&vs, &value), 0);
    // The value stream sits on top of the byte stream and is closed first. The bytes are fetched
    // after both are closed, when nothing more can be written to the handle.
    ValueStreamClose(&vs);
    KvlStreamClose(s);
    const uint8_t *p = static_cast<const uint8_t *>(KvlHandleData(bytes));
    // Copied before the handle is disposed of, since p points into the handle's own block.
    Bytes out(p, p + KvlGetHandleSize(bytes));
    KvlDisposeHandle(bytes);
    return out;
}

// Returns the first result that is not 0, from opening or from reading. The value stream is closed
// only if it was opened; the byte stream is closed on both ways out. After a successful read the
// caller has to release the value in out.
int32_t ReadOneValue(ValueContext *v, const Bytes &bytes, ScriptValue *out) {
    KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
    ValueStream vs;
    int32_t r = ValueStreamOpenRead(v, s, 4, 16, &vs);
    if (r == 0) {
        r = ReadValue(&vs, out);
        ValueStreamClose(&vs);
    }
    KvlStreamClose(s);
    return r;
}

// The buffer holds a length-prefixed text: its first byte is the length and the characters start
// at text + 1, with no reliance on a closing zero.
std::string Printed(ValueContext *v, const ScriptValue &value) {
    PascalBuffer text;
    PrintValueToBuffer(v, &value, text);
    return std::string(reinterpret_cast<const char *>(text + 1), PascalLength(text));
}

TEST_F(ColorDateSlots, RecordsWriteTheirBytesAndReadBack) {
    struct Row {
        const char *name;
        ScriptValue value;
        Bytes bytes;
        const char *printed;
    };
    // The fourth byte tells which kind the colour is. A palette colour has its index in the first
    // byte and zeros in the two it does not use.
    const uint8_t rgb[4] = {1, 2, 3, kColorKindRgb}, palette[4] = {7, 0, 0, kColorKindPalette};
    // The low byte of a record's first word is 0x0F for a colour and 0x10 for a date, and the
    // digit after the 8 counts the fields. A small number is held in its own word, 0x1003 for 3;
    // 11016 and 3600 are too large for that and follow a 0x2082 word.
    const Row rows[] = {
        // Red, blue, green.
        {"rgb", ObjectValue(NewColorValue(v, rgb)), Be16({0x830F, 0x1001, 0x1003, 0x1002}), "rgb( 1, 2, 3 )"},
        {"palette", ObjectValue(NewColorValue(v, palette)), Be16({0x810F, 0x1007}), "paletteIndex( 7 )"},
        {"date", ObjectValue(NewDateValue(v, 11016, 3600)), Be16({0x8210, 0x2082, 11016, 0x2082, 3600}),
         "date( 2000, 2, 29 )"},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(row.value.type, kValueObject) << row.name;
        EXPECT_EQ(WriteOne(v, row.value), row.bytes) << row.name;
        ScriptValue back;
        ASSERT_EQ(ReadOneValue(v, row.bytes, &back), 0) << row.name;
        EXPECT_EQ(Printed(v, back), row.printed) << row.name;
        // Writing the value that was read must give the same bytes again, which also catches a
        // field that the printed form does not show.
        EXPECT_EQ(WriteOne(v, back), row.bytes) << row.name;
        if (IsDateValue(&back)) {
            // A date prints without its seconds, so they are looked up in the block.
            EXPECT_EQ(static_cast<DateBlock *>(KvlHandleData(ValueHandle(back)))->seconds, 3600);
        }
        // The value read back and the row's own value are separate references, and each has to be
        // released.
        ReleaseValue(v, back);
        ReleaseValue(v, row.value);
    }
}

TEST_F(ColorDateSlots, SharedRecordsReadAsOneObject) {
    // [c, c]: the second element is a back reference to the colour's number.
    Bytes bytes = Be16({0x8309, 0x1000, 0x810F, 0x10FF, 0x0801});
    ScriptValue back;
    ASSERT_EQ(ReadOneValue(v, bytes, &back), 0);
    EXPECT_EQ(Printed(v, back), "[paletteIndex( 255 ), paletteIndex( 255 )]");
    // Two equal colours would print the same text as one colour held twice. The bytes tell them
    // apart: the second element must again be written as the back reference 0x0801 and not as
    // another colour record.
    EXPECT_EQ(WriteOne(v, back), bytes);
    ReleaseValue(v, back);
}

// Refused records must give the malformed result, leave a null value and keep no block, even when
// part of the record was already read. The odd but readable ones show what happens to missing and
// surplus fields.
TEST_F(ColorDateSlots, BadRecordsAreRefused) {
    struct Row {
        const char *name;
        Bytes bytes;
        int32_t result;
        const char *printed; // when the read succeeds
    };
    // A 0x2102 word is followed by a 32-bit number: 0x0001, 0x5180 is 86400, one second past the
    // last of a day, and 0x7FFF, 0xFFFF is INT32_MAX. 0x1FFF is -1. ColorOfTwo fills red and blue,
    // in record order, and leaves green at 0. DateOfThree takes day number 1, so 2 January 1970,
    // and its surplus field does not show in the date.
    const Row rows[] = {
        {"ColorTruncated", Be16({0x830F, 0x1001}), kValueStreamMalformed, nullptr},
        {"DateTruncated", Be16({0x8210, 0x1005}), kValueStreamMalformed, nullptr},
        {"DateSecondsPastTheDay", Be16({0x8210, 0x1000, 0x2102, 0x0001, 0x5180}), kValueStreamMalformed, nullptr},
        {"DateSecondsNegative", Be16({0x8210, 0x1000, 0x1FFF}), kValueStreamMalformed, nullptr},
        {"DateTextField", Bytes{0x82, 0x10, 0x20, 0x46, 'x', 0x10, 0x00}, kValueStreamMalformed, nullptr},
        {"ColorTextField", Bytes{0x81, 0x0F, 0x20, 0x46, 'x'}, kValueStreamMalformed, nullptr},
        // Counts the format does not use still read in step: what is there is taken.
        {"ColorOfTwo", Be16({0x820F, 0x1001, 0x1002}), 0, "rgb( 1, 0, 2 )"},
        {"DateOfThree", Be16({0x8310, 0x1001, 0x1002, 0x1003}), 0, "date( 1970, 1, 2 )"},
        {"DateFarDay", Be16({0x8210, 0x2102, 0x7FFF, 0xFFFF, 0x1000}), 0, "date( 5881580, 7, 11 )"},
    };
    for (const Row &row : rows) {
        // Counted per row, so a leak is reported under the name of the record that caused it.
        size_t blocks = KvlBlocksInUse();
        ScriptValue back;
        EXPECT_EQ(ReadOneValue(v, row.bytes, &back), row.result) << row.name;
        if (row.printed != nullptr) EXPECT_EQ(Printed(v, back), row.printed) << row.name;
        else EXPECT_EQ(back.type, kValueNull) << row.name;
        // Runs for refused rows too, where the value is null, so both kinds of row end with the
        // same block count.
        ReleaseValue(v, back);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name;
    }
}

} // namespace
