/*
 * Gives the host its way into the script engine: compiling and evaluating texts, running handlers,
 * sending messages, and working with lists, objects and event scripts. Texts pass through
 * CompileScript in a chosen script context. A message pushes its arguments, lets the context or
 * object resolve it, and runs the call if one is left pending. These paths share the accumulator,
 * value stack, interpreter state and current context slot of one ExecContext, so nested
 * evaluations and calls have to save and restore what they change. Context and script numbers
 * count from 1 for the host and from 0 inside the engine.
 */
#include "parlo/engine/script_api.h"

#include <cstring>

#include "parlo/engine/compiler.h"
#include "parlo/engine/expression_cache.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/lexer.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

// Passed on as symbol ids without interning, so these numbers must agree with the ids the symbol
// table gives these names.
enum : SymbolId {
    kSymRunPropertyDialog = 263,
    kSymGetPropertyDescriptionList = 264,
    kSymGetBehaviorDescription = 265,
    kSymGetBehaviorTooltip = 266,
    kSymDefault = 267,
};

// Marks a count word whose caller expects a value: two arguments give 0x80000002 for a function
// call and 2 for a plain one.
enum : uint32_t { kFunctionBit = 0x80000000u };

// Codes 1..25 have an event-table slot; 26..28 are found by their names.
const char *const kEventNames[kEventCodeCount] = {
    nullptr,        "mouseDown",      "mouseUp",        "keyDown",          "keyUp",
    "timeout",      "prepareFrame",   "mouseStillDown", "mouseEnter",       "mouseLeave",
    "mouseWithin",  "idle",           "startMovie",     "stopMovie",        "stepMovie",
    "enterFrame",   "exitFrame",      "activateWindow", "deactivateWindow", "closeWindow",
    "openWindow",   "moveWindow",     "zoomWindow",     "resizeWindow",     "rightMouseDown",
    "rightMouseUp", "mouseUpOutSide", "beginSprite",    "endSprite",
};

// Interns the names on first use and keeps them for all contexts. Code 0 has a null name, so the
// loop starts at 1; a code out of range gives 0, which callers take as no event.
SymbolId EventSymbol(int32_t code) {
    static SymbolId symbols[kEventCodeCount];
    static bool made = false;
    if (!made) {
        symbols[0] = 0;
        for (int32_t i = 1; i < kEventCodeCount; ++i) symbols[i] = InternCName(kEventNames[i]);
        made = true;
    }
    return code >= 1 && code < kEventCodeCount ? symbols[code] : 0;
}

// Host-started runs step under the line hook while tracing is on.
int32_t TraceRunMode(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr && state->traceFlag != 0 ? kStateTrace : kStateRun;
}

// The script a compilation just installed is held by its context entry
// alone. A temporary script's entry keeps no reference: the run that enters
// it holds the only one, so the script goes as soon as that run ends.
void DropEntryReference(KvlHandle script) {
    if (script != nullptr && (ScriptOf(script)->flags & kScriptTemporary) != 0 && ScriptOf(script)->object.refCount > 0)
        --ScriptOf(script)->object.refCount;
}

void ReleaseTemporary(ExecContext *context, KvlHandle script) {
    if (script == nullptr) return;
    // The count can already be zero, since a temporary script's entry may hold no reference;
    // setting it to 1 gives the release exactly one to take.
    if (ScriptOf(script)->object.refCount <= 0) ScriptOf(script)->object.refCount = 1;
    ReleaseCompiledScript(context, script);
}

// A run reports its runtime error and clears the number before it returns;
// the sending operations hand that number back to their caller, so they
// watch the report while their run lasts. Watches nest with the runs.
struct ErrorWatch {
    // The callback that was installed before any watch; null when there was none.
    int32_t (*previous)(ExecContext *context);
    int32_t seen;
    // The watch of the run this one is nested in; gWatch points at the innermost.
    ErrorWatch *outer;
};
ErrorWatch *gWatch = nullptr;

int32_t WatchRuntimeError(ExecContext *context) {
    ErrorWatch *w = gWatch;
    if (w == nullptr) return 1;
    // Only the first number is kept, so an error raised later in the same run does not hide the
    // cause.
    if (w->seen == 0) w->seen = context->values.errorNumber;
    // The report still goes on to the callback the watch displaced, and its answer is returned;
    // without one the answer is 1.
    return w->previous != nullptr ? w->previous(context) : 1;
}

// RunHandlerGuarded on the pending call, answering the error it reported.
// A caller that does not ask for the error (reported null) needs no watch:
// the report reaches the engine's callback the same way without it.
int32_t RunPendingWatched(ExecContext *context, int32_t *finalState, int32_t *reported) {
    if (reported == nullptr) return RunHandlerGuarded(context, kEnterPending, nullptr, 0, finalState);
    ScriptEngineState *state = EngineOf(context);
    ErrorWatch w{state->onRuntimeError, 0, gWatch};
    // Inside another watched run the installed callback is WatchRuntimeError itself. Keeping that
    // as previous would make it call itself without end, so the outer watch's own previous is
    // taken.
    if (w.previous == WatchRuntimeError) w.previous = gWatch != nullptr ? gWatch->previous : nullptr;
    gWatch = &w;
    state->onRuntimeError = WatchRuntimeError;
    int32_t answer = RunHandlerGuarded(context, kEnterPending, nullptr, 0, finalState);
    // A nested run leaves the watch installed for the outer run; the outermost puts the displaced
    // callback back.
    state->onRuntimeError = w.outer != nullptr ? WatchRuntimeError : w.previous;
    gWatch = w.outer;
    *reported = w.seen != 0 ? w.seen : context->values.errorNumber;
    return answer;
}

// Arguments, then the count word, as a compiled call leaves them.
// The stack grows once for all of them (a failed growth raised error 2 and
// pushed nothing).
int32_t PushCallArguments(ExecContext *context, int32_t count, const ScriptValue *arguments, bool function) {
    ValueContext *v = &context->values;
    const int32_t n = count < 0 ? 0 : count;
    // Bounds n so that (n + 1) * kSlot cannot overflow.
    if (n > INT32_MAX / kSlot - 1) return 0;
    const int32_t bytes = (n + 1) * kSlot;
    if ((v->stack == nullptr || v->stackTop + bytes >= v->stackCapacity) && !GrowValueStack(v, bytes)) return 0;
    // Taken only after the growth, which may move the stack's block. With two arguments, slot 0
    // receives the old accumulator, slots 1 and 2 the arguments, and the accumulator becomes the
    // count word.
    auto *slots = reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) + v->stackTop);
    slots[0] = v->accumulator;
    for (int32_t i = 0; i < n; ++i) {
        ScriptValue argument = arguments != nullptr ? arguments[i] : VoidValue();
        // The stack owns a reference of its own; the caller keeps the ones it passed in.
        RetainValue(v, &argument);
        slots[i + 1] = argument;
    }
    v->stackTop += (n + 1) * kSlot;
    uint32_t word = static_cast<uint32_t>(n) | (function ? kFunctionBit : 0u);
    v->accumulator = IntegerValue(static_cast<int32_t>(word));
    return 1;
}

