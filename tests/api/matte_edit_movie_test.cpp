// Matte- and blend-ink sprites draw through the matte their member keeps,
// mask-ink sprites through the mask their mask member keeps. A movie whose
// frame script edits the members' pixels (through a member's image object
// and through the member's own setPixel) and swaps a sprite's member
// (through the score and through a script) must show, in every frame
// snvplay writes, the matte and mask of the pixels as they are then: a kept
// region that outlived its pixels would leave the edited corners out, or
// draw the new member through the old member's matte.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "api/compiled_movie.h"
#include "snvplay_frames.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"

namespace {

constexpr int kW = 64, kH = 48, kSide = 12, kFrames = 4;
const Rgb kStage{30, 60, 90};
const Rgb kWhite{255, 255, 255};

// A 32-bit bitmap: white in a ring `ring` pixels wide at its border,
// colours of its own inside.
struct Picture {
    std::vector<Rgb> px;
    explicit Picture(int ring, int tint) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const bool white = x < ring || y < ring || x >= kSide - ring || y >= kSide - ring;
                px.push_back(white ? kWhite : Rgb{x * 20, y * 20, tint});
            }
    }
    Rgb &at(int x, int y) { return px[static_cast<size_t>(y * kSide + x)]; }
    const Rgb &at(int x, int y) const { return px[static_cast<size_t>(y * kSide + x)]; }
    // Rows from the top, A, R, G, B bytes.
    FixtureBytes Bitd() const {
        FixtureBytes out;
        for (const Rgb &c : px)
            out.insert(out.end(),
                       {0xFF, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
        return out;
    }
    // Every pixel but the white ones joined to the border through white
    // neighbours.
    std::vector<bool> Matte() const {
        std::vector<bool> outside(px.size(), false);
        std::vector<std::pair<int, int>> todo;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1) todo.push_back({x, y});
        while (!todo.empty()) {
            auto [x, y] = todo.back();
            todo.pop_back();
            if (x < 0 || y < 0 || x >= kSide || y >= kSide || outside[static_cast<size_t>(y * kSide + x)] ||
                !(at(x, y) == kWhite))
                continue;
            outside[static_cast<size_t>(y * kSide + x)] = true;
            todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
        }
        std::vector<bool> inside(px.size());
        for (size_t i = 0; i < px.size(); ++i) inside[i] = !outside[i];
        return inside;
    }
};

