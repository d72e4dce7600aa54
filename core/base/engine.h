// The engine core's records: what the engine makes for a host player, a
// session and a movie, and how they link to each other.
//
// The derivation chain that the context stack relies on:
//   ScorePlayer -> MovieRecord -> EngineMovie -> EngineSession -> PlaybackSession
// and the PlaybackSession names its HostPlayer, EngineSession and ScriptSession.
// Records the engine makes for itself are zero-filled blocks (KvlNewPtrClear).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/list.h"
#include "platform/memory.h"
#include "snvapi.h"

struct ExecContext;
struct ScriptEngineState;
struct ScriptSession;
struct StageContext;
struct ScorePlayer;
struct MovieRecord;
struct ZemServices;
struct ChunkLoadState;
struct ChunkLoadQueue;
struct KvlImage;
struct KvlPalette;
struct KvlColorTable;

// ---- host-owned records, read and written by word ----------------------------

inline SnvWord &Word(HostPlayer *p, int i) { return p->word[i]; }
inline SnvWord &Word(PlaybackSession *s, int i) { return s->word[i]; }
inline SnvWord &Word(MovieInstance *m, int i) { return m->word[i]; }
inline HostRecord *HostRecordOf(HostPlayer *p) { return reinterpret_cast<HostRecord *>(&p->word[HP_HOST_RECORD]); }
template <typename Proc> Proc HostProc(HostPlayer *p, int word) {
    return p == nullptr ? nullptr : reinterpret_cast<Proc>(p->word[HP_HOST_RECORD + word]);
}

inline struct EngineSession *SessionEngine(PlaybackSession *s) {
    return s ? reinterpret_cast<struct EngineSession *>(s->word[PS_ENGINE_SESSION]) : nullptr;
}
inline ScriptSession *SessionScript(PlaybackSession *s) {
    return s ? reinterpret_cast<ScriptSession *>(s->word[PS_SCRIPT_SESSION]) : nullptr;
}
inline HostPlayer *SessionPlayer(PlaybackSession *s) {
    return s ? reinterpret_cast<HostPlayer *>(s->word[PS_PLAYER]) : nullptr;
}

// ---- errors --------------------------------------------------------------------

struct SessionErrorRecord {
    int32_t code; // 0 none; -n names string resource 65536 - n
    char text[256];
};

// The three records and the component result code, saved and restored as one block.
struct SessionErrorBlock {
    SessionErrorRecord first;   // a message that does not fail the operation
    SessionErrorRecord current; // the last failed operation
    SessionErrorRecord last;    // copy of every current error; what the host is given
    int32_t resultCode;         // a component result code
};

// ---- execution-context binding --------------------------------------------------

struct ExecContextHolder {
    ScriptEngineState *engine;
    void *owner; // null for a session's own context, the StageContext for a movie's
    ExecContext *context;
};

// ---- engine records --------------------------------------------------------------

struct PlayerHooks {
    HostPlayer *player;
    uint32_t startClock;
    const uint8_t *fillPatterns; // data resource 10: 56 patterns of 8 bytes
    size_t fillPatternBytes;
    KvlPurgeProc moviePurge;
    int32_t (*securityCheck)(const FileSpec *from, const FileSpec *to);
    MovieInstance *soundOwners[8];
    struct BlitterState *blitter;         // the blitter's image slots
    const struct FontMap *defaultFontMap; // the session's default font map, read on first use
};

struct EngineSession {
    PlaybackSession *session;
    PlayerHooks *hooks;
    SessionErrorBlock errors;
    KvlList *castLibs; // pointers; entry 0 is null so that numbers start at 1
    int32_t castLibCount;
    int32_t castLibCacheNumber; // one-entry lookup cache of GetCastLib, -1 empty
    struct CastLib *castLibCacheRecord;
    KvlList *movies; // EngineMovie pointers in creation order
    KvlList *preloadedMovies;
    ChunkLoadState *chunkLoadState;
    ChunkLoadQueue *chunkLoadQueue;
    KvlList *deferredRelease;
    ZemServices *zemServices;
    int (*compareMemberSlotNumber)(const void *, const void *);
    int (*compareMemberNameKey)(const void *, const void *);
    int (*compareMovieCastIndex)(const void *, const void *);
    int32_t netIdleInterval; // milliseconds between net idle turns
    uint32_t lastNetIdle;
    int32_t serviceWindowsWhenPaused;
    int32_t abortWord;
    // Members whose media is in memory, newest first: four lists {head,
    // tail} of MemberRefs (member 0 none), linked through the members.
    // Lists 0, 1 and 2 are purged in that order; list 3 never.
    uint32_t purgeLists[4][2];
    int32_t loadingMember;            // nonzero while a member loads: nothing is purged
    KvlList *sharedContainers;        // open movie and cast containers shared by their users
    int32_t loadInterrupted;          // set to end a load that waits for data
    struct ZemNetService *netService; // made on first use, released when the session closes
    EngineMovie *annexCursorHolder;   // the movie whose Annex cursor is active, null none
};

