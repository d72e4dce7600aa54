// One axis of a sprite's location, read and set the way a script's loop
// does it: the channel's record in the frame's current buffer and its live
// channel, found with every pointer and count on the way checked, and no
// call between them. The two rare steps of a set (a quad the script placed,
// behaviours being made) stay out of line.
//
// The host's numbered properties 14 and 15 and the script side's short
// paths share these, so a loc reads and stores the same on every way.
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "score/field_mask_marks.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"

// What a loc access of channel 1..count reaches.
struct SpriteLocSlot {
    ScorePlayer *player;
    ScoreFrameBuffer *fb; // the frame buffer that score edits reach
    uint8_t *record;      // the channel's record in its current buffer
    SpriteChannel *sprite;
    int32_t channel;
};

// False when the movie has no session or record, the player is not ready or
// has no score, a buffer is missing, or the channel is past the frame's, the
// player's or the channel array's count.
inline __attribute__((always_inline)) bool FindSpriteLocSlot(EngineMovie *movie, ScorePlayer *player, int32_t channel,
                                                             SpriteLocSlot *out) {
    constexpr uint32_t kReadyScore = kPlayerReady | kPlayerHasScore;
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr) return false;
    if (player == nullptr || (player->flags & kReadyScore) != kReadyScore) return false;
    ScoreFrameBuffer *fb = player->frames;
    SpriteChannel *channels = player->channels;
    if (fb == nullptr || channels == nullptr || fb->current == nullptr) return false;
    if (channel < 1 || channel > fb->channelCount || channel > player->channelCount || channel > player->channelRecords)
        return false;
    *out = SpriteLocSlot{player, fb, SpriteRecordAt(fb->current, channel), &channels[channel - 1], channel};
    return true;
}

// The axis as it stands: where a move left it, else as the record has it.
inline int32_t SpriteLocWord(const uint8_t *record, const SpriteChannel *c, bool h) {
    if (c->eventFlags & kSpriteMoved) return c->movedLoc[h ? 0 : 1];
    const uint8_t *at = record + (h ? kSpriteLocH : kSpriteLocV);
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] << 8 | at[1]));
}

// Stores the axis in the record (16 bits), the moved place and a placed
// quad; puppet marks are the caller's.
inline __attribute__((always_inline)) void StoreSpriteLocWord(uint8_t *record, SpriteChannel *c, bool h, int32_t v) {
    uint8_t *at = record + (h ? kSpriteLocH : kSpriteLocV);
    const int32_t old = static_cast<int16_t>(static_cast<uint16_t>(at[0] << 8 | at[1]));
    at[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    at[1] = static_cast<uint8_t>(v);
    if (c->eventFlags & kSpriteMoved) c->movedLoc[h ? 0 : 1] = v;
    if (c->stateFlags & kSpriteExplicitQuad) OffsetSpriteQuad(c, h ? v - old : 0, h ? 0 : v - old);
}

// A set that needs neither rare step: the sprite's quad is its member's,
// and no behaviours are being made.
inline bool SpriteLocSetIsPlain(const SpriteLocSlot &s) {
    return (s.sprite->stateFlags & kSpriteExplicitQuad) == 0 && s.player->inBehaviourCreation == 0 &&
           s.sprite->behaviourCreationCount == 0;
}
// Such a set: the record's word, the moved place, and the field marked as
// the script's (SetSpriteLocBySlot below, less its rare steps).
inline __attribute__((always_inline)) void SetPlainSpriteLoc(const SpriteLocSlot &s, bool h, int32_t v) {
    uint8_t *at = s.record + (h ? kSpriteLocH : kSpriteLocV);
    at[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    at[1] = static_cast<uint8_t>(v);
    if (s.sprite->eventFlags & kSpriteMoved) s.sprite->movedLoc[h ? 0 : 1] = v;
    MarkChannelWordPuppet(s.fb, s.channel - 1, h ? kSpriteLocH : kSpriteLocV);
}

// While behaviours are being made, the applied frame follows a set.
void FollowSetForBehaviours(EngineMovie *movie, const SpriteLocSlot &s);

// A script's set of the axis: stored, the field marked as the script's, and
// the applied frame kept up while behaviours are being made.
inline __attribute__((always_inline)) void SetSpriteLocBySlot(EngineMovie *movie, const SpriteLocSlot &s, bool h,
                                                              int32_t v) {
    StoreSpriteLocWord(s.record, s.sprite, h, v);
    MarkChannelWordPuppet(s.fb, s.channel - 1, h ? kSpriteLocH : kSpriteLocV);
    if ((s.player->inBehaviourCreation || s.sprite->behaviourCreationCount > 0) && s.fb->applied != nullptr)
        FollowSetForBehaviours(movie, s);
}