// Takes the arguments and the count word off again: count + 1 pops.
void PopCallArguments(ExecContext *context, int32_t count) {
    if (count < 0) return;
    // For two arguments, three pops discard the count word and both arguments and bring the saved
    // accumulator back.
    for (int32_t i = 0; i <= count; ++i) PopAccumulator(&context->values);
}

// Symbol ids below kTokFirstName are keywords and punctuation, so only ids from there on can name
// something.
bool IsNameToken(const ScriptValue &t) { return t.type == kValueSymbol && ValueInt(t) >= kTokFirstName; }

// A string token becomes the symbol of its text; other tokens stay.
void TokenToSymbol(ExecContext *context, ScriptValue *token) {
    if (ValueIsString(token->type)) ValueToSymbolInPlace(&context->values, token);
}

// The first token of a text (its characters, not a handle).
ScriptValue FirstToken(ExecContext *context, TextCursor *cursor) {
    // The cursor's own tokens are released here, but the returned token is the caller's to
    // release.
    LexerSettings lex = LexerSettingsOf(context);
    ScriptValue token = NullValue();
    ReadToken(lex, cursor, 0, &token);
    ReleaseCursorTokens(&context->values, cursor);
    return token;
}

// Runs a handler of a host-started event in the trace-flag mode.
int32_t RunEventHandler(ExecContext *context, KvlHandle script, int32_t handler) {
    if (script == nullptr || HandlerRecordAt(script, handler) == nullptr) return 0;
    return RunHandlerGuarded(context, TraceRunMode(context), script, handler, nullptr);
}

// The name index a context's event cache gives for a code, -1 none.
int32_t CachedEventName(const ScriptContextEntry *entry, int32_t code) {
    if (entry == nullptr || entry->block == nullptr || code < 1 || code > kEventCount) return -1;
    return BlockHeader(entry->block)->eventCache[code - 1];
}

// Evaluates the pending expression call that CompileTextForRun left, as
// the message window does: the value is left in *value (the caller owns
// it), the stack as it was. 0 when the run ended in an error.
int32_t RunPendingExpression(ExecContext *context, ScriptValue *value) {
    ValueContext *v = &context->values;
    *value = VoidValue();
    // Saves the accumulator on the stack for the length of the call. If that fails the pending
    // state must go as well, or the call would stay pending without its count word.
    if (PushAccumulator(v) == nullptr) {
        context->values.state = kStateRun;
        return 0;
    }
    v->accumulator = IntegerValue(static_cast<int32_t>(kFunctionBit));
    RunBytecode(context, kEnterPending, nullptr, 0);
    int32_t ok = v->state != kStateError ? 1 : 0;
    if (ok) {
        *value = v->accumulator;
        // The value now belongs to the caller; a null accumulator leaves the pop below nothing to
        // release.
        v->accumulator = NullValue();
    }
    // The expression's value (or the void an error left) goes; the
    // accumulator pushed before the call comes back.
    PopAccumulator(v);
    return ok;
}

} // namespace

// ---- Compiling and evaluating texts ------------------------------------------------

KvlHandle CompileScriptText(ExecContext *context, int32_t contextNumber, KvlHandle text, int32_t kindWord,
                            int32_t memberRef) {
    // The low byte of kindWord chooses the compile flags and bit 8 adds kScriptKeepsText: 0x103
    // gives kind 3 with flags 0x2 and its text kept. Context numbers count from 1, so 0 and below
    // are refused.
    if (context == nullptr || contextNumber <= 0 || text == nullptr) return nullptr;
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || ScriptContextAt(state, contextNumber - 1) == nullptr) return nullptr;
    SymbolId keyword = kKwOn;
    uint32_t flags = 0;
    switch (kindWord & 0xFF) {
    case 0:
        keyword = -1;
        flags = 0x85;
        break;
    case 1: flags = 0x604; break;
    case 3: flags = 0x2; break;
    case 5: flags = 0x803; break;
    case 6:
        keyword = -1;
        flags = 0x89;
        break;
    default: break;
    }
    if (((kindWord >> 8) & 1) != 0) flags |= kScriptKeepsText;
    context->values.decimalPoint = '.';
    context->continuation = '\\';
    // A compilation works in the current context, so the wanted one is made current for its
    // duration and the earlier slot restored afterwards.
    int32_t saved = context->currentIndex;
    if (saved != contextNumber - 1) SetCurrentContextSlot(context, contextNumber - 1);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    KvlHandle script = nullptr;
    CompileScript(context, &cursor, keyword, flags, 0, memberRef, &script);
    if (saved != context->currentIndex) SetCurrentContextSlot(context, saved);
    // A lasting script comes back with a reference for the caller. A temporary one does not, which
    // is why RunWindowStatements ends with ReleaseTemporary, which copes with a count of zero.
    if (script != nullptr && (ScriptOf(script)->flags & kScriptTemporary) == 0) RetainCompiledScript(context, script);
    return script;
}

namespace {

// The text's one handler becomes the pending call.
void MakeTextPending(ExecContext *context, KvlHandle script) {
    // Nothing runs here: the state and the pending fields only tell the next entry with
    // kEnterPending to start handler 0, with no receiver.
    DropEntryReference(script);
    context->pendingScript = script;
    context->pendingHandler = 0;
    context->pendingReceiver = nullptr;
    context->values.state = kStateCallPending;
}

} // namespace

// Answers 1 with the call pending and not yet run; RunPendingExpression shows the steps that must
// follow: save the accumulator, set the count word, enter the run.
int32_t CompileTextForRun(ExecContext *context, uint32_t flags, KvlHandle text) {
    flags |= uint32_t{kScriptTemporary} | kCompileFromValue | kCompileNewNamesByName;
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    KvlHandle script = nullptr;
    CompileScript(context, &cursor, -1, flags, 0, 0, &script);
    if (script == nullptr) {
        // The compiler told of its error; a statement text stops silently.
        if ((flags & kCompileExpression) == 0) RaiseError(&context->values, kRuntimeErrorUnnumbered);
        return 0;
    }
    MakeTextPending(context, script);
    return 1;
}

