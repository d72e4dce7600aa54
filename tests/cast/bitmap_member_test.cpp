// Bitmap, palette and picture members through the member message: chunks
// in and out, type records, the properties a sprite draw asks for, palette
// matching, foreign image import (files written here), export, and the
// refusals of damaged data.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/bitmap_member.h"
#include "cast/cast_links.h"
#include "cast/media_members.h"
#include "cast/palette_data.h"
#include "cast/picture_data.h"
#include "score/stage_buffer.h"
#include "score/transitions.h"
#include "zem/services/media_formats.h"

#include "image_files.h"
#include "member_world.h"
#include "platform/clipboard.h"
#include "platform/filespec.h"
#include "platform/image_import.h"
#include "platform/image_ops.h"
#include "platform/stream.h"

namespace {

// A stream over a handle of the given bytes; both freed at the end of scope.
struct Bytes {
    KvlHandle h;
    KvlStream *s;
    explicit Bytes(const std::vector<uint8_t> &b = {}) {
        // A zero-length vector still gets a real handle of size 0, so an empty chunk or file can
        // be sent like another one. The copy is skipped then, because data() of an empty vector
        // may be null.
        h = KvlNewHandle(b.size());
        if (!b.empty()) std::memcpy(KvlHandleData(h), b.data(), b.size());
        s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    }
    ~Bytes() {
        // The stream works on the handle's memory, so it is closed before the handle is disposed.
        KvlStreamClose(s);
        KvlDisposeHandle(h);
    }
    // Returns a copy, so the bytes stay valid after the destructor has freed the handle. The size
    // is asked from the handle at the time of the call, which takes in whatever was written
    // through the stream.
    std::vector<uint8_t> Data() const {
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        return {p, p + KvlGetHandleSize(h)};
    }
};

// Sends op 6 (take chunk) with the bytes.
int32_t Take(MemberWorld &w, CastMember *m, uint32_t tag, const std::vector<uint8_t> &bytes) {
    // The stream lives only for this call, so a chunk has to be consumed before the member's proc
    // returns. The answer goes back unchecked, since several tests send damaged bytes and expect
    // 0.
    Bytes in(bytes);
    MemberMessage msg = MakeMemberMessage(m, &w.score, kMemberOpTakeChunk);
    msg.arg[0] = 1;
    msg.arg[1] = reinterpret_cast<intptr_t>(in.s);
    msg.arg[2] = tag;
    msg.arg[3] = static_cast<intptr_t>(bytes.size());
    return CallMemberProc(&msg);
}

// Sends op 7 (produce chunk); the bytes, and the size it gave without a stream.
std::vector<uint8_t> Produce(MemberWorld &w, CastMember *m, uint32_t tag, int32_t *answer = nullptr) {
    // Both counts start at -1, a size no chunk can have, so a proc that answers 1 without storing
    // a count fails the comparisons below.
    int32_t sized = -1, count = -1;
    MemberMessage msg = MakeMemberMessage(m, &w.score, kMemberOpProduceChunk);
    msg.arg[2] = tag;
    msg.arg[3] = reinterpret_cast<intptr_t>(&sized);
    int32_t rc = CallMemberProc(&msg);
    if (answer) *answer = rc;
    // An empty result can mean a refusal or a chunk of no bytes. A caller that must tell them
    // apart passes `answer`, as the palette test does after an unload, where the answer is 1 and
    // the bytes are none.
    if (rc != 1) return {};
    Bytes out;
    // The same message goes out a second time, now with a stream, and a separate count receives
    // the size so that the first figure stays available for comparison.
    msg.arg[1] = reinterpret_cast<intptr_t>(out.s);
    msg.arg[3] = reinterpret_cast<intptr_t>(&count);
    EXPECT_EQ(CallMemberProc(&msg), 1);
    EXPECT_EQ(sized, count) << "the size alone agrees with what is written";
    std::vector<uint8_t> data = out.Data();
    EXPECT_EQ(data.size(), size_t(count));
    return data;
}

// The default version matches the form that Record builds; the size is passed beside the stream,
// so a shortened vector also announces its shortened length.
int32_t ReadRecord(MemberWorld &w, CastMember *m, const std::vector<uint8_t> &record, uint32_t version = 0x700) {
    Bytes in(record);
    return SendMemberOp(m, &w.score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(in.s), version,
                        static_cast<intptr_t>(record.size()));
}

std::vector<uint8_t> WriteRecord(MemberWorld &w, CastMember *m) {
    Bytes out;
    // Starting at -1 makes a missing count show up as a mismatch with the real number of bytes.
    int32_t count = -1;
    EXPECT_EQ(SendMemberOp(m, &w.score, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(out.s),
                           reinterpret_cast<intptr_t>(&count)),
              1);
    std::vector<uint8_t> data = out.Data();
    EXPECT_EQ(size_t(count), data.size());
    return data;
}

SnvMemberValue Get(MemberWorld &w, CastMember *m, int32_t property, int32_t *answer = nullptr) {
    // The value starts zeroed, so a property the member does not answer reads as zero words. Pass
    // `answer` where zero is also a valid value and the difference matters.
    SnvMemberValue v{};
    int32_t rc = SendMemberOp(m, &w.score, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(&v));
    if (answer) *answer = rc;
    return v;
}

int32_t Set(MemberWorld &w, CastMember *m, int32_t property, std::initializer_list<intptr_t> words) {
    // Words that are not given stay 0, so {1} for property 59 sends a 1 followed by zeros. The
    // callers here pass at most six words, the number property 63 uses; the loop does not check
    // the length against the array.
    SnvMemberValue v{};
    int i = 0;
    for (intptr_t x : words) v.word[i++] = static_cast<SnvWord>(x);
    return SendMemberOp(m, &w.score, kMemberOpSetProperty, property, reinterpret_cast<intptr_t>(&v));
}

// The word is widened to a signed integer of pointer size, so one helper serves coordinates,
// negative points such as -3, and the pointers that some properties return.
intptr_t W(const SnvMemberValue &v, int i) { return static_cast<intptr_t>(v.word[i]); }

// A bitmap type record of the version-0x700 form for a rect at (10, 20).
std::vector<uint8_t> Record(int32_t width, int32_t height, int32_t depth, uint8_t flags, int16_t paletteMember,
                            uint16_t paletteCast = 0xFFFF) {
    // The rect is kept off the origin on purpose: code that confused the stored rect with the
    // member's own size would answer 10 and 20 where the tests expect 0 and 0. The other fields
    // get distinct values so that swapped fields show up in the byte comparison.
    BitmapTypeRecord r;
    r.left = 10;
    r.top = 20;
    r.right = 10 + width;
    r.bottom = 20 + height;
    r.matteThreshold = 3;
    r.storedWord = 0x1234;
    r.storedH = 7;
    r.storedV = -8;
    r.regX = 2;
    r.regY = 1;
    r.flags = flags;
    r.depth = depth;
    r.paletteCast = paletteCast;
    r.paletteMember = paletteMember;
    std::vector<uint8_t> out;
    EXPECT_TRUE(WriteBitmapTypeRecord(r, &out));
    return out;
}

// A bitmap member of the given shape whose BITD holds `raw` (a test pattern when empty).
CastMember *MakeBitmap(MemberWorld &w, int32_t number, int32_t width, int32_t height, int32_t depth,
                       std::vector<uint8_t> raw = {}, uint8_t flags = 0, int16_t palette = -1) {
    // An existing member is reused and given a new record and new pixels; only a free number is
    // created.
    if (!w.Member(number)) {
        EXPECT_EQ(w.Create(number, kMemberTypeBitmap), 1);
    }
    // The pointer is looked up after the creation, and it is good only until another member is
    // made, since making one may move the others. Tests that make several members fetch their
    // pointers afterwards with Member().
    CastMember *m = w.Member(number);
    // The record goes in before the pixels, because width, height and depth are what the BITD
    // bytes are decoded by.
    EXPECT_EQ(ReadRecord(w, m, Record(width, height, depth, flags, palette)), 1);
    if (raw.empty()) {
        // The pattern runs 11, 48, 85 and so on, wrapping at 256. As 37 is odd, it takes 256 bytes
        // to repeat, so neighbouring pixels and rows differ. An empty vector always means this
        // pattern; to send a truly empty BITD, call Take directly.
        raw.resize(size_t(BitmapRowBytes(width, depth)) * height);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 37 + 11);
    }
    EXPECT_EQ(Take(w, m, kTagBITD, raw), 1);
    return m;
}

// Property 57 hands out the member's own image, so callers must not dispose it. Asking also
// attaches the colour table the image is drawn through, which is why tests fetch the image again
// after changing a palette.
KvlImage *ImageOf(MemberWorld &w, CastMember *m) { return reinterpret_cast<KvlImage *>(W(Get(w, m, 57), 0)); }

// Reads one pixel as 0xRRGGBB whatever the depth, because the raw value is turned into a colour by
// the same pixel access that read it. Each call opens and closes that access, so calls can be
// mixed freely with other uses of the image.
uint32_t Pixel(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels px;
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    uint32_t v = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
    KvlImageEndPixels(image);
    return v;
}

// Imports a file through op 24 (kind 1, mode 1); the request's result.
int32_t Import(MemberWorld &w, CastMember *m, const std::vector<uint8_t> &file, intptr_t kind = 1, intptr_t format = 0,
               intptr_t mode = 1) {
    KvlHandle h = KvlNewHandle(file.size());
    if (!file.empty()) std::memcpy(KvlHandleData(h), file.data(), file.size());
    // The request words are kind, format, data handle, mode and a spare 0. An export uses the same
    // layout but fills the handle word in itself.
    intptr_t request[5] = {kind, format, reinterpret_cast<intptr_t>(h), mode, 0};
    // A result of 0 means success, so the variable starts at -1 to keep an op that stores nothing
    // from passing as a good import.
    int32_t result = -1;
    SendMemberOp(m, &w.score, kMemberOpImportMedia, reinterpret_cast<intptr_t>(request),
                 reinterpret_cast<intptr_t>(&result));
    KvlDisposeHandle(h);
    return result;
}

