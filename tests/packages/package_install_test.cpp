// Installing checked packages: where the files go, what an installed Annex
// changes, the pending replacements completed at the next start, and that
// every refusal and every failure half-way leaves the download area exactly
// as it was.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "zem/packages/package_install.h"

#include "snvapi.h"
#include "tests/packages/package_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace packages;

// Stores the most significant byte first: 1000 (0x3E8) becomes 00 00 03 E8. The at() calls throw
// on an offset outside the vector, so a miscounted offset fails the test instead of writing
// elsewhere.
void Set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Every path under root with its bytes (folders with "/").
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path &root) {
    // A sorted map compares with ==, so two snapshots are equal exactly when the same paths hold
    // the same bytes.
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be listed as a folder. Where the link points is not recorded.
        if (e.is_symlink()) out[rel + "@"] = {};
        else if (e.is_directory()) out[rel + "/"] = {};
        else out[rel] = ReadFile(e.path().string());
    }
    return out;
}

class PackageInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate folders;
        // remove_all clears what an earlier run with the same name may have left.
        root = fs::temp_directory_path() / ("snv-install-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        annexes = root / "Annexes";
        area = annexes / "download";
        fs::create_directories(area);
    }
    void TearDown() override { fs::remove_all(root); }

    // Check, ask (a host that says yes), install: what a download does.
    int32_t Install(const std::vector<uint8_t> &package, PackageInstallResult *result, const PackageTrust &trust) {
        KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
        PackageCheck check;
        // The return value is dropped because the outcome also travels in check, which the
        // permission step and the installer both read.
        OpenPackage(s, trust, &check);
        // A package stopped at the permission step reports the same code as a failed install, and
        // its result stays as the caller passed it.
        int32_t rc = kInstallFailed;
        // The host's answer is fixed at yes, so a refusal here comes from the check itself.
        if (PackageInstallAllowed(
                check, [](void *, const PackageCheck &) { return 1; }, nullptr))
            rc = InstallPackageFiles(s, check, area.string(), Installed, &installed, result);
        KvlStreamClose(s);
        return rc;
    }
    // Static, so that it can be passed as a plain function pointer; the map arrives through
    // context. For an unknown name it returns false and leaves version untouched.
    static bool Installed(void *context, const std::string &name, std::string *version) {
        auto *m = static_cast<std::map<std::string, std::string> *>(context);
        auto it = m->find(name);
        if (it == m->end()) return false;
        *version = it->second;
        return true;
    }

    fs::path root, annexes, area;
    // File name to installed version. It starts empty, so unless a test fills it the installer is
    // told that nothing is installed.
    std::map<std::string, std::string> installed;
};

TEST(PackageVersions, ParseAndCompare) {
    struct Row {
        const char *required, *installed;
        bool notNewer;
    } rows[] = {
        {"1.0", "1.0", true},      {"1.2", "1.10", true},   {"2", "1.9.9", false}, {"1.0.1", "1.0", false},
        {"v1,2,3", "1.2.3", true}, {"", "1.0", true},       {"1.0", "", false},    {"1.0", "none", false},
        {"1..5", "1.0.0", true},   {"10.0", "9.99", false},
    };
    // Parts compare as numbers, so 1.2 is not newer than 1.10, and a missing part counts as 0, so
    // 1.0.1 is newer than 1.0. An empty requirement is met by 1.0, while an empty or wordy
    // installed version does not meet 1.0. In "1..5" the 5 after the empty part does not count, or
    // it would be newer than 1.0.0.
    for (const Row &r : rows)
        EXPECT_EQ(VersionNotNewer(r.required, r.installed), r.notNewer) << r.required << " " << r.installed;
    // Text before the first digit is skipped and a fourth part is ignored.
    PackageVersion v = ParseVersion("build 4.5.6.7");
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.major, 4u);
    EXPECT_EQ(v.minor, 5u);
    EXPECT_EQ(v.patch, 6u);
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.3.4", "1.2.3"}, {"x 7,8 beta", "x 7,8"}, {"none", "none"}, {"3.", "3"}}) {
        // Trimming works in place and cuts only the tail: leading text and comma separators stay,
        // while a fourth part, trailing words or a dangling dot go.
        std::string t = in;
        TrimVersionString(&t);
        EXPECT_EQ(t, out) << in;
    }
}

