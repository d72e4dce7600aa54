/*
 * Reads and stores the player settings that scripts reach by number, and takes the clock readings
 * behind the timed ones. InstallSystemProperties registers two ways in: SystemClass, which goes
 * through DispatchSystemProperty to Get or Set, and SystemPropertyFastAnswer, which handles a few
 * numbers itself and returns 0 to decline the rest. Both work on the same StageContext fields, so
 * a number handled by both has to behave alike in each. Elapsed times are kept as start ticks and
 * worked out when read. The safe-player and restricted flags are words of the playback session,
 * and the restricted one stops several cases of Set before they store.
 */
#include "parlo/player/system_props.h"

#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/script_clock.h"
#include "core/base/stage_pause.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/player_annex_hooks.h"
#include "parlo/player/player_args.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/image.h"
#include "platform/screen.h"
#include "platform/sound.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

// Movie events this unit posts.
constexpr int32_t kMovieEventStageUpdate = 19;
constexpr int32_t kMovieEventSoundLevel = 22;
constexpr int32_t kMovieEventSafePlayer = 34;

// System property 10 is process-wide.
int32_t g_processWord = 1;
// The support library's sound level as scripts set it, 0..7.
int32_t g_soundLevel = 7;

// Folds a nonzero number to 1, so a script's 5 or -1 is stored and read back as 1.
int32_t Bool(int32_t v) { return v != 0 ? 1 : 0; }

// The later of two tick readings, judged by the sign of their wrapped difference: for 5 and
// 0xFFFFFFF0 the difference is 21, so 5 counts as later although it is the smaller number. This
// holds while the two lie less than 2^31 ticks apart.
uint32_t Latest(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0 ? a : b; }

// A refused restricted-mode set: true when the caller stops.
bool RestrictedSet(ExecContext *context, const char *symbol) {
    if (!IsSafePlayerRestricted(context)) return false;
    OfferSafePlayerAlert(context, symbol);
    return true;
}

// A record whose fourth byte is set holds RGB and is converted first; otherwise the first byte is
// the index as stored. The movie is used without a test, so the caller makes sure there is one.
int32_t StageColorIndex(PlayerScope &scope) {
    uint8_t colour[4] = {0, 0, 0, 0};
    ApiGetStageColor(scope.movie, colour);
    if (colour[3] != 0) ApiConvertColour(scope.movie, colour, 0);
    return colour[0];
}

// The recorded frame doubles as the flag: kSysPauseState reads 1 while pausedFrame is 0 or more,
// so a context without a player records 0 and still counts as paused.
void SetPauseState(ExecContext *context, PlayerScope &scope, int32_t on) {
    StageContext *stage = scope.stage;
    if (on) {
        stage->pausedFrame = scope.player != nullptr ? GetPlayerFrame(scope.player) : 0;
        // The mark as it stood at the moment of pausing decides which of the two end states
        // resuming leaves in pausedFrame.
        stage->exitFrameMarkKept = stage->exitFrameMark;
        // Channels are numbered from 1, so the loop includes the count itself.
        for (int32_t channel = 1; channel <= KvlSoundChannelCount(); ++channel) KvlSoundPause(channel);
    } else {
        stage->pausedFrame = stage->exitFrameMarkKept ? kStagePauseJustEnded : kStageNotPaused;
        for (int32_t channel = 1; channel <= KvlSoundChannelCount(); ++channel) KvlSoundResume(channel);
    }
    // An error left by one of the channel calls is dropped here, so that it is not taken for the
    // result of a later sound call.
    KvlSoundClearError();
    (void)context;
}

