// Sending a message along the message hierarchy: a sprite's behaviours and
// member script, then the frame script, then the movie scripts.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"
#include "score/script_messages.h" // ScriptMessage and the sender the frame-message unit installs

// Answers the handled flag. A channel outside 1..channel count reaches no sprite.
int32_t SendEventToSprites(ExecContext *context, int32_t channel, const ScriptMessage *message, int32_t flag);

// Sees every message sent, before it is delivered (traces and tests).
typedef void (*MessageObserver)(void *arg, ExecContext *context, int32_t channel, const ScriptMessage *message);
void SetMessageObserver(MessageObserver observer, void *arg);
