// Property reads and writes that the translated handlers take without the
// opcode table: `me`'s properties inside a child's handler, and a child's
// own properties from outside (`c.n`, `the n of c`, a dot read inside a
// chain). Every row runs on every execution path and must print the same
// lines, so the fast paths and the bodies they stand for agree: on
// ancestors answering what the child lacks, on the errors, on other kinds of
// object, and on values that own memory. Generated object programs then run
// on every path and must agree line for line (SNV_DIFF_SCRIPTS sets how
// many, as for the other generated scripts).
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "parlo/engine/builtins.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"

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
const char *const kWrapper = "global gA\nproperty ancestor, own\n"
                             "on new me\n  ancestor = new(gA, 40)\n  own = 1\n  return me\nend\n"
                             "on readBoth me\n  return own + me.n\nend";

const PropertyCase kCases[] = {
    {"CounterInsideTheHandler",
     {kBox},
     "global gA\non main\n  c = new(gA, 5)\n  put bump(c, 1000)\n  put c.n\n  put the n of c\nend",
     "-- 1005\n-- 1005\n-- 1005\n",
     -1},
    {"CounterFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 0)\n  repeat with i = 1 to 1000\n    c.n = c.n + 2\n  end repeat\n"
     "  put c.n\n  put bump(c, 3)\nend",
     "-- 2000\n-- 2003\n",
     -1},
    {"TheFormFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  repeat with i = 1 to 10\n    set the n of c to the n of c * 2\n"
     "  end repeat\n  put c.n\nend",
     "-- 1024\n",
     -1},
    // Texts and lists stay shared and counted through every read and write.
    {"TextsAndListsInsideTheHandler",
     {kBox},
     "global gA\non main\n  c = new(gA, 7)\n  keep = c.items\n  put grow(c, 3)\n  put c.label\n  put keep\n"
     "  put c.items\nend",
     "-- 4\n-- \"box7+++\"\n-- [7, 1, 2, 3]\n-- [7, 1, 2, 3]\n",
     -1},
    {"TextsAndListsFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  repeat with i = 1 to 50\n    c.label = c.label & i mod 10\n"
     "    l = c.items\n    c.items = l\n  end repeat\n  put length(c.label)\n  add(c.items, 9)\n  put c.items\n"
     "  c.items = 0\n  put l\nend",
     "-- 54\n-- [1, 9]\n-- [1, 9]\n",
     -1},
    // `me`'s property beside the same property of another child.
    {"MeAndAnotherChild",
     {kBox},
     "global gA\non main\n  a = new(gA, 3)\n  b = new(gA, 10)\n  put peer(a, b)\n  swapWith(a, b)\n"
     "  put a.n && b.n\n  put a.other.n\nend",
     "-- 13\n-- \"10 3\"\n-- 3\n",
     -1},
    // A chain of dot reads: the middle one reads a child's property.
    {"ChainOfDotReads",
     {kBox},
     "global gA\non main\n  a = new(gA, 1)\n  b = new(gA, 2)\n  a.other = b\n  b.other = a\n"
     "  put a.other.other.other.n\n  put a.other.items\nend",
     "-- 2\n-- [2]\n",
     -1},
    // A child that lacks the property: its ancestor answers, inside and out.
    {"AncestorAnswersWhatTheChildLacks",
     {kBox, kWrapper},
     "global gB\non main\n  w = new(gB)\n  put w.n\n  w.n = w.n + 2\n  put w.n && w.ancestor.n\n  put readBoth(w)\n"
     "  put bump(w, 5)\n  put w.label\n  w.own = w.own + 1\n  put w.own\nend",
     "-- 40\n-- \"42 42\"\n-- 43\n-- 47\n-- \"box40\"\n-- 2\n",
     -1},
    // The ancestor property itself, set from outside and read back.
    {"AncestorSetFromOutside",
     {kBox, kWrapper},
     "global gA, gB\non main\n  w = new(gB)\n  w.ancestor = new(gA, 8)\n  put w.n\n  put ilk(w.ancestor)\nend",
     "-- 8\n-- #instance\n",
     -1},
    {"MissingPropertyFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  put c.n\n  put c.nowhere\nend",
     "-- 1\n",
     55},
    {"MissingPropertySetFromOutside",
     {kBox},
     "global gA\non main\n  c = new(gA, 1)\n  c.nowhere = 3\n  put \"after\"\nend",
     "",
     55},
    {"PropertyOfNoObject", {kBox}, "global gA\non main\n  c = 5\n  put c.n\nend", "", 55},
    // Other kinds of object answer their own properties.
    {"PropertyListAndListFromTheSamePlaces",
     {kBox},
     "global gA\non main\n  p = [#n: 4]\n  put p.n\n  p.n = p.n + 1\n  put p\n  c = new(gA, 1)\n  c.other = p\n"
     "  put c.other.n\nend",
     "-- 4\n-- [#n: 5]\n-- 5\n",
     -1},
    // The script's own properties: its handlers run on its own instance.
    {"ScriptOwnInstance",
     {kBox},
     "global gA\non main\n  gA.n = 1\n  put bump(gA, 4)\n  put gA.n\n  c = new(gA, 0)\n  put c.n\nend",
     "-- 5\n-- 5\n-- 0\n",
     -1},
    // A child held only by the stack while its property is read and set.
    {"ChildHeldOnlyByTheStack",
     {kBox},
     "global gA\non main\n  put new(gA, 6).n\n  put new(gA, 2).label\n  new(gA, 1).items = [5]\n  put \"done\"\nend",
     "-- 6\n-- \"box2\"\n-- \"done\"\n",
     -1},
    // A child whose property holds the child itself, then lets it go.
    {"PropertyHoldingItsOwnChild",
     {kBox},
     "global gA\non main\n  c = new(gA, 3)\n  c.other = c\n  put c.other.other.n\n  c.other = 0\n  put c.other\n"
     "  c = 0\n  put \"gone\"\nend",
     "-- 3\n-- 0\n-- \"gone\"\n",
     -1},
    {"AncestorLoopReachedFromTheFastPath",
     {"property ancestor, n\non new me\n  n = 1\n  return me\nend"},
     "global gA\non main\n  a = new(gA)\n  b = new(gA)\n  a.ancestor = b\n  b.ancestor = a\n"
     "  repeat with i = 1 to 3\n    a.n = a.n + b.n\n  end repeat\n  put a.n\n  put a.zork\nend",
     "-- 4\n",
     112},
};

