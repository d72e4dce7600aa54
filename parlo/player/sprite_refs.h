// Sprite and sound-channel references: the script values `sprite(n)` and
// `sound(n)` give. Each is a channel number in a simple object; its
// methods and properties go to the sprite properties, the sprite methods
// and the sound channels of the running movie. Neither checks that its
// channel exists until an operation runs. Also the special sprite
// properties (member, rect, cursor, loc, scriptInstanceList) that the
// compiled `the p of sprite n` form shares, the cursor specification read
// from a script value, and the value services that convert the two
// references for plug-ins.
#pragma once

#include <cstdint>
#include <vector>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"
#include "score/sprite_cursor.h"

#include "snvapi_annex.h"

struct TypeMethodTable;

extern const TypeMethodTable kSpriteRefMethods;
extern const TypeMethodTable kSoundChannelRefMethods;

// New references with one reference count; 0 (out untouched) when out of memory.
int NewSpriteRef(ValueContext *ctx, int32_t channel, ScriptValue *out);
int NewSoundChannelRef(ValueContext *ctx, int32_t channel, ScriptValue *out);
int ValueIsSpriteRef(const ScriptValue *value, uint16_t *channel);
int ValueIsSoundChannelRef(const ScriptValue *value, uint16_t *channel);

// The special sprite properties by symbol (member 88, rect 188, cursor 348,
// loc 493, scriptInstanceList 757): 1 when the symbol is one of them (an
// error may have been raised), 0 otherwise.
int SpecialSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol, ScriptValue *value);

// A cursor as a script gives it (the `cursor` command and the sprites'
// cursor property): a member object, a number, or a list of a member and
// its mask. 1 with *spec filled, its members in the engine's numbering as
// the stage's cursors keep them, or 0 with error 64 (or the list's element
// error) raised.
int CursorSpecFromValue(ExecContext *context, const ScriptValue *value, CursorSpec *spec);

// The sprite methods a sprite reference does not answer itself go to the
// sprite method dispatcher: 0 when a method answered (the record's result
// is then the answer), SNV_E_HANDLER_UNDEFINED when none did. Until the player's own
// dispatcher is installed, a method goes to the behaviours of the channel.
typedef uint32_t (*SpriteMethodDispatcher)(ExecContext *context, int32_t channel, SnvAnnexCallRecord *record);
void SetSpriteMethodDispatcher(SpriteMethodDispatcher dispatcher);
uint32_t CallSpriteMethod(ExecContext *context, int32_t channel, SnvAnnexCallRecord *record);

// A fade of a sound channel from its volume over a time in ticks: how
// long it takes, the interval between its steps and the level change of
// each step (both as the sound layer counts them).
struct SoundFade {
    int32_t ticks, intervalMs, levelStep;
};
SoundFade SoundFadeSteps(int32_t volume, int32_t ticks);
// Fades the channel in from silence to its volume, or out to silence, over
// the time in ticks (a time below 1 is 1).
void SoundChannelFade(ExecContext *context, int32_t channel, int32_t ticks, int32_t fadeOut);

// The running method call's arguments (the object first) copied into
// `args` and named by a plug-in call record for the message, whose result
// starts void. False when there are none.
bool FillMethodCallRecord(ValueContext *ctx, SymbolId message, std::vector<ScriptValue> *args,
                          SnvAnnexCallRecord *record);

// The built-ins.
void BuiltinSprite(ExecContext *context);
// Gives the interpreter's fused sprite forms their answers: the numbered
// sprite properties, and the sprite reference's properties and maker.
void InstallSpriteReferenceFastPaths(void);
void BuiltinSound(ExecContext *context);

// Value services (0 or a result code).
SnvResult ServiceValueToSpriteChannel(ValueContext *ctx, const ScriptValue *value, uint16_t *out);
SnvResult ServiceValueToSoundChannel(ValueContext *ctx, const ScriptValue *value, uint16_t *out);
SnvResult ServiceSpriteChannelToValue(ValueContext *ctx, int32_t channel, ScriptValue *out);
SnvResult ServiceSoundChannelToValue(ValueContext *ctx, int32_t channel, ScriptValue *out);

// Consumes both operands of a comparison that two references of one type
// answer by their numbers (the difference's sign), leaving the answer in
// the accumulator: 1, or 0 when either operand is not of that type.
int CompareReferenceOperands(ValueContext *ctx, int32_t opcode,
                             int (*order)(const ScriptValue *a, const ScriptValue *b, int32_t *out));
