// System clocks, or the test clock when it is on.
#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

namespace {

bool g_testOn = false;
uint64_t g_testMs = 0;
constexpr uint32_t kTestSecondsBase = 1700000000u;

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t NowMs() { return g_testOn ? g_testMs : MonotonicMs(); }

} // namespace

uint32_t KvlTickCount(void) { return static_cast<uint32_t>(NowMs() * 60 / 1000); }
uint32_t KvlMilliseconds(void) { return static_cast<uint32_t>(NowMs()); }

uint32_t KvlSeconds(void) {
    if (g_testOn) return kTestSecondsBase + static_cast<uint32_t>(g_testMs / 1000);
    return static_cast<uint32_t>(time(nullptr));
}

uint32_t KvlProcessId(void) { return static_cast<uint32_t>(getpid()); }

void KvlTestClockOn(uint64_t milliseconds) {
    g_testOn = true;
    g_testMs = milliseconds;
}
void KvlTestClockOff(void) { g_testOn = false; }
void KvlTestClockAdvance(uint64_t milliseconds) { g_testMs += milliseconds; }
bool KvlTestClockIsOn(void) { return g_testOn; }