class PropertyFastPaths : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyFastPaths, PrintAlikeOnEveryPath) {
    const PropertyCase &row = GetParam();
    ExpectObjectRunOnEveryPath(row.name, row.parents, 2, row.script, row.output, row.error);
}

INSTANTIATE_TEST_SUITE_P(Table, PropertyFastPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PropertyCase> &info) {
                             return std::string(info.param.name);
                         });

// After a loop of reads and writes, inside the handler and from outside, the
// child, its list and its text each hold exactly the references they held
// before: one for every place that keeps them.
TEST(PropertyFastPathCounts, ReadsAndWritesLeaveTheCountsAsTheyWere) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        ASSERT_TRUE(CompileParentInto(t, "gA", kBox));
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
        if (full != nullptr) {
            EXPECT_EQ(ValueInt(*IdHashFind(table, key)), key * 10);
        }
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

// The inline slot read answers as the out-of-line one: every slot of a
// table, slots past its count or negative, a damaged header, no table.
TEST(IdHashSlotInline, AnswersAsTheOutOfLineRead) {
    KvlHandle table = IdHashNew(7, 12);
    ASSERT_NE(table, nullptr);
    for (int32_t key : {3, 11, 19, 5}) ASSERT_NE(IdHashLookup(table, key, true, nullptr), nullptr);
    for (int32_t slot = -2; slot < 16; ++slot) {
        EXPECT_EQ(IdHashSlotInline(table, slot), IdHashSlot(table, slot)) << slot;
        EXPECT_EQ(IdHashSlotInline(table, slot) != nullptr, slot >= 0 && slot < 12) << slot;
    }
    uint8_t *block = static_cast<uint8_t *>(KvlHandleData(table));
    const uint32_t huge = 1000, slots = 12, low = 2;
    std::memcpy(block + 20, &huge, 4); // a slot count past the block
    EXPECT_EQ(IdHashSlot(table, 3), nullptr);
    EXPECT_EQ(IdHashSlotInline(table, 3), nullptr);
    std::memcpy(block + 20, &slots, 4);
    std::memcpy(block + 16, &low, 4); // a next-overflow word below the mask
    EXPECT_EQ(IdHashSlot(table, 3), nullptr);
    EXPECT_EQ(IdHashSlotInline(table, 3), nullptr);
    KvlDisposeHandle(table);
    EXPECT_EQ(IdHashSlotInline(nullptr, 0), nullptr);
}

