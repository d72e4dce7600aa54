/* Scenova playback engine: the interface a host program builds against.
 *
 * The engine is driven through numbered exports. A host resolves each one
 * with SnvProcByOrdinal(ordinal) (null for an ordinal this build lacks) or
 * calls the prototypes below. The records a host hands in are arrays of
 * machine words: on a 32-bit build each has the byte size of the stored
 * interface; on a 64-bit build every word is pointer-sized and the word
 * indexes stay the same.
 *
 * Texts crossing into the engine are length-prefixed (a length byte, at most
 * 255 characters) or C strings of at most 262 bytes for paths; the character
 * set on this side is Windows code page 1252.
 */
#ifndef SNVAPI_H
#define SNVAPI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SNVAPI __attribute__((visibility("default")))
#else
#define SNVAPI
#endif

#if defined(__cplusplus)
#define SNV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define SNV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef uintptr_t SnvWord;

/* ---- Memory handles ------------------------------------------------------ */

typedef struct KvlHandleRec *SnvHandle;

/* ---- File specifications ------------------------------------------------- */

enum { SNV_LOCATION_LOCAL = 1, SNV_LOCATION_NETWORK = 4 };
enum { SNV_PATH_STYLE_POSIX = 0 };
enum { SNV_FILESPEC_PATH_BYTES = 280 };

/* A file specification is copied by value: location kind, path style, then
 * the zero-terminated path in the remaining bytes. */
typedef struct FileSpec {
    uint32_t kind;
    uint32_t pathStyle;
    char path[SNV_FILESPEC_PATH_BYTES];
} FileSpec;
SNV_STATIC_ASSERT(sizeof(FileSpec) == 288, "FileSpec is 288 bytes");

/* ---- Engine records the host only passes back ---------------------------- */

typedef struct EngineSession EngineSession;
typedef struct EngineMovie EngineMovie;
typedef struct ChunkFile ChunkFile;
typedef struct ScorePlayer ScorePlayer;
typedef struct ScoreFrameBuffer ScoreFrameBuffer; /* a score editing handle */
/* A sprite span's behaviour: its member reference (cast index in the low
 * half, member in the high half) and the list item holding its parameters
 * (0 for none). */
typedef struct SnvSpanBehaviour {
    uint32_t ref;
    uint32_t dataItem;
} SnvSpanBehaviour;
/* A host's drawing device as a headless host has one: 8-bit RGB pixels,
 * top row first, width x height x 3 bytes. Export 60 paints the stage into
 * a rect of it: {device, x, y, width, height}. */
typedef struct SnvHostDevice {
    uint8_t *rgb;
    int32_t width;
    int32_t height;
} SnvHostDevice;
typedef struct SnvStagePaint {
    SnvHostDevice *device;
    int32_t x, y, width, height;
} SnvStagePaint;
typedef struct StageContext StageContext;
typedef struct MovieRecord MovieRecord;
typedef struct ExecContextHolder ExecContextHolder;
typedef struct ZemStream ZemStream; /* a component byte stream */
typedef struct SnvGuid SnvGuid;     /* a 16-byte class or notification identifier */

/* ---- Values crossing the member and scripting exports -------------------- */

/* The value record of the member property exports: six words. Most
 * properties use word 0; texts use {buffer address, buffer size}. */
enum { SNV_MEMBER_VALUE_WORDS = 6 };
typedef struct SnvMemberValue {
    SnvWord word[SNV_MEMBER_VALUE_WORDS];
} SnvMemberValue;

/* A script value as the scripting exports hand it over: a type (0 null,
 * 3 an object whose handle is the data) and a data word. */
typedef struct SnvScriptValue {
    uint32_t type;
    SnvWord data;
} SnvScriptValue;

/* ---- HostRecord: 95 words of host settings and callbacks ----------------- */

