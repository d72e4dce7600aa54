// The rich-text, OLE, transition and video member records: type records
// read and written byte for byte in both their forms, the rich-text chunks
// taken and produced, the RTE2 image header checked before it is trusted,
// scrolling, exports and properties, copies that compare equal.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/media_members.h"
#include "cast/picture_data.h"
#include "core/base/byte_order.h"

#include "member_world.h"
#include "platform/stream.h"

namespace {

// Copies the contents and leaves the handle to the caller, who still has to dispose of it.
std::vector<uint8_t> Bytes(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return std::vector<uint8_t>(p, p + KvlGetHandleSize(h));
}

// Adds to the world short calls that pack byte vectors into streams and member messages, so that a
// test can compare what went in with what came out.
struct Records : MemberWorld {
    // The last argument is either the record's length or the marker kMemberRecordInStream. With
    // the marker no length is given and the handler must find the end of the record by itself. The
    // stream reads from the vector's own memory, so it is closed before the call returns.
    int32_t Read(int32_t member, const std::vector<uint8_t> &bytes, bool inStream) {
        KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
        int32_t r = SendMemberOp(Member(member), &score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0x850,
                                 inStream ? intptr_t{kMemberRecordInStream} : static_cast<intptr_t>(bytes.size()));
        KvlStreamClose(s);
        return r;
    }
    std::vector<uint8_t> Write(int32_t member, bool inStream) { return WriteTypeRecord(member, inStream); }
    // A chunk message carries the stream in arg[1], the tag in arg[2] and the byte count in
    // arg[3]. The handler's result is returned unchecked, since some tests expect a refusal.
    int32_t Take(int32_t member, uint32_t tag, const std::vector<uint8_t> &bytes) {
        KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpTakeChunk);
        m.arg[0] = 1;
        m.arg[1] = reinterpret_cast<intptr_t>(s);
        m.arg[2] = tag;
        m.arg[3] = static_cast<intptr_t>(bytes.size());
        int32_t r = CallMemberProc(&m);
        KvlStreamClose(s);
        return r;
    }
    // Expects success, so it suits members that have the chunk or may write an empty one. A test
    // of a refused write has to build its own message.
    std::vector<uint8_t> Produce(int32_t member, uint32_t tag) {
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        // Starts at -1, which no size can equal, so a handler that forgets to report its count
        // fails the comparison below.
        int32_t count = -1;
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpProduceChunk);
        m.arg[0] = 1;
        m.arg[1] = reinterpret_cast<intptr_t>(s);
        m.arg[2] = tag;
        m.arg[3] = reinterpret_cast<intptr_t>(&count);
        EXPECT_EQ(CallMemberProc(&m), 1);
        // The stream is closed before the handle is read, so that all that was written is in it.
        KvlStreamClose(s);
        std::vector<uint8_t> out = Bytes(h);
        EXPECT_EQ(static_cast<size_t>(count), out.size());
        KvlDisposeHandle(h);
        return out;
    }
    // Reading and setting share one message layout: op chooses which, and v is the result in one
    // case and the input in the other.
    int32_t Prop(int32_t member, int32_t op, int32_t property, SnvMemberValue *v) {
        MemberMessage m = MakeMemberMessage(Member(member), &score, op);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(v);
        return CallMemberProc(&m);
    }
};

// A coverage mask of the given size whose every row covers its first pixel.
std::vector<uint8_t> Mask(int16_t width, int16_t height, int16_t depth) {
    std::vector<uint8_t> m(6);
    WriteBigU16(m.data(), static_cast<uint16_t>(width));
    WriteBigU16(m.data() + 2, static_cast<uint16_t>(height));
    WriteBigU16(m.data() + 4, static_cast<uint16_t>(depth));
    // Each row is four bytes: 15 and 1 cover the first pixel, and 0, 0 ends the row. A 30 by 4
    // mask is thus 6 + 4 * 4 = 22 bytes, whatever its width.
    for (int16_t y = 0; y < height; ++y) m.insert(m.end(), {15, 1, 0, 0});
    return m;
}

