// The value services plug-ins call, through the player object's
// interfaces: texts never pass the size the caller gives, call-record
// arguments are read only inside the record, failures leave no pending
// Parlo error, values a plug-in holds are roots only while it holds them,
// failure codes become runtime errors by their table; and an Annex that
// keeps an instance in its `forget` keeps a live object.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/value_services.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/value_interfaces.h"

#include "platform/image.h"
#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Fixture that starts a script engine, makes its context current and asks the player class for
// three interfaces. Each test calls through the raw method tables, as a plug-in would, and can
// look at the engine's own state in t.ctx beside it.
class ValueServices : public ::testing::Test {
protected:
    ScriptEngine t;
    ContextFrame frame;
    void *values = nullptr; // IValueServices
    void *script = nullptr; // IScriptValueServices
    void *window = nullptr; // IMessageWindow

    // The order matters: the class registry must be open before ZemCreateInstance can find the
    // player class, and the engine must have started before its context can be pushed. The asserts
    // stop the test body from running with a null interface.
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
    // Undoes SetUp in reverse order. The interfaces go first, while the context is still current
    // and the engine still runs; the registry closes last. GoogleTest also calls this after a
    // failed SetUp, so an interface that was never obtained is still null and is skipped.
    void TearDown() override {
        for (void *i : {values, script, window})
            if (i != nullptr) static_cast<SnvUnknown *>(i)->methods->release(i);
        PopContext(&frame);
        t.Stop();
        ZemClassRegistryClose();
    }
    // An interface pointer points at an object whose first word is the address of its method
    // table, so the pointer is read as a pointer to a table pointer and dereferenced once. S()
    // does the same for the script value services.
    const SnvValueServicesMethods *V() const { return *static_cast<const SnvValueServicesMethods *const *>(values); }
    const SnvScriptValueServicesMethods *S() const {
        return *static_cast<const SnvScriptValueServicesMethods *const *>(script);
    }
    // Makes a string value the caller must give back with releaseValue. A failure is recorded with
    // EXPECT because ASSERT cannot be used in a function that returns a value; the result is then
    // still the empty value.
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

// "hello" needs six bytes with its NUL. Size 6 therefore holds all of it, size 5 keeps four
// characters, "hell", and size 1 leaves room for the NUL alone.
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
        // Wraps one copy slot so that the four slots, which differ in interface and in source (a
        // string value or a symbol), can run through the same checks.
        struct Copy {
            const char *slot;
            std::function<SnvResult(char *, uint32_t)> call;
        };
        // The lambdas capture this row's text and symbol by reference, so the table must not
        // outlive the loop pass that made it.
        const Copy copies[] = {
            {"value string", [&](char *b, uint32_t n) { return V()->stringToBuffer(values, &text, b, n); }},
            {"value symbol", [&](char *b, uint32_t n) { return V()->symbolText(values, symbol, b, n); }},
            // Sizes given "without the NUL": the same bound all the same.
            {"script string", [&](char *b, uint32_t n) { return S()->stringToBuffer(script, &text, b, n); }},
            {"script symbol", [&](char *b, uint32_t n) { return S()->symbolText(script, symbol, b, n); }},
        };
        for (const Copy &copy : copies) {
            // The buffer is eight bytes longer than the size given to the slot and filled with
            // 'Z'. A write past the size lands in these guard bytes instead of foreign memory and
            // is seen below; for size 5, bytes 5 to 12 must still be 'Z'.
            std::vector<char> buffer(row.size + 8, 'Z');
            EXPECT_EQ(copy.call(buffer.data(), row.size), SNV_OK) << row.name << " " << copy.slot;
            EXPECT_STREQ(buffer.data(), row.expected) << row.name << " " << copy.slot;
            for (size_t i = row.size; i < buffer.size(); ++i)
                EXPECT_EQ(buffer[i], 'Z') << row.name << " " << copy.slot << " byte " << i;
        }
        V()->releaseValue(values, &text);
    }
}

// Size zero leaves no room even for a NUL, so the call succeeds and touches nothing. This is a
// different edge from size 1, where an empty string is written.
TEST_F(ValueServices, StringToBufferOfSizeZeroWritesNothing) {
    SnvValue text = Text("abc");
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(V()->stringToBuffer(values, &text, buffer, 0), SNV_OK);
    EXPECT_EQ(buffer[0], 'Z');
    SnvValue number{kValueInteger, 5};
    // A value that is no string is refused, yet the buffer is still ended at its first byte. A
    // caller that ignores the code reads an empty string and not the old contents.
    EXPECT_EQ(V()->stringToBuffer(values, &number, buffer, 4), SNV_E_STRING_EXPECTED);
    EXPECT_EQ(buffer[0], 0);
    V()->releaseValue(values, &text);
}

// One lookup in a call record: count goes into argCount, n is the position asked for, counted from
// 1, and value is what the output must hold afterwards. A value of -1 means the output was not
// written.
struct ArgCase {
    const char *name;
    int32_t count;
    int32_t n;
    SnvResult result;
    int32_t value;
};

// The arguments are 10, 20 and a symbol. A position just past the count has a code of its own for
// that position: 1 with no arguments ends in E1, 3 with two arguments ends in E3. Zero, negative
// and far positions share the general bad-argument code.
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
    // The array has three entries whatever the row's count says. With count 2 and position 3 there
    // is a readable entry in memory, so the refusal shows that argCount sets the bound.
    SnvValue args[3] = {{kValueInteger, 10}, {kValueInteger, 20}, {kValueSymbol, 5}};
    for (const ArgCase &row : kArgs) {
        SnvAnnexCallRecord record{};
        record.argCount = row.count;
        record.args = args;
        // Preset to -1, which is no argument's value, so that a failing call that wrote to its
        // output would be noticed.
        int32_t out = -1;
        EXPECT_EQ(CallArgToInteger(&t.ctx->values, &record, row.n, &out), row.result) << row.name;
        EXPECT_EQ(out, row.value) << row.name;
    }
}

