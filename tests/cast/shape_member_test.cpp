// Shape members: the 17-byte type record read and written field by field
// (colours in RGB form stored as the nearest palette index), the properties
// with the stored-plus-one line size, the sprite type each kind draws as,
// media comparison and what a new member starts with.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "cast/palette_data.h"
#include "cast/shape_member.h"

#include "member_world.h"
#include "platform/image.h"
#include "platform/stream.h"

namespace {

struct Shapes : MemberWorld {
    int32_t Read(int32_t member, const std::vector<uint8_t> &bytes, intptr_t count) {
        KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
        int32_t r =
            SendMemberOp(Member(member), &score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0x850, count);
        KvlStreamClose(s);
        return r;
    }
    std::vector<uint8_t> Write(int32_t member, bool inStream) { return WriteTypeRecord(member, inStream); }
    int32_t Prop(int32_t member, int32_t op, int32_t property, SnvMemberValue *v) {
        MemberMessage m = MakeMemberMessage(Member(member), &score, op);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(v);
        return CallMemberProc(&m);
    }
    SnvWord Get(int32_t member, int32_t property) {
        SnvMemberValue v{};
        EXPECT_EQ(Prop(member, kMemberOpGetProperty, property, &v), 1) << property;
        return v.word[0];
    }
    int32_t Set(int32_t member, int32_t property, SnvWord word) {
        SnvMemberValue v{};
        v.word[0] = word;
        return Prop(member, kMemberOpSetProperty, property, &v);
    }
    int32_t SpriteType(int32_t member) {
        int32_t type = -1;
        EXPECT_EQ(SendMemberOp(Member(member), &score, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type)), 1);
        return type;
    }
};

// kind 3 (oval), rect top 10 left 20 bottom 110 right 220, pattern 7,
// fore index 255, back index 0, filled -1, stored line size 3, direction 6.
const std::vector<uint8_t> kRecord = {0x00, 0x03, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x6E, 0x00,
                                      0xDC, 0x00, 0x07, 0xFF, 0x00, 0xFF, 0x03, 0x06};

