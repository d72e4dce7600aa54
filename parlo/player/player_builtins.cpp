/*
 * Implements the player's script built-ins for keys, mouse, frames, labels, movie file, stage,
 * external parameters and folders, and registers them by name. They come in two shapes: word
 * functions return an integer directly, while the others read their arguments from the value
 * context and must hand back an answer, null for none, on each way out. The table at the end ties
 * a name to a function, a fixed word and a signature. One function can serve several names by
 * reading that fixed word from the context. Some word functions can also be called past the
 * dispatcher, through the hook set during installation.
 */
#include "parlo/player/player_builtins.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "cast/castlib.h"
#include "cast/member_api.h"
#include "cast/script_members.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/chunks.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/file_object.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/movie_commands.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/navigation.h"
#include "parlo/player/pending_event_list.h"
#include "parlo/player/player_args.h"
#include "parlo/player/reference_objects.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/system_props.h"
#include "parlo/values/geometry.h"
#include "parlo/values/proplist.h"
#include "parlo/values/symbols.h"
#include "score/field_editing.h"
#include "score/frame_labels.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/sprite_channels.h"

#include "platform/filespec.h"
#include "platform/pointer.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

// Classic key codes of the modifier keys.
constexpr int32_t kKeyCommand = 55, kKeyShift = 56, kKeyOption = 58, kKeyControl = 59;
// The machine type this platform reports.
constexpr int32_t kMachineType = 256;

ValueContext *V(ExecContext *c) { return &c->values; }

// The classic key code of a character's key (letters of either case), -1
// for a character without a key of its own.
int32_t KeyCodeOfCharacter(int32_t ch) {
    static const char kKeys[] = "asdfhgzxcv\x01bqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `";
    // Capitals are folded first, so 'A' and 'a' both find index 0.
    if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    if (ch == 8) return 51;
    if (ch == 27) return 53;
    for (int32_t i = 0; kKeys[i] != 0; ++i)
        if (static_cast<uint8_t>(kKeys[i]) == ch && kKeys[i] != 1) return i;
    return -1;
}

// Hands the text back as the built-in's answer, so a caller must return right after it and not
// answer again. Null bytes give the empty string; when the string cannot be made, the error is
// raised and the answer is null.
void ReturnText(ExecContext *c, const char *bytes, size_t n) {
    ScriptValue text;
    if (!MakeStringValue(V(c), bytes != nullptr ? bytes : "", bytes != nullptr ? n : 0, &text)) {
        RaiseError(V(c), kErrStringMemory);
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    ReturnFromBuiltin(V(c), &text);
}
void ReturnCText(ExecContext *c, const char *text) { ReturnText(c, text, text != nullptr ? std::strlen(text) : 0); }

// ---- keys and the mouse ------------------------------------------------------------

intptr_t BiCommandDown(ExecContext *, const uintptr_t *) { return KvlIsKeyDown(kKeyCommand) ? 1 : 0; }
intptr_t BiOptionDown(ExecContext *, const uintptr_t *) { return KvlIsKeyDown(kKeyOption) ? 1 : 0; }
intptr_t BiShiftDown(ExecContext *, const uintptr_t *) { return KvlIsKeyDown(kKeyShift) ? 1 : 0; }
intptr_t BiControlDown(ExecContext *, const uintptr_t *) { return KvlIsKeyDown(kKeyControl) ? 1 : 0; }
// Reads the button as it is at this moment, not a past event, which is why the table uses it for
// both mouseDown and stillDown.
intptr_t BiMouseDown(ExecContext *, const uintptr_t *) { return KvlMouseButtonDown() ? 1 : 0; }
intptr_t BiMouseUp(ExecContext *, const uintptr_t *) { return KvlMouseButtonDown() ? 0 : 1; }
// The platform reports one mouse button: the secondary one is never down.
intptr_t BiRightMouseDown(ExecContext *, const uintptr_t *) { return 0; }
intptr_t BiRightMouseUp(ExecContext *, const uintptr_t *) { return 1; }

intptr_t BiClickOn(ExecContext *c, const uintptr_t *) {
    StageContext *stage = StageOfContext(c);
    // A clicked channel below 0 is answered as 0, the same as no click on a sprite.
    return stage != nullptr && stage->clickedChannel > 0 ? stage->clickedChannel : 0;
}

// The mouse in stage coordinates, mapped through the player's view when it has one.
StagePoint MousePoint(ExecContext *c) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.movie == nullptr) return StagePoint{0, 0};
    StagePoint p = GetStageMousePoint(scope.movie);
    ScorePlayer *player = scope.player;
    if (player != nullptr && player->viewOn) {
        const StageRect &from = player->viewDest, &to = player->viewSource;
        // Widened to 64 bits so that the products below cannot overflow. With viewDest 0..200 and
        // viewSource 100..200, a mouse at h 50 becomes 100 + 50 * 100 / 200 = 125.
        int64_t fw = from.right - from.left, fh = from.bottom - from.top;
        // An empty rectangle would divide by zero. If either side is 0, both coordinates stay
        // unmapped.
        if (fw != 0 && fh != 0) {
            p.h = static_cast<int32_t>(to.left + (int64_t{p.h} - from.left) * (to.right - to.left) / fw);
            p.v = static_cast<int32_t>(to.top + (int64_t{p.v} - from.top) * (to.bottom - to.top) / fh);
        }
    }
    return p;
}
intptr_t BiMouseH(ExecContext *c, const uintptr_t *) { return MousePoint(c).h; }
intptr_t BiMouseV(ExecContext *c, const uintptr_t *) { return MousePoint(c).v; }

