// Movie instances, script members and the scripting exports, as a host meets
// them: libsnvapi.so, snvapi.h and the ordinal lookup only.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"

namespace {

// Calls the library as a host does: every function is fetched by ordinal and cast to the type its
// declaration in snvapi.h gives, so the number and the name at a call must belong together, as the
// cast checks nothing. MovieFixture opens a player, session and movie for each test and sends the
// engine's printed text and script errors through g_out into the test's Outputs. A script test
// makes a member with ScriptMember, compiles it through 890, then evaluates text that calls it or
// inspects the compiled handle. ScriptingFixture adds the text handles this needs.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// A copy of one report, kept because the message pointer belongs to the caller. isRuntime is 0 for
// an error found while compiling and 1 for one met while a script runs.
struct ScriptError {
    int32_t isRuntime;
    int32_t number;
    std::string message;
};

// What the engine handed to the host: the message window and the script errors.
struct Outputs {
    std::string window;
    std::vector<ScriptError> errors;
};
// The callbacks are plain functions with no argument that leads to the test object, so the current
// test's Outputs is reached through this global. While it is null they drop what they get.
Outputs *g_out = nullptr;

// Appends, so output accumulates over calls; a test that checks one evaluation at a time has to
// clear the window text first.
void TextOutput(const char *text) {
    if (g_out != nullptr && text != nullptr) g_out->window += text;
}

int32_t ScriptErrorReport(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *message, const uint8_t *,
                          const uint8_t *, int32_t number) {
    if (g_out != nullptr)
        g_out->errors.push_back(
            {isRuntime, number, std::string(reinterpret_cast<const char *>(message + 1), message[0])});
    return 1;
}

constexpr uint32_t kScriptType = 11;
constexpr int32_t kMovieScriptKind = 3;
// Property numbers for the member exports, 293 to set and 294 to get. Not all can be set: the
// context is read only, and so is number 2, the member type, which the tests write as a plain
// number.
enum : int32_t {
    kPropContext = 12,
    kPropKind = 33,
    kPropNumber = 35,
    kPropScript = 36,
    kPropText = 37,
    kPropError = 39
};

// The cast is in the low 16 bits and the member in the high 16: Ref(1, 5) is 0x00050001. A cast
// number above 0xFFFF would spill into the member's half.
uint32_t Ref(uint32_t cast, uint32_t member) { return cast | member << 16; }

// A player, a session and one movie instance, made and taken down through the exports.
class MovieFixture : public ::testing::Test {
protected:
    Outputs out;
    HostMovie host;
    // These references are bound to parts of host, so host has to be declared before them.
    HostPlayer &player = host.player;
    PlaybackSession &session = host.session;
    MovieInstance &instance = host.instance;
    EngineMovie *movie = nullptr;
    StageContext *stage = nullptr;

    void SetUp() override {
        // Set before Open so that anything the engine reports while it starts is already
        // collected.
        g_out = &out;
        // Zeroed first, so the host offers these two callbacks and every other entry is null.
        HostRecord record{};
        record.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
        record.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&ScriptErrorReport);
        // A failure here is fatal to SetUp, and GoogleTest then skips the test body, so no test
        // runs with a null movie or stage.
        ASSERT_TRUE(host.Open(record.word));
        movie = host.movie;
        stage = host.stage;
    }

    void TearDown() override {
        // The movie is closed while the callbacks can still reach out; only then is the pointer
        // cleared, as out is destroyed with the fixture.
        host.Close();
        g_out = nullptr;
    }

