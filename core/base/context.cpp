/*
 * Keeps a linked stack of caller-owned frames, so pushing allocates nothing, and beside it a
 * separate current-player pointer that pushes and pops leave alone. Each frame must outlive its
 * time on the stack and be popped in reverse order.
 */
#include "core/base/context.h"

#include "core/base/context_inline.h"

ContextFrame *g_contextTop = nullptr;

namespace {

// Another name for the global that the inline push and pop use, so both forms work on one stack.
ContextFrame *&g_top = g_contextTop;
HostPlayer *g_currentPlayer = nullptr;

void Push(ContextFrame *frame, uintptr_t value, uintptr_t kind) {
    frame->value = value;
    frame->next = g_top;
    frame->kind = kind;
    g_top = frame;
}

} // namespace

void PushMovieContext(ContextFrame *frame, ScorePlayer *player) {
    Push(frame, reinterpret_cast<uintptr_t>(player), kContextMovie);
}
void PushSessionContext(ContextFrame *frame, PlaybackSession *session) {
    Push(frame, reinterpret_cast<uintptr_t>(session), kContextSession);
}
void PushPlayerContext(ContextFrame *frame, HostPlayer *player) {
    Push(frame, reinterpret_cast<uintptr_t>(player), kContextPlayer);
}
void PushScriptContext(ContextFrame *frame, ExecContext *context) {
    Push(frame, reinterpret_cast<uintptr_t>(context), kContextScript);
}

// Frames pushed after the barrier end in a null link, so a walk stops there; popping the barrier
// brings the outer frames back.
void PushEmptyContext(ContextFrame *frame) {
    // The barrier keeps the old top in its link but is not itself reachable:
    // the stack reads as empty until it is popped.
    frame->value = 0;
    frame->next = g_top;
    frame->kind = kContextBarrier;
    g_top = nullptr;
}

// The top becomes whatever lay under this frame, without a check that it was the top: popping an
// outer frame also drops those pushed after it.
ContextFrame *PopContext(ContextFrame *frame) {
    g_top = frame->next;
    return g_top;
}

ContextFrame *ContextTop(void) { return g_top; }

HostPlayer *GetCurrentPlayer(void) { return g_currentPlayer; }
void SetCurrentPlayer(HostPlayer *player) { g_currentPlayer = player; }
