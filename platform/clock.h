// Clocks of the support layer: ticks (1/60 s), milliseconds and seconds.
// A test clock replaces the system clock while it is on, so tests can set and
// advance time exactly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <time.h>

uint32_t KvlTickCount(void);    // 1/60 s since the clock's origin
uint32_t KvlMilliseconds(void); // milliseconds since the clock's origin
uint32_t KvlSeconds(void);      // seconds since 1 January 1970 (UTC)
// The millisecond clock read as the system last ticked (a few milliseconds
// behind at most): far cheaper than KvlMilliseconds, for code that reads it
// very often and only compares spans much longer than a tick. Never earlier
// than a coarse reading made before it; mix it with no other clock.
uint32_t KvlMillisecondsCoarse(void);
uint32_t KvlProcessId(void);

// The local date and time as text, answering its length (0 when the clock
// cannot be read). Dates: style 0 short "12/15/26", 1 abbreviated
// "Tue, Dec 15, 2026", 2 long "Tuesday, December 15, 2026". Times: style 2
// with seconds "9:05:03 PM", any other "9:05 PM".
int32_t KvlDateText(int32_t style, char *out, size_t size);
int32_t KvlTimeText(int32_t style, char *out, size_t size);

// Test clock: while on, every clock answers from a settable millisecond
// count (seconds add a fixed base of 1,700,000,000).
void KvlTestClockOn(uint64_t milliseconds);
void KvlTestClockOff(void);
void KvlTestClockAdvance(uint64_t milliseconds);
bool KvlTestClockIsOn(void);

// KvlTickCount inline, for the loops that read the clock once per statement
// (`the timer`): the same count, with no call between the caller and the
// system clock but the clock's own.
uint32_t KvlTickCountSlow(void);
// The system's clock_gettime as the kernel maps it into the process, called
// straight (the C library's entry only forwards to it); the library's own
// until the first reading has looked for it, and where there is none. While
// the test clock is on it is an entry that always fails, so that the inline
// readers take the slow way, which answers from the test clock: they need
// no test of their own.
typedef int (*KvlClockReadFn)(clockid_t, timespec *);
extern std::atomic<KvlClockReadFn> g_kvlClockRead;
// The coarse clock's reading in ticks: (s * 1000 + ms) * 60 / 1000, that is
// s * 60 + ms * 3 / 50, with no division; unsigned, so that the count wraps
// at 32 bits. For ms below 1000, ms * 3 / 50 is (ms * 3933) >> 16.
inline uint32_t KvlTicksOfTime(const timespec &ts) {
    const auto ms = static_cast<uint32_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 60u) + ((ms * 3933u) >> 16);
}
inline uint32_t KvlTickCountInline(void) {
    timespec ts;
    if (g_kvlClockRead.load(std::memory_order_relaxed)(CLOCK_MONOTONIC_COARSE, &ts) != 0) [[unlikely]]
        return KvlTickCountSlow();
    return KvlTicksOfTime(ts);
}
