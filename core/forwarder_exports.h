// Exported forwarders to the scripting and component sides: a text's
// symbol, a behaviour's attach query, the name service's call, the session's
// helper objects, and the end of a score recording (the player commands'
// recording, parlo/player/score_recording_commands.h).
#pragma once

#include <cstdint>

#include "platform/memory.h"

struct StageContext;
struct ExecContext;

// Sends isOKToAttach to the behaviour with itself, the symbol and the
// integer: 1 when it has no such handler or gives no answer, else its
// integer answer. Any other answer raises error 7 "Integer expected" and answers 0.
int32_t AskIsOkToAttach(ExecContext *context, KvlHandle behaviour, int32_t value, int32_t symbol);
