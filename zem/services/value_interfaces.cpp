/*
 * Turns calls made through tables of function pointers into calls on the engine's value, list,
 * reference, media and dialog services. Most slots look up the current context, open an error
 * guard, pass their arguments on as the engine's own types and return the service's code
 * unchanged; others work on the current player, movie or session, or need no lookup here. No
 * lookup is kept between calls, so each one sees what is current at that moment. Several tables
 * list the same function, so a change to its body reaches all of them. Of the slot functions
 * defined here, only the message-window pair uses self, to reach the player's data and a possible
 * replacement window.
 */
#include "zem/services/value_interfaces.h"

#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "parlo/engine/engine_state.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/media_value.h"
#include "parlo/values/value_services.h"
#include "zem/component/engine_classes.h"
#include "zem/component/notifications.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/platform_callbacks.h"
#include "zem/services/player_media_services.h"
#include "zem/services/score_objects.h"

#include "snvapi.h"

// The V casts below reinterpret the caller's memory in place, with no conversion, so both value
// structs must agree. A change to either one that moves data or alters the size stops the build
// here rather than corrupting values at run time.
static_assert(sizeof(SnvValue) == sizeof(ScriptValue) && offsetof(SnvValue, data) == offsetof(ScriptValue, data),
              "one value layout");
// P and R depend on this in the same way. Only the sizes are compared, so reordering fields of
// equal size would pass this check and still swap coordinates.
static_assert(sizeof(SnvPointRecord) == sizeof(PointRecord) && sizeof(SnvRectRecord) == sizeof(RectRecord),
              "one record layout");
// Media blocks cross the interface as bare handles, so both sides must skip the same number of
// header bytes.
static_assert(SNV_MEDIA_BLOCK_HEADER == kMediaHeaderSize, "one media block layout");

// The result points into the ExecContext itself and is not a copy, so it must not be freed or kept
// beyond the call that asked for it.
ValueContext *AnnexServiceContext(void) {
    // Set to null first, so that a lookup which writes nothing reads as "no context" below.
    ExecContext *context = nullptr;
    FindCurrentContext(nullptr, nullptr, &context, nullptr, nullptr, nullptr, nullptr);
    return context != nullptr ? &context->values : nullptr;
}

namespace {

// These overloads only change the pointer's type. A service given V(out) therefore writes straight
// into the caller's value, and the const forms keep an input read-only on the engine's side.
ScriptValue *V(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }
const ScriptValue *V(const SnvValue *v) { return reinterpret_cast<const ScriptValue *>(v); }
PointRecord *P(SnvPointRecord *p) { return reinterpret_cast<PointRecord *>(p); }
const PointRecord *P(const SnvPointRecord *p) { return reinterpret_cast<const PointRecord *>(p); }
RectRecord *R(SnvRectRecord *r) { return reinterpret_cast<RectRecord *>(r); }
const RectRecord *R(const SnvRectRecord *r) { return reinterpret_cast<const RectRecord *>(r); }

// Every slot: the context, the service under an error guard, its result.
#define SERVICE(call)                                                                                                  \
    ValueContext *ctx = AnnexServiceContext();                                                                         \
    if (ctx == nullptr) return SNV_E_NO_MOVIE;                                                                         \
    ScriptErrorGuard guard(ctx);                                                                                       \
    return call

// Shared body of the five print slots. The context is tested before the format, so a null format
// with no context gives SNV_E_NO_MOVIE, not SNV_E_BAD_ARGUMENT. The code reports only these two
// conditions: once printing has been attempted the answer is SNV_OK.
SnvResult Print(const char *format, std::initializer_list<FormatArg> args) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    if (format == nullptr) return SNV_E_BAD_ARGUMENT;
    ScriptErrorGuard guard(ctx);
    PrintToMessageWindow(ctx, format, args);
    return SNV_OK;
}
SnvResult Print0(void *, const char *f) { return Print(f, {}); }
// Each argument arrives as a pointer-sized word and is wrapped as a pointer. Nothing here checks
// it against the format, so the caller must supply as many words, of the right kinds, as its
// directives use.
SnvResult Print1(void *, const char *f, uintptr_t a) { return Print(f, {FormatArg(reinterpret_cast<void *>(a))}); }
SnvResult Print2(void *, const char *f, uintptr_t a, uintptr_t b) {
    return Print(f, {FormatArg(reinterpret_cast<void *>(a)), FormatArg(reinterpret_cast<void *>(b))});
}
SnvResult Print3(void *, const char *f, uintptr_t a, uintptr_t b, uintptr_t c) {
    return Print(f, {FormatArg(reinterpret_cast<void *>(a)), FormatArg(reinterpret_cast<void *>(b)),
                     FormatArg(reinterpret_cast<void *>(c))});
}
SnvResult Print4(void *, const char *f, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    return Print(f, {FormatArg(reinterpret_cast<void *>(a)), FormatArg(reinterpret_cast<void *>(b)),
                     FormatArg(reinterpret_cast<void *>(c)), FormatArg(reinterpret_cast<void *>(d))});
}

