/*
 * Checks its arguments, then passes work on a movie to the score player, the chunk code or the
 * stage buffer. The calls that change or search something hold a MovieContextScope while they
 * work; those that only read a field, retain the image or place the mouse do without it. Missing
 * objects end a call early with 0, null or the point 0, 0.
 */
#include "parlo/player/movie_stage_calls.h"

#include "cast/cast_table.h"
#include "cast/member_import.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "score/draw_pass.h"
#include "score/frame_step.h"
#include "score/score_player.h"

#include "platform/image.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "platform/screen.h"

namespace {

bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }
MovieRecord *RecordOf(EngineMovie *movie) { return movie != nullptr ? movie->record : nullptr; }
ScorePlayer *PlayerOf(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    return r != nullptr ? r->player : nullptr;
}
// Judges by the error standing in the session, not by the outcome of one step, so an error set
// before the call gives 0 as well.
int32_t Ok(EngineMovie *movie) { return movie != nullptr && GetSessionError(movie->session) == 0 ? 1 : 0; }

} // namespace

int32_t ImportMediaIntoMember(EngineMovie *movie, ScorePlayer *player, uint32_t member, const char *path,
                              int32_t linked, int32_t flags) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = player != nullptr ? player : ScorePlayerOfMovie(movie);
    if (!PlayerReady(p)) return 0;
    // The result is kept before the support layer's error is dropped, so the caller learns of a
    // failure only through this value.
    const int32_t r = ImportFileIntoMember(p, member, path, linked, flags);
    (void)KvlMemError(); // read, and so cleared for the next caller
    KvlSetMemError(0);
    return r;
}

int32_t MovieFindLinkedFile(EngineMovie *movie, CastLib *cast, FileSpec *spec, int32_t kind, int32_t ask) {
    if (!Usable(movie) || spec == nullptr) return 0;
    MovieContextScope scope(movie);
    MovieChunkContext ctx = MovieChunkContextOf(movie->record, movie->session);
    return LocateLinkedFile(&ctx, cast, spec, kind, ask, 0, 1);
}

void SetStageUpdatesEnabled(EngineMovie *movie, int32_t enabled) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return;
    MovieContextScope scope(movie);
    // The old flag is read before it is overwritten, since only the change from off to on
    // refreshes. The flag doesn't count: one enable undoes two disables, and a second enable
    // redraws nothing.
    const int32_t was = r->stageUpdatesDisabled;
    r->stageUpdatesDisabled = enabled ? 0 : 1;
    if (enabled && was && r->player != nullptr) RefreshPlayerStage(r->player);
}

int32_t GetStageUpdatesEnabled(EngineMovie *movie) {
    // A movie that is null or has no record reads as 0, just like one with updates off.
    return RecordOf(movie) != nullptr && movie->record->stageUpdatesDisabled == 0 ? 1 : 0;
}

int32_t RefreshPlayerNow(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *p = player != nullptr ? player : PlayerOf(movie);
    if (p == nullptr || !PlayerReady(p)) return 0;
    MovieContextScope scope(movie);
    // No result of these three steps is looked at; a failure shows only through the session error
    // that Ok reads.
    SetPlayerFrameHold(p, 0);
    RefreshPlayerChannels(p);
    ResetPaletteEffectKind(p);
    return Ok(movie);
}

KvlImage *ApiRetainStageImage(EngineMovie *movie) {
    if (!Usable(movie) || movie->stage.offscreen == nullptr) return nullptr;
    // The image itself, so that the holder sees every later draw; it stays
    // valid (at its size then) after the stage replaces or drops it.
    return KvlImageRetain(movie->stage.offscreen);
}

int32_t ApiAddStageDirtyRect(EngineMovie *movie, const StageRect *rect) {
    if (!Usable(movie) || rect == nullptr) return 0;
    MovieContextScope scope(movie);
    AddStageDirtyRect(&movie->stage, *rect);
    return 1;
}

StagePoint GetStageMousePoint(EngineMovie *movie) {
    if (movie == nullptr || movie->stage.window == 0) return StagePoint{0, 0};
    const KvlPoint p = KvlMousePosition();
    StagePoint out{p.h, p.v};
    const intptr_t from = KvlMouseWindow();
    const auto to = static_cast<intptr_t>(movie->stage.window);
    // A position taken in another window is moved through the screen.
    if (from != 0 && from != to && KvlWindowIsLive(reinterpret_cast<void *>(from)) &&
        KvlWindowIsLive(reinterpret_cast<void *>(to))) {
        const auto *a = reinterpret_cast<const KvlWindow *>(from);
        const auto *b = reinterpret_cast<const KvlWindow *>(to);
        // With the mouse at h 10 in a window whose left is 300 and a stage window whose left is
        // 100, h becomes 10 + 300 - 100 = 210.
        out.h += a->left - b->left;
        out.v += a->top - b->top;
    }
    return out;
}
