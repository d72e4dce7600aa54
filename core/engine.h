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
};

struct EngineSession {
    PlaybackSession *session;
    PlayerHooks *hooks;
    SessionErrorBlock errors;
    KvlList *castLibs; // pointers; entry 0 is null so that numbers start at 1
    int32_t castLibCount;
    KvlList *movies;   // EngineMovie pointers in creation order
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
};

// A notice queued for the host's movie-event callback, delivered once per tick.
struct MovieEvent {
    EngineMovie *movie;
    ScorePlayer *player; // 0 for the main stage
    int32_t code;
    intptr_t data[2];
    int32_t delivered;
};

// The movie record and score player carry only the links the core walks until
// the movie, cast and score units fill them in.
struct MovieRecord {
    EngineMovie *movie;
    ScorePlayer *player;
    StageContext *stage;
    ChunkFile *file;
    int32_t openFlagBit0;
    struct ScriptMemberStore *scriptMembers; // the internal cast 1 while only script members exist
};

struct ScorePlayer {
    MovieRecord *record;
};

struct StageContext {
    ScriptSession *scriptSession;
    ExecContextHolder holder;
    EngineMovie *movie;
    ScorePlayer *player;     // whose messages are being sent
    ScorePlayer *stageOwner; // the player that owns the stage window for it
    MovieInstance *instance;
    int32_t hostInstance; // shown by a host's MovieInstance
    int32_t releaseLevel; // hex-coded, such as 0x700
    int32_t active;
    int32_t currentChannel; // the sprite channel whose scripts are running
};

struct EngineMovie {
    MovieRecord *record;
    EngineSession *session;
    MovieInstance *instance;
    KvlList *events; // queued MovieEvents
    int32_t hasColourTable;
    uint16_t colourTable[256][3]; // of the stage offscreen image, 16-bit components
    int32_t openResult;
    uint16_t openFlags;
    int32_t openWord; // 1 once opened
};

// ---- globals of the process ------------------------------------------------------

void *EngineModuleHandle(void);
void SetEngineModuleHandle(void *module); // kept only when none is held yet
