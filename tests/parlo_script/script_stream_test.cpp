// Scripts and their child objects in the value stream: a child goes out as
// an instance of its parent script's class (the script's own record first,
// once per stream) and comes back as a child of the same script with its
// properties, shared references and cycles kept.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/value_stream.h"

#include "platform/stream.h"
#include "script_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kCounter = "property n, step\n"
                             "on new me, start\n  n = start\n  step = 1\n  return me\nend\n"
                             "on bump me\n  n = n + step\n  return n\nend";

class ScriptStream : public ::testing::Test {
protected:
    ScriptEngine t;
    KvlHandle parent = nullptr;

    void SetUp() override {
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(RegisterLanguageBuiltins(&t.state), 1);
        ASSERT_EQ(t.Compile(kCounter, &parent, 0), 0);
        SetScriptMemberRef(t.ctx, parent, 0x10005); // member 5 of cast library 1
        SetGlobal("gA", ObjectValue(parent));
    }
    void TearDown() override { t.Stop(); }

    void SetGlobal(const char *name, ScriptValue value) {
        ASSERT_EQ(SetTableVariable(t.ctx, t.state.globals, InternCName(name), &value), 1);
    }
    ScriptValue Global(const char *name) {
        ScriptValue *slot = IdHashLookup(t.state.globals, InternCName(name), false, nullptr);
        return slot != nullptr ? *slot : VoidValue();
    }
    void RunText(const std::string &text) {
        KvlHandle script = nullptr;
        ASSERT_EQ(t.Compile(text, &script), 0) << LastRefusedScriptMessage();
        ASSERT_TRUE(t.Run(script, "main"));
    }
    Bytes Write(ScriptValue value, int32_t *result) {
        KvlHandle out = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
        ValueStream vs;
        *result = ValueStreamOpenWrite(&t.ctx->values, s, 4, 16, &vs);
        if (*result == 0) *result = WriteValue(&vs, &value);
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        Bytes bytes(static_cast<uint8_t *>(KvlHandleData(out)),
                    static_cast<uint8_t *>(KvlHandleData(out)) + KvlGetHandleSize(out));
        KvlDisposeHandle(out);
        return bytes;
    }
    ScriptValue Read(const Bytes &bytes, int32_t *result) {
        KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
        ValueStream vs;
        ScriptValue v = NullValue();
        *result = ValueStreamOpenRead(&t.ctx->values, s, 4, 16, &vs);
        if (*result == 0) *result = ReadValue(&vs, &v);
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        return v;
    }
    std::string Output() {
        std::string out;
        for (const std::string &line : t.lines) out += line + "\n";
        t.lines.clear();
        return out;
    }
};

TEST_F(ScriptStream, ChildrenComeBackAsChildrenOfTheirScriptWithSharedReferences) {
    // Two children of one script in a list, the first twice, and the first
    // holding the list itself (a cycle through a property).
    RunText("global gA, gOut\non main\n  x = new(gA, 3)\n  y = new(gA, 10)\n  x.step = \"two\"\n"
            "  gOut = [x, y, x]\n  setaProp(x, #home, gOut)\nend");
    int32_t r = -1;
    Bytes bytes = Write(Global("gOut"), &r);
    ASSERT_EQ(r, 0);
    // The class goes out once, before the first instance: tag 0x0100 then the
    // script's record (kind 13, four values) with its member reference.
    const Bytes classStart = {0x01, 0x00, 0x84, 0x0D};
    auto at = std::search(bytes.begin(), bytes.end(), classStart.begin(), classStart.end());
    ASSERT_NE(at, bytes.end());
    EXPECT_EQ(std::search(at + 1, bytes.end(), classStart.begin(), classStart.end()), bytes.end());

    ScriptValue back = Read(bytes, &r);
    ASSERT_EQ(r, 0);
    SetGlobal("gBack", back);
    ReleaseValue(&t.ctx->values, back);
    RunText(
        "global gA, gBack\non main\n  a = getAt(gBack, 1)\n  b = getAt(gBack, 2)\n  put ilk(a) && ilk(b)\n"
        "  put a = getAt(gBack, 3)\n  put (a.script = gA) && (b.script = gA)\n  put a.n && a.step && b.n && b.step\n"
        "  put getaProp(a, #home) = gBack\n  put bump(b)\nend");
    EXPECT_EQ(Output(), "-- \"instance instance\"\n-- 1\n-- \"1 1\"\n-- \"3 two 10 1\"\n-- 1\n-- 11\n");
    // The cycle through the list is the test's to break.
    RunText("global gBack, gOut\non main\n  setaProp(getAt(gBack, 1), #home, 0)\n"
            "  setaProp(getAt(gOut, 1), #home, 0)\nend");
}

