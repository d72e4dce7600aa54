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
