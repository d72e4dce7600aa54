// What the tests that play fixture movies through snvplay share: a scratch
// folder of the test program's own (removed when it ends), a run of the
// snvplay built beside the library, and the frames it writes read back as
// RGB pixels.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"

namespace {

std::string g_folder;

struct FolderCleanup : testing::Environment {
    void TearDown() override {
        if (!g_folder.empty()) std::system(("rm -rf '" + g_folder + "'").c_str());
    }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

// /tmp/<stem>-XXXXXX, made on first use.
[[maybe_unused]] std::string ScratchFolder(const char *stem) {
    if (g_folder.empty()) {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back(0);
        g_folder = mkdtemp(path.data());
    }
    return g_folder;
}

// snvplay's exit status, -1 when it did not exit.
[[maybe_unused]] int RunSnvplay(const std::string &args) {
    const std::string command = SnvplayCommand(args) + " >/dev/null 2>&1";
    int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator<(const Rgb &o) const { return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b; }
};

// A movie of the frames and sprite channels on a 32-bit stage of the size,
// filled with the RGB colour.
FixtureMovie RgbStageMovie(int frames, int width, int height, Rgb colour, int channels) {
    FixtureMovie m;
    m.frames = frames;
    m.stageBottom = static_cast<int16_t>(height);
    m.stageRight = static_cast<int16_t>(width);
    m.stageColor[0] = static_cast<uint8_t>(colour.r);
    m.stageColor[1] = static_cast<uint8_t>(colour.g);
    m.stageColor[2] = static_cast<uint8_t>(colour.b);
    m.stageColor[3] = 1;
    m.depth = 32;
    m.channels = channels;
    return m;
}

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb &at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

[[maybe_unused]] bool ReadPng(const std::string &path, Image *out) {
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

} // namespace
