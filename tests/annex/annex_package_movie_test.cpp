// A movie that needs the sample media Annex, played by snvplay from a
// library folder that does not hold the Annex: the movie's required-Annex
// list names the package, which a server of the test's own on 127.0.0.1
// serves; the player downloads it, checks it against the root the test made,
// installs it into the download area beside the library and registers it,
// and the Annex then draws the member's sprite in every frame. Played again,
// the Annex is found installed and nothing is downloaded. A package that
// does not pass is never installed: the download area stays as it was.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_install.h"
#include "zem/packages/package_trust.h"

#include "annex/annex_media_movie.h"
#include "tests/packages/package_fixture.h"
#include "tests/packages/test_server.h"
#include "tests/support/anxl_fixture.h"

namespace {

using namespace annex_media;
namespace fs = std::filesystem;

const char kPackagePath[] = "/annexes/sample-media";

// The ANXl chunk of one entry to fetch: the package's location and its one
// file of this platform.
FixtureBytes RequiredAnnexChunk(const std::string &location) {
    KvlHandle list = NewRequiredAnnexList(1, kAnxlListVersion);
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    const uint8_t yes = 1, files = 1;
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &yes), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &files), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, location.c_str()), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 65, kAnxlOwnPlatform, "sample_media.so"), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 66, kAnxlOwnPlatform, "1.0"), kAnxlOk);
    FixtureBytes chunk = RequiredAnnexChunkBytes(list);
    FreeRequiredAnnexList(&list);
    return chunk;
}

// The sample media Annex as a package signed by the signer's key, its
// certificates those of certs.
std::vector<uint8_t> SamplePackage(const std::string &certs) {
    PackageSource s;
    s.info = {"SampleMedia", "Samples", "The sample media Annex"};
    s.files.push_back(
        {"sample_media.so", "1.0", packages::ReadFile(std::string(SNV_ANNEX_DIR) + "/sample_media.so"), 0, 0});
    s.certificates = packages::ReadFile(packages::PkiFolder() + "/" + certs + ".p7");
    s.signatureSize = 128;
    return packages::SignedPackage(s, certs);
}

// A signer below the test's root whose common name is the build's publisher.
const std::string &PublisherSigner() {
    static const std::string name = [] {
        const std::string d = packages::PkiFolder();
        const std::string script =
            "cd '" + d +
            "' && openssl req -new -config req.cnf -newkey rsa:1024 -nodes -keyout maker.key "
            "-out maker.csr -subj '/CN=" +
            std::string(kPackagePublisher) +
            "' && "
            "openssl x509 -req -in maker.csr -CA root.pem -CAkey root.key -set_serial 21 -sha1 "
            "-days 3650 -extfile leaf.ext -out maker.pem && cat maker.pem root.pem > maker.chain && "
            "openssl crl2pkcs7 -nocrl -certfile maker.chain -outform DER -out maker.p7";
        EXPECT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0) << "openssl could not make the signer";
        return std::string("maker");
    }();
    return name;
}

// A library folder of its own: the engine looks for Annexes beside the
// library and keeps its download area there, so this one has none.
struct Installation {
    std::string lib;
    explicit Installation(const std::string &name) {
        lib = ScratchFolder("snv-annex-package") + "/" + name;
        // Empty each time: a download area left by an earlier run in this
        // process would hold the Annex already.
        std::error_code ec;
        fs::remove_all(lib, ec);
        fs::create_directories(lib);
        // Under the name the player asks the loader for: libNAME.so.MAJOR.
        std::string file = fs::path(SNV_LIBRARY_PATH).filename().string();
        const size_t so = file.find(".so.");
        if (so != std::string::npos) file = file.substr(0, file.find('.', so + 4));
        fs::copy_file(SNV_LIBRARY_PATH, lib + "/" + file, fs::copy_options::overwrite_existing);
    }
    std::string Area() const { return lib + "/download"; }
    // The download area's files with their bytes.
    std::map<std::string, std::vector<uint8_t>> Tree() const {
        std::map<std::string, std::vector<uint8_t>> tree;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(Area(), ec), end; !ec && it != end; it.increment(ec))
            tree[it->path().string()] =
                it->is_regular_file() ? packages::ReadFile(it->path().string()) : std::vector<uint8_t>{};
        return tree;
    }
    int Play(const std::string &movie, const std::string &options, const std::string &frames) const {
        const std::string command =
            "LD_LIBRARY_PATH='" + lib + "' " +
            SnvplayCommand(movie + " " + options + " --frames " + std::to_string(kFrames) + " --png " + frames) +
            " >'" + frames + ".log' 2>&1";
        int s = std::system(command.c_str());
        const std::vector<uint8_t> log = packages::ReadFile(frames + ".log");
        lastLog.assign(log.begin(), log.end());
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    mutable std::string lastLog; // what the last play printed
};

std::string MovieNeeding(const std::string &name, const std::string &location) {
    FixtureMovie m = AnnexMovie(true);
    m.extraChunks.push_back({FixtureTag('A', 'N', 'X', 'l'), 0, RequiredAnnexChunk(location)});
    const std::string path = ScratchFolder("snv-annex-package") + "/" + name + ".dir";
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    return path;
}

