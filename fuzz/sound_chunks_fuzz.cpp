// Feeds arbitrary bytes to the readers of a sound member's stored chunks.
// The input is split into "cupt", "sndH" and "sndS" (each but the last led
// by a 16-bit length); each is decoded alone, and whatever decodes must
// encode to bytes that decode to the same thing. Then the member's media is
// loaded from the three as the store would, written back, and played for a
// little while in a channel. Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/sound_member.h"

#include "platform/memory.h"
#include "platform/sound.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "sound_chunks_fuzz: check failed at line %d\n", line);
    std::abort();
}

struct Piece {
    const uint8_t *data = nullptr;
    size_t size = 0;
    bool present = false;
};

Piece Take(const uint8_t *&p, size_t &left, bool last) {
    Piece out;
    if (last) {
        out = {p, left, left != 0};
        p += left;
        left = 0;
        return out;
    }
    if (left < 2) return out;
    size_t n = size_t(p[0]) << 8 | p[1];
    p += 2;
    left -= 2;
    if (n == 0xFFFF) return out; // absent
    if (n > left) n = left;
    out = {p, n, true};
    p += n;
    left -= n;
    return out;
}

struct Chunks {
    Piece cupt, sndH, sndS;
};

bool Find(void *context, uint32_t tag, const uint8_t **data, size_t *size) {
    auto *c = static_cast<Chunks *>(context);
    const Piece *p = tag == kSoundTagCupt   ? &c->cupt
                     : tag == kSoundTagSndH ? &c->sndH
                     : tag == kSoundTagSndS ? &c->sndS
                                            : nullptr;
    if (p == nullptr || !p->present) return false;
    *data = p->data;
    *size = p->size;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    const uint8_t *p = data;
    size_t left = size;
    Chunks chunks;
    chunks.cupt = Take(p, left, false);
    chunks.sndH = Take(p, left, false);
    chunks.sndS = Take(p, left, true);

    KvlHandle cues = nullptr;
    if (DecodeCuePoints(chunks.cupt.data, chunks.cupt.size, &cues) == 0) {
        std::vector<uint8_t> again = EncodeCuePoints(cues);
        Check(again.size() <= chunks.cupt.size);
        Check(std::memcmp(again.data(), chunks.cupt.data, again.size()) == 0);
        KvlDisposeHandle(cues);
    }
    KvlSoundHeader h;
    if (DecodeSoundHeader(chunks.sndH.data, chunks.sndH.size, &h) == 0) {
        uint8_t once[kSndHBytes], twice[kSndHBytes];
        EncodeSoundHeader(h, once);
        KvlSoundHeader back;
        Check(DecodeSoundHeader(once, sizeof once, &back) == 0);
        EncodeSoundHeader(back, twice);
        Check(std::memcmp(once, twice, sizeof once) == 0);
        Check(h.word[kSndWordLoopEnd] <= h.word[kSndWordEnd]);
    }

    SoundMedia media{};
    char format[64] = "";
    SoundChunkSource source{&chunks, Find};
    int32_t error = 0;
    if (SoundLoadFromChunks(&media, source, format, &error)) {
        for (uint32_t tag : kSoundMediaTags) {
            std::vector<uint8_t> out;
            Check(SoundWriteChunk(media, tag, &out) == 1);
        }
        const KvlSoundHeader *mh = SoundMediaHeader(media);
        Check(mh != nullptr);
        int64_t v = 0;
        Check(SoundPropertyFromHeader(mh, false, kSoundPropDuration, &v) == 1 && v >= 0);
        KvlSoundHeader play = *mh;
        if (!KvlSoundHeaderHasLoopRange(play)) KvlSoundHeaderLoopAll(&play);
        if (KvlSoundPlay(0, play, static_cast<const uint8_t *>(KvlHandleData(media.samples)),
                         KvlGetHandleSize(media.samples))) {
            KvlSoundSetCueList(0, media.cues);
            KvlSoundResume(0);
            int16_t out[2 * 2048];
            KvlSoundMix(out, 2048);
            KvlSoundBreakLoop(0);
            KvlSoundMix(out, 2048);
        } else {
            int32_t e = KvlSoundError();
            Check(e == kKvlSoundUnsupported || e == kKvlSoundNotSound);
        }
        KvlSoundReset();
    } else {
        Check(error != 0);
    }
    SoundMediaFree(&media);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
