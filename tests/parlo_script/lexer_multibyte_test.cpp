// The lexer with `romanParlo` off: characters of one or two bytes, a
// two-byte character always a name character whose trail byte is never
// taken for a quote, a backslash continuation or a line end, and words stored
// with their single-byte characters folded.
#include <gtest/gtest.h>

#include "parlo/engine/builtins.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

class MultibyteLexer : public ::testing::Test {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }

    LexerSettings Settings(int32_t multibyte) {
        LexerSettings lex = LexerSettingsOf(t.ctx);
        lex.multibyte = multibyte;
        lex.continuation = '\\';
        return lex;
    }

    // Tokens as in the byte-mode lexer tests: n:<int>, s:<text>, y:<name>, | for a line end.
    std::vector<std::string> Tokens(const std::string &text, int32_t multibyte) {
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<int32_t>(text.size()));
        LexerSettings lex = Settings(multibyte);
        std::vector<std::string> out;
        for (int guard = 0; guard < 50; ++guard) {
            ScriptValue v;
            ReadToken(lex, &cursor, 1, &v);
            if (v.type == kValueNull) {
                if (TextCursorAtEnd(&cursor)) break;
                out.push_back("|");
                SkipToEndOfLine(lex, &cursor);
                continue;
            }
            if (v.type == kValueInteger) {
                out.push_back("n:" + std::to_string(ValueInt(v)));
            } else if (ValueIsString(v.type)) {
                size_t n = 0;
                const char *chars = StringValueLock(&v, &n);
                out.push_back("s:" + std::string(chars, n));
                StringValueUnlock(&v);
            } else if (v.type == kValueSymbol) {
                out.push_back("y:" + std::string(reinterpret_cast<const char *>(cursor.token + 1), cursor.token[0]));
            } else {
                out.push_back("?");
            }
            ReleaseValue(&t.ctx->values, v);
        }
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(MultibyteLexer, TokensByMode) {
    struct Row {
        const char *name;
        std::string text;
        Strings bytes, multibyte;
    };
    const Row rows[] = {
        // Two two-byte characters make one word; byte by byte they are punctuation.
        {"TwoByteWord", "\x82\xA0\x82\xA2", {"y:\x82", "y:\xA0", "y:\x82", "y:\xA2"}, {"y:\x82\xA0\x82\xA2"}},
        {"MixedWord",
         "ab\x82\xA0"
         "cd = 1",
         {"y:ab", "y:\x82", "y:\xA0", "y:cd", "y:=", "n:1"},
         {"y:ab\x82\xA0"
          "cd",
          "y:=", "n:1"}},
        // A trail byte that is a backslash does not continue the line.
        {"TrailBackslashBeforeLineEnd", "\x95\\\rx", {"y:\x95", "y:x"}, {"y:\x95\\", "|", "y:x"}},
        // Single-byte characters of a word are stored folded.
        // (Names no other test uses: the first spelling of a symbol is the process's.)
        {"FoldedLetters", "QuIrKy WoMbAt", {"y:QuIrKy", "y:WoMbAt"}, {"y:quirky", "y:wombat"}},
        // A lead byte without a trail byte is a character of its own.
        {"LeadByteBeforeLineEnd", "\x82\rz", {"y:\x82", "|", "y:z"}, {"y:\x82", "|", "y:z"}},
        {"LeadByteAtTheEnd", "a \x82", {"y:a", "y:\x82"}, {"y:a", "y:\x82"}},
        // Digits and operators between two-byte characters scan as before.
        {"NumbersBeside", "12+\x88\x9F", {"n:12", "y:+", "y:\x88", "y:\x9F"}, {"n:12", "y:+", "y:\x88\x9F"}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Tokens(row.text, 0), row.bytes) << row.name << " byte by byte";
        EXPECT_EQ(Tokens(row.text, 1), row.multibyte) << row.name << " multibyte";
    }
}

TEST_F(MultibyteLexer, StringLiteralsKeepBothBytes) {
    // The trail byte 0x5C followed by CR would be a continuation byte by byte;
    // here it belongs to its character and the CR ends the unterminated string.
    EXPECT_EQ(Tokens("\"a\x82\xA0\"", 1), (Strings{"s:a\x82\xA0"}));
    EXPECT_EQ(Tokens("\"\x95\\\"", 1), (Strings{"s:\x95\\"}));
    EXPECT_EQ(Tokens("\"\x95\\\rb\"", 0), (Strings{"s:\x95"
                                                   "b"}));
}

TEST_F(MultibyteLexer, CharacterWidthOfTheLastStep) {
    std::string text = "a\x82\xA0";
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()));
    EXPECT_EQ(ScanIdentifier(Settings(1), &cursor), 3);
    EXPECT_EQ(cursor.charWidth, 2);
    EXPECT_EQ(cursor.position, 3);
}

TEST_F(MultibyteLexer, LineOperationsStepWholeCharacters) {
    std::string text = "ab\x95\\\rcd";
    for (int32_t multibyte : {0, 1}) {
        TextCursor cursor;
        InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<int32_t>(text.size()));
        LexerSettings lex = Settings(multibyte);
        // Byte by byte the backslash and CR continue the line to the end of the text.
        EXPECT_EQ(LineEndOffset(lex, &cursor), multibyte ? 5 : 7) << multibyte;
        PascalBuffer line;
        CopyLineText(lex, &cursor, line);
        std::string copied(reinterpret_cast<const char *>(line + 1), line[0]);
        EXPECT_EQ(copied, multibyte ? std::string("ab\x95\\")
                                    : std::string("ab\x95"
                                                  "cd"))
            << multibyte;
    }
    // The trail byte is no character to match.
    std::string pair = "\x82\x5C";
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(pair.data()), 2);
    EXPECT_EQ(MatchChar(Settings(1), &cursor, 0x82), 0);
    EXPECT_EQ(MatchChar(Settings(0), &cursor, 0x82), 1);
}

TEST_F(MultibyteLexer, ModeFollowsTheRomanProperty) {
    EXPECT_EQ(t.state.romanFlag, 1); // a single-byte system starts byte by byte
    EXPECT_EQ(LexerSettingsOf(t.ctx).multibyte, 0);
    t.state.romanFlag = 0;
    EXPECT_EQ(LexerSettingsOf(t.ctx).multibyte, 1);
}

TEST_F(MultibyteLexer, ScriptsWithTwoByteNames) {
    ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    KvlHandle off = nullptr;
    ASSERT_EQ(t.Compile("on main\n  set the romanParlo to 0\nend", &off), 0) << LastRefusedScriptMessage();
    ASSERT_TRUE(t.Run(off, "main"));
    EXPECT_EQ(t.state.romanFlag, 0);
    // The variable's name ends in a trail byte 0x5C; byte by byte the text does not compile.
    const std::string script = "on run\n  \x95\\ = 5\n  put \x95\\ * 2\n  put #\x82\xA0X\nend";
    KvlHandle s = nullptr;
    ASSERT_EQ(t.Compile(script, &s), 0) << LastRefusedScriptMessage();
    ASSERT_TRUE(t.Run(s, "run"));
    EXPECT_EQ(t.lines, (std::vector<std::string>{"-- 10", "-- #\x82\xA0x"}));
    EXPECT_TRUE(t.runtimeReports.empty());
    t.state.romanFlag = 1;
    KvlHandle bytes = nullptr;
    EXPECT_NE(t.Compile(script, &bytes), 0);
}

} // namespace
