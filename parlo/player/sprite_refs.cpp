/*
 * Gives scripts objects that stand for a sprite channel or a sound channel. An object holds
 * nothing but a channel number, so its methods and properties look up the player, stage or movie
 * again at the time of use. Two method tables connect the objects to the functions here, and a
 * table's address also serves as the type test. Sprite properties are offered to the special cases
 * first and then to the general property code; sprite methods go from the built-in names to an
 * actor's property interface and last to the behaviours, through a call record. Failures are
 * raised on the value context, whose errorNumber then decides whether a result is returned or
 * dropped.
 */
#include "parlo/player/sprite_refs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/field_refs.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_annex_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sound_channels.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/value_services.h"
#include "score/sound_channels.h"
#include "score/sprite_behaviours.h"

#include "platform/resources.h"
#include "snvapi_annex.h"

namespace {

// These are compared directly with the symbol numbers that messages and properties arrive as, so a
// changed value makes its case stop matching without any error. The order of the entries has no
// meaning.
enum : SymbolId {
    kSymSpriteIlk = 46,
    kSymWithin = 75,
    kSymIntersects = 76,
    kSymSoundIlk = 84,
    kSymMemberProp = 88,
    kSymRectProp = 188,
    kSymForget = 268,
    kSymClose = 334,
    kSymCursor = 348,
    kSymFadeIn = 362,
    kSymFadeOut = 363,
    kSymStop = 364,
    kSymPlayFile = 365,
    kSymVolume = 405,
    kSymLoc = 493,
    kSymScriptInstanceList = 757,
    kSymSpriteNum = 762,
    kSymMostRecentCuePoint = 773,
    kSymCurrentTime = 774,
    kSymIsPastCuePoint = 776,
    kSymSetScriptList = 923,
    kSymSetContentsBefore = 92,
    kSymSetContentsAfter = 93,
    kSymPrepend = 202,
    kSymAppend = 206,
};
// CompareReferenceOperands answers the first with 1 or 0 and the other two with -1, 0 or 1.
enum : int32_t { kOpEq = 0x0F, kOpCompare3 = 0x24, kOpCompare3b = 0x25 };
// Has to differ from 0, because SpriteCallMethod takes a 0 from the dispatcher to mean that the
// method ran.
enum : uint32_t { kMethodNotHandled = SNV_E_HANDLER_UNDEFINED };

// The channel is stored after sign extension from 16 bits, so it can be negative here.
struct SpriteRefBlock {
    ObjectHeader header;
    int32_t channel;
};
// Unsigned, unlike the sprite's field: a channel given as -1 reads back as 65535.
struct SoundRefBlock {
    ObjectHeader header;
    uint16_t channel;
};

// Neither accessor checks the type. The handle must already be known to be of the right kind,
// either because the call came through that type's method table or because ObjectIsOfType has
// passed.
int32_t SpriteChannelOf(KvlHandle h) { return static_cast<SpriteRefBlock *>(KvlHandleData(h))->channel; }
int32_t SoundChannelOf(KvlHandle h) { return static_cast<SoundRefBlock *>(KvlHandleData(h))->channel; }
// The reverse of taking &context->values. It holds only while that member sits at the very start
// of ExecContext.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }

// While this is null, CallSpriteMethod uses BehaviourMethods; once set, the installed function
// replaces it entirely rather than running before it.
SpriteMethodDispatcher g_spriteMethods = nullptr;

void Describe(ValueContext *ctx, DescribeSinkFn sink, void *arg, int32_t resource, const char *fallback, int32_t n) {
    // The resource string wins over the built-in text, so it has to take exactly one integer, as
    // the fallback does.
    const char *format = KvlStringResource(resource);
    DescribeAppend(ctx, sink, arg, format != nullptr ? format : fallback, {n});
}

SymbolId SpriteIlk(ValueContext *, KvlHandle) { return kSymSpriteIlk; }
SymbolId SoundIlk(ValueContext *, KvlHandle) { return kSymSoundIlk; }
void SpriteDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    Describe(ctx, sink, arg, 2249, "(sprite %d)", SpriteChannelOf(h));
}
void SoundDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    Describe(ctx, sink, arg, 2250, "(sound %d)", SoundChannelOf(h));
}
int SpriteToInteger(ValueContext *, KvlHandle h, int32_t *out) {
    *out = SpriteChannelOf(h);
    return 1;
}
int SoundToInteger(ValueContext *, KvlHandle h, int32_t *out) {
    *out = SoundChannelOf(h);
    return 1;
}

// ---- operators -----------------------------------------------------------------------

