// Drawing styled text into ports: cell positions with the fixed-metric font,
// the walk over lines, colours at indexed depths, and DejaVu Sans 12 against
// FreeType's own rendering of the same string.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "cast/charset.h"
#include "tests/text/text_fonts.h"

using namespace textfonts;

namespace {

struct Canvas {
    KvlImage *image;
    KvlPort *port;
    Canvas(int32_t w, int32_t h, int32_t depth, uint32_t fill) {
        image = KvlImageNew(w, h, depth);
        port = KvlPortNew(image);
        KvlFillRect(port, {0, 0, w, h}, fill, KvlTransferOf(kKvlModeCopy));
    }
    ~Canvas() {
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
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
    p.transparent = 0;
    p.background = 0xFFFFFF;
    TextStyle red = Style("Cell");
    red.red = 255;
    TextLayout *t = TextLayoutNew("ab\rc", 0, &red, &p);
    ASSERT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, 0, 1), 1);
    // The fixed font fills each cell but its last column, over the ascent.
    struct {
        int32_t x, y;
        uint32_t rgb;
    } rows[] = {
        {5, 5, 0xFF0000},   {13, 12, 0xFF0000}, {14, 5, 0xFFFFFF}, {5, 13, 0xFFFFFF}, {15, 5, 0xFF0000},
        {5, 15, 0xFF0000},  {15, 15, 0xFFFFFF}, {104, 34, 0xFFFFFF}, {105, 5, 0x000000}, {5, 35, 0x000000},
        {4, 4, 0x000000},
    };
    for (const auto &r : rows) EXPECT_EQ(c.At(r.x, r.y), r.rgb) << r.x << "," << r.y;
    // Black on white.
    ASSERT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, kTextDrawBlackOnWhite, 1), 1);
    EXPECT_EQ(c.At(5, 5), 0x000000u);
    EXPECT_EQ(c.At(14, 5), 0xFFFFFFu);
    // A draw mode of 0 draws no text.
    EXPECT_EQ(DrawTextLines(c.port, t, {5, 5}, 30, 0, 0), 0);
    EXPECT_EQ(c.At(5, 5), 0xFFFFFFu);
    TextLayoutDispose(t);
}

TEST_F(Drawing, TheLineWalkStopsAtTheHeightAndHonoursScroll) {
    Canvas c(60, 40, 32, 0xFFFFFF);
    TextLayout *t = Make("a\rb\rc\rd", "Cell", Params(50)); // four lines, 10 high
    ASSERT_EQ(DrawTextLines(c.port, t, {0, 0}, 15, 0, 1), 1); // the second line starts inside 15
    EXPECT_EQ(c.At(0, 0), 0x000000u);
    EXPECT_EQ(c.At(0, 10), 0x000000u);
    EXPECT_EQ(c.At(0, 20), 0xFFFFFFu);
    Canvas d(60, 40, 32, 0xFFFFFF);
    t->scroll = 10; // "b", "c" and "d" from the top
    ASSERT_EQ(DrawTextLines(d.port, t, {0, 0}, 40, 0, 1), 1);
    EXPECT_EQ(d.At(0, 0), 0x000000u);
    EXPECT_EQ(d.At(0, 20), 0x000000u);
    EXPECT_EQ(d.At(0, 30), 0xFFFFFFu); // "d" ends at 30
    t->scroll = 0;
    Canvas e(60, 40, 32, 0xFFFFFF);
    t->params.multiLine = 0;
    TextClearLines(t);
    ASSERT_EQ(DrawTextLines(e.port, t, {0, 0}, 40, 0, 1), 1);
    EXPECT_EQ(e.At(0, 0), 0x000000u);
    EXPECT_EQ(e.At(0, 10), 0xFFFFFFu);
    Canvas f(60, 40, 32, 0xFFFFFF);
    KvlPortSetClip(f.port, {0, 12, 60, 40}); // lines above the clip are not drawn
    t->params.multiLine = 1;
    TextClearLines(t);
    ASSERT_EQ(DrawTextLines(f.port, t, {0, 0}, 40, 0, 1), 1);
    EXPECT_EQ(f.At(0, 12), 0x000000u);
    EXPECT_EQ(f.port->clip.top, 12); // the port's state is given back
    TextLayoutDispose(t);
}

