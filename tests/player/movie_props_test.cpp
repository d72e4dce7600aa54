// The movie and player properties from a loaded movie's message window, in
// a normal, a safe-player and a restricted session; the environment list;
// the alert hook's answers to refused operations; export 101.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "chunkfile/background_load.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/movie_settings.h"
#include "parlo/player/player_args.h"
#include "zem/component/registry.h"

#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/video.h"
#include "tests/player/player_fixture.h"
#include "tests/support/anxl_fixture.h"

namespace {

// Writes the fixture movie on the first call and hands back the same path after that, so all tests
// here that open it share one file. A test that needs different chunks in its movie writes its own
// file, as the one with needs.dir does.
std::string PropsMovie() {
    static std::string path;
    if (path.empty()) {
        // The path is filled before the write, so a failed write is reported once and not tried
        // again by later calls. EXPECT is used because gtest's ASSERT macros can only return from
        // a function that returns void.
        path = PlayerTestFolder() + "/props.dir";
        FixtureMovie movie;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

// Each row holds a name, the script text, the exact text it prints and the error number it ends
// with, where -1 stands for no error. The strings are compared as printed, quotes and line ends
// included. In ScoreRoundTrip the ten frames become 9 after deleteFrame and 10 again once the
// saved score is set, while the frame stays 2 throughout.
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
     "set the frameLabel to \"start\"\nput the frameLabel\nput label(\"start\")\nset the frameLabel to 0\nput the "
     "frameLabel",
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
    // The movie's allow bits (a set bit forbids) and boolean settings.
    {"AllowZoomingClearsAndSetsItsBit",
     "put the allowZooming\nset the allowZooming to 0\nput the allowZooming\nput the allowSaveLocal\n"
     "set the allowZooming to 1\nput the allowZooming",
     "-- 1\n-- 0\n-- 1\n-- 1\n", -1},
    {"AllowNeedsANumber", "set the allowGraphicMenu to \"no\"", "", 7},
    {"BooleanMovieSettings",
     "set the useFastQuads to 5\nput the useFastQuads\nset the editShortcutsEnabled to 0\n"
     "put the editShortcutsEnabled\nset the paletteMapping to 1\nput the paletteMapping",
     "-- 1\n-- 0\n-- 1\n", -1},
    {"ImageCompression",
     "set the movieImageCompression to #jpeg\nput the movieImageCompression\n"
     "set the movieImageCompression to #standard\nput the movieImageCompression",
     "-- #jpeg\n-- #standard\n", -1},
    {"ImageCompressionOfAnotherSymbol", "set the movieImageCompression to #zip", "", 19},
    {"ImageQuality", "set the movieImageQuality to 42\nput the movieImageQuality", "-- 42\n", -1},
    {"ImageQualityPastAHundred", "set the movieImageQuality to 101", "", 19},
    {"FileVersionIsReadOnly", "set the movieFileVersion to 1", "", 57},
    {"TraceIsOffAtFirst", "put the trace", "-- 0\n", -1},
    {"SoundDevices",
     "put the soundDeviceList\nput the soundDevice\nset the soundDevice to \"mixed OUTPUT\"\n"
     "set the soundDevice to \"none\"\nset the soundDevice to 0\nput the soundDevice",
     "-- [\"Mixed output\"]\n-- \"Mixed output\"\n-- \"Mixed output\"\n", -1},
    {"SoundDeviceOfAList", "set the soundDevice to []", "", 10},
    {"SoundDeviceListIsReadOnly", "set the soundDeviceList to 1", "", 57},
    {"NetThrottleInTicks", "set the netThrottleTicks to 3\nput the netThrottleTicks", "-- 3\n", -1},
    {"StageColourAsAColour",
     "set the stageColor to 5\nput the bgStageColor\nset the bgStageColor to rgb(10, 20, 30)\n"
     "put the bgStageColor",
     "-- paletteIndex( 5 )\n-- rgb( 10, 20, 30 )\n", -1},
    {"StageColourNeedsAColour", "set the bgStageColor to 3", "", 105},
    {"ActorListStartsEmpty", "put the actorList\nset the actorList to [1, 2]\nput the actorList", "-- []\n-- [1, 2]\n",
     -1},
    {"ActorListNeedsAList", "set the actorList to 5", "", 13},
    {"KeyPressedAsAProperty", "put the keyPressed", "-- \"\"\n", -1},
    {"KeyPressedIsReadOnly", "set the keyPressed to 1", "", 57},
    // The score as media: a score taken before a change puts it back, and
    // the movie stays on its frame.
    {"ScoreRoundTrip",
     "s = the score\nput ilk(s)\nbeginRecording\ndeleteFrame\nendRecording\nput the lastFrame\n"
     "put the frame\nset the score to s\nput the lastFrame\nput the frame",
     "-- #media\n-- 9\n-- 2\n-- 10\n-- 2\n", -1},
    {"ScoreNeedsAMedia", "set the score to 5", "", 57},
    // The fixture movie has no information texts.
    {"MovieInfoTextsWithoutAny", "put the movieCopyrightInfo\nput the movieAboutInfo", "-- 0\n-- 0\n", -1},
    {"MovieInfoTextsAreReadOnly", "set the movieAboutInfo to \"x\"", "", 57},
    {"DesktopOfOneScreen", "put the desktopRectList", "-- [rect(0, 0, 1024, 768)]\n", -1},
    {"DesktopIsReadOnly", "set the desktopRectList to []", "", 57},
    {"ScoreSelectionWithoutTheHost", "set the scoreSelection to [[1, 1, 2, 3]]\nput the scoreSelection", "-- []\n", -1},
    {"ScoreSelectionNeedsAList", "set the scoreSelection to 4", "", 13},
    {"ScoreSelectionOfFourIntegers", "set the scoreSelection to [[1, 2, 3]]", "", 19},
    {"AnnexListIsAList", "put ilk(the annexList)", "-- #list\n", -1},
    {"AnnexListIsReadOnly", "set the annexList to []", "", 57},
    // No 3D renderer is made: the choice is kept, and none reports itself.
    {"Renderer3d",
     "put the preferred3dRenderer\nset the preferred3dRenderer to #software\nput the preferred3dRenderer\n"
     "set the preferred3dRenderer to #openGL\nput the preferred3dRenderer\nset the preferred3dRenderer to #other\n"
     "put the preferred3dRenderer\nput the active3dRenderer",
     "-- #auto\n-- #software\n-- #openGL\n-- #auto\n-- #auto\n", -1},
    {"Renderer3dNeedsASymbol", "set the preferred3dRenderer to 1", "", 11},
    {"ActiveRendererIsReadOnly", "set the active3dRenderer to #software", "", 57},
};

// The session kinds must not change the result of these rows. A property whose answer depends on
// the session belongs in kSafetyRows instead.
TEST(MovieProps, CommonRowsInEverySession) {
    for (const SessionKind &kind : kSessions) {
        for (const PlayerRow &row : kCommonRows) {
            // A new movie is opened for each row, so a movie setting changed by one row does not
            // reach the next, and a row must itself set what it wants to read back.
            PlayerMovie m;
            ASSERT_TRUE(m.Open(PropsMovie(), kind.flags)) << kind.label;
            // The safe-player kind works through the flags given to Open, but restriction is a
            // word of the session. It is set once the movie is open and before the row's text
            // runs.
            m.session.word[PS_RESTRICTED] = kind.restricted;
            m.Expect(row, kind.label);
            m.Close();
        }
    }
}

// preloadRam and digitalVideoTimeScale are the support layer's values: a
// script sets what the layer reads, and reads what the layer holds.
TEST(MovieProps, PreloadRamAndVideoTimeScaleAreTheSupportLayersValues) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    m.Expect({"Set", "set the preloadRam to 4096\nset the digitalVideoTimeScale to 600", "", -1}, "normal");
    // The values are read through the support layer's own getters, not by another script, so a
    // property that merely remembered what it was given would fail here.
    EXPECT_EQ(KvlPreloadMemoryLimit(), 4096);
    EXPECT_EQ(KvlVideoTimeScale(), 600);
    // Now the other direction: 77 and 30 are set behind the script's back, and the next read must
    // print them and not the earlier 4096 and 600.
    KvlSetPreloadMemoryLimit(77);
    KvlSetVideoTimeScale(30);
    m.Expect({"Read", "put the preloadRam\nput the digitalVideoTimeScale", "-- 77\n-- 30\n", -1}, "normal");
    m.Expect({"NeedsANumber", "set the digitalVideoTimeScale to \"x\"", "", 7}, "normal");
    // The string was refused with error 7, so the scale must still be the 30 set above.
    EXPECT_EQ(KvlVideoTimeScale(), 30);
    // These setters take no session or movie, so the values would outlast this one. Both go back
    // to 0 for the tests that follow.
    KvlSetPreloadMemoryLimit(0);
    KvlSetVideoTimeScale(0);
    m.Close();
}

// The idle-load properties are the session's background-load settings:
// what a script sets is what the loader holds, and a step below one byte
// is one byte.
TEST(MovieProps, IdleLoadPropertiesAreTheSessionsBackgroundLoadSettings) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    // The defaults are read before anything is set. The chunk size is the odd one out: it starts
    // at 32768 and not at 0.
    m.Expect({"Defaults",
              "put the idleLoadTag\nput the idleLoadPeriod\nput the idleLoadMode\nput the idleReadChunkSize",
              "-- 0\n-- 0\n-- 0\n-- 32768\n", -1},
             "normal");
    // The && operator joins its operands with a space, so the four numbers come back as the one
    // string "7 30 3 4096", which is why the output is in quotes.
    m.Expect({"Set",
              "set the idleLoadTag to 7\nset the idleLoadPeriod to 30\nset the idleLoadMode to 3\n"
              "set the idleReadChunkSize to 4096\n"
              "put the idleLoadTag && the idleLoadPeriod && the idleLoadMode && the idleReadChunkSize",
              "-- \"7 30 3 4096\"\n", -1},
             "normal");
    // The same four values are now looked up from the engine session. Tag, period and mode are in
    // the settings block, while the step has a getter of its own.
    EngineSession *es = SessionEngine(&m.session);
    const ChunkLoadSettingsBlock *settings = ChunkLoadSettings(es);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->loadTag, 7);
    EXPECT_EQ(settings->period, 30);
    EXPECT_EQ(settings->mode, 3);
    EXPECT_EQ(GetChunkLoadStep(es), 4096u);
    // Zero is raised to 1 without an error, unlike the string in the next check, which is refused
    // with error 7.
    m.Expect({"NoStep", "set the idleReadChunkSize to 0\nput the idleReadChunkSize", "-- 1\n", -1}, "normal");
    m.Expect({"NeedsANumber", "set the idleLoadMode to \"fast\"", "", 7}, "normal");
    // The refused string must leave the mode at the 3 set earlier.
    EXPECT_EQ(settings->mode, 3);
    m.Close();
}

