#include "pki/bigint.h"

#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "pki/algorithm_method.h"
#include "pki/glue.h"

typedef unsigned __int128 BigWide;

namespace {

constexpr uint32_t kMaxWords = kBigMaxBits / 64;

// ---- kernels on word arrays ---------------------------------------------------
// Lengths are in words; arrays are least significant word first.

uint32_t Normalized(const BigWord *w, uint32_t n) {
    while (n > 1 && w[n - 1] == 0) --n;
    return n;
}

int CompareWords(const BigWord *a, const BigWord *b, uint32_t n) {
    for (uint32_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// r = a + b over n words; answers the carry out.
BigWord AddWords(BigWord *r, const BigWord *a, const BigWord *b, uint32_t n) {
    BigWord carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        BigWide s = static_cast<BigWide>(a[i]) + b[i] + carry;
        r[i] = static_cast<BigWord>(s);
        carry = static_cast<BigWord>(s >> 64);
    }
    return carry;
}

// r = a - b over n words; answers the borrow out.
BigWord SubtractWords(BigWord *r, const BigWord *a, const BigWord *b, uint32_t n) {
    BigWord borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        BigWord x = a[i], y = b[i];
        BigWord d = x - y - borrow;
        borrow = (x < y) || (x - y < borrow) ? 1 : 0;
        r[i] = d;
    }
    return borrow;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has mulx (BMI2) and the two carry chains of adcx and
// adox (ADX): with them a word's product adds in without waiting on the
// carry of the word before.
bool ProcessorHasCarryChains() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}
bool gCarryChains = ProcessorHasCarryChains();

// r[0..n) += a[0..n) * w, n = 4 groups + tail; answers the word carried
// out. The low halves add to r along CF, the high halves to the next word
// along OF; the loops' own steps (lea, mov, jrcxz) touch neither flag.
BigWord AddMulWordChains(BigWord *r, const BigWord *a, size_t groups, size_t tail, BigWord w) {
    BigWord hi, lo, zero, carry = 0;
    __asm__ volatile("xorl %k[zero], %k[zero]\n\t" // clears CF and OF
                     "jrcxz 2f\n\t"
                     "1:\n\t"
                     "mulxq (%[a]), %[lo], %[hi]\n\t"
                     "adcxq (%[r]), %[lo]\n\t"
                     "adoxq %[carry], %[lo]\n\t"
                     "movq %[lo], (%[r])\n\t"
                     "mulxq 8(%[a]), %[lo], %[carry]\n\t"
                     "adcxq 8(%[r]), %[lo]\n\t"
                     "adoxq %[hi], %[lo]\n\t"
                     "movq %[lo], 8(%[r])\n\t"
                     "mulxq 16(%[a]), %[lo], %[hi]\n\t"
                     "adcxq 16(%[r]), %[lo]\n\t"
                     "adoxq %[carry], %[lo]\n\t"
                     "movq %[lo], 16(%[r])\n\t"
                     "mulxq 24(%[a]), %[lo], %[carry]\n\t"
                     "adcxq 24(%[r]), %[lo]\n\t"
                     "adoxq %[hi], %[lo]\n\t"
                     "movq %[lo], 24(%[r])\n\t"
                     "leaq 32(%[a]), %[a]\n\t"
                     "leaq 32(%[r]), %[r]\n\t"
                     "leaq -1(%[n]), %[n]\n\t"
                     "jrcxz 2f\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "movq %[tail], %[n]\n\t"
                     "jrcxz 4f\n\t"
                     "3:\n\t"
                     "mulxq (%[a]), %[lo], %[hi]\n\t"
                     "adcxq (%[r]), %[lo]\n\t"
                     "adoxq %[carry], %[lo]\n\t"
                     "movq %[lo], (%[r])\n\t"
                     "movq %[hi], %[carry]\n\t"
                     "leaq 8(%[a]), %[a]\n\t"
                     "leaq 8(%[r]), %[r]\n\t"
                     "leaq -1(%[n]), %[n]\n\t"
                     "jrcxz 4f\n\t"
                     "jmp 3b\n\t"
                     "4:\n\t"
                     // The last high half takes both carries; the sum fits a word.
                     "adcxq %[zero], %[carry]\n\t"
                     "adoxq %[zero], %[carry]\n\t"
                     : [r] "+r"(r), [a] "+r"(a), [n] "+c"(groups), [carry] "+r"(carry), [hi] "=&r"(hi), [lo] "=&r"(lo),
                       [zero] "=&r"(zero)
                     : "d"(w), [tail] "r"(tail)
                     : "cc", "memory");
    return carry;
}
#endif

// r[0..n) += a[0..n) * w; answers the word carried out. Four words a step:
// the products are independent, only the carry chains them.
BigWord AddMulWord(BigWord *r, const BigWord *a, uint32_t n, BigWord w) {
    BigWord carry = 0;
    uint32_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (gCarryChains) return AddMulWordChains(r, a, n / 4, n % 4, w);
#endif
    for (; i + 4 <= n; i += 4) {
        BigWide p0 = static_cast<BigWide>(a[i]) * w + r[i] + carry;
        BigWide p1 = static_cast<BigWide>(a[i + 1]) * w + r[i + 1];
        BigWide p2 = static_cast<BigWide>(a[i + 2]) * w + r[i + 2];
        BigWide p3 = static_cast<BigWide>(a[i + 3]) * w + r[i + 3];
        r[i] = static_cast<BigWord>(p0);
        p1 += static_cast<BigWord>(p0 >> 64);
        r[i + 1] = static_cast<BigWord>(p1);
        p2 += static_cast<BigWord>(p1 >> 64);
        r[i + 2] = static_cast<BigWord>(p2);
        p3 += static_cast<BigWord>(p2 >> 64);
        r[i + 3] = static_cast<BigWord>(p3);
        carry = static_cast<BigWord>(p3 >> 64);
    }
    for (; i < n; ++i) {
        BigWide p = static_cast<BigWide>(a[i]) * w + r[i] + carry;
        r[i] = static_cast<BigWord>(p);
        carry = static_cast<BigWord>(p >> 64);
    }
    return carry;
}

// r[0..na+nb) = a * b; r must not overlap a or b.
void MultiplyWords(BigWord *r, const BigWord *a, uint32_t na, const BigWord *b, uint32_t nb) {
    for (uint32_t i = 0; i < na + nb; ++i) r[i] = 0;
    for (uint32_t i = 0; i < nb; ++i) r[i + na] = AddMulWord(r + i, a, na, b[i]);
}

// r[0..2n) = a * a; r must not overlap a. The cross products are formed once
// and doubled, which saves nearly half the multiplications of a product.
void SquareWords(BigWord *r, const BigWord *a, uint32_t n) {
    for (uint32_t i = 0; i < 2 * n; ++i) r[i] = 0;
    for (uint32_t i = 0; i + 1 < n; ++i) r[n + i] = AddMulWord(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    // Double the cross products, then add the squares of each word.
    BigWord top = 0;
    for (uint32_t i = 0; i < 2 * n; ++i) {
        BigWord w = r[i];
        r[i] = (w << 1) | top;
        top = w >> 63;
    }
    BigWord carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        BigWide sq = static_cast<BigWide>(a[i]) * a[i];
        BigWide lo = static_cast<BigWide>(r[2 * i]) + static_cast<BigWord>(sq) + carry;
        r[2 * i] = static_cast<BigWord>(lo);
        BigWide hi =
            static_cast<BigWide>(r[2 * i + 1]) + static_cast<BigWord>(sq >> 64) + static_cast<BigWord>(lo >> 64);
        r[2 * i + 1] = static_cast<BigWord>(hi);
        carry = static_cast<BigWord>(hi >> 64);
    }
}

// Montgomery reduction of t[0..2k), with one more word t[2k] of scratch:
// r[0..k) = t * 2^(-64k) mod n for t below n * 2^(64k). t is destroyed.
void ReduceWords(BigWord *r, BigWord *t, const BigWord *n, uint32_t k, BigWord m) {
    BigWord extra = 0;
    for (uint32_t i = 0; i < k; ++i) {
        BigWord c = AddMulWord(t + i, n, k, t[i] * m);
        BigWide s = static_cast<BigWide>(t[i + k]) + c + extra;
        t[i + k] = static_cast<BigWord>(s);
        extra = static_cast<BigWord>(s >> 64);
    }
    // The result is below 2n: one conditional subtraction brings it below n.
    if (extra != 0 || CompareWords(t + k, n, k) >= 0) SubtractWords(r, t + k, n, k);
    else
        for (uint32_t i = 0; i < k; ++i) r[i] = t[i + k];
}

// r = a * b * 2^(-64k) mod n; t has 2k + 1 words. r may alias a or b.
void MontMulWords(BigWord *r, const BigWord *a, const BigWord *b, const BigWord *n, uint32_t k, BigWord m, BigWord *t) {
    MultiplyWords(t, a, k, b, k);
    ReduceWords(r, t, n, k, m);
}

void MontSquareWords(BigWord *r, const BigWord *a, const BigWord *n, uint32_t k, BigWord m, BigWord *t) {
    SquareWords(t, a, k);
    ReduceWords(r, t, n, k, m);
}

// Inverse of an odd word modulo 2^64 by Newton steps: a is its own inverse
// modulo 8, and each step doubles the number of correct low bits.
BigWord InverseWord(BigWord a) {
    BigWord x = a; // correct to 3 bits
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

// (top, next) / divisor and its remainder, top at most the divisor (whose
// top bit is set): the quotient may then need one bit more than a word.
void EstimateQuotient(BigWord top, BigWord next, BigWord divisor, BigWide *quotient, BigWide *remainder) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (top < divisor) {
        // The quotient fits a word: the processor's own division, not the
        // library's 128-bit one.
        BigWord q, rem;
        __asm__("divq %[d]" : "=a"(q), "=d"(rem) : "a"(next), "d"(top), [d] "rm"(divisor) : "cc");
        *quotient = q;
        *remainder = rem;
        return;
    }
#endif
    BigWide num = (static_cast<BigWide>(top) << 64) | next;
    *quotient = num / divisor;
    *remainder = num - *quotient * divisor;
}

// r[0..n) -= a[0..n) * w; answers the word borrowed beyond r's top. The
// high half of a product and the borrow of the subtraction never overflow
// a word together.
BigWord SubMulWord(BigWord *r, const BigWord *a, uint32_t n, BigWord w) {
    BigWord borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        BigWide p = static_cast<BigWide>(a[i]) * w + borrow;
        BigWord lo = static_cast<BigWord>(p), x = r[i];
        r[i] = x - lo;
        borrow = static_cast<BigWord>(p >> 64) + (x < lo ? 1 : 0);
    }
    return borrow;
}

