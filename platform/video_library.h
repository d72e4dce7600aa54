// FFmpeg's decoding libraries as the video layer reaches them: one table of
// functions, filled when the first video is opened (see lazy_library.h), and
// shared by the pictures (video.cpp) and the sound track (video_sound.cpp).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

/* clang-format off */
#define SNV_VIDEO_FUNCTIONS(X)                                                                                         \
    X(kAvUtil, av_log_set_level)                                                                                       \
    X(kAvUtil, av_frame_alloc)                                                                                         \
    X(kAvUtil, av_frame_free)                                                                                          \
    X(kAvUtil, av_frame_unref)                                                                                         \
    X(kAvUtil, av_rescale)                                                                                             \
    X(kAvUtil, av_rescale_q)                                                                                           \
    X(kAvCodec, av_packet_alloc)                                                                                       \
    X(kAvCodec, av_packet_free)                                                                                        \
    X(kAvCodec, av_packet_unref)                                                                                       \
    X(kAvCodec, avcodec_alloc_context3)                                                                                \
    X(kAvCodec, avcodec_flush_buffers)                                                                                 \
    X(kAvCodec, avcodec_free_context)                                                                                  \
    X(kAvCodec, avcodec_open2)                                                                                         \
    X(kAvCodec, avcodec_parameters_copy)                                                                               \
    X(kAvCodec, avcodec_parameters_to_context)                                                                         \
    X(kAvCodec, avcodec_receive_frame)                                                                                 \
    X(kAvCodec, avcodec_send_packet)                                                                                   \
    X(kAvFormat, av_find_best_stream)                                                                                  \
    X(kAvFormat, av_read_frame)                                                                                        \
    X(kAvFormat, av_seek_frame)                                                                                        \
    X(kAvFormat, avformat_alloc_context)                                                                               \
    X(kAvFormat, avformat_close_input)                                                                                 \
    X(kAvFormat, avformat_find_stream_info)                                                                            \
    X(kAvFormat, avformat_open_input)                                                                                  \
    X(kAvFormat, avformat_seek_file)                                                                                   \
    X(kSwScale, sws_getCachedContext)                                                                                  \
    X(kSwScale, sws_scale)                                                                                             \
    X(kSwScale, sws_freeContext)
/* clang-format on */

struct VideoFunctions {
#define SNV_VIDEO_SLOT(library, name) decltype(&::name) name;
    SNV_VIDEO_FUNCTIONS(SNV_VIDEO_SLOT)
#undef SNV_VIDEO_SLOT
};

// The table; its entries are null until VideoLibrariesLoad answers true.
extern VideoFunctions gVideoAv;

// Loads the libraries on the first call; false when they cannot be loaded.
bool VideoLibrariesLoad();
// Why they could not be loaded (naming the library), "" otherwise.
const char *VideoLibrariesWhy();

// Milliseconds of a steady clock, for the time budgets of reading a file.
int64_t VideoWallMs();
// The demuxer's interrupt callback: `opaque` points at an int64_t deadline
// of VideoWallMs (0 none); a read that passes it is given up.
int VideoReadInterrupt(void *opaque);