enum {
    HR_TEXT_OUTPUT = 0,     /* every trace-log line */
    HR_EVENT_POLL = 1,      /* nonzero asks to interrupt */
    HR_MOVIE_FILE_HOOK = 2, /* host may supply a file before it is opened */
    HR_MOVIE_FILE_NAME_HOOK = 3,
    HR_ACCESS_HOOK = 4, /* asks the user whether a movie may reach a location */
    HR_PACKAGE_TRUST = 5,
    HR_BROWSER_VALUE = 6,
    HR_NAVIGATION_A = 7,
    HR_ANNEX_FOLDER_PROVIDER = 8,
    HR_DOWNLOAD_FOLDER_PROVIDER = 9,
    HR_EXTERNAL_PARAMS = 10,
    HR_MEDIA_FOLDER = 11,
    HR_PREFS_FOLDER = 12,
    HR_WINDOW_PLACEMENT = 13,
    HR_NAVIGATION_B = 14,
    HR_CURRENT_MOVIE = 19,
    HR_HOST_KIND = 20,
    HR_SCRIPT_ERROR_REPORT = 22, /* 22, 23, 27, 28, 29: script error and trace reports */
    HR_SCRIPT_TRACE_REPORT = 23,
    HR_DEBUGGER_STEP = 24,
    HR_MENU_BAR_CHANGED = 25,
    HR_MENUS_ALLOWED = 26,
    HR_SCRIPT_ABORT_REPORT = 27,
    HR_SCRIPT_REPORT_28 = 28,
    HR_SCRIPT_REPORT_29 = 29,
    HR_MEDIA_IMPORT = 30,
    /* The score selection, each callback handed the session's host value:
     * 31 (cookie) starts a new selection, 32 (cookie, a, b, c, d) adds one;
     * 33 (cookie) answers the count, 34 (cookie, n from 0, &a, &b, &c)
     * answers nonzero with selection n. */
    HR_SCORE_SELECTION_SET = 31,
    HR_SCORE_SELECTION_ITEM = 32,
    HR_SCORE_SELECTION_COUNT = 33,
    HR_SCORE_SELECTION_GET = 34,
    HR_LIST_HANDOVER_A = 35,
    HR_LIST_HANDOVER_B = 36,
    HR_RECT_LIST_A = 37,
    HR_RECT_LIST_B = 38,
    HR_SYSTEM_INFO = 39,
    HR_CAST_LIST = 40,
    HR_CAST_LOADED = 41,
    HR_CAST_SAVE_NOTICE = 42,
    HR_MOVIE_HOST_CHUNKS = 43,
    HR_CAST_HOST_CHUNKS = 44,
    HR_MEMBER_MEDIA_TAGS = 45,
    HR_MEMBER_PROP_GET = 46,
    HR_MEMBER_PROP_SET = 47,
    HR_MOVIE_EVENT = 48,
    HR_DRAW_BEGIN = 49,
    HR_DRAW_RECT = 50,
    HR_DRAW_BACKGROUND = 51,
    HR_MEMBER_DISPOSED = 52,
    HR_CASTLIB_REMOVED = 53,
    HR_TRANSITION_STEP = 56,
    HR_LINKED_CAST = 57,
    HR_CAST_REMOVAL = 58,
    HR_CREATE_WINDOW = 59,
    HR_DESTROY_WINDOW = 60,
    HR_MODAL_STATE = 66,
    HR_WINDOW_ACTIVATED = 67,
    HR_MODAL_OPEN = 68,
    HR_MODAL_CLOSED = 69,
    HR_COMPONENT_SERVICES_70 = 70, /* 70-74 and 77: component services */
    HR_MEMBER_SAVED = 75,
    HR_WAIT_SERVICE = 76,
    HR_MODIFIER_TEXT = 78,
    HR_CHOOSE_FILE = 79,
    HR_SCRIPT_LOAD = 80,
    HR_MEMBER_COPIED = 81,
    HR_HOST_DATA_SIZE = 82,
    HR_HOST_DATA_WRITE = 83,
    HR_HOST_DATA_READ = 84,
    HR_WINDOW_HANDLE_SERVICE = 85,
    HR_OPEN_APPLICATION = 86, /* (instance, application, document): the `open` command; nothing without it */
    HR_STAGE_FOCUS = 88,
    HR_LOCATE_FILE = 89,
    HR_WORD_COUNT = 95
};

