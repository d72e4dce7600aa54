// Sprites of shape members and a shape member drawn outside the score: the
// sprite type, pattern, colours and line size come from the member, and
// the pixels match the shape worked out here from its definition.
#include <cstring>
#include <gtest/gtest.h>

#include "cast/shape_member.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "../cast/member_world.h"
#include "platform/gfx.h"

namespace {

// The canvas is larger than the areas the tests draw into, so the pixel loops also check that
// nothing is painted outside the shape.
constexpr int32_t kW = 30, kH = 20;
constexpr uint32_t kWhite = 0xFFFFFF;

struct Canvas {
    // The port draws into the image, so the image must be made first. Members are initialised in
    // declaration order, and the destructor disposes of them in reverse.
    KvlImage *image = KvlImageNew(kW, kH, 32);
    KvlPort *port = KvlPortNew(image);
    // Erasing first gives pixels that no draw call touches a known value, which the tests compare
    // with kWhite.
    Canvas() { KvlEraseRect(port, {0, 0, kW, kH}); }
    ~Canvas() {
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
    // Reads one pixel between a begin and end pair. The mask drops the top byte of the 32-bit
    // pixel so that the result compares directly with a 0xRRGGBB constant.
    uint32_t At(int32_t x, int32_t y) {
        KvlPixels p{};
        KvlImageBeginPixels(image, &p);
        const uint32_t v = KvlPixelGet(p, x, y) & 0xFFFFFF;
        KvlImageEndPixels(image);
        return v;
    }
};

struct ShapeWorld : MemberWorld {
    // Creates the member and fills in its shape record. storedLine is the line size plus one, so 1
    // means no line and 3 means a line of 2. rgb is split into bytes from the top: 0x00A000
    // becomes 0, 160, 0.
    CastMember *Shape(int32_t number, int32_t kind, int32_t filled, uint8_t storedLine, uint32_t rgb) {
        EXPECT_EQ(Create(number, kMemberTypeShape), 1);
        ShapeTypeData *d = ShapeDataOf(Member(number));
        d->kind = static_cast<uint8_t>(kind);
        d->filled = filled;
        d->lineSize = storedLine;
        d->pattern = 1;
        d->fore = ColourRecord{{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 1}};
        d->back = ColourRecord{{255, 255, 255, 1}};
        return Member(number);
    }
    // A type-16 sprite of member `number` of movie cast 1.
    SpriteChannel Sprite(int32_t number, int16_t left, int16_t top, int16_t w, int16_t h) {
        SpriteChannel c{};
        c.player = &score;
        c.spriteType = 16;
        c.memberRef = MakeMemberRef(1, number);
        c.locH = left; // a shape has no registration point: loc is its top-left
        c.locV = top;
        c.width = w;
        c.height = h;
        // The sprite's foreground is blue. The drawing test gives its member red, so a pixel shows
        // which of the two colours was used.
        c.foreColor[0] = 0;
        c.foreColor[1] = 0;
        c.foreColor[2] = 255;
        c.backColor[0] = c.backColor[1] = c.backColor[2] = 255;
        c.scoreFlags = kSpriteScoreForeRgb | kSpriteScoreBackRgb;
        return c;
    }
};

TEST(ShapeSprites, ASpriteOfAShapeMemberTakesItsTypeAndPatternFromTheMember) {
    ShapeWorld w;
    w.Shape(1, kShapeKindRoundRect, 0, 1, 0);
    // Replaces the pattern 1 that Shape stores, so the 9 read back below must come from this
    // member.
    ShapeDataOf(w.Member(1))->pattern = 9;
    SpriteChannel c = w.Sprite(1, 2, 2, 10, 8);
    EXPECT_EQ(GetChannelSpriteType(&w.score, &c), 13) << "an unfilled rounded rectangle";
    EXPECT_EQ(SpriteTypeFromMember(&w.score, w.Member(1)), 13);
    EXPECT_EQ(ChannelPatternRef(&w.score, &c), 9);
    // Only the member changes here, yet the same channel now answers 3 instead of 13. The type
    // therefore follows the member's filled word at the time of the call.
    ShapeDataOf(w.Member(1))->filled = 1;
    EXPECT_EQ(GetChannelSpriteType(&w.score, &c), 3);
    EXPECT_EQ(ChannelMemberRef(&c), c.memberRef) << "the sprite names its member";
}

TEST(ShapeSprites, AShapeMemberSpriteDrawsInTheSpritesColoursAndAnUnfilledLineMemberDrawsNothing) {
    struct Row {
        const char *what;
        int32_t kind, filled;
        // A row that draws nothing still expects 1 from the draw call, so the pixels are what tell
        // the two rows apart.
        bool drawn;
    } rows[] = {
        {"filled rectangle", kShapeKindRect, 1, true},
        {"line member, filled word 0", kShapeKindLine, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShapeWorld w;
        w.Shape(1, r.kind, r.filled, 1, 0xFF0000);
        SpriteChannel c = w.Sprite(1, 4, 3, 10, 6);
        ASSERT_EQ(PrepareShapeSprite(&w.score, &c, w.Member(1)), 1);
        Canvas canvas;
        ASSERT_EQ(DrawShapeSprite(&w.score, canvas.port, &c), 1);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                // The right and bottom edges are exclusive: left 4 plus width 10 gives columns 4
                // to 13, and top 3 plus height 6 gives rows 3 to 8.
                const bool inside = x >= 4 && x < 14 && y >= 3 && y < 9;
                // The score's colours, not the member's, draw a sprite.
                const uint32_t want = inside && r.drawn ? 0x0000FFu : kWhite;
                ASSERT_EQ(canvas.At(x, y), want) << x << "," << y;
            }
    }
}

TEST(ShapeSprites, DrawShapeMemberUsesTheMembersColoursAndLineSizeInTheRect) {
    struct Row {
        const char *what;
        int32_t kind, filled;
        uint8_t storedLine; // the line size plus one
        // With -1 neither the filled test nor the outline test below holds, so the whole canvas
        // must stay white.
        int32_t frame;      // 0: filled; else the outline's width
    } rows[] = {
        {"filled rectangle", kShapeKindRect, 1, 1, 0},
        {"outlined rectangle, line 2", kShapeKindRect, 0, 3, 2},
        {"outlined rectangle, line 1", kShapeKindRect, 0, 2, 1},
        {"outlined rectangle, no line", kShapeKindRect, 0, 1, -1},
    };
    const StageRect rect{5, 4, 17, 13};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShapeWorld w;
        CastMember *member = w.Shape(1, r.kind, r.filled, r.storedLine, 0x00A000);
        Canvas canvas;
        ASSERT_EQ(DrawShapeMember(&w.score, nullptr, canvas.port, member, rect), 1);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                bool fore = inside && r.frame == 0;
                // The outline lies wholly inside the rectangle. With a frame of 2 it covers
                // columns left, left + 1, right - 2 and right - 1, and the rows likewise.
                if (inside && r.frame > 0)
                    fore = x < rect.left + r.frame || x >= rect.right - r.frame || y < rect.top + r.frame ||
                           y >= rect.bottom - r.frame;
                ASSERT_EQ(canvas.At(x, y), fore ? 0x00A000u : kWhite) << x << "," << y;
            }
    }
    // A member of another type is refused with 0, where the shape rows above get 1.
    ShapeWorld w;
    ASSERT_EQ(w.Create(2, kMemberTypeField), 1);
    Canvas canvas;
    EXPECT_EQ(DrawShapeMember(&w.score, nullptr, canvas.port, w.Member(2), rect), 0) << "not a shape";
}

} // namespace
