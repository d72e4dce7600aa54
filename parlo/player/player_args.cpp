/*
 * Finds the movie a script works on and turns script arguments into frame numbers, channels, texts
 * and member references. Most functions start from the scope found through the context, whose
 * pointers may be null. The state they share is the context's pending error: the channel and
 * member checks leave an error that is already there as it is, and callers look at it before using
 * a result. The integer property helpers wrap the general accessors for callers that want a plain
 * number.
 */
#include "parlo/player/player_args.h"

#include <cmath>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/system_props.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "score/frame_buffer.h"
#include "score/frame_labels.h"
#include "score/player_frame_now.h"
#include "score/score_player.h"

namespace {

constexpr uint16_t kNoMember = 65535;

// A string's bytes as a C text of at most 255 characters (label and member names).
void StringToName(const ScriptValue *value, char *name) {
    // The lock and unlock calls take a value they may change, so they work on a local copy of the
    // const argument.
    ScriptValue copy = *value;
    size_t n = 0;
    const char *text = StringValueLock(&copy, &n);
    if (n > 255) n = 255;
    if (text != nullptr && n > 0) std::memcpy(name, text, n);
    // name must hold 256 bytes: with n at its limit of 255 the terminator lands in the last one.
    // Without a text the name becomes empty whatever n says.
    name[text != nullptr ? n : 0] = 0;
    StringValueUnlock(&copy);
}

} // namespace

// Follows stage, movie, record and player in turn and leaves the rest null after the first missing
// link. A non-null player therefore implies a non-null record, movie and stage. The session is
// looked up on its own, so it says nothing about the stage.
PlayerScope PlayerScopeOf(ExecContext *context) {
    PlayerScope scope{};
    scope.stage = StageOfContext(context);
    scope.session = SessionOfContext(context);
    if (scope.stage != nullptr) {
        scope.movie = scope.stage->movie;
        scope.record = scope.movie != nullptr ? scope.movie->record : nullptr;
        scope.player = scope.record != nullptr ? scope.record->player : nullptr;
    }
    return scope;
}

int32_t PlayerError(ExecContext *context) {
    return context->values.errorNumber != 0 || context->values.state == kStateError ? 1 : 0;
}

void RaiseUnsupportedCommand(ExecContext *context, const char *symbolName) {
    SymbolId symbol = InternCName(symbolName);
    RaiseErrorWithValue(&context->values, kErrUnsupportedCommand, kValueSymbol, static_cast<uint32_t>(symbol));
}

// ---- frames ----------------------------------------------------------------------------

int32_t FrameNumberFromValue(ExecContext *context, const ScriptValue *value) {
    // Stays 0 for a value of any other type, and the range test at the end lets 0 through as "no
    // frame".
    int64_t frame = 0;
    if (value->type == kValueInteger) {
        frame = ValueInt(*value);
    } else if (ValueIsFloat(value->type)) {
        double d = 0;
        if (!ValueToFloat(&context->values, value, &d) || !std::isfinite(d)) return 0;
        // The range is tested before the cast because converting a double too large for the
        // integer type is undefined. The limits allow for truncation: 32767.9 passes and becomes
        // 32767, 32768.0 is refused, and 0.5 passes here but ends as 0.
        if (d <= -1.0 || d >= static_cast<double>(kMaxFrameNumber) + 1.0) return 0;
        frame = static_cast<int64_t>(std::trunc(d));
    } else if (ValueIsString(value->type)) {
        PlayerScope scope = PlayerScopeOf(context);
        if (scope.record == nullptr) return 0;
        char name[256];
        StringToName(value, name);
        frame = FindLabelFrame(&scope.record->labels, name);
    }
    return frame >= 1 && frame <= kMaxFrameNumber ? static_cast<int32_t>(frame) : 0;
}

// Scripts read the frame in their loops: nothing on the way is a call.
int32_t CurrentMovieFrame(ExecContext *context) {
    StageContext *stage = StageOfRunningContext(context);
    const MovieRecord *record = stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
    return PlayerFrameNow(record != nullptr ? record->player : nullptr);
}

