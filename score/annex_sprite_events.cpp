/*
 * Carries events, property access, hit tests and waits between the score and the actor of an Annex
 * sprite. Offered events go through OfferEvent, which drops what a hidden sprite or the actor's
 * interest word rules out, and then AnnexSpriteEvent, which builds the record and calls the host's
 * table. Data events take a shorter path with a check of their own. The state and interest words
 * in the channel's kind area are shared with the code that makes and releases the actor.
 * InstallAnnexSpriteHooks connects all this to the sprite layer and the frame step.
 */
#include "score/annex_sprite_events.h"

#include <cstring>

#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/annex_sprite_calls.h"
#include "score/annex_sprites.h"
#include "score/draw_pass.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"
#include "score/stage_context_hooks.h"

#include "platform/pointer.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// The kind-area words of an Annex sprite (score/annex_sprites.cpp).
enum { kStateWord = 1, kInterestWord = 2 };
// State bits: the actor updates itself, the mouse is inside, a redraw was
// asked, the shown event was sent.
constexpr uint32_t kStateSelfUpdate = 0x1, kStateMouseInside = 0x800, kStateRedrawAsked = 0x1000,
                   kStateShownSent = 0x4000;
// Events the engine sends of its own.
enum : int32_t { kEventShown = 14, kEventHidden = 15, kEventDeactivate = 17, kEventFrame = 13 };
enum : int32_t { kEventKeyDown = 9, kEventKeyUp = 10, kEventSoundState = 21, kEventRedrawRequest = 22 };
// Interest bit: the data events (sound state, redraw requests).
constexpr int kInterestDataEvents = 4;
// Capability bit: the actor takes the player's messages after the scripts.
constexpr uint32_t kCapsMessagesLast = 0x200;
// Capability bit: the actor takes the keyboard focus.
constexpr uint32_t kCapsTakesFocus = 0x2;

uint32_t State(const SpriteChannel *c) { return static_cast<uint32_t>(c->kindArea[kStateWord]); }
void SetState(SpriteChannel *c, uint32_t bits) { c->kindArea[kStateWord] |= bits; }
// The cast comes before the complement. The words are wide enough to hold a pointer, and a 32-bit
// complement widened afterwards would clear the upper half as well.
void ClearState(SpriteChannel *c, uint32_t bits) { c->kindArea[kStateWord] &= ~static_cast<SnvWord>(bits); }
uint32_t Interest(const SpriteChannel *c) { return static_cast<uint32_t>(c->kindArea[kInterestWord]); }
bool Has(const SpriteChannel *c, int bit) { return (Interest(c) >> bit) & 1u; }

// Channel numbers are 1-based here and indexes 0-based, so channel 1 is index 0. A channel that
// holds another kind of sprite gives null, because its kind-area words would not mean an actor and
// its state.
SpriteChannel *AnnexChannel(ScorePlayer *player, int32_t channel) {
    SpriteChannel *c = PlayerChannel(player, channel - 1);
    return c != nullptr && c->drawKind == kDrawKindAnnex ? c : nullptr;
}

} // namespace

