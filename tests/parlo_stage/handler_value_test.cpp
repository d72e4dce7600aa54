// References to handlers bound in a script context: made by name, run
// through the guarded entry in their own context, and answering 0 for what
// they no longer name.
#include "tests/parlo_stage/stage_fixture.h"

namespace {

struct HandlerValueMovie : StageMovie {
    ExecContext *Context() { return stage->holder.context; }
    // A new slot with the text compiled as its movie script; 0 on failure.
    int32_t Slot(const std::string &text) {
        ExecContext *context = Context();
        const int32_t slot = AddScriptContextSlot(context);
        return slot != 0 && Compile(slot, text) ? slot : 0;
    }
    bool Compile(int32_t slot, std::string text) {
        for (char &c : text)
            if (c == '\n') c = '\r';
        KvlHandle h = KvlNewHandle(text.size());
        std::memcpy(KvlHandleData(h), text.data(), text.size());
        KvlHandle script = CompileScriptText(Context(), slot, h, 3, 0);
        KvlDisposeHandle(h);
        return script != nullptr;
    }
    std::string Printed() {
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        host.Clear();
        return out;
    }
};

TEST(HandlerValue, RunsTheHandlerItNamesInItsOwnContext) {
    HandlerValueMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ExecContext *context = m.Context();
    const int32_t a = m.Slot("property p\non ping\n  put \"ping in a\"\nend\non other\n  put 1\nend");
    const int32_t b = m.Slot("on ping\n  put \"ping in b\"\nend");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    m.host.Clear();

    const HandlerRefValue inA = MakeHandlerValue(context, a, InternCName("ping"));
    const HandlerRefValue inB = MakeHandlerValue(context, b, InternCName("ping"));
    EXPECT_EQ(inA.slotPlusOne, static_cast<uint32_t>(a));
    EXPECT_EQ(inB.slotPlusOne, static_cast<uint32_t>(b));
    const int32_t current = context->currentIndex;
    EXPECT_EQ(RunHandlerValue(context, inA), 1);
    EXPECT_EQ(m.Printed(), "-- \"ping in a\"\n");
    EXPECT_EQ(RunHandlerValue(context, inB), 1);
    EXPECT_EQ(m.Printed(), "-- \"ping in b\"\n");
    // The context that was current is current again.
    EXPECT_EQ(context->currentIndex, current);

    // Names that bind no handler give no reference, and nothing runs.
    struct NoHandler {
        const char *name;
        int32_t slot;
        const char *symbol;
    };
    const NoHandler kNone[] = {
        {"UnknownName", a, "nosuch"},   {"APropertyName", a, "p"},  {"ABuiltIn", a, "put"},
        {"NoSuchContext", 999, "ping"}, {"ContextZero", 0, "ping"},
    };
    for (const NoHandler &row : kNone) {
        const HandlerRefValue none = MakeHandlerValue(context, row.slot, InternCName(row.symbol));
        EXPECT_EQ(none.slotPlusOne, 0u) << row.name;
        EXPECT_EQ(RunHandlerValue(context, none), 0) << row.name;
        EXPECT_EQ(m.Printed(), "") << row.name;
    }
    // A reference whose slot or name index is not there.
    EXPECT_EQ(RunHandlerValue(context, HandlerRefValue{0, inA.nameIndex}), 0);
    EXPECT_EQ(RunHandlerValue(context, HandlerRefValue{static_cast<uint32_t>(a), -1}), 0);
    EXPECT_EQ(RunHandlerValue(context, HandlerRefValue{static_cast<uint32_t>(a), 1 << 20}), 0);
    EXPECT_EQ(RunHandlerValue(context, HandlerRefValue{100000, inA.nameIndex}), 0);
    EXPECT_EQ(m.Printed(), "");
    EXPECT_EQ(context->currentIndex, current);
}

TEST(HandlerValue, ARecompiledContextRunsWhatIsBoundNow) {
    HandlerValueMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ExecContext *context = m.Context();
    const int32_t slot = m.Slot("on ping\n  put \"first\"\nend");
    ASSERT_NE(slot, 0);
    const HandlerRefValue ping = MakeHandlerValue(context, slot, InternCName("ping"));
    ASSERT_NE(ping.slotPlusOne, 0u);
    // A later script of the context binds the name anew: the reference
    // names the binding, so it runs the new handler.
    ASSERT_TRUE(m.Compile(slot, "on ping\n  put \"second\"\nend"));
    m.host.Clear();
    EXPECT_EQ(RunHandlerValue(context, ping), 1);
    EXPECT_EQ(m.Printed(), "-- \"second\"\n");
}

// A handler that raises reports its error as any host-started run does.
TEST(HandlerValue, AnErrorIsTheRunsOwn) {
    HandlerValueMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ExecContext *context = m.Context();
    const int32_t slot = m.Slot("on ping\n  put \"before\"\n  nosuch()\n  put \"after\"\nend");
    ASSERT_NE(slot, 0);
    m.host.Clear();
    ReportedErrors().clear();
    RunHandlerValue(context, MakeHandlerValue(context, slot, InternCName("ping")));
    EXPECT_EQ(m.Printed(), "-- \"before\"\n");
    ASSERT_EQ(ReportedErrors().size(), 1u);
    EXPECT_EQ(ReportedErrors().front(), 4);
}

} // namespace
