/*
 * Draws fills, image copies, quads and shapes into the image of a port, and builds regions from
 * pixels. A drawing call looks up the mode's combine function, cuts its area to the port's clip
 * and image, opens the pixels through Target and then works pixel by pixel. Same-size copies and
 * blends leave that path for whole-row routines when the formats allow it, with the blend routine
 * chosen from what the processor can run. An empty area counts as success, while pixel access or
 * memory failures in the drawing calls are mostly kept in a code and a flag that last until
 * cleared.
 */
#include "platform/gfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

int32_t gLastError = kKvlGfxErrNone;
// Stays set through later successful calls, so a caller can draw a whole scene and ask once at the
// end.
bool gFailed = false;
// Records the code and answers false, so that a caller can return it directly. A later failure
// replaces the code of an earlier one.
bool Fail(int32_t code) {
    gLastError = code;
    gFailed = true;
    return false;
}

KvlRect ImageBounds(const KvlImage *image) { return {0, 0, image->width, image->height}; }

// The part of rect that the port may draw: its clip, its image, the rect.
bool DrawableArea(const KvlPort *port, const KvlRect &rect, KvlRect *out) {
    if (port == nullptr || port->image == nullptr) return false;
    KvlRect a;
    return KvlRectIntersect(port->clip, ImageBounds(port->image), &a) && KvlRectIntersect(a, rect, out);
}

// The destination of a drawing call: its pixels, and the last colour written
// with its stored value so that runs of one colour skip the colour search.
struct Target {
    KvlImage *image = nullptr;
    KvlPixels px{};
    // No colour passed to Write has its top byte set, so this start value matches none and the
    // first write looks its colour up.
    uint32_t lastRgb = 0xFFFFFFFFu, lastValue = 0;
    bool Begin(KvlImage *i) {
        image = i;
        return KvlImageBeginPixels(i, &px) || Fail(kKvlGfxErrPixels);
    }
    // Ends the pixel access on every way out of a drawing call. A null base means that access
    // never began.
    ~Target() {
        if (px.base != nullptr) KvlImageEndPixels(image);
    }
    uint32_t Read(int32_t x, int32_t y) const { return KvlPixelToRgb(px, KvlPixelGet(px, x, y)); }
    void Write(int32_t x, int32_t y, uint32_t rgb) {
        if (rgb != lastRgb) {
            lastRgb = rgb;
            lastValue = KvlRgbToPixel(px, rgb);
        }
        KvlPixelSet(px, x, y, lastValue);
    }
    // Runs the mode on source and destination as 24-bit colours. When combine answers false the
    // pixel keeps its value.
    void Apply(KvlCombineProc combine, int32_t x, int32_t y, uint32_t s, const KvlTransfer &t) {
        uint32_t out;
        if (combine(s & kWhite, Read(x, y), t, &out)) Write(x, y, out & kWhite);
    }
    // A source pixel that covers its place by alpha/255: what the mode makes
    // of it is laid over the pixel there by that much.
    void ApplyAlpha(KvlCombineProc combine, int32_t x, int32_t y, uint32_t s, uint32_t alpha, const KvlTransfer &t) {
        if (alpha == 0) return;
        // Full cover is the plain case and skips the mixing.
        if (alpha >= 255) return Apply(combine, x, y, s, t);
        const uint32_t d = Read(x, y);
        uint32_t out;
        if (!combine(s & kWhite, d, t, &out)) return;
        uint32_t mixed = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t o = (out >> shift) & 255, b = (d >> shift) & 255;
            // Per component, rounded: a result of 200 over 100 at alpha 64 gives (12800 + 19100 +
            // 127) / 255 = 125.
            mixed |= ((o * alpha + b * (255 - alpha) + 127) / 255) << shift;
        }
        Write(x, y, mixed);
    }
};

// A 32-bit image whose pixels carry their alpha in the top byte.
bool HasAlpha(const KvlImage *image) { return image->depth == 32 && image->alphaBits == 8; }

// Reads the raw word, because KvlPixelToRgb gives a colour without its alpha. It fits 32-bit
// pixels alone, so callers check HasAlpha first.
uint32_t AlphaAt(const KvlPixels &p, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, KvlPixelsRow(p, y) + 4 * static_cast<size_t>(x), 4);
    return v >> 24;
}

// A 1-bit source has no colours of its own: set bits take the transfer's fore colour and clear
// bits its back colour.
uint32_t SourceRgb(const KvlPixels &p, int32_t x, int32_t y, const KvlTransfer &t) {
    uint32_t v = KvlPixelGet(p, x, y);
    if (p.depth == 1) return v ? t.fore & kWhite : t.back & kWhite;
    return KvlPixelToRgb(p, v);
}

// floor(a * b / c) for c > 0, in 128 bits so that no size overflows.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
    __int128 n = static_cast<__int128>(a) * b;
    __int128 q = n / c;
    // Division cuts towards zero, so a negative result with a remainder is lowered by one: -7 / 2
    // gives -3 and becomes -4. Without this the pixels on both sides of zero would share a source
    // column.
    if (n % c != 0 && n < 0) --q;
    return static_cast<int64_t>(q);
}

// A mask region moved by (dx, dy), read as the spans of its rows. Its rects
// are banded (every rect of a band shares its top and bottom) and sorted, so
// the band of a row is found by a binary search and no per-draw copy of the
// mask is made.
struct MaskSpans {
    const KvlRect *rects = nullptr;
    int32_t count = 0;
    int64_t dx = 0, dy = 0;
    MaskSpans(const KvlRegion *mask, int32_t mdx, int32_t mdy) : dx(mdx), dy(mdy) {
        // A null mask leaves no rects, which looks the same as an empty mask. Callers therefore
        // test the mask pointer themselves.
        if (mask != nullptr) count = KvlRegionRects(mask, &rects);
    }
    // The rects [first, last) of the band that holds row y; empty when none does.
    void Row(int64_t y, int32_t *first, int32_t *last) const {
        const KvlRect *end = rects + count;
        // Finds the first rect whose bottom lies below y. For bands 0 to 10 and 20 to 30, row 10
        // finds the second; its top is past the row, so the row lies in the gap and the answer is
        // empty.
        const KvlRect *at =
            std::upper_bound(rects, end, y, [this](int64_t v, const KvlRect &r) { return v < r.bottom + dy; });
        if (at == end || at->top + dy > y) {
            *first = *last = 0;
            return;
        }
        const KvlRect *stop = at;
        while (stop != end && stop->top == at->top) ++stop;
        *first = static_cast<int32_t>(at - rects);
        *last = static_cast<int32_t>(stop - rects);
    }
    // Whether column x lies in one of the band's rects.
    bool Holds(int32_t first, int32_t last, int64_t x) const {
        const KvlRect *end = rects + last;
        // The same search along the band: with spans 2 to 5 and 8 to 9, column 5 finds the second,
        // whose left is past it, so the answer is no. An empty band answers no at once.
        const KvlRect *at =
            std::upper_bound(rects + first, end, x, [this](int64_t v, const KvlRect &r) { return v < r.right + dx; });
        return at != end && at->left + dx <= x;
    }
};

