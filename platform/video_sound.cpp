#include "platform/video_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sound.h"
#include "platform/video_library.h"

namespace {

VideoFunctions &gAv = gVideoAv;

enum : int32_t {
    kOpenBudgetMs = 3000,   // reading the header
    kDecodeBudgetMs = 3000, // one decoded frame
    kProbeBytes = 1 << 20,
    kMaxPacketsPerFrame = 100000,
    kMaxTrackChannels = 64,
};

constexpr size_t kSkipChunk = 4096; // frames discarded at a time when starting past 0

} // namespace

struct KvlVideoSound {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int32_t stream = -1;
    int64_t deadline = 0;
    uint32_t rate = 0, width = 0;
    uint64_t length = 0; // frames of one pass, 0: the track's own
    bool loop = false;
    // Decoded frames not handed out yet, from `heldAt` on.
    std::vector<float> held;
    size_t heldAt = 0;
    uint64_t passAt = 0;     // frames handed out in this pass
    bool readAll = false;    // every packet read, the decoder told to drain
    bool trackEnded = false; // the decoder has nothing more (or failed)
    KvlSoundVoice *voice = nullptr;
};

namespace {

void Free(KvlVideoSound *s) {
    if (s == nullptr) return;
    KvlSoundVoiceDispose(s->voice);
    if (gAv.av_frame_free != nullptr) {
        gAv.av_frame_free(&s->frame);
        gAv.av_packet_free(&s->packet);
        gAv.avcodec_free_context(&s->codec);
        gAv.avformat_close_input(&s->format);
    }
    delete s;
}

float Clean(double v) { return std::isfinite(v) ? float(std::clamp(v, -1.0, 1.0)) : 0.0f; }

// One sample of a decoded frame as a float in [-1, 1].
float SampleAt(const uint8_t *p, AVSampleFormat format) {
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return float(int32_t(p[0]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return float(v) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return float(double(v) / 2147483648.0);
    }
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        return float(double(v) / 9223372036854775808.0);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return Clean(v);
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return Clean(v);
    }
    default: return 0.0f;
    }
}

// Bytes of one sample, and whether each channel has a plane of its own; 0
// for a format this layer does not read.
int32_t SampleBytes(AVSampleFormat format, bool *planar) {
    *planar = false;
    switch (format) {
    case AV_SAMPLE_FMT_U8P: *planar = true; return 1;
    case AV_SAMPLE_FMT_U8: return 1;
    case AV_SAMPLE_FMT_S16P: *planar = true; return 2;
    case AV_SAMPLE_FMT_S16: return 2;
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP: *planar = true; return 4;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT: return 4;
    case AV_SAMPLE_FMT_S64P:
    case AV_SAMPLE_FMT_DBLP: *planar = true; return 8;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_DBL: return 8;
    default: return 0;
    }
}

// Appends a decoded frame to `held` as interleaved floats of the voice's
// width: mono as it is, two or more channels as their first two (front left
// and right). False for a frame that cannot be read.
bool TakeFrame(KvlVideoSound *s, const AVFrame *f) {
    const int32_t channels = f->ch_layout.nb_channels;
    const int32_t n = f->nb_samples;
    const auto format = static_cast<AVSampleFormat>(f->format);
    bool planar = false;
    const int32_t bytes = SampleBytes(format, &planar);
    if (bytes == 0 || channels < 1 || channels > kMaxTrackChannels || n < 0 || f->extended_data == nullptr)
        return false;
    // The planes must hold what the frame says it has.
    const int64_t need = int64_t(n) * bytes * (planar ? 1 : channels);
    if (int64_t(f->linesize[0]) < need) return false;
    const int32_t planes = planar ? channels : 1;
    for (int32_t p = 0; p < planes; ++p)
        if (f->extended_data[p] == nullptr) return false;
    try {
        s->held.resize(s->held.size() + size_t(n) * s->width);
    } catch (...) {
        return false;
    }
    float *out = s->held.data() + s->held.size() - size_t(n) * s->width;
    for (int32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < s->width; ++c) {
            const int32_t from = std::min<int32_t>(int32_t(c), channels - 1);
            const uint8_t *p =
                planar ? f->extended_data[from] + size_t(i) * size_t(bytes)
                       : f->extended_data[0] + (size_t(i) * size_t(channels) + size_t(from)) * size_t(bytes);
            *out++ = SampleAt(p, format);
        }
    return true;
}

