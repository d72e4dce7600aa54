// What every player handler shares: the movie whose script runs (its stage
// context, engine movie, movie record and score player, found through the
// running context's holder), and the argument checks and conversions of the
// player built-ins, the movie commands and the property accessors: frame
// numbers and ranges, sprite channels, strings, member references,
// and integer reads and writes of system and sprite properties.
//
// A check that fails raises its runtime error on the context and answers
// false (0); callers test PlayerError before using a converted value.
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "parlo/engine/chunks.h"
#include "parlo/engine/engine_state.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/value.h"

// The runtime errors the player units raise, by the engine's table.
enum : int32_t {
    kErrStringMemory = kRuntimeErrorOutOfMemoryForString,
    kErrIntegerExpected = kRuntimeErrorIntegerExpected,
    kErrStringExpected = kRuntimeErrorStringExpected,
    kErrObjectExpected = kRuntimeErrorObjectExpected,
    kErrWrongType = kRuntimeErrorWrongType,
    kErrOneParameter = kRuntimeErrorOneParameterExpected,
    kErrWrongParamCount = kRuntimeErrorWrongNumberOfParameters,
    kErrCommandNotDefined = kRuntimeErrorCommandNotDefined,
    kErrMemberNotFound = kRuntimeErrorCastMemberNotFound,
    kErrMemberNameExpected = kRuntimeErrorCastMemberNameExpected,
    kErrNotAField = kRuntimeErrorNotAFieldCastMember,
    kErrSpriteNumber = kRuntimeErrorSpriteNumberWrong,
    kErrPaletteNotDefined = kRuntimeErrorPaletteNotDefined,
    kErrSoundNotDefined = kRuntimeErrorSoundNotDefined,
    kErrSoundOption = kRuntimeErrorSoundOptionWrong,
    kErrPropertyNotFound = kRuntimeErrorPropertyNotFound,
    kErrCannotSet = kRuntimeErrorCannotSetThisProperty,
    kErrValueOutOfRange = kRuntimeErrorValueOutOfRange,
    kErrTransitionExpected = kRuntimeErrorTransitionCastMemberExpected,
    kErrOnlyFieldMenus = kRuntimeErrorOnlyFieldCastMembersCanBeUsed,
    kErrUnsupportedCommand = kRuntimeErrorUseOfUnsupportedParloCommand,
    kErrOperationDisabled = kRuntimeErrorOperationDisabled,
};

enum : int32_t { kMaxFrameNumber = 32767 };

// The movie a player handler works on; every pointer may be null (a
// session's own context has no stage, a stage may have no movie yet).
struct PlayerScope {
    StageContext *stage;
    EngineMovie *movie;
    MovieRecord *record;
    ScorePlayer *player;
    PlaybackSession *session;
};
PlayerScope PlayerScopeOf(ExecContext *context);

// 1 when the context holds a runtime error (a check failed).
int32_t PlayerError(ExecContext *context);
// Error 102 "Use of unsupported Parlo command" naming the refused symbol.
void RaiseUnsupportedCommand(ExecContext *context, const char *symbolName);

// ---- frames ----------------------------------------------------------------------------
// An integer or float (truncated), or a label's name; 0 when it names no frame
// in 1..32767. Raises nothing.
int32_t FrameNumberFromValue(ExecContext *context, const ScriptValue *value);
// The frame range of a built-in's arguments: none 1..32767; one f..f (or the
// current frame..f with fromCurrent); two first..last. Answers the pending error.
int32_t GetFrameRangeArgs(ExecContext *context, int32_t *first, int32_t *last, int32_t fromCurrent);
// The movie's current frame (0 without a score player).
int32_t CurrentMovieFrame(ExecContext *context);

// ---- channels and texts ----------------------------------------------------------------
int32_t SpriteChannelCount(ExecContext *context);
// 1..count (error 42 otherwise); the OrZero form also takes the stage, channel 0.
bool CheckSpriteChannelArg(ExecContext *context, int32_t channel);
bool CheckSpriteChannelOrZeroArg(ExecContext *context, int32_t channel);
// A string's text into a Pascal buffer; error 10 with the value otherwise.
bool GetStringArg(ExecContext *context, const ScriptValue *value, uint8_t *pascal);

// ---- member references -----------------------------------------------------------------
// {cast library, member}; scripts see them packed as castLib * 65536 + member
// with cast library 1 written as 0.
struct ScriptMemberRef {
    uint16_t castLib;
    uint16_t member;
};
int32_t MemberRefFromPair(ScriptMemberRef ref);
// How a member name is looked up (all members, or fields only); answers 1
// when the name was found and *ref filled.
typedef int32_t (*MemberNameLookup)(ExecContext *context, const uint8_t *name, ScriptMemberRef *ref);
int32_t LookUpAnyMemberName(ExecContext *context, const uint8_t *name, ScriptMemberRef *ref);
// The member half from an integer, a float, an object's integer form or a
// name; *ref's cast library may be preset by the caller (0 takes it from
// the value). Error 36 for other types (the member half then 65535).
int32_t ValueToMemberRef(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup, ScriptMemberRef *ref);
// The conversion, cast library 0 made 1 while a movie is open, then the
// reference must name a member slot of the movie (else errorNumber with the value).
bool GetMemberRefArg(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup, ScriptMemberRef *ref,
                     int32_t errorNumber);
// The same, but the reference must resolve to a member that exists.
bool GetExistingMemberRefArg(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup,
                             ScriptMemberRef *ref, int32_t errorNumber);
bool IsValidMemberRef(ExecContext *context, ScriptMemberRef ref);
// The member record a reference names, null when there is none or its slot is empty.
struct CastMember *MemberOfRef(ExecContext *context, ScriptMemberRef ref);

// ---- property integers -----------------------------------------------------------------
int32_t GetSystemPropInt(ExecContext *context, int32_t number);
void SetSystemPropInt(ExecContext *context, int32_t number, int32_t value);
// Through the sprite class's accessor; nothing when none is installed.
void SetSpritePropInt(ExecContext *context, int32_t channel, int32_t code, int32_t value);
int32_t GetSpritePropInt(ExecContext *context, int32_t channel, int32_t code);

// Whether the `runMode` property reads "Author" exactly.
int32_t IsAuthorRunMode(ExecContext *context);
// The gate of the `file` built-in: a file object may be made only outside
// a safe-player session and in the author's run mode; otherwise error 102
// naming `file` is raised and the answer is false.
bool FileBuiltinAllowed(ExecContext *context);
