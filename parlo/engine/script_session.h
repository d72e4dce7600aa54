// The scripting session record of a PlaybackSession and the process-wide
// host-services block that every ScriptSession points at (the player's
// start-up fills it: core/player.cpp).
#pragma once

#include "core/base/engine.h"
#include "parlo/engine/engine_state.h"

// Copies of the HostRecord words the script services call: 10-12, 22-29, 31-39.
enum { kHostServiceWordCount = 20 };
int HostServiceWordIndex(int slot); // the HostRecord word copied into slot 0..19

struct HostServices {
    HostPlayer *player;
    int32_t (*cuePoint)(const CuePointNotice *notice);
    KvlList *list; // disposed at shut-down
    // The process-wide symbol table belongs to the symbol unit; shut-down frees it.
    SnvWord hostWords[kHostServiceWordCount];
};

HostServices *GetHostServices(void);

struct ScriptSession {
    EngineSession *engineSession;
    HostServices *hostServices;
    PlaybackSession *session;
    ExecContextHolder holder;
    uint32_t clock;
    int32_t lastChar;
    int32_t lastKeyCode;
    uint32_t lastInputTicks;
    // Script-tick times of the last click, key and rollover, for the event-age properties.
    uint32_t lastClickTicks, lastKeyTicks, lastRollTicks;
    KvlHandle menuTable;
    StageContext *menuStage;
    int32_t menusInstalled;
    int32_t scriptsRunning;
    KvlList *pendingEvents; // 44-byte records: a HostEvent and its StageContext
    int32_t pollHookBusy;   // 1 while the abort poll is inside the host's event-poll hook
    ScriptEngineState engine;
    ScriptSession *self;
    int32_t flagWord; // open-flag bit 0x10
    void *heldObject;
    int32_t alertUp;
    ScriptValue alertHook;   // the movie's alert hook object (parlo/player/alerts_hooks.h), retained
    ScriptValue searchPaths; // the `searchPaths` list (parlo/player/movie_props.h), retained
    int32_t idleFlag;
    KvlList *windows;
    void *mainStageRecord;
    int32_t activationCounter;
    int32_t mainStageFront;
    uint32_t mainStageStamp;
    void *modalWindow;
    KvlHandle shortcutsInForce; // the shortcut records of the installed user menus
    SnvWord menuWindow;         // the window showing their bar
    // What a safe-player session's scripts have stored in preference
    // files, and whether the user agreed to more than the quota.
    int64_t prefBytes;
    int32_t prefFiles;
    int32_t prefConsent;
    // The message window's script context (1-based, 0 until a text needs
    // it): the player's texts and their handlers, outside every cast.
    int32_t windowContext;
};

// A pending host event as queued while scripts run.
struct PendingHostEvent {
    HostEvent event;
    StageContext *stage;
};

// Whether scripts of the session are running: a count, raised while a
// handler or a text runs and lowered after, so that nested runs are counted
// and input that arrives meanwhile waits in the session's pending list.
inline int32_t IsScriptRunning(ScriptSession *session) {
    return session != nullptr && session->scriptsRunning > 0 ? 1 : 0;
}

inline void SetScriptRunning(ScriptSession *session, int32_t flag) {
    if (session == nullptr) return;
    session->scriptsRunning += flag ? 1 : -1;
}
