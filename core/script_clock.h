// The script clocks read from the support library's clock, inline for the
// loops that read and set `the timer`; StageScriptTicks is the same, out of
// line.
#pragma once

#include <cstdint>

#include "core/engine.h"
#include "platform/clock.h"

// One script clock from the support library's reading: unsigned arithmetic,
// so that the clock wraps as the library's does.
inline uint32_t ScriptClockReading(const ScriptClock &c, uint32_t now, uint32_t saved, int32_t offset) {
    auto base = static_cast<uint32_t>(offset);
    if (!c.running) return base + saved;
    if (c.mode == 2) return base + 2 * now - saved;
    return base + now;
}

// A frozen clock is its saved reading: the platform clock is not asked.
inline uint32_t StageTicksNow(const StageContext *stage) {
    if (stage == nullptr) return KvlTickCount();
    uint32_t now = stage->clock.running ? KvlTickCount() : 0;
    return ScriptClockReading(stage->clock, now, stage->clock.savedTicks, stage->clock.tickOffset);
}