// Three failing services run one after the other, and the engine's error number and state are
// looked at only after the last. The failed conversion must also leave the caller's integer at 7.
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

// A plug-in object whose every slot fails, its ilk among them.
struct FailingObject {
    const SnvObjectReferenceMethods *methods;
    int32_t refs = 1;
};
// Built by a lambda that is called at once, so the slots can be assigned by name. The table starts
// zeroed, so a slot not set here is null and must not be called.
const SnvObjectReferenceMethods kFailingObject = [] {
    SnvObjectReferenceMethods m{};
    m.queryInterface = [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    };
    // Counts for real, unlike the failing slots, so that the test can compare the references taken
    // with those given back.
    m.addRef = [](void *self) -> uint32_t { return static_cast<uint32_t>(++static_cast<FailingObject *>(self)->refs); };
    m.release = [](void *self) -> uint32_t {
        return static_cast<uint32_t>(--static_cast<FailingObject *>(self)->refs);
    };
    m.text = [](void *, SnvValue *) -> SnvResult { return SNV_E_RANGE; };
    m.ilk = [](void *, SnvSymbol *) -> SnvResult { return SNV_E_RANGE; };
    m.callFunction = [](void *, SnvAnnexCallRecord *) -> SnvResult { return SNV_E_RANGE; };
    return m;
}();

// The type of an object value whose plug-in cannot give its ilk is still
// answered, and leaves no error behind for the Annex's next call.
TEST_F(ValueServices, TheTypeOfAnObjectWhoseIlkFailsLeavesNoPendingError) {
    FailingObject object{&kFailingObject};
    const SnvGuid player = SNV_CLASS_PLAYER, iid = SNV_IID_OBJECT_REF_SERVICES;
    void *refs = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&iid), &refs), 0u);
    const auto *r = *static_cast<const SnvObjectRefServicesMethods *const *>(refs);
    SnvValue value{};
    ASSERT_EQ(r->makeValue(refs, &object, &value), SNV_OK);
    // Starts at -1 so that the check for zero or more also proves the slot wrote an answer.
    int32_t type = -1;
    EXPECT_EQ(V()->valueType(values, &value, &type), SNV_OK);
    EXPECT_GE(type, 0);
    EXPECT_EQ(t.ctx->values.errorNumber, 0);
    EXPECT_NE(t.ctx->values.state, kStateError);
    V()->releaseValue(values, &value);
    static_cast<SnvUnknown *>(refs)->methods->release(refs);
    // Checked only after both the value and the services interface are released, since either
    // might still hold the object. The one reference left is the count the object was made with.
    EXPECT_EQ(object.refs, 1) << "every reference the engine took came back";
}

TEST_F(ValueServices, StubSlotsAnswerTheirCodes) {
    // Index 0 is reported as slot 30 and index 10 as slot 40. Index 4, slot 34, is the exception:
    // it answers all bits set and not the undefined-method code.
    for (int slot = 0; slot < 11; ++slot)
        EXPECT_EQ(S()->unsupported[slot](script), slot == 4 ? 0xFFFFFFFFu : SNV_E_METHOD_UNDEFINED) << slot + 30;
}

// The value services' slot 29 and the print services' slot 8 make the
// image-access object of a surface record, as export 550 does; a missing
// record or holder is a bad argument.
TEST_F(ValueServices, BothImageAccessSlotsMakeTheSurfaceObject) {
    const SnvGuid player = SNV_CLASS_PLAYER;
    const SnvGuid printIid = SNV_GUID(0x3F698780, 0x32BE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
    void *print = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&printIid), &print), 0u);
    using Make = SnvResult (*)(void *, const void *, void **);
    // Both slots fit this one function type, which lets the loop below call them alike with their
    // own interface pointer as self.
    const Make printMake = (*static_cast<const PrintServicesMethods *const *>(print))->makeImageAccess;
    const struct {
        const char *name;
        void *self;
        Make make;
    } rows[] = {{"value services slot 29", script, S()->makeImageAccess}, {"print services slot 8", print, printMake}};
    KvlImage *image = KvlImageNew(20, 10, 32);
    ASSERT_NE(image, nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SurfaceRecord record{};
        // The surface object is made from a record that BeginImageAccess has filled, so access
        // begins before the object is made. It ends only after the object is released, as the
        // object may still use the record until then.
        ASSERT_EQ(BeginImageAccess(image, &record), SNV_OK);
        void *surface = nullptr;
        ASSERT_EQ(row.make(row.self, &record, &surface), SNV_OK);
        ASSERT_NE(surface, nullptr);
        const auto *m = *static_cast<const SnvSurfaceMethods *const *>(surface);
        SnvRectRecord bounds{};
        ASSERT_EQ(m->bounds(surface, &bounds), SNV_OK);
        // The image was made 20 wide and 10 high. Seen as a rectangle, that is right 20 and bottom
        // 10, so swapped axes would fail here.
        EXPECT_EQ(bounds.bottom, 10);
        EXPECT_EQ(bounds.right, 20);
        int32_t depth = 0;
        ASSERT_EQ(m->depth(surface, &depth), SNV_OK);
        EXPECT_EQ(depth, 32);
        m->release(surface);
        EXPECT_EQ(EndImageAccess(&record), SNV_OK);
        // A pointer that is not null and is never followed. Finding null afterwards proves that
        // the failing call cleared the output itself.
        surface = reinterpret_cast<void *>(1);
        EXPECT_EQ(row.make(row.self, nullptr, &surface), SNV_E_BAD_ARGUMENT);
        EXPECT_EQ(surface, nullptr);
        EXPECT_EQ(row.make(row.self, &record, nullptr), SNV_E_BAD_ARGUMENT);
    }
    KvlImageDispose(image);
    static_cast<SnvUnknown *>(print)->methods->release(print);
}