// ---- Generated object programs ---------------------------------------------------------

// Two parent scripts whose handlers, and a main script whose statements,
// read and write declared properties of `me`, of other children, of an
// ancestor and of no object, with integers, texts, lists, void and
// objects, some of them through missing names.
class ObjectProgramGenerator {
public:
    explicit ObjectProgramGenerator(uint32_t seed) : r_(seed) {}

    std::string Parent() {
        inParent_ = true;
        std::string s =
            "property p, q, s, l, other\non new me, k\n  p = k\n  q = 0\n  s = \"t\" & k\n  l = [k]\n  other = me\n"
            "  return me\nend\n";
        s += "on h me, o\n" + Block(2 + Pick(4)) + "  return " + Expr() + "\nend\n";
        s += "on k me, o\n" + Block(1 + Pick(3)) + "  return p\nend\n";
        inParent_ = false;
        return s;
    }
    static std::string Wrapper() {
        return "global gA\nproperty ancestor, own\non new me\n  ancestor = new(gA, 9)\n  own = 2\n  return me\nend\n";
    }
    std::string Main() {
        std::string s = "global gA, gB\non main\n  a = new(gA, 1)\n  b = new(gA, 2)\n  w = new(gB)\n  x = b\n  a.other "
                        "= b\n  w.other = a\n";
        s += Block(4 + Pick(8));
        s += "  put a.p && b.p && w.p\nend\n";
        return s;
    }

private:
    std::mt19937 r_;
    bool inParent_ = false;
    int depth_ = 0;

    uint32_t Pick(uint32_t n) { return r_() % n; }
    std::string Object() {
        static const char *const kMain[] = {"a", "b", "w", "a", "b", "a.other", "x"};
        static const char *const kParent[] = {"me", "o", "me", "o", "other"};
        return inParent_ ? kParent[Pick(5)] : kMain[Pick(7)];
    }
    std::string Name() {
        // Mostly names every child has; now and then one only the wrapper
        // has, or none.
        static const char *const kNames[] = {"p", "q", "s", "l", "p",     "q",   "other",
                                             "p", "q", "s", "l", "other", "own", "nope"};
        return kNames[Pick(Pick(4) == 0 ? 14 : 12)];
    }
    // A read of the given name, or of any.
    std::string Read(const std::string &name = "") {
        std::string n = name.empty() ? Name() : name;
        switch (Pick(inParent_ ? 5 : 3)) {
        case 0: return Object() + "." + n;
        case 1: return "the " + n + " of " + Object();
        case 2: return Object() + ".other." + n;
        default: return n == "own" || n == "nope" ? "me." + n : n; // `me`'s property as a variable
        }
    }
    std::string Number() { return Pick(2) ? "p" : "q"; }
    std::string Atom() {
        switch (Pick(9)) {
        case 0: return "\"xyz\"";
        case 1: return "[1, 2]";
        case 2: return "VOID";
        case 3: return Object();
        case 4: return "1.5";
        default: return std::to_string(static_cast<int32_t>(Pick(9)) - 2);
        }
    }
    std::string Expr() {
        switch (Pick(6)) {
        case 0: return Atom();
        case 1: return Read(Number()) + " + " + std::to_string(Pick(4));
        case 2: return Read() + " & \"z\"";
        case 3: return "count(" + Object() + "." + (Pick(2) ? "l" : "s") + ")";
        default: return Read();
        }
    }
    std::string Indent() { return std::string(static_cast<size_t>(2 + 2 * depth_), ' '); }
    std::string Block(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += Statement();
        return s;
    }
    std::string Statement() {
        std::string in = Indent();
        switch (Pick(depth_ < 2 ? 10 : 8)) {
        case 0:
        case 1: {
            // `other` keeps an object, so that chains through it stay readable.
            std::string n = Name();
            return in + Object() + "." + n + " = " + (n == "other" ? Object() : Expr()) + "\n";
        }
        case 2: return in + "set the " + Name() + " of " + Object() + " to " + Expr() + "\n";
        case 3:
        case 4: return in + "put " + Expr() + "\n";
        case 5: {
            if (!inParent_) return in + "x = " + (Pick(3) == 0 ? Expr() : Object()) + "\n";
            static const char *const kOwn[] = {"p", "q", "s", "l"};
            return in + kOwn[Pick(4)] + " = " + Expr() + "\n";
        }
        case 6: return in + "put " + Object() + ".other." + Name() + "\n";
        case 7: {
            if (inParent_) return in + "me.other = " + Object() + "\n";
            std::string call = std::string(Pick(2) ? "h(" : "k(") + Object() + ", " + Object() + ")";
            // Now and then kept rather than put: a loop then sends the same
            // message again with nothing else run between.
            return in + (Pick(3) == 0 ? "y = " : "put ") + call + "\n";
        }
        default: {
            // Each depth counts with its own variable: a nested loop on the
            // same one could run without end.
            std::string counter = depth_ == 0 ? "i" : "j";
            ++depth_;
            std::string s =
                in + "repeat with " + counter + " = 1 to " + std::to_string(1 + Pick(4)) + "\n" + Block(1 + Pick(3));
            --depth_;
            return s + in + "end repeat\n";
        }
        }
    }
};

