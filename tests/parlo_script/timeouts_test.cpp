// Timeout objects made by scripts: `timeout(name)` and `new`, their
// properties, firing from the idle pass under a settable clock, the frame
// messages passed to their targets and the purge when the movie stops. The
// engine's timeout-list hooks stand in for the player here: the list is the
// test's, made on first use. Each row runs `main`, then a list of steps:
//   fire@N   the clock reads N milliseconds and the idle pass runs
//   send:M   message M goes to the targets of the list
//   purge    the movie stops: timeouts that are not persistent leave the list
//   run:H    the movie script's handler H runs
//   collect  a collection pass runs (the list is held for it, as the player holds its own)
#include <gtest/gtest.h>
#include <sstream>

#include "parlo/engine/builtins.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/timeouts.h"

#include "script_fixture.h"

namespace {

int32_t g_now = 0;
KvlHandle g_list = nullptr;

int32_t TestMilliseconds(ExecContext *) { return g_now; }

int TestGetTimeOutList(ExecContext *context, ScriptValue *out) {
    if (g_list == nullptr) g_list = NewList(&context->values, 0);
    if (g_list == nullptr) return 0;
    *out = ObjectValue(g_list);
    RetainValue(&context->values, out);
    return 1;
}

void WalkTestList(void *, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    if (g_list == nullptr) return;
    ScriptValue list = ObjectValue(g_list);
    visit(ctx, &list, visitArg);
}

int TestSetTimeOutList(ExecContext *context, const ScriptValue *value) {
    KvlHandle old = g_list;
    g_list = nullptr;
    if (value->type == kValueObject && value->data != 0) {
        g_list = ValueHandle(*value);
        RetainObjectHandle(context, g_list);
    }
    if (old != nullptr) ReleaseObjectHandle(context, old);
    return 1;
}

struct TimeoutCase {
    const char *name;
    const char *parent; // gA, or null
    const char *script;
    const char *steps;
    const char *output;
    int32_t error; // -1 none
};

const TimeoutCase kCases[] = {
    {"ANameGivesANewTimeoutUntilOneIsInTheList", nullptr,
     "on main\n  a = timeout(\"t\")\n  b = timeout(\"t\")\n  put a = b\n  put ilk(a)\n  put a\n"
     "  put count(the timeOutList)\n  new(a, 100, #tick)\n  put timeout(\"T\") = a\n  put timeout(1) = a\n"
     "  put count(the timeOutList)\n  new(a, 200, #tick)\n  put count(the timeOutList)\nend",
     "", "-- 0\n-- #timeout\n-- timeOut(\"t\")\n-- 0\n-- 1\n-- 1\n-- 1\n-- 1\n", -1},
    {"FiresEachPeriodInTheMovieScripts", nullptr,
     "on main\n  new(timeout(\"beat\"), 100, #tick)\nend\n"
     "on tick target, t\n  put \"tick\" && t.name && voidp(target)\nend",
     "fire@50 fire@100 fire@150 fire@199 fire@200 fire@450",
     "-- \"tick beat 1\"\n-- \"tick beat 1\"\n-- \"tick beat 1\"\n", -1},
    {"AnObjectTargetTakesTheCallAndTheFrameMessages",
     "property hits\non new me\n  hits = 0\n  return me\nend\n"
     "on tick me, t\n  hits = hits + 1\n  put \"child tick\" && hits && t.name\nend\n"
     "on exitFrame me, t\n  put \"child exitFrame\" && t.name\nend",
     "global gA, gKeep\non main\n  timeout(\"x\").new(100, #tick, new(gA))\n  new(timeout(\"plain\"), 100, "
     "#tick)\nend\n"
     "on tick target, t\n  put \"movie tick\" && t.name\nend\n"
     "on exitFrame\n  put \"movie exitFrame\"\nend",
     "fire@100 send:exitFrame send:prepareFrame fire@200",
     "-- \"movie tick plain\"\n-- \"child tick 1 x\"\n-- \"child exitFrame x\"\n-- \"movie tick plain\"\n"
     "-- \"child tick 2 x\"\n",
     -1},
    {"PeriodZeroNeverFiresUntilThePeriodIsSet", nullptr,
     "on main\n  new(timeout(\"z\"), 0, #tick)\nend\n"
     "on start\n  timeout(\"z\").period = 50\nend\n"
     "on tick target, t\n  put \"tick\" && t.name\nend",
     "fire@500 run:start fire@540 fire@550", "-- \"tick z\"\n", -1},
    {"AHandlerThatForgetsItsOwnTimeoutDoesNotBreakTheWalk", nullptr,
     "on main\n  new(timeout(\"a\"), 10, #tick)\n  new(timeout(\"b\"), 10, #drop)\nend\n"
     "on drop target, t\n  forget(t)\n  put \"dropped\" && t.name\nend\n"
     "on tick target, t\n  put \"tick\" && t.name && count(the timeOutList)\nend",
     "fire@10 fire@20", "-- \"dropped b\"\n-- \"tick a 1\"\n-- \"tick a 1\"\n", -1},
    {"AHandlerThatEmptiesTheListEndsTheWalk", nullptr,
     "on main\n  new(timeout(\"a\"), 10, #tick)\n  new(timeout(\"b\"), 10, #clear)\nend\n"
     "on clear target, t\n  forget(timeout(\"a\"))\n  forget(t)\n  put \"cleared\"\nend\n"
     "on tick target, t\n  put \"tick\" && t.name\nend",
     "fire@10 fire@20", "-- \"cleared\"\n", -1},
    // The walk goes from the last timeout: b's handler fails first, its
    // error is reported once, and a still fires, on every pass.
    {"AnErrorInAHandlerIsReportedAndTheWalkGoesOn", nullptr,
     "on main\n  new(timeout(\"a\"), 10, #tick)\n  new(timeout(\"b\"), 10, #bad)\nend\n"
     "on bad target, t\n  put \"bad\" && t.name\n  noSuchHandler(t)\n  put \"not reached\"\nend\n"
     "on tick target, t\n  put \"tick\" && t.name\nend",
     "fire@10", "-- \"bad b\"\n-- \"tick a\"\n", 4},
    // A handler that calls others: their returns go back into it, and its
    // own return ends the call from the pass.
    {"AHandlerThatCallsOthersGetsTheirAnswers", nullptr,
     "on main\n  new(timeout(\"a\"), 10, #tick)\nend\n"
     "on tick target, t\n  global gN\n  gN = gN + twice(3)\n  bump\n  put \"tick\" && gN && t.name\nend\n"
     "on twice n\n  return n * 2\nend\n"
     "on bump\n  global gN\n  gN = gN + 1\nend",
     "fire@10 fire@20", "-- \"tick 7 a\"\n-- \"tick 14 a\"\n", -1},
    {"ForgetOutsideTheListChangesNothing", nullptr,
     "on main\n  new(timeout(\"in\"), 10, #tick)\n  forget(timeout(\"out\"))\n  put count(the timeOutList)\nend", "",
     "-- 1\n", -1},
    {"StoppingKeepsOnlyThePersistentOnes", nullptr,
     "on main\n  new(timeout(\"drop\"), 10, #tick)\n  t = new(timeout(\"keep\"), 10, #tick)\n  t.persistent = 1\nend\n"
     "on report\n  put the timeOutList\nend",
     "purge run:report", "-- [timeOut(\"keep\")]\n", -1},
    {"Properties", nullptr,
     "on main\n  t = new(timeout(\"p\"), 100, #tick, [1])\n  put t.period && t.time && t.persistent\n"
     "  put t.timeOutHandler && t.name && t.target\n  t.time = 5\n  t.timeOutHandler = #other\n  t.name = \"q\"\n"
     "  t.target = 7\n  put t.time && t.timeOutHandler && t.target && timeout(\"q\").name\nend",
     "", "-- \"100 1100 0\"\n-- \"tick p [1]\"\n-- \"5 other 7 q\"\n", -1},
    // A timeout that is its own target stays while the list holds it: the
    // pass frees nothing, and when it fires its handler (`forget`) reaches
    // the timeout itself.
    {"ALiveTimeoutThatTargetsItselfOutlivesAPassAndFires", nullptr,
     "on main\n  t = timeout(\"me\")\n  new(t, 10, #forget, t)\nend\n"
     "on report\n  put the timeOutList && (timeout(\"me\").target = timeout(\"me\"))\nend",
     "collect run:report fire@10 run:report", "-- \"[timeOut(\"me\")] 1\"\n-- \"[] 0\"\n", -1},
    // A handler that drops every other holder of its timeout, of its
    // target and of the list, then runs a pass: the walk still holds all
    // three, so nothing is freed under it.
    {"AHandlerThatDropsEverythingAndCollectsLeavesTheWalkWhole",
     "property n\non new me\n  return me\nend\n"
     "on tick me, t\n  t.target = 0\n  forget(t)\n  t = 0\n  me = 0\n  the timeOutList = 0\n"
     "  put sweep().free()\nend",
     "global gA\non main\n  new(timeout(\"w\"), 10, #tick, new(gA))\nend", "fire@10", "-- 0\n", -1},
    {"ThePeriodNeedsAnInteger", nullptr, "on main\n  new(timeout(\"e\"), \"x\", #tick)\nend", "", "", 7},
    {"TheHandlerNeedsASymbol", nullptr, "on main\n  new(timeout(\"e\"), 10, \"tick\")\nend", "", "", 11},
    {"AnIndexPastTheList", nullptr, "on main\n  put timeout(1)\nend", "", "", 60},
    {"ANameMustBeAString", nullptr, "on main\n  put timeout(#e)\nend", "", "", 10},
    {"SettingTheNameNeedsAString", nullptr, "on main\n  timeout(\"e\").name = 5\nend", "", "", 10},
    {"SettingTheHandlerNeedsASymbol", nullptr, "on main\n  timeout(\"e\").timeOutHandler = \"x\"\nend", "", "", 11},
    {"TheListCanBeClearedButNotSetToOne", nullptr,
     "on main\n  new(timeout(\"a\"), 10, #tick)\n  the timeOutList = 0\n  put count(the timeOutList)\n"
     "  the timeOutList = 1\nend",
     "", "-- 0\n", 13},
};

// An engine with the real built-ins, the test clock and the test's timeout
// list (a root of the collector, as the player's list is), on one path.
bool StartWithTestList(ScriptEngine &t, int32_t path) {
    if (!t.Start() || RegisterLanguageBuiltins(&t.state) != 1) return false;
    t.state.hooks.milliseconds = TestMilliseconds;
    t.state.hooks.getTimeOutList = TestGetTimeOutList;
    t.state.hooks.setTimeOutList = TestSetTimeOutList;
    if (AddRootHolder(t.ctx->values.engine, WalkTestList, nullptr) != 1) return false;
    SetExecutionPath(path);
    return true;
}

class Timeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeouts, PrintWhatTheirHandlersSay) {
    const TimeoutCase &row = GetParam();
    for (const PathRun &path : kPaths) {
        g_now = 1000;
        ScriptEngine t;
        ASSERT_TRUE(StartWithTestList(t, path.path));
        if (row.parent != nullptr) {
            KvlHandle parent = nullptr;
            ASSERT_EQ(t.Compile(row.parent, &parent, 0), 0) << row.name;
            ScriptValue value = ObjectValue(parent);
            ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName("gA"), &value), 1);
        }
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(script, "main"));
        std::istringstream steps(row.steps);
        std::string step;
        while (steps >> step) {
            if (step.rfind("fire@", 0) == 0) {
                g_now = 1000 + std::stoi(step.substr(5));
                TimeoutListFire(t.ctx, g_list);
            } else if (step.rfind("send:", 0) == 0) {
                TimeoutListSendToTargets(t.ctx, g_list, InternCName(step.substr(5).c_str()));
            } else if (step == "purge") {
                TimeoutListPurgeTransient(t.ctx, g_list);
            } else if (step == "collect") {
                CollectGarbage(&t.ctx->values);
            } else if (step.rfind("run:", 0) == 0) {
                ASSERT_TRUE(t.Run(script, step.substr(4).c_str())) << step;
            } else {
                FAIL() << "step " << step;
            }
        }
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, row.error);
        if (g_list != nullptr) ReleaseObjectHandle(t.ctx, g_list);
        g_list = nullptr;
        t.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Timeouts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimeoutCase> &info) {
                             return std::string(info.param.name);
                         });

