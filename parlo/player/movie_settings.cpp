/*
 * Answers the movie settings that PlayerPropertyAccess did not recognise. MovieSettingProperty
 * walks two name tables, then the background loader's names, then single cases, and ends in
 * MovieInfoProperty, whose 0 means that no table knows the name. Many values are numbered movie
 * properties reached through MovieSetting and SetMovieSetting; others sit in process-wide
 * variables, the support layer or the stage context. Without a movie, numbered settings read 0 and
 * sets are dropped silently. Lists and strings are built first and replace the caller's value only
 * on success.
 */
#include "parlo/player/movie_settings.h"

#include <cstring>
#include <string>

#include "chunkfile/background_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/player/host_lists.h"
#include "parlo/player/image_object.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/navigation.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sound_channels.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/color_date.h"
#include "parlo/values/list.h"
#include "parlo/values/media_value.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"

#include "platform/memory.h"
#include "platform/video.h"
#include "snvapi.h"

namespace {

ValueContext *V(ExecContext *c) { return &c->values; }
bool Is(SymbolId s, const char *name) { return s == LookUpName(name, std::strlen(name)); }

// Only raises the error; the caller still returns 1 so that the name counts as found.
void CannotSet(ExecContext *c, SymbolId p) {
    RaiseErrorWithValue(V(c), kErrCannotSet, kValueSymbol, static_cast<uint32_t>(p));
}

// Takes a length along with the characters and leaves *value alone if the new string cannot be
// made.
void SetText(ExecContext *c, ScriptValue *value, const std::string &text) {
    ScriptValue s;
    if (!MakeStringValue(V(c), text.data(), text.size(), &s)) {
        RaiseError(V(c), kErrStringMemory);
        return;
    }
    ReleaseValue(V(c), *value);
    *value = s;
}

// The movie's numbered settings through the engine's movie properties.
int32_t MovieSetting(ExecContext *c, int32_t number) {
    PlayerScope scope = PlayerScopeOf(c);
    SnvWord words[6] = {0, 0, 0, 0, 0, 0};
    // A missing movie and a failed read both give 0, so callers cannot tell them from a stored 0.
    // Only the first word of the answer is used.
    if (scope.movie == nullptr || GetMovieProp(scope.movie, nullptr, number, words) != 1) return 0;
    return static_cast<int32_t>(words[0]);
}
void SetMovieSetting(ExecContext *c, int32_t number, int32_t setting) {
    PlayerScope scope = PlayerScopeOf(c);
    // The cast goes through intptr_t so that a negative setting keeps its sign in the wider word:
    // -3 must arrive as -3, as the compression codes rely on it.
    SnvWord words[2] = {static_cast<SnvWord>(static_cast<intptr_t>(setting)), 0};
    if (scope.movie != nullptr) SetMovieProp(scope.movie, nullptr, number, words);
}

// Bits of the allow byte (movie setting 25): a set bit forbids.
struct AllowBit {
    const char *name;
    int32_t bit;
};
// Each name owns one bit of a shared byte, so a new entry needs a bit that no other name uses.
const AllowBit kAllowBits[] = {{"allowVolumeControl", 0x01}, {"allowTransportControl", 0x02},
                               {"allowCustomCaching", 0x04}, {"allowZooming", 0x08},
                               {"allowSaveLocal", 0x10},     {"allowGraphicMenu", 0x20}};

// Boolean movie settings by number.
struct BooleanSetting {
    const char *name;
    int32_t number;
};
// These names read as 0 or 1 and are stored as 0 or 1, whatever nonzero number a script sets.
const BooleanSetting kBooleanSettings[] = {
    {"paletteMapping", 3}, {"enableInkmodeLimitations", 26}, {"useFastQuads", 30}, {"editShortcutsEnabled", 35}};

// Settings of the support library and the player, one per process.
struct PlayerWord {
    const char *name;
    int32_t value;
    bool boolean;
};
// The values outlive a movie and are shared by all contexts in the process. The last field makes a
// set store 0 or 1 instead of the number itself.
PlayerWord g_playerWords[] = {{"inlineImeEnabled", 0, true}, {"disableImagingTransformation", 0, true}};
// The net service's throttle interval, in milliseconds (17 to a tick).
int32_t g_netThrottleMs = 0;

// Stored as signed bytes in the movie's configuration, so they must be compared as int8_t; read as
// unsigned, -2 would be 254 and match nothing.
constexpr int8_t kCompressionStandard = -2, kCompressionJpeg = -3;
// Lies outside the 0 to 100 range of real qualities and is reported to scripts as the symbol
// `void`.
constexpr uint8_t kQualityUnset = 252;

// A list a builder made replaces the value; a failed build leaves it.
void TakeList(ExecContext *c, ScriptValue *value, int32_t (*build)(ExecContext *, ScriptValue *)) {
    ScriptValue list = VoidValue();
    // The builder returns 0 on failure, and the list is then not used. On success its reference
    // passes to *value, so it is not released here.
    if (!build(c, &list)) return;
    ReleaseValue(V(c), *value);
    *value = list;
}

// The score as a media value: its bytes are the packed score the movie
// hands out; a media value set is read back as the movie's score.
void ScoreProperty(ExecContext *c, int32_t isSet, SymbolId p, ScriptValue *value) {
    ValueContext *v = V(c);
    PlayerScope scope = PlayerScopeOf(c);
    if (!isSet) {
        SnvWord words[6] = {0, 0, 0, 0, 0, 0};
        // Property 8 hands out a handle that this function then owns. Without a movie or a score
        // the read returns with the value unchanged.
        if (scope.movie == nullptr || GetMovieProp(scope.movie, nullptr, 8, words) != 1) return;
        auto packed = reinterpret_cast<KvlHandle>(words[0]);
        KvlHandle media =
            NewMediaValue(v, static_cast<const uint8_t *>(KvlHandleData(packed)), KvlGetHandleSize(packed));
        // The bytes were given to NewMediaValue above, so the packed handle can go now. Disposing
        // it before testing media frees it on the failure path too.
        KvlDisposeHandle(packed);
        if (media == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return;
        }
        ReleaseValue(v, *value);
        *value = ObjectValue(media);
        return;
    }
    KvlHandle block = nullptr;
    if (!ValueToMediaBlock(value, &block)) return CannotSet(c, p);
    size_t length = 0;
    const uint8_t *bytes = MediaBytes(block, &length);
    // The movie is given a separate handle, not the script's media block, and that copy is
    // disposed here whether or not the score was accepted.
    KvlHandle copy = KvlNewHandle(length);
    if (copy == nullptr) return RaiseError(v, kRuntimeErrorOutOfMemory);
    if (length != 0) std::memcpy(KvlHandleData(copy), bytes, length);
    SnvWord words[2] = {reinterpret_cast<SnvWord>(copy), 0};
    const int32_t set = scope.movie != nullptr ? SetMovieProp(scope.movie, nullptr, 8, words) : 0;
    KvlDisposeHandle(copy);
    // Bytes that are no score leave the score as it was.
    if (set != 1) return CannotSet(c, p);
    // Sends the playhead to the frame it is already on, now under the new score. This happens only
    // after the movie accepted the bytes.
    GoToFrameValue(c, kGoFrameNumber, IntegerValue(CurrentMovieFrame(c)), nullptr);
}

// The copyright (7) or about (8) text of the movie's information; 0 when
// the movie has none.
void MovieInfoText(ExecContext *c, int32_t selector, ScriptValue *value) {
    PlayerScope scope = PlayerScopeOf(c);
    // The second word carries the selector in, and the first brings the text's handle back. A zero
    // handle counts as no text.
    SnvWord words[6] = {0, static_cast<SnvWord>(selector), 0, 0, 0, 0};
    if (scope.movie == nullptr || GetMovieProp(scope.movie, nullptr, 27, words) != 1 || words[0] == 0) {
        ReleaseValue(V(c), *value);
        *value = IntegerValue(0);
        return;
    }
    auto text = reinterpret_cast<KvlHandle>(words[0]);
    const size_t size = KvlGetHandleSize(text);
    const auto *chars = static_cast<const char *>(KvlHandleData(text));
    // The handle may or may not hold a terminating zero, so the length is the shorter of the text
    // and the handle. The string is copied before the handle is disposed.
    SetText(c, value, std::string(chars, strnlen(chars, size)));
    KvlDisposeHandle(text);
}

// The rows of the movie's information, the host's lists, the keyboard
// focus and the 3D renderer's choice.
int32_t MovieInfoProperty(ExecContext *c, int32_t isSet, SymbolId p, ScriptValue *value) {
    ValueContext *v = V(c);
    if (Is(p, "score")) {
        ScoreProperty(c, isSet, p, value);
        return 1;
    }
    if (Is(p, "scoreSelection")) {
        if (isSet) SetScoreSelection(c, value);
        else TakeList(c, value, GetScoreSelection);
        return 1;
    }
    const bool copyright = Is(p, "movieCopyrightInfo");
    if (copyright || Is(p, "movieAboutInfo")) {
        if (isSet) CannotSet(c, p);
        else MovieInfoText(c, copyright ? 7 : 8, value);
        return 1;
    }
    const bool desktop = Is(p, "desktopRectList");
    // One branch serves two read-only lists; the flag picks the builder. TakeList keeps the old
    // value when that builder fails.
    if (desktop || Is(p, "annexList")) {
        if (isSet) CannotSet(c, p);
        else TakeList(c, value, desktop ? DesktopRectList : BuildAnnexListProperty);
        return 1;
    }
    if (Is(p, "movieAnnexList")) {
        if (isSet) CannotSet(c, p);
        else TakeList(c, value, BuildMovieAnnexListProperty);
        return 1;
    }
    if (Is(p, "keyboardFocusSprite")) {
        int32_t channel = 0;
        if (!isSet) *value = IntegerValue(GetKeyboardFocusSpriteProp(c));
        else if (ValueToIntegerChecked(v, value, &channel)) SetKeyboardFocusSpriteProp(c, channel);
        return 1;
    }
    if (Is(p, "preferred3dRenderer")) {
        if (!isSet) {
            // Without a movie there is no choice stored: `auto`.
            const int32_t preferred = MovieSetting(c, 36);
            *value = SymbolValue(static_cast<SymbolId>(preferred != 0 ? preferred : InternCName("auto")));
        } else if (value->type != kValueSymbol) {
            // Only the type is checked. A symbol is stored by its number without testing that it
            // names a known renderer.
            RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, value->type, value->data);
        } else {
            SetMovieSetting(c, 36, ValueInt(*value));
        }
        return 1;
    }
    if (Is(p, "active3dRenderer")) {
        if (isSet) return CannotSet(c, p), 1;
        // Without a renderer component nothing is reported: the stored 0,
        // which names `auto`.
        const int32_t active = MovieSetting(c, 37);
        *value = SymbolValue(static_cast<SymbolId>(active != 0 ? active : InternCName("auto")));
        return 1;
    }
    return 0;
}

