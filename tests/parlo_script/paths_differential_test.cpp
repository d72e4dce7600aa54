// Random scripts run on every execution path (the translated handlers, the
// byte loop and the opcode table) must print the same lines, report the same
// errors at the same code positions, stop at the same poll and leave the same
// result. The scripts come from a generator that favours what the translated
// form fuses (slot and constant arithmetic, tests that jump, counted loops,
// calls) and mixes in what falls off its fast paths (texts, floats, lists,
// divisors 0, deep recursion), and from the compiler fuzz corpus.
//
// SNV_DIFF_SCRIPTS sets how many generated scripts run (a short run by
// default); SNV_DIFF_SEED the first seed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parlo/engine/translate.h"

#include "tests/parlo_script/script_fixture.h"

namespace {

struct Run {
    std::string lines;
    std::vector<std::string> errors; // number, handler and code position of each report
    std::string result;
    int32_t polls = 0;
    int32_t stackTop = 0;
    bool compiled = false;
    bool stopped = false; // a handler's run passed the poll bound

    bool operator==(const Run &o) const {
        return lines == o.lines && errors == o.errors && result == o.result && polls == o.polls &&
               stackTop == o.stackTop && compiled == o.compiled;
    }
};

std::string Describe(const Run &r) {
    std::ostringstream s;
    s << "lines:\n" << r.lines << "errors:";
    for (const std::string &e : r.errors) s << " [" << e << "]";
    s << "\nresult: " << r.result << "\npolls: " << r.polls << "\nstack: " << r.stackTop;
    return s.str();
}

int32_t g_polls = 0;
constexpr int32_t kPollLimit = 300;
ExecContext *g_context = nullptr;
Run *g_run = nullptr;

// Compiles text (CR line ends already) as the given kind and runs every
// handler (at most four) on one path; with polling, under a user abort hook
// that stops a run past kPollLimit polls (a loop that never ends).
Run RunOnPath(const std::string &text, uint32_t flags, SymbolId keyword, int32_t path, bool polling = true) {
    Run out;
    ScriptEngine t;
    EXPECT_TRUE(t.Start());
    // The language's own built-ins: the loop takes a `return` bound to
    // them itself.
    EXPECT_EQ(RegisterLanguageBuiltins(&t.state), 1);
    g_context = t.ctx;
    g_run = &out;
    if (polling) t.state.hooks.pollUserAbort = [](ExecContext *) { return ++g_polls > kPollLimit ? 1 : 0; };
    t.state.hooks.reportError = [](ExecContext *c, int32_t base, int32_t n) {
        if (base == 2600) return;
        std::ostringstream s;
        s << n << " in " << c->frame.handlerIndex << " at " << c->frame.codePos << " line " << CurrentSourceLine(c, 1);
        g_run->errors.push_back(s.str());
    };
    SetExecutionPath(path);
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()));
    KvlHandle script = nullptr;
    g_polls = 0;
    int32_t error = CompileScript(t.ctx, &cursor, keyword, flags, 0, 1, &script);
    if (std::getenv("SNV_DIFF_SHOW") != nullptr) std::printf("compile: %d %s\n", error, LastRefusedScriptMessage());
    if (error == 0 && script != nullptr) {
        out.compiled = true;
        int32_t handlers = ScriptOf(script)->handlerCount;
        for (int32_t h = 0; h < handlers && h < 4; ++h) {
            out.polls += g_polls;
            g_polls = 0;
            RunBytecode(t.ctx, 0, script, h);
            out.stopped |= g_polls > kPollLimit;
            out.result += t.ResultText() + ";";
            t.ctx->values.errorNumber = 0;
            t.ctx->values.state = 0;
        }
    }
    out.polls += g_polls;
    out.stackTop = t.ctx->values.stackTop;
    for (const std::string &line : t.lines) out.lines += line + "\n";
    out.lines += t.partial;
    SetExecutionPath(kPathTranslated);
    t.Stop();
    g_run = nullptr;
    return out;
}

// Answers false (with the difference reported) when the paths disagree.
// A script whose runs all end before the poll limit runs again with no
// abort hook (the paths take some calls and returns otherwise when a host
// polls).
bool SamePaths(const std::string &text, uint32_t flags, SymbolId keyword, const std::string &what,
               bool *compiled = nullptr) {
    if (std::getenv("SNV_DIFF_SHOW") != nullptr) std::fprintf(stderr, "%s\n", text.c_str());
    for (bool polling : {true, false}) {
        Run translated = RunOnPath(text, flags, keyword, kPathTranslated, polling);
        if (polling && compiled != nullptr) *compiled = translated.compiled;
        if (std::getenv("SNV_DIFF_SHOW") != nullptr) std::printf("%s\n", Describe(translated).c_str());
        for (int32_t path : {kPathBytes, kPathTable}) {
            Run other = RunOnPath(text, flags, keyword, path, polling);
            if (!(other == translated)) {
                std::string shown = text;
                for (char &ch : shown)
                    if (ch == '\r') ch = '\n';
                ADD_FAILURE() << what << ": the translated path differs from "
                              << (path == kPathBytes ? "the byte loop" : "the table")
                              << (polling ? "" : " with no abort hook") << "\n--- script\n"
                              << shown << "\n--- translated\n"
                              << Describe(translated) << "\n--- other\n"
                              << Describe(other);
                return false;
            }
        }
        if (translated.stopped) break;
    }
    return true;
}

