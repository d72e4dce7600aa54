/*
 * Prints each script line reached and each variable store to the message window, and lets a host
 * set breakpoints and read the call chain. The engine state carries the trace and debugger flags,
 * the last printed header and the breakpoint records, while the line hook and running mode sit in
 * each context. TraceCallChain serves as the line hook for both features, so turning one off must
 * leave the hook in place while the other is on. A breakpoint overwrites one code byte, and
 * DebugStepOpcode runs the opcode that byte used to hold. Line tables turn code positions into
 * source lines and back.
 */
#include "parlo/engine/trace_debug.h"

#include <cstdio>
#include <cstring>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/opcodes.h"
#include "parlo/values/formatter.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

ValueContext *Values(ExecContext *context) { return &context->values; }

// One patched code byte. position is an offset from the start of the script's bytes, not from a
// handler's code, and byte is the opcode that stood there. A script and position pair has at most
// one record, because SetLineFirstByte looks for one before it adds.
struct Breakpoint {
    KvlHandle script;
    int32_t position;
    int32_t byte;
};

// The number of records is not stored but worked out from the handle's size, so the handle must be
// sized to whole records. A null handle means no breakpoints.
int32_t BreakpointCount(ScriptEngineState *state) {
    return state->breakpoints != nullptr
               ? static_cast<int32_t>(KvlGetHandleSize(state->breakpoints) / sizeof(Breakpoint))
               : 0;
}
// Needs a non-null handle, so callers check the count or allocate first. The pointer is fetched
// again for each use and is not kept across a resize.
Breakpoint *Breakpoints(ScriptEngineState *state) {
    return static_cast<Breakpoint *>(KvlHandleData(state->breakpoints));
}

int32_t FindBreakpoint(ScriptEngineState *state, KvlHandle script, int32_t position) {
    int32_t n = BreakpointCount(state);
    for (int32_t i = 0; i < n; ++i)
        if (Breakpoints(state)[i].script == script && Breakpoints(state)[i].position == position) return i;
    return -1;
}

// Fills the hole with the last record and then shrinks, so the order of the records is not kept
// and an index above i may go stale. Removing the last remaining record disposes the handle, which
// brings back the null state that BreakpointCount reads as 0.
void RemoveBreakpointAt(ScriptEngineState *state, int32_t i) {
    int32_t n = BreakpointCount(state);
    if (i < 0 || i >= n) return;
    Breakpoints(state)[i] = Breakpoints(state)[n - 1];
    if (n == 1) {
        KvlDisposeHandle(state->breakpoints);
        state->breakpoints = nullptr;
    } else {
        KvlSetHandleSize(state->breakpoints, static_cast<size_t>(n - 1) * sizeof(Breakpoint));
    }
}

// Grows the store by one record and fills it. It does not look for duplicates, which is the
// caller's part, and on false no record was written, so the caller must not patch the code.
bool AddBreakpoint(ScriptEngineState *state, KvlHandle script, int32_t position, int32_t byte) {
    int32_t n = BreakpointCount(state);
    size_t bytes = static_cast<size_t>(n + 1) * sizeof(Breakpoint);
    if (state->breakpoints == nullptr) {
        state->breakpoints = KvlNewHandle(bytes);
        if (state->breakpoints == nullptr) return false;
    } else if (!KvlSetHandleSize(state->breakpoints, bytes)) {
        return false;
    }
    Breakpoints(state)[n] = Breakpoint{script, position, byte};
    return true;
}

// ---- Line tables -------------------------------------------------------------------------

// Entry i of a line table: the code bytes its line contributes; *next moves past it.
bool LineEntry(const uint8_t *table, int32_t length, int32_t *at, int32_t *bytes) {
    if (*at >= length) return false;
    int32_t first = table[*at];
    // A set high bit marks a two-byte entry with 15 bits of count, high part first. The bytes 81
    // 2C give 1 * 256 + 44 = 300, while a single byte 05 gives 5.
    if ((first & 0x80) != 0) {
        // A two-byte entry cut off by the end of the table counts as the end, so the second byte
        // is not read from beyond it.
        if (*at + 1 >= length) return false;
        *bytes = (first & 0x7F) << 8 | table[*at + 1];
        *at += 2;
    } else {
        *bytes = first;
        *at += 1;
    }
    return true;
}

// Counts entries, not bytes: the table 05 00 81 2C has four bytes but three entries, and so covers
// three source lines.
int32_t LineEntryCount(const uint8_t *table, int32_t length) {
    int32_t n = 0, at = 0, bytes = 0;
    while (LineEntry(table, length, &at, &bytes)) ++n;
    return n;
}

