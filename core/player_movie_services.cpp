/*
 * Fills one table of function pointers for navigation and one for movie windows and hands each to
 * its setter, so that the player side's commands reach the movie layer without naming its
 * functions.
 */
#include "core/player_movie_services.h"

#include "core/movie_windows.h"
#include "core/preloaded_movies.h"
#include "core/tick_driver.h"
#include "parlo/player/movie_window_calls.h"
#include "parlo/player/navigation_movie_hooks.h"

void InstallPlayerMovieHooks(void) {
    NavigationMovieHooks navigation{};
    // Answers 0 on failure, 2 while the load is still pending, and 1 once loaded or when the file
    // is already listed and kPreloadAgain is not set.
    navigation.preloadMovie = PreloadMovieRecord;
    navigation.findPreloadedMovie = FindPreloadedMovie;
    navigation.unloadPreloadedMovie = UnloadPreloadedMovie;
    navigation.enterFrameAtOnce = StageEnterFrameAtOnce;
    SetNavigationMovieHooks(&navigation);

    // The empty braces initialise the whole table, so a hook left out below does not hold a stray
    // stack value.
    MovieWindowHooks windows{};
    windows.newRecord = MovieWindowNew;
    windows.forget = MovieWindowForget;
    windows.release = MovieWindowRelease;
    windows.open = MovieWindowOpen;
    windows.close = MovieWindowClose;
    windows.setVisible = MovieWindowSetVisible;
    windows.openFile = MovieWindowOpenFile;
    windows.setTitle = MovieWindowSetTitle;
    windows.setTitleVisible = MovieWindowSetTitleVisible;
    windows.setType = MovieWindowSetType;
    windows.setModal = MovieWindowSetModal;
    windows.setRect = MovieWindowSetRect;
    windows.getRect = MovieWindowGetRect;
    windows.getDrawRect = MovieWindowGetDrawRect;
    windows.getViewRect = MovieWindowGetViewRect;
    windows.setViewRect = MovieWindowSetViewRect;
    windows.setBgColor = MovieWindowSetBgColor;
    windows.getBgColor = MovieWindowGetBgColor;
    windows.tellTarget = MovieWindowTellTarget;
    windows.stageImage = MovieWindowStageImage;
    windows.image = MovieWindowImage;
    windows.addDirtyRect = MovieWindowAddDirtyRect;
    windows.viewRects = MovieWindowViewRects;
    windows.movieWord = MovieWindowMovieWord;
    windows.nativeOf = MovieWindowNativeOf;
    windows.movie = MovieWindowMovie;
    // Hooks are set by member name, so reordering MovieWindowHooks cannot swap two of the same
    // type.
    windows.findByNative = FindMovieWindowByNative;
    windows.front = FrontMovieWindow;
    windows.nextInOrder = NextMovieWindowInOrder;
    SetMovieWindowHooks(&windows);
}