// Fills *out for one number. The record, the script session and the movie can each be absent and
// are tested case by case, giving 0. The stage is not tested, since DispatchSystemProperty returns
// earlier when there is none.
void Get(ExecContext *context, PlayerScope &scope, int32_t number, int32_t *out) {
    StageContext *stage = scope.stage;
    ScriptSession *ss = stage->scriptSession;
    MovieRecord *record = scope.record;
    // The clock is read only for the numbers that are times.
    const uint32_t now =
        (number >= kSysLastClick && number <= kSysTimeoutLapsed) || number == kSysTimer ? GetScriptTicks(context) : 0;
    // The clock test above leans on the order of the enum: 14 to 19, last click to timeout lapsed,
    // lie together, and the key code at 16 falls among them without using the reading. A timed
    // property added outside that range has to join the test, or it would be measured from a now
    // of 0.
    switch (number) {
    case kSysBeepOn: *out = stage->beepOn; break;
    case kSysButtonStyle: *out = stage->buttonStyle; break;
    case kSysCenterStage: *out = record != nullptr ? record->centerStage : 0; break;
    case kSysCheckBoxAccess: *out = stage->checkBoxAccess; break;
    case kSysCheckBoxType: *out = record != nullptr ? record->checkBoxType : 0; break;
    case kSysColorDepth: *out = GetStageColorDepth(stage); break;
    case kSysColorQD: *out = GetStageColorDepth(stage) > 1 ? 1 : 0; break;
    case kSysExitLock: *out = stage->exitLock; break;
    case kSysFixStageSize: *out = record != nullptr ? record->fixStageSize : 0; break;
    case kSysProcessWord: *out = g_processWord; break;
    case kSysDoubleClick: *out = Bool(stage->doubleClick); break;
    case kSysLastChar: *out = ss != nullptr ? ss->lastChar & 0xFF : 0; break;
    // The unsigned subtraction keeps the elapsed time right when the tick counter wraps between
    // the event and the reading.
    case kSysLastClick: *out = ss != nullptr ? static_cast<int32_t>(now - ss->lastClickTicks) : 0; break;
    // Time since the newest of the three events: with now at 1000 and a click at 900, a key at 940
    // and a roll at 700, the answer is 60.
    case kSysLastEvent:
        *out = ss != nullptr
                   ? static_cast<int32_t>(now - Latest(Latest(ss->lastClickTicks, ss->lastKeyTicks), ss->lastRollTicks))
                   : 0;
        break;
    case kSysKeyCode: *out = ss != nullptr ? ss->lastKeyCode : 0; break;
    case kSysLastKey: *out = ss != nullptr ? static_cast<int32_t>(now - ss->lastKeyTicks) : 0; break;
    case kSysLastRoll: *out = ss != nullptr ? static_cast<int32_t>(now - ss->lastRollTicks) : 0; break;
    case kSysTimeoutLapsed: *out = static_cast<int32_t>(now - stage->timeoutStart); break;
    case kSysMultisound: *out = 1; break;
    case kSysPauseState: *out = stage->pausedFrame >= 0 ? 1 : 0; break;
    // The movie keeps the opposite flag, sound disabled, so the answer is turned round; without a
    // movie sound reads as off.
    case kSysSoundEnabled:
        *out = scope.movie != nullptr && ApiGetSoundDisabled(scope.movie, scope.player) == 0 ? 1 : 0;
        break;
    case kSysSoundLevel: *out = g_soundLevel; break;
    case kSysStageColor: *out = scope.movie != nullptr ? StageColorIndex(scope) : 0; break;
    case kSysEventStop: *out = stage->stopEvent; break;
    case kSysSwitchColorDepth: *out = record != nullptr ? record->switchColorDepth : 0; break;
    case kSysTimeoutKeydown: *out = stage->timeoutKeydown; break;
    case kSysTimeoutLength: *out = stage->timeoutLength; break;
    case kSysTimeoutMouse: *out = stage->timeoutMouse; break;
    case kSysTimeoutPlay: *out = stage->timeoutPlay; break;
    case kSysTimer: *out = static_cast<int32_t>(now - stage->timerStart); break;
    case kSysSafePlayer: *out = IsSafePlayer(context); break;
    // Both numbers share one flag of the platform library, so a set through either shows in both.
    case kSysSoundKeepDevice:
    case kSysSoundMixMedia: *out = KvlGetSoundLayerFlag(); break;
    case kSysSelStart:
    case kSysSelEnd:
        // Selections count characters from 1 while a field is edited.
        *out = stage->editing == 2 && stage->selStart != kStageNoSelection
                   ? (number == kSysSelStart ? stage->selStart : stage->selEnd)
                   : 0;
        break;
    case kSysQuickTimePresent: *out = PlayerAnnex()->queryExternalFlag(); break;
    default: *out = 0; break; // 11, 35, 36, 37 and the numbers past the table
    }
}

