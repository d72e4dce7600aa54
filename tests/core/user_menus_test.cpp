// User menus: the definition text read line by line, the native menus made
// from it, shortcuts turned into menu events on the way through export 91,
// item scripts run by the script engine, the refusals, removal, and a failed
// re-install that leaves the menus in force working.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie_fixture.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/user_menus.h"

#include "platform/menus.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "support/movie_file_writer.h"

namespace {

// The ordinal lookup yields an untyped procedure that is cast without a check. Callers take T from
// decltype of the declared function, so the number and the named function must belong together, or
// the call goes out with the wrong signature.
template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// The parse as text: menus "title:item;item", items "name" or "name=script".
std::string Parsed(const std::string &text) {
    // Titles, names and scripts come back as pointer plus length and are not read as terminated
    // strings, so each is rebuilt here from both. The text stays alive until the output string is
    // complete.
    std::vector<UserMenuText> menus;
    // A text without any menu line still parses successfully and leaves the vector empty. That is
    // why the row "no menu line\rx" expects an empty result rather than a failure.
    EXPECT_TRUE(ParseUserMenuText(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &menus));
    std::string out;
    for (const UserMenuText &m : menus) {
        if (!out.empty()) out += "|";
        out += std::string(reinterpret_cast<const char *>(m.title), m.titleLength) + ":";
        for (size_t i = 0; i < m.items.size(); ++i) {
            const UserMenuItemText &item = m.items[i];
            if (i != 0) out += ";";
            out += std::string(reinterpret_cast<const char *>(item.name), item.nameLength);
            // A null script means the line had no separator, while a script of length 0 means the
            // separator was there with nothing after it. So "x" prints as "x" but "no script|"
            // prints as "no script=".
            if (item.script != nullptr)
                out += "=" + std::string(reinterpret_cast<const char *>(item.script), item.scriptLength);
        }
    }
    return out;
}

TEST(UserMenuText, LinesMenusAndItems) {
    struct Row {
        std::string text, parsed;
    };
    // The parser leaves marks such as "/O" in the item name; they are taken apart only when the
    // native menu is made. The NUL row passes its length because a plain literal would stop at the
    // NUL: 7 + 1 + 2 + 1 + 2 + 1 + 1 = 15 bytes. The literal in the separator row is split because
    // b, c and d are hex digits and would otherwise be read as part of the \x escape before them.
    const Row rows[] = {
        {"MENU: File\rOpen/O|go to frame 2", "File:Open/O=go to frame 2"},
        {"notes above\rand more\rMENU: A\rx", "A:x"},
        {"no menu line\rx", ""},
        {"menu: lower\rx", "lower:x"},
        // A lone LF ends the line; what follows it up to the next CR is passed over.
        {"MENU: A\nx\rMENU: B\ry", "A:|B:y"},
        {"MENU: A\nx\ny", "A:"},
        // CR LF separates lines; an empty line is an item named " ".
        {"MENU: A\r\n\r\nb", "A: ;b"},
        {"MENU: A\rx\r", "A:x"},
        // A NUL ends a line's content too.
        {std::string("MENU: A\rab\0cd\rz", 15), "A:ab;z"},
        // The title and the script start at their first non-blank.
        {"MENU:   Spaced  \rname |  script  ", "Spaced  :name =script  "},
        {"MENU: A\r|only a script", "A: =only a script"},
        {"MENU: A\rno script|", "A:no script="},
        // The first separator ends the name; the three others of the upper half.
        {"MENU: A\ra|b|c\ra\xAC"
         "b\rc\xBC"
         "d",
         "A:a=b|c;a=b;c=d"},
        {"MENU: A\rMENU: B\rMENU:", "A:|B:|:"},
    };
    for (const Row &r : rows) EXPECT_EQ(Parsed(r.text), r.parsed) << r.text;
}

TEST(UserMenuText, TitleAsTheMenuShowsIt) {
    struct Row {
        std::string title, shown;
    };
    // Longer than the menu text may be: 600 characters are cut to 511, and the terminator still
    // has to fit in the buffer.
    const std::string longTitle(600, 'x');
    const Row rows[] = {
        {"File", "File"},
        {"File  \t", "File"},
        {"", " "},
        {longTitle, std::string(511, 'x')},
    };
    for (const Row &r : rows) {
        // The title is borrowed from the row, with its length given separately. Trailing blanks,
        // which the parser keeps, are dropped at this step, and an empty title becomes one blank.
        UserMenuText m{reinterpret_cast<const uint8_t *>(r.title.data()), r.title.size(), {}};
        char buffer[kMenuTextBufferSize];
        // The returned length leaves out the terminator: 4 for "File  \t", 1 for the empty title.
        EXPECT_EQ(UserMenuTitleText(m, buffer, sizeof buffer), r.shown.size());
        EXPECT_EQ(std::string(buffer), r.shown);
    }
}

TEST(UserMenuText, ShortcutKeyCodes) {
    struct Row {
        uint32_t character, code;
    };
    // Both characters of one key share a code, as '5' and '%' do with 23, and letter case makes no
    // difference. Code 0 is a real key, that of 'A', so it can't serve as "none"; characters
    // without a key give 127, including values above one byte such as 0x8140.
    const Row rows[] = {
        {'A', 0},  {'a', 0},  {'O', 31}, {'o', 31}, {'Q', 12},  {'S', 1},   {'1', 18},     {'!', 18},
        {'5', 23}, {'%', 23}, {'=', 24}, {'"', 39}, {'\\', 42}, {'.', 47},  {' ', 49},     {'`', 50},
        {'~', 50}, {1, 0},    {3, 8},    {8, 51},   {9, 48},    {13, 36},   {27, 53},      {28, 123},
        {29, 124}, {30, 126}, {31, 125}, {0, 127},  {127, 127}, {200, 127}, {0x8140, 127},
    };
    for (const Row &r : rows) EXPECT_EQ(ShortcutKeyCode(r.character), r.code) << r.character;
}

// ---- installed in a movie ---------------------------------------------------------------

std::string Folder() { return TempFolder("snv-usermenus"); }

// Marks in an item name become attributes and vanish from the shown text: "/O" sets the shortcut,
// a leading "(" disables, "(-" makes a separator, "!x" checks the item and "<B" makes it bold. So
// "(Save/S" ends as a disabled "Save" that still has the shortcut S.
const char kMenus[] = "MENU: File\r"
                      "Open/O|put \"opened\"\r"
                      "(-\r"
                      "(Save/S|put \"saved\"\r"
                      "!xDone\r"
                      "<BBig\r"
                      "MENU: Edit\r"
                      "Quit/q|put \"quit\"\r";
// It uses shortcut O as well, so the line a script puts tells which of the two definitions is in
// force.
const char kOtherMenus[] = "MENU: Other\rRun/O|put \"other\"\r";

constexpr SnvWord kCommand = 0x10;

// A movie whose fields 1..3 hold the two definitions and an empty text, on a stage window.
struct MenuMovie : MovieSession {
    // Owned by this fixture. It stays null after Load(false), which is how a movie without a stage
    // window is set up.
    KvlWindow *window = nullptr;
    // Returns false at the first step that fails, and the tests stop there with ASSERT_TRUE. The
    // stage window is set before play starts, and the test clock is switched on before the file is
    // loaded.
    bool Load(bool withWindow = true) {
        FixtureMovie m;
        m.frames = 3;
        m.channels = 2;
        // Member n is addressed as Field(n). Member 4 holds text with no menu line, for the case
        // that ends in a single empty menu.
        m.members = {FixtureMember{1, 3, "Menus", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt(kMenus)}}},
                     FixtureMember{2, 3, "Other", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt(kOtherMenus)}}},
                     FixtureMember{3, 3, "Empty", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("")}}},
                     FixtureMember{4, 3, "Plain", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("just text")}}}};
        const std::string path = Folder() + "/menus.dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(m)) || !Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        if (withWindow) {
            window = KvlWindowNew(0, 0, 64, 48);
            Ordinal<decltype(&MovieInstanceSetStageWindow)>(86)(&instance, reinterpret_cast<SnvWord>(window), 1, 0);
        }
        // The session keeps the plain address of a member of this object, so a MenuMovie must not
        // be copied or moved once it is loaded.
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        // Drops the calls recorded during loading and starting, so that Put() and BarNotices()
        // report only what the test itself causes.
        host.Clear();
        return true;
    }
    // The window goes last: stopping and disposing of the instance also removes menus that are
    // still installed, and their bar hangs on this window.
    ~MenuMovie() {
        Ordinal<decltype(&MovieInstanceStop)>(98)(&instance, 0);
        MovieInstanceDispose(&instance, 0);
        KvlWindowDispose(window);
    }
    ScriptSession *Scripts() { return stage->scriptSession; }
    KvlMenuBar *Bar() const { return KvlWindowMenuBar(reinterpret_cast<SnvWord>(window)); }
    // For a key event (type 10) the words are key code, character and modifiers. For a menu event
    // (type 23) the same key and character words carry the menu and item numbers, both counted
    // from 1. The result stays 0 unless the export sets it.
    int32_t Deliver(SnvWord type, SnvWord key, SnvWord character, SnvWord modifiers) {
        HostEvent e{};
        e.word[HE_TYPE] = type;
        e.word[HE_KEY_CODE] = key;
        e.word[HE_CHARACTER] = character;
        e.word[HE_MODIFIERS] = modifiers;
        e.word[HE_EXTRA] = 1;
        int32_t handled = 0;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&instance, &e, &handled);
        return handled;
    }
    // The lines the item scripts put, in order.
    std::vector<std::string> Put() const {
        std::vector<std::string> out;
        std::string line;
        for (const HostCall &c : host.calls) {
            if (c.word != HR_TEXT_OUTPUT) continue;
            // The host receives a line in pieces, and a piece that is exactly "\n" closes it. The
            // pieces before it are joined into one entry.
            if (c.text != "\n") {
                line += c.text;
                continue;
            }
            out.push_back(line);
            line.clear();
        }
        // Text whose line was never closed is reported too, so an unfinished output can't go
        // unnoticed.
        if (!line.empty()) out.push_back(line);
        return out;
    }
    // Gives the first argument of each notice: 1 after an install, 0 after a removal. A notice
    // without arguments shows up as -1, so it can't pass for either.
    std::vector<intptr_t> BarNotices() const {
        std::vector<intptr_t> out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_MENU_BAR_CHANGED) out.push_back(c.args.empty() ? -1 : c.args[0]);
        return out;
    }
};

