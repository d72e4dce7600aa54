/*
 * Routes the host's mouse, key and text-input events to the scripts, trying the primary event
 * handler first, then the sprite concerned, then the movie scripts, with a flag or return value
 * ending the chain early. RouteHostEvent is the way in and picks a route by event type. A mouse
 * press stores its sprite, player and drag start in the StageContext; moves and the release read
 * them, and the release clears the player and channel. Key routing and text input share two
 * file-level flags that hold back real keys during a composition. Channel numbers start at 1
 * throughout, and 0 means no sprite.
 */
#include "score/event_routing.h"

#include <cstring>

#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/host_events.h"
#include "core/base/script_clock.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "score/double_byte_key.h"
#include "score/field_editing_hooks.h"
#include "score/frame_messages.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_setup.h"
#include "score/stage_context_hooks.h"

#include "platform/pointer.h"
#include "platform/text_chars.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

enum : int32_t {
    // Compared with the event's key code word, not with its character.
    kKeyTab = 48,
    kHitAnything = 0x80FF,
    kStageUpdateNow = 0x1000,
    kSpriteTypeCheckBox = 9,
    kSpriteTypeRadioButton = 10,
    kMemberPropHilite = 118,
    kMemberHiliteFlag = 0x100,
    kFocusText = 2,
    kFocusAnnex = 3,
};

// While set, RouteKeyDown and RouteKeyUp go on despite a pending composition, and RouteKeyDown
// does not type the key into the focused field.
int32_t g_keySimulation = 0;               // made-up keys pass the swallowing rule
// Set when a record with composed text arrives and none was running, cleared once committed text
// has been sent. Real keys that arrive in between are reported as taken and reach no script.
int32_t g_textInputPending = 0;            // a composition runs
// A limit in bytes, not characters: it bounds the search for the terminating zero, and bytes past
// it are not sent.
constexpr size_t kMaxCommittedText = 4096; // committed characters read from a host's record
constexpr int32_t kKeyComposed = 127;      // the key code of a committed character
// Words of the host's text-input record (an event of type 29 carries its address).
enum : int32_t { kInputKind = 0, kInputCommitted = 8, kInputComposed = 9 };

ScorePlayer *RootPlayer(StageContext *stage) {
    return stage != nullptr && stage->movie != nullptr && stage->movie->record != nullptr ? stage->movie->record->player
                                                                                          : nullptr;
}

// Accepts a null stage, so callers may ask for the player before they check the stage themselves.
ScorePlayer *CurrentPlayer(StageContext *stage) {
    if (stage == nullptr) return nullptr;
    return stage->player != nullptr ? stage->player : RootPlayer(stage);
}

// Turns a channel number into its record: channel 5 is channels[4]. Zero, negative numbers and
// numbers past channelRecords give null, so callers can pass a clickedChannel or constraint of 0
// without a test of their own.
SpriteChannel *ChannelOf(ScorePlayer *player, int32_t channel) {
    if (player == nullptr || player->channels == nullptr || channel < 1 || channel > player->channelRecords)
        return nullptr;
    return &player->channels[channel - 1];
}

StagePoint PointOf(const HostEvent *event) {
    return StagePoint{static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y])};
}

// The channel (1..) of the top sprite at the point and its player; 0 none.
// A sprite inside a film loop or linked movie counts as the sprite that
// shows that player, in the outermost player.
int32_t HitChannel(StageContext *stage, StagePoint point, ScorePlayer **player) {
    return HitOutermostChannel(stage, point.h, point.v, player);
}

// True for the right-button types and also for a plain click with the secondary modifier held.
// Press and release are judged separately, so the modifiers at the release decide which mouse-up
// event is sent.
bool Secondary(const HostEvent *event) {
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    if (type == kEventRightDown || type == kEventRightDoubleClick || type == kEventRightUp) return true;
    return (static_cast<uint32_t>(event->word[HE_MODIFIERS]) & kModSecondary) != 0;
}

// The highlight and move helpers do not call this themselves. They leave it to their callers,
// which can then make several changes and update once.
void UpdateStage(StageContext *stage) {
    if (stage != nullptr && stage->movie != nullptr) ApiUpdateStageByFlags(stage->movie, kStageUpdateNow);
}

const FieldEditingHooks *Fields() { return GetFieldEditingHooks(); }

// Gives 0 when no field-editing hooks are installed, so then no sprite is found for the focus and
// no button is refused a highlight on this account.
int32_t TakesKeyboard(ScorePlayer *player, int32_t channel) {
    const FieldEditingHooks *f = Fields();
    return f != nullptr && f->takesKeyboard != nullptr && channel > 0 && f->takesKeyboard(player, channel) ? 1 : 0;
}

