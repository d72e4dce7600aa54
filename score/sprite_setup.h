// Sprite channels as a score player holds them: the channel array, the
// member lookup of a channel, set-up and release dispatched over the draw
// kinds, media readiness, the redraw requests that feed the stage's update
// list, and the point hit test of a player's sprites.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"

struct CastMember;
struct ScorePlayer;
struct StageBuffer;

// Change bits handed to SetupSpriteChannel.
enum : uint32_t {
    kChangeType = 0x2,
    kChangeMember = 0x4,
    kChangeInk = 0x8,
    kChangeColours = 0x10,
    kChangeLineSize = 0x40,
    kChangeLoc = 0x80,
    kChangeKeepRect = 0x100, // the current rect becomes the previous one
    kChangeSize = 0x200,
    kChangeStretch = 0x400,
    kChangeHidden = 0x800,
    kChangeNested = 0x2000,
    kChangeEditable = 0x4000,
    kChangeMediaReady = 0x20000,
    kChangeGeometry = 0x40000,
    kChangeAll = 0x6D9,
};

// Redraw flags of RedrawSpriteByFlags.
enum : uint32_t {
    kRedrawRelease = 0x8000,
    kRedrawAttributesChanged = 0x10000, // the member's attributes changed (an Annex actor hears 2)
    kRedrawMediaChanged = 0x20000,      // its media changed (an Annex actor hears 1)
    kRedrawOnlyArea = 0x80000,
    kRedrawNoSetup = 0x80000000u,
};

// The channel array of a player (element n - 1 is channel n); 1/0. Every
// channel is empty, with its player, index and z order set.
int32_t AllocSpriteChannels(ScorePlayer *player, int32_t count);
// Releases every channel and frees the array and the draw order.
void FreeSpriteChannels(ScorePlayer *player);
SpriteChannel *PlayerChannel(ScorePlayer *player, int32_t index); // 0-based; null outside

CastMember *ChannelMember(ScorePlayer *player, SpriteChannel *channel);
uint32_t ChannelMemberRef(const SpriteChannel *channel); // 0 for shape types
int32_t ChannelPatternRef(ScorePlayer *player, SpriteChannel *channel);
int32_t GetChannelSpriteType(ScorePlayer *player, SpriteChannel *channel);
// The sprite type a member shows as outside a score (type-16 sprites).
int32_t SpriteTypeFromMember(ScorePlayer *player, CastMember *member);
int32_t SpriteMediaReady(ScorePlayer *player, SpriteChannel *channel, CastMember *member);
// What the member gives to the geometry, asked through its handler.
void MemberGeometryOf(ScorePlayer *player, CastMember *member, SpriteMemberGeometry *out);
// Ends the setup of a sprite the software draw pass paints from its loaded
// member: geometry, black on white, copy ink, full blend, prepared. Lets go
// of the member's use and answers 1.
int32_t FinishPlainSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member);

int32_t SetupSpriteChannel(ScorePlayer *player, SpriteChannel *channel, uint32_t changes);
void ReleaseSpriteChannel(ScorePlayer *player, SpriteChannel *channel);

// The stage whose update list the channel's redraws go to.
StageBuffer *ChannelStage(const SpriteChannel *channel);
// The nested player of a film-loop or linked-movie sprite, or null.
ScorePlayer *NestedPlayerOf(const SpriteChannel *channel);

void InvalidateSprite(SpriteChannel *channel, int32_t margin);
void RefreshSpriteArea(SpriteChannel *channel, int32_t margin);
void InvalidateSpriteIfDrawn(SpriteChannel *channel);
void RedrawSpriteIfActive(SpriteChannel *channel);
void InvalidatePlayerSprites(ScorePlayer *player);
void RedrawSpriteByFlags(ScorePlayer *player, SpriteChannel *channel, uint32_t flags);
void RedrawSpritesUsingMember(ScorePlayer *player, uint32_t memberRef, uint32_t flags);
void SetSpriteHilite(SpriteChannel *channel, int32_t on);

// The event classes the point hits on the sprite (0 none).
uint32_t HitTestSpriteAtPoint(ScorePlayer *player, SpriteChannel *channel, int32_t x, int32_t y,
                              ScorePlayer **nestedPlayer, int32_t *nestedChannel, uint32_t eventMask);
