// Locked state, visibility, volume space and folder removal over POSIX.
#include "platform/file_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/filespec.h"
#include "platform/stream.h"

// stat follows a symbolic link, so the answer is about the file it leads to. Only the owner's
// write bit counts: mode 0464 reads as locked although the group may write.
int32_t KvlFileLocked(const FileSpec *spec) {
    struct stat st;
    if (!KvlFileSpecValid(spec) || stat(spec->path, &st) != 0) return -1;
    return (st.st_mode & S_IWUSR) == 0 ? 1 : 0;
}

int32_t KvlFileSetLocked(const FileSpec *spec, bool locked) {
    struct stat st;
    if (!KvlFileSpecValid(spec)) return kKvlParamErr;
    if (stat(spec->path, &st) != 0) return KvlErrnoToCode(errno);
    mode_t mode = st.st_mode & 07777;
    // Locking 0664 gives 0444, and unlocking that gives 0644: the group's write permission does
    // not come back. The bits outside the write permissions pass through unchanged.
    mode = locked ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    return chmod(spec->path, mode) == 0 ? 0 : KvlErrnoToCode(errno);
}

bool KvlNameIsInvisible(const char *name) { return name != nullptr && name[0] == '.'; }

bool KvlVolumeSpace(const FileSpec *spec, int32_t *blockSize, int32_t *freeBlocks) {
    struct statvfs vfs;
    if (!KvlFileSpecValid(spec)) return false;
    // A file not made yet reads its folder's volume.
    FileSpec where = *spec;
    // Climbs a folder at a time while the path does not exist: /a/b/new.txt, then /a/b, then /a.
    // Any error but ENOENT ends the search.
    while (statvfs(where.path, &vfs) != 0) {
        if (errno != ENOENT || !KvlFileSpecFolderOf(&where) || !KvlFileSpecValid(&where)) return false;
    }
    const uint64_t limit = INT32_MAX;
    *blockSize = static_cast<int32_t>(std::min<uint64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize, limit));
    *freeBlocks = static_cast<int32_t>(std::min<uint64_t>(vfs.f_bavail, limit));
    return true;
}

int32_t KvlFolderDelete(const FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return kKvlParamErr;
    // rmdir refuses a folder that still has entries, so no contents can be lost here.
    return rmdir(spec->path) == 0 ? 0 : KvlErrnoToCode(errno);
}

bool KvlTempFolder(FileSpec *out) {
    const char *dir = std::getenv("TMPDIR");
    // A relative TMPDIR would depend on the current folder, so only an absolute one is taken.
    if (dir == nullptr || dir[0] != '/') dir = "/tmp";
    return KvlFileSpecSet(out, SNV_LOCATION_LOCAL, dir);
}
