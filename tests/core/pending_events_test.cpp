// Input that waits while scripts run, and the abort poll: records dropped
// by type and by `flushInputEvents`, the abort key among waiting events,
// exitLock, the quit request, the poll's pacing under the test clock, and a
// paused main movie that must not make the poll spin.
#include <gtest/gtest.h>
#include <string>
#include <tuple>

#include "core/pending_events.h"
#include "core/tick_driver.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"

#include "platform/ui.h"
#include "play_fixture.h"

namespace {

struct Pending : PlayingMovie {
    ScriptSession *ss = nullptr;
    ExecContext *ctx = nullptr;
    bool Begin() {
        if (!Start(Frames(50))) return false;
        PlayFrames(2);
        ss = stage->scriptSession;
        ctx = stage->holder.context;
        return ss != nullptr && ctx != nullptr;
    }
    static std::vector<FrameSpec> Frames(size_t n) { return std::vector<FrameSpec>(n); }
    void Queue(int32_t type, int32_t key = 0, uint32_t mods = 0) {
        SetScriptRunning(ss, 1);
        Deliver(type, key, 0, mods);
        SetScriptRunning(ss, 0);
    }
    int32_t Count() const { return ss->pendingEvents != nullptr ? KvlListCount(ss->pendingEvents) : 0; }
    std::vector<int32_t> Types() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < Count(); ++i) {
            PendingHostEvent r;
            KvlListGet(ss->pendingEvents, i, &r);
            out.push_back(static_cast<int32_t>(r.event.word[HE_TYPE]));
        }
        return out;
    }
    void Withdraw(int word) { player.word[HP_HOST_RECORD + word] = 0; }
    // A movie script compiled in the movie's context; null when it does not compile.
    KvlHandle CompileText(const std::string &text) {
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<int32_t>(text.size()));
        SetCurrentContextSlot(ctx, 0);
        KvlHandle script = nullptr;
        return CompileScript(ctx, &cursor, kKwOn, kScriptMovie, 0, 1, &script) == 0 ? script : nullptr;
    }
    // Runs a handler of the script from a frame step with a slow last poll
    // behind it; the message-window lines it printed.
    std::string RunAfterFrameStep(KvlHandle script, const char *handler) {
        SetLastAbortPollTime(KvlMilliseconds() - 1000);
        ResetAbortPoll(stage);
        host.Clear();
        RunBytecode(ctx, 0, script, FindScriptHandler(ctx, script, InternCName(handler)));
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        return out;
    }
};

TEST(PendingEvents, DropByTypeAndFlush) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.Queue(kEventKeyDown, 4);
    p.Queue(kEventKeyDown, 5);
    p.Queue(kEventMouseDown);
    p.Queue(kEventMenu);
    p.Queue(kEventKeyUp, 4);
    EXPECT_EQ(p.Types(), (std::vector<int32_t>{10, 10, 2, 23, 11}));
    EXPECT_EQ(DropPendingEvents(p.ss, kEventKeyDown), 1);
    EXPECT_EQ(p.Types(), (std::vector<int32_t>{2, 23, 11}));
    EXPECT_EQ(DropPendingEvents(p.ss, kEventKeyDown), 0);
    int32_t flushes = KvlFlushSystemEventsCount();
    EXPECT_EQ(FlushAllPendingEvents(p.ctx), 1);
    EXPECT_EQ(KvlFlushSystemEventsCount(), flushes + 1);
    // The menu selection is no input event of the flush.
    EXPECT_EQ(p.Types(), (std::vector<int32_t>{23}));
    EXPECT_EQ(FlushAllPendingEvents(p.ctx), 0);
    // A taken last record disposes the list.
    HostEvent e{};
    StageContext *target = nullptr;
    EXPECT_EQ(TakePendingEvent(p.ss, &e, &target), 1);
    EXPECT_EQ(e.word[HE_TYPE], static_cast<SnvWord>(kEventMenu));
    EXPECT_EQ(target, p.stage);
    EXPECT_EQ(TakePendingEvent(p.ss, &e, &target), 0);
    EXPECT_EQ(p.ss->pendingEvents, nullptr);
    EXPECT_TRUE(NoPendingEvents(p.ss));
}

