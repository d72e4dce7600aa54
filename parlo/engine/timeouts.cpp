/*
 * Implements timeout objects, the built-in that finds or makes them, and the passes that fire,
 * message or purge a movie's list of them. BuiltinTimeout can hand out an object that is in no
 * list; its `new` method, reached through kTimeoutMethods, sets the period and handler and enters
 * it in the movie's list, where TimeoutListFire compares its next time with the clock. The passes
 * share WalkTimeoutList, which keeps the list and the current timeout alive while handlers change
 * either. Script code can run in the middle of a pass, so fields are read again through the handle
 * afterwards.
 */
#include "parlo/engine/timeouts.h"

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/list.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/text.h"

namespace {

enum : SymbolId {
    kSymNew = 130,
    kSymTime = 132,
    kSymName = 259,
    kSymForget = 268,
    kSymPeriod = 284,
    kSymPersistent = 289,
    kSymTimeOutHandler = 290,
    kSymTarget = 291,
};

enum : int32_t {
    kErrIntegerExpected = 7,
    kErrStringExpected = 10,
    kErrSymbolExpected = 11,
    kErrIndexOutOfRange = 60,
};

// A timeout can hold itself, as its own target or through another timeout,
// so it lives in the references ring like the other objects that can close
// a cycle: a pass frees it once nothing reachable holds it.
struct TimeoutObject {
    RingObjectHeader header;
    ScriptValue name;
    // Milliseconds between calls; 0 keeps the timeout from firing even while it is listed.
    int32_t period;
    int32_t nextTime;
    // An object here receives the handler call itself; with any other value the call goes to the
    // movie's scripts, and the value is still passed as the first argument.
    ScriptValue target;
    SymbolId handler;
    int32_t persistent;
};

// The handle is the lasting reference and this pointer a short-lived one: take it again after a
// call that may allocate, release values or run scripts.
TimeoutObject *TimeoutOf(KvlHandle h) { return static_cast<TimeoutObject *>(KvlHandleData(h)); }

// Without a clock hook the time stays 0, so a timeout started with a positive period never comes
// due.
int32_t Now(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr && state->hooks.milliseconds != nullptr ? state->hooks.milliseconds(context) : 0;
}

// The argument count sits in the low 16 bits of the accumulator when a call begins, so it has to
// be read before other work replaces the accumulator.
int32_t CallCount(const ValueContext *v) {
    if (v->accumulator.type != kValueInteger) return 0;
    return static_cast<int32_t>(v->accumulator.data & 0xFFFF);
}

// The movie's timeout list (one reference), or null.
KvlHandle CurrentTimeoutList(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->hooks.getTimeOutList == nullptr) return nullptr;
    ScriptValue list = VoidValue();
    // The hook hands over a reference, which passes on to the caller; each caller ends with
    // ReleaseObjectBlock on the list.
    state->hooks.getTimeOutList(context, &list);
    if (list.type == kValueObject && list.data != 0 && ObjectIsOfType(ValueHandle(list), &kLinearListMethods))
        return ValueHandle(list);
    // The caller gets null and has nothing to release, so a value that is not a linear list is let
    // go here.
    ReleaseValue(&context->values, list);
    return nullptr;
}

// Byte 0 of a Pascal buffer is the length, hence the text starts at x + 1.
bool SameName(ScriptValue *a, ScriptValue *b) {
    PascalBuffer x, y;
    StringValueToPascal(a, x);
    StringValueToPascal(b, y);
    return KvlCompareNoCase(reinterpret_cast<const char *>(x + 1), PascalLength(x),
                            reinterpret_cast<const char *>(y + 1), PascalLength(y)) == 0;
}

// ---- The method table -----------------------------------------------------------------

SymbolId TimeoutIlk(ValueContext *, KvlHandle) { return kSymTimeout; }