// The member number sits in the upper 16 bits and the lower half is 1: Field(2) is 0x20001. The
// shift binds tighter than the |, so no parentheses are needed.
constexpr uint32_t Field(uint32_t member) { return member << 16 | 1; }

struct ItemRow {
    const char *text;
    uint32_t shortcut;
    bool enabled, checked, separator;
    uint32_t style;
};

TEST(UserMenus, InstallFromAFieldMakesTheMenusOfItsText) {
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
    EXPECT_EQ(m.Scripts()->menusInstalled, 1);
    EXPECT_EQ(m.Scripts()->menuStage, m.stage);
    EXPECT_EQ(m.BarNotices(), std::vector<intptr_t>{1});
    KvlMenuBar *bar = m.Bar();
    ASSERT_EQ(KvlMenuBarCount(bar), 2);
    EXPECT_STREQ(KvlMenuTitle(KvlMenuBarAt(bar, 1)), "File");
    EXPECT_STREQ(KvlMenuTitle(KvlMenuBarAt(bar, 2)), "Edit");
    const ItemRow rows[] = {
        {"Open", 'O', true, false, false, 0},
        {"", 0, false, false, true, 0},
        {"Save", 'S', false, false, false, 0},
        {"Done", 0, true, true, false, 0},
        {"Big", 0, true, false, false, kKvlMenuStyleBold},
    };
    KvlMenu *file = KvlMenuBarAt(bar, 1);
    ASSERT_EQ(KvlMenuItemCount(file), 5);
    for (int32_t i = 0; i < 5; ++i) {
        const KvlMenuItemInfo info = KvlMenuItem(file, i + 1);
        const ItemRow &r = rows[i];
        EXPECT_EQ(info.text, r.text) << i;
        EXPECT_EQ(info.shortcut, r.shortcut) << i;
        EXPECT_EQ(info.enabled, r.enabled) << i;
        EXPECT_EQ(info.checked, r.checked) << i;
        EXPECT_EQ(info.separator, r.separator) << i;
        EXPECT_EQ(info.style, r.style) << i;
    }
    // The table the script side reads.
    int32_t count = 0;
    EXPECT_EQ(GetInstalledMenu(m.Scripts(), 1, &count), file);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(GetInstalledMenu(m.Scripts(), 2, &count), KvlMenuBarAt(bar, 2));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(GetInstalledMenu(m.Scripts(), 3, &count), nullptr);
    EXPECT_EQ(GetInstalledMenu(m.Scripts(), 0, &count), nullptr);
    // One handle per item, indexed from 0, so scripts[0] belongs to item 1. An item without a
    // script still has a handle, holding an empty string.
    KvlHandle *scripts = GetMenuItemScripts(KvlHandleData(m.Scripts()->menuTable), 1);
    ASSERT_NE(scripts, nullptr);
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(scripts[0])), "put \"opened\"");
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(scripts[1])), "");
    EXPECT_EQ(GetMenuItemScripts(KvlHandleData(m.Scripts()->menuTable), 3), nullptr);
    // The shortcuts, in order: Open (O, 31), Save (S, 1, disabled), Quit (q as Q, 12).
    const size_t n = KvlGetHandleSize(m.Scripts()->shortcutsInForce) / sizeof(UserMenuShortcut);
    ASSERT_EQ(n, 3u);
    const auto *s = static_cast<const UserMenuShortcut *>(KvlHandleData(m.Scripts()->shortcutsInForce));
    // Disabled items are kept in the table with enabled at 0 instead of being left out. Item
    // numbers count separators, which makes Save item 3.
    const UserMenuShortcut expected[] = {{1, 1, 31, 1, 'O'}, {1, 3, 1, 0, 'S'}, {2, 1, 12, 1, 'Q'}};
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(s[i].menu, expected[i].menu) << i;
        EXPECT_EQ(s[i].item, expected[i].item) << i;
        EXPECT_EQ(s[i].keyCode, expected[i].keyCode) << i;
        EXPECT_EQ(s[i].enabled, expected[i].enabled) << i;
        EXPECT_EQ(s[i].character, expected[i].character) << i;
    }
}

