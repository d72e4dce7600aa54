/*
 * Gives scripts an object for a movie window: a block with a name and a pointer to the engine's
 * record, whose windowValue points back. NewWindowRef makes the pair and counts one reference for
 * the window list. The method table routes script calls, properties and tells to functions that
 * work through MovieWindows(). The link is cut from either end: ForgetWindowValue and
 * WindowDestroy start at the object, RecordForgotten at the engine. An object that outlives this
 * can be put back with PutWindowAtListEnd, which relies on the name still in the block.
 */
#include "parlo/player/window_ref.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/movie_window_calls.h"
#include "parlo/player/system_props.h"
#include "parlo/player/window_list.h"
#include "parlo/values/color_date.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/resources.h"

namespace {

// record turns null when the engine forgets the window while a script still holds the object. name
// belongs to the block, outlives the record and is released in WindowDestroy; PutWindowAtListEnd
// makes a new record from it.
struct WindowRefBlock {
    ObjectHeader header;
    MovieWindow *record;
    ScriptValue name; // a string, null for the stage
};

// Both are raised with the symbol of the property the script asked for.
enum : int32_t {
    kErrCannotSet = 57,
    kErrUnsupported = 102,
};

WindowRefBlock *Block(KvlHandle h) { return static_cast<WindowRefBlock *>(KvlHandleData(h)); }

// The movie whose script is running: its StageContext is the caller of the
// window operations (null for a session's own context).
StageContext *Caller(ValueContext *ctx) {
    // The cast back depends on the value context sitting at the very start of ExecContext; callers
    // pass &context->values.
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    return context != nullptr && context->holder != nullptr ? static_cast<StageContext *>(context->holder->owner)
                                                            : nullptr;
}

SymbolId Sym(const char *name) { return InternCName(name); }

// out keeps its old value when the string cannot be made.
void StringResult(ValueContext *ctx, const uint8_t *pascal, ScriptValue *out) {
    ScriptValue s = NullValue();
    if (MakeStringFromPascal(ctx, pascal, &s)) *out = s;
}

// Asks the session the window belongs to, while IsSafePlayerRestricted is asked about the running
// context. A missing link on the way to that session answers false.
bool SafePlayer(const MovieWindow *record) {
    return record != nullptr && record->session != nullptr && record->session->session != nullptr &&
           record->session->session->word[PS_SAFE_PLAYER] != 0;
}

// The window object whose record has the native window (the stage's object
// when it is the stage's window), retained; null when none.
bool WindowValueOfNative(ValueContext *ctx, ScriptSession *ss, SnvWord native, ScriptValue *out) {
    *out = VoidValue();
    if (native == 0) return false;
    MovieWindow *record = MovieWindows()->findByNative(ss, native);
    // The stage's record is compared separately when the search finds none. Unlike GetStageValue
    // this makes no object, so a stage whose object does not exist yet answers false.
    if (record == nullptr) {
        MovieWindow *stage = MainStageWindowRecord(ss);
        if (stage != nullptr && MovieWindows()->nativeOf(stage) == native) record = stage;
    }
    if (record == nullptr || record->windowValue == nullptr) return false;
    *out = ObjectValue(static_cast<KvlHandle>(record->windowValue));
    RetainValue(ctx, out);
    return true;
}

SymbolId WindowIlk(ValueContext *, KvlHandle) { return Sym("window"); }

void WindowDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    WindowRefBlock *b = Block(h);
    // The format comes from a string resource, with a built-in text when that is absent. In this
    // formatter %p takes a Pascal string, not a pointer as in printf: a window named Map gives
    // (window "Map") with the built-in text.
    if (b->name.type == kValueNull) {
        const char *format = KvlStringResource(2238);
        DescribeAppend(ctx, sink, sinkArg, format != nullptr ? format : "(the stage)");
        return;
    }
    uint8_t name[256] = {0};
    StringValueToPascal(&b->name, name);
    const char *format = KvlStringResource(2239);
    DescribeAppend(ctx, sink, sinkArg, format != nullptr ? format : "(window \"%p\")",
                   {static_cast<const uint8_t *>(name)});
}

void WindowDestroy(ValueContext *ctx, KvlHandle h) {
    WindowRefBlock *b = Block(h);
    // Both pointers are cleared before forget runs, so that nothing reached from there can find
    // the dying object through the record. Record and name go before the block, since both are
    // read from it.
    if (MovieWindow *record = b->record) {
        b->record = nullptr;
        record->windowValue = nullptr;
        MovieWindows()->forget(record);
    }
    ReleaseAndClearValue(ctx, &b->name);
    DisposeSimpleObject(ctx, h);
}

