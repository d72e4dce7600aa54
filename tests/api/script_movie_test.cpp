// Movies whose scripts come from the file: the fixture writer gives the
// script members their texts, the engine compiles them and saves the movie
// with its compiled scripts (export 121), and the saved file is loaded again
// and played. What its movie script, frame script and sprite behaviour put
// must come out of `snvplay MOVIE --frames N`, in the order the messages
// arrive.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "api/compiled_movie.h"
#include "api/host_movie.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/snv-scriptmovie-XXXXXX";
        folder = mkdtemp(path);
    }
    return folder;
}

struct FolderCleanup : testing::Environment {
    void TearDown() override { std::system(("rm -rf '" + Folder() + "'").c_str()); }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

FixtureMember Script(uint16_t number, const std::string &name, uint8_t kind, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

// A movie of three frames: a movie script, a behaviour on sprite 1 over
// frames 1-2 and a frame script over frames 1-3, each putting what it gets.
FixtureMovie PuttingMovie() {
    FixtureMovie movie;
    movie.frames = 3;
    movie.channels = 1;
    movie.tempos = {{1, -10, 10}};
    movie.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        Script(10, "Movie", 3,
               "on prepareMovie\r  put \"prepareMovie\"\rend\ron startMovie\r  put \"startMovie\"\rend\r"
               "on stopMovie\r  put \"stopMovie\"\rend\r"),
        Script(11, "Sprite", 1,
               "property spriteNum\ron beginSprite me\r  put \"beginSprite \" & spriteNum\rend\r"
               "on endSprite me\r  put \"endSprite \" & spriteNum\rend\r"
               "on prepareFrame me\r  put \"prepareFrame\"\rend\ron enterFrame me\r  put \"enterFrame\"\rend\r"
               "on exitFrame me\r  put \"exitFrame\"\rend\r"),
        Script(12, "Frame", 1, "on enterFrame me\r  put \"frame enterFrame\"\rend\r"),
    };
    FixtureSprite s{1, 1, 2, 1, 1, 40, 20, 32, 32, 0};
    s.behaviours = {{1, 11}};
    movie.sprites = {s};
    movie.frameScripts = {{1, 3, {{1, 12}}}};
    return movie;
}

TEST(ScriptMovie, CompiledScriptsSavedAndLoadedAgainRunAsTheyDidBefore) {
    const std::string source = Folder() + "/putting.dir", compiled = Folder() + "/putting-compiled.dir";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(PuttingMovie())));
    ASSERT_TRUE(CompileAndSave(source, compiled, {10, 11, 12}));
    int status = -1;
    const std::string out = SnvplayOutput("--frames 3 '" + compiled + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "-- \"prepareMovie\"\n-- \"beginSprite 1\"\n-- \"prepareFrame\"\n-- \"startMovie\"\n"
                   "-- \"enterFrame\"\n-- \"frame enterFrame\"\n-- \"exitFrame\"\n"
                   "-- \"prepareFrame\"\n-- \"enterFrame\"\n-- \"frame enterFrame\"\n-- \"exitFrame\"\n"
                   "-- \"endSprite 1\"\n-- \"frame enterFrame\"\n-- \"stopMovie\"\n");
}

} // namespace

namespace {

// The 14-byte type record of a linked movie member: its rect, its flags
// (14, and 0x10 for "scripts run") and the stored word.
FixtureBytes LinkedRecord(int16_t right, int16_t bottom, uint32_t flags) {
    FixtureBytes b = {0,
                      0,
                      0,
                      0,
                      static_cast<uint8_t>(bottom >> 8),
                      static_cast<uint8_t>(bottom),
                      static_cast<uint8_t>(right >> 8),
                      static_cast<uint8_t>(right)};
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(flags >> s));
    b.push_back(0);
    b.push_back(0);
    return b;
}

