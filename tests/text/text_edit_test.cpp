// Editing styled text, its queries, hit testing, line rects, word boundaries
// and the byte-string scanners; fixed-metric fonts throughout.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/text_scan.h"

#include "tests/text/text_fonts.h"

using namespace textfonts;

namespace {

// The editing calls take unsigned bytes, while string literals are char.
const uint8_t *B(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

// The `length` field, not the size of the text vector, decides how many bytes belong to the text.
std::string Text(const TextLayout *t) {
    return std::string(reinterpret_cast<const char *>(t->text.data()), static_cast<size_t>(t->length));
}

// An expected run. The font name stands for the style, because style ids depend on the order in
// which styles were added.
struct R {
    int32_t start, length;
    const char *font;
};

// A wrong number of runs ends only this helper, before the loop could index past the shorter list;
// the calling test goes on.
void ExpectRuns(const TextLayout *t, const std::vector<R> &runs) {
    ASSERT_EQ(t->runs.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t->runs[i].start, runs[i].start);
        EXPECT_EQ(t->runs[i].length, runs[i].length);
        EXPECT_STREQ(TextStyleById(t, t->runs[i].styleId)->fontName, runs[i].font);
    }
}

// "abc" in Cell, "def" in Wide, "ghi" in Narrow.
TextLayout *ThreeRuns() {
    // The caller owns the layout and disposes it. Each font gives its three bytes a run and a
    // style of their own, so a test can tell from the font names which run a byte ended up in.
    TextLayout *t = Make("abc", "Cell", Params(400));
    TextStyle wide = Style("Wide"), narrow = Style("Narrow");
    TextAppendStyled(t, B("def"), 3, &wide);
    TextAppendStyled(t, B("ghi"), 3, &narrow);
    return t;
}

class Editing : public FixedFonts {};

TEST_F(Editing, InsertTakesTheStyleOfTheCharacterBefore) {
    TextLayout *t = ThreeRuns();
    // Nothing stands before offset 0, so the text joins the run that starts there.
    ASSERT_EQ(TextInsert(t, B("X"), 1, 0), 1); // at 0: the first character's run
    ExpectRuns(t, {{0, 4, "Cell"}, {4, 3, "Wide"}, {7, 3, "Narrow"}});
    // After the first insert Cell holds bytes 0 to 3 and Wide starts at 4. The new text goes to
    // the run that ends there, making it 6 long.
    ASSERT_EQ(TextInsert(t, B("YY"), 2, 4), 1); // at a run boundary: the run before
    ExpectRuns(t, {{0, 6, "Cell"}, {6, 3, "Wide"}, {9, 3, "Narrow"}});
    ASSERT_EQ(TextInsert(t, B("Z"), 1, 99), 1); // past the end: appended
    EXPECT_EQ(Text(t), "XabcYYdefghiZ");
    ExpectRuns(t, {{0, 6, "Cell"}, {6, 3, "Wide"}, {9, 4, "Narrow"}});
    // No bytes or no text answers 0 and changes nothing that the caller has to undo.
    EXPECT_EQ(TextInsert(t, B("Q"), 0, 0), 0);
    EXPECT_EQ(TextInsert(t, nullptr, 1, 0), 0);
    TextLayoutDispose(t);
}

TEST_F(Editing, DeletingAWholeRunDropsItsStyleAndMergesNeighbours) {
    TextLayout *t = ThreeRuns();
    TextStyle cell = Style("Cell");
    // The layout now holds Cell, Wide, Cell. Narrow has lost its last use and leaves the table, so
    // two styles remain.
    ASSERT_EQ(TextSetStyle(t, &cell, 6, 3), 1); // ghi in Cell too
    ASSERT_EQ(t->styles.size(), 2u);
    ASSERT_EQ(TextDelete(t, 3, 3), 1);
    EXPECT_EQ(Text(t), "abcghi");
    ExpectRuns(t, {{0, 6, "Cell"}});
    ASSERT_EQ(t->styles.size(), 1u);
    // Before the delete Cell was used by two runs. Merging them gives one use back.
    EXPECT_EQ(t->styles[0].useCount, 1);
    // With a single style left in the table, that style is also the default.
    EXPECT_STREQ(t->defaultStyle.fontName, "Cell");
    // Offset 6 equals the length, so there is no byte to delete. Only the count is clipped, not
    // the offset.
    EXPECT_EQ(TextDelete(t, 6, 1), 0); // not inside the text
    EXPECT_EQ(TextDelete(t, 0, -1), 0);
    ASSERT_EQ(TextDelete(t, 4, 100), 1); // clipped to the end
    EXPECT_EQ(Text(t), "abcg");
    TextLayoutDispose(t);
}

TEST_F(Editing, DeletingInsideARunSplitsNothingItKeeps) {
    TextLayout *t = ThreeRuns();
    // Bytes 2 to 6 go: the tail of the first run, the whole second and the head of the third. The
    // outer runs keep their styles and close up, while Wide leaves the table.
    ASSERT_EQ(TextDelete(t, 2, 5), 1); // c, def, g
    EXPECT_EQ(Text(t), "abhi");
    ExpectRuns(t, {{0, 2, "Cell"}, {2, 2, "Narrow"}});
    EXPECT_EQ(t->styles.size(), 2u);
    TextLayoutDispose(t);
}

TEST_F(Editing, SetStyleToTheEndReplacesTheLastRun) {
    TextLayout *t = ThreeRuns();
    TextStyle wide = Style("Wide");
    // The count is clipped to the end, so "hi" changes and "g" stays in Narrow. The new run equals
    // the one at 3 in style but does not touch it.
    ASSERT_EQ(TextSetStyle(t, &wide, 7, 50), 1);
    ExpectRuns(t, {{0, 3, "Cell"}, {3, 3, "Wide"}, {6, 1, "Narrow"}, {7, 2, "Wide"}}); // not merged here
    // An offset at the end or a count of 0 is refused, unlike in TextApplyStyleChange, where
    // length 0 has a meaning.
    EXPECT_EQ(TextSetStyle(t, &wide, 9, 1), 0);
    EXPECT_EQ(TextSetStyle(t, &wide, 0, 0), 0);
    TextLayoutDispose(t);
}

TEST_F(Editing, AStyleChangeOfLengthZeroChangesOnlyTheDefaultStyle) {
    TextLayout *t = ThreeRuns();
    // Face changes are numbered from kStyleChangeFaceFirst, one per bit: + 0 sets bold here and +
    // 1 sets italic in the next test.
    TextStyleChange c[] = {{kStyleChangeSize, 30}, {kStyleChangeFaceFirst + 0, 1}};
    ASSERT_EQ(TextApplyStyleChange(t, 4, 0, c, 2), 1);
    EXPECT_EQ(t->defaultStyle.size, 30);
    EXPECT_EQ(t->defaultStyle.face, kTextFaceBold);
    // No run was touched, so the styles in the table keep their size.
    for (const TextStyle &s : t->styles) EXPECT_EQ(s.size, 12);
    TextLayoutDispose(t);
}

TEST_F(Editing, StyleChangesApplyToEveryRunOfTheRange) {
    TextLayout *t = ThreeRuns();
    static const char name[] = "Wide";
    static const uint8_t red[3] = {255, 0, 0};
    // A change is a tag and one word. For a font or a colour the word is a pointer to the name or
    // to three colour bytes; for the others it is the value itself.
    TextStyleChange c[] = {{kStyleChangeFont, reinterpret_cast<uintptr_t>(name)},
                           {kStyleChangeColour, reinterpret_cast<uintptr_t>(red)},
                           {kStyleChangeFaceFirst + 1, 1},
                           {kStyleChangeFace2, 1},
                           {50, 1}, // ignored
                           {kStyleChangeWidth + 2, 1}};
    // The range is -1 to 5, and its part before the text is cut off rather than moved: 5 bytes
    // change, not 6.
    ASSERT_EQ(TextApplyStyleChange(t, -1, 6, c, 6), 1); // from 0 for 5 bytes
    // "abc" and "de" came from two styles, but after the changes they are the same and form one
    // run. Only "f" is left of the original Wide run.
    ExpectRuns(t, {{0, 5, "Wide"}, {5, 1, "Wide"}, {6, 3, "Narrow"}});
    const TextStyle *s = TextStyleById(t, t->runs[0].styleId);
    EXPECT_EQ(s->red, 255);
    EXPECT_EQ(s->face, kTextFaceItalic);
    EXPECT_EQ(s->face2, 1);
    // The runs that came from "Wide" keep no colour: they are a different style.
    EXPECT_EQ(TextStyleById(t, t->runs[1].styleId)->red, 0);
    // Layout words: a new width drops the lines.
    ASSERT_TRUE(TextEnsureLayout(nullptr, t));
    static const uint8_t grey[3] = {9, 8, 7};
    // The range is empty, yet these changes take effect, because they belong to the layout and not
    // to a run. Of 0x10003 only the low part is kept as the alignment, which gives 3.
    TextStyleChange w[] = {{kStyleChangeWidth, 33},
                           {kStyleChangeWidth + 1, 0x10003},
                           {kStyleChangeBackground, reinterpret_cast<uintptr_t>(grey)}};
    ASSERT_EQ(TextApplyStyleChange(t, 0, 0, w, 3), 1);
    EXPECT_EQ(t->params.width, 33);
    EXPECT_EQ(t->params.alignment, 3);
    EXPECT_EQ(t->params.background, 0x090807);
    EXPECT_FALSE(t->hasLines);
    // A font name longer than the field is cut at 63 bytes.
    std::string longName(100, 'n');
    // The last byte of the 64-byte name field stays free for the terminating zero.
    TextStyleChange f[] = {{kStyleChangeFont, reinterpret_cast<uintptr_t>(longName.c_str())}};
    ASSERT_EQ(TextApplyStyleChange(t, 0, 1, f, 1), 1);
    EXPECT_EQ(std::strlen(TextStyleById(t, t->runs[0].styleId)->fontName), 63u);
    TextLayoutDispose(t);
}

TEST_F(Editing, StyleTableIdsUsesAndTheDefault) {
    // A layout cannot be made without params; missing text and a missing style are accepted, as
    // the next call shows.
    TextLayout *t = TextLayoutNew(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(t, nullptr);
    TextLayoutParams p = Params(100);
    t = TextLayoutNew(nullptr, 0, nullptr, &p);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->defaultStyle.fontName, "_DEFAULT_");
    EXPECT_EQ(t->defaultStyle.size, 12);
    EXPECT_TRUE(t->styles.empty());
    TextStyle cell = Style("Cell"), other = Style("CELL"); // names compare without case
    EXPECT_EQ(TextStyleFindOrAdd(t, &cell), 1);
    EXPECT_STREQ(t->defaultStyle.fontName, "Cell"); // the first style became the default
    // The lookup finds the style under its other spelling, returns the same id and counts a second
    // use.
    EXPECT_EQ(TextStyleFindOrAdd(t, &other), 1);
    EXPECT_EQ(t->styles[0].useCount, 2);
    TextStyle wide = Style("Wide");
    EXPECT_EQ(TextStyleFindOrAdd(t, &wide), 2);
    // Two uses were counted, so the second drop removes the style from the table and leaves Wide
    // alone in it.
    TextStyleDropUse(t, 1);
    TextStyleDropUse(t, 1);
    ASSERT_EQ(t->styles.size(), 1u);
    EXPECT_STREQ(t->defaultStyle.fontName, "Wide"); // the one left is the default
    EXPECT_EQ(TextStyleFindOrAdd(t, &cell), 3);     // ids are not reused
    TextLayoutDispose(t);
}

TEST_F(Editing, CopyRangeCopiesAtMostSizeLessOneBytes) {
    TextLayout *t = Make("abcdef", "Cell", Params(100));
    // `size` includes the terminating zero, so 6 bytes of room hold 5 characters. Offsets outside
    // the text, including the end itself, give an empty string and a count of 0, and a size of 1
    // leaves room only for the zero.
    struct {
        int32_t offset, n, size;
        const char *want;
        int32_t count;
    } rows[] = {
        {0, 6, 7, "abcdef", 6}, {0, 6, 6, "abcde", 5}, {2, 10, 10, "cdef", 4},
        {6, 1, 4, "", 0},       {-1, 2, 4, "", 0},     {1, 2, 1, "", 0},
    };
    for (const auto &r : rows) {
        char buffer[16];
        // Filling the buffer first makes a byte written beyond `size` visible.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(TextCopyRange(t, r.offset, r.n, buffer, r.size), r.count);
        EXPECT_STREQ(buffer, r.want);
        EXPECT_EQ(buffer[r.size], 'X'); // nothing written past the buffer
    }
    // The handle holds the six bytes and a terminating zero, and the caller disposes it.
    KvlHandle h = TextGetCopy(t, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KvlGetHandleSize(h), 7u);
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(h)), "abcdef");
    KvlDisposeHandle(h);
    EXPECT_EQ(TextLength(t), 6);
    EXPECT_EQ(TextLength(nullptr), -1);
    TextLayoutDispose(t);
}

