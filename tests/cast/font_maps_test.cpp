// Font maps: the stored font table, the font map text, the default maps and
// the recoding of the upper half of the character set.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/font_maps.h"
#include "chunkfile/charset.h"
#include "core/base/session_errors.h"

#include "platform/resources.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v high byte first, the byte order of the stored font table: 0x12345678 becomes 12 34 56
// 78. The counter is signed so that stepping from 0 to -8 ends the loop.
void Put32(Bytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}
// Keeps the low 16 bits, high byte first. Font numbers reach it already cast to uint16_t, so
// -32767 is stored as 80 01.
void Put16(Bytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// One font as the stored table holds it, with the platform as a number. FmapEntry, which the
// reader fills, carries the platform as text instead: the round-trip test expects 1 to be read as
// "Mac" and 2 as "Win".
struct Font {
    int16_t number;
    uint16_t platform;
    std::string name;
};

// A stored font table laid out field by field.
Bytes StoredFmap(const std::vector<Font> &fonts) {
    // The names are laid out first, because each entry needs the offset of its name and the header
    // needs the size of the whole pool before either can be written.
    Bytes names;
    std::vector<uint32_t> offsets;
    for (const Font &f : fonts) {
        // Offsets count from the start of the name pool, whose own 18-byte header comes before the
        // first name. For kFonts the names take 12, 12, 16 and 12 bytes, which gives offsets 18,
        // 30, 42 and 58.
        offsets.push_back(static_cast<uint32_t>(18 + names.size()));
        // The length leaves out the padding. "Times" has length 5 and fills 4 + 5 = 9 bytes, then
        // three zeros bring the next name to a multiple of 4 within the names.
        Put32(&names, static_cast<uint32_t>(f.name.size()));
        names.insert(names.end(), f.name.begin(), f.name.end());
        while (names.size() % 4) names.push_back(0);
    }
    // m covers the bytes after the two sizes up to the last entry: 8 + 4 + 4 + 12 = 28 fixed bytes
    // and 8 for each entry. p covers the pool header and the names. The whole table is therefore 8
    // + m + p bytes long; for kFonts that is 8 + 60 + 70 = 138.
    uint32_t n = static_cast<uint32_t>(fonts.size()), m = n * 8 + 28, p = static_cast<uint32_t>(18 + names.size());
    Bytes b;
    Put32(&b, m);
    Put32(&b, p);
    b.insert(b.end(), 8, 0);
    // The entry count at byte 16, followed by the capacity at byte 20. Both are n here;
    // DamagedTablesAnswer120 changes each one alone to show that they are checked separately.
    Put32(&b, n);
    Put32(&b, n);
    b.insert(b.end(), 12, 0);
    for (size_t i = 0; i < fonts.size(); ++i) {
        // An entry is 8 bytes with the platform ahead of the number, the reverse of the order in
        // Font. The first entry starts at byte 36.
        Put32(&b, offsets[i]);
        Put16(&b, fonts[i].platform);
        Put16(&b, static_cast<uint16_t>(fonts[i].number));
    }
    // The pool header: 8 zeros, the pool size twice and 2 more zeros make up the 18 bytes counted
    // into every name offset.
    b.insert(b.end(), 8, 0);
    Put32(&b, p);
    Put32(&b, p);
    b.insert(b.end(), 2, 0);
    b.insert(b.end(), names.begin(), names.end());
    return b;
}

// The names need 3, 3, 1 and 2 bytes of padding, so a round trip covers several alignments. -32767
// shows that numbers keep their sign, and the numbers are out of order so that a reader or writer
// that sorted them would be noticed.
const std::vector<Font> kFonts = {{1, 1, "Times"}, {2, 2, "Arial"}, {-32767, 2, "DejaVu Sans"}, {9, 1, "Geneva"}};

// Only the fonts a test names are on the system.
std::vector<std::string> gSystemFonts;
// The hook receives nothing but a name, which is why the list of fonts lives in a global. The
// comparison is exact, so a test must spell a font just as the map's target spells it.
int32_t SystemHas(const char *name) {
    for (const std::string &f : gSystemFonts)
        if (f == name) return 1;
    return 0;
}

// Installs the font list and the hook for the lifetime of the object. Keep one alive at a time: a
// second one replaces the list, and its destructor removes the hook while the first still exists.
struct FontsOnSystem {
    explicit FontsOnSystem(std::vector<std::string> fonts) {
        gSystemFonts = std::move(fonts);
        SetFontAvailableHook(SystemHas);
    }
    // Only the hook is taken away. The list stays behind until the next constructor overwrites it.
    ~FontsOnSystem() { SetFontAvailableHook(nullptr); }
};

// Drops the parser's result, so tests that care about success call FontMapParse themselves. The
// length comes from the string, not from a terminating NUL.
FontMap Parse(const std::string &text) {
    FontMap map;
    FontMapParse(&map, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return map;
}

// ---- stored font tables -------------------------------------------------------------------

TEST(Fmap, RoundTripsByteExactly) {
    Bytes stored = StoredFmap(kFonts);
    FmapData data;
    // Version 1792 is the first that gets no default fonts added; at 1791 the four extra entries
    // would spoil both the count and the byte comparison below.
    ASSERT_EQ(ReadFmapBytes(stored.data(), stored.size(), 1792, &data), 0);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].platform, "Mac");
    EXPECT_EQ(data[1].platform, "Win");
    EXPECT_EQ(data[2].number, -32767);
    EXPECT_EQ(data[2].name, "DejaVu Sans");
    Bytes written;
    // Comparing whole tables also pins down what FmapData does not show: the zero fields, the
    // padding and the offsets must all be produced again by the writer.
    ASSERT_EQ(WriteFmapBytes(data, &written), 0);
    EXPECT_EQ(written, stored);

    // The kept form between loading and saving round-trips as well.
    Bytes kept = FmapDataToBytes(data);
    FmapData back;
    ASSERT_EQ(FmapDataFromBytes(kept.data(), kept.size(), &back), 0);
    ASSERT_EQ(back.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(back[i].number, data[i].number);
        EXPECT_EQ(back[i].platform, data[i].platform);
        EXPECT_EQ(back[i].name, data[i].name);
    }
    EXPECT_EQ(FmapDataToBytes(back), kept);

    // No table writes no chunk.
    EXPECT_EQ(WriteFmapBytes({}, &written), 0);
    // written still held the table from above, so this also shows that the writer clears its
    // output when there is nothing to store.
    EXPECT_TRUE(written.empty());
}

