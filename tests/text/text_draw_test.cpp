// Drawing styled text into ports: cell positions with the fixed-metric font,
// the walk over lines, colours at indexed depths, and DejaVu Sans 12 against
// FreeType's own rendering of the same string.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <string>

#include "chunkfile/charset.h"

#include "tests/text/text_fonts.h"

using namespace textfonts;

namespace {

// Under plain copy a covered pixel simply takes the text's colour. The tests that are not about
// transfer modes share this one, so their expected pixels are the style's own colours.
const KvlTransfer kCopy = KvlTransferOf(kKvlModeCopy);

// An image with a port on it, filled with `fill` as 0xRRGGBB. It owns both and must not be copied,
// since two copies would dispose the same port and image.
struct Canvas {
    KvlImage *image;
    KvlPort *port;
    Canvas(int32_t w, int32_t h, int32_t depth, uint32_t fill) {
        image = KvlImageNew(w, h, depth);
        port = KvlPortNew(image);
        KvlFillRect(port, {0, 0, w, h}, fill, KvlTransferOf(kKvlModeCopy));
    }
    // The port was made on the image, so it goes first.
    ~Canvas() {
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
    // Reads one pixel between a begin and an end call and turns it into RGB, so that tests compare
    // colours without caring about the image's depth.
    uint32_t At(int32_t x, int32_t y) {
        KvlPixels p;
        KvlImageBeginPixels(image, &p);
        uint32_t v = KvlPixelToRgb(p, KvlPixelGet(p, x, y));
        KvlImageEndPixels(image);
        return v;
    }
};

class Drawing : public FixedFonts {};

TEST_F(Drawing, CellsLandWhereTheLinesSay) {
    Canvas c(120, 40, 32, 0x000000);
    TextLayoutParams p = Params(100);
    // With this off, the background colour fills the layout's rectangle before the text: x 5 to
    // 104 and y 5 to 34 for the draw below.
    p.transparent = 0;
    p.background = 0xFFFFFF;
    TextStyle red = Style("Cell");
    red.red = 255;
    TextLayout *t = TextLayoutNew("ab\rc", 0, &red, &p);
    ASSERT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, 0, &kCopy), 1);
    // The fixed font fills each cell but its last column, over the ascent.
    struct {
        // "a" covers x 5 to 13 and y 5 to 12, so (14, 5) and (5, 13) show background. "b" starts
        // at x 15 and, after the line end, "c" at y 15. The last samples stand just inside and
        // just outside the rectangle, whose edges are 5 + 100 = 105 and 5 + 30 = 35.
        int32_t x, y;
        uint32_t rgb;
    } rows[] = {
        {5, 5, 0xFF0000},   {13, 12, 0xFF0000}, {14, 5, 0xFFFFFF},  {5, 13, 0xFFFFFF},
        {15, 5, 0xFF0000},  {5, 15, 0xFF0000},  {15, 15, 0xFFFFFF}, {104, 34, 0xFFFFFF},
        {105, 5, 0x000000}, {5, 35, 0x000000},  {4, 4, 0x000000},
    };
    for (const auto &r : rows) EXPECT_EQ(c.At(r.x, r.y), r.rgb) << r.x << "," << r.y;
    // Black on white.
    ASSERT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, kTextDrawBlackOnWhite, &kCopy), 1);
    // The style is still red; the flag overrides its colour.
    EXPECT_EQ(c.At(5, 5), 0x000000u);
    EXPECT_EQ(c.At(14, 5), 0xFFFFFFu);
    // A draw mode of 0 draws no text.
    EXPECT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, 0, nullptr), 0);
    // The draw before left this pixel black, so white shows that the background was filled even
    // though the call answers 0.
    EXPECT_EQ(c.At(5, 5), 0xFFFFFFu);
    TextLayoutDispose(t);
}

