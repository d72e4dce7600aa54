/*
 * Forwards what movie loading and saving need from higher layers to a table of function pointers
 * held in one static copy. SetMovieFileHooks replaces that copy; the other functions look up their
 * own entry at call time, pass their arguments on unchanged and return the entry's answer. Entries
 * are tested one by one, so a partly filled table works: a call whose entry is null does nothing
 * or gives a fixed answer. The table has no lock, so it must be set before other threads, if there
 * are any, call in.
 */
#include "chunkfile/movie_file_hooks.h"

#include "chunkfile/config_record.h"

namespace {

MovieFileHooks g_hooks{};

} // namespace

// The whole table is replaced, not merged, so an entry left null in the new table removes the one
// set before.
void SetMovieFileHooks(const MovieFileHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : MovieFileHooks{}; }

int32_t LoadMovieCastScripts(StageContext *stage, ChunkFile *file, int32_t castLibId, int32_t pctxId,
                             int32_t fileVersion, int32_t *number) {
    return g_hooks.loadCastScripts != nullptr
               ? g_hooks.loadCastScripts(stage, file, castLibId, pctxId, fileVersion, number)
               : 0;
}

KvlHandle MovieCastScript(StageContext *stage, int32_t contextNumber, int32_t scriptNumber) {
    return g_hooks.castScript != nullptr ? g_hooks.castScript(stage, contextNumber, scriptNumber) : nullptr;
}

int32_t ReserveMovieScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t mode) {
    return g_hooks.reserveScriptChunks != nullptr ? g_hooks.reserveScriptChunks(stage, number, file, mode) : 0;
}

int32_t WriteMovieScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode) {
    return g_hooks.writeScriptChunks != nullptr ? g_hooks.writeScriptChunks(stage, number, file, pctxId, mode) : 0;
}

void ClearMovieScriptsChanged(StageContext *stage, int32_t number, int32_t mode, int32_t clearIds) {
    if (g_hooks.clearScriptsChanged != nullptr) g_hooks.clearScriptsChanged(stage, number, mode, clearIds);
}

void DiscardMoviePlayReturns(StageContext *stage) {
    if (g_hooks.discardPlayReturns != nullptr) g_hooks.discardPlayReturns(stage);
}

void SetMovieFileTempo(MovieRecord *record, int32_t tempo) {
    if (g_hooks.setTempo != nullptr) g_hooks.setTempo(record, tempo);
}

int32_t MovieFileTempo(const MovieRecord *record) {
    return g_hooks.tempo != nullptr ? g_hooks.tempo(record) : kConfigDefaultTempo;
}

void StopMoviePausedSounds(MovieRecord *record) {
    if (g_hooks.stopPausedSounds != nullptr) g_hooks.stopPausedSounds(record);
}

void DisposeMovieMemberLoadQueue(MovieRecord *movie) {
    if (g_hooks.disposeMemberLoadQueue != nullptr) g_hooks.disposeMemberLoadQueue(movie);
}

// The fallback 1 lets a load without this hook go past its Annex stage instead of failing (0) or
// waiting (2).
int32_t FetchRequiredAnnexes(EngineSession *session, MovieRecord *movie, int32_t allowDownload) {
    return g_hooks.fetchRequiredAnnexes != nullptr ? g_hooks.fetchRequiredAnnexes(session, movie, allowDownload) : 1;
}

void ReleaseRequiredAnnexes(MovieRecord *movie) {
    if (g_hooks.releaseRequiredAnnexes != nullptr) g_hooks.releaseRequiredAnnexes(movie);
}

// Without an entry *list is not written, so read it only after an answer of true.
bool GivenRequiredAnnexes(const MovieRecord *movie, KvlHandle *list) {
    return g_hooks.givenRequiredAnnexes != nullptr && g_hooks.givenRequiredAnnexes(movie, list);
}

int32_t WriteRequiredAnnexes(KvlHandle list, KvlStream *stream, uint32_t *size) {
    return g_hooks.writeRequiredAnnexes != nullptr ? g_hooks.writeRequiredAnnexes(list, stream, size) : 0;
}
