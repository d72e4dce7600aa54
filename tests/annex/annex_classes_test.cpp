// Scripting Annexes from Parlo: the sample Annex as a class, its class,
// instance and global handlers, the argument checks of the message table,
// `annex`, `new`, `forget`, `showXLib`; the message-table parse on its own,
// with its errors; the library commands.
#include <gtest/gtest.h>

#include "parlo/engine/annex_classes.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/value_stream.h"

#include "platform/stream.h"
#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

// Scripts run against the sample Annex, registered before the engine starts and then enumerated
// into its class list. That order matters: the enumeration needs both the registered file and a
// started engine. TearDown goes the other way, stopping the engine, and with it the scripts'
// values, before the registry closes.
class AnnexScripts : public ::testing::Test {
protected:
    ScriptEngine t;
    void SetUp() override {
        OpenEngineRegistry();
        ASSERT_EQ(ZemRegistryAddAnnexFile(SampleAnnexPath().c_str()), 0);
        ASSERT_TRUE(t.Start());
        ASSERT_EQ(EnumerateScriptingAnnexes(t.ctx), 0u);
    }
    void TearDown() override {
        t.Stop();
        ZemClassRegistryClose();
    }
    // Compiles the row's script, runs its "main" and joins the lines it put out, each ended by a
    // newline, to compare with the row's output. Lines and reports are cleared first, so that what
    // stands in `t` afterwards belongs to this run alone; callers read `t.runtimeReports` for the
    // errors. The row's own output and error are not checked here.
    std::string Run(const ScriptRunCase &row) {
        t.lines.clear();
        t.runtimeReports.clear();
        KvlHandle script = nullptr;
        EXPECT_EQ(t.Compile(row.script, &script), 0) << row.name;
        if (script == nullptr) return "<no script>";
        // A run that meets a script error still answers true: the rows that expect an error pass
        // through here too, and the error shows in the reports.
        EXPECT_TRUE(t.Run(script, "main")) << row.name;
        std::string out;
        for (const std::string &line : t.lines) out += line + "\n";
        return out;
    }
};

// Each row gives a name, a script, the expected output and the expected error number, with -1 for
// none. The line "Sample forgets an instance" marks the moment an instance goes: in "Ilks" the
// temporary instance goes before its ilk is printed, and in "TooFewArguments" the local `s` is let
// go although the call failed. In "NoOpInALoopKeepsTheStack" the sum of 1 to 50 is 50 * 51 / 2 =
// 1275, which a value left on the stack by a pass could upset.
const ScriptRunCase kSample[] = {
    {"GlobalHandlerOnTheClass", "on main\n  put annex(\"Sample\").globH(2)\nend", "\"Sample globH 2\"\n", -1},
    {"GlobalHandlerByName", "on main\n  put globH(3)\nend", "\"Sample globH 3\"\n", -1},
    {"ClassHandler", "on main\n  put annex(\"sample\").classH(21)\nend", "42\n", -1},
    {"AnnexByNumber", "on main\n  put annex(1).classH(4)\nend", "8\n", -1},
    {"InstanceHandler", "on main\n  s = new(annex(\"Sample\"))\n  put s.instH(2, 3)\n  put s.calls()\nend",
     "5\n3\nSample forgets an instance\n", -1},
    {"Ilks", "on main\n  put ilk(annex(1))\n  put ilk(new(annex(1)))\nend",
     "#annex\nSample forgets an instance\n#instance\n", -1},
    {"ForgetWhenTheLastReferenceGoes", "on main\n  s = new(annex(\"Sample\"))\n  s = 0\n  put 1\nend",
     "Sample forgets an instance\n1\n", -1},
    {"ClassName", "on main\n  put annex(1).name\nend", "\"Sample\"\n", -1},
    {"InterfaceText", "on main\n  put line 2 of annex(1).interface()\nend", "\"new object me\"\n", -1},
    {"NoOpWithTwoArguments", "on main\n  noop2(1, 2)\n  put 7\nend", "7\n", -1},
    // Commands answered in place leave the value stack as the statement found it.
    {"NoOpInALoopKeepsTheStack",
     "on main\n  x = 0\n  repeat with i = 1 to 50\n    noop2(i, 2)\n    x = x + i\n  end repeat\n  put x\nend",
     "1275\n", -1},
    {"CommandWithAStringResult", "on main\n  globH(5)\n  put 8\nend", "8\n", -1},
    {"NoOpAsAFunction", "on main\n  x = noop2(1, 2)\n  put voidP(x)\nend", "1\n", -1},
    {"ShowXLibListsTheSample", "on main\n  showXLib\nend", "-- XLibraries:\n--   Annex: Sample\n", -1},
    // Argument checks of the table
    {"TooFewArguments", "on main\n  s = new(annex(1))\n  put s.instH(2)\nend", "Sample forgets an instance\n", 25},
    {"TooManyArguments", "on main\n  put annex(1).classH(1, 2)\nend", "", 25},
    {"FloatForInteger", "on main\n  s = new(annex(1))\n  put s.instH(2, 2.5)\nend", "Sample forgets an instance\n", 7},
    {"GlobalWithWrongType", "on main\n  noop2(1, \"x\")\nend", "", 7},
    {"InstanceHandlerOnTheClass", "on main\n  put annex(1).instH(1, 2)\nend", "", 74},
    {"AnnexZero", "on main\n  put annex(0)\nend", "", 75},
    {"AnnexPastTheList", "on main\n  put annex(2)\nend", "", 75},
    {"AnnexUnknownName", "on main\n  put annex(\"Nope\")\nend", "", 75},
    {"AnnexOfSymbol", "on main\n  put annex(#foo)\nend", "", 10},
};

