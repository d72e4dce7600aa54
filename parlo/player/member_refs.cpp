/*
 * Gives scripts their cast library, member and actor objects, and the built-ins and value services
 * that make and unpack them. A reference object holds numbers and no pointer to a member, so the
 * movie is looked up anew for each property or method. A property or message enters through the
 * object's method table; for a member it is tried here first and then passed on to the member
 * property and member method layers. Handlers return 1 when they dealt with a request, even by
 * raising an error, and 0 to say it is not theirs. Pairs travel in two packings with opposite
 * halves, one for scripts and one for the movie, and mixing them up names another member.
 */
#include "parlo/player/member_refs.h"

#include <cstring>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/field_refs.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/member_methods.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_props.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/player_annex_hooks.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/player/system_props.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"

#include "platform/filespec.h"
#include "platform/resources.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// Incoming messages and property names are compared with these numbers directly, so each must
// equal the id the symbol table gives that name. The list is unsorted; look for a number before
// adding it under a second name.
enum : SymbolId {
    kSymEmpty = 44,
    kSymLocV = 82,
    kSymLocH = 83,
    kSymWidth = 72,
    kSymHeight = 73,
    kSymMember = 88,
    kSymCastLibIlk = 104,
    kSymScriptIlk = 123,
    kSymSymbol = 140,
    kSymNumber = 170,
    kSymNothing = 171,
    kSymRect = 188,
    kSymGetaProp = 213,
    kSymSetaProp = 220,
    kSymActorIlk = 255,
    kSymFileName = 252,
    kSymName = 259,
    kSymType = 313,
    kSymCastNum = 349,
    kSymForeColor = 350,
    kSymBackColor = 351,
    kSymStretch = 353,
    kSymInk = 354,
    kSymMouseUp = 57,
    kSymMouseDown = 58,
    kSymSelection = 423,
    kSymFindEmpty = 490,
    kSymTrails = 472,
    kSymLoc = 493,
    kSymCastType = 503,
    kSymCollectChangeRects = 543,
    kSymUpdateRect = 544,
    kSymStepFrame = 545,
    kSymMouseTrack = 546,
    kSymHitTest = 547,
    kSymPreloadMode = 584,
    kSymSave = 585,
    kSymImage = 626,
    kSymMemberNum = 697,
    kSymCastLibNum = 698,
    kSymDuplicate = 228,
    kSymPuppetTransition = 463,
    kSymPreload = 466,
    kSymUnload = 470,
    kSymCopyToClipboard = 486,
    kSymPasteClipboardInto = 487,
    kSymMove = 488,
    kSymImportFileInto = 489,
    kSymErase = 512,
    kSymDither = 829,
    kSymTrimWhiteSpace = 875,
    kSymLinked = 897,
    kSymSetContentsBeforeMessage = 92,
    kSymSetContentsAfterMessage = 93,
    kSymPrependMessage = 202,
    kSymAppendMessage = 206,
};
// Result codes passed between the layers, not runtime error numbers: ZemResultToError turns such a
// code into a number fit for RaiseErrorWithValue.
enum : uint32_t {
    kNotHandledHere = SNV_E_PROPERTY_NOT_HERE,
    kCannotSetHere = SNV_E_PROPERTY_READ_ONLY,
    kMethodNotHandled = SNV_E_HANDLER_UNDEFINED,
};
// Runtime error numbers as scripts see them, given to the Raise functions as they are, without
// ZemResultToError.
constexpr int32_t kErrCastNotFound = 72;
constexpr int32_t kErrMemberNotFound = 35;
constexpr int32_t kErrTransitionExpected = 93;
constexpr int32_t kErrScriptMemberNotFound = 67;
// Marks a pair that stands for a built-in palette: its member half then holds a negative palette
// id cut to 16 bits, so id -3 is kept as 65533.
constexpr uint16_t kPaletteCastLib = 0xFFFF;

struct CastLibRefBlock {
    ObjectHeader header;
    int16_t number;
};
// The pair is stored as it was given, with no check that the member exists. A reference may name
// an empty slot or outlive its member, which is why the methods test IsValidMemberRef at the time
// of use.
struct MemberRefBlock {
    ObjectHeader header;
    ScriptMemberRef pair;
};
// Rects as the engine keeps them: top, left, bottom, right.
struct ActorBlock {
    ObjectHeader header;
    uint8_t type;
    uint8_t flags; // bits 0-5 ink, bit 6 trails, bit 7 stretch
    ScriptMemberRef member;
    uint8_t foreColor, backColor;
    int32_t locH, locV, width, height;
    // The hit test and updateRect work from rect; collectChangeRects copies it to oldRect when it
    // clears the changed flag.
    RectRecord oldRect, rect;
    // Raised by property sets that go through and cleared by collectChangeRects. A new actor
    // starts with it raised.
    int32_t changed;
};

// Undoes &context->values. The cast holds because the ValueContext stands at the very start of
// ExecContext; a field put before it would break each method that calls this.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }
CastLibRefBlock *CastBlock(KvlHandle h) { return static_cast<CastLibRefBlock *>(KvlHandleData(h)); }
MemberRefBlock *MemberBlock(KvlHandle h) { return static_cast<MemberRefBlock *>(KvlHandleData(h)); }
ActorBlock *Actor(KvlHandle h) { return static_cast<ActorBlock *>(KvlHandleData(h)); }

// While this is null, MemberCallMethod falls back on CallMemberMethodRecord, so members answer
// methods without any set-up.
MemberMethodDispatcher g_memberMethods = nullptr;

// The upper bound for cast library numbers. With no movie record it is 0, so NewCastLibRef then
// refuses every number and findEmpty answers 0.
int32_t CastLibCount(ExecContext *context) {
    PlayerScope scope = PlayerScopeOf(context);
    return scope.record != nullptr ? MovieCastLibTotal(scope.record) : 0;
}

void ReturnInteger(ValueContext *ctx, int32_t n) {
    ScriptValue r = IntegerValue(n);
    ReturnFromBuiltin(ctx, &r);
}

void RaiseSymbol(ValueContext *ctx, int32_t n, SymbolId s) {
    RaiseErrorWithValue(ctx, n, kValueSymbol, static_cast<uint32_t>(s));
}

// The string is made in a local first, so *value keeps its old content when memory runs out; the
// error is already raised when this returns false.
bool SetString(ValueContext *ctx, const char *text, size_t n, ScriptValue *value) {
    ScriptValue s = NullValue();
    if (!MakeStringValue(ctx, text, n, &s)) {
        RaiseError(ctx, kRuntimeErrorOutOfMemoryForString);
        return false;
    }
    *value = s;
    return true;
}

// ---- cast libraries ---------------------------------------------------------------------------

SymbolId CastLibIlk(ValueContext *, KvlHandle) { return kSymCastLibIlk; }

void CastLibDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    DescribeAppend(ctx, sink, arg, "(castLib %d)", {int32_t{CastBlock(h)->number}});
}

// Text 1 (the name) or 2 (the file name) of a cast library of the movie.
std::string CastLibText(ExecContext *context, int32_t number, int32_t selector) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return "";
    // The record is the pair that GetCastLibInfo expects for a text: the buffer's address and its
    // size. The name or path is written into this buffer.
    char buffer[1024] = "";
    SnvWord record[2] = {reinterpret_cast<SnvWord>(buffer), static_cast<SnvWord>(sizeof buffer)};
    if (!GetCastLibInfo(scope.movie, scope.player, number, selector, record)) return "";
    // The length scan stops at the buffer's end, so a text that fills all 1024 bytes without a
    // terminator is still read within bounds.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// Answers save and leaves any other message to the caller by returning 0. The script gets the