void GiveFocus(StageContext *stage, ScorePlayer *player, int32_t channel) {
    const FieldEditingHooks *f = Fields();
    if (f != nullptr && f->setFocus != nullptr) f->setFocus(stage, player, channel);
}

bool HasFocus(const StageContext *stage) { return stage->focusState != 0 && stage->focusChannel > 0; }

// The check-box or radio-button member of the channel, or null.
CastMember *CheckBoxMember(ScorePlayer *player, int32_t channel) {
    SpriteChannel *c = ChannelOf(player, channel);
    if (c == nullptr || c->drawKind == 0) return nullptr;
    const int32_t type = GetChannelSpriteType(player, c);
    if (type != kSpriteTypeCheckBox && type != kSpriteTypeRadioButton) return nullptr;
    return ChannelMember(player, c);
}

// Offers the new state to the member's property handler first; a result other than 1 means it was
// not taken, and the flag bit is used instead. MemberHilited reads in the same order, so the two
// must be changed together or they will disagree about where the state lives.
void SetCheckBoxHilite(StageContext *stage, ScorePlayer *player, CastMember *member, int32_t on) {
    SnvMemberValue value{};
    value.word[0] = on ? 1 : 0;
    if (SetMemberProp(stage->movie, player == RootPlayer(stage) ? nullptr : player, member->ref, kMemberPropHilite,
                      &value) != 1) {
        // Without a button handler the member keeps the state in its flags.
        if (on) member->flags |= kMemberHiliteFlag;
        else member->flags &= ~static_cast<uint32_t>(kMemberHiliteFlag);
    }
}

int32_t MemberHilited(StageContext *stage, ScorePlayer *player, CastMember *member) {
    SnvMemberValue value{};
    if (GetMemberProp(stage->movie, player == RootPlayer(stage) ? nullptr : player, member->ref, kMemberPropHilite,
                      &value) == 1)
        return value.word[0] != 0 ? 1 : 0;
    return (member->flags & kMemberHiliteFlag) != 0 ? 1 : 0;
}

// Moves the dragged sprite to a location of its player.
void MoveSprite(ScorePlayer *player, SpriteChannel *c, int32_t h, int32_t v) {
    if (c->locH == h && c->locV == v) return;
    // The old area has to be invalidated while the channel still holds the old location; after the
    // assignments below that place is lost and the sprite's former image could stay behind.
    InvalidateSpriteIfDrawn(c);
    c->locH = h;
    c->locV = v;
    c->movedLoc[0] = h;
    c->movedLoc[1] = v;
    SetupSpriteChannel(player, c, kChangeLoc);
    RefreshSpriteArea(c, 0);
}

// Copying the source event keeps its other words, such as the modifiers. Without a source they are
// all zero, so the event counts as a primary click.
HostEvent MadeUpEvent(int32_t type, StagePoint at, const HostEvent *from) {
    HostEvent e = from != nullptr ? *from : HostEvent{};
    e.word[HE_TYPE] = static_cast<SnvWord>(type);
    e.word[HE_X] = static_cast<SnvWord>(at.h);
    e.word[HE_Y] = static_cast<SnvWord>(at.v);
    return e;
}

} // namespace

// Returns 1 only when the highlight really changed, which callers use to decide whether the stage
// needs an update. Members that are not buttons, and buttons that take the keyboard, are left
// alone.
int32_t HighlightButtonSprite(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t on) {
    SpriteChannel *c = ChannelOf(player, channel);
    if (stage == nullptr || c == nullptr || c->drawKind == 0) return 0;
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeButton || TakesKeyboard(player, channel)) return 0;
    const bool was = (c->displayFlags & kSpriteHilite) != 0;
    if (was == (on != 0)) return 0;
    SetSpriteHilite(c, on);
    return 1;
}

// Clamps a location to the bounding rect of the channel named in the constraint table. It limits
// the location point, not the sprite's edges, and both borders are allowed: with left 100 and
// right 300, h = 350 becomes 300 and h = 40 becomes 100. An entry of 0 finds no channel and leaves
// the point as it is.
void ApplySpriteConstraint(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t *h, int32_t *v) {
    // The table is indexed by the channel number itself, so the last channel that can be
    // constrained is kStageChannels - 1.
    if (stage == nullptr || channel < 1 || channel >= kStageChannels) return;
    SpriteChannel *limit = ChannelOf(player, stage->constraint[channel]);
    if (limit == nullptr || limit->drawKind == 0) return;
    const StageRect &r = limit->boundingRect;
    if (*h < r.left) *h = r.left;
    if (*h > r.right) *h = r.right;
    if (*v < r.top) *v = r.top;
    if (*v > r.bottom) *v = r.bottom;
}

