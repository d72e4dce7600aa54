// Chunk expressions run from Parlo text: reading, counting, put into, before
// and after a chunk with padding, delete, the item delimiter, ranges past the
// end, the last chunk, and the runtime errors. Each row runs under both
// dispatchers (the inline loop and the handler table), which must agree.
#include <cstring>
#include <gtest/gtest.h>

#include "parlo/engine/chunks.h"

#include "platform/text_chars.h"
#include "platform/ui.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Checks chunk handling at two levels: whole scripts are judged by what they print or the error
// they stop with, and direct NarrowChunkRange calls by the offsets and counts they give back. A
// row here holds a name, a script, the expected output and an error number, -1 when the script
// runs through. Texts print in quotes and numbers bare, so "4\n" and "\"4\"\n" are different
// results. The two levels meet in padding: char 5 of "ab" reaches a found of 3 below, and 5 - 3 =
// 2 blanks give "ab  x" here.
const ScriptRunCase kChunks[] = {
    // Reading
    {"WordOfLiteral", "on main\n  put word 2 of \"a b c\"\nend", "\"b\"\n", -1},
    {"WordAmongBlanks", "on main\n  put word 2 of \"  one   two  three\"\n  put word 5 of \"a b\"\nend",
     "\"two\"\n\"\"\n", -1},
    {"WordsAcrossLines", "on main\n  put word 2 of (\"a\" & return & \"b\")\nend", "\"b\"\n", -1},
    {"ItemsWithEmptyOne", "on main\n  put item 2 of \"a,,b\"\n  put item 3 of \"a,,b\"\n  put item 4 of \"a,,b\"\nend",
     "\"\"\n\"b\"\n\"\"\n", -1},
    {"LineOfText",
     "on main\n  s = \"one\" & return & \"two\" & return & \"three\"\n  put line 2 of s\n  put line 2 to 3 of s\nend",
     "\"two\"\n\"two\nthree\"\n", -1}, // the CR ends a message-window line
    {"CharRanges",
     "on main\n  put char 2 to 4 of \"abcdef\"\n  put char 5 to 99 of \"abcdef\"\n  put char 10 of \"abc\"\n  put char "
     "3 to 1 of \"abcdef\"\nend",
     "\"bcd\"\n\"ef\"\n\"\"\n\"\"\n", -1},
    {"WordRangeBackwardsIsFirstOnly",
     "on main\n  put word 3 to 1 of \"a b c d\"\n  put word 2 to 3 of \"a  b   c d\"\nend", "\"c\"\n\"b   c\"\n", -1},
    {"NestedLevels",
     "on main\n  s = \"x\" & return & \"one three,four\"\n  put char 2 to 3 of word 2 of line 2 of s\n  put item 2 of "
     "line 2 of s\nend",
     "\"hr\"\n\"four\"\n", -1},
    {"ItemDelimiter",
     "on main\n  set the itemDelimiter to \";\"\n  put item 2 of \"a,b;c\"\n  put the number of items in \"a,b\"\nend",
     "\"c\"\n1\n", -1},
    {"BlankItemDelimiterSplitsLikeWords",
     "on main\n  set the itemDelimiter to \" \"\n  put the number of items in \" a  b \"\n  put item 2 of \"a  "
     "b\"\nend",
     "2\n\"b\"\n", -1},
    // Counting
    {"Counts",
     "on main\n  put the number of items in \"a,b,,c\"\n  put the number of chars in \"abc\"\n  put the number of "
     "words in \"  a b  \"\nend",
     "4\n3\n2\n", -1},
    {"CountsOfEmptyAndBlank",
     "on main\n  put the number of lines in \"\"\n  put the number of items in \"\"\n  put the number of words in \"   "
     "\"\nend",
     "1\n1\n0\n", -1},
    // The last chunk
    {"LastChunks",
     "on main\n  put the last word of \"one two  \"\n  put the last item of \"a,b,c\"\n  put the last char of "
     "\"xyz\"\n  put the last line of (\"a\" & return & \"b\")\nend",
     "\"two\"\n\"c\"\n\"z\"\n\"b\"\n", -1},
    // Put
    {"PutAfterAndBefore", "on main\n  s = \"x\"\n  put \"ab\" after s\n  put s\n  put \"<\" before s\n  put s\nend",
     "\"xab\"\n\"<xab\"\n", -1},
    {"PutIntoCharPastEndPadsBlanks", "on main\n  s = \"ab\"\n  put \"x\" into char 5 of s\n  put s\nend", "\"ab  x\"\n",
     -1},
    {"PutIntoLinePastEndPadsReturns",
     "on main\n  s = \"a\" & return & \"b\"\n  put \"x\" into line 4 of s\n  put the number of lines in s\n  put line "
     "4 of s\n  put line 3 of s\nend",
     "4\n\"x\"\n\"\"\n", -1},
    {"PutIntoItemPastEndPadsDelimiters", "on main\n  s = \"a\"\n  put \"z\" into item 3 of s\n  put s\nend",
     "\"a,,z\"\n", -1},
    {"PutPadsReturnsThenDelimitersThenBlanks",
     "on main\n  s = \"\"\n  put \"q\" into char 2 of item 2 of line 2 of s\n  put s = return & \", q\"\nend", "1\n",
     -1},
    {"PutAfterItemKeepsDelimiter", "on main\n  s = \"a,b,c\"\n  put \"X\" after item 2 of s\n  put s\nend",
     "\"a,bX,c\"\n", -1},
    {"PutBeforeWord", "on main\n  s = \"one two\"\n  put \"_\" before word 2 of s\n  put s\nend", "\"one _two\"\n", -1},
    {"PutIntoWordReplaces", "on main\n  s = \"one two three\"\n  put \"X\" into word 2 of s\n  put s\nend",
     "\"one X three\"\n", -1},
    {"WordsAreNeverPadded", "on main\n  s = \"a\"\n  put \"b\" into word 3 of s\n  put s\nend", "\"ab\"\n", -1},
    {"PutIntoChunkOfNumberMakesText", "on main\n  n = 12345\n  put 9 into char 2 of n\n  put n\nend", "\"19345\"\n",
     -1},
    {"PutIntoChunkOfUnsetVariable", "on main\n  put \"x\" into item 2 of s\n  put s\nend", "\",x\"\n", -1},
    {"SharedTextUnchanged",
     "on main\n  a = \"hello\"\n  b = a\n  put \"X\" after a\n  put b\n  put a\n  put \"Y\" into char 1 of b\n  put "
     "a\n  put b\nend",
     "\"hello\"\n\"helloX\"\n\"helloX\"\n\"Yello\"\n", -1},
    // Appends that grow a text in place, then a copy that must not see the next append.
    {"GrowingTextThenShared",
     "on main\n  s = \"a\"\n  repeat with i = 1 to 50\n    put \"b\" after s\n  end repeat\n  t = s\n"
     "  put \"c\" after s\n  put t\n  put char 52 of s\nend",
     "\"abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"\n\"c\"\n", -1},
    {"PutIntoArgumentAndGlobal",
     "global g\non main\n  g = \"g\"\n  f \"a\"\n  put \"2\" after g\n  put g\nend\non f a\n  put \"1\" after a\n  put "
     "a\nend",
     "\"a1\"\n\"g2\"\n", -1},
    // Puts after and before a variable's own text are made where the text is:
    // never into a literal's text, nor into one another variable holds.
    {"PutAroundALiteralsTextLeavesTheLiteral",
     "on main\n  f\n  f\nend\non f\n  s = \"ab\"\n  put \"c\" after s\n  put \"<\" before s\n  put s\nend",
     "\"<abc\"\n\"<abc\"\n", -1},
    {"PutBeforeGrowsThenShared",
     "on main\n  s = \"z\"\n  repeat with i = 1 to 30\n    put \"y\" before s\n  end repeat\n  t = s\n"
     "  put \"x\" before s\n  put length(t)\n  put char 1 to 2 of s\n  put char 30 to 31 of t\nend",
     "31\n\"xy\"\n\"yz\"\n", -1},
    {"PutNumbersAroundText", "on main\n  s = \"a\"\n  put 12 after s\n  put 7 before s\n  put s\nend", "\"7a12\"\n",
     -1},
    {"PutTextAroundANumber", "on main\n  s = 5\n  put \"x\" after s\n  put \"y\" before s\n  put s\nend", "\"y5x\"\n",
     -1},
    {"PutTextAfterItself",
     "on main\n  s = \"ab\"\n  put \"c\" after s\n  put s after s\n  put s before s\n  put s\nend",
     "\"abcabcabcabc\"\n", -1},
    {"PutAChunkAfterAndBefore",
     "on main\n  s = \"-\"\n  put char 2 of \"xyz\" after s\n  put word 1 of \"pq rs\" before s\n  put s\nend",
     "\"pq-y\"\n", -1},
    {"PutAroundAnArgument",
     "on main\n  f \"m\", \"n\"\nend\non f a, b\n  put \"1\" after b\n  put \"0\" before b\n  put a & b\nend",
     "\"m0n1\"\n", -1},
    {"PutChunkOfItself", "on main\n  s = \"abc\"\n  put s into char 2 of s\n  put s\nend", "\"aabcc\"\n", -1},
    // A chunk put into a text no one else holds changes it where it is; the
    // variables that share it (or a chunk that was all of it) keep theirs.
    {"PutIntoChunkGrowsAndShrinksLeavingSharers",
     "on main\n  s = \"abcdef\"\n  repeat with i = 1 to 40\n    put \"xy\" into char 3 of s\n  end repeat\n  t = s\n"
     "  put \"Q\" into char 1 of s\n  put \"\" into char 2 to 4 of s\n  put length(t)\n  put char 1 to 3 of t\n"
     "  put char 1 to 3 of s\n  put length(s)\n  put char 41 to 46 of t\nend",
     "46\n\"abx\"\n\"Qyy\"\n43\n\"yyydef\"\n", -1},
    {"AChunkThatIsTheWholeTextKeepsItsOwn",
     "on main\n  s = \"one two\"\n  t = line 1 of s\n  u = word 1 to 2 of s\n  put \"X\" into char 1 of s\n"
     "  put \"Y\" into char 2 of t\n  put s\n  put t\n  put u\nend",
     "\"Xne two\"\n\"oYe two\"\n\"one two\"\n", -1},
    {"PutPadsInPlace",
     "on main\n  s = \"abcd\"\n  put \"z\" into char 3 of item 2 of line 3 of s\n"
     "  put s = \"abcd\" & return & return & \",  z\"\nend",
     "1\n", -1},
    // Delete
    {"DeleteChar", "on main\n  s = \"abc\"\n  delete char 1 of s\n  put s\nend", "\"bc\"\n", -1},
    {"DeleteItems",
     "on main\n  s = \"a,b,c\"\n  delete item 2 of s\n  put s\n  t = \"a,b,c\"\n  delete item 3 of t\n  put t\n  "
     "delete item 9 of t\n  put t\nend",
     "\"a,c\"\n\"a,b\"\n\"a,b\"\n", -1},
    {"DeleteWordTakesFollowingBlanks", "on main\n  s = \"one   two\"\n  delete word 1 of s\n  put s\nend", "\"two\"\n",
     -1},
    {"DeleteLastLine", "on main\n  s = \"a\" & return & \"b\"\n  delete line 2 of s\n  put s\nend", "\"a\"\n", -1},
    {"DeleteTheLastWord", "on main\n  s = \"one two three\"\n  delete the last word of s\n  put s\nend",
     "\"one two \"\n", -1},
    {"DeleteCharOfWord", "on main\n  s = \"ab cd\"\n  delete char 2 of word 2 of s\n  put s\nend", "\"ab c\"\n", -1},
    // Engine properties of class 0
    {"FloatPrecision", "on main\n  set the floatPrecision to 2\n  put 1.5\n  put the floatPrecision\nend", "1.50\n2\n",
     -1},
    // Runtime errors
    {"ChunkOfNonString", "on main\n  put char 1 of 5\nend", "", 10},
    {"RangeNotANumber", "on main\n  put char \"a\" of \"abc\"\nend", "", 7},
    {"LastWordOfNonString", "on main\n  put the last word of 12\nend", "", 10},
    {"CountOfAList", "on main\n  put the number of words in [1, 2]\nend", "", 10},
    {"FieldNeedsACast", "on main\n  put \"x\" into field 1\nend", "", 35},
    {"HugePaddingRefused", "on main\n  s = \"a\"\n  put \"x\" into line 2000000000 of s\n  put 1\nend", "", 2},
};

