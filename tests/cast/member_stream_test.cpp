// Member streams: every member field written and read back, the result
// codes, and streams cut short or damaged that must never empty a slot.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/member_stream.h"
#include "cast/member_types.h"
#include "cast/picture_data.h"

#include "member_world.h"
#include "platform/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes HandleBytesOf(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return Bytes(p, p + KvlGetHandleSize(h));
}

KvlHandle HandleOf(const Bytes &b) {
    KvlHandle h = KvlNewHandle(b.size());
    if (!b.empty()) std::memcpy(KvlHandleData(h), b.data(), b.size());
    return h;
}

std::string Attr(const CastMember *m, int32_t field) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(m, field, &n);
    return p != nullptr ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

// Gives the member an opaque media chunk of the tag, as a stream reader would.
void TakeMedia(CastMember *m, uint32_t tag, const std::string &data) {
    KvlStream *s = KvlStreamOnBuffer(data.data(), data.size());
    MemberMessage msg = MakeMemberMessage(m, nullptr, kMemberOpTakeChunk);
    msg.arg[0] = 1;
    msg.arg[1] = reinterpret_cast<intptr_t>(s);
    msg.arg[2] = static_cast<intptr_t>(tag);
    msg.arg[3] = static_cast<intptr_t>(data.size());
    EXPECT_EQ(CallMemberProc(&msg), 1);
    KvlStreamClose(s);
}

std::string Media(CastMember *m, uint32_t tag) {
    OpaqueTypeData *d = OpaqueDataOf(m);
    for (int32_t i = 0; i < KvlListCount(d->media); ++i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i));
        if (e->tag == tag)
            return std::string(static_cast<const char *>(KvlHandleData(e->data)), KvlGetHandleSize(e->data));
    }
    return "<none>";
}

Bytes Write(MemberWorld &w, int32_t member, int32_t *code = nullptr) {
    MemberExportRequest request{};
    int32_t r = WriteMemberToStream(&w.record, w.Member(member), &request, 0);
    if (code != nullptr) *code = r;
    Bytes out = HandleBytesOf(request.data);
    KvlDisposeHandle(request.data);
    return out;
}

int32_t Read(MemberWorld &w, int32_t member, const Bytes &stream, uint32_t kind = 0, uint32_t format = 0) {
    MemberExportRequest request{};
    request.kind = kind;
    request.format = format;
    request.data = HandleOf(stream);
    int32_t code = ReadMemberFromStream(&w.record, w.Ref(member), &request);
    KvlDisposeHandle(request.data);
    return code;
}

constexpr uint32_t kTagBITD = 0x42495444, kTagALFA = 0x414C4641;

// An Annex media record: the type name and the asset's data, each after
// its length.
const Bytes kAnnexRecord = {0, 0, 0, 4, 'd', 'e', 'm', 'o', 0, 0, 0, 3, 9, 8, 7};

