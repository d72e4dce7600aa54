// The numbered `the` properties through their bridges: the engine-wide
// counts, a sprite's member as a member object, the member classes with
// the kind each asks for, chunks of a field's text, and the style and
// alignment words of text properties.
#include "parlo/engine/property_classes.h"
#include "parlo/player/property_bridges.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Runs short scripts against the fixture movie and compares what they print and the error they
// leave, then calls the property classes and the word converters directly. RunRows serves the
// three script tables and loads a new movie for each row, so members or windows made by one row
// are not seen by the next. A row passes only if both the text and the error number match, with -1
// for no error. The last two tests work on a value context taken from the loaded movie, where they
// reset the error fields and release the values themselves.
void RunRows(const StageScriptCase *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        StageMovie m;
        // A failed ASSERT returns from RunRows at once, so the remaining rows of that table do not
        // run, while a failed EXPECT below lets them go on.
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// The fixture starts with three members, so new(#field) brings the count to 4. Asking for
// window("a") is enough to raise the annexes from 0 to 1. The hook takes 0 but answers 5 with
// error 12.
const StageScriptCase kCounts[] = {
    {"CastLibsMembersMenus",
     "on main\n  put the number of castLibs\n  put the number of members\n  put the number of castMembers of castLib "
     "1\n"
     "  put the number of menus\nend",
     "-- 1\n-- 3\n-- 3\n-- 0\n", -1},
    {"MembersOfACastLibraryTheMovieHasNot", "on main\n  put the number of members of castLib 4\nend", "", 72},
    {"NewMemberCounts", "on main\n  m = new(#field)\n  put the number of members\nend", "-- 4\n", -1},
    {"WindowsCountTheWindowList",
     "on main\n  put the number of annexes\n  w = window(\"a\")\n  put the number of annexes\nend", "-- 0\n-- 1\n", -1},
    {"PerFrameHookStartsUnset",
     "on main\n  put the perFrameHook\n  set the perFrameHook to 0\n  put the perFrameHook\nend", "-- 0\n-- 0\n", -1},
    {"PerFrameHookOfANumber", "on main\n  set the perFrameHook to 5\nend", "", 12},
};
TEST(PropertyBridges, EngineCounts) { RunRows(kCounts, sizeof kCounts / sizeof kCounts[0]); }

// Channel 0 answers with member 0 of castLib 0 and no error, while channel 9 lies past the
// channels and gives 42.
const StageScriptCase kSprite[] = {
    {"MemberIsAMemberObject",
     "on main\n  put the member of sprite 2\n  put the member of sprite 1 = sprite(1).member\nend",
     "-- (member 3 of castLib 1)\n-- 1\n", -1},
    {"MemberSetByName", "on main\n  set the member of sprite 1 to \"Box\"\n  put the castNum of sprite 1\nend",
     "-- 3\n", -1},
    {"MemberOfTheStageChannel", "on main\n  put the member of sprite 0\nend", "-- (member 0 of castLib 0)\n", -1},
    {"MemberPastTheChannels", "on main\n  put the member of sprite 9\nend", "", 42},
};
TEST(PropertyBridges, SpriteMember) { RunRows(kSprite, sizeof kSprite / sizeof kSprite[0]); }

// A member's number is answered even where no such member exists, but its text properties are not.
// In "bold, plain, italic" the plain drops the bold before it, which leaves italic. The chunk rows
// set one word and read a char inside and one outside it, to show that the change stays within the
// word.
const StageScriptCase kMembers[] = {
    {"NumberOfAMissingMember",
     "on main\n  put the number of member 200\n  put the number of member 5 of castLib 1\nend", "-- 200\n-- 5\n", -1},
    {"FieldOfANonField", "on main\n  put the textSize of field 3\nend", "", 37},
    {"TextStyleWords",
     "on main\n  set the textStyle of field 2 to \"bold italic\"\n  put the textStyle of field 2\n"
     "  set the textStyle of field 2 to \"bold, plain, italic\"\n  put the textStyle of field 2\nend",
     "-- \"bold,italic\"\n-- \"italic\"\n", -1},
    {"TextStyleOfAChunk",
     "on main\n  set the textStyle of word 1 of field 2 to \"bold bold\"\n  put the textStyle of char 2 of field 2\n"
     "  put the textStyle of word 2 of field 2\nend",
     "-- \"italic\"\n-- \"plain\"\n", -1},
    // Plain takes the face away; a style set replaces the one there was.
    {"PlainClearsAndStylesReplace",
     "on main\n  set the textStyle of field 2 to \"bold\"\n  put the textStyle of field 2\n"
     "  set the textStyle of field 2 to \"plain\"\n  put the textStyle of field 2\n"
     "  set the textStyle of field 2 to \"bold\"\n  set the textStyle of char 1 to 11 of field 2 to \"italic\"\n"
     "  put the textStyle of field 2\nend",
     "-- \"bold\"\n-- \"plain\"\n-- \"italic\"\n", -1},
    {"TextStyleWordThatIsNone", "on main\n  set the textStyle of char 1 of field 2 to \"heavy\"\nend", "", 38},
    {"TextStyleOfANumber", "on main\n  set the textStyle of char 1 of field 2 to 3\nend", "", 10},
    {"TextSizeOfAChunk",
     "on main\n  set the textSize of word 2 of field 2 to 20\n  put the textSize of char 8 of field 2\n"
     "  put the textSize of char 1 of field 2 = 20\nend",
     "-- 20\n-- 0\n", -1},
    // Past the last member of the cast there is nothing to ask, though its number is still answered.
    {"TextSizeOfAMemberPastTheLast", "on main\n  put the number of member 9\n  put the textSize of member 9\nend",
     "-- 9\n", 35},
    {"ChunkOfANonFieldMember", "on main\n  put the textStyle of char 1 of member 3\nend", "", 37},
};
TEST(PropertyBridges, MemberClasses) { RunRows(kMembers, sizeof kMembers / sizeof kMembers[0]); }

// The classes of one member kind each, as bytecode names them: the
// member's kind or existence decides the error.
TEST(PropertyBridges, KindClassesAskForTheirKind) {
    struct Row {
        int32_t cls;
        int32_t member;
        int32_t error; // -1 none
    };
    // Class 14 shows both refusals: member 1 passes, member 3 exists but is of another kind and
    // gives 82, and member 300 does not exist and gives 81. Class 19 treats member 0 as missing,
    // with 91 against 92 for the wrong kind.
    const Row rows[] = {
        {14, 1, -1}, {14, 3, 82}, {14, 300, 81}, {17, 3, -1}, {17, 1, 88}, {15, 1, 84},
        {13, 1, 80}, {16, 1, 86}, {18, 1, 90},   {19, 1, 92}, {19, 0, 91}, {20, 2, 92},
    };
    for (const Row &row : rows) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie()));
        ExecContext *context = m.stage->holder.context;
        // The access record holds pointers to these locals, so they must outlive the call. The
        // result starts as a valid integer, so releasing it is well defined even when the call
        // fails without writing one.
        ScriptValue member = IntegerValue(row.member), castLib = IntegerValue(1), result = IntegerValue(0);
        ThePropertyAccess access{};
        access.cls = row.cls;
        access.number = 1; // name
        access.operandCount = 2;
        // The member goes first and its cast library second.
        access.operands[0] = &member;
        access.operands[1] = &castLib;
        access.value = &result;
        ThePropertyClass(row.cls)(context, &access);
        // The context uses 0 for no error and the rows use -1, so the value is translated before
        // the comparison.
        EXPECT_EQ(context->values.errorNumber != 0 ? context->values.errorNumber : -1, row.error)
            << "class " << row.cls << " member " << row.member;
        ReleaseValue(&context->values, result);
        context->values.errorNumber = 0;
        context->values.state = 0;
    }
}

