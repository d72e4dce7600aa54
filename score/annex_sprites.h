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
void ReleaseAnnexSprite(ScorePlayer *player, SpriteChannel *channel);
void DrawAnnexSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
// The record the actor is handed, cleared and filled; `changed` marks a
// sprite that changed since it was last drawn.
void FillAnnexDrawInfo(const SpriteChannel *channel, int32_t changed, SnvDrawInfo *info);
// The channel's actor, null when it has none.
void *AnnexSpriteActor(const SpriteChannel *channel);
