// Time-based 16-byte UUIDs (version 1 layout: 100-ns timestamp since
// 15 October 1582, clock sequence, node) made without asking the operating
// system. The timestamp comes from the millisecond clock anchored once per
// process to the seconds clock; node and clock sequence come from a small
// pseudo-random generator of our own, seeded from the clock and the process
// id, so no network hardware is read.
//
// Bytes written: 0-3 time low, 4-5 time mid, 6-7 time high OR 0x1000 (all
// three little-endian, so the version nibble is the high nibble of byte 7),
// 8 clock sequence bits 8-13 OR 0x80, 9 its bits 0-7, 10-15 the node.
//
// The state is one engine-wide block made on first use and freed at player
// shut-down; the clock anchor outlives it.
#pragma once

#include <cstdint>

enum : int32_t { kUuidOk = 0, kUuidNoState = 2 };

struct UuidTime {
    uint32_t low;
    uint32_t high;
};

// The generator: a, b, c and the accumulator.
struct UuidGenerator {
    uint32_t a, b, c, accumulator;
};

void NewUuid(uint8_t out[16], int32_t *code);
void UuidInitState(int32_t *code);
void FreeUuidState(void);
void UuidClock(UuidTime *out);
double UuidTickClock(void); // the millisecond clock in microseconds
// 0 when a is earlier, 1 when equal, 2 when later.
int32_t UuidCompareTime(UuidTime a, UuidTime b);
void UuidSeedNode(void);
uint16_t UuidRandom16(void);
void UuidNextClockSeq(uint16_t *sequence);
void UuidGetNode(uint8_t node[6], int32_t *code);
void UuidRandomNode(uint8_t node[6], int32_t *code);

// The generator's step and seeding over a given generator record; the
// engine-wide calls above use the state's.
uint16_t UuidGeneratorNext(UuidGenerator *g);
void UuidGeneratorSeed(UuidGenerator *g, uint32_t processId, UuidTime now);

// Tests only: forget the clock anchor so that the next clock read takes a new
// one (the engine takes it once per process).
void UuidResetClockAnchor(void);