// Ties a row to the single session in which its outcome holds, since the same text may succeed in
// one and be refused in another.
struct SafetyRow {
    PlayerRow row;
    int32_t session; // index into kSessions
};
// Session 0 is the normal one, 1 the safe player and 2 the restricted one. Refusals come as error
// 102 or 113 depending on the property, and reading and setting may differ: in session 2 `put the
// cpuHogTicks` still prints 20 before the set on the next line stops the script with 113, so that
// row expects both output and an error.
const SafetyRow kSafetyRows[] = {
    {{"SearchPathsKeptAsGiven", "set the searchPaths to [\"/tmp\", \"/var\"]\nput the searchPaths\nput the searchPath",
      "-- [\"/tmp\", \"/var\"]\n-- [\"/tmp\", \"/var\"]\n", -1},
     0},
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
        // The index is used as it stands, so a row's session must be a valid position in
        // kSessions.
        const SessionKind &kind = kSessions[safety.session];
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie(), kind.flags)) << kind.label;
        m.session.word[PS_RESTRICTED] = kind.restricted;
        m.Expect(safety.row, kind.label);
        m.Close();
    }
}

// The host's score selection: each (a, b, c) it gives reads as [a, a, b, c];
// a set starts a new selection and hands each element over whole.
std::vector<std::vector<int32_t>> g_selection;
// Counts the starts apart from the contents, so a test can tell that a refused list never reached
// the host, even to clear it.
int32_t g_selectionStarts = 0;
// A start empties the old selection, so the elements put after it replace the earlier ones and do
// not add to them.
void SelectionStart(SnvWord) {
    ++g_selectionStarts;
    g_selection.clear();
}
// All four numbers are kept, although SelectionGet gives back only the last three. That lets the
// test see exactly what the script's set handed over.
void SelectionPut(SnvWord, int32_t a, int32_t b, int32_t c, int32_t d) { g_selection.push_back({a, b, c, d}); }
int32_t SelectionCount(SnvWord) { return static_cast<int32_t>(g_selection.size()); }
// The index counts from zero, and one out of range answers 0 and leaves the outputs alone. The
// first number of the stored element is skipped: {0, 4, 1, 2} gives 4, 1, 2, which the script then
// reads as [4, 4, 1, 2].
int32_t SelectionGet(SnvWord, int32_t n, int32_t *a, int32_t *b, int32_t *c) {
    if (n < 0 || n >= static_cast<int32_t>(g_selection.size())) return 0;
    *a = g_selection[n][1];
    *b = g_selection[n][2];
    *c = g_selection[n][3];
    return 1;
}