TEST(PropertyBridges, StyleAndAlignmentWords) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ValueContext *v = &m.stage->holder.context->values;
    struct StyleRow {
        const char *text;
        int32_t bits; // -1: error 38
    };
    const StyleRow styles[] = {
        {"bold italic", 3}, {"bold,italic", 3}, {"bold plain italic", 2}, {"bold bold", 2}, {"", 0},
        {"extend", 64},     {"shadowy", -1}};
    for (const StyleRow &row : styles) {
        ScriptValue text = NullValue();
        ASSERT_TRUE(MakeStringFromCString(v, row.text, &text));
        // The mark 0xFFFF cannot be confused with 0, which the empty text yields, so it shows
        // whether the converter wrote anything.
        uint16_t bits = 0xFFFF;
        // The return value is 0 even for the unknown word "shadowy". That failure shows only in
        // errorNumber, so a caller has to look at both.
        EXPECT_EQ(TextToStyleBits(v, &text, &bits), 0u) << row.text;
        if (row.bits < 0) {
            EXPECT_EQ(v->errorNumber, 38) << row.text;
            EXPECT_EQ(bits, 0xFFFF) << row.text;
        } else {
            EXPECT_EQ(bits, row.bits) << row.text;
        }
        // One context serves all the rows, so an error left standing would be carried into the
        // next conversion.
        v->errorNumber = 0;
        v->state = 0;
        ReleaseValue(v, text);
    }
    ScriptValue symbol = SymbolValue(374);
    uint16_t bits = 0;
    // A value that is not text is refused through the return code, unlike an unknown word.
    EXPECT_EQ(TextToStyleBits(v, &symbol, &bits), 0x800407DCu);
    // The bits run from 1 for bold to 64 for extend in the order of the last row, so 5 is 1 + 4,
    // bold and underline, and 127 is all seven.
    const std::pair<uint32_t, const char *> words[] = {
        {0, "plain"}, {5, "bold,underline"}, {127, "bold,italic,underline,outline,shadow,condense,extend"}};
    for (const auto &w : words) {
        ScriptValue text = NullValue();
        ASSERT_EQ(StyleBitsToText(v, w.first, &text), 0u);
        size_t n = 0;
        const char *chars = StringValuePeek(&text, &n);
        // The characters are copied by length into a string before the value that holds them is
        // released.
        EXPECT_EQ(std::string(chars, n), w.second);
        ReleaseValue(v, text);
    }
    // Unlike a style, an unknown alignment word is no error: "middle" and the empty text both give
    // 0, the same as left. The starting 9 proves that the 0 was written.
    const std::pair<const char *, int16_t> aligns[] = {
        {"center", 1}, {"right", -1}, {"left", 0}, {"middle", 0}, {"", 0}};
    for (const auto &a : aligns) {
        ScriptValue text = NullValue();
        ASSERT_TRUE(MakeStringFromCString(v, a.first, &text));
        int16_t n = 9;
        EXPECT_EQ(TextToAlignment(v, &text, &n), 0u);
        EXPECT_EQ(n, a.second) << a.first;
        ReleaseValue(v, text);
    }
    // The way back is just as lenient, as 5 reads as left.
    const std::pair<int32_t, const char *> alignTexts[] = {{1, "center"}, {-1, "right"}, {0, "left"}, {5, "left"}};
    for (const auto &a : alignTexts) {
        ScriptValue text = NullValue();
        ASSERT_EQ(AlignmentToText(v, a.first, &text), 0u);
        size_t n = 0;
        const char *chars = StringValuePeek(&text, &n);
        EXPECT_EQ(std::string(chars, n), a.second);
        ReleaseValue(v, text);
    }
}

} // namespace