// integer of ApiSaveCastLibFile, or 0 when there is no movie or no such cast library.
int CastLibCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    if (message != kSymSave) return 0;
    ExecContext *context = Exec(ctx);
    // Tested before any argument is read, so a movie in the safe player gets the unsupported
    // command error whatever path it passed.
    if (IsSafePlayer(context)) {
        RaiseSymbol(ctx, kErrUnsupportedCommand, message);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    PlayerScope scope = PlayerScopeOf(context);
    const int32_t number = CastBlock(h)->number;
    FileSpec target{};
    bool toPath = false;
    // Argument 1 is the cast library reference itself, so a path given by the script is argument 2
    // and the count is then at least 2.
    if (BuiltinArgCount(ctx) >= 2) {
        ScriptValue *path = BuiltinArg(ctx, 2);
        if (!CheckStringValue(ctx, path)) {
            ReturnFromBuiltin(ctx, nullptr);
            return 1;
        }
        size_t n = 0;
        const char *text = StringValuePeek(path, &n);
        // StringValuePeek gives a pointer and a length; the copy adds the terminator that c_str
        // needs below and turns a null pointer into an empty string.
        std::string p(text != nullptr ? text : "", n);
        // An empty path, or one that KvlFileSpecSet turns down, leaves toPath false, and the save
        // then gets a null target in place of a file.
        toPath = !p.empty() && KvlFileSpecSet(&target, SNV_LOCATION_LOCAL, p.c_str());
    }
    CastLib *cast = scope.record != nullptr ? MovieCastLib(scope.record, number) : nullptr;
    int32_t answer = 0;
    if (cast != nullptr && scope.movie != nullptr)
        answer = ApiSaveCastLibFile(scope.movie, cast->number, toPath ? &target : nullptr, 0);
    ReturnInteger(ctx, answer);
    return 1;
}

// Reads and sets go through one switch. A return of 1 includes the cases where an error was raised
// or a set was turned down; 0 is kept for names a cast library does not have.
int CastLibProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ExecContext *context = Exec(ctx);
    const int32_t number = CastBlock(h)->number;
    PlayerScope scope = PlayerScopeOf(context);
    switch (property) {
    case kSymNumber:
        if (isSet) RaiseSymbol(ctx, kErrCannotSet, property);
        else *value = IntegerValue(number);
        return 1;
    case kSymName:
    case kSymFileName: {
        // The selector numbers are those of GetCastLibInfo and SetCastLibInfo: 1 name, 2 file
        // name, and 3 for the preload mode below.
        const int32_t selector = property == kSymName ? 1 : 2;
        if (!isSet) {
            std::string text = CastLibText(context, number, selector);
            if (selector == 2 && IsSafePlayer(context)) {
                // A safe-player movie learns no path but its own.
                char folder[1024] = "", name[512] = "";
                GetMovieFolderPath(context, folder, sizeof folder);
                GetMovieFileNameOnly(context, name, sizeof name);
                text = std::string(folder) + name;
            }
            SetString(ctx, text.data(), text.size(), value);
            return 1;
        }
        // The type is checked before FileNameSetAllowed is asked, so a value that is no string
        // gives a type error and never brings up the alert. A set of the name needs no permission.
        if (!CheckStringValue(ctx, value)) return 1;
        if (selector == 2 && !FileNameSetAllowed(context)) return 1;
        size_t n = 0;
        const char *text = StringValuePeek(value, &n);
        std::string copy(text != nullptr ? text : "", n);
        // The record holds the address of the copy's bytes, so copy has to stay alive and
        // unchanged until SetCastLibInfo returns.
        SnvWord record[2] = {reinterpret_cast<SnvWord>(copy.c_str()), static_cast<SnvWord>(copy.size())};
        if (scope.movie != nullptr) SetCastLibInfo(scope.movie, scope.player, number, selector, record);
        return 1;
    }
    case kSymPreloadMode: {
        int32_t n = 0;
        // For selector 3 the first word is the value itself, not an address. It starts at 0, which
        // is what a get answers when there is no movie.
        SnvWord record[2] = {0, 0};
        if (!isSet) {
            if (scope.movie != nullptr) GetCastLibInfo(scope.movie, scope.player, number, 3, record);
            *value = IntegerValue(static_cast<int32_t>(record[0]));
        } else if (ValueToIntegerChecked(ctx, value, &n) && scope.movie != nullptr) {
            record[0] = static_cast<SnvWord>(n);
            SetCastLibInfo(scope.movie, scope.player, number, 3, record);
        }
        return 1;
    }
    case kSymSelection:
        // The selection lives in the authoring host's cast windows; a player
        // host has none: an empty list, and a set is ignored.
        if (!isSet) {
            KvlHandle list = NewListHandle(ctx);
            if (list == nullptr) RaiseError(ctx, kRuntimeErrorOutOfMemory);
            else *value = ObjectValue(list);
        }
        return 1;
    default: return 0;
    }
}

// Orders two cast library references by number: 2 against 5 gives d = -3 and so -1. Returns 0 with
// *out untouched when either operand is something else, so that the pair counts as not comparable.
int CastLibOrder(const ScriptValue *a, const ScriptValue *b, int32_t *out) {
    int32_t x = 0, y = 0;
    if (!ValueIsCastLibRef(a, &x) || !ValueIsCastLibRef(b, &y)) return 0;
    const int32_t d = static_cast<int16_t>(x) - static_cast<int16_t>(y);
    *out = d < 0 ? -1 : d > 0 ? 1 : 0;
    return 1;
}
int CastLibOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    return CompareReferenceOperands(ctx, opcode, CastLibOrder);
}

// ---- members ---------------------------------------------------------------------------------

SymbolId MemberIlk(ValueContext *, KvlHandle h) {
    // Built-in palettes are symbols to a script, so a pair carrying the palette marker reports the
    // ilk of a symbol and not of a member.
    return MemberBlock(h)->pair.castLib == kPaletteCastLib ? kSymSymbol : kSymMember;
}

// The member number is shown signed and the cast library unsigned: the pair {1, 65535} reads as
// member -1 of castLib 1. The string resource must take the same two integers in the same order as
// the fallback text.
void MemberDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    const ScriptMemberRef p = MemberBlock(h)->pair;
    const char *format = KvlStringResource(2240);
    DescribeAppend(ctx, sink, arg, format != nullptr ? format : "(member %d of castLib %d)",
                   {int32_t{static_cast<int16_t>(p.member)}, int32_t{p.castLib}});
}

// Packs the cast library into the high half and the member into the low half: member 5 of castLib
// 2 is 2 * 65536 + 5 = 131077. NormalizeMemberRef takes such a number apart again.
int MemberToInteger(ValueContext *, KvlHandle h, int32_t *out) {
    const ScriptMemberRef p = MemberBlock(h)->pair;
    *out = static_cast<int32_t>(uint32_t{p.castLib} << 16 | p.member);
    return 1;
}

// Compares cast libraries first and members only on a tie, so member 9 of castLib 1 comes before
// member 2 of castLib 2. Both halves are taken as signed 16-bit numbers and subtracted in 32 bits,
// so the difference cannot overflow.
int MemberOrder(const ScriptValue *a, const ScriptValue *b, int32_t *out) {
    ScriptMemberRef x{}, y{};
    if (!ValueIsMemberRef(a, &x) || !ValueIsMemberRef(b, &y)) return 0;
    int32_t d = static_cast<int16_t>(x.castLib) - static_cast<int16_t>(y.castLib);
    if (d == 0) d = static_cast<int16_t>(x.member) - static_cast<int16_t>(y.member);
    *out = d < 0 ? -1 : d > 0 ? 1 : 0;
    return 1;
}
int MemberOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    return CompareReferenceOperands(ctx, opcode, MemberOrder);
}

