// The programs of parlo_bench run as a host runs scripts: a player, a session
// and a movie made through the engine's exports, as `snvplay` makes them, and
// each program compiled and run in that movie's script context, whose engine
// has the host's abort poll installed (it asks the player, adaptively, whether
// the user wants the scripts stopped). Beside the same programs in Lua 5.4 in
// the same run; each prints both times and their ratio (ours / Lua; below 1
// is faster).
#include <benchmark/benchmark.h>

#include "parlo_hosted_engine.h"
#include "parlo_programs.h"

PARLO_BENCHMARKS(HostedEngine);
BENCHMARK_MAIN();
