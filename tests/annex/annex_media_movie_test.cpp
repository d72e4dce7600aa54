// Movies with members of the sample media Annex's type, played by snvplay
// with the Annexes folder: the member's asset is made from its stored
// record, takes its media chunk, and the sprite actor it makes draws the
// sprite on the stage, frame by frame, as the PNG frames show. Without the
// Annex the member keeps its data and its sprite shows the outline the
// engine draws for an Annex sprite with no actor; saved, the movie keeps
// the member's record and media byte for byte.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "annex/annex_media_movie.h"
#include "api/snvplay_frames.h"
#include "support/movie_file_writer.h"

namespace {

using namespace annex_media;

std::string FramesOf(const std::string &movie, const std::string &name, bool annexes) {
    const std::string dir = ScratchFolder("snv-annex-media") + "/" + name;
    mkdir(dir.c_str(), 0755);
    const std::string folder = annexes ? std::string(" --annexes ") + SNV_ANNEX_DIR : std::string();
    EXPECT_EQ(RunSnvplay(movie + folder + " --frames " + std::to_string(kFrames) + " --png " + dir), 0) << name;
    return dir;
}

Image Frame(const std::string &dir, int k) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", k);
    Image got;
    EXPECT_TRUE(ReadPng(dir + name, &got)) << dir << name;
    return got;
}

TEST(AnnexMediaMovie, TheActorDrawsTheMemberInEveryFrame) {
    for (bool withMedia : {false, true}) {
        const std::string name = withMedia ? "media" : "props";
        const std::string movie = ScratchFolder("snv-annex-media") + "/" + name + ".dir";
        ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(AnnexMovie(withMedia))));
        const std::string dir = FramesOf(movie, name, true);
        for (int k = 1; k <= kFrames; ++k) {
            Image got = Frame(dir, k);
            EXPECT_EQ(Differing(got, Expected(k, withMedia)), 0) << name << " frame " << k;
        }
    }
}

// The sample listens to the frame step through the notification services:
// at the first step it edits a score of its own through a score-access
// object, says what the edit holds, and leaves from inside its delivery, so
// the line comes once however many frames play.
TEST(AnnexMediaMovie, TheSampleHearsTheFrameStepOnceAndEditsAScore) {
    const std::string movie = ScratchFolder("snv-annex-media") + "/listening.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(AnnexMovie(true))));
    const std::string command =
        SnvplayCommand(movie + " --annexes " + SNV_ANNEX_DIR + " --frames " + std::to_string(kFrames)) + " 2>&1";
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    EXPECT_EQ(pclose(out), 0) << text;
    const std::string line = "SampleMedia: heard the frame step; my score has 1 frame at tempo 15";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << text;
}

// Saved and played again, the member still draws as it did: its record and
// media went out as they came in. Saved without its Annex, the member keeps
// them just the same, and the copy draws once the Annex is there again.
TEST(AnnexMediaMovie, SavedMembersDrawTheSameAgain) {
    const std::string folder = ScratchFolder("snv-annex-media");
    const std::string movie = folder + "/saved-original.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(AnnexMovie(true))));
    for (bool annexes : {true, false}) {
        const std::string name = annexes ? "saved-with" : "saved-without";
        const std::string copy = folder + "/" + name + ".dir";
        const std::string with = annexes ? std::string(" --annexes ") + SNV_ANNEX_DIR : std::string();
        ASSERT_EQ(RunSnvplay(movie + with + " --save-as " + copy), 0) << name;
        const std::string dir = FramesOf(copy, name, true);
        for (int k = 1; k <= kFrames; ++k) {
            Image got = Frame(dir, k);
            EXPECT_EQ(Differing(got, Expected(k, true)), 0) << name << " frame " << k;
        }
    }
}

