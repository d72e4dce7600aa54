#include "core/player_movie_services.h"

#include "core/preloaded_movies.h"
#include "core/tick_driver.h"
#include "parlo/player/navigation_movie_hooks.h"

void InstallPlayerMovieHooks(void) {
    NavigationMovieHooks navigation{};
    navigation.preloadMovie = PreloadMovieRecord;
    navigation.findPreloadedMovie = FindPreloadedMovie;
    navigation.unloadPreloadedMovie = UnloadPreloadedMovie;
    navigation.enterFrameAtOnce = StageEnterFrameAtOnce;
    SetNavigationMovieHooks(&navigation);
}
