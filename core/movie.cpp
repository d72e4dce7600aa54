// Engine movies and their records, and the movie-instance and movie-level
// exports that make, service and dispose them.
#include "core/movie.h"

#include <cassert>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/script_members.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/byte_order.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"
#include "core/movie_windows.h"
#include "core/player.h"
#include "core/script_services.h"
#include "core/session_services.h"
#include "core/stage_context.h"
#include "core/tick_driver.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/stage_buffer.h"
#include "score/transitions.h"
#include "zem/annex/annex_handles.h"
#include "zem/component/file_stream.h"
#include "zem/component/notifications.h"
#include "zem/services/movie_props.h"

#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/save_target.h"
#include "platform/stream.h"

namespace {

// The words of a MovieInstance that the engine owns; the rest are the host's.
constexpr int kInstanceEngineWords = 15;

// ---- the start-up script ------------------------------------------------------------

constexpr size_t kMaxStartupScriptBytes = 1u << 24; // far beyond any script text

// "PARLO.INI" beside the library, compiled into a script context of its own
// and its first handler run.
void RunStartupScript(StageContext *stage) {
    // The script starts in the default floating-point environment, whatever rounding mode or
    // exception settings the host had in force on this thread.
    std::fesetenv(FE_DFL_ENV);
    FileSpec spec;
    if (!KvlLibraryFolder(&spec) || !KvlFileSpecAppendName(&spec, "PARLO.INI")) return;
    int32_t error = 0;
    KvlStream *file = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (file == nullptr) return;
    uint64_t size = KvlStreamSize(file);
    // An empty file, one above 16 MiB (16777216 bytes) or a failed allocation leaves the text
    // null, as a failed read does below. Each later step is guarded by the one before it, so the
    // function then ends without running anything.
    KvlHandle text = size > 0 && size <= kMaxStartupScriptBytes ? KvlNewHandle(static_cast<size_t>(size)) : nullptr;
    if (text != nullptr && KvlStreamRead(file, KvlHandleData(text), static_cast<size_t>(size)) != 0) {
        KvlDisposeHandle(text);
        text = nullptr;
    }
    KvlStreamClose(file);
    ExecContext *context = stage->holder.context;
    int32_t slot = text != nullptr ? AddScriptContextSlot(context) : 0;
    KvlHandle script = slot != 0 ? CompileScriptText(context, slot, text, 5, 0) : nullptr;
    KvlDisposeHandle(text); // the compiler keeps its own copy
    // A text that did not compile gives its slot back; a compiled script keeps its slot after the
    // run.
    if (slot != 0 && script == nullptr) RemoveScriptContextSlot(context, slot);
    if (script != nullptr && !ScriptIsEmpty(context, script)) RunScriptEventHandler(context, script, 0);
}

// Runs the script for the first movie of the process only. The flag is set before the run, so a
// movie created while the script is running does not start it again, and a missing file is not
// looked for a second time.
void RunStartupScriptOnce(StageContext *stage) {
    static bool ran = false;
    if (ran) return;
    ran = true;
    RunStartupScript(stage);
}

// ---- records ----------------------------------------------------------------------

constexpr int32_t kPaletteEntries = 256;
constexpr int32_t kOffscreenDepth = 8; // the ports sprites are drawn through; the drawing layer resizes them
// The size CopyMovieFile asks for first; it settles for less when memory is short.
constexpr size_t kCopyBlockBytes = 65536;
// The longest path whose length fits the single length byte that OpenNetPath writes before the
// characters.
constexpr size_t kMaxNetPathChars = 255;

// An entry of the session's deferredRelease list, of one of two kinds told apart by the number.
// With 0 the handle is a StageContext to dispose; with any other number it is an ExecContextHolder
// from which the script context of that number is removed. Code that reads the list must test the
// number before it casts the handle.
struct DeferredItem {
    void *handle;
    int32_t number;
};

// Reaches the script context through the session instead of the record's stage, because
// MovieDispose needs it after the stage context is already gone. A missing link on the way gives
// null.
ExecContext *SessionContextOf(EngineSession *es) {
    ScriptSession *ss = es != nullptr ? SessionScript(es->session) : nullptr;
    return ss != nullptr ? ss->holder.context : nullptr;
}

EngineSession *SessionOfRecord(const MovieRecord *record) {
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

// Every pointer a record owns, cleared by MovieDispose: a take-over copies
// a record only over one that holds none of these.
[[maybe_unused]] bool RecordHoldsNothing(const MovieRecord *r) {
    // Used only inside the assert of MovieTakeOver, so a build with NDEBUG leaves it without a
    // caller.
    return r->player == nullptr && r->stage == nullptr && r->fileRef.file == nullptr &&
           r->castTable.entries == nullptr && r->labels.entries == nullptr && r->labels.text == nullptr &&
           r->fileInfo.list == nullptr && r->scoreOrder.items == nullptr && r->grey2 == nullptr &&
           r->grey4 == nullptr && r->scriptMembers == nullptr && r->missingAnnexTypes == nullptr;
}

// A stage context that cannot wait in the deferred list is freed at once
// when none of its scripts is running; a running one must not be freed
// under its own handler, and is left rather than risked.
void FreeStageUnlessRunning(StageContext *stage) {
    if (stage == nullptr) return;
    ExecContext *context = stage->holder.context;
    if (context == nullptr || context->depth == 0) {
        StageContextDispose(&stage);
    }
}

ZemStream *OpenNetPath(EngineMovie *movie, const FileSpec *spec);

// Whether a stream's local copy is complete: the bytes that have arrived
// equal its size. 1 ready, 0 not yet; *error receives a failure.
int32_t NetStreamReady(ZemStream *stream, uint32_t *error) {
    // Pending is not a failure: it gives 0 and leaves *error alone, so the caller must zero *error
    // first to tell "ask again" from "failed". With a size of 1000, 600 bytes arrived give 0 and
    // 1000 give 1.
    uint32_t size = 0, arrived = 0;
    uint32_t r = stream->methods->size(stream, &size);
    if (r == kZemOk) r = stream->methods->bytesAvailable(stream, &arrived);
    if (r == kZemPending) return 0;
    if (r != kZemOk) {
        *error = r;
        return 0;
    }
    return size == arrived ? 1 : 0;
}

} // namespace

// ---- engine movies --------------------------------------------------------------------

int32_t EngineMovieOffscreensNew(EngineMovie *movie) {
    // The palette and colour table come first because each 1 by 1 image is attached to both. The
    // first failure ends the loop and everything made so far is freed, so the caller has either
    // the whole set or none of it.
    if (movie == nullptr) return 0;
    movie->palette = KvlPaletteNew(kPaletteEntries);
    movie->colorTable = KvlColorTableNew(kPaletteEntries);
    bool ok = movie->palette != nullptr && movie->colorTable != nullptr;
    for (KvlImage *&image : movie->offscreen) {
        if (!ok) break;
        image = KvlImageNew(1, 1, kOffscreenDepth);
        ok = image != nullptr;
        KvlImageAttach(image, movie->palette, movie->colorTable);
    }
    if (ok) return 1;
    SetSessionError(movie->session, kErrOutOfMemory);
    EngineMovieOffscreensFree(movie);
    return 0;
}

// The images go before the palette and colour table they are attached to. Each field is cleared,
// because after a failed EngineMovieOffscreensNew the disposal begun by EngineMovieNew comes
// through here a second time.
void EngineMovieOffscreensFree(EngineMovie *movie) {
    if (movie == nullptr) return;
    for (KvlImage *&image : movie->offscreen) {
        KvlImageDispose(image);
        image = nullptr;
    }
    KvlPaletteDispose(movie->palette);
    movie->palette = nullptr;
    KvlColorTableDispose(movie->colorTable);
    movie->colorTable = nullptr;
}

KvlImage *GetMovieOffscreen1(EngineMovie *movie) { return movie != nullptr ? movie->offscreen[0] : nullptr; }
KvlImage *GetMovieOffscreen2(EngineMovie *movie) { return movie != nullptr ? movie->offscreen[1] : nullptr; }
KvlImage *GetMovieOffscreen3(EngineMovie *movie) { return movie != nullptr ? movie->offscreen[2] : nullptr; }
KvlPalette *GetMoviePalette(EngineMovie *movie) { return movie != nullptr ? movie->palette : nullptr; }
KvlColorTable *GetMovieColorTable(EngineMovie *movie) { return movie != nullptr ? movie->colorTable : nullptr; }

// The stage buffer must be open before MovieOpen, which attaches the new player to it. A failure
// returns 0 without undoing the earlier steps; EngineMovieNew does that through
// EngineMovieDispose.
int32_t EngineMovieOpen(EngineMovie *movie, SnvWord window, uint16_t flags) {
    movie->record->openFlagBit0 = flags & 1;
    movie->openFlags = flags;
    movie->openWord = 1;
    EngineSession *es = movie->session;
    // EngineMovieNew takes a session error found after the open as a failure, so errors left by
    // earlier work are wiped before anything here can set a new one.
    std::memset(&es->errors.first, 0, sizeof es->errors.first);
    std::memset(&es->errors.current, 0, sizeof es->errors.current);
    std::memset(&es->errors.last, 0, sizeof es->errors.last);
    if (!EngineMovieOffscreensNew(movie)) return 0;
    if (!OpenStageBuffer(movie, &movie->stage, window)) return 0;
    return MovieOpen(movie, movie->record, 1);
}

// Empties the movie but leaves the blocks of the movie and its record for EngineMovieDispose to
// free. The record must exist: a movie that never got one has only its offscreens freed there
// instead.
void EngineMovieClose(EngineMovie *movie) {
    EngineSession *es = movie->session;
    {
        // Preloaded records name this movie in their own movie field, so they are disposed while
        // it is still whole.
        SessionContextScope scope(es != nullptr ? es->session : nullptr);
        RemovePreloadedMoviesOf(es, movie);
    }
    // Member changes this movie posted and no tick delivered go with it.
    if (movie->record != nullptr) CancelNotifications(es, movie->record->player);
    ReleaseStageScriptObjects(movie->record->stage);
    MovieDispose(movie->record, nullptr);
    CloseStageBuffer(&movie->stage);
    EngineMovieOffscreensFree(movie);
    KvlListDispose(movie->events);
    movie->events = nullptr;
}

// Lists the movie in the session, links it with the instance both ways and opens its record. After
// the open, success needs both a non-zero openResult and a session without an error; if either is
// lacking, the movie is taken apart again, the instance's link is cleared and the reason stays in
// the session.
EngineMovie *EngineMovieNew(MovieInstance *instance, PlaybackSession *session, SnvWord window, uint16_t flags) {
    EngineSession *es = SessionEngine(session);
    if (instance == nullptr || es == nullptr || es->movies == nullptr) return nullptr;
    Word(instance, MI_SESSION) = reinterpret_cast<SnvWord>(session);
    auto *movie = static_cast<EngineMovie *>(KvlNewPtrClear(sizeof(EngineMovie)));
    // If the listing fails, only the bare block has to be freed. Once listed, the movie must go
    // through EngineMovieDispose, which also takes it off the list.
    if (movie == nullptr || !KvlListAppendPtr(es->movies, movie)) {
        KvlDisposePtr(movie);
        SetSessionError(es, kErrOutOfMemory);
        return nullptr;
    }
    movie->session = es;
    movie->instance = instance;
    Word(instance, MI_ENGINE_MOVIE) = reinterpret_cast<SnvWord>(movie);
    movie->record = static_cast<MovieRecord *>(KvlNewPtrClear(sizeof(MovieRecord)));
    if (movie->record != nullptr) movie->openResult = EngineMovieOpen(movie, window, flags);
    if (movie->openResult != 0 && GetSessionError(es) == 0) return movie;
    if (GetSessionError(es) == 0) SetSessionError(es, kErrOutOfMemory);
    // Closing a half-opened movie runs much of the engine and can change the session's errors.
    // They are set aside around it so that the host is told why the open failed, not what happened
    // during the clean-up.
    SessionErrorBlock errors;
    SaveSessionErrors(es, &errors);
    EngineMovieDispose(movie);
    RestoreSessionErrors(es, &errors);
    Word(instance, MI_ENGINE_MOVIE) = 0;
    return nullptr;
}

int32_t EngineMovieDispose(EngineMovie *movie) {
    if (movie == nullptr) return 0;
    EngineSession *es = movie->session;
    int32_t ok = 1;
    if (es != nullptr) {
        {
            ContextFrame frame;
            PushMovieContext(&frame, movie->record != nullptr ? movie->record->player : nullptr);
            if (movie->record != nullptr) EngineMovieClose(movie);
            else EngineMovieOffscreensFree(movie);
            PopContext(&frame);
        }
        // The answer reflects the session's error after the close, so it is also 0 when an error
        // was already standing before the call and nothing cleared it.
        ok = GetSessionError(es) == 0 ? 1 : 0;
        // Walked from the end, so that removing an entry does not shift one that is still to be
        // looked at.
        for (int32_t i = KvlListCount(es->movies) - 1; i >= 0; --i)
            if (KvlListGetPtr(es->movies, i) == movie) KvlListRemove(es->movies, i);
    }
    // An Annex's handle of this movie must not name a movie made later at its address.
    ForgetAnnexHandlesOf(movie);
    ForgetAnnexMovieSettings(movie);
    KvlDisposePtr(movie->record);
    std::memset(movie, 0, sizeof *movie);
    KvlDisposePtr(movie);
    return ok;
}

// ---- movie records --------------------------------------------------------------------------

int32_t MovieOpen(EngineMovie *movie, MovieRecord *record, int32_t withStage) {
    // Builds the record in the order its parts depend on each other: player, stage attachment,
    // grey ramps, purge client, stage context, script members. A failure at any step goes through
    // MovieDispose, which accepts a half-built record, and the caller still owns the record's
    // block. With withStage 0 the player is attached to no stage and owns no window.
    record->movie = movie;
    record->player = static_cast<ScorePlayer *>(KvlNewPtrClear(sizeof(ScorePlayer)));
    if (record->player == nullptr) {
        MovieDispose(record, nullptr);
        return 0;
    }
    if (!InitScorePlayer(record->player, record) || !AllocPlayerChannels(record->player)) {
        MovieDispose(record, nullptr);
        return 0;
    }
    record->player->opened = 1;
    record->player->windowOwner = withStage ? 1 : 0;
    if (withStage && !AttachPlayerStage(record->player, &movie->stage)) {
        MovieDispose(record, nullptr);
        return 0;
    }
    SetMovieNavFlag(record, 0);
    record->checkBoxType = 0;
    record->configLead = 1;
    record->soundDisabled[0] = record->soundDisabled[1] = 0;
    if (withStage) ResetStagePalette(&movie->stage);
    StartPlayerStepping(record->player);
    record->fileRef = ContainerRef{};
    record->downloadState = 0;
    std::memset(&record->spec, 0, sizeof record->spec);
    if (!MakeGreyRampTables(record)) {
        MovieDispose(record, nullptr);
        return 0;
    }
    PlayerHooks *hooks = movie->session != nullptr ? movie->session->hooks : nullptr;
    // The pair registered here is kept in the record because MovieUnregisterPurge must name the
    // same procedure and address to remove it. Since the address is the record's own, the block
    // must not move or be freed while it is registered.
    record->purge = MoviePurgeClient{hooks != nullptr ? hooks->moviePurge : MoviePurgeClientProc, 2, record};
    KvlAddPurgeClient(record->purge.proc, record->purge.record);
    // A record that no file has filled counts as written by the current version. Both words are
    // set before the release level is worked out, because that is derived from the config.
    record->config.fileVersion = kConfigCurrentVersion;
    record->config.writerVersion = kConfigCurrentVersion;
    record->releaseLevel = GetMovieReleaseLevel(&record->config);
    ScriptSession *ss = SessionScript(movie->session != nullptr ? movie->session->session : nullptr);
    record->stage = StageContextCreate(ss, movie->instance, record->player);
    if (record->stage == nullptr || !InstallMovieScriptServices(ss)) {
        MovieDispose(record, nullptr);
        return 0;
    }
    // The movie's internal cast; its script context lives in the session's engine.
    record->scriptMembers = ScriptMemberStoreNew(record, record->stage->holder.context);
    if (record->scriptMembers == nullptr) {
        MovieDispose(record, nullptr);
        return 0;
    }
    return 1;
}

// Releases what the record holds but not its block, because the callers hold that differently:
// EngineMovieDispose frees a pointer, DisposePreloadedMovie a handle, and MovieTakeOver fills the
// block again. A failed MovieOpen is followed by a second call from EngineMovieClose, so what is
// released must also be cleared.
void MovieDispose(MovieRecord *record, StageContext *oldStage) {
    if (record == nullptr) return;
    StageContextDispose(&record->stage);
    MovieUnregisterPurge(record);
    StopMovieSoundChannels(record);
    ForgetMovieSoundState(record);
    (void)oldStage; // what the stage context held for the movie stays with the stage context
    // UnloadMovie hands back a list that has no further use here, so it is disposed at once.
    KvlListDispose(UnloadMovie(record, 0, 0));
    // The movie's internal cast while only script members exist; its script
    // context lives in the session's engine.
    ScriptMemberStoreDispose(record->scriptMembers, SessionContextOf(SessionOfRecord(record)));
    record->scriptMembers = nullptr;
    if (record->player != nullptr) {
        // Member changes queued under this player go with it: a player made
        // later at its address must not hear of them as its own.
        CancelNotifications(SessionOfRecord(record), record->player);
        DisposeScorePlayer(record->player);
        KvlDisposePtr(record->player);
        record->player = nullptr;
    }
    std::memset(&record->spec, 0, sizeof record->spec);
}

// Cleared purge words mark the record as not registered, so a repeated call, or one made while
// MovieTakeOver has the words set aside, removes no client. The grey ramps and the palette cache
// are freed on every call.
void MovieUnregisterPurge(MovieRecord *record) {
    if (record == nullptr) return;
    if (record->purge.proc != nullptr) KvlRemovePurgeClient(record->purge.proc, record->purge.record);
    record->purge = MoviePurgeClient{};
    FreeGreyRampTables(record);
    FreePaletteTableCache(record);
}

// Moves a preloaded record into the target's block, so that pointers to the target stay good. The
// old contents are disposed, the new ones copied in, and the player, cast libraries and cast
// entries that named the preloaded block are pointed at the target. The handle is used up and the
// caller must not touch it afterwards.
void MovieTakeOver(MovieRecord *target, KvlHandle preloadedHandle) {
    if (target == nullptr || preloadedHandle == nullptr) return;
    // The lock keeps the record's address fixed. That address is compared with further down, even
    // after the contents have been moved out, so the unlock comes only when the last comparison is
    // done.
    auto *preloaded = static_cast<MovieRecord *>(KvlLockHandle(preloadedHandle));
    EngineSession *es = SessionOfRecord(target);
    ScorePlayer *oldPlayer = target->player;
    StageRect source{}, dest{};
    // The old player's view rectangles are read before it is disposed and given to the new player,
    // so the change of movie keeps the view.
    int32_t hadView = GetPlayerViewRects(oldPlayer, &source, &dest);

    // The target keeps its registration with the support library, which
    // holds the target's address: its words are set aside so that the
    // dispose below leaves the client in place.
    StageContext *kept = target->stage;
    // With the field null, MovieDispose passes over the stage context. It has to outlive the
    // dispose, since a script running in it may have asked for this change and its state is still
    // to be handed over.
    target->stage = nullptr;
    MoviePurgeClient keptPurge = target->purge;
    target->purge = MoviePurgeClient{};
    // The preloaded record's registration names a block that is freed at the end, so it must go
    // now; the target's own takes its place.
    if (preloaded->purge.proc != nullptr) KvlRemovePurgeClient(preloaded->purge.proc, preloaded->purge.record);
    preloaded->purge = MoviePurgeClient{};

    MovieDispose(target, kept);

    // A move, not a copy: the target holds nothing now, and the preloaded
    // record gives up everything it owned before its block is freed.
    EngineMovie *movie = target->movie;
    assert(RecordHoldsNothing(target));
    *target = *preloaded;
    // Two records must not own the same pointers. From here on the preloaded pointer serves only
    // as an address to compare with.
    std::memset(preloaded, 0, sizeof *preloaded);
    target->purge = keptPurge;
    if (target->movie == nullptr) target->movie = movie;
    if (hadView) SetPlayerViewRects(target->player, &source, &dest);
    // The player still points back to the block it was preloaded in, which is about to be freed.
    if (target->player != nullptr) target->player->record = target;
    // Internal cast libraries name the record they live in.
    for (int32_t n = 1; es != nullptr && n < KvlListCount(es->castLibs); ++n) {
        auto *cast = static_cast<CastLib *>(KvlListGetPtr(es->castLibs, n));
        if (cast != nullptr && cast->movie == preloaded) cast->movie = target;
    }

    // Entries are numbered from 1 up to and including the count. Those that name some record other
    // than the preloaded one are left as they are.
    for (int32_t i = 1; i <= target->castTable.count; ++i) {
        MovieCastEntry *entry = GetMovieCastEntry(&target->castTable, i);
        if (entry == nullptr || entry->movie != preloaded) continue;
        entry->movie = target;
        CastLib *cast = CastLibAt(es, entry->castLib);
        if (cast != nullptr && cast->useCount > 0 && cast->movie == preloaded) cast->movie = target;
        // Members are told of their new movie (member message 31) once the
        // member handlers exist; the slots themselves hold no movie.
    }

    // The old player is already freed here; its address is passed only so that both stage contexts
    // can drop it.
    ForgetStagePlayer(kept, oldPlayer);
    ForgetStagePlayer(target->stage, oldPlayer);
    KvlUnlockHandle(preloadedHandle);
    KvlDisposeHandle(preloadedHandle);

    // The kept stage context is queued and not freed, because one of its scripts may be running
    // right now; ReleaseDeferredItems disposes it on a later tick. The number 0 marks the entry as
    // a stage context.
    if (kept != nullptr) {
        StageContextTakeOver(target->stage, kept);
        void *handle = kept;
        if (!QueueMovieDeferredItem(es, &handle, 0)) FreeStageUnlessRunning(kept);
    }
}

// Uses up the handle and sets the caller's copy to null. The block stays locked during
// MovieDispose, so the record cannot move while it is being emptied.
void DisposePreloadedMovie(KvlHandle *preloaded) {
    if (preloaded == nullptr || *preloaded == nullptr) return;
    auto *record = static_cast<MovieRecord *>(KvlLockHandle(*preloaded));
    // Nothing of a preloaded movie may reach a real stage while it goes.
    if (record->player != nullptr) AttachPlayerStage(record->player, nullptr);
    MovieDispose(record, nullptr);
    KvlUnlockHandle(*preloaded);
    KvlDisposeHandle(*preloaded);
    *preloaded = nullptr;
}

// Walks from the end because entries are removed on the way. Each handle leaves the list before
// its record is disposed, so the list does not name a record that is being taken apart. The answer
// is 1 whether or not anything was found.
int32_t RemovePreloadedMoviesOf(EngineSession *session, EngineMovie *movie) {
    if (session == nullptr || session->preloadedMovies == nullptr) return 1;
    for (int32_t i = KvlListCount(session->preloadedMovies) - 1; i >= 0; --i) {
        auto handle = static_cast<KvlHandle>(KvlListGetPtr(session->preloadedMovies, i));
        auto *record = handle != nullptr ? static_cast<MovieRecord *>(KvlHandleData(handle)) : nullptr;
        if (record == nullptr || record->movie != movie) continue;
        KvlListRemove(session->preloadedMovies, i);
        DisposePreloadedMovie(&handle);
    }
    return 1;
}

// The result is measured as the drop in bytes in use, since one purge call does not say how much
// it freed. With 5000 bytes before and 4200 after it is 800; if the use has grown it is 0, because
// the unsigned difference would wrap to a huge number.
size_t MoviePurgeClientProc(void *context, size_t bytesWanted) {
    size_t before = KvlBytesInUse();
    auto wanted = static_cast<int32_t>(bytesWanted > INT32_MAX ? INT32_MAX : bytesWanted);
    PurgeMemberForMovie(wanted, static_cast<MovieRecord *>(context));
    size_t after = KvlBytesInUse();
    return before > after ? before - after : 0;
}

// ---- the deferred-release list --------------------------------------------------------------

int32_t QueueMovieDeferredItem(EngineSession *session, void **handle, int32_t number) {
    // Past this check the caller's handle is cleared on every path, even when 0 is returned
    // because the item could not be queued. A caller that needs a fallback must keep its own copy,
    // as MovieTakeOver does with the kept stage context.
    if (handle == nullptr) return 0;
    DeferredItem item{*handle, number};
    *handle = nullptr;
    if (session == nullptr) return 0;
    // The list is made for the first item, so a null list simply means that nothing is waiting.
    if (session->deferredRelease == nullptr) session->deferredRelease = KvlListNew(sizeof(DeferredItem));
    if (session->deferredRelease == nullptr) return 0;
    return KvlListAppend(session->deferredRelease, &item) ? 1 : 0;
}

// Carries out at once the removals queued for one holder, last queued first, and leaves the other
// entries waiting. An entry with number 0 is skipped before its handle is compared, because that
// handle is a stage context and not a holder.
void RunDeferredRemovalsOf(EngineSession *session, ExecContextHolder *holder) {
    if (session == nullptr || session->deferredRelease == nullptr || holder == nullptr) return;
    for (int32_t i = KvlListCount(session->deferredRelease) - 1; i >= 0; --i) {
        DeferredItem item{};
        KvlListGet(session->deferredRelease, i, &item);
        if (item.number == 0 || item.handle != holder) continue;
        RemoveScriptContextDeferred(holder, item.number);
        KvlListRemove(session->deferredRelease, i);
    }
}

void ReleaseDeferredItems(EngineSession *session) {
    if (session == nullptr || session->deferredRelease == nullptr) return;
    // Taken from the session first: a stage context freed below may queue
    // nothing further into the list being walked.
    KvlList *list = session->deferredRelease;
    session->deferredRelease = nullptr;
    // Script contexts are removed in a pass of their own before any stage context is freed: a
    // holder is a part of its stage context, so an entry handled the other way round could name
    // freed memory.
    for (int32_t i = KvlListCount(list) - 1; i >= 0; --i) {
        DeferredItem item{};
        KvlListGet(list, i, &item);
        if (item.number != 0) RemoveScriptContextDeferred(static_cast<ExecContextHolder *>(item.handle), item.number);
    }
    for (int32_t i = KvlListCount(list) - 1; i >= 0; --i) {
        DeferredItem item{};
        KvlListGet(list, i, &item);
        if (item.number != 0) continue;
        auto *stage = static_cast<StageContext *>(item.handle);
        StageContextDispose(&stage);
    }
    KvlListDispose(list);
}

// ---- accessors that reach the score player or the stage ---------------------------------------

void SetMovieTempo(MovieRecord *record, int32_t tempo) {
    if (record == nullptr || record->player == nullptr) return;
    // Held at 1 or above, so 0 and -5 are both stored as 1.
    record->player->tempo = tempo < 1 ? 1 : tempo;
}

// A missing player or a tempo not above 0 reads as the default, so callers can divide by the
// result.
int32_t GetMovieTempo(const MovieRecord *record) {
    int32_t tempo = record != nullptr && record->player != nullptr ? record->player->tempo : 0;
    return tempo > 0 ? tempo : kConfigDefaultTempo;
}

// The stage is given the colour read back from the config, not the one passed in, so that the two
// agree whatever the config made of it. Without an open stage buffer only the config changes.
void SetMovieStageColor(MovieRecord *record, const uint8_t color[4]) {
    if (record == nullptr) return;
    if (ConfigSetStageColor(&record->config, color)) record->modified = 1;
    if (record->movie != nullptr && record->movie->stage.offscreen != nullptr) {
        uint8_t stored[4];
        GetMovieStageColor(record, stored);
        SetStageColor(record, &record->movie->stage, stored);
    }
}

// ---- files and network paths -------------------------------------------------------------------

int32_t CopyMovieFile(EngineMovie *movie, const FileSpec *target) {
    // Copies the open file byte for byte as it stands on disk, not the movie in memory. The copy
    // is written to a temporary file in the target's own folder, so that the final rename stays
    // within one folder.
    MovieRecord *record = movie != nullptr ? movie->record : nullptr;
    if (record == nullptr || !record->fileOpen || record->fileRef.file == nullptr || target == nullptr) return 0;
    SpecStream *source = ChunkFileStreamOf(record->fileRef.file);
    if (source == nullptr || !SpecStreamIsOpen(source) || !KvlFileSpecValid(target)) return 0;
    FileSpec dest = *target;
    KvlSaveTarget written{};
    // The target is resolved before any file is made, so a refusal here leaves no temporary file
    // behind.
    if (!KvlSaveTargetOfSpec(&dest, &written)) return 0;
    FileSpec folder = dest, temp;
    if (!KvlFileSpecFolderOf(&folder) || !KvlUniqueTempFile(&folder, &temp)) return 0;
    int32_t error = 0;
    KvlStream *out = KvlStreamOnFile(&temp, kKvlStreamWrite, &error);
    if (out == nullptr) {
        KvlFileDelete(&temp);
        return 0;
    }
    // The loop below halves the block until an allocation succeeds: 65536, 32768 and so on down to
    // 1. One more halving gives 0, which ends it without a buffer, and the copy then fails.
    size_t block = kCopyBlockBytes;
    void *buffer = nullptr;
    while (block > 0 && (buffer = KvlNewPtr(block)) == nullptr) block /= 2;
    // The stream is the one the movie itself reads from, so its position is noted here and put
    // back after the copy, whether or not the copy worked.
    int64_t position = SpecStreamTell(source);
    uint32_t size = 0;
    bool ok = buffer != nullptr && SpecStreamGetSize(source, &size) == 0 && SpecStreamSeek(source, 0) == 0;
    for (uint32_t done = 0; ok && done < size;) {
        // The last piece is whatever remains: 150000 bytes in blocks of 65536 go as 65536, 65536
        // and 18928.
        auto n = static_cast<uint32_t>(size - done < block ? size - done : block);
        ok = SpecStreamRead(source, buffer, n) == 0 && KvlStreamWrite(out, buffer, n) == 0;
        done += n;
    }
    if (position >= 0) SpecStreamSeek(source, static_cast<uint32_t>(position));
    KvlDisposePtr(buffer);
    // The close stands first in the expression so that it runs even after a failed copy. Its own
    // failure counts too, since data may only be written out then, and it keeps the rename from
    // happening.
    ok = KvlStreamClose(out) == 0 && ok;
    // One rename replaces the target: at no moment is neither the old file
    // nor the whole copy in its place.
    if (ok) ok = KvlSaveTargetCommit(&written, temp.path) == 0;
    // A failed copy or commit leaves the temporary file in the target's folder, so it is removed
    // here.
    if (KvlFileExists(&temp)) KvlFileDelete(&temp);
    return ok ? 1 : 0;
}

namespace {

ZemStream *OpenNetPath(EngineMovie *movie, const FileSpec *spec) {
    // The host's record: its path may be unterminated or empty.
    size_t n = strnlen(spec->path, sizeof spec->path);
    // A length equal to the whole array means that no NUL was found in it, so the path has no
    // known end and is refused.
    if (n == 0 || n == sizeof spec->path) return nullptr;
    if (n > kMaxNetPathChars) {
        // The stream takes at most 255 characters: a longer address is not
        // cut to some other address, it is refused.
        SetSessionErrorWithPath(movie->session, kErrCannotOpenFile, spec);
        return nullptr;
    }
    uint8_t name[kMaxNetPathChars + 1];
    // The name is a counted string without a closing NUL: a path of 20 characters fills 21 bytes,
    // and the longest one allowed fills the array exactly.
    name[0] = static_cast<uint8_t>(n);
    std::memcpy(name + 1, spec->path, n);
    ZemFileObject *file = nullptr;
    if (ZemCreateFileObject(&kZemNetFileClass, &kZemFileObjectInterface, &file) != kZemOk) return nullptr;
    ZemStream *stream = nullptr;
    bool ok = file->methods->setName(file, name) == kZemOk && file->methods->openStream(file, 0, &stream) == kZemOk;
    // Opening the stream for reading starts its arrival.
    if (ok) ok = stream->methods->open(stream, 0, 1) == kZemOk;
    // The file object was needed only to make the stream, so its reference is dropped on success
    // and failure alike. A stream that was made but could not be opened is released as well.
    file->methods->release(file);
    if (!ok && stream != nullptr) ReleaseStreamObject(&stream);
    return ok ? stream : nullptr;
}

} // namespace

void ReleaseStreamObject(ZemStream **stream) {
    if (stream == nullptr || *stream == nullptr) return;
    (*stream)->methods->release(*stream);
    *stream = nullptr;
}

// Answers 0 on failure, 1 when the stream has wholly arrived, and 2 when the waiting ended before
// that was seen. A path that is not a network one also gives 1, but with *out null. Otherwise the
// caller owns the stream in *out and must release it; when out is null it is released here.
int32_t OpenPathWaiting(EngineMovie *movie, const FileSpec *spec, ZemStream **out) {
    if (out != nullptr) *out = nullptr;
    if (movie == nullptr || spec == nullptr) return 0;
    if (spec->kind != SNV_LOCATION_NETWORK) return 1;
    ZemStream *stream = ApiOpenPath(movie, spec);
    if (stream == nullptr) return 0;
    EngineSession *es = movie->session;
    // An abort left over from earlier work would otherwise end this wait in its first round.
    es->abortWord = 0;
    uint32_t error = 0;
    int32_t result = 2;
    bool waited = false;
    for (int32_t round = 0;; ++round) {
        if (NetStreamReady(stream, &error)) {
            result = 1;
            break;
        }
        if (error != 0) {
            result = 0;
            break;
        }
        waited = true;
        // Round 0 takes a single idle turn; only the later rounds go through WaitForNetData. A 0
        // from either ends the loop with the result still 2.
        int32_t more =
            round == 0 ? ServiceNetIdle(es, 0, &error) : WaitForNetData(es, &error, spec, stream, nullptr, 0);
        // Tested after each turn, so an abort or a user's interrupt replaces whatever error that
        // turn gave.
        if (es->abortWord != 0 || CheckUserInterrupt(es) == 1) {
            error = kZemNetInterrupted;
            result = 0;
            break;
        }
        if (more == 0) break;
    }
    if (waited) {
        // Once a turn has been taken, one more call follows however the loop ended, even after an
        // interrupt. Its error is used only when there was none before, so the first cause is the
        // one reported, and any error turns the result to 0.
        uint32_t last = 0;
        WaitForNetData(es, &last, spec, stream, nullptr, 0);
        if (error == 0 && last != 0) error = last;
        if (error != 0) result = 0;
    }
    if (result != 0 && out != nullptr) *out = stream;
    else ReleaseStreamObject(&stream);
    if (error != 0) SetSessionResultCode(es, static_cast<int32_t>(error));
    return result;
}

// ---- exports ----------------------------------------------------------------------

extern "C" void MovieInstanceDispose(MovieInstance *instance, int32_t sendStop) {
    if (instance == nullptr) return;
    // When the dispose is put off, nothing of the instance has been touched yet and it stays valid
    // until then.
    if (DeferInstanceDispose(instance, sendStop)) return;
    if (Word(instance, MI_VALID) != 0) {
        MovieInstanceStop(instance, sendStop);
        // The movies in windows go with the session's main movie.
        auto *ps = reinterpret_cast<PlaybackSession *>(Word(instance, MI_SESSION));
        if (ps != nullptr && reinterpret_cast<MovieInstance *>(Word(ps, PS_MAIN_INSTANCE)) == instance)
            CloseAllMovieWindows(ps);
        // Cleared after the stop, which still needs a valid instance, and before the movie is
        // taken apart, so that exports which test this word refuse the instance from here on.
        Word(instance, MI_VALID) = 0;
        EngineMovieDispose(reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE)));
    }
    // Only the engine's leading words are cleared; the host's words after them keep their values.
    for (int i = 0; i < kInstanceEngineWords; ++i) Word(instance, i) = 0;
}

