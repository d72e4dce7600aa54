// Property reads and writes that the translated handlers take without the
// opcode table: `me`'s properties inside a child's handler, and a child's
// own properties from outside (`c.n`, `the n of c`, a dot read inside a
// chain). Every row runs on every execution path and must print the same
// lines, so the fast paths and the bodies they stand for agree: on
// ancestors answering what the child lacks, on the errors, on other kinds of
// object, and on values that own memory.
#include <gtest/gtest.h>

#include "core/id_hash.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/script_objects.h"
#include "script_fixture.h"

namespace {

struct PropertyCase {
    const char *name;
    const char *parents[2]; // gA, gB
    const char *script;
    const char *output;
    int32_t error; // -1 none
};

const char *const kBox =
    "property n, label, items, other\n"
    "on new me, k\n  n = k\n  label = \"box\" & k\n  items = [k]\n  return me\nend\n"
    "on bump me, times\n  repeat with i = 1 to times\n    n = n + 1\n  end repeat\n  return n\nend\n"
    "on grow me, times\n  repeat with i = 1 to times\n    label = label & \"+\"\n    x = items\n    add(x, i)\n"
    "    items = x\n  end repeat\n  return count(items)\nend\n"
    "on peer me, o\n  other = o\n  return other.n + n\nend\n"
    "on swapWith me, o\n  t = o.n\n  o.n = n\n  n = t\nend";

// Inherits n and label from an ancestor box; declares only its own count.
const char *const kWrapper =
    "global gA\nproperty ancestor, own\n"
    "on new me\n  ancestor = new(gA, 40)\n  own = 1\n  return me\nend\n"
    "on readBoth me\n  return own + me.n\nend";

const PropertyCase kCases[] = {
    {"CounterInsideTheHandler",
     {kBox},
     "global gA\non main\n  c = new(gA, 5)\n  put bump(c, 1000)\n  put c.n\n  put the n of c\nend",
     "-- 1005\n-- 1005\n-- 1005\n", -1},
    {"CounterFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 0)\n  repeat with i = 1 to 1000\n    c.n = c.n + 2\n  end repeat\n"
     "  put c.n\n  put bump(c, 3)\nend",
     "-- 2000\n-- 2003\n", -1},
    {"TheFormFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  repeat with i = 1 to 10\n    set the n of c to the n of c * 2\n"
     "  end repeat\n  put c.n\nend",
     "-- 1024\n", -1},
    // Texts and lists stay shared and counted through every read and write.
    {"TextsAndListsInsideTheHandler",
     {kBox},
     "global gA\non main\n  c = new(gA, 7)\n  keep = c.items\n  put grow(c, 3)\n  put c.label\n  put keep\n"
     "  put c.items\nend",
     "-- 4\n-- \"box7+++\"\n-- [7, 1, 2, 3]\n-- [7, 1, 2, 3]\n", -1},
    {"TextsAndListsFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  repeat with i = 1 to 50\n    c.label = c.label & i mod 10\n"
     "    l = c.items\n    c.items = l\n  end repeat\n  put length(c.label)\n  add(c.items, 9)\n  put c.items\n"
     "  c.items = 0\n  put l\nend",
     "-- 54\n-- [1, 9]\n-- [1, 9]\n", -1},
    // `me`'s property beside the same property of another child.
    {"MeAndAnotherChild",
     {kBox},
     "global gA\non main\n  a = new(gA, 3)\n  b = new(gA, 10)\n  put peer(a, b)\n  swapWith(a, b)\n"
     "  put a.n && b.n\n  put a.other.n\nend",
     "-- 13\n-- \"10 3\"\n-- 3\n", -1},
    // A chain of dot reads: the middle one reads a child's property.
    {"ChainOfDotReads",
     {kBox},
     "global gA\non main\n  a = new(gA, 1)\n  b = new(gA, 2)\n  a.other = b\n  b.other = a\n"
     "  put a.other.other.other.n\n  put a.other.items\nend",
     "-- 2\n-- [2]\n", -1},
    // A child that lacks the property: its ancestor answers, inside and out.
    {"AncestorAnswersWhatTheChildLacks",
     {kBox, kWrapper},
     "global gB\non main\n  w = new(gB)\n  put w.n\n  w.n = w.n + 2\n  put w.n && w.ancestor.n\n  put readBoth(w)\n"
     "  put bump(w, 5)\n  put w.label\n  w.own = w.own + 1\n  put w.own\nend",
     "-- 40\n-- \"42 42\"\n-- 43\n-- 47\n-- \"box40\"\n-- 2\n", -1},
    // The ancestor property itself, set from outside and read back.
    {"AncestorSetFromOutside",
     {kBox, kWrapper},
     "global gA, gB\non main\n  w = new(gB)\n  w.ancestor = new(gA, 8)\n  put w.n\n  put ilk(w.ancestor)\nend",
     "-- 8\n-- #instance\n", -1},
    {"MissingPropertyFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  put c.n\n  put c.nowhere\nend",
     "-- 1\n", 55},
    {"MissingPropertySetFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  c.nowhere = 3\n  put \"after\"\nend",
     "", 55},
    {"PropertyOfNoObject",
     {kBox},
     "global gA\non main\n  c = 5\n  put c.n\nend",
     "", 55},
    // Other kinds of object answer their own properties.
    {"PropertyListAndListFromTheSamePlaces",
     {kBox},
     "global gA\non main\n  p = [#n: 4]\n  put p.n\n  p.n = p.n + 1\n  put p\n  c = new(gA, 1)\n  c.other = p\n"
     "  put c.other.n\nend",
     "-- 4\n-- [#n: 5]\n-- 5\n", -1},
    // The script's own properties: its handlers run on its own instance.
    {"ScriptOwnInstance",
     {kBox},
     "global gA\non main\n  gA.n = 1\n  put bump(gA, 4)\n  put gA.n\n  c = new(gA, 0)\n  put c.n\nend",
     "-- 5\n-- 5\n-- 0\n", -1},
    // A child held only by the stack while its property is read and set.
    {"ChildHeldOnlyByTheStack",
     {kBox},
     "global gA\non main\n  put new(gA, 6).n\n  put new(gA, 2).label\n  new(gA, 1).items = [5]\n  put \"done\"\nend",
     "-- 6\n-- \"box2\"\n-- \"done\"\n", -1},
    // A child whose property holds the child itself, then lets it go.
    {"PropertyHoldingItsOwnChild",
     {kBox},
     "global gA\non main\n  c = new(gA, 3)\n  c.other = c\n  put c.other.other.n\n  c.other = 0\n  put c.other\n"
     "  c = 0\n  put \"gone\"\nend",
     "-- 3\n-- 0\n-- \"gone\"\n", -1},
    {"AncestorLoopReachedFromTheFastPath",
     {"property ancestor, n\non new me\n  n = 1\n  return me\nend"},
     "global gA\non main\n  a = new(gA)\n  b = new(gA)\n  a.ancestor = b\n  b.ancestor = a\n"
     "  repeat with i = 1 to 3\n    a.n = a.n + b.n\n  end repeat\n  put a.n\n  put a.zork\nend",
     "-- 4\n", 112},
};

class PropertyFastPaths : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyFastPaths, PrintAlikeOnEveryPath) {
    const PropertyCase &row = GetParam();
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        SetExecutionPath(path.path);
        static const char *const kGlobals[2] = {"gA", "gB"};
        for (int i = 0; i < 2; ++i) {
            if (row.parents[i] == nullptr) continue;
            KvlHandle parent = nullptr;
            ASSERT_EQ(t.Compile(row.parents[i], &parent, 0), 0) << row.name << " parent " << i;
            ScriptValue value = ObjectValue(parent);
            ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName(kGlobals[i]), &value), 1);
        }
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, row.error);
        t.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PropertyFastPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PropertyCase> &info) { return std::string(info.param.name); });