// Timeouts that hold themselves, left with nothing else holding them: a
// pass frees every block the handler made and the collectable count comes
// back to where it was.
struct CycleCase {
    const char *name;
    const char *make; // body of `make`
    int32_t freed;    // objects the pass frees
};

const CycleCase kCycles[] = {
    {"TargetsItselfAndIsForgotten", "  t = timeout(\"a\")\n  new(t, 10, #ti, t)\n  forget(t)", 1},
    {"TargetsItselfAndNeverRan", "  t = timeout(\"a\")\n  t.target = t", 1},
    {"TwoTargetEachOther",
     "  a = timeout(\"a\")\n  b = timeout(\"b\")\n  new(a, 10, #ti, b)\n  new(b, 10, #ti, a)\n"
     "  forget(a)\n  forget(b)",
     2},
    {"TargetsAListThatHoldsIt", "  t = timeout(\"a\")\n  t.target = [t, \"x\"]", 2},
};

class TimeoutCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(TimeoutCycles, AreFreedByAPass) {
    const CycleCase &row = GetParam();
    for (const PathRun &path : kPaths) {
        g_now = 1000;
        ScriptEngine t;
        ASSERT_TRUE(StartWithTestList(t, path.path));
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(std::string("on make\n") + row.make + "\nend", &script), 0) << row.name;
        const auto makeAndCollect = [&]() {
            EXPECT_TRUE(t.Run(script, "make")) << row.name;
            EXPECT_EQ(t.ctx->values.errorNumber, 0) << row.name;
            // `the result` of the last call may hold a timeout; the next call would replace it.
            ReleaseValue(&t.ctx->values, t.ctx->values.result);
            t.ctx->values.result = VoidValue();
            return CollectGarbage(&t.ctx->values);
        };
        // The first run makes the list and whatever a handler keeps from its first call.
        EXPECT_EQ(makeAndCollect(), row.freed) << row.name << " (" << path.label << ")";
        const size_t blocks = KvlBlocksInUse();
        const int32_t collectable = t.ctx->values.collectableCount;
        EXPECT_EQ(makeAndCollect(), row.freed) << row.name << " (" << path.label << ")";
        EXPECT_EQ(KvlBlocksInUse(), blocks) << row.name << " (" << path.label << ")";
        EXPECT_EQ(t.ctx->values.collectableCount, collectable) << row.name << " (" << path.label << ")";
        SetExecutionPath(kPathTranslated);
        if (g_list != nullptr) ReleaseObjectHandle(t.ctx, g_list);
        g_list = nullptr;
        t.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimeoutCycles, ::testing::ValuesIn(kCycles),
                         [](const ::testing::TestParamInfo<CycleCase> &info) { return std::string(info.param.name); });

