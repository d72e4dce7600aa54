/*
 * Holds the last mouse position, button, window and capture it was told, plus a beep count, in
 * variables the setters overwrite and the getters return as they are, without locking.
 */
#include "platform/pointer.h"

namespace {
KvlPoint g_mouse{0, 0};
int32_t g_button = 0;
intptr_t g_capture = 0;
intptr_t g_mouseWindow = 0;
int32_t g_beeps = 0;
} // namespace

KvlPoint KvlMousePosition(void) { return g_mouse; }
void KvlSetMousePosition(int32_t h, int32_t v) { g_mouse = KvlPoint{h, v}; }
void KvlSetMouseWindow(intptr_t window) { g_mouseWindow = window; }
intptr_t KvlMouseWindow(void) { return g_mouseWindow; }
int32_t KvlMouseButtonDown(void) { return g_button; }
// Any nonzero value counts as down, so readers get exactly 0 or 1.
void KvlSetMouseButton(int32_t down) { g_button = down ? 1 : 0; }
void KvlCaptureMouse(intptr_t window) { g_capture = window; }
intptr_t KvlMouseCapture(void) { return g_capture; }
void KvlBeep(void) { ++g_beeps; }
int32_t KvlBeepCount(void) { return g_beeps; }
void KvlPointerReset(void) {
    g_mouse = KvlPoint{0, 0};
    g_button = 0;
    g_capture = 0;
    g_mouseWindow = 0;
    g_beeps = 0;
}
