/*
 * Checks the text formatter, case-blind comparison, built-in resources and file specifications.
 * Formatting, string loading and path building work in bounded storage, so the tests look at what
 * happens when the result does not fit as well as when it does. Resource lookups are also made
 * from several threads at once. The exchange test works on real files in the temporary directory
 * and deletes them itself.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace {

TEST(Text, FormatConversions) {
    // The args member only refers to an array of arguments. Those arrays live as long as rows
    // because the table is initialised in place with braces; a Row copied out of it would not keep
    // them alive.
    struct Row {
        const char *format;
        std::initializer_list<KvlFormatArg> args;
        const char *expected;
    };
    const Row rows[] = {
        {"%d and %ld", {-5, 70000}, "-5 and 70000"},
        {"%04lx|%x|%X", {0x1F, 255, 255}, "001f|ff|FF"},
        {"%u", {-1}, "4294967295"},
        {"[%4s]", {"ab"}, "[  ab]"},
        {"[%-6s]", {"ab"}, "[ab    ]"},
        {"%s%%", {"100"}, "100%"},
        {"%c%c", {'o', 'k'}, "ok"},
        {"%d %s", {"text", 3}, "0 "}, // mismatched kinds read as 0 and ""
        {"%d %d %s", {}, "0 0 "},     // missing arguments
        {"end %", {}, "end %"},
        {"%q", {1}, "%q"},
    };
    for (const Row &r : rows) {
        char out[64];
        KvlFormat(out, sizeof out, r.format, r.args);
        EXPECT_STREQ(out, r.expected) << r.format;
    }
    char small[5];
    // Four characters and the terminator fill the 5 bytes. The return value is the length stored,
    // 4, and not the 8 the full text would need, as snprintf would give.
    EXPECT_EQ(KvlFormat(small, sizeof small, "%s", {"abcdefgh"}), 4u);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(KvlFormat(nullptr, 0, "%s", {"x"}), 0u);
}

TEST(Text, CaseFoldingOfCodePage1252) {
    EXPECT_EQ(KvlCompareNoCaseC("Hello", "hELLO"), 0);
    EXPECT_EQ(KvlCompareNoCaseC("\xC9t\xE9", "\xE9T\xC9"), 0); // accented E
    // This pair lies 0x10 apart, not the 0x20 that separates the accented letters above, so
    // folding by one fixed offset would miss it.
    EXPECT_EQ(KvlCompareNoCaseC("\x8A", "\x9A"), 0);
    // These two are 0x20 apart and sit among the accented letters, so a plain range test would
    // wrongly fold them together.
    EXPECT_NE(KvlCompareNoCaseC("\xD7", "\xF7"), 0) << "multiplication and division signs are not letters";
    EXPECT_LT(KvlCompareNoCaseC("abc", "abd"), 0);
    EXPECT_LT(KvlCompareNoCaseC("ab", "abc"), 0);
    EXPECT_GT(KvlCompareNoCaseC("b", "A"), 0);
    // Subtracting 0x20 would give 0xDF, a different letter; the capital of 0xFF is outside that
    // block.
    EXPECT_EQ(KvlUpperChar(0xFF), 0x9F);
}

TEST(Resources, StringsAreExactAndMissingOnesEmpty) {
    EXPECT_STREQ(KvlStringResource(65414), "Out of memory, even after purging all purgeable castmembers.");
    EXPECT_STREQ(KvlStringResource(4001), "annexes");
    EXPECT_EQ(KvlStringResource(9), nullptr);
    char buf[8];
    // Seven characters plus the terminator fill the 8-byte buffer, so the text is cut after "Out
    // of" and its space.
    EXPECT_EQ(KvlLoadString(65414, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "Out of ");
    EXPECT_EQ(KvlLoadString(9, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    size_t n = 0;
    EXPECT_NE(KvlDataResource(10, &n), nullptr);
    EXPECT_EQ(n, 56u * 8u) << "56 fill patterns of 8 bytes";
}

// Data resources are decoded on their first request: threads that ask for
// the same one at once all get the one decoded copy, and later requests the
// same bytes at the same address.
TEST(Resources, DataDecodedOnceWhoeverAsksFirst) {
    // Id 9 has no resource and stands for the missing case; the others must be found.
    const uint32_t ids[] = {31, 10, 504, 9};
    struct Answer {
        const uint8_t *bytes = nullptr;
        size_t size = 0;
    };
    // Sized before the threads start, so the vectors never reallocate and each thread writes only
    // to its own row without a lock.
    std::vector<std::vector<Answer>> answers(4, std::vector<Answer>(std::size(ids)));
    std::vector<std::thread> threads;
    for (auto &mine : answers)
        threads.emplace_back([&ids, &mine] {
            for (size_t i = 0; i < std::size(ids); ++i) mine[i].bytes = KvlDataResource(ids[i], &mine[i].size);
        });
    // The answers may be read only after every thread has been joined.
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < std::size(ids); ++i) {
        // Starts at a value other than 0 to prove that a missing resource sets the size to 0 and
        // does not leave it alone.
        size_t size = 7;
        const uint8_t *bytes = KvlDataResource(ids[i], &size);
        for (const auto &mine : answers) {
            EXPECT_EQ(mine[i].bytes, bytes) << ids[i];
            EXPECT_EQ(mine[i].size, size) << ids[i];
        }
        if (ids[i] == 9) {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_NE(bytes, nullptr) << ids[i];
        }
    }
    // The first fill pattern is solid, the second empty.
    const uint8_t *patterns = KvlDataResource(10, nullptr);
    ASSERT_NE(patterns, nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(patterns[i], 0xFF);
        EXPECT_EQ(patterns[8 + i], 0x00);
    }
}

TEST(FileSpecs, FolderAndNameOperations) {
    FileSpec s;
    ASSERT_TRUE(KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, "/a/b/movie.dir"));
    EXPECT_STREQ(KvlFileSpecName(&s), "movie.dir");
    ASSERT_TRUE(KvlFileSpecFolderOf(&s));
    EXPECT_STREQ(s.path, "/a/b");
    ASSERT_TRUE(KvlFileSpecAppendName(&s, "annexes"));
    EXPECT_STREQ(s.path, "/a/b/annexes");
    // An appended name must be a single real component. Anything that climbs, stays in place,
    // holds a separator or is empty is refused, and the check after the loop shows the path was
    // left as it was.
    for (const char *bad : {"..", ".", "x/y", "", "../../etc"}) EXPECT_FALSE(KvlFileSpecAppendName(&s, bad)) << bad;
    EXPECT_STREQ(s.path, "/a/b/annexes");
    ASSERT_TRUE(KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, "/top"));
    ASSERT_TRUE(KvlFileSpecFolderOf(&s));
    // The parent of a top-level entry is the root, not an empty path, and appending to the root
    // must not double the slash.
    EXPECT_STREQ(s.path, "/");
    ASSERT_TRUE(KvlFileSpecAppendName(&s, "x"));
    EXPECT_STREQ(s.path, "/x");
    // 278 characters fit on their own, but a separator and "more" would make 283.
    std::string near(278, 'n');
    ASSERT_TRUE(KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, near.c_str()));
    EXPECT_FALSE(KvlFileSpecAppendName(&s, "more")) << "a path that would not fit is refused";
    FileSpec a, b;
    KvlFileSpecSet(&a, SNV_LOCATION_LOCAL, "/p");
    KvlFileSpecSet(&b, SNV_LOCATION_NETWORK, "/p");
    EXPECT_FALSE(KvlFileSpecEqual(&a, &b));
    // Only the kind changes here, which shows that equality compares the location kind as well as
    // the path.
    b.kind = SNV_LOCATION_LOCAL;
    EXPECT_TRUE(KvlFileSpecEqual(&a, &b));
}

TEST(FileSpecs, ExchangeSwapsContents) {
    std::string dir = testing::TempDir();
    FileSpec a, b;
    KvlFileSpecSet(&a, SNV_LOCATION_LOCAL, (dir + "snv_x_a").c_str());
    KvlFileSpecSet(&b, SNV_LOCATION_LOCAL, (dir + "snv_x_b").c_str());
    // The two texts differ in length, 5 and 7 bytes, so the file sizes alone show whether the
    // contents were swapped.
    FILE *f = std::fopen(a.path, "wb");
    std::fputs("first", f);
    std::fclose(f);
    f = std::fopen(b.path, "wb");
    std::fputs("second!", f);
    std::fclose(f);
    EXPECT_EQ(KvlFileExchange(&a, &b), 0);
    EXPECT_EQ(KvlFileSize(&a), 7);
    EXPECT_EQ(KvlFileSize(&b), 5);
    KvlFileDelete(&b);
    EXPECT_EQ(KvlFileExchange(&a, &b), kKvlFileNotFound);
    EXPECT_EQ(KvlFileSize(&a), 7) << "a failed exchange changes nothing";
    KvlFileDelete(&a);
}

} // namespace
