// Calls by name that the fast loop performs itself (a `return` bound to the
// language's own built-in, a built-in reached through its cached record)
// must print and fail exactly as the opcode bodies do. Every script calls
// the same name more than once: only a name entry that an earlier call
// bound is taken by the fast loop. Each row runs under both dispatchers.
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"
#include "script_fixture.h"

namespace {

const ScriptRunCase kFastCalls[] = {
    {"ReturnOfOneValue", "on main\n  repeat with i = 1 to 3\n    put twice(i)\n  end repeat\nend\non twice n\n  return n * 2\nend",
     "-- 2\n-- 4\n-- 6\n", -1},
    {"ReturnOfNothingIsVoid", "on main\n  repeat with i = 1 to 2\n    put voidp(f())\n  end repeat\nend\non f\n  return\nend",
     "-- 1\n-- 1\n", -1},
    {"ReturnFromInsideListLoop",
     "on main\n  repeat with i = 1 to 3\n    put first([4, i, 9])\n  end repeat\nend\n"
     "on first L\n  repeat with x in L\n    if x > 4 then return x\n  end repeat\n  return 0\nend",
     "-- 9\n-- 9\n-- 9\n", -1},
    {"ReturnOfAList", "on main\n  repeat with i = 1 to 2\n    put pair(i)\n  end repeat\nend\non pair n\n  return [n, 0]\nend",
     "-- [1, 0]\n-- [2, 0]\n", -1},
    {"ReturnOfAText", "on main\n  repeat with i = 1 to 2\n    put tag(i)\n  end repeat\nend\non tag n\n  return \"t\" & n\nend",
     "-- \"t1\"\n-- \"t2\"\n", -1},
    {"ReturnOfTwoValuesAfterOne", "on main\n  put f(0)\n  put f(1)\n  put 3\nend\non f a\n  if a then return 1, 2\n  return 7\nend",
     "-- 7\n", 21},
    {"ReturnAsCommandKeepsTheCaller", "on main\n  repeat with i = 1 to 2\n    f\n  end repeat\n  put 5\nend\non f\n  return 3\nend",
     "-- 5\n", -1},
    {"BuiltinRepeated", "on main\n  repeat with i = -1 to 1\n    put abs(i)\n  end repeat\nend", "-- 1\n-- 0\n-- 1\n", -1},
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
    {"ReturnOfTheArgumentItself", "on main\n  repeat with i = 1 to 2\n    put same([i])\n  end repeat\nend\non same x\n  return x\nend",
     "-- [1]\n-- [2]\n", -1},
    {"ReturnFreesALocalList", "on main\n  repeat with i = 1 to 2\n    put f(i)\n  end repeat\nend\non f n\n  x = [n]\n  return n + 1\nend",
     "-- 2\n-- 3\n", -1},
    {"RecursionBuildingText",
     "on main\n  put build(3)\n  put build(2)\nend\non build n\n  if n < 1 then return \"\"\n  return build(n - 1) & n\nend",
     "-- \"123\"\n-- \"12\"\n", -1},
    {"RecursionPastTheDepthBound", "on main\n  put 1\n  put down(1)\nend\non down n\n  return down(n + 1)\nend", "-- 1\n", 112},
    {"HandlerOverBuiltin", "on main\n  repeat with i = 1 to 2\n    put abs(-1)\n  end repeat\nend\non abs x\n  return 99\nend",
     "-- 99\n-- 99\n", -1},
};

class FastCalls : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(FastCalls, PrintAndFailAsTheOpcodeBodies) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, true);
}

INSTANTIATE_TEST_SUITE_P(Table, FastCalls, ::testing::ValuesIn(kFastCalls),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) { return std::string(info.param.name); });

} // namespace