// (s * l + d * m + 128) >> 8 per component, l + m = 256; the top byte is
// cleared. Every intermediate fits 16 bits (255 * 256 + 128 < 65536), so the
// vector forms, which work in 16-bit lanes, give exactly what the plain loop
// gives. Each form is whole in itself: a wide form that called a narrower one
// for its tail would pay for switching between the two instruction sets.
__attribute__((always_inline)) inline void BlendPixelsInline(const uint32_t *sp, uint32_t *dp, int32_t w, uint32_t l,
                                                             uint32_t m) {
    for (int32_t x = 0; x < w; ++x) {
        uint32_t a = sp[x], b = dp[x];
        // Red and blue share one multiply, green takes another.
        uint32_t rb = ((a & 0xFF00FF) * l + (b & 0xFF00FF) * m + 0x800080) >> 8 & 0xFF00FF;
        // Each product stays within 16 bits, so red cannot receive a carry from blue, and the
        // final mask removes the fractions. A component of 200 over 100 with l = 64 gives (12800 +
        // 19200 + 128) >> 8 = 125.
        uint32_t g = ((a & 0x00FF00) * l + (b & 0x00FF00) * m + 0x008000) >> 8 & 0x00FF00;
        dp[x] = rb | g;
    }
}

// A block of h rows of w pixels: each row begins `step` bytes after the one
// before it (a negative step for an image stored bottom up).
struct Rows32 {
    const uint8_t *src;
    intptr_t srcStep;
    uint8_t *dst;
    intptr_t dstStep;
    int32_t w, h;
    // The row offset is computed in bytes and signed, so a negative step walks upwards in memory.
    const uint32_t *Src(int32_t y) const { return reinterpret_cast<const uint32_t *>(src + y * srcStep); }
    uint32_t *Dst(int32_t y) const { return reinterpret_cast<uint32_t *>(dst + y * dstStep); }
};

// The form for any processor, and the one the vector forms must match bit for bit.
void BlendRows32Plain(const Rows32 &r, uint32_t l, uint32_t m) {
    for (int32_t y = 0; y < r.h; ++y) BlendPixelsInline(r.Src(y), r.Dst(y), r.w, l, m);
}

#if defined(__x86_64__) || defined(__i386__)
// The vector forms are compiled through target attributes, even when the build as a whole does not
// assume those instructions. They may be called only after the processor has been asked.
#define SNV_X86_BLEND 1
// Four pixels in 16-bit lanes: the pixels unpacked, weighted, rounded, packed.
#define SNV_BLEND4(a, b)                                                                                               \
    _mm_and_si128(_mm_packus_epi16(                                                                                    \
                      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero4), vl4),    \
                                                                 _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero4), vm4)),   \
                                                   half4),                                                             \
                                     8),                                                                               \
                      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero4), vl4),    \
                                                                 _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero4), vm4)),   \
                                                   half4),                                                             \
                                     8)),                                                                              \
                  rgb4)
// A weight of 256 fits a 16-bit lane. Products up to 65280 look negative as signed numbers, but
// the low half of the multiply is the same and the shift is a logical one, so the result is right.
#define SNV_BLEND4_CONSTANTS                                                                                           \
    const __m128i zero4 = _mm_setzero_si128(), vl4 = _mm_set1_epi16(static_cast<short>(l)),                            \
                  vm4 = _mm_set1_epi16(static_cast<short>(m)), half4 = _mm_set1_epi16(128),                            \
                  rgb4 = _mm_set1_epi32(0x00FFFFFF)

__attribute__((target("sse2"), always_inline)) inline void BlendRow32Sse2(const uint32_t *sp, uint32_t *dp, int32_t w,
                                                                          uint32_t l, uint32_t m) {
    int32_t x = 0;
    SNV_BLEND4_CONSTANTS;
    for (; x + 4 <= w; x += 4) {
        // Unaligned loads, because a span may begin at any column.
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dp + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + x), SNV_BLEND4(a, b));
    }
    // The last zero to three pixels. Stopping the vectors at w keeps them from writing past the
    // span.
    BlendPixelsInline(sp + x, dp + x, w - x, l, m);
}

// Eight pixels at a time (the unpacks and the pack work within each 128-bit
// half alike, so the pixels keep their places), then four, then one by one.
__attribute__((target("avx2"), always_inline)) inline void BlendRow32Avx2(const uint32_t *sp, uint32_t *dp, int32_t w,
                                                                          uint32_t l, uint32_t m) {
    int32_t x = 0;
    const __m256i zero = _mm256_setzero_si256(), vl = _mm256_set1_epi16(static_cast<short>(l)),
                  vm = _mm256_set1_epi16(static_cast<short>(m)), half = _mm256_set1_epi16(128),
                  rgb = _mm256_set1_epi32(0x00FFFFFF);
    for (; x + 8 <= w; x += 8) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sp + x));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dp + x));
        __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), vl),
                                                       _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), vm)),
                                      half);
        __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), vl),
                                                       _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), vm)),
                                      half);
        __m256i r = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dp + x), _mm256_and_si256(r, rgb));
    }
    // At most seven pixels are left, so one step of four is enough and no loop is needed.
    if (x + 4 <= w) {
        SNV_BLEND4_CONSTANTS;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dp + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + x), SNV_BLEND4(a, b));
        x += 4;
    }
    BlendPixelsInline(sp + x, dp + x, w - x, l, m);
}
#undef SNV_BLEND4
#undef SNV_BLEND4_CONSTANTS

// A whole block in one call, so that the constants are made once and no row
// pays for a call of its own.
__attribute__((target("sse2"))) void BlendRows32Sse2(const Rows32 &r, uint32_t l, uint32_t m) {
    for (int32_t y = 0; y < r.h; ++y) BlendRow32Sse2(r.Src(y), r.Dst(y), r.w, l, m);
}
__attribute__((target("avx2"))) void BlendRows32Avx2(const Rows32 &r, uint32_t l, uint32_t m) {
    for (int32_t y = 0; y < r.h; ++y) BlendRow32Avx2(r.Src(y), r.Dst(y), r.w, l, m);
}
#endif

using BlendRowsProc = void (*)(const Rows32 &, uint32_t, uint32_t);

// The widest form the processor runs, chosen once.
int32_t BestBlendPath() {
#if defined(SNV_X86_BLEND)
    // This runs while globals are being initialized, so the processor's features are gathered
    // explicitly before they are asked for.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kKvlBlendAvx2;
    if (__builtin_cpu_supports("sse2")) return kKvlBlendSse2;
#endif
    return kKvlBlendPlain;
}

// A path with no vector form in this build falls back to the plain one, so the answer is never
// null.
BlendRowsProc BlendRowsOf(int32_t path) {
#if defined(SNV_X86_BLEND)
    if (path == kKvlBlendAvx2) return BlendRows32Avx2;
    if (path == kKvlBlendSse2) return BlendRows32Sse2;
#endif
    (void)path;
    return BlendRows32Plain;
}

// Must stay above gBlendRows, which is initialized from it.
int32_t gBlendPath = BestBlendPath();
// The routine for gBlendPath. The two change together in KvlSetBlendPath.
BlendRowsProc gBlendRows = BlendRowsOf(gBlendPath);

