// The sprite and special-channel calls that the host interface and the
// script side use beside the numbered exports: puppeting a special channel,
// hit tests between sprites, the moveable and hilite states, check boxes,
// redraws, the Annex-sprite entry points, the parent chain of nested
// players and the video sprites.
//
// Every call runs under the movie's context. A null player is the movie's
// own; channel numbers are 1-based.
#pragma once

#include <cstdint>

#include "snvapi.h"
#include "snvapi_annex.h"

struct ScorePlayer;
struct SpriteChannel;

// Special-channel puppets (kinds of PuppetFrameChannel).
enum : int32_t {
    kPuppetKindBuiltinTransition = 1, // {u8 number, u8 duration, u8 chunk size, pad, i16 flag word at byte 4}
    kPuppetKindTransitionMember = 2,  // {MemberRef}
    kPuppetKindPalette = 3,           // {MemberRef, u8 speed at byte 4, pad, i16 frame count at byte 6}
    kPuppetKindTempo = 4,             // {i16 tempo}
    kPuppetKindSound1 = 6,            // {MemberRef}
};

// Puppets a special channel of the current frame with the value record; 1
// for kinds 1, 2, 3, 4 and 6 of a ready player, else 0.
int32_t PuppetFrameChannel(EngineMovie *movie, ScorePlayer *player, int32_t kind, const void *value);

// The topmost sprite under a stage point. `hitPlayer` is cleared first and
// receives the player whose sprite was hit (a nested one for a sprite inside
// a film loop or linked movie); `channel` the hit 0-based channel. The result
// is that channel, -1 when nothing is hit or the point lies off the stage.
int32_t HitTestSprites(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, ScorePlayer **hitPlayer,
                       uint32_t eventMask, int32_t *channel);
int32_t ApiSpriteWithinSprite(EngineMovie *movie, ScorePlayer *player, int32_t a, int32_t b);
int32_t ApiSpritesOverlap(EngineMovie *movie, ScorePlayer *player, int32_t a, int32_t b);
// 1 when the sprite shows and its location is set by script.
int32_t SpriteIsMoveable(EngineMovie *movie, ScorePlayer *player, int32_t channel);
int32_t ApiSetSpriteHilite(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t on);
// For a check box or radio button: 1, its member and whether it is checked.
int32_t ApiChannelSpriteInfo(EngineMovie *movie, ScorePlayer *player, int32_t channel, uint32_t *member,
                             int32_t *checked);
int32_t RedrawSpriteChannel(EngineMovie *movie, ScorePlayer *player, int32_t channel);

// Annex sprites (draw kind 10) answer through the Annex sprite unit, which
// installs these hooks; without it no sprite has an Annex instance.
struct AnnexSpriteHooks {
    int32_t (*wantsEvent)(ScorePlayer *player, int32_t channel, int32_t event, int32_t *out);
    // The instance's answer code for mapping a point; 0 success.
    uint32_t (*mapPoint)(ScorePlayer *player, int32_t channel, int32_t point[2], int32_t *found);
    void *(*queryInterface)(ScorePlayer *player, int32_t channel, const void *interfaceId);
    // Get (set 0) or set (1) one Annex sprite property with a two-word value.
    int32_t (*accessProp)(ScorePlayer *player, int32_t channel, int32_t set, SnvWord value[2]);
    // An engine-sent Annex sprite event (code, data) for the sprite of the channel.
    int32_t (*message)(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data);
};
void SetAnnexSpriteHooks(const AnnexSpriteHooks *hooks); // null removes them
const AnnexSpriteHooks *GetAnnexSpriteHooks(void);
// Event `code` with `data` to the Annex sprite of the channel (1-based); 0
// when the channel shows none or no Annex sprite unit is installed.
int32_t AnnexSpriteMessage(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data);
// The host switched sound off (disabled 1) or on: an Annex sprite hears of
// it as event 21 (data 1 when sound is on); other sprites have no sound.
void SetAnnexSpriteSoundState(ScorePlayer *player, SpriteChannel *channel, int32_t disabled);

enum : uint32_t {
    kAnnexNoInstance = SNV_E_HANDLER_UNDEFINED,
    kAnnexPointNotMapped = SNV_E_METHOD_UNDEFINED,
};
int32_t ApiAnnexSpriteTakesEvent(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t event, int32_t *out);
int32_t NotifyAnnexSprites(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t argument);
int32_t ApiMapSpritePoint(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t point[2], uint32_t *code);
void *ApiQueryAnnexSpriteInterface(EngineMovie *movie, ScorePlayer *player, int32_t channel, const void *interfaceId);

// The parent chain of nested players.
// For a nested player whose channel *channel has a sprite: the parent's
// film-loop or linked-movie channel that shows it; *player and *channel
// receive the parent and that channel. 1 when found.
int32_t FindParentChannel(EngineMovie *movie, ScorePlayer **player, int32_t *channel);
ScorePlayer *GetParentPlayer(EngineMovie *movie, ScorePlayer *player);
ScorePlayer *MovieStageOwnerPlayer(EngineMovie *movie, ScorePlayer *player);
int32_t MovieStageOwnerNested(EngineMovie *movie, ScorePlayer *player);
ScorePlayer *GetMovieScorePlayer(EngineMovie *movie);

// Every active video sprite's video is told: after a step back to an
// earlier or the same frame (or a resume), and after a change of the video
// setting (or a pause). 1, or 0 when a channel record is missing.
int32_t NotifyVideoSprites(EngineMovie *movie, ScorePlayer *player);
int32_t NotifyVideoSpritesAlt(EngineMovie *movie, ScorePlayer *player);

// A script's set of one axis of a sprite's location (horizontal: locH,
// else locV) in the player's channel 1..count: what properties 14 and 15 of
// SetSpriteChannelProp do under script control, on the short path a
// script's loop takes. 1, or 0 for a channel the frame does not have.
int32_t SetSpriteLocAxis(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t horizontal, int32_t value);
// The read of the same: what properties 14 and 15 of GetSpriteChannelProp
// answer, in *value (0 and the answer 0 for a channel the frame does not have).
int32_t GetSpriteLocAxis(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t horizontal, int32_t *value);