// SERVICE declares ctx and guard and then returns, so it has to be the last statement of a body
// and can stand only once in a scope. The call is evaluated while the guard is alive, and its
// result is fixed before the guard's destructor runs. Its arguments may name ctx although no such
// variable is visible in the function.
SnvResult SymbolOfText(void *, const char *text, SnvSymbol *out) { SERVICE(PluginSymbolOfCString(ctx, text, out)); }
// Reads the symbol's text without a context lookup or guard, so it does not answer SNV_E_NO_MOVIE
// itself, unlike SymbolOfText.
SnvResult SymbolText(void *, SnvSymbol symbol, char *buffer, uint32_t size) {
    return PluginSymbolTextToBuffer(symbol, buffer, size);
}
// The type comes back only through out. With a non-null out the code is SNV_OK whatever type is
// written, so the code says nothing about the value.
SnvResult ValueType(void *, const SnvValue *value, int32_t *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    // An object's type is its ilk, which a plug-in may fail to give: that
    // failure is no error of the Annex's call.
    ScriptErrorGuard guard(ctx);
    *out = ServiceValueTypeOf(ctx, V(value));
    return SNV_OK;
}
SnvResult Retain(void *, SnvValue *value) { SERVICE(PluginRetainValue(ctx, V(value))); }
SnvResult Release(void *, SnvValue *value) { SERVICE(PluginReleaseValue(ctx, V(value))); }
SnvResult ToInteger(void *, const SnvValue *value, int32_t *out) { SERVICE(ServiceValueToInteger(ctx, V(value), out)); }
SnvResult ToSymbol(void *, const SnvValue *value, SnvSymbol *out) { SERVICE(ServiceValueToSymbol(ctx, V(value), out)); }
SnvResult ToDouble(void *, const SnvValue *value, double *out) { SERVICE(ServiceValueToFloat(ctx, V(value), out)); }
SnvResult StringLength(void *, const SnvValue *value, int32_t *out) {
    SERVICE(ServiceStringLength(ctx, V(value), out));
}
// Fills the caller's own buffer, with size passed on as its limit; LockString instead hands back a
// pointer to text, with UnlockString as its counterpart.
SnvResult StringToBuffer(void *, const SnvValue *value, char *buffer, uint32_t size) {
    SERVICE(ServiceStringToBuffer(ctx, V(value), buffer, size));
}
SnvResult LockString(void *, const SnvValue *value, const char **out) {
    SERVICE(ServiceStringLock(ctx, V(value), out));
}
SnvResult UnlockString(void *, const SnvValue *value) { SERVICE(ServiceStringUnlock(ctx, V(value))); }
SnvResult ToPoint(void *, const SnvValue *value, SnvPointRecord *out) {
    SERVICE(ServiceValueToPoint(ctx, V(value), P(out)));
}
SnvResult ToRect(void *, const SnvValue *value, SnvRectRecord *out) {
    SERVICE(ServiceValueToRect(ctx, V(value), R(out)));
}
SnvResult MakeInteger(void *, int32_t n, SnvValue *out) { SERVICE(ServiceMakeInteger(ctx, n, V(out))); }
SnvResult MakeSymbol(void *, SnvSymbol symbol, SnvValue *out) { SERVICE(ServiceMakeSymbol(ctx, symbol, V(out))); }
SnvResult MakeFloat(void *, double x, SnvValue *out) { SERVICE(ServiceMakeFloat(ctx, x, V(out))); }
SnvResult MakeString(void *, const char *text, SnvValue *out) { SERVICE(ServiceMakeString(ctx, text, V(out))); }
// The handle arrives untyped and the cast checks nothing: anything other than a KvlHandle would be
// misread by the service.
SnvResult MakeStringFromHandle(void *, void *handle, SnvValue *out) {
    SERVICE(ServiceMakeStringFromHandle(ctx, static_cast<KvlHandle>(handle), V(out)));
}
SnvResult MakePoint(void *, const SnvPointRecord *p, SnvValue *out) { SERVICE(ServiceMakePoint(ctx, P(p), V(out))); }
SnvResult MakeRect(void *, const SnvRectRecord *r, SnvValue *out) { SERVICE(ServiceMakeRect(ctx, R(r), V(out))); }
// The image-access object over a surface record an Annex was given, as the
// export makes it: the record's access stays the Annex's to end.
SnvResult MakeImageAccess(void *, const void *surface, void **out) { return ApiNewImageAccess(surface, out); }

