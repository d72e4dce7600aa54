// Exports over the sound channels. They run in the movie's context, with the
// mix brought up to the engine's clock first; their channel numbers are 1-based.
#include "core/context.h"
#include "core/movie.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "snvapi.h"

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
    if (KvlSoundChannelCount() == 1 && (channel == 1 || channel == 2)) {
        // Score sound channels 1 and 2 share the one channel: it is busy for
        // the one whose sound has it.
        if (!SoundChannelIsBusy(movie->record, 0)) return 0;
        ScoreSoundState *state = GetScoreSoundState(player != nullptr ? player : movie->record->player);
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
    if (player == nullptr || !(player->flags & kPlayerReady)) return 0;
    KvlSoundClearError();
    SoundMemberView view{};
    // Members are found as the movie's frames name them.
    if (int16_t(ref >> 16) > 0)
        PlaySoundMemberInChannel(record, player, MemberRefToMovieRef(record, ref), channel - 1, &view);
    else
        SoundChannelStop(record, channel - 1);
    return ReportSoundPlayError(record, view);
}
