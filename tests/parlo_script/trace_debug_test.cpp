// The trace (lines and stores printed to the message window under headers
// that name what changed) and the debugger's view of running scripts:
// frames, their handlers, lines and variables, lines and code positions,
// and breakpoints whose replaced byte the engine keeps.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/trace_debug.h"

#include "script_fixture.h"

namespace {

// The source of every compiled script, as a host's member text would give it.
std::vector<std::pair<KvlHandle, std::string>> g_sources;

// Hands out a fresh copy of the script's text on each call and sets `owned` to 1, so no handle is
// shared with `g_sources`. Scripts are matched by handle, not by name.
KvlHandle SourceOf(ExecContext *, KvlHandle script, int32_t *owned) {
    *owned = 1;
    for (auto &s : g_sources) {
        if (s.first != script) continue;
        KvlHandle h = KvlNewHandle(s.second.size());
        // The copy is skipped when the allocation fails or the text is empty; an empty source
        // still gives a handle, which differs from the null given for an unknown script.
        if (h != nullptr && !s.second.empty()) std::memcpy(KvlHandleData(h), s.second.data(), s.second.size());
        return h;
    }
    // A script compiled with `withSource` false was never put in `g_sources` and ends up here.
    // That is how a test makes a script without source.
    return nullptr;
}

// An engine set up for tracing, with its sources in the global `g_sources`, because the hook is a
// plain function with no object to reach them through. The list is keyed by this engine's script
// handles, so it is emptied both at the start and at the end; entries left from one engine mean
// nothing in the next.
struct Traced {
    ScriptEngine t;
    bool Start() {
        g_sources.clear();
        if (!t.Start() || RegisterLanguageBuiltins(&t.state) != 1) return false;
        t.state.hooks.scriptText = SourceOf;
        return true;
    }
    // Gives null when the script is refused, so callers check the result before running it. The
    // source is stored as `ParloText(text)`, not as the C++ literal, so any character offset the
    // engine reports has to be compared with the converted text.
    KvlHandle Compile(const std::string &text, uint32_t flags = kScriptMovie, bool withSource = true) {
        KvlHandle script = nullptr;
        if (t.Compile(text, &script, flags) != 0) return nullptr;
        if (withSource) g_sources.emplace_back(script, ScriptEngine::ParloText(text));
        return script;
    }
    // Runs `main` the way a host starts a handler (in the trace flag's mode).
    void Run(KvlHandle script, const char *handler = "main") {
        // A missing handler gives a negative index. The assertion then leaves only this function,
        // and the calling test goes on to its own checks.
        int32_t index = FindScriptHandler(t.ctx, script, InternCName(handler));
        ASSERT_GE(index, 0);
        // The mode is chosen once, from the flag as it stands now. A test that wants tracing from
        // the first line must therefore enable it before calling this.
        RunBytecode(t.ctx, IsTraceEnabled(t.ctx) ? kStateTrace : kStateRun, script, index);
    }
    // Finished lines get a newline each and the unfinished one is added as it is, so text printed
    // without a line end can be checked too.
    std::string Output() {
        std::string out;
        for (const std::string &line : t.lines) out += line + "\n";
        return out + t.partial;
    }
    // Runs also when an assertion leaves the test early, so the engine is stopped whichever way
    // the test ends.
    ~Traced() {
        t.Stop();
        g_sources.clear();
    }
};

struct TraceCase {
    const char *name;
    const char *main;
    const char *other; // a second movie script, or null
    const char *output;
};

// In the expected text `-->` marks a source line reached, `==` a header or a store, and `--` what
// `put` printed. The dot for repeated text ends no line, so the next store follows it directly, as
// in `.== x = 1`. In the loop row the counter is stored as 3 before the `repeat` line is reached
// for the last time, because the test against 2 comes after the step.
const TraceCase kTraceCases[] = {
    {"LinesAndStores", "on main\n  x = 1\n  put x + 1\nend", nullptr,
     "== Script: (member 1 of castLib 1) Handler: main \n"
     "-->   x = 1\n"
     "== x = 1\n"
     "-->   put x + 1\n"
     "-- 2\n"
     "--> end\n"},
    // The same text again prints only a dot.
    {"RepeatedTextPrintsADot", "on main\n  x = 1\n  x = 1\n  put x\nend", nullptr,
     "== Script: (member 1 of castLib 1) Handler: main \n"
     "-->   x = 1\n"
     "== x = 1\n"
     ".== x = 1\n"
     "-->   put x\n"
     "-- 1\n"
     "--> end\n"},
    {"ALoopPrintsItsLinesEachPass", "on main\n  repeat with i = 1 to 2\n    s = i\n  end repeat\nend", nullptr,
     "== Script: (member 1 of castLib 1) Handler: main \n"
     "-->   repeat with i = 1 to 2\n"
     "== i = 1\n"
     "-->     s = i\n"
     "== s = 1\n"
     "-->   end repeat\n"
     "== i = 2\n"
     "-->   repeat with i = 1 to 2\n"
     "-->     s = i\n"
     "== s = 2\n"
     "-->   end repeat\n"
     "== i = 3\n"
     "-->   repeat with i = 1 to 2\n"
     "--> end\n"},
    // A handler of another script: a header with only the script and the handler.
    {"CallIntoAnotherScript", "on main\n  helper\n  put 1\nend", "on helper\n  g = 2\nend",
     "== Script: (member 1 of castLib 1) Handler: main \n"
     "-->   helper\n"
     "== Script: (member 1 of castLib 1) Handler: helper \n"
     "-->   g = 2\n"
     "== g = 2\n"
     "--> end\n"
     "== Script: (member 1 of castLib 1) Handler: main \n"
     "-->   put 1\n"
     "-- 1\n"
     "--> end\n"},
};

class Trace : public ::testing::TestWithParam<TraceCase> {};

// Both scripts are compiled as movie scripts, the default flag, which is how `main` can call
// `helper` in the other one. Tracing is on only around the run.
TEST_P(Trace, PrintsTheLinesReachedAndTheStores) {
    const TraceCase &row = GetParam();
    Traced e;
    ASSERT_TRUE(e.Start());
    KvlHandle main = e.Compile(row.main);
    ASSERT_NE(main, nullptr);
    if (row.other != nullptr) {
        ASSERT_NE(e.Compile(row.other), nullptr);
    }
    SetTraceEnabled(e.t.ctx, 1);
    e.Run(main);
    SetTraceEnabled(e.t.ctx, 0);
    EXPECT_EQ(e.Output(), row.output) << row.name;
    EXPECT_TRUE(e.t.runtimeReports.empty()) << row.name;
}

// The row names become part of the test names, so gtest needs them to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Trace, ::testing::ValuesIn(kTraceCases),
                         [](const ::testing::TestParamInfo<TraceCase> &info) { return std::string(info.param.name); });

