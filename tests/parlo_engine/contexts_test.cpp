// Script contexts, binding of movie-script handlers, the handler search
// order, reference counts, the engine properties and the tell block.
#include <gtest/gtest.h>

#include "parlo/engine/operators.h"
#include "parlo/values/id_hash.h"

#include "tests/parlo_engine/engine_fixture.h"

namespace {

// Installs small hand-assembled scripts into one or more script contexts and checks which handler
// a name reaches and when scripts and contexts are really freed. Returns and CallsFunction produce
// bytecode, Install puts it into the context selected at that moment, and Run executes one handler
// and prints the result. Tests that fill a second context therefore select its slot before Install
// and go back to slot 0 afterwards. Other tests drive property access, error storage and the tell
// block directly and clear the error state by hand.
class Contexts : public EngineTest {
protected:
    // The `return` built-in ends the handler with the pushed number as its value, so running
    // Returns(31) leaves 31 as the result.
    std::vector<uint8_t> Returns(int32_t n) {
        Assembler a;
        a.Int(n).Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn);
        return a.Bytes();
    }
    // The call goes by name and is resolved when it runs, so the handler it reaches may be
    // installed later, change between two runs or not exist.
    std::vector<uint8_t> CallsFunction(const char *name) {
        Assembler a;
        a.Function(kOpCallByName, t.Name(name), 0).Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn);
        return a.Bytes();
    }
    // The result is made void first. A run that fails then prints <Void> and not the value an
    // earlier run left behind.
    std::string Run(KvlHandle script, int32_t handler = 0) {
        SetTheResult(t.ctx, VoidValue());
        RunBytecode(t.ctx, 0, script, handler);
        return t.ResultText();
    }
};

// The script with member reference 9 goes in first, yet `f` must reach the one with reference 3.
// Install order alone does not decide the binding.
TEST_F(Contexts, LowerMemberReferenceWinsAndFreeingRebinds) {
    KvlHandle high = t.Install({{"f", Returns(2)}}, kScriptMovie, {}, 9);
    KvlHandle low = t.Install({{"f", Returns(1)}}, kScriptMovie, {}, 3);
    KvlHandle caller = t.Install({{"main", CallsFunction("f")}}, kScriptMovie, {}, 20);
    ASSERT_TRUE(high && low && caller);
    EXPECT_EQ(Run(caller), "1");
    // Freeing the bound one makes the other script's handler bound.
    DisposeCompiledScript(t.ctx, low);
    EXPECT_EQ(Run(caller), "2");
    // With both scripts gone nothing defines `f`, and the call is reported as error 4, as for an
    // undefined handler.
    DisposeCompiledScript(t.ctx, high);
    Run(caller);
    EXPECT_EQ(t.LastError(), 4);
}

// No handler here is called mouseUp or exitFrame. The script flag makes both names answer index 0,
// while other names are still looked up and give -1 when missing.
TEST_F(Contexts, HandlerZeroAnswersMouseUpAndExitFrame) {
    KvlHandle s = t.Install({{"whatever", Returns(1)}, {"other", Returns(2)}}, kScriptHandlerZeroEvents);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FindScriptHandler(t.ctx, s, InternCName("mouseUp")), 0);
    EXPECT_EQ(FindScriptHandler(t.ctx, s, InternCName("exitFrame")), 0);
    EXPECT_EQ(FindScriptHandler(t.ctx, s, InternCName("other")), 1);
    EXPECT_EQ(FindScriptHandler(t.ctx, s, InternCName("missing")), -1);
}

