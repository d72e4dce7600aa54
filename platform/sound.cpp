// The sound header, its samples and cue lists.
#include "platform/sound.h"

#include <cstring>

bool KvlSoundClassIdIsZero(const KvlSoundClassId &id) {
    if (id.d1 != 0 || id.d2 != 0 || id.d3 != 0) return false;
    for (uint8_t b : id.d4)
        if (b != 0) return false;
    return true;
}

// Clearing first sets the start, loop and encoding words and both class ids to zero, which means
// uncompressed PCM without a loop. Sample bits round up to whole bytes: 2 channels of 24 bits give
// 6 bytes a frame, so 100 frames end at byte 600.
void KvlSoundHeaderMake(KvlSoundHeader *h, uint32_t rate, uint32_t channels, uint32_t bits, uint32_t frames) {
    std::memset(h, 0, sizeof *h);
    uint32_t frameBytes = channels * ((bits + 7) / 8);
    h->word[kSndWordFrames] = frames;
    h->word[kSndWordRate] = rate;
    h->word[kSndWordSampleBits] = bits;
    h->word[kSndWordChannels] = channels;
    h->word[kSndWordFrameBytes] = frameBytes;
    h->word[kSndWordEnd] = frames * frameBytes;
    h->word[kSndWordEndFrame] = frames;
}

// The order decides the answer: a codec, encoding, sample size or channel count that is not played
// is reported as unsupported before the remaining words are tested for consistency.
int32_t KvlSoundHeaderCheck(const KvlSoundHeader &h) {
    if (KvlSoundHeaderIsCompressed(h) || h.word[kSndWordEncoding] != 0) return kKvlSoundUnsupported;
    uint32_t bits = h.word[kSndWordSampleBits], channels = h.word[kSndWordChannels];
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return kKvlSoundUnsupported;
    if (channels != 1 && channels != 2) return kKvlSoundUnsupported;
    // The division is exact, since only 8, 16, 24 and 32 bits get this far.
    if (h.word[kSndWordFrameBytes] != channels * (bits / 8)) return kKvlSoundNotSound;
    if (h.word[kSndWordRate] == 0) return kKvlSoundNotSound;
    // The converter goes no further than 256 times up or down.
    if (h.word[kSndWordRate] < kKvlSoundMinRate || h.word[kSndWordRate] > kKvlSoundMaxRate) return kKvlSoundUnsupported;
    // Byte offsets in the header are 32-bit words, so the sample size is computed in 64 bits and
    // refused when it would not fit one.
    uint64_t end = uint64_t(h.word[kSndWordFrames]) * h.word[kSndWordFrameBytes];
    if (end > UINT32_MAX) return kKvlSoundNotSound;
    return 0;
}

uint64_t KvlSoundHeaderDurationMs(const KvlSoundHeader &h) {
    uint32_t rate = h.word[kSndWordRate];
    if (rate == 0) return 0;
    // Widened before multiplying, as frames x 1000 soon passes 32 bits. The result rounds down:
    // 66150 frames at 44100 give 1500 ms.
    return uint64_t(h.word[kSndWordFrames]) * 1000 / rate;
}

// Writes a byte offset and, in the word after it, the matching frame number, which keeps the pair
// in step. With 4-byte frames, 4000 bytes is frame 1000; a frame size of 0 gives frame 0.
static void SetOffset(KvlSoundHeader *h, int32_t word, uint32_t bytes) {
    h->word[word] = bytes;
    uint32_t fb = h->word[kSndWordFrameBytes];
    h->word[word + 1] = fb != 0 ? bytes / fb : 0;
}

// Both ends land on the same byte, so KvlSoundHeaderHasLoopRange answers false.
void KvlSoundHeaderClearLoop(KvlSoundHeader *h) {
    SetOffset(h, kSndWordLoopStart, h->word[kSndWordStart]);
    SetOffset(h, kSndWordLoopEnd, h->word[kSndWordStart]);
}

void KvlSoundHeaderLoopAll(KvlSoundHeader *h) {
    SetOffset(h, kSndWordLoopStart, h->word[kSndWordStart]);
    SetOffset(h, kSndWordLoopEnd, h->word[kSndWordEnd]);
}