// Read when a property of a missing member is set. Without a stage it is 0, so that set raises its
// error.
int32_t ReleaseLevel(ExecContext *context) {
    PlayerScope scope = PlayerScopeOf(context);
    return scope.stage != nullptr ? scope.stage->releaseLevel : 0;
}

// The member-type methods of the player, reached with the plug-in call
// record the member object fills: argument 1 is the member itself.
// An Annex member's methods are its asset's handlers: the member's own
// operation hands the record over and gives back the asset's code.
bool AnnexMemberHandler(ExecContext *context, uint32_t engineRef, SnvAnnexCallRecord *record, uint32_t *answer) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) return false;
    // A missing member or one of another type makes this return false with *answer untouched, and
    // CallMemberMethodRecord goes on to the ordinary methods.
    CastMember *member = GetMemberByRef(scope.movie->session, engineRef);
    if (member == nullptr || member->type != kMemberTypeAnnex) return false;
    // arg[0] carries the record in, and arg[1] brings the asset's code back when CallMemberProc
    // succeeds. That code may itself be a failure; a true return says merely that the member was
    // an Annex member.
    MemberMessage msg = MakeMemberMessage(member, scope.player, kMemberOpCallHandler);
    msg.arg[0] = reinterpret_cast<intptr_t>(record);
    *answer = CallMemberProc(&msg) ? static_cast<uint32_t>(msg.arg[1]) : kMethodNotHandled;
    return true;
}

// Stands in for the dispatcher when none is installed. Annex members go first, because their
// assets take the record whole, while CallMemberMethod wants the arguments without the member.
uint32_t CallMemberMethodRecord(ExecContext *context, uint32_t engineRef, SnvAnnexCallRecord *record) {
    uint32_t annexAnswer = 0;
    if (AnnexMemberHandler(context, engineRef, record, &annexAnswer)) return annexAnswer;
    const auto *args = reinterpret_cast<const ScriptValue *>(record->args);
    // argCount includes the member: 3 means two script arguments starting at args + 1, and 1 means
    // none, in which case a null pointer is passed.
    const int32_t count = record->argCount > 1 ? record->argCount - 1 : 0;
    ScriptValue result = VoidValue();
    const uint32_t answer = CallMemberMethod(context, engineRef, static_cast<SymbolId>(record->handler),
                                             count > 0 ? args + 1 : nullptr, count, &result);
    // On success the result's reference passes to the record, and whoever reads the record must
    // release or return it. On failure it is released here and the record's result stays as it
    // was.
    if (answer == 0) std::memcpy(&record->result, &result, sizeof result);
    else ReleaseValue(&context->values, result);
    return answer;
}

// Ends a member method with an integer result.
int EndWithInteger(ValueContext *ctx, int32_t n) {
    ReturnInteger(ctx, n);
    return 1;
}

// Ends a member method with no result (also after an error was raised).
int EndWithNothing(ValueContext *ctx) {
    ReturnFromBuiltin(ctx, nullptr);
    return 1;
}

// The member operations a member object answers itself: 1 handled, -1 for
// every other method. An invalid reference ends most of them silently.
int32_t MemberOperationMethod(ExecContext *context, ScriptMemberRef pair, SymbolId message) {
    ValueContext *ctx = &context->values;
    const int32_t argc = BuiltinArgCount(ctx);
    // engine is worked out even for a reference that is not valid, since pasting and importing may
    // aim at an empty slot. The other operations look at valid before they use it.
    const bool valid = IsValidMemberRef(context, pair);
    const uint32_t engine = ResolveMemberRef(context, pair);
    auto raiseNotFound = [&]() {
        RaiseErrorWithValue(ctx, kErrMemberNotFound, kValueInteger, static_cast<uint32_t>(MemberRefFromPair(pair)));
        return EndWithNothing(ctx);
    };
    switch (message) {
    case kSymErase: return valid ? EndWithInteger(ctx, EraseMemberForScript(context, engine)) : EndWithNothing(ctx);
    case kSymMove:
    case kSymDuplicate: {
        if (!valid) return EndWithNothing(ctx);
        // Without a second argument the destination stays number 65535 in this member's own cast
        // library, and MoveMemberTo or DuplicateMemberTo has to deal with it. A destination given
        // by the script replaces both halves.
        ScriptMemberRef to{pair.castLib, 65535};
        if (argc >= 2 &&
            !GetExistingMemberRefArg(context, BuiltinArg(ctx, 2), LookUpAnyMemberName, &to, kErrMemberNotFound))
            return EndWithNothing(ctx);
        const uint32_t destination = ResolveMemberRef(context, to);
        return EndWithInteger(ctx, message == kSymMove ? MoveMemberTo(context, engine, destination)
                                                       : DuplicateMemberTo(context, engine, destination));
    }
    case kSymPreload:
    case kSymUnload: {
        if (!valid) return EndWithNothing(ctx);
        // Starting from the member itself makes the range one member long when no second argument
        // is given.
        ScriptMemberRef last = pair;
        if (argc >= 2 &&
            !GetExistingMemberRefArg(context, BuiltinArg(ctx, 2), LookUpAnyMemberName, &last, kErrMemberNotFound))
            return EndWithNothing(ctx);
        // The range runs within this member's cast library.
        const int32_t from = static_cast<int16_t>(pair.member);
        // The range is inclusive: from 3 with a last member 6 treats 3, 4, 5 and 6. A last member
        // below the first gives no pass at all, and one in another cast library shrinks the range
        // to this member alone.
        const int32_t to = last.castLib == pair.castLib ? static_cast<int16_t>(last.member) : from;
        for (int32_t n = from; n <= to; ++n)
            SetMemberLoadedForScript(context,
                                     ResolveMemberRef(context, ScriptMemberRef{pair.castLib, static_cast<uint16_t>(n)}),
                                     message == kSymPreload ? 1 : 0);
        return EndWithNothing(ctx);
    }
    case kSymCopyToClipboard:
        if (!valid) return raiseNotFound();
        return EndWithInteger(ctx, CopyMemberToClipboardForScript(context, engine));
    case kSymPasteClipboardInto:
        // The test is for the number 65535 and not for valid, so a slot that holds no member yet
        // is accepted. The import below follows the same rule.
        if (pair.member == 65535) return raiseNotFound();
        return EndWithInteger(ctx, PasteClipboardToMember(context, engine));
    case kSymImportFileInto: {
        if (pair.member == 65535) return raiseNotFound();
        // GetStringArg fills a length-prefixed string: path[0] is the count and the text begins at
        // path + 1. That is why the file name further down is built from those two and not from a
        // terminator.
        uint8_t path[260] = {};
        if (argc < 2 || !GetStringArg(context, BuiltinArg(ctx, 2), path)) return EndWithNothing(ctx);
        // Bits 1 and 4 are set to begin with, so trimWhiteSpace is on while dither (2) and linked
        // (8) are off; no option touches bit 1. With dither 1 and trimWhiteSpace 0 the flags go
        // from 5 to 7 to 3.
        int32_t flags = 5;
        if (argc >= 3) {
            const ScriptValue *options = BuiltinArg(ctx, 3);
            // A third argument that is no property list ends the call before anything is imported.
            if (!IsPropList(options)) return EndWithNothing(ctx);
            auto h = reinterpret_cast<KvlHandle>(options->data);
            for (int32_t i = 0; i < PropListCount(h); ++i) {
                ScriptValue property = VoidValue(), value = VoidValue();
                PropListGetEntry(ctx, h, i, &property, &value);
                // A key may be a symbol or a string. One of any other type keeps -1, matches no
                // option and gets bit 0, so unknown entries are passed over without an error.
                SymbolId name = -1;
                if (property.type == kValueSymbol) name = static_cast<SymbolId>(property.data);
                else if (ValueIsString(property.type)) {
                    uint8_t text[260] = {};
                    if (GetStringArg(context, &property, text))
                        name = LookUpName(reinterpret_cast<const char *>(text + 1), text[0]);
                }
                int32_t on = 0;
                const int bit = name == kSymDither ? 2 : name == kSymTrimWhiteSpace ? 4 : name == kSymLinked ? 8 : 0;
                // A value that does not convert to an integer leaves the flag as it stood, so the
                // default survives.
                if (bit != 0 && ValueToInteger(ctx, &value, &on)) flags = on != 0 ? (flags | bit) : (flags & ~bit);
                // Both halves of the entry are released on each pass, also when the key was
                // unknown; an early continue above this point would leak them.
                ReleaseValue(ctx, property);
                ReleaseValue(ctx, value);
            }
        }
        const std::string file(reinterpret_cast<const char *>(path + 1), path[0]);
        return EndWithInteger(ctx, ImportFileIntoMemberForScript(context, engine, file.c_str(), flags));
    }
    case kSymPuppetTransition: {
        if (!valid) return raiseNotFound();
        // The type is checked before the puppet channel is touched. A member of another type
        // raises error 93 with the packed reference, where a reference that is not valid has
        // already raised 35.
        CastMember *m = MemberOfRef(context, pair);
        if (m == nullptr || m->type != kMemberTypeTransition) {
            RaiseErrorWithValue(ctx, kErrTransitionExpected, kValueInteger,
                                static_cast<uint32_t>(MemberRefFromPair(pair)));
            return EndWithNothing(ctx);
        }
        PuppetChannelWithMember(context, engine);
        return EndWithNothing(ctx);
    }
    default: return -1;
    }
}

