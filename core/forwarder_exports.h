// Exported forwarders to the scripting and component sides: a text's
// symbol, a behaviour's attach query, the name service's call, the session's
// helper objects, and the end of a score recording.
//
// A score recording of the script side (its beginRecording ... endRecording
// session) belongs to the player commands; they install the two calls below
// when they are there. Without them no recording is ever in progress.
#pragma once

#include <cstdint>

#include "platform/memory.h"

struct StageContext;
struct ExecContext;

struct ScoreRecordingHooks {
    int32_t (*inProgress)(StageContext *stage); // 1 while the stage's score recording runs
    void (*end)(StageContext *stage);           // commits the recorded frames and ends the session
};
void SetScoreRecordingHooks(const ScoreRecordingHooks *hooks); // null removes them

// Sends isOKToAttach to the behaviour with itself, the symbol and the
// integer: 1 when it has no such handler or gives no answer, else its
// integer answer. Any other answer raises error 7 "Integer expected" and answers 0.
int32_t AskIsOkToAttach(ExecContext *context, KvlHandle behaviour, int32_t value, int32_t symbol);
