// Movie windows of the headless support layer: windows beside the stage
// with a kind, style flags and a title, shown or hidden, in a front-to-back
// order, moved, given a shape, and one of them the modal window. Nothing is
// drawn on a screen; a host or test reads the state from the window.
//
// Style flag 0x100 makes the window visible when it is made; the other bits
// are kept as given (the engine's window types choose them).
#pragma once

#include <cstdint>

#include "platform/screen.h"

enum : uint32_t { kKvlWindowStyleVisible = 0x100 };

// A window of the kind, title (a C string, cut at 255 characters), rect
// (screen coordinates; an empty rect makes a 1 x 1 window) and parent. Null
// when out of memory. A visible window comes to the front.
KvlWindow *KvlMovieWindowNew(int32_t kind, const char *title, const KvlRect &rect, KvlWindow *parent,
                             uint32_t styleFlags);
void KvlWindowShow(KvlWindow *window, int32_t shown);
// Brings the window in front of every other one.
void KvlWindowSelect(KvlWindow *window);
void KvlWindowSetTitle(KvlWindow *window, const char *title);
void KvlWindowMoveTo(KvlWindow *window, int32_t left, int32_t top);
// The window's rect on the screen; false (and an empty rect) for a window
// that is not live.
bool KvlWindowGetRect(const KvlWindow *window, KvlRect *out);
// The window takes the region (null: its whole rect again).
void KvlWindowSetShape(KvlWindow *window, KvlRegion *shape);
// The modal state: while a window is modal, input belongs to it.
void KvlWindowSetModal(KvlWindow *window, int32_t on);
KvlWindow *KvlModalWindow(void);
// Called by the window's disposal: it is no longer front or modal.
void KvlWindowDisposing(KvlWindow *window);
