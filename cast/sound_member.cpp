// Sound member media: stored chunks in and out, load order, properties.
#include "cast/sound_member.h"

#include <cstring>

#include "core/base/byte_order.h"

// SoundWriteChunk accepts a tag only if it is in this table, and the member handler lists its tags
// from it, so a new tag must be added here as well as to the switches.
const uint32_t kSoundMediaTags[5] = {kSoundTagEdiM, kSoundTagCupt, kSoundTagSnd, kSoundTagSndH, kSoundTagSndS};

namespace {

// A class id takes 16 bytes. The first three fields are numbers and are byte-swapped as needed;
// the last eight are plain bytes and are copied in order.
void ReadClassId(const uint8_t *p, KvlSoundClassId *id) {
    id->d1 = ReadBigU32(p);
    id->d2 = ReadBigU16(p + 4);
    id->d3 = ReadBigU16(p + 6);
    std::memcpy(id->d4, p + 8, 8);
}

void WriteClassId(uint8_t *p, const KvlSoundClassId &id) {
    WriteBigU32(p, id.d1);
    WriteBigU16(p + 4, id.d2);
    WriteBigU16(p + 6, id.d3);
    std::memcpy(p + 8, id.d4, 8);
}

KvlHandle HeaderHandle(const KvlSoundHeader &h) {
    KvlHandle out = KvlNewHandle(sizeof h);
    if (out != nullptr) std::memcpy(KvlHandleData(out), &h, sizeof h);
    return out;
}

// Equal empty handles are settled by the size test alone, which keeps memcmp away from data
// pointers that may have nothing behind them.
bool SameBytes(KvlHandle a, KvlHandle b) {
    size_t n = KvlGetHandleSize(a);
    if (n != KvlGetHandleSize(b)) return false;
    return n == 0 || std::memcmp(KvlHandleData(a), KvlHandleData(b), n) == 0;
}

// Copies a handle; a null handle copies to null (ok stays true).
KvlHandle CopyOf(KvlHandle h, bool *ok) {
    // The flag is cleared on failure and left alone otherwise, so a caller can make several copies
    // and test once at the end.
    if (h == nullptr) return nullptr;
    KvlHandle c = KvlDuplicateHandle(h);
    if (c == nullptr) *ok = false;
    return c;
}

} // namespace

// ---- stored forms ---------------------------------------------------------------------

int32_t DecodeSoundHeader(const uint8_t *data, size_t size, KvlSoundHeader *out) {
    if (data == nullptr || size < kSndHBytes) return kKvlSoundNotSound;
    KvlSoundHeader h;
    std::memset(&h, 0, sizeof h);
    // Words 0 to 12 fill bytes 0-51, the first class id bytes 52-67, words 17 to 20 bytes 68-83
    // and the second class id bytes 84-99, which makes up the 100 bytes required above. The jump
    // from 12 to 17 keeps word i at offset 4 * i.
    for (int i = 0; i <= 12; ++i) h.word[i] = ReadBigU32(data + 4 * i);
    ReadClassId(data + 52, &h.codec);
    for (int i = 17; i <= 20; ++i) h.word[i] = ReadBigU32(data + 68 + 4 * (i - 17));
    ReadClassId(data + 84, &h.codec2);

    // Headers whose loop end and end were stored the other way round.
    if (h.word[9] < h.word[7] && h.word[7] == h.word[10]) {
        std::swap(h.word[6], h.word[8]);
        std::swap(h.word[7], h.word[9]);
    }
    h.word[0] = 0;
    h.word[kSndWordStart] = 0;
    // The end is worked out from the frame count instead of taken from the file. The product needs
    // 64 bits: 44100 frames of 4 bytes end at 176400, but 2^30 frames of 4 bytes give 2^32, which
    // no longer fits a word and is refused.
    uint64_t end = uint64_t(h.word[kSndWordFrames]) * h.word[kSndWordFrameBytes];
    if (end > UINT32_MAX) return kKvlSoundNotSound; // no sample data this long can exist
    h.word[kSndWordEnd] = uint32_t(end);
    // Done after the end is recomputed, so that a loop can't run past the sample data.
    if (h.word[kSndWordLoopEnd] > h.word[kSndWordEnd]) h.word[kSndWordLoopEnd] = h.word[kSndWordEnd];
    *out = h;
    return 0;
}