TEST_F(Editing, CopyingRangesBetweenLayouts) {
    TextLayout *src = ThreeRuns();
    src->scroll = 5;
    // The arguments are an offset and a length, so this takes bytes 2 to 6. The scroll position is
    // copied along.
    TextLayout *part = TextLayoutCopy(src, 2, 5); // "c" Cell, "def" Wide, "g" Narrow
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(Text(part), "cdefg");
    EXPECT_EQ(part->scroll, 5);
    ExpectRuns(part, {{0, 1, "Cell"}, {1, 3, "Wide"}, {4, 1, "Narrow"}});
    TextLayout *dest = Make("xy", "Wide", Params(100));
    // The first 1 is the offset in `dest`, the second the offset in `part`, and 3 is the number of
    // bytes.
    ASSERT_EQ(TextCopyRangeInto(dest, part, 1, 1, 3), 1); // "def" in Wide into the middle of "xy"
    EXPECT_EQ(Text(dest), "xdefy");
    ExpectRuns(dest, {{0, 5, "Wide"}}); // merged with the runs around it
    // An empty copy has no runs to take a style from, but its default style still comes from the
    // source.
    TextLayout *empty = TextLayoutCopy(src, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0);
    EXPECT_STREQ(empty->defaultStyle.fontName, "Cell");
    // Equal layouts: the same text, lines, styles and runs.
    TextLayout *again = TextLayoutCopy(src, 0, src->length);
    // The comparison covers the lines, so both layouts are laid out before it, and the changed one
    // again after the insert.
    TextEnsureLayout(nullptr, again);
    TextEnsureLayout(nullptr, src);
    EXPECT_EQ(TextLayoutsEqual(src, again), 1);
    TextInsert(again, B("!"), 1, 3);
    TextEnsureLayout(nullptr, again);
    EXPECT_EQ(TextLayoutsEqual(src, again), 0);
    for (TextLayout *x : {src, part, dest, empty, again}) TextLayoutDispose(x);
}