// The first d entries' bytes; *complete 0 when there are fewer.
int64_t FirstEntriesBytes(const uint8_t *table, int32_t length, int32_t d, int32_t *count) {
    int64_t sum = 0;
    int32_t at = 0, bytes = 0, n = 0;
    // The count is tested before the entry is read, so exactly d entries are added at most. A
    // result count below d tells the caller that the table ran out.
    while (n < d && LineEntry(table, length, &at, &bytes)) {
        sum += bytes;
        ++n;
    }
    *count = n;
    return sum;
}

// ---- Source text ----------------------------------------------------------------------

// The script's source: its kept text, or the member's through the host.
KvlHandle SourceText(ExecContext *context, KvlHandle script, int32_t *owned) {
    *owned = 0;
    ScriptEngineState *state = EngineOf(context);
    if (state != nullptr && state->hooks.scriptText != nullptr) {
        KvlHandle text = state->hooks.scriptText(context, script, owned);
        if (text != nullptr) return text;
    }
    *owned = 0;
    // The kept text still belongs to the script, so owned stays 0 and the caller must not dispose
    // it. It may be null, which callers take as an unknown source.
    return ScriptOf(script)->sourceText;
}

void DescribeScriptForTrace(KvlHandle script, uint8_t *out) {
    int32_t ref = ScriptOf(script)->memberRef;
    // The reference packs the castLib in the high 16 bits and the member in the low 16. 0x0002000A
    // reads as member 10 of castLib 2, and 0x0000000A, with no castLib given, is shown as castLib
    // 1.
    int32_t castLib = (ref >> 16) & 0xFFFF, member = ref & 0xFFFF;
    if (castLib == 0) castLib = 1;
    char text[64];
    int n = std::snprintf(text, sizeof text, "(member %d of castLib %d)", static_cast<int>(member),
                          static_cast<int>(castLib));
    PascalFromBytes(out, text, n > 0 ? static_cast<size_t>(n) : 0);
}

bool PascalEqual(const uint8_t *a, const uint8_t *b) {
    size_t n = PascalLength(a);
    // The lengths are compared first, so memcmp runs only when both strings have n bytes.
    return n == PascalLength(b) && std::memcmp(a + 1, b + 1, n) == 0;
}
void PascalCopy(uint8_t *to, const uint8_t *from) {
    PascalFromBytes(to, reinterpret_cast<const char *>(from + 1), PascalLength(from));
}

void HandlerNameText(ExecContext *context, KvlHandle script, int32_t handler, uint8_t *out) {
    // Emptied first, so a handler index without a record leaves an empty name rather than old
    // buffer contents.
    PascalSetEmpty(out);
    HandlerRecord *r = HandlerRecordAt(script, handler);
    if (r != nullptr) NameIndexText(context, ScriptOf(script)->contextIndex, r->nameIndex, out);
}

// ---- The tracing stores -------------------------------------------------------------------

// The name a store opcode's operand names: an argument's or a local's from
// the running handler's name lists, anything else the name table's.
void NameOfStoreSlot(ExecContext *context, int32_t kind, uint32_t operand, uint8_t *out) {
    PascalSetEmpty(out);
    int32_t nameIndex = kind >= kVarArgument ? VariableNameIndex(context, kind, static_cast<int32_t>(operand))
                                             : static_cast<int32_t>(operand);
    if (nameIndex >= 0) NameIndexText(context, context->currentIndex, nameIndex, out);
}

// Does the work of a store and prints it. The value moves from the accumulator to the variable
// without a copy being made for the slot, so it must end up either in the slot or released.
void OpTraceStore(ExecContext *context, uint32_t operand) {
    ValueContext *v = Values(context);
    // One body serves every store opcode, so the variable kind has to be recovered from the opcode
    // being run: its distance from kOpSetNamed.
    int32_t kind = OpcodeBase(static_cast<uint8_t>(context->pendingOpcode)) - kOpSetNamed;
    ScriptValue value = v->accumulator;
    // The accumulator gives up the value before the slot is looked up, so that the value is not
    // owned from two places.
    v->accumulator = NullValue();
    ScriptValue *slot = VariableSlotByKind(context, kind, static_cast<int32_t>(operand), kind <= kVarProperty ? 1 : 0);
    if (slot == nullptr) {
        // With no variable to store into, the value is dropped and nothing is printed.
        ReleaseValue(v, value);
    } else {
        // The old value is kept aside and released only after the slot holds the new one, so the
        // slot does not refer to a released value while the line is printed.
        ScriptValue old = *slot;
        *slot = value;
        PascalBuffer name;
        NameOfStoreSlot(context, kind, operand, name);
        ScriptValue shown = value;
        PrintToMessageWindow(v, "== %p = %v\n", {static_cast<const uint8_t *>(name), &shown});
        ReleaseValue(v, old);
    }
    PopAccumulator(v);
}