// ---- samples ------------------------------------------------------------------------

KvlHandle KvlSoundReadSamples(const KvlSoundHeader &, const uint8_t *data, size_t size) {
    KvlHandle h = KvlNewHandle(size);
    if (h == nullptr) return nullptr;
    if (size != 0) std::memcpy(KvlHandleData(h), data, size);
    return h;
}

// Takes the smaller of what is held and what the header asks for, then drops a partial last frame:
// 1003 bytes held, 1200 wanted and 4-byte frames give 1000. A frame size of 0 gives 0.
size_t KvlSoundSampleBytes(const KvlSoundHeader &h, KvlHandle samples) {
    size_t have = KvlGetHandleSize(samples);
    size_t want = h.word[kSndWordEnd];
    uint32_t fb = h.word[kSndWordFrameBytes];
    size_t n = have < want ? have : want;
    return fb != 0 ? n - n % fb : 0;
}

// ---- cue lists ----------------------------------------------------------------------

KvlHandle KvlCueListNew(uint32_t count) {
    // Computed in 64 bits so that a large count cannot wrap where size_t is narrower. Three cues
    // need 36 + 3 x 40 = 156 bytes.
    uint64_t bytes = kKvlCueListHead + uint64_t(count) * kKvlCueEntryBytes;
    if (bytes > SIZE_MAX / 2) return nullptr;
    KvlHandle h = KvlNewHandleClear(size_t(bytes));
    if (h == nullptr) return nullptr;
    // Byte 28 is word 7 of the head, where KvlCueListCount reads the count back.
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(h)) + 28, &count, 4);
    return h;
}

uint32_t KvlCueListCount(KvlHandle cues) {
    size_t size = KvlGetHandleSize(cues);
    if (size < kKvlCueListHead) return 0;
    uint32_t count;
    std::memcpy(&count, static_cast<const uint8_t *>(KvlHandleData(cues)) + 28, 4);
    // The stored count is not taken at its word: a 100-byte handle has room for (100 - 36) / 40 =
    // 1 entry, so a stored 3 is answered as 1.
    size_t room = (size - kKvlCueListHead) / kKvlCueEntryBytes;
    return count < room ? count : uint32_t(room);
}

// Null when the index is past the bounded count, which keeps the whole 40-byte entry inside the
// handle for both the getter and the setter.
static uint8_t *CueEntry(KvlHandle cues, uint32_t index) {
    if (index >= KvlCueListCount(cues)) return nullptr;
    return static_cast<uint8_t *>(KvlHandleData(cues)) + kKvlCueListHead + size_t(index) * kKvlCueEntryBytes;
}

bool KvlCueListGet(KvlHandle cues, uint32_t index, uint32_t *position, char name[kKvlSoundCueNameBytes + 1]) {
    const uint8_t *e = CueEntry(cues, index);
    if (e == nullptr) return false;
    if (position != nullptr) std::memcpy(position, e, 4);
    if (name != nullptr) {
        std::memcpy(name, e + 4, kKvlSoundCueNameBytes);
        // A stored name may fill all 32 bytes with no NUL of its own, hence the extra byte in the
        // caller's buffer.
        name[kKvlSoundCueNameBytes] = 0;
    }
    return true;
}

bool KvlCueListSet(KvlHandle cues, uint32_t index, uint32_t position, const char *name, size_t nameBytes) {
    uint8_t *e = CueEntry(cues, index);
    if (e == nullptr) return false;
    std::memcpy(e, &position, 4);
    // Clearing the field first keeps the tail of a longer old name from showing behind a shorter
    // new one. A null name leaves it empty, and one over 32 bytes is cut.
    std::memset(e + 4, 0, kKvlSoundCueNameBytes);
    if (nameBytes > kKvlSoundCueNameBytes) nameBytes = kKvlSoundCueNameBytes;
    if (name != nullptr && nameBytes != 0) std::memcpy(e + 4, name, nameBytes);
    return true;
}