unsigned LeadingZeros(BigWord w) { return w == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(w)); }

// Long division: q[0..nu-nv+1) and r[0..nv) from u[0..nu) and v[0..nv), with
// v's top word nonzero and nu >= nv. scratch has nu + 1 + nv words. q or r
// may be null.
void DivideWords(BigWord *q, BigWord *r, const BigWord *u, uint32_t nu, const BigWord *v, uint32_t nv,
                 BigWord *scratch) {
    BigWord *un = scratch;          // nu + 1 words
    BigWord *vn = scratch + nu + 1; // nv words
    unsigned s = LeadingZeros(v[nv - 1]);
    // Normalise so that the divisor's top bit is set: quotient estimates from
    // the top two words are then off by at most two.
    for (uint32_t i = nv; i-- > 0;) vn[i] = (v[i] << s) | (s != 0 && i > 0 ? v[i - 1] >> (64 - s) : 0);
    un[nu] = s != 0 ? u[nu - 1] >> (64 - s) : 0;
    for (uint32_t i = nu; i-- > 0;) un[i] = (u[i] << s) | (s != 0 && i > 0 ? u[i - 1] >> (64 - s) : 0);

    if (nv == 1) {
        // The top word holds only the bits shifted out, below the divisor.
        BigWord rem = un[nu];
        for (uint32_t j = nu; j-- > 0;) {
            BigWide num = (static_cast<BigWide>(rem) << 64) | un[j];
            BigWord qw = static_cast<BigWord>(num / vn[0]);
            rem = static_cast<BigWord>(num - static_cast<BigWide>(qw) * vn[0]);
            if (q != nullptr) q[j] = qw;
        }
        if (r != nullptr) r[0] = rem >> s;
        return;
    }

    for (uint32_t j = nu - nv + 1; j-- > 0;) {
        BigWide qhat, rhat;
        EstimateQuotient(un[j + nv], un[j + nv - 1], vn[nv - 1], &qhat, &rhat);
        while (qhat >> 64 != 0 || qhat * vn[nv - 2] > ((rhat << 64) | un[j + nv - 2])) {
            --qhat;
            rhat += vn[nv - 1];
            if (rhat >> 64 != 0) break;
        }
        // Multiply and subtract.
        BigWord qw = static_cast<BigWord>(qhat);
        BigWord carry = SubMulWord(un + j, vn, nv, qw);
        BigWord x = un[j + nv];
        BigWord borrow = x < carry ? 1 : 0;
        un[j + nv] = x - carry;
        if (borrow != 0) {
            // The estimate was one too large: add the divisor back.
            --qw;
            BigWord c = AddWords(un + j, un + j, vn, nv);
            un[j + nv] += c;
        }
        if (q != nullptr) q[j] = qw;
    }
    if (r != nullptr)
        for (uint32_t i = 0; i < nv; ++i) r[i] = (un[i] >> s) | (s != 0 ? un[i + 1] << (64 - s) : 0);
}