// Each store opcode has three entries in the table, at its base and at 0x40 and 0x80 above it.
// They must change together, or stores in one of the forms would keep running the previous body.
void SetStoreBodies(OpcodeFn *t, OpcodeFn body) {
    for (uint8_t base = kOpSetNamed; base <= kOpSetLocal; ++base) {
        t[base] = body;
        t[base + 0x40] = body;
        t[base + 0x80] = body;
    }
}

// Null until InstallTracingStores has first run, and until then InstallPlainStores leaves the
// table alone.
OpcodeFn g_plainStore = nullptr; // the handler table's own store body

// Every context of the engine, for switches that apply to all movies.
template <typename F> void ForEachContext(ScriptEngineState *state, F f) {
    // The next pointer is read after f has run, so f must not free the context it is given.
    for (ValueContext *c = state->values.contexts; c != nullptr; c = c->next) f(ExecOf(c));
}

void CallHostDebugHook(ExecContext *context, KvlHandle script, int32_t line, int32_t position, int32_t *saved) {
    ScriptEngineState *state = EngineOf(context);
    // The kept byte is read before the host is called, because the host may clear this very
    // breakpoint in its hook and so remove the record. The result is -1 when the position has no
    // record.
    int32_t i = FindBreakpoint(state, script, position);
    *saved = i >= 0 ? Breakpoints(state)[i].byte : -1;
    if (state->hooks.debugHook != nullptr) state->hooks.debugHook(context, script, line);
}

} // namespace

// ---- Tracing ---------------------------------------------------------------------------

void InstallTracingStores(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->opcodeHandlers == nullptr) return;
    // The plain body is remembered only while the table does not already hold the tracing one.
    // Otherwise a second call would save OpTraceStore as the plain body, and the tracing could not
    // be taken out again.
    if (state->opcodeHandlers[kOpSetNamed] != OpTraceStore) g_plainStore = state->opcodeHandlers[kOpSetNamed];
    SetStoreBodies(state->opcodeHandlers, OpTraceStore);
}

void InstallPlainStores(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->opcodeHandlers == nullptr || g_plainStore == nullptr) return;
    SetStoreBodies(state->opcodeHandlers, g_plainStore);
}

void SetTraceEnabled(ExecContext *context, int32_t on) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr) return;
    // Only the change from off to on resets the header. When the trace is switched on for several
    // contexts in turn, the first call does the reset and the later ones find the flag set.
    if (on && state->traceFlag == 0) {
        // A new trace names everything again in its first header.
        PascalSetEmpty(state->traceMovie);
        PascalSetEmpty(state->traceLine);
        state->traceFrame = 0;
        state->traceContext = state->traceScript = state->traceHandler = -1;
    }
    state->traceFlag = on ? kStateTrace : 0;
    if (on) {
        // The flag above belongs to the engine, but the hook and mode belong to this context
        // alone, which is why SetTraceForAllContexts repeats the call for each one.
        context->lineHook = TraceCallChain;
        context->runningMode = kStateTrace;
        // A context that is running right now starts stepping at once. Other states, such as an
        // error on its way out, are left as they are.
        if (context->values.state == kStateRun) context->values.state = kStateTrace;
        InstallTracingStores(context);
    } else {
        // The debugger uses the same hook and stepping mode, so they stay when it is still on. The
        // plain stores come back in either case, since only the trace prints stores.
        if (state->debuggerFlag == 0) {
            context->lineHook = nullptr;
            context->runningMode = kStateRun;
            if (context->values.state == kStateTrace) context->values.state = kStateRun;
        }
        InstallPlainStores(context);
    }
}

int32_t IsTraceEnabled(ExecContext *context) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    return state != nullptr && state->traceFlag != 0 ? 1 : 0;
}

void SetTraceForAllContexts(ExecContext *context, int32_t on) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr) return;
    ForEachContext(state, [&](ExecContext *c) { SetTraceEnabled(c, on); });
}

