// Field and button sprites draw their text through the sprite's ink, as
// every other sprite does: each glyph pixel is what the ink's transfer mode
// makes of the text colour and the stage pixel under it. The text is in the
// fixed Cell font, whose characters are solid cells, so the pixels a glyph
// covers are known exactly; the expected colours are the modes' arithmetic.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "cast/field_member.h"
#include "cast/media_members.h"
#include "score/inks.h"
#include "score/sprite_channels.h"
#include "score/text_sprites.h"

#include "../cast/member_world.h"
#include "platform/gfx.h"
#include "tests/score/pixels.h"
#include "tests/text/text_fonts.h"

namespace {

class TextSpriteInks : public textfonts::FixedFonts, public MemberWorld {
protected:
    void SetUp() override {
        textfonts::FixedFonts::SetUp();
        InstallTextMemberSpriteHooks();
    }
    // A field of one line "a" in red Cell text, 20 wide, no frame.
    CastMember *Field(uint8_t textShadow = 0) {
        if (!Create(1, kMemberTypeField)) return nullptr;
        CastMember *m = MemberWorld::Member(1);
        TextMemberData *d = TextMemberDataOf(m);
        d->rect[2] = 20;
        d->rect[3] = 10;
        d->textHeight = 10;
        d->textShadow = textShadow;
        TextStyle s = textfonts::Style("Cell");
        s.red = 0xC0, s.green = 0x10, s.blue = 0x20;
        TextLayoutParams p = textfonts::Params(20);
        SetTextMemberLayout(m, TextLayoutNew("a", 0, &s, &p));
        return m;
    }
    // The field as a sprite at (4, 3) with the ink and blend, drawn onto a
    // 32-bit stage of one colour.
    KvlImage *Draw(CastMember *m, uint8_t ink, uint8_t blend, uint32_t stage, SpriteChannel *c) {
        c->spriteType = 7;
        c->drawKind = kDrawKindText;
        c->ink = ink;
        c->blend = blend;
        c->memberRef = m->ref;
        c->member = m;
        PrepareSpriteInk(c, 1, InkContext{});
        c->transparentColour = ColourRecord{{255, 255, 255, 1}}; // as the text set-up leaves it
        c->boundingRect = StageRect{4, 3, 24, 13};
        LayoutTextSprite(&score, c, m);
        KvlImage *image = KvlImageNew(40, 20, 32);
        KvlPort *port = KvlPortNew(image);
        KvlFillRect(port, KvlRect{0, 0, 40, 20}, stage, KvlTransferOf(kKvlModeCopy));
        EXPECT_EQ(DrawTextSprite(&score, port, c), 1);
        KvlPortDispose(port);
        return image;
    }
};

constexpr uint32_t kText = 0xC01020, kStage = 0x4080F0;

TEST_F(TextSpriteInks, TheTextOfAFieldSpriteGoesThroughItsInk) {
    const struct {
        const char *what;
        uint8_t ink, blend;
        uint32_t (*f)(uint32_t s, uint32_t d);
    } rows[] = {
        {"copy", 0, 0, [](uint32_t s, uint32_t) { return s; }},
        {"reverse", 2, 0, [](uint32_t s, uint32_t d) { return d ^ (255 - s); }},
        {"ghost", 3, 0, [](uint32_t s, uint32_t d) { return d | (255 - s); }},
        // Blend 128 of 255 transparent: level (65280 - 128 * 256) / 255 = 127.
        {"blend", 32, 128, [](uint32_t s, uint32_t d) { return (s * 127 + d * 129 + 128) >> 8; }},
        {"add pin", 33, 0, [](uint32_t s, uint32_t d) { return s + d > 255 ? 255 : s + d; }},
        {"darkest", 39, 0, [](uint32_t s, uint32_t d) { return s < d ? s : d; }},
    };
    CastMember *m = Field();
    ASSERT_NE(m, nullptr);
    for (const auto &r : rows) {
        SpriteChannel c{};
        KvlImage *image = Draw(m, r.ink, r.blend, kStage, &c);
        if (r.ink == 32) {
            EXPECT_EQ(c.blendLevel, 127u);
        }
        // The text rect starts at the sprite's corner (no border, margin or
        // shadow): the cell of "a" covers x 4..12, y 3..10.
        const uint32_t glyph = PerComponent(kText, kStage, r.f);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool in = x >= 4 && x < 13 && y >= 3 && y < 11;
                // Copy fills the field's white background first; the other
                // inks fill none without a border.
                const bool box = r.ink == 0 && x >= 4 && x < 24 && y >= 3 && y < 13;
                const uint32_t want = in ? glyph : (box ? 0xFFFFFF : kStage);
                EXPECT_EQ(ImageRgb(image, x, y), want) << r.what << " at " << x << "," << y;
            }
        KvlImageDispose(image);
    }
}