// Rows of 32-bit pixels copied with the top byte cleared, as every copy
// through a mask draws them.
void CopyRows32(const Rows32 &r) {
#if defined(__SSE2__)
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
#endif
    for (int32_t y = 0; y < r.h; ++y) {
        const uint32_t *sp = r.Src(y);
        uint32_t *dp = r.Dst(y);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= r.w; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + x),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + x)), rgb));
#endif
        for (; x < r.w; ++x) dp[x] = sp[x] & kWhite;
    }
}

// n 32-bit words of one value from p on: whole 16-byte stores where the
// processor has them.
void FillRow32(uint32_t *p, int32_t n, uint32_t value) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Up to a 16-byte boundary word by word, then aligned stores, 128 bytes a turn.
    for (; x < n && (reinterpret_cast<uintptr_t>(p + x) & 15) != 0; ++x) p[x] = value;
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
    // Eight stores of four words make the 32 words of a turn.
    for (; x + 32 <= n; x += 32) {
        auto *q = reinterpret_cast<__m128i *>(p + x);
        _mm_store_si128(q, v);
        _mm_store_si128(q + 1, v);
        _mm_store_si128(q + 2, v);
        _mm_store_si128(q + 3, v);
        _mm_store_si128(q + 4, v);
        _mm_store_si128(q + 5, v);
        _mm_store_si128(q + 6, v);
        _mm_store_si128(q + 7, v);
    }
    for (; x + 4 <= n; x += 4) _mm_store_si128(reinterpret_cast<__m128i *>(p + x), v);
#endif
    for (; x < n; ++x) p[x] = value;
}

// Whole-row fast paths of the rect copy; false when the case is not theirs.
bool FastRows(Target &dst, const KvlPixels &s, const KvlRect &clip, int32_t sx0, int32_t sy0, const KvlTransfer &t) {
    const KvlPixels &d = dst.px;
    int32_t w = clip.right - clip.left;
    // Raw bytes can be moved only between equal formats. Pixels of depth 8 are indexes, so both
    // images must also use the same colour table; below depth 8 a pixel is not a whole byte.
    if (t.mode == kKvlModeCopy && s.depth == d.depth && s.depth >= 8 && (s.depth > 8 || s.colorTable == d.colorTable)) {
        size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(d.depth / 8);
        // One move is possible only if rows follow each other upwards in memory and at the same
        // distance in both images. It also carries the padding at the end of each row.
        if (clip.left == 0 && sx0 == 0 && !s.bottomUp && !d.bottomUp && s.rowBytes == d.rowBytes &&
            clip.right == d.width && w == s.width) {
            // Whole rows, laid out alike: one move.
            std::memmove(KvlPixelsRow(d, clip.top), KvlPixelsRow(s, sy0),
                         static_cast<size_t>(d.rowBytes) * static_cast<size_t>(clip.bottom - clip.top));
            return true;
        }
        for (int32_t y = clip.top; y < clip.bottom; ++y)
            std::memmove(KvlPixelsRow(d, y) + static_cast<size_t>(clip.left) * (d.depth / 8),
                         KvlPixelsRow(s, sy0 + (y - clip.top)) + static_cast<size_t>(sx0) * (s.depth / 8), bytes);
        return true;
    }
    if (t.mode == kKvlModeBlend && s.depth == 32 && d.depth == 32) {
        // At level 0 or less the destination keeps its pixels, so there is nothing left to do.
        if (t.level <= 0) return true;
        // Levels above 256 count as 256, so the weights stay within 0 to 256 and their sum is 256.
        // At 256 the source comes through exactly: (s * 256 + 128) >> 8 = s.
        auto l = static_cast<uint32_t>(std::min(t.level, 256)), m = 256 - l;
        const Rows32 rows{KvlPixelsRow(s, sy0) + 4 * static_cast<intptr_t>(sx0),
                          KvlPixelsRowStep(s),
                          KvlPixelsRow(d, clip.top) + 4 * static_cast<intptr_t>(clip.left),
                          KvlPixelsRowStep(d),
                          w,
                          clip.bottom - clip.top};
        gBlendRows(rows, l, m);
        return true;
    }
    return false;
}

// The same-size 32-bit copy and blend through a mask: each rect of the mask
// that meets the drawn window is drawn as the unmasked rows are, span by
// span. False when the case is not one of these.
bool FastMaskedRows(Target &dst, const KvlPixels &s, const KvlRect &clip, int32_t sx0, int32_t sy0,
                    const KvlTransfer &t, const MaskSpans &mask) {
    const KvlPixels &d = dst.px;
    if (s.depth != 32 || d.depth != 32 || (t.mode != kKvlModeCopy && t.mode != kKvlModeBlend)) return false;
    if (t.mode == kKvlModeBlend && t.level <= 0) return true;
    const auto l = static_cast<uint32_t>(std::min(t.level, 256)), m = 256 - l;
    // The window of the source that lands on the clip.
    const int64_t wl = sx0, wt = sy0, wr = wl + (clip.right - clip.left), wb = wt + (clip.bottom - clip.top);
    for (int32_t i = 0; i < mask.count; ++i) {
        const KvlRect &r = mask.rects[i];
        const int64_t top = std::max<int64_t>(r.top + mask.dy, wt), bottom = std::min<int64_t>(r.bottom + mask.dy, wb);
        const int64_t left = std::max<int64_t>(r.left + mask.dx, wl), right = std::min<int64_t>(r.right + mask.dx, wr);
        if (top >= bottom || left >= right) continue;
        // From source row back to destination row. For columns, with sx0 = 3 and clip.left = 10, a
        // span starting at source column 5 lands on 5 - 3 + 10 = 12.
        const auto y = static_cast<int32_t>(top - wt + clip.top);
        const Rows32 rows{KvlPixelsRow(s, static_cast<int32_t>(top)) + 4 * static_cast<intptr_t>(left),
                          KvlPixelsRowStep(s),
                          KvlPixelsRow(d, y) + 4 * static_cast<intptr_t>(left - wl + clip.left),
                          KvlPixelsRowStep(d),
                          static_cast<int32_t>(right - left),
                          static_cast<int32_t>(bottom - top)};
        if (t.mode == kKvlModeCopy) CopyRows32(rows);
        else gBlendRows(rows, l, m);
    }
    return true;
}

} // namespace

int32_t KvlGfxLastError(void) { return gLastError; }
bool KvlGfxDrawingFailed(void) { return gFailed; }
void KvlGfxClearError(void) {
    gLastError = kKvlGfxErrNone;
    gFailed = false;
}

int32_t KvlBlendPath(void) { return gBlendPath; }

// Relies on the path codes rising from the plain form to the widest, so that a processor that runs
// one form runs those below it too.
bool KvlBlendPathAvailable(int32_t path) {
    const int32_t best = BestBlendPath();
    return path == kKvlBlendPlain || (path > kKvlBlendPlain && path <= best);
}

