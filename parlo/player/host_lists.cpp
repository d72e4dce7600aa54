/*
 * Builds script lists from the screens, the host's selection callbacks and the Annex registry, and
 * hands script lists back to the host. Each builder puts its new list in *out at once and then
 * fills it, so a failure part way goes through Failed, which drops the half-built list. The host's
 * callbacks are looked up again on every call; a missing session, player or callback gives an
 * empty list or no hand-over, not an error. In the other direction a script's list is checked
 * whole first, and then one start call is followed by one put call for each element.
 */
#include "parlo/player/host_lists.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/base/engine.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/player_annex_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/filespec.h"
#include "platform/screen.h"
#include "snvapi.h"

namespace {

// The host's score-selection callbacks, each handed the session's host value.
typedef void (*SelectionStartProc)(SnvWord cookie);
typedef void (*SelectionPutProc)(SnvWord cookie, int32_t a, int32_t b, int32_t c, int32_t d);
typedef int32_t (*SelectionCountProc)(SnvWord cookie);
// Answers zero when it has no item n, and GetScoreSelection takes that as the end of the selection
// even if the count promised more.
typedef int32_t (*SelectionGetProc)(SnvWord cookie, int32_t n, int32_t *a, int32_t *b, int32_t *c);

// The host's keyed lists (a cast library's selection, keyed by the
// library's number), each callback handed the session's host value and the
// key: the hand-over pair (words 35 and 36) starts a new list and adds an
// item {a, b}; the rectangle-list pair (words 37 and 38) answers the count
// and item n (from 0), nonzero when it gave one.
typedef void (*KeyedListStartProc)(SnvWord cookie, int32_t key);
typedef void (*KeyedListPutProc)(SnvWord cookie, int32_t key, int32_t a, int32_t b);
typedef int32_t (*KeyedListCountProc)(SnvWord cookie, int32_t key);
typedef int32_t (*KeyedListGetProc)(SnvWord cookie, int32_t key, int32_t n, int32_t *a, int32_t *b);

// Both fields stay empty when the context has no session, so callers test player before they look
// up a callback, and cookie means something only when player is set.
struct HostScope {
    HostPlayer *player = nullptr;
    SnvWord cookie = 0;
};

// Reads the player and the host value from the session's words on each call; nothing is kept
// between calls.
HostScope HostOf(ExecContext *context) {
    HostScope s;
    PlaybackSession *session = SessionOfContext(context);
    if (session == nullptr) return s;
    s.player = reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    s.cookie = session->word[PS_HOST_VALUE];
    return s;
}

// A new list in *out, or error 2.
KvlHandle NewOutList(ExecContext *context, ScriptValue *out) {
    // On failure *out is left as the caller had it, so a builder returns 0 straight away and does
    // not go through Failed.
    KvlHandle list = NewList(&context->values, 0);
    if (list == nullptr) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
    else *out = ObjectValue(list);
    return list;
}

// Appends a value the caller made and lets go of the caller's reference.
bool AppendTaken(ExecContext *context, KvlHandle list, ScriptValue value) {
    // The reference is dropped whether the append worked or not. A caller must not release the
    // value again after a false answer.
    const bool ok = ListAppendValue(&context->values, list, &value) != 0;
    ReleaseValue(&context->values, value);
    return ok;
}

// Appends a list of the integers given; false when memory runs out.
bool AppendIntegerList(ExecContext *context, KvlHandle list, std::initializer_list<int32_t> words) {
    // The new item belongs to this function until AppendTaken takes it over: a failed integer
    // releases it here, while a failed append into the outer list has already released it there.
    KvlHandle item = NewList(&context->values, static_cast<int32_t>(words.size()));
    if (item == nullptr) return false;
    ScriptValue itemValue = ObjectValue(item);
    for (int32_t word : words) {
        ScriptValue number = IntegerValue(word);
        if (!ListAppendValue(&context->values, item, &number)) {
            ReleaseValue(&context->values, itemValue);
            return false;
        }
    }
    return AppendTaken(context, list, itemValue);
}

// The common way out of a builder whose list is already in *out: the list is released with
// whatever it holds, and *out becomes void so that no caller sees a released handle.
int32_t Failed(ExecContext *context, ScriptValue *out) {
    ReleaseValue(&context->values, *out);
    *out = VoidValue();
    // An error that a value call has raised already is kept; only a silent failure is reported as
    // out of memory.
    if (context->values.errorNumber == 0) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
    return 0;
}

} // namespace

