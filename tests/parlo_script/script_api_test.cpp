// The scripting operations a host runs on a context (evaluating texts,
// event handlers, calls by name, sends to objects, behaviour services,
// inspection) and the `do` and `value` built-ins, run from Parlo text with
// the engine's own built-ins (so `put` prints its "-- " prefix).
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "parlo/engine/builtins.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

// Joins the captured lines, each closed with a newline, so an expected text must end in "\n" too.
// A run that printed nothing gives the empty string, which is what the rows that expect only an
// error compare with.
std::string Out(const ScriptEngine &t) {
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    return out;
}

// Builds a text argument as the engine takes it: the string goes through ParloText first, and the
// copy is one byte longer than the text so that the closing zero comes along. The caller owns the
// handle and must dispose of it, or the engine's blocks are left in use.
KvlHandle TextHandle(const std::string &text) {
    std::string parlo = ScriptEngine::ParloText(text);
    KvlHandle h = KvlNewHandle(parlo.size() + 1);
    std::memcpy(KvlHandleData(h), parlo.c_str(), parlo.size() + 1);
    return h;
}

std::string HandleText(KvlHandle h) {
    if (h == nullptr) return "<none>";
    std::string s(static_cast<const char *>(KvlHandleData(h)));
    KvlDisposeHandle(h);
    return s;
}

struct Engine : ScriptEngine {
    // The language built-ins go into the state that Start has set up, so the order matters; when
    // Start fails, the registration is not tried and the answer is false.
    bool StartReal() { return Start() && RegisterLanguageBuiltins(&state) == 1; }
    // A refused script fails the test here with the compiler's message, but EXPECT does not stop
    // the test. The script may then be null, so callers check it with ASSERT_NE before running it.
    KvlHandle MustCompile(const std::string &text) {
        KvlHandle script = nullptr;
        EXPECT_EQ(Compile(text, &script), 0) << LastRefusedScriptMessage();
        return script;
    }
};

// ---- do and value ---------------------------------------------------------------------

const ScriptRunCase kEvalCases[] = {
    {"ValueOfSum", "on main\n  put value(\"1 + 2\")\nend", "-- 3\n", -1},
    {"ValueOfEmptyIsZero", "on main\n  put value(\"\")\n  put value(\"   \")\nend", "-- 0\n-- 0\n", -1},
    {"ValueOfLoneNumbers", "on main\n  put value(\" 12 \")\n  put value(\"2.5\")\n  put value(\"-3\")\nend",
     "-- 12\n-- 2.5000\n-- -3\n", -1},
    {"ValueOfNonStringIsItself", "on main\n  put value(#s)\n  put value(5)\n  put value([1])\nend",
     "-- #s\n-- 5\n-- [1]\n", -1},
    {"ValueThatDoesNotCompileIsVoid", "on main\n  put voidp(value(\"abc def\"))\n  put 2\nend", "-- 1\n-- 2\n", -1},
    {"ValueOfStatementIsVoid", "on main\n  put voidp(value(\"put 5\"))\nend", "-- 1\n", -1},
    // One expression and nothing after it but blank lines and comments.
    {"ValueOfTwoExpressionsIsVoid",
     "on main\n  put voidp(value(\"1 2\"))\n  put voidp(value(\"1\" & return & \"2\"))\n  put voidp(value(\"3 "
     "+\"))\nend",
     "-- 1\n-- 1\n-- 1\n", -1},
    {"ValueReadsPastBlankAndCommentLines",
     "on main\n  put value(\"4 * 2 -- eight\" & return & return & \"  -- nothing more\" & return)\nend", "-- 8\n", -1},
    {"ValueReadsCallerLocals", "on main\n  x = 4\n  put value(\"x * 2\")\nend", "-- 8\n", -1},
    {"ValueCallsHandlers", "on main\n  put value(\"twice(5)\") + 1\nend\non twice n\n  return n * 2\nend", "-- 11\n",
     -1},
    {"ValueInsideValue", "on main\n  put value(\"value(\" & quote & \"3 * 3\" & quote & \") + 1\")\nend", "-- 10\n",
     -1},
    {"DoRunsStatements", "on main\n  do \"put 7\" & return & \"put 8\"\n  put 9\nend", "-- 7\n-- 8\n-- 9\n", -1},
    {"DoChangesCallerLocal", "on main\n  x = 1\n  do \"x = x + 5\"\n  put x\nend", "-- 6\n", -1},
    {"DoNewNameEndsWithTheRun", "on main\n  do \"zz = 3\"\n  check\nend\non check\n  global zz\n  put voidp(zz)\nend",
     "-- 1\n", -1},
    {"DoCallsHandler", "on main\n  do \"show 3\"\nend\non show n\n  put n + 1\nend", "-- 4\n", -1},
    {"DoOfUndefinedHandler", "on main\n  do \"nothingLikeThis\"\n  put 1\nend", "", 4},
    {"DoOfNonText", "on main\n  do 5\nend", "", 10},
    {"DoRaisesErrorsAsScripts", "on main\n  do \"x = 1 / 0\"\nend", "", 6},
    {"SelfRecursiveDo", "on main\n  do \"main\"\nend", "", 112},
    // The innermost hidden `value` text ends as a plain return: the error is reported once
    // and every level below answers void.
    {"SelfRecursiveValue", "on main\n  put f()\nend\non f\n  return value(\"f()\")\nend", "-- <Void>\n", 112},
    {"DoInLoop", "on main\n  s = 0\n  repeat with i = 1 to 50\n    do \"s = s + i\"\n  end repeat\n  put s\nend",
     "-- 1275\n", -1},
    // The same text again and again: each run reads the variables as they are then.
    {"ValueAgainSeesTheLocalsOfEachRun",
     "on main\n  x = 1\n  repeat with i = 1 to 3\n    put value(\"x * i\")\n    x = x + 1\n  end repeat\nend",
     "-- 1\n-- 4\n-- 9\n", -1},
    {"ValueAgainSeesTheGlobalsOfEachRun",
     "on main\n  global g\n  repeat with i = 1 to 3\n    g = i * 10\n    put value(\"g + 1\")\n  end repeat\nend",
     "-- 11\n-- 21\n-- 31\n", -1},
    {"ValueAgainCallsTheHandlerOfEachRun",
     "on main\n  repeat with i = 1 to 3\n    put value(\"twice(i)\")\n  end repeat\nend\non twice n\n  return n * "
     "2\nend",
     "-- 2\n-- 4\n-- 6\n", -1},
    {"ValueThatDoesNotCompileStaysVoid",
     "on main\n  repeat with i = 1 to 3\n    put voidp(value(\"abc def\"))\n  end repeat\nend", "-- 1\n-- 1\n-- 1\n",
     -1},
    {"ValueOfLoneNumberAfterItsExpression",
     "on main\n  put value(\"2 + 1\")\n  put value(\"2\")\n  put value(\"2 + 1\")\nend", "-- 3\n-- 2\n-- 3\n", -1},
};

// One test per row of kEvalCases. A row gives its script, all that the script prints, and the
// error number it must raise, with -1 for none.
class EvalBuiltins : public ::testing::TestWithParam<ScriptRunCase> {};

// Runs a row's `main` and checks more than its output: no compile reports, an empty stack, depth
// 0, and no memory block left over, also for the rows that end in an error or in runaway
// recursion.
TEST_P(EvalBuiltins, PrintsExpectedLines) {
    const ScriptRunCase &row = GetParam();
    {
        Engine warm; // tables made once per process are not this test's
        ASSERT_TRUE(warm.StartReal());
        warm.Stop();
    }
    // Counted only after the first engine has come and gone. Counting earlier would take the
    // blocks of tables that live as long as the process for a leak of whichever row runs first.
    size_t blocks = KvlBlocksInUse();
    {
        Engine t;
        ASSERT_TRUE(t.StartReal());
        KvlHandle script = t.MustCompile(row.script);
        ASSERT_NE(script, nullptr);
        // Run is expected to succeed for the error rows as well: a runtime error inside the script
        // shows in the error number and the reports, not in this answer.
        ASSERT_TRUE(t.Run(script, "main"));
        EXPECT_EQ(Out(t), row.output) << row.name;
        EXPECT_TRUE(t.compileReports.empty()) << row.name;
        if (row.error < 0) {
            // The streamed message is evaluated only when the expectation fails, which is when the
            // list has an entry, so front() is never called on an empty list.
            EXPECT_TRUE(t.runtimeReports.empty()) << row.name << " runtime error " << t.runtimeReports.front();
        } else {
            // The number may show in either of two places, the context's errorNumber or the first
            // report, and one of them is enough. With the next check this means an error is
            // reported once at most, even for SelfRecursiveValue, where many levels are unwound.
            EXPECT_EQ(t.ctx->values.errorNumber == row.error ||
                          (!t.runtimeReports.empty() && t.runtimeReports.front() == row.error),
                      true)
                << row.name;
            EXPECT_LE(t.runtimeReports.size(), 1u) << row.name;
        }
        // An error leaves handlers in the middle of their work. Both counters must still come back
        // to 0, or the next run on this context would start on top of leftovers.
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.name;
        EXPECT_EQ(t.ctx->depth, 0) << row.name;
        t.Stop();
    }
    // Compared after Stop and after the engine's scope has closed, so whatever the engine frees in
    // either place is already given back.
    EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, EvalBuiltins, ::testing::ValuesIn(kEvalCases),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             // This becomes part of the test's name, so a row's name has to be
                             // unique and made of letters, digits and underscores only; GoogleTest
                             // refuses others.
                             return std::string(info.param.name);
                         });

