// Object rings, the collection pass and the sweep object, driven through a
// minimal list type of the test's own (a ring type holding n values).
#include <cstring>
#include <string>
#include <vector>

#include "value_fixture.h"

namespace {

// The n values follow this head in the same handle block, so a list's length is fixed when the
// block is made.
struct TestListHead {
    RingObjectHeader header;
    int32_t count;
};
// Rounds the head's size up to the next multiple of the value alignment. A 20-byte head with
// alignment 8 would give (20 + 7) / 8 * 8 = 24.
constexpr size_t kItemsOffset =
    (sizeof(TestListHead) + alignof(ScriptValue) - 1) / alignof(ScriptValue) * alignof(ScriptValue);

// Nothing here checks an index, so callers must stay within 0 to Count(h) - 1. The pointer is
// worked out from the handle on each call and dies with the block.
ScriptValue *Items(KvlHandle h) {
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(h)) + kItemsOffset);
}
int32_t Count(KvlHandle h) { return static_cast<TestListHead *>(KvlHandleData(h))->count; }

SymbolId ListIlk(ValueContext *, KvlHandle) { return kSymList; }

// Each slot is made void before its old value is released, so a release that leads back to this
// list through a cycle finds no stale reference in it. The block must go last, because the loop
// reads the count and the slots from it.
void ListDestroy(ValueContext *ctx, KvlHandle h) {
    for (int32_t i = 0; i < Count(h); ++i) {
        ScriptValue old = Items(h)[i];
        Items(h)[i] = VoidValue();
        ReleaseValue(ctx, old);
    }
    DisposeRingObject(ctx, h);
}

void ListDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    // The check comes before the opening bracket, so a list that is too deep prints as a bare
    // "..." while the lists around it still write their closing brackets.
    if (NativeStackLow()) {
        DescribeAppend(ctx, sink, sinkArg, "...");
        return;
    }
    DescribeAppend(ctx, sink, sinkArg, "[");
    for (int32_t i = 0; i < Count(h); ++i) {
        ScriptValue item = Items(h)[i];
        DescribeAppend(ctx, sink, sinkArg, i == 0 ? "%v" : ", %v", {static_cast<const ScriptValue *>(&item)});
    }
    DescribeAppend(ctx, sink, sinkArg, "]");
}

void ListMark(ValueContext *ctx, KvlHandle h) {
    // The slot's address is passed, not a copy, and void slots are handed over too.
    for (int32_t i = 0; i < Count(h); ++i) MarkHeldValue(ctx, &Items(h)[i]);
}

void ListReleaseContents(ValueContext *ctx, KvlHandle h) {
    // Unlike ListDestroy, this lets go of the items alone and does not dispose of the block.
    for (int32_t i = 0; i < Count(h); ++i) SweepReleaseHeldValue(ctx, &Items(h)[i]);
}

// The entries are matched by position. Moving one can still compile when its neighbour has the
// same signature, and the engine would then call the wrong method.
const TypeMethodTable kTestListMethods = {ListIlk,         MethodNotHandled, MethodNotHandled,    ListDestroy,
                                          ListDescribe,    MethodNoInteger,  MethodNoProperty,    MethodNoTellBegin,
                                          MethodNoTellEnd, MethodNotHandled, MethodNoOperator,    DotPropertyByProperty,
                                          RelinkObject,    ListMark,         ListReleaseContents, SweepReleaseKeepMark,
                                          WriteVoid,       nullptr};

