// The window's text caret and the keyboard's script, as the support layer
// keeps them. There is one text caret in the process (a system has one
// insertion point at a time); a host that draws windows reads it and
// shows a blinking bar there. The keyboard script is what the host last
// reported of its input method; until it reports one there is none.
#pragma once

#include <cstdint>

#include "platform/pointer.h" // the system beep
#include "platform/region.h"

// Shows the caret in the window at the rect (window coordinates); a null
// rect hides it.
void KvlSetWindowCaret(const void *window, const KvlRect *rect);
// True while a caret is shown; the window and rect are given out.
bool KvlGetWindowCaret(const void **window, KvlRect *rect);
// Counts every change of the caret, for hosts that redraw on change.
uint32_t KvlWindowCaretChanges(void);

// -1 when no keyboard script is known, else a script number (0 roman).
int32_t KvlKeyboardScript(void);
void KvlSetKeyboardScript(int32_t script);
