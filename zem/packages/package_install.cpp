/*
 * Puts a checked package's files into the download area, all or none. InstallPackageFiles writes
 * each file under a temporary name beside its target, then renames them into place with the
 * replaced files set aside, and Undo takes everything back if a step fails. Files that are
 * registered already in an older or unknown version go to a parallel tree under "new", which
 * CompletePendingAnnexInstalls later moves to the final places. The version functions decide which
 * of these happens to a file. PackageCopyFileForAnnex is a separate entry that copies one packaged
 * file to a target inside the area.
 */
#include "zem/packages/package_install.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "zem/component/file_stream.h"
#include "zem/packages/package_reader.h"

#include "platform/filespec.h"

namespace fs = std::filesystem;

// Skips to the next digit and leaves *text behind the number. Without a digit it moves *text to
// the end and does not touch *n.
bool ParseVersionNumber(const char **text, uint32_t *n) {
    const char *p = *text;
    while (*p != 0 && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) {
        *text = p;
        return false;
    }
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Stops at the largest 32-bit value instead of wrapping: 4294967296 is read as 4294967295.
        // The product is formed in 64 bits, so it cannot overflow before the limit is applied.
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p - '0'), UINT32_MAX);
        ++p;
    }
    *n = static_cast<uint32_t>(v);
    *text = p;
    return true;
}

PackageVersion ParseVersion(const char *text) {
    PackageVersion v;
    if (text == nullptr) return v;
    const char *p = text;
    if (!ParseVersionNumber(&p, &v.major)) return v;
    v.valid = true;
    if (*p == '.' || *p == ',') {
        ++p;
        // The digit test is needed because ParseVersionNumber skips over other text: without it
        // "10.x5" would be read as minor version 5.
        if (std::isdigit(static_cast<unsigned char>(*p)) && ParseVersionNumber(&p, &v.minor) &&
            (*p == '.' || *p == ',')) {
            ++p;
            if (std::isdigit(static_cast<unsigned char>(*p))) ParseVersionNumber(&p, &v.patch);
        }
    }
    return v;
}

// Compares number by number, not as text: 2.5.1 required against 2.10.0 installed gives true,
// since 5 is less than 10. A requirement without a number is met by anything, while an installed
// version without one does not meet a numbered requirement.
bool VersionNotNewer(const char *required, const char *installed) {
    PackageVersion r = ParseVersion(required), i = ParseVersion(installed);
    if (!r.valid) return true;
    if (!i.valid) return false;
    if (r.major != i.major) return r.major < i.major;
    if (r.minor != i.minor) return r.minor < i.minor;
    return r.patch <= i.patch;
}

void TrimVersionString(std::string *text) {
    size_t p = 0;
    while (p < text->size() && !std::isdigit(static_cast<unsigned char>((*text)[p]))) ++p;
    int numbers = 0;
    size_t end = p;
    while (numbers < 3 && end < text->size() && std::isdigit(static_cast<unsigned char>((*text)[end]))) {
        while (end < text->size() && std::isdigit(static_cast<unsigned char>((*text)[end]))) ++end;
        ++numbers;
        // A separator is taken in only when a digit follows it, so "10." ends as "10" and "10.1r2"
        // as "10.1".
        if (numbers < 3 && end + 1 < text->size() && ((*text)[end] == '.' || (*text)[end] == ',') &&
            std::isdigit(static_cast<unsigned char>((*text)[end + 1])))
            ++end;
        else break;
    }
    text->resize(end);
}