// The background loader's settings of the movie's session: the load tag
// member prefetches are queued under, the service period in ticks, the
// mode (0x1 a turn after the first half of each frame step, 0x2 one
// before), and the bytes read a step. Without a session they read 0 and
// a set changes nothing.
bool IdleLoadProperty(ExecContext *c, int32_t isSet, SymbolId p, ScriptValue *value) {
    const bool tag = Is(p, "idleLoadTag"), period = Is(p, "idleLoadPeriod"), mode = Is(p, "idleLoadMode");
    const bool step = Is(p, "idleReadChunkSize");
    // Must come before the scope and the loader are looked up, so that false leaves the name for
    // the tests that follow in MovieSettingProperty.
    if (!tag && !period && !mode && !step) return false;
    PlayerScope scope = PlayerScopeOf(c);
    EngineSession *session = scope.movie != nullptr ? scope.movie->session : nullptr;
    // May be null, which the branches below allow for. The step is not part of this block and has
    // its own pair of functions.
    ChunkLoadSettingsBlock *settings = ChunkLoadSettings(session);
    if (!isSet) {
        int32_t n = 0;
        if (settings != nullptr && tag) n = settings->loadTag;
        else if (settings != nullptr && period) n = settings->period;
        else if (settings != nullptr && mode) n = settings->mode;
        else if (step) n = static_cast<int32_t>(GetChunkLoadStep(session));
        *value = IntegerValue(n);
        return true;
    }
    int32_t n = 0;
    // A value that is no integer, or a movie without loader settings, ends the set here. The
    // answer is still true because the name was recognised.
    if (!ValueToIntegerChecked(V(c), value, &n) || settings == nullptr) return true;
    if (tag) settings->loadTag = n;
    else if (period) settings->period = n;
    else if (mode) settings->mode = static_cast<uint16_t>(n);
    // A step of nothing would leave a chunk loading for ever.
    else SetChunkLoadStep(session, n >= 1 ? static_cast<uint32_t>(n) : 1u);
    return true;
}

} // namespace