// A field's or button's setContents and chunk messages go to a reference to
// its whole text, standing where the member stood. False when the member
// is of another kind.
bool FieldMemberMethod(ExecContext *context, ScriptMemberRef pair, SymbolId message, int *handled) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr || !IsValidMemberRef(context, pair)) return false;
    const CastMember *member = GetMemberByRef(scope.movie->session, ResolveMemberRef(context, pair));
    // Returning false leaves the argument stack as it was, so MemberCallMethod can still offer the
    // message to an Annex member's interface or the general dispatcher.
    if (member == nullptr || (member->type != kMemberTypeField && member->type != kMemberTypeButton)) return false;
    ValueContext *ctx = &context->values;
    ScriptValue ref;
    // If the field reference cannot be made, the built-in is ended here and counted as handled, so
    // that MemberCallMethod does not end the same call a second time.
    if (!NewFieldRefOfField(ctx, pair.member, pair.castLib, &ref)) {
        ReturnFromBuiltin(ctx, nullptr);
        *handled = 1;
        return true;
    }
    // The field reference's method finds itself in argument 1, so the slot must be swapped before
    // the call. The old value is kept in a local and released after the call, which keeps the
    // member object alive while the method runs.
    ScriptValue *self = BuiltinArg(ctx, 1);
    ScriptValue old = *self;
    *self = ref; // the stack's reference to the member object goes with it
    *handled = kFieldRefMethods.callMethod(ctx, ValueHandle(ref), message);
    ReleaseValue(ctx, old);
    return true;
}

// Null covers no movie, a reference that is not valid and a member of another type, so a caller
// need only test the pointer before dispatching to it.
SnvUnknown *GetAnnexMemberPropInterface(ExecContext *context, ScriptMemberRef pair) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr || !IsValidMemberRef(context, pair)) return nullptr;
    CastMember *member = GetMemberByRef(scope.movie->session, ResolveMemberRef(context, pair));
    if (member == nullptr || member->type != kMemberTypeAnnex) return nullptr;
    return PlayerAnnex()->propInterfaceOf(scope.player, PlayerAnnex()->memberAsset(member));
}

// Tries the message in a fixed order: findEmpty, the member operations, the field text messages,
// an Annex member's property interface and at last the installed dispatcher. The first that
// handles it ends the built-in, and a return of 0 means that none did.
int MemberCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ExecContext *context = Exec(ctx);
    const ScriptMemberRef pair = MemberBlock(h)->pair;
    if (message == kSymFindEmpty) {
        PlayerScope scope = PlayerScopeOf(context);
        int32_t found = 0;
        // Only the cast library must be in range here. The member need not exist, so a script can
        // start looking from an empty slot; the answer is a bare member number, or 0 when the test
        // fails.
        if (scope.movie != nullptr && pair.castLib >= 1 && pair.castLib <= CastLibCount(context)) {
            const uint32_t engine = ResolveMemberRef(context, pair);
            const uint32_t free = FindFreeMemberNumber(scope.movie->session, engine);
            found = MemberRefMember(free);
        }
        ReturnInteger(ctx, found);
        return 1;
    }
    const int32_t handled = MemberOperationMethod(context, pair, message);
    // Zero or more is a final answer; -1 says that the message is no member operation and the
    // search goes on.
    if (handled >= 0) return handled;
    if (IsFieldRefMessage(message)) {
        int handled = 0;
        if (FieldMemberMethod(context, pair, message, &handled)) return handled;
        if (SnvUnknown *props = GetAnnexMemberPropInterface(context, pair)) {
            // The property interface is asked under the contents names, so prependMessage and
            // appendMessage are translated first. Other messages pass unchanged.
            const SymbolId mapped = message == kSymPrependMessage  ? kSymSetContentsBeforeMessage
                                    : message == kSymAppendMessage ? kSymSetContentsAfterMessage
                                                                   : message;
            if (DispatchToPropInterface(ctx, props, mapped)) return 1;
        }
    }
    // The argument vector is declared beside the record because the record refers to its values;
    // both have to last until the dispatcher has returned. The record starts out zeroed.
    std::vector<ScriptValue> args;
    SnvAnnexCallRecord record{};
    if (!FillMethodCallRecord(ctx, message, &args, &record)) return 0;
    const uint32_t answer = g_memberMethods != nullptr
                                ? g_memberMethods(context, ResolveMemberRef(context, pair), &record)
                                : CallMemberMethodRecord(context, ResolveMemberRef(context, pair), &record);
    // Two codes, kMethodNotHandled and 16, become a plain not handled, with no error raised from
    // here.
    if (answer == kMethodNotHandled || answer == 16) return 0;
    ScriptValue result;
    std::memcpy(&result, &record.result, sizeof result);
    // On failure the result is dropped, the code is turned into a runtime error and the built-in
    // ends without a value. The raw code goes along as the error's value.
    if (answer != 0) {
        ReleaseValue(ctx, result);
        RaiseErrorWithValue(ctx, ZemResultToError(answer), kValueInteger, answer);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    // A method can report success and still have raised a script error on the way; the script then
    // gets no result.
    ReturnFromBuiltin(ctx, ctx->errorNumber != 0 ? nullptr : &result);
    return 1;
}

