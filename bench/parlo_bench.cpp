// Parlo programs compiled from text and run by the interpreter of a bare
// engine (the language's own built-ins, no host, no abort poll), beside the
// same programs in Lua 5.4 in the same run: recursion, an arithmetic loop,
// list building and sorting, built-in calls, string building and a method
// call. Each prints both times and their ratio (ours / Lua; below 1 is
// faster). Lua is loaded at run time; without it only our figures are
// printed. parlo_hosted_bench runs the same programs inside a host.
#include <benchmark/benchmark.h>

#include "parlo_programs.h"

PARLO_BENCHMARKS(ParloEngine);
BENCHMARK_MAIN();
