// The interpreter on hand-assembled bytecode beside Lua 5.4 running the same
// programs in the same run: a loop of integer arithmetic (nanoseconds per
// opcode) and a recursive call (nanoseconds per call). Lua is loaded at run
// time; without it only our figures are printed.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <dlfcn.h>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"

#include "bench_support.h"
#include "tests/parlo_engine/assembler.h"

namespace {

// Assembles two small programs, runs them in a freshly started engine and times each against an
// equivalent Lua source string. Engine.Start brings up the state and context, registers a return
// builtin, then assembles and installs one script per program. RunLoop and RunFib need a
// successful Start, and Stop tears everything down after the timed loop. The benchmarks add up
// wall time for each side separately and divide by a work count derived from the constants here,
// so those must agree with the bytecode and the Lua text.
constexpr int32_t kLoopCount = 1000000;
// Counted from one pass of the loop in Start: 4 for the test and its jump, 6 for s := s + i * 3, 4
// for i := i + 1 and 1 for the jump back. Changing that bytecode means recounting.
constexpr int32_t kOpcodesPerIteration = 15;
constexpr int32_t kFibArgument = 24;

// Hands the builtin's first argument back as the handler's result, or the null value when there is
// none.
void Return(ExecContext *c) {
    ScriptValue *a = BuiltinArg(&c->values, 1);
    ScriptValue v = a != nullptr ? *a : NullValue();
    ReturnValueFromHandler(c, v);
}

struct Engine {
    ScriptEngineState state;
    ExecContextHolder holder{};
    ExecContext *ctx = nullptr;
    KvlHandle loop = nullptr, fib = nullptr;

