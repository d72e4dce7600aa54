// Text at the player's edge. The engine works in the platform character set,
// code page 1252; a terminal and the files a user writes are usually UTF-8.
// When the locale says so, the player converts what it reads (script files,
// --eval texts, standard input) to the platform set and what it prints back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class HostCharset {
    kNative, // bytes pass unchanged
    kUtf8,   // converted to and from UTF-8
};

// The character set the locale names (LC_ALL, LC_CTYPE, LANG): UTF-8 when its
// code set is UTF-8, otherwise native. The process's own locale is left as the
// C locale, so that the engine's character tests do not change with it.
HostCharset CharsetFromLocale();

// "native" or "utf-8" (also "utf8", any case); false for any other name.
bool CharsetFromName(std::string_view name, HostCharset *charset);

// UTF-8 to code page 1252. On a byte sequence that is not UTF-8, or a
// character the code page has no place for, answers false with *why saying
// which (e.g. "U+4E2D has no place in code page 1252") and *line the 1-based
// line of the input that holds it.
bool Utf8ToPlatform(std::string_view in, std::string *out, std::string *why, size_t *line);

// Code page 1252 to UTF-8; every byte has a character.
std::string PlatformToUtf8(std::string_view in);

// Text read by the player, in the platform set (native: unchanged).
bool InwardText(std::string_view in, HostCharset charset, std::string *out, std::string *why, size_t *line);
// Text the player prints, from the platform set (native: unchanged).
std::string OutwardText(std::string_view in, HostCharset charset);

// Reads a script file: it must be a readable regular file. When the charset
// was only taken from the locale (fromLocale), a UTF-8 byte-order mark at the
// start says the file is UTF-8 whatever the locale: the mark is dropped and the
// rest converted. A charset the user chose holds for every file. On failure
// *why says what went wrong, with "FILE:LINE: " before a conversion error.
bool ReadScriptFile(const char *path, HostCharset charset, bool fromLocale, std::string *text, std::string *why);
