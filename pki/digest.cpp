// MD2, MD5 and SHA-1 over plain contexts, and the method records that wrap
// them for the toolkit.
//
// Update feeds whole blocks straight from the caller's data and copies only a
// partial block into the context, so large aligned inputs are never copied.
// The block functions take a run of blocks at once: the working words stay in
// registers across blocks, and the schedule is wiped once per run.
#include "pki/digest.h"

#include <cstring>

#include "pki/glue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SNV_SHA1_HW 1
#else
#define SNV_SHA1_HW 0
#endif

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLE32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint32_t LoadBE32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void StoreLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreBE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// ---- MD2 --------------------------------------------------------------------

// The substitution table: a permutation of 0..255 built from the digits of pi.
const uint8_t kMd2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  //
    98,  167, 5,   243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, //
    30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  //
    190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, //
    169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  //
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   //
    255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, //
    79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, //
    69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   //
    27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,  //
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  //
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  //
    106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  //
    120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  //
    242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  //
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,  //
};

void Md2Block(Md2Context *c, const uint8_t *block) {
    uint8_t x[48];
    std::memcpy(x, c->state, 16);
    std::memcpy(x + 16, block, 16);
    for (int i = 0; i < 16; ++i) x[32 + i] = static_cast<uint8_t>(c->state[i] ^ block[i]);
    unsigned t = 0;
    for (int round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k) t = x[k] ^= kMd2S[t];
        t = (t + round) & 0xFF;
    }
    std::memcpy(c->state, x, 16);
    // The checksum runs over the message bytes, each step chained to the last.
    uint8_t l = c->checksum[15];
    for (int i = 0; i < 16; ++i) l = c->checksum[i] ^= kMd2S[block[i] ^ l];
    PkiZero(x, sizeof x);
}

// ---- MD5 --------------------------------------------------------------------

#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                               \
    a += f(b, c, d) + (x) + (t);                                                                                       \
    a = Rotl(a, s) + b;

// Each function rewritten with fewer operations than its textbook form.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

void Md5Blocks(uint32_t state[4], const uint8_t *p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        const uint32_t sa = a, sb = b, sc = c, sd = d;
        uint32_t x0 = LoadLE32(p), x1 = LoadLE32(p + 4), x2 = LoadLE32(p + 8), x3 = LoadLE32(p + 12);
        uint32_t x4 = LoadLE32(p + 16), x5 = LoadLE32(p + 20), x6 = LoadLE32(p + 24), x7 = LoadLE32(p + 28);
        uint32_t x8 = LoadLE32(p + 32), x9 = LoadLE32(p + 36), x10 = LoadLE32(p + 40), x11 = LoadLE32(p + 44);
        uint32_t x12 = LoadLE32(p + 48), x13 = LoadLE32(p + 52), x14 = LoadLE32(p + 56), x15 = LoadLE32(p + 60);

        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21)

        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// ---- SHA-1 ------------------------------------------------------------------

// Steps of 20 rounds each; w is the 16-word ring of the message schedule,
// expanded in place from step 16 on.
#define SHA1_W(t)        (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_STEP(f, k, a, b, c, d, e, x)                                                                              \
    e += Rotl(a, 5) + f(b, c, d) + (k) + (x);                                                                          \
    b = Rotl(b, 30);
#define SHA1_LOAD(t) (w[t] = LoadBE32(p + 4 * (t)))

// Five steps rotate the roles of a..e back to where they started.
#define SHA1_FIVE(f, k, t, X)                                                                                          \
    SHA1_STEP(f, k, a, b, c, d, e, X(t))                                                                               \
    SHA1_STEP(f, k, e, a, b, c, d, X((t) + 1))                                                                         \
    SHA1_STEP(f, k, d, e, a, b, c, X((t) + 2))                                                                         \
    SHA1_STEP(f, k, c, d, e, a, b, X((t) + 3))                                                                         \
    SHA1_STEP(f, k, b, c, d, e, a, X((t) + 4))

