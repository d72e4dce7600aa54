// Property lists: matching by symbol, string and number, the methods with
// their errors, the sorted form, operators, text form and deep copy.
#include <string>
#include <vector>

#include "parlo/values/list.h"
#include "parlo/values/proplist.h"

#include "value_fixture.h"

namespace {

// These ids go straight to CallMethod as the method to run, so each must equal the id the runtime
// gives that method's symbol. kAdd is here to show that a property list leaves it unhandled, and
// kCount also serves as an ordinary property name in PropertySlot.
enum : SymbolId {
    kAdd = 203,
    kAddProp = 205,
    kDeleteAt = 207,
    kDeleteAll = 208,
    kDeleteProp = 209,
    kDeleteOne = 210,
    kGetAt = 211,
    kGetProp = 212,
    kGetaProp = 213,
    kGetPropAt = 214,
    kGetPos = 215,
    kGetOne = 216,
    kGetLast = 217,
    kSetAt = 218,
    kSetProp = 219,
    kSetaProp = 220,
    kCount = 221,
    kFindPos = 222,
    kFindPosNear = 223,
    kSort = 224,
    kMin = 225,
    kMax = 226,
    kIlk = 227,
    kDuplicate = 228,
};

ScriptValue I(int32_t n) { return IntegerValue(n); }

// Fixture with short ways to build lists and to run an operator on them. A list made by PL belongs
// to the test, which passes it to Consume or ReleaseValue when done.
class PropListTest : public ValueTest {
protected:
    SymbolId a = 0, b = 0, c = 0;
    void SetUp() override {
        ValueTest::SetUp();
        a = InternCName("a");
        b = InternCName("b");
        c = InternCName("c");
    }
    ScriptValue S(SymbolId id) { return SymbolValue(id); }
    // A property list of symbol keys and integer values.
    ScriptValue PL(std::initializer_list<std::pair<SymbolId, int32_t>> entries) {
        KvlHandle h = NewPropList(&ctx, 0);
        // Entries are appended in the order given with no check for repeats, so {a, 1}, {a, 2}
        // makes two #a entries. The tests of first-match behaviour depend on this.
        for (const auto &e : entries) {
            ScriptValue p = SymbolValue(e.first), v = IntegerValue(e.second);
            PropListAppendPair(&ctx, h, &p, &v);
        }
        return ObjectValue(h);
    }
    // Runs a binary operator through the list's own method table, using the evaluation stack as
    // the interpreter would. At least one operand must be a property list. The caller gets the
    // result and must consume or release it.
    ScriptValue Op(const ScriptValue &left, const ScriptValue &right, int32_t opcode) {
        int32_t saved = ctx.stackTop;
        ScriptValue l = left, r = right;
        // The stack gets references of its own, so the caller's operands stay valid and can be
        // used in further operations, as OperatorsKeepProperties does with the same lists.
        RetainValue(&ctx, &l);
        RetainValue(&ctx, &r);
        EXPECT_EQ(PushValue(&ctx, l), 1);
        EXPECT_EQ(PushValue(&ctx, r), 1);
        // The left list supplies the method when both operands are lists. With a number on the
        // left, as in 10 and a list, the right one does, and the operator must still keep the
        // operands in their order.
        const ScriptValue &owner = IsPropList(&left) ? left : right;
        KvlHandle h = ValueHandle(owner);
        EXPECT_EQ(ObjectMethods(h)->binaryOperator(&ctx, h, opcode), 1);
        // Two values were pushed and the operator must leave one slot in their place, so the stack
        // ends one ScriptValue above where it began. PopAccumulator below takes that slot away.
        EXPECT_EQ(ctx.stackTop, saved + static_cast<int32_t>(sizeof(ScriptValue)));
        ScriptValue result = ctx.accumulator;
        // The result is now held by the local variable alone. Clearing the accumulator before the
        // pop keeps PopAccumulator from acting on a value that is about to be returned.
        ctx.accumulator = NullValue();
        PopAccumulator(&ctx);
        return result;
    }
};

TEST_F(PropListTest, TextForms) {
    EXPECT_EQ(Consume(PL({})), "[:]");
    EXPECT_EQ(Consume(PL({{a, 1}})), "[#a: 1]");
    EXPECT_EQ(Consume(PL({{a, 1}, {b, 2}})), "[#a: 1, #b: 2]");
    ScriptValue inner = PL({{c, 3}});
    ScriptValue s = Str("x");
    ScriptValue outer = PL({});
    // The appended pair does not use up the test's own references: s and inner are released
    // separately at the end, after outer has been consumed.
    PropListAppendPair(&ctx, ValueHandle(outer), &s, &inner);
    EXPECT_EQ(Consume(outer), "[\"x\": [#c: 3]]");
    ReleaseValue(&ctx, inner);
    ReleaseValue(&ctx, s);
}

struct MatchRow {
    const char *name;
    ScriptValue (*key)(PropListTest *t);
    const char *value; // of getaProp
};

TEST_F(PropListTest, MatchingBySymbolStringAndNumber) {
    // [#a: 1, "B": 2, 7: 3, #cc: 4]
    ScriptValue list = PL({{a, 1}});
    KvlHandle h = ValueHandle(list);
    // The values stay in named variables because a row or a list entry does not take over the
    // test's reference. The strings among them are released after the loop.
    ScriptValue bigB = Str("B"), two = I(2), seven = I(7), three = I(3), cc = S(InternCName("cc")), four = I(4);
    PropListAppendPair(&ctx, h, &bigB, &two);
    PropListAppendPair(&ctx, h, &seven, &three);
    PropListAppendPair(&ctx, h, &cc, &four);
    struct Row {
        const char *name;
        ScriptValue key;
        const char *value;
    };
    // Each text differs in type or in case from the property it has to find: "A" must reach #a,
    // "b" must reach "B", and "7" must reach the integer 7.
    ScriptValue textA = Str("A"), textB = Str("b"), textCC = Str("cc"), textSeven = Str("7");
    const Row rows[] = {
        {"symbol finds symbol", S(a), "1"},
        {"string finds symbol, any case", textA, "1"},
        {"symbol finds string", S(b), "2"},
        {"string finds string, any case", textB, "2"},
        {"integer finds integer", I(7), "3"},
        {"text of a number finds the number", textSeven, "3"},
        {"float finds integer", Flt(7.0), "3"},
        {"symbol does not find another", S(c), "<Void>"},
        {"string finds a longer symbol", textCC, "4"},
        {"integer is not a position here", I(1), "<Void>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // getaProp treats an integer as a property here, not as a position. Key 7 finds the entry
        // 7: 3, while key 1 gives void although the list has a first entry.
        EXPECT_EQ(Consume(CallMethod(list, kGetaProp, {row.key})), row.value);
    }
    for (ScriptValue v : {bigB, textA, textB, textCC, textSeven, list}) ReleaseValue(&ctx, v);
}

// A large list is searched through its index by symbol once it has been
// searched a few times; every change of the entries must leave the answers
// those of the first-match scan: duplicates, a property replaced, removed or
// inserted in front, a text property that a symbol key also finds, a sort.
TEST_F(PropListTest, LookupBySymbolInALargeListKeepsTheFirstMatch) {
    std::vector<SymbolId> names;
    for (int i = 0; i < 40; ++i) names.push_back(InternCName(("k" + std::to_string(i)).c_str()));
    KvlHandle h = NewPropList(&ctx, 0);
    // Entry 43 has the name k3 again with value 43, so a look-up of k3 must give index 3 and not
    // 43. Names k20 to k39 occur once.
    for (int i = 0; i < 60; ++i) {
        // Entries 40-59 repeat the first twenty names: the first stays the match.
        ScriptValue p = S(names[static_cast<size_t>(i % 40)]), v = I(i);
        ASSERT_EQ(PropListAppendPair(&ctx, h, &p, &v), 1);
    }
    // The first entry whose property is the symbol, by a plain scan.
    auto reference = [&](SymbolId name) {
        for (int32_t i = 0; i < PropListCount(h); ++i) {
            ScriptValue p, v;
            PropListGetEntry(&ctx, h, i, &p, &v);
            // Releasing before the comparison is fine because p is a local copy whose type and
            // data remain readable, and the list still holds the entry.
            ReleaseValue(&ctx, p);
            ReleaseValue(&ctx, v);
            // Only symbol properties count here. A text "k12" is passed over, though PropListFind
            // would accept it for the symbol, so this scan cannot be the reference while a text
            // entry is in the list.
            if (p.type == kValueSymbol && p.data == static_cast<uintptr_t>(name)) return i;
        }
        return -1;
    };
    auto expectAll = [&](const char *step) {
        SCOPED_TRACE(step);
        // The passes repeat so that answers are compared both before the index is made and while
        // it is in use.
        for (int pass = 0; pass < 3; ++pass) {
            for (SymbolId name : names) {
                ScriptValue key = S(name), value;
                // The starting value is neither a position nor the -1 expected for a missing name,
                // so a search that leaves the index unwritten fails the check.
                int32_t index = -2;
                int found = PropListFind(&ctx, h, &key, &value, &index);
                int32_t want = reference(name);
                EXPECT_EQ(found, want >= 0 ? 1 : 0) << "k" << name;
                EXPECT_EQ(index, want);
            }
            // The name c is not one of the k names and is not added in this test, so this look-up
            // has to miss at every step.
            ScriptValue missing = S(c), value;
            int32_t index = -2;
            EXPECT_EQ(PropListFind(&ctx, h, &missing, &value, &index), 0);
        }
    };
    expectAll("as built");
    EXPECT_NE(ListBlockOf(h)->propIndex, nullptr); // the look-ups above went through it
    ScriptValue key = S(names[3]), v = I(100);
    // setProp puts the same symbol back: the index stays.
    ASSERT_EQ(PropListSetProp(&ctx, h, &key, &v, 0), 1);
    expectAll("value replaced");
    // Removing entry 5 moves all later entries down by one. The repeat of k5, made as entry 45, is
    // now at index 44 and becomes the first match; an index left from before the change would give
    // wrong positions.
    CallMethod(ObjectValue(h), kDeleteProp, {S(names[5])});
    expectAll("first k5 removed: the repeat is found");
    EXPECT_NE(ListBlockOf(h)->propIndex, nullptr); // made again after the change
    ScriptValue front = S(names[30]);
    // The other k30 ends up at index 30, having gone down one with the deletion and up one with
    // this insertion. The search must now answer 0, and every other position has moved by one.
    ASSERT_EQ(PropListInsertAt(&ctx, h, 0, &front, &v), 1);
    expectAll("k30 inserted in front");
    // This is the third k7, placed last. The first is still at index 7, so the answer for k7 must
    // not change.
    CallMethod(ObjectValue(h), kAddProp, {S(names[7]), I(5)});
    expectAll("k7 added at the end");
    // A text property is found by the symbol of its name, through the general comparison.
    ScriptValue text = Str("k12"), seven = I(7);
    // The symbol k12 is still in the list, at index 13 after this insertion. The text in front
    // matches the same key, so an answer drawn from the symbols alone would be wrong.
    ASSERT_EQ(PropListInsertAt(&ctx, h, 0, &text, &seven), 1);
    for (int pass = 0; pass < 3; ++pass) {
        ScriptValue k12 = S(names[12]), value;
        int32_t index = -2;
        EXPECT_EQ(PropListFind(&ctx, h, &k12, &value, &index), 1);
        EXPECT_EQ(index, 0);
    }
    // Script positions start at 1, so this removes the text at index 0 and expectAll can be used
    // again.
    CallMethod(ObjectValue(h), kDeleteAt, {I(1)});
    expectAll("text entry removed");
    CallMethod(ObjectValue(h), kSort, {});
    // Sorted, the list is searched by its order, or by an index that answers alike.
    for (SymbolId name : names) {
        // After the sort the check is looser: the entry found must carry the name, but which of
        // several repeats it is does not matter here.
        ScriptValue k = S(name), value;
        int32_t index = -2;
        EXPECT_EQ(PropListFind(&ctx, h, &k, &value, &index), 1);
        ScriptValue p, val;
        PropListGetEntry(&ctx, h, index, &p, &val);
        EXPECT_EQ(p.data, static_cast<uintptr_t>(name));
        ReleaseValue(&ctx, val);
    }
    ReleaseValue(&ctx, text);
    ScriptValue list = ObjectValue(h);
    ReleaseValue(&ctx, list);
}

// One call and what it must leave behind. An empty after means the list must be unchanged. The
// result is compared only when the method was handled without error, so rows that expect an error
// or no handling leave it empty.
struct MethodRow {
    const char *name;
    SymbolId method;
    std::vector<ScriptValue> args;
    const char *result;
    const char *after;
    int32_t error;
    int handled;
};

// The table is local because its arguments use a, b and c, which have values only once SetUp has
// run. Positions in it start at 1: getAt with 2 gives the value of the second #a, and 4 is out of
// range for three entries. An absent name in findPosNear gives 4, one past the end.
TEST_F(PropListTest, MethodsTable) {
    // Each row starts from [#a: 1, #a: 2, #b: 3].
    const MethodRow rows[] = {
        {"getaProp gives the first", kGetaProp, {S(a)}, "1", "", 0, 1},
        {"getaProp of absent is void", kGetaProp, {S(c)}, "<Void>", "", 0, 1},
        {"getaProp three arguments", kGetaProp, {S(a), I(1)}, "", "", 22, 1},
        {"getProp of absent is unhandled", kGetProp, {S(c)}, "", "", 0, 0},
        {"getProp", kGetProp, {S(b)}, "3", "", 0, 1},
        {"getAt a position", kGetAt, {I(2)}, "2", "", 0, 1},
        {"getAt a property", kGetAt, {S(b)}, "3", "", 0, 1},
        {"getAt out of range", kGetAt, {I(4)}, "", "", 60, 1},
        {"getAt absent property", kGetAt, {S(c)}, "<Void>", "", 0, 1},
        {"getPropAt", kGetPropAt, {I(3)}, "#b", "", 0, 1},
        {"getPropAt 0", kGetPropAt, {I(0)}, "", "", 60, 1},
        {"deleteProp removes the first", kDeleteProp, {S(a)}, "1", "[#a: 2, #b: 3]", 0, 1},
        {"deleteProp absent", kDeleteProp, {S(c)}, "0", "[#a: 1, #a: 2, #b: 3]", 0, 1},
        {"deleteAt", kDeleteAt, {I(3)}, "0", "[#a: 1, #a: 2]", 0, 1},
        {"deleteAt 4", kDeleteAt, {I(4)}, "", "[#a: 1, #a: 2, #b: 3]", 60, 1},
        {"deleteOne by value", kDeleteOne, {I(2)}, "1", "[#a: 1, #b: 3]", 0, 1},
        {"deleteAll", kDeleteAll, {}, "0", "[:]", 0, 1},
        {"setaProp replaces", kSetaProp, {S(b), I(9)}, "0", "[#a: 1, #a: 2, #b: 9]", 0, 1},
        {"setaProp appends", kSetaProp, {S(c), I(9)}, "0", "[#a: 1, #a: 2, #b: 3, #c: 9]", 0, 1},
        {"setaProp two arguments", kSetaProp, {S(c)}, "", "[#a: 1, #a: 2, #b: 3]", 23, 1},
        {"setProp of absent does nothing", kSetProp, {S(c), I(9)}, "", "[#a: 1, #a: 2, #b: 3]", 0, 0},
        {"setProp replaces", kSetProp, {S(a), I(9)}, "0", "[#a: 9, #a: 2, #b: 3]", 0, 1},
        {"setAt a position", kSetAt, {I(2), I(8)}, "0", "[#a: 1, #a: 8, #b: 3]", 0, 1},
        {"setAt a property", kSetAt, {S(c), I(8)}, "0", "[#a: 1, #a: 2, #b: 3, #c: 8]", 0, 1},
        {"setAt out of range", kSetAt, {I(5), I(8)}, "", "[#a: 1, #a: 2, #b: 3]", 60, 1},
        {"addProp never checks", kAddProp, {S(a), I(5)}, "0", "[#a: 1, #a: 2, #b: 3, #a: 5]", 0, 1},
        {"addProp two arguments", kAddProp, {S(a)}, "", "[#a: 1, #a: 2, #b: 3]", 23, 1},
        {"add is not a property list method", kAdd, {I(1)}, "", "[#a: 1, #a: 2, #b: 3]", 0, 0},
        {"getPos by value", kGetPos, {I(3)}, "3", "", 0, 1},
        {"getPos absent", kGetPos, {I(7)}, "0", "", 0, 1},
        {"getOne gives the property", kGetOne, {I(2)}, "#a", "", 0, 1},
        {"getOne absent", kGetOne, {I(7)}, "0", "", 0, 1},
        {"getLast", kGetLast, {}, "3", "", 0, 1},
        {"findPos", kFindPos, {S(b)}, "3", "", 0, 1},
        {"findPos absent is void", kFindPos, {S(c)}, "<Void>", "", 0, 1},
        {"findPosNear unsorted absent", kFindPosNear, {S(c)}, "4", "", 0, 1},
        {"count", kCount, {}, "3", "", 0, 1},
        {"min", kMin, {}, "1", "", 0, 1},
        {"max", kMax, {}, "3", "", 0, 1},
        {"min with an argument", kMin, {I(1)}, "", "", 0, 0},
        {"ilk", kIlk, {}, "#propList", "", 0, 1},
        {"ilk list", kIlk, {S(kSymList)}, "1", "", 0, 1},
        {"ilk point", kIlk, {S(kSymPoint)}, "0", "", 0, 1},
    };
    for (const MethodRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a new list, so a method that changes the entries cannot affect the rows
        // after it.
        ScriptValue list = PL({{a, 1}, {a, 2}, {b, 3}});
        // Neither -1 is an expected outcome, so a call that fails to report its error or handled
        // state is noticed.
        int32_t error = -1;
        int handled = -1;
        ScriptValue r;
        // The row's arguments are passed on by their number. The last branch takes exactly two, so
        // a row with three would lose its third without notice.
        if (row.args.empty()) r = CallMethod(list, row.method, {}, &error, &handled);
        else if (row.args.size() == 1) r = CallMethod(list, row.method, {row.args[0]}, &error, &handled);
        else r = CallMethod(list, row.method, {row.args[0], row.args[1]}, &error, &handled);
        EXPECT_EQ(handled, row.handled);
        EXPECT_EQ(error, row.error);
        if (row.handled && row.error == 0) {
            EXPECT_EQ(Print(r), row.result);
        }
        ReleaseValue(&ctx, r);
        // The empty string stands for the starting list. A list emptied by deleteAll prints as
        // [:], so the two cases cannot be confused.
        std::string after = row.after[0] != '\0' ? row.after : "[#a: 1, #a: 2, #b: 3]";
        EXPECT_EQ(Consume(list), after);
    }
}

// The two methods differ on an empty list: min falls back to the integer 0, while getLast gives
// void.
TEST_F(PropListTest, MinOfAnEmptyListIsZero) {
    ScriptValue list = PL({});
    EXPECT_EQ(Consume(CallMethod(list, kMin, {})), "0");
    EXPECT_EQ(Consume(CallMethod(list, kGetLast, {})), "<Void>");
    ReleaseValue(&ctx, list);
}

TEST_F(PropListTest, SortedInsertionAndBinarySearch) {
    SymbolId d = InternCName("d"), e = InternCName("e");
    // The entries start out of order, so the printed text after the sort shows that the sort moved
    // them.
    ScriptValue list = PL({{e, 5}, {b, 2}, {d, 4}, {a, 1}});
    ReleaseValue(&ctx, CallMethod(list, kSort, {}));
    EXPECT_EQ(Print(list), "[#a: 1, #b: 2, #d: 4, #e: 5]");
    ReleaseValue(&ctx, CallMethod(list, kAddProp, {S(c), I(3)}));
    // In a sorted list a repeated property goes in front of its equal, so b: 22 precedes b: 2 and
    // getaProp then gives 22. In an unsorted list addProp puts the new entry last, where it stays
    // hidden behind the first.
    ReleaseValue(&ctx, CallMethod(list, kAddProp, {S(b), I(22)}));
    ReleaseValue(&ctx, CallMethod(list, kSetaProp, {S(InternCName("f")), I(6)}));
    EXPECT_EQ(Print(list), "[#a: 1, #b: 22, #b: 2, #c: 3, #d: 4, #e: 5, #f: 6]");
    EXPECT_EQ(Consume(CallMethod(list, kGetaProp, {S(b)})), "22");
    EXPECT_EQ(Consume(CallMethod(list, kFindPos, {S(c)})), "4");
    // cz is absent and belongs between #c at position 4 and #d at position 5, so the near position
    // is 5, where it would be inserted.
    EXPECT_EQ(Consume(CallMethod(list, kFindPosNear, {S(InternCName("cz"))})), "5");
    ScriptValue textD = Str("D");
    EXPECT_EQ(Consume(CallMethod(list, kGetaProp, {textD})), "4");
    ReleaseValue(&ctx, textD);
    // min and max scan values, not the order of properties.
    EXPECT_EQ(Consume(CallMethod(list, kMax, {})), "22");
    ReleaseValue(&ctx, list);
}

TEST_F(PropListTest, ExactSortUsesSymbolIds) {
    // Ids of names interned later are larger: #zz (new) sorts after #a.
    SymbolId zz = InternCName("zzNewName"), aa = InternCName("aaNewerName");
    ScriptValue list = PL({{aa, 1}, {zz, 2}});
    // The argument to sort selects the exact order. By name aaNewerName would come first, so the
    // reversed output proves that ids were compared. The getaProp below must then search by that
    // same order.
    ReleaseValue(&ctx, CallMethod(list, kSort, {I(1)}));
    EXPECT_EQ(Print(list), "[#zzNewName: 2, #aaNewerName: 1]");
    EXPECT_EQ(Consume(CallMethod(list, kGetaProp, {S(aa)})), "1");
    ReleaseValue(&ctx, list);
}

TEST_F(PropListTest, BuildFromStack) {
    int32_t error = 0;
    ScriptValue s = Str("k");
    // Arguments are taken in pairs of property and value, and a repeated property is kept as its
    // own entry.
    EXPECT_EQ(Consume(CallBuiltin(BuiltinPropList, {S(a), I(1), s, I(2), S(a), I(3)}, &error)),
              "[#a: 1, \"k\": 2, #a: 3]");
    EXPECT_EQ(error, 0);
    // Counted after the first list has been consumed. The next call has three arguments, leaving a
    // property without a value, and must give error 69 without leaving a block allocated.
    size_t blocks = KvlBlocksInUse();
    CallBuiltin(BuiltinPropList, {S(a), I(1), s}, &error);
    EXPECT_EQ(error, 69);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
    ReleaseValue(&ctx, s);
}

TEST_F(PropListTest, OperatorsKeepProperties) {
    ScriptValue l = PL({{a, 1}, {b, 2}});
    ScriptValue one = PL({{a, 1}});
    ScriptValue other = PL({{c, 10}, {a, 20}, {b, 30}});
    EXPECT_EQ(Consume(Op(l, I(10), 0x05)), "[#a: 11, #b: 12]");
    // The number is on the left and stays the left operand for each entry: 10 - 1 = 9 and 10 - 2 =
    // 8.
    EXPECT_EQ(Consume(Op(I(10), l, 0x06)), "[#a: 9, #b: 8]");
    // Two lists are paired by position, not by property: 1 + 10 = 11 and 2 + 20 = 22. The left
    // list's names are kept and the third entry of the longer list is dropped.
    EXPECT_EQ(Consume(Op(l, other, 0x05)), "[#a: 11, #b: 22]");
    EXPECT_EQ(Consume(Op(one, one, 0x0F)), "1");
    EXPECT_EQ(Consume(Op(one, l, 0x0F)), "0");
    EXPECT_EQ(Consume(Op(one, l, 0x0C)), "1");
    EXPECT_EQ(Consume(Op(l, I(1), 0x0F)), "0");
    EXPECT_EQ(Consume(Op(l, I(1), 0x10)), "1");
    for (ScriptValue v : {l, one, other}) ReleaseValue(&ctx, v);
}

// Uses the property entry of the method table directly. The third argument is 0 to read and 1 to
// write, and a return of 0 means the list has no such property.
TEST_F(PropListTest, PropertySlot) {
    ScriptValue list = PL({{a, 1}});
    KvlHandle h = ValueHandle(list);
    ScriptValue out = I(0);
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 0, a, &out), 1);
    EXPECT_EQ(ValueInt(out), 1);
    // No entry is named count yet, so the read falls back to the number of entries, which is 1.
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kCount, &out), 1);
    EXPECT_EQ(ValueInt(out), 1);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 0, b, &out), 0);
    ScriptValue nine = I(9);
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 1, a, &nine), 1);
    // Unlike setaProp, a write through this slot does not append an absent property. The final
    // text has no #b.
    EXPECT_EQ(ObjectMethods(h)->property(&ctx, h, 1, b, &nine), 0);
    // A property named count wins over the count.
    ScriptValue countKey = S(kCount), seven = I(7);
    PropListAppendPair(&ctx, h, &countKey, &seven);
    // The list now has two entries, so an answer of 7 can only come from the entry and not from
    // the count.
    ASSERT_EQ(ObjectMethods(h)->property(&ctx, h, 0, kCount, &out), 1);
    EXPECT_EQ(ValueInt(out), 7);
    EXPECT_EQ(Print(list), "[#a: 9, #count: 7]");
    ReleaseValue(&ctx, list);
}