TEST(TraceSwitch, HeadersNameTheMovieAndFrameWhenTheyChange) {
    Traced e;
    ASSERT_TRUE(e.Start());
    // Static, so that the hook's lambda can read it without a capture while the test changes it
    // between the two runs.
    static int32_t frame = 3;
    e.t.state.hooks.movieFullPath = [](ExecContext *, uint8_t *out) { PascalFromBytes(out, "/m/a.dir", 8); };
    e.t.state.hooks.currentFrame = [](ExecContext *) { return frame; };
    KvlHandle main = e.Compile("on main\n  y = 0\nend");
    ASSERT_NE(main, nullptr);
    SetTraceEnabled(e.t.ctx, 1);
    e.Run(main);
    // Only the frame differs in the second run, so its header holds the frame alone: the movie,
    // script and handler are not named again, although `main` was started anew.
    frame = 4;
    e.Run(main);
    SetTraceEnabled(e.t.ctx, 0);
    EXPECT_EQ(e.Output(), "== Movie: /m/a.dir Frame: 3 Script: (member 1 of castLib 1) Handler: main \n"
                          "-->   y = 0\n== y = 0\n--> end\n"
                          "== Frame: 4 \n-->   y = 0\n== y = 0\n--> end\n");
}

// Two separate reasons keep the `-->` lines out: the first script has the hidden flag although its
// source is known, and the second is visible but has no source.
TEST(TraceSwitch, HiddenAndSourcelessScriptsAreNotTraced) {
    Traced e;
    ASSERT_TRUE(e.Start());
    KvlHandle hidden = e.Compile("on main\n  z = 1\n  put z\nend", kScriptMovie | kScriptHidden);
    ASSERT_NE(hidden, nullptr);
    KvlHandle bare = e.Compile("on other\n  z = 2\n  put z\nend", kScriptMovie, false);
    ASSERT_NE(bare, nullptr);
    SetTraceEnabled(e.t.ctx, 1);
    e.Run(hidden);
    e.Run(bare, "other");
    SetTraceEnabled(e.t.ctx, 0);
    // The stores still print: they are the trace's store bodies, not the line hook.
    EXPECT_EQ(e.Output(), "== z = 1\n-- 1\n== z = 2\n-- 2\n");
}