TEST_F(PackageInstallTest, AGoodPackageLandsInItsFolder) {
    PackageSource source = Source();
    PackageInstallResult result;
    ASSERT_EQ(Install(SignedPackage(source), &result, Trust()), 0);
    auto tree = Tree(area);
    // The exact count also catches a temporary file left beside the installed ones.
    EXPECT_EQ(tree.size(), 4u); // two folders, two files
    EXPECT_EQ(tree["Sample Annex/Sample/sample.so"], source.files[0].data);
    EXPECT_EQ(tree["Sample Annex/Sample/sample.txt"], source.files[1].data);
    EXPECT_EQ(result.written.size(), 2u);
    EXPECT_TRUE(result.pending.empty());
}

// Each refusal and each failure half-way: nothing is left behind.
TEST_F(PackageInstallTest, RefusedOrFailedPackagesWriteNothing) {
    PackageTrust trust = Trust();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> rows;
    {
        auto p = SignedPackage(Source());
        // The last byte may be the pad of an odd-sized chunk, so the one before it is changed; the
        // chunk structure stays intact and the signature no longer matches.
        p[p.size() - 2] ^= 1;
        rows.push_back({"one flipped byte", p});
    }
    rows.push_back({"signer not under the root", SignedPackage(Source("stranger"), "stranger")});
    {
        PackageSource s = Source();
        // Two levels up from the Annex's folder is the download area, still under root, so an
        // escaped file would show in the snapshot.
        s.files[1].name = "../../escape.txt";
        rows.push_back({"traversal name", SignedPackage(s)});
    }
    {
        PackageSource s = Source();
        // Built without a real signature: the declared size alone has to get it refused. The
        // signature's bounds in a and b are not needed.
        s.signatureSize = 2000;
        uint32_t a, b;
        rows.push_back({"oversized SIGN", BuildPackage(s, &a, &b)});
    }
    {
        PackageSource s = Source();
        s.files[1].name = s.files[0].name;
        rows.push_back({"the same name twice", SignedPackage(s)});
    }
    {
        PackageSource s = Source();
        s.info = {"..", "Sample Annex"};
        rows.push_back({"traversal folder", SignedPackage(s)});
    }
    {
        // Signed as it is, so the check passes: the second file's data
        // expands past what it declares, after the first file is written.
        PackageSource s = Source();
        // A megabyte of one repeated byte compresses to very little, so the package itself stays
        // small.
        s.files[1].data = std::vector<uint8_t>(1 << 20, 'B');
        uint32_t start, end;
        std::vector<uint8_t> p = BuildPackage(s, &start, &end);
        size_t last = p.size();
        // The last FILE chunk: walk the chunks.
        size_t at = 12;
        // Starts after the 12-byte form header. The condition guarantees that a whole 8-byte chunk
        // header can be read, and last ends up at the final match.
        while (at + 8 <= p.size()) {
            if (std::memcmp(p.data() + at, "FILE", 4) == 0) last = at;
            uint32_t n =
                (uint32_t{p[at + 4]} << 24) | (uint32_t{p[at + 5]} << 16) | (uint32_t{p[at + 6]} << 8) | p[at + 7];
            // Chunks are padded to even length: 5 bytes of data advance by 8 + 5 + 1 = 14.
            at += 8 + n + (n & 1);
        }
        // 8 skips the chunk header and 12 reaches the declared size of the data fork, which now
        // says 1000 for 1048576 bytes.
        Set32(p, last + 8 + 12, 1000);
        std::vector<uint8_t> covered;
        // The patched bytes are covered by the signature, so it has to be made again; with the old
        // one the check would refuse the package before the installer wrote its first file.
        ASSERT_EQ(PackageSignedBytes(p, start, end, &covered), 0);
        ASSERT_TRUE(PackageSetSignature(&p, start, end, OpensslSign("good", covered)));
        rows.push_back({"archive bomb in the second file", p});
    }
    for (const auto &[name, package] : rows) {
        SCOPED_TRACE(name);
        // Taken from root rather than from the download area, so that a file written outside the
        // area shows up too.
        const auto before = Tree(root);
        PackageInstallResult result;
        EXPECT_EQ(Install(package, &result, trust), kInstallFailed);
        EXPECT_EQ(Tree(root), before);
        EXPECT_TRUE(result.written.empty());
    }
    // A failed check handed straight to the installer is refused there too.
    auto p = SignedPackage(Source());
    p[p.size() - 2] ^= 1;
    KvlStream *s = KvlStreamOnBuffer(p.data(), p.size());
    PackageCheck check;
    EXPECT_EQ(OpenPackage(s, trust, &check), kPackageSignatureFailed);
    PackageInstallResult result;
    // Skips PackageInstallAllowed, so the installer has to look at the failed result in check by
    // itself.
    EXPECT_EQ(InstallPackageFiles(s, check, area.string(), nullptr, nullptr, &result), kInstallFailed);
    KvlStreamClose(s);
    EXPECT_TRUE(Tree(area).empty());
}