// Works like CompileTextForRun but looks the text up among the kept expressions first, so a text
// evaluated repeatedly is compiled once while it is kept. Either way the script that runs is a
// temporary of its own.
int32_t CompileValueTextForRun(ExecContext *context, KvlHandle text) {
    const uint32_t flags =
        uint32_t{kScriptHidden} | kCompileExpression | kScriptTemporary | kCompileFromValue | kCompileNewNamesByName;
    ScriptEngineState *state = EngineOf(context);
    const ExpressionKey key = ExpressionKeyOf(context, text);
    KvlHandle script = nullptr;
    // The kept handle is not run itself: a run uses up its temporary script, so it gets a
    // duplicate.
    if (KvlHandle kept = FindKeptExpression(state, key); kept != nullptr) {
        // A copy of what the compilation built, added as the compilation adds it.
        script = KvlDuplicateHandle(kept);
        if (script != nullptr && InstallCompiledScript(context, script) < 0) {
            DiscardCompiledScript(context, script);
            script = nullptr;
        }
    }
    // Reached on a miss, a failed duplicate or a failed install, so trouble with the kept copy
    // costs only time.
    if (script == nullptr) {
        KvlHandle built = nullptr;
        CompileOptions options{};
        // Asks the compilation for a separate copy of what it built; that copy is handed to
        // KeepExpression on success and disposed of here on failure.
        options.builtCopy = &built;
        TextCursor cursor;
        InitTextCursorOnHandle(&cursor, text);
        CompileScript(context, &cursor, -1, flags, 0, 0, &script, &options);
        // Only a text that compiled is kept: one that did not is compiled
        // (and reported) again each time.
        if (script != nullptr) KeepExpression(state, key, built);
        else KvlDisposeHandle(built);
    }
    if (script == nullptr) return 0;
    MakeTextPending(context, script);
    return 1;
}

int32_t EvaluateMessageText(ExecContext *context, KvlHandle text, KvlHandle *out) {
    // Cleared first, so it is null after a failed compilation or run; the answer is 1 when the
    // expression ran without error.
    if (out != nullptr) *out = nullptr;
    if (context == nullptr) return 0;
    // Debugging would be switched off around the evaluation; the engine has no debugger.
    int32_t savedState = context->values.state;
    int32_t savedIndex = context->currentIndex;
    if (!CompileTextForRun(context, uint32_t{kScriptHidden} | kCompileExpression, text)) {
        // A text that does not compile must not leave its error behind for the run this evaluation
        // was called from.
        context->values.errorNumber = 0;
        context->values.state = savedState;
        return 0;
    }
    ScriptValue value;
    int32_t ok = RunPendingExpression(context, &value);
    // Converted before the value is released, since the text is made from it.
    if (ok && out != nullptr) *out = ValueToTextHandle(&context->values, &value, nullptr);
    ReleaseValue(&context->values, value);
    context->values.state = savedState;
    if (savedIndex != context->currentIndex) SetCurrentContextSlot(context, savedIndex);
    return ok;
}

int32_t RunWindowStatements(ExecContext *context, int32_t contextNumber, KvlHandle text) {
    // Kind 0 keeps its text (a runtime error shows the line) and is temporary.
    KvlHandle script = CompileScriptText(context, contextNumber, text, 0, 0);
    // From here the answer is 1, whether or not the run of the statements ends in an error.
    if (script == nullptr) return 0;
    // Event code 0 selects handler 0 directly, with no look at the event table.
    RunScriptEventHandler(context, script, 0);
    ReleaseTemporary(context, script);
    return 1;
}

int32_t AddWindowHandlers(ExecContext *context, int32_t contextNumber, KvlHandle text) {
    if (context == nullptr || contextNumber <= 0 || text == nullptr) return 0;
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || ScriptContextAt(state, contextNumber - 1) == nullptr) return 0;
    int32_t saved = context->currentIndex;
    if (saved != contextNumber - 1) SetCurrentContextSlot(context, contextNumber - 1);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    KvlHandle script = nullptr;
    // A movie script's bindings, kept by the context's entry alone; temporary
    // and keeping its text, so that no save writes it.
    CompileScript(context, &cursor, kKwOn, uint32_t{kScriptMovie} | kScriptTemporary | kScriptKeepsText, 0, 0, &script);
    if (saved != context->currentIndex && ScriptContextAt(state, saved) != nullptr)
        SetCurrentContextSlot(context, saved);
    return script != nullptr ? 1 : 0;
}

int32_t RunAssignmentText(ExecContext *context, KvlHandle nameText, KvlHandle expressionText) {
    if (context == nullptr || nameText == nullptr) return 0;
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, nameText);
    ScriptValue name = FirstToken(context, &cursor);
    if (!IsNameToken(name)) {
        ReleaseValue(&context->values, name);
        return 0;
    }
    int32_t nameIndex = InternNameInContext(context, ValueInt(name), 0);
    if (nameIndex < 0) return 0;
    int32_t savedState = context->values.state;
    int32_t savedIndex = context->currentIndex;
    if (!CompileTextForRun(context, kCompileExpression, expressionText)) {
        context->values.errorNumber = 0;
        context->values.state = savedState;
        return 0;
    }
    ScriptValue value;
    int32_t ok = RunPendingExpression(context, &value);
    context->values.state = savedState;
    if (savedIndex != context->currentIndex) SetCurrentContextSlot(context, savedIndex);
    if (!ok) {
        ReleaseValue(&context->values, value);
        return 0;
    }
    // Looked up after the expression has run, so no pointer into variable storage is held while
    // script code may change it.
    ScriptValue *slot = VariableByName(context, nameIndex, 0, 1);
    if (slot == nullptr) {
        ReleaseValue(&context->values, value);
        return 0;
    }
    // The variable takes over the value's reference without a retain. The old value is released
    // last, so the slot never holds a released one.
    ScriptValue old = *slot;
    *slot = value;
    ReleaseValue(&context->values, old);
    return 1;
}

KvlHandle EvaluateText(ExecContext *context, KvlHandle text) {
    if (context == nullptr || text == nullptr) return nullptr;
    ScriptEngineState *state = EngineOf(context);
    int32_t saved = context->currentIndex;
    // Slot 0 is the default; when the hooks know a first cast library, its context is used. A hook
    // answer of 3 means slot 2, and an answer of 0 keeps the default.
    int32_t index = 0;
    if (state->hooks.castLibScriptContext != nullptr && state->hooks.castLibCount != nullptr &&
        state->hooks.castLibCount(context) > 0) {
        int32_t first = state->hooks.castLibScriptContext(context, 1) - 1;
        if (first >= 0) index = first;
    }
    if (ScriptContextAt(state, index) == nullptr) return nullptr;
    SetCurrentContextSlot(context, index);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    KvlHandle script = nullptr;
    CompileScript(context, &cursor, -1,
                  uint32_t{kScriptHidden} | kScriptTemporary | kCompileExpression | kScriptNewNamesGlobal, 0, 0,
                  &script);
    if (script != nullptr) {
        RunHandlerGuarded(context, TraceRunMode(context), script, 0, nullptr);
        ReleaseTemporary(context, script);
    }
    // The value is read from the context's result, not the accumulator, and moved out so that its
    // reference has one owner.
    ScriptValue result = context->values.result;
    context->values.result = VoidValue();
    if (ScriptContextAt(state, saved) != nullptr && saved != context->currentIndex)
        SetCurrentContextSlot(context, saved);
    // Only a property list is handed back, together with its reference; a value of another type is
    // released and gives null.
    if (IsPropList(&result)) return ValueHandle(result);
    ReleaseValue(&context->values, result);
    return nullptr;
}

