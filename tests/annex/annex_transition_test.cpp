// An Annex transition on a stage with a window: the score player makes the
// transition member's actor, starts it with the window's content and the
// new frame, steps it until it is done, finishes and releases it. The
// sample's wipe is watched on the window frame by frame: the frame before,
// then the new frame coming in from the left, then the new frame whole.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie.h"

#include "annex/annex_media_movie.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

using namespace annex_media;

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) ? 1 : 0;
}

uint32_t Pixel(const KvlImage *image, int x, int y) {
    const auto *row =
        static_cast<const uint8_t *>(KvlHandleData(image->pixels)) + static_cast<size_t>(y) * image->rowBytes;
    uint32_t p = 0;
    std::memcpy(&p, row + 4 * x, 4);
    return p & 0xFFFFFF;
}
uint32_t Packed(Rgb c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }

// What the window shows at two places: x = 8 is inside the sprite on frame 1
// only, x = 33 on frame 2 only (the sprite moves 5 to the right).
struct Look {
    uint32_t left, right;
    bool operator<(const Look &o) const { return left != o.left ? left < o.left : right < o.right; }
    bool operator==(const Look &o) const { return left == o.left && right == o.right; }
};

class AnnexTransition : public ::testing::Test {
protected:
    void SetUp() override {
        HostRecord host{};
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        KvlTestClockOn(0);
        window = KvlWindowNew(0, 0, kStageW, kStageH);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (player.word[HP_INITIALISED] != 0) {
            MovieInstanceDispose(&instance, 0);
            CloseSession(&session);
            PlayerShutdown(&player);
        }
        KvlWindowDispose(window);
        KvlTestClockOff();
        if (!path.empty()) unlink(path.c_str());
    }
    // Plays the movie on the window, noting each new look of the window.
    std::vector<Look> Play(const FixtureMovie &movie, bool closeWindowMidway = false) {
        path = "/tmp/snv-annex-transition-" + std::to_string(getpid()) + ".dir";
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
        FileSpec spec{};
        EXPECT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        int32_t code = 0;
        char text[256] = {};
        EXPECT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1) << text;
        MovieInstanceSetStageWindow(&instance, reinterpret_cast<SnvWord>(window), 0, 0);
        MovieInstancePlay(&instance);
        std::vector<Look> looks;
        int afterClose = 0;
        for (int i = 0; i < 2000 && looks.size() < 8; ++i) {
            uint32_t wait = 0;
            MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
            if (window == nullptr) {
                if (++afterClose > 200) break;
                KvlTestClockAdvance(wait > 0 && wait < 1000 ? wait : 1);
                continue;
            }
            const Look now{Pixel(window->frame, 8, kTop + 1), Pixel(window->frame, 33, kTop + 1)};
            if (looks.empty() || !(looks.back() == now)) looks.push_back(now);
            if (closeWindowMidway && now == Look{Packed(kStage), Packed(kStage)}) {
                // The host lets the window go while the wipe draws on it.
                KvlWindowDispose(window);
                window = nullptr;
            }
            if (now == Look{Packed(kStage), Packed(kMemberColour)} && EnteredFrame() >= 3) break;
            KvlTestClockAdvance(wait > 0 && wait < 1000 ? wait : 1);
        }
        return looks;
    }
    int32_t EnteredFrame() {
        auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        return movie != nullptr ? ApiGetCurrentFrame(movie, nullptr) : 0;
    }
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    KvlWindow *window = nullptr;
    std::string path;
};

TEST_F(AnnexTransition, TheSampleWipeBringsTheNewFrameInFromTheLeft) {
    const std::vector<Look> looks = Play(WipeMovie(200));
    const Look before{Packed(kMemberColour), Packed(kStage)}, during{Packed(kStage), Packed(kStage)},
        after{Packed(kStage), Packed(kMemberColour)};
    // The white of a new window may come first; then frame 1, the wipe
    // (its edge past x = 8 but not yet at x = 33), and frame 2.
    std::vector<Look> seen;
    for (const Look &l : looks)
        if (l == before || l == during || l == after) seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<Look>{before, during, after}));
    EXPECT_EQ(looks.back(), after);
}

// The window goes while the wipe runs: the transition ends without drawing
// on what is gone, and the movie plays on.
TEST_F(AnnexTransition, AWindowThatGoesMidwayEndsTheWipe) {
    const std::vector<Look> looks = Play(WipeMovie(200), true);
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.back(), (Look{Packed(kStage), Packed(kStage)})) << "it went during the wipe";
    EXPECT_EQ(window, nullptr);
    EXPECT_GE(EnteredFrame(), 2);
}

// A transition of no duration ends at its first step; one whose Annex is
// missing is not run: either way the window goes from frame 1 to frame 2
// with nothing between.
TEST_F(AnnexTransition, WithoutDurationOrWithoutItsAnnexTheFrameShowsAtOnce) {
    for (const char *type : {"SampleWipe", "NoSuchWipe"}) {
        SCOPED_TRACE(type);
        const std::vector<Look> looks = Play(WipeMovie(type[0] == 'S' ? 0 : 200, type));
        const Look during{Packed(kStage), Packed(kStage)}, after{Packed(kStage), Packed(kMemberColour)};
        for (const Look &l : looks) EXPECT_FALSE(l == during);
        ASSERT_FALSE(looks.empty());
        EXPECT_EQ(looks.back(), after);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
    }
}

} // namespace
