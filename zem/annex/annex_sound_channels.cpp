/*
 * Plays and controls sounds for an Annex, turning its channel numbers from 1 into the support
 * layer's from 0. Both ways of playing take the same path: check the arguments, turn the notify
 * target into a notice number, stop the channel, obtain samples from the stream, start them,
 * attach the cues, set the notices and resume last. They differ in the samples: a sound file is
 * read to its end and imported, while raw sound must supply exactly the bytes its header
 * describes. A failure once the old sound has been stopped leaves the channel stopped.
 */
#include "zem/annex/annex_sound_channels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/media_formats.h"
#include "zem/services/value_interfaces.h"

#include "platform/memory.h"
#include "platform/sound.h"

namespace {

bool HasRecord(const ScorePlayer *movie) { return movie != nullptr && movie->record != nullptr; }
bool InRange(int32_t channel) { return channel >= 1 && channel <= KvlSoundChannelCount(); }

// Copied bytewise because the header is a plain byte pointer that need not be aligned for a 32-bit
// read. The word is taken in the machine's own byte order.
uint32_t Word(const uint8_t *header, size_t at) {
    uint32_t w;
    std::memcpy(&w, header + at, sizeof w);
    return w;
}

} // namespace

// Reads kKvlSoundHeaderWords words of four bytes, so the header must be at least that long. The
// output is written only on success.
bool AnnexRawSoundHeader(const uint8_t *header, KvlSoundHeader *out) {
    KvlSoundHeader h{};
    for (int32_t i = 0; i < kKvlSoundHeaderWords; ++i) h.word[i] = Word(header, size_t(i) * 4);
    // The size of the sound is frames x frame bytes, which must fit its words.
    const uint64_t product = uint64_t{h.word[kSndWordFrameBytes]} * h.word[kSndWordFrames];
    // Multiplied in 64 bits so that the product cannot wrap, then held to what a signed 32-bit
    // value can carry. For example, 44100 frames of 4 bytes give p = 176400.
    if (product > 0x7FFFFFFFu) return false;
    const auto p = static_cast<uint32_t>(product);
    // Word 1 is raised to p when it is smaller; a larger value is kept.
    if (h.word[1] < p) h.word[1] = p;
    // The end is the sound's size: the samples read are exactly what the
    // header describes, never more.
    h.word[kSndWordEnd] = p;
    // Each loop bound is a byte offset, and the word after it receives the same bound in frames.
    // With p = 176400 and 4-byte frames, a loop end of 200000 becomes 176400 and its frame word
    // 44100.
    for (int32_t w : {kSndWordLoopStart, kSndWordLoopEnd}) {
        const auto v = static_cast<int32_t>(h.word[w]);
        h.word[w] = static_cast<uint32_t>(v < 0 ? 0 : static_cast<uint32_t>(v) > p ? p : static_cast<uint32_t>(v));
        const uint32_t fb = h.word[kSndWordFrameBytes];
        // A frame size of 0 is let through, as its product is 0, so the division has to be avoided
        // here.
        h.word[w + 1] = fb != 0 ? h.word[w] / fb : 0;
    }
    *out = h;
    return true;
}

int32_t AnnexSoundChannelCount(void) { return KvlSoundChannelCount(); }

// A channel out of range answers 0 as well, which the caller cannot tell from a busy one.
int32_t AnnexSoundChannelIsFree(ScorePlayer *movie, int32_t channel) {
    if (!HasRecord(movie) || !InRange(channel)) return 0;
    AnnexMovieGuard guard(movie);
    return KvlSoundIsBusy(channel - 1) ? 0 : 1;
}

SnvResult AnnexFindFreeSoundChannel(ScorePlayer *movie, int32_t *channel) {
    if (channel == nullptr) return SNV_E_BAD_ARGUMENT;
    *channel = 0;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    // Counts down, so with channels 7 and 3 free the answer is 7.
    for (int32_t n = KvlSoundChannelCount(); n >= 1; --n)
        if (!KvlSoundIsBusy(n - 1)) {
            *channel = n;
            // The channel is the movie's from now on, as if it had started a sound there.
            EngineMovie *owner = movie->record->movie;
            PlayerHooks *hooks = owner != nullptr && owner->session != nullptr ? owner->session->hooks : nullptr;
            // The owner is recorded for channels 1 to 8 only, and only when the session has hooks;
            // a higher channel is still handed out.
            if (hooks != nullptr && n <= 8) hooks->soundOwners[n - 1] = GetMovieInstanceOfMovie(owner);
            return SNV_OK;
        }
    return 1; // every channel is busy
}

// The range is checked before the movie, so a bad channel gets its own error even when there is no
// movie.
SnvResult AnnexStopChannelSound(ScorePlayer *movie, int32_t channel) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    KvlSoundStop(channel - 1);
    return SNV_OK;
}

