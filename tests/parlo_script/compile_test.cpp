// Broken scripts give the first compile error and nothing runs; the forms the
// bytecode fixes byte by byte compile to exactly those bytes.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/opcodes.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

// Compiles scripts given as text and checks what comes out: the error number, the report with its
// message and line, or the bytecode itself. Table rows feed the error and report tests, which read
// the reports collected by ScriptEngine. The bytecode tests pass an observer to the compiler that
// copies the code, line tables and literals before Compile returns, and then compare the copies
// with bytes written out by hand. A few tests also run the result, where the behaviour matters
// more than the encoding.
struct ErrorCase {
    const char *script;
    int32_t error;
};

// Several ways can lead to one number: 46 stands for a case that is never closed and also for a
// branch placed after otherwise. What the parser had already taken in decides the number, so a
// small change to a script can move its row to another error.
const ErrorCase kErrors[] = {
    {"on foo\nend\non foo\nend", 31},
    {"on foo a, a\nend", 6},
    {"on main\n  put y\nend", 26},
    {"on main\n  put 1 after y\nend", 26},
    {"on main\n  exit repeat\nend", 23},
    {"on main\n  next repeat\nend", 24},
    {"on main\n  if 1 then x = 1 else x = 2\nend", 39},
    {"on main\n  if 1 then put 1 else put 2\nend", 37}, // `else` read as a second argument
    {"put 1", 4},
    {"on main\n  5\nend", 7},
    {"on main\n  x = \"abc\nend", 30},
    {"on main\n  x = (1 + 2\nend", 8},
    {"on main\n  repeat for 3\nend", 11},
    {"on main\n  repeat while 1\n    put 1\n", 12},
    {"on main\n  repeat with i 1 to 3\n  end repeat\nend", 13},
    {"on main\n  repeat with i = 1 3\n  end repeat\nend", 14},
    {"on main\n  repeat with 5 = 1 to 3\n  end repeat\nend", 3},
    {"on main\n  if 1\nend", 15},
    {"on main\n  if 1 then\n    put 1\n", 16},
    {"on main\n  if 1 then\n    put 1\n  end repeat\nend", 16},
    {"on main\n  else\nend", 17},
    {"on main\n  if 1 then\n    put 1\n  else\n    put 2\n  else\n  end if\nend", 17},
    {"on main\n  x = [1 2]\nend", 5},
    {"on main\n  x = [1, #a: 2]\nend", 43},
    {"on main\n  x = [:3]\nend", 44},
    {"on main\n  set the ticks to 5\nend", 20},
    {"on main\n  put the\nend", 19},
    {"on main\n  x = 1e\nend", 29},
    {"on main\n  case 1 of\n    put 2\n  end case\nend", 47},
    {"on main\n  case 1 of\n    1: put 2\n", 46},
    {"on main\n  case 1 of\n    otherwise: put 1\n    2: put 2\n  end case\nend", 46},
    {"on main\n  case 1 of\n    1, 2 put 3\n  end case\nend", 48},
    {"on main x\n  tell x\n    put 1\n", 41},
    {"on main\n  exit tell\nend", 42},
    {"on main\n  when foo then beep\nend", 33},
    {"on main\n  when\nend", 3},
    {"on main\n  when mouseUp beep\nend", 15},
    {"on main\n  go to frame 1 of 2\nend", 32},
    {"on main\n  go\nend", 38},
    {"on main x\n  put x[1\nend", 49},
    {"on main x\n  put word 1 of char 2 of x\nend", 35},
    {"on main\n  x = 1 +\nend", 38},
    {"on main\n  x = )\nend", 37},
    {"on main\n  x = *\nend", 36},
    {"on main\n  x = foo((1, 2))\nend", 36},
    {"on main\n  x = foo(\nend", 40},
    {"global a, a\non main\nend", 6},
    {"on\n", 2},
    {"on main x\n  set 5 to x\nend", 34},
    {"on main\n  foo 1, 2 castLib\nend", 55},
    {"on main\n  put the short foo\nend", 21},
    {"on main\n  put the locH 1\nend", 18},
    {"on main x\n  x.y\nend", 13},
    {"on main x\n  put x.(1)\nend", 2},
    {"on main\n  x = 1 of castLib 2\nend", 55},
    {"on main\n  x = 1 2\nend", 39},
};

