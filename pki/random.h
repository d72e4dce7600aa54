// The toolkit's random-number generator: MD5 over everything seeded.
//
// The generator gives no bytes before it has been seeded at least once
// (514): output from an unseeded state would be the same on every machine.
// Nothing the engine runs creates one; it exists for message encryption.
#pragma once

#include <cstdint>

#include "pki/objects.h"

int32_t AlgInfoMd5Random(const AlgorithmInfo **out);
// Feeds seed material to a random object: 539 when it is not one.
int32_t RandomSeed(AlgorithmObject *random, const uint8_t *data, uint32_t length);
