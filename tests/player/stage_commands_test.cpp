// The movie commands that act on the stage, its menus and the loading of
// members (cursor, spriteBox, zoomBox, editableText, installMenu,
// printFrom, preloadCast and the others, sound), from a loaded movie's
// message window in a normal, a safe-player and a restricted session.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/base/engine.h"
#include "core/movie.h"
#include "score/score_player.h"

#include "platform/image.h"
#include "platform/pointer.h"
#include "platform/screen.h"
#include "tests/player/player_fixture.h"

namespace {

// Two sprites of shape member 3 in channels 1 and 2, a menu field (1) and
// a plain field (2) in a cast of three members.
std::string FixtureFile() {
    // The movie is built and written on the first call and the path is kept in a static, so later
    // calls in the same run return it without writing again. Tests therefore share one file on
    // disk and should change only the movie they open from it.
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/stage-commands.dir";
        FixtureMovie m;
        // Four channels fix the limits that the rows probe: sprite 5 of spriteBox and sprite 9 of
        // zoomBox lie past the end, and 0 lies below the first, so all three raise 42.
        m.frames = 2;
        m.channels = 4;
        // The first line of the field's text names the menu and the next gives an item; the part
        // before the bar is the item's name, so the tests read back "File" and "Open".
        FixtureMember menu{
            1, 3, "Menus", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("menu: File\rOpen|put 1")}}};
        FixtureMember plain{2, 3, "Note", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("one two")}}};
        // The shape also serves as the wrong kind of member: installMenu refuses it with 94, and a
        // cursor list naming it falls back to the default cursor.
        FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
        m.members = {menu, plain, shape};
        FixtureSprite a = FixtureShapeSprite(1, 1, 2, 1, 10, 10, 20, 30, 0, 255, 0, 0);
        a.member = 3;
        FixtureSprite b = FixtureShapeSprite(2, 1, 2, 1, 60, 40, 10, 10, 0, 0, 255, 0);
        b.member = 3;
        m.sprites = {a, b};
        // EXPECT is used because an ASSERT macro returns without a value and can't stand in a
        // function that returns a string.
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    }
    return path;
}

// Each row gives a name, the script, the lines it prints and the error it raises, with -1 for
// none. Commands that print nothing are followed by "put 1", so the "-- 1" shows that the script
// ran on past them. After a preload, the result is the number of the last member loaded and not a
// count: the list [2, 1] gives 1, and "Note" alone gives 2.
const PlayerRow kCommonRows[] = {
    {"CursorTakesOneArgument", "cursor", "", 21},
    {"CursorTakesOnlyOne", "cursor 1, 2", "", 21},
    {"CursorOfANumber", "cursor 4\nput 1", "-- 1\n", -1},
    {"CursorOfAMemberList", "x = [3]\ncursor x\nput 1", "-- 1\n", -1},
    {"SpriteBoxPlacesTheSprite", "spriteBox 1, 10, 20, 50, 60\nput the rect of sprite 1", "-- rect(10, 20, 50, 60)\n",
     -1},
    {"SpriteBoxNeedsASprite", "spriteBox 0, 1, 2, 3, 4", "", 42},
    {"SpriteBoxPastTheChannels", "spriteBox 5, 1, 2, 3, 4", "", 42},
    {"SpriteBoxNeedsIntegers", "spriteBox 1, \"a\", 2, 3, 4", "", 7},
    {"ZoomBoxBetweenTwoSprites", "zoomBox 1, 2, 6\nput 1", "-- 1\n", -1},
    {"ZoomBoxChecksTheFirst", "zoomBox 0, 2", "", 42},
    {"ZoomBoxChecksTheSecond", "zoomBox 1, 9", "", 42},
    {"EditableText", "editableText\nput 1", "-- 1\n", -1},
    {"PreloadEveryMember", "preloadCast\nput the result", "-- 3\n", -1},
    {"PreloadOneMemberByName", "preloadMember \"Note\"\nput the result", "-- 2\n", -1},
    {"PreloadARange", "preloadCast 1, 2\nput the result", "-- 2\n", -1},
    {"PreloadAList", "x = [2, 1]\npreloadMember x\nput the result", "-- 1\n", -1},
    {"PreloadPastTheLastMember", "preloadCast 1, 9", "", 36},
    {"PreloadOfANameNoMemberHas", "preloadMember \"Nobody\"", "", 36},
    {"UnloadPastTheLastMember", "unloadCast 99", "", 36},
    {"UnloadOfAList", "x = [1, 2, 3]\nunloadMember x\nput 1", "-- 1\n", -1},
    // A point is a list of two numbers: members 1 and 2.
    {"UnloadOfAPoint", "unloadCast point(1, 2)\nput 1", "-- 1\n", -1},
    {"SoundNeedsAnOption", "sound", "", 46},
    {"SoundOptionIsASymbol", "sound 5", "", 46},
    {"SoundOfAnUnknownOption", "sound #zork, 1", "", 46},
    {"SoundPlayFileNeedsAFile", "sound #playFile", "", 21},
    {"SoundPlayFileOfAString", "sound #playFile, 3", "", 10},
    {"SoundPlayFileOfNoFile", "sound #playFile, 2, \"no-such.wav\"\nput the result", "-- 0\n", -1},
    {"SoundStopCloseAndFades", "sound #stop, 1\nsound #close, 40\nsound #fadeIn, 2\nsound #fadeOut, 2, 30\nput 1",
     "-- 1\n", -1},
    {"SoundChannelMustBeANumber", "sound #stop, \"x\"", "", 7},
};

