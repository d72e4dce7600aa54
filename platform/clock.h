// Clocks of the support layer: ticks (1/60 s), milliseconds and seconds.
// A test clock replaces the system clock while it is on, so tests can set and
// advance time exactly.
#pragma once

#include <cstdint>

uint32_t KvlTickCount(void);    // 1/60 s since the clock's origin
uint32_t KvlMilliseconds(void); // milliseconds since the clock's origin
uint32_t KvlSeconds(void);      // seconds since 1 January 1970 (UTC)
uint32_t KvlProcessId(void);

// Test clock: while on, every clock answers from a settable millisecond
// count (seconds add a fixed base of 1,700,000,000).
void KvlTestClockOn(uint64_t milliseconds);
void KvlTestClockOff(void);
void KvlTestClockAdvance(uint64_t milliseconds);
bool KvlTestClockIsOn(void);
