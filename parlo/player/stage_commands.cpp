/*
 * Turns script commands into calls on the stage, menu, member and sound layers.
 * RegisterStageCommands hands the engine a table of handlers; each handler reads its arguments by
 * number from 1, checks them and leaves through Done, a typed return or BuiltinSound. A failed
 * check ends the command at once, before the layer below is called. The pointers that
 * PlayerScopeOf gives may be null, so the handlers test them before use. Member references travel
 * as library and member pairs and are packed by MovieFormRef just before they go down.
 */
#include "parlo/player/stage_commands.h"

#include <cmath>
#include <cstring>
#include <string>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_api.h"
#include "cast/member_preload.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sound_channels.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/player/system_props.h"
#include "parlo/player/user_menus.h"
#include "parlo/player/zoom_box.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"
#include "score/sound_channels.h"

#include "platform/sound.h"
#include "snvapi.h"

namespace {

ValueContext *V(ExecContext *c) { return &c->values; }
int32_t Count(ExecContext *c) { return BuiltinArgCount(V(c)); }
ScriptValue *Arg(ExecContext *c, int32_t n) { return BuiltinArg(V(c), n); }
// Ends a command that has no answer. The error paths use it too, so a handler returns to the
// engine exactly once whatever happened.
void Done(ExecContext *c) { ReturnFromBuiltin(V(c), nullptr); }

// An optional integer argument n (the default when absent); false after an error.
bool IntArg(ExecContext *c, int32_t n, int32_t fallback, int32_t *out) {
    *out = fallback;
    // An absent argument counts as success and is never fetched; only a present one is converted
    // over the fallback.
    return Count(c) < n || ValueToIntegerChecked(V(c), Arg(c, n), out) != 0;
}

// Packs the library into the low 16 bits and the member into the high ones: library 2, member 5
// gives 0x00050002. The member is widened before the shift so that numbers from 0x8000 up do not
// run into a sign bit.
uint32_t MovieFormRef(ScriptMemberRef ref) { return ref.castLib | uint32_t{ref.member} << 16; }

// ---- the cursor of the stage ---------------------------------------------------------------

void CmdCursor(ExecContext *c) {
    if (Count(c) != 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    CursorSpec spec{};
    PlayerScope scope = PlayerScopeOf(c);
    // The conversion can answer 1 while an error is pending, so both are tested before the cursor
    // changes. Channel 0 stands for the stage itself here.
    if (CursorSpecFromValue(c, Arg(c, 1), &spec) && !PlayerError(c) && scope.stage != nullptr)
        SetSpriteCursor(scope.stage, 0, &spec);
    Done(c);
}

// ---- sprites -----------------------------------------------------------------------------------

// spriteBox channel, left, top, right, bottom: the sprite takes that rectangle.
void CmdSpriteBox(ExecContext *c) {
    int32_t channel = 0, edges[4] = {0, 0, 0, 0};
    if (!IntArg(c, 1, 0, &channel)) return Done(c);
    // Edges left out count as 0. All of them are converted before the channel is checked, so a bad
    // edge is reported first.
    for (int32_t i = 0; i < 4; ++i)
        if (!IntArg(c, i + 2, 0, &edges[i])) return Done(c);
    // The script gives left, top, right, bottom, but the record wants top, left, bottom, right:
    // edges 10, 20, 110, 70 become {20, 10, 70, 110}.
    if (CheckSpriteChannelArg(c, channel))
        ConstrainSpriteToRect(c, channel, RectRecord{edges[1], edges[0], edges[3], edges[2]});
    Done(c);
}

void CmdEditableText(ExecContext *c) {
    RedrawKeyboardFocus(c);
    Done(c);
}

// zoomBox from, to [, delay]: the outlines between the two sprites' rects.
void CmdZoomBox(ExecContext *c) {
    int32_t from = 0, to = 0, delay = 0;
    if (!IntArg(c, 1, 0, &from) || !IntArg(c, 2, 0, &to) || !IntArg(c, 3, 0, &delay)) return Done(c);
    // Both channels must pass before anything is drawn; one left out arrives here as 0.
    if (!CheckSpriteChannelArg(c, from) || !CheckSpriteChannelArg(c, to)) return Done(c);
    ZoomBoxBetweenSprites(c, from, to, delay);
    Done(c);
}

// ---- menus and printing -------------------------------------------------------------------------

void CmdInstallMenu(ExecContext *c) {
    // Tested before the arguments are looked at, so removing the menus is refused as well.
    if (IsSafePlayerRestricted(c)) {
        OfferSafePlayerAlert(c, "installMenu");
        return Done(c);
    }
    PlayerScope scope = PlayerScopeOf(c);
    ScriptValue *a = Count(c) >= 1 ? Arg(c, 1) : nullptr;
    // No argument or the integer 0 takes the user menus away. Only an integer counts: the string
    // "0" goes on to the member lookup.
    if (a == nullptr || (a->type == kValueInteger && ValueInt(*a) == 0)) {
        if (scope.stage != nullptr) UserMenusRemove(scope.stage);
        return Done(c);
    }
    ScriptMemberRef ref{0, 0};
    if (!GetExistingMemberRefArg(c, a, LookUpAnyMemberName, &ref, kErrMemberNotFound)) return Done(c);
    // The lookup gave only a reference; the member itself is needed because its type decides
    // whether it can hold a menu.
    CastMember *m = MemberOfRef(c, ref);
    if (m == nullptr) {
        RaiseErrorWithValue(V(c), kErrMemberNotFound, a->type, a->data);
        return Done(c);
    }
    if (m->type != kMemberTypeField && m->type != kMemberTypeButton) {
        RaiseErrorWithValue(V(c), kErrOnlyFieldMenus, a->type, a->data);
        return Done(c);
    }
    if (scope.stage == nullptr || !InstallUserMenus(scope.stage, MovieFormRef(ref)))
        RaiseErrorWithValue(V(c), kErrMemberNotFound, a->type, a->data);
    Done(c);
}

// printFrom [first [, last [, reduction]]]: this player has no printer, so
// after its checks the command prints nothing.
void CmdPrintFrom(ExecContext *c) {
    if (IsSafePlayer(c)) {
        RaiseUnsupportedCommand(c, "printFrom");
        return Done(c);
    }
    const int32_t current = CurrentMovieFrame(c);
    int32_t first = 0, last = 0, reduction = 0;
    // The conversions run only so that a bad argument still raises its error. They go left to
    // right, so first is set when it becomes the default of last: at frame 12, no argument gives
    // 12 to 12 and `printFrom 5` gives 5 to 5.
    if (!IntArg(c, 1, current, &first) || !IntArg(c, 2, Count(c) >= 1 ? first : current, &last) ||
        !IntArg(c, 3, 1, &reduction))
        return Done(c);
    Done(c);
}

// ---- loading members ------------------------------------------------------------------------------

int32_t LastMemberOf(MovieRecord *record, int32_t castLib) {
    CastLib *cast = record != nullptr ? MovieCastLib(record, castLib) : nullptr;
    // A missing library answers 0, so every member number above 0 then fails the range check in
    // MemberRangeArgs.
    return cast != nullptr ? CastLibLastMember(cast) : 0;
}

// The member range of the arguments: none, every member of every cast
// library; one or two members (numbers, names, references). 0, or the
// error raised.
int32_t MemberRangeArgs(ExecContext *c, ScriptMemberRef *first, ScriptMemberRef *last) {
    PlayerScope scope = PlayerScopeOf(c);
    const int32_t libraries = scope.record != nullptr ? MovieCastLibTotal(scope.record) : 0;
    if (Count(c) == 0) {
        *first = ScriptMemberRef{1, 1};
        *last = ScriptMemberRef{static_cast<uint16_t>(libraries),
                                static_cast<uint16_t>(LastMemberOf(scope.record, libraries))};
        return 0;
    }
    // A name no member has is no member reference either.
    auto convert = [c](int32_t n, ScriptMemberRef *ref) {
        *ref = ScriptMemberRef{0, 0};
        ScriptValue *a = Arg(c, n);
        // A conversion that fails without raising anything gets the member name error here, while
        // an error already pending is kept, so the caller always finds a number to return.
        if (ValueToMemberRef(c, a, LookUpAnyMemberName, ref) && !PlayerError(c)) return 0;
        if (!PlayerError(c)) RaiseErrorWithValue(V(c), kErrMemberNameExpected, a->type, a->data);
        return V(c)->errorNumber;
    };
    if (int32_t error = convert(1, first)) return error;
    *last = *first;
    if (Count(c) >= 2)
        if (int32_t error = convert(2, last)) return error;
    // A member without a library belongs to library 1. This must come before the check below,
    // which looks up the last member of that library.
    for (ScriptMemberRef *ref : {first, last})
        if (ref->castLib == 0 && ref->member != 0) ref->castLib = 1;
    for (ScriptMemberRef *ref : {first, last}) {
        if (ref->member > LastMemberOf(scope.record, ref->castLib)) {
            // Finds the argument to blame: with a single argument last is a copy of first, so both
            // point to argument 1.
            ScriptValue *a = Arg(c, ref == first ? 1 : (Count(c) >= 2 ? 2 : 1));
            RaiseErrorWithValue(V(c), kErrMemberNameExpected, a->type, a->data);
            return kErrMemberNameExpected;
        }
    }
    return 0;
}

// preloadCast and preloadMember; unloadCast and unloadMember.
void MemberLoadCommand(ExecContext *c, bool preload) {
    PlayerScope scope = PlayerScopeOf(c);
    ScriptMemberRef first{0, 0}, last{0, 0};
    KvlHandle list = nullptr;
    ScriptValue *a = Count(c) == 1 ? Arg(c, 1) : nullptr;
    ScriptValue copy = a != nullptr ? *a : VoidValue();
    // The list tests work on the copy, so the argument itself stays as given for MemberRangeArgs
    // and its error reports.
    const bool listed =
        a != nullptr && a->type == kValueObject && IsLinearListKind(&copy) && ValueToObjectHandle(&copy, &list);
    if (!listed && MemberRangeArgs(c, &first, &last) != 0) return Done(c);
    uint32_t reached = 0;
    if (scope.record != nullptr) {
        if (listed) {
            for (int32_t i = 0; i < ListCount(list); ++i) {
                int32_t packed = 0;
                // A bad element ends the command, but the members before it have already been
                // loaded or unloaded.
                if (!ListElementToInteger(V(c), list, i, &packed, 0)) return Done(c);
                const uint32_t ref = UnpackMovieMemberRef(packed);
                reached = preload ? PreloadMemberRange(scope.record, ref, ref, 0)
                                  : PurgeMembersUpTo(scope.record, ref, ref, 1);
            }
        } else if (first.castLib != 0) {
            // Library 0 is left here only when the member is 0 too, and then there is nothing to
            // do.
            reached = preload ? PreloadMemberRange(scope.record, MovieFormRef(first), MovieFormRef(last), 0)
                              : PurgeMembersUpTo(scope.record, MovieFormRef(first), MovieFormRef(last), 1);
        }
    }
    if (!preload) return Done(c);
    // Answers the member half of the last reference: 0x00050002 gives 5. It is 0 when the list is
    // empty or there is no movie record.
    ReturnFromBuiltinTyped(V(c), kValueInteger, reached >> 16);
}
void CmdPreloadMembers(ExecContext *c) { MemberLoadCommand(c, true); }
void CmdUnloadMembers(ExecContext *c) { MemberLoadCommand(c, false); }

// ---- sound --------------------------------------------------------------------------------------

void CmdSound(ExecContext *c) {
    ValueContext *v = V(c);
    if (Count(c) < 1) {
        RaiseError(v, kErrSoundOption);
        return Done(c);
    }
    // The count word's top bit marks the function form.
    if ((static_cast<uint32_t>(v->accumulator.data) & 0x80000000u) != 0) {
        // sound(n): the channel's reference object.
        if (Count(c) == 1) return BuiltinSound(c);
        RaiseError(v, kErrSoundOption);
        return Done(c);
    }
    ScriptValue *a = Arg(c, 1);
    if (a->type != kValueSymbol) {
        RaiseErrorWithValue(v, kErrSoundOption, a->type, a->data);
        return Done(c);
    }
    const SymbolId option = static_cast<SymbolId>(ValueInt(*a));
    PlayerScope scope = PlayerScopeOf(c);
    int32_t channel = 1;
    if (option == InternCName("close") || option == InternCName("stop")) {
        if (!IntArg(c, 2, 1, &channel)) return Done(c);
        if (option == InternCName("stop")) {
            StopSoundChannel(c, channel);
        } else {
            NormalizeSoundChannel(&channel);
            // Script channels count from 1 and the sound layer's from 0, so channel 1 stops 0
            // there.
            KvlSoundStop(channel - 1);
        }
        return Done(c);
    }
    if (option == InternCName("fadeIn") || option == InternCName("fadeOut")) {
        // The default time follows the tempo: a tempo of 4 gives 60. Without a player it is 0,
        // which the lower limit below raises to 1.
        const int32_t tempo = scope.player != nullptr ? scope.player->tempoValue : 0;
        int32_t time = 0;
        if (!IntArg(c, 2, 1, &channel) || !IntArg(c, 3, tempo * 15, &time)) return Done(c);
        if (Count(c) < 3) time = tempo * 15;
        if (time < 1) time = 1;
        NormalizeSoundChannel(&channel);
        if (scope.movie != nullptr)
            ApiSoundChannelFade(scope.movie, channel, time, option == InternCName("fadeOut") ? -1 : 1);
        return Done(c);
    }
    if (option == InternCName("playFile")) {
        if (Count(c) < 2) {
            RaiseError(v, kErrOneParameter);
            return Done(c);
        }
        // With two arguments the second is the file and the channel stays 1; with three the
        // channel comes between. The count is tested again below so that a file name is never read
        // as a channel.
        ScriptValue *file = Arg(c, Count(c) >= 3 ? 3 : 2);
        if (Count(c) >= 3 && !IntArg(c, 2, 1, &channel)) return Done(c);
        PascalBuffer path;
        if (!GetStringArg(c, file, path)) return Done(c);
        // The Pascal string keeps its length in front of the characters, so the text is copied to
        // give the call below a terminated string.
        const std::string text(reinterpret_cast<const char *>(path + 1), PascalLength(path));
        const int32_t result = PlaySoundFileInChannel(c, channel, text.c_str());
        ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(result));
        return;
    }
    RaiseErrorWithValue(v, kErrSoundOption, a->type, a->data);
    Done(c);
}

// The cast drops the function's type, so the compiler does not check that a handler takes an
// ExecContext pointer and returns nothing.
#define FN(f) reinterpret_cast<void *>(&(f))
// The Cast and Member spellings share one handler, so a change to one is a change to both.
const BuiltinSpec kStageCommands[] = {
    {"cursor", FN(CmdCursor), 0, "-"},
    {"installMenu", FN(CmdInstallMenu), 0, "-"},
    {"printFrom", FN(CmdPrintFrom), 0, "-"},
    {"spriteBox", FN(CmdSpriteBox), 0, "-"},
    {"zoomBox", FN(CmdZoomBox), 0, "-"},
    {"editableText", FN(CmdEditableText), 0, "-"},
    {"preloadCast", FN(CmdPreloadMembers), 0, "-"},
    {"preloadMember", FN(CmdPreloadMembers), 0, "-"},
    {"sound", FN(CmdSound), 0, "*"},
    {"unloadCast", FN(CmdUnloadMembers), 0, "-"},
    {"unloadMember", FN(CmdUnloadMembers), 0, "-"},
};
#undef FN

} // namespace

int32_t RegisterStageCommands(ScriptEngineState *state) {
    // The count comes from the table's size, so a new entry needs no other change.
    return RegisterBuiltins(state, kStageCommands,
                            static_cast<int32_t>(sizeof kStageCommands / sizeof kStageCommands[0]));
}