TEST(BitmapMember, TypeRecordRoundTripsByteExactly) {
    struct Row {
        const char *what;
        std::vector<uint8_t> record;
    } rows[] = {
        {"8 bits, palette member 3", Record(13, 5, 8, 0x46, 3, 0xFFFF)},
        {"32 bits, built-in -101 stored as -100", Record(40, 2, 32, 0x10, -101)},
        {"depth 1 with built-in -1 leaves out the tail", Record(9, 9, 1, 0x20, -1)},
        {"16 bits, palette -3", Record(2, 300, 16, 0x81, -3)},
    };
    for (const Row &r : rows) {
        // Each row gets a world of its own, so a record read earlier cannot supply a field that
        // the current one failed to set.
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
        CastMember *m = w.Member(1);
        ASSERT_EQ(ReadRecord(w, m, r.record), 1) << r.what;
        // Comparing bytes rather than fields also covers values that no property returns, such as
        // the stored word 0x1234 and the negative stored coordinate -8.
        EXPECT_EQ(WriteRecord(w, m), r.record) << r.what;
    }
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    std::vector<uint8_t> record = Record(9, 9, 1, 0, -1);
    EXPECT_EQ(record.size(), 23u);
    // A full record of this short form is 23 bytes, so 10 bytes end in the middle of its fixed
    // fields and cannot be taken for a form with an optional tail left out.
    record.resize(10);
    EXPECT_EQ(ReadRecord(w, w.Member(1), record), 0) << "a record cut short is refused";
    EXPECT_EQ(GetSessionError(&w.es), -118);
}

TEST(BitmapMember, AnswersTheOpsASpriteDrawSends) {
    MemberWorld w;
    CastMember *m = MakeBitmap(w, 1, 6, 4, 8, {}, 0x01 | 0x04 | 0x80, 3);
    int32_t type = 0;
    EXPECT_EQ(SendMemberOp(m, &w.score, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type)), 1);
    EXPECT_EQ(type, 1);
    // The record's rect is (10, 20, 16, 24), but property 5 answers it moved to the origin: (0, 0,
    // 6, 4). The registration point that follows is the record's (2, 1), as the bitmap is not
    // centred.
    SnvMemberValue rect = Get(w, m, 5);
    EXPECT_EQ((std::vector<intptr_t>{W(rect, 0), W(rect, 1), W(rect, 2), W(rect, 3)}),
              (std::vector<intptr_t>{0, 0, 6, 4}));
    SnvMemberValue reg = Get(w, m, 58);
    EXPECT_EQ(W(reg, 0), 2);
    EXPECT_EQ(W(reg, 1), 1);
    EXPECT_EQ(W(Get(w, m, 59), 0), 0);
    EXPECT_EQ(W(Get(w, m, 61), 0), 8);
    EXPECT_EQ(W(Get(w, m, 64), 0), 3);
    uint32_t palette = static_cast<uint32_t>(W(Get(w, m, 62), 0));
    EXPECT_EQ(palette, MakeMemberRef(w.cast, 3)) << "a palette member of the bitmap's own cast";
    // Each word is one flag as 0 or 1. The flags byte is 0x85, and its bits 0, 2 and 7 arrive in
    // words 0, 2 and 5; word 5 therefore stands for bit 7, not bit 5.
    SnvMemberValue flags = Get(w, m, 63);
    EXPECT_EQ((std::vector<intptr_t>{W(flags, 0), W(flags, 1), W(flags, 2), W(flags, 3), W(flags, 4), W(flags, 5)}),
              (std::vector<intptr_t>{1, 0, 1, 0, 0, 1}));
    KvlImage *image = ImageOf(w, m);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 6);
    EXPECT_EQ(image->height, 4);
    EXPECT_EQ(image->depth, 8);

    // Centred: property 58 answers the centre, also after the rect changes.
    ASSERT_EQ(Set(w, m, 59, {1}), 1);
    // The centre of a 6 by 4 rect is (3, 2), which replaces the stored point (2, 1) while the flag
    // is on.
    reg = Get(w, m, 58);
    EXPECT_EQ(W(reg, 0), 3);
    EXPECT_EQ(W(reg, 1), 2);
    // The rect is changed behind the member's back, to a width of 10, to prove that the centre is
    // worked out at each request: half of 10 is 5. A centre stored when the flag was set would
    // still be 3.
    BitmapDataOf(m)->right += 4;
    EXPECT_EQ(W(Get(w, m, 58), 0), 5);
    ASSERT_EQ(Set(w, m, 58, {1, 1}), 1);
    EXPECT_EQ(W(Get(w, m, 59), 0), 0) << "setting the point clears the centred flag";

    // With a built-in palette the colour table is the palette's at the depth.
    ASSERT_EQ(Set(w, m, 62, {static_cast<intptr_t>(MakeMemberRef(0xFFFF, -2))}), 1);
    EXPECT_EQ(reinterpret_cast<const KvlColorTable *>(W(Get(w, m, 44), 0)), BuiltinPaletteTable(-2, 8));
    // This has to be checked before the image is fetched again. Asking for the colour table alone
    // leaves the image untouched; it is the request for the image in the next line that attaches
    // the table.
    EXPECT_EQ(image->colorTable, nullptr);
    EXPECT_EQ(ImageOf(w, m)->colorTable, BuiltinPaletteTable(-2, 8)) << "the image is drawn through it";

    // Matte on demand: flag 0x40 set, white joined to the border left out.
    std::vector<uint8_t> raw(size_t(BitmapRowBytes(4, 8)) * 3, 0);
    raw[size_t(BitmapRowBytes(4, 8)) + 1] = 255; // one black pixel in white (entry 0 of -2 is white)
    CastMember *b = MakeBitmap(w, 2, 4, 3, 8, raw, 0, -2);
    // The record's flags are 0, so the member has no matte yet and this call both builds one and
    // sets the flag. The black pixel is at row 1, column 1; the white around it reaches the border
    // and is left out of the region.
    KvlRegion *matte = BitmapMatte(&w.score, b);
    ASSERT_NE(matte, nullptr);
    EXPECT_NE(BitmapDataOf(b)->flags & kBitmapMakeMatte, 0u);
    EXPECT_TRUE(KvlRegionContainsPoint(matte, 1, 1));
    EXPECT_FALSE(KvlRegionContainsPoint(matte, 0, 0));
    KvlRegion *mask = BitmapMaskRegion(&w.score, b);
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(KvlRegionContainsPoint(mask, 1, 1));
    EXPECT_FALSE(KvlRegionContainsPoint(mask, 2, 1));
}

TEST(BitmapMember, RawBitdAtEachDepthGivesTheImagesPixels) {
    for (int32_t depth : {1, 2, 4, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        MemberWorld w;
        // An odd width leaves rows that end inside a byte: 11 pixels take 11 bits at depth 1 and
        // 44 bits at depth 4. Mistakes in the unpacking of a row's last byte show up there.
        const int32_t width = 11, height = 3;
        const int32_t rowBytes = BitmapRowBytes(width, depth);
        std::vector<uint8_t> raw(size_t(rowBytes) * height);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 73 + 5);
        CastMember *m = MakeBitmap(w, 1, width, height, depth, raw, 0, -1);
        KvlImage *image = ImageOf(w, m);
        ASSERT_NE(image, nullptr);
        const KvlColorTable *table = BuiltinPaletteTable(-1, depth);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // The colour unpacked here from the stored bytes.
                const uint8_t *row = raw.data() + size_t(y) * rowBytes;
                uint32_t want;
                if (depth == 32) {
                    // The four stored bytes are alpha, red, green and blue, so the colour starts
                    // at byte 1.
                    want = uint32_t(row[4 * x + 1]) << 16 | row[4 * x + 2] << 8 | row[4 * x + 3];
                } else if (depth == 16) {
                    // Two bytes, high one first, hold five bits per component. Each is widened to
                    // eight by repeating its top bits at the bottom, so 31 becomes 248 | 7 = 255
                    // and 16 becomes 128 | 4 = 132; a plain shift would never reach full white.
                    uint32_t v = uint32_t(row[2 * x] << 8 | row[2 * x + 1]);
                    uint32_t r = v >> 10 & 31, g = v >> 5 & 31, b = v & 31;
                    want = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
                } else {
                    int32_t bit = x * depth;
                    // The leftmost pixel sits in the highest bits of a byte. At depth 2, pixel 5
                    // starts at bit 10, which is byte 1, bit 2, so the byte is shifted right by 8
                    // - 2 - 2 = 4 and masked with 3.
                    uint32_t index = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
                    // One-bit images do not go through the table here: a set bit is black and a
                    // clear one is white.
                    want = depth == 1 ? (index ? 0 : 0xFFFFFF) : KvlColorTableRgb(table, int32_t(index));
                }
                ASSERT_EQ(Pixel(image, x, y), want) << x << "," << y;
            }
        // Stored again (compressed), it reads back to the same image.
        std::vector<uint8_t> packed = Produce(w, m, kTagBITD);
        // The decoder tells raw from packed data by its length, so packed bytes of exactly the raw
        // size would be read as raw. The sizes must differ for the decoding below to mean
        // anything.
        ASSERT_NE(packed.size(), raw.size());
        KvlImage *back = nullptr;
        ASSERT_EQ(BitmapDecode(packed.data(), packed.size(), width, height, depth, &back), 0);
        EXPECT_TRUE(KvlImagesEqual(back, image));
        std::vector<uint8_t> again;
        // Without compression the encoder must return the original bytes, including the unused
        // bits at the end of each row, which hold pattern values that no pixel comparison sees.
        ASSERT_EQ(BitmapEncode(back, false, &again), 0);
        EXPECT_EQ(again, raw);
        // The decoded image belongs to the caller, while `image` is still the member's and is left
        // alone.
        KvlImageDispose(back);
    }
}