TEST_F(Editing, TheStoredStyleFormKeepsNoFontHandle) {
    TextStyle s = Style("Wide");
    s.size = 24, s.lineHeight = 30, s.ascent = 20, s.red = 1, s.green = 2, s.blue = 3, s.spare = 4, s.face = 0x85,
    s.face2 = 0x81, s.script = 3, s.id = 9, s.useCount = 2;
    // Resolved before storing, so that there is a handle that could have leaked into the bytes.
    TextStyleResolveFont(&s);
    ASSERT_NE(s.font, nullptr);
    uint8_t bytes[kTextStyleBytes];
    TextStyleToBytes(s, bytes);
    // The bytes after the two face bytes must be zero up to 151. A stored font pointer would show
    // up here.
    for (int i = 82; i < 152; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[80], 0x85);
    EXPECT_EQ(bytes[81], 0x81);
    int32_t size;
    // The size is stored in the machine's own byte order; memcpy reads it without relying on
    // alignment.
    std::memcpy(&size, bytes + 64, 4);
    EXPECT_EQ(size, 24);
    TextStyle back;
    TextStyleFromBytes(bytes, &back);
    EXPECT_EQ(back.font, TheFonts().wide); // resolved again
    EXPECT_TRUE(TextStyleSame(back, s));
    EXPECT_EQ(back.lineHeight, 30);
    EXPECT_EQ(back.spare, 4);
    EXPECT_EQ(back.face2, 0x81);
    EXPECT_EQ(back.script, 3);
    EXPECT_EQ(back.id, 9);
    EXPECT_EQ(back.useCount, 2);
}

