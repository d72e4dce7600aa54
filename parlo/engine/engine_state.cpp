/*
 * Builds, serves and takes down a script engine and the execution contexts that run on it. Set-up
 * starts the value engine, makes the tables and registers the built-ins; contexts can be created
 * only after that. Shut-down releases script values through a context that is still alive, and
 * ClearScriptEngineState then frees the tables and zeroes the state, doing the value release
 * itself if shut-down was skipped. In between, the code answers runtime errors, abort polls and
 * engine properties through the host's hooks, and converts values in place for its callers.
 */
#include "parlo/engine/engine_state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/component_codes.h"
#include "core/base/grow_array.h"
#include "core/base/random.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/builtins_eval.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/expression_cache.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/operators.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_service_hooks.h"
#include "parlo/values/value_stream.h"

#include "platform/ui.h"

namespace {

// Shared by the whole process, not kept per engine; InitDoubleByteFlags sets it.
int32_t g_doubleByte = 0;

// EnginePropertyAccess switches on these ids, so they have to equal the ids under which the
// property names are interned.
enum : SymbolId {
    kSymRomanParlo = 269,
    kSymRandomSeed = 270,
    kSymItemDelimiter = 271,
    kSymGlobals = 272,
    kSymTrace = 514,
    kSymMilliSeconds = 273,
    kSymTimeOutList = 288,
};

// Header of the script-context list: the first free entry follows the
// GrowArray's own fields.
struct ContextListHeader {
    uint8_t array[32];
    int32_t firstFree;
};
// Entries start at 48, past the 36 bytes of ContextListHeader, so that writing firstFree cannot
// touch entry 0.
constexpr int32_t kContextListDataOffset = 48;

struct PlayRingHeader {
    uint8_t array[32];
};

// Returns 0 as soon as something is missing but frees nothing: what was made stays in the state,
// where ClearScriptEngineState finds it.
int32_t MakeRuntimeTables(ScriptEngineState *state) {
    state->builtinMap = IdHashNew(255, 319);
    state->builtinRecords = GrowArrayNew(kGrowArrayHeaderSize + 2 + static_cast<int32_t>(sizeof(BuiltinRecord)), 32,
                                         static_cast<int32_t>(sizeof(BuiltinRecord)), 165);
    state->scriptContexts = GrowArrayNew(kContextListDataOffset + static_cast<int32_t>(sizeof(ScriptContextEntry)),
                                         kContextListDataOffset, static_cast<int32_t>(sizeof(ScriptContextEntry)), 10);
    // One handler slot for each value of an opcode byte.
    state->opcodeBlock = KvlNewHandleClear(256 * sizeof(OpcodeFn));
    state->globals = IdHashNewDefault();
    state->globalObjects = IdHashNewDefault();
    if (state->builtinMap == nullptr || state->builtinRecords == nullptr || state->scriptContexts == nullptr ||
        state->opcodeBlock == nullptr || state->globals == nullptr || state->globalObjects == nullptr ||
        !NewOpenXLibList(state))
        return 0;
    // -1 marks an empty free list; the cleared value 0 would name a real entry.
    reinterpret_cast<ContextListHeader *>(KvlHandleData(state->scriptContexts))->firstFree = -1;
    // The block stays locked for the engine's whole life, because opcodeHandlers is a bare pointer
    // into it. ReleaseRuntimeTables unlocks it.
    state->opcodeHandlers = static_cast<OpcodeFn *>(KvlLockHandle(state->opcodeBlock));
    state->values.floatPrecision = 4;
    state->values.itemDelimiter = ',';
    FillOpcodeHandlerTable(state);
    // Entry 0 holds what is compiled outside any cast.
    return AddScriptContextEntry(nullptr, state) == 0 ? 1 : 0;
}

void ReleaseObjectGlobals(ExecContext *context, ScriptEngineState *state);

// Releases what the engine's tables hold. Runs with a context of the engine:
// the session's own, or a bare one made for a start-up that failed midway.
void ReleaseEngineValues(ExecContext *context, ScriptEngineState *state) {
    ValueContext *v = &context->values;
    // `the result` and the error value of every context may hold a script
    // object, which is freed with the script contexts below: they go first.
    for (ValueContext *c = state->values.contexts; c != nullptr; c = c->next) {
        // The slots are overwritten before the old values are released, so nothing the release
        // reaches can find a value that is going away.
        ScriptValue result = c->result, error = c->errorValue;
        c->result = VoidValue();
        c->errorValue = NullValue();
        ReleaseValue(v, result);
        ReleaseValue(v, error);
    }
    if (state->heldObject != nullptr) ReleaseObjectBlock(v, state->heldObject);
    if (state->heldObject2 != nullptr) ReleaseObjectBlock(v, state->heldObject2);
    state->heldObject = state->heldObject2 = nullptr;
    DisposeGlobalsObject(context);
    if (state->globals != nullptr) {
        ReleaseVariableTable(context, state->globals);
        state->globals = nullptr;
        // Children that hold one another (ancestor loops) are reachable from
        // nothing now; the collector frees them while their scripts still live.
        if (state->scriptContexts != nullptr) CollectGarbage(v);
    }
    if (state->scriptContexts != nullptr) {
        // The scripts go only after the globals and the collection above, since objects freed
        // there still need their scripts.
        ReleaseScriptContextList(context);
        state->scriptContexts = nullptr;
    }
    ReleaseFactoryRegistry(context);
    ReleaseObjectGlobals(context, state);
}

// The engine's object globals: the Annex classes, the open library files and
// the table of global objects. (The window list is the script session's and
// lets go of its windows before the engine goes.)
void ReleaseObjectGlobals(ExecContext *context, ScriptEngineState *state) {
    ReleaseAnnexLists(context);
    if (state->globalObjects != nullptr) {
        ReleaseGlobalObjectValues(context, state->globalObjects);
        KvlDisposeHandle(state->globalObjects);
        state->globalObjects = nullptr;
    }
}

int CompareSameTypeHook(ValueContext *v, const ScriptValue *a, const ScriptValue *b) {
    // Two values of one type that the value layer cannot order itself: the
    // three-way compare opcode decides (objects answer through their operator).
    ExecContext *context = ExecOf(v);
    ScriptValue left = *a, right = *b;
    // The operator takes its operands from the stack, so the copies get references of their own
    // and the caller's values stay untouched.
    RetainValue(v, &left);
    RetainValue(v, &right);
    int32_t savedTop = v->stackTop;
    // A failed push leaves its reference here, so it is released by hand. References already on
    // the stack go by popping back to savedTop.
    if (!PushValue(v, left)) {
        ReleaseValue(v, left);
        ReleaseValue(v, right);
        return 0;
    }
    if (!PushValue(v, right)) {
        ReleaseValue(v, right);
        while (v->stackTop > savedTop) PopAccumulator(v);
        return 0;
    }
    CompareOperator(context, 0x24, 2, 0);
    // An answer that is not an integer counts as 0, the same as equal.
    int r = v->accumulator.type == kValueInteger ? ValueInt(v->accumulator) : 0;
    while (v->stackTop > savedTop) PopAccumulator(v);
    return r;
}

bool ReadNumberText(ExecContext *context, const char *text, size_t n, double *out) {
    // A number text: optional blanks, an optional sign, digits with at most
    // one decimal point, an optional exponent, optional blanks.
    char buffer[128];
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    size_t end = n;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    // The copy in buffer never grows longer than the trimmed text, so a text below 128 bytes
    // leaves room for the closing zero. Longer texts are refused, not cut.
    if (end <= i || end - i >= sizeof buffer) return false;
    // A decimalPoint of -1 means that no point is accepted at all; without a context the point is
    // a full stop.
    int32_t point = context != nullptr ? context->values.decimalPoint : '.';
    size_t k = 0, j = i;
    if (text[j] == '+' || text[j] == '-') buffer[k++] = text[j++];
    bool digits = false, seenPoint = false;
    while (j < end) {
        char c = text[j];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (point != -1 && c == static_cast<char>(point) && !seenPoint) {
            // The context's own point is rewritten as a full stop for strtod. A second point ends
            // the scan, and the check against end then refuses a text such as 1.2.3.
            seenPoint = true;
            c = '.';
        } else {
            break;
        }
        buffer[k++] = c;
        ++j;
    }
    // At least one digit is needed: .5 and 5. pass, while a lone point or sign does not.
    if (!digits) return false;
    // An exponent must have digits: 1e5 and 1e+5 pass, 1e and 1e+ are refused.
    if (j < end && (text[j] == 'e' || text[j] == 'E')) {
        size_t e = j + 1;
        if (e < end && (text[e] == '+' || text[e] == '-')) ++e;
        if (e >= end || text[e] < '0' || text[e] > '9') return false;
        buffer[k++] = 'e';
        for (size_t m = j + 1; m < end; ++m) {
            if (m > j + 1 && (text[m] < '0' || text[m] > '9')) return false;
            buffer[k++] = text[m];
        }
        j = end;
    }
    // Whatever the scan did not consume, as in 12abc, makes the whole text no number.
    if (j != end) return false;
    buffer[k] = '\0';
    *out = std::strtod(buffer, nullptr);
    return true;
}

bool StringNumber(ExecContext *context, ScriptValue *value, double *out) {
    size_t n = 0;
    const char *text = StringValueLock(value, &n);
    bool ok = text != nullptr && ReadNumberText(context, text, n, out);
    // The unlock comes after the parse, because text points into the locked string.
    StringValueUnlock(value);
    return ok;
}

} // namespace

