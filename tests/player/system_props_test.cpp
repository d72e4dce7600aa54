// System properties, the script clocks and the player built-ins from a
// loaded movie's message window, in a normal, a safe-player and a
// restricted session: the lines each text puts and the errors it raises.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "platform/clock.h"
#include "platform/screen.h"
#include "tests/player/player_fixture.h"

namespace {

std::string FixtureFile() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/plain.dir";
        FixtureMovie movie;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

// Rows that read the same in every kind of session.
const PlayerRow kCommonRows[] = {
    {"FrameAfterLoad", "put the frame\nput frame()", "-- 1\n-- 1\n", -1},
    {"StageColorRoundTrips", "set the stageColor to 12\nput the stageColor", "-- 12\n", -1},
    {"StageColorTakesAByte", "set the stageColor to 300\nput the stageColor", "-- 44\n", -1},
    {"StageColorNeedsANumber", "set the stageColor to \"red\"\nput 1", "", 7},
    {"TimerSetReadsBack", "set the timer to 60\nput the timer", "-- 60\n", -1},
    {"StartTimerRestartsIt", "set the timer to 60\nstartTimer\nput the timer", "-- 0\n", -1},
    {"TimeoutLengthRestartsLapsed",
     "set the timeoutLapsed to 500\nset the timeoutLength to 600\nput the timeoutLapsed\nput the timeoutLength",
     "-- 0\n-- 600\n", -1},
    {"BooleansAreStoredAsOneOrZero", "set the beepOn to 5\nput the beepOn\nset the beepOn to 0\nput the beepOn",
     "-- 1\n-- 0\n", -1},
    {"SetNeedsAnInteger", "set the beepOn to \"on\"", "", 7},
    {"ReadOnlyNumbersAsFunctions", "put the multisound\nput the doubleClick\nput the keyCode\nput the quickTimePresent",
     "-- 1\n-- 0\n-- 0\n-- 0\n", -1},
    {"MouseAndKeysAtRest",
     "put the mouseDown\nput the mouseUp\nput the stillDown\nput the commandDown\nput the shiftDown\nput the key",
     "-- 0\n-- 1\n-- 0\n-- 0\n-- 0\n-- \"\"\n", -1},
    {"EventAgesAfterStartTimer", "startTimer\nput the lastClick\nput the lastKey\nput the lastRoll\nput the lastEvent",
     "-- 0\n-- 0\n-- 0\n-- 0\n", -1},
    {"NoLabels", "put marker(0)\nput marker(-3)\nput label(\"x\")\nput the labelList", "-- 1\n-- 1\n-- 0\n-- \"\"\n",
     -1},
    {"LabelOfASymbol", "put label(#x)", "", 19},
    {"ConstrainNeedsASprite", "put constrainH(0, 10)", "", 42},
    {"ConstrainPastTheChannels", "put constrainV(5, 10)", "", 42},
    {"SoundLayerFlagSharedBy39And40",
     "set the soundKeepDevice to 1\nput the soundMixMedia\n"
     "set the soundMixMedia to 0\nput the soundKeepDevice",
     "-- 1\n-- 0\n", -1},
    {"TimeCodes", "put framesToHms(95, 30, 0, 0)\nput hmsToFrames(\"00:00:03.05\", 30, 0, 0)",
     "-- \" 00:00:03.05 \"\n-- 95\n", -1},
    {"RolloverOfASprite", "put rollover(9)", "", 42},
    {"KeyPressedTakesOneArgument", "put keyPressed(1, 2)", "", 25},
    {"KeyPressedOfAList", "put keyPressed([])", "", 19},
    {"XFactoryList", "put xFactoryList(3)", "-- \"\"\n", -1},
    {"ExternalParamsWithoutHost", "put externalParamCount()\nput externalParamName(1)", "-- 0\n-- <Void>\n", -1},
    // Reads and writes in a loop take the fast answers; what they do not
    // serve (a new stage colour, a float, a text) takes the full path.
    {"StageColorInALoop", "repeat with i = 1 to 3\nset the stageColor to i\nput the stageColor\nend repeat",
     "-- 1\n-- 2\n-- 3\n", -1},
    {"TimerInALoop", "repeat with i = 1 to 3\nset the timer to i * 10\nput the timer\nend repeat",
     "-- 10\n-- 20\n-- 30\n", -1},
    {"TimerTakesAFloat", "set the timer to 2.9\nput the timer", "-- 3\n", -1},
    // Set from a variable read in place; a float or a text there takes the full path.
    {"TimerSetFromAVariable", "repeat with i = 1 to 3\nset the timer to i\nput the timer\nend repeat",
     "-- 1\n-- 2\n-- 3\n", -1},
    {"TimerSetFromAFloatVariable", "x = 2.9\nrepeat with i = 1 to 2\nset the timer to x\nend repeat\nput the timer",
     "-- 3\n", -1},
    {"TimerSetFromATextVariable", "x = \"x\"\nrepeat with i = 1 to 2\nset the timer to x\nend repeat", "", 7},
    {"TimerNeedsANumber", "repeat with i = 1 to 2\nset the timer to \"x\"\nend repeat", "", 7},
    {"FrameInALoop", "x = 0\nrepeat with i = 1 to 3\nx = x + the frame + frame()\nend repeat\nput x", "-- 6\n", -1},
    // Stored straight into a variable, over a value that owns its text.
    {"TimerStoredInALoop",
     "x = \"a longer text\"\nrepeat with i = 1 to 3\nset the timer to i * 10\nx = the timer\nend repeat\nput x",
     "-- 30\n", -1},
    {"FrameStoredInALoop", "x = \"a longer text\"\nrepeat with i = 1 to 3\nx = the frame\nend repeat\nput x + 1",
     "-- 2\n", -1},
    {"StageColorStoredInALoop",
     "x = \"a longer text\"\nrepeat with i = 1 to 2\nset the stageColor to 5\nx = the stageColor\nend repeat\nput x",
     "-- 5\n", -1},
    {"PlainWordsInALoop",
     "repeat with i = 0 to 2\nset the buttonStyle to i\nset the beepOn to i\nput the buttonStyle && the beepOn\nend "
     "repeat",
     "-- \"0 0\"\n-- \"1 1\"\n-- \"2 1\"\n", -1},
};

class SystemProps : public ::testing::Test {
protected:
    void SetUp() override { KvlTestClockOn(1000000); }
    void TearDown() override {
        KvlTestClockOff();
        KvlResetScreens();
    }
};

TEST_F(SystemProps, CommonRowsInEverySession) {
    for (const SessionKind &kind : kSessions) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile(), kind.flags)) << kind.label;
        m.session.word[PS_RESTRICTED] = kind.restricted;
        for (const PlayerRow &row : kCommonRows) m.Expect(row, kind.label);
        m.Close();
    }
}

