// User menus: a movie replaces its stage window's menu bar with menus of its
// own, written as the text of a field or text member. A line that begins
// with "MENU:" starts a menu (the rest of the line is its title); every other
// line below it is an item, its name up to the first item separator ("|" and
// the three other separator characters) and the Parlo script to run after it.
// Marks in a name: "!x" a check mark, "(" disabled ("(-" alone a separator
// line), "/x" the command-key shortcut, "<B" (I, U, O, S) a style.
//
// The session's menu table, read by the script side:
//   word 0 the number of menus N;
//   words 3n-2, 3n-1, 3n for menu n = 1..N: the native menu, its item count,
//     and the byte offset from the table's start of its item array;
//   from word 3N+3 the item arrays, one word per item: a handle holding the
//     item's script text and a NUL.
// Words are pointer-sized, since they hold the menu and handle pointers.
//
// Shortcuts become menu events (type 23, the menu number in the key-code
// word, the item number in the character word) before an event is handled;
// a menu event runs the item's script in the script context of movie cast 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory.h"
#include "snvapi.h"

struct ScriptSession;
struct StageContext;
struct KvlMenu;
struct KvlMenuBar;

// One shortcut, 20 bytes as the list keeps it.
struct UserMenuShortcut {
    uint32_t menu;      // 1-based position of the menu
    uint32_t item;      // 1-based position of the item in its menu
    uint32_t keyCode;   // classic key code of the shortcut character
    uint32_t enabled;   // 1 when the item is enabled
    uint32_t character; // a..z folded to A..Z
};
static_assert(sizeof(UserMenuShortcut) == 20, "a shortcut record is 20 bytes");

// The parse of a definition: spans into the text it was read from.
struct UserMenuItemText {
    const uint8_t *name;
    size_t nameLength;
    const uint8_t *script; // null without a script
    size_t scriptLength;
};
struct UserMenuText {
    const uint8_t *title;
    size_t titleLength;
    std::vector<UserMenuItemText> items;
};

enum : int32_t { kMenuTextBufferSize = 512 };

// Reads a definition of `length` bytes; false only when memory runs out.
// A text without any menu line gives no menus.
bool ParseUserMenuText(const uint8_t *text, size_t length, std::vector<UserMenuText> *out);
// The classic key code of the key that types the character (shift ignored).
uint32_t ShortcutKeyCode(uint32_t character);
// The title as a menu shows it: cut to the buffer, trailing blanks removed,
// " " when nothing is left. Answers its length.
size_t UserMenuTitleText(const UserMenuText &menu, char *buffer, size_t size);

// The table of the parsed menus with one script handle per item (no native
// menus yet); null when memory runs out.
KvlHandle BuildMenuTable(const std::vector<UserMenuText> &menus);
// Makes a native menu per table menu (its id its position) with its items
// into the bar, enters the menus into the table and appends a shortcut
// record per item with a shortcut; false when a call fails (the menus made
// so far are in the table).
bool MakeNativeMenus(KvlHandle table, const std::vector<UserMenuText> &menus, KvlMenuBar *bar, KvlHandle shortcuts);
// Disposes each native menu and each item script handle of the table, then the table.
void DisposeMenuTable(KvlHandle *table);

// 1 when menus were installed, or the request declined (the session's
// no-menus flag, the host's refusal, a shell without a menu bar); 0 when the
// member has no text or installing failed, the menus in force staying.
int32_t InstallUserMenus(StageContext *stage, uint32_t movieRef);
// Removes the session's installed menus; nothing when none are installed.
void UserMenusRemove(StageContext *stage);
// Runs the chosen item's script: 1, or 0 when the menu is not one of the
// table's or the item is outside it.
int32_t UserMenuSelect(StageContext *stage, int32_t menuId, int32_t item);
// 1 when a command-key down was turned into a menu event (in place).
int32_t MenuShortcutToEvent(ScriptSession *session, HostEvent *event);
// The delivery path's offer of an event to the installed menus: a menu key
// or a menu selection the menus take answers 1. The event is not changed.
int32_t OfferEventToUserMenus(StageContext *stage, const HostEvent *event);

// The native menu of installed menu n (1..N) and its item count; null
// outside 1..N or without a table.
KvlMenu *GetInstalledMenu(ScriptSession *session, int32_t n, int32_t *itemCount);
// The item-script handles of menu n in the table's bytes; null outside 1..N.
KvlHandle *GetMenuItemScripts(void *table, int32_t n);
// 1 when the player shell offers no menu bar: menus are then neither installed nor run.
int32_t MenusUnavailable(ScriptSession *session);

// Frees whatever user-menu state a closing session still holds.
void FreeUserMenuState(ScriptSession *session);