// ---- Running handlers and sending messages -------------------------------------------

int32_t RunScriptEventHandler(ExecContext *context, KvlHandle script, int32_t eventCode) {
    if (context == nullptr || script == nullptr) return 0;
    int32_t handler = -1;
    // Zero and negative codes are handler indexes: 0 runs handler 0, -2 runs handler 2. Codes up
    // to kEventCount use the script's event table, and the rest below kEventCodeCount a search by
    // name.
    if (eventCode <= 0) {
        handler = -eventCode;
    } else if (eventCode <= kEventCount) {
        CompiledScript *s = ScriptOf(script);
        // Code 3 tests mask bit 2 and reads the four bytes at eventOffset + 8. The count is
        // checked too, so a shorter table is not read past its end.
        if ((s->eventMask & (1u << (eventCode - 1))) == 0 || s->eventCount < eventCode) return 0;
        std::memcpy(&handler, ScriptBytes(script) + s->eventOffset + 4 * (eventCode - 1), 4);
    } else if (eventCode < kEventCodeCount) {
        handler = FindScriptHandler(context, script, EventSymbol(eventCode));
    }
    if (handler < 0) return 0;
    return RunEventHandler(context, script, handler);
}

int32_t FindContextEventHandler(ExecContext *context, int32_t contextNumber, int32_t eventCode) {
    // Runs the handler as well as finding it, and answers the run's result.
    if (context == nullptr || contextNumber <= 0) return 0;
    ScriptEngineState *state = EngineOf(context);
    int32_t index = contextNumber - 1;
    ScriptContextEntry *entry = ScriptContextAt(state, index);
    if (entry == nullptr || entry->block == nullptr) return 0;
    // Codes from 26 on get no cached name in either context, so they end with 0.
    int32_t nameIndex = eventCode < 26 ? CachedEventName(entry, eventCode) : -1;
    if (nameIndex < 0) {
        // The fallback is a single step to one other context, taken only when this one's cache has
        // no name for the event; a name found but bound to no script ends the search below.
        index = BlockHeader(entry->block)->fallbackIndex;
        if (index < 0) return 0;
        entry = ScriptContextAt(state, index);
        nameIndex = eventCode < 26 ? CachedEventName(entry, eventCode) : -1;
        if (nameIndex < 0) return 0;
    }
    // The entry found above answers for the script too (events come often).
    NameEntry *e = NameEntryAt(entry, nameIndex); // null past the table's end
    if (e == nullptr || e->scriptNumber < 0) return 0;
    const auto *held = static_cast<const ContextScriptEntry *>(GrowArrayAt(entry->block, e->scriptNumber));
    return RunEventHandler(context, held != nullptr ? held->script : nullptr, e->index);
}

// Whether a result is wanted decides two things that must agree: the function bit of the count
// word and the taking of the value from the accumulator at the end.
int32_t CallHandlerInScriptContext(ExecContext *context, int32_t contextNumber, SymbolId symbol, int32_t count,
                                   const ScriptValue *arguments, ScriptValue *result, int32_t *error) {
    if (error != nullptr) *error = 0;
    if (context == nullptr || contextNumber <= 0) return 0;
    const ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), contextNumber - 1);
    if (entry == nullptr) return 0;
    ValueContext *v = &context->values;
    int32_t stackBefore = v->stackTop;
    if (!PushCallArguments(context, count, arguments, result != nullptr)) {
        while (v->stackTop > stackBefore) PopAccumulator(v);
        return 0;
    }
    int32_t savedIndex = context->currentIndex;
    int32_t savedState = v->state;
    int32_t answer = 0;
    // The pushes grow the value stack, never the list the entry lies in.
    if (TryContextHandlerIn(context, entry, contextNumber - 1, symbol)) {
        // A call the lookup left pending is run here; otherwise it was served at once and its
        // value is already in the accumulator.
        if (v->state == kStateCallPending) {
            int32_t final = 0, reported = 0;
            answer = RunPendingWatched(context, &final, error != nullptr ? &reported : nullptr);
            // The watched number is passed on only when the run ended in the error state, so an
            // error that the run got over is not reported.
            if (final == kStateError && error != nullptr) *error = reported;
            if (final == kStateLeave) {
                // The handler waits for its `play` return with its activation on
                // the stack; a result cannot wait, so then the activation goes
                // and the run that called this unwinds.
                if (result == nullptr) {
                    v->state = savedState;
                    return answer;
                }
                DropSuspendedActivation(context);
                // Restored below in place of the earlier state, so the interpreter that called
                // this unwinds as well.
                savedState = kStateUnwind;
            }
        } else {
            answer = 1;
        }
        // Moves the value out, then pops the null left behind, which brings back the accumulator
        // PushCallArguments saved.
        if (result != nullptr) {
            *result = v->accumulator;
            v->accumulator = NullValue();
            PopAccumulator(v);
        }
    } else {
        // Nothing answered to the symbol, so the pushed arguments and count word are still there
        // to take off.
        PopCallArguments(context, count);
    }
    v->state = savedState;
    if (savedIndex != context->currentIndex && ScriptContextAt(EngineOf(context), savedIndex) != nullptr)
        SetCurrentContextSlot(context, savedIndex);
    return answer;
}

int32_t FindHandlerByName(ExecContext *context, int32_t contextNumber, const uint8_t *name, KvlHandle *script,
                          int32_t *handler, int32_t *startLine) {
    if (context == nullptr || contextNumber <= 0 || name == nullptr) return 0;
    ScriptEngineState *state = EngineOf(context);
    if (ScriptContextAt(state, contextNumber - 1) == nullptr) return 0;
    // The context stays current after the call, unlike in the functions that save the index and
    // restore it.
    SetCurrentContextSlot(context, contextNumber - 1);
    TextCursor cursor;
    InitTextCursorOnPascal(&cursor, name);
    ScriptValue token = FirstToken(context, &cursor);
    if (!IsNameToken(token)) {
        ReleaseValue(&context->values, token);
        return 0;
    }
    int32_t nameIndex = InternNameInContext(context, ValueInt(token), 0);
    if (nameIndex < 0) return 0;
    NameEntry *e = NameEntryAt(&context->current, nameIndex);
    if (e == nullptr) return 0;
    // Written before the binding is checked, so *handler can hold an index although the answer is
    // 0.
    if (handler != nullptr) *handler = e->index;
    if (e->scriptNumber < 0) return 0;
    KvlHandle found = ContextScript(context, e->scriptNumber);
    HandlerRecord *r = found != nullptr ? HandlerRecordAt(found, e->index) : nullptr;
    if (r == nullptr) return 0;
    if (script != nullptr) *script = found;
    if (startLine != nullptr) *startLine = r->startLine;
    return 1;
}

