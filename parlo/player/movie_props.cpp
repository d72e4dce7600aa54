/*
 * Answers script reads and writes of movie and player properties by comparing the property's
 * symbol with one name after another. InstallMovieProperties hooks PlayerPropertyAccess into the
 * engine; it tries its own names, then the frame's channels, and leaves the rest to
 * MovieSettingProperty. A result of 1 means only that the name was recognised: the access may
 * still have been refused or have raised an error. Some settings live in process-wide variables
 * here, others in the movie's record, its stage context or the script session. The environment
 * list and GetSearchPathEntry draw on the same texts and session state.
 */
#include "parlo/player/movie_props.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "chunkfile/movie_record.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/movie_settings.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/player_args.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/player/system_props.h"
#include "parlo/player/trace_log.h"
#include "parlo/player/window_list.h"
#include "parlo/player/window_ref.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "score/frame_labels.h"
#include "score/score_player.h"

#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "snvapi.h"

namespace {

constexpr const char *kPlatformText = "Linux";
constexpr const char *kProductName = "Scenova";
constexpr const char *kEngineVersion = "8.5";
constexpr const char *kBuildVersion = "321";
// Reported by `lastChannel` when the context has no player to count channels for.
constexpr int32_t kLastChannelWithoutScore = 1000;

// The host fills the buffer through this raw procedure; size is the whole buffer, terminator
// included, and SystemInfoText terminates it again afterwards.
typedef void (*HostTextProc)(char *buffer, int32_t size);

// Process-wide settings.
int32_t g_searchCurrentFolder = 1;
int32_t g_emulateMultibutton = 0;
int32_t g_cpuHogTicks = 20;

ValueContext *V(ExecContext *c) { return &c->values; }

// The session keeps its player as a plain word, cast back here. Null covers both a context without
// a session and a session without a player, so callers must test the result.
HostPlayer *PlayerHost(ExecContext *c) {
    PlaybackSession *session = SessionOfContext(c);
    return session != nullptr ? reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]) : nullptr;
}

// Replaces *value with a new string and reads a null text as "". The string is made before the old
// value is released, so when memory runs out the caller's value is still intact and only the error
// is raised.
bool SetText(ExecContext *c, ScriptValue *value, const char *text) {
    ScriptValue s;
    if (!MakeStringFromCString(V(c), text != nullptr ? text : "", &s)) {
        RaiseError(V(c), kErrStringMemory);
        return false;
    }
    ReleaseValue(V(c), *value);
    *value = s;
    return true;
}

