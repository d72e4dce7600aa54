// A check that aborts, so the fuzzer records the input that failed it.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void CheckAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}
#define Check(x) CheckAt((x), __LINE__)