// One movie serves all the rows of a session and is not reopened between them, so a row that
// changes the movie can affect those below it. Keep that in mind when adding or reordering rows.
TEST(StageCommands, CommonRowsInEverySession) {
    for (const SessionKind &kind : kSessions) {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile(), kind.flags)) << kind.label;
        // Only kind.flags goes through Open; the restriction is a session word of its own and has
        // to be set before the first row runs.
        m.session.word[PS_RESTRICTED] = kind.restricted;
        for (const PlayerRow &row : kCommonRows) m.Expect(row, kind.label);
        m.Close();
    }
}

// A row whose outcome depends on the session, tied to the one it is meant for. The index follows
// the order of kSessions, so reordering that table changes what these rows test.
struct SessionRow {
    PlayerRow row;
    int32_t session; // index into kSessions
};
// The rows also pin the order of installMenu's checks. "Box" gives 94 in session 0, although there
// is no window, so the member's kind is checked before the window; in session 2 the same text
// gives 113, so the restriction comes before both. Error 35 stands for a missing member as well as
// a missing window.
const SessionRow kSessionRows[] = {
    {{"PrintFromChecksItsNumbers", "printFrom \"x\"", "", 7}, 0},
    {{"PrintFromPrintsNothingHere", "printFrom 1, 2, 50\nprintFrom\nput 1", "-- 1\n", -1}, 0},
    {{"PrintFromRefusedInSafePlayer", "printFrom 1", "", 102}, 1},
    // Without a window to carry a menu bar, installing a field's menus fails.
    {{"InstallMenuWithoutAWindow", "installMenu \"Menus\"", "", 35}, 0},
    {{"InstallMenuOfAShapeIsRefused", "installMenu \"Box\"", "", 94}, 0},
    {{"InstallMenuOfNoMember", "installMenu 99", "", 35}, 1},
    {{"InstallMenuOfAName", "installMenu \"Nobody\"", "", 35}, 0},
    {{"InstallMenuZeroRemoves", "installMenu 0\ninstallMenu\nput 1", "-- 1\n", -1}, 1},
    {{"InstallMenuRefusedWhenRestricted", "installMenu \"Menus\"", "", 113}, 2},
    {{"InstallMenuRefusedBeforeItsChecks", "installMenu \"Box\"", "", 113}, 2},
};

// Every row gets a freshly opened movie, so unlike the common rows these can't affect one another.
TEST(StageCommands, SafePlayerAndRestrictedSessions) {
    for (const SessionRow &r : kSessionRows) {
        const SessionKind &kind = kSessions[r.session];
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile(), kind.flags)) << kind.label;
        m.session.word[PS_RESTRICTED] = kind.restricted;
        m.Expect(r.row, kind.label);
        m.Close();
    }
}

