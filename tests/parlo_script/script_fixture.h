// A scripting engine for tests that compile Parlo text: message-window lines
// are collected, a few language built-ins stand in for the full vocabulary
// (put, return, the list methods, abs, length), and scripts are compiled from
// text with LF line ends turned into the CR that Parlo uses.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

#include "tests/parlo_engine/context_fixture.h"

// One row of a script table: a text, the message-window lines it prints and
// the runtime error it reports (-1 none).
struct ScriptRunCase {
    const char *name;
    const char *script;
    const char *output; // message-window lines, each ended by "\n"
    int32_t error;
};

class ScriptEngine : public ContextFixture<ScriptEngine> {
public:
    std::vector<std::string> lines; // message-window lines
    std::string partial;            // text of a line not yet ended
    std::vector<int32_t> compileReports, runtimeReports;
    // Each compile report as the host sees it: message, marked line and its number.
    struct CompileReport {
        std::string message, line;
        int32_t lineNumber;
    };
    std::vector<CompileReport> compileDetails;

    bool Start() {
        if (!StartContext()) return false;
        SetMessageWindowSink(&state.values, &Sink, this);
        state.hooks.reportError = [](ExecContext *, int32_t base, int32_t n) {
            (base == 2600 ? Current()->compileReports : Current()->runtimeReports).push_back(n);
            if (base != 2600) return;
            PascalBuffer message, line;
            int32_t number = DescribeCompileError(n, message, line);
            Current()->compileDetails.push_back(
                {std::string(reinterpret_cast<const char *>(message + 1), PascalLength(message)),
                 std::string(reinterpret_cast<const char *>(line + 1), PascalLength(line)), number});
        };
        state.hooks.showErrorAlert = [](ExecContext *, KvlHandle, int32_t, const uint8_t *, const uint8_t *) {
            return 1;
        };
        static const BuiltinSpec kBuiltins[] = {
            {"put", reinterpret_cast<void *>(&Put), 0, "-"},
            {"return", reinterpret_cast<void *>(&Return), 0, "*"},
            {"count", reinterpret_cast<void *>(&ListMethod), 221, "*"},
            {"getAt", reinterpret_cast<void *>(&ListMethod), 211, "*"},
            {"setAt", reinterpret_cast<void *>(&ListMethod), 218, "*"},
            {"add", reinterpret_cast<void *>(&ListMethod), 203, "*"},
            {"append", reinterpret_cast<void *>(&ListMethod), 206, "*"},
            {"sort", reinterpret_cast<void *>(&ListMethod), 224, "*"},
            {"abs", reinterpret_cast<void *>(&Abs), 0, "*"},
            {"length", reinterpret_cast<void *>(&Length), 0, "*"},
        };
        return RegisterBuiltins(&state, kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0])) != 0;
    }

    static std::string ParloText(const std::string &text) {
        std::string out = text;
        for (char &ch : out)
            if (ch == '\n') ch = '\r';
        return out;
    }

    // Compiles a script text (LF written for CR); the first compile error, 0 on success.
    int32_t Compile(const std::string &text, KvlHandle *out, uint32_t flags = kScriptMovie, SymbolId keyword = kKwOn,
                    const CompileOptions *options = nullptr) {
        std::string parlo = ParloText(text);
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()),
                               static_cast<int32_t>(parlo.size()));
        return CompileScript(ctx, &cursor, keyword, flags, 0, 1, out, options);
    }

    // Runs a handler by name; answers 1 when it was found.
    bool Run(KvlHandle script, const char *handler) {
        int32_t index = FindScriptHandler(ctx, script, InternCName(handler));
        if (index < 0) return false;
        RunBytecode(ctx, 0, script, index);
        return true;
    }

private:
    static int Sink(void *arg, const uint8_t *piece) {
        auto *self = static_cast<ScriptEngine *>(arg);
        size_t n = PascalLength(piece);
        for (size_t i = 0; i < n; ++i) {
            char ch = static_cast<char>(piece[1 + i]);
            if (ch == '\r') {
                self->lines.push_back(self->partial);
                self->partial.clear();
            } else {
                self->partial += ch;
            }
        }
        return 1;
    }
    static void Put(ExecContext *c) {
        for (int32_t i = 1; i <= BuiltinArgCount(&c->values); ++i) {
            ScriptValue v = Arg(c, i);
            PrintToMessageWindow(&c->values, i < BuiltinArgCount(&c->values) ? "%v " : "%v\n", {&v});
        }
        if (BuiltinArgCount(&c->values) == 0) PrintToMessageWindow(&c->values, "\n");
        ReturnFromBuiltin(&c->values, nullptr);
    }
    static void ListMethod(ExecContext *c) {
        ScriptValue list = Arg(c, 1);
        if (list.type != kValueObject || !IsLinearListKind(&list) ||
            !ListCallMethod(&c->values, ValueHandle(list), c->builtinFixed)) {
            RaiseError(&c->values, 4);
            ReturnFromBuiltin(&c->values, nullptr);
        }
    }
    static void Abs(ExecContext *c) {
        int32_t n = 0;
        ScriptValue a = Arg(c, 1);
        ValueToInteger(&c->values, &a, &n);
        ReturnFromBuiltinTyped(&c->values, kValueInteger,
                               n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n));
    }
    static void Length(ExecContext *c) {
        ScriptValue a = Arg(c, 1);
        size_t count = 0;
        StringValueLock(&a, &count);
        StringValueUnlock(&a);
        ReturnFromBuiltinTyped(&c->values, kValueInteger, static_cast<uint32_t>(count));
    }
};

