// The frame step: a frame played as a sequence of small steps, 27 states,
// so that the host's tick can interleave them with events and other movies.
// States 1 to 16 are the frame's effects (transition, palette change, fade,
// colour cycling, stage update), 17 to 27 its waits (a click, a sound or a
// video cue point, the tempo's wait time, the frame's duration). Also the
// step timers, the decode of the special channels into the player's timing
// and effect settings, and the start of the frame's sounds.
//
// Sounds, video sprites, transitions and palette effects are drawn and
// played by their own units. They answer the frame step through
// FrameStepHooks; a hook that is not installed answers as a movie without
// that medium would: no sound channel is busy and every video's media is
// done, so sound and video waits end at once; a frame shows without its
// transition; a palette is changed at once and effects have no steps.
#pragma once

#include "score/score_player.h"

enum : int32_t {
    kStepNothing = 0, // the player is not running
    kStepContinue = 1,
    kStepYield = 2, // waiting for the user: stop stepping
    kStepPastEffects = 16,
    kFrameStepStates = 27,
    kDefaultStepBudget = 100,
    kFewSteps = -1, // RunFrameSteps: at most five steps
};

struct FrameStepHooks {
    // Sound channels: 0 is sound 1, 1 is sound 2. A cue test is asked with the
    // complement of a sound channel, or with a sprite channel's number.
    int32_t (*soundChannelCount)(void);
    int32_t (*soundBusy)(ScorePlayer *player, int32_t channel);
    int32_t (*soundPastCuePoint)(ScorePlayer *player, int32_t channel, uint16_t cuePoint);
    uint16_t (*soundNextCuePoint)(ScorePlayer *player, int32_t channel);
    void (*soundBreakLoop)(ScorePlayer *player, int32_t channel);
    void (*updateFrameSound)(ScorePlayer *player, int32_t channel, uint32_t ref);
    // Video and Annex sprites of the wait channel.
    int32_t (*spriteMediaDone)(ScorePlayer *player, int32_t channel);
    int32_t (*spritePastCuePoint)(ScorePlayer *player, int32_t channel, uint16_t cuePoint);
    // Transitions: the chunk count of the started transition (0: none
    // started), then one chunk per call while chunks remain.
    int32_t (*startTransition)(ScorePlayer *player, uint32_t transition);
    uint32_t (*transitionChunkMs)(ScorePlayer *player);
    int32_t (*drawTransitionChunk)(ScorePlayer *player); // 1 while chunks remain
    void (*endTransition)(ScorePlayer *player);
    int32_t (*transitionCoversStage)(ScorePlayer *player, uint32_t transition);
    // Palette effects of kind 1 (change), 2 (fade) and 3 (cycling).
    void (*startPaletteEffect)(ScorePlayer *player, int32_t kind, uint32_t palette, int32_t steps);
    int32_t (*stepPaletteEffect)(ScorePlayer *player); // 1 while steps remain
    int32_t (*fadeAtMiddle)(ScorePlayer *player);
    // The stage's palette changed at once (1 when the window's changed), and
    // the window given the offscreen's colours at the end of an effect.
    int32_t (*changeStagePalette)(ScorePlayer *player, uint32_t palette);
    void (*applyPaletteToWindow)(ScorePlayer *player);
    // The frame's prepareFrame message.
    void (*prepareFrame)(ScorePlayer *player);
};
// Null removes every hook. The table is copied.
void SetFrameStepHooks(const FrameStepHooks *hooks);
const FrameStepHooks *GetFrameStepHooks(void);

void StepTimerInit(StepTimer *timer, uint32_t now, uint32_t duration, uint32_t scale);
int32_t StepTimerDone(StepTimer *timer, uint32_t now, uint32_t *remaining);

void StartPlayerStepping(ScorePlayer *player);
bool IsPlayerIdle(const ScorePlayer *player);
bool IsPlayerPastEffects(const ScorePlayer *player);
// 0 nothing done, 1 go on, 2 yield. *remaining: what the current wait still needs.
int32_t FrameStep(ScorePlayer *player, uint32_t *now, uint32_t *remaining, int32_t finish);
// Budget 0 means 100 ms; -1 at most five steps.
int32_t RunFrameSteps(ScorePlayer *player, int32_t budget, uint32_t *remaining);
void RunUntilIdle(ScorePlayer *player);
void SetPlayerFrameHold(ScorePlayer *player, int32_t on);
int32_t SetRequestedFrame(ScorePlayer *player, int32_t frame);

void ReadFrameMainChannels(ScorePlayer *player);
void StartFrameSounds(ScorePlayer *player);
void PollFrameSoundChannels(ScorePlayer *player);
void ResetPaletteEffectKind(ScorePlayer *player);
void ReleaseAllPuppets(ScorePlayer *player);
void SaveInterruptedWait(ScorePlayer *player);
void RestoreInterruptedWait(ScorePlayer *player);
// Sets the stage's palette; 1 when the shown palette changed (movie event 17).
int32_t ChangeFrameStagePalette(ScorePlayer *player, uint32_t ref);
