/*
 * Backs the script commands that store and read small text files in a preferences folder, and the
 * script properties of installed menus and their items. A preference call reads its arguments,
 * turns the given name into a file inside the folder, and for a write settles the storage quota
 * kept on the script session before it touches the disk. Menu access enters through two accessors
 * that InstallMenuServices registers; they turn a name or number into a position counted from 1,
 * then call the get and set functions. Those functions test whether menus are available before
 * they use the session's menu table, because the lookup helpers do not test it themselves. A
 * failed call raises an error on the context or quietly gives a neutral answer, depending on the
 * cause.
 */
#include "parlo/player/menus_prefs.h"

#include <cstring>
#include <vector>

#include "core/base/engine.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/user_menus.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/value.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/menus.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kErrorOutOfMemory = kRuntimeErrorOutOfMemory;
constexpr int32_t kErrorStringMemory = kRuntimeErrorOutOfMemoryForString;
constexpr int32_t kErrorStringExpected = kRuntimeErrorStringExpected;
constexpr int32_t kErrorTwoParameters = kRuntimeErrorTwoParametersExpected;
constexpr int32_t kErrorPrefExtension = kRuntimeErrorIncorrectPreferenceFileExtension;

// The quota has two tiers, and the restricted one is ten times as large in both bytes and files.
// BuiltinSetPref picks the tier from the session's PS_RESTRICTED word, and applies either one only
// when PS_SAFE_PLAYER is set.
constexpr int64_t kQuotaBytes = 65536, kQuotaBytesRestricted = 655360;
constexpr int32_t kQuotaFiles = 20, kQuotaFilesRestricted = 200;

const char kConsentText[] =
    "The Lumetra movie would like to store information on your hard disk. This information may be "
    "needed for the movie to operate correctly.";

// One hook serves the whole process, not one per movie. While it is null, a write that needs
// consent is refused.
PrefConsentProc g_consent = nullptr;
void *g_consentArg = nullptr;

StageContext *StageOf(ExecContext *context) { return StageOfContext(context); }

// The session word holds the player's pointer as a plain integer, hence the cast. Null without a
// session, and the folder lookup receives that null as it stands.
HostPlayer *PlayerOf(ExecContext *context) {
    PlaybackSession *ps = SessionOfContext(context);
    return ps != nullptr ? reinterpret_cast<HostPlayer *>(ps->word[PS_PLAYER]) : nullptr;
}

// The host's folder, else the named folder beside the library; made when missing.
bool FolderFor(HostPlayer *player, int32_t hook, const char *fallback, FileSpec *out) {
    std::memset(out, 0, sizeof *out);
    // A provider that answers 0 or gives an invalid spec ends the lookup: the folder beside the
    // library is the fallback for a missing provider, not for a failed one.
    if (auto provider = HostProc<HostDownloadFolderProc>(player, hook)) {
        if (provider(out) == 0 || !KvlFileSpecValid(out)) return false;
    } else if (!KvlLibraryFolder(out) || !KvlFileSpecAppendName(out, fallback)) {
        return false;
    }
    // Creation returns 0 for success, and the folder is then looked for again, so true means it is
    // there now.
    return KvlFolderExists(out) || (KvlFolderCreate(out) == 0 && KvlFolderExists(out));
}

