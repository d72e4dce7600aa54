// Linear lists, points and rects: methods with their errors, sorting and the
// sorted search, element-wise operators, text forms, geometry, deep copy and
// the score-owned variant.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"

#include "value_fixture.h"

namespace {

enum : SymbolId {
    kAdd = 203,
    kAddAt = 204,
    kAppend = 206,
    kDeleteAt = 207,
    kDeleteAll = 208,
    kDeleteProp = 209,
    kDeleteOne = 210,
    kGetAt = 211,
    kGetaProp = 213,
    kGetPropAt = 214,
    kGetPos = 215,
    kGetOne = 216,
    kGetLast = 217,
    kSetAt = 218,
    kSetaProp = 220,
    kCount = 221,
    kFindPos = 222,
    kFindPosNear = 223,
    kSort = 224,
    kMin = 225,
    kMax = 226,
    kIlk = 227,
    kDuplicate = 228,
    kInflate = 229,
    kIntersect = 230,
    kUnion = 231,
    kMap = 232,
    kInside = 233,
    kOffset = 178,
    kLocH = 83,
    kLocV = 82,
    kLeft = 71,
    kTop = 70,
    kWidth = 72,
    kHeight = 73,
    kRight = 80,
};

ScriptValue I(int32_t n) { return IntegerValue(n); }

class ListTest : public ValueTest {
public:
    ValueContext *C() { return &ctx; }
    ScriptValue List(std::initializer_list<ScriptValue> items) { return CallBuiltin(BuiltinList, items); }
    ScriptValue Ints(const std::vector<int32_t> &items) {
        KvlHandle h = NewList(&ctx, 0);
        for (int32_t n : items) {
            ScriptValue v = I(n);
            ListAppendValue(&ctx, h, &v);
        }
        return ObjectValue(h);
    }
    ScriptValue Point(int32_t h, int32_t v) {
        ScriptValue p;
        EXPECT_EQ(MakePointValue(&ctx, PointRecord{v, h}, &p), 1);
        return p;
    }
    ScriptValue Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
        ScriptValue v;
        EXPECT_EQ(MakeRectValue(&ctx, RectRecord{t, l, b, r}, &v), 1);
        return v;
    }
    // left op right through the operator slot of the list operand, as the
    // interpreter calls it.
    ScriptValue Op(const ScriptValue &left, const ScriptValue &right, int32_t opcode, int32_t *error = nullptr) {
        int32_t saved = ctx.stackTop;
        ScriptValue l = left, r = right;
        RetainValue(&ctx, &l);
        RetainValue(&ctx, &r);
        EXPECT_EQ(PushValue(&ctx, l), 1);
        EXPECT_EQ(PushValue(&ctx, r), 1);
        bool comparison = IsComparisonOpcode(opcode);
        const ScriptValue &owner =
            comparison ? (right.type == kValueObject ? right : left) : (left.type == kValueObject ? left : right);
        KvlHandle h = ValueHandle(owner);
        EXPECT_EQ(ObjectMethods(h)->binaryOperator(&ctx, h, opcode), 1);
        EXPECT_EQ(ctx.stackTop, saved + static_cast<int32_t>(sizeof(ScriptValue)));
        ScriptValue result = ctx.accumulator;
        ctx.accumulator = NullValue();
        PopAccumulator(&ctx);
        if (error != nullptr) *error = ctx.errorNumber;
        ClearError();
        return result;
    }
    // Collects what cyclic tests left behind, so that the leak check holds.
    void Collect() { CollectGarbage(&ctx); }
};

// ---- Methods ---------------------------------------------------------------------

struct MethodRow {
    const char *name;
    std::vector<int32_t> list;
    SymbolId method;
    std::vector<ScriptValue> args;
    const char *result; // text of the result ("" for none)
    const char *after;  // the list afterwards
    int32_t error;
    int handled;
};