// A notice queued for the host's movie-event callback, delivered once per tick.
struct MovieEvent {
    EngineMovie *movie;
    ScorePlayer *player; // 0 for the main stage
    int32_t code;
    intptr_t data[2];
    int32_t delivered;
};

struct StageRect {
    int32_t left, top, right, bottom;
};

// A growable array of rects.
struct StageRectList {
    StageRect *rects;
    int32_t count, capacity;
};

// The rects of a stage's offscreen that must be redrawn, with the port the
// draw pass draws through; its bounds are the offscreen's rect.
struct StageUpdateList {
    struct StageBuffer *owner;
    struct KvlPort *port;
    StageRect bounds;
    int32_t pending; // something was added since the last pass
    int32_t drawn;   // a pass produced rects for the dirty list
    int32_t neverDrawn;
    int32_t wholeRedraw; // a rect could not be kept: the next pass redraws the bounds
    StageRectList rects;
    StageRectList late;     // added while a pass walked: the next pass's
    uint8_t stageColour[4]; // index or red, green, blue, RGB flag
    int32_t depth;          // non-zero while a pass walks the rects
};

// The stage as a movie opens and closes it: the window it is shown in, the
// stage rect and the offscreen image it is composed in, and the palette
// references set on the offscreen and shown in the window. The draw pass,
// its rect lists and the window copy grow from here.
struct StageBuffer {
    EngineMovie *owner;
    SnvWord window;
    StageRect rect;
    KvlImage *offscreen;
    uint32_t paletteSet;
    uint32_t paletteShown;
    int32_t wholeStageDirty;      // the next draw pass redraws the whole stage
    struct StageEffects *effects; // the running transition and palette effect (score/transitions.h)
    // The draw pass's lists (score/draw_pass.h): rects of the offscreen that
    // differ from the window, rects that must be redrawn, and the channels
    // drawn straight onto the window in the last pass.
    StageRectList dirty;
    StageUpdateList update;
    struct SpriteChannel **direct;
    int32_t directCount, directCapacity;
};

enum : int32_t { kStageChannels = 1001 }; // 0 the stage, 1..1000 sprites

// kind 1 built-in cursor (data its number), 2 a custom cursor record owned by
// the slot, 3 named by all three words, 4 an Annex cursor object.
struct CursorRecord {
    int32_t kind;
    intptr_t data;
    intptr_t third;
    // As a script gave it (SetSpriteCursor): the cursor number and the
    // cast library, member, mask cast library and mask member words.
    int32_t number;
    uint16_t words[4];
};

struct StageChannelSlot {
    intptr_t first;
    intptr_t words[2];
    CursorRecord cursor;
};

struct StagePoint {
    int32_t h, v;
};

// The script clocks of a movie. While running in mode 1 a clock reads the
// support library's clock plus its offset; in mode 2 it runs at twice the
// rate from the saved reading on; while frozen it stands at offset + saved
// reading. Pause-time bookkeeping moves the offsets so that paused time is
// left out.
struct ScriptClock {
    int32_t running;
    int32_t mode; // 1 normal, 2 double rate
    uint32_t savedTicks, savedMs;
    int32_t tickOffset, msOffset;
};

// The values of the stage context's fields that the stage code and the
// script properties share (the pause word's: core/base/stage_pause.h).
enum : int32_t {
    kStageTimeoutTicks = 10800, // three minutes
    kStageDefaultReleaseLevel = 0x700,
    kStageNoSelection = 65535,
    kStageLastChannelWithoutScore = 1000,
};

// The scripting and stage state of a movie while it plays. Fields keep the
// names the script properties read them by.
struct StageContext {
    ScriptSession *scriptSession;
    ExecContextHolder holder;
    EngineMovie *movie;
    ScorePlayer *player;     // whose messages are being sent
    ScorePlayer *stageOwner; // the player that owns the stage window for it
    MovieInstance *instance;
    uint8_t ownCursor[kStageChannels];
    uint8_t immediateClick[kStageChannels];
    int32_t constraint[kStageChannels]; // constraint channel, 0 none
    StageChannelSlot slots[kStageChannels];
    int32_t lastChannel; // sprite channels of the movie's score, for the script side