// Takes the period as argument 2, the handler symbol as 3 and an optional target as 4. Both
// required arguments are checked before a field is written, so a bad call leaves the timeout as it
// was. The result is 1 even after an error, because the message was recognised.
int TimeoutNew(ExecContext *context, KvlHandle h) {
    ValueContext *v = &context->values;
    const int32_t count = CallCount(v);
    ScriptValue *period = BuiltinArg(v, 2);
    if (period == nullptr || period->type != kValueInteger) {
        RaiseErrorWithValue(v, kErrIntegerExpected, period != nullptr ? period->type : kValueVoid,
                            period != nullptr ? period->data : 0);
        return 1;
    }
    ScriptValue *handler = BuiltinArg(v, 3);
    if (handler == nullptr || handler->type != kValueSymbol) {
        RaiseErrorWithValue(v, kErrSymbolExpected, handler != nullptr ? handler->type : kValueVoid,
                            handler != nullptr ? handler->data : 0);
        return 1;
    }
    TimeoutObject *t = TimeoutOf(h);
    t->period = ValueInt(*period);
    t->handler = ValueInt(*handler);
    // With fewer than four arguments the target from before stays, which matters when `new` is
    // sent again to an existing timeout.
    if (count >= 4) {
        AssignValue(v, &TimeoutOf(h)->target, BuiltinArg(v, 4));
    }
    t = TimeoutOf(h);
    // At clock 5000 a period of 200 gives a next time of 5200. Period 0 leaves the old next time,
    // which is not looked at while the period is 0.
    if (t->period != 0) t->nextTime = Now(context) + t->period;
    ScriptValue self = ObjectValue(h);
    if (KvlHandle list = CurrentTimeoutList(context)) {
        // The search is by identity, so a second `new` restarts the timeout without listing it
        // twice and having it visited twice in a pass.
        if (ListFindIdentical(list, &self) < 0) ListAppendValue(v, list, &self);
        ReleaseObjectBlock(v, list);
        if (v->errorNumber != 0) return 1;
    }
    // ReturnFromBuiltin takes over a reference, so the result needs one of its own besides those
    // of the caller and the list.
    RetainValue(v, &self);
    ReturnFromBuiltin(v, &self);
    return 1;
}

// Only takes the timeout out of the movie's list; scripts that still hold the object keep it, and
// a timeout that is not listed is left as it is.
int TimeoutForget(ExecContext *context, KvlHandle h) {
    ValueContext *v = &context->values;
    if (KvlHandle list = CurrentTimeoutList(context)) {
        ScriptValue self = ObjectValue(h);
        const int32_t at = ListFindIdentical(list, &self);
        if (at >= 0) ListDeleteAt(v, list, at);
        ReleaseObjectBlock(v, list);
    }
    ReturnFromBuiltin(v, nullptr);
    return 1;
}

int TimeoutCallMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ExecOf(v);
    // The object stays while its method runs (it may leave the list there).
    ++ObjectHeaderOf(h)->refCount;
    int handled = 0;
    if (message == kSymNew) handled = TimeoutNew(context, h);
    else if (message == kSymForget) handled = TimeoutForget(context, h);
    // This may drop the last reference and destroy the object, so h must not be used after it.
    ReleaseObjectBlock(v, h);
    return handled;
}

void TimeoutDestroy(ValueContext *v, KvlHandle h) {
    TimeoutObject *t = TimeoutOf(h);
    ScriptValue name = t->name, target = t->target;
    // The fields are emptied before the releases, so that anything a release sets off finds no
    // value here whose reference is already gone.
    t->name = t->target = VoidValue();
    ReleaseValue(v, name);
    ReleaseValue(v, target);
    DisposeRingObject(v, h);
}

void TimeoutDescribe(ValueContext *, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    DescribeQuotedName("timeOut(", TimeoutOf(h)->name, sink, sinkArg);
}

// A property read answers a copy in *value (retained); a write keeps its
// own copy of *value, which stays the caller's.
int TimeoutProperty(ValueContext *v, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    // Returns 1 for every property a timeout has, also when the write raised an error, and 0 for a
    // property it does not know.
    ExecContext *context = ExecOf(v);
    TimeoutObject *t = TimeoutOf(h);
    ScriptValue answer = VoidValue();
    int32_t n = 0;
    switch (property) {
    case kSymTime:
    case kSymPeriod:
    case kSymPersistent:
        if (isSet) {
            if (!ValueToIntegerChecked(v, value, &n)) return 1;
            t = TimeoutOf(h);
            if (property == kSymTime) {
                // Moves only the next call; the period stays, and with period 0 the timeout still
                // does not fire.
                t->nextTime = n;
            } else if (property == kSymPeriod) {
                t->period = n;
                // A new period restarts the wait from now: set to 200 at clock 5000, the next call
                // is due at 5200, whatever was left of the old wait.
                t->nextTime = Now(context) + n;
            } else {
                t->persistent = n;
            }
            return 1;
        }
        answer = IntegerValue(property == kSymTime ? t->nextTime : property == kSymPeriod ? t->period : t->persistent);
        break;
    case kSymName:
        if (isSet) {
            if (!ValueIsString(value->type)) {
                RaiseErrorWithValue(v, kErrStringExpected, value->type, value->data);
                return 1;
            }
            AssignValue(v, &TimeoutOf(h)->name, value);
            return 1;
        }
        answer = t->name;
        break;
    case kSymTimeOutHandler:
        if (isSet) {
            if (value->type != kValueSymbol) {
                RaiseErrorWithValue(v, kErrSymbolExpected, value->type, value->data);
                return 1;
            }
            t->handler = ValueInt(*value);
            return 1;
        }
        answer = SymbolValue(t->handler);
        break;
    case kSymTarget:
        if (isSet) {
            AssignValue(v, &TimeoutOf(h)->target, value);
            return 1;
        }
        answer = t->target;
        break;
    default: return 0;
    }
    // The answer is retained before the old *value is released, because that value may be the last
    // holder of this timeout, whose destruction would release the name or target being answered.
    RetainValue(v, &answer);
    ReleaseValue(v, *value);
    *value = answer;
    return 1;
}