TEST_F(PackageInstallTest, AFailureKeepsTheFilesItWouldHaveReplaced) {
    PackageSource s = Source();
    ASSERT_EQ(fs::create_directories(area / "Sample Annex" / "Sample"), true);
    // This copy is on disk but not in the installed map, so the installer would replace it
    // directly instead of leaving the new one pending.
    WriteFile((area / "Sample Annex" / "Sample" / "sample.so").string(), {'o', 'l', 'd'});
    s.files[1].data = std::vector<uint8_t>(1 << 16, 'B');
    uint32_t start, end;
    std::vector<uint8_t> p = BuildPackage(s, &start, &end);
    // Cut the last file's stored data short by one byte: its expansion fails.
    p[p.size() - 3] ^= 0xFF;
    std::vector<uint8_t> covered;
    ASSERT_EQ(PackageSignedBytes(p, start, end, &covered), 0);
    ASSERT_TRUE(PackageSetSignature(&p, start, end, OpensslSign("good", covered)));
    const auto before = Tree(root);
    PackageInstallResult result;
    EXPECT_EQ(Install(p, &result, Trust()), kInstallFailed);
    // sample.so comes before the damaged file in the package, so its old bytes must survive a
    // failure that happens after its turn.
    EXPECT_EQ(Tree(root), before);
}

