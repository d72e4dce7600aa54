// Loading a movie file into a movie instance for the host: the load into the
// instance's engine movie, the move to frame 1 after it, and the error handed
// back in the host's buffer.
#include <cstring>

#include "chunkfile/movie_load.h"
#include "core/movie.h"
#include "core/movie_api.h"
#include "core/session_errors.h"
#include "core/stage_context.h"
#include "snvapi.h"

namespace {

constexpr uint32_t kGoToAfterLoad = 0x2400;

// The session's error, taken, into the host's code word and buffer when all three are given.
void GiveError(EngineSession *session, int32_t *code, char *text, int32_t size) {
    if (code == nullptr || text == nullptr || size <= 0) return;
    *code = TakeSessionError(session, text, size);
}

} // namespace

extern "C" int32_t MovieInstanceLoad(MovieInstance *instance, const FileSpec *spec, SnvWord arg, int32_t *errorCode,
                                     char *errorText, int32_t errorSize, int32_t busyCursor, uint32_t flags) {
    (void)busyCursor; // a headless stage shows no cursor
    auto *movie = instance != nullptr && instance->word[MI_VALID] != 0
                      ? reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE])
                      : nullptr;
    if (movie == nullptr || movie->record == nullptr) {
        if (errorCode != nullptr) *errorCode = 0;
        if (errorText != nullptr && errorSize > 0) errorText[0] = 0;
        return kLoadFailed;
    }
    int32_t r = LoadMovieIntoEngineMovie(movie, spec, arg, flags);
    if (r == kLoadDone) {
        ApiGoToFrameWithFlags(movie, kGoToAfterLoad, 1);
        if (movie->record->stage != nullptr) {
            StageNewMovieRefresh(movie->record->stage, &movie->record->spec);
            movie->record->stage->movieSwitched = 1;
        }
    }
    GiveError(movie->session, errorCode, errorText, errorSize);
    return r;
}
