/*
 * Loads FFmpeg's functions into one shared table on demand and supplies the clock and callback
 * that bound file reads. Library entries may be called only after VideoLibrariesLoad answers true.
 * The clock needs no library.
 */
#include "platform/video_library.h"

#include <chrono>
#include <cstddef>
#include <iterator>

#include "library_sonames.h"
#include "platform/lazy_library.h"

namespace {

// The decoders are opened on first use: a run whose movies have no video
// never loads them.
enum : uint8_t { kAvUtil, kAvCodec, kAvFormat, kSwScale };
// Same order as the enum above, whose values stand for these libraries.
const char *const kVideoSonames[] = {SNV_SONAME_AVUTIL, SNV_SONAME_AVCODEC, SNV_SONAME_AVFORMAT, SNV_SONAME_SWSCALE};

const KvlLazyFunction kVideoFunctions[] = {
#define SNV_VIDEO_ENTRY(library, name) {library, #name, offsetof(VideoFunctions, name)},
    SNV_VIDEO_FUNCTIONS(SNV_VIDEO_ENTRY)
#undef SNV_VIDEO_ENTRY
};

KvlLazySet gVideoSet = {
    kVideoSonames, std::size(kVideoSonames), kVideoFunctions, std::size(kVideoFunctions), &gVideoAv, 0, {}};

} // namespace

VideoFunctions gVideoAv{};

bool VideoLibrariesLoad() {
    // Quiets FFmpeg's log once, since only state 0 starts a load.
    if (gVideoSet.state == 0 && KvlLazySetLoad(&gVideoSet)) gVideoAv.av_log_set_level(AV_LOG_QUIET);
    return gVideoSet.state > 0;
}

const char *VideoLibrariesWhy() { return KvlLazySetWhy(&gVideoSet); }

int64_t VideoWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int VideoReadInterrupt(void *opaque) {
    const int64_t *deadline = static_cast<const int64_t *>(opaque);
    // Nonzero makes FFmpeg abandon the read: with deadline 5000, 5000 continues and 5001 stops.
    return *deadline != 0 && VideoWallMs() > *deadline ? 1 : 0;
}