TEST(TraceSwitch, OffAgainRunsPlainly) {
    Traced e;
    ASSERT_TRUE(e.Start());
    KvlHandle main = e.Compile("on main\n  x = 5\n  put x\nend");
    ASSERT_NE(main, nullptr);
    SetTraceEnabled(e.t.ctx, 1);
    EXPECT_EQ(IsTraceEnabled(e.t.ctx), 1);
    SetTraceEnabled(e.t.ctx, 0);
    EXPECT_EQ(IsTraceEnabled(e.t.ctx), 0);
    // Switching the trace off must also take the line hook away, not just clear the flag.
    EXPECT_EQ(e.t.ctx->lineHook, nullptr);
    e.Run(main);
    EXPECT_EQ(e.Output(), "-- 5\n");
}

TEST(TraceSwitch, ThePropertySwitchesItFromAScript) {
    Traced e;
    ASSERT_TRUE(e.Start());
    KvlHandle main =
        e.Compile("on main\n  set the trace to 1\n  a = 2\n  set the trace to 0\n  b = 3\n  put a + b\nend");
    ASSERT_NE(main, nullptr);
    // The flag is still off here, so `main` starts in the plain run state and switches to tracing
    // while it runs. Tracing shows from the line after the first `set`. The second `set` is
    // printed because it is reached with the trace on; `b = 3` then leaves no trace, and only the
    // 2 + 3 of `put` appears.
    e.Run(main);
    EXPECT_EQ(e.Output(), "== Script: (member 1 of castLib 1) Handler: main \n"
                          "-->   a = 2\n== a = 2\n-->   set the trace to 0\n-- 5\n");
}

// ---- Debugging -------------------------------------------------------------------------

struct Probe {
    // The starting values are ones the test does not expect, so a field the probe failed to fill
    // shows up as a mismatch.
    int32_t frames = -1;
    std::string handler0, handler1;
    int32_t vars0 = -1;
    std::vector<std::string> names, values;
    std::string pastEnd = "unset";
    KvlHandle lineScript = nullptr;
    int32_t line = -2, lineEnd = -2;
};
Probe g_probe;