    // Numbers use the first word alone. A text takes two: the address of its characters and their
    // count, so it needs no NUL.
    int32_t Set(uint32_t ref, int32_t prop, SnvWord w0, SnvWord w1 = 0) {
        SnvMemberValue v{};
        v.word[0] = w0;
        v.word[1] = w1;
        return Export<decltype(&SetMemberProp)>(293)(movie, nullptr, ref, prop, &v);
    }
    int32_t Get(uint32_t ref, int32_t prop, SnvWord *w0) {
        SnvMemberValue v;
        // Filled with a pattern so that a failed get which leaves the record untouched is noticed:
        // each word must have been turned to 0.
        std::memset(&v, 0x5A, sizeof v);
        int32_t ok = Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, prop, &v);
        if (!ok) {
            for (SnvWord w : v.word) EXPECT_EQ(w, 0u) << "a failed get clears the record";
        }
        *w0 = v.word[0];
        return ok;
    }
    std::string GetText(uint32_t ref) {
        char buffer[512];
        SnvMemberValue v{};
        // Going in, the two words are the buffer's address and size; coming back, the second holds
        // the number of characters written, without the NUL.
        v.word[0] = reinterpret_cast<SnvWord>(buffer);
        v.word[1] = sizeof buffer;
        if (!Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, kPropText, &v)) return "<failed>";
        EXPECT_EQ(std::strlen(buffer), v.word[1]);
        return buffer;
    }
    // A script member in slot n of cast 1 with the text, of the given kind.
    uint32_t ScriptMember(uint32_t n, const std::string &text, int32_t kind = kMovieScriptKind) {
        uint32_t ref = Ref(1, n);
        // EXPECT is used because ASSERT would return without a value, which a function that
        // returns a reference number cannot do. A failed step is reported and the number is still
        // returned.
        EXPECT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0),
                  1);
        EXPECT_EQ(Set(ref, kPropText, reinterpret_cast<SnvWord>(text.data()), text.size()), 1);
        EXPECT_EQ(Set(ref, kPropKind, static_cast<SnvWord>(kind)), 1);
        return ref;
    }
};

TEST_F(MovieFixture, InstanceCreateFillsTheEngineWordsAndDisposeZeroesOnlyThem) {
    EXPECT_EQ(instance.word[MI_VALID], 1u);
    EXPECT_EQ(instance.word[MI_SESSION], reinterpret_cast<SnvWord>(&session));
    EXPECT_NE(movie, nullptr);
    EXPECT_EQ(instance.word[MI_PLAY_STATE], 0u);
    EXPECT_EQ(Export<decltype(&GetMovieStageContext)>(118)(movie), stage) << "one stage context per movie";

    MovieInstance second;
    // Filled with a pattern so that the zero found in word 1 below must have been written by the
    // create call.
    std::memset(&second, 0x77, sizeof second);
    ASSERT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&second, &session, 0, 0, nullptr, nullptr, 0), 1);
    EXPECT_NE(second.word[MI_ENGINE_MOVIE], instance.word[MI_ENGINE_MOVIE]);
    EXPECT_EQ(second.word[1], 0u) << "the whole record is zeroed first";
    // Words from 15 on get values of their own, 0x1234 plus the index, so the check after the
    // dispose can tell a cleared, shifted or overwritten word from one left alone.
    for (int w = 15; w < MI_WORD_COUNT; ++w) second.word[w] = 0x1234 + w;
    Export<decltype(&MovieInstanceDispose)>(85)(&second, 0);
    for (int w = 0; w < 15; ++w) EXPECT_EQ(second.word[w], 0u) << "word " << w;
    for (int w = 15; w < MI_WORD_COUNT; ++w)
        EXPECT_EQ(second.word[w], static_cast<SnvWord>(0x1234 + w)) << "word " << w;
    Export<decltype(&MovieInstanceDispose)>(85)(&second, 0); // a disposed instance is only zeroed again
}

