// The lexer's tokens for texts whose scanning rules are easy to get wrong,
// and the exported tokenizer's bounded push-back.
#include <gtest/gtest.h>

#include "snvapi.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Scans short texts with the engine's own lexer and compares the tokens with the expected ones.
// The fixture starts a fresh ScriptEngine for each test, because settings, values and compiled
// scripts hang on its context. Token-list tests go through Tokens(), which reads until the cursor
// runs out and prints each token; the tests of continuation and line seeking drive a cursor
// themselves to look at its state or change a setting. The last test needs no engine: it works on
// a raw record through the exported functions with a null context.
class Lexer : public ::testing::Test {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }

    // The tokens of a text, one printed form each: n:<int>, f:<float>, s:<text>, y:<name>.
    std::vector<std::string> Tokens(const std::string &text, int32_t combine = 1, int32_t decimal = '.') {
        std::string parlo = ScriptEngine::ParloText(text);
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()),
                               static_cast<int32_t>(parlo.size()));
        LexerSettings lex = LexerSettingsOf(t.ctx);
        // A decimal of -1 equals no character, which is how a caller turns the decimal point off.
        lex.decimalPoint = decimal;
        std::vector<std::string> out;
        // Fifty reads bound the loop, so a scanner that stops advancing gives a wrong list rather
        // than a hang. Line ends use up reads too, so a longer text would be cut short.
        for (int guard = 0; guard < 50; ++guard) {
            ScriptValue v;
            ReadToken(lex, &cursor, combine, &v);
            // A null token means either the end of a line or the end of the text, and only the
            // cursor tells which. A line end or comment is noted as "|" and skipped, so that the
            // next read starts on the following line.
            if (v.type == kValueNull) {
                if (TextCursorAtEnd(&cursor)) break;
                out.push_back("|");
                SkipToEndOfLine(lex, &cursor);
                continue;
            }
            if (v.type == kValueInteger) out.push_back("n:" + std::to_string(ValueInt(v)));
            else if (ValueIsFloat(v.type)) out.push_back("f:" + t.Text(v));
            else if (ValueIsString(v.type)) out.push_back("s:" + t.Text(v));
            else if (v.type == kValueSymbol) {
                size_t n = 0;
                const char *name = NameOfSymbol(ValueInt(v), &n);
                out.push_back("y:" + std::string(name, n));
            }
            // Released only after its printed form is in the list, since a string token owns its
            // text.
            ReleaseValue(&t.ctx->values, v);
        }
        return out;
    }
};

using Strings = std::vector<std::string>;

// The first dot must not be taken as a decimal point when another follows, or 1..5 would scan as
// fractions instead of 1, ".." and 5.
TEST_F(Lexer, RangeDotsBetweenNumbers) { EXPECT_EQ(Tokens("x = 1..5"), (Strings{"y:x", "y:=", "n:1", "y:..", "n:5"})); }

TEST_F(Lexer, WithoutDecimalPointDotsJoinWords) {
    EXPECT_EQ(Tokens("a.b 1.5", 1, -1), (Strings{"y:a.b", "f:1.5000"}));
    EXPECT_EQ(Tokens("a.b"), (Strings{"y:a", "y:.", "y:b"}));
}

// 2147483647 is the largest signed 32-bit integer; one more becomes a float instead of wrapping. A
// written fraction or exponent makes a float even when the value is whole.
TEST_F(Lexer, IntegerLimitAndFloats) {
    EXPECT_EQ(Tokens("2147483647 2147483648 12.0 007 1e3"),
              (Strings{"n:2147483647", "f:2147483648.0000", "f:12.0000", "n:7", "f:1000.0000"}));
}

TEST_F(Lexer, CombinedOperators) {
    EXPECT_EQ(Tokens("a<>b"), (Strings{"y:a", "y:<>", "y:b"}));
    EXPECT_EQ(Tokens("a<>b", 0), (Strings{"y:a", "y:<", "y:>", "y:b"}));
    EXPECT_EQ(Tokens("a<=b>=c&&d"), (Strings{"y:a", "y:<=", "y:b", "y:>=", "y:c", "y:&&", "y:d"}));
}

