// A frame script that draws into the stage's image and updates the stage:
// the drawing must be in the PNG frames snvplay writes, pixel for pixel
// over the stage colour, and `put (the stage).image.width` from the
// command line answers the stage's width.
#include <cstdio>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <sys/stat.h>

#include "api/compiled_movie.h"
#include "snvplay_frames.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 3;
const Rgb kStage{30, 60, 90};

FixtureMember ScoreScript(uint16_t number, const std::string &text) {
    FixtureMember m{number, 11, "Draw", FixtureBytes{0, 1}};
    m.text = text;
    return m;
}

FixtureMovie DrawingMovie() {
    FixtureMovie m = RgbStageMovie(kFrames, kW, kH, kStage, 1);
    m.members = {ScoreScript(1, "on exitFrame me\r"
                                "  s = (the stage).image\r"
                                "  s.fill(rect(10, 10, 30, 20), rgb(255, 0, 0))\r"
                                "  s.draw(point(0, 40), point(64, 40), rgb(0, 255, 0), [#lineSize: 2])\r"
                                "  s.setPixel(63, 0, rgb(1, 2, 3))\r"
                                "  updateStage\r"
                                "end\r")};
    m.frameScripts = {{1, kFrames, {{1, 1}}}};
    return m;
}

Rgb Expected(int x, int y) {
    if (x >= 10 && x < 30 && y >= 10 && y < 20) return {255, 0, 0};
    if (y >= 40 && y < 42) return {0, 255, 0};
    if (x == 63 && y == 0) return {1, 2, 3};
    return kStage;
}

TEST(StageImageMovie, DrawingFromAFrameScriptIsInTheFrames) {
    const std::string folder = ScratchFolder("snv-stage-image");
    const std::string source = folder + "/drawing-text.dir", movie = folder + "/drawing.dir", dir = folder + "/frames";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(DrawingMovie())));
    ASSERT_TRUE(CompileAndSave(source, movie, {1}));
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(RunSnvplay(movie + " --frames " + std::to_string(kFrames) + " --png " + dir), 0);
    // The first frame is shown before its exitFrame draws; the drawing is
    // there from the second on.
    for (int k = 2; k <= kFrames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", k);
        Image got;
        ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
        ASSERT_EQ(got.width, kW);
        ASSERT_EQ(got.height, kH);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (!(got.at(x, y) == Expected(x, y)) && ++wrong <= 3)
                    ADD_FAILURE() << name << " at (" << x << ", " << y << "): " << got.at(x, y).r << ","
                                  << got.at(x, y).g << "," << got.at(x, y).b;
        EXPECT_EQ(wrong, 0) << name;
    }
}

TEST(StageImageMovie, StageImageWidthFromTheCommandLine) {
    const std::string folder = ScratchFolder("snv-stage-image");
    const std::string movie = folder + "/plain.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(RgbStageMovie(1, kW, kH, kStage, 1))));
    int status = -1;
    EXPECT_EQ(SnvplayOutput("'" + movie + "' --eval 'put (the stage).image.width' --eval 'put (the stage).image.rect'",
                            &status),
              "-- 64\n-- rect(0, 0, 64, 48)\n");
    EXPECT_EQ(status, 0);
}

} // namespace