// The engine is started anew for each row, so the reports it has collected belong to that row
// alone.
class CompileErrors : public ::testing::TestWithParam<ErrorCase> {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
};

TEST_P(CompileErrors, FirstErrorOnlyAndNoScript) {
    const ErrorCase &row = GetParam();
    // Starts as a non-null marker, so the null seen afterwards proves that Compile cleared the
    // output itself.
    KvlHandle script = reinterpret_cast<KvlHandle>(1);
    EXPECT_EQ(t.Compile(row.script, &script), row.error) << row.script;
    EXPECT_EQ(script, nullptr);
    // Exactly one report: the compiler must not go on and report later faults that merely follow
    // from the first. It is an ASSERT because the next check reads element 0.
    ASSERT_EQ(t.compileReports.size(), 1u) << row.script;
    EXPECT_EQ(t.compileReports[0], row.error);
    EXPECT_TRUE(t.lines.empty());
    // A number without a text would leave the person writing the script with an empty message.
    EXPECT_STRNE(CompileErrorText(row.error), "");
}

// A row is named by its error and the words of its script, e.g.
// "Error31_on_foo_end_on_foo_end": readable, and the same in every build.
std::string ErrorRowName(const ::testing::TestParamInfo<ErrorCase> &info) {
    // Punctuation is dropped, so "put 1" with error 4 becomes "Error4_put_1". Two rows with the
    // same error must therefore differ in their words and not just in operators or brackets, or
    // their test names would be the same.
    std::string name = "Error" + std::to_string(info.param.error);
    // True at the start, so that the first word is also set off from the error number by an
    // underscore.
    bool gap = true;
    for (const char *p = info.param.script; *p != 0; ++p) {
        // Spelled out as ASCII ranges, so the result does not depend on the locale.
        bool word = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (word && gap) name += '_';
        if (word) name += *p;
        gap = !word;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CompileErrors, ::testing::ValuesIn(kErrors), ErrorRowName);

// ---- What a report says ------------------------------------------------------------

std::string Repeated(const std::string &piece, int n) {
    // Gives an empty text when n is 0 or less.
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}
// The format must take exactly one int, which runs from 0 to n - 1, and the separator goes between
// items and not after the last: "a%d", 3 and ", " give "a0, a1, a2". One item may be at most 63
// characters long; snprintf cuts anything longer.
std::string Numbered(const char *format, int n, const char *separator) {
    std::string out;
    char item[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, format, i);
        out += (i > 0 ? separator : "") + std::string(item);
    }
    return out;
}

// In message rows a question mark in the line shows where the compiler stood when it saw the
// error. For a row with error 0 the remaining fields are not looked at.
struct ReportCase {
    const char *name;
    std::string script;
    int32_t error; // 0: the script compiles
    std::string message, line;
    int32_t lineNumber;
};

