#include <cstring>
#include <gtest/gtest.h>

#include "core/base/uuid.h"

#include "platform/clock.h"
#include "platform/memory.h"

namespace {

// Every test starts from a fresh state, a fresh clock anchor and a stopped
// test clock at 5 s.
class Uuid : public ::testing::Test {
protected:
    void SetUp() override {
        FreeUuidState();
        UuidResetClockAnchor();
        KvlTestClockOn(5000);
    }
    void TearDown() override {
        FreeUuidState();
        KvlTestClockOff();
    }
};

uint64_t TimeOf(const uint8_t u[16]) {
    uint64_t low = u[0] | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
    uint64_t mid = u[4] | (u[5] << 8);
    uint64_t high = (u[6] | (u[7] << 8)) & 0x0FFF;
    return high << 48 | mid << 32 | low;
}

uint16_t SequenceOf(const uint8_t u[16]) { return static_cast<uint16_t>((u[8] & 0x3F) << 8 | u[9]); }

uint8_t *Make(uint8_t u[16]) {
    int32_t code = -1;
    NewUuid(u, &code);
    EXPECT_EQ(code, kUuidOk);
    return u;
}

// Timestamp at test-clock time 5.000 s with the anchor taken then: the
// seconds clock reads 1,700,000,005; the anchor takes off 8 hours; 100-ns
// units from 15 October 1582.
constexpr uint64_t kTimeAt5s = (1700000005ull * 1000000 - 28800ull * 1000000) * 10 + 122192928000000000ull;

TEST_F(Uuid, LayoutOfTheSixteenBytes) {
    int32_t code = -1;
    UuidInitState(&code);
    ASSERT_EQ(code, kUuidOk);
    KvlTestClockAdvance(1); // a later tick: the counter starts at 0
    uint8_t u[16];
    Make(u);
    const uint64_t t = kTimeAt5s + 10000; // 1 ms later
    EXPECT_EQ(TimeOf(u), t);
    const uint8_t timeBytes[8] = {
        static_cast<uint8_t>(t),       static_cast<uint8_t>(t >> 8),
        static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 24),
        static_cast<uint8_t>(t >> 32), static_cast<uint8_t>(t >> 40),
        static_cast<uint8_t>(t >> 48), static_cast<uint8_t>(((t >> 56) & 0x0F) | 0x10),
    };
    EXPECT_EQ(std::memcmp(u, timeBytes, 8), 0);
    EXPECT_EQ(u[7] >> 4, 1);      // version 1: high nibble of the little-endian field at 6-7
    EXPECT_EQ(u[8] & 0xC0, 0x80); // variant bits 10
    uint8_t node[6];
    UuidGetNode(node, &code);
    EXPECT_EQ(code, kUuidOk);
    EXPECT_EQ(std::memcmp(u + 10, node, 6), 0);
}

TEST_F(Uuid, CounterWithinATickAndResetAfter) {
    int32_t code;
    UuidInitState(&code);
    KvlTestClockAdvance(1);
    uint8_t a[16], b[16], c[16], d[16];
    Make(a);
    Make(b);
    EXPECT_EQ(TimeOf(b), TimeOf(a) + 1);
    EXPECT_EQ(SequenceOf(a), SequenceOf(b));
    KvlTestClockAdvance(1);
    Make(c);
    EXPECT_EQ(TimeOf(c), TimeOf(a) + 10000);
    Make(d);
    EXPECT_EQ(TimeOf(d), TimeOf(c) + 1);
    EXPECT_EQ(std::memcmp(a + 10, d + 10, 6), 0); // one node for the process
}

TEST_F(Uuid, ClockGoingBackAdvancesTheSequence) {
    uint8_t a[16], b[16];
    Make(a); // the anchor is taken at 5.000 s
    KvlTestClockAdvance(10);
    Make(a);
    EXPECT_EQ(TimeOf(a), kTimeAt5s + 100000);
    KvlTestClockOn(5005);
    Make(b);
    uint16_t expected = static_cast<uint16_t>((SequenceOf(a) + 1) & 0x3FFF);
    EXPECT_EQ(SequenceOf(b), expected == 0 ? 1 : expected);
    EXPECT_EQ(TimeOf(b), kTimeAt5s + 50000); // counter back to 0
}

