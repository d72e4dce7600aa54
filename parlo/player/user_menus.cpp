// User menus: the definition parser, the session's menu table, installing
// and removing native menus, shortcuts and item scripts.
#include "parlo/player/user_menus.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cast/cast_table.h"
#include "cast/text_layout.h"
#include "cast/text_scan.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/session_errors.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/pending_event_list.h"

#include "platform/menus.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/text_chars.h"

namespace {

constexpr uint32_t kMenuKeywordResource = 2402;
constexpr SnvWord kKeyDownEvent = 10;
constexpr SnvWord kMenuEvent = 23;
// Tested as a bit mask, so a key press with further modifiers down still counts as a menu key.
constexpr SnvWord kCommandModifier = 0x10;
constexpr int32_t kMovieCastContextProperty = 5;
constexpr int kMovieGetWords = 6;
// One byte with no terminator, so sizeof gives the name length, 1. Being static, it outlives the
// parsed items that point at it.
const uint8_t kBlankName[] = {' '};
const char kNoMenuBarAlert[] = "Must have either Full Screen or Show Title Bar set to show user menus.";

// ---- parsing ---------------------------------------------------------------------------

uint32_t Step(const uint8_t *p, size_t n, int32_t *size) { return KvlCharStep(KvlSystemTextScript(), p, n, size); }

bool IsBlankCode(uint32_t code) { return CharClassOf(code) == kCharClassBlank; }

// Past the blanks at the start of [p, p + n): the offset of the first other character.
size_t SkipLeadingBlanks(const uint8_t *p, size_t n) {
    // Steps by whole characters, so the second byte of a double-byte character is not tested as a
    // blank. When everything is blank the result equals n, which UserMenuTitleText uses to
    // recognise an empty title.
    size_t i = 0;
    while (i < n) {
        int32_t size = 1;
        uint32_t code = Step(p + i, n - i, &size);
        if (!IsBlankCode(code)) break;
        i += static_cast<size_t>(size);
    }
    return i;
}

// The item separators after the support layer's case folding: the vertical
// bar and three characters of the upper half.
bool IsItemSeparator(uint32_t code, int32_t size) {
    // A double-byte character is refused first, as the cast to one byte below would drop its upper
    // half and could turn it into a separator.
    if (size != 1 || code > 0xFF) return false;
    const uint8_t folded = KvlFoldChar(static_cast<uint8_t>(code));
    return folded == 124 || folded == 172 || folded == 188 || folded == 197;
}

// The word that opens a menu line, loaded once for each parse. A length of 0 means that no line
// can open a menu.
struct Keyword {
    char text[256];
    size_t length;
};

// Sorts one line into the result: a menu line starts a new entry, another line becomes an item of
// the last entry. Titles, names and scripts are pointers into the text, not copies, so that text
// must stay alive until the table and the native menus have been made.
void ReadLine(const uint8_t *line, size_t n, const Keyword &keyword, std::vector<UserMenuText> *menus) {
    // The length test comes before the comparison, which reads keyword.length bytes of a line that
    // has no terminator of its own.
    if (keyword.length != 0 && n >= keyword.length &&
        KvlCompareNoCase(reinterpret_cast<const char *>(line), keyword.length, keyword.text, keyword.length) == 0) {
        const uint8_t *rest = line + keyword.length;
        const size_t restLength = n - keyword.length;
        const size_t skip = SkipLeadingBlanks(rest, restLength);
        menus->push_back(UserMenuText{rest + skip, restLength - skip, {}});
        return;
    }
    // Lines above the first menu line belong to no menu.
    if (menus->empty()) return;
    // Until a separator turns up the whole line is the name and there is no script.
    UserMenuItemText item{line, n, nullptr, 0};
    for (size_t i = 0; i < n;) {
        int32_t size = 1;
        const uint32_t code = Step(line + i, n - i, &size);
        if (IsItemSeparator(code, size)) {
            // The first separator splits the line and later ones belong to the script. "Open|  go"
            // gives nameLength 4, start 5 and skip 2, so the script is the two bytes "go". Blanks
            // before the separator stay in the name.
            item.nameLength = i;
            const size_t start = i + static_cast<size_t>(size);
            const size_t skip = SkipLeadingBlanks(line + start, n - start);
            item.script = line + start + skip;
            item.scriptLength = n - start - skip;
            break;
        }
        i += static_cast<size_t>(size);
    }
    // An empty line below a menu line, or a line that starts with a separator, still becomes an
    // item. It takes a number in the menu, so the items after it keep their places.
    if (item.nameLength == 0) {
        item.name = kBlankName;
        item.nameLength = sizeof kBlankName;
    }
    menus->back().items.push_back(item);
}

// ---- the table ---------------------------------------------------------------------------

SnvWord *TableWords(KvlHandle table) { return static_cast<SnvWord *>(KvlHandleData(table)); }

// The table is one block of words. Word 0 is the menu count n; menu k, counted from 1, has its
// native menu at word 3k-2, its item count at 3k-1 and the byte offset of its item array at 3k.
// The script handles, one per item, follow the (n + 1) * 3 words of the head.
size_t TableWordCount(KvlHandle table) { return KvlGetHandleSize(table) / sizeof(SnvWord); }

// The menu count of a table, never more than its words can hold.
int32_t TableMenuCount(KvlHandle table) {
    if (table == nullptr || TableWordCount(table) < 3) return 0;
    const SnvWord n = TableWords(table)[0];
    // Divides instead of multiplying n, so a huge count cannot overflow and pass. A table of 13
    // words can hold at most (13 - 3) / 3 = 3 menus; a larger count makes the table read as empty.
    return n <= (TableWordCount(table) - 3) / 3 ? static_cast<int32_t>(n) : 0;
}

// The item count of menu n and its item array, checked against the table's size.
KvlHandle *ItemArray(KvlHandle table, int32_t n, int32_t *count) {
    *count = 0;
    if (n < 1 || n > TableMenuCount(table)) return nullptr;
    SnvWord *w = TableWords(table);
    const SnvWord items = w[3 * n - 1], offset = w[3 * n];
    const size_t size = KvlGetHandleSize(table);
    // The offset is compared with the size before the subtraction, which would otherwise wrap
    // around. An offset equal to the size is accepted with 0 items, as happens when the last menu
    // is empty, so a non-null result does not mean there are items.
    if (offset % sizeof(SnvWord) != 0 || offset > size || items > (size - offset) / sizeof(SnvWord)) return nullptr;
    *count = static_cast<int32_t>(items);
    return reinterpret_cast<KvlHandle *>(reinterpret_cast<uint8_t *>(w) + offset);
}

KvlMenu *TableMenu(KvlHandle table, int32_t n) {
    if (n < 1 || n > TableMenuCount(table)) return nullptr;
    // Null while MakeNativeMenus has not reached this menu, since the table starts out zeroed.
    return reinterpret_cast<KvlMenu *>(TableWords(table)[3 * n - 2]);
}

// ---- native menus ------------------------------------------------------------------------

bool AppendShortcut(KvlHandle list, const UserMenuShortcut &record) {
    const size_t size = KvlGetHandleSize(list);
    // The list grows by one record at its end. The data pointer is fetched after the resize,
    // because growing a block can move it.
    if (list == nullptr || !KvlSetHandleSize(list, size + sizeof record)) return false;
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + size, &record, sizeof record);
    return true;
}