// Delivers a release to clickedChannel of mousePlayer; both must be set before the call. The
// button and check box change first, so the handlers that follow already see the new state. The
// result is 1 on every path, which tells RouteMouseUp that the primary handler has had its turn.
int32_t RouteMouseUpToSprite(StageContext *stage, int32_t event, const HostEvent *hostEvent) {
    ScorePlayer *player = stage->mousePlayer != nullptr ? stage->mousePlayer : CurrentPlayer(stage);
    const int32_t channel = stage->clickedChannel;
    stage->clickWord = -1;
    if (HighlightButtonSprite(stage, player, channel, 0)) UpdateStage(stage);
    // With an access of 2 a click leaves check boxes and radio buttons as they are.
    if (stage->checkBoxAccess != 2) {
        if (CastMember *member = CheckBoxMember(player, channel)) {
            const int32_t on = MemberHilited(stage, player, member);
            // A member that is off goes on. One that is on stays on when the access is 1 and
            // otherwise goes off, so repeated clicks toggle with access 0 but only set with access
            // 1.
            SetCheckBoxHilite(stage, player, member, on ? (stage->checkBoxAccess == 1 ? 1 : 0) : 1);
            // The highlight belongs to the member, not to the channel, so other sprites showing
            // the same member need redrawing too.
            RedrawSpritesUsingMember(player, member->ref, 0);
            UpdateStage(stage);
        }
    }
    int32_t handled = RunPrimaryEventHandler(stage, event);
    // Once a handler has switched movies, the player and channel read above are no longer used.
    // The same test is repeated after the later sends.
    if (stage->movieSwitched) return 1;
    StagePlayerScope scope(stage, player);
    if (!handled && channel > 0) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
        if (entry != nullptr && entry->list != nullptr && !entry->disabled)
            handled = SendEventToChannelInstances(stage, entry->list, event, channel);
    }
    if (!handled && channel > 0 && !stage->movieSwitched) {
        // The channel is looked up only after the behaviours have run, so a member they have
        // swapped in is the one whose script gets the event.
        SpriteChannel *c = ChannelOf(player, channel);
        CastMember *member = c != nullptr && c->drawKind != 0 ? c->member : nullptr;
        // The upper 16 bits of the reference must be at least 1: 0x00010005 passes, 0x00000005
        // does not.
        if (member != nullptr && (member->ref >> 16) >= 1 && member->type != kMemberTypeScript)
            handled = SendEventCodeToMemberScript(stage, member, event, channel);
        if (stage->movieSwitched) return 1;
    }
    if (!handled && !stage->movieFlag) SendEventToScripts(stage, event, 0);
    (void)hostEvent;
    return 1;
}

