// Runs the download passes over a required-Annex list of one entry whose
// package lies on a server on 127.0.0.1, which sends the input's package
// in pieces with short pauses between them, and the trust decision over
// it: the root is the fuzz root, the fuzz root read from a root file the
// host names (whole, cut short, changed in one byte, or as PEM text), or
// none at all; the host answers yes or no; the entry's files may be
// installed already.
//
// The passes end (answering 1) within the time limit, with a log of
// "fetch", then one of "refused", "installed" or "failed" for the entry.
// What they decide is what the check of the same bytes, read whole,
// decides: a package that check does not allow is refused and writes
// nothing (not even the download area is made); one it allows is
// installed, each file registered being a regular file in the area, and
// the area holding exactly what installing the whole bytes into a second
// area holds, or it fails to be written and the area is as it was.
// Without a root nothing is fetched; a root file cut short or in PEM text
// is no root, and says why. Nothing outside the scratch folder's area
// changes, and nothing leaks.
//
// Input: a byte of flags, a byte that seeds the piece sizes, then the
// package (the layout of the package reader's target, whose seeds serve
// here). Flags: bit 0 the fuzz root; bit 1 that root from a root file, bit
// 2 cut short there, bit 3 one byte changed, bit 5 as PEM text; bit 4 the
// host says yes; bit 6 the entry's files are installed already; bit 7
// a link to outside the scratch folder where the package's folder goes.
// The seed's top bit makes the signer another maker than the one trusted
// to install without a question.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_download.h"
#include "zem/packages/package_install.h"
#include "zem/packages/package_signature.h"
#include "zem/packages/package_trust.h"

#include "fuzz/package_fuzz_root.h"
#include "fuzz_check.h"
#include "loopback_server.h"
#include "platform/download.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "scratch_file.h"
#include "scratch_tree.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path root, area, again, outside, rootFile;
    Scratch() {
        root = ScratchFilePath("package_download_fuzz");
        area = root / "area";
        again = root / "again";
        outside = root / "outside";
        rootFile = root / "root.der";
    }
    void Reset() { ResetScratchFolder(root, outside); }
};

struct World {
    bool installed = false;
    int answer = 0;
    std::vector<std::string> registered;
};

bool Installed(void *context, const std::string &name, std::string *version) {
    version->clear();
    return static_cast<World *>(context)->installed && (name == "first.so" || name == "second.so");
}

// A list of one entry to fetch from location, with two files.
KvlHandle OneEntryList(const std::string &location) {
    KvlHandle list = NewRequiredAnnexList(1, kAnxlListVersion);
    int32_t n = -1;
    Check(list != nullptr && AddRequiredEntry(list, &n) == kAnxlOk);
    const uint8_t flag = 1, files = 2;
    Check(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &flag) == kAnxlOk);
    Check(SetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &files) == kAnxlOk);
    Check(SetRequiredListValue(list, n, kAnxlTagLocation, 0, location.c_str()) == kAnxlOk);
    Check(SetRequiredListValue(list, n, 65, kAnxlOwnPlatform, "first.so") == kAnxlOk);
    Check(SetRequiredListValue(list, n, 67, kAnxlOwnPlatform, "second.so") == kAnxlOk);
    return list;
}

enum class Root { kWhole, kNone, kChanged };

// The root file's bytes as the flags make them, and what they are: the
// root in DER, no root (cut short, or PEM text), or the root with one bit
// changed. The last may still serve: a trusted root stands by its name and
// key, and a bit changed in its own signature over them leaves both.
std::vector<uint8_t> RootFile(uint8_t flags, uint8_t seed, Root *kind) {
    std::vector<uint8_t> der(kPackageFuzzRoot, kPackageFuzzRoot + sizeof kPackageFuzzRoot);
    *kind = Root::kWhole;
    if ((flags & 8) && !der.empty()) {
        der[(seed * 7u) % der.size()] ^= static_cast<uint8_t>(1u << (seed % 8));
        *kind = Root::kChanged;
    }
    if (flags & 4) {
        der.resize(seed % der.size());
        *kind = Root::kNone;
    }
    if (flags & 0x20) {
        static const char kHead[] = "-----BEGIN CERTIFICATE-----\n", kTail[] = "\n-----END CERTIFICATE-----\n";
        std::vector<uint8_t> pem(kHead, kHead + sizeof kHead - 1);
        pem.insert(pem.end(), der.begin(), der.end());
        pem.insert(pem.end(), kTail, kTail + sizeof kTail - 1);
        der = pem;
        *kind = Root::kNone;
    }
    return der;
}