void Sha1BlocksPortable(uint32_t state[5], const uint8_t *p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        const uint32_t sa = a, sb = b, sc = c, sd = d, se = e;
        SHA1_FIVE(SHA1_F1, 0x5a827999, 0, SHA1_LOAD)
        SHA1_FIVE(SHA1_F1, 0x5a827999, 5, SHA1_LOAD)
        SHA1_FIVE(SHA1_F1, 0x5a827999, 10, SHA1_LOAD)
        SHA1_STEP(SHA1_F1, 0x5a827999, a, b, c, d, e, SHA1_LOAD(15))
        SHA1_STEP(SHA1_F1, 0x5a827999, e, a, b, c, d, SHA1_W(16))
        SHA1_STEP(SHA1_F1, 0x5a827999, d, e, a, b, c, SHA1_W(17))
        SHA1_STEP(SHA1_F1, 0x5a827999, c, d, e, a, b, SHA1_W(18))
        SHA1_STEP(SHA1_F1, 0x5a827999, b, c, d, e, a, SHA1_W(19))
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 20, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 25, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 30, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 35, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 40, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 45, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 50, SHA1_W)
        SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 55, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6, 60, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6, 65, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6, 70, SHA1_W)
        SHA1_FIVE(SHA1_F2, 0xca62c1d6, 75, SHA1_W)
        a += sa;
        b += sb;
        c += sc;
        d += sd;
        e += se;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
    PkiZero(w, sizeof w);
}

#undef SHA1_W
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_STEP
#undef SHA1_LOAD
#undef SHA1_FIVE

#if SNV_SHA1_HW

// The SHA instructions keep a, b, c, d in one register (a in the top lane)
// and e in the top lane of another; each sha1rnds4 runs four rounds. The
// schedule is four registers of four words, each group of four words made
// from the four groups before it.
__attribute__((target("sha,sse4.1"))) void Sha1BlocksHardware(uint32_t state[5], const uint8_t *p, size_t blocks) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, p += 64) {
        const __m128i savedAbcd = abcd;
        const __m128i savedE = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), swap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), swap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), swap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), swap);
        __m128i e1;

        // Group g works on schedule words 4g..4g+3 (register cur) and then
        // makes words 4g+16..4g+19 into the same register. The round function
        // changes every five groups, so it must be a constant at each use.
#define SHA1_GROUP_FIRST(fn, cur, n1, n2, n3)                                                                          \
    e0 = _mm_add_epi32(e0, cur);                                                                                       \
    e1 = abcd;                                                                                                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e0, fn);                                                                          \
    cur = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(cur, n1), n2), n3);
// `saved` holds a, b, c, d from the start of the previous group: its a,
// rotated, is this group's e. `other` keeps this group's start for the next.
#define SHA1_GROUP(fn, cur, n1, n2, n3, saved, other, expand)                                                          \
    saved = _mm_sha1nexte_epu32(saved, cur);                                                                           \
    other = abcd;                                                                                                      \
    abcd = _mm_sha1rnds4_epu32(abcd, saved, fn);                                                                       \
    if (expand) cur = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(cur, n1), n2), n3);

        SHA1_GROUP_FIRST(0, m0, m1, m2, m3)          // 0
        SHA1_GROUP(0, m1, m2, m3, m0, e1, e0, true)  // 1
        SHA1_GROUP(0, m2, m3, m0, m1, e0, e1, true)  // 2
        SHA1_GROUP(0, m3, m0, m1, m2, e1, e0, true)  // 3
        SHA1_GROUP(0, m0, m1, m2, m3, e0, e1, true)  // 4
        SHA1_GROUP(1, m1, m2, m3, m0, e1, e0, true)  // 5
        SHA1_GROUP(1, m2, m3, m0, m1, e0, e1, true)  // 6
        SHA1_GROUP(1, m3, m0, m1, m2, e1, e0, true)  // 7
        SHA1_GROUP(1, m0, m1, m2, m3, e0, e1, true)  // 8
        SHA1_GROUP(1, m1, m2, m3, m0, e1, e0, true)  // 9
        SHA1_GROUP(2, m2, m3, m0, m1, e0, e1, true)  // 10
        SHA1_GROUP(2, m3, m0, m1, m2, e1, e0, true)  // 11
        SHA1_GROUP(2, m0, m1, m2, m3, e0, e1, true)  // 12
        SHA1_GROUP(2, m1, m2, m3, m0, e1, e0, true)  // 13
        SHA1_GROUP(2, m2, m3, m0, m1, e0, e1, true)  // 14
        SHA1_GROUP(3, m3, m0, m1, m2, e1, e0, true)  // 15
        SHA1_GROUP(3, m0, m1, m2, m3, e0, e1, false) // 16
        SHA1_GROUP(3, m1, m2, m3, m0, e1, e0, false) // 17
        SHA1_GROUP(3, m2, m3, m0, m1, e0, e1, false) // 18
        SHA1_GROUP(3, m3, m0, m1, m2, e1, e0, false) // 19
