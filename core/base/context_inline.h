// Pushing and popping a script frame of the current-context stack inline,
// for callers on a hot path (a call into an Annex for each script call).
#pragma once

#include "core/base/context.h"

extern ContextFrame *g_contextTop; // the stack's top frame (core/base/context.cpp)

inline ContextFrame *ContextTopInline(void) { return g_contextTop; }
inline void PushScriptContextInline(ContextFrame *frame, ExecContext *context) {
    frame->value = reinterpret_cast<uintptr_t>(context);
    frame->next = g_contextTop;
    frame->kind = kContextScript;
    g_contextTop = frame;
}
inline void PopContextInline(ContextFrame *frame) { g_contextTop = frame->next; }