TEST_F(Editing, CharacterIndexesOfDoubleByteRuns) {
    // Must be on before the counting below: it makes 0x82 the first half of a character in the
    // Japanese run.
    SetDoubleByte(true);
    TextLayout *t = Make("ab", "Cell", Params(400));
    TextStyle jp = Style("Cell", kKvlScriptJapanese);
    // With the same font and colour as "ab" the text would count as the same style and lose its
    // script.
    jp.red = 1; // a style of its own: the script is not part of a style's identity
    TextAppendStyled(t, B("\x82\xA0\x82\xA2x"), 5, &jp);
    TextAppendStyled(t, B("cd"), 2, &t->styles[0]);
    // bytes: a b [82 A0] [82 A2] x c d
    const int32_t toChar[][2] = {{0, 0}, {2, 2}, {4, 3}, {6, 4}, {7, 5}, {9, 7}};
    for (const auto &r : toChar) {
        EXPECT_EQ(TextByteToCharIndex(t, r[0]), r[1]) << r[0];
        EXPECT_EQ(TextCharToByteOffset(t, r[1]), r[0]) << r[1];
    }
    int32_t size;
    // The two bytes are joined into one code, first byte on top.
    EXPECT_EQ(TextCharAt(t, 2, &size), 0x82A0u);
    EXPECT_EQ(size, 2);
    // Stepping back from 6 must land on the start of the pair at 4, not on its second byte.
    EXPECT_EQ(TextPrevCharOffset(t, 6), 4);
    EXPECT_EQ(TextPrevCharOffset(t, 7), 6);
    SetDoubleByte(false);
    // The same layout now counts one character per byte, so the answer follows the current setting
    // and not something stored earlier.
    EXPECT_EQ(TextByteToCharIndex(t, 6), 6);
    EXPECT_EQ(TextCharSizeAt(t, 2), 1);
    TextLayoutDispose(t);
}