// An unknown message answers 0 before ReturnFromBuiltin, so no result has been given and the
// caller may look for a handler elsewhere.
int WindowCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    MovieWindow *record = Block(h)->record;
    StageContext *caller = Caller(ctx);
    if (message == Sym("forget")) {
        // self is a borrowed value without a reference of its own. Forgetting may release the last
        // reference, and the lines after this chain do not use h.
        ScriptValue self = ObjectValue(h);
        ForgetWindowValue(ctx, &self);
    } else if (message == Sym("open")) {
        // Mind the names: the script's open and close change visibility through setVisible, while
        // the entries called open and close serve moveToFront and moveToBack.
        MovieWindows()->setVisible(caller, record, 1);
    } else if (message == Sym("close")) {
        MovieWindows()->setVisible(caller, record, 0);
    } else if (message == Sym("moveToFront")) {
        MovieWindows()->open(caller, record);
    } else if (message == Sym("moveToBack")) {
        MovieWindows()->close(caller, record);
    } else {
        return 0;
    }
    ReturnFromBuiltin(ctx, nullptr);
    RestoreFrameCastSlot(reinterpret_cast<ExecContext *>(ctx));
    return 1;
}

int WindowProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    WindowRefBlock *b = Block(h);
    MovieWindow *record = b->record;
    StageContext *caller = Caller(ctx);
    if (record == nullptr) return 0;
    // The record is held while the property is worked on, because a call below could lead to the
    // window being forgotten. The matching release stands at the end, so no branch may return
    // early.
    MovieWindowHold(record);
    // A known property counts as handled even when its value is of the wrong type or the set is
    // refused; the window then stays as it was.
    int handled = 1;
    uint8_t text[256] = {0};
    int32_t n = 0;
    // Restricted mode refuses setting these two, while reading them goes on to the branches below.
    if (isSet && (property == Sym("visible") || property == Sym("rect")) &&
        IsSafePlayerRestricted(reinterpret_cast<ExecContext *>(ctx))) {
        OfferSafePlayerAlert(reinterpret_cast<ExecContext *>(ctx), property == Sym("rect") ? "rect" : "visible");
    } else if (property == Sym("visible")) {
        if (!isSet) *value = IntegerValue(MovieWindowIsOpen(record));
        else if (ValueToIntegerChecked(ctx, value, &n)) MovieWindows()->setVisible(caller, record, n);
    } else if (property == Sym("title")) {
        if (!isSet) {
            MovieWindowGetTitle(record, text);
            StringResult(ctx, text, value);
        } else if (CheckStringValue(ctx, value)) {
            StringValueToPascal(value, text);
            MovieWindows()->setTitle(record, text);
        }
    } else if (property == Sym("titleVisible")) {
        if (!isSet) *value = IntegerValue(MovieWindowGetTitleVisible(record));
        else if (ValueToIntegerChecked(ctx, value, &n)) MovieWindows()->setTitleVisible(caller, record, n != 0);
    } else if (property == Sym("modal")) {
        if (!isSet) *value = IntegerValue(MovieWindowGetModal(record));
        else if (ValueToIntegerChecked(ctx, value, &n)) MovieWindows()->setModal(record, n != 0);
    } else if (property == Sym("windowType")) {
        // A member that gives the window's shape needs the member objects of
        // the player commands; the type number is read and set here.
        ExecContext *context = reinterpret_cast<ExecContext *>(ctx);
        uint32_t typeWord = 0;
        ScriptMemberRef pair{};
        if (!isSet) {
            // typeWord tells the two kinds apart: a high half other than 0 means a member. Cast 2,
            // member 5 is 0x20005, which splits into 2 and 5. When no member object can be made,
            // the type number is answered instead.
            const int32_t type = MovieWindowGetType(record, &typeWord);
            ScriptValue member = NullValue();
            // A member that gives the window its shape: cast << 16 | member.
            if ((typeWord >> 16) != 0 && NewMemberRefObject(ctx,
                                                            ScriptMemberRef{static_cast<uint16_t>(typeWord >> 16),
                                                                            static_cast<uint16_t>(typeWord & 0xFFFF)},
                                                            &member))
                *value = member;
            else *value = IntegerValue(type);
        } else if (ValueIsMemberRef(value, &pair)) {
            // This may change the cast number in pair, so it has to run before the packing. The
            // widening to 32 bits comes before the shift, which keeps a cast number of 32768 or
            // more out of the sign bit. A member is sent with type 0, a plain type with member
            // word 0.
            DefaultMemberCastLib(context, &pair);
            MovieWindows()->setType(caller, record, 0, uint32_t{pair.castLib} << 16 | pair.member);
        } else if (ValueToIntegerChecked(ctx, value, &n)) {
            MovieWindows()->setType(caller, record, n, 0);
        }
    } else if (property == Sym("rect") || property == Sym("drawRect") || property == Sym("sourceRect")) {
        // The script names and the entry names are crossed: drawRect goes to the view rectangle
        // calls, and sourceRect to getDrawRect. sourceRect can be read but not set.
        const bool draw = property == Sym("drawRect"), source = property == Sym("sourceRect");
        if (!isSet) {
            int32_t r[4] = {0, 0, 0, 0};
            if (draw) MovieWindows()->getViewRect(caller, record, r);
            else if (source) MovieWindows()->getDrawRect(caller, record, r);
            else MovieWindows()->getRect(caller, record, r);
            ScriptValue rect = NullValue();
            if (MakeRectValue(ctx, RectRecord{r[0], r[1], r[2], r[3]}, &rect)) *value = rect;
        } else if (source) {
            RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, property);
        } else {
            RectRecord r{};
            if (ValueToRect(ctx, value, &r)) {
                // The setters take top, left, bottom, right. A rectangle with left 10, top 20,
                // right 210 and bottom 120 is passed as {20, 10, 120, 210}.
                const int32_t tlbr[4] = {r.top, r.left, r.bottom, r.right};
                if (draw) MovieWindows()->setViewRect(caller, record, tlbr);
                else MovieWindows()->setRect(caller, record, tlbr);
            }
        }
    } else if (property == Sym("fileName")) {
        ExecContext *context = reinterpret_cast<ExecContext *>(ctx);
        if (!isSet) {
            MovieWindowGetFileName(record, text);
            // The window's file name read above is replaced by the path of the running movie,
            // whichever window was asked. The path is cut to 255 bytes, the most that a Pascal
            // length byte can state.
            if (SafePlayer(record)) {
                // A safe-player movie learns no path but its own.
                char folder[1024] = "", file[512] = "";
                GetMovieFolderPath(context, folder, sizeof folder);
                GetMovieFileNameOnly(context, file, sizeof file);
                std::string path = std::string(folder) + file;
                PascalFromBytes(text, path.data(), std::min<size_t>(path.size(), 255));
            }
            // Setting needs both a string and permission; if either test fails, no file is opened.
            StringResult(ctx, text, value);
        } else if (CheckStringValue(ctx, value) && FileNameSetAllowed(context)) {
            StringValueToPascal(value, text);
            MovieWindows()->openFile(caller, record, text);
        }
    } else if (property == Sym("picture")) {
        if (isSet) {
            RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, property);
        } else if (KvlHandle picture = MovieWindows()->image(caller, record)) {
            *value = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(picture));
        }
    } else if (property == Sym("bgColor")) {
        uint8_t colour[4] = {0, 0, 0, 0};
        if (!isSet) {
            MovieWindows()->getBgColor(caller, record, colour);
            if (KvlHandle made = NewColorValue(ctx, colour)) *value = ObjectValue(made);
            else RaiseError(ctx, kRuntimeErrorOutOfMemory);
        } else if (IsColorValue(value)) {
            // The four colour bytes are copied out of the value's block, so the call works on a
            // local copy. A value that is not a colour leaves the background as it is.
            const auto *block = static_cast<const ColorBlock *>(KvlHandleData(ValueHandle(*value)));
            std::memcpy(colour, block->word, 4);
            MovieWindows()->setBgColor(caller, record, colour);
        }
    } else if (property == Sym("name")) {
        if (!isSet) {
            // The stage has no name, so reading it leaves *value alone.
            if (b->name.type != kValueNull) {
                *value = b->name;
                RetainValue(ctx, value);
            }
        } else if (CheckStringValue(ctx, value)) {
            // The new string is retained before the old one is released. Both may be the same
            // string, and the other order could free it before it is stored again. The window's
            // title is not touched.
            ScriptValue copy = *value;
            RetainValue(ctx, &copy);
            ReleaseAndClearValue(ctx, &b->name);
            b->name = copy;
        }
    } else if (property == Sym("windowInFront") || property == Sym("windowBehind")) {
        // The test comes before the get and set cases, so a safe-player window gets error 102 for
        // both.
        if (SafePlayer(record)) {
            RaiseErrorWithValue(ctx, kErrUnsupported, kValueSymbol, property);
        } else if (isSet) {
            RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, property);
        } else {
            const int32_t forward = property == Sym("windowInFront") ? 1 : 0;
            const SnvWord next =
                MovieWindows()->nextInOrder(record->session, MovieWindows()->nativeOf(record), forward);
            ScriptValue found = VoidValue();
            // When the neighbour has no window object, or there is no neighbour, *value is left as
            // it was.
            if (WindowValueOfNative(ctx, record->session, next, &found)) *value = found;
        }
    } else if (property == Sym("image")) {
        if (isSet) {
            RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, property);
        } else {
            // The stage's image is the running movie's stage; another
            // window's is its own movie's.
            ScriptValue self = ObjectValue(h);
            ScriptValue image = VoidValue();
            if (record->kind == kMovieWindowKindStage) {
                if (MakeStageImageValue(ctx, &image)) *value = image;
            } else {
                // The image of a window goes with a reference to the window object. On success
                // that reference stays with the image; when no image is made it is taken back
                // here.
                RetainValue(ctx, &self);
                if (MakeWindowImageValue(ctx, &self, record, &image)) *value = image;
                else ReleaseValue(ctx, self);
            }
        }
    } else {
        handled = 0;
    }
    // Ends the hold taken at the top, for unknown properties too. The record may go with it and is
    // not used after this.
    MovieWindows()->release(record);
    if (handled) RestoreFrameCastSlot(reinterpret_cast<ExecContext *>(ctx));
    return handled;
}