// ASCII letters only: 'c' (99) becomes 'C' (67), other codes pass unchanged.
uint32_t FoldShortcut(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Reads the marks of an item's name and appends the item (or a separator line).
bool AddNativeMenuItem(KvlMenu *menu, const UserMenuItemText &item, uint32_t menuNumber, uint32_t itemNumber,
                       KvlHandle shortcuts, char *buffer, size_t size) {
    // Just the two characters "(-" make a separator; with anything after them the '(' is read as
    // the disabling mark and the '-' as text. A separator counts as an item, so numbers after it
    // do not shift.
    if (item.nameLength == 2 && item.name[0] == '(' && item.name[1] == '-') return KvlMenuAppendSeparator(menu);
    bool enabled = true, checked = false;
    uint32_t shortcut = 0, style = 0;
    size_t length = 0;
    const uint8_t *p = item.name;
    const size_t n = item.nameLength;
    for (size_t i = 0; i < n;) {
        // Marks are taken out wherever they stand in the name and the rest is gathered in buffer.
        // "Copy/C" gives the text "Copy" and the shortcut 'C'; "<BTitle" gives "Title" in bold.
        int32_t charSize = 1;
        const uint32_t code = Step(p + i, n - i, &charSize);
        const size_t at = i;
        i += static_cast<size_t>(charSize);
        // The character after a mark, when there is one.
        auto next = [&](uint32_t *out) {
            // At the end of the name there is nothing to take: a closing '/' is dropped and the
            // item gets no shortcut.
            if (i >= n) return false;
            int32_t s = 1;
            *out = Step(p + i, n - i, &s);
            i += static_cast<size_t>(s);
            return true;
        };
        uint32_t following = 0;
        // Double-byte characters are switched on as 0, so they reach the default case and are
        // copied as text. In the mark cases, continue goes on with the outer loop and so skips the
        // copying.
        switch (charSize == 1 ? code : 0) {
        case '!':
            // The character after '!' is consumed but its value is not used; the item is simply
            // checked.
            next(&following);
            checked = true;
            continue;
        case '(': enabled = false; continue;
        case '/':
            if (next(&following)) shortcut = following;
            continue;
        case '<':
            if (next(&following)) {
                switch (following) {
                case 'B': style |= kKvlMenuStyleBold; break;
                case 'I': style |= kKvlMenuStyleItalic; break;
                case 'U': style |= kKvlMenuStyleUnderline; break;
                case 'O': style |= kKvlMenuStyleOutline; break;
                case 'S': style |= kKvlMenuStyleShadow; break;
                default: break;
                }
            }
            continue;
        default: break;
        }
        // Room for the terminator is kept back, and a character is copied whole or not at all.
        if (length + static_cast<size_t>(charSize) <= size - 1) {
            std::memcpy(buffer + length, p + at, static_cast<size_t>(charSize));
            length += static_cast<size_t>(charSize);
        }
    }
    buffer[length] = '\0';
    if (!KvlMenuAppendItem(menu, buffer, shortcut)) return false;
    // The record carries the enabled state as well, so MenuShortcutToEvent can pass over disabled
    // items without asking the native menu. The native item gets the shortcut as typed, the record
    // its folded form.
    if (shortcut != 0 && !AppendShortcut(shortcuts, UserMenuShortcut{menuNumber, itemNumber, ShortcutKeyCode(shortcut),
                                                                     enabled ? 1u : 0u, FoldShortcut(shortcut)}))
        return false;
    const auto number = static_cast<int32_t>(itemNumber);
    // The item must have been appended by now, as these calls address it by its number in the
    // menu.
    KvlMenuSetItemEnabled(menu, number, enabled);
    KvlMenuSetItemChecked(menu, number, checked);
    if (style != 0) KvlMenuSetItemStyle(menu, number, style);
    return true;
}

HostPlayer *PlayerOfScriptSession(ScriptSession *ss) { return SessionPlayer(ss != nullptr ? ss->session : nullptr); }

void TellHostMenuBar(ScriptSession *ss, int32_t installed) {
    // The host need not supply this procedure; without it the change goes unannounced.
    auto notice = HostProc<HostMenuBarChangedProc>(PlayerOfScriptSession(ss), HR_MENU_BAR_CHANGED);
    if (notice != nullptr) notice(installed);
}

SnvWord StageWindowOf(StageContext *stage) {
    // 0 stands for no window, and InstallNativeMenus then gives up.
    SnvWord window = 0;
    if (stage != nullptr && stage->movie != nullptr) GetMovieStageWindow(stage->movie, &window);
    return window;
}

void DisposeShortcuts(KvlHandle *list) {
    KvlDisposeHandle(*list);
    *list = nullptr;
}

} // namespace