TEST(Fmap, DamagedTablesAnswer120) {
    // Both names take 12 bytes, so the pool is 18 + 24 = 42 bytes, starts at byte 52 and ends the
    // table at byte 94. The edits below rely on these positions.
    const Bytes good = StoredFmap({{1, 1, "Times"}, {2, 2, "Arial"}});
    auto set32 = [](Bytes *b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    // Start of the name pool: two sizes, 28 fixed bytes and two entries, 8 + 16 + 28 = 52. The
    // length of "Times" is at pool + 18 and that of "Arial" 12 bytes later. Giving "Arial" length
    // 9 makes it end at 30 + 4 + 9 = 43, one byte beyond the 42 of the pool. An offset of 40
    // leaves 2 bytes where the length needs 4.
    const size_t pool = 8 + 2 * 8 + 28;
    struct Row {
        const char *what;
        std::function<void(Bytes *)> edit;
    } rows[] = {
        {"one byte more than the sizes say", [](Bytes *b) { b->push_back(0); }},
        {"one byte less", [](Bytes *b) { b->pop_back(); }},
        {"shorter than a header", [](Bytes *b) { b->resize(20); }},
        {"no entries", [&](Bytes *b) { set32(b, 16, 0); }},
        {"capacity below the count", [&](Bytes *b) { set32(b, 20, 1); }},
        {"map size not capacity x 8 + 28", [&](Bytes *b) { set32(b, 0, 44 + 8); }},
        {"zero pool size", [&](Bytes *b) { set32(b, 4, 0); }},
        {"name offset outside the pool", [&](Bytes *b) { set32(b, 36, 1000); }},
        {"name offset at the pool's last bytes",
         [&](Bytes *b) { set32(b, 36, static_cast<uint32_t>(b->size() - pool - 2)); }},
        {"empty name", [&](Bytes *b) { set32(b, pool + 18, 0); }},
        {"name of 64 bytes", [&](Bytes *b) { set32(b, pool + 18, 64); }},
        {"name running past the pool", [&](Bytes *b) { set32(b, pool + 18 + 12, 9); }},
    };
    // Each row starts from a fresh copy, so exactly one thing is wrong at a time and a failure
    // names the check that let it through.
    for (const Row &row : rows) {
        Bytes b = good;
        row.edit(&b);
        FmapData data;
        EXPECT_EQ(ReadFmapBytes(b.data(), b.size(), 1792, &data), kErrDamaged) << row.what;
    }
    // Kept data that runs short or names too long a font is refused as well.
    Bytes kept = FmapDataToBytes({{1, "Mac", "Times"}});
    FmapData data;
    // Every shorter prefix must be refused, including the empty one. That differs from
    // ReadFmapBytes, where no bytes at all simply mean that no table was stored.
    for (size_t cut = 0; cut < kept.size(); ++cut)
        EXPECT_EQ(FmapDataFromBytes(kept.data(), cut, &data), kErrDamaged) << cut;
    kept.back() = 'x';
    kept[kept.size() - 6] = 64;
    EXPECT_EQ(FmapDataFromBytes(kept.data(), kept.size(), &data), kErrDamaged);
}

TEST(Fmap, OldFilesGetTheDefaultFonts) {
    // Below version 1792 four default fonts are added, whether or not a table is stored: 1 + 4 = 5
    // and 0 + 4 = 4. From 1792 on the stored entries stand alone, giving 1 and 0.
    struct Row {
        bool stored;
        int32_t version;
        size_t count;
    } rows[] = {{true, 1791, 5}, {true, 1792, 1}, {false, 1791, 4}, {false, 1792, 0}};
    Bytes stored = StoredFmap({{7, 1, "Palatino"}});
    for (const Row &r : rows) {
        FmapData data;
        ASSERT_EQ(ReadFmapBytes(r.stored ? stored.data() : nullptr, r.stored ? stored.size() : 0, r.version, &data), 0);
        ASSERT_EQ(data.size(), r.count) << r.version;
        if (r.version == 1791) {
            // The defaults come after the stored fonts, so they are looked for from the end. In
            // the first row that skips Palatino; in the third it is the start of the list.
            const FmapEntry *d = &data[data.size() - 4];
            EXPECT_EQ(d[0].number, 0);
            EXPECT_EQ(d[0].name, "Chicago");
            EXPECT_EQ(d[1].number, 1);
            EXPECT_EQ(d[2].number, 3);
            EXPECT_EQ(d[2].name, "Geneva");
            EXPECT_EQ(d[3].number, 4);
            EXPECT_EQ(d[3].name, "Monaco");
            EXPECT_EQ(d[3].platform, "Mac");
        }
    }
}

// ---- the cast font table ------------------------------------------------------------------

TEST(FontNumberTable, NewFontNumbers) {
    FontNumberTable table;
    // Asking for the next number does not reserve it: the AddFontEntry call below still receives
    // -32767.
    EXPECT_EQ(NextFontNumber(&table), -32767); // stored files rely on it
    EXPECT_EQ(AddFontEntry(&table, "Arial"), -32767);
    EXPECT_EQ(AddFontEntry(&table, "arial"), -32767); // found again, case aside
    EXPECT_EQ(AddFontEntry(&table, "Courier"), -32766);

    // The usual answer is one above the highest number, wherever that stands in the list: {5, 2,
    // 3} gives 6. With 32767 in use, one more would not fit an int16_t, so a free number has to be
    // searched for. In the third row 100 and 101 are taken and 102 is the first gap.
    struct Row {
        std::vector<int16_t> numbers;
        int16_t next;
    } rows[] = {
        {{5, 2, 3}, 6},
        {{-3}, -2},
        {{100, 32767, 101}, 102}, // past the top: from the first number on, skipping used ones
        {{32767}, 32766},
    };
    for (const Row &r : rows) {
        FontNumberTable t;
        for (int16_t n : r.numbers) t.records.push_back({n, "F" + std::to_string(n), {}, true, false});
        EXPECT_EQ(NextFontNumber(&t), r.next) << r.numbers[0];
    }
    // 32767 and 32766 both taken, first 32767: 32766 is taken, so the search wraps on.
    FontNumberTable t;
    t.records.push_back({32767, "A", {}, true, false});
    t.records.push_back({32766, "B", {}, true, false});
    EXPECT_EQ(NextFontNumber(&t), -32768);
}

TEST(FontNumberTable, BuildFindAddAndSave) {
    // Geneva is left off the system, so the table is built from one font that is mapped, one that
    // is present under its own name and one that is missing.
    FontsOnSystem fonts({"Times New Roman", "Arial"});
    FmapData data = {{1, "Mac", "Times"}, {2, "Win", "Arial"}, {3, "Mac", "Geneva"}};
    FontMap map = Parse("Mac:Times => Win:\"Times New Roman\" 14=>12\rMac: => Win: 165=>149\r");
    FontNumberTable table;
    // Mapping happens while the table is built: the record for font 1 takes the target's name and
    // carries the size pairs and the character map with it. It still counts as a font of the other
    // platform, which is why the lookup by its new name finds nothing.
    ASSERT_EQ(BuildCastFontTable(&table, data, &map, DefaultSessionFontMap()), 0);
    ASSERT_EQ(table.records.size(), 3u);
    EXPECT_EQ(table.records[0].name, "Times New Roman");
    ASSERT_EQ(table.records[0].extras.sizes.size(), 1u);
    EXPECT_TRUE(table.records[0].extras.hasCharMap);
    EXPECT_FALSE(table.records[0].currentPlatform);
    // Only entries of this platform are found by name.
    EXPECT_EQ(FindFontByName(&table, "Times New Roman"), nullptr);
    ASSERT_NE(FindFontByName(&table, "ARIAL"), nullptr);
    EXPECT_EQ(FindFontByName(&table, "ARIAL")->number, 2);
    EXPECT_EQ(FindFontByNumber(&table, 3)->name, "Geneva");
    EXPECT_EQ(FindFontByNumber(&table, 4), nullptr);

    // One above the highest number, 3. Fonts added here belong to this platform and are marked as
    // new until TakeAddedFonts collects them.
    EXPECT_EQ(AddFontEntry(&table, "Verdana"), 4);
    // The record is stored under the system's real font name, yet asking for _DEFAULT_ again must
    // lead back to the same number instead of adding another record.
    EXPECT_EQ(AddFontEntry(&table, "_DEFAULT_"), 5);
    EXPECT_EQ(FindFontByNumber(&table, 5)->name, SystemDefaultFontName());
    EXPECT_EQ(AddFontEntry(&table, "_DEFAULT_"), 5);
    TakeAddedFonts(&table, &data);
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[3].name, "Verdana");
    EXPECT_EQ(data[3].platform, "Win");
    TakeAddedFonts(&table, &data); // the flags were cleared
    EXPECT_EQ(data.size(), 5u);

    // A font name that does not fit its field is refused.
    FontNumberTable bad;
    // A stored name of 64 bytes fails the whole build and leaves the table empty. AddFontEntry
    // treats a long name differently: it cuts the name to the field, leaving room for the NUL, and
    // still hands out a number.
    EXPECT_EQ(BuildCastFontTable(&bad, {{1, "Mac", std::string(64, 'x')}}, nullptr, nullptr), kErrDamaged);
    EXPECT_TRUE(bad.records.empty());
    EXPECT_EQ(AddFontEntry(&bad, std::string(80, 'y').c_str()), -32767);
    EXPECT_EQ(bad.records[0].name.size(), kFontNameField - 1);
}