// A `do` text that does not compile: the compiler reports its error, and the
// handler stops without an alert.
TEST(EvalBuiltinsErrors, DoOfTextThatDoesNotCompileStopsSilently) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    int32_t alerts = 0;
    // The hook is a plain function pointer, so its lambda can't capture the local counter. A
    // static variable is reachable without a capture, and it is pointed at this run's counter
    // before the hook is set.
    static int32_t *alertCount;
    alertCount = &alerts;
    t.state.hooks.showErrorAlert = [](ExecContext *, KvlHandle, int32_t, const uint8_t *, const uint8_t *) {
        ++*alertCount;
        return 1;
    };
    // "put 0" shows that the handler itself compiled and ran up to the `do`; "put 1" must not
    // print, since the handler ends at the text that is refused.
    KvlHandle script = t.MustCompile("on main\n  put 0\n  do \"put (\"\n  put 1\nend");
    ASSERT_NE(script, nullptr);
    ASSERT_TRUE(t.Run(script, "main"));
    EXPECT_EQ(Out(t), "-- 0\n");
    EXPECT_EQ(t.compileReports.size(), 1u);
    // Reports are allowed here, but only with number 0: the compile error must not come back as a
    // numbered runtime error.
    for (int32_t n : t.runtimeReports) EXPECT_EQ(n, 0);
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    t.Stop();
}

// A text run again fails again where it failed: a runtime error in it ends
// the text (its value void) and the handler goes on, on every run alike,
// the first (which compiles it) and the later ones.
TEST(EvalBuiltinsErrors, ValueTextRunAgainFailsAgainAlike) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle script = t.MustCompile("on main\n  d = 0\n  put 1\n  put value(\"5 / d\")\n  put 2\nend");
    ASSERT_NE(script, nullptr);
    // Holds the reports of the first run, the one that compiles the text; the later runs are
    // measured against them and not against a fixed list.
    std::vector<int32_t> firstReports;
    for (int run = 1; run <= 3; ++run) {
        // Lines, reports and the error number pile up on the engine, so they are emptied before
        // each run. Otherwise run 2 would be compared with the output of two runs.
        t.lines.clear();
        t.runtimeReports.clear();
        t.ctx->values.errorNumber = 0;
        ASSERT_TRUE(t.Run(script, "main"));
        EXPECT_EQ(Out(t), "-- 1\n-- <Void>\n-- 2\n") << run;
        // On run 1 the comparison below is true by construction; it starts to mean something on
        // runs 2 and 3.
        if (run == 1) firstReports = t.runtimeReports;
        EXPECT_EQ(t.runtimeReports, firstReports) << run;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << run;
        EXPECT_EQ(t.ctx->depth, 0) << run;
    }
    t.Stop();
}

// The names of a text are the names of the context it runs in: the same
// text in another context (where its name has another place in the name
// table) calls that context's handler, also when the first context has gone
// and a new one took its place.
TEST(EvalBuiltinsErrors, ValueTextFindsTheNamesOfItsOwnContext) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle first = t.MustCompile("on main\n  put value(\"k() + 1\")\nend\non k\n  return 10\nend");
    ASSERT_NE(first, nullptr);
    // Slots are counted in two ways: AddScriptContextSlot answers a number from 1, while
    // SetCurrentContextSlot takes an index from 0, hence the "- 1". RemoveScriptContextSlot takes
    // the number again.
    const int32_t second = AddScriptContextSlot(t.ctx);
    SetCurrentContextSlot(t.ctx, second - 1);
    // The handlers aa and bb come before `main`, so k gets another place among the names than it
    // has in the first script. A text bound to the first context's place would call the wrong
    // handler here, or none.
    KvlHandle other = t.MustCompile("on aa\nend\non bb\nend\non main\n  put value(\"k() + 1\")\nend\n"
                                    "on k\n  return 20\nend\non cc\n  return 30\nend");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(t.Run(first, "main"));
    ASSERT_TRUE(t.Run(other, "main"));
    // The first script runs again after the other one, with the same text in both. It must answer
    // 10 + 1 = 11 as before, so what the second context made of the text may not carry over.
    ASSERT_TRUE(t.Run(first, "main"));
    EXPECT_EQ(Out(t), "-- 11\n-- 21\n-- 11\n");

    // The second context goes; the next one made takes its slot with names of its own.
    t.lines.clear();
    // Compiling went to the second context, so the first is made current again before the second
    // is removed. The current index then doesn't point at a slot that is gone.
    SetCurrentContextSlot(t.ctx, 0);
    RemoveScriptContextSlot(t.ctx, second);
    const int32_t third = AddScriptContextSlot(t.ctx);
    // The test depends on the freed slot being used again: with a new number it would no longer
    // show that a text is kept apart from a former context in the same slot. So this stops the
    // test and doesn't only record a failure.
    ASSERT_EQ(third, second);
    SetCurrentContextSlot(t.ctx, third - 1);
    KvlHandle made = t.MustCompile("on zz\nend\non main\n  put value(\"k() + 1\")\nend\non yy\nend\n"
                                   "on k\n  return 40\nend");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(t.Run(made, "main"));
    EXPECT_EQ(Out(t), "-- 41\n");
    EXPECT_TRUE(t.runtimeReports.empty());
    t.Stop();
}

// The decimal point in force is part of what a text means: "1,5" is a
// number with ',' as the point and no expression with '.'.
TEST(EvalBuiltinsErrors, ValueTextReadsWithTheDecimalPointInForce) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle script = t.MustCompile("on main\n  put value(\"1,5 * 2\")\nend");
    ASSERT_NE(script, nullptr);
    // The script is compiled once and only the point changes between runs. The third run returns
    // to ',' to show that the refusal under '.' has not stuck to the text: 1,5 * 2 gives 3 again.
    for (char point : {',', '.', ','}) {
        t.ctx->values.decimalPoint = point;
        ASSERT_TRUE(t.Run(script, "main"));
    }
    ASSERT_EQ(t.lines.size(), 3u);
    // The point in force governs how the text is read and not how the number is printed: ',' is
    // set here, yet the float comes out with '.'.
    EXPECT_EQ(t.lines[0], "-- 3.0000");
    EXPECT_EQ(t.lines[1], "-- <Void>");
    EXPECT_EQ(t.lines[2], "-- 3.0000");
    t.Stop();
}

// The engine's start registers the real built-ins: a session that only
// starts the engine evaluates `value` and prints with the real `put`.
TEST(EngineStart, RegistersLanguageAndEvalBuiltins) {
    ScriptEngineState state;
    // The state is a plain structure that is cleared by hand before the start, as no fixture does
    // it here.
    std::memset(&state, 0, sizeof state);
    ASSERT_EQ(StartScriptEngine(&state, nullptr), 1);
    EXPECT_GE(FindBuiltin(&state, InternCName("do")), 0);
    EXPECT_GE(FindBuiltin(&state, InternCName("value")), 0);
    EXPECT_GE(FindBuiltin(&state, InternCName("put")), 0);
    EXPECT_GE(FindBuiltin(&state, InternCName("sqrt")), 0);
    ExecContextHolder holder{};
    ASSERT_EQ(CreateExecContext(&holder, &state, nullptr), 1);
    // The inner value turns "16" into the integer 16, whose root is the integer 4, and 4 + 1
    // prints as "5". A float on the way would have printed with four decimals.
    KvlHandle text = TextHandle("sqrt(value(\"16\")) + 1");
    KvlHandle out = nullptr;
    EXPECT_EQ(EvaluateMessageText(holder.context, text, &out), 1);
    EXPECT_EQ(HandleText(out), "5");
    KvlDisposeHandle(text);
    // The order counts: shutting down the engine needs the context, so the context is destroyed
    // after it, and the state that both were built on is cleared last.
    ShutdownScriptEngine(holder.context);
    DestroyExecContext(&holder);
    ClearScriptEngineState(&state);
}

// ---- Evaluating texts -----------------------------------------------------------------