// The report names the line and marks where the error was seen; a message
// with a place for a name gets the token found there; a limit gives error 1
// with the limit and the handler. Scripts just inside a limit compile.
const std::vector<ReportCase> &ReportCases() {
    static const std::vector<ReportCase> cases = {
        {"Operand", "on main\n  x = 1\n  put (1 +\nend", 38, "Operand expected", "  put (1 +?", 3},
        {"BracketNearToken", "on main x\n  put x[1 2]\nend", 49, "Expected Right Bracket near 2", "  put x[1 2?]", 2},
        {"BracketAtLineEnd", "on main x\n  put x[1\nend", 49, "Expected Right Bracket at the end of the line",
         "  put x[1?", 2},
        {"ColonNearToken", "on main\n  case 1 of\n    1, 2 put 3\n  end case\nend", 48, "Expected : near put",
         "    1, 2 put? 3", 3},
        {"DuplicateHandler", "on foo\nend\non foo\nend", 31, "Name already used", "on foo?", 3},
        {"EndOfTextOnLastLine", "on main\n  repeat while 1\n    put 1\n", 12, "Expected END REPEAT", "    put 1", 3},
        {"Handlers", Numbered("on h%d\nend", kMaxScriptHandlers + 1, "\n"), 1,
         "Out of memory (more than 32,767 handlers)", "on h32767?", 2 * kMaxScriptHandlers + 1},
        {"HandlersAtTheLimit", Numbered("on h%d\nend", kMaxScriptHandlers, "\n"), 0, "", "", 0},
        {"Locals", "on main\n" + Numbered("  v%d = 1", kMaxHandlerVariables + 1, "\n") + "\nend", 1,
         "Out of memory (handler main: more than 32,767 local variables)", "  v32767 =? 1", kMaxHandlerVariables + 2},
        // 32,767 locals and the handler's own name are more names than the context holds.
        {"Names", "on main\n" + Numbered("  v%d = 1", kMaxHandlerVariables, "\n") + "\nend", 1,
         "Out of memory (handler main: more names than a script context holds (32,767))", "end?",
         kMaxHandlerVariables + 2},
        {"Arguments", "on main " + Numbered("a%d", kMaxHandlerVariables + 1, ", ") + "\nend", 1,
         "Out of memory (handler main: more than 32,767 arguments)", "", 1},
        {"Nesting", "on main\n  put " + Repeated("(", 201) + "1" + Repeated(")", 201) + "\nend", 1,
         "Out of memory (handler main: expressions nested more than 200 deep)", "", 2},
        {"NotChain", "on main\n  put " + Repeated("not ", 5000) + "1\nend", 0, "", "", 0},
        // Tells nest as deep as blocks do (their run is tested in scripts_test).
        {"TellsNestedPastEight", "on main x\n" + Repeated("  tell x\n", 9) + Repeated("  end tell\n", 9) + "end", 0, "",
         "", 0},
    };
    return cases;
}

// The parameter is an index into ReportCases(), which keeps the very long scripts out of the
// parameters themselves.
class CompileReports : public ::testing::TestWithParam<size_t> {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
};

TEST_P(CompileReports, SayWhereAndWhy) {
    const ReportCase &row = ReportCases()[GetParam()];
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile(row.script, &script), row.error) << row.name << ": " << LastRefusedScriptMessage();
    // Rows just inside a limit end here: they must give a script and no report at all, so there
    // are no details to compare.
    if (row.error == 0) {
        EXPECT_NE(script, nullptr);
        EXPECT_TRUE(t.compileReports.empty());
        return;
    }
    ASSERT_EQ(t.compileDetails.size(), 1u) << row.name;
    const ScriptEngine::CompileReport &r = t.compileDetails[0];
    EXPECT_EQ(r.message, row.message) << row.name;
    EXPECT_EQ(r.lineNumber, row.lineNumber) << row.name;
    // Long lines are cut to what a length-prefixed text holds; the rows with
    // an empty line text only check the number.
    if (!row.line.empty()) {
        EXPECT_EQ(r.line, row.line) << row.name;
    }
}

// Range leaves out its end value, so size() gives the indexes 0 to size() - 1.
INSTANTIATE_TEST_SUITE_P(Table, CompileReports, ::testing::Range(size_t{0}, ReportCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(ReportCases()[info.param].name);
                         });