TEST(MovieProps, ScoreSelectionGoesToTheHost) {
    // The first two numbers differ on purpose. With 0 and 4 stored, a read of [4, 4, 1, 2] shows
    // that the leading number is a repeat of the second and not the stored 0.
    g_selection = {{0, 4, 1, 2}};
    g_selectionStarts = 0;
    PlayerMovie m;
    // The host record holds its callbacks as plain words, hence the casts. Each function must keep
    // the signature that slot is called with, because the cast hides a mismatch from the compiler.
    m.record.word[HR_SCORE_SELECTION_SET] = reinterpret_cast<SnvWord>(&SelectionStart);
    m.record.word[HR_SCORE_SELECTION_ITEM] = reinterpret_cast<SnvWord>(&SelectionPut);
    m.record.word[HR_SCORE_SELECTION_COUNT] = reinterpret_cast<SnvWord>(&SelectionCount);
    m.record.word[HR_SCORE_SELECTION_GET] = reinterpret_cast<SnvWord>(&SelectionGet);
    ASSERT_TRUE(m.Open(PropsMovie()));
    m.Expect({"FromTheHost", "put the scoreSelection", "-- [[4, 4, 1, 2]]\n", -1}, "normal");
    // [7, 7, 3, 9] reads back unchanged because its first two numbers are equal. [1, 2, 3, 4]
    // comes back as [2, 2, 3, 4], since the host gives only 2, 3 and 4.
    m.Expect({"ToTheHost", "set the scoreSelection to [[7, 7, 3, 9], [1, 2, 3, 4]]\nput the scoreSelection",
              "-- [[7, 7, 3, 9], [2, 2, 3, 4]]\n", -1},
             "normal");
    // One start serves the whole list of two elements, and the reads before and after it cause
    // none.
    EXPECT_EQ(g_selectionStarts, 1);
    EXPECT_EQ(g_selection, (std::vector<std::vector<int32_t>>{{7, 7, 3, 9}, {1, 2, 3, 4}}));
    // A bad element anywhere reaches the host with nothing.
    m.Expect({"NothingOfABadList", "set the scoreSelection to [[1, 1, 1, 1], [1, #a, 1, 1]]", "", 19}, "normal");
    // The first element of the bad list was good, yet there is no second start and the two old
    // elements remain. The whole list is therefore checked before the host hears of it.
    EXPECT_EQ(g_selectionStarts, 1);
    EXPECT_EQ(g_selection.size(), 2u);
    m.Close();
}