#undef SHA1_GROUP_FIRST
#undef SHA1_GROUP

        // e0 holds the start of the last group; its a, rotated, is the new e.
        e0 = _mm_sha1nexte_epu32(e0, savedE);
        abcd = _mm_add_epi32(abcd, savedAbcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Without the SHA instructions: the message schedule four words at a time in
// vector registers, each group of four already with its round constant
// added, and the eighty rounds in general registers reading them. Words
// 16 to 31 follow the defining recurrence, whose newest word needs the
// oldest of its own group (w[t+3] takes w[t]): the group is made with a zero
// there, then its last lane gets that word's part. From word 32 on, the
// equivalent recurrence w[t] = rotl2(w[t-6] ^ w[t-16] ^ w[t-28] ^ w[t-32])
// reaches back at least six words, so whole groups are made at once.
__attribute__((target("avx,bmi,bmi2"))) inline __m128i Rotl32x4(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Compiled for AVX, so that the vector code has its three-operand form and
// never mixes with the older encoding, and for BMI1 and BMI2: rotations
// that keep their source (rorx) and and-not save the register copies that
// take a third of the portable rounds' instructions.
__attribute__((target("avx,bmi,bmi2"))) void Sha1BlocksVector(uint32_t state[5], const uint8_t *p, size_t blocks) {
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i k[4] = {_mm_set1_epi32(0x5a827999), _mm_set1_epi32(0x6ed9eba1),
                          _mm_set1_epi32(static_cast<int>(0x8f1bbcdc)), _mm_set1_epi32(static_cast<int>(0xca62c1d6))};
    // The schedules of a few blocks are made before their rounds run, so
    // that the rounds read words stored well before (a load of one word
    // right after the store of its group waits for the store to complete).
    constexpr size_t kBatch = 4;
    alignas(16) uint32_t wks[kBatch][80];
    __m128i w[20];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    while (blocks != 0) {
        const size_t batch = blocks < kBatch ? blocks : kBatch;
        for (size_t n = 0; n < batch; ++n) {
            uint32_t *wk = wks[n];
            const uint8_t *q = p + 64 * n;
            for (int g = 0; g < 4; ++g) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * g)), swap);
                _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * g), _mm_add_epi32(w[g], k[0]));
            }
#pragma GCC unroll 4
            for (int g = 4; g < 8; ++g) {
                const __m128i x = _mm_xor_si128(_mm_xor_si128(w[g - 4], _mm_alignr_epi8(w[g - 3], w[g - 4], 8)),
                                                _mm_xor_si128(w[g - 2], _mm_srli_si128(w[g - 1], 4)));
                w[g] = _mm_xor_si128(Rotl32x4(x, 1), Rotl32x4(_mm_slli_si128(x, 12), 2));
                _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * g), _mm_add_epi32(w[g], k[g / 5]));
            }
