// The handle calls a host uses to build what exports take and read what they return.
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "snvapi.h"

extern "C" {

SnvHandle SnvHandleNew(size_t size) { return KvlNewHandleClear(size); }
size_t SnvHandleSize(SnvHandle h) { return KvlGetHandleSize(h); }
void *SnvHandleLock(SnvHandle h) { return KvlLockHandle(h); }
void SnvHandleUnlock(SnvHandle h) { KvlUnlockHandle(h); }
void SnvHandleDispose(SnvHandle h) { KvlDisposeHandle(h); }

void SnvClockSimulate(int32_t on) {
    if (on) KvlTestClockOn(0);
    else KvlTestClockOff();
}
void SnvClockAdvance(uint32_t milliseconds) { KvlTestClockAdvance(milliseconds); }
uint32_t SnvClockMilliseconds(void) { return KvlMilliseconds(); }

int32_t SnvSoundOutputOpen(const char *path) {
    // What was mixed before is not part of the file.
    KvlSoundFollowClock();
    return path != nullptr && KvlSoundOutputOpen(path) == 0 ? 1 : 0;
}
int32_t SnvSoundOutputClose(void) {
    KvlSoundFollowClock();
    return KvlSoundOutputClose() == 0 ? 1 : 0;
}

int32_t SnvImageSize(const void *image, int32_t *width, int32_t *height) {
    const auto *im = static_cast<const KvlImage *>(image);
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (im == nullptr || im->pixels == nullptr || im->width <= 0 || im->height <= 0) return 0;
    if (width != nullptr) *width = im->width;
    if (height != nullptr) *height = im->height;
    return 1;
}

int32_t SnvImageToRGB(const void *image, uint8_t *rgb, size_t size) {
    const auto *im = static_cast<const KvlImage *>(image);
    int32_t w = 0, h = 0;
    if (rgb == nullptr || !SnvImageSize(image, &w, &h)) return 0;
    if (size < static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return 0;
    const auto *base = static_cast<const uint8_t *>(KvlHandleData(im->pixels));
    const size_t bytes = KvlGetHandleSize(im->pixels);
    const KvlColorTable *table = im->colorTable;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = base + static_cast<size_t>(y) * static_cast<size_t>(im->rowBytes);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *out = rgb + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            size_t at = static_cast<size_t>(row - base);
            uint32_t value = 0;
            switch (im->depth) {
            case 32: // xRGB
                if (at + 4 * static_cast<size_t>(x) + 4 <= bytes)
                    value = static_cast<uint32_t>(row[4 * x + 1]) << 16 | static_cast<uint32_t>(row[4 * x + 2]) << 8 | row[4 * x + 3];
                break;
            case 24:
                if (at + 3 * static_cast<size_t>(x) + 3 <= bytes)
                    value = static_cast<uint32_t>(row[3 * x]) << 16 | static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x + 2];
                break;
            case 16: { // x-5-5-5
                uint32_t v = at + 2 * static_cast<size_t>(x) + 2 <= bytes ? (row[2 * x] << 8 | row[2 * x + 1]) : 0;
                uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                value = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
                break;
            }
            default: { // indexed through the colour table, a grey ramp without one
                int32_t d = im->depth > 0 && im->depth <= 8 ? im->depth : 8;
                size_t bit = static_cast<size_t>(x) * static_cast<size_t>(d);
                uint32_t index = at + bit / 8 < bytes ? (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1) : 0;
                if (table != nullptr && static_cast<int32_t>(index) < table->count) {
                    const KvlColour &c = table->entries[index];
                    value = static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 | (c.blue >> 8);
                } else {
                    uint32_t grey = 255 - index * 255 / ((1u << d) - 1);
                    value = grey << 16 | grey << 8 | grey;
                }
                break;
            }
            }
            out[0] = static_cast<uint8_t>(value >> 16);
            out[1] = static_cast<uint8_t>(value >> 8);
            out[2] = static_cast<uint8_t>(value);
        }
    }
    return 1;
}

}