bool MakeNativeMenus(KvlHandle table, const std::vector<UserMenuText> &menus, KvlMenuBar *bar, KvlHandle shortcuts) {
    // The table must have been built from these same menus, because menu m + 1 of the table
    // receives the native menu made from entry m.
    if (table == nullptr || bar == nullptr || shortcuts == nullptr ||
        TableMenuCount(table) != static_cast<int32_t>(menus.size()))
        return false;
    char buffer[kMenuTextBufferSize];
    for (size_t m = 0; m < menus.size(); ++m) {
        const auto number = static_cast<int32_t>(m + 1);
        UserMenuTitleText(menus[m], buffer, sizeof buffer);
        KvlMenu *menu = KvlMenuNew(number, buffer);
        if (menu == nullptr) return false;
        // Stored before the menu joins the bar, so the table already owns it if a later step fails
        // and DisposeMenuTable will free it.
        TableWords(table)[3 * number - 2] = reinterpret_cast<SnvWord>(menu);
        if (!KvlMenuBarAppend(bar, menu)) return false;
        for (size_t i = 0; i < menus[m].items.size(); ++i)
            if (!AddNativeMenuItem(menu, menus[m].items[i], static_cast<uint32_t>(number), static_cast<uint32_t>(i + 1),
                                   shortcuts, buffer, sizeof buffer))
                return false;
    }
    return true;
}