// The interpreter's compare for two lists: element by element, recursing,
// stopping with an error when the native stack runs short.
int CompareLists(ValueContext *ctx, const ScriptValue *a, const ScriptValue *b) {
    // The 0 returned here does not mean equal. The error number ends the loops of the outer
    // levels, so a caller must look at errorNumber before using the answer.
    if (NativeStackLow()) {
        RaiseError(ctx, 112);
        return 0;
    }
    KvlHandle ha = ValueHandle(*a), hb = ValueHandle(*b);
    // Only the shared length is compared item by item. Lists of 2 and 3 items compare two pairs
    // and leave the rest to the counts.
    int32_t n = Count(ha) < Count(hb) ? Count(ha) : Count(hb);
    for (int32_t i = 0; i < n && ctx->errorNumber == 0; ++i) {
        ScriptValue x = Items(ha)[i], y = Items(hb)[i];
        int r = CompareValues(ctx, x.type, x.data, y.type, y.data);
        if (r != 0) return r;
    }
    // With no difference among the shared items, the shorter list sorts first: counts 2 and 3 give
    // -1, equal counts give 0.
    return Count(ha) < Count(hb) ? -1 : (Count(ha) > Count(hb) ? 1 : 0);
}

// The two vectors run in parallel, and each further report is appended to them, so a later report
// starts at a multiple of the report's length.
struct StatsCapture {
    std::vector<std::string> keys;
    std::vector<int32_t> values;
};
// The newPropList hook has no argument for user data, so the capture is reached through this
// global. It must be set before a stats message is sent and cleared before the capture goes out of
// scope.
StatsCapture *g_stats = nullptr;

// Takes the place of the engine's property list maker. It records the pairs and answers their
// number as an integer, which the test then reads as the result of the message.
int CaptureStats(ValueContext *, const SymbolId *keys, const int32_t *values, int32_t n, ScriptValue *out) {
    for (int32_t i = 0; i < n; ++i) {
        size_t len;
        const char *name = NameOfSymbol(keys[i], &len);
        g_stats->keys.emplace_back(name, len);
        g_stats->values.push_back(values[i]);
    }
    *out = IntegerValue(n);
    return 1;
}

// Values from NewList and NewSweep carry one reference that belongs to the test, which must
// release it or hand it on, for example to the stack.
class ObjectTest : public ValueTest {
protected:
    ScriptValue NewList(int32_t n) {
        KvlHandle h = NewRingObject(&ctx, &kTestListMethods, kItemsOffset + sizeof(ScriptValue) * n, nullptr);
        EXPECT_NE(h, nullptr);
        static_cast<TestListHead *>(KvlHandleData(h))->count = n;
        // Slots start void so that marking or destroying a list that is not yet filled meets valid
        // values.
        for (int32_t i = 0; i < n; ++i) Items(h)[i] = VoidValue();
        return ObjectValue(h);
    }
    // Stores a retained copy of v in item i.
    void Set(const ScriptValue &list, int32_t i, const ScriptValue &v) {
        // The caller keeps its own reference to v and must still release it.
        AssignValue(&ctx, &Items(ValueHandle(list))[i], &v);
    }
    // Clears every item of a list, which frees what only it held.
    void Clear(KvlHandle h) {
        // The releases may free h itself, so nothing of it is read after them.
        std::vector<ScriptValue> old(Items(h), Items(h) + Count(h));
        // The copies in old take over the references without retaining them, so the slots must be
        // voided before the releases or the same reference would be given up twice.
        for (int32_t i = 0; i < Count(h); ++i) Items(h)[i] = VoidValue();
        // For a cycle of a and b, clearing a releases b, whose count goes from 1 to 0. Destroying
        // b releases a, which is then freed as well, inside this loop.
        for (const ScriptValue &v : old) ReleaseValue(&ctx, v);
    }
    ScriptValue NewSweep() {
        PushArgs({}, true);
        BuiltinSweep(&ctx);
        ScriptValue v = ctx.accumulator;
        // The reference has moved to v, so the accumulator is overwritten rather than released.
        ctx.accumulator = NullValue();
        PopAccumulator(&ctx); // back to the accumulator before the call
        return v;
    }
    // Sends a message to the sweep object as a script call would; answers the result.
    ScriptValue Send(const ScriptValue &sweep, SymbolId message, std::initializer_list<ScriptValue> more = {}) {
        ScriptValue self = sweep;
        // This extra reference is for the argument on the stack. The pops below give it up, which
        // leaves the caller's own reference untouched.
        RetainValue(&ctx, &self);
        std::vector<ScriptValue> args{self};
        args.insert(args.end(), more.begin(), more.end());
        int32_t saved = ctx.stackTop;
        for (const ScriptValue &a : args) EXPECT_EQ(PushValue(&ctx, a), 1);
        // The argument count goes on top, with the object itself included and the top bit set. One
        // extra argument makes 0x80000002.
        EXPECT_EQ(PushValue(&ctx, MakeValue(kValueInteger, static_cast<uint32_t>(args.size()) | 0x80000000u)), 1);
        // An answer of 1 means the object handled the message; one it does not know gives 0.
        EXPECT_EQ(ObjectMethods(ValueHandle(sweep))->callMethod(&ctx, ValueHandle(sweep), message), 1);
        ScriptValue result = ctx.accumulator;
        // After an error the accumulator is not taken as a result. The error number stays set for
        // the test to examine.
        if (ctx.errorNumber != 0) result = NullValue();
        ctx.accumulator = NullValue();
        while (ctx.stackTop > saved) PopAccumulator(&ctx);
        return result;
    }
    // Runs one pass and answers how many ring objects it freed; strings that go with them are not
    // counted.
    int32_t Free(const ScriptValue &sweep) {
        ScriptValue r = Send(sweep, kSymFree);
        EXPECT_EQ(r.type, kValueInteger);
        return ValueInt(r);
    }
    // Two lists that hold each other; the caller's values are released.
    void MakeCycle(KvlHandle *a, KvlHandle *b) {
        // Each count starts at 1, rises to 2 when the other list stores it, and falls back to 1 at
        // the release. The handles given out hold no reference, so they are valid only until the
        // cycle is freed.
        ScriptValue x = NewList(1), y = NewList(1);
        Set(x, 0, y);
        Set(y, 0, x);
        *a = ValueHandle(x);
        *b = ValueHandle(y);
        ReleaseValue(&ctx, x);
        ReleaseValue(&ctx, y);
    }
};

