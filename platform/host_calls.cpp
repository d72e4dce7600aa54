// The handle calls a host uses to build what exports take and read what they return.
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "platform/ui.h"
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
    // A null path answers 0 without an open being tried. The platform call reports success as 0,
    // which the host sees as 1.
    return path != nullptr && KvlSoundOutputOpen(path) == 0 ? 1 : 0;
}
int32_t SnvSoundOutputClose(void) {
    KvlSoundFollowClock();
    return KvlSoundOutputClose() == 0 ? 1 : 0;
}

void SnvAlertObserve(SnvAlertObserver observer, void *context) { KvlSetAlertObserver(observer, context); }

int32_t SnvImageSize(const void *image, int32_t *width, int32_t *height) {
    const auto *im = static_cast<const KvlImage *>(image);
    // Both sizes are zeroed before the image is checked, so a host that ignores the answer reads 0
    // by 0. Either pointer may be null when only the other size is wanted.
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (im == nullptr || im->pixels == nullptr || im->width <= 0 || im->height <= 0) return 0;
    if (width != nullptr) *width = im->width;
    if (height != nullptr) *height = im->height;
    return 1;
}

int32_t SnvImageToRGB(const void *image, uint8_t *rgb, size_t size) {
    int32_t w = 0, h = 0;
    if (rgb == nullptr || !SnvImageSize(image, &w, &h)) return 0;
    // Three bytes a pixel, multiplied as size_t so that a large image does not overflow int32_t:
    // 640 x 480 needs 921600 bytes. A short buffer is refused before anything is written.
    if (size < static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return 0;
    // The image's own pixel layout and colour table decide each colour.
    auto *im = const_cast<KvlImage *>(static_cast<const KvlImage *>(image));
    KvlPixels px{};
    // A successful begin leaves the pixels locked, so nothing between here and KvlImageEndPixels
    // may return early.
    if (!KvlImageBeginPixels(im, &px)) return 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t value = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
            // The output rows are packed with no padding, unlike the image's own: in an image 3
            // wide, pixel (2, 1) starts at byte (1 * 3 + 2) * 3 = 15.
            uint8_t *out = rgb + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            out[0] = static_cast<uint8_t>(value >> 16);
            out[1] = static_cast<uint8_t>(value >> 8);
            out[2] = static_cast<uint8_t>(value);
        }
    KvlImageEndPixels(im);
    return 1;
}
}