// The number is the record's place in the raw list, from 0, with records that have no object
// counted as well. It is therefore not the number window(n) takes: with two live windows the
// second gives 1 here and is window(2). A record outside the list gives -1.
int WindowToInteger(ValueContext *, KvlHandle h, int32_t *out) {
    MovieWindow *record = Block(h)->record;
    if (record == nullptr || record->session == nullptr || record->session->windows == nullptr) return 0;
    KvlList *list = record->session->windows;
    *out = -1;
    for (int32_t i = 0; i < KvlListCount(list); ++i)
        if (KvlListGetPtr(list, i) == record) *out = i;
    return 1;
}

// Tell: the running context works in the window movie until the tell ends.
// The answer is the holder to go back to (0: the tell fails).
uintptr_t WindowTellBegin(ValueContext *ctx, KvlHandle h) {
    MovieWindow *record = Block(h)->record;
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    if (record == nullptr || context == nullptr || context->holder == nullptr) return 0;
    // The target is asked for before the hold is taken, so the failing returns have nothing to
    // undo.
    ExecContextHolder *target = MovieWindows()->tellTarget(Caller(ctx), record);
    if (target == nullptr) return 0;
    MovieWindowHold(record);
    ExecContextHolder *saved = context->holder;
    // The player side works in the holder the context serves: the told
    // movie's stage, score and channel count answer while the tell runs.
    if (context->servingHolder == saved) context->servingHolder = target;
    context->holder = target;
    return reinterpret_cast<uintptr_t>(saved);
}