// Raises the error and nothing more. Callers must still answer 1, or the name would be passed on
// as one that this table does not know.
void CannotSet(ExecContext *c, SymbolId property) {
    RaiseErrorWithValue(V(c), kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
}

// Compares symbols, not characters, so a misspelt literal is no compile error: the test just fails
// and the name falls through to the next table.
bool Is(SymbolId s, const char *name) { return s == LookUpName(name, std::strlen(name)); }

// Uses the same numbering as UiLanguage but names fewer languages: 5 gives "Other" here and
// "Italian" there.
const char *OsLanguage(int32_t language) {
    switch (language) {
    case 0: return "English";
    case 1: return "Japanese";
    case 2: return "French";
    case 3: return "German";
    case 9: return "Korean";
    default: return "Other";
    }
}
const char *UiLanguage(int32_t language) {
    static const char *const kNames[] = {"English", "Japanese", "French",  "German", "Portuguese", "Italian",
                                         "Spanish", "Swedish",  "Chinese", "Korean", "Arabic",     "Hebrew"};
    // The range test keeps the index inside the twelve names, so -1 or 12 gives "Other" instead of
    // reading past the table.
    return language >= 0 && language < 12 ? kNames[language] : "Other";
}

// A list value for the list-valued setters: a linear list, a point or a rect.
bool CheckListValue(ExecContext *c, const ScriptValue *value) {
    if (IsLinearListKind(value)) return true;
    RaiseErrorWithValue(V(c), kRuntimeErrorListExpected, value->type, value->data);
    return false;
}

// Does not test the kind of value; CheckListValue must have accepted it first.
void StoreList(ExecContext *c, ScriptValue *slot, const ScriptValue *value) { AssignValue(V(c), slot, value); }

// Hands out the list kept in slot, making an empty one on first read. Slot and script then hold
// the same list object, so a script that appends to the list it got also changes the setting.
void GetList(ExecContext *c, ScriptValue *slot, ScriptValue *out) {
    if (slot->type != kValueObject) {
        KvlHandle list = NewListHandle(V(c));
        if (list == nullptr) {
            RaiseError(V(c), kRuntimeErrorOutOfMemory);
            return;
        }
        *slot = ObjectValue(list);
    }
    // The old value goes first, then the slot's list is copied and retained. Without the retain,
    // the script's later release would take away the reference the slot relies on.
    ReleaseValue(V(c), *out);
    *out = *slot;
    RetainValue(V(c), out);
}

// The refusals of the two safety modes. True when the access stops.
bool RefusedInSafePlayer(ExecContext *c, const char *symbol) {
    // This refusal raises a script error, while RefusedWhenRestricted offers an alert instead.
    // After either one the caller returns 1 with the value and the setting untouched.
    if (!IsSafePlayer(c)) return false;
    RaiseUnsupportedCommand(c, symbol);
    return true;
}
bool RefusedWhenRestricted(ExecContext *c, const char *symbol) {
    if (!IsSafePlayerRestricted(c)) return false;
    OfferSafePlayerAlert(c, symbol);
    return true;
}

// Gives the first line of the current frame's label, at most 261 bytes. The empty string stands
// both for no movie and for no label.
std::string LabelAtCurrentFrame(ExecContext *c) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.record == nullptr) return std::string();
    int32_t n = LabelAtFrame(&scope.record->labels, CurrentMovieFrame(c));
    if (n == 0) return std::string();
    int32_t length = 0;
    const char *text = LabelText(&scope.record->labels, n, &length);
    // A label's text comes with a length, so the search for the line end is bounded by it.
    // "Intro\rnotes" has its '\r' at offset 5 and yields "Intro".
    const char *end = static_cast<const char *>(std::memchr(text, '\r', static_cast<size_t>(length)));
    size_t size = end != nullptr ? static_cast<size_t>(end - text) : static_cast<size_t>(length);
    return std::string(text, size > 261 ? 261 : size);
}

// On a read, a frame without a label leaves *value as the caller passed it. On a set, the integer
// 0 deletes the frame's labels, and other values are read as the new text.
void FrameLabelProperty(ExecContext *c, int isSet, ScriptValue *value) {
    PlayerScope scope = PlayerScopeOf(c);
    if (!isSet) {
        std::string label = LabelAtCurrentFrame(c);
        if (!label.empty()) SetText(c, value, label.c_str());
        return;
    }
    if (scope.record == nullptr) return;
    int32_t frame = CurrentMovieFrame(c);
    // Only a true integer 0 deletes. The test must come before GetStringArg, which would otherwise
    // be asked to take the 0 as label text.
    if (value->type == kValueInteger && ValueInt(*value) == 0) {
        DeleteLabels(&scope.record->labels, frame, frame);
        return;
    }
    PascalBuffer text;
    if (!GetStringArg(c, value, text)) return;
    // AddLabel answers a label number counted from 1, so anything below 1 is a failure. It shares
    // the memory error with a failed SetLabelText.
    int32_t n = AddLabel(&scope.record->labels, frame);
    if (n < 1 || !SetLabelText(&scope.record->labels, n, reinterpret_cast<const char *>(text + 1),
                               static_cast<int32_t>(PascalLength(text))))
        RaiseError(V(c), kRuntimeErrorOutOfMemory);
}

} // namespace

// Writes the text for a selector and returns 1, or returns 0 with out empty. A size of 0 returns
// before anything is written, since there is no room even for the terminator.
int32_t SystemInfoText(ExecContext *context, int32_t selector, char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = 0;
    switch (selector) {
    case 1: {
        HostPlayer *player = PlayerHost(context);
        auto kind = player != nullptr ? HostProc<HostTextProc>(player, HR_HOST_KIND) : nullptr;
        if (kind == nullptr) return 0;
        kind(out, static_cast<int32_t>(size));
        // The host's procedure has no result to test, so the last byte is forced to zero: a host
        // that fills the whole buffer still leaves a terminated string.
        out[size - 1] = 0;
        return 1;
    }
    case 5: KvlCopyText(out, size, kProductName); return 1;
    case 6: KvlCopyText(out, size, kEngineVersion); return 1;
    case 7: KvlCopyText(out, size, kBuildVersion); return 1;
    case 8: KvlCopyText(out, size, OsLanguage(KvlSystemLanguage())); return 1;
    case 9: KvlCopyText(out, size, UiLanguage(KvlSystemLanguage())); return 1;
    default: return 0;
    }
}