TEST(BitmapMember, DamagedBitdIsRefusedAndLeavesItUnloaded) {
    // Data of any length other than the raw size is unpacked as runs. 0x07 announces 8 literal
    // bytes but only 3 follow; 0xF0 repeats a byte 17 times into a 4-byte row; {1, 2, 3} yields
    // two bytes where four are needed. The last row is refused for its size, 4095 x 8000 x 4 =
    // 131,040,000 bytes, and so has an error code of its own.
    struct Row {
        const char *what;
        int32_t width, height, depth;
        std::vector<uint8_t> data;
        int32_t error;
    } rows[] = {
        {"packed data ends early", 8, 2, 8, {0x07, 1, 2, 3}, -118},
        {"a run past the row", 4, 1, 8, {0xF0, 1}, -118},
        {"one byte short of raw is packed and damaged", 4, 1, 8, {1, 2, 3}, -118},
        {"over the pixel cap", 4095, 8000, 32, {0x80, 0x80}, -122},
    };
    for (const Row &r : rows) {
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
        CastMember *m = w.Member(1);
        ASSERT_EQ(ReadRecord(w, m, Record(r.width, r.height, r.depth, 0, -1)), 1);
        EXPECT_EQ(Take(w, m, kTagBITD, r.data), 0) << r.what;
        EXPECT_EQ(GetSessionError(&w.es), r.error) << r.what;
        EXPECT_EQ(BitmapDataOf(m)->image, nullptr) << r.what;
        // The loaded flag must stay clear too, or the member would count as loaded while having no
        // image to draw.
        EXPECT_EQ(m->flags & kMemberLoaded, 0u) << r.what;
    }
}

TEST(BitmapMember, AlphaIsStoredApartOnlyWhenQualityCompressed) {
    MemberWorld w;
    std::vector<uint8_t> raw(size_t(BitmapRowBytes(3, 32)) * 2);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 29 + 1);
    CastMember *m = MakeBitmap(w, 1, 3, 2, 32, raw, kBitmapUseAlpha, -1);
    // The count is asked afresh at each call because it depends on the member's mode and on the
    // movie's setting, and the test changes both.
    auto tags = [&] {
        int32_t n = -1;
        SendMemberOp(m, &w.score, kMemberOpCountMediaTags, reinterpret_cast<intptr_t>(&n));
        return n;
    };
    // The movie keeps its mode in a signed byte: -3 is 253 when read unsigned, and -2 is 254. Mode
    // 251 on the member means that the movie's value decides.
    w.record.config.imageCompression = int8_t(-3); // the movie compresses with quality
    EXPECT_EQ(tags(), 2) << "mode 251 follows the movie's 253";
    // A mode set on the member wins over the movie's, which still asks for quality at this point,
    // so the separate alpha chunk goes away.
    ASSERT_TRUE(SetBitmapCompression(m, kBitmapCompressionStandard, 80));
    EXPECT_EQ(tags(), 1);
    // The opposite case: the member asks for quality while the movie is switched to -2, and the
    // alpha chunk is back.
    ASSERT_TRUE(SetBitmapCompression(m, kBitmapCompressionQuality, 80));
    w.record.config.imageCompression = int8_t(-2);
    EXPECT_EQ(tags(), 2);
    KvlHandle list = KvlNewHandle(0);
    int32_t count = 0;
    ASSERT_EQ(SendMemberOp(m, &w.score, kMemberOpListMediaTags, reinterpret_cast<intptr_t>(&count),
                           reinterpret_cast<intptr_t>(list)),
              1);
    ASSERT_EQ(count, 2);
    KvlDisposeHandle(list);

    // The ALFA plane comes out as an 8-bit BITD of the alpha bytes and goes back in.
    std::vector<uint8_t> alfa = Produce(w, m, kTagALFA);
    KvlImage *plane = nullptr;
    ASSERT_EQ(BitmapDecode(alfa.data(), alfa.size(), 3, 2, 8, &plane), 0);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(plane->pixels));
    // The plane is stepped by its own row length, which may include padding. The source rows are 3
    // pixels of 4 bytes, 12 in all, with the alpha first in each pixel, so pixel (1, 1) takes its
    // value from byte 16.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(p[y * plane->rowBytes + x], raw[size_t(y) * 12 + 4 * x]);
    KvlImageDispose(plane);
    // With the alpha bytes zeroed in the BITD, the values produced afterwards can have come only
    // from the ALFA chunk. BITD goes first because it brings the image that ALFA is put into.
    std::vector<uint8_t> cleared = raw;
    for (size_t i = 0; i < cleared.size(); i += 4) cleared[i] = 0;
    ASSERT_EQ(Take(w, m, kTagBITD, cleared), 1);
    ASSERT_EQ(Take(w, m, kTagALFA, alfa), 1);
    EXPECT_EQ(Produce(w, m, kTagALFA), alfa);
    EXPECT_EQ(ImageOf(w, m)->alphaBits, 8) << "flag bit 4 turns the alpha bytes on";
    // Six zeros clear all the flags of property 63, among them the one for alpha. The next request
    // for the image must then report no alpha bits, although the image was already loaded.
    ASSERT_EQ(Set(w, m, 63, {0, 0, 0, 0, 0, 0}), 1);
    EXPECT_EQ(ImageOf(w, m)->alphaBits, 0);
}

TEST(BitmapMember, CopiesAreTheirOwnAndCompareEqual) {
    MemberWorld w;
    CastMember *a = MakeBitmap(w, 1, 5, 5, 16);
    CastMember *b = MakeBitmap(w, 2, 5, 5, 16);
    int32_t equal = -1;
    ASSERT_EQ(SendMemberOp(a, &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(b),
                           reinterpret_cast<intptr_t>(&equal)),
              1);
    EXPECT_EQ(equal, 1);
    // A copy through the member store's temporary record, changed, differs.
    KvlHandle temp = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(3), temp, 1, 0), 1);
    CastMember *c = w.Member(3);
    // Storing member 3 may have moved the others, so the pointer to member 1 is fetched again
    // before it is used.
    a = w.Member(1);
    ASSERT_NE(BitmapDataOf(c)->image, BitmapDataOf(a)->image);
    KvlPixels px;
    ASSERT_TRUE(KvlImageBeginPixels(BitmapDataOf(c)->image, &px));
    // Flipping the lowest bit changes the pixel whatever its value was, and a difference of one
    // pixel has to be enough to make the members unequal.
    KvlPixelSet(px, 0, 0, KvlPixelGet(px, 0, 0) ^ 1);
    KvlImageEndPixels(BitmapDataOf(c)->image);
    ASSERT_EQ(SendMemberOp(a, &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(c),
                           reinterpret_cast<intptr_t>(&equal)),
              1);
    EXPECT_EQ(equal, 0);
}

TEST(BitmapMember, ImportsPngJpegAndBmpFilesMadeHere) {
    // Pixels are 0xAARRGGBB words. The largest components are alpha 6 * 30 + 8 = 188, red 216,
    // green 224 and blue 200, and blue never falls below 80, so no component spills into its
    // neighbour. Alpha depends on both x and y, which makes swapped or flipped rows visible.
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 7; ++x)
            px.push_back(uint32_t(x * 30 + y) << 24 | uint32_t(x * 36) << 16 | uint32_t(y * 28) << 8 |
                         uint32_t(200 - x * 20));
    struct Row {
        const char *what;
        std::vector<uint8_t> file;
        // The depth expected is that of the member after the import, not of the file: the 24-bit
        // BMP also becomes a 32-bit bitmap.
        int32_t depth;
        bool alpha;
        int32_t tolerance; // per component; JPEG is lossy
    } rows[] = {
        {"PNG with alpha", WritePngFile(7, 9, px, true), 32, true, 0},
        {"PNG without alpha", WritePngFile(7, 9, px, false), 32, false, 0},
        {"JPEG", WriteJpegFile(7, 9, px, 95), 32, false, 24},
        {"BMP 24 bits", WriteBmpFile(7, 9, 24, px), 32, false, 0},
        {"BMP 32 bits with an alpha mask", WriteBmpFile(7, 9, 32, px), 32, true, 0},
        {"BMP 32 bits top-down", WriteBmpFile(7, 9, 32, px, {}, true), 32, true, 0},
    };
    for (const Row &r : rows) {
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
        CastMember *m = w.Member(1);
        ASSERT_EQ(Import(w, m, r.file), 0) << r.what;
        EXPECT_EQ(W(Get(w, m, 61), 0), r.depth) << r.what;
        SnvMemberValue rect = Get(w, m, 5);
        EXPECT_EQ(W(rect, 2), 7) << r.what;
        EXPECT_EQ(W(rect, 3), 9) << r.what;
        EXPECT_EQ(W(Get(w, m, 63), 4), r.alpha ? 1 : 0) << r.what << ": alpha flag";
        // An import puts the registration point at the centre, rounded down: 7 / 2 = 3 and 9 / 2 =
        // 4.
        SnvMemberValue reg = Get(w, m, 58);
        EXPECT_EQ(W(reg, 0), 3);
        EXPECT_EQ(W(reg, 1), 4);
        KvlImage *image = ImageOf(w, m);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->alphaBits, r.alpha ? 8 : 0);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                uint32_t got = Pixel(image, x, y), want = px[size_t(y) * 7 + x] & 0xFFFFFF;
                // Components are compared one by one as signed numbers, since a difference taken
                // on the whole word would carry from one component into the next. A tolerance of 0
                // makes this an exact comparison for the lossless formats.
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(int32_t(got >> shift & 255) - int32_t(want >> shift & 255)), r.tolerance)
                        << r.what << " at " << x << "," << y;
                if (r.alpha) {
                    uint32_t word;
                    // Pixel() drops the alpha, so the stored word is read directly. It is in
                    // native byte order with the alpha on top, and copying it out avoids any
                    // demand on alignment.
                    std::memcpy(&word,
                                static_cast<uint8_t *>(KvlHandleData(image->pixels)) + y * image->rowBytes + 4 * x, 4);
                    ASSERT_EQ(word >> 24, px[size_t(y) * 7 + x] >> 24) << r.what;
                }
            }
        EXPECT_NE(m->media, nullptr) << "the file is kept as the member's generic media";
    }
}

