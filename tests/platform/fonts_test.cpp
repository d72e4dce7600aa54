// Fonts: resolving by name, measuring and drawing, checked against FreeType's
// own rendering of the same characters; the fixed-metric font.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "chunkfile/charset.h"

#include "platform/font_cache.h"
#include "platform/fonts.h"

namespace {

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The pixel record and the storage behind it. pb holds a pointer into bytes, so bytes must keep
// its size while pb is in use, and a copied Buffer would still draw into the storage of the one it
// was copied from. At depth 8 and width 180 a row takes 184 bytes; at depth 32 and width 60 it
// takes 244.
struct Buffer {
    std::vector<uint8_t> bytes;
    KvlPixelBuffer pb;
    Buffer(int32_t w, int32_t h, int32_t depth) {
        int32_t row = w * depth / 8 + 4; // rows wider than the pixels, to catch stride faults
        bytes.assign(static_cast<size_t>(row) * h, 0);
        pb = {bytes.data(), w, h, row, depth};
    }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * pb.rowBytes + x]; }
    // Steps four bytes for each x, so it reads sensibly only at depth 32. The memcpy gives a whole
    // word without requiring the vector's bytes to be viewed as uint32_t.
    uint32_t Pixel(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, &bytes[static_cast<size_t>(y) * pb.rowBytes + 4 * x], 4);
        return v;
    }
};

// FreeType's rendering of the characters, straight from the font file, with
// coverage laid over coverage; answers the pen's advance.
int32_t ReferenceDraw(const std::u32string &text, int32_t size, Buffer *out, int32_t x, int32_t y) {
    FT_Library lib;
    FT_Face face;
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a
    // function that returns void, and this one returns the advance.
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kDejaVuSans, 0, &face), 0);
    // A width of 0 tells FreeType to use the same value as the height, so size is the pixel size
    // both ways.
    FT_Set_Pixel_Sizes(face, 0, size);
    int32_t pen = x;
    for (char32_t u : text) {
        EXPECT_EQ(FT_Load_Char(face, u, FT_LOAD_RENDER), 0);
        FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                // y is the baseline. bitmap_top counts upwards from it to the bitmap's first row,
                // hence the subtraction, while bitmap_left shifts the bitmap sideways from the pen
                // and may be negative.
                int32_t px = pen + g->bitmap_left + int32_t(c), py = y - g->bitmap_top + int32_t(r);
                // Drops single pixels outside the buffer, not the whole glyph, and leaves the pen
                // alone, so text that runs past an edge still gives its full advance.
                if (px < 0 || py < 0 || px >= out->pb.width || py >= out->pb.height) continue;
                uint32_t cov = g->bitmap.buffer[r * g->bitmap.pitch + c];
                uint8_t &d = out->bytes[static_cast<size_t>(py) * out->pb.rowBytes + px];
                // Lays the new coverage over what an overlapping glyph left, rounded to nearest.
                // Coverage 128 over 100 gives (32640 + 12700 + 127) / 255 = 178; over 0 it gives
                // the coverage itself.
                d = static_cast<uint8_t>((255 * cov + d * (255 - cov) + 127) / 255);
            }
        // The advance is in 64ths of a pixel. Adding 32 before the shift rounds it to whole pixels
        // for each glyph: 480, which is 7.5 pixels, becomes 512 >> 6 = 8. Rounding just the final
        // sum could give another total.
        pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return pen - x;
}

// "Hello, World! café €≠" in the platform set: é, € and the byte whose
// character comes from the recoding.
const uint8_t kText[] = {'H', 'e', 'l', 'l', 'o', ',', ' ',  'W', 'o',  'r', 'l',
                         'd', '!', ' ', 'c', 'a', 'f', 0xE9, ' ', 0x80, 0x8D};
// Must stay in step with kText, character for byte, 21 of each. kText has no terminating NUL, so
// its sizeof is the number of bytes to draw.
const std::u32string kChars = U"Hello, World! caf\u00E9 \u20AC\u2260";