TEST_F(MovieFixture, MemberPropertiesOfAScriptMember) {
    uint32_t ref = Ref(1, 5);
    SnvWord w = 0;
    EXPECT_EQ(Get(ref, kPropKind, &w), 0) << "no member yet";
    ASSERT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0), 1);
    EXPECT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0), 0)
        << "the slot is taken";
    ASSERT_EQ(Get(ref, kPropKind, &w), 1);
    EXPECT_EQ(w, static_cast<SnvWord>(kMovieScriptKind)) << "a new script member is a movie script";
    ASSERT_EQ(Get(ref, kPropContext, &w), 1);
    EXPECT_GE(w, 1u) << "the cast has a script context";
    EXPECT_EQ(GetText(ref), "");

    const std::string text = "on a\rend";
    EXPECT_EQ(Set(ref, kPropText, reinterpret_cast<SnvWord>(text.data()), text.size()), 1);
    EXPECT_EQ(GetText(ref), text);
    // Room for three characters and the NUL: of "on a\rend" only "on " fits, and the call still
    // succeeds.
    char small[4];
    SnvMemberValue v{};
    v.word[0] = reinterpret_cast<SnvWord>(small);
    v.word[1] = sizeof small;
    ASSERT_EQ(Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, kPropText, &v), 1);
    EXPECT_STREQ(small, "on ");
    EXPECT_EQ(v.word[1], 3u) << "size - 1 characters and a NUL";

    // The rows run in order on one member, each writing over what the last one left. For the kind,
    // 6 is taken but 0x10000, one more than 16 bits can hold, is refused; for the script, 0 is
    // taken and a number that is no handle is refused.
    struct Row {
        int32_t prop;
        SnvWord value;
        int32_t ok;
    } rows[] = {
        {kPropKind, 6, 1},
        {kPropKind, 0x10000, 0},
        {kPropNumber, 4, 1},
        {kPropError, 1, 1},
        {kPropError, 0, 1},
        {kPropScript, 0, 1},
        {kPropScript, 0x1000, 0},
        {kPropContext, 3, 0},
        {0, 0, 0},
        {1, 0, 0},
        {34, 0, 1},
        {38, 0, 1},
        {-1, 0, 0},
        {1000, 0, 0},
        {2, 0, 0},
        {3, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Set(ref, r.prop, r.value), r.ok) << "set " << r.prop << " = " << r.value;
        // An accepted value is read back to show that it was stored; the script property is left
        // out of that check.
        if (r.ok && r.prop != kPropScript) {
            ASSERT_EQ(Get(ref, r.prop, &w), 1);
            EXPECT_EQ(w, r.value);
        }
    }
    for (int32_t prop : {0, 1, 123, -5}) EXPECT_EQ(Get(ref, prop, &w), 0) << "get " << prop;
    // The member type can be read although the table above shows that setting it is refused.
    ASSERT_EQ(Get(ref, 2, &w), 1);
    EXPECT_EQ(w, static_cast<SnvWord>(kScriptType)) << "the member type";
    EXPECT_EQ(Set(ref, kPropText, 0, 3), 0) << "a length without characters";
    EXPECT_EQ(Set(ref, kPropText, 0, 0), 1) << "the empty text";
    EXPECT_EQ(GetText(ref), "");
}

TEST_F(MovieFixture, CreateMemberMakesEveryTypeAndRefusesWhatCannotBeMade) {
    auto create = Export<decltype(&ApiCreateMember)>(341);
    FileSpec spec{};
    // Apart from the first two rows, whose type is bad, each row is wrong only in its cast or
    // member number. 32001 is the first number refused, and 32000 is accepted further down.
    struct Row {
        uint32_t ref;
        intptr_t type;
        const FileSpec *file;
        int32_t linked;
    } refused[] = {
        {Ref(1, 1), 0, nullptr, 0},
        {Ref(1, 1), -11, nullptr, 0},
        {Ref(1, 0), kScriptType, nullptr, 0},     // member 0
        {Ref(1, 32001), kScriptType, nullptr, 0}, // past the last member number
        {Ref(0, 1), kScriptType, nullptr, 0},     // cast library 0
        {Ref(9, 1), kScriptType, nullptr, 0},     // no such cast library
    };
    for (const Row &r : refused)
        EXPECT_EQ(create(movie, nullptr, r.ref, r.type, r.file, r.linked, nullptr, 0, 0), 0)
            << "ref " << r.ref << " type " << r.type;
    // Slot 1 was refused twice above and is used again here, so this also shows that a refused
    // create leaves the slot free.
    Row made[] = {
        {Ref(1, 1), 1, nullptr, 0},           // a bitmap
        {Ref(1, 2), 12, nullptr, 0},          // rich text
        {Ref(1, 3), kScriptType, &spec, 0},   // a file specification without a name
        {Ref(1, 4), kScriptType, nullptr, 1}, // linked, with its file still to be set
        {Ref(1, 32000), kScriptType, nullptr, 0},
    };
    for (const Row &r : made) {
        EXPECT_EQ(create(movie, nullptr, r.ref, r.type, r.file, r.linked, nullptr, 0, 0), 1)
            << "ref " << r.ref << " type " << r.type;
        SnvWord w = 0;
        ASSERT_EQ(Get(r.ref, 2, &w), 1);
        EXPECT_EQ(w, static_cast<SnvWord>(r.type));
        // Property 6 must repeat the flag given at creation, also for the linked member that has
        // no file yet.
        ASSERT_EQ(Get(r.ref, 6, &w), 1);
        EXPECT_EQ(w, static_cast<SnvWord>(r.linked)) << "the linked flag";
    }
}

