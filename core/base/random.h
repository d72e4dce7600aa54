// The script random generator's seed, kept for the whole process.
#pragma once

#include <cstdint>

void SeedRandom(uint32_t seed);
uint32_t RandomSeed(void);