TEST(UserMenus, ShortcutsAndMenuEventsRunTheItemScripts) {
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
    m.host.Clear();
    EXPECT_EQ(m.Deliver(10, 31, 'o', kCommand), 1);
    EXPECT_EQ(m.Put(), std::vector<std::string>{"-- \"opened\""});
    // A disabled item's shortcut is no menu key; a key without the command modifier neither.
    m.host.Clear();
    // The handled results are ignored here, since an ordinary key may be handled in other ways;
    // what counts is that no script puts anything.
    m.Deliver(10, 1, 's', kCommand);
    m.Deliver(10, 31, 'o', 0);
    EXPECT_TRUE(m.Put().empty());
    // Command-Q is the shortcut of menu 2, item 1 here: a menu event, not the stop key.
    m.host.Clear();
    EXPECT_EQ(m.Deliver(10, 12, 'q', kCommand), 1);
    EXPECT_EQ(m.Put(), std::vector<std::string>{"-- \"quit\""});
    EXPECT_EQ(static_cast<int16_t>(m.instance.word[MI_PLAY_STATE]), 1);
    // A menu event from the host names the menu and the item.
    m.host.Clear();
    EXPECT_EQ(m.Deliver(23, 1, 1, 0), 1);
    EXPECT_EQ(m.Deliver(23, 1, 4, 0), 1); // an item without a script runs nothing
    EXPECT_EQ(m.Deliver(23, 3, 1, 0), 0); // not one of the menus
    EXPECT_EQ(m.Deliver(23, 1, 9, 0), 0); // outside the menu
    EXPECT_EQ(m.Put(), std::vector<std::string>{"-- \"opened\""});
    // Export 77 turns the key into the menu event in place.
    HostEvent key{};
    key.word[HE_TYPE] = 10;
    // The character word is left at 0 and the key is still recognised, so shortcuts are matched by
    // key code and not by character.
    key.word[HE_KEY_CODE] = 12;
    key.word[HE_MODIFIERS] = kCommand;
    EXPECT_EQ(Ordinal<decltype(&ApiMenuKeys)>(77)(m.stage, &key), 1);
    EXPECT_EQ(key.word[HE_TYPE], 23u);
    EXPECT_EQ(key.word[HE_KEY_CODE], 2u);
    EXPECT_EQ(key.word[HE_CHARACTER], 1u);
}