TEST(MemberStream, RoundTripsEveryFieldOfAnOpaqueMember) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
    CastMember *m = w.Member(1);
    m->typeRecord = HandleOf(kAnnexRecord);
    ASSERT_EQ(SetMemberName(m, "picture", nullptr), 1);
    ASSERT_EQ(SetMemberMediaFormatName(m, "PNG"), 1);
    ASSERT_EQ(SetMemberAttr(m, kAttrComments, "note", 4), 1);
    TakeMedia(m, kTagBITD, std::string("\0\1pixels", 8));
    TakeMedia(m, kTagALFA, "alpha");
    m->media = HandleOf(Bytes{'g', 'e', 'n'});

    int32_t code = -1;
    Bytes stream = Write(w, 1, &code);
    ASSERT_EQ(code, kStreamOk);
    ASSERT_GE(stream.size(), 28u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 20), Bytes(20, 0)) << "the reserved header";
    EXPECT_EQ(Bytes(stream.begin() + 20, stream.begin() + 24), (Bytes{0, 0, 0, uint8_t(kOpaqueTestType)}))
        << "the type";
    // Then the format name after its length, and the record with nothing in
    // front of it: its own fields give its length.
    EXPECT_EQ(Bytes(stream.begin() + 24, stream.begin() + 31), (Bytes{0, 0, 0, 3, 'P', 'N', 'G'}));
    EXPECT_EQ(Bytes(stream.begin() + 31, stream.begin() + 31 + long(kAnnexRecord.size())), kAnnexRecord);
    EXPECT_EQ(Bytes(stream.begin() + 31 + long(kAnnexRecord.size()), stream.begin() + 35 + long(kAnnexRecord.size())),
              (Bytes{0, 0, 0, 3}))
        << "the generic media, BITD and ALFA";

    ASSERT_EQ(Read(w, 2, stream), kStreamOk);
    CastMember *back = w.Member(2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, kOpaqueTestType);
    EXPECT_EQ(HandleBytesOf(back->typeRecord), kAnnexRecord);
    EXPECT_EQ(Attr(back, kAttrFormatName), "PNG");
    EXPECT_EQ(Media(back, kTagBITD), std::string("\0\1pixels", 8));
    EXPECT_EQ(Media(back, kTagALFA), "alpha");
    EXPECT_EQ(HandleBytesOf(back->media), (Bytes{'g', 'e', 'n'}));
    EXPECT_TRUE(back->flags & kMemberLoaded);
    EXPECT_TRUE(back->changeFlags & kChangeMedia);
    EXPECT_EQ(Write(w, 2), stream) << "written again, the same bytes";
}

TEST(MemberStream, AScriptCarriesItsTextAfterTheTypeRecord) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeScript), 1);
    CastMember *m = w.Member(1);
    ScriptDataOf(m)->kind = 7;
    const std::string text = "on startMovie\r  beep\rend";
    ASSERT_EQ(SetMemberAttr(m, kAttrText, text.data(), text.size()), 1);
    Bytes stream = Write(w, 1);
    ASSERT_GE(stream.size(), text.size());
    EXPECT_EQ(std::string(stream.end() - static_cast<long>(text.size()), stream.end()), text);
    ASSERT_EQ(Read(w, 3, stream), kStreamOk);
    EXPECT_EQ(w.Member(3)->type, kMemberTypeScript);
    EXPECT_EQ(ScriptDataOf(w.Member(3))->kind, 7u);
    EXPECT_EQ(Attr(w.Member(3), kAttrText), text);
}

TEST(MemberStream, ReadingIntoAMemberKeepsItsNameAndDropsItsLink) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
    TakeMedia(w.Member(1), 0x736E6420, "tone");
    Bytes stream = Write(w, 1);
    ASSERT_EQ(w.Create(2, kOpaqueTestType), 1);
    ASSERT_EQ(SetMemberName(w.Member(2), "keeps", nullptr), 1);
    w.Member(2)->attrFlags |= kAttrLinked;
    ASSERT_EQ(Read(w, 2, stream), kStreamOk);
    EXPECT_EQ(w.Member(2)->type, kOpaqueTestType);
    char name[16];
    GetMemberName(w.Member(2), name, sizeof name);
    EXPECT_STREQ(name, "keeps");
    EXPECT_FALSE(IsMemberLinked(w.Member(2)));
}

