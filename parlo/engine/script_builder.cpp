/*
 * Hands an event slot that still holds a negative index to a given handler.
 */
#include "parlo/engine/script_builder.h"

#include <cstring>

#include "parlo/engine/compiled_script.h"

void SetDefaultEventHandler(KvlHandle script, int32_t event, int32_t handler) {
    CompiledScript *s = ScriptOf(script);
    // The mask has 32 bits, so slots from 32 on are refused.
    if (s == nullptr || event < 0 || event >= s->eventCount || event >= 32 || handler < 0 || handler >= s->handlerCount)
        return;
    uint8_t *slot = ScriptBytes(script) + s->eventOffset + 4 * event;
    int32_t current = 0;
    std::memcpy(&current, slot, 4);
    if (current < 0) std::memcpy(slot, &handler, 4);
    s->eventMask |= 1u << event;
}