int32_t RouteMouseDown(StageContext *stage, const HostEvent *event) {
    const bool secondary = Secondary(event);
    const int32_t scriptEvent = secondary ? kScriptRightMouseDown : kScriptMouseDown;
    const int32_t upEvent = secondary ? kScriptRightMouseUp : kScriptMouseUp;
    if (stage->clickWords[0]) return 1; // an earlier click is still being handled
    // Guards against a second press arriving while scripts run for this one. Every return below
    // has to reset it, or all later presses would be ignored.
    stage->clickWords[0] = 1;
    const StagePoint at = PointOf(event);
    KvlSetMouseButton(1);
    if (stage->scriptSession != nullptr)
        stage->scriptSession->lastInputTicks = stage->scriptSession->lastClickTicks = StageScriptTicks(stage);
    ScorePlayer *player = nullptr;
    // The hit test comes before any script runs. It also fills in the player when no sprite is
    // hit, so mousePlayer gets a value for clicks on the bare stage.
    int32_t channel = HitChannel(stage, at, &player);
    if (channel == 0 && stage->beepOn) KvlBeep();
    // The mouse-down pre-step.
    stage->eventHandled = 0;
    // Cleared before the scripts run, so that the test after the sprite has had the press reports
    // only a switch made during this press. goFlag is cleared below for the same reason.
    stage->movieSwitched = 0;
    KvlCaptureMouse(stage->movie != nullptr ? static_cast<intptr_t>(stage->movie->stage.window) : 0);
    if (stage->timeoutMouse) stage->timeoutStart = StageScriptTicks(stage);
    stage->goFlag = 0;
    stage->mouseUpEvent = upEvent;
    // A press taken here ends before mousePlayer, clickedChannel and clickPending are written, so
    // it starts no drag or highlight. The mouse capture is given back as well.
    if (RunPrimaryEventHandler(stage, scriptEvent) == 1 || stage->goFlag) {
        KvlCaptureMouse(0);
        stage->clickWords[0] = 0;
        return 1;
    }
    // Later moves and the release work with this player even if another one has become current in
    // the meantime.
    stage->mousePlayer = player;
    if (channel > 0) {
        {
            // The inner block ends the scope before the hit test and the drag set-up below.
            StagePlayerScope scope(stage, player);
            SendEventToSprite(stage, channel, static_cast<int32_t>(event->word[HE_TYPE]), scriptEvent, 1, 0, event);
        }
        if (stage->movieSwitched) {
            stage->clickWords[0] = 0;
            return 1;
        }
        // The sprite's scripts may have sent the movie elsewhere, so a different sprite can now
        // lie under the point. The rest of the press must use the new one.
        if (stage->goFlag) {
            channel = HitChannel(stage, at, &player);
            stage->mousePlayer = player;
        }
    }
    SpriteChannel *c = ChannelOf(player, channel);
    if (c != nullptr && c->drawKind != 0) {
        const bool moveable = (c->eventFlags & kSpriteMoved) && !(c->displayFlags & kSpriteHidden);
        // A moveable sprite that has the focus is not dragged, which leaves the mouse free for its
        // field.
        const bool focused = HasFocus(stage) && stage->focusChannel == channel;
        if (moveable && !focused) {
            stage->dragging = 1;
            stage->clickedChannel = channel;
            stage->constrained = channel < kStageChannels && stage->constraint[channel] != 0 ? 1 : 0;
            // The press point and the sprite's location at that moment stay fixed for the whole
            // drag; each move is computed from this pair.
            stage->clickPoint = at;
            stage->clickLoc = StagePoint{c->locH, c->locV};
            stage->clickPending = 1;
        } else {
            stage->highlighted = 0;
            stage->clickedChannel = channel;
            // Such a channel gets its mouse-up already at the press. Clearing clickPending
            // afterwards keeps RouteMouseUp from delivering it to a sprite a second time.
            if (channel < kStageChannels && stage->immediateClick[channel]) {
                RouteMouseUpToSprite(stage, upEvent == kScriptRightMouseUp ? upEvent : kScriptMouseUp, event);
                stage->clickPending = 0;
                stage->clickedChannel = 0;
            } else {
                if (stage->buttonStyle == 1) stage->highlighted = 1;
                if (HighlightButtonSprite(stage, player, channel, 1)) UpdateStage(stage);
                stage->clickPending = 1;
            }
        }
    } else {
        stage->clickedChannel = 0;
        // The click is pending even without a sprite: with a button style of 0, the mouse can then
        // be moved onto a button, highlight it and release there.
        stage->clickPending = 1;
        SendEventToScripts(stage, scriptEvent, 0);
    }
    // Done last, so the scripts for this press still ran with the old focus.
    if (channel > 0 && TakesKeyboard(player, channel)) GiveFocus(stage, player, channel);
    stage->clickWords[0] = 0;
    return 1;
}

// Returns 0 only when no click is pending and the focused field did not take the move. Otherwise
// it drags the pressed sprite or keeps the button highlights in step with the mouse.
int32_t RouteMouseMoved(StageContext *stage, const HostEvent *event) {
    const FieldEditingHooks *f = Fields();
    if (HasFocus(stage) && !stage->dragging && f != nullptr && f->offerEvent != nullptr) {
        // A move that began in the focused field stays with it, even when the field did not take
        // the event, so no button highlight changes.
        if (f->offerEvent(stage, event) || stage->focusChannel == stage->clickedChannel) return 1;
    }
    if (!stage->clickPending) return 0;
    ScorePlayer *player = stage->mousePlayer != nullptr ? stage->mousePlayer : CurrentPlayer(stage);
    const StagePoint at = PointOf(event);
    if (stage->dragging) {
        SpriteChannel *c = ChannelOf(player, stage->clickedChannel);
        if (c == nullptr || c->drawKind == 0) return 1;
        StagePlayerScope scope(stage, player);
        // Both points are converted to the player's coordinates, because the sprite's location is
        // kept in those. With a start location of 200, a press at 150 and the mouse now at 170,
        // all converted, the sprite goes to 220. Measuring from the press rather than from the
        // last move means that a clamped or missed move leaves no lasting offset.
        const StagePoint now = StagePointToPlayer(stage, at);
        const StagePoint then = StagePointToPlayer(stage, stage->clickPoint);
        int32_t h = stage->clickLoc.h + (now.h - then.h);
        int32_t v = stage->clickLoc.v + (now.v - then.v);
        ApplySpriteConstraint(stage, player, stage->clickedChannel, &h, &v);
        if (h != c->locH || v != c->locV) {
            MoveSprite(player, c, h, v);
            UpdateStage(stage);
        }
        return 1;
    }
    ScorePlayer *hitPlayer = nullptr;
    const int32_t under = HitChannel(stage, at, &hitPlayer);
    bool changed = false;
    if (stage->buttonStyle == 0) {
        // List style: the highlight follows the mouse over the buttons.
        for (int32_t ch = 1; ch <= (player != nullptr ? player->channelRecords : 0); ++ch) {
            SpriteChannel *c = ChannelOf(player, ch);
            if (c == nullptr || !(c->displayFlags & kSpriteHilite)) continue;
            // Old highlights go off before the new one comes on. Buttons of another player are not
            // lit, because channel numbers mean something only within one player.
            if (ch != under || hitPlayer != player) changed |= HighlightButtonSprite(stage, player, ch, 0) != 0;
        }
        if (under > 0 && hitPlayer == player) changed |= HighlightButtonSprite(stage, player, under, 1) != 0;
    } else {
        // In the other style only the pressed button can light up, and only while the mouse is
        // over it. A clickedChannel of 0 finds no channel and changes nothing.
        const bool over = under == stage->clickedChannel && hitPlayer == player;
        changed = HighlightButtonSprite(stage, player, stage->clickedChannel, over ? 1 : 0) != 0;
    }
    if (changed) UpdateStage(stage);
    return 1;
}