TEST_F(ListTest, MethodsTable) {
    const MethodRow rows[] = {
        {"setAt pads with zeros", {1, 2}, kSetAt, {I(5), I(9)}, "0", "[1, 2, 0, 0, 9]", 0, 1},
        {"setAt replaces", {1, 2}, kSetAt, {I(1), I(7)}, "0", "[7, 2]", 0, 1},
        {"setAt 0", {1, 2}, kSetAt, {I(0), I(7)}, "", "[1, 2]", 59, 1},
        {"setAt two arguments", {1, 2}, kSetAt, {I(1)}, "", "[1, 2]", 23, 1},
        {"setaProp is setAt", {1}, kSetaProp, {I(3), I(4)}, "0", "[1, 0, 4]", 0, 1},
        {"addAt 0", {1, 2}, kAddAt, {I(0), I(9)}, "", "[1, 2]", 59, 1},
        {"addAt inserts before", {1, 2}, kAddAt, {I(2), I(9)}, "0", "[1, 9, 2]", 0, 1},
        {"addAt past the end", {1}, kAddAt, {I(4), I(9)}, "0", "[1, 0, 0, 9]", 0, 1},
        {"addAt too big", {1}, kAddAt, {I(268435457), I(9)}, "", "[1]", 53, 1},
        {"addAt not an integer", {1}, kAddAt, {SymbolValue(kSymList), I(9)}, "", "[1]", 7, 1},
        {"add appends", {3, 1}, kAdd, {I(2)}, "0", "[3, 1, 2]", 0, 1},
        {"add alone", {3}, kAdd, {}, "", "[3]", 58, 1},
        {"add with a position", {3}, kAdd, {I(1), I(2)}, "0", "[2, 3]", 0, 1},
        {"append", {1}, kAppend, {I(2)}, "0", "[1, 2]", 0, 1},
        {"append three arguments", {1}, kAppend, {I(2), I(3)}, "", "[1]", 22, 1},
        {"getAt 0", {1, 2}, kGetAt, {I(0)}, "", "[1, 2]", 60, 1},
        {"getAt past the end", {1, 2}, kGetAt, {I(3)}, "", "[1, 2]", 60, 1},
        {"getAt", {1, 2}, kGetAt, {I(2)}, "2", "[1, 2]", 0, 1},
        {"getaProp is getAt", {1, 2}, kGetaProp, {I(1)}, "1", "[1, 2]", 0, 1},
        {"deleteAt", {1, 2, 3}, kDeleteAt, {I(2)}, "0", "[1, 3]", 0, 1},
        {"deleteAt out of range", {1}, kDeleteAt, {I(2)}, "", "[1]", 60, 1},
        {"deleteProp is deleteAt", {1, 2}, kDeleteProp, {I(1)}, "0", "[2]", 0, 1},
        {"deleteAll", {1, 2}, kDeleteAll, {}, "0", "[]", 0, 1},
        {"deleteOne found", {1, 2, 2}, kDeleteOne, {I(2)}, "1", "[1, 2]", 0, 1},
        {"deleteOne absent", {1}, kDeleteOne, {I(5)}, "0", "[1]", 0, 1},
        {"deleteOne one argument", {1}, kDeleteOne, {}, "", "[1]", 22, 1},
        {"getPos", {4, 5, 5}, kGetPos, {I(5)}, "2", "[4, 5, 5]", 0, 1},
        {"getOne absent", {4}, kGetOne, {I(1)}, "0", "[4]", 0, 1},
        {"findPos", {4, 5}, kFindPos, {I(4)}, "1", "[4, 5]", 0, 1},
        {"findPosNear unsorted", {4, 5}, kFindPosNear, {I(9)}, "0", "[4, 5]", 0, 1},
        {"getLast", {4, 5}, kGetLast, {}, "5", "[4, 5]", 0, 1},
        {"getLast of empty", {}, kGetLast, {}, "<Void>", "[]", 0, 1},
        {"count", {4, 5}, kCount, {}, "2", "[4, 5]", 0, 1},
        {"count two arguments", {4, 5}, kCount, {I(1)}, "", "[4, 5]", 0, 0},
        {"min ties to the later", {3, 1, 2, 1}, kMin, {}, "1", "[3, 1, 2, 1]", 0, 1},
        {"max", {3, 9, 2}, kMax, {}, "9", "[3, 9, 2]", 0, 1},
        {"min of empty", {}, kMin, {}, "", "[]", 0, 0},
        {"ilk", {}, kIlk, {}, "#list", "[]", 0, 1},
        {"ilk linearList", {}, kIlk, {SymbolValue(201)}, "1", "[]", 0, 1},
        {"ilk propList", {}, kIlk, {SymbolValue(kSymPropList)}, "0", "[]", 0, 1},
        {"ilk of a number", {}, kIlk, {I(3)}, "", "[]", 11, 1},
        {"duplicate", {1, 2}, kDuplicate, {}, "[1, 2]", "[1, 2]", 0, 1},
        {"duplicate with an argument", {1}, kDuplicate, {I(1)}, "", "[1]", 0, 0},
        {"getProp is not a list method", {1}, 212, {I(1)}, "", "[1]", 0, 0},
        {"addProp is not a list method", {1}, 205, {I(1), I(2)}, "", "[1]", 0, 0},
    };
    for (const MethodRow &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptValue list = Ints(row.list);
        int32_t error = -1;
        int handled = -1;
        ScriptValue result;
        switch (row.args.size()) {
        case 0: result = CallMethod(list, row.method, {}, &error, &handled); break;
        case 1: result = CallMethod(list, row.method, {row.args[0]}, &error, &handled); break;
        default: result = CallMethod(list, row.method, {row.args[0], row.args[1]}, &error, &handled); break;
        }
        EXPECT_EQ(handled, row.handled);
        EXPECT_EQ(error, row.error);
        if (row.error == 0 && row.handled) {
            EXPECT_EQ(Print(result), row.result);
        }
        ReleaseValue(&ctx, result);
        EXPECT_EQ(Consume(list), row.after);
    }
}

