// The file a save writes: links followed, non-files refused, mode and owner kept.
#include "platform/save_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40; // as the system's own path walk allows

bool Refuse(KvlSaveTarget *t, int refusal, int error = 0) {
    t->refusal = refusal;
    t->sysErrno = error;
    return false;
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool KvlSaveTargetResolve(const char *name, KvlSaveTarget *t) {
    *t = KvlSaveTarget{};
    if (name == nullptr || name[0] == 0) return Refuse(t, kKvlSaveNoName);
    std::string path = name;
    struct stat st {};
    for (int hops = 0;; ++hops) {
        if (lstat(path.c_str(), &st) != 0) {
            // Nothing there yet: the save makes the file, where a dangling link points too.
            if (errno != ENOENT) return Refuse(t, kKvlSaveSystem, errno);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            t->exists = true;
            break;
        }
        if (hops == kMaxLinks) return Refuse(t, kKvlSaveSystem, ELOOP);
        char link[4096];
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) return Refuse(t, kKvlSaveSystem, errno);
        if (n == 0) return Refuse(t, kKvlSaveSystem, ENOENT);
        link[n] = 0;
        path = link[0] == '/' ? std::string(link) : FolderOf(path) + "/" + link;
    }
    if (path.size() >= sizeof t->path) return Refuse(t, kKvlSaveNoName);
    std::memcpy(t->path, path.c_str(), path.size() + 1);
    if (!t->exists) return true;
    t->mode = st.st_mode;
    t->uid = st.st_uid;
    t->gid = st.st_gid;
    t->links = st.st_nlink;
    if (S_ISDIR(st.st_mode)) return Refuse(t, kKvlSaveFolder);
    if (!S_ISREG(st.st_mode)) return Refuse(t, kKvlSaveNotRegular);
    if (st.st_nlink > 1) return Refuse(t, kKvlSaveLinked);
    return true;
}

const char *KvlSaveRefusalText(const KvlSaveTarget *t) {
    switch (t->refusal) {
    case kKvlSaveOk: return "can be written";
    case kKvlSaveFolder: return "is a folder";
    case kKvlSaveNotRegular:
        if (S_ISCHR(t->mode) || S_ISBLK(t->mode)) return "is a device, not a regular file";
        if (S_ISFIFO(t->mode)) return "is a FIFO, not a regular file";
        if (S_ISSOCK(t->mode)) return "is a socket, not a regular file";
        return "is not a regular file";
    case kKvlSaveLinked: return "has other hard links, which a new file would leave on the old one: it is not replaced";
    case kKvlSaveNoName: return "is no name a file can have";
    default: return std::strerror(t->sysErrno != 0 ? t->sysErrno : EIO);
    }
}

bool KvlSaveTargetFolder(const KvlSaveTarget *t, char *out, size_t size) {
    std::string folder = FolderOf(t->path);
    if (folder.size() >= size) return false;
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

int KvlSaveTargetCommit(const KvlSaveTarget *t, const char *temp) {
    if (t->refusal != kKvlSaveOk || temp == nullptr) return EINVAL;
    if (t->exists) {
        // The owner first: changing it may clear the set-id bits, which the mode then restores.
        // A process that may not give the file away keeps its own user; the group is tried alone.
        bool owned = chown(temp, t->uid, t->gid) == 0;
        if (!owned) owned = chown(temp, static_cast<uid_t>(-1), t->gid) == 0;
        (void)owned;
        if (chmod(temp, t->mode & 07777) != 0) return errno;
    }
    return std::rename(temp, t->path) == 0 ? 0 : errno;
}