TEST_F(ObjectTest, UnreachableCycleIsFreed) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    // The one reference left is the other list's, so counting alone would not free the pair.
    EXPECT_EQ(ObjectHeaderOf(a)->refCount, 1);
    EXPECT_EQ(ctx.collectableCount, 2);
    EXPECT_EQ(Free(sweep), 2);
    EXPECT_EQ(ctx.collectableCount, 0);
    EXPECT_EQ(ObjectListCount(&engine.references), 0);
    EXPECT_EQ(Free(sweep), 0);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, ReachableObjectsKeepNoMarkAfterThePass) {
    ScriptValue sweep = NewSweep();
    ScriptValue list = NewList(1);
    // The push takes over the test's reference, which is why the list is not released separately
    // and its count is still 1 below.
    PushValue(&ctx, list); // a handler's local
    // A second push moves the list from the accumulator onto the stack.
    PushValue(&ctx, IntegerValue(0));
    EXPECT_EQ(Free(sweep), 0);
    EXPECT_FALSE(ObjectIsMarked(ValueHandle(list)));
    EXPECT_EQ(ObjectHeaderOf(ValueHandle(list))->refCount, 1);
    EXPECT_FALSE(ObjectIsMarked(ValueHandle(sweep)));
    PopAccumulator(&ctx);
    PopAccumulator(&ctx);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, ObjectHeldByALocalSurvives) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue local = ObjectValue(a);
    RetainValue(&ctx, &local);
    PushValue(&ctx, local);
    PushValue(&ctx, IntegerValue(0)); // the local now lies on the stack
    // The local holds a alone; b survives because a's item reaches it.
    EXPECT_EQ(Free(sweep), 0);
    PopAccumulator(&ctx);
    PopAccumulator(&ctx); // the local is dropped: only the cycle holds them
    EXPECT_EQ(Free(sweep), 2);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, ObjectHeldOnlyByTheResultSurvives) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue held = ObjectValue(b);
    RetainValue(&ctx, &held);
    // The plain assignment hands the retained reference to the result, and ReleaseAndClearValue
    // gives it back later.
    ctx.result = held;
    EXPECT_EQ(Free(sweep), 0);
    ReleaseAndClearValue(&ctx, &ctx.result);
    EXPECT_EQ(Free(sweep), 2);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, ObjectOnAnotherContextSurvives) {
    ValueContext other;
    ASSERT_EQ(ValueContextInit(&other, &engine, 4000), 1);
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue v = ObjectValue(a);
    RetainValue(&ctx, &v);
    // Both contexts share one engine, so a pass started from ctx must also look at what the other
    // context's accumulator holds.
    other.accumulator = v;
    EXPECT_EQ(Free(sweep), 0);
    ReleaseAndClearValue(&ctx, &other.accumulator);
    EXPECT_EQ(Free(sweep), 2);
    ReleaseValue(&ctx, sweep);
    ValueContextRelease(&other);
}