// Chooses the blend form and answers the one now in force. A path the processor cannot run changes
// nothing, so the caller compares the answer with its request.
int32_t KvlSetBlendPath(int32_t path) {
    if (path == kKvlBlendBest) path = BestBlendPath();
    if (KvlBlendPathAvailable(path)) {
        gBlendPath = path;
        gBlendRows = BlendRowsOf(path);
    }
    return gBlendPath;
}

// ---- ports ----------------------------------------------------------------------

KvlPort *KvlPortNew(KvlImage *image) {
    auto *port = static_cast<KvlPort *>(KvlNewPtrClear(sizeof(KvlPort)));
    if (port == nullptr) return nullptr;
    KvlPortSetImage(port, image);
    port->background = kWhite;
    return port;
}

// Frees the port alone. The image stays with whoever made it.
void KvlPortDispose(KvlPort *port) { KvlDisposePtr(port); }

// Resets the clip to the new image's bounds, so a clip of the caller's own must be set after this
// call.
void KvlPortSetImage(KvlPort *port, KvlImage *image) {
    if (port == nullptr) return;
    port->image = image;
    port->clip = image != nullptr ? ImageBounds(image) : KvlRect{};
}

// Stored as given, even when larger than the image: DrawableArea cuts it to the image at each
// draw.
void KvlPortSetClip(KvlPort *port, const KvlRect &clip) {
    if (port != nullptr) port->clip = clip;
}

// Keeps the clip and the background but not the image. A caller that changes the image between
// save and restore has to put it back first, as setting it resets the clip.
void KvlPortSave(const KvlPort *port, KvlPortState *state) {
    if (port == nullptr || state == nullptr) return;
    *state = {port->clip, port->background};
}

void KvlPortRestore(KvlPort *port, const KvlPortState *state) {
    if (port == nullptr || state == nullptr) return;
    port->clip = state->clip;
    port->background = state->background;
}

// ---- fills and copies ---------------------------------------------------------

bool KvlFillRect(KvlPort *port, const KvlRect &rect, uint32_t rgb, const KvlTransfer &t) {
    if (port == nullptr || port->image == nullptr) return false;
    KvlCombineProc combine = KvlTransferCombine(t.mode);
    if (combine == nullptr) return false;
    KvlRect area;
    if (!DrawableArea(port, rect, &area)) return true;
    Target dst;
    if (!dst.Begin(port->image)) return false;
    if (t.mode == kKvlModeCopy && dst.px.depth == 32) {
        // A plain fill of 32-bit pixels: the colour's word in every place.
        const uint32_t value = KvlRgbToPixel(dst.px, rgb & kWhite);
        for (int32_t y = area.top; y < area.bottom; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(KvlPixelsRow(dst.px, y));
            FillRow32(row + area.left, area.right - area.left, value);
        }
        return true;
    }
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) dst.Apply(combine, x, y, rgb, t);
    return true;
}

void KvlEraseRect(KvlPort *port, const KvlRect &rect) {
    // A failure is not returned; one in opening the pixels can still be read from the error state.
    if (port != nullptr) KvlFillRect(port, rect, port->background, KvlTransferOf(kKvlModeCopy));
}

// Copies srcRect to dstRect, scaled when their sizes differ. The mask, moved by its offset, is
// read in source coordinates, so it scales along with the image. Plain same-size cases go to the
// row routines; the rest map each destination pixel back to one source pixel.
bool KvlTransferRect(KvlPort *port, const KvlRect &dstRect, KvlImage *src, const KvlRect &srcRect,
                     const KvlRegion *mask, int32_t maskDx, int32_t maskDy, const KvlTransfer &t) {
    if (port == nullptr || port->image == nullptr || src == nullptr || KvlRectEmpty(srcRect)) return false;
    KvlCombineProc combine = KvlTransferCombine(t.mode);
    if (combine == nullptr) return false;
    KvlRect clip, srcArea;
    if (!DrawableArea(port, dstRect, &clip)) return true;
    if (!KvlRectIntersect(srcRect, ImageBounds(src), &srcArea)) return true;
    // Widened before subtracting, because the distance between two 32-bit edges may not fit in 32
    // bits.
    int64_t dw = int64_t{dstRect.right} - dstRect.left, dh = int64_t{dstRect.bottom} - dstRect.top;
    int64_t sw = int64_t{srcRect.right} - srcRect.left, sh = int64_t{srcRect.bottom} - srcRect.top;
    bool sameSize = dw == sw && dh == sh;

    Target dst;
    KvlPixels s{};
    if (!dst.Begin(port->image)) return false;
    if (!KvlImageBeginPixels(src, &s)) return Fail(kKvlGfxErrPixels);
    // Made only once the source has been opened. Being declared after dst, it is destroyed first,
    // so the source is ended before the destination on every return.
    struct EndSource {
        KvlImage *image;
        ~EndSource() { KvlImageEndPixels(image); }
    } endSource{src};

    const MaskSpans spans(mask, maskDx, maskDy);
    const bool alpha = HasAlpha(src);
    // The row routines read and write without a copy, so an image drawn onto itself stays out of
    // them. So does a source with alpha, whose pixels each need their own weight.
    if (sameSize && src != port->image && !alpha) {
        // Same size: one offset maps every pixel; a fast path needs the whole
        // clip inside the source.
        int64_t sx0 = srcRect.left + (int64_t{clip.left} - dstRect.left);
        int64_t sy0 = srcRect.top + (int64_t{clip.top} - dstRect.top);
        // They do not test single pixels, so a clip that reaches past the source must take the
        // slow path, which skips those places.
        if (sx0 >= srcArea.left && sy0 >= srcArea.top && sx0 + (clip.right - clip.left) <= srcArea.right &&
            sy0 + (clip.bottom - clip.top) <= srcArea.bottom) {
            const auto x0 = static_cast<int32_t>(sx0), y0 = static_cast<int32_t>(sy0);
            if (mask == nullptr ? FastRows(dst, s, clip, x0, y0, t) : FastMaskedRows(dst, s, clip, x0, y0, t, spans))
                return true;
        }
    }

    // Source column and row of every destination column and row drawn; -1
    // where they fall outside the source image.
    std::vector<int32_t> cols, rows;
    try {
        cols.resize(static_cast<size_t>(clip.right - clip.left));
        rows.resize(static_cast<size_t>(clip.bottom - clip.top));
    } catch (const std::bad_alloc &) {
        return Fail(kKvlGfxErrMemory);
    }
    for (int32_t x = clip.left; x < clip.right; ++x) {
        // With four destination columns for two source columns starting at 10, x = 0 to 3 gives
        // 10, 10, 11, 11. With the sizes the other way round, every second column is skipped.
        int64_t sx = srcRect.left + MulDivFloor(x - int64_t{dstRect.left}, sw, dw);
        cols[x - clip.left] = sx >= srcArea.left && sx < srcArea.right ? static_cast<int32_t>(sx) : -1;
    }
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        int64_t sy = srcRect.top + MulDivFloor(y - int64_t{dstRect.top}, sh, dh);
        rows[y - clip.top] = sy >= srcArea.top && sy < srcArea.bottom ? static_cast<int32_t>(sy) : -1;
    }

    // Drawing an image onto itself reads the source before writing.
    std::vector<uint32_t> rowCopy;
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        int32_t sy = rows[y - clip.top];
        if (sy < 0) continue;
        int32_t bandFirst = 0, bandLast = 0;
        if (mask != nullptr) {
            // The band is found once per row, so the inner loop searches that band alone.
            spans.Row(sy, &bandFirst, &bandLast);
            if (bandFirst == bandLast) continue;
        }
        if (src == port->image) {
            try {
                rowCopy.resize(cols.size());
            } catch (const std::bad_alloc &) {
                return Fail(kKvlGfxErrMemory);
            }
            for (size_t i = 0; i < cols.size(); ++i)
                if (cols[i] >= 0) rowCopy[i] = SourceRgb(s, cols[i], sy, t);
        }
        for (int32_t x = clip.left; x < clip.right; ++x) {
            int32_t sx = cols[x - clip.left];
            // A place without a source pixel, or outside the mask, is left as it was.
            if (sx < 0 || (mask != nullptr && !spans.Holds(bandFirst, bandLast, sx))) continue;
            uint32_t rgb = src == port->image ? rowCopy[x - clip.left] : SourceRgb(s, sx, sy, t);
            if (alpha) dst.ApplyAlpha(combine, x, y, rgb, AlphaAt(s, sx, sy), t);
            else dst.Apply(combine, x, y, rgb, t);
        }
    }
    return true;
}

