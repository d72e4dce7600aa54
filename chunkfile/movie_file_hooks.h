// What loading and saving a movie asks of the layers above the chunk files:
// the compiled scripts of its casts (kept in the stage's script contexts),
// the tempo its score plays at, what its score player holds of it, and the
// Annexes it requires (fetched before its casts load, listed again in the
// file it is saved to). The movie layer fills the table at start-up
// (InstallMovieFileHooks); each call below says what it answers without it.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

#include "platform/stream.h"

struct MovieFileHooks {
    // ---- scripts
    // Reads a cast's compiled scripts from its file into a new script
    // context: 1 and the context's number, or 0.
    int32_t (*loadCastScripts)(StageContext *stage, ChunkFile *file, int32_t castLibId, int32_t pctxId,
                               int32_t fileVersion, int32_t *number);
    KvlHandle (*castScript)(StageContext *stage, int32_t contextNumber, int32_t scriptNumber);
    // A save: reserve the context's chunks, then write them (mode 1 only what changed). 1/0.
    int32_t (*reserveScriptChunks)(StageContext *stage, int32_t number, ChunkFile *file, int32_t mode);
    int32_t (*writeScriptChunks)(StageContext *stage, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode);
    // After a save: the context's scripts count as saved (mode 1 as written
    // in place); with clearIds their chunk ids are forgotten.
    void (*clearScriptsChanged)(StageContext *stage, int32_t number, int32_t mode, int32_t clearIds);
    // Forgets where a play done would return to.
    void (*discardPlayReturns)(StageContext *stage);
    // ---- the score's tempo
    void (*setTempo)(MovieRecord *record, int32_t tempo);
    int32_t (*tempo)(const MovieRecord *record);
    // ---- what the score player holds of a movie being unloaded
    void (*stopPausedSounds)(MovieRecord *record);
    void (*disposeMemberLoadQueue)(MovieRecord *movie);
    // ---- required Annexes
    // One step of fetching the Annexes the movie needs: 1 done, 0 failed, 2 not yet.
    int32_t (*fetchRequiredAnnexes)(EngineSession *session, MovieRecord *movie, int32_t allowDownload);
    // Lets go of the movie's download state and its list of required Annexes.
    void (*releaseRequiredAnnexes)(MovieRecord *movie);
    // The list an Annex gave the movie, which a save writes instead of the file's.
    bool (*givenRequiredAnnexes)(const MovieRecord *movie, KvlHandle *list);
    int32_t (*writeRequiredAnnexes)(KvlHandle list, KvlStream *stream, uint32_t *size);
};
void SetMovieFileHooks(const MovieFileHooks *hooks); // copied; null removes them

int32_t LoadMovieCastScripts(StageContext *stage, ChunkFile *file, int32_t castLibId, int32_t pctxId,
                             int32_t fileVersion, int32_t *number);                                   // 0 without hooks
KvlHandle MovieCastScript(StageContext *stage, int32_t contextNumber, int32_t scriptNumber);          // null without
int32_t ReserveMovieScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t mode); // 0 without
int32_t WriteMovieScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t pctxId,
                               int32_t mode); // 0 without
void ClearMovieScriptsChanged(StageContext *stage, int32_t number, int32_t mode, int32_t clearIds);
void DiscardMoviePlayReturns(StageContext *stage);
void SetMovieFileTempo(MovieRecord *record, int32_t tempo);
int32_t MovieFileTempo(const MovieRecord *record); // the configuration's default tempo without hooks
void StopMoviePausedSounds(MovieRecord *record);
void DisposeMovieMemberLoadQueue(MovieRecord *movie);
int32_t FetchRequiredAnnexes(EngineSession *session, MovieRecord *movie, int32_t allowDownload); // 1 without
void ReleaseRequiredAnnexes(MovieRecord *movie);
bool GivenRequiredAnnexes(const MovieRecord *movie, KvlHandle *list);            // false without
int32_t WriteRequiredAnnexes(KvlHandle list, KvlStream *stream, uint32_t *size); // 0 without