namespace {

// Makes the native menus of the table and, when the movie has a stage window,
// gives it the new bar. A failure frees the new bar and shortcut list; the
// menus in force and their shortcuts stay as they were.
int32_t InstallNativeMenus(ScriptSession *ss, StageContext *stage, KvlHandle table,
                           const std::vector<UserMenuText> &menus) {
    KvlMenuBar *bar = KvlMenuBarNew();
    KvlHandle building = KvlNewHandle(0);
    const bool ok = bar != nullptr && building != nullptr && MakeNativeMenus(table, menus, bar, building);
    const SnvWord window = ok ? StageWindowOf(stage) : 0;
    // The window's present bar has to be read before the new one is set, or it could no longer be
    // found and freed.
    KvlMenuBar *old = window != 0 ? KvlWindowMenuBar(window) : nullptr;
    // Setting the bar is the last step that can fail. On 0 the new table still belongs to the
    // caller, which disposes it together with the native menus it holds.
    if (!ok || window == 0 || !KvlSetWindowMenuBar(window, bar)) {
        KvlMenuBarDispose(bar);
        KvlDisposeHandle(building);
        return 0;
    }
    TellHostMenuBar(ss, 1);
    // Menus installed on another movie's window go from there too.
    if (ss->menuWindow != 0 && ss->menuWindow != window) {
        KvlMenuBar *elsewhere = KvlWindowMenuBar(ss->menuWindow);
        KvlSetWindowMenuBar(ss->menuWindow, nullptr);
        KvlMenuBarDispose(elsewhere);
    }
    DisposeShortcuts(&ss->shortcutsInForce);
    ss->shortcutsInForce = building;
    // The old table owns the old native menus, so it is freed after the window has changed to the
    // new bar. This also leaves menuTable null until InstallUserMenus stores the new table.
    DisposeMenuTable(&ss->menuTable);
    ss->menusInstalled = 0;
    ss->menuStage = nullptr;
    ss->menuWindow = window;
    if (old != bar) KvlMenuBarDispose(old);
    return 1;
}

// The script-context number of the movie's cast 1, made when first asked for.
int32_t MovieCastOneContext(EngineMovie *movie) {
    SnvWord words[kMovieGetWords] = {};
    // 0 is the failure value, and RunItemScript then runs nothing.
    if (GetMovieProp(movie, nullptr, kMovieCastContextProperty, words) != 1) return 0;
    return static_cast<int32_t>(words[0]);
}

void RunItemScript(StageContext *stage, KvlHandle source) {
    ExecContext *context = stage->holder.context;
    const size_t size = KvlGetHandleSize(source);
    // The stored script ends with a NUL that is not part of the length, so an item without a
    // script has length 0 and stops at the next line.
    const size_t length = size > 0 ? strnlen(static_cast<const char *>(KvlHandleData(source)), size) : 0;
    if (context == nullptr || length == 0) return;
    const int32_t number = MovieCastOneContext(stage->movie);
    if (number == 0) return;
    // The table may go while the script runs (a script can install menus).
    KvlHandle text = KvlNewHandle(length);
    if (text == nullptr) return;
    std::memcpy(KvlHandleData(text), KvlHandleData(source), length);
    ContextFrame frame;
    // Compiling, running and disposing of the script all happen inside this frame. The steps up to
    // the matching PopContext contain no return, which keeps push and pop paired.
    PushMovieContext(&frame, stage->movie != nullptr ? ScorePlayerOfMovie(stage->movie) : nullptr);
    KvlHandle script = CompileScriptText(context, number, text, 0, 0);
    if (script != nullptr) {
        SetScriptRunning(stage->scriptSession, 1);
        RunScriptEventHandler(context, script, 0);
        SetScriptRunning(stage->scriptSession, 0);
        DisposeCompiledScript(context, script);
    }
    PopContext(&frame);
    KvlDisposeHandle(text);
}

} // namespace

