// Sprite properties for scripts: the numbered channel properties of `the p
// of sprite n` (codes 1 to 41), the properties answered by name (rotation,
// quad, blendLevel, startFrame...), the chain of answerers a property name
// goes through (codes, Annex sprite, behaviours, names, video member), the
// conversions between script values and the score's channel record, the
// sprite's behaviour list (`scriptList`, `setScriptList`) and the keyboard
// focus. The channel record itself is the score's: everything here goes
// through the channel-property calls of the movie.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/sprite_property_codes.h"
#include "parlo/values/geometry.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct StageContext;
struct ScorePlayer;
struct EngineMovie;

// Component-level answers of the property calls.
enum : uint32_t {
    kPropAnswered = 0,
    kPropNotHere = SNV_E_PROPERTY_NOT_HERE,    // no answerer knows the property: try the next owner
    kPropCannotSet = SNV_E_PROPERTY_READ_ONLY, // read only
    kPropNoInteger = SNV_E_INTEGER_EXPECTED,   // a set value that is no integer
    kPropNoColor = SNV_E_COLOR_EXPECTED,
};

// The movie a running script belongs to; every field null without one.
struct SpriteScope {
    StageContext *stage;
    EngineMovie *movie;
    ScorePlayer *player;
};
bool SpriteScopeOf(ExecContext *context, SpriteScope *out);

// By code (the numbers of the compiled `the p of sprite n`): 1 when the code
// is answered here; codes that answer nothing read 0 and ignore a set.
int32_t GetSpritePropertyById(ExecContext *context, int32_t channel, int32_t code, int32_t *out);
int32_t SetSpritePropertyById(ExecContext *context, int32_t channel, int32_t code, int32_t value);
int32_t DispatchSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, int32_t code, int32_t *inout);

// By name: the front end over every answerer. A get receives the answer in
// *value (the caller's to release); a set takes *value as given.
uint32_t GetSetSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                              ScriptValue *value);
// The first answerer alone: the names of the numbered codes.
int32_t MapSymbolToSpritePropId(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                                ScriptValue *value, uint32_t *status);
// The names answered by name alone.
int32_t DispatchSpritePropertyBySymbol(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                                       ScriptValue *value, uint32_t *status);
// Offers the property to the channel's behaviours in order; 1 when one answered.
int32_t SpriteBehaviorProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                               ScriptValue *value);

// The compiled form `the p of sprite n` (code p) as the property opcodes
// reach it: checks the channel (error 42), converts and raises the error of
// the property; a get leaves its answer in *value.
int32_t SpritePropertyForScript(ExecContext *context, int32_t isSet, int32_t code, const ScriptValue *channel,
                                ScriptValue *value);

// The same two fronts for the interpreter's fused forms, integers only: the
// code of `the p of sprite n` (as the compiled form reaches it, less
// kSpritePropMember, which the bridges answer), and the names of the numbered
// codes as a sprite reference's property. Each answers 1 having done what
// its front would do, or 0 having changed nothing when the front would
// raise an error, convert something, run a script or reach another
// answerer (the caller then goes the whole way).
int32_t SpritePropertyFastByCode(ExecContext *context, int32_t channel, int32_t code, int32_t isSet, int32_t value,
                                 int32_t *out);
int32_t SpritePropertyFastByName(ExecContext *context, int32_t channel, SymbolId symbol, int32_t isSet, int32_t value,
                                 int32_t *out);

// The locs' own read and store for a sprite reference's property named by
// symbol (locH or locV), each the same as SpritePropertyFastByName for that
// name: 1 with both given, 0 for any other name.
int32_t SpriteLocAccessorsOfName(SymbolId symbol, SpriteRefGetFn *get, SpriteRefSetFn *set);

// Serves `the p of sprite n` and the sprite relations `intersects` and
// `within` for every movie's scripts.
void InstallSpritePropertyServices(void);

// Geometry of the sprite as scripts see it.
int32_t GetSpriteRect(ExecContext *context, int32_t channel, RectRecord *out);
int32_t ConstrainSpriteToRect(ExecContext *context, int32_t channel, RectRecord rect);
int32_t GetSpriteLoc(ExecContext *context, int32_t channel, PointRecord *out);
int32_t SetSpriteLoc(ExecContext *context, int32_t channel, PointRecord point);
// The operators between two sprites: 1 when their rectangles meet / a lies within b.
int32_t SpriteIntersects(ExecContext *context, int32_t a, int32_t b);
int32_t SpriteWithin(ExecContext *context, int32_t a, int32_t b);

int32_t IsDigitalVideoSprite(ExecContext *context, int32_t channel);
int32_t IsAnnexSprite(ExecContext *context, int32_t channel);
// The actor of an Annex sprite (no reference added) and the movie its calls
// run under; null for any other sprite.
void *GetAnnexSpriteValue(ExecContext *context, int32_t channel, ScorePlayer **movie);

// `setScriptList`(sprite, list): 1 when done, else 0 with the error raised.
int32_t SetSpriteScriptList(ExecContext *context, int32_t channel, int32_t argCount, const ScriptValue *list);

// The keyboard focus as `keyboardFocusSprite` reads and sets it.
int32_t GetKeyboardFocusSpriteProp(ExecContext *context);
void SetKeyboardFocusSpriteProp(ExecContext *context, int32_t channel);
void RedrawKeyboardFocus(ExecContext *context);

// Script packing of member references: castLib * 65536 + member with cast
// library 1 written as 0, over the movie-relative pair {low half cast index,
// high half member}.
int32_t PackMovieMemberRef(uint32_t movieRef);
uint32_t UnpackMovieMemberRef(int32_t packed); // a cast library of 0 reads 1
