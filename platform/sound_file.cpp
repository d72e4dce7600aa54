// WAV and AIFF files, on disk or in memory, read through libsndfile: the
// header, the cue points (WAV cue chunks, AIFF markers) and the samples,
// converted to the layer's own PCM encoding.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_library.h"

namespace {

// A file in memory, read through libsndfile's virtual I/O.
struct MemoryFile {
    // The bytes are borrowed, not copied, so the caller's buffer has to stay valid until the
    // SNDFILE reading it is closed.
    const uint8_t *data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t MemLength(void *user) { return static_cast<MemoryFile *>(user)->size; }
// Any whence other than SEEK_SET and SEEK_CUR counts from the end: with size 100 and offset -8 the
// new position is 92. A negative result is refused and leaves the old position in place.
sf_count_t MemSeek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    sf_count_t to = base + offset;
    // As with a file, the position may pass the end; reads there find nothing.
    if (to < 0) return -1;
    m->at = to;
    return to;
}
// Gives a short count at the end instead of failing: with size 100 and the position at 96, a
// request for 10 bytes copies 4. A position at or past the end yields 0, and `data` is not
// touched.
sf_count_t MemRead(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t left = m->at < m->size ? m->size - m->at : 0;
    if (count > left) count = left;
    if (count <= 0) return 0;
    std::memcpy(ptr, m->data + m->at, size_t(count));
    m->at += count;
    return count;
}
sf_count_t MemWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t MemTell(void *user) { return static_cast<MemoryFile *>(user)->at; }

// Sample sizes of the PCM encodings we play; 0 for any other.
uint32_t PcmBits(int format) {
    // The mask drops the container and byte-order bits, so one case serves WAV and AIFF alike.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

// Whether the encoding is a compressed one that libsndfile decodes; such
// samples are taken in decoded, as 16-bit PCM.
bool DecodedCompressed(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}
constexpr uint32_t kDecodedBits = 16;

bool IsWavOrAiff(int format) {
    int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF;
}

// Above this a cue list is taken as damage rather than as cue points.
constexpr uint32_t kMaxCues = 100000;

struct OpenFile {
    SNDFILE *sf = nullptr;
    // libsndfile wants the format field zero when it opens a file for reading, except for raw
    // data, hence the braces.
    SF_INFO info{};
    ~OpenFile() {
        // A non-null `sf` also proves that the library is loaded, which Sf() relies on. Pass this
        // struct by reference, since a copy would close the same file twice.
        if (sf != nullptr) Sf().sf_close(sf);
    }
};

// Turns libsndfile's description into our header, refusing other containers, more than two
// channels and encodings without a known sample size. Floating-point WAV, for one, gets 0 from
// PcmBits and is reported as unsupported.
int32_t Describe(OpenFile &f, KvlSoundHeader *out) {
    if (!IsWavOrAiff(f.info.format)) return kKvlSoundNotSound;
    uint32_t bits = DecodedCompressed(f.info.format) ? kDecodedBits : PcmBits(f.info.format);
    if (bits == 0 || f.info.channels < 1 || f.info.channels > 2) return kKvlSoundUnsupported;
    if (f.info.samplerate <= 0 || f.info.frames < 0) return kKvlSoundNotSound;
    uint32_t frameBytes = uint32_t(f.info.channels) * (bits / 8);
    // The sound's byte size must fit a 32-bit word, so the product is taken in 64 bits. At 6 bytes
    // a frame (stereo, 24-bit), 715827882 frames pass and one more is refused.
    if (uint64_t(f.info.frames) * frameBytes > UINT32_MAX) return kKvlSoundNotSound;
    KvlSoundHeaderMake(out, uint32_t(f.info.samplerate), uint32_t(f.info.channels), bits, uint32_t(f.info.frames));
    return KvlSoundHeaderCheck(*out);
}

// Builds a new cue list that the caller owns. A file without cue points gives an empty list, not
// an error, and `*out` is set only on success.
int32_t ReadCues(OpenFile &f, KvlHandle *out) {
    uint32_t count = 0;
    if (Sf().sf_command(f.sf, SFC_GET_CUE_COUNT, &count, sizeof count) == SF_FALSE) count = 0;
    if (count > kMaxCues) return kKvlSoundNotSound;
    KvlHandle cues = KvlCueListNew(count);
    if (cues == nullptr) return kKvlSoundNoMemory;
    if (count != 0) {
        // The cue record is a count followed by that many points.
        typedef SF_CUES_VAR(1) CueRecord;
        const size_t head = offsetof(CueRecord, cue_points);
        size_t bytes = head + size_t(count) * sizeof(SF_CUE_POINT);
        // Elements of SF_CUE_POINT give the buffer suitable alignment, and the extra one covers
        // the leading count and the rounding down of the division.
        std::vector<SF_CUE_POINT> room(bytes / sizeof(SF_CUE_POINT) + 1);
        auto *raw = reinterpret_cast<uint8_t *>(room.data());
        std::memcpy(raw, &count, sizeof count);
        if (Sf().sf_command(f.sf, SFC_GET_CUE, raw, int(bytes)) == SF_TRUE) {
            uint32_t got;
            std::memcpy(&got, raw, sizeof got);
            // Keeps the loop inside both the buffer and the list, which were sized for `count`
            // points.
            if (got > count) got = count;
            for (uint32_t i = 0; i < got; ++i) {
                SF_CUE_POINT p;
                std::memcpy(&p, raw + head + size_t(i) * sizeof p, sizeof p);
                // A name may fill its whole field with no terminator, so the length search is
                // bounded by the field.
                KvlCueListSet(cues, i, p.sample_offset, p.name, strnlen(p.name, sizeof p.name));
            }
            if (got < count) std::memcpy(static_cast<uint8_t *>(KvlHandleData(cues)) + 28, &got, 4);
        } else {
            // The list was made for `count` points; since none could be read, the number stored in
            // it is put back to 0.
            uint32_t none = 0;
            std::memcpy(static_cast<uint8_t *>(KvlHandleData(cues)) + 28, &none, 4);
        }
    }
    *out = cues;
    return 0;
}

// Reads every frame and writes it in our encoding: big-endian two's
// complement, 8-bit as offset binary.
int32_t ReadSamples(OpenFile &f, const KvlSoundHeader &h, KvlHandle *out) {
    uint32_t bits = h.word[kSndWordSampleBits], channels = h.word[kSndWordChannels];
    uint32_t frames = h.word[kSndWordFrames], bytesPer = bits / 8;
    KvlHandle samples = KvlNewHandle(h.word[kSndWordEnd]);
    if (samples == nullptr) return kKvlSoundNoMemory;
    auto *dst = static_cast<uint8_t *>(KvlHandleData(samples));
    std::vector<int32_t> block(4096 * channels);
    uint32_t done = 0;
    while (done < frames) {
        sf_count_t want = frames - done < 4096 ? frames - done : 4096;
        // sf_readf_int scales every encoding to the full 32 bits, so the sample's significant bits
        // are at the top whatever the file's own size.
        sf_count_t got = Sf().sf_readf_int(f.sf, block.data(), want);
        // A read error and an early end are treated alike: reading stops and the rest is filled in
        // below.
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got * sf_count_t(channels); ++i) {
            uint32_t v = uint32_t(block[size_t(i)]);
            if (bytesPer == 1) {
                *dst++ = uint8_t((v >> 24) ^ 0x80);
            } else {
                // Takes bytes from the top down: a 16-bit sample 0x1234 arrives as 0x12340000 and
                // is stored as 0x12, 0x34.
                for (uint32_t b = 0; b < bytesPer; ++b) *dst++ = uint8_t(v >> (24 - 8 * b));
            }
        }
        done += uint32_t(got);
    }
    if (done < frames) {
        // A file shorter than its header says: the missing frames are silence.
        size_t at = size_t(done) * h.word[kSndWordFrameBytes], end = h.word[kSndWordEnd];
        // Offset binary has its zero level at 0x80. With 4-byte frames, 900 read of 1000 promised,
        // bytes 3600 to 3999 are cleared.
        std::memset(static_cast<uint8_t *>(KvlHandleData(samples)) + at, bytesPer == 1 ? 0x80 : 0, end - at);
    }
    *out = samples;
    return 0;
}

// Any output pointer may be null, and that part is then not read. Results are gathered in locals
// and handed over only when every step has succeeded, so a failure leaves the caller's variables
// as they were.
int32_t ReadOpen(OpenFile &f, KvlSoundHeader *header, KvlHandle *samples, KvlHandle *cues) {
    KvlSoundHeader h;
    int32_t err = Describe(f, &h);
    if (err != 0) return err;
    KvlHandle c = nullptr, s = nullptr;
    if (cues != nullptr && (err = ReadCues(f, &c)) != 0) return err;
    if (samples != nullptr && (err = ReadSamples(f, h, &s)) != 0) {
        KvlDisposeHandle(c);
        return err;
    }
    if (header != nullptr) *header = h;
    if (cues != nullptr) *cues = c;
    if (samples != nullptr) *samples = s;
    return 0;
}

} // namespace