// ---- the font map text --------------------------------------------------------------------

TEST(FontMapText, LinesAndComments) {
    // A line is dropped whole when any part of it cannot be read: "14=>" lacks its second size and
    // "0=>12" has a zero size, so neither Bad nor Zero leaves a mapping. Win:Arial =>
    // Mac:Helvetica is dropped because it does not lead to this platform. The prefix ";$!$:" does
    // not make a line a comment, although a plain ";" does. Quotes may open in the middle of a
    // name and protect the space inside, and keywords are read in either case.
    FontMap map = Parse("  Mac:Times => Win:\"Times New Roman\" 14=>12 18=>14 -- sizes\r\n"
                        ";$!$:Mac:Geneva => Win: Arial Map None\r"
                        "; Mac:Monaco => Win:Courier\r"
                        "-- Mac:Chicago => Win:System\r"
                        "Win:Arial => Mac:Helvetica\r"
                        "\r"
                        "Mac:New' York'=>Win:\"MS Serif\" map all 12=>10\r"
                        "Mac:Bad => Win:X 14=>\r"
                        "Mac:Zero => Win:X 0=>12\r"
                        "not a line at all\r"
                        "Mac:Last => Win:Tail\0Mac:Hidden => Win:Gone\r");
    // Sizes are listed flat, from and to in turn. A line that gives no Map option counts as
    // kMapAll.
    struct Row {
        const char *source, *target;
        int32_t option;
        std::vector<uint16_t> sizes;
    } rows[] = {
        {"Times", "Times New Roman", kMapAll, {14, 12, 18, 14}},
        {"Geneva", "Arial", kMapNone, {}},
        {"New York", "MS Serif", kMapAll, {12, 10}},
        {"Last", "Tail", kMapAll, {}},
    };
    ASSERT_EQ(map.mappings.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const FontMapping &m = map.mappings[i];
        EXPECT_EQ(m.sourcePlatform, "Mac");
        EXPECT_EQ(m.sourceFont, rows[i].source);
        EXPECT_EQ(m.targetFont, rows[i].target);
        EXPECT_EQ(m.option, rows[i].option) << i;
        std::vector<uint16_t> sizes;
        for (const FontSizePair &p : m.sizes) {
            sizes.push_back(p.from);
            sizes.push_back(p.to);
        }
        EXPECT_EQ(sizes, rows[i].sizes) << i;
    }
}