// ---- storage ----------------------------------------------------------------

void WipeWords(BigWord *w, uint32_t n) { PkiZero(w, static_cast<size_t>(n) * sizeof(BigWord)); }

BigWord *NewWords(uint32_t n) {
    return static_cast<BigWord *>(PkiAlloc(static_cast<size_t>(n != 0 ? n : 1) * sizeof(BigWord)));
}

void FreeWords(BigWord *w, uint32_t n) {
    if (w == nullptr) return;
    WipeWords(w, n);
    PkiFree(w);
}

// Makes room for n words, keeping the used ones.
int32_t Grow(BigInt *b, uint32_t n) {
    if (n > kMaxWords + 2) return kBigTooLarge;
    if (static_cast<uint32_t>(b->allocated) >= n && b->words != nullptr) return 0;
    BigWord *w = NewWords(n);
    if (w == nullptr) return kBigNoMemory;
    for (uint32_t i = 0; i < b->used; ++i) w[i] = b->words[i];
    FreeWords(b->words, static_cast<uint32_t>(b->allocated));
    b->words = w;
    b->allocated = static_cast<int32_t>(n);
    return 0;
}

// Sets r from n words (which may be r's own or overlap nothing of r's).
int32_t Assign(BigInt *r, const BigWord *w, uint32_t n) {
    n = Normalized(w, n);
    if (w == r->words) {
        r->used = n;
        return 0;
    }
    int32_t status = Grow(r, n);
    if (status != 0) return status;
    for (uint32_t i = 0; i < n; ++i) r->words[i] = w[i];
    r->used = n;
    return 0;
}