// A check of what the passes did: when it fails, the job's log is printed
// first, so that the record of the run says what the passes met.
void CheckJobAt(bool ok, const PackageInstallJob &job, int line) {
    if (ok) return;
    std::fprintf(stderr, "the job's log (%zu lines):\n", job.log.size());
    for (const std::string &entry : job.log) std::fprintf(stderr, "  %s\n", entry.c_str());
    CheckAt(false, line);
}
#define CheckJob(x) CheckJobAt((x), job, __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static LoopbackServer server;
    static Scratch s;
    s.Reset();
    const uint8_t flags = data[0], seed = data[1];
    const std::vector<uint8_t> package(data + 2, data + size);
    const size_t blocks = KvlBlocksInUse();

    // The trust decision.
    PackageRoad road;
    Root root = Root::kNone;
    if (flags & 2) {
        const std::vector<uint8_t> bytes = RootFile(flags, seed, &root);
        Check(WriteScratchFile(s.rootFile.string(), bytes.data(), bytes.size()));
        std::string notice;
        road.haveRoot = PackageTrustFor(s.rootFile.c_str(), &road.trust, &notice);
        // A named root that cannot serve is said, and leaves no root behind.
        Check(road.haveRoot == !road.trust.root.empty());
        Check(road.haveRoot || !notice.empty());
        if (!road.haveRoot) road.noRoot = notice;
        if (root != Root::kNone) Check(road.haveRoot && road.trust.root == bytes);
    } else if (flags & 1) {
        road.trust.root.assign(kPackageFuzzRoot, kPackageFuzzRoot + sizeof kPackageFuzzRoot);
        road.haveRoot = true;
        root = Root::kWhole;
    }
    // The name the seeds are signed with, so that they install without a
    // question, unless the seed's top bit asks for another maker.
    road.trust.publisher = seed & 0x80 ? "Another Maker" : "Scenova Test Publisher";
    road.trust.checkTime = 2000000000u;
    road.area = s.area.string();
    World world;
    world.installed = (flags & 0x40) != 0;
    world.answer = (flags & 0x10) != 0;
    road.confirm = [](void *c, const PackageCheck &) { return static_cast<World *>(c)->answer; };
    road.confirmContext = &world;
    road.installed = Installed;
    road.registerFiles = [](void *c, const std::vector<std::string> &paths) {
        auto *w = static_cast<World *>(c);
        w->registered.insert(w->registered.end(), paths.begin(), paths.end());
    };
    road.context = &world;

    // The check of the bytes read whole, and what it lets in.
    PackageCheck whole;
    {
        KvlStream *stream = KvlStreamOnBuffer(package.data(), package.size());
        OpenPackage(stream, road.trust, &whole);
        KvlStreamClose(stream);
    }
    if (root == Root::kNone) Check(whole.result != 0);
    const bool allowed = PackageInstallAllowed(whole, road.confirm, road.confirmContext) != 0;
    if (allowed) Check(whole.result == 0);

    std::error_code ec;
    if ((flags & 0x80) && whole.info.size() > 1 && !whole.info[1].empty() &&
        whole.info[1].find('/') == std::string::npos && whole.info[1] != "." && whole.info[1] != ".." &&
        whole.info[1].size() < 200) {
        fs::create_directories(s.area, ec);
        fs::create_directory_symlink(s.outside, s.area / whole.info[1], ec);
    }
    const bool areaBefore = fs::exists(s.area);
    const auto outsideBefore = Tree(s.outside), areaTreeBefore = Tree(s.area);

    // The passes, over the package arriving in pieces.
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\nConnection: close\r\n\r\n";
    response.append(package.begin(), package.end());
    server.Set(response, seed);
    const std::string location = server.Url("/annex");
    PackageInstallJob job;
    job.list = OneEntryList(location);
    job.toFetch = CountAnnexesToFetch(job.list);
    Check(job.toFetch == 1);
    const auto start = std::chrono::steady_clock::now();
    int32_t r = 2;
    while ((r = DownloadPass(&job, road)) == 2) {
        CheckJob(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        KvlDownloadWait(job.download, 5);
    }
    CheckJob(r == 1);
    CheckJob(job.download == nullptr);
    const std::string fetched = PackageLocationForPlatform(location);

    if (world.installed) {
        // Nothing is needed: nothing is fetched.
        CheckJob(job.log.empty());
    } else if (!road.haveRoot) {
        // Not fetched at all: it could only be refused.
        CheckJob(job.log.size() == 1 && job.log[0].rfind("refused " + location + ": ", 0) == 0);
    } else {
        CheckJob(job.log.size() == 2 && job.log[0] == "fetch " + fetched);
        const std::string &last = job.log[1];
        if (!allowed) {
            CheckJob(last.rfind("refused " + fetched + ": ", 0) == 0);
        } else {
            CheckJob(last == "installed " + fetched ||
                     last == "failed " + fetched + ": the files could not be written");
        }
    }
    const bool installed = job.log.size() == 2 && job.log[1] == "installed " + fetched;
    CheckJob(job.installed == (installed && !world.registered.empty()));
    if (!installed) {
        CheckJob(world.registered.empty());
        if (!allowed) CheckJob(fs::exists(s.area) == areaBefore);
        CheckJob(Tree(s.area) == areaTreeBefore);
    } else {
        for (const std::string &path : world.registered) CheckJob(InsideArea(path, s.area));
        // The same bytes installed whole give the same area.
        fs::create_directories(s.again, ec);
        World again = world;
        KvlStream *stream = KvlStreamOnBuffer(package.data(), package.size());
        PackageInstallResult result;
        const int32_t rc = InstallPackageFiles(stream, whole, s.again.string(), Installed, &again, &result);
        KvlStreamClose(stream);
        CheckJob(rc == 0);
        auto area = Tree(s.area), twice = Tree(s.again);
        if (flags & 0x80) area.clear(), twice.clear(); // the link made before is in the first area only
        CheckJob(area == twice);
    }
    CheckJob(Tree(s.outside) == outsideBefore);
    for (const auto &[rel, kind] : Tree(s.root))
        CheckJob(rel.rfind("area", 0) == 0 || rel.rfind("again", 0) == 0 || rel.rfind("outside", 0) == 0 ||
                 rel == "root.der");
    ClearInstallJob(&job);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
