/*
 * Checks the multi-word integer routines, mostly by identities that tie one operation to another
 * and, for modular exponentiation, by a second, slower computation of the same result. Values
 * enter as big-endian byte strings, go through the routines as self-clearing records, and come
 * back as bytes or are compared in place. The random operands come from generators with fixed
 * seeds, so a failure repeats on the next run. The later tests count or fail allocations and count
 * cancellation calls, and so depend on the order of work inside the exponentiation.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "pki/algorithm_method.h"
#include "pki/bigint.h"

#include "platform/memory.h"

namespace {

// A BigInt that clears itself.
struct Big {
    BigInt b{};
    Big() = default;
    // A constructor cannot use ASSERT, which returns from the enclosing function, so a failed load
    // is recorded here and the test runs on.
    explicit Big(const std::vector<uint8_t> &bytes) { EXPECT_EQ(BigFromOctets(&b, bytes.data(), bytes.size()), 0); }
    ~Big() { BigClear(&b); }
    // The destructor clears b, so a copy sharing the same words would have them cleared twice.
    Big(const Big &) = delete;
    Big &operator=(const Big &) = delete;
    // Lets a test write &a wherever a routine takes a BigInt pointer. Inside the class &b is still
    // the plain address.
    BigInt *operator&() { return &b; }
    std::vector<uint8_t> Bytes() const {
        // The length asked for is exactly what the value needs, so no leading zero bytes appear
        // and two results can be compared as vectors.
        uint32_t n = BigByteLength(&b);
        std::vector<uint8_t> out(n);
        EXPECT_EQ(BigToOctets(out.data(), n, n, &b), 0);
        return out;
    }
};

// Byte 0 is the most significant. With topBit the value has exactly 8n bits, and with odd it can
// serve as a Montgomery modulus. Without topBit the leading bytes may be zero, so the value may be
// shorter than n bytes or zero.
std::vector<uint8_t> RandomBytes(std::mt19937_64 &rng, size_t n, bool topBit = true, bool odd = false) {
    std::vector<uint8_t> v(n);
    for (auto &x : v) x = static_cast<uint8_t>(rng());
    if (n != 0 && topBit) v[0] |= 0x80;
    if (n != 0 && odd) v[n - 1] |= 1;
    return v;
}

// base^exponent mod n by plain square-and-multiply over BigModMultiply, a path
// that shares nothing with the windowed Montgomery code but the division.
std::vector<uint8_t> SlowModExp(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exponent,
                                const std::vector<uint8_t> &modulus) {
    Big b(base), n(modulus), r;
    EXPECT_EQ(BigSetWord(&r, 1), 0);
    EXPECT_EQ(BigReduce(&b, &b, &n), 0);
    // Bits are taken from the most significant down, squaring for each and multiplying where the
    // bit is 1. For 65537, bytes 01 00 01, that is 24 squarings and two multiplications; the seven
    // squarings before the first 1 bit leave r at 1.
    for (uint8_t byte : exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            EXPECT_EQ(BigModMultiply(&r, &r, &r, &n), 0);
            if ((byte >> bit) & 1) {
                EXPECT_EQ(BigModMultiply(&r, &r, &b, &n), 0);
            }
        }
    }
    // Each pass of the loop already reduces r. This covers an exponent of no bytes, where r is
    // still the 1 it started from.
    EXPECT_EQ(BigReduce(&r, &r, &n), 0);
    return r.Bytes();
}

TEST(BigInt, OctetsRoundTripAndLimits) {
    // Two zero bytes and then nine that count: the leading 0x01 gives one bit and the other eight
    // bytes give 64, hence 65 bits in two words.
    const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    Big a;
    ASSERT_EQ(BigFromOctets(&a, bytes, sizeof bytes), 0);
    EXPECT_EQ(a.b.used, 2u) << "leading zero bytes are dropped, high zero words are not counted";
    EXPECT_EQ(BigBitLength(&a), 65u);
    uint8_t out[12];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(BigToOctets(out, 12, sizeof out, &a), 0);
    const uint8_t expect[12] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(out, expect, 12), 0) << "right-aligned with zero bytes on the left";
    EXPECT_EQ(BigToOctets(out, 8, sizeof out, &a), kBigOutputTooSmall) << "value needs 9 bytes";
    EXPECT_EQ(BigToOctets(out, 12, 11, &a), kBigOutputTooSmall) << "room below the length asked";
    ASSERT_EQ(BigToOctets(out, 9, 9, &a), 0);

    Big zero;
    ASSERT_EQ(BigFromOctets(&zero, bytes, 2), 0);
    EXPECT_EQ(zero.b.used, 1u) << "zero is one zero word";
    EXPECT_EQ(BigBitLength(&zero), 1u);
    EXPECT_TRUE(BigIsZero(&zero));
    BigInt empty{};
    EXPECT_EQ(BigBitLength(&empty), 1u) << "a zero-initialised record reads as zero";
}

TEST(BigInt, AddSubtractShiftAcrossWords) {
    // Sixteen 0xFF bytes are 2^128 - 1, two full words. Adding one gives 2^128, a 1 followed by
    // sixteen zero bytes, so the result needs a word that neither operand has.
    Big a(std::vector<uint8_t>(16, 0xFF)), one, sum, back;
    ASSERT_EQ(BigSetWord(&one, 1), 0);
    ASSERT_EQ(BigAdd(&sum, &a, &one), 0);
    std::vector<uint8_t> carry(17, 0);
    carry[0] = 1;
    EXPECT_EQ(sum.Bytes(), carry) << "a carry runs through every word";
    ASSERT_EQ(BigSubtract(&back, &sum, &one), 0);
    EXPECT_EQ(BigCompare(&back, &a), 0);
    EXPECT_EQ(BigSubtract(&back, &one, &sum), kBigNegative);
    ASSERT_EQ(BigSubtractWord(&back, &sum, 1), 0);
    EXPECT_EQ(BigCompare(&back, &a), 0);

    Big shifted, restored;
    // 67 is one whole word and 3 bits, so both the word move and the bit shift between
    // neighbouring words are used. The later shift by 200 exceeds the 128 bits of a and must leave
    // zero.
    ASSERT_EQ(BigShiftLeft(&shifted, &a, 67), 0);
    EXPECT_EQ(BigBitLength(&shifted), 128u + 67u);
    ASSERT_EQ(BigShiftRight(&restored, &shifted, 67), 0);
    EXPECT_EQ(BigCompare(&restored, &a), 0);
    ASSERT_EQ(BigShiftRight(&restored, &a, 200), 0);
    EXPECT_TRUE(BigIsZero(&restored));
}

TEST(BigInt, DivisionAgreesWithMultiplication) {
    std::mt19937_64 rng(7);
    // Sizes chosen around word boundaries, single-word divisors and divisors
    // whose top word is small (most normalising shift).
    const size_t sizes[][2] = {{1, 1}, {9, 1}, {16, 8}, {33, 8}, {64, 17}, {256, 128}, {512, 256}, {40, 39}};
    for (const auto &s : sizes) {
        for (int round = 0; round < 20; ++round) {
            // Setting the top bit on different rounds for dividend and divisor mixes full-length
            // values with shorter ones, so the divisor's normalising shift varies.
            Big a(RandomBytes(rng, s[0], round % 2 == 0)), b(RandomBytes(rng, s[1], round % 3 == 0));
            // A one-byte divisor drawn without its top bit can be zero, which has its own check at
            // the end of this test.
            if (BigIsZero(&b)) continue;
            Big q, r, check;
            ASSERT_EQ(BigDivide(&q, &r, &a, &b), 0);
            // Together with q * b + r = a this admits one quotient and one remainder only. Without
            // it, a quotient one too small with a remainder one divisor too large would also pass.
            EXPECT_LT(BigCompare(&r, &b), 0);
            ASSERT_EQ(BigMultiply(&check, &q, &b), 0);
            // The sum is written over one of its own operands, so this also relies on BigAdd
            // working in place.
            ASSERT_EQ(BigAdd(&check, &check, &r), 0);
            EXPECT_EQ(BigCompare(&check, &a), 0) << "sizes " << s[0] << "/" << s[1];
        }
    }
    // Dividends whose top word equals the divisor's (normalised) top word:
    // the quotient estimate is then a word and one bit, and the step that
    // adds the divisor back is taken. Words most significant first.
    auto Words = [](std::initializer_list<uint64_t> words) {
        std::vector<uint8_t> out;
        for (uint64_t w : words)
            for (int b = 56; b >= 0; b -= 8) out.push_back(static_cast<uint8_t>(w >> b));
        return out;
    };
    const uint64_t kTop = 0x8000000000000000ull, kOnes = ~0ull;
    // Each row is a dividend and a divisor. The first four divisors have the top bit set and need
    // no normalising shift; 0x7FFF... needs a shift of one bit and a top word of 1 needs 63. In
    // the first row the estimate is 2^63 * 2^64 / 2^63 = 2^64, one more than a word can hold.
    const std::vector<uint8_t> rows[][2] = {
        {Words({kTop, 0, 0, 0}), Words({kTop, kOnes})},
        {Words({kTop, kTop, 0, 0, 0}), Words({kTop, 0, 1})},
        {Words({kOnes, kOnes, kOnes, kOnes, kOnes, kOnes}), Words({kOnes, kOnes, kOnes})},
        {Words({kOnes, kOnes - 1, 0, 0, 0}), Words({kOnes, kOnes})},
        {Words({0x7FFFFFFFFFFFFFFFull, kOnes, 0, 5}), Words({0x7FFFFFFFFFFFFFFFull, kOnes, 7})},
        {Words({1, 0, 0, 0, 0}), Words({1, 0, 0, 1})},
    };
    for (const auto &row : rows) {
        Big a(row[0]), b(row[1]), q, r, check;
        ASSERT_EQ(BigDivide(&q, &r, &a, &b), 0);
        EXPECT_LT(BigCompare(&r, &b), 0);
        ASSERT_EQ(BigMultiply(&check, &q, &b), 0);
        ASSERT_EQ(BigAdd(&check, &check, &r), 0);
        EXPECT_EQ(BigCompare(&check, &a), 0) << "row " << (&row - rows);
    }
    Big a(std::vector<uint8_t>{5}), zero;
    // Both results may be left out by passing null; the zero divisor is still what gets reported.
    EXPECT_EQ(BigDivide(nullptr, nullptr, &a, &zero), kBigDivideByZero);
}

TEST(BigInt, SquareEqualsProductWithItself) {
    std::mt19937_64 rng(11);
    // These lengths take 1, 1, 2, 13 and 32 words, with the top word full for 8 and 256 bytes and
    // partly filled for the others.
    for (size_t n : {1, 8, 9, 100, 256}) {
        Big a(RandomBytes(rng, n)), sq, prod;
        ASSERT_EQ(BigSquare(&sq, &a), 0);
        ASSERT_EQ(BigMultiply(&prod, &a, &a), 0);
        EXPECT_EQ(BigCompare(&sq, &prod), 0) << n << " bytes";
    }
}

TEST(BigInt, InverseAndGcd) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 10; ++round) {
        Big n(RandomBytes(rng, 64, true, true)), a(RandomBytes(rng, 40)), inv, check, g;
        // The gcd decides which answer the inverse must give. A random a often shares a small
        // factor with n, so both outcomes are to be expected over the rounds.
        ASSERT_EQ(BigGcd(&g, &a, &n), 0);
        int32_t status = BigModInverse(&inv, &a, &n);
        if (BigCompareWord(&g, 1) != 0) {
            EXPECT_EQ(status, kBigNoInverse);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(BigModMultiply(&check, &a, &inv, &n), 0);
        EXPECT_EQ(BigCompareWord(&check, 1), 0);
    }
    Big six(std::vector<uint8_t>{6}), nine(std::vector<uint8_t>{9}), g, inv;
    ASSERT_EQ(BigGcd(&g, &six, &nine), 0);
    EXPECT_EQ(BigCompareWord(&g, 3), 0);
    EXPECT_EQ(BigModInverse(&inv, &six, &nine), kBigNoInverse);
}

TEST(BigInt, MontgomeryProductCarriesTheRadixOut) {
    std::mt19937_64 rng(5);
    // n fills 16 words with its top bit set, while a and b are shorter, which keeps both below n
    // as the Montgomery routines demand.
    Big n(RandomBytes(rng, 128, true, true)), a(RandomBytes(rng, 100)), b(RandomBytes(rng, 127)), mont, plain, radix,
        check;
    BigWord m = 0;
    ASSERT_EQ(BigMontgomerySetup(&m, &n), 0);
    // The product wraps at 64 bits. For a low word of 3, m would be 0x5555555555555555, since
    // three times that is all ones. Such an m exists just for an odd low word, hence the refusal
    // of an even modulus below.
    EXPECT_EQ(n.b.words[0] * m, ~static_cast<BigWord>(0)) << "n0 * m = -1 modulo the word";
    ASSERT_EQ(BigMontgomeryMultiply(&mont, &a, &b, &n, m), 0);
    // mont * R = a * b (mod n), with R = 2^(64k).
    ASSERT_EQ(BigSetWord(&radix, 1), 0);
    // With k = 16 this is 2^1024, which is larger than n. BigModMultiply is given it unreduced.
    ASSERT_EQ(BigShiftLeft(&radix, &radix, 64 * n.b.used), 0);
    ASSERT_EQ(BigModMultiply(&check, &mont, &radix, &n), 0);
    ASSERT_EQ(BigModMultiply(&plain, &a, &b, &n), 0);
    EXPECT_EQ(BigCompare(&check, &plain), 0);
    ASSERT_EQ(BigMontgomerySquare(&mont, &a, &n, m), 0);
    ASSERT_EQ(BigModMultiply(&check, &mont, &radix, &n), 0);
    ASSERT_EQ(BigModMultiply(&plain, &a, &a, &n), 0);
    EXPECT_EQ(BigCompare(&check, &plain), 0);

    Big even(std::vector<uint8_t>{0x10, 0x00});
    EXPECT_EQ(BigMontgomerySetup(&m, &even), kBigEvenModulus);
    // The first operand is n itself, the smallest value out of range.
    EXPECT_EQ(BigMontgomeryMultiply(&mont, &n, &b, &n, m), kBigBadArgument) << "operands must lie below n";
}

TEST(BigInt, WindowWidthFollowsExponentLength) {
    // The pairs stand on both sides of each change of width: 3 and 4 bits, 15 and 16, 63 and 64.
    const uint32_t cases[][2] = {{1, 1},  {2, 1},  {3, 1},  {4, 2},  {15, 2},
                                 {16, 3}, {17, 3}, {63, 3}, {64, 4}, {2048, 4}};
    for (const auto &c : cases) EXPECT_EQ(BigWindowBits(c[0]), c[1]) << c[0] << " bits";
}

TEST(BigInt, ModExpMatchesSquareAndMultiply) {
    std::mt19937_64 rng(13);
    // Exponents of every window width, moduli of one word up to 2048 bits.
    const size_t moduli[] = {1, 8, 12, 64, 128, 256};
    const size_t exponents[] = {1, 2, 3, 8, 32, 128};
    for (size_t nb : moduli) {
        for (size_t eb : exponents) {
            // The base has three bytes more than the modulus, so BigModExp usually has to reduce
            // it first. The modulus is odd with its top bit set, and the exponent may start with
            // zero bits.
            std::vector<uint8_t> n = RandomBytes(rng, nb, true, true), e = RandomBytes(rng, eb, false),
                                 x = RandomBytes(rng, nb + 3, false);
            Big bn(n), be(e), bx(x), r;
            ASSERT_EQ(BigModExp(&r, &bx, &be, &bn, nullptr), 0);
            EXPECT_EQ(r.Bytes(), SlowModExp(x, e, n)) << nb << "-byte modulus, " << eb << "-byte exponent";
        }
    }
    // Small exponents named by value: 3 takes one-bit windows, 65537 three-bit ones.
    for (std::vector<uint8_t> e :
         {std::vector<uint8_t>{3}, std::vector<uint8_t>{1, 0, 1}, std::vector<uint8_t>{0}, std::vector<uint8_t>{1}}) {
        // The base is a byte shorter than the modulus and so already below it. Exponent 0 must
        // then give 1, and exponent 1 the base itself.
        std::vector<uint8_t> n = RandomBytes(rng, 256, true, true), x = RandomBytes(rng, 255);
        Big bn(n), be(e), bx(x), r;
        ASSERT_EQ(BigModExp(&r, &bx, &be, &bn, nullptr), 0);
        EXPECT_EQ(r.Bytes(), SlowModExp(x, e, n));
    }
}

// The kernel on the processor's two carry chains against the plain one, at
// every length round its four-word steps, random and all-ones words (every
// addition carries), in products, squares and exponentiations.
TEST(BigInt, CarryChainKernelMatchesThePlainOne) {
    std::mt19937_64 rng(29);
    for (size_t words = 1; words <= 40; ++words) {
        for (bool ones : {false, true}) {
            // b is five bytes longer and takes one word more than a, so the product has operands
            // of unequal length. In the all-ones round n stays odd, and a equals n, so the base of
            // the power reduces to zero.
            std::vector<uint8_t> a = RandomBytes(rng, 8 * words), b = RandomBytes(rng, 8 * words + 5),
                                 n = RandomBytes(rng, 8 * words, true, true), e = RandomBytes(rng, 3, false);
            if (ones) {
                std::fill(a.begin(), a.end(), 0xFF);
                std::fill(b.begin(), b.end(), 0xFF);
                std::fill(n.begin(), n.end(), 0xFF);
            }
            std::vector<uint8_t> got[2][3];
            for (int plain = 0; plain < 2; ++plain) {
                // Pass 0 turns the carry chains on and pass 1 turns them off. The call returns the
                // earlier setting, which is put back after each pass so that other tests run as
                // before.
                bool was = BigUseCarryChains(plain == 0);
                Big ba(a), bb(b), bn(n), be(e), product, square, power;
                // EXPECT and not ASSERT: returning from here would skip the call that restores the
                // setting.
                EXPECT_EQ(BigMultiply(&product, &ba, &bb), 0);
                EXPECT_EQ(BigSquare(&square, &bb), 0);
                EXPECT_EQ(BigModExp(&power, &ba, &be, &bn, nullptr), 0);
                got[plain][0] = product.Bytes();
                got[plain][1] = square.Bytes();
                got[plain][2] = power.Bytes();
                BigUseCarryChains(was);
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got[0][k], got[1][k]) << words << " words, ones " << ones << ", op " << k;
        }
    }
}

TEST(BigInt, ModExpRefusesEvenModulus) {
    Big n(std::vector<uint8_t>{0x01, 0x00}), e(std::vector<uint8_t>{3}), x(std::vector<uint8_t>{7}), r;
    EXPECT_EQ(BigModExp(&r, &x, &e, &n, nullptr), kBigEvenModulus);
    EXPECT_EQ(BigToMethodCode(kBigEvenModulus), kMethodKeyTooLarge);
}

struct SurrenderCount {
    int calls = 0;
    int stopAt = 0; // 0: never
};

int CountSurrender(void *data) {
    auto *s = static_cast<SurrenderCount *>(data);
    ++s->calls;
    // A nonzero answer asks for the work to stop. With stopAt 3 the answers are 0, 0, 1.
    return s->stopAt != 0 && s->calls >= s->stopAt ? 1 : 0;
}

TEST(BigInt, ModExpAsksTheSurrenderFunction) {
    std::mt19937_64 rng(17);
    Big n(RandomBytes(rng, 128, true, true)), e(std::vector<uint8_t>{1, 0, 1}), x(RandomBytes(rng, 100)), r;
    SurrenderCount count;
    SurrenderContext surrender{CountSurrender, &count};
    ASSERT_EQ(BigModExp(&r, &x, &e, &n, &surrender), 0);
    // 65537 in 3-bit windows: the top window 100 makes entries 2 and 4, the
    // other 14 bits take five windows, the last of which needs entry 1 (there
    // from the start): one call before the work, two for entries, five for
    // windows.
    EXPECT_EQ(count.calls, 1 + 2 + 5);
    // Stops at each of the eight calls counted above, the last included. That calls equals stop
    // shows that nothing is asked again once the answer was to stop.
    for (int stop = 1; stop <= 8; ++stop) {
        SurrenderCount halt{0, stop};
        SurrenderContext s{CountSurrender, &halt};
        EXPECT_EQ(BigModExp(&r, &x, &e, &n, &s), kBigCancelled) << "stop at call " << stop;
        EXPECT_EQ(halt.calls, stop);
    }
    EXPECT_EQ(BigToMethodCode(kBigCancelled), kMethodCancelled);
}

TEST(BigInt, ModExpAllocatesTheSameForAnyExponentLength) {
    // Everything is set up before the loop, so a 2048-bit exponent costs no
    // more allocations than a 64-bit one of the same window width.
    std::mt19937_64 rng(19);
    // Both exponents have their top bit set, so they are exactly 64 and 2048 bits long and both
    // use four-bit windows.
    Big n(RandomBytes(rng, 256, true, true)), x(RandomBytes(rng, 255)), shortE(RandomBytes(rng, 8)),
        longE(RandomBytes(rng, 256)), r;
    ASSERT_EQ(BigModExp(&r, &x, &shortE, &n, nullptr), 0); // r has its words now
    uint64_t before = KvlAllocCount();
    ASSERT_EQ(BigModExp(&r, &x, &shortE, &n, nullptr), 0);
    uint64_t shortCost = KvlAllocCount() - before;
    before = KvlAllocCount();
    ASSERT_EQ(BigModExp(&r, &x, &longE, &n, nullptr), 0);
    EXPECT_EQ(KvlAllocCount() - before, shortCost);
    EXPECT_LE(shortCost, 1u) << "one block for the table and scratch";
}

TEST(BigInt, OutOfMemoryIsReportedAndNothingLeaks) {
    std::mt19937_64 rng(23);
    std::vector<uint8_t> nb = RandomBytes(rng, 64, true, true), xb = RandomBytes(rng, 60);
    size_t blocks = KvlBlocksInUse();
    for (uint64_t fail = 1; fail <= 6; ++fail) {
        {
            Big n(nb), x(xb), e(std::vector<uint8_t>{1, 0, 1}), r;
            // Armed after the operands are built, so that the count starts with the allocations of
            // BigModExp and not with those of the constructors. Zero disarms it.
            KvlSetAllocFailAt(fail);
            int32_t status = BigModExp(&r, &x, &e, &n, nullptr);
            KvlSetAllocFailAt(0);
            // Success is allowed because fail may be larger than the number of allocations made.
            // The inner block has ended before the blocks are counted, so the operands are already
            // released.
            EXPECT_TRUE(status == 0 || status == kBigNoMemory) << status;
        }
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
    EXPECT_EQ(BigToMethodCode(kBigNoMemory), kMethodOutOfMemory);
}

} // namespace
