// The exported entry points of the Annex host: registering Annex files that
// an installer has just put in place, for a movie's session; an image-access
// object over a surface record; the movie object of a movie instance.
#include <cstdint>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"

#include "snvapi.h"
#include "snvapi_annex.h"

extern "C" uint32_t ApiRegisterDownloadedAnnexes(EngineMovie *movie, const FileSpec *files, int32_t count) {
    if (movie == nullptr || movie->session == nullptr) return SNV_E_NO_INTERFACE;
    // The new scripting classes join the movie's session under its context.
    MovieContextScope scope(movie);
    return RegisterDownloadedAnnexes(movie->session, files, count);
}

extern "C" uint32_t ApiNewImageAccess(const void *surface, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (surface == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = NewSurfaceObject(static_cast<const SurfaceRecord *>(surface));
    return *out != nullptr ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

extern "C" uint32_t ApiGetMovieObject(MovieInstance *instance, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (instance == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *movie = reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]);
    return NewMovieObject(movie != nullptr ? ScorePlayerOfMovie(movie) : nullptr, out);
}