// ---- the scripting exports ------------------------------------------------------------

class ScriptingFixture : public MovieFixture {
protected:
    // The handle has exactly the text's length and no NUL. An empty text gives a handle of size 0,
    // which is never locked. The caller disposes of it unless it is passed to 910, which does that
    // itself.
    SnvHandle Text(const std::string &text) {
        SnvHandle h = SnvHandleNew(text.size());
        if (!text.empty()) {
            std::memcpy(SnvHandleLock(h), text.data(), text.size());
            SnvHandleUnlock(h);
        }
        return h;
    }
    static std::string Take(SnvHandle h) {
        if (h == nullptr) return "<none>";
        // Reads up to a NUL, so this suits the texts the engine returns and not the handles made
        // by Text. The copy is made before the handle is disposed of.
        std::string s(static_cast<const char *>(SnvHandleLock(h)));
        SnvHandleDispose(h);
        return s;
    }
    // 891 on a text: its answer, and the printed value in *value.
    int32_t Evaluate(const std::string &text, std::string *value) {
        SnvHandle h = Text(text), out = nullptr;
        int32_t ok = Export<decltype(&ApiEvaluateMessageText)>(891)(stage, h, &out);
        // The export leaves the text handle with its caller, unlike 910, so it is disposed of
        // here.
        SnvHandleDispose(h);
        *value = Take(out);
        return ok;
    }
    // The property's word is the handle itself, and it is null for a member whose compile failed.
    // The tests only look through it and never dispose of it.
    SnvHandle CompiledScript(uint32_t ref) {
        SnvWord w = 0;
        EXPECT_EQ(Get(ref, kPropScript, &w), 1);
        return reinterpret_cast<SnvHandle>(w);
    }
};

