// The sound channels an Annex may play on: their count, which are free,
// stopping, volume, status and pausing, and raw samples played from a
// stream with the Annex's own header and cue points. Channels are 1..count
// here (the support layer counts from 0). Every call that takes a movie
// runs under it.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;

enum : SnvResult { kAnnexSoundChannelRange = SNV_E_CHANNEL_RANGE };

int32_t AnnexSoundChannelCount(void);
// 1 when the channel is not busy; 0 when it is, or the movie has no record.
int32_t AnnexSoundChannelIsFree(ScorePlayer *movie, int32_t channel);
// The highest free channel: 0; none free: channel 0 and 1.
SnvResult AnnexFindFreeSoundChannel(ScorePlayer *movie, int32_t *channel);
SnvResult AnnexStopChannelSound(ScorePlayer *movie, int32_t channel);
// volume 0..255 becomes volume * 65535 / 255 on both sides.
SnvResult AnnexSetChannelSoundVolume(ScorePlayer *movie, int32_t channel, int32_t volume);
// The channel's status: 1 busy (playing or paused), 0 idle.
SnvResult AnnexSoundChannelStatus(ScorePlayer *movie, int32_t channel, int32_t *status);
SnvResult AnnexPauseSoundChannel(ScorePlayer *movie, int32_t channel, int32_t pause);

// The header an Annex hands with raw samples: the support layer's header
// words (word n at byte 4n: 4 loop start, 6 loop end, 8 end in bytes, 10
// frames, 20 frame bytes), its sample-format identifier at byte 84, and the
// rest reserved.
enum : uint32_t { kAnnexRawSoundHeaderBytes = 356, kAnnexRawSoundCodecAt = 84 };
// A cue point as the Annex gives it: {u32 time, 32-byte name}.
struct AnnexCuePoint {
    uint32_t time;
    char name[32];
};
// The header as the support layer plays it: false when frames x frame
// bytes does not fit; the end becomes that size and the loop bounds are
// held inside it (a negative one is 0).
struct KvlSoundHeader;
bool AnnexRawSoundHeader(const uint8_t *header, KvlSoundHeader *out);
// The stream (open for reading) is read from its position: frames x frame
// bytes of samples must be there, and their product must not overflow.
// The loop bounds are held inside the sound. 0, or SNV_E_REFUSED when the
// sound cannot be played (nothing is then playing on the channel);
// kAnnexSoundChannelRange for a channel outside 1..count.
SnvResult AnnexPlayRawSound(ScorePlayer *movie, int32_t channel, void *stream, const uint8_t *header,
                            const AnnexCuePoint *cues, int32_t cueCount);
// The same with a notify target: a sprite value (its cue notices then carry
// sprite channel n) or a sound-channel value (-n); null keeps the channel's
// own. A value that is neither answers its conversion's error and nothing plays.
SnvResult AnnexPlayRawSoundTo(ScorePlayer *movie, int32_t channel, void *stream, const uint8_t *header,
                              const AnnexCuePoint *cues, int32_t cueCount, const SnvValue *target);
// A sound file (WAV or AIFF) read from the stream's position to its end and
// played on the channel: 0, or SNV_E_REFUSED when it cannot be read or played;
// kAnnexSoundChannelRange for a channel outside 1..count.
SnvResult AnnexPlaySoundStream(ScorePlayer *movie, int32_t channel, void *stream, const char *formatName,
                               const SnvValue *target);
// The cue-notice channel of a notify target (0 for none).
SnvResult AnnexNoticeChannelOf(const SnvValue *target, int32_t *notice);
