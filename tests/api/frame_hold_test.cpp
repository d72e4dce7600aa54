// Stopping on a frame once it has been drawn: the hold of export 4141 as a
// host drives it tick by tick, and snvplay --frames N with --eval and --png,
// whose texts run on frame N before its end and whose last PNG is written
// after them.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/movie.h"
#include "score/score_player.h"

#include "snvapi.h"
#include "snvplay_frames.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"
#include "support/snvplay_run.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

std::string Folder() { return ScratchFolder("snv-hold"); }

std::string WriteMovie(const std::string &name, const FixtureMovie &m) {
    std::string path = Folder() + "/" + name;
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    return path;
}

const Rgb kStage{30, 60, 90}, kRed{200, 20, 10};
constexpr int kStageW = 64, kStageH = 48;

// Three frames; channel 1 holds a red 10 x 8 rectangle at (4, 6) throughout.
FixtureMovie OneSpriteMovie() {
    FixtureMovie m = RgbStageMovie(3, kStageW, kStageH, kStage, 4);
    FixtureSprite s{1, 1, 3, 1, 1, 6, 4, 8, 10, 0};
    s.type = 2;
    s.fore = static_cast<uint8_t>(kRed.r);
    s.foreGreen = static_cast<uint8_t>(kRed.g);
    s.foreBlue = static_cast<uint8_t>(kRed.b);
    s.back = s.backGreen = s.backBlue = 255;
    s.flags = 0x30;
    m.sprites.push_back(s);
    return m;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct Session {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    bool up = false;
    bool Open(const std::string &path) {
        HostRecord record{};
        if (Export<decltype(&InitPlayer)>(80)(&player, nullptr, record.word) != 1) return false;
        if (Export<decltype(&OpenSession)>(82)(&session, &player, 0) != 1) return false;
        if (Export<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return false;
        up = true;
        int32_t code = 0;
        char text[256];
        return LoadLocalMovie(&instance, path, 0, &code, text, sizeof text) == 1;
    }
    int32_t Frame() {
        return Export<decltype(&ApiGetCurrentFrame)>(58)(
            reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]), nullptr);
    }
    // Ticks as a host does, the simulated clock moved on by each wait.
    void Tick(int times) {
        for (int i = 0; i < times; ++i) {
            uint32_t wait = 0;
            int32_t code = 0;
            char text[256];
            if (Export<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, &code, text, sizeof text) == 0) return;
            SnvClockAdvance(wait > 0 ? wait : 1);
        }
    }
    ~Session() {
        if (up) Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
    }
};

TEST(FrameHold, AHeldMovieStaysOnTheEnteredFrameUntilLetGo) {
    const std::string path = WriteMovie("held.dir", OneSpriteMovie());
    SnvClockSimulate(1);
    {
        Session s;
        ASSERT_TRUE(s.Open(path));
        auto entered = Export<decltype(&MovieInstanceFramesEntered)>(4141);
        EXPECT_EQ(entered(&s.instance, 2), 0);
        Export<decltype(&MovieInstancePlaySync)>(89)(&s.instance, 1);
        Export<decltype(&MovieInstancePlay)>(96)(&s.instance);
        // Far more ticks than two frames at tempo 30 take: the movie waits on frame 2.
        s.Tick(200);
        EXPECT_EQ(entered(&s.instance, 2), 2);
        EXPECT_EQ(s.Frame(), 2);
        // Let go, it goes on to its last frame and ends there.
        EXPECT_EQ(entered(&s.instance, 0), 2);
        s.Tick(200);
        EXPECT_EQ(entered(&s.instance, 0), 3);
        EXPECT_EQ(s.Frame(), 3);
    }
    SnvClockSimulate(0);
    MovieInstance none{};
    EXPECT_EQ(Export<decltype(&MovieInstanceFramesEntered)>(4141)(&none, 1), 0);
    EXPECT_EQ(Export<decltype(&MovieInstanceFramesEntered)>(4141)(nullptr, 1), 0);
}