// ---- The generator -----------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t seed) : r_(seed) {}

    std::string Script() {
        std::string s;
        s += "global gA, gL, gP\n";
        s += "on main\n";
        depth_ = 0;
        inHandler_ = "main";
        // A list and a property list big enough for its symbol index, read
        // by the generated expressions.
        s += "  gL = [3, \"ab\", 1.5, #sym, [2], VOID]\n  gP = [";
        for (int k = 1; k <= 20; ++k) s += (k > 1 ? ", #p" : "#p") + std::to_string(k) + ": " + std::to_string(k * 3);
        s += "]\n";
        // Half the time sorted by name, with a name twice: read through the sorted order.
        if (Pick(2) == 0) s += "  addProp gP, #p5, 99\n  sort gP\n";
        s += "  x = " + Small() + "\n  y = " + Small() + "\n  z = " + Atom() + "\n  i = 0\n  gA = " + Atom() + "\n";
        s += Block(4 + Pick(6));
        s += "  return " + Expr(2) + "\nend\n";
        inHandler_ = "f";
        s += "on f a, b\n  x = " + Small() + "\n  i = 0\n" + Block(2 + Pick(3)) + "  return " + Expr(2) + "\nend\n";
        inHandler_ = "g";
        s += "on g a\n  if a < 1 then return a\n  x = " + Small() + "\n  i = 1\n" + Block(1 + Pick(2)) +
             "  return g(a - " + Small() + ") + " + Expr(1) + "\nend\n";
        // A recursion that calls itself twice and does nothing else, as the
        // fast loop enters and leaves such calls without their frames.
        s += std::string("on h n, k\n  if n < ") + (Pick(2) ? "1" : "2") + " then return " + (Pick(2) ? "k" : "n + k") +
             "\n  return h(n - 1, k)" + (Pick(2) ? " + " : " - ") + "h(n - 2, k + " + Small() + ")\nend\n";
        return s;
    }