// A built-in called from the script, because frames exist only while handlers run. It copies what
// the debugger calls report into `g_probe`, and the test checks it after the run. Names and values
// come as Pascal strings, hence the text taken from the second byte on.
void BiProbe(ExecContext *c) {
    g_probe.frames = CountFrames(c);
    PascalBuffer name;
    int32_t count = 0;
    // Frame 0 is the handler that called the probe (a built-in is no frame).
    GetFrameHandlerName(c, 0, name, &count);
    g_probe.handler0.assign(reinterpret_cast<const char *>(name + 1), PascalLength(name));
    g_probe.vars0 = count;
    GetFrameHandlerName(c, 1, name, nullptr);
    g_probe.handler1.assign(reinterpret_cast<const char *>(name + 1), PascalLength(name));
    for (int32_t i = 0; i < count; ++i) {
        PascalBuffer n, v;
        // Only the first variable asks for its text handle; the others pass null, so both ways of
        // calling are used. The handle is disposed here after each round.
        KvlHandle text = nullptr;
        GetFrameVariable(c, 0, i, n, v, i == 0 ? &text : nullptr);
        g_probe.names.emplace_back(reinterpret_cast<const char *>(n + 1), PascalLength(n));
        g_probe.values.emplace_back(reinterpret_cast<const char *>(v + 1), PascalLength(v));
        KvlDisposeHandle(text);
    }
    PascalBuffer n, v;
    // The buffers are filled first so that the check means something: index `count` is one past
    // the last variable, and the expected `|` shows that both were emptied rather than left alone.
    PascalFromBytes(n, "x", 1);
    PascalFromBytes(v, "y", 1);
    GetFrameVariable(c, 0, count, n, v, nullptr);
    g_probe.pastEnd = std::string(reinterpret_cast<const char *>(n + 1), PascalLength(n)) + "|" +
                      std::string(reinterpret_cast<const char *>(v + 1), PascalLength(v));
    // Frame 1 is the caller of the handler in frame 0, so the line found is the one where `main`
    // calls `inner`.
    GetFrameSourceLine(c, 1, &g_probe.lineScript, &g_probe.line, &g_probe.lineEnd);
    ReturnFromBuiltin(&c->values, nullptr);
}

TEST(Debugger, FramesHandlersVariablesAndLines) {
    Traced e;
    ASSERT_TRUE(e.Start());
    static const BuiltinSpec kProbe[] = {{"probe", reinterpret_cast<void *>(&BiProbe), 0, "-"}};
    ASSERT_EQ(RegisterBuiltins(&e.t.state, kProbe, 1), 1);
    // Clears whatever an earlier run left, so old results cannot satisfy the checks below.
    g_probe = Probe{};
    const char *text = "global g\non main\n  g = 7\n  k = inner(3, \"s\")\nend\n"
                       "on inner a, b\n  global h\n  loc = [1]\n  probe\n  return a\nend";
    KvlHandle main = e.Compile(text);
    ASSERT_NE(main, nullptr);
    e.Run(main);
    EXPECT_EQ(g_probe.frames, 2);
    EXPECT_EQ(g_probe.handler0, "inner");
    EXPECT_EQ(g_probe.handler1, "main");
    // a, b, loc, the handler's global h, the script's global g.
    ASSERT_EQ(g_probe.vars0, 5);
    EXPECT_EQ(g_probe.names, (std::vector<std::string>{"a", "b", "loc", "h", "g"}));
    EXPECT_EQ(g_probe.values, (std::vector<std::string>{"3", "\"s\"", "[1]", "<Void>", "7"}));
    EXPECT_EQ(g_probe.pastEnd, "|");
    EXPECT_EQ(g_probe.lineScript, main);
    EXPECT_EQ(g_probe.line, 3); // main's call of inner (lines count from 0)
    std::string source = ScriptEngine::ParloText(text);
    // The line's end is the offset of the carriage return that closes it, counted in the converted
    // source.
    EXPECT_EQ(g_probe.lineEnd, static_cast<int32_t>(source.find("\r", source.find("k = inner"))));
    EXPECT_EQ(CountFrames(e.t.ctx), 0);
    // With no script running there is no frame 0, and the name buffer must stay as it was. This
    // differs from a variable index past the end, which empties its buffers.
    PascalBuffer untouched;
    PascalFromBytes(untouched, "keep", 4);
    GetFrameHandlerName(e.t.ctx, 0, untouched, nullptr);
    EXPECT_EQ(PascalLength(untouched), 4u);
}