// ---- parsing ---------------------------------------------------------------------------------

bool ParseUserMenuText(const uint8_t *text, size_t length, std::vector<UserMenuText> *out) {
    // Fills out with pointers into text. No text is a success with no menus; false means a null
    // out or a lack of memory, the latter with out left empty.
    if (out == nullptr) return false;
    out->clear();
    if (text == nullptr) return true;
    Keyword keyword{};
    keyword.length = KvlLoadString(kMenuKeywordResource, keyword.text, sizeof keyword.text);
    try {
        for (size_t at = 0; at < length;) {
            // A line's content ends at CR, LF or NUL; the next line starts
            // after the next CR (and an LF right behind it).
            size_t end = at;
            while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != 0) ++end;
            // Whatever stands between an LF or NUL and the next CR is skipped. In "ab", LF, "cd",
            // CR, "ef" the lines read are "ab" and "ef". Each round moves at least one byte on,
            // even for an empty line, so the loop ends.
            size_t next = end;
            while (next < length && text[next] != '\r') ++next;
            if (next < length) {
                ++next;
                if (next < length && text[next] == '\n') ++next;
            }
            ReadLine(text + at, end - at, keyword, out);
            at = next;
        }
    } catch (const std::bad_alloc &) {
        // Drops the menus gathered so far, so that a partial definition is not installed.
        out->clear();
        return false;
    }
    return true;
}

uint32_t ShortcutKeyCode(uint32_t c) {
    if (c >= 'a' && c <= 'z') c -= 32;
    switch (c) {
    case 8: return 51;
    case 9: return 48;
    case 13: return 36;
    case 27: return 53;
    case 28: return 123;
    case 29: return 124;
    case 30: return 126;
    case 31: return 125;
    default: break;
    }
    // Control codes become their letters: 3 + 64 = 67, 'C', which is found at index 8 below.
    if (c >= 1 && c <= 26) c += 'A' - 1;
    // The index in this list is the key code, so an entry must not be moved or removed. Both
    // characters of a pair share a code: '1' and '!' give 18. Empty strings hold the place of
    // codes without a character here; 36 and 48 among them are returned for 13 and 9 above.
    static const char *const kKeys[] = {
        "A", "S",  "D",  "F",  "H",  "G",   "Z",  "X",  "C",   "V",  "",   "B",  "Q",  "W",  "E", "R", "Y",
        "T", "1!", "2@", "3#", "4$", "6^",  "5%", "=+", "9(",  "7&", "-_", "8*", "0)", "]}", "O", "U", "[{",
        "I", "P",  "",   "L",  "J",  "'\"", "K",  ";:", "\\|", ",<", "/?", "N",  "M",  ".>", "",  " ", "`~",
    };
    for (uint32_t code = 0; code < sizeof kKeys / sizeof kKeys[0]; ++code)
        for (const char *k = kKeys[code]; *k != 0; ++k)
            if (static_cast<uint8_t>(*k) == c) return code;
    // The answer for a character that no entry holds, 0 included.
    return 127;
}