// Returns the state the interpreter is to go on with: the one passed in, unless the debugger's
// host changes it. Hidden scripts, error states and lines without a known source pass straight
// through, with nothing printed and no call to debugLineReached.
int32_t TraceCallChain(ExecContext *context, int32_t state, KvlHandle script, int32_t handler, int32_t line) {
    if (line < 0 || state >= kStateError || script == nullptr || (ScriptOf(script)->flags & kScriptHidden) != 0)
        return state;
    ScriptEngineState *engine = EngineOf(context);
    ValueContext *v = Values(context);
    PascalBuffer text;
    int32_t lineEnd = -1;
    if (!GetHandlerSourceLine(context, script, line, text, &lineEnd)) return state;
    if (engine->traceFlag != 0) {
        if (PascalLength(text) == 0) return state;
        bool header = false;
        PascalBuffer path;
        PascalSetEmpty(path);
        if (engine->hooks.movieFullPath != nullptr) engine->hooks.movieFullPath(context, path);
        // Each header part is printed only when it differs from the last one printed, and the
        // remembered value is updated with it. The first part printed carries the leading \"==\",
        // and header tells the later parts that it is already there.
        if (!PascalEqual(path, engine->traceMovie)) {
            PrintToMessageWindow(v, "== Movie: %p ", {static_cast<const uint8_t *>(path)});
            header = true;
            PascalCopy(engine->traceMovie, path);
        }
        int32_t frame = engine->hooks.currentFrame != nullptr ? engine->hooks.currentFrame(context) : 0;
        if (frame != engine->traceFrame) {
            PrintToMessageWindow(v, header ? "Frame: %d " : "== Frame: %d ", {frame});
            header = true;
            engine->traceFrame = frame;
        }
        CompiledScript *s = ScriptOf(script);
        // The script is recognised by its context index and number together with the handler
        // index, so moving to another handler of the same script also prints this part.
        if (s->contextIndex != engine->traceContext || s->scriptNumber != engine->traceScript ||
            handler != engine->traceHandler) {
            PascalBuffer description, name;
            DescribeScriptForTrace(script, description);
            HandlerNameText(context, script, handler, name);
            PrintToMessageWindow(v, header ? "Script: %p Handler: %p " : "== Script: %p Handler: %p ",
                                 {static_cast<const uint8_t *>(description), static_cast<const uint8_t *>(name)});
            header = true;
            engine->traceContext = s->contextIndex;
            engine->traceScript = s->scriptNumber;
            engine->traceHandler = handler;
        }
        if (header) PrintToMessageWindow(v, "\n");
        // A line with the same text as the last one prints only a dot. The same line reached three
        // times in a row gives one \"-->\" line followed by two dots. The comparison is by text,
        // not by line number.
        if (!PascalEqual(text, engine->traceLine)) {
            PrintToMessageWindow(v, "--> %p\n", {static_cast<const uint8_t *>(text)});
            PascalCopy(engine->traceLine, text);
        } else {
            PrintToMessageWindow(v, ".");
        }
    }
    if (engine->debuggerFlag != 0 && engine->hooks.debugLineReached != nullptr) {
        // The host answers through this variable, which starts as the current state, so a host
        // that writes nothing lets the script go on unchanged.
        int32_t next = state;
        engine->hooks.debugLineReached(context, script, line, lineEnd, &next);
        state = next;
    }
    return state;
}

// ---- Debugging -------------------------------------------------------------------------

void SetScriptDebugging(ExecContext *context, int32_t on) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    if (state == nullptr) return;
    state->debuggerFlag = on ? 1 : 0;
    if (on) {
        context->lineHook = TraceCallChain;
        context->runningMode = kStateTrace;
        if (context->values.state == kStateRun) context->values.state = kStateTrace;
        // The last line seen is put back from the engine when debugging resumes, and the kept copy
        // is then spent. The branch below saves it when both the debugger and the trace are off.
        context->lastLine = state->keptDebuggerLine;
        state->keptDebuggerLine = -1;
    } else if (state->traceFlag == 0) {
        // Reached only with the trace off too, since the trace needs the same hook and mode.
        context->lineHook = nullptr;
        context->runningMode = kStateRun;
        if (context->values.state == kStateTrace) context->values.state = kStateRun;
        state->keptDebuggerLine = context->lastLine;
    }
}

// The flag is the engine's and the hook is the context's, so both are tested: debugging may be on
// while this context has not been given the hook.
int32_t IsDebuggerLineHookOn(ExecContext *context) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    return state != nullptr && state->debuggerFlag != 0 && context->lineHook == TraceCallChain ? 1 : 0;
}

// Walks outward from the running activation through the saved registers and copies frame n into
// out. The caller gets a copy, so changing it does not touch the running script.
const CallFrame *FrameRegisters(ExecContext *context, int32_t n, CallFrame *out) {
    if (context == nullptr || n < 0) return nullptr;
    CallFrame regs = context->frame;
    for (int32_t i = 0;; ++i) {
        // Registers saved before the outermost run are no frame.
        if (regs.savedFrame < 0) return nullptr;
        if (i == n) {
            *out = regs;
            return out;
        }
        std::memcpy(&regs, SavedFrameAt(context, regs.savedFrame), sizeof regs);
    }
}

