// Method calls that an object's type answers with a quick body must print,
// fail and keep references exactly as its general call-method does, on
// every path: a call site that sees another type, a body that declines, a
// message with no quick body, argument counts the body does not take,
// arguments that own values, and objects held by the call alone.
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"

#include "script_fixture.h"

namespace {

// Two test types. `bump(n, ...)` answers 1000 plus the sum of its integer
// arguments on both; only the first type has a quick body, for a single
// integer and for an integer with one more argument of any kind (ignored,
// as the general method ignores anything but integers), and it declines a
// negative integer.
int32_t g_quickCalls = 0, g_generalCalls = 0, g_destroyed = 0;
SymbolId g_bump = -1;

int BumpGeneral(ValueContext *ctx, KvlHandle, SymbolId message) {
    if (message != g_bump) return 0;
    ++g_generalCalls;
    int32_t sum = 1000;
    for (int32_t i = 2; i <= BuiltinArgCount(ctx); ++i)
        if (BuiltinArg(ctx, i)->type == kValueInteger) sum += ValueInt(*BuiltinArg(ctx, i));
    ScriptValue result = IntegerValue(sum);
    ReturnFromBuiltin(ctx, &result);
    return 1;
}
void CountDestroy(ValueContext *ctx, KvlHandle h) {
    ++g_destroyed;
    DisposeSimpleObject(ctx, h);
}
SymbolId TestIlk(ValueContext *, KvlHandle) { return InternCName("tester"); }
void NoDescribe(ValueContext *, KvlHandle, DescribeSinkFn, void *) {}

const TypeMethodTable kQuickType = {TestIlk,         BumpGeneral,      MethodNotHandled,        CountDestroy,
                                    NoDescribe,      MethodNoInteger,  MethodNoProperty,        MethodNoTellBegin,
                                    MethodNoTellEnd, MethodNotHandled, MethodNoOperator,        DotPropertyByProperty,
                                    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
                                    WriteVoid,       nullptr};
const TypeMethodTable kPlainType = {TestIlk,         BumpGeneral,      MethodNotHandled,        CountDestroy,
                                    NoDescribe,      MethodNoInteger,  MethodNoProperty,        MethodNoTellBegin,
                                    MethodNoTellEnd, MethodNotHandled, MethodNoOperator,        DotPropertyByProperty,
                                    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
                                    WriteVoid,       nullptr};

int QuickBump(ValueContext *, KvlHandle, const ScriptValue *args, int32_t count, ScriptValue *result) {
    if ((count != 2 && count != 3) || args[1].type != kValueInteger || ValueInt(args[1]) < 0) return 0;
    ++g_quickCalls;
    *result =
        IntegerValue(1000 + ValueInt(args[1]) + (count == 3 && args[2].type == kValueInteger ? ValueInt(args[2]) : 0));
    return 1;
}
QuickMethodFn QuickLookup(SymbolId message) { return message == g_bump ? QuickBump : nullptr; }

// quickOne() and plainOne(): a new object of each type, held by the call's
// answer alone.
void NewQuick(ExecContext *c) {
    KvlHandle h = NewSimpleObject(&c->values, &kQuickType, sizeof(ObjectHeader));
    ScriptValue v = h != nullptr ? ObjectValue(h) : VoidValue();
    ReturnFromBuiltin(&c->values, &v);
}
void NewPlain(ExecContext *c) {
    KvlHandle h = NewSimpleObject(&c->values, &kPlainType, sizeof(ObjectHeader));
    ScriptValue v = h != nullptr ? ObjectValue(h) : VoidValue();
    ReturnFromBuiltin(&c->values, &v);
}

struct Row {
    const char *name;
    const char *script;
    const char *output;
    int32_t error;
    int32_t quickCalls; // on the translated path; the other paths make none
    int32_t destroyed;  // objects gone by the end of the run
};

const Row kRows[] = {
    // One site sees the quick type, the plain type, then the quick type again.
    {"OtherTypeAtOneSite",
     "global gQ, gP\non main\n  gQ = quickOne()\n  gP = plainOne()\n  repeat with o in [gQ, gP, gQ]\n"
     "    put o.bump(5)\n  end repeat\nend",
     "-- 1005\n-- 1005\n-- 1005\n", -1, 2, 0},
    // A negative argument: the body declines and the general method answers.
    {"BodyDeclines",
     "global gQ\non main\n  gQ = quickOne()\n  repeat with n = -1 to 1\n    put gQ.bump(n)\n  end repeat\nend",
     "-- 999\n-- 1000\n-- 1001\n", -1, 2, 0},
    // A message neither type answers, after quick calls at another site.
    {"MessageMissing", "global gQ\non main\n  gQ = quickOne()\n  put gQ.bump(1)\n  put gQ.zap(1)\nend", "-- 1001\n", 5,
     1, 0},
    // Argument counts the body does not take go to the general method.
    {"OtherCounts",
     "global gQ\non main\n  gQ = quickOne()\n  put gQ.bump(1, 2)\n  put gQ.bump()\n  put gQ.bump(1, 2, 3)\nend",
     "-- 1003\n-- 1000\n-- 1006\n", -1, 1, 0},
    // An owning argument kept by a variable loses only the call's reference;
    // one made for the call (held by it alone) takes the general return; the
    // object given twice loses both references.
    {"OwningArguments",
     "global gQ, gL\non main\n  gQ = quickOne()\n  gL = [1, 2]\n  repeat with k = 1 to 2\n"
     "    put gQ.bump(k, gL), gQ.bump(k, [3]), gQ.bump(k, gQ)\n  end repeat\nend",
     "-- 1001 1001 1001\n-- 1002 1002 1002\n", -1, 4, 0},
    // The object held by the call alone: the general method runs and the
    // object goes when it returns.
    {"ObjectOfTheCallAlone", "on main\n  repeat with k = 1 to 2\n    put quickOne().bump(k)\n  end repeat\nend",
     "-- 1001\n-- 1002\n", -1, 0, 2},
    // The command form leaves the answer as the result, also over an old
    // result that owns a value (an object, released then).
    {"CommandForm",
     "global gQ\non main\n  gQ = quickOne()\n  gQ.bump(4)\n  put the result\n  quickOne\n"
     "  gQ.bump(6)\n  put the result\nend",
     "-- 1004\n-- 1006\n", -1, 1, 1},
};

TEST(QuickMethods, AnswerAsTheGeneralMethodOnEveryPath) {
    SetQuickMethods(&kQuickType, QuickLookup);
    static const BuiltinSpec kMakers[] = {
        {"quickOne", reinterpret_cast<void *>(&NewQuick), 0, "*"},
        {"plainOne", reinterpret_cast<void *>(&NewPlain), 0, "*"},
    };
    for (const Row &row : kRows) {
        for (const PathRun &path : kPaths) {
            SCOPED_TRACE(std::string(row.name) + " (" + path.label + ")");
            g_quickCalls = g_generalCalls = g_destroyed = 0;
            ScriptEngine t;
            ASSERT_TRUE(StartOnPath(t, path.path));
            g_bump = InternCName("bump");
            ASSERT_NE(RegisterBuiltins(&t.state, kMakers, 2), 0);
            KvlHandle script = nullptr;
            ASSERT_EQ(t.Compile(row.script, &script), 0) << LastRefusedScriptMessage();
            ASSERT_TRUE(t.Run(script, "main"));
            SetExecutionPath(kPathTranslated);
            ExpectRunOutcome(t, row.name, row.output, row.error);
            EXPECT_EQ(g_quickCalls, path.path == kPathTranslated ? row.quickCalls : 0);
            EXPECT_EQ(g_destroyed, row.destroyed);
            // What the globals hold keeps one reference each: the variable's.
            for (const char *name : {"gQ", "gP", "gL"}) {
                const ScriptValue *held = IdHashFind(t.state.globals, InternCName(name));
                if (held == nullptr || held->type != kValueObject) continue;
                EXPECT_EQ(ObjectHeaderOf(ValueHandle(*held))->refCount, 1) << name;
            }
            t.Stop();
        }
    }
}

} // namespace