TEST(BitmapMember, ImportsAnIndexedBmpWithItsColours) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    CastMember *m = w.Member(1);
    // For an indexed file the writer takes table indices in place of colour words. With 4 pixels
    // to a row and 3 colours the pattern moves by one each row, 0120, 1201, 2012, so rows in the
    // wrong order would be noticed.
    std::vector<uint32_t> idx;
    for (int32_t i = 0; i < 12; ++i) idx.push_back(uint32_t(i % 3));
    // Colours no built-in palette has: the match makes a palette member.
    const std::vector<uint32_t> colours = {0x102030, 0x405060, 0x708090};
    ASSERT_EQ(Import(w, m, WriteBmpFile(4, 3, 4, idx, colours)), 0);
    EXPECT_EQ(W(Get(w, m, 61), 0), 4);
    uint32_t ref = 0;
    ASSERT_EQ(BitmapPaletteRef(m, &ref), 1);
    CastMember *palette = GetMemberByRef(&w.es, ref);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->type, kMemberTypePalette);
    EXPECT_EQ(MemberRefMember(ref), 2) << "the first free number after the bitmap";
    KvlImage *image = ImageOf(w, m);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(Pixel(image, i % 4, i / 4), colours[size_t(i % 3)]);
    // A 1-bit file in white and black matches the palette the member already
    // has (the movie's, the system palette) and keeps no table of its own.
    ASSERT_EQ(w.Create(5, kMemberTypeBitmap), 1);
    CastMember *b = w.Member(5);
    ASSERT_EQ(Import(w, b, WriteBmpFile(9, 2, 1, std::vector<uint32_t>(18, 1), {0xFFFFFF, 0x000000})), 0);
    EXPECT_EQ(static_cast<uint32_t>(W(Get(w, b, 62), 0)), MakeMemberRef(0xFFFF, -102));
    // A bitmap whose palette already covers the file's colours must not hold a second table, which
    // would have to be kept in step with the palette.
    EXPECT_EQ(BitmapDataOf(b)->ownTable, nullptr);
    EXPECT_EQ(Pixel(ImageOf(w, b), 3, 1), 0u);
}

TEST(BitmapMember, BadAndTruncatedFilesAnswerTheImportCode) {
    std::vector<uint32_t> px(16 * 16, 0xFF336699);
    std::vector<uint8_t> png = WritePngFile(16, 16, px, true), jpeg = WriteJpegFile(16, 16, px, 90),
                         bmp = WriteBmpFile(16, 16, 24, px);
    // The vector is taken by value, so the good files stay whole for the rows that follow.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    // A BMP header keeps the width at offset 18 and the height at offset 22, four bytes each with
    // the low byte first. Only the two low bytes are changed, and the zeros above them keep both
    // numbers positive.
    std::vector<uint8_t> bmpHuge = bmp;
    bmpHuge[18] = 0xFF; // width 65535 ...
    bmpHuge[19] = 0xFF;
    bmpHuge[22] = 0xFF; // ... height 65535: past the cap
    bmpHuge[23] = 0xFF;
    // A JPEG whose frame claims 4,000 by 4,000 pixels while its data holds
    // 16 by 16: the data ends early, and the import stops there.
    std::vector<uint8_t> jpegClaimsMore = jpeg;
    // The baseline frame marker FF C0 is followed by two length bytes and one precision byte,
    // which puts the height at +5 and the width at +7, high byte first; 4000 is stored as 0x0F,
    // 0xA0. The loop bound keeps i + 8 inside the file, and the search ends at the first marker so
    // that later bytes are left alone.
    for (size_t i = 0; i + 8 < jpegClaimsMore.size(); ++i)
        if (jpegClaimsMore[i] == 0xFF && jpegClaimsMore[i + 1] == 0xC0) {
            jpegClaimsMore[i + 5] = 4000 >> 8, jpegClaimsMore[i + 6] = 4000 & 0xFF; // height
            jpegClaimsMore[i + 7] = 4000 >> 8, jpegClaimsMore[i + 8] = 4000 & 0xFF; // width
            break;
        }
    std::vector<uint8_t> bmpRle = bmp;
    // Offset 30 holds the compression field, and 1 there means 8-bit run-length coding.
    bmpRle[30] = 1; // run-coded: not read
    // The codes separate data that ends early from data that is wrong. A 24-bit row of 16 pixels
    // is 48 bytes, already a multiple of 4 and so without padding; cutting a single byte off the
    // BMP therefore loses real pixel data.
    struct Row {
        const char *what;
        std::vector<uint8_t> file;
        int32_t code;
    } rows[] = {
        {"empty", {}, kKvlImportDamaged},
        {"not an image", {'h', 'e', 'l', 'l', 'o'}, kKvlImportDamaged},
        {"PNG cut inside its pixels", cut(png, png.size() - 20), kKvlImportTruncated},
        {"PNG signature only", cut(png, 8), kKvlImportTruncated},
        {"PNG with a damaged header",
         [&] {
             auto v = png;
             // Byte 12 comes after the 8-byte signature and the 4-byte chunk length, so it is the
             // first letter of the header chunk's name. The flipped bit turns 'I' into 'i', and
             // the file no longer begins with IHDR.
             v[12] ^= 0x20;
             return v;
         }(),
         kKvlImportDamaged},
        {"JPEG cut in half", cut(jpeg, jpeg.size() / 2), kKvlImportTruncated},
        {"JPEG start only", cut(jpeg, 3), kKvlImportTruncated},
        {"JPEG whose frame claims more than its data holds", jpegClaimsMore, kKvlImportTruncated},
        {"JPEG with a bad marker", {0xFF, 0xD8, 0xFF, 0x01, 0, 4, 0, 0, 0xFF, 0xD9}, kKvlImportDamaged},
        {"BMP cut inside its pixels", cut(bmp, bmp.size() - 1), kKvlImportTruncated},
        {"BMP past the cap", bmpHuge, kKvlImportTooLarge},
        {"BMP run-coded", bmpRle, kKvlImportDamaged},
    };
    for (const Row &r : rows) {
        // The count is taken before the import and compared after it, so an image or table half
        // built when the import gives up must have been freed again.
        size_t blocks = KvlBlocksInUse();
        KvlImage *image = nullptr;
        KvlColorTable *table = nullptr;
        EXPECT_EQ(KvlImportImage(r.file.data(), r.file.size(), &image, &table), r.code) << r.what;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << r.what;
        // Through the member: result 5, and the member keeps what it had.
        MemberWorld w;
        CastMember *m = MakeBitmap(w, 1, 3, 3, 8);
        // The pointer is kept to show that a failed import leaves the old image in place instead
        // of replacing it with an equal one. All the separate import codes arrive at this level as
        // the one result 5.
        KvlImage *before = BitmapDataOf(m)->image;
        EXPECT_EQ(Import(w, m, r.file), 5) << r.what;
        EXPECT_EQ(BitmapDataOf(m)->image, before) << r.what;
    }
    // A damaged foreign file as the member's ediM media: -118.
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    // The signature takes 8 bytes and the header chunk 25, so a cut at 40 keeps a valid header and
    // ends 7 bytes into the next chunk.
    EXPECT_EQ(Take(w, w.Member(1), kTagEdiM, cut(png, 40)), 0);
    EXPECT_EQ(GetSessionError(&w.es), -118);
}

TEST(BitmapMember, GenericMediaDecodeByTheMembersFormatNameAndWithoutOneByTheFilesKind) {
    ASSERT_EQ(RegisterMediaFormatService(), 0u);
    std::vector<uint32_t> px(5 * 4, 0xFF20A040);
    const std::vector<uint8_t> png = WritePngFile(5, 4, px, false), bmp = WriteBmpFile(5, 4, 24, px);
    struct Row {
        const char *what;
        const char *formatName; // null: none stored
        // The rows point at the two files above instead of copying them, so both vectors must
        // outlive the table.
        const std::vector<uint8_t> *file;
        bool decoded;
    } rows[] = {
        {"PNG bytes named PNG", "kZemCfFormat_PNG", &png, true},
        {"BMP bytes named BMP by the short name an import stores", "BMP", &bmp, true},
        {"BMP bytes named PNG: read as PNG, so damaged", "kZemCfFormat_PNG", &bmp, false},
        {"PNG bytes named JPEG", "kZemCfFormat_JPEG", &png, false},
        {"no name: the kind of the bytes", nullptr, &bmp, true},
        {"a name that is no image format: the kind of the bytes", "kZemCfFormat_WAVE", &png, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
        CastMember *m = w.Member(1);
        // The name has to be stored before the bytes are sent, because the file is decoded while
        // the chunk is being taken. A name that stands for an image format is binding even when
        // the bytes are of another kind; other names, or none, leave the choice to the bytes.
        if (r.formatName != nullptr) {
            ASSERT_EQ(SetMemberMediaFormatName(m, r.formatName), 1);
        }
        EXPECT_EQ(Take(w, m, kTagEdiM, *r.file), r.decoded ? 1 : 0);
        if (r.decoded) {
            KvlImage *image = ImageOf(w, m);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->width, 5);
            // The picture is one flat colour, so any pixel will do; the 0xFF on top of the source
            // word is alpha and is not part of the answer.
            EXPECT_EQ(Pixel(image, 2, 1), 0x20A040u);
        } else {
            EXPECT_EQ(GetSessionError(&w.es), -118);
        }
    }
}