TEST_F(PropListTest, DeepCopyOfSharedAndCyclicValues) {
    ScriptValue child = PL({{a, 1}});
    ScriptValue inner = ObjectValue(NewList(&ctx, 0));
    // The child can be reached by two paths, directly under #b and through the inner list under
    // #c, so the copy has to deal with a shared value that is not a cycle.
    ListAppendValue(&ctx, ValueHandle(inner), &child);
    ScriptValue list = PL({});
    KvlHandle h = ValueHandle(list);
    ScriptValue kb = S(b), kc = S(c);
    PropListAppendPair(&ctx, h, &kb, &child);
    PropListAppendPair(&ctx, h, &kc, &inner);
    // The flag is set by hand, which holds because #b and #c are already in order. It lets the
    // test see that duplicate carries the flag over.
    ListBlockOf(h)->sorted = 1;
    ScriptValue copy = CallMethod(list, kDuplicate, {});
    ASSERT_TRUE(IsPropList(&copy));
    EXPECT_EQ(ListBlockOf(ValueHandle(copy))->sorted, 1);
    EXPECT_EQ(Print(copy), "[#b: [#a: 1], #c: [[#a: 1]]]");
    ScriptValue copiedChild, copiedInner;
    PropListGetValue(&ctx, ValueHandle(copy), &kb, &copiedChild);
    PropListGetValue(&ctx, ValueHandle(copy), &kc, &copiedInner);
    // A different handle at both places shows that the copy went below the top level. A shallow
    // copy would print the same text.
    EXPECT_NE(copiedChild.data, child.data);
    EXPECT_NE(ListValues(ValueHandle(copiedInner))[0].data, child.data);
    ReleaseValue(&ctx, copiedChild);
    ReleaseValue(&ctx, copiedInner);
    ReleaseValue(&ctx, copy);

    // A property list that holds itself cannot be copied: error 112, and
    // nothing of the attempt is left behind.
    ScriptValue ka = S(a);
    PropListAppendPair(&ctx, h, &ka, &list);
    // Counted after the append, since that may itself allocate. The failed copy must bring the
    // number back to exactly this.
    size_t blocks = KvlBlocksInUse();
    int32_t error = 0;
    ScriptValue none = CallMethod(list, kDuplicate, {}, &error);
    EXPECT_EQ(error, 112);
    EXPECT_EQ(none.type, kValueNull);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
    for (ScriptValue v : {child, inner, list}) ReleaseValue(&ctx, v);
    // The list still holds a reference to itself after the test's own are released, so counting
    // references cannot free it and the collector has to.
    CollectGarbage(&ctx);
}

