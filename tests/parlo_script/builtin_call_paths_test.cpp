// Built-ins that the translated loop calls straight from a call by name: what
// the call can change (the name's binding, the stack, the position an error
// reports) and the arguments it takes away must come out as they do on the
// byte loop and the handler table. Every case runs on the three paths.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/trace_debug.h"

#include "platform/memory.h"
#include "script_fixture.h"

namespace {

std::string Lines(const ScriptEngine &t) {
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    return out;
}

// Function-form calls of every count, straight calls and those that must
// take the general way: a first argument that is an object (with one
// argument it is the value on top), a count the signature refuses after the
// same built-in fitted another count, arguments that own something.
struct PathCase {
    const char *name;
    const char *parent; // kept in gA, or null
    const char *script;
    const char *output;
    int32_t error;
};

const PathCase kCalls[] = {
    {"CountsZeroToFour", nullptr,
     "on main\n  repeat with i = 1 to 3\n    put random(1) + abs(0 - i) + power(i, 2) + length(chars(\"abcdef\", i, 5))"
     " + max(i, 7, 2, 5)\n    put rect(i, 2, 3, 4)\n  end repeat\nend",
     "-- 15.0000\n-- rect(1, 2, 3, 4)\n-- 18.0000\n-- rect(2, 2, 3, 4)\n-- 23.0000\n-- rect(3, 2, 3, 4)\n", -1},
    // The same built-in from two sites with two counts: each count is checked
    // for itself, so the one the signature refuses still fails.
    {"SecondCountRefusedAfterTheFirstFitted", nullptr,
     "on main\n  repeat with i = 1 to 2\n    put abs(0 - i)\n    if i = 2 then put abs(i, i, i)\n  end repeat\nend",
     "-- 1\n-- 2\n", 21},
    {"NoArgumentsRefused", nullptr,
     "on main\n  repeat with i = 1 to 2\n    put abs(0 - i)\n  end repeat\n  put abs()\nend", "-- 1\n-- 2\n", 21},
    // Arguments that own something are released by the general return; the
    // values made in the loop must neither leak nor die early.
    {"OwningArguments", nullptr,
     "on main\n  s = 0\n  L = [4, -5]\n  repeat with i = 1 to 4\n    t = string(i * 11)\n    s = s + length(t & \"x\") "
     "+ abs(L)"
     " + count([i, i])\n    put max(L) & \"/\" & max([i, 2]) & \"/\" & chars(t, 1, 1)\n  end repeat\n  put s\n  put "
     "L\nend",
     "-- \"4/2/1\"\n-- \"4/2/2\"\n-- \"4/3/3\"\n-- \"4/4/4\"\n-- 20\n-- [4, -5]\n", -1},
    // An object first with one argument (the value on top when the call
    // begins) and with three: the message reaches the parent's handler.
    {"ObjectFirstWithOneAndThreeArguments",
     "property n\non new me, k\n  n = k\n  return me\nend\non abs me\n  return n * 100\nend\n"
     "on chars me, a, b\n  return n + a * b\nend",
     "global gA\non main\n  c = new(gA, 7)\n  repeat with i = 1 to 2\n    put abs(0 - i) + abs(c)\n    put chars(c, i, "
     "3) & chars(\"xyz\", i, 3)\n"
     "  end repeat\nend",
     "-- 701\n-- \"10xyz\"\n-- 702\n-- \"13yz\"\n", -1},
    // A call's result with a constant, added to or subtracted from the value
    // below it and stored, as `s = s + abs(x) mod 10` makes it: integers
    // wrap; a float, a text or a list on either side, and a divisor 0, take
    // the statement through the table; the slot stored may hold a list.
    {"ResultWithAConstantAddedAndStored", nullptr,
     "on main\n  s = 0\n  t = 100\n  w = [1]\n  repeat with i = 1 to 6\n    s = s + abs(i - 4) mod 10\n"
     "    t = t - abs(i) * 3\n    w = i + abs(0 - i) / 2\n  end repeat\n  put s & \"/\" & t & \"/\" & w\n"
     "  m = 2147483647\n  m = m + abs(-1) * 1\n  put m\n  m = m - abs(1) * 1\n  put m\nend",
     "-- \"9/37/9\"\n-- -2147483648\n-- 2147483647\n", -1},
    {"ResultWithAConstantOffTheFastPath", nullptr,
     "on main\n  s = \"2\"\n  s = s + abs(-3) * 2\n  put s\n  f = 1\n  f = f + abs(-2.5) * 2\n  put f\n"
     "  L = [1]\n  L = L + abs(1) * 2\n  put L\n  v = 0\n  v = v - abs(7) mod 0\n  put v\n  v = v + abs(7) / 0\n  put "
     "v\nend",
     "-- 8.0000\n-- 6.0000\n-- [3]\n-- 0\n", 6},
};

// Runs a case on every path and checks its lines, its runtime error, the
// stack and that it leaves no block behind (after one run first: what a
// process makes on first use, such as what its first error report needs,
// lasts).
void RunCaseOnPath(const PathCase &row, const PathRun &path) {
    ScriptEngine t;
    ASSERT_TRUE(StartOnPath(t, path.path));
    if (row.parent != nullptr) {
        ASSERT_TRUE(CompileParentInto(t, "gA", row.parent)) << row.name;
    }
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(row.script, &compiled), 0) << row.name << ": " << LastRefusedScriptMessage();
    ASSERT_TRUE(t.Run(compiled, "main"));
    SetExecutionPath(kPathTranslated);
    ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, row.error);
    t.Stop();
}

