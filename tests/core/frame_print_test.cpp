// Frame printing: the page layout for the scales and page shapes, frames
// laid out on pages row by row through the headless printer, the playing
// movie left on its frame, and a printer that will not start.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "score/frame_print.h"
#include "score/score_player.h"

#include "platform/print_job.h"
#include "play_fixture.h"

namespace {

struct LayoutCase {
    const char *what;
    int32_t stageW, stageH, pageW, pageH, hdpi, vdpi, scale;
    PrintLayout want;
};

TEST(PrintLayout, FollowsTheStageThePageAndTheScale) {
    const LayoutCase cases[] = {
        // 640 × 480 at 25%: 160 × 120; (612-18)/178 = 3 columns, gap (612-480)/4 = 33;
        // (792-18)/138 = 5 rows fit, 4 used, gap (792-480)/5 = 62.
        {"quarter size", 640, 480, 612, 792, 72, 72, 25, {160, 120, 3, 4, 33, 62, 33, 62}},
        // A scale of 30 prints at 100%: 640 is wider than the page: 611 wide, 458 high;
        // one centred column; one row fits, so one row 18 from the top.
        {"scale 30 is 100", 640, 480, 612, 792, 72, 72, 30, {611, 458, 1, 1, 0, 18, 0, 0}},
        // At 50% on a 300-dpi page: 640*300/72 = 2666 → 1333 × 1000; one centred column;
        // (3300-18)/1018 = 3 rows fit, 2 used, gap (3300-2000)/3 = 433.
        {"half at 300 dpi", 640, 480, 2550, 3300, 300, 300, 50, {1333, 1000, 1, 2, 608, 433, 0, 433}},
        // Tall stage on a landscape page: too high, so the height becomes 611 and the width
        // 300*611/900 = 203; (792-18)/221 = 3 columns, gap (792-609)/4 = 45.
        {"taller than the page", 300, 900, 792, 612, 72, 72, 100, {203, 611, 3, 1, 45, 18, 45, 0}},
    };
    for (const LayoutCase &c : cases) {
        PrintLayout l = ComputePrintLayout(c.stageW, c.stageH, c.pageW, c.pageH, c.hdpi, c.vdpi, c.scale);
        EXPECT_EQ(l.frameWidth, c.want.frameWidth) << c.what;
        EXPECT_EQ(l.frameHeight, c.want.frameHeight) << c.what;
        EXPECT_EQ(l.columns, c.want.columns) << c.what;
        EXPECT_EQ(l.rows, c.want.rows) << c.what;
        EXPECT_EQ(l.left, c.want.left) << c.what;
        EXPECT_EQ(l.top, c.want.top) << c.what;
        EXPECT_EQ(l.columnGap, c.want.columnGap) << c.what;
        EXPECT_EQ(l.rowGap, c.want.rowGap) << c.what;
    }
}

struct PrintTest : ::testing::Test {
    void SetUp() override { KvlPrinterSetup(612, 792, 72, 72); }
    void TearDown() override {
        KvlPrinterSetup(612, 792, 72, 72);
        KvlPrinterSetPngFolder(nullptr);
        KvlPrinterFailStarts(false);
    }
};

TEST_F(PrintTest, FramesFillPagesRowByRow) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(30)));
    ASSERT_NE(m.score->stage, nullptr);
    m.score->stage->rect = StageRect{0, 0, 640, 480};
    ASSERT_EQ(GoToPlayerFrameNow(m.score, 5), 5);
    // 25%: 3 columns × 4 rows = 12 frames a page; 25 frames take three pages.
    ASSERT_EQ(PrintFrameRange(m.score, 3, 27, 25), 1);
    const std::vector<KvlPrintedPage> &pages = KvlPrinterLastPages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rects.size(), 12u);
    EXPECT_EQ(pages[1].rects.size(), 12u);
    EXPECT_EQ(pages[2].rects.size(), 1u);
    const KvlPrintRect first = pages[0].rects[0], second = pages[0].rects[1], fourth = pages[0].rects[3];
    EXPECT_EQ(first.left, 33);
    EXPECT_EQ(first.top, 62);
    EXPECT_EQ(first.right - first.left, 160);
    EXPECT_EQ(first.bottom - first.top, 120);
    EXPECT_EQ(second.left, 33 + 160 + 33) << "the next frame is the next column";
    EXPECT_EQ(second.top, 62);
    EXPECT_EQ(fourth.left, 33) << "after three columns the next row";
    EXPECT_EQ(fourth.top, 62 + 120 + 62);
    EXPECT_EQ(GetPlayerFrame(m.score), 5) << "the playing movie stays on its frame";
    EXPECT_EQ(GetScoreCurrentFrame(m.score->frames), 5);
}

TEST_F(PrintTest, OneRowFitsAtEighteenFromTheTop) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(10)));
    m.score->stage->rect = StageRect{0, 0, 640, 480};
    ASSERT_EQ(PrintFrameRange(m.score, 1, 10, 30), 1);
    const std::vector<KvlPrintedPage> &pages = KvlPrinterLastPages();
    ASSERT_EQ(pages.size(), 10u) << "one frame a page at 100%";
    EXPECT_EQ(pages[9].rects[0].top, 18);
    EXPECT_EQ(pages[9].rects[0].left, (612 - 611) / 2);
}

TEST_F(PrintTest, PagesAreWrittenAsPngFilesWhenAsked) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(4)));
    m.score->stage->rect = StageRect{0, 0, 160, 120};
    std::string folder = "/tmp/snv_print_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    KvlPrinterSetup(200, 300, 72, 72);
    KvlPrinterSetPngFolder(folder.c_str());
    ASSERT_EQ(PrintFrameRange(m.score, 1, 4, 100), 1);
    // 160 × 120 on 200 × 300: one column, one row a page.
    EXPECT_EQ(KvlPrinterLastPages().size(), 4u);
    for (int n = 1; n <= 4; ++n) {
        std::string page = folder + "/page-" + std::to_string(n) + ".png";
        EXPECT_EQ(access(page.c_str(), R_OK), 0) << page;
        unlink(page.c_str());
    }
    std::string beyond = folder + "/page-5.png";
    EXPECT_NE(access(beyond.c_str(), R_OK), 0);
    rmdir(folder.c_str());
}

TEST_F(PrintTest, APrinterThatWillNotStartPrintsNothing) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(3)));
    m.score->stage->rect = StageRect{0, 0, 64, 48};
    KvlPrinterFailStarts(true);
    EXPECT_EQ(PrintFrameRange(m.score, 1, 3, 100), 0);
    KvlPrinterFailStarts(false);
    EXPECT_EQ(PrintFrameRange(m.score, 3, 1, 100), 0) << "an empty range";
}

} // namespace