    bool Start() {
        std::memset(&state, 0, sizeof state);
        if (!StartScriptEngine(&state, nullptr) || !CreateExecContext(&holder, &state, nullptr)) return false;
        ctx = holder.context;
        BuiltinSpec spec{"return", reinterpret_cast<void *>(&Return), 0, "*"};
        if (!RegisterBuiltins(&state, &spec, 1)) return false;
        uint32_t ret = static_cast<uint32_t>(InternNameInContext(ctx, InternCName("return"), 0));
        // The order matches the local slots used in the bytecode: slot 0 is i and slot 1 is s.
        int32_t names[2] = {static_cast<int32_t>(InternNameInContext(ctx, InternCName("i"), 0)),
                            static_cast<int32_t>(InternNameInContext(ctx, InternCName("s"), 0))};

        // i := 0; s := 0; while i < N: s := s + i * 3; i := i + 1; return s
        Assembler a;
        a.Int(0).Op(kOpSetLocal, 0).Int(0).Op(kOpSetLocal, 1);
        a.Label("top").Op(kOpGetLocal, 0).Int(kLoopCount).Op(kOpLess).Jump(kOpJumpIfFalse, "end");
        a.Op(kOpGetLocal, 1).Op(kOpGetLocal, 0).Int(3).Op(kOpMultiply).Op(kOpAdd).Op(kOpSetLocal, 1);
        a.Op(kOpGetLocal, 0).Int(1).Op(kOpAdd).Op(kOpSetLocal, 0);
        a.Jump(kOpJumpBack, "top");
        a.Label("end").Op(kOpGetLocal, 1).Command(kOpCallBuiltin, ret, 1).Op(kOpReturn);
        loop = Make(a.Bytes(), 0, 2, names);

        // fib(n): if n < 2 then return n; return fib(n - 1) + fib(n - 2)
        Assembler f;
        f.Op(kOpGetArgument, 0).Int(2).Op(kOpLess).Jump(kOpJumpIfFalse, "else");
        f.Op(kOpGetArgument, 0).Command(kOpCallBuiltin, ret, 1).Op(kOpReturn);
        // Handler 0 of the running script is fib itself, because Make puts a single handler in
        // each script; that makes this call recursive.
        f.Label("else").Op(kOpGetArgument, 0).Int(1).Op(kOpSubtract).Function(kOpCallLocal, 0, 1);
        f.Op(kOpGetArgument, 0).Int(2).Op(kOpSubtract).Function(kOpCallLocal, 0, 1).Op(kOpAdd);
        f.Command(kOpCallBuiltin, ret, 1).Op(kOpReturn);
        fib = Make(f.Bytes(), 1, 0, names);
        return loop != nullptr && fib != nullptr;
    }
    // Wraps code as a script with one handler and installs it, returning null if either step
    // fails. The one names array serves arguments, locals and globals, so it must hold at least as
    // many entries as args or locals; fib's argument is thus named i.
    KvlHandle Make(const std::vector<uint8_t> &code, int32_t args, int32_t locals, const int32_t *names) {
        HandlerImage h{};
        h.nameIndex = -1;
        h.eventIndex = -1;
        h.code = code.data();
        h.codeLength = static_cast<int32_t>(code.size());
        h.argNames = names;
        h.argCount = args;
        h.localNames = names;
        h.localCount = locals;
        h.globalNames = names;
        ScriptImage image{};
        image.flags = 0;
        image.factoryNameIndex = -1;
        image.handlers = &h;
        image.handlerCount = 1;
        KvlHandle s = nullptr;
        VerifyResult r;
        if (!BuildCompiledScript(ctx, &image, &s, &r) || InstallCompiledScript(ctx, s) < 0) return nullptr;
        return s;
    }
    int32_t RunLoop() {
        RunBytecode(ctx, 0, loop, 0);
        return ValueInt(ctx->values.result);
    }
    int32_t RunFib(int32_t n) {
        PushValue(&ctx->values, IntegerValue(n));
        PushValue(&ctx->values, MakeValue(kValueInteger, 0x80000001u));
        // RunBytecode gets a null script below, so the handler to run is given through these two
        // fields, after the argument has been pushed.
        ctx->pendingScript = fib;
        ctx->pendingHandler = 0;
        RunBytecode(ctx, 2, nullptr, 0);
        // The integer is copied out before PopAccumulator removes the value, so r stays valid.
        int32_t r = ValueInt(ctx->values.accumulator);
        PopAccumulator(&ctx->values);
        return r;
    }
    // Runs from the inside out: the shutdown still needs the context, and the context is destroyed
    // before the state is cleared.
    void Stop() {
        ShutdownScriptEngine(ctx);
        DestroyExecContext(&holder);
        ClearScriptEngineState(&state);
    }
};

// The limits 1000000 and 24 are written out here and must equal kLoopCount and kFibArgument, since
// Lua's times are divided by counts taken from those.
const char kLuaLoop[] = "local i, s = 0, 0 while i < 1000000 do s = s + i * 3 i = i + 1 end return s";
const char kLuaFib[] =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(24)";

// Counts the calls fib(n) makes, itself included: n = 2 gives 3, n = 3 gives 5, and n = 24 gives
// 150049.
int64_t FibCalls(int32_t n) { return n < 2 ? 1 : 1 + FibCalls(n - 1) + FibCalls(n - 2); }

template <typename F> double Seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_IntegerLoop(benchmark::State &state) {
    Engine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    Lua lua;
    bool haveLua = lua.Load();
    double ours = 0, theirs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        int32_t r = 0;
        ours += Seconds([&] { r = e.RunLoop(); });
        benchmark::DoNotOptimize(r);
        if (haveLua) theirs += Seconds([&] { benchmark::DoNotOptimize(lua.Run(kLuaLoop)); });
        ++runs;
    }
    // Ten runs make 1.5e8 opcodes, so 0.3 s in total would read as 2 ns each. Lua's time is
    // divided by the same number, whatever its own instruction count.
    double ops = static_cast<double>(runs) * kLoopCount * kOpcodesPerIteration;
    state.counters["ns_per_opcode"] = ours * 1e9 / ops;
    if (haveLua) {
        state.counters["lua_ns_per_equivalent_opcode"] = theirs * 1e9 / ops;
        SetTimeRatioCounter(state, ours, theirs, "Lua 5.4");
    }
    e.Stop();
}

void BM_RecursiveCall(benchmark::State &state) {
    Engine e;
    if (!e.Start()) {
        state.SkipWithError("engine did not start");
        return;
    }
    Lua lua;
    bool haveLua = lua.Load();
    double ours = 0, theirs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        int32_t r = 0;
        ours += Seconds([&] { r = e.RunFib(kFibArgument); });
        // 46368 is fib(24), so this value has to change together with kFibArgument.
        if (r != 46368) state.SkipWithError("wrong fib result");
        if (haveLua) theirs += Seconds([&] { benchmark::DoNotOptimize(lua.Run(kLuaFib)); });
        ++runs;
    }
    double calls = static_cast<double>(runs) * static_cast<double>(FibCalls(kFibArgument));
    state.counters["ns_per_call"] = ours * 1e9 / calls;
    if (haveLua) {
        state.counters["lua_ns_per_call"] = theirs * 1e9 / calls;
        SetTimeRatioCounter(state, ours, theirs, "Lua 5.4");
    }
    e.Stop();
}

} // namespace

BENCHMARK(BM_IntegerLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RecursiveCall)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