// Ends the click: offers it to the focused field, then to sprites, then to the primary handler and
// movie scripts, and finally resets the click state. A release that arrives while scripts run for
// this one returns 0 at once; the guard is cleared at the single exit at the end.
int32_t RouteMouseUp(StageContext *stage, const HostEvent *event) {
    if (stage->mouseUpRouting) return 0;
    stage->mouseUpRouting = 1;
    const int32_t up = Secondary(event) ? kScriptRightMouseUp : kScriptMouseUp;
    KvlSetMouseButton(0);
    KvlCaptureMouse(0);
    int32_t taken = 0;
    const FieldEditingHooks *f = Fields();
    if (HasFocus(stage) && f != nullptr && f->offerEvent != nullptr) taken = f->offerEvent(stage, event);
    // Read once before any sprite script runs, so the steps below agree even if a script changes
    // it.
    const bool active = stage->active != 0;
    ScorePlayer *player = stage->mousePlayer != nullptr ? stage->mousePlayer : CurrentPlayer(stage);
    if (stage->clickPending && !taken) {
        if (stage->dragging) {
            stage->dragging = 0;
            if (active) UpdateStage(stage);
        }
        if (active) {
            ScorePlayer *hitPlayer = nullptr;
            const int32_t under = HitChannel(stage, PointOf(event), &hitPlayer);
            const bool overClicked = under == stage->clickedChannel && hitPlayer == player;
            // The pressed sprite learns that the mouse was released elsewhere before any other
            // sprite gets the release.
            if (stage->clickedChannel > 0 && !overClicked) {
                HighlightButtonSprite(stage, player, stage->clickedChannel, 0);
                StagePlayerScope scope(stage, player);
                SendEventToSprite(stage, stage->clickedChannel, 0, kScriptMouseUpOutSide, 0, 1, event);
            }
            // With style 0 the sprite under the mouse gets the release, pressed or not; otherwise
            // only the pressed one can. After a press on channel 3 and a release on channel 5,
            // style 0 sends the mouse-up to 5, while the other style sends it to neither and lets
            // it fall through to the scripts below.
            if (stage->buttonStyle == 0) {
                if (under > 0) {
                    // RouteMouseUpToSprite takes its target from these two fields, so they must be
                    // set before the call.
                    stage->clickedChannel = under;
                    stage->mousePlayer = hitPlayer;
                    taken = RouteMouseUpToSprite(stage, up, event);
                }
            } else if (overClicked && under > 0) {
                taken = RouteMouseUpToSprite(stage, up, event);
            }
        }
        stage->clickPending = 0;
    }
    if (active) {
        // Reached with taken at 0 only when RouteMouseUpToSprite did not run, since that always
        // returns 1. This keeps the primary handler from running twice for one release.
        if (!taken && RunPrimaryEventHandler(stage, up) == 0 && !stage->movieFlag) SendEventToScripts(stage, up, 0);
        int32_t info[5];
        GetPlayerFrameInfo(RootPlayer(stage), info);
        if (info[2] < 0) stage->dragging = 0;
    }
    stage->player = stage->stageOwner != nullptr ? stage->stageOwner : stage->player;
    stage->mousePlayer = nullptr;
    stage->clickedChannel = 0;
    stage->mouseUpRouting = 0;
    return 1;
}