// Needs room for at least one byte, because out is emptied before anything else is checked. Names
// are cut at 250 bytes.
void GetMovieFileNameOnly(ExecContext *context, char *out, size_t size) {
    PlayerScope scope = PlayerScopeOf(context);
    out[0] = 0;
    if (scope.record == nullptr || scope.record->spec.path[0] == 0) return;
    const char *name = KvlFileSpecName(&scope.record->spec);
    std::string text(name != nullptr ? name : "");
    if (text.size() > 250) text.resize(250);
    KvlCopyText(out, size, text.c_str());
}

void GetMovieFolderPath(ExecContext *context, char *out, size_t size) {
    PlayerScope scope = PlayerScopeOf(context);
    out[0] = 0;
    if (scope.record == nullptr || scope.record->spec.path[0] == 0) return;
    // KvlFileSpecFolderOf changes the spec it is given, so it works on a copy and the movie's own
    // spec keeps its file name.
    FileSpec spec = scope.record->spec;
    // A folder that no longer exists gives the empty string, the same answer as having no movie.
    if (!KvlFileSpecFolderOf(&spec) || !KvlFolderExists(&spec)) return;
    char path[262] = "";
    KvlFileSpecPath(&spec, path, sizeof path, 259);
    std::string text(path);
    // Callers can append a file name directly because the separator is added when missing:
    // "/shows/a" becomes "/shows/a/". With the path held to 259 bytes, the added '/' makes 260 and
    // still fits a 262-byte buffer.
    if (!text.empty() && text.size() <= 259 && text.back() != '/') text += '/';
    KvlCopyText(out, size, text.c_str());
}

// On success the caller owns the new list in *out. On failure *out is not written, so it must not
// be read or released after a 0.
int32_t BuildEnvironmentList(ExecContext *context, ScriptValue *out) {
    ValueContext *v = V(context);
    KvlHandle list = NewPropListHandle(v);
    if (list == nullptr) return 0;
    bool ok = true;
    // Takes over value: it is released here whether or not it was stored, so callers pass fresh
    // values and never release them. After the first failure nothing more is stored, but the
    // releases go on.
    auto put = [&](const char *key, ScriptValue value) {
        ScriptValue k = SymbolValue(InternCName(key));
        if (ok && !PropListSetProp(v, list, &k, &value, 1)) ok = false;
        ReleaseValue(v, value);
    };
    // Runs before the put it is an argument of. A string that cannot be made clears ok first, and
    // that put then skips its store.
    auto text = [&](const char *s) {
        ScriptValue value = NullValue();
        if (!MakeStringFromCString(v, s, &value)) ok = false;
        return value;
    };
    PlaybackSession *session = SessionOfContext(context);
    // These two keys exist only when a host player is present, so a script has to allow for their
    // absence.
    if (PlayerHost(context) != nullptr) {
        put("lumexMachine", IntegerValue(session != nullptr ? static_cast<int32_t>(session->word[PS_RESTRICTED]) : 0));
        put("lumexMachineVersion", text(""));
    }
    put("platform", text(kPlatformText));
    char buffer[262];
    // The key is left out entirely when the host gives no run mode.
    if (SystemInfoText(context, 1, buffer, sizeof buffer)) put("runMode", text(buffer));
    put("colorDepth", IntegerValue(GetSystemPropInt(context, kSysColorDepth)));
    // The platform offers no test of its connection.
    put("internetConnected", SymbolValue(InternCName("unknown")));
    put("uiLanguage", SystemInfoText(context, 8, buffer, sizeof buffer) ? text(buffer) : NullValue());
    put("osLanguage", SystemInfoText(context, 9, buffer, sizeof buffer) ? text(buffer) : NullValue());
    put("productBuildVersion", SystemInfoText(context, 7, buffer, sizeof buffer) ? text(buffer) : NullValue());
    put("productVersion", text(kEngineVersion));
    put("osVersion", text(kPlatformText));
    // Failures are gathered in ok and handled once here: the half-filled list is released and a
    // single memory error is raised, so a partial list never reaches the script.
    if (!ok) {
        ReleaseValue(v, ObjectValue(list));
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return 0;
    }
    *out = ObjectValue(list);
    return 1;
}