std::string ThumbnailOf(CastMember *m) {
    KvlHandle h = CopyMemberThumbnail(m);
    if (h == nullptr) return "<none>";
    std::string out(static_cast<const char *>(KvlHandleData(h)), KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    return out;
}

// A member's thumbnail goes with it as the last entry of its media list;
// read into a member that had one, the stream's own (or none) takes its
// place, since the old one showed media that is gone.
TEST(MemberStream, AThumbnailTravelsAsTheLastEntry) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
    TakeMedia(w.Member(1), kTagBITD, "pixels");
    const Bytes plain = Write(w, 1);
    const std::string picture("\0\x11thumb picture", 15);
    KvlHandle h = HandleOf(Bytes(picture.begin(), picture.end()));
    ASSERT_EQ(SetMemberThumbnail(w.Member(1), h), 1);
    KvlDisposeHandle(h);
    const Bytes with = Write(w, 1);
    ASSERT_EQ(with.size(), plain.size() + 8 + picture.size());
    const size_t count = plain.size() - (8 + 6) - 4; // the count word before the BITD entry
    EXPECT_EQ(Bytes(with.begin() + long(count), with.begin() + long(count) + 4), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(Bytes(with.end() - long(picture.size()) - 8, with.end() - long(picture.size())),
              (Bytes{'T', 'h', 'u', 'm', 0, 0, 0, uint8_t(picture.size())}));
    EXPECT_EQ(std::string(with.end() - long(picture.size()), with.end()), picture);

    struct Row {
        const char *name;
        const Bytes *stream;
        bool slotHadOne;
        std::string expected;
    } rows[] = {
        {"into an empty slot", &with, false, picture},
        {"over a member with its own", &with, true, picture},
        {"none over a member with one", &plain, true, "<none>"},
    };
    int32_t slot = 2;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.slotHadOne) {
            ASSERT_EQ(w.Create(slot, kOpaqueTestType), 1);
            KvlHandle old = HandleOf(Bytes{'o', 'l', 'd'});
            ASSERT_EQ(SetMemberThumbnail(w.Member(slot), old), 1);
            KvlDisposeHandle(old);
        }
        ASSERT_EQ(Read(w, slot, *row.stream), kStreamOk);
        EXPECT_EQ(ThumbnailOf(w.Member(slot)), row.expected);
        EXPECT_EQ((w.Member(slot)->attrFlags & kAttrThumbnail) != 0, row.expected != "<none>");
        EXPECT_EQ(Media(w.Member(slot), kTagBITD), "pixels");
        EXPECT_EQ(Write(w, slot), *row.stream) << "written again, the same bytes";
        ++slot;
    }
}

TEST(MemberStream, ResultCodes) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    w.Member(2)->attrFlags |= kAttrLinked;
    int32_t code = -1;
    EXPECT_TRUE(Write(w, 2, &code).empty());
    EXPECT_EQ(code, kStreamNoData) << "a linked sound's media is its file";

    MemberExportRequest request{};
    request.kind = 1;
    EXPECT_EQ(WriteMemberToStream(&w.record, w.Member(1), &request, 0), kStreamNoData) << "no generic media";
    EXPECT_EQ(request.data, nullptr);
    request.kind = 9;
    EXPECT_EQ(WriteMemberToStream(&w.record, w.Member(1), &request, 0), kStreamKindUnsupported);
    request.kind = 4; // a sound's own kind, with a sub-kind it does not have
    EXPECT_EQ(WriteMemberToStream(&w.record, w.Member(1), &request, 0), kStreamFormatUnsupported);
    EXPECT_EQ(WriteMemberToStream(&w.record, w.Member(9), &request, 0), kStreamNoMember);

    MemberExportRequest none{};
    EXPECT_EQ(ReadMemberFromStream(&w.record, w.Ref(1), &none), kStreamNoData) << "no handle";
    EXPECT_EQ(Read(w, 9, Bytes{1, 2}, 8, 1), kStreamFailed) << "style runs of no member";
    EXPECT_EQ(Read(w, 1, Bytes{0, 0, 0, 1}, 8, 1), kStreamOk);
    EXPECT_EQ(Attr(w.Member(1), kAttrStyleRuns), std::string("\0\0\0\1", 4));
}

