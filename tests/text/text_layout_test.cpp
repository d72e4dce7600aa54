// Styled text layout: exact line tables for fixed-metric fonts, line
// metrics, measuring, and incremental relayout against a layout from scratch.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/text/text_fonts.h"

using namespace textfonts;

namespace {

// Expected numbers for one line, in the order the brace lists below give them. start, visible and
// length count bytes, the rest pixels. length also takes in the line end or blank that closes the
// line, while visible leaves it out: "abc\r" gives visible 3 and length 4, so the next line starts
// at byte 4.
struct L {
    int32_t x, width, height, ascent, start, visible, length;
};

struct LineCase {
    const char *name;
    std::string text;
    const char *font;
    TextLayoutParams params;
    std::vector<L> lines;
};

class LineBreaks : public FixedFonts {};

TEST_F(LineBreaks, GiveExactLineTables) {
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += static_cast<char>('a' + i % 26);
    // In the aligned cases x is the room left over: at width 55 a line of 50 leaves 5 and a line
    // of 20 leaves 35. Right alignment uses these as they are, and centring halves them to 2 and
    // 17. The alignment word 0x10001 keeps 1 in its low 16 bits, yet x stays 0.
    const LineCase cases[] = {
        {"a text ending in a line end has a final empty line",
         "abc\r",
         "Cell",
         Params(100),
         {{0, 30, 10, 8, 0, 3, 4}, {0, 1, 10, 8, 4, 0, 0}}},
        {"wrap off: an overflowing paragraph shows its first line and goes on after its line end",
         "abcdefghijklmno\rxyz",
         "Cell",
         Params(100, kTextAlignLeft, 1, 0, 0),
         {{0, 100, 10, 8, 0, 10, 16}, {0, 30, 10, 8, 16, 3, 3}}},
        {"30 pixels wide: at most 10 bytes a line however narrow the characters",
         eighty,
         "Narrow",
         Params(30),
         {{0, 10, 4, 3, 0, 10, 10},
          {0, 10, 4, 3, 10, 10, 10},
          {0, 10, 4, 3, 20, 10, 10},
          {0, 10, 4, 3, 30, 10, 10},
          {0, 10, 4, 3, 40, 10, 10},
          {0, 30, 4, 3, 50, 30, 30}}},
        {"a paragraph that fits keeps all its bytes",
         "abcdefghijklmnopqrstuvwxy\rz",
         "Narrow",
         Params(30),
         {{0, 25, 4, 3, 0, 25, 26}, {0, 1, 4, 3, 26, 1, 1}}},
        {"an empty line is 1 pixel wide",
         "ab\r\rcd",
         "Cell",
         Params(100),
         {{0, 20, 10, 8, 0, 2, 3}, {0, 1, 10, 8, 3, 0, 1}, {0, 20, 10, 8, 4, 2, 2}}},
        {"word break ends a line at the blank, the next starts after it",
         "ab cd ef gh ij",
         "Cell",
         Params(50),
         {{0, 50, 10, 8, 0, 5, 6}, {0, 50, 10, 8, 6, 5, 6}, {0, 20, 10, 8, 12, 2, 2}}},
        {"right alignment",
         "ab cd ef gh ij",
         "Cell",
         Params(55, kTextAlignRight),
         {{5, 50, 10, 8, 0, 5, 6}, {5, 50, 10, 8, 6, 5, 6}, {35, 20, 10, 8, 12, 2, 2}}},
        {"centred, truncated toward zero",
         "ab cd ef gh ij",
         "Cell",
         Params(55, kTextAlignCentre),
         {{2, 50, 10, 8, 0, 5, 6}, {2, 50, 10, 8, 6, 5, 6}, {17, 20, 10, 8, 12, 2, 2}}},
        {"an alignment word is read as 16 bits", "ab", "Cell", Params(55, 0x10001), {{0, 20, 10, 8, 0, 2, 2}}},
        {"multi-line off lays out the first line only",
         "abc\rdef",
         "Cell",
         Params(100, kTextAlignLeft, 0),
         {{0, 30, 10, 8, 0, 3, 4}}},
        {"characters of no width: a line still ends after width + 1 bytes",
         std::string(50, 'a'),
         "Zero",
         Params(30),
         {{0, 0, 10, 8, 0, 31, 31}, {0, 0, 10, 8, 31, 19, 19}}},
        {"no width and then wide characters",
         "aaaaaaaaaaxxxxx",
         "Zero",
         Params(30),
         {{0, 0, 10, 8, 0, 10, 10}, {0, 30, 10, 8, 10, 3, 3}, {0, 20, 10, 8, 13, 2, 2}}},
        {"a word longer than the line is cut where it stops fitting",
         "abcdefgh ij",
         "Cell",
         Params(50),
         {{0, 50, 10, 8, 0, 5, 5}, {0, 30, 10, 8, 5, 3, 4}, {0, 20, 10, 8, 9, 2, 2}}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        TextLayout *t = Make(c.text, c.font, c.params);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(TextEnsureLayout(nullptr, t));
        // The count is asserted, not just expected, because the loop below indexes both tables by
        // the expected size.
        ASSERT_EQ(t->lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(i);
            const TextLine &g = t->lines[i];
            const L &e = c.lines[i];
            EXPECT_EQ(g.x, e.x);
            EXPECT_EQ(g.width, e.width);
            EXPECT_EQ(g.height, e.height);
            EXPECT_EQ(g.ascent, e.ascent);
            EXPECT_EQ(g.start, e.start);
            EXPECT_EQ(g.visibleLength, e.visible);
            EXPECT_EQ(g.length, e.length);
            // A finished layout leaves no line marked. The relayout tests read the same mark to
            // see which lines an edit touched.
            EXPECT_EQ(g.dirty, 0);
        }
        TextLayoutDispose(t);
    }
}

TEST_F(LineBreaks, LineCountLeavesOutTheFinalEmptyLine) {
    TextLayout *t = Make("abc\r", "Cell", Params(100));
    EXPECT_EQ(TextLineCount(nullptr, t), 1);
    // Offset -1 appends, so the "d" lands behind the line end and fills the empty last line. That
    // line now counts, and the total goes from 1 to 2.
    TextInsert(t, reinterpret_cast<const uint8_t *>("d"), 1, -1);
    EXPECT_EQ(TextLineCount(nullptr, t), 2);
    TextLayoutDispose(t);
}

TEST_F(LineBreaks, WidthZeroIsNeverLaidOut) {
    TextLayout *t = Make("abc", "Cell", Params(0));
    EXPECT_FALSE(TextEnsureLayout(nullptr, t));
    EXPECT_TRUE(t->lines.empty());
    EXPECT_EQ(TextLineCount(nullptr, t), 0);
    EXPECT_EQ(TextLinesHeight(nullptr, t, 0, -1), 10); // the height of "X"
    TextLayoutDispose(t);
}

TEST_F(LineBreaks, LineMetrics) {
    TextLayout *t = Make("ab cd ef gh ij", "Cell", Params(50)); // three lines of 10
    EXPECT_EQ(TextLinesHeight(nullptr, t, 0, -1), 29);
    EXPECT_EQ(TextLinesHeight(nullptr, t, 0, 1), 10);
    EXPECT_EQ(TextLinesHeight(nullptr, t, 1, 2), 19);
    EXPECT_EQ(TextLinesInHeight(nullptr, t, 0, 1, 25), 3); // the partly visible line counts
    EXPECT_EQ(TextFullLinesInHeight(nullptr, t, 0, 1, 25), 2);
    EXPECT_EQ(TextLinesInHeight(nullptr, t, 2, 0, 15), 2); // backwards
    EXPECT_EQ(TextFullLinesInHeight(nullptr, t, 2, 0, 15), 1);
    // With clipToHeight set, the cut-off third line no longer counts, so the same call as before
    // gives 2.
    t->params.clipToHeight = 1;
    EXPECT_EQ(TextLinesInHeight(nullptr, t, 0, 1, 25), 2);
    int32_t top = -1;
    EXPECT_EQ(TextLineTop(nullptr, t, 2, &top), 1);
    EXPECT_EQ(top, 20);
    EXPECT_EQ(TextLineTop(nullptr, t, 3, &top), 0);
    t->params.fixedLineHeight = 14;
    // The new height is written straight into the params, so the lines laid out with the old one
    // must be dropped by hand. SetTextLayoutParams would do that itself. Three lines of 14 then
    // measure 42 - 1 = 41.
    TextClearLines(t);
    EXPECT_EQ(TextLinesHeight(nullptr, t, 0, -1), 41);
    EXPECT_EQ(TextLayoutMemorySize(t), 240 + 14 + 3 * 32 + 1 * 12 + 1 * 164);
    TextLayoutDispose(t);
}

TEST_F(LineBreaks, MeasuringAcrossStyles) {
    TextLayout *t = Make("abc", "Cell", Params(200));
    TextStyle wide = Style("Wide");
    TextAppendStyled(t, reinterpret_cast<const uint8_t *>("de"), 2, &wide);
    int32_t w = 0, h = 0, a = 0;
    // The range is a start and a byte count. Height and ascent come from the taller font: Wide has
    // ascent 12, descent 4 and leading 2, which makes 18, although two of the three bytes are in
    // Cell.
    ASSERT_EQ(TextMeasureRange(nullptr, t, 1, 3, &w, &h, &a), 1); // "bc" Cell + "d" Wide
    EXPECT_EQ(w, 10 + 10 + 20);
    EXPECT_EQ(h, 18);
    EXPECT_EQ(a, 12);
    ASSERT_EQ(TextMeasureRange(nullptr, t, 3, 99, &w, &h, &a), 1); // clipped to the text
    EXPECT_EQ(w, 40);
    // A start at the very end of the text is refused just like a negative one, whereas a count
    // that is too long is merely cut.
    EXPECT_EQ(TextMeasureRange(nullptr, t, 5, 1, &w, &h, &a), 0);
    EXPECT_EQ(TextMeasureRange(nullptr, t, -1, 1, &w, &h, &a), 0);
    // The fit never takes more than width / 3 bytes.
    EXPECT_EQ(TextFitRange(nullptr, t, 0, 5, 35), 3);
    // The byte cap is 6 / 3 = 2, but the first byte is already 10 pixels wide, so nothing fits. In
    // the call above the cap is 35 / 3 = 11 and the pixels decide: "abc" takes 30, and the "d"
    // would need 20 more.
    EXPECT_EQ(TextFitRange(nullptr, t, 0, 5, 6), 0);
    TextLayoutDispose(t);
}

TEST_F(LineBreaks, ParamsAndTagAreCopiedAndDropTheLines) {
    TextLayout *t = Make("ab cd ef gh ij", "Cell", Params(50));
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    TextLayoutParams p;
    GetTextLayoutParams(t, &p);
    EXPECT_EQ(p.width, 50);
    p.width = 200;
    SetTextLayoutParams(t, &p);
    EXPECT_FALSE(t->hasLines);
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    // All 14 bytes need 140 pixels and fit into 200. A table kept from width 50 would still show
    // three lines.
    EXPECT_EQ(t->lines.size(), 1u);
    SetTextLayoutTag(t, 7);
    EXPECT_EQ(GetTextLayoutTag(t), 7);
    TextLayoutDispose(t);
}

// ---- incremental relayout ------------------------------------------------------------

// The same text laid out from scratch has the same lines.
void ExpectSameAsFull(TextLayout *t) {
    bool laid = TextEnsureLayout(nullptr, t);
    // The copy brings the edited text and styles along, and clearing its lines forces a full
    // layout of the same input. t is laid out first, so its own lines come from whatever path the
    // last edit left open to it.
    TextLayout fresh = *t;
    TextClearLines(&fresh);
    ASSERT_EQ(TextEnsureLayout(nullptr, &fresh), laid);
    ASSERT_EQ(t->lines.size(), fresh.lines.size());
    for (size_t i = 0; i < t->lines.size(); ++i) {
        SCOPED_TRACE(i);
        const TextLine &a = t->lines[i], &b = fresh.lines[i];
        ASSERT_EQ(a.start, b.start);
        ASSERT_EQ(a.length, b.length);
        ASSERT_EQ(a.visibleLength, b.visibleLength);
        ASSERT_EQ(a.x, b.x);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        ASSERT_EQ(a.ascent, b.ascent);
        ASSERT_EQ(a.dirty, 0);
    }
}

// The result can be one byte longer than n in double-byte mode, since a pair is added whole and
// never split at the end. Repeated letters and blanks in the alphabet make words and breaks common
// and line ends rare.
std::string RandomText(std::mt19937 &rng, size_t n, bool doubleByte) {
    static const char alphabet[] = "aaaabbcdeeefg      \r..,(";
    std::string s;
    while (s.size() < n) {
        if (doubleByte && rng() % 6 == 0) {
            s += '\x82';
            s += static_cast<char>(0xA0 + rng() % 16);
            continue;
        }
        // The - 1 leaves out the string's closing zero byte, which would otherwise be drawn as a
        // character.
        s += alphabet[rng() % (sizeof alphabet - 1)];
    }
    return s;
}

// Runs 250 random edits on one layout and compares it with a full layout after each. The seed
// fixes the width, text and edits, since mt19937 gives the same sequence everywhere, so the traced
// seed is enough to repeat a failure. Adding or moving a draw from rng changes every run after it.
void RelayoutMatchesFullLayout(uint32_t seed, bool doubleByte, int32_t alignment) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const char *fonts[] = {"Cell", "Narrow", "Wide", "Zero"};
    int32_t script = doubleByte ? kKvlScriptJapanese : kKvlScriptRoman;
    TextLayoutParams p = Params(120 + static_cast<int32_t>(rng() % 200), alignment);
    std::string text = RandomText(rng, 600, doubleByte);
    TextStyle first = Style("Cell", script);
    TextLayout *t = TextLayoutNew(text.data(), static_cast<int32_t>(text.size()), &first, &p);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    int incremental = 0;
    const int edits = 250;
    for (int e = 0; e < edits; ++e) {
        int32_t len = t->length;
        // The + 1 lets the offset equal the length, so edits at the very end are tried too.
        int32_t offset = static_cast<int32_t>(rng() % static_cast<uint32_t>(len + 1));
        switch (rng() % 5) {
        case 0:
        case 1: {
            std::string ins = RandomText(rng, 1 + rng() % 12, doubleByte);
            TextInsert(t, reinterpret_cast<const uint8_t *>(ins.data()), static_cast<int32_t>(ins.size()), offset);
            break;
        }
        case 2: TextDelete(t, offset, 1 + static_cast<int32_t>(rng() % 24)); break;
        case 3: {
            TextStyle s = Style(fonts[rng() % 4], script);
            TextSetStyle(t, &s, offset, 1 + static_cast<int32_t>(rng() % 40));
            break;
        }
        default: {
            const char *name = fonts[rng() % 4];
            TextStyleChange c[2] = {{kStyleChangeFont, reinterpret_cast<uintptr_t>(name)},
                                    {kStyleChangeFaceFirst + static_cast<int32_t>(rng() % 8), rng() % 2}};
            // The range may start up to 3 bytes before the text and run past its end, which tests
            // the clipping along with the relayout.
            TextApplyStyleChange(t, offset - 3, 1 + static_cast<int32_t>(rng() % 30), c, 2);
            break;
        }
        }
        if (t->length < 200) {
            std::string more = RandomText(rng, 300, doubleByte);
            TextInsert(t, reinterpret_cast<const uint8_t *>(more.data()), static_cast<int32_t>(more.size()), -1);
        }
        // This must be read before ExpectSameAsFull, which lays the text out and so clears the
        // pending state. Lines kept while a layout is due are the sign of the incremental path.
        if (t->hasLines && t->needsLayout) ++incremental;
        ExpectSameAsFull(t);
        // A failed ASSERT leaves only the helper it stands in, so the loop has to ask for it and
        // stop. Otherwise each later edit would report the same broken layout again.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "after edit " << e;
            break;
        }
    }
    // Most edits must have taken the incremental path, not a layout from scratch.
    EXPECT_GT(incremental, edits / 2);
    TextLayoutDispose(t);
}