// A type no Annex supplies: the member keeps its data, and its sprite shows
// the engine's outline (white inside, black edges two pixels wide, and the
// diagonals), never the member's colour. With no asset and no stored rect
// the member's rect is 32 by 32 about its origin, (-16, -16, 16, 16), and
// its registration point the negated corner (16, 16): the outline is
// centred on the sprite's loc. The sprite is put where the whole outline
// lies on the stage.
TEST(AnnexMediaMovie, WithoutTheAnnexTheSpriteShowsTheOutline) {
    constexpr int kRectLeft = -16, kRectTop = -16, kRectRight = 16, kRectBottom = 16;
    FixtureMovie m = AnnexMovie(true, "NoSuchMedia");
    const int locH = kLeft - kRectLeft, locV = kTop - kRectTop;
    m.sprites[0].locH = static_cast<int16_t>(locH);
    m.sprites[0].locV = static_cast<int16_t>(locV);
    const std::string movie = ScratchFolder("snv-annex-media") + "/missing.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(m)));
    const std::string dir = FramesOf(movie, "missing", true);
    Image got = Frame(dir, 1);
    ASSERT_EQ(got.width, kStageW);
    // The box: the loc less the registration point, the rect's size.
    const int left = locH + kRectLeft, top = locV + kRectTop;
    const int right = locH + kRectRight, bottom = locV + kRectBottom;
    ASSERT_GE(left, 0);
    ASSERT_LE(right, kStageW);
    ASSERT_LE(bottom, kStageH);
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    EXPECT_EQ(got.at(left, top), black);
    EXPECT_EQ(got.at(left + 1, bottom - 1), black);
    EXPECT_EQ(got.at(right - 1, top + 5), black);
    EXPECT_EQ(got.at(locH, locV), black);         // the diagonals cross at the loc
    EXPECT_EQ(got.at(left + 4, top + 20), white); // inside, off both diagonals
    EXPECT_EQ(got.at(right + 1, top), kStage);
    EXPECT_EQ(got.at(left - 1, top), kStage);
    EXPECT_EQ(got.at(left, top - 1), kStage);
    int coloured = 0;
    for (const Rgb &p : got.pixels) coloured += p == kMemberColour || p == kMediaColour ? 1 : 0;
    EXPECT_EQ(coloured, 0);
}

// Frame 2 names a transition of the sample's transition type. snvplay
// shows the stage without a window, where no transition can run: every
// frame is shown at once, as it would be without one, and the actor is
// never started (its line is not said), with the Annex or without it. The
// wipe itself is watched on a window in annex_transition_test.cpp.
TEST(AnnexMediaMovie, AMovieWithTheSampleTransitionShowsEveryFrame) {
    for (const char *type : {"SampleWipe", "NoSuchWipe"}) {
        const std::string name = std::string("wipe-") + type;
        const std::string movie = ScratchFolder("snv-annex-media") + "/" + name + ".dir";
        ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(WipeMovie(200, type))));
        const std::string dir = ScratchFolder("snv-annex-media") + "/" + name;
        mkdir(dir.c_str(), 0755);
        const std::string command = SnvplayCommand(movie + " --annexes " + SNV_ANNEX_DIR + " --frames " +
                                                   std::to_string(kFrames) + " --png " + dir) +
                                    " 2>&1";
        FILE *out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
        EXPECT_EQ(pclose(out), 0) << name << ": " << text;
        EXPECT_EQ(text.find("SampleWipe:"), std::string::npos) << name << ": " << text;
        for (int k = 1; k <= kFrames; ++k) {
            Image got = Frame(dir, k);
            EXPECT_EQ(Differing(got, Expected(k, false)), 0) << name << " frame " << k;
        }
        // The member's type is the Annex's, whether the Annex is there or not.
        const std::string eval =
            SnvplayCommand(movie + " --annexes " + SNV_ANNEX_DIR + " --frames 1 --eval 'put member(2).type'") +
            " 2>/dev/null";
        FILE *pipe = popen(eval.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) said.append(buffer, n);
        pclose(pipe);
        EXPECT_NE(said.find(std::string("-- #") + type + "\n"), std::string::npos) << name << ": " << said;
    }
}

} // namespace

// Scripts reach the Annex by message name: a member method goes to the
// member's asset, a sprite method to the sprite's actor; a message the
// Annex does not know is not handled.
TEST(AnnexMediaMovie, MemberAndSpriteMethodsReachTheAnnex) {
    const std::string movie = ScratchFolder("snv-annex-media") + "/methods.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(AnnexMovie(false))));
    struct Row {
        const char *eval;
        std::string output;
    } rows[] = {
        {"put member(1).area()", "-- " + std::to_string(kWidth * kHeight) + "\n"},
        {"put sprite(1).area()", "-- " + std::to_string(kWidth * kHeight) + "\n"},
        {"put member(1).volume()", ""},
        // A property by name is the asset's: the set reaches it, and its area follows.
        {"member(1).width = 40\nput member(1).width\nput member(1).area()",
         "-- 40\n-- " + std::to_string(40 * kHeight) + "\n"},
    };
    for (const Row &row : rows) {
        const std::string command =
            SnvplayCommand(movie + " --annexes " + SNV_ANNEX_DIR + " --frames 1 --eval '" + row.eval + "'") +
            " 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        // The sample also says once that it heard the frame step.
        const std::string heard = "SampleMedia: heard the frame step; my score has 1 frame at tempo 15\n";
        if (out.rfind(heard, 0) == 0) out.erase(0, heard.size());
        EXPECT_EQ(out, row.output) << row.eval;
    }
}
