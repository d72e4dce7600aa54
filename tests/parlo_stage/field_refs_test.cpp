// Field references as a field member's messages make them: setContents and
// its before and after forms, narrowing with getPropRef, reading chunks with
// getProp, putting into them with setProp, counting, and the errors of
// wrong names and argument counts. The fixture's field "Title" holds
// "hello world".
#include <regex>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/field_refs.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Each row holds a name, a script, the whole output expected and the error expected, with -1 for
// none. Output made before an error still counts: AFieldByNameOfACastLib prints two lines and then
// stops with 35 at its third put. The changes in one script add up, so BeforeAndAfter wraps "hello
// world" in brackets first and then puts "<" and ">" outside them, giving "<[hello world]>".
const StageScriptCase kRows[] = {
    {"SetContentsReplacesTheText",
     "on main\n  member(\"Title\").setContents(\"new text\")\n  put field \"Title\"\n  put member(\"Title\").text\nend",
     "-- \"new text\"\n-- \"new text\"\n", -1},
    {"SetContentsOfANumber", "on main\n  member(\"Title\").setContents(42)\n  put field \"Title\"\nend", "-- \"42\"\n",
     -1},
    {"BeforeAndAfter",
     "on main\n  member(\"Title\").setContentsBefore(\"[\")\n  member(\"Title\").setContentsAfter(\"]\")\n"
     "  member(\"Title\").prepend(\"<\")\n  member(\"Title\").append(\">\")\n  put field \"Title\"\nend",
     "-- \"<[hello world]>\"\n", -1},
    {"GetPropReadsAChunk",
     "on main\n  put member(\"Title\").getProp(#word, 2)\n  put member(\"Title\").getProp(#char, 1, 4)\n"
     "  put member(\"Title\").getProp(#line, 1)\nend",
     "-- \"world\"\n-- \"hell\"\n-- \"hello world\"\n", -1},
    {"GetPropRefNarrowsThenReads",
     "on main\n  r = member(\"Title\").getPropRef(#word, 2)\n  put ilk(r)\n  put r.length\n  put r.getProp(#char, "
     "2)\nend",
     "-- #field\n-- 5\n-- \"o\"\n", -1},
    {"SetPropPutsIntoAChunk", "on main\n  member(\"Title\").setProp(#word, 1, \"goodbye\")\n  put field \"Title\"\nend",
     "-- \"goodbye world\"\n", -1},
    {"ChunkOfARefIsChanged",
     "on main\n  r = member(\"Title\").getPropRef(#word, 2)\n  r.setContents(\"there\")\n  put field \"Title\"\n"
     "  r.delete()\n  put field \"Title\"\n  s = \"hello there\"\n  delete word 2 of s\n  put s = field \"Title\"\nend",
     "-- \"hello there\"\n-- \"hello \"\n-- 1\n", -1},
    {"Count",
     "on main\n  put member(\"Title\").count(#words)\n  put member(\"Title\").count(#char)\n"
     "  put member(\"Title\").count(#lines)\n  put member(\"Title\").count(#paragraph)\nend",
     "-- 2\n-- 11\n-- 1\n-- 1\n", -1},
    {"CountOfAnotherName", "on main\n  put member(\"Title\").count(#sprites)\nend", "", 5},
    {"NarrowByAnotherName", "on main\n  put member(\"Title\").getProp(#letter, 1)\nend", "", 55},
    {"GetPropRefWithNoChunk", "on main\n  put member(\"Title\").getPropRef()\nend", "", 25},
    {"SetContentsWithTwoValues", "on main\n  member(\"Title\").setContents(\"a\", \"b\")\nend", "", 25},
    // The cast library is the movie's own numbering, by name as by number.
    {"AFieldByNameOfACastLib",
     "on main\n  put field \"Title\" of castLib 1\n  put field 2 of castLib 1\n  put field \"Title\" of castLib 2\nend",
     "-- \"hello world\"\n-- \"hello world\"\n", 35},
    {"NotAFieldIsNotHandledHere", "on main\n  member(\"Box\").setContents(\"a\")\nend", "", 5},
};

