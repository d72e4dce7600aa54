// File specifications over POSIX paths.
#include "platform/filespec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/save_target.h"
#include "platform/stream.h"

namespace {

// Returns the full array size when there is no terminator; KvlFileSpecValid relies on that value
// to refuse such a record.
size_t PathLength(const FileSpec *spec) {
    const void *nul = std::memchr(spec->path, 0, sizeof spec->path);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - spec->path) : sizeof spec->path;
}

// Made on first use and never freed, so it can still be reached while other static objects are
// being destroyed. Keys are path texts, exactly as spelled.
std::map<std::string, std::pair<uint32_t, uint32_t>> &TypeTable() {
    static auto *table = new std::map<std::string, std::pair<uint32_t, uint32_t>>();
    return *table;
}

} // namespace

// The other functions call this before they hand spec->path to C string or system calls, which
// would run past the array if the terminator were missing.
bool KvlFileSpecValid(const FileSpec *spec) {
    if (spec == nullptr) return false;
    if (spec->kind != SNV_LOCATION_LOCAL && spec->kind != SNV_LOCATION_NETWORK) return false;
    size_t n = PathLength(spec);
    return n > 0 && n < sizeof spec->path;
}

bool KvlFileSpecSet(FileSpec *spec, uint32_t kind, const char *path) {
    if (spec == nullptr || path == nullptr) return false;
    if (kind != SNV_LOCATION_LOCAL && kind != SNV_LOCATION_NETWORK) return false;
    // The scan is bounded, and a path that fills the whole array is refused because its terminator
    // would have no room.
    size_t n = strnlen(path, sizeof spec->path);
    if (n == 0 || n >= sizeof spec->path) return false;
    // Clears the whole record, which also terminates the path and leaves no old bytes behind it.
    // The path argument must therefore not point into the same spec.
    std::memset(spec, 0, sizeof *spec);
    spec->kind = kind;
    spec->pathStyle = SNV_PATH_STYLE_POSIX;
    std::memcpy(spec->path, path, n);
    return true;
}

// "/a/b/" becomes "/a", "/a" becomes "/", and "/" stays as it is. A bare name such as "b" becomes
// ".", the current folder. The freed tail is zeroed, so no part of the old name remains.
bool KvlFileSpecFolderOf(FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return false;
    size_t n = PathLength(spec);
    while (n > 1 && spec->path[n - 1] == '/') --n; // a trailing slash names the same folder
    size_t cut = n;
    while (cut > 0 && spec->path[cut - 1] != '/') --cut;
    if (cut == 0) {
        std::memset(spec->path, 0, sizeof spec->path);
        spec->path[0] = '.';
        return true;
    }
    if (cut > 1) --cut; // keep "/" for the root, drop the separator otherwise
    std::memset(spec->path + cut, 0, sizeof spec->path - cut);
    return true;
}