// ---- hit testing -----------------------------------------------------------------------

class HitTesting : public FixedFonts {};

TEST_F(HitTesting, PointsToOffsetsAndBack) {
    // Lines: "ab cd " (0-5), "ef gh " (6-11), "ij" (12-13), each 10 high.
    TextLayout *t = Make("ab cd ef gh ij", "Cell", Params(50));
    struct {
        int32_t x, y, strict, offset, line;
    } rows[] = {
        {0, 0, 0, 0, 0},    {14, 0, 0, 1, 0},   {14, 0, 1, 1, 0},  {16, 0, 0, 1, 0},
        {16, 0, 1, 2, 0},   {45, 5, 0, 4, 0},   {100, 5, 0, 5, 0}, {100, 5, 1, -1, 0},
        {-1, 5, 1, -1, 0},  {5, 15, 0, 6, 1},   {5, 15, 1, 6, 1},  {49, 19, 1, 11, 1},
        {5, 100, 0, 14, 2}, {5, 100, 1, 14, 2}, {5, -3, 0, 0, 0},  {5, -3, 1, -1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << (r.strict ? " strict" : ""));
        // -9 is no valid line, so a call that forgets to set it is noticed. It is checked only
        // when an offset was found.
        int32_t line = -9;
        EXPECT_EQ(TextHitTestCore(nullptr, t, r.x, r.y, &line, 0, r.strict, 0), r.offset);
        if (r.offset >= 0) {
            EXPECT_EQ(line, r.line);
        }
    }
    int32_t line, byte;
    EXPECT_EQ(TextHitTestEx(nullptr, t, 16, 999, &line, 1, 1), 8); // the given line is taken
    EXPECT_EQ(line, 1);
    EXPECT_EQ(TextHitTest(nullptr, t, 16, 12, &byte, &line), 7);
    EXPECT_EQ(byte, 7);
    t->scroll = 10; // the first line is scrolled away
    // Scroll is added to y: 5 becomes 15, on the second line. Below, -12 becomes -2, still above
    // the text, so the answer is 0.
    EXPECT_EQ(TextHitTestCore(nullptr, t, 5, 5, &line, 0, 0, 0), 6);
    EXPECT_EQ(TextHitTestCore(nullptr, t, 5, -12, &line, 0, 0, 0), 0);
    t->scroll = 0;

    // `v` is the baseline, line top plus the ascent of 8: offset 6 starts the second line and
    // gives 18. Offset 14 is the end of the text and still has a point; 15 has none.
    struct {
        int32_t offset, ok, h, v, line;
    } points[] = {{0, 1, 0, 8, 0},    {3, 1, 30, 8, 0},  {6, 1, 0, 18, 1},
                  {14, 1, 20, 28, 2}, {15, 0, 0, 0, -1}, {-1, 0, 0, 0, -1}};
    for (const auto &p : points) {
        SCOPED_TRACE(p.offset);
        TextPoint pt = {-1, -1};
        EXPECT_EQ(TextPointOfOffset(nullptr, t, p.offset, &pt), p.ok);
        if (p.ok) {
            EXPECT_EQ(pt.h, p.h);
            EXPECT_EQ(pt.v, p.v);
        }
        EXPECT_EQ(TextLineOfOffset(nullptr, t, p.offset), p.line);
    }
    TextLayoutDispose(t);
}