// Adds no state of its own. It only ties the row type to the test, so that GetParam can hand over
// one row at a time.
class Chunks : public ::testing::TestWithParam<ScriptRunCase> {};

// Every row becomes a test of its own, so a failing script does not keep later rows from running,
// and a single row can be picked with a test filter.
TEST_P(Chunks, PrintsExpectedLines) {
    const ScriptRunCase &row = GetParam();
    ExpectRowUnderBothDispatchers(row, false);
}

// ValuesIn takes its rows from the array itself, so a row added to kChunks is run without any
// change here.
INSTANTIATE_TEST_SUITE_P(Table, Chunks, ::testing::ValuesIn(kChunks),
                         [](const ::testing::TestParamInfo<ScriptRunCase> &info) {
                             // The row name becomes the last part of the test name, as in
                             // Table/Chunks.PrintsExpectedLines/WordOfLiteral. GoogleTest accepts
                             // only letters, digits and underscores there and needs each name to
                             // be unique, so a new row must keep to that.
                             return std::string(info.param.name);
                         });

// The narrowing itself, on texts that scripts cannot easily write: ranges
// given past the end report how far they reached (found), which is what
// padding is computed from.
TEST(ChunkNarrowing, FoundCountsWhatWasReached) {
    // NarrowChunkRange takes the context of an engine, so even these plain offset checks start one
    // first and stop it at the end.
    ScriptEngine t;
    // ASSERT_TRUE leaves the test at once when the engine does not start, so nothing below uses a
    // context that was not set up.
    ASSERT_TRUE(t.Start());
    const uint8_t text[] = "a\rb";
    // The empty braces zero all levels, so only the level given a first value below asks for a
    // chunk.
    ChunkRanges r{};
    r.level[kChunkLine].first = 4;
    // start and end go in as the bounds of the text and come out as the bounds of the chunk. end
    // is 3, which leaves out the zero that closes the array. The outer pair starts at -1, which is
    // no offset, so the checks below show that the call wrote both.
    int32_t start = 0, end = 3, outerStart = -1, outerEnd = -1;
    NarrowChunkRange(t.ctx, &r, &start, &end, text, &outerStart, &outerEnd);
    // A chunk past the end selects an empty range at the end of the text, which is the place where
    // padding and new text would go.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(r.level[kChunkLine].found, 2);
    EXPECT_EQ(outerStart, 0);
    EXPECT_EQ(outerEnd, 3);

    ChunkRanges c{};
    c.level[kChunkChar].first = 5;
    // The first call left both offsets at 3, so they must be set again to span the two bytes of
    // "ab".
    start = 0;
    end = 2;
    // The outer pair may be null when the caller has no use for it.
    NarrowChunkRange(t.ctx, &c, &start, &end, reinterpret_cast<const uint8_t *>("ab"), nullptr, nullptr);
    // For chars, found is one more than the length: "ab" gives 3, the place where the next char
    // would stand. Lines differ, as the two lines above gave 2. In both cases first minus found is
    // the number of padding characters.
    EXPECT_EQ(c.level[kChunkChar].found, 3);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 2);
    t.Stop();
}