TEST(BitmapMember, ExportsAPictureAndTakesItBack) {
    MemberWorld w;
    CastMember *a = MakeBitmap(w, 1, 9, 4, 8, {}, 0, -3);
    // Kind 2 and format 6 ask for a picture. The op fills in word 2 with a new handle, which the
    // caller must dispose, and sets word 3 to 1.
    intptr_t request[5] = {2, 6, 0, 0, 0};
    int32_t result = -1;
    ASSERT_EQ(SendMemberOp(a, &w.score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(request),
                           reinterpret_cast<intptr_t>(&result)),
              1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(request[3], 1);
    auto picture = reinterpret_cast<KvlHandle>(request[2]);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(w.Create(2, kMemberTypeBitmap), 1);
    CastMember *b = w.Member(2);
    // The bytes are copied out because the handle is disposed after the import, while their number
    // is needed once more for the comparison with property 15.
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(KvlHandleData(picture)),
                               static_cast<uint8_t *>(KvlHandleData(picture)) + KvlGetHandleSize(picture));
    ASSERT_EQ(Import(w, b, bytes, 2, 6, 1), 0);
    KvlDisposeHandle(picture);
    // Member 2 was created since the pointer was last fetched, so it is looked up again.
    a = w.Member(1);
    EXPECT_TRUE(KvlImagesEqual(BitmapDataOf(a)->image, BitmapDataOf(b)->image));
    EXPECT_EQ(static_cast<uint32_t>(W(Get(w, b, 62), 0)), MakeMemberRef(0xFFFF, -3)) << "its colours matched -3";
    // Property 15 gives the same picture.
    SnvMemberValue v = Get(w, a, 15);
    auto h = reinterpret_cast<KvlHandle>(W(v, 0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KvlGetHandleSize(h), bytes.size());
    // The handle from property 15 was made for the caller, as the exported one was, and is
    // disposed here.
    KvlDisposeHandle(h);
    // Another kind 2, another format 3.
    struct Row {
        intptr_t kind, format;
        int32_t result;
    } rows[] = {{3, 6, 2}, {1, 0, 2}, {2, 2, 3}, {2, 7, 3}};
    for (const Row &r : rows) {
        intptr_t req[5] = {r.kind, r.format, 0, 0, 0};
        SendMemberOp(a, &w.score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(req),
                     reinterpret_cast<intptr_t>(&result));
        EXPECT_EQ(result, r.result) << r.kind << "/" << r.format;
        // A refused export must leave the handle word at 0, as a caller would otherwise take it
        // for data to dispose.
        EXPECT_EQ(req[2], 0);
    }
}

// ---- palettes -----------------------------------------------------------------------------------

std::vector<uint8_t> ClutBytes(size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

TEST(PaletteMember, ClutRoundTripsByteExactlyAndKeepsTheSizeQuirk) {
    struct Row {
        // An entry is 6 bytes and the count is cut down to whole entries, at most 256: 1542 bytes
        // would be 257 and give 256, and 13 bytes give 2. The size is taken in 16 bits, so 65550
        // counts as 65550 - 65536 = 14 bytes and also gives 2.
        size_t size;
        int32_t entries;
    } rows[] = {{6, 1}, {1536, 256}, {1542, 256}, {13, 2}, {65550, 2}, {0, 0}};
    for (const Row &r : rows) {
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kMemberTypePalette), 1);
        CastMember *m = w.Member(1);
        std::vector<uint8_t> clut = ClutBytes(r.size);
        if (r.entries == 0) {
            EXPECT_EQ(Take(w, m, kTagCLUT, clut), 0) << "an empty CLUT has no table";
            continue;
        }
        ASSERT_EQ(Take(w, m, kTagCLUT, clut), 1) << r.size;
        ASSERT_NE(PaletteDataOf(m)->table, nullptr);
        EXPECT_EQ(PaletteDataOf(m)->table->count, r.entries) << r.size;
        std::vector<uint8_t> out = Produce(w, m, kTagCLUT);
        // Only whole entries are written back, so 13 bytes come out as 12 and 65550 as 12. The
        // comparison therefore covers the start of the input and not its full length.
        ASSERT_EQ(out.size(), size_t(r.entries) * 6) << r.size;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), clut.begin())) << r.size;
    }
}

TEST(PaletteMember, OpsAndCodes) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypePalette), 1);
    CastMember *m = w.Member(1);
    ASSERT_NE(PaletteDataOf(m)->table, nullptr) << "a new palette takes the system palette";
    EXPECT_TRUE(KvlColorTablesEqual(PaletteDataOf(m)->table, BuiltinPaletteTable(-102, 8), 256));
    {
        // A movie shown in 16 colours gives a new palette those 16, repeated.
        w.record.requestedScreenDepth = 4;
        // The requested depth is read while the palette is being created, so it is set just before
        // and put back right after; otherwise it would affect the rest of the test.
        ASSERT_EQ(w.Create(9, kMemberTypePalette), 1);
        w.record.requestedScreenDepth = 0;
        const KvlColorTable *t = PaletteDataOf(w.Member(9))->table;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->count, 256);
        PaletteColors sixteen;
        ASSERT_TRUE(BuiltinPaletteColors(-102, 4, &sixteen));
        ASSERT_EQ(sixteen.count, 16);
        for (int32_t i = 0; i < 256; ++i) {
            // The sixteen colours repeat through all 256 entries, so entry 17 equals colour 1 and
            // entry 255 equals colour 15.
            const BitmapRGB16 &c = sixteen.entries[i % 16];
            EXPECT_TRUE(t->entries[i].red == c.red && t->entries[i].green == c.green && t->entries[i].blue == c.blue)
                << i;
        }
    }
    int64_t total = 0;
    SendMemberOp(m, &w.score, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&total));
    EXPECT_GE(total, 2060);
    int32_t kind = 0;
    SendMemberOp(m, &w.score, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
    EXPECT_EQ(kind, 3);
    // Export and import codes.
    struct Row {
        intptr_t kind, format;
        int32_t result;
    } rows[] = {{3, 3, 0}, {3, 7, 0}, {2, 3, 2}, {3, 6, 3}};
    for (const Row &r : rows) {
        intptr_t req[5] = {r.kind, r.format, 0, 0, 0};
        int32_t result = -1;
        SendMemberOp(m, &w.score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(req),
                     reinterpret_cast<intptr_t>(&result));
        EXPECT_EQ(result, r.result);
        KvlDisposeHandle(reinterpret_cast<KvlHandle>(req[2]));
    }
    intptr_t req[5] = {3, 3, 0, 0, 0};
    // Twelve bytes make two entries of 6. The handle stays the test's own: it is sent a second
    // time with a format that is refused and is disposed afterwards.
    KvlHandle data = KvlNewHandle(12);
    std::memcpy(KvlHandleData(data), ClutBytes(12).data(), 12);
    req[2] = reinterpret_cast<intptr_t>(data);
    int32_t result = -1;
    SendMemberOp(m, &w.score, kMemberOpImportMedia, reinterpret_cast<intptr_t>(req),
                 reinterpret_cast<intptr_t>(&result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(PaletteDataOf(m)->table->count, 2);
    req[1] = 2;
    SendMemberOp(m, &w.score, kMemberOpImportMedia, reinterpret_cast<intptr_t>(req),
                 reinterpret_cast<intptr_t>(&result));
    EXPECT_EQ(result, 3);
    KvlDisposeHandle(data);
    // Property 44 both ways.
    KvlColorTable *t = KvlColorTableNew(4);
    ASSERT_EQ(Set(w, m, 44, {reinterpret_cast<intptr_t>(t)}), 1);
    const auto *got = reinterpret_cast<const KvlColorTable *>(W(Get(w, m, 44), 0));
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(KvlColorTablesEqual(got, t, 4));
    KvlColorTableDispose(t);
    // A bitmap pointing at this palette draws through it.
    CastMember *b = MakeBitmap(w, 2, 3, 1, 2, {0x1B, 0}, 0, 1);
    EXPECT_EQ(BitmapDrawColorTable(&w.score, b, 1), PaletteDataOf(w.Member(1))->table);
    // A palette without its table and without a stored chunk writes nothing.
    ASSERT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpUnload), 1);
    // Here the answer matters as well as the bytes: having nothing to write still counts as
    // success, so a save can go on.
    int32_t answer = -1;
    EXPECT_TRUE(Produce(w, w.Member(1), kTagCLUT, &answer).empty());
    EXPECT_EQ(answer, 1);
}

// ---- pictures -----------------------------------------------------------------------------------

TEST(PictureMember, PictRoundTripsAndAnswersItsCodes) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypePicture), 1);
    CastMember *m = w.Member(1);
    KvlImage *image = KvlImageNew(5, 3, 8);
    KvlColorTable *table = KvlColorTableNew(256);
    // One pixel is made nonzero, so that a round trip that lost the pixels and gave back a blank
    // image would fail.
    static_cast<uint8_t *>(KvlHandleData(image->pixels))[2] = 77;
    std::vector<uint8_t> pict;
    ASSERT_EQ(WritePictureData(image, table, &pict), 0);
    KvlImageDispose(image);
    KvlColorTableDispose(table);
    ASSERT_EQ(Take(w, m, kTagPICT, pict), 1);
    EXPECT_EQ(Produce(w, m, kTagPICT), pict) << "byte for byte";
    SnvMemberValue rect = Get(w, m, 5);
    EXPECT_EQ(W(rect, 2), 5);
    EXPECT_EQ(W(rect, 3), 3);
    int32_t type = 0;
    SendMemberOp(m, &w.score, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type));
    EXPECT_EQ(type, 11);
    struct Row {
        // Op 23 exports and op 24 imports. Export accepts formats 2 and 6, but import refuses
        // format 6 with 3. A kind other than 2 answers 2 in both directions.
        int op;
        intptr_t kind, format;
        int32_t result;
    } rows[] = {{23, 2, 2, 0}, {23, 2, 6, 0}, {23, 3, 2, 2}, {23, 2, 3, 3}, {24, 2, 6, 3}, {24, 1, 2, 2}};
    for (const Row &r : rows) {
        KvlHandle h = KvlNewHandle(pict.size());
        std::memcpy(KvlHandleData(h), pict.data(), pict.size());
        intptr_t req[5] = {r.kind, r.format, r.op == 24 ? reinterpret_cast<intptr_t>(h) : 0, 0, 0};
        int32_t result = -1;
        SendMemberOp(m, &w.score, r.op, reinterpret_cast<intptr_t>(req), reinterpret_cast<intptr_t>(&result));
        EXPECT_EQ(result, r.result) << r.op << " " << r.kind << "/" << r.format;
        // After an export, word 2 is a handle made by the member. In an import it is `h` itself,
        // which is disposed in the next line and must not be freed twice.
        if (r.op == 23) KvlDisposeHandle(reinterpret_cast<KvlHandle>(req[2]));
        KvlDisposeHandle(h);
    }
    // Damaged picture data is refused with -123 and leaves the member as it was.
    PictureData *before = PictureDataOf(m)->picture;
    std::vector<uint8_t> cut = pict;
    cut.resize(cut.size() - 3);
    EXPECT_EQ(Take(w, m, kTagPICT, cut), 0);
    EXPECT_EQ(GetSessionError(&w.es), -123);
    EXPECT_EQ(PictureDataOf(m)->picture, before);
}