// Kinds other than the whole member, the generic media and the style runs
// go to the type's handler, which reads its own five-word request: the
// kind, format and data of the export request reach it and come back.
TEST(MemberStream, AHandlersOwnKindsCrossTheExportRequest) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypePicture), 1);
    KvlImage *image = KvlImageNew(3, 2, 8);
    KvlColorTable *table = KvlColorTableNew(256);
    static_cast<uint8_t *>(KvlHandleData(image->pixels))[1] = 42;
    std::vector<uint8_t> pict;
    ASSERT_EQ(WritePictureData(image, table, &pict), 0);
    KvlImageDispose(image);
    KvlColorTableDispose(table);
    TakeMedia(w.Member(1), kTagPICT, std::string(pict.begin(), pict.end()));

    MemberExportRequest out{};
    out.kind = 2; // an image
    out.format = 2;
    ASSERT_EQ(WriteMemberToStream(&w.record, w.Member(1), &out, 0), kStreamOk);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(HandleBytesOf(out.data), pict) << "the picture's own bytes";
    out.format = 3; // a format the picture does not have
    KvlHandle kept = out.data;
    EXPECT_EQ(WriteMemberToStream(&w.record, w.Member(1), &out, 0), kStreamFormatUnsupported);
    EXPECT_EQ(out.data, nullptr);

    ASSERT_EQ(w.Create(2, kMemberTypePicture), 1);
    EXPECT_EQ(Read(w, 2, HandleBytesOf(kept), 2, 2), kStreamOk);
    MemberExportRequest back{};
    back.kind = 2;
    back.format = 2;
    ASSERT_EQ(WriteMemberToStream(&w.record, w.Member(2), &back, 0), kStreamOk);
    EXPECT_EQ(HandleBytesOf(back.data), pict) << "read into another member and written again";
    KvlDisposeHandle(back.data);
    KvlDisposeHandle(kept);
}