void BiClickLoc(ExecContext *c) {
    StageContext *stage = StageOfContext(c);
    // Without a stage the answer is the point (0, 0), not an error.
    PointRecord p{0, 0};
    if (stage != nullptr) {
        p.h = stage->clickLoc.h;
        p.v = stage->clickLoc.v;
    }
    ScriptValue point;
    if (!MakePointValue(V(c), p, &point)) {
        RaiseError(V(c), kErrStringMemory);
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    ReturnFromBuiltin(V(c), &point);
}

void BiKey(ExecContext *c) {
    int32_t ch = GetSystemPropInt(c, kSysLastChar);
    char text = static_cast<char>(ch);
    // A last character of 0 means there is none and gives the empty string instead of a string
    // holding a NUL.
    ReturnText(c, &text, ch != 0 ? 1 : 0);
}

// The sprite under the mouse (0 none), or whether the mouse is over the given one.
void BiRollover(ExecContext *c) {
    ValueContext *v = V(c);
    PlayerScope scope = PlayerScopeOf(c);
    StagePoint p = MousePoint(c);
    int32_t hit = 0;
    ScorePlayer *hitPlayer = nullptr;
    if (scope.player != nullptr) {
        int32_t channel = -1;
        // A sprite that belongs to another score player does not count. The channel found is
        // zero-based, so the first one is answered as 1 and 0 stays free for "none".
        if (FindTopSpriteAtPoint(scope.player, p.h, p.v, &hitPlayer, &channel, 0) >= 0 && hitPlayer == scope.player)
            hit = channel + 1;
    }
    if (BuiltinArgCount(v) == 0) {
        ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(hit));
        return;
    }
    uintptr_t channel = 0;
    if (!GetArgOfType(v, 1, kValueInteger, &channel) || !CheckSpriteChannelArg(c, static_cast<int32_t>(channel))) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // The given channel is compared with the one sprite that was found, so a sprite lying under
    // another at that point answers 0.
    ReturnFromBuiltinTyped(v, kValueInteger, hit == static_cast<int32_t>(channel) ? 1u : 0u);
}

// Keys now down: the text of their characters, or whether one key is down.
void BiKeyPressed(ExecContext *c) {
    ValueContext *v = V(c);
    int32_t count = BuiltinArgCount(v);
    ScriptSession *ss = StageOfContext(c) != nullptr ? StageOfContext(c)->scriptSession : nullptr;
    if (count > 1) {
        RaiseError(v, kErrWrongParamCount);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // Stamped before the argument is looked at, so a call with an argument of the wrong type still
    // counts as input activity. A call with too many arguments has already left.
    if (ss != nullptr) ss->lastInputTicks = GetScriptTicks(c);
    if (count == 0) {
        // The platform keeps key codes, not characters: the characters of the
        // printable keys that are down are answered.
        ReturnText(c, "", 0);
        return;
    }
    ScriptValue *a = BuiltinArg(v, 1);
    int32_t code = -1;
    if (a->type == kValueInteger) {
        code = ValueInt(*a);
    } else if (ValueIsString(a->type)) {
        ScriptValue copy = *a;
        size_t n = 0;
        const char *text = StringValueLock(&copy, &n);
        // Only the first byte of a string is used, read as unsigned so that bytes above 127 do not
        // turn negative and pass for "no character".
        int32_t ch = text != nullptr && n > 0 ? static_cast<uint8_t>(text[0]) : -1;
        StringValueUnlock(&copy);
        code = ch >= 0 ? KeyCodeOfCharacter(ch) : -1;
    } else {
        RaiseErrorWithValue(v, kErrWrongType, a->type, a->data);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // The tests run from left to right, so the platform is asked only about codes in 0..127 and
    // only while the stage has the focus. An empty string or a character without a key left code
    // at -1 and answers 0 without an error.
    int32_t down = code >= 0 && code <= 127 && StageHasFocus(c) && KvlIsKeyDown(code) ? 1 : 0;
    ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(down));
}

intptr_t BiFlushInputEvents(ExecContext *c, const uintptr_t *) {
    StageContext *stage = StageOfContext(c);
    // Comes before the stage test, so the system's own queue is emptied even when there is no
    // script session to clear.
    KvlFlushSystemEvents();
    if (stage == nullptr || stage->scriptSession == nullptr) return 0;
    static const int32_t kKinds[] = {1, 4, 3, 2, 5, 6, 7, 8, 9, 10, 11};
    int32_t any = 0;
    // The |= evaluates every call; a short-circuiting || would stop at the first kind that had a
    // record and leave the later kinds pending. Records of a type not in the list stay.
    for (int32_t kind : kKinds) any |= DropPendingEvents(stage->scriptSession, kind) ? 1 : 0;
    return any;
}

// ---- frames and labels ---------------------------------------------------------------

intptr_t BiFrame(ExecContext *c, const uintptr_t *) { return CurrentMovieFrame(c); }

// Points into the movie record itself, so it must not be kept beyond the built-in that asked.
const FrameLabelList *Labels(ExecContext *c) {
    PlayerScope scope = PlayerScopeOf(c);
    return scope.record != nullptr ? &scope.record->labels : nullptr;
}

// The label name cut at its carriage return, at most 255 characters.
std::string LabelName(const FrameLabelList *labels, int32_t n) {
    int32_t length = 0;
    const char *text = LabelText(labels, n, &length);
    if (text == nullptr || length <= 0) return std::string();
    const char *end = static_cast<const char *>(std::memchr(text, '\r', static_cast<size_t>(length)));
    size_t size = end != nullptr ? static_cast<size_t>(end - text) : static_cast<size_t>(length);
    return std::string(text, size > 255 ? 255 : size);
}

// Serves both marker and label. A string is looked up as a label and gives its frame, or 0 when
// there is none; an integer goes to MarkerFrame. Floats are refused here, although
// FrameNumberFromValue would take them.
void BiMarker(ExecContext *c) {
    ValueContext *v = V(c);
    ScriptValue *a = BuiltinArg(v, 1);
    if (ValueIsString(a->type)) {
        ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(FrameNumberFromValue(c, a)));
        return;
    }
    if (a->type != kValueInteger) {
        RaiseErrorWithValue(v, kErrWrongType, a->type, a->data);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(MarkerFrame(c, ValueInt(*a))));
}

