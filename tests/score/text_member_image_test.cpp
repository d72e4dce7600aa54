// Fields and buttons answer their rendered text as an image (property 57)
// and as picture data (property 15): the member drawn as its sprite would
// be, at the origin, into an image of the sprite's size filled white first.
// The text is in the fixed Cell font, whose characters are solid cells.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "cast/field_member.h"
#include "cast/picture_data.h"
#include "score/text_sprites.h"

#include "../cast/member_world.h"
#include "platform/image.h"
#include "tests/text/text_fonts.h"

namespace {

constexpr int32_t kPropPicture = 15, kPropImage = 57;

// The fixture shares its name with the function under test, so a test body has to write
// ::TextMemberImage to reach the function; the plain name means the class there.
class TextMemberImage : public textfonts::FixedFonts, public MemberWorld {
protected:
    // Both bases are needed before a member is made: the fonts give Member its Cell layout, and
    // the hooks let a text member be drawn as a sprite.
    void SetUp() override {
        textfonts::FixedFonts::SetUp();
        InstallTextMemberSpriteHooks();
    }
    // Makes a member whose text box is width x 10 with one line of text, and gives it a ready
    // layout. It hides MemberWorld::Member, hence the qualified call inside. Null when the member
    // can't be created.
    CastMember *Member(int32_t number, int32_t type, const std::string &text, int32_t width) {
        if (!Create(number, type)) return nullptr;
        CastMember *m = MemberWorld::Member(number);
        TextMemberData *d = TextMemberDataOf(m);
        d->rect[2] = width;
        d->rect[3] = 10;
        d->textHeight = 10;
        SetTextMemberLayout(m, textfonts::Make(text, "Cell", textfonts::Params(width)));
        return m;
    }
    // Asks for property 57 through the member's own message path, as a script would. The image
    // comes back as a pointer in word[0] and the caller disposes it; any answer but 1 gives null.
    KvlImage *Image(CastMember *m) {
        SnvMemberValue v{};
        if (SendMemberOp(m, &score, kMemberOpGetProperty, kPropImage, reinterpret_cast<intptr_t>(&v)) != 1)
            return nullptr;
        return reinterpret_cast<KvlImage *>(v.word[0]);
    }
};

// 0xRRGGBB of a pixel, and its alpha byte at depth 32.
uint32_t Rgb(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    // 0xDEAD is neither the black nor the white the tests expect, so an image that can't be read
    // fails the comparison.
    if (!KvlImageBeginPixels(image, &p)) return 0xDEAD;
    const uint32_t rgb = KvlPixelToRgb(p, KvlPixelGet(p, x, y));
    KvlImageEndPixels(image);
    return rgb;
}
uint32_t Alpha(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels p{};
    if (!KvlImageBeginPixels(image, &p)) return 0;
    uint32_t v;
    // Reads four bytes per pixel, so the image must be 32 bits deep; callers check the depth
    // first.
    std::memcpy(&v, KvlPixelsRow(p, y) + 4 * x, 4);
    KvlImageEndPixels(image);
    return v >> 24;
}

TEST_F(TextMemberImage, AFieldIsDrawnWithItsFrameShadowAndTextAtTheOrigin) {
    CastMember *m = Member(1, kMemberTypeField, "ab", 40);
    ASSERT_NE(m, nullptr);
    TextMemberData *d = TextMemberDataOf(m);
    d->border = 1;
    d->margin = 4;
    d->boxShadow = 2;
    KvlImage *image = Image(m);
    ASSERT_NE(image, nullptr);
    // Insets: left and right border + margin (+ shadow on the right), top and
    // bottom border + margin / 2 (+ shadow below); one line of 10 pixels.
    EXPECT_EQ(image->width, 5 + 40 + 7);
    EXPECT_EQ(image->height, 3 + 10 + 5);
    EXPECT_EQ(image->depth, KvlMainScreenDepth() == 24 ? 32 : KvlMainScreenDepth());
    // The image is 52 x 18. The shadow takes the last two columns and rows, which leaves a framed
    // box of 50 x 16 with its last corner at 49, 15. The text starts at 5, 3, and its column 9 is
    // the white gap between the two cells.
    struct Pixel {
        const char *what;
        int32_t x, y;
        uint32_t rgb;
    } pixels[] = {
        {"the border's top left corner", 0, 0, 0x000000},
        {"the border's bottom right corner", 49, 15, 0x000000},
        {"inside the border, above the text", 2, 1, 0xFFFFFF},
        {"the shadow below", 10, 17, 0x000000},
        {"the shadow to the right", 51, 10, 0x000000},
        {"white left of the shadow below", 1, 17, 0xFFFFFF},
        {"white above the shadow to the right", 51, 1, 0xFFFFFF},
        {"the cell of a", 5 + 4, 3 + 5, 0x000000},
        {"between the cells of a and b", 5 + 9, 3 + 5, 0xFFFFFF},
        {"the cell of b", 5 + 14, 3 + 5, 0x000000},
        {"after the text", 5 + 25, 3 + 5, 0xFFFFFF},
    };
    for (const Pixel &p : pixels) EXPECT_EQ(Rgb(image, p.x, p.y), p.rgb) << p.what;
    if (image->depth == 32) {
        EXPECT_EQ(image->alphaBits, 8);
        EXPECT_EQ(Alpha(image, 30, 8), 0xFFu) << "opaque where the field is white";
        EXPECT_EQ(Alpha(image, 1, 17), 0xFFu) << "opaque where nothing was drawn";
    }

    // Property 15: the same image as picture data.
    SnvMemberValue v{};
    // The answer is a handle this time, not an image, and the test disposes it once the picture
    // has been read back.
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, kPropPicture, reinterpret_cast<intptr_t>(&v)), 1);
    auto h = reinterpret_cast<KvlHandle>(v.word[0]);
    ASSERT_NE(h, nullptr);
    KvlImage *read = nullptr;
    KvlColorTable *table = nullptr;
    // Zero means success here. The reader hands out both an image and a colour table, and the two
    // are disposed separately below.
    ASSERT_EQ(ReadPictureImage(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &read, &table), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->width, image->width);
    EXPECT_EQ(read->height, image->height);
    for (const Pixel &p : pixels) EXPECT_EQ(Rgb(read, p.x, p.y), p.rgb) << "picture: " << p.what;
    KvlImageDispose(read);
    KvlColorTableDispose(table);
    KvlDisposeHandle(h);

    // Without a player the member is drawn all the same.
    KvlImage *alone = ::TextMemberImage(nullptr, m);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->width, image->width);
    EXPECT_EQ(Rgb(alone, 5 + 4, 3 + 5), 0x000000u);
    KvlImageDispose(alone);
    // Kept until now because its size is the reference for the picture and for the image drawn
    // without a player.
    KvlImageDispose(image);
}