TEST_F(ScriptStream, AScriptReadsBackAsItselfAndAMissingOneAsNull) {
    int32_t r = -1;
    Bytes bytes = Write(ObjectValue(parent), &r);
    ASSERT_EQ(r, 0);
    ScriptValue back = Read(bytes, &r);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(back.type, kValueObject);
    EXPECT_EQ(ValueHandle(back), parent);
    ReleaseValue(&t.ctx->values, back);

    // A child of a script the reader does not have: its record reads as null
    // and so does the instance, but the stream is read to its end.
    RunText("global gA, gOut\non main\n  gOut = [new(gA, 1), 7]\nend");
    bytes = Write(Global("gOut"), &r);
    ASSERT_EQ(r, 0);
    SetScriptMemberRef(t.ctx, parent, 0x10006);
    back = Read(bytes, &r);
    ASSERT_EQ(r, 0);
    SetGlobal("gBack", back);
    ReleaseValue(&t.ctx->values, back);
    RunText("global gBack\non main\n  put gBack\nend");
    EXPECT_EQ(Output(), "-- [<Null>, 7]\n");
}

TEST_F(ScriptStream, TheGlobalsObjectIsWrittenAsVoid) {
    RunText("global gOut\non main\n  gOut = [the globals]\nend");
    int32_t r = -1;
    Bytes bytes = Write(Global("gOut"), &r);
    ASSERT_EQ(r, 0);
    ScriptValue back = Read(bytes, &r);
    ASSERT_EQ(r, 0);
    SetGlobal("gBack", back);
    ReleaseValue(&t.ctx->values, back);
    RunText("global gBack\non main\n  put voidp(getAt(gBack, 1))\nend");
    EXPECT_EQ(Output(), "-- 1\n");
}

} // namespace

namespace {

// The names come from the movie that holds the script (a stand-in here):
// they go into the record, and the one read back gives them to the script.
TEST_F(ScriptStream, TheRecordCarriesTheOwnersNames) {
    t.state.hooks.scriptOwnerNames = [](ExecContext *, KvlHandle, uint8_t *member, uint8_t *file) {
        PascalFromBytes(member, "Counter", 7);
        PascalFromBytes(file, "movie.dir", 9);
    };
    int32_t r = -1;
    Bytes bytes = Write(ObjectValue(parent), &r);
    ASSERT_EQ(r, 0);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Counter"), std::string::npos);
    EXPECT_NE(text.find("movie.dir"), std::string::npos);
    RunText("global gA\non main\n  put gA\nend");
    EXPECT_EQ(Output(), "-- (script \"Counter\")\n");
    // A script of that member under another name is not the one written.
    t.state.hooks.scriptOwnerNames = [](ExecContext *, KvlHandle, uint8_t *member, uint8_t *file) {
        PascalFromBytes(member, "Other", 5);
        PascalSetEmpty(file);
    };
    ScriptValue back = Read(bytes, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(back.type, kValueNull);
}

} // namespace

namespace {

// The event scripts of a script context: set from a script as text, read
// back as text, and run as the primary handler of their event.
TEST_F(ScriptStream, EventScriptsCompileIntoTheirSlotAndRunAsPrimaryHandlers) {
    const int32_t number = t.ctx->currentIndex + 1;
    RunText("on main\n  set the mouseDownScript to \"put 41 + 1\" & RETURN & \"gClicks = 7\"\n"
            "  put the mouseDownScript\n  put the keyUpScript = EMPTY\nend");
    EXPECT_EQ(Output(), "-- \"put 41 + 1\ngClicks = 7\"\n-- 1\n");
    EXPECT_EQ(RunScriptValueHandler(t.ctx, number, 1), 1);
    EXPECT_EQ(Output(), "-- 42\n");
    // A name the event script sets is a global.
    ScriptValue clicks = Global("gClicks");
    EXPECT_EQ(clicks.type, kValueInteger);
    EXPECT_EQ(ValueInt(clicks), 7);
    // No script for the other codes, and none for a context number of 0.
    EXPECT_EQ(RunScriptValueHandler(t.ctx, number, 2), 0);
    EXPECT_EQ(RunScriptValueHandler(t.ctx, 0, 1), 0);

    // A text that does not compile is reported and leaves the old script.
    RunText("on main\n  set the mouseDownScript to \"put (\"\n  put the mouseDownScript\nend");
    EXPECT_FALSE(t.compileReports.empty());
    EXPECT_EQ(Output(), "-- \"put 41 + 1\ngClicks = 7\"\n");
    // An empty text clears the slot.
    RunText("on main\n  set the mouseDownScript to EMPTY\nend");
    EXPECT_EQ(RunScriptValueHandler(t.ctx, number, 1), 0);
    EXPECT_EQ(GetEventScript(t.ctx, number, 1), nullptr);
    // Only a string can be set.
    RunText("on main\n  set the timeoutScript to 5\nend");
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    EXPECT_EQ(t.runtimeReports.front(), 10);
}

// An event script that replaces itself while it runs finishes its run.
TEST_F(ScriptStream, AnEventScriptMayReplaceItselfWhileItRuns) {
    const int32_t number = t.ctx->currentIndex + 1;
    RunText("on main\n  set the keyDownScript to \"set the keyDownScript to \" & QUOTE & \"put 2\" & QUOTE & RETURN & "
            "\"put 1\"\nend");
    EXPECT_EQ(RunScriptValueHandler(t.ctx, number, 3), 1);
    EXPECT_EQ(RunScriptValueHandler(t.ctx, number, 3), 1);
    EXPECT_EQ(Output(), "-- 1\n-- 2\n");
}

} // namespace