TEST(MessageWindow, EvaluatesExpressions) {
    struct Row {
        const char *text;
        int32_t answer;
        const char *out;
    };
    const Row rows[] = {
        {"1 + 2", 1, "3"},
        {"\"a\" & \"b\"", 1, "\"ab\""},
        {"[1, #b]", 1, "[1, #b]"},
        {"1 +", 0, "<none>"}, // does not compile: nothing, no error left
        {"(", 0, "<none>"},
        // The evaluation is hidden: a runtime error ends it as a plain return.
        {"1 / 0", 1, "<Void>"},
        {"nothingLikeThis()", 1, "<Void>"},
        {"2 * 2", 1, "4"}, // nothing of the errors before stays
        // One expression: text after it does not compile, and statements are no expressions.
        {"1 2", 0, "<none>"},
        {"1 + 2\n3", 0, "<none>"},
        {"put 5", 0, "<none>"},
        {"global a, b", 0, "<none>"},
        {"set x to 1", 0, "<none>"},
        {"x = 1", 1, "0"}, // a comparison, not an assignment
        {"1 + 2\n\n-- done\n", 1, "3"},
    };
    Engine t;
    ASSERT_TRUE(t.StartReal());
    for (const Row &row : rows) {
        // A marker for the caller's accumulator. The evaluation uses the accumulator itself, so it
        // has to put the 77 back, whether the text ran, failed or didn't compile.
        t.ctx->values.accumulator = IntegerValue(77);
        KvlHandle text = TextHandle(row.text);
        // Starts as a pointer that is not a handle at all. If a refused text left it alone,
        // HandleText would take it for a text and try to read it.
        KvlHandle out = reinterpret_cast<KvlHandle>(&t); // must be cleared
        EXPECT_EQ(EvaluateMessageText(t.ctx, text, &out), row.answer) << row.text;
        EXPECT_EQ(HandleText(out), row.out) << row.text;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.text;
        EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 77) << row.text;
        // The rows share one context, so a state or error number left by "1 / 0" would reach the
        // rows after it. Both must be 0 after every row.
        EXPECT_EQ(t.ctx->values.state, 0) << row.text;
        EXPECT_EQ(t.ctx->values.errorNumber, 0) << row.text;
        KvlDisposeHandle(text);
    }
    // Several rows don't compile, yet none of them may reach the compile error report: the caller
    // learns of it from the answer 0 alone.
    EXPECT_TRUE(t.compileReports.empty());
    t.Stop();
}

// The compiler's answer for a text compiled as one expression, and for the
// same text compiled as statements.
TEST(MessageWindow, AnExpressionTextEndsAfterItsExpression) {
    // Each text has two expected error numbers, 0 meaning that it compiles. "put 5" is refused
    // with 39 as an expression and accepted as a statement, "1 + 2" is the other way round, and "x
    // = 1" passes as both, first as a comparison and then as an assignment.
    struct Row {
        const char *text;
        int32_t expressionError, statementsError;
    };
    const Row rows[] = {
        {"1 + 2", 0, 7},
        {"1 + 2  -- a comment\n\n  \n-- and another", 0, 7},
        {"1 2", 39, 7},
        {"1\n2", 39, 7},
        {"(1 + 2) * 3\nput 4", 39, 13},
        {"put 5", 39, 0},
        {"global a, b\nput a", 39, 0},
        {"set x to 1", 39, 0},
        {"x = 1", 0, 0},
        {"", 38, 0},
    };
    Engine t;
    ASSERT_TRUE(t.StartReal());
    for (const Row &row : rows) {
        for (int statements = 0; statements < 2; ++statements) {
            // Both passes compile with the same flags apart from kCompileExpression, so a
            // difference between the two answers comes from that flag alone.
            const uint32_t flags = uint32_t{kCompileNewNamesByName} | (statements ? 0u : uint32_t{kCompileExpression});
            KvlHandle script = nullptr;
            const int32_t error = t.Compile(row.text, &script, flags, -1);
            EXPECT_EQ(error, statements ? row.statementsError : row.expressionError)
                << row.text << (statements ? " as statements" : "");
            // The script handle and the error exclude each other: a script exists exactly when the
            // error is 0. That is why the disposal below needs to test the handle only.
            EXPECT_EQ(script != nullptr, error == 0) << row.text;
            if (script != nullptr) DisposeCompiledScript(t.ctx, script);
        }
    }
    t.Stop();
}

// Follows one global through a list of assignments. Rows that answer 0 must leave the value of the
// row before: 42 from 6 * 7, then 2 + 1 = 3, which has to survive the four refused rows.
TEST(MessageWindow, AssignsToAnExistingGlobal) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    SymbolId g = InternCName("gTarget");
    // The last argument 1 makes the global when it isn't there yet. The lookup in the loop passes
    // 0, so it finds only what exists and can't hide a lost variable by making a new one.
    ScriptValue *slot = GlobalSlot(t.ctx, g, 1);
    ASSERT_NE(slot, nullptr);
    *slot = IntegerValue(1);
    struct Row {
        const char *name;
        const char *expression;
        int32_t answer;
        int32_t value; // of gTarget afterwards
    };
    const Row rows[] = {
        {"gTarget", "6 * 7", 1, 42},
        {"  gTarget  ", "value(\"2\") + 1", 1, 3},
        {"5", "nothingLikeThis()", 0, 3}, // not a name: nothing compiled, nothing run
        {"(gTarget", "nothingLikeThis()", 0, 3},
        {"gTarget", "1 +", 0, 3}, // does not compile
        {"gMissing", "9", 0, 3},  // no such variable
    };
    for (const Row &row : rows) {
        KvlHandle name = TextHandle(row.name), expression = TextHandle(row.expression);
        // Name and expression come as separate texts, and blanks around the name are allowed.
        // Neither handle is taken over by the call, so both are disposed of below.
        EXPECT_EQ(RunAssignmentText(t.ctx, name, expression), row.answer) << row.name << " := " << row.expression;
        ScriptValue *now = GlobalSlot(t.ctx, g, 0);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(t.Text(*now), std::to_string(row.value)) << row.name;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.name;
        KvlDisposeHandle(name);
        KvlDisposeHandle(expression);
    }
    EXPECT_TRUE(t.runtimeReports.empty());
    t.Stop();
}

// The message window's own texts in a context of their own: statements run
// at once and leave no script behind, and the names they assign are
// globals; handlers stay bound for the texts after them (a later definition
// wins). Every script left is temporary, which no save writes.
TEST(MessageWindow, StatementsRunAndHandlersStayAsTemporaryScripts) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    // The window gets a context apart from the one the engine starts with. The number counts from
    // 1, so 0 can stand for no context, as the refused calls at the end show.
    const int32_t window = AddScriptContextSlot(t.ctx);
    ASSERT_GT(window, 0);
    struct Row {
        // The `handlers` field picks the call: true adds the text as handlers, false runs it as
        // statements. The rows build on each other: triple(2) sets n to 6, the next text prints n
        // + 1 = 7, and after the second definition triple(1) is 4.
        const char *text;
        bool handlers;
        int32_t answer;
    };
    const Row rows[] = {
        {"on triple x\n  return x * 3\nend", true, 1},
        {"n = triple(2)\nput n", false, 1},
        {"put n + 1", false, 1},
        {"put (", false, 0},
        {"on broken\n  put (\nend", true, 0},
        {"on triple x\n  return x * 4\nend", true, 1},
        {"put triple(1)", false, 1},
    };
    for (const Row &row : rows) {
        KvlHandle text = TextHandle(row.text);
        EXPECT_EQ(row.handlers ? AddWindowHandlers(t.ctx, window, text) : RunWindowStatements(t.ctx, window, text),
                  row.answer)
            << row.text;
        KvlDisposeHandle(text);
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.text;
    }
    EXPECT_EQ(Out(t), "-- 6\n-- 7\n-- 4\n");
    // The assignment in a statements text must have made a true global, found here without
    // creating it. As a local it would have ended with its text, and "put n + 1" could not have
    // printed 7.
    ScriptValue *n = GlobalSlot(t.ctx, InternCName("n"), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(t.Text(*n), "6");
    int32_t left = 0;
    // Script numbers start at 1, and a number without a script answers null. Going up to 8 covers
    // all seven texts even if each had left a script, so a statements text that stayed behind
    // would be counted.
    for (int32_t i = 1; i <= 8; ++i) {
        KvlHandle script = GetContextScript(t.ctx, window, i);
        if (script == nullptr) continue;
        ++left;
        EXPECT_NE(ScriptOf(script)->flags & kScriptTemporary, 0u) << i;
    }
    EXPECT_EQ(left, 2) << "the two handler texts, and none of the statements";
    // Context numbers that don't exist, 0 and one past the slots made here, are refused with 0,
    // and the null text does no harm because of that.
    EXPECT_EQ(RunWindowStatements(t.ctx, 0, nullptr), 0);
    EXPECT_EQ(AddWindowHandlers(t.ctx, window + 5, nullptr), 0);
    t.Stop();
}

