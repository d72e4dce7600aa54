// The channels' sound objects come from the movie's `_soundAnnex` handler:
// it is called with the channel's number from 1 before every channel
// operation, and whatever it answers that is no object leaves the operation
// to the support layer's channel. When it answers an object, the operation
// is sent to that object's handler of the same name, and the questions take
// the handler's answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/movie.h"
#include "score/sound_channels.h"

#include "api/host_movie.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "sound/sound_fixture.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

struct SoundAnnex : ::testing::Test {
    TestHost host;
    HostMovie m;
    void SetUp() override {
        ASSERT_TRUE(m.Open(host.record.word));
        KvlSoundReset();
    }
    void TearDown() override {
        m.Close();
        KvlSoundReset();
    }
    // Script texts end their lines with a return.
    bool MovieScript(uint16_t member, std::string text, int32_t kind = 3, const char *name = nullptr) {
        for (char &c : text)
            if (c == '\n') c = '\r';
        uint32_t ref = 1u | uint32_t(member) << 16;
        SnvMemberValue value{};
        bool made = HostMovie::Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, ref, 11, nullptr, 0, nullptr,
                                                                       0, 0) == 1;
        value.word[0] = reinterpret_cast<SnvWord>(text.data());
        value.word[1] = text.size();
        made = made && HostMovie::Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ref, 37, &value) == 1;
        if (name != nullptr) {
            value = SnvMemberValue{};
            value.word[0] = reinterpret_cast<SnvWord>(name);
            value.word[1] = std::strlen(name);
            made = made && HostMovie::Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ref, 1, &value) == 1;
        }
        value = SnvMemberValue{};
        value.word[0] = static_cast<SnvWord>(kind);
        made = made && HostMovie::Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ref, 33, &value) == 1;
        return made && HostMovie::Export<decltype(&CompileScriptMember)>(890)(m.stage, ref) == 1;
    }
    // The channels the handler was asked for since the last look, as it printed them.
    std::string Printed() {
        std::string text, out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) text += c.text;
        host.Clear();
        for (size_t at = text.find("asked "); at != std::string::npos; at = text.find("asked ", at + 1))
            out += text.substr(at + 6, 1) + ";";
        return out;
    }
    // A sound in channel n (0-7) of the support layer, owned by the movie.
    void PlayInLayer(int32_t channel) {
        KvlSoundHeader h;
        KvlSoundHeaderMake(&h, 22050, 1, 16, 22050);
        std::vector<uint8_t> bytes = Encode16(TestTone(22050, 1));
        ASSERT_TRUE(KvlSoundPlay(channel, h, bytes.data(), bytes.size()));
        ASSERT_EQ(ResumeSoundChannelPlay(m.movie->record, channel), 1);
    }
};

TEST_F(SoundAnnex, WithoutTheHandlerTheLayersChannelsAnswer) {
    ASSERT_TRUE(MovieScript(1, "on other\n  put \"other\"\nend\n"));
    PlayInLayer(2);
    EXPECT_EQ(SoundChannelIsBusy(m.movie->record, 2), 1);
    EXPECT_EQ(SoundChannelPause(m.movie->record, 2), 1);
    EXPECT_EQ(SoundChannelIsPaused(m.movie->record, 2), 1);
    EXPECT_EQ(Printed(), "");
}

TEST_F(SoundAnnex, TheHandlerIsAskedForEachOperationWithTheChannelFromOne) {
    ASSERT_TRUE(MovieScript(1, "on _soundAnnex n\n  put \"asked\" && n\n  return n\nend\n"));
    PlayInLayer(2);
    Printed();
    // The handler answers a number, not an object: the layer's channel answers.
    EXPECT_EQ(SoundChannelIsBusy(m.movie->record, 2), 1);
    EXPECT_EQ(Printed(), "3;");
    EXPECT_EQ(SoundChannelStop(m.movie->record, 2), 1);
    EXPECT_EQ(SoundChannelIsBusy(m.movie->record, 2), 0);
    EXPECT_EQ(Printed(), "3;3;");
    // Cue-point questions ask the object of the channel the complement names.
    EXPECT_EQ(SoundChannelMostRecentCuePoint(m.movie->record, ~4), 1);
    EXPECT_EQ(Printed(), "5;");
    EXPECT_EQ(SoundChannelMostRecentCuePoint(m.movie->record, 4), 1);
    EXPECT_EQ(Printed(), "") << "a channel of 0 and up goes to the layer at once";
}