TEST(PictureData, RefusesDamagedForms) {
    KvlImage *image = KvlImageNew(4, 2, 32);
    // A 4 by 2 image at 32 bits needs no colour table, so the good form is a 14-byte header
    // followed by 32 pixel bytes.
    std::vector<uint8_t> good;
    ASSERT_EQ(WritePictureData(image, nullptr, &good), 0);
    KvlImageDispose(image);
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    // Each row changes one thing in the good form. Numbers are stored high byte first: byte 1 is
    // the low half of the version, byte 10 the depth, byte 11 the flags and byte 13 the low half
    // of the colour count. A count of 200 promises colour entries that the data does not have.
    struct Row {
        const char *what;
        std::vector<uint8_t> data;
        int32_t code;
    } rows[] = {
        {"version 2", with(1, 2), -118},
        {"bottom above top", with(7, 0xFF), -118},
        {"depth 24", with(10, 24), -118},
        {"unknown flag", with(11, 4), -118},
        {"colour count past the data", with(13, 200), -118},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 9), -118},
        {"pixels cut", std::vector<uint8_t>(good.begin(), good.end() - 1), -118},
    };
    for (const Row &r : rows) {
        // Refusing must also free whatever was allocated before the damage was found, which the
        // equal block counts show.
        size_t blocks = KvlBlocksInUse();
        PictureData *p = nullptr;
        EXPECT_EQ(ReadPictureData(r.data.data(), r.data.size(), &p), r.code) << r.what;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
}

} // namespace

// Declared between the two unnamed namespaces, because a declaration inside one would name a
// function local to this translation unit instead of the external one.
extern "C" int32_t ApiPictureToBitmap(EngineMovie *movie, uint32_t ref);

namespace {

TEST(PictureToBitmap, APictureMemberBecomesABitmapOfItsPixels) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypePicture), 1);
    // A 2 x 2 picture framed at (3, 2), 32 bits: its stored form by hand.
    std::vector<uint8_t> pict = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 32, 0, 0, 0};
    // The header above reads version 1, top 2, left 3, bottom 4, right 5, depth 32, no flags and
    // no colours. The four pixels follow as alpha, red, green, blue, which makes 14 + 16 = 30
    // bytes.
    const uint32_t colours[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};
    for (uint32_t c : colours)
        for (int shift : {24, 16, 8, 0}) pict.push_back(uint8_t(c >> shift));
    ASSERT_EQ(Take(w, w.Member(1), kTagPICT, pict), 1);
    // A format name is stored first so that the conversion has something to clear; the empty name
    // is checked at the end.
    ASSERT_EQ(SetMemberMediaFormatName(w.Member(1), "PICT"), 1);
    ASSERT_EQ(ApiPictureToBitmap(&w.movie, w.Ref(1)), 1);
    // The member has changed its type, so it is fetched again, and from here on it is asked as a
    // bitmap.
    CastMember *m = w.Member(1);
    EXPECT_EQ(m->type, kMemberTypeBitmap);
    KvlImage *image = ImageOf(w, m);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Pixel(image, i % 2, i / 2), colours[i]);
    SnvMemberValue reg = Get(w, m, 58);
    // The old point is (0, 0) and the frame starts at (3, 2), so the new one is (0 - 3, 0 - 2) =
    // (-3, -2). That keeps the pixels where the picture showed them.
    EXPECT_EQ(W(reg, 0), -3) << "the old point less the frame's corner";
    EXPECT_EQ(W(reg, 1), -2);
    EXPECT_EQ(W(Get(w, m, 59), 0), 0);
    // The buffer starts with text in it, so an empty string afterwards shows that the call wrote
    // one.
    char name[16] = "x";
    GetMemberMediaFormatName(m, sizeof name, name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(ApiPictureToBitmap(&w.movie, w.Ref(9)), 0) << "no member";
}

} // namespace

namespace {

TEST(BitmapMember, RebuildingTheLinksBeforeASaveKeepsExactlyThePaletteCastsTheBitmapsReferTo) {
    MemberWorld w;
    ASSERT_EQ(AddMovieCast(&w.record, "a"), 2);
    ASSERT_EQ(AddMovieCast(&w.record, "b"), 3);
    const int32_t a = GetMovieCastEntry(&w.record.castTable, 2)->castLib;
    const int32_t b = GetMovieCastEntry(&w.record.castTable, 3)->castLib;
    CastLib *own = w.Cast();
    ASSERT_EQ(CastLibLinkIndex(own, a), 0) << "an old link nothing refers to any more";
    CastMember *other = MakeBitmap(w, 1, 2, 2, 8);
    // This adds b to the list behind a, which gives it index 1. The pointer is used at once,
    // before the next bitmap is made.
    BitmapSetPaletteRef(other, MakeMemberRef(b, 7));
    ASSERT_EQ(BitmapDataOf(other)->paletteCast, 1) << "b is the second link";
    CastMember *builtin = MakeBitmap(w, 2, 2, 2, 8);
    BitmapSetPaletteRef(builtin, MakeMemberRef(0xFFFF, -3));
    CastMember *self = MakeBitmap(w, 3, 2, 2, 8);
    BitmapSetPaletteRef(self, MakeMemberRef(w.cast, 4));
    CastMember *lost = MakeBitmap(w, 4, 2, 2, 8);
    BitmapDataOf(lost)->paletteCast = 5; // a link index past the list's end
    BitmapDataOf(lost)->paletteMember = 9;

    // The list is rebuilt from the references in use: a drops out, b moves from index 1 to 0, and
    // the bitmap that stored 1 has to be rewritten to 0, or it would point past the end of the
    // shortened list.
    ASSERT_EQ(RemapCastMemberRefs(own), 1);
    EXPECT_EQ(CastLinkCount(own->linkList), 1);
    EXPECT_EQ(CastLinkEntry(own->linkList, 0), b);
    EXPECT_EQ(CastLibLinksTo(own, a), 0);
    struct Row {
        const char *what;
        CastMember *m;
        uint16_t cast;
        int16_t member;
        uint32_t lookup;
    };
    // Cast 0xFFFF covers two cases that the sign of the member part tells apart: positive is a
    // member of the bitmap's own cast, negative a built-in palette stored one higher, so -2 stands
    // for -3. A link that cannot be resolved becomes 0xFFFE with member 0 and then looks up as
    // built-in -1.
    const Row rows[] = {
        {"another cast, now the first link", w.Member(1), 0, 7, static_cast<uint32_t>(MakeMemberRef(b, 7))},
        {"a built-in palette as stored", w.Member(2), 0xFFFF, -2, static_cast<uint32_t>(MakeMemberRef(0xFFFF, -3))},
        {"its own cast", w.Member(3), 0xFFFF, 4, static_cast<uint32_t>(MakeMemberRef(w.cast, 4))},
        {"a cast no link names: none", w.Member(4), 0xFFFE, 0, static_cast<uint32_t>(MakeMemberRef(0xFFFF, -1))},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(BitmapDataOf(row.m)->paletteCast, row.cast) << row.what;
        EXPECT_EQ(BitmapDataOf(row.m)->paletteMember, row.member) << row.what;
        EXPECT_EQ(BitmapPaletteLookup(row.m), row.lookup) << row.what;
    }
}

TEST(BitmapMember, PaletteReferencesAcrossCastsGoThroughTheLinkList) {
    MemberWorld w;
    ASSERT_EQ(AddMovieCast(&w.record, "colours"), 2);
    const int32_t other = GetMovieCastEntry(&w.record.castTable, 2)->castLib;
    CastMember *m = MakeBitmap(w, 1, 2, 2, 8);
    BitmapSetPaletteRef(m, MakeMemberRef(other, 7));
    EXPECT_NE(BitmapDataOf(m)->paletteCast, 0xFFFF) << "another cast is stored by its link index";
    EXPECT_EQ(BitmapPaletteLookup(m), MakeMemberRef(other, 7));
    uint32_t ref = 0;
    EXPECT_EQ(BitmapPaletteRef(m, &ref), 1);
    EXPECT_EQ(ref, MakeMemberRef(other, 7));
    // Its own cast is 0xFFFF; a built-in palette too, with the member part shifted.
    BitmapSetPaletteRef(m, MakeMemberRef(w.cast, 4));
    EXPECT_EQ(BitmapDataOf(m)->paletteCast, 0xFFFF);
    EXPECT_EQ(BitmapPaletteLookup(m), MakeMemberRef(w.cast, 4));
    BitmapSetPaletteRef(m, MakeMemberRef(0xFFFF, -101));
    // The stored member part is the palette number plus one, -101 + 1 = -100, and the lookup takes
    // the one off again.
    EXPECT_EQ(BitmapDataOf(m)->paletteMember, -100);
    EXPECT_EQ(BitmapPaletteLookup(m), MakeMemberRef(0xFFFF, -101));
    EXPECT_EQ(BitmapPaletteRef(m, &ref), 0) << "a built-in palette is no palette member";
    // Remapping keeps a built-in palette and clears what a table cannot resolve.
    ASSERT_EQ(SendMemberOp(m, &w.score, kMemberOpRemapRefs, 0), 1);
    EXPECT_EQ(BitmapPaletteLookup(m), MakeMemberRef(0xFFFF, -101));
    // The same op now meets a reference that depends on a link. No table is passed, so the link
    // cannot be translated, and the reference is cleared instead of being left with a stale index.
    BitmapSetPaletteRef(m, MakeMemberRef(other, 7));
    ASSERT_EQ(SendMemberOp(m, &w.score, kMemberOpRemapRefs, 0), 1);
    EXPECT_EQ(BitmapDataOf(m)->paletteCast, 0xFFFE);
    EXPECT_EQ(BitmapDataOf(m)->paletteMember, 0);
}

TEST(BitmapMember, CreateInstallsAnImageAndMatchesTheStage) {
    MemberWorld w;
    KvlImage *image = KvlImageNew(6, 4, 8);
    KvlColorTable *table = KvlColorTableNew(256); // a grey ramp no palette has
    // Only the first pixel is set, to entry 128 of the ramp, which gives a mid grey that can be
    // recognised after the conversion to 32 bits.
    static_cast<uint8_t *>(KvlHandleData(image->pixels))[0] = 128;
    // Install flag 0 (match the stage): the stage is 32 bits deep, so the image is converted.
    ASSERT_EQ(CreateMember(&w.score, &w.es, w.Ref(1), kMemberTypeBitmap, nullptr, reinterpret_cast<KvlHandle>(image), 0,
                           reinterpret_cast<intptr_t>(table), 1, nullptr),
              1);
    CastMember *m = w.Member(1);
    EXPECT_EQ(W(Get(w, m, 61), 0), 32);
    EXPECT_EQ(W(Get(w, m, 59), 0), 1) << "centred";
    SnvMemberValue reg = Get(w, m, 58);
    // The centre of the 6 by 4 image is (3, 2).
    EXPECT_EQ(W(reg, 0), 3);
    EXPECT_EQ(W(reg, 1), 2);
    EXPECT_EQ(W(Get(w, m, 64), 0), 1) << "matte threshold 1";
    EXPECT_EQ(W(Get(w, m, 63), 5), 1) << "flag bit 7: colours kept";
    int32_t mode = 0, quality = 0;
    BitmapCompression(m, &mode, &quality);
    EXPECT_EQ(mode, 251);
    EXPECT_EQ(quality, 80);
    // The expected colour comes from a ramp made separately, so the check does not depend on what
    // the creation did with the table it was given.
    KvlColorTable *ramp = KvlColorTableNew(256); // the same ramp
    EXPECT_EQ(Pixel(ImageOf(w, m), 0, 0), KvlColorTableRgb(ramp, 128)) << "the colour the table gave";
    KvlColorTableDispose(ramp);
}

TEST(BitmapMember, ALinkedJpegFileKeepsTheQualityItWasWrittenAt) {
    std::vector<uint32_t> px(8 * 8, 0xFF808080);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/snv-jpeg-quality-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Only a linked JPEG takes its quality from the file, under mode 253. The same file unlinked
    // keeps the defaults 251 and 80, and a linked PNG gets 254 with the default quality.
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        bool linked;
        int32_t mode, quality; // quality -1: within 2 of `written`
        int written;
    } rows[] = {
        {"q60.jpg", WriteJpegFile(8, 8, px, 60), true, 253, -1, 60},
        {"q95.jpg", WriteJpegFile(8, 8, px, 95), true, 253, -1, 95},
        {"q60-unlinked.jpg", WriteJpegFile(8, 8, px, 60), false, 251, 80, 0},
        {"image.png", WritePngFile(8, 8, px, false), true, 254, 80, 0},
    };
    int32_t number = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = std::string(dir) + "/" + r.name;
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(r.file.data(), 1, r.file.size(), f);
        // Closing flushes the buffered bytes, so the file is complete before the member is created
        // from it.
        std::fclose(f);
        FileSpec spec{};
        spec.kind = SNV_LOCATION_LOCAL;
        // The spec was zeroed and one byte less than the buffer is copied, so the path ends in a
        // zero even if it had to be cut.
        std::strncpy(spec.path, path.c_str(), sizeof spec.path - 1);
        MemberWorld w;
        // The image handed over is blank and carries no trace of JPEG, so the quality can come
        // only from the file the spec names.
        KvlImage *image = KvlImageNew(8, 8, 32);
        ASSERT_EQ(CreateMember(&w.score, &w.es, w.Ref(number), kMemberTypeBitmap, &spec,
                               reinterpret_cast<KvlHandle>(image), r.linked ? 1 : 0, 0, 0, nullptr),
                  1);
        int32_t mode = 0, quality = 0;
        BitmapCompression(w.Member(number), &mode, &quality);
        EXPECT_EQ(mode, r.mode);
        if (r.quality >= 0) {
            EXPECT_EQ(quality, r.quality);
        } else {
            // A JPEG file holds quantization tables and no quality number. The quality is
            // estimated from them, and rounding can move it a little, hence the margin of 2.
            EXPECT_GE(quality, r.written - 2);
            EXPECT_LE(quality, r.written + 2);
        }
        std::remove(path.c_str());
        ++number;
    }
    // rmdir removes only an empty directory, which is why each file is deleted at the end of its
    // round.
    rmdir(dir);
}