TEST(MemberStream, AShortOrDamagedStreamNeverEmptiesTheSlot) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
    w.Member(1)->typeRecord = HandleOf(kAnnexRecord);
    TakeMedia(w.Member(1), kTagBITD, "0123456789");
    ASSERT_EQ(SetMemberMediaFormatName(w.Member(1), "BMP"), 1);
    Bytes stream = Write(w, 1);
    ASSERT_GT(stream.size(), 40u);
    ASSERT_EQ(w.Create(2, kOpaqueTestType), 1);
    ASSERT_EQ(SetMemberName(w.Member(2), "stays", nullptr), 1);
    Bytes occupant = Write(w, 2);
    size_t blocks = KvlBlocksInUse();
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        Bytes shortened(stream.begin(), stream.begin() + static_cast<long>(cut));
        EXPECT_NE(Read(w, 2, shortened), kStreamOk) << "cut at " << cut;
        EXPECT_EQ(w.Member(2)->type, kOpaqueTestType) << cut;
        EXPECT_EQ(KvlBlocksInUse(), blocks) << cut;
    }
    const struct {
        const char *what;
        size_t at;
        uint8_t value;
    } damage[] = {
        {"type 0", 23, 0},
        {"type 16", 23, 16},
        {"format name longer than the stream", 27, 200},
        {"type record longer than the stream", 34, 0xF0}, // its type name's length
    };
    for (const auto &d : damage) {
        Bytes bad = stream;
        bad[d.at] = d.value;
        EXPECT_NE(Read(w, 2, bad), kStreamOk) << d.what;
        EXPECT_EQ(Write(w, 2), occupant) << d.what;
    }
    Bytes hugeCount = stream;
    size_t countAt = 20 + 4 + 4 + 3 + kAnnexRecord.size(); // header, type, name length, "BMP", record
    hugeCount[countAt] = 0x7F;
    EXPECT_NE(Read(w, 2, hugeCount), kStreamOk) << "an entry count beyond the bytes that remain";
    EXPECT_EQ(Write(w, 2), occupant);
}

Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole member stream of a type with the record and the media list (by
// default none).
Bytes StreamOf(uint32_t type, const Bytes &record, const Bytes &media = {0, 0, 0, 0}) {
    Bytes b(20, 0);
    for (uint32_t v : {type, 0u}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    b.insert(b.end(), record.begin(), record.end());
    b.insert(b.end(), media.begin(), media.end());
    return b;
}

// One entry of generic media: two bytes.
const Bytes kGenericMedia = {0, 0, 0, 1, 'e', 'd', 'i', 'M', 0, 0, 0, 2, 7, 9};

// An 8-bit bitmap record with the rect's left and right and the palette
// member (cast 0, which names no cast).
Bytes BitmapRecord(int16_t left, int16_t right, int16_t paletteMember) {
    return Bytes{0x80,
                 0x02,
                 0,
                 0,
                 uint8_t(uint16_t(left) >> 8),
                 uint8_t(left),
                 0,
                 1,
                 uint8_t(uint16_t(right) >> 8),
                 uint8_t(right),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 8,
                 0,
                 0,
                 uint8_t(uint16_t(paletteMember) >> 8),
                 uint8_t(paletteMember)};
}

// What a reader takes, its writer writes, and the written stream reads back
// to the same bytes (member_stream_fuzz finds: each was taken and then
// could not be written).
TEST(MemberStream, WhatIsReadCanBeWrittenAgain) {
    // An empty image's BITD as the one entry, and no OLE data.
    const Bytes emptyImage = {0, 0, 0, 1, 'B', 'I', 'T', 'D', 0, 0, 0, 0};
    // A filled rectangle: the kind, the rect, pattern, colours, filled, line size, direction.
    const Bytes shape = {0, 1, 0, 10, 0, 20, 0, 110, 0, 220, 0, 7, 0xFF, 0, 1, 2, 5};
    // A built-in transition (flags 3): chunk size 4, number 1, 1,000 ms.
    const Bytes transition = {0, 4, 1, 3, 0x03, 0xE8};
    // A video's and a movie's rect and flags (a movie's stored word after them).
    const Bytes video = {0, 0, 0, 0, 0, 120, 0, 160, 0, 0, 0, 0x2A};
    const Bytes movie = {0, 0, 0, 0, 0, 120, 0, 160, 0, 0, 0, 14, 0, 0};
    const struct {
        const char *what;
        Bytes stream;
        int32_t read; // the reader's code
        Bytes tail;   // how the written stream ends
    } rows[] = {
        {"a bitmap whose right is before its left",
         StreamOf(kMemberTypeBitmap, BitmapRecord(5, 2, -1)),
         kStreamFailed,
         {}},
        {"a bitmap whose palette names no member", StreamOf(kMemberTypeBitmap, BitmapRecord(0, 2, 2)), kStreamOk,
         emptyImage},
        {"an OLE member without OLE data", StreamOf(kMemberTypeOle, BitmapRecord(0, 2, -1)), kStreamOk, emptyImage},
        // Types with no media of their own write the generic media they were
        // given, not an empty entry for it.
        {"a shape with generic media", StreamOf(kMemberTypeShape, shape, kGenericMedia), kStreamOk,
         Cat(shape, kGenericMedia)},
        {"a built-in transition with generic media", StreamOf(kMemberTypeTransition, transition, kGenericMedia),
         kStreamOk, Cat(transition, kGenericMedia)},
        {"a video with generic media", StreamOf(kMemberTypeVideo, video, kGenericMedia), kStreamOk,
         Cat(video, kGenericMedia)},
        {"a movie member with generic media", StreamOf(kMemberTypeMovie, movie, kGenericMedia), kStreamOk,
         Cat(movie, kGenericMedia)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        MemberWorld w;
        ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
        const Bytes occupant = Write(w, 1);
        ASSERT_EQ(Read(w, 1, row.stream), row.read);
        int32_t code = -1;
        const Bytes once = Write(w, 1, &code);
        if (row.read != kStreamOk) {
            EXPECT_EQ(once, occupant) << "the slot keeps its member";
            continue;
        }
        ASSERT_EQ(code, kStreamOk);
        ASSERT_GE(once.size(), row.tail.size());
        EXPECT_EQ(Bytes(once.end() - long(row.tail.size()), once.end()), row.tail);
        ASSERT_EQ(Read(w, 2, once), kStreamOk);
        EXPECT_EQ(Write(w, 2), once);
    }
}

TEST(MemberStream, AScriptStreamWithoutTextIsRefused) {
    MemberWorld w;
    Bytes stream(20, 0);
    // Type 11, no format name, the script kind's two bytes, and no text.
    for (uint8_t b : {0, 0, 0, 11, 0, 0, 0, 0, 0, 3}) stream.push_back(b);
    EXPECT_EQ(Read(w, 1, stream), kStreamFailed);
    EXPECT_EQ(w.Member(1), nullptr) << "no slot is made for a refused stream";
}

} // namespace
