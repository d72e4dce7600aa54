// Small additions to the compiled-script builder that the compiler needs.
#pragma once

#include <cstdint>

#include "platform/memory.h"

// Gives an event slot of a built script to a handler unless a handler of that
// event's name already holds it; the event mask gets the event's bit.
void SetDefaultEventHandler(KvlHandle script, int32_t event, int32_t handler);