// Stores one number. A value that fails its conversion, or a setting refused in a restricted
// session, returns before anything is stored.
void Set(ExecContext *context, PlayerScope &scope, int32_t number, ScriptValue *value) {
    ValueContext *v = &context->values;
    StageContext *stage = scope.stage;
    if (number == kSysStageColor) {
        int32_t index = 0;
        // The type is tested ahead of the conversion, so other kinds of value raise the error here
        // even where ValueToInteger could have made a number of them.
        if (value->type != kValueInteger && !ValueIsFloat(value->type)) {
            RaiseErrorWithValue(v, kErrIntegerExpected, value->type, value->data);
            return;
        }
        if (!ValueToInteger(v, value, &index)) return;
        if (scope.movie == nullptr) return;
        // The index is cut to its low byte, so 256 becomes 0 and 257 becomes 1. The zero in the
        // fourth byte marks the record as an index, not RGB.
        uint8_t colour[4] = {static_cast<uint8_t>(index), 0, 0, 0}, now[4] = {0, 0, 0, 0};
        // The colour it has already changes nothing: no movie event is
        // queued and the stage is not drawn again.
        ApiGetStageColor(scope.movie, now);
        // All four bytes count, so an RGB stage colour whose red byte happens to equal the index
        // is still seen as different.
        if (std::memcmp(now, colour, sizeof colour) == 0) return;
        ApiSetStageColor(scope.movie, colour);
        ApiUpdateStageByFlags(scope.movie, 0x1000);
        return;
    }
    int32_t n = 0;
    if (!ValueToIntegerChecked(v, value, &n)) return;
    // Just the three numbers that move a start time take a clock reading; a further case that uses
    // now has to be listed here as well.
    const uint32_t now =
        number == kSysTimeoutLapsed || number == kSysTimeoutLength || number == kSysTimer ? GetScriptTicks(context) : 0;
    MovieRecord *record = scope.record;
    switch (number) {
    case kSysBeepOn: stage->beepOn = Bool(n); break;
    case kSysButtonStyle: stage->buttonStyle = n; break;
    case kSysCenterStage:
        if (RestrictedSet(context, "centerStage")) return;
        if (record != nullptr) {
            record->centerStage = Bool(n);
            ApiPlaceStage(scope.movie, record->centerStage);
        }
        break;
    case kSysCheckBoxAccess: stage->checkBoxAccess = n; break;
    case kSysCheckBoxType:
        // The cast keeps the low byte, so 258 is stored as 2.
        if (record != nullptr) record->checkBoxType = static_cast<uint8_t>(n);
        break;
    case kSysColorDepth:
        if (RestrictedSet(context, "colorDepth")) return;
        // The comparison is with the depth reported to scripts, which is 8 when the screen gives
        // none; a set of 8 then does nothing.
        if (n != GetStageColorDepth(stage)) SetStageColorDepth(stage, n);
        break;
    case kSysExitLock:
        if (RestrictedSet(context, "exitLock")) return;
        stage->exitLock = Bool(n);
        break;
    case kSysFixStageSize:
        if (RestrictedSet(context, "fixStageSize")) return;
        if (scope.movie != nullptr) ApiSetFixStageSize(scope.movie, n);
        break;
    case kSysProcessWord: g_processWord = n; break;
    // Setting an elapsed time moves the start back: at tick 1000 a set of 300 stores 700, and a
    // read 50 ticks later gives 350. A negative number puts the start ahead, and the property
    // reads negative until the clock gets there.
    case kSysTimeoutLapsed: stage->timeoutStart = now - static_cast<uint32_t>(n); break;
    case kSysPauseState: SetPauseState(context, scope, n); break;
    case kSysSoundEnabled:
        if (scope.movie != nullptr) ApiSetSoundDisabled(scope.movie, scope.player, n == 0 ? 1 : 0);
        break;
    case kSysSoundLevel:
        // Clamped to 0..7, so 12 is kept as 7 and -3 as 0. The store comes before the event, so a
        // handler of the event reads the new level.
        g_soundLevel = n < 0 ? 0 : (n > 7 ? 7 : n);
        if (scope.movie != nullptr) PostMovieEvent(scope.movie, nullptr, kMovieEventSoundLevel, 0, 0);
        break;
    case kSysEventStop: stage->stopEvent = Bool(n); break;
    case kSysSwitchColorDepth:
        if (RestrictedSet(context, "colorDepth")) return;
        if (scope.movie != nullptr) ApiSetSwitchColorDepth(scope.movie, n);
        break;
    case kSysTimeoutKeydown: stage->timeoutKeydown = Bool(n); break;
    case kSysTimeoutLength:
        stage->timeoutLength = n;
        // A new length also restarts the count, so time that had already lapsed is not charged
        // against it.
        stage->timeoutStart = now;
        break;
    case kSysTimeoutMouse: stage->timeoutMouse = Bool(n); break;
    case kSysTimeoutPlay: stage->timeoutPlay = Bool(n); break;
    case kSysTimer: stage->timerStart = now - static_cast<uint32_t>(n); break;
    // Setting 0 has no effect, since SetSafePlayer does not clear the flag.
    case kSysSafePlayer: SetSafePlayer(context, n); break;
    case kSysSoundKeepDevice:
    case kSysSoundMixMedia: KvlSetSoundLayerFlag(Bool(n)); break;
    default: break; // read-only numbers and those past the table store nothing
    }
}

