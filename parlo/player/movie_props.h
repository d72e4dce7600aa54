// The movie and player properties that scripts read and set with `the` and
// a name the compiler binds to no number (`lastFrame`, `movieName`,
// `environment`, `alertHook`...): the engine's property hook for every name
// the engine properties do not answer, the environment list, the search
// paths behind export 101, and the system-information texts they use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

// Answers 1 when the symbol is a property of this table (it may have raised
// an error); 0 sends the caller on to "Property not found".
int PlayerPropertyAccess(ExecContext *context, int isSet, SymbolId property, ScriptValue *value);
int32_t BuildEnvironmentList(ExecContext *context, ScriptValue *out);

// System-information texts by selector: 1 the host's run mode, 5 the
// product name, 6 the engine version, 7 the build version, 8 and 9 the
// system's and the interface's languages. 0 when there is no answer.
int32_t SystemInfoText(ExecContext *context, int32_t selector, char *out, size_t size);

// The movie's file name and folder (with its trailing separator), empty without a movie.
void GetMovieFileNameOnly(ExecContext *context, char *out, size_t size);
void GetMovieFolderPath(ExecContext *context, char *out, size_t size);

void InstallMovieProperties(ScriptEngineState *state);
