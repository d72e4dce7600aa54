// Input that waits while scripts run, and the abort poll: records dropped
// by type and by `flushInputEvents`, the abort key among waiting events,
// exitLock, the quit request, the poll's pacing under the test clock, and a
// paused main movie that must not make the poll spin.
#include <gtest/gtest.h>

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
    for (calls = 0; calls < 40 && !PollLooked(p); ++calls) {
    }
    EXPECT_EQ(p.stage->abortSkipLimit, 15);
    KvlTestClockAdvance(600);
    for (calls = 0; calls < 40 && !PollLooked(p); ++calls) {
    }
    EXPECT_EQ(p.stage->abortSkipLimit, 0);
    KvlTestClockAdvance(600);
    EXPECT_TRUE(PollLooked(p));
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

} // namespace
