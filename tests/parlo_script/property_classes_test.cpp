// The numbered `the` properties of classes 2 to 21, compiled from script
// text and dispatched to the accessor a class registers: each class gets its
// operands in the order they were written, the chunk classes their ranges, a
// get its preset result and a set the value, on every execution path. A
// class with no accessor answers "Property not found".
#include <gtest/gtest.h>
#include <string>

#include "parlo/engine/property_classes.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

// Runs small scripts that get or set numbered properties and checks what the engine hands to the
// accessor registered for the class. Accessors are plain functions, so they report through this
// shared log, which the tests that read it clear before each run. Registration takes no engine and
// therefore outlives each one: a test registers its accessors first, runs its scripts on a new
// engine per execution path, and clears the classes at the end. Recorder checks operands and
// results, Mover checks stack growth and ownership, and Refuser checks that an error ends the run.
std::vector<std::string> g_log;

std::string Shown(ExecContext *c, ScriptValue *v) {
    PascalBuffer text;
    // The describe call appends, so the buffer must be empty first. Its first byte is the length
    // and the text starts after it.
    PascalSetEmpty(text);
    DescribeAppend(&c->values, PascalBufferSink, text, "%v", {v});
    return std::string(reinterpret_cast<const char *>(text + 1), PascalLength(text));
}

// Notes what it was given and answers the number times ten plus the operand count.
void Recorder(ExecContext *c, ThePropertyAccess *a) {
    // A set of property 14 of class 6 on sprite 4 logs as: class 6 #14 set 4 to "x".
    std::string line =
        "class " + std::to_string(a->cls) + " #" + std::to_string(a->number) + (a->isSet ? " set" : " get");
    // No row expects this word, so the flag must be clear throughout, even where the cast library
    // is left out and arrives as operand 0.
    if (a->noCastLib) line += " nocast";
    for (int32_t i = 0; i < a->operandCount; ++i) line += " " + Shown(c, a->operands[i]);
    if (a->ranges != nullptr)
        for (const ChunkLevel &level : a->ranges->level)
            line += " [" + std::to_string(level.first) + "," + std::to_string(level.last) + "]";
    if (a->isSet) {
        line += " to " + Shown(c, a->value);
    } else {
        // On a get, value comes in holding the preset and goes out holding the answer. Number 13
        // with one operand answers 13 * 10 + 1 = 131, so the printed result also proves the
        // operand count.
        line += " preset " + Shown(c, a->value);
        *a->value = IntegerValue(a->number * 10 + a->operandCount);
    }
    g_log.push_back(line);
}

// Raises the error and returns normally, so ending the run is left to the caller.
void Refuser(ExecContext *c, ThePropertyAccess *) { RaiseError(&c->values, 42); }

// Moves the value stack (as a script the accessor runs may) before it reads
// what it was given, and keeps a set's value as its own.
ScriptValue g_kept{kValueVoid, 0};
void Mover(ExecContext *c, ThePropertyAccess *a) {
    // Growing the stack may move it, so operands and value must still be readable through the
    // access record afterwards.
    ASSERT_TRUE(GrowValueStack(&c->values, 1 << 20));
    // Reads two operands without looking at the count, so it suits only a class that passes both,
    // as the field class does here.
    std::string line = "moved " + Shown(c, a->operands[0]) + " " + Shown(c, a->operands[1]);
    if (a->isSet) {
        line += " to " + Shown(c, a->value);
        // The plain copy takes over the string. Leaving void behind keeps the caller from
        // releasing the same text a second time.
        g_kept = *a->value;
        *a->value = VoidValue();
    }
    g_log.push_back(line);
}

struct ClassScope {
    ClassScope() {
        for (int32_t cls : {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 20, 21}) SetThePropertyClass(cls, Recorder);
    }
    // Clears the whole range, not just the classes set above. As a destructor it also runs when a
    // failed assertion leaves the test early.
    ~ClassScope() {
        for (int32_t cls = kPropClassFirst; cls <= kPropClassLast; ++cls) SetThePropertyClass(cls, nullptr);
    }
};

struct ClassRow {
    const char *name;
    const char *script;
    const char *log; // what the accessor was given, one line per access
    const char *output;
};