void SystemClass(ExecContext *context, ThePropertyAccess *access) {
    DispatchSystemProperty(context, access->number, access->isSet, access->value);
}

} // namespace

// A get puts an integer 0 in *value before any early return, so the caller has a usable answer
// even without a stage or movie. A set leaves *value alone for Set to read.
void DispatchSystemProperty(ExecContext *context, int32_t number, int32_t isSet, ScriptValue *value) {
    PlayerScope scope = PlayerScopeOf(context);
    if (!isSet) {
        // The old value is released before it is overwritten, as the assignment that follows would
        // lose track of what it held.
        ReleaseValue(&context->values, *value);
        *value = IntegerValue(0);
    }
    // Get and Set use scope.stage without a test of their own, so this one has to come first.
    if (scope.stage == nullptr || scope.stage->movie == nullptr) return;
    if (isSet) {
        Set(context, scope, number, value);
        return;
    }
    int32_t n = 0;
    Get(context, scope, number, &n);
    *value = IntegerValue(n);
}

void GetSystemProperty(ExecContext *context, int32_t number, ScriptValue *value) {
    DispatchSystemProperty(context, number, 0, value);
}

void SetSystemProperty(ExecContext *context, int32_t number, ScriptValue *value) {
    DispatchSystemProperty(context, number, 1, value);
}

// An elapsed time means something only if its start and its reading come from the same clock, so
// code that stores or compares script times should take them here rather than from KvlTickCount.
uint32_t GetScriptTicks(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    return stage != nullptr ? StageScriptTicks(stage) : KvlTickCount();
}

uint32_t GetScriptMilliseconds(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    return stage != nullptr ? StageScriptMilliseconds(stage) : KvlMilliseconds();
}

