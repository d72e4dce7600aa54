// The style-run table of a member's script text: splitting at a range's
// ends, applying the changes, merging, the stored byte order, and a stored
// table from a file checked against its block and its text.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/font_lookup.h"
#include "parlo/player/style_runs.h"

namespace {

struct Run {
    int32_t start;
    int16_t size;
    uint8_t face;
};

std::vector<Run> Runs(KvlHandle table) {
    std::vector<Run> out;
    for (int32_t i = 0; i < StyleRunCount(table); ++i) {
        FieldStyleRun r;
        ReadStyleRun(table, i, &r);
        out.push_back({r.start, r.size, r.face});
    }
    return out;
}

std::string Text(const std::vector<Run> &runs) {
    std::string out;
    for (const Run &r : runs)
        out += std::to_string(r.start) + ":" + std::to_string(r.size) + "/" + std::to_string(r.face) + " ";
    return out;
}

struct Change {
    int32_t from, to, flags;
    int16_t size;
    uint8_t face;
};

struct ChangeCase {
    const char *name;
    std::vector<Change> changes;
    const char *runs; // start:size/face of each run after the changes
};

TEST(StyleRuns, ChangesSplitApplyAndMerge) {
    const ChangeCase rows[] = {
        {"SizeInTheMiddle", {{5, 9, kStyleChangeSize, 18, 0}}, "0:12/0 5:18/0 10:12/0 "},
        {"FromTheStart", {{0, 3, kStyleChangeSize, 9, 0}}, "0:9/0 4:12/0 "},
        // The same range again lands on the runs the first change made.
        {"SameRangeAddsNoRun",
         {{5, 9, kStyleChangeSize, 18, 0}, {5, 9, kStyleChangeSize, 20, 0}},
         "0:12/0 5:20/0 10:12/0 "},
        {"FacesAdd", {{2, 6, kStyleChangeFace, 0, 2}, {2, 6, kStyleChangeFace, 0, 1}}, "0:12/0 2:12/3 7:12/0 "},
        {"FaceZeroIsPlain", {{2, 6, kStyleChangeFace, 0, 2}, {2, 6, kStyleChangeFace, 0, 0}}, "0:12/0 2:12/0 7:12/0 "},
        // Only the runs the range reaches change.
        {"SecondRangeInsideTheLast",
         {{0, 4, kStyleChangeSize, 9, 0}, {20, 29, kStyleChangeSize, 30, 0}},
         "0:9/0 5:12/0 20:30/0 30:12/0 "},
        {"FlagsChooseWhatChanges", {{0, 9, kStyleChangeFace, 40, 4}}, "0:12/4 10:12/0 "},
    };
    for (const ChangeCase &row : rows) {
        KvlHandle table = NewStyleRunTable();
        ASSERT_NE(table, nullptr);
        for (const Change &c : row.changes) {
            RunStyle style{0, c.face, c.size, 0, 0, 0};
            EXPECT_TRUE(ApplyStyleChange(table, c.from, c.to, c.flags, style)) << row.name;
        }
        EXPECT_EQ(Text(Runs(table)), row.runs) << row.name;
        KvlDisposeHandle(table);
    }
}

TEST(StyleRuns, FindAndReadTheRunAtAnOffset) {
    KvlHandle table = NewStyleRunTable();
    ApplyStyleChange(table, 5, 9, kStyleChangeSize | kStyleChangeColor, RunStyle{0, 0, 18, 0x1111, 0x2222, 0x3333});
    const struct {
        int32_t offset, run, size;
    } rows[] = {{0, 0, 12}, {4, 0, 12}, {5, 1, 18}, {9, 1, 18}, {10, 2, 12}, {5000, 2, 12}, {-1, -1, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(FindStyleRun(table, r.offset), r.run) << r.offset;
        RunStyle style{};
        int16_t height = 0, ascent = 0;
        GetRunStyle(table, r.offset, &style, &height, &ascent);
        EXPECT_EQ(style.size, r.size) << r.offset;
        if (r.run == 1) {
            EXPECT_EQ(style.green, 0x2222);
        }
        if (r.run >= 0) {
            EXPECT_EQ(height, 14);
            EXPECT_EQ(ascent, 10);
        }
    }
    KvlDisposeHandle(table);
}

TEST(StyleRuns, StoredFormIsBigEndian) {
    KvlHandle table = NewStyleRunTable();
    ApplyStyleChange(table, 0, 3, kStyleChangeSize, RunStyle{0, 0, 0x0102, 0, 0, 0});
    SwapStyleRunTable(table, 0);
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(table));
    ASSERT_EQ(KvlGetHandleSize(table), static_cast<size_t>(StyleRunTableSize(2)));
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2 + 12], 1); // the first run's size, high byte first
    EXPECT_EQ(b[2 + 13], 2);
    EXPECT_EQ(b[22 + 3], 4); // the second run starts at byte 4
    SwapStyleRunTable(table, 1);
    EXPECT_EQ(Text(Runs(table)), "0:258/0 4:12/0 ");
    KvlDisposeHandle(table);
}

