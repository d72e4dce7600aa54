/*
 * Builds each UUID from a clock reading, a count of UUIDs made on that reading, a clock sequence
 * and a node. The pieces share one heap block, g_state, while the clock anchor is kept apart from
 * it. NewUuid sets the block up when needed: the generator is seeded first, because the clock
 * sequence and then the node are drawn from it. It then compares the new reading with the last one
 * to decide whether to count up, reset the count or change the clock sequence.
 */
#include "core/base/uuid.h"

#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/memory.h"

namespace {

struct UuidState {
    uint8_t node[6];
    UuidTime current;
    // The raw reading behind the previous UUID, without sameTick added, so that it can be compared
    // with the next raw reading.
    UuidTime last;
    uint16_t sameTick;
    uint16_t clockSequence;
    UuidGenerator generator;
    // Both flags start at 0 because the block is allocated zero-filled. nodeDrawn keeps one node
    // for the life of the block.
    uint32_t nodeDrawn;
    uint32_t initialised;
};

UuidState *g_state = nullptr;

struct ClockAnchor {
    bool taken = false;
    double base = 0;                    // microseconds
    double epochOffset = 1.22192928e17; // 100-ns intervals, 1582-10-15 to 1970-01-01
};
ClockAnchor g_anchor;

constexpr uint16_t kMaxSameTick = 32767;
// A clock that does not move at all over this many reads is taken as stopped
// (a test clock): waiting for it to change would never end.
constexpr uint32_t kStoppedClockReads = 1000000;

bool MakeState(void) {
    if (g_state == nullptr) g_state = static_cast<UuidState *>(KvlNewPtrClear(sizeof(UuidState)));
    return g_state != nullptr;
}

// Waits for the seconds clock to turn over so that the anchor falls on a
// second boundary.
uint32_t SecondsAtBoundary(void) {
    // Returns the first changed second, or the unchanged one if the millisecond clock stands still
    // for kStoppedClockReads reads in a row. Any movement of that clock restarts the count. A
    // reading of 0 or 0xFFFFFFFF ends the wait at once.
    uint32_t first = KvlSeconds();
    uint32_t now = first;
    uint32_t lastMs = KvlMilliseconds();
    uint32_t still = 0;
    while (now == first && now != 0 && now != 0xFFFFFFFFu) {
        now = KvlSeconds();
        uint32_t ms = KvlMilliseconds();
        if (ms != lastMs) {
            lastMs = ms;
            still = 0;
        } else if (++still >= kStoppedClockReads) {
            break;
        }
    }
    return now;
}

} // namespace

double UuidTickClock(void) { return static_cast<double>(KvlMilliseconds()) * 1000.0; }

void UuidResetClockAnchor(void) { g_anchor.taken = false; }

void UuidClock(UuidTime *out) {
    if (!g_anchor.taken) {
        uint32_t seconds = SecondsAtBoundary();
        // 2.88e10 microseconds are 28800 seconds, so this floor keeps the subtraction below from
        // placing the anchor before 1970.
        if (seconds < 28800) seconds = 28800;
        // Taking off the tick clock now lets later reads just add it back. With seconds 100000 and
        // ticks at 5000000, base is 71195000000; one millisecond later the sum is 71200001000
        // microseconds.
        g_anchor.base = static_cast<double>(seconds) * 1e6 - UuidTickClock() - 2.88e10;
        g_anchor.taken = true;
    }
    double t = (g_anchor.base + UuidTickClock()) * 10.0 + g_anchor.epochOffset;
    double high = std::floor(t / 4294967296.0);
    double low = t - high * 4294967296.0;
    out->high = static_cast<uint32_t>(static_cast<uint64_t>(high));
    out->low = static_cast<uint32_t>(static_cast<uint64_t>(low));
}

int32_t UuidCompareTime(UuidTime a, UuidTime b) {
    if (a.high != b.high) return a.high < b.high ? 0 : 2;
    if (a.low != b.low) return a.low < b.low ? 0 : 2;
    return 1;
}

// Each counter steps and drops back at its limit, and the accumulator wraps modulo 2^32. From a
// freshly seeded record with accumulator 4181, the counters become 978, 13020 and 178261, the
// accumulator 4280299, and the result 4075 ^ 65 = 4010.
uint16_t UuidGeneratorNext(UuidGenerator *g) {
    g->a += 7;
    g->b += 1907;
    g->c += 73939;
    if (g->a >= 9973) g->a -= 9871;
    if (g->b >= 99991) g->b -= 89989;
    if (g->c >= 224729) g->c -= 96233;
    g->accumulator = g->a * g->accumulator + g->c + g->b;
    return static_cast<uint16_t>((g->accumulator & 0x3FFF) ^ (g->accumulator >> 16));
}

void UuidGeneratorSeed(UuidGenerator *g, uint32_t processId, UuidTime now) {
    *g = UuidGenerator{971, 11113, 104322, 4181};
    // Folds the four 16-bit halves of the time into one. Only the accumulator varies between
    // seeds; a, b and c start the same.
    uint16_t mix = static_cast<uint16_t>(now.low ^ (now.low >> 16) ^ now.high ^ (now.high >> 16));
    g->accumulator += processId + mix;
}