// The channel must be null or an Annex one, since only the actor word is checked. The call's
// result code is not looked at: handled starts at 0 and stays so unless the actor writes it.
int32_t AnnexSpriteEvent(ScorePlayer *player, SpriteChannel *c, int32_t code, bool withMouse, intptr_t data,
                         const HostEvent *host) {
    void *actor = AnnexSpriteActor(c);
    if (actor == nullptr) return 0;
    SnvSpriteEvent event{};
    event.code = code;
    if (withMouse) {
        // In the stage window's coordinates when the movie has a window.
        KvlPoint mouse = KvlMousePosition();
        EngineMovie *movie = player->record != nullptr ? player->record->movie : nullptr;
        // The position from KvlMousePosition is kept only when the player has no movie or the
        // movie has no stage window.
        if (movie != nullptr && movie->stage.window != 0) {
            const StagePoint at = StageHookMousePoint(movie);
            mouse = KvlPoint{at.h, at.v};
        }
        event.mouseV = mouse.v;
        event.mouseH = mouse.h;
        if (host != nullptr) {
            // The host's time, its modifier bits in the Annex kit's order
            // (shift, command, option, secondary button) and, for keys, the
            // character and key code bytes.
            event.hostWord = static_cast<int32_t>(host->word[HE_TIME]);
            const auto m = static_cast<uint32_t>(host->word[HE_MODIFIERS]);
            // Each host bit is moved to its place in the record: 0x01 to 1, 0x10 to 2, 0x08 to 4
            // and 0x04 to 8. A host word of 0x18 thus becomes 2 | 4 = 6.
            event.modifiers = static_cast<int32_t>(((m & 0x01) ? 1u : 0u) | ((m & 0x10) ? 2u : 0u) |
                                                   ((m & 0x08) ? 4u : 0u) | ((m & 0x04) ? 8u : 0u));
            // For keys the data field holds the character, masked to one byte. The data argument
            // is not used anywhere in the mouse branch.
            if (code == kEventKeyDown || code == kEventKeyUp) {
                event.data = static_cast<int32_t>(host->word[HE_CHARACTER] & 0xFF);
                event.keyCode = static_cast<int32_t>(host->word[HE_KEY_CODE] & 0xFF);
            }
        }
    } else {
        event.data = static_cast<int32_t>(data);
    }
    const SnvDrawContext context{player->requestedFrame != 0 ? 1u : 0u, 1};
    int32_t handled = 0;
    AnnexCalls().spriteHandleEvent(player, actor, &context, &event, &handled);
    return handled;
}

namespace {

int32_t Message(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data) {
    // The flush is for the whole player and comes before the channel is looked at, so it happens
    // even when this sprite does not take the frame event.
    if (code == kEventFrame) AnnexCalls().flushPostponedRedraws(player);
    // These two codes must not go through OfferEvent: AnnexEventRouteOf sends them with the mouse,
    // and the mouse branch of AnnexSpriteEvent would drop their data.
    if (code == kEventSoundState || code == kEventRedrawRequest)
        return AnnexSpriteDataEvent(player, channel, code, data);
    return AnnexSpriteWantsEvent(player, channel, static_cast<int32_t>(code), data);
}

int32_t WantsEvent(ScorePlayer *player, int32_t channel, int32_t event, int32_t *out) {
    const int32_t handled = AnnexSpriteWantsEvent(player, channel, event, 0);
    if (out != nullptr) *out = handled;
    return handled;
}

// The first word is the property's symbol; the second is the address of the value to read into or
// set from, not the value itself.
int32_t AccessProp(ScorePlayer *player, int32_t channel, int32_t set, SnvWord value[2]) {
    return AccessAnnexSpriteProp(player, channel, set, static_cast<SymbolId>(value[0]),
                                 reinterpret_cast<SnvValue *>(value[1]));
}

// An interface of the sprite's actor by its id, with a reference the
// caller lets go; null when the actor has none (or there is no actor).
void *QueryAnnexSpriteInterface(ScorePlayer *player, int32_t channel, const void *interfaceId) {
    void *actor = AnnexSpriteActor(AnnexChannel(player, channel));
    if (actor == nullptr || interfaceId == nullptr) return nullptr;
    return AnnexCalls().queryInterface(player, actor, interfaceId);
}

const AnnexSpriteHooks kHooks = {WantsEvent, nullptr, QueryAnnexSpriteInterface, AccessProp, Message};

} // namespace

