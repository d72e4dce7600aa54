// A movie whose frame scripts walk its labels and go on to a second movie
// beside it: `go to frame "x"`, `play` and play done, `go to movie`. Its
// behaviour moves its sprite and swaps its member each frame. Played
// through snvplay, every frame written matches the stage computed here from
// what the scripts do, and the lines the scripts put come out in order.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "api/host_movie.h"
#include "api/snvplay_frames.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

constexpr int kWidth = 80, kHeight = 40;
constexpr Rgb kBlue{0, 0, 255}, kGreen{0, 160, 0}, kRed{255, 0, 0}, kYellow{255, 255, 0};

FixtureMember Script(uint16_t number, const std::string &name, uint8_t kind, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

// A 10 x 10 rectangle shape, filled or not.
FixtureBytes ShapeRecord(bool filled) {
    return FixtureBytes{0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 0, static_cast<uint8_t>(filled ? 1 : 0), 1, 0};
}

FixtureMovie StageOf(int frames, Rgb colour) {
    FixtureMovie m = RgbStageMovie(frames, kWidth, kHeight, colour, 1);
    m.tempos = {{1, -10, 10}};
    return m;
}

std::string FrameScript(const std::string &exit) {
    return "on enterFrame\r  put \"frame\" && the frame\rend\r"
           "on exitFrame\r  " +
           exit + "\rend\r";
}

// Frames 1-6 with labels "start" (1), "loopy" (4) and "sub" (6). Frame 1
// goes to "loopy", frame 4 plays "sub", whose play done comes back into
// frame 4's handler after its play and then to frame 5, which goes to the
// second movie.
FixtureMovie FirstMovie() {
    FixtureMovie m = StageOf(6, kBlue);
    m.members = {
        {3, 8, "Filled", ShapeRecord(true)},
        Script(4, "Mover", 1,
               "property spriteNum\r"
               "on beginSprite me\r  puppetSprite spriteNum, TRUE\rend\r"
               "on prepareFrame me\r"
               "  set the locH of sprite spriteNum to the locH of sprite spriteNum + 10\r"
               "  if the castNum of sprite spriteNum = 3 then\r"
               "    set the castNum of sprite spriteNum to 6\r"
               "  else\r"
               "    set the castNum of sprite spriteNum to 3\r"
               "  end if\r"
               "  put \"sprite\" && the locH of sprite spriteNum && the castNum of sprite spriteNum\r"
               "end\r"),
        {6, 8, "Outline", ShapeRecord(false)},
        Script(10, "Movie", 3,
               "on startMovie\r  put \"startMovie\" && the movieName\rend\r"
               "on stopMovie\r  put \"stopMovie\" && the movieName\rend\r"),
        Script(11, "Start", 1, FrameScript("go to frame \"loopy\"")),
        Script(12, "Passed", 1, FrameScript("nothing")),
        Script(13, "Loopy", 1, FrameScript("n = the frame\r  play frame \"sub\"\r  put \"back in\" && n")),
        Script(14, "Leave", 1, FrameScript("go to movie \"second.dir\"")),
        Script(15, "Sub", 1, FrameScript("play done\r  put \"not after play done\"")),
    };
    m.firstMember = 3;
    FixtureSprite s = FixtureShapeSprite(1, 1, 6, 1, 5, 15, 10, 10, 0, 255, 0, 0);
    s.member = 3;
    s.line = 2;
    s.behaviours = {{1, 4}};
    m.sprites = {s};
    m.frameScripts = {{1, 1, {{1, 11}}}, {2, 3, {{1, 12}}}, {4, 4, {{1, 13}}}, {5, 5, {{1, 14}}}, {6, 6, {{1, 15}}}};
    return m;
}

// Three frames on a green stage with a yellow square that stays.
FixtureMovie SecondMovie() {
    FixtureMovie m = StageOf(3, kGreen);
    m.members = {{1, 8, "Square", ShapeRecord(true)},
                 Script(10, "Movie", 3, "on startMovie\r  put \"startMovie\" && the movieName\rend\r"),
                 Script(11, "Frame", 1, "on enterFrame\r  put \"frame\" && the frame\rend\r")};
    FixtureSprite s = FixtureShapeSprite(1, 1, 3, 1, 50, 5, 10, 10, 0, 255, 255, 0);
    s.member = 1;
    m.sprites = {s};
    m.frameScripts = {{1, 3, {{1, 11}}}};
    return m;
}

// Loads the movie, gives it its labels, compiles its script members and
// saves it with them to `to`.
::testing::AssertionResult CompileAndSave(const FixtureMovie &fixture, const std::string &to,
                                          const std::vector<std::pair<int32_t, const char *>> &labels) {
    const std::string from = to + ".written";
    if (!WriteFixtureFile(from, FixtureMovieBytes(fixture))) return ::testing::AssertionFailure() << "not written";
    TestHost host;
    HostMovie m;
    if (!m.Open(host.record.word)) return ::testing::AssertionFailure() << "no movie instance";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (const std::string error = m.Load(from); !error.empty()) result = ::testing::AssertionFailure() << error;
    // The movie's cast is the used library whose first script compiles.
    std::vector<uint16_t> scripts;
    for (const FixtureMember &member : fixture.members)
        if (member.type == 11) scripts.push_back(member.number);
    auto compile = [&](int32_t lib, uint16_t member) {
        return Export<decltype(&CompileScriptMember)>(890)(m.stage,
                                                           static_cast<uint32_t>(lib) | uint32_t{member} << 16) == 1;
    };
    int32_t lib = 0;
    while (result && Export<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &lib) != 0 && lib > 0 &&
           !compile(lib, scripts[0])) {}
    if (result && lib <= 0) result = ::testing::AssertionFailure() << "no library holds the scripts";
    for (uint16_t member : scripts)
        if (result && !compile(lib, member))
            result = ::testing::AssertionFailure() << "member " << member << " did not compile";
    for (const auto &l : labels) {
        const int32_t n = result ? Export<decltype(&AddFrameLabel)>(609)(m.movie, nullptr, l.first) : 0;
        if (result && (n < 1 || Export<decltype(&SetFrameLabelText)>(608)(
                                    m.movie, nullptr, n, l.second, static_cast<int32_t>(std::strlen(l.second))) != 1))
            result = ::testing::AssertionFailure() << "label " << l.second;
    }
    FileSpec target = LocalFileSpec(to);
    if (result && Export<decltype(&ApiSaveMovie)>(121)(m.movie, &target, 1, 0) != 1)
        result = ::testing::AssertionFailure() << "not saved";
    m.Close();
    return result;
}