// Reports what the timeout holds once it has itself been reached; a timeout that is only its own
// target is therefore never reached and can be collected.
void TimeoutMark(ValueContext *v, KvlHandle h) {
    TimeoutObject *t = TimeoutOf(h);
    MarkHeldValue(v, &t->name);
    MarkHeldValue(v, &t->target);
}

// The sweep disposes the block without its destroy: every value it owns
// goes now (a held object of a ring type only loses the reference).
void TimeoutReleaseContents(ValueContext *v, KvlHandle h) {
    SweepReleaseHeldValue(v, &TimeoutOf(h)->name);
    SweepReleaseHeldValue(v, &TimeoutOf(h)->target);
}

// A timeout is not written to a value stream: nothing goes out.
int32_t TimeoutWrite(ValueStream *, KvlHandle) { return 0; }

// ---- The list walks ---------------------------------------------------------------------

bool IsTimeoutList(KvlHandle list) { return list != nullptr && ObjectIsOfType(list, &kLinearListMethods); }

// Calls handler with (target, timeout): on the target when it is an object,
// else in the movie's scripts.
void CallTimeoutHandler(ExecContext *context, KvlHandle timeout, SymbolId handler, const ScriptValue &target) {
    // The handler's errors are reported as they happen; the walk asks for none.
    ScriptValue args[2] = {target, ObjectValue(timeout)};
    // An object target is the only receiver: if it has no such handler, the movie's scripts are
    // not tried instead.
    if (target.type == kValueObject && target.data != 0) {
        SendMessageToObject(context, ValueHandle(target), handler, 2, args, nullptr, nullptr);
        return;
    }
    ScriptEngineState *state = EngineOf(context);
    // With both hooks present the cast libraries are asked in order from 1, and the first script
    // context that answers ends the search. A number of 0 or less means there is no context to
    // ask, and if no library answers the call is dropped.
    if (state->hooks.castLibCount != nullptr && state->hooks.castLibScriptContext != nullptr) {
        const int32_t libs = state->hooks.castLibCount(context);
        for (int32_t lib = 1; lib <= libs; ++lib) {
            const int32_t number = state->hooks.castLibScriptContext(context, lib);
            if (number > 0 && CallHandlerInScriptContext(context, number, handler, 2, args, nullptr, nullptr)) return;
        }
        return;
    }
    // Without the cast library hooks every script context of the engine is tried by number, again
    // up to the first that answers.
    const int32_t contexts = ScriptContextCount(state);
    // A free slot answers no call.
    for (int32_t n = 1; n <= contexts; ++n)
        if (CallHandlerInScriptContext(context, n, handler, 2, args, nullptr, nullptr)) return;
}

// What a walk holds while handlers run: the list, the timeout being visited
// and the target its handler was called on. Handlers may drop every other
// holder of them (forget the timeout, clear the movie's list, retarget it)
// and then start a collection, so the walk is a root of the collector.
struct TimeoutWalk {
    KvlHandle list;
    ScriptValue timeout;
    ScriptValue target;
};

// The walk keeps the list as a bare handle, so it is wrapped in a value for the visitor; the other
// two fields are void while nothing is being visited.
void VisitTimeoutWalk(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    auto *walk = static_cast<TimeoutWalk *>(arg);
    ScriptValue list = ObjectValue(walk->list);
    visit(ctx, &list, visitArg);
    visit(ctx, &walk->timeout, visitArg);
    visit(ctx, &walk->target, visitArg);
}