// Mirrors the offsets of DecodeSoundHeader; the two must change together.
void EncodeSoundHeader(const KvlSoundHeader &h, uint8_t out[kSndHBytes]) {
    for (int i = 0; i <= 12; ++i) WriteBigU32(out + 4 * i, h.word[i]);
    WriteClassId(out + 52, h.codec);
    for (int i = 17; i <= 20; ++i) WriteBigU32(out + 68 + 4 * (i - 17), h.word[i]);
    WriteClassId(out + 84, h.codec2);
}

int32_t DecodeCuePoints(const uint8_t *data, size_t size, KvlHandle *out) {
    if (data == nullptr || size < kCuptHead) return kKvlSoundNotSound;
    uint32_t count = ReadBigU32(data);
    // The count comes from the file, so it is checked in 64 bits before anything is allocated. Two
    // cue points need 4 + 2 * 36 = 76 bytes, and a huge count can't wrap round to a small total.
    if (kCuptHead + uint64_t(count) * kCuptEntryBytes > size) return kKvlSoundNotSound;
    KvlHandle cues = KvlCueListNew(count);
    if (cues == nullptr) return kKvlSoundNoMemory;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is a four-byte position followed by the name. The third entry starts at 4 + 2 *
        // 36 = 76.
        const uint8_t *e = data + kCuptHead + size_t(i) * kCuptEntryBytes;
        KvlCueListSet(cues, i, ReadBigU32(e), reinterpret_cast<const char *>(e + 4), kKvlSoundCueNameBytes);
    }
    *out = cues;
    return 0;
}

// A list with no cue points still gives four bytes, a count of zero, which DecodeCuePoints
// accepts.
std::vector<uint8_t> EncodeCuePoints(KvlHandle cues) {
    uint32_t count = KvlCueListCount(cues);
    std::vector<uint8_t> out(kCuptHead + size_t(count) * kCuptEntryBytes);
    WriteBigU32(out.data(), count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *e = out.data() + kCuptHead + size_t(i) * kCuptEntryBytes;
        uint32_t position = 0;
        char name[kKvlSoundCueNameBytes + 1];
        KvlCueListGet(cues, i, &position, name);
        WriteBigU32(e, position);
        std::memcpy(e + 4, name, kKvlSoundCueNameBytes);
    }
    return out;
}

int32_t DecodeSamples(const KvlSoundHeader &h, const uint8_t *data, size_t size, KvlHandle *out) {
    // Null data is accepted together with size 0, as a sound with no samples; null with a size is
    // damage.
    if (data == nullptr && size != 0) return kKvlSoundNotSound;
    KvlHandle s = KvlSoundReadSamples(h, data, size);
    if (s == nullptr) return kKvlSoundNoMemory;
    *out = s;
    return 0;
}

// ---- the media of a member ----------------------------------------------------------

const KvlSoundHeader *SoundMediaHeader(const SoundMedia &m) {
    // A handle too small to hold the whole struct counts as no header, so callers that test for
    // null can read any field.
    if (KvlGetHandleSize(m.header) < sizeof(KvlSoundHeader)) return nullptr;
    return static_cast<const KvlSoundHeader *>(KvlHandleData(m.header));
}

// The struct is reset after the handles are disposed of, so no field keeps pointing at freed data
// and the media can be filled again.
void SoundMediaFree(SoundMedia *m) {
    KvlDisposeHandle(m->samples);
    KvlDisposeHandle(m->cues);
    KvlDisposeHandle(m->header);
    KvlDisposeHandle(m->foreign);
    *m = SoundMedia{};
}

static int32_t ImportForeign(SoundMedia *m, const uint8_t *data, size_t size, const char *formatName, int32_t *error) {
    // Recorded before the import is tried, so the size is known even when the format can't be
    // read. SoundLoadFromChunks keeps it after a failure.
    m->size = uint32_t(size);
    // The classic resource form has no reader in this layer.
    if (formatName != nullptr && std::strcmp(formatName, kSoundFormatSnd) == 0) {
        *error = kKvlSoundUnsupported;
        return 0;
    }
    KvlSoundHeader h;
    KvlHandle samples = nullptr, cues = nullptr;
    int32_t err = KvlSoundImportBytes(data, size, &h, &samples, &cues);
    if (err != 0) {
        *error = err;
        return 0;
    }
    KvlHandle header = HeaderHandle(h);
    if (header == nullptr) {
        KvlDisposeHandle(samples);
        KvlDisposeHandle(cues);
        *error = kKvlSoundNoMemory;
        return 0;
    }
    // The old samples and header are let go only now that their replacements exist, so a failed
    // import leaves them in place.
    KvlDisposeHandle(m->samples);
    KvlDisposeHandle(m->header);
    m->samples = samples;
    m->header = header;
    // An import without cue points doesn't wipe out those already held, such as the ones just read
    // from a "cupt" chunk.
    if (KvlCueListCount(cues) != 0) {
        KvlDisposeHandle(m->cues);
        m->cues = cues;
    } else {
        KvlDisposeHandle(cues);
    }
    return 1;
}

