/*
 * Answers scripts that look for window objects, by name, number or native window or through the
 * window properties, and replaces the window list when a script sets it. The lookups walk the
 * session's record list and pass over records whose windowValue is null, so positions count live
 * objects and not records. An object handed out through an out parameter carries a reference that
 * the receiver has to give back or pass on. The built-ins check the argument, look up, and end
 * with Done on success and on error alike.
 */
#include "parlo/player/window_list.h"

#include <string>
#include <strings.h>
#include <vector>

#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/movie_window_calls.h"
#include "parlo/player/player_args.h"
#include "parlo/player/system_props.h"
#include "parlo/player/window_ref.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/list.h"
#include "platform/text.h"

namespace {

// Raised together with the number the script gave when that number stands for no window.
constexpr int32_t kErrWindowNotFound = 54;

// Null passes through each step, so a missing context, engine state or session comes out as null
// and callers need one test.
ScriptSession *SessionOf(ExecContext *context) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    return state != nullptr ? state->session : nullptr;
}

// The loops below test for null and so treat a missing session as an empty list.
KvlList *Windows(ExecContext *context) {
    ScriptSession *ss = SessionOf(context);
    return ss != nullptr ? ss->windows : nullptr;
}

// The window objects of the list in order: the records whose object lives.
int32_t ObjectsOf(ExecContext *context, KvlHandle *out, int32_t capacity) {
    // Counting goes on past capacity while writing stops there, so the answer is the full number
    // of live objects. A null out with capacity 0 makes it a plain count.
    KvlList *list = Windows(context);
    int32_t n = 0;
    for (int32_t i = 0; list != nullptr && i < KvlListCount(list); ++i) {
        auto *record = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (record == nullptr || record->windowValue == nullptr) continue;
        if (out != nullptr && n < capacity) out[n] = static_cast<KvlHandle>(record->windowValue);
        ++n;
    }
    return n;
}

// Element n - 1 of the window list, retained.
bool WindowAt(ExecContext *context, int32_t n, ScriptValue *out) {
    // n counts from 1 over live objects. With records A, B, C where B has no object, n = 2 passes
    // over B and answers C. An n below 1 matches nothing, since seen is already 1 at the first
    // test, and out is then left as it was.
    KvlList *list = Windows(context);
    int32_t seen = 0;
    for (int32_t i = 0; list != nullptr && i < KvlListCount(list); ++i) {
        auto *record = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (record == nullptr || record->windowValue == nullptr) continue;
        if (++seen == n) {
            *out = ObjectValue(static_cast<KvlHandle>(record->windowValue));
            RetainValue(&context->values, out);
            return true;
        }
    }
    return false;
}

// Compares the name kept in the window object, not the record's title, so a script that sets the
// name property changes what a lookup finds.
bool SameName(const MovieWindow *record, const uint8_t *pascalName) {
    ScriptValue object = ObjectValue(static_cast<KvlHandle>(record->windowValue));
    PascalBuffer text;
    if (!WindowRefName(&object, text)) return false;
    // Byte 0 of a Pascal string is its length, so the text starts at byte 1. Without the length
    // test "Map" would match "Maple", because the comparison runs over the first name's three
    // bytes.
    const size_t a = PascalLength(text), b = PascalLength(pascalName);
    return a == b && strncasecmp(reinterpret_cast<const char *>(text + 1),
                                 reinterpret_cast<const char *>(pascalName + 1), a) == 0;
}

void Done(ExecContext *context, ScriptValue *result) { ReturnFromBuiltin(&context->values, result); }

// Restricted mode offers `window` to the alert hook; true when refused.
bool WindowRefused(ExecContext *context) {
    // When this answers true the alert has been offered already, but the caller still has to
    // finish the built-in.
    if (!IsSafePlayerRestricted(context)) return false;
    OfferSafePlayerAlert(context, "window");
    return true;
}

} // namespace

