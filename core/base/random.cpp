/*
 * Keeps one process-wide seed, storing 1 when given 0.
 */
#include "core/base/random.h"

namespace {
uint32_t g_seed = 1;
}

void SeedRandom(uint32_t seed) { g_seed = seed == 0 ? 1 : seed; }
uint32_t RandomSeed(void) { return g_seed; }
