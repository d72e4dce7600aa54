// Writes a small video file for the tests: frames of solid colours at a
// fixed rate, through FFmpeg's own muxer and a lossless intra-only encoder,
// so that the colour of every decoded frame is known exactly, and when asked
// a sound track of one sine tone as 16-bit PCM, so that every sample is known. The libraries
// are opened on first use, as the engine opens them, so that a test program
// loads them only when one of its tests writes a video.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "library_sonames.h"
#include "platform/lazy_library.h"

// Library 0 libavutil, 1 libavcodec, 2 libavformat.
/* clang-format off */
#define SNV_VIDEO_WRITER_FUNCTIONS(X) \
    X(0, av_channel_layout_default) \
    X(0, av_frame_alloc) \
    X(0, av_frame_free) \
    X(0, av_frame_get_buffer) \
    X(0, av_frame_make_writable) \
    X(0, av_frame_unref) \
    X(2, av_interleaved_write_frame) \
    X(0, av_log_set_level) \
    X(1, av_packet_alloc) \
    X(1, av_packet_free) \
    X(1, av_packet_rescale_ts) \
    X(2, av_write_trailer) \
    X(1, avcodec_alloc_context3) \
    X(1, avcodec_find_encoder) \
    X(1, avcodec_free_context) \
    X(1, avcodec_open2) \
    X(1, avcodec_parameters_from_context) \
    X(1, avcodec_receive_packet) \
    X(1, avcodec_send_frame) \
    X(2, avformat_alloc_output_context2) \
    X(2, avformat_free_context) \
    X(2, avformat_new_stream) \
    X(2, avformat_write_header) \
    X(2, avio_closep) \
    X(2, avio_open)
/* clang-format on */

struct VideoWriterFunctions {
// Each slot has the name and exact type of FFmpeg's own declaration, so a call through the table
// is type-checked like a direct one. The decltype only reads the declaration and needs no link to
// the library.
#define SNV_VIDEO_WRITER_SLOT(library, name) decltype(&::name) name;
    SNV_VIDEO_WRITER_FUNCTIONS(SNV_VIDEO_WRITER_SLOT)
#undef SNV_VIDEO_WRITER_SLOT
};

// The writer's functions, null when the libraries cannot be loaded.
inline const VideoWriterFunctions *VideoWriterLibraries() {
    static VideoWriterFunctions table{};
    // The order must match the library numbers in the function list, which index this array.
    static const char *const sonames[] = {SNV_SONAME_AVUTIL, SNV_SONAME_AVCODEC, SNV_SONAME_AVFORMAT};
    static const KvlLazyFunction functions[] = {
#define SNV_VIDEO_WRITER_ENTRY(library, name) {library, #name, offsetof(VideoWriterFunctions, name)},
        SNV_VIDEO_WRITER_FUNCTIONS(SNV_VIDEO_WRITER_ENTRY)
#undef SNV_VIDEO_WRITER_ENTRY
    };
    // The set and the table are static, so later calls work on the same load state and the
    // returned pointer stays valid for the rest of the program.
    static KvlLazySet set = {sonames, std::size(sonames), functions, std::size(functions), &table, 0, {}};
    return KvlLazySetLoad(&set) ? &table : nullptr;
}

// A sound track: `seconds` of a sine of `hz` at `amplitude` (of full
// scale), the same in each channel.
struct VideoTone {
    int rate;
    int channels;
    double hz;
    // A fraction of full scale: 1.0 peaks at 32767, and anything clearly above that no longer fits
    // the 16-bit sample.
    double amplitude;
    double seconds;
};

// Sample i of the tone, as written.
inline int16_t VideoToneSample(const VideoTone &tone, int64_t i) {
    // The value depends on nothing but the tone and i, so a test can work out any sample without
    // the file. With hz 1000, rate 8000 and amplitude 0.5, sample 2 is at the sine's peak:
    // 16383.5, which rounds to the even 16384.
    return static_cast<int16_t>(
        std::lrint(tone.amplitude * 32767.0 * std::sin(2.0 * M_PI * tone.hz * double(i) / tone.rate)));
}

