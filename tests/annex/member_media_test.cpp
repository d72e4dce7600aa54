// A member's media as an Annex reads and sets it through a member object
// (a bitmap as a packed device-independent bitmap, a whole member), the
// refusals of each, what a media descriptor's release frees, the
// media-access object's change state, and the notification of the sprites
// that show an Annex member, also inside a film loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/film_loop_member.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/values/value.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "zem/annex/dib_media.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"

#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// An interface object begins with a pointer to its method table, and this reads it as a table of
// type M. The object must not be null, and nothing checks that M is the table it really has.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
// Gives the count that is left, so 0 means that the last reference went. A null object is skipped,
// which lets TearDown run after a SetUp that stopped early.
uint32_t Release(void *object) { return object != nullptr ? Of<SnvUnknownMethods>(object)->release(object) : 0; }
SnvSymbol Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }
// Puts the number together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters: 40, 0, 0, 0 reads as 40.
uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A width of 5 is no multiple of four, so the rows of a bitmap need padding, and as width and
// height differ, mixing them up would show.
constexpr int kW = 5, kH = 3;

// Starts each test with a movie whose cast holds a bitmap in slot 1 and a field in slot 2. The
// tests add further members themselves and use slots 7 and 30 as empty ones.
class MemberMedia : public EngineMovieTest {
protected:
    int32_t castLib = 0;
    void *cast = nullptr;

    // The cast number goes into the low 16 bits and the member number into the high ones: member 2
    // of cast 1 is 0x00020001.
    uint32_t Ref(int32_t n) const { return static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16; }
    // Looks the member up anew at each call. Tests ask again after an operation that may have
    // replaced it.
    CastMember *Member(int32_t n) { return GetMemberByRef(movie->session, Ref(n)); }

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // about here before the movie is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
        // The cast has two numbers: its index in the movie, which is 1, and its library number,
        // which Ref needs.
        castLib = GetCastLibByMovieIndex(movie->record, 1)->number;
        // Member 1: an 8-bit bitmap whose pixel (x, y) is 10 * y + x.
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(1), kMemberTypeBitmap, nullptr, nullptr, 0, 0,
                               0, nullptr),
                  1);
        KvlImage *image = KvlImageNew(kW, kH, 8);
        ASSERT_NE(image, nullptr);
        auto *px = static_cast<uint8_t *>(KvlHandleData(image->pixels));
        // No two pixels have the same value, the largest being 10 * 2 + 4 = 24, so a misplaced
        // pixel can be told from its value. Rows are stepped by rowBytes, which may be more than
        // the width.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) px[y * image->rowBytes + x] = static_cast<uint8_t>(10 * y + x);
        KvlColorTable *table = KvlColorTableNew(256);
        ASSERT_EQ(BitmapInstallImage(movie->record->player, Member(1), nullptr, image, table, 0, 0), 1);
        // Member 2: a field.
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(2), kMemberTypeField, nullptr, nullptr, 0, 0,
                               0, nullptr),
                  1);
        // The third field is 0, so the 1 after it is the cast's index in the movie and not its
        // library number.
        const ZemCastRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1};
        ASSERT_EQ(NewCastObject(&ref, &cast), SNV_OK);
    }
    // The cast object refers to the session, so it goes before the base class takes the movie
    // down.
    void TearDown() override {
        Release(cast);
        EngineMovieTest::TearDown();
    }
    // The caller has to release the object. An empty slot gives one as well; that the member is
    // missing shows only when a method is called.
    void *MemberObject(int32_t n) {
        void *m = nullptr;
        EXPECT_EQ(Of<SnvCastServicesMethods>(cast)->memberObject(cast, n, &m), SNV_OK);
        return m;
    }
    // Reads the image the member has now. 0xEE stands for "no image" and is no value that the
    // tests expect of a pixel.
    uint8_t PixelOf(int32_t n, int x, int y) {
        KvlImage *image = BitmapMemberImage(movie->record->player, Member(n));
        if (image == nullptr) return 0xEE;
        return static_cast<const uint8_t *>(KvlHandleData(image->pixels))[y * image->rowBytes + x];
    }
};

TEST_F(MemberMedia, ABitmapIsHandedOutAsAPackedDibWithoutItsFileHeader) {
    void *m = MemberObject(1);
    const auto *ms = Of<SnvMemberServicesMethods>(m);
    SnvMediaDescriptor media{Sym("image"), Sym("winDIB"), nullptr, {0, 0, 0}};
    ASSERT_EQ(ms->getMedia(m, &media), SNV_OK);
    ASSERT_NE(media.data, nullptr);
    auto h = static_cast<KvlHandle>(media.data);
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(h));
    const size_t size = KvlGetHandleSize(h);
    const size_t stride = 8; // five bytes padded to four
    // The bitmap header, 256 colours of four bytes and three rows of 8 bytes: 40 + 1024 + 24 =
    // 1088. A file header in front would make it 14 bytes longer.
    ASSERT_EQ(size, 40 + 256 * 4 + stride * kH);
    EXPECT_EQ(Le32(b), 40u) << "the bitmap header comes first";
    EXPECT_EQ(static_cast<int32_t>(Le32(b + 4)), kW);
    EXPECT_EQ(static_cast<int32_t>(Le32(b + 8)), kH);
    EXPECT_EQ(b[14], 8) << "bits per pixel";
    const uint8_t *rows = b + 40 + 256 * 4;
    // The top row, y = 0, is stored last, at offset (3 - 1 - 0) * 8 = 16 from the rows' start. The
    // three padding bytes of each row are not compared.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(rows[(kH - 1 - y) * stride + x], 10 * y + x) << "rows are bottom up: " << x << "," << y;
    EXPECT_EQ(media.type, Sym("image"));
    EXPECT_EQ(media.format, Sym("winDIB"));

    // Changed and given back, it becomes the member's image; the block stays the caller's.
    auto *w = static_cast<uint8_t *>(KvlHandleData(h));
    // The offset is 40 + 1024 + 2 * 8 = 1080, the start of the row stored last.
    w[40 + 256 * 4 + (kH - 1) * stride + 0] = 99; // pixel (0, 0)
    ASSERT_EQ(ms->setMedia(m, &media), SNV_OK);
    EXPECT_EQ(PixelOf(1, 0, 0), 99);
    // The opposite corner still has its old value of 10 * 2 + 4, so the rows were turned back the
    // right way up.
    EXPECT_EQ(PixelOf(1, 4, 2), 24);
    // setMedia leaves the block with the caller, which is why the same descriptor can be given a
    // second time. After setMediaAndRelease there is nothing left to dispose of.
    EXPECT_EQ(media.data, h);
    ASSERT_EQ(ms->setMediaAndRelease(m, &media), SNV_OK);
    EXPECT_EQ(media.data, nullptr) << "the second form releases it";
    Release(m);
}