#pragma GCC unroll 12
            for (int g = 8; g < 20; ++g) {
                const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(w[g - 1], w[g - 2], 8), w[g - 4]),
                                                _mm_xor_si128(w[g - 7], w[g - 8]));
                w[g] = Rotl32x4(x, 2);
                _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * g), _mm_add_epi32(w[g], k[g / 5]));
            }
        }
        // The rounds read the words back from memory, one operand each, rather
        // than have the compiler take them out of the vector registers.
        __asm__ volatile("" : : "r"(wks) : "memory");
        p += 64 * batch;
        blocks -= batch;
        for (size_t n = 0; n < batch; ++n) {
            const uint32_t *wk = wks[n];
            const uint32_t sa = a, sb = b, sc = c, sd = d, se = e;
#define SHA1_VSTEP(f, a, b, c, d, e, t)                                                                                \
    e += Rotl(a, 5) + f(b, c, d) + wk[t];                                                                              \
    b = Rotl(b, 30);
#define SHA1_VFIVE(f, t)                                                                                               \
    SHA1_VSTEP(f, a, b, c, d, e, t)                                                                                    \
    SHA1_VSTEP(f, e, a, b, c, d, (t) + 1)                                                                              \
    SHA1_VSTEP(f, d, e, a, b, c, (t) + 2)                                                                              \
    SHA1_VSTEP(f, c, d, e, a, b, (t) + 3)                                                                              \
    SHA1_VSTEP(f, b, c, d, e, a, (t) + 4)
#define SHA1_VF1(b, c, d) (((b) & (c)) + (~(b) & (d)))
#define SHA1_VF2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_VF3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
            SHA1_VFIVE(SHA1_VF1, 0)
            SHA1_VFIVE(SHA1_VF1, 5) SHA1_VFIVE(SHA1_VF1, 10) SHA1_VFIVE(SHA1_VF1, 15) SHA1_VFIVE(SHA1_VF2, 20)
                SHA1_VFIVE(SHA1_VF2, 25) SHA1_VFIVE(SHA1_VF2, 30) SHA1_VFIVE(SHA1_VF2, 35) SHA1_VFIVE(SHA1_VF3, 40)
                    SHA1_VFIVE(SHA1_VF3, 45) SHA1_VFIVE(SHA1_VF3, 50) SHA1_VFIVE(SHA1_VF3, 55) SHA1_VFIVE(SHA1_VF2, 60)
                        SHA1_VFIVE(SHA1_VF2, 65) SHA1_VFIVE(SHA1_VF2, 70) SHA1_VFIVE(SHA1_VF2, 75)
#undef SHA1_VSTEP
#undef SHA1_VFIVE
#undef SHA1_VF1
#undef SHA1_VF2
#undef SHA1_VF3
                            a += sa;
            b += sb;
            c += sc;
            d += sd;
            e += se;
        }
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
    PkiZero(wks, sizeof wks);
    PkiZero(w, sizeof w);
}

// AVX with the system saving its registers, BMI1 and BMI2.
bool DetectSha1Vector() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool avx = (ecx & (1u << 28)) != 0, osxsave = (ecx & (1u << 27)) != 0;
    if (!avx || !osxsave) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 3)) != 0 && (ebx & (1u << 8)) != 0;
}

bool DetectSha1Hardware() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0, sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#endif

using Sha1BlocksFn = void (*)(uint32_t state[5], const uint8_t *p, size_t blocks);

struct Sha1Dispatch {
    bool hardware = false;
    bool vector = false;
    Sha1BlocksFn blocks = Sha1BlocksPortable;
    Sha1Dispatch() {
#if SNV_SHA1_HW
        hardware = DetectSha1Hardware();
        vector = DetectSha1Vector();
        // The vector schedule is offered but not chosen: on the loaded
        // machine it was measured on, its time against the portable rounds
        // swung both ways from run to run (see the digest benchmark), so it
        // stays a path that tests and benchmarks select.
        if (hardware) blocks = Sha1BlocksHardware;
#endif
    }
};

Sha1Dispatch &Sha1Paths() {
    static Sha1Dispatch d;
    return d;
}

// ---- shared block buffering -------------------------------------------------

// Fills the partial block first, then runs whole blocks straight from the
// input, then keeps the tail. `used` is the number of bytes already buffered.
template <size_t Block, typename Run>
void Buffered(uint8_t *buffer, size_t used, const uint8_t *in, size_t n, Run run) {
    if (used != 0) {
        size_t take = Block - used;
        if (n < take) {
            PkiMemCopy(buffer + used, in, n);
            return;
        }
        PkiMemCopy(buffer + used, in, take);
        run(buffer, 1);
        in += take;
        n -= take;
    }
    if (n >= Block) {
        run(in, n / Block);
        in += n - n % Block;
        n %= Block;
    }
    PkiMemCopy(buffer, in, n);
}

