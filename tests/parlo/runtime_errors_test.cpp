// The table of runtime errors against the texts the library shows them
// with: every row's number has its text as string resource 2000 + n, and
// no number or name is in the table twice.
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "parlo/values/runtime_errors.h"

#include "platform/resources.h"

namespace {

struct ErrorRow {
    int32_t number;
    const char *name;
    const char *text;
};
const ErrorRow kRows[] = {
#define X(number, name, text) {number, #name, text},
    PARLO_RUNTIME_ERRORS(X)
#undef X
};

TEST(RuntimeErrors, EachNumberShowsItsText) {
    std::set<int32_t> numbers;
    std::set<std::string> names;
    for (const ErrorRow &row : kRows) {
        char text[300] = "";
        const size_t n = KvlLoadString(2000 + static_cast<uint32_t>(row.number), text, sizeof text);
        EXPECT_EQ(std::string(text, n), row.text) << row.name;
        EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
}

} // namespace
