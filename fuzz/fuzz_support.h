// Pieces the script fuzz targets share: a check that aborts (so the fuzzer
// records the input), and the `return` built-in they register.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"

inline void CheckAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}
#define Check(x) CheckAt((x), __LINE__)

inline void FuzzReturn(ExecContext *c) {
    ScriptValue *a = BuiltinArg(&c->values, 1);
    ScriptValue v = a != nullptr ? *a : NullValue();
    RetainValue(&c->values, &v);
    ReturnValueFromHandler(c, v);
}