int32_t CountFrames(ExecContext *context) {
    if (context == nullptr) return 0;
    int32_t n = 0;
    CallFrame regs = context->frame;
    // The limit ends the count even if the chain of saved frames were damaged and ran in a circle.
    while (regs.savedFrame >= 0 && n < kMaxCallDepth * 4) {
        ++n;
        std::memcpy(&regs, SavedFrameAt(context, regs.savedFrame), sizeof regs);
    }
    return n;
}

namespace {

bool ScriptHasReceiverVariables(KvlHandle script) {
    const CompiledScript *s = ScriptOf(script);
    return (s->flags & kScriptFactory) != 0 || s->propertyCount > 0;
}

// slot points at the live variable in the stack, the globals or the receiver's table, not at a
// copy, so it should be read before any script runs again.
struct FrameVariable {
    int32_t kind;
    SymbolId symbol;
    ScriptValue *slot;
};

int32_t NameAt(KvlHandle script, int32_t offset, int32_t i) {
    int32_t name;
    // Name lists are packed 4-byte values inside the script's bytes, and memcpy reads them without
    // needing the offset to be aligned.
    std::memcpy(&name, ScriptBytes(script) + offset + 4 * i, 4);
    return name;
}

// Variable i of a frame, in the order arguments, locals, the handler's
// globals, the script's globals, then the receiver's variables.
bool FrameVariableAt(ExecContext *context, const CallFrame *regs, int32_t i, FrameVariable *out) {
    if (regs->script == nullptr || i < 0) return false;
    HandlerRecord *r = HandlerRecordAt(regs->script, regs->handlerIndex);
    if (r == nullptr) return false;
    const CompiledScript *s = ScriptOf(regs->script);
    int32_t contextIndex = s->contextIndex;
    char *stack = static_cast<char *>(KvlHandleData(context->values.stack));
    if (i < r->argCount) {
        *out = {kVarArgument, NameIndexToSymbol(context, contextIndex, NameAt(regs->script, r->argNamesOffset, i)),
                reinterpret_cast<ScriptValue *>(stack + regs->argBase + kSlot * i)};
        return true;
    }
    // Each group subtracts its size before the next is tried. With 2 arguments, 1 local, 1 handler
    // global and 1 script global, i = 4 becomes 2, then 1, which is past the handler's one global
    // and so names script global 0.
    i -= r->argCount;
    if (i < r->localCount) {
        *out = {kVarLocal, NameIndexToSymbol(context, contextIndex, NameAt(regs->script, r->localNamesOffset, i)),
                reinterpret_cast<ScriptValue *>(stack + regs->localBase + kSlot * i)};
        return true;
    }
    i -= r->localCount;
    if (i < r->globalCount + s->globalCount) {
        int32_t name = i < r->globalCount ? NameAt(regs->script, r->globalNamesOffset, i)
                                          : NameAt(regs->script, s->globalOffset, i - r->globalCount);
        SymbolId symbol = NameIndexToSymbol(context, contextIndex, name);
        *out = {kVarGlobal, symbol, symbol >= 0 ? GlobalSlot(context, symbol, 1) : nullptr};
        // A name that gives no symbol has no slot, and the variable is reported as missing
        // although out has been filled in.
        return out->slot != nullptr;
    }
    i -= r->globalCount + s->globalCount;
    if (!ScriptHasReceiverVariables(regs->script) || regs->receiver == nullptr) return false;
    int32_t key = -1;
    IdHashEntry *e = IdHashEntryAt(regs->receiver, i, &key);
    if (e == nullptr) return false;
    *out = {kVarProperty, e->key, &e->value};
    return true;
}

} // namespace

int32_t FrameVariableCount(ExecContext *context, const CallFrame *regs) {
    if (regs == nullptr || regs->script == nullptr) return 0;
    HandlerRecord *r = HandlerRecordAt(regs->script, regs->handlerIndex);
    if (r == nullptr) return 0;
    // Must add up the same groups as FrameVariableAt walks, so that the indexes from 0 to the
    // count less one match what that function can be asked for.
    int32_t n = r->argCount + r->localCount + r->globalCount + ScriptOf(regs->script)->globalCount;
    if (ScriptHasReceiverVariables(regs->script) && regs->receiver != nullptr) n += IdHashCount(regs->receiver);
    (void)context;
    return n;
}

