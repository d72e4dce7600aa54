// The movie-window record that the session's window list holds (the movie
// layer's core/movie_windows.h makes and runs them), its plain accessors, and
// what the window objects of the player side ask of the movie layer: the
// operations that reach a window's movie and native window. The movie layer
// fills that table at start-up (InstallPlayerMovieHooks); until it does, no
// window record is ever made and each call answers as for a window that
// cannot be prepared.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct KvlImage;
struct ScriptSession;

enum : int32_t {
    kMovieWindowKindWindow = 0,
    kMovieWindowKindStage = 1,
    kMovieWindowNoType = -1,
};

struct MovieWindow {
    uint32_t kind;
    ScriptSession *session;
    StageRect windowRect;    // screen coordinates; empty until known
    StageRect requestedRect; // used when the native window is next made
    uint8_t title[261];      // length byte, text, NUL
    MovieInstance *instance; // the window's own (80 bytes); the main instance for the stage's record
    void *windowValue;       // the script's window object (a KvlHandle), 0 none
    uint32_t busy;           // holds of operations on the record
    uint8_t fileName[261];
    uint32_t keepNative; // the movie is replaced inside the existing native window
    int32_t windowType;  // -1 none
    uint32_t typeWord;   // high half nonzero: a member (cast << 16 | member) gives the shape
    uint32_t titleVisible;
    uint32_t modal;
    uint32_t closed;
    uint32_t activationStamp;
    uint32_t started;
    uint32_t active;
    SnvWord native;         // the native window, 0 none
    uint32_t hostMade;      // the host's create-window callback made it
    uint32_t shown;         // the native window is shown
    uint32_t freePending;   // forgotten while held: the last release frees it
    uint32_t errorReported; // a tick error of this movie was shown already
};

// ---- the record's plain accessors ------------------------------------------------------------
// Holds of operations on the record (a release is the movie layer's: the last
// one frees a forgotten record).
void MovieWindowHold(MovieWindow *record);
int32_t MovieWindowIsOpen(MovieWindow *record);
void MovieWindowGetFileName(MovieWindow *record, uint8_t out[256]);
void MovieWindowGetTitle(MovieWindow *record, uint8_t out[256]);
int32_t MovieWindowGetTitleVisible(MovieWindow *record);
int32_t MovieWindowGetType(MovieWindow *record, uint32_t *typeWord);
int32_t MovieWindowGetModal(MovieWindow *record);
MovieWindow *MainStageWindowRecord(ScriptSession *session);

// ---- what the player side asks of the movie layer ------------------------------------------
// caller: the StageContext of the movie whose script asks (null: none).
struct MovieWindowHooks {
    // A movie window (name: length-prefixed, the title and file name)
    // appended to the session's list, or with a null name the main stage's
    // record; null when out of memory.
    MovieWindow *(*newRecord)(ScriptSession *session, const uint8_t *name, void *windowValue);
    // Takes the record out of the list, destroys its native window and
    // disposes its movie; freed at once or by the last release.
    void (*forget)(MovieWindow *record);
    void (*release)(MovieWindow *record);
    void (*open)(StageContext *caller, MovieWindow *record);
    void (*close)(StageContext *caller, MovieWindow *record);
    void (*setVisible)(StageContext *caller, MovieWindow *record, int32_t visible);
    int32_t (*openFile)(StageContext *caller, MovieWindow *record, const uint8_t *name);
    void (*setTitle)(MovieWindow *record, const uint8_t *title);
    void (*setTitleVisible)(StageContext *caller, MovieWindow *record, int32_t visible);
    void (*setType)(StageContext *caller, MovieWindow *record, int32_t type, uint32_t typeWord);
    void (*setModal)(MovieWindow *record, int32_t modal);
    // Rects as four words top, left, bottom, right.
    void (*setRect)(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
    void (*getRect)(StageContext *caller, MovieWindow *record, int32_t rect[4]);
    void (*getDrawRect)(StageContext *caller, MovieWindow *record, int32_t rect[4]);
    void (*getViewRect)(StageContext *caller, MovieWindow *record, int32_t rect[4]);
    void (*setViewRect)(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
    // The window movie's stage colour as export 250/251 take it.
    int32_t (*setBgColor)(StageContext *caller, MovieWindow *record, const uint8_t colour[4]);
    int32_t (*getBgColor)(StageContext *caller, MovieWindow *record, uint8_t colour[4]);
    // The window movie's ExecContextHolder, its movie started first; null
    // when the window cannot be prepared.
    ExecContextHolder *(*tellTarget)(StageContext *caller, MovieWindow *record);
    // The window movie's stage offscreen; null when the window can't be prepared.
    KvlImage *(*stageImage)(StageContext *caller, MovieWindow *record);
    // A new handle of the stage image as picture data; null when none.
    KvlHandle (*image)(StageContext *caller, MovieWindow *record);
    int32_t (*addDirtyRect)(StageContext *caller, MovieWindow *record, const int32_t rect[4]);
    int32_t (*viewRects)(StageContext *caller, MovieWindow *record, int32_t source[4], int32_t dest[4]);
    uint32_t (*movieWord)(StageContext *caller, MovieWindow *record);
    SnvWord (*nativeOf)(const MovieWindow *record);
    EngineMovie *(*movie)(const MovieWindow *record);
    MovieWindow *(*findByNative)(ScriptSession *session, SnvWord window);
    // The front window: the shown movie window activated last, or the
    // stage's window while the stage is in front.
    SnvWord (*front)(ScriptSession *session);
    // The shown window next in activation order in front of (forward 1) or
    // behind (0) the given native window; 0 when there is none.
    SnvWord (*nextInOrder)(ScriptSession *session, SnvWord window, int32_t forward);
};

// Copied; null restores the answers of a session without the movie layer.
void SetMovieWindowHooks(const MovieWindowHooks *hooks);
// The hooks in force: never null, every entry set.
const MovieWindowHooks *MovieWindows(void);

// ---- what the script side supplies -------------------------------------------------------
// The window object of a record: forgetting a window drops the script's
// object (the script side closes the record when its last reference goes);
// without the hook a forgotten window's record is forgotten at once.
struct MovieWindowScriptHooks {
    void (*forgetWindowValue)(ScriptSession *session, MovieWindow *record);
    // 1 when the host is the authoring environment; its interpreter then gets
    // system property 8 set to 1.
    int32_t (*hostIsAuthor)(HostPlayer *player);
    void (*setSystemPropInt)(StageContext *stage, int32_t number, int32_t value);
    // A record was forgotten while its object lives on.
    void (*recordForgotten)(ScriptSession *session, void *windowValue);
};
void SetMovieWindowScriptHooks(const MovieWindowScriptHooks *hooks); // copied; null removes them
const MovieWindowScriptHooks *GetMovieWindowScriptHooks(void);