TEST(FontMapText, FontNamesAreBoundedByTheirField) {
    // 63 bytes is the longest name that fits. The other lines exceed a limit with a source font of
    // 64, a target font of 64 and a platform name of 32, and each is dropped instead of cut short.
    std::string name63(63, 'a'), name64(64, 'b');
    FontMap map = Parse("Mac:" + name63 + " => Win:X\rMac:" + name64 + " => Win:Y\rMac:Z => Win:" + name64 + "\r" +
                        std::string(32, 'P') + ": => Win: 128=>129\r");
    ASSERT_EQ(map.mappings.size(), 1u);
    EXPECT_EQ(map.mappings[0].sourceFont, name63);
    EXPECT_TRUE(map.charMaps.empty());
}

TEST(FontMapText, CharacterMapLines) {
    // Lines for the same pair of platforms add to one map, so the first and last lines share an
    // entry and two maps remain. Unlike font mappings, character maps leading to Mac are kept as
    // well.
    FontMap map = Parse("Mac: => Win: 165=>149 128=>196 -- tail\r"
                        "Mac: => Win: 129=>200 300=>1\r" // out of range: the whole line is unreadable
                        "Win: => Mac: 149=>165\r"
                        "Mac: => Win: 130=>131\r");
    ASSERT_EQ(map.charMaps.size(), 2u);
    const FontCharMap *mw = FontMapFindCharMap(&map, "mac", "WIN");
    ASSERT_NE(mw, nullptr);
    EXPECT_EQ(mw->low, 128u);
    EXPECT_EQ(mw->high, 255u);
    // codes starts at character 128, so the index is the code minus 128. Codes that no line
    // mentions stand for themselves, which is why 129, named solely in the refused line, is still
    // 129.
    EXPECT_EQ(mw->codes[165 - 128], 149);
    EXPECT_EQ(mw->codes[128 - 128], 196);
    EXPECT_EQ(mw->codes[129 - 128], 129);
    EXPECT_EQ(mw->codes[130 - 128], 131);
    EXPECT_EQ(mw->codes[200 - 128], 200);
    EXPECT_EQ(FontMapFindCharMap(&map, "Win", "Mac")->codes[149 - 128], 165);
    EXPECT_EQ(FontMapFindCharMap(&map, "parlo", "Win"), nullptr);
}