// Evaluates a text and answers its value only when it is a property list. A plain list or a number
// evaluates well but still answers null, the same as a text that doesn't compile.
TEST(EvaluateText, AnswersPropertyListsOnly) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    struct Row {
        const char *text;
        const char *list; // text form, or null when none is answered
    };
    const Row rows[] = {
        {"[#a: 1, #b: \"x\"]", "[#a: 1, #b: \"x\"]"},
        {"[#p: -2 * 3]", "[#p: -6]"},
        {"[1, 2]", nullptr},
        {"5", nullptr},
        {"[#a: ", nullptr},
    };
    for (const Row &row : rows) {
        KvlHandle text = TextHandle(row.text);
        KvlHandle list = EvaluateText(t.ctx, text);
        if (row.list == nullptr) {
            EXPECT_EQ(list, nullptr) << row.text;
        } else {
            ASSERT_NE(list, nullptr) << row.text;
            EXPECT_EQ(HandleText(ObjectToStringHandle(t.ctx, list)), row.list) << row.text;
            // The answered list belongs to the caller, who has to release it. Its text form above
            // is a separate handle, which HandleText disposes of.
            ReleaseObjectHandle(t.ctx, list);
        }
        // The evaluation must leave no trace in the context: `the result` is still void and the
        // current context is still the first.
        EXPECT_EQ(t.ctx->values.result.type, kValueVoid) << row.text;
        EXPECT_EQ(t.ctx->currentIndex, 0) << row.text;
        KvlDisposeHandle(text);
        t.ctx->values.errorNumber = 0;
    }
    EXPECT_TRUE(t.compileReports.empty());
    t.Stop();
}

// Compiles texts into a context directly and checks who holds the script afterwards: the movie
// script is also held by its context, while the one compiled with kind 0 belongs to the caller
// alone.
TEST(CompileScriptText, KindsAndReferences) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle text = TextHandle("on hello\n  put 1\nend");
    // Context numbers count from 1 here too, so 0 is no context and nothing is compiled.
    EXPECT_EQ(CompileScriptText(t.ctx, 0, text, 3, 5), nullptr);
    KvlHandle movie = CompileScriptText(t.ctx, 1, text, 3 | 0x100, 5);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(ScriptOf(movie)->object.refCount, 2); // the caller's and the context's
    EXPECT_EQ(ScriptOf(movie)->flags & (kScriptMovie | kScriptKeepsText), kScriptMovie | kScriptKeepsText);
    EXPECT_EQ(GetScriptMemberRef(t.ctx, movie), 5);
    // A name with its length in front. The escape ends after 05 because 'h' is no hex digit.
    uint8_t name[] = "\x05hello";
    KvlHandle found = nullptr;
    int32_t handler = -1, line = -1;
    EXPECT_EQ(FindHandlerByName(t.ctx, 1, name, &found, &handler, &line), 1);
    EXPECT_EQ(found, movie);
    EXPECT_EQ(handler, 0);
    KvlHandle expression = TextHandle("put 2");
    KvlHandle one = CompileScriptText(t.ctx, 1, expression, 0, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(ScriptOf(one)->object.refCount, 1);
    // Loose statements have no handler name to call. They are reached as handler 0, which is what
    // event code 0 runs.
    EXPECT_EQ(RunScriptEventHandler(t.ctx, one, 0), 1);
    EXPECT_EQ(Out(t), "-- 2\n");
    KvlHandle broken = TextHandle("on x\n  put (\nend");
    EXPECT_EQ(CompileScriptText(t.ctx, 1, broken, 2, 0), nullptr);
    DisposeCompiledScript(t.ctx, movie);
    DisposeCompiledScript(t.ctx, one);
    KvlDisposeHandle(text);
    KvlDisposeHandle(expression);
    KvlDisposeHandle(broken);
    t.Stop();
}

// ---- Event handlers -------------------------------------------------------------------

TEST(EventHandlers, RunByCode) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle script = t.MustCompile(
        "on first\n  put \"first\"\nend\non mouseUp\n  put \"up\"\nend\non beginSprite\n  put \"begin\"\nend");
    ASSERT_NE(script, nullptr);
    // Codes of 0 and below pick a handler by its place: 0 is the first, -1 the second, and -7 has
    // none. Positive codes are events, found by what the script handles and not by place, so 2
    // runs the same handler as -1 in this script.
    struct Row {
        int32_t code;
        int32_t answer;
        const char *out;
    };
    const Row rows[] = {
        {0, 1, "-- \"first\"\n"},  // handler 0
        {-1, 1, "-- \"up\"\n"},    // handler 1
        {-7, 0, ""},               // no such handler
        {2, 1, "-- \"up\"\n"},     // mouseUp through the event table
        {3, 0, ""},                // keyDown: not in the event mask
        {27, 1, "-- \"begin\"\n"}, // beginSprite by name
        {28, 0, ""},               // endSprite: none
        {29, 0, ""},
        {1000, 0, ""},
    };
    for (const Row &row : rows) {
        t.lines.clear();
        EXPECT_EQ(RunScriptEventHandler(t.ctx, script, row.code), row.answer) << row.code;
        EXPECT_EQ(Out(t), row.out) << row.code;
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.code;
    }
    // A null script handles nothing and answers 0, so a caller need not test for it first.
    EXPECT_EQ(RunScriptEventHandler(t.ctx, nullptr, 0), 0);
    t.Stop();
}

// What an event to an empty handler leaves behind, taken on the default path
// (where such a handler returns without being entered) and on the byte loop
// (where it is entered and popped as any other): the answer, `the result`,
// the accumulator, the stack, the depth, the current context, the caller's
// registers, the errors and the polls must be the same.
struct EmptyEventTrace {
    // For each round three entries: the answer of the event sent to a script, the answer of the
    // one sent to a context, and the current context index afterwards. The answer of the last,
    // nested call closes the list.
    std::vector<int32_t> answers;
    std::string out, result;
    int32_t stackTop = -1, depth = -1, current = -2, frameMode = -1, outermost = -1, polls = 0;
    uint32_t accumulatorType = 0;
    std::vector<int32_t> errors;
    // Compares every field of the trace. A field added to the structure has to be added here as
    // well, or a difference in it between the two paths would pass unseen.
    bool operator==(const EmptyEventTrace &o) const {
        return answers == o.answers && out == o.out && result == o.result && stackTop == o.stackTop &&
               depth == o.depth && current == o.current && frameMode == o.frameMode && outermost == o.outermost &&
               polls == o.polls && accumulatorType == o.accumulatorType && errors == o.errors;
    }
};

// Globals because the poll hook and the built-in are plain functions that can't capture. A stop
// count of 0 means that the scripts are never stopped.
int32_t g_emptyPolls = 0, g_emptyStopAt = 0;
KvlHandle g_emptyScript = nullptr;

// poll: 0 never polls; 1 a poll that answers 0 and says its next 3 calls
// would too; 2 the same, stopping the scripts at the 5th poll.
EmptyEventTrace SendToEmptyHandlers(int32_t path, int32_t poll) {
    // The path is chosen before the engine starts. The call takes no context, so the choice
    // outlives this engine, and the function sets kPathTranslated again before it returns.
    SetExecutionPath(path);
    EmptyEventTrace trace;
    Engine t;
    EXPECT_TRUE(t.StartReal());
    // The counters still hold the values of the call before, so each trace begins by resetting
    // them; otherwise the stop would come at a different poll on the second path.
    g_emptyPolls = 0;
    g_emptyStopAt = poll == 2 ? 5 : 0;
    if (poll != 0) {
        t.state.hooks.pollUserAbort = [](ExecContext *c) {
            ++g_emptyPolls;
            c->pollQuiet = 3;
            // The comparison is "at least", so from the 5th poll on each further poll answers 1 as
            // well, and an event sent after the stop meets it again.
            return g_emptyStopAt != 0 && g_emptyPolls >= g_emptyStopAt ? 1 : 0;
        };
    }
    // A handler that sends the event itself while its own values are on the stack.
    static const BuiltinSpec kSend[] = {{"sendExitFrame", reinterpret_cast<void *>(+[](ExecContext *c) {
                                             ScriptValue kept =
                                                 IntegerValue(RunScriptEventHandler(c, g_emptyScript, 16));
                                             ReturnFromBuiltin(&c->values, &kept);
                                         }),
                                         0, "x0"}};
    EXPECT_EQ(RegisterBuiltins(&t.state, kSend, 1), 1);
    // In `keep` the sum is half done when the event goes out: sendExitFrame() gives 1, plus x = 5
    // makes the 6 that is printed, and 5 * 2 = 10 is returned. If the empty handler disturbed the
    // stack or the caller's registers, these numbers would change.
    KvlHandle movie = t.MustCompile("on exitFrame\nend\non keep\n  x = 5\n  y = sendExitFrame() + x\n  put y\n"
                                    "  return x * 2\nend");
    const int32_t second = AddScriptContextSlot(t.ctx);
    SetCurrentContextSlot(t.ctx, second - 1);
    KvlHandle other = t.MustCompile("on exitFrame\nend\non mouseUp\nend");
    SetCurrentContextSlot(t.ctx, 0);
    // Set before any event goes out, as the built-in reads it when `keep` runs. The second script
    // is compiled in the other context, so that events also cross from one context to another.
    g_emptyScript = movie;
    // A marker: an empty handler returns nothing and must not touch `the result`. Only the
    // `return` in `keep` at the end replaces the 77.
    SetTheResult(t.ctx, IntegerValue(77));
    // Every third round sends to the second script, and the context number goes 1, 2, 1, 2. The
    // two patterns together repeat after 6 rounds, so 12 rounds go through each combination twice.
    for (int32_t i = 0; i < 12; ++i) {
        trace.answers.push_back(RunScriptEventHandler(t.ctx, i % 3 == 2 ? other : movie, 16));
        trace.answers.push_back(FindContextEventHandler(t.ctx, 1 + i % 2, 16));
        trace.answers.push_back(t.ctx->currentIndex);
    }
    trace.answers.push_back(RunScriptEventHandler(t.ctx, movie, -1)); // keep: re-enters the event
    trace.out = Out(t);
    // Everything is read before Stop, while the context still exists.
    trace.result = t.Text(t.ctx->values.result);
    trace.stackTop = t.ctx->values.stackTop;
    trace.depth = t.ctx->depth;
    trace.current = t.ctx->currentIndex;
    trace.frameMode = t.ctx->frame.frameMode;
    trace.outermost = t.ctx->frame.outermost;
    trace.polls = g_emptyPolls;
    trace.accumulatorType = t.ctx->values.accumulator.type;
    trace.errors = t.runtimeReports;
    t.Stop();
    SetExecutionPath(kPathTranslated);
    return trace;
}

