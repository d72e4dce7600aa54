/*
 * Finds a script's stage, movie record and playback session from its execution context, following
 * the serving holder for the first two and the engine state for the session; a missing link gives
 * null.
 */
#include "parlo/engine/stage_of_context.h"

#include "chunkfile/movie_record.h"
#include "parlo/engine/script_session.h"

StageContext *StageOfContext(ExecContext *context) { return StageOfRunningContext(context); }

MovieRecord *RecordOfContext(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    return stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
}

PlaybackSession *SessionOfContext(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr && state->session != nullptr ? state->session->session : nullptr;
}