int32_t SendMessageToObject(ExecContext *context, KvlHandle object, SymbolId symbol, int32_t count,
                            const ScriptValue *arguments, ScriptValue *result, int32_t *error) {
    if (error != nullptr) *error = 0;
    if (context == nullptr || object == nullptr) return 0;
    ValueContext *v = &context->values;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->callMethod == nullptr) return 0;
    int32_t stackBefore = v->stackTop;
    if (!PushCallArguments(context, count, arguments, result != nullptr)) {
        while (v->stackTop > stackBefore) PopAccumulator(v);
        return 0;
    }
    int32_t savedState = v->state;
    // The message may drop the last other reference to the object.
    ++ObjectHeaderOf(object)->refCount;
    // The extra reference covers callMethod alone and is given back before a pending call is run.
    int taken = m->callMethod(v, object, symbol);
    ReleaseObjectBlock(v, object);
    if (error != nullptr) *error = v->errorNumber;
    // A refusal and an error end alike, with the arguments taken off and the earlier state back;
    // the caller tells them apart by *error.
    if (taken == 0 || v->errorNumber != 0 || v->state == kStateError) {
        PopCallArguments(context, count);
        v->state = savedState;
        return 0;
    }
    int32_t answer = 1;
    int32_t restore = savedState;
    // When callMethod served the message itself, answer stays 1 and the accumulator already holds
    // the value.
    if (v->state == kStateCallPending) {
        int32_t final = 0, reported = 0;
        answer = RunPendingWatched(context, &final, error != nullptr ? &reported : nullptr);
        if (final == kStateError && error != nullptr) *error = reported;
        if (final == kStateLeave) {
            if (result == nullptr) {
                // The handler waits for its `play` return with its activation on the stack.
                v->state = savedState;
                return answer;
            }
            // A result cannot wait: the activation goes and the calling run unwinds.
            DropSuspendedActivation(context);
            restore = kStateUnwind;
        }
    }
    if (result != nullptr) {
        *result = v->accumulator;
        v->accumulator = NullValue();
        PopAccumulator(v);
    }
    v->state = restore;
    return answer;
}

int32_t SendEventToScriptObject(ExecContext *context, KvlHandle object, int32_t eventCode) {
    SymbolId symbol = EventSymbol(eventCode);
    if (symbol == 0) return 0;
    // Passed as the only argument. It is borrowed: PushCallArguments retains the copy that goes on
    // the stack.
    ScriptValue self = ObjectValue(object);
    int32_t error = 0;
    int32_t taken = SendMessageToObject(context, object, symbol, 1, &self, nullptr, &error);
    // A handler that failed counts as having taken the event, so 0 means the object had no answer
    // and raised no error.
    return taken != 0 || error != 0 ? 1 : 0;
}

int32_t SendMessageRecord(ExecContext *context, KvlHandle object, ScriptMessageRecord *message, ScriptValue *result,
                          int32_t *error) {
    int32_t localError = 0;
    if (error == nullptr) error = &localError;
    *error = 0;
    if (message == nullptr || message->count < 1 || message->arguments == nullptr) return 0;
    // Slot 0 is reserved for the receiver, hence the minimum count of 1. It is lent for the call
    // only and cleared afterwards, so the record keeps no uncounted reference.
    message->arguments[0] = ObjectValue(object);
    int32_t taken =
        SendMessageToObject(context, object, message->symbol, message->count, message->arguments, result, error);
    message->arguments[0] = NullValue();
    return taken != 0 || *error != 0 ? 1 : 0;
}

SymbolId EventCodeToSymbol(ExecContext *, int32_t code) {
    // Narrower than EventSymbol: the codes above kEventCount, found by name only, give 0 here.
    return code >= 1 && code <= kEventCount ? EventSymbol(code) : 0;
}

KvlHandle GetTheResultText(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ScriptValue copy = context->values.result;
    if (copy.type == kValueVoid || copy.type == kValueNull) return nullptr;
    // The conversion works in place and may use up the copy's reference, so retaining leaves the
    // context's result as it was.
    RetainValue(&context->values, &copy);
    ValueToStringInPlace(context, &copy);
    if (!ValueIsString(copy.type)) {
        ReleaseValue(&context->values, copy);
        return nullptr;
    }
    return StringValueDetach(&context->values, &copy);
}

// ---- Behaviour services -----------------------------------------------------------------

ScriptValue GetPropertyDescriptionList(ExecContext *context, KvlHandle object) {
    ScriptValue self = ObjectValue(object);
    ScriptValue result = NullValue();
    int32_t error = 0;
    // The object is both receiver and only argument. A returned value belongs to the caller, who
    // must still check its type; no answer gives a null value.
    if (!SendMessageToObject(context, object, kSymGetPropertyDescriptionList, 1, &self, &result, &error))
        return NullValue();
    return result;
}

int32_t RunPropertyDialog(ExecContext *context, KvlHandle object, ScriptValue *value) {
    if (value == nullptr) return 0;
    ScriptValue arguments[2] = {ObjectValue(object), *value};
    ScriptValue result = NullValue();
    int32_t error = 0;
    int32_t taken = SendMessageToObject(context, object, kSymRunPropertyDialog, 2, arguments, &result, &error);
    // *value is replaced only when the handler answered without an error; otherwise it keeps what
    // the caller passed in.
    if (taken != 0 && error == 0) {
        *value = result;
        return 1;
    }
    if (context != nullptr) ReleaseValue(&context->values, result);
    return 0;
}

KvlHandle GetBehaviorText(ExecContext *context, KvlHandle object, int32_t which) {
    ScriptValue self = ObjectValue(object);
    ScriptValue result = NullValue();
    int32_t error = 0;
    SymbolId message = which > 0 ? kSymGetBehaviorDescription : kSymGetBehaviorTooltip;
    int32_t taken = SendMessageToObject(context, object, message, 1, &self, &result, &error);
    if (taken == 0 || error != 0) {
        if (context != nullptr) ReleaseValue(&context->values, result);
        return nullptr;
    }
    // A string is detached and becomes the caller's; another type goes through CheckStringValue,
    // is released and gives null.
    if (ValueIsString(result.type)) return StringValueDetach(&context->values, &result);
    CheckStringValue(&context->values, &result);
    ReleaseValue(&context->values, result);
    return nullptr;
}

