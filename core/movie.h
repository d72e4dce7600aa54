// Engine movies and movie records: making, opening, closing and disposing
// them, a preloaded movie taking over a movie record, the purge callback,
// the deferred-release list, the per-tick engine service, the accessors of
// the record that reach its score player or stage, the copy of a movie's
// file and the opening of a network path with its wait. The record itself
// and its plain accessors are in chunkfile/movie_record.h.
//
// An EngineMovie owns its MovieRecord, the palette, the colour table and
// the three offscreens attached to both, the stage buffer and the queue of
// movie events. A MovieRecord owns its ScorePlayer, StageContext, open
// container, grey tables, movie-level records and script members; each owned
// pointer is held by exactly one record, and a take-over moves them.
#pragma once

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"

// ---- engine movies ------------------------------------------------------------------

// Makes and opens a movie for an instance; null (with a session error,
// -122 unless another was recorded first) on failure, leaving nothing made.
EngineMovie *EngineMovieNew(MovieInstance *instance, PlaybackSession *session, SnvWord window, uint16_t flags);
// Closes and frees a movie; 1 when the session has no current error afterwards.
int32_t EngineMovieDispose(EngineMovie *movie);
int32_t EngineMovieOpen(EngineMovie *movie, SnvWord window, uint16_t flags);
void EngineMovieClose(EngineMovie *movie);
int32_t EngineMovieOffscreensNew(EngineMovie *movie);
void EngineMovieOffscreensFree(EngineMovie *movie);

KvlImage *GetMovieOffscreen1(EngineMovie *movie);
KvlImage *GetMovieOffscreen2(EngineMovie *movie);
KvlImage *GetMovieOffscreen3(EngineMovie *movie);
KvlPalette *GetMoviePalette(EngineMovie *movie);
KvlColorTable *GetMovieColorTable(EngineMovie *movie);

// ---- movie records ------------------------------------------------------------------

int32_t MovieOpen(EngineMovie *movie, MovieRecord *record, int32_t withStage);
// Drops everything the record holds; the record itself stays for reuse.
void MovieDispose(MovieRecord *record, StageContext *oldStage);
// Replaces the target's movie by the preloaded record in the handle, which
// is freed. The target's stage context survives until the next tick.
void MovieTakeOver(MovieRecord *target, KvlHandle preloaded);
// Preloaded records of the session that this movie made, disposed.
int32_t RemovePreloadedMoviesOf(EngineSession *session, EngineMovie *movie);
void DisposePreloadedMovie(KvlHandle *preloaded);
void MovieUnregisterPurge(MovieRecord *record);
// The support library's purge client of a movie record: bytes freed.
size_t MoviePurgeClientProc(void *record, size_t bytesWanted);

// ---- the deferred-release list -------------------------------------------------------

// number 0: *handle is a StageContext to free; else a script-context slot
// of the ExecContextHolder *handle to remove. The caller's handle is cleared
// in every case; 0 when the list cannot be made.
int32_t QueueMovieDeferredItem(EngineSession *session, void **handle, int32_t number);
// Carries out at once the slot removals queued for a holder that goes away.
void RunDeferredRemovalsOf(EngineSession *session, ExecContextHolder *holder);
// Releases what the list holds: slot removals first, then stage contexts,
// each from the last entry to the first.
void ReleaseDeferredItems(EngineSession *session);

// ---- accessors that reach the score player or the stage ------------------------------

void SetMovieTempo(MovieRecord *record, int32_t tempo);
int32_t GetMovieTempo(const MovieRecord *record);
void SetMovieStageColor(MovieRecord *record, const uint8_t color[4]);

// ---- files and network paths -------------------------------------------------------------

// Copies the open movie file to the target through a temporary file in the
// target's folder; 1 when the target holds the copy.
int32_t CopyMovieFile(EngineMovie *movie, const FileSpec *target);
// 0 failed, 1 ready, 2 still arriving. *out receives the stream when the
// result is nonzero and out is given, else null.
int32_t OpenPathWaiting(EngineMovie *movie, const FileSpec *spec, ZemStream **out);
void ReleaseStreamObject(ZemStream **stream);
