// The debugger exports through the ordinal table: refusals of what a host
// can get wrong, and a breakpoint set and cleared on a movie's script.
#include <gtest/gtest.h>
#include <string>

#include "parlo/engine/compiler.h"
#include "parlo/values/symbols.h"

#include "play_fixture.h"

namespace {

// A null stage is refused with 0. The forged handle is a real block of 64 zero bytes that no
// compile produced, so it must be refused by what the engine knows of it, not by a null check. The
// last call shows success with nothing running: count goes from -1 to 0.
TEST(DebugExports, RefuseWhatTheEngineDoesNotHold) {
    int32_t count = -1, saved = 0;
    uint8_t name[256] = {0};
    EXPECT_EQ(Ordinal<decltype(&ApiCountFrames)>(900)(nullptr, &count), 0);
    EXPECT_EQ(Ordinal<decltype(&ApiSetScriptDebugging)>(901)(nullptr, 1), 0);
    EXPECT_EQ(Ordinal<decltype(&ApiGetFrameHandlerName)>(898)(nullptr, 0, name, nullptr), 0);
    MovieSession m;
    ASSERT_TRUE(m.Open());
    KvlHandle forged = KvlNewHandleClear(64);
    EXPECT_EQ(Ordinal<decltype(&ApiSetLineFirstByte)>(896)(m.stage, forged, 1, 0, &saved), 0);
    EXPECT_EQ(Ordinal<decltype(&ApiNextLineStart)>(895)(m.stage, forged, 0), -1);
    KvlDisposeHandle(forged);
    EXPECT_EQ(Ordinal<decltype(&ApiCountFrames)>(900)(m.stage, &count), 1);
    EXPECT_EQ(count, 0);
}

TEST(DebugExports, BreakpointOnAMoviesScript) {
    MovieSession m;
    ASSERT_TRUE(m.Open());
    ExecContext *ctx = m.stage->holder.context;
    // Script lines end in a carriage return, so this text has four lines.
    std::string text = "on main\r  put 1\r  put 2\rend";
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()));
    SetCurrentContextSlot(ctx, 0);
    KvlHandle script = nullptr;
    ASSERT_EQ(CompileScript(ctx, &cursor, kKwOn, kScriptMovie, 0, 1, &script), 0);
    EXPECT_EQ(Ordinal<decltype(&ApiNextLineStart)>(895)(m.stage, script, 2), 2);
    int32_t saved = -1;
    // Setting stores a byte in saved, which starts at -1 so that the write shows. The same
    // variable is passed again when the breakpoint is cleared, so it must be kept in between.
    ASSERT_EQ(Ordinal<decltype(&ApiSetLineFirstByte)>(896)(m.stage, script, 1, 2, &saved), 1);
    EXPECT_GE(saved, 0);
    uint8_t name[256] = {0};
    int32_t offset = -1;
    ASSERT_EQ(Ordinal<decltype(&ApiHandlerNameAtLine)>(897)(m.stage, script, 2, name, &offset), 1);
    // The name comes back with its length in the first byte: 4, then the letters of main.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), name[0]), "main");
    EXPECT_EQ(offset, 1);
    ASSERT_EQ(Ordinal<decltype(&ApiSetLineFirstByte)>(896)(m.stage, script, 0, 2, &saved), 1);
    EXPECT_EQ(Ordinal<decltype(&ApiSetScriptDebugging)>(901)(m.stage, 1), 1);
    EXPECT_NE(ctx->lineHook, nullptr);
    EXPECT_EQ(Ordinal<decltype(&ApiSetScriptDebugging)>(901)(m.stage, 0), 1);
    EXPECT_EQ(ctx->lineHook, nullptr);
}

} // namespace
