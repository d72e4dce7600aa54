// Calls by name that the fast loop performs itself (a `return` bound to the
// language's own built-in, a built-in reached through its cached record)
// must print and fail exactly as the opcode bodies do. Every script calls
// the same name more than once: only a name entry that an earlier call
// bound is taken by the fast loop. Each row runs under both dispatchers.
#include <cstring>
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"

#include "platform/memory.h"
#include "script_fixture.h"

namespace {

const ScriptRunCase kFastCalls[] = {
    {"ReturnOfOneValue",
     "on main\n  repeat with i = 1 to 3\n    put twice(i)\n  end repeat\nend\non twice n\n  return n * 2\nend",
     "-- 2\n-- 4\n-- 6\n", -1},
    {"ReturnOfNothingIsVoid",
     "on main\n  repeat with i = 1 to 2\n    put voidp(f())\n  end repeat\nend\non f\n  return\nend", "-- 1\n-- 1\n",
     -1},
    {"ReturnFromInsideListLoop",
     "on main\n  repeat with i = 1 to 3\n    put first([4, i, 9])\n  end repeat\nend\n"
     "on first L\n  repeat with x in L\n    if x > 4 then return x\n  end repeat\n  return 0\nend",
     "-- 9\n-- 9\n-- 9\n", -1},
    {"ReturnOfAList",
     "on main\n  repeat with i = 1 to 2\n    put pair(i)\n  end repeat\nend\non pair n\n  return [n, 0]\nend",
     "-- [1, 0]\n-- [2, 0]\n", -1},
    {"ReturnOfAText",
     "on main\n  repeat with i = 1 to 2\n    put tag(i)\n  end repeat\nend\non tag n\n  return \"t\" & n\nend",
     "-- \"t1\"\n-- \"t2\"\n", -1},
    {"ReturnOfTwoValuesAfterOne",
     "on main\n  put f(0)\n  put f(1)\n  put 3\nend\non f a\n  if a then return 1, 2\n  return 7\nend", "-- 7\n", 21},
    {"ReturnAsCommandKeepsTheCaller",
     "on main\n  repeat with i = 1 to 2\n    f\n  end repeat\n  put 5\nend\non f\n  return 3\nend", "-- 5\n", -1},
    {"BuiltinRepeated", "on main\n  repeat with i = -1 to 1\n    put abs(i)\n  end repeat\nend", "-- 1\n-- 0\n-- 1\n",
     -1},
    {"BuiltinTooManyAfterGood", "on main\n  put abs(-2)\n  put abs(1, 2)\nend", "-- 2\n", 21},
    {"BuiltinNoneAfterGood", "on main\n  put abs(-2)\n  put abs()\nend", "-- 2\n", 21},
    {"FunctionAsCommandAfterGood", "on main\n  put abs(-2)\n  abs -3\nend", "-- 2\n", 27},
    {"CommandAsFunctionAfterGood", "on main\n  put 1\n  x = put(2)\nend", "-- 1\n", 28},
    {"NoArgumentsWantedAfterGood", "on main\n  nothing\n  nothing 1\n  put 2\nend", "", 20},
    // Handler calls entered and left by the translated loop itself: values
    // that only lose a reference there, and ones whose last reference goes
    // (the general way frees them).
    {"ReturnWithASharedListArgument",
     "on main\n  L = [1, 2]\n  repeat with i = 1 to 2\n    put first(L)\n  end repeat\n  put L\nend\n"
     "on first x\n  return x[1]\nend",
     "-- 1\n-- 1\n-- [1, 2]\n", -1},
    {"ReturnOfTheArgumentItself",
     "on main\n  repeat with i = 1 to 2\n    put same([i])\n  end repeat\nend\non same x\n  return x\nend",
     "-- [1]\n-- [2]\n", -1},
    {"ReturnFreesALocalList",
     "on main\n  repeat with i = 1 to 2\n    put f(i)\n  end repeat\nend\non f n\n  x = [n]\n  return n + 1\nend",
     "-- 2\n-- 3\n", -1},
    {"RecursionBuildingText",
     "on main\n  put build(3)\n  put build(2)\nend\non build n\n  if n < 1 then return \"\"\n  return build(n - 1) & "
     "n\nend",
     "-- \"123\"\n-- \"12\"\n", -1},
    {"RecursionPastTheDepthBound", "on main\n  put 1\n  put down(1)\nend\non down n\n  return down(n + 1)\nend",
     "-- 1\n", 112},
    {"ReturnOfAVariableNeverSet",
     "on main\n  repeat with i = 1 to 2\n    put voidp(f(i))\n  end repeat\nend\non f n\n  if n > 5 then y = 1\n  "
     "return y\nend",
     "-- 1\n-- 1\n", -1},
    {"ReturnThroughHandlersOfTheScript",
     "on main\n  repeat with i = 1 to 3\n    put f(i)\n  end repeat\nend\non f n\n  return g(n) + 1\nend\n"
     "on g n\n  if n = 2 then return\n  return n * 10\nend",
     "-- 11\n-- 1\n-- 31\n", -1},
    {"ReturnWithTextLeftInALocal",
     "on main\n  repeat with i = 1 to 2\n    put f(i)\n  end repeat\nend\non f n\n  t = \"x\" & n\n  return n\nend",
     "-- 1\n-- 2\n", -1},
    {"HandlerOverBuiltin",
     "on main\n  repeat with i = 1 to 2\n    put abs(-1)\n  end repeat\nend\non abs x\n  return 99\nend",
     "-- 99\n-- 99\n", -1},
    // Recursions and chains of calls whose inner activations the loop
    // enters from activations it entered itself: their locals start VOID,
    // each return goes back into its caller's handler, and the depth bound
    // stops them at the depth the other paths stop them at.
    // The second call of probe (in the second run of outer, once every
    // handler has its translated form) is entered at the place the first
    // one left its local set: it must start VOID again.
    {"RepeatedCallStartsItsLocalsVoid",
     "on main\n  put outer()\n  put outer()\nend\non outer\n  a = probe(0)\n  return probe(1) + a\nend\n"
     "on probe n\n  if n = 0 then\n    kept = 5\n    return 0\n  end if\n  if voidp(kept) then return 1\n  return "
     "99\nend",
     "-- 1\n-- 1\n", -1},
    {"MutualRecursionReturnsThroughBothHandlers",
     "on main\n  put isEven(7) && isEven(10)\nend\n"
     "on isEven n\n  if n = 0 then return 1\n  return isOdd(n - 1) * 1\nend\n"
     "on isOdd n\n  if n = 0 then return 0\n  return isEven(n - 1) + 0\nend",
     "-- \"0 1\"\n", -1},
    {"RecursionWithAnArgumentLeftOut",
     "on main\n  put walk(3)\nend\non walk n, acc\n  if voidp(acc) then acc = 100\n  if n = 0 then return acc\n"
     "  return walk(n - 1) + walk(n - 1, n)\nend",
     "-- 404\n", -1},
    {"RecursionStopsAtTheSameDepth",
     "on main\n  put down(1)\nend\non down n\n  if n > 1996 then put n\n  return down(n + 1)\nend",
     "-- 1997\n-- 1998\n-- 1999\n", 112},
    // The stack is grown first by a deeper one with larger frames, so that
    // nothing but the bound stops the second recursion.
    {"RecursionStopsAtTheBoundWithRoomLeft",
     "on main\n  put deep(1900)\n  put down(1)\nend\n"
     "on deep n\n  a = n\n  b = n\n  c = n\n  d = n\n  e = n\n  g = n\n  h = n\n  k = n\n  if n = 0 then return 0\n"
     "  return deep(n - 1) + a - b + c - d + e - g + h - k\nend\n"
     "on down n\n  if n > 2500 then return n\n  return down(n + 1)\nend",
     "-- 0\n", 112},
    // A command call of a handler of the script from inside a recursion
    // (its value is only the result), then function calls again.
    {"CommandCallsInsideARecursion",
     "on main\n  put walk(3)\n  put walk(2)\nend\non walk n\n  if n = 0 then return 0\n  note n\n  put the result\n"
     "  return walk(n - 1) + n\nend\non note n\n  return n * 100\nend",
     "-- 300\n-- 200\n-- 100\n-- 6\n-- 200\n-- 100\n-- 3\n", -1},
    // The same handler called with one argument more than it names, and
    // then as named, from inside the recursion.
    {"RecursionWithAnExtraArgument",
     "on main\n  put walk(4)\nend\non walk n\n  if n = 0 then return 0\n  if n = 2 then return walk(n - 1, 9) + 1\n"
     "  return walk(n - 1) + 1\nend",
     "-- 4\n", -1},
    // A call's last argument made by adding or subtracting a constant, and
    // a return of a variable or of a sum, run the call without a dispatch:
    // on values that are no integers, on calls that are no short entries,
    // and on a name that is not `return`.
    {"CallArgumentsOfEveryKind",
     "on main\n  repeat with i = 1 to 2\n    x = 2.5\n    put half(x - 1) && half(x + 1)\n    x = \"7\"\n"
     "    put half(x - 1) && half(x + 1)\n    x = 4\n    put half(x - 1) && half(x + 1) && two(x - 1, x + 1)\n"
     "  end repeat\nend\non half n\n  return n / 2\nend\non two a, b\n  return a * b\nend",
     "-- \"0.7500 1.7500\"\n-- \"3.0000 4.0000\"\n-- \"1 2 15\"\n-- \"0.7500 1.7500\"\n-- \"3.0000 4.0000\"\n-- \"1 2 "
     "15\"\n",
     -1},
    {"ReturnsOfSumsAndVariablesOfEveryKind",
     "on main\n  repeat with i = 1 to 2\n    put sum(1, 2) && sum(1.5, 2) && same(\"t\") && same([i])\n    put "
     "sum(\"a\", 1)\n"
     "  end repeat\nend\non sum a, b\n  return a + b\nend\non same x\n  return x\nend",
     "-- \"3 3.5000 t [1]\"\n-- 1\n-- \"3 3.5000 t [2]\"\n-- 1\n", -1},
    {"VariablePutAfterACall", "on main\n  repeat with i = 1 to 2\n    x = i * 3\n    put x\n  end repeat\nend",
     "-- 3\n-- 6\n", -1},
    // Recursions that return from their callees before those do anything
    // else (their frames never written), beside ones whose callees store a
    // local or call a built-in first, and a deep one whose stack grows.
    {"RecursionsThatReturnAtOnce",
     "on main\n  put fib(15) && tri(30, 0) && fib2(12) && tri(1500, 0)\nend\n"
     "on fib n\n  if n < 2 then return n\n  return fib(n - 1) + fib(n - 2)\nend\n"
     "on tri n, acc\n  if n < 1 then return acc\n  return tri(n - 1, acc + n)\nend\n"
     "on fib2 n\n  k = n\n  if n < 2 then return abs(k)\n  return fib2(n - 1) + fib2(n - 2)\nend",
     "-- \"610 465 144 1125750\"\n", -1},
    {"ErrorDeepInARecursion",
     "on main\n  put 1\n  put down(40)\nend\non down n\n  if n = 0 then return 1 / n\n  return down(n - 1) + 1\nend",
     "-- 1\n", 6},
};

// A property list of n entries #k1: 10, #k2: 20 ... (its symbol index is
// made after a few lookups).
#define MAKE_PROPS                                                                                                     \
    "on mk n\n  P = [:]\n  repeat with i = 1 to n\n    addProp P, symbol(\"k\" & i), i * 10\n  end repeat\n  return "  \
    "P\nend\n"

// Reads of lists and property lists that the translated loop takes without
// the method dispatch, and the ones it leaves to it.
const ScriptRunCase kListReads[] = {
    {"ElementsOfEveryKind",
     "on main\n  L = [[1], 2, \"t\"]\n  repeat with i = 1 to 3\n    put L[i]\n  end repeat\n  put L\nend",
     "-- [1]\n-- 2\n-- \"t\"\n-- [[1], 2, \"t\"]\n", -1},
    {"ElementSharedWithTheList",
     "on main\n  L = [[1]]\n  repeat with i = 1 to 2\n    x = L[1]\n  end repeat\n  append x, 2\n  put L\nend",
     "-- [[1, 2]]\n", -1},
    {"ElementOutOfRange", "on main\n  L = [1, 2]\n  put L[2]\n  put L[3]\nend", "-- 2\n", 60},
    {"ElementOfAPosition0", "on main\n  L = [1, 2]\n  put L[1]\n  put L[0]\nend", "-- 1\n", 60},
    {"ElementOfAListHeldByNothingElse", "on main\n  repeat with i = 1 to 2\n    put [i, 7][2]\n  end repeat\nend",
     "-- 7\n-- 7\n", -1},
    {"ElementOfAPropertyList",
     "on main\n  P = [#a: 4, #b: 5]\n  repeat with i = 1 to 2\n    put P[i]\n  end repeat\nend", "-- 4\n-- 5\n", -1},
    {"PropertyFoundAndMissing",
     MAKE_PROPS "on main\n  P = mk(20)\n  repeat with i = 1 to 4\n    put getaProp(P, #k3) && voidp(getaProp(P, "
                "#none))\n  end repeat\nend",
     "-- \"30 1\"\n-- \"30 1\"\n-- \"30 1\"\n-- \"30 1\"\n", -1},
    {"PropertyAfterChangesAndADuplicate",
     MAKE_PROPS "on main\n  P = mk(20)\n  repeat with i = 1 to 3\n    x = getaProp(P, #k4)\n  end repeat\n"
                "  setaProp P, #k3, 5\n  addProp P, #k4, 99\n  repeat with i = 1 to 3\n    put getaProp(P, #k3) && "
                "getaProp(P, #k4) && count(P)\n"
                "  end repeat\nend",
     "-- \"5 40 21\"\n-- \"5 40 21\"\n-- \"5 40 21\"\n", -1},
    {"PropertyValueSharedWithTheList",
     MAKE_PROPS
     "on main\n  P = mk(20)\n  setaProp P, #k2, [7]\n  repeat with i = 1 to 4\n    x = getaProp(P, #k2)\n  end repeat\n"
     "  append x, 8\n  put getaProp(P, #k2)\nend",
     "-- [7, 8]\n", -1},
    {"PropertyByTextAndInASortedList",
     MAKE_PROPS
     "on main\n  P = mk(20)\n  repeat with i = 1 to 3\n    x = getaProp(P, #k5)\n  end repeat\n"
     "  put getaProp(P, \"k5\")\n  sort P\n  repeat with i = 1 to 3\n    put getaProp(P, #k5)\n  end repeat\nend",
     "-- 50\n-- 50\n-- 50\n-- 50\n", -1},
    {"PropertyOfAListHeldByNothingElse",
     MAKE_PROPS "on main\n  repeat with i = 1 to 3\n    put getaProp(mk(20), #k7)\n  end repeat\nend",
     "-- 70\n-- 70\n-- 70\n", -1},
    {"PropertyReadOfALinearList", "on main\n  put getaProp([5, 6], 2)\n  put getaProp([5, 6], #k)\nend", "-- 6\n", 7},
    // Sorted by name: k1, k10 ... k19, k2, k20, k3, ...; addProp puts a repeat before its equal.
    {"PropertyInASortedListWithARepeat",
     MAKE_PROPS "on main\n  P = mk(20)\n  sort P\n  addProp P, #k3, 31\n  repeat with i = 1 to 3\n"
                "    put getaProp(P, #k3) && getaProp(P, #K3) && voidp(getaProp(P, #none))\n  end repeat\n"
                "  deleteProp P, #k3\n  repeat with i = 1 to 3\n"
                "    put getaProp(P, #k3) && findPos(P, #k3) && voidp(findPos(P, #none)) && findPosNear(P, #none)\n"
                "  end repeat\nend",
     "-- \"31 31 1\"\n-- \"31 31 1\"\n-- \"31 31 1\"\n-- \"30 14 1 21\"\n-- \"30 14 1 21\"\n-- \"30 14 1 21\"\n", -1},
    {"PropertyInASortedListAfterATextTakesItsPlace",
     MAKE_PROPS "on main\n  P = mk(20)\n  sort P\n  repeat with i = 1 to 3\n    x = getaProp(P, #k5)\n  end repeat\n"
                "  setaProp P, \"K5\", 1\n  repeat with i = 1 to 2\n    put getaProp(P, #k5) && getPropAt(P, 16)\n  "
                "end repeat\nend",
     "-- \"1 K5\"\n-- \"1 K5\"\n", -1},
};

// Calls from a parent script's handler to another of its handlers with a
// child of that script first: the message goes to the child, which starts
// the handler with the child as `me`. The parent is reachable from `main`
// through the global gA; each row runs on every execution path.
struct MethodCallCase {
    const char *name;
    const char *parent;
    const char *script;
    const char *output;
    int32_t error; // -1 none
};

#define COUNTER_NEW "property n\non new me, start\n  n = start\n  return me\nend\n"

const MethodCallCase kMethodCalls[] = {
    {"PropertiesOfTheChildAreMeS",
     COUNTER_NEW "on run me\n  repeat with i = 1 to 3\n    put step(me, i)\n  end repeat\n  return n\nend\n"
                 "on step me, k\n  n = n + k\n  return n * 10\nend",
     "global gA\non main\n  c = new(gA, 5)\n  put run(c)\n  put c.n\nend", "-- 60\n-- 80\n-- 110\n-- 11\n-- 11\n", -1},
    {"TwoChildrenOfOneParent",
     COUNTER_NEW "on pair me, other\n  repeat with i = 1 to 2\n    put get(me) && get(other)\n  end repeat\nend\n"
                 "on get me\n  n = n + 1\n  return n\nend",
     "global gA\non main\n  a = new(gA, 1)\n  b = new(gA, 20)\n  pair(a, b)\n  pair(b, a)\nend",
     "-- \"2 21\"\n-- \"3 22\"\n-- \"23 4\"\n-- \"24 5\"\n", -1},
    {"ChildHeldOnlyByTheCall",
     COUNTER_NEW "on outer me\n  repeat with i = 1 to 2\n    put inner(me, i)\n  end repeat\nend\n"
                 "on inner me, k\n  return n + k\nend",
     "global gA\non main\n  outer(new(gA, 7))\nend", "-- 8\n-- 9\n", -1},
    // The child loses its other references inside the handler: the frame's
    // is the last one, and the return frees it.
    {"ChildFreedAtTheReturn",
     COUNTER_NEW "on make me\n  repeat with i = 1 to 2\n    put forget(new(me, i))\n  end repeat\nend\n"
                 "on forget me\n  k = n\n  me = 0\n  return k\nend",
     "global gA\non main\n  make(gA)\nend", "-- 1\n-- 2\n", -1},
    {"ChildReturnedByItsHandler",
     COUNTER_NEW "on twice me\n  repeat with i = 1 to 2\n    x = same(me)\n  end repeat\n  return x\nend\n"
                 "on same me\n  return me\nend",
     "global gA\non main\n  c = twice(new(gA, 3))\n  put c.n\nend", "-- 3\n", -1},
    {"ErrorInsideTheHandler",
     COUNTER_NEW "on run me\n  repeat with i = 1 to 2\n    put part(me, 2 - i)\n  end repeat\nend\n"
                 "on part me, d\n  return n / d\nend",
     "global gA\non main\n  run(new(gA, 6))\nend", "-- 6\n", 6},
    // The second call of the same handler on the same child, right after
    // the first returned, reads a property of `me`.
    {"PropertyReadInARepeatedCall",
     COUNTER_NEW "on run me\n  repeat with i = 1 to 2\n    put step(me, i) + step(me, 0)\n  end repeat\nend\n"
                 "on step me, k\n  if k = 0 then return n\n  return k\nend",
     "global gA\non main\n  run(new(gA, 40))\nend", "-- 41\n-- 42\n", -1},
    // A handler whose name the parent answers with another handler: the
    // message starts that one.
    // A built-in called straight from the loop takes a child first as a
    // message to it.
    {"BuiltinNameWithAChildFirst", COUNTER_NEW "on abs me\n  return n * 100\nend",
     "global gA\non main\n  c = new(gA, 4)\n  repeat with i = 1 to 2\n    put abs(0 - i)\n  end repeat\n  put abs(c)\n"
     "  put abs(-3)\nend",
     "-- 1\n-- 2\n-- 400\n-- 3\n", -1},
};

class MethodCalls : public ::testing::TestWithParam<MethodCallCase> {};

TEST_P(MethodCalls, RunTheHandlerWithTheChildAsMe) {
    const MethodCallCase &row = GetParam();
    ExpectObjectRunOnEveryPath(row.name, &row.parent, 1, row.script, row.output, row.error);
}

// Children made and dropped by such calls are all freed: a second run of
// the same loop leaves no more blocks in use than the first.
TEST(MethodCallsKeepNothing, ChildrenFreedAtTheReturnAreGone) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        KvlHandle script = nullptr;
        ASSERT_TRUE(CompileParentInto(
            t, "gA",
            COUNTER_NEW "on make me\n  c = new(me, 0)\n  repeat with i = 1 to 50\n"
                        "    x = forget(new(me, i)) + keep(new(me, i)) + keep(c)\n"
                        "  end repeat\nend\non forget me\n  me = 0\n  return 1\nend\non keep me\n  return n\nend"));
        ASSERT_EQ(t.Compile("global gA\non main\n  make(gA)\nend", &script), 0);
        ASSERT_TRUE(t.Run(script, "main"));
        size_t blocks = KvlBlocksInUse();
        ASSERT_TRUE(t.Run(script, "main"));
        EXPECT_EQ(KvlBlocksInUse(), blocks) << path.label;
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "", -1);
        t.Stop();
    }
}