// Searches from channel 1, not from the present focus, and returns the lowest channel that takes
// the keyboard, or 0. It does not move the focus; FocusNextSprite does that.
int32_t FindNextFocusSprite(StageContext *stage) {
    ScorePlayer *player = CurrentPlayer(stage);
    if (player == nullptr || Fields() == nullptr) return 0;
    for (int32_t ch = 1; ch <= player->channelRecords; ++ch) {
        SpriteChannel *c = ChannelOf(player, ch);
        if (c != nullptr && c->drawKind != 0 && TakesKeyboard(player, ch)) return ch;
    }
    return 0;
}

int32_t FocusNextSprite(StageContext *stage) {
    ScorePlayer *player = CurrentPlayer(stage);
    if (stage == nullptr || player == nullptr || player->channelRecords <= 0) return 0;
    const int32_t count = player->channelRecords;
    // Without a usable focus the walk starts from the last channel, so channel 1 is the first one
    // tried.
    const int32_t start = stage->focusChannel > 0 && stage->focusChannel <= count ? stage->focusChannel : count;
    for (int32_t step = 1; step <= count; ++step) {
        // Wraps round within 1..count: with 5 channels and a start of 4, step 1 gives 5 and step 2
        // gives 1.
        const int32_t ch = (start - 1 + step) % count + 1;
        if (ch == start) break;
        SpriteChannel *c = ChannelOf(player, ch);
        if (c != nullptr && c->drawKind != 0 && TakesKeyboard(player, ch)) {
            GiveFocus(stage, player, ch);
            return 1;
        }
    }
    return 0;
}

// A key of the text-input sequence, routed with the key-simulation flag so
// that the swallowing rule lets it through.
static void SendMadeUpKey(StageContext *stage, int32_t type, int32_t keyCode, int32_t character, int32_t bytes) {
    HostEvent e{};
    e.word[HE_TYPE] = static_cast<SnvWord>(type);
    e.word[HE_KEY_CODE] = static_cast<SnvWord>(keyCode);
    e.word[HE_CHARACTER] = static_cast<SnvWord>(character);
    e.word[HE_EXTRA] = static_cast<SnvWord>(bytes);
    // The old value is restored rather than zeroed, because a script run by this key could lead
    // back here and the outer call must still count as simulated.
    const int32_t saved = g_keySimulation;
    g_keySimulation = 1;
    if (type == kEventKeyDown) RouteKeyDown(stage, &e);
    else RouteKeyUp(stage, &e);
    g_keySimulation = saved;
}

// Unlike for a key-up, a primary handler result of 1 does not stop the routing here; only
// stopEvent does. The result still counts in the return value.
int32_t RouteKeyDown(StageContext *stage, const HostEvent *event) {
    const bool madeUp = g_keySimulation != 0;
    if (g_textInputPending && !madeUp) return 1;
    const int32_t key = static_cast<int32_t>(event->word[HE_KEY_CODE]);
    NoteEventTime(stage, kScriptKeyDown, key, static_cast<int32_t>(event->word[HE_CHARACTER]));
    const int32_t primary = RunPrimaryEventHandler(stage, kScriptKeyDown);
    int32_t handled = stage->stopEvent ? 1 : 0;
    ScorePlayer *player = CurrentPlayer(stage);
    if (!handled && HasFocus(stage)) {
        // An Annex sprite with the focus would be asked first whether it takes a Tab.
        handled =
            SendEventToSprite(stage, stage->focusChannel, kEventKeyDown, kScriptKeyDown, 0, madeUp ? 1 : 0, event);
    }
    // The focus is tested again because the sprite's script may have moved it. Made-up keys are
    // not typed, as the field has been offered the text-input event itself. A real key ends here,
    // so the movie scripts do not get it: Tab moves the focus, other keys go into the field.
    if (!handled && HasFocus(stage) && !madeUp && stage->focusState == kFocusText) {
        const FieldEditingHooks *f = Fields();
        if (key == kKeyTab) FocusNextSprite(stage);
        else if (f != nullptr && f->typeKey != nullptr) CombineDoubleByteKey(stage, event);
        handled = 1;
    }
    (void)player;
    if (!handled) handled = SendEventToScripts(stage, kScriptKeyDown, 0);
    return handled || primary ? 1 : 0;
}