// Device names some platforms give a meaning of their own whatever the folder.
bool ReservedDeviceName(const std::string &base) {
    // Names are compared whole and without regard to case, so "con" matches but "console" does
    // not.
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (KvlCompareNoCaseC(base.c_str(), d) == 0) return true;
    // The numbered devices are exactly three letters and one digit: "com1" and "LPT9" match, while
    // "COM10" has five characters and does not.
    if (base.size() == 4 &&
        (KvlCompareNoCase(base.data(), 3, "COM", 3) == 0 || KvlCompareNoCase(base.data(), 3, "LPT", 3) == 0) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

// Fetches argument n as text, counting from 1. False means an error has been raised, with the
// offending value attached when there was one, so callers just return.
bool StringArg(ExecContext *context, int32_t n, std::string *out) {
    ScriptValue *arg = BuiltinArg(&context->values, n);
    if (arg == nullptr || !ValueIsString(arg->type)) {
        if (arg != nullptr) RaiseErrorWithValue(&context->values, kErrorStringExpected, arg->type, arg->data);
        else RaiseError(&context->values, kErrorStringExpected);
        return false;
    }
    // Lock and unlock both work on this local copy of the value record, and the text is copied out
    // between them, so nothing points into the string after the unlock.
    ScriptValue copy = *arg;
    size_t count = 0;
    const char *chars = StringValueLock(&copy, &count);
    out->assign(chars != nullptr ? chars : "", count);
    StringValueUnlock(&copy);
    // The name is read as a C text: it ends at its first NUL.
    return true;
}

// -1 stands for no file, which keeps an absent file apart from an empty one of size 0.
int64_t FileSizeOf(const FileSpec *spec) { return KvlFileExists(spec) ? KvlFileSize(spec) : -1; }

// Ends a built-in with no result value. The exits of the two preference built-ins go through this
// or through ReturnFromBuiltin with a value.
void Return(ExecContext *context) { ReturnFromBuiltin(&context->values, nullptr); }

} // namespace

void SetPrefConsentHook(PrefConsentProc hook, void *arg) {
    g_consent = hook;
    g_consentArg = arg;
}

bool PlayerPrefsFolder(HostPlayer *player, FileSpec *out) { return FolderFor(player, HR_PREFS_FOLDER, "Prefs", out); }
bool PrefsFolder(ExecContext *context, FileSpec *out) { return PlayerPrefsFolder(PlayerOf(context), out); }
bool MediaFolder(ExecContext *context, FileSpec *out) {
    return FolderFor(PlayerOf(context), HR_MEDIA_FOLDER, "sklMedia", out);
}

// Path separators and the drive colon become underscores, so the name stays a single file name:
// "a/b" turns into "a_b".
void SanitizePrefFileName(std::string *name) {
    for (char &c : *name)
        if (c == ':' || c == '\\' || c == '/') c = '_';
}

// Builds the full file spec for a script's name; out is meaningful only when this returns true.
// False comes with an error for a bad name but without one when there is no folder.
bool PrefFileSpec(ExecContext *context, const std::string &given, FileSpec *out) {
    FileSpec folder;
    if (!PrefsFolder(context, &folder)) return false;
    std::string name(given.c_str()); // up to the first NUL
    SanitizePrefFileName(&name);
    // The first dot starts the extension, so all that follows it must match. "notes" becomes
    // "notes.txt" and "notes.XML" passes, but "a.b.txt" has the extension ".b.txt" and is refused.
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        name += ".txt";
    } else {
        const std::string extension = name.substr(dot);
        if (KvlCompareNoCaseC(extension.c_str(), ".txt") != 0 && KvlCompareNoCaseC(extension.c_str(), ".htm") != 0 &&
            KvlCompareNoCaseC(extension.c_str(), ".xml") != 0) {
            RaiseError(&context->values, kErrorPrefExtension);
            return false;
        }
    }
    // A name with nothing before its extension, one of the reserved device
    // names, or one the folder cannot take is refused like a bad extension.
    const std::string base = name.substr(0, name.find('.'));
    *out = folder;
    // The device check sees the name without its extension, so "nul.txt" is refused as "nul" would
    // be. ".txt" alone leaves an empty base.
    if (base.empty() || ReservedDeviceName(base) || !KvlFileSpecAppendName(out, name.c_str()) || name.size() > 255) {
        RaiseError(&context->values, kErrorPrefExtension);
        return false;
    }
    return true;
}

