// The system properties 1..40 (class 7 of the `the` properties): the
// numbered player settings and readings, the script clocks every script
// time is measured by, `startTimer` and `updateStage`, the stage colour
// depth, and the session's two safety flags (safe-player mode, which only
// ever goes on, and the restricted mode of the session's main movie).
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

enum : int32_t {
    kSysBeepOn = 1,
    kSysButtonStyle,
    kSysCenterStage,
    kSysCheckBoxAccess,
    kSysCheckBoxType,
    kSysColorDepth,
    kSysColorQD,
    kSysExitLock,
    kSysFixStageSize,
    kSysProcessWord,
    kSysZero11,
    kSysDoubleClick,
    kSysLastChar,
    kSysLastClick,
    kSysLastEvent,
    kSysKeyCode,
    kSysLastKey,
    kSysLastRoll,
    kSysTimeoutLapsed,
    kSysMultisound,
    kSysPauseState,
    kSysQuickTimePresent,
    kSysSelEnd,
    kSysSelStart,
    kSysSoundEnabled,
    kSysSoundLevel,
    kSysStageColor,
    kSysEventStop,
    kSysSwitchColorDepth,
    kSysTimeoutKeydown,
    kSysTimeoutLength,
    kSysTimeoutMouse,
    kSysTimeoutPlay,
    kSysTimer,
    kSysZero35,
    kSysVideoForWindows,
    kSysNetPresent,
    kSysSafePlayer,
    kSysSoundKeepDevice,
    kSysSoundMixMedia,
    kSysLast = kSysSoundMixMedia,
};

// A get presets nothing: *value becomes an integer. A set reads *value
// (left as given). Numbers outside 1..40 answer 0 and set nothing.
void DispatchSystemProperty(ExecContext *context, int32_t number, int32_t isSet, ScriptValue *value);
void GetSystemProperty(ExecContext *context, int32_t number, ScriptValue *value);
void SetSystemProperty(ExecContext *context, int32_t number, ScriptValue *value);

// The script clocks of the movie whose script runs (the support library's
// clocks for a context without a stage).
uint32_t GetScriptTicks(ExecContext *context);
uint32_t GetScriptMilliseconds(ExecContext *context);
// `startTimer`: the event times and the timer start become now; answers now.
uint32_t ResetEventClocks(ExecContext *context);
// `updateStage`: refreshes the stage now and runs the frame steps that are due.
void UpdateStageNow(ExecContext *context, int32_t flag);

int32_t IsSafePlayer(ExecContext *context);
int32_t SetSafePlayer(ExecContext *context, int32_t flag);
// The session's restricted flag, for the session's main movie only.
int32_t IsSafePlayerRestricted(ExecContext *context);
int32_t SessionIsSafePlayer(PlaybackSession *session);

int32_t GetStageColorDepth(StageContext *stage);
void SetStageColorDepth(StageContext *stage, int32_t depth);

// Registers the class-7 accessor of the `the` properties.
void InstallSystemProperties(void);