// ---- quads --------------------------------------------------------------------

KvlQuad KvlQuadOfRect(const KvlRect &r) {
    double l = r.left, t = r.top, rt = r.right, b = r.bottom;
    return KvlQuad{{{l, t}, {rt, t}, {rt, b}, {l, b}}};
}

namespace {
// The limits are tested before the cast, because converting a double that does not fit an int is
// undefined. The first test is negated because a comparison with NaN is false.
int32_t ClampToInt(double v) {
    if (!(v > INT32_MIN)) return INT32_MIN; // NaN too
    if (v >= INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Infinite or NaN corners would make the later comparisons and casts meaningless, so the public
// tests ask this first.
bool QuadFinite(const KvlQuad &q) {
    for (const KvlPointF &p : q.p)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// The sign tells on which side of the line from o to a the point b lies; 0 means on the line. With
// y growing downwards, a positive value is to the right of the direction of travel.
double Cross(const KvlPointF &o, const KvlPointF &a, const KvlPointF &b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Checks the bounding box alone, so it is meaningful only for a point already known to lie on the
// line through a and b.
bool OnSegment(const KvlPointF &a, const KvlPointF &b, const KvlPointF &p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

int Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Whether the segments meet at all (touching counts); `proper` is set when
// they cross at one point inside both.
bool SegmentsMeet(const KvlPointF &a, const KvlPointF &b, const KvlPointF &c, const KvlPointF &d, bool *proper) {
    // Each value is the side of one end relative to the other segment. Opposite sides in both
    // pairs mean a crossing inside both; a 0 means an end on the other's line, and OnSegment then
    // decides whether it touches.
    int d1 = Sign(Cross(c, d, a)), d2 = Sign(Cross(c, d, b)), d3 = Sign(Cross(a, b, c)), d4 = Sign(Cross(a, b, d));
    *proper = d1 * d2 < 0 && d3 * d4 < 0;
    if (*proper) return true;
    return (d1 == 0 && OnSegment(c, d, a)) || (d2 == 0 && OnSegment(c, d, b)) || (d3 == 0 && OnSegment(a, b, c)) ||
           (d4 == 0 && OnSegment(a, b, d));
}

// Affine map of the triangle (a, b, c) onto the source points (u, v) given
// for its corners: barycentric weights of p; false when p lies outside (or
// the triangle is flat).
bool Barycentric(const KvlPointF &a, const KvlPointF &b, const KvlPointF &c, double x, double y, double w[3]) {
    double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    // A flat triangle has no area to divide by.
    if (det == 0 || !std::isfinite(det)) return false;
    w[0] = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / det;
    w[1] = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / det;
    // Derived from the other two so that the weights add up to one.
    w[2] = 1 - w[0] - w[1];
    // A small allowance for rounding. Without it a point on the diagonal shared by a quad's two
    // triangles could be refused by both and leave a hole.
    const double eps = -1e-9;
    return w[0] >= eps && w[1] >= eps && w[2] >= eps;
}
} // namespace

KvlRect KvlQuadBounds(const KvlQuad &q) {
    if (!QuadFinite(q)) return KvlRect{};
    double l = q.p[0].x, t = q.p[0].y, r = l, b = t;
    for (const KvlPointF &p : q.p) {
        l = std::min(l, p.x);
        t = std::min(t, p.y);
        r = std::max(r, p.x);
        b = std::max(b, p.y);
    }
    // Rounded outwards so that partly covered pixels are inside: 0.2 to 3.5 gives 0 to 4. A quad
    // with a corner that is not finite has an empty box.
    return {ClampToInt(std::floor(l)), ClampToInt(std::floor(t)), ClampToInt(std::ceil(r)), ClampToInt(std::ceil(b))};
}

// Counts how often the outline winds round the point, with the edges themselves inside. Both loops
// of a quad that crosses itself count as inside, as their windings of 1 and -1 are not zero.
bool KvlPointInQuad(const KvlQuad &q, double x, double y) {
    if (!QuadFinite(q)) return false;
    KvlPointF pt{x, y};
    int winding = 0;
    for (int i = 0; i < 4; ++i) {
        const KvlPointF &a = q.p[i], &b = q.p[(i + 1) % 4];
        double c = Cross(a, b, pt);
        if (c == 0 && OnSegment(a, b, pt)) return true;
        // An edge includes its upper end and leaves out its lower one. A corner level with the
        // point is thus counted once and not for both its edges.
        if (a.y <= y) {
            if (b.y > y && c > 0) ++winding;
        } else if (b.y <= y && c < 0) {
            --winding;
        }
    }
    return winding != 0;
}

bool KvlQuadsIntersect(const KvlQuad &a, const KvlQuad &b) {
    if (!QuadFinite(a) || !QuadFinite(b)) return false;
    bool proper;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (SegmentsMeet(a.p[i], a.p[(i + 1) % 4], b.p[j], b.p[(j + 1) % 4], &proper)) return true;
    // When no edges meet, the quads are either apart or one holds the other whole, so one corner
    // of each is enough to tell.
    return KvlPointInQuad(b, a.p[0].x, a.p[0].y) || KvlPointInQuad(a, b.p[0].x, b.p[0].y);
}

// Corners alone do not settle it: where b has a dent, an edge of a can leave b between two corners
// that are inside. Edges that only touch are allowed, so equal quads lie within each other.
bool KvlQuadWithinQuad(const KvlQuad &a, const KvlQuad &b) {
    if (!QuadFinite(a) || !QuadFinite(b)) return false;
    for (const KvlPointF &p : a.p)
        if (!KvlPointInQuad(b, p.x, p.y)) return false;
    bool proper;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (SegmentsMeet(a.p[i], a.p[(i + 1) % 4], b.p[j], b.p[(j + 1) % 4], &proper) && proper) return false;
    return true;
}

// Maps a point of the quad back to the source rect by splitting the quad along the diagonal from
// corner 0 to corner 2, each half with its own straight mapping. For a square from 0 to 4 and a
// source from 10 to 20, point (2, 2) has weights 0.5, 0, 0.5 and gives 15. On false fx and fy are
// not written.
bool KvlQuadMapPoint(const KvlQuad &q, const KvlRect &from, double x, double y, double *fx, double *fy) {
    double w[3];
    double sw = double(from.right) - from.left, sh = double(from.bottom) - from.top;
    // The source corners as fractions of its width and height, in the quad's corner order.
    const KvlPointF s0{0, 0}, s1{1, 0}, s2{1, 1}, s3{0, 1};
    const KvlPointF *src[3];
    if (Barycentric(q.p[0], q.p[1], q.p[2], x, y, w)) {
        src[0] = &s0;
        src[1] = &s1;
        src[2] = &s2;
    } else if (Barycentric(q.p[0], q.p[2], q.p[3], x, y, w)) {
        src[0] = &s0;
        src[1] = &s2;
        src[2] = &s3;
    } else {
        return false;
    }
    double u = w[0] * src[0]->x + w[1] * src[1]->x + w[2] * src[2]->x;
    double v = w[0] * src[0]->y + w[1] * src[1]->y + w[2] * src[2]->y;
    *fx = from.left + u * sw;
    *fy = from.top + v * sh;
    return true;
}

// The way back from KvlQuadMapPoint, from source to quad. It splits on the same diagonal: u >= v
// is the half with the top right corner. Points outside the source rect are carried on along the
// same lines, and a rect without width or height uses fraction 0.
KvlPointF KvlQuadForwardPoint(const KvlQuad &q, const KvlRect &from, double fx, double fy) {
    double sw = double(from.right) - from.left, sh = double(from.bottom) - from.top;
    double u = sw != 0 ? (fx - from.left) / sw : 0, v = sh != 0 ? (fy - from.top) / sh : 0;
    const KvlPointF &tl = q.p[0], &tr = q.p[1], &br = q.p[2], &bl = q.p[3];
    if (u >= v) return {tl.x + u * (tr.x - tl.x) + v * (br.x - tr.x), tl.y + u * (tr.y - tl.y) + v * (br.y - tr.y)};
    return {tl.x + u * (br.x - bl.x) + v * (bl.x - tl.x), tl.y + u * (br.y - bl.y) + v * (bl.y - tl.y)};
}

// Walks the destination pixels and looks up the source of each one, so a stretched quad has no
// gaps. The mask is read in source coordinates, as in KvlTransferRect.
bool KvlTransferQuad(KvlPort *port, const KvlQuad &quad, KvlImage *src, const KvlRect &srcRect, const KvlRegion *mask,
                     int32_t maskDx, int32_t maskDy, const KvlTransfer &t) {
    if (port == nullptr || port->image == nullptr || src == nullptr || KvlRectEmpty(srcRect)) return false;
    KvlCombineProc combine = KvlTransferCombine(t.mode);
    if (combine == nullptr) return false;
    KvlRect clip, srcArea;
    if (!DrawableArea(port, KvlQuadBounds(quad), &clip)) return true;
    if (!KvlRectIntersect(srcRect, ImageBounds(src), &srcArea)) return true;
    Target dst;
    KvlPixels s{};
    if (!dst.Begin(port->image)) return false;
    if (!KvlImageBeginPixels(src, &s)) return Fail(kKvlGfxErrPixels);
    struct EndSource {
        KvlImage *image;
        ~EndSource() { KvlImageEndPixels(image); }
    } endSource{src};
    const MaskSpans spans(mask, maskDx, maskDy);
    const bool alpha = HasAlpha(src);
    for (int32_t y = clip.top; y < clip.bottom; ++y)
        for (int32_t x = clip.left; x < clip.right; ++x) {
            // Tested at the pixel's centre, so that quads which share an edge meet without a shift
            // of half a pixel.
            double cx = x + 0.5, cy = y + 0.5, fx, fy;
            if (!KvlPointInQuad(quad, cx, cy) || !KvlQuadMapPoint(quad, srcRect, cx, cy, &fx, &fy)) continue;
            int32_t sx = ClampToInt(std::floor(fx)), sy = ClampToInt(std::floor(fy));
            // A centre on the far edge maps to srcRect.right itself, one column too far, so it is
            // pulled back to the last one. Places of srcRect outside the image are dropped by the
            // next test instead of being filled with edge pixels.
            sx = std::clamp(sx, srcRect.left, srcRect.right - 1);
            sy = std::clamp(sy, srcRect.top, srcRect.bottom - 1);
            if (sx < srcArea.left || sx >= srcArea.right || sy < srcArea.top || sy >= srcArea.bottom) continue;
            if (mask != nullptr) {
                int32_t first, last;
                spans.Row(sy, &first, &last);
                if (!spans.Holds(first, last, sx)) continue;
            }
            if (alpha) dst.ApplyAlpha(combine, x, y, SourceRgb(s, sx, sy, t), AlphaAt(s, sx, sy), t);
            else dst.Apply(combine, x, y, SourceRgb(s, sx, sy, t), t);
        }
    return true;
}

// ---- shapes -------------------------------------------------------------------

namespace {

bool InRoundRect(const KvlRect &r, int64_t radius, double px, double py) {
    double w = double(r.right) - r.left, h = double(r.bottom) - r.top;
    // The radius is at most half the shorter side, so opposite corners cannot overlap.
    double rad = std::min<double>(static_cast<double>(radius), std::min(w, h) / 2);
    if (rad <= 0) return true;
    // The nearest point of the rect through the corner centres. Along the straight sides only one
    // distance is left, so the circle test matters just in the corners. For a 10 by 10 rect with
    // radius 3, pixel (0, 0) gives 12.5 > 9 and is out, while (1, 1) gives 4.5 and is in.
    double cx = std::clamp(px, r.left + rad, r.right - rad), cy = std::clamp(py, r.top + rad, r.bottom - rad);
    double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= rad * rad;
}

// Scales the point so that the oval becomes a circle of radius 1. The rect must not be empty, as
// its half sizes are divisors; KvlShapeCovers sees to that.
bool InOval(const KvlRect &r, double px, double py) {
    double a = (double(r.right) - r.left) / 2, b = (double(r.bottom) - r.top) / 2;
    double dx = (px - (r.left + a)) / a, dy = (py - (r.top + b)) / b;
    return dx * dx + dy * dy <= 1.0;
}

// A line from (x1, y1) to (x2, y2) drawn with a square pen of side n whose
// top-left steps along it one pixel at a time on its long axis (the short
// axis rounded). Along a run of long-axis steps the short coordinate moves by
// at most one a step, so the pen positions that could cover (x, y) form one
// interval, and the test is constant time whatever the pen size.
bool OnLine(double fx1, double fy1, double fx2, double fy2, int32_t n, int32_t x, int32_t y) {
    int64_t x1 = static_cast<int64_t>(fx1), y1 = static_cast<int64_t>(fy1);
    int64_t x2 = static_cast<int64_t>(fx2), y2 = static_cast<int64_t>(fy2);
    int64_t a = x, b = y;
    // Exchanges the axes for a steep line, the tested pixel included, so that the rest can take x
    // as the long axis.
    if (std::llabs(y2 - y1) > std::llabs(x2 - x1)) {
        std::swap(x1, y1);
        std::swap(x2, y2);
        std::swap(a, b);
    }
    // Always walked from the lower end, so a line covers the same pixels whichever end is given
    // first.
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // The pen positions whose n columns include the pixel's. With the line (0, 0) to (4, 2), n = 2
    // and pixel (3, 2), these are 2 and 3.
    const int64_t lo = std::max(a - n + 1, x1), hi = std::min(a, x2);
    if (lo > hi) return false;
    auto at = [&](int64_t px) -> int64_t {
        if (x2 == x1) return y1;
        return y1 +
               static_cast<int64_t>(std::floor(
                   static_cast<double>(px - x1) * static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1) + 0.5));
    };
    // The line only rises or only falls, so the two ends bound all the heights between them. In
    // the example they are 1 and 2; the pen covers rows 1 to 3, and row 2 is hit.
    int64_t p = at(lo), q = at(hi);
    if (p > q) std::swap(p, q);
    return p <= b && q >= b - n + 1;
}

// A rect's right and bottom lie outside it, so the line ends one pixel before them. Line-up runs
// from the top right to the bottom left; the other goes from the top left to the bottom right.
void LineEnds(int32_t shape, const KvlRect &r, double e[4]) {
    double l = r.left, t = r.top, rt = double(r.right) - 1, b = double(r.bottom) - 1;
    if (shape == kKvlShapeLineUp) {
        e[0] = rt;
        e[1] = t;
        e[2] = l;
        e[3] = b;
    } else {
        e[0] = l;
        e[1] = t;
        e[2] = rt;
        e[3] = b;
    }
}

bool IsLine(int32_t shape) { return shape == kKvlShapeLine || shape == kKvlShapeLineUp; }

// The box a shape may touch: its rect, and for a line the pen's overhang.
KvlRect ShapeBox(int32_t shape, const KvlRect &rect, int32_t lineSize) {
    if (!IsLine(shape)) return rect;
    // The pen hangs right and down from its position, so the box grows on those sides alone: a pen
    // of 3 adds 2. The sum is made in 64 bits and held to the int range.
    int64_t grow = std::max(0, lineSize - 1);
    auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {rect.left, rect.top, c(rect.right + grow), c(rect.bottom + grow)};
}

// A frame is the shape less the same shape drawn lineSize further in; a line is just drawn with
// the wider pen.
bool CoversFrame(int32_t shape, const KvlRect &rect, int32_t corner, int32_t lineSize, int32_t x, int32_t y) {
    if (IsLine(shape)) {
        double e[4];
        LineEnds(shape, rect, e);
        return OnLine(e[0], e[1], e[2], e[3], lineSize, x, y);
    }
    if (!KvlShapeCovers(shape, rect, corner, x, y)) return false;
    int64_t l = int64_t{rect.left} + lineSize, t = int64_t{rect.top} + lineSize;
    int64_t r = int64_t{rect.right} - lineSize, b = int64_t{rect.bottom} - lineSize;
    // When the two sides meet no inside is left and the frame is solid, as with a line of 5 in a
    // rect 10 wide.
    if (r <= l || b <= t) return true;
    KvlRect inner{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
    // The inner corner shrinks by the line's width, which keeps a rounded frame evenly thick round
    // the bend.
    return !KvlShapeCovers(shape, inner, std::max(0, corner - lineSize), x, y);
}

template <typename Covers, typename Colour>
bool DrawShapePixels(KvlPort *port, const KvlRect &box, const KvlTransfer &t, Covers covers, Colour colour) {
    if (port == nullptr || port->image == nullptr) return false;
    KvlCombineProc combine = KvlTransferCombine(t.mode);
    if (combine == nullptr) return false;
    KvlRect area;
    if (KvlRectEmpty(box) || !DrawableArea(port, box, &area)) return true;
    Target dst;
    if (!dst.Begin(port->image)) return false;
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x)
            if (covers(x, y)) dst.Apply(combine, x, y, colour(x, y), t);
    return true;
}

uint32_t PatternColour(const KvlPattern *pattern, int32_t x, int32_t y, const KvlTransfer &t) {
    if (pattern == nullptr) return t.fore & kWhite;
    // The pattern is fixed to the image's origin and not to the shape, so neighbouring shapes join
    // without a seam. The highest bit of a row is its leftmost pixel. A null pattern is solid in
    // the fore colour.
    bool set = pattern->rows[y & 7] >> (7 - (x & 7)) & 1;
    return set ? t.fore & kWhite : t.back & kWhite;
}

} // namespace

// Tests a pixel by its centre, apart from rects and lines, which work in whole pixels. Lines are
// tested with a pen of 1; wider ones go through CoversFrame.
bool KvlShapeCovers(int32_t shape, const KvlRect &rect, int32_t corner, int32_t x, int32_t y) {
    if (KvlRectEmpty(rect) && !IsLine(shape)) return false;
    if (x < rect.left || y < rect.top) return false;
    double px = x + 0.5, py = y + 0.5;
    switch (shape) {
    case kKvlShapeRect: return x < rect.right && y < rect.bottom;
    case kKvlShapeRoundRect: return x < rect.right && y < rect.bottom && InRoundRect(rect, corner, px, py);
    case kKvlShapeOval: return x < rect.right && y < rect.bottom && InOval(rect, px, py);
    case kKvlShapeLine:
    case kKvlShapeLineUp: {
        double e[4];
        LineEnds(shape, rect, e);
        return OnLine(e[0], e[1], e[2], e[3], 1, x, y);
    }
    default: return false;
    }
}

bool KvlFillShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, const KvlPattern *pattern,
                  const KvlTransfer &t) {
    // A line has no inside, so it is drawn one pixel wide in the fore colour and the pattern is
    // not used.
    if (IsLine(shape)) return KvlFrameShape(port, shape, rect, corner, 1, t);
    return DrawShapePixels(
        port, rect, t, [&](int32_t x, int32_t y) { return KvlShapeCovers(shape, rect, corner, x, y); },
        [&](int32_t x, int32_t y) { return PatternColour(pattern, x, y, t); });
}

bool KvlFillShapeTile(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, KvlImage *tile,
                      const KvlRect &tileRect, const KvlTransfer &t) {
    if (tile == nullptr) return false;
    KvlRect area;
    // Only the part of tileRect inside the tile image repeats, so its width and height are at
    // least 1 and can be divided by.
    if (!KvlRectIntersect(tileRect, ImageBounds(tile), &area)) return false;
    KvlPixels s{};
    if (!KvlImageBeginPixels(tile, &s)) return false;
    int32_t tw = area.right - area.left, th = area.bottom - area.top;
    // The result is kept instead of returned at once, because the tile's pixels have to be ended
    // first.
    bool ok = DrawShapePixels(
        port, rect, t, [&](int32_t x, int32_t y) { return KvlShapeCovers(shape, rect, corner, x, y); },
        [&](int32_t x, int32_t y) {
            // Counted from the image's origin, like the pattern. The second remainder keeps the
            // result at 0 or above: with tw = 4, x = -1 gives 3.
            int32_t tx = ((x % tw) + tw) % tw, ty = ((y % th) + th) % th;
            return SourceRgb(s, area.left + tx, area.top + ty, t);
        });
    KvlImageEndPixels(tile);
    return ok;
}

bool KvlFrameShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner, int32_t lineSize,
                   const KvlTransfer &t) {
    if (port == nullptr || port->image == nullptr) return false;
    // A frame without thickness is a success that draws nothing.
    if (lineSize <= 0) return true;
    return DrawShapePixels(
        port, ShapeBox(shape, rect, lineSize), t,
        [&](int32_t x, int32_t y) { return CoversFrame(shape, rect, corner, lineSize, x, y); },
        [&](int32_t, int32_t) { return t.fore & kWhite; });
}

namespace {
template <typename Covers> bool InvertPixels(KvlPort *port, const KvlRect &box, Covers covers) {
    KvlRect area;
    if (port == nullptr || port->image == nullptr) return false;
    if (!DrawableArea(port, box, &area)) return true;
    Target dst;
    if (!dst.Begin(port->image)) return false;
    const KvlPixels &p = dst.px;
    // Flips stored values, not colours: an index of depth 4 is taken from 15, depth 16 flips its
    // low 15 bits, and depth 32 keeps its top byte. Inverting twice therefore restores the image
    // exactly.
    uint32_t flip = p.depth <= 8 ? (1u << p.depth) - 1 : p.depth == 16 ? 0x7FFF : kWhite;
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x)
            if (covers(x, y)) KvlPixelSet(p, x, y, KvlPixelGet(p, x, y) ^ flip);
    return true;
}
} // namespace

bool KvlInvertShape(KvlPort *port, int32_t shape, const KvlRect &rect, int32_t corner) {
    return InvertPixels(port, ShapeBox(shape, rect, 1),
                        [&](int32_t x, int32_t y) { return KvlShapeCovers(shape, rect, corner, x, y); });
}

bool KvlInvertRect(KvlPort *port, const KvlRect &rect) {
    return InvertPixels(port, rect, [](int32_t, int32_t) { return true; });
}

// Region rects do not overlap, so no pixel is flipped twice. Each rect opens and ends the pixels
// for itself, and a failure leaves the earlier rects inverted.
bool KvlInvertRegion(KvlPort *port, const KvlRegion *region) {
    const KvlRect *rects = nullptr;
    int32_t n = KvlRegionRects(region, &rects);
    for (int32_t i = 0; i < n; ++i)
        if (!KvlInvertRect(port, rects[i])) return false;
    return port != nullptr;
}

// ---- mattes and masks ------------------------------------------------------------

namespace {
// Collects the pixels that keep accepts as runs, row by row from the top and left to right. Pixels
// 2, 3 and 4 of a row become the run from 2 to 5, with its end left out. The caller owns the
// region; null means a step failed.
template <typename Keep> KvlRegion *RegionOfPixels(int32_t w, int32_t h, Keep keep) {
    KvlRegion *region = KvlRegionNew();
    KvlRegionBuilder *builder = KvlRegionBuilderNew();
    bool ok = region != nullptr && builder != nullptr;
    for (int32_t y = 0; ok && y < h; ++y) {
        int32_t x = 0;
        while (ok && x < w) {
            while (x < w && !keep(x, y)) ++x;
            int32_t start = x;
            while (x < w && keep(x, y)) ++x;
            if (x > start) ok = KvlRegionBuilderAddRun(builder, y, start, x);
        }
    }
    // Finished only when all the runs were added. The builder is given up on both ways, and the
    // region only on failure.
    ok = ok && KvlRegionBuilderFinish(builder, region);
    KvlRegionBuilderDispose(builder);
    if (!ok) {
        KvlRegionDispose(region);
        return nullptr;
    }
    return region;
}
} // namespace

// Takes each pixel that is not pure white, so white areas inside a figure become holes.
// KvlMakeMatte keeps those.
KvlRegion *KvlMakeMask(KvlImage *image) {
    KvlPixels p{};
    if (!KvlImageBeginPixels(image, &p)) return nullptr;
    KvlRegion *region = RegionOfPixels(
        p.width, p.height, [&](int32_t x, int32_t y) { return KvlPixelToRgb(p, KvlPixelGet(p, x, y)) != kWhite; });
    KvlImageEndPixels(image);
    return region;
}

KvlRegion *KvlMakeMatte(KvlImage *image) { return KvlMakeMatteKeyed(image, kWhite, 0); }

// Floods inwards from the image's border over pixels of the key colour and returns what the flood
// did not reach. Key-coloured areas enclosed by others are thus part of the matte. The caller owns
// the region; null means that pixels or memory could not be had.
KvlRegion *KvlMakeMatteKeyed(KvlImage *image, uint32_t keyRgb, int32_t tolerance) {
    KvlPixels p{};
    if (!KvlImageBeginPixels(image, &p)) return nullptr;
    size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
    std::vector<uint8_t> outside;
    std::vector<std::pair<int32_t, int32_t>> stack;
    KvlRegion *region = nullptr;
    try {
        outside.assign(w * h, 0);
        // Matches the key colour, whatever it is, with each component allowed to differ by the
        // tolerance. For a white key and a tolerance of 8, a component of 247 passes and 246 does
        // not.
        auto white = [&](int32_t x, int32_t y) {
            const uint32_t rgb = KvlPixelToRgb(p, KvlPixelGet(p, x, y));
            for (int shift : {16, 8, 0}) {
                const int32_t d =
                    static_cast<int32_t>(rgb >> shift & 255) - static_cast<int32_t>(keyRgb >> shift & 255);
                if (d > tolerance || d < -tolerance) return false;
            }
            return true;
        };
        auto seed = [&](int32_t x, int32_t y) {
            size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            if (outside[at] == 0 && white(x, y)) {
                // Marked when pushed, not when popped, so each pixel enters the stack at most once
                // and the stack cannot outgrow the image.
                outside[at] = 1;
                stack.emplace_back(x, y);
            }
        };
        for (int32_t x = 0; x < p.width; ++x) {
            seed(x, 0);
            seed(x, p.height - 1);
        }
        for (int32_t y = 0; y < p.height; ++y) {
            seed(0, y);
            seed(p.width - 1, y);
        }
        // A stack of its own instead of recursion, which could run out of call stack on a large
        // image. The flood goes to four neighbours and not diagonally, so a one-pixel diagonal
        // outline holds it back.
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            if (x > 0) seed(x - 1, y);
            if (x + 1 < p.width) seed(x + 1, y);
            if (y > 0) seed(x, y - 1);
            if (y + 1 < p.height) seed(x, y + 1);
        }
        region = RegionOfPixels(p.width, p.height, [&](int32_t x, int32_t y) {
            return outside[static_cast<size_t>(y) * w + static_cast<size_t>(x)] == 0;
        });
    } catch (const std::bad_alloc &) {
        region = nullptr;
    }
    // Reached after a failed allocation as well, because the handler above does not return.
    KvlImageEndPixels(image);
    return region;
}