TEST_F(Contexts, SearchOrderCastLibrariesThenGlobalObjectsThenBuiltins) {
    // Context 0 calls `g`, defined in a second context that cast library 1 names.
    KvlHandle caller = t.Install({{"main", CallsFunction("g")}}, kScriptMovie, {}, 1);
    ASSERT_NE(caller, nullptr);
    // This call returns the index itself, unlike AddScriptContextSlot below, which returns the
    // index plus one. Index 0 is the context the engine started with, so a new one is at least 1.
    int32_t second = AddScriptContextEntry(t.ctx, &t.state);
    ASSERT_GE(second, 1);
    // Install works on the current context, so the slot is switched before `g` goes in and back to
    // 0 before the caller runs.
    SetCurrentContextSlot(t.ctx, second);
    KvlHandle g = t.Install({{"g", Returns(31)}}, kScriptMovie, {}, 1);
    ASSERT_NE(g, nullptr);
    SetCurrentContextSlot(t.ctx, 0);
    EXPECT_EQ(Run(caller), "<Void>");
    EXPECT_EQ(t.LastError(), 4); // no cast library names the context yet
    // The hook reports a context as index + 1 because 0 stands for none. With `second` at 1 the
    // list holds 2.
    t.castLibContexts = {second + 1};
    // The same caller failed on `g` a moment ago and now finds it, so a failed search must not be
    // remembered in the name entry.
    EXPECT_EQ(Run(caller), "31");
    EXPECT_EQ(t.ctx->currentIndex, 0); // the caller's context is current again
    // A name found nowhere else reaches the built-ins, and the entry then
    // goes straight to the built-in on the next call.
    KvlHandle seven = t.Install({{"s", CallsFunction("seven")}}, kScriptMovie, {}, 2);
    EXPECT_EQ(Run(seven), "7");
    NameEntry *e = NameEntryAt(&t.ctx->current, t.Name("seven"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resolver, &CallCachedBuiltin);
    // Without cast libraries the call still gives 7, as the built-in does not depend on that part
    // of the search.
    t.castLibContexts.clear();
    EXPECT_EQ(Run(seven), "7");
}

TEST_F(Contexts, ReleasingAScriptWhileItRunsWaitsForItsReturn) {
    struct Hold {
        // A built-in sees the frame of the handler that called it, so frame.script is the script
        // now running.
        static void Drop(ExecContext *c) {
            // The running script loses its context's reference.
            ReleaseCompiledScript(c, c->frame.script);
            ReturnFromBuiltin(&c->values, nullptr);
        }
    };
    BuiltinSpec spec{"dropMe", reinterpret_cast<void *>(&Hold::Drop), 0, "-0"};
    ASSERT_EQ(RegisterBuiltins(&t.state, &spec, 1), 1);
    Assembler a;
    // The code after `dropMe` still has to be fetched from the script's own bytes. Freeing the
    // script at the drop would pull them away before the 4 is returned.
    a.Command(kOpCallBuiltin, t.Name("dropMe"), 0).Int(4).Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn);
    KvlHandle s = t.Install({{"main", a.Bytes()}}, 0);
    ASSERT_NE(s, nullptr);
    // Counted after the install, so a lower count later can come from the script's own blocks.
    size_t blocks = KvlBlocksInUse();
    RunBytecode(t.ctx, 0, s, 0);
    EXPECT_EQ(t.ResultText(), "4");
    EXPECT_LT(KvlBlocksInUse(), blocks); // freed once the handler returned
    EXPECT_EQ(ContextScript(t.ctx, 0), nullptr);
}

TEST_F(Contexts, ResetContextKeepsEntryWhileAScriptIsHeld) {
    // The slot number is the index plus one: RemoveScriptContextSlot takes it as it is, the calls
    // that want an index take slot - 1.
    int32_t slot = AddScriptContextSlot(t.ctx);
    SetCurrentContextSlot(t.ctx, slot - 1);
    KvlHandle s = t.Install({{"h", Returns(1)}});
    ASSERT_NE(s, nullptr);
    RetainCompiledScript(t.ctx, s); // held elsewhere, as a child object would
    SetCurrentContextSlot(t.ctx, 0);
    // The script has a second holder, so the context can't go yet. It stays in place with
    // kBlockFreeWhenEmpty set, and the release of the last reference frees both.
    RemoveScriptContextSlot(t.ctx, slot);
    ASSERT_NE(ScriptContextAt(&t.state, slot - 1), nullptr);
    EXPECT_NE(BlockHeader(ScriptContextAt(&t.state, slot - 1)->block)->flags & kBlockFreeWhenEmpty, 0u);
    ReleaseCompiledScript(t.ctx, s);
    EXPECT_EQ(ScriptContextAt(&t.state, slot - 1), nullptr);
    // The freed entry is taken again by the next context made.
    EXPECT_EQ(AddScriptContextSlot(t.ctx), slot);
}