// First the refusals of getMedia, then those of setting. They differ in what is left behind: a
// refused read clears the data, a refused write keeps the caller's block.
TEST_F(MemberMedia, RefusalsKeepTheDescriptorWithoutData) {
    void *bitmap = MemberObject(1), *field = MemberObject(2), *empty = MemberObject(7);
    struct Row {
        void *member;
        const char *type, *format;
        SnvResult answer;
    } rows[] = {
        {bitmap, "sound", "winWave", SNV_E_MEDIA_TYPE},
        {bitmap, "image", "macPict", SNV_E_MEDIA_FORMAT},
        {empty, "image", "winDIB", SNV_E_NO_MEMBER},
    };
    for (const Row &r : rows) {
        // The data starts as a pointer that is not null, so finding null afterwards proves that
        // the call cleared it.
        SnvMediaDescriptor media{Sym(r.type), Sym(r.format), reinterpret_cast<void *>(1), {7, 8, 9}};
        EXPECT_EQ(Of<SnvMemberServicesMethods>(r.member)->getMedia(r.member, &media), r.answer)
            << r.type << "/" << r.format;
        EXPECT_EQ(media.data, nullptr);
    }
    // Setting: no data, a block shorter than its header, a header claiming more than there is.
    SnvMediaDescriptor none{Sym("image"), Sym("winDIB"), nullptr, {0, 0, 0}};
    EXPECT_EQ(Of<SnvMemberServicesMethods>(bitmap)->setMedia(bitmap, &none), SNV_E_NO_MEDIA);
    // 12 and 39 bytes are both less than a header of 40, the second by a single byte. The block of
    // 60 says that its header has 200. As the block starts cleared, setting the first byte is
    // enough to write that length.
    for (size_t size : {size_t{12}, size_t{39}, size_t{60}}) {
        KvlHandle h = KvlNewHandleClear(size);
        auto *b = static_cast<uint8_t *>(KvlHandleData(h));
        if (size >= 4) b[0] = size == 60 ? 200 : 40;
        SnvMediaDescriptor bad{Sym("image"), Sym("winDIB"), h, {0, 0, 0}};
        EXPECT_EQ(Of<SnvMemberServicesMethods>(bitmap)->setMediaAndRelease(bitmap, &bad), SNV_E_NO_MEDIA) << size;
        EXPECT_EQ(bad.data, h) << "a refused block is not released";
        // The refused call has not released the block, so the test still has to.
        KvlDisposeHandle(h);
    }
    // Pixel (1, 1) was made as 10 * 1 + 1.
    EXPECT_EQ(PixelOf(1, 1, 1), 11) << "the image is unchanged";
    EXPECT_EQ(Of<SnvMemberServicesMethods>(bitmap)->setMediaAndRelease(bitmap, nullptr), SNV_E_BAD_ARGUMENT);
    Release(bitmap);
    Release(field);
    Release(empty);
}

