// Shape and image sprites drawn into a stage image in draw order, checked
// pixel by pixel against a stage worked out here from each shape's
// definition and each ink's formula.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "score/inks.h"
#include "score/sprite_draw.h"

namespace {

// Draws shapes, patterns, tiles and a matted image into a small 32-bit stage and compares the
// pixels read back with expected colours. ShapeChannel turns a table row into a prepared channel,
// Stage owns the image and port that are drawn to, and Blend repeats the mixing arithmetic
// independently. The main shape test rebuilds the whole stage in the order of its table, because
// later shapes cover or mix with earlier ones. The other tests sample chosen pixels or a small
// area.
constexpr int kW = 40, kH = 30;
constexpr uint32_t kWhite = 0xFFFFFF;

struct Shape {
    int type, pattern, left, top, w, h;
    uint32_t fore;
    int ink, blend; // blend: the score's 0..255, applied when non-zero
    int lineByte;
};

// Builds a memberless channel on a white back colour. Geometry and ink are worked out last, from
// the fields set before them.
SpriteChannel ShapeChannel(const Shape &s) {
    SpriteChannel c{};
    c.spriteType = s.type;
    c.drawKind = kDrawKindShape;
    // The pattern number travels in the upper 16 bits of the member reference; the tests also pass
    // it to DrawShapeWith directly.
    c.memberRef = uint32_t(s.pattern) << 16;
    c.locH = s.left;
    c.locV = s.top;
    c.width = s.w;
    c.height = s.h;
    c.ink = uint8_t(s.ink);
    c.blend = uint8_t(s.blend);
    // The line byte shares its space between the line size and the blend flag. A blend of 0 leaves
    // the flag off, so the shape draws solid.
    c.lineByte = uint8_t(s.lineByte | (s.blend ? int(kSpriteLineBlendActive) : 0));
    c.foreColor[0] = uint8_t(s.fore >> 16);
    c.foreColor[1] = uint8_t(s.fore >> 8);
    c.foreColor[2] = uint8_t(s.fore);
    c.backColor[0] = c.backColor[1] = c.backColor[2] = 255;
    c.scoreFlags = kSpriteScoreForeRgb | kSpriteScoreBackRgb;
    ComputeSpriteGeometry(&c, nullptr, nullptr);
    PrepareSpriteInk(&c, 1, InkContext{});
    return c;
}

struct Stage {
    // Members are initialised in declaration order, so the image must stay above the port that is
    // made on it. The destructor releases them in reverse.
    KvlImage *image = KvlImageNew(kW, kH, 32);
    KvlPort *port = KvlPortNew(image);
    // The expected pixels count on this erase leaving the stage white.
    Stage() { KvlEraseRect(port, {0, 0, kW, kH}); }
    ~Stage() {
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
    uint32_t At(int x, int y) {
        KvlPixels p{};
        KvlImageBeginPixels(image, &p);
        uint32_t v = KvlPixelGet(p, x, y);
        KvlImageEndPixels(image);
        return v;
    }
};

// Level is the source's share out of 256, and the added 128 rounds to the nearest value. At level
// 127, blue over red gives 128 for red and 127 for blue, so 0x80007F.
uint32_t Blend(uint32_t s, uint32_t d, int level) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        uint32_t a = s >> shift & 255, b = d >> shift & 255;
        out |= ((a * uint32_t(level) + b * uint32_t(256 - level) + 128) / 256) << shift;
    }
    return out;
}

TEST(SpriteDraw, ShapeSpritesMatchAStageComputedFromTheirDefinitions) {
    const Shape kShapes[] = {
        {2, 1, 2, 2, 12, 8, 0xFF0000, 0, 0, 0},    // filled red rectangle
        {4, 1, 8, 4, 16, 16, 0x0000FF, 0, 128, 0}, // blue oval at half blend over it
        {12, 1, 20, 2, 10, 8, 0x00A000, 0, 0, 2},  // outlined rectangle, 2 pixels
        {6, 1, 26, 16, 10, 10, 0x000000, 0, 0, 0}, // a line up from bottom-left
        {2, 0, 30, 20, 8, 8, 0x000000, 0, 0, 0},   // pattern 0, no line: nothing
        {2, 1, 0, 24, 10, 6, 0xFFFFFF, 36, 0, 0},  // background transparent, fore = back: nothing
    };
    Stage stage;
    SpriteDrawContext ctx{stage.port, nullptr, nullptr, nullptr, nullptr};
    for (const Shape &s : kShapes) {
        SpriteChannel c = ShapeChannel(s);
        // A result of 1 does not mean that pixels changed: the last two shapes put nothing down
        // and must still return it.
        ASSERT_EQ(DrawShapeWith(ctx, &c, c.spriteType, s.pattern), 1);
    }
    EXPECT_EQ(stage.port->clip.right, kW) << "the port's clip is put back";

    // The stage the definitions give.
    const int level = (65280 - 128 * 256) / 255;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t want = kWhite;
            if (x >= 2 && x < 14 && y >= 2 && y < 10) want = 0xFF0000;
            // The oval's box runs from (8, 4) to (24, 20), so its centre is (16, 12) and both
            // radii are 8. Pixels are tested at their centres.
            double dx = (x + 0.5 - 16) / 8, dy = (y + 0.5 - 12) / 8;
            // Mixes with the colour found so far, so this has to follow the red rectangle and
            // precede the outline.
            if (dx * dx + dy * dy <= 1) want = Blend(0x0000FF, want, level);
            // A 2-pixel line inside the box leaves the area from (22, 4) to (28, 8) showing what
            // was drawn before.
            bool inBox = x >= 20 && x < 30 && y >= 2 && y < 10, inInner = x >= 22 && x < 28 && y >= 4 && y < 8;
            if (inBox && !inInner) want = 0x00A000;
            // From (35, 16) down to (26, 25): one pixel a row.
            if (y >= 16 && y < 26 && x == 35 - (y - 16)) want = 0;
            ASSERT_EQ(stage.At(x, y), want) << x << "," << y;
        }
}

