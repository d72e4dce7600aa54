// Libraries opened on first use: a set loads all its functions or none, is
// tried once, and a failure names the library and the reason.
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <sndfile.h>
#include <string>

#include "library_sonames.h"
#include "platform/lazy_library.h"

namespace {

// This program does not link libsndfile: the engine opens it itself.
struct Table {
    decltype(&::sf_version_string) version;
    decltype(&::sf_close) close;
};

struct Case {
    const char *name;
    const char *soname;
    const char *secondFunction;
    bool loads;
    const char *whyStartsWith; // "" when it loads
    const char *whyContains;
};

const Case kCases[] = {
    {"Loads", SNV_SONAME_SNDFILE, "sf_close", true, "", ""},
    {"MissingLibrary", "libsnv-no-such-library.so.1", "sf_close", false,
     "libsnv-no-such-library.so.1: ", "No such file"},
    {"MissingFunction", SNV_SONAME_SNDFILE, "sf_no_such_function", false, SNV_SONAME_SNDFILE ": ",
     "has no function sf_no_such_function"},
    {"NoSoname", "", "sf_close", false, ": ", "no soname"},
};

class LazyLibrary : public testing::TestWithParam<Case> {};

TEST_P(LazyLibrary, LoadsAllOrNoneAndSaysWhy) {
    const Case &c = GetParam();
    const char *sonames[] = {c.soname};
    const KvlLazyFunction functions[] = {{0, "sf_version_string", offsetof(Table, version)},
                                         {0, c.secondFunction, offsetof(Table, close)}};
    Table table{};
    KvlLazySet set = {sonames, 1, functions, std::size(functions), &table, 0, {}};
    EXPECT_EQ(KvlLazySetLoad(&set), c.loads);
    EXPECT_EQ(set.state, c.loads ? 1 : -1);
    std::string why = KvlLazySetWhy(&set);
    EXPECT_EQ(why.rfind(c.whyStartsWith, 0), 0u) << why;
    EXPECT_NE(why.find(c.whyContains), std::string::npos) << why;
    if (c.loads) {
        ASSERT_NE(table.version, nullptr);
        EXPECT_EQ(std::strncmp(table.version(), "libsndfile", 10), 0);
        EXPECT_NE(table.close, nullptr);
    } else {
        // Nothing half-loaded: the function that was found is not left in the table.
        EXPECT_EQ(table.version, nullptr);
        EXPECT_EQ(table.close, nullptr);
    }
    // Tried once: a second call answers the same without trying again.
    set.sonames = nullptr;
    EXPECT_EQ(KvlLazySetLoad(&set), c.loads);
    EXPECT_EQ(std::string(KvlLazySetWhy(&set)), why);
}

INSTANTIATE_TEST_SUITE_P(Cases, LazyLibrary, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
