// Screens and windows of the headless support layer. The screens are a
// list a host or test can set (the default is one 1024 x 768 screen, 32 bits
// deep); the first is the main screen. A window's content is a framebuffer
// image, 32 bits deep, that the stage copies its offscreen into; a host that
// wants to see frames reads it (or writes it to a file). Invalidations and
// repaint requests of a window are recorded for the draw pass and its tests.
#pragma once

#include <cstdint>

#include "platform/gfx.h"

struct KvlScreen {
    int32_t left, top, width, height;
    int32_t depth; // 1, 2, 4, 8, 16, 24 or 32
};
enum : int32_t { kKvlMaxScreens = 8 };
// Sets the list; false (and no change) when n is 0 or above the maximum, or a
// screen has no area or an unknown depth.
bool KvlSetScreens(const KvlScreen *screens, int32_t n);
void KvlResetScreens(void); // back to the default
int32_t KvlScreenCount(void);
bool KvlGetScreen(int32_t n, KvlScreen *out); // false outside the list
// The screen that holds the point (the main screen when none does).
int32_t KvlScreenAtPoint(int32_t x, int32_t y);

struct KvlWindow {
    KvlImage *frame;   // the window's content, 32 bits deep
    int32_t left, top; // on the screen
    uint32_t background;
    int32_t visible;
    KvlRegion *invalid;      // areas asked to be repainted since the last take
    int32_t repaintRequests; // whole-window repaints asked for
    int32_t copies;          // copies made into the frame
    // Movie windows (platform/windows.h): the kind and style flags they were
    // made with, the title, the parent, the place in the front-to-back order
    // (higher is nearer the front) and the shape (null: the whole rect).
    int32_t kind;
    uint32_t styleFlags;
    char title[256];
    KvlWindow *parent;
    uint32_t order;
    KvlRegion *shape;
    int32_t playNotice; // the last play-state notice (4 playing, 2 stopped), 0 none
};
KvlWindow *KvlWindowNew(int32_t left, int32_t top, int32_t width, int32_t height); // white; null on failure
void KvlWindowDispose(KvlWindow *window);
// Whether the pointer names a window the layer made and has not disposed.
bool KvlWindowIsLive(const void *window);
bool KvlWindowResize(KvlWindow *window, int32_t width, int32_t height); // the content is lost
// Copies rects of the image (in its coordinates, the same as the window's)
// into the frame, each clipped to both. False for a missing window or image.
bool KvlWindowCopyRects(KvlWindow *window, KvlImage *image, const KvlRect *rects, int32_t n);
bool KvlWindowCopyRegion(KvlWindow *window, KvlImage *image, const KvlRegion *region);
void KvlWindowInvalidate(KvlWindow *window, const KvlRect &rect);
void KvlWindowRequestRepaint(KvlWindow *window);
void KvlWindowSetBackground(KvlWindow *window, uint32_t rgb);
// Tells the window that the movie in it starts (4) or stops (2) playing.
void KvlWindowPlayNotice(KvlWindow *window, int32_t code);
