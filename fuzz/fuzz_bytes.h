// A fuzz input read as a run of numbers, most significant byte first. Past
// the end of the input every byte reads as zero, so an input of any length
// drives a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct FuzzBytes {
    const uint8_t *data;
    size_t size, at = 0;

    uint32_t U8() { return at < size ? data[at++] : 0; }
    uint32_t U16() {
        const uint32_t high = U8();
        return high << 8 | U8();
    }
    uint32_t U32() {
        const uint32_t high = U16();
        return high << 16 | U16();
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    size_t Left() const { return size - at; }

    // n bytes, zeros past the end of the input.
    std::vector<uint8_t> Take(size_t n) {
        std::vector<uint8_t> out;
        out.reserve(n < Left() ? n : Left());
        while (n-- > 0) out.push_back(static_cast<uint8_t>(U8()));
        return out;
    }

    // Mostly (when the next byte is below `often`) a small number from `low`
    // up to `low + span - 1`, otherwise any 32-bit value.
    int32_t SmallOrAny(uint32_t often, uint32_t span, int32_t low) {
        const uint32_t k = U8();
        if (k < often) return static_cast<int32_t>(k % span) + low;
        return I32();
    }

    // Mostly a half-step number in [-16, 32), sometimes any bit pattern of
    // the type, NaN and the infinities included.
    template <typename Real> Real SmallOrAnyReal() {
        static_assert(sizeof(Real) == 4 || sizeof(Real) == 8);
        if (U8() < 220) return static_cast<Real>(static_cast<int32_t>(U16() % 96)) / 2 - 16;
        uint64_t bits = U32();
        if constexpr (sizeof(Real) == 8) bits = bits << 32 | U32();
        Real r;
        if constexpr (sizeof(Real) == 8) {
            std::memcpy(&r, &bits, sizeof r);
        } else {
            const uint32_t low = static_cast<uint32_t>(bits);
            std::memcpy(&r, &low, sizeof r);
        }
        return r;
    }
};