// A value's words with zero as one zero word, for operands that may be
// zero-initialised records.
const BigWord kZeroWord = 0;
const BigWord *WordsOf(const BigInt *a) { return a->used != 0 ? a->words : &kZeroWord; }
uint32_t UsedOf(const BigInt *a) { return a->used != 0 ? a->used : 1; }

// A scratch block of n words, wiped and freed when it goes out of scope.
struct Scratch {
    BigWord *w = nullptr;
    uint32_t n = 0;
    explicit Scratch(uint32_t count) : w(NewWords(count)), n(count) {}
    ~Scratch() { FreeWords(w, n); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

} // namespace

// ---- basic operations ----------------------------------------------------------

void BigInit(BigInt *b) { *b = BigInt{}; }

void BigClear(BigInt *b) {
    FreeWords(b->words, static_cast<uint32_t>(b->allocated));
    *b = BigInt{};
}

int32_t BigCopy(BigInt *r, const BigInt *a) {
    if (r == a) return 0;
    return Assign(r, WordsOf(a), UsedOf(a));
}

int32_t BigSetWord(BigInt *r, BigWord w) { return Assign(r, &w, 1); }

int32_t BigFromOctets(BigInt *r, const uint8_t *bytes, uint32_t length) {
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    if (length > kBigMaxBits / 8) return kBigTooLarge;
    uint32_t n = (length + 7) / 8;
    int32_t status = Grow(r, n != 0 ? n : 1);
    if (status != 0) return status;
    for (uint32_t i = 0; i < (n != 0 ? n : 1); ++i) r->words[i] = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t bit = i * 8; // from the least significant end
        r->words[bit / 64] |= static_cast<BigWord>(bytes[length - 1 - i]) << (bit % 64);
    }
    r->used = n != 0 ? n : 1;
    return 0;
}

uint32_t BigBitLength(const BigInt *a) {
    uint32_t n = UsedOf(a);
    const BigWord *w = WordsOf(a);
    if (n == 1 && w[0] == 0) return 1;
    return (n - 1) * 64 + (64 - LeadingZeros(w[n - 1]));
}

uint32_t BigByteLength(const BigInt *a) { return (BigBitLength(a) + 7) / 8; }

