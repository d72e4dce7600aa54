// The host calls of a player that shows the movie to a user: the sound mix
// handed over as it is made, the cursor to show, the stage's pixels in the
// form a window takes.
#include <cstring>

#include "platform/image.h"
#include "platform/sound.h"
#include "platform/sound_sink.h"
#include "platform/ui.h"
#include "snvapi.h"

extern "C" {

void SnvSoundSink(void (*sink)(void *user, const int16_t *frames, size_t count), void *user) {
    KvlSoundSetSink(sink, sink != nullptr ? user : nullptr);
}

int32_t SnvCursorShown(uint8_t *record) {
    const int32_t cursor = KvlGetCursor();
    if (cursor == kKvlCursorCustom) {
        const uint8_t *drawn = KvlCustomCursor();
        // A cursor handed over as data the engine cannot read is shown as the arrow.
        if (drawn == nullptr) return kKvlCursorArrow;
        if (record != nullptr) std::memcpy(record, drawn, kKvlCursorRecordBytes);
    }
    return cursor;
}

int32_t SnvImageToXRGB(const void *image, uint32_t *pixels, size_t count) {
    int32_t w = 0, h = 0;
    if (pixels == nullptr || !SnvImageSize(image, &w, &h)) return 0;
    if (count < static_cast<size_t>(w) * static_cast<size_t>(h)) return 0;
    auto *im = const_cast<KvlImage *>(static_cast<const KvlImage *>(image));
    KvlPixels px{};
    if (!KvlImageBeginPixels(im, &px)) return 0;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *out = pixels + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (px.depth == 32) {
            // A 32-bit pixel holds its colour in its low three bytes already.
            const uint8_t *row = KvlPixelsRow(px, y);
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, row + 4 * x, 4);
                out[x] = v & 0xFFFFFFu;
            }
        } else {
            for (int32_t x = 0; x < w; ++x) out[x] = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
        }
    }
    KvlImageEndPixels(im);
    return 1;
}
}