TEST(PendingEvents, FlushInputEventsFromAScript) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.Queue(kEventKeyDown, 4);
    p.Queue(kEventKeyDown, 5);
    std::string text = "on main\r  put flushInputEvents()\r  put flushInputEvents()\rend";
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()));
    SetCurrentContextSlot(p.ctx, 0);
    KvlHandle script = nullptr;
    ASSERT_EQ(CompileScript(p.ctx, &cursor, kKwOn, kScriptMovie, 0, 1, &script), 0);
    p.host.Clear();
    RunBytecode(p.ctx, 0, script, FindScriptHandler(p.ctx, script, InternCName("main")));
    EXPECT_EQ(p.Count(), 0);
    std::string out;
    for (const HostCall &c : p.host.calls)
        if (c.word == HR_TEXT_OUTPUT) out += c.text;
    EXPECT_EQ(out, "-- 1\n-- 0\n");
}

struct AbortCase {
    const char *name;
    int32_t key;
    uint32_t modifiers;
    int32_t exitLock;
    bool offerAbortReport; // HostRecord word 27
    int32_t answer;
    int32_t request; // the instance's pending request afterwards
};
// Test names say which row a case is: gtest prints a parameter by its name
// instead of byte by byte in every process of the program.
void PrintTo(const AbortCase &c, std::ostream *os) { *os << c.name; }

const AbortCase kAbortCases[] = {
    {"EscapeAbortsAndQuitsWithoutAReport", kKeyEscape, 0, 0, false, 1, kRequestQuit},
    {"EscapeWithAReportDoesNotQuit", kKeyEscape, 0, 0, true, 1, 0},
    {"CommandPeriodAborts", kKeyPeriod, kModCommand, 0, false, 1, kRequestQuit},
    {"PeriodAloneDoesNot", kKeyPeriod, 0, 0, false, 0, 0},
    {"ExitLockKeepsTheScriptRunning", kKeyEscape, 0, 1, false, 0, 0},
};

class AbortPoll : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortPoll, SeesTheAbortKeyAmongWaitingEvents) {
    const AbortCase &row = GetParam();
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.host.eventPollAnswer = 0;
    if (!row.offerAbortReport) p.Withdraw(HR_SCRIPT_ABORT_REPORT);
    p.instance.word[MI_PENDING_REQUEST] = 0;
    p.Queue(kEventKeyDown, row.key, row.modifiers);
    p.stage->exitLock = row.exitLock;
    KvlTestClockAdvance(1000);
    SetLastAbortPollTime(KvlMilliseconds() - 1000); // a slow poll: it looks at once
    ResetAbortPoll(p.stage);
    EXPECT_EQ(PollUserEvents(p.ctx), row.answer) << row.name;
    EXPECT_EQ(static_cast<int32_t>(p.instance.word[MI_PENDING_REQUEST]), row.request) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, AbortPoll, ::testing::ValuesIn(kAbortCases),
                         [](const ::testing::TestParamInfo<AbortCase> &info) { return std::string(info.param.name); });

TEST(AbortPollHost, TheHostsHookCanAbortButNotUnderExitLock) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.host.eventPollAnswer = 1;
    SetLastAbortPollTime(KvlMilliseconds() - 1000);
    ResetAbortPoll(p.stage);
    EXPECT_EQ(PollUserEvents(p.ctx), 1);
    p.stage->exitLock = 1;
    KvlTestClockAdvance(1000);
    ResetAbortPoll(p.stage);
    EXPECT_EQ(PollUserEvents(p.ctx), 0);
}

