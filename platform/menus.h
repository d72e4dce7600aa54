// Native menus of the headless support layer: menus with an id and a title,
// their items (text, command-key shortcut, enabled, check mark, style, or a
// separator line), menu bars holding menus in order, and the bar each window
// shows. Nothing is drawn: the records are what a host or test reads back.
//
// A bar holds its menus without owning them; disposing a bar leaves its
// menus alone, and a menu is disposed by its maker. Windows are named by the
// host's window word, so any window the host has given the engine can carry
// a bar.
#pragma once

#include <cstdint>
#include <string>

#include "snvapi.h"

struct KvlMenu;
struct KvlMenuBar;

enum : uint32_t {
    kKvlMenuStyleBold = 1,
    kKvlMenuStyleItalic = 2,
    kKvlMenuStyleUnderline = 4,
    kKvlMenuStyleOutline = 8,
    kKvlMenuStyleShadow = 16,
};

struct KvlMenuItemInfo {
    std::string text;
    uint32_t shortcut = 0; // the command-key character, 0 none
    bool enabled = true;
    bool checked = false;
    uint32_t style = 0;
    bool separator = false;
};

// A menu of the id and title (a C string); null when out of memory.
KvlMenu *KvlMenuNew(int32_t id, const char *title);
void KvlMenuDispose(KvlMenu *menu);
int32_t KvlMenuId(const KvlMenu *menu);
const char *KvlMenuTitle(const KvlMenu *menu);
// Appends an item; false when out of memory.
bool KvlMenuAppendItem(KvlMenu *menu, const char *text, uint32_t shortcut);
bool KvlMenuAppendSeparator(KvlMenu *menu);
int32_t KvlMenuItemCount(const KvlMenu *menu);
// Items are numbered from 1; out-of-range items are ignored by the setters
// and read as an empty item.
void KvlMenuSetItemEnabled(KvlMenu *menu, int32_t item, bool enabled);
void KvlMenuSetItemChecked(KvlMenu *menu, int32_t item, bool checked);
void KvlMenuSetItemStyle(KvlMenu *menu, int32_t item, uint32_t style);
KvlMenuItemInfo KvlMenuItem(const KvlMenu *menu, int32_t item);
// A new text for an item, drawn in the style given; a menu's new title.
void KvlMenuSetItemText(KvlMenu *menu, int32_t item, const char *text, uint32_t style);
void KvlMenuSetTitle(KvlMenu *menu, const char *title);

KvlMenuBar *KvlMenuBarNew(void);
void KvlMenuBarDispose(KvlMenuBar *bar);
bool KvlMenuBarAppend(KvlMenuBar *bar, KvlMenu *menu);
int32_t KvlMenuBarCount(const KvlMenuBar *bar);
KvlMenu *KvlMenuBarAt(const KvlMenuBar *bar, int32_t index); // from 1

// The bar the window shows (null: none). Setting null removes it.
KvlMenuBar *KvlWindowMenuBar(SnvWord window);
bool KvlSetWindowMenuBar(SnvWord window, KvlMenuBar *bar);

// The player shell's menu bar: whether the shell shows one at all (a shell
// without a title bar or full screen has none). On until a host says otherwise.
void KvlSetShellHasMenuBar(bool has);
bool KvlShellHasMenuBar(void);

// A system menu's item chosen by its text; this platform has no system
// menus, so nothing opens and the answer is 0.
int32_t KvlOpenSystemMenuItem(const char *text);

// Tests: the next `count` calls succeed and every call after them that makes
// or changes a record fails, until reset with -1.
void KvlMenuFailAfter(int32_t count);
// Live menus and bars, so that a test can tell nothing was left behind.
int32_t KvlMenuLiveCount(void);
int32_t KvlMenuBarLiveCount(void);
