// The value services plug-ins call, through the player object's
// interfaces: texts never pass the size the caller gives, call-record
// arguments are read only inside the record, failures leave no pending
// Parlo error, values a plug-in holds are roots only while it holds them,
// failure codes become runtime errors by their table; and an Annex that
// keeps an instance in its `forget` keeps a live object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "parlo/values/annex_classes.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/value_services.h"
#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"
#include "zem/engine_classes.h"
#include "zem/zem_objects.h"

namespace {

class ValueServices : public ::testing::Test {
protected:
    ScriptEngine t;
    ContextFrame frame;
    void *values = nullptr; // IValueServices
    void *script = nullptr; // IScriptValueServices
    void *window = nullptr; // IMessageWindow

    void SetUp() override {
        OpenEngineRegistry();
        ASSERT_TRUE(t.Start());
        PushScriptContext(&frame, t.ctx);
        SnvGuid player = SNV_CLASS_PLAYER, v = SNV_IID_VALUE_SERVICES, s = SNV_IID_SCRIPT_VALUE_SERVICES,
                w = SNV_IID_MESSAGE_WINDOW;
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&v), &values), 0u);
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&s), &script), 0u);
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&w), &window), 0u);
    }
    void TearDown() override {
        for (void *i : {values, script, window})
            if (i != nullptr) static_cast<SnvUnknown *>(i)->methods->release(i);
        PopContext(&frame);
        t.Stop();
        ZemClassRegistryClose();
    }
    const SnvValueServicesMethods *V() const { return *static_cast<const SnvValueServicesMethods *const *>(values); }
    const SnvScriptValueServicesMethods *S() const {
        return *static_cast<const SnvScriptValueServicesMethods *const *>(script);
    }
    SnvValue Text(const char *text) {
        SnvValue out{};
        EXPECT_EQ(V()->makeString(values, text, &out), SNV_OK);
        return out;
    }
};

struct BufferCase {
    const char *name;
    const char *text;
    uint32_t size;
    const char *expected; // what the buffer holds before its NUL
};

const BufferCase kBuffers[] = {
    {"Fits", "hello", 16, "hello"},
    {"ExactlyOneShort", "hello", 6, "hello"},
    {"CutToSizeMinusOne", "hello", 5, "hell"},
    {"OnlyTheNul", "hello", 1, ""},
};

// Every copy slot: at most size - 1 characters and a NUL, nothing past size.
TEST_F(ValueServices, TextNeverPassesTheGivenSize) {
    for (const BufferCase &row : kBuffers) {
        SnvValue text = Text(row.text);
        SnvSymbol symbol = 0;
        ASSERT_EQ(V()->symbolOfText(values, row.text, &symbol), SNV_OK) << row.name;
        struct Copy {
            const char *slot;
            std::function<SnvResult(char *, uint32_t)> call;
        };
        const Copy copies[] = {
            {"value string", [&](char *b, uint32_t n) { return V()->stringToBuffer(values, &text, b, n); }},
            {"value symbol", [&](char *b, uint32_t n) { return V()->symbolText(values, symbol, b, n); }},
            // Sizes given "without the NUL": the same bound all the same.
            {"script string", [&](char *b, uint32_t n) { return S()->stringToBuffer(script, &text, b, n); }},
            {"script symbol", [&](char *b, uint32_t n) { return S()->symbolText(script, symbol, b, n); }},
        };
        for (const Copy &copy : copies) {
            std::vector<char> buffer(row.size + 8, 'Z');
            EXPECT_EQ(copy.call(buffer.data(), row.size), SNV_OK) << row.name << " " << copy.slot;
            EXPECT_STREQ(buffer.data(), row.expected) << row.name << " " << copy.slot;
            for (size_t i = row.size; i < buffer.size(); ++i)
                EXPECT_EQ(buffer[i], 'Z') << row.name << " " << copy.slot << " byte " << i;
        }
        V()->releaseValue(values, &text);
    }
}