private:
    std::mt19937 r_;
    int depth_ = 0;
    int loops_ = 0;
    bool lists_ = false;
    std::string inHandler_;

    uint32_t Pick(uint32_t n) { return r_() % n; }
    std::string Var() {
        static const char *const kMain[] = {"x", "y", "z", "i", "x", "y", "gA"};
        static const char *const kF[] = {"a", "b", "x", "i", "a", "b", "gA"};
        static const char *const kG[] = {"a", "x", "i", "a"};
        if (inHandler_ == "main") return kMain[Pick(7)];
        if (inHandler_ == "f") return kF[Pick(7)];
        return kG[Pick(4)];
    }
    std::string Small() { return std::to_string(static_cast<int32_t>(Pick(12)) - 3); }
    std::string Atom() {
        switch (Pick(14)) {
        case 0: return "2147483647";
        case 1: return "-2147483647 - 1";
        case 2: return "1.5";
        case 3: return "\"ab\"";
        case 4: return "\"7\"";
        // Lists only where their value is printed and dropped: fed back
        // through a loop, list arithmetic nests without bound.
        case 5: return lists_ ? "[1, 2]" : "5";
        case 6: return lists_ ? "[#p: 3]" : "6";
        case 7: return "#sym";
        case 8: return "40000";
        case 9: return "VOID";
        default: return Small();
        }
    }
    std::string Term(int depth) {
        switch (Pick(depth > 0 ? 11 : 4)) {
        case 0:
        case 1: return Var();
        case 2: return Small();
        case 3: return Pick(3) == 0 ? Atom() : Var();
        case 4: return "(" + Expr(depth - 1) + ")";
        case 5: return "abs(" + Expr(depth - 1) + ")";
        case 6: {
            // Arguments are kept to numbers and symbols even where the value is
            // printed: a text or list passed on through the recursion of f
            // would double at every level.
            bool lists = lists_;
            lists_ = false;
            std::string call = "f(" + Expr(depth - 1) + ", " + Term(0) + ")";
            lists_ = lists;
            return call;
        }
        case 7: return Pick(2) ? "g(" + Small() + ")" : "h(" + Small() + ", " + Small() + ")";
        case 8:
            return Pick(4) == 0 ? "getaProp(gP, " + Atom() + ")" : "getaProp(gP, #p" + std::to_string(Pick(24)) + ")";
        case 9: return "gL[" + Expr(depth - 1) + "]";
        default: return "not " + Term(depth - 1);
        }
    }
    std::string Op() {
        static const char *const kOps[] = {" + ",  " - ", " * ",  " / ",   " mod ", " < ", " <= ", " > ",
                                           " >= ", " = ", " <> ", " and ", " or ",  " & ", " + ",  " - "};
        // Texts joined only where they are printed: fed back through a loop they double without bound.
        uint32_t k = Pick(16);
        return k == 13 && !lists_ ? " + " : kOps[k];
    }
    std::string Expr(int depth) {
        std::string e = Term(depth);
        int n = static_cast<int>(Pick(3));
        for (int i = 0; i < n; ++i) e += Op() + Term(depth);
        return e;
    }
    std::string Cond() {
        static const char *const kTests[] = {" < ", " <= ", " > ", " >= ", " = ", " <> "};
        if (Pick(4) == 0) return Expr(1);
        return Var() + kTests[Pick(6)] + (Pick(2) ? Small() : Var());
    }
    std::string Indent() { return std::string(static_cast<size_t>(2 + 2 * depth_), ' '); }
    std::string Block(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += Statement();
        return s;
    }
    std::string Statement() {
        std::string in = Indent();
        uint32_t k = Pick(depth_ < 2 ? 12 : 7);
        if (k == 11 && loops_ == 0) k = 2;
        switch (k) {
        case 0:
        case 1: return in + Var() + " = " + Expr(2) + "\n";
        case 2: {
            // A variable updated by adding or subtracting an operation on
            // variables and constants, as loops accumulate.
            if (Pick(3) == 0) {
                std::string v = Var();
                return in + v + (Pick(2) ? " = " + v + " + (" : " = " + v + " - (") + Var() + Op() +
                       (Pick(2) ? Small() : Var()) + ")\n";
            }
            return in + Var() + " = " + Var() + Op() + Small() + "\n";
        }
        case 3: {
            lists_ = true;
            std::string e = Expr(2);
            lists_ = false;
            return in + "put " + e + "\n";
        }
        case 4: return in + Var() + " = " + Var() + " + " + Var() + "\n";
        case 5: return in + "put " + Var() + "\n";
        case 6: {
            uint32_t form = Pick(3);
            if (form == 0) return in + "x = f(" + Expr(1) + ", " + Var() + ")\n";
            // The command form: the handler's value becomes the result.
            if (form == 1) return in + "f " + Expr(1) + ", " + Var() + "\n";
            return in + "put g(" + Small() + ")\n";
        }
        case 7:
        case 8: {
            ++depth_;
            std::string s = in + "if " + Cond() + " then\n" + Block(1 + Pick(2));
            if (Pick(2)) s += in + "else\n" + Block(1 + Pick(2));
            --depth_;
            return s + in + "end if\n";
        }
        case 9: {
            ++depth_;
            ++loops_;
            static const char *const kStarts[] = {"2147483645", "-2147483646"};
            uint32_t way = Pick(4);
            std::string from = way == 3 ? kStarts[Pick(2)] : Small();
            std::string to = way == 3 ? Atom() : Pick(2) ? Small() : Var();
            std::string s = in + "repeat with i = " + from +
                            (way == 1 || (way == 3 && Pick(2)) ? " down to " : " to ") + to + "\n" + Block(1 + Pick(2));
            --loops_;
            --depth_;
            return s + in + "end repeat\n";
        }
        case 10: {
            ++depth_;
            ++loops_;
            std::string s =
                in + "repeat while " + Cond() + "\n" + Block(1 + Pick(2)) + Indent() + Var() + " = " + Var() + " + 1\n";
            --loops_;
            --depth_;
            return s + in + "end repeat\n";
        }
        default: return in + "if " + Cond() + " then exit repeat\n";
        }
    }
};

std::string Cr(std::string text) {
    for (char &ch : text)
        if (ch == '\n') ch = '\r';
    return text;
}

int64_t EnvCount(const char *name, int64_t fallback) {
    const char *e = std::getenv(name);
    return e != nullptr && e[0] != '\0' ? std::strtoll(e, nullptr, 10) : fallback;
}