// Whether a call looked: a waiting mouse-moved event goes when the poll looks.
bool PollLooked(Pending &p) {
    if (p.Types().empty()) p.Queue(kEventMouseMoved);
    PollUserEvents(p.ctx);
    return p.Count() == 0;
}

TEST(AbortPollPacing, FastPollsBackOffAndSlowOnesLookEveryCall) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.host.eventPollAnswer = 0;
    SetLastAbortPollTime(KvlMilliseconds() - 1000);
    ResetAbortPoll(p.stage);
    EXPECT_TRUE(PollLooked(p)); // after a frame step, the first call looks
    EXPECT_EQ(p.stage->abortSkipLimit, 0);
    // Calls that come at once: each poll that would look raises the limit
    // instead, and the calls between are skipped.
    std::vector<int32_t> limits;
    int32_t looks = 0;
    for (int32_t call = 0; call < 64 && p.stage->abortSkipLimit < 31; ++call) {
        int32_t before = p.stage->abortSkipLimit;
        looks += PollLooked(p) ? 1 : 0;
        if (p.stage->abortSkipLimit != before) limits.push_back(p.stage->abortSkipLimit);
    }
    EXPECT_EQ(limits, (std::vector<int32_t>{1, 3, 7, 15, 31}));
    EXPECT_EQ(looks, 0);
    // At 31 a fast call that reaches the poll looks, and the limit stays.
    int32_t calls = 0;
    while (!PollLooked(p) && calls < 40) ++calls;
    EXPECT_EQ(calls, 31);
    EXPECT_EQ(p.stage->abortSkipLimit, 31);
    // Between 100 and 500 ms the limit halves; past 500 ms it drops to 0.
    KvlTestClockAdvance(200);
    for (calls = 0; calls < 40 && !PollLooked(p); ++calls) {}
    EXPECT_EQ(p.stage->abortSkipLimit, 15);
    KvlTestClockAdvance(600);
    for (calls = 0; calls < 40 && !PollLooked(p); ++calls) {}
    EXPECT_EQ(p.stage->abortSkipLimit, 0);
    KvlTestClockAdvance(600);
    EXPECT_TRUE(PollLooked(p));
}

// One call of the poll as the interpreter makes it: counted off while the
// last answer said it would be quiet, else the quiet form or the whole poll.
void InterpreterPoll(Pending &p) {
    if (--p.ctx->pollQuiet >= 0) return;
    if (PollUserEventsQuietly(p.ctx) == 0) PollUserEvents(p.ctx);
}

TEST(AbortPollPacing, QuietLooksAtTheLargestLimitHandOverSixteenSpans) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.Withdraw(HR_EVENT_POLL);
    SetLastAbortPollTime(KvlMilliseconds() - 1000);
    ResetAbortPoll(p.stage);
    // Calls 1 to 63: the first looks, the limit rises to 31 by call 32.
    for (int32_t call = 1; call < 64; ++call) InterpreterPoll(p);
    EXPECT_EQ(p.stage->abortSkipLimit, 31);
    EXPECT_EQ(p.ctx->pollQuiet, 0);
    // Call 64 looks at the largest limit: it and the 15 looks after it are
    // counted off, the next made at call 576.
    InterpreterPoll(p);
    EXPECT_EQ(p.ctx->pollQuiet, 511);
    // A built-in that polls by itself at call 165 gives back only what is
    // left of the span in progress (27 calls): the look stays at call 192.
    for (int32_t call = 65; call < 165; ++call) InterpreterPoll(p);
    ASSERT_EQ(p.ctx->pollQuiet, 411);
    EXPECT_EQ(PollUserEvents(p.ctx), 0);
    EXPECT_EQ(p.ctx->pollQuiet, 26);
    EXPECT_EQ(p.stage->abortSkipCount, p.stage->abortSkipLimit);
    // Below the largest limit a look hands over its own span only.
    KvlTestClockAdvance(200);
    for (int32_t call = 166; call <= 192; ++call) InterpreterPoll(p);
    EXPECT_EQ(p.stage->abortSkipLimit, 15);
    EXPECT_EQ(p.ctx->pollQuiet, 15);
}

