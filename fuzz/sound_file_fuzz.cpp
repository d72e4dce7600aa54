// Feeds arbitrary bytes to the sound-file reader as a linked WAV or AIFF
// file: the bytes are written to a file and read through the linked-sound
// path (header and cue points, then header, samples and cue points), and the
// same bytes are imported from memory, which must agree. A sound that reads
// is played for a little while. Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cast/sound_member.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    static const std::string path = ScratchFilePath("sound_file_fuzz");
    Check(WriteScratchFile(path, data, size));

    KvlSoundHeader info{}, full{}, mem{};
    KvlHandle infoCues = nullptr, cues = nullptr, samples = nullptr;
    KvlHandle memCues = nullptr, memSamples = nullptr;
    int32_t e1 = ImportLinkedSound(path.c_str(), &info, &infoCues);
    int32_t e2 = KvlSoundFileRead(path.c_str(), &full, &samples, &cues);
    int32_t e3 = KvlSoundImportBytes(data, size, &mem, &memSamples, &memCues);
    Check(e1 == e2 && e2 == e3);
    Check(e1 == 0 || e1 == kKvlSoundUnsupported || e1 == kKvlSoundNotSound || e1 == kKvlSoundNoMemory);
    if (e1 == 0) {
        Check(std::memcmp(&info, &full, sizeof info) == 0 && std::memcmp(&full, &mem, sizeof full) == 0);
        Check(KvlSoundHeaderCheck(full) == 0);
        Check(KvlGetHandleSize(samples) == full.word[kSndWordEnd]);
        Check(KvlGetHandleSize(samples) == KvlGetHandleSize(memSamples));
        Check(std::memcmp(KvlHandleData(samples), KvlHandleData(memSamples), KvlGetHandleSize(samples)) == 0);
        Check(KvlCueListCount(cues) == KvlCueListCount(infoCues));
        KvlSoundHeader h = info;
        KvlSoundHeaderClearLoop(&h);
        Check(KvlSoundPlayFile(1, h, path.c_str()) == 1);
        KvlSoundSetCueList(1, cues);
        KvlSoundResume(1);
        int16_t out[2 * 1024];
        KvlSoundMix(out, 1024);
        KvlSoundReset();
    } else {
        Check(infoCues == nullptr && cues == nullptr && samples == nullptr);
    }
    KvlDisposeHandle(infoCues);
    KvlDisposeHandle(cues);
    KvlDisposeHandle(samples);
    KvlDisposeHandle(memCues);
    KvlDisposeHandle(memSamples);
    std::remove(path.c_str());
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
