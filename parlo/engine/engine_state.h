// The Parlo engine's two working records: the ScriptEngineState, one per
// scripting session (built-ins, opcode handlers, globals, script contexts,
// object rings, callbacks and settings), and the ExecContext, one per movie
// and one for the session itself (value stack, accumulator, the running
// handler's registers, interpreter state, pending error and `the result`).
// This unit starts and tears both down, answers the engine-wide properties,
// offers the coercion helpers the operators and built-ins share, and reports
// runtime errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/engine.h"
#include "parlo/values/context.h"

#include "platform/list.h"

struct ExecContext;
struct ScriptEngineState;

// ---- Interpreter states ------------------------------------------------------
enum : int32_t {
    kStateRun = 0,
    kStateReturn = 1,
    kStateCallPending = 2,
    kStateLeave = 3,
    kStateTrace = 4,
    kStateResume = 7,
    // kStateError = 8 comes from the value layer.
    kStateUnwind = 9,
    kStatePassed = 10,
};

typedef void (*OpcodeFn)(ExecContext *context, uint32_t operand);
// The resolver of a name-table entry: runs a call by that name.
typedef void (*ResolverFn)(ExecContext *context);
// Called when the source line changes while a line hook is installed; answers the new state.
typedef int32_t (*LineHookFn)(ExecContext *context, int32_t state, KvlHandle script, int32_t handler, int32_t line);

// ---- Built-ins -------------------------------------------------------------
// Kinds '-', '*' and 'x' take the context and deliver their own result.
typedef void (*BuiltinFn)(ExecContext *context);
// Kinds 'd' and 'o' get their converted argument words and answer one word.
typedef intptr_t (*BuiltinWordsFn)(ExecContext *context, const uintptr_t *words);

struct BuiltinRecord {
    void *function; // BuiltinFn or BuiltinWordsFn by the signature's kind
    int32_t fixed;  // read by the handler as its fixed argument
    char signature[8];
};

// One registration line of a built-in table.
struct BuiltinSpec {
    const char *name;
    void *function;
    int32_t fixed;
    const char *signature;
};

// ---- Activations -------------------------------------------------------------
// The registers of an activation; the running one lives in the context, the
// callers' are saved on the value stack when a handler is entered.
struct CallFrame {
    int32_t savedFrame; // stack offset of the frame saved on entry, -1 for none
    int32_t argBase;    // stack offset of the first argument
    int32_t localBase;  // stack offset of the first local
    int32_t functionForm;
    KvlHandle script; // holds one reference while active
    int32_t handlerIndex;
    int32_t contextIndex;
    int32_t argCount;   // arguments passed
    int32_t resume;     // translated instruction at codePos when the fast loop last left it (a hint)
    KvlHandle receiver; // variables of `me`, or null
    int32_t frameMode;  // the state the loop takes when this activation returns
    uint32_t scriptFlags;
    int32_t codePos;   // offset in the script block
    int32_t outermost; // first activation of an interpreter run
};

// ---- Script contexts ----------------------------------------------------------
struct ScriptContextEntry {
    KvlHandle nameHash;     // IdHashTable: symbol -> {4, name index}
    KvlHandle nameTable;    // GrowArray of NameEntry
    KvlHandle block;        // context block: GrowArray of ContextScriptEntry
    KvlHandle factoryTable; // IdHashTable
    KvlHandle cacheBlock;   // 20 bytes, cleared on reset
    int32_t freeLink;       // next free entry while free
    // The event scripts (mouseDownScript, mouseUpScript, keyDownScript,
    // keyUpScript, timeoutScript) compiled into this context, each held once
    // beside its block entry; null none.
    KvlHandle eventScripts[5];
};

struct PlayEntry {
    int32_t savedFrame;
    KvlHandle movieName;
    int32_t frame;
};