bool KvlFileSpecAppendName(FileSpec *spec, const char *name) {
    if (!KvlFileSpecValid(spec) || name == nullptr) return false;
    size_t nameLen = strnlen(name, sizeof spec->path);
    // A name, not a path: nothing may climb out of the folder it is appended to.
    if (nameLen == 0 || std::memchr(name, '/', nameLen) != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    size_t n = PathLength(spec);
    bool slash = spec->path[n - 1] != '/';
    // slash counts as 0 or 1, and >= keeps a byte for the terminator: "/tmp" and "x.tmp" need 4 +
    // 1 + 5 characters plus one. The check precedes the first write, so a refusal leaves the spec
    // unchanged.
    if (n + slash + nameLen >= sizeof spec->path) return false;
    if (slash) spec->path[n++] = '/';
    std::memcpy(spec->path + n, name, nameLen);
    spec->path[n + nameLen] = 0;
    return true;
}

const char *KvlFileSpecName(const FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return "";
    const char *slash = std::strrchr(spec->path, '/');
    // Points into the spec itself, so it lasts only as long as the spec and its path do. A path
    // ending in a slash gives an empty name.
    return slash ? slash + 1 : spec->path;
}

bool KvlFileSpecEqual(const FileSpec *a, const FileSpec *b) {
    // Compares text, not files: "/a/b" and "/a/./b" differ. An invalid spec equals nothing, not
    // even itself.
    if (!KvlFileSpecValid(a) || !KvlFileSpecValid(b)) return false;
    return a->kind == b->kind && std::strcmp(a->path, b->path) == 0;
}

size_t KvlFileSpecPath(const FileSpec *spec, char *out, size_t outSize, size_t maxChars) {
    if (out == nullptr || outSize == 0) return 0;
    out[0] = 0;
    if (!KvlFileSpecValid(spec)) return 0;
    size_t n = PathLength(spec);
    // Both limits apply and the smaller wins; maxChars counts bytes without the terminator,
    // outSize counts it. The result is the number of bytes copied, so a cut can fall inside a
    // multibyte character.
    if (n > maxChars) n = maxChars;
    if (n >= outSize) n = outSize - 1;
    std::memcpy(out, spec->path, n);
    out[n] = 0;
    return n;
}

bool KvlFileExists(const FileSpec *spec) {
    struct stat st;
    return KvlFileSpecValid(spec) && stat(spec->path, &st) == 0 && S_ISREG(st.st_mode);
}

bool KvlFolderExists(const FileSpec *spec) {
    struct stat st;
    return KvlFileSpecValid(spec) && stat(spec->path, &st) == 0 && S_ISDIR(st.st_mode);
}

// readdir promises no order, so each call reads and sorts the whole folder by byte value, capitals
// before small letters. Stepping through n is consistent only while the folder does not change. On
// failure out holds an empty string if it has any room.
bool KvlFolderEntryName(const FileSpec *folder, int32_t n, char *out, size_t outSize) {
    if (outSize > 0) out[0] = 0;
    if (n < 0 || outSize == 0 || !KvlFolderExists(folder)) return false;
    DIR *dir = opendir(folder->path);
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    if (static_cast<size_t>(n) >= names.size() || names[static_cast<size_t>(n)].size() + 1 > outSize) return false;
    std::memcpy(out, names[static_cast<size_t>(n)].c_str(), names[static_cast<size_t>(n)].size() + 1);
    return true;
}

int32_t KvlFolderCreate(const FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return kKvlParamErr;
    // A folder that is already there counts as success, a file of that name does not. Only the
    // last level is made, so the parent must exist.
    if (mkdir(spec->path, 0777) == 0 || (errno == EEXIST && KvlFolderExists(spec))) return 0;
    return KvlErrnoToCode(errno);
}

int32_t KvlFileCreate(const FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return kKvlParamErr;
    // Opening with "wb" also empties a file that already exists.
    FILE *f = std::fopen(spec->path, "wb");
    if (f == nullptr) return KvlErrnoToCode(errno);
    return std::fclose(f) == 0 ? 0 : kKvlIoErr;
}

int32_t KvlFileDelete(const FileSpec *spec) {
    if (!KvlFileSpecValid(spec)) return kKvlParamErr;
    if (unlink(spec->path) != 0) return KvlErrnoToCode(errno);
    // The codes are kept by path, so a later file with this path must not inherit them.
    TypeTable().erase(spec->path);
    return 0;
}

int32_t KvlFileRename(const FileSpec *from, const FileSpec *to) {
    if (!KvlFileSpecValid(from) || !KvlFileSpecValid(to)) return kKvlParamErr;
    // An existing file at the new path is replaced. A rename cannot cross file systems and then
    // returns an error.
    return std::rename(from->path, to->path) == 0 ? 0 : KvlErrnoToCode(errno);
}

int32_t KvlFileCopyInKernel(const FileSpec *from, const FileSpec *to, bool *unsupported) {
    *unsupported = false;
    if (!KvlFileSpecValid(from) || !KvlFileSpecValid(to)) return kKvlParamErr;
    // The source is opened first, so a missing one fails before the target is created or emptied.
    int in = ::open(from->path, O_RDONLY);
    if (in < 0) return KvlErrnoToCode(errno);
    int out = ::open(to->path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        // The code is taken before close, which may change errno.
        int32_t err = KvlErrnoToCode(errno);
        ::close(in);
        return err;
    }
    int32_t r = 0;
    for (bool first = true;; first = false) {
        // One call may copy less than the 1 GiB asked for, so it repeats until 0 marks the end.
        // The null offsets make both descriptors advance their own positions.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        // Nothing copied yet and the kernel cannot do it here: the caller copies.
        if (first && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) *unsupported = true;
        // An error code is returned even when *unsupported is set, so the caller has to look at
        // the flag first.
        r = KvlErrnoToCode(errno);
        break;
    }
    ::close(in);
    // Close can report a write error that was held back until now; an earlier error takes
    // precedence.
    if (::close(out) != 0 && r == 0) r = KvlErrnoToCode(errno);
    return r;
}

int32_t KvlFileExchange(const FileSpec *a, const FileSpec *b) {
    if (!KvlFileSpecValid(a) || !KvlFileSpecValid(b)) return kKvlParamErr;
    if (!KvlFileExists(a) || !KvlFileExists(b)) return kKvlFileNotFound;
    FileSpec folder = *a, temp;
    // The temporary name lies in a's own folder, so the first rename stays within one folder.
    if (!KvlFileSpecFolderOf(&folder) || !KvlUniqueTempFile(&folder, &temp)) return kKvlIoErr;
    // Three renames within one folder: at every moment both contents exist on disk.
    if (std::rename(a->path, temp.path) != 0) return KvlErrnoToCode(errno);
    // If b cannot move into a's place, a's file is moved back from the temporary name.
    if (std::rename(b->path, a->path) != 0) {
        int32_t err = KvlErrnoToCode(errno);
        std::rename(temp.path, a->path);
        return err;
    }
    // At this point b's contents are at a's path. They go back to b first, which frees a's path
    // for the file under the temporary name.
    if (std::rename(temp.path, b->path) != 0) {
        int32_t err = KvlErrnoToCode(errno);
        std::rename(a->path, b->path);
        std::rename(temp.path, a->path);
        return err;
    }
    return 0;
}

bool KvlSaveTargetOfSpec(FileSpec *spec, KvlSaveTarget *target) {
    // The order matters: a network location is refused before the target is resolved, and the spec
    // is rewritten only once resolving has succeeded.
    return KvlFileSpecValid(spec) && spec->kind == SNV_LOCATION_LOCAL && KvlSaveTargetResolve(spec->path, target) &&
           KvlFileSpecSet(spec, SNV_LOCATION_LOCAL, target->path);
}

// Only finds a name and creates nothing, so the caller should use it promptly. The counter lives
// across calls, so two calls in a row give different names even if the first was never used.
bool KvlUniqueTempFile(const FileSpec *folder, FileSpec *out) {
    if (!KvlFileSpecValid(folder) || out == nullptr) return false;
    static uint32_t counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[40];
        // Process 1234567 on its first attempt gives snv34567_1.tmp.
        std::snprintf(name, sizeof name, "snv%05u_%u.tmp", static_cast<unsigned>(getpid() % 100000),
                      static_cast<unsigned>(++counter));
        FileSpec candidate = *folder;
        if (!KvlFileSpecAppendName(&candidate, name)) return false;
        struct stat st;
        // Only ENOENT proves the name free; after any other failure the next number is tried.
        if (stat(candidate.path, &st) != 0 && errno == ENOENT) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

int64_t KvlFileSize(const FileSpec *spec) {
    struct stat st;
    // Only a regular file has a size here: a folder also gives -1.
    if (!KvlFileSpecValid(spec) || stat(spec->path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

uint32_t KvlFileModified(const FileSpec *spec) {
    struct stat st;
    if (!KvlFileSpecValid(spec) || stat(spec->path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

int32_t KvlFileSetTypeCreator(const FileSpec *spec, uint32_t type, uint32_t creator) {
    if (!KvlFileExists(spec)) return kKvlFileNotFound;
    TypeTable()[spec->path] = {type, creator};
    return 0;
}

bool KvlFileGetTypeCreator(const FileSpec *spec, uint32_t *type, uint32_t *creator) {
    if (!KvlFileSpecValid(spec)) return false;
    // The path must be spelled as it was when the codes were set. When none are found the outputs
    // are left untouched.
    auto it = TypeTable().find(spec->path);
    if (it == TypeTable().end()) return false;
    if (type) *type = it->second.first;
    if (creator) *creator = it->second.second;
    return true;
}

bool KvlLibraryFile(FileSpec *out) {
    Dl_info info;
    // Looking up the address of this very function names the binary that contains it.
    if (out == nullptr || dladdr(reinterpret_cast<void *>(&KvlLibraryFile), &info) == 0 || info.dli_fname == nullptr)
        return false;
    char resolved[4096];
    // Links are resolved so that the folder is the one really holding the file; if that fails, the
    // loader's own name is used.
    const char *path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return KvlFileSpecSet(out, SNV_LOCATION_LOCAL, path);
}

bool KvlLibraryFolder(FileSpec *out) { return KvlLibraryFile(out) && KvlFileSpecFolderOf(out); }

extern "C" int32_t SnvFileSpecFromPath(FileSpec *spec, uint32_t kind, const char *path) {
    // Returns 1 for success, unlike the functions here whose success code is 0.
    return KvlFileSpecSet(spec, kind, path) ? 1 : 0;
}
