// Feeds arbitrary bytes to the video layer as a linked video file: the bytes
// are written to a file and opened as a video member's file would be. A file
// the layer refuses gives one of its codes; one it accepts is played: its
// information and tracks are asked, frames are taken at times before, inside
// and past its duration, forwards and backwards, with and without looping,
// and (with bit 1 of the last byte) its sound track is mixed, paused, moved
// and switched off and on. Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "platform/video.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    static const std::string path = ScratchFilePath("video_file_fuzz");
    Check(WriteScratchFile(path, data, size));

    uint32_t flags = size > 0 && (data[size - 1] & 1) ? uint32_t{kKvlVideoLoop} : 0u;
    if (size > 0 && (data[size - 1] & 2)) flags |= kKvlVideoSound;
    KvlVideo *video = nullptr;
    int32_t r = KvlVideoOpen(path.c_str(), flags, &video);
    Check(r == kKvlVideoOk || r == kKvlVideoUnsupported || r == kKvlVideoNoMemory);
    Check((r == kKvlVideoOk) == (video != nullptr));
    if (video != nullptr) {
        KvlVideoInfo info{};
        Check(KvlVideoGetInfo(video, &info));
        Check(info.natural.left == 0 && info.natural.top == 0 && info.natural.right > 0 && info.natural.bottom > 0);
        Check(info.natural.right <= 4096 && info.natural.bottom <= 4096);
        for (int32_t track = 0; track <= info.trackCount + 1; ++track)
            for (int32_t mode = 1; mode <= 3; ++mode) {
                int32_t out = 0;
                Check(KvlVideoTrackQuery(video, track, mode, &out) == (track >= 1 && track <= info.trackCount));
            }
        KvlVideoStart(video, 1000);
        if (flags & kKvlVideoSound) {
            // About a second and a half of the mix, through every change the
            // sound follows.
            static int16_t block[2 * 4096];
            KvlSoundMix(block, 4096);
            KvlVideoPause(video, 1100);
            KvlSoundMix(block, 4096);
            KvlVideoResume(video, 1200);
            KvlVideoSetVolume(video, 90);
            KvlSoundMix(block, 4096);
            KvlVideoSetFlags(video, flags & ~uint32_t{kKvlVideoSound});
            KvlSoundMix(block, 4096);
            KvlVideoSetFlags(video, flags ^ kKvlVideoLoop);
            for (int i = 0; i < 12; ++i) KvlSoundMix(block, 4096);
            KvlVideoStart(video, 1000);
            KvlSoundMix(block, 4096);
        }
        uint32_t d = info.durationMs > 0 ? info.durationMs : 1000;
        const uint32_t times[] = {1000, 1000 + d / 3, 1000 + d / 2, 1000 + d / 4, 1000 + d + 10, 1000 + 2 * d + 5};
        for (uint32_t t : times) {
            KvlImage *frame = KvlVideoFrameAt(video, t);
            if (frame != nullptr) {
                Check(frame->width == info.natural.right && frame->height == info.natural.bottom && frame->depth == 32);
            }
            int32_t state = KvlVideoState(video);
            Check(state == kKvlVideoPlaying || state == kKvlVideoEnded || state == kKvlVideoFailed);
        }
        KvlVideoClose(video);
    }
    std::remove(path.c_str());
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