// The first match in list order wins when two windows share a name.
int FindWindowByName(ExecContext *context, const uint8_t *pascalName, ScriptValue *out) {
    KvlList *list = Windows(context);
    for (int32_t i = 0; list != nullptr && i < KvlListCount(list); ++i) {
        auto *record = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (record == nullptr || record->windowValue == nullptr || !SameName(record, pascalName)) continue;
        *out = ObjectValue(static_cast<KvlHandle>(record->windowValue));
        RetainValue(&context->values, out);
        return 1;
    }
    return 0;
}

// The search comes first, so asking again for a listed name gives the same object and not a second
// window. NewWindowRef refuses an empty name, which comes out here as 0.
int FindOrMakeWindow(ExecContext *context, const uint8_t *pascalName, ScriptValue *out) {
    if (FindWindowByName(context, pascalName, out)) return 1;
    ScriptSession *ss = SessionOf(context);
    return ss != nullptr && NewWindowRef(&context->values, ss, pascalName, out);
}

int GetStageValue(ExecContext *context, ScriptValue *out) {
    ScriptSession *ss = SessionOf(context);
    if (ss == nullptr) return 0;
    // The stage's object is made at the first request and found through its record after that.
    // NewWindowRef counts one reference beyond the caller's, which keeps the object alive between
    // requests until ReleaseStageValue drops it.
    MovieWindow *stage = MainStageWindowRecord(ss);
    if (stage != nullptr && stage->windowValue != nullptr) {
        *out = ObjectValue(static_cast<KvlHandle>(stage->windowValue));
        RetainValue(&context->values, out);
        return 1;
    }
    return NewWindowRef(&context->values, ss, nullptr, out);
}

void ReleaseStageValue(ScriptSession *session) {
    MovieWindow *stage = session != nullptr ? MainStageWindowRecord(session) : nullptr;
    ExecContext *context = session != nullptr ? session->holder.context : nullptr;
    if (stage == nullptr || stage->windowValue == nullptr || context == nullptr) return;
    // The last reference destroys the object, which forgets the record.
    ReleaseValue(&context->values, kValueObject, reinterpret_cast<uintptr_t>(stage->windowValue));
}

void WindowValueOfNative(ExecContext *context, SnvWord native, ScriptValue *out) {
    *out = VoidValue();
    ScriptSession *ss = SessionOf(context);
    if (ss == nullptr || native == 0) return;
    MovieWindow *record = MovieWindows()->findByNative(ss, native);
    if (record != nullptr && record->windowValue != nullptr) {
        *out = ObjectValue(static_cast<KvlHandle>(record->windowValue));
        RetainValue(&context->values, out);
        return;
    }
    // No listed window matched, so the stage is tried. Its object may be made here just for the
    // comparison.
    ScriptValue stage = VoidValue();
    if (!GetStageValue(context, &stage)) return;
    // GetStageValue handed over a reference. On a match it passes to the caller; otherwise it has
    // to go here, or the count would grow with each failed lookup.
    if (MovieWindows()->nativeOf(WindowRefRecord(&stage)) == native) *out = stage;
    else ReleaseValue(&context->values, stage);
}

void GetCurrentWindowValue(ExecContext *context, ScriptValue *out) {
    *out = VoidValue();
    PlayerScope scope = PlayerScopeOf(context);
    ScriptSession *ss = SessionOf(context);
    // Without a running movie the answer stays void; it does not fall back to the stage.
    if (ss == nullptr || scope.movie == nullptr) return;
    // The window whose movie is the running one, else the stage.
    KvlList *list = ss->windows;
    for (int32_t i = 0; list != nullptr && i < KvlListCount(list); ++i) {
        auto *record = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (record != nullptr && record->windowValue != nullptr && MovieWindows()->movie(record) == scope.movie) {
            *out = ObjectValue(static_cast<KvlHandle>(record->windowValue));
            RetainValue(&context->values, out);
            return;
        }
    }
    GetStageValue(context, out);
}

