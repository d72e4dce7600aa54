// The run: RunBytecode's loop over the interpreter states, which enters and
// pops activations and hands each stretch of plain running to one of the
// dispatchers (interp_translated.cpp, interp_bytes.cpp, interp_table.cpp).
#include "parlo/engine/interp.h"

#include "parlo/engine/interp_internal.h"

namespace {

// The path runs take: kPathTranslated unless the environment asks for the
// byte loop (so that whole test programs can run on either), or a test or
// tool chose one.
int32_t DefaultPath() {
    const char *e = std::getenv("SNV_PARLO_BYTE_LOOP");
    return e != nullptr && e[0] == '1' ? kPathBytes : kPathTranslated;
}
int32_t g_path = DefaultPath();

void CallLineHook(ExecContext *context, int32_t state, int32_t line) {
    context->lineHook(context, state, context->frame.script, context->frame.handlerIndex, line);
}

// A handler with nothing in it, standing at its start: its form is a lone
// return. The translated loop would start only to run that return and hand
// the activation back for its pop; this does the same without the loop.
// False when the running activation is any other.
bool ReturnedAtOnce(ExecContext *context) {
    const CallFrame &f = context->frame;
    if (f.resume != 0 || f.script == nullptr) return false;
    const HandlerForm *form = HandlerFormOf(f.script, f.handlerIndex);
    if (form == nullptr || form->count < 1 || form->Ins()[0].op != kXReturn || f.codePos != form->codeOffset)
        return false;
    context->frame.codePos = form->codeOffset + form->Starts()[1];
    context->frame.resume = 1;
    EndHandler(context, NullValue());
    context->pendingOpcode = -1;
    if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
    return true;
}

// An empty handler started from outside in run mode, run without making
// its activation: entering it, running its lone return and popping it again
// leave behind only what is done here (the poll at the loop's head counted
// off, the script's context made current and then the caller's again, the
// entry's mode in the caller's registers, and the pending words as an entry
// leaves them); `the result`, the accumulator and the stack stay as they
// were. Whenever entering or popping could do more (an error, a trace or
// line hook, a poll that would look, an instance or receiver to hand over,
// a script that only the activation would hold, a stack to grow), false:
// the run takes the whole way.
bool RanEmptyHandler(ExecContext *context, KvlHandle script, int32_t handler) {
    const ValueContext *v = &context->values;
    if (g_path != kPathTranslated || context->lineHook != nullptr || script == nullptr) return false;
    // A handler with something in it is told first: it is the common case.
    const HandlerForm *form = HandlerFormOf(script, handler);
    if (form == nullptr || form->count < 1 || form->Ins()[0].op != kXReturn) return false;
    if (context->pollQuiet <= 0 || context->pendingInstance != nullptr || context->pendingReceiver != nullptr ||
        context->depth >= kMaxCallDepth)
        return false;
    CompiledScript *s = ScriptOf(script);
    const HandlerRecord *r = HandlerRecordAt(script, handler);
    if (s->object.refCount <= 0 || r == nullptr) return false;
    const int64_t need = (int64_t{r->argCount} + r->localCount + r->maxStack + 17) * kSlot + kFrameBytes;
    if (v->stack == nullptr || need > INT32_MAX / 4 || v->stackTop + need >= v->stackCapacity) return false;
    --context->pollQuiet;
    context->runningMode = kStateRun;
    context->pendingScript = nullptr;
    context->pendingHandler = handler;
    context->pendingOpcode = -1;
    context->frame.frameMode = kStateRun;
    context->frame.outermost = 1;
    if (s->contextIndex != context->currentIndex) SetCurrentContextSlot(context, s->contextIndex);
    const int32_t back = context->frame.contextIndex;
    if (back >= 0 && back != context->currentIndex) SetCurrentContextSlot(context, back);
    return true;
}

} // namespace

void SetTableDispatchOnly(int32_t on) { g_path = on ? kPathTable : DefaultPath(); }
void SetExecutionPath(int32_t path) { g_path = path; }
int32_t ExecutionPath() { return g_path; }

