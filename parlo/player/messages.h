// Sending a message along the message hierarchy: a sprite's behaviours and
// member script, then the frame script, then the movie scripts.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

struct ScriptMessage {
    SymbolId symbol;
    int32_t argCount;
    const ScriptValue *args;
};

// Answers the handled flag. A channel outside 1..channel count reaches no sprite.
int32_t SendEventToSprites(ExecContext *context, int32_t channel, const ScriptMessage *message, int32_t flag);

// How the message reaches the score's scripts; the frame-message unit
// installs it. Without one no handler is found.
typedef int32_t (*MessageSender)(ExecContext *context, int32_t channel, const ScriptMessage *message);
void SetMessageSender(MessageSender sender);

// Sees every message sent, before it is delivered (traces and tests).
typedef void (*MessageObserver)(void *arg, ExecContext *context, int32_t channel, const ScriptMessage *message);
void SetMessageObserver(MessageObserver observer, void *arg);