void GetFrontWindowValue(ExecContext *context, ScriptValue *out) {
    ScriptSession *ss = SessionOf(context);
    // Without a session the native window is 0, which WindowValueOfNative turns into void.
    WindowValueOfNative(context, ss != nullptr ? MovieWindows()->front(ss) : 0, out);
}

int32_t WindowListCount(ExecContext *context) { return ObjectsOf(context, nullptr, 0); }

int WindowListValue(ExecContext *context, ScriptValue *out) {
    ValueContext *v = &context->values;
    KvlHandle list = NewListHandle(v);
    if (list == nullptr) return 0;
    const int32_t n = ObjectsOf(context, nullptr, 0);
    for (int32_t i = 1; i <= n; ++i) {
        ScriptValue w = NullValue();
        // n was taken before the loop, so a list that became shorter meanwhile ends it early.
        if (!WindowAt(context, i, &w)) break;
        ListAppendValue(v, list, &w);
        // The reference WindowAt took belongs to this loop and goes once the append is done.
        ReleaseValue(v, w);
    }
    *out = ObjectValue(list);
    return 1;
}

// A string finds or makes a window while an integer just finds one: window("Map") can add to the
// list, but window(5) with two windows raises error 54. Other types raise the string error,
// although integers are accepted too.
void BuiltinWindow(ExecContext *context) {
    ValueContext *v = &context->values;
    if (WindowRefused(context)) {
        Done(context, nullptr);
        return;
    }
    ScriptValue *arg = BuiltinArg(v, 1);
    ScriptValue found = NullValue();
    if (ValueIsString(arg->type)) {
        PascalBuffer name;
        StringValueToPascal(arg, name);
        if (!FindOrMakeWindow(context, name, &found)) {
            // An empty name makes no window.
            Done(context, nullptr);
            return;
        }
        Done(context, &found);
        return;
    }
    if (arg->type == kValueInteger) {
        if (!WindowAt(context, ValueInt(*arg), &found)) {
            RaiseErrorWithValue(v, kErrWindowNotFound, arg->type, arg->data);
            Done(context, nullptr);
            return;
        }
        Done(context, &found);
        return;
    }
    RaiseErrorWithValue(v, kErrStringExpected, arg->type, arg->data);
    Done(context, nullptr);
}

void BuiltinWindowPresent(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue *arg = BuiltinArg(v, 1);
    ScriptValue answer = IntegerValue(0);
    if (ValueIsString(arg->type)) {
        PascalBuffer name;
        StringValueToPascal(arg, name);
        ScriptValue found = NullValue();
        // Unlike BuiltinWindow, an unknown name makes no window here and answers 0. The object
        // itself is not wanted, so the reference from the search is given back.
        if (FindWindowByName(context, name, &found)) {
            answer = IntegerValue(1);
            ReleaseValue(v, found);
        }
    } else if (arg->type == kValueInteger) {
        const int32_t n = ValueInt(*arg);
        // A number out of range is an error and not a 0: with two windows, 3 raises error 54.
        // Without a window list the answer stays 0 and nothing is raised.
        if (Windows(context) != nullptr) {
            if (n < 1 || n > WindowListCount(context)) {
                RaiseErrorWithValue(v, kErrWindowNotFound, arg->type, arg->data);
                Done(context, nullptr);
                return;
            }
            answer = IntegerValue(1);
        }
    } else {
        RaiseErrorWithValue(v, kErrStringExpected, arg->type, arg->data);
        Done(context, nullptr);
        return;
    }
    Done(context, &answer);
}

