// Downloads from a small HTTP server the test runs on 127.0.0.1: a package
// sent slowly in pieces arrives whole and installs; one cut off half-way or
// interrupted by the user fails and installs nothing; "file:" locations and
// refused schemes.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_install.h"

#include "platform/download.h"
#include "tests/packages/package_fixture.h"
#include "tests/packages/test_server.h"

namespace fs = std::filesystem;

namespace {

using namespace packages;

// Carries what one transfer left behind once its KvlDownload is closed, so the tests can compare
// the bytes and CheckAndInstall can use them. The result starts as kDownloadFailed, so a download
// that never starts reads as a failure without further handling.
struct Outcome {
    int32_t result = kDownloadFailed;
    bool sawPartial = false;
    std::string progress;
    std::vector<uint8_t> bytes;
};

// Polls until the transfer ends (at most 20 seconds); interruptAfter > 0
// interrupts once that many bytes have arrived.
Outcome Fetch(const std::string &url, uint64_t interruptAfter = 0) {
    Outcome o;
    std::string why;
    KvlDownload *d = KvlDownloadStart(url.c_str(), &why);
    EXPECT_NE(d, nullptr) << why;
    if (d == nullptr) return o;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The poll result is stored inside the condition, so the loop leaves the final state in
    // o.result. If the 20 seconds run out it stays kDownloadRunning, which matches none of the
    // results the tests expect.
    while ((o.result = KvlDownloadPoll(d)) == kDownloadRunning && std::chrono::steady_clock::now() < until) {
        uint64_t got = KvlDownloadArrived(d);
        // Counts as partial only when some bytes are in and the known size is larger. While the
        // size still reads 0 the test is false, so the progress text is taken only from a transfer
        // whose total is known.
        if (got > 0 && KvlDownloadSize(d) > got) {
            o.sawPartial = true;
            o.progress = KvlDownloadProgressText(d);
        }
        // Uses >= because arrivals can jump past the mark between two polls. The loop goes on
        // after the interrupt until the poll reports an end state, so this may be called more than
        // once.
        if (interruptAfter != 0 && got >= interruptAfter) KvlDownloadInterrupt(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KvlStream *s = KvlDownloadStream(d);
    // Whatever arrived is copied out, also after a failure, so a test can see how short a cut
    // transfer fell. The copy has to come before KvlDownloadClose, and the seek makes the read
    // start at the first byte.
    o.bytes.resize(KvlDownloadArrived(d));
    KvlStreamSeek(s, 0);
    if (!o.bytes.empty()) KvlStreamRead(s, o.bytes.data(), o.bytes.size());
    KvlDownloadClose(d);
    return o;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests running at the same time out of each other's
        // folder.
        area = fs::temp_directory_path() / ("snv-download-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(area);
        fs::create_directories(area);
    }
    void TearDown() override { fs::remove_all(area); }
    // What the player does with a finished download: check, install.
    int32_t CheckAndInstall(const Outcome &o) {
        // Anything but a finished download stops here, before a package is opened or the area is
        // touched.
        if (o.result != kDownloadDone) return kInstallFailed;
        KvlStream *s = KvlStreamOnBuffer(o.bytes.data(), o.bytes.size());
        PackageCheck check;
        // The findings travel in check: PackageInstallAllowed decides from it, and
        // InstallPackageFiles runs only if that says yes.
        OpenPackage(s, Trust(), &check);
        PackageInstallResult result;
        int32_t rc = PackageInstallAllowed(check, nullptr, nullptr)
                         ? InstallPackageFiles(s, check, area.string(), nullptr, nullptr, &result)
                         : kInstallFailed;
        KvlStreamClose(s);
        return rc;
    }
    fs::path area;
};

TEST_F(DownloadTest, APackageSentSlowlyInPiecesInstalls) {
    PackageSource source = Source();
    source.files[0].data.resize(60000);
    // Varied content, so that lost or swapped pieces show in the comparison. For i = 100 the
    // product is 3100, shifted right by 3 gives 387, and the cast keeps 131.
    for (size_t i = 0; i < source.files[0].data.size(); ++i)
        source.files[0].data[i] = static_cast<uint8_t>(i * 31 >> 3);
    std::vector<uint8_t> package = SignedPackage(source);
    TestServer server(package, 1500, false, 300);
    Outcome o = Fetch(server.Url());
    ASSERT_EQ(o.result, kDownloadDone);
    EXPECT_EQ(o.bytes, package);
    EXPECT_TRUE(o.sawPartial);
    // The text is sampled only while the transfer is partial, so it would still be empty had no
    // partial state been seen.
    EXPECT_NE(o.progress.find(" of "), std::string::npos) << o.progress;
    ASSERT_EQ(CheckAndInstall(o), 0);
    EXPECT_EQ(ReadFile((area / "Sample Annex" / "Sample" / "sample.so").string()), source.files[0].data);
}

TEST_F(DownloadTest, CutOffOrInterruptedInstallsNothing) {
    std::vector<uint8_t> package = SignedPackage(Source());
    {
        TestServer server(package, 200, true);
        Outcome o = Fetch(server.Url());
        EXPECT_EQ(o.result, kDownloadFailed);
        EXPECT_LT(o.bytes.size(), package.size());
        EXPECT_EQ(CheckAndInstall(o), kInstallFailed);
    }
    {
        TestServer server(package, 100, false);
        // Interrupts at 300 bytes, with the server sending pieces of 100, so the package is still
        // under way when the stop comes.
        Outcome o = Fetch(server.Url(), 300);
        EXPECT_EQ(o.result, kDownloadInterrupted);
        EXPECT_EQ(CheckAndInstall(o), kInstallFailed);
    }
    {
        TestServer server(package, 100, false);
        Outcome o = Fetch(server.Url("/missing"));
        EXPECT_EQ(o.result, kDownloadFailed);
    }
    // SetUp left the area empty, so a file left by either of the install attempts above would show
    // here.
    EXPECT_TRUE(fs::is_empty(area));
}

TEST_F(DownloadTest, FileLocationsAndRefusedSchemes) {
    std::vector<uint8_t> bytes(200000);
    // Mixing in the higher bits makes neighbouring blocks of 256 differ: bytes 0, 1, 2 hold 0, 1,
    // 2, while bytes 256, 257, 258 hold 1, 0, 3. A block read from the wrong place is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const std::string path = (area / "some file.bin").string();
    WriteFile(path, bytes);
    for (const std::string &url : {"file://" + path, "file://localhost" + path, "file:" + path}) {
        std::string encoded = url;
        // The file name guarantees a space to find. The file on disk keeps its space, so the fetch
        // succeeds only if the location is decoded.
        encoded.replace(encoded.find(' '), 1, "%20");
        Outcome o = Fetch(encoded);
        EXPECT_EQ(o.result, kDownloadDone) << encoded;
        EXPECT_EQ(o.bytes, bytes) << encoded;
    }
    for (const char *refused :
         {"ftp://127.0.0.1/x", "gopher://x", "file://otherhost/etc/passwd", "file:relative", "x"}) {
        std::string why;
        KvlDownload *d = KvlDownloadStart(refused, &why);
        EXPECT_EQ(d, nullptr) << refused;
        EXPECT_FALSE(why.empty()) << refused;
        KvlDownloadClose(d);
    }
}

// A redirect off http and https is refused, and the download names no
// location its bytes came from: none came from there.
TEST(DownloadRedirects, OffTheWebAreRefusedAndNamedNowhere) {
    // The two refused targets sit beside "/here", a redirect within the server, which shows that
    // redirects as such do work.
    TestServer server({{"/file", std::vector<uint8_t>(100, 7)}}, 65536,
                      {{"/ftp", "ftp://127.0.0.1/x"}, {"/local", "file:///etc/hostname"}, {"/here", "/file"}});
    struct Row {
        const char *path;
        int32_t result;
        bool named;
    } rows[] = {{"/ftp", kDownloadFailed, false}, {"/local", kDownloadFailed, false}, {"/here", kDownloadDone, true}};
    for (const Row &row : rows) {
        std::string why;
        KvlDownload *d = KvlDownloadStart(server.Url(row.path).c_str(), &why);
        ASSERT_NE(d, nullptr) << why;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int32_t result = kDownloadRunning;
        while ((result = KvlDownloadPoll(d)) == kDownloadRunning && std::chrono::steady_clock::now() < until)
            KvlDownloadWait(d, 10);
        EXPECT_EQ(result, row.result) << row.path;
        // For "/here" the name expected is the address it led to, "/file", not the one asked for.
        EXPECT_EQ(std::string(KvlDownloadRealLocation(d)), row.named ? server.Url("/file") : "") << row.path;
        if (!row.named) EXPECT_EQ(KvlDownloadArrived(d), 0u) << row.path;
        KvlDownloadClose(d);
    }
}

} // namespace