// A list that holds itself: only the collector frees it.
KvlHandle SelfList(ValueContext *v) {
    KvlHandle list = NewListHandle(v);
    ScriptValue self = ObjectValue(list);
    ListAppendValue(v, list, &self);
    return list;
}

// Follows one self-holding list through two collections, first while the plug-in holds it and then
// after release. Between the two, the only change is the plug-in's hold, so that hold alone
// decides whether the list survives.
TEST_F(ValueServices, HeldValuesAreRootsOnlyWhileHeld) {
    ValueContext *v = &t.ctx->values;
    KvlHandle list = SelfList(v);
    SnvValue held{kValueObject, reinterpret_cast<uintptr_t>(list)};
    ASSERT_EQ(V()->retainValue(values, &held), SNV_OK);
    ReleaseObjectBlock(v, list); // the script's reference goes: the cycle and the plug-in remain
    // Taken after the script's reference is dropped and before the first collection, so both later
    // comparisons measure only what the collector did.
    const int32_t before = v->collectableCount;
    CollectGarbage(v);
    EXPECT_EQ(v->collectableCount, before) << "a held value is never collected";
    EXPECT_EQ(PluginRootCount(), 1);
    // Releasing also turns the caller's value into null, so the plug-in is not left with a handle
    // the next collection frees.
    ASSERT_EQ(V()->releaseValue(values, &held), SNV_OK);
    EXPECT_EQ(held.type, kValueNull);
    EXPECT_EQ(PluginRootCount(), 0);
    CollectGarbage(v);
    EXPECT_EQ(v->collectableCount, before - 1) << "released, the cycle is the collector's again";
}

// One failure code and the runtime error number it stands for. Error 0 means the code is handed
// back without an error number being set.
struct ErrorRow {
    SnvResult code;
    int32_t error;
};

// The codes ending in E1 to E5 follow a simple run, errors 21 to 25, but most rows follow no
// formula, and several codes share an error, such as the four that give 113. A new code therefore
// needs a row of its own.
const ErrorRow kErrors[] = {
    {0x80040001u, 121},
    {0x80040002u, 2},
    {0x80040006u, 122},
    {0x80040014u, 113},
    {0x800407D0u, 26},
    {0x800407D6u, 57},
    {0x800407D8u, 61},
    {0x800407D9u, 7},
    {0x800407DFu, 4},
    {0x800407E0u, 20},
    {0x800407E4u, 24},
    {0x800407E5u, 25},
    {0x800407F4u, 19},
    {0x800407F3u, 102},
    {0x80046002u, 116},
    {0x80046008u, 118},
    {0x800412E0u, 0},
    {0x80040BBAu, 0},
    // The rest of the table, and the codes it maps unlike the general table.
    {0x80046009u, 2},
    {0x800407D1u, 26},
    {0x800407D2u, 113},
    {0x80046005u, 113},
    {0x8004600Au, 113},
    {0x800407D7u, 3},
    {0x800407DAu, 11},
    {0x800407DBu, 9},
    {0x800407DCu, 10},
    {0x800407DDu, 15},
    {0x800407DEu, 14},
    {0x800407E1u, 21},
    {0x800407E2u, 22},
    {0x800407E3u, 23},
    {0x800407EFu, 19},
    {0x800407F0u, 105},
    {0x800407F1u, 108},
    {0x800407F2u, 109},
    {0x800407F5u, 119},
    {0x800407F6u, 120},
    {0x80040BB8u, 16},
    {0x80040BD6u, 123},
    {0x80046004u, 60},
    {0x80046006u, 115},
    {0x80046007u, 117},
    {0x80040BC5u, 0},
    {0x80040BD5u, 0},
    {0x80046003u, 0},
    {0x80040005u, 0},
};

TEST_F(ValueServices, FailureCodesBecomeRuntimeErrors) {
    ValueContext *v = &t.ctx->values;
    for (const ErrorRow &row : kErrors) {
        // The error number, the state and the offending value from the row before are cleared
        // first. Otherwise a code that maps to 0 would appear to raise the previous row's error.
        v->errorNumber = 0;
        v->state = 0;
        ReleaseAndClearValue(v, &v->errorValue);
        // The code must come back unchanged, whatever error it maps to, so a caller can return the
        // result of this call directly.
        EXPECT_EQ(RaiseServiceResult(v, row.code, InternCName("foo")), row.code);
        // A row listed with error 3 is expected to show up as error 2; code 0x800407D7 is the one
        // such row here.
        EXPECT_EQ(v->errorNumber, row.error == 3 ? 2 : row.error) << std::hex << row.code;
        // Every code keeps the symbol as the offending value, except those that carry none.
        const bool carriesNone = row.error == 2 || row.error == 3 || row.error == 116;
        // A code that maps to error 0 still stores the symbol: 0x80040BBA sets no number, yet the
        // error value is foo. Only rows with error 2, 3 or 116 leave the error value null.
        EXPECT_EQ(v->errorValue.type, carriesNone ? kValueNull : kValueSymbol) << std::hex << row.code;
    }
    // The last row leaves its error behind, so the context is cleared before TearDown stops the
    // engine.
    ReleaseAndClearValue(v, &v->errorValue);
    v->errorNumber = 0;
    v->state = 0;
}