/* A context frame of the engine's current-context stack, allocated by the
 * caller (an Annex) on its own stack and pushed and popped through the
 * exports 552, 553/564 and 563. */
typedef struct SnvContextFrame {
    SnvWord word[3];
} SnvContextFrame;

typedef struct HostRecord {
    SnvWord word[HR_WORD_COUNT];
} HostRecord;

/* ---- HostPlayer: one per process, filled by export 80 -------------------- */

enum {
    HP_INITIALISED = 0,
    HP_MODULE = 2,
    HP_BACKGROUND = 3,     /* written by the host, and on (de)activation events */
    HP_SESSION_OPENED = 4, /* set by the first successful session open */
    HP_HOOKS = 5,
    HP_ALLOCATOR = 6,
    HP_HOST_RECORD = 7, /* words 7..101 hold the copied HostRecord */
    HP_WORD_COUNT = 102
};

typedef struct HostPlayer {
    SnvWord word[HP_WORD_COUNT];
} HostPlayer;

/* ---- PlaybackSession: one per set of movies sharing casts and scripts ---- */

enum {
    PS_OPEN = 0,
    PS_PLAYER = 3,
    PS_ENGINE_SESSION = 4,
    PS_SCRIPT_SESSION = 5,
    PS_MAIN_INSTANCE = 6, /* written by the host */
    PS_OPEN_FLAGS = 7,
    PS_SAFE_PLAYER = 8,
    PS_HOST_VALUE = 9,
    PS_RESTRICTED = 10, /* written by the host */
    PS_WORD_COUNT = 11
};

/* Open flags of a session. */
enum {
    SNV_OPEN_NO_WINDOW_SHOW = 0x01,
    SNV_OPEN_HOST_PLACES_WINDOWS = 0x02,
    SNV_OPEN_NO_USER_MENUS = 0x04,
    SNV_OPEN_CURSOR_ON_EXIT_FRAME = 0x08,
    SNV_OPEN_SCRIPT_FLAG = 0x10,
    SNV_OPEN_SAFE_PLAYER = 0x20,
    SNV_OPEN_REGISTRY_CACHE_MODE = 0x40,
    SNV_OPEN_STAGE_WINDOW_CALLS = 0x80,
    SNV_OPEN_NEVER_ASK_FOR_CAST = 0x100
};

typedef struct PlaybackSession {
    SnvWord word[PS_WORD_COUNT];
} PlaybackSession;

/* ---- MovieInstance: one per movie ---------------------------------------- */

enum {
    MI_VALID = 0,
    MI_SESSION = 2,
    MI_ENGINE_MOVIE = 3,
    MI_PLAY_STATE = 4, /* 0 new, 1 playing, -1 stopped */
    MI_SPLIT_PHASE = 5,
    MI_PENDING_REQUEST = 6, /* 0 none, 1 close, 2 stop key, 3 quit */
    MI_PAUSED = 8,
    MI_INACTIVE = 9,
    MI_HOST_WORD = 10,
    MI_BUSY_CURSOR = 11,
    MI_SAVED_CURSOR = 12, /* 12..14 */
    MI_WORD_COUNT = 20
};

typedef struct MovieInstance {
    SnvWord word[MI_WORD_COUNT];
} MovieInstance;

/* ---- HostEvent: one event from the host ---------------------------------- */

enum {
    HE_TYPE = 0,
    HE_WINDOW = 1,
    HE_X = 2,
    HE_Y = 3,
    HE_TIME = 4,
    HE_MODIFIERS = 5, /* 0x01 shift, 0x04 secondary button, 0x08 option, 0x10 command */
    HE_KEY_CODE = 6,
    HE_CHARACTER = 7,
    HE_EXTRA = 8, /* character byte count, text-input record or native control */
    HE_WORD_COUNT = 10
};

typedef struct HostEvent {
    SnvWord word[HE_WORD_COUNT];
} HostEvent;