size_t UserMenuTitleText(const UserMenuText &menu, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    size_t length = 0;
    for (size_t i = 0; i < menu.titleLength;) {
        int32_t charSize = 1;
        Step(menu.title + i, menu.titleLength - i, &charSize);
        // Stops at a character that would not fit whole with the terminator, so a double-byte
        // character is not cut in half.
        if (length + static_cast<size_t>(charSize) > size - 1) break;
        std::memcpy(buffer + length, menu.title + i, static_cast<size_t>(charSize));
        length += static_cast<size_t>(charSize);
        i += static_cast<size_t>(charSize);
    }
    buffer[length] = '\0';
    TrimTrailingBlanks(buffer);
    length = std::strlen(buffer);
    // A title that is empty or all blanks becomes a single space, so the menu still has a text.
    // This needs two bytes; with a buffer of one byte the title stays empty.
    if (SkipLeadingBlanks(reinterpret_cast<const uint8_t *>(buffer), length) == length && size >= 2) {
        buffer[0] = ' ';
        buffer[1] = '\0';
        length = 1;
    }
    return length;
}

// ---- the table -------------------------------------------------------------------------------

KvlHandle BuildMenuTable(const std::vector<UserMenuText> &menus) {
    const size_t n = menus.size();
    size_t items = 0;
    for (const UserMenuText &m : menus) items += m.items.size();
    // Two menus with 3 and 1 items take 9 + 4 = 13 words, their item arrays starting at words 9
    // and 12. The block must start zeroed: if a script cannot be allocated, DisposeMenuTable walks
    // the half-filled table and has to find null handles and zero counts in the unfilled part.
    KvlHandle table = KvlNewHandleClear(((n + 1) * 3 + items) * sizeof(SnvWord));
    if (table == nullptr) return nullptr;
    SnvWord *w = TableWords(table);
    w[0] = n;
    size_t at = (n + 1) * 3;
    for (size_t m = 0; m < n; ++m) {
        w[3 * (m + 1) - 1] = menus[m].items.size();
        w[3 * (m + 1)] = at * sizeof(SnvWord);
        for (const UserMenuItemText &item : menus[m].items) {
            // Each item gets a handle, even one without a script, whose handle is a single NUL
            // byte. That keeps item numbers and array positions in step.
            KvlHandle script = KvlNewHandle(item.scriptLength + 1);
            if (script == nullptr) {
                DisposeMenuTable(&table);
                return nullptr;
            }
            if (item.scriptLength != 0) std::memcpy(KvlHandleData(script), item.script, item.scriptLength);
            static_cast<uint8_t *>(KvlHandleData(script))[item.scriptLength] = 0;
            TableWords(table)[at++] = reinterpret_cast<SnvWord>(script);
        }
    }
    return table;
}

void DisposeMenuTable(KvlHandle *table) {
    // The handle is set to null at the end, so a second call does nothing.
    if (table == nullptr || *table == nullptr) return;
    const int32_t n = TableMenuCount(*table);
    for (int32_t m = 1; m <= n; ++m) {
        // The table owns the native menus and the script handles as well as its own block, which
        // must go last because the others are reached through it.
        KvlMenuDispose(TableMenu(*table, m));
        int32_t count = 0;
        KvlHandle *scripts = ItemArray(*table, m, &count);
        for (int32_t i = 0; scripts != nullptr && i < count; ++i) KvlDisposeHandle(scripts[i]);
    }
    KvlDisposeHandle(*table);
    *table = nullptr;
}

// ---- install, remove, select -------------------------------------------------------------------

int32_t MenusUnavailable(ScriptSession *) { return KvlShellHasMenuBar() ? 0 : 1; }