    // input
    int32_t checkBoxAccess;
    int32_t checkBoxNext; // the word stored after it
    int32_t clickedChannel;
    ScorePlayer *mousePlayer; // the nested player that receives the current mouse event
    int32_t clickWords[2];
    int32_t frameTiming;
    uint32_t minStepTime; // script ticks, 0 none
    int32_t idlePeriod;   // in 16 ms
    uint32_t nextIdle;    // milliseconds

    // frame and timeout
    int32_t pausedFrame; // -2 not paused, -1 pause just ended
    int32_t buttonStyle;
    uint32_t timeoutStart;
    uint32_t timerStart;
    int32_t timeoutLength; // ticks
    int32_t clickWord;

    // keyboard
    int32_t focusState; // 0 none, 2 editable text sprite, 3 Annex sprite
    int32_t focusChannel;
    int32_t editingSprite;
    int32_t composition[2];
    int32_t selectionWords[2];
    int32_t editing;
    uint16_t selStart, selEnd; // 65535 none

    int32_t currentChannel; // the sprite channel whose scripts are running

    // drag
    StagePoint lastDrag, clickPoint, clickLoc, clickStage;
    int32_t dragging, clickPending, constrained, highlighted;

    // flags
    int32_t active;
    int32_t hostInstance; // shown by a host's MovieInstance
    int32_t doubleClick;
    int32_t stopEvent;
    int32_t timeoutKeydown, timeoutMouse, timeoutPlay;
    int32_t keyHandled;
    int32_t exitLock;
    int32_t cursorShown;
    int32_t cursorWords[2]; // [0] sprites have their own cursors
    int32_t movieSwitched;
    int32_t goFlag;
    int32_t beepOn;
    int32_t prepareFlag;
    int32_t enableGlintParlo;
    int32_t enterFrameSent;
    int32_t exitFrameMark, exitFrameMarkKept;
    int32_t movieFlag;
    CursorRecord stageCursor;
    int32_t releaseLevel; // hex-coded, such as 0x700
    int32_t eventHandled;

    FileSpec spec;

    KvlHandle actorList; // script objects, one reference each
    KvlHandle secondObject;
    KvlHandle timeOutList;

    int32_t enterFrameNesting;
    int32_t quitAfterStep;
    int32_t spriteEventPending;
    int32_t abortSkipCount, abortSkipLimit;
    int32_t rollChannel;
    ScorePlayer *rollPlayer;
    StagePoint rollPoint;
    int32_t rollFrame;
    int32_t mouseUpEvent;
    int32_t autoKeyboardFocus;
    int32_t visible;
    int32_t stopMovieGuard;
    int32_t behaviourWord; // 0 below release level 0x700, else 2
    ScriptClock clock;
    SnvWord stageValue;               // given with the stage's host window
    int32_t editEnabled;              // text editing allowed (export 168); cleared ends editing
    struct FieldEditState *fieldEdit; // the editable field's state (score/field_editing.h), made on first use
    // Re-entry guards of this movie's prepareFrame, idle and prepareMovie.
    int32_t prepareFrameGuard, idleGuard, prepareMovieGuard;
    int32_t mouseUpRouting; // a mouse up is being routed
    // A movie a script went to, opened once no script of this movie runs
    // (at the next tick, or when the message window's text has run): its
    // file, and the label (when not empty) or the frame to start on.
    int32_t movieSwitchPending;
    int32_t movieSwitchFrame;
    FileSpec movieSwitchSpec;
    char movieSwitchLabel[256];
    // Frames entered (enterFrame sent) since the stage was made, and the
    // entry the stage holds at (0 none): see core/frame_hold.h.
    int32_t framesEntered, holdAtEntry;
};

// An EngineMovie owns its MovieRecord, the three offscreens (each attached
// to the palette and colour table), the stage buffer and the event queue.
struct EngineMovie {
    int32_t openResult;
    MovieInstance *instance;
    EngineSession *session;
    uint16_t openFlags;
    int32_t openWord; // 1 once opened
    KvlImage *offscreen[3];
    MovieRecord *record;
    StageBuffer stage;
    int32_t pendingFlag; // taken and cleared by the frame step
    KvlPalette *palette;
    KvlColorTable *colorTable;
    KvlList *events; // queued MovieEvents, disposed at close
    int32_t clicked; // a click or a key reached the stage window
};

// ---- globals of the process ------------------------------------------------------

void *EngineModuleHandle(void);
void SetEngineModuleHandle(void *module); // kept only when none is held yet
