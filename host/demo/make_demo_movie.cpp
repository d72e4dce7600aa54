// Writes the demo movie that `make demo` plays: a small stage with a few
// shape sprites that move across it, each with its own ink, written by the
// same movie writer the tests use.
#include <cstdio>

#include "support/movie_file_writer.h"

namespace {

FixtureSprite Shape(int32_t channel, uint8_t type, int16_t left, int16_t top, int16_t w, int16_t h, int16_t stepH,
                    int16_t stepV, uint8_t r, uint8_t g, uint8_t b, uint8_t ink) {
    FixtureSprite s{channel, 1, 48, 1, 1, top, left, h, w, stepH};
    s.stepV = stepV;
    s.type = type; // the member half is the fill pattern: 1 solid
    s.ink = ink;
    s.fore = r;
    s.foreGreen = g;
    s.foreBlue = b;
    s.back = s.backGreen = s.backBlue = 255;
    s.flags = 0x30; // both colours are RGB
    return s;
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
        Shape(1, 2, 0, 10, 40, 30, 3, 1, 230, 60, 40, 0),      // filled rectangle, copy
        Shape(2, 4, 120, 60, 36, 36, -2, -1, 40, 200, 90, 32), // oval, blend
        Shape(3, 3, 60, 0, 50, 24, 0, 2, 90, 90, 250, 33),     // rounded rectangle, add pin
        Shape(4, 12, 10, 80, 60, 30, 2, -1, 255, 230, 0, 0),   // outlined rectangle
        Shape(5, 5, 0, 0, 160, 120, 0, 0, 255, 255, 255, 0),   // a line across the stage
    };
    m.sprites[1].blend = 100;  // about 60% of the oval shows
    m.sprites[3].line = 4;     // line size 3
    m.sprites[4].line = 2;     // line size 1
    if (!WriteFixtureFile(argv[1], FixtureMovieBytes(m))) {
        std::fprintf(stderr, "make_demo_movie: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
