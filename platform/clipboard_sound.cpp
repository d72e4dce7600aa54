// A sound as one block of bytes, and the clipboard's sound.
#include "platform/clipboard_sound.h"

#include <cstring>

#include "platform/clipboard.h"

namespace {

// One bit for each optional part, stored as a sum: a header and samples without cue points give 5.
// Unpack refuses a block with any other bit set.
constexpr uint32_t kHasHeader = 1, kHasCues = 2, kHasSamples = 4;
constexpr size_t kClassIdBytes = 16;
// Two class ids follow the words, so 21 words make 4 * 21 + 2 * 16 = 116 bytes.
constexpr size_t kHeaderBlockBytes = 4 * kKvlSoundHeaderWords + 2 * kClassIdBytes;
constexpr size_t kCueBlockEntry = 4 + kKvlSoundCueNameBytes;

// Shifting the bytes out, highest first, gives the same block whatever the machine's own byte
// order.
void Put32(std::vector<uint8_t> *out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out->insert(out->end(), b, b + 4);
}
void Put16(std::vector<uint8_t> *out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}
// Written field by field, so neither padding nor byte order of the struct reaches the block. The
// last eight bytes go out as they stand, and Reader::ClassId reads the same 16 bytes back.
void PutClassId(std::vector<uint8_t> *out, const KvlSoundClassId &id) {
    Put32(out, id.d1);
    Put16(out, id.d2);
    Put16(out, id.d3);
    out->insert(out->end(), id.d4, id.d4 + 8);
}

// Reads forward through the block; every read checks what remains.
struct Reader {
    // `at` and `left` move together, and only in Take.
    const uint8_t *at;
    size_t left;
    bool Take(size_t n, const uint8_t **out) {
        // Comparing with what is left, instead of adding n to the pointer first, cannot overflow
        // however large n is. A refused read moves nothing.
        if (n > left) return false;
        *out = at;
        at += n;
        left -= n;
        return true;
    }
    bool U32(uint32_t *v) {
        const uint8_t *p = nullptr;
        if (!Take(4, &p)) return false;
        *v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
             p[3];
        return true;
    }
    bool ClassId(KvlSoundClassId *id) {
        const uint8_t *p = nullptr;
        // All 16 bytes are taken at once, so a short block leaves *id untouched.
        if (!Take(kClassIdBytes, &p)) return false;
        id->d1 = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3];
        id->d2 = static_cast<uint16_t>(p[4] << 8 | p[5]);
        id->d3 = static_cast<uint16_t>(p[6] << 8 | p[7]);
        std::memcpy(id->d4, p + 8, 8);
        return true;
    }
};

} // namespace

// The parts go back to their defaults afterwards, so a second call finds null handles and does not
// free the first ones again.
void KvlSoundPartsFree(KvlSoundParts *parts) {
    if (parts == nullptr) return;
    KvlDisposeHandle(parts->cues);
    KvlDisposeHandle(parts->samples);
    *parts = KvlSoundParts{};
}

// Parts go out in the fixed order header, cue points, samples, which Unpack relies on, since the
// block holds no offsets. The handles are only read and stay the caller's.
bool KvlSoundPack(uint32_t formatCode, const KvlSoundHeader *header, KvlHandle cues, KvlHandle samples,
                  std::vector<uint8_t> *out) {
    if (out == nullptr) return false;
    out->clear();
    const uint32_t cueCount = cues != nullptr ? KvlCueListCount(cues) : 0;
    const size_t sampleBytes = samples != nullptr ? KvlGetHandleSize(samples) : 0;
    // The block stores the sample size in 32 bits, so a larger size would be cut short by the cast
    // below.
    if (sampleBytes > UINT32_MAX) return false;
    // The flags follow the pointers, not the sizes: an empty cue list or empty samples still count
    // as present and are written with a count of 0.
    const uint32_t flags = (header != nullptr ? kHasHeader : 0) | (cues != nullptr ? kHasCues : 0) |
                           (samples != nullptr ? kHasSamples : 0);
    // Room for the largest case: with a header, 2 cue points and 100 sample bytes that is 12 + 116
    // + 4 + 72 + 4 + 100 = 308.
    out->reserve(12 + kHeaderBlockBytes + 4 + cueCount * kCueBlockEntry + 4 + sampleBytes);
    Put32(out, kKvlSoundBlockMagic);
    Put32(out, formatCode);
    Put32(out, flags);
    if (header != nullptr) {
        for (uint32_t w : header->word) Put32(out, w);
        PutClassId(out, header->codec);
        PutClassId(out, header->codec2);
    }
    if (cues != nullptr) {
        Put32(out, cueCount);
        for (uint32_t i = 0; i < cueCount; ++i) {
            uint32_t position = 0;
            // Made afresh and zeroed for each cue, so nothing of the previous name carries over.
            // The extra byte leaves room for a terminator and is not written to the block.
            char name[kKvlSoundCueNameBytes + 1] = {};
            KvlCueListGet(cues, i, &position, name);
            Put32(out, position);
            out->insert(out->end(), name, name + kKvlSoundCueNameBytes);
        }
    }
    if (samples != nullptr) {
        Put32(out, static_cast<uint32_t>(sampleBytes));
        const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(samples));
        if (sampleBytes > 0) out->insert(out->end(), bytes, bytes + sampleBytes);
    }
    return true;
}

