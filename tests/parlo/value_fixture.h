// A value engine with one context, the seeded symbol table and a message
// window that records its lines, for the value-layer tests.
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "parlo/values/context.h"
#include "parlo/values/formatter.h"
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
    // A method call as a script makes it: retained copies of the object and
    // the arguments are pushed with a function-form count word. Answers the
    // result (owned by the caller; null when unhandled or on error) and
    // leaves the stack as it was; *error receives the runtime error, which
    // is then cleared.
    ScriptValue CallMethod(const ScriptValue &object, SymbolId message, std::initializer_list<ScriptValue> more,
                           int32_t *error = nullptr, int *handled = nullptr) {
        std::vector<ScriptValue> args{object};
        args.insert(args.end(), more.begin(), more.end());
        int32_t saved = ctx.stackTop;
        for (ScriptValue a : args) {
            RetainValue(&ctx, &a);
            EXPECT_EQ(PushValue(&ctx, a), 1);
        }
        EXPECT_EQ(PushValue(&ctx, MakeValue(kValueInteger, static_cast<uint32_t>(args.size()) | 0x80000000u)), 1);
        KvlHandle h = ValueHandle(object);
        int done = ObjectMethods(h)->callMethod(&ctx, h, message);
        ScriptValue result = NullValue();
        if (done && ctx.errorNumber == 0) {
            result = ctx.accumulator;
            ctx.accumulator = NullValue();
        }
        while (ctx.stackTop > saved) PopAccumulator(&ctx);
        if (error != nullptr) *error = ctx.errorNumber;
        if (handled != nullptr) *handled = done;
        ClearError();
        return result;
    }
    // Runs a built-in on retained copies of the arguments; answers its result.
    ScriptValue CallBuiltin(void (*builtin)(ValueContext *), std::initializer_list<ScriptValue> args,
                            int32_t *error = nullptr) {
        int32_t saved = ctx.stackTop;
        for (ScriptValue a : args) {
            RetainValue(&ctx, &a);
            EXPECT_EQ(PushValue(&ctx, a), 1);
        }
        EXPECT_EQ(PushValue(&ctx, MakeValue(kValueInteger, static_cast<uint32_t>(args.size()) | 0x80000000u)), 1);
        builtin(&ctx);
        ScriptValue result = NullValue();
        if (ctx.errorNumber == 0) {
            result = ctx.accumulator;
            ctx.accumulator = NullValue();
        }
        while (ctx.stackTop > saved) PopAccumulator(&ctx);
        if (error != nullptr) *error = ctx.errorNumber;
        ClearError();
        return result;
    }
    // Prints a value and releases it.
    std::string Consume(const ScriptValue &v) {
        std::string text = Print(v);
        ReleaseValue(&ctx, v);
        return text;
    }
    void ClearError() {
        ReleaseAndClearValue(&ctx, &ctx.errorValue);
        ctx.errorNumber = 0;
        ctx.state = 0;
    }
};
