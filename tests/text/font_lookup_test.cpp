// Stored style runs to text styles and back through a cast's font table, font
// numbers and names, the movie's font map in and out, and text recoding.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/font_lookup.h"

#include "tests/text/text_fonts.h"

using namespace textfonts;

namespace {

const FontMap *const kNoMovieMap = nullptr;

// Stands in for the system's font list, so that the results do not depend on the fonts installed
// where the tests run.
int32_t OnlyTimesNewRoman(const char *name) { return std::strcmp(name, "Times New Roman") == 0; }

// A cast's font table built from a small map and three fonts. Each test makes a fresh one, so
// fonts added in one test do not shift the numbers in another.
struct Table {
    FontMap map;
    FontNumberTable table;
    Table() {
        SetFontAvailableHook(OnlyTimesNewRoman);
        // The first line maps the Mac font Times and turns sizes 14 into 12 and 18 into 14. The
        // second gives a character pair for all fonts, 165 to 149.
        const std::string text = "Mac:Times => Win:\"Times New Roman\" 14=>12 18=>14\rMac: => Win: 165=>149\r";
        FontMapParse(&map, reinterpret_cast<const uint8_t *>(text.data()), text.size());
        // Numbers 5 and 0x4005 name the same font and differ in bit 0x4000, which decides whether
        // text is recoded. As 0x4005 is the highest number, the next font added gets 0x4006.
        FmapData data = {{5, "Mac", "Times"}, {0x4005, "Mac", "Times"}, {2, "Win", "Arial"}};
        EXPECT_EQ(BuildCastFontTable(&table, data, &map, DefaultSessionFontMap()), 0);
    }
    // The hook is shared by the whole program and would otherwise reach into later tests.
    ~Table() { SetFontAvailableHook(nullptr); }
};

class FontLookup : public FixedFonts {};

TEST_F(FontLookup, StyleRunsReadAndWriteByteForByte) {
    // The numbers are big-endian: the first four bytes are the start, 0x0102 = 258, and the font
    // number is 0x4005. The fields hold different values, so that two swapped ones would show.
    const uint8_t bytes[kStyleRunBytes] = {0,    0,    1, 2,  0,    14,   0,    11,   0x40, 0x05,
                                           0xA5, 0x21, 0, 18, 0x12, 0x34, 0xFF, 0xFF, 0,    1};
    StoredStyleRun run;
    StyleRunFromBytes(bytes, &run);
    EXPECT_EQ(run.start, 258u);
    EXPECT_EQ(run.lineHeight, 14);
    EXPECT_EQ(run.ascent, 11);
    EXPECT_EQ(run.fontNumber, 0x4005);
    EXPECT_EQ(run.face, 0xA5);
    EXPECT_EQ(run.pad, 0x21);
    EXPECT_EQ(run.size, 18);
    EXPECT_EQ(run.red, 0x1234);
    uint8_t out[kStyleRunBytes];
    StyleRunToBytes(run, out);
    // This also covers green and blue, which are not checked one by one above.
    EXPECT_EQ(std::memcmp(out, bytes, sizeof out), 0);
}

TEST_F(FontLookup, RunToStyleThroughTheTable) {
    Table t;
    StoredStyleRun run{};
    run.fontNumber = 5;
    run.size = 14;
    run.lineHeight = 17;
    run.ascent = 13;
    // Stored colours have 16 bits and a style's have 8. The high byte is kept and the low one
    // dropped, so 0x80FF gives 0x80 and 0x0001 gives 0.
    run.red = 0xFF00, run.green = 0x80FF, run.blue = 0x0001;
    run.face = 0x01 | 0x20 | 0x40;
    // Recoding works in place, so the text is an array and not a literal. The length of 3 leaves
    // out the closing zero.
    char text[] = "\xA5 x";
    TextStyle s;
    ASSERT_EQ(LookupFontMap(&t.table, run, &s, text, 3), 1);
    EXPECT_STREQ(s.fontName, "Times New Roman");
    EXPECT_EQ(s.size, 12); // through the size pairs
    EXPECT_EQ(s.lineHeight, 17);
    EXPECT_EQ(s.ascent, 13);
    EXPECT_EQ(s.red, 0xFF);
    EXPECT_EQ(s.green, 0x80);
    EXPECT_EQ(s.blue, 0);
    EXPECT_EQ(s.face, 0x01 | 0x80 | 0x40);         // stored 32 is the style's 0x80
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 149); // Mac 165 recoded with "Map All"
    // A number with bit 0x4000 keeps its text as it is.
    char kept[] = "\xA5";
    run.fontNumber = 0x4005;
    ASSERT_EQ(LookupFontMap(&t.table, run, &s, kept, 1), 1);
    EXPECT_EQ(static_cast<uint8_t>(kept[0]), 165);
    // An unknown number is the default font; size 0 reads as 12; no table too.
    run.fontNumber = 77;
    run.size = 0;
    ASSERT_EQ(LookupFontMap(&t.table, run, &s, nullptr, 0), 1);
    EXPECT_STREQ(s.fontName, "_DEFAULT_");
    EXPECT_EQ(s.size, 12);
    ASSERT_EQ(LookupFontMap(nullptr, run, &s, nullptr, 0), 1);
    EXPECT_STREQ(s.fontName, "_DEFAULT_");
}

