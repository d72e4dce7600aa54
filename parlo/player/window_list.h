// The window objects as a script finds them: `window(n or name)` and
// `windowPresent`, the shared object of the stage (`the stage`), the
// lookups by name and by native window behind `activeWindow` and
// `frontWindow`, and the `windowList` property. The window list is the
// session's list of movie windows; each window's object is the one its
// record holds.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

// The window of that name (letter case ignored), retained: 1, else 0.
int FindWindowByName(ExecContext *context, const uint8_t *pascalName, ScriptValue *out);
int FindOrMakeWindow(ExecContext *context, const uint8_t *pascalName, ScriptValue *out);
// The stage's one object, retained: 1, or 0 (out untouched) without a session.
int GetStageValue(ExecContext *context, ScriptValue *out);
// Lets go of the stage's object at the end of the script session (before
// the script engine goes, so that a global still holding it can let go too).
void ReleaseStageValue(struct ScriptSession *session);
// The window object (the stage's included) of a native window, retained;
// void when none.
void WindowValueOfNative(ExecContext *context, SnvWord native, ScriptValue *out);
void GetCurrentWindowValue(ExecContext *context, ScriptValue *out);
void GetFrontWindowValue(ExecContext *context, ScriptValue *out);
// The window objects of the list in order, as a new linear list.
int WindowListValue(ExecContext *context, ScriptValue *out);
int32_t WindowListCount(ExecContext *context);

void BuiltinWindow(ExecContext *context);
void BuiltinWindowPresent(ExecContext *context);

// `the stage`, `windowList`, `activeWindow` and `frontWindow` ahead of the
// other player properties: 1 when the name is one of them.
int WindowPlayerProperty(ExecContext *context, int isSet, SymbolId property, ScriptValue *value);