TEST(MovieProps, DesktopHasARectPerScreen) {
    // A screen is given by its corner, size and depth, but the script sees left, top, right and
    // bottom. The second one ends at 800 + 1280 = 2080 and -100 + 1024 = 924, and its negative top
    // must come through as it is.
    const KvlScreen screens[] = {{0, 0, 800, 600, 32}, {800, -100, 1280, 1024, 16}};
    ASSERT_TRUE(KvlSetScreens(screens, 2));
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    m.Expect({"TwoScreens", "put the desktopRectList", "-- [rect(0, 0, 800, 600), rect(800, -100, 2080, 924)]\n", -1},
             "normal");
    m.Close();
    // The screen list is shared by the process, and the DesktopOfOneScreen row counts on the
    // single 1024 by 768 screen.
    KvlResetScreens();
}

// The Annex files the registry loaded from the folders the host offers: a
// file of the Annex name that is no Annex was not loaded, so it is not
// listed (the sample Annexes, which do load, are listed by snvplay's cases).
std::string g_annexFolder;
// Offers one folder, at index 0. For any other index the && stops before the file spec is touched,
// and the answer is 0.
int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_annexFolder.c_str());
}

TEST(MovieProps, AnnexListLeavesOutFilesTheRegistryDidNotLoad) {
    g_annexFolder = PlayerTestFolder() + "/annexes";
    // The folder is emptied first so that files of an earlier run cannot change the result. The
    // quotes keep a path with spaces in one piece, and the status is 0 only if both commands
    // succeed.
    ASSERT_EQ(std::system(("rm -rf '" + g_annexFolder + "' && mkdir '" + g_annexFolder + "'").c_str()), 0);
    // Every file is created empty, so even those ending in .so have nothing in them to load. The
    // name "so" has the letters without the dot.
    for (const char *name : {"b.so", "a.so", "notes.txt", "so"})
        std::fclose(std::fopen((g_annexFolder + "/" + name).c_str(), "w"));
    PlayerMovie m;
    m.record.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
    ASSERT_TRUE(m.Open(PropsMovie()));
    m.Expect({"NoAnnexLoaded", "put the annexList", "-- []\n", -1}, "normal");
    m.Close();
}

