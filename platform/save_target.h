// The file a save writes, and how its new bytes take the old file's place.
// A save writes a file of its own beside the target and moves it over the
// target once it is whole. Before that the name is followed through its
// symbolic links to the file they lead to (the link stays a link), and a
// name that leads to anything but a regular file (a folder, a device, a
// FIFO, a socket) is refused, as is a file with more than one name: a new
// file moved over one name would leave the others on the old bytes. The new
// file gets the old one's permission bits, and its owner where this process
// may give it.
//
// The unit uses nothing but the system's calls, so that the player links it
// too for the files it writes itself.
#pragma once

#include <cstddef>
#include <sys/types.h>

enum KvlSaveRefusal {
    kKvlSaveOk = 0,
    kKvlSaveFolder,     // the name is a folder
    kKvlSaveNotRegular, // a device, a FIFO, a socket
    kKvlSaveLinked,     // a regular file with other hard links
    kKvlSaveNoName,     // an empty name, or one that does not fit
    kKvlSaveSystem,     // the system refused to say (errno in sysErrno)
};

struct KvlSaveTarget {
    char path[4096]; // the file written: the name with its links followed
    bool exists;     // a file is there now (its mode, owner, links below)
    mode_t mode;
    uid_t uid;
    gid_t gid;
    nlink_t links;
    int refusal; // KvlSaveRefusal
    int sysErrno;
};

// Follows NAME to the file a save writes and says whether it may be written.
// True when it may; otherwise target->refusal says why.
bool KvlSaveTargetResolve(const char *name, KvlSaveTarget *target);

// Why a resolved target was refused, in words ("is a folder", ...).
const char *KvlSaveRefusalText(const KvlSaveTarget *target);

// The folder of the target (where the new file is written first), in out.
bool KvlSaveTargetFolder(const KvlSaveTarget *target, char *out, size_t size);

// Moves the finished file TEMP (in the target's folder) over the target,
// giving it the old file's mode and owner first. 0, or the errno of the
// failure (TEMP is left for the caller to remove).
int KvlSaveTargetCommit(const KvlSaveTarget *target, const char *temp);