SnvResult Unsupported(void *) { return SNV_E_METHOD_UNDEFINED; }
// Stands in the fifth of the eleven unsupported places, where the answer is all bits set instead
// of SNV_E_METHOD_UNDEFINED. The two are not interchangeable for a caller that compares the code.
SnvResult UnsupportedMinusOne(void *) { return 0xFFFFFFFFu; }

// Dialogs over the stage: none can be shown here, and the answer is the
// one a dialog that could not be made gives. The notices go to the host.
EngineMovie *CurrentEngineMovie() {
    MovieRecord *record = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
    // Null stands for two cases, no current record and a record without a movie. The dialog slots
    // pass it on without telling them apart.
    return record != nullptr ? record->movie : nullptr;
}
// The same call as RunDialogParam with the parameter fixed at 0, so the two slots must stay in
// step.
SnvResult RunDialog(void *, void *module, const char *name, void *procedure) {
    return static_cast<SnvResult>(RunModalDialog(CurrentEngineMovie(), module, name, procedure, 0));
}
SnvResult RunDialogParam(void *, void *module, const char *name, void *procedure, intptr_t param) {
    return static_cast<SnvResult>(RunModalDialog(CurrentEngineMovie(), module, name, procedure, param));
}
// Tells the host that a dialog is about to open; DialogClosed sends the matching notice
// afterwards. Both go to the current owner, looked up afresh each time, and return the host call's
// code.
SnvResult DialogOpening(void *) { return CallHostPrepareDialog(CurrentOwner(), 0); }
SnvResult DialogClosed(void *) { return CallHostUnprepareDialog(CurrentOwner(), 0); }
SnvResult ModuleAndWindow(void *, void **module, void **window) {
    return GetHostWindowHandles(CurrentEngineMovie(), module, window);
}
// Colours through the current movie's stage colour table (zem/player_media_services).
ScorePlayer *CurrentPlayer() {
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return player;
}
// Works on the player, not on a value context, so no guard is opened. A missing player is passed
// on as null and the answer is left to the conversion.
SnvResult PaletteIndexOf(void *, uint32_t rgb, int32_t *index) {
    return RGBToPaletteIndex(CurrentPlayer(), rgb, index);
}
SnvResult ColorOfIndex(void *, int32_t index, uint32_t *rgb) { return PaletteIndexToRGB(CurrentPlayer(), index, rgb); }

#define UNSUPPORTED_ELEVEN                                                                                             \
    {                                                                                                                  \
        Unsupported, Unsupported, Unsupported, Unsupported, UnsupportedMinusOne, Unsupported, Unsupported,             \
            Unsupported, Unsupported, Unsupported, Unsupported                                                         \
    }

// ---- lists ------------------------------------------------------------------------------

SnvResult NewList(void *, SnvValue *out) { SERVICE(ServiceNewList(ctx, V(out))); }
SnvResult Append(void *, SnvValue *list, const SnvValue *value) { SERVICE(ServiceListAppend(ctx, V(list), V(value))); }
SnvResult Count(void *, SnvValue *list, int32_t *out) { SERVICE(ServiceListCount(ctx, V(list), out)); }
// The index n is handed on as given, here and in SetAt and GetPropAt. No base is added or removed
// in this layer, so any shift must not be introduced in one of them alone.
SnvResult GetAt(void *, SnvValue *list, int32_t n, SnvValue *out) {
    SERVICE(PluginListGetAtChecked(ctx, V(list), n, V(out)));
}
SnvResult SetAt(void *, SnvValue *list, int32_t n, const SnvValue *value) {
    SERVICE(PluginListSetAt(ctx, V(list), n, V(value)));
}
// Property lists have their own calls, keyed by symbol, but travel in the same SnvValue type as
// plain lists. The compiler cannot catch one being passed for the other.
SnvResult NewPropList(void *, SnvValue *out) { SERVICE(PluginNewPropList(ctx, V(out))); }
SnvResult AddProp(void *, SnvValue *list, SnvSymbol prop, const SnvValue *value) {
    SERVICE(PluginPropListAddProp(ctx, V(list), prop, V(value)));
}
SnvResult GetProp(void *, SnvValue *list, SnvSymbol prop, SnvValue *out) {
    SERVICE(PluginPropListGetProp(ctx, V(list), prop, V(out)));
}
SnvResult SetProp(void *, SnvValue *list, SnvSymbol prop, const SnvValue *value) {
    SERVICE(PluginPropListSetProp(ctx, V(list), prop, V(value)));
}
SnvResult GetPropAt(void *, SnvValue *list, int32_t n, SnvValue *out) {
    SERVICE(PluginPropListGetPropAt(ctx, V(list), n, V(out)));
}

