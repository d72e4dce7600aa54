// Sound members in a movie file written by the test fixture: stored
// (sndH, sndS, cupt), imported (a WAV file's bytes as ediM) and linked (a
// WAV file beside the movie). Their properties through the member export,
// their chunks written back byte for byte by the member handler, and the
// movie played by snvplay under the simulated clock: a frame waits for the
// stored sound's cue point, the next frame starts the imported sound, and
// --wav holds the two mixed at their frames' times.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "core/movie.h"

#include "api/host_movie.h"
#include "platform/stream.h"
#include "sound/sound_fixture.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/testhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTagSndH = FixtureTag('s', 'n', 'd', 'H');
constexpr uint32_t kTagSndS = FixtureTag('s', 'n', 'd', 'S');
constexpr uint32_t kTagCupt = FixtureTag('c', 'u', 'p', 't');
constexpr uint32_t kTagEdiM = FixtureTag('e', 'd', 'i', 'M');
constexpr uint32_t kSoundType = 6;
constexpr uint32_t kNoLoop = 0x10, kLinked = 0x01;

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A stored sound header of 16-bit samples, laid out by hand: words 0-12 from
// byte 0, a zero codec id, words 17-20 from byte 68, a zero second id.
Bytes StoredHeader(uint32_t rate, uint32_t channels, uint32_t frames) {
    Bytes b(100, 0);
    const uint32_t frameBytes = 2 * channels;
    Put32(b, 4 * 8, frames * frameBytes); // end
    Put32(b, 4 * 9, frames);
    Put32(b, 4 * 10, frames);
    Put32(b, 4 * 11, rate);
    Put32(b, 68 + 0, 16);          // word 17: bits
    Put32(b, 68 + 8, channels);    // word 19
    Put32(b, 68 + 12, frameBytes); // word 20
    return b;
}

Bytes StoredCues(const std::vector<std::pair<uint32_t, std::string>> &cues) {
    Bytes b(4 + 36 * cues.size(), 0);
    Put32(b, 0, uint32_t(cues.size()));
    for (size_t i = 0; i < cues.size(); ++i) {
        Put32(b, 4 + 36 * i, cues[i].first);
        std::memcpy(b.data() + 8 + 36 * i, cues[i].second.data(), cues[i].second.size());
    }
    return b;
}

Bytes FileBytes(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// The sounds of the movie.
constexpr uint32_t kRateA = 22050, kFramesA = 15435; // 700 ms, mono, stored
constexpr uint32_t kCueA = 13230;                    // 600 ms
constexpr int kRateB = 16000, kFramesB = 2400;       // 150 ms, stereo, imported
constexpr int kRateC = 11025, kFramesC = 5513;       // linked, 8-bit stereo

struct SoundMovie : ::testing::Test {
    std::string folder, moviePath, importedPath, linkedPath;
    Bytes headerA, samplesA, cuesA;

    void SetUp() override {
        char dir[] = "/tmp/snv-sound-movie-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        importedPath = folder + "/imported.wav";
        linkedPath = folder + "/linked.wav";
        ASSERT_TRUE(WriteTestSound(importedPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRateB, 2, kFramesB));
        ASSERT_TRUE(WriteTestSound(linkedPath, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, kRateC, 2, kFramesC, {{2000, "one"}}));
        headerA = StoredHeader(kRateA, 1, kFramesA);
        samplesA = Encode16(TestTone(kFramesA, 1));
        cuesA = StoredCues({{kCueA, "cue"}});

        FixtureMovie m;
        m.tempo = 10;
        m.frames = 4;
        m.sprites.clear();
        m.members = {
            {1, kSoundType, "Stored", {}, kNoLoop, {{kTagCupt, cuesA}, {kTagSndH, headerA}, {kTagSndS, samplesA}}, ""},
            {2, kSoundType, "Imported", {}, kNoLoop, {{kTagEdiM, FileBytes(importedPath)}}, ""},
            {3, kSoundType, "Linked", {}, kNoLoop | kLinked, {}, linkedPath},
        };
        // Frame 2 waits for the stored sound's first cue point; frame 3
        // starts the imported sound.
        m.tempos = {{1, -10, 10}, {2, -1, 1}, {3, -10, 10}};
        m.sounds = {{1, 1, 4, 1, 1}, {2, 3, 4, 1, 2}};
        moviePath = folder + "/sounds.dir";
        ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(m)));
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
};

// ---- the members in the loaded movie ---------------------------------------------------------