// What a cast that its own running script releases does (a relink of the
// cast's file, its removal from the movie): the member's script is disposed
// and its context removed at once, while the handler still runs. Both wait
// for the handler's return; the handler goes on with its own code.
TEST_F(Contexts, RemovingTheRunningScriptsContextWaitsForItsReturn) {
    // Static because a member function of a local struct can't use the test's automatic variables.
    // It must be set before the handler runs.
    static int32_t slot = 0;
    struct Release {
        static void Cast(ExecContext *c) {
            DisposeCompiledScript(c, c->frame.script);
            RemoveScriptContextSlot(c, slot);
            ReturnFromBuiltin(&c->values, nullptr);
        }
    };
    BuiltinSpec spec{"releaseCast", reinterpret_cast<void *>(&Release::Cast), 0, "-0"};
    ASSERT_EQ(RegisterBuiltins(&t.state, &spec, 1), 1);
    slot = AddScriptContextSlot(t.ctx);
    ASSERT_GT(slot, 0);
    SetCurrentContextSlot(t.ctx, slot - 1);
    Assembler a;
    // The addition after `releaseCast` proves that the bytecode is still readable: 4 + 3 gives 7.
    a.Command(kOpCallBuiltin, t.Name("releaseCast"), 0)
        .Int(4)
        .Int(3)
        .Op(kOpAdd)
        .Command(kOpCallBuiltin, t.Name("return"), 1)
        .Op(kOpReturn);
    KvlHandle s = t.Install({{"main", a.Bytes()}}, 0);
    ASSERT_NE(s, nullptr);
    RunBytecode(t.ctx, 0, s, 0);
    EXPECT_EQ(t.ResultText(), "7") << "the handler ran on after its context was released";
    EXPECT_EQ(ScriptContextAt(&t.state, slot - 1), nullptr) << "the context went with the handler's return";
    // The selected context no longer exists, so a living one is made current before the engine
    // stops.
    SetCurrentContextSlot(t.ctx, 0);
}

TEST_F(Contexts, EnginePropertiesTable) {
    struct Row {
        const char *name;
        bool set;
        ScriptValue value;
        int32_t error;
    };
    // Each row gives up its copy of the value after use, so this string, made with one reference,
    // may stand in one row only.
    ScriptValue text;
    MakeStringFromCString(&t.ctx->values, ";;x", &text);
    const Row rows[] = {
        {"itemDelimiter", true, text, 0},
        {"itemDelimiter", true, IntegerValue(1), 10},
        {"globals", true, IntegerValue(1), 57},
        {"milliSeconds", true, IntegerValue(1), 57},
        {"timeOutList", true, IntegerValue(0), 0},
        {"timeOutList", true, IntegerValue(1), 13},
        {"romanParlo", true, IntegerValue(5), 0},
        {"romanParlo", true, SymbolValue(3), 7},
        {"randomSeed", true, IntegerValue(1234), 0},
        {"noSuchProperty", false, IntegerValue(0), 55},
    };
    for (const Row &row : rows) {
        ScriptValue v = row.value;
        // An error stays stored until it is cleared, and a row that expects 0 would otherwise see
        // the one before it.
        t.ctx->values.errorNumber = 0;
        EnginePropertyAccess(t.ctx, row.set, InternCName(row.name), &v);
        EXPECT_EQ(t.ctx->values.errorNumber, row.error) << row.name;
        // The error value can hold a reference, which would show up as a leaked block at the end
        // of the test.
        ReleaseAndClearValue(&t.ctx->values, &t.ctx->values.errorValue);
        if (v.type != kValueNull) ReleaseValue(&t.ctx->values, v);
    }
    t.ctx->values.errorNumber = 0;
    t.ctx->values.state = 0;
    // Only the first character of ";;x" was taken, and the refused integer in the next row left it
    // alone.
    EXPECT_EQ(t.state.values.itemDelimiter, ';');
    // The 5 was stored as 1, and the symbol refused with error 7 did not change it.
    EXPECT_EQ(t.state.romanFlag, 1);
    ScriptValue v = IntegerValue(0);
    EnginePropertyAccess(t.ctx, 0, InternCName("randomSeed"), &v);
    EXPECT_EQ(ValueInt(v), 1234);
    // The integer in `v` needs no release before it is overwritten. The string read here does.
    EnginePropertyAccess(t.ctx, 0, InternCName("itemDelimiter"), &v);
    EXPECT_EQ(t.Text(v), "\";\"");
    ReleaseValue(&t.ctx->values, v);
}