#if UINTPTR_MAX == 0xFFFFFFFFu
SNV_STATIC_ASSERT(sizeof(HostRecord) == 380, "HostRecord is 95 words");
SNV_STATIC_ASSERT(sizeof(HostPlayer) == 408, "HostPlayer is 408 bytes");
SNV_STATIC_ASSERT(sizeof(PlaybackSession) == 44, "PlaybackSession is 44 bytes");
SNV_STATIC_ASSERT(sizeof(MovieInstance) == 80, "MovieInstance is 80 bytes");
SNV_STATIC_ASSERT(sizeof(HostEvent) == 40, "HostEvent is 40 bytes");
SNV_STATIC_ASSERT(sizeof(SnvMemberValue) == 24, "the member value record is 24 bytes");
SNV_STATIC_ASSERT(sizeof(SnvScriptValue) == 8, "a script value is 8 bytes");
#endif

/* ---- Callbacks of the HostRecord words the engine reads ------------------ *
 * Words not given their own type below take HostGenericProc; the unit that
 * calls such a word fixes its argument list. */

typedef intptr_t (*HostGenericProc)(void);
typedef void (*HostTextOutputProc)(const char *line);
typedef int32_t (*HostEventPollProc)(void);
typedef int32_t (*HostMovieFileHookProc)(const FileSpec *requested, FileSpec *supplied, intptr_t *answer, int32_t one,
                                         int32_t zero);
typedef int32_t (*HostAnnexFolderProc)(int32_t n, FileSpec *folder);
typedef int32_t (*HostDownloadFolderProc)(FileSpec *folder);
typedef MovieInstance *(*HostCurrentMovieProc)(void);
typedef void (*HostMenuBarChangedProc)(int32_t installed); /* 1 user menus shown, 0 taken away */
typedef int32_t (*HostMenusAllowedProc)(void);
typedef void (*HostMovieEventProc)(EngineMovie *movie, void *player, int32_t code, const intptr_t *data);
typedef void (*HostDrawBeginProc)(MovieInstance *instance);
typedef void (*HostDrawRectProc)(MovieInstance *instance, void *offscreen, const int32_t *rect, int32_t phase);
/* The background of an update rect that no sprite covers: the rect is
 * {left, top, right, bottom}; the host may change the rect to erase (filled
 * with the stage colour afterwards). The offscreen is the stage image. */
typedef int32_t (*HostDrawBackgroundProc)(MovieInstance *instance, void *offscreen, const int32_t *rect,
                                          int32_t *eraseRect);
typedef int32_t (*HostWaitServiceProc)(const FileSpec *spec, void *stream, int32_t *error, intptr_t *hostOut);
typedef int32_t (*HostStageFocusProc)(SnvWord hostValue);
typedef int32_t (*HostLocateFileProc)(SnvWord *request);
/* HR_ACCESS_HOOK: a movie from the network reaches for a local location
 * that no earlier answer allows. hostValue is PlaybackSession word 9;
 * location is the target without any user name or password. The answer is
 * bits: SNV_ACCESS_ALLOW, else the access is refused; with it,
 * SNV_ACCESS_REMEMBER keeps the movie's location in the "SecPrefs" file
 * (its accesses are allowed from then on), SNV_ACCESS_ALLOW_RUN allows every
 * later access of this run, SNV_ACCESS_STORE_ALLOW_ALL makes the file allow
 * every access. Allowing alone allows this target for the rest of the run. */
typedef int32_t (*HostAccessHookProc)(SnvWord hostValue, const char *location);
enum { SNV_ACCESS_ALLOW = 1, SNV_ACCESS_REMEMBER = 2, SNV_ACCESS_ALLOW_RUN = 4, SNV_ACCESS_STORE_ALLOW_ALL = 8 };
/* Member callbacks. HR_MEMBER_PROP_GET / HR_MEMBER_PROP_SET: a member
 * property the member's type does not answer, with the movie's player, the
 * member reference, the property number and the value record; nonzero when
 * the host answered or stored it. HR_MEMBER_DISPOSED and HR_MEMBER_COPIED
 * hand over the host's word of a member and answer its new word.
 * HR_MEMBER_MEDIA_TAGS gives the host's media tag `index` (from 0) of a
 * member; 0 when there is none. HR_MODIFIER_TEXT gives a new handle with
 * who modifies members. HR_SCRIPT_LOAD answers nonzero when the host keeps
 * script texts in linked files. */
