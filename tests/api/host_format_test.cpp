// Export 212 and its va_list form: a text formatted with the movie's
// script context reaches the host's text output, each directive taking the
// argument it names.
#include <cstdarg>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

// The formatter is called both by ordinal and through its va_list form, and the calls recorded by
// the test host are then filtered down to text output, in arrival order, for comparison with the
// expected pieces.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

std::vector<std::string> Lines(const TestHost &host) {
    std::vector<std::string> out;
    for (const HostCall &c : host.calls)
        if (c.word == HR_TEXT_OUTPUT) out.push_back(c.text);
    return out;
}

// A variadic caller is needed to build a real va_list; it is started after format and ended once
// ApiFormatToHostV has returned.
int32_t Forward(EngineMovie *movie, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = ApiFormatToHostV(movie, format, args);
    va_end(args);
    return r;
}

TEST(HostFormat, DirectivesTakeTheirArgumentsAndTheTextReachesTheHost) {
    TestHost host;
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    auto format = Export<decltype(&ApiFormatToHost)>(212);
    host.Clear();
    // Length byte 3 comes first and no terminator follows, so %p has to stop by the count: it
    // yields abc, and %% then adds the percent sign.
    const uint8_t pascal[] = {3, 'a', 'b', 'c'};
    ASSERT_EQ(format(m.movie, "n=%d hex=%x s=%s p=%p%%", -7, 255, "text", pascal), 1);
    EXPECT_EQ(Lines(host), (std::vector<std::string>{"n=-7 hex=ff s=text p=abc%"}));
    host.Clear();
    ASSERT_EQ(Forward(m.movie, "%d then %d\n%s", 1, 2, "next"), 1);
    EXPECT_EQ(Lines(host), (std::vector<std::string>{"1 then 2", "\n", "next"})) << "a line end goes as its own piece";
    // A null movie or a null format answers 0, where a delivered text answers 1.
    EXPECT_EQ(format(nullptr, "x"), 0);
    EXPECT_EQ(format(m.movie, nullptr), 0);
    EXPECT_EQ(Forward(nullptr, "%d", 1), 0);
    m.Close();
}

} // namespace