// Walks the list from its end, handing each timeout (retained while it is
// visited) to visit; stops when the list's only reference left is the walk's.
// With no room to hold the walk for the collector, nothing is visited and
// the memory error is raised.
template <typename Visit> void WalkTimeoutList(ExecContext *context, KvlHandle list, Visit visit) {
    if (context == nullptr || !IsTimeoutList(list)) return;
    ValueContext *v = &context->values;
    TimeoutWalk walk{list, VoidValue(), VoidValue()};
    // Registration comes before the list gains its extra reference, so a failure can return with
    // nothing to undo.
    if (v->engine != nullptr && !AddRootHolder(v->engine, VisitTimeoutWalk, &walk)) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return;
    }
    ++ObjectHeaderOf(list)->refCount;
    for (int32_t i = ListCount(list); i >= 1; --i) {
        // Handlers may have shortened the list. If five elements become two while the fifth is
        // visited, the next index 4 is brought down to 2; an emptied list gives 0 and ends the
        // walk below.
        if (i > ListCount(list)) i = ListCount(list);
        // The mask leaves the top bit out of the comparison. A count below 2 means only the walk's
        // own reference remains, so the movie has let go of the list and its other timeouts are
        // not to be called.
        if (i < 1 || (ObjectHeaderOf(list)->refCount & INT32_MAX) < 2) break;
        ListGetAt(v, list, i - 1, &walk.timeout);
        if (walk.timeout.type == kValueObject && IsTimeoutObject(ValueHandle(walk.timeout)))
            visit(walk, ValueHandle(walk.timeout), i);
        // The field is cleared before the release, so a collection started by it does not find a
        // timeout the walk no longer holds.
        ScriptValue done = walk.timeout;
        walk.timeout = VoidValue();
        ReleaseValue(v, done);
    }
    // The walk record is a local, so it must be unregistered before this function returns, and
    // before the list it names may be freed by the release below.
    if (v->engine != nullptr) RemoveRootHolder(v->engine, VisitTimeoutWalk, &walk);
    ReleaseObjectBlock(v, list);
}

// Calls the timeout's handler on its target, which the walk holds meanwhile.
void CallHeldTarget(ExecContext *context, TimeoutWalk &walk, KvlHandle timeout, SymbolId handler) {
    // The handler may give the timeout another target, which releases the old one; this extra
    // reference keeps the called object alive until its handler has returned.
    walk.target = TimeoutOf(timeout)->target;
    RetainValue(&context->values, &walk.target);
    CallTimeoutHandler(context, timeout, handler, walk.target);
    ScriptValue done = walk.target;
    walk.target = VoidValue();
    ReleaseValue(&context->values, done);
}

} // namespace

// Entries are matched to operations by position, so their order must follow TypeMethodTable. The
// table also marks the type: IsTimeoutObject tests for it.
const TypeMethodTable kTimeoutMethods = {
    TimeoutIlk,           TimeoutCallMethod,     MethodNotHandled,  TimeoutDestroy,  TimeoutDescribe,
    MethodNoInteger,      TimeoutProperty,       MethodNoTellBegin, MethodNoTellEnd, MethodNotHandled,
    MethodNoOperator,     DotPropertyByProperty, RelinkObject,      TimeoutMark,     TimeoutReleaseContents,
    SweepReleaseKeepMark, TimeoutWrite,          nullptr,
};

KvlHandle NewTimeoutObject(ExecContext *context, const ScriptValue *name) {
    ValueContext *v = &context->values;
    KvlHandle h = NewRingObject(v, &kTimeoutMethods, sizeof(TimeoutObject), nullptr);
    if (h == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return nullptr;
    }
    TimeoutObject *t = TimeoutOf(h);
    // The value is copied as it is and then retained, so the timeout has its own reference and the
    // caller keeps the one it came with. Period, next time and persistence are not set here and
    // count on a zeroed block.
    t->name = *name;
    RetainValue(v, &t->name);
    t->target = VoidValue();
    t->handler = kSymTimeout;
    return h;
}

bool IsTimeoutObject(KvlHandle h) { return ObjectIsOfType(h, &kTimeoutMethods); }

TimeoutState GetTimeoutState(KvlHandle h) {
    // Any other object gives a stopped state with handler -1, which is no symbol.
    if (!IsTimeoutObject(h)) return TimeoutState{0, 0, -1, 0};
    const TimeoutObject *t = TimeoutOf(h);
    return TimeoutState{t->period, t->nextTime, t->handler, t->persistent};
}