TEST_F(Drawing, TheLineWalkStopsAtTheHeightAndHonoursScroll) {
    Canvas c(60, 40, 32, 0xFFFFFF);
    TextLayout *t = Make("a\rb\rc\rd", "Cell", Params(50));        // four lines, 10 high
    // Lines start at 0, 10, 20 and 30. The one at 10 begins above 15 and is drawn; the one at 20
    // is not.
    ASSERT_EQ(DrawTextLines(c.port, t, {0, 0}, 15, 0, &kCopy), 1); // the second line starts inside 15
    EXPECT_EQ(c.At(0, 0), 0x000000u);
    EXPECT_EQ(c.At(0, 10), 0x000000u);
    EXPECT_EQ(c.At(0, 20), 0xFFFFFFu);
    Canvas d(60, 40, 32, 0xFFFFFF);
    // Scroll is subtracted from the line positions, so "d" moves up from 30 to 20.
    t->scroll = 10; // "b", "c" and "d" from the top
    ASSERT_EQ(DrawTextLines(d.port, t, {0, 0}, 40, 0, &kCopy), 1);
    EXPECT_EQ(d.At(0, 0), 0x000000u);
    EXPECT_EQ(d.At(0, 20), 0x000000u);
    EXPECT_EQ(d.At(0, 30), 0xFFFFFFu); // "d" ends at 30
    t->scroll = 0;
    Canvas e(60, 40, 32, 0xFFFFFF);
    t->params.multiLine = 0;
    // The lines were built under the old setting. Dropping them makes the next draw lay the text
    // out again, now as a single line, which leaves row 10 white.
    TextClearLines(t);
    ASSERT_EQ(DrawTextLines(e.port, t, {0, 0}, 40, 0, &kCopy), 1);
    EXPECT_EQ(e.At(0, 0), 0x000000u);
    EXPECT_EQ(e.At(0, 10), 0xFFFFFFu);
    Canvas f(60, 40, 32, 0xFFFFFF);
    // "a" covers rows 0 to 7 and lies above the clip. "b" covers 10 to 17, so the clip cuts
    // through it and row 12 still shows ink.
    KvlPortSetClip(f.port, {0, 12, 60, 40}); // lines above the clip are not drawn
    t->params.multiLine = 1;
    TextClearLines(t);
    ASSERT_EQ(DrawTextLines(f.port, t, {0, 0}, 40, 0, &kCopy), 1);
    EXPECT_EQ(f.At(0, 12), 0x000000u);
    EXPECT_EQ(f.port->clip.top, 12); // the port's state is given back
    TextLayoutDispose(t);
}

TEST_F(Drawing, IndexedPortsTakeTheNearestEntry) {
    Canvas c(40, 20, 8, 0xFFFFFF);
    KvlColorTable *table = KvlColorTableNew(256); // grey ramp, white at 0
    KvlColour entries[3] = {{65535, 65535, 65535}, {0, 0, 0}, {65535, 0, 0}};
    // Overwrites the first three entries with white, black and full red, which makes the index
    // expected for each colour known.
    KvlColorTableSetEntries(table, entries, 3);
    KvlImageAttach(c.image, nullptr, table);
    // The constructor filled the image before this table was attached. Filling again stores the
    // index that stands for white in this table.
    KvlFillRect(c.port, {0, 0, 40, 20}, 0xFFFFFF, KvlTransferOf(kKvlModeCopy));
    TextStyle s = Style("Cell");
    // No entry holds this colour exactly; the full red at index 2 is the closest.
    s.red = 250, s.green = 10, s.blue = 5;
    TextLayoutParams p = Params(40);
    TextLayout *t = TextLayoutNew("a", 0, &s, &p);
    ASSERT_EQ(DrawTextLines(c.port, t, {0, 0}, 20, 0, &kCopy), 1);
    KvlPixels px;
    KvlImageBeginPixels(c.image, &px);
    EXPECT_EQ(KvlPixelGet(px, 0, 0), 2u); // the red entry
    EXPECT_EQ(KvlPixelGet(px, 9, 0), 0u);
    KvlImageEndPixels(c.image);
    TextLayoutDispose(t);
    // The image lives on until the Canvas goes out of scope, so the table is detached before it is
    // disposed.
    KvlImageAttach(c.image, nullptr, nullptr);
    KvlColorTableDispose(table);
}