TEST(UserMenus, RemovingTakesTheBarAwayAndFreesEverything) {
    // Taken before the movie exists and compared as differences. The inner block makes the
    // fixture's destructor run before the last two checks, which therefore cover the menus it
    // leaves installed.
    const int32_t menus = KvlMenuLiveCount(), bars = KvlMenuBarLiveCount();
    {
        MenuMovie m;
        ASSERT_TRUE(m.Load());
        ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
        EXPECT_EQ(KvlMenuLiveCount(), menus + 2);
        m.host.Clear();
        Ordinal<decltype(&ApiRemoveUserMenus)>(167)(m.stage);
        EXPECT_EQ(m.Bar(), nullptr);
        EXPECT_EQ(m.BarNotices(), std::vector<intptr_t>{0});
        EXPECT_EQ(m.Scripts()->menusInstalled, 0);
        EXPECT_EQ(m.Scripts()->menuTable, nullptr);
        EXPECT_EQ(m.Scripts()->shortcutsInForce, nullptr);
        EXPECT_EQ(KvlMenuLiveCount(), menus);
        EXPECT_EQ(KvlMenuBarLiveCount(), bars);
        m.host.Clear();
        m.Deliver(10, 31, 'o', kCommand); // an ordinary key now
        EXPECT_EQ(m.Deliver(23, 1, 1, 0), 0);
        EXPECT_TRUE(m.Put().empty());
        Ordinal<decltype(&ApiRemoveUserMenus)>(167)(m.stage); // nothing installed: nothing happens
        EXPECT_TRUE(m.BarNotices().empty());
        // Menus still installed when the movie goes are removed with its stage context.
        ASSERT_EQ(InstallUserMenus(m.stage, Field(2)), 1);
    }
    EXPECT_EQ(KvlMenuLiveCount(), menus);
    EXPECT_EQ(KvlMenuBarLiveCount(), bars);
}