int32_t BigToOctets(uint8_t *out, uint32_t length, uint32_t room, const BigInt *a) {
    if (room < length || (BigByteLength(a) > length && !BigIsZero(a))) return kBigOutputTooSmall;
    const BigWord *w = WordsOf(a);
    uint32_t n = UsedOf(a);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t bit = i * 8;
        out[length - 1 - i] = bit / 64 < n ? static_cast<uint8_t>(w[bit / 64] >> (bit % 64)) : 0;
    }
    return 0;
}

bool BigIsZero(const BigInt *a) { return UsedOf(a) == 1 && WordsOf(a)[0] == 0; }
bool BigIsOdd(const BigInt *a) { return (WordsOf(a)[0] & 1) != 0; }

int BigCompare(const BigInt *a, const BigInt *b) {
    uint32_t na = UsedOf(a), nb = UsedOf(b);
    if (na != nb) return na < nb ? -1 : 1;
    return CompareWords(WordsOf(a), WordsOf(b), na);
}

int BigCompareWord(const BigInt *a, BigWord w) {
    BigInt b{1, 1, &w};
    return BigCompare(a, &b);
}

int32_t BigAdd(BigInt *r, const BigInt *a, const BigInt *b) {
    if (UsedOf(a) < UsedOf(b)) std::swap(a, b);
    uint32_t na = UsedOf(a), nb = UsedOf(b);
    Scratch t(na + 1);
    if (t.w == nullptr) return kBigNoMemory;
    const BigWord *wa = WordsOf(a), *wb = WordsOf(b);
    BigWord carry = AddWords(t.w, wa, wb, nb);
    for (uint32_t i = nb; i < na; ++i) {
        BigWide s = static_cast<BigWide>(wa[i]) + carry;
        t.w[i] = static_cast<BigWord>(s);
        carry = static_cast<BigWord>(s >> 64);
    }
    t.w[na] = carry;
    return Assign(r, t.w, na + 1);
}

int32_t BigSubtract(BigInt *r, const BigInt *a, const BigInt *b) {
    if (BigCompare(a, b) < 0) return kBigNegative;
    uint32_t na = UsedOf(a), nb = UsedOf(b);
    Scratch t(na);
    if (t.w == nullptr) return kBigNoMemory;
    const BigWord *wa = WordsOf(a), *wb = WordsOf(b);
    BigWord borrow = SubtractWords(t.w, wa, wb, nb);
    for (uint32_t i = nb; i < na; ++i) {
        t.w[i] = wa[i] - borrow;
        borrow = wa[i] < borrow ? 1 : 0;
    }
    return Assign(r, t.w, na);
}

int32_t BigAddWord(BigInt *r, const BigInt *a, BigWord w) {
    BigInt b{1, 1, &w};
    return BigAdd(r, a, &b);
}

int32_t BigSubtractWord(BigInt *r, const BigInt *a, BigWord w) {
    BigInt b{1, 1, &w};
    return BigSubtract(r, a, &b);
}

int32_t BigShiftLeft(BigInt *r, const BigInt *a, uint32_t bits) {
    uint32_t na = UsedOf(a), shiftWords = bits / 64, s = bits % 64;
    if (na + shiftWords + 1 > kMaxWords + 2) return kBigTooLarge;
    uint32_t n = na + shiftWords + 1;
    Scratch t(n);
    if (t.w == nullptr) return kBigNoMemory;
    const BigWord *wa = WordsOf(a);
    for (uint32_t i = 0; i < n; ++i) t.w[i] = 0;
    for (uint32_t i = 0; i < na; ++i) {
        t.w[i + shiftWords] |= wa[i] << s;
        if (s != 0) t.w[i + shiftWords + 1] |= wa[i] >> (64 - s);
    }
    return Assign(r, t.w, n);
}

int32_t BigShiftRight(BigInt *r, const BigInt *a, uint32_t bits) {
    uint32_t na = UsedOf(a), shiftWords = bits / 64, s = bits % 64;
    if (shiftWords >= na) return BigSetWord(r, 0);
    uint32_t n = na - shiftWords;
    Scratch t(n);
    if (t.w == nullptr) return kBigNoMemory;
    const BigWord *wa = WordsOf(a);
    for (uint32_t i = 0; i < n; ++i) {
        BigWord lo = wa[i + shiftWords] >> s;
        BigWord hi = s != 0 && i + shiftWords + 1 < na ? wa[i + shiftWords + 1] << (64 - s) : 0;
        t.w[i] = lo | hi;
    }
    return Assign(r, t.w, n);
}