namespace {

// A list given as the window list replaces it: the windows it leaves out
// are forgotten, as `forget` forgets them, and the list's windows, in its
// order, make the new one. A window object forgotten earlier comes back; a
// name stands for the window of that name, made when there is none. Other
// elements are not windows and are passed over.
void SetWindowList(ExecContext *context, const ScriptValue *value) {
    ValueContext *v = &context->values;
    KvlHandle given = nullptr;
    if (!IsLinearListKind(value) || !ValueToObjectHandle(value, &given)) {
        RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
        return;
    }
    ScriptSession *ss = SessionOf(context);
    // The new list's windows first, each held while the old ones go.
    std::vector<ScriptValue> coming;
    for (int32_t i = 0; i < ListCount(given); ++i) {
        ScriptValue item = NullValue();
        ListGetAt(v, given, i, &item);
        if (ValueIsString(item.type)) {
            PascalBuffer name;
            StringValueToPascal(&item, name);
            // The string is finished with once its bytes are in name. Resetting item to null means
            // the continue below leaves nothing to release.
            ReleaseValue(v, item);
            item = NullValue();
            if (name[0] == 0 || !FindOrMakeWindow(context, name, &item)) continue;
        }
        // The stage's object has no name and is never in the list.
        PascalBuffer name;
        if (!WindowRefName(&item, name)) {
            ReleaseValue(v, item);
            continue;
        }
        coming.push_back(item);
    }
    // Two values are the same window when their handles are equal; names are not compared.
    auto isComing = [&](const ScriptValue &w) {
        for (const ScriptValue &c : coming)
            if (c.data == w.data) return true;
        return false;
    };
    // The leaving windows are gathered before the first is forgotten, because forgetting can take
    // a record out of the list and shift the positions WindowAt counts. The reference kept here
    // holds each object until its own turn is over.
    std::vector<ScriptValue> leaving;
    const int32_t n = ObjectsOf(context, nullptr, 0);
    for (int32_t i = 1; i <= n; ++i) {
        ScriptValue w = NullValue();
        if (!WindowAt(context, i, &w)) break;
        if (!isComing(w)) leaving.push_back(w);
        else ReleaseValue(v, w);
    }
    for (ScriptValue &w : leaving) {
        ForgetWindowValue(v, &w);
        ReleaseValue(v, w);
    }
    bool failed = false;
    // Moving the windows to the end one after another leaves them in the given order. One given
    // twice stays at its last place: [A, B, A] comes out as [B, A]. After a failure the rest are
    // just released.
    for (ScriptValue &w : coming) {
        if (!failed && !PutWindowAtListEnd(v, ss, &w)) failed = true;
        ReleaseValue(v, w);
    }
    if (failed) RaiseError(v, kRuntimeErrorOutOfMemory);
}

} // namespace

int WindowPlayerProperty(ExecContext *context, int isSet, SymbolId property, ScriptValue *value) {
    ValueContext *v = &context->values;
    static const SymbolId kStage = InternCName("stage"), kWindowList = InternCName("windowList"),
                          kActive = InternCName("activeWindow"), kFront = InternCName("frontWindow");
    if (property != kStage && property != kWindowList && property != kActive && property != kFront) return 0;
    // Reading is refused as well as setting. The answer is still 1, and *value stays as it was.
    if (property == kWindowList && IsSafePlayerRestricted(context)) {
        OfferSafePlayerAlert(context, "windowList");
        return 1;
    }
    if (isSet && property == kWindowList) {
        SetWindowList(context, value);
        return 1;
    }
    if (isSet) {
        RaiseErrorWithValue(v, kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
        return 1;
    }
    ScriptValue out = VoidValue();
    // The stage and the list may need a new object and can fail. The other two answer void when
    // they find nothing, which is a valid result and no error.
    bool ok = true;
    if (property == kStage) ok = GetStageValue(context, &out) != 0;
    else if (property == kWindowList) ok = WindowListValue(context, &out) != 0;
    else if (property == kActive) GetCurrentWindowValue(context, &out);
    else GetFrontWindowValue(context, &out);
    if (!ok) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return 1;
    }
    // The old value goes after the new one exists, so a failure above leaves *value intact.
    ReleaseValue(v, *value);
    *value = out;
    return 1;
}