// The hook's one entry point for reads (isSet 0) and sets. On a read, value receives the result;
// on a set, it is the script's new value. A name found here returns 1 at once, so the order of the
// tests decides which table answers a name known to more than one.
int PlayerPropertyAccess(ExecContext *c, int isSet, SymbolId p, ScriptValue *value) {
    ValueContext *v = V(c);
    PlayerScope scope = PlayerScopeOf(c);
    char buffer[262];
    // Read-only texts and numbers.
    if (Is(p, "lastFrame")) {
        if (isSet) CannotSet(c, p);
        else *value = IntegerValue(scope.player != nullptr ? GetPlayerFrameCount(scope.player) : 0);
        return 1;
    }
    if (Is(p, "lastChannel")) {
        if (isSet) CannotSet(c, p);
        else *value = IntegerValue(scope.player != nullptr ? SpriteChannelCount(c) : kLastChannelWithoutScore);
        return 1;
    }
    if (Is(p, "movieName") || Is(p, "moviePath")) {
        if (isSet) return CannotSet(c, p), 1;
        if (Is(p, "movieName")) GetMovieFileNameOnly(c, buffer, sizeof buffer);
        else GetMovieFolderPath(c, buffer, sizeof buffer);
        SetText(c, value, buffer);
        return 1;
    }
    if (Is(p, "platform") || Is(p, "productName") || Is(p, "productVersion") || Is(p, "runMode")) {
        if (isSet) return CannotSet(c, p), 1;
        // 0 marks the platform, whose text is a constant here; the other numbers are
        // SystemInfoText selectors. When the host names no run mode, `runMode` leaves the value
        // unchanged.
        int32_t selector = Is(p, "platform") ? 0 : Is(p, "productName") ? 5 : Is(p, "productVersion") ? 6 : 1;
        if (selector == 0) SetText(c, value, kPlatformText);
        else if (SystemInfoText(c, selector, buffer, sizeof buffer)) SetText(c, value, buffer);
        return 1;
    }
    if (Is(p, "environment")) {
        if (isSet) return CannotSet(c, p), 1;
        ScriptValue list;
        // The old value is released only once the new list exists, so a failed build leaves it as
        // it was.
        if (BuildEnvironmentList(c, &list)) {
            ReleaseValue(v, *value);
            *value = list;
        }
        return 1;
    }
    if (Is(p, "currentSpriteNum")) {
        if (isSet) CannotSet(c, p);
        else *value = IntegerValue(scope.stage != nullptr ? scope.stage->currentChannel : 0);
        return 1;
    }
    if (Is(p, "mouseLoc")) {
        if (isSet) return CannotSet(c, p), 1;
        // Without a movie the mouse reads as 0, 0. The point record built below takes the vertical
        // coordinate first.
        StagePoint at = scope.movie != nullptr ? GetStageMousePoint(scope.movie) : StagePoint{0, 0};
        ScriptValue point;
        if (MakePointValue(v, PointRecord{at.v, at.h}, &point)) *value = point;
        return 1;
    }
    if (Is(p, "commandLine")) {
        if (isSet) CannotSet(c, p);
        else SetText(c, value, "");
        return 1;
    }
    if (Is(p, "stage")) {
        if (isSet) return CannotSet(c, p), 1;
        // The stage's one object, made on first use.
        ScriptValue stage;
        if (GetStageValue(c, &stage)) *value = stage;
        return 1;
    }
    if (Is(p, "frameLabel")) {
        FrameLabelProperty(c, isSet, value);
        return 1;
    }
    // The frame's channels are set only while the score is being recorded.
    if (FrameChannelProperty(c, isSet, p, value)) return 1;
    // Settings.
    if (Is(p, "alertHook")) {
        // Covers reads as well as sets, as it stands before the branch on isSet.
        if (RefusedWhenRestricted(c, "alertHook")) return 1;
        if (isSet) SetAlertHook(c, value);
        else GetAlertHook(c, value);
        return 1;
    }
    if (Is(p, "searchPaths") || Is(p, "searchPath")) {
        // Both spellings share one list, and a refusal names `searchPath` whichever of them the
        // script used.
        if (RefusedInSafePlayer(c, "searchPath")) return 1;
        ScriptEngineState *state = EngineOf(c);
        if (state == nullptr || state->session == nullptr) return 1;
        if (!isSet) GetList(c, &state->session->searchPaths, value);
        else if (CheckListValue(c, value)) StoreList(c, &state->session->searchPaths, value);
        return 1;
    }
    if (Is(p, "searchCurrentFolder")) {
        if (RefusedInSafePlayer(c, "searchCurrentFolder")) return 1;
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(g_searchCurrentFolder);
        else if (ValueToIntegerChecked(v, value, &n)) g_searchCurrentFolder = n != 0 ? 1 : 0;
        return 1;
    }
    if (Is(p, "applicationPath") || Is(p, "applicationName")) {
        bool path = Is(p, "applicationPath");
        // The safe-player refusal comes before the read-only one, so in a safe player even a set
        // reports the unsupported command.
        if (RefusedInSafePlayer(c, path ? "applicationPath" : "applicationName")) return 1;
        if (isSet) return CannotSet(c, p), 1;
        FileSpec spec{};
        if (!KvlLibraryFile(&spec)) return SetText(c, value, ""), 1;
        if (!path) return SetText(c, value, KvlFileSpecName(&spec)), 1;
        KvlFileSpecFolderOf(&spec);
        std::string text(spec.path);
        if (text.back() != '/') text += '/';
        SetText(c, value, text.c_str());
        return 1;
    }
    if (Is(p, "traceLogFile")) {
        if (!isSet) {
            FileSpec spec{};
            // Reading the log's path is open in all modes; the safety test further down stops only
            // sets.
            TraceLogGetFile(&spec);
            SetText(c, value, spec.path);
            return 1;
        }
        // A script may not make the log write to a path of its choosing
        // where the session is safe or restricted.
        if (IsSafePlayer(c) || IsSafePlayerRestricted(c)) {
            RaiseUnsupportedCommand(c, "traceLogFile");
            return 1;
        }
        PascalBuffer text;
        if (!GetStringArg(c, value, text)) return 1;
        // The text is length-prefixed: its characters start at text + 1 and are not relied on to
        // end in a zero, hence the explicit length.
        std::string path(reinterpret_cast<const char *>(text + 1), PascalLength(text));
        FileSpec spec{};
        // An empty path passes null in place of a file. A path that KvlFileSpecSet rejects changes
        // nothing and raises no error here.
        if (path.empty()) ApiSetTraceLogFile(nullptr);
        else if (KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str())) ApiSetTraceLogFile(&spec);
        return 1;
    }
    if (Is(p, "traceLoad")) {
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(TraceLogGetLevel());
        else if (ValueToIntegerChecked(v, value, &n)) TraceLogSetLevel(n);
        return 1;
    }
    if (Is(p, "cpuHogTicks")) {
        int32_t n = 0;
        // Reading is free in restricted mode; only a set is refused. The refusal is tested first,
        // so a restricted script gets the alert before its value is converted.
        if (!isSet) *value = IntegerValue(g_cpuHogTicks);
        else if (!RefusedWhenRestricted(c, "cpuHogTicks") && ValueToIntegerChecked(v, value, &n)) g_cpuHogTicks = n;
        return 1;
    }
    if (Is(p, "emulateMultibuttonMouse")) {
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(g_emulateMultibutton);
        else if (ValueToIntegerChecked(v, value, &n)) g_emulateMultibutton = n != 0 ? 1 : 0;
        return 1;
    }
    if (Is(p, "updateLock")) {
        int32_t n = 0;
        // The lock is the inverse of the movie's updates-enabled flag: updates off reads as 1.
        // Without a movie it reads 0 and a set does nothing.
        if (!isSet) *value = IntegerValue(scope.movie != nullptr && !GetStageUpdatesEnabled(scope.movie) ? 1 : 0);
        else if (ValueToIntegerChecked(v, value, &n) && scope.movie != nullptr) {
            if (n != 0) SetStageUpdatesEnabled(scope.movie, 0);
            else {
                // Updates must be on again before the redraw is asked for. Setting 0 thus shows at
                // once what changed while the lock was on.
                SetStageUpdatesEnabled(scope.movie, 1);
                UpdateStageNow(c, 0);
            }
        }
        return 1;
    }
    if (Is(p, "idleHandlerPeriod")) {
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(scope.stage != nullptr ? scope.stage->idlePeriod : 0);
        else if (ValueToIntegerChecked(v, value, &n) && scope.stage != nullptr) {
            scope.stage->idlePeriod = n;
            // Clears the due time worked out under the old period, so the next idle event does not
            // wait for it.
            scope.stage->nextIdle = 0;
        }
        return 1;
    }
    if (Is(p, "preloadEventAbort") || Is(p, "updateMovieEnabled")) {
        // Both properties are integer flags in the movie record, so one path serves them through a
        // pointer. `updateMovieEnabled` is the record's saveOnLeave. Without a record they read 0
        // and ignore sets.
        int32_t *flag = scope.record == nullptr      ? nullptr
                        : Is(p, "preloadEventAbort") ? &scope.record->preloadEventAbort
                                                     : &scope.record->saveOnLeave;
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(flag != nullptr ? *flag : 0);
        else if (ValueToIntegerChecked(v, value, &n) && flag != nullptr) *flag = n != 0 ? 1 : 0;
        return 1;
    }
    if (Is(p, "enableGlintParlo")) {
        int32_t n = 0;
        if (!isSet) *value = IntegerValue(scope.stage != nullptr ? scope.stage->enableGlintParlo : 0);
        else if (ValueToIntegerChecked(v, value, &n) && scope.stage != nullptr) scope.stage->enableGlintParlo = n != 0;
        return 1;
    }
    if (Is(p, "debugPlaybackEnabled")) {
        // No host of this player offers a debug-playback service.
        if (!isSet) *value = IntegerValue(0);
        return 1;
    }
    // Names not matched so far go to the second table. Its 0 is returned unchanged and tells the
    // engine that the property does not exist.
    return MovieSettingProperty(c, isSet, p, value);
}