TEST_F(FontLookup, FaceBitsSurviveBothWays) {
    Table t;
    // Every stored face and pad byte comes back from its style.
    for (int face = 0; face < 256; ++face)
        for (int pad = 0; pad < 256; pad += 3) {
            // Stored bit 0x20 becomes 0x80 in the style's face, so the stored 0x80 and the pad
            // byte need room elsewhere in the style. Running all 256 faces against 86 pad values
            // would show two bits sharing a place.
            StoredStyleRun run{};
            run.fontNumber = 2;
            run.size = 10;
            run.face = static_cast<uint8_t>(face);
            run.pad = static_cast<uint8_t>(pad);
            TextStyle s;
            ASSERT_EQ(LookupFontMap(&t.table, run, &s, nullptr, 0), 1);
            StoredStyleRun back;
            ASSERT_EQ(TextStyleToRunRecord(&t.table, s, &back), 1);
            ASSERT_EQ(back.face, run.face) << face << " " << pad;
            ASSERT_EQ(back.pad, run.pad) << face << " " << pad;
        }
    // And every style face, second face bit and spare byte from its run.
    for (int face = 0; face < 256; ++face)
        for (int face2 : {0x00, 0x01, 0x80, 0x81}) {
            // Only bits 0x01 and 0x80 of the second face byte are tried, in their four
            // combinations. Its other bits are not covered by this round trip.
            TextStyle s = Style("Arial");
            s.face = static_cast<uint8_t>(face);
            s.face2 = static_cast<uint8_t>(face2);
            s.spare = 0x42;
            StoredStyleRun run;
            ASSERT_EQ(TextStyleToRunRecord(&t.table, s, &run), 1);
            TextStyle back;
            ASSERT_EQ(LookupFontMap(&t.table, run, &back, nullptr, 0), 1);
            ASSERT_EQ(back.face, s.face) << face;
            ASSERT_EQ(back.face2, s.face2) << face;
            ASSERT_EQ(back.spare, s.spare) << face;
        }
}

