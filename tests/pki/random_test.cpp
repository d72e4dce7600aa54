#include <cstring>
#include <gtest/gtest.h>

#include "pki/digest.h"
#include "pki/random.h"

#include "platform/memory.h"

namespace {

void Md5Of(const uint8_t *data, size_t n, uint8_t out[16]) {
    Md5Context c;
    Md5Init(&c);
    Md5Update(&c, data, n);
    Md5Final(&c, out);
}

AlgorithmObject *NewRandom() {
    AlgorithmObject *r = nullptr;
    EXPECT_EQ(AlgorithmObjectNew(&r), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(r, AlgInfoMd5Random, nullptr), 0);
    return r;
}

TEST(Random, RefusesBytesBeforeItIsSeeded) {
    AlgorithmObject *r = NewRandom();
    uint8_t out[4] = {};
    EXPECT_EQ(RandomGenerate(r, out, sizeof out), 514);
    EXPECT_EQ(RandomSeed(r, reinterpret_cast<const uint8_t *>("x"), 1), 0);
    EXPECT_EQ(RandomGenerate(r, out, sizeof out), 0);
    AlgorithmObjectDestroy(&r);
    AlgorithmObject *digest = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&digest), 0);
    EXPECT_EQ(RandomSeed(digest, out, 1), 539);
    EXPECT_EQ(RandomSeed(nullptr, out, 1), 539);
    AlgorithmObjectDestroy(&digest);
}

// One seed: the state is MD5 of the seed, blocks are MD5 of the state, and
// the state counts up by one per block while the generator is not fully
// seeded.
TEST(Random, OneSeedCountsTheStateUp) {
    AlgorithmObject *r = NewRandom();
    const uint8_t seed[] = {'a', 'b', 'c'};
    ASSERT_EQ(RandomSeed(r, seed, sizeof seed), 0);
    uint8_t out[40];
    ASSERT_EQ(RandomGenerate(r, out, 10), 0); // in pieces across a block end
    ASSERT_EQ(RandomGenerate(r, out + 10, 30), 0);
    uint8_t state[16], block[16];
    Md5Of(seed, sizeof seed, state);
    for (int b = 0; b < 3; ++b) {
        Md5Of(state, 16, block);
        size_t n = b < 2 ? 16 : 8;
        EXPECT_EQ(std::memcmp(out + 16 * b, block, n), 0) << "block " << b;
        for (int i = 15; i >= 0 && ++state[i] == 0; --i) {}
    }
    AlgorithmObjectDestroy(&r);
}

// Two seeds: the state (whose last bit the first seed set) is digested with
// them, and later blocks add the output block to the state.
TEST(Random, TwoSeedsFeedTheStateAndAddTheOutput) {
    AlgorithmObject *r = NewRandom();
    ASSERT_EQ(RandomSeed(r, reinterpret_cast<const uint8_t *>("a"), 1), 0);
    ASSERT_EQ(RandomSeed(r, reinterpret_cast<const uint8_t *>("b"), 1), 0);
    uint8_t out[32];
    ASSERT_EQ(RandomGenerate(r, out, sizeof out), 0);
    uint8_t input[18] = {'a', 'b'};
    input[17] = 1;
    uint8_t state[16], block[16];
    Md5Of(input, sizeof input, state);
    Md5Of(state, 16, block);
    EXPECT_EQ(std::memcmp(out, block, 16), 0);
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        unsigned sum = state[i] + block[i] + carry;
        state[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    Md5Of(state, 16, block);
    EXPECT_EQ(std::memcmp(out + 16, block, 16), 0);
    // A seed after output starts from everything seeded before it.
    AlgorithmObject *other = NewRandom();
    ASSERT_EQ(RandomSeed(other, reinterpret_cast<const uint8_t *>("a"), 1), 0);
    ASSERT_EQ(RandomSeed(other, reinterpret_cast<const uint8_t *>("b"), 1), 0);
    ASSERT_EQ(RandomSeed(r, reinterpret_cast<const uint8_t *>("c"), 1), 0);
    ASSERT_EQ(RandomSeed(other, reinterpret_cast<const uint8_t *>("c"), 1), 0);
    uint8_t x[16], y[16];
    ASSERT_EQ(RandomGenerate(r, x, 16), 0);
    ASSERT_EQ(RandomGenerate(other, y, 16), 0);
    EXPECT_EQ(std::memcmp(x, y, 16), 0);
    AlgorithmObjectDestroy(&other);
    AlgorithmObjectDestroy(&r);
}

} // namespace