// After a loop of reads and writes, inside the handler and from outside, the
// child, its list and its text each hold exactly the references they held
// before: one for every place that keeps them.
TEST(PropertyFastPathCounts, ReadsAndWritesLeaveTheCountsAsTheyWere) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        SetExecutionPath(path.path);
        KvlHandle parent = nullptr;
        ASSERT_EQ(t.Compile(kBox, &parent, 0), 0);
        ScriptValue value = ObjectValue(parent);
        ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName("gA"), &value), 1);
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gA, gC, gL\non main\n  gC = new(gA, 1)\n  gL = gC.items\n  c = gC\n"
                            "  repeat with i = 1 to 100\n    c.items = c.items\n    c.label = c.label\n"
                            "    x = c.items\n    c.other = c.other\n    set the n of c to c.n\n  end repeat\n"
                            "  grow(c, 0)\n  bump(c, 100)\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "", -1);
        ScriptValue *child = IdHashLookup(t.state.globals, InternCName("gC"), false, nullptr);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(child->type, kValueObject);
        // The global alone holds the child; its list is held by the child and gL.
        EXPECT_EQ(ObjectHeaderOf(ValueHandle(*child))->refCount, 1) << path.label;
        KvlHandle table = ChildObjectTable(ValueHandle(*child));
        ScriptValue *items = IdHashLookup(table, InternCName("items"), false, nullptr);
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->type, kValueObject);
        EXPECT_EQ(ObjectHeaderOf(ValueHandle(*items))->refCount, 2) << path.label;
        ScriptValue *label = IdHashLookup(table, InternCName("label"), false, nullptr);
        ASSERT_NE(label, nullptr);
        ASSERT_EQ(label->type, kValueString);
        EXPECT_EQ(ObjectHeaderOf(ValueHandle(*label))->refCount, 1) << path.label;
        ScriptValue *n = IdHashLookup(table, InternCName("n"), false, nullptr);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(ValueInt(*n), 101) << path.label;
        t.Stop();
    }
}