int32_t BigMultiply(BigInt *r, const BigInt *a, const BigInt *b) {
    uint32_t na = UsedOf(a), nb = UsedOf(b);
    if (na + nb > kMaxWords + 2) return kBigTooLarge;
    Scratch t(na + nb);
    if (t.w == nullptr) return kBigNoMemory;
    MultiplyWords(t.w, WordsOf(a), na, WordsOf(b), nb);
    return Assign(r, t.w, na + nb);
}

int32_t BigSquare(BigInt *r, const BigInt *a) {
    uint32_t na = UsedOf(a);
    if (2 * na > kMaxWords + 2) return kBigTooLarge;
    Scratch t(2 * na);
    if (t.w == nullptr) return kBigNoMemory;
    SquareWords(t.w, WordsOf(a), na);
    return Assign(r, t.w, 2 * na);
}

int32_t BigDivide(BigInt *quotient, BigInt *remainder, const BigInt *a, const BigInt *b) {
    if (BigIsZero(b)) return kBigDivideByZero;
    uint32_t na = UsedOf(a), nb = UsedOf(b);
    if (na < nb || BigCompare(a, b) < 0) {
        // Quotient zero, remainder a; copy a first in case it aliases quotient.
        int32_t status = remainder != nullptr ? BigCopy(remainder, a) : 0;
        if (status == 0 && quotient != nullptr) status = BigSetWord(quotient, 0);
        return status;
    }
    uint32_t nq = na - nb + 1;
    Scratch t(nq + nb + (na + 1 + nb));
    if (t.w == nullptr) return kBigNoMemory;
    BigWord *q = t.w, *rem = t.w + nq, *scratch = t.w + nq + nb;
    DivideWords(q, rem, WordsOf(a), na, WordsOf(b), nb, scratch);
    int32_t status = quotient != nullptr ? Assign(quotient, q, nq) : 0;
    if (status == 0 && remainder != nullptr) status = Assign(remainder, rem, nb);
    return status;
}

int32_t BigReduce(BigInt *r, const BigInt *a, const BigInt *n) { return BigDivide(nullptr, r, a, n); }

int32_t BigModMultiply(BigInt *r, const BigInt *a, const BigInt *b, const BigInt *n) {
    BigInt t{};
    int32_t status = BigMultiply(&t, a, b);
    if (status == 0) status = BigReduce(r, &t, n);
    BigClear(&t);
    return status;
}

int32_t BigGcd(BigInt *r, const BigInt *a, const BigInt *b) {
    BigInt x{}, y{}, t{};
    int32_t status = BigCopy(&x, a);
    if (status == 0) status = BigCopy(&y, b);
    while (status == 0 && !BigIsZero(&y)) {
        status = BigReduce(&t, &x, &y);
        if (status == 0) status = BigCopy(&x, &y);
        if (status == 0) status = BigCopy(&y, &t);
    }
    if (status == 0) status = BigCopy(r, &x);
    BigClear(&x);
    BigClear(&y);
    BigClear(&t);
    return status;
}

int32_t BigModInverse(BigInt *r, const BigInt *a, const BigInt *n) {
    if (BigIsZero(n)) return kBigDivideByZero;
    // Extended Euclid with the coefficients kept reduced modulo n, so that
    // every value stays unsigned.
    BigInt r0{}, r1{}, t0{}, t1{}, q{}, rem{}, qt{}, next{};
    int32_t status = BigCopy(&r0, n);
    if (status == 0) status = BigReduce(&r1, a, n);
    if (status == 0) status = BigSetWord(&t0, 0);
    if (status == 0) status = BigSetWord(&t1, 1);
    while (status == 0 && !BigIsZero(&r1)) {
        status = BigDivide(&q, &rem, &r0, &r1);
        if (status == 0) status = BigModMultiply(&qt, &q, &t1, n);
        // next = t0 - q * t1 mod n
        if (status == 0) {
            if (BigCompare(&t0, &qt) >= 0) {
                status = BigSubtract(&next, &t0, &qt);
            } else {
                status = BigAdd(&next, &t0, n);
                if (status == 0) status = BigSubtract(&next, &next, &qt);
            }
        }
        if (status == 0) status = BigCopy(&t0, &t1);
        if (status == 0) status = BigCopy(&t1, &next);
        if (status == 0) status = BigCopy(&r0, &r1);
        if (status == 0) status = BigCopy(&r1, &rem);
    }
    if (status == 0 && BigCompareWord(&r0, 1) != 0) status = kBigNoInverse;
    if (status == 0) status = BigReduce(r, &t0, n);
    BigInt *all[] = {&r0, &r1, &t0, &t1, &q, &rem, &qt, &next};
    for (BigInt *b : all) BigClear(b);
    return status;
}