TEST_F(TextMemberImage, ACheckBoxDrawsItsBoxBeforeTheText) {
    CastMember *m = Member(2, kMemberTypeButton, "ok", 30);
    ASSERT_NE(m, nullptr);
    TextMemberDataOf(m)->buttonKind = kButtonKindCheckBox;
    m->flags |= kMemberHilite; // without a movie's check-box style the box stays empty
    KvlImage *image = Image(m);
    ASSERT_NE(image, nullptr);
    // Check boxes keep their text 16 pixels in and one down.
    EXPECT_EQ(image->width, 16 + 30);
    EXPECT_EQ(image->height, 1 + 10);
    // The box spans columns 0 to 11 with its top edge in row 2, so it ends well before the text at
    // column 16.
    EXPECT_EQ(Rgb(image, 0, 2), 0x000000u) << "the box's top left corner";
    EXPECT_EQ(Rgb(image, 11, 2), 0x000000u) << "the box's top right corner";
    EXPECT_EQ(Rgb(image, 5, 6), 0xFFFFFFu) << "inside the box";
    EXPECT_EQ(Rgb(image, 16 + 4, 1 + 5), 0x000000u) << "the cell of o";
    EXPECT_EQ(Rgb(image, 14, 0), 0xFFFFFFu) << "between the box and the text";
    KvlImageDispose(image);
}

TEST_F(TextMemberImage, AnIndexedStageGivesAnImageOfItsDepthAndColours) {
    CastMember *m = Member(3, kMemberTypeField, "a", 20);
    ASSERT_NE(m, nullptr);
    KvlImage *offscreen = KvlImageNew(64, 64, 8);
    KvlColorTable *colours = KvlColorTableNew(256);
    ASSERT_NE(offscreen, nullptr);
    KvlImageAttach(offscreen, nullptr, colours);
    StageBuffer stage{};
    stage.offscreen = offscreen;
    score.stage = &stage;
    KvlImage *image = Image(m);
    // Cleared before the assertion that may leave the test early, so the score never keeps a
    // pointer to the local stage.
    score.stage = nullptr;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    // The same pointer, not equal colours: the image refers to the stage's own table, which the
    // test disposes once at the end.
    EXPECT_EQ(image->colorTable, colours);
    EXPECT_EQ(Rgb(image, 4, 5), 0x000000u) << "the cell of a";
    EXPECT_EQ(Rgb(image, 15, 5), 0xFFFFFFu);
    KvlImageDispose(image);
    KvlImageDispose(offscreen);
    KvlColorTableDispose(colours);
}

TEST_F(TextMemberImage, AnUnloadedMemberHasNoImage) {
    CastMember *m = Member(4, kMemberTypeField, "a", 20);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpUnload), 1);
    // The layout holds the text to be drawn, so its absence is what makes both properties fail
    // below.
    ASSERT_EQ(TextMemberDataOf(m)->layout, nullptr);
    SnvMemberValue v{};
    // A refusal answers 0 and leaves the value word at zero, so a caller can't mistake it for an
    // image.
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, kPropImage, reinterpret_cast<intptr_t>(&v)), 0);
    EXPECT_EQ(v.word[0], 0u);
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, kPropPicture, reinterpret_cast<intptr_t>(&v)), 0);
    EXPECT_EQ(v.word[0], 0u);
}

} // namespace
