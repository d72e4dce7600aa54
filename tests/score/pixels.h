// Reading back what a draw left in an image, for the drawing tests.
#pragma once

#include <cstdint>

#include "platform/image.h"

// 0xRRGGBB of pixel (x, y), read through the image's colour table.
inline uint32_t ImageRgb(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    if (!KvlImageBeginPixels(image, &p)) return 0xDEADBEEF;
    const uint32_t rgb = KvlPixelToRgb(p, KvlPixelGet(p, x, y));
    KvlImageEndPixels(image);
    return rgb;
}

// f applied to each 8-bit component of s and d (the result kept to 8 bits).
inline uint32_t PerComponent(uint32_t s, uint32_t d, uint32_t (*f)(uint32_t, uint32_t)) {
    uint32_t out = 0;
    for (int sh = 0; sh < 24; sh += 8) out |= (f(s >> sh & 255, d >> sh & 255) & 255) << sh;
    return out;
}
