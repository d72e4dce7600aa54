/*
 * Connects the chunk-file layer's movie load and save to the script, score, sound and Annex units
 * above it. One call fills a table of hooks, mostly with those units' own functions, and passes it
 * to SetMovieFileHooks.
 */
#include "core/movie_file_services.h"

#include "chunkfile/movie_file_hooks.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_chunks.h"
#include "score/player_loading.h"
#include "score/sound_channels.h"
#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_download.h"
#include "zem/services/required_annex_services.h"

void InstallMovieFileHooks(void) {
    MovieFileHooks hooks{};
    hooks.loadCastScripts = LoadCastScriptContext;
    hooks.castScript = GetCastScript;
    hooks.reserveScriptChunks = ReserveScriptChunks;
    hooks.writeScriptChunks = WriteCastScriptChunks;
    // The script context is looked up through the stage at each call, so the hook holds on to none
    // itself.
    hooks.clearScriptsChanged = [](StageContext *stage, int32_t number, int32_t mode, int32_t clearIds) {
        ClearScriptContextChanged(stage->holder.context, number, mode, clearIds);
    };
    hooks.discardPlayReturns = DiscardPlayReturns;
    hooks.setTempo = SetMovieTempo;
    hooks.tempo = GetMovieTempo;
    hooks.stopPausedSounds = StopPausedSoundChannels;
    hooks.disposeMemberLoadQueue = DisposeMemberLoadQueue;
    hooks.fetchRequiredAnnexes = RequiredAnnexDownloadStep;
    // One hook covers two releases: the download state first, then the list of required Annexes.
    hooks.releaseRequiredAnnexes = [](MovieRecord *movie) {
        FreeDownloadState(movie);
        FreeMovieRequiredAnnexList(movie);
    };
    hooks.givenRequiredAnnexes = MovieRequiredAnnexListGiven;
    hooks.writeRequiredAnnexes = WriteRequiredAnnexChunk;
    SetMovieFileHooks(&hooks);
}