TEST_F(ScriptingFixture, CompileScriptMemberIntoItsCastContext) {
    // Empty text is a case of its own: the answer is 0, yet no error flag is set and nothing is
    // reported. The missing operand gives the same answer with the flag set and error 38 sent to
    // the host.
    struct Row {
        const char *name;
        const char *text;
        int32_t ok;
        int32_t errorFlag;
        int32_t compileError; // the number the host is told of, 0 none
    } rows[] = {
        {"two handlers", "on double x\rreturn x * 2\rend\ron half x\rreturn x / 2\rend", 1, 0, 0},
        {"empty text", "", 0, 0, 0},
        {"missing operand", "on broken\rput (1 +\rend", 0, 1, 38},
    };
    // The rows fill slots 1, 2 and 3 in turn, so the script with double ends up in Ref(1, 1),
    // which is recompiled below.
    uint32_t n = 1;
    for (const Row &r : rows) {
        out.errors.clear();
        uint32_t ref = ScriptMember(n++, r.text);
        EXPECT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, ref), r.ok) << r.name;
        SnvWord error = 9, number = 9;
        ASSERT_EQ(Get(ref, kPropError, &error), 1);
        EXPECT_EQ(error, static_cast<SnvWord>(r.errorFlag)) << r.name;
        ASSERT_EQ(Get(ref, kPropNumber, &number), 1);
        EXPECT_EQ(CompiledScript(ref) != nullptr, r.ok == 1) << r.name;
        // A script number is given only by a successful compile; 0 means that the member has none.
        EXPECT_EQ(number != 0, r.ok == 1) << r.name << ": the script number is 1-based";
        if (r.compileError != 0) {
            ASSERT_FALSE(out.errors.empty()) << r.name;
            EXPECT_EQ(out.errors[0].isRuntime, 0);
            EXPECT_EQ(out.errors[0].number, r.compileError);
            EXPECT_EQ(out.errors[0].message, "Operand expected");
        } else {
            EXPECT_TRUE(out.errors.empty()) << r.name;
        }
    }
    // Handlers of a compiled movie script are called from evaluated text; a
    // recompile replaces them.
    std::string value;
    EXPECT_EQ(Evaluate("double(21)", &value), 1);
    EXPECT_EQ(value, "42");
    const std::string again = "on double x\rreturn x * 3\rend";
    ASSERT_EQ(Set(Ref(1, 1), kPropText, reinterpret_cast<SnvWord>(again.data()), again.size()), 1);
    ASSERT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, Ref(1, 1)), 1);
    // The same call gave 42 before. 63 shows that the new handler is the one found, with no trace
    // of the old one.
    EXPECT_EQ(Evaluate("double(21)", &value), 1);
    EXPECT_EQ(value, "63");
    EXPECT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, Ref(1, 77)), 0) << "no such member";
    EXPECT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, Ref(5, 1)), 0) << "no such cast";
}

TEST_F(ScriptingFixture, EvaluateMessageText) {
    ScriptMember(1, "on greet who\rput \"hello\" && who\rend\ron fails\rreturn nosuchhandler()\rend");
    ASSERT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, Ref(1, 1)), 1);
    // An ok of -1 marks the row whose answer and value are left unchecked. Values are in printed
    // form: a string keeps its quotes, 7 / 2.0 shows four decimals, and a handler that returns
    // nothing gives <Void>. What a put prints goes to the window and not into the value.
    struct Row {
        const char *text;
        int32_t ok;
        const char *value;
        const char *window;
        int32_t runtimeError;
    } rows[] = {
        {"1 + 2", 1, "3", "", 0},        {"\"a\" & \"b\"", 1, "\"ab\"", "", 0},
        {"7 / 2.0", 1, "3.5000", "", 0}, {"greet(\"you\")", 1, "<Void>", "-- \"hello you\"\n", 0},
        {"fails()", -1, nullptr, "", 4}, // the run's answer and value are not checked
        {"(1 +", 0, "<none>", "", 0},
    };
    for (const Row &r : rows) {
        out.window.clear();
        out.errors.clear();
        std::string value;
        int32_t ok = Evaluate(r.text, &value);
        if (r.ok >= 0) {
            EXPECT_EQ(ok, r.ok) << r.text;
            EXPECT_EQ(value, r.value) << r.text;
        }
        EXPECT_EQ(out.window, r.window) << r.text;
        if (r.runtimeError != 0) {
            // The handler compiles well although it calls a name that does not exist; the fault
            // shows only when it runs, as exactly one runtime report.
            ASSERT_EQ(out.errors.size(), 1u) << r.text;
            EXPECT_EQ(out.errors[0].isRuntime, 1);
            EXPECT_EQ(out.errors[0].number, r.runtimeError);
        } else {
            // This covers "(1 +" too: evaluated text that does not parse answers 0 without a
            // report, whereas compiling a member with such text tells the host.
            EXPECT_TRUE(out.errors.empty()) << r.text;
        }
    }
}