// The services of the player side that the interpreter asks for. Every hook
// may be null; the engine then does without (no cast libraries, no host
// report, no alert, no user abort).
struct ScriptHostHooks {
    // Cast libraries of the current movie and their script contexts (index + 1, 0 none).
    int32_t (*castLibCount)(ExecContext *context);
    int32_t (*castLibScriptContext)(ExecContext *context, int32_t castLib);
    // Tells the host of an error (base 2000 for runtime, 2600 for compile; n).
    // Base 0 only marks the stage context as having had an error.
    void (*reportError)(ExecContext *context, int32_t base, int32_t n);
    // The runtime-error alert; answers what OnRuntimeError answers.
    int32_t (*showErrorAlert)(ExecContext *context, KvlHandle script, int32_t n, const uint8_t *lineText,
                              const uint8_t *valueText);
    // 1 when the user asked to stop the scripts.
    int32_t (*pollUserAbort)(ExecContext *context);
    // The same poll, made only when it can be made without running anything
    // but its own pacing and without finding anything (nothing waiting, no
    // host code to ask): 1 when it was made (it answered 0, and pollQuiet
    // counts off its next quiet calls as after AbortCheck), 0 when
    // pollUserAbort must make it (nothing was changed). May be null; set
    // together with pollUserAbort.
    int32_t (*pollUserAbortQuietly)(ExecContext *context);
    // The member text of a compiled script; *owned = 1 when the caller disposes it.
    KvlHandle (*scriptText)(ExecContext *context, KvlHandle script, int32_t *owned);
    // Properties the engine does not answer itself (the player and movie properties).
    int (*playerProperty)(ExecContext *context, int isSet, SymbolId property, ScriptValue *value);
    // The scripting clock in milliseconds.
    int32_t (*milliseconds)(ExecContext *context);
    // The current movie's timeout list (retained into *out; 0 when none) and its setter.
    int (*getTimeOutList)(ExecContext *context, ScriptValue *out);
    int (*setTimeOutList)(ExecContext *context, const ScriptValue *value);
    // Noted around guarded runs, and the pending `play` return after one.
    void (*noteInterpreterEntry)(ExecContext *context);
    void (*performPendingPlayReturn)(ExecContext *context);
    // Stores of `ancestor` switch on the script instances of the recorded channel.
    void (*channelInstancesActive)(ExecContext *context);

    // Tracing and the debugger of an authoring host (trace_debug.h).
    // The running movie's full path (a length-prefixed text) and its frame, for the trace's headers.
    void (*movieFullPath)(ExecContext *context, uint8_t *pascal);
    int32_t (*currentFrame)(ExecContext *context);
    // The host's first script-window callback: a breakpoint was reached; nonzero stops there.
    int32_t (*breakpointReached)(ExecContext *context, KvlHandle script, int32_t line, int32_t lineEnd);
    // The host's second script-window callback: a line was reached while it debugs;
    // it leaves in *state the interpreter state to go on with.
    void (*debugLineReached)(ExecContext *context, KvlHandle script, int32_t line, int32_t lineEnd, int32_t *state);
    // The host's debug-line hook: told of a breakpoint the run goes past.
    void (*debugHook)(ExecContext *context, KvlHandle script, int32_t line);
    // The names of a script's owner as length-prefixed texts (each emptied
    // first): the name of the member that holds it and the file name of its
    // movie. The value stream writes them into a script's record.
    void (*scriptOwnerNames)(ExecContext *context, KvlHandle script, uint8_t *memberName, uint8_t *fileName);
};

struct ScriptEngineState {
    ValueEngine values; // object rings, collector roots, float precision, item delimiter
    struct ScriptSession *session;
    int32_t started; // 1 once set up, until cleared

    int32_t (*onRuntimeError)(ExecContext *context);
    int32_t (*abortCheck)(ExecContext *context);
    ScriptHostHooks hooks;

    uint8_t nameCallOpcode; // 0x57, 0x63 while a tell block is compiled

    KvlHandle opcodeBlock;    // the 256 handler functions, locked for the engine's lifetime
    OpcodeFn *opcodeHandlers; // its locked address

    KvlHandle globals;        // IdHashTable: symbol -> value
    KvlHandle globalsObject;  // the globals as a script-visible object, when made
    KvlHandle globalObjects;  // IdHashTable: symbol -> value
    KvlHandle builtinMap;     // IdHashTable: symbol -> {4, record index}
    KvlHandle builtinRecords; // GrowArray of BuiltinRecord
    KvlHandle scriptContexts; // GrowArray of ScriptContextEntry; header: first free entry
    // Record index + 1 of the language's own `return` (0 none), set when the
    // core table is registered: the fast loop performs a call bound to it
    // itself. Records are only ever appended, so the index stays that record.
    int32_t returnRecord;