int32_t DesktopRectList(ExecContext *context, ScriptValue *out) {
    KvlHandle list = NewOutList(context, out);
    if (list == nullptr) return 0;
    for (int32_t i = 0; i < KvlScreenCount(); ++i) {
        KvlScreen screen{};
        // A screen that gives no record is passed over, so the list can be shorter than the screen
        // count and its positions need not match screen numbers.
        if (!KvlGetScreen(i, &screen)) continue;
        // The record runs top, left, bottom, right, with the far edges worked out from the size: a
        // 1280 by 1024 screen at left 1920, top 0 becomes {0, 1920, 1024, 3200}.
        const RectRecord r{screen.top, screen.left, screen.top + screen.height, screen.left + screen.width};
        ScriptValue rect = VoidValue();
        if (!MakeRectValue(&context->values, r, &rect) || !AppendTaken(context, list, rect))
            return Failed(context, out);
    }
    return 1;
}

int32_t GetScoreSelection(ExecContext *context, ScriptValue *out) {
    KvlHandle list = NewOutList(context, out);
    if (list == nullptr) return 0;
    const HostScope host = HostOf(context);
    auto count = host.player != nullptr ? HostProc<SelectionCountProc>(host.player, HR_SCORE_SELECTION_COUNT) : nullptr;
    auto get = host.player != nullptr ? HostProc<SelectionGetProc>(host.player, HR_SCORE_SELECTION_GET) : nullptr;
    // The empty list is already in *out, so answering 1 here gives the script an empty selection.
    if (count == nullptr || get == nullptr) return 1;
    const int32_t n = count(host.cookie);
    for (int32_t i = 0; i < n; ++i) {
        int32_t a = 0, b = 0, c = 0;
        if (!get(host.cookie, i, &a, &b, &c)) break;
        // The first number is given twice to fill the four places: a host selection of (3, 10, 20)
        // reaches the script as [3, 3, 10, 20].
        if (!AppendIntegerList(context, list, {a, a, b, c})) return Failed(context, out);
    }
    return 1;
}

// Checks in one pass and sends in a second. A malformed list raises its error even when no host is
// there to take it.
void SetScoreSelection(ExecContext *context, const ScriptValue *value) {
    ValueContext *v = &context->values;
    if (!IsLinearListKind(value)) {
        RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
        return;
    }
    KvlHandle list = ValueHandle(*value);
    // Every element is checked before the host hears of any.
    const int32_t n = ListCount(list);
    for (int32_t i = 0; i < n; ++i) {
        const ScriptValue &element = ListValues(list)[i];
        // The length is tested before the loop reads places 0 to 3, and the loop stops at the
        // first place that is not an integer, so no read passes the end of a short element.
        bool ok = IsLinearListKind(&element) && ListCount(ValueHandle(element)) == 4;
        for (int32_t k = 0; ok && k < 4; ++k) ok = ListValues(ValueHandle(element))[k].type == kValueInteger;
        if (!ok) {
            RaiseErrorWithValue(v, kRuntimeErrorWrongType, element.type, element.data);
            return;
        }
    }
    const HostScope host = HostOf(context);
    auto start = host.player != nullptr ? HostProc<SelectionStartProc>(host.player, HR_SCORE_SELECTION_SET) : nullptr;
    auto put = host.player != nullptr ? HostProc<SelectionPutProc>(host.player, HR_SCORE_SELECTION_ITEM) : nullptr;
    if (start == nullptr || put == nullptr) return;
    // The start call is made for an empty list too, so the host then hears of a new selection with
    // no items.
    start(host.cookie);
    for (int32_t i = 0; i < n; ++i) {
        const ScriptValue *w = ListValues(ValueHandle(ListValues(list)[i]));
        // All four places are passed as they stand. A list from GetScoreSelection goes back with
        // its doubled first number, since the put callback takes four values where the get
        // callback gives three.
        put(host.cookie, ValueInt(w[0]), ValueInt(w[1]), ValueInt(w[2]), ValueInt(w[3]));
    }
}