KvlHandle BuildBehaviorDefaults(ExecContext *context, KvlHandle object) {
    // Turns the description's nested lists into one flat list: [#speed: [#default: 5, #min: 1]]
    // becomes [#speed: 5]. Entries whose key is no symbol, whose value is no property list or that
    // lack #default are left out.
    if (context == nullptr) return nullptr;
    ValueContext *v = &context->values;
    ScriptValue description = GetPropertyDescriptionList(context, object);
    if (!IsPropList(&description)) {
        ReleaseValue(v, description);
        return nullptr;
    }
    // Borrowed from description, which therefore may be released only after the loop.
    KvlHandle list = ValueHandle(description);
    KvlHandle defaults = HostNewPropList(context);
    if (defaults == nullptr) {
        ReleaseValue(v, description);
        return nullptr;
    }
    ScriptValue defaultKey = SymbolValue(kSymDefault);
    int32_t count = PropListCount(list);
    for (int32_t i = 1; i <= count; ++i) {
        ScriptValue key, value;
        // Hands over a reference to both key and value, so each turn releases both, used or not.
        HostPropListEntryAt(context, list, i, &key, &value);
        TokenToSymbol(context, &key);
        if (key.type == kValueSymbol && IsPropList(&value)) {
            ScriptValue fallback = VoidValue();
            if (PropListGetValue(v, ValueHandle(value), &defaultKey, &fallback)) {
                PropListSetProp(v, defaults, &key, &fallback, 1);
            }
            ReleaseValue(v, fallback);
        }
        ReleaseValue(v, key);
        ReleaseValue(v, value);
    }
    ReleaseValue(v, description);
    return defaults;
}

// Sets variables from a text such as [#speed: 5, #label: "x"] in two ways. A quick scan stores
// plain name and value pairs directly, without running a script; at the first thing it cannot read
// it gives up and the whole text is evaluated as an expression.
int32_t ApplyBehaviorInitializer(ExecContext *context, KvlHandle variableTable, KvlHandle text) {
    if (context == nullptr || text == nullptr) return 0;
    ValueContext *v = &context->values;
    // Kept locked while the cursor and the evaluation read its characters; each return from here
    // on unlocks it.
    KvlLockHandle(text);
    LexerSettings lex = LexerSettingsOf(context);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    auto next = [&]() {
        ScriptValue t = NullValue();
        ReadRawToken(lex, &cursor, &t);
        return t;
    };
    auto is = [](const ScriptValue &t, SymbolId id) { return t.type == kValueSymbol && ValueInt(t) == id; };
    int32_t answer = 0;
    ScriptValue token = next();
    // A text that does not open with a bracket is refused outright and never evaluated.
    if (!is(token, kTokLBracket)) {
        ReleaseValue(v, token);
        ReleaseCursorTokens(v, &cursor);
        KvlUnlockHandle(text);
        return 0;
    }
    bool fallback = false;
    for (;;) {
        token = next();
        // A colon in a name's place is the empty list [:], which sets nothing and succeeds.
        if (token.type == kValueNull || is(token, kTokRBracket) || is(token, kTokColon)) break;
        // Commas and hash signs are skipped where present, so pairs are accepted without them too.
        if (is(token, kTokComma)) token = next();
        if (is(token, kTokHash)) token = next();
        TokenToSymbol(context, &token);
        // In [#speed: 5 + 3] the scan has stored 5 when it meets the plus sign here; the
        // evaluation below then stores 8 over it.
        if (!IsNameToken(token)) {
            ReleaseValue(v, token);
            fallback = true;
            break;
        }
        SymbolId name = ValueInt(token);
        token = next();
        if (!is(token, kTokColon)) {
            ReleaseValue(v, token);
            fallback = true;
            break;
        }
        token = next();
        // A keyword or a punctuation mark (a minus sign, a bracket, `true`)
        // means the value is an expression: the whole text is evaluated.
        if (token.type == kValueNull || (token.type == kValueSymbol && ValueInt(token) < kTokFirstName)) {
            fallback = true;
            break;
        }
        if (variableTable != nullptr) SetTableVariable(context, variableTable, name, &token);
        ReleaseValue(v, token);
    }
    ReleaseCursorTokens(v, &cursor);
    if (!fallback) {
        KvlUnlockHandle(text);
        return 1;
    }
    // Starts over with the whole text, so pairs the scan already stored are stored again.
    KvlHandle list = EvaluateText(context, text);
    if (list != nullptr) {
        int32_t count = PropListCount(list);
        for (int32_t i = 1; i <= count; ++i) {
            ScriptValue key, value;
            HostPropListEntryAt(context, list, i, &key, &value);
            TokenToSymbol(context, &key);
            if (key.type == kValueSymbol && variableTable != nullptr)
                SetTableVariable(context, variableTable, ValueInt(key), &value);
            ReleaseValue(v, key);
            ReleaseValue(v, value);
        }
        ReleaseObjectBlock(v, list);
        answer = 1;
    } else {
        // Shows the text itself in the alert, up to a zero byte or 255 characters, which is what a
        // length byte can count. Without an alert hook the answer stays 0.
        PascalBuffer line;
        size_t n = KvlGetHandleSize(text);
        const char *chars = static_cast<const char *>(KvlHandleData(text));
        size_t length = 0;
        while (length < n && length < 255 && chars[length] != '\0') ++length;
        PascalFromBytes(line, chars, length);
        PascalBuffer empty;
        PascalSetEmpty(empty);
        ScriptEngineState *state = EngineOf(context);
        if (state != nullptr && state->hooks.showErrorAlert != nullptr)
            answer = state->hooks.showErrorAlert(context, nullptr, 110, line, empty);
    }
    KvlUnlockHandle(text);
    return answer;
}

// ---- Scripts and script contexts ----------------------------------------------------------

int32_t GetScriptHandlerCount(ExecContext *, KvlHandle script) {
    return script != nullptr ? ScriptOf(script)->handlerCount : 0;
}

void GetScriptHandlerInfo(ExecContext *context, KvlHandle script, int32_t index, uint8_t *name, int32_t *startLine,
                          int32_t *firstLine) {
    HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, index) : nullptr;
    if (r == nullptr) {
        if (name != nullptr) PascalSetEmpty(name);
        if (startLine != nullptr) *startLine = 0;
        return;
    }
    if (name != nullptr) {
        PascalBuffer text;
        PascalSetEmpty(text);
        // Name indexes belong to a context, so the script's own is used, not the current one.
        NameIndexText(context, ScriptOf(script)->contextIndex, r->nameIndex, text);
        // The caller's buffer holds 255 characters.
        size_t n = PascalLength(text);
        if (n > 255) n = 255;
        name[0] = static_cast<uint8_t>(n);
        std::memcpy(name + 1, text + 1, n);
    }
    if (startLine != nullptr) *startLine = r->startLine;
    if (firstLine != nullptr) *firstLine = r->firstLine;
}

int32_t ScriptHasProperties(ExecContext *, KvlHandle script) {
    return script != nullptr && ScriptOf(script)->propertyCount > 0 ? 1 : 0;
}

int32_t ScriptHandlesEventMask(ExecContext *, KvlHandle script, uint32_t mask) {
    // One matching bit is enough. Bit n - 1 stands for event n, so mask 0x6 asks about codes 2 and
    // 3.
    return script != nullptr && (ScriptOf(script)->eventMask & mask) != 0 ? 1 : 0;
}

uint32_t GetScriptEventMask(ExecContext *, KvlHandle script) {
    return script != nullptr ? ScriptOf(script)->eventMask : 0;
}