TEST(ShapeMembers, TheTypeRecordReadsIntoTheFieldsAndWritesBackByteForByte) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    ASSERT_EQ(w.Read(1, kRecord, static_cast<intptr_t>(kRecord.size())), 1);
    const ShapeTypeData &d = *ShapeDataOf(w.Member(1));
    EXPECT_EQ(d.kind, 3);
    EXPECT_EQ(d.top, 10);
    EXPECT_EQ(d.left, 20);
    EXPECT_EQ(d.bottom, 110);
    EXPECT_EQ(d.right, 220);
    EXPECT_EQ(d.pattern, 7);
    EXPECT_EQ(d.filled, -1) << "the filled byte is signed";
    EXPECT_EQ(d.lineSize, 3);
    EXPECT_EQ(d.direction, 6);
    // Stored colours come back as index records.
    EXPECT_EQ(std::memcmp(d.fore.bytes, "\xFF\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(d.back.bytes, "\0\0\0\0", 4), 0);
    EXPECT_EQ(w.Write(1, false), kRecord);

    // In a member stream the record stands alone: a shape's is 17 bytes.
    std::vector<uint8_t> streamed = w.Write(1, true);
    EXPECT_EQ(streamed, kRecord);
    streamed.insert(streamed.end(), {0, 0, 0, 0}); // what follows in the stream
    ASSERT_EQ(w.Create(2, kMemberTypeShape), 1);
    ASSERT_EQ(w.Read(2, streamed, kMemberRecordInStream), 1);
    EXPECT_EQ(w.Write(2, false), kRecord);

    // Bytes after the record are passed over; a short record is refused.
    std::vector<uint8_t> longer = kRecord;
    longer.insert(longer.end(), {1, 2, 3});
    ASSERT_EQ(w.Read(2, longer, static_cast<intptr_t>(longer.size())), 1);
    EXPECT_EQ(w.Write(2, false), kRecord);
    std::vector<uint8_t> shorter(kRecord.begin(), kRecord.end() - 1);
    EXPECT_EQ(w.Read(2, shorter, static_cast<intptr_t>(shorter.size())), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember);
    EXPECT_EQ(w.Read(2, kRecord, static_cast<intptr_t>(kRecord.size()) + 1), 0) << "a count past the stream";
}

TEST(ShapeMembers, RgbColoursAreWrittenAsTheNearestIndexOfTheMoviesColourTable) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    // No movie colour table: the system palette decides.
    PaletteColors system;
    ASSERT_TRUE(BuiltinPaletteColors(KvlSystemPaletteNumber(), 8, &system));
    KvlColorTable *table = KvlColorTableNew(4);
    ASSERT_NE(table, nullptr);
    const KvlColour entries[4] = {{0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0}, {0, 0x8080, 0}, {0, 0, 0}};
    ASSERT_TRUE(KvlColorTableSetEntries(table, entries, 4));
    struct Row {
        bool movieTable;
        uint8_t rgb[3];
        uint8_t index; // 0xFF: compute from the system palette below
    } rows[] = {
        {true, {250, 10, 5}, 1},    {true, {0, 120, 10}, 2},    {true, {3, 3, 3}, 3},
        {true, {255, 250, 250}, 0}, {false, {255, 0, 0}, 0xFF}, {false, {0, 0, 0}, 0xFF},
    };
    for (const Row &r : rows) {
        w.movie.colorTable = r.movieTable ? table : nullptr;
        SnvMemberValue v{};
        const uint8_t colour[4] = {r.rgb[0], r.rgb[1], r.rgb[2], 1};
        std::memcpy(&v.word[0], colour, 4);
        ASSERT_EQ(w.Prop(1, kMemberOpSetProperty, 106, &v), 1);
        uint8_t want = r.index;
        if (want == 0xFF) {
            int64_t best = INT64_MAX;
            for (int32_t i = 0; i < system.count; ++i) {
                const int64_t dr = int64_t{r.rgb[0]} * 257 - system.entries[i].red;
                const int64_t dg = int64_t{r.rgb[1]} * 257 - system.entries[i].green;
                const int64_t db = int64_t{r.rgb[2]} * 257 - system.entries[i].blue;
                const int64_t d = dr * dr + dg * dg + db * db;
                if (d < best) {
                    best = d;
                    want = static_cast<uint8_t>(i);
                }
            }
        }
        EXPECT_EQ(w.Write(1, false)[12], want) << int(r.rgb[0]) << "," << int(r.rgb[1]) << "," << int(r.rgb[2]);
        // The member keeps the RGB record itself.
        SnvMemberValue back{};
        ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 106, &back), 1);
        EXPECT_EQ(std::memcmp(&back.word[0], colour, 4), 0);
    }
    w.movie.colorTable = nullptr;
    KvlColorTableDispose(table);
}

TEST(ShapeMembers, PropertiesReadWhatWasSetAndMarkTheMemberChanged) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    EXPECT_EQ(w.Get(1, 79), 1) << "a new shape is a rectangle";
    EXPECT_EQ(w.Get(1, 80), 5) << "with a downward line direction";
    w.Member(1)->changeFlags = 0;
    ASSERT_EQ(w.Set(1, 81, 1), 1);
    EXPECT_EQ(ShapeDataOf(w.Member(1))->lineSize, 2) << "line size 1 is stored as 2";
    EXPECT_EQ(w.Get(1, 81), 1);
    EXPECT_EQ(w.Member(1)->changeFlags & (kChangeAttributes | kChangeMedia), kChangeAttributes | kChangeMedia);
    EXPECT_EQ(w.Set(1, 81, -1), 0) << "a negative line size is refused";
    EXPECT_EQ(w.Set(1, 81, 255), 0) << "so is one that does not fit the stored byte";
    ASSERT_EQ(w.Set(1, 82, 14), 1);
    EXPECT_EQ(w.Get(1, 82), 14);
    ASSERT_EQ(w.Set(1, 83, 1), 1);
    EXPECT_EQ(w.Get(1, 83), 1);

    SnvMemberValue rect{};
    rect.word[0] = static_cast<SnvWord>(-5);
    rect.word[1] = 7;
    rect.word[2] = 300;
    rect.word[3] = 32767;
    ASSERT_EQ(w.Prop(1, kMemberOpSetProperty, 5, &rect), 1);
    SnvMemberValue got{};
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 5, &got), 1);
    EXPECT_EQ(static_cast<intptr_t>(got.word[0]), -5);
    EXPECT_EQ(got.word[1], 7u);
    EXPECT_EQ(got.word[2], 300u);
    EXPECT_EQ(got.word[3], 32767u);
    rect.word[3] = 32768;
    EXPECT_EQ(w.Prop(1, kMemberOpSetProperty, 5, &rect), 0) << "an edge the 16-bit record cannot hold";
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 5, &got), 1);
    EXPECT_EQ(got.word[3], 32767u) << "a refused rect changes nothing";

    SnvMemberValue back{};
    const uint8_t index[4] = {42, 0, 0, 0};
    std::memcpy(&back.word[0], index, 4);
    ASSERT_EQ(w.Prop(1, kMemberOpSetProperty, 96, &back), 1);
    EXPECT_EQ(w.Write(1, false)[13], 42) << "an index record keeps its index";
}