// The stage a frame shows: the colour, and 10 x 10 squares at their left
// edges (top 15 for the first movie's sprite, 5 for the second's), filled
// or as a one-pixel outline.
struct Square {
    int left, top;
    Rgb colour;
    bool filled;
};
Image Expected(Rgb stage, const std::vector<Square> &squares) {
    Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.pixels.assign(static_cast<size_t>(kWidth * kHeight), stage);
    for (const Square &s : squares)
        for (int y = s.top; y < s.top + 10; ++y)
            for (int x = s.left; x < s.left + 10; ++x) {
                const bool edge = x == s.left || x == s.left + 9 || y == s.top || y == s.top + 9;
                if (s.filled || edge) image.at(x, y) = s.colour;
            }
    return image;
}

TEST(NavigationMovie, FramesWalkTheLabelsAndGoOnToTheSecondMovie) {
    const std::string folder = ScratchFolder("snv-navmovie");
    ASSERT_TRUE(CompileAndSave(FirstMovie(), folder + "/first.dir", {{1, "start"}, {4, "loopy"}, {6, "sub"}}));
    ASSERT_TRUE(CompileAndSave(SecondMovie(), folder + "/second.dir", {}));
    const std::string frames = folder + "/frames";
    ASSERT_EQ(std::system(("mkdir -p '" + frames + "'").c_str()), 0);
    int status = -1;
    const std::string out = SnvplayOutput("--frames 9 --png '" + frames + "' '" + folder + "/first.dir'", &status);
    EXPECT_EQ(status, 0);
    // Frame by frame: what the behaviour's prepareFrame and the frame
    // script's enterFrame put, and the stage. The walk is 1, "loopy" (4),
    // "sub" (6), back to 5 by play done, then the second movie's three
    // frames; the sprite moves 10 pixels and changes member each frame.
    struct Shown {
        const char *lines;
        Image stage;
    };
    const Shown shown[] = {
        {"-- \"sprite 15 6\"\n-- \"startMovie first.dir\"\n-- \"frame 1\"\n", Expected(kBlue, {{15, 15, kRed, false}})},
        {"-- \"sprite 25 3\"\n-- \"frame 4\"\n", Expected(kBlue, {{25, 15, kRed, true}})},
        // play done resumes frame 4's exitFrame after its play, with its local.
        {"-- \"sprite 35 6\"\n-- \"frame 6\"\n-- \"back in 4\"\n", Expected(kBlue, {{35, 15, kRed, false}})},
        {"-- \"sprite 45 3\"\n-- \"frame 5\"\n-- \"stopMovie first.dir\"\n", Expected(kBlue, {{45, 15, kRed, true}})},
        {"-- \"startMovie second.dir\"\n-- \"frame 1\"\n", Expected(kGreen, {{50, 5, kYellow, true}})},
        {"-- \"frame 2\"\n", Expected(kGreen, {{50, 5, kYellow, true}})},
        {"-- \"frame 3\"\n", Expected(kGreen, {{50, 5, kYellow, true}})},
    };
    std::string lines;
    for (const Shown &s : shown) lines += s.lines;
    EXPECT_EQ(out, lines);
    for (size_t k = 0; k < std::size(shown); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04zu.png", k + 1);
        Image got;
        ASSERT_TRUE(ReadPng(frames + name, &got)) << name;
        ASSERT_EQ(got.width, kWidth) << name;
        ASSERT_EQ(got.height, kHeight) << name;
        Image want = shown[k].stage;
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!(got.at(x, y) == want.at(x, y)) && wrong++ < 3)
                    ADD_FAILURE() << name << " at " << x << "," << y << ": " << got.at(x, y).r << " " << got.at(x, y).g
                                  << " " << got.at(x, y).b;
        EXPECT_EQ(wrong, 0) << name;
    }
    // The movie ended with the second movie's last frame: nothing more was written.
    Image none;
    EXPECT_FALSE(ReadPng(frames + "/frame-0008.png", &none));
}