// The pixels a face draws for "ab" in the Cell font at (5, 5): each glyph is
// a solid cell 9 wide and 8 high at its pen (the baseline 8 below the top);
// the drawn faces change the pen's steps and the shape, worked out here from
// rects alone.
struct FaceShape {
    uint8_t face;
    // Shadow wins when outline is set too, giving 10 + 2 = 12 and not 13. Extend and condense are
    // added separately, so together they cancel.
    int32_t Step() const {
        int32_t step = 10;
        if (face & kTextFaceShadow) step += 2;
        else if (face & kTextFaceOutline) step += 1;
        if (face & kTextFaceExtend) step += 1;
        if (face & kTextFaceCondense) step -= 1;
        return step;
    }
    // The pens stand at 5 and 5 + step, so a plain "b" starts at 15. The baseline is y 13, just
    // below the last glyph row, and the underline is at 14. In a plain face it spans x 5 to 24 and
    // bridges the gap between the cells.
    bool Glyph(int32_t x, int32_t y) const {
        const int32_t step = Step();
        for (int32_t pen : {5, 5 + step})
            if (x >= pen && x < pen + 9 && y >= 5 && y < 13) return true;
        // The underline: the row under the baseline across both advances.
        return (face & kTextFaceUnderline) && y == 14 && x >= 5 && x < 5 + 2 * step;
    }
    // True when the pixel or one of its eight neighbours is in the glyph. A cell at x 5 to 13
    // grows to 4 to 14; with the outline's step of 11 the next ring starts at 15, so the two touch
    // without overlapping.
    bool Grown(int32_t x, int32_t y) const {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (Glyph(x + dx, y + dy)) return true;
        return false;
    }
    bool Drawn(int32_t x, int32_t y) const {
        // A shadow is the ring plus the grown shape moved one right and one down, with the glyph's
        // own pixels left hollow. It is tested before outline so that both bits together give a
        // shadow, as in Step.
        if (face & kTextFaceShadow) return !Glyph(x, y) && (Grown(x, y) || Grown(x - 1, y - 1));
        if (face & kTextFaceOutline) return !Glyph(x, y) && Grown(x, y);
        return Glyph(x, y);
    }
};

TEST_F(Drawing, EveryDrawnFaceBitShapesTheGlyphs) {
    const struct {
        const char *what;
        uint8_t face;
    } rows[] = {
        {"plain", 0},
        {"underline", kTextFaceUnderline},
        {"outline: hollow, one wider", kTextFaceOutline},
        {"shadow: hollow with a drop, two wider", kTextFaceShadow},
        {"outline and shadow draw as shadow", kTextFaceOutline | kTextFaceShadow},
        {"condense: one narrower", kTextFaceCondense},
        {"extend: one wider", kTextFaceExtend},
        {"outline and underline: the line outlined too", kTextFaceOutline | kTextFaceUnderline},
        {"condense and extend cancel", kTextFaceCondense | kTextFaceExtend},
        {"bold and italic choose a font, which the fixed font ignores", kTextFaceBold | kTextFaceItalic},
    };
    for (const auto &r : rows) {
        // The fill differs from the text colour in every component, and the hollow inside of
        // outlined and shadowed glyphs has to keep it.
        Canvas c(60, 30, 32, 0x204060);
        TextStyle st = Style("Cell");
        st.red = 0xF0, st.green = 0x80, st.blue = 0x10;
        st.face = r.face;
        TextLayoutParams p = Params(55);
        TextLayout *t = TextLayoutNew("ab", 0, &st, &p);
        ASSERT_EQ(DrawTextLines(c.port, t, {5, 5}, 25, 0, &kCopy), 1) << r.what;
        const FaceShape shape{r.face};
        int32_t drawn = 0;
        // The whole canvas is compared, so stray ink outside the shape fails as well as missing
        // ink.
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 60; ++x) {
                const uint32_t want = shape.Drawn(x, y) ? 0xF08010 : 0x204060;
                drawn += shape.Drawn(x, y);
                ASSERT_EQ(c.At(x, y), want) << r.what << " at " << x << "," << y;
            }
        // Guards against a model that expects no ink at all, which a blank drawing would satisfy.
        EXPECT_GT(drawn, 0) << r.what;
        // The layout measures what is drawn: the line is as wide as the two steps.
        int32_t w = 0, h = 0, a = 0;
        ASSERT_EQ(TextMeasureRange(c.port, t, 0, 2, &w, &h, &a), 1);
        // Plain text measures 20 and shadowed text 24, although the ring and the drop reach a
        // little outside the advances.
        EXPECT_EQ(w, 2 * shape.Step()) << r.what;
        TextLayoutDispose(t);
    }
}