// ---- Engine life ----------------------------------------------------------------

namespace {
int32_t g_runningEngines = 0; // engines started and not yet cleared

// The value services' calls into the engine (parlo/values/value_service_hooks.h).
int32_t CallHandlerToEnd(ExecContext *context, SymbolId symbol) {
    // The lookup may only prepare a script handler and leave the context at kStateCallPending;
    // RunPendingCall then carries it through, so the caller gets control back after the handler
    // has run.
    context->values.state = kStateRun;
    int32_t ran = CallHandlerByName(context, symbol);
    if (ran && context->values.state == kStateCallPending) ran = RunPendingCall(context);
    return ran;
}

KvlHandle EngineGlobalsOf(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr ? state->globals : nullptr;
}

const ValueServiceEngineHooks kValueServiceEngine = {ValueIlkSymbol, SendMessageToObject, CallHandlerToEnd,
                                                     EngineGlobalsOf, SetTableVariable};
} // namespace

// A return of 0 may leave the engine partly built. The caller then has to pass the state to
// ClearScriptEngineState, which releases what exists according to the started flag.
int32_t SetUpScriptEngine(ScriptEngineState *state) {
    if (!InternBuiltinNames()) return 0;
    state->nameCallOpcode = 0x57;
    state->onRuntimeError = OnRuntimeError;
    state->abortCheck = AbortCheck;
    // The value engine makes the two object rings: references first, then roots.
    // The lexer works byte by byte unless the system's text is double-byte.
    int32_t romanFlag = state->doubleByte[0] != 0 ? 0 : 1;
    int32_t doubleByte[3];
    std::memcpy(doubleByte, state->doubleByte, sizeof doubleByte);
    if (!ValueEngineInit(&state->values)) return 0;
    state->romanFlag = romanFlag;
    std::memcpy(state->doubleByte, doubleByte, sizeof doubleByte);
    state->values.compareSameType = CompareSameTypeHook;
    // Set before the tables are made, so that a failure further down is still cleaned up and the
    // engine count below is taken back.
    state->started = 1;
    // Script records of the value stream are found among the running
    // engines' scripts; with no engine running they read as null.
    if (++g_runningEngines == 1) {
        SetValueStreamScriptFinder(FindStreamScript);
        SetValueStreamAnnexClassFinder(FindStreamAnnexClass);
        SetValueServiceEngineHooks(&kValueServiceEngine);
    }
    if (!MakeRuntimeTables(state)) return 0;
    // The language's built-ins, then those that evaluate text; a later
    // table may replace a name of an earlier one.
    return RegisterLanguageBuiltins(state) && RegisterEvalBuiltins(state) && RegisterAnnexBuiltins(state) ? 1 : 0;
}

