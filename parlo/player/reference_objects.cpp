/*
 * Puts script-made references and the properties that answer them into the engine. Installation
 * registers the built-ins first, then places a property handler in front of the player's own, so a
 * property name is tried as the actor list, then as a window property, and then by the player. A
 * handler's nonzero result means the name was dealt with, even when an error was raised.
 */
#include "parlo/player/reference_objects.h"

#include "core/base/engine.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/player/window_list.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

// The movie's actor list: made empty on first read; a set takes a list.
int ActorListProperty(ExecContext *context, int isSet, ScriptValue *value) {
    ValueContext *v = &context->values;
    PlayerScope scope = PlayerScopeOf(context);
    // Without a stage a read gives void and a set is dropped; both still return 1, so the lookup
    // ends here.
    if (scope.stage == nullptr) {
        if (!isSet) *value = VoidValue();
        return 1;
    }
    if (!isSet) {
        if (scope.stage->actorList == nullptr) {
            scope.stage->actorList = NewListHandle(v);
            if (scope.stage->actorList == nullptr) {
                RaiseError(v, kRuntimeErrorOutOfMemory);
                return 1;
            }
        }
        // What the caller's slot held is released before it is overwritten, and the retain gives
        // the caller a reference apart from the stage's own.
        ReleaseValue(v, *value);
        *value = ObjectValue(scope.stage->actorList);
        RetainValue(v, value);
        return 1;
    }
    if (!IsLinearListKind(value)) {
        RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
        return 1;
    }
    // The new list is retained before the old one is released, so setting the list the stage
    // already holds cannot free it in between.
    ScriptValue kept = *value;
    RetainValue(v, &kept);
    KvlHandle old = scope.stage->actorList;
    scope.stage->actorList = ValueHandle(kept);
    if (old != nullptr) ReleaseObjectBlock(v, old);
    return 1;
}

int ReferenceProperties(ExecContext *context, int isSet, SymbolId property, ScriptValue *value) {
    static const SymbolId kActorList = InternCName("actorList");
    if (property == kActorList) return ActorListProperty(context, isSet, value);
    if (WindowPlayerProperty(context, isSet, property, value)) return 1;
    return PlayerPropertyAccess(context, isSet, property, value);
}

#define FN(f) reinterpret_cast<void *>(&(f))
const BuiltinSpec kReferenceBuiltins[] = {
    {"actor", FN(BuiltinActor), 0, "x"},
    {"cast", FN(BuiltinMember), 0, "x"},
    {"member", FN(BuiltinMember), 0, "x"},
    {"script", FN(BuiltinScript), 0, "x"},
    {"window", FN(BuiltinWindow), 0, "x1"},
    {"castLib", FN(BuiltinCastLib), 0, "x1"},
    {"new", FN(BuiltinNew), 0, "*"},
    {"sprite", FN(BuiltinSprite), 0, "x1"},
    {"windowPresent", FN(BuiltinWindowPresent), 0, "x1"},
};
// The movie commands' `sound` serves the command forms and gives the
// function form to BuiltinSound; this one stands in only while there is none.
const BuiltinSpec kSoundFunction[] = {{"sound", FN(BuiltinSound), 0, "x1"}};
#undef FN

} // namespace

int32_t InstallReferenceObjects(ScriptEngineState *state) {
    if (!RegisterBuiltins(state, kReferenceBuiltins,
                          static_cast<int32_t>(sizeof kReferenceBuiltins / sizeof kReferenceBuiltins[0])))
        return 0;
    if (FindBuiltin(state, InternCName("sound")) < 0 && !RegisterBuiltins(state, kSoundFunction, 1)) return 0;
    // A hook other than the plain player access is left in place. A second call finds
    // ReferenceProperties here and does not change it.
    if (state->hooks.playerProperty == nullptr || state->hooks.playerProperty == PlayerPropertyAccess)
        state->hooks.playerProperty = ReferenceProperties;
    return 1;
}
