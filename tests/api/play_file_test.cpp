// Movie files written by the test fixture played as a host plays them:
// through the instance exports, and through snvplay with --trace, --frames
// and --png. The clock is simulated, so the frame times are exact.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "packages/test_server.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

std::string g_folder;

// The files of the run go with it.
struct FolderCleanup : testing::Environment {
    void TearDown() override {
        if (!g_folder.empty()) std::system(("rm -rf '" + g_folder + "'").c_str());
    }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

std::string Folder() {
    if (g_folder.empty()) {
        char path[] = "/tmp/snv-play-XXXXXX";
        g_folder = mkdtemp(path);
    }
    return g_folder;
}

std::string WriteMovie(const std::string &name, const FixtureMovie &m) {
    std::string path = Folder() + "/" + name;
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    return path;
}

// Runs snvplay; its standard output and exit status.
std::string RunSnvplay(const std::string &args, int *status) { return SnvplayOutput(args, status); }

// The trace lines that tempo 30 gives from a fresh start, worked out by hand:
// the load goes to frame 1, which plays once; then the score moves on.
std::string ExpectedTrace(int32_t frames, int32_t lines, bool loop) {
    std::string out;
    uint32_t c = 0, elapsed = 0;
    std::vector<int32_t> sequence;
    for (int32_t f = 1; static_cast<int32_t>(sequence.size()) < lines; ++f) {
        if (f > frames) {
            if (!loop) break;
            f = 1;
        }
        sequence.push_back(f);
    }
    for (int32_t f : sequence) {
        c = (c + 127) % 256;
        out += "frame " + std::to_string(f) + " at " + std::to_string(elapsed) + " ms\n";
        elapsed += (256000 / 30 + c) >> 8;
    }
    return out;
}

TEST(PlayFile, SnvplayTracesTheFramesAndTheirTimes) {
    FixtureMovie m;
    m.frames = 6;
    std::string path = WriteMovie("six.dir", m);
    int status = -1;
    std::string out = RunSnvplay(path + " --frames 4 --trace", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, ExpectedTrace(6, 4, false));
    // To its end: the last frame of a score that does not loop ends the play.
    out = RunSnvplay(path + " --trace --quiet", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, ExpectedTrace(6, 100, false));
}

// The movie given as an http address, served slowly in small pieces by a
// server of the test's own: it plays the frames, at the times, that the
// file plays; an address with nothing there is one error line and status 1.
TEST(PlayFile, SnvplayPlaysAMovieByAddressAsItArrives) {
    FixtureMovie m;
    m.frames = 6;
    m.mapFirst = true;
    m.mediaBytes = 40000;
    const std::string path = WriteMovie("by-address.dir", m);
    int status = -1;
    const std::string local = RunSnvplay(path + " --frames 5 --trace", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(local, ExpectedTrace(6, 5, false));
    packages::TestServer server({{"/by-address.dir", FixtureMovieBytes(m)}}, 512);
    EXPECT_EQ(RunSnvplay(server.Url("/by-address.dir") + " --frames 5 --trace", &status), local);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.Requests("/by-address.dir"), 1);
    const std::string gone = server.Url("/gone.dir");
    const std::string errors = SnvplayOutput(gone + " --frames 1", &status, true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "snvplay: cannot load " + gone + ": the server answered HTTP 404\n");
}

// An address where nothing listens: one line with the address and the
// download library's reason, which names the host and port it could not reach.
TEST(PlayFile, AnUnreachableAddressIsOneLineWithItsReason) {
    int port = 0;
    {
        // A port that was free a moment ago and has nothing listening now.
        packages::TestServer closed({{"/x.dir", {1}}}, 1024);
        const std::string url = closed.Url("/x.dir");
        port = std::atoi(url.c_str() + std::string("http://127.0.0.1:").size());
    }
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/x.dir";
    int status = -1;
    const std::string errors = SnvplayOutput(address + " --frames 1", &status, true);
    EXPECT_EQ(status, 1);
    const std::string head = "snvplay: cannot load " + address + ": ";
    ASSERT_EQ(errors.rfind(head, 0), 0u) << errors;
    const std::string why = errors.substr(head.size());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(why.find("127.0.0.1"), std::string::npos) << why;
    EXPECT_NE(why.find(std::to_string(port)), std::string::npos) << why;
    EXPECT_EQ(errors.find("Unable to open file"), std::string::npos) << errors;
}

TEST(PlayFile, TempoThirtySums8533Per256Frames) {
    FixtureMovie m;
    m.frames = 300;
    std::string path = WriteMovie("long.dir", m);
    int status = -1;
    std::string out = RunSnvplay(path + " --frames 257 --trace", &status);
    EXPECT_EQ(status, 0);
    // The 257th line, frame 257, starts after 256 frames.
    size_t at = out.rfind("frame ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at), "frame 257 at 8533 ms\n");
}

TEST(PlayFile, PngFramesAreWrittenAtTheStageSize) {
    FixtureMovie m;
    m.frames = 3;
    std::string path = WriteMovie("png.dir", m);
    std::string dir = Folder() + "/frames";
    mkdir(dir.c_str(), 0755);
    int status = -1;
    RunSnvplay(path + " --frames 2 --png " + dir, &status);
    EXPECT_EQ(status, 0);
    for (const char *name : {"/frame-0001.png", "/frame-0002.png"}) {
        FILE *f = std::fopen((dir + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        uint8_t header[24] = {0};
        EXPECT_EQ(std::fread(header, 1, sizeof header, f), sizeof header);
        std::fclose(f);
        EXPECT_EQ(header[1], 'P');
        // IHDR: width and height, big-endian, at bytes 16 and 20.
        EXPECT_EQ(header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19], 320);
        EXPECT_EQ(header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23], 240);
    }
    EXPECT_EQ(access((dir + "/frame-0003.png").c_str(), F_OK), -1);
}

TEST(PlayFile, AnEmptyPathIsABadCommandLine) {
    FixtureMovie m;
    m.frames = 2;
    const std::string path = WriteMovie("empty-paths.dir", m);
    struct Case {
        const char *args;
        const char *error;
    } cases[] = {
        {"--png ''", "snvplay: --png needs a path, not an empty word\n"},
        {"--png=", "snvplay: --png needs a path, not an empty word\n"},
        {"--wav ''", "snvplay: --wav needs a path, not an empty word\n"},
        {"--save-as ''", "snvplay: --save-as needs a path, not an empty word\n"},
        {"--script '' --eval 1", "snvplay: --script needs a path, not an empty word\n"},
    };
    for (const Case &c : cases) {
        int status = -1;
        EXPECT_EQ(SnvplayOutput(path + " " + c.args, &status, true), c.error) << c.args;
        EXPECT_EQ(status, 2) << c.args;
    }
}

TEST(PlayFile, SaveAsWithWavPlaysAndRecords) {
    FixtureMovie m;
    m.frames = 3;
    const std::string path = WriteMovie("saved-and-heard.dir", m);
    const std::string out = Folder() + "/saved-copy.dir", wav = Folder() + "/saved.wav";
    int status = -1;
    RunSnvplay(path + " --save-as " + out + " --wav " + wav, &status);
    EXPECT_EQ(status, 0);
    struct stat saved {
    }, heard{};
    ASSERT_EQ(stat(out.c_str(), &saved), 0);
    ASSERT_EQ(stat(wav.c_str(), &heard), 0);
    // Three frames at tempo 30 are 100 ms: 4,410 stereo frames of 4 bytes
    // after the 44-byte header, not a header alone.
    EXPECT_GE(heard.st_size, 44 + 4 * 4410 - 4 * 441);
}

TEST(PlayFile, ZeroFramesShowNothing) {
    FixtureMovie m;
    m.frames = 2;
    std::string path = WriteMovie("zero.dir", m);
    int status = -1;
    EXPECT_EQ(RunSnvplay(path + " --frames 0 --trace", &status), "");
    EXPECT_EQ(status, 0);
}

TEST(PlayFile, BadFramesCountIsACommandLineError) {
    int status = -1;
    RunSnvplay("movie.dir --frames -3", &status);
    EXPECT_EQ(status, 2);
    RunSnvplay("movie.dir --frames x", &status);
    EXPECT_EQ(status, 2);
    RunSnvplay("--trace", &status);
    EXPECT_EQ(status, 2);
}

} // namespace