void WindowTellEnd(ValueContext *ctx, KvlHandle h, uintptr_t saved) {
    // 0 means that the tell did not begin, so no hold was taken and no holder was changed.
    if (saved == 0) return;
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    // The comparison needs the told holder, so it comes before context->holder is overwritten.
    // Nested tells have to end in reverse order, since each one puts back the holder it found.
    if (context->servingHolder == context->holder)
        context->servingHolder = reinterpret_cast<ExecContextHolder *>(saved);
    context->holder = reinterpret_cast<ExecContextHolder *>(saved);
    MovieWindows()->release(Block(h)->record);
}

int WindowTellMessage(ValueContext *ctx, KvlHandle, SymbolId message) {
    // The window itself is not needed: WindowTellBegin has already switched the holder, so the
    // handler is looked for in the told movie.
    return CallHandlerInContexts(reinterpret_cast<ExecContext *>(ctx), message);
}

void ForgetHook(ScriptSession *session, MovieWindow *record) {
    // Lets the engine start a forget from a record. A record without an object has nothing to let
    // go of, so a repeated call does nothing.
    if (session == nullptr || record == nullptr || record->windowValue == nullptr) return;
    ExecContext *context = session->holder.context;
    ScriptValue value = ObjectValue(static_cast<KvlHandle>(record->windowValue));
    ForgetWindowValue(context != nullptr ? &context->values : nullptr, &value);
}