TEST_F(AnnexScripts, SampleAnnexFromParlo) {
    for (const ScriptRunCase &row : kSample) {
        EXPECT_EQ(Run(row), row.output) << row.name;
        if (row.error < 0) {
            EXPECT_TRUE(t.runtimeReports.empty()) << row.name;
        } else {
            // The size is asserted first because front() on an empty vector is undefined; it also
            // shows that one failure is reported once.
            ASSERT_EQ(t.runtimeReports.size(), 1u) << row.name;
            EXPECT_EQ(t.runtimeReports.front(), row.error) << row.name;
        }
    }
}

// An instance counts in its class, holds a reference to it and keeps interfaces alive; all three
// numbers have to return to their starting values once the instance is dropped.
TEST_F(AnnexScripts, InstanceCountsAndReferencesComeBack) {
    ASSERT_EQ(AnnexClassCount(t.ctx), 1);
    ScriptValue *first = ListValues(EngineOf(t.ctx)->annexList);
    KvlHandle cls = ValueHandle(first[0]);
    // Both starting values are taken before the first instance is made, so that the checks at the
    // end compare with them and do not depend on how many references or interfaces the engine
    // itself holds.
    const int32_t classRefs = ObjectHeaderOf(cls)->refCount;
    const int32_t liveBefore = LiveInterfaceCount();
    // A global holds the instance, so it outlives the run of "main"; a local would be let go at
    // the end of the handler and the count would already be 0 in the next check.
    Run({"Make", "on main\n  global keep\n  keep = new(annex(1))\nend", "", -1});
    EXPECT_EQ(AnnexClassInstanceCount(cls), 1);
    EXPECT_GT(LiveInterfaceCount(), liveBefore);
    // Storing 0 over the global drops the last reference, and the instance is forgotten during
    // this run, which is why its line appears in this output.
    EXPECT_EQ(Run({"Drop", "on main\n  global keep\n  keep = 0\nend", "", -1}), "Sample forgets an instance\n");
    EXPECT_EQ(AnnexClassInstanceCount(cls), 0);
    EXPECT_EQ(ObjectHeaderOf(cls)->refCount, classRefs);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
}

// ---- the message table alone --------------------------------------------------------------

struct TableCase {
    const char *name;
    const char *text;
    const char *className; // "" when none
    // Counts the handlers that were accepted, including hidden and global ones; a line with an
    // error in it is left out.
    int32_t handlers;
    std::vector<int32_t> errors; // reported once at the end of the parse: the first raised
};