TEST(Debugger, LinesAndCodePositions) {
    Traced e;
    ASSERT_TRUE(e.Start());
    // Lines count from 0: line 0 opens `main`; line 1 has no code, line 2 has.
    KvlHandle s = e.Compile("on main\n  -- nothing here\n  put 1\n  put 2\nend\non second\n  put 3\nend");
    ASSERT_NE(s, nullptr);
    HandlerRecord *main = HandlerRecordAt(s, 0), *second = HandlerRecordAt(s, 1);
    int32_t beyond = 0;
    EXPECT_EQ(NextLineStart(s, 1), 2);
    EXPECT_EQ(NextLineStart(s, 2), 2);
    EXPECT_EQ(NextLineStart(s, 40), -1);
    // The line that opens a handler belongs to it.
    EXPECT_EQ(LineToCodePosition(s, second->firstLine - 1, &beyond), second->codeOffset);
    EXPECT_EQ(beyond, 0);
    // A line past the last handler gives -1 and sets `beyond`, while a line found leaves it at 0.
    EXPECT_EQ(LineToCodePosition(s, 40, &beyond), -1);
    EXPECT_EQ(beyond, 1);
    int32_t at3 = LineToCodePosition(s, 3, &beyond);
    EXPECT_GT(at3, main->codeOffset);
    // A position just past the first byte of line 3's code is in line 3.
    CallFrame regs{};
    regs.script = s;
    regs.handlerIndex = 0;
    regs.codePos = at3 + 1;
    EXPECT_EQ(SourceLineOfFrame(&regs, 1), 3);
    // A position before the handler's code is answered with the handler's first line, not with an
    // error.
    regs.codePos = main->codeOffset - 5;
    EXPECT_EQ(SourceLineOfFrame(&regs, 0), main->firstLine);
    PascalBuffer name;
    int32_t offset = -1;
    HandlerNameAtLine(e.t.ctx, s, 7, name, &offset);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), PascalLength(name)), "second");
    EXPECT_EQ(offset, 7 - second->firstLine);
}

struct BreakLog {
    std::vector<int32_t> hookLines;
    int32_t stopAnswer = 0;
    int32_t stateAnswer = -1;
};
// Global because the hooks are lambdas without captures; each test that uses it resets it first.
BreakLog g_break;

TEST(Debugger, BreakpointsKeepTheirByteInTheEngine) {
    Traced e;
    ASSERT_TRUE(e.Start());
    e.t.state.hooks.debugHook = [](ExecContext *, KvlHandle, int32_t line) { g_break.hookLines.push_back(line); };
    g_break = BreakLog{};
    KvlHandle s = e.Compile("on main\n  put 1\n  put 2\nend");
    ASSERT_NE(s, nullptr);
    int32_t at = LineToCodePosition(s, 2, nullptr);
    uint8_t original = ScriptBytes(s)[at];
    int32_t saved = -5;
    SetLineFirstByte(e.t.ctx, s, 1, 2, &saved);
    EXPECT_EQ(saved, original);
    EXPECT_EQ(ScriptBytes(s)[at], 0x20);
    // A line past every table changes nothing.
    int32_t none = -5;
    SetLineFirstByte(e.t.ctx, s, 1, 50, &none);
    EXPECT_EQ(none, -1);
    SetLineFirstByte(e.t.ctx, s, 0, 50, &none);
    for (int32_t path : {kPathBytes, kPathTable}) {
        SetExecutionPath(path);
        e.t.lines.clear();
        e.Run(s);
        EXPECT_EQ(e.Output(), "-- 1\n-- 2\n") << path;
    }
    SetExecutionPath(kPathTranslated);
    EXPECT_EQ(g_break.hookLines, (std::vector<int32_t>{2, 2}));
    // A wrong byte from the host does not reach the code: the kept one goes back.
    int32_t wrong = 0x7F;
    SetLineFirstByte(e.t.ctx, s, 0, 2, &wrong);
    EXPECT_EQ(ScriptBytes(s)[at], original);
    // Clearing with -1 does nothing.
    SetLineFirstByte(e.t.ctx, s, 1, 2, &saved);
    int32_t minus = -1;
    SetLineFirstByte(e.t.ctx, s, 0, 2, &minus);
    EXPECT_EQ(ScriptBytes(s)[at], 0x20);
    SetLineFirstByte(e.t.ctx, s, 0, 2, &saved);
    EXPECT_EQ(ScriptBytes(s)[at], original);
}