int32_t CurrentSourceLine(ExecContext *context, int32_t before) {
    KvlHandle script = context->frame.script;
    HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, context->frame.handlerIndex) : nullptr;
    if (r == nullptr || r->lineTableLength <= 0) return -1;
    int32_t position = context->frame.codePos - r->codeOffset - (before ? 1 : 0);
    if (position < 0) position = 0;
    const uint8_t *table = ScriptBytes(script) + r->lineTableOffset;
    int32_t line = r->firstLine, covered = 0;
    for (int32_t i = 0; i < r->lineTableLength; ++line) {
        int32_t bytes = table[i];
        if ((bytes & 0x80) != 0) {
            if (i + 1 >= r->lineTableLength) break;
            bytes = (bytes & 0x7F) << 8 | table[i + 1];
            i += 2;
        } else {
            i += 1;
        }
        covered += bytes;
        if (position < covered) return line;
    }
    return line - 1;
}

int32_t RunBytecode(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler) {
    ValueContext *v = &context->values;
    struct DepthGuard {
        ExecContext *c;
        explicit DepthGuard(ExecContext *context) : c(context) { ++c->runDepth; }
        ~DepthGuard() { --c->runDepth; }
    } depth(context);
    // Polls a hook said would be quiet are another hook's once it changed.
    if (context->pollQuietFrom != EngineOf(context)->hooks.pollUserAbort) {
        context->pollQuiet = 0;
        context->pollQuietly = nullptr;
    }
    v->errorNumber = 0;
    v->state = mode;
    int32_t outermost = 1;
    bool entered = false;
    bool reportEntryFailure = false;

    auto enter = [&](int32_t frameMode) -> bool {
        bool ok = EnterHandler(context, frameMode, outermost) != 0;
        if (ok) {
            outermost = 0;
            entered = true;
        }
        return ok;
    };

    if (mode == kEnterPending) {
        context->lastLine = -1;
        if (context->lineHook == nullptr) {
            v->state = kStateRun;
            if (!enter(0)) reportEntryFailure = true;
        }
    } else if (mode == kEnterResume) {
        context->lastLine = -1;
        v->state = kStateRun;
        entered = true;
    } else {
        context->lastLine = -1;
        if (mode == kStateRun && RanEmptyHandler(context, script, handler)) return 1;
        if (PushAccumulator(v) == nullptr) return 1;
        v->accumulator = IntegerValue(0);
        context->pendingScript = script;
        context->pendingHandler = handler;
        if (!enter(mode)) reportEntryFailure = true;
    }
    if (reportEntryFailure) {
        // Nothing of this run exists on the stack: report, then take the
        // call's words off so that the caller's stack stays as it was.
        if (v->state == kStateError && EngineOf(context)->onRuntimeError != nullptr)
            EngineOf(context)->onRuntimeError(context);
        DropCallArguments(context);
        return v->state == kStatePassed ? 0 : 1;
    }
    if (!entered && !(mode == kEnterPending && context->lineHook != nullptr)) return 1;

    enum Step { kHead, kDispatch, kUnwind, kPop } step = kHead;
    if (mode == kEnterPending && context->lineHook != nullptr) step = kDispatch;
    for (;;) {
        switch (step) {
        case kHead: {
            if (v->state != kStateRun) {
                if (context->lineHook != nullptr) {
                    int32_t line = SourceLineOfFrame(&context->frame, 0);
                    if (line != context->lastLine) {
                        context->lastLine = line;
                        v->state = context->lineHook(context, v->state, context->frame.script,
                                                     context->frame.handlerIndex, line);
                    }
                } else if (v->state == kStateTrace) {
                    v->state = kStateRun;
                }
            }
            int32_t state = v->state;
            if (state == kStateTrace) {
                if (AbortPollDue(context) && AbortCheck(context)) {
                    step = kDispatch;
                    break;
                }
                context->runningMode = kStateTrace;
                if (!GrowValueStack(v, kHeadroom)) {
                    step = kUnwind;
                    break;
                }
                StepTableOpcode(context);
                if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
                step = kDispatch;
            } else if (state == kStateError || state == kStateUnwind || state == kStatePassed) {
                step = kUnwind;
            } else {
                if (state == kStateRun) {
                    if (AbortPollDue(context) && AbortCheck(context)) {
                        step = kDispatch;
                        break;
                    }
                    context->runningMode = kStateRun;
                    int32_t grown;
                    if (g_path == kPathTable) {
                        grown = TableLoop(context);
                    } else if (g_path == kPathTranslated && context->lineHook == nullptr) {
                        if (ReturnedAtOnce(context)) {
                            step = kDispatch;
                            break;
                        }
                        grown = TranslatedLoop(context, &outermost);
                        if (grown == 3) grown = FastLoop(context, &outermost);
                    } else {
                        grown = FastLoop(context, &outermost);
                    }
                    if (!grown) {
                        step = kUnwind;
                        break;
                    }
                    if (grown == 2) {
                        step = kHead;
                        break;
                    }
                }
                step = kDispatch;
            }
            break;
        }
        case kDispatch:
            switch (v->state) {
            case kStateCallPending: {
                context->lastLine = -1;
                bool first = !entered;
                if (context->runningMode == kStateTrace) {
                    if (enter(kStateTrace)) v->state = kStateTrace;
                } else if (enter(kStateRun)) {
                    v->state = kStateRun;
                }
                if (first && !entered) {
                    // The run's own call could not be entered.
                    if (v->state == kStateError && EngineOf(context)->onRuntimeError != nullptr)
                        EngineOf(context)->onRuntimeError(context);
                    DropCallArguments(context);
                    return 1;
                }
                // A call that could not be entered raised its error: report it now.
                step = v->state == kStateError ? kDispatch : kHead;
                break;
            }
            case kStateLeave: return 1;
            case kStateResume:
                v->state = context->runningMode;
                if (context->frame.script == nullptr) return 1;
                step = kHead;
                break;
            case kStateError:
                if (context->lineHook != nullptr) CallLineHook(context, kStateError, context->lastLine);
                if (EngineOf(context)->onRuntimeError != nullptr) EngineOf(context)->onRuntimeError(context);
                step = kUnwind;
                break;
            case kStateReturn:
            case kStateUnwind:
            case kStatePassed: step = kPop; break;
            default: step = kHead; break;
            }
            break;
        case kUnwind:
            // Activations below this run's first one belong to an outer run.
            if (!entered || context->frame.savedFrame < 0) return v->state == kStatePassed ? 0 : 1;
            if ((context->frame.scriptFlags & kScriptHidden) != 0) v->state = kStateReturn;
            PopFrameValues(context);
            ReleaseValue(v, v->accumulator);
            v->accumulator = VoidValue();
            step = kPop;
            break;
        case kPop: {
            if (!entered || context->frame.savedFrame < 0) return v->state == kStatePassed ? 0 : 1;
            DropValuesLeftAboveFrame(context);
            context->lastLine = -1;
            if (context->lineHook != nullptr && context->runningMode != kStateRun)
                CallLineHook(context, kStateReturn, -1);
            if (PopFrameReportingOutermost(context)) return v->state == kStatePassed ? 0 : 1;
            step = kHead;
            break;
        }
        }
    }
}

int32_t RunHandlerGuarded(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler, int32_t *finalState) {
    ScriptEngineState *state = EngineOf(context);
    if (state->hooks.noteInterpreterEntry != nullptr) state->hooks.noteInterpreterEntry(context);
    int32_t saved = context->values.state;
    int32_t answer = RunBytecode(context, mode, script, handler);
    if (state->hooks.performPendingPlayReturn != nullptr) state->hooks.performPendingPlayReturn(context);
    if (finalState != nullptr) *finalState = context->values.state;
    context->values.state = saved;
    return answer;
}