// ---- an object of the movie's own scripts -----------------------------------------------------

// The sound object is the instance of a behaviour on sprite 1: its
// beginSprite keeps `me` in a global that the movie's `_soundAnnex` hands
// out. Each of its handlers puts its name, the channel `_soundAnnex` was
// last asked for and its argument, and keeps a little state, so that the
// questions' answers show the calls before them reached the same object.
const char kSoundObject[] =
    "property spriteNum, busy, paused, cue\r"
    "global gSound, gAsked\r"
    "on beginSprite me\r  busy = 0\r  paused = 0\r  cue = 0\r  gSound = me\rend\r"
    "on Play me, m\r  busy = 1\r  if voidp(m) then\r    put \"Play\" && gAsked\r  else\r"
    "    put \"Play\" && gAsked && (m mod 65536) && (m / 65536)\r  end if\rend\r"
    "on Pause me\r  put \"Pause\" && gAsked\r  paused = 1\rend\r"
    "on IsPaused me\r  put \"IsPaused\" && gAsked\r  return paused\rend\r"
    "on Suspend me\r  put \"Suspend\" && gAsked\r  paused = 2\rend\r"
    "on Resume me\r  put \"Resume\" && gAsked\r  paused = 0\r  return 0\rend\r"
    "on IsBusy me\r  put \"IsBusy\" && gAsked\r  return busy\rend\r"
    "on BreakLoop me\r  put \"BreakLoop\" && gAsked\rend\r"
    "on Stop me\r  put \"Stop\" && gAsked\r  busy = 0\r  return 0\rend\r"
    "on mostRecentCuePoint me\r  put \"mostRecentCuePoint\" && gAsked\r  return cue + 40\rend\r"
    "on IsPastCuePoint me, n\r  put \"IsPastCuePoint\" && gAsked && n\r  cue = n\r  return n > 2\rend\r";

const char kAnnexHandler[] = "global gSound, gAsked\r"
                             "on _soundAnnex n\r  gAsked = n\r  return gSound\rend\r";

constexpr uint32_t kScriptType = 11, kShapeSprite = 2, kSoundType = 6;
constexpr uint8_t kScoreScript = 1, kMovieScript = 3;
constexpr uint16_t kAnnexMember = 10, kObjectMember = 11, kSoundMember = 5;

FixtureMember ScriptMember(uint16_t number, const char *name, uint8_t kind, const char *text) {
    FixtureMember m{number, kScriptType, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

struct SoundObjectMovie : ::testing::Test {
    TestHost host;
    HostMovie m;
    std::string folder;
    MovieRecord *record = nullptr;

    void SetUp() override {
        char dir[] = "/tmp/snv-sound-object-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        const std::string wav = folder + "/tone.wav", path = folder + "/objects.dir";
        ASSERT_TRUE(WriteTestSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 1102));
        FixtureBytes wavBytes;
        if (FILE *f = std::fopen(wav.c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) wavBytes.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        ASSERT_FALSE(wavBytes.empty());
        FixtureMovie movie;
        movie.frames = 2;
        movie.channels = 1;
        movie.members = {
            {kSoundMember, kSoundType, "Tone", {}, 0, {{FixtureTag('e', 'd', 'i', 'M'), wavBytes}}, ""},
            ScriptMember(kAnnexMember, "Annex", kMovieScript, kAnnexHandler),
            ScriptMember(kObjectMember, "Sound object", kScoreScript, kSoundObject),
        };
        FixtureSprite sprite{1, 1, 2, 0, 0, 40, 20, 32, 32, 0};
        sprite.type = kShapeSprite; // a rectangle: no member
        sprite.behaviours = {{1, kObjectMember}};
        movie.sprites = {sprite};
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));

        KvlTestClockOn(0);
        KvlSoundReset();
        ASSERT_TRUE(m.Open(host.record.word));
        ASSERT_EQ(m.Load(path), "");
        record = m.movie->record;
        for (uint16_t member : {kAnnexMember, kObjectMember})
            ASSERT_EQ(HostMovie::Export<decltype(&CompileScriptMember)>(890)(m.stage, Ref(member)), 1) << member;
        HostMovie::Export<decltype(&MovieInstancePreload)>(90)(&m.instance, nullptr, nullptr, 0);
        ASSERT_EQ(HostMovie::Export<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1), 1);
        host.Clear();
    }
    void TearDown() override {
        m.Close();
        KvlSoundReset();
        KvlTestClockOff();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    uint32_t Ref(uint16_t member) {
        const int32_t cast = HostMovie::Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1);
        return uint32_t(cast) | uint32_t(member) << 16;
    }
    // What the object's handlers put since the last look.
    std::vector<std::string> Said() {
        std::string text;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) text += c.text;
        host.Clear();
        // Each put is a line: "-- " and the text in quotes.
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind("-- \"", 0) == 0 && line.size() >= 5 && line.back() == '"')
                line = line.substr(4, line.size() - 5);
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }
};

