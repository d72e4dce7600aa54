// The installed menus as scripts see them: names, item counts, item names,
// check marks, enabled states and scripts, by number or by name.
#include "parlo/player/user_menus.h"

#include "platform/screen.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Checks that scripts can read and change a movie's installed menus. The fixture movie gains one
// member holding the menu text, and the test walks a table of scripts against it. Each row gets
// its own window and movie, attaches one to the other, installs the menus, runs its script, then
// compares the text put and the error code. The movie is stopped and destroyed before its window
// is disposed of.
FixtureMovie MenuMovie() {
    FixtureMovie m = StageFixtureMovie();
    // A "menu:" line starts a menu, each later line is an item, and text after the bar is that
    // item's script. Blanks around item names are deliberate: "Open " and "  Close  " come back
    // with them.
    m.members.push_back(
        FixtureMember{5,
                      3,
                      "Menus",
                      FixtureFieldRecord(),
                      0,
                      {{0x53545854, FixtureStxt("menu: File\rOpen | beep\r  Close  \rmenu: Edit\rCopy")}}});
    return m;
}

TEST(Menus, InstalledMenusReadAndSetFromScripts) {
    // The last value is the expected error code, -1 where the script should finish without one.
    const StageScriptCase rows[] = {
        {"Names", "on main\n  put the name of menu 1, the name of menu \"edit\"\nend", "-- \"File\" \"Edit\"\n", -1},
        {"ItemCounts",
         "on main\n  put the number of menuItems of menu 1, the number of menuItems of menu \"Edit\"\nend", "-- 2 1\n",
         -1},
        // Item names are compared without their blanks.
        {"ItemNames",
         "on main\n  put the name of menuItem 1 of menu 1, the name of menuItem \"Close\" of menu \"File\"\nend",
         "-- \"Open \" \"  Close  \"\n", -1},
        {"CheckMark",
         "on main\n  put the checkMark of menuItem 1 of menu 1\n  set the checkMark of menuItem 1 of menu 1 to 1\n"
         "  put the checkMark of menuItem 1 of menu 1\nend",
         "-- 0\n-- 1\n", -1},
        {"Enabled",
         "on main\n  set the enabled of menuItem \"Copy\" of menu 2 to 0\n  put the enabled of menuItem 1 of menu "
         "2\nend",
         "-- 0\n", -1},
        {"Script",
         "on main\n  put the script of menuItem 1 of menu 1\n  set the script of menuItem 2 of menu 1 to \"beep 2\"\n"
         "  put the script of menuItem 2 of menu 1\nend",
         "-- \"beep\"\n-- \"beep 2\"\n", -1},
        {"ScriptNeedsText", "on main\n  set the script of menuItem 2 of menu 1 to 3\nend", "", 10},
        // Numbers outside the menus answer nothing and change nothing.
        {"OutOfRange",
         "on main\n  put the name of menu 9, the number of menuItems of menu 0, the checkMark of menuItem 7 of menu 1\n"
         "  set the checkMark of menuItem 7 of menu 1 to 1\nend",
         "-- \"\" 0 0\n", -1},
        {"UnknownName", "on main\n  put the number of menuItems of menu \"View\"\nend", "-- 0\n", -1},
    };
    for (const StageScriptCase &row : rows) {
        // The menu bar belongs to the stage's window, which outlives the movie.
        KvlWindow *window = KvlWindowNew(0, 0, 64, 48);
        {
            // Reloading for every row keeps one row's set commands, such as a check mark, out of
            // the next.
            StageMovie m;
            ASSERT_TRUE(m.Load(MenuMovie())) << row.name;
            MovieInstanceSetStageWindow(&m.instance, reinterpret_cast<SnvWord>(window), 1, 0);
            m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
            // The member number sits in the high 16 bits and the cast library in the low ones, so
            // this is member 5 of library 1.
            ASSERT_EQ(InstallUserMenus(m.stage, 5u << 16 | 1), 1) << row.name;
            EXPECT_EQ(m.Run(row.script), row.output) << row.name;
            EXPECT_EQ(m.Error(), row.error) << row.name;
            MovieInstanceStop(&m.instance, 0);
        }
        KvlWindowDispose(window);
    }
}

} // namespace