namespace {

// Whether every element of a linear list is a list of `count` integers; the
// first that is not is raised as error 19 (a value that is no list as 13).
bool ListOfIntegerLists(ValueContext *v, const ScriptValue *value, int32_t count) {
    // An empty list passes, as there is no element to refuse. The caller may read `count` integers
    // from each element after a true answer without testing again.
    if (!IsLinearListKind(value)) {
        RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
        return false;
    }
    KvlHandle list = ValueHandle(*value);
    for (int32_t i = 0; i < ListCount(list); ++i) {
        const ScriptValue &element = ListValues(list)[i];
        bool ok = IsLinearListKind(&element) && ListCount(ValueHandle(element)) == count;
        for (int32_t k = 0; ok && k < count; ++k) ok = ListValues(ValueHandle(element))[k].type == kValueInteger;
        if (!ok) {
            RaiseErrorWithValue(v, kRuntimeErrorWrongType, element.type, element.data);
            return false;
        }
    }
    return true;
}

} // namespace

// Makes a new list in *out like the other builders and appends to no list of the caller's; its
// items are pairs, not rect values.
int32_t AppendHostRectList(ExecContext *context, int32_t key, ScriptValue *out) {
    KvlHandle list = NewOutList(context, out);
    if (list == nullptr) return 0;
    const HostScope host = HostOf(context);
    auto count = host.player != nullptr ? HostProc<KeyedListCountProc>(host.player, HR_RECT_LIST_A) : nullptr;
    auto get = host.player != nullptr ? HostProc<KeyedListGetProc>(host.player, HR_RECT_LIST_B) : nullptr;
    if (count == nullptr || get == nullptr) return 1;
    const int32_t n = count(host.cookie, key);
    for (int32_t i = 0; i < n; ++i) {
        int32_t a = 0, b = 0;
        // A refused item ends the list, and the pairs read so far are kept as the answer.
        if (!get(host.cookie, key, i, &a, &b)) break;
        if (!AppendIntegerList(context, list, {a, b})) return Failed(context, out);
    }
    return 1;
}

int32_t SendListToHost(ExecContext *context, int32_t key, const ScriptValue *value) {
    // The error is already raised when this answers false, so 0 is returned with nothing added.
    if (!ListOfIntegerLists(&context->values, value, 2)) return 0;
    const HostScope host = HostOf(context);
    auto start = host.player != nullptr ? HostProc<KeyedListStartProc>(host.player, HR_LIST_HANDOVER_A) : nullptr;
    auto put = host.player != nullptr ? HostProc<KeyedListPutProc>(host.player, HR_LIST_HANDOVER_B) : nullptr;
    // A list that is well formed but has no host to go to still counts as handed over.
    if (start == nullptr || put == nullptr) return 1;
    KvlHandle list = ValueHandle(*value);
    start(host.cookie, key);
    for (int32_t i = 0; i < ListCount(list); ++i) {
        const ScriptValue *w = ListValues(ValueHandle(ListValues(list)[i]));
        put(host.cookie, key, ValueInt(w[0]), ValueInt(w[1]));
    }
    return 1;
}

int32_t BuildAnnexListProperty(ExecContext *context, ScriptValue *out) {
    KvlHandle list = NewOutList(context, out);
    if (list == nullptr) return 0;
    ValueContext *v = &context->values;
    const ScriptValue nameKey = SymbolValue(InternCName("name")), versionKey = SymbolValue(InternCName("version"));
    // The files the registry loaded, each once, by the name of the file it
    // loaded: a file of the same name in another folder is not this one.
    const PlayerAnnexHooks *annex = PlayerAnnex();
    // The version text is set to an empty string for each entry, so a script finds the #version
    // property on every one.
    for (int32_t f = 0; f < annex->loadedFileCount(); ++f) {
        const FileSpec *file = annex->loadedFileAt(f);
        if (file == nullptr) continue;
        const char *slash = std::strrchr(file->path, '/');
        // Only the last part of the path is shown and tested: "/a/b/x" gives "x", and a path
        // without a slash is used whole.
        const char *name = slash != nullptr ? slash + 1 : file->path;
        if (!annex->isAnnexFileName(name)) continue;
        KvlHandle entry = NewPropListHandle(v);
        if (entry == nullptr) return Failed(context, out);
        // The text values start as void so that the releases below can run even when a string was
        // never made.
        ScriptValue entryValue = ObjectValue(entry), text = VoidValue(), none = VoidValue();
        // An Annex file of this platform carries no version text of its own.
        bool ok = MakeStringFromCString(v, name, &text) && PropListSetProp(v, entry, &nameKey, &text, 1);
        ReleaseValue(v, text);
        ok = ok && MakeStringFromCString(v, "", &none) && PropListSetProp(v, entry, &versionKey, &none, 1);
        ReleaseValue(v, none);
        // AppendTaken has released the entry by the time it answers false, so the entry is
        // released below only when filling it failed and the append never ran. Releasing it in
        // both cases would drop it twice.
        if (!ok || !AppendTaken(context, list, entryValue)) {
            if (!ok) ReleaseValue(v, entryValue);
            return Failed(context, out);
        }
    }
    return 1;
}