int32_t StartScriptEngine(ScriptEngineState *state, ScriptSession *session) {
    if (state == nullptr) return 0;
    // The session is stored first so that it is already in place while the set-up runs.
    state->session = session;
    return SetUpScriptEngine(state);
}

void ReleaseGlobalObjectValues(ExecContext *context, KvlHandle table) {
    // Bindings are dropped before the first slot changes, so none outlives the object it was made
    // for.
    InvalidateObjectBindings(EngineOf(context));
    int32_t position = 0, key = 0;
    ScriptValue value;
    while (IdHashNext(table, &position, &key, &value)) {
        // The iteration hands out a copy of the value; emptying the entry needs the slot itself.
        // Keys stay in the table, which the caller disposes.
        ScriptValue *slot = IdHashLookup(table, key, false, nullptr);
        if (slot == nullptr) continue;
        // The slot is void before the release, so code reached by the release reads void instead
        // of an object that is being freed.
        ScriptValue old = *slot;
        *slot = VoidValue();
        ReleaseValue(&context->values, old);
    }
}

// Call it while the context still exists. It releases values only: started stays set and the
// built-in and opcode tables remain until ClearScriptEngineState.
void ShutdownScriptEngine(ExecContext *context) {
    if (context == nullptr) return;
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || !state->started) return;
    ReleaseEngineValues(context, state);
}

void ReleaseRuntimeTables(ScriptEngineState *state) {
    ForgetKeptExpressions(state, -1);
    // The handler pointer is cleared together with the block, since it points into it.
    if (state->opcodeBlock != nullptr) {
        KvlUnlockHandle(state->opcodeBlock);
        KvlDisposeHandle(state->opcodeBlock);
    }
    state->opcodeBlock = nullptr;
    state->opcodeHandlers = nullptr;
    ReleaseBreakpoints(state);
    KvlDisposeHandle(state->builtinRecords);
    state->builtinRecords = nullptr;
    KvlDisposeHandle(state->builtinMap);
    state->builtinMap = nullptr;
}