int SpriteOrder(const ScriptValue *a, const ScriptValue *b, int32_t *out) {
    uint16_t x = 0, y = 0;
    // Returning 0 for a mixed pair makes CompareReferenceOperands decline the operator with both
    // operands still in place.
    if (!ValueIsSpriteRef(a, &x) || !ValueIsSpriteRef(b, &y)) return 0;
    // ValueIsSpriteRef hands the channel over as unsigned 16 bits, so the sign is restored first:
    // -5 arrives as 65531 and must sort below 1. The subtraction is done in 32 bits and cannot
    // overflow.
    const int32_t d = static_cast<int16_t>(x) - static_cast<int16_t>(y);
    *out = d < 0 ? -1 : d > 0 ? 1 : 0;
    return 1;
}
int SoundOrder(const ScriptValue *a, const ScriptValue *b, int32_t *out) {
    uint16_t x = 0, y = 0;
    if (!ValueIsSoundChannelRef(a, &x) || !ValueIsSoundChannelRef(b, &y)) return 0;
    const int32_t d = static_cast<int16_t>(x) - static_cast<int16_t>(y);
    *out = d < 0 ? -1 : d > 0 ? 1 : 0;
    return 1;
}
// Messages told to a sprite go to the handlers of the script contexts. (A
// sprite that plays a movie of its own would switch to that movie for the
// tell; this player's sprites play none.)
int SpriteTellMessage(ValueContext *ctx, KvlHandle, SymbolId message) {
    // The handle is not used, so the outcome does not depend on which sprite was told.
    return CallHandlerInContexts(Exec(ctx), message);
}

int SpriteOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    return CompareReferenceOperands(ctx, opcode, SpriteOrder);
}
int SoundOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    return CompareReferenceOperands(ctx, opcode, SoundOrder);
}

// ---- sprite methods ------------------------------------------------------------------

void ReturnInteger(ValueContext *ctx, int32_t n) {
    ScriptValue r = IntegerValue(n);
    ReturnFromBuiltin(ctx, &r);
}

// Until the player's own dispatcher is installed: the behaviours of the
// channel, each with the message's arguments after the object.
uint32_t BehaviourMethods(ExecContext *context, int32_t channel, SnvAnnexCallRecord *record) {
    SpriteScope s;
    // Channel 0 is refused here although the cursor and script list code accept it; a valid
    // channel runs from 1 to the channel count inclusive.
    if (!SpriteScopeOf(context, &s) || channel < 1 || channel > SpriteChannelCount(context)) return kMethodNotHandled;
    ScorePlayer *movie = nullptr;
    // Once a channel has an actor, the behaviours below are not consulted, even when the actor
    // turns out not to have the handler.
    if (void *actor = GetAnnexSpriteValue(context, channel, &movie)) {
        // An Annex sprite answers for itself; a failure it reports is raised.
        SnvResult r = PlayerAnnex()->spriteCallHandler(movie, actor, record);
        if (r == SNV_OK) return 0;
        // A failed call may still have left a result. It is released and replaced by void, so that
        // nobody later uses or releases it a second time.
        ScriptValue dropped = MakeValue(record->result.type, record->result.data);
        ReleaseValue(&context->values, dropped);
        record->result = {kValueVoid, 0};
        // A missing handler is not an error in itself: nothing is raised, and the caller stays
        // free to look for the message elsewhere.
        if (r == SNV_E_HANDLER_UNDEFINED || r == SNV_E_METHOD_UNDEFINED) return kMethodNotHandled;
        const int32_t error = ZemResultToError(r);
        // Error 97 carries the raw result code along as its value; other errors are raised bare.
        if (error == 97) RaiseErrorWithValue(&context->values, error, kValueInteger, r);
        else RaiseError(&context->values, error);
        // Not 0, yet the error is already raised. SpriteCallMethod tells this from a missing
        // method by looking at errorNumber.
        return r;
    }
    SpriteScriptEntry *entry = SpriteScriptEntryOf(s.player, channel);
    if (entry == nullptr || entry->list == nullptr) return kMethodNotHandled;
    // Leaves out the object itself. For a call with one script argument, argCount is 2, and the
    // message gets a count of 1 and a pointer to the second value. FillMethodCallRecord ensures
    // that the count is at least 1 before the subtraction.
    SpriteMessage message{record->handler, VoidValue(), record->argCount - 1,
                          reinterpret_cast<const ScriptValue *>(record->args) + 1};
    // A handler may itself cause calls on other sprites, so the previous channel is put back
    // straight after the dispatch, before either return path.
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    const int32_t handled = DispatchEventToSpriteScripts(context, entry->list, &message, channel);
    s.stage->currentChannel = saved;
    if (!handled) {
        // The result belongs to this function until it is copied into the record, so the unhandled
        // path has to release it.
        ReleaseValue(&context->values, message.result);
        return kMethodNotHandled;
    }
    // Ownership of the result moves to the record. The byte copy relies on both value types having
    // the same layout.
    std::memcpy(&record->result, &message.result, sizeof message.result);
    return 0;
}