TEST_F(ListTest, CountNeedsOneArgumentOnlyInNewerMovies) {
    ScriptValue list = Ints({1, 2});
    ctx.decimalPoint = -1;
    int handled = 0;
    EXPECT_EQ(Consume(CallMethod(list, kCount, {I(1)}, nullptr, &handled)), "2");
    EXPECT_EQ(handled, 1);
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, AccessorsAndMatching) {
    ScriptValue a = Str("Apple"), b = Str("apple");
    ScriptValue list = List({I(1), a, SymbolValue(kSymList)});
    KvlHandle h = ValueHandle(list);
    EXPECT_EQ(ListCount(h), 3);
    EXPECT_EQ(ListFindIdentical(h, &a), 1);
    EXPECT_EQ(ListFindIdentical(h, &b), -1);
    // A string key is matched through the compare function (no case).
    EXPECT_EQ(Consume(CallMethod(list, kGetPos, {b})), "2");
    // A symbol key matches a symbol only by its id; the string "list" is
    // found through the compare function.
    ScriptValue listText = Str("LIST");
    EXPECT_EQ(Consume(CallMethod(list, kGetPos, {listText})), "3");
    EXPECT_EQ(Consume(CallMethod(list, kGetPos, {SymbolValue(kSymPoint)})), "0");
    int32_t n = 0;
    EXPECT_EQ(ListElementToInteger(&ctx, h, 0, &n, 0), 1);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ListElementToInteger(&ctx, h, 1, &n, 0), 0);
    EXPECT_EQ(ctx.errorNumber, 62);
    ClearError();
    EXPECT_EQ(ListElementToInteger(&ctx, h, 7, &n, 1), 0);
    EXPECT_EQ(ctx.errorNumber, 0);
    EXPECT_EQ(ListElementToInteger(&ctx, h, 7, &n, 0), 0);
    EXPECT_EQ(ctx.errorNumber, 63);
    ClearError();
    ListDeleteAt(&ctx, h, 9); // ignored
    ListDeleteAt(&ctx, h, 1);
    EXPECT_EQ(Print(list), "[1, #list]");
    ScriptValue out;
    ListGetAt(&ctx, h, 5, &out);
    EXPECT_EQ(out.type, kValueVoid);
    for (ScriptValue v : {a, b, listText, list}) ReleaseValue(&ctx, v);
}

TEST_F(ListTest, DeletingCompactsAtHalfTheCapacity) {
    ScriptValue list = Ints({});
    KvlHandle h = ValueHandle(list);
    for (int i = 0; i < 100; ++i) {
        ScriptValue v = I(i);
        ListAppendValue(&ctx, h, &v);
    }
    int32_t capacity = ListBlockOf(h)->capacity;
    ASSERT_GE(capacity, 100);
    while (ListCount(h) > capacity / 2 + 1) ListDeleteAt(&ctx, h, 0);
    EXPECT_EQ(ListBlockOf(h)->capacity, capacity);
    ListDeleteAt(&ctx, h, 0);
    EXPECT_EQ(ListBlockOf(h)->capacity, ListCount(h));
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, OutOfMemoryWhileAppendingLeavesTheList) {
    ScriptValue list = Ints({1});
    KvlHandle h = ValueHandle(list);
    // Fill the capacity so that the next append must grow the block.
    while (ListCount(h) < ListBlockOf(h)->capacity) {
        ScriptValue v = I(1);
        ListAppendValue(&ctx, h, &v);
    }
    int32_t count = ListCount(h);
    KvlSetMemoryBudget(KvlBytesInUse());
    int32_t error = 0;
    ScriptValue r = CallMethod(list, kAppend, {I(5)}, &error);
    KvlSetMemoryBudget(0);
    ReleaseValue(&ctx, r);
    EXPECT_EQ(error, 2);
    EXPECT_EQ(ListCount(h), count);
    ReleaseValue(&ctx, list);
}

// ---- Text forms --------------------------------------------------------------------

struct StopAfter {
    int answers;
    std::string text;
};
int StopSink(void *arg, const uint8_t *piece) {
    auto *s = static_cast<StopAfter *>(arg);
    if (piece[0] == 0) return s->answers-- > 0;
    s->text.append(reinterpret_cast<const char *>(piece + 1), PascalLength(piece));
    return 1;
}

TEST_F(ListTest, TextForms) {
    ScriptValue inner = Ints({1});
    ScriptValue s = Str("a");
    ScriptValue list = List({inner, s, SymbolValue(kSymRect), Flt(1.5)});
    EXPECT_EQ(Print(list), "[[1], \"a\", #rect, 1.5000]");
    EXPECT_EQ(Consume(Ints({1, 2, 3})), "[1, 2, 3]");
    EXPECT_EQ(Consume(Ints({})), "[]");
    EXPECT_EQ(Consume(Point(1, 2)), "point(1, 2)");
    EXPECT_EQ(Consume(Rect(0, 0, 10, 10)), "rect(0, 0, 10, 10)");
    // The sink is asked before and after each element (the inner list's
    // too); a 0 stops the text there.
    StopAfter stop{5, ""};
    PrintValue(&ctx, &list, StopSink, &stop);
    EXPECT_EQ(stop.text, "[[1], \"a\"");
    for (ScriptValue v : {inner, s, list}) ReleaseValue(&ctx, v);
}

TEST_F(ListTest, CountProperty) {
    ScriptValue list = Ints({1, 2, 3});
    KvlHandle h = ValueHandle(list);
    ScriptValue out = I(0);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kCount, &out), 1);
    EXPECT_EQ(ValueInt(out), 3);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kLocH, &out), 0);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 1, kCount, &out), 0);
    EXPECT_EQ(ObjectMethods(h)->ilk(&ctx, h), kSymList);
    ReleaseValue(&ctx, list);
}

// ---- Sorting and the sorted search ------------------------------------------------

