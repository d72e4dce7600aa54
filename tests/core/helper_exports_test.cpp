// The small exported helpers: counted-string numbers, the beep and its
// wait, string comparison on copies, the context stack for Annexes, the
// symbol comparison, and the stage-context flags.
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/base/context.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/script_session.h"

#include "movie_fixture.h"
#include "platform/clock.h"

namespace {

// Looks a function up by ordinal and casts it to the type the caller names. The compiler cannot
// check that the ordinal belongs to that function, so the two must be changed together.
template <typename T> T Export(uint32_t ordinal) {
    T f = reinterpret_cast<T>(SnvProcByOrdinal(ordinal));
    EXPECT_NE(f, nullptr) << ordinal;
    return f;
}

// The first byte holds the length and the characters follow it, so {2, '4', '2', '7'} reads as
// "42".
std::string Counted(const uint8_t *c) { return std::string(reinterpret_cast<const char *>(c + 1), c[0]); }

TEST(HelperExports, NumbersToAndFromCountedStrings) {
    auto toText = Export<decltype(&NumberToCountedString)>(951);
    auto parse = Export<decltype(&ParseCountedNumber)>(950);
    uint8_t buffer[16];
    // The smallest value is written as a subtraction because 2147483648 does not fit a 32-bit int,
    // even with a minus sign before it.
    const int32_t values[] = {-12, 0, 7, 2147483647, -2147483647 - 1};
    const char *texts[] = {"-12", "0", "7", "2147483647", "-2147483648"};
    for (size_t i = 0; i < std::size(values); ++i) {
        // The nonzero fill makes the NUL check below meaningful: for "-12" the byte at index 4 is
        // 0 only if the call wrote it.
        std::memset(buffer, 0xEE, sizeof buffer);
        toText(values[i], buffer);
        EXPECT_EQ(Counted(buffer), texts[i]);
        EXPECT_EQ(buffer[buffer[0] + 1], 0) << "a NUL follows the characters";
        // 99 is none of the values, so a match proves that the parse stored its result.
        int32_t out = 99;
        EXPECT_EQ(parse(buffer, &out), values[i]);
        EXPECT_EQ(out, values[i]);
    }
    // The parse stops at the counted length and at the first non-digit.
    const uint8_t cut[] = {2, '4', '2', '7'};
    EXPECT_EQ(parse(cut, nullptr), 42);
    // The space is skipped, the sign is taken, and the parse ends at 'x' without reaching the 9.
    const uint8_t word[] = {5, ' ', '-', '3', 'x', '9'};
    EXPECT_EQ(parse(word, nullptr), -3);
    uint8_t toNul[300] = {255, '1', '2', '3', 0};
    EXPECT_EQ(parse(toNul, nullptr), 123) << "a length of 255 runs to the NUL";
}

TEST(HelperExports, BeepAndWaitWaitsOneSixthOfASecond) {
    // On the test clock one sixth of a second is 1000 / 6 = 166.7 ms, rounded up to 167, so the
    // wait ends at 5167.
    KvlTestClockOn(5000);
    int32_t beeps = SystemBeepCount();
    Export<decltype(&BeepAndWait)>(965)();
    EXPECT_EQ(SystemBeepCount(), beeps + 1);
    EXPECT_EQ(KvlMilliseconds(), 5167u);
    KvlTestClockOff();
}

TEST(HelperExports, StringComparisonsLeaveTheCallersTextsAlone) {
    auto equal = Export<decltype(&StringsEqual)>(966);
    auto compare = Export<decltype(&CompareSubstrings)>(967);
    // Case is ignored and only the given lengths count: "Help" and "help" match on their first 3
    // characters. A null text of length 0 equals an empty one, while a negative length gives 0.
    EXPECT_EQ(equal("Hello", 5, "hello", 5), 1);
    EXPECT_EQ(equal("Hello", 5, "hello!", 6), 0);
    EXPECT_EQ(equal("Help", 3, "help", 3), 1);
    EXPECT_EQ(equal(nullptr, 0, "", 0), 1);
    EXPECT_EQ(equal("a", -1, "a", 1), 0);
    // Writable arrays, so that folding the case in place would show in the checks at the end.
    char a[] = "apple pie", b[] = "APPLE tart";
    EXPECT_EQ(compare(a, b, 5, 5), 0);
    EXPECT_EQ(compare(a, b, 6, 7), -1) << "\"apple \" sorts before \"APPLE t\"";
    EXPECT_EQ(compare(b, a, 7, 6), 1);
    EXPECT_STREQ(a, "apple pie") << "the texts are never written";
    EXPECT_STREQ(b, "APPLE tart");
}

TEST(HelperExports, ContextFramesPushAndPopInOrder) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // The frames belong to the caller. ContextTop gives back the address of the pushed frame
    // itself, so a frame has to outlive its push until it is popped.
    SnvContextFrame outer{}, inner{};
    ContextFrame *before = ContextTop();
    Export<decltype(&ApiPushMovieContext)>(552)(&outer, s.movie);
    EXPECT_EQ(ContextTop(), reinterpret_cast<ContextFrame *>(&outer));
    EXPECT_EQ(ContextTop()->value, reinterpret_cast<uintptr_t>(s.record->player));
    Export<decltype(&ApiPushEmptyContext)>(563)(&inner);
    // The frame is an array of words to callers, so the byte offset of kind is divided by the word
    // size to find its index.
    EXPECT_EQ(inner.word[offsetof(ContextFrame, kind) / sizeof(SnvWord)], static_cast<uintptr_t>(kContextBarrier));
    EXPECT_EQ(ContextTop(), nullptr) << "the empty frame hides the movie's";
    // Pops run in the reverse order of the pushes, each naming its own frame.
    Export<decltype(&ApiPopContext)>(564)(&inner);
    Export<decltype(&ApiPopContext)>(553)(&outer);
    EXPECT_EQ(ContextTop(), before);
}

TEST(HelperExports, TextsReadAsTheSameSymbol) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    auto same = Export<decltype(&ApiSameSymbolText)>(905);
    EXPECT_EQ(same(s.stage, "mouseUp", "MOUSEUP"), 1);
    EXPECT_EQ(same(s.stage, "mouseUp", "mouseDn"), 0);
    // A matching prefix is not enough; the whole names must agree, apart from case.
    EXPECT_EQ(same(s.stage, "mouse", "mouseUp"), 0);
    EXPECT_EQ(same(s.stage, "1abc", "1abc"), 0) << "not a name";
    EXPECT_EQ(same(nullptr, "a", "a"), 0);
}

TEST(HelperExports, StageFlags) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.stage->editEnabled, 1);
    Export<decltype(&SetStageEditEnabled)>(168)(s.stage, 0);
    EXPECT_EQ(s.stage->editEnabled, 0);
    // Any nonzero argument is stored as 1, not as given.
    Export<decltype(&SetStageEditEnabled)>(168)(s.stage, 5);
    EXPECT_EQ(s.stage->editEnabled, 1);
    ASSERT_NE(s.stage->scriptSession, nullptr);
    // Cleared first, so that the 1 read afterwards must come from the call.
    s.stage->scriptSession->idleFlag = 0;
    Export<decltype(&ApiMarkScriptSession)>(4104)(s.stage);
    EXPECT_EQ(s.stage->scriptSession->idleFlag, 1);
    int32_t blank = Export<decltype(&ApiScriptBlankChar)>(4101)();
    EXPECT_TRUE(blank == 172 || blank == 194);
    EXPECT_EQ(SnvProcByOrdinal(4103), SnvProcByOrdinal(801)) << "both reach the pause bookkeeping";
}

} // namespace