TEST(FontMapText, WrittenAsParsed) {
    const char text[] = "Mac:Times => Win:Arial\r\n-- x\r\0trailing";
    FontMap map;
    // The length is passed explicitly so that the NUL and the bytes after it reach the parser.
    // FontMapText must give back all of them, comments and line ends included, which shows that
    // the text is kept and not rebuilt from the mappings.
    ASSERT_EQ(FontMapParse(&map, reinterpret_cast<const uint8_t *>(text), sizeof text - 1), 1);
    Bytes out = FontMapText(&map);
    EXPECT_EQ(out, Bytes(text, text + sizeof text - 1));
    EXPECT_FALSE(FontMapIsEmpty(&map));
    FontMapDispose(&map);
    EXPECT_TRUE(FontMapIsEmpty(&map));
    EXPECT_TRUE(FontMapText(&map).empty());
    // Missing data is reported as 0 even when the length is not zero.
    EXPECT_EQ(FontMapParse(&map, nullptr, 3), 0);
}

TEST(MapFontName, LevelsSizesAndCharacterMaps) {
    FontMap map = Parse("Mac:Times => Win:Tms 14=>12 18=>14\r"
                        "Mac:Symbol => Win:Symbol Map None\r"
                        "Mac:Geneva => Win:Gone\r"
                        "Mac:Geneva => Win:Arial\r"
                        "Mac:_DEFAULT_ => Win:Arial\r"
                        "Mac: => Win: 165=>149\r");
    // Each row is a system, a font to map and the result. The Times rows show the pairs at work:
    // with Tms available 14 becomes 12, 24 has no pair and stays, and without Tms the size 14
    // stays although a pair exists. In the last row the default's target, Arial, is missing too,
    // so Chicago keeps its name.
    struct Row {
        std::vector<std::string> system;
        const char *name;
        int32_t size;
        const char *mapped;
        int32_t mappedSize;
        bool charMap;
    } rows[] = {
        {{"Tms"}, "Times", 14, "Tms", 12, true},         // available target: sizes go through the pairs
        {{"Tms"}, "Times", 24, "Tms", 24, true},         // no pair for 24
        {{}, "Times", 14, "Tms", 14, true},              // unavailable target: the name only
        {{"Symbol"}, "Symbol", 12, "Symbol", 12, false}, // Map None: no character conversion
        {{"Arial"}, "Geneva", 12, "Arial", 12, true},    // the available target wins over the first line
        {{"Arial"}, "Chicago", 12, "Arial", 12, true},   // the default stands in for a missing font
        {{"Arial", "Chicago"}, "Chicago", 12, "Chicago", 12, true},
        {{}, "Chicago", 12, "Chicago", 12, true},
    };
    for (const Row &r : rows) {
        // Built inside the loop so that every row gets its own system and the hook is gone before
        // the next one begins.
        FontsOnSystem fonts(r.system);
        char name[kFontNameField];
        std::strcpy(name, r.name);
        int32_t size = r.size;
        FontRecordExtras extras;
        // The name is rewritten in place, so the buffer has the full field size and that size is
        // passed along. A mapped name may be longer than the one it replaces.
        ASSERT_EQ(MapFontName(&map, nullptr, "Mac", name, sizeof name, &size, &extras), 1);
        EXPECT_STREQ(name, r.mapped) << r.name << " " << r.size;
        EXPECT_EQ(size, r.mappedSize) << r.name << " " << r.size;
        EXPECT_EQ(extras.hasCharMap, r.charMap) << r.name;
        if (extras.hasCharMap) {
            EXPECT_EQ(extras.charMap.codes[165 - 128], 149);
        }
    }
    // Nothing to map with: the name stays.
    char name[kFontNameField] = "Times";
    // Without either map, size and extras may be null too, and the call still reports success.
    EXPECT_EQ(MapFontName(nullptr, nullptr, "Mac", name, sizeof name, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "Times");
}

// ---- the recoding and the default maps -----------------------------------------------------

// Mac codes whose character code page 1252 has, as Python's codecs 'mac_roman'
// and 'cp1252' pair them.
constexpr uint8_t kStandardPairs[][2] = {
    {0x80, 0xC4}, {0x81, 0xC5}, {0x82, 0xC7}, {0x83, 0xC9}, {0x84, 0xD1}, {0x85, 0xD6}, {0x86, 0xDC}, {0x87, 0xE1},
    {0x88, 0xE0}, {0x89, 0xE2}, {0x8A, 0xE4}, {0x8B, 0xE3}, {0x8C, 0xE5}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
    {0x90, 0xEA}, {0x91, 0xEB}, {0x92, 0xED}, {0x93, 0xEC}, {0x94, 0xEE}, {0x95, 0xEF}, {0x96, 0xF1}, {0x97, 0xF3},
    {0x98, 0xF2}, {0x99, 0xF4}, {0x9A, 0xF6}, {0x9B, 0xF5}, {0x9C, 0xFA}, {0x9D, 0xF9}, {0x9E, 0xFB}, {0x9F, 0xFC},
    {0xA0, 0x86}, {0xA1, 0xB0}, {0xA2, 0xA2}, {0xA3, 0xA3}, {0xA4, 0xA7}, {0xA5, 0x95}, {0xA6, 0xB6}, {0xA7, 0xDF},
    {0xA8, 0xAE}, {0xA9, 0xA9}, {0xAA, 0x99}, {0xAB, 0xB4}, {0xAC, 0xA8}, {0xAE, 0xC6}, {0xAF, 0xD8}, {0xB1, 0xB1},
    {0xB4, 0xA5}, {0xB5, 0xB5}, {0xBB, 0xAA}, {0xBC, 0xBA}, {0xBE, 0xE6}, {0xBF, 0xF8}, {0xC0, 0xBF}, {0xC1, 0xA1},
    {0xC2, 0xAC}, {0xC4, 0x83}, {0xC7, 0xAB}, {0xC8, 0xBB}, {0xC9, 0x85}, {0xCA, 0xA0}, {0xCB, 0xC0}, {0xCC, 0xC3},
    {0xCD, 0xD5}, {0xCE, 0x8C}, {0xCF, 0x9C}, {0xD1, 0x97}, {0xD2, 0x93}, {0xD3, 0x94}, {0xD4, 0x91}, {0xD5, 0x92},
    {0xD6, 0xF7}, {0xD8, 0xFF}, {0xD9, 0x9F}, {0xDC, 0x8B}, {0xDD, 0x9B}, {0xE0, 0x87}, {0xE1, 0xB7}, {0xE2, 0x82},
    {0xE3, 0x84}, {0xE4, 0x89}, {0xE5, 0xC2}, {0xE6, 0xCA}, {0xE7, 0xC1}, {0xE8, 0xCB}, {0xE9, 0xC8}, {0xEA, 0xCD},
    {0xEB, 0xCE}, {0xEC, 0xCF}, {0xED, 0xCC}, {0xEE, 0xD3}, {0xEF, 0xD4}, {0xF1, 0xD2}, {0xF2, 0xDA}, {0xF3, 0xDB},
    {0xF4, 0xD9}, {0xF6, 0x88}, {0xF7, 0x98}, {0xFC, 0xB8},
};
// The rest, as the font map pairs them.
constexpr uint8_t kOtherPairs[][2] = {
    {173, 141}, {176, 144}, {178, 143}, {179, 142}, {182, 240}, {183, 221}, {184, 222},
    {185, 254}, {186, 138}, {189, 253}, {195, 175}, {197, 188}, {198, 208}, {208, 173},
    {215, 215}, {218, 158}, {219, 164}, {222, 128}, {223, 129}, {240, 157}, {245, 166},
    {248, 150}, {249, 154}, {250, 178}, {251, 190}, {253, 189}, {254, 179}, {255, 185},
};

// Checks a recoding pair by pair in both directions, which also shows that no two Mac codes of the
// upper half share a target. toMac may come from a separate source, as it does for the default
// maps.
void ExpectRecoding(const uint8_t fromMac[256], const uint8_t toMac[256], const char *what) {
    int seen = 0;
    for (const auto *table : {&kStandardPairs[0], &kOtherPairs[0]}) {
        // The loop holds pointers to first elements, which have lost the array sizes, so the
        // length is found by asking which table the pointer belongs to.
        size_t n = table == &kStandardPairs[0] ? std::size(kStandardPairs) : std::size(kOtherPairs);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(fromMac[table[i][0]], table[i][1]) << what << " mac " << int(table[i][0]);
            EXPECT_EQ(toMac[table[i][1]], table[i][0]) << what << " win " << int(table[i][1]);
            ++seen;
        }
    }
    // 100 pairs in the first table and 28 in the second cover the upper half. A pair lost while
    // editing the tables shows up here.
    EXPECT_EQ(seen, 128);
    for (int c = 0; c < 128; ++c) EXPECT_EQ(fromMac[c], c);
}