void GetFrameHandlerName(ExecContext *context, int32_t n, uint8_t *name, int32_t *variableCount) {
    CallFrame regs;
    if (FrameRegisters(context, n, &regs) == nullptr) return;
    if (name != nullptr) PascalSetEmpty(name);
    if (variableCount != nullptr) *variableCount = 0;
    // A frame that exists but has no script still gets an empty name and a count of 0.
    if (regs.script == nullptr) return;
    if (name != nullptr) HandlerNameText(context, regs.script, regs.handlerIndex, name);
    if (variableCount != nullptr) *variableCount = FrameVariableCount(context, &regs);
}

void GetFrameVariable(ExecContext *context, int32_t n, int32_t i, uint8_t *name, uint8_t *valueText,
                      KvlHandle *textHandle) {
    // The outputs are cleared before the frame is looked up, so a missing frame or variable leaves
    // them empty, unlike GetFrameHandlerName, which then leaves its outputs alone.
    if (textHandle != nullptr) *textHandle = nullptr;
    if (name != nullptr) PascalSetEmpty(name);
    if (valueText != nullptr) PascalSetEmpty(valueText);
    CallFrame regs;
    FrameVariable var{};
    if (FrameRegisters(context, n, &regs) == nullptr || !FrameVariableAt(context, &regs, i, &var)) return;
    ValueContext *v = Values(context);
    if (textHandle != nullptr) {
        *textHandle = ValueToTextHandle(v, var.slot, nullptr);
        if (*textHandle != nullptr && valueText != nullptr) {
            size_t size = KvlGetHandleSize(*textHandle);
            const char *bytes = static_cast<const char *>(KvlHandleData(*textHandle));
            // A closing zero byte is not part of the text, and the buffer holds 255 characters at
            // most. A handle of 300 bytes ending in zero has 299 characters, of which 255 are
            // copied, while the handle keeps the whole text.
            size_t len = size > 0 && bytes[size - 1] == '\0' ? size - 1 : size;
            PascalFromBytes(valueText, bytes, len > 255 ? 255 : len);
        }
    } else if (valueText != nullptr) {
        PrintValueToBuffer(v, var.slot, valueText);
    }
    if (name != nullptr && var.symbol >= 0) SymbolName(ProcessSymbolTable(), var.symbol, name);
}

void GetFrameSourceLine(ExecContext *context, int32_t n, KvlHandle *script, int32_t *line, int32_t *lineEnd) {
    if (script != nullptr) *script = nullptr;
    if (line != nullptr) *line = -1;
    if (lineEnd != nullptr) *lineEnd = -1;
    CallFrame regs;
    if (FrameRegisters(context, n, &regs) == nullptr || regs.script == nullptr) return;
    // The saved position is already past the opcode being run, so it is moved back by one. Without
    // that, a call at the end of a line would be reported as the line after it.
    int32_t at = SourceLineOfFrame(&regs, 1);
    PascalBuffer text;
    int32_t end = -1;
    // An unknown source loses only the end offset; the script and the line number are still
    // returned.
    if (!GetHandlerSourceLine(context, regs.script, at, text, &end)) end = -1;
    if (script != nullptr) *script = regs.script;
    if (line != nullptr) *line = at;
    if (lineEnd != nullptr) *lineEnd = end;
}

void HandlerNameAtLine(ExecContext *context, KvlHandle script, int32_t line, uint8_t *name, int32_t *lineOffset) {
    if (name != nullptr) PascalSetEmpty(name);
    if (lineOffset != nullptr) *lineOffset = 0;
    if (script == nullptr) return;
    PascalBuffer found;
    PascalSetEmpty(found);
    int32_t first = 0;
    bool any = false;
    const CompiledScript *s = ScriptOf(script);
    for (int32_t h = 0; h < s->handlerCount; ++h) {
        HandlerRecord *r = HandlerRecordAt(script, h);
        if (r->firstLine > line) break;
        PascalBuffer handlerName;
        HandlerNameText(context, script, h, handlerName);
        // A handler without a name ends the search, and the named one before it stays the answer.
        if (PascalLength(handlerName) == 0) break;
        PascalCopy(found, handlerName);
        first = r->firstLine;
        any = true;
    }
    if (name != nullptr) PascalCopy(name, found);
    if (lineOffset != nullptr) *lineOffset = any ? line - first : 0;
}

// ---- Source lines ----------------------------------------------------------------------

