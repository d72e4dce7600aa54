// The movie and player properties from a loaded movie's message window, in
// a normal, a safe-player and a restricted session; the environment list;
// the alert hook's answers to refused operations; export 101.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/script_session.h"
#include "parlo/engine/script_api.h"
#include "parlo/player/alerts_hooks.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "tests/player/player_fixture.h"

namespace {

std::string PropsMovie() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/props.dir";
        FixtureMovie movie;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

const PlayerRow kCommonRows[] = {
    {"LastFrame", "put the lastFrame", "-- 10\n", -1},
    {"LastFrameCannotBeSet", "set the lastFrame to 3", "", 57},
    {"LastChannel", "put the lastChannel", "-- 4\n", -1},
    {"MovieName", "put the movieName", "-- \"props.dir\"\n", -1},
    {"ProductTexts", "put the productName\nput the productVersion\nput the platform",
     "-- \"Scenova\"\n-- \"8.5\"\n-- \"Linux\"\n", -1},
    {"RunModeWithoutTheHostsAnswer", "put the runMode", "-- 0\n", -1},
    {"NoSuchProperty", "put the noSuchPropertyHere", "", 55},
    {"FrameLabelOfAFrameWithout", "put the frameLabel", "-- 0\n", -1},
    {"FrameLabelSetAndRemoved",
     "set the frameLabel to \"start\"\nput the frameLabel\nput label(\"start\")\nset the frameLabel to 0\nput the frameLabel",
     "-- \"start\"\n-- 1\n-- 0\n", -1},
    {"FrameLabelNeedsAString", "set the frameLabel to #x", "", 10},
    {"FrameTempoOutsideRecording", "set the frameTempo to 20", "", 57},
    {"CurrentSpriteNum", "put the currentSpriteNum", "-- 0\n", -1},
    {"UpdateLock", "set the updateLock to 1\nput the updateLock\nset the updateLock to 0\nput the updateLock",
     "-- 1\n-- 0\n", -1},
    {"IdleHandlerPeriod", "set the idleHandlerPeriod to 3\nput the idleHandlerPeriod", "-- 3\n", -1},
    {"TraceLoad", "set the traceLoad to 2\nput the traceLoad\nset the traceLoad to 0", "-- 2\n", -1},
    {"CommandLine", "put the commandLine", "-- \"\"\n", -1},
    {"VersionGlobal", "global version\nput version", "-- \"8.5\"\n", -1},
    {"DebugPlaybackWithoutTheHost", "put the debugPlaybackEnabled", "-- 0\n", -1},
};

TEST(MovieProps, CommonRowsInEverySession) {
    for (const SessionKind &kind : kSessions) {
        for (const PlayerRow &row : kCommonRows) {
            PlayerMovie m;
            ASSERT_TRUE(m.Open(PropsMovie(), kind.flags)) << kind.label;
            m.session.word[PS_RESTRICTED] = kind.restricted;
            m.Expect(row, kind.label);
            m.Close();
        }
    }
}

struct SafetyRow {
    PlayerRow row;
    int32_t session; // index into kSessions
};
const SafetyRow kSafetyRows[] = {
    {{"SearchPathsKeptAsGiven", "set the searchPaths to [\"/tmp\", \"/var\"]\nput the searchPaths\nput the searchPath",
      "-- [\"/tmp\", \"/var\"]\n-- [\"/tmp\", \"/var\"]\n", -1}, 0},
    {{"SearchPathsStartEmpty", "put the searchPaths", "-- []\n", -1}, 0},
    {{"SearchPathsNeedAList", "set the searchPaths to 5", "", 13}, 0},
    {{"SearchPathsRefusedInSafePlayer", "put the searchPaths", "", 102}, 1},
    {{"SearchPathRefusedInSafePlayer", "set the searchPath to []", "", 102}, 1},
    {{"SearchCurrentFolderRefusedInSafePlayer", "put the searchCurrentFolder", "", 102}, 1},
    {{"ApplicationNameRefusedInSafePlayer", "put the applicationName", "", 102}, 1},
    {{"ApplicationPathRefusedInSafePlayer", "put the applicationPath", "", 102}, 1},
    {{"TraceLogFileRefusedInSafePlayer", "set the traceLogFile to \"/tmp/log.txt\"", "", 102}, 1},
    {{"TraceLogFileRefusedWhenRestricted", "set the traceLogFile to \"/tmp/log.txt\"", "", 102}, 2},
    {{"TraceLogFileReadWhenRestricted", "put the traceLogFile", "-- \"\"\n", -1}, 2},
    {{"TraceLogFileStopped", "set the traceLogFile to \"\"\nput the traceLogFile", "-- \"\"\n", -1}, 0},
    {{"AlertHookNeedsAnObject", "set the alertHook to 5", "", 12}, 0},
    {{"AlertHookCleared", "set the alertHook to 0\nput the alertHook", "-- 0\n", -1}, 0},
    {{"AlertHookInSafePlayer", "set the alertHook to 0\nput the alertHook", "-- 0\n", -1}, 1},
    {{"AlertHookRefusedWhenRestricted", "put the alertHook", "", 113}, 2},
    {{"CpuHogTicksSetRefusedWhenRestricted", "put the cpuHogTicks\nset the cpuHogTicks to 5", "-- 20\n", 113}, 2},
    {{"CpuHogTicksSet", "set the cpuHogTicks to 5\nput the cpuHogTicks\nset the cpuHogTicks to 20", "-- 5\n", -1}, 0},
};

TEST(MovieProps, SafetyFlags) {
    for (const SafetyRow &safety : kSafetyRows) {
        const SessionKind &kind = kSessions[safety.session];
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie(), kind.flags)) << kind.label;
        m.session.word[PS_RESTRICTED] = kind.restricted;
        m.Expect(safety.row, kind.label);
        m.Close();
    }
}

