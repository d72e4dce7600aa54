// A scripting engine with its own execution context, hooks that record what
// the host would be told, a few built-ins for the tests, and helpers that
// build scripts from assembled handlers.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

#include "platform/memory.h"
#include "tests/parlo_engine/assembler.h"
#include "tests/parlo_engine/context_fixture.h"

// Turns short descriptions of handlers into installed scripts and records what the engine tells
// its host, so that tests can compare plain vectors and numbers. A HandlerSpec holds names and
// bytecode; Build converts a list of them into images for BuildCompiledScript, and Install also
// adds the script to the current context. Start must come before both, since names are interned in
// the context it creates. EngineTest wraps one engine around each test and compares the block
// count from before the start with that after the stop.
struct HandlerSpec {
    HandlerSpec(std::string n, std::vector<uint8_t> c) : name(std::move(n)), code(std::move(c)) {}
    std::string name;
    std::vector<uint8_t> code;
    std::vector<std::string> args, locals, globals;
    // Handed on as the handler's event index; -1 means it has none.
    int32_t event = -1;
    std::vector<uint8_t> lines; // line table
};

// One call of the reportError hook. HostErrors and LastError look only at base 2000, while a
// silent stop such as base 0 is recorded but not counted.
struct ReportRecord {
    int32_t base, n;
};

class TestEngine : public ContextFixture<TestEngine> {
public:
    std::vector<ReportRecord> reports;
    std::vector<std::string> alertValues;
    std::vector<std::string> lines;
    int32_t abortAfterPolls = -1; // the poll that reports the stop key, -1 never
    // Runs on across several runs of one engine, so a test that expects an exact count sets it to
    // 0 first.
    int32_t polls = 0;
    std::vector<int32_t> castLibContexts; // script-context index + 1 per cast library

    // The hooks are set after StartContext because that clears the whole engine state, which would
    // wipe them out.
    bool Start() {
        if (!StartContext()) return false;
        state.hooks.reportError = [](ExecContext *, int32_t base, int32_t n) {
            Current()->reports.push_back({base, n});
        };
        // The value is a Pascal string: the text starts one byte after the length and is copied
        // here.
        state.hooks.showErrorAlert = [](ExecContext *c, KvlHandle, int32_t, const uint8_t *, const uint8_t *value) {
            (void)c;
            Current()->alertValues.emplace_back(reinterpret_cast<const char *>(value + 1), PascalLength(value));
            return 1;
        };
        // The stop key stays down once reached. With abortAfterPolls at 5, polls 1 to 4 answer 0
        // and the fifth and later ones answer 1.
        state.hooks.pollUserAbort = [](ExecContext *) {
            TestEngine *t = Current();
            ++t->polls;
            return t->abortAfterPolls >= 0 && t->polls >= t->abortAfterPolls ? 1 : 0;
        };
        state.hooks.castLibCount = [](ExecContext *) {
            return static_cast<int32_t>(Current()->castLibContexts.size());
        };
        // Libraries count from 1, so library 1 reads element 0. A number out of range gives 0,
        // which can't be confused with a stored index + 1.
        state.hooks.castLibScriptContext = [](ExecContext *, int32_t lib) {
            auto &v = Current()->castLibContexts;
            return lib >= 1 && lib <= static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(lib - 1)] : 0;
        };
        int32_t count = 0;
        const BuiltinSpec *specs = Builtins(&count);
        return RegisterBuiltins(&state, specs, count) != 0;
    }

    // Gives the index that opcodes use as their operand. It belongs to this engine's context and
    // must not be carried over to another engine.
    int32_t Name(const std::string &name) { return InternNameInContext(ctx, InternName(name.data(), name.size()), 0); }

    // Returns null when the script can't be built. A script that is built but not installed has to
    // be given back with DiscardCompiledScript, as Install does on failure.
    KvlHandle Build(const std::vector<HandlerSpec> &handlers, uint32_t flags = kScriptMovie,
                    const std::vector<LiteralImage> &literals = {}, int32_t memberRef = 1,
                    VerifyResult *result = nullptr) {
        std::vector<std::vector<int32_t>> names;
        std::vector<HandlerImage> images;
        // Every handler adds three lists (arguments, locals, globals), so two handlers need six
        // places. The images keep raw pointers into these lists, which must live until
        // BuildCompiledScript is done; the reserve keeps the outer vector from moving them
        // meanwhile.
        names.reserve(handlers.size() * 3);
        for (const HandlerSpec &h : handlers) {
            HandlerImage image{};
            image.nameIndex = h.name.empty() ? -1 : Name(h.name);
            image.eventIndex = h.event;
            image.code = h.code.data();
            image.codeLength = static_cast<int32_t>(h.code.size());
            names.push_back(NameList(h.args));
            image.argNames = names.back().data();
            // The count comes from the spec and not from the name list, which is one longer
            // because of its closing -1.
            image.argCount = static_cast<int32_t>(h.args.size());
            names.push_back(NameList(h.locals));
            image.localNames = names.back().data();
            image.localCount = static_cast<int32_t>(h.locals.size());
            names.push_back(NameList(h.globals));
            image.globalNames = names.back().data();
            image.globalCount = static_cast<int32_t>(h.globals.size());
            image.startLine = 1;
            image.firstLine = 1;
            image.lineTable = h.lines.data();
            image.lineTableLength = static_cast<int32_t>(h.lines.size());
            images.push_back(image);
        }
        ScriptImage script{};
        script.flags = flags;
        script.memberRef = memberRef;
        script.factoryNameIndex = -1;
        script.handlers = images.data();
        script.handlerCount = static_cast<int32_t>(images.size());
        script.literals = literals.data();
        script.literalCount = static_cast<int32_t>(literals.size());
        KvlHandle out = nullptr;
        // Takes the verifier's findings when the caller did not ask for them.
        VerifyResult local;
        if (!BuildCompiledScript(ctx, &script, &out, result != nullptr ? result : &local)) return nullptr;
        return out;
    }

    KvlHandle Install(const std::vector<HandlerSpec> &handlers, uint32_t flags = kScriptMovie,
                      const std::vector<LiteralImage> &literals = {}, int32_t memberRef = 1) {
        KvlHandle script = Build(handlers, flags, literals, memberRef);
        if (script == nullptr) return nullptr;
        // A negative answer means the context did not take the script, so it is discarded here and
        // the caller has nothing to free.
        if (InstallCompiledScript(ctx, script) < 0) {
            DiscardCompiledScript(ctx, script);
            return nullptr;
        }
        return script;
    }

    int32_t HostErrors() const {
        int32_t n = 0;
        for (const ReportRecord &r : reports) n += r.base == 2000 ? 1 : 0;
        return n;
    }
    // Searches from the newest report back, past those with another base. Without a match it gives
    // -1, which differs from any error number the tests expect.
    int32_t LastError() const {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->base == 2000) return it->n;
        return -1;
    }