// The ending of the 64-byte-block digests: 0x80, zero bytes up to 56 mod 64,
// then the 8-byte length field, already in the digest's byte order.
template <typename Ctx>
void PadWithLength(Ctx *c, size_t used, const uint8_t length[8], void (*update)(Ctx *, const void *, size_t)) {
    uint8_t tail[72] = {0x80};
    const size_t padding = (used < 56 ? 56 : 120) - used;
    PkiMemCopy(tail + padding, length, 8);
    update(c, tail, padding + 8);
    PkiZero(tail, sizeof tail);
}

template <typename Ctx> void OneShot(const void *data, size_t n, uint8_t *out, void (*init)(Ctx *),
                                     void (*update)(Ctx *, const void *, size_t), void (*final)(Ctx *, uint8_t *)) {
    Ctx c;
    init(&c);
    update(&c, data, n);
    final(&c, out);
    PkiZero(&c, sizeof c);
}

} // namespace

// ---- raw interfaces -----------------------------------------------------------

void Md2Init(Md2Context *c) { PkiMemSet(c, 0, sizeof *c); }

void Md2Update(Md2Context *c, const void *data, size_t n) {
    const size_t used = c->count;
    c->count = static_cast<uint32_t>((used + n) % 16);
    Buffered<16>(c->buffer, used, static_cast<const uint8_t *>(data), n, [c](const uint8_t *p, size_t blocks) {
        for (; blocks != 0; --blocks, p += 16) Md2Block(c, p);
    });
}

void Md2Final(Md2Context *c, uint8_t out[kMd2Size]) {
    uint8_t pad[16];
    const uint8_t v = static_cast<uint8_t>(16 - c->count);
    PkiMemSet(pad, v, v);
    Md2Update(c, pad, v);
    uint8_t checksum[16];
    PkiMemCopy(checksum, c->checksum, 16);
    Md2Update(c, checksum, 16);
    PkiMemCopy(out, c->state, 16);
    PkiZero(pad, sizeof pad);
    PkiZero(checksum, sizeof checksum);
    Md2Init(c);
}

void Md2Digest(const void *data, size_t n, uint8_t out[kMd2Size]) {
    OneShot(data, n, out, Md2Init, Md2Update, Md2Final);
}

void Md5Init(Md5Context *c) {
    PkiMemSet(c, 0, sizeof *c);
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
}

void Md5Update(Md5Context *c, const void *data, size_t n) {
    const size_t used = (c->count[0] >> 3) & 63;
    const uint64_t bits = (static_cast<uint64_t>(c->count[1]) << 32 | c->count[0]) + (static_cast<uint64_t>(n) << 3);
    c->count[0] = static_cast<uint32_t>(bits);
    c->count[1] = static_cast<uint32_t>(bits >> 32);
    Buffered<64>(c->buffer, used, static_cast<const uint8_t *>(data), n,
                 [c](const uint8_t *p, size_t blocks) { Md5Blocks(c->state, p, blocks); });
}

void Md5Final(Md5Context *c, uint8_t out[kMd5Size]) {
    uint8_t length[8];
    StoreLE32(length, c->count[0]);
    StoreLE32(length + 4, c->count[1]);
    PadWithLength(c, (c->count[0] >> 3) & 63, length, Md5Update);
    for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, c->state[i]);
    Md5Init(c);
}

void Md5Digest(const void *data, size_t n, uint8_t out[kMd5Size]) {
    OneShot(data, n, out, Md5Init, Md5Update, Md5Final);
}

void Sha1Init(Sha1Context *c) {
    PkiMemSet(c, 0, sizeof *c);
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
    c->state[4] = 0xc3d2e1f0;
}

void Sha1Update(Sha1Context *c, const void *data, size_t n) {
    const size_t used = c->count[1] & 63;
    const uint64_t bytes = (static_cast<uint64_t>(c->count[0]) << 32 | c->count[1]) + n;
    c->count[0] = static_cast<uint32_t>(bytes >> 32);
    c->count[1] = static_cast<uint32_t>(bytes);
    const Sha1BlocksFn run = Sha1Paths().blocks;
    Buffered<64>(c->buffer, used, static_cast<const uint8_t *>(data), n,
                 [c, run](const uint8_t *p, size_t blocks) { run(c->state, p, blocks); });
}