// ---- member and player references ------------------------------------------------------------

// A member value's pair word (cast library in the low half) split into its
// sign-extended halves. The palette mark, cast library -1, is refused even
// though the conversion itself succeeded.
SnvResult MemberRecordOf(ValueContext *ctx, const SnvValue *value, SnvMemberRefRecord *out) {
    // Runs inside ToMemberRef's guard, which is why it takes the context as a parameter and opens
    // none itself. On each failing path out keeps what it held.
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    uint32_t word = 0;
    SnvResult r = ServiceValueToMemberRef(ctx, V(value), &word);
    if (r != SNV_OK) return r;
    // The cast to 16 bits must come before widening, or the sign is lost. A word of 0x00050002
    // gives cast library 2 and member 5; a low half of 0xFFFF gives -1, not 65535, and is caught
    // by the next test.
    const int32_t castLib = static_cast<int16_t>(word & 0xFFFFu);
    if (castLib == -1) return SNV_E_BAD_ARGUMENT;
    *out = {castLib, static_cast<int16_t>(word >> 16)};
    return SNV_OK;
}
SnvResult ToMemberRef(void *, const SnvValue *value, SnvMemberRefRecord *out) {
    SERVICE(MemberRecordOf(ctx, value, out));
}
// The low 16 bits of each word make the pair again.
SnvResult MakeMember(void *, const SnvMemberRefRecord *ref, SnvValue *out) {
    // Both pointers are tested before the lookup because ref is read to build the pair ahead of
    // SERVICE.
    if (ref == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    // Narrowing drops the upper bits without complaint: -1 becomes 0xFFFF, which ToMemberRef would
    // read as -1 again, but 65537 becomes 1. Callers have to keep both numbers within 16 bits.
    const ScriptMemberRef pair{static_cast<uint16_t>(ref->castLib), static_cast<uint16_t>(ref->member)};
    SERVICE(ServiceMemberRefToValue(ctx, pair, V(out)));
}

// Only fills in the descriptor, with its third word set to 0. The data pointer is stored as it is,
// not copied, and whatever the descriptor held before is overwritten without being released, so a
// descriptor in use should go through ReleaseMedia first.
SnvResult FillMedia(void *, SnvMediaDescriptor *media, SnvSymbol type, SnvSymbol format, void *data, uintptr_t word1,
                    uintptr_t word2) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    *media = {type, format, data, {word1, word2, 0}};
    return SNV_OK;
}
SnvResult ReleaseMedia(void *, SnvMediaDescriptor *media) { return ReleaseMediaData(media); }

// Null when no session is current. The callers below pass that on as it is; for NewScoreAccess it
// is a valid case, as noted there.
EngineSession *CurrentSession() {
    EngineSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &session, nullptr, nullptr);
    return session;
}
// With no movie: the object edits in its session (or, made without one, in
// the session current when its edit opens), as one an Annex made itself.
SnvResult NewScoreAccess(void *, void **out) {
    return NewScoreAccessObject(nullptr, CurrentSession(), nullptr, false, out);
}
// The registration is made in the session current now. UnregisterKind looks the session up again,
// so it must run while that same session is current to reach the same registration.
SnvResult RegisterKind(void *, void *client, int32_t kind, void *filter) {
    if (client == nullptr) return SNV_E_BAD_ARGUMENT;
    // Kind precedes client in this call, the reverse of the slot's own order.
    return RegisterNotificationKind(CurrentSession(), kind, client, filter);
}
SnvResult UnregisterKind(void *, void *client, int32_t kind) {
    return UnregisterNotificationKind(CurrentSession(), kind, client);
}