namespace {

// Makes the string, sets it under the symbol of `key` and lets go of its own reference on both
// outcomes. The text is passed as a C string, so it ends at its first zero byte.
bool SetTextProp(ExecContext *context, KvlHandle props, const char *key, const std::string &text) {
    ValueContext *v = &context->values;
    const ScriptValue k = SymbolValue(InternCName(key));
    ScriptValue value = VoidValue();
    const bool ok = MakeStringFromCString(v, text.c_str(), &value) && PropListSetProp(v, props, &k, &value, 1);
    ReleaseValue(v, value);
    return ok;
}

// Sets the property to a value the caller made, letting go of the caller's reference.
bool SetTakenProp(ExecContext *context, KvlHandle props, const char *key, ScriptValue value) {
    const ScriptValue k = SymbolValue(InternCName(key));
    // The value is gone after this call even when the property could not be set, as with
    // AppendTaken.
    const bool ok = PropListSetProp(&context->values, props, &k, &value, 1) != 0;
    ReleaseValue(&context->values, value);
    return ok;
}

// [#fileName: name, #version: version] for each file.
bool PackageFiles(ExecContext *context, const std::vector<RequiredAnnexFile> &files, ScriptValue *out) {
    // The list goes into *out before it is filled, so after a false answer the caller still holds
    // a partly filled list and has to release it. No error is raised here; Failed does that in the
    // end.
    KvlHandle list = NewList(&context->values, 0);
    if (list == nullptr) return false;
    *out = ObjectValue(list);
    for (const RequiredAnnexFile &f : files) {
        KvlHandle file = NewPropListHandle(&context->values);
        if (file == nullptr) return false;
        ScriptValue fileValue = ObjectValue(file);
        if (!SetTextProp(context, file, "fileName", f.name) || !SetTextProp(context, file, "version", f.version)) {
            ReleaseValue(&context->values, fileValue);
            return false;
        }
        // The file entry is released inside AppendTaken on failure, unlike the case above, where
        // it never got that far.
        if (!AppendTaken(context, list, fileValue)) return false;
    }
    return true;
}

} // namespace

int32_t BuildMovieAnnexListProperty(ExecContext *context, ScriptValue *out) {
    KvlHandle result = NewOutList(context, out);
    if (result == nullptr) return 0;
    // One entry is finished and appended before the next is made, so at most one unattached entry
    // has to be released on an error.
    for (const RequiredAnnexInfo &info : PlayerAnnex()->listRequiredAnnexes(PlayerScopeOf(context).record)) {
        KvlHandle entry = NewPropListHandle(&context->values);
        if (entry == nullptr) return Failed(context, out);
        ScriptValue entryValue = ObjectValue(entry), files = VoidValue();
        bool ok = SetTextProp(context, entry, "name", info.name);
        // An Annex without files gets #name alone; the two package properties are left out, not
        // set to void.
        if (ok && info.hasFiles) {
            ok =
                SetTextProp(context, entry, "packageUrl", info.packageUrl) && PackageFiles(context, info.files, &files);
            // Either branch lets go of `files`: SetTakenProp on success, the release on failure,
            // where it may be void or a partly filled list. The comma expression makes `ok` false
            // in the second case.
            ok = ok ? SetTakenProp(context, entry, "packageFiles", files)
                    : (ReleaseValue(&context->values, files), false);
        }
        if (!ok) {
            ReleaseValue(&context->values, entryValue);
            return Failed(context, out);
        }
        if (!AppendTaken(context, result, entryValue)) return Failed(context, out);
    }
    return 1;
}