// No registry and no Annex file here: the classes come from message-table text alone, so these
// tests reach the parser and the class object without a library behind them.
class MsgTables : public ::testing::Test {
protected:
    ScriptEngine t;
    void SetUp() override { ASSERT_TRUE(t.Start()); }
    void TearDown() override { t.Stop(); }
};

// An error costs the line it is on, not the table. In "PrefixWithoutName" the line "+ 5" is
// dropped and `g` still counts, giving 1 handler and one report of 77; in "TypeNotAName" the bad
// line is the sole handler, so 0 are left. "NoName" loses the class name and keeps `f`. Only the
// first "annex" line names the class, so in "SecondAnnexLineIsAHandler" the next one declares a
// handler called annex.
const TableCase kTables[] = {
    {"ClassGlobalInstance", "annex Thing\n+ make integer n\n* helper\nuse object me, string s, *\n", "Thing", 3, {}},
    {"NameAsString", "annex \"Two Words\"\nf object me\n", "Two Words", 1, {}},
    {"SecondAnnexLineIsAHandler", "annex Kit\nannex object me\n", "Kit", 1, {}},
    {"HiddenHandlerCounts", "annex Kit\n/ secret object me\nshown object me\n", "Kit", 2, {}},
    {"NoName", "annex 12\nf object me\n", "", 1, {76}},
    {"PrefixWithoutName", "annex Kit\n+ 5\ng object me\n", "Kit", 1, {77}},
    {"TwoSlashes", "annex Kit\n/ / h\ng object me\n", "Kit", 1, {77}},
    {"NoComma", "annex Kit\nf object me integer n\ng object me\n", "Kit", 1, {78}},
    {"TypeNotAName", "annex Kit\nf object me, 12\n", "Kit", 0, {77}},
    {"Empty", "", "", 0, {}},
    {"OnlyComments", "-- nothing here\n\n", "", 0, {}},
};

TEST_F(MsgTables, ParseTable) {
    for (const TableCase &row : kTables) {
        t.runtimeReports.clear();
        // A class is made even from an empty or faulty text, so a null handle is a failure for
        // every row.
        KvlHandle h = NewAnnexClassFromText(t.ctx, row.text, std::strlen(row.text), -1);
        ASSERT_NE(h, nullptr) << row.name;
        EXPECT_EQ(AnnexClassHandlerCount(h), row.handlers) << row.name;
        EXPECT_EQ(t.runtimeReports, row.errors) << row.name;
        // The parse error has been reported by now and must not stay set in the value context,
        // where it would look like a failure of whatever runs next.
        EXPECT_EQ(t.ctx->values.errorNumber, 0) << row.name;
        EXPECT_NE(t.ctx->values.state, kStateError) << row.name;
        ScriptValue name = VoidValue();
        // The name is asked for through the object's own method table, the way a property of any
        // object is, and the answer is a value that has to be released below.
        ASSERT_TRUE(ObjectMethods(h)->property(&t.ctx->values, h, 0, InternCName("name"), &name)) << row.name;
        // A class without a name answers null, written as "0" on both sides; otherwise the
        // expected name gets the quotes that the text of a string value carries.
        EXPECT_EQ(std::string(row.className).empty() ? "0" : "\"" + std::string(row.className) + "\"",
                  name.type == kValueNull ? "0" : t.Text(name))
            << row.name;
        ReleaseValue(&t.ctx->values, name);
    }
}

// Handlers are numbered from 0 in the order of their lines: the first `make` is 0, `helper` 1,
// `use` 2 and the second `make` 3. A repeated name does not reuse its old number, so the numbers
// after it stay in step with the lines.
TEST_F(MsgTables, FlagsNumbersAndArgumentTypes) {
    const char text[] = "annex Thing\n+ make integer n\n* helper\nuse object me, string s, *\nmake object me\n";
    // The length is passed apart from the text; the 1 taken off is the closing NUL of the array.
    KvlHandle h = NewAnnexClassFromText(t.ctx, text, sizeof text - 1, -1);
    ASSERT_NE(h, nullptr);
    // Declared twice: the second declaration is the one used, numbered after both lines.
    EXPECT_EQ(AnnexHandlerNumber(h, InternCName("make")), 3);
    EXPECT_EQ(AnnexHandlerFlags(h, InternCName("make")), 1);
    EXPECT_EQ(AnnexHandlerNumber(h, InternCName("helper")), 1);
    EXPECT_EQ(AnnexHandlerFlags(h, InternCName("helper")), 0x8000);
    EXPECT_EQ(AnnexHandlerNumber(h, InternCName("use")), 2);
    EXPECT_EQ(AnnexHandlerFlags(h, InternCName("use")), 3);
    // A name the table does not have answers -1, which none of the declared handlers above gives.
    EXPECT_EQ(AnnexHandlerFlags(h, InternCName("missing")), -1);
}