TEST(ChunkNarrowing, LastMarkerSelectsTheLastChunk) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    const char *text = "a,bb,ccc";
    // The four kinds of last chunk are numbered downwards from kChunkLastMarker, and k walks
    // through them.
    for (int32_t k = 0; k < 4; ++k) {
        ChunkRanges r{};
        // The marker goes into first of the char level for all four kinds. The value, not the
        // level it is stored in, decides which kind is selected.
        r.level[kChunkChar].first = kChunkLastMarker - k;
        int32_t start = 0, end = 8;
        NarrowChunkRange(t.ctx, &r, &start, &end, reinterpret_cast<const uint8_t *>(text), nullptr, nullptr);
        // With k = 0 the last char is byte 7 to 8, and with k = 2 the last item "ccc" is 5 to 8.
        // The other two select all eight bytes, as the text holds neither a blank nor a return to
        // split it.
        static const int32_t kStart[4] = {7, 0, 5, 0}, kEnd[4] = {8, 8, 8, 8};
        EXPECT_EQ(start, kStart[k]) << k;
        EXPECT_EQ(end, kEnd[k]) << k;
    }
    t.Stop();
}

// Items, lines and words are found by passing over the text once: with
// single-byte text byte by byte, with double-byte text character by
// character, so that the second byte of a character (here ',', CR and a
// blank after the lead byte 0x81) is never taken for a delimiter.
struct NarrowRow {
    const char *name;
    const char *text;
    // level is the index into the levels of ChunkRanges. first counts from 1, and a last of 0 asks
    // for the first chunk alone.
    int32_t level, first, last;
    int32_t doubleByte;
    // Byte offsets even for double-byte text, with end one past the last byte selected.
    int32_t start, end; // what the narrowing selects
};
// The rows come mostly in pairs with the same text. In "\x81,a,b" item 2 is "a" at 2 to 3 byte by
// byte, but with double-byte text the first comma belongs to the character before it, so item 1
// runs on through "a" and item 2 is "b" at 4 to 5. A hex escape takes in all hex digits that
// follow, so the character after \x81 must not be one.
const NarrowRow kNarrowRows[] = {
    {"ItemSingleByte", "\x81,a,b", kChunkItem, 2, 0, 0, 2, 3},
    {"ItemDoubleByte", "\x81,a,b", kChunkItem, 2, 0, 1, 4, 5},
    {"ItemRangeSingleByte", "a,\x81,b,c", kChunkItem, 2, 3, 0, 2, 5},
    {"ItemRangeDoubleByte", "a,\x81,b,c", kChunkItem, 2, 3, 1, 2, 7},
    {"LineSingleByte", "\x81\rx\ry", kChunkLine, 2, 0, 0, 2, 3},
    {"LineDoubleByte", "\x81\rx\ry", kChunkLine, 2, 0, 1, 4, 5},
    {"WordSingleByte", "\x81 a b", kChunkWord, 2, 0, 0, 2, 3},
    {"WordDoubleByte", "\x81 a b", kChunkWord, 2, 0, 1, 4, 5},
    {"ItemPastTheEnd", "a,b", kChunkItem, 5, 0, 0, 3, 3},
    {"LastItemRunsToTheEnd", "a,b,cde", kChunkItem, 3, 9, 0, 4, 7},
};

