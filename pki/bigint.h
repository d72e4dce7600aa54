// Multi-precision unsigned integers for the RSA operations.
//
// A BigInt keeps its words least significant first. A value always has at
// least one used word once written (zero is one zero word); the used count
// excludes high zero words. A zero-initialised record reads as zero. Growing
// a BigInt moves its words to a new block and wipes the old one; BigClear
// wipes and frees the words. Results may alias operands.
//
// Words are 64 bits wide, products 128 bits. Every function answers 0 or a
// code: kBigNoMemory, the bad-argument codes, kBigEvenModulus, or
// kBigOutputTooSmall.
#pragma once

#include <cstdint>

struct SurrenderContext;

typedef uint64_t BigWord;

struct BigInt {
    int32_t allocated; // words in the block
    uint32_t used;     // significant words
    BigWord *words;
};

enum : int32_t {
    kBigNoMemory = 256,
    kBigBadArgument = 257,
    kBigNegative = 258, // a subtraction would go below zero
    kBigDivideByZero = 259,
    kBigNoInverse = 260,
    kBigTooLarge = 261, // beyond the sizes this code is made for
    kBigEvenModulus = 263,
    kBigOutputTooSmall = 268,
    kBigCancelled = 269, // the surrender function asked to stop
};

// Longest operand, in bits. RSA keys stop at 2048 bits; products and the
// private-key arithmetic need room above that.
constexpr uint32_t kBigMaxBits = 16384;

void BigInit(BigInt *b);
void BigClear(BigInt *b);
int32_t BigCopy(BigInt *r, const BigInt *a);
int32_t BigSetWord(BigInt *r, BigWord w);

// Big-endian bytes to a value; leading zero bytes are dropped.
int32_t BigFromOctets(BigInt *r, const uint8_t *bytes, uint32_t length);
// Exactly length bytes, right-aligned with zero bytes on the left;
// kBigOutputTooSmall when room is smaller than length or the value needs more
// than length bytes.
int32_t BigToOctets(uint8_t *out, uint32_t length, uint32_t room, const BigInt *a);
// Bytes the value needs (1 for zero).
uint32_t BigByteLength(const BigInt *a);
// Index of the highest set bit plus one; 1 for zero.
uint32_t BigBitLength(const BigInt *a);
bool BigIsZero(const BigInt *a);
bool BigIsOdd(const BigInt *a);

int BigCompare(const BigInt *a, const BigInt *b); // -1, 0, 1
int BigCompareWord(const BigInt *a, BigWord w);
int32_t BigAdd(BigInt *r, const BigInt *a, const BigInt *b);
int32_t BigSubtract(BigInt *r, const BigInt *a, const BigInt *b); // kBigNegative when a < b
int32_t BigAddWord(BigInt *r, const BigInt *a, BigWord w);
int32_t BigSubtractWord(BigInt *r, const BigInt *a, BigWord w);
int32_t BigShiftLeft(BigInt *r, const BigInt *a, uint32_t bits);
int32_t BigShiftRight(BigInt *r, const BigInt *a, uint32_t bits);
int32_t BigMultiply(BigInt *r, const BigInt *a, const BigInt *b);
int32_t BigSquare(BigInt *r, const BigInt *a);
// Quotient and remainder; either output may be null.
int32_t BigDivide(BigInt *quotient, BigInt *remainder, const BigInt *a, const BigInt *b);
int32_t BigReduce(BigInt *r, const BigInt *a, const BigInt *n);
int32_t BigModMultiply(BigInt *r, const BigInt *a, const BigInt *b, const BigInt *n);
// a^-1 mod n; kBigNoInverse when a and n share a factor.
int32_t BigModInverse(BigInt *r, const BigInt *a, const BigInt *n);
int32_t BigGcd(BigInt *r, const BigInt *a, const BigInt *b);

// The word m with n's lowest word times m equal to -1 modulo 2^64;
// kBigEvenModulus for an even modulus.
int32_t BigMontgomerySetup(BigWord *m, const BigInt *n);
// a * b * 2^(-64k) mod n, k the words of n; a and b below n.
int32_t BigMontgomeryMultiply(BigInt *r, const BigInt *a, const BigInt *b, const BigInt *n, BigWord m);
int32_t BigMontgomerySquare(BigInt *r, const BigInt *a, const BigInt *n, BigWord m);

// base^exponent mod n for an odd n, over Montgomery products with a fixed
// window. The surrender function (may be null) is asked before the work, as
// each table entry is made and once per window; a nonzero answer stops with
// kBigCancelled. Everything the work needs is allocated before it starts and
// wiped after it.
int32_t BigModExp(BigInt *r, const BigInt *base, const BigInt *exponent, const BigInt *n,
                  const SurrenderContext *surrender);
// Window width for an exponent of this many bits.
uint32_t BigWindowBits(uint32_t exponentBits);

// Products use the processor's mulx and its two carry chains where it has
// them. Tests turn that off (false) to check the plain kernel beside it, and
// on again; answers whether it was in use.
bool BigUseCarryChains(bool on);

// A BigInt code as a method code: memory 128, even modulus 7, output room 10,
// cancelled 1, any other bad argument 5.
int32_t BigToMethodCode(int32_t code);