int32_t InstallUserMenus(StageContext *stage, uint32_t movieRef) {
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    EngineMovie *movie = stage != nullptr ? stage->movie : nullptr;
    // The result says whether the request is settled, not whether menus appeared: 1 also comes
    // back when the session's open flags or the host rule menus out, or when there is no menu bar.
    // 0 means that something was missing or failed.
    if (ss == nullptr || movie == nullptr || movie->record == nullptr) return 0;
    PlaybackSession *session = ss->session;
    if (session != nullptr && (session->word[PS_OPEN_FLAGS] & SNV_OPEN_NO_USER_MENUS) != 0) return 1;
    auto allowed = HostProc<HostMenusAllowedProc>(PlayerOfScriptSession(ss), HR_MENUS_ALLOWED);
    if (allowed != nullptr && allowed() == 0) return 1;
    SnvMemberValue value{};
    {
        // The scope is limited to the two calls that look up the member; the movie's context is
        // left before parsing starts.
        MovieContextScope scope(movie);
        const uint32_t ref = MovieRefToMemberRef(movie->record, movieRef);
        if (GetMemberProp(movie, nullptr, ref, 47, &value) != 1) return 0;
    }
    KvlHandle text = reinterpret_cast<KvlHandle>(value.word[0]);
    // The text handle is this function's to dispose from here on, and every way out does so. The
    // length is held to the handle's size, so a larger reported length does not lead past the
    // block.
    const size_t length = std::min<size_t>(KvlGetHandleSize(text), static_cast<size_t>(value.word[1]));
    if (text == nullptr || length == 0) {
        KvlDisposeHandle(text);
        return 0;
    }
    if (MenusUnavailable(ss)) {
        KvlDisposeHandle(text);
        ShowPlayerErrorTitle(kNoMenuBarAlert);
        return 1;
    }
    std::vector<UserMenuText> menus;
    int32_t result = 0;
    if (ParseUserMenuText(static_cast<const uint8_t *>(KvlHandleData(text)), length, &menus)) {
        bool ok = true;
        // Text without a menu line still installs one menu, with a blank title and no items.
        if (menus.empty()) {
            try {
                menus.push_back(UserMenuText{nullptr, 0, {}});
            } catch (const std::bad_alloc &) {
                ok = false;
            }
        }
        KvlHandle table = ok ? BuildMenuTable(menus) : nullptr;
        // Until this call succeeds the session keeps its former menus. On success it has already
        // freed the former table, so the assignment below loses nothing; on failure the new table
        // is disposed here.
        if (table != nullptr && InstallNativeMenus(ss, stage, table, menus)) {
            ss->menuTable = table;
            ss->menuStage = stage;
            ss->menusInstalled = 1;
            result = 1;
        } else {
            DisposeMenuTable(&table);
        }
    }
    // Not earlier, since the parsed menus point into this text while the table and the native
    // menus are made.
    KvlDisposeHandle(text);
    return result;
}

void UserMenusRemove(StageContext *stage) {
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ss == nullptr || !ss->menusInstalled) return;
    // Window and bar are read before the session's fields are cleared, since they are needed
    // afterwards to take the bar off and free it.
    const SnvWord window = ss->menuWindow;
    KvlMenuBar *bar = window != 0 ? KvlWindowMenuBar(window) : nullptr;
    DisposeMenuTable(&ss->menuTable);
    ss->menusInstalled = 0;
    ss->menuStage = nullptr;
    ss->menuWindow = 0;
    if (window != 0) {
        KvlSetWindowMenuBar(window, nullptr);
        TellHostMenuBar(ss, 0);
        KvlMenuBarDispose(bar);
    }
    DisposeShortcuts(&ss->shortcutsInForce);
}

int32_t UserMenuSelect(StageContext *stage, int32_t menuId, int32_t item) {
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ss == nullptr) return 0;
    // Without a menu bar the choice counts as dealt with and nothing runs.
    if (MenusUnavailable(ss)) return 1;
    const int32_t n = TableMenuCount(ss->menuTable);
    int32_t found = 0;
    // MakeNativeMenus gives each menu its place, counted from 1, as its id.
    for (int32_t m = 1; m <= n && found == 0; ++m)
        if (KvlMenuId(TableMenu(ss->menuTable, m)) == menuId) found = m;
    if (found == 0) return 0;
    int32_t count = 0;
    KvlHandle *scripts = ItemArray(ss->menuTable, found, &count);
    if (scripts == nullptr || item < 1 || item > count) {
        // Not one of the menu's own items: the system's menu handling has it.
        KvlOpenSystemMenuItem(KvlMenuItem(TableMenu(ss->menuTable, found), item).text.c_str());
        return 0;
    }
    // The script may install other menus and so free this table, which is why neither scripts nor
    // the table is read after this call.
    RunItemScript(stage, scripts[item - 1]);
    return 1;
}