// Takes the same trace on both paths for each kind of polling and compares them. The checks after
// that use the first trace only, since equality already carries them over to the second.
TEST(EventHandlers, AnEmptyHandlerLeavesWhatItsActivationWouldLeave) {
    for (int32_t poll = 0; poll <= 2; ++poll) {
        EmptyEventTrace fast = SendToEmptyHandlers(kPathTranslated, poll);
        EmptyEventTrace entered = SendToEmptyHandlers(kPathBytes, poll);
        // The whole traces are compared, also for poll 2, where the output itself is not pinned
        // down: wherever the stop falls, it must fall at the same place on both paths.
        EXPECT_TRUE(fast == entered) << "poll " << poll << ": " << fast.out << " / " << entered.out;
        EXPECT_EQ(fast.stackTop, 0) << poll;
        EXPECT_EQ(fast.depth, 0) << poll;
        if (poll == 2) {
            // The scripts are stopped at the 5th poll; the events after it poll again.
            EXPECT_GE(fast.polls, 5) << poll;
        } else {
            EXPECT_EQ(fast.out, "-- 6\n") << poll;
            EXPECT_EQ(fast.result, "10") << poll; // keep's return; the events left it alone
            EXPECT_TRUE(fast.errors.empty()) << poll;
        }
        if (poll == 1) {
            EXPECT_GT(fast.polls, 1) << "the quiet polls are counted off, then it looks again";
        }
    }
}

// Only the events from the table have a symbol. The codes 26 and 28 are past its end, and 0 and
// negative codes pick handlers by place, so all of these answer 0.
TEST(EventHandlers, CodesToSymbols) {
    struct Row {
        int32_t code;
        const char *name; // null: 0
    };
    const Row rows[] = {
        {0, nullptr},  {1, "mouseDown"}, {2, "mouseUp"}, {16, "exitFrame"}, {25, "rightMouseUp"},
        {26, nullptr}, {28, nullptr},    {-1, nullptr},  {-26, nullptr},
    };
    Engine t;
    ASSERT_TRUE(t.StartReal());
    for (const Row &row : rows)
        EXPECT_EQ(EventCodeToSymbol(t.ctx, row.code), row.name != nullptr ? InternCName(row.name) : 0) << row.code;
    // Checked as a bare number as well: the symbol of "mouseUp" is fixed at 57, so its place in
    // the table of predefined names must not shift.
    EXPECT_EQ(EventCodeToSymbol(t.ctx, 2), 57);
    t.Stop();
}

// Sends events to a context by its number. The context's own handler comes first, and only when it
// has none is the fallback context asked. Named events such as 27 are not found this way.
TEST(EventHandlers, ContextCacheAndFallback) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    ASSERT_NE(t.MustCompile("on exitFrame\n  put \"movie exit\"\nend"), nullptr);
    int32_t second = AddScriptContextSlot(t.ctx);
    ASSERT_EQ(second, 2);
    SetCurrentContextSlot(t.ctx, second - 1);
    ASSERT_NE(t.MustCompile("on mouseDown\n  put \"own down\"\nend"), nullptr);
    SetCurrentContextSlot(t.ctx, 0);
    ContextBlockHeader *b = BlockHeader(ScriptContextAt(&t.state, second - 1)->block);
    struct Row {
        // The two context fields count differently: `number` starts at 1, while `fallback` is an
        // index from 0 with -1 for none. In {2, 16, 0} the second context has no exitFrame, so
        // index 0, the first context, answers.
        int32_t number, code, fallback;
        int32_t answer;
        const char *out;
    };
    const Row rows[] = {
        {1, 16, -1, 1, "-- \"movie exit\"\n"},
        {2, 1, -1, 1, "-- \"own down\"\n"},
        {2, 16, -1, 0, ""},                   // not handled, no fallback
        {2, 16, 0, 1, "-- \"movie exit\"\n"}, // the fallback context answers
        {2, 1, 0, 1, "-- \"own down\"\n"},    // its own first
        {2, 2, 0, 0, ""},                     // neither handles it
        {2, 27, 0, 0, ""},                    // named events are not cached
        {0, 16, -1, 0, ""},
        {9, 16, -1, 0, ""},
    };
    for (const Row &row : rows) {
        t.lines.clear();
        // Written anew for each row, before the lookup, because the rows differ in nothing else:
        // code 16 on context 2 answers 0 with -1 and 1 with index 0.
        BlockHeader(ScriptContextAt(&t.state, second - 1)->block)->fallbackIndex = row.fallback;
        EXPECT_EQ(FindContextEventHandler(t.ctx, row.number, row.code), row.answer) << row.number << "/" << row.code;
        EXPECT_EQ(Out(t), row.out) << row.number << "/" << row.code;
        EXPECT_EQ(t.ctx->values.stackTop, 0);
    }
    (void)b;
    t.Stop();
}

// ---- Calls by name ---------------------------------------------------------------------

TEST(CallsByName, CallHandlerInScriptContext) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    ASSERT_NE(
        t.MustCompile("on twice n\n  return n * 2\nend\non bad\n  nothingLikeThis\nend\non tell\n  put \"told\"\nend"),
        nullptr);
    ScriptValue four = IntegerValue(4);
    ScriptValue result = NullValue();
    int32_t error = -1;
    // The marker 55 stands for what the host had in the accumulator. It must survive calls that
    // return a value, print, or find no handler.
    t.ctx->values.accumulator = IntegerValue(55);
    EXPECT_EQ(CallHandlerInScriptContext(t.ctx, 1, InternCName("twice"), 1, &four, &result, &error), 1);
    EXPECT_EQ(t.Text(result), "8");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 55);

    // The result pointer may be null when the caller has no use for the value, and so may the
    // arguments when there are none.
    EXPECT_EQ(CallHandlerInScriptContext(t.ctx, 1, InternCName("tell"), 0, nullptr, nullptr, &error), 1);
    EXPECT_EQ(Out(t), "-- \"told\"\n");
    EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 55);

    // The answer 1 says that the handler was found and started, not that it ended well. The
    // failure shows in `error`, so a caller has to look at both.
    EXPECT_EQ(CallHandlerInScriptContext(t.ctx, 1, InternCName("bad"), 0, nullptr, nullptr, &error), 1);
    EXPECT_EQ(error, 4);
    // The error number stays on the context after the call, so it is cleared by hand before the
    // next cases, which must not see it.
    t.ctx->values.errorNumber = 0;

    // A name no movie script defines (a built-in is not one) leaves everything as it was.
    for (const char *name : {"nothingLikeThis", "put"}) {
        EXPECT_EQ(CallHandlerInScriptContext(t.ctx, 1, InternCName(name), 1, &four, &result, &error), 0) << name;
        EXPECT_EQ(t.ctx->values.stackTop, 0);
        EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 55);
    }
    EXPECT_EQ(CallHandlerInScriptContext(t.ctx, 0, InternCName("twice"), 1, &four, &result, &error), 0);
    EXPECT_EQ(t.ctx->values.state, 0);
    t.Stop();
}