void Be16(FixtureBytes &b, int v) {
    b.push_back(static_cast<uint8_t>(static_cast<unsigned>(v) >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The type record of a 32-bit kSide x kSide bitmap registered at its top left.
FixtureBytes Record() {
    FixtureBytes r;
    Be16(r, kSide * 4 | 0x8000);
    for (int v : {0, 0, kSide, kSide}) Be16(r, v);
    r.insert(r.end(), {0, 0});
    for (int i = 0; i < 5; ++i) Be16(r, 0);
    r.insert(r.end(), {0, 32});
    Be16(r, 0xFFFF);
    Be16(r, 0);
    return r;
}

FixtureMember ScoreScript(uint16_t number, const std::string &text) {
    FixtureMember m{number, 11, "Edit", FixtureBytes{0, 1}};
    m.text = text;
    return m;
}

struct Placed {
    int channel, left, top;
    uint8_t ink, storedBlend;
};
// Channel 3 shows member 2 from frame 3 on by the score; channel 4 by the
// script at the end of frame 2. Channel 6 draws member 1 through the mask
// ink, whose mask is member 2's non-white pixels.
const Placed kPlaced[] = {{1, 2, 2, 8, 0},  {2, 18, 2, 32, 128}, {3, 34, 2, 8, 0},
                          {4, 2, 20, 8, 0}, {5, 18, 20, 32, 64}, {6, 34, 20, 9, 0}};
constexpr uint16_t kScript = 3;

FixtureMovie EditMovie(const Picture &one, const Picture &two) {
    FixtureMovie m = RgbStageMovie(kFrames, kW, kH, kStage, 6);
    const uint32_t bitd = FixtureTag('B', 'I', 'T', 'D');
    m.members = {{1, 1, "one", Record(), 0, {{bitd, one.Bitd()}}},
                 {2, 1, "two", Record(), 0, {{bitd, two.Bitd()}}},
                 ScoreScript(kScript, "on exitFrame me\r"
                                      "  if the frame = 1 then member(1).image.setPixel(0, 0, rgb(1, 2, 3))\r"
                                      "  if the frame = 2 then\r"
                                      "    member(1).setPixel(11, 11, 66051)\r"
                                      "    sprite(4).member = member(2)\r"
                                      "  end if\r"
                                      "  if the frame = 3 then member(2).image.setPixel(0, 0, rgb(0, 0, 0))\r"
                                      "end\r")};
    m.frameScripts = {{1, kFrames, {{1, kScript}}}};
    m.sprites.clear();
    for (const Placed &p : kPlaced) {
        const int last = p.channel == 3 ? 2 : kFrames;
        FixtureSprite f{p.channel, 1,     last, 1, 1, static_cast<int16_t>(p.top), static_cast<int16_t>(p.left),
                        kSide,     kSide, 0};
        f.ink = p.ink;
        f.blend = p.storedBlend;
        m.sprites.push_back(f);
        if (p.channel == 3) {
            f.firstFrame = 3;
            f.lastFrame = kFrames;
            f.member = 2;
            m.sprites.push_back(f);
        }
    }
    return m;
}

Image Expected(const Picture &one, const Picture &two, int frame) {
    std::vector<bool> mask;
    for (const Rgb &c : two.px) mask.push_back(!(c == kWhite));
    Image img;
    img.width = kW;
    img.height = kH;
    img.pixels.assign(static_cast<size_t>(kW * kH), kStage);
    for (const Placed &p : kPlaced) {
        const bool swapped = (p.channel == 3 || p.channel == 4) && frame >= 3;
        const Picture &pic = swapped ? two : one;
        const std::vector<bool> matte = pic.Matte();
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (!(p.ink == 9 ? mask : matte)[static_cast<size_t>(y * kSide + x)]) continue;
                Rgb &d = img.at(p.left + x, p.top + y);
                const Rgb c = pic.at(x, y);
                if (p.ink != 32) {
                    d = c;
                } else {
                    const int l = (65280 - 256 * p.storedBlend) / 255;
                    auto mix = [l](int s, int b) { return (s * l + b * (256 - l) + 128) >> 8; };
                    d = {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b)};
                }
            }
    }
    return img;
}

TEST(MatteEditMovie, SpritesDrawThroughTheMatteOfTheirMembersPixelsAsTheyAreAtEachFrame) {
    Picture one(1, 0x40), two(3, 0xC0);
    // The edits must change the matte for the test to mean anything.
    Picture edited = one, twoEdited = two;
    edited.at(0, 0) = {1, 2, 3};
    twoEdited.at(0, 0) = {0, 0, 0};
    ASSERT_FALSE(one.Matte()[0]);
    ASSERT_TRUE(edited.Matte()[0]);
    ASSERT_TRUE(twoEdited.Matte()[0]);
    ASSERT_NE(one.Matte(), two.Matte());

    const std::string folder = ScratchFolder("snv-matte-edit");
    const std::string source = folder + "/edit-text.dir", movie = folder + "/edit.dir", dir = folder + "/frames";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(EditMovie(one, two))));
    ASSERT_TRUE(CompileAndSave(source, movie, {kScript}));
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(RunSnvplay(movie + " --frames " + std::to_string(kFrames) + " --png " + dir), 0);
    for (int k = 1; k <= kFrames; ++k) {
        // Frame k shows what the exitFrame of frame k - 1 left.
        Picture now = one, twoNow = two;
        if (k >= 2) now.at(0, 0) = {1, 2, 3};
        if (k >= 3) now.at(kSide - 1, kSide - 1) = {1, 2, 3};
        if (k >= 4) twoNow.at(0, 0) = {0, 0, 0};
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", k);
        Image got;
        ASSERT_TRUE(ReadPng(dir + name, &got)) << name;
        ASSERT_EQ(got.width, kW);
        ASSERT_EQ(got.height, kH);
        Image want = Expected(now, twoNow, k);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (!(got.at(x, y) == want.at(x, y)) && ++wrong <= 4)
                    ADD_FAILURE() << name << " at (" << x << ", " << y << "): " << got.at(x, y).r << ","
                                  << got.at(x, y).g << "," << got.at(x, y).b << " instead of " << want.at(x, y).r << ","
                                  << want.at(x, y).g << "," << want.at(x, y).b;
        EXPECT_EQ(wrong, 0) << name;
    }
}

} // namespace