void InstallMovieProperties(ScriptEngineState *state) {
    // A hook that is already installed is kept, so a second call, or a call after another owner
    // has set its own, changes nothing.
    if (state->hooks.playerProperty == nullptr) state->hooks.playerProperty = PlayerPropertyAccess;
}

// ---- export 101 ----------------------------------------------------------------------------

// Entry index (from 0) of the session's searchPaths list as a file spec.
extern "C" int32_t GetSearchPathEntry(int32_t index, FileSpec *out, EngineMovie *movie) {
    // Returns 1 only when out was set from a non-empty string entry. A missing session, a list not
    // yet made, an index past the end and an entry that is no string all give 0.
    if (out == nullptr || movie == nullptr || index < 0 || movie->session == nullptr) return 0;
    PlaybackSession *session = movie->session->session;
    auto *ss = session != nullptr ? reinterpret_cast<ScriptSession *>(session->word[PS_SCRIPT_SESSION]) : nullptr;
    // The search paths stay without an object until a script first reads or sets them, so the type
    // must be tested before the value is used as a list handle.
    if (ss == nullptr || ss->searchPaths.type != kValueObject || ss->holder.context == nullptr) return 0;
    KvlHandle list = ValueHandle(ss->searchPaths);
    if (index >= ListCount(list)) return 0;
    ValueContext *v = &ss->holder.context->values;
    ScriptValue item;
    ListGetAt(v, list, index, &item);
    // The characters are copied, at most 261 bytes, while the string is locked. The copy outlives
    // both the unlock and the release of the item.
    std::string path;
    if (ValueIsString(item.type)) {
        size_t n = 0;
        const char *text = StringValueLock(&item, &n);
        path.assign(text != nullptr ? text : "", n > 261 ? 261 : n);
        StringValueUnlock(&item);
    }
    ReleaseValue(v, item);
    return !path.empty() && KvlFileSpecSet(out, SNV_LOCATION_LOCAL, path.c_str()) ? 1 : 0;
}