extern "C" int32_t MovieInstanceCreate(MovieInstance *instance, PlaybackSession *session, SnvWord window,
                                       uint32_t flags, int32_t *errorCode, char *errorText, int32_t errorSize) {
    if (instance == nullptr) return 0;
    // Unlike the dispose, this clears the host's words too, so the host must fill them in after
    // this call.
    std::memset(instance, 0, sizeof *instance);
    if (session == nullptr || session->word[PS_OPEN] == 0 || SessionScript(session) == nullptr) return 0;
    EngineMovie *movie = nullptr;
    {
        // No movie exists yet to supply a context, so the session's is used for making it; the
        // start-up script below runs in the movie's own.
        SessionContextScope scope(session);
        movie = EngineMovieNew(instance, session, window, static_cast<uint16_t>(flags));
    }
    if (movie != nullptr) {
        movie->record->stage->hostInstance = 1;
        {
            MovieContextScope scope(movie);
            RunStartupScriptOnce(movie->record->stage);
        }
        // Set only after the start-up script has run, so exports that test this word turn the
        // instance away while the script is at work.
        Word(instance, MI_VALID) = 1;
        return 1;
    }
    if (errorCode != nullptr && errorText != nullptr && errorSize > 0)
        *errorCode = TakeSessionError(SessionEngine(session), errorText, errorSize);
    // The word MI_VALID is still 0 and EngineMovieNew has already disposed its movie, so only the
    // words are left to clear. The error was taken out of the session before this.
    MovieInstanceDispose(instance, 0);
    return 0;
}

