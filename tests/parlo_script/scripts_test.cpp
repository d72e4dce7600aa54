// Parlo scripts with the exact message-window lines they print: each row is
// compiled from text and its handler `main` run; broken scripts give their
// compile error and run nothing.
#include <gtest/gtest.h>

#include "tests/parlo_script/script_fixture.h"

namespace {

// One row of the table below. The name becomes the last part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores, as GoogleTest requires.
struct ScriptCase {
    const char *name;
    // Must define a handler called `main`, the only one the test starts; other handlers run when
    // `main` calls them, and may stand after it in the text.
    const char *script;
    // The whole output of the run in order, so an extra, missing or swapped line fails the row.
    // Strings keep their quotes and floats show four decimals, as in `put 1 + 0.5` giving 1.5000.
    const char *output; // message-window lines, each ended by "\n"
};

// Several rows pin evaluation rules that are easy to break. In RepeatBoundEachPass the bound is
// read again on each pass: n drops from 5 to 3 in the first pass, so c ends at 3.
// RepeatInCountsOnce does the opposite: the list grows from 3 to 6 items, yet the loop makes three
// passes. RepeatWithTo leaves i one past the bound, at 11, while ExitRepeatFromCase leaves it at
// 3, the value it had when the loop was left. Integer division drops the fraction (17 / 5 is 3)
// and -7 mod 2 keeps the sign of the left side, giving -1.
const ScriptCase kScripts[] = {
    {"PutNumber", "on main\n  put 42\nend", "42\n"},
    {"Precedence", "on main\n  put 1 + 2 * 3\n  put (1 + 2) * 3\n  put 10 - 4 - 3\n  put -2 * 3\nend", "7\n9\n3\n-6\n"},
    {"ComparisonLoosest", "on main\n  put 1 + 2 * 3 = 7\n  put 1 = 1 or 2 = 3\n  put 1 = 2 and 3 = 3\nend",
     "1\n1\n0\n"},
    {"NotTakesPrimary", "on main\n  put not 0 = 1\nend", "1\n"},
    {"ModAndDivide", "on main\n  put 17 mod 5\n  put 17 / 5\n  put -7 mod 2\nend", "2\n3\n-1\n"},
    {"MixedTypes", "on main\n  put 1 + 0.5\n  put 7 / 2.0\n  put \"ab\" & \"cd\"\n  put \"ab\" && 12\nend",
     "1.5000\n3.5000\n\"abcd\"\n\"ab 12\"\n"},
    {"StringConstants", "on main\n  put \"a\" & quote & \"b\"\n  put empty = \"\"\n  put length(tab)\nend",
     "\"a\"b\"\n1\n1\n"},
    {"Assignment", "on main\n  x = 5\n  y = x * 2\n  set z to y + 1\n  set w = z\n  put w\nend", "11\n"},
    {"PutIntoCreatesLocal", "on main\n  put 3 into y\n  put y\nend", "3\n"},
    {"IfOneLine", "on main\n  if 1 then put \"yes\"\n  if 0 then put \"no\"\nend", "\"yes\"\n"},
    {"IfThenNextLineElse", "on main\n  if 0 then put 1\n  else put 2\n  put 3\nend", "2\n3\n"},
    {"IfBlock",
     "on main\n  x = 3\n  if x > 2 then\n    put \"big\"\n    put x\n  else\n    put \"small\"\n  end if\nend",
     "\"big\"\n3\n"},
    {"ElseIfChain",
     "on main\n  repeat with i = 1 to 3\n    if i = 1 then\n      put \"one\"\n    else if i = 2 then\n      put "
     "\"two\"\n    else\n      put \"many\"\n    end if\n  end repeat\nend",
     "\"one\"\n\"two\"\n\"many\"\n"},
    {"RepeatWhile", "on main\n  i = 0\n  repeat while i < 3\n    i = i + 1\n  end repeat\n  put i\nend", "3\n"},
    {"RepeatWithTo", "on main\n  s = 0\n  repeat with i = 1 to 10\n    s = s + i\n  end repeat\n  put s\n  put i\nend",
     "55\n11\n"},
    {"RepeatDownTo", "on main\n  repeat with i = 3 down to 1\n    put i\n  end repeat\nend", "3\n2\n1\n"},
    {"RepeatBoundEachPass",
     "on main\n  n = 5\n  c = 0\n  repeat with i = 1 to n\n    n = 3\n    c = c + 1\n  end repeat\n  put c\nend",
     "3\n"},
    {"RepeatInCountsOnce",
     "on main\n  L = [1, 2, 3]\n  repeat with x in L\n    append L, x\n    put x\n  end repeat\n  put count(L)\nend",
     "1\n2\n3\n6\n"},
    {"ExitAndNextRepeat",
     "on main\n  repeat with i = 1 to 10\n    if i mod 2 = 0 then next repeat\n    if i > 5 then exit repeat\n    put "
     "i\n  end repeat\nend",
     "1\n3\n5\n"},
    {"CaseClauses",
     "on main\n  repeat with i = 1 to 4\n    case i of\n      1, 2: put \"low\"\n      3:\n        put \"three\"\n     "
     " otherwise put \"other\"\n    end case\n  end repeat\nend",
     "\"low\"\n\"low\"\n\"three\"\n\"other\"\n"},
    {"CaseNoMatch", "on main\n  case 9 of\n    1: put 1\n  end case\n  put \"after\"\nend", "\"after\"\n"},
    {"ReturnInsideCase",
     "on main\n  put pick(2)\nend\non pick n\n  case n of\n    2: return \"two\"\n  end case\n  return \"none\"\nend",
     "\"two\"\n"},
    {"HandlerCallsLaterHandler",
     "on main\n  put twice(21)\n  show 5\nend\non twice n\n  return n * 2\nend\non show v\n  put v\nend", "42\n5\n"},
    {"CommandWithParenthesisedArguments", "on main\n  show (1, 2)\nend\non show a, b\n  put a + b\nend", "3\n"},
    {"FunctionSpacedArguments", "on main\n  x = add2 (1, 2)\n  put x\nend\non add2 a, b\n  return a + b\nend", "3\n"},
    {"CommandSecondArgumentWithoutComma", "on main\n  show 1 2\nend\non show a, b\n  put b\nend", "2\n"},
    {"EmptyCalls", "on main\n  ping()\n  ping\nend\non ping\n  put \"p\"\nend", "\"p\"\n\"p\"\n"},
    {"Recursion",
     "on main\n  put fib(15)\nend\non fib n\n  if n < 2 then return n\n  return fib(n - 1) + fib(n - 2)\nend", "610\n"},
    {"ArgumentsParenthesisedDeclaration", "on main\n  put f(2, 3)\nend\non f(a, b)\n  return a * b\nend", "6\n"},
    {"Globals", "global g\non main\n  g = 4\n  bump\n  put g\nend\non bump\n  global g\n  g = g + 1\nend", "5\n"},
    {"HandlerGlobalShadowsArgument", "on main\n  global a\n  a = 7\n  f 1\nend\non f a\n  global a\n  put a\nend",
     "7\n"},
    {"ListLiterals", "on main\n  put [1, 2, 3]\n  put []\n  put [#a: 1, 2]\n  put [:]\nend",
     "[1, 2, 3]\n[]\n[#a: 1, 2: 2]\n[:]\n"},
    {"BracketAccess", "on main\n  L = [10, 20, 30]\n  put L[2]\n  L[2] = 5\n  put L\nend", "20\n[10, 5, 30]\n"},
    {"Symbols", "on main\n  put #hello\n  put #a = #A\nend", "#hello\n1\n"},
    {"ContinuationLine", "on main\n  put 1 + \\\n  2\nend", "3\n"},
    {"CommentsIgnored", "-- a comment\non main -- here too\n  put 1 -- after a statement\n  -- a whole line\nend",
     "1\n"},
    {"ExitLeavesHandler", "on main\n  put 1\n  exit\n  put 2\nend", "1\n"},
    {"TheEngineProperty", "on main\n  set the itemDelimiter to \";\"\n  put the itemDelimiter\nend", "\";\"\n"},
    {"FloatsAndIntegers", "on main\n  put 2147483647\n  put 007\n  put 1e3\nend", "2147483647\n7\n1000.0000\n"},
    // Fuzz find: a handler on the text's last line, with no line end after it.
    {"HandlerOnLastLine", "on main\n  z\n  put 1\nend\non z", "1\n"},
    {"NestedRepeatExit",
     "on main\n  repeat with i = 1 to 2\n    repeat with j = 1 to 5\n      if j > 2 then exit repeat\n      put i * 10 "
     "+ j\n    end repeat\n  end repeat\nend",
     "11\n12\n21\n22\n"},
    // `exit repeat` from a case clause leaves the case value behind on the way out.
    {"ExitRepeatFromCase",
     "on main\n  repeat with i = 1 to 5\n    case i of\n      3: exit repeat\n      otherwise put i\n    end case\n  "
     "end repeat\n  put \"after\" && i\nend",
     "1\n2\n\"after 3\"\n"},
    {"ExitRepeatFromNestedCase",
     "on main\n  repeat while 1\n    case 1 of\n      1:\n        case 2 of\n          2: exit repeat\n        end "
     "case\n    end case\n    put \"never\"\n  end repeat\n  repeat with x in [4, 5]\n    case x of\n      5: exit "
     "repeat\n    end case\n    put x\n  end repeat\n  put \"done\"\nend",
     "4\n\"done\"\n"},
};

// GoogleTest builds a new fixture object for each row, so every script gets its own engine, and
// globals, printed lines and error reports cannot pass from one row to the next.
class Scripts : public ::testing::TestWithParam<ScriptCase> {
protected:
    ScriptEngine t;
    // A failed assertion here skips the test body, but GoogleTest still calls TearDown, so Stop
    // also runs after a Start that returned false.
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
};

TEST_P(Scripts, PrintsExpectedLines) {
    const ScriptCase &row = GetParam();
    KvlHandle script = nullptr;
    // Compile returns 0 on success; any other value fails the row before anything runs, with the
    // compiler's message added to the failure text.
    int32_t error = t.Compile(row.script, &script);
    ASSERT_EQ(error, 0) << row.name << ": " << LastRefusedScriptMessage();
    ASSERT_NE(script, nullptr);
    // A true result does not prove that the script ran without error: the test with too little
    // stack room below gets true together with runtime error 2. That is why the reports are
    // checked separately at the end.
    ASSERT_TRUE(t.Run(script, "main"));
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    EXPECT_EQ(out, row.output) << row.name;
    // Calling front() is valid here because the macro evaluates the streamed text only when the
    // check fails, and then the list has at least one entry.
    EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
}

// The generator replaces GoogleTest's numeric suffix with the row's name, so a single row can be
// picked with a filter such as Table/Scripts.PrintsExpectedLines/Recursion.
INSTANTIATE_TEST_SUITE_P(Table, Scripts, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A tell target that counts the blocks begun and ended on it and takes
// every message.
struct TellCounts {
    // Kept as two counts so that a missing end and a surplus end both show up as a difference from
    // the expected number.
    int begins = 0, ends = 0;
};
// Shared by the callbacks below and outlives each test, so a test must reset it before it runs a
// script.
TellCounts g_tells;
uintptr_t CountBegin(ValueContext *, KvlHandle) {
    ++g_tells.begins;
    return 1;
}
// The third argument is ignored, so the tests check how many blocks were ended, not which begin
// each end belongs to.
void CountEnd(ValueContext *, KvlHandle, uintptr_t) { ++g_tells.ends; }
// Gives an empty result and returns 1 for handled. The recursion row depends on this: its `ping`
// has no handler in the script and is answered here.
int TakeMessage(ValueContext *ctx, KvlHandle, SymbolId) {
    ReturnFromBuiltin(ctx, nullptr);
    return 1;
}
SymbolId NoIlk(ValueContext *, KvlHandle) { return 0; }
void NoDescribe(ValueContext *, KvlHandle, DescribeSinkFn, void *) {}
// The entries are matched to the table's fields by position, so their order must follow the
// declaration of TypeMethodTable. Only begin, end and message handling do something particular to
// these tests.
const TypeMethodTable kCountingTarget = {
    NoIlk,          MethodNotHandled, MethodNotHandled,        DisposeSimpleObject,
    NoDescribe,     MethodNoInteger,  MethodNoProperty,        CountBegin,
    CountEnd,       TakeMessage,      MethodNoOperator,        DotPropertyByProperty,
    MethodNoRelink, MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,      nullptr};

// Differs from ScriptCase in that the script needs a target object in place before it runs, and in
// that the tell blocks are counted as well as the output.
struct LeaveCase {
    const char *name;
    // Has to declare `target` as global; otherwise the name would not reach the object the test
    // stores.
    const char *script; // `target` is a global tell target
    const char *output;
    // Counts blocks entered at run time, not those written in the text. NextRepeatFromNestedTells
    // enters two in each of three passes, which makes 6. In the recursion row, walk(3) pokes twice
    // at levels 3, 2 and 1 for 6, and walk(2) adds 4, which makes 10.
    int tells; // blocks begun, each ended exactly once
};

// `exit repeat`, `next repeat` and `exit tell` jump out of the case clauses,
// `repeat with ... in` loops and tell blocks between them and their target:
// each such block's values are popped and each tell ended on the way.
const LeaveCase kLeaves[] = {
    {"ExitTellFromCase",
     "global target\non main\n  tell target\n    case 1 of\n      1: exit tell\n    end case\n    put 0\n  end tell\n  "
     "put 1\nend",
     "1\n", 1},
    {"ExitTellFromLoopInCase",
     "global target\non main\n  tell target\n    repeat with i in [1, 2]\n      case i of\n        1: exit tell\n      "
     "end case\n    end repeat\n  end tell\n  put 2\nend",
     "2\n", 1},
    {"ExitRepeatFromTell",
     "global target\non main\n  repeat with i = 1 to 3\n    tell target\n      case i of\n        2: exit repeat\n     "
     " end case\n    end tell\n    put i\n  end repeat\n  put \"after\" && i\nend",
     "1\n\"after 2\"\n", 2},
    {"NextRepeatFromNestedTells",
     "global target\non main\n  repeat with i in [1, 2, 3]\n    tell target\n      tell target\n        if i = 2 then "
     "next repeat\n      end tell\n    end tell\n    put i\n  end repeat\nend",
     "1\n3\n", 6},
    // A recursion whose every level opens and ends a tell in a handler it
    // calls, before and after its own call.
    {"TellsAtEveryLevelOfARecursion",
     "global target\non main\n  put walk(3)\n  put walk(2)\nend\n"
     "on walk n\n  if n = 0 then return 0\n  poke\n  x = walk(n - 1) + n\n  poke\n  return x\nend\n"
     "on poke\n  tell target\n    ping\n  end tell\nend",
     "6\n3\n", 10},
};

// Also used by the plain TEST_F tests further down, which have no parameter, so SetUp must not
// call GetParam().
class LeavingBlocks : public ::testing::TestWithParam<LeaveCase> {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
};

TEST_P(LeavingBlocks, PopsHeldValuesAndEndsTells) {
    const LeaveCase &row = GetParam();
    g_tells = TellCounts{};
    // The object is just a header with no data of its own; all its behaviour comes from the method
    // table.
    KvlHandle object = NewSimpleObject(&t.ctx->values, &kCountingTarget, kObjectHeaderSize);
    ASSERT_NE(object, nullptr);
    ScriptValue *global = GlobalSlot(t.ctx, InternCName("target"), 1);
    ASSERT_NE(global, nullptr);
    *global = ObjectValue(object);
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
    ASSERT_TRUE(t.Run(script, "main"));
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    EXPECT_EQ(out, row.output) << row.name;
    EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
    // Both counts are compared with the row's number rather than with each other, since a run that
    // began no block at all would also have equal counts.
    EXPECT_EQ(g_tells.begins, row.tells);
    EXPECT_EQ(g_tells.ends, row.tells);
    // After the outermost block is left, no target may remain, or later messages would still be
    // sent to the object.
    EXPECT_EQ(t.ctx->tellTarget, nullptr);
    // Catches case values and `repeat with ... in` loop values that a jump failed to pop, which
    // the printed output alone might not reveal.
    EXPECT_EQ(t.ctx->values.stackTop, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LeavingBlocks, ::testing::ValuesIn(kLeaves),
                         [](const ::testing::TestParamInfo<LeaveCase> &info) { return std::string(info.param.name); });

// Tell blocks nest as deep as the code has them: `depth` blocks on the
// target, the innermost setting a local that the handler prints after the
// last block has ended.
std::string NestedTells(int depth) {
    // For a depth of 2 the text holds two `tell target` lines, `y = 2`, two `end tell` lines and
    // `put y`, so the run prints 2.
    std::string text = "global target\non main\n";
    for (int i = 0; i < depth; ++i) text += "  tell target\n";
    text += "  y = " + std::to_string(depth) + "\n";
    for (int i = 0; i < depth; ++i) text += "  end tell\n";
    return text + "  put y\nend";
}

TEST_F(LeavingBlocks, TellsNestToAnyDepthTheInterpreterRuns) {
    KvlHandle object = NewSimpleObject(&t.ctx->values, &kCountingTarget, kObjectHeaderSize);
    ASSERT_NE(object, nullptr);
    ScriptValue *global = GlobalSlot(t.ctx, InternCName("target"), 1);
    ASSERT_NE(global, nullptr);
    *global = ObjectValue(object);
    // All depths run in one engine against the same object, so each pass also starts from the
    // state the previous one left behind.
    for (int depth : {9, 40, 3000}) {
        // The counts and the printed lines would otherwise add up over the passes and fail from
        // the second depth on.
        g_tells = TellCounts{};
        t.lines.clear();
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(NestedTells(depth), &script), 0) << depth << ": " << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(script, "main"));
        // The last argument is the expected runtime error; -1 stands where a run without one is
        // expected.
        ExpectRunOutcome(t, std::to_string(depth) + " deep", std::to_string(depth) + "\n", -1);
        EXPECT_EQ(g_tells.begins, depth);
        EXPECT_EQ(g_tells.ends, depth);
        EXPECT_EQ(t.ctx->tellTarget, nullptr);
    }
}

// Nesting deeper than the value stack can grow to is the interpreter's
// error 2 when the handler is called: no block is begun.
TEST_F(LeavingBlocks, TellsDeeperThanTheStackCanGrowFailWhenRun) {
    KvlHandle object = NewSimpleObject(&t.ctx->values, &kCountingTarget, kObjectHeaderSize);
    ASSERT_NE(object, nullptr);
    ScriptValue *global = GlobalSlot(t.ctx, InternCName("target"), 1);
    ASSERT_NE(global, nullptr);
    *global = ObjectValue(object);
    g_tells = TellCounts{};
    KvlHandle script = nullptr;
    // Compiled before the memory limit is set, so the lack of room can affect only the run.
    ASSERT_EQ(t.Compile(NestedTells(3000), &script), 0) << LastRefusedScriptMessage();
    // The three words of each open tell need 72,000 bytes of stack; leave
    // the value stack no room to grow into.
    KvlSetMemoryBudget(KvlBytesInUse() + 16000);
    // The result is kept and checked only after the budget is set back, because a failing ASSERT
    // returns at once and would leave the limit in force for the tests that follow. The limit
    // allows 16,000 bytes more than are in use, well under the 72,000 needed (3000 blocks of three
    // 8-byte words).
    const bool ran = t.Run(script, "main");
    KvlSetMemoryBudget(0);
    ASSERT_TRUE(ran);
    // The output is empty because the handler never reaches its `put y`.
    ExpectRunOutcome(t, "3000 deep, no room", "", 2);
    // Zero shows that the room is checked on entry to the handler; a check at each tell would let
    // some blocks begin before the stack ran out.
    EXPECT_EQ(g_tells.begins, 0);
    EXPECT_EQ(t.ctx->tellTarget, nullptr);
}

} // namespace