// A line that starts with a slash is left out of the interface text, except when it is the first
// line. Hiding touches the text alone: the hidden line still counts as a handler.
TEST_F(MsgTables, HiddenLinesLeaveTheInterfaceText) {
    const char text[] = "/ first stays\nshown object me\n/ hidden object me\nlast object me\n";
    KvlHandle h = NewAnnexClassFromText(t.ctx, text, sizeof text - 1, -1);
    ASSERT_NE(h, nullptr);
    // The first line is a handler too: "first", of one argument of type "stays".
    EXPECT_EQ(AnnexClassHandlerCount(h), 4);
    t.lines.clear();
    KvlHandle script = nullptr;
    // The class made from text is in the engine's list as well, so a script reaches it as
    // annex(1).
    ASSERT_EQ(t.Compile("on main\n  put annex(1).interface()\nend", &script), 0);
    ASSERT_TRUE(t.Run(script, "main"));
    // One string is put out over several lines. Its quotes open before the first line and close
    // after the last newline of the text, so the closing quote stands on a line of its own.
    const std::vector<std::string> shown = {"\"/ first stays", "shown object me", "last object me", "\""};
    EXPECT_EQ(t.lines, shown);
}

TEST_F(MsgTables, ClosingALibraryClearsItsGlobals) {
    // A class of library file 0, made from its text alone.
    const char text[] = "annex Lib\n* g\n";
    // The last argument ties the class to library file 0, the same number the release below asks
    // for; the other tables pass -1.
    KvlHandle h = NewAnnexClassFromText(t.ctx, text, sizeof text - 1, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AnnexClassCount(t.ctx), 1);
    ScriptValue *held = IdHashLookup(EngineOf(t.ctx)->globalObjects, InternCName("g"), false, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->type, kValueObject);
    EXPECT_EQ(ReleaseAnnexClassesOfFile(t.ctx, 0), 1);
    EXPECT_EQ(AnnexClassCount(t.ctx), 0);
    // The entry of the closed global stays in the table with a null value, so finding an entry is
    // not enough to know that a global is there: its type has to be looked at too.
    held = IdHashLookup(EngineOf(t.ctx)->globalObjects, InternCName("g"), false, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->type, kValueNull);
}

// ---- library files ---------------------------------------------------------------------

class LibraryFiles : public ::testing::Test {
protected:
    // The registry is opened but the sample Annex is not added to it: the scripts bring it in
    // themselves with openXLib, so a class seen in these tests came from that command.
    ScriptEngine t;
    void SetUp() override {
        OpenEngineRegistry();
        ASSERT_TRUE(t.Start());
    }
    void TearDown() override {
        t.Stop();
        ZemClassRegistryClose();
    }
};