// The two ends are neither ordered nor tested against 0, so a value that names no frame comes back
// as 0 and a range may run backwards.
int32_t GetFrameRangeArgs(ExecContext *context, int32_t *first, int32_t *last, int32_t fromCurrent) {
    ValueContext *v = &context->values;
    int32_t count = BuiltinArgCount(v);
    *first = 1;
    *last = kMaxFrameNumber;
    if (count >= 1) {
        *first = FrameNumberFromValue(context, BuiltinArg(v, 1));
        if (PlayerError(context)) return v->errorNumber;
        *last = *first;
        // Here last already holds the single argument. With fromCurrent, argument 20 at frame 5
        // gives 5..20, and at frame 30 it gives 30..20.
        if (count >= 2) {
            *last = FrameNumberFromValue(context, BuiltinArg(v, 2));
        } else if (fromCurrent) {
            *first = CurrentMovieFrame(context);
        }
    }
    return v->errorNumber;
}

// ---- channels and texts ----------------------------------------------------------------

// The channels of the movie's score; a stage without a score has the most a score can have.
int32_t SpriteChannelCount(ExecContext *context) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.player != nullptr && scope.player->frames != nullptr) return GetScoreChannelCount(scope.player->frames);
    // Without a stage the count is 0, so the channel checks below refuse every channel from 1 up.
    return scope.stage != nullptr ? scope.stage->lastChannel : 0;
}

bool CheckSpriteChannelArg(ExecContext *context, int32_t channel) {
    // An error from converting the argument is kept; raising the sprite number error on top would
    // hide the real cause.
    if (PlayerError(context)) return false;
    if (channel >= 1 && channel <= SpriteChannelCount(context)) return true;
    RaiseErrorWithValue(&context->values, kErrSpriteNumber, kValueInteger, static_cast<uint32_t>(channel));
    return false;
}

bool CheckSpriteChannelOrZeroArg(ExecContext *context, int32_t channel) {
    if (PlayerError(context)) return false;
    if (channel >= 0 && channel <= SpriteChannelCount(context)) return true;
    RaiseErrorWithValue(&context->values, kErrSpriteNumber, kValueInteger, static_cast<uint32_t>(channel));
    return false;
}

// The buffer is a valid Pascal string on both ways out: a value that is not a string empties it
// before the answer false.
bool GetStringArg(ExecContext *context, const ScriptValue *value, uint8_t *pascal) {
    if (!ValueIsString(value->type)) {
        RaiseErrorWithValue(&context->values, kErrStringExpected, value->type, value->data);
        PascalSetEmpty(pascal);
        return false;
    }
    ScriptValue copy = *value;
    StringValueToPascal(&copy, pascal);
    return true;
}

// ---- member references -----------------------------------------------------------------

int32_t MemberRefFromPair(ScriptMemberRef ref) {
    // Library 1 is written as 0, so {1, 5} packs to 5 and {2, 5} to 2 * 65536 + 5 = 131077. The
    // shift is done unsigned because a library number of 32768 or more would not fit a signed
    // result.
    int32_t castLib = ref.castLib == 1 ? 0 : ref.castLib;
    return static_cast<int32_t>(static_cast<uint32_t>(castLib) << 16 | ref.member);
}