TEST(BitmapMember, TheMatteThresholdWidensTheWhiteLeftOut) {
    // 32-bit pixels {A, R, G, B}: a border of (250, 255, 255) round a black centre.
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool centre = (x == 1 || x == 2) && y == 1;
            const std::vector<uint8_t> p =
                centre ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{0, 250, 255, 255};
            raw.insert(raw.end(), p.begin(), p.end());
        }
    // The border's red is 255 - 250 = 5 away from white. A pixel counts as white when that
    // distance is below the threshold: 5 < 5 fails and 5 < 6 holds, so the step lies between 5 and
    // 6. Threshold 0 still leaves out nothing of this near-white border.
    struct Row {
        intptr_t threshold;
        bool borderLeftOut;
    } rows[] = {{1, false}, {5, false}, {6, true}, {0, false}};
    MemberWorld w;
    CastMember *m = MakeBitmap(w, 1, 4, 3, 32, raw);
    for (const Row &r : rows) {
        // All rows use one member, so each threshold has to discard the matte built for the row
        // before it. The region belongs to the member and must not be held across this call.
        ASSERT_EQ(Set(w, m, 64, {r.threshold}), 1);
        EXPECT_EQ(BitmapDataOf(m)->matte, nullptr) << "a new threshold drops the matte";
        KvlRegion *matte = BitmapMatte(&w.score, m);
        ASSERT_NE(matte, nullptr);
        EXPECT_EQ(KvlRegionContainsPoint(matte, 0, 0), !r.borderLeftOut) << "threshold " << r.threshold;
        EXPECT_TRUE(KvlRegionContainsPoint(matte, 1, 1));
    }
}

// ---- the stage's colour table ----------------------------------------------------------------

// The world's movie with an 8-bit stage offscreen whose table the stage owns.
struct StageWorld : MemberWorld {
    KvlColorTable *stageTable = KvlColorTableNew(256);
    StageWorld() {
        movie.stage.offscreen = KvlImageNew(4, 4, 8);
        // The offscreen only refers to the table, so the two are freed separately in the
        // destructor.
        KvlImageAttach(movie.stage.offscreen, nullptr, stageTable);
        // Drawing code finds the stage through the score, so without this link the members would
        // behave as if there were no stage.
        score.stage = &movie.stage;
    }
    ~StageWorld() {
        // The image goes before the table it refers to. The pointer is cleared because the base
        // class is destroyed after this body has run, and the cache is freed here while the record
        // it belongs to still exists.
        KvlImageDispose(movie.stage.offscreen);
        movie.stage.offscreen = nullptr;
        KvlColorTableDispose(stageTable);
        FreePaletteTableCache(&record);
    }
    // A palette member of 256 colours: entry i is (i + shift, 2i, 255 - i).
    CastMember *Palette(int32_t number, int32_t shift) {
        // An existing palette gets new colours in place, which the stage test uses to change the
        // palette that is being shown.
        if (!Member(number)) {
            EXPECT_EQ(Create(number, kMemberTypePalette), 1);
        }
        // Components are 16 bits wide, and multiplying by 257 repeats the byte in both halves: 10
        // becomes 0x0A0A and 255 becomes 0xFFFF. The mask wraps the sums, so with shift 7 entry
        // 255 gets red 262 - 256 = 6.
        KvlColorTable *t = KvlColorTableNew(256);
        for (int32_t i = 0; i < 256; ++i)
            t->entries[i] = KvlColour{uint16_t(((i + shift) & 255) * 257), uint16_t(((2 * i) & 255) * 257),
                                      uint16_t((255 - i) * 257)};
        // The colours go in through property 44, so the member reacts as it would to any change
        // from outside. It keeps a copy, and the local table is freed right after.
        EXPECT_EQ(Set(*this, Member(number), 44, {reinterpret_cast<intptr_t>(t)}), 1);
        KvlColorTableDispose(t);
        return Member(number);
    }
};

TEST(BitmapMember, DrawTableTakesTheStagesTableWhereNothingKeepsPalettesApart) {
    StageWorld w;
    w.Palette(1, 0);
    MakeBitmap(w, 2, 4, 2, 8, {}, 0, 1);
    MakeBitmap(w, 3, 4, 2, 8, {}, kBitmapUsePaletteTable, 1);
    MakeBitmap(w, 4, 4, 2, 4, {}, 0, 1);
    MakeBitmap(w, 5, 4, 2, 8, {}, 0, -1);
    // Members are looked up once all are made (making one may move the others).
    const KvlColorTable *own = PaletteDataOf(w.Member(1))->table;
    CastMember *onPalette = w.Member(2), *asksPalette = w.Member(3), *fourBits = w.Member(4), *onMovie = w.Member(5);
    // The system palette's number is asked for at run time and not written as a constant, so that
    // the bitmap is on the movie's own palette whichever number that is.
    BitmapSetPaletteRef(onMovie, MakeMemberRef(kBuiltinPaletteCast, KvlSystemPaletteNumber()));
    const KvlColorTable *stage = w.stageTable;
    // The stage's table is used when the depths agree and neither the caller, the bitmap nor the
    // movie asks for the palette's own colours. A bitmap on the movie's palette takes the stage's
    // table even when forced, and even when the movie maps palettes.
    struct Row {
        const char *what;
        CastMember *member;
        int32_t force, paletteMapping, noEffects;
        const KvlColorTable *want;
    } rows[] = {
        {"the stage's depth, nothing asks otherwise", onPalette, 0, 0, 0, stage},
        {"forced to its palette", onPalette, 1, 0, 0, own},
        {"the bitmap asks for its palette's table", asksPalette, 0, 0, 0, own},
        {"the movie maps palettes", onPalette, 0, 1, 0, own},
        {"the movie has no palette effects", onPalette, 0, 0, 1, own},
        {"another depth than the stage's", fourBits, 0, 0, 0, own},
        {"on the movie's palette, even forced", onMovie, 1, 0, 0, stage},
        {"on the movie's palette, the movie maps palettes", onMovie, 0, 1, 0, stage},
    };
    for (const Row &r : rows) {
        // Both settings are written for each row, so one row's value cannot carry over into the
        // next.
        w.record.paletteMapping = r.paletteMapping;
        w.record.noPaletteEffects = r.noEffects;
        EXPECT_EQ(BitmapDrawColorTable(&w.score, r.member, r.force), r.want) << r.what;
    }
    // Cleared again because the checks after the loop expect a movie that does not keep palettes
    // apart.
    w.record.paletteMapping = w.record.noPaletteEffects = 0;
    EXPECT_EQ(ImageOf(w, onPalette)->colorTable, stage) << "the image a sprite draws carries the stage's table";
    KvlImageDispose(w.movie.stage.offscreen);
    w.movie.stage.offscreen = nullptr;
    EXPECT_EQ(BitmapDrawColorTable(&w.score, onMovie, 0), BuiltinPaletteTable(KvlSystemPaletteNumber(), 8))
        << "without a stage the palette's own colours";
}