TEST_F(ValueServices, StringToBufferOfSizeZeroWritesNothing) {
    SnvValue text = Text("abc");
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(V()->stringToBuffer(values, &text, buffer, 0), SNV_OK);
    EXPECT_EQ(buffer[0], 'Z');
    SnvValue number{kValueInteger, 5};
    EXPECT_EQ(V()->stringToBuffer(values, &number, buffer, 4), SNV_E_STRING_EXPECTED);
    EXPECT_EQ(buffer[0], 0);
    V()->releaseValue(values, &text);
}

struct ArgCase {
    const char *name;
    int32_t count;
    int32_t n;
    SnvResult result;
    int32_t value;
};

const ArgCase kArgs[] = {
    {"First", 2, 1, SNV_OK, 10},
    {"Last", 2, 2, SNV_OK, 20},
    {"Zero", 2, 0, SNV_E_BAD_ARGUMENT, -1},
    {"Negative", 2, -3, SNV_E_BAD_ARGUMENT, -1},
    {"OnePast", 2, 3, 0x800407E3u, -1},
    {"NoneGiven", 0, 1, 0x800407E1u, -1},
    {"FarPast", 2, 1000, SNV_E_BAD_ARGUMENT, -1},
    {"NotAnInteger", 3, 3, SNV_E_INTEGER_EXPECTED, -1},
};

TEST_F(ValueServices, CallArgumentsOnlyInsideTheRecord) {
    SnvValue args[3] = {{kValueInteger, 10}, {kValueInteger, 20}, {kValueSymbol, 5}};
    for (const ArgCase &row : kArgs) {
        SnvAnnexCallRecord record{};
        record.argCount = row.count;
        record.args = args;
        int32_t out = -1;
        EXPECT_EQ(CallArgToInteger(&t.ctx->values, &record, row.n, &out), row.result) << row.name;
        EXPECT_EQ(out, row.value) << row.name;
    }
}

