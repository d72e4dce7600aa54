// Movies in windows beside the stage. Each window is a record in the
// ScriptSession's window list that owns a MovieInstance of its own, a native
// window (a window of the support layer, or one the host makes through its
// create-window callback) and the script value that scripts hold for it.
// The main stage has a record of the same form (kind 1) so that scripts can
// treat it as a window; it uses the main instance and the stage's window.
// The record, its plain accessors and the table through which the player
// side calls the operations below are parlo/player/movie_window_calls.h.
//
// A record gets its movie and native window when it is first prepared,
// starts its movie on first use (tell, idle, an event), and ends with
// MovieWindowForget or CloseAllMovieWindows. The window movies run their own
// ticks (export 64, also from export 78's budget loop) and take the host
// events of their windows (export 63).
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "parlo/player/movie_window_calls.h"

struct ScriptSession;

// Script window events, sent to the movie scripts of the window's movie.
enum : int32_t {
    kScriptActivateWindow = 17,
    kScriptDeactivateWindow = 18,
    kScriptCloseWindow = 19,
    kScriptOpenWindow = 20,
    kScriptMoveWindow = 21,
    kScriptZoomWindow = 22,
    kScriptResizeWindow = 23,
};

// ---- the record and its list ------------------------------------------------------------
// A movie window (name: length-prefixed, the title and file name) appended to
// the session's list, or with a null name the main stage's record, which
// replaces the session's. Null when out of memory.
MovieWindow *MovieWindowNew(ScriptSession *session, const uint8_t *name, void *windowValue);
// Removes the record from the list (or from the session for the stage's),
// destroys a movie window's native window and disposes its movie. The block
// is freed at once, or by the last release when an operation holds it.
void MovieWindowForget(MovieWindow *record);
void MovieWindowRelease(MovieWindow *record);

// ---- operations ---------------------------------------------------------------------------
// caller: the StageContext of the movie whose script asks (null: none).
int32_t PrepareMovieWindow(StageContext *caller, MovieWindow *record, int32_t visible);
void MovieWindowOpen(StageContext *caller, MovieWindow *record);
void MovieWindowClose(StageContext *caller, MovieWindow *record);
void MovieWindowSetVisible(StageContext *caller, MovieWindow *record, int32_t visible);
int32_t MovieWindowOpenFile(StageContext *caller, MovieWindow *record, const uint8_t *name);
void MovieWindowSetTitle(MovieWindow *record, const uint8_t *title);
void MovieWindowSetTitleVisible(StageContext *caller, MovieWindow *record, int32_t visible);
void MovieWindowSetType(StageContext *caller, MovieWindow *record, int32_t type, uint32_t typeWord);
void MovieWindowSetModal(MovieWindow *record, int32_t modal);
// Rects as four words top, left, bottom, right.
void MovieWindowSetRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
void MovieWindowGetRect(StageContext *caller, MovieWindow *record, int32_t rect[4]);
void MovieWindowGetDrawRect(StageContext *caller, MovieWindow *record, int32_t rect[4]);
void MovieWindowGetViewRect(StageContext *caller, MovieWindow *record, int32_t rect[4]);
void MovieWindowSetViewRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
// The window movie's stage colour as export 250/251 take it.
int32_t MovieWindowSetBgColor(StageContext *caller, MovieWindow *record, const uint8_t colour[4]);
int32_t MovieWindowGetBgColor(StageContext *caller, MovieWindow *record, uint8_t colour[4]);
// The window movie's ExecContextHolder, its movie started first; null when
// the window cannot be prepared.
ExecContextHolder *MovieWindowTellTarget(StageContext *caller, MovieWindow *record);
// The window movie's stage offscreen, 0 when the window can't be prepared.
struct KvlImage *MovieWindowStageImage(StageContext *caller, MovieWindow *record);
// A new handle of the stage image as picture data; null when none.
KvlHandle MovieWindowImage(StageContext *caller, MovieWindow *record);
int32_t MovieWindowAddDirtyRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
int32_t MovieWindowViewRects(StageContext *caller, MovieWindow *record, int32_t source[4], int32_t dest[4]);
uint32_t MovieWindowMovieWord(StageContext *caller, MovieWindow *record);
SnvWord MovieWindowNativeOf(const MovieWindow *record);
EngineMovie *MovieWindowMovie(const MovieWindow *record);

// ---- order and activation ------------------------------------------------------------------
void ActivateMovieWindow(MovieWindow *record);
void UpdateMovieWindowModal(MovieWindow *record);
// The front window: the shown movie window activated last, or the stage's
// window while the stage is in front.
SnvWord FrontMovieWindow(ScriptSession *session);
// The shown window (the stage's included) next in activation order in front
// of (forward 1) or behind (0) the given native window; 0 without movie
// windows or when there is none.
SnvWord NextMovieWindowInOrder(ScriptSession *session, SnvWord window, int32_t forward);
MovieWindow *FindMovieWindowByNative(ScriptSession *session, SnvWord window);

// ---- the session ------------------------------------------------------------------------------
// Sends a handler by name to every window movie's movie scripts.
void SendEventToWindowMovies(ScriptSession *session, const char *handler);
// The trace setting of every other window's interpreter.
void SetTraceInAllWindows(StageContext *caller, int32_t on);
// Which movie holds the compiled script: the caller's, the main stage's,
// then each window movie's. The first gives its file name and the name of
// the member that holds the script (length-prefixed, both emptied first).
// 1 when one holds it.
int32_t FindScriptOwnerMovieInfo(StageContext *caller, KvlHandle script, uint8_t fileName[256],
                                 uint8_t memberName[256]);
// The compiled script of the member of that name in any cast library of the
// caller's movie, or of the default member (engine form: cast library in
// the low half) when no member has the name; null when it has none.
KvlHandle ScriptNumberByMemberName(StageContext *caller, const char *name, uint32_t defaultRef);
// The host's event-poll hook, never while scripts run.
int32_t CallHostEventHook(ScriptSession *session);
// Closes every movie window and frees every record and the list: the end
// of the ScriptSession.
void DisposeMovieWindows(ScriptSession *session);
// Closes every movie window (export 944) of a PlaybackSession's script session.
void CloseSessionMovieWindows(PlaybackSession *session);