// Lists that come into recursions the loop enters and leaves itself: as
// an argument at the first level and at every level, read from a global, read
// out of another list, and returned from the deepest level. Every reference
// taken on the way is given back: each list is left with the global's.
TEST(FastCallsKeepNothing, ListsPassedThroughARecursionKeepTheirReferences) {
    const char *const kScripts[] = {
        // an argument of the first level only, below a recursion that
        // never touches it
        "global gL, gM\non main\n  x = gL\n  put down(40, x)\nend\n"
        "on down n, L\n  return walk(n)\nend\non walk n\n  if n = 0 then return 0\n  return walk(n - 1) + 1\nend",
        // passed down every level (a list first is a message to it)
        "global gL, gM\non main\n  put down(40, gL)\nend\non down n, L\n  if n = 0 then return 0\n"
        "  return down(n - 1, L) + 1\nend",
        // read from the global at the deepest levels, into a local
        "global gL, gM\non main\n  put down(30)\nend\non down n\n  if n = 0 then return 0\n"
        "  if n < 3 then x = gL\n  return down(n - 1) + 1\nend",
        // read out of another list, kept on the stack across a call
        "global gL, gM\non main\n  put down(30)\nend\non down n\n  if n = 0 then return 0\n"
        "  return count([gM[1], down(n - 1)]) + down(0)\nend",
        // returned from the deepest level up through every level
        "global gL, gM\non main\n  put count(down(30))\nend\non down n\n  if n = 0 then return gL\n"
        "  return down(n - 1)\nend",
    };
    const char *const kOutputs[] = {"-- 40\n", "-- 40\n", "-- 30\n", "-- 2\n", "-- 3\n"};
    for (size_t row = 0; row < sizeof kScripts / sizeof *kScripts; ++row) {
        for (const PathRun &path : kPaths) {
            ScriptEngine t;
            ASSERT_TRUE(StartOnPath(t, path.path));
            KvlHandle setup = nullptr, script = nullptr;
            ASSERT_EQ(t.Compile("global gL, gM\non main\n  gL = [1, 2, 3]\n  gM = [gL]\nend", &setup), 0);
            ASSERT_TRUE(t.Run(setup, "main"));
            ASSERT_EQ(t.Compile(kScripts[row], &script), 0) << row << ": " << LastRefusedScriptMessage();
            // Twice: the second run finds every handler translated.
            ASSERT_TRUE(t.Run(script, "main"));
            ASSERT_TRUE(t.Run(script, "main"));
            SetExecutionPath(kPathTranslated);
            std::string label = "row " + std::to_string(row) + " (" + path.label + ")";
            ExpectRunOutcome(t, label, (std::string(kOutputs[row]) + kOutputs[row]).c_str(), -1);
            ScriptValue *held = IdHashLookup(t.state.globals, InternCName("gL"), false, nullptr);
            ASSERT_NE(held, nullptr);
            ASSERT_TRUE(ValueIsCounted(held->type)) << label;
            // The global's reference and gM's element.
            EXPECT_EQ(ObjectHeaderOf(ValueHandle(*held))->refCount, 2) << label;
            t.Stop();
        }
    }
}