// This is more than a query: codes 11 and 12 flip the mouse-inside bit, so ask once for each event
// really offered. For the sequence 11, 11, 12, 12 to an interested actor, the first of each pair
// passes and the second is refused.
AnnexEventRoute AnnexEventRouteOf(SpriteChannel *c, int32_t code) {
    if (c == nullptr) return {false, false};
    // These codes pass whatever the interest word says.
    if (code < 0 || code == 9 || code == 10 || code == 14 || code == 15 || (code >= 20 && code <= 22) || code >= 34)
        return {true, true};
    if (code == 0) return {Has(c, 0), true};
    if (code >= 1 && code <= 8) return {Has(c, 1), true};
    if (code == 11) {
        if (!Has(c, 2) || (State(c) & kStateMouseInside)) return {false, true};
        SetState(c, kStateMouseInside);
        return {true, true};
    }
    if (code == 12) {
        if (!Has(c, 2) || !(State(c) & kStateMouseInside)) return {false, true};
        ClearState(c, kStateMouseInside);
        return {true, true};
    }
    if (code == 13) return {Has(c, 7), true};
    if (code == 16 || code == 17) return {Has(c, 5), true};
    if (code == 18 || code == 19) return {Has(c, 4), false};
    if (code >= 23 && code <= 25) return {Has(c, 3), true};
    if (code >= 26 && code <= 32) return {Has(c, 8), false};
    return {Has(c, 9), false}; // 33
}

namespace {

// The hidden test comes before the route, so an enter or leave refused for a hidden sprite does
// not change its mouse-inside bit.
int32_t OfferEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data, const HostEvent *host) {
    SpriteChannel *c = AnnexChannel(player, channel);
    if (c == nullptr || AnnexSpriteActor(c) == nullptr) return 0;
    if (c->displayFlags & kSpriteHidden) {
        // Hidden: only the hidden and deactivate events, once it was shown.
        if ((code != kEventHidden && code != kEventDeactivate) || !(State(c) & kStateShownSent)) return 0;
    }
    const AnnexEventRoute route = AnnexEventRouteOf(c, code);
    if (!route.passes) return 0;
    // The mark is changed before the event goes out, because an actor handling it may have the
    // sprite replaced, and a later write would land on the new one's state. Once code 15 has
    // cleared it, a code 17 offered to the still hidden sprite is refused, so deactivate has to
    // come first.
    if (code == kEventShown) SetState(c, kStateShownSent);
    if (code == kEventHidden) ClearState(c, kStateShownSent);
    return AnnexSpriteEvent(player, c, code, route.withMouse, data, host);
}

} // namespace

int32_t AnnexSpriteWantsEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data) {
    return OfferEvent(player, channel, code, data, nullptr);
}

// Unlike OfferEvent, this refuses a hidden sprite whatever the code, and it tests interest bit 4
// without asking AnnexEventRouteOf.
int32_t AnnexSpriteDataEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data) {
    SpriteChannel *c = AnnexChannel(player, channel);
    if (c == nullptr || AnnexSpriteActor(c) == nullptr || (c->displayFlags & kSpriteHidden) ||
        !Has(c, kInterestDataEvents))
        return 0;
    return AnnexSpriteEvent(player, c, code, false, data);
}

int32_t AnnexSpriteHostEvent(ScorePlayer *player, int32_t channel, int32_t code, const HostEvent *event) {
    return OfferEvent(player, channel, code, 0, event);
}

// The two answers are independent: the result comes from the interest word, the focus bit from the
// capability bits copied into the state word. The focus bit is cleared first so that it is defined
// on each early return.
int32_t AnnexSpriteTakesFocus(const SpriteChannel *c, int32_t *focusBit) {
    if (focusBit != nullptr) *focusBit = 0;
    if (c == nullptr || c->drawKind != kDrawKindAnnex || AnnexSpriteActor(c) == nullptr) return 0;
    if (focusBit != nullptr) *focusBit = (State(c) & kCapsTakesFocus) ? 1 : 0;
    return Has(c, 2) ? 1 : 0;
}

bool AnnexSpriteTakesMessagesLast(ScorePlayer *player, int32_t channel) {
    SpriteChannel *c = AnnexChannel(player, channel);
    return c != nullptr && AnnexSpriteActor(c) != nullptr && (State(c) & kCapsMessagesLast) != 0;
}