struct LoadedMovie {
    TestHost host;
    HostMovie m;
    // "" when the player opened and the file loaded, else what failed.
    std::string Load(const std::string &path) {
        if (!m.Open(host.record.word)) return "the player did not open";
        return m.Load(path);
    }
    ~LoadedMovie() { m.Close(); }
    // The engine-wide reference of a member of the movie's cast 1.
    uint32_t Ref(uint16_t member) {
        int32_t cast = HostMovie::Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1);
        return uint32_t(cast) | uint32_t(member) << 16;
    }
    int64_t Prop(uint16_t member, int32_t property) {
        SnvMemberValue v{};
        if (!HostMovie::Export<decltype(&GetMemberProp)>(294)(m.movie, nullptr, Ref(member), property, &v)) return -1;
        return int64_t(v.word[0]);
    }
};

TEST_F(SoundMovie, StoredImportedAndLinkedSoundsAnswerTheirProperties) {
    LoadedMovie movie;
    ASSERT_EQ(movie.Load(moviePath), "");
    struct Row {
        uint16_t member;
        int64_t loop, duration, channels, rate, bits;
    };
    const Row rows[] = {
        {1, 0, int64_t(kFramesA) * 1000 / kRateA, 1, kRateA, 16},
        {2, 0, int64_t(kFramesB) * 1000 / kRateB, 2, kRateB, 16},
        {3, 0, int64_t(kFramesC) * 1000 / kRateC, 2, kRateC, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("member " + std::to_string(r.member));
        EXPECT_EQ(movie.Prop(r.member, 45), r.loop);
        EXPECT_EQ(movie.Prop(r.member, 46), r.duration);
        EXPECT_EQ(movie.Prop(r.member, 67), r.channels);
        EXPECT_EQ(movie.Prop(r.member, 68), r.rate);
        EXPECT_EQ(movie.Prop(r.member, 69), r.bits);
    }
    // The loop property is the inverse of the no-loop flag, and settable.
    SnvMemberValue on{};
    on.word[0] = 1;
    ASSERT_EQ(HostMovie::Export<decltype(&SetMemberProp)>(293)(movie.m.movie, nullptr, movie.Ref(1), 45, &on), 1);
    EXPECT_EQ(movie.Prop(1, 45), 1);
}

TEST_F(SoundMovie, CompressedSoundsAnswerTheDurationAndSampleSizeOfTheirDecodedSamples) {
    // An IMA ADPCM file: imported as ediM (decoded when loaded), linked, and
    // as the samples of a stored header that names a codec (converted by
    // the codec service when asked).
    const std::string adpcm = folder + "/adpcm.wav", aiffc = folder + "/ulaw.aiff";
    ASSERT_TRUE(WriteTestSound(adpcm, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1, 4000));
    ASSERT_TRUE(WriteTestSound(aiffc, SF_FORMAT_AIFF | SF_FORMAT_ULAW, 11025, 2, 2205));
    SF_INFO info{};
    SNDFILE *f = sf_open(adpcm.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    const int64_t adpcmMs = int64_t(info.frames) * 1000 / 8000;
    Bytes header = StoredHeader(8000, 1, 1); // one frame, says the stored header
    header[52] = 0x5A;                       // a codec class id: the samples are compressed
    Put32(header, 68, 4);                    // and 4 bits a sample
    FixtureMovie m;
    m.frames = 1;
    m.sprites.clear();
    m.members = {
        {1, kSoundType, "ADPCM import", {}, kNoLoop, {{kTagEdiM, FileBytes(adpcm)}}, ""},
        {2, kSoundType, "mu-law link", {}, kNoLoop | kLinked, {}, aiffc},
        {3, kSoundType, "Codec header", {}, kNoLoop, {{kTagSndH, header}, {kTagSndS, FileBytes(adpcm)}}, ""},
    };
    const std::string path = folder + "/compressed.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    LoadedMovie movie;
    ASSERT_EQ(movie.Load(path), "");
    const struct {
        uint16_t member;
        int64_t duration, rate, bits;
    } rows[] = {
        {1, adpcmMs, 8000, 16},
        {2, int64_t(2205) * 1000 / 11025, 11025, 16},
        {3, adpcmMs, 8000, 16},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE("member " + std::to_string(r.member));
        EXPECT_EQ(movie.Prop(r.member, 46), r.duration);
        EXPECT_EQ(movie.Prop(r.member, 68), r.rate);
        EXPECT_EQ(movie.Prop(r.member, 69), r.bits);
    }
}

TEST_F(SoundMovie, StoredChunksAreWrittenBackByteForByte) {
    LoadedMovie movie;
    ASSERT_EQ(movie.Load(moviePath), "");
    CastMember *member = GetMemberByMovieRef(movie.m.movie->record, 1u | 1u << 16);
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->type, int32_t(kSoundType));
    auto produce = [&](uint32_t tag, int32_t *count) {
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        MemberMessage msg = MakeMemberMessage(member, nullptr, kMemberOpProduceChunk);
        msg.arg[1] = reinterpret_cast<intptr_t>(s);
        msg.arg[2] = tag;
        msg.arg[3] = reinterpret_cast<intptr_t>(count);
        EXPECT_EQ(CallMemberProc(&msg), 1);
        KvlStreamClose(s);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        Bytes out(p, p + KvlGetHandleSize(h));
        KvlDisposeHandle(h);
        return out;
    };
    // Produced after a load on use, as a save would.
    ASSERT_EQ(movie.Prop(1, 68), kRateA);
    const std::pair<uint32_t, const Bytes *> chunks[] = {
        {kTagSndH, &headerA}, {kTagCupt, &cuesA}, {kTagSndS, &samplesA}};
    for (const auto &c : chunks) {
        int32_t count = -1;
        EXPECT_EQ(produce(c.first, &count), *c.second) << std::hex << c.first;
        EXPECT_EQ(count, int32_t(c.second->size()));
    }
    int32_t count = -1;
    EXPECT_TRUE(produce(kTagEdiM, &count).empty()) << "uncompressed samples give no ediM";
    EXPECT_EQ(count, 0);

    // The same bytes read into another member give the same media back.
    CastMember copy{};
    copy.type = int32_t(kSoundType);
    for (const auto &c : chunks) {
        KvlStream *s = KvlStreamOnBuffer(c.second->data(), c.second->size());
        MemberMessage msg = MakeMemberMessage(&copy, nullptr, kMemberOpTakeChunk);
        msg.arg[0] = 1;
        msg.arg[1] = reinterpret_cast<intptr_t>(s);
        msg.arg[2] = c.first;
        msg.arg[3] = intptr_t(c.second->size());
        EXPECT_EQ(CallMemberProc(&msg), 1);
        KvlStreamClose(s);
    }
    int32_t equal = 0;
    MemberMessage compare = MakeMemberMessage(member, nullptr, kMemberOpCompareMedia);
    compare.arg[0] = reinterpret_cast<intptr_t>(&copy);
    compare.arg[1] = reinterpret_cast<intptr_t>(&equal);
    ASSERT_EQ(CallMemberProc(&compare), 1);
    EXPECT_EQ(equal, 1);
    MemberMessage erase = MakeMemberMessage(&copy, nullptr, kMemberOpErase);
    CallMemberProc(&erase);
}

TEST_F(SoundMovie, HandlerMeasuresCopiesAndUnloadsAStoredSound) {
    LoadedMovie movie;
    ASSERT_EQ(movie.Load(moviePath), "");
    CastMember *member = GetMemberByMovieRef(movie.m.movie->record, 1u | 1u << 16);
    ASSERT_NE(member, nullptr);
    auto send = [&](CastMember *who, int32_t op, intptr_t a0 = 0, intptr_t a1 = 0) {
        MemberMessage msg = MakeMemberMessage(who, nullptr, op);
        msg.arg[0] = a0;
        msg.arg[1] = a1;
        return CallMemberProc(&msg);
    };
    // Unloaded, what it will take is the size of its chunks.
    MemberMessage unload = MakeMemberMessage(member, nullptr, kMemberOpUnload);
    ASSERT_EQ(CallMemberProc(&unload), 1);
    ASSERT_EQ(member->flags & kMemberLoaded, 0u);
    int64_t loaded = 0;
    ASSERT_EQ(send(member, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&loaded)), 1);
    EXPECT_EQ(loaded, int64_t(headerA.size() + samplesA.size() + cuesA.size()));
    int32_t kind = 0, tags = 0;
    send(member, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
    send(member, kMemberOpCountMediaTags, reinterpret_cast<intptr_t>(&tags));
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(tags, 5);

    ASSERT_EQ(movie.Prop(1, 46), int64_t(kFramesA) * 1000 / kRateA); // loads it
    EXPECT_NE(member->flags & kMemberLoaded, 0u);
    CastMember copy = *member;
    copy.attrs = nullptr;
    ASSERT_EQ(send(&copy, kMemberOpDuplicate), 1);
    SoundMedia *mine = SoundMediaOf(member), *theirs = SoundMediaOf(&copy);
    EXPECT_NE(mine->samples, theirs->samples) << "the copy has its own samples";
    int32_t equal = 0;
    ASSERT_EQ(
        send(member, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(&copy), reinterpret_cast<intptr_t>(&equal)), 1);
    EXPECT_EQ(equal, 1);

    ASSERT_EQ(send(member, kMemberOpUnload), 1);
    EXPECT_EQ(member->flags & kMemberLoaded, 0u);
    EXPECT_EQ(mine->samples, nullptr);
    EXPECT_EQ(mine->size, 0u);
    ASSERT_NE(theirs->samples, nullptr) << "the copy keeps its media";
    EXPECT_EQ(movie.Prop(1, 68), kRateA) << "loaded again on use";
    send(&copy, kMemberOpErase);
}

// ---- the movie played by snvplay ------------------------------------------------------------

std::string RunSnvplay(const std::string &args, int *status) { return SnvplayOutput(args, status, true); }

std::vector<int16_t> ReadWav(const std::string &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    std::vector<int16_t> out;
    if (f == nullptr) return out;
    out.resize(size_t(info->frames) * size_t(info->channels));
    sf_readf_short(f, out.data(), info->frames);
    sf_close(f);
    return out;
}

// The start time of each frame line of the trace, in order.
std::vector<std::pair<int, long>> TraceLines(const std::string &out) {
    std::vector<std::pair<int, long>> lines;
    std::regex line("frame ([0-9]+) at ([0-9]+) ms");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stoi((*it)[1]), std::stol((*it)[2])});
    return lines;
}

