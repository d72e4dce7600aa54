// The mouse as the host reports it: where it is on the stage and whether its
// button is down, kept from the host's events (a headless player has no
// pointer of its own), and the system beep, counted.
#pragma once

#include <cstdint>

struct KvlPoint {
    int32_t h, v;
};

KvlPoint KvlMousePosition(void);
void KvlSetMousePosition(int32_t h, int32_t v);
// The window whose coordinates the position is in (the window of the last
// mouse event), 0 when not known.
void KvlSetMouseWindow(intptr_t window);
intptr_t KvlMouseWindow(void);
int32_t KvlMouseButtonDown(void);
void KvlSetMouseButton(int32_t down);
// Captures the mouse for a window (0 releases it); the capture is remembered.
void KvlCaptureMouse(intptr_t window);
intptr_t KvlMouseCapture(void);
void KvlBeep(void);
int32_t KvlBeepCount(void);
// Back to no position, button up, no capture, no beeps (for tests).
void KvlPointerReset(void);