TEST_F(Uuid, StoppedClockAfterTheCounterRunsOut) {
    uint8_t u[16];
    Make(u); // counter 1 (same tick as the initialisation)
    uint16_t sequence = SequenceOf(u);
    for (int k = 2; k <= 32767; ++k) Make(u);
    EXPECT_EQ(TimeOf(u), kTimeAt5s + 32767);
    // The clock never moves: a new clock sequence keeps the next one distinct.
    Make(u);
    EXPECT_EQ(TimeOf(u), kTimeAt5s);
    EXPECT_NE(SequenceOf(u), sequence);
}

TEST_F(Uuid, ClockSequenceAdvance) {
    struct Row {
        uint16_t from, to;
    } rows[] = {{5, 6}, {0x3FFE, 0x3FFF}, {0x3FFF, 1}, {0x7FFF, 1}, {0xC001, 2}};
    int32_t code;
    UuidInitState(&code);
    for (const Row &r : rows) {
        uint16_t s = r.from;
        UuidNextClockSeq(&s);
        EXPECT_EQ(s, r.to) << r.from;
    }
    // From 0 the sequence is first replaced by a generator output. Two
    // states seeded alike let the test see that output.
    FreeUuidState();
    UuidInitState(&code);
    uint16_t drawn = UuidRandom16();
    FreeUuidState();
    UuidInitState(&code);
    uint16_t s = 0;
    UuidNextClockSeq(&s);
    uint16_t expected = static_cast<uint16_t>((drawn + 1) & 0x3FFF);
    EXPECT_EQ(s, expected == 0 ? 1 : expected);
}

TEST_F(Uuid, GeneratorKnownAnswers) {
    UuidGenerator g;
    UuidGeneratorSeed(&g, 1000, UuidTime{0x12345678u, 0x01B2C3D4u});
    EXPECT_EQ(g.a, 971u);
    EXPECT_EQ(g.b, 11113u);
    EXPECT_EQ(g.c, 104322u);
    EXPECT_EQ(g.accumulator, 4181u + 1000 + 0x862A); // XOR of the four 16-bit parts
    const uint16_t expected[] = {0x0AFF, 0xEC33, 0x4376, 0xA2CB};
    for (uint16_t e : expected) EXPECT_EQ(UuidGeneratorNext(&g), e);
    // The wrap-around of a, b and c.
    UuidGenerator w{9970, 99990, 224720, 1};
    UuidGeneratorNext(&w);
    EXPECT_EQ(w.a, 9977u - 9871);
    EXPECT_EQ(w.b, 101897u - 89989);
    EXPECT_EQ(w.c, 298659u - 96233);
}

TEST_F(Uuid, SameSeedSameOutputs) {
    int32_t code;
    UuidInitState(&code);
    uint16_t first[4];
    for (uint16_t &v : first) v = UuidRandom16();
    FreeUuidState();
    UuidInitState(&code);
    for (uint16_t v : first) EXPECT_EQ(UuidRandom16(), v);
}

TEST_F(Uuid, CompareTime) {
    struct Row {
        UuidTime a, b;
        int32_t expected;
    } rows[] = {
        {{5, 1}, {5, 1}, 1},          {{4, 1}, {5, 1}, 0},          {{6, 1}, {5, 1}, 2},
        {{0xFFFFFFFF, 0}, {0, 1}, 0}, {{0, 0x80000000}, {0, 1}, 2}, // high words first, unsigned
    };
    for (const Row &r : rows) EXPECT_EQ(UuidCompareTime(r.a, r.b), r.expected);
}

TEST_F(Uuid, NoStateNoUuid) {
    uint8_t u[16];
    std::memset(u, 0xAA, sizeof u);
    int32_t code = -1;
    KvlSetAllocFailAt(1);
    NewUuid(u, &code);
    EXPECT_EQ(code, kUuidNoState);
    for (uint8_t b : u) EXPECT_EQ(b, 0xAA);
    uint8_t node[6];
    UuidGetNode(node, &code);
    EXPECT_EQ(code, kUuidNoState);
    Make(u); // memory is back
}

TEST_F(Uuid, TickClockIsMillisecondsInMicroseconds) {
    EXPECT_EQ(UuidTickClock(), 5000.0 * 1000.0);
    KvlTestClockAdvance(7);
    EXPECT_EQ(UuidTickClock(), 5007.0 * 1000.0);
}

} // namespace