// Each transfer mode a run can be drawn with: where the glyph covers a pixel
// the pixel becomes the mode's result of the text colour s and the pixel d;
// elsewhere it is left. Per component, computed here.
TEST_F(Drawing, EveryTransferModeCombinesTheTextColourWithThePixelsUnderIt) {
    const uint32_t d = 0x3070B0;
    // Runs `f` on the three 8-bit components separately. Masking its result keeps a carry or a set
    // high bit from reaching the neighbouring component.
    auto per = [](uint32_t s, uint32_t dd, uint32_t (*f)(uint32_t, uint32_t)) {
        uint32_t out = 0;
        for (int sh = 0; sh < 24; sh += 8) out |= (f(s >> sh & 255, dd >> sh & 255) & 255) << sh;
        return out;
    };
    // For subtract pin, text 0xC01020 over 0x3070B0 gives 0x006090: red 48 - 192 stops at 0, green
    // is 112 - 16 = 96 and blue 176 - 32 = 144. For the quarter blend, red is (192 * 64 + 48 * 192
    // + 128) >> 8 = 84. Level 256 means full strength, and `transparent` matters only to the modes
    // that compare colours.
    const struct {
        const char *what;
        int32_t mode, level;
        uint32_t text, transparent;
        uint32_t (*f)(uint32_t s, uint32_t d); // null: the pixel is left
    } rows[] = {
        {"copy", kKvlModeCopy, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t) { return s; }},
        {"not copy", kKvlModeNotCopy, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t) { return 255 - s; }},
        {"transparent, white text", kKvlModeTransparent, 256, 0xFFFFFF, 0xFFFFFF, nullptr},
        {"transparent, red text", kKvlModeTransparent, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t) { return s; }},
        {"background transparent, text of the transparent colour", kKvlModeBackgroundTransparent, 256, 0xC01020,
         0xC01020, nullptr},
        {"background transparent, other text", kKvlModeBackgroundTransparent, 256, 0xC01020, 0xFFFFFF,
         [](uint32_t s, uint32_t) { return s; }},
        {"reverse", kKvlModeReverse, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t dd) { return dd ^ (255 - s); }},
        {"not reverse", kKvlModeNotReverse, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t dd) { return dd ^ s; }},
        {"ghost", kKvlModeGhost, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t dd) { return dd | (255 - s); }},
        {"blend a quarter", kKvlModeBlend, 64, 0xC01020, 0xFFFFFF,
         [](uint32_t s, uint32_t dd) { return (s * 64 + dd * 192 + 128) >> 8; }},
        {"blend none", kKvlModeBlend, 0, 0xC01020, 0xFFFFFF, nullptr},
        {"add", kKvlModeAdd, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t dd) { return (s + dd) & 255; }},
        {"add pin", kKvlModeAddPin, 256, 0xC01020, 0xFFFFFF,
         [](uint32_t s, uint32_t dd) { return s + dd > 255 ? 255 : s + dd; }},
        {"subtract pin", kKvlModeSubtractPin, 256, 0xC01020, 0xFFFFFF,
         [](uint32_t s, uint32_t dd) { return dd > s ? dd - s : 0; }},
        {"darkest", kKvlModeDarkest, 256, 0xC01020, 0xFFFFFF, [](uint32_t s, uint32_t dd) { return s < dd ? s : dd; }},
        {"lightest", kKvlModeLightest, 256, 0xC01020, 0xFFFFFF,
         [](uint32_t s, uint32_t dd) { return s > dd ? s : dd; }},
    };
    for (const auto &r : rows) {
        Canvas c(40, 20, 32, d);
        TextStyle st = Style("Cell");
        st.red = r.text >> 16 & 255, st.green = r.text >> 8 & 255, st.blue = r.text & 255;
        TextLayoutParams p = Params(35);
        TextLayout *t = TextLayoutNew("a", 0, &st, &p);
        KvlTransfer mode = KvlTransferOf(r.mode);
        // KvlTransferOf fills in a whole transfer from the mode, so the row's level and
        // transparent colour have to be set after it.
        mode.level = r.level;
        mode.transparent = r.transparent;
        ASSERT_EQ(DrawTextLines(c.port, t, {2, 2}, 15, 0, &mode), 1) << r.what;
        const uint32_t glyph = r.f != nullptr ? per(r.text, d, r.f) : d;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                // One cell drawn at (2, 2): 9 wide and 8 high.
                const bool in = x >= 2 && x < 11 && y >= 2 && y < 10;
                ASSERT_EQ(c.At(x, y), in ? glyph : d) << r.what << " at " << x << "," << y;
            }
        TextLayoutDispose(t);
    }
    // A mode the drawing layer does not know draws nothing and fails.
    Canvas c(40, 20, 32, d);
    TextStyle st = Style("Cell");
    TextLayoutParams p = Params(35);
    TextLayout *t = TextLayoutNew("a", 0, &st, &p);
    KvlTransfer unknown = KvlTransferOf(3);
    EXPECT_EQ(DrawTextLines(c.port, t, {2, 2}, 15, 0, &unknown), 0);
    EXPECT_EQ(c.At(3, 3), d);
    TextLayoutDispose(t);
}

