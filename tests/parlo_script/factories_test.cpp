// Factories and their instances, reached the way stored code reaches them:
// opcode 0x58 calls a variable that holds a factory or an instance. The
// factory's methods are compiled from text as a factory script and bound
// under a name; the calling handler is assembled here byte by byte (the
// compiler does not emit 0x58), and every row runs on every execution path.
#include <gtest/gtest.h>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"

#include "script_fixture.h"

namespace {

// One step of the calling handler: `var(args...)` in the function form,
// its answer put into the message window or kept in a local.
struct Arg {
    // Selects which opcode Assembler::Call emits, and so which of the two fields below is read:
    // symbol only for 's', n for the others.
    char kind; // 's' symbol, 'i' integer, 'l' local
    const char *symbol;
    // The integer itself for 'i', the index of the local for 'l'. Either one ends up as a single
    // operand byte, so it has to fit in one.
    int32_t n;
};
struct Step {
    // Call looks only at the first character, so a global whose name starts with x or y would be
    // taken for a local.
    const char *var; // a global-object name (kind 1), or "x" / "y" for local 0 / 1
    // The first argument is the message, normally a symbol; the rest are that message's own
    // arguments. An empty list is a row of its own and ends in error 25.
    std::vector<Arg> args;
    // Storing an answer also keeps it out of the expected output, which is how rows avoid printing
    // an instance.
    int32_t keepIn; // local index, or -1 to put the answer
};

Arg S(const char *s) { return Arg{'s', s, 0}; }
Arg I(int32_t n) { return Arg{'i', nullptr, n}; }
Arg L(int32_t n) { return Arg{'l', nullptr, n}; }

struct FactoryCase {
    const char *name;
    const char *factory; // methods of the factory "Dog"
    std::vector<Step> steps;
    // The lines put by the whole run, in order. Lines put before a script error count too: the
    // disposed-instance rows expect "-- <Void>" and then error 116.
    const char *output;
    int32_t error; // -1 none
};

// teach returns 1, so its answer can be put. speak and self have no return and answer their
// object, so rows keep those answers in a local. Storing the answer of x's speak in local 0
// therefore leaves x as it was.
const char *const kDog = "property sound, times\n"
                         "on speak\n  put sound && times\nend\n"
                         "on teach s, n\n  sound = s\n  times = n\n  return 1\nend\n"
                         "on self\nend";

// Steps of a row run in one handler and share its two locals, so their order matters. In the row
// with a copy, mnew sent to x answers the same instance into y; disposing y then disposes x as
// well. Another Dog is made before x is used again, which shows that the old value does not reach
// the newer instance: mget on x still ends in error 116.
const FactoryCase kCases[] = {
    {"MnewWithoutHandlerAnswersTheInstance",
     "on bark\n  put \"woof\"\nend",
     {{"Dog", {S("mnew")}, 0}, {"x", {S("bark")}, 1}, {"x", {S("mRespondsTo"), S("bark")}, -1}},
     "-- \"woof\"\n-- 1\n",
     -1},
    {"MethodsUseTheInstanceVariables",
     kDog,
     {{"Dog", {S("mnew")}, 0}, {"x", {S("teach"), S("arf"), I(3)}, -1}, {"x", {S("speak")}, 1}},
     "-- 1\n-- \"arf 3\"\n",
     -1},
    {"TwoInstancesDoNotShare",
     kDog,
     {{"Dog", {S("mnew")}, 0},
      {"Dog", {S("mnew")}, 1},
      {"x", {S("teach"), S("a"), I(1)}, -1},
      {"y", {S("teach"), S("b"), I(2)}, -1},
      {"x", {S("speak")}, 0},
      {"y", {S("speak")}, 1}},
     "-- 1\n-- 1\n-- \"a 1\"\n-- \"b 2\"\n",
     -1},
    {"MgetOfANeverSetVariableIsZero",
     kDog,
     {{"Dog", {S("mnew")}, 0},
      {"x", {S("mget"), S("nothing")}, -1},
      {"x", {S("mput"), I(2), I(44)}, -1},
      {"x", {S("mget"), I(2)}, -1},
      {"x", {S("mget"), I(1)}, -1}},
     "-- 0\n-- <Void>\n-- 44\n-- 0\n",
     -1},
    {"MputAndMethodsSeeTheSameVariables",
     kDog,
     {{"Dog", {S("mnew")}, 0},
      {"x", {S("mput"), S("sound"), S("yip")}, -1},
      {"x", {S("mput"), S("times"), I(2)}, -1},
      {"x", {S("speak")}, 1}},
     "-- <Void>\n-- <Void>\n-- \"yip 2\"\n",
     -1},
    {"RespondsToAndTheBuiltInMessages",
     kDog,
     {{"Dog", {S("mnew")}, 0},
      {"x", {S("mRespondsTo"), S("speak")}, -1},
      {"x", {S("mRespondsTo"), S("mdispose")}, -1},
      {"Dog", {S("mRespondsTo"), S("mdispose")}, -1},
      {"Dog", {S("mRespondsTo"), S("mnew")}, -1},
      {"Dog", {S("mInstanceRespondsTo"), S("mname")}, -1},
      {"x", {S("mRespondsTo"), S("nope")}, -1}},
     "-- 1\n-- 1\n-- 0\n-- 1\n-- 1\n-- 0\n",
     -1},
    {"MnameIsTheFactoryName", kDog, {{"Dog", {S("mname")}, -1}}, "-- \"Dog\"\n", -1},
    {"MdescribeIsNotDefined", kDog, {{"Dog", {S("mdescribe")}, -1}}, "", 26},
    {"UnknownMethodOfAnInstance", kDog, {{"Dog", {S("mnew")}, 0}, {"x", {S("fly")}, -1}}, "", 26},
    {"MessageMustBeASymbol", kDog, {{"Dog", {I(3)}, -1}}, "", 11},
    {"NoMessageAtAll", kDog, {{"Dog", {}, -1}}, "", 25},
    {"MputNeedsThreeValues", kDog, {{"Dog", {S("mnew")}, 0}, {"x", {S("mput"), S("a")}, -1}}, "", 25},
    {"MputNameMustBeSymbolOrInteger", kDog, {{"Dog", {S("mnew")}, 0}, {"x", {S("mput"), L(0), I(1)}, -1}}, "", 7},
    {"MPerformSendsTheNextArgument",
     kDog,
     {{"Dog", {S("mnew")}, 0}, {"x", {S("mPerform"), S("teach"), S("mew"), I(5)}, -1}, {"x", {S("speak")}, 1}},
     "-- 1\n-- \"mew 5\"\n",
     -1},
    // A method that ends without a return answers its object.
    {"MethodWithoutReturnAnswersItsObject",
     kDog,
     {{"Dog", {S("mnew")}, 0}, {"x", {S("self")}, 1}, {"y", {S("mRespondsTo"), S("speak")}, -1}},
     "-- 1\n",
     -1},
    {"MessageToADisposedInstance",
     kDog,
     {{"Dog", {S("mnew")}, 0}, {"x", {S("mdispose")}, -1}, {"x", {S("speak")}, -1}},
     "-- <Void>\n",
     116},
    {"MessageToADisposedInstanceThroughACopy",
     kDog,
     {{"Dog", {S("mnew")}, 0},
      {"x", {S("mnew")}, 1},
      {"y", {S("mdispose")}, -1},
      {"Dog", {S("mnew")}, 1},
      {"x", {S("mget"), S("sound")}, -1}},
     "-- <Void>\n",
     116},
    // A variable that holds no factory: the call goes to the handler search.
    {"VariableWithoutAFactory", kDog, {{"Cat", {S("mnew")}, -1}}, "", 4},
};

class Assembler {
public:
    explicit Assembler(ExecContext *c) : ctx(c) {}
    std::vector<uint8_t> code;
    int32_t Name(const char *text) { return InternNameInContext(ctx, InternCName(text), 0); }
    // Each instruction is an opcode and one operand byte. The cast keeps only the low 8 bits, so
    // name indexes, integers and counts must stay below 256.
    void Byte(uint8_t op, int32_t operand) {
        code.push_back(op);
        code.push_back(static_cast<uint8_t>(operand));
    }
    // Pushes the arguments, their count and the variable, calls, then disposes of the answer. For
    // example x(#teach, #arf, 3) with keepIn -1 becomes 45 teach, 45 arf, 41 03, 43 03, 41 00, 58
    // 05, 42 01, 57 put, where the words stand for name indexes.
    void Call(const Step &s) {
        for (const Arg &a : s.args) {
            if (a.kind == 's') Byte(0x45, Name(a.symbol));
            else if (a.kind == 'i') Byte(0x41, a.n);
            else Byte(0x4C, a.n);
        }
        Byte(0x43, static_cast<int32_t>(s.args.size()));
        bool local = s.var[0] == 'x' || s.var[0] == 'y';
        // The variable is pushed as a plain integer: 0 or 1 for a local, otherwise its name index.
        // The number alone is ambiguous; the operand of 0x58 on the next line says which sort it
        // is, 5 for a local and 1 for a global object.
        Byte(0x41, local ? (s.var[0] == 'x' ? 0 : 1) : Name(s.var));
        Byte(0x58, local ? 5 : 1);
        if (s.keepIn >= 0) {
            Byte(0x52, s.keepIn);
        } else {
            // The answer left by 0x58 becomes the single argument of put.
            Byte(0x42, 1);
            Byte(0x57, Name("put"));
        }
    }

private:
    // Operands are indexes into this context's names, so the finished code is only meaningful in a
    // script built in the same context.
    ExecContext *ctx;
};

// Turns the steps into one movie-script handler named main and installs it. Returns null if the
// code is refused or the installation fails; only the refusal reports its reason here.
KvlHandle BuildCaller(ScriptEngine &t, const std::vector<Step> &steps) {
    Assembler a(t.ctx);
    for (const Step &s : steps) a.Call(s);
    // A lone byte without an operand, so it bypasses Byte. It closes the handler after the last
    // step.
    a.code.push_back(0x01);
    static const int32_t kLocals[2] = {0, 0};
    int32_t localNames[2] = {a.Name("x"), a.Name("y")};
    (void)kLocals;
    HandlerImage h{};
    h.nameIndex = a.Name("main");
    h.eventIndex = -1;
    // The image points into the assembler's vector, so all code must be emitted before this: a
    // later push_back could move the buffer.
    h.code = a.code.data();
    h.codeLength = static_cast<int32_t>(a.code.size());
    h.localNames = localNames;
    h.localCount = 2;
    ScriptImage image{};
    image.flags = kScriptMovie;
    image.factoryNameIndex = -1;
    image.handlers = &h;
    image.handlerCount = 1;
    KvlHandle script = nullptr;
    VerifyResult result{};
    if (!BuildCompiledScript(t.ctx, &image, &script, &result)) {
        ADD_FAILURE() << "refused: " << result.message << " at " << result.offset;
        return nullptr;
    }
    if (InstallCompiledScript(t.ctx, script) < 0) return nullptr;
    return script;
}

// Returns null on any failure. Calling it again with the same name rebinds the existing factory,
// which the FactoriesRebind test relies on.
KvlHandle CompileFactory(ScriptEngine &t, const char *text, const char *name) {
    KvlHandle script = nullptr;
    if (t.Compile(text, &script, kScriptFactory) != 0) return nullptr;
    // The source text holds only methods and no factory name, so the name is attached after
    // compiling. The context entry is then found through the script's own contextIndex.
    ScriptOf(script)->factoryNameIndex = InternNameInContext(t.ctx, InternCName(name), 0);
    ScriptContextEntry *entry = ScriptContextAt(&t.state, ScriptOf(script)->contextIndex);
    if (!BindFactoryScript(t.ctx, entry->factoryTable, script, InternCName(name))) return nullptr;
    return script;
}

class Factories : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(Factories, AnswerTheirMessages) {
    const FactoryCase &row = GetParam();
    for (const PathRun &path : kPaths) {
        // A new engine for each path, so that globals, instances and output lines of one run
        // cannot affect the next.
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        SetExecutionPath(path.path);
        ASSERT_NE(CompileFactory(t, row.factory, "Dog"), nullptr) << row.name;
        KvlHandle caller = BuildCaller(t, row.steps);
        ASSERT_NE(caller, nullptr) << row.name;
        // Rows that expect a script error come through here as well, so Run has to return true for
        // them; the error itself is checked by ExpectRunOutcome.
        ASSERT_TRUE(t.Run(caller, "main"));
        // The path is set without naming an engine, so it is put back here rather than left to end
        // with t.
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, row.error);
        t.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Factories, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FactoryCase> &info) {
                             // The row name becomes part of the test's name, so it must be unique
                             // in the table and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

// Compiling the factory's script again keeps the factory and its instances.
TEST(FactoriesRebind, RecompiledScriptServesTheSameFactoryAndInstances) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    KvlHandle first = CompileFactory(t, "on hello\n  put \"old\"\nend", "Dog");
    ASSERT_NE(first, nullptr);
    ScriptValue *global = IdHashLookup(t.state.globalObjects, InternCName("Dog"), false, nullptr);
    ASSERT_NE(global, nullptr);
    // Copied by value, because the global is looked up again after the rebinding and its data
    // compared with this.
    ScriptValue factory = *global;
    ScriptValue args[1] = {SymbolValue(InternCName("mnew"))};
    ScriptValue instance = NullValue();
    ASSERT_EQ(FactoryValueMessage(t.ctx, factory, 1, args, kFactoryMessageCode, &instance), 1);
    ASSERT_EQ(instance.type, kValueFactory);
    // Read while the one instance exists, so the count includes its reference. Taken before mnew,
    // it would not show the drop of one expected below.
    int32_t countBefore = ScriptOf(first)->object.refCount;
    KvlHandle second = CompileFactory(t, "on hello\n  put \"new\"\nend", "Dog");
    ASSERT_NE(second, nullptr);
    global = IdHashLookup(t.state.globalObjects, InternCName("Dog"), false, nullptr);
    EXPECT_EQ(global->data, factory.data);
    // The instance's reference went to the new script.
    EXPECT_EQ(ScriptOf(first)->object.refCount, countBefore - 1);
    EXPECT_EQ(ScriptOf(first)->factorySlot, -1);
    ScriptValue hello[1] = {SymbolValue(InternCName("hello"))};
    ScriptValue answer = NullValue();
    // The instance was made from the old script, yet it must run the new text. The single output
    // line also shows that the old handler did not run.
    EXPECT_EQ(FactoryValueMessage(t.ctx, instance, 1, hello, kFactoryMessageCode, &answer), 1);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "-- \"new\"");
    // Other message codes are not messages.
    EXPECT_EQ(FactoryValueMessage(t.ctx, instance, 1, hello, 1, &answer), 0);
    t.Stop();
}

// A value of type 6 that never named anything is refused, not followed.
TEST(FactoriesRebind, ForgedHandleIsNoObject) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    ScriptValue forged = MakeValue(kValueFactory, 0x12345678u);
    // The liveness check and the message call must both turn the value down with 0, leaving no
    // need for callers to test it first.
    EXPECT_EQ(FactoryValueIsLive(t.ctx, &forged), 0);
    ScriptValue args[1] = {SymbolValue(InternCName("mnew"))};
    ScriptValue answer = NullValue();
    EXPECT_EQ(FactoryValueMessage(t.ctx, forged, 1, args, kFactoryMessageCode, &answer), 0);
    t.Stop();
}

} // namespace
