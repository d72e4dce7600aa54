// Movies written by the test fixture and played by snvplay with --png:
// moving shape sprites, bitmap sprites of every depth with their palettes
// and inks, and a video sprite (from a file, and from an http address). Every frame's PNG must equal the stage
// computed here from the sprites' rects, pixels and the inks' arithmetic,
// pixel for pixel.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "packages/test_server.h"
#include "snvplay_frames.h"
#include "support/movie_file_writer.h"
#include "support/video_writer.h"

namespace {

std::string Folder() { return ScratchFolder("snv-draw"); }

// Pixel for pixel; the first differing pixel is named.
void ExpectSameImage(Image &got, Image want, const std::string &name) {
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    int wrong = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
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
    FixtureMovie m = RgbStageMovie(kFrames, kStageW, kStageH, kStage, 8);
    for (const Sprite &s : kSprites) {
        FixtureSprite f{s.channel,
                        1,
                        kFrames,
                        1,
                        1,
                        static_cast<int16_t>(s.top),
                        static_cast<int16_t>(s.left),
                        static_cast<int16_t>(s.height),
                        static_cast<int16_t>(s.width),
                        static_cast<int16_t>(s.stepH)};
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
        ExpectSameImage(got, Expected(shown[k]), name);
    }
}

// ---- bitmap sprites --------------------------------------------------------------------------

// Big-endian words of stored records.
void Be16(FixtureBytes &b, int v) {
    b.push_back(static_cast<uint8_t>(static_cast<unsigned>(v) >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A bitmap of the test: its pixels as stored values (palette indexes, 15-bit
// words or 0xAARRGGBB), packed here into a raw BITD: rows from the top, each
// padded to 16 bits, pixels below 8 bits most significant first, 16-bit
// words and 32-bit A, R, G, B bytes big-endian.
struct Bitmap {
    int width, height, depth;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    FixtureBytes Bitd() const {
        const int rowBytes = (width * depth + 15) / 16 * 2;
        FixtureBytes out(static_cast<size_t>(rowBytes * height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *row = out.data() + static_cast<size_t>(y * rowBytes);
                const uint32_t v = at(x, y);
                if (depth < 8) {
                    const int bit = x * depth;
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
                } else if (depth == 8) {
                    row[x] = static_cast<uint8_t>(v);
                } else if (depth == 16) {
                    row[2 * x] = static_cast<uint8_t>(v >> 8);
                    row[2 * x + 1] = static_cast<uint8_t>(v);
                } else {
                    for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
                }
            }
        return out;
    }
    // The type record: rect, registration point at the top-left corner, the
    // flags; depths above 1 name their palette (0 the built-in -1, else a
    // member of the same cast).
    FixtureBytes Record(int paletteMember, uint8_t flags = 0) const {
        FixtureBytes r;
        const int rowBytes = (width * depth + 15) / 16 * 2;
        Be16(r, rowBytes | (depth > 1 ? 0x8000 : 0));
        Be16(r, 0);      // top
        Be16(r, 0);      // left
        Be16(r, height); // bottom
        Be16(r, width);  // right
        r.push_back(0);  // matte threshold
        r.push_back(0);
        Be16(r, 0); // stored word
        Be16(r, 0);
        Be16(r, 0);         // stored point
        Be16(r, 0);         // registration y
        Be16(r, 0);         // registration x
        r.push_back(flags); // 0x10: a 32-bit image's alpha is in use
        if (depth > 1) {
            r.push_back(static_cast<uint8_t>(depth));
            Be16(r, 0xFFFF); // the bitmap's own cast
            Be16(r, paletteMember);
        }
        return r;
    }
};

// Palettes as 8-bit components; a CLUT stores each as c * 257.
FixtureBytes Clut(const std::vector<Rgb> &colours) {
    FixtureBytes out;
    for (const Rgb &c : colours) {
        Be16(out, c.r * 257);
        Be16(out, c.g * 257);
        Be16(out, c.b * 257);
    }
    return out;
}

enum class BitmapInk { Copy, Lightest, Matte, BackgroundTransparent, Blend, Alpha };

struct BitmapSprite {
    int channel, member;
    int left, top, stepH, stepV;
    BitmapInk ink;
    uint8_t inkCode;
    Rgb fore, back;
    uint8_t storedBlend;
};

// Pixel colours (through the palette or the packing) with a flag that says
// whether the pixel is drawn at all.
using Look = std::function<bool(int x, int y, Rgb *colour)>;

struct BitmapMovie {
    static constexpr int kW = 64, kH = 48, kFrames = 3;
    const Rgb stage{30, 60, 90};
    std::vector<Rgb> palette4, palette8;
    Bitmap oneBit{12, 10, 1, {}}, twoBit{10, 8, 2, {}}, fourBit{16, 12, 4, {}}, eightBit{16, 12, 8, {}},
        sixteenBit{10, 10, 16, {}}, thirtyTwoBit{12, 12, 32, {}}, withAlpha{10, 8, 32, {}};
    std::vector<BitmapSprite> sprites;

    BitmapMovie() {
        palette4.push_back({255, 255, 255}); // index 0 white: the matte's outside
        for (int i = 1; i < 16; ++i) palette4.push_back({i * 16, 255 - i * 13, (i * 71) % 256});
        for (int i = 0; i < 256; ++i) palette8.push_back({(i * 37) % 256, (i * 91 + 7) % 256, 255 - i});
        auto fill = [](Bitmap &b, const std::function<uint32_t(int, int)> &f) {
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) b.pixels.push_back(f(x, y));
        };
        fill(oneBit, [](int x, int y) { return static_cast<uint32_t>((x + y) % 3 == 0 || x == 11 ? 1 : 0); });
        fill(twoBit, [](int x, int y) { return static_cast<uint32_t>((x + 2 * y) % 4); });
        // White around a ring of colours; the white inside the ring is not
        // joined to the border, so it belongs to the matte.
        fill(fourBit, [](int x, int y) -> uint32_t {
            const int dx = x < 8 ? 7 - x : x - 8, dy = y < 6 ? 5 - y : y - 6;
            if (dx <= 1 && dy <= 1) return 0;
            if (dx <= 5 && dy <= 4) return static_cast<uint32_t>(1 + (x + y) % 15);
            return 0;
        });
        fill(eightBit, [](int x, int y) { return static_cast<uint32_t>((x * 16 + y * 5) % 256); });
        fill(sixteenBit, [](int x, int y) { return static_cast<uint32_t>((x * 3277 + y * 911) & 0x7FFF); });
        // Alpha from clear at the left to opaque at the right.
        fill(withAlpha, [](int x, int y) {
            const uint32_t a = x == 0 ? 0 : x == 9 ? 255 : static_cast<uint32_t>(x * 27 + y);
            return a << 24 | 0x20F0C0u;
        });
        fill(thirtyTwoBit, [](int x, int y) {
            return 0xFF000000u | static_cast<uint32_t>(x * 21) << 16 | static_cast<uint32_t>(y * 21) << 8 |
                   static_cast<uint32_t>((x * y * 3) % 256);
        });
        const Rgb black{0, 0, 0}, white{255, 255, 255};
        sprites = {
            {1, 1, 2, 2, 3, 1, BitmapInk::Copy, 0, {200, 30, 10}, {20, 210, 40}, 0},
            {2, 2, 9, 6, 2, 2, BitmapInk::Lightest, 37, black, white, 0},
            {3, 3, 20, 4, -1, 3, BitmapInk::Matte, 8, black, white, 0},
            {4, 4, 36, 2, -2, 2, BitmapInk::BackgroundTransparent, 36, black, palette8[(3 * 16 + 2 * 5) % 256], 0},
            {5, 5, 44, 26, -3, -1, BitmapInk::Copy, 0, black, white, 0},
            {6, 6, 28, 24, 2, -2, BitmapInk::Blend, 32, black, white, 128},
            {7, 9, 24, 16, 3, 1, BitmapInk::Alpha, 0, black, white, 0},
        };
    }

    const Bitmap &BitmapOf(int member) const {
        const Bitmap *all[] = {&oneBit,       &twoBit, &fourBit, &eightBit, &sixteenBit,
                               &thirtyTwoBit, nullptr, nullptr,  &withAlpha};
        return *all[member - 1];
    }

    FixtureMovie Fixture() const {
        FixtureMovie m = RgbStageMovie(kFrames, kW, kH, stage, 8);
        const uint32_t bitd = FixtureTag('B', 'I', 'T', 'D');
        m.members = {
            {1, 1, "one", oneBit.Record(0), 0, {{bitd, oneBit.Bitd()}}},
            {2, 1, "two", twoBit.Record(0), 0, {{bitd, twoBit.Bitd()}}},
            {3, 1, "four", fourBit.Record(7), 0, {{bitd, fourBit.Bitd()}}},
            {4, 1, "eight", eightBit.Record(8), 0, {{bitd, eightBit.Bitd()}}},
            {5, 1, "sixteen", sixteenBit.Record(0), 0, {{bitd, sixteenBit.Bitd()}}},
            {6, 1, "thirty-two", thirtyTwoBit.Record(0), 0, {{bitd, thirtyTwoBit.Bitd()}}},
            {7, 4, "sixteen colours", {}, 0, {{FixtureTag('C', 'L', 'U', 'T'), Clut(palette4)}}},
            {8, 4, "256 colours", {}, 0, {{FixtureTag('C', 'L', 'U', 'T'), Clut(palette8)}}},
            {9, 1, "alpha", withAlpha.Record(0, 0x10), 0, {{bitd, withAlpha.Bitd()}}},
        };
        m.sprites.clear();
        for (const BitmapSprite &s : sprites) {
            const Bitmap &b = BitmapOf(s.member);
            FixtureSprite f{s.channel,
                            1,
                            kFrames,
                            1,
                            static_cast<uint16_t>(s.member),
                            static_cast<int16_t>(s.top),
                            static_cast<int16_t>(s.left),
                            static_cast<int16_t>(b.height),
                            static_cast<int16_t>(b.width),
                            static_cast<int16_t>(s.stepH)};
            f.stepV = static_cast<int16_t>(s.stepV);
            f.type = 1;
            f.ink = s.inkCode;
            f.fore = static_cast<uint8_t>(s.fore.r);
            f.foreGreen = static_cast<uint8_t>(s.fore.g);
            f.foreBlue = static_cast<uint8_t>(s.fore.b);
            f.back = static_cast<uint8_t>(s.back.r);
            f.backGreen = static_cast<uint8_t>(s.back.g);
            f.backBlue = static_cast<uint8_t>(s.back.b);
            f.flags = 0x30; // both colours are RGB
            f.blend = s.storedBlend;
            m.sprites.push_back(f);
        }
        return m;
    }

    // The colour of a member's pixel as the stage shows it.
    Rgb Colour(int member, int x, int y) const {
        const Bitmap &b = BitmapOf(member);
        const uint32_t v = b.at(x, y);
        switch (b.depth) {
        case 2: {
            const int grey[4] = {255, 170, 85, 0}; // the built-in ramp from white
            return {grey[v], grey[v], grey[v]};
        }
        case 4: return palette4[v];
        case 8: return palette8[v];
        case 16: {
            auto five = [](uint32_t c) { return static_cast<int>((c << 3) | (c >> 2)); };
            return {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31)};
        }
        case 32:
            return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
        default: return {0, 0, 0};
        }
    }

    // The matte of a member: every pixel but the white ones joined to the
    // border through white neighbours (left, right, up, down). Inks drawn
    // pixel by pixel (matte, lightest, blend) draw only inside it.
    std::vector<bool> Matte(int member) const {
        const Bitmap &b = BitmapOf(member);
        std::vector<bool> outside(static_cast<size_t>(b.width * b.height), false);
        std::vector<std::pair<int, int>> todo;
        auto white = [&](int x, int y) { return Colour(member, x, y) == Rgb{255, 255, 255}; };
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                if ((x == 0 || y == 0 || x == b.width - 1 || y == b.height - 1) && white(x, y)) todo.push_back({x, y});
        while (!todo.empty()) {
            auto [x, y] = todo.back();
            todo.pop_back();
            if (x < 0 || y < 0 || x >= b.width || y >= b.height || outside[static_cast<size_t>(y * b.width + x)] ||
                !white(x, y))
                continue;
            outside[static_cast<size_t>(y * b.width + x)] = true;
            todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
        }
        for (size_t i = 0; i < outside.size(); ++i) outside[i] = !outside[i];
        return outside;
    }

    Image Expected(int frame) const {
        Image img;
        img.width = kW;
        img.height = kH;
        img.pixels.assign(static_cast<size_t>(kW * kH), stage);
        for (const BitmapSprite &s : sprites) {
            const Bitmap &b = BitmapOf(s.member);
            const bool software =
                s.ink == BitmapInk::Matte || s.ink == BitmapInk::Lightest || s.ink == BitmapInk::Blend;
            const std::vector<bool> matte = Matte(s.member);
            const int left = s.left + s.stepH * (frame - 1), top = s.top + s.stepV * (frame - 1);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const int sx = left + x, sy = top + y;
                    if (sx < 0 || sy < 0 || sx >= kW || sy >= kH) continue;
                    if (software && !matte[static_cast<size_t>(y * b.width + x)]) continue;
                    Rgb &d = img.at(sx, sy);
                    // A 1-bit image draws its set pixels in the foreground
                    // colour and the others in the background colour.
                    const Rgb c = b.depth == 1 ? (b.at(x, y) ? s.fore : s.back) : Colour(s.member, x, y);
                    switch (s.ink) {
                    case BitmapInk::Copy: d = c; break;
                    case BitmapInk::Lightest: d = {std::max(c.r, d.r), std::max(c.g, d.g), std::max(c.b, d.b)}; break;
                    case BitmapInk::Matte: d = c; break;
                    case BitmapInk::BackgroundTransparent:
                        if (!(c == s.back)) d = c;
                        break;
                    case BitmapInk::Alpha: {
                        // The pixel's alpha lays it over the stage.
                        const int a = static_cast<int>(b.at(x, y) >> 24);
                        auto over = [a](int sv, int dv) { return (sv * a + dv * (255 - a) + 127) / 255; };
                        d = {over(c.r, d.r), over(c.g, d.g), over(c.b, d.b)};
                        break;
                    }
                    case BitmapInk::Blend: {
                        const int l = (65280 - 256 * s.storedBlend) / 255;
                        auto mix = [l](int sv, int dv) { return (sv * l + dv * (256 - l) + 128) >> 8; };
                        d = {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b)};
                        break;
                    }
                    }
                }
        }
        return img;
    }
};

TEST(DrawMovie, BitmapSpritesOfEveryDepthRenderThroughTheirPalettesAndInks) {
    const BitmapMovie movie;
    // The test's own pictures must really use what they claim to.
    const std::vector<bool> matte = movie.Matte(3);
    ASSERT_TRUE(matte[static_cast<size_t>(6 * 16 + 8)]) << "white inside the ring is drawn";
    ASSERT_FALSE(matte[0]) << "white at the border is not";
    ASSERT_FALSE(movie.Matte(2)[0]) << "the grey ramp's white at the corner is outside the lightest sprite's matte";
    const std::string path = Folder() + "/bitmaps.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie.Fixture())));
    const std::string dir = Folder() + "/bitmap-frames";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(RunSnvplay(path + " --frames " + std::to_string(BitmapMovie::kFrames) + " --png " + dir), 0);
    for (int k = 1; k <= BitmapMovie::kFrames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", k);
        Image got;
        ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
        ExpectSameImage(got, movie.Expected(k), name);
    }
}

// ---- a video sprite -------------------------------------------------------------------------

// Runs snvplay with --trace and gives back the time of each frame shown.
std::vector<int> TracedFrameTimes(const std::string &args, int *status) {
    std::istringstream in(SnvplayOutput(args + " --trace", status));
    std::vector<int> times;
    std::string line;
    while (std::getline(in, line)) {
        long frame = 0, ms = 0;
        if (std::sscanf(line.c_str(), "frame %ld at %ld ms", &frame, &ms) == 2) times.push_back(static_cast<int>(ms));
    }
    return times;
}

TEST(DrawMovie, AVideoSpriteShowsTheVideoFrameDueAtEachFrameOfTheMovie) {
    // Six solid colours at 10 frames a second: 100 ms each.
    const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    const std::string video = Folder() + "/clip.avi";
    ASSERT_TRUE(WriteSolidColourVideo(video, 16, 12, colours, 10));
    constexpr int kW = 48, kH = 36, kFrames = 9;
    const Rgb stage{30, 60, 90};
    FixtureMovie m = RgbStageMovie(kFrames, kW, kH, stage, 4);
    // 12 frames a second: the video's frames fall between the movie's.
    m.tempos = {{1, -10, 12}};
    FixtureBytes record;
    Be16(record, 0);  // top
    Be16(record, 0);  // left
    Be16(record, 12); // bottom
    Be16(record, 16); // right
    Be16(record, 0);  // flags: drawn through the stage's offscreen, not straight to the window
    Be16(record, 0);
    m.members = {{1, 10, "clip", record, 1, {}, video}};
    FixtureSprite f{1, 1, kFrames, 1, 1, 20, 24, 12, 16, 0};
    f.type = 16; // the member decides: a video
    m.sprites = {f};
    const std::string path = Folder() + "/video.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    const std::string dir = Folder() + "/video-frames";
    mkdir(dir.c_str(), 0755);
    int status = -1;
    const std::vector<int> times =
        TracedFrameTimes(path + " --frames " + std::to_string(kFrames) + " --png " + dir, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(times.size(), static_cast<size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) {
        // The video plays from the first frame on: frame k shows the video
        // frame whose time has come, the last one once it has ended.
        const size_t due = std::min<size_t>(static_cast<size_t>((times[static_cast<size_t>(k)] - times[0]) / 100), 5);
        const uint32_t c = colours[due];
        const Rgb colour{static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255)};
        Image want;
        want.width = kW;
        want.height = kH;
        want.pixels.assign(static_cast<size_t>(kW * kH), stage);
        // Centred on the sprite's place (24, 20).
        for (int y = 14; y < 26; ++y)
            for (int x = 16; x < 32; ++x) want.at(x, y) = colour;
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", k + 1);
        Image got;
        ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
        ExpectSameImage(got, want, std::string(name) + " at " + std::to_string(times[static_cast<size_t>(k)]) + " ms");
    }
    EXPECT_GE(times.back() - times[0], 600) << "the movie outlasts the video, so its last frame is seen held";
}

// ---- a linked member at an http address ---------------------------------------------------

std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A movie whose video member is linked to an address of the test's own
// server, which sends the file slowly in small pieces: the movie plays, the
// video arrives and its sprite shows it; the address is fetched once. Until
// it has come, a frame shows the stage alone, never part of the video.
// A missing file (404) and a transfer cut off half-way leave the sprite
// empty, and the movie still plays to its end.
TEST(DrawMovie, AVideoLinkedAtAnAddressArrivesAndDraws) {
    const std::string video = Folder() + "/net-clip.avi";
    const uint32_t green = 0x20C040;
    ASSERT_TRUE(WriteSolidColourVideo(video, 16, 12, {green, green, green}, 10));
    const std::vector<uint8_t> body = FileBytes(video);
    ASSERT_GT(body.size(), 1000u);
    constexpr int kW = 40, kH = 30, kFrames = 40;
    const Rgb stage{30, 60, 90}, colour{0x20, 0xC0, 0x40};
    Image empty, shown;
    empty.width = shown.width = kW;
    empty.height = shown.height = kH;
    empty.pixels.assign(static_cast<size_t>(kW * kH), stage);
    shown.pixels = empty.pixels;
    for (int y = 9; y < 21; ++y)
        for (int x = 12; x < 28; ++x) shown.at(x, y) = colour; // centred on (20, 15)
    struct Case {
        const char *what;
        const char *path;
        bool cut;
        bool arrives;
    };
    const Case cases[] = {
        {"served in pieces", "/clip.avi", false, true},
        {"not on the server", "/gone.avi", false, false},
        {"cut off half-way", "/package", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<packages::TestServer> server =
            c.cut ? std::make_unique<packages::TestServer>(body, 512, true)
                  : std::make_unique<packages::TestServer>(
                        std::map<std::string, std::vector<uint8_t>>{{"/clip.avi", body}}, 512);
        FixtureMovie m = RgbStageMovie(kFrames, kW, kH, stage, 2);
        FixtureBytes record;
        Be16(record, 0);  // top
        Be16(record, 0);  // left
        Be16(record, 12); // bottom
        Be16(record, 16); // right
        Be16(record, 0);  // drawn through the stage's offscreen
        Be16(record, 0);
        m.members = {{1, 10, "clip", record, 1, {}, server->Url(c.path)}};
        FixtureSprite f{1, 1, kFrames, 1, 1, 15, 20, 12, 16, 0};
        f.type = 16;
        m.sprites = {f};
        const std::string path = Folder() + "/net-video.dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
        const std::string dir = Folder() + "/net-video-frames-" + std::to_string(&c - cases);
        mkdir(dir.c_str(), 0755);
        ASSERT_EQ(RunSnvplay(path + " --frames " + std::to_string(kFrames) + " --png " + dir), 0);
        int firstShown = 0;
        for (int k = 1; k <= kFrames; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", k);
            Image got;
            ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
            if (firstShown == 0 && got.pixels == shown.pixels) firstShown = k;
            ExpectSameImage(got, firstShown != 0 ? shown : empty, name);
        }
        if (c.arrives) {
            EXPECT_NE(firstShown, 0) << "the video arrived and was drawn";
        } else {
            EXPECT_EQ(firstShown, 0);
        }
        EXPECT_EQ(server->Requests(c.path), 1);
    }
}

// A bitmap linked at an address draws what the same file draws when linked
// on the disk, once it has come; before that a frame shows the stage alone.
TEST(DrawMovie, ABitmapLinkedAtAnAddressDrawsWhatTheLocalFileDraws) {
    constexpr int kW = 40, kH = 30, kFrames = 30, kBw = 16, kBh = 12;
    const Rgb stage{30, 60, 90};
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kBh; ++y)
        for (int x = 0; x < kBw; ++x) {
            const uint8_t px[4] = {static_cast<uint8_t>(40 + 12 * x), static_cast<uint8_t>(200 - 9 * y), 120, 255};
            rgba.insert(rgba.end(), px, px + 4);
        }
    const std::string picture = Folder() + "/net-picture.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kBw;
    image.height = kBh;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, picture.c_str(), 0, rgba.data(), 0, nullptr));
    packages::TestServer server({{"/picture.png", FileBytes(picture)}}, 256);
    auto play = [&](const std::string &linked, const char *name) {
        FixtureMovie m = RgbStageMovie(kFrames, kW, kH, stage, 2);
        Bitmap b{kBw, kBh, 32, {}};
        m.members = {{1, 1, "picture", b.Record(0), 1, {}, linked}};
        FixtureSprite f{1, 1, kFrames, 1, 1, 9, 12, kBh, kBw, 0};
        m.sprites = {f};
        const std::string path = Folder() + "/" + name + ".dir";
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
        const std::string dir = Folder() + "/" + name + "-frames";
        mkdir(dir.c_str(), 0755);
        EXPECT_EQ(RunSnvplay(path + " --frames " + std::to_string(kFrames) + " --png " + dir), 0);
        std::vector<Image> frames;
        for (int k = 1; k <= kFrames; ++k) {
            char file[32];
            std::snprintf(file, sizeof file, "/frame-%04d.png", k);
            Image got;
            EXPECT_TRUE(ReadPng(dir + file, &got)) << name << file;
            frames.push_back(got);
        }
        return frames;
    };
    const std::vector<Image> local = play(picture, "local-picture");
    const std::vector<Image> net = play(server.Url("/picture.png"), "net-picture");
    ASSERT_EQ(local.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(net.size(), static_cast<size_t>(kFrames));
    Image empty;
    empty.width = kW;
    empty.height = kH;
    empty.pixels.assign(static_cast<size_t>(kW * kH), stage);
    EXPECT_FALSE(local[0].pixels == empty.pixels) << "the local file is drawn";
    bool arrived = false;
    for (int k = 0; k < kFrames; ++k) {
        if (net[static_cast<size_t>(k)].pixels == local[static_cast<size_t>(k)].pixels) arrived = true;
        Image got = net[static_cast<size_t>(k)];
        ExpectSameImage(got, arrived ? local[static_cast<size_t>(k)] : empty, "frame " + std::to_string(k + 1));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(server.Requests("/picture.png"), 1);
}

} // namespace
