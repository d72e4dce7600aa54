// The stage context of a movie: making it, its defaults and the rules that
// follow from the movie's release level, resetting its event state, moving
// it over to a movie that takes over the stage, and freeing it. Also the
// script clocks that pause-time bookkeeping keeps free of paused time, and
// the small accessors the event and stage code use.
#pragma once

#include "core/base/engine.h"
#include "core/base/script_clock.h"
#include "core/base/stage_pause.h"
#include "parlo/engine/stage_of_context.h"

// Null when the instance or its movie is missing; else the new context with
// the version and idle rules applied.
StageContext *StageContextCreate(ScriptSession *session, MovieInstance *instance, ScorePlayer *player);
// Allocates and sets up a context for the instance; a null player means the
// movie's own. Null when memory runs out.
StageContext *StageContextNew(MovieInstance *instance, ScorePlayer *player);
StageContext *StageContextAlloc(ScriptSession *session);

void StageVersionRule(StageContext *stage);
void StageIdleRule(StageContext *stage);
void StageContextResetEvents(StageContext *stage);
int32_t StageContextDefaults(StageContext *stage);
void StageNewMovieRefresh(StageContext *stage, const FileSpec *spec);
void StageContextReset(StageContext *stage);

// 1 when there was a context; the variable is cleared.
int32_t StageContextDispose(StageContext **stage);
void StageContextFree(StageContext **stage);
// Moves the actor list, the second script object and the play-return ring
// from the old context to the new one.
void StageContextTakeOver(StageContext *to, StageContext *from);
void SetStageMovieInstance(StageContext *stage, MovieInstance *instance);
void ReleaseStageScriptObjects(StageContext *stage);
// Forgets the places a play done would return to and the pending go of a
// play return: what they name may not survive a save of the movie.
void DiscardPlayReturns(StageContext *stage);

// Accessors; each does nothing (or answers 0) for a null context.
void SetStageMovieSwitched(StageContext *stage, int32_t flag);
int32_t StageMovieSwitched(const StageContext *stage);
void SetStageActive(StageContext *stage, int32_t active);
void SetStageDoubleClick(StageContext *stage, int32_t flag);
void SetStageClickPoint(StageContext *stage, StagePoint point);
int32_t IsStagePaused(const StageContext *stage);
int32_t SetMovieIsHostInstance(StageContext *stage, int32_t flag); // the old flag

// Script-context slots of the movie's execution context.
int32_t AddStageScriptContext(StageContext *stage);
void RemoveScriptContextDeferred(ExecContextHolder *holder, int32_t number);
KvlHandle GetCastScript(StageContext *stage, int32_t contextNumber, int32_t scriptNumber);
// Loads a cast's compiled scripts from its file into a new slot: 1 and the
// slot's number, or 0.
int32_t LoadCastScriptContext(StageContext *stage, ChunkFile *file, int32_t castLibId, int32_t pctxId,
                              int32_t fileVersion, int32_t *number);
void ReleaseCastScriptContext(StageContext *stage, int32_t number);
// A save: reserve the slot's chunks, write them (mode 1 only what changed),
// then mark the slot saved. 1 on success.
int32_t ReserveScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t mode);
int32_t WriteCastScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode);
void FinishScriptChunks(StageContext *stage, int32_t number, int32_t mode);
// 1 when the 1-based number names one of the engine's script contexts.
int32_t IsEngineScriptContext(StageContext *stage, int32_t number);
int32_t RunStageScriptText(StageContext *stage, KvlHandle text);
int32_t RunStageScriptTextResult(StageContext *stage, KvlHandle text, KvlHandle *result);
// A text of the message window (handlers 0: statements run at once; 1:
// handlers kept for the texts after it), compiled in the session's script
// context of the message window, which belongs to no cast and is never
// saved; made on first use. 1 when the text compiled.
int32_t RunStageWindowText(StageContext *stage, int32_t handlers, KvlHandle text);
// Makes the stage's current cursor record the cursor shown again (after
// something else, a host or a wait, showed another).
void ReapplyStageCursor(StageContext *stage);

// Makes the score reach the stage's event reset, the window movies, the
// sprite cursors and the stage's mouse (score/stage_context_hooks.h).
// Called once the player is up.
void InstallStageContextHooks(void);