// The movie's required-Annex list as scripts see it: a hidden entry is left
// out; an entry without the fetch flag gives its name alone; a file's
// version is cut to three numbers, and a file without one reads "".
std::vector<uint8_t> RequiredAnnexesChunk() {
    KvlHandle list = NewRequiredAnnexList(3, kAnxlListVersion);
    const uint8_t yes = 1, twoFiles = 2;
    // AddRequiredEntry writes the new entry's index here, and the calls that follow use it until
    // the next entry is added. The order of the lines therefore decides which entry a value
    // belongs to.
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 6, kAnxlOwnPlatform, "Charts"), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &yes), kAnxlOk);
    // The file count goes in as two, matching the two file names set below.
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &twoFiles), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, "http://127.0.0.1:1/charts"), kAnxlOk);
    // Selectors 65 and 66 are the name and version of the first file, and 67 is the name of the
    // second. The second file is given no version, which is the case that must read as an empty
    // string.
    EXPECT_EQ(SetRequiredListValue(list, n, 65, kAnxlOwnPlatform, "charts.so"), kAnxlOk);
    // The text has a fourth number and a word after it. Scripts must see only "2.1.4".
    EXPECT_EQ(SetRequiredListValue(list, n, 66, kAnxlOwnPlatform, "2.1.4.77 beta"), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 67, kAnxlOwnPlatform, "charts.txt"), kAnxlOk);
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 6, kAnxlOwnPlatform, "Hidden"), kAnxlOk);
    // Selector 32 marks this entry as hidden, so its name must not turn up in the script's list.
    EXPECT_EQ(SetRequiredListValue(list, n, 32, 0, &yes), kAnxlOk);
    // The third entry gets a name and nothing else. Without the fetch flag it reads as [#name:
    // "Plain"], with no package properties at all.
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 6, kAnxlOwnPlatform, "Plain"), kAnxlOk);
    // The bytes are taken while the list still exists. The vector owns them, so the list can be
    // freed before returning.
    std::vector<uint8_t> chunk = RequiredAnnexChunkBytes(list);
    FreeRequiredAnnexList(&list);
    return chunk;
}