TEST(Fonts, DejaVuSans12MatchesFreeTypePixelForPixel) {
    KvlFont *font = KvlFontOpen("DejaVu Sans", 12, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(KvlFontFile(font), kDejaVuSans);
    // Both buffers have the same size and start at zero, and both drawings below start at pen 3 on
    // baseline 16, so the byte vectors can be compared directly.
    Buffer ours(180, 24, 8), ref(180, 24, 8);
    int32_t advance = KvlFontDraw(font, kText, sizeof kText, PlatformCharToUnicode, &ours.pb, 3, 16, 0);
    int32_t refAdvance = ReferenceDraw(kChars, 12, &ref, 3, 16);
    EXPECT_EQ(advance, refAdvance);
    // Compares whole rows, the four spare bytes at the end of each included, so ink written past
    // the width fails here as well as a wrong pixel.
    EXPECT_EQ(ours.bytes, ref.bytes);
    // Two blank buffers would also be equal. Counting the inked pixels shows that the comparison
    // above was made on real text.
    int inked = 0;
    for (uint8_t b : ours.bytes) inked += b != 0;
    EXPECT_GT(inked, 100);

    KvlTextSize size = KvlFontMeasure(font, kText, sizeof kText, PlatformCharToUnicode);
    // Measuring must agree with drawing: the width is the same sum of rounded advances that the
    // reference pen travelled.
    EXPECT_EQ(size.width, refAdvance);
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    // The height of a line of text is ascent plus descent; leading is not part of it.
    EXPECT_EQ(size.height, m.ascent + m.descent);
    EXPECT_EQ(size.descent, m.descent);
    EXPECT_GE(m.ascent, 9);
    EXPECT_GE(m.descent, 2);
    KvlFontClose(font);
}

TEST(Fonts, ThirtyTwoBitBuffersTakeTheColour) {
    KvlFont *font = KvlFontOpen("DejaVu Sans", 12, 0);
    ASSERT_NE(font, nullptr);
    // The same two letters are drawn at the same place into both buffers. The 8-bit one records
    // the coverage, from which the expected colour of each pixel in the 32-bit one is worked out.
    Buffer cov(60, 20, 8), px(60, 20, 32);
    for (size_t i = 0; i < px.bytes.size(); i += 4) {
        uint32_t white = 0xFFFFFFFFu;
        std::memcpy(&px.bytes[i], &white, 4);
    }
    const uint8_t text[] = "Ag";
    KvlFontDraw(font, text, 2, PlatformCharToUnicode, &cov.pb, 2, 14, 0);
    KvlFontDraw(font, text, 2, PlatformCharToUnicode, &px.pb, 2, 14, 0x3060C0);
    bool partial = false;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            uint32_t c = cov.At(x, y);
            // Blends one colour channel over the white background by coverage c. For 0x30 at
            // coverage 128 that is (48 * 128 + 255 * 127 + 127) / 255 = 151. Coverage 0 gives 255,
            // so pixels without ink must still be white.
            auto mix = [&](uint32_t v) { return (v * c + 255 * (255 - c) + 127) / 255; };
            // The top byte is expected to be 0xFF in inked and blank pixels alike, as the white
            // fill left it.
            uint32_t want = 0xFF000000u | mix(0x30) << 16 | mix(0x60) << 8 | mix(0xC0);
            ASSERT_EQ(px.Pixel(x, y), want) << x << "," << y;
            // Without a pixel of in-between coverage the loop would have compared just full ink
            // and bare background, and the blend's rounding would have gone untested.
            partial |= c > 0 && c < 255;
        }
    EXPECT_TRUE(partial); // anti-aliased edges were blended
    // A depth the layer does not draw into is refused.
    Buffer other(10, 10, 16);
    // A refusal shows as an advance of 0, though the text itself has width.
    EXPECT_EQ(KvlFontDraw(font, text, 2, PlatformCharToUnicode, &other.pb, 0, 8, 0), 0);
    KvlFontClose(font);
}