// Answers what the pair alone can tell, then what a missing member reads as, and hands the rest to
// MemberPropForScript. The codes that come back are sorted at the end into handled, not this
// member's, or a runtime error.
int MemberProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ExecContext *context = Exec(ctx);
    const ScriptMemberRef pair = MemberBlock(h)->pair;
    // These two come straight from the pair before validity is tested, so they can be read even
    // when the slot is empty. They are signed: member 65535 reads as -1.
    if (property == kSymMemberNum || property == kSymCastLibNum) {
        if (isSet) RaiseSymbol(ctx, kErrCannotSet, property);
        else
            *value = IntegerValue(property == kSymMemberNum ? static_cast<int16_t>(pair.member)
                                                            : static_cast<int16_t>(pair.castLib));
        return 1;
    }
    // A missing member still answers: its packed number, an empty name, the type #empty and void
    // for other properties. Setting the name is ignored without a word, while number and type
    // raise the cannot set error.
    if (!IsValidMemberRef(context, pair)) {
        switch (property) {
        case kSymNumber:
            if (isSet) RaiseSymbol(ctx, kErrCannotSet, property);
            else *value = IntegerValue(MemberRefFromPair(pair));
            return 1;
        case kSymName:
            if (!isSet) SetString(ctx, "", 0, value);
            return 1;
        case kSymType:
            if (isSet) RaiseSymbol(ctx, kErrCannotSet, property);
            else *value = SymbolValue(kSymEmpty);
            return 1;
        default:
            // A get gives void and no error. A set raises error 35 with the reference as its
            // value, except at release level 0x800, where it is ignored.
            if (!isSet) *value = VoidValue();
            else if (ReleaseLevel(context) != 0x800)
                RaiseErrorWithValue(ctx, kErrMemberNotFound, kValueObject, reinterpret_cast<uintptr_t>(h));
            return 1;
        }
    }
    const uint32_t answer = MemberPropForScript(context, ResolveMemberRef(context, pair), isSet, property, value);
    if (answer == 0) return 1;
    // An error has already been raised further down; stopping here keeps the translation below
    // from raising another over it.
    if (ctx->state == kStateError) return 1;
    // When the property layer has no answer for the type of an existing member, a get still gives
    // #empty in place of an error. This must come before the two code tests below, which would
    // otherwise end the request.
    if (property == kSymType || property == kSymCastType) {
        if (isSet) RaiseSymbol(ctx, kErrCannotSet, property);
        else *value = SymbolValue(kSymEmpty);
        return 1;
    }
    if (answer == kCannotSetHere) {
        RaiseSymbol(ctx, kErrCannotSet, property);
        return 1;
    }
    // Returning 0 passes the name back as unknown, so the caller decides what happens with a
    // property the member does not have.
    if (answer == kNotHandledHere) return 0;
    const int32_t error = ZemResultToError(answer);
    // Error 97 carries the raw result code as its value; the others carry the member reference, so
    // the message can name the member.
    if (error == 97) RaiseErrorWithValue(ctx, error, kValueInteger, answer);
    else RaiseErrorWithValue(ctx, error, kValueObject, reinterpret_cast<uintptr_t>(h));
    return 1;
}

// ---- actors ----------------------------------------------------------------------------------

// The actor hooks of a system that draws actors; this one draws none, so
// every hook does nothing and the hit test lets every point through.
int32_t ActorNotify(KvlHandle, int32_t) { return 0; }
int32_t ActorHitHook(KvlHandle, int32_t, int32_t) { return 1; }

SymbolId ActorIlk(ValueContext *, KvlHandle) { return kSymActorIlk; }

void ActorDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    const char *format = KvlStringResource(2243);
    // The mark bit shares a word with the reference count, so it is masked off before the count is
    // shown.
    DescribeAppend(ctx, sink, arg, format != nullptr ? format : "<actor %ld %lx>",
                   {ObjectHeaderOf(h)->refCount & ~kMarkBit, static_cast<const void *>(h)});
}

// The hook must run first: once DisposeSimpleObject has taken the block, the handle is no longer
// fit to pass on.
void ActorDestroy(ValueContext *ctx, KvlHandle h) {
    ActorNotify(h, 3);
    DisposeSimpleObject(ctx, h);
}

// Gets answer from the block and return 0 for unknown names. Sets treat loc and rect apart, since
// their values are no integers, and put the remaining properties through one integer conversion.
int ActorProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ActorBlock *a = Actor(h);
    ExecContext *context = Exec(ctx);
    if (!isSet) {
        switch (property) {
        case kSymType: *value = IntegerValue(a->type); return 1;
        // Ink, trails and stretch share one byte. Flags of 0xC8 read as ink 8, trails 1 and
        // stretch 1.
        case kSymInk: *value = IntegerValue(a->flags & 63); return 1;
        case kSymTrails: *value = IntegerValue((a->flags >> 6) & 1); return 1;
        case kSymStretch: *value = IntegerValue((a->flags >> 7) & 1); return 1;
        case kSymMember:
        // An actor's member is given as the packed integer and not as a reference object: member 3
        // of castLib 1 reads as 65539.
        case kSymCastNum: *value = IntegerValue(MemberRefFromPair(a->member)); return 1;
        case kSymForeColor: *value = IntegerValue(a->foreColor); return 1;
        case kSymBackColor: *value = IntegerValue(a->backColor); return 1;
        case kSymLocH: *value = IntegerValue(a->locH); return 1;
        case kSymLocV: *value = IntegerValue(a->locV); return 1;
        case kSymWidth: *value = IntegerValue(a->width); return 1;
        case kSymHeight: *value = IntegerValue(a->height); return 1;
        case kSymLoc: {
            // PointRecord takes the vertical coordinate first, so locV stands before locH here.
            ScriptValue p = NullValue();
            if (MakePointValue(ctx, PointRecord{a->locV, a->locH}, &p)) *value = p;
            else RaiseError(ctx, kRuntimeErrorOutOfMemory);
            return 1;
        }
        case kSymRect: {
            ScriptValue r = NullValue();
            if (MakeRectValue(ctx, a->rect, &r)) *value = r;
            else RaiseError(ctx, kRuntimeErrorOutOfMemory);
            return 1;
        }
        default: return 0;
        }
    }
    if (property == kSymLoc) {
        PointRecord p{};
        if (ValueToPoint(ctx, value, &p)) {
            a->locH = p.h;
            a->locV = p.v;
        }
        a->changed = 1;
        return 1;
    }
    if (property == kSymRect) {
        a->changed = 1;
        return 1;
    }
    // Unknown names are turned away before the value is converted, so that an unknown property
    // comes back as 0 and not as an error about its value. A property added to the switch below
    // must be added here too.
    const bool known = property == kSymType || property == kSymInk || property == kSymTrails ||
                       property == kSymStretch || property == kSymMember || property == kSymCastNum ||
                       property == kSymForeColor || property == kSymBackColor || property == kSymLocH ||
                       property == kSymLocV || property == kSymWidth || property == kSymHeight;
    if (!known) return 0;
    int32_t n = 0;
    // A value that does not convert leaves the actor unchanged, its changed flag included, and
    // still counts as handled.
    if (!ValueToIntegerChecked(ctx, value, &n)) return 1;
    switch (property) {
    // Type and both colours keep the low 8 bits only, so 256 is stored as 0.
    case kSymType: a->type = static_cast<uint8_t>(n); break;
    // The two high bits are kept and the ink is cut to six: with flags 0xC0, an ink of 65 is
    // stored as 1 and the byte becomes 0xC1.
    case kSymInk: a->flags = static_cast<uint8_t>((a->flags & 0xC0) | (n & 63)); break;
    case kSymTrails: a->flags = static_cast<uint8_t>(n != 0 ? a->flags | 0x40 : a->flags & ~0x40); break;
    case kSymStretch: a->flags = static_cast<uint8_t>(n != 0 ? a->flags | 0x80 : a->flags & ~0x80); break;
    case kSymMember:
    case kSymCastNum:
        // The hook with 3 runs while the old member is still in place, and with 2 once the new one
        // is stored. An actor whose member number is 0 has nothing to let go, so the first call is
        // skipped.
        if (a->member.member != 0) ActorNotify(h, 3);
        // A plain number gets a cast library here: with a stage, 5 becomes member 5 of castLib 1.
        a->member = NormalizeMemberRef(context, n);
        ActorNotify(h, 2);
        break;
    case kSymForeColor: a->foreColor = static_cast<uint8_t>(n); break;
    case kSymBackColor: a->backColor = static_cast<uint8_t>(n); break;
    case kSymLocH: a->locH = n; break;
    case kSymLocV: a->locV = n; break;
    case kSymWidth: a->width = n; break;
    default: a->height = n; break;
    }
    a->changed = 1;
    return 1;
}