TEST_F(HitTesting, LeftOfAnAlignedLineIsItsStart) {
    // "ij" is 20 wide, so right alignment in 55 puts it at 55 - 20 = 35.
    TextLayout *t = Make("ab cd ef gh ij", "Cell", Params(55, kTextAlignRight)); // last line at x 35
    int32_t line;
    EXPECT_EQ(TextHitTestCore(nullptr, t, 10, 25, &line, 0, 0, 0), 12);
    // 47 lies 12 into the line, nearer to the left edge of "j" than to its right one.
    EXPECT_EQ(TextHitTestCore(nullptr, t, 47, 25, &line, 0, 1, 0), 13);
    TextLayoutDispose(t);
}

TEST_F(HitTesting, DoubleByteCharactersAreNeverSplit) {
    SetDoubleByte(true);
    TextStyle jp = Style("Cell", kKvlScriptJapanese);
    TextLayoutParams p = Params(200);
    // The literal is split because "a" and "b" are hex digits and would otherwise be read as part
    // of the \xA2 escape.
    TextLayout *t = TextLayoutNew("\x82\xA0\x82\xA2"
                                  "ab",
                                  6, &jp, &p); // two 20-pixel characters, then a, b
    int32_t line, byte;
    EXPECT_EQ(TextHitTestCore(nullptr, t, 15, 5, &line, 0, 0, 0), 0);
    // The nearer edge of a 20-pixel character is a whole character away, so the answer jumps from
    // 0 to 2 and never gives 1, the middle of the pair.
    EXPECT_EQ(TextHitTestCore(nullptr, t, 15, 5, &line, 0, 1, 0), 2); // more than half of the first
    EXPECT_EQ(TextHitTestCore(nullptr, t, 25, 5, &line, 0, 0, 0), 2);
    // The result counts characters and `byte` receives the byte offset; they differ once
    // double-byte text comes before the point.
    EXPECT_EQ(TextHitTest(nullptr, t, 45, 5, &byte, &line), 2); // byte 4, character 2
    EXPECT_EQ(byte, 4);
    TextPoint pt;
    ASSERT_EQ(TextPointOfCharIndex(nullptr, t, 1, &pt), 1);
    EXPECT_EQ(pt.h, 20);
    EXPECT_EQ(TextLineOfCharIndex(nullptr, t, 3), 0);
    TextLayoutDispose(t);
}

TEST_F(HitTesting, LineRectsOfRanges) {
    TextLayout *t = Make("ab cd ef gh ij", "Cell", Params(50));
    // The order of the rects counts. A range over three lines gives the middle block first, then
    // the first line, then the last. A count of -1 means to the end, and a count of 0 gives a
    // one-pixel caret. The blank that hangs past the width at the end of a line adds nothing.
    struct {
        int32_t offset, n, full;
        std::vector<KvlRect> rects;
    } rows[] = {
        {1, 2, 0, {{10, 0, 30, 10}}},
        {3, 6, 0, {{30, 0, 50, 10}, {0, 10, 30, 20}}},
        {0, 14, 1, {{0, 10, 50, 20}, {0, 0, 50, 10}, {0, 20, 20, 30}}},
        {0, -1, 0, {{0, 10, 50, 20}, {0, 0, 50, 10}, {0, 20, 20, 30}}},
        {4, 0, 0, {{40, 0, 41, 10}}},
        {14, 0, 0, {{20, 20, 21, 30}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.n);
        std::vector<KvlRect> got;
        EXPECT_EQ(TextLineRectsOfRange(nullptr, t, r.offset, r.n, &got, r.full), static_cast<int32_t>(r.rects.size()));
        ASSERT_EQ(got.size(), r.rects.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].left, r.rects[i].left) << i;
            EXPECT_EQ(got[i].top, r.rects[i].top) << i;
            EXPECT_EQ(got[i].right, r.rects[i].right) << i;
            EXPECT_EQ(got[i].bottom, r.rects[i].bottom) << i;
        }
    }
    t->scroll = 10;
    std::vector<KvlRect> got;
    TextLineRectsOfRange(nullptr, t, 1, 2, &got, 0);
    ASSERT_EQ(got.size(), 1u);
    // The rects are in the drawn position: line top 0 minus a scroll of 10.
    EXPECT_EQ(got[0].top, -10);
    TextLayoutDispose(t);
}