// Every set of `ancestor`, inside the handler and from outside, tells the
// host (which then knows that instances of behaviours may have changed);
// reads and other properties tell it nothing.
int32_t g_ancestorSets = 0;
TEST(PropertyFastPathAncestor, EverySetTellsTheHost) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        t.state.hooks.channelInstancesActive = [](ExecContext *) { ++g_ancestorSets; };
        g_ancestorSets = 0;
        SetExecutionPath(path.path);
        KvlHandle parent = nullptr;
        ASSERT_EQ(t.Compile("property ancestor, n\non new me\n  return me\nend\n"
                            "on adopt me, a, times\n  repeat with i = 1 to times\n    ancestor = a\n    n = ancestor\n"
                            "  end repeat\nend",
                            &parent, 0),
                  0);
        ScriptValue value = ObjectValue(parent);
        ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName("gA"), &value), 1);
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gA\non main\n  a = new(gA)\n  b = new(gA)\n  adopt(a, b, 3)\n"
                            "  repeat with i = 1 to 4\n    a.ancestor = a.n\n    b.n = a.ancestor\n  end repeat\n"
                            "  put ilk(b.n)\n  a.ancestor = 0\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- #instance\n", -1);
        EXPECT_EQ(g_ancestorSets, 8) << path.label;
        t.Stop();
    }
}

// The inline table lookup answers as the full lookup does: a key in its
// home slot, one on a chain, a missing one, the empty key, and a damaged
// header.
TEST(IdHashFindInline, AnswersAsTheFullLookup) {
    KvlHandle table = IdHashNew(7, 12);
    ASSERT_NE(table, nullptr);
    // 3, 11 and 19 share home slot 3: 11 and 19 go on its chain.
    for (int32_t key : {3, 11, 19, 5}) {
        ScriptValue *slot = IdHashLookup(table, key, true, nullptr);
        ASSERT_NE(slot, nullptr);
        *slot = IntegerValue(key * 10);
    }
    for (int32_t key : {3, 11, 19, 5, 4, 27, -1, 0}) {
        ScriptValue *full = IdHashLookup(table, key, false, nullptr);
        EXPECT_EQ(IdHashFind(table, key), full) << key;
        if (full != nullptr) EXPECT_EQ(ValueInt(*IdHashFind(table, key)), key * 10);
    }
    // A slot count past the block: neither lookup reads it.
    uint32_t huge = 1000;
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(table)) + 20, &huge, 4);
    EXPECT_EQ(IdHashLookup(table, 3, false, nullptr), nullptr);
    EXPECT_EQ(IdHashFind(table, 3), nullptr);
    // A next-overflow word below the mask: the table is refused.
    uint32_t slots = 12, low = 2;
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(table)) + 20, &slots, 4);
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(table)) + 16, &low, 4);
    EXPECT_EQ(IdHashLookup(table, 3, false, nullptr), nullptr);
    EXPECT_EQ(IdHashFind(table, 3), nullptr);
    KvlDisposeHandle(table);
    EXPECT_EQ(IdHashFind(nullptr, 3), nullptr);
}

} // namespace