// Each case decodes into a new handle first and swaps it in afterwards, so a bad chunk leaves the
// member's former part intact. The new handles belong to m.
int32_t SoundReadChunk(SoundMedia *m, uint32_t tag, const uint8_t *data, size_t size, char *formatName,
                       int32_t *error) {
    int32_t local = 0;
    if (error == nullptr) error = &local;
    *error = 0;
    switch (tag) {
    case kSoundTagCupt: {
        KvlHandle cues = nullptr;
        if ((*error = DecodeCuePoints(data, size, &cues)) != 0) return 0;
        KvlDisposeHandle(m->cues);
        m->cues = cues;
        return 1;
    }
    case kSoundTagSndH: {
        KvlSoundHeader h;
        if ((*error = DecodeSoundHeader(data, size, &h)) != 0) return 0;
        KvlHandle header = HeaderHandle(h);
        if (header == nullptr) return *error = kKvlSoundNoMemory, 0;
        KvlDisposeHandle(m->header);
        m->header = header;
        return 1;
    }
    case kSoundTagSndS: {
        // Samples are decoded according to the header, so "sndH" must have been taken in before
        // "sndS".
        const KvlSoundHeader *h = SoundMediaHeader(*m);
        if (h == nullptr) return *error = kKvlSoundNotSound, 0;
        KvlHandle samples = nullptr;
        if ((*error = DecodeSamples(*h, data, size, &samples)) != 0) return 0;
        KvlDisposeHandle(m->samples);
        m->samples = samples;
        m->size = uint32_t(size);
        return 1;
    }
    case kSoundTagEdiM: return ImportForeign(m, data, size, formatName, error);
    case kSoundTagSnd:
        // The name is handed back for the caller to store; the literal is passed on below, so a
        // null formatName works too.
        if (formatName != nullptr) std::strcpy(formatName, kSoundFormatSnd);
        return ImportForeign(m, data, size, kSoundFormatSnd, error);
    default: *error = kKvlSoundNotSound; return 0;
    }
}

int32_t SoundWriteChunk(const SoundMedia &m, uint32_t tag, std::vector<uint8_t> *out) {
    out->clear();
    bool known = false;
    for (uint32_t t : kSoundMediaTags) known = known || t == tag;
    if (!known) return 0;
    const KvlSoundHeader *h = SoundMediaHeader(m);
    if (h == nullptr || tag == kSoundTagSnd) return 1;
    // This decides which chunks carry the sound. Uncompressed media are saved as "cupt", "sndH"
    // and "sndS"; compressed media as "ediM" alone. The chunks of the other form come out empty.
    bool compressed = KvlSoundHeaderIsCompressed(*h);
    auto bytesOf = [out](KvlHandle handle) {
        size_t n = KvlGetHandleSize(handle);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(handle));
        if (n != 0) out->assign(p, p + n);
    };
    switch (tag) {
    case kSoundTagCupt:
        if (!compressed && m.cues != nullptr) *out = EncodeCuePoints(m.cues);
        break;
    case kSoundTagSndH:
        if (!compressed) {
            out->resize(kSndHBytes);
            EncodeSoundHeader(*h, out->data());
        }
        break;
    case kSoundTagSndS:
        if (!compressed) bytesOf(m.samples);
        break;
    case kSoundTagEdiM:
        if (compressed) bytesOf(m.samples);
        break;
    }
    return 1;
}