TEST_F(ValueServices, FailuresLeaveNoPendingError) {
    SnvValue text = Text("not a number");
    int32_t n = 7;
    EXPECT_EQ(V()->toInteger(values, &text, &n), SNV_E_INTEGER_EXPECTED);
    EXPECT_EQ(n, 7);
    SnvPointRecord p{};
    EXPECT_EQ(V()->toPoint(values, &text, &p), SNV_E_POINT_EXPECTED);
    SnvSymbol s = 0;
    EXPECT_EQ(V()->symbolOfText(values, "two words", &s), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(t.ctx->values.errorNumber, 0);
    EXPECT_NE(t.ctx->values.state, kStateError);
    V()->releaseValue(values, &text);
}

TEST_F(ValueServices, StubSlotsAnswerTheirCodes) {
    for (int slot = 0; slot < 11; ++slot)
        EXPECT_EQ(S()->unsupported[slot](script), slot == 4 ? 0xFFFFFFFFu : SNV_E_METHOD_UNDEFINED) << slot + 30;
}

// A list that holds itself: only the collector frees it.
KvlHandle SelfList(ValueContext *v) {
    KvlHandle list = NewListHandle(v);
    ScriptValue self = ObjectValue(list);
    ListAppendValue(v, list, &self);
    return list;
}

TEST_F(ValueServices, HeldValuesAreRootsOnlyWhileHeld) {
    ValueContext *v = &t.ctx->values;
    KvlHandle list = SelfList(v);
    SnvValue held{kValueObject, reinterpret_cast<uintptr_t>(list)};
    ASSERT_EQ(V()->retainValue(values, &held), SNV_OK);
    ReleaseObjectBlock(v, list); // the script's reference goes: the cycle and the plug-in remain
    const int32_t before = v->collectableCount;
    CollectGarbage(v);
    EXPECT_EQ(v->collectableCount, before) << "a held value is never collected";
    EXPECT_EQ(PluginRootCount(), 1);
    ASSERT_EQ(V()->releaseValue(values, &held), SNV_OK);
    EXPECT_EQ(held.type, kValueNull);
    EXPECT_EQ(PluginRootCount(), 0);
    CollectGarbage(v);
    EXPECT_EQ(v->collectableCount, before - 1) << "released, the cycle is the collector's again";
}

struct ErrorRow {
    SnvResult code;
    int32_t error;
};

const ErrorRow kErrors[] = {
    {0x80040001u, 121}, {0x80040002u, 2},   {0x80040006u, 122}, {0x80040014u, 113}, {0x800407D0u, 26},
    {0x800407D6u, 57},  {0x800407D8u, 61},  {0x800407D9u, 7},   {0x800407DFu, 4},   {0x800407E0u, 20},
    {0x800407E4u, 24},  {0x800407E5u, 25},  {0x800407F4u, 19},  {0x800407F3u, 102}, {0x80046002u, 116},
    {0x80046008u, 118}, {0x800412E0u, 0},   {0x80040BBAu, 0},
};

TEST_F(ValueServices, FailureCodesBecomeRuntimeErrors) {
    ValueContext *v = &t.ctx->values;
    for (const ErrorRow &row : kErrors) {
        v->errorNumber = 0;
        v->state = 0;
        EXPECT_EQ(RaiseServiceResult(v, row.code, InternCName("foo")), row.code);
        EXPECT_EQ(v->errorNumber, row.error == 3 ? 2 : row.error) << std::hex << row.code;
        // Every code keeps the symbol as the offending value, except those that carry none.
        if (row.error != 2 && row.error != 116) {
            EXPECT_EQ(v->errorValue.type, kValueSymbol) << std::hex << row.code;
        }
    }
    v->errorNumber = 0;
    v->state = 0;
}

TEST_F(ValueServices, MessageWindowPrintsLongTextInPieces) {
    auto *m = *static_cast<const SnvMessageWindowMethods *const *>(window);
    std::vector<size_t> pieces;
    SetMessageWindowSink(
        &t.state.values,
        [](void *arg, const uint8_t *piece) {
            static_cast<std::vector<size_t> *>(arg)->push_back(PascalLength(piece));
            return 1;
        },
        &pieces);
    std::string text(600, 'x');
    text[10] = '%'; // no directive
    EXPECT_EQ(m->print(window, text.data(), 600), SNV_OK);
    const std::vector<size_t> expected = {255, 255, 90};
    EXPECT_EQ(pieces, expected);
    pieces.clear();
    EXPECT_EQ(m->print(window, text.data(), 0), SNV_OK);
    EXPECT_TRUE(pieces.empty());
}

// The pieces are the text's consecutive parts; with the player object's
// redirect set, the text and its length go to the redirect's own slot of
// the same number instead, and its answer is the answer.
struct Redirect {
    const SnvMessageWindowMethods *methods;
    std::vector<std::string> seen;
};
const SnvMessageWindowMethods kRedirectTable = {
    nullptr,
    nullptr,
    [](void *) -> uint32_t { return 1; },
    [](void *self, const char *text, int32_t length) -> SnvResult {
        static_cast<Redirect *>(self)->seen.push_back("3:" + std::string(text, static_cast<size_t>(length)));
        return 0x80040BC9u;
    },
    [](void *self, const char *text, int32_t length) -> SnvResult {
        static_cast<Redirect *>(self)->seen.push_back("4:" + std::string(text, static_cast<size_t>(length)));
        return SNV_OK;
    },
};

TEST_F(ValueServices, MessageWindowPiecesAndRedirect) {
    auto *m = *static_cast<const SnvMessageWindowMethods *const *>(window);
    std::string printed;
    SetMessageWindowSink(
        &t.state.values,
        [](void *arg, const uint8_t *piece) {
            static_cast<std::string *>(arg)->append(reinterpret_cast<const char *>(piece + 1), PascalLength(piece));
            return 1;
        },
        &printed);
    std::string text;
    for (int i = 0; i < 520; ++i) text += static_cast<char>('a' + i % 26);
    EXPECT_EQ(m->print(window, text.data(), 520), SNV_OK);
    EXPECT_EQ(printed, text);

    Redirect redirect{&kRedirectTable, {}};
    SnvInstance *player = InterfaceOwner(window);
    PlayerData(player)->interfaces[3] = &redirect;
    printed.clear();
    EXPECT_EQ(m->print(window, "one", 3), 0x80040BC9u);
    EXPECT_EQ(m->printLine(window, "two%s", 5), SNV_OK);
    EXPECT_TRUE(printed.empty());
    const std::vector<std::string> expected = {"3:one", "4:two%s"};
    EXPECT_EQ(redirect.seen, expected);
    PlayerData(player)->interfaces[3] = nullptr;
}

} // namespace