// A WAV file of 16-bit mono samples at 22050 frames a second.
std::vector<uint8_t> Wav(uint32_t frames) {
    std::vector<uint8_t> b;
    // Both writers put the low byte first, as the WAV format needs, whatever the machine's own
    // order is.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Adds the four letters without the ending zero.
    auto tag = [&](const char *t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out the 8 bytes of its own tag and length. For 2205 frames there are
    // 4410 bytes of samples, so it is 4446 in a file of 4454.
    put32(36 + frames * 2);
    tag("WAVE");
    tag("fmt ");
    // The format block has 16 bytes: uncompressed samples, one channel, the frame rate, 22050 * 2
    // = 44100 bytes a second, 2 bytes a frame and 16 bits a sample.
    put32(16);
    put16(1);
    put16(1);
    put32(22050);
    put32(44100);
    put16(2);
    put16(16);
    tag("data");
    put32(frames * 2);
    // The samples climb in steps of 300 and start over after 50, so the largest is 14700 and fits
    // a signed 16-bit sample.
    for (uint32_t i = 0; i < frames; ++i) put16(static_cast<uint16_t>((i % 50) * 300));
    return b;
}

// A linked sound's media comes from its file, in the block an unlinked
// sound's media comes in; in another format, or from a file that is gone,
// it has none.
TEST_F(MemberMedia, ALinkedSoundsMediaIsReadFromItsFile) {
    // mkdtemp writes the folder's real name over the six X's, so this has to be an array that can
    // be written to.
    char folder[] = "/tmp/snv-sound-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/tone.wav";
    const std::vector<uint8_t> wav = Wav(2205);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(wav.data(), 1, wav.size(), f), wav.size());
    std::fclose(f);
    for (int32_t n : {3, 5}) {
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(n), kMemberTypeSound, nullptr, nullptr, 0, 0,
                               0, nullptr),
                  1);
    }
    // Marks the member as linked and stores the file's path. Nothing looks for the file at this
    // point: the path of the missing one is accepted too, and its absence shows only when the
    // media is asked for.
    auto link = [&](int32_t n, const std::string &file) {
        Member(n)->attrFlags |= kAttrLinked;
        FileSpec spec{};
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, file.c_str()));
        ASSERT_EQ(SetMemberLinkedFile(Member(n), &spec), 1);
    };
    link(3, path);
    link(5, std::string(folder) + "/gone.wav");
    struct Row {
        int32_t member;
        const char *format;
        SnvResult answer;
    } rows[] = {
        {3, "winWave", SNV_OK},
        {3, "macSnd", SNV_E_MEDIA_FORMAT},
        {5, "winWave", SNV_E_NO_MEDIA},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.member) + " " + row.format);
        void *member = MemberObject(row.member);
        SnvMediaDescriptor media{Sym("sound"), Sym(row.format), reinterpret_cast<void *>(1), {0, 0, 0}};
        EXPECT_EQ(Of<SnvMemberServicesMethods>(member)->getMedia(member, &media), row.answer);
        if (row.answer != SNV_OK) {
            EXPECT_EQ(media.data, nullptr);
        } else {
            ASSERT_NE(media.data, nullptr);
            auto h = static_cast<KvlHandle>(media.data);
            KvlSoundParts parts;
            // The media is one packed block. Unpacking gives a header and a separate handle with
            // the samples, and these have to be freed apart from the block itself.
            ASSERT_EQ(KvlSoundUnpack(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &parts), 0);
            EXPECT_TRUE(parts.hasHeader);
            EXPECT_EQ(parts.header.word[kSndWordFrames], 2205u);
            EXPECT_EQ(parts.header.word[kSndWordRate], 22050u);
            ASSERT_NE(parts.samples, nullptr);
            // One channel of 16 bits takes two bytes a frame, 4410 in all.
            ASSERT_EQ(KvlGetHandleSize(parts.samples), 2205u * 2);
            // Sample 7 is 7 * 300, whatever order the samples are kept in.
            const auto *p = static_cast<const uint8_t *>(KvlHandleData(parts.samples)) + 14;
            // Sample 7 starts at byte 14. Its value 2100 is 0x0834, so the bytes are 34 08 or 08
            // 34 depending on the order.
            const uint16_t le = static_cast<uint16_t>(p[0] | p[1] << 8), be = static_cast<uint16_t>(p[0] << 8 | p[1]);
            EXPECT_TRUE(le == 2100 || be == 2100) << le;
            KvlSoundPartsFree(&parts);
            EXPECT_EQ(ReleaseMediaData(&media), SNV_OK);
        }
        Release(member);
    }
    // The file goes first, because a folder can be removed only when it is empty.
    std::remove(path.c_str());
    std::remove(folder);
}

// Takes the field as one block and sets it on a slot that holds a shape, so the type of the slot
// shows whether the whole member was replaced.
TEST_F(MemberMedia, AWholeMemberGoesOutAndComesBackIntoAnotherSlot) {
    ASSERT_EQ(SetMemberName(Member(2), "words", nullptr), 1);
    void *field = MemberObject(2);
    SnvMediaDescriptor media{Sym("composite"), Sym("zemHandle"), nullptr, {0, 0, 0}};
    ASSERT_EQ(Of<SnvMemberServicesMethods>(field)->getMedia(field, &media), SNV_OK);
    ASSERT_NE(media.data, nullptr);
    ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(4), kMemberTypeShape, nullptr, nullptr, 0, 0, 0,
                           nullptr),
              1);
    void *target = MemberObject(4);
    ASSERT_EQ(Of<SnvMemberServicesMethods>(target)->setMedia(target, &media), SNV_OK);
    // Asked for anew, since the member in the slot may be another object after the change.
    EXPECT_EQ(Member(4)->type, kMemberTypeField) << "the slot holds the field now";
    // Setting the media did not take the block over, so it is released here.
    EXPECT_EQ(ReleaseMediaData(&media), SNV_OK);
    Release(target);
    Release(field);
}

