// The scripting operations the host and the player run on an ExecContext:
// compiling script texts, evaluating texts for the message window, running
// event handlers, calling handlers by name, sending messages to script
// objects, the behaviour services of an authoring host, inspection of
// scripts and script contexts, and small helpers over lists, property
// lists, symbols and objects for the exported entry points.
//
// Every run started here goes through RunHandlerGuarded, so the context's
// interpreter state is saved around it. Script-context numbers are 1-based
// (0: none); arguments from outside are arrays of values that are pushed
// retained; asking for a result makes a call a function call.
#pragma once

#include <cstdint>

#include "parlo/engine/compiled_script.h"

// Event codes 1..25 have an event-table slot; 26..28 are found by name.
enum : int32_t { kEventCodeCount = 29 };

// ---- Compiling and evaluating texts ------------------------------------------------
// kindWord: low byte the script kind 0..7, bit 0 of the second byte keeps the text.
KvlHandle CompileScriptText(ExecContext *context, int32_t contextNumber, KvlHandle text, int32_t kindWord,
                            int32_t memberRef);
int32_t CompileTextForRun(ExecContext *context, uint32_t flags, KvlHandle text);
// CompileTextForRun for `value`'s expression text (flags 0x840), with the
// script of a text compiled before in the same context and settings taken
// again from the expression cache, where it was kept.
int32_t CompileValueTextForRun(ExecContext *context, KvlHandle text);
int32_t EvaluateMessageText(ExecContext *context, KvlHandle text, KvlHandle *out);
int32_t RunAssignmentText(ExecContext *context, KvlHandle nameText, KvlHandle expressionText);
KvlHandle EvaluateText(ExecContext *context, KvlHandle text); // property list or 0
// The message window's own texts, compiled in the script context of that
// 1-based number as temporary scripts, which are never written with a movie.
// Statements: the whole text is one handler whose new names are globals, run
// at once and let go; 1 when it compiled (its runtime errors are reported as
// it runs), 0 when it did not (the compiler reported why).
int32_t RunWindowStatements(ExecContext *context, int32_t contextNumber, KvlHandle text);
// Handlers (on ... end): bound in that context for the texts run there
// after it, until the context goes; 1 compiled, 0 not.
int32_t AddWindowHandlers(ExecContext *context, int32_t contextNumber, KvlHandle text);

// ---- Running handlers and sending messages -------------------------------------------
int32_t RunScriptEventHandler(ExecContext *context, KvlHandle script, int32_t eventCode);
int32_t FindContextEventHandler(ExecContext *context, int32_t contextNumber, int32_t eventCode);
// The event scripts of a script context (1-based number; event code 1
// mouseDown, 2 mouseUp, 3 keyDown, 4 keyUp, 5 timeout): the whole text is one
// handler, compiled with flags 0x5 (it keeps its text, and a new variable it
// sets is a global; it is never stored with the movie).
KvlHandle GetEventScript(ExecContext *context, int32_t contextNumber, int32_t eventCode);
// Compiles the text into the slot, replacing the old script (an empty text
// leaves the slot empty). 1 on success; 0 when the text did not compile
// (the compiler reported it) or there is no such context.
int32_t SetEventScriptText(ExecContext *context, int32_t contextNumber, int32_t eventCode, const char *text,
                           size_t length);
// Runs the event script of that code in that context (made current for the
// run); 0 when the number is 0 or no script is set, else the run's answer.
int32_t RunScriptValueHandler(ExecContext *context, int32_t contextNumber, int32_t eventCode);
// A reference to a handler bound in a script context: the context's slot
// + 1 (0: no handler) and the handler's name index there. It is no script
// value: it names a binding, and a binding that changed since it was made
// runs what is bound now, or nothing.
struct HandlerRefValue {
    uint32_t slotPlusOne;
    int32_t nameIndex;
};
// The reference to the handler the name is bound to in that context
// (1-based number); {0, -1} when the name binds no handler of a script there.
HandlerRefValue MakeHandlerValue(ExecContext *context, int32_t contextNumber, SymbolId name);
// Runs the handler a reference names through the guarded entry, its context
// made current for the run; 0 for no handler, a context or name that is not
// there, or a name bound to no compiled handler; else the run's answer.
int32_t RunHandlerValue(ExecContext *context, HandlerRefValue handler);
// The script-context number of the current movie's first cast library (the
// context its event scripts live in), or the running context's when no movie
// answers; 0 none.
int32_t MovieEventScriptContext(ExecContext *context);
// *error (when error is not null) receives the runtime error the call
// reported, 0 for none; a null error spares the run its watch of the report.
int32_t CallHandlerInScriptContext(ExecContext *context, int32_t contextNumber, SymbolId symbol, int32_t count,
                                   const ScriptValue *arguments, ScriptValue *result, int32_t *error);