TEST(AbortPollPaused, APausedMovieDoesNotMakeThePollSpin) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    p.host.eventPollAnswer = 0;
    ASSERT_EQ(SetMoviePaused(p.movie, 1), 1);
    ASSERT_EQ(IsMoviePaused(p.movie), 1);
    // With the host's hook the poll hands it the turn; the clock does not
    // move, so the next round backs off and returns.
    p.host.Clear();
    SetLastAbortPollTime(KvlMilliseconds() - 1000);
    ResetAbortPoll(p.stage);
    EXPECT_EQ(PollUserEvents(p.ctx), 0);
    EXPECT_GE(p.host.Count(HR_EVENT_POLL), 1);
    // Without a hook it returns at once.
    p.Withdraw(HR_EVENT_POLL);
    KvlTestClockAdvance(1000);
    ResetAbortPoll(p.stage);
    EXPECT_EQ(PollUserEvents(p.ctx), 0);
    SetMoviePaused(p.movie, 0);
}

TEST(PendingEvents, ModifierKeysAndFocus) {
    Pending p;
    ASSERT_TRUE(p.Begin());
    KvlSetKeyDown(56, 1);
    EXPECT_EQ(IsShiftKeyDown(), 1);
    EXPECT_EQ(IsControlKeyDown(), 0);
    KvlSetKeyDown(56, 0);
    EXPECT_EQ(IsShiftKeyDown(), 0);
    // Outside a safe-player session the stage always has the focus.
    EXPECT_EQ(StageHasFocus(p.ctx), 1);
    p.session.word[PS_SAFE_PLAYER] = 1;
    p.player.word[HP_BACKGROUND] = 1;
    EXPECT_EQ(StageHasFocus(p.ctx), 0); // word 2 offered: the background flag decides
    p.player.word[HP_BACKGROUND] = 0;
    EXPECT_EQ(StageHasFocus(p.ctx), 1);
    p.session.word[PS_SAFE_PLAYER] = 0;
}

// ---- The poll as scripts meet it -----------------------------------------------------
// Every call, return and backward jump of a running script is a call of the
// poll; the interpreter counts off itself the calls the poll said would
// answer at once, and the calls that look must come exactly where they
// would if it made every call. After a frame step and a slow last poll the
// first call looks; with the clock standing still, calls 2, 4, 8, 16 and 32
// raise the limit to 1, 3, 7, 15 and 31 (the calls between are skipped), and
// from then on every 32nd call looks: the host is asked at calls 1, 64, 96, 128...

// The host's event-poll hook for these scripts: it answers 1 (stop) at ask
// number stopAt, and at ask number keyAt the user presses Escape, which the
// next look finds among the waiting events.
struct ScriptPollHost {
    static inline Pending *pending = nullptr;
    static inline int32_t asks = 0, stopAt = 0, keyAt = 0;
    static int32_t Poll(void) {
        ++asks;
        if (asks == keyAt) pending->Queue(kEventKeyDown, kKeyEscape);
        return asks == stopAt ? 1 : 0;
    }
};

// A row's name and the path it runs on.
template <typename Row> std::string CaseOnPath(const ::testing::TestParamInfo<std::tuple<Row, int32_t>> &info) {
    static const char *const kPaths[] = {"Translated", "Table", "Bytes"};
    return std::string(std::get<0>(info.param).name) + "_" + kPaths[std::get<1>(info.param)];
}

struct ScriptPollCase {
    const char *name;
    const char *text; // a runaway `main`, counting in global n; `report` prints n
    int32_t stopAt, keyAt;
    const char *printed; // what `report` prints afterwards
    int32_t asks;        // how often the host was asked
};
void PrintTo(const ScriptPollCase &c, std::ostream *os) { *os << c.name; }

