// The sprite kinds drawn through inks and the blitter: bitmap, shape and
// picture sprites (set-up, release, drawing, hilite, hit test), and the
// dispatch of a prepared sprite's draw by its kind (video sprites draw
// through score/video_sprites.h).
//
// Member media reach the drawing through the member's handler: property 57
// (op 25) gives the member's image, 5 its rect, 58 its registration point,
// 63 its drawing flags. The image stays the member's; a sprite keeps it only
// for the length of a draw.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"
#include "score/sprite_draw.h"

struct CastMember;
struct ScorePlayer;
struct KvlPort;

enum : int32_t {
    kMemberPropRect = 5,
    kMemberPropImage = 57,
    kMemberPropRegPoint = 58,
    kMemberPropCentred = 59,
    kMemberPropBitmapFlags = 63,
};

// Errors the drawing records for a member.
enum : int32_t {
    kErrCompositeBitmap = -439,
    kErrDrawPicture = -442,
};

// Kind-area words of a bitmap sprite.
enum : int32_t {
    kBitmapMatteSource = 0, // 0 none, 1 the member's own matte, 2 a mask member
    kBitmapMatteRef = 1,
    kBitmapMaskRegX = 2,
    kBitmapMaskRegY = 3,
    kBitmapMatteRegion = 4, // a region owned by the channel, for a member that keeps none
};

SpriteDrawContext SpriteDrawContextOf(ScorePlayer *player, KvlPort *port);
// What the movie (its ink rules) and the member after the sprite's (an ink-9
// mask) give a sprite's ink preparation; member null: no mask member.
struct InkContext;
InkContext SpriteInkContextOf(ScorePlayer *player, CastMember *member);

int32_t PrepareBitmapSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member, uint32_t changes);
void ReleaseBitmapSprite(SpriteChannel *channel);
int32_t DrawBitmapSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
int32_t DrawBitmapHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
uint32_t HitTestBitmapSprite(ScorePlayer *player, SpriteChannel *channel, int32_t x, int32_t y, uint32_t eventMask);
// The matte (or mask member's mask) of a bitmap sprite in member-rect
// coordinates, owned by the channel; null when it has none.
const KvlRegion *SpriteMatte(ScorePlayer *player, SpriteChannel *channel, int32_t useCached);

// The reference of the mask member of an ink-9 sprite (the member after
// the sprite's), 0 when the sprite draws without one.
uint32_t SpriteMaskMemberRef(ScorePlayer *player, SpriteChannel *channel);

int32_t PrepareShapeSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member);
// The member reference of tile n (0..7) of the movie's tile table, 0 for a
// built-in tile or a number outside the table.
uint32_t TileMemberRef(ScorePlayer *player, int32_t tile);
int32_t DrawShapeSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
int32_t DrawShape(ScorePlayer *player, KvlPort *port, SpriteChannel *channel, int32_t spriteType, int32_t pattern);
int32_t DrawShapeHilite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
// Draws a shape member into rect outside the score (thumbnails): the
// member's pattern, colours and line size on a copy of `like` (the ink and
// blend; null: copy ink). 0 when the member is not a shape.
int32_t DrawShapeMember(ScorePlayer *player, const SpriteChannel *like, KvlPort *port, CastMember *member,
                        const StageRect &rect);

int32_t PreparePictureSprite(ScorePlayer *player, SpriteChannel *channel, CastMember *member);
int32_t DrawPictureSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);

// The draw of a prepared sprite by its kind, with its hilite.
void DrawSpriteOfKind(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
// The outline drawn in place of a sprite whose media is not ready.
void DrawSpritePlaceholder(ScorePlayer *player, KvlPort *port, SpriteChannel *channel);
void DrawDirectSpriteOnWindow(SpriteChannel *channel, int32_t changed);

// Services each sprite kind gives for itself (nothing for the other kinds):
// after a stage update (a video is placed in the window), after the stage
// window changed (a video is opened again for it), and an idle turn (a
// video plays on). Text, rich-text and Annex sprites add theirs with their
// units.
void UpdateSpriteControls(ScorePlayer *player, SpriteChannel *channel, int32_t arg);
void SpriteStageWindowChanged(ScorePlayer *player, SpriteChannel *channel);
void IdleVideoSprite(ScorePlayer *player, SpriteChannel *channel);