// ---- Montgomery arithmetic ----------------------------------------------------

int32_t BigMontgomerySetup(BigWord *m, const BigInt *n) {
    if (!BigIsOdd(n)) return kBigEvenModulus;
    *m = static_cast<BigWord>(0) - InverseWord(WordsOf(n)[0]);
    return 0;
}

namespace {

// a as k words (zero-extended); answers false when a does not fit below n.
bool OperandBelow(BigWord *out, const BigInt *a, const BigInt *n, uint32_t k) {
    if (BigCompare(a, n) >= 0) return false;
    const BigWord *w = WordsOf(a);
    uint32_t na = UsedOf(a);
    for (uint32_t i = 0; i < k; ++i) out[i] = i < na ? w[i] : 0;
    return true;
}

int32_t MontgomeryOp(BigInt *r, const BigInt *a, const BigInt *b, const BigInt *n, BigWord m) {
    if (!BigIsOdd(n)) return kBigEvenModulus;
    uint32_t k = UsedOf(n);
    Scratch t(2 * k + 1 + 2 * k);
    if (t.w == nullptr) return kBigNoMemory;
    BigWord *x = t.w + 2 * k + 1, *y = x + k;
    if (!OperandBelow(x, a, n, k) || !OperandBelow(y, b != nullptr ? b : a, n, k)) return kBigBadArgument;
    if (b == nullptr) MontSquareWords(x, x, WordsOf(n), k, m, t.w);
    else MontMulWords(x, x, y, WordsOf(n), k, m, t.w);
    return Assign(r, x, k);
}

} // namespace

int32_t BigMontgomeryMultiply(BigInt *r, const BigInt *a, const BigInt *b, const BigInt *n, BigWord m) {
    return MontgomeryOp(r, a, b, n, m);
}

int32_t BigMontgomerySquare(BigInt *r, const BigInt *a, const BigInt *n, BigWord m) {
    return MontgomeryOp(r, a, nullptr, n, m);
}

// ---- modular exponentiation ---------------------------------------------------

uint32_t BigWindowBits(uint32_t exponentBits) {
    if (exponentBits < 4) return 1;
    if (exponentBits < 16) return 2;
    if (exponentBits < 64) return 3;
    return 4;
}

namespace {

bool Surrendered(const SurrenderContext *surrender) {
    return surrender != nullptr && surrender->function != nullptr && surrender->function(surrender->data) != 0;
}

// Bits [from, from + count) of the exponent's words, as a number.
uint32_t ExponentBits(const BigWord *e, uint32_t from, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = count; i-- > 0;) {
        uint32_t bit = from + i;
        v = (v << 1) | static_cast<uint32_t>((e[bit / 64] >> (bit % 64)) & 1);
    }
    return v;
}

// The working state of one exponentiation: every array it touches, carved
// out of one block before the work starts.
struct ExpState {
    const BigWord *n;
    uint32_t k;
    BigWord m;
    BigWord *table;  // 2^w entries of k words; entry v holds base^v in Montgomery form
    uint8_t *filled; // which entries exist
    BigWord *t;      // 2k + 1 words for products
    const SurrenderContext *surrender;
};

// Makes table entry v (and the entries it rests on) the first time it is
// needed: even entries by squaring, odd ones by one more factor of the base.
bool Entry(ExpState *s, uint32_t v, BigWord **out) {
    BigWord *e = s->table + static_cast<size_t>(v) * s->k;
    if (!s->filled[v]) {
        if (Surrendered(s->surrender)) return false;
        BigWord *half = nullptr;
        if (v % 2 == 0) {
            if (!Entry(s, v / 2, &half)) return false;
            MontSquareWords(e, half, s->n, s->k, s->m, s->t);
        } else {
            BigWord *one = nullptr, *prev = nullptr;
            if (!Entry(s, 1, &one) || !Entry(s, v - 1, &prev)) return false;
            MontMulWords(e, prev, one, s->n, s->k, s->m, s->t);
        }
        s->filled[v] = 1;
    }
    *out = e;
    return true;
}

} // namespace

