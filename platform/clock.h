// Clocks of the support layer: ticks (1/60 s), milliseconds and seconds.
// A test clock replaces the system clock while it is on, so tests can set and
// advance time exactly.
#pragma once

#include <cstddef>
#include <cstdint>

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
