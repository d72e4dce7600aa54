// Frame labels as a host edits them: the 601-612 exports through the ordinal
// lookup on a movie opened by the exports.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

// Drives the label exports of one open movie and checks that labels stay sorted by frame, numbered
// from 1, with their texts packed into one block of limited size. The fixture opens the movie
// before each test and closes it afterwards, and its helpers wrap the exports by ordinal. Tests
// that need labels start from MakeThree, which expects an empty table. Refused edits are followed
// by reads that show the table did not change.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

class LabelApi : public ::testing::Test {
protected:
    TestHost host;
    HostMovie hostMovie;
    EngineMovie *movie = nullptr;

    void SetUp() override {
        ASSERT_TRUE(hostMovie.Open(host.record.word));
        movie = hostMovie.movie;
    }
    void TearDown() override { hostMovie.Close(); }

    int32_t Add(int32_t frame) { return Export<decltype(&AddFrameLabel)>(609)(movie, nullptr, frame); }
    int32_t Rename(int32_t n, const std::string &text) {
        return Export<decltype(&SetFrameLabelText)>(608)(movie, nullptr, n, text.data(),
                                                         static_cast<int32_t>(text.size()));
    }
    int32_t Count() { return Export<decltype(&GetFrameLabelCount)>(610)(movie, nullptr); }
    int32_t FrameOf(int32_t n) { return Export<decltype(&GetLabelFrame)>(611)(movie, nullptr, n); }
    // The buffer is filled with 0x7E first, so an empty result means the export wrote a
    // terminator, even for a label number that does not exist.
    std::string Text(int32_t n) {
        char buffer[64];
        std::memset(buffer, 0x7E, sizeof buffer);
        Export<decltype(&GetFrameLabelText)>(604)(movie, nullptr, n, buffer, sizeof buffer);
        return buffer;
    }
    // Labels "intro" on 5, "loop\rcomment" on 10, "end" on 20.
    void MakeThree() {
        // Adding answers the new label's number in frame order: 10 is number 1, then 5 goes in
        // front of it and becomes number 1 itself, and 20 lands third. The renames below rely on
        // that final order.
        ASSERT_EQ(Add(10), 1);
        ASSERT_EQ(Add(5), 1);
        ASSERT_EQ(Add(20), 3);
        ASSERT_EQ(Rename(1, "intro"), 1);
        ASSERT_EQ(Rename(2, "loop\rcomment"), 1);
        ASSERT_EQ(Rename(3, "end"), 1);
    }
};

TEST_F(LabelApi, AddRenameFindAndRead) {
    EXPECT_EQ(Export<decltype(&FrameLabelTable)>(601)(movie, nullptr, nullptr, nullptr, nullptr), 0);
    MakeThree();
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Add(10), 2) << "an existing label is answered, not added";
    EXPECT_EQ(Count(), 3);
    struct {
        // A name is compared with the part of the label before the carriage return, and as a
        // whole: loop finds frame 10, while the full text with its comment, the prefix en and the
        // empty name all answer 0.
        const char *name;
        int32_t frame;
    } finds[] = {{"intro", 5}, {"loop", 10}, {"loop\rcomment", 0}, {"end", 20}, {"en", 0}, {"", 0}};
    for (auto f : finds) EXPECT_EQ(Export<decltype(&FindFrameLabel)>(603)(movie, nullptr, f.name), f.frame) << f.name;
    EXPECT_EQ(Export<decltype(&FindFrameLabel)>(603)(movie, nullptr, nullptr), 0);
    EXPECT_EQ(Text(2), "loop\rcomment");
    EXPECT_EQ(Text(4), "");
    struct {
        // The answer is the first label at or after the frame: 6 gives number 2 on frame 10, and
        // 21, past the last label, gives the count plus one.
        int32_t frame, index;
    } at[] = {{0, 1}, {5, 1}, {6, 2}, {20, 3}, {21, 4}};
    for (auto a : at) EXPECT_EQ(Export<decltype(&GetLabelIndexForFrame)>(605)(movie, nullptr, a.frame), a.index);
    // Four bytes hold three characters and the terminator, so intro is cut to int.
    char small[4];
    EXPECT_EQ(Export<decltype(&GetLabelTextAtFrame)>(606)(movie, nullptr, 5, small, sizeof small), 5);
    EXPECT_STREQ(small, "int");
    // Reading by frame wants a label exactly there; the label on frame 10 does not serve for 6.
    EXPECT_EQ(Export<decltype(&GetLabelTextAtFrame)>(606)(movie, nullptr, 6, small, sizeof small), -1);
    EXPECT_EQ(FrameOf(0), 0);
    EXPECT_EQ(FrameOf(4), 0);
    int32_t count = 0;
    SnvHandle entries = nullptr, text = nullptr;
    ASSERT_EQ(Export<decltype(&FrameLabelTable)>(601)(movie, nullptr, &count, &entries, &text), 1);
    EXPECT_EQ(count, 3);
    // Four bytes per entry, with a closing entry after the three labels: (3 + 1) * 4 = 16. The
    // text handle holds 5 + 12 + 3 = 20 bytes, with no separators or terminators.
    EXPECT_EQ(SnvHandleSize(entries), 16u);
    EXPECT_EQ(SnvHandleSize(text), std::strlen("intro") + std::strlen("loop\rcomment") + std::strlen("end"));
}

