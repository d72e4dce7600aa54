// A movie whose own frame script, compiled and saved with the movie, sets
// the stage colour, starts a sound with puppetSound and reads the timer as
// the movie plays under the simulated clock: the lines it puts, the stage
// colour the movie keeps and the sound the channel plays.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sound.h"
#include "sound/sound_fixture.h"
#include "tests/player/player_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A stored sound header of 16-bit mono samples (the layout the sound member reads).
Bytes StoredHeader(uint32_t rate, uint32_t frames) {
    Bytes b(100, 0);
    Put32(b, 4 * 8, frames * 2);
    Put32(b, 4 * 9, frames);
    Put32(b, 4 * 10, frames);
    Put32(b, 4 * 11, rate);
    Put32(b, 68 + 0, 16);
    Put32(b, 68 + 8, 1);
    Put32(b, 68 + 12, 2);
    return b;
}

const char *const kFrameScript = "on enterFrame\r"
                                 "  if the frame = 1 then\r"
                                 "    startTimer\r"
                                 "    set the stageColor to 35\r"
                                 "    puppetSound 1, \"Beep\"\r"
                                 "  end if\r"
                                 "  put the frame && the stageColor && the timer && soundBusy(1)\r"
                                 "end\r";

std::string WriteMovie(const std::string &path) {
    FixtureMovie movie;
    movie.frames = 3;
    movie.channels = 1;
    movie.tempos = {{1, -10, 10}};
    movie.sprites.clear();
    constexpr uint32_t kRate = 22050, kFrames = 22050; // one second
    movie.members = {
        {1,
         6,
         "Beep",
         {},
         0x10,
         {{FixtureTag('s', 'n', 'd', 'H'), StoredHeader(kRate, kFrames)},
          {FixtureTag('s', 'n', 'd', 'S'), Encode16(TestTone(kFrames, 1))}},
         ""},
        {11, 11, "Frame", FixtureBytes{0, 1}},
    };
    movie.members.back().text = kFrameScript;
    movie.frameScripts = {{1, 3, {{1, 11}}}};
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    return path;
}

// Loads the written movie, compiles its frame script and saves the movie
// with the compiled script to `to`.
::testing::AssertionResult CompileAndSave(const std::string &from, const std::string &to) {
    PlayerMovie m;
    ::testing::AssertionResult opened = m.Open(from);
    if (!opened) return opened;
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    int32_t lib = 0;
    bool compiled = false;
    while (!compiled && PlayerMovie::Export<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &lib) != 0 && lib > 0)
        compiled = PlayerMovie::Export<decltype(&CompileScriptMember)>(890)(stage, static_cast<uint32_t>(lib) |
                                                                                       11u << 16) == 1;
    FileSpec target = LocalFileSpec(to);
    bool saved = compiled && PlayerMovie::Export<decltype(&ApiSaveMovie)>(121)(m.movie, &target, 0, 0) == 1;
    m.Close();
    if (!compiled) return ::testing::AssertionFailure() << "the frame script did not compile";
    if (!saved) return ::testing::AssertionFailure() << "the movie was not saved";
    return ::testing::AssertionSuccess();
}

TEST(FrameScriptMovie, SetsTheStageColourStartsASoundAndReadsTheTimer) {
    const std::string source = WriteMovie(PlayerTestFolder() + "/framescript.dir");
    const std::string compiled = PlayerTestFolder() + "/framescript-compiled.dir";
    ASSERT_TRUE(CompileAndSave(source, compiled));

    KvlTestClockOn(0);
    PlayerMovie m;
    ASSERT_TRUE(m.Open(compiled));
    m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
    // As a host starts a movie: its members read ahead, frame 1 with
    // prepareMovie and startMovie, then play.
    m.Clear();
    PlayerMovie::Export<decltype(&MovieInstancePreload)>(90)(&m.instance, nullptr, nullptr, 0);
    PlayerMovie::Export<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1);
    PlayerMovie::Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
    for (int32_t turn = 0; turn < 200 && m.Output().size() < 60; ++turn) {
        uint32_t wait = 0;
        int32_t r = PlayerMovie::Export<decltype(&MovieInstanceTick)>(97)(&m.instance, 0, &wait, nullptr, nullptr, 0);
        if (r == 0) break;
        KvlTestClockAdvance(wait > 0 ? wait : 1);
    }
    // At ten frames a second each frame lasts six ticks; the sound of frame 1 plays on.
    EXPECT_EQ(m.Output(), "-- \"1 35 0 1\"\n-- \"2 35 6 1\"\n-- \"3 35 12 1\"\n");
    EXPECT_TRUE(m.errors.empty());
    uint8_t colour[4] = {9, 9, 9, 9};
    PlayerMovie::Export<decltype(&ApiGetStageColor)>(251)(m.movie, colour);
    EXPECT_EQ(colour[0], 35);
    EXPECT_EQ(colour[3], 0) << "a palette index";
    m.Close();
    KvlTestClockOff();
}