TEST_F(ListTest, SortThenAddKeepsTheOrder) {
    ScriptValue list = Ints({5, 3, 9, 1, 3});
    ReleaseValue(&ctx, CallMethod(list, kSort, {}));
    EXPECT_EQ(Print(list), "[1, 3, 3, 5, 9]");
    ReleaseValue(&ctx, CallMethod(list, kAdd, {I(4)}));
    ReleaseValue(&ctx, CallMethod(list, kAdd, {I(0)}));
    ReleaseValue(&ctx, CallMethod(list, kAdd, {I(10)}));
    EXPECT_EQ(Print(list), "[0, 1, 3, 3, 4, 5, 9, 10]");
    // The sorted search reports the first of equal elements and insertion points.
    EXPECT_EQ(Consume(CallMethod(list, kGetPos, {I(3)})), "3");
    EXPECT_EQ(Consume(CallMethod(list, kFindPosNear, {I(3)})), "3");
    EXPECT_EQ(Consume(CallMethod(list, kFindPosNear, {I(6)})), "7");
    EXPECT_EQ(Consume(CallMethod(list, kFindPosNear, {I(99)})), "9");
    EXPECT_EQ(Consume(CallMethod(list, kMin, {})), "0");
    EXPECT_EQ(Consume(CallMethod(list, kMax, {})), "10");
    // Sorting again does nothing; append makes the list unsorted.
    ReleaseValue(&ctx, CallMethod(list, kSort, {}));
    EXPECT_EQ(ListBlockOf(ValueHandle(list))->sorted, 1);
    ReleaseValue(&ctx, CallMethod(list, kAppend, {I(2)}));
    EXPECT_EQ(ListBlockOf(ValueHandle(list))->sorted, 0);
    ReleaseValue(&ctx, CallMethod(list, kAdd, {I(1)}));
    EXPECT_EQ(Print(list), "[0, 1, 3, 3, 4, 5, 9, 10, 2, 1]");
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, SortedSearchOfAnEmptyList) {
    ScriptValue list = Ints({});
    ReleaseValue(&ctx, CallMethod(list, kSort, {}));
    int32_t pos = -1;
    ScriptValue key = I(4);
    EXPECT_EQ(ListSortedSearch(&ctx, ValueHandle(list), 1, &key, &pos), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(Consume(CallMethod(list, kFindPosNear, {I(3)})), "1");
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, ExactSortPutsShorterStringsFirst) {
    ScriptValue b = Str("B"), aa = Str("aa"), c = Str("c");
    ScriptValue plain = List({aa, c, b}), exact = List({aa, c, b});
    ReleaseValue(&ctx, CallMethod(plain, kSort, {}));
    ReleaseValue(&ctx, CallMethod(exact, kSort, {I(1)}));
    EXPECT_EQ(Print(plain), "[\"aa\", \"B\", \"c\"]");
    EXPECT_EQ(Print(exact), "[\"B\", \"c\", \"aa\"]");
    EXPECT_EQ(ListBlockOf(ValueHandle(exact))->exact, 1);
    EXPECT_EQ(ListBlockOf(ValueHandle(plain))->exact, 0);
    for (ScriptValue v : {b, aa, c, plain, exact}) ReleaseValue(&ctx, v);
}

// Values of type 6 compare only through the engine's same-type hook, so the
// hook sees every comparison a sort makes.
int64_t g_comparisons = 0;
int CountingCompare(ValueContext *, const ScriptValue *a, const ScriptValue *b) {
    ++g_comparisons;
    return a->data < b->data ? -1 : (a->data > b->data ? 1 : 0);
}

TEST_F(ListTest, SortStaysNLogNOnSortedReversedAndEqualInput) {
    engine.compareSameType = CountingCompare;
    const int32_t n = 20000;
    struct Shape {
        const char *name;
        uintptr_t (*key)(int32_t i);
    } shapes[] = {
        {"sorted", [](int32_t i) { return static_cast<uintptr_t>(i); }},
        {"reversed", [](int32_t i) { return static_cast<uintptr_t>(n - i); }},
        {"all equal", [](int32_t) { return uintptr_t{7}; }},
        {"organ pipe", [](int32_t i) { return static_cast<uintptr_t>(i < n / 2 ? i : n - i); }},
        {"few values", [](int32_t i) { return static_cast<uintptr_t>(i % 3); }},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        KvlHandle h = NewList(&ctx, n);
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue v = MakeValue(kValueFactory, shape.key(i));
            ListAppendValue(&ctx, h, &v);
        }
        g_comparisons = 0;
        ASSERT_EQ(ListBlockSort(&ctx, h, 1, 0), 1);
        // n log2 n is about 286,000 here; a quadratic sort makes 200 million.
        EXPECT_LT(g_comparisons, 4 * 286000);
        for (int32_t i = 1; i < n; ++i) ASSERT_LE(ListValues(h)[i - 1].data, ListValues(h)[i].data);
        ReleaseObjectBlock(&ctx, h);
    }
    engine.compareSameType = nullptr;
}

// An inconsistent order (a coin toss) must not take the sort out of its range.
uint32_t g_seed = 1;
int CoinCompare(ValueContext *, const ScriptValue *, const ScriptValue *) {
    g_seed = g_seed * 1103515245u + 12345u;
    return static_cast<int>((g_seed >> 16) % 3) - 1;
}

TEST_F(ListTest, InconsistentCompareKeepsEveryElement) {
    engine.compareSameType = CoinCompare;
    for (int32_t n : {2, 15, 17, 100, 5000}) {
        KvlHandle h = NewList(&ctx, n);
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue v = MakeValue(kValueFactory, static_cast<uintptr_t>(i));
            ListAppendValue(&ctx, h, &v);
        }
        ListBlockSort(&ctx, h, 1, 0);
        std::vector<uintptr_t> seen;
        for (int32_t i = 0; i < ListCount(h); ++i) seen.push_back(ListValues(h)[i].data);
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(static_cast<int32_t>(seen.size()), n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], static_cast<uintptr_t>(i));
        ReleaseObjectBlock(&ctx, h);
    }
    engine.compareSameType = nullptr;
}