// A plug-in calls Parlo handlers by name and reads and writes globals
// through the player properties: the answer comes back, a missing handler
// and a failing one answer their codes, and the stack and the run state are
// left as they were with no error pending.
TEST_F(ValueServices, PluginCallsHandlersAndGlobals) {
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("on twice n\n  return n * 2\nend\non broken\n  return 1 / 0\nend\non remember x\n"
                        "  global kept\n  kept = x\nend",
                        &script),
              0);
    ASSERT_NE(script, nullptr);
    // One cast library, whose scripts are the context the script went into.
    t.state.hooks.castLibCount = [](ExecContext *) { return 1; };
    t.state.hooks.castLibScriptContext = [](ExecContext *, int32_t) { return 1; };
    SnvGuid player = SNV_CLASS_PLAYER, p = SNV_IID_PLAYER_PROPERTIES;
    void *props = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&p), &props), 0u);
    const auto *m = *static_cast<const SnvPlayerPropertiesMethods *const *>(props);
    ValueContext *v = &t.ctx->values;
    const int32_t top = v->stackTop, state = v->state;
    struct Row {
        const char *handler;
        int32_t argument;
        SnvResult result;
        int32_t answer; // -1: no value expected
    } rows[] = {
        {"twice", 21, SNV_OK, 42},
        {"noSuchHandler", 1, SNV_E_HANDLER_NOT_FOUND, -1},
        {"broken", 0, SNV_E_BAD_ARGUMENT, -1},
    };
    for (const Row &row : rows) {
        SnvSymbol name = InternCName(row.handler);
        SnvValue arg{kValueInteger, static_cast<uintptr_t>(row.argument)}, out{kValueVoid, 0};
        EXPECT_EQ(m->callHandler(props, name, 1, &arg, &out), row.result) << row.handler;
        if (row.answer >= 0) {
            EXPECT_EQ(out.type, static_cast<uint32_t>(kValueInteger)) << row.handler;
            EXPECT_EQ(static_cast<int32_t>(out.data), row.answer) << row.handler;
        }
        EXPECT_EQ(v->stackTop, top) << row.handler;
        EXPECT_EQ(v->state, state) << row.handler;
        EXPECT_EQ(v->errorNumber, 0) << row.handler;
    }
    // A handler that sets a global, read back through the service; then set
    // from the plug-in's side.
    SnvValue text = Text("kept text"), got{};
    EXPECT_EQ(m->callHandler(props, InternCName("remember"), 1, &text, nullptr), SNV_OK);
    ASSERT_EQ(m->getGlobal(props, InternCName("kept"), &got), SNV_OK);
    char buffer[32] = {};
    ASSERT_EQ(V()->stringToBuffer(values, &got, buffer, sizeof buffer), SNV_OK);
    EXPECT_STREQ(buffer, "kept text");
    V()->releaseValue(values, &got);
    SnvValue seven{kValueInteger, 7};
    ASSERT_EQ(m->setGlobal(props, InternCName("kept"), &seven), SNV_OK);
    ASSERT_EQ(m->getGlobal(props, InternCName("kept"), &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(static_cast<int32_t>(got.data), 7);
    ASSERT_EQ(m->getGlobal(props, InternCName("neverSet"), &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueVoid));
    V()->releaseValue(values, &text);
    static_cast<SnvUnknown *>(props)->methods->release(props);
}