void BiLabelList(ExecContext *c) {
    const FrameLabelList *labels = Labels(c);
    std::string text;
    int32_t count = labels != nullptr ? LabelCount(labels) : 0;
    // Each name is followed by a carriage return, the last one too: labels A and B give "A\rB\r".
    for (int32_t n = 1; n <= count; ++n) text += LabelName(labels, n) + '\r';
    ReturnText(c, text.data(), text.size());
}

// Builds a property list with the frame number as key and the label's name as value. When memory
// runs out, the partly filled list is released and the answer is null, so a script does not get a
// shortened list.
void BiMarkerList(ExecContext *c) {
    ValueContext *v = V(c);
    KvlHandle list = NewPropListHandle(v);
    if (list == nullptr) {
        RaiseError(v, kErrStringMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue result = ObjectValue(list);
    const FrameLabelList *labels = Labels(c);
    int32_t count = labels != nullptr ? LabelCount(labels) : 0;
    for (int32_t n = 1; n <= count; ++n) {
        int32_t frame = LabelFrame(labels, n);
        // A label without a positive frame number is left out, since the frame is the key.
        if (frame <= 0) continue;
        std::string name = LabelName(labels, n);
        ScriptValue key = IntegerValue(frame), text;
        if (!MakeStringValue(v, name.data(), name.size(), &text) || !PropListSetProp(v, list, &key, &text, 1)) {
            ReleaseValue(v, text);
            ReleaseValue(v, result);
            RaiseError(v, kErrStringMemory);
            ReturnFromBuiltin(v, nullptr);
            return;
        }
        ReleaseValue(v, text);
    }
    ReturnFromBuiltin(v, &result);
}

void BiFrameReady(ExecContext *c) {
    int32_t first = 0, last = 0;
    PlayerScope scope = PlayerScopeOf(c);
    int32_t ready = 0;
    // GetFrameRangeArgs answers the pending error, so 0 means the arguments are usable. Its last
    // argument of 0 makes a single frame number mean just that frame, not a range from the current
    // one.
    if (GetFrameRangeArgs(c, &first, &last, 0) == 0 && scope.movie != nullptr)
        ready = ApiPreloadFramesChecked(scope.movie, scope.player, first, last) != 0 ? 1 : 0;
    // An argument error answers null, so it cannot be mistaken for a 0 that says the frames are
    // not ready.
    if (PlayerError(c)) {
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(ready));
}

void BiRamNeeded(ExecContext *c) {
    ValueContext *v = V(c);
    int32_t first = FrameNumberFromValue(c, BuiltinArg(v, 1));
    int32_t last = FrameNumberFromValue(c, BuiltinArg(v, 2));
    PlayerScope scope = PlayerScopeOf(c);
    int64_t bytes = scope.movie != nullptr ? ApiFrameRangeMemorySize(scope.movie, scope.player, first, last) : 0;
    // Capped because scripts get a signed 32-bit integer: 3,000,000,000 bytes would otherwise come
    // out negative.
    ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(bytes > INT32_MAX ? INT32_MAX : bytes));
}

void BiFramesToHms(ExecContext *c) {
    ValueContext *v = V(c);
    int32_t n[4] = {0, 0, 0, 0};
    // Stops at the first argument that does not convert; the remaining ones are not read and no
    // text is made.
    for (int32_t i = 0; i < 4; ++i)
        if (!ValueToIntegerChecked(v, BuiltinArg(v, i + 1), &n[i])) {
            ReturnFromBuiltin(v, nullptr);
            return;
        }
    PascalBuffer text;
    FramesToHms(n[0], static_cast<int16_t>(n[1]), n[2], n[3], text);
    ScriptValue out;
    if (!MakeStringFromPascal(v, text, &out)) {
        RaiseError(v, kErrStringMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltin(v, &out);
}

void BiHmsToFrames(ExecContext *c) {
    ValueContext *v = V(c);
    PascalBuffer text;
    int32_t tempo = 0, drop = 0, fractional = 0;
    if (!GetStringArg(c, BuiltinArg(v, 1), text) || !ValueToIntegerChecked(v, BuiltinArg(v, 2), &tempo) ||
        !ValueToIntegerChecked(v, BuiltinArg(v, 3), &drop) ||
        !ValueToIntegerChecked(v, BuiltinArg(v, 4), &fractional)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // Passed by address, so the callee works on this local flag. Any nonzero argument counts as 1.
    int32_t dropFrame = drop != 0 ? 1 : 0;
    int32_t frames = HmsToFrames(text, static_cast<int16_t>(tempo), &dropFrame, fractional != 0 ? 1 : 0);
    ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(frames));
}

// ---- the movie, its folder and the stage -------------------------------------------------

void MovieSpecText(ExecContext *c, bool folder) {
    PlayerScope scope = PlayerScopeOf(c);
    // A movie without a record or a path answers the empty string for both movie and pathname.
    if (scope.record == nullptr || scope.record->spec.path[0] == 0) {
        ReturnText(c, "", 0);
        return;
    }
    // Works on a copy because KvlFileSpecFolderOf changes the spec in place; applied to the
    // record's own spec, it would lose the movie's file name.
    FileSpec spec = scope.record->spec;
    if (!folder) {
        const char *name = KvlFileSpecName(&spec);
        std::string text(name != nullptr ? name : "");
        if (text.size() > 250) text.resize(250);
        ReturnText(c, text.data(), text.size());
        return;
    }
    if (!KvlFileSpecFolderOf(&spec)) {
        ReturnText(c, "", 0);
        return;
    }
    char path[262] = "";
    KvlFileSpecPath(&spec, path, sizeof path, 259);
    std::string text(path);
    // The slash lets a script append a file name directly, so "/games/demo" becomes
    // "/games/demo/". An empty path gets none, because a lone slash would name the root folder.
    if (!text.empty() && text.size() <= 259 && text.back() != '/') text += '/';
    ReturnText(c, text.data(), text.size());
}
void BiMovie(ExecContext *c) { MovieSpecText(c, false); }
void BiPathName(ExecContext *c) { MovieSpecText(c, true); }

intptr_t StageEdge(ExecContext *c, int32_t edge) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.player == nullptr) return 0;
    StageRect r{};
    if (!GetPlayerStageRect(scope.player, &r)) return 0;
    // The order is the contract with the four callers below: 0 left, 1 top, 2 right, 3 bottom. The
    // index is not checked.
    const int32_t edges[4] = {r.left, r.top, r.right, r.bottom};
    return edges[edge];
}
intptr_t BiStageLeft(ExecContext *c, const uintptr_t *) { return StageEdge(c, 0); }
intptr_t BiStageTop(ExecContext *c, const uintptr_t *) { return StageEdge(c, 1); }
intptr_t BiStageRight(ExecContext *c, const uintptr_t *) { return StageEdge(c, 2); }
intptr_t BiStageBottom(ExecContext *c, const uintptr_t *) { return StageEdge(c, 3); }

intptr_t BiMachineType(ExecContext *, const uintptr_t *) { return kMachineType; }

// (channel, h) clamped to the sprite's left..right; constrainV the same vertically.
intptr_t Constrain(ExecContext *c, const uintptr_t *args, bool vertical) {
    int32_t channel = static_cast<int32_t>(args[0]), at = static_cast<int32_t>(args[1]);
    if (!CheckSpriteChannelArg(c, channel)) return 0;
    PlayerScope scope = PlayerScopeOf(c);
    // A channel can pass the check and still lie beyond the channel records the player holds; the
    // coordinate is then returned unchanged rather than read from outside the array.
    if (scope.player == nullptr || channel > scope.player->channelRecords) return at;
    // Script channels count from 1 and the array from 0. With a sprite spanning 100..180, 60
    // becomes 100, 200 becomes 180 and 150 stays.
    const StageRect &r = scope.player->channels[channel - 1].boundingRect;
    int32_t low = vertical ? r.top : r.left, high = vertical ? r.bottom : r.right;
    if (at < low) at = low;
    if (at > high) at = high;
    return at;
}
intptr_t BiConstrainH(ExecContext *c, const uintptr_t *args) { return Constrain(c, args, false); }
intptr_t BiConstrainV(ExecContext *c, const uintptr_t *args) { return Constrain(c, args, true); }

intptr_t BiMovieFileSize(ExecContext *c, const uintptr_t *) {
    PlayerScope scope = PlayerScopeOf(c);
    // Both size built-ins need the movie's file open and answer 0 otherwise.
    if (scope.record == nullptr || !scope.record->fileOpen || scope.record->fileRef.file == nullptr) return 0;
    return static_cast<int32_t>(ChunkFileTotalSize(scope.record->fileRef.file));
}
intptr_t BiMovieFileFreeSize(ExecContext *c, const uintptr_t *) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.record == nullptr || !scope.record->fileOpen || scope.record->fileRef.file == nullptr) return 0;
    return static_cast<int32_t>(ChunkFileJunkBytes(scope.record->fileRef.file));
}