    int32_t romanFlag;
    int32_t doubleByte[3]; // the system's text settings: roman, second flag, double-byte
    int32_t contextsMade;
    KvlHandle factoryRegistry; // factories and factory instances by checked handle (factories.h)

    // Tracing and debugging (trace_debug.h): the trace flag (4 while on, also
    // the run mode of host-started runs), the debugger flag, the line kept
    // while debugging is off, what the trace printed last, and the bytes
    // that breakpoints replaced.
    int32_t traceFlag;
    int32_t debuggerFlag;
    int32_t keptDebuggerLine;
    uint8_t traceMovie[262];
    int32_t traceFrame;
    int32_t traceContext, traceScript, traceHandler;
    uint8_t traceLine[262];
    KvlHandle breakpoints;
    KvlHandle heldObject; // two object blocks the engine holds
    KvlHandle heldObject2;
    // Scripting Annexes (parlo/engine/annex_classes.h): the list of Annex
    // classes, in the roots ring once made, and the opened library files.
    KvlHandle annexList;
    KvlHandle openXLibs;
    // Calls by name bound to a handler of a named global object (an Annex
    // class's global handlers): a name entry so bound holds the generation
    // below, which moves on whenever the global-object table changes or a
    // script's handlers are bound or unbound; the object is found again by
    // the name's symbol in this small table, cleared at each move.
    uint32_t objectBindingGeneration;
    struct BoundObject {
        SymbolId symbol;
        KvlHandle object;
    } boundObjects[16];
    // The texts `value` compiled lately, kept as the scripts they built
    // (expression_cache.h); null until the first is kept.
    struct ExpressionCache *expressionCache;
    // Names that calls from outside found in a context's name hash, by the
    // hash and the symbol: a name keeps its index while its context lives
    // (names are only added), and the table is cleared when a context goes.
    struct FoundName {
        KvlHandle nameHash;
        SymbolId symbol;
        int32_t index;
    } foundNames[16];
};

// The bindings of calls by name to global objects stop holding.
void InvalidateObjectBindings(ScriptEngineState *state);

// An execution context: the value layer's record first, so that a
// ValueContext* and an ExecContext* are the same address.
enum : int32_t {
    kExecValueStackBytes = 4000,
    kSlot = static_cast<int32_t>(sizeof(ScriptValue)),
    // A CallFrame on the stack, rounded to whole slots.
    kFrameBytes =
        static_cast<int32_t>((sizeof(CallFrame) + sizeof(ScriptValue) - 1) / sizeof(ScriptValue) * sizeof(ScriptValue)),
    // Past this many nested activations a call raises error 112, well before
    // the value stack or the native stack of re-entered runs is at risk.
    kMaxCallDepth = 2000,
};

// Where an activation that the translated loop entered itself returns to
// in it: the caller's next instruction and that instruction's dispatch
// target.
struct LoopReturn {
    const void *instruction;
    const void *target;
};

struct ExecContext {
    ValueContext values; // its links put the context in the engine's list, newest first
    ExecContextHolder *holder;
    ExecContextHolder *servingHolder;

    ScriptContextEntry current; // copy of the current script context's words
    int32_t currentIndex;       // -1 when none

    CallFrame frame; // the running activation
    int32_t runningMode;

    KvlHandle tellTarget;
    int32_t tellMarker;

    LineHookFn lineHook;
    int32_t lastLine;

    KvlHandle pendingScript;
    int32_t pendingHandler;
    KvlHandle pendingReceiver;
    KvlHandle pendingInstance; // a child the pending call's activation holds (script_objects.h)
    int32_t nameIndex;         // the name entry a call resolves

    int32_t builtinFixed;

    int32_t playCapacity, playOldest, playNext;
    KvlHandle playRing; // GrowArray of PlayEntry
    KvlHandle playPendingName;
    int32_t playPendingFrame;
    // Bytecode runs of this context in progress on the native stack: a
    // handler can be left suspended for a `play` return only by the
    // outermost one, with nothing native above its activations.
    int32_t runDepth;

    int32_t continuation; // '\' or -1
    int32_t lastGuardedChannel;
    int32_t pendingOpcode; // -1 none
    int32_t depth;         // activations on the stack

