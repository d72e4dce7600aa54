// A movie of moving shape sprites, written by the test fixture and played
// by snvplay with --png: every frame's PNG must equal the stage computed
// here from the sprites' rects and the inks' arithmetic, pixel for pixel.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/movie_file_writer.h"

namespace {

std::string g_folder;

struct FolderCleanup : testing::Environment {
    void TearDown() override {
        if (!g_folder.empty()) std::system(("rm -rf '" + g_folder + "'").c_str());
    }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

std::string Folder() {
    if (g_folder.empty()) {
        char path[] = "/tmp/snv-draw-XXXXXX";
        g_folder = mkdtemp(path);
    }
    return g_folder;
}

int RunSnvplay(const std::string &args) {
    std::string lib = SNV_LIBRARY_PATH;
    std::string command = lib.substr(0, lib.rfind('/')) + "/snvplay " + args + " >/dev/null 2>&1";
    int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb &at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

bool ReadPng(const std::string &path, Image *out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels.resize(static_cast<size_t>(out->width * out->height));
    for (size_t i = 0; i < out->pixels.size(); ++i) out->pixels[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return true;
}

// A sprite of the movie as the test sees it: a rect that moves, drawn with
// an ink whose arithmetic is written out below.
enum class Ink { Copy, Blend, AddPin, Darkest, Lightest, Outline };

struct Sprite {
    int channel;
    int left, top, width, height, stepH, stepV;
    Rgb colour;
    Ink ink;
    uint8_t inkCode;
    uint8_t storedBlend; // the record's byte (0 opaque)
    uint8_t type;        // 2 filled rectangle, 12 outlined
    uint8_t storedLine;  // line size + 1
};

const Rgb kStage{30, 60, 90};
constexpr int kStageW = 64, kStageH = 48, kFrames = 5;

const std::vector<Sprite> kSprites = {
    {1, 2, 4, 20, 14, 4, 0, {200, 20, 10}, Ink::Copy, 0, 0, 2, 0},
    {2, 10, 8, 18, 16, 3, 1, {10, 220, 40}, Ink::Blend, 32, 128, 2, 0},
    {3, 30, 2, 16, 20, -2, 2, {120, 120, 200}, Ink::AddPin, 33, 0, 2, 0},
    {4, 40, 26, 20, 14, -4, -1, {250, 100, 250}, Ink::Darkest, 39, 0, 2, 0},
    {5, 4, 28, 22, 12, 5, 0, {90, 250, 20}, Ink::Lightest, 37, 0, 2, 0},
    {6, 24, 14, 14, 12, 1, 2, {255, 255, 0}, Ink::Outline, 0, 0, 12, 3},
};

Rgb Combine(const Sprite &s, Rgb d, bool edge) {
    const Rgb c = s.colour;
    switch (s.ink) {
    case Ink::Copy: return c;
    case Ink::Blend: {
        // The level of a stored blend byte b is (65280 - 256 b) / 255.
        const int l = (65280 - 256 * s.storedBlend) / 255;
        auto mix = [l](int sv, int dv) { return (sv * l + dv * (256 - l) + 128) >> 8; };
        return {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b)};
    }
    case Ink::AddPin: return {std::min(255, c.r + d.r), std::min(255, c.g + d.g), std::min(255, c.b + d.b)};
    case Ink::Darkest: return {std::min(c.r, d.r), std::min(c.g, d.g), std::min(c.b, d.b)};
    case Ink::Lightest: return {std::max(c.r, d.r), std::max(c.g, d.g), std::max(c.b, d.b)};
    case Ink::Outline: return edge ? c : d;
    }
    return d;
}

// The stage of a score frame: the stage colour, then every sprite from
// channel 1 up at its place in that frame.
Image Expected(int frame) {
    Image img;
    img.width = kStageW;
    img.height = kStageH;
    img.pixels.assign(static_cast<size_t>(kStageW * kStageH), kStage);
    for (const Sprite &s : kSprites) {
        const int left = s.left + s.stepH * (frame - 1), top = s.top + s.stepV * (frame - 1);
        const int lineSize = s.storedLine == 0 ? 0 : s.storedLine - 1;
        for (int y = std::max(top, 0); y < std::min(top + s.height, kStageH); ++y)
            for (int x = std::max(left, 0); x < std::min(left + s.width, kStageW); ++x) {
                const bool edge = x < left + lineSize || x >= left + s.width - lineSize || y < top + lineSize ||
                                  y >= top + s.height - lineSize;
                img.at(x, y) = Combine(s, img.at(x, y), edge);
            }
    }
    return img;
}

FixtureMovie DrawMovie() {
    FixtureMovie m;
    m.frames = kFrames;
    m.stageTop = 0;
    m.stageLeft = 0;
    m.stageBottom = kStageH;
    m.stageRight = kStageW;
    m.stageColor[0] = static_cast<uint8_t>(kStage.r);
    m.stageColor[1] = static_cast<uint8_t>(kStage.g);
    m.stageColor[2] = static_cast<uint8_t>(kStage.b);
    m.stageColor[3] = 1;
    m.depth = 32;
    m.channels = 8;
    for (const Sprite &s : kSprites) {
        FixtureSprite f{s.channel, 1, kFrames, 1, 1, static_cast<int16_t>(s.top), static_cast<int16_t>(s.left),
                        static_cast<int16_t>(s.height), static_cast<int16_t>(s.width), static_cast<int16_t>(s.stepH)};
        f.stepV = static_cast<int16_t>(s.stepV);
        f.type = s.type; // the member half is the fill pattern: 1 solid
        f.ink = s.inkCode;
        f.fore = static_cast<uint8_t>(s.colour.r);
        f.foreGreen = static_cast<uint8_t>(s.colour.g);
        f.foreBlue = static_cast<uint8_t>(s.colour.b);
        f.back = f.backGreen = f.backBlue = 255;
        f.flags = 0x30; // both colours are RGB
        f.blend = s.storedBlend;
        f.line = s.storedLine;
        m.sprites.push_back(f);
    }
    return m;
}

TEST(DrawMovie, ShapeSpritesRenderTheFramesComputedFromTheirInks) {
    const std::string movie = Folder() + "/shapes.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(DrawMovie())));
    const std::string dir = Folder() + "/frames";
    mkdir(dir.c_str(), 0755);
    // Frames shown: the go to frame 1 after the load leaves no frame
    // requested, so play goes on from it: 1, 2, 3 ... up to the last frame.
    const std::vector<int> shown = {1, 2, 3, 4, 5};
    ASSERT_EQ(RunSnvplay(movie + " --frames " + std::to_string(shown.size()) + " --png " + dir), 0);
    for (size_t k = 0; k < shown.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04zu.png", k + 1);
        Image got;
        ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
        ASSERT_EQ(got.width, kStageW);
        ASSERT_EQ(got.height, kStageH);
        Image want = Expected(shown[k]);
        int wrong = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < kStageH; ++y)
            for (int x = 0; x < kStageW; ++x)
                if (!(got.at(x, y) == want.at(x, y)) && wrong++ == 0) {
                    firstX = x;
                    firstY = y;
                }
        EXPECT_EQ(wrong, 0) << name << ": first differing pixel (" << firstX << ", " << firstY << ") is "
                            << (firstX >= 0 ? got.at(firstX, firstY).r : 0) << ","
                            << (firstX >= 0 ? got.at(firstX, firstY).g : 0) << ","
                            << (firstX >= 0 ? got.at(firstX, firstY).b : 0) << " instead of "
                            << (firstX >= 0 ? want.at(firstX, firstY).r : 0) << ","
                            << (firstX >= 0 ? want.at(firstX, firstY).g : 0) << ","
                            << (firstX >= 0 ? want.at(firstX, firstY).b : 0);
    }
}

} // namespace
