// The matte a matte- or blend-ink bitmap sprite draws through is the one its
// member keeps with its image: made once, shared by every sprite of the
// member, and made again when the member's image changes.
#include <gtest/gtest.h>

#include "cast/bitmap_member.h"
#include "score/inks.h"
#include "score/sprite_channels.h"
#include "score/sprite_kinds.h"

#include "../cast/member_world.h"
#include "platform/gfx.h"
#include "tests/score/pixels.h"

namespace {

constexpr int32_t kPropImage = 57, kSide = 6;
constexpr uint32_t kStage = 0x102030;

// A 6 x 6 32-bit image: white in the outer ring when `whiteRing`, else a
// grey that is not white; a colour of its own at every inner pixel.
KvlImage *Picture(bool whiteRing) {
    KvlImage *image = KvlImageNew(kSide, kSide, 32);
    KvlPixels p{};
    KvlImageBeginPixels(image, &p);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const bool ring = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
            KvlPixelSet(p, x, y, ring ? (whiteRing ? 0xFFFFFF : 0xFEFEFE) : 0x400000u + 0x1000u * x + y);
        }
    KvlImageEndPixels(image);
    return image;
}

class SpriteMatteKept : public ::testing::Test, public MemberWorld {
protected:
    CastMember *Bitmap(bool whiteRing) {
        CastMember *m = Member(1);
        if (m == nullptr) {
            if (!Create(1, kMemberTypeBitmap)) return nullptr;
            m = Member(1);
        }
        KvlImage *image = Picture(whiteRing);
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(image);
        EXPECT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, kPropImage, reinterpret_cast<intptr_t>(&v)), 1);
        KvlImageDispose(image);
        return m;
    }
    void Sprite(CastMember *m, uint8_t ink, uint8_t blend, int32_t left, SpriteChannel *c) {
        *c = SpriteChannel{};
        c->spriteType = 1;
        c->drawKind = kDrawKindBitmap;
        c->ink = ink;
        c->blend = blend;
        c->memberRef = m->ref;
        c->member = m;
        c->plain = 1;
        c->memberRect = StageRect{0, 0, kSide, kSide};
        c->boundingRect = StageRect{left, 2, left + kSide, 2 + kSide};
        c->stateFlags |= kSpriteActive | kSpritePrepared;
        PrepareSpriteInk(c, 1, InkContext{});
    }
};

TEST_F(SpriteMatteKept, SpritesDrawThroughTheMatteTheirMemberKeepsUntilItsImageChanges) {
    CastMember *m = Bitmap(true);
    ASSERT_NE(m, nullptr);
    SpriteChannel matte{}, blend{};
    Sprite(m, 8, 0, 1, &matte);
    Sprite(m, 32, 128, 10, &blend); // level (65280 - 128 * 256) / 255 = 127
    ASSERT_EQ(blend.blendLevel, 127u);
    KvlImage *stage = KvlImageNew(20, 10, 32);
    KvlPort *port = KvlPortNew(stage);
    auto draw = [&] {
        KvlFillRect(port, KvlRect{0, 0, 20, 10}, kStage, KvlTransferOf(kKvlModeCopy));
        EXPECT_EQ(DrawBitmapSprite(&score, port, &matte), 1);
        EXPECT_EQ(DrawBitmapSprite(&score, port, &blend), 1);
    };
    auto mix = [](uint32_t s, uint32_t d) {
        return PerComponent(s, d, [](uint32_t a, uint32_t b) { return (a * 127 + b * 129 + 128) >> 8; });
    };
    // What the two sprites give when the member's matte leaves out its ring
    // (or, with no ring left out, covers it too).
    auto expect = [&](bool ringLeftOut, uint32_t ring, const char *what) {
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                uint32_t want = kStage;
                for (const SpriteChannel *c : {&matte, &blend}) {
                    const int32_t sx = x - c->boundingRect.left, sy = y - 2;
                    if (sx < 0 || sy < 0 || sx >= kSide || sy >= kSide) continue;
                    const bool inRing = sx == 0 || sy == 0 || sx == kSide - 1 || sy == kSide - 1;
                    if (inRing && ringLeftOut) continue;
                    const uint32_t s = inRing ? ring : 0x400000u + 0x1000u * sx + sy;
                    want = c == &matte ? s : mix(s, kStage);
                }
                ASSERT_EQ(ImageRgb(stage, x, y), want) << what << " at " << x << "," << y;
            }
    };
    draw();
    expect(true, 0xFFFFFF, "the white ring left out");
    // Both sprites draw through the one region their member keeps.
    const KvlRegion *kept = BitmapMatte(&score, m);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(SpriteMatte(&score, &matte, 1), kept);
    EXPECT_EQ(SpriteMatte(&score, &blend, 1), kept);
    EXPECT_EQ(matte.kindArea[kBitmapMatteRegion], 0) << "no region of the channel's own";
    draw();
    EXPECT_EQ(BitmapMatte(&score, m), kept) << "drawing again makes no new matte";

    // A new image without white: the matte is made again and covers it all.
    Bitmap(false);
    draw();
    expect(false, 0xFEFEFE, "a new image with no white");
    KvlPortDispose(port);
    KvlImageDispose(stage);
}

} // namespace
