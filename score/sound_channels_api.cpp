// Exports over the sound channels. They run in the movie's context, with the
// mix brought up to the engine's clock first; their channel numbers are 1-based.
#include <algorithm>
#include <cstdlib>

#include "cast/cast_table.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "score/score_player.h"
#include "score/sound_channels.h"

#include "platform/filespec.h"
#include "snvapi.h"

// Controls sound playback, volume and fades for a movie by channel number. Each call gives 0 when
// the movie or its record is missing, then enters the movie's context and lets the mixer follow
// the clock before it reads or changes a channel, so busy states, volumes and positions belong to
// the present moment. Channel numbers lose 1 on the way to the mixer, which counts from 0. Playing
// a member goes through the score player, while playing a file picks a channel itself and checks
// the path first.
extern "C" int32_t ApiSoundChannelStop(EngineMovie *movie, int32_t channel) {
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    return SoundChannelStop(movie->record, channel - 1);
}

extern "C" int32_t ApiSoundChannelIsBusy(EngineMovie *movie, ScorePlayer *player, int32_t channel) {
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    // With a single mixer channel, numbers 1 and 2 both map to index 0, so the mixer alone cannot
    // say whose sound is playing. Other numbers, and any mixer with more channels, take the plain
    // query at the end.
    if (KvlSoundChannelCount() == 1 && (channel == 1 || channel == 2)) {
        // Score sound channels 1 and 2 share the one channel: it is busy for
        // the one whose sound has it.
        if (!SoundChannelIsBusy(movie->record, 0)) return 0;
        ScoreSoundState *state = GetScoreSoundState(player != nullptr ? player : movie->record->player);
        // The mark -4 gives the shared channel to sound 2; any other mark, or no state at all,
        // gives it to sound 1. While it plays with mark -4, asking for channel 2 answers 1 and
        // asking for channel 1 answers 0.
        bool second = state != nullptr && state->sharedOwnerMark == -4;
        return channel == 1 ? !second : second;
    }
    return SoundChannelIsBusy(movie->record, channel - 1);
}

extern "C" int32_t ApiPlaySoundChannel(EngineMovie *movie, uint32_t ref, int32_t channel) {
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    MovieRecord *record = movie->record;
    ScorePlayer *player = record->player;
    // A player that is not ready refuses stop requests too, since this test comes before the
    // member half of the reference is looked at.
    if (player == nullptr || !(player->flags & kPlayerReady)) return 0;
    KvlSoundClearError();
    // Starts zeroed because the stop branch never fills it, yet the report at the end receives it
    // on both branches.
    SoundMemberView view{};
    // Members are found as the movie's frames name them.
    if (int16_t(ref >> 16) > 0)
        PlaySoundMemberInChannel(record, player, MemberRefToMovieRef(record, ref), channel - 1, &view);
    else SoundChannelStop(record, channel - 1);
    return ReportSoundPlayError(record, view);
}

namespace {

bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr; }
constexpr uint64_t kTicksPerSecond = 60;

} // namespace

int32_t ApiSetSoundVolume(EngineMovie *movie, int32_t channel, int32_t level) {
    if (!Usable(movie) || level < 0 || level > 255) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535 and 128 becomes
    // 32896. Both sides get the same value.
    uint16_t v = static_cast<uint16_t>(level * 257);
    return KvlSoundSetVolume(channel - 1, {v, v});
}

int32_t ApiGetSoundVolume(EngineMovie *movie, int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    KvlSoundVolume v = KvlSoundGetVolume(channel - 1);
    // Averages the two sides in 32 bits, so the sum cannot wrap, then drops the low byte. This
    // undoes the scaling of ApiSetSoundVolume: 32896 / 256 gives 128 again.
    return static_cast<uint16_t>(((uint32_t(v.left) + v.right) / 2) / 256);
}