TEST_F(ObjectTest, ProtectedObjectsSurvive) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue r = Send(sweep, kSymProtect);
    EXPECT_EQ(r.type, kValueVoid);
    // Protecting moves both lists from the references ring to the roots ring. From there they
    // survive a pass although nothing outside the cycle holds them.
    EXPECT_EQ(ObjectListCount(&engine.references), 0);
    EXPECT_EQ(ObjectListCount(&engine.roots), 2);
    EXPECT_EQ(Free(sweep), 0);
    EXPECT_FALSE(ObjectIsMarked(a));
    EXPECT_EQ(ObjectHeaderOf(a)->refCount, 1);
    Clear(a); // breaking the cycle frees both through their counts
    EXPECT_EQ(ObjectListCount(&engine.roots), 0);
    EXPECT_EQ(ctx.collectableCount, 0);
    ReleaseValue(&ctx, sweep);
}

struct EngineHolder {
    ScriptValue held;
};
// Gives the visitor the address of the held value. The engine passes back the same arg that was
// registered, and function and arg together name the holder on removal.
void WalkEngineHolder(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    visit(ctx, &static_cast<EngineHolder *>(arg)->held, visitArg);
}

TEST_F(ObjectTest, RegisteredEngineHolderKeepsACycleAlive) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    EngineHolder holder{ObjectValue(b)};
    RetainValue(&ctx, &holder.held);
    ASSERT_EQ(AddRootHolder(&engine, WalkEngineHolder, &holder), 1);
    EXPECT_EQ(Free(sweep), 0);
    // A second pass shows that the first left the registration and the marks in a state that works
    // again.
    EXPECT_EQ(Free(sweep), 0);
    // The engine keeps the holder's address, so it must be removed before the local goes out of
    // scope.
    RemoveRootHolder(&engine, WalkEngineHolder, &holder);
    EXPECT_EQ(engine.holderCount, 0);
    ReleaseAndClearValue(&ctx, &holder.held);
    EXPECT_EQ(Free(sweep), 2);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, UnreachableListFreesItsStrings) {
    ScriptValue sweep = NewSweep();
    ScriptValue list = NewList(3);
    for (int i = 0; i < 2; ++i) {
        ScriptValue s = Str("text " + std::to_string(i));
        Set(list, i, s);
        ReleaseValue(&ctx, s);
    }
    // The list's count becomes 2 and drops to 1 at the release, so its own item keeps it alive
    // until a pass.
    Set(list, 2, list); // holds itself
    ReleaseValue(&ctx, list);
    EXPECT_EQ(ctx.simpleCount, 3); // two strings and the sweep object
    // One ring object is counted. Its two strings go with it, which takes simpleCount from 3 to 1.
    EXPECT_EQ(Free(sweep), 1);
    EXPECT_EQ(ctx.simpleCount, 1);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, FailedMarkingFreesNothing) {
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue live = NewList(1); // reachable from the stack
    PushValue(&ctx, live);
    PushValue(&ctx, IntegerValue(0));
    KvlSetAllocFailAt(1); // the pass cannot record its marks
    // With marking incomplete, the pass cannot tell live objects from dead ones, so even the
    // unreachable cycle has to stay.
    EXPECT_EQ(Free(sweep), 0);
    KvlSetAllocFailAt(0);
    EXPECT_FALSE(ObjectIsMarked(ValueHandle(live)));
    // Once allocation works again, the same cycle is freed while the list on the stack remains.
    EXPECT_EQ(Free(sweep), 2);
    PopAccumulator(&ctx);
    PopAccumulator(&ctx);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, DeepStructuresNeitherOverflowNorLeak) {
    constexpr int32_t kDepth = 100000;
    ScriptValue sweep = NewSweep();
    ScriptValue head = NewList(1);
    ScriptValue node = head;
    // Starts at 1 because head is already the first node, which makes kDepth lists in all.
    for (int32_t i = 1; i < kDepth; ++i) {
        ScriptValue next = NewList(1);
        Set(node, 0, next);
        ReleaseValue(&ctx, next); // the chain holds it now
        node = next;
    }
    Set(node, 0, head);    // the last closes the ring
    PushValue(&ctx, head); // head held by a local: everything reachable
    PushValue(&ctx, IntegerValue(0));
    EXPECT_EQ(Free(sweep), 0);

    // The text form stops where the stack runs short.
    PieceLog log;
    PrintValue(&ctx, &head, LogSink, &log);
    std::string text = log.Text();
    EXPECT_NE(text.find("[[[["), std::string::npos);
    EXPECT_NE(text.find("..."), std::string::npos);
    // The innermost level writes "..." and each level around it still closes its bracket, so the
    // cut text ends with one.
    EXPECT_EQ(text.back(), ']');

    // So does a comparison, with an error rather than a crash.
    engine.compareSameType = CompareLists;
    // Comparing the ring with itself meets equal pairs at each step and has no end, so the stack
    // check is what stops it. The counts are equal, hence 0.
    EXPECT_EQ(CompareValues(&ctx, head.type, head.data, head.type, head.data), 0);
    EXPECT_EQ(ctx.errorNumber, 112);
    ClearError();

    PopAccumulator(&ctx);
    PopAccumulator(&ctx);
    // With the local gone, the ring is the sole holder of its lists, and one pass must free all
    // 100000 without running out of native stack.
    EXPECT_EQ(Free(sweep), kDepth);
    EXPECT_EQ(ctx.collectableCount, 0);
    ReleaseValue(&ctx, sweep);
}