namespace {

// Makes every missing folder of path below base, refusing a link or a
// non-folder on the way; the folders it made are added to made.
bool MakeFolders(const fs::path &base, const std::vector<std::string> &parts, std::vector<fs::path> *made,
                 fs::path *out) {
    fs::path at = base;
    struct stat st;
    // lstat looks at the entry itself, so a base that is a link is refused too. The base must
    // exist already; it is not made here.
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    for (const std::string &p : parts) {
        at /= p;
        if (lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false; // a link or a file where a folder should be
            continue;
        }
        if (mkdir(at.c_str(), 0755) != 0) return false;
        // Recorded one by one, parents first, so that after a failure half-way the caller can
        // still remove what was made.
        made->push_back(at);
    }
    *out = at;
    return true;
}

// The state behind the file sink. InstallPackageFiles opens and closes fd; failed tells it of a
// write error apart from the reader's own result.
struct FileOut {
    int fd = -1;
    bool failed = false;
};
int32_t BeginFork(void *context, int32_t fork, uint32_t) {
    // Only the data fork makes a file here; a resource fork has no place on this system.
    (void)context;
    (void)fork;
    return 0;
}
int32_t WriteFork(void *context, int32_t fork, const uint8_t *bytes, size_t n) {
    auto *f = static_cast<FileOut *>(context);
    // Bytes of another fork are dropped and reported as taken, so the reader carries on to the end
    // of the file.
    if (fork != 0) return 0;
    while (n > 0) {
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        ssize_t w = write(f->fd, bytes, n);
        if (w <= 0) {
            f->failed = true;
            return static_cast<int32_t>(kPackageNoMemory);
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// One file on its way into place. backup stays empty unless an existing target was moved aside,
// and temp equals target once the new file is in place.
struct Placed {
    fs::path temp, target, backup;
    bool pending = false;
};

// Works from the last step back to the first. The new file goes before the old one is renamed
// back, since the other way round would delete the restored file. Folders come last and deepest
// first; one that holds anything else is not empty, so its removal fails and it stays.
void Undo(std::vector<Placed> &placed, std::vector<fs::path> &made) {
    std::error_code ignored;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        fs::remove(it->temp, ignored);
        if (!it->backup.empty()) fs::rename(it->backup, it->target, ignored);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
}

} // namespace

int32_t InstallPackageFiles(KvlStream *package, const PackageCheck &check, const std::string &downloadArea,
                            InstalledAnnexVersion installed, void *context, PackageInstallResult *result) {
    *result = PackageInstallResult{};
    if (check.result != 0 || check.info.size() < 2) return kInstallFailed;
    const std::string &first = check.info[0], &second = check.info[1];
    // The first two info fields become folder names: a file goes to area/second/first, or to
    // area/new/second/first when pending. A second field of "new" is refused because its files
    // would land in the pending tree.
    if (!PackageFileNameSafe(first.c_str(), first.size()) || !PackageFileNameSafe(second.c_str(), second.size()) ||
        second == "new")
        return kInstallFailed;
    // Each name once: a second file of a name would overwrite the first half-way.
    std::vector<std::string> names;
    for (const auto &f : check.files) {
        if (!PackageFileNameSafe(f.first.c_str(), f.first.size())) return kInstallFailed;
        names.push_back(f.first);
    }
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return kInstallFailed;

    PackageReader reader;
    PackageReaderOnStream(&reader, package);
    uint32_t h[7] = {};
    int32_t rc = PackageOpen(&reader);
    // Back to the first FILE chunk: the chunks before it were read by the check.
    if (rc == 0 && check.filesAt >= 12 && check.filesAt <= reader.end) {
        // headerRead is cleared along with the position, since a header read before the jump
        // belongs to another place in the package.
        reader.next = check.filesAt;
        reader.headerRead = false;
    } else {
        rc = kInstallFailed;
    }

    std::vector<fs::path> made;
    std::vector<Placed> placed;
    fs::path target, pendingFolder;
    bool haveTarget = false, havePending = false;
    for (size_t i = 0; rc == 0 && i < check.files.size(); ++i) {
        const std::string &name = check.files[i].first, &version = check.files[i].second;
        std::string current;
        bool write = true, pending = false;
        // Without an installed callback each file is written straight to its target. With one, a
        // registered file is skipped when the package gives no version or one that is not newer.
        // An unknown installed version counts as older, so package version 2.1 against "" goes to
        // the pending tree.
        if (installed != nullptr && installed(context, name, &current)) {
            if (version.empty() || VersionNotNewer(version.c_str(), current.c_str())) write = false;
            else pending = true;
        }
        if (!write) {
            result->skipped.push_back(name);
            // A skipped file still has to pass through the reader, or the next name would be
            // paired with this file's bytes.
            rc = PackageWriteOutFiles(&reader, h, nullptr, 0);
            continue;
        }
        fs::path folder;
        if (pending) {
            // Each of the two folders is made at the first file that needs it, so a package whose
            // files are all skipped leaves no folders behind.
            if (!havePending && !MakeFolders(downloadArea, {"new", second, first}, &made, &pendingFolder))
                rc = kInstallFailed;
            havePending = true;
            folder = pendingFolder;
        } else {
            if (!haveTarget && !MakeFolders(downloadArea, {second, first}, &made, &target)) rc = kInstallFailed;
            haveTarget = true;
            folder = target;
        }
        if (rc != 0) break;
        Placed p;
        p.target = folder / name;
        p.temp = folder / ("." + name + ".partial");
        p.pending = pending;
        // Clears a partial file left by an earlier run, because O_EXCL below refuses any name that
        // exists. The temporary file lies in the target's own folder, so the later rename stays
        // within one folder.
        unlink(p.temp.c_str());
        FileOut out;
        out.fd = open(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out.fd < 0) {
            rc = kInstallFailed;
            break;
        }
        // Listed only once the file has been opened, and before anything is written, so Undo also
        // removes a half-written one.
        placed.push_back(p);
        PackageFileSink sink{BeginFork, WriteFork, &out};
        rc = PackageWriteOutFiles(&reader, h, &sink, 1);
        // close comes first in the test so that the descriptor is given back even after a failed
        // write; its own error counts too, as a write error may show up only there. An earlier
        // error code is kept.
        if (close(out.fd) != 0 || out.failed) rc = rc != 0 ? rc : kInstallFailed;
    }
    // Everything is written: put it in place, keeping what it replaces until all are in.
    for (size_t i = 0; rc == 0 && i < placed.size(); ++i) {
        Placed &p = placed[i];
        struct stat st;
        // lstat again: a link at the target is itself moved aside, not the file it points to.
        if (lstat(p.target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                rc = kInstallFailed;
                break;
            }
            p.backup = p.target.parent_path() / ("." + p.target.filename().string() + ".old");
            if (rename(p.target.c_str(), p.backup.c_str()) != 0) {
                // Cleared so that Undo does not move some older ".old" file onto a target that was
                // not moved away.
                p.backup.clear();
                rc = kInstallFailed;
                break;
            }
        }
        if (rename(p.temp.c_str(), p.target.c_str()) != 0) rc = kInstallFailed;
        else p.temp = p.target; // undoing removes the placed file and puts the old one back
    }
    if (rc != 0) {
        Undo(placed, made);
        result->written.clear();
        result->pending.clear();
        return kInstallFailed;
    }
    std::error_code ignored;
    for (const Placed &p : placed) {
        // The old copies go only after all renames have succeeded; until then Undo may need them.
        if (!p.backup.empty()) fs::remove(p.backup, ignored);
        (p.pending ? result->pending : result->written).push_back(p.target.string());
    }
    return 0;
}

namespace {

// Spares keep, which the following rename replaces, and moving, the file about to be moved, which
// the walk may meet if the area lies within folder. Paths are compared as spelled, so both match
// only when they begin the way folder is written.
void DeleteOtherCopies(const fs::path &folder, const fs::path &keep, const fs::path &moving, const std::string &name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        if (it->is_regular_file(ec) && it->path().filename() == name && it->path() != keep && it->path() != moving) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

} // namespace

// Moves area/new/B/A/x to area/B/A/x. Answers 1 also when nothing is pending, and even if a single
// file could not be moved; 0 means that the area or "new" is not a real folder.
int32_t CompletePendingAnnexInstalls(const std::string &downloadArea, const std::string &annexFolder) {
    std::error_code ec;
    const fs::path area(downloadArea), fresh = area / "new";
    struct stat st;
    if (lstat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (lstat(fresh.c_str(), &st) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) return 0;
    for (fs::directory_iterator a(fresh, ec), end; !ec && a != end; a.increment(ec)) {
        if (a->is_symlink() || !a->is_directory()) continue;
        std::error_code ea;
        for (fs::directory_iterator b(a->path(), ea); !ea && b != end; b.increment(ea)) {
            if (b->is_symlink() || !b->is_directory()) continue;
            // The names are gathered first, so the folder is not changed while it is being walked.
            std::vector<fs::path> files;
            std::error_code eb;
            for (fs::directory_iterator f(b->path(), eb); !eb && f != end; f.increment(eb))
                if (!f->is_symlink() && f->is_regular_file()) files.push_back(f->path());
            for (const fs::path &file : files) {
                std::vector<fs::path> made;
                fs::path folder;
                // A file whose folder cannot be made stays where it is, and its pending folders
                // with it, so a later call can try again.
                if (!MakeFolders(area, {a->path().filename().string(), b->path().filename().string()}, &made, &folder))
                    continue;
                const fs::path to = folder / file.filename();
                DeleteOtherCopies(annexFolder, to, file, file.filename().string());
                std::error_code ignored;
                fs::rename(file, to, ignored);
            }
            std::error_code ignored;
            fs::remove(b->path(), ignored); // only when empty
        }
        std::error_code ignored;
        fs::remove(a->path(), ignored);
    }
    fs::remove(fresh, ec);
    return 1;
}

// ---- the kit's copy of one packaged file ---------------------------------------------------

namespace {

// The target's path with its folder resolved, when that folder is the area
// or inside it and the name is a plain one; else "".
std::string PathInsideArea(const std::string &target, const std::string &area) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return "";
    const std::string name = target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "";
    char folder[PATH_MAX], base[PATH_MAX];
    if (realpath(area.c_str(), base) == nullptr) return "";
    // The folder is resolved, not the file, which need not exist yet. For "/x" the text before the
    // slash is empty, so "/" is given instead.
    if (realpath(slash == 0 ? "/" : target.substr(0, slash).c_str(), folder) == nullptr) return "";
    const std::string f = folder, b = base;
    // The character after the area's path must be a slash: with the area /d/area, the folder
    // /d/area/b passes, while /d/area2 begins with the same text and is refused.
    if (f != b && (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/')) return "";
    return f + "/" + name;
}

} // namespace

int32_t PackageCopyFileForAnnex(ZemStream *in, uint64_t limit, ZemFileObject *target, const std::string &downloadArea) {
    if (in == nullptr || target == nullptr) return static_cast<int32_t>(kPackageNullArgument);
    FileSpec spec{};
    char path[SNV_FILESPEC_PATH_BYTES + 2];
    if (!ZemLocalFileObjectSpec(target, &spec) || KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 2) == 0)
        return static_cast<int32_t>(kPackageBadArgument);
    // The copy goes to the resolved path, not to the one the caller gave. Without a download area
    // no target is accepted, nor is one whose folder does not exist.
    const std::string inside = downloadArea.empty() ? "" : PathInsideArea(path, downloadArea);
    if (inside.empty()) return static_cast<int32_t>(kPackageCannotReplace);
    uint32_t arrived = 0;
    // Just the bytes that have arrived by now are offered to the copy. An error from the stream is
    // handed back as it is.
    const uint32_t r = in->methods->bytesAvailable(in, &arrived);
    if (r != kZemOk) return static_cast<int32_t>(r);
    KvlStream *view = ZemStreamReadView(in);
    if (view == nullptr) return static_cast<int32_t>(kPackageNoMemory);
    const int32_t rc = PackageCopyFileChunk(view, arrived, limit, inside.c_str());
    KvlStreamClose(view);
    return rc;
}