// The record is 34 bytes, with numbers high byte first: 1, 104 is 256 + 104 = 360. Rectangles are
// stored top, left, bottom, right. Each background channel takes two bytes, while the foreground
// has one byte for each channel after a leading 0.
const std::vector<uint8_t> kRichRecord = {
    0,    2,    0,    1,    0,    42,   0, 201, // text rect top 2, left 1, bottom 42, right 201
    0,    0,    0,    0,    0,    20,   1, 104, // second rect 0, 0, 20, 360
    0,    1,                                    // not anti-aliased, scrolling box
    0,    7,    0,    12,   0,    20,           // scrollTop 7, threshold 12, box height 20
    0,    0x11, 0x22, 0x33,                     // foreground
    0xAA, 0xAA, 0xBB, 0xBB, 0xCC, 0xCC,         // background
};

TEST(RichTextMembers, TheTypeRecordRoundTripsByteForByteInBothForms) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeRichText), 1);
    ASSERT_EQ(w.Read(1, kRichRecord, false), 1);
    const RichTextFields &f = RichTextDataOf(w.Member(1))->f;
    // The fields hold left, top, right, bottom, so the first two numbers of the record change
    // places: stored as 2, 1, they are read back as 1, 2.
    EXPECT_EQ(f.textRect[0], 1);
    EXPECT_EQ(f.textRect[1], 2);
    EXPECT_EQ(f.textRect[2], 201);
    EXPECT_EQ(f.textRect[3], 42);
    EXPECT_EQ(f.secondRect[2], 360);
    EXPECT_EQ(f.antiAlias, 0);
    EXPECT_EQ(f.boxKind, kRichTextBoxScroll);
    EXPECT_EQ(f.scrollTop, 7);
    EXPECT_EQ(f.threshold, 12);
    EXPECT_EQ(f.boxHeight, 20);
    EXPECT_EQ(f.fore[0], 0x11);
    // The fourth element of a colour becomes 1 on reading; the record itself stores only three
    // channels.
    EXPECT_EQ(f.fore[3], 1);
    EXPECT_EQ(f.back[1], 0xBB);
    EXPECT_EQ(f.back[3], 1);
    EXPECT_EQ(w.Write(1, false), kRichRecord);
    // In a member stream the record stands alone: its type gives its length.
    EXPECT_EQ(w.Write(1, true), kRichRecord);
    // The four extra bytes must stay unread. Had the handler taken them in, or measured the record
    // by what is left in the stream, the write below would differ.
    std::vector<uint8_t> followed = kRichRecord;
    followed.insert(followed.end(), {0, 0, 0, 0}); // what follows it in a stream
    ASSERT_EQ(w.Read(2, followed, true), 1);
    EXPECT_EQ(w.Write(2, false), kRichRecord);
    // A record of another size is an illegal member.
    std::vector<uint8_t> shortRecord(kRichRecord.begin(), kRichRecord.end() - 1);
    // The record is 33 bytes here instead of 34. The length is given this time, so the mismatch is
    // caught before any field is relied on.
    EXPECT_EQ(w.Read(2, shortRecord, false), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember);
}

TEST(RichTextMembers, NewMembersTakeTheirDefaults) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    const RichTextFields &f = RichTextDataOf(w.Member(1))->f;
    EXPECT_EQ(f.textRect[2], 360);
    EXPECT_EQ(f.textRect[3], 20);
    EXPECT_EQ(f.secondRect[2], 360);
    EXPECT_EQ(f.antiAlias, 1);
    EXPECT_EQ(f.boxKind, 0);
    EXPECT_EQ(f.threshold, 12);
    EXPECT_EQ(f.boxHeight, 20);
    EXPECT_EQ(f.back[0], 255);
    // With no image taken yet, the image size already matches the default text rectangle, 360 by
    // 20.
    EXPECT_EQ(f.imageWidth, 360);
    EXPECT_EQ(f.imageHeight, 20);
    EXPECT_EQ(f.imageDepth, 4);
}