// A stored table as a file may give it, made native and checked.
KvlHandle Stored(uint16_t count, const std::vector<int32_t> &starts, size_t extraBytes = 0) {
    const size_t size = 2 + starts.size() * kFieldStyleRunBytes + extraBytes;
    KvlHandle h = KvlNewHandle(size);
    auto *b = static_cast<uint8_t *>(KvlHandleData(h));
    std::memset(b, 0, size);
    b[0] = static_cast<uint8_t>(count >> 8);
    b[1] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < starts.size(); ++i) {
        uint8_t *p = b + 2 + i * kFieldStyleRunBytes;
        const auto v = static_cast<uint32_t>(starts[i]);
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
        p[13] = 12;
    }
    SwapStyleRunTable(h, 1);
    return h;
}

TEST(StyleRuns, StoredTablesAreCheckedAgainstTheirBlockAndText) {
    const struct {
        const char *name;
        uint16_t count;
        std::vector<int32_t> starts;
        size_t extra;
        int32_t textLength;
        bool usable;
        const char *runs;
    } rows[] = {
        {"Plain", 2, {0, 5}, 0, 10, true, "0:12/0 5:12/0 "},
        {"CountPastTheBlock", 60000, {0, 5}, 0, 10, true, "0:12/0 5:12/0 "},
        {"StartPastTheText", 2, {0, 900}, 0, 10, true, "0:12/0 10:12/0 "},
        {"NegativeStart", 3, {0, 6, -40}, 0, 10, true, "0:12/0 6:12/0 6:12/0 "},
        {"FirstRunNotAtZero", 1, {7}, 0, 10, true, "0:12/0 "},
        {"PartialRun", 2, {0}, 11, 10, true, "0:12/0 "},
        {"NoRun", 0, {}, 0, 10, false, ""},
        {"ShortBlock", 1, {}, 0, 10, false, ""},
    };
    for (const auto &row : rows) {
        KvlHandle h = Stored(row.count, row.starts, row.extra);
        EXPECT_EQ(ClampStyleRuns(h, row.textLength), row.usable) << row.name;
        EXPECT_EQ(Text(Runs(h)), row.runs) << row.name;
        // Whatever the file said, reading and changing stay inside the block.
        if (row.usable) {
            EXPECT_GE(FindStyleRun(h, 3), 0) << row.name;
            EXPECT_TRUE(ApplyStyleChange(h, 2, 4, kStyleChangeSize, RunStyle{0, 0, 30, 0, 0, 0})) << row.name;
        }
        KvlDisposeHandle(h);
    }
}

// A field's run table and the cast's stored-run reader share the 20-byte
// stored form: a run written into a table and put in stored order reads
// back field for field through the cast's reader, and the two run types
// live side by side in one program.
TEST(StyleRuns, TheStoredFormReadsAlikeThroughTheCastsReader) {
    KvlHandle table = NewStyleRunTableFromStyle(RunStyle{0x1234, 5, 18, 0xABCD, 0x0102, 0xFFEE}, 22, 17);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(InsertStyleRun(table, 0, 7)); // a copy of run 0 from byte 7 on
    FieldStyleRun second{};
    ASSERT_TRUE(ReadStyleRun(table, 1, &second));
    second.face = 0x41;
    second.size = 9;
    ASSERT_TRUE(WriteStyleRun(table, 1, second));
    FieldStyleRun wrote[2];
    ASSERT_TRUE(ReadStyleRun(table, 0, &wrote[0]));
    ASSERT_TRUE(ReadStyleRun(table, 1, &wrote[1]));
    SwapStyleRunTable(table, 0);
    ASSERT_EQ(KvlGetHandleSize(table), size_t(StyleRunTableSize(2)));
    static_assert(kStyleRunBytes == size_t(kFieldStyleRunBytes));
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(table));
    EXPECT_EQ(bytes[0] << 8 | bytes[1], 2) << "the count, big-endian";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        StoredStyleRun stored{};
        StyleRunFromBytes(bytes + 2 + i * kStyleRunBytes, &stored);
        EXPECT_EQ(stored.start, uint32_t(wrote[i].start));
        EXPECT_EQ(stored.lineHeight, wrote[i].height);
        EXPECT_EQ(stored.ascent, wrote[i].ascent);
        EXPECT_EQ(stored.fontNumber, uint16_t(wrote[i].font));
        EXPECT_EQ(stored.face, wrote[i].face);
        EXPECT_EQ(stored.size, uint16_t(wrote[i].size));
        EXPECT_EQ(stored.red, wrote[i].red);
        EXPECT_EQ(stored.green, wrote[i].green);
        EXPECT_EQ(stored.blue, wrote[i].blue);
    }
    KvlDisposeHandle(table);
}

} // namespace
