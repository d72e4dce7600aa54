// Writes a small video file for the tests: frames of solid colours at a
// fixed rate, through FFmpeg's own muxer and a lossless intra-only encoder,
// so that the colour of every decoded frame is known exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

// Colours are 0xRRGGBB, one frame each, `fps` frames a second. True when
// the file was written.
inline bool WriteSolidColourVideo(const std::string &path, int width, int height, const std::vector<uint32_t> &colours,
                                  int fps) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0 || out == nullptr) return false;
    const AVCodec *codec = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const struct {
        AVCodecID id;
        AVPixelFormat format;
    } choices[] = {{AV_CODEC_ID_FFV1, AV_PIX_FMT_BGR0}, {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24},
                   {AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR24}};
    for (const auto &c : choices) {
        codec = avcodec_find_encoder(c.id);
        if (codec != nullptr) {
            format = c.format;
            break;
        }
    }
    bool ok = codec != nullptr;
    AVCodecContext *enc = ok ? avcodec_alloc_context3(codec) : nullptr;
    AVStream *stream = ok ? avformat_new_stream(out, nullptr) : nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    ok = ok && enc != nullptr && stream != nullptr && frame != nullptr && packet != nullptr;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = format;
        enc->time_base = AVRational{1, fps};
        enc->framerate = AVRational{fps, 1};
        enc->gop_size = 1;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
        stream->time_base = enc->time_base;
        stream->avg_frame_rate = enc->framerate;
    }
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    auto drain = [&]() {
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0) ok = false;
        }
    };
    if (ok) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    for (size_t i = 0; ok && i < colours.size(); ++i) {
        ok = av_frame_make_writable(frame) >= 0;
        uint32_t c = colours[i];
        uint8_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        for (int y = 0; ok && y < height; ++y) {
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
        ok = ok && avcodec_send_frame(enc, frame) >= 0;
        if (ok) drain();
    }
    if (ok && avcodec_send_frame(enc, nullptr) >= 0) drain();
    if (ok) ok = av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (out->pb != nullptr) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}