void UuidSeedNode(void) {
    if (!MakeState()) return;
    UuidTime now;
    UuidClock(&now);
    UuidGeneratorSeed(&g_state->generator, KvlProcessId(), now);
}

uint16_t UuidRandom16(void) {
    if (!MakeState()) return 0;
    return UuidGeneratorNext(&g_state->generator);
}

void UuidNextClockSeq(uint16_t *sequence) {
    // Zero stands for a sequence not yet drawn, so results stay within 1 to 0x3FFF: 0x3FFF steps
    // to 0x4000, is masked to 0 and becomes 1.
    if (*sequence == 0) *sequence = UuidRandom16();
    *sequence = static_cast<uint16_t>((*sequence + 1) & 0x3FFF);
    if (*sequence == 0) *sequence = 1;
}

void UuidInitState(int32_t *code) {
    if (!MakeState()) {
        *code = kUuidNoState;
        return;
    }
    UuidSeedNode();
    UuidClock(&g_state->last);
    g_state->clockSequence = UuidRandom16();
    g_state->initialised = 1;
    *code = kUuidOk;
}

void FreeUuidState(void) {
    KvlDisposePtr(g_state);
    g_state = nullptr;
}

// Needs an existing state and does not make one. The six bytes are drawn on the first call and
// copied out afterwards, until FreeUuidState drops them.
void UuidRandomNode(uint8_t node[6], int32_t *code) {
    if (g_state == nullptr) {
        *code = kUuidNoState;
        return;
    }
    if (g_state->nodeDrawn == 0) {
        for (int k = 0; k < 3; ++k) {
            uint16_t v = UuidRandom16();
            std::memcpy(g_state->node + 2 * k, &v, 2); // machine byte order
        }
        g_state->nodeDrawn = 1;
    }
    std::memcpy(node, g_state->node, 6);
    *code = kUuidOk;
}

void UuidGetNode(uint8_t node[6], int32_t *code) { UuidRandomNode(node, code); }

// On failure only the code is written and out is left as it was. The initialised test matters
// because UuidRandom16 or UuidSeedNode alone can create the block without setting a clock
// sequence.
void NewUuid(uint8_t out[16], int32_t *code) {
    int32_t result = kUuidOk;
    if (g_state == nullptr || g_state->initialised == 0) {
        UuidInitState(&result);
        if (result != kUuidOk) {
            *code = result;
            return;
        }
    }
    uint8_t node[6];
    UuidGetNode(node, &result);
    if (result != kUuidOk) {
        *code = result;
        return;
    }
    UuidState *s = g_state;
    UuidClock(&s->current);
    switch (UuidCompareTime(s->current, s->last)) {
    case 0: // the clock went back
        UuidNextClockSeq(&s->clockSequence);
        s->sameTick = 0;
        break;
    case 1:
        // Several UUIDs can fall on one reading, since the clock moves in milliseconds and the
        // timestamp in 100-ns units. Two more on the same reading get sameTick one and two higher.
        if (s->sameTick < kMaxSameTick) {
            ++s->sameTick;
            break;
        }
        {
            uint32_t reads = 0;
            while (UuidCompareTime(s->current, s->last) == 1 && reads++ < kStoppedClockReads) UuidClock(&s->current);
            // A stopped clock can never move on: a new clock sequence keeps
            // the UUIDs distinct instead.
            if (UuidCompareTime(s->current, s->last) == 1) UuidNextClockSeq(&s->clockSequence);
        }
        s->sameTick = 0;
        break;
    default: s->sameTick = 0; break;
    }
    s->last = s->current;
    // Adding in 64 bits carries into the high word: low 0xFFFFFFFF plus 1 gives low 0 and high one
    // greater.
    uint64_t t = (uint64_t{s->current.high} << 32 | s->current.low) + s->sameTick;
    s->current.low = static_cast<uint32_t>(t);
    s->current.high = static_cast<uint32_t>(t >> 32);

    uint32_t timeLow = s->current.low;
    uint16_t timeMid = static_cast<uint16_t>(s->current.high);
    // With high 0x01EF1234, timeMid is 0x1234 and timeHigh 0x11EF, stored as bytes EF 11.
    uint16_t timeHigh = static_cast<uint16_t>(((s->current.high >> 16) & 0x0FFF) | 0x1000);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(timeLow >> (8 * k));
    out[4] = static_cast<uint8_t>(timeMid);
    out[5] = static_cast<uint8_t>(timeMid >> 8);
    out[6] = static_cast<uint8_t>(timeHigh);
    out[7] = static_cast<uint8_t>(timeHigh >> 8);
    out[8] = static_cast<uint8_t>(((s->clockSequence >> 8) & 0x3F) | 0x80);
    out[9] = static_cast<uint8_t>(s->clockSequence);
    std::memcpy(out + 10, node, 6);
    *code = kUuidOk;
}