TEST(SpriteDraw, PatternsAndTilesFillFromTheirTables) {
    std::vector<KvlPattern> patterns(kBuiltinPatterns);
    // Pattern numbers start at 1, so entry 2 is pattern 3. Each byte is one row: 0xFF is all fore
    // colour and 0 is clear.
    patterns[2] = KvlPattern{{0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}}; // pattern 3: stripes
    KvlImage *tile = KvlImageNew(2, 1, 32);
    KvlPixels tp{};
    KvlImageBeginPixels(tile, &tp);
    KvlPixelSet(tp, 0, 0, 0x112233);
    KvlPixelSet(tp, 1, 0, 0x445566);
    KvlImageEndPixels(tile);
    // The draw context holds a pointer to this struct, so changing answer between draws changes
    // what the lookup reports without building a new context.
    struct Tiles {
        KvlImage *tile;
        int32_t answer;
    } tiles{tile, 1};
    auto lookup = [](void *context, int32_t, KvlImage **image, KvlRect *rect) {
        auto *t = static_cast<Tiles *>(context);
        *image = t->tile;
        *rect = {-2, 0, 0, 1}; // moved to (0, 0, 2, 1)
        return t->answer;
    };
    Stage stage;
    SpriteDrawContext ctx{stage.port, nullptr, patterns.data(), lookup, &tiles};
    SpriteChannel stripes = ShapeChannel({2, 3, 0, 0, 4, 4, 0x000000, 0, 0, 0});
    ASSERT_EQ(DrawShapeWith(ctx, &stripes, 2, 3), 1);
    EXPECT_EQ(stage.At(1, 0), 0u);
    EXPECT_EQ(stage.At(1, 1), kWhite) << "clear rows take the back colour";
    SpriteChannel tiled = ShapeChannel({2, 57, 10, 0, 4, 2, 0x000000, 0, 0, 0});
    ASSERT_EQ(DrawShapeWith(ctx, &tiled, 2, 57), 1);
    EXPECT_EQ(stage.At(10, 0), 0x112233u);
    // The tile is one row high, so the second row of the sprite repeats it.
    EXPECT_EQ(stage.At(11, 1), 0x445566u);
    tiles.answer = 2; // the entry's member is not a bitmap: solid
    SpriteChannel solid = ShapeChannel({2, 58, 20, 0, 2, 2, 0x00FF00, 0, 0, 0});
    ASSERT_EQ(DrawShapeWith(ctx, &solid, 2, 58), 1);
    EXPECT_EQ(stage.At(21, 1), 0x00FF00u);
    tiles.answer = 0; // no tile: nothing
    SpriteChannel none = ShapeChannel({2, 59, 30, 0, 2, 2, 0x00FF00, 0, 0, 0});
    ASSERT_EQ(DrawShapeWith(ctx, &none, 2, 59), 1);
    EXPECT_EQ(stage.At(31, 1), kWhite);
    KvlImageDispose(tile);
}

TEST(SpriteDraw, ImageSpritesDrawThroughTheirMatte) {
    // A 4 x 4 member: a black ring on white, drawn at twice its size.
    KvlImage *member = KvlImageNew(4, 4, 32);
    KvlPort *mp = KvlPortNew(member);
    KvlEraseRect(mp, {0, 0, 4, 4});
    // Leaves a one-pixel white border around a 2 x 2 black centre.
    KvlFillRect(mp, {1, 1, 3, 3}, 0x000000, KvlTransferOf(kKvlModeCopy));
    KvlPortDispose(mp);
    KvlRegion *matte = KvlMakeMatte(member);
    Stage stage;
    // Grey differs from both member colours, so white border pixels drawn by mistake would show
    // up.
    KvlFillRect(stage.port, {0, 0, kW, kH}, 0x808080, KvlTransferOf(kKvlModeCopy));
    SpriteChannel c{};
    c.spriteType = 1;
    c.drawKind = kDrawKindBitmap;
    c.ink = 8 | kSpriteInkStretch;
    c.locH = 10;
    c.locV = 10;
    c.width = 8;
    c.height = 8;
    SpriteMemberGeometry m{1, 1, 4, 4, 0, 0, 63, 0, 0};
    ComputeSpriteGeometry(&c, &m, nullptr);
    PrepareSpriteInk(&c, 1, InkContext{});
    SpriteDrawContext ctx{stage.port, nullptr, nullptr, nullptr, nullptr};
    // The source rect and the matte are in member pixels, and the draw has to scale both to the 8
    // x 8 sprite.
    ASSERT_EQ(DrawImageSprite(ctx, &c, member, {0, 0, 4, 4}, matte, 0, 0), 1);
    // The sprite covers 10 to 18, so the loop also checks a margin of 2 pixels around it for stray
    // drawing.
    for (int y = 8; y < 20; ++y)
        for (int x = 8; x < 20; ++x) {
            // The black centre spans 1 to 3 in the member; doubled and moved by 10, it spans 12 to
            // 16.
            bool inside = x >= 12 && x < 16 && y >= 12 && y < 16;
            EXPECT_EQ(stage.At(x, y), inside ? 0u : 0x808080u) << x << "," << y;
        }
    KvlRegionDispose(matte);
    KvlImageDispose(member);
}

} // namespace