// A go made in exitFrame enters its frame before the rest of the handler
// runs: the target's prepareFrame and enterFrame come before the line the
// handler puts after the go, and the frames after it follow as usual. In
// the second row the enterFrame 4 that the go sends plays frame 6, which
// moves the playhead on to 6 by the time the handler goes on; its play
// done returns to frame 4, not past it, as the exitFrame mark is off while
// that enterFrame runs.
TEST(FrameScriptMovie, AGoInExitFrameEntersItsFrameBeforeTheHandlerGoesOn) {
    struct Row {
        const char *what;
        const char *enterFrame4; // what frame 4's enterFrame does beside putting the frame
        const char *expected;
    } rows[] = {
        {"a go", "",
         "-- \"prepareFrame 1\"\n-- \"enterFrame 1\"\n-- \"prepareFrame 2\"\n-- \"enterFrame 2\"\n"
         "-- \"prepareFrame 4\"\n-- \"enterFrame 4\"\n-- \"after go 4\"\n"
         "-- \"prepareFrame 5\"\n-- \"enterFrame 5\"\n"},
        {"a play from the frame entered", "  if voidP(played) then\r    set played = 1\r    play frame 6\r  end if\r",
         "-- \"prepareFrame 1\"\n-- \"enterFrame 1\"\n-- \"prepareFrame 2\"\n-- \"enterFrame 2\"\n"
         "-- \"prepareFrame 4\"\n-- \"enterFrame 4\"\n-- \"after go 6\"\n-- \"sub 6\"\n"
         "-- \"prepareFrame 4\"\n-- \"enterFrame 4\"\n-- \"prepareFrame 5\"\n-- \"enterFrame 5\"\n"},
    };
    for (const Row &row : rows) {
        FixtureMovie movie;
        movie.frames = 6;
        movie.channels = 1;
        movie.tempos = {{1, -10, 10}};
        movie.sprites.clear();
        movie.members = {{11, 11, "Frame", FixtureBytes{0, 1}}, {12, 11, "Sub", FixtureBytes{0, 1}}};
        movie.members[0].text = std::string("on prepareFrame\r  put \"prepareFrame\" && the frame\rend\r"
                                            "on enterFrame\r  global played\r  put \"enterFrame\" && the frame\r"
                                            "  if the frame = 4 then\r") +
                                row.enterFrame4 +
                                "  end if\rend\r"
                                "on exitFrame\r  if the frame = 2 then\r    go to frame 4\r"
                                "    put \"after go\" && the frame\r  end if\rend\r";
        movie.members[1].text = "on enterFrame\r  put \"sub\" && the frame\r  play done\rend\r";
        movie.frameScripts = {{1, 5, {{1, 11}}}, {6, 6, {{1, 12}}}};
        const std::string path = PlayerTestFolder() + "/goinexit.dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));

        KvlTestClockOn(0);
        PlayerMovie m;
        ASSERT_TRUE(m.Open(path));
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
        int32_t lib = 0;
        bool compiled = false;
        while (!compiled && PlayerMovie::Export<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &lib) != 0 && lib > 0)
            compiled = PlayerMovie::Export<decltype(&CompileScriptMember)>(890)(stage, static_cast<uint32_t>(lib) |
                                                                                           11u << 16) == 1;
        ASSERT_TRUE(compiled) << row.what;
        ASSERT_EQ(
            PlayerMovie::Export<decltype(&CompileScriptMember)>(890)(stage, static_cast<uint32_t>(lib) | 12u << 16), 1);
        m.Clear();
        PlayerMovie::Export<decltype(&MovieInstancePreload)>(90)(&m.instance, nullptr, nullptr, 0);
        PlayerMovie::Export<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1);
        PlayerMovie::Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
        for (int32_t turn = 0; turn < 400 && m.Output().find("enterFrame 5") == std::string::npos; ++turn) {
            uint32_t wait = 0;
            if (PlayerMovie::Export<decltype(&MovieInstanceTick)>(97)(&m.instance, 0, &wait, nullptr, nullptr, 0) == 0)
                break;
            KvlTestClockAdvance(wait > 0 ? wait : 1);
        }
        EXPECT_EQ(m.Output().substr(0, std::string(row.expected).size()), row.expected) << row.what << "\n"
                                                                                        << m.Output();
        EXPECT_TRUE(m.errors.empty()) << row.what;
        m.Close();
        KvlTestClockOff();
    }
}

} // namespace