// The member of the sprite under the mouse as the movie names it; false
// when the mouse is over no member.
bool MemberUnderMouse(ExecContext *c, ScriptMemberRef *ref) {
    uint32_t movieRef = 0;
    int32_t channel = 0;
    // movieRef has the library in its low half and the member in its high half, the reverse of the
    // packed form scripts see, so the halves are taken apart here and not passed on as they are.
    if (!GetMemberUnderMouseForScript(c, &movieRef, &channel)) return false;
    *ref = ScriptMemberRef{static_cast<uint16_t>(movieRef & 0xFFFF), static_cast<uint16_t>(movieRef >> 16)};
    return true;
}

intptr_t BiMouseCast(ExecContext *c, const uintptr_t *) {
    ScriptMemberRef ref{};
    // -1 means no member under the mouse; otherwise the answer is packed, so member 7 of library 1
    // reads as 7.
    return MemberUnderMouse(c, &ref) ? MemberRefFromPair(ref) : -1;
}

void BiMouseMember(ExecContext *c) {
    ScriptMemberRef ref{};
    ScriptValue value = VoidValue();
    // The value stays void both when no member is under the mouse and when the object cannot be
    // made; only the second case raises an error.
    if (MemberUnderMouse(c, &ref) && !NewMemberRefObject(V(c), ref, &value)) RaiseError(V(c), kRuntimeErrorOutOfMemory);
    ReturnFromBuiltin(V(c), value.type == kValueVoid ? nullptr : &value);
}