int32_t BigModExp(BigInt *r, const BigInt *base, const BigInt *exponent, const BigInt *n,
                  const SurrenderContext *surrender) {
    if (Surrendered(surrender)) return kBigCancelled;
    BigWord m = 0;
    int32_t status = BigMontgomerySetup(&m, n);
    if (status != 0) return status;
    uint32_t k = UsedOf(n);
    if (k > kMaxWords) return kBigTooLarge;
    if (BigCompareWord(n, 1) == 0) return BigSetWord(r, 0);

    const BigWord *e = WordsOf(exponent);
    uint32_t bits = BigBitLength(exponent);
    if (BigIsZero(exponent)) return BigSetWord(r, 1);
    uint32_t w = BigWindowBits(bits);
    uint32_t entries = 1u << w;

    // One block: the table, the product scratch, the accumulator, and the
    // division that brings the base into Montgomery form.
    uint32_t nb = UsedOf(base);
    uint32_t nu = nb + k; // base * 2^(64k)
    size_t words = static_cast<size_t>(entries) * k + (2 * k + 1) + k + nu + (nu + 1 + k) + k + entries;
    Scratch block(static_cast<uint32_t>(words));
    if (block.w == nullptr) return kBigNoMemory;
    BigWord *p = block.w;
    ExpState s{WordsOf(n), k, m, p, nullptr, nullptr, surrender};
    p += static_cast<size_t>(entries) * k;
    s.t = p;
    p += 2 * k + 1;
    BigWord *acc = p;
    p += k;
    BigWord *u = p;
    p += nu;
    BigWord *divScratch = p;
    p += nu + 1 + k;
    BigWord *rem = p;
    p += k;
    s.filled = reinterpret_cast<uint8_t *>(p);
    for (uint32_t i = 0; i < entries; ++i) s.filled[i] = 0;

    // Entry 1: base * 2^(64k) mod n (the base reduced on the way).
    const BigWord *wb = WordsOf(base);
    for (uint32_t i = 0; i < k; ++i) u[i] = 0;
    for (uint32_t i = 0; i < nb; ++i) u[k + i] = wb[i];
    uint32_t nn = Normalized(s.n, k);
    DivideWords(nullptr, rem, u, nu, s.n, nn, divScratch);
    for (uint32_t i = 0; i < k; ++i) s.table[k + i] = i < nn ? rem[i] : 0;
    s.filled[1] = 1;

    // The top w bits start; the last window takes what is left.
    uint32_t top = bits < w ? bits : w;
    uint32_t pos = bits - top;
    BigWord *start = nullptr;
    if (!Entry(&s, ExponentBits(e, pos, top), &start)) return kBigCancelled;
    for (uint32_t i = 0; i < k; ++i) acc[i] = start[i];
    while (pos > 0) {
        if (Surrendered(surrender)) return kBigCancelled;
        uint32_t count = pos >= w ? w : pos;
        pos -= count;
        for (uint32_t i = 0; i < count; ++i) MontSquareWords(acc, acc, s.n, k, m, s.t);
        uint32_t v = ExponentBits(e, pos, count);
        if (v != 0) {
            BigWord *f = nullptr;
            if (!Entry(&s, v, &f)) return kBigCancelled;
            MontMulWords(acc, acc, f, s.n, k, m, s.t);
        }
    }
    // Out of Montgomery form: one reduction of the accumulator alone.
    for (uint32_t i = 0; i < 2 * k + 1; ++i) s.t[i] = i < k ? acc[i] : 0;
    ReduceWords(acc, s.t, s.n, k, m);
    return Assign(r, acc, k);
}

bool BigUseCarryChains(bool on) {
#if defined(__x86_64__) && defined(__GNUC__)
    bool was = gCarryChains;
    gCarryChains = on && ProcessorHasCarryChains();
    return was;
#else
    (void)on;
    return false;
#endif
}

int32_t BigToMethodCode(int32_t code) {
    switch (code) {
    case 0: return 0;
    case kBigNoMemory: return kMethodOutOfMemory;
    case kBigEvenModulus: return kMethodKeyTooLarge;
    case kBigOutputTooSmall: return kMethodOutputTooSmall;
    case kBigCancelled: return kMethodCancelled;
    default: return kMethodBadData;
    }
}
