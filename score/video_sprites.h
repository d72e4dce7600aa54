// Digital video sprites: a sprite channel of a video member opens the
// member's linked file, plays it from its set-up on at the movie's clock and
// shows, whenever the stage is drawn, the frame that is due at that time.
// A video that can be drawn into an image goes through the stage's offscreen
// like a bitmap; one whose member asks to draw straight to the stage is drawn
// onto the window.
//
// The channel keeps its current frame image, its video and the index (from
// 1) of the video frame it drew last in the first three words of its kind
// area.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"
#include "score/sprite_draw.h"

#include "platform/screen.h"
#include "platform/video.h"

enum : int32_t {
    kErrVideoMissing = -437,
    kErrVideoUnsupported = -438,
    kErrBitmapComposite = -439,
    kErrVideoNoLibrary = -449, // the decoding libraries could not be loaded (which and why)
};
enum : uint32_t {
    kVideoChangeRelease = 0x20000, // a set-up with these change flags starts the video again
    kVideoChangeMember = 0x4,
    kVideoStateClosed = 0x2, // state bit 1: the video was closed
};

KvlVideo *VideoOfSprite(const SpriteChannel *channel);

// Opens the member's video (from its linked file, or from the local cache
// file of a network stream once the member is loaded). On failure records
// -438 naming the file when it exists, else -437, or -449 naming the file and
// the library that could not be loaded; 0. 1 and *out on success.
int32_t OpenMemberVideo(MovieRecord *record, CastMember *member, KvlVideo **out);

// The set-up of a video sprite (draw kind 6): opens and starts its video,
// places the sprite on the stage. 1 ok (also when the video is to be tried
// again at a later set-up), 0 when it cannot play (the error recorded).
int32_t PrepareVideoSprite(ScorePlayer *player, SpriteChannel *channel, uint32_t changeFlags);
void CloseVideoSprite(SpriteChannel *channel);
void ReleaseVideoSprite(SpriteChannel *channel);
int32_t ReopenVideoSprite(ScorePlayer *player, SpriteChannel *channel);

// What the draw pass calls for a sprite of draw kind 6 that is not direct to
// stage: the frame due now drawn into the sprite's bounding rect through its
// ink. 1 drawn (or nothing to draw), 0 when the drawing failed (-125 or -439
// recorded as for bitmaps).
int32_t DrawVideoSprite(const SpriteDrawContext &ctx, SpriteChannel *channel);
// A direct-to-stage video drawn onto the window.
int32_t DrawVideoSpriteToWindow(KvlWindow *window, SpriteChannel *channel);
void IdleVideo(ScorePlayer *player, SpriteChannel *channel);
void PlaceVideoSprite(SpriteChannel *channel);
// The video has played to its end (or failed).
int32_t VideoSpriteDone(const SpriteChannel *channel);

// The player's channel records: channel n (from 1), or null. By default the
// score player's own channel array; null puts that back.
typedef SpriteChannel *(*PlayerChannelProc)(ScorePlayer *player, int32_t channel);
void SetVideoChannelLookup(PlayerChannelProc proc);
// The video sprites whose video has come to another frame since they were
// drawn are drawn again by the next pass (those drawn straight to the
// window at the next stage update).
void RedrawDueVideoSprites(ScorePlayer *player);
// Idle turns for every video sprite of the player.
void IdlePlayerVideos(ScorePlayer *player);
// The frame step's video waits and the video member's sprite queries.
void InstallVideoSpriteHooks(void);