// Operands are logged after evaluation, so sprite (2 + 1) shows as 3. Chunk ranges print char
// first, then word: "word 2 to 3" fills the second pair with [2,3], "char 4" gives [4,0] because
// no end was written, and unused levels stay [0,0].
const ClassRow kRows[] = {
    {"SystemPropertyGet", "on main\r put the stageColor\rend", "class 7 #27 get preset 0\n", "-- 270\n"},
    {"SystemPropertySet", "on main\r set the stageColor to 12\r set the timer to 3\rend",
     "class 7 #27 set to 12\nclass 7 #34 set to 3\n", ""},
    {"SpriteOperandFirst", "on main\r put the locH of sprite (2 + 1)\r set the locV of sprite 4 to \"x\"\rend",
     "class 6 #13 get 3 preset 0\nclass 6 #14 set 4 to \"x\"\n", "-- 131\n"},
    {"MemberThenCastLib", "on main\r put the textSize of member 5 of castLib 2\rend", "class 9 #7 get 5 2 preset 0\n",
     "-- 72\n"},
    {"MemberWithoutCastLibGetsZero", "on main\r set the text of field \"f\" to \"t\"\rend",
     "class 11 #2 set \"f\" 0 to \"t\"\n", ""},
    {"ChunkOfAMember", "on main\r put the textFont of word 2 to 3 of member 1\rend",
     "class 10 #4 get 1 0 [0,0] [2,3] [0,0] [0,0] preset 0\n", "-- 42\n"},
    {"ChunkOfAFieldSet", "on main\r set the textStyle of char 4 of field 7 to \"bold\"\rend",
     "class 12 #3 set 7 0 [4,0] [0,0] [0,0] [0,0] to \"bold\"\n", ""},
    {"MenuItemBelowItsMenu", "on main\r put the checkMark of menuItem 3 of menu \"Edit\"\rend",
     "class 3 #2 get 3 \"Edit\" preset 0\n", "-- 22\n"},
    {"MenuOperand", "on main\r put the name of menu 1\rend", "class 2 #1 get 1 preset 0\n", "-- 11\n"},
    {"SoundVolume", "on main\r set the volume of sound 2 to 200\rend", "class 4 #1 set 2 to 200\n", ""},
    {"EngineCountOfMembersTakesCastLib", "on main\r put the number of members of castLib 3\rend",
     "class 8 #2 get 3 preset 0\n", "-- 21\n"},
    {"EngineCountOfCastLibsTakesNothing", "on main\r put the number of castLibs\rend", "class 8 #4 get preset 0\n",
     "-- 40\n"},
    {"ResultUsedInAnExpression", "on main\r put the timer + 1\rend", "class 7 #34 get preset 0\n", "-- 341\n"},
};

TEST(PropertyClasses, EachClassGetsItsOperandsOnEveryPath) {
    ClassScope scope;
    for (const ClassRow &row : kRows) {
        for (const PathRun &path : kPaths) {
            ScriptEngine t;
            ASSERT_TRUE(StartOnPath(t, path.path));
            g_log.clear();
            KvlHandle script = nullptr;
            ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
            ASSERT_TRUE(t.Run(script, "main"));
            // The path setting is not tied to the engine, so it goes back to the translated one
            // before the results are checked.
            SetExecutionPath(kPathTranslated);
            std::string log;
            for (const std::string &line : g_log) log += line + "\n";
            EXPECT_EQ(log, row.log) << row.name << " (" << path.label << ")";
            ExpectRunOutcome(t, std::string(row.name) + " (" + path.label + ")", row.output, -1);
            t.Stop();
        }
    }
}

TEST(PropertyClasses, AccessorsMayMoveTheStackAndKeepTheValue) {
    SetThePropertyClass(kPropClassField, Mover);
    for (const PathRun &path : kPaths) {
        ScriptEngine t;
        ASSERT_TRUE(StartOnPath(t, path.path));
        g_log.clear();
        KvlHandle script = nullptr;
        // Both strings are joined at run time, so the accessor receives a freshly built text. The
        // get leaves its preset alone, hence the printed 0.
        ASSERT_EQ(
            t.Compile(
                "on main\r set the text of field (\"f\" & 1) to \"new\" & \"text\"\r put the text of field \"g\"\rend",
                &script),
            0);
        ASSERT_TRUE(t.Run(script, "main"));
        SetExecutionPath(kPathTranslated);
        std::string log;
        for (const std::string &line : g_log) log += line + "\n";
        EXPECT_EQ(log, "moved \"f1\" 0 to \"newtext\"\nmoved \"g\" 0\n") << path.label;
        ExpectRunOutcome(t, path.label, "-- 0\n", -1);
        // The kept string is released while the engine whose values it belongs to still runs; void
        // then readies g_kept for the next path.
        ReleaseValue(&t.ctx->values, g_kept);
        g_kept = VoidValue();
        t.Stop();
    }
    SetThePropertyClass(kPropClassField, nullptr);
}

const ScriptRunCase kErrorRows[] = {
    // Class 6 has no accessor here; class 5 answers 0 without one.
    {"ClassWithoutAccessor", "on main\r put \"a\"\r put the locH of sprite 1\r put \"b\"\rend", "-- \"a\"\n", 55},
    {"AccessorError", "on main\r put the stageColor\r put \"b\"\rend", "", 42},
    {"AccessorErrorOnSet", "on main\r set the stageColor to 3\r put \"b\"\rend", "", 42},
};

TEST(PropertyClasses, ErrorsEndTheRun) {
    // Empties every class first, so that the sprite row finds no accessor whatever was registered
    // before.
    for (int32_t cls = kPropClassFirst; cls <= kPropClassLast; ++cls) SetThePropertyClass(cls, nullptr);
    SetThePropertyClass(kPropClassSystem, Refuser);
    for (const ScriptRunCase &row : kErrorRows) {
        for (const PathRun &path : kPaths) {
            ScriptEngine t;
            ASSERT_TRUE(StartOnPath(t, path.path));
            KvlHandle script = nullptr;
            ASSERT_EQ(t.Compile(row.script, &script), 0) << row.name << ": " << LastRefusedScriptMessage();
            // Run answers true even though the script fails; the failure shows only in the runtime
            // reports.
            ASSERT_TRUE(t.Run(script, "main"));
            SetExecutionPath(kPathTranslated);
            std::string out;
            for (const std::string &line : t.lines) out += line + "\n";
            EXPECT_EQ(out, row.output) << row.name << " (" << path.label << ")";
            // Exactly one report is required, and the assertion also guards the front() call below
            // against an empty list.
            ASSERT_EQ(t.runtimeReports.size(), 1u) << row.name;
            EXPECT_EQ(t.runtimeReports.front(), row.error) << row.name;
            t.Stop();
        }
    }
    SetThePropertyClass(kPropClassSystem, nullptr);
}

} // namespace