// Object comparisons can run scripts; this one empties and refills the list
// being sorted, and drops the last outside reference to it.
KvlHandle g_victim = nullptr;
int MeddlingCompare(ValueContext *ctx, const ScriptValue *a, const ScriptValue *b) {
    if (g_victim != nullptr) {
        KvlHandle h = g_victim;
        g_victim = nullptr;
        ListBlockClear(ctx, h, 1);
        ScriptValue v = IntegerValue(99);
        ListAppendValue(ctx, h, &v);
        ReleaseObjectBlock(ctx, h);
    }
    return a->data < b->data ? -1 : (a->data > b->data ? 1 : 0);
}

TEST_F(ListTest, SortSurvivesAComparisonThatChangesTheList) {
    engine.compareSameType = MeddlingCompare;
    KvlHandle h = NewList(&ctx, 0);
    for (int i = 0; i < 40; ++i) {
        ScriptValue inner = ObjectValue(NewList(&ctx, 0));
        ListAppendValue(&ctx, h, &inner);
        ReleaseValue(&ctx, inner);
    }
    ScriptValue keep = ObjectValue(h);
    RetainValue(&ctx, &keep);
    g_victim = h; // the comparison releases this extra reference
    ASSERT_EQ(ListBlockSort(&ctx, h, 1, 0), 1);
    // The 40 sorted lists come back first, the script's addition after them.
    ASSERT_EQ(ListCount(h), 41);
    for (int i = 1; i < 40; ++i) EXPECT_LT(ListValues(h)[i - 1].data, ListValues(h)[i].data);
    EXPECT_EQ(Print(ListValues(h)[40]), "99");
    ReleaseValue(&ctx, keep);
    engine.compareSameType = nullptr;
}

TEST_F(ListTest, RandomSortsAgreeWithTheStandardSort) {
    std::mt19937 random(5);
    for (int32_t n : {0, 1, 7, 16, 17, 1000, 30001}) {
        std::vector<int32_t> values(static_cast<size_t>(n));
        for (auto &v : values) v = static_cast<int32_t>(random() % 1000) - 500;
        ScriptValue list = Ints(values);
        ReleaseValue(&ctx, CallMethod(list, kSort, {}));
        std::sort(values.begin(), values.end());
        KvlHandle h = ValueHandle(list);
        ASSERT_EQ(ListCount(h), n);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ValueInt(ListValues(h)[i]), values[static_cast<size_t>(i)]);
        ReleaseValue(&ctx, list);
    }
}

// ---- Element-wise operators ----------------------------------------------------------

struct OpRow {
    const char *name;
    ScriptValue (*left)(ListTest *t);
    ScriptValue (*right)(ListTest *t);
    int32_t opcode;
    const char *result;
};

TEST_F(ListTest, OperatorTable) {
    auto L12 = [](ListTest *t) { return t->Ints({1, 2}); };
    auto L123 = [](ListTest *t) { return t->Ints({1, 2, 3}); };
    auto L5 = [](ListTest *t) { return t->Ints({5}); };
    auto L13 = [](ListTest *t) { return t->Ints({1, 3}); };
    auto L11 = [](ListTest *t) { return t->Ints({1, 1}); };
    auto One = [](ListTest *) { return IntegerValue(1); };
    auto Two = [](ListTest *) { return IntegerValue(2); };
    auto Ten = [](ListTest *) { return IntegerValue(10); };
    auto P1 = [](ListTest *t) { return t->Point(1, 2); };
    auto P2 = [](ListTest *t) { return t->Point(10, 20); };
    auto R = [](ListTest *t) { return t->Rect(0, 0, 10, 10); };
    auto Nested = [](ListTest *t) {
        ScriptValue inner = t->Ints({1, 2});
        ScriptValue outer = t->List({inner, IntegerValue(3)});
        ReleaseValue(t->C(), inner);
        return outer;
    };
    const OpRow rows[] = {
        {"point + point", P1, P2, 0x05, "point(11, 22)"},
        {"list * scalar", L123, Two, 0x04, "[2, 4, 6]"},
        {"shorter count wins", L123, L11, 0x05, "[2, 3]"},
        {"scalar - list", Ten, L12, 0x06, "[9, 8]"},
        {"rect * 2", R, Two, 0x04, "rect(0, 0, 20, 20)"},
        {"nested lists", Nested, One, 0x05, "[[2, 3], 4]"},
        {"list / scalar", L12, Two, 0x07, "[0, 1]"},
        {"equal lists", L12, L12, 0x0F, "1"},
        {"unequal lists", L12, L13, 0x0F, "0"},
        {"<> of equal lists", L12, L12, 0x0E, "0"},
        {"shorter list is less", L12, L5, 0x0C, "0"},
        {"longer is greater", L12, L5, 0x10, "1"},
        {"first difference decides", L12, L13, 0x0C, "1"},
        {"<= when equal", L12, L12, 0x0D, "1"},
        {">= when less", L12, L13, 0x11, "0"},
        {"list = scalar", L12, One, 0x0F, "0"},
        {"list <> scalar", L12, One, 0x0E, "1"},
        {"list < scalar", L12, Two, 0x0C, "1"},
        {"three-way compare", L13, L12, 0x24, "1"},
    };
    for (const OpRow &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptValue l = row.left(this), r = row.right(this);
        int32_t error = -1;
        EXPECT_EQ(Consume(Op(l, r, row.opcode, &error)), row.result);
        EXPECT_EQ(error, 0);
        ReleaseValue(&ctx, l);
        ReleaseValue(&ctx, r);
    }
}

