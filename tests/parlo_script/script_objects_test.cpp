// Parent scripts and their child objects: `new` and `rawNew`, declared
// properties, ancestors, the built-in object methods, and the globals
// object. Each row compiles up to three parent scripts, reachable from the
// main script through the globals gA, gB and gC, and runs `main` on every
// execution path (translated forms, byte loop, handler table).
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"

#include "script_fixture.h"

namespace {

struct ObjectCase {
    const char *name;
    const char *parents[3]; // gA, gB, gC
    const char *script;
    const char *output;
    int32_t error; // -1 none
};

const char *const kCounter = "property n, step\n"
                             "on new me, start\n  n = start\n  step = 1\n  return me\nend\n"
                             "on bump me\n  n = n + step\n  return n\nend\n"
                             "on get me\n  return n\nend";

const ObjectCase kCases[] = {
    {"NewWithoutNewHandlerGivesDeclaredVoidProperties",
     {"property a, b\non other me\nend"},
     "global gA\non main\n  c = new(gA)\n  put ilk(c)\n  put count(c)\n  put voidp(c.a) && voidp(c.b)\nend",
     "-- #instance\n-- 2\n-- \"1 1\"\n",
     -1},
    {"NewRunsNewWithTheChildAsMe",
     {kCounter},
     "global gA\non main\n  c = new(gA, 5)\n  put bump(c)\n  put bump(c)\n  put c.n\n  put get(c)\nend",
     "-- 6\n-- 7\n-- 7\n-- 7\n",
     -1},
    {"RawNewDoesNotRunNew",
     {kCounter},
     "global gA\non main\n  c = rawNew(gA)\n  put voidp(c.n)\n  c.step = 2\n  c.n = 1\n  put bump(c)\nend",
     "-- 1\n-- 3\n",
     -1},
    {"ChildrenKeepTheirOwnProperties",
     {kCounter},
     "global gA\non main\n  x = new(gA, 1)\n  y = new(gA, 10)\n  bump(x)\n  put x.n && y.n\nend",
     "-- \"2 10\"\n",
     -1},
    {"MessageAndPropertyPassToTheAncestor",
     {kCounter, "global gA\nproperty ancestor, own\non new me\n  ancestor = new(gA, 7)\n  own = 1\n  return me\nend\n"
                "on mine me\n  return own\nend"},
     "global gA, gB\non main\n  c = new(gB)\n  put mine(c)\n  put get(c)\n  put bump(c)\n  put c.n\n  put c.own\nend",
     "-- 1\n-- 7\n-- 8\n-- 8\n-- 1\n",
     -1},
    {"ThreeLevelChain",
     {kCounter, "global gA\nproperty ancestor\non new me\n  ancestor = new(gA, 3)\n  return me\nend",
      "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend"},
     "global gC\non main\n  c = new(gC)\n  put bump(c)\n  put c.n\n  put ilk(c.ancestor)\nend",
     "-- 4\n-- 4\n-- #instance\n",
     -1},
    {"CountAndScriptOfAChild",
     {kCounter},
     "global gA\non main\n  c = new(gA, 0)\n  put count(c)\n  put c.script = gA\n  put ilk(c.script)\nend",
     "-- 2\n-- 1\n-- #script\n",
     -1},
    {"SetaPropAddsAndGetaPropOfMissingIsVoid",
     {kCounter},
     "global gA\non main\n  c = new(gA, 0)\n  setaProp(c, #extra, 9)\n  put getaProp(c, #extra)\n  put count(c)\n"
     "  put voidp(getaProp(c, #missing))\n  repeat with i = 1 to count(c)\n"
     "    if getPropAt(c, i) = #extra then setaProp(c, i, getaProp(c, i) + 1)\n  end repeat\n  put c.extra\nend",
     "-- 9\n-- 3\n-- 1\n-- 10\n",
     -1},
    {"GetaPropPastTheEnd", {kCounter}, "global gA\non main\n  c = new(gA, 0)\n  put getaProp(c, 5)\nend", "", 60},
    {"HandlersAndHandler",
     {kCounter},
     "global gA\non main\n  put handlers(gA)\n  c = new(gA, 0)\n  put handler(c, #bump) && handler(c, #nope)\n"
     "  put handler(gA, #get)\nend",
     "-- [#new, #bump, #get]\n-- \"1 0\"\n-- 1\n",
     -1},
    {"HandlerNeedsASymbol", {kCounter}, "global gA\non main\n  put handler(gA, \"bump\")\nend", "", 11},
    {"TheGlobalsObject",
     {nullptr},
     "global g\non main\n  g = 4\n  put the globals\n  put ilk(the globals)\n  put getaProp(the globals, #g)\nend",
     "-- (the globals)\n-- #instance\n-- 4\n",
     -1},
    {"ScriptPropertiesLiveInItsOwnInstance",
     {kCounter},
     "global gA\non main\n  gA.step = 3\n  put gA.step\n  put count(gA)\nend",
     "-- 3\n-- 2\n",
     -1},
    {"ScriptTextCannotBeSet", {kCounter}, "global gA\non main\n  gA.text = \"x\"\nend", "", 57},
    // A child whose only reference the handler drops keeps its properties
    // until the handler ends.
    {"HandlerThatDropsItsChild",
     {"property v\non new me\n  v = [1, 2]\n  return me\nend\non drop me\n  me = 0\n  put v\n  v = 5\n  put v\nend"},
     "global gA\non main\n  drop(new(gA))\n  put \"after\"\nend",
     "-- [1, 2]\n-- 5\n-- \"after\"\n",
     -1},
    {"AncestorLoopOfAMessage",
     {"property ancestor\non new me\n  return me\nend"},
     "global gA\non main\n  a = new(gA)\n  b = new(gA)\n  a.ancestor = b\n  b.ancestor = a\n  put \"made\"\n  "
     "zork(a)\nend",
     "-- \"made\"\n",
     112},
    {"AncestorLoopOfAProperty",
     {"property ancestor\non new me\n  return me\nend"},
     "global gA\non main\n  a = new(gA)\n  b = new(gA)\n  c = new(gA)\n  a.ancestor = b\n  b.ancestor = c\n"
     "  c.ancestor = b\n  put a.zork\nend",
     "",
     112},
    {"DeepChainWithinTheBound",
     {"property ancestor, depth\non new me, d\n  depth = d\n  return me\nend\non deepest me\n  return depth\nend"},
     "global gA\non main\n  c = new(gA, 0)\n  repeat with i = 1 to 200\n    n = new(gA, i)\n    n.ancestor = c\n    c "
     "= n\n"
     "  end repeat\n  put depth(c)\n  put deepest(c)\nend\non depth x\n  return x.depth\nend",
     "-- 200\n-- 200\n",
     -1},
    {"ChainPastTheBound",
     {"property ancestor\non new me\n  return me\nend"},
     "global gA\non main\n  c = new(gA)\n  repeat with i = 1 to 300\n    n = new(gA)\n    n.ancestor = c\n    c = n\n"
     "  end repeat\n  put \"built\"\n  put c.nowhere\nend",
     "-- \"built\"\n",
     112},
    // A message answered up a chain is looked for again each time: a handler
    // nearer the child comes first, and an ancestor set at run time (by
    // property or by setaProp) answers the next message.
    {"TheNearestHandlerUpTheChainAnswers",
     {"on who me\n  return \"A\"\nend\non onlyA me\n  return \"only A\"\nend",
      "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend\non who me\n  return \"B\"\nend",
      "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend"},
     "global gC\non main\n  c = new(gC)\n  repeat with i = 1 to 3\n    put who(c) && onlyA(c)\n  end repeat\nend",
     "-- \"B only A\"\n-- \"B only A\"\n-- \"B only A\"\n",
     -1},
    {"AnAncestorSetAtRunTimeAnswersTheNextMessage",
     {"on who me\n  return \"A\"\nend", "on who me\n  return \"B\"\nend",
      "property ancestor\non new me\n  return me\nend"},
     "global gA, gB, gC\non main\n  c = new(gC)\n  c.ancestor = new(gA)\n  put who(c)\n  put who(c)\n"
     "  c.ancestor = new(gB)\n  put who(c)\n  setaProp(c, #ancestor, new(gA))\n  put who(c)\n  c.ancestor = 0\n"
     "  put \"cut\"\n  who(c)\nend",
     "-- \"A\"\n-- \"A\"\n-- \"B\"\n-- \"A\"\n-- \"cut\"\n",
     4},
    {"AnAncestorAddedBySetaPropToAChildWithoutTheProperty",
     {"on who me\n  return \"A\"\nend", "on new me\n  return me\nend"},
     "global gA, gB\non main\n  c = new(gB)\n  put handler(c, #who)\n  setaProp(c, #ancestor, new(gA))\n  put "
     "who(c)\nend",
     "-- 0\n-- \"A\"\n",
     -1},
    // `me` in an ancestor's handler is the child the message was sent to;
    // the handler's own properties are the ancestor's.
    {"MeInAnAncestorsHandlerIsTheChild",
     {"property tag\non new me\n  tag = \"A\"\n  return me\nend\non whoami me\n  return me.tag && tag\nend",
      "global gA\nproperty ancestor, tag\non new me\n  tag = \"B\"\n  ancestor = new(gA)\n  return me\nend"},
     "global gB\non main\n  c = new(gB)\n  put whoami(c)\n  put whoami(c)\nend",
     "-- \"B A\"\n-- \"B A\"\n",
     -1},
    // `return me` hands back the child itself, with its count right: the
    // child outlives the handler that made it and is freed with its last holder.
    {"ReturnMeHandsBackTheChild",
     {"property n, ancestor\non new me, k\n  n = k\n  return me\nend\non self me\n  return me\nend"},
     "global gA\non main\n  s = 0\n  repeat with i = 1 to 5\n    c = new(gA, i)\n    d = self(c)\n    s = s + d.n\n"
     "    put d = c\n  end repeat\n  c.ancestor = new(gA, 9)\n  put self(c).n\n  c.ancestor = gA\n  put self(c).n\n"
     "  put s\nend",
     "-- 1\n-- 1\n-- 1\n-- 1\n-- 1\n-- 5\n-- 5\n-- 15\n",
     -1},
    // Messages sent again and again from one call site of a loop, with
    // nothing else run between them, answered at each level of a chain:
    // each handler sees its own level's properties and `me`'s.
    {"RepeatedMessagesFromOneCallSiteAnswerAtEachLevel",
     {"property n\non new me\n  n = 10\n  return me\nend\non top me, k\n  m = me\n  return k + n + m.n\nend",
      "global gA\nproperty ancestor, n\non new me\n  n = 20\n  ancestor = new(gA)\n  return me\nend\n"
      "on mid me, k\n  return k + n + me.n\nend",
      "global gB\nproperty ancestor, n\non new me\n  n = 30\n  ancestor = new(gB)\n  return me\nend\n"
      "on own me, k\n  return k * n\nend"},
     "global gC\non main\n  c = new(gC)\n  s = 0\n  repeat with i = 1 to 50\n    s = s + top(c, i)\n  end repeat\n"
     "  put s\n  s = 0\n  repeat with i = 1 to 50\n    s = s + mid(c, i)\n  end repeat\n  put s\n  s = 0\n"
     "  repeat with i = 1 to 50\n    s = s + own(c, i)\n  end repeat\n  put s\n  d = new(gC)\n  d.n = 1\n  s = 0\n"
     "  repeat with i = 1 to 6\n    s = s + top(c, i) + top(d, i)\n  end repeat\n  put s\nend",
     "-- 3275\n-- 3775\n-- 38250\n-- 348\n",
     -1},
    // The chain changed between two messages from the same call site, at
    // the child's own level and one level up, by property and by setaProp.
    {"AnAncestorChangedBetweenMessagesFromOneCallSite",
     {"on new me\n  return me\nend\non who me\n  return 1\nend",
      "on new me\n  return me\nend\non who me\n  return 100\nend",
      "property ancestor\non new me, up\n  ancestor = up\n  return me\nend"},
     "global gA, gB, gC\non main\n  a = new(gC, new(gA))\n  b = new(gC, new(gB))\n  c = new(gC, a)\n  s = 0\n"
     "  repeat with i = 1 to 8\n    if i = 3 then c.ancestor = b\n    if i = 5 then setaProp(c, #ancestor, a)\n"
     "    if i = 7 then a.ancestor = b\n    s = s + who(c)\n  end repeat\n  put s\nend",
     "-- 404\n",
     -1},
    // A handler up the chain that sends messages itself: to another child
    // (whose handler is in another script) and to `me` again, recursing.
    {"MessagesSentFromAnAncestorsHandler",
     {"on twice me, k\n  return k * 2\nend\non sum me, k\n  if k = 0 then return 0\n  return k + sum(me, k - 1)\nend",
      "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend\n"
      "on via me, other, k\n  return twice(other, k) + 1\nend",
      "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend"},
     "global gA, gC\non main\n  c = new(gC)\n  d = new(gA)\n  s = 0\n  repeat with i = 1 to 10\n"
     "    s = s + via(c, d, i) + via(c, c, i)\n  end repeat\n  put s\n  put sum(c, 300)\nend",
     "-- 240\n-- 45150\n",
     -1},
    // Local calls on both sides of such messages, in one loop: the caller's
    // handler and the ancestor's that it calls have the same places in
    // their scripts, and each call finds its own script's handler.
    {"LocalCallsBesideMessagesUpTheChain",
     {"on work me, k\n  return twice(k) + 1\nend\non twice k\n  return k * 2\nend",
      "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend"},
     "global gB\non main\n  c = new(gB)\n  s = 0\n  repeat with i = 1 to 10\n    s = s + helper(i) + work(c, i)\n"
     "  end repeat\n  put s\nend\non helper k\n  return k + 100\nend",
     "-- 1175\n",
     -1},
    // An error raised inside a handler up the chain stops the loop that sends the messages.
    {"AnErrorInAnAncestorsHandlerStopsTheLoop",
     {"on share me, k\n  return 12 / (k - 4)\nend",
      "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend"},
     "global gB\non main\n  c = new(gB)\n  s = 0\n  repeat with i = 1 to 6\n    s = s + share(c, i)\n  end repeat\n"
     "  put s\nend",
     "",
     6},
};

class ScriptObjects : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ScriptObjects, PrintWhatTheirHandlersSay) {
    const ObjectCase &row = GetParam();
    ExpectObjectRunOnEveryPath(row.name, row.parents, 3, row.script, row.output, row.error);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptObjects, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ObjectCase> &info) { return std::string(info.param.name); });