TEST(RichTextMembers, ChunksAreTakenAndProducedAsTheyWereAndTheImageHeaderIsChecked) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    const std::vector<uint8_t> styled = {1, 2, 3, 4, 5}, plain = {'H', 'e', 'l', 'l', 'o'};
    const std::vector<uint8_t> image = Mask(30, 4, 8);
    ASSERT_EQ(w.Take(1, kTagRTE0, styled), 1);
    ASSERT_EQ(w.Take(1, kTagRTE1, plain), 1);
    ASSERT_EQ(w.Take(1, kTagRTE2, image), 1);
    // The pointer is kept through the whole test, so the later checks see each chunk's effect on
    // the member's own data.
    const RichTextTypeData *d = RichTextDataOf(w.Member(1));
    // These come from the chunk's six-byte header and replace the defaults of 360, 20 and 4.
    EXPECT_EQ(d->f.imageWidth, 30);
    EXPECT_EQ(d->f.imageHeight, 4);
    EXPECT_EQ(d->f.imageDepth, 8);
    EXPECT_EQ(w.Produce(1, kTagRTE0), styled);
    EXPECT_EQ(w.Produce(1, kTagRTE1), plain);
    EXPECT_EQ(w.Produce(1, kTagRTE2), image);

    // Images the member must not trust: too short, negative sides, rows
    // that run past the chunk. Each is refused and leaves no image.
    std::vector<uint8_t> negative = Mask(30, 2, 8);
    // As a signed 16-bit number 0xFFF0 is -16.
    WriteBigU16(negative.data(), 0xFFF0);
    std::vector<uint8_t> tall = Mask(30, 2, 8);
    // The header now claims three rows while the bytes hold only two.
    WriteBigU16(tall.data() + 2, 3);
    std::vector<uint8_t> unended = Mask(10, 1, 8);
    // Of the 10 bytes, the last two are the row's 0, 0 end, so the row stops after its one covered
    // pixel.
    unended.resize(unended.size() - 2);
    // A 10 by 1 header at depth 8, then three bytes of row data that break off inside a colour
    // code.
    std::vector<uint8_t> colourCut = {0, 10, 0, 1, 0, 8, 31, 255, 0};
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } bad[] = {{"5 bytes", {0, 1, 0, 1, 0}},
               {"negative width", negative},
               {"more rows than the chunk", tall},
               {"a row without its end", unended},
               {"a colour code cut short", colourCut}};
    for (const auto &b : bad) {
        // Cleared for each entry, so the error checked below was raised by this chunk and not left
        // by the previous one.
        ClearSessionError(&w.es);
        EXPECT_EQ(w.Take(1, kTagRTE2, b.bytes), 0) << b.what;
        EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember) << b.what;
        // The first bad chunk arrives while the valid 30 by 4 image is held, so this also shows
        // that a refused chunk discards the earlier image.
        EXPECT_EQ(d->rte2, nullptr) << b.what;
        EXPECT_EQ(d->f.imageWidth, 0) << b.what;
        // Producing a rich-text chunk the member does not have still succeeds, with zero bytes
        // written.
        EXPECT_EQ(w.Produce(1, kTagRTE2), std::vector<uint8_t>{}) << b.what;
    }
    // Only the six-byte header is present. That is enough, because zero rows need no row data.
    EXPECT_EQ(w.Take(1, kTagRTE2, Mask(0, 0, 4)), 1) << "an empty image is fine";
    EXPECT_EQ(w.Take(1, kTagRTE1, {}), 1);
    EXPECT_EQ(d->rte1, nullptr) << "a chunk of size 0 leaves the handle empty";
    // A member of another type is not one to take rich-text chunks.
    ASSERT_EQ(w.Create(2, kMemberTypeScript), 1);
    KvlStream *s = KvlStreamOnBuffer(styled.data(), styled.size());
    // The message goes straight to RichTextMemberProc, so the handler itself has to notice that
    // the member is a script.
    MemberMessage m = MakeMemberMessage(w.Member(2), &w.score, kMemberOpTakeChunk);
    m.arg[1] = reinterpret_cast<intptr_t>(s);
    m.arg[2] = kTagRTE0;
    m.arg[3] = static_cast<intptr_t>(styled.size());
    ClearSessionError(&w.es);
    EXPECT_EQ(RichTextMemberProc(&m), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember);
    KvlStreamClose(s);
}