// A child whose handler is called again and again from one loop, with
// calls of another child between, and one that recurses deep enough for
// the stack to grow on the way: every call's reference is given back at its
// return, and each child is left with its one reference, the global's.
TEST(MethodCallsKeepNothing, RepeatedCallsLeaveTheChildItsReferences) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        KvlHandle script = nullptr;
        ASSERT_TRUE(CompileParentInto(
            t, "gA",
            COUNTER_NEW "on run me, other\n  repeat with i = 1 to 20\n"
                        "    x = step(me, i) + step(me, 1) + step(other, 2)\n  end repeat\n  return x\nend\n"
                        "on step me, k\n  return k\nend\n"
                        "on deep me, k\n  if k = 0 then return 0\n  return deep(me, k - 1) + 1\nend"));
        ASSERT_EQ(t.Compile("global gA, gC, gD\non main\n  gC = new(gA, 2)\n  gD = new(gA, 5)\n"
                            "  put run(gC, gD)\n  put run(gD, gC)\n  put deep(gC, 300)\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- 23\n-- 23\n-- 300\n", -1);
        for (const char *name : {"gC", "gD"}) {
            ScriptValue *held = IdHashLookup(t.state.globals, InternCName(name), false, nullptr);
            ASSERT_NE(held, nullptr) << name;
            ASSERT_EQ(held->type, static_cast<uint32_t>(kValueObject)) << name;
            EXPECT_EQ(ObjectHeaderOf(ValueHandle(*held))->refCount, 1) << name << " (" << path.label << ")";
        }
        t.Stop();
    }
}