// A field's menus installed on the stage's window, then taken away again.
TEST(StageCommands, InstallMenuOfAFieldOnTheStageWindow) {
    KvlWindow *window = KvlWindowNew(0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    {
        PlayerMovie m;
        ASSERT_TRUE(m.Open(FixtureFile()));
        // After this step and the next, the installMenu "Menus" that raised 35 in the session rows
        // succeeds.
        MovieInstanceSetStageWindow(&m.instance, reinterpret_cast<SnvWord>(window), 1, 0);
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        m.Expect({"Installed", "installMenu \"Menus\"\nput the name of menu 1\nput the name of menuItem 1 of menu 1",
                  "-- \"File\"\n-- \"Open\"\n", -1},
                 "normal");
        // The menu is found by its old name "File" for the renaming, and the item by its new name
        // afterwards, so lookup by name follows the change. The new names stay for the checks
        // below.
        m.Expect({"Renamed",
                  "set the name of menuItem 1 of menu 1 to \"Open again\"\nset the name of menu \"File\" to \"Datei\"\n"
                  "put the name of menuItem 1 of menu 1\nput the name of menu 1\nput the name of menuItem \"Open "
                  "again\" of menu 1",
                  "-- \"Open again\"\n-- \"Datei\"\n-- \"Open again\"\n", -1},
                 "normal");
        // Neither a number here nor a symbol in the next check is turned into text; both raise 10.
        m.Expect({"ItemNameIsAString", "set the name of menuItem 1 of menu 1 to 7", "", 10}, "normal");
        m.Expect({"MenuNameIsAString", "set the name of menu 1 to #x", "", 10}, "normal");
        // Setting a name outside the menus raises no error, and reading one gives an empty string.
        // Menu 1 is read last to show that the stray sets did not land on it.
        m.Expect({"OutsideTheMenusNothingChanges",
                  "set the name of menu 5 to \"x\"\nset the name of menuItem 9 of menu 1 to \"y\"\n"
                  "put the name of menu 5\nput the name of menu 1",
                  "-- \"\"\n-- \"Datei\"\n", -1},
                 "normal");
        m.Expect({"Removed", "installMenu 0\nput the name of menu 1", "-- \"\"\n", -1}, "normal");
        MovieInstanceStop(&m.instance, 0);
        m.Close();
    }
    KvlWindowDispose(window);
}

// The cursor command sets the cursor of channel 0, the whole stage; the zoom
// box inverts its outlines twice each, leaving the stage as it was.
TEST(StageCommands, TheStageCursorAndAZoomBoxThatLeavesNoTrace) {
    PlayerMovie m;
    ASSERT_TRUE(m.Open(FixtureFile()));
    // The cursor command prints nothing, so its effect is read from the stage's slots directly.
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    ASSERT_NE(stage, nullptr);
    m.Run("cursor 4");
    EXPECT_TRUE(m.errors.empty()) << (m.errors.empty() ? 0 : m.errors.front());
    EXPECT_TRUE(m.compileErrors.empty()) << (m.compileErrors.empty() ? 0 : m.compileErrors.front());
    EXPECT_EQ(stage->slots[0].cursor.number, 4);
    // A member that is no 1-bit bitmap (the shape) gives the default cursor.
    m.Run("x = [3]\ncursor x");
    // The slot held 4 from the command before, so -1 shows that the list replaced it and was not
    // just ignored.
    EXPECT_EQ(stage->slots[0].cursor.number, -1);
    EXPECT_EQ(stage->slots[0].cursor.words[1], 0);

    // The stage is updated before the copy is taken, so that a difference found later can be put
    // down to the zoom box.
    m.Run("updateStage");
    KvlImage *image = m.movie->record->player->stage->offscreen;
    ASSERT_NE(image, nullptr);
    const size_t bytes = static_cast<size_t>(image->rowBytes) * static_cast<size_t>(image->height);
    // The string is only a byte buffer here: built from a pointer and a length, it keeps zero
    // bytes too. The length covers whole rows, including any padding at their ends.
    std::string before(static_cast<const char *>(KvlHandleData(image->pixels)), bytes);
    m.Clear();
    m.Run("zoomBox 1, 2, 6");
    // A zoomBox stopped by an error would leave the stage unchanged as well, so the comparison
    // below means something only if no error was raised.
    EXPECT_TRUE(m.errors.empty());
    // Inverting twice restores each byte: 0x2C becomes 0xD3 and then 0x2C again.
    EXPECT_EQ(std::string(static_cast<const char *>(KvlHandleData(image->pixels)), bytes), before);
    m.Close();
}

} // namespace

namespace {

// Away from any field text the chunk under the mouse is -1 at every level.
TEST(StageCommands, NoChunkUnderTheMouseAwayFromFields) {
    KvlWindow *window = KvlWindowNew(0, 0, 320, 240);
    ASSERT_NE(window, nullptr);
    {
        PlayerMovie movie;
        ASSERT_TRUE(movie.Open(FixtureFile()));
        MovieInstanceSetStageWindow(&movie.instance, reinterpret_cast<SnvWord>(window), 1, 0);
        KvlSetMouseWindow(reinterpret_cast<intptr_t>(window));
        // Joining the four answers with && puts them into one string, so a single expected line
        // checks them all.
        const char *ask = "put mouseChar() && mouseWord() && mouseItem() && mouseLine()";
        // Both sprites show the shape, so no field text lies under any of these places. 300 and 12
        // fall within the window's width of 320, and -5 lies outside its left edge.
        for (const int32_t h : {300, 12, -5}) {
            KvlSetMousePosition(h, 200);
            movie.Expect({"AwayFromTheField", ask, "-- \"-1 -1 -1 -1\"\n", -1}, "normal");
        }
        movie.Expect({"TakesNoArgument", "put mouseLine(1)", "", 20}, "normal");
        movie.Close();
    }
    // The mouse window is set outside the movie and outlives it, so it is reset before the window
    // goes; otherwise it would still name a disposed window in later tests.
    KvlSetMouseWindow(0);
    KvlWindowDispose(window);
}

} // namespace