TEST(ChunkNarrowing, PassesOverTheTextOnceByCharacters) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    int32_t saved[3];
    // The double-byte setting outlives this test, so it is kept here and put back after the loop.
    KvlGetDoubleByteInfo(saved);
    for (const NarrowRow &row : kNarrowRows) {
        const int32_t info[3] = {row.doubleByte, 0, 0};
        KvlSetDoubleByteInfo(info);
        // Follows each KvlSetDoubleByteInfo in this test, here and at the restore. Keep the two
        // calls together and in this order.
        InitDoubleByteFlags(nullptr);
        ChunkRanges r{};
        r.level[row.level].first = row.first;
        r.level[row.level].last = row.last;
        // The length is in bytes, and strlen can measure it because no row holds a zero byte.
        int32_t start = 0, end = static_cast<int32_t>(std::strlen(row.text));
        NarrowChunkRange(t.ctx, &r, &start, &end, reinterpret_cast<const uint8_t *>(row.text), nullptr, nullptr);
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so the setting is still
        // restored below. The row name tells which text failed.
        EXPECT_EQ(start, row.start) << row.name;
        EXPECT_EQ(end, row.end) << row.name;
    }
    KvlSetDoubleByteInfo(saved);
    InitDoubleByteFlags(nullptr);
    t.Stop();
}

} // namespace
