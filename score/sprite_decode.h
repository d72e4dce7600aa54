// The frame's channel records brought into the player's sprite channels:
// each 48-byte record is compared with the one applied before, the changed
// fields are copied into the channel, and the change bits tell the set-up
// what to redo; event flags and the player's markers follow. Also the small
// writers of a frame's special channels (script, tempo, transition, sounds,
// palette) and their puppet bits.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"

struct CastMember;
struct ScorePlayer;
struct ScoreFrameBuffer;

void UpdateSpritesFromFrame(ScorePlayer *player);
void UpdateSpriteChannelFromFrame(ScorePlayer *player, int32_t index, SpriteChannel *channel, uint8_t *applied,
                                  uint8_t *record, int32_t noTrails);
// 1 when the sprite must be redrawn or its span changed.
int32_t DecodeSpriteEntry(ScorePlayer *player, uint8_t *record, uint8_t *applied, int32_t index, int32_t noTrails,
                          int32_t navigating);
// The member a 48-byte record names; none for the built-in shape types.
CastMember *GetChannelEntryMember(MovieRecord *movie, const uint8_t *record);
int32_t IsEditableTextEntry(const uint8_t *record, CastMember *member);
int32_t KeepMoveablePosition(SpriteChannel *channel, const uint8_t *record);
void ComputeSpriteDrawFlags(ScorePlayer *player, SpriteChannel *channel);
void RecomputeChannelMarkers(ScorePlayer *player);
// A sprite record written by a property setter: the channel joins the
// active range, and its flags and the markers are recomputed.
void SetSpriteChannelEntry(ScorePlayer *player, SpriteChannel *channel, uint8_t *record);

// ---- puppets of the special channels ---------------------------------------------------
void PuppetTransitionChannel(ScoreFrameBuffer *fb, int32_t on);
void PuppetPaletteChannel(ScoreFrameBuffer *fb, int32_t on);
void PuppetTempoChannel(ScoreFrameBuffer *fb, int32_t on);
void PuppetSoundChannel(ScoreFrameBuffer *fb, ScorePlayer *player, int32_t on, int32_t stop);
// With puppet bits other than the sounds': a transition or tempo puppet
// lasts one frame.
void ReleaseOneFramePuppets(ScoreFrameBuffer *fb);

// ---- writing a frame's special channels (record = the frame's channel buffer) ----------
void SetFrameBuiltinTransition(uint8_t *record, int32_t number, int32_t duration, int32_t chunkSize,
                               int32_t changingAreaOnly);
void SetFrameTransitionMember(uint8_t *record, ScorePlayer *player, uint32_t ref);
void SetFramePalette(uint8_t *record, ScorePlayer *player, uint32_t ref, int32_t speed, int32_t frames);
void SetFramePaletteDefault(uint8_t *record, ScorePlayer *player, uint32_t ref);
void SetFrameSound1Member(uint8_t *record, ScorePlayer *player, uint32_t ref);
void SetFrameSound2Member(uint8_t *record, ScorePlayer *player, uint32_t ref);
void SetFrameScriptMember(uint8_t *record, ScorePlayer *player, uint32_t ref);
void SetFrameTempo(uint8_t *record, ScorePlayer *player, int32_t fps);