void BuiltinTimeout(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue key = BuiltinArg(v, 1) != nullptr ? *BuiltinArg(v, 1) : VoidValue();
    KvlHandle list = CurrentTimeoutList(context);
    // With no timeout list the built-in returns without a value and raises no error.
    if (list == nullptr) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue result = VoidValue();
    if (key.type == kValueInteger) {
        const int32_t n = ValueInt(key);
        // Scripts count from 1 and the list from 0: with three timeouts, 3 reads position 2, while
        // 0 and 4 raise the index error.
        if (n < 1 || n > ListCount(list)) RaiseErrorWithValue(v, kErrIndexOutOfRange, key.type, key.data);
        else ListGetAt(v, list, n - 1, &result);
    } else if (ValueIsString(key.type)) {
        for (int32_t i = 0; i < ListCount(list) && result.type == kValueVoid; ++i) {
            ScriptValue element = ListValues(list)[i];
            if (element.type != kValueObject || !IsTimeoutObject(ValueHandle(element))) continue;
            ScriptValue name = TimeoutOf(ValueHandle(element))->name;
            if (ValueIsString(name.type) && SameName(&name, &key)) {
                result = element;
                // The element was only borrowed from the list, so it needs its own reference
                // before the list is released below.
                RetainValue(v, &result);
            }
        }
        // An unknown name makes a timeout but does not list it, so asking twice for that name
        // before `new` gives two separate objects.
        if (result.type == kValueVoid) {
            KvlHandle made = NewTimeoutObject(context, &key);
            if (made != nullptr) result = ObjectValue(made);
        }
    } else {
        RaiseErrorWithValue(v, kErrStringExpected, key.type, key.data);
    }
    ReleaseObjectBlock(v, list);
    // An error returns no value, so a result already obtained has to be released here.
    if (v->errorNumber != 0) {
        ReleaseValue(v, result);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltin(v, &result);
}

void TimeoutListFire(ExecContext *context, KvlHandle list) {
    if (context == nullptr) return;
    // The clock is read once, so every timeout in the pass is judged against the same moment
    // however long the handlers take.
    const int32_t now = Now(context);
    WalkTimeoutList(context, list, [&](TimeoutWalk &walk, KvlHandle timeout, int32_t) {
        TimeoutObject *t = TimeoutOf(timeout);
        // The unsigned subtraction keeps the order right when the clock wraps. With next time
        // 5200, clock 5000 gives -200 and waits, while 5200 gives 0 and fires.
        if (t->period == 0 || static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(t->nextTime)) < 0)
            return;
        CallHeldTarget(context, walk, timeout, t->handler);
        t = TimeoutOf(timeout);
        // Counts from the start of this pass and not from the missed due time, so lost periods are
        // not made up: due at 5200 but fired at 5450 with period 200, it is next due at 5650. A
        // period changed by the handler already applies.
        t->nextTime = now + t->period;
    });
}

void TimeoutListSendToTargets(ExecContext *context, KvlHandle list, SymbolId message) {
    if (message < 0) return;
    WalkTimeoutList(context, list, [&](TimeoutWalk &walk, KvlHandle timeout, int32_t) {
        const ScriptValue target = TimeoutOf(timeout)->target;
        // Unlike a firing, a message does not fall back to the movie's scripts when the target is
        // no object.
        if (target.type != kValueObject || target.data == 0) return;
        CallHeldTarget(context, walk, timeout, message);
    });
}

void TimeoutListPurgeTransient(ExecContext *context, KvlHandle list) {
    WalkTimeoutList(context, list, [&](TimeoutWalk &, KvlHandle timeout, int32_t at) {
        // The walk counts from 1 and ListDeleteAt from 0. Going from the end, a removal shifts
        // only elements already visited, and the walk's reference keeps the removed timeout alive
        // until its visit ends.
        if (TimeoutOf(timeout)->persistent == 0) ListDeleteAt(&context->values, list, at - 1);
    });
}

void HostTimeoutListEvent(ExecContext *context, KvlHandle list, SymbolId message) {
    TimeoutListSendToTargets(context, list, message);
}
// The third argument is ignored; the time comes from the engine's clock hook.
void HostTimeoutListIdle(ExecContext *context, KvlHandle list, int32_t) { TimeoutListFire(context, list); }
void HostTimeoutListRelease(ExecContext *context, KvlHandle list) { TimeoutListPurgeTransient(context, list); }