TEST(RichTextMembers, LoadingWithoutChunksCountsAsLoadedWithNoData) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    // The flag is cleared by hand so that the load operation has something to do and the flag's
    // return can be seen.
    w.Member(1)->flags &= ~kMemberLoaded;
    EXPECT_EQ(SendMemberOp(w.Member(1), &w.score, kMemberOpLoad), 1);
    EXPECT_TRUE(w.Member(1)->flags & kMemberLoaded);
    EXPECT_EQ(RichTextDataOf(w.Member(1))->rte0, nullptr);
}

// Each row sets the starting place, sends one scroll message and checks where the text ends up.
// Direction 1 moves towards the top and 0 towards the end.
TEST(RichTextMembers, ScrollingByLinesPagesEndsAndPlaces) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    RichTextTypeData *d = RichTextDataOf(w.Member(1));
    d->f.textRect[1] = 0;
    d->f.textRect[3] = 100; // range 100
    d->f.boxHeight = 20;
    // Mode 0 moves by lines of 12: 0 + 2 * 12 = 24, while 5 - 3 * 12 = -31 is held at 0. Mode 1
    // moves by pages of 19: 90 + 3 * 19 = 147 is held at 99. Mode 2 jumps to an end, chosen by the
    // direction, and mode 5 takes the amount as the new place.
    const struct {
        int32_t from, mode, direction, amount, to;
    } rows[] = {
        {0, 1, 0, 1, 19},                    // a page is the box height less one
        {19, 1, 1, 1, 0},  {0, 0, 0, 2, 24}, // lines of 12
        {24, 0, 1, 1, 12}, {5, 0, 1, 3, 0},  // clamped at the top
        {90, 1, 0, 3, 99},                   // and at range - 1
        {50, 2, 1, 0, 0},  {50, 2, 0, 0, 99}, {0, 5, 0, 42, 42},
        {0, 5, 0, -3, 0},  {33, 9, 0, 5, 33}, // other modes do nothing
    };
    for (const auto &row : rows) {
        // Set anew for each row, so that the rows do not depend on their order.
        d->f.scrollTop = row.from;
        MemberMessage m = MakeMemberMessage(w.Member(1), &w.score, kMemberOpScroll);
        m.arg[0] = row.mode;
        m.arg[1] = row.direction;
        m.arg[2] = row.amount;
        // The message is answered with 1 even for mode 9, which moves nothing.
        EXPECT_EQ(CallMemberProc(&m), 1);
        EXPECT_EQ(d->f.scrollTop, row.to) << row.from << " mode " << row.mode << " dir " << row.direction;
    }
    d->f.textRect[3] = 0; // range 0: the clamp is max(0, -1)
    // With no range the upper limit would be -1. Holding it at 0 keeps scrollTop from going
    // negative when 10 is asked for.
    EXPECT_EQ(ScrollRichText(w.Member(1), 5, 0, 10), 1);
    EXPECT_EQ(d->f.scrollTop, 0);
}

