// The files snvplay writes: checked first, written beside, moved in at the end.
#include "host/player_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name a file is known by once its links and its folder's are followed.
std::string CanonicalName(const char *name) {
    KvlSaveTarget t{};
    KvlSaveTargetResolve(name, &t);
    if (t.path[0] == 0) return name != nullptr ? name : "";
    char folder[sizeof t.path], real[PATH_MAX];
    if (!KvlSaveTargetFolder(&t, folder, sizeof folder) || realpath(folder, real) == nullptr) return t.path;
    const char *slash = std::strrchr(t.path, '/');
    return std::string(real) + "/" + (slash != nullptr ? slash + 1 : t.path);
}

} // namespace

bool CheckWritableFile(const char *name, std::string *why) {
    KvlSaveTarget t{};
    if (KvlSaveTargetResolve(name, &t)) return true;
    *why = KvlSaveRefusalText(&t);
    return false;
}

bool SameFileName(const char *a, const char *b) {
    struct stat sa {
    }, sb{};
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return CanonicalName(a) == CanonicalName(b);
}

bool PendingFile::Begin(const char *name, std::string *why) {
    Abandon();
    if (!KvlSaveTargetResolve(name, &target_)) {
        *why = KvlSaveRefusalText(&target_);
        return false;
    }
    char folder[sizeof target_.path];
    if (!KvlSaveTargetFolder(&target_, folder, sizeof folder)) {
        *why = std::strerror(ENAMETOOLONG);
        return false;
    }
    std::string pattern = std::string(folder) + "/.snvplay-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    close(fd);
    // A new file gets the mode the user's mask gives, as one made by name would.
    mode_t mask = umask(0);
    umask(mask);
    chmod(pattern.c_str(), 0666 & ~mask);
    temp_ = pattern;
    return true;
}

bool PendingFile::Commit(std::string *why) {
    if (temp_.empty()) return false;
    int error = KvlSaveTargetCommit(&target_, temp_.c_str());
    if (error != 0) {
        *why = std::strerror(error);
        Abandon();
        return false;
    }
    temp_.clear();
    return true;
}

void PendingFile::Abandon() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