int32_t SourceLineOfFrame(const CallFrame *regs, int32_t adjust) {
    if (regs == nullptr || regs->script == nullptr) return -1;
    HandlerRecord *r = HandlerRecordAt(regs->script, regs->handlerIndex);
    if (r == nullptr) return -1;
    const uint8_t *table = ScriptBytes(regs->script) + r->lineTableOffset;
    int32_t length = r->lineTableLength;
    int32_t d = regs->codePos - (adjust ? 1 : 0) - r->codeOffset;
    int32_t line = r->firstLine, at = 0, bytes = 0;
    if (d < 0) {
        // Before the handler's code: the first line, past the empty lines
        // at the start only when the table starts at or before line 0.
        if (line <= 0)
            while (LineEntry(table, length, &at, &bytes) && bytes == 0) ++line;
        return line;
    }
    while (LineEntry(table, length, &at, &bytes)) {
        d -= bytes;
        if (d < 0) return line;
        ++line;
    }
    // The position lies beyond what the table covers, so the answer is the line after the last one
    // in it.
    return r->firstLine + LineEntryCount(table, length);
}

// The reverse of SourceLineOfFrame: gives the offset of a line's first code byte within the
// script. beyond is reset on entry and set when the line lies past the handler's table or code,
// which can happen even when the returned position is not -1.
int32_t LineToCodePosition(KvlHandle script, int32_t line, int32_t *beyond) {
    if (beyond != nullptr) *beyond = 0;
    const CompiledScript *s = ScriptOf(script);
    if (s->handlerCount <= 0) {
        if (beyond != nullptr) *beyond = 1;
        return -1;
    }
    int32_t h = 0;
    while (h + 1 < s->handlerCount && HandlerRecordAt(script, h + 1)->firstLine - 1 <= line) ++h;
    HandlerRecord *r = HandlerRecordAt(script, h);
    const uint8_t *table = ScriptBytes(script) + r->lineTableOffset;
    int32_t d = line - r->firstLine;
    int64_t position = r->codeOffset;
    int32_t entries = LineEntryCount(table, r->lineTableLength);
    if (d > 0) {
        int32_t counted = 0;
        position += FirstEntriesBytes(table, r->lineTableLength, d, &counted);
        if (counted < d) {
            if (beyond != nullptr) *beyond = 1;
            return -1;
        }
    }
    if ((d > 0 ? d : 0) >= entries && beyond != nullptr) *beyond = 1;
    // Held to the last code byte. With entries 0, 4, 3 and 7 bytes of code, d = 3 adds up to 7 and
    // becomes offset 6 from the handler's start, with beyond set.
    if (position >= int64_t{r->codeOffset} + r->codeLength) {
        if (beyond != nullptr) *beyond = 1;
        position = int64_t{r->codeOffset} + r->codeLength - 1;
    }
    return static_cast<int32_t>(position);
}

int32_t NextLineStart(KvlHandle script, int32_t line) {
    if (script == nullptr) return -1;
    int32_t beyond = 0;
    int32_t p0 = LineToCodePosition(script, line, &beyond);
    if (beyond) return -1;
    int32_t l = line + 1, p = -1;
    // A line's code is found within the handler's table, so the walk ends.
    for (int32_t guard = 0; guard < (1 << 20); ++guard, ++l) {
        p = LineToCodePosition(script, l, &beyond);
        if (beyond) break;
        if (p > p0) return l - 1;
    }
    // The walk ran off the end of the table. If a position was still given, the line before that
    // end is the answer; otherwise there is none.
    return p != -1 ? l - 1 : -1;
}

void SetLineFirstByte(ExecContext *context, KvlHandle script, int32_t set, int32_t line, int32_t *saved) {
    if (script == nullptr || saved == nullptr) return;
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    int32_t p = LineToCodePosition(script, line, nullptr);
    if (p < 0) {
        if (set) *saved = -1;
        return;
    }
    uint8_t *code = ScriptBytes(script);
    int32_t kept = state != nullptr ? FindBreakpoint(state, script, p) : -1;
    if (set) {
        // The code byte is already kOpBreakpoint here, so the opcode to hand back must come from
        // the record. Reading the code instead would lose the real opcode.
        if (kept >= 0) { // already set: the byte it replaced
            *saved = Breakpoints(state)[kept].byte;
            return;
        }
        int32_t byte = code[p];
        // The record is made before the code is patched, so a failed allocation leaves the code as
        // it was instead of a breakpoint whose opcode nobody kept.
        if (state == nullptr || !AddBreakpoint(state, script, p, byte)) {
            *saved = -1;
            return;
        }
        *saved = byte;
        code[p] = kOpBreakpoint;
    } else {
        // A negative value is what a failed set handed back, so there is nothing to undo.
        if (*saved < 0) return;
        // The byte the engine kept goes back, whatever the host passes.
        if (kept >= 0) {
            // The byte goes back first, because removing the record overwrites or frees it.
            code[p] = static_cast<uint8_t>(Breakpoints(state)[kept].byte);
            RemoveBreakpointAt(state, kept);
        }
    }
}