// A loop whose body counts: call 1 is the run's entry, call k + 1 the k-th backward jump.
const char *const kCountingLoop = "on main\r  global n\r  set n = 0\r  repeat while 1\r    set n = n + 1\r"
                                  "  end repeat\rend\r";
// Each pass of the loop makes 9 calls of the poll: the entries of f(3) to
// f(0) (each counted on its first line), their 4 returns, the backward jump.
// Call 96 is the return of f(0) in pass 11 (44 entries counted), call 64 the
// backward jump of pass 7 (28).
const char *const kCommandRecursion =
    "on f k\r  global n\r  set n = n + 1\r  if k > 0 then f(k - 1)\rend\r"
    "on main\r  global n\r  set n = 0\r  repeat while 1\r    f(3)\r  end repeat\rend\r";
const char *const kFunctionRecursion = "on g k\r  global n\r  set n = n + 1\r  if k < 1 then return 0\r"
                                       "  return g(k - 1)\rend\r"
                                       "on main\r  global n\r  set n = 0\r  repeat while 1\r    set x = g(3)\r"
                                       "  end repeat\rend\r";
// Callees that return their argument at once (`return k`), which the loop
// pops before it has written their frames. Each pass, counted before its
// calls, makes 15 calls of the poll: 7 entries of h, 7 returns, the
// backward jump. Call 96 falls in pass 7, call 64 in pass 5.
const char *const kFunctionRecursionAtOnce = "on h k\r  if k < 1 then return k\r  return h(k - 1) + h(k - 1)\rend\r"
                                             "on main\r  global n\r  set n = 0\r  repeat while 1\r    set n = n + 1\r"
                                             "    set x = h(2)\r  end repeat\rend\r";
const char *const kReport = "on report\r  global n\r  put n\rend\r";

const ScriptPollCase kScriptPollCases[] = {
    {"LoopStopsAtTheThirdLook", kCountingLoop, 3, 0, "-- 95\n", 3},
    {"LoopStopsAtTheSecondLook", kCountingLoop, 2, 0, "-- 63\n", 2},
    {"LoopSeesTheAbortKeyAtTheNextLook", kCountingLoop, 0, 2, "-- 95\n", 2},
    {"CommandRecursionStopsAtTheThirdLook", kCommandRecursion, 3, 0, "-- 44\n", 3},
    {"FunctionRecursionStopsAtTheThirdLook", kFunctionRecursion, 3, 0, "-- 44\n", 3},
    {"FunctionRecursionStopsAtTheSecondLook", kFunctionRecursion, 2, 0, "-- 28\n", 2},
    {"FunctionRecursionSeesTheAbortKey", kFunctionRecursion, 0, 2, "-- 44\n", 2},
    {"RecursionReturningAtOnceStopsAtTheThirdLook", kFunctionRecursionAtOnce, 3, 0, "-- 7\n", 3},
    {"RecursionReturningAtOnceStopsAtTheSecondLook", kFunctionRecursionAtOnce, 2, 0, "-- 5\n", 2},
};

class ScriptPoll : public ::testing::TestWithParam<std::tuple<ScriptPollCase, int32_t>> {};