// Writes the version's hexadecimal digits as decimal characters: 0x0850 gives "850" and 0x1150
// gives "1150". Three digits are the minimum, so 0 gives "000", and bits above the lowest sixteen
// are ignored.
void FormatMovieFileVersion(uint32_t version, char *out, size_t size) {
    if (size == 0) return;
    const int32_t digits = (version & 0xF000u) != 0 ? 4 : 3;
    size_t at = 0;
    // Goes from the highest digit down and stops while one byte is left for the terminator. The
    // remainder by 10 keeps the output to digits: a hexadecimal C, 12, is written as 2.
    for (int32_t i = digits - 1; i >= 0 && at + 1 < size; --i)
        out[at++] = static_cast<char>('0' + ((version >> (4 * i)) & 0xF) % 10);
    out[at] = 0;
}

// Returns 1 for a name it knows, even if the access failed, and 0 otherwise. A set whose value
// does not convert to an integer leaves the setting as it was.
int32_t MovieSettingProperty(ExecContext *c, int32_t isSet, SymbolId p, ScriptValue *value) {
    ValueContext *v = V(c);
    PlayerScope scope = PlayerScopeOf(c);
    int32_t n = 0;
    for (const AllowBit &a : kAllowBits) {
        if (!Is(p, a.name)) continue;
        const int32_t bits = MovieSetting(c, 25) & 0xFF;
        // The stored bit forbids while the property allows, so the sense is turned round both
        // ways. With bits 0x0A, `allowTransportControl` (0x02) reads 0; setting it to 1 stores
        // 0x08 and leaves the zooming bit alone.
        if (!isSet) *value = IntegerValue((bits & a.bit) == 0 ? 1 : 0);
        else if (ValueToIntegerChecked(v, value, &n)) SetMovieSetting(c, 25, n != 0 ? bits & ~a.bit : bits | a.bit);
        return 1;
    }
    for (const BooleanSetting &b : kBooleanSettings) {
        if (!Is(p, b.name)) continue;
        if (!isSet) *value = IntegerValue(MovieSetting(c, b.number) != 0 ? 1 : 0);
        else if (ValueToIntegerChecked(v, value, &n)) SetMovieSetting(c, b.number, n != 0 ? 1 : 0);
        return 1;
    }
    // Sits between the tables and the single cases; true means that one of the four loader names
    // matched.
    if (IdleLoadProperty(c, isSet, p, value)) return 1;
    // The support layer's own values.
    const bool preload = Is(p, "preloadRam");
    if (preload || Is(p, "digitalVideoTimeScale")) {
        if (!isSet) {
            *value = IntegerValue(preload ? KvlPreloadMemoryLimit() : KvlVideoTimeScale());
        } else if (ValueToIntegerChecked(v, value, &n)) {
            if (preload) KvlSetPreloadMemoryLimit(n);
            else KvlSetVideoTimeScale(n);
        }
        return 1;
    }
    for (PlayerWord &w : g_playerWords) {
        if (!Is(p, w.name)) continue;
        if (!isSet) *value = IntegerValue(w.value);
        else if (ValueToIntegerChecked(v, value, &n)) w.value = w.boolean ? (n != 0 ? 1 : 0) : n;
        // Window images read the setting from the image layer.
        if (isSet && Is(p, "disableImagingTransformation")) SetImagingTransformationDisabled(w.value != 0);
        return 1;
    }
    if (Is(p, "netThrottleTicks")) {
        // Kept in milliseconds but shown in ticks: 4 is stored as 68 and reads back as 68 / 17 =
        // 4.
        if (!isSet) *value = IntegerValue(g_netThrottleMs / 17);
        else if (ValueToIntegerChecked(v, value, &n))
            g_netThrottleMs = n > INT32_MAX / 17 ? INT32_MAX : (n < INT32_MIN / 17 ? INT32_MIN : n * 17);
        return 1;
    }
    if (Is(p, "movieImageCompression")) {
        MovieRecord *record = scope.record;
        if (!isSet) {
            // Reads come straight from the record, while sets go through setting 32. Without a
            // record the 0 matches neither code, so a read raises the wrong-type error.
            const int8_t stored = record != nullptr ? record->config.imageCompression : 0;
            if (stored != kCompressionStandard && stored != kCompressionJpeg) {
                RaiseError(v, kErrWrongType);
                return 1;
            }
            *value = SymbolValue(InternCName(stored == kCompressionJpeg ? "jpeg" : "standard"));
            return 1;
        }
        // A value that is no symbol becomes -1, so that an integer which happens to equal a
        // symbol's number is not taken for it.
        const SymbolId symbol = value->type == kValueSymbol ? static_cast<SymbolId>(ValueInt(*value)) : -1;
        if (symbol != InternCName("standard") && symbol != InternCName("jpeg")) {
            RaiseErrorWithValue(v, kErrWrongType, value->type, value->data);
            return 1;
        }
        SetMovieSetting(c, 32, symbol == InternCName("jpeg") ? kCompressionJpeg : kCompressionStandard);
        return 1;
    }
    if (Is(p, "movieImageQuality")) {
        MovieRecord *record = scope.record;
        if (!isSet) {
            // A missing record reads as quality 0, not as an error. Stored bytes above 100 other
            // than the unset mark do raise one.
            const uint8_t stored = record != nullptr ? record->config.imageQuality : 0;
            if (stored == kQualityUnset) *value = SymbolValue(InternCName("void"));
            else if (stored <= 100) *value = IntegerValue(stored);
            else RaiseError(v, kErrWrongType);
            return 1;
        }
        // Only integers from 0 to 100 are accepted, without conversion. The `void` that a read may
        // return is therefore refused when set back.
        if (value->type != kValueInteger || ValueInt(*value) < 0 || ValueInt(*value) > 100) {
            RaiseErrorWithValue(v, kErrWrongType, value->type, value->data);
            return 1;
        }
        SetMovieSetting(c, 33, ValueInt(*value));
        return 1;
    }
    if (Is(p, "movieFileVersion")) {
        if (isSet) return CannotSet(c, p), 1;
        // Eight bytes are ample: the formatted version has at most four digits and a terminator.
        char text[8];
        FormatMovieFileVersion(static_cast<uint32_t>(MovieSetting(c, 1)), text, sizeof text);
        SetText(c, value, text);
        return 1;
    }
    if (Is(p, "activeCastLib")) {
        // Only the low sixteen bits of the setting are reported.
        if (isSet) CannotSet(c, p);
        else *value = IntegerValue(MovieSetting(c, 4) & 0xFFFF);
        return 1;
    }
    if (Is(p, "trace")) {
        // A read asks about this context alone, but a set switches tracing in all contexts.
        if (!isSet) *value = IntegerValue(IsTraceEnabled(c) ? 1 : 0);
        else if (ValueToIntegerChecked(v, value, &n)) SetTraceForAllContexts(c, n != 0 ? 1 : 0);
        return 1;
    }
    if (Is(p, "keyPressed")) {
        // The platform keeps key codes, not characters: no key text is down.
        if (isSet) CannotSet(c, p);
        else SetText(c, value, "");
        return 1;
    }
    if (Is(p, "userName") || Is(p, "organizationName")) {
        if (isSet) return CannotSet(c, p), 1;
        char text[262];
        if (SystemInfoText(c, Is(p, "userName") ? 2 : 3, text, sizeof text)) SetText(c, value, text);
        return 1;
    }
    if (Is(p, "soundDeviceList")) {
        if (isSet) return CannotSet(c, p), 1;
        ScriptValue list;
        // The list is assigned only if the call succeeded, so a failure leaves the previous value
        // in place.
        if (SoundDeviceList(c, &list)) {
            ReleaseValue(v, *value);
            *value = list;
        }
        return 1;
    }
    if (Is(p, "soundDevice")) {
        if (!isSet) {
            SetText(c, value, GetSoundDevice(c));
            return 1;
        }
        // The integer 0 selects no named device and passes null. Strings are taken as names, and
        // other types raise an error, including integers other than 0.
        if (value->type == kValueInteger && ValueInt(*value) == 0) {
            SetSoundDevice(c, nullptr);
        } else if (ValueIsString(value->type)) {
            ScriptValue copy = *value;
            size_t length = 0;
            const char *chars = StringValueLock(&copy, &length);
            // The name is copied with its length while the string is locked, so the device call
            // can run after the unlock.
            const std::string name(chars != nullptr ? chars : "", length);
            StringValueUnlock(&copy);
            SetSoundDevice(c, name.c_str());
        } else {
            RaiseErrorWithValue(v, kErrStringExpected, value->type, value->data);
        }
        return 1;
    }
    if (Is(p, "bgStageColor")) {
        // Without a movie record the name still counts as found, but a read leaves the value alone
        // and a set does nothing.
        if (scope.record == nullptr) return 1;
        if (!isSet) {
            uint8_t colour[4] = {0, 0, 0, 0};
            // The fourth byte tells the kinds apart: nonzero means an RGB colour, zero a palette
            // colour. It is translated to the colour value's own kind mark here, and back to 1 or
            // 0 in the set below.
            GetMovieStageColor(scope.record, colour);
            // A colour's word is laid out as the stage colour record is.
            const uint8_t word[4] = {colour[0], colour[1], colour[2],
                                     colour[3] != 0 ? kColorKindRgb : kColorKindPalette};
            KvlHandle made = NewColorValue(v, word);
            if (made == nullptr) {
                RaiseError(v, kErrStringMemory);
                return 1;
            }
            ReleaseValue(v, *value);
            *value = ObjectValue(made);
            return 1;
        }
        if (!IsColorValue(value)) {
            RaiseErrorWithValue(v, kRuntimeErrorColorExpected, value->type, value->data);
            return 1;
        }
        // The colour block may be read directly only because IsColorValue has just accepted the
        // value.
        const uint8_t *word = static_cast<const ColorBlock *>(ValueHandle(*value)->data)->word;
        const uint8_t colour[4] = {word[0], word[1], word[2], static_cast<uint8_t>(word[3] == kColorKindRgb ? 1 : 0)};
        ApiSetStageColor(scope.movie, colour);
        return 1;
    }
    if (Is(p, "actorList")) {
        StageContext *stage = scope.stage;
        if (stage == nullptr) return 1;
        if (!isSet) {
            // The list is made on first read and kept by the stage, so later reads return the same
            // list and a script's additions to it persist.
            if (stage->actorList == nullptr) stage->actorList = NewList(v, 0);
            if (stage->actorList == nullptr) {
                RaiseError(v, kErrStringMemory);
                return 1;
            }
            ScriptValue list = ObjectValue(stage->actorList);
            // The stage keeps its own reference and the script gets another. Retaining before the
            // old value is released matters when *value already holds this same list.
            RetainValue(v, &list);
            ReleaseValue(v, *value);
            *value = list;
            return 1;
        }
        ScriptValue copy = *value;
        KvlHandle list = nullptr;
        // The type is tested first, then the kind of list, then the handle is taken. A refused
        // value leaves the stage's present list in use.
        if (value->type != kValueObject || !IsLinearListKind(&copy) || !ValueToObjectHandle(&copy, &list)) {
            RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
            return 1;
        }
        // The new list is retained before the old one is released. If a script sets the list it
        // has just read, both are the same object, and the other order could free it in between.
        RetainObjectHandle(c, list);
        KvlHandle old = stage->actorList;
        stage->actorList = list;
        if (old != nullptr) ReleaseObjectHandle(c, old);
        return 1;
    }
    // Last step for names without a match: the answer, 0 included, goes back to the caller as it
    // is.
    return MovieInfoProperty(c, isSet, p, value);
}
