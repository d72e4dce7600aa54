// The channels' sound objects come from the movie's `_soundAnnex` handler:
// it is called with the channel's number from 1 before every channel
// operation, and whatever it answers that is no object leaves the operation
// to the support layer's channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/host_movie.h"
#include "core/movie.h"
#include "platform/sound.h"
#include "score/sound_channels.h"
#include "sound/sound_fixture.h"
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
        bool made = HostMovie::Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, ref, 11, nullptr, 0, nullptr, 0,
                                                                      0) == 1;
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

} // namespace
