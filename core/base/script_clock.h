// The script clocks read from the support library's clock, inline for the
// loops that read and set `the timer`; StageScriptTicks is the same, out of
// line.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

#include "platform/clock.h"

// A running script clock from the support library's reading: unsigned
// arithmetic, so that the clock wraps as the library's does.
inline uint32_t RunningClockReading(const ScriptClock &c, uint32_t now, uint32_t saved, int32_t offset) {
    auto base = static_cast<uint32_t>(offset);
    if (c.mode == 2) return base + 2 * now - saved;
    return base + now;
}
// Any script clock: a frozen one stands at its saved reading.
inline uint32_t ScriptClockReading(const ScriptClock &c, uint32_t now, uint32_t saved, int32_t offset) {
    if (!c.running) return static_cast<uint32_t>(offset) + saved;
    return RunningClockReading(c, now, saved, offset);
}

// A frozen clock is its saved reading: the platform clock is not asked.
// Whether it runs is asked once, before the reading.
inline uint32_t StageTicksNowOf(const StageContext &stage) {
    const ScriptClock &c = stage.clock;
    if (!c.running) return ScriptClockReading(c, 0, c.savedTicks, c.tickOffset);
    const uint32_t now = KvlTickCountInline();
    return RunningClockReading(c, now, c.savedTicks, c.tickOffset);
}
inline uint32_t StageTicksNow(const StageContext *stage) {
    return stage != nullptr ? StageTicksNowOf(*stage) : KvlTickCountInline();
}

// The script clocks of the context: the support library's clocks less the
// time spent paused.
uint32_t StageScriptTicks(const StageContext *stage);
uint32_t StageScriptMilliseconds(const StageContext *stage);

// Keeps the script clocks free of paused time: 0 pause, 1 resume, -2 and -1
// switch the clock to mode 2 and back to mode 1.
void PauseTimeBookkeeping(StageContext *stage, int32_t code);