TEST_F(PackageInstallTest, NothingIsWrittenThroughALink) {
    fs::path outside = root / "outside";
    fs::create_directories(outside);
    // The link stands where the package's top folder would go; following it would put the files in
    // outside.
    fs::create_directory_symlink(outside, area / "Sample Annex");
    PackageInstallResult result;
    EXPECT_EQ(Install(SignedPackage(Source()), &result, Trust()), kInstallFailed);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(PackageInstallTest, InstalledAnnexesAreReplacedAtTheNextStart) {
    installed["sample.so"] = "0.9";  // older: replaced through "new"
    installed["sample.txt"] = "1.0"; // the same: left alone
    fs::create_directories(annexes / "elsewhere");
    // A second copy under another folder of the Annexes tree, which the completion has to find by
    // its file name.
    WriteFile((annexes / "elsewhere" / "sample.so").string(), {'o', 'l', 'd'});
    PackageSource source = Source();
    PackageInstallResult result;
    // Success does not mean the files are in place: one is pending and one skipped, so written
    // stays empty.
    ASSERT_EQ(Install(SignedPackage(source), &result, Trust()), 0);
    EXPECT_TRUE(result.written.empty());
    ASSERT_EQ(result.pending.size(), 1u);
    EXPECT_EQ(result.skipped, std::vector<std::string>{"sample.txt"});
    // The "new" folder repeats the layout of the download area, which tells the completion where
    // the file belongs.
    EXPECT_EQ(ReadFile((area / "new" / "Sample Annex" / "Sample" / "sample.so").string()), source.files[0].data);

    ASSERT_EQ(CompletePendingAnnexInstalls(area.string(), annexes.string()), 1);
    auto tree = Tree(annexes);
    EXPECT_EQ(tree["download/Sample Annex/Sample/sample.so"], source.files[0].data);
    EXPECT_EQ(tree.count("elsewhere/sample.so"), 0u); // the other copy is gone
    EXPECT_FALSE(fs::exists(area / "new"));
    // Nothing pending: nothing changes.
    const auto before = Tree(root);
    EXPECT_EQ(CompletePendingAnnexInstalls(area.string(), annexes.string()), 1);
    EXPECT_EQ(Tree(root), before);

    installed["sample.so"] = "1.0";
    ASSERT_EQ(Install(SignedPackage(source), &result, Trust()), 0);
    // The same result object is used again: had the earlier list not been cleared, it would hold 1
    // + 2 = 3 names.
    EXPECT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(Tree(root), before);
}

// The player completes what waits in "new" when it starts and again when it
// shuts down, in the folders its host names.
std::string g_annexFolder, g_downloadFolder;
// The callback gets no context, so the folder comes from a global. Index 0 names the one Annex
// folder; for other indexes 0 is returned.
int32_t AnnexFolder(int32_t n, FileSpec *out) {
    return n == 0 && SnvFileSpecFromPath(out, SNV_LOCATION_LOCAL, g_annexFolder.c_str()) ? 1 : 0;
}
int32_t DownloadFolder(FileSpec *out) {
    return SnvFileSpecFromPath(out, SNV_LOCATION_LOCAL, g_downloadFolder.c_str()) ? 1 : 0;
}

TEST_F(PackageInstallTest, ThePlayerCompletesPendingReplacementsAtStartAndAtShutDown) {
    g_annexFolder = annexes.string();
    g_downloadFolder = area.string();
    // Value-initialised, so the words not set below are zero.
    HostRecord host{};
    host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
    host.word[HR_DOWNLOAD_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&DownloadFolder);
    const fs::path placed = area / "Sample Annex" / "Sample" / "sample.txt";
    const fs::path waiting = area / "new" / "Sample Annex" / "Sample" / "sample.txt";
    // Creates the folders again on each call, because a completion removes "new" altogether.
    auto replacement = [&](const std::vector<uint8_t> &bytes) {
        fs::create_directories(waiting.parent_path());
        WriteFile(waiting.string(), bytes);
    };
    HostPlayer player{};
    replacement({'o', 'n', 'e'});
    ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
    EXPECT_EQ(ReadFile(placed.string()), (std::vector<uint8_t>{'o', 'n', 'e'})) << "completed at the start";
    EXPECT_FALSE(fs::exists(area / "new"));
    replacement({'t', 'w', 'o'});
    // Shows that the second replacement is still untouched, so that the change seen below can be
    // credited to the shut-down.
    EXPECT_EQ(ReadFile(placed.string()), (std::vector<uint8_t>{'o', 'n', 'e'})) << "waits while the player runs";
    PlayerShutdown(&player);
    EXPECT_EQ(ReadFile(placed.string()), (std::vector<uint8_t>{'t', 'w', 'o'})) << "completed at the shut-down";
    EXPECT_FALSE(fs::exists(area / "new"));
}

} // namespace