TEST_F(HitTesting, CaretRects) {
    TextLayout *t = Make("abcde\r", "Cell", Params(50, kTextAlignLeft, 1, 0, 0));
    KvlRect r;
    ASSERT_EQ(TextCaretRect(nullptr, t, 0, &r), 1);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 10);
    // Offset 5 lies at x 50, so the caret would cover 50 to 51. It is moved left to end at the
    // width.
    ASSERT_EQ(TextCaretRect(nullptr, t, 5, &r), 1); // past the width: kept inside it
    EXPECT_EQ(r.left, 49);
    EXPECT_EQ(r.right, 50);
    ASSERT_EQ(TextCaretRect(nullptr, t, 6, &r), 1); // after the final line end: the end of the line before
    EXPECT_EQ(r.left, 49);
    EXPECT_EQ(r.top, 0);
    TextLayoutDispose(t);

    TextLayout *empty = Make("", "Cell", Params(50));
    ASSERT_EQ(TextCaretRect(nullptr, empty, 0, &r), 1); // measured with a blank that is taken away again
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 10);
    // The blank used for measuring must leave neither text nor lines behind.
    EXPECT_EQ(empty->length, 0);
    EXPECT_TRUE(empty->lines.empty());
    TextLayoutDispose(empty);

    TextLayout *narrow = Make("ab", "Cell", Params(0));
    // A width of 0 leaves no room for lines: the call answers 0 and sets the rect to -1.
    EXPECT_EQ(TextCaretRect(nullptr, narrow, 0, &r), 0);
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.bottom, -1);
    TextLayoutDispose(narrow);
}

// ---- word boundaries ----------------------------------------------------------------------

class Words : public FixedFonts {};

TEST_F(Words, ScanTable) {
    // `n` is how many bytes are scanned. The last boundary found wins: "a.b" has one at 1 and one
    // at 2 and gives 2. `brk` is where the next line may start looking, `visible` where the
    // visible part ends, and 0 means no boundary. The split literal keeps "ab" out of the hex
    // escape.
    struct {
        const char *text;
        bool doubleByte;
        int32_t n, brk, visible, lineEnd;
    } rows[] = {
        {"ab cd", false, 5, 2, 2, 0},                   // two letters, a blank, two letters: at the blank
        {"ab cd", false, 2, 0, 0, 0},                   // no boundary in "ab"
        {"ab\rcd", false, 5, 3, 2, 1},                  // a line end stops the scan, the break after it
        {"a  b", false, 4, 2, 1, 0},                    // the last blank; the visible end before both
        {"(ab", false, 3, 0, 0, 0},                     // nothing breaks after an opening bracket
        {"ab(cd", false, 5, 2, 2, 0},                   // a boundary before it
        {"a.b", false, 3, 2, 2, 0},                     // letter | other | letter
        {"..,", false, 3, 0, 0, 0},                     // others together
        {"\x82\xA0\x82\xA2\x82\xA4", true, 6, 4, 4, 0}, // a boundary before each ideograph
        {"ab\x82\xA0", true, 4, 2, 2, 0},
        {"\x82\xA0"
         "ab",
         true, 4, 0, 0, 0}, // an ideograph and the letters after it stay together
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        SetDoubleByte(r.doubleByte);
        TextStyle s = Style("Cell", r.doubleByte ? kKvlScriptJapanese : kKvlScriptRoman);
        TextLayoutParams p = Params(100);
        TextLayout *t = TextLayoutNew(r.text, 0, &s, &p);
        // 0 is a proper result, so -1 shows whether the scan wrote its answers.
        int32_t brk = -1, vis = -1;
        EXPECT_EQ(TextWordBounds(t, t->text.data(), 0, r.n, &brk, &vis), r.lineEnd);
        EXPECT_EQ(brk, r.brk);
        EXPECT_EQ(vis, r.visible);
        TextLayoutDispose(t);
    }
}

TEST_F(Words, ClassesOfCharacters) {
    // 1 is letters and digits, 2 opening marks, 3 double-byte characters, 4 blanks, 5 line ends
    // and 6 the rest, including 0. The scan table above depends on these groups.
    struct {
        uint32_t code;
        int32_t cls;
    } rows[] = {{'a', 1}, {'Z', 1},  {'7', 1},  {0xE9, 1}, {'(', 2}, {0x93, 2}, {0x82A0, 3},
                {' ', 4}, {'\t', 4}, {'\r', 5}, {'\n', 5}, {'.', 6}, {'-', 6},  {0, 6}};
    for (const auto &r : rows) EXPECT_EQ(CharClassOf(r.code), r.cls) << r.code;
}