int32_t KvlSoundFileReadInfo(const char *path, KvlSoundHeader *header, KvlHandle *cues) {
    return KvlSoundFileRead(path, header, nullptr, cues);
}

int32_t KvlSoundFileRead(const char *path, KvlSoundHeader *header, KvlHandle *samples, KvlHandle *cues) {
    if (path == nullptr) return kKvlSoundNoFile;
    // Opening the file first tells a missing file from one that is not a sound, and does so before
    // the library is needed.
    FILE *probe = std::fopen(path, "rb");
    if (probe == nullptr) return kKvlSoundNoFile;
    std::fclose(probe);
    if (SoundFileLibrary() == nullptr) return kKvlSoundNoLibrary;
    OpenFile f;
    f.sf = Sf().sf_open(path, SFM_READ, &f.info);
    if (f.sf == nullptr) return kKvlSoundNotSound;
    return ReadOpen(f, header, samples, cues);
}

int32_t KvlSoundImportBytes(const uint8_t *data, size_t size, KvlSoundHeader *header, KvlHandle *samples,
                            KvlHandle *cues) {
    // A null pointer with size 0 is let through as an empty file.
    if (data == nullptr && size != 0) return kKvlSoundNotSound;
    if (SoundFileLibrary() == nullptr) return kKvlSoundNoLibrary;
    // Declared before `f` so that it is destroyed after it: closing the file may still call back
    // into this memory.
    MemoryFile m{data, sf_count_t(size), 0};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    OpenFile f;
    f.sf = Sf().sf_open_virtual(&io, SFM_READ, &f.info, &m);
    if (f.sf == nullptr) return kKvlSoundNotSound;
    return ReadOpen(f, header, samples, cues);
}

int32_t KvlSoundConvertHeader(const KvlSoundHeader &in, const uint8_t *data, size_t size, KvlSoundHeader *out) {
    if (out == nullptr) return kKvlSoundNotSound;
    if (!KvlSoundHeaderIsCompressed(in)) {
        *out = in;
        return 0;
    }
    // The compressed data is a sound file of its own: its decoded header.
    KvlSoundHeader decoded;
    // Only the header is asked for, so no samples are decoded. The local copy keeps `*out`
    // unchanged on failure.
    int32_t err = KvlSoundImportBytes(data, size, &decoded, nullptr, nullptr);
    if (err != 0) return err;
    *out = decoded;
    return 0;
}