// What a session's safety flags change: safe-player mode goes on and never
// off, and refuses looking into folders; restricted mode refuses the marked
// sets through the alert hook (here none: error 113) and leaves reads alone.
struct SafetyRow {
    PlayerRow row;
    int32_t session; // index into kSessions
};
const SafetyRow kSafetyRows[] = {
    {{"SafePlayerOff", "put the safePlayer", "-- 0\n", -1}, 0},
    {{"SafePlayerOnNeverOff", "set the safePlayer to 1\nset the safePlayer to 0\nput the safePlayer", "-- 1\n", -1}, 0},
    {{"SafePlayerSessionIsSafe", "put the safePlayer\nset the safePlayer to 0\nput the safePlayer", "-- 1\n-- 1\n", -1},
     1},
    {{"FolderNamesRefusedInSafePlayer", "put getNthFileNameInFolder(\"/tmp\", 1)", "", 102}, 1},
    {{"FolderNamesNeedAString", "put getNthFileNameInFolder(5, 1)", "", 10}, 0},
    {{"ExitLockRefusedWhenRestricted", "set the exitLock to 1\nput 2", "", 113}, 2},
    {{"ExitLockReadWhenRestricted", "put the exitLock", "-- 0\n", -1}, 2},
    {{"SwitchColorDepthRefusedAsColorDepth", "set the switchColorDepth to 1", "", 113}, 2},
    {{"CenterStageRefusedWhenRestricted", "set the centerStage to 0", "", 113}, 2},
    {{"FixStageSizeRefusedWhenRestricted", "set the fixStageSize to 1", "", 113}, 2},
    {{"ColorDepthSwitchesTheScreen",
      "set the colorDepth to 16\nput the colorDepth\nput the colorQD\n"
      "set the colorDepth to 3\nput the colorDepth\nset the colorDepth to 32",
      "-- 16\n-- 1\n-- 16\n", -1},
     0},
    {{"ColorDepthRefusedWhenRestricted", "put the colorDepth\nset the colorDepth to 16", "-- 32\n", 113}, 2},
    {{"ExitLockSetWhenNotRestricted", "set the exitLock to 1\nput the exitLock", "-- 1\n", -1}, 0},
};

