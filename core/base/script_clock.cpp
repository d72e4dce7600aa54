#include "core/base/script_clock.h"

// A frozen clock is its saved reading: the platform clock is not asked.
uint32_t StageScriptTicks(const StageContext *stage) { return StageTicksNow(stage); }

uint32_t StageScriptMilliseconds(const StageContext *stage) {
    if (stage == nullptr) return KvlMilliseconds();
    uint32_t now = stage->clock.running ? KvlMilliseconds() : 0;
    return ScriptClockReading(stage->clock, now, stage->clock.savedMs, stage->clock.msOffset);
}