// Argument 1 is the actor, so the script's own arguments start at 2. Messages outside the switch
// return 0.
int ActorCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ActorBlock *a = Actor(h);
    const int32_t count = BuiltinArgCount(ctx);
    switch (message) {
    case kSymMouseUp:
    case kSymMouseDown: ReturnInteger(ctx, 0); return 1;
    case kSymGetaProp: {
        uintptr_t symbol = 0;
        // The answer starts as 0, becomes void when the actor has no such property, and is
        // withheld altogether if an error was raised on the way.
        ScriptValue result = IntegerValue(0);
        if (GetArgOfType(ctx, 2, kValueSymbol, &symbol) &&
            !ActorProperty(ctx, h, 0, static_cast<SymbolId>(static_cast<uint32_t>(symbol)), &result))
            result = VoidValue();
        ReturnFromBuiltin(ctx, ctx->errorNumber != 0 ? nullptr : &result);
        return 1;
    }
    case kSymSetaProp: {
        uintptr_t symbol = 0;
        // Three counts the actor, the property symbol and the value. The call returns nothing to
        // the script whether or not the set went through.
        if (count != 3) RaiseError(ctx, kRuntimeErrorThreeParametersExpected);
        else if (GetArgOfType(ctx, 2, kValueSymbol, &symbol))
            ActorProperty(ctx, h, 1, static_cast<SymbolId>(static_cast<uint32_t>(symbol)), BuiltinArg(ctx, 3));
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    case kSymCollectChangeRects:
        // An actor that changed has its present bounds remembered as the old ones and its flag
        // cleared. An unchanged one asks the hook with 6, whose answer could raise the flag again;
        // the hook here answers 0.
        if (a->changed) {
            // The bounds, erase and draw hooks would run here; nothing draws actors.
            a->oldRect = a->rect;
            a->changed = 0;
        } else if (ActorNotify(h, 6) != 0) {
            a->changed = 1;
        }
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    case kSymUpdateRect: {
        RectRecord r{};
        if (count >= 2 && IsRectValue(BuiltinArg(ctx, 2)) && ValueToRect(ctx, BuiltinArg(ctx, 2), &r)) {
            const RectRecord &c = a->rect;
            // The two rects meet only if they share some area. Bounds 0 to 100 against 100 to 150
            // give 100 < 100, which is false, so touching edges do not count.
            const bool meets = std::max(c.left, r.left) < std::min(c.right, r.right) &&
                               std::max(c.top, r.top) < std::min(c.bottom, r.bottom);
            if (meets) ActorNotify(h, 1);
        }
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    case kSymStepFrame:
        ActorNotify(h, 5);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    case kSymMouseTrack: ReturnFromBuiltin(ctx, nullptr); return 1;
    case kSymHitTest: {
        int32_t hit = 0;
        int32_t x = 0, y = 0;
        // Missing or unconvertible coordinates leave hit at 0, so the script always gets an
        // integer.
        if (count >= 3 && ValueToInteger(ctx, BuiltinArg(ctx, 2), &x) && ValueToInteger(ctx, BuiltinArg(ctx, 3), &y)) {
            const RectRecord &c = a->rect;
            // Left and top edges belong to the actor, right and bottom do not: with bounds 0 to
            // 100, x = 0 hits and x = 100 misses. The hook is asked for points inside alone.
            if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) hit = ActorHitHook(h, x, y);
        }
        ReturnInteger(ctx, hit);
        return 1;
    }
    default: return 0;
    }
}

} // namespace

// ---- exported ---------------------------------------------------------------------------------

const TypeMethodTable kCastLibRefMethods = {CastLibIlk,
                                            CastLibCallMethod,
                                            MethodNotHandled,
                                            DisposeSimpleObject,
                                            CastLibDescribe,
                                            MethodNoInteger,
                                            CastLibProperty,
                                            MethodNoTellBegin,
                                            MethodNoTellEnd,
                                            MethodNotHandled,
                                            CastLibOperator,
                                            DotPropertyByProperty,
                                            MethodNoRelink,
                                            MethodNoMark,
                                            MethodNoReleaseContents,
                                            SweepReleaseObjectBlock,
                                            WriteVoid,
                                            nullptr};

// The entries are positional and must follow the order of TypeMethodTable. The table's address is
// also the type's identity: ValueIsMemberRef compares against it, so member references have to be
// made with this very table.
const TypeMethodTable kMemberRefMethods = {
    MemberIlk,       MemberCallMethod, MethodNotHandled,        DisposeSimpleObject,
    MemberDescribe,  MemberToInteger,  MemberProperty,          MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, MemberOperator,          DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};

// Actors have no integer form and no operators, and unlike the two reference types they need their
// own destroy entry, so that the hook hears of the end.
const TypeMethodTable kActorMethods = {
    ActorIlk,        ActorCallMethod,  MethodNotHandled,        ActorDestroy,
    ActorDescribe,   MethodNoInteger,  ActorProperty,           MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, MethodNoOperator,        DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};

// Fills in cast library 1 when none was named: {0, 5} becomes {1, 5}. The empty pair {0, 0} stays
// as it is, and so does any pair while there is no stage.
void DefaultMemberCastLib(ExecContext *context, ScriptMemberRef *pair) {
    if (pair->castLib == 0 && pair->member != 0 && PlayerScopeOf(context).stage != nullptr) pair->castLib = 1;
}

// The high half is the cast library and the low half the member, so 131077 gives {2, 5}. A plain 5
// gives {0, 5}, which then gets the default cast library.
ScriptMemberRef NormalizeMemberRef(ExecContext *context, int32_t packed) {
    const auto bits = static_cast<uint32_t>(packed);
    ScriptMemberRef pair{static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFF)};
    DefaultMemberCastLib(context, &pair);
    return pair;
}

// The movie's packing is the reverse of the script's integer, with the member in the high half:
// {2, 5} goes in as 5 * 65536 + 2 = 327682. Without a movie record the result is 0.
uint32_t ResolveMemberRef(ExecContext *context, ScriptMemberRef pair) {
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.record == nullptr) return 0;
    return MovieRefToMemberRef(scope.record, pair.castLib | uint32_t{pair.member} << 16);
}

// Makes a reference without looking for the member. When memory runs out it returns 0, leaves *out
// alone and raises nothing, so the caller must report it.
int NewMemberRefObject(ValueContext *ctx, ScriptMemberRef pair, ScriptValue *out) {
    KvlHandle h = NewSimpleObject(ctx, &kMemberRefMethods, sizeof(MemberRefBlock));
    if (h == nullptr) return 0;
    MemberBlock(h)->pair = pair;
    *out = ObjectValue(h);
    return 1;
}

