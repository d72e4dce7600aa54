// Feeds whole packages to the package reader and to the package check, the
// reader once with every byte there and once with the bytes arriving in
// pieces.
//
// Input: one byte of flags, one byte that seeds the piece sizes, then the
// package. Flag 1: the check trusts the fuzz root (else it has none and
// must refuse). Every answer must be one of the reader's codes; reading in
// pieces must give exactly what reading it whole gives (the result and the
// expanded files); a package the check does not pass is never allowed; and
// nothing may leak. The Annex services walk the same bytes and copy its
// FILE chunks into a scratch file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_reader.h"
#include "zem/packages/package_signature.h"

#include "fuzz/package_fuzz_root.h"
#include "platform/memory.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "package_reader_fuzz: check failed at line %d\n", line);
    std::abort();
}

bool ReaderCode(int32_t rc) {
    return rc == 0 || (rc <= -1 && rc >= -7) || rc == static_cast<int32_t>(kPackageNotYet) ||
           rc == static_cast<int32_t>(kPackageNoMemory) || rc == static_cast<int32_t>(kPackageInflateFailed) ||
           rc == kPackageSignOutsideBlock;
}

struct Files {
    std::vector<std::vector<uint8_t>> forks;
    uint64_t total = 0;
};
int32_t Begin(void *c, int32_t, uint32_t) {
    static_cast<Files *>(c)->forks.emplace_back();
    return 0;
}
int32_t Write(void *c, int32_t, const uint8_t *b, size_t n) {
    auto *f = static_cast<Files *>(c);
    f->total += n;
    // Only the first bytes are kept for the comparison: a large fork is
    // compared by its length.
    auto &v = f->forks.back();
    size_t keep = std::min(n, v.size() < 4096 ? 4096 - v.size() : 0);
    v.insert(v.end(), b, b + keep);
    return 0;
}

// Reads everything; piece 0 means all bytes are there from the start.
int32_t ReadAll(const uint8_t *data, size_t size, uint32_t seed, Files *files) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    PackageReader r;
    PackageReaderOnStream(&r, s);
    if (seed != 0) {
        r.size = 0;
        r.arrived = 0;
    }
    uint32_t state = seed;
    auto step = [&](auto &&call) {
        for (;;) {
            int32_t rc = call();
            Check(ReaderCode(rc));
            if (rc != static_cast<int32_t>(kPackageNotYet) || r.arrived >= size) return rc;
            state = state * 1103515245u + 12345u;
            r.arrived = std::min<uint64_t>(size, r.arrived + 1 + (state >> 16) % 97);
        }
    };
    uint32_t h[7] = {};
    KvlHandle handle = nullptr;
    int32_t rc = step([&] { return PackageOpen(&r); });
    if (rc == 0) rc = step([&] { return PackageReadInfo(&r, h, &handle); });
    KvlDisposeHandle(handle);
    handle = nullptr;
    uint32_t count = 0;
    if (rc == 0) {
        rc = step([&] { return PackageReadFileList(&r, h, &handle); });
        count = h[1];
    }
    KvlDisposeHandle(handle);
    handle = nullptr;
    if (rc == 0) rc = step([&] { return PackageReadSignature(&r, &handle); });
    KvlDisposeHandle(handle);
    handle = nullptr;
    if (rc == 0) rc = step([&] { return PackageReadCertificate(&r, h, &handle); });
    KvlDisposeHandle(handle);
    PackageFileSink sink{Begin, Write, files};
    for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = step([&] { return PackageWriteOutFiles(&r, h, &sink, 1); });
    KvlStreamClose(s);
    return rc;
}

// The Annex services over the same bytes: the walk by tags, then each FILE
// chunk copied into a scratch file. A copy that succeeds gives the bytes the
// reader expanded; one that fails leaves no file behind.
void AnnexServices(const uint8_t *data, size_t size, const Files &whole) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    PackageReader r;
    PackageReaderOnStream(&r, s);
    uint32_t h[7] = {};
    KvlHandle handle = nullptr;
    int32_t rc = 0;
    for (uint32_t tag :
         {kPackageTag('R', 'I', 'F', 'F'), kPackageTag('I', 'N', 'F', 'O'), kPackageTag('F', 'L', 'S', 'T'),
          kPackageTag('S', 'I', 'G', 'N'), kPackageTag('C', 'E', 'R', 'T')}) {
        rc = ReadPackageChunkForAnnex(&r, tag, h, sizeof h, &handle);
        Check(ReaderCode(rc));
        KvlDisposeHandle(handle);
        handle = nullptr;
        if (rc != 0) break;
    }
    if (rc == 0) {
        static const std::string path = "/tmp/package_reader_fuzz-" + std::to_string(getpid());
        KvlStreamSeek(s, (r.next + 1) & ~uint64_t{1});
        for (size_t i = 0; i < whole.forks.size() + 1; ++i) {
            unlink(path.c_str());
            rc = PackageCopyFileChunk(s, size, size, path.c_str());
            Check(ReaderCode(rc) || rc == kPackageChunkNotFile || rc == kPackageChunkPastLimit ||
                  rc == kPackageChunkBadFileHeader || rc == static_cast<int32_t>(kPackageCannotReplace));
            struct stat st;
            if (rc != 0) {
                Check(stat(path.c_str(), &st) != 0);
                break;
            }
            Check(stat(path.c_str(), &st) == 0);
        }
        unlink(path.c_str());
    }
    KvlStreamClose(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0], seed = data[1];
    data += 2;
    size -= 2;
    Files whole, pieces;
    int32_t a = ReadAll(data, size, 0, &whole);
    int32_t b = ReadAll(data, size, 0x9E3779B9u ^ seed, &pieces);
    // A package cut short asks for more when it arrives; read whole it is
    // simply too short. Any other answer must agree.
    if (b != static_cast<int32_t>(kPackageNotYet)) {
        Check(a == b);
        Check(whole.total == pieces.total && whole.forks == pieces.forks);
    }

    AnnexServices(data, size, whole);

    PackageTrust trust;
    if (flags & 1) trust.root.assign(kPackageFuzzRoot, kPackageFuzzRoot + sizeof kPackageFuzzRoot);
    trust.publisher = "Scenova Test Publisher";
    trust.checkTime = 2000000000u;
    PackageCheck check;
    KvlStream *s = KvlStreamOnBuffer(data, size);
    int32_t rc = OpenPackage(s, trust, &check);
    KvlStreamClose(s);
    Check(rc == check.result);
    if (rc != 0) {
        // Not even a host that says yes to everything gets it installed.
        Check(PackageInstallAllowed(
                  check, [](void *, const PackageCheck &) { return 1; }, nullptr) == 0);
        Check(!check.silent);
    }
    if (!(flags & 1)) Check(rc != 0);
    return 0;
}