TEST_F(Words, WordRangeOfAFittingPart) {
    TextLayout *t = Make("ab cd  ef", "Cell", Params(100));
    int32_t next, vis;
    TextWordRangeAt(t, t->text.data(), t->length, 0, 5, &next, &vis); // "ab cd" fits; the blank after counts
    EXPECT_EQ(next, 7);                                               // blanks at the next line's start are skipped
    EXPECT_EQ(vis, 5);
    // Starts at "c" with one byte fitting. Both results count from the start offset, so the answer
    // is 1 and not 4.
    TextWordRangeAt(t, t->text.data(), t->length, 3, 1, &next, &vis); // inside a word: the cut stays
    EXPECT_EQ(next, 1);
    EXPECT_EQ(vis, 1);
    // The end moves back over the blank at 5; in the next check the byte before the end is "d" and
    // nothing moves.
    EXPECT_EQ(TextTrimLastBlank(t, 0, 6), 5);
    EXPECT_EQ(TextTrimLastBlank(t, 0, 5), 5);
    TextLayoutDispose(t);
}

// ---- byte-string scanners ------------------------------------------------------------------

TEST(TextScan, Scanners) {
    // The trim writes a zero into the string, so it needs an array. The result points one past
    // that zero: the text ends at 2 and the answer is 3. Line ends count as blanks here, but a
    // string of blanks alone is left as it was.
    char a[] = "ab  \r ";
    EXPECT_EQ(TrimTrailingBlanks(a), a + 3);
    EXPECT_STREQ(a, "ab");
    char b[] = " \r ";
    EXPECT_EQ(TrimTrailingBlanks(b), b);
    EXPECT_STREQ(b, " \r ");
    char c[] = "";
    EXPECT_EQ(TrimTrailingBlanks(c), c);

    const char *s = "  \tab";
    EXPECT_EQ(SkipBlanks(s), s + 3);
    s = "  \rx";
    // Tabs and spaces are skipped, but a line end stops the scan.
    EXPECT_EQ(SkipBlanks(s), s + 2);
    s = "ab\r\ncd";
    // "\r\n" is passed as one line end. Without a line end the scan stops at the terminating zero.
    EXPECT_EQ(SkipLineEnd(s), s + 4);
    s = "ab\rcd";
    EXPECT_EQ(SkipLineEnd(s), s + 3);
    s = "ab";
    EXPECT_EQ(SkipLineEnd(s), s + 2);
    EXPECT_TRUE(IsLineEnd("\r"));
    EXPECT_TRUE(IsLineEnd("\n"));
    // The end of the string counts as a line end too.
    EXPECT_TRUE(IsLineEnd(""));
    EXPECT_FALSE(IsLineEnd(" "));
    // The two flags say which comment marks count: first the dashes, then the semicolon. A single
    // dash is not a mark.
    EXPECT_TRUE(IsCommentStart("--x", true, false));
    EXPECT_FALSE(IsCommentStart("--x", false, true));
    EXPECT_TRUE(IsCommentStart(";x", false, true));
    EXPECT_FALSE(IsCommentStart("-x", true, true));

    // Blanks are consumed only together with the comment or line end after them. The first text
    // therefore gives 11, the start of its last line, and not 13, where x stands. With dashes off
    // its first line is no comment, so even the blanks before it stay and the answer is 0.
    struct {
        const char *text;
        bool dashes, semicolon;
        int32_t at;
    } rows[] = {
        {"  -- c\r; d\r  x", true, true, 11}, // where the blanks before x begin
        {"  -- c\r; d\r  x", true, false, 7}, // a ";" line is not a comment then
        {"  -- c\r; d\r  x", false, true, 0},
        {"\r\r\n  ;$!$:  Mac:x", true, true, 12}, // behind the marker and its blanks
        {"  \r  ", true, true, 5},
        {"", true, true, 0},
    };
    for (const auto &r : rows) EXPECT_EQ(SkipBlanksAndComments(r.text, r.dashes, r.semicolon) - r.text, r.at) << r.text;
}

} // namespace