// A call from outside finds a name in the context as the context is now: a
// name defined after a call missed it is found, and a context made in the
// slot of one that went answers with its own handlers.
TEST(CallsByName, CallsFromOutsideFindTheNamesOfTheContextAsItIsNow) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    const int32_t second = AddScriptContextSlot(t.ctx);
    SetCurrentContextSlot(t.ctx, second - 1);
    ASSERT_NE(t.MustCompile("on aa\nend\non bb\nend\non k\n  return 2\nend"), nullptr);
    // Calls from outside without arguments and gives the value as text, or "none" when no handler
    // was found or the call failed. The text is made before the result is released, as the value
    // may not be used after that.
    auto call = [&](const char *name) {
        ScriptValue result = NullValue();
        int32_t error = -1;
        int32_t answer = CallHandlerInScriptContext(t.ctx, second, InternCName(name), 0, nullptr, &result, &error);
        std::string text = answer == 1 && error == 0 ? t.Text(result) : "none";
        ReleaseValue(&t.ctx->values, result);
        return text;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("k"), "2") << i;
    // The missed call comes first on purpose: if the miss were remembered, the handler compiled
    // next would not be found.
    EXPECT_EQ(call("later"), "none");
    // A script goes into the context that is current when it compiles, so the second is made
    // current again before the new handler is added to it.
    SetCurrentContextSlot(t.ctx, second - 1);
    ASSERT_NE(t.MustCompile("on later\n  return 5\nend"), nullptr);
    EXPECT_EQ(call("later"), "5");
    EXPECT_EQ(call("k"), "2");

    SetCurrentContextSlot(t.ctx, 0);
    RemoveScriptContextSlot(t.ctx, second);
    // As the same number comes back, the calls below use the very number that stood for the old
    // context. Its k must answer 3 now and not 2.
    ASSERT_EQ(AddScriptContextSlot(t.ctx), second);
    SetCurrentContextSlot(t.ctx, second - 1);
    ASSERT_NE(t.MustCompile("on k\n  return 3\nend\non later\n  return 6\nend"), nullptr);
    EXPECT_EQ(call("k"), "3");
    EXPECT_EQ(call("later"), "6");
    // The name aa existed only in the context that was removed, so it must not be found through
    // the slot it once had.
    EXPECT_EQ(call("aa"), "none");
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    t.Stop();
}

// Looks up typed names. Leading blanks and letter case don't matter, so "  ALPHA" finds handler 0.
// A number, an empty text and a built-in such as `put` are no handlers of a movie script.
TEST(CallsByName, FindHandlerByName) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    ASSERT_NE(t.MustCompile("on alpha\n  put 1\nend\n\non beta x\n  put x\nend"), nullptr);
    struct Row {
        const char *name;
        int32_t answer, handler;
    };
    const Row rows[] = {
        {"beta", 1, 1}, {"  ALPHA", 1, 0}, {"gamma", 0, -1}, {"5", 0, -1}, {"", 0, -1}, {"put", 0, -1},
    };
    for (const Row &row : rows) {
        uint8_t name[64];
        // Builds the length-first form: the length goes into byte 0 and the text after it, closing
        // zero included. With 64 bytes a row's name may have 62 characters at most.
        name[0] = static_cast<uint8_t>(std::strlen(row.name));
        std::memcpy(name + 1, row.name, name[0] + 1);
        KvlHandle script = nullptr;
        int32_t handler = -1, line = -1;
        EXPECT_EQ(FindHandlerByName(t.ctx, 1, name, &script, &handler, &line), row.answer) << row.name;
        if (row.answer) {
            EXPECT_NE(script, nullptr) << row.name;
            EXPECT_EQ(handler, row.handler) << row.name;
            EXPECT_EQ(line, HandlerRecordAt(script, row.handler)->startLine) << row.name;
        }
    }
    // The literal is split because 'b' and 'e' are hex digits: written in one piece, the escape
    // would run on into "be" and no longer stand for the length 4.
    uint8_t beta[] = "\x04"
                     "beta";
    EXPECT_EQ(FindHandlerByName(t.ctx, 0, beta, nullptr, nullptr, nullptr), 0);
    t.Stop();
}

// ---- Sends to objects ----------------------------------------------------------------

// A stand-in for a script instance: its messages start the handler of that
// name in its script, with the object as the first argument.
struct Behaviour {
    // The header comes first because the engine's object functions see only the handle and read
    // the type and reference count from its start.
    ObjectHeader header;
    // Only borrowed: no reference is taken when the object is made and none is given back when it
    // goes, so the script has to live longer than the object. Null makes an object that takes no
    // message.
    KvlHandle script;
};

// Doesn't run the handler itself. It leaves the script and handler number in the context's pending
// fields, sets the state to kStateCallPending and answers 1 for "taken"; the engine then makes the
// call. With no script or no such handler it answers 0 and has changed nothing.
int BehaviourMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *c = ExecOf(v);
    KvlHandle script = static_cast<Behaviour *>(KvlHandleData(h))->script;
    if (script == nullptr) return 0;
    int32_t handler = FindScriptHandler(c, script, message);
    if (handler < 0) return 0;
    c->pendingScript = script;
    c->pendingHandler = handler;
    c->pendingReceiver = nullptr;
    v->state = kStateCallPending;
    return 1;
}

const TypeMethodTable kBehaviourMethods = [] {
    // Value-initialised, so every entry not set below is null and not garbage.
    TypeMethodTable m{};
    m.callMethod = BehaviourMethod;
    m.callAncestor = MethodNotHandled;
    m.destroy = DisposeSimpleObject;
    return m;
}();

// The new object starts with one reference, which belongs to the caller and has to be released.
KvlHandle NewBehaviour(ExecContext *c, KvlHandle script) {
    KvlHandle h = NewSimpleObject(&c->values, &kBehaviourMethods, sizeof(Behaviour));
    static_cast<Behaviour *>(KvlHandleData(h))->script = script;
    return h;
}

// One script for the send and the service tests. Some handlers are wrong on purpose: the tooltip
// returns a number where a text is wanted, `fail` divides by zero, and the property description
// list mixes complete entries with ones that have no default.
const char kBehaviourScript[] =
    "on getPropertyDescriptionList me\n"
    "  return [#speed: [#default: 5, #format: #integer], #name: [#format: #string], \"size\": [#default: 2], #bad: 3]\n"
    "end\n"
    "on getBehaviorDescription me\n  return \"moves\"\nend\n"
    "on getBehaviorTooltip me\n  return 7\nend\n"
    "on runPropertyDialog me, v\n  return v + 1\nend\n"
    "on mouseUp me\n  put \"clicked\"\nend\n"
    "on fail me\n  x = 1 / 0\nend\n";

// Sends messages and events to an object that has a script and to one that has none, and checks
// that the caller's stack, accumulator and reference counts are as before, whether the message was
// taken or not.
TEST(Sends, MessagesToObjects) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle script = t.MustCompile(kBehaviourScript);
    ASSERT_NE(script, nullptr);
    KvlHandle object = NewBehaviour(t.ctx, script);
    KvlHandle deaf = NewBehaviour(t.ctx, nullptr);
    t.ctx->values.accumulator = IntegerValue(31);
    ScriptValue self = ObjectValue(object);
    // The object itself is the first argument, as a handler with `me` expects. The 9 arrives as
    // `v`, and runPropertyDialog returns 9 + 1 = 10.
    ScriptValue args[2] = {self, IntegerValue(9)};
    ScriptValue result = NullValue();
    int32_t error = -1;

    EXPECT_EQ(SendMessageToObject(t.ctx, object, InternCName("runPropertyDialog"), 2, args, &result, &error), 1);
    EXPECT_EQ(t.Text(result), "10");
    EXPECT_EQ(error, 0);

    // Not taken: stack depth and accumulator exactly as before.
    EXPECT_EQ(SendMessageToObject(t.ctx, deaf, InternCName("runPropertyDialog"), 2, args, &result, &error), 0);
    EXPECT_EQ(SendMessageToObject(t.ctx, object, InternCName("nothingLikeThis"), 2, args, nullptr, &error), 0);
    EXPECT_EQ(SendMessageToObject(t.ctx, nullptr, InternCName("mouseUp"), 1, args, nullptr, &error), 0);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 31);
    // After one send that was taken and others that were not, the count is back at 1: neither the
    // call nor the arguments may keep a reference to the object.
    EXPECT_EQ(ObjectHeaderOf(object)->refCount, 1);

    // A handler that fails still counts as taken, so the answer is 1 and the division by zero
    // comes back through `error`.
    EXPECT_EQ(SendMessageToObject(t.ctx, object, InternCName("fail"), 1, args, nullptr, &error), 1);
    EXPECT_EQ(error, 6);
    t.ctx->values.errorNumber = 0;
    EXPECT_EQ(t.ctx->values.state, 0);

    EXPECT_EQ(SendEventToScriptObject(t.ctx, object, 2), 1);
    EXPECT_EQ(Out(t), "-- \"clicked\"\n");
    EXPECT_EQ(SendEventToScriptObject(t.ctx, object, 1), 0);
    // Event 0 has no symbol, so there is no message to send. Unlike RunScriptEventHandler, this
    // call doesn't read 0 as "the first handler".
    EXPECT_EQ(SendEventToScriptObject(t.ctx, object, 0), 0);

    // The first slot of the record is the place of the receiver, not an argument of the caller's
    // own. Whatever it held, here an integer, it is null after the send.
    ScriptValue record[1] = {IntegerValue(0)};
    ScriptMessageRecord message{InternCName("mouseUp"), 1, record};
    EXPECT_EQ(SendMessageRecord(t.ctx, object, &message, nullptr, &error), 1);
    EXPECT_EQ(record[0].type, kValueNull);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
    EXPECT_EQ(ValueInt(t.ctx->values.accumulator), 31);

    ReleaseObjectHandle(t.ctx, object);
    ReleaseObjectHandle(t.ctx, deaf);
    t.Stop();
}

