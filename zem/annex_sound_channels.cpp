/*
 * Lets an Annex find, play, stop, pause and set the volume of sound channels. Callers count
 * channels from 1 to KvlSoundChannelCount() and the platform calls count from 0, so a caller's
 * channel is checked against that range and passed on as channel - 1. No state is kept here: the
 * platform is asked each time whether a channel is busy. AnnexPlayRawSound depends on
 * AnnexRawSoundHeader, which settles how many bytes are read from the stream and played.
 */
#include "zem/annex_sound_channels.h"

#include <cstring>
#include <vector>

#include "core/movie.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "score/score_player.h"
#include "zem/annex_calls.h"

namespace {

bool HasRecord(const ScorePlayer *movie) { return movie != nullptr && movie->record != nullptr; }
bool InRange(int32_t channel) { return channel >= 1 && channel <= KvlSoundChannelCount(); }

// Copying with memcpy lets the header start at an address that is not aligned for uint32_t. The
// word is taken in the machine's own byte order.
uint32_t Word(const uint8_t *header, size_t at) {
    uint32_t w;
    std::memcpy(&w, header + at, sizeof w);
    return w;
}

} // namespace

bool AnnexRawSoundHeader(const uint8_t *header, KvlSoundHeader *out) {
    KvlSoundHeader h{};
    for (int32_t i = 0; i < kKvlSoundHeaderWords; ++i) h.word[i] = Word(header, size_t(i) * 4);
    // The size of the sound is frames x frame bytes, which must fit its words.
    const uint64_t product = uint64_t{h.word[kSndWordFrameBytes]} * h.word[kSndWordFrames];
    // Both factors are 32 bits wide, so the 64-bit product cannot wrap. 4 frame bytes x 0x20000000
    // frames gives 0x80000000 and is refused, with *out left untouched.
    if (product > 0x7FFFFFFFu) return false;
    const auto p = static_cast<uint32_t>(product);
    if (h.word[1] < p) h.word[1] = p;
    // The end is the sound's size: the samples read are exactly what the
    // header describes, never more.
    h.word[kSndWordEnd] = p;
    // Each loop position is clamped to 0..p, and the word after it gets the same position in
    // frames. With 4 frame bytes and p 4000, a loop end of 5000 becomes 4000 and frame 1000; a
    // negative one becomes 0.
    for (int32_t w : {kSndWordLoopStart, kSndWordLoopEnd}) {
        const auto v = static_cast<int32_t>(h.word[w]);
        h.word[w] = static_cast<uint32_t>(v < 0 ? 0 : static_cast<uint32_t>(v) > p ? p : static_cast<uint32_t>(v));
        const uint32_t fb = h.word[kSndWordFrameBytes];
        h.word[w + 1] = fb != 0 ? h.word[w] / fb : 0;
    }
    *out = h;
    return true;
}

int32_t AnnexSoundChannelCount(void) { return KvlSoundChannelCount(); }

int32_t AnnexSoundChannelIsFree(ScorePlayer *movie, int32_t channel) {
    // 0 also answers a bad channel or a movie without a record, so it does not prove that a sound
    // is playing.
    if (!HasRecord(movie) || !InRange(channel)) return 0;
    AnnexMovieGuard guard(movie);
    return KvlSoundIsBusy(channel - 1) ? 0 : 1;
}

SnvResult AnnexFindFreeSoundChannel(ScorePlayer *movie, int32_t *channel) {
    if (channel == nullptr) return SNV_E_BAD_ARGUMENT;
    *channel = 0;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    // The search runs from the highest channel down: of 8 channels with only the last busy, it
    // answers 7.
    for (int32_t n = KvlSoundChannelCount(); n >= 1; --n)
        if (!KvlSoundIsBusy(n - 1)) {
            *channel = n;
            return SNV_OK;
        }
    return 1; // every channel is busy
}

SnvResult AnnexStopChannelSound(ScorePlayer *movie, int32_t channel) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    KvlSoundStop(channel - 1);
    return SNV_OK;
}

SnvResult AnnexSetChannelSoundVolume(ScorePlayer *movie, int32_t channel, int32_t volume) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    // A missing record is answered with SNV_OK and no change of volume, where the stop and pause
    // calls refuse.
    if (!HasRecord(movie)) return SNV_OK;
    AnnexMovieGuard guard(movie);
    // Only the low 16 bits count: -1 reads as 65535 and is capped to 255, while 65536 reads as 0.
    // The scaling then multiplies by 257, so 128 becomes 32896.
    uint32_t v = static_cast<uint32_t>(volume) & 0xFFFF;
    if (v > 255) v = 255;
    const auto level = static_cast<uint16_t>(v * 65535u / 255u);
    KvlSoundSetVolume(channel - 1, KvlSoundVolume{level, level});
    return SNV_OK;
}

SnvResult AnnexSoundChannelStatus(ScorePlayer *movie, int32_t channel, int32_t *status) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    if (status != nullptr) *status = KvlSoundIsBusy(channel - 1) ? 1 : 0;
    return SNV_OK;
}

SnvResult AnnexPauseSoundChannel(ScorePlayer *movie, int32_t channel, int32_t pause) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    if (pause) KvlSoundPause(channel - 1);
    else KvlSoundResume(channel - 1);
    return SNV_OK;
}

SnvResult AnnexPlayRawSound(ScorePlayer *movie, int32_t channel, void *stream, const uint8_t *header,
                            const AnnexCuePoint *cues, int32_t cueCount) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (stream == nullptr || header == nullptr || cueCount < 0 || (cueCount > 0 && cues == nullptr))
        return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    const int32_t at = channel - 1;
    // The old sound stops before the new header and stream are examined, so a refusal below leaves
    // the channel stopped.
    if (KvlSoundIsBusy(at)) KvlSoundStop(at);

    KvlSoundHeader h{};
    if (!AnnexRawSoundHeader(header, &h)) return SNV_E_REFUSED;
    const uint32_t p = h.word[kSndWordEnd];
    // The samples: all p bytes, from the stream as the Annex gave it.
    std::vector<uint8_t> samples;
    try {
        samples.resize(p);
    } catch (const std::bad_alloc &) {
        return SNV_E_REFUSED;
    }
    // The stream object begins with a pointer to its method table. A short read is refused like a
    // failed one, because h describes exactly p bytes.
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    uint32_t got = 0;
    if (p > 0 && (s->read(stream, samples.data(), p, &got) != SNV_OK || got != p)) return SNV_E_REFUSED;

    if (!KvlSoundPlay(at, h, samples.data(), samples.size())) return SNV_E_REFUSED;
    if (cueCount > 0) {
        KvlHandle list = KvlCueListNew(static_cast<uint32_t>(cueCount));
        if (list == nullptr) {
            KvlSoundStop(at);
            return SNV_E_REFUSED;
        }
        for (int32_t i = 0; i < cueCount; ++i)
            KvlCueListSet(list, static_cast<uint32_t>(i), cues[i].time, cues[i].name,
                          strnlen(cues[i].name, sizeof cues[i].name));
        const int32_t attached = KvlSoundSetCueList(at, list);
        KvlDisposeHandle(list);
        // The sound was already handed to the channel, so it is stopped again rather than left
        // there without its cues.
        if (!attached) {
            KvlSoundStop(at);
            return SNV_E_REFUSED;
        }
    }
    // Unlike the other channel calls, this one goes on without a movie record; the sound then gets
    // no notice movie.
    if (movie != nullptr && movie->record != nullptr) KvlSoundSetNoticeMovie(at, movie->record->movie);
    KvlSoundResume(at);
    return SNV_OK;
}