// FreeType's own rendering of the characters in a colour over white, with the
// same rounding of coverage; answers the pen's advance.
int32_t ReferenceDraw(FT_Face face, const std::u32string &text, uint32_t rgb, std::vector<uint32_t> *pixels, int32_t w,
                      int32_t h, int32_t x, int32_t baseline) {
    // The pen moves in whole pixels. Advances come in 64ths, so (480 + 32) >> 6 turns 7.5 pixels
    // into 8. Returning the distance moved lets the caller start the next run where this one
    // ended.
    int32_t pen = x;
    for (char32_t u : text) {
        EXPECT_EQ(FT_Load_Char(face, u, FT_LOAD_RENDER), 0);
        FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                // bitmap_left counts from the pen to the right and bitmap_top from the baseline
                // upwards, hence the subtraction for y.
                int32_t px = pen + g->bitmap_left + int32_t(col), py = baseline - g->bitmap_top + int32_t(r);
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                uint32_t cov = g->bitmap.buffer[r * g->bitmap.pitch + col];
                uint32_t &d = (*pixels)[static_cast<size_t>(py) * w + px];
                uint32_t out = 0;
                for (int sh = 0; sh < 24; sh += 8) {
                    uint32_t s = (rgb >> sh) & 255, dd = (d >> sh) & 255;
                    // Adding 127 before dividing by 255 rounds to the nearest value. Black over
                    // white at coverage 128 gives (255 * 127 + 127) / 255 = 127. A different
                    // rounding here would show up as differing pixels in the comparison.
                    out |= ((s * cov + dd * (255 - cov) + 127) / 255) << sh;
                }
                d = out;
            }
        pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
    }
    return pen - x;
}

TEST(DrawingDejaVu, SansTwelveMatchesFreeTypePixelForPixel) {
    // This test does not use the fixed fonts. The checks on the run's font below make sure that
    // the name led to the very file FreeType opens for the reference.
    SetTextFontResolver(nullptr);
    const char kFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Two runs of DejaVu Sans 12 in two colours; the platform set's é.
    TextStyle black = TextStyleDefault(), blue = TextStyleDefault();
    std::strcpy(black.fontName, "DejaVu Sans");
    std::strcpy(blue.fontName, "DejaVu Sans");
    blue.blue = 200, blue.green = 40;
    TextLayoutParams p = Params(300);
    TextLayout *t = TextLayoutNew("Hello, ", 0, &black, &p);
    // The é is the single byte 0xE9 here, which makes 11 bytes; the reference names the same
    // character as U+00E9.
    TextAppendStyled(t, reinterpret_cast<const uint8_t *>("World! caf\xE9"), 11, &blue);
    ASSERT_NE(TextStyleById(t, t->runs[0].styleId)->font, nullptr);
    ASSERT_STREQ(KvlFontFile(TextStyleById(t, t->runs[0].styleId)->font), kFile);
    const int32_t w = 200, h = 30;
    Canvas c(w, h, 32, 0xFFFFFF);
    ASSERT_EQ(DrawTextLines(c.port, t, {4, 3}, h, 0, &kCopy), 1);

    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kFile, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, 12);
    // The ascender is in 64ths and is rounded up to a whole pixel, then added to the top of 3 at
    // which the layout is drawn.
    int32_t baseline = 3 + static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6);
    std::vector<uint32_t> ref(static_cast<size_t>(w) * h, 0xFFFFFF);
    int32_t pen = 4 + ReferenceDraw(face, U"Hello, ", 0x000000, &ref, w, h, 4, baseline);
    // 0x0028C8 is the blue style's green 40 and blue 200.
    ReferenceDraw(face, U"World! caf\u00E9", 0x0028C8, &ref, w, h, pen, baseline);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    // Differences are counted instead of stopping at the first one. The ink count keeps two blank
    // pictures from passing as a match.
    int inked = 0, differ = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t ours = c.At(x, y), theirs = ref[static_cast<size_t>(y) * w + x];
            differ += ours != theirs;
            inked += ours != 0xFFFFFF;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(inked, 150);
    TextLayoutDispose(t);
}

} // namespace