TEST(MovieProps, MovieAnnexListNamesTheAnnexesTheMovieNeeds) {
    const std::string path = PlayerTestFolder() + "/needs.dir";
    FixtureMovie movie;
    movie.extraChunks.push_back({FixtureTag('A', 'N', 'X', 'l'), 0, RequiredAnnexesChunk()});
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    PlayerMovie m;
    ASSERT_TRUE(m.Open(path));
    m.Expect({"ThreeEntriesOneHidden", "put the movieAnnexList",
              "-- [[#name: \"Charts\", #packageUrl: \"http://127.0.0.1:1/charts\", #packageFiles: "
              "[[#fileName: \"charts.so\", #version: \"2.1.4\"], [#fileName: \"charts.txt\", #version: \"\"]]], "
              "[#name: \"Plain\"]]\n",
              -1},
             "normal");
    m.Expect({"ReadOnly", "set the movieAnnexList to []", "", 57}, "normal");
    m.Close();
    // A movie without the chunk gives an empty list and no error.
    PlayerMovie plain;
    ASSERT_TRUE(plain.Open(PropsMovie()));
    plain.Expect({"NoneNeeded", "put the movieAnnexList", "-- []\n", -1}, "normal");
    plain.Close();
}

// Each sound-device setting tells the components the device now current,
// by the sound-device notification's class id.
std::vector<std::string> g_deviceNotices;
// The id may be null when the type alone names the notice, so it is tested before the compare. The
// data is read as zero-terminated text and copied into the vector. Notices of other kinds are
// passed over.
void RecordDeviceNotice(EngineMovie *, int32_t type, const ZemGuid *id, const void *data) {
    static const uint8_t kSoundDevice[16] = {0x0E, 0x4E, 0x83, 0x11, 0xCC, 0xF3, 0x11, 0xD2,
                                             0xB2, 0xC9, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE};
    // Sent by its type (15) or by its class id: either names the same notice.
    if (type == 15 || (id != nullptr && std::memcmp(id->bytes, kSoundDevice, 16) == 0))
        g_deviceNotices.push_back(static_cast<const char *>(data));
}

TEST(MovieProps, SoundDeviceSettingNotifiesTheComponents) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    // Cleared after Open, so that only notices caused by the script below are counted.
    g_deviceNotices.clear();
    SetNotificationObserver(&RecordDeviceNotice);
    // Only the three sets give a notice; the read gives none. The name matches whatever its case,
    // and neither "none" nor 0 changes the current device, so each notice carries "Mixed output"
    // in the device's own spelling.
    m.Expect({"ThreeSettings",
              "put the soundDevice\nset the soundDevice to \"mixed output\"\n"
              "set the soundDevice to \"none\"\nset the soundDevice to 0",
              "-- \"Mixed output\"\n", -1},
             "normal");
    m.Expect({"NotANameNorZero", "set the soundDevice to 3", "", 10}, "normal");
    // The observer is a global hook, so it is taken off before the movie closes and the next test
    // begins.
    SetNotificationObserver(nullptr);
    // Exactly three entries also shows that the refused 3 sent no notice.
    EXPECT_EQ(g_deviceNotices, (std::vector<std::string>{"Mixed output", "Mixed output", "Mixed output"}));
    m.Close();
}