TEST_P(ScriptPoll, StopsTheRunawayScriptWhereEveryCallWouldHave) {
    const ScriptPollCase &row = std::get<0>(GetParam());
    int32_t path = std::get<1>(GetParam());
    Pending p;
    ASSERT_TRUE(p.Begin());
    int32_t savedPath = ExecutionPath();
    SetExecutionPath(path);
    ScriptPollHost::pending = &p;
    ScriptPollHost::asks = 0;
    ScriptPollHost::stopAt = row.stopAt;
    ScriptPollHost::keyAt = row.keyAt;
    HostRecordOf(&p.player)->word[HR_EVENT_POLL] = reinterpret_cast<SnvWord>(&ScriptPollHost::Poll);
    KvlHandle script = p.CompileText(std::string(row.text) + kReport);
    ASSERT_NE(script, nullptr) << row.name;
    const uint32_t started = KvlMilliseconds();
    p.RunAfterFrameStep(script, "main");
    EXPECT_EQ(KvlMilliseconds(), started) << row.name; // the clock stood still throughout
    EXPECT_EQ(ScriptPollHost::asks, row.asks) << row.name;
    EXPECT_EQ(p.ctx->values.errorNumber, 0) << row.name; // reported (error 1, no alert) and cleared
    EXPECT_EQ(p.ctx->frame.savedFrame, -1) << row.name;  // every activation popped
    // Nothing asks the host any more, and nothing stops the report.
    ScriptPollHost::stopAt = 0;
    ScriptPollHost::keyAt = 0;
    DropPendingEvents(p.ss, kEventKeyDown);
    EXPECT_EQ(p.RunAfterFrameStep(script, "report"), row.printed) << row.name;
    // A frame step makes the next call look again: nothing is left to count off.
    ResetAbortPoll(p.stage);
    EXPECT_EQ(p.ctx->pollQuiet, 0);
    SetExecutionPath(savedPath);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptPoll,
                         ::testing::Combine(::testing::ValuesIn(kScriptPollCases),
                                            ::testing::Values(kPathTranslated, kPathBytes, kPathTable)),
                         CaseOnPath<ScriptPollCase>);

// Without the host's hook a call that looks asks nobody, runs nothing else,
// and the loop goes on with the registers it holds: scripts that end by
// themselves give their results, with every kind of call looking many times.
struct CalmCase {
    const char *name;
    const char *text; // `main` prints its result
    const char *printed;
};
void PrintTo(const CalmCase &c, std::ostream *os) { *os << c.name; }
const CalmCase kCalmCases[] = {
    {"Loop", "on main\r  s = 0\r  repeat with i = 1 to 5000\r    s = s + (i mod 7)\r  end repeat\r  put s\rend\r",
     "-- 14997\n"},
    {"FunctionRecursion",
     "on fib k\r  if k < 2 then return k\r  return fib(k - 1) + fib(k - 2)\rend\ron main\r  put fib(15)\rend\r",
     "-- 610\n"},
    {"CommandRecursion",
     "on f k\r  global n\r  set n = n + k\r  if k > 0 then f(k - 1)\rend\r"
     "on main\r  global n\r  set n = 0\r  repeat with i = 1 to 40\r    f(20)\r  end repeat\r  put n\rend\r",
     "-- 8400\n"},
    {"TextsAcrossTheLooks",
     "on main\r  s = \"\"\r  repeat with i = 1 to 300\r    put \"ab\" after s\r    put i before s\r  end repeat\r"
     "  put length(s)\rend\r",
     "-- 1392\n"},
};

class ScriptPollCalm : public ::testing::TestWithParam<std::tuple<CalmCase, int32_t>> {};

TEST_P(ScriptPollCalm, ScriptsThatEndGiveTheirResults) {
    const CalmCase &row = std::get<0>(GetParam());
    Pending p;
    ASSERT_TRUE(p.Begin());
    int32_t savedPath = ExecutionPath();
    SetExecutionPath(std::get<1>(GetParam()));
    p.Withdraw(HR_EVENT_POLL);
    KvlHandle script = p.CompileText(row.text);
    ASSERT_NE(script, nullptr) << row.name;
    EXPECT_EQ(p.RunAfterFrameStep(script, "main"), row.printed) << row.name;
    // The limit rose to 31 on the way: the poll was called and counted off.
    EXPECT_EQ(p.stage->abortSkipLimit, 31) << row.name;
    SetExecutionPath(savedPath);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptPollCalm,
                         ::testing::Combine(::testing::ValuesIn(kCalmCases),
                                            ::testing::Values(kPathTranslated, kPathBytes, kPathTable)),
                         CaseOnPath<CalmCase>);