// The host's way to make an instance without running `new`.
TEST(ScriptObjectsApi, NewScriptObjectCheckedMakesARawInstance) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    KvlHandle parent = nullptr;
    ASSERT_EQ(t.Compile(kCounter, &parent, 0), 0);
    KvlHandle child = NewScriptObjectChecked(t.ctx, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(IsChildObject(child));
    EXPECT_EQ(ChildObjectParentScript(child), parent);
    EXPECT_EQ(IdHashCount(ChildObjectTable(child)), 2);
    // Not a script: nothing is made.
    EXPECT_EQ(NewScriptObjectChecked(t.ctx, child), nullptr);
    ScriptValue args[2] = {ObjectValue(child), IntegerValue(0)};
    ScriptValue result = NullValue();
    int32_t error = 0;
    ScriptValue *n = IdHashLookup(ChildObjectTable(child), InternCName("step"), false, nullptr);
    ASSERT_NE(n, nullptr);
    *n = IntegerValue(4);
    *IdHashLookup(ChildObjectTable(child), InternCName("n"), false, nullptr) = IntegerValue(1);
    EXPECT_EQ(SendMessageToObject(t.ctx, child, InternCName("bump"), 1, args, &result, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(result.type, kValueInteger);
    EXPECT_EQ(ValueInt(result), 5);
    ReleaseObjectHandle(t.ctx, child);
    t.Stop();
}

// Children that hold one another are freed at shut-down (the leak checker
// of the sanitizer build sees any that is not).
TEST(ScriptObjectsApi, AncestorCycleLeftInAGlobalIsFreedAtShutDown) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(CompileParentInto(t, "gA", "property ancestor\non new me\n  return me\nend"));
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("global gA, gKeep\non main\n  a = new(gA)\n  b = new(gA)\n  a.ancestor = b\n"
                        "  b.ancestor = a\n  gKeep = a\nend",
                        &script),
              0);
    int32_t before = t.ctx->values.collectableCount;
    ASSERT_TRUE(t.Run(script, "main"));
    EXPECT_EQ(t.ctx->values.collectableCount, before + 2);
    t.Stop();
}

} // namespace