TEST(UserMenus, ASecondInstallReplacesTheFirst) {
    const int32_t menus = KvlMenuLiveCount();
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
    ASSERT_EQ(InstallUserMenus(m.stage, Field(2)), 1);
    // One more than at the start, not three: the two menus of the first install have been freed.
    EXPECT_EQ(KvlMenuLiveCount(), menus + 1);
    ASSERT_EQ(KvlMenuBarCount(m.Bar()), 1);
    EXPECT_STREQ(KvlMenuTitle(KvlMenuBarAt(m.Bar(), 1)), "Other");
    m.host.Clear();
    EXPECT_EQ(m.Deliver(10, 31, 'o', kCommand), 1);
    // Both deliveries return 1, so the result can't tell a menu key from the stop key. Only the
    // text put shows that no "quit" script ran.
    EXPECT_EQ(m.Deliver(10, 12, 'q', kCommand), 1); // no menu key any more: the stop key
    EXPECT_EQ(m.Put(), std::vector<std::string>{"-- \"other\""});
}

TEST(UserMenus, AFailedReinstallLeavesTheMenusInForceWorking) {
    const int32_t menus = KvlMenuLiveCount(), bars = KvlMenuBarLiveCount();
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
    KvlMenuBar *bar = m.Bar();
    // Each step of the second install failing in turn: the bar, the menu, the
    // menu into the bar, its item, the window taking the bar.
    for (int32_t allowed = 0; allowed < 5; ++allowed) {
        KvlMenuFailAfter(allowed);
        EXPECT_EQ(InstallUserMenus(m.stage, Field(2)), 0) << allowed;
        // Switches the failures off again, so that later menu calls in this test and in others
        // work normally.
        KvlMenuFailAfter(-1);
        EXPECT_EQ(m.Bar(), bar) << allowed;
        EXPECT_EQ(KvlMenuLiveCount(), menus + 2) << allowed;
        EXPECT_EQ(KvlMenuBarLiveCount(), bars + 1) << allowed;
        EXPECT_EQ(m.Scripts()->menusInstalled, 1);
    }
    m.host.Clear();
    EXPECT_EQ(m.Deliver(10, 31, 'o', kCommand), 1);
    EXPECT_EQ(m.Put(), std::vector<std::string>{"-- \"opened\""});
}

