// The exported entry points of the Annex host: registering Annex files that
// an installer has just put in place, for a movie's session.
#include <cstdint>

#include "core/context.h"
#include "core/engine.h"
#include "snvapi.h"
#include "zem/registry.h"

extern "C" uint32_t ApiRegisterDownloadedAnnexes(EngineMovie *movie, const FileSpec *files, int32_t count) {
    if (movie == nullptr || movie->session == nullptr) return 0x80040004u;
    // The new scripting classes join the movie's session under its context.
    MovieContextScope scope(movie);
    return RegisterDownloadedAnnexes(movie->session, files, count);
}