TEST_F(SystemProps, SafetyFlags) {
    for (const SafetyRow &safety : kSafetyRows) {
        const SessionKind &kind = kSessions[safety.session];
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile(), kind.flags)) << kind.label;
        m.session.word[PS_RESTRICTED] = kind.restricted;
        m.Expect(safety.row, kind.label);
        m.Close();
    }
}

TEST_F(SystemProps, FolderNamesInNameOrder) {
    const std::string folder = PlayerTestFolder() + "/names";
    ASSERT_EQ(system(("mkdir -p '" + folder + "' && touch '" + folder + "/b.txt' '" + folder + "/a.txt'").c_str()), 0);
    PlayerMovie m;
    ASSERT_TRUE(m.Open(FixtureFile()));
    const std::string text = "put getNthFileNameInFolder(\"" + folder + "\", 1)\nput getNthFileNameInFolder(\"" +
                             folder + "\", 2)\nput getNthFileNameInFolder(\"" + folder +
                             "\", 3)\nput getNthFileNameInFolder(\"" + folder + "\", 0)";
    m.Expect({"FolderNames", text.c_str(), "-- \"a.txt\"\n-- \"b.txt\"\n-- \"\"\n-- \"\"\n", -1}, "normal");
    m.Close();
}

TEST_F(SystemProps, TimerCountsScriptTicks) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(FixtureFile()));
    m.Run("startTimer");
    KvlTestClockAdvance(1000); // 60 ticks
    m.Expect({"AfterASecond", "put the timer", "-- 60\n", -1}, "normal");
    m.Close();
}

// The loop's set and read of the timer in each clock mode: a second passes
// between them, which a frozen clock leaves out and double rate counts twice.
TEST_F(SystemProps, TimerInALoopInEveryClockMode) {
    const struct {
        const char *name;
        int32_t enter, leave; // the clock bookkeeping codes around the second (7 changes nothing)
        const char *expected;
    } kModes[] = {{"Running", 7, 7, "-- 65\n"}, {"Frozen", 0, 1, "-- 5\n"}, {"DoubleRate", -2, -1, "-- 125\n"}};
    auto bookkeeping = PlayerMovie::Export<decltype(&ApiPauseTimeBookkeeping)>(801);
    for (const auto &mode : kModes) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile()));
        StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
        bookkeeping(stage, mode.enter);
        m.Run("repeat with i = 1 to 5\nset the timer to i\nend repeat");
        KvlTestClockAdvance(1000);
        m.Expect({mode.name, "repeat with i = 1 to 2\nx = the timer\nend repeat\nput x", mode.expected, -1}, "normal");
        bookkeeping(stage, mode.leave);
        m.Close();
    }
}

} // namespace