// Returns 1 when the message has been dealt with, including when it failed and an error is
// pending, and 0 when the caller should treat the method as unknown. The names tested first cannot
// be taken over by a behaviour, since they return before the behaviours are asked.
int SpriteCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ExecContext *context = Exec(ctx);
    const int32_t channel = SpriteChannelOf(h);
    if (message == kSymWithin || message == kSymIntersects) {
        uintptr_t other = 0;
        // Argument 1 is the sprite reference itself, so the first argument written in the script
        // is number 2.
        if (!GetArgOfType(ctx, 2, kValueInteger, &other)) {
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        // Keeps just the low 32 bits of the pointer-sized value, so -1 stays -1 whichever way it
        // was widened.
        const auto b = static_cast<int32_t>(static_cast<uint32_t>(other));
        ReturnInteger(ctx, message == kSymWithin ? SpriteWithin(context, channel, b)
                                                 : SpriteIntersects(context, channel, b));
        return 1;
    }
    if (message == kSymSetScriptList) {
        const int32_t n = BuiltinArgCount(ctx);
        ScriptValue none = VoidValue();
        // With no argument after the object, a void value stands in for the list, and n tells the
        // callee how many arguments there really were.
        const int32_t done = SetSpriteScriptList(context, channel, n, n >= 2 ? BuiltinArg(ctx, 2) : &none);
        if (ctx->errorNumber != 0) ReturnFromBuiltin(ctx, nullptr);
        else ReturnInteger(ctx, done);
        return 1;
    }
    // Property messages of an Annex sprite go to the actor's property interface.
    if (IsFieldRefMessage(message)) {
        ScorePlayer *movie = nullptr;
        void *actor = GetAnnexSpriteValue(context, channel, &movie);
        // Without a property interface, or when the interface does not answer, the message carries
        // on to the general call below.
        if (SnvUnknown *props = PlayerAnnex()->propInterfaceOf(movie, actor)) {
            // The interface is asked under other names for these two: prepend becomes the
            // set-before message and append the set-after one. The unmapped message is still what
            // the general call uses.
            const SymbolId mapped = message == kSymPrepend  ? kSymSetContentsBefore
                                    : message == kSymAppend ? kSymSetContentsAfter
                                                            : message;
            if (DispatchToPropInterface(ctx, props, mapped)) return 1;
        }
    }
    // Any other method: the arguments, the object first, in a call record.
    std::vector<ScriptValue> args;
    // The record points into the storage of args, so the vector must neither grow nor go away
    // until the call has returned.
    SnvAnnexCallRecord record{};
    if (!FillMethodCallRecord(ctx, message, &args, &record)) return 0;
    if (CallSpriteMethod(context, channel, &record) != 0) {
        // The method was not there; whatever the behaviours raised stays.
        if (ctx->errorNumber != 0) {
            // Counting the message as handled keeps it from being looked up elsewhere while an
            // error is pending.
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        return 0;
    }
    ScriptValue result;
    std::memcpy(&result, &record.result, sizeof result);
    // A handler can run to its end and still leave an error. Its result is then not passed on and
    // has to be released here; otherwise ReturnFromBuiltin receives it.
    if (ctx->errorNumber != 0) {
        ReleaseValue(ctx, result);
        ReturnFromBuiltin(ctx, nullptr);
    } else {
        ReturnFromBuiltin(ctx, &result);
    }
    return 1;
}

// ---- sprite properties ---------------------------------------------------------------

int SpriteProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ExecContext *context = Exec(ctx);
    const int32_t channel = SpriteChannelOf(h);
    // Answered from the reference alone, so it works even for a channel that the movie does not
    // have. It can only be read.
    if (property == kSymSpriteNum) {
        if (isSet) RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
        else *value = IntegerValue(channel);
        return 1;
    }
    // Comes before the general code so that member, rect, cursor, loc and the script list are
    // exchanged as script values rather than plain numbers.
    if (SpecialSpriteProperty(context, channel, isSet, property, value)) return 1;
    const uint32_t status = GetSetSpriteProperty(context, channel, isSet, property, value);
    if (status == kPropAnswered) return 1;
    // Leaves the property unanswered, so the caller can go on looking or report it as unknown.
    if (status == kPropNotHere) return 0;
    // An error raised further down is kept; raising another here would replace the more precise
    // one.
    if (ctx->state == kStateError) return 1;
    if (status == kPropCannotSet) {
        RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
        return 1;
    }
    // What remains is a result code. Error 97 is reported with that code as its value, the others
    // with the sprite reference.
    const int32_t error = ZemResultToError(status);
    if (error == 97) RaiseErrorWithValue(ctx, error, kValueInteger, status);
    else RaiseErrorWithValue(ctx, error, kValueObject, reinterpret_cast<uintptr_t>(h));
    return 1;
}

// ---- sound-channel methods and properties --------------------------------------------

MovieRecord *RecordOf(ExecContext *context) {
    // The record can be null, and the callers below then answer 0.
    PlayerScope scope = PlayerScopeOf(context);
    return scope.record;
}

int SoundCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ExecContext *context = Exec(ctx);
    const int32_t channel = SoundChannelOf(h);
    // The count includes the sound reference, so a method with one script argument sees 2.
    const int32_t count = BuiltinArgCount(ctx);
    switch (message) {
    case kSymClose:
    case kSymStop:
        StopSoundChannel(context, channel);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    case kSymFadeIn:
    case kSymFadeOut: {
        int32_t ticks = 0;
        if (count == 2) {
            if (!ValueToIntegerChecked(ctx, BuiltinArg(ctx, 2), &ticks)) {
                ReturnFromBuiltin(ctx, nullptr);
                return 1;
            }
        } else if (count == 1) {
            // Without a duration the fade length follows the tempo: a tempoValue of 30 gives 450
            // ticks. With no player the length is 0, which SoundFadeSteps raises to 1.
            PlayerScope scope = PlayerScopeOf(context);
            ticks = (scope.player != nullptr ? scope.player->tempoValue : 0) * 15;
        } else {
            RaiseError(ctx, kErrWrongParamCount);
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        SoundChannelFade(context, channel, ticks, message == kSymFadeOut);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    case kSymPlayFile: {
        if (count != 2) {
            RaiseError(ctx, kErrWrongParamCount);
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        ScriptValue path = NullValue();
        if (!GetArgValue(ctx, 2, kValueString, &path)) {
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        PascalBuffer pascal;
        StringValueToPascal(&path, pascal);
        // The Pascal buffer holds its own copy of the text by now, so the string can be released
        // before the file is played.
        ReleaseValue(ctx, path);
        // Steps over the length byte in front and gains the terminating zero that c_str() supplies
        // to the player call.
        std::string text(reinterpret_cast<const char *>(pascal + 1), PascalLength(pascal));
        ReturnInteger(ctx, PlaySoundFileInChannel(context, channel, text.c_str()));
        return 1;
    }
    case kSymIsPastCuePoint: {
        if (count != 2) {
            RaiseError(ctx, kErrWrongParamCount);
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        ScriptValue *cue = BuiltinArg(ctx, 2);
        int32_t number = 0;
        std::string name;
        // A string cue is looked up by name, with number left at 0. Anything else has to convert
        // to an integer, and then a null name is passed.
        if (ValueIsString(cue->type)) {
            size_t n = 0;
            const char *text = StringValuePeek(cue, &n);
            name.assign(text != nullptr ? text : "", n);
        } else if (!ValueToIntegerChecked(ctx, cue, &number)) {
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        MovieRecord *record = RecordOf(context);
        int32_t c = channel;
        NormalizeSoundChannel(&c);
        // A negative channel asks the sound channel, not a sprite's.
        const int32_t past =
            record != nullptr
                ? SoundChannelIsPastCuePoint(record, -c, number, ValueIsString(cue->type) ? name.c_str() : nullptr)
                : 0;
        ReturnInteger(ctx, past);
        return 1;
    }
    default: return 0;
    }
}

int SoundProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ExecContext *context = Exec(ctx);
    const int32_t channel = SoundChannelOf(h);
    if (property == kSymVolume) {
        int32_t n = 0;
        // Written volumes are clamped, so 300 is stored as 255 and -5 as 0. A value that does not
        // convert leaves the volume alone, and the property still counts as answered.
        if (!isSet) *value = IntegerValue(GetSoundChannelVolume(context, channel));
        else if (ValueToIntegerChecked(ctx, value, &n)) SetSoundChannelVolume(context, channel, std::clamp(n, 0, 255));
        return 1;
    }
    // Both are readings of a playing sound and refuse to be set.
    if (property == kSymMostRecentCuePoint || property == kSymCurrentTime) {
        if (isSet) {
            RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
            return 1;
        }
        MovieRecord *record = RecordOf(context);
        int32_t c = channel;
        NormalizeSoundChannel(&c);
        int32_t n = 0;
        // This call counts channels from 0, while the position call below takes the normalized
        // number as it is: channel 2 is passed as 1 here and as 2 there.
        if (property == kSymMostRecentCuePoint && record != nullptr) n = SoundChannelMostRecentCuePoint(record, c - 1);
        // Where the channel's sound has come to, in milliseconds.
        if (property == kSymCurrentTime) {
            PlayerScope scope = PlayerScopeOf(context);
            if (scope.movie != nullptr) n = ApiSoundChannelPosition(scope.movie, c);
        }
        *value = IntegerValue(n);
        return 1;
    }
    return 0;
}

// ---- the cursor property --------------------------------------------------------------

// Movie-relative {cast library, member} to the engine's pair halves.
void EngineHalves(ExecContext *context, uint16_t castLib, uint16_t member, uint16_t *outLib, uint16_t *outMember) {
    // The pair travels in one word with the library in the low half and the member in the high
    // half: library 2, member 5 is 0x00050002. With no movie record the numbers pass through
    // untranslated.
    PlayerScope scope = PlayerScopeOf(context);
    const uint32_t engine = scope.record != nullptr
                                ? MovieRefToMemberRef(scope.record, castLib | uint32_t{member} << 16)
                                : (castLib | uint32_t{member} << 16);
    *outLib = static_cast<uint16_t>(engine & 0xFFFF);
    *outMember = static_cast<uint16_t>(engine >> 16);
}

int32_t PackedOfEngineHalves(ExecContext *context, uint16_t castLib, uint16_t member) {
    // Besides translating back to the movie's numbering, this swaps the halves into the form
    // scripts see, library high and member low: 0x00050002 becomes 0x00020005, which is 131077.
    PlayerScope scope = PlayerScopeOf(context);
    const uint32_t movieRef = scope.record != nullptr
                                  ? MemberRefToMovieRef(scope.record, castLib | uint32_t{member} << 16)
                                  : (castLib | uint32_t{member} << 16);
    return static_cast<int32_t>((movieRef & 0xFFFF) << 16 | movieRef >> 16);
}

// Behaviours given to a channel learn its number, as those a span makes
// do: from release level 0x800 on, each whose spriteNum is 0 (or was never
// set) gets the channel (-5 for the frame's channel 0).
void NumberNewInstances(ExecContext *context, const SpriteScope &s, int32_t channel, KvlHandle list) {
    ValueContext *v = &context->values;
    if (s.stage->releaseLevel < 0x800 || list == nullptr) return;
    const SymbolId spriteNum = 762;
    for (int32_t i = 0; i < ListCount(list); ++i) {
        ScriptValue item = NullValue();
        ListGetAt(v, list, i, &item);
        // Starts from a number that does not count as unset.
        ScriptValue number = IntegerValue(-1);
        // A spriteNum never given reads void, which counts as 0.
        if (item.type == kValueObject && ObjectPropertyByMessage(v, ValueHandle(item), 0, spriteNum, &number) &&
            (number.type == kValueVoid || (number.type == kValueInteger && ValueInt(number) == 0))) {
            // An instance that already has a number other than 0 is skipped, so one shared between
            // channels keeps the number of the first.
            ScriptValue mine = IntegerValue(channel == 0 ? -5 : channel);
            ObjectPropertyByMessage(v, ValueHandle(item), 1, spriteNum, &mine);
        }
        // Both values are released before the error test, so leaving early does not leak them.
        ReleaseValue(v, number);
        ReleaseValue(v, item);
        if (v->errorNumber != 0) return;
    }
}

int CursorProperty(ExecContext *context, int32_t channel, int32_t isSet, ScriptValue *value) {
    ValueContext *v = &context->values;
    PlayerScope scope = PlayerScopeOf(context);
    // The channel indexes slots directly, so this test has to come before any access. Channel 0 is
    // allowed.
    const bool inRange =
        scope.stage != nullptr && channel >= 0 && channel <= SpriteChannelCount(context) && channel <= 1000;
    if (!isSet) {
        // The property still counts as answered, and value keeps whatever the caller put in it.
        if (!inRange) return 1;
        const CursorRecord &r = scope.stage->slots[channel].cursor;
        // Words 0 and 1 are the library and member of the cursor image, 2 and 3 those of the mask.
        // A member of 0 means that the cursor is a plain number.
        if (r.words[1] == 0) {
            *value = IntegerValue(r.number);
            return 1;
        }
        KvlHandle list = NewListHandle(v);
        if (list == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        // The list reads back in the form that CursorSpecFromValue accepts: the image first, then
        // the mask if there is one, each packed into a single integer.
        ScriptValue item = IntegerValue(PackedOfEngineHalves(context, r.words[0], r.words[1]));
        ListAppendValue(v, list, &item);
        if (r.words[3] != 0) {
            item = IntegerValue(PackedOfEngineHalves(context, r.words[2], r.words[3]));
            ListAppendValue(v, list, &item);
        }
        *value = ObjectValue(list);
        return 1;
    }
    CursorSpec spec{};
    // The value is converted before the range is looked at, so an unusable value raises its error
    // even for a channel that does not exist.
    if (!CursorSpecFromValue(context, value, &spec)) return 1;
    if (!inRange) return 1;
    SetSpriteCursor(scope.stage, channel, &spec);
    return 1;
}

} // namespace

// ---- exported --------------------------------------------------------------------------

int CompareReferenceOperands(ValueContext *ctx, int32_t opcode,
                             int (*order)(const ScriptValue *a, const ScriptValue *b, int32_t *out)) {
    // Any other operator is declined, as are operands that order rejects. Nothing has been popped
    // at that point, so the caller finds the stack and accumulator unchanged.
    if (opcode != kOpEq && opcode != kOpCompare3 && opcode != kOpCompare3b) return 0;
    // The left operand is on top of the stack and the right one in the accumulator. stackTop
    // counts bytes, which is why it is divided by the value size to find the top element.
    if (ctx->stackTop < static_cast<int32_t>(sizeof(ScriptValue))) return 0;
    ScriptValue *left =
        static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / sizeof(ScriptValue) - 1);
    int32_t d = 0;
    if (!order(left, &ctx->accumulator, &d)) return 0;
    // Copies are taken because the accumulator is about to be overwritten. The operands are
    // released last, when the stack and accumulator already hold their final state.
    const ScriptValue a = *left, b = ctx->accumulator;
    ctx->stackTop -= static_cast<int32_t>(sizeof(ScriptValue));
    // With channels 2 and 3 d is -1, so equality gives 0 and the three-way operators give -1.
    ctx->accumulator = IntegerValue(opcode == kOpEq ? (d == 0 ? 1 : 0) : d);
    ReleaseValue(ctx, a);
    ReleaseValue(ctx, b);
    return 1;
}

// The slots are positional and must follow the field order of TypeMethodTable. ObjectIsOfType is
// given this table's address, so there must be just one instance of it. The blocks hold no other
// values, hence the slots with nothing to mark, relink or release.
const TypeMethodTable kSpriteRefMethods = {SpriteIlk,
                                           SpriteCallMethod,
                                           MethodNotHandled,
                                           DisposeSimpleObject,
                                           SpriteDescribe,
                                           SpriteToInteger,
                                           SpriteProperty,
                                           MethodNoTellBegin,
                                           MethodNoTellEnd,
                                           SpriteTellMessage,
                                           SpriteOperator,
                                           DotPropertyByProperty,
                                           MethodNoRelink,
                                           MethodNoMark,
                                           MethodNoReleaseContents,
                                           SweepReleaseObjectBlock,
                                           WriteVoid,
                                           nullptr};

// Laid out like the sprite table, except that a message told to a sound channel is not handled.
const TypeMethodTable kSoundChannelRefMethods = {
    SoundIlk,        SoundCallMethod,  MethodNotHandled,        DisposeSimpleObject,
    SoundDescribe,   SoundToInteger,   SoundProperty,           MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, SoundOperator,           DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};

int NewSpriteRef(ValueContext *ctx, int32_t channel, ScriptValue *out) {
    KvlHandle h = NewSimpleObject(ctx, &kSpriteRefMethods, sizeof(SpriteRefBlock));
    // Failure is only reported, not raised, and out stays untouched; the callers here choose the
    // error. The channel is not checked against the movie, so a reference to a missing channel can
    // be made. Numbers wrap to 16 bits: 65537 becomes 1 and 65531 becomes -5.
    if (h == nullptr) return 0;
    // Channels are 16-bit numbers.
    static_cast<SpriteRefBlock *>(KvlHandleData(h))->channel = static_cast<int16_t>(channel);
    *out = ObjectValue(h);
    return 1;
}

int NewSoundChannelRef(ValueContext *ctx, int32_t channel, ScriptValue *out) {
    KvlHandle h = NewSimpleObject(ctx, &kSoundChannelRefMethods, sizeof(SoundRefBlock));
    if (h == nullptr) return 0;
    static_cast<SoundRefBlock *>(KvlHandleData(h))->channel = static_cast<uint16_t>(channel);
    *out = ObjectValue(h);
    return 1;
}

int ValueIsSpriteRef(const ScriptValue *value, uint16_t *channel) {
    // The value type is tested first because only an object value holds a handle that can be
    // examined.
    if (value == nullptr || value->type != kValueObject || !ObjectIsOfType(ValueHandle(*value), &kSpriteRefMethods))
        return 0;
    // Callers that only want the type test may pass null. A negative channel comes out as its
    // unsigned 16-bit form and has to be cast back.
    if (channel != nullptr) *channel = static_cast<uint16_t>(SpriteChannelOf(ValueHandle(*value)));
    return 1;
}

int ValueIsSoundChannelRef(const ScriptValue *value, uint16_t *channel) {
    if (value == nullptr || value->type != kValueObject ||
        !ObjectIsOfType(ValueHandle(*value), &kSoundChannelRefMethods))
        return 0;
    if (channel != nullptr) *channel = static_cast<uint16_t>(SoundChannelOf(ValueHandle(*value)));
    return 1;
}

SoundFade SoundFadeSteps(int32_t volume, int32_t ticks) {
    // Raising both to at least 1 keeps the divisions below from dividing by zero.
    const int64_t v = std::max(volume, 1), t = std::max(ticks, 1);
    // A slow fade waits longer between steps of one level, and a fast one takes bigger steps each
    // tick. Volume 50 over 200 ticks gives an interval of 4 and a step of 1, so 68 ms and 257.
    // Volume 200 over 60 ticks gives an interval of 1 and a step of 3, so 17 ms and 771.
    const int64_t interval = std::max<int64_t>(t / v, 1);
    const int64_t step = std::max<int64_t>(interval * v / t, 1);
    SoundFade fade{};
    fade.ticks = static_cast<int32_t>(t);
    // The products are formed in 64 bits and capped, since a very long fade would overflow 32 bits
    // once multiplied by 17.
    fade.intervalMs = static_cast<int32_t>(std::min<int64_t>(interval * 17, INT32_MAX));
    fade.levelStep = static_cast<int32_t>(std::min<int64_t>(step * 257, INT32_MAX));
    return fade;
}

void SoundChannelFade(ExecContext *context, int32_t channel, int32_t ticks, int32_t fadeOut) {
    // The step size comes from the volume the channel is set to at this moment, for fades in both
    // directions.
    const SoundFade fade = SoundFadeSteps(GetSoundChannelVolume(context, channel), ticks);
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return;
    NormalizeSoundChannel(&channel);
    // The sound layer steps the level itself; the sign says which way.
    ApiSoundChannelFadeSteps(scope.movie, channel, fade.intervalMs, fadeOut ? -fade.levelStep : fade.levelStep);
}

// Returns 1 for each property it owns, even when the value was refused, so that the general code
// does not try it again; 0 passes the property on.
int SpecialSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    ValueContext *v = &context->values;
    switch (symbol) {
    case kSymMemberProp: {
        if (!isSet) {
            int32_t packed = 0;
            // The sprite keeps its member as a packed number under the castNum property; the
            // script gets a member object built from it.
            DispatchSpriteProperty(context, channel, 0, kSpritePropCastNum, &packed);
            ScriptValue object = NullValue();
            if (NewMemberRefObject(v, NormalizeMemberRef(context, packed), &object)) *value = object;
            else RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        int32_t packed = 0;
        ScriptMemberRef pair{};
        // Accepts a member reference, a member name or a plain number, in that order. If the name
        // lookup fails or the value is none of these, the sprite keeps its member.
        if (ValueIsMemberRef(value, &pair)) {
            packed = MemberRefFromPair(pair);
        } else if (ValueIsString(value->type)) {
            if (!GetMemberRefArg(context, value, LookUpAnyMemberName, &pair, 36)) return 1;
            packed = MemberRefFromPair(pair);
        } else if (!ValueToInteger(v, value, &packed)) {
            RaiseErrorWithValue(v, kRuntimeErrorCastMemberExpected, value->type, value->data);
            return 1;
        }
        DispatchSpriteProperty(context, channel, 1, kSpritePropCastNum, &packed);
        return 1;
    }
    case kSymRectProp: {
        if (!isSet) {
            RectRecord r{};
            GetSpriteRect(context, channel, &r);
            ScriptValue rect = NullValue();
            if (MakeRectValue(v, r, &rect)) *value = rect;
            else RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        RectRecord r{};
        // If the value does not convert to a rect, the sprite is not moved.
        if (ValueToRect(v, value, &r)) ConstrainSpriteToRect(context, channel, r);
        return 1;
    }
    case kSymCursor: return CursorProperty(context, channel, isSet, value);
    case kSymLoc: {
        if (!isSet) {
            PointRecord p{};
            GetSpriteLoc(context, channel, &p);
            ScriptValue point = NullValue();
            if (MakePointValue(v, p, &point)) *value = point;
            else RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        PointRecord p{};
        if (ValueToPoint(v, value, &p)) SetSpriteLoc(context, channel, p);
        return 1;
    }
    case kSymScriptInstanceList: {
        SpriteScope s;
        SpriteScriptEntry *entry = SpriteScopeOf(context, &s) ? SpriteScriptEntryOf(s.player, channel) : nullptr;
        if (!isSet) {
            // The list is created on first reading and stored in the entry, so the script receives
            // the channel's own list and what it adds there belongs to the channel. A newly stored
            // list has to be made known to TrackBehaviourRoots.
            if (entry != nullptr && entry->list == nullptr) {
                entry->list = NewListHandle(v);
                if (entry->list != nullptr) TrackBehaviourRoots(s.stage, s.player);
            }
            // A channel without an entry still answers with a list, but one that is attached to
            // nothing, so changes to it have no effect on the channel.
            if (entry == nullptr || entry->list == nullptr) {
                KvlHandle empty = NewListHandle(v);
                if (empty == nullptr) RaiseError(v, kRuntimeErrorOutOfMemory);
                else *value = ObjectValue(empty);
                return 1;
            }
            *value = ObjectValue(entry->list);
            // The entry keeps its own reference to the list, so the script needs a second one.
            RetainValue(v, value);
            return 1;
        }
        if (!IsLinearListKind(value)) {
            RaiseErrorWithValue(v, kRuntimeErrorListExpected, value->type, value->data);
            return 1;
        }
        // There is nowhere to store the list, so the assignment does nothing and raises no error.
        if (entry == nullptr) return 1;
        KvlHandle old = entry->list;
        ScriptValue kept = *value;
        // The new list is retained and stored before the old one is released. If a script assigns
        // the list that is already there, releasing first could destroy it.
        RetainValue(v, &kept);
        entry->list = ValueHandle(kept);
        TrackBehaviourRoots(s.stage, s.player);
        if (old != nullptr) ReleaseObjectBlock(v, old);
        NumberNewInstances(context, s, channel, entry->list);
        // The mask is derived from the instances in the list, so it has to be worked out again
        // whenever the list is replaced.
        entry->eventMask = CombinedEventMask(s.stage, entry->list);
        return 1;
    }
    default: return 0;
    }
}

int CursorSpecFromValue(ExecContext *context, const ScriptValue *value, CursorSpec *spec) {
    ValueContext *v = &context->values;
    *spec = CursorSpec{0, 0, 0, 0, 0};
    // Scripts name members by the movie's cast numbering; the cursor keeps
    // the engine's.
    const auto member = [context](ScriptMemberRef pair, uint16_t *castLib, uint16_t *number) {
        DefaultMemberCastLib(context, &pair);
        EngineHalves(context, pair.castLib, pair.member, castLib, number);
    };
    ScriptMemberRef pair{};
    int32_t n = 0;
    // Tested first, since a member reference is itself an object and the next test turns objects
    // away.
    if (ValueIsMemberRef(value, &pair)) {
        spec->number = kCursorSpecMember;
        member(pair, &spec->castLib, &spec->member);
        return 1;
    }
    // Objects are kept off the integer path even if they have an integer form, as sprite
    // references do.
    if (value->type != kValueObject && ValueToInteger(v, value, &n)) {
        spec->number = n;
        return 1;
    }
    KvlHandle list = nullptr;
    if (IsLinearListKind(value) && ValueToObjectHandle(value, &list)) {
        const int32_t count = ListCount(list);
        int32_t first = 0;
        // The first element is required, so a list that cannot supply an integer there is refused.
        // The elements are packed member numbers.
        if (!ListElementToInteger(v, list, 0, &first, 0)) return 0;
        spec->number = kCursorSpecMember;
        member(NormalizeMemberRef(context, first), &spec->castLib, &spec->member);
        // The mask is optional: if it is absent, zero or not convertible, its halves stay 0 and
        // the cursor is still accepted.
        int32_t mask = 0;
        if (count >= 2 && ListElementToInteger(v, list, 1, &mask, 1) && mask != 0)
            member(NormalizeMemberRef(context, mask), &spec->maskCastLib, &spec->maskMember);
        return 1;
    }
    RaiseErrorWithValue(v, kRuntimeErrorIntegerOrListExpected, value->type, value->data);
    return 0;
}

bool FillMethodCallRecord(ValueContext *ctx, SymbolId message, std::vector<ScriptValue> *args,
                          SnvAnnexCallRecord *record) {
    const int32_t count = BuiltinArgCount(ctx);
    // The first argument is the object the method is called on; without it there is no call to
    // describe.
    if (count < 1) return false;
    args->resize(static_cast<size_t>(count));
    // Plain copies that take no reference: the arguments still belong to the running call and must
    // not be released through the record. BuiltinArg counts from 1.
    for (int32_t i = 0; i < count; ++i) (*args)[static_cast<size_t>(i)] = *BuiltinArg(ctx, i + 1);
    *record = SnvAnnexCallRecord{};
    record->handler = message;
    // The result starts as void, so a callee that sets none still leaves something that can be
    // returned or released.
    const ScriptValue none = VoidValue();
    std::memcpy(&record->result, &none, sizeof none);
    record->argCount = count;
    record->args = reinterpret_cast<SnvValue *>(args->data());
    return true;
}

// Passing null brings back the behaviour lookup of BehaviourMethods.
void SetSpriteMethodDispatcher(SpriteMethodDispatcher dispatcher) { g_spriteMethods = dispatcher; }

uint32_t CallSpriteMethod(ExecContext *context, int32_t channel, SnvAnnexCallRecord *record) {
    return g_spriteMethods != nullptr ? g_spriteMethods(context, channel, record)
                                      : BehaviourMethods(context, channel, record);
}

void BuiltinSprite(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue *arg = BuiltinArg(v, 1);
    int32_t channel = 0;
    if (arg->type == kValueShortString || arg->type == kValueString) {
        // Sprites have no names of their own: every name is channel 1.
        channel = 1;
    } else if (!ValueToIntegerChecked(v, arg, &channel)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue made = NullValue();
    if (!NewSpriteRef(v, channel, &made)) RaiseError(v, kRuntimeErrorOutOfMemory);
    // A failed allocation has raised its error just before, so errorNumber alone decides whether
    // there is a reference to return.
    ReturnFromBuiltin(v, v->errorNumber != 0 ? nullptr : &made);
}

namespace {

// A reference's property as SpriteProperty answers it, integers only: its
// own spriteNum, then the names of the numbered codes (none of them a
// special property).
int32_t SpriteRefPropertyFast(ExecContext *context, int32_t channel, SymbolId property, int32_t isSet, int32_t value,
                              int32_t *out) {
    if (property == kSymSpriteNum) {
        // Declining sends the write to the full property path, where SpriteProperty raises the
        // cannot-set error.
        if (isSet) return 0;
        *out = channel;
        return 1;
    }
    return SpritePropertyFastByName(context, channel, property, isSet, value, out);
}

int32_t SpriteRefGetFast(ExecContext *context, int32_t channel, SymbolId property, int32_t *out) {
    return SpriteRefPropertyFast(context, channel, property, 0, 0, out);
}
int32_t SpriteRefSetFast(ExecContext *context, int32_t channel, SymbolId property, int32_t value) {
    // Passing null for out is fine for spriteNum, because a write is declined before out is used.
    return SpriteRefPropertyFast(context, channel, property, 1, value, nullptr);
}

// The locs have their own; every other name goes through the whole answer.
void SpriteRefAccessorsOf(SymbolId property, SpriteRefGetFn *get, SpriteRefSetFn *set) {
    // spriteNum is kept away from the loc lookup because SpriteRefPropertyFast answers it from the
    // reference itself.
    if (property != kSymSpriteNum && SpriteLocAccessorsOfName(property, get, set)) return;
    *get = SpriteRefGetFast;
    *set = SpriteRefSetFast;
}

} // namespace

void InstallSpriteReferenceFastPaths(void) {
    // The initializer is positional and must follow the field order of the structure.
    // BuiltinSprite goes in as a bare address, not as a typed function.
    SetSpriteFastPaths({SpritePropertyFastByCode, SpriteRefPropertyFast, reinterpret_cast<const void *>(&BuiltinSprite),
                        NewSpriteRef, SpriteRefAccessorsOf});
}

void BuiltinSound(ExecContext *context) {
    ValueContext *v = &context->values;
    int32_t channel = 0;
    // Strings get no special treatment here, unlike in BuiltinSprite: whatever is passed has to
    // convert to an integer.
    if (!ValueToIntegerChecked(v, BuiltinArg(v, 1), &channel)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue made = NullValue();
    if (!NewSoundChannelRef(v, channel, &made)) RaiseError(v, kRuntimeErrorOutOfMemory);
    ReturnFromBuiltin(v, v->errorNumber != 0 ? nullptr : &made);
}

SnvResult ServiceValueToSpriteChannel(ValueContext *ctx, const ScriptValue *value, uint16_t *out) {
    // On a mismatch out is not written, so the caller must look at the result before using it.
    if (!ValueIsSpriteRef(value, out)) return ServiceFail(ctx, SNV_E_SPRITE_EXPECTED, value);
    return 0;
}

SnvResult ServiceValueToSoundChannel(ValueContext *ctx, const ScriptValue *value, uint16_t *out) {
    if (!ValueIsSoundChannelRef(value, out)) return ServiceFail(ctx, SNV_E_SOUND_EXPECTED, value);
    return 0;
}

SnvResult ServiceSpriteChannelToValue(ValueContext *ctx, int32_t channel, ScriptValue *out) {
    *out = NullValue();
    // out was cleared beforehand because NewSpriteRef does not touch it on failure, so the caller
    // finds a null value then.
    return NewSpriteRef(ctx, channel, out) ? 0 : SNV_E_OUT_OF_MEMORY;
}

SnvResult ServiceSoundChannelToValue(ValueContext *ctx, int32_t channel, ScriptValue *out) {
    *out = NullValue();
    return NewSoundChannelRef(ctx, channel, out) ? 0 : SNV_E_BAD_ARGUMENT;
}