TEST_F(TextSpriteInks, AShadowedFieldDrawsBlackUnderItsTextAndTheTextInItsColour) {
    CastMember *m = Field(2);
    ASSERT_NE(m, nullptr);
    SpriteChannel c{};
    KvlImage *image = Draw(m, 1, 0, kStage, &c); // transparent ink: no background
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const bool text = x >= 4 && x < 13 && y >= 3 && y < 11;
            const bool shadow = x >= 6 && x < 15 && y >= 5 && y < 13;
            const uint32_t want = text ? kText : (shadow ? 0x000000 : kStage);
            ASSERT_EQ(ImageRgb(image, x, y), want) << x << "," << y;
        }
    KvlImageDispose(image);
}

// A rich-text sprite's coverage mask goes through its ink as its set-up
// leaves it: copy fills the box with the background and draws the covered
// pixels in the text colour; blend draws them blended by the blitter's
// fifteenths; background transparent draws them without the box.
TEST_F(TextSpriteInks, ARichTextSpriteDrawsItsMaskThroughItsInk) {
    ASSERT_TRUE(Create(2, kMemberTypeRichText));
    CastMember *m = MemberWorld::Member(2);
    RichTextTypeData *d = RichTextDataOf(m);
    d->f.imageWidth = 4;
    d->f.imageHeight = 2;
    d->f.boxHeight = 2;
    d->f.scrollTop = 0;
    const uint8_t fore[4] = {200, 40, 10, 1}, back[4] = {255, 255, 255, 1};
    std::memcpy(d->f.fore, fore, 4);
    std::memcpy(d->f.back, back, 4);
    // 4 x 2: the first row fully covered, the second one pixel left out, then
    // one pixel at 7/15 and two fully covered.
    const uint8_t mask[] = {0, 4, 0, 2, 0, 0, 15, 4, 0, 0, 0, 1, 7, 15, 2, 0, 0};
    d->rte2 = KvlNewHandle(sizeof mask);
    std::memcpy(KvlHandleData(d->rte2), mask, sizeof mask);
    const uint32_t text = 0xC8280A;
    // (s k + d (15 - k)) / 15 through the table: d + (s - d) k / 15 or s + (d - s) (15 - k) / 15.
    auto fifteenths = [](uint32_t s, uint32_t dd, uint32_t k) {
        uint32_t out = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            const uint32_t a = s >> sh & 255, b = dd >> sh & 255;
            out |= (a >= b ? b + (a - b) * k / 15 : a + (b - a) * (15 - k) / 15) << sh;
        }
        return out;
    };
    const struct {
        const char *what;
        uint8_t ink, blend;
        bool box;
        uint32_t full, seven; // a fully covered pixel and the one at 7/15
    } rows[] = {
        {"copy", 0, 0, true, text, fifteenths(text, 0xFFFFFF, 7)},
        {"background transparent", 36, 0, false, text, fifteenths(text, kStage, 7)},
        // Level 127: L = 15 - 127 / 16 = 8; full cover weighs 7, 7/15 nothing.
        {"blend", 32, 128, false, fifteenths(text, kStage, 7), kStage},
    };
    for (const auto &r : rows) {
        SpriteChannel c{};
        c.spriteType = 20;
        c.drawKind = kDrawKindRichText;
        c.ink = r.ink;
        c.blend = r.blend;
        c.memberRef = m->ref;
        c.member = m;
        PrepareSpriteInk(&c, 0, InkContext{});
        if (r.ink != 32) {
            // As the rich-text set-up leaves any ink but blend.
            c.blendLevel = 256;
            c.transferMode = r.ink == 36 ? 2 : 0;
        }
        c.boundingRect = StageRect{3, 2, 7, 4};
        KvlImage *image = KvlImageNew(10, 6, 32);
        KvlPort *port = KvlPortNew(image);
        KvlFillRect(port, KvlRect{0, 0, 10, 6}, kStage, KvlTransferOf(kKvlModeCopy));
        EXPECT_EQ(DrawRichTextSprite(&score, port, &c), 1) << r.what;
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                uint32_t want = kStage;
                const bool inBox = x >= 3 && x < 7 && y >= 2 && y < 4;
                if (inBox && r.box) want = 0xFFFFFF;
                if (inBox && (y == 2 || x >= 5)) want = r.full;
                if (x == 4 && y == 3) want = r.seven;
                EXPECT_EQ(ImageRgb(image, x, y), want) << r.what << " at " << x << "," << y;
            }
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
}

} // namespace
