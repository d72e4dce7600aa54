// Messages scripts send to sprites: `sendSprite` to the behaviours of one
// sprite (then its member's script, the frame script and the movie
// scripts), `sendAllSprites` to every sprite of the score. Every behaviour
// of a sprite hears the message unless one of them stops the event. The
// sends nest through scripts, so each first makes sure the thread's real
// native stack has room left for another level.
#pragma once

#include <cstdint>
#include <string>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

enum : uint32_t {
    kSpriteMessageTooDeep = SNV_E_OUT_OF_MEMORY,
    kSpriteMethodUnknown = SNV_E_HANDLER_UNDEFINED,
    kSpriteMethodArgCount = SNV_E_PARAMETERS_2,
};

struct SpriteMessage {
    SymbolId symbol;
    ScriptValue result; // the last answer; the record's own
    int32_t argCount;
    const ScriptValue *args;
};

// One channel's behaviours in order (the event-stop flag cleared before
// each); 1 when any handled it. An answer other than the default replaces
// the record's result.
int32_t DispatchEventToSpriteScripts(ExecContext *context, KvlHandle instances, SpriteMessage *message,
                                     int32_t channel);
// 0 or kSpriteMessageTooDeep; *handled tells whether a handler took it.
uint32_t SendEventToSpriteChannel(ExecContext *context, int32_t channel, SpriteMessage *message, int32_t *handled);
uint32_t SendEventToAllSprites(ExecContext *context, SpriteMessage *message, int32_t *handled);

// The command bodies: sendSprite(sprite, #message, args...) and
// sendAllSprites(#message, args...); the answer of the handler that ran
// last. A sprite outside the score's sends to the frame and movie scripts.
void BuiltinSendSprite(ExecContext *context);
void BuiltinSendAllSprites(ExecContext *context);

// A method called on a sprite (the sprite object forwards its calls here):
// the method's symbol, its arguments (the sprite itself not among them)
// and the answer (the record's own; the default result when nothing
// answered). The status is 0 when a method answered, kSpriteMethodUnknown
// for a channel outside the score's or a method nothing has, and
// kSpriteMethodArgCount for an isPastCuePoint without its one argument.
//
// Methods: mapMemberToStage and mapStageToMember with a point; for field
// sprites pointToChar, pointToWord, pointToItem, pointToLine and
// pointToParagraph with a stage point (-1 outside the sprite); the video
// track methods (0 without a video); then the sprite's behaviours, each of
// which hears the call until one stops the event.
struct SpriteMethodCall {
    SymbolId symbol;
    int32_t argCount;
    const ScriptValue *args;
    ScriptValue result;
};
uint32_t CallSpriteMethod(ExecContext *context, int32_t channel, SpriteMethodCall *call);

// The number of the chunk of the kind (0 word, 1 item, 2 line) of a text
// that holds the character at the 0-based offset; a delimiter belongs to
// the chunk it ends.
int32_t ChunkNumberAt(const std::string &text, size_t at, int32_t kind, char delimiter);