// Messages answered two levels up a child's chain, sent again and again
// from one loop, with messages to a second child between: the handler keeps
// `me` in a local, one returns it, one recurses through its own name. Every
// activation's reference is given back at its return, and the children and
// their ancestors are left with the references their globals and tables hold.
TEST(MethodCallsKeepNothing, AncestorMessagesLeaveTheChildItsReferences) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        SetExecutionPath(path.path);
        const char *const kParents[3][2] = {
            {"gA", "on step me, k\n  m = me\n  return k + 1\nend\n"
                   "on same me\n  return me\nend\n"
                   "on down me, k\n  if k = 0 then return 0\n  return down(me, k - 1) + 1\nend"},
            {"gB", "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend"},
            {"gP", "global gB\nproperty ancestor, n\non new me, k\n  n = k\n  ancestor = new(gB)\n  return me\nend"}};
        for (const auto &parent : kParents) {
            KvlHandle compiled = nullptr;
            ASSERT_EQ(t.Compile(parent[1], &compiled, 0), 0) << parent[0];
            ScriptValue value = ObjectValue(compiled);
            ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName(parent[0]), &value), 1);
        }
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gP, gC, gD\non main\n  gC = new(gP, 2)\n  gD = new(gP, 5)\n  s = 0\n"
                            "  repeat with i = 1 to 30\n    s = s + step(gC, i) + step(gD, 1)\n"
                            "    if same(gC) <> gC then put \"lost\"\n  end repeat\n"
                            "  put s\n  put down(gD, 200)\n  put gC.n + gD.n\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- 555\n-- 200\n-- 7\n", -1);
        for (const char *name : {"gC", "gD"}) {
            ScriptValue *held = IdHashLookup(t.state.globals, InternCName(name), false, nullptr);
            ASSERT_NE(held, nullptr) << name;
            ASSERT_EQ(held->type, static_cast<uint32_t>(kValueObject)) << name;
            KvlHandle child = ValueHandle(*held);
            EXPECT_EQ(ObjectHeaderOf(child)->refCount, 1) << name << " (" << path.label << ")";
            // Each ancestor up the chain is held once, by the table below it.
            for (int level = 0; level < 2; ++level) {
                ScriptValue *up = IdHashLookup(ChildObjectTable(child), InternCName("ancestor"), false, nullptr);
                ASSERT_NE(up, nullptr) << name << " level " << level;
                ASSERT_EQ(up->type, static_cast<uint32_t>(kValueObject)) << name << " level " << level;
                child = ValueHandle(*up);
                EXPECT_EQ(ObjectHeaderOf(child)->refCount, 1)
                    << name << " level " << level << " (" << path.label << ")";
            }
        }
        t.Stop();
    }
}