// The engine forgot a record whose object lives on: the object no longer
// names it, and the list's reference goes.
void RecordForgotten(ScriptSession *session, void *windowValue) {
    auto h = static_cast<KvlHandle>(windowValue);
    // The pointer arrives untyped, so its type is checked before the block is read. record is
    // cleared before the release: if that was the last reference, WindowDestroy then finds no
    // record and does not forget it a second time.
    if (!ObjectIsOfType(h, &kWindowRefMethods)) return;
    Block(h)->record = nullptr;
    ExecContext *context = session != nullptr ? session->holder.context : nullptr;
    if (context != nullptr) ReleaseValue(&context->values, kValueObject, reinterpret_cast<uintptr_t>(h));
}

void InstallHook() {
    // The current hooks are copied and two of them replaced, which keeps the others. Both are set
    // together, so one comparison tells whether they are in place, and calling this again is
    // cheap.
    const MovieWindowScriptHooks *now = GetMovieWindowScriptHooks();
    if (now->forgetWindowValue == &ForgetHook) return;
    MovieWindowScriptHooks hooks = *now;
    hooks.forgetWindowValue = &ForgetHook;
    hooks.recordForgotten = &RecordForgotten;
    SetMovieWindowScriptHooks(&hooks);
}

} // namespace

// The entries are matched by position, so their order must follow TypeMethodTable. The table's
// address is also the mark of the type: ObjectIsOfType is given it to recognise window objects.
const TypeMethodTable kWindowRefMethods = {WindowIlk,
                                           WindowCallMethod,
                                           MethodNotHandled,
                                           WindowDestroy,
                                           WindowDescribe,
                                           WindowToInteger,
                                           WindowProperty,
                                           WindowTellBegin,
                                           WindowTellEnd,
                                           WindowTellMessage,
                                           MethodNoOperator,
                                           DotPropertyByProperty,
                                           MethodNoRelink,
                                           MethodNoMark,
                                           MethodNoReleaseContents,
                                           SweepReleaseObjectBlock,
                                           WriteVoid,
                                           nullptr};

// A null name makes the stage's object, an empty one makes nothing. Name, object and record are
// made in that order, and a failure undoes what exists so far and leaves out untouched.
int NewWindowRef(ValueContext *ctx, ScriptSession *session, const uint8_t *name, ScriptValue *out) {
    if (ctx == nullptr || session == nullptr || out == nullptr) return 0;
    InstallHook();
    ScriptValue nameValue = NullValue();
    if (name != nullptr && (name[0] == 0 || !MakeStringFromPascal(ctx, name, &nameValue))) return 0;
    KvlHandle h = NewSimpleObject(ctx, &kWindowRefMethods, sizeof(WindowRefBlock));
    if (h == nullptr) {
        ReleaseAndClearValue(ctx, &nameValue);
        return 0;
    }
    MovieWindow *record = MovieWindows()->newRecord(session, name, h);
    if (record == nullptr) {
        // The name is not in the block yet and has to be released separately. The block is
        // disposed of directly, not through WindowDestroy, because there is no record to forget.
        ReleaseAndClearValue(ctx, &nameValue);
        DisposeSimpleObject(ctx, h);
        return 0;
    }
    // The block is filled once nothing can fail any more. The extra reference below means that a
    // script dropping its value does not destroy a window that is still listed.
    WindowRefBlock *b = Block(h);
    b->record = record;
    b->name = nameValue;
    // The window list's reference.
    ObjectHeaderOf(h)->refCount += 1;
    *out = ObjectValue(h);
    return 1;
}

int ValueIsWindowRef(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kWindowRefMethods);
}

// Null has two meanings: the value is no window object, or it is one whose record has gone.
MovieWindow *WindowRefRecord(const ScriptValue *value) {
    return ValueIsWindowRef(value) ? Block(ValueHandle(*value))->record : nullptr;
}