TEST_F(ObjectTest, StatsReportsInItsOrder) {
    StatsCapture capture;
    g_stats = &capture;
    engine.newPropList = CaptureStats;
    ValueContext other;
    ASSERT_EQ(ValueContextInit(&other, &engine, 4000), 1);
    ScriptValue sweep = NewSweep();
    KvlHandle a, b;
    MakeCycle(&a, &b);
    ScriptValue r = Send(sweep, kSymStats, {IntegerValue(0)});
    EXPECT_EQ(ValueInt(r), 9);
    const std::vector<std::string> keys = {"freed",   "compound", "ref",     "root",  "simple",
                                           "threads", "contexts", "scripts", "actual"};
    EXPECT_EQ(capture.keys, keys);
    // These line up with the keys above. The cycle gives 2 for compound and ref, the sweep object
    // gives 1 for simple, and threads is 2 with ctx and other both set up.
    const std::vector<int32_t> values = {0, 2, 2, 0, 1, 2, 0, 0, 0};
    EXPECT_EQ(capture.values, values);
    EXPECT_TRUE(window.pieces.empty()); // print flag 0 prints nothing

    Send(sweep, kSymStats, {IntegerValue(1)});
    std::string text = window.Text();
    EXPECT_EQ(text.find("Root Objects"), std::string::npos); // the roots ring is empty
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(text.rfind("\rReference Objects: \r", 0), 0u);
    char line[128];
    // The expected line is built from the list's real address and size, so it holds whatever the
    // pointer width or layout.
    std::snprintf(line, sizeof line, "%lx type=#list refCount=1 size=%lu\r",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)),
                  static_cast<unsigned long>(KvlGetHandleSize(a)));
    EXPECT_NE(text.find(line), std::string::npos);

    Send(sweep, kSymProtect);
    // Drops the text of the earlier report so that the check below sees the next one alone.
    window.pieces.clear();
    Send(sweep, kSymStats, {IntegerValue(1)});
    EXPECT_EQ(window.Text().rfind("\r\rRoot Objects: \r", 0), 0u);
    // Each report adds 9 values, so the third starts at 18: ref is at 20 and root at 21.
    EXPECT_EQ(capture.values[2 + 18], 0); // ref 0 after protect
    EXPECT_EQ(capture.values[3 + 18], 2);

    ScriptValue notInteger = SymbolValue(kSymMovie);
    ScriptValue self = sweep;
    RetainValue(&ctx, &self);
    PushValue(&ctx, self);
    PushValue(&ctx, notInteger);
    // Two arguments, the object and a symbol where the integer flag belongs. The message still
    // counts as handled, and the mistake shows in the error number.
    PushValue(&ctx, MakeValue(kValueInteger, 2u | 0x80000000u));
    EXPECT_EQ(ObjectMethods(ValueHandle(sweep))->callMethod(&ctx, ValueHandle(sweep), kSymStats), 1);
    EXPECT_EQ(ctx.errorNumber, 7);
    ClearError();
    ReturnFromBuiltin(&ctx, nullptr);

    // The lists are protected, so a pass would not free them; the cycle has to be broken by hand.
    Clear(a);
    ReleaseValue(&ctx, sweep);
    ValueContextRelease(&other);
    g_stats = nullptr;
}