TEST_F(SoundObjectMovie, EveryChannelOperationReachesTheObjectAndItsAnswersComeBack) {
    struct Row {
        const char *what;
        std::function<int32_t()> op;
        int32_t answer;
        std::vector<std::string> said;
    };
    MovieRecord *r = record;
    const Row rows[] = {
        {"busy before a play", [&] { return SoundChannelIsBusy(r, 2); }, 0, {"IsBusy 3"}},
        {"a member played in channel 4 (from 1)",
         [&] { return HostMovie::Export<decltype(&ApiPlaySoundChannel)>(376)(m.movie, Ref(kSoundMember), 4); },
         1,
         {"Play 4 5 1"}},
        {"busy after the play", [&] { return SoundChannelIsBusy(r, 3); }, 1, {"IsBusy 4"}},
        {"resume play", [&] { return ResumeSoundChannelPlay(r, 3); }, 1, {"Play 4"}},
        {"pause", [&] { return SoundChannelPause(r, 3); }, 1, {"Pause 4"}},
        {"paused", [&] { return SoundChannelIsPaused(r, 3); }, 1, {"IsPaused 4"}},
        {"suspend", [&] { return SoundChannelSuspend(r, 6); }, 1, {"Suspend 7"}},
        {"suspended", [&] { return SoundChannelIsPaused(r, 6); }, 2, {"IsPaused 7"}},
        {"resume: its handler's 0 is no failure", [&] { return SoundChannelResume(r, 0); }, 1, {"Resume 1"}},
        {"not paused", [&] { return SoundChannelIsPaused(r, 0); }, 0, {"IsPaused 1"}},
        {"break the loop", [&] { return SoundChannelBreakLoop(r, 1); }, 1, {"BreakLoop 2"}},
        {"past cue 5 of channel 8",
         [&] { return SoundChannelIsPastCuePoint(r, ~7, 5, nullptr); },
         1,
         {"IsPastCuePoint 8 5"}},
        {"past cue 2", [&] { return SoundChannelIsPastCuePoint(r, ~7, 2, nullptr); }, 0, {"IsPastCuePoint 8 2"}},
        {"the most recent cue point",
         [&] { return SoundChannelMostRecentCuePoint(r, ~0); },
         42,
         {"mostRecentCuePoint 1"}},
        {"stop: its handler's 0 is no failure", [&] { return SoundChannelStop(r, 3); }, 1, {"Stop 4"}},
        {"busy after the stop", [&] { return SoundChannelIsBusy(r, 3); }, 0, {"IsBusy 4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.op(), row.answer);
        EXPECT_EQ(Said(), row.said);
    }
    // The object played the member: the layer's channels stayed silent.
    for (int32_t channel = 0; channel < 8; ++channel) EXPECT_EQ(KvlSoundIsBusy(channel), 0) << channel;
}

} // namespace