TEST(ShapeMembers, EachKindDrawsAsItsSpriteType) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    // A line is its direction byte as stored, whatever it is and however it
    // is filled; every other kind, the rectangles and oval and any kind a
    // file names besides, is kind + 1 filled and kind + 11 not (a type that
    // names no shape makes a sprite whose set-up refuses the member).
    struct Row {
        int32_t kind, filled, direction, type;
    } rows[] = {
        {1, 1, 5, 2}, {1, 0, 5, 12}, {2, 1, 5, 3}, {2, 0, 5, 13}, {3, 1, 5, 4},     {3, 0, 5, 14},
        {4, 1, 5, 5}, {4, 0, 6, 6},  {4, 1, 9, 9}, {4, 0, 0, 0},  {0, 1, 5, 0 + 1}, {7, 0, 5, 7 + 11},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(w.Set(1, 79, r.kind), 1);
        ASSERT_EQ(w.Set(1, 83, r.filled), 1);
        ASSERT_EQ(w.Set(1, 80, r.direction), 1);
        EXPECT_EQ(w.SpriteType(1), r.type)
            << "kind " << r.kind << " filled " << r.filled << " direction " << r.direction;
    }
}

TEST(ShapeMembers, CopiesCompareEqualUntilAFieldDiffers) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeShape), 1);
    ASSERT_EQ(w.Read(1, kRecord, static_cast<intptr_t>(kRecord.size())), 1);
    ASSERT_EQ(w.Read(2, kRecord, static_cast<intptr_t>(kRecord.size())), 1);
    auto same = [&]() {
        int32_t equal = -1;
        EXPECT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(w.Member(2)),
                               reinterpret_cast<intptr_t>(&equal)),
                  1);
        return equal;
    };
    EXPECT_EQ(same(), 1);
    for (int32_t property : {79, 80, 81, 82, 83}) {
        const SnvWord old = w.Get(2, property);
        ASSERT_EQ(w.Set(2, property, old + 1), 1);
        EXPECT_EQ(same(), 0) << property;
        ASSERT_EQ(w.Set(2, property, old), 1);
        EXPECT_EQ(same(), 1) << property;
    }
    ShapeDataOf(w.Member(2))->fore.bytes[3] = 1;
    EXPECT_EQ(same(), 0) << "an RGB record differs from the index record";
}

TEST(ShapeMembers, AShapeHasNoMediaToLoadOrKeep) {
    Shapes w;
    ASSERT_EQ(w.Create(1, kMemberTypeShape), 1);
    EXPECT_EQ(MemberMediaLoaded(w.Member(1)), 1);
    int32_t tags = -1;
    ASSERT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpCountMediaTags, reinterpret_cast<intptr_t>(&tags)), 1);
    EXPECT_EQ(tags, 0);
    // Nothing to load: the loaded size is 0, whatever the word held.
    int64_t loaded = 12345;
    ASSERT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&loaded)), 1);
    EXPECT_EQ(loaded, 0);
    // In memory a shape is its member record alone: the size starts from 0
    // and counts only what every member counts.
    int64_t fromZero = 0, fromOther = 12345;
    ASSERT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpMemoryNow, reinterpret_cast<intptr_t>(&fromZero)), 1);
    ASSERT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpMemoryNow, reinterpret_cast<intptr_t>(&fromOther)), 1);
    EXPECT_GT(fromZero, 0);
    EXPECT_EQ(fromOther, fromZero);
}

} // namespace