extern "C" StageContext *GetMovieStageContext(EngineMovie *movie) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    return MovieStageContextFast(movie);
}

extern "C" int32_t PurgeMemberForMovie(int32_t bytesWanted, MovieRecord *record) {
    (void)bytesWanted;
    // One member per request; members whose media changed since they were
    // read are never purged, so what goes can always be read again.
    if (record == nullptr || record->movie == nullptr) return 0;
    return PurgeOneMember(record->movie->session, record->player);
}

// The running flag is shared by all movies, so a tick asked for while the host is being told of
// events returns at once, whichever movie it is for.
extern "C" void EngineServiceTick(EngineMovie *movie) {
    static bool running = false;
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr || running) return;
    running = true;
    {
        MovieContextScope scope(movie);
        EngineSession *es = movie->session; // the host may close the movie while it is told of events
        // Stage contexts replaced since the last tick are released first, before the host hears of
        // events and can start anything new.
        ReleaseDeferredItems(es);
        DeliverMovieEvents(movie);
        // The member changes gathered during the tick are told once each,
        // unless the host closed the movie while it heard of its events.
        if (MovieIsListed(es, movie) && movie->record != nullptr) FlushNotifications(movie);
        // A headless window layer has no stage window to update when the
        // record asks for it.
        ServiceNetIdle(es, 1, nullptr);
    }
    running = false;
}