// Writes two frames into an empty film loop through one score-access object and reads the count
// through a second one, so the number must come from the loop and not from the object that wrote
// it.
TEST_F(MemberMedia, AFilmLoopsScoreIsEditedThroughItsMemberObject) {
    ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(6), kMemberTypeFilmLoop, nullptr, nullptr, 0, 0,
                           0, nullptr),
              1);
    void *m = MemberObject(6);
    // addRef answers with the new count, so one less is the count before the call. The release
    // after it undoes the addRef, and the same step near the end shows whether the edits kept a
    // reference.
    const uint32_t before = Of<SnvUnknownMethods>(m)->addRef(m) - 1;
    Of<SnvUnknownMethods>(m)->release(m);
    void *access = nullptr;
    ASSERT_EQ(Of<SnvMemberServicesMethods>(m)->scoreAccess(m, &access), SNV_OK) << "an empty loop edits an empty score";
    const auto *a = Of<SnvScoreAccessMethods>(access);
    // The frames are added between beginRecording and endRecording. The loop gets the score
    // through the writeMedia that follows.
    ASSERT_EQ(a->beginRecording(access), SNV_OK);
    ASSERT_EQ(a->updateFrame(access), SNV_OK);
    ASSERT_EQ(a->updateFrame(access), SNV_OK);
    ASSERT_EQ(a->endRecording(access), SNV_OK);
    int32_t written = 0;
    ASSERT_EQ(a->frameCount(access, &written), SNV_OK);
    ASSERT_GE(written, 2);
    ASSERT_EQ(a->writeMedia(access), SNV_OK);
    // A count of 0 means that the test held the only reference, so the object is gone before the
    // next one is asked for.
    EXPECT_EQ(Release(access), 0u);
    EXPECT_NE(NestedDataOf(Member(6))->score, nullptr) << "the loop holds the score written";

    ASSERT_EQ(Of<SnvMemberServicesMethods>(m)->scoreAccess(m, &access), SNV_OK);
    int32_t frames = 0;
    ASSERT_EQ(Of<SnvScoreAccessMethods>(access)->frameCount(access, &frames), SNV_OK);
    EXPECT_EQ(frames, written) << "the loop's score reads back as it was written";
    EXPECT_EQ(Release(access), 0u);
    EXPECT_EQ(Of<SnvUnknownMethods>(m)->addRef(m) - 1, before) << "the edits released the member object";
    Of<SnvUnknownMethods>(m)->release(m);

    // A field has no score to edit.
    void *field = MemberObject(2);
    // Starts as a pointer to nothing valid. The refusal has to set it to null, because the Release
    // below would otherwise call through it.
    access = reinterpret_cast<void *>(1);
    EXPECT_EQ(Of<SnvMemberServicesMethods>(field)->scoreAccess(field, &access), SNV_E_MEDIA_TYPE);
    EXPECT_EQ(access, nullptr) << "a refusal hands out no object for the Annex to release";
    Release(access);
    Release(field);
    Release(m);
}

// An event that nobody handles is no error: the call succeeds and says through the flag that
// nothing ran. Calling a handler by name is stricter about its arguments.
TEST_F(MemberMedia, HandlersOfAMemberWithoutAScriptAreNotHandled) {
    void *m = MemberObject(2);
    const auto *ms = Of<SnvMemberServicesMethods>(m);
    // The flag and the result's type start with other values, so the 0 and the void found
    // afterwards must have been written by the call.
    uint8_t handled = 7;
    SnvValue result{};
    result.type = 4;
    EXPECT_EQ(ms->sendEvent(m, Sym("mouseUp"), 0, nullptr, &result, &handled), SNV_OK);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(result.type, static_cast<uint32_t>(kValueVoid));
    // One argument is announced, but the list is null.
    EXPECT_EQ(ms->callHandler(m, Sym("mouseUp"), 1, nullptr, &result), SNV_E_BAD_ARGUMENT) << "arguments missing";
    EXPECT_EQ(ms->nothing(m), SNV_OK);
    Release(m);
    // Slot 30 is empty. The object can be had, and its first method call reports the missing
    // member.
    void *gone = MemberObject(30);
    EXPECT_EQ(Of<SnvMemberServicesMethods>(gone)->sendEvent(gone, Sym("mouseUp"), 0, nullptr, nullptr, &handled),
              SNV_E_NO_MEMBER);
    Release(gone);
}

// Every row of the table says "image", so the format alone decides. Data in a format that is not
// released stays in the descriptor and remains the caller's to dispose of.
TEST_F(MemberMedia, ReleaseFreesByFormat) {
    struct Row {
        const char *format;
        bool freed;
    } rows[] = {{"zemHandle", true}, {"zemPixels", true}, {"winDIB", true},        {"winWave", true},
                {"macPict", false},  {"macSnd", false},   {"somethingElse", false}};
    for (const Row &r : rows) {
        KvlHandle h = KvlNewHandle(4);
        SnvMediaDescriptor media{Sym("image"), Sym(r.format), h, {0, 0, 0}};
        EXPECT_EQ(ReleaseMediaData(&media), r.freed ? SNV_OK : SNV_E_MEDIA_FORMAT) << r.format;
        EXPECT_EQ(media.data, r.freed ? nullptr : h) << r.format;
        if (!r.freed) KvlDisposeHandle(h);
    }
    // The data of this format is a colour table and not a plain handle, so it gets a case of its
    // own.
    SnvMediaDescriptor palette{Sym("palette"), Sym("winPalette"), KvlColorTableNew(16), {0, 0, 0}};
    EXPECT_EQ(ReleaseMediaData(&palette), SNV_OK);
    EXPECT_EQ(palette.data, nullptr);
}

