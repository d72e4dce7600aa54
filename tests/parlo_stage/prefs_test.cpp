// Preference files: the names scripts give are made safe before they reach
// the folder, the files hold exactly the text, an empty text deletes the
// file, and a safe-player movie that stores more than its quota asks the
// user once, going on only on a yes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "parlo/player/menus_prefs.h"

#include "platform/filespec.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

std::string &PrefsPath() {
    static std::string path;
    return path;
}

int32_t PrefsFolderHook(FileSpec *out) { return KvlFileSpecSet(out, SNV_LOCATION_LOCAL, PrefsPath().c_str()) ? 1 : 0; }

// A fresh, empty folder for each row.
void FreshFolder(const std::string &name) {
    PrefsPath() = TempFolder("snv-prefs") + "/" + name;
    std::system(("rm -rf '" + PrefsPath() + "'").c_str());
}

bool FileHolds(const std::string &name, const std::string &text) {
    std::ifstream in(PrefsPath() + "/" + name, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    return s.str() == text;
}
bool Exists(const std::string &name) {
    struct stat st;
    return stat((PrefsPath() + "/" + name).c_str(), &st) == 0;
}

struct PrefMovie : StageMovie {
    bool Start(bool safePlayer = false) {
        host.record.word[HR_PREFS_FOLDER] = reinterpret_cast<SnvWord>(&PrefsFolderHook);
        if (!Load(StageFixtureMovie())) return false;
        session.word[PS_SAFE_PLAYER] = safePlayer ? 1 : 0;
        return true;
    }
};

TEST(Prefs, NamesTextsAndTheirErrors) {
    const struct {
        const char *name;
        const char *script;
        const char *output;
        int32_t error;
        const char *file;     // a file the row leaves, or null
        const char *contents; // its bytes
    } rows[] = {
        {"RoundTrip", "on main\n  setPref(\"score\", \"12 points\")\n  put getPref(\"score\")\nend",
         "-- \"12 points\"\n", -1, "score.txt", "12 points"},
        {"ColonBecomesUnderscore", "on main\n  setPref(\"a:b\", \"x\")\nend", "", -1, "a_b.txt", "x"},
        {"LeadingColon", "on main\n  setPref(\":c\", \"y\")\nend", "", -1, "_c.txt", "y"},
        {"Slashes", "on main\n  setPref(\"up/x\\y\", \"z\")\nend", "", -1, "up_x_y.txt", "z"},
        // What follows the first dot must be the whole extension.
        {"ClimbingOut", "on main\n  setPref(\"../up\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"OwnExtension", "on main\n  setPref(\"page.HTM\", \"<p>\")\n  put getPref(\"page.HTM\")\nend", "-- \"<p>\"\n",
         -1, "page.HTM", "<p>"},
        {"TwoExtensions", "on main\n  setPref(\"n.txt.bak\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"OtherExtension", "on main\n  setPref(\"run.sh\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"ReservedDevice", "on main\n  setPref(\"con\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"ReservedDeviceWithExtension", "on main\n  setPref(\"LPT1.txt\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"NothingBeforeTheExtension", "on main\n  setPref(\".txt\", \"z\")\nend", "", 103, nullptr, nullptr},
        {"TooLong",
         "on main\n  n = \"\"\n  repeat with i = 1 to 300\n    put \"a\" after n\n  end repeat\n  setPref(n, "
         "\"z\")\nend",
         "", 103, nullptr, nullptr},
        {"Missing", "on main\n  put getPref(\"nothing\")\nend", "-- <Void>\n", -1, nullptr, nullptr},
        {"EmptyDeletes", "on main\n  setPref(\"e\", \"q\")\n  setPref(\"e\", \"\")\n  put getPref(\"e\")\nend",
         "-- <Void>\n", -1, nullptr, nullptr},
        {"NameNotText", "on main\n  setPref(1, \"x\")\nend", "", 10, nullptr, nullptr},
        {"TextNotText", "on main\n  setPref(\"x\", 1)\nend", "", 10, nullptr, nullptr},
        {"OneArgument", "on main\n  setPref(\"x\")\nend", "", 22, nullptr, nullptr},
        // getPref is registered for exactly one argument: the call is refused before it runs.
        {"GetTwoArguments", "on main\n  put getPref(\"x\", \"y\")\nend", "", 21, nullptr, nullptr},
    };
    for (const auto &row : rows) {
        FreshFolder(row.name);
        PrefMovie m;
        ASSERT_TRUE(m.Start()) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
        if (row.file != nullptr) {
            EXPECT_TRUE(FileHolds(row.file, row.contents)) << row.name;
        }
        // Nothing but the row's own file is written, and never outside the folder.
        EXPECT_FALSE(Exists("../up_x.txt")) << row.name;
        if (row.name == std::string("EmptyDeletes")) {
            EXPECT_FALSE(Exists("e.txt"));
        }
    }
}

int g_asked = 0;
int32_t g_answer = 1;
int32_t Consent(void *, const char *text) {
    ++g_asked;
    EXPECT_NE(std::string(text).find("store information on your hard disk"), std::string::npos);
    return g_answer;
}

// Twenty-one new files in a safe-player session: the twenty-first asks.
const char kTwentyOne[] = "on main\n  repeat with i = 1 to 21\n    setPref(\"f\" & i, \"x\")\n  end repeat\nend";

TEST(Prefs, SafePlayerQuotaAsksOnceAndFailsClosed) {
    const struct {
        const char *name;
        PrefConsentProc hook;
        int32_t answer;
        int expectAsked;
        bool twentyFirstWritten;
    } rows[] = {
        {"NoWayToAsk", nullptr, 1, 0, false},
        {"No", Consent, 0, 1, false},
        {"Yes", Consent, 1, 1, true},
    };
    for (const auto &row : rows) {
        FreshFolder(row.name);
        g_asked = 0;
        g_answer = row.answer;
        SetPrefConsentHook(row.hook, nullptr);
        PrefMovie m;
        ASSERT_TRUE(m.Start(true)) << row.name;
        EXPECT_EQ(m.Run(kTwentyOne), "") << row.name;
        EXPECT_EQ(m.Error(), -1) << row.name;
        EXPECT_EQ(g_asked, row.expectAsked) << row.name;
        EXPECT_TRUE(FileHolds("f20.txt", "x")) << row.name;
        EXPECT_EQ(Exists("f21.txt"), row.twentyFirstWritten) << row.name;
        // After a yes no further question comes in the session.
        if (row.twentyFirstWritten) {
            m.Run("on main\n  setPref(\"g\", \"more\")\nend");
            EXPECT_EQ(g_asked, 1) << row.name;
            EXPECT_TRUE(FileHolds("g.txt", "more")) << row.name;
        }
    }
    SetPrefConsentHook(nullptr, nullptr);
}

TEST(Prefs, EmptyingAFileLowersTheCount) {
    FreshFolder("Lowers");
    SetPrefConsentHook(nullptr, nullptr);
    PrefMovie m;
    ASSERT_TRUE(m.Start(true));
    m.Run(kTwentyOne);
    EXPECT_FALSE(Exists("f21.txt"));
    // One file emptied makes room for another, with no question to ask.
    m.Run("on main\n  setPref(\"f3\", \"\")\n  setPref(\"f21\", \"x\")\nend");
    EXPECT_EQ(m.Error(), -1);
    EXPECT_FALSE(Exists("f3.txt"));
    EXPECT_TRUE(FileHolds("f21.txt", "x"));
}

} // namespace
