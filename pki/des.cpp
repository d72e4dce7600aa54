/*
 * Encrypts and decrypts single 8-byte blocks with DES, leaving chaining and padding to callers.
 * DesSetKey has to succeed before DesBlock runs, because it checks the key and expands it into the
 * sixteen 48-bit subkeys that DesBlock reads from the schedule. Bits are handled in 64-bit
 * integers with the first byte on top, so the standard's bit numbering carries over to shifts
 * directly. The slow bit-by-bit permutation serves key setup and the building of lookup tables;
 * the block path itself uses only those tables, which are built once and shared by all schedules.
 */
#include "pki/des.h"

#include "pki/errors.h"
#include "pki/glue.h"

namespace {

// Tables of FIPS 46-3; bit 1 is the most significant bit of the input.
const uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                         14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                         27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIp: kIp moves input bit 58 to place 1, and entry 58 here is 1, which moves it
// back.
const uint8_t kFp[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                         62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                         51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Entries 1 to 28 fill C and the rest fill D. The multiples of 8, the parity bits, do not appear,
// so 64 bits become 56.
const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                          35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                          46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of C and D, so both halves are back at their starting
// position after the last round.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen values from 0 to 15, indexed as row * 16 + column.
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};

// The sixteen weak and semi-weak keys.
const uint64_t kWeakKeys[16] = {
    0x0101010101010101ull, 0xfefefefefefefefeull, 0xe0e0e0e0f1f1f1f1ull, 0x1f1f1f1f0e0e0e0eull,
    0x01fe01fe01fe01feull, 0xfe01fe01fe01fe01ull, 0x1fe01fe00ef10ef1ull, 0xe01fe01ff10ef10eull,
    0x01e001e001f101f1ull, 0xe001e001f101f101ull, 0x1ffe1ffe0efe0efeull, 0xfe1ffe1ffe0efe0eull,
    0x011f011f010e010eull, 0x1f011f010e010e01ull, 0xe0fee0fef1fef1feull, 0xfee0fee0fef1fef1ull,
};

// Output bit i (from the top of an n-bit result) is input bit table[i] of a
// width-bit input.
uint64_t Permute(uint64_t in, const uint8_t *table, int n, int width) {
    // The input must be right-aligned in width bits and table entries must lie in 1..width. Entry
    // 1 of a 56-bit input, for example, is read by a shift of 55.
    uint64_t out = 0;
    for (int i = 0; i < n; ++i) out = out << 1 | ((in >> (width - table[i])) & 1);
    return out;
}

// Byte 0 ends up in the top eight bits whatever the machine's byte order, which makes its high bit
// the tables' bit 1.
uint64_t Load(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}
void Store(uint64_t v, uint8_t *p) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The S-boxes followed by P, one table per box: P is a permutation of bits,
// so P of the eight boxes' outputs is the XOR of P of each box's output in
// its place. Built from kS and kP once.
// The initial and final permutations likewise, by input byte.
struct SpTables {
    uint32_t box[8][64];
    // Entry [i][v] is the permuted block whose byte i, counted from the top, is v and whose other
    // bytes are zero.
    uint64_t ip[8][256], fp[8][256];
    SpTables() {
        for (int i = 0; i < 8; ++i)
            for (uint64_t v = 0; v < 256; ++v) {
                ip[i][v] = Permute(v << (56 - 8 * i), kIp, 64, 64);
                fp[i][v] = Permute(v << (56 - 8 * i), kFp, 64, 64);
            }
        for (int b = 0; b < 8; ++b)
            for (uint32_t six = 0; six < 64; ++six) {
                // The outer two of the six bits choose the row, the inner four the column. For six
                // = 27 (011011) that is row 1, column 13; in box 0 the value there is 5, placed as
                // 0x50000000 before P.
                uint32_t row = (six & 0x20) >> 4 | (six & 1), column = (six >> 1) & 0xf;
                uint32_t placed = static_cast<uint32_t>(kS[b][row * 16 + column]) << (28 - 4 * b);
                box[b][six] = static_cast<uint32_t>(Permute(placed, kP, 32, 32));
            }
    }
};
// The tables are built on the first call; C++ runs this initialization once even when threads race
// to it, and afterwards they are only read.
const SpTables &Sp() {
    static const SpTables tables;
    return tables;
}

// The eight partial results set disjoint bits, because a permutation sends each input bit to its
// own place, so OR joins them.
uint64_t PermuteBytes(const uint64_t (*table)[256], uint64_t in) {
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out |= table[i][(in >> (56 - 8 * i)) & 0xff];
    return out;
}

// The zero case is split off because shifting a 32-bit value right by 32 is undefined.
inline uint32_t Rotl(uint32_t x, unsigned n) { return n == 0 ? x : x << n | x >> (32 - n); }

// E gives box b the six bits 4b .. 4b + 5 of r (counting from 1 at the top,
// bit 0 being bit 32): the top six bits of r rotated left by 4b - 1.
uint32_t Feistel(const SpTables &sp, uint32_t r, uint64_t subkey) {
    uint32_t out = 0;
    for (unsigned b = 0; b < 8; ++b) {
        // For box 0 the rotation is 31, bringing bit 32 to the top followed by bits 1 to 5; for
        // box 1 it is 3, starting at bit 4. The subkey's 48 bits are used six at a time from the
        // top, so the shift runs from 42 down to 0.
        uint32_t six = (Rotl(r, (4 * b + 31) % 32) >> 26) ^ (static_cast<uint32_t>(subkey >> (42 - 6 * b)) & 0x3f);
        out ^= sp.box[b][six];
    }
    return out;
}

} // namespace