int WindowRefName(const ScriptValue *value, uint8_t *pascal) {
    // The buffer is emptied first, so on 0 the caller reads an empty name and not old bytes. The
    // stage answers 0 as well.
    PascalSetEmpty(pascal);
    if (!ValueIsWindowRef(value)) return 0;
    WindowRefBlock *b = Block(ValueHandle(*value));
    if (!ValueIsString(b->name.type)) return 0;
    StringValueToPascal(&b->name, pascal);
    return 1;
}

void ForgetWindowValue(ValueContext *ctx, const ScriptValue *value) {
    MovieWindow *record = WindowRefRecord(value);
    // A window forgotten before has no windowValue any more, so a second forget ends here and the
    // list's reference is not released twice.
    if (record == nullptr || record->windowValue == nullptr) return;
    KvlHandle h = ValueHandle(*value);
    if (record->windowValue != h) return;
    // r counts the references that will be left, apart from the real count. With the list and one
    // global, 2 becomes 1 here and 0 once the global is cleared, and the last release destroys the
    // object. With a further holder 1 remains: the object lives on, its record without a
    // windowValue, and can be put back later.
    int32_t r = ObjectHeaderOf(h)->refCount;
    // Out of the list; the list's reference goes, and with the last one the
    // object forgets its record.
    record->windowValue = nullptr;
    --r;
    // Global variables that still hold the object let go of it too (the
    // globals table keys are symbols; `version` is left alone).
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    const int32_t version = static_cast<int32_t>(Sym("version"));
    // With r at 0 only the list's reference is left, and the search through the globals is
    // skipped.
    if (r >= 1 && state != nullptr && state->globals != nullptr) {
        for (int32_t position = 0;;) {
            int32_t key = 0;
            ScriptValue held = NullValue();
            if (!IdHashNext(state->globals, &position, &key, &held)) break;
            if (key == -1 || key == version || held.type != kValueObject || ValueHandle(held) != h) continue;
            // held is a copy taken from the table, so the table's own slot has to be looked up to
            // be changed. The slot turns void before the release, so no global is left pointing at
            // a freed object.
            ScriptValue *slot = IdHashLookup(state->globals, key, false, nullptr);
            if (slot == nullptr) continue;
            *slot = VoidValue();
            ReleaseValue(ctx, kValueObject, reinterpret_cast<uintptr_t>(h));
            if (--r < 1) break;
        }
    }
    // The list's reference goes last. It keeps the object alive during the loop above, and if it
    // is the final one, WindowDestroy then makes the engine forget the record.
    ReleaseValue(ctx, kValueObject, reinterpret_cast<uintptr_t>(h));
}

// Makes the window the last one of the session's list. SetWindowList calls this for one window
// after another and so builds its order.
int PutWindowAtListEnd(ValueContext *ctx, ScriptSession *session, const ScriptValue *value) {
    if (!ValueIsWindowRef(value) || session == nullptr) return 0;
    KvlHandle h = ValueHandle(*value);
    WindowRefBlock *b = Block(h);
    if (!ValueIsString(b->name.type)) return 0; // the stage is never in the list
    if (b->record == nullptr || b->record->session != session) {
        // Its record went with the window: a new one under the same name.
        uint8_t name[256] = {0};
        StringValueToPascal(&b->name, name);
        if (name[0] == 0) return 0;
        // No object is passed for the new record; the end of this function links the two and
        // counts the reference, as it does for a window that was forgotten but kept its record.
        MovieWindow *record = MovieWindows()->newRecord(session, name, nullptr);
        if (record == nullptr) return 0;
        b->record = record;
    }
    MovieWindow *record = b->record;
    KvlList *list = session->windows;
    int32_t at = -1;
    for (int32_t i = 0; list != nullptr && i < KvlListCount(list) && at < 0; ++i)
        if (KvlListGetPtr(list, i) == record) at = i;
    // A record that is not in this session's list cannot be moved, and the call fails.
    if (at < 0) return 0;
    // Already last means nothing to move. Otherwise [A, B, C] with A given becomes [B, C, A].
    if (at != KvlListCount(list) - 1) {
        KvlListRemove(list, at);
        if (!KvlListAppendPtr(list, record)) {
            // The list only shrank: the record goes back where it was.
            KvlListInsert(list, at, &record);
            return 0;
        }
    }
    // A windowValue still set means the list's reference is already counted. Adding another would
    // leave one that no forget gives back, and the object would never be destroyed.
    if (record->windowValue == nullptr) {
        record->windowValue = h;
        ObjectHeaderOf(h)->refCount += 1; // the list's reference again
    }
    (void)ctx;
    return 1;
}