// Held, the frame never ends, even on a step whose frame steps have not
// reached their end: a wait the player takes up again (as a sound wait cut
// short by a script is) puts its steps back before the effects.
TEST(FrameHold, AHeldFrameWithStepsLeftStaysHeld) {
    const std::string path = WriteMovie("steps-left.dir", OneSpriteMovie());
    SnvClockSimulate(1);
    {
        Session s;
        ASSERT_TRUE(s.Open(path));
        auto entered = Export<decltype(&MovieInstanceFramesEntered)>(4141);
        entered(&s.instance, 2);
        Export<decltype(&MovieInstancePlaySync)>(89)(&s.instance, 1);
        Export<decltype(&MovieInstancePlay)>(96)(&s.instance);
        s.Tick(200);
        ASSERT_EQ(s.Frame(), 2);
        ScorePlayer *player = reinterpret_cast<EngineMovie *>(s.instance.word[MI_ENGINE_MOVIE])->record->player;
        ASSERT_NE(player, nullptr);
        player->stepState = 1;
        s.Tick(200);
        EXPECT_EQ(s.Frame(), 2);
        EXPECT_EQ(entered(&s.instance, 2), 2);
        entered(&s.instance, 0);
        s.Tick(200);
        EXPECT_EQ(s.Frame(), 3);
    }
    SnvClockSimulate(0);
}

TEST(FrameHold, SnvplayAsksTheFrameItStoppedOn) {
    const std::string path = WriteMovie("three.dir", OneSpriteMovie());
    struct Case {
        const char *args;
        const char *out;
    } cases[] = {
        {" --frames 1 --eval 'put the frame'", "-- 1\n"},
        {" --frames 2 --eval 'put the frame'", "-- 2\n"},
        {" --frames 3 --eval 'put the frame'", "-- 3\n"},
        // More frames than the movie has: it ends on its last.
        {" --frames 9 --eval 'put the frame'", "-- 3\n"},
        // No --frames: the texts run before the first frame is entered.
        {" --eval 'put the frame'", "-- 1\n"},
        {" --frames 2 --trace --eval 'put the frame'", "frame 1 at 0 ms\nframe 2 at 33 ms\n-- 2\n"},
        {" --frames 2 --eval 'go to frame 3' --eval 'put the frame'", "-- 3\n"},
        // The movie's scripts are told the host kind snvplay runs as.
        {" --frames 1 --eval 'put the runMode'", "-- \"Player\"\n"},
        {" --host-kind Author --frames 1 --eval 'put the runMode'", "-- \"Author\"\n"},
    };
    for (const Case &c : cases) {
        int status = -1;
        EXPECT_EQ(SnvplayOutput(path + c.args, &status), c.out) << c.args;
        EXPECT_EQ(status, 0) << c.args;
    }
}

// The red rectangle's left column and the stage colour beside it, in row 9.
Rgb PixelAt(const std::string &file, int x) {
    Image img;
    EXPECT_TRUE(ReadPng(file, &img)) << file;
    return img.width > x ? img.at(x, 9) : Rgb{-1, -1, -1};
}

TEST(FrameHold, TheLastPngIsWrittenAfterTheTexts) {
    const std::string path = WriteMovie("moved.dir", OneSpriteMovie());
    const std::string dir = Folder() + "/moved";
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(
        RunSnvplay(path + " --frames 1 --eval 'set the locH of sprite 1 to 40' --eval 'updateStage' --png " + dir), 0);
    EXPECT_EQ(PixelAt(dir + "/frame-0001.png", 4), kStage);
    EXPECT_EQ(PixelAt(dir + "/frame-0001.png", 40), kRed);
    EXPECT_EQ(PixelAt(dir + "/frame-0001.png", 49), kRed);
    EXPECT_EQ(PixelAt(dir + "/frame-0001.png", 50), kStage);
    EXPECT_FALSE(Exists(dir + "/frame-0002.png"));

    // Frames before the last are written as they stood at their end; the
    // last, once the texts have run.
    const std::string two = Folder() + "/two";
    mkdir(two.c_str(), 0755);
    EXPECT_EQ(
        RunSnvplay(path + " --frames 2 --eval 'set the locH of sprite 1 to 30' --eval 'updateStage' --png " + two), 0);
    EXPECT_EQ(PixelAt(two + "/frame-0001.png", 4), kRed);
    EXPECT_EQ(PixelAt(two + "/frame-0002.png", 4), kStage);
    EXPECT_EQ(PixelAt(two + "/frame-0002.png", 30), kRed);
    EXPECT_FALSE(Exists(two + "/frame-0003.png"));

    // Without texts the last frame is written as it was drawn.
    const std::string plain = Folder() + "/plain";
    mkdir(plain.c_str(), 0755);
    EXPECT_EQ(RunSnvplay(path + " --frames 2 --png " + plain), 0);
    EXPECT_EQ(PixelAt(plain + "/frame-0002.png", 4), kRed);
    EXPECT_FALSE(Exists(plain + "/frame-0003.png"));
}

} // namespace