TEST(MovieProps, MoviePathIsTheFolderWithItsSeparator) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    const std::string expected = "-- \"" + PlayerTestFolder() + "/\"\n";
    m.Expect({"MoviePath", "put the moviePath\nput the pathname", (expected + expected).c_str(), -1}, "normal");
    m.Close();
}

// uiLanguage takes the system-information text of the system's language and
// osLanguage that of the interface's: a language only the second table names
// shows the difference.
TEST(MovieProps, EnvironmentList) {
    struct Row {
        int32_t language;
        const char *ui, *os;
    } rows[] = {{0, "English", "English"}, {4, "Other", "Portuguese"}, {9, "Korean", "Korean"}, {12, "Other", "Other"}};
    for (const Row &row : rows) {
        KvlSetSystemLanguage(row.language);
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie()));
        const std::string expected = std::string("-- [#lumexMachine: 0, #lumexMachineVersion: \"\", #platform: \"Linux\", "
                                                 "#colorDepth: 32, #internetConnected: #unknown, #uiLanguage: \"") +
                                     row.ui + "\", #osLanguage: \"" + row.os +
                                     "\", #productBuildVersion: \"321\", #productVersion: \"8.5\", #osVersion: \"Linux\"]\n";
        m.Expect({"Environment", "put the environment", expected.c_str(), -1}, "language " + std::to_string(row.language));
        m.Close();
    }
    KvlSetSystemLanguage(0);
}

// An alert hook object: its handler puts what it is offered and answers the
// global gAnswer.
void SetHook(PlayerMovie &m, const char *answer) {
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    ASSERT_NE(stage, nullptr);
    ExecContext *context = stage->holder.context;
    const std::string text = std::string("on alertHook me, title, message, kind\r  put title && message && kind\r  return ") +
                             answer + "\rend\r";
    KvlHandle h = KvlNewHandle(text.size());
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    int32_t slot = AddScriptContextSlot(context);
    KvlHandle script = CompileScriptText(context, slot, h, 1, 0);
    KvlDisposeHandle(h);
    ASSERT_NE(script, nullptr);
    KvlHandle object = NewScriptObjectChecked(context, script);
    ASSERT_NE(object, nullptr);
    ScriptValue value = ObjectValue(object);
    SetAlertHook(context, &value);
    ReleaseObjectHandle(context, object);
}

TEST(MovieProps, AlertHookAnswersRefusals) {
    struct Row {
        const char *answer;
        const char *output;
        int32_t error;
    } rows[] = {
        // -1 lets the script go on; another nonzero answer stops it quietly; 0 refuses with 113.
        {"-1", "-- \"Operation disabled exitLock safePlayer\"\n-- 1\n", -1},
        {"1", "-- \"Operation disabled exitLock safePlayer\"\n", 1},
        {"0", "-- \"Operation disabled exitLock safePlayer\"\n", 113},
    };
    for (const Row &row : rows) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie()));
        m.session.word[PS_RESTRICTED] = 1;
        SetHook(m, row.answer);
        m.Expect({"Refused", "set the exitLock to 1\nput 1", row.output, row.error}, std::string("hook answers ") + row.answer);
        m.Close();
    }
}

TEST(MovieProps, AlertCommandGoesToTheHookFirst) {
    for (const char *answer : {"1", "0"}) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie()));
        SetHook(m, answer);
        KvlResetAlerts();
        m.Expect({"Alert", "alert \"hello\"", "-- \"Script runtime error hello alert\"\n", -1}, answer);
        EXPECT_EQ(KvlAlertCount(), std::string(answer) == "0" ? 1 : 0) << "the player's box shows when the hook declines";
        m.Close();
    }
}

TEST(MovieProps, SearchPathEntriesThroughExport101) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    m.Expect({"Set", "set the searchPaths to [\"/tmp/a\", 5, \"/tmp/b\"]", "", -1}, "normal");
    auto entry = PlayerMovie::Export<decltype(&GetSearchPathEntry)>(101);
    struct Row {
        int32_t index;
        int32_t answer;
        const char *path;
    } rows[] = {{0, 1, "/tmp/a"}, {1, 0, ""}, {2, 1, "/tmp/b"}, {3, 0, ""}, {-1, 0, ""}};
    for (const Row &row : rows) {
        FileSpec spec{};
        EXPECT_EQ(entry(row.index, &spec, m.movie), row.answer) << row.index;
        if (row.answer == 1) {
            EXPECT_STREQ(spec.path, row.path) << row.index;
        }
    }
    FileSpec spec{};
    EXPECT_EQ(entry(0, &spec, nullptr), 0) << "no movie";
    m.Close();
}

} // namespace

namespace {

// The host's environment name: the run mode, and " net" after the version under a "Plugin" host.
const char *g_hostKind = "";
void HostKind(char *buffer, int32_t size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_hostKind);
}

TEST(MovieProps, RunModeAndVersionFollowTheHostKind) {
    struct Row {
        const char *kind;
        const char *output;
    } rows[] = {
        {"Plugin", "-- \"Plugin\"\n-- \"8.5 net\"\n"},
        {"Projector", "-- \"Projector\"\n-- \"8.5\"\n"},
        {"Plugin ", "-- \"Plugin \"\n-- \"8.5\"\n"},
    };
    for (const Row &row : rows) {
        g_hostKind = row.kind;
        PlayerMovie m;
        m.record.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&HostKind);
        ASSERT_TRUE(m.Open(PropsMovie()));
        m.Expect({"HostKind", "put the runMode\nglobal version\nput version", row.output, -1}, row.kind);
        m.Close();
    }
}

} // namespace