TEST(RichTextMembers, PropertiesExportsCopiesAndTheRenderedImage) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeRichText), 1);
    ASSERT_EQ(w.Read(1, kRichRecord, false), 1);
    const std::vector<uint8_t> plain = {'a', 'b', 'c'};
    ASSERT_EQ(w.Take(1, kTagRTE1, plain), 1);
    ASSERT_EQ(w.Take(1, kTagRTE2, Mask(8, 3, 8)), 1);
    SnvMemberValue v{};
    // Property 5 gives the image's size, 8 by 3, and not that of the text rectangle, which is 200
    // by 40 here.
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 5, &v), 1);
    EXPECT_EQ(v.word[2], 8u);
    EXPECT_EQ(v.word[3], 3u);
    // Property 47 gives a handle in word[0] and the text's length in word[1]. The handle is a copy
    // that the caller disposes of; the member's own text is still there for the export below.
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 47, &v), 1);
    EXPECT_EQ(v.word[1], 3u);
    EXPECT_EQ(Bytes(reinterpret_cast<KvlHandle>(v.word[0])), plain);
    KvlDisposeHandle(reinterpret_cast<KvlHandle>(v.word[0]));
    // Colours come out as one number with red highest, so the stored pairs AA AA, BB BB, CC CC
    // give 0xAABBCC.
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 96, &v), 1);
    EXPECT_EQ(v.word[0], 0xAABBCCu);
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 106, &v), 1);
    EXPECT_EQ(v.word[0], 0x112233u);
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 49, &v), 1);
    EXPECT_EQ(v.word[0], 20u);
    v.word[0] = 9;
    // Emptied first, so that an event found afterwards must come from setting the scroll position.
    w.ClearEvents();
    ASSERT_EQ(w.Prop(1, kMemberOpSetProperty, 48, &v), 1);
    EXPECT_EQ(RichTextDataOf(w.Member(1))->f.scrollTop, 9);
    EXPECT_FALSE(w.Events().empty());

    // Text export: a copy of the plain text with a NUL; other formats and kinds refused.
    intptr_t request[2] = {0, 0};
    MemberMessage m = MakeMemberMessage(w.Member(1), &w.score, kMemberOpExportMedia);
    // arg[0] chooses the kind of export, 6 for text. request[0] names the format and request[1]
    // receives the handle, which the caller then owns. On return arg[1] holds a status, 0 for
    // success.
    m.arg[0] = 6;
    m.arg[2] = reinterpret_cast<intptr_t>(request);
    ASSERT_EQ(CallMemberProc(&m), 1);
    EXPECT_EQ(m.arg[1], 0);
    EXPECT_EQ(Bytes(reinterpret_cast<KvlHandle>(request[1])), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    KvlDisposeHandle(reinterpret_cast<KvlHandle>(request[1]));
    // The same message is sent again with one thing changed at a time: first the format, which
    // gives status 3, then the kind, which gives 2.
    request[0] = 1;
    EXPECT_EQ(CallMemberProc(&m), 0);
    EXPECT_EQ(m.arg[1], 3) << "another format";
    m.arg[0] = 4;
    EXPECT_EQ(CallMemberProc(&m), 0);
    EXPECT_EQ(m.arg[1], 2) << "another kind";

    // The rendered image: background everywhere, the foreground where the mask covers.
    KvlImage *image = RenderRichTextImage(w.Member(1), 32);
    ASSERT_NE(image, nullptr);
    KvlPixels px{};
    ASSERT_TRUE(KvlImageBeginPixels(image, &px));
    EXPECT_EQ(KvlPixelToRgb(px, KvlPixelGet(px, 0, 0)), 0x112233u);
    EXPECT_EQ(KvlPixelToRgb(px, KvlPixelGet(px, 1, 0)), 0xAABBCCu);
    EXPECT_EQ(KvlPixelToRgb(px, KvlPixelGet(px, 0, 2)), 0x112233u);
    KvlImageEndPixels(image);
    KvlImageDispose(image);

    // The picture: the rendered text as picture data, by export (formats 2
    // and 6) and as property 15; other formats refused.
    auto pictureRgb = [](KvlHandle h, int32_t x, int32_t y) {
        KvlImage *picture = nullptr;
        KvlColorTable *table = nullptr;
        EXPECT_EQ(
            ReadPictureImage(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &picture, &table), 0);
        // Matches neither colour used in this test, so a picture that fails to decode cannot pass
        // the colour checks.
        uint32_t rgb = 0xDEAD;
        KvlPixels pp{};
        if (picture != nullptr && KvlImageBeginPixels(picture, &pp)) {
            EXPECT_EQ(picture->width, 8);
            EXPECT_EQ(picture->height, 3);
            rgb = KvlPixelToRgb(pp, KvlPixelGet(pp, x, y));
            KvlImageEndPixels(picture);
        }
        KvlImageDispose(picture);
        KvlColorTableDispose(table);
        return rgb;
    };
    m.arg[0] = 2;
    for (intptr_t format : {2, 6}) {
        // The last slot starts at 5, so the 0 checked below must have been written by the export.
        intptr_t picture[4] = {format, 0, 0, 5};
        m.arg[2] = reinterpret_cast<intptr_t>(picture);
        ASSERT_EQ(CallMemberProc(&m), 1) << format;
        EXPECT_EQ(m.arg[1], 0);
        EXPECT_EQ(picture[2], 1);
        EXPECT_EQ(picture[3], 0);
        auto h = reinterpret_cast<KvlHandle>(picture[1]);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(pictureRgb(h, 0, 0), 0x112233u) << "the mask's pixel in the foreground colour";
        EXPECT_EQ(pictureRgb(h, 1, 0), 0xAABBCCu) << "the rest in the background colour";
        KvlDisposeHandle(h);
    }
    intptr_t other[4] = {3, 0, 0, 0};
    m.arg[2] = reinterpret_cast<intptr_t>(other);
    EXPECT_EQ(CallMemberProc(&m), 0);
    EXPECT_EQ(m.arg[1], 3) << "another picture format";
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 15, &v), 1);
    ASSERT_NE(v.word[0], 0u);
    EXPECT_EQ(pictureRgb(reinterpret_cast<KvlHandle>(v.word[0]), 0, 2), 0x112233u);
    KvlDisposeHandle(reinterpret_cast<KvlHandle>(v.word[0]));

    // A copy is equal; a changed copy is not.
    KvlHandle temp = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(2), temp, 0, 0), 1);
    // Starts at a value that is neither answer, so the handler has to write its result for the
    // check to pass.
    int32_t same = -1;
    SendMemberOp(w.Member(2), &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(w.Member(1)),
                 reinterpret_cast<intptr_t>(&same));
    EXPECT_EQ(same, 1);
    EXPECT_NE(RichTextDataOf(w.Member(2))->rte1, RichTextDataOf(w.Member(1))->rte1) << "its own handles";
    // Only the second member's plain text changes. One differing chunk is enough to make the two
    // unequal, though their records and images still match.
    ASSERT_EQ(w.Take(2, kTagRTE1, {'x'}), 1);
    SendMemberOp(w.Member(2), &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(w.Member(1)),
                 reinterpret_cast<intptr_t>(&same));
    EXPECT_EQ(same, 0);
}