TEST(ScriptMovie, ALinkedMoviesScriptsGetItsMessagesInOrderAndStopMovieWhenItsSpriteGoes) {
    // The child: four frames and a movie script that puts each message it gets.
    FixtureMovie child;
    child.frames = 4;
    child.channels = 1;
    child.stageRight = 40;
    child.stageBottom = 30;
    std::string text;
    for (const char *message : {"prepareMovie", "startMovie", "prepareFrame", "enterFrame", "exitFrame", "stopMovie"})
        text += std::string("on ") + message + "\r  put \"child " + message + "\"\rend\r";
    child.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, Script(10, "Movie", 3, text)};
    const std::string source = Folder() + "/child.dir", compiled = Folder() + "/child-compiled.dir";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(child)));
    ASSERT_TRUE(CompileAndSave(source, compiled, {10}));

    // The parent, without scripts of its own, shows it in sprite 1 over
    // frames 1-3 with its scripts on; frame 4 has no sprite.
    for (bool scripts : {true, false}) {
        SCOPED_TRACE(scripts ? "scripts on" : "scripts off");
        FixtureMovie parent;
        parent.frames = 4;
        parent.channels = 1;
        parent.tempos = {{1, -10, 10}};
        FixtureMember linked{2, 9, "Child", LinkedRecord(40, 30, scripts ? 14 | 0x10 : 14), 1};
        linked.linkedPath = compiled;
        parent.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, linked};
        FixtureSprite s{1, 1, 3, 1, 2, 60, 80, 30, 40, 0};
        s.type = 18;
        parent.sprites = {s};
        const std::string path = Folder() + (scripts ? "/linking.dir" : "/linking-quiet.dir");
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(parent)));
        int status = -1;
        const std::string out = SnvplayOutput("--frames 4 '" + path + "'", &status);
        EXPECT_EQ(status, 0);
        if (!scripts) {
            EXPECT_EQ(out, "") << "a linked movie whose scripts are off only steps";
            continue;
        }
        // The player's start (load, then play from frame 1) starts the
        // linked movie once: prepareMovie, prepareFrame, startMovie,
        // enterFrame; then one step (exitFrame, prepareFrame, enterFrame) for
        // each of the parent's frames 2 and 3, and stopMovie when the sprite
        // goes on frame 4. No stopMovie and no second start before that.
        const std::string step = "-- \"child exitFrame\"\n-- \"child prepareFrame\"\n-- \"child enterFrame\"\n";
        EXPECT_EQ(out, "-- \"child prepareMovie\"\n-- \"child prepareFrame\"\n-- \"child startMovie\"\n"
                       "-- \"child enterFrame\"\n" +
                           step + step + "-- \"child stopMovie\"\n");
    }
}

} // namespace

namespace {

// A movie's start through the ordinals, as a host makes it: the load (88),
// then play (96) and play from frame 1 (89) in either order, or play from
// frame 1 asked twice. Each sprite and linked movie starts once: sprite 1's
// behaviour (frames 1-2) gets beginSprite once and endSprite when its span
// ends, and the movie linked in sprite 2 (frames 1-3) gets prepareMovie and
// startMovie once and stopMovie when its sprite goes.
TEST(ScriptMovie, EachSpriteAndLinkedMovieStartsOnceWhateverOrderTheHostStartsTheMovieIn) {
    FixtureMovie child;
    child.frames = 2;
    child.channels = 1;
    child.stageRight = 40;
    child.stageBottom = 30;
    std::string text;
    for (const char *message : {"prepareMovie", "startMovie", "stopMovie"})
        text += std::string("on ") + message + "\r  put \"child " + message + "\"\rend\r";
    child.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, Script(10, "Movie", 3, text)};
    const std::string childSource = Folder() + "/started-child.dir", childCompiled = Folder() + "/started-child-c.dir";
    ASSERT_TRUE(WriteFixtureFile(childSource, FixtureMovieBytes(child)));
    ASSERT_TRUE(CompileAndSave(childSource, childCompiled, {10}));

