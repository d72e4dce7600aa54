// Movie operations beside the exports.
#include "core/movie_ops.h"

#include <cstring>

#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sprite_cursor.h"

namespace {

constexpr uint32_t kCheckBoxFlag = 0x4;
constexpr int32_t kNormalTempoScale = 256;

MovieRecord *RecordOf(EngineMovie *movie) { return movie != nullptr ? movie->record : nullptr; }
ScorePlayer *PlayerOf(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    return r != nullptr ? r->player : nullptr;
}
// Reports the session's error state, not the result of one call: an error recorded earlier and
// still standing gives 0 too.
int32_t Ok(EngineMovie *movie) { return movie != nullptr && GetSessionError(movie->session) == 0 ? 1 : 0; }

} // namespace

int32_t ApiGetPreloadEventAbort(EngineMovie *movie) {
    return RecordOf(movie) != nullptr ? movie->record->preloadEventAbort : 0;
}
void ApiSetPreloadEventAbort(EngineMovie *movie, int32_t flag) {
    if (RecordOf(movie) != nullptr) movie->record->preloadEventAbort = flag != 0 ? 1 : 0;
}

int32_t ApiGetMovieSaveFlag(EngineMovie *movie) { return RecordOf(movie) != nullptr ? movie->record->saveOnLeave : 0; }
void ApiSetMovieSaveFlag(EngineMovie *movie, int32_t flag) {
    if (RecordOf(movie) != nullptr) movie->record->saveOnLeave = flag != 0 ? 1 : 0;
}

int32_t ApiGetTempoScale(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    // A stored 0 reads as 256, so a result of 0 from this call means that there is no player.
    return p->tempoScale != 0 ? p->tempoScale : kNormalTempoScale;
}

int32_t ApiSetCheckBoxType(EngineMovie *movie, uint32_t flags, int32_t value) {
    if (RecordOf(movie) == nullptr || (flags & kCheckBoxFlag) == 0) return 0;
    // Only the low 8 bits are kept: 257 is stored as 1, and the call still succeeds.
    movie->record->checkBoxType = static_cast<uint8_t>(value);
    return 1;
}

int32_t ApiGetCheckBoxType(EngineMovie *movie, uint32_t flags, int32_t *value) {
    if (RecordOf(movie) == nullptr || (flags & kCheckBoxFlag) == 0 || value == nullptr) return 0;
    *value = movie->record->checkBoxType;
    return 1;
}

int32_t MovieGoToFrameNow(EngineMovie *movie, int32_t frame) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || !PlayerReady(p)) return 0;
    MovieContextScope scope(movie);
    // A frame of 0 or less becomes 1. The jump must come before the refresh, which fills the
    // channels from the frame the player then stands on.
    GoToPlayerFrameNow(p, frame < 1 ? 1 : frame);
    RefreshPlayerChannels(p);
    return Ok(movie);
}

void ReleaseAnnexCursor(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    if (r != nullptr) ReleaseStageAnnexCursor(r->stage);
}

int32_t ReadMovieFileDescription(HostPlayer *player, const FileSpec *spec, uint8_t *description) {
    if (player == nullptr || spec == nullptr || description == nullptr) return 0;
    // Cleared before the session is opened, so a failure to set up the session or the instance
    // leaves zeros and not the caller's old bytes.
    std::memset(description, 0, kMovieDescriptionSize);
    PlaybackSession session{};
    // A session that did not open is not closed; from here on every path reaches CloseSession.
    if (OpenSession(&session, player, 0) != 1) return 0;
    MovieInstance instance{};
    int32_t ok = 0;
    if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1) {
        auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ScorePlayer *p = PlayerOf(movie);
        if (p != nullptr) {
            // The scope ends with this inner block, so the movie's context is left before
            // MovieInstanceDispose takes the instance down. The session the instance was made in
            // closes last.
            MovieContextScope scope(movie);
            ok = PeekMovieFile(p, spec, description);
        }
        MovieInstanceDispose(&instance, 0);
    }
    CloseSession(&session);
    return ok;
}
