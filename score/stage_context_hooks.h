// What the score asks of the movie layer above it: the reset of a stage's
// event state when a nested movie is prepared, an event sent to the movies
// of the session's windows, and the mouse in a movie's stage window. The movie layer fills the table at start-up
// (InstallStageContextHooks); until it does, each call does nothing and the
// mouse is at (0, 0).
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct StageContextHooks {
    void (*resetEvents)(StageContext *stage);
    // The handler's message to the movie of each window of the session.
    void (*sendToWindowMovies)(ScriptSession *session, const char *handler);
    // The mouse in the coordinates of the movie's stage window.
    StagePoint (*stageMousePoint)(EngineMovie *movie);
};
void SetStageContextHooks(const StageContextHooks *hooks); // copied; null removes them

void StageHookResetEvents(StageContext *stage);
void StageHookSendToWindowMovies(ScriptSession *session, const char *handler);
StagePoint StageHookMousePoint(EngineMovie *movie);
