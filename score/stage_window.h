// The stage window: the events that belong to the window itself (a click
// that ends the score's wait, field editing switched on and off, the native
// controls, a redraw asked by the window, a movie window coming forward, a
// change of screens), and the hooks through which transitions reach the
// window and the dirty rectangles of the draw pass.
#pragma once

#include <cstdint>

#include "snvapi.h"

struct StageContext;

// Stage window event types (the host event's type word).
enum : int32_t {
    kStageEventFieldEditing = 18, // data word: nonzero on, 0 off
    kStageEventControl = 20,      // a native control of the stage
    kStageEventRedraw = 21,       // redraw the stage at once
    kStageEventWindowShown = 26,  // a window of a movie shown in a window came up
    kStageEventWindowOther = 27,
    kStageEventScreens = 28, // the screens changed; event word 6 the window's screen
};

// 1 when the event was consumed here; *handled is set to what the handling
// answers (0 when nothing was done). Events for another window than the
// stage's are left alone, except types 26 and 28.
int32_t StageWindowEvent(StageContext *stage, const HostEvent *event, int32_t *handled);

// Whether the stage context shows a movie in a window of its own; the unit
// of movies in windows installs it. Without it no stage is one.
typedef int32_t (*StageInWindowProc)(StageContext *stage);
void SetStageInWindowQuery(StageInWindowProc proc);

// Connects transitions to the draw pass's window and dirty rectangles.
void InstallStageWindowHooks(void);