// The services a host uses on a behaviour, each tried on an object whose script answers and on one
// without a script, which must give null or 0 and no error.
TEST(Behaviours, Services) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle script = t.MustCompile(kBehaviourScript);
    ASSERT_NE(script, nullptr);
    KvlHandle object = NewBehaviour(t.ctx, script);
    KvlHandle deaf = NewBehaviour(t.ctx, nullptr);

    KvlHandle defaults = BuildBehaviorDefaults(t.ctx, object);
    ASSERT_NE(defaults, nullptr);
    // #name has no default and #bad no description list: both left out; "size" became a symbol.
    EXPECT_EQ(HandleText(ObjectToStringHandle(t.ctx, defaults)), "[#speed: 5, #size: 2]");
    ReleaseObjectHandle(t.ctx, defaults);
    EXPECT_EQ(BuildBehaviorDefaults(t.ctx, deaf), nullptr);
    EXPECT_EQ(GetPropertyDescriptionList(t.ctx, deaf).type, kValueNull);

    EXPECT_EQ(HandleText(GetBehaviorText(t.ctx, object, 1)), "moves");
    // The last argument chooses the text: 1 is the description, 0 the tooltip.
    EXPECT_EQ(GetBehaviorText(t.ctx, object, 0), nullptr); // the tooltip is a number
    EXPECT_EQ(t.ctx->values.errorNumber, 10);
    // The refused tooltip leaves both an error number and a state behind. Both are cleared, so
    // that the next calls don't begin in a failed context.
    t.ctx->values.errorNumber = 0;
    t.ctx->values.state = 0;
    EXPECT_EQ(GetBehaviorText(t.ctx, deaf, 1), nullptr);

    // The value goes in and comes out through the same variable: 4 becomes 5. An object that
    // doesn't take the message must leave it alone, so it is still 5 after the second call.
    ScriptValue value = IntegerValue(4);
    EXPECT_EQ(RunPropertyDialog(t.ctx, object, &value), 1);
    EXPECT_EQ(t.Text(value), "5");
    EXPECT_EQ(RunPropertyDialog(t.ctx, deaf, &value), 0);
    EXPECT_EQ(t.Text(value), "5");
    EXPECT_EQ(t.ctx->values.stackTop, 0);

    ReleaseObjectHandle(t.ctx, object);
    ReleaseObjectHandle(t.ctx, deaf);
    t.Stop();
}

// Applies initializer texts to an empty variable table and compares what was stored, what was
// answered and which alert was shown. Each row has an engine and a table of its own, so no
// variable or error passes from one to the next.
TEST(Behaviours, Initializers) {
    struct Row {
        const char *name;
        const char *text;
        // Not a sign of success: the two texts that end in alert 110 also answer 1, though nothing
        // is stored. Of these rows only the text without an opening bracket answers 0.
        int32_t answer;
        const char *variables; // "name=value;" for each stored, in name order
        int32_t alert;         // runtime error shown, -1 none
    };
    const Row rows[] = {
        {"TwoPlainIntegers", "[#a: 1, #b: 2]", 1, "a=1;b=2;", -1},
        // A name as a value is stored as its symbol: evaluating it would read a variable.
        {"NameValueByToken", "[#a: \"s\", b: zeta]", 1, "a=\"s\";b=#zeta;", -1},
        {"StringPropertyName", "[\"c\": 3.5]", 1, "c=3.5000;", -1},
        {"NegativeFallsBackToEvaluation", "[#a: 1, #b: -3]", 1, "a=1;b=-3;", -1},
        {"ExpressionFallsBack", "[#a: 1 + 2]", 1, "a=3;", -1},
        {"EmptyList", "[]", 1, "", -1},
        {"NoBracket", "#a: 1", 0, "", -1},
        {"PeriodInSymbol", "[#a.b: 1]", 1, "", 110},
        {"Unterminated", "[#a: -", 1, "", 110},
    };
    static int32_t alertNumber;
    static std::string alertLine;
    for (const Row &row : rows) {
        Engine t;
        ASSERT_TRUE(t.StartReal());
        alertNumber = -1;
        alertLine.clear();
        t.state.hooks.showErrorAlert = [](ExecContext *, KvlHandle, int32_t n, const uint8_t *line,
                                          const uint8_t *value) {
            alertNumber = n;
            // The line comes with its length in front and is copied by that length. It has to be
            // copied here, as nothing promises that the bytes outlive the hook.
            alertLine.assign(reinterpret_cast<const char *>(line + 1), line[0]);
            EXPECT_EQ(value[0], 0);
            return 1;
        };
        KvlHandle table = IdHashNewDefault();
        KvlHandle text = TextHandle(row.text);
        EXPECT_EQ(ApplyBehaviorInitializer(t.ctx, table, text), row.answer) << row.name;
        EXPECT_EQ(alertNumber, row.alert) << row.name;
        if (row.alert >= 0) {
            // The line shown is the whole initializer text, since there is no script line behind
            // the error.
            EXPECT_EQ(alertLine, row.text) << row.name;
        }
        std::string stored;
        // The names are asked for in a fixed order, so the joined string doesn't depend on how the
        // table orders its entries. A name that was not stored adds nothing.
        for (const char *n : {"a", "b", "c"}) {
            ScriptValue *slot = IdHashLookup(table, InternCName(n), false, nullptr);
            if (slot != nullptr) {
                stored += std::string(n) + "=" + t.Text(*slot) + ";";
            }
        }
        EXPECT_EQ(stored, row.variables) << row.name;
        // The text belongs to the caller and must keep its size: the characters plus the closing
        // zero that TextHandle added.
        EXPECT_EQ(KvlGetHandleSize(text), std::strlen(row.text) + 1);
        EXPECT_EQ(t.ctx->values.stackTop, 0) << row.name;
        ReleaseVariableTable(t.ctx, table);
        KvlDisposeHandle(text);
        t.ctx->values.errorNumber = 0;
        t.Stop();
    }
}

// ---- Inspection and helpers ------------------------------------------------------------

TEST(Inspection, ScriptsAndContexts) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    KvlHandle first = t.MustCompile("property p\non mouseDown\n  put 1\nend\non other a\n  put a\nend");
    KvlHandle second = t.MustCompile("on exitFrame\nend");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Scripts are numbered from 1 in the order they were compiled, which leaves 0 free for "no
    // script". GetContextScript is the way back from number to script.
    EXPECT_EQ(GetScriptNumber(t.ctx, first), 1);
    EXPECT_EQ(GetScriptNumber(t.ctx, second), 2);
    EXPECT_EQ(GetScriptNumber(t.ctx, nullptr), 0);
    EXPECT_EQ(GetContextScript(t.ctx, 1, 1), first);
    EXPECT_EQ(GetContextScript(t.ctx, 1, 2), second);
    EXPECT_EQ(GetContextScript(t.ctx, 0, 1), nullptr);
    EXPECT_EQ(GetContextScript(t.ctx, 1, 0), nullptr);
    EXPECT_EQ(GetContextScript(t.ctx, 1, 9), nullptr);
    EXPECT_EQ(GetContextScript(t.ctx, 7, 1), nullptr);

    EXPECT_EQ(GetScriptHandlerCount(t.ctx, first), 2);
    EXPECT_EQ(GetScriptHandlerCount(t.ctx, nullptr), 0);
    uint8_t name[256];
    int32_t start = -1, line = -1;
    GetScriptHandlerInfo(t.ctx, first, 1, name, &start, &line);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "other");
    EXPECT_EQ(start, HandlerRecordAt(first, 1)->startLine);
    EXPECT_GT(start, HandlerRecordAt(first, 0)->startLine);
    // A marker to show which outputs are written: for a handler index past the end, the name
    // becomes empty and the start 0, but `line` is not touched. A caller must not read it in that
    // case.
    line = -5;
    GetScriptHandlerInfo(t.ctx, first, 2, name, &start, &line);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(line, -5); // left as it was

    EXPECT_EQ(ScriptHasProperties(t.ctx, first), 1);
    EXPECT_EQ(ScriptHasProperties(t.ctx, second), 0);
    // The mask has a bit for each table event that the script handles. mouseDown, code 1, is the
    // lowest bit; the handler `other` is no event and adds none.
    EXPECT_EQ(GetScriptEventMask(t.ctx, first), 1u);
    EXPECT_EQ(ScriptHandlesEventMask(t.ctx, first, 1u), 1);
    EXPECT_EQ(ScriptHandlesEventMask(t.ctx, first, 2u), 0);
    EXPECT_EQ(ScriptHandlesEventMask(t.ctx, nullptr, ~0u), 0);
    EXPECT_EQ(ScriptIsEmpty(t.ctx, nullptr), 1);
    // A handler without a body is still a handler, so this script isn't empty; only one with
    // nothing but comments is.
    EXPECT_EQ(ScriptIsEmpty(t.ctx, second), 0);
    KvlHandle empty = t.MustCompile("-- nothing but a comment");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ScriptIsEmpty(t.ctx, empty), 1);
    SetScriptMemberRef(t.ctx, second, 0x20003);
    EXPECT_EQ(GetScriptMemberRef(t.ctx, second), 0x20003);
    t.Stop();
}