// May be called again on the same state: the final clear resets started, so a second call neither
// frees twice nor lowers the engine count again.
void ClearScriptEngineState(ScriptEngineState *state) {
    if (state == nullptr) return;
    if (state->started) {
        // ShutdownScriptEngine leaves these fields null, so a remaining one shows that the values
        // still have to be released.
        if (state->globals != nullptr || state->scriptContexts != nullptr || state->globalObjects != nullptr ||
            state->heldObject != nullptr) {
            // Shut-down did not run (a start-up that failed before the
            // session's context existed): release with a bare context.
            ExecContextHolder holder{state, nullptr, nullptr};
            ExecContext bare;
            std::memset(&bare, 0, sizeof bare);
            bare.values.engine = &state->values;
            bare.values.decimalPoint = '.';
            bare.holder = &holder;
            // -1 says that no script context is current and no activation is on the stack; the
            // zeros from the clear would both be read as valid positions.
            bare.currentIndex = -1;
            bare.frame.savedFrame = -1;
            ReleaseEngineValues(&bare, state);
        }
        // The tables go before the value engine, and both go after the values, whose release still
        // needs them.
        ReleaseRuntimeTables(state);
        ValueEngineShutdown(&state->values);
        if (--g_runningEngines == 0) {
            SetValueStreamScriptFinder(nullptr);
            SetValueStreamAnnexClassFinder(nullptr);
            SetValueServiceEngineHooks(nullptr);
        }
    }
    // This also wipes the hooks, the session and the double-byte words, so they have to be set
    // again before the state is started anew.
    std::memset(state, 0, sizeof *state);
}

// ---- Execution contexts --------------------------------------------------------

namespace {

void ReleaseExecContext(ExecContext *context) {
    ValueContext *v = &context->values;
    if (v->stack != nullptr) {
        // Each PopFrame brings back the caller's registers, so savedFrame reaches -1 after the
        // outermost activation. The frame's values go first, while the registers still describe
        // that frame.
        while (context->frame.savedFrame >= 0) {
            PopFrameValues(context);
            PopFrame(context);
        }
    }
    if (context->tellTarget != nullptr) {
        ReleaseObjectBlock(v, context->tellTarget);
        context->tellTarget = nullptr;
    }
    if (context->ownedObject != nullptr) ReleaseObjectBlock(v, context->ownedObject);
    context->ownedObject = nullptr;
    ReleaseAndClearValue(v, &context->ownedValue);
    if (context->playRing != nullptr) {
        for (uint32_t i = 0; i < GrowArrayCount(context->playRing); ++i) {
            auto *e = static_cast<PlayEntry *>(GrowArrayAt(context->playRing, static_cast<int32_t>(i)));
            // Each ring entry owns the handle of its movie name, so the names are disposed before
            // the ring.
            KvlDisposeHandle(e->movieName);
        }
        KvlDisposeHandle(context->playRing);
        context->playRing = nullptr;
    }
    KvlDisposeHandle(context->playPendingName);
    context->playPendingName = nullptr;
    ValueContextRelease(v); // remaining values, accumulator, result, error value; unlinks
}

// Visits the script values on the stack and steps over the saved registers between them, which are
// raw bytes and not values. An activation has its arguments from argBase to savedFrame, then the
// caller's saved registers, then its own values up to the top.
void WalkActivations(ValueContext *v, RootVisitFn visit, void *visitArg) {
    ExecContext *context = ExecOf(v);
    auto *slots = static_cast<char *>(KvlHandleData(v->stack));
    if (slots == nullptr) return;
    // Positions are byte offsets from the start of the stack; an incomplete slot at the end of a
    // range is not visited.
    auto visitRange = [&](int32_t from, int32_t to) {
        for (int32_t at = from; at + kSlot <= to; at += kSlot)
            visit(v, reinterpret_cast<const ScriptValue *>(slots + at), visitArg);
    };
    // The walk works on a copy of the registers, so the running context is left as it is.
    CallFrame regs = context->frame;
    int32_t top = v->stackTop;
    while (regs.savedFrame >= 0) {
        if ((regs.scriptFlags & kFrameHoldsInstance) != 0) {
            // A child an activation runs for stays reachable while it runs.
            ScriptValue held = ObjectValue(FrameHeldInstance(regs.receiver));
            if (held.data != 0) visit(v, &held, visitArg);
        }
        visitRange(regs.savedFrame + kFrameBytes, top);
        visitRange(regs.argBase, regs.savedFrame);
        top = regs.argBase - kSlot >= 0 ? regs.argBase : 0;
        // Loads the caller's registers from where the call saved them. The loop ends at the -1
        // that CreateExecContext put into the first frame.
        std::memcpy(&regs, slots + regs.savedFrame, sizeof regs);
    }
    // What is left lies below the outermost activation's arguments.
    visitRange(0, top);
}

} // namespace

