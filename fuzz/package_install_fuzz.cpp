// Installs packages whose names come from the input into a scratch download
// area, as a package whose signer was trusted but whose contents are
// hostile would be installed: the two description strings become folders,
// the listed names become files, and the area already holds what the input
// puts there (links out of it, files where folders go, older copies,
// folders where files go, links where the temporary files go). The package
// is written by the kit's writer from the input's files and may then have
// bytes changed after its list.
//
// Whatever happens, nothing outside the area changes; a failed install
// leaves the area exactly as it was; a successful one names only regular
// files inside the area, each holding the bytes it was given (when the
// package was not changed). The pending replacements are then completed
// (bit 5), which must not reach outside the Annex folder either.
//
// Input: a flags byte; two length-prefixed description strings; a count
// (0 to 4) of files, each a length-prefixed name, a length-prefixed
// version, a byte whose bit 0 says the name is installed already (then a
// length-prefixed installed version), and a length-prefixed data block; the
// rest are pairs of (offset, byte) xor-ed into the package past its list
// (bit 6).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_install.h"
#include "zem/packages/package_reader.h"
#include "zem/packages/package_writer.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "scratch_file.h"
#include "scratch_tree.h"

namespace fs = std::filesystem;

namespace {

struct Input {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t U8() { return at < size ? data[at++] : 0; }
    std::string Text(size_t most) {
        size_t n = U8() % (most + 1);
        std::string s;
        while (n-- > 0 && at < size) s += static_cast<char>(data[at++]);
        return s;
    }
};

// A name the set-up may use as one component below the area.
bool Plain(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 200;
}

bool Installed(void *context, const std::string &name, std::string *version) {
    auto *m = static_cast<std::map<std::string, std::string> *>(context);
    auto it = m->find(name);
    if (it == m->end()) return false;
    *version = it->second;
    return true;
}

// The folder of this process: root / Annexes / download is the area, root
// / outside holds a file that nothing may touch.
struct Scratch {
    fs::path root, annexes, area, outside;
    Scratch() {
        root = ScratchFilePath("package_install_fuzz");
        annexes = root / "Annexes";
        area = annexes / "download";
        outside = root / "outside";
    }
    void Reset() {
        ResetScratchFolder(root, outside);
        std::error_code ec;
        fs::create_directories(area, ec);
    }
};

void WriteText(const fs::path &path, const char *text) {
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch s;
    s.Reset();
    Input in{data, size};
    const uint8_t flags = in.U8();
    PackageSource source;
    source.info = {in.Text(40), in.Text(40)};
    source.certificates = {0x30, 0x03, 0x02, 0x01, 0x00}; // read, never checked here
    std::map<std::string, std::string> installed;
    for (int n = in.U8() % 5; n > 0; --n) {
        PackageSourceFile f;
        f.name = in.Text(40);
        f.version = in.Text(12);
        if (in.U8() & 1) installed[f.name] = in.Text(12);
        const std::string bytes = in.Text(255);
        f.data.assign(bytes.begin(), bytes.end());
        source.files.push_back(f);
    }
    const std::string &first = source.info[0], &second = source.info[1];

    uint32_t signStart = 0, signEnd = 0;
    std::vector<uint8_t> package = BuildPackage(source, &signStart, &signEnd);
    // Where the first FILE chunk lies (the end when there is none), as the
    // check of a package whose signature held would have found it.
    uint64_t filesAt = 12;
    while (filesAt + 8 <= package.size() && std::memcmp(package.data() + filesAt, "FILE", 4) != 0) {
        const uint32_t n = static_cast<uint32_t>(package[filesAt + 4]) << 24 | package[filesAt + 5] << 16 |
                           package[filesAt + 6] << 8 | package[filesAt + 7];
        filesAt += 8 + n + (n & 1);
    }
    PackageCheck check;
    check.result = 0;
    check.info = source.info;
    for (const auto &f : source.files) check.files.emplace_back(f.name, f.version);
    check.filesAt = filesAt;
    const bool changed = (flags & 0x40) != 0 && filesAt < package.size();
    if (changed) {
        while (in.at + 1 < in.size) {
            const size_t at = filesAt + (static_cast<size_t>(in.U8()) << 8 | in.U8()) % (package.size() - filesAt);
            package[at] ^= in.U8();
        }
    }

    // What the area holds before.
    std::error_code ec;
    const std::string name0 = source.files.empty() ? "" : source.files[0].name;
    if (Plain(second)) {
        const fs::path folder = s.area / second;
        if (flags & 1) fs::create_directory_symlink(s.outside, folder, ec);
        else if (flags & 2) WriteText(folder, "a file where a folder goes");
        else if (Plain(first) && Plain(name0) && (flags & 0x8C)) {
            fs::create_directories(folder / first, ec);
            const fs::path target = folder / first / name0;
            if (flags & 4) WriteText(target, "old");
            if (flags & 8) fs::create_directory(target, ec);
            if (flags & 0x80) fs::create_symlink(s.outside / "victim", folder / first / ("." + name0 + ".partial"), ec);
        }
    }
    if (flags & 0x10) fs::create_directory_symlink(s.outside, s.area / "new", ec);
    const auto outsideBefore = Tree(s.outside);
    const auto areaBefore = Tree(s.area);

    const size_t blocks = KvlBlocksInUse();
    KvlStream *stream = KvlStreamOnBuffer(package.data(), package.size());
    PackageInstallResult result;
    const int32_t rc = InstallPackageFiles(stream, check, s.area.string(), Installed, &installed, &result);
    KvlStreamClose(stream);
    Check(KvlBlocksInUse() == blocks);
    Check(rc == 0 || rc == kInstallFailed);
    Check(Tree(s.outside) == outsideBefore);
    if (rc != 0) {
        // A temporary file left by an earlier install is the kit's own, and may go.
        auto now = Tree(s.area), before = areaBefore;
        for (auto *tree : {&now, &before})
            for (auto it = tree->begin(); it != tree->end();)
                it = it->first.size() > 8 && it->first.compare(it->first.size() - 8, 8, ".partial") == 0
                         ? tree->erase(it)
                         : std::next(it);
        Check(now == before);
        Check(result.written.empty() && result.pending.empty());
    } else {
        std::map<std::string, std::vector<uint8_t>> given;
        for (const auto &f : source.files) given[f.name] = f.data;
        for (const auto *list : {&result.written, &result.pending})
            for (const std::string &path : *list) {
                Check(InsideArea(path, s.area));
                if (changed) continue;
                std::vector<uint8_t> bytes;
                if (FILE *f = std::fopen(path.c_str(), "rb")) {
                    int c;
                    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
                    std::fclose(f);
                }
                Check(bytes == given[fs::path(path).filename().string()]);
            }
    }
    if (flags & 0x20) {
        CompletePendingAnnexInstalls(s.area.string(), s.annexes.string());
        Check(Tree(s.outside) == outsideBefore);
        for (const auto &[rel, kind] : Tree(s.root))
            Check(rel.rfind("Annexes", 0) == 0 || rel.rfind("outside", 0) == 0);
    }
    return 0;
}