TEST(MovieProps, MoviePathIsTheFolderWithItsSeparator) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    const std::string expected = "-- \"" + PlayerTestFolder() + "/\"\n";
    // Both properties must print the same line, so the expected text is doubled. The joined
    // temporary lives until the end of the full expression, which covers the call to Expect.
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
    // Language 4 is the telling row: uiLanguage reads "Other" while osLanguage reads "Portuguese".
    // Language 12 is in neither table, so both read "Other".
    for (const Row &row : rows) {
        KvlSetSystemLanguage(row.language);
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie()));
        const std::string expected =
            std::string("-- [#lumexMachine: 0, #lumexMachineVersion: \"\", #platform: \"Linux\", "
                        "#colorDepth: 32, #internetConnected: #unknown, #uiLanguage: \"") +
            row.ui + "\", #osLanguage: \"" + row.os +
            "\", #productBuildVersion: \"321\", #productVersion: \"8.5\", #osVersion: \"Linux\"]\n";
        m.Expect({"Environment", "put the environment", expected.c_str(), -1},
                 "language " + std::to_string(row.language));
        m.Close();
    }
    // The language is set for the process and not per movie, so it is put back to the 0 that the
    // first row uses.
    KvlSetSystemLanguage(0);
}

// An alert hook object: its handler puts what it is offered and answers the
// global gAnswer.
void SetHook(PlayerMovie &m, const char *answer) {
    // Export 118 leads from the movie to its stage context, whose holder has the script context
    // that the hook is compiled in and set on.
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    ASSERT_NE(stage, nullptr);
    ExecContext *context = stage->holder.context;
    const std::string text =
        std::string("on alertHook me, title, message, kind\r  put title && message && kind\r  return ") + answer +
        "\rend\r";
    // The handle is exactly as long as the text, with no terminating zero, so the handle's size is
    // what gives the text its length.
    KvlHandle h = KvlNewHandle(text.size());
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    int32_t slot = AddScriptContextSlot(context);
    KvlHandle script = CompileScriptText(context, slot, h, 1, 0);
    // The source text is no longer needed once compiled. It is released before the check below, so
    // a failed compile does not leave it behind.
    KvlDisposeHandle(h);
    ASSERT_NE(script, nullptr);
    KvlHandle object = NewScriptObjectChecked(context, script);
    ASSERT_NE(object, nullptr);
    ScriptValue value = ObjectValue(object);
    SetAlertHook(context, &value);
    // This gives up the reference held here. The hook has to keep the object alive by itself,
    // since the handler runs only after SetHook has returned.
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
        // Restriction is what gets `set the exitLock` refused, and so offered to the hook. A
        // script's `put the alertHook` is refused in such a session too, so the hook is installed
        // from C++ and not by a script line.
        m.session.word[PS_RESTRICTED] = 1;
        SetHook(m, row.answer);
        // The `put 1` after the refused line shows whether the script went on: its "-- 1" appears
        // only for the answer -1.
        m.Expect({"Refused", "set the exitLock to 1\nput 1", row.output, row.error},
                 std::string("hook answers ") + row.answer);
        m.Close();
    }
}

TEST(MovieProps, AlertCommandGoesToTheHookFirst) {
    for (const char *answer : {"1", "0"}) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(PropsMovie()));
        SetHook(m, answer);
        // The count is cleared just before the alert, so it reflects this one alone.
        KvlResetAlerts();
        // Neither answer ends the script with an error here, whereas for a refused operation the
        // answers 1 and 0 both stop it.
        m.Expect({"Alert", "alert \"hello\"", "-- \"Script runtime error hello alert\"\n", -1}, answer);
        EXPECT_EQ(KvlAlertCount(), std::string(answer) == "0" ? 1 : 0)
            << "the player's box shows when the hook declines";
        m.Close();
    }
}

