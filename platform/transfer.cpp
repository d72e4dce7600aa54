/*
 * Holds the per-pixel arithmetic of the transfer modes and finds it by mode code. A caller fills a
 * KvlTransfer, fetches the mode's function through KvlTransferCombine and passes it pairs of
 * colours. A true answer means that a result was stored; a false one means that nothing was and
 * the destination stays.
 */
#include "platform/transfer.h"

#include <algorithm>

namespace {

inline uint32_t C(uint32_t v, int shift) { return v >> shift & 255; }

// Splits both colours into bytes and joins the results again. The function must answer 0..255, or
// its high bits would run into the neighbouring component.
template <typename F> inline uint32_t PerComponent(uint32_t s, uint32_t d, F f) {
    return f(C(s, 16), C(d, 16)) << 16 | f(C(s, 8), C(d, 8)) << 8 | f(C(s, 0), C(d, 0));
}

template <typename F> inline uint32_t PerComponent3(uint32_t s, uint32_t d, uint32_t k, F f) {
    return f(C(s, 16), C(d, 16), C(k, 16)) << 16 | f(C(s, 8), C(d, 8), C(k, 8)) << 8 | f(C(s, 0), C(d, 0), C(k, 0));
}

constexpr uint32_t kWhite = 0xFFFFFF;

// The 128 rounds to nearest: 255 over 0 at level 128 gives (32640 + 128) >> 8 = 128. The clamp
// keeps 256 - l from wrapping below zero.
uint32_t BlendOf(uint32_t s, uint32_t d, int32_t level) {
    auto l = static_cast<uint32_t>(std::clamp(level, 0, 256));
    return PerComponent(s, d, [l](uint32_t a, uint32_t b) { return (a * l + b * (256 - l) + 128) >> 8; });
}

bool Copy(uint32_t s, uint32_t, const KvlTransfer &, uint32_t *out) { return *out = s, true; }
bool NotCopy(uint32_t s, uint32_t, const KvlTransfer &, uint32_t *out) { return *out = s ^ kWhite, true; }
bool BackgroundTransparent(uint32_t s, uint32_t, const KvlTransfer &t, uint32_t *out) {
    // The mask is put on the transparent colour alone, so the source must come in with a clear top
    // byte to match it.
    if (s == (t.transparent & kWhite)) return false;
    return *out = s, true;
}
bool Transparent(uint32_t s, uint32_t, const KvlTransfer &, uint32_t *out) {
    if (s == kWhite) return false;
    return *out = s, true;
}
bool NotTransparent(uint32_t s, uint32_t, const KvlTransfer &, uint32_t *out) {
    if (s == 0) return false;
    return *out = s ^ kWhite, true;
}
bool Reverse(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) { return *out = d ^ (s ^ kWhite), true; }
bool NotReverse(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) { return *out = d ^ s, true; }
bool Ghost(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) { return *out = d | (s ^ kWhite), true; }
bool NotGhost(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) { return *out = d | s, true; }
bool Blend(uint32_t s, uint32_t d, const KvlTransfer &t, uint32_t *out) {
    if (t.level <= 0) return false;
    return *out = BlendOf(s, d, t.level), true;
}
bool BlendTransparent(uint32_t s, uint32_t d, const KvlTransfer &t, uint32_t *out) {
    if (s == (t.transparent & kWhite) || t.level <= 0) return false;
    return *out = BlendOf(s, d, t.level), true;
}
bool Add(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return (a + b) & 255; }), true;
}
bool Subtract(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    // Unsigned wrap gives the modulus: 10 - 20 wraps, and its low byte is 246.
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return (b - a) & 255; }), true;
}
bool AddPin(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return std::min(a + b, 255u); }), true;
}
bool SubtractPin(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return b > a ? b - a : 0; }), true;
}
bool Darkest(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return std::min(a, b); }), true;
}
bool Lightest(uint32_t s, uint32_t d, const KvlTransfer &, uint32_t *out) {
    return *out = PerComponent(s, d, [](uint32_t a, uint32_t b) { return std::max(a, b); }), true;
}
// A white lighten colour leaves s whole and a smaller component scales it: s 200 with 128 gives
// 25600 / 255 = 100.
bool Lighten(uint32_t s, uint32_t d, const KvlTransfer &t, uint32_t *out) {
    return *out = PerComponent3(s, d, t.lighten,
                                [](uint32_t a, uint32_t b, uint32_t l) { return std::max(b, a * l / 255); }),
           true;
}
// Scales the distance from white instead: s 200 with a darken component of 128 gives 255 - 55 *
// 127 / 255 = 228.
bool Darken(uint32_t s, uint32_t d, const KvlTransfer &t, uint32_t *out) {
    return *out = PerComponent3(
               s, d, t.darken,
               [](uint32_t a, uint32_t b, uint32_t k) { return std::min(b, 255 - (255 - a) * (255 - k) / 255); }),
           true;
}

struct ModeRow {
    int32_t code;
    const char *name;
    KvlCombineProc combine;
};

// The name serves as both text and function, so a mode added to KVL_TRANSFER_MODES needs a
// function of that name above.
constexpr ModeRow kModes[] = {
#define KVL_MODE_ROW(code, name) {code, #name, name},
    KVL_TRANSFER_MODES(KVL_MODE_ROW)
#undef KVL_MODE_ROW
};

const ModeRow *Row(int32_t mode) {
    for (const ModeRow &r : kModes)
        if (r.code == mode) return &r;
    return nullptr;
}

} // namespace

// White to lighten with and black to darken with are neutral: modes 26 and 28 then give the same
// as 24 and 22.
KvlTransfer KvlTransferOf(int32_t mode) { return KvlTransfer{mode, 256, 0x000000, kWhite, kWhite, kWhite, 0}; }

KvlCombineProc KvlTransferCombine(int32_t mode) {
    const ModeRow *r = Row(mode);
    return r != nullptr ? r->combine : nullptr;
}

bool KvlTransferModeKnown(int32_t mode) { return Row(mode) != nullptr; }

const char *KvlTransferModeName(int32_t mode) {
    const ModeRow *r = Row(mode);
    return r != nullptr ? r->name : "";
}
