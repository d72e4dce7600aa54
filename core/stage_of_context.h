// The stage context whose script runs in an execution context, inline for
// the short paths of script loops; StageOfContext is the same, out of line.
#pragma once

#include "core/base/engine.h"
#include "parlo/engine/engine_state.h"

// The serving holder's when a movie serves another's call; null when there is none.
inline StageContext *StageOfRunningContext(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ExecContextHolder *holder = context->servingHolder != nullptr ? context->servingHolder : context->holder;
    return holder != nullptr ? static_cast<StageContext *>(holder->owner) : nullptr;
}