// Without the host's hook the interpreter makes the looks that can find
// nothing without writing its frames back (no event waits, the movie is
// not paused); once something waits, the next look is the whole poll and
// stops where asking on every call would. From the look at call 64 on (the
// limit at 31) each such look hands the interpreter 16 spans of 32 calls to
// count off, the looks inside them made by its count; an event queued
// inside them ends them at the next look. Here a built-in presses Escape
// while n is pressAt (call pressAt + 1 of the counting loop); the next
// multiple of 32 from 64 on is the look that sees it.
struct QuietHost {
    static inline Pending *pending = nullptr;
    static void PressEscape(ExecContext *context) {
        pending->Queue(kEventKeyDown, kKeyEscape);
        ReturnFromBuiltinTyped(&context->values, kValueInteger, 0);
    }
};

struct QuietCase {
    const char *name;
    int32_t pressAt;
    const char *printed; // what `report` prints afterwards
};
void PrintTo(const QuietCase &c, std::ostream *os) { *os << c.name; }
const QuietCase kQuietCases[] = {
    {"BeforeTheLimitRose", 10, "-- 63\n"},        {"InsideTheFirstSpans", 300, "-- 319\n"}, // they ran from 64 to 576
    {"InsideTheSecondSpans", 1000, "-- 1023\n"},                                            // from 576 to 1088
    {"BeforeACountedLook", 350, "-- 351\n"},                                                // call 351; 352 looks
    {"RightBeforeACountedLook", 351, "-- 351\n"},                                           // call 352 looks at once
    {"RightAfterACountedLook", 352, "-- 383\n"},                                            // call 353; 384 looks
};

class ScriptPollQuiet : public ::testing::TestWithParam<std::tuple<QuietCase, int32_t>> {};

TEST_P(ScriptPollQuiet, AKeyPressedMidRunIsSeenAtTheNextLook) {
    const QuietCase &row = std::get<0>(GetParam());
    Pending p;
    ASSERT_TRUE(p.Begin());
    int32_t savedPath = ExecutionPath();
    SetExecutionPath(std::get<1>(GetParam()));
    p.Withdraw(HR_EVENT_POLL);
    p.Withdraw(HR_SCRIPT_ABORT_REPORT);
    QuietHost::pending = &p;
    static const BuiltinSpec kPress[] = {{"pressEscape", reinterpret_cast<void *>(&QuietHost::PressEscape), 0, "*0"}};
    ASSERT_EQ(RegisterBuiltins(&p.ss->engine, kPress, 1), 1);
    KvlHandle script =
        p.CompileText("on main\r  global n\r  set n = 0\r  repeat while 1\r    set n = n + 1\r"
                      "    if n = " +
                      std::to_string(row.pressAt) + " then pressEscape()\r  end repeat\rend\r" + std::string(kReport));
    ASSERT_NE(script, nullptr);
    p.instance.word[MI_PENDING_REQUEST] = 0;
    p.RunAfterFrameStep(script, "main");
    EXPECT_EQ(p.ctx->values.errorNumber, 0); // reported (error 1, no alert) and cleared
    EXPECT_EQ(p.ctx->frame.savedFrame, -1);  // every activation popped
    EXPECT_EQ(p.Count(), 1);                 // the key stays queued for delivery
    EXPECT_EQ(static_cast<int32_t>(p.instance.word[MI_PENDING_REQUEST]), kRequestQuit);
    DropPendingEvents(p.ss, kEventKeyDown);
    EXPECT_EQ(p.RunAfterFrameStep(script, "report"), row.printed) << row.name;
    SetExecutionPath(savedPath);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptPollQuiet,
                         ::testing::Combine(::testing::ValuesIn(kQuietCases),
                                            ::testing::Values(kPathTranslated, kPathBytes, kPathTable)),
                         CaseOnPath<QuietCase>);

} // namespace