TEST_F(Contexts, OutOfMemoryForStringIsStoredAsTwo) {
    RaiseError(&t.ctx->values, 3);
    EXPECT_EQ(t.ctx->values.errorNumber, 2);
    t.ctx->values.errorNumber = 0;
    t.ctx->values.state = 0;
}

// An object that counts the tell operations addressed to it.
struct TellLog {
    int begins = 0, ends = 0, messages = 0;
    uintptr_t endWord = 0;
};
TellLog g_tell;
// The word returned here must come back unchanged in TellEndOp, which is how the test sees that
// begin and end belong together.
uintptr_t TellBeginOp(ValueContext *, KvlHandle) {
    ++g_tell.begins;
    return 0xAB;
}
void TellEndOp(ValueContext *, KvlHandle, uintptr_t word) {
    ++g_tell.ends;
    g_tell.endWord = word;
}
// No handler named `hello` exists, so the run reaches its 5 only because the object takes the
// message here.
int TellMessageOp(ValueContext *ctx, KvlHandle, SymbolId) {
    ++g_tell.messages;
    ReturnFromBuiltin(ctx, nullptr);
    return 1;
}
SymbolId TellIlk(ValueContext *, KvlHandle) { return 0; }
void TellDescribe(ValueContext *, KvlHandle, DescribeSinkFn, void *) {}
// The entries are matched to the table's fields by position, so their order matters.
const TypeMethodTable kTellTarget = {TellIlk,        MethodNotHandled, MethodNotHandled,        DisposeSimpleObject,
                                     TellDescribe,   MethodNoInteger,  MethodNoProperty,        TellBeginOp,
                                     TellEndOp,      TellMessageOp,    MethodNoOperator,        DotPropertyByProperty,
                                     MethodNoRelink, MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
                                     WriteVoid,      nullptr};

TEST_F(Contexts, TellSendsToTheTargetAndErrorsRestoreIt) {
    g_tell = TellLog{};
    KvlHandle object = NewSimpleObject(&t.ctx->values, &kTellTarget, kObjectHeaderSize);
    ASSERT_NE(object, nullptr);
    ScriptValue ov = ObjectValue(object);
    ASSERT_EQ(SetGlobalObject(t.ctx, InternCName("target"), &ov), 1);
    // The global keeps a reference of its own: the test gives up its own here, and the handler
    // still finds the object.
    ReleaseValue(&t.ctx->values, ov);
    Assembler a;
    a.Op(kOpGetGlobal, t.Name("target")).Op(kOpTellBegin);
    a.Command(kOpCallOnTarget, t.Name("hello"), 0);
    a.Op(kOpTellEnd).Int(5).Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn);
    KvlHandle s = t.Install({{"main", a.Bytes()}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Run(s), "5");
    EXPECT_EQ(g_tell.begins, 1);
    EXPECT_EQ(g_tell.messages, 1);
    EXPECT_EQ(g_tell.ends, 1);
    EXPECT_EQ(g_tell.endWord, 0xABu);
    EXPECT_EQ(t.ctx->tellTarget, nullptr);
    // An error inside the block ends it on the way out.
    Assembler b;
    // The division by zero stops the handler before kOpTellEnd. The second count in `ends` can
    // then come only from the unwinding.
    b.Op(kOpGetGlobal, t.Name("target")).Op(kOpTellBegin).Int(1).Int(0).Op(kOpDivide).Op(kOpPopValues, 1);
    b.Op(kOpTellEnd).Op(kOpReturn);
    KvlHandle s2 = t.Install({{"fails", b.Bytes()}}, kScriptMovie, {}, 2);
    ASSERT_NE(s2, nullptr);
    Run(s2);
    EXPECT_EQ(t.LastError(), 6);
    EXPECT_EQ(g_tell.ends, 2);
    EXPECT_EQ(t.ctx->tellTarget, nullptr);
    EXPECT_EQ(t.ctx->values.stackTop, 0);
}

} // namespace