TEST_F(Drawing, IndexedPortsTakeTheNearestEntry) {
    Canvas c(40, 20, 8, 0xFFFFFF);
    KvlColorTable *table = KvlColorTableNew(256); // grey ramp, white at 0
    KvlColour entries[3] = {{65535, 65535, 65535}, {0, 0, 0}, {65535, 0, 0}};
    KvlColorTableSetEntries(table, entries, 3);
    KvlImageAttach(c.image, nullptr, table);
    KvlFillRect(c.port, {0, 0, 40, 20}, 0xFFFFFF, KvlTransferOf(kKvlModeCopy));
    TextStyle s = Style("Cell");
    s.red = 250, s.green = 10, s.blue = 5;
    TextLayoutParams p = Params(40);
    TextLayout *t = TextLayoutNew("a", 0, &s, &p);
    ASSERT_EQ(DrawTextLines(c.port, t, {0, 0}, 20, 0, 1), 1);
    KvlPixels px;
    KvlImageBeginPixels(c.image, &px);
    EXPECT_EQ(KvlPixelGet(px, 0, 0), 2u); // the red entry
    EXPECT_EQ(KvlPixelGet(px, 9, 0), 0u);
    KvlImageEndPixels(c.image);
    TextLayoutDispose(t);
    KvlImageAttach(c.image, nullptr, nullptr);
    KvlColorTableDispose(table);
}

// FreeType's own rendering of the characters in a colour over white, with the
// same rounding of coverage; answers the pen's advance.
int32_t ReferenceDraw(FT_Face face, const std::u32string &text, uint32_t rgb, std::vector<uint32_t> *pixels, int32_t w,
                      int32_t h, int32_t x, int32_t baseline) {
    int32_t pen = x;
    for (char32_t u : text) {
        EXPECT_EQ(FT_Load_Char(face, u, FT_LOAD_RENDER), 0);
        FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                int32_t px = pen + g->bitmap_left + int32_t(col), py = baseline - g->bitmap_top + int32_t(r);
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                uint32_t cov = g->bitmap.buffer[r * g->bitmap.pitch + col];
                uint32_t &d = (*pixels)[static_cast<size_t>(py) * w + px];
                uint32_t out = 0;
                for (int sh = 0; sh < 24; sh += 8) {
                    uint32_t s = (rgb >> sh) & 255, dd = (d >> sh) & 255;
                    out |= ((s * cov + dd * (255 - cov) + 127) / 255) << sh;
                }
                d = out;
            }
        pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
    }
    return pen - x;
}

TEST(DrawingDejaVu, SansTwelveMatchesFreeTypePixelForPixel) {
    SetTextFontResolver(nullptr);
    const char kFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Two runs of DejaVu Sans 12 in two colours; the platform set's é.
    TextStyle black = TextStyleDefault(), blue = TextStyleDefault();
    std::strcpy(black.fontName, "DejaVu Sans");
    std::strcpy(blue.fontName, "DejaVu Sans");
    blue.blue = 200, blue.green = 40;
    TextLayoutParams p = Params(300);
    TextLayout *t = TextLayoutNew("Hello, ", 0, &black, &p);
    TextAppendStyled(t, reinterpret_cast<const uint8_t *>("World! caf\xE9"), 11, &blue);
    ASSERT_NE(TextStyleById(t, t->runs[0].styleId)->font, nullptr);
    ASSERT_STREQ(KvlFontFile(TextStyleById(t, t->runs[0].styleId)->font), kFile);
    const int32_t w = 200, h = 30;
    Canvas c(w, h, 32, 0xFFFFFF);
    ASSERT_EQ(DrawTextLines(c.port, t, {4, 3}, h, 0, 1), 1);

    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kFile, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, 12);
    int32_t baseline = 3 + static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6);
    std::vector<uint32_t> ref(static_cast<size_t>(w) * h, 0xFFFFFF);
    int32_t pen = 4 + ReferenceDraw(face, U"Hello, ", 0x000000, &ref, w, h, 4, baseline);
    ReferenceDraw(face, U"World! caf\u00E9", 0x0028C8, &ref, w, h, pen, baseline);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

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