// Writes an image as a bitmap file, takes the file header off and puts it back. A depth of 2 is
// stored with 4 bits a pixel; the other depths keep their number.
TEST(DibFiles, AnImageWrittenAndReadBackKeepsItsPixels) {
    struct Row {
        int32_t depth;
        uint32_t bits;
    } rows[] = {{1, 1}, {2, 4}, {4, 4}, {8, 8}, {32, 32}};
    for (const Row &r : rows) {
        KvlImage *image = KvlImageNew(7, 2, r.depth);
        ASSERT_NE(image, nullptr);
        KvlPixels px;
        ASSERT_TRUE(KvlImageBeginPixels(image, &px));
        // The largest pixel value, used as a mask: 3 for a depth of 2, 255 for 8. Depth 32 is
        // taken apart because shifting a 32-bit number by 32 is undefined; its pixels use 24 bits
        // of colour.
        const uint32_t most = r.depth == 32 ? 0xFFFFFF : (1u << r.depth) - 1;
        for (int x = 0; x < 7; ++x) KvlPixelSet(px, x, 1, (0x123457u * (x + 1)) & most);
        KvlImageEndPixels(image);
        KvlHandle file = NewDibFileOfImage(image, nullptr);
        ASSERT_NE(file, nullptr) << r.depth;
        const auto *b = static_cast<const uint8_t *>(KvlHandleData(file));
        EXPECT_EQ(b[0], 'B');
        // The bits per pixel are at byte 14 of the bitmap header, which follows a file header of
        // 14 bytes.
        EXPECT_EQ(b[28], r.bits) << r.depth;
        // Through the file header's removal and its restoration.
        ASSERT_EQ(StripDibFileHeader(file), SNV_OK);
        KvlHandle again = DibFileOfPackedDib(static_cast<const uint8_t *>(KvlHandleData(file)), KvlGetHandleSize(file));
        ASSERT_NE(again, nullptr);
        const auto *a = static_cast<const uint8_t *>(KvlHandleData(again));
        // The pixels come after the file header, the bitmap header and the colours. With a 40-byte
        // header that is 14 + 40 + 1024 = 1078 for 8 bits, and 54 for 32 bits, which have no
        // colour table.
        EXPECT_EQ(Le32(a + 10), Le32(a + 14) + 14 + (r.bits <= 8 ? (1u << r.bits) * 4 : 0)) << "the pixels' offset";
        KvlDisposeHandle(again);
        KvlDisposeHandle(file);
        KvlImageDispose(image);
    }
    EXPECT_EQ(NewDibFileOfImage(nullptr, nullptr), nullptr);
    // The first byte announces a header of 40 bytes in a block of 8.
    const uint8_t tiny[8] = {40};
    EXPECT_EQ(DibFileOfPackedDib(tiny, sizeof tiny), nullptr);
}

// ---- the media-access object -----------------------------------------------------------------

void *MediaAccessFor(const ZemMemberRef &ref, const SnvGuid &iid) {
    // The object is created without a member. Its reference is then written straight into the data
    // of the instance behind the interface, so that data has to hold a ZemMemberRef. The caller
    // releases the result, which is null when the object could not be created.
    void *made = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kMediaAccessObjectClass), AsZemGuid(&iid), &made) != SNV_OK) return nullptr;
    *static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(made))) = ref;
    return made;
}

TEST_F(MemberMedia, TheMediaAccessObjectReadsAndMarksTheChangeState) {
    // Member 2 of the movie's first cast: the 0 before the cast number makes it an index in the
    // movie.
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 2};
    void *state = MediaAccessFor(ref, SNV_IID_MEMBER_MEDIA_STATE2);
    ASSERT_NE(state, nullptr);
    const auto *s = Of<SnvMemberMediaStateMethods>(state);
    // Cleared so that the test knows what it starts from. The 77 in the next line makes sure that
    // the 0 read back was really written.
    Member(2)->changeFlags = 0;
    uint32_t flags = 77;
    ASSERT_EQ(s->changeFlags(state, &flags), SNV_OK);
    EXPECT_EQ(flags, 0u);
    // The bits add up: setting 2 after 1 gives 3 and does not replace the 1.
    struct Row {
        uint8_t bits;
        uint32_t flags;
    } rows[] = {{1, 1}, {2, 3}};
    for (const Row &r : rows) {
        ASSERT_EQ(s->setChanged(state, r.bits), SNV_OK);
        ASSERT_EQ(s->changeFlags(state, &flags), SNV_OK);
        EXPECT_EQ(flags, r.flags) << int{r.bits};
    }
    EXPECT_EQ(s->mediaChanged(state), SNV_E_METHOD_UNDEFINED) << "a field is no Annex member";
    EXPECT_EQ(s->purgeIfUnused(state), SNV_OK);
    Release(state);

    // The object can be made for an empty slot as well. Both calls then report a range error, and
    // the one that reads sets the flags to 0.
    const ZemMemberRef gone{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 30};
    state = MediaAccessFor(gone, SNV_IID_MEMBER_MEDIA_STATE);
    ASSERT_NE(state, nullptr);
    flags = 5;
    EXPECT_EQ(Of<SnvMemberMediaStateMethods>(state)->changeFlags(state, &flags), SNV_E_RANGE);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(Of<SnvMemberMediaStateMethods>(state)->setChanged(state, 1), SNV_E_RANGE);
    Release(state);

    void *media = MediaAccessFor(ref, SNV_IID_MEDIA_MEMBER);
    ASSERT_NE(media, nullptr);
    // Receives the cast number and then the member number.
    int32_t pair[2] = {0, 0};
    ASSERT_EQ(Of<SnvMediaMemberMethods>(media)->pair(media, pair), SNV_OK);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 2);
    Release(media);
    // An absolute reference comes back movie-relative.
    const ZemMemberRef absolute{0, reinterpret_cast<uintptr_t>(movie->session), 1, static_cast<uint32_t>(castLib), 2};
    media = MediaAccessFor(absolute, SNV_IID_MEDIA_MEMBER);
    ASSERT_EQ(Of<SnvMediaMemberMethods>(media)->pair(media, pair), SNV_OK);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 2);
    Release(media);
}

// An object made by hand that notes what it is asked to open. The table pointer has to be its
// first field, because callers find the methods through the object's first word.
struct PathTarget {
    const void *methods = nullptr;
    std::string path;
    int32_t kind = 0, calls = 0;
};
// The common slots come first, so open lies right behind them. The tests fill in open alone, and
// the other slots stay null.
struct PathTargetTable {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, const char *path, int32_t kind, intptr_t a, intptr_t b);
};
// Copies the path into a string, so it can be compared after the call, and counts the calls, so a
// test can also see that none came.
SnvResult TargetOpen(void *self, const char *path, int32_t kind, intptr_t, intptr_t) {
    auto *t = static_cast<PathTarget *>(self);
    t->path = path;
    t->kind = kind;
    ++t->calls;
    return SNV_OK;
}

