// Installed menus for scripts: the menus a movie installed in the player
// shell, their names and their items' names, check marks, enabled states
// and scripts, which `the name of menu m`, `the checkMark of menuItem i of
// menu m` and the rest read and set. Menus and items are named by number
// (from 1) or by name; without a menu bar the questions answer neutral values.
//
// Preference files for scripts: `setPref(name, text)` and `getPref(name)`
// read and write small text files in a folder of their own (the host's
// preference folder, else "Prefs" beside the player library). A name is
// made safe before it reaches the folder: path separators become '_', only
// the extensions .txt, .htm and .xml are taken, names the platform
// reserves and names too long for the folder are refused. In a safe-player
// session the bytes and files written are limited unless the user agrees.
#pragma once

#include <cstdint>
#include <string>

#include "parlo/engine/engine_state.h"

#include "snvapi.h"

// The folder, made when missing; false when it neither exists nor can be made.
bool PrefsFolder(ExecContext *context, FileSpec *out);
// The same folder for a player when no script asks (the access preferences
// keep their file there).
bool PlayerPrefsFolder(HostPlayer *player, FileSpec *out);
bool MediaFolder(ExecContext *context, FileSpec *out);
// Every ':', '\' and '/' becomes '_'.
void SanitizePrefFileName(std::string *name);
// The file a preference name stands for. False quietly when there is no
// folder; false with error 103 raised for a refused name.
bool PrefFileSpec(ExecContext *context, const std::string &name, FileSpec *out);

// The built-in bodies (arguments on the value stack, one result).
void BuiltinSetPref(ExecContext *context);
void BuiltinGetPref(ExecContext *context);

// The question asked before a safe-player movie stores more than its
// quota: 1 when the user said yes. Without a hook the question cannot be
// asked and the write is refused.
typedef int32_t (*PrefConsentProc)(void *arg, const char *text);
void SetPrefConsentHook(PrefConsentProc hook, void *arg);

// ---- installed menus -------------------------------------------------------------------
int32_t CountInstalledMenus(ExecContext *context);
int32_t IsValidMenuNumberForScript(ExecContext *context, int32_t n); // n or 0
int32_t FindMenuByName(ExecContext *context, const char *name);      // n or 0
int32_t CountMenuItems(ExecContext *context, int32_t menu);
int32_t FindMenuItemByName(ExecContext *context, int32_t menu, const char *name);   // i or 0
int32_t IsValidMenuItemForScript(ExecContext *context, int32_t menu, int32_t item); // i or 0
std::string GetMenuName(ExecContext *context, int32_t menu);
std::string GetMenuItemName(ExecContext *context, int32_t menu, int32_t item);
void SetMenuItemName(ExecContext *context, int32_t menu, int32_t item, const std::string &text);
void SetMenuName(ExecContext *context, int32_t menu, const std::string &text);
int32_t GetMenuItemEnabled(ExecContext *context, int32_t menu, int32_t item);
void SetMenuItemEnabled(ExecContext *context, int32_t menu, int32_t item, int32_t flag);
int32_t GetMenuItemCheckMark(ExecContext *context, int32_t menu, int32_t item);
void SetMenuItemCheckMark(ExecContext *context, int32_t menu, int32_t item, int32_t flag);
std::string GetMenuItemScript(ExecContext *context, int32_t menu, int32_t item);
void SetMenuItemScript(ExecContext *context, int32_t menu, int32_t item, const std::string &text);

// Serves the menu and menu-item classes of the compiled properties.
void InstallMenuServices(void);