TEST(TransitionMemberRecords, SixBytesRoundTripAndAnnexTransitionsKeepTheirOwnRecord) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeTransition), 1);
    // The last two bytes are the duration, high byte first: 0x03E8 is 1000.
    const std::vector<uint8_t> builtin = {0, 4, 23, 3, 0x03, 0xE8};
    ASSERT_EQ(w.Read(1, builtin, false), 1);
    const TransitionFields *t = TransitionDataOf(w.Member(1));
    EXPECT_EQ(t->chunkSize, 4);
    EXPECT_EQ(t->number, 23);
    EXPECT_EQ(t->flags, 3);
    EXPECT_EQ(t->duration, 1000);
    EXPECT_EQ(w.Write(1, false), builtin);
    EXPECT_EQ(w.Write(1, true), builtin);
    // An Annex transition: the six bytes, then the Annex media's own record.
    std::vector<uint8_t> annex = {0, 2, 0, 0, 0, 100, 'A', 'N', 'X', '!'};
    ASSERT_EQ(w.Create(2, kMemberTypeTransition), 1);
    ASSERT_EQ(w.Read(2, annex, false), 1);
    EXPECT_EQ(w.Write(2, false), annex);
    // In a member stream the Annex record's two lengths end it; kept bytes
    // that are not such a record have no stream form.
    {
        // Written by hand because this write is expected to fail: the kept bytes carry no lengths
        // that a reader could use to find their end.
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        int32_t count = -1;
        EXPECT_EQ(SendMemberOp(w.Member(2), &w.score, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                               reinterpret_cast<intptr_t>(&count), 1),
                  0)
            << "not an Annex record";
        KvlStreamClose(s);
        KvlDisposeHandle(h);
    }
    // After the six bytes come a length of 3 with its three bytes, then a length of 1 with its one
    // byte, 18 bytes in all. A reader can find the end from the lengths alone.
    const std::vector<uint8_t> streamed = {0, 2, 0, 0, 0, 100, 0, 0, 0, 3, 'a', 'n', 'x', 0, 0, 0, 1, 7};
    std::vector<uint8_t> followed = streamed;
    // Four more bytes follow in the stream. They must not become part of the kept record, so the
    // writes below have to give the 18 bytes only.
    followed.insert(followed.end(), {0, 0, 0, 9});
    // Reading into the same member replaces the bytes it kept from the first record.
    ASSERT_EQ(w.Read(2, followed, true), 1);
    EXPECT_EQ(w.Write(2, true), streamed);
    EXPECT_EQ(w.Write(2, false), streamed);
    // The first length promises three bytes but only one is left.
    EXPECT_EQ(w.Read(2, {0, 2, 0, 0, 0, 100, 0, 0, 0, 3, 'a'}, true), 0) << "an Annex record cut short";
    EXPECT_EQ(w.Read(2, {0, 4, 23}, false), 0) << "short";
}