// A member that is not linked is refused before the target hears anything. Once it is linked, both
// ways of opening hand over the stored path with a kind of -1.
TEST_F(MemberMedia, TheLinkedFileGoesToTheTarget) {
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 1};
    void *linked = MediaAccessFor(ref, SNV_IID_MEMBER_LINKED_FILE);
    ASSERT_NE(linked, nullptr);
    const auto *l = Of<SnvMemberLinkedFileMethods>(linked);
    PathTargetTable table{};
    table.open = TargetOpen;
    PathTarget target;
    target.methods = &table;
    EXPECT_EQ(l->isLinked(linked), 0u);
    EXPECT_EQ(l->openLinkedFile(linked, &target), SNV_E_BAD_ARGUMENT) << "not linked";
    EXPECT_EQ(target.calls, 0);
    FileSpec spec{};
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, "/media/pictures/sun.bmp"));
    Member(1)->attrFlags |= kAttrLinked;
    ASSERT_EQ(SetMemberLinkedFile(Member(1), &spec), 1);
    EXPECT_EQ(l->isLinked(linked), 1u);
    ASSERT_EQ(l->openLinkedFile(linked, &target), SNV_OK);
    EXPECT_EQ(target.path, "/media/pictures/sun.bmp");
    EXPECT_EQ(target.kind, -1);
    ASSERT_EQ(l->openCacheOrLinkedFile(linked, &target), SNV_OK) << "no network stream: the linked file";
    EXPECT_EQ(target.calls, 2);
    // Not null at first, so that the refusal can be seen to clear it.
    void *stream = reinterpret_cast<void *>(1);
    EXPECT_EQ(l->linkedStream(linked, &stream), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(l->tenth(linked), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(l->erasing(linked), 0u);
    Release(linked);
    // For a missing member these calls succeed without doing anything, so the target's count stays
    // at 2.
    const ZemMemberRef gone{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 30};
    linked = MediaAccessFor(gone, SNV_IID_MEMBER_LINKED_FILE);
    EXPECT_EQ(Of<SnvMemberLinkedFileMethods>(linked)->tenth(linked), SNV_OK) << "a missing member";
    EXPECT_EQ(Of<SnvMemberLinkedFileMethods>(linked)->openCacheOrLinkedFile(linked, &target), SNV_OK);
    EXPECT_EQ(target.calls, 2);
    Release(linked);
}

// A named stream as an Annex hands one over: slot 19 gives its path.
struct NamedStream {
    // First for the same reason as in PathTarget: the methods are found through the object's first
    // word.
    const SnvNamedStreamMethods *methods;
    std::string name;
};
// The buffer has to hold the name and its ending zero. "/media/x.bmp" has 12 characters and needs
// 13 bytes; with less, nothing is written.
SnvResult StreamName(void *self, char *buffer, uint32_t size) {
    const std::string &name = static_cast<NamedStream *>(self)->name;
    if (name.size() + 1 > size) return SNV_E_BAD_ARGUMENT;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return SNV_OK;
}
// Only the name slot is filled. The code under test may ask such a stream for its name and for
// nothing else.
const SnvNamedStreamMethods kNamedStreamTable = [] {
    SnvNamedStreamMethods t{};
    t.name = StreamName;
    return t;
}();

// A file that exists, for the searches; removed with the test.
struct ExistingFile {
    std::string path;
    // Makes a new folder for each file, so tests cannot meet each other's files. If the folder
    // cannot be made, the path stays empty and no file is written.
    explicit ExistingFile(const char *name) {
        char folder[] = "/tmp/snv-linked-XXXXXX";
        if (mkdtemp(folder) != nullptr) path = std::string(folder) + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fputs("bytes", f);
            std::fclose(f);
        }
    }
    // The folder's name is the path up to the last slash. It is removed second, when it is empty.
    ~ExistingFile() {
        std::remove(path.c_str());
        std::remove(path.substr(0, path.rfind('/')).c_str());
    }
};

std::string LinkedPath(MovieRecord *movie, CastMember *m) {
    FileSpec spec{};
    if (!GetMemberLinkedFile(movie, m, &spec, 0)) return "<none>";
    return spec.path;
}

// A file that is not found is no error: the answer is the same as for a found one, and only the
// call to the target tells them apart. An empty name or a missing stream is an error.
TEST_F(MemberMedia, LocatingAStreamsFileHandsItToTheTargetOnlyWhenFound) {
    ExistingFile file("found.bmp");
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 1};
    void *linked = MediaAccessFor(ref, SNV_IID_MEMBER_LINKED_FILE);
    ASSERT_NE(linked, nullptr);
    const auto *l = Of<SnvMemberLinkedFileMethods>(linked);
    PathTargetTable table{};
    table.open = TargetOpen;
    struct Row {
        std::string name;
        SnvResult result;
        int32_t calls;
    } rows[] = {
        {file.path, SNV_OK, 1},
        {"/tmp/snv-no-such-folder/snv-no-such-file-4b1e.bmp", SNV_OK, 0},
        {"", SNV_E_BAD_ARGUMENT, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NamedStream stream{&kNamedStreamTable, row.name};
        // A new target for each row, so its count starts at 0.
        PathTarget target;
        target.methods = &table;
        EXPECT_EQ(l->locate(linked, &stream, 0, &target), row.result);
        EXPECT_EQ(target.calls, row.calls);
        if (row.calls == 1) {
            EXPECT_EQ(target.path, row.name);
            EXPECT_EQ(target.kind, -1);
        }
    }
    PathTarget target;
    target.methods = &table;
    EXPECT_EQ(l->locate(linked, nullptr, 0, &target), SNV_E_BAD_ARGUMENT) << "no stream";
    Release(linked);
}

