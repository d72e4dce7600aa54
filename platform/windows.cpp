/*
 * Creates movie windows, changes their title, place, shape, visibility and stacking number, and
 * remembers one modal window. Stacking numbers come from one growing counter, so the window
 * created visible or selected last holds the highest. The setters leave a window that is no longer
 * live untouched.
 */
#include "platform/windows.h"

#include <cstring>

namespace {

uint32_t g_order = 0; // the last place given out; only grows
KvlWindow *g_modal = nullptr;

void CopyTitle(KvlWindow *window, const char *title) {
    size_t n = title != nullptr ? std::strlen(title) : 0;
    // A long title is cut by bytes to leave room for the closing zero; null gives an empty one.
    if (n > sizeof window->title - 1) n = sizeof window->title - 1;
    if (n > 0) std::memcpy(window->title, title, n);
    window->title[n] = 0;
}

} // namespace

KvlWindow *KvlMovieWindowNew(int32_t kind, const char *title, const KvlRect &rect, KvlWindow *parent,
                             uint32_t styleFlags) {
    int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    // One bad side resets both: 200 by 0 becomes 1 by 1.
    if (width < 1 || height < 1) width = height = 1;
    KvlWindow *window = KvlWindowNew(rect.left, rect.top, width, height);
    if (window == nullptr) return nullptr;
    window->kind = kind;
    window->styleFlags = styleFlags;
    window->parent = KvlWindowIsLive(parent) ? parent : nullptr;
    CopyTitle(window, title);
    window->visible = (styleFlags & kKvlWindowStyleVisible) != 0 ? 1 : 0;
    // A hidden window takes no number here, and KvlWindowShow gives none; KvlWindowSelect does.
    if (window->visible) window->order = ++g_order;
    return window;
}

void KvlWindowShow(KvlWindow *window, int32_t shown) {
    if (!KvlWindowIsLive(window)) return;
    window->visible = shown ? 1 : 0;
}

void KvlWindowSelect(KvlWindow *window) {
    if (KvlWindowIsLive(window)) window->order = ++g_order;
}

void KvlWindowSetTitle(KvlWindow *window, const char *title) {
    if (KvlWindowIsLive(window)) CopyTitle(window, title);
}

void KvlWindowMoveTo(KvlWindow *window, int32_t left, int32_t top) {
    if (!KvlWindowIsLive(window)) return;
    window->left = left;
    window->top = top;
}

bool KvlWindowGetRect(const KvlWindow *window, KvlRect *out) {
    if (out != nullptr) *out = KvlRect{0, 0, 0, 0};
    // The size comes from the frame, so without one the result stays the zero rect.
    if (!KvlWindowIsLive(window) || out == nullptr || window->frame == nullptr) return false;
    *out = KvlRect{window->left, window->top, window->left + window->frame->width, window->top + window->frame->height};
    return true;
}

// Takes ownership of the shape, so it is disposed even when the window is gone.
void KvlWindowSetShape(KvlWindow *window, KvlRegion *shape) {
    if (!KvlWindowIsLive(window)) {
        KvlRegionDispose(shape);
        return;
    }
    KvlRegionDispose(window->shape);
    window->shape = shape;
}

void KvlWindowSetModal(KvlWindow *window, int32_t on) {
    if (on) {
        if (KvlWindowIsLive(window)) g_modal = window;
    } else if (window == nullptr || window == g_modal) {
        g_modal = nullptr;
    }
}

KvlWindow *KvlModalWindow(void) { return KvlWindowIsLive(g_modal) ? g_modal : nullptr; }

// Drops the modal pointer with its window, so that a later window at the same address is not taken
// for it.
void KvlWindowDisposing(KvlWindow *window) {
    if (window != nullptr && window == g_modal) g_modal = nullptr;
}