TEST_F(ListTest, OperatorResultTable) {
    ScriptValue sorted = Ints({2, 1});
    ReleaseValue(&ctx, CallMethod(sorted, kSort, {}));
    ScriptValue r = Op(sorted, I(1), 0x05);
    EXPECT_EQ(ObjectMethods(ValueHandle(r))->ilk(&ctx, ValueHandle(r)), kSymList);
    EXPECT_EQ(ListBlockOf(ValueHandle(r))->sorted, 0);
    EXPECT_EQ(Consume(r), "[2, 3]");
    // A point with a list of another count gives a plain list.
    ScriptValue p = Point(1, 2), three = Ints({1, 1, 1});
    EXPECT_EQ(Consume(Op(p, three, 0x05)), "[2, 3]");
    for (ScriptValue v : {sorted, p, three}) ReleaseValue(&ctx, v);
}

TEST_F(ListTest, ElementErrorStopsTheOperator) {
    ScriptValue list = Ints({4, 2});
    int32_t error = 0;
    ScriptValue r = Op(list, I(0), 0x07, &error);
    EXPECT_EQ(error, 6);
    EXPECT_EQ(r.type, kValueVoid);
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, ListThatHoldsItselfInAnOperatorRaises112) {
    ScriptValue list = Ints({1});
    ListAppendValue(&ctx, ValueHandle(list), &list);
    int32_t error = 0;
    ScriptValue r = Op(list, I(1), 0x05, &error);
    EXPECT_EQ(error, 112);
    ReleaseValue(&ctx, r);
    ReleaseValue(&ctx, list);
    Collect();
}

// ---- Points and rects ---------------------------------------------------------------------

struct GeoRow {
    const char *name;
    ScriptValue (*self)(ListTest *t);
    SymbolId method;
    ScriptValue (*arg1)(ListTest *t);
    ScriptValue (*arg2)(ListTest *t);
    const char *result;
    int32_t error;
};

TEST_F(ListTest, GeometryTable) {
    auto R0 = [](ListTest *t) { return t->Rect(0, 0, 10, 10); };
    auto RFar = [](ListTest *t) { return t->Rect(20, 20, 30, 30); };
    auto RHalf = [](ListTest *t) { return t->Rect(5, 5, 15, 15); };
    auto RNoWidth = [](ListTest *t) { return t->Rect(0, 0, 0, 10); };
    auto RDouble = [](ListTest *t) { return t->Rect(0, 0, 20, 40); };
    auto P = [](ListTest *t) { return t->Point(5, 5); };
    auto PEdge = [](ListTest *t) { return t->Point(10, 5); };
    auto PFar = [](ListTest *t) { return t->Point(30, 40); };
    auto N3 = [](ListTest *) { return IntegerValue(3); };
    auto N2 = [](ListTest *) { return IntegerValue(2); };
    auto None = static_cast<ScriptValue (*)(ListTest *)>(nullptr);
    auto LocH = [](ListTest *) { return SymbolValue(kLocH); };
    auto Top = [](ListTest *) { return SymbolValue(kTop); };
    auto Bogus = [](ListTest *) { return SymbolValue(kSymList); };
    const GeoRow rows[] = {
        {"disjoint intersect", R0, kIntersect, RFar, None, "rect(0, 0, 0, 0)", 0},
        {"intersect", R0, kIntersect, RHalf, None, "rect(5, 5, 10, 10)", 0},
        {"union", R0, kUnion, RHalf, None, "rect(0, 0, 15, 15)", 0},
        {"intersect with a point", R0, kIntersect, P, None, "", 14},
        {"intersect without argument", R0, kIntersect, None, None, "", 22},
        {"inflate", R0, kInflate, N3, N2, "rect(-3, -2, 13, 12)", 0},
        {"offset", R0, kOffset, N3, N2, "rect(3, 2, 13, 12)", 0},
        {"rect map", RHalf, kMap, R0, RDouble, "rect(10, 20, 30, 60)", 0},
        {"rect getaProp", RHalf, kGetaProp, Top, None, "5", 0},
        {"rect getaProp unknown", RHalf, kGetaProp, Bogus, None, "", 55},
        {"rect getPropAt", R0, kGetPropAt, N3, None, "#right", 0},
        {"rect ilk", R0, kIlk, None, None, "#rect", 0},
        {"rect ilk list", R0, kIlk, [](ListTest *) { return SymbolValue(kSymList); }, None, "1", 0},
        {"rect append does nothing", R0, kAppend, N3, None, "<Void>", 0},
        {"point map", P, kMap, R0, RDouble, "point(10, 20)", 0},
        {"point map from no width", P, kMap, RNoWidth, RDouble, "point(0, 20)", 0},
        {"point map needs rects", P, kMap, R0, N3, "", 14},
        {"point inside", P, kInside, R0, None, "1", 0},
        {"point on the right edge", PEdge, kInside, R0, None, "0", 0},
        {"point rect", P, kSymRect, PFar, None, "rect(5, 5, 30, 40)", 0},
        {"point rect of a number", P, kSymRect, N3, None, "", 15},
        {"point getaProp", PFar, kGetaProp, LocH, None, "30", 0},
        {"point getPropAt 3", P, kGetPropAt, N3, None, "", 60},
        {"point getPropAt 2", P, kGetPropAt, N2, None, "#locV", 0},
        {"point ilk point", P, kIlk, [](ListTest *) { return SymbolValue(kSymPoint); }, None, "1", 0},
        {"point ilk rect", P, kIlk, [](ListTest *) { return SymbolValue(kSymRect); }, None, "0", 0},
        {"point sort does nothing", P, kSort, None, None, "<Void>", 0},
        {"point getAt", PFar, kGetAt, N2, None, "40", 0},
        {"point count", PFar, kCount, None, None, "2", 0},
    };
    for (const GeoRow &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptValue self = row.self(this);
        std::vector<ScriptValue> args;
        if (row.arg1 != nullptr) args.push_back(row.arg1(this));
        if (row.arg2 != nullptr) args.push_back(row.arg2(this));
        int32_t error = -1;
        ScriptValue r;
        if (args.empty()) r = CallMethod(self, row.method, {}, &error);
        else if (args.size() == 1) r = CallMethod(self, row.method, {args[0]}, &error);
        else r = CallMethod(self, row.method, {args[0], args[1]}, &error);
        EXPECT_EQ(error, row.error);
        if (row.error == 0) {
            EXPECT_EQ(Print(r), row.result);
        }
        ReleaseValue(&ctx, r);
        for (ScriptValue a : args) ReleaseValue(&ctx, a);
        ReleaseValue(&ctx, self);
    }
}

