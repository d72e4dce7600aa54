// The font lookups of earlier runs, kept in a file between runs so that a
// run whose fonts were all looked up before never loads the system's font
// configuration (its parse is most of a text movie's start-up).
//
// The file records the answers (whether a family exists; which file and
// face index a family, size and face resolve to) and a stamp of everything
// those answers rest on: each configuration file and its folder, each font
// folder, and the user's own configuration and font places whether they
// exist or not. A stamp that no longer matches (a font added or removed, a
// configuration edited) makes the whole file stale: it is rebuilt from the
// configuration on the next lookup.
//
// The file is SNV_FONT_CACHE when that is set (empty: no file at all), else
// $XDG_CACHE_HOME/scenova/font-lookups, else ~/.cache/scenova/font-lookups.
// It is read as untrusted input: a line that does not parse makes it stale.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KvlFontStamp {
    std::string path;
    bool present = false;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    bool operator==(const KvlFontStamp &) const = default;
};

struct KvlFontMatch {
    bool found = false;
    int32_t index = 0;
    std::string file;
    bool operator==(const KvlFontMatch &) const = default;
};

struct KvlFontLookups {
    std::vector<KvlFontStamp> stamps;
    std::map<std::string, bool> families;        // by family name
    std::map<std::string, KvlFontMatch> matches; // by KvlFontMatchKey
};

// The key of a match: the size, the face bits that choose a file (bold,
// italic) and the family name.
std::string KvlFontMatchKey(const char *family, int32_t size, int32_t face);

// What a path is now.
KvlFontStamp KvlFontStampOf(const std::string &path);
// True when every stamp matches its path as it is now (and there is one).
bool KvlFontStampsCurrent(const std::vector<KvlFontStamp> &stamps);

// The file's text; false (and out emptied) when it is not a file of this form.
bool KvlFontLookupsParse(const std::string &text, KvlFontLookups *out);
// Names or files with a tab or a line break in them are left out: they could
// not be read back.
std::string KvlFontLookupsFormat(const KvlFontLookups &lookups);

// Where the file is; "" for none.
std::string KvlFontLookupsPath();
// Reads the file: false when it is missing, unreadable or not of this form.
bool KvlFontLookupsRead(const std::string &path, KvlFontLookups *out);
// Writes the file whole, through a new file renamed over it, making its
// folder when missing; false when it could not be written (nothing else
// depends on it).
bool KvlFontLookupsWrite(const std::string &path, const KvlFontLookups &lookups);