// Gives the member a new file both while it is linked and while it is not. The path must be stored
// either way, and the member must not end up linked if it was not before.
TEST_F(MemberMedia, RelinkingFromAStreamNamesTheNewFile) {
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 1};
    void *linked = MediaAccessFor(ref, SNV_IID_MEMBER_LINKED_FILE);
    ASSERT_NE(linked, nullptr);
    const auto *l = Of<SnvMemberLinkedFileMethods>(linked);
    for (bool wasLinked : {false, true}) {
        SCOPED_TRACE(wasLinked ? "linked" : "not linked");
        CastMember *m = Member(1);
        if (wasLinked) m->attrFlags |= kAttrLinked;
        // Set on purpose, so the test can see that a new link clears it.
        m->flags |= kMemberLinkMissing;
        const std::string path = wasLinked ? "/media/linked/moon.bmp" : "/media/embedded/star.bmp";
        NamedStream stream{&kNamedStreamTable, path};
        ASSERT_EQ(l->relink(linked, &stream), SNV_OK);
        // Fetched again, as the change may have touched the member.
        m = Member(1);
        EXPECT_EQ(IsMemberLinked(m) != 0, wasLinked) << "the linked bit is held only for the change";
        m->attrFlags |= kAttrLinked; // to read the stored file
        EXPECT_EQ(LinkedPath(movie->record, m), path);
        // Takes back the bit that was set just to read the path.
        if (!wasLinked) m->attrFlags &= ~kAttrLinked;
        EXPECT_FALSE(m->flags & kMemberLinkMissing);
    }
    NamedStream unnamed{&kNamedStreamTable, ""};
    EXPECT_EQ(l->relink(linked, &unnamed), SNV_E_BAD_ARGUMENT);
    Release(linked);
    const ZemMemberRef gone{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 30};
    linked = MediaAccessFor(gone, SNV_IID_MEMBER_LINKED_FILE);
    NamedStream stream{&kNamedStreamTable, "/media/x.bmp"};
    EXPECT_EQ(Of<SnvMemberLinkedFileMethods>(linked)->relink(linked, &stream), SNV_E_BAD_ARGUMENT) << "no member";
    Release(linked);
}

// What the field handler is sent as an import while a reload runs.
struct ImportSeen {
    // The handler that was installed before; it gets every message that is not an import.
    MemberProc previous = nullptr;
    int32_t calls = 0, answer = 1;
    std::string path;
    // Starts as true, so a false can only come from a message that arrived.
    bool linkedDuring = true;
} g_import;
// Stands in for the field's handler. An import is noted and answered from the table, without
// reading the file; its third argument points to the file. The state is global because a handler
// gets nothing but the message.
int32_t RecordImport(MemberMessage *m) {
    if (m->op != kMemberOpImport) return g_import.previous(m);
    ++g_import.calls;
    const auto *spec = reinterpret_cast<const FileSpec *>(m->arg[2]);
    g_import.path = spec != nullptr ? spec->path : "<none>";
    g_import.linkedDuring = IsMemberLinked(m->member) != 0;
    return g_import.answer;
}

TEST_F(MemberMedia, ReloadingALinkedMemberImportsItsFileAgain) {
    ExistingFile file("words.txt");
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 2};
    void *linked = MediaAccessFor(ref, SNV_IID_MEMBER_LINKED_FILE);
    ASSERT_NE(linked, nullptr);
    const auto *l = Of<SnvMemberLinkedFileMethods>(linked);
    g_import = ImportSeen{};
    // The handler is set for a member type and not for one member, so the old one has to be put
    // back at the end or later tests would get this one.
    g_import.previous = InstallMemberProc(kMemberTypeField, RecordImport);
    // A flag other than 0, or a member that is not linked, succeeds without an import. A missing
    // file fails before the handler is asked, so no import is counted, while a failed import
    // counts one.
    struct Row {
        const char *name;
        int32_t flag;
        bool linked;
        std::string file;
        int32_t answer;
        SnvResult result;
        int32_t imports;
    } rows[] = {
        {"a flag other than 0", 1, true, file.path, 1, SNV_OK, 0},
        {"not linked", 0, false, file.path, 1, SNV_OK, 0},
        {"its file missing", 0, true, "/tmp/snv-no-such-folder/gone.txt", 1, SNV_E_BAD_ARGUMENT, 0},
        {"its file there", 0, true, file.path, 1, SNV_OK, 1},
        {"the import fails", 0, true, file.path, 0, SNV_E_BAD_ARGUMENT, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CastMember *m = Member(2);
        // Each row starts linked so that the path can be stored, and the row that is not linked
        // loses the bit again after that.
        m->attrFlags |= kAttrLinked;
        FileSpec spec{};
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, row.file.c_str()));
        ASSERT_EQ(SetMemberLinkedFile(m, &spec), 1);
        if (!row.linked) m->attrFlags &= ~kAttrLinked;
        g_import.calls = 0;
        g_import.answer = row.answer;
        g_import.linkedDuring = true;
        EXPECT_EQ(l->reload(linked, row.flag), row.result);
        EXPECT_EQ(g_import.calls, row.imports);
        if (row.imports == 1) {
            EXPECT_EQ(g_import.path, row.file);
            // The link is off while the import runs and back on afterwards, also when the import
            // fails. Without the second half, a failed reload would leave the member unlinked.
            EXPECT_FALSE(g_import.linkedDuring) << "imported as an unlinked member";
        }
        EXPECT_EQ(IsMemberLinked(Member(2)) != 0, row.linked) << "linked again afterwards";
    }
    InstallMemberProc(kMemberTypeField, g_import.previous);
    Release(linked);
}

