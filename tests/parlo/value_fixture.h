// A value engine with one context, the seeded symbol table and a message
// window that records its lines, for the value-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parlo/engine/formatter.h"
#include "parlo/values/context.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "platform/memory.h"

struct PieceLog {
    std::vector<std::string> pieces;
    std::string Text() const {
        std::string all;
        for (const auto &p : pieces) all += p;
        return all;
    }
};

inline int LogSink(void *arg, const uint8_t *piece) {
    auto *log = static_cast<PieceLog *>(arg);
    log->pieces.emplace_back(reinterpret_cast<const char *>(piece + 1), PascalLength(piece));
    return 1;
}

inline std::string PascalText(const uint8_t *p) {
    return std::string(reinterpret_cast<const char *>(p + 1), PascalLength(p));
}

class ValueTest : public ::testing::Test {
protected:
    ValueEngine engine;
    ValueContext ctx;
    PieceLog window;
    size_t blocksBefore = 0;

    void SetUp() override {
        ASSERT_EQ(InternBuiltinNames(), 1);
        blocksBefore = KvlBlocksInUse();
        ASSERT_EQ(ValueEngineInit(&engine), 1);
        ASSERT_EQ(ValueContextInit(&ctx, &engine, 4000), 1);
        SetMessageWindowSink(&engine, LogSink, &window);
    }
    void TearDown() override {
        KvlSetAllocFailAt(0);
        ValueContextRelease(&ctx);
        ValueEngineShutdown(&engine);
        // Every block the test made is gone again.
        EXPECT_EQ(KvlBlocksInUse(), blocksBefore);
    }

    std::string Print(const ScriptValue &v) {
        PascalBuffer buffer;
        PrintValueToBuffer(&ctx, &v, buffer);
        return PascalText(buffer);
    }
    ScriptValue Str(const std::string &s) {
        ScriptValue v;
        EXPECT_EQ(MakeStringValue(&ctx, s.data(), s.size(), &v), 1);
        return v;
    }
    ScriptValue Flt(double d) {
        ScriptValue v;
        MakeFloatValue(&ctx, d, &v);
        return v;
    }
    // Sets up a call: the values become the arguments and the accumulator the count word.
    void PushArgs(std::initializer_list<ScriptValue> args, bool functionForm) {
        for (const ScriptValue &a : args) ASSERT_EQ(PushValue(&ctx, a), 1);
        uint32_t word = static_cast<uint32_t>(args.size()) | (functionForm ? 0x80000000u : 0);
        ASSERT_EQ(PushValue(&ctx, MakeValue(kValueInteger, word)), 1);
    }
    void ClearError() {
        ReleaseAndClearValue(&ctx, &ctx.errorValue);
        ctx.errorNumber = 0;
        ctx.state = 0;
    }
};