TEST_F(ScriptingFixture, FindHandlerByName) {
    uint32_t ref = ScriptMember(1, "on first\rnothing\rend\r\ron second a, b\rreturn a\rend");
    ASSERT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, ref), 1);
    SnvWord context = 0;
    ASSERT_EQ(Get(ref, kPropContext, &context), 1);
    SnvHandle script = CompiledScript(ref);
    auto find = Export<decltype(&ApiFindHandlerByName)>(904);
    // Handlers are numbered from 0 in the order of the text, so second is 1, and SECOND finds it
    // as well because case does not matter. The last two rows ask for a good name in a context
    // that does not exist.
    struct Row {
        const char *name;
        int32_t context; // 0: the cast's
        int32_t ok;
        int32_t handler;
    } rows[] = {
        {"first", 0, 1, 0}, {"second", 0, 1, 1}, {"SECOND", 0, 1, 1},  {"third", 0, 0, 0},
        {"1st", 0, 0, 0},   {"", 0, 0, 0},       {"first", 999, 0, 0}, {"first", -1, 0, 0},
    };
    for (const Row &r : rows) {
        uint8_t name[256];
        // The name goes in as a counted string, so 256 bytes hold the length and up to 255
        // characters.
        name[0] = static_cast<uint8_t>(std::strlen(r.name));
        std::memcpy(name + 1, r.name, name[0]);
        // Starts as a value that is not null, so a failed search has to clear it to pass the check
        // below.
        SnvHandle found = reinterpret_cast<SnvHandle>(1);
        int32_t handler = -7, line = -7;
        // The cast's context number is known only once the test runs, so 0 in the table stands for
        // it.
        int32_t number = r.context != 0 ? r.context : static_cast<int32_t>(context);
        EXPECT_EQ(find(stage, number, name, &found, &handler, &line), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(found, script) << r.name;
            EXPECT_EQ(handler, r.handler) << r.name;
            // The start is the one the handler's own record gives.
            uint8_t text[256];
            int32_t start = -1;
            ASSERT_EQ(Export<decltype(&ApiGetScriptHandlerInfo)>(894)(stage, script, handler, text, &start, nullptr),
                      1);
            EXPECT_EQ(line, start) << r.name;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), r.handler == 0 ? "first" : "second");
        } else {
            EXPECT_EQ(found, nullptr) << r.name;
        }
    }
    uint8_t name[] = {5, 'f', 'i', 'r', 's', 't'};
    EXPECT_EQ(find(stage, static_cast<int32_t>(context), name, nullptr, nullptr, nullptr), 1) << "outs are optional";
}

TEST_F(ScriptingFixture, EventCodeToSymbol) {
    auto map = Export<decltype(&ApiEventCodeToSymbol)>(912);
    // Only codes 1 to 25 have a symbol; both neighbours of that range, 0 and 26, are among those
    // that answer 0.
    for (int32_t code : {0, 26, 27, 28, 29, -1, -16, 1000}) EXPECT_EQ(map(stage, code), 0) << "code " << code;
    std::vector<int32_t> seen;
    for (int32_t code = 1; code <= 25; ++code) {
        int32_t symbol = map(stage, code);
        EXPECT_GT(symbol, 0) << "code " << code;
        // Compared with every symbol before it, so no two codes may share one.
        for (int32_t s : seen) EXPECT_NE(s, symbol) << "code " << code;
        seen.push_back(symbol);
    }
    // exitFrame is code 16 in every movie of the session.
    MovieInstance other{};
    ASSERT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&other, &session, 0, 0, nullptr, nullptr, 0), 1);
    StageContext *otherStage =
        Export<decltype(&GetMovieStageContext)>(118)(reinterpret_cast<EngineMovie *>(other.word[MI_ENGINE_MOVIE]));
    // Codes start at 1 and the vector at 0, so code 16 is entry 15. The same number from a second
    // movie shows that symbols belong to the session and not to one movie.
    EXPECT_EQ(map(otherStage, 16), seen[15]);
    // The second movie goes before the fixture closes the session they share.
    Export<decltype(&MovieInstanceDispose)>(85)(&other, 0);
}