// Printing a property list that holds itself as both property and value
// would branch twice at every level; the element budget ends it.
int NeverFull(void *arg, const uint8_t *piece) {
    *static_cast<size_t *>(arg) += PascalLength(piece);
    // The answer is the same for every piece, so this receiver does not end the printing and the
    // element budget has to.
    return 1;
}

TEST_F(PropListTest, SelfHoldingListPrintsInBoundedTime) {
    ScriptValue list = PL({});
    PropListAppendPair(&ctx, ValueHandle(list), &list, &list);
    size_t printed = 0;
    PrintValue(&ctx, &list, NeverFull, &printed);
    // Without this check, a printer that gave no output would pass the upper bound below.
    EXPECT_GT(printed, 0u);
    // The bound allows fewer than eight characters for each element in the budget, far below what
    // unchecked branching would produce.
    EXPECT_LT(printed, size_t{kDescribeBudget} * 8);
    EXPECT_EQ(Print(list).substr(0, 4), "[[[[");
    ReleaseValue(&ctx, list);
    CollectGarbage(&ctx);
}

TEST_F(PropListTest, StatsHookBuildsAPropertyList) {
    SymbolId keys[2] = {a, b};
    int32_t values[2] = {4, 5};
    ScriptValue out;
    // The hook takes two parallel arrays and their common length: keys[0] goes with values[0], and
    // the list keeps that order.
    ASSERT_EQ(engine.newPropList(&ctx, keys, values, 2, &out), 1);
    EXPECT_EQ(Consume(out), "[#a: 4, #b: 5]");
}

TEST_F(PropListTest, ObjectTextHandle) {
    ScriptValue list = PL({{a, 1}});
    KvlHandle text = ObjectTextHandle(&ctx, ValueHandle(list));
    ASSERT_NE(text, nullptr);
    // Comparing as a C string needs the text in the handle to end with a zero byte. The handle is
    // separate from the list and is disposed on its own.
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(text)), "[#a: 1]");
    KvlDisposeHandle(text);
    ReleaseValue(&ctx, list);
}

} // namespace