TEST(VideoMemberRecords, TwelveBytesRoundTrip) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeVideo), 1);
    const std::vector<uint8_t> record = {0, 10, 0, 20, 0, 130, 0, 180, 0x01, 0x00, 0x28, 0x12};
    ASSERT_EQ(w.Read(1, record, false), 1);
    const VideoTypeData *d = VideoDataOf(w.Member(1));
    // Stored as top 10, left 20, bottom 130, right 180, and held as left, top, right, bottom.
    EXPECT_EQ(d->rect[0], 20);
    EXPECT_EQ(d->rect[1], 10);
    EXPECT_EQ(d->rect[2], 180);
    EXPECT_EQ(d->rect[3], 130);
    EXPECT_EQ(d->flags, 0x01002812u);
    EXPECT_EQ(w.Write(1, false), record);
    EXPECT_EQ(w.Write(1, true), record);
    SnvMemberValue v{};
    // Property 86 is the highest byte of the flags: 0x01 in 0x01002812.
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 86, &v), 1);
    EXPECT_EQ(v.word[0], 1u);
    ASSERT_EQ(w.Prop(1, kMemberOpGetProperty, 45, &v), 1);
    // The lowest byte is 0x12, binary 00010010, in which bit 4 is set.
    EXPECT_EQ(v.word[0], 1u) << "loop is bit 4";
    v.word[0] = 0x7F;
    ASSERT_EQ(w.Prop(1, kMemberOpSetProperty, 86, &v), 1);
    // Setting the property replaces only the highest byte; the lower 24 bits, 0x002812, stay as
    // they were.
    EXPECT_EQ(VideoDataOf(w.Member(1))->flags, 0x7F002812u);
    // Eleven bytes are one short of the record and are refused.
    EXPECT_EQ(w.Read(1, std::vector<uint8_t>(record.begin(), record.begin() + 11), false), 0);
}