TEST(PathsDifferential, GeneratedScriptsRunAlikeOnEveryPath) {
    ASSERT_TRUE(InternBuiltinNames());
    int64_t count = EnvCount("SNV_DIFF_SCRIPTS", 400);
    uint32_t seed = static_cast<uint32_t>(EnvCount("SNV_DIFF_SEED", 1));
    int64_t compiled = 0, failures = 0;
    for (int64_t i = 0; i < count && failures < 3; ++i) {
        Generator g(seed + static_cast<uint32_t>(i));
        if (std::getenv("SNV_DIFF_TRACE") != nullptr)
            std::fprintf(stderr, "seed %lld\n", static_cast<long long>(seed + i));
        std::string text = Cr(g.Script());
        bool made = false;
        if (!SamePaths(text, kScriptMovie, kKwOn, "seed " + std::to_string(seed + i), &made)) ++failures;
        if (made) ++compiled;
    }
    EXPECT_EQ(failures, 0);
    // The generator writes scripts that compile: a refused one is a generator fault.
    EXPECT_EQ(compiled, count);
    std::printf("%lld generated scripts (4 handlers each) ran alike on the three paths\n",
                static_cast<long long>(compiled));
}

TEST(PathsDifferential, CompilerCorpusRunsAlikeOnEveryPath) {
    ASSERT_TRUE(InternBuiltinNames());
    static const struct {
        uint32_t flags;
        SymbolId keyword;
    } kKinds[4] = {{0x2, 99}, {0x604, 99}, {0x85, -1}, {0x8E8, -1}};
    namespace fs = std::filesystem;
    int32_t files = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(SNV_SOURCE_DIR) / "fuzz/corpus/compiler_fuzz")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) continue;
        ++files;
        std::string text = Cr(data.substr(1));
        const auto &kind = kKinds[static_cast<uint8_t>(data[0]) & 3];
        SamePaths(text, kind.flags, kind.keyword, entry.path().filename().string());
    }
    EXPECT_GT(files, 0);
}

// The translated form is kept beside the script, made once, sized within
// four times the bytecode of the handlers it covers, and dropped with it.
TEST(PathsDifferential, FormsAreCachedAndSmall) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    SetExecutionPath(kPathTranslated);
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("on main\n  s = 0\n  repeat with i = 1 to 100\n    s = s + (i mod 7)\n  end repeat\n"
                        "  put s\n  put fib(10)\nend\n"
                        "on fib n\n  if n < 2 then return n\n  return fib(n - 1) + fib(n - 2)\nend\n",
                        &script),
              0);
    size_t formBytes = 0, codeBytes = 0;
    ScriptFormBytes(script, &formBytes, &codeBytes);
    EXPECT_EQ(formBytes, 0u); // nothing before the first run
    ASSERT_TRUE(t.Run(script, "main"));
    ASSERT_EQ(t.lines, (std::vector<std::string>{"297", "55"}));
    ScriptFormBytes(script, &formBytes, &codeBytes);
    EXPECT_GT(formBytes, 0u);
    EXPECT_EQ(codeBytes,
              static_cast<size_t>(HandlerRecordAt(script, 0)->codeLength + HandlerRecordAt(script, 1)->codeLength));
    EXPECT_LE(formBytes, 4 * codeBytes);
    std::printf("translated forms %zu bytes for %zu bytes of bytecode\n", formBytes, codeBytes);
    const HandlerForm *form = HandlerFormOf(script, 1);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form, HandlerFormOf(script, 1));
    // Every instruction maps back to where its bytecode starts.
    for (int32_t i = 0; i <= form->count; ++i) EXPECT_EQ(FormIndexAt(form, form->Starts()[i]), i);
    // A position inside an instruction's bytecode is none.
    EXPECT_EQ(FormIndexAt(form, form->Starts()[0] + 1), form->Starts()[1] == form->Starts()[0] + 1 ? 1 : -1);
    t.Stop();
}

// A tiny handler's form, where the fixed part of each form weighs most,
// still stays within four times its bytecode.
TEST(PathsDifferential, TinyHandlerFormsAreSmall) {
    ScriptEngine t;
    ASSERT_TRUE(t.Start());
    SetExecutionPath(kPathTranslated);
    KvlHandle script = nullptr;
    ASSERT_EQ(t.Compile("on fib n\n  if n < 2 then return n\n  return fib(n - 1) + fib(n - 2)\nend\n"
                        "on main\n  put fib(12)\nend\n",
                        &script),
              0);
    ASSERT_TRUE(t.Run(script, "main"));
    ASSERT_EQ(t.lines, (std::vector<std::string>{"144"}));
    size_t formBytes = 0, codeBytes = 0;
    ScriptFormBytes(script, &formBytes, &codeBytes);
    ASSERT_NE(HandlerFormOf(script, 0), nullptr);
    ASSERT_NE(HandlerFormOf(script, 1), nullptr);
    EXPECT_EQ(codeBytes,
              static_cast<size_t>(HandlerRecordAt(script, 0)->codeLength + HandlerRecordAt(script, 1)->codeLength));
    EXPECT_LE(formBytes, 4 * codeBytes);
    t.Stop();
}

} // namespace