TEST_F(FontLookup, StyleToRunAddsFontsTheTableLacks) {
    Table t;
    TextStyle s = Style("Verdana");
    s.size = 9, s.lineHeight = 11, s.ascent = 8, s.red = 0x12, s.green = 0, s.blue = 0xFF;
    StoredStyleRun run;
    ASSERT_EQ(TextStyleToRunRecord(&t.table, s, &run), 1);
    EXPECT_EQ(run.fontNumber, 0x4006); // one more than the highest number
    EXPECT_EQ(run.size, 9);
    // Going back to 16 bits repeats the byte, 0x12 to 0x1212 and 0xFF to 0xFFFF, so full intensity
    // stays full and the high byte returns the style's value.
    EXPECT_EQ(run.red, 0x1212);
    EXPECT_EQ(run.blue, 0xFFFF);
    EXPECT_EQ(run.lineHeight, 11);
    StoredStyleRun again;
    // A second request must find the entry just added and not append Verdana again.
    TextStyleToRunRecord(&t.table, s, &again);
    EXPECT_EQ(again.fontNumber, run.fontNumber);
    // Without a table the call still succeeds but answers defaults: size 12 instead of the style's
    // 9, and font number 0.
    ASSERT_EQ(TextStyleToRunRecord(nullptr, s, &run), 1);
    EXPECT_EQ(run.size, 12);
    EXPECT_EQ(run.fontNumber, 0);

    // The added font goes into the Fmap written for the cast.
    FmapData data = {{5, "Mac", "Times"}, {0x4005, "Mac", "Times"}, {2, "Win", "Arial"}};
    uint32_t size = 0;
    // With no stream the call only measures. It still appends the table's new font to the data,
    // which is why there are four entries afterwards.
    ASSERT_EQ(WriteFmapChunk(static_cast<EngineSession *>(nullptr), &data, &t.table, nullptr, &size), 1);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[3].name, "Verdana");
    EXPECT_EQ(data[3].number, 0x4006);
    KvlHandle h = KvlNewHandle(0);
    KvlStream *stream = KvlStreamOnHandle(h, kKvlStreamWrite);
    uint32_t written = 0;
    // Verdana is already in the data by now, and the four entries read back below show that a
    // repeated write does not add it twice.
    ASSERT_EQ(WriteFmapChunk(static_cast<EngineSession *>(nullptr), &data, &t.table, stream, &written), 1);
    KvlStreamClose(stream);
    ASSERT_EQ(KvlGetHandleSize(h), written);
    FmapData back;
    ASSERT_EQ(ReadFmapBytes(static_cast<const uint8_t *>(KvlHandleData(h)), written, 1792, &back), 0);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].name, "Verdana");
    EXPECT_EQ(back[3].platform, "Win");
    KvlDisposeHandle(h);
    // Without a table, one is built from the data for the write.
    ASSERT_EQ(WriteFmapChunk(static_cast<EngineSession *>(nullptr), &data, nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, written);
}

TEST_F(FontLookup, NumbersAndNamesForTheComponentServices) {
    Table t;
    int32_t number = 0;
    // No table is not an error: the call succeeds with font number 1.
    EXPECT_EQ(GetCastFontNumber(nullptr, "Times", 0, &number, nullptr, 0), 1);
    EXPECT_EQ(number, 1);
    ASSERT_EQ(GetCastFontNumber(&t.table, "Arial", 0, &number, nullptr, 0), 1);
    EXPECT_EQ(number, 2);
    ASSERT_EQ(GetCastFontNumber(&t.table, "Tahoma", 0, &number, nullptr, 0), 1);
    EXPECT_EQ(number, 0x4006);
    char name[64];
    // The size goes in as stored and comes back mapped, here through the pair 18=>14.
    int32_t size = 18;
    ASSERT_EQ(GetCastFontName(&t.table, 5, &size, name, sizeof name, nullptr, 0), 1);
    EXPECT_STREQ(name, "Times New Roman");
    EXPECT_EQ(size, 14);
    char text[] = "\xA5";
    // Size 0 is read as 12, which has no pair in the map and so stays 12.
    size = 0;
    ASSERT_EQ(GetCastFontName(&t.table, 5, &size, name, sizeof name, text, 1), 1);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 149);
    // The size pointer may be null. The buffer of 4 takes three characters and the closing zero.
    ASSERT_EQ(GetCastFontName(&t.table, 99, nullptr, name, 4, nullptr, 0), 1);
    EXPECT_STREQ(name, "_DE"); // cut to the buffer
}

