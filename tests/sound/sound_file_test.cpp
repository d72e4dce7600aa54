// WAV and AIFF files made here through libsndfile: their headers, cue
// points and samples as the sound layer reads them, linked and imported, and
// the files it refuses.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "cast/sound_member.h"

#include "sound/sound_fixture.h"

namespace {

// One row serves twice: its values are handed to WriteTestSound to make the file, and the same
// values are then expected back from the header the sound layer builds. Nothing derives bits from
// format, so a new row has to keep the two in agreement, such as 24 with SF_FORMAT_PCM_24.
struct FileCase {
    const char *name;
    int format;
    int rate, channels;
    uint32_t frames;
    uint32_t bits;
    std::vector<TestCue> cues;
    bool cueNames; // WAV cue chunks carry no names through libsndfile
};

// Cue positions count frames, not bytes or milliseconds: 44100 in aiff16_cues is one second into a
// two-second file. The 5512 frames of wav8_stereo don't divide evenly by its rate, which exercises
// the rounding of the duration, and aiff_empty covers a sound with no frames at all.
const FileCase kFiles[] = {
    {"wav16_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050, 16, {}, false},
    {"wav8_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 2, 5512, 8, {}, false},
    {"wav24_cues", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 4800, 24, {{100, "a"}, {4000, "b"}}, false},
    {"wav32_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 96000, 2, 1000, 32, {}, false},
    {"aiff16_cues",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
     44100,
     2,
     88200,
     16,
     {{0, "start"}, {44100, "middle"}, {88000, "near the end"}},
     true},
    {"aiff8_mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8000, 1, 800, 8, {{400, "x"}}, true},
    {"aiff24_stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 32000, 2, 3200, 24, {}, false},
    {"aiff_empty", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, 0, 16, {}, false},
};

// Shared by the linked and the imported path, so both have to yield the same header for one row.
// The ASSERT returns from this helper only; the calling test goes on.
void ExpectProperties(const KvlSoundHeader &h, const FileCase &c) {
    int64_t v = -1;
    ASSERT_EQ(SoundPropertyFromHeader(&h, false, kSoundPropDuration, &v), 1);
    // Milliseconds, rounded down: 5512 frames at 11025 Hz are 499.95 ms and must read as 499.
    // Widening to 64 bits comes before the multiplication, since a 32-bit product would wrap
    // beyond about 4.29 million frames.
    EXPECT_EQ(v, int64_t(c.frames) * 1000 / c.rate);
    SoundPropertyFromHeader(&h, false, kSoundPropChannelCount, &v);
    EXPECT_EQ(v, c.channels);
    SoundPropertyFromHeader(&h, false, kSoundPropSampleRate, &v);
    EXPECT_EQ(v, c.rate);
    SoundPropertyFromHeader(&h, false, kSoundPropSampleSize, &v);
    EXPECT_EQ(v, c.bits);
    EXPECT_EQ(h.word[kSndWordFrames], c.frames);
    // Bytes for one frame across its channels: 2 channels of 24 bits give 2 * 24 / 8 = 6. The end
    // word is then the byte length of the sample data, 3200 * 6 = 19200 for aiff24_stereo.
    EXPECT_EQ(h.word[kSndWordFrameBytes], uint32_t(c.channels) * c.bits / 8);
    EXPECT_EQ(h.word[kSndWordEnd], c.frames * h.word[kSndWordFrameBytes]);
    EXPECT_FALSE(KvlSoundHeaderHasLoopRange(h));
}

// For a row without cues this still demands a count of 0, and the loop doesn't run. Order matters
// too, as cue i of the list is compared with cue i of the row.
void ExpectCues(KvlHandle cues, const FileCase &c) {
    ASSERT_EQ(KvlCueListCount(cues), c.cues.size());
    for (uint32_t i = 0; i < c.cues.size(); ++i) {
        uint32_t position = 0;
        // One byte more than the longest name, for the terminator that EXPECT_STREQ relies on.
        char name[kKvlSoundCueNameBytes + 1];
        ASSERT_TRUE(KvlCueListGet(cues, i, &position, name));
        EXPECT_EQ(position, c.cues[i].position);
        if (c.cueNames) {
            EXPECT_STREQ(name, c.cues[i].name);
        }
    }
}

// Goes through stream buffer iterators, which skip no whitespace, and binary mode keeps the bytes
// as stored. An empty file gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(SoundFiles, LinkedAndImportedFilesGiveTheirProperties) {
    for (const FileCase &c : kFiles) {
        SCOPED_TRACE(c.name);
        std::string path = TestPath(c.name);
        ASSERT_TRUE(WriteTestSound(path, c.format, c.rate, c.channels, c.frames, c.cues));

        KvlSoundHeader h;
        KvlHandle cues = nullptr;
        ASSERT_EQ(ImportLinkedSound(path.c_str(), &h, &cues), 0);
        ExpectProperties(h, c);
        ExpectCues(cues, c);
        KvlDisposeHandle(cues);

        // The same file kept inside the movie as foreign data.
        std::vector<uint8_t> bytes = ReadAll(path);
        SoundMedia m{};
        char format[64] = "";
        // Starts at a value other than 0, so that the check below proves the call stored its
        // success code.
        int32_t error = -1;
        ASSERT_EQ(SoundReadChunk(&m, kSoundTagEdiM, bytes.data(), bytes.size(), format, &error), 1);
        EXPECT_EQ(error, 0);
        // The media's size is that of the whole file as embedded, headers included, while the
        // samples handle checked further down holds just the sample data.
        EXPECT_EQ(m.size, bytes.size());
        ASSERT_NE(SoundMediaHeader(m), nullptr);
        ExpectProperties(*SoundMediaHeader(m), c);
        if (!c.cues.empty()) ExpectCues(m.cues, c);
        EXPECT_EQ(KvlGetHandleSize(m.samples), SoundMediaHeader(m)->word[kSndWordEnd]);
        SoundMediaFree(&m);
        std::remove(path.c_str());
    }
}

TEST(SoundFiles, SamplesComeInTheLayersEncoding) {
    struct Case {
        int format;
        uint32_t bits;
    } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                 {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
                 {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
                 {SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8}};
    for (const Case &c : cases) {
        std::string path = TestPath("samples");
        ASSERT_TRUE(WriteTestSound(path, c.format, 22050, 2, 300));
        KvlSoundHeader h;
        KvlHandle samples = nullptr, cues = nullptr;
        ASSERT_EQ(KvlSoundFileRead(path.c_str(), &h, &samples, &cues), 0);
        std::vector<int16_t> tone = TestTone(300, 2);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(samples));
        ASSERT_EQ(KvlGetHandleSize(samples), tone.size() * c.bits / 8);
        for (size_t i = 0; i < tone.size(); ++i) {
            const uint8_t *s = p + i * c.bits / 8;
            if (c.bits == 8) {
                // 8-bit samples are unsigned with silence at 0x80: the high byte of the 16-bit
                // tone with its top bit flipped. A tone value of 0 becomes 0x80, and -256 (0xFF00)
                // becomes 0x7F. The signed AIFF and unsigned WAV files must both end up this way.
                ASSERT_EQ(s[0], uint8_t((uint16_t(tone[i]) >> 8) ^ 0x80)) << i;
            } else {
                // Wider samples are big-endian whatever the container, so those from the
                // little-endian WAV file must arrive swapped.
                ASSERT_EQ(int16_t(uint16_t(s[0] << 8 | s[1])), tone[i]) << i;
                if (c.bits == 24) {
                    // The tone has 16 bits, so widening it to 24 leaves the lowest byte zero.
                    ASSERT_EQ(s[2], 0) << i;
                }
            }
        }
        KvlDisposeHandle(samples);
        KvlDisposeHandle(cues);
        std::remove(path.c_str());
    }
}

// What libsndfile itself decodes from the file: the oracle for the
// compressed encodings, whose samples are not the tone written.
std::vector<int16_t> DecodedBySndfile(const std::string &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    if (f == nullptr) return {};
    std::vector<int16_t> out(size_t(info->frames) * size_t(info->channels));
    // The buffer is first sized by the frame count in the file's header, then cut to what was
    // really decoded. sf_readf_short returns frames, hence the multiplication by channels.
    out.resize(size_t(sf_readf_short(f, out.data(), info->frames)) * size_t(info->channels));
    sf_close(f);
    return out;
}

TEST(SoundFiles, CompressedEncodingsAreTakenInDecodedAs16BitSamples) {
    const struct {
        const char *name;
        int format;
        int channels;
    } cases[] = {
        {"ulaw_wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},       {"alaw_aiff", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 2},
        {"ima_adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1}, {"ms_adpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2},
        {"gsm610", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},       {"dwvw16_aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TestPath(c.name);
        ASSERT_TRUE(WriteTestSound(path, c.format, 8000, c.channels, 2000));
        SF_INFO info;
        const std::vector<int16_t> want = DecodedBySndfile(path, &info);
        ASSERT_GT(info.frames, 0);

        KvlSoundHeader h;
        KvlHandle samples = nullptr;
        ASSERT_EQ(KvlSoundFileRead(path.c_str(), &h, &samples, nullptr), 0);
        EXPECT_FALSE(KvlSoundHeaderIsCompressed(h)) << "the samples are decoded";
        // Expected from info and not from the 2000 frames written, because block-based codecs can
        // pad the last block and so report more.
        EXPECT_EQ(h.word[kSndWordFrames], uint32_t(info.frames));
        int64_t v = -1;
        SoundPropertyFromHeader(&h, false, kSoundPropSampleSize, &v);
        EXPECT_EQ(v, 16);
        SoundPropertyFromHeader(&h, false, kSoundPropDuration, &v);
        EXPECT_EQ(v, int64_t(info.frames) * 1000 / 8000);
        SoundPropertyFromHeader(&h, false, kSoundPropChannelCount, &v);
        EXPECT_EQ(v, c.channels);
        ASSERT_EQ(KvlGetHandleSize(samples), want.size() * 2);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(samples));
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(int16_t(uint16_t(p[2 * i] << 8 | p[2 * i + 1])), want[i]) << i;
        KvlDisposeHandle(samples);

        // Compressed data behind a compressed header converts to the
        // decoded header; an uncompressed header stays as it is.
        const std::vector<uint8_t> bytes = ReadAll(path);
        KvlSoundHeader stored;
        KvlSoundHeaderMake(&stored, 8000, uint32_t(c.channels), 4, 1);
        // A nonzero codec field is what makes this header count as compressed. The frame count and
        // sample size checked afterwards must come from the file bytes, not from the values stored
        // here.
        stored.codec.d1 = 0x1234;
        KvlSoundHeader converted;
        ASSERT_EQ(KvlSoundConvertHeader(stored, bytes.data(), bytes.size(), &converted), 0);
        EXPECT_EQ(converted.word[kSndWordFrames], uint32_t(info.frames));
        EXPECT_EQ(converted.word[kSndWordSampleBits], 16u);
        std::remove(path.c_str());
    }
    KvlSoundHeader plain, out;
    KvlSoundHeaderMake(&plain, 22050, 1, 8, 99);
    // An uncompressed header needs no data, so null with length 0 is accepted, and the result must
    // match byte for byte.
    ASSERT_EQ(KvlSoundConvertHeader(plain, nullptr, 0, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &plain, sizeof out), 0);
    plain.codec.d1 = 1;
    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    // A marker value: it survives only if the failing call leaves the output header alone.
    out.word[kSndWordFrames] = 7;
    EXPECT_EQ(KvlSoundConvertHeader(plain, junk, sizeof junk, &out), kKvlSoundNotSound);
    EXPECT_EQ(out.word[kSndWordFrames], 7u) << "nothing handed out on failure";
}

// Each case goes through both the linked import and the embedded chunk, which must report the same
// error. A WAV file with unusable contents, such as float samples or three channels, is
// kKvlSoundUnsupported; another container, even one libsndfile can write, is kKvlSoundNotSound.
TEST(SoundFiles, RefusesWhatIsNotPlainWavOrAiff) {
    struct Case {
        const char *name;
        int format; // 0: the bytes below instead of a file made by libsndfile
        int channels;
        const char *bytes;
        int32_t error;
    } cases[] = {
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, nullptr, kKvlSoundUnsupported},
        {"three_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, nullptr, kKvlSoundUnsupported},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, nullptr, kKvlSoundNotSound},
        {"text", 0, 0, "this is not a sound", kKvlSoundNotSound},
        {"truncated_riff", 0, 0, "RIFF\x24\x00\x00\x00WAVEfmt ", kKvlSoundNotSound},
        {"empty", 0, 0, "", kKvlSoundNotSound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TestPath(c.name);
        if (c.format != 0) {
            ASSERT_TRUE(WriteTestSound(path, c.format, 22050, c.channels, 1000));
        } else {
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before it is read.
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        KvlSoundHeader h;
        KvlHandle cues = nullptr;
        EXPECT_EQ(ImportLinkedSound(path.c_str(), &h, &cues), c.error);
        EXPECT_EQ(cues, nullptr);
        std::vector<uint8_t> bytes = ReadAll(path);
        SoundMedia m{};
        int32_t error = 0;
        // A refused chunk returns 0 and gives its reason through error, with no samples left in
        // the media.
        EXPECT_EQ(SoundReadChunk(&m, kSoundTagEdiM, bytes.data(), bytes.size(), nullptr, &error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(m.samples, nullptr);
        SoundMediaFree(&m);
        std::remove(path.c_str());
    }
    KvlSoundHeader h;
    EXPECT_EQ(ImportLinkedSound("/nonexistent/sound.wav", &h, nullptr), kKvlSoundNoFile);
}

} // namespace