// Checks what a run left: its printed lines, its one runtime error (or none,
// when error is below 0) and a value stack as it found it. The label names
// the row and how it ran.
inline void ExpectRunOutcome(const ScriptEngine &t, const std::string &label, const std::string &output,
                             int32_t error) {
    std::string out;
    for (const std::string &line : t.lines) out += line + "\n";
    EXPECT_EQ(out, output) << label;
    if (error < 0) {
        EXPECT_TRUE(t.runtimeReports.empty()) << label << " runtime error " << t.runtimeReports.front();
    } else {
        ASSERT_EQ(t.runtimeReports.size(), 1u) << label;
        EXPECT_EQ(t.runtimeReports.front(), error) << label;
    }
    EXPECT_EQ(t.ctx->values.stackTop, 0) << label;
}

// The three ways a handler can run, for tests that run each row on all of them.
struct PathRun {
    int32_t path;
    const char *label;
};
inline const PathRun kPaths[] = {{kPathTranslated, "translated"}, {kPathBytes, "byte loop"}, {kPathTable, "table"}};

// Starts an engine with the language's own built-ins whose handlers run on
// the given path.
inline ::testing::AssertionResult StartOnPath(ScriptEngine &t, int32_t path) {
    if (!t.Start()) return ::testing::AssertionFailure() << "engine did not start";
    if (RegisterLanguageBuiltins(&t.state) != 1) return ::testing::AssertionFailure() << "built-ins not registered";
    SetExecutionPath(path);
    return ::testing::AssertionSuccess();
}

// Compiles a parent script and keeps it in the named global, where the
// object tests reach their parents.
inline ::testing::AssertionResult CompileParentInto(ScriptEngine &t, const char *global, const char *text) {
    KvlHandle parent = nullptr;
    int32_t error = t.Compile(text, &parent, 0);
    if (error != 0)
        return ::testing::AssertionFailure()
               << global << ": compile error " << error << ": " << LastRefusedScriptMessage();
    ScriptValue value = ObjectValue(parent);
    if (SetTableVariable(t.ctx, t.state.globals, InternCName(global), &value) != 1)
        return ::testing::AssertionFailure() << global << " not set";
    return ::testing::AssertionSuccess();
}

// Runs a script's `main` on every path, its parents (null for none) kept in
// gA, gB, gC in turn, and checks its lines, its runtime error and the stack.
inline void ExpectObjectRunOnEveryPath(const char *name, const char *const *parents, int32_t parentCount,
                                       const char *script, const char *output, int32_t error) {
    static const char *const kGlobals[] = {"gA", "gB", "gC"};
    ASSERT_LE(parentCount, 3);
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        for (int32_t i = 0; i < parentCount; ++i) {
            if (parents[i] != nullptr) {
                ASSERT_TRUE(CompileParentInto(t, kGlobals[i], parents[i])) << name;
            }
        }
        KvlHandle compiled = nullptr;
        ASSERT_EQ(t.Compile(script, &compiled), 0) << name << ": " << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(compiled, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, std::string(name) + " (" + path.label + ")", output, error);
        t.Stop();
    }
}

// Runs a row's `main` under both dispatchers (the inline loop, then the
// opcode table alone) and checks its lines, its runtime error and that the
// run leaves the value stack as it found it. With realBuiltins the
// language's own built-ins replace the stand-ins.
inline void ExpectRowUnderBothDispatchers(const ScriptRunCase &row, bool realBuiltins) {
    for (int32_t tableOnly = 0; tableOnly <= 1; ++tableOnly) {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        if (realBuiltins) {
            ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        }
        SetTableDispatchOnly(tableOnly);
        KvlHandle script = nullptr;
        int32_t error = t.Compile(row.script, &script);
        ASSERT_EQ(error, 0) << row.name << ": " << LastRefusedScriptMessage();
        ASSERT_NE(script, nullptr);
        ASSERT_TRUE(t.Run(script, "main"));
        SetTableDispatchOnly(0);
        ExpectRunOutcome(t, std::string(row.name) + (tableOnly ? " (table)" : " (inline)"), row.output, row.error);
        t.Stop();
    }
}