TEST_F(ListTest, PointAndRectProperties) {
    ScriptValue r = Rect(1, 2, 11, 22);
    KvlHandle h = ValueHandle(r);
    ScriptValue out = I(0);
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kWidth, &out), 1);
    EXPECT_EQ(ValueInt(out), 10);
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kHeight, &out), 1);
    EXPECT_EQ(ValueInt(out), 20);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 1, kWidth, &out), 0); // read only
    // Newer movies keep a float; older ones store its integer.
    ScriptValue f = Flt(2.5);
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 1, kLeft, &f), 1);
    EXPECT_EQ(Print(r), "rect(2.5000, 2, 11, 22)");
    ctx.decimalPoint = -1;
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 1, kRight, &f), 1);
    EXPECT_EQ(Print(r), "rect(2.5000, 2, 2, 22)");
    ctx.decimalPoint = '.';
    ScriptValue s = Str("x");
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 1, kTop, &s), 1);
    EXPECT_EQ(ctx.errorNumber, 7);
    ClearError();
    RectRecord rec;
    ASSERT_TRUE(ValueToRect(&ctx, &r, &rec));
    EXPECT_EQ(rec.top, 2);
    EXPECT_EQ(rec.left, 3); // 2.5 rounds half away
    EXPECT_EQ(rec.bottom, 22);
    EXPECT_EQ(rec.right, 2);
    PointRecord pr;
    EXPECT_FALSE(ValueToPoint(&ctx, &r, &pr));

    ScriptValue p = Point(7, 8);
    KvlHandle ph = ValueHandle(p);
    ScriptValue n = I(70);
    ASSERT_EQ(ObjectMethods(ph)->property(&ctx, ph, 1, kLocV, &n), 1);
    ASSERT_TRUE(ValueToPoint(&ctx, &p, &pr));
    EXPECT_EQ(pr.h, 7);
    EXPECT_EQ(pr.v, 70);
    EXPECT_EQ(Consume(CallMethod(p, kSetaProp, {SymbolValue(kLocH), I(1)})), "0");
    EXPECT_EQ(Print(p), "point(1, 70)");
    int32_t error = 0;
    ReleaseValue(&ctx, CallMethod(p, kSetaProp, {SymbolValue(kLocH)}, &error));
    EXPECT_EQ(error, 23);
    for (ScriptValue v : {r, f, s, p}) ReleaseValue(&ctx, v);
}

TEST_F(ListTest, PointAndRectBuiltins) {
    int32_t error = -1;
    EXPECT_EQ(Consume(CallBuiltin(BuiltinPoint, {I(1), Flt(2.5)}, &error)), "point(1, 2.5000)");
    EXPECT_EQ(error, 0);
    ctx.decimalPoint = -1;
    EXPECT_EQ(Consume(CallBuiltin(BuiltinPoint, {I(1), Flt(2.5)}, &error)), "point(1, 2)");
    ctx.decimalPoint = '.';
    EXPECT_EQ(Consume(CallBuiltin(BuiltinRect, {I(0), I(0), I(10), VoidValue()}, &error)), "rect(0, 0, 10, 0)");
    ScriptValue s = Str("x");
    CallBuiltin(BuiltinRect, {I(0), s, I(10), I(3)}, &error);
    EXPECT_EQ(error, 7);
    CallBuiltin(BuiltinPoint, {I(0)}, &error);
    EXPECT_NE(error, 0);
    ReleaseValue(&ctx, s);

    ScriptValue list = Ints({3, 4});
    ASSERT_EQ(ListToPoint(&ctx, &list), 1);
    EXPECT_EQ(Print(list), "point(3, 4)");
    EXPECT_TRUE(IsLinearListKind(&list));
    ReleaseValue(&ctx, list);
}

TEST_F(ListTest, MapClampsAndTruncates) {
    EXPECT_EQ(MapCoordinate(5, 0, 3, 0, 10), 16);   // 50 / 3 truncates
    EXPECT_EQ(MapCoordinate(-5, 0, 3, 0, 10), -16); // toward zero
    EXPECT_EQ(MapCoordinate(30000, 0, 1, 0, 1000), 32767);
    EXPECT_EQ(MapCoordinate(-30000, 0, 1, 0, 1000), -32768);
    EXPECT_EQ(MapCoordinate(4, 2, 2, 0, 10), 0);
}

