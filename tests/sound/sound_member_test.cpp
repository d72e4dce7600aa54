// The stored chunks of sound members ("sndH", "cupt", "sndS"): byte-exact
// round trips, the header's repairs as it is read, the bounds of each chunk,
// the load order of a member's chunks, what is written back, and the sound
// properties answered from a header.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

#include "cast/sound_member.h"
#include "core/base/byte_order.h"

#include "sound/sound_fixture.h"

namespace {

// A "sndH" chunk, word by word; the class ids are given as their 16 bytes.
std::vector<uint8_t> StoredHeader(const uint32_t (&w)[21], const uint8_t *codec = nullptr,
                                  const uint8_t *codec2 = nullptr) {
    // Words 0-12 fill bytes 0-51, the first class id bytes 52-67, words 17-20 bytes 68-83 and the
    // second id bytes 84-99. Words 13-16 would fall where the first id lies, so values in w[13] to
    // w[16] are ignored. An id left out stays sixteen zero bytes.
    std::vector<uint8_t> b(kSndHBytes, 0);
    for (int i = 0; i <= 12; ++i) WriteBigU32(&b[4 * i], w[i]);
    if (codec != nullptr) std::memcpy(&b[52], codec, 16);
    for (int i = 17; i <= 20; ++i) WriteBigU32(&b[68 + 4 * (i - 17)], w[i]);
    if (codec2 != nullptr) std::memcpy(&b[84], codec2, 16);
    return b;
}

// 1,000 frames of 16-bit stereo at 22,050 Hz looping over frames 100-900,
// with the words no role is given to set, so that they must survive.
std::vector<uint8_t> TypicalHeader() {
    // The words agree with each other: 1,000 frames of 4 bytes end at 4000, and the loop runs from
    // 100 x 4 = 400 to 900 x 4 = 3600. Decoding therefore finds nothing to repair, and the stored
    // bytes can be compared after a round trip.
    uint32_t w[21] = {};
    w[1] = 0x01020304;
    w[4] = 400, w[5] = 100, w[6] = 3600, w[7] = 900, w[8] = 4000, w[9] = 1000;
    w[10] = 1000, w[11] = 22050, w[12] = 0, w[17] = 16, w[18] = 0xA5A5A5A5, w[19] = 2, w[20] = 4;
    static const uint8_t id2[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return StoredHeader(w, nullptr, id2);
}

TEST(SoundChunks, HeaderRoundTripsByteForByte) {
    std::vector<uint8_t> stored = TypicalHeader();
    KvlSoundHeader h;
    ASSERT_EQ(DecodeSoundHeader(stored.data(), stored.size(), &h), 0);
    EXPECT_EQ(h.word[1], 0x01020304u);
    EXPECT_EQ(h.word[18], 0xA5A5A5A5u);
    // The id is held as numbers, not raw bytes: 1, 2, 3, 4 read big-endian give 0x01020304, and 5,
    // 6 give 0x0506. The encoder has to store them big-endian again, or bytes 84-99 differ below.
    EXPECT_EQ(h.codec2.d1, 0x01020304u);
    EXPECT_EQ(h.codec2.d2, 0x0506);
    EXPECT_FALSE(KvlSoundHeaderIsCompressed(h));
    uint8_t again[kSndHBytes];
    EncodeSoundHeader(h, again);
    EXPECT_EQ(std::vector<uint8_t>(again, again + kSndHBytes), stored);

    static const uint8_t codec[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 0, 2, 'c', 'o', 'd', 'e', 'c', '!', 0, 9};
    uint32_t w[21] = {};
    w[10] = 10, w[11] = 8000, w[17] = 16, w[19] = 1, w[20] = 2, w[8] = 20;
    stored = StoredHeader(w, codec);
    ASSERT_EQ(DecodeSoundHeader(stored.data(), stored.size(), &h), 0);
    EXPECT_TRUE(KvlSoundHeaderIsCompressed(h));
    EncodeSoundHeader(h, again);
    EXPECT_EQ(std::vector<uint8_t>(again, again + kSndHBytes), stored);
}

TEST(SoundChunks, HeaderIsRepairedAsItIsRead) {
    // Words a row does not name are zero, and only the words in out are checked. Where the pairs
    // are exchanged, word 7 (100) equals the frame count in word 10 and exceeds word 9 (50), so
    // words 6 and 7 trade places with 8 and 9. With 99 in word 7 they stay, and word 8 is worked
    // out again as 100 x 4 = 400.
    struct Case {
        const char *what;
        std::map<int, uint32_t> in;
        std::map<int, uint32_t> out; // words checked after reading
        int32_t error;
    } cases[] = {
        {"start and word 0 become 0", {{0, 7}, {2, 40}, {10, 10}, {20, 2}}, {{0, 0}, {2, 0}, {8, 20}}, 0},
        {"end is frames times frame size", {{8, 12345}, {10, 100}, {20, 4}}, {{8, 400}}, 0},
        {"loop end lowered to the end", {{6, 900}, {10, 100}, {20, 4}}, {{6, 400}, {8, 400}}, 0},
        {"loop end kept inside", {{6, 300}, {10, 100}, {20, 4}}, {{6, 300}}, 0},
        // Loop end's frame equals the frame count and exceeds the end's: the
        // two pairs were stored the other way round.
        {"pairs exchanged",
         {{6, 400}, {7, 100}, {8, 200}, {9, 50}, {10, 100}, {20, 4}},
         {{6, 200}, {7, 50}, {8, 400}, {9, 100}},
         0},
        {"pairs kept when the frame is not the count",
         {{6, 400}, {7, 99}, {8, 200}, {9, 50}, {10, 100}, {20, 4}},
         {{6, 400}, {7, 99}, {8, 400}, {9, 50}},
         0},
        {"end overflows 32 bits", {{10, 0x40000000}, {20, 4}}, {}, kKvlSoundNotSound},
        {"end just fits", {{10, 0x3FFFFFFF}, {20, 4}}, {{8, 0xFFFFFFFC}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t w[21] = {};
        for (auto [i, v] : c.in) w[i] = v;
        std::vector<uint8_t> stored = StoredHeader(w);
        KvlSoundHeader h;
        // The two large rows sit on either side of the limit: 0x40000000 x 4 is 2^32, one more
        // than a word can hold, while 0x3FFFFFFF x 4 is 0xFFFFFFFC and is accepted.
        ASSERT_EQ(DecodeSoundHeader(stored.data(), stored.size(), &h), c.error);
        for (auto [i, v] : c.out) EXPECT_EQ(h.word[i], v) << "word " << i;
    }
    std::vector<uint8_t> stored = TypicalHeader();
    KvlSoundHeader h;
    EXPECT_EQ(DecodeSoundHeader(stored.data(), 99, &h), kKvlSoundNotSound);
    EXPECT_EQ(DecodeSoundHeader(nullptr, 0, &h), kKvlSoundNotSound);
}

// The count is passed apart from the entries so that a chunk can claim more than it holds. Each
// entry takes 36 bytes, a big-endian position and a name field of 32 bytes padded with zeros, so
// three entries make 4 + 3 x 36 = 112 bytes.
std::vector<uint8_t> StoredCues(uint32_t count, const std::vector<std::pair<uint32_t, std::string>> &entries) {
    std::vector<uint8_t> b(4, 0);
    WriteBigU32(b.data(), count);
    for (const auto &[position, name] : entries) {
        uint8_t e[36] = {};
        WriteBigU32(e, position);
        std::memcpy(e + 4, name.data(), std::min<size_t>(32, name.size()));
        b.insert(b.end(), e, e + 36);
    }
    return b;
}

TEST(SoundChunks, CuePointsRoundTripAndTheCountMustFit) {
    std::string full(32, 'n'); // a name using all 32 bytes, no terminator
    std::vector<uint8_t> stored = StoredCues(3, {{10, "one"}, {5000, full}, {7, ""}});
    KvlHandle cues = nullptr;
    ASSERT_EQ(DecodeCuePoints(stored.data(), stored.size(), &cues), 0);
    ASSERT_EQ(KvlCueListCount(cues), 3u);
    uint32_t position;
    // 33 bytes, since a name that fills its field has to come back with a terminator added.
    char name[33];
    KvlCueListGet(cues, 1, &position, name);
    EXPECT_EQ(position, 5000u);
    EXPECT_EQ(std::string(name), full);
    // The positions 10, 5000, 7 are not sorted, so equal bytes also show that the list keeps its
    // stored order.
    EXPECT_EQ(EncodeCuePoints(cues), stored);
    KvlDisposeHandle(cues);

    // The count is checked against the bytes at hand: two entries need 4 + 72 = 76 bytes, where
    // one entry gives 40. 0x7FFFFFFF entries would need over 77 billion bytes, so a size worked
    // out in 32 bits would wrap.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t error;
    } cases[] = {
        {"no cue points", StoredCues(0, {}), 0},
        {"count one past the entries", StoredCues(2, {{1, "a"}}), kKvlSoundNotSound},
        {"count that overflows 32 bits", StoredCues(0x7FFFFFFF, {{1, "a"}}), kKvlSoundNotSound},
        {"count of all ones", StoredCues(0xFFFFFFFF, {}), kKvlSoundNotSound},
        {"short of the count", {0, 0, 0}, kKvlSoundNotSound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KvlHandle h = nullptr;
        EXPECT_EQ(DecodeCuePoints(c.bytes.data(), c.bytes.size(), &h), c.error);
        // A list of no cue points is still a handle; null comes back just for the rows that fail,
        // and those pass null on to KvlDisposeHandle.
        EXPECT_EQ(h != nullptr, c.error == 0);
        KvlDisposeHandle(h);
    }
}

// A member's chunks as the store would hand them over.
struct Chunks {
    std::map<uint32_t, std::vector<uint8_t>> byTag;
    static bool Find(void *context, uint32_t tag, const uint8_t **data, size_t *size) {
        auto &m = static_cast<Chunks *>(context)->byTag;
        auto it = m.find(tag);
        // For an absent tag data and size are left untouched, so they mean something only after
        // true. The pointer given out leads into the map's own vector and lasts while that entry
        // is unchanged.
        if (it == m.end()) return false;
        *data = it->second.data();
        *size = it->second.size();
        return true;
    }
    // The source holds a plain pointer to this object, so the object has to stay in place for as
    // long as the source is used.
    SoundChunkSource Source() { return {this, Find}; }
};

std::vector<uint8_t> SampleBytes(size_t n) {
    std::vector<uint8_t> s(n);
    // The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, the pattern repeats only after
    // 256 bytes, so shifted or lost bytes show up in a comparison.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(i * 7 + 3);
    return s;
}

TEST(SoundChunks, StoredMemberLoadsAndWritesBackTheSameBytes) {
    Chunks chunks;
    chunks.byTag[kSoundTagSndH] = TypicalHeader();
    chunks.byTag[kSoundTagSndS] = SampleBytes(4000);
    chunks.byTag[kSoundTagCupt] = StoredCues(2, {{100, "loop"}, {900, "out"}});
    SoundMedia m{};
    char format[64] = "";
    int32_t error = -1;
    ASSERT_EQ(SoundLoadFromChunks(&m, chunks.Source(), format, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m.size, 4000u);
    for (uint32_t tag : {kSoundTagSndH, kSoundTagSndS, kSoundTagCupt}) {
        std::vector<uint8_t> out;
        ASSERT_EQ(SoundWriteChunk(m, tag, &out), 1);
        EXPECT_EQ(out, chunks.byTag[tag]) << std::hex << tag;
    }
    for (uint32_t tag : {kSoundTagEdiM, kSoundTagSnd}) {
        // The byte put in beforehand has to be gone: a sound tag with nothing to store returns 1
        // and an emptied vector, while an unknown tag, as below, returns 0.
        std::vector<uint8_t> out{1};
        ASSERT_EQ(SoundWriteChunk(m, tag, &out), 1);
        EXPECT_TRUE(out.empty());
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(SoundWriteChunk(m, 0x41424344, &out), 0);
    // Loaded media compares equal to media loaded from the same chunks.
    SoundMedia again{};
    ASSERT_EQ(SoundLoadFromChunks(&again, chunks.Source(), format, &error), 1);
    EXPECT_TRUE(SoundMediaEqual(m, again));
    KvlDisposeHandle(again.cues);
    // The disposed handle must be cleared, since SoundMediaFree still runs on this media further
    // down. The two now differ in their cues alone.
    again.cues = nullptr;
    EXPECT_FALSE(SoundMediaEqual(m, again));
    EXPECT_EQ(SoundMediaBytes(m), sizeof(KvlSoundHeader) + KvlGetHandleSize(m.cues) + 4000);
    SoundMediaFree(&m);
    SoundMediaFree(&again);
}

TEST(SoundChunks, LoadOrderAndFailures) {
    std::string wav = TestPath("load.wav");
    // The WAV runs at 11,025 Hz and TypicalHeader at 22,050, so the rate of the loaded header
    // tells which chunk the sound came from.
    ASSERT_TRUE(WriteTestSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 500));
    std::ifstream f(wav, std::ios::binary);
    std::vector<uint8_t> wavBytes{std::istreambuf_iterator<char>(f), {}};
    std::remove(wav.c_str());

    struct Case {
        const char *what;
        std::vector<uint32_t> tags;
        int32_t loaded;
        int32_t error;
        uint32_t rate; // of the header loaded
        const char *format;
    } cases[] = {
        {"header and samples", {kSoundTagSndH, kSoundTagSndS}, 1, 0, 22050, ""},
        {"header without samples falls to ediM", {kSoundTagSndH, kSoundTagEdiM}, 1, 0, 11025, ""},
        {"samples win over ediM", {kSoundTagSndH, kSoundTagSndS, kSoundTagEdiM}, 1, 0, 22050, ""},
        {"ediM alone", {kSoundTagEdiM}, 1, 0, 11025, ""},
        {"header alone", {kSoundTagSndH}, 0, kKvlSoundNotSound, 0, ""},
        {"samples without header", {kSoundTagSndS}, 0, kKvlSoundNotSound, 0, ""},
        {"classic resource", {kSoundTagSnd}, 0, kKvlSoundUnsupported, 0, kSoundFormatSnd},
        {"nothing", {}, 0, kKvlSoundNotSound, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Chunks chunks;
        for (uint32_t tag : c.tags) {
            if (tag == kSoundTagSndH) chunks.byTag[tag] = TypicalHeader();
            if (tag == kSoundTagSndS) chunks.byTag[tag] = SampleBytes(4000);
            if (tag == kSoundTagEdiM) chunks.byTag[tag] = wavBytes;
            if (tag == kSoundTagSnd) chunks.byTag[tag] = SampleBytes(64);
        }
        SoundMedia m{};
        char format[64] = "";
        int32_t error = -1;
        EXPECT_EQ(SoundLoadFromChunks(&m, chunks.Source(), format, &error), c.loaded);
        EXPECT_EQ(error, c.error);
        EXPECT_STREQ(format, c.format);
        if (c.loaded) {
            ASSERT_NE(SoundMediaHeader(m), nullptr);
            EXPECT_EQ(SoundMediaHeader(m)->word[kSndWordRate], c.rate);
        } else {
            // A failed load leaves no handles behind, and SoundMediaFree below runs on that empty
            // media as well.
            EXPECT_EQ(m.samples, nullptr);
            EXPECT_EQ(m.header, nullptr);
            EXPECT_EQ(m.cues, nullptr);
        }
        SoundMediaFree(&m);
    }
    // A damaged cue chunk fails the load and leaves nothing.
    Chunks chunks;
    // Five entries are claimed and none stored; the header and samples are good, so the cue chunk
    // alone causes the failure.
    chunks.byTag[kSoundTagCupt] = StoredCues(5, {});
    chunks.byTag[kSoundTagSndH] = TypicalHeader();
    chunks.byTag[kSoundTagSndS] = SampleBytes(4000);
    SoundMedia m{};
    int32_t error = 0;
    EXPECT_EQ(SoundLoadFromChunks(&m, chunks.Source(), nullptr, &error), 0);
    EXPECT_EQ(error, kKvlSoundNotSound);
    EXPECT_EQ(m.header, nullptr);
}

TEST(SoundChunks, CompressedMediaIsWrittenAsForeignDataOnly) {
    static const uint8_t codec[16] = {9, 9, 9, 9};
    uint32_t w[21] = {};
    w[10] = 10, w[11] = 8000, w[17] = 16, w[19] = 1, w[20] = 2;
    std::vector<uint8_t> stored = StoredHeader(w, codec);
    KvlSoundHeader h;
    ASSERT_EQ(DecodeSoundHeader(stored.data(), stored.size(), &h), 0);
    KvlHandle header = KvlNewHandle(sizeof h);
    std::memcpy(KvlHandleData(header), &h, sizeof h);
    // 33 bytes do not match the header's 10 frames x 2 bytes = 20; for compressed samples the
    // length of the data counts, not the one worked out from the frames.
    std::vector<uint8_t> foreign = SampleBytes(33);
    KvlHandle samples = KvlSoundReadSamples(h, foreign.data(), foreign.size());
    SoundMedia m{};
    // The test uses samples and header again after this call and disposes them itself at the end,
    // so the import must not take them over.
    ASSERT_EQ(SoundImportMedia(&m, samples, header, nullptr), 1);
    EXPECT_NE(m.foreign, nullptr); // the member keeps its ediM copy
    EXPECT_EQ(m.size, 33u);
    std::map<uint32_t, size_t> sizes;
    for (uint32_t tag : kSoundMediaTags) {
        std::vector<uint8_t> out;
        ASSERT_EQ(SoundWriteChunk(m, tag, &out), 1);
        sizes[tag] = out.size();
        if (tag == kSoundTagEdiM) {
            EXPECT_EQ(out, foreign);
        }
    }
    EXPECT_EQ(sizes[kSoundTagEdiM], 33u);
    EXPECT_EQ(sizes[kSoundTagSndH] + sizes[kSoundTagSndS] + sizes[kSoundTagCupt] + sizes[kSoundTagSnd], 0u);
    // Without a header nothing at all is written.
    SoundMedia bare{};
    bare.samples = samples;
    for (uint32_t tag : kSoundMediaTags) {
        std::vector<uint8_t> out{1};
        EXPECT_EQ(SoundWriteChunk(bare, tag, &out), 1);
        EXPECT_TRUE(out.empty());
    }
    // Set to true first so that the call has to write the false itself. The loop words of the
    // header are still zero here; KvlSoundHeaderLoopAll then changes the same header in place, and
    // the answer turns to true.
    bool loops = true;
    ASSERT_EQ(SoundInitMedia(&m, samples, header, nullptr, &loops), 1);
    EXPECT_FALSE(loops);
    KvlSoundHeaderLoopAll(static_cast<KvlSoundHeader *>(KvlHandleData(header)));
    ASSERT_EQ(SoundInitMedia(&m, samples, header, nullptr, &loops), 1);
    EXPECT_TRUE(loops);
    SoundMediaFree(&m);
    KvlDisposeHandle(samples);
    KvlDisposeHandle(header);
}

TEST(SoundChunks, PropertiesFromAHeader) {
    // The duration is frames x 1000 / rate, cut to whole milliseconds: 1 frame at 3 Hz gives 333.
    // 4,410,000 frames x 1000 is 4,410,000,000, past the 4,294,967,295 of 32 bits, so the product
    // has to be taken in 64.
    struct Case {
        uint32_t frames, rate, bits, channels;
        int64_t duration;
    } cases[] = {
        {22050, 22050, 16, 1, 1000},
        {44100 * 100, 44100, 16, 2, 100000}, // frames x 1000 passes 32 bits
        {0xFFFFFFFF, 8000, 8, 1, 536870911}, // the longest header there is
        {1000, 0, 16, 1, 0},                 // no rate: no duration
        {1, 3, 8, 1, 333},
    };
    for (const Case &c : cases) {
        KvlSoundHeader h{};
        h.word[kSndWordFrames] = c.frames;
        h.word[kSndWordRate] = c.rate;
        h.word[kSndWordSampleBits] = c.bits;
        h.word[kSndWordChannels] = c.channels;
        int64_t v = -1;
        ASSERT_EQ(SoundPropertyFromHeader(&h, false, kSoundPropDuration, &v), 1);
        EXPECT_EQ(v, c.duration) << c.frames << "@" << c.rate;
        SoundPropertyFromHeader(&h, false, kSoundPropSampleRate, &v);
        EXPECT_EQ(v, c.rate);
        SoundPropertyFromHeader(&h, false, kSoundPropSampleSize, &v);
        EXPECT_EQ(v, c.bits);
        SoundPropertyFromHeader(&h, false, kSoundPropChannelCount, &v);
        EXPECT_EQ(v, c.channels);
    }
    int64_t v = -1;
    // Without a header the loop property is still answered, as the inverse of the flag in the
    // second argument, while the duration is 0.
    SoundPropertyFromHeader(nullptr, false, kSoundPropLoop, &v);
    EXPECT_EQ(v, 1);
    SoundPropertyFromHeader(nullptr, true, kSoundPropLoop, &v);
    EXPECT_EQ(v, 0);
    SoundPropertyFromHeader(nullptr, false, kSoundPropDuration, &v);
    EXPECT_EQ(v, 0);
    // The return value of 0 says that the property is not answered at all, which a 0 in v could
    // not tell apart from a real answer.
    EXPECT_EQ(SoundPropertyFromHeader(nullptr, false, 47, &v), 0);
}

} // namespace
