/*
 * Plays the picture track of a video file through the FFmpeg libraries, with its sound handed to a
 * separate sound object. Open reads the header, sets up the decoder and decodes one frame ahead;
 * after that the host drives playback by passing in the clock, and the position is worked out from
 * it. Each idle turn decodes until the frame due at that position is the shown one, keeping the
 * next frame waiting in a second image. Going back in time, as a loop does, rewinds the file and
 * decodes forward again. Nothing here locks a video, so its calls must not overlap.
 */
#include "platform/video.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/video_library.h"
#include "platform/video_sound.h"

namespace {

// KvlVideoOpen calls VideoLibrariesLoad before it uses this table and gives up if that fails, so
// code that holds an open KvlVideo may call through it.
VideoFunctions &gAv = gVideoAv;

enum : int32_t {
    kMaxSide = 4096,        // larger pictures are refused
    kOpenBudgetMs = 3000,   // reading the header and the first frames
    kDecodeBudgetMs = 3000, // one idle turn
    kProbeBytes = 1 << 20,
    // Bounds one DecodeNext call when packets keep coming but no picture does, for instance in a
    // file with a very long run of other streams.
    kMaxPacketsPerTurn = 100000,
};

int64_t WallMs() { return VideoWallMs(); }

} // namespace

struct KvlVideo {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwsContext *scale = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int32_t stream = -1;
    // Wall time at which blocking reads should give up. The format context holds the address of
    // this field, so a new value takes effect at once, and the struct must stay where it was
    // allocated.
    int64_t deadline = 0;
    KvlVideoInfo info{};
    uint32_t flags = 0;
    int32_t state = kKvlVideoIdle;
    // Clock value at which position 0 was, or would have been, playing. Resume moves it forward so
    // that time spent paused does not count.
    uint32_t start = 0;
    uint32_t stoppedAt = 0; // ms played when paused
    int32_t pausedHere = 0; // paused by KvlVideoPause (not stopped)
    // The decoded frame showing now (index and time), and the one decoded
    // ahead of it that is not due yet.
    KvlImage *image = nullptr;
    int32_t imageValid = 0;
    int32_t index = -1;
    int64_t shownMs = -1;
    int32_t pendingValid = 0;
    int64_t pendingMs = 0;
    // Always the other buffer, never the same image as `image`: AdvanceTo swaps the two pointers
    // rather than copying pixels.
    KvlImage *pending = nullptr;
    int32_t decodedCount = 0; // frames decoded since the last rewind
    int32_t atEnd = 0;
    KvlRect placed{};
    int32_t channel = 0;
    int32_t visible = 1;
    int32_t volume = 255;
    int32_t notices[2] = {0, 0};
    // The sound track, opened while the sound flag is set; `path` is kept
    // to open it when the flag is set later.
    std::string path;
    KvlVideoSound *sound = nullptr;
};