// Tries the stored forms in turn and stops at the first that yields samples. A damaged "cupt" ends
// the attempt, but a damaged "sndH" or "sndS" still lets the foreign chunks be tried.
int32_t SoundLoadFromChunks(SoundMedia *m, const SoundChunkSource &source, char *formatName, int32_t *error) {
    int32_t local = 0;
    if (error == nullptr) error = &local;
    *error = 0;
    if (m->samples != nullptr) return 1;
    const uint8_t *data = nullptr;
    size_t size = 0;
    auto have = [&](uint32_t tag) { return source.find(source.context, tag, &data, &size); };
    bool ok = true;
    if (have(kSoundTagCupt)) ok = SoundReadChunk(m, kSoundTagCupt, data, size, formatName, error) != 0;
    if (ok && have(kSoundTagSndH) && SoundReadChunk(m, kSoundTagSndH, data, size, formatName, error)) {
        if (!have(kSoundTagSndS) || !SoundReadChunk(m, kSoundTagSndS, data, size, formatName, error)) {
            // A header without its samples is no use, and must not be left to pair up with
            // something else.
            KvlDisposeHandle(m->header);
            m->header = nullptr;
        }
    }
    if (ok && m->samples == nullptr && have(kSoundTagEdiM))
        SoundReadChunk(m, kSoundTagEdiM, data, size, formatName, error);
    if (ok && m->samples == nullptr && have(kSoundTagSnd))
        SoundReadChunk(m, kSoundTagSnd, data, size, formatName, error);
    if (ok && m->samples != nullptr && m->header != nullptr) {
        *error = 0;
        return 1;
    }
    if (*error == 0) *error = kKvlSoundNotSound;
    // SoundMediaFree clears the size too, so it is saved across the call.
    uint32_t size0 = m->size;
    SoundMediaFree(m);
    m->size = size0;
    return 0;
}

// The copies are complete before the old media are freed. A failure therefore changes nothing in
// m, and the handles passed in may even be those m already holds. The caller keeps ownership of
// its arguments.
int32_t SoundImportMedia(SoundMedia *m, KvlHandle samples, KvlHandle header, KvlHandle cues) {
    bool ok = true;
    SoundMedia n{};
    n.samples = CopyOf(samples, &ok);
    n.header = CopyOf(header, &ok);
    n.cues = CopyOf(cues, &ok);
    n.size = uint32_t(KvlGetHandleSize(samples));
    const KvlSoundHeader *h = SoundMediaHeader(n);
    // Compressed samples are held twice, as the samples and as the foreign copy.
    if (ok && h != nullptr && KvlSoundHeaderIsCompressed(*h)) n.foreign = CopyOf(samples, &ok);
    if (!ok) {
        SoundMediaFree(&n);
        return 0;
    }
    SoundMediaFree(m);
    *m = n;
    return 1;
}

int32_t SoundInitMedia(SoundMedia *m, KvlHandle samples, KvlHandle header, KvlHandle cues, bool *loops) {
    if (!SoundImportMedia(m, samples, header, cues)) return 0;
    const KvlSoundHeader *h = SoundMediaHeader(*m);
    *loops = h != nullptr && (h->word[kSndWordLoopStart] != 0 || h->word[kSndWordLoopEnd] != 0);
    return 1;
}

// The foreign copy is not compared. Cue points and header must be absent on both sides or equal on
// both.
bool SoundMediaEqual(const SoundMedia &a, const SoundMedia &b) {
    if (a.size != b.size || !SameBytes(a.samples, b.samples)) return false;
    auto sameOrAbsent = [](KvlHandle x, KvlHandle y) {
        if (x == nullptr || y == nullptr) return x == y;
        return SameBytes(x, y);
    };
    return sameOrAbsent(a.cues, b.cues) && sameOrAbsent(a.header, b.header);
}

// The foreign copy is left out; the member handler adds it itself when it totals memory.
size_t SoundMediaBytes(const SoundMedia &m) {
    return KvlGetHandleSize(m.header) + KvlGetHandleSize(m.cues) + KvlGetHandleSize(m.samples);
}

// ---- properties -------------------------------------------------------------------------

int32_t SoundPropertyFromHeader(const KvlSoundHeader *h, bool noLoopFlag, int32_t property, int64_t *out) {
    switch (property) {
    // The loop answer comes from the member's attribute, not from the header, so it is valid with
    // no media loaded.
    case kSoundPropLoop: *out = noLoopFlag ? 0 : 1; return 1;
    case kSoundPropDuration: *out = h != nullptr ? int64_t(KvlSoundHeaderDurationMs(*h)) : 0; return 1;
    case kSoundPropChannelCount: *out = h != nullptr ? h->word[kSndWordChannels] : 0; return 1;
    case kSoundPropSampleRate: *out = h != nullptr ? h->word[kSndWordRate] : 0; return 1;
    case kSoundPropSampleSize: *out = h != nullptr ? h->word[kSndWordSampleBits] : 0; return 1;
    default: return 0;
    }
}

int32_t ImportLinkedSound(const char *path, KvlSoundHeader *header, KvlHandle *cues) {
    return KvlSoundFileReadInfo(path, header, cues);
}
