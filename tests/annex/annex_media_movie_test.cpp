// Movies with members of the sample media Annex's type, played by snvplay
// with the Annexes folder: the member's asset is made from its stored
// record, takes its media chunk, and the sprite actor it makes draws the
// sprite on the stage, frame by frame, as the PNG frames show. Without the
// Annex the member keeps its data and its sprite shows the outline the
// engine draws for an Annex sprite with no actor; saved, the movie keeps
// the member's record and media byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/snvplay_frames.h"
#include "support/movie_file_writer.h"

namespace {

const Rgb kStage{30, 60, 90};
const Rgb kMemberColour{200, 40, 10};
const Rgb kMediaColour{20, 210, 60};
constexpr int kStageW = 64, kStageH = 48, kFrames = 3;
constexpr int kLeft = 6, kTop = 8, kWidth = 24, kHeight = 16, kStep = 5;

void PutBe32(FixtureBytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The type record: the type's name, then the asset's props (size, colour).
FixtureBytes TypeRecord(const std::string &type, const FixtureBytes &props) {
    FixtureBytes b;
    PutBe32(b, static_cast<uint32_t>(type.size()));
    for (char ch : type) b.push_back(static_cast<uint8_t>(ch));
    PutBe32(b, static_cast<uint32_t>(props.size()));
    for (uint8_t byte : props) b.push_back(byte);
    return b;
}

FixtureBytes Props(int w, int h, Rgb c) {
    return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
            static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
}

FixtureMovie AnnexMovie(bool withMedia, const std::string &type = "SampleMedia") {
    FixtureMovie m = RgbStageMovie(kFrames, kStageW, kStageH, kStage, 2);
    FixtureMember member{1, 15, "Swatch", TypeRecord(type, Props(kWidth, kHeight, kMemberColour))};
    if (withMedia)
        member.media.push_back({FixtureTag('A', 'M', 'E', 'D'),
                                {static_cast<uint8_t>(kMediaColour.r), static_cast<uint8_t>(kMediaColour.g),
                                 static_cast<uint8_t>(kMediaColour.b)}});
    m.members = {member};
    FixtureSprite s{1, 1, kFrames, 1, 1, kTop, kLeft, kHeight, kWidth, kStep};
    s.type = 21;
    m.sprites = {s};
    return m;
}

// The stage of frame n: the member's colour over the sprite's rect, the
// media's square in its middle.
Image Expected(int frame, bool withMedia) {
    Image img;
    img.width = kStageW;
    img.height = kStageH;
    img.pixels.assign(static_cast<size_t>(kStageW * kStageH), kStage);
    const int left = kLeft + kStep * (frame - 1);
    for (int y = kTop; y < kTop + kHeight; ++y)
        for (int x = left; x < left + kWidth && x < kStageW; ++x) img.at(x, y) = kMemberColour;
    if (withMedia) {
        const int l = left + kWidth / 4, t = kTop + kHeight / 4;
        for (int y = t; y < t + kHeight / 2; ++y)
            for (int x = l; x < l + kWidth / 2 && x < kStageW; ++x) img.at(x, y) = kMediaColour;
    }
    return img;
}

int Differing(Image &got, Image want) {
    if (got.width != want.width || got.height != want.height) return -1;
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) wrong += got.at(x, y) == want.at(x, y) ? 0 : 1;
    return wrong;
}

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
    const std::string command = SnvplayCommand(movie + " --annexes " + SNV_ANNEX_DIR + " --frames " +
                                               std::to_string(kFrames)) + " 2>&1";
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
// the engine's outline at the default size of 32 by 32 (white inside, black
// edges two pixels wide, and the diagonals), never the member's colour.
TEST(AnnexMediaMovie, WithoutTheAnnexTheSpriteShowsTheOutline) {
    const std::string movie = ScratchFolder("snv-annex-media") + "/missing.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(AnnexMovie(true, "NoSuchMedia"))));
    const std::string dir = FramesOf(movie, "missing", true);
    Image got = Frame(dir, 1);
    ASSERT_EQ(got.width, kStageW);
    constexpr int kSide = 32;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    EXPECT_EQ(got.at(kLeft, kTop), black);
    EXPECT_EQ(got.at(kLeft + 1, kTop + kSide - 1), black);
    EXPECT_EQ(got.at(kLeft + kSide - 1, kTop + 5), black);
    EXPECT_EQ(got.at(kLeft + kSide / 2, kTop + kSide / 2), black); // where the diagonals cross
    EXPECT_EQ(got.at(kLeft + 4, kTop + 20), white);                 // inside, off both diagonals
    EXPECT_EQ(got.at(kLeft + kSide + 1, kTop), kStage);
    int coloured = 0;
    for (const Rgb &p : got.pixels) coloured += p == kMemberColour || p == kMediaColour ? 1 : 0;
    EXPECT_EQ(coloured, 0);
}

} // namespace