void Sha1Final(Sha1Context *c, uint8_t out[kSha1Size]) {
    // The length field counts bits, so the byte count is shifted by three.
    uint8_t length[8];
    StoreBE32(length, c->count[0] << 3 | c->count[1] >> 29);
    StoreBE32(length + 4, c->count[1] << 3);
    PadWithLength(c, c->count[1] & 63, length, Sha1Update);
    for (int i = 0; i < 5; ++i) StoreBE32(out + 4 * i, c->state[i]);
    Sha1Init(c);
}

void Sha1Digest(const void *data, size_t n, uint8_t out[kSha1Size]) {
    OneShot(data, n, out, Sha1Init, Sha1Update, Sha1Final);
}

bool Sha1HardwareAvailable(void) { return Sha1Paths().hardware; }

bool Sha1SelectPath(Sha1Path path) {
    Sha1Dispatch &d = Sha1Paths();
    if (path == kSha1Portable) {
        d.blocks = Sha1BlocksPortable;
        return true;
    }
#if SNV_SHA1_HW
    if (path == kSha1Hardware && d.hardware) {
        d.blocks = Sha1BlocksHardware;
        return true;
    }
    if (path == kSha1Vector && d.vector) {
        d.blocks = Sha1BlocksVector;
        return true;
    }
#endif
    return false;
}

bool Sha1VectorAvailable(void) { return Sha1Paths().vector; }

Sha1Path Sha1ActivePath(void) {
    const Sha1BlocksFn active = Sha1Paths().blocks;
#if SNV_SHA1_HW
    if (active == Sha1BlocksHardware) return kSha1Hardware;
    if (active == Sha1BlocksVector) return kSha1Vector;
#endif
    (void)active;
    return kSha1Portable;
}

// ---- method records -----------------------------------------------------------

namespace {

template <typename Ctx, uint32_t Out, void (*Init)(Ctx *), void (*Update)(Ctx *, const void *, size_t),
          void (*Final)(Ctx *, uint8_t *)>
struct DigestMethod {
    static int ContextSize(uint32_t *size, const void *) {
        *size = sizeof(Ctx);
        return 0;
    }
    static int MethodInit(void *context, const void *, const SurrenderContext *) {
        Init(static_cast<Ctx *>(context));
        return 0;
    }
    static int MethodUpdate(void *context, uint8_t *, uint32_t *, uint32_t, const uint8_t *in, uint32_t n,
                            const SurrenderContext *) {
        Update(static_cast<Ctx *>(context), in, n);
        return 0;
    }
    // The room is checked before anything is touched, so a caller can retry
    // with a larger buffer. SHA-1 gives the out length only on success; the
    // 16-byte digests give it before the check.
    static int MethodFinal(void *context, uint8_t *out, uint32_t *outLength, uint32_t room, const SurrenderContext *) {
        if (Out == 16) *outLength = Out;
        if (room < Out) return kMethodOutputTooSmall;
        Final(static_cast<Ctx *>(context), out);
        *outLength = Out;
        return 0;
    }
    static int OutputSize(uint32_t *size, uint32_t, const void *) {
        *size = Out;
        return 0;
    }
    static constexpr AlgorithmMethod kRecord = {ContextSize, MethodInit, MethodUpdate, MethodFinal,
                                                OutputSize,  nullptr,    nullptr};
};

} // namespace

const AlgorithmMethod AlgorithmMethodMd2 = DigestMethod<Md2Context, kMd2Size, Md2Init, Md2Update, Md2Final>::kRecord;
const AlgorithmMethod AlgorithmMethodMd5 = DigestMethod<Md5Context, kMd5Size, Md5Init, Md5Update, Md5Final>::kRecord;
const AlgorithmMethod AlgorithmMethodSha1 =
    DigestMethod<Sha1Context, kSha1Size, Sha1Init, Sha1Update, Sha1Final>::kRecord;