int32_t MenuShortcutToEvent(ScriptSession *ss, HostEvent *event) {
    // Turns a key press into the menu choice it stands for, writing into the caller's event. On 0
    // the event is unchanged.
    if (ss == nullptr || event == nullptr || event->word[HE_TYPE] != kKeyDownEvent ||
        (event->word[HE_MODIFIERS] & kCommandModifier) == 0)
        return 0;
    const size_t count = KvlGetHandleSize(ss->shortcutsInForce) / sizeof(UserMenuShortcut);
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(ss->shortcutsInForce));
    for (size_t i = 0; i < count; ++i) {
        UserMenuShortcut s;
        // The list is plain bytes, so each record is copied out to a proper object before its
        // fields are read.
        std::memcpy(&s, bytes + i * sizeof s, sizeof s);
        // Matching goes by key code, not by character. A disabled item is passed over and the
        // search goes on, so an enabled item further down with the same key can still answer; the
        // first match wins.
        if (s.keyCode != event->word[HE_KEY_CODE] || s.enabled == 0) continue;
        // The two fields now carry menu and item number. If "Copy/C" is item 2 of menu 1, a
        // command key press with key code 8 becomes a menu event with 1 and 2.
        event->word[HE_TYPE] = kMenuEvent;
        event->word[HE_KEY_CODE] = s.menu;
        event->word[HE_CHARACTER] = s.item;
        return 1;
    }
    return 0;
}

int32_t OfferEventToUserMenus(StageContext *stage, const HostEvent *event) {
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ss == nullptr || event == nullptr || !ss->menusInstalled) return 0;
    // Works on a copy, so the caller's event stays a key press even when a shortcut matched.
    HostEvent e = *event;
    const bool key = MenuShortcutToEvent(ss, &e) != 0;
    if (e.word[HE_TYPE] != kMenuEvent) return 0;
    // Prefers the stage that installed the menus over the one that received the event, so an
    // item's script runs in its own movie.
    const int32_t chosen =
        UserMenuSelect(ss->menuStage != nullptr ? ss->menuStage : stage, static_cast<int32_t>(e.word[HE_KEY_CODE]),
                       static_cast<int32_t>(e.word[HE_CHARACTER]));
    // A menu key is the menus' even when its item turns out not to run.
    return key || chosen ? 1 : 0;
}

KvlMenu *GetInstalledMenu(ScriptSession *ss, int32_t n, int32_t *itemCount) {
    if (itemCount != nullptr) *itemCount = 0;
    if (ss == nullptr || ss->menuTable == nullptr) return nullptr;
    KvlMenu *menu = TableMenu(ss->menuTable, n);
    // The count is read once TableMenu has accepted n, as n is used as an index here. Separators
    // and blank items are included.
    if (menu != nullptr && itemCount != nullptr)
        *itemCount = static_cast<int32_t>(TableWords(ss->menuTable)[3 * n - 1]);
    return menu;
}

// Takes the table's data itself, not its handle. The result points into that block and is valid
// only as long as the table is.
KvlHandle *GetMenuItemScripts(void *table, int32_t n) {
    if (table == nullptr) return nullptr;
    const auto *w = static_cast<SnvWord *>(table);
    if (n < 1 || static_cast<SnvWord>(n) > w[0]) return nullptr;
    return reinterpret_cast<KvlHandle *>(static_cast<uint8_t *>(table) + w[3 * n]);
}

void FreeUserMenuState(ScriptSession *ss) {
    if (ss == nullptr) return;
    // Unlike UserMenusRemove, this sends the host no notice, and it frees the table and the
    // shortcut list even when no menus are marked as installed.
    if (ss->menusInstalled && ss->menuWindow != 0) {
        KvlMenuBar *bar = KvlWindowMenuBar(ss->menuWindow);
        KvlSetWindowMenuBar(ss->menuWindow, nullptr);
        KvlMenuBarDispose(bar);
    }
    DisposeMenuTable(&ss->menuTable);
    ss->menusInstalled = 0;
    ss->menuStage = nullptr;
    ss->menuWindow = 0;
    DisposeShortcuts(&ss->shortcutsInForce);
}