namespace {

// Children made and dropped in a loop, one kept in the script's own
// instance and one in a global: when the engine stops, every block the
// children and their script used (the blocks kept for the next child too)
// is given back.
TEST(ScriptObjectsApi, ChildrenAndTheirScriptGiveBackEveryBlock) {
    // The first run interns the names for good; the second must end where it began.
    size_t before = 0;
    for (int run = 0; run < 2; ++run) {
        before = KvlBlocksInUse();
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(CompileParentInto(t, "gA", "property n, mine\non new me, k\n  n = k\n  return me\nend"));
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gA, gKeep\non main\n  repeat with i = 1 to 50\n    c = new(gA, i)\n"
                            "    setaProp(c, #extra, i)\n  end repeat\n  gA.mine = new(gA, 0)\n  gKeep = new(gA, 1)\n"
                            "  put c.n + gKeep.n + gA.mine.n\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        ExpectRunOutcome(t, "children", "51\n", -1);
        t.Stop();
    }
    EXPECT_EQ(KvlBlocksInUse(), before);
}

} // namespace

namespace {

// What a script is found to lack is kept with that script only: a message
// that no level of a chain answered (the movie's handler took it) is
// answered by the handler of a recompiled parent once a child of it is the
// ancestor, on every path.
TEST(ScriptObjectsApi, AMessageFindsTheHandlerOfARecompiledAncestor) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        auto setGlobal = [&](const char *name, const char *text) { ASSERT_TRUE(CompileParentInto(t, name, text)); };
        setGlobal("gA", "property ancestor\non new me\n  return me\nend");
        setGlobal("gB", "on new me\n  return me\nend");
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gA, gB, gKeep\non first\n  gKeep = new(gA)\n  gKeep.ancestor = new(gB)\n"
                            "  put hello(gKeep)\n  put hello(gKeep)\n  put greet(gKeep)\nend\n"
                            "on second\n  gKeep.ancestor = new(gB)\n  put hello(gKeep)\n  put greet(gKeep)\nend\n"
                            "on hello x\n  return \"movie\"\nend\non greet x\n  return hello(x)\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "first"));
        setGlobal("gB", "on new me\n  return me\nend\non hello me\n  return \"ancestor\"\nend");
        ASSERT_TRUE(t.Run(script, "second"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- \"movie\"\n-- \"movie\"\n-- \"movie\"\n-- \"ancestor\"\n-- \"ancestor\"\n",
                         -1);
        t.Stop();
    }
}

} // namespace