// A reference value's 16-bit number through its service.
SnvResult Number16(SnvResult (*service)(ValueContext *, const ScriptValue *, uint16_t *), const SnvValue *value,
                   int16_t *out) {
    // Tested first, so a null out gives SNV_E_BAD_ARGUMENT even when there is no context.
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    uint16_t n = 0;
    SnvResult r = service(ctx, V(value), &n);
    // The service's unsigned number is read as signed, so 0xFFFF comes out as -1 and 3 stays 3. On
    // failure out is left untouched, and the caller must look at the code before using it.
    if (r == SNV_OK) *out = static_cast<int16_t>(n);
    return r;
}
SnvResult SpriteToChannel(void *, const SnvValue *value, int16_t *channel) {
    return Number16(ServiceValueToSpriteChannel, value, channel);
}
SnvResult CastLibToNumber(void *, const SnvValue *value, int16_t *number) {
    return Number16(ServiceValueToCastLib, value, number);
}
SnvResult SoundToChannel(void *, const SnvValue *value, int16_t *channel) {
    return Number16(ServiceValueToSoundChannel, value, channel);
}
// Takes a 32-bit channel although SpriteToChannel returns 16 bits. The number is passed on
// unnarrowed, so judging its range is left to the service. MakeCastLib and MakeSound follow the
// same pattern.
SnvResult MakeSprite(void *, int32_t channel, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SERVICE(ServiceSpriteChannelToValue(ctx, channel, V(out)));
}
SnvResult MakeCastLib(void *, int32_t number, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SERVICE(ServiceCastLibToValue(ctx, number, V(out)));
}
SnvResult MakeSound(void *, int32_t channel, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SERVICE(ServiceSoundChannelToValue(ctx, channel, V(out)));
}

// ---- media values, colours and dates -----------------------------------------------------------

// The value's own block or handle, through its service.
SnvResult HandleOf(SnvResult (*service)(ValueContext *, const ScriptValue *, KvlHandle *), const SnvValue *value,
                   void **out) {
    // Same order of checks as Number16: a null out is refused before the context is looked up.
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    KvlHandle h = nullptr;
    SnvResult r = service(ctx, V(value), &h);
    // Hands over the handle the service gave, with no copy made here, so the caller shares it with
    // the value and must not dispose of it as its own. A failure leaves out unchanged.
    if (r == SNV_OK) *out = h;
    return r;
}
SnvResult MediaToBlock(void *, const SnvValue *value, void **block) {
    return HandleOf(ServiceValueToMedia, value, block);
}
SnvResult PictureToHandle(void *, const SnvValue *value, void **handle) {
    return HandleOf(ServiceValueToPicture, value, handle);
}
// The reverse of MediaToBlock. The untyped pointer must really be a KvlHandle, since the cast
// cannot tell a media block from a picture handle; MakePicture has the same precondition.
SnvResult MakeMedia(void *, void *block, SnvValue *out) {
    SERVICE(ServiceMakeMedia(ctx, static_cast<KvlHandle>(block), V(out)));
}
SnvResult MakePicture(void *, void *handle, SnvValue *out) {
    SERVICE(ServiceMakePicture(ctx, static_cast<KvlHandle>(handle), V(out)));
}

// The colour travels as one packed 32-bit word in both directions, and NewColor takes the same
// form back. Neither looks at a palette, unlike the two palette slots in the same table.
SnvResult ColorWordOf(void *, const SnvValue *value, uint32_t *color) {
    SERVICE(ServiceValueToColor(ctx, V(value), color));
}
SnvResult NewColor(void *, uint32_t color, SnvValue *out) { SERVICE(ServiceMakeColor(ctx, color, V(out))); }

// The seconds enter as an unsigned low word and a signed high word, while SecondsOf returns one
// signed 64-bit number. A caller making a date from that number has to split it first.
SnvResult NewDate(void *, uint32_t low, int32_t high, SnvValue *out) {
    SERVICE(MakeDateFromSeconds(ctx, low, high, V(out)));
}
SnvResult SecondsOf(void *, const SnvValue *value, int64_t *seconds) { SERVICE(DateToSeconds(ctx, V(value), seconds)); }

// ---- the message window -------------------------------------------------------------------