// Closing is tried twice. In "main" the local `s` still holds an instance, so the close is refused
// with report 96, and the instance goes when the handler ends. In "second" nothing holds the
// library any more and the close goes through.
TEST_F(LibraryFiles, OpenUseAndClose) {
    std::string path = SampleAnnexPath();
    std::string script = "on main\n  openXLib \"" + path +
                         "\"\n  showXLib\n  s = new(annex(\"Sample\"))\n"
                         "  closeXLib \"" +
                         path +
                         "\"\nend\n"
                         "on second\n  closeXLib \"" +
                         path + "\"\n  put annex(\"Sample\")\nend\n";
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(script, &compiled), 0);
    ASSERT_TRUE(t.Run(compiled, "main"));
    // The instance keeps its library open.
    const std::vector<std::string> shown = {"-- XLibraries:", "-- \"" + path + "\"", "--   Annex: Sample",
                                            "Sample forgets an instance"};
    EXPECT_EQ(t.lines, shown);
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    EXPECT_EQ(t.runtimeReports[0], 96);
    // The refused close has left the class in the list, ready for "second".
    EXPECT_EQ(AnnexClassCount(t.ctx), 1);
    t.lines.clear();
    t.runtimeReports.clear();
    ASSERT_TRUE(t.Run(compiled, "second"));
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    // This one report comes from annex("Sample") after the close, which no longer finds the name;
    // the close itself reported nothing, or there would be two.
    EXPECT_EQ(t.runtimeReports[0], 75);
    EXPECT_EQ(AnnexClassCount(t.ctx), 0);
}

// The engine starts with the open-library list made, ten free entries: an
// open takes a free one and a close frees it again, the list keeping its size.
TEST_F(LibraryFiles, TheOpenLibraryListIsMadeAtStartWithRoomForTen) {
    ScriptEngineState *state = EngineOf(t.ctx);
    ASSERT_NE(state->openXLibs, nullptr);
    // The size is compared as a whole, so the test does not need to know how large one entry is: a
    // multiple of 10 fits ten equal entries, and the same size at the end means that opening did
    // not append one.
    const size_t made = KvlGetHandleSize(state->openXLibs);
    EXPECT_GT(made, 0u);
    EXPECT_EQ(made % 10, 0u);
    std::string path = SampleAnnexPath();
    std::string script =
        "on main\n  openXLib \"" + path + "\"\n  showXLib\n  closeXLib \"" + path + "\"\n  showXLib\nend\n";
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(script, &compiled), 0);
    ASSERT_TRUE(t.Run(compiled, "main"));
    // The second showXLib prints its heading and nothing below it, so the freed entry is no longer
    // listed.
    const std::vector<std::string> shown = {"-- XLibraries:", "-- \"" + path + "\"", "--   Annex: Sample",
                                            "-- XLibraries:"};
    EXPECT_EQ(t.lines, shown);
    EXPECT_EQ(KvlGetHandleSize(state->openXLibs), made);
}

// A call by name that a global handler answered is bound to it: repeated
// calls reach the Annex, and once the library closes the same call finds no
// handler instead of the closed class.
TEST_F(LibraryFiles, BoundGlobalCallStopsWhenTheLibraryCloses) {
    std::string path = SampleAnnexPath();
    std::string script = "on main\n  openXLib \"" + path +
                         "\"\n  repeat with i = 1 to 3\n    put globH(i)\n"
                         "  end repeat\n  closeXLib \"" +
                         path + "\"\n  put globH(4)\nend\n";
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(script, &compiled), 0);
    ASSERT_TRUE(t.Run(compiled, "main"));
    // Three lines come from the loop and none from globH(4), which stands after the close and ends
    // in report 4 instead. The call in the loop is the same one on each pass, so passes 2 and 3 go
    // through the binding made by the first.
    const std::vector<std::string> shown = {"\"Sample globH 1\"", "\"Sample globH 2\"", "\"Sample globH 3\""};
    EXPECT_EQ(t.lines, shown);
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    EXPECT_EQ(t.runtimeReports[0], 4);
    EXPECT_EQ(AnnexClassCount(t.ctx), 0);
}