// One reading goes into all the fields, so the click, key, roll and timer readings count from the
// same tick. The timeout start is not among them: a running timeout goes on undisturbed. Without a
// script session just the timer is reset.
uint32_t ResetEventClocks(ExecContext *context) {
    const uint32_t now = GetScriptTicks(context);
    StageContext *stage = StageOfContext(context);
    if (stage == nullptr) return now;
    if (stage->scriptSession != nullptr) {
        ScriptSession *ss = stage->scriptSession;
        ss->lastClickTicks = ss->lastKeyTicks = ss->lastRollTicks = now;
    }
    stage->timerStart = now;
    return now;
}

// Draws at once instead of waiting for the next frame step. Updates are enabled before the
// refresh, and the stage is composed last so that the script's latest changes are in what is
// shown.
void UpdateStageNow(ExecContext *context, int32_t flag) {
    PlayerScope scope = PlayerScopeOf(context);
    (void)flag;
    if (scope.movie == nullptr || scope.player == nullptr) return;
    // Not from inside the host's event hook.
    if (scope.stage->scriptSession != nullptr && scope.stage->scriptSession->pollHookBusy) return;
    PostMovieEvent(scope.movie, nullptr, kMovieEventStageUpdate, 0, 0);
    SetStageUpdatesEnabled(scope.movie, 1);
    RefreshPlayerNow(scope.movie, scope.player);
    // The frame step composes the stage only as a frame begins; what a
    // script changed since is drawn and shown now, also while the movie plays.
    MovieContextScope movieScope(scope.movie);
    ComposeAndShowStage(scope.player);
}

int32_t SessionIsSafePlayer(PlaybackSession *session) {
    return session != nullptr && session->word[PS_SAFE_PLAYER] != 0 ? 1 : 0;
}

int32_t IsSafePlayer(ExecContext *context) { return SessionIsSafePlayer(SessionOfContext(context)); }

// Works in one direction: a flag of 0 merely reports the present state. The event is posted on the
// change from 0 alone, so repeated sets are silent. Without a session nothing is stored and the
// answer is 0.
int32_t SetSafePlayer(ExecContext *context, int32_t flag) {
    PlaybackSession *session = SessionOfContext(context);
    if (flag == 0 || session == nullptr) return IsSafePlayer(context);
    if (session->word[PS_SAFE_PLAYER] == 0) {
        PlayerScope scope = PlayerScopeOf(context);
        if (scope.movie != nullptr) PostMovieEvent(scope.movie, nullptr, kMovieEventSafePlayer, 0, 0);
    }
    session->word[PS_SAFE_PLAYER] = 1;
    return 1;
}

// Every movie of a restricted session is restricted, movies in windows too:
// a window's movie could otherwise do what the main movie may not.
int32_t IsSafePlayerRestricted(ExecContext *context) {
    PlaybackSession *session = SessionOfContext(context);
    return session != nullptr && session->word[PS_RESTRICTED] != 0 ? 1 : 0;
}

// The stage has no depth of its own, so the main screen's is reported, with 8 standing in when the
// platform gives none. The answer is thus above 0 in every case.
int32_t GetStageColorDepth(StageContext *stage) {
    (void)stage;
    int32_t depth = KvlMainScreenDepth();
    return depth > 0 ? depth : 8;
}

// The main screen takes any of the depths a screen can have; others change nothing.
void SetStageColorDepth(StageContext *stage, int32_t depth) {
    (void)stage;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return;
    KvlScreen screens[kKvlMaxScreens];
    int32_t count = KvlScreenCount();
    for (int32_t i = 0; i < count; ++i) KvlGetScreen(i, &screens[i]);
    if (count < 1) return;
    // Entry 0 is taken as the main screen. The other entries go back just as they were read,
    // because KvlSetScreens is handed the whole list.
    screens[0].depth = depth;
    KvlSetScreens(screens, count);
}

