#include "core/base/script_clock.h"

// A frozen clock is its saved reading: the platform clock is not asked.
uint32_t StageScriptTicks(const StageContext *stage) { return StageTicksNow(stage); }

uint32_t StageScriptMilliseconds(const StageContext *stage) {
    if (stage == nullptr) return KvlMilliseconds();
    uint32_t now = stage->clock.running ? KvlMilliseconds() : 0;
    return ScriptClockReading(stage->clock, now, stage->clock.savedMs, stage->clock.msOffset);
}

void PauseTimeBookkeeping(StageContext *stage, int32_t code) {
    if (stage == nullptr) return;
    ScriptClock &c = stage->clock;
    uint32_t ticks = KvlTickCount(), ms = KvlMilliseconds();
    switch (code) {
    case 0: // pause
        if (!c.running) return;
        c.running = 0;
        c.savedTicks = ticks;
        c.savedMs = ms;
        return;
    case 1: // resume
        if (c.running) return;
        c.running = 1;
        c.tickOffset += static_cast<int32_t>(c.savedTicks - ticks);
        c.msOffset += static_cast<int32_t>(c.savedMs - ms);
        c.savedTicks = ticks;
        c.savedMs = ms;
        return;
    case -2: {
        int32_t was = c.mode;
        c.mode = 2;
        if (was == 1 && c.running) {
            c.savedTicks = ticks;
            c.savedMs = ms;
        }
        return;
    }
    case -1: {
        int32_t was = c.mode;
        c.mode = 1;
        if (was == 2 && c.running) {
            // Double rate read offset + 2 x now - saved; the normal rate goes on
            // from that reading, so the offset moves by the time spent once.
            c.tickOffset += static_cast<int32_t>(ticks - c.savedTicks);
            c.msOffset += static_cast<int32_t>(ms - c.savedMs);
            c.savedTicks = ticks;
            c.savedMs = ms;
        }
        return;
    }
    default: return;
    }
}