// Parity is tested first: a byte of 0x01 has one set bit and passes, 0x03 has two and fails. The
// weak keys are listed with odd parity, so once parity holds, comparing all 64 bits finds them.
int32_t DesCheckKey(const uint8_t key[8]) {
    for (int i = 0; i < 8; ++i)
        if ((__builtin_popcount(key[i]) & 1) == 0) return kPkiWrongKeyAlgorithm;
    uint64_t k = Load(key);
    for (uint64_t weak : kWeakKeys)
        if (k == weak) return kPkiWeakKey;
    return 0;
}

// A rejected key returns the check's error before anything is written to the schedule.
int32_t DesSetKey(DesSchedule *schedule, const uint8_t key[8]) {
    if (int32_t rc = DesCheckKey(key)) return rc;
    uint64_t cd = Permute(Load(key), kPc1, 56, 64);
    // C is the upper 28 bits and D the lower 28. The mask on D matters, since the cast to 32 bits
    // leaves four bits of C above it.
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xfffffff, d = static_cast<uint32_t>(cd) & 0xfffffff;
    for (int round = 0; round < 16; ++round) {
        // Rotations accumulate from round to round, so subkeys have to be derived in order from
        // round 0.
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0xfffffff;
            d = ((d << 1) | (d >> 27)) & 0xfffffff;
        }
        schedule->subkeys[round] = Permute(static_cast<uint64_t>(c) << 28 | d, kPc2, 48, 56);
    }
    PkiZero(&cd, sizeof cd);
    return 0;
}

// The input is loaded whole before anything is stored, so in and out may be the same buffer.
void DesBlock(const DesSchedule *schedule, const uint8_t in[8], uint8_t out[8], bool decrypt) {
    const SpTables &sp = Sp();
    uint64_t x = PermuteBytes(sp.ip, Load(in));
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    for (int round = 0; round < 16; ++round) {
        // Decryption is the same network with the subkeys taken backwards, 15 down to 0.
        uint32_t next = l ^ Feistel(sp, r, schedule->subkeys[decrypt ? 15 - round : round]);
        l = r;
        r = next;
    }
    // The halves go out swapped, r first. This undoes the last round's exchange and is what lets
    // the same loop invert itself when decrypting.
    Store(PermuteBytes(sp.fp, static_cast<uint64_t>(r) << 32 | l), out);
}