// The sign of level picks the direction and its size is not used: positive fades from silence up
// to the present volume, negative fades down to silence, and 0 is refused.
int32_t ApiSoundChannelFade(EngineMovie *movie, int32_t channel, int32_t ticks, int32_t level) {
    if (!Usable(movie) || level == 0) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    // The product is formed in 64 bits before dividing, so 90 ticks give 1500 ms and 1 tick gives
    // 16. Zero or negative ticks give a duration of 0.
    uint32_t ms = ticks > 0 ? static_cast<uint32_t>(uint64_t(ticks) * 1000 / kTicksPerSecond) : 0;
    if (level > 0) {
        // The volume has to be read before the channel is silenced, because it is the target of
        // the fade.
        KvlSoundVolume volume = KvlSoundGetVolume(channel - 1);
        if (!KvlSoundSetVolume(channel - 1, {0, 0})) return 0;
        return KvlSoundFade(channel - 1, volume, ms, 0);
    }
    return KvlSoundFade(channel - 1, {0, 0}, ms, 1);
}

int32_t ApiSoundChannelFadeSteps(EngineMovie *movie, int32_t channel, int32_t intervalMs, int32_t levelStep) {
    if (!Usable(movie) || levelStep == 0 || intervalMs < 1) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    // Widening to 64 bits first lets even the lowest 32-bit value be negated. The size is then
    // capped to fit 16 bits: -300 gives 300 and 70000 gives 65535.
    const uint16_t step = static_cast<uint16_t>(std::min<int64_t>(std::abs(int64_t{levelStep}), 65535));
    if (levelStep > 0) {
        KvlSoundVolume volume = KvlSoundGetVolume(channel - 1);
        if (!KvlSoundSetVolume(channel - 1, {0, 0})) return 0;
        return KvlSoundFadeInSteps(channel - 1, volume, static_cast<uint32_t>(intervalMs), step, 0);
    }
    return KvlSoundFadeInSteps(channel - 1, {0, 0}, static_cast<uint32_t>(intervalMs), step, 1);
}

int32_t ApiSoundChannelPosition(EngineMovie *movie, int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    // Caps the unsigned position so that a very large one does not turn negative in the signed
    // result.
    return static_cast<int32_t>(std::min<uint32_t>(KvlSoundPosition(channel - 1), INT32_MAX));
}

int32_t ApiPlaySoundFile(EngineMovie *movie, ScorePlayer *player, int32_t channel, const char *path) {
    (void)player;
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    KvlSoundFollowClock();
    int32_t count = KvlSoundChannelCount();
    // Without any sound channel the call reports success and never looks at the path.
    if (count == 0) return 1;
    if (channel < 1 || channel > count) {
        // A number out of range means any channel: the highest free one is taken, and the highest
        // of all stays chosen when every one is busy. With 8 channels and 7 and 8 busy, channel 6
        // is used.
        channel = count;
        for (int32_t c = count; c >= 1; --c)
            if (!KvlSoundIsBusy(c - 1)) {
                channel = c;
                break;
            }
    }
    // A safe player opens a caller's path only where its security check allows.
    FileSpec spec{};
    if (path == nullptr || !KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return 0;
    MovieChunkContext ctx = MovieChunkContextOf(movie->record, movie->session);
    if (!MoviePathAllowed(&ctx, &spec)) return 0;
    KvlSoundHeader h;
    KvlHandle cues = nullptr;
    int32_t played = 0;
    if (KvlSoundFileReadInfo(path, &h, &cues) == 0) {
        // The cue list is set only once the file has started, and only when both succeed is the
        // movie attached for notices and 1 returned.
        if (KvlSoundPlayFile(channel - 1, h, path) && KvlSoundSetCueList(channel - 1, cues)) {
            KvlSoundSetNoticeMovie(channel - 1, movie);
            ResumeSoundChannelPlay(movie->record, channel - 1);
            played = 1;
        }
        KvlDisposeHandle(cues);
    }
    KvlSoundClearError();
    return played;
}