typedef int32_t (*HostMemberPropProc)(void *player, uint32_t member, int32_t property, struct SnvMemberValue *value);
typedef intptr_t (*HostMemberDisposedProc)(void *engineSession, uint32_t member, intptr_t hostData);
typedef intptr_t (*HostMemberCopiedProc)(uint32_t member, intptr_t hostData);
typedef int32_t (*HostMemberMediaTagsProc)(PlaybackSession *session, uint32_t member, int32_t index, uint32_t *tag);
typedef int32_t (*HostModifierTextProc)(SnvHandle *out);
typedef int32_t (*HostScriptLoadProc)(void *engineSession, uint32_t member);
/* Host data of members on the clipboard. HR_HOST_DATA_SIZE answers the byte
 * count of the host's data for the member (below 0 fails the copy); then
 * HR_HOST_DATA_WRITE fills a buffer of that size and answers 1 when it did.
 * `word` is the host's own, kept between the two calls. HR_HOST_DATA_READ
 * takes the bytes of a pasted member and answers its new host word. */
typedef int32_t (*HostDataSizeProc)(uint32_t member, intptr_t hostData, intptr_t *word);
typedef int32_t (*HostDataWriteProc)(uint32_t member, uint8_t *buffer, intptr_t hostData, int32_t size, intptr_t *word);
typedef intptr_t (*HostDataReadProc)(const uint8_t *bytes, int32_t size);
/* HR_SCRIPT_ERROR_REPORT: a compile error (isRuntime 0) or a runtime error
 * of a movie's scripts. The texts are length-prefixed: the error's message,
 * the script line and a detail; the error number comes last. For a runtime
 * error the detail is the value concerned. For a compile error the line is
 * the source line with "?" where the error was seen, and the detail that
 * line's number in the compiled text (from 1, in decimal; empty when not
 * known). The answer 0..5 says what the movie does next (1: go on). */
typedef int32_t (*HostScriptErrorProc)(MovieInstance *instance, SnvWord cookie, int32_t isRuntime,
                                       const uint8_t *message, const uint8_t *lineText, const uint8_t *detail,
                                       int32_t errorNumber);

/* Movie windows. HR_CREATE_WINDOW makes a native window: its kind, its
 * title (length-prefixed), its rect {left, top, right, bottom} on the
 * screen, a parent word (0), its style flags (0x100: shown at once) and a
 * last word 1; it answers the window (0 fails the window). HR_DESTROY_WINDOW
 * destroys one the host made. HR_MODAL_STATE: the window became modal (1)
 * or stopped being modal (0). HR_WINDOW_ACTIVATED: the window came to the
 * front (1) or was closed (0). */
typedef SnvWord (*HostCreateWindowProc)(int32_t kind, const uint8_t *title, const int32_t *rect, SnvWord parent,
                                        uint32_t flags, int32_t one);
typedef void (*HostDestroyWindowProc)(SnvWord window);
typedef void (*HostModalStateProc)(SnvWord window, int32_t modal);
typedef void (*HostWindowActivatedProc)(SnvWord window, int32_t active);

/* A cue point passed by a sound or video channel. */
typedef struct CuePointNotice {
    int16_t channel; /* above 0 a sprite channel; -n sound channel n */
    int32_t number;
    const char *name;
    EngineMovie *movie;
} CuePointNotice;

/* ---- Platform calls a host needs beside the exports ---------------------- */

/* What SnvAlertObserve hands each alert to. */
typedef void (*SnvAlertObserver)(void *context, const char *title, const char *text);

#include "snvapi_ordinals.h"

#define SNV_DECLARE_HOST_CALL(ret, name, args) SNVAPI ret name args;
SNV_HOST_CALLS(SNV_DECLARE_HOST_CALL)
#undef SNV_DECLARE_HOST_CALL

/* ---- The numbered exports ------------------------------------------------ */

#define SNV_DECLARE_ORDINAL(ordinal, name, ret, args) SNVAPI ret name args;
SNV_ORDINALS(SNV_DECLARE_ORDINAL)
#undef SNV_DECLARE_ORDINAL

#ifdef __cplusplus
}
#endif

#endif /* SNVAPI_H */