namespace {

// Time of a frame in ms from the start of its stream. With a time base of 1/90000, a stamp of
// 93000 and a stream start of 3000, 90000 units are left, which is 1000 ms. Without a stamp the
// ordinal, counted from 0, gives the time: frame 5 at 25000 thousandths of a frame per second is 5
// * 1000000 / 25000 = 200 ms.
int64_t FrameMs(const KvlVideo *v, const AVFrame *f, int32_t ordinal) {
    const AVStream *s = v->format->streams[v->stream];
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = f->pts;
    if (pts != AV_NOPTS_VALUE && s->time_base.den > 0 && s->time_base.num > 0) {
        int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return gAv.av_rescale_q(pts - start, s->time_base, AVRational{1, 1000});
    }
    // No time stamps: frames at the stream's rate.
    if (v->info.frameRateMilli > 0) return static_cast<int64_t>(ordinal) * 1000000 / v->info.frameRateMilli;
    // With neither stamps nor a rate, frames are spaced 100 ms apart.
    return static_cast<int64_t>(ordinal) * 100;
}

bool Convert(KvlVideo *v, const AVFrame *f, KvlImage *into) {
    // Both images were allocated at the size found on opening. A frame of another size, which a
    // stream may switch to midway, must be refused or it would not fit the buffer.
    if (f->width != v->info.natural.right || f->height != v->info.natural.bottom) return false;
    // Source and target sizes are equal, so only the pixel format changes. The library returns the
    // same context while the parameters match and replaces it when they differ, so the result must
    // be stored back.
    v->scale = gAv.sws_getCachedContext(v->scale, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                        f->height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    if (v->scale == nullptr) return false;
    KvlPixels px{};
    if (!KvlImageBeginPixels(into, &px)) return false;
    uint8_t *dst[4] = {px.base, nullptr, nullptr, nullptr};
    int dstStride[4] = {KvlPixelsRowStep(px), 0, 0, 0};
    int rows = gAv.sws_scale(v->scale, f->data, f->linesize, 0, f->height, dst, dstStride);
    // Ends the pixel access before the row count is judged, so a short conversion does not leave
    // the image open.
    KvlImageEndPixels(into);
    return rows == f->height;
}

// Decodes the next frame into `pending`. 1 a frame, 0 the end, -1 a failure.
int32_t DecodeNext(KvlVideo *v) {
    // Renews the read deadline for this call. The caller must have used up the waiting frame
    // first, because a new one is written over `pending`.
    v->deadline = WallMs() + kDecodeBudgetMs;
    for (int32_t packets = 0; packets < kMaxPacketsPerTurn; ++packets) {
        // The decoder is asked for a picture before more input is read: one packet may yield
        // several frames or none, and EAGAIN means that it needs another packet.
        int r = gAv.avcodec_receive_frame(v->codec, v->frame);
        if (r == 0) {
            bool ok = Convert(v, v->frame, v->pending);
            // decodedCount is passed before it is raised, so the first frame after opening or a
            // rewind has ordinal 0.
            int64_t ms = FrameMs(v, v->frame, v->decodedCount);
            gAv.av_frame_unref(v->frame);
            if (!ok) return -1;
            v->pendingMs = ms;
            v->pendingValid = 1;
            ++v->decodedCount;
            return 1;
        }
        if (r == AVERROR_EOF) return 0;
        if (r != AVERROR(EAGAIN)) return -1;
        // The decoder wants input but the file has no more, so this is the end rather than a
        // failure.
        if (v->atEnd) return 0;
        r = gAv.av_read_frame(v->format, v->packet);
        if (r < 0) {
            // The end of the file (or of what can be read of it): drain the decoder.
            v->atEnd = 1;
            // A null packet puts the decoder into draining: the following turns of the loop
            // collect the frames it still holds until it reports AVERROR_EOF.
            if (gAv.avcodec_send_packet(v->codec, nullptr) < 0) return 0;
            continue;
        }
        if (v->packet->stream_index == v->stream) {
            int s = gAv.avcodec_send_packet(v->codec, v->packet);
            gAv.av_packet_unref(v->packet);
            // Invalid data in one packet is tolerated, so a damaged stretch costs some pictures
            // but does not stop playback.
            if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) return -1;
        } else {
            // Packets of other streams are dropped, but their data must still be released before
            // the next read.
            gAv.av_packet_unref(v->packet);
        }
    }
    return -1;
}

bool Rewind(KvlVideo *v) {
    v->deadline = WallMs() + kDecodeBudgetMs;
    // If seeking in the video stream fails, a seek of the whole file to a point no later than 0 is
    // tried before giving up.
    if (gAv.av_seek_frame(v->format, v->stream, INT64_MIN, AVSEEK_FLAG_BACKWARD) < 0 &&
        gAv.avformat_seek_file(v->format, -1, INT64_MIN, 0, 0, 0) < 0)
        return false;
    // The decoder still holds frames from before the seek and may be draining. Without the flush,
    // old pictures could come out first, or a drained decoder would accept no more packets.
    gAv.avcodec_flush_buffers(v->codec);
    v->atEnd = 0;
    v->pendingValid = 0;
    v->imageValid = 0;
    v->index = -1;
    v->shownMs = -1;
    // Frames without stamps are timed by this count, so it has to restart along with the file.
    v->decodedCount = 0;
    return true;
}

// Also used by KvlVideoOpen for a half-built video, whose later members are still null. The sound
// was given the format context when opened, so it is closed before that context.
void Free(KvlVideo *v) {
    if (v == nullptr) return;
    KvlVideoSoundClose(v->sound);
    gAv.sws_freeContext(v->scale);
    gAv.av_frame_free(&v->frame);
    gAv.av_packet_free(&v->packet);
    gAv.avcodec_free_context(&v->codec);
    gAv.avformat_close_input(&v->format);
    KvlImageDispose(v->image);
    KvlImageDispose(v->pending);
    delete v;
}

bool WantsSound(const KvlVideo *v) { return (v->flags & kKvlVideoSound) != 0; }

// Milliseconds played at `now`, a loop folded into the duration; while
// paused, where it paused.
uint32_t PlayedMs(const KvlVideo *v, uint32_t now) {
    // Unsigned subtraction stays right when the clock wraps: a start of 0xFFFFFF00 and a now of
    // 0x100 give 512 ms.
    uint32_t played = v->state == kKvlVideoPaused && v->pausedHere ? v->stoppedAt : now - v->start;
    // With a duration of 4000 ms, 9500 ms of looped play is position 1500. An unknown duration (0)
    // is left unfolded, which also avoids dividing by zero.
    if ((v->flags & kKvlVideoLoop) != 0 && v->info.durationMs > 0) played %= v->info.durationMs;
    return played;
}

// Opens the sound track when it is wanted and not open yet.
KvlVideoSound *SoundOf(KvlVideo *v) {
    // The track is opened on first need, so a video without the sound flag never opens one. The
    // stored volume is applied at once, since it may have been set before the track existed.
    if (v->sound == nullptr && WantsSound(v)) {
        v->sound = KvlVideoSoundOpen(v->path.c_str(), v->info.durationMs, (v->flags & kKvlVideoLoop) != 0, v->format);
        KvlVideoSoundSetLevel(v->sound, v->volume);
    }
    return v->sound;
}

// The sound follows the pictures: heard from where they are while they
// play, held where they paused, silent otherwise.
void SyncSound(KvlVideo *v, uint32_t now) {
    const bool playing = v->state == kKvlVideoPlaying, paused = v->state == kKvlVideoPaused && v->pausedHere;
    if (!WantsSound(v) || !(playing || paused)) {
        KvlVideoSoundPause(v->sound);
        return;
    }
    KvlVideoSound *sound = SoundOf(v);
    KvlVideoSoundStart(sound, PlayedMs(v, now));
    // Starting and then pausing leaves the track at the paused position, ready for KvlVideoResume
    // to carry on from there.
    if (paused) KvlVideoSoundPause(sound);
}

// Brings the shown frame up to position `ms`: 1 ok, 0 failed.
int32_t AdvanceTo(KvlVideo *v, int64_t ms) {
    // Decoding only goes forward, so an earlier position means starting over from the first frame.
    // This is how a loop returns to its beginning, and how a second KvlVideoStart does.
    if (v->imageValid && ms < v->shownMs) {
        if (!Rewind(v)) return 0;
    }
    for (;;) {
        if (!v->pendingValid) {
            int32_t r = DecodeNext(v);
            if (r < 0) return 0;
            if (r == 0) {
                // No more frames is still a success: the last picture stays up.
                v->atEnd = 1;
                return 1;
            }
        }
        // A frame not due yet waits, except the first: it shows from the start.
        if (v->pendingMs > ms && v->imageValid) return 1;
        KvlImage *t = v->image;
        v->image = v->pending;
        v->pending = t;
        v->imageValid = 1;
        v->pendingValid = 0;
        v->shownMs = v->pendingMs;
        ++v->index;
        if (v->shownMs > ms) return 1;
    }
}

} // namespace