int32_t ScriptIsEmpty(ExecContext *, KvlHandle script) {
    if (script == nullptr) return 1;
    CompiledScript *s = ScriptOf(script);
    // A script without handlers still counts as not empty when it has the kScriptOwnsScripts flag.
    return s->handlerCount == 0 && (s->flags & kScriptOwnsScripts) == 0 ? 1 : 0;
}

int32_t GetScriptNumber(ExecContext *, KvlHandle script) {
    // Adds 1 to the engine's index so that 0 can mean no script; GetContextScript takes it off
    // again.
    return script != nullptr ? ScriptOf(script)->scriptNumber + 1 : 0;
}

KvlHandle GetContextScript(ExecContext *context, int32_t contextNumber, int32_t scriptNumber) {
    if (context == nullptr || contextNumber <= 0 || scriptNumber <= 0) return nullptr;
    return ContextScriptIn(EngineOf(context), contextNumber - 1, scriptNumber - 1);
}

int32_t GetScriptMemberRef(ExecContext *, KvlHandle script) {
    return script != nullptr ? ScriptOf(script)->memberRef : 0;
}

void SetScriptMemberRef(ExecContext *, KvlHandle script, int32_t memberRef) {
    if (script != nullptr) ScriptOf(script)->memberRef = memberRef;
}

KvlHandle NewScriptObjectChecked(ExecContext *context, KvlHandle script) {
    // The handle type does not tell objects apart, so the method table is checked before the
    // object is used as a script.
    if (context == nullptr || script == nullptr || !ObjectIsOfType(script, &kCompiledScriptMethods)) return nullptr;
    return NewRawInstance(context, script);
}

int32_t ObjectPropertyAccess(ExecContext *context, KvlHandle object, int isSet, SymbolId symbol, ScriptValue *value) {
    if (context == nullptr || object == nullptr) return 0;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->property == nullptr) return 0;
    return m->property(&context->values, object, isSet, symbol, value);
}

// ---- Helpers for the exported entry points --------------------------------------------------

KvlHandle HostNewList(ExecContext *context) {
    // Cleared first, so that a number found afterwards comes from this creation and not from an
    // earlier failure.
    context->values.errorNumber = 0;
    return NewListHandle(&context->values);
}

KvlHandle HostNewScoreList(ExecContext *context) {
    context->values.errorNumber = 0;
    return NewScoreOwnedList(&context->values);
}

KvlHandle HostNewPropList(ExecContext *context) {
    context->values.errorNumber = 0;
    return NewPropListHandle(&context->values);
}

void MarkListScoreOwned(ExecContext *, KvlHandle list) {
    if (list != nullptr) MakeListScoreOwned(list);
}

int32_t HostListCount(ExecContext *, KvlHandle list) { return list != nullptr ? ListCount(list) : 0; }

void HostListGetTextAt(ExecContext *context, KvlHandle list, int32_t i, uint8_t *out) {
    if (out == nullptr) return;
    ScriptValue element = VoidValue();
    if (list != nullptr) ListGetAt(&context->values, list, i - 1, &element);
    ValueToStringInPlace(context, &element);
    if (ValueIsString(element.type)) {
        PascalBuffer text;
        StringValueToPascal(&element, text);
        size_t n = PascalLength(text);
        if (n > 255) n = 255;
        // Both forms at once: length byte, characters and a closing zero, so 255 characters need a
        // buffer of 257 bytes.
        out[0] = static_cast<uint8_t>(n);
        std::memcpy(out + 1, text + 1, n);
        out[n + 1] = 0;
    } else {
        out[0] = 1;
        out[1] = 0;
    }
    ReleaseValue(&context->values, element);
}

int32_t HostListGetIntegerAt(ExecContext *context, KvlHandle list, int32_t i, int32_t *out) {
    int32_t n = 0;
    int ok = list != nullptr ? ListElementToInteger(&context->values, list, i - 1, &n, 0) : 0;
    // 0 stands for failure as well as for a stored zero; only the return value tells them apart.
    if (out != nullptr) *out = ok ? n : 0;
    return ok ? 1 : 0;
}

KvlHandle HostListGetObjectAt(ExecContext *context, KvlHandle list, int32_t i) {
    if (list == nullptr) return nullptr;
    ScriptValue element = VoidValue();
    ListGetAt(&context->values, list, i - 1, &element);
    // The reference ListGetAt gave travels with the handle to the caller; elements of other types
    // are released.
    if (element.type == kValueObject) return ValueHandle(element);
    ReleaseValue(&context->values, element);
    return nullptr;
}

void HostListAppendObject(ExecContext *context, KvlHandle list, KvlHandle object) {
    if (list == nullptr) return;
    ScriptValue value = ObjectValue(object);
    ListAppendValue(&context->values, list, &value);
}

void HostPropListEntryAt(ExecContext *context, KvlHandle list, int32_t i, ScriptValue *key, ScriptValue *value) {
    ScriptValue k = VoidValue(), v = VoidValue();
    if (list != nullptr) PropListGetEntry(&context->values, list, i - 1, &k, &v);
    // The caller owns each value it asked for; one it passed null for is released here.
    if (key != nullptr) *key = k;
    else ReleaseValue(&context->values, k);
    if (value != nullptr) *value = v;
    else ReleaseValue(&context->values, v);
}

int32_t HostPropListGetValue(ExecContext *context, KvlHandle list, const ScriptValue *key, ScriptValue *out) {
    if (list == nullptr || key == nullptr || out == nullptr) return 0;
    return PropListGetValue(&context->values, list, key, out);
}

int32_t HostPropListSetProp(ExecContext *context, KvlHandle list, const ScriptValue *key, const ScriptValue *value,
                            int32_t flag) {
    if (list == nullptr || key == nullptr || value == nullptr) return 0;
    return PropListSetProp(&context->values, list, key, value, flag);
}

void RetainObjectHandle(ExecContext *, KvlHandle object) {
    // A handle with no block behind it has no header to count in.
    if (object != nullptr && KvlHandleData(object) != nullptr) ++ObjectHeaderOf(object)->refCount;
}

void ReleaseObjectHandle(ExecContext *context, KvlHandle object) {
    if (object != nullptr) ReleaseObjectBlock(&context->values, object);
}

void MakeObjectValue(ExecContext *, KvlHandle object, ScriptValue *out) {
    if (out != nullptr) *out = ObjectValue(object);
}

KvlHandle ValueObjectHandle(ExecContext *, const ScriptValue *value) {
    // Accepts property lists only: an object of another type gives null although its value holds a
    // handle.
    return value != nullptr && IsPropList(value) ? ValueHandle(*value) : nullptr;
}

KvlHandle ObjectToStringHandle(ExecContext *context, KvlHandle object) {
    return object != nullptr ? ObjectTextHandle(&context->values, object) : nullptr;
}