// Accepts 1 up to the movie's number of cast libraries. Both a number out of range and a lack of
// memory return 0 with no error raised; a caller who must tell them apart has to check the range
// first.
int NewCastLibRef(ExecContext *context, int32_t number, ScriptValue *out) {
    if (number < 1 || number > CastLibCount(context)) {
        *out = NullValue();
        return 0;
    }
    KvlHandle h = NewSimpleObject(&context->values, &kCastLibRefMethods, sizeof(CastLibRefBlock));
    if (h == nullptr) return 0;
    CastBlock(h)->number = static_cast<int16_t>(number);
    *out = ObjectValue(h);
    return 1;
}

// Recognises a reference by its method table. A null value is simply no reference, out may be null
// when the pair is not wanted, and *out is untouched on a return of 0.
int ValueIsMemberRef(const ScriptValue *value, ScriptMemberRef *out) {
    if (value == nullptr || value->type != kValueObject || !ObjectIsOfType(ValueHandle(*value), &kMemberRefMethods))
        return 0;
    if (out != nullptr) *out = MemberBlock(ValueHandle(*value))->pair;
    return 1;
}

int ValueIsCastLibRef(const ScriptValue *value, int32_t *out) {
    if (value == nullptr || value->type != kValueObject || !ObjectIsOfType(ValueHandle(*value), &kCastLibRefMethods))
        return 0;
    if (out != nullptr) *out = CastBlock(ValueHandle(*value))->number;
    return 1;
}

// Takes a name, an integer, a float or a cast library reference. A return of 0 is ambiguous: the
// number 0, a value of another type, which raises nothing, or a failure with error 72 raised.
// Callers therefore look at errorNumber as well.
int16_t CastLibNumberFromValue(ExecContext *context, const ScriptValue *value) {
    ValueContext *v = &context->values;
    int32_t number = 0;
    if (ValueIsString(value->type)) {
        size_t n = 0;
        const char *text = StringValuePeek(value, &n);
        std::string name(text != nullptr ? text : "", n);
        PlayerScope scope = PlayerScopeOf(context);
        MovieCastEntry *e = scope.record != nullptr ? FindMovieCastByName(scope.record, name.c_str()) : nullptr;
        // An unknown name becomes -1, so that the range test at the end raises the error with the
        // name as its value.
        number = e != nullptr ? e->index : -1;
    } else if (value->type == kValueInteger) {
        // Only the low 16 bits count, read as signed: 65537 is cast library 1, and 65535 becomes
        // -1 and fails the range test.
        number = static_cast<int16_t>(ValueInt(*value) & 0xFFFF);
    } else if (ValueIsFloat(value->type)) {
        double d = 0;
        ValueToFloat(v, value, &d);
        // The bounds are tested before the cast because converting a float outside the integer
        // range is undefined in C++. A NaN fails both comparisons and gives -1, while 2.9 is cut
        // to 2.
        number = d > -32768.0 && d < 32768.0 ? static_cast<int16_t>(static_cast<int32_t>(d)) : -1;
    } else if (ValueIsCastLibRef(value, &number)) {
        // A reference names its own number.
    } else {
        return 0;
    }
    if (number < 0 || number > CastLibCount(context)) {
        RaiseErrorWithValue(v, kErrCastNotFound, value->type, value->data);
        return 0;
    }
    return static_cast<int16_t>(number);
}

void SetMemberMethodDispatcher(MemberMethodDispatcher dispatcher) { g_memberMethods = dispatcher; }

// The ids are not in the order of the symbols, so this switch is the one place that pairs them. A
// symbol that names no palette gives -200, which callers must test for.
int32_t BuiltinPaletteIdOfSymbol(SymbolId symbol) {
    switch (symbol) {
    case 670: return -1;
    case 673: return -2;
    case 674: return -3;
    case 675: return -4;
    case 676: return -5;
    case 677: return -6;
    case 678: return -7;
    case 672: return -8;
    case 727: return -9;
    case 726: return -101;
    case 671: return -102;
    default: return -200;
    }
}

// Reverses BuiltinPaletteIdOfSymbol by trying each symbol against it, so -3 finds 674. A palette
// added to the switch has to be added to this list too, or its id comes back as #nothing.
SymbolId PaletteSymbolOfId(int32_t id) {
    static const int32_t kSymbols[] = {670, 673, 674, 675, 676, 677, 678, 672, 727, 726, 671};
    for (SymbolId s : kSymbols)
        if (BuiltinPaletteIdOfSymbol(s) == id) return s;
    return kSymNothing;
}

// A false return has already told the script or the user: the safe player raises an error, the
// restricted state offers an alert. Callers just stop without setting anything.
bool FileNameSetAllowed(ExecContext *context) {
    if (IsSafePlayer(context)) {
        RaiseUnsupportedCommand(context, "fileName");
        return false;
    }
    if (IsSafePlayerRestricted(context)) {
        OfferSafePlayerAlert(context, "fileName");
        return false;
    }
    return true;
}

// ---- built-ins -------------------------------------------------------------------------------

