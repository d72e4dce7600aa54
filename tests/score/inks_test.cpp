// Ink preparation under both rule sets: mode, level, draw flags and the
// colours the draw routines get.
#include <gtest/gtest.h>

#include "score/inks.h"

namespace {

// One row of the ink table: the inputs for a sprite, then the results wanted from
// PrepareSpriteInk. Most inputs go into the channel built by Channel(), while deep is passed as an
// argument and older, maskType and maskDepth travel in the InkContext. Rows fill the fields by
// position, so a field added or moved here shifts the meaning of every value after it in kCases.
struct InkCase {
    const char *what;
    // The blend counts only with ink 32 or with blendActive set; the other rows leave it at 0.
    int ink, blend;
    bool blendActive;
    int drawKind;
    bool deep, older, scaled, plain;
    int maskType, maskDepth;
    // The level runs against the blend: 128 gives 127 and 255 gives 0, that is 255 minus the
    // blend. Blend 0 is the exception and gives 256, not 255.
    int mode, level;
    // Bits as the rows use them: 0x01 opaque copy, 0x10 a usable mask member, 0x20 software
    // drawing.
    uint32_t flags;
    // Expected colours as {r, g, b, rgb}; a negative first byte means "as given".
    int fore[4], back[4], transparent[4];
};

// The colour macros expand to braced lists because they initialise int[4] members. -1 can mark "as
// given" since no colour byte is negative.
#define GIVEN                                                                                                          \
    { -1, 0, 0, 0 }
// The last byte is 1, so this is an RGB black and does not compare equal to palette index 0, which
// has 0 there.
#define BLACK                                                                                                          \
    { 0, 0, 0, 1 }
#define WHITE                                                                                                          \
    { 255, 255, 255, 1 }

// The sprite's own colours: foreColor index 5, backColor RGB (10, 20, 30).
SpriteChannel Channel(const InkCase &c) {
    // Value-initialised, so each field not set below starts at zero and no row depends on what an
    // earlier one left behind.
    SpriteChannel ch{};
    ch.ink = uint8_t(c.ink);
    ch.blend = uint8_t(c.blend);
    // The blend byte alone does not switch blending on; this bit does, which lets a row carry a
    // blend with the bit off.
    ch.lineByte = c.blendActive ? uint8_t(kSpriteLineBlendActive) : uint8_t(0);
    ch.drawKind = c.drawKind;
    ch.foreColor[0] = 5;
    ch.backColor[0] = 10;
    ch.backColor[1] = 20;
    ch.backColor[2] = 30;
    // Marks only the back colour as RGB. The fore colour has no such mark, so its first byte stays
    // a palette index and its record ends in 0.
    ch.scoreFlags = kSpriteScoreBackRgb;
    ch.memberRect = {0, 0, 10, 10};
    // Scaled means the bounding rect differs from the member's size: 20 by 10 against 10 by 10, a
    // stretch in width only.
    ch.boundingRect = c.scaled ? StageRect{0, 0, 20, 10} : StageRect{0, 0, 10, 10};
    ch.plain = c.plain ? 1 : 0;
    return ch;
}

// Compares byte by byte, so a failure names the case, the colour and the byte. The fourth byte is
// checked too, which tells an index from an RGB colour with the same first byte.
void ExpectColour(const ColourRecord &got, const int want[4], const ColourRecord &given, const char *what,
                  const char *which) {
    // The conditional makes a temporary record; binding it to a const reference keeps it alive
    // until the function returns.
    const ColourRecord &w =
        want[0] < 0 ? given : ColourRecord{{uint8_t(want[0]), uint8_t(want[1]), uint8_t(want[2]), uint8_t(want[3])}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.bytes[i], w.bytes[i]) << what << ": " << which << " byte " << i;
}

// Short names for the draw kinds, to keep the rows below narrow.
const int B = kDrawKindBitmap, S = kDrawKindShape, T = kDrawKindText, A = kDrawKindAnnex;

// Neighbouring rows often change a single input to pin down one rule: the first two differ only in
// plain, and the flags go from 0x01 to 0x00. An 8-bit mask gives 0x10 here but 0x20 under the
// older rules. The first row is also the base sprite of the lighten and darken test, so it has to
// stay a plain, unblended bitmap.
const InkCase kCases[] = {
    // what                                  ink bl  act kind deep older scaled plain mask  mode lvl flags fore back transp
    {"copy, plain: opaque copy", 0, 0, false, B, true, false, false, true, 0, 0, 0, 256, 0x01, GIVEN, GIVEN, WHITE},
    {"copy, turned: no opaque flag", 0, 0, false, B, true, false, false, false, 0, 0, 0, 256, 0x00, GIVEN, GIVEN,
     WHITE},
    {"blend ink, blend 0", 32, 0, false, B, true, false, false, true, 0, 0, 10, 256, 0x20, GIVEN, GIVEN, WHITE},
    {"blend ink, blend 255", 32, 255, false, B, true, false, false, true, 0, 0, 10, 0, 0x20, GIVEN, GIVEN, WHITE},
    {"copy blended: promoted, no software", 0, 255, true, B, true, false, false, true, 0, 0, 10, 0, 0x00, GIVEN, GIVEN,
     WHITE},
    {"transparent blended: software", 1, 128, true, B, true, false, false, true, 0, 0, 10, 127, 0x20, GIVEN, GIVEN,
     WHITE},
    {"blend 0 with blend active: level 256", 1, 0, true, B, true, false, false, true, 0, 0, 4, 256, 0x00, GIVEN, GIVEN,
     WHITE},
    {"not copy: software", 4, 0, false, B, true, false, false, true, 0, 0, 1, 256, 0x20, GIVEN, GIVEN, WHITE},
    {"background transparent, deep bitmap",
     36,
     0,
     false,
     B,
     true,
     false,
     false,
     true,
     0,
     0,
     2,
     256,
     0x00,
     GIVEN,
     GIVEN,
     {10, 20, 30, 1}},
    {"background transparent, shape", 36, 0, false, S, true, false, false, true, 0, 0, 2, 256, 0x00, GIVEN, GIVEN,
     WHITE},
    {"background transparent blended",
     36,
     128,
     true,
     B,
     true,
     false,
     false,
     true,
     0,
     0,
     12,
     127,
     0x00,
     GIVEN,
     GIVEN,
     {10, 20, 30, 1}},
    {"background transparent, 1-bit blended", 36, 128, true, B, false, false, false, true, 0, 0, 2, 127, 0x00, GIVEN,
     GIVEN, WHITE},
    {"lighten", 40, 0, false, B, true, false, false, true, 0, 0, 26, 256, 0x20, BLACK, WHITE, WHITE},
    {"mask with a bitmap mask member", 9, 0, false, B, true, false, false, true, 1, 8, 0, 256, 0x10, GIVEN, GIVEN,
     WHITE},
    {"mask with an OLE mask member, 32 bits", 9, 0, false, B, true, false, false, true, 13, 32, 0, 256, 0x10, GIVEN,
     GIVEN, WHITE},
    {"mask with no next member", 9, 0, false, B, true, false, false, true, 0, 0, 0, 256, 0x20, GIVEN, GIVEN, WHITE},
    {"mask of 16 bits is not usable", 9, 0, false, B, true, false, false, true, 1, 16, 0, 256, 0x20, GIVEN, GIVEN,
     WHITE},
    {"mask on text, opaque",
     9,
     0,
     false,
     T,
     true,
     false,
     false,
     true,
     0,
     0,
     2,
     256,
     0x00,
     GIVEN,
     GIVEN,
     {10, 20, 30, 1}},
    {"mask on text, blended", 9, 128, true, T, true, false, false, true, 0, 0, 10, 127, 0x00, GIVEN, GIVEN, WHITE},
    {"unlisted ink: copy, software", 20, 0, false, B, true, false, false, true, 0, 0, 0, 256, 0x20, GIVEN, GIVEN,
     WHITE},
    // older rules
    {"older: mask of 8 bits is not usable", 9, 0, false, B, true, true, false, true, 1, 8, 0, 256, 0x20, GIVEN, GIVEN,
     WHITE},
    {"older: 1-bit mask member", 9, 0, false, B, true, true, false, true, 1, 1, 0, 256, 0x10, GIVEN, GIVEN, WHITE},
    {"older: not copy, shallow", 4, 0, false, B, false, true, false, true, 0, 0, 1, 256, 0x00, GIVEN, GIVEN, WHITE},
    {"older: not copy, deep and scaled", 4, 0, false, B, true, true, true, true, 0, 0, 1, 256, 0x00, GIVEN, GIVEN,
     WHITE},
    {"older: darken always software", 41, 0, false, B, false, true, false, true, 0, 0, 28, 256, 0x20, BLACK, WHITE,
     WHITE},
    {"older: shape ignores blend active", 0, 128, true, S, true, true, false, true, 0, 0, 0, 256, 0x01, GIVEN, GIVEN,
     WHITE},
    {"older: shape blend ink", 32, 128, false, S, true, true, false, true, 0, 0, 10, 127, 0x20, GIVEN, WHITE, WHITE},
    {"older: opaque copy with blend active", 0, 0, true, B, true, true, false, true, 0, 0, 10, 256, 0x20, BLACK, WHITE,
     WHITE},
    {"older: blended and scaled", 1, 128, true, B, true, true, true, true, 0, 0, 10, 127, 0x00, BLACK, WHITE, WHITE},
    {"older: blended, shallow: unchanged", 1, 128, true, B, false, true, false, true, 0, 0, 4, 127, 0x00, GIVEN, GIVEN,
     WHITE},
    {"older: blended Annex keeps colours", 1, 128, true, A, true, true, false, true, 0, 0, 10, 127, 0x20, GIVEN, GIVEN,
     WHITE},
    {"older: background transparent deep", 36, 128, true, B, true, true, false, true, 0, 0, 12, 127, 0x00, BLACK, WHITE,
     WHITE},
};

TEST(Inks, PreparationByRuleSet) {
    for (const InkCase &c : kCases) {
        // A fresh channel for each row, because the preparation writes its results into it.
        SpriteChannel ch = Channel(c);
        InkContext ctx{c.older ? 1 : 0, c.maskType, c.maskDepth};
        // The flags are both returned and stored in drawFlags; the two checks below keep them in
        // step.
        uint32_t flags = PrepareSpriteInk(&ch, c.deep ? 1 : 0, ctx);
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(ch.drawFlags, c.flags) << c.what;
        EXPECT_EQ(int(ch.transferMode), c.mode) << c.what;
        EXPECT_EQ(int(ch.blendLevel), c.level) << c.what;
        // The given records repeat the colours set in Channel(), so a change there must be made
        // here as well.
        ExpectColour(ch.resolvedFore, c.fore, ColourRecord{{5, 0, 0, 0}}, c.what, "fore");
        ExpectColour(ch.resolvedBack, c.back, ColourRecord{{10, 20, 30, 1}}, c.what, "back");
        // Each row spells out its transparent colour, so the empty given record is never the one
        // compared.
        ExpectColour(ch.transparentColour, c.transparent, ColourRecord{}, c.what, "transparent");
    }
}

// Follows the sprite's own colours through preparation and on into the transfer. Lighten takes the
// back colour (10, 20, 30 as RGB) and darken takes the fore colour (index 5), while the ordinary
// fore and back become black and white.
TEST(Inks, LightenAndDarkenColoursComeFromTheSprite) {
    SpriteChannel ch = Channel(kCases[0]);
    ch.ink = kInk_darken;
    PrepareSpriteInk(&ch, 1, InkContext{});
    EXPECT_EQ(ch.lightenColour.bytes[0], 10);
    EXPECT_EQ(ch.lightenColour.bytes[3], 1);
    EXPECT_EQ(ch.darkenColour.bytes[0], 5);
    EXPECT_EQ(ch.darkenColour.bytes[3], 0);
    // The transfer the drawing layer gets: palette colours through the table.
    KvlColorTable *table = KvlColorTableNew(256);
    // Table entries hold 16 bits a component and the transfer keeps the high byte of each, so
    // 0x1111, 0x2222, 0x3333 becomes 0x112233. The RGB back colour needs no lookup: 10, 20, 30 is
    // 0x0A141E.
    table->entries[5] = {0x1111, 0x2222, 0x3333};
    // Index 5 is resolved through the table here, so the table must be filled before this call.
    KvlTransfer t = SpriteTransfer(&ch, table);
    EXPECT_EQ(t.mode, kKvlModeDarken);
    EXPECT_EQ(t.darken, 0x112233u);
    EXPECT_EQ(t.lighten, 0x0A141Eu);
    EXPECT_EQ(t.fore, 0u);
    EXPECT_EQ(t.back, 0xFFFFFFu);
    KvlColorTableDispose(table);
}

// Checks the ink table directly, without a sprite. Ink 63 gives copy with software drawing, as the
// unlisted ink 20 does in kCases, and ink 36 is not software, which agrees with its rows there
// having no 0x20.
TEST(Inks, TableNamesAndModes) {
    EXPECT_STREQ(InkName(33), "addPin");
    EXPECT_EQ(InkTransferMode(33), kKvlModeAddPin);
    EXPECT_EQ(InkTransferMode(37), kKvlModeLightest);
    EXPECT_EQ(InkTransferMode(39), kKvlModeDarkest);
    EXPECT_EQ(InkTransferMode(63), kKvlModeCopy);
    EXPECT_TRUE(InkTableSoftware(63));
    EXPECT_FALSE(InkTableSoftware(36));
    EXPECT_STREQ(InkName(12), "");
}

} // namespace