// Decodes until some frames are held; false at the end of the track (or a
// failure, which ends it too).
bool DecodeMore(KvlVideoSound *s) {
    s->held.clear();
    s->heldAt = 0;
    if (s->trackEnded) return false;
    s->deadline = VideoWallMs() + kDecodeBudgetMs;
    for (int32_t packets = 0; packets < kMaxPacketsPerFrame; ++packets) {
        int r = gAv.avcodec_receive_frame(s->codec, s->frame);
        if (r == 0) {
            bool ok = TakeFrame(s, s->frame);
            gAv.av_frame_unref(s->frame);
            if (!ok) break;
            if (!s->held.empty()) return true;
            continue;
        }
        if (r != AVERROR(EAGAIN) || s->readAll) break;
        r = gAv.av_read_frame(s->format, s->packet);
        if (r < 0) {
            // The end of the file (or of what can be read of it): drain the decoder.
            s->readAll = true;
            if (gAv.avcodec_send_packet(s->codec, nullptr) < 0) break;
            continue;
        }
        if (s->packet->stream_index == s->stream) {
            int e = gAv.avcodec_send_packet(s->codec, s->packet);
            gAv.av_packet_unref(s->packet);
            if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA) break;
        } else {
            gAv.av_packet_unref(s->packet);
        }
    }
    s->trackEnded = true;
    s->held.clear();
    return false;
}

// Back to the first sample of the track, for a new pass.
void Rewind(KvlVideoSound *s) {
    s->deadline = VideoWallMs() + kDecodeBudgetMs;
    bool ok = gAv.av_seek_frame(s->format, s->stream, INT64_MIN, AVSEEK_FLAG_BACKWARD) >= 0 ||
              gAv.avformat_seek_file(s->format, -1, INT64_MIN, 0, 0, 0) >= 0;
    gAv.avcodec_flush_buffers(s->codec);
    s->held.clear();
    s->heldAt = 0;
    s->passAt = 0;
    s->readAll = false;
    s->trackEnded = !ok;
}

// The voice's source: the next frames of the pass, round again while looping.
size_t Pull(void *user, float *out, size_t frames) {
    auto *s = static_cast<KvlVideoSound *>(user);
    size_t done = 0;
    while (done < frames) {
        if (s->length != 0 && s->passAt >= s->length) {
            if (!s->loop) break;
            Rewind(s);
            continue;
        }
        size_t want = frames - done;
        if (s->length != 0) want = size_t(std::min<uint64_t>(want, s->length - s->passAt));
        if (s->heldAt >= s->held.size() && !DecodeMore(s)) {
            // The track has ended before the pass: a looping video's pass is
            // filled with silence; a pass of the track's own length starts again.
            if (!s->loop) break;
            if (s->length == 0) {
                if (s->passAt == 0) break; // a track with no samples at all
                Rewind(s);
                continue;
            }
            std::fill(out + done * s->width, out + (done + want) * s->width, 0.0f);
            s->passAt += want;
            done += want;
            continue;
        }
        const size_t ready = (s->held.size() - s->heldAt) / s->width;
        const size_t n = std::min(want, ready);
        std::memcpy(out + done * s->width, s->held.data() + s->heldAt, n * s->width * sizeof(float));
        s->heldAt += n * s->width;
        s->passAt += n;
        done += n;
    }
    return done;
}

} // namespace

namespace {

// The sound stream of a reading whose streams are those of `known` (the same
// file read by the same demuxer): the stream's number and its parameters as
// the analysis of `known` found them. False when the two do not agree.
bool TakeKnownStream(KvlVideoSound *s, const AVFormatContext *known, int32_t n) {
    if (s->format->nb_streams != known->nb_streams || n < 0 || static_cast<unsigned>(n) >= known->nb_streams)
        return false;
    return gAv.avcodec_parameters_copy(s->format->streams[n]->codecpar, known->streams[n]->codecpar) >= 0;
}

} // namespace