TEST(UserMenus, WithoutAStageWindowNothingIsInstalled) {
    const int32_t menus = KvlMenuLiveCount(), bars = KvlMenuBarLiveCount();
    MenuMovie m;
    ASSERT_TRUE(m.Load(false));
    EXPECT_EQ(InstallUserMenus(m.stage, Field(1)), 0);
    EXPECT_EQ(m.Scripts()->menusInstalled, 0);
    EXPECT_EQ(m.Scripts()->menuTable, nullptr);
    EXPECT_EQ(KvlMenuLiveCount(), menus);
    EXPECT_EQ(KvlMenuBarLiveCount(), bars);
    EXPECT_TRUE(m.BarNotices().empty());
}

TEST(UserMenus, RefusedAndDeclinedInstalls) {
    struct Row {
        const char *name;
        uint32_t member;
        bool noMenusFlag, hostRefuses, noShellBar;
        int32_t result;
    };
    // A result of 0 means there was no text to install. A result of 1 also covers installs that
    // were declined, so a caller can't conclude from it that menus exist and has to look at
    // menusInstalled.
    const Row rows[] = {
        {"empty text", Field(3), false, false, false, 0},  {"no such member", Field(9), false, false, false, 0},
        {"session flag", Field(1), true, false, false, 1}, {"host refuses", Field(1), false, true, false, 1},
        {"no menu bar", Field(1), false, false, true, 1},
    };
    for (const Row &r : rows) {
        // A fresh movie for each row, because the session flag and the host's answer stay set in
        // it. The shell's menu bar setting is global and is put back at the end of each pass.
        MenuMovie m;
        ASSERT_TRUE(m.Load());
        if (r.noMenusFlag) m.session.word[PS_OPEN_FLAGS] |= SNV_OPEN_NO_USER_MENUS;
        if (r.hostRefuses) m.host.menusAllowedAnswer = 0;
        KvlSetShellHasMenuBar(!r.noShellBar);
        KvlResetAlerts();
        EXPECT_EQ(InstallUserMenus(m.stage, r.member), r.result) << r.name;
        EXPECT_EQ(m.Scripts()->menusInstalled, 0) << r.name;
        EXPECT_EQ(m.Bar(), nullptr) << r.name;
        // The session flag is tested before the host is asked. In the other rows the host is asked
        // once, even where the text turns out empty or the member is missing.
        EXPECT_EQ(m.host.Count(HR_MENUS_ALLOWED), r.noMenusFlag ? 0 : 1) << r.name;
        if (r.noShellBar)
            EXPECT_STREQ(KvlLastAlertText(), "Must have either Full Screen or Show Title Bar set to show user menus.");
        else EXPECT_EQ(KvlAlertCount(), 0) << r.name;
        KvlSetShellHasMenuBar(true);
    }
}

TEST(UserMenus, ATextWithoutMenuLinesGivesOneEmptyMenu) {
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    // The parse of this text yields no menus, yet the install succeeds and makes one, titled with
    // the single blank that stands for an empty title.
    ASSERT_EQ(InstallUserMenus(m.stage, Field(4)), 1);
    ASSERT_EQ(KvlMenuBarCount(m.Bar()), 1);
    EXPECT_STREQ(KvlMenuTitle(KvlMenuBarAt(m.Bar(), 1)), " ");
    EXPECT_EQ(KvlMenuItemCount(KvlMenuBarAt(m.Bar(), 1)), 0);
}

TEST(UserMenus, WithoutAMenuBarAMenuEventRunsNothing) {
    MenuMovie m;
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(InstallUserMenus(m.stage, Field(1)), 1);
    KvlSetShellHasMenuBar(false);
    m.host.Clear();
    // The result is 1 although no script runs, so it doesn't prove that the item's script was
    // executed.
    EXPECT_EQ(UserMenuSelect(m.stage, 1, 1), 1);
    KvlSetShellHasMenuBar(true);
    EXPECT_TRUE(m.Put().empty());
}

} // namespace
