// Headless native menus: records only.
#include "platform/menus.h"

#include <map>
#include <new>
#include <vector>

struct KvlMenu {
    int32_t id;
    std::string title;
    std::vector<KvlMenuItemInfo> items;
};

struct KvlMenuBar {
    // Plain pointers that KvlMenuDispose does not look for, so a menu has to outlive its use
    // through a bar.
    std::vector<KvlMenu *> menus;
};

namespace {

std::map<SnvWord, KvlMenuBar *> &WindowBars() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static auto &bars = *new std::map<SnvWord, KvlMenuBar *>;
    return bars;
}

// Negative means the switch is off; otherwise it is the number of calls that may still succeed.
int32_t g_failAfter = -1;
int32_t g_liveMenus = 0, g_liveBars = 0;
bool g_shellHasMenuBar = true;

// One call that makes or changes a record; false when the test switch says it fails.
bool CallAllowed() {
    if (g_failAfter < 0) return true;
    if (g_failAfter == 0) return false;
    // From 2 the count goes to 1 and then 0, where it stays, so the third call and those after it
    // fail until the switch is set again.
    --g_failAfter;
    return true;
}

// Item 1 is element 0 of the vector. The pointer holds only until the next append, which may move
// the items.
KvlMenuItemInfo *ItemAt(KvlMenu *menu, int32_t item) {
    if (menu == nullptr || item < 1 || static_cast<size_t>(item) > menu->items.size()) return nullptr;
    return &menu->items[static_cast<size_t>(item) - 1];
}