    FixtureMovie parent;
    parent.frames = 4;
    parent.channels = 2;
    parent.tempos = {{1, -10, 10}};
    FixtureMember linked{2, 9, "Child", LinkedRecord(40, 30, 14 | 0x10), 1};
    linked.linkedPath = childCompiled;
    parent.members = {{1, 1, "Ball", FixtureBytes(23, 0)},
                      linked,
                      Script(11, "Sprite", 1,
                             "property spriteNum\ron beginSprite me\r  put \"beginSprite \" & spriteNum\rend\r"
                             "on endSprite me\r  put \"endSprite \" & spriteNum\rend\r")};
    FixtureSprite ball{1, 1, 2, 1, 1, 40, 20, 32, 32, 0};
    ball.behaviours = {{1, 11}};
    FixtureSprite movie{2, 1, 3, 1, 2, 60, 80, 30, 40, 0};
    movie.type = 18;
    parent.sprites = {ball, movie};
    const std::string source = Folder() + "/started.dir", compiled = Folder() + "/started-c.dir";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(parent)));
    ASSERT_TRUE(CompileAndSave(source, compiled, {11}));

    struct Start {
        const char *name;
        std::vector<uint32_t> exports; // after the load
    };
    const Start starts[] = {
        {"play from frame 1, then play", {89, 96}},
        {"play, then play from frame 1", {96, 89}},
        {"play from frame 1 twice, then play", {89, 89, 96}},
    };
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        TestHost host;
        HostMovie m;
        ASSERT_TRUE(m.Open(host.record.word));
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        SnvClockSimulate(1);
        ASSERT_EQ(m.Load(compiled), "");
        for (uint32_t ordinal : start.exports) {
            if (ordinal == 89) Export<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1);
            else Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
        }
        auto frame = Export<decltype(&ApiGetCurrentFrame)>(58);
        EXPECT_EQ(frame(m.movie, nullptr), 1);
        // Tick until frame 4 has been played through.
        auto tick = Export<decltype(&MovieInstanceTick)>(97);
        bool onFour = false;
        for (int32_t n = 0; n < 10000; ++n) {
            uint32_t wait = 0;
            if (tick(&m.instance, 0, &wait, nullptr, nullptr, 0) == 0) break;
            if (onFour && frame(m.movie, nullptr) != 4) break;
            onFour = frame(m.movie, nullptr) == 4;
            SnvClockAdvance(wait);
        }
        EXPECT_TRUE(onFour) << "frame 4 was reached";
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        EXPECT_EQ(out, "-- \"child prepareMovie\"\n-- \"child startMovie\"\n-- \"beginSprite 1\"\n-- \"endSprite 1\"\n"
                       "-- \"child stopMovie\"\n");
        m.Close();
        SnvClockSimulate(0);
    }
}

} // namespace

namespace {

// A stop (export 98) ends the behaviours of the movie and of the movies
// linked in its sprites: the child's sprite behaviour gets endSprite.
TEST(ScriptMovie, AStopEndsTheBehavioursOfALinkedMovieToo) {
    FixtureMovie child;
    child.frames = 3;
    child.channels = 1;
    child.stageRight = 40;
    child.stageBottom = 30;
    child.members = {{1, 1, "Ball", FixtureBytes(23, 0)},
                     Script(11, "Sprite", 1,
                            "property spriteNum\ron beginSprite me\r  put \"child beginSprite \" & spriteNum\rend\r"
                            "on endSprite me\r  put \"child endSprite \" & spriteNum\rend\r")};
    FixtureSprite ball{1, 1, 3, 1, 1, 20, 15, 8, 8, 0};
    ball.behaviours = {{1, 11}};
    child.sprites = {ball};
    const std::string childSource = Folder() + "/stopped-child.dir", childCompiled = Folder() + "/stopped-child-c.dir";
    ASSERT_TRUE(WriteFixtureFile(childSource, FixtureMovieBytes(child)));
    ASSERT_TRUE(CompileAndSave(childSource, childCompiled, {11}));

    FixtureMovie parent;
    parent.frames = 6;
    parent.channels = 1;
    parent.tempos = {{1, -10, 10}};
    FixtureMember linked{2, 9, "Child", LinkedRecord(40, 30, 14 | 0x10), 1};
    linked.linkedPath = childCompiled;
    parent.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, linked};
    FixtureSprite movie{1, 1, 6, 1, 2, 60, 80, 30, 40, 0};
    movie.type = 18;
    parent.sprites = {movie};
    const std::string path = Folder() + "/stopped.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(parent)));

    TestHost host;
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
    SnvClockSimulate(1);
    ASSERT_EQ(m.Load(path), "");
    Export<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1);
    Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
    auto frame = Export<decltype(&ApiGetCurrentFrame)>(58);
    for (int32_t n = 0; n < 1000 && frame(m.movie, nullptr) < 2; ++n) {
        uint32_t wait = 0;
        if (Export<decltype(&MovieInstanceTick)>(97)(&m.instance, 0, &wait, nullptr, nullptr, 0) == 0) break;
        SnvClockAdvance(wait);
    }
    ASSERT_EQ(frame(m.movie, nullptr), 2);
    auto output = [&host] {
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        return out;
    };
    EXPECT_EQ(output(), "-- \"child beginSprite 1\"\n");
    Export<decltype(&MovieInstanceStop)>(98)(&m.instance, 1);
    EXPECT_EQ(output(), "-- \"child beginSprite 1\"\n-- \"child endSprite 1\"\n");
    m.Close();
    SnvClockSimulate(0);
}

} // namespace

