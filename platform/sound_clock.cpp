// The sound mix following the engine's clock.
#include "platform/clock.h"
#include "platform/sound.h"

namespace {

struct SoundClock {
    bool started = false;
    uint32_t base = 0; // the clock's reading at mix time 0
    uint32_t last = 0; // the clock's reading at the last call
};
SoundClock g_clock;

uint64_t MixedMs() { return KvlSoundFramesMixed() * 1000 / kKvlSoundOutputRate; }

} // namespace

void KvlSoundClockRestart(void) { g_clock = SoundClock{}; }

void KvlSoundFollowClock(void) {
    uint32_t now = KvlMilliseconds();
    if (!g_clock.started || now < g_clock.last) {
        g_clock.started = true;
        g_clock.base = now - static_cast<uint32_t>(MixedMs());
    }
    g_clock.last = now;
    KvlSoundRunTo(static_cast<uint32_t>(now - g_clock.base));
}
