// The style runs that go beside copied text on the clipboard: what a copy of
// part of a layout writes, and how damaged or unusual blocks are read.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/text_clipboard.h"

#include "tests/text/text_fonts.h"

namespace {

using textfonts::FixedFonts;

// Checks the writer and the reader of clipboard style blocks: a two-byte run count, then 20-byte
// runs. The first test goes from a layout to bytes and back to spans. The table tests build their
// bytes by hand with Block and Run, so a mistake shared by writer and reader cannot hide there.
class TextClipboard : public FixedFonts {};

// A 20-byte run: start, line height 0, ascent 0, font number, face, pad 0,
// size, and a red whose high byte is `red`.
void Run(std::vector<uint8_t> *out, uint32_t start, uint16_t font, uint8_t face, uint16_t size, uint8_t red) {
    // Numbers go high byte first, so a start of 4 is 0, 0, 0, 4. The font number lands at bytes 8
    // and 9, where the first test looks for it, and `red` fills both bytes of its 16-bit
    // component.
    const uint8_t bytes[20] = {static_cast<uint8_t>(start >> 24),
                               static_cast<uint8_t>(start >> 16),
                               static_cast<uint8_t>(start >> 8),
                               static_cast<uint8_t>(start),
                               0,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(font >> 8),
                               static_cast<uint8_t>(font),
                               face,
                               0,
                               static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size),
                               red,
                               red,
                               0,
                               0,
                               0,
                               0};
    out->insert(out->end(), bytes, bytes + 20);
}

// The count is written as given and nothing ties it to the runs that follow, so a case can claim
// more runs than it holds.
std::vector<uint8_t> Block(uint16_t count) {
    return std::vector<uint8_t>{static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

TEST_F(TextClipboard, APartOfALayoutKeepsItsRunsCountedFromItsFirstByte) {
    TextLayout *l = textfonts::Make("abc", "Cell", textfonts::Params(200));
    TextStyle wide = textfonts::Style("Wide");
    wide.size = 18;
    wide.green = 90;
    wide.face = kTextFaceItalic;
    ASSERT_TRUE(TextAppendStyled(l, reinterpret_cast<const uint8_t *>("defg"), 4, &wide));
    std::vector<uint8_t> styl;
    // The range is half open: bytes 1 to 4, two in Cell and two in Wide, so the block takes 2 + 2
    // * 20 = 42 bytes.
    ASSERT_TRUE(WriteClipboardStyles(l, 1, 5, &styl)); // "bcde"
    ASSERT_EQ(styl.size(), 2u + 40);
    std::vector<ClipboardStyleSpan> spans;
    // A run stores no length. The reader ends the last span at the text length passed here: 4 - 2
    // = 2.
    ASSERT_TRUE(ReadClipboardStyles(styl.data(), styl.size(), 4, &spans));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[0].length, 2);
    EXPECT_STREQ(spans[0].style.fontName, "Cell");
    EXPECT_EQ(spans[1].start, 2);
    EXPECT_EQ(spans[1].length, 2);
    EXPECT_STREQ(spans[1].style.fontName, "Wide");
    EXPECT_EQ(spans[1].style.size, 18);
    EXPECT_EQ(spans[1].style.green, 90);
    EXPECT_EQ(spans[1].style.face & kTextFaceItalic, kTextFaceItalic);

    // The numbers name the same fonts for every reader in the process: a
    // second copy of the wide run alone uses the wide run's number again.
    std::vector<uint8_t> again;
    ASSERT_TRUE(WriteClipboardStyles(l, 4, 6, &again));
    ASSERT_EQ(again.size(), 22u);
    // The second run of `styl` begins at 2 + 20, and its font number is 8 bytes further on.
    EXPECT_EQ(again[2 + 8], styl[2 + 20 + 8]);
    EXPECT_EQ(again[2 + 9], styl[2 + 20 + 9]);

    EXPECT_FALSE(WriteClipboardStyles(l, 3, 3, &again)) << "an empty range";
    EXPECT_FALSE(WriteClipboardStyles(l, 5, 9, &again)) << "past the text";
    TextLayoutDispose(l);
}

struct ReadCase {
    const char *name;
    std::vector<uint8_t> block;
    int32_t textLength;
    bool accepted;
    std::vector<std::pair<int32_t, int32_t>> spans; // start, length
};

std::vector<uint8_t> Runs(uint16_t count, std::vector<uint32_t> starts, size_t extra = 0) {
    std::vector<uint8_t> b = Block(count);
    for (uint32_t s : starts) Run(&b, s, 1, 0, 12, 0);
    b.insert(b.end(), extra, 0xEE);
    return b;
}

class ClipboardStyleBlocks : public TextClipboard, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ClipboardStyleBlocks, ReadsAsTheTableSays) {
    const ReadCase &c = GetParam();
    // One span is put in beforehand, so the rejected and empty cases also show that the reader
    // clears what the vector held.
    std::vector<ClipboardStyleSpan> spans{ClipboardStyleSpan{}};
    EXPECT_EQ(ReadClipboardStyles(c.block.data(), c.block.size(), c.textLength, &spans), c.accepted);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].start, c.spans[i].first) << i;
        EXPECT_EQ(spans[i].length, c.spans[i].second) << i;
    }
}

// A span reaches to the next run's start or to the end of the text: starts 3 and 4 in 6 bytes give
// 0 to 4 and 4 to 6. A rejected block yields no spans, not even those before the damage. Read as
// signed, 0xFFFFFFF0 would be -16 and look like a step backwards, yet that block is accepted.
const ReadCase kReads[] = {
    {"no bytes", {}, 5, false, {}},
    {"one byte", {0}, 5, false, {}},
    {"no runs", Block(0), 5, true, {}},
    {"fewer runs than the count", Runs(2, {0}), 5, false, {}},
    {"a count that would need more bytes than a block can have", Runs(0xFFFF, {0, 1}), 5, false, {}},
    {"starts that go backwards", Runs(3, {0, 4, 2}), 9, false, {}},
    {"a first run after 0 is taken from 0", Runs(2, {3, 4}), 6, true, {{0, 4}, {4, 2}}},
    {"runs at or past the end are dropped", Runs(3, {0, 2, 7}), 4, true, {{0, 2}, {2, 2}}},
    {"a run of no bytes is passed over", Runs(3, {0, 2, 2}), 4, true, {{0, 2}, {2, 2}}},
    {"a start near the top of 32 bits", Runs(2, {0, 0xFFFFFFF0u}), 3, true, {{0, 3}}},
    {"bytes after the runs are left alone", Runs(1, {0}, 7), 3, true, {{0, 3}}},
    {"an empty text takes no styles", Runs(1, {0}), 0, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ClipboardStyleBlocks, ::testing::ValuesIn(kReads), [](const auto &info) {
    std::string n;
    // googletest takes only letters, digits and underscores in these names. The cast is needed
    // because isalnum is undefined for a negative char.
    for (const char *p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

} // namespace