// Parts are gathered in a local and reach *out only once the whole block has been accepted; until
// then *out stays cleared.
int32_t KvlSoundUnpack(const uint8_t *data, size_t size, KvlSoundParts *out) {
    if (out == nullptr) return kKvlSoundNotSound;
    *out = KvlSoundParts{};
    if (data == nullptr) return kKvlSoundNotSound;
    Reader r{data, size};
    uint32_t magic = 0, code = 0, flags = 0;
    if (!r.U32(&magic) || magic != kKvlSoundBlockMagic || !r.U32(&code) || !r.U32(&flags) ||
        (flags & ~(kHasHeader | kHasCues | kHasSamples)) != 0)
        return kKvlSoundNotSound;
    KvlSoundParts parts;
    parts.formatCode = code;
    if (flags & kHasHeader) {
        for (uint32_t &w : parts.header.word)
            if (!r.U32(&w)) return kKvlSoundNotSound;
        if (!r.ClassId(&parts.header.codec) || !r.ClassId(&parts.header.codec2)) return kKvlSoundNotSound;
        parts.hasHeader = true;
    }
    if (flags & kHasCues) {
        uint32_t count = 0;
        // Dividing what is left avoids an overflowing product and bounds the allocation below.
        // With 100 bytes left, 100 / 36 allows 2 cue points, so a count of 3 is refused.
        if (!r.U32(&count) || count > r.left / kCueBlockEntry) return kKvlSoundNotSound;
        parts.cues = KvlCueListNew(count);
        if (parts.cues == nullptr) return kKvlSoundNoMemory;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t position = 0;
            const uint8_t *name = nullptr;
            // These two reads need no check: the count test above has shown that every entry is
            // there.
            r.U32(&position);
            r.Take(kKvlSoundCueNameBytes, &name);
            // A name that fills all its bytes has no terminator, so the search stops at the
            // field's end and the length is passed along.
            size_t length = 0;
            while (length < kKvlSoundCueNameBytes && name[length] != 0) ++length;
            KvlCueListSet(parts.cues, i, position, reinterpret_cast<const char *>(name), length);
        }
    }
    if (flags & kHasSamples) {
        uint32_t bytes = 0;
        const uint8_t *p = nullptr;
        // The bytes are claimed before the handle is made, so a false size cannot cause a huge
        // allocation.
        if (!r.U32(&bytes) || !r.Take(bytes, &p)) {
            // The cue list may exist by now, so from here on every failure has to free the parts.
            KvlSoundPartsFree(&parts);
            return kKvlSoundNotSound;
        }
        parts.samples = KvlNewHandle(bytes);
        if (parts.samples == nullptr) {
            KvlSoundPartsFree(&parts);
            return kKvlSoundNoMemory;
        }
        if (bytes > 0) std::memcpy(KvlHandleData(parts.samples), p, bytes);
    }
    if (r.left != 0) {
        // Bytes after the last part are not a block this layer wrote.
        KvlSoundPartsFree(&parts);
        return kKvlSoundNotSound;
    }
    *out = parts;
    // The handles now belong to *out; the local copy has no destructor that would free them.
    return 0;
}

// Packing comes before any clipboard call, so a sound that cannot be packed leaves the clipboard's
// contents alone.
bool KvlClipboardPutSound(uint32_t formatCode, const KvlSoundHeader *header, KvlHandle cues, KvlHandle samples) {
    std::vector<uint8_t> block;
    if (!KvlSoundPack(formatCode, header, cues, samples, &block)) return false;
    // A caller that opened the clipboard has emptied it for the formats it puts.
    if (KvlClipboardIsOpen()) return KvlClipboardPut(kKvlClipSound, block.data(), block.size());
    if (!KvlClipboardOpen()) return false;
    // The close below runs whether or not these succeed, so a failed put does not leave the
    // clipboard open.
    bool ok = KvlClipboardEmpty() && KvlClipboardPut(kKvlClipSound, block.data(), block.size());
    KvlClipboardClose();
    return ok;
}

bool KvlClipboardGetSound(KvlSoundParts *out) {
    if (out == nullptr) return false;
    *out = KvlSoundParts{};
    // Opening does not nest, so this remembers who opened it: a clipboard the caller had open
    // stays open.
    const bool opened = !KvlClipboardIsOpen();
    if (opened && !KvlClipboardOpen()) return false;
    std::vector<uint8_t> block;
    bool ok = KvlClipboardGet(kKvlClipSound, &block);
    // The block is a copy of the bytes, so the clipboard can be closed before unpacking.
    if (opened) KvlClipboardClose();
    return ok && KvlSoundUnpack(block.data(), block.size(), out) == 0;
}
