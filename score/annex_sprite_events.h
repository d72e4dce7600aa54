// What Annex sprites hear and answer besides their drawing: events under
// their actor's interest flags (the engine's own and those the player
// routes to a sprite), hit tests by the actor, and the update call of an
// unchanged sprite. Installed as the sprite layer's Annex hooks with the
// first session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct HostEvent;
struct ScorePlayer;
struct SpriteChannel;

// Whether the actor's interest flags let the event through, and whether it
// carries the mouse position; mouse enter and leave track the mouse bit.
struct AnnexEventRoute {
    bool passes;
    bool withMouse;
};
AnnexEventRoute AnnexEventRouteOf(SpriteChannel *channel, int32_t code);

// The event to the channel's actor as it is, past every filter: 1 when it
// handled it. With the mouse the record carries its position and, from the
// host event when one is given, its time and modifiers (and a key's
// character and key code); without it the data.
int32_t AnnexSpriteEvent(ScorePlayer *player, SpriteChannel *channel, int32_t code, bool withMouse, intptr_t data,
                         const HostEvent *host = nullptr);

// The event to the sprite of the channel (1-based) when its interest lets
// it through: 1 when the actor handled it. A hidden sprite hears only its
// hidden and deactivate events, after it was shown.
int32_t AnnexSpriteWantsEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data);
// An engine-sent event that carries data (21 the sound state, 22 a redraw
// request): only to a shown sprite whose actor is interested in them
// (interest bit 4), with the data and without the mouse.
int32_t AnnexSpriteDataEvent(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data);
// The same for a message the player routes to the sprite (mouse, keys,
// text input, roll-over) with the host event it came from, or none.
int32_t AnnexSpriteHostEvent(ScorePlayer *player, int32_t channel, int32_t code, const HostEvent *event);
// Whether the sprite takes the keyboard focus: its actor is interested in
// the focus events (11 gained, 12 lost, interest bit 2). The focus bit
// receives the actor's capability bit 1 (it takes the keyboard).
int32_t AnnexSpriteTakesFocus(const SpriteChannel *channel, int32_t *focusBit);
// Whether the sprite's actor takes those messages after the scripts.
bool AnnexSpriteTakesMessagesLast(ScorePlayer *player, int32_t channel);

// A property of the sprite's actor by symbol, got (set 0) into or set from
// the value: 1 when the actor answered. Setting directToStage holds off the
// sprite's own redraws while the actor takes it and has the actor's
// capabilities read again before the sprite is next drawn.
int32_t AccessAnnexSpriteProp(ScorePlayer *player, int32_t channel, int32_t set, SymbolId symbol, SnvValue *value);

// 1 when the stage point lies in the sprite's rect and its actor (when it
// has one) says it is inside.
int32_t HitTestAnnexSprite(ScorePlayer *player, SpriteChannel *channel, int32_t x, int32_t y);

// An unchanged sprite between frames: a redraw its actor asked for goes on
// the update list; an actor that does not update itself is given its update.
void UpdateAnnexSprite(ScorePlayer *player, SpriteChannel *channel);

// Native controls of the stage: whether the sprite's actor says the control
// is its own (its kvlScrollBar property holds it), and the event an Annex
// sprite hears for a part code of the control's event (0: none).
int32_t AnnexSpriteOwnsControl(ScorePlayer *player, SpriteChannel *channel, const void *control);
int32_t AnnexControlEvent(int32_t part);

// A handler of the sprite's actor with the call record: 1 when the code it
// answers (into code, when given) is 0. Without an actor, or when the
// actor has no such method, the code is SNV_E_HANDLER_UNDEFINED.
int32_t CallAnnexSpriteHandler(ScorePlayer *player, SpriteChannel *channel, SnvAnnexCallRecord *record,
                               SnvResult *code);

// The frame step's waits on an Annex sprite. AnnexSpriteMediaBusy answers 1
// when the media is done: unless its actor's mediaBusy property reads as a
// non-zero integer. A cue point is past unless its actor's
// isPastCuePoint(sprite, cue point) answers 0. Any failure counts as done,
// or as past.
int32_t AnnexSpriteMediaBusy(ScorePlayer *player, SpriteChannel *channel);
int32_t AnnexSpritePastCuePoint(ScorePlayer *player, int32_t channel, uint16_t cuePoint);

void InstallAnnexSpriteHooks(bool on);