// The final "|" comes from the comment after y: the null token arrives before the cursor is at the
// end, so it counts as a line end first.
TEST_F(Lexer, CommentAndLineEnds) { EXPECT_EQ(Tokens("-- note\nx\ny -- z"), (Strings{"|", "y:x", "|", "y:y", "|"})); }

TEST_F(Lexer, ContinuationJoinsLines) {
    std::string text = "ab\\\ncd";
    TextCursor cursor;
    std::string parlo = ScriptEngine::ParloText(text);
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()),
                           static_cast<int32_t>(parlo.size()));
    LexerSettings lex = LexerSettingsOf(t.ctx);
    lex.continuation = '\\';
    ScriptValue v;
    ReadToken(lex, &cursor, 1, &v);
    ASSERT_EQ(v.type, uint32_t{kValueSymbol});
    // Equal spellings intern to the same number, so this fails if the word was split at the line
    // end.
    EXPECT_EQ(ValueInt(v), InternCName("abcd"));
    EXPECT_EQ(cursor.line, 1);
}

TEST_F(Lexer, SeekToLineRewinds) {
    std::string parlo = ScriptEngine::ParloText("l0\nl1\nl2\nl3\nl4");
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(parlo.data()),
                           static_cast<int32_t>(parlo.size()));
    LexerSettings lex = LexerSettingsOf(t.ctx);
    // Starting at -1 shows that the seek really wrote both results.
    int32_t start = -1, end = -1;
    SeekCursorToLine(lex, &cursor, 3, &start, &end);
    EXPECT_EQ(start, 9);
    EXPECT_EQ(end, 12);
    // The same cursor now has to go backwards; a negative line then gives the empty range 0 to 0.
    SeekCursorToLine(lex, &cursor, 0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    SeekCursorToLine(lex, &cursor, -1, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
}

TEST_F(Lexer, ValueToSymbolTakesFirstWord) {
    ScriptValue v;
    ASSERT_TRUE(MakeStringValue(&t.ctx->values, "  hello world", 13, &v));
    ASSERT_EQ(ValueToSymbolInPlace(&t.ctx->values, &v), 1);
    EXPECT_EQ(v.type, uint32_t{kValueSymbol});
    EXPECT_EQ(ValueInt(v), InternCName("hello"));
}

TEST_F(Lexer, UnterminatedStringIsErrorThirtyUnlessHidden) {
    KvlHandle script = nullptr;
    EXPECT_EQ(t.Compile("on main\n  put \"a\nb\"\nend", &script), 30);
    t.compileReports.clear();
    EXPECT_EQ(t.Compile("on main\n  put \"a\nb\"\nend", &script, kScriptMovie | kScriptHidden), 0);
    ASSERT_TRUE(t.Run(script, "main"));
    ASSERT_EQ(t.lines.size(), 2u); // the printed string holds the CR
}

TEST(TokenizerExport, PushBackRefusesAFourthToken) {
    // The exports take the cursor as an opaque record, so the caller supplies aligned bytes of its
    // size.
    alignas(16) unsigned char record[sizeof(TextCursor)];
    ASSERT_EQ(ApiTokenReaderOnBuffer(record, "abc", 3), 1);
    SnvWord token[2] = {kValueInteger, 5};
    EXPECT_EQ(ApiPushBackToken(nullptr, record, token), 1);
    EXPECT_EQ(ApiPushBackToken(nullptr, record, token), 1);
    EXPECT_EQ(ApiPushBackToken(nullptr, record, token), 1);
    EXPECT_EQ(ApiPushBackToken(nullptr, record, token), 0);
    EXPECT_EQ(reinterpret_cast<TextCursor *>(record)->pushedCount, 3);
    EXPECT_EQ(ApiTokenReaderAtEnd(nullptr, record), 0);
    // Setting the record up again must also drop the three pushed tokens, or it would not be at
    // its end.
    ASSERT_EQ(ApiTokenReaderOnBuffer(record, "", 0), 1);
    EXPECT_EQ(ApiTokenReaderAtEnd(nullptr, record), 1);
    // A damaged record is refused, not read.
    reinterpret_cast<TextCursor *>(record)->pushedCount = 9;
    EXPECT_EQ(ApiPushBackToken(nullptr, record, token), 0);
    EXPECT_EQ(ApiReadToken(nullptr, record, nullptr, 0, nullptr), 0);
}

} // namespace