// Without a movie record this answers SNV_OK and changes nothing, where stopping and pausing
// refuse.
SnvResult AnnexSetChannelSoundVolume(ScorePlayer *movie, int32_t channel, int32_t volume) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_OK;
    AnnexMovieGuard guard(movie);
    // Only the low 16 bits count, and these are capped at 255. So 300 becomes 255, and so does -1,
    // whose low half is 65535.
    uint32_t v = static_cast<uint32_t>(volume) & 0xFFFF;
    if (v > 255) v = 255;
    // The largest product, 255 * 65535, fits 32 bits. A volume of 128 gives 32896.
    const auto level = static_cast<uint16_t>(v * 65535u / 255u);
    KvlSoundSetVolume(channel - 1, KvlSoundVolume{level, level});
    return SNV_OK;
}

SnvResult AnnexSoundChannelStatus(ScorePlayer *movie, int32_t channel, int32_t *status) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (!HasRecord(movie)) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    // The status pointer is optional; without it only the checks are made.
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

// The sign tells the two kinds of target apart: sprite channel 5 gives 5, sound channel 3 gives
// -3, and no target gives 0.
SnvResult AnnexNoticeChannelOf(const SnvValue *target, int32_t *notice) {
    *notice = 0;
    if (target == nullptr) return SNV_OK;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    const auto *value = reinterpret_cast<const ScriptValue *>(target);
    ScriptErrorGuard errors(ctx);
    uint16_t n = 0;
    // The sprite reading is tried first and its failure is dropped. Only the error of the
    // sound-channel reading below reaches the caller.
    if (ServiceValueToSpriteChannel(ctx, value, &n) == SNV_OK) {
        *notice = n;
        return SNV_OK;
    }
    const SnvResult r = ServiceValueToSoundChannel(ctx, value, &n);
    if (r != SNV_OK) return r;
    *notice = -static_cast<int32_t>(n);
    return SNV_OK;
}

namespace {

// The channel's sound and its cue notices as the Annex asked for them.
void NoticesGoTo(ScorePlayer *movie, int32_t at, int32_t notice) {
    // The play calls do not insist on a movie record, so it is tested here; the notice channel is
    // set either way.
    if (movie != nullptr && movie->record != nullptr) KvlSoundSetNoticeMovie(at, movie->record->movie);
    KvlSoundSetNoticeChannel(at, notice);
}

// Everything the stream holds from its position, at most `limit` bytes.
bool ReadAll(void *stream, std::vector<uint8_t> *out, size_t limit) {
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    uint8_t piece[16384];
    for (;;) {
        uint32_t got = 0;
        const SnvResult r = s->read(stream, piece, sizeof piece, &got);
        // A count beyond the buffer would make the insert below read past the end of piece.
        if (got > sizeof piece) return false;
        if (out->size() + got > limit) return false;
        out->insert(out->end(), piece, piece + got);
        // A short or failed read ends the loop, after its bytes were kept. A stream of 40000 bytes
        // comes as 16384, 16384 and 7232; one that ends exactly on a piece needs another read to
        // show it.
        if (r != SNV_OK || got < sizeof piece) return r == SNV_OK || r == SNV_E_STREAM_END;
    }
}

// The 16-bit format code of a format name from the format-name service; 0
// when there is none or it does not know the name.
uint16_t FormatCodeOf(const char *formatName) {
    if (formatName == nullptr) return 0;
    void *object = nullptr;
    if (ZemCreateInstance(&kMediaFormatServiceClass, &kMediaFormatNameInterface, &object) != SNV_OK ||
        object == nullptr)
        return 0;
    auto *names = static_cast<ZemMediaFormatNames *>(object);
    uint32_t code = 0;
    // Whatever a failing call may have left in code is discarded.
    if (names->methods->codeOfName(names, formatName, &code) != SNV_OK) code = 0;
    names->methods->release(names);
    return static_cast<uint16_t>(code);
}

} // namespace

// A sound file in memory can be no larger than this; a stream that holds
// more is refused rather than read without end.
constexpr size_t kSoundStreamLimit = size_t{256} << 20;