void ExpectCaseOnEveryPath(const PathCase &row) {
    RunCaseOnPath(row, kPaths[0]);
    for (const PathRun &path : kPaths) {
        size_t blocks = KvlBlocksInUse();
        RunCaseOnPath(row, path);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name << " (" << path.label << ")";
    }
}

class BuiltinCallPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(BuiltinCallPaths, RunAlikeOnEveryPath) { ExpectCaseOnEveryPath(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, BuiltinCallPaths, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// An error raised inside a built-in called from the loop reports the
// call's own line, after the same site has called it without error.
TEST(BuiltinCallErrors, KeepTheLineOfTheCall) {
    static std::vector<int32_t> reports;
    static int32_t line;
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        reports.clear();
        line = -1;
        t.state.hooks.reportError = [](ExecContext *c, int32_t base, int32_t n) {
            if (base == 2600) return;
            reports.push_back(n);
            line = SourceLineOfFrame(&c->frame, 1);
        };
        KvlHandle compiled = nullptr;
        ASSERT_EQ(t.Compile("on main\n  s = 0\n  repeat with i = 1 to 3\n    s = s + abs(i)\n    w = i\n"
                            "    if i = 3 then w = \"v\"\n    put chars(\"abc\", 1, w)\n  end repeat\n  put s\nend",
                            &compiled),
                  0)
            << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(compiled, "main"));
        SetExecutionPath(kPathTranslated);
        EXPECT_EQ(Lines(t), "-- \"a\"\n-- \"ab\"\n") << path.label;
        EXPECT_EQ(reports, std::vector<int32_t>{7}) << path.label; // Integer expected
        EXPECT_EQ(line, 6) << path.label;                          // counted from 0, the `on main` line
        EXPECT_EQ(t.ctx->values.stackTop, 0) << path.label;
        t.Stop();
    }
}

// A built-in that makes a handler of the same name (a script compiled into
// the context): the next call from the same site, in the same run of the
// loop, reaches the handler and no longer the built-in.
ScriptEngine *gRebinding = nullptr;

void DefineAbsHandler(ExecContext *c) {
    KvlHandle made = nullptr;
    int32_t error = gRebinding->Compile("on abs n\n  return n * 1000\nend", &made);
    if (error != 0) RaiseError(&c->values, 3);
    ReturnFromBuiltin(&c->values, nullptr);
}

TEST(BuiltinCallNames, ReboundBetweenTwoCallsFromOneSite) {
    static const BuiltinSpec kDefine[] = {{"defineAbs", reinterpret_cast<void *>(&DefineAbsHandler), 0, "*"}};
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        ASSERT_EQ(RegisterBuiltins(&t.state, kDefine, 1), 1);
        gRebinding = &t;
        KvlHandle compiled = nullptr;
        ASSERT_EQ(t.Compile("on main\n  repeat with i = 1 to 4\n    put abs(0 - i)\n    if i = 2 then defineAbs()\n"
                            "  end repeat\nend",
                            &compiled),
                  0)
            << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(compiled, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- 1\n-- 2\n-- -3000\n-- -4000\n", -1);
        gRebinding = nullptr;
        t.Stop();
    }
}

} // namespace
