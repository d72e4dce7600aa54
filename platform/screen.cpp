/*
 * Holds one process-wide screen list and makes windows, each owning a framebuffer image and an
 * invalid region. A new window enters a set of live windows only once it is fully built, and
 * disposal takes it out before anything is freed, so a pointer can be tested for liveness without
 * being read. Drawing goes through a temporary port over the whole frame, used both for copying
 * image rects and for erasing to the background. The copy count links the two: a background change
 * repaints the frame only while nothing has been copied in.
 */
#include "platform/screen.h"

#include <mutex>
#include <set>

#include "platform/windows.h"

namespace {

const KvlScreen kDefaultScreen{0, 0, 1024, 768, 32};

// A value-initialised list is already the default one: one screen in use, the other slots zero.
// KvlResetScreens relies on this.
struct ScreenList {
    KvlScreen screens[kKvlMaxScreens] = {kDefaultScreen};
    int32_t count = 1;
};
ScreenList gScreens;

// The windows made and not yet disposed, so that a window word from a host
// is used only when it names one of them.
std::mutex gWindowsLock;
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::set<const void *> &gWindows = *new std::set<const void *>;

bool DepthKnown(int32_t d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

} // namespace

bool KvlSetScreens(const KvlScreen *screens, int32_t n) {
    if (screens == nullptr || n < 1 || n > kKvlMaxScreens) return false;
    // Every entry is checked before the first is stored, so a bad third screen leaves the old list
    // whole.
    for (int32_t i = 0; i < n; ++i)
        if (screens[i].width <= 0 || screens[i].height <= 0 || !DepthKnown(screens[i].depth)) return false;
    for (int32_t i = 0; i < n; ++i) gScreens.screens[i] = screens[i];
    gScreens.count = n;
    return true;
}

void KvlResetScreens(void) { gScreens = ScreenList{}; }
int32_t KvlScreenCount(void) { return gScreens.count; }

bool KvlGetScreen(int32_t n, KvlScreen *out) {
    if (out == nullptr || n < 0 || n >= gScreens.count) return false;
    *out = gScreens.screens[n];
    return true;
}

int32_t KvlScreenAtPoint(int32_t x, int32_t y) {
    for (int32_t i = 0; i < gScreens.count; ++i) {
        const KvlScreen &s = gScreens.screens[i];
        // The sums are made in 64 bits because left + width can pass the int32 range. Right and
        // bottom edges are exclusive: with the default screen x = 1023 is inside and x = 1024 is
        // not.
        if (int64_t{x} >= s.left && int64_t{x} < int64_t{s.left} + s.width && int64_t{y} >= s.top &&
            int64_t{y} < int64_t{s.top} + s.height)
            return i;
    }
    return 0;
}

int32_t KvlMainScreenDepth(void) { return gScreens.screens[0].depth; }

KvlWindow *KvlWindowNew(int32_t left, int32_t top, int32_t width, int32_t height) {
    // The cleared memory matters: shape starts null and copies at 0, so KvlWindowDispose can take
    // a half-built window and the first background call paints the frame.
    auto *window = static_cast<KvlWindow *>(KvlNewPtrClear(sizeof(KvlWindow)));
    if (window == nullptr) return nullptr;
    window->frame = KvlImageNew(width, height, 32);
    window->invalid = KvlRegionNew();
    if (window->frame == nullptr || window->invalid == nullptr) {
        KvlWindowDispose(window);
        return nullptr;
    }
    window->left = left;
    window->top = top;
    window->visible = 1;
    KvlWindowSetBackground(window, 0xFFFFFF);
    // Inserting into the set can throw when memory is short; the exception is turned into the null
    // that callers expect.
    try {
        std::lock_guard<std::mutex> hold(gWindowsLock);
        gWindows.insert(window);
    } catch (...) {
        KvlWindowDispose(window);
        return nullptr;
    }
    return window;
}

// Compares the address only and never reads through it, so a stale or foreign pointer may be
// passed.
bool KvlWindowIsLive(const void *window) {
    if (window == nullptr) return false;
    std::lock_guard<std::mutex> hold(gWindowsLock);
    return gWindows.count(window) != 0;
}

void KvlWindowDispose(KvlWindow *window) {
    if (window == nullptr) return;
    {
        // The lock is held for the erase alone and is released before KvlWindowDisposing runs, as
        // the mutex is not recursive and a KvlWindowIsLive call from there would otherwise block.
        std::lock_guard<std::mutex> hold(gWindowsLock);
        gWindows.erase(window);
    }
    KvlWindowDisposing(window);
    KvlImageDispose(window->frame);
    KvlRegionDispose(window->invalid);
    KvlRegionDispose(window->shape);
    KvlDisposePtr(window);
}

bool KvlWindowResize(KvlWindow *window, int32_t width, int32_t height) {
    if (window == nullptr || !KvlImageResize(window->frame, width, height)) return false;
    // The port is made after the resize so that its clip has the new size, and the whole frame is
    // then filled with the current background.
    KvlPort port{window->frame, {0, 0, width, height}, window->background};
    KvlEraseRect(&port, port.clip);
    return true;
}

bool KvlWindowCopyRects(KvlWindow *window, KvlImage *image, const KvlRect *rects, int32_t n) {
    if (window == nullptr || image == nullptr || (rects == nullptr && n > 0)) return false;
    KvlPort port{window->frame, {0, 0, window->frame->width, window->frame->height}, window->background};
    for (int32_t i = 0; i < n; ++i) {
        KvlRect r;
        // A rect wholly outside the image is skipped, not treated as a failure. Source and
        // destination are the same rect, so pixels keep their coordinates.
        if (!KvlRectIntersect(rects[i], {0, 0, image->width, image->height}, &r)) continue;
        if (!KvlTransferRect(&port, r, image, r, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy))) return false;
    }
    // Counted once per call, not per rect, and also when there was nothing to copy. A transfer
    // that fails returns before this.
    ++window->copies;
    return true;
}

bool KvlWindowCopyRegion(KvlWindow *window, KvlImage *image, const KvlRegion *region) {
    const KvlRect *rects = nullptr;
    int32_t n = KvlRegionRects(region, &rects);
    return KvlWindowCopyRects(window, image, rects, n);
}

void KvlWindowInvalidate(KvlWindow *window, const KvlRect &rect) {
    if (window != nullptr) KvlRegionUnionRect(window->invalid, window->invalid, rect);
}

void KvlWindowRequestRepaint(KvlWindow *window) {
    if (window != nullptr) ++window->repaintRequests;
}

void KvlWindowSetBackground(KvlWindow *window, uint32_t rgb) {
    if (window == nullptr) return;
    window->background = rgb & 0xFFFFFF;
    // After the first copy the frame holds real content, so only the stored colour changes and the
    // next resize uses it.
    if (window->frame != nullptr && window->copies == 0) {
        KvlPort port{window->frame, {0, 0, window->frame->width, window->frame->height}, window->background};
        KvlEraseRect(&port, port.clip);
    }
}

void KvlWindowPlayNotice(KvlWindow *window, int32_t code) {
    // Any other code is ignored, leaving the last valid notice in place.
    if (window != nullptr && (code == 2 || code == 4)) window->playNotice = code;
}