// Writes the second argument to the file named by the first, replacing what was there; an empty
// text deletes the file instead. The order matters: name, probe, quota, then disk, so a refusal at
// an earlier step leaves both the counters and the file as they were.
void BuiltinSetPref(ExecContext *context) {
    ValueContext *v = &context->values;
    if (BuiltinArgCount(v) != 2) {
        RaiseError(v, kErrorTwoParameters);
        return Return(context);
    }
    std::string name, text;
    if (!StringArg(context, 1, &name) || !StringArg(context, 2, &text)) return Return(context);
    FileSpec spec;
    if (!PrefFileSpec(context, name, &spec)) return Return(context);
    const int64_t length = static_cast<int64_t>(text.size());
    const int64_t oldSize = FileSizeOf(&spec);
    const bool exists = oldSize >= 0;
    if (exists) {
        // An existing file that cannot be opened is left alone.
        int32_t error = 0;
        // Opening for reading changes nothing in the file. The call ends here without an error,
        // before the quota is touched.
        KvlStream *probe = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
        if (probe == nullptr) return Return(context);
        KvlStreamClose(probe);
    }
    PlaybackSession *ps = SessionOfContext(context);
    StageContext *stage = StageOf(context);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ps != nullptr && ss != nullptr && ps->word[PS_SAFE_PLAYER] != 0) {
        const bool restricted = ps->word[PS_RESTRICTED] != 0;
        const int64_t byteLimit = restricted ? kQuotaBytesRestricted : kQuotaBytes;
        const int32_t fileLimit = restricted ? kQuotaFilesRestricted : kQuotaFiles;
        // The running total swaps the old size for the new one. With 65000 bytes counted, a
        // 1000-byte text over a 400-byte file gives 65600, which is past 65536 and needs consent.
        const int64_t bytes = ss->prefBytes + length - (exists ? oldSize : 0);
        int32_t files = ss->prefFiles;
        // The file count moves only when a file appears or disappears. Rewriting an existing file
        // leaves it alone, as does an empty text for a file that does not exist.
        if (!exists && length > 0) ++files;
        if (exists && length == 0) --files;
        // A write that does not enlarge its file passes even above the limit, so a movie over
        // quota can still shrink or delete its files without a question.
        const bool grows = length > (exists ? oldSize : 0);
        if ((bytes > byteLimit || files > fileLimit) && grows && !ss->prefConsent) {
            // Only an answer of yes lets it through: no hook, no question.
            if (g_consent == nullptr || g_consent(g_consentArg, kConsentText) != 1) return Return(context);
            // Consent is kept on the script session, so later writes there are not asked about
            // again, whatever their size.
            ss->prefConsent = 1;
        }
        // Deleting a file that was never counted can push a total below zero: with 0 bytes
        // counted, removing a 500-byte file gives -500, stored as 0.
        ss->prefBytes = bytes < 0 ? 0 : bytes;
        ss->prefFiles = files < 0 ? 0 : files;
    }
    // Empty text for a missing file is a successful no-op.
    if (length == 0) {
        if (exists && KvlFileDelete(&spec) != 0) RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    int32_t error = 0;
    KvlStream *out = KvlStreamOnFile(&spec, kKvlStreamWrite, &error);
    if (out == nullptr) {
        RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    const int32_t written = KvlStreamWrite(out, text.data(), text.size());
    // The stream is closed even after a failed write, and the close result counts too, so a
    // failure reported at either step raises the error.
    const int32_t closed = KvlStreamClose(out);
    if (written != 0 || closed != 0) RaiseError(v, kErrorPrefExtension);
    Return(context);
}

// Returns the file's contents as a string, or void when the file or the folder is not there. A bad
// name also returns void, but with the error PrefFileSpec raised.
void BuiltinGetPref(ExecContext *context) {
    ValueContext *v = &context->values;
    if (BuiltinArgCount(v) != 1) {
        RaiseError(v, kErrorTwoParameters);
        return Return(context);
    }
    std::string name;
    if (!StringArg(context, 1, &name)) return Return(context);
    FileSpec spec;
    if (!PrefFileSpec(context, name, &spec) || !KvlFileExists(&spec)) {
        ScriptValue none = VoidValue();
        return ReturnFromBuiltin(v, &none);
    }
    int32_t error = 0;
    KvlStream *in = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (in == nullptr) {
        RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    const uint64_t size = KvlStreamSize(in);
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly the limit is refused as well.
    if (size >= StringLengthLimit()) {
        KvlStreamClose(in);
        RaiseError(v, kErrorStringMemory);
        return Return(context);
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    // An empty file skips the read and counts as success, giving a string of length 0 rather than
    // void.
    const int32_t read = bytes.empty() ? 0 : KvlStreamRead(in, bytes.data(), bytes.size());
    KvlStreamClose(in);
    if (read != 0) {
        RaiseError(v, kErrorOutOfMemory);
        return Return(context);
    }
    ScriptValue result;
    if (!MakeStringValue(v, bytes.data(), bytes.size(), &result)) {
        RaiseError(v, kErrorStringMemory);
        return Return(context);
    }
    ReturnFromBuiltin(v, &result);
}

// ---- installed menus -------------------------------------------------------------------

namespace {

ScriptSession *ScriptsOf(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    return stage != nullptr ? stage->scriptSession : nullptr;
}

// True without a script session or when the session's menus cannot be used. Callers of MenuOf and
// ItemMenu must test this first, since those pass the session on unchecked.
bool Unavailable(ExecContext *context) {
    ScriptSession *ss = ScriptsOf(context);
    return ss == nullptr || MenusUnavailable(ss) != 0;
}

KvlMenu *MenuOf(ExecContext *context, int32_t n, int32_t *items = nullptr) {
    int32_t count = 0;
    KvlMenu *menu = GetInstalledMenu(ScriptsOf(context), n, &count);
    if (items != nullptr) *items = count;
    return menu;
}

// The menu, provided item lies within 1 to its item count, else null. Item 0, the "not found"
// answer of the lookups, therefore gives null here.
KvlMenu *ItemMenu(ExecContext *context, int32_t menu, int32_t item) {
    int32_t count = 0;
    KvlMenu *m = MenuOf(context, menu, &count);
    return m != nullptr && item >= 1 && item <= count ? m : nullptr;
}

// Strips spaces at both ends but not tabs or other white space; a text of spaces alone becomes
// empty.
std::string Trimmed(const std::string &text) {
    size_t a = 0, b = text.size();
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    return text.substr(a, b - a);
}

// The value must already be known to be a string: there is no type test here, and callers do it
// before the call.
std::string TextOf(ExecContext *context, const ScriptValue *value) {
    ScriptValue copy = *value;
    size_t n = 0;
    const char *chars = StringValueLock(&copy, &n);
    std::string text(chars != nullptr ? chars : "", n);
    StringValueUnlock(&copy);
    (void)context;
    return text;
}

// A menu named by number or name; 0 when there is none.
int32_t MenuNumberOf(ExecContext *context, const ScriptValue *value) {
    if (ValueIsString(value->type)) return FindMenuByName(context, TextOf(context, value).c_str());
    int32_t n = 0;
    // A value that does not convert gives 0, the same as a menu that does not exist. The accessors
    // tell the two apart by the context's error state.
    if (!ValueToIntegerChecked(&context->values, value, &n)) return 0;
    return IsValidMenuNumberForScript(context, n);
}

int32_t ItemNumberOf(ExecContext *context, int32_t menu, const ScriptValue *value) {
    if (ValueIsString(value->type)) return FindMenuItemByName(context, menu, TextOf(context, value).c_str());
    int32_t n = 0;
    if (!ValueToIntegerChecked(&context->values, value, &n)) return 0;
    return IsValidMenuItemForScript(context, menu, n);
}

// Stores text as the property's value, or raises the string memory error when no string can be
// made.
bool Give(ExecContext *context, const std::string &text, ScriptValue *out) {
    if (MakeStringValue(&context->values, text.data(), text.size(), out)) return true;
    RaiseError(&context->values, kErrorStringMemory);
    return false;
}

// Property 1 is the menu's name, which can be read and set; property 2 is its item count, where a
// set is ignored. Other numbers leave the value untouched.
void MenuAccessor(ExecContext *context, ThePropertyAccess *access) {
    if (access->operandCount < 1) return;
    const int32_t menu = MenuNumberOf(context, access->operands[0]);
    if (context->values.state == kStateError) return;
    if (access->number == 1) {
        if (!access->isSet) {
            Give(context, GetMenuName(context, menu), access->value);
            return;
        }
        if (!ValueIsString(access->value->type)) {
            RaiseErrorWithValue(&context->values, kErrorStringExpected, access->value->type, access->value->data);
            return;
        }
        SetMenuName(context, menu, TextOf(context, access->value));
        return;
    }
    if (access->number == 2 && !access->isSet) *access->value = IntegerValue(CountMenuItems(context, menu));
}

// Operand 0 is the item and operand 1 its menu. The menu is resolved first because an item name is
// searched for within that menu.
void MenuItemAccessor(ExecContext *context, ThePropertyAccess *access) {
    if (access->operandCount < 2) return;
    const int32_t menu = MenuNumberOf(context, access->operands[1]);
    if (context->values.state == kStateError) return;
    const int32_t item = ItemNumberOf(context, menu, access->operands[0]);
    // Without this test a failed conversion would go on as item 0, and a read would replace the
    // value with an empty answer.
    if (context->values.state == kStateError) return;
    ScriptValue *value = access->value;
    int32_t flag = 0;
    switch (access->number) {
    case 1:
        if (!access->isSet) {
            Give(context, GetMenuItemName(context, menu, item), value);
            return;
        }
        if (!ValueIsString(value->type)) {
            RaiseErrorWithValue(&context->values, kErrorStringExpected, value->type, value->data);
            return;
        }
        SetMenuItemName(context, menu, item, TextOf(context, value));
        return;
    // The check mark (2) and the enabled state (3) share one path. Reads give 1 or 0, and on a set
    // a nonzero integer such as -1 counts as on.
    case 2:
    case 3:
        if (!access->isSet) {
            *value = IntegerValue(access->number == 2 ? GetMenuItemCheckMark(context, menu, item)
                                                      : GetMenuItemEnabled(context, menu, item));
            return;
        }
        if (!ValueToIntegerChecked(&context->values, value, &flag)) return;
        if (access->number == 2) SetMenuItemCheckMark(context, menu, item, flag != 0);
        else SetMenuItemEnabled(context, menu, item, flag != 0);
        return;
    case 4:
        if (!access->isSet) {
            Give(context, GetMenuItemScript(context, menu, item), value);
            return;
        }
        if (!ValueIsString(value->type)) {
            RaiseErrorWithValue(&context->values, kErrorStringExpected, value->type, value->data);
            return;
        }
        SetMenuItemScript(context, menu, item, TextOf(context, value));
        return;
    default: return;
    }
}

} // namespace

// Answers 1 when menus are unavailable, but 0 when they are available and no table is installed.
int32_t CountInstalledMenus(ExecContext *context) {
    if (Unavailable(context)) return 1;
    ScriptSession *ss = ScriptsOf(context);
    if (ss->menuTable == nullptr) return 0;
    // The table's first word holds the number of menus.
    return static_cast<int32_t>(static_cast<SnvWord *>(KvlHandleData(ss->menuTable))[0]);
}

// Returns n itself when valid and 0 when not, so the result serves as both test and number. With
// menus unavailable n comes back unchecked.
int32_t IsValidMenuNumberForScript(ExecContext *context, int32_t n) {
    if (Unavailable(context)) return n;
    return n >= 1 && n <= CountInstalledMenus(context) ? n : 0;
}

// The lowest-numbered menu wins when titles repeat. Titles are cut to 256 characters before the
// comparison, as GetMenuName cuts them, so a name read there finds its menu again. Case is
// ignored.
int32_t FindMenuByName(ExecContext *context, const char *name) {
    if (Unavailable(context)) return 1;
    for (int32_t n = 1; n <= CountInstalledMenus(context); ++n)
        if (KvlMenu *menu = MenuOf(context, n))
            if (KvlCompareNoCaseC(std::string(KvlMenuTitle(menu)).substr(0, 256).c_str(), name) == 0) return n;
    return 0;
}

int32_t CountMenuItems(ExecContext *context, int32_t menu) {
    if (Unavailable(context)) return 1;
    int32_t count = 0;
    return MenuOf(context, menu, &count) != nullptr ? count : 0;
}

// Both sides are trimmed, so " Open " finds "Open". The first match wins among items with equal
// text.
int32_t FindMenuItemByName(ExecContext *context, int32_t menu, const char *name) {
    if (Unavailable(context)) return 1;
    const std::string wanted = Trimmed(name);
    int32_t count = 0;
    KvlMenu *m = MenuOf(context, menu, &count);
    for (int32_t i = 1; m != nullptr && i <= count; ++i)
        if (KvlCompareNoCaseC(Trimmed(KvlMenuItem(m, i).text).c_str(), wanted.c_str()) == 0) return i;
    return 0;
}

int32_t IsValidMenuItemForScript(ExecContext *context, int32_t menu, int32_t item) {
    if (Unavailable(context)) return item;
    return ItemMenu(context, menu, item) != nullptr ? item : 0;
}

std::string GetMenuName(ExecContext *context, int32_t menu) {
    if (Unavailable(context)) return "";
    KvlMenu *m = MenuOf(context, menu);
    return m != nullptr ? std::string(KvlMenuTitle(m)).substr(0, 256) : "";
}

std::string GetMenuItemName(ExecContext *context, int32_t menu, int32_t item) {
    if (Unavailable(context)) return "";
    KvlMenu *m = ItemMenu(context, menu, item);
    return m != nullptr ? KvlMenuItem(m, item).text.substr(0, 261) : "";
}

// The item keeps the style its record gives it; a text past 261
// characters is cut there, as a read would cut it.
void SetMenuItemName(ExecContext *context, int32_t menu, int32_t item, const std::string &text) {
    KvlMenu *m = Unavailable(context) ? nullptr : ItemMenu(context, menu, item);
    if (m != nullptr) KvlMenuSetItemText(m, item, text.substr(0, 261).c_str(), KvlMenuItem(m, item).style);
}

// A title is cut at 255 characters, and it also ends at an embedded NUL because it is passed on as
// C text.
void SetMenuName(ExecContext *context, int32_t menu, const std::string &text) {
    KvlMenu *m = Unavailable(context) ? nullptr : MenuOf(context, menu);
    if (m != nullptr) KvlMenuSetTitle(m, text.substr(0, 255).c_str());
}

// 0 covers a disabled item as well as a missing one, so this cannot be used to test whether an
// item exists.
int32_t GetMenuItemEnabled(ExecContext *context, int32_t menu, int32_t item) {
    KvlMenu *m = Unavailable(context) ? nullptr : ItemMenu(context, menu, item);
    return m != nullptr && KvlMenuItem(m, item).enabled ? 1 : 0;
}

void SetMenuItemEnabled(ExecContext *context, int32_t menu, int32_t item, int32_t flag) {
    if (KvlMenu *m = Unavailable(context) ? nullptr : ItemMenu(context, menu, item))
        KvlMenuSetItemEnabled(m, item, flag != 0);
}

int32_t GetMenuItemCheckMark(ExecContext *context, int32_t menu, int32_t item) {
    KvlMenu *m = Unavailable(context) ? nullptr : ItemMenu(context, menu, item);
    return m != nullptr && KvlMenuItem(m, item).checked ? 1 : 0;
}

void SetMenuItemCheckMark(ExecContext *context, int32_t menu, int32_t item, int32_t flag) {
    if (KvlMenu *m = Unavailable(context) ? nullptr : ItemMenu(context, menu, item))
        KvlMenuSetItemChecked(m, item, flag != 0);
}

// Scripts sit in an array of handles per menu, indexed from 0 while items count from 1, so item 1
// uses slot 0. A null slot means no script and reads as empty text.
std::string GetMenuItemScript(ExecContext *context, int32_t menu, int32_t item) {
    if (Unavailable(context) || ItemMenu(context, menu, item) == nullptr) return "";
    KvlHandle *scripts = GetMenuItemScripts(KvlHandleData(ScriptsOf(context)->menuTable), menu);
    KvlHandle h = scripts != nullptr ? scripts[item - 1] : nullptr;
    if (h == nullptr) return "";
    // The length comes from the handle's size, not from a terminator. Trailing NULs are then
    // dropped, while one inside the text stays.
    std::string text(static_cast<const char *>(KvlHandleData(h)), KvlGetHandleSize(h));
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// Replaces the item's script with a copy of text. Nothing is reported when menus, the item, the
// script array or memory is missing; the old script then stays.
void SetMenuItemScript(ExecContext *context, int32_t menu, int32_t item, const std::string &text) {
    if (Unavailable(context) || ItemMenu(context, menu, item) == nullptr) return;
    KvlHandle *scripts = GetMenuItemScripts(KvlHandleData(ScriptsOf(context)->menuTable), menu);
    if (scripts == nullptr) return;
    // The new handle is made and filled before the old one is disposed of, so a failed allocation
    // cannot lose the existing script. The table slot then holds the new handle, which the next
    // set disposes of.
    KvlHandle copy = KvlNewHandle(text.size());
    if (copy == nullptr) return;
    if (!text.empty()) std::memcpy(KvlHandleData(copy), text.data(), text.size());
    if (scripts[item - 1] != nullptr) KvlDisposeHandle(scripts[item - 1]);
    scripts[item - 1] = copy;
}

// Script access to menu and menu item properties reaches the accessors above through these two
// registrations, so this has to run before a script uses them.
void InstallMenuServices(void) {
    SetThePropertyClass(kPropClassMenu, MenuAccessor);
    SetThePropertyClass(kPropClassMenuItem, MenuItemAccessor);
}