bool Append(KvlMenu *menu, KvlMenuItemInfo info) {
    if (menu == nullptr || !CallAllowed()) return false;
    try {
        // A push_back that runs out of memory leaves the items as they were, so the menu is
        // unchanged on failure.
        menu->items.push_back(std::move(info));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

} // namespace

KvlMenu *KvlMenuNew(int32_t id, const char *title) {
    if (!CallAllowed()) return nullptr;
    auto *menu = new (std::nothrow) KvlMenu{id, {}, {}};
    if (menu == nullptr) return nullptr;
    try {
        // The title is copied in a separate step so that running out of memory here can be caught
        // and the new record deleted before it is counted as live.
        menu->title = title != nullptr ? title : "";
    } catch (const std::bad_alloc &) {
        delete menu;
        return nullptr;
    }
    ++g_liveMenus;
    return menu;
}

void KvlMenuDispose(KvlMenu *menu) {
    if (menu == nullptr) return;
    --g_liveMenus;
    delete menu;
}

int32_t KvlMenuId(const KvlMenu *menu) { return menu != nullptr ? menu->id : 0; }
const char *KvlMenuTitle(const KvlMenu *menu) { return menu != nullptr ? menu->title.c_str() : ""; }

bool KvlMenuAppendItem(KvlMenu *menu, const char *text, uint32_t shortcut) {
    KvlMenuItemInfo info;
    try {
        info.text = text != nullptr ? text : "";
    } catch (const std::bad_alloc &) {
        return false;
    }
    info.shortcut = shortcut;
    // The test switch is consulted inside Append, so each appended item uses up one call of its
    // count.
    return Append(menu, std::move(info));
}

bool KvlMenuAppendSeparator(KvlMenu *menu) {
    KvlMenuItemInfo info;
    // A separator is an ordinary entry: it takes an item number and is included in the item count.
    info.separator = true;
    info.enabled = false;
    return Append(menu, std::move(info));
}

int32_t KvlMenuItemCount(const KvlMenu *menu) { return menu != nullptr ? static_cast<int32_t>(menu->items.size()) : 0; }

void KvlMenuSetItemEnabled(KvlMenu *menu, int32_t item, bool enabled) {
    if (KvlMenuItemInfo *i = ItemAt(menu, item)) i->enabled = enabled;
}

void KvlMenuSetItemChecked(KvlMenu *menu, int32_t item, bool checked) {
    if (KvlMenuItemInfo *i = ItemAt(menu, item)) i->checked = checked;
}

void KvlMenuSetItemStyle(KvlMenu *menu, int32_t item, uint32_t style) {
    if (KvlMenuItemInfo *i = ItemAt(menu, item)) i->style = style;
}

void KvlMenuSetItemText(KvlMenu *menu, int32_t item, const char *text, uint32_t style) {
    KvlMenuItemInfo *i = ItemAt(menu, item);
    // A null text leaves the style alone too. Like the other setters, this one does not consult
    // the test switch.
    if (i == nullptr || text == nullptr) return;
    i->text = text;
    i->style = style;
}

void KvlMenuSetTitle(KvlMenu *menu, const char *title) {
    if (menu != nullptr && title != nullptr) menu->title = title;
}

KvlMenuItemInfo KvlMenuItem(const KvlMenu *menu, int32_t item) {
    // The cast only lets reading share ItemAt's range check; nothing is written through the
    // pointer, and the caller gets a copy that later changes to the menu do not touch.
    KvlMenuItemInfo *i = ItemAt(const_cast<KvlMenu *>(menu), item);
    return i != nullptr ? *i : KvlMenuItemInfo{};
}

KvlMenuBar *KvlMenuBarNew(void) {
    if (!CallAllowed()) return nullptr;
    auto *bar = new (std::nothrow) KvlMenuBar{};
    if (bar != nullptr) ++g_liveBars;
    return bar;
}

void KvlMenuBarDispose(KvlMenuBar *bar) {
    if (bar == nullptr) return;
    // A window left showing a disposed bar shows none.
    auto &bars = WindowBars();
    // Several windows may show the same bar, so the whole map is walked. Erasing returns the next
    // entry, which keeps the iterator valid, and all of it comes before the delete because the map
    // holds bare pointers.
    for (auto it = bars.begin(); it != bars.end();) it = it->second == bar ? bars.erase(it) : std::next(it);
    --g_liveBars;
    delete bar;
}

bool KvlMenuBarAppend(KvlMenuBar *bar, KvlMenu *menu) {
    if (bar == nullptr || menu == nullptr || !CallAllowed()) return false;
    try {
        // Duplicates are not looked for: a menu appended twice appears, and is counted, twice.
        bar->menus.push_back(menu);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int32_t KvlMenuBarCount(const KvlMenuBar *bar) { return bar != nullptr ? static_cast<int32_t>(bar->menus.size()) : 0; }

KvlMenu *KvlMenuBarAt(const KvlMenuBar *bar, int32_t index) {
    if (bar == nullptr || index < 1 || static_cast<size_t>(index) > bar->menus.size()) return nullptr;
    return bar->menus[static_cast<size_t>(index) - 1];
}

KvlMenuBar *KvlWindowMenuBar(SnvWord window) {
    auto &bars = WindowBars();
    // Looked up with find because operator[] would add an entry for every window asked about.
    auto it = bars.find(window);
    return it != bars.end() ? it->second : nullptr;
}

bool KvlSetWindowMenuBar(SnvWord window, KvlMenuBar *bar) {
    auto &bars = WindowBars();
    // Taking a bar away always works.
    if (bar == nullptr) {
        // Comes before the test switch, so removal neither fails through it nor uses up its count;
        // a window without a bar is accepted as well.
        bars.erase(window);
        return true;
    }
    if (!CallAllowed()) return false;
    try {
        // Replaces whatever bar the window showed before; that one is not disposed and stays with
        // its maker.
        bars[window] = bar;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void KvlSetShellHasMenuBar(bool has) { g_shellHasMenuBar = has; }
bool KvlShellHasMenuBar(void) { return g_shellHasMenuBar; }

int32_t KvlOpenSystemMenuItem(const char *) { return 0; }

void KvlMenuFailAfter(int32_t count) { g_failAfter = count; }
int32_t KvlMenuLiveCount(void) { return g_liveMenus; }
int32_t KvlMenuBarLiveCount(void) { return g_liveBars; }