// Plain text in pieces of at most 255 characters; a '%' is no directive.
SnvResult PrintText(void *self, const char *text, int32_t length, int slot) {
    // The interface pointer leads back to the player that owns it, whose data holds the
    // replacement window, if one is set.
    SnvInstance *player = InterfaceOwner(self);
    void *redirect = PlayerData(player)->interfaces[3];
    // A replacement takes over completely: it is asked before length, text and context are
    // checked, so it receives even an empty or null text, and its code is returned as it is. It is
    // called with itself as self, not with the player's interface.
    if (redirect != nullptr) {
        auto *window = static_cast<SnvUnknown *>(redirect);
        auto *m = reinterpret_cast<const SnvMessageWindowMethods *>(window->methods);
        return slot == 3 ? m->print(window, text, length) : m->printLine(window, text, length);
    }
    // Comes before the null test, so a null text with length 0 succeeds and prints nothing.
    if (length <= 0) return SNV_OK;
    if (text == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    // A length of 600 gives pieces of 255, 255 and 90 characters, starting at 0, 255 and 510. The
    // limit is what one length byte can hold.
    for (int32_t at = 0; at < length; at += 255) {
        uint8_t piece[262];
        int32_t n = length - at < 255 ? length - at : 255;
        // The piece is a length-prefixed string: the count in byte 0, the characters from byte 1,
        // then a closing zero. The largest takes 1 + 255 + 1 = 257 bytes, which fits the 262
        // reserved.
        piece[0] = static_cast<uint8_t>(n);
        std::memcpy(piece + 1, text + at, static_cast<size_t>(n));
        piece[n + 1] = 0;
        // The text goes in as an argument, not as the format, which is what keeps a '%' in it
        // literal. The argument is passed as const uint8_t *, not as the void * the print slots
        // use, so that FormatArg sees the length-prefixed form.
        PrintToMessageWindow(ctx, "%p", {FormatArg(static_cast<const uint8_t *>(piece))});
    }
    return SNV_OK;
}
// ---- property and object references --------------------------------------------------------

SnvResult PropRefToInterface(void *, const SnvValue *value, void **iface) {
    if (iface == nullptr) return SNV_E_BAD_ARGUMENT;
    // Reading a reference back takes no context, so this slot opens no guard and can be answered
    // without a movie. Making one, in MakePropRef, needs both.
    return PluginValueToAssetPropRef(V(value), reinterpret_cast<SnvUnknown **>(iface));
}
SnvResult MakePropRef(void *, void *iface, SnvValue *out) {
    SERVICE(PluginMakeAssetPropRef(ctx, static_cast<SnvUnknown *>(iface), V(out)));
}
SnvResult ObjectRefToInterface(void *, const SnvValue *value, void **iface) {
    // The out pointer is checked here, before the untyped pointer is reinterpreted as an interface
    // pointer's address.
    if (iface == nullptr) return SNV_E_BAD_ARGUMENT;
    return PluginValueToObjectRef(V(value), reinterpret_cast<SnvUnknown **>(iface));
}
SnvResult MakeObjectRef(void *, void *iface, SnvValue *out) {
    SERVICE(PluginMakeObjectRef(ctx, static_cast<SnvUnknown *>(iface), V(out)));
}
SnvResult IsObjectRef(void *, const SnvValue *value, int32_t *yes) {
    if (yes == nullptr) return SNV_E_BAD_ARGUMENT;
    *yes = PluginIsObjectRef(V(value));
    return SNV_OK;
}

// The 3 and 4 are the places of print and printLine in the message-window table, after the three
// shared entries. PrintText uses the number only to choose the method of a replacement window.
SnvResult PrintPlain(void *self, const char *text, int32_t length) { return PrintText(self, text, length, 3); }
SnvResult PrintPlainLine(void *self, const char *text, int32_t length) { return PrintText(self, text, length, 4); }

} // namespace

// Callers reach a slot by its position, so entries must not be moved, removed or inserted. The
// compiler would not notice a swap of two with the same signature, such as Retain and Release.
// Counting from 0, the prints begin at 3, the eleven unsupported places fill 30 to 40, and
// RunDialog follows at 41.
const SnvScriptValueServicesMethods kScriptValueServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    Print0,
    Print1,
    Print2,
    Print3,
    Print4,
    SymbolOfText,
    SymbolText,
    ValueType,
    Retain,
    Release,
    ToInteger,
    ToSymbol,
    ToDouble,
    StringLength,
    StringToBuffer,
    LockString,
    UnlockString,
    ToPoint,
    ToRect,
    MakeInteger,
    MakeSymbol,
    MakeFloat,
    MakeString,
    MakeStringFromHandle,
    MakePoint,
    MakeRect,
    MakeImageAccess,
    UNSUPPORTED_ELEVEN,
    RunDialog,
    ModuleAndWindow,
    PaletteIndexOf,
    ColorOfIndex,
    RunDialogParam,
    DialogOpening,
    DialogClosed,
};

