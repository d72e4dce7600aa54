/*
 * Carries out the movie-level commands of scripts (playback, puppets, sounds, alerts, loading, go
 * and play) and registers them with the engine. A command typically checks whether the session
 * allows it, reads its arguments from the value stack, acts on the movie or the player, and then
 * ends its own call with or without a result. The player side is looked up anew from the context
 * in each call, and a missing movie mostly makes a command end quietly. Go and play end their call
 * before they jump, because the jump and the play-return stack work on the handler around it.
 */
#include "parlo/player/movie_commands.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cast/castlib.h"
#include "cast/member_api.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/background_load.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/menus_prefs.h"
#include "parlo/player/messages.h"
#include "parlo/player/navigation.h"
#include "parlo/player/navigation_movie_hooks.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/stage_commands.h"
#include "parlo/player/system_props.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/sprite_api_calls.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "snvapi.h"

namespace {

// Sprite property codes the commands set.
constexpr int32_t kSpriteImmediate = 9, kSpritePuppet = 18;
// Requests a movie instance carries to its host.
constexpr int32_t kRequestHalt = 2, kRequestQuit = 3, kRequestRestart = 4, kRequestShutDown = 5;

ValueContext *V(ExecContext *c) { return &c->values; }
int32_t Count(ExecContext *c) { return BuiltinArgCount(V(c)); }
// Arguments count from 1. Ask for one only after Count has shown that it is there.
ScriptValue *Arg(ExecContext *c, int32_t n) { return BuiltinArg(V(c), n); }
// Ends a call that has no result. A command that reads the value stack itself ends its call once
// on each path, here or through a ReturnFromBuiltin call, also after it raised an error. The
// refusal helpers below have already done so, which is why their callers just return.
void Done(ExecContext *c) { ReturnFromBuiltin(V(c), nullptr); }

// Reads an optional integer argument n (the default when absent); 0 after an error.
bool IntArg(ExecContext *c, int32_t n, int32_t fallback, int32_t *out) {
    *out = fallback;
    // An absent argument is a success with the fallback, so the caller cannot tell it from a given
    // one. A command that needs the argument has to check Count first.
    if (Count(c) < n) return true;
    return ValueToIntegerChecked(V(c), Arg(c, n), out) != 0;
}

// The refusals: safe commands raise 102 naming themselves in a safe-player
// session; restricted ones go to the alert hook. True when the command stops.
bool RefusedAsUnsafe(ExecContext *c, const char *name) {
    if (!IsSafePlayer(c)) return false;
    RaiseUnsupportedCommand(c, name);
    Done(c);
    return true;
}
bool RefusedWhenRestricted(ExecContext *c, const char *name) {
    if (!IsSafePlayerRestricted(c)) return false;
    // The alert's answer is not used: the command stops either way.
    OfferSafePlayerAlert(c, name);
    Done(c);
    return true;
}

// Stops the handler as well as the command. The built-in's own call is ended first, while its
// frame still stands; then the state is set to unwind and the frame's values are popped.
void StopScripts(ExecContext *c) {
    Done(c);
    V(c)->state = kStateUnwind;
    PopFrameValues(c);
}

// Only leaves a code in the movie instance for the host to act on. There is one word for it, so a
// later request replaces an earlier one, and without a stage or an instance the request is
// dropped.
void Request(ExecContext *c, int32_t request) {
    StageContext *stage = StageOfContext(c);
    if (stage != nullptr && stage->instance != nullptr) stage->instance->word[MI_PENDING_REQUEST] = request;
}

// ---- playback -------------------------------------------------------------------------------

void CmdContinue(ExecContext *c) {
    SetSystemPropInt(c, kSysPauseState, 0);
    Done(c);
}
void CmdPause(ExecContext *c) {
    SetSystemPropInt(c, kSysPauseState, 1);
    Done(c);
}
void CmdDelay(ExecContext *c) {
    uint32_t now = GetScriptTicks(c);
    int32_t interval = 0;
    // Without an argument the wait runs up to tick 2147483647, the largest signed value: at now =
    // 1000 the interval is 2147482647, so the sum of the two does not overflow.
    if (!IntArg(c, 1, static_cast<int32_t>(2147483647u - now), &interval)) return Done(c);
    ArmTimeoutForFrame(c, now, interval);
    Done(c);
}
void CmdStartTimer(ExecContext *c) {
    ResetEventClocks(c);
    Done(c);
}
// Serves both dontPassEvent and stopEvent. It raises a flag and returns, so the rest of the
// calling handler still runs.
void CmdDontPassEvent(ExecContext *c) {
    SetSystemPropInt(c, kSysEventStop, 1);
    Done(c);
}
// Accepts commands that have no effect in this player, such as openResFile and doEffects, so that
// a script using them carries on without an error.
void CmdIgnored(ExecContext *c) { Done(c); }

void CmdUpdateStage(ExecContext *c) {
    UpdateStageNow(c, 0);
    Done(c);
}

// This and the next three commands differ only in their check and their request code. The check
// comes first, since a refused command must neither leave a request nor stop the script.
void CmdQuit(ExecContext *c) {
    if (RefusedWhenRestricted(c, "quit")) return;
    Request(c, kRequestQuit);
    StopScripts(c);
}
void CmdHalt(ExecContext *c) {
    if (RefusedWhenRestricted(c, "halt")) return;
    Request(c, kRequestHalt);
    StopScripts(c);
}
void CmdRestart(ExecContext *c) {
    if (RefusedAsUnsafe(c, "restart")) return;
    Request(c, kRequestRestart);
    StopScripts(c);
}
void CmdShutDown(ExecContext *c) {
    if (RefusedAsUnsafe(c, "shutDown")) return;
    Request(c, kRequestShutDown);
    StopScripts(c);
}

// ---- sprites and puppets ----------------------------------------------------------------------

void SpriteFlagCommand(ExecContext *c, int32_t code, bool zeroAllowed) {
    int32_t channel = 0, flag = 0;
    // Both arguments may be missing and then read as 0, so `puppetSprite 5` switches the flag of
    // channel 5 off.
    if (!IntArg(c, 1, 0, &channel) || !IntArg(c, 2, 0, &flag)) return Done(c);
    // Channel 0 is accepted for puppetSprite only; immediateSprite needs a real sprite channel.
    bool ok = zeroAllowed ? CheckSpriteChannelOrZeroArg(c, channel) : CheckSpriteChannelArg(c, channel);
    if (ok) SetSpritePropInt(c, channel, code, flag != 0 ? 1 : 0);
    Done(c);
}
void CmdImmediateSprite(ExecContext *c) { SpriteFlagCommand(c, kSpriteImmediate, false); }
void CmdPuppetSprite(ExecContext *c) { SpriteFlagCommand(c, kSpritePuppet, true); }

void CmdPuppetTempo(ExecContext *c) {
    int32_t tempo = 0;
    // IntArg would take a missing tempo for 0 and go on, so the count is checked here to raise an
    // error instead.
    if (Count(c) < 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    if (IntArg(c, 1, 0, &tempo)) PuppetTempo(c, tempo);
    Done(c);
}

// A member of the kind the name lookup asks for, as {movie cast index, member}.
int32_t LookUpMemberOfType(ExecContext *c, const ScriptValue *value, int32_t type, ScriptMemberRef *ref) {
    *ref = ScriptMemberRef{0, 0};
    if (!ValueToMemberRef(c, value, LookUpAnyMemberName, ref)) return 0;
    // A reference without a cast library means the first one: {0, 12} becomes {1, 12}.
    if (ref->castLib == 0) ref->castLib = 1;
    CastMember *m = MemberOfRef(c, *ref);
    // A negative type accepts every kind of member. The reference stays filled in when the kind is
    // wrong, so callers must go by the return value alone.
    return m != nullptr && (type < 0 || m->type == type) ? 1 : 0;
}

// Packs the cast library into the low 16 bits and the member into the high 16: library 2, member 5
// gives 327682. The number scripts use has the halves the other way round, 131077 for the same
// member, so the two forms must not be mixed.
uint32_t MovieFormRef(ScriptMemberRef ref) { return ref.castLib | uint32_t{ref.member} << 16; }

// A string names a transition member, which goes into the frame's transition channel. Anything
// else is read as a transition code, followed by time, chunk and area, each 1 when left out.
void CmdPuppetTransition(ExecContext *c) {
    if (Count(c) < 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    ScriptValue *a = Arg(c, 1);
    if (ValueIsString(a->type)) {
        ScriptMemberRef ref{};
        if (!LookUpMemberOfType(c, a, kMemberTypeTransition, &ref)) {
            // The lookup may have raised an error of its own. This one is raised only when it did
            // not, so the more exact error is kept.
            if (!PlayerError(c)) RaiseErrorWithValue(V(c), kErrTransitionExpected, a->type, a->data);
            return Done(c);
        }
        PlayerScope scope = PlayerScopeOf(c);
        uint32_t movieRef = MovieFormRef(ref);
        if (scope.movie != nullptr)
            PuppetFrameChannel(scope.movie, scope.player, kPuppetKindTransitionMember, &movieRef);
        return Done(c);
    }
    int32_t code = 0, time = 1, chunk = 1, area = 1;
    if (!IntArg(c, 1, 0, &code)) return Done(c);
    // Code 0 leaves the other arguments unread, so a bad value among them raises no error then.
    if (code != 0 && (!IntArg(c, 2, 1, &time) || !IntArg(c, 3, 1, &chunk) || !IntArg(c, 4, 1, &area))) return Done(c);
    PuppetTransition(c, code, time, chunk, area);
    Done(c);
}

void CmdPuppetPalette(ExecContext *c) {
    ValueContext *v = V(c);
    // Without this property the command does nothing at all, not even check its arguments.
    if (GetSystemPropInt(c, kSysColorQD) == 0) return Done(c);
    if (Count(c) < 1) {
        RaiseError(v, kErrOneParameter);
        return Done(c);
    }
    ScriptValue *a = Arg(c, 1);
    uint32_t castLib = 0, member = 0;
    if (a->type == kValueInteger) {
        // The number holds the library in its high half and the member in its low half: 131077 is
        // library 2, member 5, while a number below 65536, such as 5, means library 1. It is read
        // as unsigned so that a negative number does not pass the test for small numbers.
        uint32_t n = static_cast<uint32_t>(ValueInt(*a));
        castLib = n < 65536 ? 1 : n >> 16;
        member = n & 0xFFFF;
        // Member 0 of any library ends up here, so 131072 does the same as 0. Speed and frames are
        // not read.
        if (member == 0) {
            PuppetPalette(c, 0, 0, 0, 0);
            return Done(c);
        }
    } else if (ValueIsString(a->type)) {
        ScriptMemberRef ref{};
        if (!LookUpMemberOfType(c, a, kMemberTypePalette, &ref)) {
            if (!PlayerError(c)) RaiseErrorWithValue(v, kErrPaletteNotDefined, a->type, a->data);
            return Done(c);
        }
        castLib = ref.castLib;
        member = ref.member;
    } else {
        RaiseErrorWithValue(v, kErrWrongType, a->type, a->data);
        return Done(c);
    }
    int32_t speed = 28, frames = 1;
    if (!IntArg(c, 2, 28, &speed) || !IntArg(c, 3, 1, &frames)) return Done(c);
    PuppetPalette(c, castLib, member, speed, frames);
    Done(c);
}

// The frame's sound channel (score channel 1) plays the member, or lets go of it for member 0.
void PuppetFrameSound(ExecContext *c, ScriptMemberRef ref) {
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.movie == nullptr) return;
    // For member 0 the library given does not matter: the value 1 is library 1, member 0 in the
    // movie's form.
    uint32_t movieRef = ref.member == 0 ? 1u : MovieFormRef(ref);
    PuppetFrameChannel(scope.movie, scope.player, kPuppetKindSound1, &movieRef);
}

// The type of the first argument picks the form. A number is a sound channel, where 0 stands for
// the frame's own sound; an object or a string is the member that the frame's sound channel is to
// play.
void CmdPuppetSound(ExecContext *c) {
    ValueContext *v = V(c);
    if (Count(c) < 1) {
        RaiseError(v, kErrOneParameter);
        return Done(c);
    }
    ScriptValue *a = Arg(c, 1);
    if (a->type == kValueInteger || ValueIsFloat(a->type)) {
        int32_t channel = 0;
        ValueToInteger(v, a, &channel);
        if (ValueIsFloat(a->type)) {
            double d = 0;
            ValueToFloat(v, a, &d);
            // A float is cut toward zero, so 2.9 gives channel 2 and -0.5 gives 0. Infinities, NaN
            // and numbers beyond the integer range become 0 as well, because casting them to an
            // integer is undefined.
            channel = std::isfinite(d) && std::fabs(d) < 2147483647.0 ? static_cast<int32_t>(std::trunc(d)) : 0;
        }
        if (channel == 0) {
            PuppetFrameSound(c, ScriptMemberRef{1, 0});
            return Done(c);
        }
        ScriptMemberRef ref{0, 0};
        ScriptValue *second = Count(c) >= 2 ? Arg(c, 2) : nullptr;
        // A missing second argument or the integer 0 leaves the reference at member 0, which stops
        // the channel below. Any other value has to name an existing member, or the command ends
        // here and the channel keeps playing.
        if (second != nullptr && !(second->type == kValueInteger && ValueInt(*second) == 0) &&
            !GetExistingMemberRefArg(c, second, LookUpAnyMemberName, &ref, kErrSoundNotDefined))
            return Done(c);
        PlayerScope scope = PlayerScopeOf(c);
        // Sound members are found by the movie's form of the reference.
        if (scope.record != nullptr && channel > 0 && channel <= KvlSoundChannelCount()) {
            SoundMemberView view{};
            // Drops an error left by an earlier sound, so that one found afterwards belongs to
            // this call.
            KvlSoundClearError();
            if (ref.member != 0)
                PlaySoundMemberInChannel(scope.record, scope.player, MovieFormRef(ref), channel, &view);
            else SoundChannelStop(scope.record, channel);
        }
        return Done(c);
    }
    if (a->type == kValueObject) {
        // A member reference gives its packed number; another object has none.
        int32_t packed = 0;
        auto *header = ValueHandle(*a) != nullptr ? static_cast<ObjectHeader *>(ValueHandle(*a)->data) : nullptr;
        // The toInteger method is optional. An object that lacks it, or whose method answers 0,
        // cannot stand for a member and is a wrong type.
        if (header == nullptr || header->methods->toInteger == nullptr ||
            !header->methods->toInteger(v, ValueHandle(*a), &packed)) {
            RaiseErrorWithValue(v, kErrWrongType, a->type, a->data);
            return Done(c);
        }
        // Unpacks the script form, library high and member low: 131077 becomes {2, 5}.
        // PuppetFrameSound packs it again in the movie's order.
        ScriptMemberRef ref{static_cast<uint16_t>(static_cast<uint32_t>(packed) >> 16),
                            static_cast<uint16_t>(packed & 0xFFFF)};
        if (ref.castLib == 0) ref.castLib = 1;
        // Member numbers end at 32767. A larger low half is negative as a signed 16-bit number,
        // 65535 being -1 for example, and is refused; 0 passes and lets go of the sound.
        if (static_cast<int16_t>(ref.member) < 0) {
            RaiseErrorWithValue(v, kErrSoundNotDefined, a->type, a->data);
            return Done(c);
        }
        PuppetFrameSound(c, ref);
        return Done(c);
    }
    if (ValueIsString(a->type)) {
        ScriptMemberRef ref{};
        if (!LookUpMemberOfType(c, a, kMemberTypeSound, &ref)) {
            if (!PlayerError(c)) RaiseErrorWithValue(v, kErrSoundNotDefined, a->type, a->data);
            return Done(c);
        }
        PuppetFrameSound(c, ref);
        return Done(c);
    }
    RaiseErrorWithValue(v, kErrWrongType, a->type, a->data);
    Done(c);
}

// ---- messages and alerts ------------------------------------------------------------------------

void CmdAlert(ExecContext *c) {
    PascalBuffer text;
    if (Count(c) < 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    if (!GetStringArg(c, Arg(c, 1), text)) return Done(c);
    // A Pascal text keeps its length in the first byte, so the characters start at text + 1 and
    // the length is passed separately.
    ShowAlertCommand(c, reinterpret_cast<const char *>(text + 1), PascalLength(text));
    Done(c);
}

void CmdMci(ExecContext *c) {
    if (RefusedAsUnsafe(c, "mci")) return;
    PascalBuffer text;
    if (Count(c) < 1 || !GetStringArg(c, Arg(c, 1), text)) {
        // Two failures meet here: a missing argument, for which nothing has been raised yet, and a
        // failed conversion, whose own error is kept if there is one.
        if (!PlayerError(c)) RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    char result[256];
    // The reply written to the buffer becomes the value of the command, so a script can read what
    // the device answered.
    MciCommand(reinterpret_cast<const char *>(text + 1), PascalLength(text), result, sizeof result);
    ScriptValue out;
    if (!MakeStringFromCString(V(c), result, &out)) {
        RaiseError(V(c), kErrStringMemory);
        return Done(c);
    }
    ReturnFromBuiltin(V(c), &out);
}

void CmdTrace(ExecContext *c) {
    if (RefusedWhenRestricted(c, "trace")) return;
    int32_t on = 0;
    // The fallback is the opposite of the present state, so a bare `trace` toggles, while an
    // argument sets the state outright.
    if (!IntArg(c, 1, IsTraceEnabled(c) ? 0 : 1, &on)) return Done(c);
    SetTraceForAllContexts(c, on != 0 ? 1 : 0);
    Done(c);
}

void CmdAppMinimize(ExecContext *c) {
    if (RefusedWhenRestricted(c, "appMinimize")) return;
    int32_t value = 1;
    IntArg(c, 1, 1, &value); // no minimize hook is offered by this player's hosts
    Done(c);
}

// `open`: starting another application is the host's to do; a host that
// offers no such service leaves the command without effect, and says so.
typedef int32_t (*HostOpenProc)(MovieInstance *instance, const char *application, const char *document);

void CmdOpen(ExecContext *c) {
    if (RefusedAsUnsafe(c, "open")) return;
    ValueContext *v = V(c);
    if (Count(c) < 1) {
        RaiseError(v, kErrWrongParamCount);
        return Done(c);
    }
    PascalBuffer document, application;
    // The document must start out empty, because the form with one argument never fills it.
    PascalSetEmpty(document);
    if (Count(c) >= 2 && !GetStringArg(c, Arg(c, 1), document)) return Done(c);
    // With two arguments the order is document, then application; a single argument is the
    // application.
    if (!GetStringArg(c, Arg(c, Count(c) >= 2 ? 2 : 1), application)) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    HostPlayer *player =
        scope.session != nullptr ? reinterpret_cast<HostPlayer *>(scope.session->word[PS_PLAYER]) : nullptr;
    auto open = player != nullptr ? HostProc<HostOpenProc>(player, HR_OPEN_APPLICATION) : nullptr;
    // Both texts are in local buffers by now, so the call can be ended before the error is raised
    // or the host's procedure runs.
    Done(c);
    if (open == nullptr) {
        RaiseErrorWithValue(v, kErrUnsupportedCommand, kValueSymbol, static_cast<uint32_t>(InternCName("open")));
        return;
    }
    // The copies supply the ending zero that the host's C strings need and a Pascal text does not
    // promise.
    std::string app(reinterpret_cast<const char *>(application + 1), PascalLength(application));
    std::string doc(reinterpret_cast<const char *>(document + 1), PascalLength(document));
    open(scope.stage != nullptr ? scope.stage->instance : nullptr, app.c_str(), doc.c_str());
}

// ---- loading and saving --------------------------------------------------------------------------

constexpr int32_t kMovieNotFound = 209;

void CmdPreload(ExecContext *c) {
    int32_t first = 0, last = 0;
    // The answer is the reverse of IntArg's: here 0 means that the range was read, and anything
    // else ends the command.
    if (GetFrameRangeArgs(c, &first, &last, 1) != 0) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    int32_t result = scope.movie != nullptr ? ApiPreloadFrameRange(scope.movie, scope.player, first, last, 0) : 0;
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(result));
}

void CmdUnload(ExecContext *c) {
    int32_t first = 0, last = 0;
    if (GetFrameRangeArgs(c, &first, &last, 0) != 0) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    if (scope.movie != nullptr) ApiUnloadFrameRange(scope.movie, scope.player, first, last);
    Done(c);
}

// A movie file named by a script: a name without a folder is looked for
// beside the playing movie.
bool ScriptMovieSpec(ExecContext *c, const uint8_t *pascal, FileSpec *spec) {
    std::string name(reinterpret_cast<const char *>(pascal + 1), PascalLength(pascal));
    if (name.empty()) return false;
    PlayerScope scope = PlayerScopeOf(c);
    // Only a name starting with '/' is taken as it stands. Any other is put behind the movie's
    // folder, even one with a folder in it: beside a movie in /games, "levels/two" becomes
    // /games/levels/two.
    if (name[0] != '/' && scope.record != nullptr && scope.record->spec.path[0] != 0) {
        // A copy is cut down to its folder, since the call changes its argument and the movie's
        // own file must stay as it is. If the cut fails, the name is used unchanged.
        FileSpec folder = scope.record->spec;
        if (KvlFileSpecFolderOf(&folder)) name = std::string(folder.path) + "/" + name;
    }
    return KvlFileSpecSet(spec, SNV_LOCATION_LOCAL, name.c_str());
}

// saveMovie [path]: 0 when saved, 1 when not; a path that is no string gives 0 and saves nothing.
void CmdSaveMovie(ExecContext *c) {
    if (RefusedAsUnsafe(c, "saveMovie")) return;
    PlayerScope scope = PlayerScopeOf(c);
    // Starts as a failure, so a missing movie, an unusable path and a save that went wrong all
    // answer 1.
    int32_t failed = 1;
    if (Count(c) >= 1 && !ValueIsString(Arg(c, 1)->type)) {
        failed = 0;
    } else if (scope.movie != nullptr) {
        FileSpec spec{};
        PascalBuffer path;
        bool named = Count(c) >= 1 && GetStringArg(c, Arg(c, 1), path) && ScriptMovieSpec(c, path, &spec);
        // Null, for the movie's own file, is passed only when no argument was given. A path that
        // cannot be used does not fall back to it, so the playing movie is not overwritten by
        // mistake. The save answers 1 for success, which is turned into the script's 0.
        if (Count(c) == 0 || named) failed = ApiSaveMovie(scope.movie, named ? &spec : nullptr, 1, 0) == 1 ? 0 : 1;
    }
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(failed));
}

// Finishing answers what the loader reports for the tag; cancelling answers 0, and so does either
// one without a movie. A missing tag counts as 0.
void IdleLoadCommand(ExecContext *c, bool finish) {
    int32_t tag = 0;
    if (!IntArg(c, 1, 0, &tag)) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    int32_t result = 0;
    if (scope.movie != nullptr && finish) result = FinishChunkLoadsOf(scope.movie->session, tag);
    else if (scope.movie != nullptr) CancelChunkLoadsOf(scope.movie->session, tag);
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(result));
}
void CmdFinishIdleLoad(ExecContext *c) { IdleLoadCommand(c, true); }
void CmdCancelIdleLoad(ExecContext *c) { IdleLoadCommand(c, false); }
// Unlike its neighbours, this one gets its argument already converted and returns its answer
// directly, so it must not end the call itself. Without a movie the answer is 0.
intptr_t CmdIdleLoadDone(ExecContext *c, const uintptr_t *args) {
    PlayerScope scope = PlayerScopeOf(c);
    return scope.movie != nullptr && ChunkLoadsDone(scope.movie->session, static_cast<int32_t>(args[0])) ? 1 : 0;
}

// preloadMovie name [, first [, last]]: 0 when the movie was read ahead, 209 when not.
void CmdPreloadMovie(ExecContext *c) {
    if (Count(c) < 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    PascalBuffer name;
    int32_t first = 1, last = 1;
    // The order of the reads matters, because the last frame defaults to the first: `preloadMovie
    // "two", 5` asks for frames 5 to 5.
    if (!GetStringArg(c, Arg(c, 1), name) || !IntArg(c, 2, 1, &first) || !IntArg(c, 3, first, &last)) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    FileSpec spec{};
    int32_t result = kMovieNotFound;
    if (scope.movie != nullptr && ScriptMovieSpec(c, name, &spec) && KvlFileExists(&spec)) {
        int32_t r = NavigationMovie()->preloadMovie(scope.movie, &spec, first, last, 0, 0, 0, nullptr, first);
        // Both 1 and 2 count as read ahead. For any other answer the session's error is taken out
        // and dropped, so that it does not turn up in a later command; the script learns of the
        // failure from 209 alone.
        if (r == 1 || r == 2) result = 0;
        else TakeSessionError(scope.movie->session, nullptr, 0);
    }
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(result));
}

void CmdUnloadMovie(ExecContext *c) {
    // The refusal is written out here because this command has a result: when the alert answers 0
    // the script gets 0, otherwise the call ends without a value.
    if (IsSafePlayerRestricted(c)) {
        if (!OfferSafePlayerAlert(c, "unloadMovie")) return ReturnFromBuiltinTyped(V(c), kValueInteger, 0);
        return Done(c);
    }
    if (Count(c) != 1) {
        RaiseError(V(c), kErrOneParameter);
        return Done(c);
    }
    PascalBuffer name;
    if (!GetStringArg(c, Arg(c, 1), name)) return Done(c);
    PlayerScope scope = PlayerScopeOf(c);
    FileSpec spec{};
    int32_t result = kMovieNotFound;
    if (scope.movie != nullptr && ScriptMovieSpec(c, name, &spec) &&
        NavigationMovie()->unloadPreloadedMovie(scope.movie->session, &spec) == 1)
        result = 0;
    ReturnFromBuiltinTyped(V(c), kValueInteger, static_cast<uint32_t>(result));
}

// ---- go and play ------------------------------------------------------------------------------------

// The frame value (retained) and the movie name (a text handle or null);
// the argument count, or -1 after an error.
int32_t GoPlayArgs(ExecContext *c, ScriptValue *frame, KvlHandle *movie, bool isPlay) {
    ValueContext *v = V(c);
    *movie = nullptr;
    *frame = VoidValue();
    int32_t count = Count(c);
    if (count == 0) {
        // A bare `play` is a valid call meaning play done, while a bare `go` has nowhere to go and
        // is an error.
        if (isPlay) return 0;
        RaiseError(v, kErrWrongParamCount);
        return -1;
    }
    if (count >= 2) {
        ScriptValue *name = Arg(c, 2);
        if (!ValueIsString(name->type)) {
            RaiseErrorWithValue(v, kErrStringExpected, name->type, name->data);
            return -1;
        }
        size_t n = 0;
        // The text stays locked only while it is copied. It is unlocked before the allocation is
        // checked, so the failing path does not leave it locked.
        const char *text = StringValueLock(name, &n);
        *movie = KvlNewHandle(n + 1);
        if (*movie != nullptr) {
            std::memcpy(KvlHandleData(*movie), text, n);
            static_cast<char *>(KvlHandleData(*movie))[n] = 0;
        }
        StringValueUnlock(name);
        if (*movie == nullptr) {
            RaiseError(v, kErrStringMemory);
            return -1;
        }
    }
    *frame = *Arg(c, 1);
    // The frame must outlive the call, which both callers end before they jump. From here on the
    // caller owns this reference and the movie handle; after an error both are still empty and
    // need no release.
    RetainValue(v, frame);
    return count;
}

void CmdGo(ExecContext *c) {
    ScriptValue frame;
    KvlHandle movie = nullptr;
    int32_t count = GoPlayArgs(c, &frame, &movie, false);
    if (count < 0) return Done(c);
    // A movie named now replaces the pending one, whose handle is freed; otherwise the pending
    // name is taken over. Clearing the context's pointer below leaves the handle with a single
    // owner, so it is not freed twice.
    if (movie != nullptr) {
        KvlDisposeHandle(c->playPendingName);
    } else {
        movie = c->playPendingName;
    }
    c->playPendingName = nullptr;
    c->playPendingFrame = -1;
    Done(c);
    GoToFrameValue(c, 0, frame, movie);
}

void CmdPlay(ExecContext *c) {
    ScriptValue frame;
    KvlHandle movie = nullptr;
    int32_t count = GoPlayArgs(c, &frame, &movie, true);
    if (count < 0) return Done(c);
    if (count == 0) {
        // play done: back into the handler that played, or it stops here.
        Done(c);
        // With no play to return to, the handler's frame is popped instead, so the statements
        // after play done do not run.
        if (!PopPlayReturn(c)) PopFrameValues(c);
        return;
    }
    Done(c);
    // The return point is recorded before the jump, while the playback position is still the one
    // to come back to. If that fails nothing is played, and the frame and the name are released
    // here because no one else has taken them over.
    if (!PushPlayReturn(c, movie != nullptr ? 1 : 0)) {
        ReleaseValue(V(c), frame);
        KvlDisposeHandle(movie);
        return;
    }
    GoToFrameValue(c, 0, frame, movie);
    // After a failed jump the handler is neither suspended nor unwound here; the raised error
    // decides what follows.
    if (PlayerError(c)) return;
    // The played section runs; play done comes back after this statement
    // when the handler can wait for it, else the handler stops here.
    if (SuspendForPlayReturn(c)) return;
    V(c)->state = kStateUnwind;
    PopFrameValues(c);
}

#define FN(f) reinterpret_cast<void *>(&(f))
// A function has to fit the signature at the end of its entry: those marked "-" work on the value
// stack themselves, while CmdIdleLoadDone takes an argument array and returns its answer. The cast
// to void * hides a mismatch from the compiler, so change both together.
const BuiltinSpec kMovieCommands[] = {
    {"continue", FN(CmdContinue), 0, "-0"},
    {"delay", FN(CmdDelay), 0, "-"},
    {"pause", FN(CmdPause), 0, "-"},
    {"quit", FN(CmdQuit), 0, "-"},
    {"halt", FN(CmdHalt), 0, "-"},
    {"startTimer", FN(CmdStartTimer), 0, "-"},
    {"restart", FN(CmdRestart), 0, "-"},
    {"shutDown", FN(CmdShutDown), 0, "-"},
    {"dontPassEvent", FN(CmdDontPassEvent), 0, "-"},
    {"openResFile", FN(CmdIgnored), 0, "-"},
    {"closeResFile", FN(CmdIgnored), 0, "-"},
    {"updateStage", FN(CmdUpdateStage), 0, "-"},
    {"immediateSprite", FN(CmdImmediateSprite), 0, "-"},
    {"puppetSprite", FN(CmdPuppetSprite), 0, "-"},
    {"puppetTempo", FN(CmdPuppetTempo), 0, "-"},
    {"puppetTransition", FN(CmdPuppetTransition), 0, "-"},
    {"puppetPalette", FN(CmdPuppetPalette), 0, "-"},
    {"puppetSound", FN(CmdPuppetSound), 0, "-"},
    {"alert", FN(CmdAlert), 0, "-"},
    {"moveableSprite", FN(CmdIgnored), 0, "-"},
    {"go", FN(CmdGo), 0, "-"},
    {"play", FN(CmdPlay), 0, "-"},
    {"open", FN(CmdOpen), 0, "-"},
    {"mci", FN(CmdMci), 0, "-"},
    {"trace", FN(CmdTrace), 0, "-"},
    {"doEffects", FN(CmdIgnored), 0, "-"},
    {"stopEvent", FN(CmdDontPassEvent), 0, "-"},
    {"sendSprite", FN(BuiltinSendSprite), 0, "*"},
    {"sendAllSprites", FN(BuiltinSendAllSprites), 0, "*"},
    {"setPref", FN(BuiltinSetPref), 0, "-"},
    {"getPref", FN(BuiltinGetPref), 0, "x1"},
    {"appMinimize", FN(CmdAppMinimize), 0, "-"},
    {"preload", FN(CmdPreload), 0, "-"},
    {"unload", FN(CmdUnload), 0, "-"},
    {"saveMovie", FN(CmdSaveMovie), 0, "-"},
    {"finishIdleLoad", FN(CmdFinishIdleLoad), 0, "-"},
    {"cancelIdleLoad", FN(CmdCancelIdleLoad), 0, "-"},
    {"idleLoadDone", FN(CmdIdleLoadDone), 0, "d1d"},
    {"preloadMovie", FN(CmdPreloadMovie), 0, "-"},
    {"unloadMovie", FN(CmdUnloadMovie), 0, "-"},
};
#undef FN

} // namespace

// Installs the navigation hooks, then registers the table above and last the stage commands. If
// the table fails to register, the stage commands are not tried and the answer is 0.
int32_t RegisterMovieCommands(ScriptEngineState *state) {
    InstallNavigationHooks(state);
    return RegisterBuiltins(state, kMovieCommands,
                            static_cast<int32_t>(sizeof kMovieCommands / sizeof kMovieCommands[0])) &&
           RegisterStageCommands(state);
}