// Blocks nest by the compiler's recursion: a text nested deeper than the
// thread's stack can follow ends with a limit error, and the next script
// compiles as before.
TEST(CompileLimits, BlocksNestedPastTheStackAreRefusedNotACrash) {
    // One engine serves both kinds of block and the small script at the end, to show that running
    // into the limit leaves the compiler usable.
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    constexpr int kDepth = 400000;
    for (const char *block : {"if 1 then", "tell x"}) {
        // The two blocks close with different words, told apart by the first letter. The text is
        // complete and correctly nested, so depth is the only reason to refuse it.
        const std::string closing = std::string(block)[0] == 'i' ? "  end if\n" : "  end tell\n";
        KvlHandle script = nullptr;
        EXPECT_EQ(t.Compile("on main x\n" + Repeated("  " + std::string(block) + "\n", kDepth) + "  x = 1\n" +
                                Repeated(closing, kDepth) + "end",
                            &script),
                  1)
            << block;
        EXPECT_EQ(script, nullptr) << block;
        ASSERT_EQ(t.compileDetails.size(), 1u) << block;
        EXPECT_EQ(t.compileDetails[0].message,
                  "Out of memory (handler main: blocks nested deeper than the compiler's stack holds)")
            << block;
        EXPECT_GT(t.compileDetails[0].lineNumber, 1000) << block;
        EXPECT_LE(t.compileDetails[0].lineNumber, kDepth + 1) << block;
        // The engine is kept for the next round, which again expects exactly one report.
        t.compileDetails.clear();
        t.compileReports.clear();
    }
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("on main\n  put 6\nend", &script), 0);
    ASSERT_TRUE(t.Run(script, "main"));
    EXPECT_EQ(t.lines, std::vector<std::string>{"6"});
    t.Stop();
}

// A script the verifier refuses is a reported compile error too, with the
// verifier's reason and the line whose code it refused. The code of line 3 is
// spoiled by an opcode no interpreter runs.
int32_t SpoilThirdLine(void *, const ScriptImage *image) {
    const HandlerImage &h = image->handlers[0];
    // Searches upwards for the first opcode without a name instead of fixing one, so the test
    // still holds when opcodes are added. It needs at least one byte value to remain unnamed.
    uint8_t undefined = 0;
    while (OpcodeInfoOf(undefined).name != nullptr) ++undefined;
    const_cast<uint8_t *>(h.code)[h.lineTable[0]] = undefined;
    // Not 0, as Capture returns: the image has to go on to the verifier, which is what this test
    // is about.
    return 1;
}

TEST(CompileRefusals, AreReportedWithTheReasonAndLine) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    // The second member is the observer, the function that is called with the finished image.
    CompileOptions options{0, &SpoilThirdLine, nullptr, nullptr};
    KvlHandle script = nullptr;
    // The verifier's refusal comes back as kCompileRefused, not as one of the numbered language
    // errors, yet it goes through the same report list.
    EXPECT_EQ(t.Compile("on main\n  x = 1\n  put x\nend", &script, kScriptMovie, kKwOn, &options), kCompileRefused);
    EXPECT_EQ(script, nullptr);
    ASSERT_EQ(t.compileDetails.size(), 1u);
    EXPECT_EQ(t.compileReports[0], kCompileRefused);
    EXPECT_EQ(t.compileDetails[0].message, "Compiled code refused (handler main: undefined opcode)");
    EXPECT_EQ(t.compileDetails[0].lineNumber, 3);
    EXPECT_EQ(t.compileDetails[0].line, "  put x");
    t.Stop();
}

// ---- Exact bytecode --------------------------------------------------------------

struct Captured {
    // The outer index is the handler, in the order of the image. A line table holds the number of
    // code bytes for each line in turn.
    std::vector<std::vector<uint8_t>> code, lines;
    std::vector<std::string> literals;
};

// Copies everything, so the tests can compare it after the compiler has finished with its image.
// The copies are appended: a second compile with the same Captured adds its handlers behind the
// first ones.
int32_t Capture(void *arg, const ScriptImage *image) {
    auto *c = static_cast<Captured *>(arg);
    for (int32_t i = 0; i < image->handlerCount; ++i) {
        const HandlerImage &h = image->handlers[i];
        c->code.emplace_back(h.code, h.code + h.codeLength);
        c->lines.emplace_back(h.lineTable, h.lineTable + h.lineTableLength);
    }
    for (int32_t i = 0; i < image->literalCount; ++i)
        c->literals.emplace_back(image->literals[i].bytes, static_cast<size_t>(image->literals[i].length));
    return 0; // inspect only: the interpreter need not run every opcode yet
}

