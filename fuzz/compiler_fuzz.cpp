// Compiles arbitrary text as a Parlo script and runs every handler of what
// compiles, with a bound on loop passes. Nothing may crash, hang, leak, or
// build a script the verifier refuses (a refusal is a compiler fault).
//
// The compiled script is the global gSelf (texts make child objects of it).
// Texts can make timeouts (`timeout`, a list that stands in for the movie's):
// after the handlers the list's idle pass runs a few times on a clock that
// moves a second each time, its targets get exitFrame, and the movie's stop
// purges it.
//
// Input: byte 0 picks the script kind (member script with handlers, the
// lines before the first handler as handler 0, a message-window text or an
// expression) in its low two bits; with bit 2 set the language's own
// built-ins are there too (so the interpreter takes a `return` itself), and
// a text all of whose runs end within the bound runs once more from the
// start with no user abort hook, as a player that polls nothing runs it.
// With bit 3 set the player's vocabulary is there as well: its built-ins,
// the movie commands and the `the` properties of every class, answered as
// a session without a movie answers them.
// The rest is the text, LF standing for the CR line end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/timeouts.h"
#include "parlo/player/player_builtins.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"

#include "fuzz_support.h"
#include "platform/memory.h"

namespace {

void Put(ExecContext *c) { ReturnFromBuiltin(&c->values, nullptr); }

// Every compile error is described as a host would see it: the message never
// ends in a blank, and the line it names is one of the text's.
int32_t g_textLines = 0;
void DescribeReport(ExecContext *, int32_t base, int32_t n) {
    if (base != 2600) return;
    PascalBuffer message, line;
    int32_t number = DescribeCompileError(n, message, line);
    size_t length = PascalLength(message);
    Check(length > 0 && message[length] != ' ');
    Check(number >= 1 && number <= g_textLines);
}

const BuiltinSpec kBuiltins[] = {
    {"return", reinterpret_cast<void *>(&FuzzReturn), 0, "*"},
    {"put", reinterpret_cast<void *>(&Put), 0, "-"},
    {"timeout", reinterpret_cast<void *>(&BuiltinTimeout), 0, "x1"},
};

// The movie's timeout list and clock, as the player would keep them.
KvlHandle g_timeouts = nullptr;
int32_t g_now = 0;

int GetTimeOutList(ExecContext *c, ScriptValue *out) {
    if (g_timeouts == nullptr) g_timeouts = NewList(&c->values, 0);
    if (g_timeouts == nullptr) return 0;
    *out = ObjectValue(g_timeouts);
    RetainValue(&c->values, out);
    return 1;
}

// The player holds its list for the collector; so does this stand-in.
void WalkTimeouts(void *, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    if (g_timeouts == nullptr) return;
    ScriptValue list = ObjectValue(g_timeouts);
    visit(ctx, &list, visitArg);
}

int SetTimeOutList(ExecContext *c, const ScriptValue *value) {
    KvlHandle old = g_timeouts;
    g_timeouts = IsLinearListKind(value) ? ValueHandle(*value) : nullptr;
    if (g_timeouts != nullptr) ++ObjectHeaderOf(g_timeouts)->refCount;
    if (old != nullptr) ReleaseObjectBlock(&c->values, old);
    return 1;
}

void Settle(ExecContext *ctx) {
    Check(ctx->values.stackTop == 0);
    Check(ctx->depth == 0);
    ctx->values.errorNumber = 0;
    ctx->values.state = 0;
}

// What the player does with the list between frames and at the stop.
// Answers whether a pass was stopped by the poll bound.
bool PlayTimeouts(ExecContext *ctx) {
    bool stopped = false;
    for (int pass = 0; pass < 3 && g_timeouts != nullptr; ++pass) {
        g_now += 1000;
        g_polls = 0;
        TimeoutListFire(ctx, g_timeouts);
        stopped |= g_polls > g_pollLimit;
        Settle(ctx);
    }
    g_polls = 0;
    if (g_timeouts != nullptr) TimeoutListSendToTargets(ctx, g_timeouts, InternCName("exitFrame"));
    stopped |= g_polls > g_pollLimit;
    Settle(ctx);
    g_polls = 0;
    if (g_timeouts != nullptr) TimeoutListPurgeTransient(ctx, g_timeouts);
    stopped |= g_polls > g_pollLimit;
    Settle(ctx);
    return stopped;
}

struct Kind {
    uint32_t flags;
    SymbolId keyword;
};
const Kind kKinds[4] = {{0x2, 99}, {0x604, 99}, {0x85, -1}, {0x8E8, -1}};

// Beside the language's own built-ins, the ones whose answers depend on the
// clock, chance or the machine, or that reach outside, answer nothing: two
// runs of a text go the same way.
const BuiltinSpec kSteadyBuiltins[] = {
    {"random", reinterpret_cast<void *>(&Put), 0, "*"},
    {"ticks", reinterpret_cast<void *>(&Put), 0, "*"},
    {"time", reinterpret_cast<void *>(&Put), 0, "*"},
    {"date", reinterpret_cast<void *>(&Put), 0, "*"},
    {"systemDate", reinterpret_cast<void *>(&Put), 0, "*"},
    {"memorysize", reinterpret_cast<void *>(&Put), 0, "*"},
    {"freeBlock", reinterpret_cast<void *>(&Put), 0, "*"},
    {"freeBytes", reinterpret_cast<void *>(&Put), 0, "*"},
    {"openXLib", reinterpret_cast<void *>(&Put), 0, "*"},
    {"closeXLib", reinterpret_cast<void *>(&Put), 0, "*"},
    {"showXLib", reinterpret_cast<void *>(&Put), 0, "*"},
    {"timeout", reinterpret_cast<void *>(&BuiltinTimeout), 0, "x1"},
};

// The player's built-ins that look outside (the folders of the machine, the
// alert box) answer nothing here.
const BuiltinSpec kSteadyPlayerBuiltins[] = {
    {"getNthFileNameInFolder", reinterpret_cast<void *>(&Put), 0, "*"},
    {"alert", reinterpret_cast<void *>(&Put), 0, "*"},
};

// Compiles and runs the input's text once; answers whether a run passed the
// poll bound (with no abort hook nothing stops a run early).
bool RunText(const uint8_t *data, size_t size, bool language, bool player, bool polling) {
    bool stopped = false;
    FuzzEngine engine(kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]), 2000);
    ExecContext *ctx = engine.ctx;
    if (language) {
        Check(RegisterLanguageBuiltins(&engine.state) == 1);
        Check(RegisterBuiltins(&engine.state, kSteadyBuiltins,
                               static_cast<int32_t>(sizeof kSteadyBuiltins / sizeof kSteadyBuiltins[0])) == 1);
    }
    if (player) {
        Check(InstallPlayerScripting(&engine.state) == 1);
        Check(RegisterBuiltins(&engine.state, kSteadyPlayerBuiltins,
                               static_cast<int32_t>(sizeof kSteadyPlayerBuiltins / sizeof kSteadyPlayerBuiltins[0])) ==
              1);
    }
    if (!polling) engine.state.hooks.pollUserAbort = nullptr;

    std::vector<uint8_t> text(data + 1, data + size);
    g_textLines = 1;
    for (uint8_t &b : text) {
        if (b == '\n') b = '\r';
        if (b == '\r') ++g_textLines;
    }
    engine.state.hooks.reportError = DescribeReport;
    engine.state.hooks.milliseconds = [](ExecContext *) { return g_now; };
    engine.state.hooks.getTimeOutList = GetTimeOutList;
    engine.state.hooks.setTimeOutList = SetTimeOutList;
    Check(AddRootHolder(ctx->values.engine, WalkTimeouts, nullptr) == 1);
    g_now = 0;
    // The poll bound stops loops, a memory budget a text or list doubled
    // past all reason within them.
    KvlSetMemoryBudget(KvlBytesInUse() + (size_t{64} << 20));
    const Kind &kind = kKinds[data[0] & 3];
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, text.data(), static_cast<int32_t>(text.size()));
    KvlHandle script = nullptr;
    int32_t error = CompileScript(ctx, &cursor, kind.keyword, kind.flags, 0, 1, &script);
    // Every `the` property form the compiler writes is one the verifier
    // takes: a refusal is a compiler fault.
    Check(error != kCompileRefused);
    Check((error == 0) == (script != nullptr) || error == kCompileRefused);
    if (script != nullptr) {
        // The script is also the global gSelf, so that a text can make
        // children of itself (`new(gSelf)`) and chain them as ancestors.
        ScriptValue self = ObjectValue(script);
        Check(SetTableVariable(ctx, engine.state.globals, InternCName("gSelf"), &self) == 1);
        int32_t handlers = ScriptOf(script)->handlerCount;
        for (int32_t h = 0; h < handlers && h < 4; ++h) {
            g_polls = 0;
            RunBytecode(ctx, 0, script, h);
            stopped |= g_polls > g_pollLimit;
            Settle(ctx);
        }
        stopped |= PlayTimeouts(ctx);
    }
    KvlSetMemoryBudget(0);
    if (g_timeouts != nullptr) ReleaseObjectBlock(&ctx->values, g_timeouts);
    g_timeouts = nullptr;
    engine.Finish();
    return stopped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    if (!InternBuiltinNames()) return 0;
    bool language = (data[0] & 4) != 0;
    bool player = (data[0] & 8) != 0;
    // The same text from the same start runs the same way: one that ended
    // within the bound ends again with nothing to stop it.
    if (!RunText(data, size, language, player, true) && language) RunText(data, size, language, player, false);
    return 0;
}