TEST_F(SoundMovie, FrameWaitsForTheCueAndTheWavHoldsBothSoundsAtTheirFrames) {
    const std::string wav = folder + "/out.wav";
    int status = -1;
    std::string out = RunSnvplay("'" + moviePath + "' --trace --wav '" + wav + "'", &status);
    ASSERT_EQ(status, 0) << out;
    auto lines = TraceLines(out);
    ASSERT_GE(lines.size(), 4u) << out;
    // Each frame's first line: frame 2 waits until the cue point at 600 ms
    // of the stored sound, which starts with frame 1.
    auto startOf = [&](int frame) {
        for (auto &l : lines)
            if (l.first == frame) return l.second;
        return -1L;
    };
    const long cueMs = long(kCueA) * 1000 / long(kRateA);
    EXPECT_EQ(startOf(1), 0);
    EXPECT_EQ(lines.back().first, 4);
    EXPECT_GE(startOf(3), cueMs);
    EXPECT_LE(startOf(3), cueMs + 1) << "the wait ends within a millisecond of the cue\n" << out;
    EXPECT_EQ(startOf(4), startOf(3) + 100);
    const long frame3 = startOf(3), frame4 = startOf(4);

    SF_INFO info;
    std::vector<int16_t> heard = ReadWav(wav, &info);
    ASSERT_EQ(info.samplerate, 44100);
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The run lasts until the last frame has been played.
    EXPECT_GE(size_t(info.frames), size_t((frame4 + 100) * 44100 / 1000));

    // The same sounds mixed independently: the stored one from the start,
    // the imported one from frame 3's time.
    std::vector<RefSound> sounds;
    sounds.push_back({TestTone(kFramesA, 1), 1, kRateA, 0});
    sounds.push_back({TestTone(kFramesB, 2), 2, uint32_t(kRateB), size_t(frame3) * 44100 / 1000});
    std::vector<int16_t> expected = ReferenceMix(sounds, size_t(info.frames));
    ASSERT_EQ(heard.size(), expected.size());
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        int d = std::abs(int(heard[i]) - int(expected[i]));
        if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, 1) << "at frame " << at / 2;

    // Played again, the same samples.
    const std::string again = folder + "/again.wav";
    RunSnvplay("'" + moviePath + "' --wav '" + again + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(FileBytes(again), FileBytes(wav));
}

TEST_F(SoundMovie, AWavFileThatCannotBeWrittenEndsTheRun) {
    int status = -1;
    std::string out = RunSnvplay("'" + moviePath + "' --wav '" + folder + "/no/such/folder/out.wav'", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot write the sound"), std::string::npos) << out;
}

} // namespace
