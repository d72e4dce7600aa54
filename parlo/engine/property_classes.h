// The numbered `the` properties of classes 2 to 21 (opcodes 0x5C/0x5D and
// their forms 0x6B/0x6C without a cast-library operand): how many operands
// each class takes from the stack, and the table of class accessors through
// which the player side serves them. Classes 0 and 1 (engine properties and
// chunk counts) stay with the chunk opcodes.
//
// The stack of a get, top last: [eight chunk ranges] [operands] number;
// a set has the value to store between the operands and the number. The
// dispatcher reads them, calls the class's accessor and leaves the result
// (get) or nothing (set) in their place.
#pragma once

#include <cstdint>

#include "parlo/engine/chunks.h"
#include "parlo/engine/engine_state.h"

// The classes the compiler emits and the bridges answer.
enum : int32_t {
    kPropClassMenu = 2,     // operand: the menu
    kPropClassMenuItem = 3, // operands: the item, then the menu
    kPropClassSound = 4,    // operand: the channel
    kPropClassIgnored = 5,  // one operand, read as nothing
    kPropClassSprite = 6,   // operand: the channel
    kPropClassSystem = 7,   // no operand
    kPropClassEngine = 8,   // no operand, but number 2 takes the cast library
    kPropClassMember = 9,   // member classes 9..21: the member, then the cast library
    kPropClassMemberChunk = 10,
    kPropClassField = 11,
    kPropClassFieldChunk = 12,
    kPropClassScriptText = 20,
    kPropClassScriptChunk = 21,
    kPropClassFirst = 2,
    kPropClassLast = 21,
};

struct ThePropertyAccess {
    int32_t cls;
    int32_t number;
    int32_t isSet;
    int32_t noCastLib;    // the form without a cast-library operand: cast library 0
    int32_t operandCount; // 0..2
    // In the order the compiler pushed them (see the class list above);
    // copies that the stack holds the references of, read-only.
    ScriptValue *operands[2];
    const ChunkRanges *ranges; // the chunk classes 10, 12 and 21, else null
    // Get: preset to the integer 0; the accessor stores the result, which
    // the dispatcher then owns. Set: the value to store; an accessor that
    // keeps it sets it to void so that it is not released.
    ScriptValue *value;
};

// An accessor raises its runtime error on the context and leaves *value as
// it found it, or serves the property.
typedef void (*ThePropertyClassFn)(ExecContext *context, ThePropertyAccess *access);

// One accessor per class (a later call replaces it; null clears it). A
// class with no accessor raises "Property not found".
void SetThePropertyClass(int32_t cls, ThePropertyClassFn accessor);
ThePropertyClassFn ThePropertyClass(int32_t cls);

// The operands a class takes below its number, ranges included; -1 for a
// class outside 2..21. Class 8 depends on the number.
int32_t ThePropertyOperandCount(int32_t cls, int32_t number, int32_t noCastLib);
// Whether the class's operand count depends on the number.
int32_t ThePropertyCountNeedsNumber(int32_t cls);

// The opcode bodies' work for classes 2 to 21: the accumulator holds the number.
void ThePropertyOp(ExecContext *context, int32_t cls, int32_t isSet, int32_t noCastLib);

// Fast answers for the loop's fused forms of the system class (a number
// pushed, then its get or set) and of calls of integer built-ins without
// arguments. Each answers 1 when it served the request with no effect but
// the plain read or store (no script run, no error, no value owned), and 0
// otherwise, having changed nothing: the loop then runs the bytecode.
// A get stores an integer into *out; a set takes the integer given.
typedef int32_t (*SystemPropertyFastFn)(ExecContext *context, int32_t number, int32_t isSet, int32_t value,
                                        int32_t *out);
void SetSystemPropertyFast(SystemPropertyFastFn fast);
extern SystemPropertyFastFn g_systemPropertyFast;
inline SystemPropertyFastFn SystemPropertyFast(void) { return g_systemPropertyFast; }
// A built-in of signature "d0" whose handler is known to read state only:
// *out its answer. The handler function and fixed word are the record's.
typedef int32_t (*PureBuiltinFn)(ExecContext *context, void *function, int32_t fixed, int32_t *out);
void SetPureBuiltinCall(PureBuiltinFn call);
extern PureBuiltinFn g_pureBuiltinCall;
inline PureBuiltinFn PureBuiltinCall(void) { return g_pureBuiltinCall; }

// Fast answers for sprite properties, for the loop's fused forms:
// `the locH of sprite n` (a sprite property's number pushed, then its get
// or set), `sprite(n).locH` read, and `sprite(n).locH = v`. Each answers 1
// when it served an integer read or store exactly as the opcodes would
// have, with no script run and no error, and 0 otherwise, having changed
// nothing: the loop then runs the bytecode. A get stores into *out; a set
// takes the integer given. The channel is the integer the script gave
// (byCode) or the one a sprite reference of it holds (bySymbol).
typedef int32_t (*SpritePropertyByCodeFn)(ExecContext *context, int32_t channel, int32_t code, int32_t isSet,
                                          int32_t value, int32_t *out);
typedef int32_t (*SpritePropertyBySymbolFn)(ExecContext *context, int32_t channel, SymbolId property, int32_t isSet,
                                            int32_t value, int32_t *out);
// One property of a sprite reference read or stored as bySymbol does it, for
// the property the loop found once by name (the loop keeps the pair while
// the name holds).
typedef int32_t (*SpriteRefGetFn)(ExecContext *context, int32_t channel, SymbolId property, int32_t *out);
typedef int32_t (*SpriteRefSetFn)(ExecContext *context, int32_t channel, SymbolId property, int32_t value);
struct SpriteFastPaths {
    SpritePropertyByCodeFn byCode;
    SpritePropertyBySymbolFn bySymbol;
    // The function of the built-in record `sprite(n)` is bound to: a call by
    // name reaching this record with an integer makes a sprite reference of
    // that channel and nothing else.
    const void *spriteBuiltin;
    // Makes the reference `sprite(channel)` answers (1), or fails (0).
    int (*makeRef)(ValueContext *context, int32_t channel, ScriptValue *out);
    // The read and the store of one property, each the same as bySymbol for
    // it (isSet 0 and 1); null for bySymbol itself.
    void (*accessorsOf)(SymbolId property, SpriteRefGetFn *get, SpriteRefSetFn *set);
};
void SetSpriteFastPaths(const SpriteFastPaths &paths);
extern SpriteFastPaths g_spriteFast;

// The sprite relations of opcodes 0x19 (`intersects`, flag 1) and 0x1A
// (`within`, flag 0): the test the sprite side installs reads both operands
// and stores its answer in *out (preset to the integer 0). Without one the
// opcodes raise the error for a missing cast member, as before a stage.
typedef void (*SpriteRelationFn)(ExecContext *context, int32_t intersects, ScriptValue *left, ScriptValue *right,
                                 ScriptValue *out);
void SetSpriteRelationTest(SpriteRelationFn test);
void SpriteRelationOpBody(ExecContext *context, int32_t intersects);