struct ObjectRun {
    std::string lines;
    std::string errors;
    int32_t stackTop = 0;
    bool operator==(const ObjectRun &o) const {
        return lines == o.lines && errors == o.errors && stackTop == o.stackTop;
    }
};

std::string *g_errors = nullptr;

ObjectRun RunObjectProgram(const std::string &parent, const std::string &main, int32_t path) {
    ObjectRun out;
    ScriptEngine t;
    EXPECT_TRUE(t.Start());
    EXPECT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    g_errors = &out.errors;
    t.state.hooks.reportError = [](ExecContext *c, int32_t base, int32_t n) {
        if (base == 2600) return;
        std::ostringstream e;
        e << n << " in " << c->frame.handlerIndex << " at " << c->frame.codePos << ";";
        *g_errors += e.str();
    };
    SetExecutionPath(path);
    const std::string texts[2] = {parent, ObjectProgramGenerator::Wrapper()};
    static const char *const kGlobals[2] = {"gA", "gB"};
    for (int i = 0; i < 2; ++i) {
        KvlHandle script = nullptr;
        EXPECT_EQ(t.Compile(texts[i], &script, 0), 0) << texts[i];
        if (script == nullptr) continue;
        ScriptValue value = ObjectValue(script);
        SetTableVariable(t.ctx, t.state.globals, InternCName(kGlobals[i]), &value);
    }
    KvlHandle script = nullptr;
    EXPECT_EQ(t.Compile(main, &script), 0) << main;
    if (script != nullptr) t.Run(script, "main");
    SetExecutionPath(kPathTranslated);
    out.stackTop = t.ctx->values.stackTop;
    for (const std::string &line : t.lines) out.lines += line + "\n";
    out.lines += t.partial;
    // Objects print with their addresses, which differ from run to run.
    static const std::regex kAddress(" [0-9a-f]{6,}>");
    out.lines = std::regex_replace(out.lines, kAddress, ">");
    t.Stop();
    g_errors = nullptr;
    return out;
}

TEST(PropertyFastPathsDifferential, GeneratedObjectProgramsRunAlikeOnEveryPath) {
    const char *e = std::getenv("SNV_DIFF_SCRIPTS");
    int64_t count = e != nullptr && e[0] != '\0' ? std::strtoll(e, nullptr, 10) : 150;
    int64_t differing = 0;
    int64_t clean = 0;
    for (int64_t seed = 1; seed <= count && differing < 3; ++seed) {
        ObjectProgramGenerator g(static_cast<uint32_t>(seed));
        std::string parent = g.Parent(), main = g.Main();
        ObjectRun translated = RunObjectProgram(parent, main, kPathTranslated);
        if (translated.errors.empty()) ++clean;
        for (int32_t path : {kPathBytes, kPathTable}) {
            ObjectRun other = RunObjectProgram(parent, main, path);
            if (other == translated) continue;
            ++differing;
            ADD_FAILURE() << "seed " << seed << ": the translated path differs from "
                          << (path == kPathBytes ? "the byte loop" : "the table") << "\n--- parent\n"
                          << parent << "\n--- main\n"
                          << main << "\n--- translated\n"
                          << translated.lines << translated.errors << "\n--- other\n"
                          << other.lines << other.errors;
            break;
        }
    }
    if (std::getenv("SNV_DIFF_SHOW") != nullptr)
        std::printf("%lld of %lld ran without an error\n", static_cast<long long>(clean),
                    static_cast<long long>(count));
}

} // namespace