namespace {

// What snvplay makes of a movie whose scripts put, fail and set a global:
// the movie is written, its scripts compiled and saved, and the saved file
// played with the arguments. Standard output and error come together (the
// player flushes one before it writes the other).
std::string PlayCompiled(const std::string &name, const FixtureMovie &movie, const std::vector<uint16_t> &scripts,
                         const std::string &args, int *status) {
    const std::string source = Folder() + "/" + name + ".dir", compiled = Folder() + "/" + name + "-compiled.dir";
    EXPECT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(movie)));
    EXPECT_TRUE(CompileAndSave(source, compiled, scripts));
    return SnvplayOutput("'" + compiled + "' " + args, status, true);
}

// The three frames of the putting movie without its sprite; the frame
// script's enterFrame puts a word and then calls a handler that does not
// exist, on every frame.
FixtureMovie FailingMovie() {
    FixtureMovie movie = PuttingMovie();
    movie.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        Script(10, "Movie", 3, "global gSeen\ron startMovie\r  set gSeen = 7\rend\ron twice n\r  return n * 2\rend\r"),
        Script(12, "Frame", 1, "on enterFrame me\r  put \"enter\"\r  nosuch(3)\rend\r"),
    };
    movie.sprites = {};
    return movie;
}

TEST(ScriptMovie, ARuntimeErrorOfAFrameScriptIsOneLineAndPlayGoesOn) {
    int status = -1;
    const std::string out = PlayCompiled("failing", FailingMovie(), {10, 12}, "--frames 3", &status);
    EXPECT_EQ(status, 1) << "a script error is a failed run";
    const std::string path = Folder() + "/failing-compiled.dir";
    const std::string error = "snvplay: " + path +
                              ": runtime error 4: Handler not defined: #nosuch, in handler enterFrame, member 12 of "
                              "castLib 1 (\"Frame\"), line 3\n";
    EXPECT_EQ(out, "-- \"enter\"\n" + error + "-- \"enter\"\n" + error + "-- \"enter\"\n" + error);
}

TEST(ScriptMovie, TraceLinesComeBeforeTheirFramesMessages) {
    int status = -1;
    const std::string out = PlayCompiled("traced", PuttingMovie(), {10, 11, 12}, "--frames 3 --trace", &status);
    EXPECT_EQ(status, 0);
    // Tempo 10: a frame lasts 100 ms. Each frame's line is printed when the
    // frame becomes the current one, before its messages; endSprite goes to
    // the sprite while its last frame, 2, is still current. stopMovie comes
    // last, after no further frame line.
    EXPECT_EQ(out,
              "frame 1 at 0 ms\n-- \"prepareMovie\"\n-- \"beginSprite 1\"\n-- \"prepareFrame\"\n-- \"startMovie\"\n"
              "-- \"enterFrame\"\n-- \"frame enterFrame\"\n-- \"exitFrame\"\n"
              "frame 2 at 100 ms\n-- \"prepareFrame\"\n-- \"enterFrame\"\n-- \"frame enterFrame\"\n-- \"exitFrame\"\n"
              "-- \"endSprite 1\"\nframe 3 at 200 ms\n-- \"frame enterFrame\"\n-- \"stopMovie\"\n");
}

TEST(ScriptMovie, EvaluatedTextsRunInThePlayingMoviesMessageWindow) {
    struct Case {
        const char *args;
        const char *out; // after what the frames' scripts printed
        int status;
    } cases[] = {
        {"--eval 'put 1 + 1'", "-- 2\n", 0},
        {"--eval 'put twice(21)'", "-- 42\n", 0},
        {"--eval 'global gSeen\nput gSeen'", "-- 7\n", 0},
        {"--eval '1 + twice(4)'", "-- 9\n", 0},
        {"--eval 'put nosuch2()' --eval 'put 3'",
         "snvplay: runtime error 4: Handler not defined: #nosuch2, in --eval text 1:1\n-- 3\n", 1},
    };
    FixtureMovie movie = FailingMovie();
    movie.frameScripts = {}; // a movie that plays without errors of its own
    for (const Case &c : cases) {
        int status = -1;
        EXPECT_EQ(PlayCompiled("evaluated", movie, {10}, c.args, &status), c.out) << c.args;
        EXPECT_EQ(status, c.status) << c.args;
    }
    // With --frames the texts wait until the frames have played.
    int status = -1;
    movie.frameScripts = FailingMovie().frameScripts;
    const std::string out = PlayCompiled("evaluated-after", movie, {10, 12}, "--frames 2 --eval 'put 5'", &status);
    EXPECT_EQ(out.substr(out.size() - 5), "-- 5\n");
    EXPECT_EQ(out.find("-- 5\n"), out.size() - 5) << "the text ran before the frames ended:\n" << out;
    EXPECT_EQ(status, 1);
}

} // namespace