// The object a global holds, and the objects up its chain in turn.
std::vector<KvlHandle> ChainOfGlobal(ScriptEngine &t, const char *name, int32_t levels) {
    std::vector<KvlHandle> chain;
    ScriptValue *held = IdHashLookup(t.state.globals, InternCName(name), false, nullptr);
    if (held == nullptr || held->type != kValueObject) return chain;
    KvlHandle at = ValueHandle(*held);
    chain.push_back(at);
    while (static_cast<int32_t>(chain.size()) <= levels) {
        ScriptValue *up = IdHashLookup(ChildObjectTable(at), InternCName("ancestor"), false, nullptr);
        if (up == nullptr || up->type != kValueObject) break;
        at = ValueHandle(*up);
        chain.push_back(at);
    }
    return chain;
}

// One message sent again and again from one call site, nothing else run
// between, answered at each level of a three-level chain in turn; the
// handlers keep `me` in a local, return it, or recurse through it. The child
// and each level keep only the references their globals and tables hold.
TEST(MethodCallsKeepNothing, RepeatedMessagesFromOneCallSiteLeaveEveryLevelItsReferences) {
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        ASSERT_TRUE(CompileParentInto(t, "gA",
                                      "on top me, k\n  m = me\n  return k + 1\nend\n"
                                      "on down me, k\n  if k = 0 then return 0\n  return down(me, k - 1) + 1\nend"));
        ASSERT_TRUE(
            CompileParentInto(t, "gB",
                              "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend\n"
                              "on mid me, k\n  m = me\n  n = m\n  return k\nend"));
        ASSERT_TRUE(
            CompileParentInto(t, "gC",
                              "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend\n"
                              "on own me, k\n  return k - 1\nend\non same me, k\n  return me\nend"));
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gC, gD\non main\n  gD = new(gC)\n  s = 0\n  repeat with i = 1 to 40\n"
                            "    s = s + top(gD, i)\n  end repeat\n  repeat with i = 1 to 40\n    s = s + mid(gD, i)\n"
                            "  end repeat\n  repeat with i = 1 to 40\n    s = s + own(gD, i)\n  end repeat\n"
                            "  repeat with i = 1 to 40\n    x = same(gD, i)\n  end repeat\n  put s\n  put x = gD\n"
                            "  put down(gD, 150)\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "-- 2460\n-- 1\n-- 150\n", -1);
        std::vector<KvlHandle> chain = ChainOfGlobal(t, "gD", 2);
        ASSERT_EQ(chain.size(), 3u) << path.label;
        for (size_t level = 0; level < chain.size(); ++level)
            EXPECT_EQ(ObjectHeaderOf(chain[level])->refCount, 1) << "level " << level << " (" << path.label << ")";
        t.Stop();
    }
}