TEST(Debugger, HostStepsFromABreakpointAndStops) {
    Traced e;
    ASSERT_TRUE(e.Start());
    g_break = BreakLog{};
    e.t.state.hooks.breakpointReached = [](ExecContext *, KvlHandle, int32_t, int32_t) { return 1; };
    e.t.state.hooks.debugLineReached = [](ExecContext *, KvlHandle, int32_t line, int32_t, int32_t *state) {
        g_break.hookLines.push_back(line);
        *state = line == 2 ? kStateTrace : 9; // step on from the breakpoint, then stop
    };
    KvlHandle s = e.Compile("on main\n  put 1\n  put 2\n  put 3\nend");
    ASSERT_NE(s, nullptr);
    int32_t saved = -1;
    SetLineFirstByte(e.t.ctx, s, 1, 2, &saved);
    // Must come before the run: it turns on the line hook through which the host is asked. The
    // checks after the run make sure that switching it off leaves no hook behind.
    SetScriptDebugging(e.t.ctx, 1);
    EXPECT_EQ(IsDebuggerLineHookOn(e.t.ctx), 1);
    e.Run(s);
    SetScriptDebugging(e.t.ctx, 0);
    EXPECT_EQ(IsDebuggerLineHookOn(e.t.ctx), 0);
    EXPECT_EQ(e.t.ctx->lineHook, nullptr);
    // The breakpoint's line ran; the host stopped at the next one.
    EXPECT_EQ(e.Output(), "-- 1\n-- 2\n");
    EXPECT_EQ(g_break.hookLines, (std::vector<int32_t>{2, 3}));
    // A stop asked for by the host is not a script error, so nothing is reported.
    EXPECT_TRUE(e.t.runtimeReports.empty());
}

TEST(Debugger, HostStopsAtTheBreakpointItself) {
    Traced e;
    ASSERT_TRUE(e.Start());
    e.t.state.hooks.breakpointReached = [](ExecContext *, KvlHandle, int32_t, int32_t) { return 1; };
    // Stops at the first line it is asked about, which is the breakpoint's, so `put 2` never runs.
    e.t.state.hooks.debugLineReached = [](ExecContext *, KvlHandle, int32_t, int32_t, int32_t *state) { *state = 9; };
    KvlHandle s = e.Compile("on main\n  put 1\n  put 2\nend");
    ASSERT_NE(s, nullptr);
    int32_t saved = -1;
    SetLineFirstByte(e.t.ctx, s, 1, 2, &saved);
    SetScriptDebugging(e.t.ctx, 1);
    e.Run(s);
    SetScriptDebugging(e.t.ctx, 0);
    EXPECT_EQ(e.Output(), "-- 1\n");
    // The run ended in the middle of a handler, and the value stack must still be back at its
    // empty level.
    EXPECT_EQ(e.t.ctx->values.stackTop, 0);
}

TEST(Debugger, ABreakpointByteTheEngineDidNotSetIsAnError) {
    Traced e;
    ASSERT_TRUE(e.Start());
    KvlHandle s = e.Compile("on main\n  put 1\n  put 2\nend");
    ASSERT_NE(s, nullptr);
    ScriptBytes(s)[LineToCodePosition(s, 2, nullptr)] = 0x20;
    for (int32_t path : {kPathBytes, kPathTable}) {
        SetExecutionPath(path);
        // Both runs use the same engine, so output and reports are emptied first; otherwise the
        // second path would be checked against the sum of both.
        e.t.lines.clear();
        e.t.runtimeReports.clear();
        e.Run(s);
        EXPECT_EQ(e.Output(), "-- 1\n");
        ASSERT_EQ(e.t.runtimeReports.size(), 1u);
        EXPECT_EQ(e.t.runtimeReports[0], 91);
    }
    // The execution path is a global setting, so it is put back for the tests that follow.
    SetExecutionPath(kPathTranslated);
}

} // namespace