// The sink receives Pascal strings, whose length is a single byte, so one piece holds at most 255
// characters. A text of 600 is therefore delivered as 255, 255 and 90.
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
    // The length argument decides, not the text: with length 0 the sink is not called at all,
    // although the buffer still holds 600 characters.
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
// Slots 3 and 4 put their own number before the text, so the log shows which slot was reached. The
// first two slots are null, so the test relies on the player using the redirect without calling
// them.
const SnvMessageWindowMethods kRedirectTable = {
    nullptr,
    nullptr,
    [](void *) -> uint32_t { return 1; },
    [](void *self, const char *text, int32_t length) -> SnvResult {
        static_cast<Redirect *>(self)->seen.push_back("3:" + std::string(text, static_cast<size_t>(length)));
        // A failure code that differs from the other slot's success, so the test can tell that the
        // redirect's own answer is passed back to the caller.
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
            // The first byte of a piece is its length, so the characters start one byte further
            // on.
            static_cast<std::string *>(arg)->append(reinterpret_cast<const char *>(piece + 1), PascalLength(piece));
            return 1;
        },
        &printed);
    std::string text;
    // The 520 characters arrive as 255, 255 and 10. Since 255 is no multiple of 26, each piece
    // starts at a different letter, and a piece lost, repeated or out of order would make the
    // joined text differ.
    for (int i = 0; i < 520; ++i) text += static_cast<char>('a' + i % 26);
    EXPECT_EQ(m->print(window, text.data(), 520), SNV_OK);
    EXPECT_EQ(printed, text);

    Redirect redirect{&kRedirectTable, {}};
    SnvInstance *player = InterfaceOwner(window);
    // The player keeps only the bare pointer to this local object. No reference is counted for it,
    // so the test has to take it out again itself.
    PlayerData(player)->interfaces[3] = &redirect;
    printed.clear();
    EXPECT_EQ(m->print(window, "one", 3), 0x80040BC9u);
    // The "%s" has no argument to go with it. It must reach the redirect as plain characters, with
    // the length still 5.
    EXPECT_EQ(m->printLine(window, "two%s", 5), SNV_OK);
    EXPECT_TRUE(printed.empty());
    const std::vector<std::string> expected = {"3:one", "4:two%s"};
    EXPECT_EQ(redirect.seen, expected);
    // The redirect is a local variable. Left in place, the player would point at dead stack memory
    // when TearDown releases the interfaces.
    PlayerData(player)->interfaces[3] = nullptr;
}

} // namespace