TEST_F(LabelApi, SizeZeroWritesNothing) {
    MakeThree();
    char buffer[4] = {'x', 'y', 'z', 0};
    EXPECT_EQ(Export<decltype(&GetFrameLabelText)>(604)(movie, nullptr, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(Export<decltype(&GetLabelTextAtFrame)>(606)(movie, nullptr, 5, buffer, 0), 5);
    EXPECT_STREQ(buffer, "xyz");
    // A null buffer is accepted even with a size of 10, and the result is the same as with a real
    // one.
    EXPECT_EQ(Export<decltype(&GetLabelTextAtFrame)>(606)(movie, nullptr, 5, nullptr, 10), 5);
}

TEST_F(LabelApi, DeleteOnlyTheRange) {
    struct {
        int32_t first, last;
        const char *left;
    } rows[] = {
        {5, 5, "loop\rcomment|end|"}, {6, 19, "intro|end|"}, {0, 100, ""}, {11, 19, "intro|loop\rcomment|end|"}};
    for (auto row : rows) {
        // Storing a count of 0 with null handles empties the table, which MakeThree needs for the
        // label numbers it asserts in each row.
        Export<decltype(&StoreFrameLabelTable)>(602)(movie, nullptr, 0, nullptr, nullptr);
        MakeThree();
        // Both ends belong to the range: 5..5 removes the label on 5, while 11..19 falls between
        // labels and removes none.
        Export<decltype(&DeleteFrameLabels)>(607)(movie, nullptr, row.first, row.last);
        std::string left;
        for (int32_t n = 1; n <= Count(); ++n) left += Text(n) + "|";
        EXPECT_EQ(left, row.left) << row.first << ".." << row.last;
    }
}

TEST_F(LabelApi, TextLimitsAreRefused) {
    MakeThree();
    // Growing past 32,767 bytes of text is refused and leaves the table as it was.
    std::string big(31900, 'a'); // 31,915 bytes in all
    ASSERT_EQ(Rename(1, big), 1);
    // The old text is taken off before the new one is counted: 31,915 - 12 + 900 = 32,803.
    EXPECT_EQ(Rename(2, std::string(900, 'b')), 0); // would be 32,803
    EXPECT_EQ(Text(2), "loop\rcomment");
    // From 32,001 bytes on, no rename at all, not even a shorter one.
    ASSERT_EQ(Rename(2, std::string(100, 'c')), 1); // 32,003
    // This would shrink the text from 32,003 to 32,001 bytes and is still refused.
    EXPECT_EQ(Rename(3, "e"), 0);
    EXPECT_EQ(Text(3), "end");
    EXPECT_EQ(Rename(9, "x"), 0);
    EXPECT_EQ(Add(-1), -1);
    EXPECT_EQ(Add(40000), -1);
    EXPECT_EQ(Count(), 3);
}

TEST_F(LabelApi, SetFrameAndStoreTable) {
    MakeThree();
    // Frame 12 still lies between 5 and 20, so the label keeps number 2.
    EXPECT_EQ(Export<decltype(&SetLabelFrame)>(612)(movie, nullptr, 2, 12), 1);
    EXPECT_EQ(FrameOf(2), 12);
    EXPECT_EQ(Export<decltype(&SetLabelFrame)>(612)(movie, nullptr, 7, 12), 0);
    // A table whose offsets leave the text is refused and stays the caller's.
    SnvHandle entries = SnvHandleNew(8), text = SnvHandleNew(2);
    auto *e = static_cast<uint16_t *>(SnvHandleLock(entries));
    // Entries are pairs of frame and text offset: the label on frame 3 starts at 0, and the
    // closing pair's offset says where its text ends. An end of 9 lies outside the 2-byte text.
    e[0] = 3;
    e[1] = 0;
    e[2] = 0;
    e[3] = 9;
    EXPECT_EQ(Export<decltype(&StoreFrameLabelTable)>(602)(movie, nullptr, 1, entries, text), 0);
    EXPECT_EQ(Count(), 3);
    // The refusal left both handles with the test, so the same table can be corrected through e
    // and offered again.
    e[3] = 2;
    std::memcpy(SnvHandleLock(text), "hi", 2);
    ASSERT_EQ(Export<decltype(&StoreFrameLabelTable)>(602)(movie, nullptr, 1, entries, text), 1);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Text(1), "hi");
    EXPECT_EQ(FrameOf(1), 3);
    EXPECT_EQ(Export<decltype(&StoreFrameLabelTable)>(602)(movie, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Count(), 0);
}

} // namespace