TEST(PaletteMember, SettingTheColoursOfTheShownPaletteReappliesItToTheStage) {
    StageWorld w;
    w.Palette(1, 0);
    w.Palette(2, 100);
    // The stage records the shown palette by its movie reference, so the member's own reference is
    // converted before it is handed over and compared.
    const uint32_t ref = MemberRefToMovieRef(&w.record, w.Member(1)->ref);
    ASSERT_EQ(ChangeStagePalette(&w.score, &w.movie.stage, ref), 1);
    ASSERT_EQ(w.movie.stage.paletteShown, ref);
    EXPECT_EQ(w.stageTable->entries[10].red, 10 * 257);
    // Showing the palette may have raised events of its own; they are dropped so that the counts
    // below belong to the colour changes alone.
    w.ClearEvents();
    // Another palette changes: the stage is left alone.
    w.Palette(2, 50);
    EXPECT_EQ(w.stageTable->entries[10].red, 10 * 257);
    for (const auto &e : w.Events()) EXPECT_NE(e.first, 17) << "no palette event for a palette not shown";
    // The shown one changes: its new colours are on the stage at once, and
    // the palette counts as changed on the stage (movie event 17).
    w.ClearEvents();
    w.Palette(1, 7);
    // The new shift of 7 moves entry 10 to 10 + 7 = 17, and entry 255 wraps round to 6. Both are
    // read from the stage's table without another call to show the palette.
    EXPECT_EQ(w.stageTable->entries[10].red, 17 * 257);
    EXPECT_EQ(w.stageTable->entries[255].red, 6 * 257);
    EXPECT_EQ(w.movie.stage.paletteShown, ref);
    EXPECT_EQ(w.movie.stage.paletteSet, ref);
    int32_t paletteEvents = 0;
    for (const auto &e : w.Events()) paletteEvents += e.first == 17 ? 1 : 0;
    // Exactly one event is expected: none would leave listeners unaware of the change, and two
    // would make them react twice.
    EXPECT_EQ(paletteEvents, 1);
}

TEST(OleMember, TheMemoryFigureCountsTheOleDataAndTheMattes) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeOle), 1);
    CastMember *m = w.Member(1);
    EXPECT_EQ(ReadRecord(w, m, Record(8, 8, 8, 0, -1)), 1);
    // The member takes the same type record and BITD chunk as a bitmap. At 8 bytes to a row, the
    // byte changed next is pixel (3, 3), which is away from the border and so stays inside the
    // matte.
    std::vector<uint8_t> raw(size_t(BitmapRowBytes(8, 8)) * 8, 0xFF);
    raw[3 * 8 + 3] = 0; // one dark pixel inside white
    EXPECT_EQ(Take(w, m, kTagBITD, raw), 1);
    auto now = [&]() {
        int64_t total = 0;
        SendMemberOp(m, &w.score, kMemberOpMemoryNow, reinterpret_cast<intptr_t>(&total));
        return total;
    };
    // The baseline is taken with the pixels loaded but before there is any OLE data or matte, so
    // later growth can be put down to each of them in turn.
    const int64_t image = now();
    ASSERT_GT(image, 0);
    *OleDataOf(m) = KvlNewHandle(1000);
    EXPECT_EQ(now(), image + 1000) << "the OLE data counts";
    // The OLE data adds exactly its 1000 bytes, but the size of a region is up to its
    // representation, so after this call only an increase is checked.
    ASSERT_NE(BitmapMatte(&w.score, m), nullptr);
    EXPECT_GT(now(), image + 1000) << "and so does the matte once it is built";
    ASSERT_EQ(SendMemberOp(m, &w.score, kMemberOpUnload, 0), 1);
    EXPECT_EQ(*OleDataOf(m), nullptr) << "unloading frees the OLE data with the image";
}

TEST(BitmapMember, CopiesAndPastesThroughTheClipboard) {
    MemberWorld w;
    // The clipboard outlives a single test, so it is reset at the start and again at the end to
    // keep tests from seeing each other's contents.
    KvlClipboardReset();
    // An 8-bit bitmap on a palette member of its own cast.
    ASSERT_EQ(w.Create(1, kMemberTypePalette), 1);
    MakeBitmap(w, 2, 5, 3, 8, {}, 0, 1);
    MakeBitmap(w, 3, 2, 2, 8, {}, 0, 1);
    ASSERT_EQ(w.Create(4, kMemberTypePalette), 1);
    // Members are looked up once all are made (making one may move the others).
    CastMember *palette = w.Member(1), *from = w.Member(2), *to = w.Member(3);
    ASSERT_NE(ImageOf(w, from), nullptr);
    ASSERT_TRUE(KvlClipboardOpen());
    // Emptied once, before both copies. The bitmap's picture and the palette's colours then lie on
    // the clipboard side by side, and emptying between the two would lose the picture.
    ASSERT_TRUE(KvlClipboardEmpty());
    EXPECT_EQ(SendMemberOp(from, &w.score, kMemberOpCopyToClipboard), 1);
    EXPECT_EQ(SendMemberOp(palette, &w.score, kMemberOpCopyToClipboard), 1);
    KvlClipboardClose();
    EXPECT_TRUE(KvlClipboardOpen() && KvlClipboardHas(kKvlClipPicture));
    KvlClipboardClose();
    // Pasted into another bitmap on the same palette: the same pixels, matched
    // to that palette again rather than given a new one.
    EXPECT_EQ(SendMemberOp(to, &w.score, kMemberOpPasteFromClipboard), 1);
    KvlImage *a = ImageOf(w, from), *b = ImageOf(w, to);
    ASSERT_NE(b, nullptr);
    // The target was 2 by 2, so these sizes show that the paste replaced the rect as well as the
    // pixels.
    ASSERT_EQ(b->width, 5);
    ASSERT_EQ(b->height, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Pixel(b, x, y), Pixel(a, x, y)) << x << "," << y;
    EXPECT_EQ(BitmapPaletteLookup(to), BitmapPaletteLookup(from));
    EXPECT_EQ(W(Get(w, to, 5), 2), 5);
    // A palette pasted into another palette member.
    KvlColorTable *grey = KvlColorTableNew(4);
    // Member 4 is first given other colours. A new palette takes the system palette, as member 1
    // did, so without this step the two would compare equal even if the paste did nothing.
    ASSERT_EQ(Set(w, w.Member(4), 44, {reinterpret_cast<intptr_t>(grey)}), 1);
    KvlColorTableDispose(grey);
    EXPECT_EQ(SendMemberOp(w.Member(4), &w.score, kMemberOpPasteFromClipboard), 1);
    int32_t equal = 0;
    SendMemberOp(w.Member(4), &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(palette),
                 reinterpret_cast<intptr_t>(&equal));
    EXPECT_EQ(equal, 1);
    // An empty clipboard pastes nothing.
    KvlClipboardReset();
    EXPECT_EQ(SendMemberOp(to, &w.score, kMemberOpPasteFromClipboard), 0);
    EXPECT_EQ(SendMemberOp(w.Member(4), &w.score, kMemberOpPasteFromClipboard), 0);
    KvlClipboardReset();
}

TEST(PictureMember, CopiesAndPastesThroughTheClipboard) {
    MemberWorld w;
    KvlClipboardReset();
    ASSERT_EQ(w.Create(1, kMemberTypePicture), 1);
    ASSERT_EQ(w.Create(2, kMemberTypePicture), 1);
    KvlImage *image = KvlImageNew(4, 2, 8);
    KvlColorTable *table = KvlColorTableNew(256);
    // A single nonzero pixel keeps the picture from being blank, so the byte comparison at the end
    // also proves that pixels travelled.
    static_cast<uint8_t *>(KvlHandleData(image->pixels))[1] = 42;
    std::vector<uint8_t> pict;
    ASSERT_EQ(WritePictureData(image, table, &pict), 0);
    KvlImageDispose(image);
    KvlColorTableDispose(table);
    ASSERT_EQ(Take(w, w.Member(1), kTagPICT, pict), 1);
    EXPECT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpCopyToClipboard), 1) << "opens the clipboard itself";
    EXPECT_EQ(SendMemberOp(w.Member(2), &w.score, kMemberOpPasteFromClipboard), 1);
    EXPECT_EQ(Produce(w, w.Member(2), kTagPICT), pict) << "the same picture, byte for byte";
    // Member 2 still holds the pasted picture, so the refusal that follows depends on the empty
    // clipboard and not on the state of the member.
    KvlClipboardReset();
    EXPECT_EQ(SendMemberOp(w.Member(2), &w.score, kMemberOpPasteFromClipboard), 0) << "nothing to paste";
}

} // namespace