class Bytecode : public ::testing::Test {
protected:
    ScriptEngine t;
    Captured got;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
    // Compiles with Capture attached and leaves the result in got. Tests that want to run the
    // script call t.Compile instead, because Capture asks for inspection only.
    void Compile(const std::string &text) {
        CompileOptions options{};
        options.observer = &Capture;
        options.observerArg = &got;
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(text, &script, kScriptMovie, kKwOn, &options), 0) << text;
        ASSERT_FALSE(got.code.empty());
    }
    // Name numbers are given out by the context, so the expected bytes look them up instead of
    // fixing them. The cast matches the one-byte operand and holds as long as the number is below
    // 256.
    uint8_t Name(const char *n) { return static_cast<uint8_t>(InternNameInContext(t.ctx, InternCName(n), 0)); }
};

using Bytes = std::vector<uint8_t>;

// A chunk is pushed as four pairs of first and last, with 0x03 pushing a zero. Char 2 gives 2 and
// 0, the other three pairs six more zeros. Then follow the field number 3 and another zero, before
// 0x5A stores the text.
TEST_F(Bytecode, PutIntoChunkOfField) {
    Compile("on main x\n  put x into char 2 of field 3\nend");
    EXPECT_EQ(got.code[0],
              (Bytes{0x4B, 0, 0x41, 2, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x41, 3, 0x03, 0x5A, 0x16, 0x01}));
}

// The statement after then is not compiled in place: it is kept as a literal text with a carriage
// return at its end, and the code merely pushes that literal.
TEST_F(Bytecode, WhenSetsTheEventScript) {
    Compile("on main\n  when mouseUp then beep\nend");
    EXPECT_EQ(got.code[0], (Bytes{0x44, 0, 0x41, 2, 0x5D, 0, 0x01}));
    ASSERT_EQ(got.literals.size(), 1u);
    EXPECT_EQ(got.literals[0], "beep\r");
}

// Zero takes one byte, 0x03. 100 takes 0x41 and one byte, 1000 takes 0xAE and two (3 * 256 + 232),
// and 100000 takes 0xEF and four, high byte first.
TEST_F(Bytecode, IntegerConstantsShortestForm) {
    Compile("on main\n  x = 0\n  x = 100\n  x = -1\n  x = 1000\n  x = 100000\nend");
    // -1 is the negation of 1: the minus is a prefix operator.
    EXPECT_EQ(got.code[0], (Bytes{0x03, 0x52, 0,    0x41, 100,  0x52, 0,    0x41, 1,    0x09, 0x52, 0,   0xAE,
                                  0x03, 0xE8, 0x52, 0,    0xEF, 0x00, 0x01, 0x86, 0xA0, 0x52, 0,    0x01}));
}

TEST_F(Bytecode, ExitRepeatChainPatchedForward) {
    Compile("on main\n  repeat while 1\n    exit repeat\n    exit repeat\n  end repeat\nend");
    // Jump distances count from the jump's own opcode. The three forward jumps stand at 2, 5 and 8
    // with distances 11, 8 and 5, so all of them land on 13, just behind the loop. The backward
    // jump at 11 goes back 11, to the condition at 0.
    EXPECT_EQ(got.code[0], (Bytes{0x41, 1, 0x95, 0, 11, 0x93, 0, 8, 0x93, 0, 5, 0x54, 11, 0x01}));
    // One entry per line: the loop head, the two exits, the end with the jump back.
    EXPECT_EQ(got.lines[0], (Bytes{5, 3, 3, 2}));
}

// The 195 zeros take a byte each, and building and storing the list takes five more, so the
// statement is 200 bytes long. That is past the 127 a single entry can hold; 0x80 marks the longer
// form and 0xC8 is 200.
TEST_F(Bytecode, LongStatementTakesTwoByteLineEntry) {
    std::string list = "0";
    for (int i = 1; i < 195; ++i) list += ",0";
    Compile("on main\n  x = [" + list + "]\nend");
    ASSERT_EQ(got.code[0].size(), 201u); // 200 for the statement, the return
    EXPECT_EQ(got.lines[0], (Bytes{0x80, 0xC8}));
}

