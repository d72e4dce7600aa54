// The sound hooks of the frame step over the sound channels.
#include "score/frame_sounds.h"

#include "core/base/engine.h"
#include "score/frame_step.h"
#include "score/sound_channels.h"

namespace {

constexpr uint16_t kNextCuePoint = 65535;

MovieRecord *RecordOf(ScorePlayer *player) { return player != nullptr ? player->record : nullptr; }

int32_t ChannelCount(void) { return KvlSoundChannelCount(); }

int32_t Busy(ScorePlayer *player, int32_t channel) {
    KvlSoundFollowClock();
    return SoundChannelIsBusy(RecordOf(player), channel);
}

// Sound waits ask with the complement of their sound channel. A sprite
// channel's number (a video wait) is no sound channel's.
int32_t PastCuePoint(ScorePlayer *player, int32_t channel, uint16_t cuePoint) {
    if (channel >= 0) return 0;
    KvlSoundFollowClock();
    return SoundChannelIsPastCuePoint(RecordOf(player), channel, cuePoint, nullptr);
}

// Asked with -1 or -2 for score sound channel 1 or 2, or a sprite channel.
uint16_t NextCuePoint(ScorePlayer *player, int32_t channel) {
    if (channel >= 0) return kNextCuePoint;
    KvlSoundFollowClock();
    int32_t sound = FrameSoundWaitChannel(channel);
    return static_cast<uint16_t>(FrameSoundNextCuePoint(RecordOf(player), sound));
}

void BreakLoop(ScorePlayer *player, int32_t channel) {
    KvlSoundFollowClock();
    SoundChannelBreakLoop(RecordOf(player), channel);
}

void UpdateFrameSound(ScorePlayer *player, int32_t channel, uint32_t ref) {
    MovieRecord *record = RecordOf(player);
    if (record == nullptr || SoundChannelOffFlag(record, channel)) return;
    // A sound that starts or stops does so where the clock is now. When the
    // frame keeps the channel's sound the clock is not read: whatever asks
    // about the sound brings the mixer up to the clock itself.
    const ScoreSoundState *state = GetScoreSoundState(player);
    if (state == nullptr || channel < 0 || channel > 1 || state->current[channel] != ref) KvlSoundFollowClock();
    UpdateFrameSoundChannel(record, channel, player, ref);
}

} // namespace

void InstallFrameSoundHooks(void) {
    FrameStepHooks hooks = *GetFrameStepHooks();
    // Sound hooks someone else installed (a stand-in) stay.
    if (hooks.soundChannelCount != nullptr || hooks.soundBusy != nullptr || hooks.updateFrameSound != nullptr) return;
    hooks.soundChannelCount = &ChannelCount;
    hooks.soundBusy = &Busy;
    hooks.soundPastCuePoint = &PastCuePoint;
    hooks.soundNextCuePoint = &NextCuePoint;
    hooks.soundBreakLoop = &BreakLoop;
    hooks.updateFrameSound = &UpdateFrameSound;
    SetFrameStepHooks(&hooks);
}