int32_t RouteKeyUp(StageContext *stage, const HostEvent *event) {
    const bool madeUp = g_keySimulation != 0;
    if (g_textInputPending && !madeUp) return 1;
    NoteEventTime(stage, kScriptKeyUp, static_cast<int32_t>(event->word[HE_KEY_CODE]),
                  static_cast<int32_t>(event->word[HE_CHARACTER]));
    if (RunPrimaryEventHandler(stage, kScriptKeyUp) == 1) return 1;
    // Channel 0 is passed when nothing has the focus, so the event is still sent.
    return SendEventToSprite(stage, HasFocus(stage) ? stage->focusChannel : 0, kEventKeyUp, kScriptKeyUp, 1, 0, event);
}

// Offers the event to the focused sprite and then to its field, and afterwards turns the record
// into made-up keys for the scripts. The return value reflects only the first part; what the
// scripts do with the keys does not change it.
int32_t RouteTextInputEvent(StageContext *stage, const HostEvent *event) {
    int32_t taken = 0;
    if (HasFocus(stage)) {
        taken = SendEventToSprite(stage, stage->focusChannel, kEventTextInput, 0, 1, 0, event);
        const FieldEditingHooks *f = Fields();
        if (!taken && f != nullptr && f->textInput != nullptr) taken = f->textInput(stage, event);
    }
    // A composition update also reaches the scripts as made-up keys.
    const auto *record = reinterpret_cast<const SnvWord *>(event->word[HE_EXTRA]);
    // In this event HE_EXTRA is the record's address, whereas in the keys made by SendMadeUpKey
    // the same word is a byte count. Only records of kind 1 produce keys.
    if (record == nullptr || record[kInputKind] != 1) return taken;
    const char *committed = reinterpret_cast<const char *>(record[kInputCommitted]);
    const size_t committedLength = committed != nullptr ? strnlen(committed, kMaxCommittedText) : 0;
    // Committed text becomes keys only if a composition was running: one empty key-down first,
    // then one key-down for each character.
    if (committedLength > 0 && g_textInputPending) {
        SendMadeUpKey(stage, kEventKeyDown, 0, 0, 1);
        for (size_t i = 0; i < committedLength; ++i) {
            // A lead byte and its trail are one character of a double-byte script.
            const auto b = static_cast<uint8_t>(committed[i]);
            // Bytes 0x83 and 0x41, if the first is a lead byte, go out as the single character
            // 0x8341 with a byte count of 2. A lead byte at the very end has no trail and is sent
            // alone.
            if (i + 1 < committedLength && KvlIsLeadByte(KvlSystemTextScript(), b)) {
                SendMadeUpKey(stage, kEventKeyDown, kKeyComposed, b << 8 | static_cast<uint8_t>(committed[i + 1]), 2);
                ++i;
            } else {
                SendMadeUpKey(stage, kEventKeyDown, kKeyComposed, b, 1);
            }
        }
        // Clearing the flag here skips the update branch below, so composed text in the same
        // record starts a new composition.
        g_textInputPending = 0;
    }
    if (g_textInputPending) {
        // The composition goes on with nothing committed, so the scripts get one empty key-down
        // and key-up pair.
        SendMadeUpKey(stage, kEventKeyDown, 0, 0, 1);
        SendMadeUpKey(stage, kEventKeyUp, 0, 0, 1);
        return taken;
    }
    if (record[kInputComposed] == 0) {
        g_textInputPending = 0;
    } else {
        // From here on real keys are held back; the key-up below still passes because it is sent
        // as simulated.
        g_textInputPending = 1;
        SendMadeUpKey(stage, kEventKeyUp, 0, 0, 1);
    }
    return taken;
}

// Finds the sprite in the parent player that shows this player. On 0 the outputs are left
// untouched. The player and channel come in by value, so a caller may pass the addresses of those
// same variables as outputs, as HitOutermostChannel does to climb.
int32_t FindParentChannel(ScorePlayer *player, int32_t channel, ScorePlayer **parent, int32_t *parentChannel) {
    // A player that owns a window counts as outermost, even if it has a parent.
    if (player == nullptr || player->parent == nullptr || player->windowOwner) return 0;
    SpriteChannel *c = ChannelOf(player, channel);
    if (c == nullptr || c->drawKind == kDrawKindNone) return 0;
    ScorePlayer *up = player->parent;
    for (int32_t n = 1; n <= up->channelRecords; ++n) {
        SpriteChannel *pc = ChannelOf(up, n);
        if (pc == nullptr || !(pc->stateFlags & kSpriteActive)) continue;
        if (pc->drawKind != kDrawKindFilmLoop && pc->drawKind != kDrawKindMovie) continue;
        // Matched by player, not by member, so another sprite showing the same film loop through
        // its own player is passed over.
        if (NestedPlayerOf(pc) != player) continue;
        if (parent != nullptr) *parent = up;
        if (parentChannel != nullptr) *parentChannel = n;
        return 1;
    }
    return 0;
}