// A plug-in calls Parlo handlers by name and reads and writes globals
// through the player properties: the answer comes back, a missing handler
// and a failing one answer their codes, and the stack and the run state are
// left as they were with no error pending.
TEST_F(ValueServices, PluginCallsHandlersAndGlobals) {
    // This local handle hides the fixture's interface pointer of the same name for the rest of the
    // test.
    KvlHandle script = nullptr;
    // Three handlers, one for each case: twice returns a value, broken fails with a division by
    // zero, and remember stores its argument in the global kept.
    ASSERT_EQ(t.Compile("on twice n\n  return n * 2\nend\non broken\n  return 1 / 0\nend\non remember x\n"
                        "  global kept\n  kept = x\nend",
                        &script),
              0);
    ASSERT_NE(script, nullptr);
    // One cast library, whose scripts are the context the script went into.
    t.state.hooks.castLibCount = [](ExecContext *) { return 1; };
    // Answers context number 1 for whichever library is asked about, which is how the call service
    // finds the handlers compiled above.
    t.state.hooks.castLibScriptContext = [](ExecContext *, int32_t) { return 1; };
    SnvGuid player = SNV_CLASS_PLAYER, p = SNV_IID_PLAYER_PROPERTIES;
    void *props = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&p), &props), 0u);
    const auto *m = *static_cast<const SnvPlayerPropertiesMethods *const *>(props);
    ValueContext *v = &t.ctx->values;
    // Noted before the first call. Each call, failing ones included, must bring the stack and the
    // state back to exactly these values.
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
        // The output starts as void, so finding an integer afterwards proves that the handler's
        // return value was delivered. For twice, 21 goes in and 42 comes back.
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
    // A null output is accepted here: the caller does not want the handler's return value.
    EXPECT_EQ(m->callHandler(props, InternCName("remember"), 1, &text, nullptr), SNV_OK);
    ASSERT_EQ(m->getGlobal(props, InternCName("kept"), &got), SNV_OK);
    char buffer[32] = {};
    ASSERT_EQ(V()->stringToBuffer(values, &got, buffer, sizeof buffer), SNV_OK);
    EXPECT_STREQ(buffer, "kept text");
    // The string read from the global is a value the test holds, so it is released before got is
    // used for the next reads. The integer and void that follow need no release.
    V()->releaseValue(values, &got);
    SnvValue seven{kValueInteger, 7};
    ASSERT_EQ(m->setGlobal(props, InternCName("kept"), &seven), SNV_OK);
    ASSERT_EQ(m->getGlobal(props, InternCName("kept"), &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(static_cast<int32_t>(got.data), 7);
    // Reading a global nobody has set is not a failure: the call succeeds and the answer is void.
    ASSERT_EQ(m->getGlobal(props, InternCName("neverSet"), &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueVoid));
    V()->releaseValue(values, &text);
    static_cast<SnvUnknown *>(props)->methods->release(props);
}

namespace {

// Lifetime services: a type word of 114 or more is no engine value and is
// never released; clearing forgets without releasing; symbol 0 makes no
// symbol; a failure by symbol keeps the symbol as the offending value.
TEST_F(ValueServices, LifetimeServicesAndTheirEdges) {
    ValueContext *v = &t.ctx->values;
    // 114 is the first type word outside the engine's range, so it tests the boundary itself, and
    // 0xFFFF a far value. The data words are no handles, and following one would crash the test.
    const ScriptValue foreign[] = {{114, 0xDEAD}, {115, 0xBEEF}, {0xFFFFu, 1}};
    for (ScriptValue value : foreign) {
        const ScriptValue before = value;
        EXPECT_EQ(ServiceReleaseValue(v, &value), SNV_OK) << value.type;
        EXPECT_EQ(value.type, before.type);
        EXPECT_EQ(value.data, before.data);
    }
    ScriptValue text = NullValue();
    ASSERT_TRUE(MakeStringFromCString(v, "kept", &text));
    // The count is read straight from the object's header, so the effect of each service is seen
    // on the object and not only in its return code.
    auto *header = static_cast<ObjectHeader *>(KvlHandleData(ValueHandle(text)));
    ASSERT_EQ(ServiceRetainValue(v, &text), SNV_OK);
    EXPECT_EQ(header->refCount, 2);
    // A plain copy of the type and data words, which adds no reference. Clearing it may therefore
    // wipe the copy only, and the count stays 2.
    ScriptValue second = text;
    ASSERT_EQ(ServiceClearValue(v, &second), SNV_OK);
    EXPECT_EQ(second.type, kValueNull);
    EXPECT_EQ(second.data, 0u);
    EXPECT_EQ(header->refCount, 2) << "clearing releases nothing";
    // Another uncounted copy. Releasing it gives back the reference taken by ServiceRetainValue,
    // from 2 to 1, and the last one is released through text at the end.
    ScriptValue third = text;
    ASSERT_EQ(ServiceReleaseValue(v, &third), SNV_OK);
    EXPECT_EQ(third.type, kValueNull);
    EXPECT_EQ(header->refCount, 1);

    ScriptValue out = IntegerValue(9);
    EXPECT_EQ(ServiceMakeSymbol(v, 0, &out), SNV_OK);
    EXPECT_EQ(out.type, kValueInteger);
    EXPECT_EQ(ValueInt(out), 9) << "symbol 0 leaves the value as it was";
    const SymbolId foo = InternCName("foo");
    EXPECT_EQ(ServiceMakeSymbol(v, foo, &out), SNV_OK);
    EXPECT_EQ(out.type, kValueSymbol);

    // The code comes back as given and the symbol is stored as the error value, but the error
    // number stays 0. Raising an error from the code is left to the caller.
    EXPECT_EQ(ServiceFailSymbol(v, SNV_E_PROPERTY_NOT_HERE, foo), SNV_E_PROPERTY_NOT_HERE);
    EXPECT_EQ(v->errorValue.type, kValueSymbol);
    EXPECT_EQ(ValueInt(v->errorValue), foo);
    EXPECT_EQ(v->errorNumber, 0) << "a service raises nothing";
    ReleaseAndClearValue(v, &v->errorValue);
    ReleaseValue(v, text);
}

struct ByteCase {
    const char *name;
    ScriptValue value;
    SnvResult result;
    uint8_t expected[4];
};

// The colour record starts as {0xAA, 0xBB, 0xCC, 0xDD}: only bytes 0 and 3 change.
TEST_F(ValueServices, ValueToByteFillsAPaletteIndexColour) {
    ValueContext *v = &t.ctx->values;
    // Byte 0 takes the low eight bits and byte 3 becomes 0: 0x1234 gives 0x34 and -1 gives 0xFF.
    // Void counts as 0. A refused value leaves all four bytes alone.
    const ByteCase rows[] = {
        {"LowByte", IntegerValue(0x1234), SNV_OK, {0x34, 0xBB, 0xCC, 0}},
        {"Negative", IntegerValue(-1), SNV_OK, {0xFF, 0xBB, 0xCC, 0}},
        {"Void", VoidValue(), SNV_OK, {0, 0xBB, 0xCC, 0}},
        {"Symbol", SymbolValue(InternCName("red")), SNV_E_INTEGER_EXPECTED, {0xAA, 0xBB, 0xCC, 0xDD}},
    };
    for (const ByteCase &row : rows) {
        uint8_t color[4] = {0xAA, 0xBB, 0xCC, 0xDD};
        EXPECT_EQ(ServiceValueToByte(v, &row.value, color), row.result) << row.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(color[i], row.expected[i]) << row.name << " byte " << i;
        if (row.result != SNV_OK) {
            EXPECT_EQ(v->errorValue.type, row.value.type) << row.name << ": the value is kept";
        }
        // Clears the value kept by a refusal, so that what one row leaves cannot satisfy the check
        // of the next.
        ReleaseAndClearValue(v, &v->errorValue);
    }
}

TEST_F(ValueServices, StringToHandleCopiesTheCharacters) {
    ValueContext *v = &t.ctx->values;
    ScriptValue shortText = NullValue(), longText = NullValue();
    ASSERT_TRUE(MakeStringFromCString(v, "a longer text", &longText));
    // A short string keeps its characters inside the data word itself, with no handle. The word is
    // zeroed first so that the bytes after "ab" are NUL and end the text.
    shortText.type = kValueShortString;
    shortText.data = 0;
    std::memcpy(&shortText.data, "ab", 2);
    struct Row {
        const char *name;
        const ScriptValue *value;
        const char *expected;
    } rows[] = {{"Short", &shortText, "ab"}, {"Boxed", &longText, "a longer text"}};
    for (const Row &row : rows) {
        KvlHandle h = nullptr;
        ASSERT_EQ(ServiceStringToHandle(v, row.value, &h), SNV_OK) << row.name;
        ASSERT_NE(h, nullptr);
        // The handle is exactly the text and its NUL: 3 bytes for "ab" and 14 for "a longer text".
        // Both storage forms must give the same kind of block.
        EXPECT_EQ(KvlGetHandleSize(h), std::strlen(row.expected) + 1) << row.name;
        EXPECT_STREQ(static_cast<const char *>(KvlHandleData(h)), row.expected) << row.name;
        // The new handle belongs to the caller, who gives it back through the matching service.
        EXPECT_EQ(ServiceDisposeHandle(v, h), SNV_OK);
    }
    const ScriptValue number = IntegerValue(3);
    // A made-up address that is only compared and never followed. Its being unchanged shows that a
    // refusal does not write to the output.
    KvlHandle untouched = reinterpret_cast<KvlHandle>(uintptr_t{0x1234});
    EXPECT_EQ(ServiceStringToHandle(v, &number, &untouched), SNV_E_STRING_EXPECTED);
    EXPECT_EQ(untouched, reinterpret_cast<KvlHandle>(uintptr_t{0x1234}));
    EXPECT_EQ(v->errorValue.type, kValueInteger);
    ReleaseAndClearValue(v, &v->errorValue);
    ReleaseValue(v, longText);
}

// Point and rect arguments of a call record: converted, refused with their
// own code, or past the count the "n parameters" code up to five.
TEST_F(ValueServices, CallArgumentsAsPointsAndRects) {
    ValueContext *v = &t.ctx->values;
    ScriptValue point = NullValue(), rect = NullValue();
    // The vertical coordinate comes first in the record, so this point is v 20 and h 10. The
    // checks below would catch the two being swapped.
    ASSERT_TRUE(MakePointValue(v, PointRecord{20, 10}, &point));
    ASSERT_TRUE(MakeRectValue(v, RectRecord{1, 2, 3, 4}, &rect));
    // The entries copy the type and data words without taking references, so point and rect must
    // stay alive until the last row has run.
    SnvValue args[3] = {{point.type, point.data}, {rect.type, rect.data}, {kValueInteger, 5}};
    SnvAnnexCallRecord record{};
    record.argCount = 3;
    record.args = args;
    struct Row {
        const char *name;
        int32_t count, n;
        SnvResult point, rect;
    } rows[] = {
        {"PointFirst", 3, 1, SNV_OK, SNV_E_RECT_EXPECTED},
        {"RectSecond", 3, 2, SNV_E_POINT_EXPECTED, SNV_OK},
        {"Integer", 3, 3, SNV_E_POINT_EXPECTED, SNV_E_RECT_EXPECTED},
        {"OnePast", 3, 4, SNV_E_PARAMETERS_4, SNV_E_PARAMETERS_4},
        {"FivePast", 0, 5, SNV_E_PARAMETER_COUNT, SNV_E_PARAMETER_COUNT},
        {"FarPast", 3, 40, SNV_E_BAD_ARGUMENT, SNV_E_BAD_ARGUMENT},
        {"Zero", 3, 0, SNV_E_BAD_ARGUMENT, SNV_E_BAD_ARGUMENT},
    };
    for (const Row &row : rows) {
        record.argCount = row.count;
        PointRecord p{-1, -1};
        RectRecord r{-1, -1, -1, -1};
        // Both conversions are tried on the same argument. A position holding a point must succeed
        // as one and be refused as a rect with the rect's own code, while a bad position gives the
        // same code from both.
        EXPECT_EQ(CallArgToPoint(v, &record, row.n, &p), row.point) << row.name;
        EXPECT_EQ(CallArgToRect(v, &record, row.n, &r), row.rect) << row.name;
        if (row.point == SNV_OK) {
            EXPECT_EQ(p.h, 10);
            EXPECT_EQ(p.v, 20);
        } else {
            EXPECT_EQ(p.h, -1) << row.name << ": a failure writes nothing";
        }
        if (row.rect == SNV_OK) {
            EXPECT_EQ(r.top, 1);
            EXPECT_EQ(r.left, 2);
            EXPECT_EQ(r.bottom, 3);
            EXPECT_EQ(r.right, 4);
        } else {
            EXPECT_EQ(r.top, -1) << row.name;
        }
        ReleaseAndClearValue(v, &v->errorValue);
    }
    ReleaseValue(v, point);
    ReleaseValue(v, rect);
}

// Property lists through the list interface: made, filled, read by name
// and by position, with the index checked, no error left pending and the
// stack as it was.
TEST_F(ValueServices, PropertyListsThroughTheListInterface) {
    SnvGuid player = SNV_CLASS_PLAYER, l = SNV_IID_LIST_SERVICES;
    void *lists = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&l), &lists), 0u);
    const auto *m = *static_cast<const SnvListServicesMethods *const *>(lists);
    ValueContext *v = &t.ctx->values;
    const int32_t top = v->stackTop;
    const SnvSymbol a = InternCName("alpha"), b = InternCName("beta"), missing = InternCName("gamma");

    SnvValue props{kValueNull, 0};
    ASSERT_EQ(m->newPropList(lists, &props), SNV_OK);
    ASSERT_EQ(props.type, static_cast<uint32_t>(kValueObject));
    // The same type and data in the engine's own value type, which IsPropList needs. It is a view
    // without a reference, so only props is released.
    ScriptValue asValue{props.type, props.data};
    EXPECT_TRUE(IsPropList(&asValue));
    SnvValue one{kValueInteger, 1}, five{kValueInteger, 5};
    SnvValue text = Text("bee");
    EXPECT_EQ(m->addProp(lists, &props, a, &one), SNV_OK);
    EXPECT_EQ(m->addProp(lists, &props, b, &text), SNV_OK);
    // alpha is already in the list, so its value is replaced and no entry is added. That is why
    // the count below is 2 and alpha reads 5.
    EXPECT_EQ(m->setProp(lists, &props, a, &five), SNV_OK);
    int32_t count = 0;
    EXPECT_EQ(m->count(lists, &props, &count), SNV_OK);
    EXPECT_EQ(count, 2);

    SnvValue got{kValueNull, 0};
    ASSERT_EQ(m->getProp(lists, &props, a, &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(static_cast<int32_t>(got.data), 5);
    ASSERT_EQ(m->getProp(lists, &props, b, &got), SNV_OK);
    char buffer[8] = {};
    ASSERT_EQ(V()->stringToBuffer(values, &got, buffer, sizeof buffer), SNV_OK);
    EXPECT_STREQ(buffer, "bee");
    V()->releaseValue(values, &got);
    // Positions count from 1, and the answer is the property's name and not its value: position 2
    // gives the symbol beta.
    ASSERT_EQ(m->getPropAt(lists, &props, 2, &got), SNV_OK);
    EXPECT_EQ(got.type, static_cast<uint32_t>(kValueSymbol));
    EXPECT_EQ(static_cast<SnvSymbol>(got.data), b);

    // With two entries, 0 and 3 lie just outside the valid range and -1 is below it. Each is
    // refused, and the caller's value keeps its 77.
    for (int32_t n : {0, 3, -1}) {
        SnvValue untouched{kValueInteger, 77};
        EXPECT_EQ(m->getPropAt(lists, &props, n, &untouched), SNV_E_RANGE) << n;
        EXPECT_EQ(untouched.data, 77u) << n;
    }
    SnvValue untouched{kValueInteger, 77};
    // A property list does not take getProp of a property it lacks: nothing answered.
    EXPECT_EQ(m->getProp(lists, &props, missing, &untouched), SNV_E_HANDLER_NOT_FOUND);
    EXPECT_EQ(untouched.data, 77u);
    SnvValue notAList{kValueInteger, 4};
    EXPECT_EQ(m->addProp(lists, &notAList, a, &one), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->getProp(lists, &props, a, nullptr), SNV_E_BAD_ARGUMENT);

    EXPECT_EQ(v->stackTop, top);
    EXPECT_EQ(v->errorNumber, 0);
    EXPECT_NE(v->state, kStateError);
    V()->releaseValue(values, &text);
    V()->releaseValue(values, &props);
    static_cast<SnvUnknown *>(lists)->methods->release(lists);
}

} // namespace