void BuiltinCastLib(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue *arg = BuiltinArg(v, 1);
    const int32_t number = CastLibNumberFromValue(context, arg);
    // Has to come before the test of number, because a failed conversion also returns 0 and would
    // otherwise raise a second error.
    if (v->errorNumber != 0) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue made = NullValue();
    if (number < 1 || !NewCastLibRef(context, number, &made)) {
        // A number of 0 arrives here with no error raised, so it is raised now. One of 1 or more
        // has already passed the range check, which leaves lack of memory as the reason for the
        // failure.
        if (number < 1) RaiseErrorWithValue(v, kErrCastNotFound, arg->type, arg->data);
        else RaiseError(v, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltin(v, &made);
}

namespace {

// The member of a built-in's arguments: (member) or (member, castLib).
bool ParseMemberArgs(ExecContext *context, ScriptMemberRef *pair, MemberNameLookup finder, int32_t errorCode) {
    ValueContext *v = &context->values;
    const int32_t count = BuiltinArgCount(v);
    *pair = ScriptMemberRef{0, 0};
    // The cast library is worked out first so that it is already in the pair when the member
    // argument is looked up.
    if (count == 2) {
        pair->castLib = static_cast<uint16_t>(CastLibNumberFromValue(context, BuiltinArg(v, 2)));
        if (v->errorNumber != 0) return false;
    } else if (count != 1) {
        RaiseError(v, kErrWrongParamCount);
        return false;
    }
    ScriptValue *first = BuiltinArg(v, 1);
    // An error code of 0 asks for the lenient reading that member() uses, where the slot need not
    // hold anything. Any other code demands an existing member and is the error raised when there
    // is none.
    if (errorCode == 0) {
        ValueToMemberRef(context, first, finder, pair);
        if (v->errorNumber != 0) return false;
        // A name that no member has is no error here: the slot reads empty.
        DefaultMemberCastLib(context, pair);
        return true;
    }
    return GetExistingMemberRefArg(context, first, finder, pair, errorCode) && v->errorNumber == 0;
}

} // namespace

void BuiltinMember(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptMemberRef pair{};
    if (!ParseMemberArgs(context, &pair, LookUpAnyMemberName, 0)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue made = NullValue();
    if (!NewMemberRefObject(v, pair, &made)) RaiseError(v, kRuntimeErrorOutOfMemory);
    ReturnFromBuiltin(v, v->errorNumber != 0 ? nullptr : &made);
}

void BuiltinScript(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptMemberRef pair{};
    if (!ParseMemberArgs(context, &pair, LookUpAnyMemberName, kErrScriptMemberNotFound)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    CastMember *m = MemberOfRef(context, pair);
    // An existing member without a script gets the same error as a missing one, with the script's
    // own argument as its value.
    if (m == nullptr || m->script == nullptr) {
        ScriptValue *first = BuiltinArg(v, 1);
        RaiseErrorWithValue(v, kErrScriptMemberNotFound, first->type, first->data);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue script = ObjectValue(m->script);
    // The member keeps its own reference to the script object, so a second one is taken for the
    // value handed to the caller; without it the script could be freed while the member still
    // points to it.
    RetainValue(v, &script);
    ReturnFromBuiltin(v, &script);
}

// Makes a member of the given type in the slot a member reference names, or in a free slot of a
// cast library. Wrong arguments raise errors, while a failure to make the member comes back as an
// integer, so a script must check what it got.
void BuiltinNew(ExecContext *context) {
    ValueContext *v = &context->values;
    const int32_t count = BuiltinArgCount(v);
    if (count < 1) {
        RaiseError(v, kErrWrongParamCount);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    SymbolId kind = 0;
    if (!ValueToSymbolChecked(v, BuiltinArg(v, 1), &kind)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // Cast library 0 with member 1. The member must not be 0, or DefaultMemberCastLib would leave
    // the cast library unset; 1 is also where the search for a free slot starts.
    ScriptMemberRef pair{0, 1};
    bool findSlot = true;
    if (count >= 2) {
        ScriptValue *where = BuiltinArg(v, 2);
        int32_t lib = 0;
        if (ValueIsCastLibRef(where, &lib)) {
            pair.castLib = static_cast<uint16_t>(lib);
        } else if (ValueIsMemberRef(where, &pair)) {
            // A member reference names the exact slot, so no search is made and the new member
            // goes there.
            findSlot = false;
        } else {
            RaiseErrorWithValue(v, kErrWrongType, where->type, where->data);
            ReturnFromBuiltin(v, nullptr);
            return;
        }
    }
    DefaultMemberCastLib(context, &pair);
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie == nullptr) {
        ReturnInteger(v, 0);
        return;
    }
    // A name that is no member type, of the engine's or of an Annex loaded,
    // is the script's mistake: its code's runtime error, naming it.
    constexpr uint32_t kNoSuchType = SNV_E_RANGE;
    if (IsMemberTypeSymbol(context, kind) == 0) {
        RaiseErrorWithValue(v, ZemResultToError(kNoSuchType), kValueSymbol, static_cast<uintptr_t>(kind));
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    uint32_t engine = ResolveMemberRef(context, pair);
    if (findSlot) {
        engine = FindFreeMemberNumber(scope.movie->session, engine);
        // The search answers in the engine's numbering, so the slot is turned back into the
        // movie's: low half cast library, high half member. The reference returned to the script
        // is then made from the slot really used.
        const uint32_t movieRef = MemberRefToMovieRef(scope.record, engine);
        pair = ScriptMemberRef{static_cast<uint16_t>(movieRef & 0xFFFF), static_cast<uint16_t>(movieRef >> 16)};
    }
    // A full cast library or a member that cannot be made answers the
    // failure's code as an integer.
    const uint32_t code = MemberRefMember(engine) < 1 ? kNoSuchType : NewMemberOfType(context, engine, kind);
    if (code != 0) {
        ReturnInteger(v, static_cast<int32_t>(code));
        return;
    }
    ScriptValue made = NullValue();
    if (!NewMemberRefObject(v, pair, &made)) RaiseError(v, kRuntimeErrorOutOfMemory);
    ReturnFromBuiltin(v, v->errorNumber != 0 ? nullptr : &made);
}

void BuiltinActor(ExecContext *context) {
    ValueContext *v = &context->values;
    KvlHandle h = NewSimpleObject(v, &kActorMethods, sizeof(ActorBlock));
    if (h == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // A new actor refers to member 1 of castLib 1 without checking that it exists, and starts as
    // changed, so the first collectChangeRects takes its bounds.
    ActorBlock *a = Actor(h);
    a->type = 16;
    a->member = ScriptMemberRef{1, 1};
    a->foreColor = 255;
    a->locH = a->locV = a->width = a->height = 100;
    a->changed = 1;
    ScriptValue made = ObjectValue(h);
    ReturnFromBuiltin(v, &made);
}

// ---- value services ----------------------------------------------------------------------------

SnvResult ServiceValueToMemberRef(ValueContext *ctx, const ScriptValue *value, uint32_t *out) {
    // The result uses the movie's packing, cast library low and member high, and not the integer a
    // script sees: {2, 5} gives 327682.
    ScriptMemberRef pair{};
    if (!ValueIsMemberRef(value, &pair)) return ServiceFail(ctx, SNV_E_MEMBER_EXPECTED, value);
    *out = pair.castLib | uint32_t{pair.member} << 16;
    return 0;
}

SnvResult ServiceValueToCastLib(ValueContext *ctx, const ScriptValue *value, uint16_t *out) {
    int32_t number = 0;
    if (!ValueIsCastLibRef(value, &number)) return ServiceFail(ctx, SNV_E_CASTLIB_EXPECTED, value);
    *out = static_cast<uint16_t>(number);
    return 0;
}

SnvResult ServiceMemberRefToValue(ValueContext *ctx, ScriptMemberRef pair, ScriptValue *out) {
    *out = NullValue();
    // A palette pair has no member to refer to and goes out as its symbol: 65533 read as signed is
    // -3, which gives 674. An id that is not known gives #nothing and still counts as success.
    if (pair.castLib == kPaletteCastLib) {
        *out = SymbolValue(PaletteSymbolOfId(static_cast<int16_t>(pair.member)));
        return 0;
    }
    return NewMemberRefObject(ctx, pair, out) ? 0 : SNV_E_OUT_OF_MEMORY;
}

SnvResult ServiceCastLibToValue(ValueContext *ctx, int32_t number, ScriptValue *out) {
    *out = NullValue();
    // NewCastLibRef does not say why it failed, so a number out of range and a lack of memory both
    // come back as a bad argument.
    return NewCastLibRef(reinterpret_cast<ExecContext *>(ctx), number, out) ? 0 : SNV_E_BAD_ARGUMENT;
}

SnvResult ServiceValueToPaletteRef(ValueContext *ctx, const ScriptValue *value, ScriptMemberRef *out) {
    ScriptMemberRef pair{};
    if (ValueIsMemberRef(value, &pair)) {
        // Member 65535 of castLib 1 is turned down; other member references pass without a check
        // that they name a palette.
        if (pair.castLib == 1 && pair.member == 0xFFFF) return ServiceFail(ctx, SNV_E_BAD_ARGUMENT, value);
        *out = pair;
        return 0;
    }
    if (value->type != kValueSymbol) return ServiceFail(ctx, SNV_E_SYMBOL_EXPECTED, value);
    const int32_t id = BuiltinPaletteIdOfSymbol(ValueInt(*value));
    // -200 means that the symbol names no built-in palette, and it must be caught before the id is
    // cut to 16 bits and stored. Symbol 674 gives -3 and so the pair {65535, 65533}, which
    // ServiceMemberRefToValue turns back into the symbol.
    if (id == -200) return ServiceFail(ctx, SNV_E_BAD_ARGUMENT, value);
    *out = ScriptMemberRef{kPaletteCastLib, static_cast<uint16_t>(id)};
    return 0;
}