// The selected text of the field being edited; empty when none is.
void BiSelection(ExecContext *c) {
    std::string text;
    GetFieldSelectedTextForScript(c, &text);
    ReturnText(c, text.data(), text.size());
}

// mouseChar, mouseWord, mouseItem, mouseLine (the fixed word: level 0 to 3):
// the number of the chunk of a field's text under the mouse, counted from
// the text's start; -1 away from any field text.
intptr_t BiMouseChunk(ExecContext *c, const uintptr_t *) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.movie == nullptr || scope.player == nullptr) return -1;
    const StagePoint p = MousePoint(c);
    uint32_t member = 0;
    int32_t index = 0;
    const int32_t offset = FieldCharAtPoint(scope.movie, scope.player, p.h, p.v, &member, &index);
    // A negative offset means the point is on no field text, and a member half of 0xFFFF stands
    // for no member.
    if (offset < 0 || (member >> 16) == 0xFFFF) return -1;
    const int32_t level = c->builtinFixed;
    // offset counts from 0 and scripts count from 1. This level needs no text, so it returns
    // before the text is fetched.
    if (level == 0) return offset + 1;
    SnvMemberValue value{};
    if (GetMemberProp(scope.movie, nullptr, member, 47, &value) != 1) return -1;
    auto text = reinterpret_cast<KvlHandle>(value.word[0]);
    // The length that came with the handle is limited to the handle's real size, so the copy below
    // cannot read past its end.
    const size_t size =
        text != nullptr ? std::min<size_t>(KvlGetHandleSize(text), static_cast<size_t>(value.word[1])) : 0;
    const std::string chars(text != nullptr ? static_cast<const char *>(KvlHandleData(text)) : "", size);
    // The text has been copied into chars by now; the handle received from GetMemberProp is
    // disposed of here, so nothing may use it after this.
    KvlDisposeHandle(text);
    // Past the last character the mouse is in the last chunk.
    const char delimiter = c->values.engine != nullptr ? static_cast<char>(c->values.engine->itemDelimiter) : ',';
    // The table's levels 1, 2 and 3 become 0 for words, 1 for items and 2 for lines. The delimiter
    // is the engine's current one, or a comma when there is no engine.
    return ChunkNumberAt(chars, static_cast<size_t>(offset), (level & 3) - 1, delimiter);
}