int32_t AccessAnnexSpriteProp(ScorePlayer *player, int32_t channel, int32_t set, SymbolId symbol, SnvValue *value) {
    SpriteChannel *c = AnnexChannel(player, channel);
    void *actor = AnnexSpriteActor(c);
    if (actor == nullptr || value == nullptr) return 0;
    if (!set) {
        // The answer goes into a local first, so the caller's value is untouched when the actor
        // fails.
        SnvValue got{};
        if (AnnexCalls().getProp(player, actor, symbol, &got) != SNV_OK) return 0;
        *value = got;
        return 1;
    }
    static const SymbolId kDirectToStage = InternCName("directToStage");
    if (symbol != kDirectToStage) return AnnexCalls().setProp(player, actor, symbol, value) == SNV_OK ? 1 : 0;
    // While the actor takes the setting the sprite asks for no redraw of
    // its own; its drawing mode may change with it, so its capabilities are
    // read again before it is next drawn.
    const uint32_t suppressed = c->suppressInvalidation;
    c->suppressInvalidation = 1;
    const SnvResult r = AnnexCalls().setProp(player, actor, symbol, value);
    // The channel is looked up again instead of trusting the old pointer. If it no longer holds an
    // Annex sprite, nothing is restored or marked and only the result of the set is reported.
    c = AnnexChannel(player, channel); // the actor may have let the sprite go
    if (c == nullptr) return r == SNV_OK ? 1 : 0;
    c->suppressInvalidation = suppressed;
    if (r != SNV_OK) return 0;
    MarkAnnexSpriteCapsStale(c);
    return 1;
}

int32_t HitTestAnnexSprite(ScorePlayer *player, SpriteChannel *c, int32_t x, int32_t y) {
    if (c == nullptr || c->drawKind != kDrawKindAnnex) return 0;
    // Only a loaded member is hit (a hit test loads nothing); one that then
    // cannot be used is out of memory.
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeAnnex || !(member->flags & kMemberLoaded)) return 0;
    // From here on the member is in use, and the way out must pass UnuseMember below.
    if (!UseMember(player, member)) {
        ReportMemberError(member, kErrOutOfMemoryLoading);
        return 0;
    }
    int32_t hit = 0;
    const StageRect &r = c->boundingRect;
    // The right and bottom edges are outside: with left 10 and right 20, x = 10 and x = 19 hit but
    // x = 20 does not. Without an actor the rect alone decides; with one, a failed call counts as
    // a miss.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        void *actor = AnnexSpriteActor(c);
        hit = 1;
        if (actor != nullptr) {
            SnvDrawInfo info;
            FillAnnexDrawInfo(c, 0, &info);
            // The point record takes the vertical coordinate first.
            const SnvPointRecord point{y, x};
            int32_t inside = 0;
            hit = AnnexCalls().spriteHitTest(player, actor, &info, &point, &inside) == SNV_OK && inside != 0 ? 1 : 0;
        }
    }
    UnuseMember(member);
    return hit;
}

void UpdateAnnexSprite(ScorePlayer *player, SpriteChannel *c) {
    if (c == nullptr || c->drawKind != kDrawKindAnnex) return;
    if (State(c) & kStateRedrawAsked) {
        // The bit is cleared before the redraw is passed on, so a request made during that call is
        // not lost. The actor gets no update call in this pass.
        ClearState(c, kStateRedrawAsked);
        const SnvRect r{c->boundingRect.left, c->boundingRect.top, c->boundingRect.right, c->boundingRect.bottom};
        AnnexCalls().invalidateSpriteRect(&r, c);
        return;
    }
    void *actor = AnnexSpriteActor(c);
    if (actor == nullptr || (State(c) & kStateSelfUpdate)) return;
    SnvDrawInfo info;
    FillAnnexDrawInfo(c, 0, &info);
    uint8_t redrawn = 0;
    AnnexCalls().spriteUpdate(player, actor, &info, c->channelIndex + 1, &redrawn);
}