TEST_F(ScriptingFixture, InspectingACompiledScript) {
    uint32_t ref = ScriptMember(3, "property p\ron exitFrame\rnothing\rend\ron mouseUp\rnothing\rend\ron helper\rend");
    ASSERT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, ref), 1);
    SnvHandle script = CompiledScript(ref);
    EXPECT_EQ(Export<decltype(&ApiGetScriptHandlerCount)>(893)(stage, script), 3);
    const char *names[] = {"exitFrame", "mouseUp", "helper"};
    for (int32_t i = 0; i < 3; ++i) {
        uint8_t name[256] = {};
        int32_t start = -1, first = -1;
        EXPECT_EQ(Export<decltype(&ApiGetScriptHandlerInfo)>(894)(stage, script, i, name, &start, &first), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), names[i]);
        // The property line comes first in the text, so even the first handler cannot start at 0.
        EXPECT_GT(start, 0);
    }
    uint8_t name[256] = {3, 'x', 'y', 'z'};
    int32_t start = -1;
    // Index 3 is one past the last of the three handlers. The failed call must also empty the name
    // and zero the start, both of which were given other values above.
    EXPECT_EQ(Export<decltype(&ApiGetScriptHandlerInfo)>(894)(stage, script, 3, name, &start, nullptr), 0);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(Export<decltype(&ApiScriptHasProperties)>(930)(stage, script), 1);
    auto handles = Export<decltype(&ApiScriptHandlesEvents)>(931);
    // The mask has one bit per event code, at position code minus 1: exitFrame is code 16 and so
    // bit 15, or 0x8000, and mouseUp is code 2 and so 0x2.
    EXPECT_EQ(handles(stage, script, 1u << (16 - 1)), 1) << "exitFrame";
    EXPECT_EQ(handles(stage, script, 1u << (2 - 1)), 1) << "mouseUp";
    EXPECT_EQ(handles(stage, script, 1u << (1 - 1)), 0) << "mouseDown";
    EXPECT_EQ(Export<decltype(&ApiFindMemberOfScript)>(907)(stage, script), ref);

    // A second script without a property gives the opposite answer from 930, and shows that 907
    // tells two compiled scripts apart.
    uint32_t plain = ScriptMember(4, "on helper2\rend");
    ASSERT_EQ(Export<decltype(&CompileScriptMember)>(890)(stage, plain), 1);
    EXPECT_EQ(Export<decltype(&ApiScriptHasProperties)>(930)(stage, CompiledScript(plain)), 0);
    EXPECT_EQ(Export<decltype(&ApiFindMemberOfScript)>(907)(stage, CompiledScript(plain)), plain);
}

TEST_F(ScriptingFixture, EvaluateTextGivesPropertyListsOnly) {
    auto eval = Export<decltype(&ApiEvaluateText)>(910);
    auto text = Export<decltype(&ApiValueText)>(911);
    SnvHandle h = Text("[#a: 1, #b: \"x\"]");
    // The export takes the handle's address because it disposes of the text and sets the caller's
    // variable to null, on failure as well as success, so h must not be disposed of again.
    SnvScriptValue v = eval(stage, &h);
    EXPECT_EQ(h, nullptr) << "the text is disposed";
    ASSERT_EQ(v.type, 3u);
    EXPECT_EQ(Take(text(stage, v)), "[#a: 1, #b: \"x\"]");
    Export<decltype(&ApiReleaseValue)>(4100)(movie, v.type, v.data); // the host's reference
    // The first is a sound expression, the second a list without property names, and the third
    // does not parse; each gives type 0 and data 0, for which 911 has no text.
    for (const char *t : {"1 + 2", "[1, 2]", "(1 +"}) {
        h = Text(t);
        v = eval(stage, &h);
        EXPECT_EQ(h, nullptr) << t;
        EXPECT_EQ(v.type, 0u) << t;
        EXPECT_EQ(v.data, 0u) << t;
        EXPECT_EQ(text(stage, v), nullptr) << t;
    }
}

