// Sprites of Annex media members (sprite type 21, draw kind 10): the member's
// asset makes a sprite actor for each, which is told the sprite in a fixed
// record and draws it on the stage image; a sprite whose asset makes no
// actor shows an outline with its diagonals.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;
struct SpriteChannel;
struct CastMember;
struct KvlPort;

// Set-up for a sprite of an Annex member: 1, or 0 when the member is none.
int32_t PrepareAnnexSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member, uint32_t changes);
// The actor goes (released); the channel keeps nothing of it.
void ReleaseAnnexSpriteInstance(ScorePlayer *player, SpriteChannel *channel);
// The actor draws the sprite: into the port's image, or, for a sprite drawn
// direct to the stage, onto the stage's window (nothing without one).
// `changed` tells the actor that the sprite or the stage under it changed
// since it last drew.
void DrawAnnexSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel, int32_t changed = 1);
// A sprite whose actor's capabilities are to be read again (its drawing
// mode may have changed) is set up again, its area redrawn as it is drawn
// now; answers whether it was. The frame decode asks this of every
// unchanged Annex sprite.
bool ReadAnnexSpriteCapsAgain(ScorePlayer *player, SpriteChannel *channel);
// Marks the actor's capabilities to be read again (state bit 13).
void MarkAnnexSpriteCapsStale(SpriteChannel *channel);
// The sprite's 16-bit state word: its actor's capability bits (0-10) and the
// engine's bits about it; 0 for a channel of another kind.
uint32_t AnnexSpriteStateWord(const SpriteChannel *channel);
// Whether the channel's actor draws onto the stage window itself.
bool AnnexSpriteDrawsDirect(const SpriteChannel *channel);
// The record the actor is handed, cleared and filled; `changed` marks a
// sprite that changed since it was last drawn.
void FillAnnexDrawInfo(const SpriteChannel *channel, int32_t changed, SnvDrawInfo *info);
// The channel's actor, null when it has none.
void *AnnexSpriteActor(const SpriteChannel *channel);