intptr_t BiSoundBusy(ExecContext *c, const uintptr_t *args) {
    PlayerScope scope = PlayerScopeOf(c);
    return scope.record != nullptr && SoundChannelIsBusy(scope.record, static_cast<int32_t>(args[0])) ? 1 : 0;
}

// The argument is ignored and the answer is the empty string.
void BiXFactoryList(ExecContext *c) { ReturnText(c, "", 0); }

// Shared by the table rows that only read a system property; the row's fixed word is the
// property's number.
intptr_t SystemPropRow(ExecContext *c, const uintptr_t *) { return GetSystemPropInt(c, c->builtinFixed); }

// ---- external parameters -------------------------------------------------------------------

typedef KvlHandle (*ExternalParamsProc)(SnvWord cookie);

// The host's name/value block, or null; the caller unlocks nothing (the block is the host's).
const char *ExternalParams(ExecContext *c, KvlHandle *block) {
    PlayerScope scope = PlayerScopeOf(c);
    *block = nullptr;
    if (scope.session == nullptr) return nullptr;
    auto *player = reinterpret_cast<HostPlayer *>(scope.session->word[PS_PLAYER]);
    // A host without a player or without this procedure simply has no parameters: the callers see
    // null and raise no error.
    auto proc = player != nullptr ? HostProc<ExternalParamsProc>(player, HR_EXTERNAL_PARAMS) : nullptr;
    if (proc == nullptr) return nullptr;
    *block = proc(scope.session->word[PS_HOST_VALUE]);
    return *block != nullptr ? static_cast<const char *>(KvlHandleData(*block)) : nullptr;
}

// Walks the pairs of a block (each NUL-terminated, an empty name ends it),
// never past the block's end.
struct ParamWalk {
    const char *p, *end;
    // Gives the next pair and moves on. For the bytes a, 0, 1, 0, 0 the first call gives "a" and
    // "1", and the second meets an empty name and ends. Both results point into the block itself,
    // so they must be used before the host changes it.
    bool Next(const char **name, const char **value) {
        if (p >= end) return false;
        const char *n = p;
        const char *nameEnd = static_cast<const char *>(std::memchr(n, 0, static_cast<size_t>(end - n)));
        if (nameEnd == nullptr || nameEnd == n) return false;
        const char *val = nameEnd + 1;
        const char *valueEnd =
            val < end ? static_cast<const char *>(std::memchr(val, 0, static_cast<size_t>(end - val))) : nullptr;
        // A value without a terminator inside the block ends the walk and its pair is not given,
        // so callers can treat both results as C strings.
        if (valueEnd == nullptr) return false;
        *name = n;
        *value = val;
        p = valueEnd + 1;
        return true;
    }
};

intptr_t BiExternalParamCount(ExecContext *c, const uintptr_t *) {
    KvlHandle block = nullptr;
    const char *data = ExternalParams(c, &block);
    if (data == nullptr) return 0;
    // The handle's size sets the end, so the walk stops even when the block lacks its closing
    // empty name.
    ParamWalk walk{data, data + KvlGetHandleSize(block)};
    const char *name = nullptr, *value = nullptr;
    int32_t count = 0;
    while (walk.Next(&name, &value)) ++count;
    return count;
}

void ExternalParam(ExecContext *c, bool wantValue) {
    ValueContext *v = V(c);
    KvlHandle block = nullptr;
    const char *data = ExternalParams(c, &block);
    ScriptValue *key = BuiltinArg(v, 1);
    if (data != nullptr) {
        ParamWalk walk{data, data + KvlGetHandleSize(block)};
        const char *name = nullptr, *value = nullptr;
        std::string wanted;
        if (ValueIsString(key->type)) {
            ScriptValue copy = *key;
            size_t n = 0;
            const char *t = StringValueLock(&copy, &n);
            wanted.assign(t != nullptr ? t : "", n);
            StringValueUnlock(&copy);
        }
        // Counts down to the wanted pair: key 2 starts at 1, misses the first pair and hits the
        // second. A key of 0 or less hits the first pair.
        int32_t skip = key->type == kValueInteger ? ValueInt(*key) - 1 : 0;
        while (walk.Next(&name, &value)) {
            bool hit = false;
            if (key->type == kValueInteger) hit = skip-- <= 0;
            else if (ValueIsString(key->type)) hit = strcasecmp(name, wanted.c_str()) == 0;
            if (hit) {
                ReturnCText(c, wantValue ? value : name);
                return;
            }
        }
    }
    // Reached when there is no block, no matching pair, or a key that is neither integer nor
    // string. The null answer differs from the empty string, which a parameter may really have as
    // its value.
    ReturnFromBuiltin(v, nullptr);
}
void BiExternalParamName(ExecContext *c) { ExternalParam(c, false); }
void BiExternalParamValue(ExecContext *c) { ExternalParam(c, true); }