// Colours are 0xRRGGBB, one frame each, `fps` frames a second; with a tone,
// a sound track too. True when the file was written.
inline bool WriteSolidColourVideo(const std::string &path, int width, int height, const std::vector<uint32_t> &colours,
                                  int fps, const VideoTone *tone = nullptr) {
    const VideoWriterFunctions *libraries = VideoWriterLibraries();
    if (libraries == nullptr) return false;
    const VideoWriterFunctions &av = *libraries;
    // The log level belongs to the whole process and stays quiet after this function returns.
    av.av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *out = nullptr;
    // The container is named outright, so the extension of the path does not choose it.
    if (av.avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0 || out == nullptr) return false;
    const AVCodec *codec = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // In order of preference: the first encoder that the loaded library has is taken. All three
    // pixel formats are RGB, because a conversion to YUV would round the colours. A format added
    // here needs its own byte order in the pixel loop below.
    const struct {
        AVCodecID id;
        AVPixelFormat format;
    } choices[] = {{AV_CODEC_ID_FFV1, AV_PIX_FMT_BGR0},
                   {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24},
                   {AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR24}};
    for (const auto &c : choices) {
        codec = av.avcodec_find_encoder(c.id);
        if (codec != nullptr) {
            format = c.format;
            break;
        }
    }
    // From here a failure clears ok instead of returning, so that every path reaches the one
    // cleanup at the end.
    bool ok = codec != nullptr;
    AVCodecContext *enc = ok ? av.avcodec_alloc_context3(codec) : nullptr;
    AVStream *stream = ok ? av.avformat_new_stream(out, nullptr) : nullptr;
    AVFrame *frame = av.av_frame_alloc();
    AVPacket *packet = av.av_packet_alloc();
    ok = ok && enc != nullptr && stream != nullptr && frame != nullptr && packet != nullptr;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = format;
        // One tick is one frame, which lets the frame's index serve as its timestamp.
        enc->time_base = AVRational{1, fps};
        enc->framerate = AVRational{fps, 1};
        enc->gop_size = 1;
        // The flag has to be set before the encoder is opened, since opening is when the global
        // header is made and the stream parameters are copied from it.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = av.avcodec_open2(enc, codec, nullptr) >= 0 &&
             av.avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
        stream->time_base = enc->time_base;
        stream->avg_frame_rate = enc->framerate;
    }
    // The sound track's encoder and stream.
    const AVCodec *pcm = tone != nullptr ? av.avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE) : nullptr;
    AVCodecContext *sound = pcm != nullptr ? av.avcodec_alloc_context3(pcm) : nullptr;
    AVStream *soundStream = ok && sound != nullptr ? av.avformat_new_stream(out, nullptr) : nullptr;
    // A tone that was asked for but cannot be encoded fails the whole write, rather than leaving a
    // silent video.
    if (tone != nullptr) ok = ok && soundStream != nullptr;
    if (ok && tone != nullptr) {
        sound->sample_fmt = AV_SAMPLE_FMT_S16;
        sound->sample_rate = tone->rate;
        av.av_channel_layout_default(&sound->ch_layout, tone->channels);
        sound->time_base = AVRational{1, tone->rate};
        if (out->oformat->flags & AVFMT_GLOBALHEADER) sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = av.avcodec_open2(sound, pcm, nullptr) >= 0 &&
             av.avcodec_parameters_from_context(soundStream->codecpar, sound) >= 0;
        soundStream->time_base = sound->time_base;
    }
    // The file is created only once the encoders are open, so an earlier failure leaves nothing at
    // the path. Both streams must exist before the header is written.
    ok = ok && av.avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && av.avformat_write_header(out, nullptr) >= 0;
    // Writes out every packet the encoder has ready and stops when it wants more input. Writing
    // the header may change a stream's time base, hence the rescaling: at 10 frames a second,
    // frame 3 would become 300 in a base of 1/1000. The write takes over the packet's data and
    // leaves it blank, so one packet serves the whole file.
    auto drain = [&]() {
        while (av.avcodec_receive_packet(enc, packet) == 0) {
            av.av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av.av_interleaved_write_frame(out, packet) < 0) ok = false;
        }
    };
    if (ok) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        ok = av.av_frame_get_buffer(frame, 0) >= 0;
    }
    for (size_t i = 0; ok && i < colours.size(); ++i) {
        // The encoder may still hold a reference to the last frame's buffer. This gives the frame
        // a copy of its own in that case, so that painting does not change a picture already sent.
        ok = av.av_frame_make_writable(frame) >= 0;
        uint32_t c = colours[i];
        uint8_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        for (int y = 0; ok && y < height; ++y) {
            // Rows may be padded, so each one starts at a multiple of linesize and not of the
            // width in bytes.
            uint8_t *row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < width; ++x) {
                if (format == AV_PIX_FMT_BGR0) {
                    row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 0;
                } else if (format == AV_PIX_FMT_RGB24) {
                    row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
                } else {
                    row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
                }
            }
        }
        frame->pts = static_cast<int64_t>(i);
        ok = ok && av.avcodec_send_frame(enc, frame) >= 0;
        if (ok) drain();
    }
    // A null frame tells the encoder that the input has ended, and the packets it was holding back
    // come out.
    if (ok && av.avcodec_send_frame(enc, nullptr) >= 0) drain();
    if (ok && tone != nullptr) {
        // The tone in blocks of 1,024 samples.
        AVFrame *block = av.av_frame_alloc();
        const int64_t total = std::llround(tone->seconds * tone->rate);
        ok = block != nullptr;
        auto drainSound = [&]() {
            while (av.avcodec_receive_packet(sound, packet) == 0) {
                av.av_packet_rescale_ts(packet, sound->time_base, soundStream->time_base);
                packet->stream_index = soundStream->index;
                if (av.av_interleaved_write_frame(out, packet) < 0) ok = false;
            }
        };
        // The last block may be shorter: half a second at 22050 is 11025 samples, ten blocks of
        // 1,024 and one of 785. The unref below resets the block, so its format, rate, layout and
        // buffer are set again on every turn.
        for (int64_t at = 0; ok && at < total; at += 1024) {
            const int n = static_cast<int>(std::min<int64_t>(1024, total - at));
            block->format = AV_SAMPLE_FMT_S16;
            block->sample_rate = tone->rate;
            block->nb_samples = n;
            av.av_channel_layout_default(&block->ch_layout, tone->channels);
            ok = av.av_frame_get_buffer(block, 0) >= 0;
            if (!ok) break;
            auto *samples = reinterpret_cast<int16_t *>(block->data[0]);
            // The channels are interleaved: in stereo, sample 3 goes to places 6 and 7.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < tone->channels; ++c)
                    samples[i * tone->channels + c] = VideoToneSample(*tone, at + i);
            // The sound's time base is one sample, so the timestamp is the number of samples
            // before this block, counted per channel.
            block->pts = at;
            ok = av.avcodec_send_frame(sound, block) >= 0;
            av.av_frame_unref(block);
            if (ok) drainSound();
        }
        if (ok && av.avcodec_send_frame(sound, nullptr) >= 0) drainSound();
        av.av_frame_free(&block);
    }
    // The trailer may only follow a written header, which ok guarantees here.
    if (ok) ok = av.av_write_trailer(out) >= 0;
    // The free calls accept null, so this also serves a write that stopped early. The file is
    // closed before its context is freed, because freeing the context does not close it.
    av.av_packet_free(&packet);
    av.av_frame_free(&frame);
    av.avcodec_free_context(&enc);
    av.avcodec_free_context(&sound);
    if (out->pb != nullptr) av.avio_closep(&out->pb);
    av.avformat_free_context(out);
    return ok;
}