// A timeout held only by a list that holds itself: the pass frees both,
// and what the timeout owns outside the object blocks (a picture handle as
// its target) goes with it.
TEST(TimeoutCollection, ATimeoutInAGarbageListGivesUpEverythingItOwns) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    ValueContext *v = &t.ctx->values;
    KvlHandle picture = KvlNewHandleClear(24);
    ASSERT_NE(picture, nullptr);
    const size_t blocks = KvlBlocksInUse();
    const int32_t collectable = v->collectableCount;
    ScriptValue name = VoidValue();
    ASSERT_EQ(MakeStringFromCString(v, "kept by a cycle", &name), 1);
    KvlHandle timeout = NewTimeoutObject(t.ctx, &name);
    ReleaseValue(v, name);
    ASSERT_NE(timeout, nullptr);
    ScriptValue target = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(picture));
    ASSERT_EQ(ObjectMethods(timeout)->property(v, timeout, 1, InternCName("target"), &target), 1);
    KvlHandle list = NewList(v, 0);
    ASSERT_NE(list, nullptr);
    const ScriptValue self = ObjectValue(list), held = ObjectValue(timeout);
    ASSERT_EQ(ListAppendValue(v, list, &self), 1);
    ASSERT_EQ(ListAppendValue(v, list, &held), 1);
    ReleaseObjectBlock(v, timeout);
    ReleaseObjectBlock(v, list);
    EXPECT_EQ(CollectGarbage(v), 2);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
    EXPECT_EQ(v->collectableCount, collectable);
    KvlDisposeHandle(picture);
    t.Stop();
}

} // namespace