// name: a length-prefixed text.
int32_t FindHandlerByName(ExecContext *context, int32_t contextNumber, const uint8_t *name, KvlHandle *script,
                          int32_t *handler, int32_t *startLine);
int32_t SendMessageToObject(ExecContext *context, KvlHandle object, SymbolId symbol, int32_t count,
                            const ScriptValue *arguments, ScriptValue *result, int32_t *error);
int32_t SendEventToScriptObject(ExecContext *context, KvlHandle object, int32_t eventCode);
struct ScriptMessageRecord {
    SymbolId symbol;
    int32_t count;
    ScriptValue *arguments; // the first is set to the object for the call
};
int32_t SendMessageRecord(ExecContext *context, KvlHandle object, ScriptMessageRecord *message, ScriptValue *result,
                          int32_t *error);
SymbolId EventCodeToSymbol(ExecContext *context, int32_t code);
KvlHandle GetTheResultText(ExecContext *context); // C text, 0 while void
// SetTheResult is the engine state's (engine_state.h).

// ---- Behaviour services -----------------------------------------------------------------
ScriptValue GetPropertyDescriptionList(ExecContext *context, KvlHandle object);
int32_t RunPropertyDialog(ExecContext *context, KvlHandle object, ScriptValue *value);
KvlHandle GetBehaviorText(ExecContext *context, KvlHandle object, int32_t which);
KvlHandle BuildBehaviorDefaults(ExecContext *context, KvlHandle object);
int32_t ApplyBehaviorInitializer(ExecContext *context, KvlHandle variableTable, KvlHandle text);

// ---- Scripts and script contexts ----------------------------------------------------------
int32_t GetScriptHandlerCount(ExecContext *context, KvlHandle script);
// name: a length-prefixed buffer of 256 bytes.
void GetScriptHandlerInfo(ExecContext *context, KvlHandle script, int32_t index, uint8_t *name, int32_t *startLine,
                          int32_t *firstLine);
int32_t ScriptHasProperties(ExecContext *context, KvlHandle script);
int32_t ScriptHandlesEventMask(ExecContext *context, KvlHandle script, uint32_t mask);
uint32_t GetScriptEventMask(ExecContext *context, KvlHandle script);
int32_t ScriptIsEmpty(ExecContext *context, KvlHandle script);
int32_t GetScriptNumber(ExecContext *context, KvlHandle script);
KvlHandle GetContextScript(ExecContext *context, int32_t contextNumber, int32_t scriptNumber);
int32_t GetScriptMemberRef(ExecContext *context, KvlHandle script);
void SetScriptMemberRef(ExecContext *context, KvlHandle script, int32_t memberRef);
KvlHandle NewScriptObjectChecked(ExecContext *context, KvlHandle script);
int32_t ObjectPropertyAccess(ExecContext *context, KvlHandle object, int isSet, SymbolId symbol, ScriptValue *value);
// AddScriptContextSlot, RemoveScriptContextSlot, ResetScriptContextSlot and
// DisposeCompiledScript are the script contexts' (compiled_script.h).

// ---- Helpers for the exported entry points (positions 1-based) -----------------------------
KvlHandle HostNewList(ExecContext *context);
KvlHandle HostNewScoreList(ExecContext *context);
KvlHandle HostNewPropList(ExecContext *context);
void MarkListScoreOwned(ExecContext *context, KvlHandle list);
int32_t HostListCount(ExecContext *context, KvlHandle list);
void HostListGetTextAt(ExecContext *context, KvlHandle list, int32_t i, uint8_t *out); // 256-byte Pascal buffer
int32_t HostListGetIntegerAt(ExecContext *context, KvlHandle list, int32_t i, int32_t *out);
KvlHandle HostListGetObjectAt(ExecContext *context, KvlHandle list, int32_t i);
void HostListAppendObject(ExecContext *context, KvlHandle list, KvlHandle object);
void HostPropListEntryAt(ExecContext *context, KvlHandle list, int32_t i, ScriptValue *key, ScriptValue *value);
int32_t HostPropListGetValue(ExecContext *context, KvlHandle list, const ScriptValue *key, ScriptValue *out);
int32_t HostPropListSetProp(ExecContext *context, KvlHandle list, const ScriptValue *key, const ScriptValue *value,
                            int32_t flag);
void RetainObjectHandle(ExecContext *context, KvlHandle object);
void ReleaseObjectHandle(ExecContext *context, KvlHandle object);
void MakeObjectValue(ExecContext *context, KvlHandle object, ScriptValue *out);
KvlHandle ValueObjectHandle(ExecContext *context, const ScriptValue *value);
KvlHandle ObjectToStringHandle(ExecContext *context, KvlHandle object);
int32_t HostSymbolText(ExecContext *context, SymbolId symbol, char *out, int32_t size);
SymbolId HostSymbolOfText(ExecContext *context, const char *text, int32_t length);
