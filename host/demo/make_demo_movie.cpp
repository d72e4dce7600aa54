// Writes the demo movie that `make demo` plays: a small stage with a few
// shape sprites and two bitmap sprites that move across it, each with its
// own ink, written by the same movie writer the tests use. Every sprite
// shows a member of the cast (the shapes are shape members), so that what a
// script asks of a sprite's member names a member the movie has.
#include <cstdio>
#include <vector>

#include "support/movie_file_writer.h"

namespace {

// A sprite of shape member `member`: its type comes from the member (16),
// its colours are the sprite's own.
FixtureSprite Shape(int32_t channel, uint16_t member, int16_t left, int16_t top, int16_t w, int16_t h, int16_t stepH,
                    int16_t stepV, uint8_t r, uint8_t g, uint8_t b, uint8_t ink) {
    FixtureSprite s{channel, 1, 48, 1, member, top, left, h, w, stepH};
    s.stepV = stepV;
    s.type = 16;
    s.ink = ink;
    s.fore = r;
    s.foreGreen = g;
    s.foreBlue = b;
    s.back = s.backGreen = s.backBlue = 255;
    s.flags = 0x30; // both colours are RGB
    return s;
}

void Be16(FixtureBytes &b, int v) {
    b.push_back(static_cast<uint8_t>(static_cast<unsigned>(v) >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A shape member's type record: its kind (1 rectangle, 2 rounded rectangle,
// 3 oval, 4 line), an empty rect (a sprite gives the size), the solid
// pattern, index colours (the sprites give RGB ones), filled or not, the
// line size plus one and the line's direction (5 from the top left down).
FixtureBytes ShapeRecord(int kind, bool filled, int lineSize) {
    FixtureBytes r;
    Be16(r, kind);
    for (int i = 0; i < 4; ++i) Be16(r, 0);
    Be16(r, 1);
    r.insert(r.end(), {0xFF, 0, static_cast<uint8_t>(filled ? 1 : 0), static_cast<uint8_t>(lineSize + 1), 5});
    return r;
}

// A bitmap's type record: its rect at the origin, the registration point at
// its centre, its depth and palette (a member of the same cast, or 0 for the
// built-in one).
FixtureBytes BitmapRecord(int w, int h, int depth, int palette) {
    FixtureBytes r;
    Be16(r, ((w * depth + 15) / 16 * 2) | 0x8000);
    for (int v : {0, 0, h, w}) Be16(r, v);
    r.push_back(0);
    r.push_back(0);
    for (int v : {0, 0, 0, h / 2, w / 2}) Be16(r, v);
    r.push_back(0);
    r.push_back(static_cast<uint8_t>(depth));
    Be16(r, 0xFFFF);
    Be16(r, palette);
    return r;
}

// A ball of 32-bit pixels on white: the matte ink leaves the white out.
FixtureBytes BallPixels(int size) {
    FixtureBytes out;
    const int c = size / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int d2 = (x - c) * (x - c) + (y - c) * (y - c);
            const bool in = d2 < c * c;
            const int shade = in ? 255 - d2 * 200 / (c * c) : 255;
            out.insert(out.end(), {0, static_cast<uint8_t>(in ? shade : 255),
                                   static_cast<uint8_t>(in ? shade / 3 : 255), static_cast<uint8_t>(in ? 40 : 255)});
        }
    return out;
}

// A checkerboard of 8-bit palette indexes, and the palette's 256 colours.
FixtureBytes CheckerPixels(int size) {
    FixtureBytes out;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) out.push_back(static_cast<uint8_t>(((x / 4 + y / 4) % 2) ? 1 + x * 8 : 200 + y));
    return out;
}
FixtureBytes PaletteClut() {
    FixtureBytes out;
    for (int i = 0; i < 256; ++i) {
        Be16(out, ((i * 5) % 256) * 257);
        Be16(out, (255 - i) * 257);
        Be16(out, ((i * 3 + 90) % 256) * 257);
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_movie FILE\n");
        return 2;
    }
    FixtureMovie m;
    m.frames = 48;
    m.stageBottom = 120;
    m.stageRight = 160;
    m.stageColor[0] = 20;
    m.stageColor[1] = 30;
    m.stageColor[2] = 60;
    m.stageColor[3] = 1;
    m.depth = 32;
    m.channels = 8;
    m.sprites = {
        Shape(1, 4, 0, 10, 40, 30, 3, 1, 230, 60, 40, 0),      // filled rectangle, copy
        Shape(2, 5, 120, 60, 36, 36, -2, -1, 40, 200, 90, 32), // oval, blend
        Shape(3, 6, 60, 0, 50, 24, 0, 2, 90, 90, 250, 33),     // rounded rectangle, add pin
        Shape(4, 7, 10, 80, 60, 30, 2, -1, 255, 230, 0, 0),    // outlined rectangle
        Shape(5, 8, 0, 0, 160, 120, 0, 0, 255, 255, 255, 0),   // a line across the stage
    };
    const uint32_t bitd = FixtureTag('B', 'I', 'T', 'D');
    m.members = {
        {1, 1, "ball", BitmapRecord(24, 24, 32, 0), 0, {{bitd, BallPixels(24)}}},
        {2, 1, "checker", BitmapRecord(16, 16, 8, 3), 0, {{bitd, CheckerPixels(16)}}},
        {3, 4, "checker colours", {}, 0, {{FixtureTag('C', 'L', 'U', 'T'), PaletteClut()}}},
        {4, 8, "rectangle", ShapeRecord(1, true, 0)},
        {5, 8, "oval", ShapeRecord(3, true, 0)},
        {6, 8, "rounded rectangle", ShapeRecord(2, true, 0)},
        {7, 8, "outline", ShapeRecord(1, false, 3)},
        {8, 8, "line", ShapeRecord(4, true, 1)},
    };
    FixtureSprite ball{6, 1, 48, 1, 1, 30, 12, 24, 24, 3};
    ball.stepV = 1;
    ball.ink = 8; // matte
    FixtureSprite checker{7, 1, 48, 1, 2, 90, 140, 16, 16, -2};
    checker.stepV = -1;
    checker.ink = 32; // blend
    checker.blend = 64;
    checker.line = 0x10;
    m.sprites.push_back(ball);
    m.sprites.push_back(checker);
    m.sprites[1].blend = 100; // about 60% of the oval shows
    m.sprites[3].line = 4;    // line size 3
    m.sprites[4].line = 2;    // line size 1
    if (!WriteFixtureFile(argv[1], FixtureMovieBytes(m))) {
        std::fprintf(stderr, "make_demo_movie: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