// ---- Deep copy ---------------------------------------------------------------------------------

TEST_F(ListTest, DuplicateCopiesDeeply) {
    ScriptValue child = Ints({1});
    ScriptValue p = Point(1, 2);
    ScriptValue pl = ObjectValue(NewPropList(&ctx, 0));
    ScriptValue key = SymbolValue(kSymList);
    PropListAppendPair(&ctx, ValueHandle(pl), &key, &child);
    ScriptValue list = List({child, child, p, pl});
    ListBlockOf(ValueHandle(list))->sorted = 1;
    ListBlockOf(ValueHandle(list))->exact = 1;
    ScriptValue copy = CallMethod(list, kDuplicate, {});
    ASSERT_EQ(copy.type, kValueObject);
    KvlHandle c = ValueHandle(copy);
    EXPECT_EQ(ListBlockOf(c)->sorted, 1);
    EXPECT_EQ(ListBlockOf(c)->exact, 1);
    EXPECT_EQ(ObjectHeaderOf(c)->refCount, 1);
    // The shared child is copied twice, once per place; nothing is shared
    // with the original.
    ScriptValue e0 = ListValues(c)[0], e1 = ListValues(c)[1], e2 = ListValues(c)[2], e3 = ListValues(c)[3];
    EXPECT_NE(e0.data, child.data);
    EXPECT_NE(e1.data, child.data);
    EXPECT_NE(e0.data, e1.data);
    EXPECT_TRUE(IsPointValue(&e2) && e2.data != p.data);
    EXPECT_TRUE(IsPropList(&e3) && e3.data != pl.data);
    ScriptValue inner;
    PropListGetValue(&ctx, ValueHandle(e3), &key, &inner);
    EXPECT_NE(inner.data, child.data);
    ReleaseValue(&ctx, inner);
    ReleaseValue(&ctx, CallMethod(e0, kAppend, {I(5)}));
    EXPECT_EQ(Print(child), "[1]");
    EXPECT_EQ(Print(copy), "[[1, 5], [1], point(1, 2), [#list: [1]]]");
    for (ScriptValue v : {child, p, pl, list, copy}) ReleaseValue(&ctx, v);
}

TEST_F(ListTest, DuplicateOfACycleRaises112) {
    ScriptValue list = Ints({1});
    ListAppendValue(&ctx, ValueHandle(list), &list);
    int32_t error = 0;
    ScriptValue copy = CallMethod(list, kDuplicate, {}, &error);
    EXPECT_EQ(error, 112);
    EXPECT_EQ(copy.type, kValueNull);
    ReleaseValue(&ctx, list);
    Collect();
}

// ---- The collector and the score-owned list ------------------------------------------------------

TEST_F(ListTest, CollectorFreesCycles) {
    ScriptValue a = Ints({1}), b = Ints({2});
    ListAppendValue(&ctx, ValueHandle(a), &b);
    ListAppendValue(&ctx, ValueHandle(b), &a);
    ScriptValue kept = Ints({3});
    ListAppendValue(&ctx, ValueHandle(kept), &kept);
    ReleaseValue(&ctx, a);
    ReleaseValue(&ctx, b);
    // kept is still on the stack as a root.
    ASSERT_EQ(PushValue(&ctx, kept), 1);
    EXPECT_EQ(CollectGarbage(&ctx), 2);
    EXPECT_EQ(ListCount(ValueHandle(ctx.accumulator)), 2);
    EXPECT_EQ(ListValues(ValueHandle(ctx.accumulator))[1].data, kept.data);
    PopAccumulator(&ctx);
    Collect();
}

int g_rebuilds = 0;
void CountRebuild(ValueContext *, KvlHandle) { ++g_rebuilds; }

TEST_F(ListTest, ScoreOwnedListRebuildsAfterChanges) {
    SetScoreOwnedListRebuild(CountRebuild);
    g_rebuilds = 0;
    ScriptValue list = ObjectValue(NewScoreOwnedList(&ctx));
    EXPECT_EQ(ObjectMethods(ValueHandle(list))->ilk(&ctx, ValueHandle(list)), kSymList);
    ReleaseValue(&ctx, CallMethod(list, kAppend, {I(1)}));
    ReleaseValue(&ctx, CallMethod(list, kSetAt, {I(1), I(2)}));
    ReleaseValue(&ctx, CallMethod(list, kGetAt, {I(1)}));
    ReleaseValue(&ctx, CallMethod(list, kDeleteOne, {I(2)}));
    EXPECT_EQ(g_rebuilds, 3);
    EXPECT_TRUE(IsLinearListKind(&list));
    ScriptValue plain = Ints({});
    MakeListScoreOwned(ValueHandle(plain));
    ReleaseValue(&ctx, CallMethod(plain, kAdd, {I(1)}));
    EXPECT_EQ(g_rebuilds, 4);
    // A copy belongs to no channel.
    ScriptValue copy = CallMethod(plain, kDuplicate, {});
    ReleaseValue(&ctx, CallMethod(copy, kAdd, {I(1)}));
    EXPECT_EQ(g_rebuilds, 4);
    for (ScriptValue v : {list, plain, copy}) ReleaseValue(&ctx, v);
    SetScoreOwnedListRebuild(nullptr);
}

} // namespace