void ForgetScriptBreakpoints(ExecContext *context, KvlHandle script) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    if (state == nullptr) return;
    // Goes from the end because a removal moves the last record into the hole. That record has
    // already been looked at on the way down, while an upward walk would pass over it. Only the
    // records go; the script's code is not restored.
    for (int32_t i = BreakpointCount(state) - 1; i >= 0; --i)
        if (Breakpoints(state)[i].script == script) RemoveBreakpointAt(state, i);
}

void ReleaseBreakpoints(ScriptEngineState *state) {
    KvlDisposeHandle(state->breakpoints);
    // Null again, so the count reads 0 and a later AddBreakpoint starts a new handle.
    state->breakpoints = nullptr;
}

// Returns 1 whenever the source is known, even if it has no such line. A missing line shows as
// lineEnd -1 with empty text, while an existing blank line has empty text and a real offset.
int32_t GetHandlerSourceLine(ExecContext *context, KvlHandle script, int32_t line, uint8_t *text, int32_t *lineEnd) {
    PascalSetEmpty(text);
    if (lineEnd != nullptr) *lineEnd = -1;
    int32_t owned = 0;
    KvlHandle source = SourceText(context, script, &owned);
    if (source == nullptr) return 0;
    const char *bytes = static_cast<const char *>(KvlHandleData(source));
    size_t size = KvlGetHandleSize(source);
    if (size > 0 && bytes[size - 1] == '\0') --size;
    // Lines are numbered from 0, as the compiler counts them, and end at a
    // CR (a CR LF pair or a LF counts as one end).
    size_t start = 0;
    int32_t current = 0;
    while (current < line && start < size) {
        char ch = bytes[start++];
        if (ch == '\r' || ch == '\n') {
            if (ch == '\r' && start < size && bytes[start] == '\n') ++start;
            ++current;
        }
    }
    // A source that ends with a line end has one more, empty line after it, and that line counts
    // as found.
    bool found = current == line && line >= 0;
    if (found) {
        size_t end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        PascalFromBytes(text, bytes + start, end - start);
        if (lineEnd != nullptr) *lineEnd = static_cast<int32_t>(end);
    }
    // Disposed only now, since bytes points into it until the text has been copied.
    if (owned) KvlDisposeHandle(source);
    return 1;
}

// ---- The breakpoint opcode -------------------------------------------------------------

void DebugStepOpcode(ExecContext *context, uint32_t) {
    // Runs in place of an opcode replaced by a breakpoint: tells the host, lets the line hook act
    // when the host asks for it, and then carries out the kept opcode.
    ScriptEngineState *state = EngineOf(context);
    ValueContext *v = Values(context);
    KvlHandle script = context->frame.script;
    int32_t position = context->frame.codePos - 1; // the 0x20 byte
    int32_t line = SourceLineOfFrame(&context->frame, 1);
    int32_t saved = -1;
    bool asked = false;
    if (state->hooks.breakpointReached != nullptr) {
        PascalBuffer text;
        int32_t lineEnd = -1;
        GetHandlerSourceLine(context, script, line, text, &lineEnd);
        if (state->hooks.breakpointReached(context, script, line, lineEnd) != 0) {
            CallHostDebugHook(context, script, line, position, &saved);
            asked = true;
            if (context->lineHook != nullptr) {
                context->lastLine = line;
                v->state = context->lineHook(context, v->state, script, context->frame.handlerIndex, line);
            }
            // The host chose to stop: the replaced opcode does not run.
            if (v->state >= kStateError) return;
        }
    }
    // Taken when the host has no breakpointReached hook or answered 0. The kept byte is needed on
    // this path too, and asked prevents the debug hook from being called twice.
    if (!asked) CallHostDebugHook(context, script, line, position, &saved);
    // Without a record there is no opcode to run, and a kept byte that is itself the breakpoint
    // opcode would lead back into this function without end. Both raise a script error.
    if (saved < 0 || saved == kOpBreakpoint) {
        RaiseError(v, kRuntimeErrorScriptCastMemberMissing);
        return;
    }
    // Only the opcode byte was replaced, so its operand bytes still follow in the code, and the
    // breakpoint stays set for the next time the line is reached.
    CallOpcodeHandler(context, static_cast<uint8_t>(saved));
}

// The entry must be in the table before a line patched by SetLineFirstByte is run, since that line
// now starts with this opcode.
void InstallDebugOpcodes(OpcodeFn *table) { table[kOpBreakpoint] = DebugStepOpcode; }
