// The eight sound channels as movies use them: each operation asks the
// channel's scripting-level sound object first and falls back on the support
// layer's channels; which movie owns each channel; the frame's score sound
// channels 1 and 2; cue points and the busy and past-cue questions of the
// frame step; and stopping, suspending and resuming a movie's sounds.
//
// Channels are 0-7 here (scripts and hosts say 1-8). A member reference is
// the cast library in the low half and the member number in the high half.
#pragma once

#include <cstdint>

#include "cast/sound_member.h"
#include "cast/sound_member_store.h"

#include "snvapi.h"

// ---- the sound object of a channel ------------------------------------------------
// A call on a channel's sound object: the method name, and for "Play" of a
// member its reference, for "IsPastCuePoint" the cue point. Answers 1 with
// the answer (the object's for the questions, 1 for the other operations)
// when the object exists and the call worked, 0 when the support layer is to
// be used instead.
struct SoundObjectCall {
    const char *method;
    int32_t argumentKind; // 0 none, 1 an integer, 2 a member reference
    int64_t argument;
};
typedef int32_t (*SoundObjectProc)(MovieRecord *record, int32_t channel, const SoundObjectCall *call, int32_t *answer);
// Installed by the scripting side once channels' sound objects can be
// reached; with none (the default) every operation uses the support layer.
void SetSoundObjectProc(SoundObjectProc proc);

// ---- what a sound member offers to playing ------------------------------------------
// The member store fills a SoundMemberView (cast/sound_member_store.h) for a reference.
struct SoundMemberLookup {
    // 1 and the view when the reference names a sound member, else 0. The
    // media is loaded ("used") for a member that is not linked.
    int32_t (*find)(MovieRecord *record, ScorePlayer *player, uint32_t ref, SoundMemberView *out);
    // The member moves to the head of its purge list (may be null).
    void (*touch)(MovieRecord *record, uint32_t ref);
};
void SetSoundMemberLookup(const SoundMemberLookup *lookup);
// Makes the sound channels find sound members through the store. Called
// once the player is up.
void InstallSoundMemberLookup(void);

// ---- score sound channels 1 and 2 of a player ----------------------------------------
struct ScoreSoundState {
    uint32_t current[2];   // member reference now playing, 0 for none
    int32_t loopWord[2];   // the member's loop property when it started
    int32_t memoryLoop[2]; // started from memory with looping on
    // On a system of one channel, score sound channels 1 and 2 share it; -4
    // marks that channel 2's sound has it.
    int32_t sharedOwnerMark;
};
ScoreSoundState *GetScoreSoundState(ScorePlayer *player);
// The player whose frame sound plays in score channel 0 or 1 of the movie.
ScorePlayer *GetMovieScoreSoundPlayer(MovieRecord *record, int32_t channel);
// Forgets what is kept for a player or a movie (call when it is disposed).
void ForgetPlayerSoundState(ScorePlayer *player);
void ForgetMovieSoundState(MovieRecord *record);

// ---- channel operations ---------------------------------------------------------------
int32_t ResumeSoundChannelPlay(MovieRecord *record, int32_t channel);
int32_t SoundChannelPause(MovieRecord *record, int32_t channel);
int32_t SoundChannelIsPaused(MovieRecord *record, int32_t channel);
int32_t SoundChannelSuspend(MovieRecord *record, int32_t channel);
int32_t SoundChannelResume(MovieRecord *record, int32_t channel);
int32_t SoundChannelIsBusy(MovieRecord *record, int32_t channel);
int32_t SoundChannelBreakLoop(MovieRecord *record, int32_t channel);
int32_t SoundChannelStop(MovieRecord *record, int32_t channel);
// Channel -n-1 asks the sound object of channel n first; 0 and up ask the
// support layer. The most recent cue point answers the layer's number + 1,
// which is the cue point a frame waits for next.
int32_t SoundChannelMostRecentCuePoint(MovieRecord *record, int32_t channel);
int32_t SoundChannelIsPastCuePoint(MovieRecord *record, int32_t channel, int32_t cuePoint, const char *name);

// Plays a linked sound member's file, or a member's media, in a channel.
int32_t PlaySoundChannel(MovieRecord *record, ScorePlayer *player, const SoundMemberView &member, int32_t channel);
int32_t PlaySoundMemberFromMedia(MovieRecord *record, ScorePlayer *player, const SoundMemberView &member,
                                 int32_t channel);

// Finds the member a reference names and plays it in the channel (linked or
// from its media); 0 when it names no sound member. The caller clears the
// support layer's error first and reads it with ReportSoundPlayError.
int32_t PlaySoundMemberInChannel(MovieRecord *record, ScorePlayer *player, uint32_t ref, int32_t channel,
                                 SoundMemberView *view);
// 1 when the last play left no support-layer error; else 0, and for sound
// data that cannot be played the session error -432 (linked) or -431.
int32_t ReportSoundPlayError(MovieRecord *record, const SoundMemberView &member);

// The frame's sound for score channel 0 or 1 (see the frame step).
int32_t UpdateFrameSoundChannel(MovieRecord *record, int32_t channel, ScorePlayer *player, uint32_t ref);
int32_t ForgetScoreSound(MovieRecord *record, int32_t channel);
int32_t SoundChannelOffFlag(MovieRecord *record, int32_t channel);

void StopMovieSoundChannels(MovieRecord *record);
void SuspendMovieSoundChannels(MovieRecord *record);
void ResumeMovieSoundChannels(MovieRecord *record);
void StopPausedSoundChannels(MovieRecord *record);

// ---- the engine's own calls on channels (1-based, in the movie's context) ---------------
// The channel's volume on both sides, level 0..255.
int32_t ApiSetSoundVolume(EngineMovie *movie, int32_t channel, int32_t level);
// The average of the two sides, 0..255.
int32_t ApiGetSoundVolume(EngineMovie *movie, int32_t channel);
// A fade over `ticks` (1/60 s): a positive level fades in from silence to the
// channel's volume, a negative one fades out to silence and stops the
// channel; level 0 does nothing (0).
int32_t ApiSoundChannelFade(EngineMovie *movie, int32_t channel, int32_t ticks, int32_t level);
// The same in steps: every intervalMs the level moves by |levelStep| (of
// 65535), up from silence for a positive step, down to silence (and the
// channel stops) for a negative one.
int32_t ApiSoundChannelFadeSteps(EngineMovie *movie, int32_t channel, int32_t intervalMs, int32_t levelStep);
// Milliseconds into the channel's sound, 0 when none plays.
int32_t ApiSoundChannelPosition(EngineMovie *movie, int32_t channel);
// Plays a WAV or AIFF file in a channel; a channel outside 1..count takes
// the highest one that is not busy (the last when all are). 1 when it
// plays (and on a system without channels), 0 when it does not; a safe
// player opens the path only where its security check allows. The
// library's error is cleared.
int32_t ApiPlaySoundFile(EngineMovie *movie, ScorePlayer *player, int32_t channel, const char *path);

// ---- what the frame step asks --------------------------------------------------------
// The tempo channel's sound waits: score sound channel 1 is channel 0, sound
// channel 2 is channel 1 (or 0 on a system of one channel).
int32_t FrameSoundWaitChannel(int32_t tempoCode);
// The cue point a 65535 wait stands for: the next one of that channel.
int32_t FrameSoundNextCuePoint(MovieRecord *record, int32_t channel);
// 1 while a sound wait must go on: for 65534 until the sound ends (its loop
// is broken first), else until it ends or passes the cue point.
int32_t FrameSoundWaitGoesOn(MovieRecord *record, int32_t channel, int32_t value);
