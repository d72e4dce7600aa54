// Video files decoded by the support layer: a file of solid-colour frames
// written by the test shows, at each time, the frame whose presentation time
// is the last not after it; loops fold the time; damaged and missing files
// give their codes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/video.h"
#include "support/video_writer.h"

namespace {

// The colours must differ from one another, since a pixel's colour is how the tests tell which
// frame is shown. Six frames at 100 ms make a file of 600 ms.
const std::vector<uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
constexpr int kFps = 10; // a frame every 100 ms

std::string VideoPath(const char *name) { return testing::TempDir() + name + std::to_string(getpid()) + ".avi"; }

uint32_t Pixel(KvlImage *image, int x, int y) {
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    // Converted to 0xRRGGBB, so the comparison doesn't depend on the depth the decoder's image
    // has.
    uint32_t v = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
    KvlImageEndPixels(image);
    return v;
}

// Whether a library whose file name starts with `prefix` is in the process.
bool Loaded(const char *prefix) {
    // The callback is handed over as a plain function pointer and can't capture, so the prefix and
    // the answer travel through its data argument.
    struct Search {
        const char *prefix;
        bool found;
    } search{prefix, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            const char *slash = info->dlpi_name != nullptr ? std::strrchr(info->dlpi_name, '/') : nullptr;
            // Only the part after the last slash is compared; a name without a slash is used
            // whole, and a null name is passed over below. Matching a prefix lets a version suffix
            // after ".so" through.
            const char *base = slash != nullptr ? slash + 1 : info->dlpi_name;
            if (base != nullptr && std::strncmp(base, s->prefix, std::strlen(s->prefix)) == 0) s->found = true;
            // Zero keeps the walk going; any other value would end it.
            return 0;
        },
        &search);
    return search.found;
}

struct VideoFile {
    std::string path;
    explicit VideoFile(const char *name) : path(VideoPath(name)) {
        // EXPECT rather than ASSERT, which returns from its function and can't be used in a
        // constructor. If writing fails, the test goes on and fails again at opening.
        EXPECT_TRUE(WriteSolidColourVideo(path, 16, 12, kColours, kFps));
    }
    ~VideoFile() { std::remove(path.c_str()); }
};

// The decoders are loaded by the first video opened, not with the engine
// (each test runs in a process of its own).
TEST(Video, TheDecodersLoadWithTheFirstFileOpened) {
    // The order of the steps matters: a library stays visible once loaded, so the two checks for
    // absence must come before the first file that really exists is opened.
    const char *kLibraries[] = {"libavformat.so", "libavcodec.so", "libswscale.so", "libavutil.so"};
    for (const char *l : kLibraries) EXPECT_FALSE(Loaded(l)) << l;
    KvlVideo *video = nullptr;
    // A path that names no file needs no decoder.
    EXPECT_EQ(KvlVideoOpen((testing::TempDir() + "snv_no_such_video.avi").c_str(), 0, &video), kKvlVideoMissing);
    for (const char *l : kLibraries) EXPECT_FALSE(Loaded(l)) << l;
    const std::string path = VideoPath("snv_video_not_a_video");
    {
        // The block closes the stream, so the text is in the file before KvlVideoOpen reads it.
        std::ofstream out(path, std::ios::binary);
        out << "this is no video file at all";
    }
    EXPECT_EQ(KvlVideoOpen(path.c_str(), 0, &video), kKvlVideoUnsupported);
    std::remove(path.c_str());
    EXPECT_EQ(video, nullptr);
    // The open was refused, yet the libraries are in: it was the content that had to be judged,
    // not the path.
    for (const char *l : kLibraries) EXPECT_TRUE(Loaded(l)) << l;
    EXPECT_STREQ(KvlVideoLibraryError(), "");
}

TEST(Video, OpensWithItsSizeRateDurationAndTracks) {
    VideoFile file("snv_video_info");
    KvlVideo *video = nullptr;
    ASSERT_EQ(KvlVideoOpen(file.path.c_str(), 0, &video), kKvlVideoOk);
    KvlVideoInfo info{};
    ASSERT_TRUE(KvlVideoGetInfo(video, &info));
    EXPECT_EQ(info.natural.right, 16);
    EXPECT_EQ(info.natural.bottom, 12);
    // In thousandths of a frame per second, so 10 frames a second read as 10000.
    EXPECT_EQ(info.frameRateMilli, kFps * 1000);
    EXPECT_EQ(info.durationMs, 600u);
    EXPECT_EQ(info.trackCount, 1);
    int32_t type = 0;
    // Tracks count from 1, and query 1 gives the track's type. A track past the last and query 4
    // are both refused below.
    EXPECT_TRUE(KvlVideoTrackQuery(video, 1, 1, &type));
    EXPECT_EQ(type, kKvlTrackVideo);
    EXPECT_FALSE(KvlVideoTrackQuery(video, 2, 1, &type));
    EXPECT_FALSE(KvlVideoTrackQuery(video, 1, 4, &type));
    KvlVideoClose(video);
}