TEST_F(ObjectTest, SweepObjectAnswersOnlyItsThreeMessages) {
    ScriptValue sweep = NewSweep();
    KvlHandle h = ValueHandle(sweep);
    const TypeMethodTable *m = ObjectMethods(h);
    EXPECT_EQ(m->ilk(&ctx, h), kSymSweep);
    EXPECT_EQ(m->callMethod(&ctx, h, kSymMovie), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "<Field Ref 1 %lx>",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    EXPECT_EQ(Print(sweep), expected);
    EXPECT_EQ(ctx.simpleCount, 1);
    ReleaseValue(&ctx, sweep);
    // The sweep object is freed by its count alone, without a pass.
    EXPECT_EQ(ctx.simpleCount, 0);
}

TEST_F(ObjectTest, SweepOutOfMemoryReturnsNothing) {
    PushArgs({}, true);
    KvlSetAllocFailAt(1);
    BuiltinSweep(&ctx);
    // When the object cannot be allocated the call answers void and counts nothing, so there is no
    // value to release.
    EXPECT_EQ(ctx.accumulator.type, kValueVoid);
    EXPECT_EQ(ctx.simpleCount, 0);
}

TEST_F(ObjectTest, BoxedValuesAnswerTheirIlk) {
    ScriptValue s = Str("x"), f = Flt(0.1);
    // Strings and floats are reached through a handle and a method table just as ring objects are.
    EXPECT_EQ(ObjectMethods(ValueHandle(s))->ilk(&ctx, ValueHandle(s)), kSymString);
    EXPECT_EQ(ObjectMethods(ValueHandle(f))->ilk(&ctx, ValueHandle(f)), kSymFloat);
    ReleaseValue(&ctx, s);
    ReleaseValue(&ctx, f);
}

} // namespace
