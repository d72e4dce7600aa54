// Handler calls: activations and their CallFrames on the value stack,
// argument padding, the call opcodes, the name-table resolvers and the
// handler search, built-in dispatch by signature, method calls on objects,
// variable lookup by kind, and the table of named global objects.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

enum : int32_t {
    kVarByName = 0,
    kVarGlobalOrObject = 1,
    kVarGlobal = 2,
    kVarProperty = 3,
    kVarArgument = 4,
    kVarLocal = 5,
};

// ---- Activations ------------------------------------------------------------------
// 1 when the handler was entered; 0 when the stack could not grow (error 2
// raised) or the nesting bound was passed (error 112 raised).
int32_t EnterHandler(ExecContext *context, int32_t frameMode, int32_t outermost);
// A pending call that will not be entered gives back the child it held.
void DropPendingInstance(ExecContext *context);
void PopFrame(ExecContext *context);
// PopFrame answering the popped activation's outermost flag.
int32_t PopFrameReportingOutermost(ExecContext *context);
void PopFrameValues(ExecContext *context);
int32_t SetReturnState(ExecContext *context);
void UnwindFramesTo(ExecContext *context, int32_t frameOffset);
// A handler left suspended for its `play` return (state leave) whose caller
// needs a result now: its activation is popped, and no play-return place
// names it any more (its stack offset may be another activation's later).
void DropSuspendedActivation(ExecContext *context);
// Between runs, drops the activations at the top of the stack that wait
// for a play return no place of the ring names any more (the ring was
// cleared, or a play done could not resume them), so that they do not stay
// until the context goes. An abandoned one under a handler that still waits
// goes when that one does. Nothing happens while a run is in progress.
void DropAbandonedActivations(ExecContext *context);
void RestoreFrameCastSlot(ExecContext *context);
inline CallFrame *SavedFrameAt(ExecContext *context, int32_t offset) {
    return reinterpret_cast<CallFrame *>(static_cast<char *>(KvlHandleData(context->values.stack)) + offset);
}

// ---- Calls -------------------------------------------------------------------------
void OpCallLocal(ExecContext *context, uint32_t handler);
void OpCallByName(ExecContext *context, uint32_t nameIndex);
void OpCallOnTarget(ExecContext *context, uint32_t nameIndex);
void OpCallBuiltinByName(ExecContext *context, uint32_t nameIndex);
void OpCallMethod(ExecContext *context, uint32_t nameIndex);

void StartCompiledHandler(ExecContext *context);
void CallCachedBuiltin(ExecContext *context);
void ResolveNameEntry(ExecContext *context);
// The resolver of a name bound to a named global object's handler.
void CallBoundGlobalObject(ExecContext *context);
// The same for the name's entry (context->nameIndex set to it).
void CallBoundGlobalObjectOf(ExecContext *context, struct NameEntry *entry);
void CacheBuiltinResolver(ExecContext *context, int32_t record);
void ResolveHandler(ExecContext *context, SymbolId symbol, int32_t skipped);
int32_t TryContextHandler(ExecContext *context, int32_t contextIndex, SymbolId symbol);
// The same on that context's entry, already found (it stays valid until the call starts).
int32_t TryContextHandlerIn(ExecContext *context, const struct ScriptContextEntry *entry, int32_t contextIndex,
                            SymbolId symbol);
int32_t CallHandlerInContexts(ExecContext *context, SymbolId symbol);
int32_t CallHandlerByName(ExecContext *context, SymbolId symbol);
void CallBuiltin(ExecContext *context, int32_t record);
int32_t CallObjectOrPropertyMethod(ExecContext *context, KvlHandle object);
SymbolId HandlerSymbolOfScript(ExecContext *context, int32_t handler);
// The pending call made by a resolver runs at once in a nested run (mode 2):
// for native callers that need the result now. 1 when no error is pending.
int32_t RunPendingCall(ExecContext *context);

// ---- Variables ------------------------------------------------------------------------
ScriptValue *VariableSlotByKind(ExecContext *context, int32_t kind, int32_t index, int create);
ScriptValue *VariableByName(ExecContext *context, int32_t nameIndex, int create, int useRunning);
ScriptValue *GlobalOrGlobalObject(ExecContext *context, int32_t nameIndex, int create);
ScriptValue *GlobalThroughNameCache(ExecContext *context, int32_t nameIndex, int create);
ScriptValue *ReceiverProperty(ExecContext *context, int32_t nameIndex, int create);
int32_t VariableNameIndex(ExecContext *context, int32_t kind, int32_t index);
void ReleaseVariableTable(ExecContext *context, KvlHandle table);
int32_t SetTableVariable(ExecContext *context, KvlHandle table, SymbolId symbol, const ScriptValue *value);
int32_t SetGlobalObject(ExecContext *context, SymbolId symbol, const ScriptValue *value);
void ClearGlobalObjectIf(ExecContext *context, SymbolId symbol, KvlHandle handle);
// A global's slot by symbol (made when create), or null.
ScriptValue *GlobalSlot(ExecContext *context, SymbolId symbol, int create);

// Ends the running activation with a value, as `return` with a value does:
// its temporaries are popped, the accumulator takes the value (handed over)
// and the state becomes "return".
void ReturnValueFromHandler(ExecContext *context, ScriptValue value);
// Pops a call's count word and arguments, leaving void in the function form.
void DropCallArguments(ExecContext *context);