KvlVideoSound *KvlVideoSoundOpen(const char *path, uint32_t lengthMs, bool loop, const AVFormatContext *known) {
    if (path == nullptr || !VideoLibrariesLoad()) return nullptr;
    int32_t knownStream = -1;
    if (known != nullptr) {
        // The stream (and decoder) the sound's own analysis would pick.
        const AVCodec *decoder = nullptr;
        knownStream =
            gAv.av_find_best_stream(const_cast<AVFormatContext *>(known), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (knownStream < 0 || decoder == nullptr) return nullptr; // no sound to decode in the file
    }
    auto *s = new (std::nothrow) KvlVideoSound;
    if (s == nullptr) return nullptr;
    s->format = gAv.avformat_alloc_context();
    if (s->format == nullptr) {
        Free(s);
        return nullptr;
    }
    s->deadline = VideoWallMs() + kOpenBudgetMs;
    s->format->interrupt_callback.callback = VideoReadInterrupt;
    s->format->interrupt_callback.opaque = &s->deadline;
    s->format->probesize = kProbeBytes;
    s->format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (gAv.avformat_open_input(&s->format, path, known != nullptr ? known->iformat : nullptr, nullptr) < 0) {
        s->format = nullptr; // freed by the failed open
        Free(s);
        return nullptr;
    }
    bool ok = false;
    do {
        const bool analysed = known != nullptr && TakeKnownStream(s, known, knownStream);
        if (!analysed && gAv.avformat_find_stream_info(s->format, nullptr) < 0) break;
        const AVCodec *decoder = nullptr;
        int n = gAv.av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, analysed ? knownStream : -1, -1, &decoder, 0);
        if (n < 0 || decoder == nullptr) break;
        s->stream = n;
        s->codec = gAv.avcodec_alloc_context3(decoder);
        if (s->codec == nullptr) break;
        if (gAv.avcodec_parameters_to_context(s->codec, s->format->streams[n]->codecpar) < 0) break;
        s->codec->thread_count = 1;
        if (gAv.avcodec_open2(s->codec, decoder, nullptr) < 0) break;
        const int32_t channels = s->codec->ch_layout.nb_channels;
        const int32_t rate = s->codec->sample_rate;
        if (channels < 1 || channels > kMaxTrackChannels || rate < kKvlSoundMinRate || rate > kKvlSoundMaxRate) break;
        s->rate = uint32_t(rate);
        s->width = channels >= 2 ? 2 : 1;
        s->frame = gAv.av_frame_alloc();
        s->packet = gAv.av_packet_alloc();
        if (s->frame == nullptr || s->packet == nullptr) break;
        s->length = uint64_t(lengthMs) * s->rate / 1000;
        s->loop = loop;
        s->voice = KvlSoundVoiceNew(s->rate, s->width, Pull, s);
        ok = s->voice != nullptr;
    } while (false);
    if (!ok) {
        Free(s);
        return nullptr;
    }
    return s;
}

void KvlVideoSoundClose(KvlVideoSound *sound) {
    if (sound == nullptr) return;
    // What was heard up to now stays in the mix.
    KvlSoundFollowClock();
    Free(sound);
}

void KvlVideoSoundStart(KvlVideoSound *sound, uint32_t positionMs) {
    if (sound == nullptr) return;
    KvlSoundFollowClock();
    Rewind(sound);
    uint64_t skip = uint64_t(positionMs) * sound->rate / 1000;
    if (sound->length != 0 && sound->loop) skip %= sound->length;
    std::vector<float> scratch;
    try {
        scratch.resize(kSkipChunk * sound->width);
    } catch (...) {
        return;
    }
    while (skip != 0) {
        size_t n = Pull(sound, scratch.data(), size_t(std::min<uint64_t>(skip, kSkipChunk)));
        if (n == 0) break;
        skip -= n;
    }
    KvlSoundVoiceStart(sound->voice);
}

void KvlVideoSoundPause(KvlVideoSound *sound) {
    if (sound == nullptr) return;
    KvlSoundFollowClock();
    KvlSoundVoicePause(sound->voice);
}

void KvlVideoSoundResume(KvlVideoSound *sound) {
    if (sound == nullptr) return;
    KvlSoundFollowClock();
    KvlSoundVoiceResume(sound->voice);
}

void KvlVideoSoundSetLoop(KvlVideoSound *sound, bool loop) {
    if (sound == nullptr || sound->loop == loop) return;
    KvlSoundFollowClock();
    sound->loop = loop;
}

void KvlVideoSoundSetLevel(KvlVideoSound *sound, int32_t level) {
    if (sound == nullptr) return;
    KvlSoundFollowClock();
    const uint16_t v = uint16_t(std::clamp(level, 0, 255) * 257);
    KvlSoundVoiceSetVolume(sound->voice, {v, v});
}

bool KvlVideoSoundPlaying(const KvlVideoSound *sound) {
    return sound != nullptr && KvlSoundVoiceIsPlaying(sound->voice) != 0;
}

uint32_t KvlVideoSoundRate(const KvlVideoSound *sound) { return sound != nullptr ? sound->rate : 0; }
uint32_t KvlVideoSoundWidth(const KvlVideoSound *sound) { return sound != nullptr ? sound->width : 0; }