// Fills the holder only with a finished context. On failure holder->context stays null, which
// DestroyExecContext accepts.
int32_t CreateExecContext(ExecContextHolder *holder, ScriptEngineState *state, void *owner) {
    if (holder == nullptr) return 0;
    holder->engine = state;
    holder->owner = owner;
    holder->context = nullptr;
    if (state == nullptr || !state->started) return 0;
    auto *context = static_cast<ExecContext *>(KvlNewPtrClear(sizeof(ExecContext)));
    if (context == nullptr) return 0;
    context->holder = holder;
    context->servingHolder = holder;
    // The value layer puts the context at the head of the engine's list and
    // makes the cleared stack.
    if (!ValueContextInit(&context->values, &state->values, kExecValueStackBytes)) {
        // Even after a failed init the context may already be in the engine's list, so it is
        // released, and thereby unlinked, before its memory goes.
        ValueContextRelease(&context->values);
        KvlDisposePtr(context);
        return 0;
    }
    context->values.walkActivations = WalkActivations;
    context->continuation = '\\';
    // -1 means no activation. The cleared value 0 would pass for a frame at the bottom of the
    // stack and send the release and the root walk into it.
    context->frame.savedFrame = -1;
    context->frame.contextIndex = -1;
    context->currentIndex = -1;
    context->lastLine = -1;
    context->pendingOpcode = -1;
    context->playCapacity = 32;
    context->playPendingFrame = -1;
    context->playRing =
        GrowArrayNew(32 + static_cast<int32_t>(sizeof(PlayEntry)), 32, static_cast<int32_t>(sizeof(PlayEntry)), 32);
    if (context->playRing == nullptr) {
        // The value context is complete here and linked to the engine, so it has to be released
        // before the block is freed.
        ValueContextRelease(&context->values);
        KvlDisposePtr(context);
        return 0;
    }
    // Starts the context in entry 0, which MakeRuntimeTables adds; the frame then takes over the
    // same index.
    if (ScriptContextAt(state, 0) != nullptr) SetCurrentContextSlot(context, 0);
    context->frame.contextIndex = context->currentIndex;
    holder->context = context;
    // Balanced by DestroyExecContext, so the count covers the finished contexts that still exist.
    ++state->contextsMade;
    return 1;
}

void DestroyExecContext(ExecContextHolder *holder) {
    if (holder == nullptr || holder->context == nullptr) return;
    ExecContext *context = holder->context;
    // The holder keeps pointing to the context while its values are released and is cleared before
    // the memory is freed, so a repeated call does nothing.
    ReleaseExecContext(context);
    holder->context = nullptr;
    if (holder->engine != nullptr) --holder->engine->contextsMade;
    KvlDisposePtr(context);
}

// Takes over the caller's reference without retaining it. The new value is stored before the old
// one is released, so code reached by the release already sees the new result.
void SetTheResult(ExecContext *context, ScriptValue value) {
    ScriptValue old = context->values.result;
    context->values.result = value;
    ReleaseValue(&context->values, old);
}

// ---- Built-ins --------------------------------------------------------------------

int32_t RegisterBuiltins(ScriptEngineState *state, const BuiltinSpec *specs, int32_t count) {
    // A failure partway returns 0 but keeps the built-ins registered before it.
    if (state == nullptr || state->builtinRecords == nullptr || state->builtinMap == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        SymbolId symbol = InternCName(specs[i].name);
        if (symbol < 0) return 0;
        BuiltinRecord record{};
        record.function = specs[i].function;
        record.fixed = specs[i].fixed;
        // A missing signature is stored as a dash, and strncpy fills the rest of the field with
        // zeros.
        std::strncpy(record.signature, specs[i].signature != nullptr ? specs[i].signature : "-",
                     sizeof record.signature);
        int32_t index = GrowArrayAppend(state->builtinRecords, &record);
        if (index < 0) return 0;
        // The lookup creates the entry or finds the one already there. A repeated name is pointed
        // at the new record, while the old record keeps its place, so indexes handed out earlier
        // stay valid.
        ScriptValue *slot = IdHashLookup(state->builtinMap, symbol, true, nullptr);
        if (slot == nullptr) return 0;
        *slot = IntegerValue(index);
        ++g_builtinRegistrations;
    }
    return 1;
}

uint32_t g_builtinRegistrations = 0;

// The pointer leads into an array that RegisterBuiltins can grow and so move; keep the index, not
// the pointer, across a registration.
BuiltinRecord *BuiltinRecordAt(ScriptEngineState *state, int32_t index) {
    return static_cast<BuiltinRecord *>(GrowArrayAt(state->builtinRecords, index));
}

// Returns -1 when the name is no built-in. Index 0 is a valid record, so callers must test for a
// negative answer, not for zero.
int32_t FindBuiltin(ScriptEngineState *state, SymbolId symbol) {
    if (state == nullptr || state->builtinMap == nullptr || symbol < 0) return -1;
    ScriptValue *slot = IdHashLookup(state->builtinMap, symbol, false, nullptr);
    return slot != nullptr && slot->type == kValueInteger ? ValueInt(*slot) : -1;
}

// ---- Callbacks -----------------------------------------------------------------