// On entry ref->castLib says where to search; on success it is overwritten with the library the
// member was found in. When the name is not found, *ref stays as it was and no error is raised.
int32_t LookUpAnyMemberName(ExecContext *context, const uint8_t *name, ScriptMemberRef *ref) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.record == nullptr) return 0;
    char text[262];
    size_t n = PascalLength(name);
    // A Pascal length is at most 255, so the text and its terminator fit the buffer.
    std::memcpy(text, name + 1, n);
    text[n] = 0;
    uint32_t found = 0;
    if (!FindMemberByNameInCasts(scope.record, ref->castLib, text, -1, &found) || MemberRefMember(found) <= 0) return 0;
    // Found members carry the engine's library number; scripts see the movie's.
    int32_t index = FindMovieCastIndex(scope.record, MemberRefCastLib(found), 0);
    // 0xFFFF means the index search found no library. The movie's libraries are then compared by
    // their engine number before the lookup gives up.
    if (index == 0xFFFF) {
        for (int32_t i = 1; i <= MovieCastLibTotal(scope.record); ++i) {
            CastLib *cast = MovieCastLib(scope.record, i);
            if (cast != nullptr && cast->number == MemberRefCastLib(found)) index = i;
        }
    }
    if (index == 0xFFFF) return 0;
    ref->castLib = static_cast<uint16_t>(index);
    ref->member = static_cast<uint16_t>(MemberRefMember(found));
    return 1;
}

// A library preset in *ref wins over the one packed in a number: 131077 gives {2, 5} when castLib
// is 0, but {3, 5} when it was preset to 3. For a name the preset is handed to the lookup instead.
int32_t ValueToMemberRef(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup,
                         ScriptMemberRef *ref) {
    ValueContext *v = &context->values;
    int32_t packed = 0;
    if (value->type == kValueInteger) {
        packed = ValueInt(*value);
    } else if (ValueIsFloat(value->type)) {
        double d = 0;
        ValueToFloat(v, value, &d);
        // NaN, infinities and values beyond the 32-bit range become 0, which names no member;
        // casting them directly would be undefined.
        packed = std::isfinite(d) && std::fabs(d) < 2147483647.0 ? static_cast<int32_t>(std::trunc(d)) : 0;
    } else if (value->type == kValueObject && ValueHandle(*value) != nullptr) {
        auto *header = static_cast<ObjectHeader *>(ValueHandle(*value)->data);
        // Only an object whose method table has an integer form, and whose conversion succeeds,
        // can stand for a member.
        if (header == nullptr || header->methods == nullptr || header->methods->toInteger == nullptr ||
            !header->methods->toInteger(v, ValueHandle(*value), &packed)) {
            RaiseErrorWithValue(v, kErrMemberNameExpected, value->type, value->data);
            ref->member = kNoMember;
            return 0;
        }
    } else if (ValueIsString(value->type)) {
        PascalBuffer name;
        ScriptValue copy = *value;
        StringValueToPascal(&copy, name);
        // A name that is not found answers 0 without an error here, so the caller decides which
        // error to raise.
        return lookup != nullptr ? lookup(context, name, ref) : 0;
    } else {
        RaiseErrorWithValue(v, kErrMemberNameExpected, value->type, value->data);
        ref->member = kNoMember;
        return 0;
    }
    ref->member = static_cast<uint16_t>(packed & 0xFFFF);
    if (ref->castLib == 0) ref->castLib = static_cast<uint16_t>(static_cast<uint32_t>(packed) >> 16);
    return 1;
}

// Tests only that the numbers lie within the movie's libraries and the library's slots. The slot
// itself may be empty; MemberOfRef tests that as well.
bool IsValidMemberRef(ExecContext *context, ScriptMemberRef ref) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.record == nullptr || ref.castLib < 1 || ref.castLib > MovieCastLibTotal(scope.record)) return false;
    CastLib *cast = MovieCastLib(scope.record, ref.castLib);
    return cast != nullptr && ref.member >= 1 && ref.member <= CastLibLastSlotMember(cast);
}

CastMember *MemberOfRef(ExecContext *context, ScriptMemberRef ref) {
    if (!IsValidMemberRef(context, ref)) return nullptr;
    PlayerScope scope = PlayerScopeOf(context);
    CastLib *cast = MovieCastLib(scope.record, ref.castLib);
    // ref.castLib is the movie's index of the library, while the member table goes by the engine's
    // number, hence cast->number.
    CastMember *member = GetMemberByRef(scope.movie->session, MakeMemberRef(cast->number, ref.member));
    return member != nullptr && member->type != kMemberTypeNone ? member : nullptr;
}