// Inside the tell, between 0x1C and 0x1D, the call to foo uses 0x63; the same call after it uses
// the ordinary 0x57. Without that difference the message would not reach the target.
TEST_F(Bytecode, TellCallsOnTheTarget) {
    Compile("on main x\n  tell x to foo\n  foo\nend");
    uint8_t foo = Name("foo");
    EXPECT_EQ(got.code[0], (Bytes{0x4B, 0, 0x1C, 0x42, 0, 0x63, foo, 0x1D, 0x42, 0, 0x57, foo, 0x01}));
}

// The operands go from the inside out: the char range 1 to 3, six zeros for the chunk kinds not
// used, member 2, castLib 1, and last the number of the property for 0x5C to read.
TEST_F(Bytecode, DescribedPropertyWithChunkAndCastLib) {
    Compile("on main\n  x = the textStyle of char 1 to 3 of member 2 of castLib 1\nend");
    EXPECT_EQ(got.code[0], (Bytes{0x41, 1,    0x41, 3,    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x41,
                                  2,    0x41, 1,    0x41, 3,    0x5C, 10,   0x52, 0,    0x01}));
}

// Writing pushes the sprite, the value and the property number for 0x5D; reading leaves out the
// value and uses 0x5C. The final + 1 is added to the property that was read, so sprite 3 + 1 does
// not mean sprite 4.
TEST_F(Bytecode, SpritePropertySetAsStatement) {
    Compile("on main\n  the locH of sprite 1 = 10\n  x = the locH of sprite 3 + 1\nend");
    EXPECT_EQ(got.code[0],
              (Bytes{0x41, 1, 0x41, 10, 0x41, 13, 0x5D, 6, 0x41, 3, 0x41, 13, 0x5C, 6, 0x41, 1, 0x05, 0x52, 0, 0x01}));
}

// Three meanings of one form: the ticks becomes a call without arguments, the locH of x reads a
// property of the pushed object, and an unknown name alone, the foo, gets 0x5F.
TEST_F(Bytecode, TheFunctionFormAndGeneric) {
    Compile("on main x\n  put the ticks\n  put the locH of x\n  put the foo\nend");
    uint8_t ticks = Name("ticks"), locH = Name("locH"), foo = Name("foo"), put = Name("put");
    EXPECT_EQ(got.code[0], (Bytes{0x43, 0, 0x66, ticks, 0x42, 1,   0x57, put, 0x4B, 0,   0x61, locH,
                                  0x42, 1, 0x57, put,   0x5F, foo, 0x42, 1,   0x57, put, 0x01}));
}

// In a dot chain the inner step uses 0x70 and the last one 0x61. Member with a castLib becomes a
// call with two arguments; 0x43 gives the count where the result is used, 0x42 where the call is a
// statement such as put.
TEST_F(Bytecode, DotChainAndMemberOfCastLib) {
    Compile("on main x\n  put x.a.b\n  put member 1 of castLib 2\nend");
    uint8_t a = Name("a"), b = Name("b"), member = Name("member"), put = Name("put");
    EXPECT_EQ(got.code[0], (Bytes{0x4B, 0, 0x70, a, 0x61, b,      0x42, 1, 0x57, put, 0x41, 1,
                                  0x41, 2, 0x43, 2, 0x57, member, 0x42, 1, 0x57, put, 0x01}));
}