int32_t HitOutermostChannel(StageContext *stage, int32_t x, int32_t y, ScorePlayer **player) {
    ScorePlayer *hit = nullptr;
    int32_t index = -1;
    FindTopSpriteAtPoint(RootPlayer(stage), x, y, &hit, &index, kHitAnything);
    if (hit == nullptr) hit = RootPlayer(stage);
    // The search gives an index from 0, with a negative value for no hit: index 4 is channel 5,
    // and -1 becomes channel 0, which also keeps the climb below from starting.
    int32_t channel = index >= 0 ? index + 1 : 0;
    // Bounded by the nesting depth: each step goes one player up.
    for (int32_t depth = 0; channel > 0 && depth < 64; ++depth)
        if (!FindParentChannel(hit, channel, &hit, &channel)) break;
    if (player != nullptr) *player = hit;
    return channel;
}

// Ends a drag whose button is up although no release has been routed. It replays a final move and
// then a release at the current mouse position, the move only while the stage is active.
void FinishPendingDrag(StageContext *stage) {
    if (stage == nullptr || !stage->clickPending || !stage->dragging || KvlMouseButtonDown()) return;
    const KvlPoint mouse = KvlMousePosition();
    const HostEvent moved = MadeUpEvent(kEventMouseMoved, StagePoint{mouse.h, mouse.v}, nullptr);
    if (stage->active) RouteMouseMoved(stage, &moved);
    const HostEvent up = MadeUpEvent(kEventMouseUp, StagePoint{mouse.h, mouse.v}, nullptr);
    RouteMouseUp(stage, &up);
}

// Sends the message to each channel that has a script list, then to the window movies.
void SendActivateApplication(StageContext *stage, int32_t active) {
    if (stage == nullptr) return;
    const SymbolId message = InternCName(active ? "activateApplication" : "deactivateApplication");
    ScorePlayer *player = CurrentPlayer(stage);
    HostPlayer *hp = SessionPlayer(
        stage->movie != nullptr && stage->movie->session != nullptr ? stage->movie->session->session : nullptr);
    // The host's event-poll hook stays out while these run.
    SnvWord savedPoll = 0;
    if (hp != nullptr) {
        // The hook is put back at the end, so an early return added between here and there would
        // leave the host's polling switched off.
        savedPoll = hp->word[static_cast<int>(HP_HOST_RECORD) + static_cast<int>(HR_EVENT_POLL)];
        hp->word[static_cast<int>(HP_HOST_RECORD) + static_cast<int>(HR_EVENT_POLL)] = 0;
    }
    bool movieScriptsReached = false;
    for (int32_t ch = 1; player != nullptr && ch <= player->channelRecords; ++ch) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, ch);
        if (entry == nullptr || entry->list == nullptr) continue;
        SendSpriteEvent(stage, player, ch, message, 0, nullptr, nullptr);
        movieScriptsReached = true;
    }
    // With no scripted channel the message is sent once with channel 0, so it still goes out when
    // the movie has no behaviours or there is no player.
    if (!movieScriptsReached) SendSpriteEvent(stage, player, 0, message, 0, nullptr, nullptr);
    StageHookSendToWindowMovies(stage->scriptSession, active ? "activateApplication" : "deactivateApplication");
    if (hp != nullptr) hp->word[static_cast<int>(HP_HOST_RECORD) + static_cast<int>(HR_EVENT_POLL)] = savedPoll;
}

// Returns 0 for event types not listed here, and otherwise the route's own result.
int32_t RouteHostEvent(StageContext *stage, const HostEvent *event) {
    if (stage == nullptr || event == nullptr) return 0;
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    switch (type) {
    case kEventMouseDown:
    case kEventDoubleClick:
    case kEventRightDown:
    case kEventRightDoubleClick:
        // The mouse position is stored before routing, so code that asks for it during the event
        // gets this event's point.
        KvlSetMousePosition(static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y]));
        return RouteMouseDown(stage, event);
    case kEventMouseUp:
    case kEventRightUp: {
        KvlSetMousePosition(static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y]));
        // The move first, so that a drag ends at the final point.
        const HostEvent moved = MadeUpEvent(kEventMouseMoved, PointOf(event), event);
        RouteMouseMoved(stage, &moved);
        return RouteMouseUp(stage, event);
    }
    case kEventMouseMoved:
        KvlSetMousePosition(static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y]));
        return RouteMouseMoved(stage, event);
    case kEventKeyDown: return RouteKeyDown(stage, event);
    case kEventKeyUp: return RouteKeyUp(stage, event);
    case kEventTextInput: return RouteTextInputEvent(stage, event);
    default: return 0;
    }
}