TEST(MovieProps, SearchPathEntriesThroughExport101) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(PropsMovie()));
    // The integer in the middle is accepted by the set. It matters only when the entries are
    // fetched one at a time.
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
// The callback has no argument to carry a test's data, so the name comes from a global. snprintf
// keeps within the buffer given and always ends the text when the size is above zero.
void HostKind(char *buffer, int32_t size) { std::snprintf(buffer, static_cast<size_t>(size), "%s", g_hostKind); }

TEST(MovieProps, RunModeAndVersionFollowTheHostKind) {
    struct Row {
        const char *kind;
        const char *output;
    } rows[] = {
        {"Plugin", "-- \"Plugin\"\n-- \"8.5 net\"\n"},
        {"Projector", "-- \"Projector\"\n-- \"8.5\"\n"},
        {"Plugin ", "-- \"Plugin \"\n-- \"8.5\"\n"},
    };
    // The run mode repeats the host's text as it is, while " net" needs an exact match: "Plugin "
    // with a trailing space is shown with its space but leaves the version at "8.5".
    for (const Row &row : rows) {
        g_hostKind = row.kind;
        PlayerMovie m;
        m.record.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&HostKind);
        ASSERT_TRUE(m.Open(PropsMovie()));
        m.Expect({"HostKind", "put the runMode\nglobal version\nput version", row.output, -1}, row.kind);
        m.Close();
    }
}

// The gate of the file object: only the author's run mode outside a
// safe-player session may make one; anywhere else error 102 names `file`.
TEST(MovieProps, FileGateOpensOnlyForTheAuthorOutsideSafePlayer) {
    struct Row {
        const char *kind;
        uint32_t sessionFlags;
        bool allowed;
    } rows[] = {
        {"Author", 0, true},     {"Author", 0x20, false},
        {"Projector", 0, false}, {"author", 0, false}, // the host's name is compared exactly
        {"", 0, false},
    };
    // Flag 0x20 is the safe-player session, and it closes the gate even for "Author". The
    // lowercase "author" and the empty name are refused like any other host.
    for (const Row &row : rows) {
        g_hostKind = row.kind;
        PlayerMovie m;
        m.record.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&HostKind);
        ASSERT_TRUE(m.Open(PropsMovie(), row.sessionFlags));
        StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
        ASSERT_NE(stage, nullptr);
        ExecContext *context = stage->holder.context;
        ContextFrame frame;
        // The check is called directly and not from a running script, so the movie's context is
        // pushed by hand. The frame is a local, so it has to be popped before this pass of the
        // loop ends.
        PushMovieContext(&frame, ScorePlayerOfMovie(m.movie));
        // A refusal raises a script error, which also changes the state. The old state is kept
        // here to be put back below.
        const int32_t state = context->values.state;
        EXPECT_EQ(FileBuiltinAllowed(context), row.allowed) << row.kind << " " << row.sessionFlags;
        EXPECT_EQ(context->values.errorNumber, row.allowed ? 0 : 102) << row.kind << " " << row.sessionFlags;
        // The refusal is not run as a script's: its error is taken back here.
        context->values.errorNumber = 0;
        // The error value is released and cleared along with the number, so nothing of the refusal
        // is left in the context when it is popped and the movie closed.
        ReleaseAndClearValue(&context->values, &context->values.errorValue);
        context->values.state = state;
        PopContext(&frame);
        m.Close();
    }
}

TEST(MovieProps, FileVersionTextHasADigitPerFourBits) {
    struct Row {
        uint32_t version;
        const char *text;
    } rows[] = {{0x0850, "850"}, {0x1234, "1234"}, {0x700, "700"}, {0x0, "000"}};
    // Each hexadecimal digit becomes one character, with a minimum of three: 0x0850 loses its
    // leading zero and gives "850", 0x1234 keeps all four, and 0 is filled out to "000".
    for (const Row &row : rows) {
        // The longest text in the rows is "1234", which takes five bytes with its terminator. A
        // row with more digits has to fit in these eight.
        char text[8];
        FormatMovieFileVersion(row.version, text, sizeof text);
        EXPECT_STREQ(text, row.text) << row.version;
    }
}

} // namespace