namespace {

// A new list of the values (each retained by the list).
ScriptValue ListOf(ValueContext *v, std::initializer_list<ScriptValue> items) {
    KvlHandle h = NewListHandle(v);
    for (const ScriptValue &item : items) ListAppendValue(v, h, &item);
    return ObjectValue(h);
}

// Quads: four pairs (lists or points) of numbers read through getAt; the
// first failure answers and the quad stays as it was; a quad made into a
// list of four points of floats reads back the same.
TEST_F(ValueServices, QuadsFromAndToLists) {
    ValueContext *v = &t.ctx->values;
    const int32_t top = v->stackTop;
    ScriptValue half = VoidValue(), text = VoidValue(), point = VoidValue();
    MakeFloatValue(v, 3.5, &half);
    ASSERT_TRUE(MakeStringFromCString(v, "a", &text));
    // Vertical 6 and horizontal 5. As a corner this is x 5 and y 6, which is what the Pairs row
    // expects for its third corner.
    ASSERT_TRUE(MakePointValue(v, PointRecord{6, 5}, &point));
    auto pair = [&](ScriptValue x, ScriptValue y) { return ListOf(v, {x, y}); };
    struct Row {
        const char *name;
        ScriptValue list;
        SnvResult result;
        double expected[8];
    } rows[] = {
        {"Pairs",
         ListOf(v, {pair(IntegerValue(1), IntegerValue(2)), pair(half, IntegerValue(4)), point,
                    pair(IntegerValue(-7), IntegerValue(8))}),
         SNV_OK,
         {1, 2, 3.5, 4, 5, 6, -7, 8}},
        {"ThreeCorners", ListOf(v, {point, point, point}), SNV_E_BAD_ARGUMENT, {}},
        {"CornerNotAList", ListOf(v, {point, IntegerValue(3), point, point}), SNV_E_BAD_ARGUMENT, {}},
        {"CoordinateNotANumber",
         ListOf(v, {point, point, pair(IntegerValue(1), text), point}),
         SNV_E_FLOAT_EXPECTED,
         {}},
        {"NotAList", IntegerValue(4), SNV_E_BAD_ARGUMENT, {}},
    };
    for (Row &row : rows) {
        QuadRecord quad;
        // A value no row uses, set in each corner. In the row whose third corner is bad, the first
        // two are readable, yet no corner may have changed when the call fails.
        for (auto &c : quad.p) c = {-99, -99};
        EXPECT_EQ(ServiceValueToQuad(v, &row.list, &quad), row.result) << row.name;
        // A getAt past the end raised its error inside the message: none stays pending.
        EXPECT_EQ(v->errorNumber, 0) << row.name;
        EXPECT_NE(v->state, kStateError) << row.name;
        for (int i = 0; i < 4; ++i) {
            // The expected numbers alternate x and y, so corner i is found at 2 * i and 2 * i + 1.
            // Corner 1 of the Pairs row is 3.5 and 4.
            EXPECT_EQ(quad.p[i].x, row.result == SNV_OK ? row.expected[2 * i] : -99) << row.name << " " << i;
            EXPECT_EQ(quad.p[i].y, row.result == SNV_OK ? row.expected[2 * i + 1] : -99) << row.name << " " << i;
        }
        if (row.result == SNV_E_FLOAT_EXPECTED) {
            EXPECT_TRUE(ValueIsString(v->errorValue.type)) << row.name << ": the offending value is kept";
        }
        ReleaseAndClearValue(v, &v->errorValue);
        ReleaseValue(v, row.list);
    }

    // Fractions and a negative number are used on purpose. The round trip is compared for exact
    // equality, so a coordinate cut to an integer, such as 10.25 to 10, would fail.
    const QuadRecord corners{{{0.5, 1}, {10.25, 1}, {10.25, 20.1}, {-0.5, 20.1}}};
    ScriptValue made = VoidValue();
    ASSERT_EQ(ServiceQuadToValue(v, &corners, &made), SNV_OK);
    ASSERT_TRUE(IsLinearListKind(&made));
    ASSERT_EQ(ListCount(ValueHandle(made)), 4);
    for (int32_t i = 0; i < 4; ++i) {
        ScriptValue corner = VoidValue();
        ListGetAt(v, ValueHandle(made), i, &corner);
        EXPECT_TRUE(IsPointValue(&corner)) << i;
        ScriptValue y = VoidValue();
        // This call counts from 0, so index 1 is the corner's second coordinate, y.
        ListGetAt(v, ValueHandle(corner), 1, &y);
        EXPECT_TRUE(ValueIsFloat(y.type)) << i << ": coordinates stay floats";
        // ListGetAt leaves the test holding a reference to what it read, so the coordinate and
        // then its corner are released in each pass.
        ReleaseValue(v, y);
        ReleaseValue(v, corner);
    }
    QuadRecord back{};
    ASSERT_EQ(ServiceValueToQuad(v, &made, &back), SNV_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.p[i].x, corners.p[i].x) << i;
        EXPECT_EQ(back.p[i].y, corners.p[i].y) << i;
    }
    ReleaseValue(v, made);
    ReleaseValue(v, half);
    ReleaseValue(v, text);
    ReleaseValue(v, point);
    EXPECT_EQ(v->stackTop, top);
    EXPECT_EQ(v->errorNumber, 0);
    EXPECT_NE(v->state, kStateError);
}

} // namespace