TEST_F(FontLookup, MovieFontMapInAndOut) {
    EngineSession session{};
    FontMap map;
    EXPECT_EQ(ReadFontMapChunk(&session, &map, nullptr), 1); // a movie without a file has none
    EXPECT_TRUE(FontMapIsEmpty(&map));
    const std::string text = "Mac:Geneva => Win:Arial\rMac: => Win: 165=>149\r";
    KvlStream *in = KvlStreamOnBuffer(text.data(), text.size());
    // With 0 for the length the whole stream is loaded, as the size measured below confirms.
    ASSERT_EQ(LoadFontMapFromStream(&session, &map, in, 0), 1);
    KvlStreamClose(in);
    uint32_t size = 0;
    ASSERT_EQ(WriteFontMapChunk(&session, &map, nullptr, &size), 1);
    EXPECT_EQ(size, text.size());
    KvlHandle h = KvlNewHandle(0);
    KvlStream *out = KvlStreamOnHandle(h, kKvlStreamWrite);
    ASSERT_EQ(WriteFontMapChunk(&session, &map, out, &size), 1);
    KvlStreamClose(out);
    EXPECT_EQ(std::string(static_cast<const char *>(KvlHandleData(h)), KvlGetHandleSize(h)), text);
    KvlDisposeHandle(h);
    FontMap none;
    // An empty map is written as nothing, and that counts as success.
    ASSERT_EQ(WriteFontMapChunk(&session, &none, nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(LoadFontMapFromStream(&session, &map, nullptr, 0), 0);
    EXPECT_EQ(session.errors.current.code, -116);
    // The code is cleared so that the next check cannot pass on the error left by this failure.
    session.errors.current.code = 0;
    KvlStream *shortStream = KvlStreamOnBuffer(text.data(), text.size());
    EXPECT_EQ(LoadFontMapFromStream(&session, &map, shortStream, size_t(1) << 40), 0); // more than it holds
    KvlStreamClose(shortStream);
    EXPECT_EQ(session.errors.current.code, -116);
    // The map loaded earlier is gone: after these failures the caller has an empty map, not the
    // old one.
    EXPECT_TRUE(FontMapIsEmpty(&map));

    // A cast without an Fmap chunk: empty, or the old files' default fonts.
    FmapData data;
    ASSERT_EQ(ReadFmapChunk(&session, nullptr, 1024, 1792, &data), 1);
    EXPECT_TRUE(data.empty());
    // The last number decides: at 1792 a missing chunk gives no fonts, and one below it gives the
    // four defaults.
    ASSERT_EQ(ReadFmapChunk(&session, nullptr, 1024, 1791, &data), 1);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].name, "Chicago");
}

TEST_F(FontLookup, TextsOfMovieFilesAreRecoded) {
    // The default map's recoding, both ways, when the movie has no map.
    char text[] = "\xA5\xD0\xDB"
                  "a";
    // The literals are split before the "a" because a hex escape would take it as one more digit.
    // The letter has no pair and passes through unchanged.
    ASSERT_EQ(ConvertTextFromMac(kNoMovieMap, text, 4), 1);
    EXPECT_EQ(std::string(text), "\x95\xAD\xA4"
                                 "a");
    ASSERT_EQ(ConvertTextToMac(kNoMovieMap, text, 4), 1);
    EXPECT_EQ(std::string(text), "\xA5\xD0\xDB"
                                 "a");
    // The movie's own map comes first.
    FontMap map;
    const std::string own = "Mac: => Win: 165=>200\r";
    FontMapParse(&map, reinterpret_cast<const uint8_t *>(own.data()), own.size());
    // The default map would turn 0xD0 into 0xAD, as shown above. Here it stays, so a movie's map
    // replaces the default one and is not merged with it.
    char mine[] = "\xA5\xD0";
    ConvertTextFromMac(&map, mine, 2);
    EXPECT_EQ(std::string(mine), "\xC8\xD0"); // only the pairs the movie's map gives
    // Texts of a double-byte system are not recoded.
    SetDoubleByte(true);
    // The same byte became 0x95 through the default map at the start of this test, so the
    // double-byte setting alone keeps it.
    char jp[] = "\xA5";
    ConvertTextFromMac(kNoMovieMap, jp, 1);
    EXPECT_EQ(static_cast<uint8_t>(jp[0]), 0xA5);
}

} // namespace