// The small functions a host uses to build and read lists without going through a script. Most of
// the checks are about who owns what: which calls give the caller a reference and what an index
// out of range leaves behind.
TEST(Helpers, ListsAndResults) {
    Engine t;
    ASSERT_TRUE(t.StartReal());
    EXPECT_EQ(GetTheResultText(t.ctx), nullptr);
    SetTheResult(t.ctx, IntegerValue(12));
    EXPECT_EQ(HandleText(GetTheResultText(t.ctx)), "12");
    EXPECT_EQ(t.Text(t.ctx->values.result), "12"); // the result itself stays
    SetTheResult(t.ctx, VoidValue());
    EXPECT_EQ(GetTheResultText(t.ctx), nullptr);

    // A stale error is planted first, as making a list has to clear it.
    t.ctx->values.errorNumber = 9;
    KvlHandle list = HostNewList(t.ctx);
    EXPECT_EQ(t.ctx->values.errorNumber, 0);
    ASSERT_NE(list, nullptr);
    ScriptValue text;
    ASSERT_TRUE(MakeStringFromCString(&t.ctx->values, "ab", &text));
    ListAppendValue(&t.ctx->values, list, &text);
    // The caller gives up its own reference right after appending. The item must still read "ab"
    // below, so the list has to hold one of its own.
    ReleaseValue(&t.ctx->values, text);
    ScriptValue n = IntegerValue(12);
    ListAppendValue(&t.ctx->values, list, &n);
    KvlHandle inner = HostNewList(t.ctx);
    HostListAppendObject(t.ctx, list, inner);
    EXPECT_EQ(HostListCount(t.ctx, list), 3);
    uint8_t out[256];
    HostListGetTextAt(t.ctx, list, 1, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), "ab");
    HostListGetTextAt(t.ctx, list, 2, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), "12");
    int32_t value = -1;
    EXPECT_EQ(HostListGetIntegerAt(t.ctx, list, 2, &value), 1);
    EXPECT_EQ(value, 12);
    // An index past the end answers 0, sets the output to 0 in place of the old 12, and leaves
    // error 63 on the context. The error and the state are then cleared by hand for the next
    // calls.
    EXPECT_EQ(HostListGetIntegerAt(t.ctx, list, 9, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(t.ctx->values.errorNumber, 63);
    t.ctx->values.errorNumber = 0;
    t.ctx->values.state = 0;
    // Item 1 is a string. Asking for it as an object answers null and no handle to release.
    EXPECT_EQ(HostListGetObjectAt(t.ctx, list, 1), nullptr);
    KvlHandle got = HostListGetObjectAt(t.ctx, list, 3);
    EXPECT_EQ(got, inner);
    // Two releases of the same list: this one returns the reference that HostListGetObjectAt gave,
    // the next one the reference from making the list.
    ReleaseObjectHandle(t.ctx, got);
    ReleaseObjectHandle(t.ctx, inner);

    KvlHandle props = HostNewPropList(t.ctx);
    ScriptValue key = SymbolValue(InternCName("k")), v = IntegerValue(3);
    EXPECT_EQ(HostPropListSetProp(t.ctx, props, &key, &v, 1), 1);
    ScriptValue back = VoidValue();
    EXPECT_EQ(HostPropListGetValue(t.ctx, props, &key, &back), 1);
    EXPECT_EQ(ValueInt(back), 3);
    ScriptValue entryKey, entryValue;
    HostPropListEntryAt(t.ctx, props, 1, &entryKey, &entryValue);
    EXPECT_EQ(ValueInt(entryKey), InternCName("k"));
    ScriptValue propValue = ObjectValue(props);
    EXPECT_EQ(ValueObjectHandle(t.ctx, &propValue), props);
    ScriptValue listValue = ObjectValue(list);
    // Only a property list gives its handle here; a plain list is an object too, but answers null.
    EXPECT_EQ(ValueObjectHandle(t.ctx, &listValue), nullptr);
    EXPECT_EQ(HandleText(ObjectToStringHandle(t.ctx, props)), "[#k: 3]");
    RetainObjectHandle(t.ctx, props);
    EXPECT_EQ(ObjectHeaderOf(props)->refCount, 2);
    ReleaseObjectHandle(t.ctx, props);
    // Two releases again, the first for the extra reference taken above and the second for the one
    // from HostNewPropList. One fewer would leak the list.
    ReleaseObjectHandle(t.ctx, props);
    ReleaseObjectHandle(t.ctx, list);

    char name[4];
    // The buffer has room for three characters and the closing zero, so "mouseUp" is cut to "mou".
    // The answer 0 tells the caller that the name didn't fit, and the text is still ended
    // properly.
    EXPECT_EQ(HostSymbolText(t.ctx, InternCName("mouseUp"), name, sizeof name), 0);
    EXPECT_STREQ(name, "mou");
    // The length is passed because the text need not end in a zero: two blanks and seven letters
    // make 9. The blanks in front are skipped.
    EXPECT_EQ(HostSymbolOfText(t.ctx, "  mouseUp", 9), 57);
    t.Stop();
}

} // namespace

// ---- The line a runtime error alert shows -----------------------------------------------

// The alert carries the text of the line that failed: the first line of a
// handler's body, a later one, and a line of the script's second handler.
TEST(RuntimeErrorAlert, ShowsTheLineThatFailed) {
    struct Row {
        const char *name;
        const char *script;
        const char *handler;
        const char *line;
    };
    // Every row ends in a division by zero, so only the line differs. In ThirdRepeatedCall f(5) is
    // 12 / 2 and f(4) is 12 / 1, and only f(3) divides by 0; DeepestLevel fails when n has come
    // down from 30 to 0.
    static const Row rows[] = {
        {"FirstBodyLine", "on main\n  put 1 / 0\n  put 2\nend", "main", "  put 1 / 0"},
        {"LaterLine", "on main\n  k = 4\n  d = k - 4\n  put 12 / d\nend", "main", "  put 12 / d"},
        {"ReturnLine", "on main\n  d = 0\n  return 12 / d\nend", "main", "  return 12 / d"},
        {"SecondHandler", "on first\n  put 1\nend\n\non main\n  x = 1\n  put x / 0\nend", "main", "  put x / 0"},
        {"CalledHandler", "on main\n  put 1\n  put half(0)\nend\non half n\n  return 6 / n\nend", "main",
         "  return 6 / n"},
        // The deepest level of a recursion, and the third of three calls that
        // fails in its first instructions.
        {"DeepestLevel",
         "on main\n  put down(30)\nend\non down n\n  if n = 0 then return 1 / n\n  return down(n - 1) + 1\nend", "main",
         "  if n = 0 then return 1 / n"},
        {"ThirdRepeatedCall",
         "on main\n  put g()\nend\non g\n  return f(5) + f(4) + f(3)\nend\non f n\n  return 12 / (n - 3)\nend", "main",
         "  return 12 / (n - 3)"},
    };
    // Static because the hooks below are captureless functions. They keep their values from row to
    // row, so each row resets them before it runs.
    static std::string alertLine;
    static int32_t alertNumber;
    static std::string scriptText;
    for (const Row &row : rows) {
        Engine t;
        ASSERT_TRUE(t.StartReal());
        alertLine.clear();
        alertNumber = -1;
        scriptText = ScriptEngine::ParloText(row.script);
        // Gives the engine the script's source, from which the line for the alert is taken. Each
        // call makes a new handle and sets `owned` to 1, so the engine never holds on to the
        // static string itself.
        t.state.hooks.scriptText = [](ExecContext *, KvlHandle, int32_t *owned) -> KvlHandle {
            *owned = 1;
            // Here the handle is exactly as long as the text, without a closing zero, unlike the
            // handles from TextHandle: whoever reads it has to go by the handle's size.
            KvlHandle h = KvlNewHandle(scriptText.size());
            if (h != nullptr) std::memcpy(KvlHandleData(h), scriptText.data(), scriptText.size());
            return h;
        };
        t.state.hooks.showErrorAlert = [](ExecContext *, KvlHandle, int32_t n, const uint8_t *line, const uint8_t *) {
            alertNumber = n;
            alertLine.assign(reinterpret_cast<const char *>(line + 1), line[0]);
            return 1;
        };
        KvlHandle script = t.MustCompile(row.script);
        ASSERT_NE(script, nullptr) << row.name;
        ASSERT_TRUE(t.Run(script, row.handler)) << row.name;
        EXPECT_EQ(alertNumber, 6) << row.name;
        // The line is expected as it stands in the source, with its two leading blanks and without
        // the line end.
        EXPECT_EQ(alertLine, row.line) << row.name;
        t.ctx->values.errorNumber = 0;
        t.Stop();
    }
}