// An error raised in a handler two levels up a child's chain, reached by
// the same message sent again and again from a loop, is told with that
// handler's script and line.
TEST(MethodCallsKeepNothing, AnErrorUpTheChainIsToldWithItsScriptAndLine) {
    static KvlHandle alertScript, parentScript;
    static int32_t alertNumber;
    static std::string alertLine;
    static const char *const kParent = "on share me, k\n  d = k - 4\n  return 12 / d\nend";
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        ASSERT_TRUE(CompileParentInto(t, "gA", kParent));
        ScriptValue *parent = IdHashLookup(t.state.globals, InternCName("gA"), false, nullptr);
        ASSERT_NE(parent, nullptr);
        parentScript = ValueHandle(*parent);
        // The parent's text, as a host's member text would give it; no other script has one.
        t.state.hooks.scriptText = [](ExecContext *, KvlHandle script, int32_t *owned) -> KvlHandle {
            *owned = 1;
            if (script != parentScript) return nullptr;
            std::string text = ScriptEngine::ParloText(kParent);
            KvlHandle h = KvlNewHandle(text.size());
            if (h != nullptr) std::memcpy(KvlHandleData(h), text.data(), text.size());
            return h;
        };
        ASSERT_TRUE(CompileParentInto(
            t, "gB", "global gA\nproperty ancestor\non new me\n  ancestor = new(gA)\n  return me\nend"));
        ASSERT_TRUE(CompileParentInto(
            t, "gC", "global gB\nproperty ancestor\non new me\n  ancestor = new(gB)\n  return me\nend"));
        alertScript = nullptr;
        alertNumber = -1;
        alertLine.clear();
        t.state.hooks.showErrorAlert = [](ExecContext *, KvlHandle script, int32_t n, const uint8_t *line,
                                          const uint8_t *) {
            alertScript = script;
            alertNumber = n;
            alertLine.assign(reinterpret_cast<const char *>(line + 1), line[0]);
            return 1;
        };
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile("global gC\non main\n  c = new(gC)\n  s = 0\n  repeat with i = 1 to 6\n"
                            "    s = s + share(c, i)\n  end repeat\n  put s\nend",
                            &script),
                  0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        ExpectRunOutcome(t, path.label, "", 6);
        EXPECT_EQ(alertNumber, 6) << path.label;
        EXPECT_EQ(alertScript, parentScript) << path.label;
        EXPECT_EQ(alertLine, "  return 12 / d") << path.label;
        t.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MethodCalls, ::testing::ValuesIn(kMethodCalls),
                         [](const ::testing::TestParamInfo<MethodCallCase> &info) {
                             return std::string(info.param.name);
                         });

