// The player's text edge: UTF-8 in and out of code page 1252, the locale's
// say, and the reading of script files.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/charset.h"

namespace {

// Feeds text through the conversion between UTF-8 and code page 1252, the choice of a charset by
// option name or by locale, and the reading of script files. The inward direction runs as one test
// per table row, where a refusal must give both its reason and the line it happened on. The
// outward direction is checked mainly by converting back, so it relies on the inward one. The
// script tests add the layer above: real files in a temporary directory, the byte order mark, and
// reasons that start with the file's path.
struct InwardCase {
    const char *name;
    std::string in;
    std::string out; // the platform bytes; empty when the text is refused
    // Null marks a row that must convert. The test branches on this field, not on an empty out.
    const char *why; // the reason of a refusal
    // Counted from 1 and compared only for a refusal, so rows that convert leave it 0.
    size_t line;
};

// E2 82 AC is U+20AC, the euro, which becomes 0x80; U+0080 therefore has no byte left and is
// refused, while U+0081 keeps 0x81. A malformed sequence is reported by its first byte, so the
// overlong E0 80 AF names 0xE0. The last row splits its literal because \xC3A would be read as a
// single hex escape.
const InwardCase kInward[] = {
    {"Ascii", "put 1 + 2", "put 1 + 2", nullptr, 0},
    {"LatinSmallEAcute", "caf\xC3\xA9", "caf\xE9", nullptr, 0},
    {"EuroSign", "\xE2\x82\xAC", "\x80", nullptr, 0},
    {"CapitalYDiaeresis", "\xC5\xB8", "\x9F", nullptr, 0},
    {"FreeByteControl", "\xC2\x81", "\x81", nullptr, 0},
    {"NoBreakSpaceAndYDiaeresis", "\xC2\xA0\xC3\xBF", "\xA0\xFF", nullptr, 0},
    {"ControlThatTheEuroTookIsRefused", "\xC2\x80", "", "U+0080 has no place in code page 1252", 1},
    {"HanCharacter", "put \"\xE4\xB8\xAD\"", "", "U+4E2D has no place in code page 1252", 1},
    {"FourByteCharacter", "\xF0\x9F\x98\x80", "", "U+1F600 has no place in code page 1252", 1},
    {"RefusalNamesItsLine", "a\nb\n\xE4\xB8\xAD", "", "U+4E2D has no place in code page 1252", 3},
    {"StrayContinuation", "a\x80", "", "byte 0x80 is not UTF-8", 1},
    {"CodePageByteIsNotUtf8", "caf\xE9\n", "", "byte 0xE9 is not UTF-8", 1},
    {"OverlongTwoBytes", "\xC0\xAF", "", "byte 0xC0 is not UTF-8", 1},
    {"OverlongThreeBytes", "\xE0\x80\xAF", "", "byte 0xE0 is not UTF-8", 1},
    {"Surrogate", "\xED\xA0\x80", "", "byte 0xED is not UTF-8", 1},
    {"PastTheLastCharacter", "\xF4\x90\x80\x80", "", "byte 0xF4 is not UTF-8", 1},
    {"FiveByteLead", "\xF8\x88\x80\x80\x80", "", "byte 0xF8 is not UTF-8", 1},
    {"CutAtTheEnd", "x\ncaf\xC3", "", "byte 0xC3 is not UTF-8", 2},
    {"BadContinuation",
     "\xC3"
     "A",
     "", "byte 0xC3 is not UTF-8", 1},
};

class Inward : public ::testing::TestWithParam<InwardCase> {};

TEST_P(Inward, ConvertsOrSaysWhy) {
    const InwardCase &row = GetParam();
    std::string out, why;
    size_t line = 0;
    bool ok = Utf8ToPlatform(row.in, &out, &why, &line);
    if (row.why == nullptr) {
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(out, row.out);
    } else {
        ASSERT_FALSE(ok);
        EXPECT_EQ(why, row.why);
        EXPECT_EQ(line, row.line);
    }
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique, so a
// new row's name must have no spaces.
INSTANTIATE_TEST_SUITE_P(Table, Inward, ::testing::ValuesIn(kInward),
                         [](const ::testing::TestParamInfo<InwardCase> &info) { return std::string(info.param.name); });

// Covers the bytes to which code page 1252 gives no printable character too: they must travel as
// control characters and come back unchanged.
TEST(Outward, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        // The count-and-character constructor makes a one-byte string even for b = 0, where a C
        // string would be empty.
        std::string platform(1, static_cast<char>(b)), back, why;
        size_t line = 0;
        std::string utf8 = PlatformToUtf8(platform);
        ASSERT_TRUE(Utf8ToPlatform(utf8, &back, &why, &line)) << b << ": " << why;
        EXPECT_EQ(back, platform) << b;
    }
    // A round trip alone would also pass if both directions shared the same wrong table, so fixed
    // values pin it: 0x80 gives U+20AC and 0x99 gives U+2122.
    EXPECT_EQ(PlatformToUtf8("caf\xE9 \x80 \x99"), "caf\xC3\xA9 \xE2\x82\xAC \xE2\x84\xA2");
}

// Under kNative nothing is decoded, so a character outside code page 1252 and the byte 0xFF, which
// UTF-8 never contains, both pass.
TEST(Outward, NativeKeepsTheBytes) {
    std::string out, why;
    size_t line = 0;
    EXPECT_EQ(OutwardText("caf\xE9", HostCharset::kNative), "caf\xE9");
    ASSERT_TRUE(InwardText("\xE4\xB8\xAD\xFF", HostCharset::kNative, &out, &why, &line));
    EXPECT_EQ(out, "\xE4\xB8\xAD\xFF");
}

TEST(CharsetNames, AcceptOnlyTheTwoSets) {
    struct Row {
        const char *name;
        bool ok;
        HostCharset charset;
    } rows[] = {
        {"native", true, HostCharset::kNative},
        {"utf-8", true, HostCharset::kUtf8},
        {"UTF-8", true, HostCharset::kUtf8},
        {"utf8", true, HostCharset::kUtf8},
        {"latin1", false, {}},
        {"", false, {}},
        {"xutf8", false, {}},
        {"utf-16", false, {}},
        {"Native", false, {}},
    };
    for (const Row &row : rows) {
        // Starts from the charset the row does not expect, so a call that returns true without
        // storing its result fails.
        HostCharset charset = row.charset == HostCharset::kNative ? HostCharset::kUtf8 : HostCharset::kNative;
        EXPECT_EQ(CharsetFromName(row.name, &charset), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(charset, row.charset) << row.name;
        }
    }
}

// The first variable that is set and not empty decides: LC_ALL, then LC_CTYPE, then LANG. With
// LC_ALL "" and LC_CTYPE "C.UTF-8" the answer is UTF-8, although LANG says "C".
TEST(CharsetFromLocale, FollowsTheVariablesInTheirOrder) {
    struct Row {
        const char *lcAll, *lcCtype, *lang;
        HostCharset want;
    } rows[] = {
        {"C.UTF-8", nullptr, nullptr, HostCharset::kUtf8},
        {"C", nullptr, "C.UTF-8", HostCharset::kNative},
        {nullptr, nullptr, "C.UTF-8", HostCharset::kUtf8},
        {nullptr, "C", "C.UTF-8", HostCharset::kNative},
        {"", "C.UTF-8", "C", HostCharset::kUtf8},
        {nullptr, nullptr, nullptr, HostCharset::kNative},
        // Named but not installed: the name still says UTF-8.
        {"zz_QQ.UTF-8", nullptr, nullptr, HostCharset::kUtf8},
        {"zz_QQ.utf8@euro", nullptr, nullptr, HostCharset::kUtf8},
        {"zz_QQ.ISO-8859-1", nullptr, nullptr, HostCharset::kNative},
    };
    for (const Row &row : rows) {
        const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        const char *values[] = {row.lcAll, row.lcCtype, row.lang};
        for (int i = 0; i < 3; ++i) {
            // Unsetting matters as much as setting: otherwise a value from the previous row, or
            // from the environment the tests run in, would decide a row that has null there.
            if (values[i] != nullptr) setenv(names[i], values[i], 1);
            else unsetenv(names[i]);
        }
        EXPECT_EQ(CharsetFromLocale(), row.want)
            << (row.lcAll ? row.lcAll : "-") << " " << (row.lcCtype ? row.lcCtype : "-") << " "
            << (row.lang ? row.lang : "-");
        // A null argument only queries. The lookup must leave the process in the "C" locale it
        // started in.
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    }
}

class ScriptFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("snv-charset-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const char *name, const std::string &bytes) {
        std::string path = (dir / name).string();
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// A leading mark is dropped under UTF-8 and turns a native charset into UTF-8, but only when that
// charset came from the locale; a native charset chosen outright keeps the mark as three ordinary
// bytes.
TEST_F(ScriptFiles, ByteOrderMarkAndCharset) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Row {
        const char *name;
        std::string bytes;
        HostCharset charset;
        bool fromLocale;
        std::string text; // empty: refused
        std::string why;
    } rows[] = {
        {"MarkDroppedUnderUtf8", bom + "caf\xC3\xA9", HostCharset::kUtf8, true, "caf\xE9", ""},
        {"MarkMakesUtf8UnderANativeLocale", bom + "caf\xC3\xA9", HostCharset::kNative, true, "caf\xE9", ""},
        {"ChosenNativeKeepsEveryByte", bom + "caf\xC3\xA9", HostCharset::kNative, false, bom + "caf\xC3\xA9", ""},
        {"ChosenUtf8DropsTheMark", bom + "x", HostCharset::kUtf8, false, "x", ""},
        {"MarkOnlyAtTheStart", "x" + bom, HostCharset::kUtf8, true, "", ":1: U+FEFF has no place in code page 1252"},
        {"NativeLocaleWithoutMark", "caf\xE9", HostCharset::kNative, true, "caf\xE9", ""},
        {"RefusalNamesFileAndLine", "on a\n\xE9\n", HostCharset::kUtf8, true, "", ":2: byte 0xE9 is not UTF-8"},
    };
    for (const Row &row : rows) {
        std::string path = Write(row.name, row.bytes), text, why;
        bool ok = ReadScriptFile(path.c_str(), row.charset, row.fromLocale, &text, &why);
        if (!row.text.empty()) {
            EXPECT_TRUE(ok) << row.name << ": " << why;
            EXPECT_EQ(text, row.text) << row.name;
        } else {
            EXPECT_FALSE(ok) << row.name;
            // The rows hold only the part after the path, as the directory's name changes with
            // each process.
            EXPECT_EQ(why, path + row.why) << row.name;
        }
    }
}

TEST_F(ScriptFiles, OnlyReadableRegularFiles) {
    std::string fifo = (dir / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer appears, so the reader has to turn
    // it down without waiting, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string path, why;
    } rows[] = {
        {dir.string(), dir.string() + ": cannot read the file: it is a directory"},
        {fifo, fifo + ": cannot read the file: it is not a regular file"},
        {(dir / "none").string(), (dir / "none").string() + ": cannot read the file: No such file or directory"},
    };
    for (const Row &row : rows) {
        std::string text = "old", why;
        EXPECT_FALSE(ReadScriptFile(row.path.c_str(), HostCharset::kUtf8, true, &text, &why)) << row.path;
        EXPECT_EQ(why, row.why);
    }
    // An empty file is a success that must overwrite the old text. It stands apart from the table
    // above, where an empty text means refusal.
    std::string empty = Write("empty", ""), text = "old", why;
    EXPECT_TRUE(ReadScriptFile(empty.c_str(), HostCharset::kUtf8, true, &text, &why)) << why;
    EXPECT_EQ(text, "");
}

} // namespace