// ---- folders -----------------------------------------------------------------------------------

void BiGetNthFileNameInFolder(ExecContext *c) {
    ValueContext *v = V(c);
    PascalBuffer folder;
    uintptr_t n = 0;
    // The argument types are checked before the session, so a wrong type raises its own error even
    // in a safe player.
    if (!GetStringArg(c, BuiltinArg(v, 1), folder) || !GetArgOfType(v, 2, kValueInteger, &n)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // A safe-player movie may not look into the folders of the machine.
    if (IsSafePlayer(c)) {
        // Refused before a path is built, so the file system is not touched. The error is raised
        // and the empty string is still handed back as the answer.
        RaiseUnsupportedCommand(c, "getNthFileNameInFolder");
        ReturnText(c, "", 0);
        return;
    }
    FileSpec spec{};
    std::string path(reinterpret_cast<const char *>(folder + 1), PascalLength(folder));
    char name[256] = "";
    if (!path.empty() && KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()) &&
        KvlFolderEntryName(&spec, static_cast<int32_t>(n) - 1, name, sizeof name)) {
        std::string text(name);
        if (text.size() > 250) text.resize(250);
        ReturnText(c, text.data(), text.size());
        return;
    }
    ReturnText(c, "", 0);
}

typedef intptr_t (*WordsFn)(ExecContext *, const uintptr_t *);

// The built-ins of PureBuiltinAnswer but the frame, out of line so that the
// frame's way stays a leaf.
__attribute__((noinline)) int32_t OtherPureBuiltinAnswer(ExecContext *c, WordsFn fn, int32_t fixed, int32_t *out) {
    // A function may be listed here only if it ignores its arguments and just reads state. That is
    // why flushInputEvents, which removes events, is left out although it takes no arguments
    // either.
    static const WordsFn kPure[] = {BiClickOn,     BiMouseH,        BiMouseV,           BiStageLeft,
                                    BiStageTop,    BiStageRight,    BiStageBottom,      BiMachineType,
                                    BiCommandDown, BiOptionDown,    BiShiftDown,        BiControlDown,
                                    BiMouseDown,   BiMouseUp,       BiRightMouseDown,   BiRightMouseUp,
                                    SystemPropRow, BiMovieFileSize, BiMovieFileFreeSize};
    for (WordsFn pure : kPure) {
        if (pure != fn) continue;
        const uintptr_t none[4] = {0, 0, 0, 0};
        // SystemPropRow reads its property number from the context, so the fixed word is set for
        // this one call. It is put back because a built-in that is still running may yet read its
        // own.
        const int32_t saved = c->builtinFixed;
        c->builtinFixed = fixed;
        *out = static_cast<int32_t>(fn(c, none));
        c->builtinFixed = saved;
        return 1;
    }
    // 0 means the function is not in the list and *out was not set, so the caller must use the
    // normal dispatch.
    return 0;
}

// The integer built-ins without arguments that only read state: the fast
// loop calls them without the dispatcher.
int32_t PureBuiltinAnswer(ExecContext *c, void *function, int32_t fixed, int32_t *out) {
    // Until a match is found the pointer is only compared, so a function of the other shape can be
    // passed in: it matches nothing and gets 0.
    auto fn = reinterpret_cast<WordsFn>(function);
    // `the frame`, the one scripts read in their loops.
    if (fn == BiFrame) {
        *out = CurrentMovieFrame(c);
        return 1;
    }
    return OtherPureBuiltinAnswer(c, fn, fixed, out);
}