SnvResult AnnexPlaySoundStream(ScorePlayer *movie, int32_t channel, void *stream, const char *formatName,
                               const SnvValue *target) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (stream == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    int32_t notice = 0;
    // Resolved before the channel is stopped, so a bad target leaves the old sound playing.
    const SnvResult converted = AnnexNoticeChannelOf(target, &notice);
    if (converted != SNV_OK) return converted;
    const int32_t at = channel - 1;
    if (KvlSoundIsBusy(at)) KvlSoundStop(at);
    // The support layer reads the files it knows by their own headers; the
    // format code only says which the Annex meant.
    (void)FormatCodeOf(formatName);
    std::vector<uint8_t> bytes;
    try {
        // Running out of memory while the bytes are gathered becomes a refusal, so no exception of
        // that kind leaves through the call from the Annex.
        if (!ReadAll(stream, &bytes, kSoundStreamLimit)) return SNV_E_REFUSED;
    } catch (const std::bad_alloc &) {
        return SNV_E_REFUSED;
    }
    KvlSoundHeader h{};
    KvlHandle samples = nullptr, cues = nullptr;
    if (KvlSoundImportBytes(bytes.data(), bytes.size(), &h, &samples, &cues) != 0) return SNV_E_REFUSED;
    SnvResult r = SNV_E_REFUSED;
    const size_t size = samples != nullptr ? KvlSoundSampleBytes(h, samples) : 0;
    // The cue list is attached once the sound is on the channel. Null cues are fine, but cues that
    // cannot be attached fail the whole call.
    if (samples != nullptr && KvlSoundPlay(at, h, static_cast<const uint8_t *>(KvlHandleData(samples)), size) &&
        (cues == nullptr || KvlSoundSetCueList(at, cues))) {
        NoticesGoTo(movie, at, notice);
        KvlSoundResume(at);
        r = SNV_OK;
    } else {
        // Also reached when the sound was started but its cues were not accepted.
        KvlSoundStop(at);
    }
    // The import's handles are disposed of here whether or not playing succeeded.
    KvlDisposeHandle(samples);
    KvlDisposeHandle(cues);
    return r;
}

SnvResult AnnexPlayRawSound(ScorePlayer *movie, int32_t channel, void *stream, const uint8_t *header,
                            const AnnexCuePoint *cues, int32_t cueCount) {
    return AnnexPlayRawSoundTo(movie, channel, stream, header, cues, cueCount, nullptr);
}

SnvResult AnnexPlayRawSoundTo(ScorePlayer *movie, int32_t channel, void *stream, const uint8_t *header,
                              const AnnexCuePoint *cues, int32_t cueCount, const SnvValue *target) {
    if (!InRange(channel)) return kAnnexSoundChannelRange;
    if (stream == nullptr || header == nullptr || cueCount < 0 || (cueCount > 0 && cues == nullptr))
        return SNV_E_REFUSED;
    AnnexMovieGuard guard(movie);
    int32_t notice = 0;
    const SnvResult converted = AnnexNoticeChannelOf(target, &notice);
    if (converted != SNV_OK) return converted;
    const int32_t at = channel - 1;
    // From here on a refusal leaves the channel silent; the refusals above leave it alone.
    if (KvlSoundIsBusy(at)) KvlSoundStop(at);

    KvlSoundHeader h{};
    if (!AnnexRawSoundHeader(header, &h)) return SNV_E_REFUSED;
    const uint32_t p = h.word[kSndWordEnd];
    // The samples: all p bytes, from the stream as the Annex gave it. They
    // are read piece by piece, so that a header claiming far more than the
    // stream holds costs no more memory than the stream's own bytes.
    std::vector<uint8_t> samples;
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    constexpr uint32_t kPiece = 65536;
    try {
        // For p = 150000 the pieces are 65536, 65536 and 18928 bytes; for p = 0 nothing is read.
        while (samples.size() < p) {
            const uint32_t want = std::min<uint32_t>(kPiece, p - static_cast<uint32_t>(samples.size()));
            // A byte offset into the samples, which hides the channel index of the same name
            // inside this loop.
            const size_t at = samples.size();
            samples.resize(at + want);
            uint32_t got = 0;
            // Unlike the reading of a sound file, a short read is a failure, because the header
            // promised p bytes.
            if (s->read(stream, samples.data() + at, want, &got) != SNV_OK || got != want) return SNV_E_REFUSED;
        }
    } catch (const std::bad_alloc &) {
        return SNV_E_REFUSED;
    }

    if (!KvlSoundPlay(at, h, samples.data(), samples.size())) return SNV_E_REFUSED;
    if (cueCount > 0) {
        KvlHandle list = KvlCueListNew(static_cast<uint32_t>(cueCount));
        if (list == nullptr) {
            KvlSoundStop(at);
            return SNV_E_REFUSED;
        }
        // A cue name may fill all 32 bytes without a terminator, so its length is bounded by the
        // array.
        for (int32_t i = 0; i < cueCount; ++i)
            KvlCueListSet(list, static_cast<uint32_t>(i), cues[i].time, cues[i].name,
                          strnlen(cues[i].name, sizeof cues[i].name));
        const int32_t attached = KvlSoundSetCueList(at, list);
        KvlDisposeHandle(list);
        // The sound has been started by now, so it must be stopped before refusing.
        if (!attached) {
            KvlSoundStop(at);
            return SNV_E_REFUSED;
        }
    }
    NoticesGoTo(movie, at, notice);
    KvlSoundResume(at);
    return SNV_OK;
}