namespace {

// An older-form string value: its own handle, an 8-byte head, the characters and a NUL.
ScriptValue OlderString(const char *text, size_t size = 0) {
    const size_t n = std::strlen(text);
    if (size == 0) size = 8 + n + 1;
    KvlHandle h = KvlNewHandleClear(size);
    // The characters are copied only if they fit, so a block made too small on purpose is not
    // overrun. The NUL is not copied, as the cleared block already has a zero there.
    if (size >= 8 + n + 1) std::memcpy(static_cast<char *>(KvlHandleData(h)) + 8, text, n);
    return MakeValue(kValueOldString, reinterpret_cast<uintptr_t>(h));
}

// Only an older-form string naming a symbol becomes that symbol (its handle
// goes); other strings, texts that are no name and damaged blocks stay.
TEST_F(ValueServices, OlderStringsBecomeTheirSymbols) {
    ValueContext *v = &t.ctx->values;
    ScriptValue boxed = NullValue();
    ASSERT_TRUE(MakeStringFromCString(v, "ink", &boxed));
    struct Row {
        // Of "blend level" only the first word counts. "12" and the empty text are no names, and
        // the 6-byte block is shorter than the 8-byte head, so its characters must not be looked
        // for.
        const char *name;
        ScriptValue value;
        const char *symbol; // null: left as it was
    } rows[] = {
        {"OlderName", OlderString("ink"), "ink"},     {"FirstNameOfSeveral", OlderString("blend level"), "blend"},
        {"Number", OlderString("12"), nullptr},       {"Empty", OlderString(""), nullptr},
        {"HeadOnly", OlderString("ink", 6), nullptr}, {"BoxedString", boxed, nullptr},
        {"Integer", IntegerValue(3), nullptr},
    };
    for (Row &row : rows) {
        const ScriptValue before = row.value;
        // Counted just before the call, because all rows' strings were allocated together when the
        // table was built. Only the change during this one conversion matters.
        const size_t blocks = KvlBlocksInUse();
        StringValueToSymbolValue(v, &row.value);
        if (row.symbol != nullptr) {
            EXPECT_EQ(row.value.type, kValueSymbol) << row.name;
            EXPECT_EQ(ValueInt(row.value), InternCName(row.symbol)) << row.name;
            EXPECT_EQ(KvlBlocksInUse(), blocks - 1) << row.name << ": the string's handle is released";
        } else {
            EXPECT_EQ(row.value.type, before.type) << row.name;
            EXPECT_EQ(row.value.data, before.data) << row.name;
            // A value left as it was still owns its handle and is released here; this also covers
            // boxed, which is held by its row. A converted value has already given up its handle.
            ReleaseValue(v, row.value);
        }
    }
}

} // namespace