int32_t KvlVideoOpen(const char *path, uint32_t flags, KvlVideo **out) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || out == nullptr) return kKvlVideoUnsupported;
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return kKvlVideoMissing;
    if (!VideoLibrariesLoad()) return kKvlVideoNoLibrary;
    auto *v = new (std::nothrow) KvlVideo;
    if (v == nullptr) return kKvlVideoNoMemory;
    v->flags = flags;
    try {
        v->path = path;
    } catch (...) {
        // Only the struct exists so far, so a plain delete is enough.
        delete v;
        return kKvlVideoNoMemory;
    }
    v->format = gAv.avformat_alloc_context();
    if (v->format == nullptr) {
        Free(v);
        return kKvlVideoNoMemory;
    }
    v->deadline = WallMs() + kOpenBudgetMs;
    // Installed before the open call so that reading the header is already under the deadline.
    v->format->interrupt_callback.callback = VideoReadInterrupt;
    v->format->interrupt_callback.opaque = &v->deadline;
    v->format->probesize = kProbeBytes;
    v->format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (gAv.avformat_open_input(&v->format, path, nullptr, nullptr) < 0) {
        // FFmpeg frees a context supplied by the caller when the open fails, so Free must not
        // close it again.
        v->format = nullptr; // freed by the failed open
        Free(v);
        return kKvlVideoUnsupported;
    }
    // Each break below leaves through the one cleanup after the loop. The code stays unsupported
    // unless a step sets another reason or the end is reached.
    int32_t code = kKvlVideoUnsupported;
    do {
        if (gAv.avformat_find_stream_info(v->format, nullptr) < 0) break;
        const AVCodec *decoder = nullptr;
        int s = gAv.av_find_best_stream(v->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (s < 0 || decoder == nullptr) break;
        v->stream = s;
        AVStream *stream = v->format->streams[s];
        AVCodecParameters *par = stream->codecpar;
        if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide) break;
        v->codec = gAv.avcodec_alloc_context3(decoder);
        if (v->codec == nullptr) {
            code = kKvlVideoNoMemory;
            break;
        }
        if (gAv.avcodec_parameters_to_context(v->codec, par) < 0) break;
        // One thread keeps decoding on the caller's thread, without the extra frames of delay that
        // frame threading brings.
        v->codec->thread_count = 1;
        if (gAv.avcodec_open2(v->codec, decoder, nullptr) < 0) break;
        v->frame = gAv.av_frame_alloc();
        v->packet = gAv.av_packet_alloc();
        // 32 bits per pixel matches the four-byte BGR0 layout that Convert writes.
        v->image = KvlImageNew(par->width, par->height, 32);
        v->pending = KvlImageNew(par->width, par->height, 32);
        if (v->frame == nullptr || v->packet == nullptr || v->image == nullptr || v->pending == nullptr) {
            code = kKvlVideoNoMemory;
            break;
        }
        v->info.natural = KvlRect{0, 0, par->width, par->height};
        v->info.offscreenOk = 1;
        v->info.trackCount = static_cast<int32_t>(v->format->nb_streams);
        // Tracks are numbered from 1 for callers, while the library's streams count from 0.
        v->info.firstTrack = s + 1;
        // The average rate is preferred and the library's base rate is the fallback. The result is
        // in thousandths: 30000/1001 becomes 29970.
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            v->info.frameRateMilli = static_cast<int32_t>(gAv.av_rescale(1000, rate.num, rate.den));
        int64_t duration = 0;
        // The video stream's own duration comes first, then that of the whole file, which the
        // library counts in microseconds. If neither is known it stays 0, and KvlVideoIdle then
        // finds the end by running out of frames.
        if (stream->duration != AV_NOPTS_VALUE && stream->time_base.num > 0 && stream->time_base.den > 0)
            duration = gAv.av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
        else if (v->format->duration != AV_NOPTS_VALUE) duration = v->format->duration / (AV_TIME_BASE / 1000);
        if (duration < 0) duration = 0;
        // Limited before the narrowing cast so that a huge duration cannot wrap to a short one.
        if (duration > 0x7FFFFFFF) duration = 0x7FFFFFFF;
        v->info.durationMs = static_cast<uint32_t>(duration);
        // The first frame must decode: a file whose pictures cannot be read is unsupported.
        if (DecodeNext(v) != 1) break;
        code = kKvlVideoOk;
    } while (false);
    if (code != kKvlVideoOk) {
        Free(v);
        return code;
    }
    *out = v;
    return kKvlVideoOk;
}