TEST(Fonts, ResolvingNames) {
    EXPECT_TRUE(KvlFontFamilyAvailable("DejaVu Sans"));
    // Family names match without regard to case.
    EXPECT_TRUE(KvlFontFamilyAvailable("dejavu sans"));
    EXPECT_FALSE(KvlFontFamilyAvailable("No Such Family Anywhere"));
    EXPECT_FALSE(KvlFontFamilyAvailable(""));
    // The first three rows have no family of their own to find, and each still opens the default
    // file. The bold row shows that the face bits choose a different file within the same family.
    // The paths assume the DejaVu fonts are installed in that folder.
    struct Row {
        const char *name;
        int32_t face;
        const char *file;
    } rows[] = {
        {"No Such Family Anywhere", 0, kDejaVuSans},
        {nullptr, 0, kDejaVuSans},
        {"_DEFAULT_", 0, kDejaVuSans},
        {"DejaVu Sans", kKvlFaceBold, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        {"DejaVu Serif", 0, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
        {"DejaVu Sans Mono", 0, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    };
    for (const Row &r : rows) {
        KvlFont *f = KvlFontOpen(r.name, 14, r.face);
        ASSERT_NE(f, nullptr) << (r.name ? r.name : "null");
        EXPECT_STREQ(KvlFontFile(f), r.file) << (r.name ? r.name : "null");
        KvlFontClose(f);
    }
    // Opening by path has no fallback, unlike opening by name: a file that is not there gives
    // null, and so does a size of 0.
    EXPECT_EQ(KvlFontOpenFile("/nonexistent.ttf", 12, 0), nullptr);
    EXPECT_EQ(KvlFontOpenFile(kDejaVuSans, 0, 0), nullptr);
}

TEST(Fonts, FixedMetricFont) {
    KvlFont *font = KvlFontOpenFixed(7, 10, 3, 2);
    ASSERT_NE(font, nullptr);
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    EXPECT_EQ(m.ascent, 10);
    EXPECT_EQ(m.descent, 3);
    EXPECT_EQ(m.leading, 2);
    // 10 + 3; the leading of 2 is reported separately and left out of the height.
    EXPECT_EQ(m.height, 13);
    // The NUL sits in the middle, so the length has to be passed as sizeof. Four bytes of 7 pixels
    // and one of none make the 28 expected below.
    const uint8_t text[] = {'a', ' ', 0xE9, 0, 'b'};
    KvlTextSize s = KvlFontMeasure(font, text, sizeof text, PlatformCharToUnicode);
    EXPECT_EQ(s.width, 28); // the NUL has no width
    EXPECT_EQ(KvlFontCharWidth(font, 0, nullptr), 0);
    EXPECT_EQ(KvlFontCharWidth(font, 'W', nullptr), 7);

    Buffer b(30, 12, 8);
    // Drawn without a conversion function, which the fixed font accepts, and with the same advance
    // as was measured.
    EXPECT_EQ(KvlFontDraw(font, text, sizeof text, nullptr, &b.pb, 0, 11, 0), 28);
    // Cells of 6 columns and 10 rows above the baseline; the space stays blank.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            int32_t cell = x / 7;
            // The baseline is at 11 and the ascent is 10, so ink fills rows 1 to 10. Since the NUL
            // takes no cell, 'b' lands in cell 3, columns 21 to 26; column 27 is the gap and
            // columns 28 and 29 lie past the text.
            bool ink = y >= 1 && y < 11 && x % 7 < 6 && (cell == 0 || cell == 2 || cell == 3);
            EXPECT_EQ(b.At(x, y), ink ? 255 : 0) << x << "," << y;
        }
    KvlFontClose(font);
    EXPECT_EQ(KvlFontOpenFixed(0, 10, 3, 0), nullptr);
}

TEST(Fonts, EveryPlatformByteHasItsOwnCharacter) {
    std::set<uint32_t> seen;
    // The counter is an int because a uint8_t would wrap before reaching 256. Two bytes sharing a
    // character would leave the set smaller than 256, and text could not then be turned back
    // without loss.
    for (int c = 0; c < 256; ++c) seen.insert(PlatformCharToUnicode(static_cast<uint8_t>(c)));
    EXPECT_EQ(seen.size(), 256u);
    struct Row {
        uint8_t byte;
        uint32_t unicode;
    } rows[] = {{'A', 'A'},     {0x80, 0x20AC}, {0x81, 0xFB02}, {0x8D, 0x2260}, {0x8F, 0x2264},
                {0x90, 0x221E}, {0x9D, 0xF8FF}, {0x95, 0x2022}, {0xE9, 0xE9},   {0xA0, 0xA0}};
    for (const Row &r : rows) EXPECT_EQ(PlatformCharToUnicode(r.byte), r.unicode) << int(r.byte);
}

// ---- the lookup file kept between runs ------------------------------------------------

TEST(FontLookups, FileTextParsesOrIsStale) {
    const std::string head = "scenova font lookups 1\n";
    const std::string stamp = "stamp\t1\t1700000000000000000\t4096\t/etc/fonts\n";
    // The fields are size, face bits, found flag, face index, file and family name, separated by
    // tabs. Face bits 1 is the bold entry looked up at the end of this test.
    const std::string match = "match\t12\t1\t1\t0\t/f/Bold.ttf\tDejaVu Sans\n";
    // The rows with a NUL inside give std::string an explicit length, since without one the text
    // would end at that NUL. The length has to be recounted if such a row is edited.
    struct Row {
        std::string text;
        bool parses;
        size_t stamps, families, matches;
    } rows[] = {
        {head + stamp + "family\t1\tDejaVu Sans\n" + match, true, 1, 1, 1},
        {head + stamp + "family\t0\tNo Such\n" + "match\t9\t0\t0\t0\t\tNo Such\n", true, 1, 1, 1},
        {head + stamp + "stamp\t0\t0\t0\t/home/u/.fonts\n", true, 2, 0, 0},
        {head + "family\t1\tDejaVu Sans\n", false, 0, 0, 0}, // nothing stamped: nothing to trust
        {"", false, 0, 0, 0},
        {"scenova font lookups 2\n" + stamp, false, 0, 0, 0},                       // another form
        {head + stamp.substr(0, stamp.size() - 1), false, 0, 0, 0},                 // cut short in its last line
        {head + stamp + "family\t2\tX\n", false, 0, 0, 0},                          // a flag that is not 0 or 1
        {head + stamp + "family\t1\t\n", false, 0, 0, 0},                           // no name
        {head + stamp + "stamp\t1\t12x\t4\t/a\n", false, 0, 0, 0},                  // not a number
        {head + stamp + "stamp\t1\t99999999999999999999\t4\t/a\n", false, 0, 0, 0}, // too large
        {head + stamp + "match\t12\t4\t1\t0\t/f.ttf\tX\n", false, 0, 0, 0},         // face bits beyond bold and italic
        {head + stamp + "match\t12\t0\t1\t-1\t/f.ttf\tX\n", false, 0, 0, 0},        // a negative face index
        {head + stamp + "match\t12\t0\t1\t0\t\tX\n", false, 0, 0, 0},               // found, but no file
        {head + stamp + "match\t12\t0\t1\t0\t/f.ttf\n", false, 0, 0, 0},            // a field missing
        {head + stamp + "font\t1\tX\n", false, 0, 0, 0},                            // a kind of line it does not know
        // A NUL in a name or a path would make it stand for a shorter one
        // (a fuzz find: a match whose name began with one was kept under no name).
        {head + stamp + std::string("match\t6\t0\t1\t0\t/f.ttf\t\0\0Sans\n", 28), false, 0, 0, 0},
        {head + stamp + std::string("family\t1\tNo\0Such\n", 17), false, 0, 0, 0},
        {head + std::string("stamp\t1\t5\t6\t/etc\0fonts\n", 23), false, 0, 0, 0},
    };
    for (const Row &r : rows) {
        KvlFontLookups got;
        // An entry left from earlier use. A good parse must replace it and a failed one must
        // remove it, so the counts below are exact in both cases.
        got.stamps.push_back({"/left/over"});
        EXPECT_EQ(KvlFontLookupsParse(r.text, &got), r.parses) << r.text;
        EXPECT_EQ(got.stamps.size(), r.stamps) << r.text;
        EXPECT_EQ(got.families.size(), r.families) << r.text;
        EXPECT_EQ(got.matches.size(), r.matches) << r.text;
    }
    KvlFontLookups got;
    ASSERT_TRUE(KvlFontLookupsParse(head + stamp + match, &got));
    const KvlFontMatch want{true, 0, "/f/Bold.ttf"};
    // The key is built from name, size and face bits, so the entry is found just when the parser
    // read these three fields in the right places. at() throws if it is missing.
    EXPECT_EQ(got.matches.at(KvlFontMatchKey("DejaVu Sans", 12, kKvlFaceBold)), want);
    EXPECT_EQ(got.stamps[0], (KvlFontStamp{"/etc/fonts", true, 1700000000000000000, 4096}));
}

TEST(FontLookups, WhatIsWrittenReadsBackAndWhatCannotBeIsLeftOut) {
    KvlFontLookups l;
    // The path with a tab cannot be written, because the tab would read as a field separator. It
    // stands last here so that it can be popped off below.
    l.stamps = {{"/etc/fonts", true, 5, 6}, {"/home/u/.fonts", false, 0, 0}, {"/odd\tpath", true, 1, 1}};
    l.families = {{"DejaVu Sans", true}, {"A/B", false}, {"tab\tname", true}};
    l.matches[KvlFontMatchKey("DejaVu Sans", 12, kKvlFaceItalic | kKvlFaceUnderline)] = {true, 0, "/f/It.ttf"};
    // A search that found nothing is worth keeping too: it is written with an empty file and must
    // read back as an entry.
    l.matches[KvlFontMatchKey("Odd/Name", 300, 0)] = {false, 0, ""};
    l.matches[KvlFontMatchKey("X", 12, 0)] = {true, 0, "/line\nbreak.ttf"};
    const std::string nul("with\0nul", 8);
    l.stamps.push_back({"/etc/" + nul, true, 1, 1});
    l.families[nul] = true;
    l.matches[KvlFontMatchKey("Y", 12, 0)] = {true, 0, "/f/" + nul};
    KvlFontLookups back;
    ASSERT_TRUE(KvlFontLookupsParse(KvlFontLookupsFormat(l), &back)) << KvlFontLookupsFormat(l);
    // Removes the two stamps that cannot be written, the one with the NUL and then the one with
    // the tab. What is left of l is what the file should have held.
    l.stamps.pop_back();
    l.stamps.pop_back();
    l.families.erase("tab\tname");
    l.families.erase(nul);
    l.matches.erase(KvlFontMatchKey("X", 12, 0));
    l.matches.erase(KvlFontMatchKey("Y", 12, 0));
    EXPECT_EQ(back.stamps, l.stamps);
    EXPECT_EQ(back.families, l.families);
    EXPECT_EQ(back.matches, l.matches);
    // The face bits that do not choose a file share one entry.
    EXPECT_EQ(KvlFontMatchKey("F", 12, kKvlFaceBold | kKvlFaceShadow), KvlFontMatchKey("F", 12, kKvlFaceBold));
}

TEST(FontLookups, StampsGoStaleWhenAFolderChangesOrAPlaceAppears) {
    char pattern[] = "/tmp/snv-font-stamps-XXXXXX";
    // mkdtemp writes the chosen name into pattern, which is why that is an array and why folder is
    // made from it afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, missing = folder + "/later";
    std::vector<KvlFontStamp> stamps = {KvlFontStampOf(folder), KvlFontStampOf(missing)};
    EXPECT_TRUE(stamps[0].present);
    EXPECT_FALSE(stamps[1].present);
    EXPECT_TRUE(KvlFontStampsCurrent(stamps));
    // An empty list counts as stale, in line with the parser, which refuses a text without stamps.
    EXPECT_FALSE(KvlFontStampsCurrent({}));
    ASSERT_EQ(mkdir(missing.c_str(), 0755), 0); // a place that did not exist now does (and the folder changed)
    // Checks the second stamp alone. The folder changed as well, so testing both would not show
    // that a place coming into being is enough.
    EXPECT_FALSE(KvlFontStampsCurrent({stamps[1]}));
    // An old time of its own, so that the file added below changes it even
    // within one tick of the system's clock.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, missing.c_str(), old, 0), 0);
    // Taken again after the time was set back, since the stamps must describe the state just
    // before the new font arrives.
    stamps = {KvlFontStampOf(folder), KvlFontStampOf(missing)};
    EXPECT_TRUE(KvlFontStampsCurrent(stamps));
    // The unnamed stream is closed at the end of this statement, so the file is in place before
    // the check.
    std::ofstream(missing + "/new.ttf") << "x"; // a font added
    EXPECT_FALSE(KvlFontStampsCurrent(stamps));
    // A stamp covers the folder itself and not what lies deeper: a file added to later leaves the
    // parent's stamp current, so each folder needs its own.
    EXPECT_TRUE(KvlFontStampsCurrent({stamps[0]}));
    // Written through a new file renamed over the old, folders made on the way.
    const std::string file = folder + "/a/b/font-lookups";
    KvlFontLookups l;
    // At least one stamp is needed, or the file would be refused when read back.
    l.stamps = {KvlFontStampOf(folder)};
    l.families["DejaVu Sans"] = true;
    ASSERT_TRUE(KvlFontLookupsWrite(file, l));
    KvlFontLookups back;
    ASSERT_TRUE(KvlFontLookupsRead(file, &back));
    EXPECT_EQ(back.families, l.families);
    std::ofstream(file) << "damaged";
    EXPECT_FALSE(KvlFontLookupsRead(file, &back));
    // back still held the family from the good read, so this shows that a failed read empties it.
    EXPECT_TRUE(back.families.empty());
    EXPECT_FALSE(KvlFontLookupsRead(folder + "/none", &back));
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