    // The abort poll's pacing (see AbortPollDue): how many of the next polls
    // the hook said would answer 0 without looking, which the interpreter
    // counts off itself; and whether the last poll that answered 0 ran
    // nothing but the poll (no host code, no script), so that the loop may go
    // on with the registers it holds.
    int32_t pollQuiet;
    int32_t pollCalm;
    int32_t (*pollQuietFrom)(ExecContext *context); // the hook that said so (null: there was none)
    int32_t (*pollQuietly)(ExecContext *context);   // its quiet form, taken with it (null: none)

    KvlHandle ownedObject;
    ScriptValue ownedValue;

    // By depth: where the activation at that depth returns to, when the
    // translated loop entered it (only that loop writes and reads these).
    LoopReturn loopReturns[kMaxCallDepth + 1];
};

inline ExecContext *ExecOf(ValueContext *v) { return reinterpret_cast<ExecContext *>(v); }
inline ScriptEngineState *EngineOf(ExecContext *c) { return c->holder != nullptr ? c->holder->engine : nullptr; }

// ---- Engine life ----------------------------------------------------------------
// All answer 1 on success and 0 on failure, leaving nothing half made.
int32_t StartScriptEngine(ScriptEngineState *state, struct ScriptSession *session);
int32_t SetUpScriptEngine(ScriptEngineState *state);
void ShutdownScriptEngine(ExecContext *context);
void ReleaseRuntimeTables(ScriptEngineState *state);
void ClearScriptEngineState(ScriptEngineState *state);
void ReleaseGlobalObjectValues(ExecContext *context, KvlHandle table);

// ---- Execution contexts --------------------------------------------------------
int32_t CreateExecContext(ExecContextHolder *holder, ScriptEngineState *state, void *owner);
void DestroyExecContext(ExecContextHolder *holder);
void SetTheResult(ExecContext *context, ScriptValue value); // handed over

// ---- Built-in registration -------------------------------------------------------
// Adds the records of a table under their names, in order; a later name
// replaces an earlier one. 1, or 0 when memory runs out.
int32_t RegisterBuiltins(ScriptEngineState *state, const BuiltinSpec *specs, int32_t count);
BuiltinRecord *BuiltinRecordAt(ScriptEngineState *state, int32_t index);
int32_t FindBuiltin(ScriptEngineState *state, SymbolId symbol); // record index or -1
// Rises with every registration of any engine: a copy of a record taken at
// one count is the record its name finds while the count stays.
extern uint32_t g_builtinRegistrations;

// ---- Callbacks -----------------------------------------------------------------
int32_t OnRuntimeError(ExecContext *context);
int32_t AbortCheck(ExecContext *context);
// The abort poll of a call, a return or a backward jump, at the cost of a
// counter: true when AbortCheck is to ask the hook, false while the hook
// said this poll would answer 0 without looking (or there is none), and
// false when its quiet form made the poll (pollUserAbortQuietly, which
// AbortCheck takes with the hook), so that the caller writes nothing back
// for it. A hook that knows it may set, when it answers 0,
// context->pollQuiet to the number of its next calls that would answer 0 at
// once (counting them as made), and context->pollCalm to 1 when it ran
// nothing else; AbortCheck clears both before it asks.
int32_t QuietAbortLook(ExecContext *context); // 1 when the quiet form made the poll
inline bool AbortPollDue(ExecContext *context) {
    if (--context->pollQuiet >= 0) [[likely]]
        return false;
    return QuietAbortLook(context) == 0;
}

// ---- Engine properties ---------------------------------------------------------
void EnginePropertyAccess(ExecContext *context, int isSet, SymbolId property, ScriptValue *value);

// ---- Coercions -----------------------------------------------------------------
int ValueToNumber(ExecContext *context, ScriptValue *value);
int BothNumbers(ExecContext *context, ScriptValue *a, ScriptValue *b);
void ValueToStringInPlace(ExecContext *context, ScriptValue *value);
uint32_t CoerceToInteger(ExecContext *context, ScriptValue *value);

// ---- Character services ---------------------------------------------------------
void InitDoubleByteFlags(ScriptEngineState *state);
int32_t ScriptBlankChar(void); // 194 with double-byte text, else 172
int32_t DoubleByteText(void);
