// The table of compile errors against the texts the compiler shows them
// with: every row's number has its text as string resource 2600 + n, every
// compile error text of the string table has its row, and no number or name
// is in the table twice.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "parlo/engine/compile_errors.h"
#include "parlo/engine/compiler.h"

#include "platform/resources.h"

namespace {

struct ErrorRow {
    int32_t number;
    const char *name;
    const char *text;
};
const ErrorRow kRows[] = {
#define X(number, name, text) {number, #name, text},
    PARLO_COMPILE_ERRORS(X)
#undef X
};

TEST(CompileErrors, EachNumberShowsItsText) {
    std::set<std::string> names;
    std::map<int32_t, const char *> numbers;
    for (const ErrorRow &row : kRows) {
        EXPECT_EQ(std::string(CompileErrorText(row.number)), row.text) << row.name;
        EXPECT_TRUE(numbers.emplace(row.number, row.name).second) << row.number;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // The other way round: a text the string table gives a compile error
    // number is in the table.
    for (int32_t n = 1; n < 100; ++n) {
        if (KvlStringResource(static_cast<uint32_t>(2600 + n)) != nullptr) {
            EXPECT_EQ(numbers.count(n), 1u) << n;
        }
    }
}

} // namespace