// Each scripting export given a null stage context, a null handle, a handle
// the engine does not hold or a number out of range answers its failure value.
TEST_F(ScriptingFixture, BadArgumentsAnswerFailure) {
    SnvHandle stranger = SnvHandleNew(64); // zero-filled: not a script of the engine
    SnvHandle text = Text("1 + 2");
    // Not null at the start, so the check after 891 shows that a failed evaluation clears the
    // result.
    SnvHandle out = reinterpret_cast<SnvHandle>(1);
    uint8_t name[256] = {1, 'x'};
    int32_t a = 0, b = 0;
    SnvScriptValue none{0, 0};
    SnvScriptValue object{3, 0};
    StageContext *const stages[] = {nullptr, stage};
    // The first round passes a null stage; the second passes the real one with a null handle, an
    // unknown handle or a member that does not exist, so a check on the stage alone cannot satisfy
    // both.
    for (StageContext *st : stages) {
        SnvHandle script = st == nullptr ? text : stranger;
        EXPECT_EQ(Export<decltype(&CompileScriptMember)>(890)(st, st ? Ref(1, 9) : Ref(1, 1)), 0);
        EXPECT_EQ(Export<decltype(&ApiEvaluateMessageText)>(891)(st, st ? nullptr : text, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Export<decltype(&ApiRunAssignmentText)>(892)(st, st ? nullptr : text, text), 0);
        EXPECT_EQ(Export<decltype(&ApiGetScriptHandlerCount)>(893)(st, script), 0);
        EXPECT_EQ(Export<decltype(&ApiGetScriptHandlerInfo)>(894)(st, script, 0, name, &a, &b), 0);
        EXPECT_EQ(name[0], 0);
        EXPECT_EQ(Export<decltype(&ApiFindHandlerByName)>(904)(st, st ? 0 : 1, name, nullptr, &a, &b), 0);
        EXPECT_EQ(Export<decltype(&ApiFindMemberOfScript)>(907)(st, script), 0u);
        SnvHandle none1 = nullptr;
        // Both forms of nothing are tried: the address of a null handle, then no address at all.
        EXPECT_EQ(Export<decltype(&ApiEvaluateText)>(910)(st, &none1).type, 0u);
        EXPECT_EQ(Export<decltype(&ApiEvaluateText)>(910)(st, nullptr).type, 0u);
        // On the real stage the value claims type 3, the type of a property list, but has no data
        // behind it.
        EXPECT_EQ(Export<decltype(&ApiValueText)>(911)(st, st ? object : none), nullptr);
        EXPECT_EQ(Export<decltype(&ApiScriptHasProperties)>(930)(st, script), 0);
        EXPECT_EQ(Export<decltype(&ApiScriptHandlesEvents)>(931)(st, script, 0xFFFFFFFFu), 0);
        EXPECT_EQ(Export<decltype(&ApiGetBehaviorText)>(940)(st, nullptr, 1), nullptr);
        EXPECT_EQ(Export<decltype(&ApiGetPropertyDescriptionList)>(941)(st, nullptr, 1).type, 0u);
        EXPECT_EQ(Export<decltype(&ApiRunPropertyDialog)>(942)(st, nullptr, 1, &none), 0);
        EXPECT_EQ(Export<decltype(&ApiRunPropertyDialog)>(942)(st, stranger, 1, nullptr), 0);
        EXPECT_EQ(Export<decltype(&ApiBehaviorDefaultsText)>(943)(st, nullptr), nullptr);
    }
    EXPECT_EQ(Export<decltype(&ApiEventCodeToSymbol)>(912)(nullptr, 16), 0);
    EXPECT_EQ(Export<decltype(&ApiFindHandlerByName)>(904)(stage, 1, nullptr, nullptr, &a, &b), 0);
    // The failed calls left both handles with the caller, so they are disposed of here, once each.
    SnvHandleDispose(stranger);
    SnvHandleDispose(text);
}

} // namespace