std::string FramesFolder(const std::string &name) {
    const std::string dir = ScratchFolder("snv-annex-package") + "/frames-" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

Image Frame(const std::string &dir, int k) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", k);
    Image got;
    EXPECT_TRUE(ReadPng(dir + name, &got)) << dir << name;
    return got;
}

int MemberPixels(const Image &img) {
    int n = 0;
    for (const Rgb &p : img.pixels) n += p == kMemberColour ? 1 : 0;
    return n;
}

TEST(AnnexPackageMovie, AMissingAnnexIsFetchedInstalledAndDrawsItsSprites) {
    packages::TestServer server(
        {{kPackagePath + std::string(kPackagePlatformSuffix), SamplePackage(PublisherSigner())}});
    const std::string movie = MovieNeeding("needs-sample", server.Url(kPackagePath));
    Installation install("fetching");
    const std::string root = "--trust-root " + packages::PkiFolder() + "/root.der";

    const std::string first = FramesFolder("first");
    ASSERT_EQ(install.Play(movie, root, first), 0) << install.lastLog;
    EXPECT_EQ(server.Requests(kPackagePath + std::string(kPackagePlatformSuffix)), 1) << install.lastLog;
    const std::string installed = install.Area() + "/Samples/SampleMedia/sample_media.so";
    EXPECT_EQ(packages::ReadFile(installed), packages::ReadFile(std::string(SNV_ANNEX_DIR) + "/sample_media.so"))
        << install.lastLog;
    for (int k = 1; k <= kFrames; ++k) {
        Image got = Frame(first, k);
        EXPECT_EQ(Differing(got, Expected(k, true)), 0) << "first run, frame " << k;
    }

    // Played again: the Annex is registered from the download area at start.
    const std::string again = FramesFolder("again");
    ASSERT_EQ(install.Play(movie, root, again), 0) << install.lastLog;
    EXPECT_EQ(server.Requests(kPackagePath + std::string(kPackagePlatformSuffix)), 1);
    for (int k = 1; k <= kFrames; ++k) {
        Image got = Frame(again, k);
        EXPECT_EQ(Differing(got, Expected(k, true)), 0) << "second run, frame " << k;
    }
}

// Packages that must not install: the area is left as it was (nothing in
// it), and the sprite shows the engine's outline instead of the member.
TEST(AnnexPackageMovie, APackageThatDoesNotPassIsNotInstalled) {
    struct Case {
        const char *name;
        std::string signer;  // its key signs, its certificates go in
        bool withRoot;       // --trust-root given
        const char *options; // more player options
        int requests;        // package requests expected
    };
    const Case cases[] = {
        // Verifies, but not the publisher's: the player's question, refused headless.
        {"other-signer", "good", true, "", 1},
        // Below a root the player does not trust: refused whatever the host says.
        {"stranger", "stranger", true, "--accept-packages", 1},
        // Chains short of the rule: refused even when the user accepts other signers.
        {"not-a-ca", "notca", true, "--accept-packages", 1},
        {"revoked", "revoked", true, "--accept-packages", 1},
        {"expired", "expired", true, "--accept-packages", 1},
        // No root at all: nothing could pass, so nothing is fetched.
        {"no-root", PublisherSigner(), false, "", 0},
    };
    for (const Case &c : cases) {
        packages::TestServer server({{kPackagePath + std::string(kPackagePlatformSuffix), SamplePackage(c.signer)}});
        const std::string movie = MovieNeeding(std::string("refused-") + c.name, server.Url(kPackagePath));
        Installation install(c.name);
        fs::create_directories(install.Area());
        const auto before = install.Tree();
        const std::string frames = FramesFolder(c.name);
        std::string options = c.options;
        if (c.withRoot) options += " --trust-root " + packages::PkiFolder() + "/root.der";
        EXPECT_EQ(install.Play(movie, options, frames), 0) << c.name << ": " << install.lastLog;
        EXPECT_EQ(server.Requests(kPackagePath + std::string(kPackagePlatformSuffix)), c.requests)
            << c.name << ": " << install.lastLog;
        EXPECT_EQ(install.Tree(), before) << c.name;
        Image got = Frame(frames, 1);
        EXPECT_EQ(MemberPixels(got), 0) << c.name;
    }
}

// The same package signed by another name installs when the host says yes.
TEST(AnnexPackageMovie, TheHostMayAcceptAPackageOfAnotherSigner) {
    packages::TestServer server({{kPackagePath + std::string(kPackagePlatformSuffix), SamplePackage("good")}});
    const std::string movie = MovieNeeding("accepted", server.Url(kPackagePath));
    Installation install("accepted");
    const std::string frames = FramesFolder("accepted");
    ASSERT_EQ(install.Play(movie, "--accept-packages --trust-root " + packages::PkiFolder() + "/root.der", frames), 0)
        << install.lastLog;
    Image got = Frame(frames, 2);
    EXPECT_EQ(Differing(got, Expected(2, true)), 0);
}

} // namespace