namespace {

// The reads and writes a loop makes most (`the timer`, `the stageColor`
// and the plain words), answered without the class dispatch. Anything with
// an effect beyond the store (a redraw, an alert, an event) is left to it.
__attribute__((noinline)) int32_t OtherFastAnswer(StageContext *stage, int32_t number, int32_t isSet, int32_t value,
                                                  int32_t *out) {
    // Returning 0 declines the request with nothing stored and *out untouched, leaving it to the
    // class dispatch; 1 means it is done.
    if (number == kSysStageColor) {
        MovieRecord *record = stage->movie->record;
        if (record == nullptr) return 0;
        uint8_t colour[4] = {0, 0, 0, 0};
        GetMovieStageColor(record, colour);
        if (colour[3] != 0) return 0; // an RGB colour goes through the palette
        // A set is answered only for the index already in place. With 5 stored, a set of 5 ends
        // here, while 261 is declined and goes on to Set, which cuts it to 5 and finds no change.
        if (!isSet) {
            *out = colour[0];
            return 1;
        }
        // The colour it has changes nothing; another one redraws.
        return value == colour[0] && colour[1] == 0 && colour[2] == 0 ? 1 : 0;
    }
    // The remaining settings are plain words and share one load or store through this pointer; a
    // number not listed is declined.
    int32_t *word = nullptr;
    switch (number) {
    case kSysTimeoutLapsed:
        if (isSet) stage->timeoutStart = StageScriptTicks(stage) - static_cast<uint32_t>(value);
        else *out = static_cast<int32_t>(StageScriptTicks(stage) - stage->timeoutStart);
        return 1;
    case kSysButtonStyle: word = &stage->buttonStyle; break;
    case kSysCheckBoxAccess: word = &stage->checkBoxAccess; break;
    case kSysBeepOn: word = &stage->beepOn; break;
    case kSysEventStop: word = &stage->stopEvent; break;
    case kSysTimeoutKeydown: word = &stage->timeoutKeydown; break;
    case kSysTimeoutMouse: word = &stage->timeoutMouse; break;
    case kSysTimeoutPlay: word = &stage->timeoutPlay; break;
    default: return 0;
    }
    // These two are stored as given in Set too, and the others folded to 0 or 1. The paths have to
    // agree, or the value kept would depend on which of them took the set.
    const bool boolean = number != kSysButtonStyle && number != kSysCheckBoxAccess;
    if (isSet) *word = boolean ? Bool(value) : value;
    else *out = *word;
    return 1;
}

// The timer's set and read apart, each with the clock read as it runs,
// inline: the reading is most of what they cost.
__attribute__((noinline)) int32_t SetTimerFast(StageContext *stage, int32_t value) {
    stage->timerStart = StageTicksNowOf(*stage) - static_cast<uint32_t>(value);
    return 1;
}
__attribute__((noinline)) int32_t GetTimerFast(StageContext *stage, int32_t *out) {
    *out = static_cast<int32_t>(StageTicksNowOf(*stage) - stage->timerStart);
    return 1;
}

// Each kind goes on in a function of its own, so that this one needs no
// frame: the others do not pay for the timer's clock call.
int32_t SystemPropertyFastAnswer(ExecContext *context, int32_t number, int32_t isSet, int32_t value, int32_t *out) {
    StageContext *stage = StageOfRunningContext(context);
    // Declining here lets DispatchSystemProperty settle the case: 0 for a get and no store for a
    // set.
    if (stage == nullptr || stage->movie == nullptr) return 0;
    if (number != kSysTimer) return OtherFastAnswer(stage, number, isSet, value, out);
    return isSet ? SetTimerFast(stage, value) : GetTimerFast(stage, out);
}

} // namespace

// The fast answer covers part of the numbers and depends on the class function for those it
// declines, so the two are installed together.
void InstallSystemProperties(void) {
    SetThePropertyClass(kPropClassSystem, SystemClass);
    SetSystemPropertyFast(SystemPropertyFastAnswer);
}