void KvlVideoClose(KvlVideo *video) { Free(video); }

const char *KvlVideoLibraryError() { return VideoLibrariesWhy(); }

namespace {
// Atomic, so it can be set on one thread and read on another without a lock.
std::atomic<int32_t> g_timeScale{0};
} // namespace

void KvlSetVideoTimeScale(int32_t scale) { g_timeScale.store(scale); }
int32_t KvlVideoTimeScale(void) { return g_timeScale.load(); }

bool KvlVideoGetInfo(const KvlVideo *video, KvlVideoInfo *info) {
    if (video == nullptr || info == nullptr) return false;
    *info = video->info;
    return true;
}

bool KvlVideoTrackQuery(const KvlVideo *video, int32_t track, int32_t mode, int32_t *out) {
    // Tracks run from 1 to trackCount. The check keeps track - 1 inside the stream array.
    if (video == nullptr || out == nullptr || track < 1 || track > video->info.trackCount) return false;
    const AVStream *s = video->format->streams[track - 1];
    switch (mode) {
    case 1:
        switch (s->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: *out = kKvlTrackVideo; break;
        case AVMEDIA_TYPE_AUDIO: *out = kKvlTrackSound; break;
        case AVMEDIA_TYPE_SUBTITLE: *out = kKvlTrackText; break;
        case AVMEDIA_TYPE_DATA: *out = kKvlTrackTimeCode; break;
        default: *out = 0; break;
        }
        return true;
    case 2:
    case 3: {
        int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        int64_t ms = 0;
        if (s->time_base.num > 0 && s->time_base.den > 0) {
            ms = gAv.av_rescale_q(start, s->time_base, AVRational{1, 1000});
            // Mode 2 answers the start and mode 3 the end, start plus duration. A track starting
            // at 500 ms and lasting 2000 gives 500 and 2500; with no duration known, mode 3
            // answers the start.
            if (mode == 3 && s->duration != AV_NOPTS_VALUE)
                ms += gAv.av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
        }
        *out = static_cast<int32_t>(ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        return true;
    }
    default: return false;
    }
}

// The new flags are stored before SyncSound runs, because it reads them to decide whether to play
// or silence the track. Comparing old with new leaves the sound alone when its flag did not
// change.
void KvlVideoSetFlags(KvlVideo *video, uint32_t flags) {
    if (video == nullptr) return;
    const uint32_t was = video->flags;
    video->flags = flags;
    KvlVideoSoundSetLoop(video->sound, (flags & kKvlVideoLoop) != 0);
    // Sound switched on is heard from where the pictures are.
    if ((was ^ flags) & kKvlVideoSound) SyncSound(video, KvlMilliseconds());
}
uint32_t KvlVideoFlags(const KvlVideo *video) { return video != nullptr ? video->flags : 0; }

void KvlVideoStart(KvlVideo *video, uint32_t now) {
    if (video == nullptr) return;
    // Frames are not rewound here; the next AdvanceTo sees that the position lies before the shown
    // frame and does it. The sound is started from 0 directly.
    video->start = now;
    video->pausedHere = 0;
    video->state = kKvlVideoPlaying;
    if (WantsSound(video)) KvlVideoSoundStart(SoundOf(video), 0);
}

void KvlVideoStop(KvlVideo *video) {
    if (video == nullptr || video->state != kKvlVideoPlaying) return;
    // Marks this as a stop, not a pause: KvlVideoResume refuses it, and playing again takes
    // KvlVideoStart.
    video->pausedHere = 0;
    video->state = kKvlVideoPaused;
    KvlVideoSoundPause(video->sound);
}

void KvlVideoPause(KvlVideo *video, uint32_t now) {
    if (video == nullptr || video->state != kKvlVideoPlaying) return;
    video->stoppedAt = now - video->start;
    video->pausedHere = 1;
    video->state = kKvlVideoPaused;
    KvlVideoSoundPause(video->sound);
}

void KvlVideoResume(KvlVideo *video, uint32_t now) {
    if (video == nullptr || video->state != kKvlVideoPaused || !video->pausedHere) return;
    // Started at 1000 and paused at 3500, stoppedAt is 2500. Resumed at 10000, start becomes 7500,
    // so the position goes on from 2500.
    video->start = now - video->stoppedAt;
    video->pausedHere = 0;
    video->state = kKvlVideoPlaying;
    if (WantsSound(video)) KvlVideoSoundResume(video->sound);
}

int32_t KvlVideoState(const KvlVideo *video) { return video != nullptr ? video->state : kKvlVideoFailed; }

uint32_t KvlVideoPosition(const KvlVideo *video, uint32_t now) {
    if (video == nullptr || video->state == kKvlVideoIdle) return 0;
    // A paused video is where it paused, not where the clock has come to.
    return PlayedMs(video, now);
}

void KvlVideoIdle(KvlVideo *video, uint32_t now) {
    if (video == nullptr || video->state != kKvlVideoPlaying) return;
    uint32_t at = KvlVideoPosition(video, now);
    if (!AdvanceTo(video, at)) {
        video->state = kKvlVideoFailed;
        KvlVideoSoundPause(video->sound);
        return;
    }
    // The end test needs the time without the loop folding, since a folded position never reaches
    // the duration.
    uint32_t played = now - video->start;
    // With a known duration the last picture is held until that time is up. Without one, the video
    // is over when the file is exhausted and no frame is waiting.
    bool pastEnd = video->info.durationMs > 0 ? played >= video->info.durationMs : video->atEnd && !video->pendingValid;
    if (pastEnd && (video->flags & kKvlVideoLoop) == 0) video->state = kKvlVideoEnded;
}

KvlImage *KvlVideoFrameAt(KvlVideo *video, uint32_t now) {
    if (video == nullptr) return nullptr;
    if (video->state == kKvlVideoIdle) {
        // Not started: the first frame.
        if (!AdvanceTo(video, 0)) video->state = kKvlVideoFailed;
    } else {
        KvlVideoIdle(video, now);
    }
    return KvlVideoCurrentFrame(video);
}

// The image stays owned by the video, and a later advance may reuse it for decoding, so callers
// should draw it at once and ask again next time.
KvlImage *KvlVideoCurrentFrame(KvlVideo *video) {
    if (video == nullptr || !video->imageValid || video->state == kKvlVideoFailed) return nullptr;
    return video->image;
}

int32_t KvlVideoFrameIndex(const KvlVideo *video) { return video != nullptr && video->imageValid ? video->index : -1; }

void KvlVideoPlace(KvlVideo *video, const KvlRect &rect, int32_t channel, int32_t visible) {
    if (video == nullptr) return;
    video->placed = rect;
    video->channel = channel;
    // Hiding a video does not pause it; the value is only reported by KvlVideoVisible.
    video->visible = visible;
}

void KvlVideoSetVolume(KvlVideo *video, int32_t volume) {
    if (video == nullptr) return;
    // Kept as well as passed on, so that SoundOf can give it to a track opened later.
    video->volume = volume;
    KvlVideoSoundSetLevel(video->sound, volume);
}

bool KvlVideoVisible(const KvlVideo *video) { return video != nullptr && video->visible != 0; }

void KvlVideoNotice(KvlVideo *video, int32_t notice) {
    if (video == nullptr || (notice != kKvlVideoNoticeResync && notice != kKvlVideoNoticeSetting)) return;
    // The two accepted notices must have the values 1 and 2, since notice - 1 indexes an array of
    // two counters.
    ++video->notices[notice - 1];
}

int32_t KvlVideoNoticeCount(const KvlVideo *video, int32_t notice) {
    if (video == nullptr || (notice != kKvlVideoNoticeResync && notice != kKvlVideoNoticeSetting)) return 0;
    return video->notices[notice - 1];
}