TEST(OleMembers, TheEmbeddedDataTravelsBesideTheBitmapsMedia) {
    Records w;
    ASSERT_EQ(w.Create(1, kMemberTypeOle), 1);
    // The bitmap part: a 4x3 8-bit image given as raw rows, which the bitmap
    // handler decodes and writes back packed.
    BitmapTypeRecord r;
    r.right = 4;
    r.bottom = 3;
    r.depth = 8;
    std::vector<uint8_t> record;
    ASSERT_TRUE(WriteBitmapTypeRecord(r, &record));
    const std::vector<uint8_t> ole = {9, 8, 7, 6};
    // Three rows of four bytes, one byte for each pixel of the 4 by 3 image.
    const std::vector<uint8_t> raw = {1, 1, 2, 2, 3, 3, 3, 3, 7, 0, 7, 0};
    // The OLE data is taken first on purpose, so that the record and the BITD chunk that follow
    // have the chance to overwrite it.
    ASSERT_EQ(w.Take(1, kTagOLED, ole), 1);
    ASSERT_EQ(w.Read(1, record, false), 1);
    ASSERT_EQ(w.Take(1, kTagBITD, raw), 1);
    EXPECT_EQ(w.Member(1)->type, kMemberTypeOle) << "the type is put back after the bitmap's turn";
    EXPECT_EQ(w.Produce(1, kTagOLED), ole) << "the bitmap's record and BITD leave the OLE data alone";
    // Decodes the chunk and encodes it again unpacked. The comparison is then about pixels and
    // does not depend on how the bitmap handler packed the rows.
    auto rawOf = [](const std::vector<uint8_t> &bitd) {
        KvlImage *image = nullptr;
        std::vector<uint8_t> rows;
        EXPECT_EQ(BitmapDecode(bitd.data(), bitd.size(), 4, 3, 8, &image), 0);
        if (image != nullptr) {
            EXPECT_EQ(BitmapEncode(image, false, &rows), 0);
        }
        KvlImageDispose(image);
        return rows;
    };
    const std::vector<uint8_t> bitd = w.Produce(1, kTagBITD);
    ASSERT_FALSE(bitd.empty()) << "the bitmap part is kept";
    EXPECT_EQ(rawOf(bitd), raw);
    KvlHandle tags = nullptr;
    // The member lists the bitmap's tag first and its own after it, and returns how many there
    // are.
    ASSERT_EQ(ListMemberMediaTags(w.Member(1), 1, &tags), 2);
    uint32_t listed[2] = {};
    std::memcpy(listed, KvlHandleData(tags), sizeof listed);
    EXPECT_EQ(listed[0], kTagBITD);
    EXPECT_EQ(listed[1], kTagOLED);
    KvlDisposeHandle(tags);
    KvlHandle temp = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(2), temp, 0, 0), 1);
    EXPECT_EQ(w.Produce(2, kTagOLED), ole);
    EXPECT_EQ(w.Member(2)->type, kMemberTypeOle);
    EXPECT_EQ(rawOf(w.Produce(2, kTagBITD)), raw) << "the copy carries the bitmap part too";
    // The message's own result is always expected to be 1, meaning the comparison was carried out.
    // Whether the media match comes back separately through the pointer.
    auto same = [&]() {
        int32_t equal = -1;
        EXPECT_EQ(SendMemberOp(w.Member(2), &w.score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(w.Member(1)),
                               reinterpret_cast<intptr_t>(&equal)),
                  1);
        return equal;
    };
    EXPECT_EQ(same(), 1);
    // Only the last byte differs, 5 in place of 6, while the bitmap parts remain the same.
    ASSERT_EQ(w.Take(2, kTagOLED, {9, 8, 7, 5}), 1);
    EXPECT_EQ(same(), 0) << "the same bitmap with other OLE data is other media";
    // Compares the contents, not the pointers, so it shows that the new data went into the copy
    // and the first member kept its own.
    EXPECT_NE(*OleDataOf(w.Member(2)), *OleDataOf(w.Member(1)));
    ASSERT_EQ(w.Create(3, kMemberTypeOle), 1);
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
    int32_t count = 0;
    // Built by hand because Produce expects success. A new OLE member without data refuses the
    // write and sets an error, unlike a rich-text member, which writes an empty chunk.
    MemberMessage m = MakeMemberMessage(w.Member(3), &w.score, kMemberOpProduceChunk);
    m.arg[1] = reinterpret_cast<intptr_t>(s);
    m.arg[2] = kTagOLED;
    m.arg[3] = reinterpret_cast<intptr_t>(&count);
    ClearSessionError(&w.es);
    EXPECT_EQ(CallMemberProc(&m), 0) << "no OLE data to write";
    EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember);
    KvlStreamClose(s);
    KvlDisposeHandle(h);
}

} // namespace