// Drops the function's type so that both shapes fit one column. The compiler can then no longer
// check the signature text: entries with d need a function that returns an integer, entries with x
// one that returns nothing and answers through the value context. The digit is the number of
// arguments, and a bare x leaves the count to the function.
#define FN(f) reinterpret_cast<void *>(&(f))
const BuiltinSpec kPlayerBuiltins[] = {
    {"commandDown", FN(BiCommandDown), 0, "d0"},
    {"optionDown", FN(BiOptionDown), 0, "d0"},
    {"stillDown", FN(BiMouseDown), 0, "d0"},
    {"shiftDown", FN(BiShiftDown), 0, "d0"},
    {"controlDown", FN(BiControlDown), 0, "d0"},
    {"mouseUp", FN(BiMouseUp), 0, "d0"},
    {"mouseDown", FN(BiMouseDown), 0, "d0"},
    {"clickOn", FN(BiClickOn), 0, "d0"},
    {"frame", FN(BiFrame), 0, "d0"},
    {"key", FN(BiKey), 0, "x0"},
    {"stageLeft", FN(BiStageLeft), 0, "d0"},
    {"stageRight", FN(BiStageRight), 0, "d0"},
    {"stageTop", FN(BiStageTop), 0, "d0"},
    {"stageBottom", FN(BiStageBottom), 0, "d0"},
    {"machineType", FN(BiMachineType), 0, "d0"},
    {"mouseH", FN(BiMouseH), 0, "d0"},
    {"mouseV", FN(BiMouseV), 0, "d0"},
    {"selection", FN(BiSelection), 0, "x0"},
    {"movie", FN(BiMovie), 0, "x0"},
    {"pathname", FN(BiPathName), 0, "x0"},
    {"labelList", FN(BiLabelList), 0, "x0"},
    {"markerlist", FN(BiMarkerList), 0, "x0"},
    {"pauseState", FN(SystemPropRow), kSysPauseState, "d0"},
    {"mouseCast", FN(BiMouseCast), 0, "d0"},
    {"mouseLine", FN(BiMouseChunk), 3, "d0"},
    {"mouseItem", FN(BiMouseChunk), 2, "d0"},
    {"mouseWord", FN(BiMouseChunk), 1, "d0"},
    {"mouseChar", FN(BiMouseChunk), 0, "d0"},
    {"mouseMember", FN(BiMouseMember), 0, "x0"},
    {"colorQD", FN(SystemPropRow), kSysColorQD, "d0"},
    {"doubleClick", FN(SystemPropRow), kSysDoubleClick, "d0"},
    {"keyCode", FN(SystemPropRow), kSysKeyCode, "d0"},
    {"lastClick", FN(SystemPropRow), kSysLastClick, "d0"},
    {"lastKey", FN(SystemPropRow), kSysLastKey, "d0"},
    {"lastRoll", FN(SystemPropRow), kSysLastRoll, "d0"},
    {"lastEvent", FN(SystemPropRow), kSysLastEvent, "d0"},
    {"multisound", FN(SystemPropRow), kSysMultisound, "d0"},
    {"quickTimePresent", FN(SystemPropRow), kSysQuickTimePresent, "d0"},
    {"flushInputEvents", FN(BiFlushInputEvents), 0, "d0"},
    {"marker", FN(BiMarker), 0, "x1"},
    {"label", FN(BiMarker), 0, "x1"},
    {"rollover", FN(BiRollover), 0, "x"},
    {"frameReady", FN(BiFrameReady), 0, "x"},
    {"soundBusy", FN(BiSoundBusy), 0, "d1d"},
    {"xFactoryList", FN(BiXFactoryList), 0, "x1"},
    {"constrainH", FN(BiConstrainH), 0, "d2dd"},
    {"constrainV", FN(BiConstrainV), 0, "d2dd"},
    {"ramNeeded", FN(BiRamNeeded), 0, "x2"},
    {"framesToHms", FN(BiFramesToHms), 0, "x4"},
    {"hmsToFrames", FN(BiHmsToFrames), 0, "x4"},
    {"clickLoc", FN(BiClickLoc), 0, "x0"},
    {"movieFileSize", FN(BiMovieFileSize), 0, "d0"},
    {"movieFileFreeSize", FN(BiMovieFileFreeSize), 0, "d0"},
    {"getNthFileNameInFolder", FN(BiGetNthFileNameInFolder), 0, "x2"},
    {"videoForWindowsPresent", FN(SystemPropRow), kSysVideoForWindows, "d0"},
    {"rightMouseUp", FN(BiRightMouseUp), 0, "d0"},
    {"rightMouseDown", FN(BiRightMouseDown), 0, "d0"},
    {"externalParamCount", FN(BiExternalParamCount), 0, "d0"},
    {"externalParamName", FN(BiExternalParamName), 0, "x1"},
    {"externalParamValue", FN(BiExternalParamValue), 0, "x1"},
    {"keyPressed", FN(BiKeyPressed), 0, "x"},
};
#undef FN

} // namespace

int32_t RegisterPlayerBuiltins(ScriptEngineState *state) {
    // The count comes from the table's size, so a new row needs no other change here.
    return RegisterBuiltins(state, kPlayerBuiltins,
                            static_cast<int32_t>(sizeof kPlayerBuiltins / sizeof kPlayerBuiltins[0]));
}

// Answers 1 only when every step that can fail has succeeded. The first failure ends the sequence
// with 0, and the steps already done are not undone here, so a caller that gets 0 has a partly
// equipped engine state.
int32_t InstallPlayerScripting(ScriptEngineState *state) {
    if (!RegisterPlayerBuiltins(state) || !RegisterImageBuiltins(state) || !RegisterMovieCommands(state)) return 0;
    if (!RegisterScoreRecordingCommands(state)) return 0;
    InstallSystemProperties();
    InstallMovieProperties(state);
    if (!InstallReferenceObjects(state)) return 0;
    // Set only once the built-ins are registered, and it replaces no table entry: the functions it
    // answers for stay reachable by the normal way too.
    SetPureBuiltinCall(PureBuiltinAnswer);
    if (!InstallFileObject(state)) return 0;
    return 1;
}