// A go to another movie from the message window: the movie switches once
// the text has run, and the next text runs in the movie playing now.
TEST(NavigationMovie, TheMessageWindowFollowsAGoToAnotherMovie) {
    const std::string folder = ScratchFolder("snv-navmovie");
    ASSERT_TRUE(CompileAndSave(FirstMovie(), folder + "/first.dir", {{1, "start"}, {4, "loopy"}, {6, "sub"}}));
    ASSERT_TRUE(CompileAndSave(SecondMovie(), folder + "/second.dir", {}));
    int status = -1;
    const std::string out = SnvplayOutput("'" + folder +
                                              "/first.dir' --frames 1 --eval 'put the movieName' "
                                              "--eval 'go to frame 2 of movie \"second.dir\"' "
                                              "--eval 'put the movieName && the frame && the lastFrame'",
                                          &status);
    EXPECT_EQ(status, 0);
    // The run holds on frame 1 once it is entered, before its exitFrame (whose
    // go would enter frame 4).
    EXPECT_EQ(out, "-- \"sprite 15 6\"\n-- \"startMovie first.dir\"\n-- \"frame 1\"\n"
                   "-- \"first.dir\"\n"
                   "-- \"stopMovie first.dir\"\n-- \"startMovie second.dir\"\n-- \"second.dir 2 3\"\n");
}

} // namespace