class Relayout : public FixedFonts {};

TEST_F(Relayout, EqualsFullLayoutOverRandomEdits) {
    for (uint32_t seed = 1; seed <= 6; ++seed)
        RelayoutMatchesFullLayout(seed, false, seed % 2 ? kTextAlignLeft : kTextAlignCentre);
}

TEST_F(Relayout, EqualsFullLayoutOverRandomEditsOfDoubleByteText) {
    SetDoubleByte(true);
    for (uint32_t seed = 11; seed <= 14; ++seed) RelayoutMatchesFullLayout(seed, true, kTextAlignRight);
}

TEST_F(Relayout, OnlyTouchedLinesAreBrokenAgain) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "abcd efgh ijkl\r";
    TextLayout *t = Make(text, "Cell", Params(100));
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    // Each 15-byte paragraph is 140 pixels wide without its line end. At 100 pixels it breaks
    // after "abcd efgh " and leaves "ijkl", so 40 paragraphs give 80 lines.
    ASSERT_EQ(t->lines.size(), 81u); // two lines a paragraph and the final empty one
    TextInsert(t, reinterpret_cast<const uint8_t *>("x"), 1, 15 * 20 + 2);
    int dirty = 0;
    for (const TextLine &l : t->lines) dirty += l.dirty;
    // The edited line and the line before it (which ends in a line end, so no further).
    EXPECT_EQ(dirty, 2);
    EXPECT_EQ(t->relayoutFrom, t->lines[39].start);
    ExpectSameAsFull(t);
    TextLayoutDispose(t);
}

TEST_F(Relayout, ADeletionThatLetsAParagraphFitJoinsItsLines) {
    // Narrow characters: lines of 10 bytes until the rest fits in 30 pixels.
    std::string text = "x\r" + std::string(60, 'a') + "\r" + std::string(30, 'b');
    TextLayout *t = Make(text, "Narrow", Params(30));
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    ASSERT_GE(t->lines.size(), 4u);
    // The 60 letters were laid out as three lines of 10 bytes and one of 30, and the deletion
    // removes exactly that last one. The three lines before it hold no deleted byte but must still
    // become one line, so relayout has to go back to the paragraph's start. The expected 31 is 30
    // letters and the line end.
    TextDelete(t, 2 + 30, 30); // the paragraph now fits on one line
    ExpectSameAsFull(t);
    EXPECT_EQ(t->lines[1].length, 31);
    TextLayoutDispose(t);
}

} // namespace