// A handler a script defines after the call was bound to the Annex takes the
// name from then on.
TEST_F(LibraryFiles, LaterScriptHandlerTakesTheBoundCall) {
    std::string path = SampleAnnexPath();
    std::string calls = "on open\n  openXLib \"" + path +
                        "\"\nend\n"
                        "on close\n  closeXLib \"" +
                        path +
                        "\"\nend\n"
                        "on main\n  put globH(1)\n  put globH(2)\nend\n";
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(calls, &compiled), 0);
    ASSERT_TRUE(t.Run(compiled, "open"));
    ASSERT_TRUE(t.Run(compiled, "main"));
    KvlHandle mine = nullptr;
    // This script is compiled and not run: compiling it is enough to define its globH.
    ASSERT_EQ(t.Compile("on globH n\n  return \"mine\" && n\nend\n", &mine), 0);
    // The same compiled "main" as before, whose calls were already bound to the Annex in the first
    // run. The new handler has to win over that binding without a new compile.
    ASSERT_TRUE(t.Run(compiled, "main"));
    const std::vector<std::string> shown = {"\"Sample globH 1\"", "\"Sample globH 2\"", "\"mine 1\"", "\"mine 2\""};
    EXPECT_EQ(t.lines, shown);
    EXPECT_TRUE(t.runtimeReports.empty());
    ASSERT_TRUE(t.Run(compiled, "close"));
}

// A library closed and opened again gives its classes and global handlers
// anew; a bound call reaches the new class.
TEST_F(LibraryFiles, ReopenedLibraryAnswersAgain) {
    std::string path = SampleAnnexPath();
    std::string calls = "on open\n  openXLib \"" + path +
                        "\"\nend\n"
                        "on close\n  closeXLib \"" +
                        path +
                        "\"\nend\n"
                        "on main\n  put globH(1)\nend\n";
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile(calls, &compiled), 0);
    // Both rounds use one compiled script, so in the second round its globH call was bound in the
    // first, to a class that is gone by then. It has to find the class of the reopened library.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(t.Run(compiled, "open"));
        EXPECT_EQ(AnnexClassCount(t.ctx), 1) << round;
        ASSERT_TRUE(t.Run(compiled, "main"));
        ASSERT_TRUE(t.Run(compiled, "close"));
        EXPECT_EQ(AnnexClassCount(t.ctx), 0) << round;
    }
    const std::vector<std::string> shown = {"\"Sample globH 1\"", "\"Sample globH 1\""};
    EXPECT_EQ(t.lines, shown);
    EXPECT_TRUE(t.runtimeReports.empty());
    // After the last close the lines are cleared and the same call is made once more; with no
    // library open it reports 4, as an unbound call to an unknown handler does.
    t.lines.clear();
    ASSERT_TRUE(t.Run(compiled, "main"));
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    EXPECT_EQ(t.runtimeReports[0], 4);
}

// A library that cannot be opened ends in report 34 from the running script; the path is not
// looked at when the script is compiled.
TEST_F(LibraryFiles, MissingLibraryIsNotFound) {
    KvlHandle compiled = nullptr;
    ASSERT_EQ(t.Compile("on main\n  openXLib \"/no/such/annex.so\"\nend", &compiled), 0);
    ASSERT_TRUE(t.Run(compiled, "main"));
    ASSERT_EQ(t.runtimeReports.size(), 1u);
    EXPECT_EQ(t.runtimeReports[0], 34);
}

} // namespace

// ---- the value stream -------------------------------------------------------------------------

// An Annex class is written by its name, an instance as a record of its
// class's kind; read back, the class is the loaded class of that name and
// the instance a new instance of it, shared where it was shared.
// An instance that only a cycle holds is the collector's: once collected its
// class no longer counts it, and the class's own count is what it was.
TEST_F(AnnexScripts, ACollectedInstanceLeavesItsClass) {
    // The global keeps the class reachable, so that `cls` stays good through the collection and
    // the reference count can be compared before and after it.
    Run({"Keep", "on main\n  global keep\n  keep = annex(1)\nend", "", -1});
    ValueContext *v = &t.ctx->values;
    KvlHandle cls = ValueHandle(*IdHashFind(t.state.globals, InternCName("keep")));
    const int32_t instances = AnnexClassInstanceCount(cls);
    const int32_t references = ObjectHeaderOf(cls)->refCount;
    // The list holds the instance and also itself. Setting `l` to 0 drops the variable's
    // reference, but the list's reference to itself keeps its count above zero, so counting alone
    // does not free it and the instance is still counted in the next check.
    Run({"Cycle", "on main\n  l = [new(annex(1))]\n  l.add(l)\n  l = 0\nend", "", -1});
    EXPECT_EQ(AnnexClassInstanceCount(cls), instances + 1);
    CollectGarbage(v);
    EXPECT_EQ(AnnexClassInstanceCount(cls), instances);
    // Equal again, so the collected instance has given back its reference to the class, neither
    // keeping it nor dropping it twice.
    EXPECT_EQ(ObjectHeaderOf(cls)->refCount, references);
    // The class still makes and counts instances.
    Run({"Again", "on main\n  global again\n  again = new(annex(1))\nend", "", -1});
    EXPECT_EQ(AnnexClassInstanceCount(cls), instances + 1);
}

