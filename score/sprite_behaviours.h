// Sprite behaviour instances: when a sprite span with behaviours begins,
// one script instance per behaviour, with its parameters and its spriteNum,
// kept in a list per channel of the player's sprite script table and sent
// beginSprite; when the span ends (or the channel is cleared, or the movie
// stops) endSprite, and the instances go. Also the event-interest test of
// the frame decode and the parameter-data export.
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "score/score_player.h"

// One entry of a player's sprite script table; entry 0 is the frame
// script's, entry n sprite channel n's.
struct SpriteScriptEntry {
    KvlHandle list;     // the instance list (one reference), null none
    int32_t firstFrame; // the span's frames
    int32_t lastFrame;
    uint32_t eventMask; // bit n - 1 for script event n
    int32_t disabled;   // nonzero: the instances receive no events
};

enum : uint32_t {
    kInterestClicks = 1,   // mouseDown, mouseUp, rightMouseDown, rightMouseUp
    kInterestRollOver = 2, // mouseEnter, mouseLeave, mouseWithin
    kClickEventMask = 0x1800003,
    kRollOverEventMask = 0x380,
};

// Null outside 0..channel count.
SpriteScriptEntry *SpriteScriptEntryOf(ScorePlayer *player, int32_t channel);

int32_t BeginSpriteBehaviours(StageContext *stage, ScorePlayer *player, int32_t channel, uint32_t span, int32_t send);
// ref: movie-relative {cast index, member}. Null when the member has no script.
KvlHandle NewBehaviourInstance(StageContext *stage, ScorePlayer *player, uint32_t ref, int32_t channel);
uint32_t CombinedEventMask(StageContext *stage, KvlHandle list);
void EndChannelBehaviours(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t ignored, int32_t send);
void EndExpiredSpriteBehaviours(StageContext *stage, ScorePlayer *player, int32_t nextFrame);
// After the behaviour member `ref` (a MemberRef) was compiled again: the
// channels of the stage's player whose span holds it release their
// instances of the old script, without endSprite.
void ReleaseScriptInstancesOfMember(StageContext *stage, uint32_t ref);
void EndAllSpriteBehaviours(StageContext *stage, ScorePlayer *player);
void ReleaseChannelLists(StageContext *stage, ScorePlayer *player, int32_t lastChannel);
int32_t AttachSpriteBehaviour(StageContext *stage, ScorePlayer *player, int32_t channel, uint32_t ref);
int32_t SendEventToInstanceList(StageContext *stage, KvlHandle list, int32_t event, int32_t channel);
// Under the movie context: every sprite channel of the player (null: the
// movie's own) whose behaviours take the event, else its member's script.
void SendEventToSpriteChannels(EngineMovie *movie, ScorePlayer *player, int32_t event);
uint32_t SpriteEventInterest(StageContext *stage, ScorePlayer *player, int32_t channel);
uint32_t ScriptEventInterest(StageContext *stage, int32_t ignored, KvlHandle script);
int32_t TakeSpriteEventPending(StageContext *stage);
// The player's behaviour lists are collector roots from the first list the
// table holds until the table goes.
void TrackBehaviourRoots(StageContext *stage, ScorePlayer *player);
void ForgetBehaviourRoots(ScorePlayer *player);

// The frame decode starts the behaviours of a span a channel enters (the
// channel 0-based; -1 the frame script). Installed with the messages.
void InstallSpriteBehaviours(void);
