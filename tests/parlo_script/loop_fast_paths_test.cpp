// Instructions that the fast loop runs on a path of their own (a one-byte
// local read, a one-byte constant, an instruction that pushes nothing and so
// skips the stack-room test) must print and fail exactly as the handler
// table does. Each row runs under both dispatchers.
#include <gtest/gtest.h>

#include <string>

#include "parlo/engine/builtins.h"
#include "script_fixture.h"

namespace {

const ScriptRunCase kLoopPaths[] = {
    // A local holding a text owns it: the one-byte read leaves it to the body.
    {"LocalTextRead", "on main\n  s = \"ab\"\n  repeat with i = 1 to 2\n    put s & i\n  end repeat\nend",
     "-- \"ab1\"\n-- \"ab2\"\n", -1},
    {"LocalListRead", "on main\n  L = [3]\n  repeat with i = 1 to 2\n    put L\n  end repeat\n  put L\nend",
     "-- [3]\n-- [3]\n-- [3]\n", -1},
    // One-byte constants are signed.
    {"NegativeByteConstants", "on main\n  put 3 + -100\n  put -128 * 1\n  put 127 - -1\nend",
     "-- -97\n-- -128\n-- 128\n", -1},
    // Values stored into a local over an owned value release it.
    {"SumOverwritesText", "on main\n  s = \"x\"\n  s = 0\n  repeat with i = 1 to 4\n    s = s + (i mod 3)\n  end repeat\n  put s\nend",
     "-- 4\n", -1},
    // Deep recursion makes the stack grow while calls and returns stay in the loop.
    {"DeepRecursionGrowsTheStack",
     "on main\n  put depth(600)\nend\non depth n\n  if n = 0 then return 0\n  return 1 + depth(n - 1)\nend",
     "-- 600\n", -1},
    {"ModuloAndDivideByZero", "on main\n  repeat with i = 1 to 2\n    put (7 mod i) + (i mod 0)\n  end repeat\n  put 1 / 0\nend",
     "-- 0\n-- 1\n", 6},
    {"ArithmeticOnText", "on main\n  s = 0\n  repeat with i = 1 to 2\n    s = s + \"2\"\n  end repeat\n  put s\nend",
     "-- 4.0000\n", -1},
};

class LoopPaths : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(LoopPaths, PrintAndFailAsTheTableDispatcher) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, true);
}

INSTANTIATE_TEST_SUITE_P(Table, LoopPaths, ::testing::ValuesIn(kLoopPaths),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) { return std::string(info.param.name); });

} // namespace
