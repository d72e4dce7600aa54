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
    {"SumOverwritesText",
     "on main\n  s = \"x\"\n  s = 0\n  repeat with i = 1 to 4\n    s = s + (i mod 3)\n  end repeat\n  put s\nend",
     "-- 4\n", -1},
    // Deep recursion makes the stack grow while calls and returns stay in the loop.
    {"DeepRecursionGrowsTheStack",
     "on main\n  put depth(600)\nend\non depth n\n  if n = 0 then return 0\n  return 1 + depth(n - 1)\nend", "-- 600\n",
     -1},
    {"ModuloAndDivideByZero",
     "on main\n  repeat with i = 1 to 2\n    put (7 mod i) + (i mod 0)\n  end repeat\n  put 1 / 0\nend", "-- 0\n-- 1\n",
     6},
    {"ArithmeticOnText", "on main\n  s = 0\n  repeat with i = 1 to 2\n    s = s + \"2\"\n  end repeat\n  put s\nend",
     "-- 4.0000\n", -1},
    // A slot updated by an operation on a slot and a constant or a slot.
    {"SlotUpdates",
     "on main\n  s = 0\n  t = 100\n  repeat with i = 1 to 5\n    s = s + (i mod 3)\n    t = t - i * 2\n"
     "    s = s + (i * t)\n    t = t - (s / i)\n  end repeat\n  put s\n  put t\nend",
     "-- -185\n-- 46\n", -1},
    {"SlotUpdatesOnArguments",
     "on main\n  put f(3, 4)\nend\non f a, b\n  repeat with i = 1 to 3\n    a = a - (b mod i)\n    b = b + (a * i)\n"
     "  end repeat\n  return a + b\nend",
     "-- 11\n", -1},
    // An update whose operands are not all integers runs the statement through the table.
    {"SlotUpdatesOffTheFastPath",
     "on main\n  s = 1.5\n  f = 2.5\n  n = 0\n  repeat with i = 1 to 2\n    s = s + (i mod 2)\n    n = n + (f * i)\n"
     "    n = n - (i mod \"2\")\n  end repeat\n  put s\n  put n\n  w = VOID\n  w = w + (i * 2)\n  put w\nend",
     "-- 2.5000\n-- 6.5000\n-- 6\n", -1},
    {"SlotUpdatesWrapAndDivideByZero",
     "on main\n  s = 2147483647\n  s = s + (s * 1)\n  put s\n  m = -2147483647 - 1\n  s = s - (m / -1)\n  put s\n"
     "  s = s + (s mod 0)\n  put s\n  s = s - (s / 0)\n  put s\nend",
     "-- -2\n-- 2147483646\n-- 2147483646\n", 6},
    // The accumulator with a constant, stored, or with a slot.
    {"AccumulatorForms",
     "on main\n  x = 1\n  c = 0\n  repeat with i = 1 to 6\n    x = (x * 75 + 74) mod 65537\n    c = (c * 31 + x) mod "
     "1000003\n"
     "    put (i - 7) * 3 + c\n  end repeat\n  v = 2.5\n  put (x * 2) + v\n  put (x mod 10) / 0\nend",
     "-- 131\n-- 15853\n-- 549201\n-- 63587\n-- 6747\n-- 234159\n-- 49640.5000\n", 6},
    {"AccumulatorFormsOffTheFastPath",
     "on main\n  s = \"12\"\n  x = s & \"3\"\n  put (x & \"\") * 2 - 1\n  y = (1.5 * 3 + 2) mod 4\n  put y\n  put "
     "(VOID & \"\") + 1\nend",
     "-- 245.0000\n-- 3\n-- 1\n", -1},
    // The values a `repeat with ... in` loop keeps on the stack are copied
    // there: a list gains a reference, anything else that owns runs the copy
    // through the table.
    {"RepeatInCopies",
     "on main\n  L = [\"ab\", [1, 2], 3]\n  repeat with v in L\n    repeat with w in [v, 4]\n      put w\n    end "
     "repeat\n"
     "  end repeat\n  put L\n  repeat with c in \"xy\"\n    put c\n  end repeat\nend",
     "-- \"ab\"\n-- 4\n-- [1, 2]\n-- 4\n-- 3\n-- 4\n-- [\"ab\", [1, 2], 3]\n", 4},
    // Built-ins called straight from the loop once their record is known,
    // and the calls that must take the general way.
    {"BuiltinCalls",
     "on main\n  s = 0\n  repeat with i = 1 to 6\n    s = s + abs(i - 4) mod 10\n  end repeat\n  put s\n"
     "  put abs(-2.5)\n  put abs(\"x\")\n  put abs([1, -2])\n  put abs(-3) + length(\"abcd\") + abs(-1)\nend",
     "-- 9\n-- 2.5000\n-- 0\n-- 0\n-- 8\n", -1},
    {"BuiltinCallWithTheWrongCount",
     "on main\n  repeat with i = 1 to 2\n    put abs(0 - i)\n  end repeat\n  put abs(1, 2)\nend", "-- 1\n-- 2\n", 21},
};

class LoopPaths : public ::testing::TestWithParam<ScriptRunCase> {};

TEST_P(LoopPaths, PrintAndFailAsTheTableDispatcher) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, true);
}

INSTANTIATE_TEST_SUITE_P(Table, LoopPaths, ::testing::ValuesIn(kLoopPaths),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