namespace {

// The text of one source line of a script text (at most 255 characters);
// lines are counted from 0, as the line table counts them.
void CutSourceLine(KvlHandle text, int32_t line, uint8_t *out) {
    PascalSetEmpty(out);
    if (text == nullptr || line < 0) return;
    const char *bytes = static_cast<const char *>(KvlHandleData(text));
    size_t n = KvlGetHandleSize(text);
    int32_t current = 0;
    size_t start = 0;
    for (size_t i = 0; i < n && current < line; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            ++current;
            start = i + 1;
        }
    }
    // The text has fewer lines than asked for, so the line stays empty.
    if (current != line) return;
    size_t end = start;
    while (end < n && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != '\0') ++end;
    size_t length = end - start;
    // A Pascal string keeps its length in one byte, hence the limit.
    if (length > 255) length = 255;
    PascalFromBytes(out, bytes + start, length);
}

} // namespace

// Reports the context's pending error to the host and then, where it applies, shows an alert with
// the source line and the error value. The number is kept in a local, because the context's own is
// cleared before the alert.
int32_t OnRuntimeError(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    ValueContext *v = &context->values;
    int32_t n = v->errorNumber;
    const ScriptHostHooks &hooks = state->hooks;
    if (n == 0) {
        if (hooks.reportError != nullptr) hooks.reportError(context, 0, 0);
        return 1;
    }
    PascalBuffer valueText;
    PascalSetEmpty(valueText);
    // The value is printed now because the error value is released before the alert is shown.
    if (v->errorValue.type != kValueNull) PrintValueToBuffer(v, &v->errorValue, valueText);
    KvlHandle script = context->frame.script;
    // Errors in a hidden script are cleared without a report or an alert.
    if (script != nullptr && (ScriptOf(script)->flags & kScriptHidden) != 0) {
        v->errorNumber = 0;
        return 1;
    }
    if (hooks.reportError != nullptr) hooks.reportError(context, 2000, n);
    v->errorNumber = 0;
    // These numbers are reported but raise no alert; 1 is what AbortCheck sets when the user stops
    // a script.
    if (n == 1 || n == 2 || n == 112) return 1;
    if (script == nullptr) return 0;
    int32_t line = CurrentSourceLine(context, 1);
    KvlHandle text = ScriptOf(script)->sourceText;
    int32_t owned = 0;
    // The hook sets owned when the handle is to be disposed here; a script's own sourceText leaves
    // it 0 and is kept.
    if (text == nullptr && hooks.scriptText != nullptr) text = hooks.scriptText(context, script, &owned);
    PascalBuffer lineText;
    CutSourceLine(text, line, lineText);
    if (owned) KvlDisposeHandle(text);
    ReleaseAndClearValue(v, &v->errorValue);
    if (hooks.showErrorAlert == nullptr) return 1;
    return hooks.showErrorAlert(context, script, n, lineText, valueText);
}

// About a thousand million, still within the range of int32_t.
constexpr int32_t kNoPollQuiet = 1 << 30;

int32_t AbortCheck(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->hooks.pollUserAbort == nullptr) {
        // Nothing to ask: the interpreter counts a long way before it looks again.
        context->pollQuiet = kNoPollQuiet;
        context->pollCalm = 1;
        context->pollQuietFrom = nullptr;
        context->pollQuietly = nullptr;
        return 0;
    }
    // Until the hook says otherwise, its next call is due at the next poll
    // and anything may have run inside it.
    context->pollQuiet = 0;
    // These fields are written before the hook is called, so that the hook can overwrite them;
    // setting them afterwards would undo its answer.
    context->pollCalm = 0;
    context->pollQuietFrom = state->hooks.pollUserAbort;
    context->pollQuietly = state->hooks.pollUserAbortQuietly;
    int32_t current = context->currentIndex;
    int32_t stop = state->hooks.pollUserAbort(context);
    // Events handled during the poll may have switched the script context.
    if (context->currentIndex != current && current >= 0) {
        // The script that was polling goes on in its own context. Since other code evidently ran,
        // the calm flag the hook may have set is withdrawn.
        SetCurrentContextSlot(context, current);
        context->pollCalm = 0;
    }
    // Just the answer 1 stops the script; other values let it go on.
    if (stop != 1) return 0;
    context->pollQuiet = 0;
    // The stop travels as error number 1, which OnRuntimeError reports without an alert.
    context->values.state = kStateError;
    context->values.errorNumber = 1;
    return 1;
}

// Out of line: the loops that poll keep their registers for their own work.
int32_t QuietAbortLook(ExecContext *context) {
    int32_t (*look)(ExecContext *) = context->pollQuietly;
    // No quiet look is stored when AbortCheck found no hook, and the answer is then to go on.
    return look != nullptr ? look(context) : 0;
}

// ---- Engine properties ---------------------------------------------------------

