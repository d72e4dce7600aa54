// Scripting Annexes as Parlo classes: for every registry entry that offers
// the scripting-Annex interface, a class object (ilk `annex`) made from the
// entry's message table, kept in the engine's Annex list; instances (ilk
// `instance`) made with `new`; calls to the Annex's handlers with their
// arguments checked against the table; global handlers reached by name; the
// `annex` built-in, and the plug-in library commands `openXLib`,
// `closeXLib` and `showXLib` over the list of opened library files.
#pragma once

#include <cstdint>

#include "parlo/values/annex_caller_scope.h"
#include "parlo/values/value.h"

struct ExecContext;
struct ScriptEngineState;
struct ZemDictionary;
struct TypeMethodTable;

extern const TypeMethodTable kAnnexClassMethods;
extern const TypeMethodTable kAnnexInstanceMethods;

// Makes a class from a registry entry's dictionary; fileIndex -1 for the
// registry's own entries. 0, or the result code of reading the table; an
// entry not marked safe for the safe player is skipped there (0).
uint32_t RegisterScriptingAnnexClass(ExecContext *context, ZemDictionary *dictionary, int32_t fileIndex);
// Every scripting entry of the registry, in registration order.
uint32_t EnumerateScriptingAnnexes(ExecContext *context);
// The scripting entries that came from one Annex file.
uint32_t RegisterScriptingAnnexesOfFile(ExecContext *context, const char *path, int32_t fileIndex);

// Parses a message table (CR-separated lines, zero-terminated) into a new
// class without registry entry; tests and the fuzz target use it. Null when
// out of memory. The class is appended to the Annex list.
KvlHandle NewAnnexClassFromText(ExecContext *context, const char *text, size_t length, int32_t fileIndex);

int IsAnnexClassValue(const ScriptValue *value);
int32_t AnnexClassCount(ExecContext *context);
// The class's handler count and the flags word of handler n (-1 when none).
int32_t AnnexClassHandlerCount(KvlHandle annexClass);
int32_t AnnexHandlerFlags(KvlHandle annexClass, SymbolId handler);
int32_t AnnexHandlerNumber(KvlHandle annexClass, SymbolId handler);
int32_t AnnexClassInstanceCount(KvlHandle annexClass);

// Closes the classes of a library file; 0 (error 96 raised) while one of
// them has instances.
int32_t ReleaseAnnexClassesOfFile(ExecContext *context, int32_t fileIndex);
void PrintAnnexList(ExecContext *context, int32_t fileIndex);

// `annex(n)` and `annex("name")`, registered after the language table.
int32_t RegisterAnnexBuiltins(ScriptEngineState *state);
// The bodies of the language table's library commands.
void OpenXLibBuiltin(ExecContext *context);
void CloseXLibBuiltin(ExecContext *context);
void ShowXLibBuiltin(ExecContext *context);
// Calls by name bound to a class's handler: 1 with the handler's word when
// the object is an Annex class whose table answers the message with one of
// its handlers; then CallAnnexClassHandler calls it as the class's own
// call-method would (1 when answered; 0 when the word no longer names a
// handler of the class, nothing done).
int AnnexGlobalHandlerWord(KvlHandle object, SymbolId message, int32_t *word);
int CallAnnexClassHandler(ExecContext *context, KvlHandle classHandle, int32_t word);
// The value stream's finder of Annex class records: 1 with the loaded class
// of that name, retained.
int FindStreamAnnexClass(ValueContext *ctx, const ScriptValue *name, ScriptValue *out);
// Releases the Annex list and the open-library list (engine shut-down).
void ReleaseAnnexLists(ExecContext *context);
// The list of library files `openXLib` opened, made empty with room for ten
// (engine start-up); 0 when out of memory.
int32_t NewOpenXLibList(ScriptEngineState *state);