namespace {

// True can also mean that the conversion raised an error, so a caller must test PlayerError before
// it uses *ref.
bool MemberRefArg(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup, ScriptMemberRef *ref,
                  int32_t errorNumber, bool existing) {
    ValueToMemberRef(context, value, lookup, ref);
    // Undoes the packing that writes library 1 as 0. It has to follow the conversion: set to 1
    // beforehand, castLib would count as preset and hide a library packed in the value.
    if (ref->castLib == 0 && ref->member != 0 && PlayerScopeOf(context).record != nullptr) ref->castLib = 1;
    if (PlayerError(context)) return true; // the conversion's error stands
    bool ok = existing ? MemberOfRef(context, *ref) != nullptr : IsValidMemberRef(context, *ref);
    if (ok) return true;
    RaiseErrorWithValue(&context->values, errorNumber, value->type, value->data);
    return false;
}

} // namespace

bool GetMemberRefArg(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup, ScriptMemberRef *ref,
                     int32_t errorNumber) {
    return MemberRefArg(context, value, lookup, ref, errorNumber, false);
}

bool GetExistingMemberRefArg(ExecContext *context, const ScriptValue *value, MemberNameLookup lookup,
                             ScriptMemberRef *ref, int32_t errorNumber) {
    return MemberRefArg(context, value, lookup, ref, errorNumber, true);
}

// ---- property integers -----------------------------------------------------------------

int32_t GetSystemPropInt(ExecContext *context, int32_t number) {
    // Starting from integer 0 makes 0 the answer when the getter leaves the value alone. A result
    // of another type also reads as 0, and is released because it may hold memory.
    ScriptValue value = IntegerValue(0);
    GetSystemProperty(context, number, &value);
    int32_t n = value.type == kValueInteger ? ValueInt(value) : 0;
    ReleaseValue(&context->values, value);
    return n;
}

void SetSystemPropInt(ExecContext *context, int32_t number, int32_t value) {
    ScriptValue v = IntegerValue(value);
    SetSystemProperty(context, number, &v);
}

namespace {

// Builds the access record that the sprite class's accessor expects, with the channel as its one
// operand. Without an accessor the value keeps what the caller put in it, so a read answers the 0
// it started with.
void SpriteIntAccess(ExecContext *context, int32_t channel, int32_t code, int32_t isSet, ScriptValue *value) {
    ThePropertyClassFn accessor = ThePropertyClass(kPropClassSprite);
    if (accessor == nullptr) return;
    ScriptValue operand = IntegerValue(channel);
    ThePropertyAccess access{};
    access.cls = kPropClassSprite;
    access.number = code;
    access.isSet = isSet;
    access.operandCount = 1;
    access.operands[0] = &operand;
    access.value = value;
    accessor(context, &access);
}

} // namespace

void SetSpritePropInt(ExecContext *context, int32_t channel, int32_t code, int32_t value) {
    ScriptValue v = IntegerValue(value);
    SpriteIntAccess(context, channel, code, 1, &v);
    ReleaseValue(&context->values, v);
}

int32_t GetSpritePropInt(ExecContext *context, int32_t channel, int32_t code) {
    ScriptValue v = IntegerValue(0);
    SpriteIntAccess(context, channel, code, 0, &v);
    int32_t n = v.type == kValueInteger ? ValueInt(v) : 0;
    ReleaseValue(&context->values, v);
    return n;
}

int32_t IsAuthorRunMode(ExecContext *context) {
    char mode[262];
    return SystemInfoText(context, 1, mode, sizeof mode) && std::strcmp(mode, "Author") == 0 ? 1 : 0;
}

bool FileBuiltinAllowed(ExecContext *context) {
    // The session is tested first, so a safe player is refused whatever its run mode says.
    if (!IsSafePlayer(context) && IsAuthorRunMode(context)) return true;
    RaiseUnsupportedCommand(context, "file");
    return false;
}