TEST(Recoding, DefaultCharMapBothWays) {
    const CharMap *map = DefaultCharMap();
    ExpectRecoding(map->fromMac, map->toMac, "default");
    // The three codes come from both tables: A5 to 95 and 8E to E9 are standard pairs, while DB to
    // A4 is 219 to 164 from the second. Conversion works in place and byte for byte, so the length
    // without the NUL holds in both directions.
    char text[] = "\xA5 caf\x8E \xDB";
    ASSERT_EQ(ConvertTextFromMac(map, text, sizeof text - 1), 1);
    EXPECT_STREQ(text, "\x95 caf\xE9 \xA4");
    ASSERT_EQ(ConvertTextToMac(map, text, sizeof text - 1), 1);
    EXPECT_STREQ(text, "\xA5 caf\x8E \xDB");
}

TEST(Recoding, DefaultMapsCarryTheSameRecoding) {
    for (uint32_t id : {504u, 505u}) {
        size_t size = 0;
        const uint8_t *text = KvlDataResource(id, &size);
        ASSERT_NE(text, nullptr) << id;
        FontMap map;
        ASSERT_EQ(FontMapParse(&map, text, size), 1);
        const FontCharMap *mw = FontMapFindCharMap(&map, "Mac", "Win");
        const FontCharMap *wm = FontMapFindCharMap(&map, "Win", "Mac");
        ASSERT_NE(mw, nullptr) << id;
        ASSERT_NE(wm, nullptr) << id;
        CharMap fromCodes;
        // Turns the 128 upper codes into a full table so that ExpectRecoding can index it by
        // character code.
        CharMapFromCodes(&fromCodes, mw->codes);
        uint8_t back[256];
        // The way back is taken from the text's own Win to Mac lines, not derived by inverting the
        // other map, so the two sets of lines are checked against each other.
        for (int c = 0; c < 256; ++c) back[c] = static_cast<uint8_t>(c < 128 ? c : wm->codes[c - 128]);
        ExpectRecoding(fromCodes.fromMac, back, id == 504 ? "504" : "505");
    }
}