private:
    std::vector<int32_t> NameList(const std::vector<std::string> &list) {
        std::vector<int32_t> out;
        for (const std::string &s : list) out.push_back(Name(s));
        out.push_back(-1); // never empty, so data() is never null
        return out;
    }

    // Counts the arguments passed, not those declared: a handler with three parameters called with
    // five gives 5.
    static void ParamCount(ExecContext *c) {
        ReturnFromBuiltinTyped(&c->values, kValueInteger, static_cast<uint32_t>(c->frame.argCount));
    }
    // Reads argument n of the calling handler, counted from 1, including those beyond its declared
    // parameters. Zero, negative or too large numbers give void.
    static void Param(ExecContext *c) {
        int32_t n = 0;
        ScriptValue a = Arg(c, 1);
        ValueToInteger(&c->values, &a, &n);
        ScriptValue out = VoidValue();
        if (n >= 1 && n <= c->frame.argCount) {
            out = *reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(c->values.stack)) +
                                                   c->frame.argBase + kSlot * (n - 1));
            // The stack slot keeps its own reference, so the copy that is returned needs another.
            RetainValue(&c->values, &out);
        }
        ReturnFromBuiltin(&c->values, &out);
    }
    // Multiplies as unsigned, so an overflow wraps and is not undefined: 65536 * 65536 gives 0.
    static intptr_t Multiply(ExecContext *, const uintptr_t *w) {
        return static_cast<int32_t>(static_cast<uint32_t>(w[0]) * static_cast<uint32_t>(w[1]));
    }
    // Joins the printed arguments with single spaces into one line; no arguments give an empty
    // line.
    static void Put(ExecContext *c) {
        std::string line;
        for (int32_t i = 1; i <= BuiltinArgCount(&c->values); ++i)
            line += (i > 1 ? " " : "") + Current()->Text(Arg(c, i));
        Current()->lines.push_back(line);
        ReturnFromBuiltin(&c->values, nullptr);
    }
    static void Seven(ExecContext *c) { ReturnFromBuiltinTyped(&c->values, kValueInteger, 7); }
    // Only sets the state. The interpreter then unwinds every activation without reporting an
    // error.
    static void Abort(ExecContext *c) { c->values.state = kStateUnwind; }
    // Also only a state: the run ends and RunBytecode answers 0 where it otherwise answers 1.
    static void Pass(ExecContext *c) { c->values.state = kStatePassed; }

    static const BuiltinSpec *Builtins(int32_t *count) {
        // The signature text is checked at the call. `put` used as a function raises 28, `seven`
        // used as a command raises 27, and `multiplyTwo` with one argument raises 22.
        static const BuiltinSpec kBuiltins[] = {
            {"return", reinterpret_cast<void *>(&Return), 0, "*"},
            {"paramCount", reinterpret_cast<void *>(&ParamCount), 0, "x0"},
            {"param", reinterpret_cast<void *>(&Param), 0, "x1"},
            {"multiplyTwo", reinterpret_cast<void *>(&Multiply), 0, "d2dd"},
            {"put", reinterpret_cast<void *>(&Put), 0, "-"},
            {"seven", reinterpret_cast<void *>(&Seven), 0, "x0"},
            {"abort", reinterpret_cast<void *>(&Abort), 0, "-0"},
            {"pass", reinterpret_cast<void *>(&Pass), 0, "-0"},
        };
        *count = static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]);
        return kBuiltins;
    }
};

// A test with its own engine that must give back every block it took.
class EngineTest : public ::testing::Test {
protected:
    TestEngine t;
    size_t before = 0;
    void SetUp() override {
        // Interned names outlive the engine, so they are made before the count is taken.
        InternBuiltinNames();
        before = KvlBlocksInUse();
        ASSERT_TRUE(t.Start());
    }
    void TearDown() override {
        // The dispatch switch is global and not part of the engine, so a test that turned it on
        // must not pass it to the next one.
        SetTableDispatchOnly(0);
        t.Stop();
        EXPECT_EQ(KvlBlocksInUse(), before);
    }
};