// The rows rewrite the field's text, so each gets a movie of its own; with a shared one, a row
// would start from what the row before it left instead of "hello world".
TEST(FieldRefs, AFieldsMessagesGoThroughAReference) {
    for (const StageScriptCase &row : kRows) {
        StageMovie m;
        // A failed load leaves the whole test, so the later rows do not run, while a wrong output
        // or error below is only recorded and the loop goes on.
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        // The session word holds a bare address of a part of this movie, so it is good only for
        // this pass of the loop. It is set before the script runs; the other tests here do without
        // it.
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        // The error is asked for after the run, and separately from the output, because a row may
        // expect both, or an error with no output at all.
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// A text given to a method stands as the container of a reference to it:
// its chunks read and count, but nothing can be put into it.
const StageScriptCase kTexts[] = {
    {"GetPropOfAText", "on main\n  s = \"one two three\"\n  put s.getProp(#word, 2)\n  put s\nend",
     "-- \"two\"\n-- \"one two three\"\n", -1},
    {"CountOfAText",
     "on main\n  s = \"one two three\"\n  put s.count(#words)\n  t = \"a,b,c\"\n  put t.count(#items)\nend",
     "-- 3\n-- 3\n", -1},
    {"LengthOfANarrowedText", "on main\n  s = \"one two three\"\n  r = s.getPropRef(#word, 1)\n  put r.length\nend",
     "-- 3\n", -1},
    {"NothingIsPutIntoAText", "on main\n  s = \"one two\"\n  s.setContents(\"x\")\nend", "", 19},
    {"NorDeletedFromIt", "on main\n  s = \"one two\"\n  r = s.getPropRef(#word, 1)\n  r.delete()\nend", "", 19},
    {"OtherMessagesAreNotHandled", "on main\n  s = \"one\"\n  s.frobnicate()\nend", "", 5},
};

// Reading and writing part ways here: a chunk of "one two three" is read or counted as usual, but
// setContents and delete stop with 19 even when the reference was narrowed first. A message that
// is not known stops with 5, the same number that a member which is no field gives in the first
// table.
TEST(FieldRefs, TextsGivenToMethods) {
    for (const StageScriptCase &row : kTexts) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// A put or delete through a chunk reference of a variable that holds a
// text changes the variable in place, whatever kind of variable it is; one
// that holds another kind of value takes the chain as that value's.
const StageScriptCase kVariables[] = {
    {"PutIntoAWordOfALocal", "on main\n  s = \"one two three\"\n  put \"X\" into s.getPropRef(#word, 2)\n  put s\nend",
     "-- \"one X three\"\n", -1},
    {"BeforeAndAfterAnItem",
     "on main\n  s = \"a,b,c\"\n  put \"<\" before s.getPropRef(#item, 2)\n  put \">\" after s.getPropRef(#item, 2)\n"
     "  put s\nend",
     "-- \"a,<b>,c\"\n", -1},
    {"NarrowedTwice",
     "on main\n  s = \"one two\"\n  put \"W\" into s.getPropRef(#word, 2).getPropRef(#char, 1)\n  put s\nend",
     "-- \"one Wwo\"\n", -1},
    {"ByAPropertyName",
     "on main\n  s = \"a\" & RETURN & \"b\"\n  put \"B\" into s.paragraph[2]\n  put s.getProp(#line, 2)\nend",
     "-- \"B\"\n", -1},
    {"PutPastTheEndPads",
     "on main\n  s = \"ab\"\n  put \"x\" into s.getPropRef(#line, 3)\n  put s = (\"ab\" & RETURN & RETURN & "
     "\"x\")\nend",
     "-- 1\n", -1},
    {"AGlobal",
     "global g\non main\n  g = \"a,b,c\"\n  put \"Z\" into g.getPropRef(#item, 2)\n  show()\nend\n"
     "on show\n  global g\n  put g\nend",
     "-- \"a,Z,c\"\n", -1},
    {"AGlobalNotMadeYet", "global gFresh\non main\n  put \"x\" into gFresh.getPropRef(#char, 3)\n  put gFresh\nend",
     "-- \"  x\"\n", -1},
    {"AnArgument",
     "on main\n  s = \"a b\"\n  put twist(s)\n  put s\nend\n"
     "on twist t\n  put \"X\" into t.getPropRef(#word, 1)\n  return t\nend",
     "-- \"X b\"\n-- \"a b\"\n", -1},
    {"DeleteAnItem",
     "on main\n  s = \"a,b,c\"\n  delete s.getPropRef(#item, 2)\n  put s\n  delete s.getPropRef(#item, 2)\n  put "
     "s\nend",
     "-- \"a,c\"\n-- \"a\"\n", -1},
    {"DeleteAWordWithItsBlank", "on main\n  s = \"one two three\"\n  delete s.getPropRef(#word, 1)\n  put s\nend",
     "-- \"two three\"\n", -1},
    {"ANumberHasNoChunks", "on main\n  n = 42\n  put 1 into n.getPropRef(#char, 1)\n  put n\nend", "", 12},
    {"NotAChunkName", "on main\n  s = \"ab\"\n  put 1 into s.getPropRef(#letter, 1)\n  put s\nend", "", 55},
};

// The text is changed inside the variable, so most rows print the variable afterwards. Narrowing
// twice works from the outside in: in "one two", word 2 is "two" and its char 1 is "t", so putting
// "W" there gives "one Wwo". Deleting an item takes one comma with it, also at the end: "a,b,c"
// becomes "a,c" and then "a". A changed argument leaves the caller's variable alone, as AnArgument
// shows by printing both.
TEST(FieldRefs, VariableContainers) {
    for (const StageScriptCase &row : kVariables) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// The container push of a field (0x6D with kind 6), which the compiler does
// not emit but a stored script may hold: the member (by number or by name)
// and its cast library become a reference to the field's text, which the
// handler keeps in the global g for the script text that follows.
struct FieldContainerCase {
    // Added to the message of each check, as all cases run in one loop and a failure would not
    // tell them apart otherwise.
    const char *name;
    std::vector<uint8_t> code; // the handler `make`
    const char *script;        // run afterwards; g holds what `make` pushed
    const char *output;
    int32_t error; // the error `make` raised, -1 none
};

// Each case builds a one-handler script by hand, installs it in a new context slot of a loaded
// movie and calls it. An ordinary script run in the same movie then looks at the global the
// handler set and at the field itself.
TEST(FieldRefs, AFieldPushedAsAContainer) {
    // Shows that g refers to the field and is no copy of its text: the length is 11, that of
    // "hello world", and setContents through g is seen when the field is read by name.
    const char *kChange = "global g\non main\n  put ilk(g)\n  put g.length\n  g.setContents(\"abc\")\n"
                          "  put field \"Title\"\nend";
    // The put turns "hello world" into "hello X"; deleting word 1 then takes the blank after it
    // too, so "X" is left.
    const char *kNarrow = "global g\non main\n  put \"X\" into g.getPropRef(#word, 2)\n  put field \"Title\"\n"
                          "  delete g.getPropRef(#word, 1)\n  put field \"Title\"\nend";
    // For the cases where `make` fails: the handler stops before it sets the global, so g is still
    // void, and the field keeps its text.
    const char *kUntouched = "global g\non main\n  put g\n  put field \"Title\"\nend";
    // 0x44 0: the literal "Title"; 0x4E: set the global g (its name index is filled in).
    const FieldContainerCase kCases[] = {
        {"ByNumber", {0x41, 2, 0x41, 1, 0x6D, 6, 0x4E, 0, 0x01}, kChange, "-- #field\n-- 11\n-- \"abc\"\n", -1},
        {"ByName", {0x44, 0, 0x41, 1, 0x6D, 6, 0x4E, 0, 0x01}, kChange, "-- #field\n-- 11\n-- \"abc\"\n", -1},
        {"CastLibZeroIsTheMovies",
         {0x41, 2, 0x41, 0, 0x6D, 6, 0x4E, 0, 0x01},
         kNarrow,
         "-- \"hello X\"\n-- \"X\"\n",
         -1},
        {"CastLibPastSixteenBits",
         {0x41, 2, 0xEF, 0x00, 0x01, 0x00, 0x00, 0x6D, 6, 0x4E, 0, 0x01},
         kUntouched,
         "-- <Void>\n-- \"hello world\"\n",
         35},
        {"NegativeCastLib",
         {0x41, 2, 0x41, 0xFF, 0x6D, 6, 0x4E, 0, 0x01},
         kUntouched,
         "-- <Void>\n-- \"hello world\"\n",
         35},
        {"CastLibNotANumber",
         {0x41, 2, 0x44, 0, 0x6D, 6, 0x4E, 0, 0x01},
         kUntouched,
         "-- <Void>\n-- \"hello world\"\n",
         7},
    };
    for (const FieldContainerCase &row : kCases) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        ExecContext *context = m.stage->holder.context;
        // Zero means that no slot was added. The number counts from one, while the current index
        // counts from zero, hence the `slot - 1` below; the call of the handler takes the number
        // as it is.
        const int32_t slot = AddScriptContextSlot(context);
        ASSERT_NE(slot, 0) << row.name;
        // The new slot is current only while the names are interned and the script is built and
        // installed. The old index is put back before anything runs.
        const int32_t saved = context->currentIndex;
        SetCurrentContextSlot(context, slot - 1);
        const int32_t g = InternNameInContext(context, InternCName("g"), 0);
        // The index goes into a single byte of the code, so one of 256 or more would be cut to the
        // index of another name.
        ASSERT_TRUE(g >= 0 && g < 256) << row.name;
        std::vector<uint8_t> code = row.code;
        // The codes differ in length but all end in 0x4E, its operand and 0x01, so the operand is
        // found by counting back from the end. The row itself is constant, which is why a copy is
        // patched.
        code[code.size() - 2] = static_cast<uint8_t>(g);
        // Both name lists end with -1. The end mark is not counted, so `globalCount` below is 1.
        const int32_t globals[] = {g, -1}, none[] = {-1};
        // The image only points at the code and the name lists, which therefore have to stay in
        // place until the script is built.
        HandlerImage image{};
        image.nameIndex = InternNameInContext(context, InternCName("make"), 0);
        image.eventIndex = -1;
        image.code = code.data();
        image.codeLength = static_cast<int32_t>(code.size());
        image.argNames = none;
        image.localNames = none;
        image.globalNames = globals;
        image.globalCount = 1;
        image.startLine = 1;
        image.firstLine = 1;
        // Every case gets this literal, used or not, so that index 0 is valid in those that push
        // it.
        const LiteralImage title{1, 0, "Title", 5, 0};
        ScriptImage script{};
        script.flags = kScriptMovie;
        script.memberRef = 1;
        script.factoryNameIndex = -1;
        script.handlers = &image;
        script.handlerCount = 1;
        script.literals = &title;
        script.literalCount = 1;
        KvlHandle built = nullptr;
        VerifyResult verified{};
        // The cases with a bad cast library must get through the build as well; their errors come
        // only when the handler runs. If the code is turned down, the message says why.
        ASSERT_EQ(BuildCompiledScript(context, &script, &built, &verified), 1) << row.name << ": " << verified.message;
        ASSERT_GE(InstallCompiledScript(context, built), 0) << row.name;
        SetCurrentContextSlot(context, saved);
        // Starts as void so that the release after the call has a proper value even when the
        // handler fails.
        ScriptValue result = VoidValue();
        int32_t error = 0;
        CallHandlerInScriptContext(context, slot, InternCName("make"), 0, nullptr, &result, &error);
        ReleaseValue(&context->values, result);
        // The call reports no error as 0 and the table as -1, so 0 is turned into -1 before the
        // two are compared.
        EXPECT_EQ(error != 0 ? error : -1, row.error) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        // Also holds after a case where `make` failed: its error does not carry over into the next
        // script.
        EXPECT_EQ(m.Error(), -1) << row.name;
    }
}

// Works on a bare value context with no movie, because it counts live values, and a movie's own
// values would blur the count.
TEST(FieldRefs, TextFormAndValueContainers) {
    ValueEngine engine;
    ValueContext ctx;
    ASSERT_EQ(ValueEngineInit(&engine), 1);
    ASSERT_EQ(ValueContextInit(&ctx, &engine, 100), 1);
    ScriptValue text;
    ASSERT_EQ(MakeStringFromCString(&ctx, "one two", &text), 1);
    // Taken once the text exists, so the text is part of it. If it were 1 here, it would be 2 with
    // the reference and 0 after the release.
    const int32_t before = ctx.simpleCount;
    ScriptValue ref;
    // The reference takes over the text, so the text is not released separately; doing so would
    // release it twice.
    ASSERT_EQ(NewFieldRefOfValue(&ctx, text, &ref), 1);
    EXPECT_TRUE(IsFieldRef(&ref));
    EXPECT_EQ(ctx.simpleCount, before + 1);
    PascalBuffer out;
    PrintValueToBuffer(&ctx, &ref, out);
    // The first byte of the buffer is the length, so the characters start one further on.
    const std::string printed(reinterpret_cast<const char *>(out + 1), PascalLength(out));
    // The hexadecimal part can differ from run to run, so only its form is checked. The pattern
    // has to match the whole text, not a part of it.
    EXPECT_TRUE(std::regex_match(printed, std::regex("<Field Ref 1 [0-9a-f]+>"))) << printed;
    ReleaseValue(&ctx, ref); // the text goes with it
    EXPECT_EQ(ctx.simpleCount, before - 1);
    // Taken down in the reverse order of the setup, since the context was made on the engine.
    ValueContextRelease(&ctx);
    ValueEngineShutdown(&engine);
}

} // namespace