// Here the image and palette slots follow the prints directly, so their positions differ from
// those in the table above: PaletteIndexOf is 9 here and 43 there.
const PrintServicesMethods kPrintServicesTable = {
    SharedQueryInterface, SharedAddRef,   SharedRelease, Print0, Print1, Print2, Print3, Print4,
    MakeImageAccess,      PaletteIndexOf, ColorOfIndex};

// Holds the value slots of the large table, from SymbolOfText to MakeRect in the same order,
// without the prints. Each therefore sits five places earlier: ToInteger is 8 here and 13 there.
const SnvValueServicesMethods kValueServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    SymbolOfText,
    SymbolText,
    ValueType,
    Retain,
    Release,
    ToInteger,
    ToSymbol,
    ToDouble,
    StringLength,
    StringToBuffer,
    LockString,
    UnlockString,
    ToPoint,
    ToRect,
    MakeInteger,
    MakeSymbol,
    MakeFloat,
    MakeString,
    MakeStringFromHandle,
    MakePoint,
    MakeRect,
};

// The macro supplies its own braces because it fills an array member. Its eleven entries must
// match that array's size: one fewer would leave a null function pointer at the end.
const ScriptStubMethods kScriptStubServicesTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                    UNSUPPORTED_ELEVEN};

const SnvListServicesMethods kListServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, NewList, Append,   Count, GetAt, SetAt,
    NewPropList,          AddProp,      GetProp,       SetProp, GetPropAt};

// The order is not simply that of the names: ModuleAndWindow stands between the two ways of
// running a dialog, as it does in the large table.
const SnvDialogServicesMethods kDialogServicesTable = {
    SharedQueryInterface, SharedAddRef,   SharedRelease, RunDialog,
    ModuleAndWindow,      RunDialogParam, DialogOpening, DialogClosed};

// Mixes member references with media descriptors, score access and notifications, which draw on
// different state: the first need a value context, the last two the session, and filling a
// descriptor needs neither.
const SnvMemberRefServicesMethods kMemberRefServicesTable = {
    SharedQueryInterface, SharedAddRef,   SharedRelease, ToMemberRef,   MakeMember, FillMedia,
    ReleaseMedia,         NewScoreAccess, RegisterKind,  UnregisterKind};

// ToMemberRef and MakeMember are the same functions as in the member table, so the refusal of cast
// library -1 holds here too.
const SnvPlayerRefServicesMethods kPlayerRefServicesTable = {
    SharedQueryInterface, SharedAddRef,    SharedRelease, ToMemberRef,    MakeMember, SpriteToChannel,
    MakeSprite,           CastLibToNumber, MakeCastLib,   SoundToChannel, MakeSound};

const SnvMediaValueServicesMethods kMediaValueServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, MediaToBlock, MakeMedia, PictureToHandle, MakePicture};

// The first two slots convert colour values under a guard; the palette pair goes through the
// current player and opens none.
const SnvColorServicesMethods kColorServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, ColorWordOf, NewColor, PaletteIndexOf, ColorOfIndex};

const SnvDateServicesMethods kDateServicesTable = {SharedQueryInterface, SharedAddRef, SharedRelease, NewDate,
                                                   SecondsOf};

// The replacement window tested for in PrintText is called through this same table type, so a
// change of layout affects both directions.
const SnvMessageWindowMethods kMessageWindowTable = {SharedQueryInterface, SharedAddRef, SharedRelease, PrintPlain,
                                                     PrintPlainLine};

const SnvAssetPropRefServicesMethods kAssetPropRefServicesTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                                   PropRefToInterface, MakePropRef};
// One slot longer than the property table: only object references have a test that answers yes or
// no without handing out an interface.
const SnvObjectRefServicesMethods kObjectRefServicesTable = {SharedQueryInterface, SharedAddRef,  SharedRelease,
                                                             ObjectRefToInterface, MakeObjectRef, IsObjectRef};
