// The files snvplay writes itself or has the engine write for it (--save-as,
// --wav): checked before the run, so that a name that may not be written is
// one line and nothing else happens, and the WAV written beside its name and
// moved over it at the end, so that a run that fails leaves the old file.
#pragma once

#include <string>

#include "platform/save_target.h"

// True when NAME may be written by a save (a regular file with one name, or
// none yet; links followed); otherwise *why says why ("is a folder", ...).
bool CheckWritableFile(const char *name, std::string *why);

// True when the two names lead to the same file, whether or not it exists.
bool SameFileName(const char *a, const char *b);

// A file written under a name of its own beside NAME and moved over NAME by
// Commit; dropped (and the old file left) by Abandon or when it goes unmade.
class PendingFile {
public:
    ~PendingFile() { Abandon(); }
    // Reserves the name beside NAME's file; false with *why when NAME may not be written.
    bool Begin(const char *name, std::string *why);
    const char *TempPath() const { return temp_.c_str(); }
    // Moves the written file over NAME; false with *why.
    bool Commit(std::string *why);
    void Abandon();

private:
    KvlSaveTarget target_{};
    std::string temp_;
};