TEST(DefaultMaps, FontMappings) {
    size_t size = 0;
    const uint8_t *text = KvlDataResource(504, &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[size - 1], 0); // the session's map ends with a NUL
    const FontMap *session = DefaultSessionFontMap();
    // Collects the targets in the order of their lines. The order matters, because MapFontName
    // takes the first target that is available, so "Times" tries "Times New Roman" before "MS
    // Serif".
    auto count = [](const FontMap *m, const char *platform, const char *font) {
        std::vector<std::string> targets;
        for (const FontMapping &fm : m->mappings)
            if (fm.sourcePlatform == platform && fm.sourceFont == font) targets.push_back(fm.targetFont);
        return targets;
    };
    EXPECT_EQ(count(session, "parlo", "_DEFAULT_"), std::vector<std::string>{"System"});
    EXPECT_EQ(count(session, "parlo", "Times"), (std::vector<std::string>{"Times New Roman", "Times", "MS Serif"}));
    EXPECT_EQ(count(session, "Mac", "Helv"), (std::vector<std::string>{"Helv", "MS Sans Serif"}));
    // Japanese names in the Japanese code page.
    EXPECT_EQ(count(session, "Mac", "Osaka"),
              std::vector<std::string>{"\x95\x57\x8f\x80\x83\x53\x83\x56\x83\x62\x83\x4e"});

    text = KvlDataResource(505, &size);
    ASSERT_NE(text, nullptr);
    FontMap both;
    FontMapParse(&both, text, size);
    // Only the mappings towards this platform are kept.
    for (const FontMapping &m : both.mappings) EXPECT_EQ(m.sourcePlatform, "Mac");
    EXPECT_EQ(count(&both, "Mac", "New York"), std::vector<std::string>{"MS Serif"});
    ASSERT_EQ(count(&both, "Mac", "Times").size(), 1u);
    for (const FontMapping &m : both.mappings) {
        if (m.sourceFont == "Times") {
            // The single Times line carries four size pairs. Symbol must stay at kMapNone, or its
            // characters would be recoded as if they were letters.
            EXPECT_EQ(m.sizes.size(), 4u);
        } else if (m.sourceFont == "Symbol") {
            EXPECT_EQ(m.option, kMapNone);
        }
    }
    // Korean names in the Korean code page: 한강체 => 바탕.
    EXPECT_EQ(count(&both, "Mac", "\xc7\xd1\xb0\xad\xc3\xbc"), std::vector<std::string>{"\xb9\xd9\xc5\xc1"});
    EXPECT_EQ(both.mappings.size(), 14u);
}

} // namespace
