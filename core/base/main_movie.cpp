/*
 * Compares the movie's instance with the one recorded as main in its playback session; missing
 * links answer 0.
 */
#include "core/base/main_movie.h"

int32_t MovieIsSessionMain(EngineMovie *movie) {
    if (movie == nullptr || movie->instance == nullptr || movie->session == nullptr) return 0;
    PlaybackSession *ps = movie->session->session;
    return ps != nullptr && reinterpret_cast<MovieInstance *>(ps->word[PS_MAIN_INSTANCE]) == movie->instance;
}
