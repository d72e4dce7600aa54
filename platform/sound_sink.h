// A host that plays the mix live: each block mixed (KvlSoundRunTo, the way
// the mix follows the clock) is handed to the sink too, beside the output
// file; null: none.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*KvlSoundSinkProc)(void *user, const int16_t *frames, size_t count);
void KvlSoundSetSink(KvlSoundSinkProc sink, void *user);