// Stores into a global in a loop, which the fast loop makes into the slot
// its name entry cached: the first store makes the global, later ones
// replace values that own memory (released), from the handler that made it
// and from others.
const ScriptRunCase kGlobalStores[] = {
    {"CountedInALoop",
     "on main\n  global gN\n  gN = 0\n  repeat with i = 1 to 5\n    gN = gN + i\n  end repeat\n  put gN\nend",
     "-- 15\n", -1},
    {"OwnedValuesReplaced",
     "on main\n  global gT, gL, gD\n  gT = \"a\"\n  repeat with i = 1 to 3\n    gT = gT & i\n    gL = [i, gT]\n"
     "    gD = systemDate(2000, 1, i)\n  end repeat\n  put gT, gL, gD.day\n  gL = 0\n  put gL\nend",
     "-- \"a123\" [3, \"a123\"] 3\n-- 0\n", -1},
    {"StoredByAnotherHandler",
     "on main\n  global g\n  g = 1\n  repeat with i = 1 to 3\n    bump()\n  end repeat\n  put g\nend\n"
     "on bump\n  global g\n  g = g * 2\nend",
     "-- 8\n", -1},
    {"FirstStoreMakesTheGlobal",
     "on main\n  global gNew\n  repeat with i = 1 to 3\n    setIt(i)\n  end repeat\n  put gNew\nend\n"
     "on setIt k\n  global gNew\n  repeat with j = 1 to 2\n    gNew = k * 10 + j\n  end repeat\nend",
     "-- 32\n", -1},
};

class GlobalStores : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(GlobalStores, PrintAsTheOpcodeBodies) { ExpectRowUnderBothDispatchers(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Table, GlobalStores, ::testing::ValuesIn(kGlobalStores),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

class FastCalls : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(FastCalls, PrintAndFailAsTheOpcodeBodies) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, true);
}

INSTANTIATE_TEST_SUITE_P(Table, FastCalls, ::testing::ValuesIn(kFastCalls),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

class ListReads : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(ListReads, PrintAndFailAsTheMethodDispatch) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, true);
}

INSTANTIATE_TEST_SUITE_P(Table, ListReads, ::testing::ValuesIn(kListReads),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