extern "C" int32_t ApiSaveMovie(EngineMovie *movie, const FileSpec *target, int32_t saveCasts, int32_t flags) {
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr) return 0;
    MovieContextScope scope(movie);
    int32_t ok = SaveMovieAndCasts(movie->record, target, saveCasts, flags);
    // A save that reports success still answers 0 when the session holds an error.
    return ok && GetSessionError(movie->session) == 0 ? 1 : 0;
}

// The holder is a part of the stage context, so the pointer lasts only as long as that does;
// MovieTakeOver puts another stage context in its place.
extern "C" ExecContextHolder *ApiGetMovieExecHolder(EngineMovie *movie) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    StageContext *stage = MovieStageContextFast(movie);
    return stage != nullptr ? &stage->holder : nullptr;
}

extern "C" EngineSession *ApiGetMovieSession(EngineMovie *movie) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    return movie->session;
}

extern "C" int32_t ApiCopyMovieFile(EngineMovie *movie, const FileSpec *target) {
    if (movie == nullptr) return 0;
    MovieContextScope scope(movie);
    return CopyMovieFile(movie, target);
}

// Opens the stream without waiting for its data, so it may still be arriving; OpenPathWaiting adds
// the wait. The caller releases it with ReleaseStreamObject.
extern "C" ZemStream *ApiOpenPath(EngineMovie *movie, const FileSpec *spec) {
    if (movie == nullptr || movie->session == nullptr || spec == nullptr || spec->kind != SNV_LOCATION_NETWORK)
        return nullptr;
    MovieContextScope scope(movie);
    return OpenNetPath(movie, spec);
}

// Gives the network one turn without waiting and returns that turn's error; a missing movie or
// session also reads as 0.
extern "C" uint32_t ApiNetIdleTurn(EngineMovie *movie) {
    if (movie == nullptr || movie->session == nullptr) return 0;
    MovieContextScope scope(movie);
    uint32_t error = 0;
    ServiceNetIdle(movie->session, 0, &error);
    return error;
}