int32_t AnnexSpriteOwnsControl(ScorePlayer *player, SpriteChannel *c, const void *control) {
    if (c == nullptr || c->drawKind != kDrawKindAnnex || control == nullptr) return 0;
    void *actor = AnnexSpriteActor(c);
    if (actor == nullptr) return 0;
    static const SymbolId kScrollBar = InternCName("kvlScrollBar");
    SnvValue value{};
    if (AnnexCalls().getProp(player, actor, kScrollBar, &value) != SNV_OK) return 0;
    // A script integer holds 32 bits: the control's handle is compared as such.
    const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(control));
    return value.type == static_cast<uint32_t>(kValueInteger) && static_cast<uint32_t>(value.data) == handle ? 1 : 0;
}

// The codes do not simply count up: part 2 gives 27, part 3 gives 29 and part 7 gives 28. They all
// fall in the range that AnnexEventRouteOf lets through on interest bit 8, without the mouse.
int32_t AnnexControlEvent(int32_t part) {
    static const int32_t kEvents[] = {26, 27, 29, 30, 31, 32, 28};
    return part >= 1 && part <= 7 ? kEvents[part - 1] : 0;
}

// The result is the reverse of the property: mediaBusy 1 gives n = 1 and the answer 0, so the wait
// goes on. Each failure answers 1, which keeps a frame from waiting on an actor that cannot reply.
int32_t AnnexSpriteMediaBusy(ScorePlayer *player, SpriteChannel *c) {
    void *actor = c != nullptr && c->drawKind == kDrawKindAnnex ? AnnexSpriteActor(c) : nullptr;
    if (actor == nullptr) return 1;
    static const SymbolId kMediaBusy = InternCName("mediaBusy");
    SnvValue busy{};
    if (AnnexCalls().getProp(player, actor, kMediaBusy, &busy) != SNV_OK) return 1;
    int32_t n = 0;
    // The value is handed over here for good: valueToInteger releases it.
    const SnvResult r = AnnexCalls().valueToInteger(player, &busy, &n);
    return r != SNV_OK || n == 0 ? 1 : 0;
}

int32_t CallAnnexSpriteHandler(ScorePlayer *player, SpriteChannel *c, SnvAnnexCallRecord *record, SnvResult *code) {
    void *actor = c != nullptr && c->drawKind == kDrawKindAnnex ? AnnexSpriteActor(c) : nullptr;
    SnvResult r = actor == nullptr || record == nullptr ? SNV_E_HANDLER_UNDEFINED
                                                        : AnnexCalls().spriteCallHandler(player, actor, record);
    // An actor without the method is a handler the sprite does not define.
    if (r == SNV_E_METHOD_UNDEFINED) r = SNV_E_HANDLER_UNDEFINED;
    // The code is written on every path, so the caller can tell an undefined handler from one that
    // ran and failed; other results pass through unchanged.
    if (code != nullptr) *code = r;
    return r == SNV_OK ? 1 : 0;
}

int32_t AnnexSpritePastCuePoint(ScorePlayer *player, int32_t channel, uint16_t cuePoint) {
    SpriteChannel *c = AnnexChannel(player, channel);
    // AnnexSpriteActor accepts a null channel, so this one test covers a missing channel, another
    // kind of sprite and a sprite without an actor.
    if (AnnexSpriteActor(c) == nullptr) return 1;
    return AnnexCalls().pastCuePoint(player, c, channel, cuePoint);
}

namespace {

int32_t PastCuePoint(ScorePlayer *player, int32_t channel, uint16_t cuePoint) {
    return AnnexSpritePastCuePoint(player, channel, cuePoint);
}

} // namespace

void InstallAnnexSpriteHooks(bool on) {
    SetAnnexSpriteHooks(on ? &kHooks : nullptr);
    // The frame step's wait for a cue point of an Annex sprite asks its actor.
    FrameStepHooks hooks = *GetFrameStepHooks();
    hooks.spritePastCuePoint = on ? PastCuePoint : nullptr;
    SetFrameStepHooks(&hooks);
}