TEST(Video, TheFrameShownAtATimeIsTheLastOneDueByThen) {
    VideoFile file("snv_video_frames");
    KvlVideo *video = nullptr;
    ASSERT_EQ(KvlVideoOpen(file.path.c_str(), 0, &video), kKvlVideoOk);
    // Asked for before KvlVideoStart, when no start time has been set yet.
    KvlImage *first = KvlVideoFrameAt(video, 5000);
    ASSERT_NE(first, nullptr) << "before the start the first frame shows";
    EXPECT_EQ(Pixel(first, 3, 3), kColours[0]);
    KvlVideoStart(video, 5000);
    // Times are in milliseconds after the start at 5000. Pairs such as 99 and 100 or 399 and 400
    // sit on both sides of a frame change; the rows after 599 jump back and forth, so frames must
    // also be found when time runs backwards.
    const struct {
        uint32_t at;
        int32_t frame;
    } rows[] = {{0, 0}, {99, 0}, {100, 1}, {250, 2}, {399, 3}, {400, 4}, {599, 5}, {120, 1}, {0, 0}, {510, 5}};
    for (const auto &row : rows) {
        KvlImage *image = KvlVideoFrameAt(video, 5000 + row.at);
        ASSERT_NE(image, nullptr) << row.at;
        EXPECT_EQ(KvlVideoFrameIndex(video), row.frame) << row.at;
        EXPECT_EQ(Pixel(image, 0, 0), kColours[static_cast<size_t>(row.frame)]) << row.at;
        EXPECT_EQ(Pixel(image, 15, 11), kColours[static_cast<size_t>(row.frame)]) << row.at;
        EXPECT_EQ(KvlVideoState(video), kKvlVideoPlaying) << row.at;
    }
    // 100 ms past the 600 ms duration: the state turns to ended but a picture is still returned.
    KvlImage *last = KvlVideoFrameAt(video, 5000 + 700);
    ASSERT_NE(last, nullptr) << "the last frame stays after the end";
    EXPECT_EQ(Pixel(last, 1, 1), kColours.back());
    EXPECT_EQ(KvlVideoState(video), kKvlVideoEnded);
    KvlVideoClose(video);
}

TEST(Video, ALoopingVideoFoldsTheTimeIntoItsDuration) {
    VideoFile file("snv_video_loop");
    KvlVideo *video = nullptr;
    ASSERT_EQ(KvlVideoOpen(file.path.c_str(), kKvlVideoLoop, &video), kKvlVideoOk);
    KvlVideoStart(video, 0);
    // Folded by 600 these are 0, 50, 50, 199 and 510, which show frames 0, 0, 0, 1 and 5. The
    // steps pass over the end more than once, and the state must never become ended.
    for (uint32_t at : {0u, 650u, 1250u, 1999u, 2310u}) {
        KvlImage *image = KvlVideoFrameAt(video, at);
        ASSERT_NE(image, nullptr) << at;
        size_t frame = (at % 600) / 100;
        EXPECT_EQ(Pixel(image, 2, 2), kColours[frame]) << at;
        EXPECT_EQ(KvlVideoState(video), kKvlVideoPlaying) << at;
    }
    KvlVideoClose(video);
}

TEST(Video, MissingDamagedAndEmptyFilesAreRefused) {
    // A non-null value that points at nothing, so the check below proves that a refused open
    // resets the pointer. It must not be used before that.
    KvlVideo *video = reinterpret_cast<KvlVideo *>(1);
    EXPECT_EQ(KvlVideoOpen((testing::TempDir() + "snv_no_such_video.avi").c_str(), 0, &video), kKvlVideoMissing);
    EXPECT_EQ(video, nullptr);
    EXPECT_EQ(KvlVideoOpen(testing::TempDir().c_str(), 0, &video), kKvlVideoMissing) << "a folder";

    VideoFile file("snv_video_damaged");
    std::ifstream in(file.path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cases below copy the first 64 bytes, so the file has to be longer than that.
    ASSERT_GT(bytes.size(), 200u);
    const std::string damaged = VideoPath("snv_video_cut");
    struct Case {
        const char *what;
        std::vector<char> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"text", std::vector<char>{'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'}},
        {"the header alone", std::vector<char>(bytes.begin(), bytes.begin() + 64)},
    };
    std::vector<char> noise = bytes;
    // The first 12 bytes, which hold the RIFF and AVI marks, stay whole, so the file still looks
    // like a video at its start. Every third byte after them changes, as an XOR with a non-zero
    // value always alters it.
    for (size_t i = 12; i < noise.size(); i += 3) noise[i] = static_cast<char>(noise[i] ^ 0x5A);
    cases.push_back({"scrambled", noise});
    for (const Case &c : cases) {
        std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
        out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        // Closed by hand so the bytes are written out before the open; the stream itself lives
        // until the end of the turn.
        out.close();
        video = nullptr;
        int32_t r = KvlVideoOpen(damaged.c_str(), 0, &video);
        EXPECT_EQ(r, kKvlVideoUnsupported) << c.what;
        EXPECT_EQ(video, nullptr) << c.what;
        // EXPECT lets the loop go on, so a video opened against expectation is released here
        // before the next case.
        KvlVideoClose(video);
    }
    std::remove(damaged.c_str());
}

} // namespace