// 0x64 n copies the value n places below the top, so the operand for one value shifts as others
// are pushed: the list is 2 down, and the index is 0 down until the list's copy lies on it, then
// 1. The exit at 15 jumps 18 to 33, where 0x65 drops all three loop values; the jump back at 31
// goes 21 to 10, past the setup.
TEST_F(Bytecode, RepeatWithInKeepsThreeValues) {
    Compile("on main L\n  repeat with x in L\n  end repeat\nend");
    uint8_t count = Name("count"), getAt = Name("getAt");
    EXPECT_EQ(got.code[0], (Bytes{0x4B, 0, 0x64, 0,    0x43, 1,    0x57, count, 0x41, 1, // list, count, index
                                  0x64, 0, 0x64, 2,    0x0D, 0x95, 0,    18,             // index <= count
                                  0x64, 2, 0x64, 1,    0x43, 2,    0x57, getAt, 0x52, 0, // x = list[index]
                                  0x41, 1, 0x05, 0x54, 21,                               // index + 1, back
                                  0x65, 3, 0x01}));
}

TEST_F(Bytecode, HandlerZeroTakesLinesBeforeFirstHandler) {
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("put 7\non other\n  put 8\nend", &script, 0x600), 0);
    ASSERT_NE(script, nullptr);
    const CompiledScript *s = ScriptOf(script);
    // The loose line makes a handler of its own at index 0, ahead of the one that was written out,
    // so other comes second.
    ASSERT_EQ(s->handlerCount, 2);
    int32_t slots[25];
    // Copied out instead of read through a cast pointer, since the table lies at a byte offset
    // inside the script's block.
    std::memcpy(slots, ScriptBytes(script) + s->eventOffset, sizeof slots);
    EXPECT_EQ(slots[1], 0);  // mouseUp
    EXPECT_EQ(slots[15], 0); // exitFrame
    // Prints 7 alone, which shows that handler 0 ends before the code of other begins.
    RunBytecode(t.ctx, 0, script, 0);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "7");
}

// An expression script is its one expression: a text with more after it
// does not compile, where once the rest was dropped unread.
TEST_F(Bytecode, ExpressionScriptIsOneExpression) {
    KvlHandle script = nullptr;
    // The same number as for x = 1 2 in a handler: an operand where the expression should have
    // ended.
    EXPECT_EQ(t.Compile("1 2", &script, 0x8E8, -1), 39);
    EXPECT_EQ(script, nullptr);
    // A comment and the line end do not count as more text, so this one compiles and its value can
    // be read as the result.
    ASSERT_EQ(t.Compile("1 -- and nothing more\n", &script, 0x8E8, -1), 0);
    ASSERT_NE(script, nullptr);
    RunBytecode(t.ctx, 0, script, 0);
    EXPECT_EQ(t.ResultText(), "1");
}

// In this kind of script zz needs no global declaration: the assignment itself makes the global,
// which the next line reads and which is still there after the run.
TEST_F(Bytecode, MessageWindowNamesAreGlobals) {
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("zz = 5\nput zz", &script, 0x85, -1), 0);
    RunBytecode(t.ctx, 0, script, 0);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "5");
    ScriptValue *g = GlobalSlot(t.ctx, InternCName("zz"), 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(t.Text(*g), "5");
}

// A plain global, because the callback type has no argument through which a test could pass its
// own counter.
int32_t gGoOnCalls = 0;
// Returning 0 tells the compiler to leave out the failing statement and carry on.
int32_t GoOn(ExecContext *, KvlHandle, int32_t, TextCursor *, int32_t) {
    ++gGoOnCalls;
    return 0;
}

TEST_F(Bytecode, CallbackMayDropTheFailingStatement) {
    SetCompileErrorCallback(&GoOn);
    gGoOnCalls = 0;
    KvlHandle script = nullptr;
    int32_t error = t.Compile("on main\n  put 1\n  put )\n  put 2\nend", &script);
    // Taken away before the checks, because the callback is not tied to this engine and a failing
    // ASSERT below would otherwise leave it in place for later tests.
    SetCompileErrorCallback(nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(gGoOnCalls, 1);
    ASSERT_NE(script, nullptr);
    ASSERT_TRUE(t.Run(script, "main"));
    // Only put ) is lost: the statements before and after it are compiled and run in their order.
    EXPECT_EQ(t.lines, (std::vector<std::string>{"1", "2"}));
}

} // namespace