// The value passed is a yes or no: 7 sets the one bit and is not stored itself. The flags noted
// before the call show that no other bit changes.
TEST_F(MemberMedia, TheKindFlagIsSetAndCleared) {
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 1};
    void *linked = MediaAccessFor(ref, SNV_IID_MEMBER_LINKED_FILE);
    ASSERT_NE(linked, nullptr);
    const auto *l = Of<SnvMemberLinkedFileMethods>(linked);
    const uint32_t others = Member(1)->flags;
    ASSERT_EQ(l->setKindFlag(linked, 7), SNV_OK);
    EXPECT_EQ(Member(1)->flags, others | kMemberAnnexKindFlag);
    ASSERT_EQ(l->setKindFlag(linked, 0), SNV_OK);
    EXPECT_EQ(Member(1)->flags, others & ~kMemberAnnexKindFlag);
    Release(linked);
    const ZemMemberRef gone{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1, 30};
    linked = MediaAccessFor(gone, SNV_IID_MEMBER_LINKED_FILE);
    EXPECT_EQ(Of<SnvMemberLinkedFileMethods>(linked)->setKindFlag(linked, 1), SNV_E_BAD_ARGUMENT);
    Release(linked);
}

// ---- notifying the member's sprites -----------------------------------------------------------

struct FakeActor {
    // The first word again, through which notify is found.
    const SnvSpriteActorMethods *methods;
    int told;
    intptr_t a, b;
};
// Notes the call and its two arguments. The answer 0x1234 is an odd number on purpose, so it can
// be recognised when NotifyMemberSprites hands it back.
SnvResult ActorNotify(void *self, intptr_t a, intptr_t b) {
    auto *actor = static_cast<FakeActor *>(self);
    ++actor->told;
    actor->a = a;
    actor->b = b;
    return 0x1234;
}
SnvSpriteActorMethods ActorTable() {
    SnvSpriteActorMethods t{};
    t.notify = ActorNotify;
    return t;
}

// Builds two score players by hand, one inside the other. The members are plain locals that are
// not in the cast, so they can be matched only by the reference each one carries.
TEST_F(MemberMedia, NotifyReachesTheMembersSpritesAlsoInsideAFilmLoop) {
    CastMember annex{};
    annex.type = kMemberTypeAnnex;
    annex.ref = Ref(3);
    CastMember other = annex;
    other.ref = Ref(4);
    CastMember loop{};
    loop.type = kMemberTypeFilmLoop;
    loop.ref = Ref(5);
    const SnvSpriteActorMethods table = ActorTable();
    FakeActor top{&table, 0, 0, 0}, inner{&table, 0, 0, 0}, stranger{&table, 0, 0, 0};

    ScorePlayer child{};
    SpriteChannel childChannels[2]{};
    child.channels = childChannels;
    child.channelRecords = 2;
    child.firstChannel = 0;
    child.lastChannel = 1;
    // Channel 0 stays empty, without a member, and the search has to get past it.
    childChannels[1].member = &annex;
    childChannels[1].drawKind = kDrawKindAnnex;
    // What the first word of this area points to depends on the draw kind: the actor for an Annex,
    // the inner score player for a film loop.
    childChannels[1].kindArea[0] = reinterpret_cast<SnvWord>(&inner);

    ScorePlayer parent{};
    SpriteChannel channels[4]{};
    parent.channels = channels;
    parent.channelRecords = 4;
    parent.firstChannel = 0;
    parent.lastChannel = 3;
    channels[0].member = &annex;
    channels[0].drawKind = kDrawKindAnnex;
    channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&top);
    // Another Annex member in the same score. It must hear nothing, so being an Annex is not
    // enough.
    channels[1].member = &other;
    channels[1].drawKind = kDrawKindAnnex;
    channels[1].kindArea[0] = reinterpret_cast<SnvWord>(&stranger);
    channels[2].member = &loop;
    channels[2].drawKind = kDrawKindFilmLoop;
    channels[2].kindArea[0] = reinterpret_cast<SnvWord>(&child);
    // Shows the right member but has no actor, so it must be passed over because of its draw kind.
    channels[3].member = &annex;
    channels[3].drawKind = 0; // a channel not in use

    // An absolute reference: library number and member 3 together name the same member as Ref(3).
    const ZemMemberRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 1, static_cast<uint32_t>(castLib), 3};
    EXPECT_EQ(NotifyMemberSprites(&parent, &ref, 7, 8), 0x1234u);
    EXPECT_EQ(top.told, 1);
    EXPECT_EQ(inner.told, 1) << "inside the film loop";
    EXPECT_EQ(stranger.told, 0);
    EXPECT_EQ(inner.a, 7);
    EXPECT_EQ(inner.b, 8);
    // No channel shows member 9. That is a success, and the count of the first actor stays at 1.
    const ZemMemberRef nobody{0, reinterpret_cast<uintptr_t>(movie->session), 1, static_cast<uint32_t>(castLib), 9};
    EXPECT_EQ(NotifyMemberSprites(&parent, &nobody, 1, 2), SNV_OK) << "no sprite: nothing told";
    EXPECT_EQ(top.told, 1);
}

} // namespace
