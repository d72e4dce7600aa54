// What the player side reaches a movie's scripts by: the stage context whose
// script runs in an execution context (inline for the short paths of script
// loops; StageOfContext is the same, out of line), its movie record and the
// context's playback session; and the reset of a stage's abort poll.
#pragma once

#include "core/base/engine.h"
#include "parlo/engine/engine_state.h"

// The serving holder's when a movie serves another's call; null when there is none.
inline StageContext *StageOfRunningContext(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ExecContextHolder *holder = context->servingHolder != nullptr ? context->servingHolder : context->holder;
    return holder != nullptr ? static_cast<StageContext *>(holder->owner) : nullptr;
}

// The stage context whose script runs in the context (the serving holder's
// when a movie serves another's call), its movie record, and the context's
// playback session; each null when there is none.
StageContext *StageOfContext(ExecContext *context);
MovieRecord *RecordOfContext(ExecContext *context);
PlaybackSession *SessionOfContext(ExecContext *context);

// The stage context that owns the context's own holder (a serving holder
// is not looked at), or null.
inline StageContext *StageOfExecContext(ExecContext *context) {
    return context != nullptr && context->holder != nullptr ? static_cast<StageContext *>(context->holder->owner)
                                                            : nullptr;
}

// A frame step makes the next abort poll look at once.
inline void ResetAbortPoll(StageContext *stage) {
    if (stage == nullptr) return;
    stage->abortSkipCount = -1;
    // The calls the interpreter was counting off are no longer quiet.
    if (stage->holder.context != nullptr) stage->holder.context->pollQuiet = 0;
}