int32_t HostSymbolText(ExecContext *, SymbolId symbol, char *out, int32_t size) {
    if (out != nullptr && size > 0) SymbolNameToCString(symbol, out, static_cast<size_t>(size));
    return 0;
}

SymbolId HostSymbolOfText(ExecContext *, const char *text, int32_t length) {
    if (text == nullptr || length < 0) return -1;
    return SymbolIdOfText(text, static_cast<size_t>(length));
}

// ---- Event scripts ---------------------------------------------------------------------------

KvlHandle GetEventScript(ExecContext *context, int32_t contextNumber, int32_t eventCode) {
    // Five event scripts per context, with codes 1 to 5 in slots 0 to 4. The handle is lent: no
    // reference is added for the caller.
    if (context == nullptr || contextNumber <= 0 || eventCode < 1 || eventCode > 5) return nullptr;
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), contextNumber - 1);
    return entry != nullptr && entry->block != nullptr ? entry->eventScripts[eventCode - 1] : nullptr;
}

int32_t SetEventScriptText(ExecContext *context, int32_t contextNumber, int32_t eventCode, const char *text,
                           size_t length) {
    if (context == nullptr || contextNumber <= 0 || eventCode < 1 || eventCode > 5) return 0;
    ScriptEngineState *state = EngineOf(context);
    ScriptContextEntry *entry = ScriptContextAt(state, contextNumber - 1);
    if (entry == nullptr || entry->block == nullptr) return 0;
    KvlHandle script = nullptr;
    // An empty text compiles nothing and leaves script null, which clears the slot below.
    if (length > 0) {
        KvlHandle source = KvlNewHandle(length);
        if (source == nullptr) {
            RaiseError(&context->values, kRuntimeErrorOutOfMemory);
            return 0;
        }
        std::memcpy(KvlHandleData(source), text, length);
        const int32_t saved = context->currentIndex;
        if (saved != contextNumber - 1) SetCurrentContextSlot(context, contextNumber - 1);
        TextCursor cursor;
        InitTextCursorOnHandle(&cursor, source);
        CompileScript(context, &cursor, -1, kScriptKeepsText | kScriptNewNamesGlobal, 0, 0, &script);
        if (saved != context->currentIndex) SetCurrentContextSlot(context, saved);
        KvlDisposeHandle(source);
        // A text that does not compile leaves the earlier script in its slot.
        if (script == nullptr) return 0;
        // This reference is the slot's, given back when a later text replaces the script.
        RetainCompiledScript(context, script);
    }
    entry = ScriptContextAt(state, contextNumber - 1); // the compilation may have moved the list
    KvlHandle old = entry->eventScripts[eventCode - 1];
    entry->eventScripts[eventCode - 1] = script;
    // The old script leaves its context; a run that still holds it finishes.
    if (old != nullptr) {
        ReleaseCompiledScript(context, old);
        DisposeCompiledScript(context, old);
    }
    return 1;
}

int32_t RunScriptValueHandler(ExecContext *context, int32_t contextNumber, int32_t eventCode) {
    KvlHandle script = GetEventScript(context, contextNumber, eventCode);
    if (script == nullptr || ScriptOf(script)->handlerCount < 1) return 0;
    const int32_t saved = context->currentIndex;
    if (saved != contextNumber - 1) SetCurrentContextSlot(context, contextNumber - 1);
    RetainCompiledScript(context, script); // a handler may replace its own script
    int32_t result = RunEventHandler(context, script, 0);
    ReleaseCompiledScript(context, script);
    // The handler may have removed the context that was current, so it is looked up before it is
    // made current again.
    if (saved != context->currentIndex && ScriptContextAt(EngineOf(context), saved) != nullptr)
        SetCurrentContextSlot(context, saved);
    return result;
}

namespace {

// The script and handler a name index of the current context is bound to.
bool BoundHandlerOf(ExecContext *context, int32_t nameIndex, KvlHandle *script, int32_t *handler) {
    if (nameIndex < 0 || nameIndex >= NameTableCount(&context->current)) return false;
    const NameEntry *e = NameEntryAt(&context->current, nameIndex);
    // Names that another resolver answers, or that have no script, are refused: what follows needs
    // a compiled handler's record.
    if (e == nullptr || e->resolver != StartCompiledHandler || e->scriptNumber < 0) return false;
    *script = ContextScript(context, e->scriptNumber);
    *handler = e->index;
    return *script != nullptr && HandlerRecordAt(*script, *handler) != nullptr;
}

} // namespace

HandlerRefValue MakeHandlerValue(ExecContext *context, int32_t contextNumber, SymbolId name) {
    HandlerRefValue none{0, -1};
    if (context == nullptr || contextNumber < 1 || ScriptContextAt(EngineOf(context), contextNumber - 1) == nullptr)
        return none;
    const int32_t saved = context->currentIndex;
    if (saved != contextNumber - 1) SetCurrentContextSlot(context, contextNumber - 1);
    const int32_t index = InternNameInContext(context, name, 1);
    KvlHandle script = nullptr;
    int32_t handler = 0;
    const bool bound = BoundHandlerOf(context, index, &script, &handler);
    if (saved != context->currentIndex && ScriptContextAt(EngineOf(context), saved) != nullptr)
        SetCurrentContextSlot(context, saved);
    // Only the context and name index are stored, not a script, so a value made earlier runs
    // whatever handler the name is bound to when it is used. Context 3 is stored as 3 and read
    // back as slot 2; 0 is left to mean no handler.
    return bound ? HandlerRefValue{static_cast<uint32_t>(contextNumber), index} : none;
}

int32_t RunHandlerValue(ExecContext *context, HandlerRefValue value) {
    if (context == nullptr || value.slotPlusOne == 0) return 0;
    const auto slot = static_cast<int32_t>(value.slotPlusOne - 1);
    if (slot < 0 || ScriptContextAt(EngineOf(context), slot) == nullptr) return 0;
    const int32_t saved = context->currentIndex;
    if (saved != slot) SetCurrentContextSlot(context, slot);
    KvlHandle script = nullptr;
    int32_t handler = 0;
    int32_t result = 0;
    if (BoundHandlerOf(context, value.nameIndex, &script, &handler)) {
        RetainCompiledScript(context, script); // the handler may replace its own script
        result = RunEventHandler(context, script, handler);
        ReleaseCompiledScript(context, script);
    }
    if (saved != context->currentIndex && ScriptContextAt(EngineOf(context), saved) != nullptr)
        SetCurrentContextSlot(context, saved);
    return result;
}

int32_t MovieEventScriptContext(ExecContext *context) {
    if (context == nullptr) return 0;
    ScriptEngineState *state = EngineOf(context);
    // Cast library 1's context when the host can tell, otherwise the current one. A current slot
    // of 2 answers 3, and no current slot answers 0.
    if (state != nullptr && state->hooks.castLibScriptContext != nullptr)
        return state->hooks.castLibScriptContext(context, 1);
    return context->currentIndex >= 0 ? context->currentIndex + 1 : 0;
}
