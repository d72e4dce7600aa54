// The script value of a movie window: a simple object that holds the
// window's record (parlo/player/movie_window_calls.h) and its name. Its methods and
// properties call the movie-window operations with the calling movie as
// the caller. The record holds one reference on its object for as long as
// the window is in the session's window list; forgetting the window drops
// that reference, and the object's last release forgets the record.
//
// The `window` built-in, the window list of the interpreter state with its
// lookups by name and the globals that `forget` clears belong to the
// player commands, which are not part of the engine yet: this unit answers
// what they build on.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

struct MovieWindow;
struct ScriptSession;
struct TypeMethodTable;

extern const TypeMethodTable kWindowRefMethods;

// A new window object named by the length-prefixed name (its title and file
// name), its record appended to the session's window list; out = {3,
// object}, the caller's reference. With a null name, the stage's object.
// 0 (out untouched) when out of memory.
int NewWindowRef(ValueContext *ctx, ScriptSession *session, const uint8_t *name, ScriptValue *out);
int ValueIsWindowRef(const ScriptValue *value);
MovieWindow *WindowRefRecord(const ScriptValue *value);
// The window's name as a length-prefixed text: 1, or 0 for the stage (empty).
int WindowRefName(const ScriptValue *value, uint8_t *pascal);
// Drops the window object from the window list: the list's reference goes
// and the window closes when that was the last one.
void ForgetWindowValue(ValueContext *ctx, const ScriptValue *value);
// Puts a window object back at the end of the session's window list: one
// forgotten while a script still held it takes the list's reference again
// (with a new record when the old one was closed meanwhile); one in the list
// moves to its end. 1, or 0 for anything else or when out of memory.
int PutWindowAtListEnd(ValueContext *ctx, ScriptSession *session, const ScriptValue *value);
