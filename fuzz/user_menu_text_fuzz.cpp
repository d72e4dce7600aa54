// Feeds arbitrary menu definitions to the user-menu parser and builds the
// menu table and the native menus from each, as an install does, then turns
// every command key into a menu event through the shortcuts made. The first
// input byte picks the system's script (single-byte or one of the double-byte
// ones), the rest is the definition. Every menu and item of the parse must
// reach the table, each shortcut must name an item that exists, and nothing
// may crash, read out of bounds or leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include "parlo/engine/script_session.h"
#include "parlo/player/user_menus.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/menus.h"
#include "platform/text_chars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const int32_t kScripts[] = {kKvlScriptRoman, kKvlScriptJapanese, kKvlScriptKorean, kKvlScriptChineseSimp};
    const int32_t info[3] = {data[0] % 4 != 0 ? 1 : 0, 0, kScripts[data[0] % 4]};
    KvlSetDoubleByteInfo(info);
    ++data;
    --size;
    const size_t blocks = KvlBlocksInUse();
    const int32_t menusBefore = KvlMenuLiveCount(), barsBefore = KvlMenuBarLiveCount();
    std::vector<UserMenuText> menus;
    Check(ParseUserMenuText(data, size, &menus));
    size_t items = 0;
    for (const UserMenuText &m : menus) {
        Check(m.title >= data && m.title + m.titleLength <= data + size);
        char title[kMenuTextBufferSize];
        const size_t n = UserMenuTitleText(m, title, sizeof title);
        Check(n >= 1 && n < sizeof title && std::strlen(title) == n);
        for (const UserMenuItemText &i : m.items) {
            Check(i.nameLength >= 1);
            Check(i.script == nullptr || (i.script >= data && i.script + i.scriptLength <= data + size));
        }
        items += m.items.size();
    }
    KvlHandle table = BuildMenuTable(menus);
    Check(table != nullptr);
    Check(KvlGetHandleSize(table) == ((menus.size() + 1) * 3 + items) * sizeof(SnvWord));
    KvlMenuBar *bar = KvlMenuBarNew();
    KvlHandle shortcuts = KvlNewHandle(0);
    Check(MakeNativeMenus(table, menus, bar, shortcuts));
    Check(KvlMenuBarCount(bar) == static_cast<int32_t>(menus.size()));
    for (size_t m = 0; m < menus.size(); ++m) {
        Check(KvlMenuItemCount(KvlMenuBarAt(bar, static_cast<int32_t>(m + 1))) ==
              static_cast<int32_t>(menus[m].items.size()));
        KvlHandle *scripts = GetMenuItemScripts(KvlHandleData(table), static_cast<int32_t>(m + 1));
        Check(scripts != nullptr);
        for (size_t i = 0; i < menus[m].items.size(); ++i) {
            const size_t length = menus[m].items[i].scriptLength;
            Check(KvlGetHandleSize(scripts[i]) == length + 1);
            Check(static_cast<const uint8_t *>(KvlHandleData(scripts[i]))[length] == 0);
        }
    }
    // The shortcuts in force of a session that has these menus.
    auto *ss = static_cast<ScriptSession *>(KvlNewPtrClear(sizeof(ScriptSession)));
    Check(ss != nullptr);
    ss->shortcutsInForce = shortcuts;
    for (SnvWord key = 0; key < 128; ++key) {
        HostEvent e{};
        e.word[HE_TYPE] = 10;
        e.word[HE_KEY_CODE] = key;
        e.word[HE_MODIFIERS] = 0x10;
        if (MenuShortcutToEvent(ss, &e) == 0) {
            Check(e.word[HE_TYPE] == 10);
            continue;
        }
        Check(e.word[HE_TYPE] == 23);
        const SnvWord menu = e.word[HE_KEY_CODE], item = e.word[HE_CHARACTER];
        Check(menu >= 1 && menu <= menus.size() && item >= 1 && item <= menus[menu - 1].items.size());
    }
    KvlDisposeHandle(ss->shortcutsInForce);
    KvlDisposePtr(ss);
    KvlMenuBarDispose(bar);
    DisposeMenuTable(&table);
    Check(table == nullptr);
    Check(KvlMenuLiveCount() == menusBefore && KvlMenuBarLiveCount() == barsBefore);
    Check(KvlBlocksInUse() == blocks);
    const int32_t roman[3] = {0, 0, 0};
    KvlSetDoubleByteInfo(roman);
    return 0;
}