void EnginePropertyAccess(ExecContext *context, int isSet, SymbolId property, ScriptValue *value) {
    // The value serves both ways: a get writes its answer there and a set reads it from there.
    // Problems are raised as runtime errors in the context, as there is no return value.
    ScriptEngineState *state = EngineOf(context);
    ValueContext *v = &context->values;
    switch (property) {
    case kSymRomanParlo:
        if (!isSet) {
            *value = IntegerValue(state->romanFlag);
        } else if (value->type != kValueInteger) {
            RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, value->type, value->data);
        } else {
            state->romanFlag = ValueInt(*value) != 0 ? 1 : 0;
        }
        return;
    case kSymRandomSeed:
        if (!isSet) {
            *value = IntegerValue(static_cast<int32_t>(RandomSeed()));
        } else if (value->type != kValueInteger) {
            RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, value->type, value->data);
        } else {
            SeedRandom(static_cast<uint32_t>(ValueInt(*value)));
        }
        return;
    case kSymItemDelimiter:
        if (!isSet) {
            char c = static_cast<char>(state->values.itemDelimiter);
            if (!MakeStringValue(v, &c, 1, value)) RaiseError(v, kRuntimeErrorOutOfMemory);
        } else if (!ValueIsString(value->type)) {
            RaiseErrorWithValue(v, kRuntimeErrorStringExpected, value->type, value->data);
        } else {
            size_t n = 0;
            const char *text = StringValueLock(value, &n);
            // Only the first byte of the text counts, and an empty text keeps the old delimiter.
            // The cast keeps bytes above 127 positive.
            if (text != nullptr && n > 0) state->values.itemDelimiter = static_cast<uint8_t>(text[0]);
            StringValueUnlock(value);
            // The set uses up the string, so its reference is released here, after the unlock.
            ReleaseAndClearValue(v, value);
        }
        return;
    case kSymTrace:
        if (!isSet) {
            *value = IntegerValue(state->traceFlag != 0 ? 1 : 0);
        } else {
            int32_t on = 0;
            if (!ValueToIntegerChecked(v, value, &on)) return;
            SetTraceForAllContexts(context, on != 0 ? 1 : 0);
        }
        return;
    case kSymGlobals:
        if (!isSet) {
            if (GlobalsObject(context) != nullptr) {
                *value = ObjectValue(state->globalsObject);
                // The engine keeps its own reference to the object, so the caller is given
                // another.
                RetainValue(v, value);
            } else {
                *value = VoidValue();
            }
        } else {
            RaiseErrorWithValue(v, kRuntimeErrorCannotSetThisProperty, kValueSymbol, static_cast<uint32_t>(property));
        }
        return;
    case kSymMilliSeconds:
        if (!isSet)
            *value = IntegerValue(state->hooks.milliseconds != nullptr ? state->hooks.milliseconds(context) : 0);
        else RaiseErrorWithValue(v, kRuntimeErrorCannotSetThisProperty, kValueSymbol, static_cast<uint32_t>(property));
        return;
    case kSymTimeOutList:
        // A set takes a linear list or the integer 0; other values raise an error before the hook
        // is asked.
        if (!isSet) {
            if (state->hooks.getTimeOutList != nullptr) state->hooks.getTimeOutList(context, value);
        } else if (IsLinearListKind(value) || (value->type == kValueInteger && ValueInt(*value) == 0)) {
            if (state->hooks.setTimeOutList != nullptr) state->hooks.setTimeOutList(context, value);
        } else {
            RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
        }
        return;
    default:
        // The host is asked about names not handled above; a nonzero answer means it has dealt
        // with the property.
        if (state->hooks.playerProperty != nullptr && state->hooks.playerProperty(context, isSet, property, value))
            return;
        RaiseErrorWithValue(v, kRuntimeErrorPropertyNotFound, kValueSymbol, static_cast<uint32_t>(property));
        return;
    }
}

// ---- Coercions -----------------------------------------------------------------

int ValueToNumber(ExecContext *context, ScriptValue *value) {
    // Converts in place and returns 1 when the value is now a float; integers are converted too.
    // On 0 the value is unchanged.
    ValueContext *v = &context->values;
    switch (value->type) {
    case kValueInteger: MakeFloatValue(v, ValueInt(*value), value); return 1;
    case kValueFloat:
    case kValueBoxedFloat: return 1;
    case kValueOldString:
    case kValueShortString:
    case kValueString: {
        double d;
        if (!StringNumber(context, value, &d)) return 0;
        // The float is made beside the text, so the text is released only once its replacement
        // exists.
        ScriptValue made;
        MakeFloatValue(v, d, &made);
        if (made.type == kValueVoid) return 0; // out of memory: the text stays
        ReleaseValue(v, *value);
        *value = made;
        return 1;
    }
    default: return 0;
    }
}

int BothNumbers(ExecContext *context, ScriptValue *a, ScriptValue *b) {
    if (a->type == kValueVoid || b->type == kValueVoid) return 0;
    // Both conversions run before the test, so one can succeed although the answer is 0: with 12
    // and the text abc, the first is a float afterwards. A void operand leaves both untouched.
    int x = ValueToNumber(context, a);
    int y = ValueToNumber(context, b);
    return x && y ? 1 : 0;
}

