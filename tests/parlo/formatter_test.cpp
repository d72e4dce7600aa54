// The formatter: directives, widths, line ends, pieces and the value directive.
#include <cstring>
#include <string>

#include "value_fixture.h"

namespace {

class FormatterTest : public ValueTest {
protected:
    PieceLog Format(const char *format, std::initializer_list<FormatArg> args) {
        PieceLog log;
        DescribeAppend(&ctx, LogSink, &log, format, args);
        return log;
    }
};

TEST_F(FormatterTest, Directives) {
    uint8_t pascal[] = {3, 'a', 'b', 'c', 0};
    KvlHandle text = KvlNewHandle(6);
    std::memcpy(KvlHandleData(text), "hand\0x", 6);
    KvlHandle unterminated = KvlNewHandle(3);
    std::memcpy(KvlHandleData(unterminated), "xyz", 3);
    struct Row {
        const char *format;
        std::vector<FormatArg> args;
        std::string expected;
    } rows[] = {
        {"Frame: %d ", {-5}, "Frame: -5 "},
        {"<%d %x>", {3, 255}, "<3 ff>"},
        {"%x", {0}, "0"},
        {"%x", {-1}, "ffffffff"},
        {"%ld|%lx", {-2147483647 - 1, 0xABCDEFu}, "-2147483648|abcdef"},
        {"%4d|", {7}, "7   |"},
        {"%2d|", {12345}, "12345|"},
        {"%6x|", {0x1f}, "1f    |"},
        {"%5p|", {static_cast<const uint8_t *>(pascal)}, "abc  |"},
        {"%s and %s", {"one", "two"}, "one and two"},
        {"[%S][%S]", {static_cast<const void *>(text), static_cast<const void *>(unterminated)}, "[hand][xyz]"},
        {"a\nb", {}, "a\rb"},
        {"a\\nb", {}, "a\rb"},
        {"\\q\\\\%d", {1}, "q\\1"},
        {"100%%", {}, "100%"},
        {"%d %d", {1}, "1 0"}, // a missing argument reads as 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.format);
        PieceLog log;
        FormatText(&ctx, LogSink, &log, r.format, r.args.data(), r.args.size());
        EXPECT_EQ(log.Text(), r.expected);
        EXPECT_EQ(log.pieces.size(), 1u);
    }
    KvlDisposeHandle(text);
    KvlDisposeHandle(unterminated);
}

TEST_F(FormatterTest, EmptyFormatFlushesNothing) { EXPECT_TRUE(Format("", {}).pieces.empty()); }

TEST_F(FormatterTest, LongTextReachesTheSinkIn260CharacterPieces) {
    std::string big(600, 'z');
    big[0] = 'A';
    big[599] = 'Z';
    PieceLog log = Format("%s", {big.c_str()});
    ASSERT_EQ(log.pieces.size(), 3u);
    EXPECT_EQ(log.pieces[0].size(), 260u);
    EXPECT_EQ(log.pieces[1].size(), 260u);
    EXPECT_EQ(log.pieces[2].size(), 80u);
    EXPECT_EQ(log.Text(), big);
}

int CheckPieceSink(void *arg, const uint8_t *piece) {
    // Each piece is a Pascal string with a NUL after its characters.
    size_t n = PascalLength(piece);
    EXPECT_EQ(piece[0], n >= 255 ? 255 : n);
    EXPECT_EQ(piece[1 + n], 0);
    return LogSink(arg, piece);
}

TEST_F(FormatterTest, PiecesAreTerminatedPascalStrings) {
    std::string big(520, 'k');
    PieceLog log;
    DescribeAppend(&ctx, CheckPieceSink, &log, "%s!", {big.c_str()});
    EXPECT_EQ(log.Text().size(), 521u);
}

TEST_F(FormatterTest, ValueDirectiveFlushesTheTextBeforeIt) {
    ScriptValue v = Str("mid");
    PieceLog log = Format("before %v after", {static_cast<const ScriptValue *>(&v)});
    ASSERT_EQ(log.pieces.size(), 3u);
    EXPECT_EQ(log.pieces[0], "before ");
    EXPECT_EQ(log.pieces[1], "\"mid\"");
    EXPECT_EQ(log.pieces[2], " after");
    ReleaseValue(&ctx, v);
}

TEST_F(FormatterTest, MessageWindowNeedsAContext) {
    PrintToMessageWindow(nullptr, "lost %d", {1});
    EXPECT_TRUE(window.pieces.empty());
    PrintToMessageWindow(&ctx, "shown %d\n", {2});
    EXPECT_EQ(window.Text(), "shown 2\r");
}

TEST_F(FormatterTest, PascalBufferSinkStopsAtTheBufferSize) {
    PascalBuffer buffer;
    PascalSetEmpty(buffer);
    std::string part(200, 'p');
    DescribeAppend(&ctx, PascalBufferSink, buffer, "%s", {part.c_str()});
    EXPECT_EQ(PascalLength(buffer), 200u);
    std::string more(100, 'm');
    uint8_t big[102];
    big[0] = 100;
    std::memcpy(big + 1, more.data(), 100);
    big[101] = 0;
    EXPECT_EQ(PascalBufferSink(buffer, big), 0); // now full
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(PascalLength(buffer), 260u);
}

TEST(FormatHexTable, DigitsWithoutLeadingZeros) {
    struct Row {
        uint32_t n;
        const char *text;
    } rows[] = {{0, "0"}, {9, "9"}, {10, "a"}, {0xFF, "ff"}, {0x1000, "1000"}, {0xDEADBEEF, "deadbeef"}};
    for (const Row &r : rows) {
        PascalBuffer out;
        FormatHex(r.n, out);
        EXPECT_EQ(PascalText(out), r.text);
    }
    PascalBuffer out;
    FormatDecimal(-2147483647 - 1, out);
    EXPECT_EQ(PascalText(out), "-2147483648");
}

} // namespace