TEST_F(AnnexScripts, ClassesAndInstancesInTheValueStream) {
    // The same instance stands in the list twice, to show that the stream writes it once and
    // refers back to it the second time.
    Run({"Make", "on main\n  global keep\n  i = new(annex(1))\n  keep = [annex(1), i, i]\nend", "", -1});
    ValueContext *v = &t.ctx->values;
    ScriptValue keep = *IdHashFind(t.state.globals, InternCName("keep"));
    KvlHandle out = KvlNewHandle(0);
    KvlStream *ws = KvlStreamOnHandle(out, kKvlStreamWrite);
    ValueStream vs;
    ASSERT_EQ(ValueStreamOpenWrite(v, ws, 4, 16, &vs), 0);
    ASSERT_EQ(WriteValue(&vs, &keep), 0);
    // The value stream is closed before the stream it writes to, and both before the handle's
    // bytes are looked at; the reading side below closes in the same order.
    ValueStreamClose(&vs);
    KvlStreamClose(ws);
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(out));
    // A copy, so the handle can be disposed at once; the read stream works on this vector, which
    // therefore has to stay unchanged until that stream is closed.
    std::vector<uint8_t> bytes(b, b + KvlGetHandleSize(out));
    // list 0 (4 = 3 elements + 1), flags; class 1 (kind 14, one value), its
    // name 2; the class definition (a reference to value 1) before the
    // instance 3 (kind 64, no values); the instance again by reference.
    const std::vector<uint8_t> expected = {0x84, 0x09, 0x10, 0x00, 0x81, 0x0E, 0x21, 0x86, 'S',  'a',  'm',
                                           'p',  'l',  'e',  0x01, 0x00, 0x08, 0x01, 0x80, 0x40, 0x08, 0x03};
    EXPECT_EQ(bytes, expected);
    KvlDisposeHandle(out);

    KvlHandle cls = ValueHandle(ListValues(ValueHandle(keep))[0]);
    const int32_t instances = AnnexClassInstanceCount(cls);
    KvlStream *rs = KvlStreamOnBuffer(bytes.data(), bytes.size());
    // Opened with the same two numbers, 4 and 16, as the writer was.
    ASSERT_EQ(ValueStreamOpenRead(v, rs, 4, 16, &vs), 0);
    ScriptValue back = NullValue();
    ASSERT_EQ(ReadValue(&vs, &back), 0);
    ValueStreamClose(&vs);
    KvlStreamClose(rs);
    ASSERT_EQ(back.type, kValueObject);
    ASSERT_EQ(ListCount(ValueHandle(back)), 3);
    const ScriptValue *items = ListValues(ValueHandle(back));
    // The class is found again by its name among the loaded ones, so the very same object comes
    // back and no second class is made.
    EXPECT_EQ(ValueHandle(items[0]), cls);
    ASSERT_EQ(items[1].type, kValueObject);
    EXPECT_TRUE(ObjectIsOfType(ValueHandle(items[1]), &kAnnexInstanceMethods));
    // The instance is a new object and not the one still held by `keep`, while its two places in
    // the list share one object, as they did when written.
    EXPECT_NE(items[1].data, ListValues(ValueHandle(keep))[1].data);
    EXPECT_EQ(items[2].data, items[1].data);
    // One more instance, although the list that was read holds it twice.
    EXPECT_EQ(AnnexClassInstanceCount(cls), instances + 1);
    t.lines.clear();
    // Releasing the list lets go of both its references to the instance, which then leaves the
    // class's count.
    ReleaseValue(v, back);
    EXPECT_EQ(AnnexClassInstanceCount(cls), instances);
}