// Each early return on failure comes before the release at the end, so the value then keeps its
// old type and content.
void ValueToStringInPlace(ExecContext *context, ScriptValue *value) {
    ValueContext *v = &context->values;
    ScriptValue made;
    switch (value->type) {
    case kValueOldString:
    case kValueShortString:
    case kValueString: return;
    case kValueVoid:
        if (!MakeStringValue(v, "", 0, &made)) return;
        break;
    case kValueInteger: {
        // The longest integer, -2147483648, needs 11 characters and a closing zero.
        char text[16];
        int n = std::snprintf(text, sizeof text, "%d", ValueInt(*value));
        if (!MakeStringValue(v, text, static_cast<size_t>(n), &made)) return;
        break;
    }
    case kValueSymbol: {
        size_t n = 0;
        const char *name = NameOfSymbol(ValueInt(*value), &n);
        if (!MakeStringValue(v, name != nullptr ? name : "", name != nullptr ? n : 0, &made)) return;
        break;
    }
    case kValueOldFloat:
    case kValueFloat:
    case kValueBoxedFloat: {
        double d = 0;
        ValueToFloat(v, value, &d);
        // An old float is a handle whose number is read at byte 8, so the block must have at least
        // 16 bytes; a shorter one keeps what ValueToFloat gave.
        if (value->type == kValueOldFloat && value->data != 0) {
            const char *block = static_cast<const char *>(KvlHandleData(ValueHandle(*value)));
            if (KvlGetHandleSize(ValueHandle(*value)) >= 16) std::memcpy(&d, block + 8, sizeof d);
        }
        PascalBuffer text;
        FormatFloatForPrint(v, d, text);
        if (!MakeStringFromPascal(v, text, &made)) return;
        break;
    }
    default: {
        KvlHandle text = ValueToTextHandle(v, value, nullptr);
        if (text == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return;
        }
        // The text handle is taken over (and disposed) by the string maker.
        if (!MakeStringFromHandle(v, text, &made)) return;
        break;
    }
    }
    // The old value goes last, because the new text was made from it.
    ReleaseValue(v, *value);
    *value = made;
}

// Returns 0 when the value is now an integer and kZemRefused when it cannot be; a refused value is
// left unchanged.
uint32_t CoerceToInteger(ExecContext *context, ScriptValue *value) {
    ValueContext *v = &context->values;
    if (value->type == kValueInteger) return 0;
    if (value->type == kValueFloat || value->type == kValueBoxedFloat) {
        double d = 0;
        ValueToFloat(v, value, &d);
        ScriptValue made = IntegerValue(RoundHalfAway(d));
        ReleaseValue(v, *value);
        *value = made;
        return 0;
    }
    if (ValueIsString(value->type)) {
        size_t n = 0;
        const char *text = StringValueLock(value, &n);
        bool ok = false;
        int64_t number = 0;
        if (text != nullptr) {
            size_t i = 0;
            while (i < n && text[i] <= ' ') ++i;
            bool negative = false;
            // Blanks may stand between the sign and the digits, so - 5 gives -5. A plus sign is
            // not taken, so +5 is refused.
            if (i < n && text[i] == '-') {
                negative = true;
                ++i;
                while (i < n && text[i] <= ' ') ++i;
            }
            size_t digitsStart = i;
            // The loop stops as soon as the number passes INT32_MAX, so however many digits
            // follow, the 64-bit sum cannot overflow.
            while (i < n && text[i] >= '0' && text[i] <= '9' && number <= INT32_MAX) {
                number = number * 10 + (text[i] - '0');
                ++i;
            }
            // False when no digit was read, or when the loop stopped at the limit with digits
            // still to come.
            bool digits = i > digitsStart && (i == n || text[i] < '0' || text[i] > '9');
            while (i < n && text[i] <= ' ') ++i;
            // The text must be used up and in range: 2147483647 passes, 2147483648 and 12a are
            // refused.
            ok = digits && i == n && number <= INT32_MAX;
            if (negative) number = -number;
        }
        StringValueUnlock(value);
        if (!ok) return kZemRefused;
        // The number is already in a local and the text unlocked, so the string can go.
        ReleaseValue(v, *value);
        *value = IntegerValue(static_cast<int32_t>(number));
        return 0;
    }
    return kZemRefused;
}

// ---- Character services ---------------------------------------------------------

void InitDoubleByteFlags(ScriptEngineState *state) {
    int32_t info[3];
    KvlGetDoubleByteInfo(info);
    // Only the first word decides how the text scanners step characters.
    g_doubleByte = info[0] != 0 ? 1 : 0;
    // The state gets the words as read, and SetUpScriptEngine derives its roman flag from the
    // first. With a null state only the process-wide flag is set.
    if (state != nullptr) std::memcpy(state->doubleByte, info, sizeof info);
}

// Follows the process-wide flag, so before InitDoubleByteFlags has run the answer is 172.
int32_t ScriptBlankChar(void) { return g_doubleByte ? 194 : 172; }
int32_t DoubleByteText(void) { return g_doubleByte; }
