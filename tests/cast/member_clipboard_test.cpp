// Members through the clipboard: copy and paste give an equal member for
// every type, linked members travel without their media, text becomes a
// field, the host's data travels through its callbacks, and damaged
// clipboard records are refused without touching the slot.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/field_member.h"
#include "cast/media_format.h"
#include "cast/member_clipboard.h"
#include "cast/member_stream.h"
#include "cast/picture_data.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "score/frame_buffer.h"
#include "zem/services/media_formats.h"

#include "member_world.h"
#include "platform/clipboard.h"
#include "platform/clipboard_sound.h"
#include "platform/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Looks an export up by ordinal and casts it to the function type the caller names. Callers pass
// the decltype of the declared API function, so their arguments are checked at compile time, but
// nothing checks that ordinal and declaration belong together: both have to be changed in step.
template <typename F> F Export(int32_t ordinal) { return reinterpret_cast<F>(SnvProcByOrdinal(ordinal)); }

// Goes through the exported entry rather than an inner function, so the whole path a host would
// take is tested. The tests read 1 as success and 0 as failure, here and in Paste.
int32_t Copy(MemberWorld &w, int32_t member) {
    return Export<decltype(&ApiCopyMemberToClipboard)>(332)(&w.movie, nullptr, w.Ref(member));
}
int32_t Paste(MemberWorld &w, int32_t member) {
    return Export<decltype(&ApiPasteClipboardMembers)>(333)(&w.movie, nullptr, w.Ref(member));
}
int32_t Equal(MemberWorld &w, int32_t a, int32_t b) {
    return Export<decltype(&ApiMembersEqual)>(209)(&w.movie, w.Ref(a), w.Ref(b), 0);
}

// Reads one format and closes the clipboard again, so it is not left open between the steps of a
// test. An absent format gives empty bytes, which is how the tests ask whether a copy put that
// format; a format present with no bytes would look the same.
Bytes Clip(uint32_t format) {
    Bytes out;
    EXPECT_TRUE(KvlClipboardOpen());
    if (!KvlClipboardGet(format, &out)) out.clear();
    KvlClipboardClose();
    return out;
}
// Adds a format beside those already there, so a test can build a clipboard from several calls and
// must reset it first when it wants only its own. A failed ASSERT leaves this helper, not the test
// that called it.
void PutClip(uint32_t format, const Bytes &bytes) {
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardPut(format, bytes.data(), bytes.size()));
    KvlClipboardClose();
}

std::string Name(CastMember *m) {
    char buffer[256];
    GetMemberName(m, buffer, sizeof buffer);
    return buffer;
}

// Types whose handlers keep media of their own do not take generic media.
bool WithGenericMedia(int32_t type) {
    // (A shape has no media at all.)
    return type != kMemberTypeSound && type != kMemberTypeRichText && type != kMemberTypeTransition &&
           type != kMemberTypeVideo && type != kMemberTypeShape;
}

// A member of the type with a name, a comment and generic media.
void MakeMember(MemberWorld &w, int32_t number, int32_t type) {
    // The caller carries on if one of these ASSERTs fails, since they return only from this
    // helper.
    ASSERT_EQ(w.Create(number, type), 1);
    CastMember *m = w.Member(number);
    ASSERT_EQ(SetMemberName(m, ("member of type " + std::to_string(type)).c_str(), nullptr), 1);
    ASSERT_EQ(SetMemberAttr(m, kAttrComments, "a comment", 9), 1);
    // Loaded, hilite and purge list 2 are written straight into the member so that the round-trip
    // test can look for exactly these values on the pasted one. They are set before the early
    // return below, so types without generic media have them too.
    m->flags |= kMemberLoaded | kMemberHilite;
    m->purgeList = 2;
    if (!WithGenericMedia(type)) return;
    const char media[] = "generic media bytes";
    // The size counts the terminating zero: 19 characters and the zero make 20 bytes. The handle
    // stays with the member and is not disposed here.
    m->media = KvlNewHandle(sizeof media);
    std::memcpy(KvlHandleData(m->media), media, sizeof media);
}

// The clipboard belongs to the process and outlives each test's world. Resetting it on both sides
// keeps one test's formats from being pasted by the next, even when a test ends early on a failed
// ASSERT.
struct ClipboardTest : ::testing::Test {
    void SetUp() override { KvlClipboardReset(); }
    void TearDown() override { KvlClipboardReset(); }
};

// The exports answer only for a player that has a score to play.
struct ClipWorld : MemberWorld {
    // The base class is built before this body runs, so the session and score handed over already
    // exist. In the same way the destructor releases the frames before the base class takes the
    // score apart.
    ClipWorld() { score.frames = CreateScoreFrameBuffer(&es, 30, &score); }
    ~ClipWorld() { ReleaseScoreFrameBuffer(score.frames); }
};

// Joins the clipboard reset to the type parameter, so every type starts with an empty clipboard.
class EveryType : public ClipboardTest, public ::testing::WithParamInterface<int32_t> {};

// Member 1 is copied and pasted into slot 5, then compared through the exported equality. Type,
// name, flags and purge list are also checked one by one, so the test does not depend on whether
// the equality looks at them.
TEST_P(EveryType, CopyThenPasteGivesAnEqualMember) {
    ClipWorld w;
    const int32_t type = GetParam();
    MakeMember(w, 1, type);
    ASSERT_EQ(Copy(w, 1), 1);
    EXPECT_FALSE(Clip(kClipMemberRecord).empty());
    EXPECT_FALSE(Clip(kClipMemberStream).empty()) << "an unlinked member's media travel as a member stream";
    ASSERT_EQ(Paste(w, 5), 1);
    CastMember *pasted = w.Member(5);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->type, type);
    EXPECT_EQ(Name(pasted), Name(w.Member(1)));
    EXPECT_EQ(Equal(w, 1, 5), 1);
    EXPECT_TRUE(pasted->flags & kMemberHilite);
    EXPECT_TRUE(pasted->flags & kMemberLoaded);
    EXPECT_EQ(pasted->purgeList, 2);
    // A second paste from the same clipboard gives a second equal member.
    ASSERT_EQ(Paste(w, 6), 1);
    EXPECT_EQ(Equal(w, 5, 6), 1);
}

// Script and video are not in this list because they have tests of their own below: a script is
// checked by its text, a video as a linked member without a stream.
INSTANTIATE_TEST_SUITE_P(Types, EveryType,
                         ::testing::Values(kMemberTypeBitmap, kMemberTypePalette, kMemberTypePicture, kMemberTypeSound,
                                           kMemberTypeShape, kMemberTypeRichText, kMemberTypeOle, kMemberTypeTransition,
                                           kMemberTypeButton, kMemberTypeField),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, so each is the word and the type's number,
                             // for example "type5" for a parameter of 5.
                             return "type" + std::to_string(info.param);
                         });

TEST_F(ClipboardTest, AScriptTravelsWithItsText) {
    ClipWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeScript), 1);
    const char text[] = "on mouseUp\r  beep\rend";
    // The terminating zero is left out, so 21 bytes are stored. The comparison after the paste
    // uses the returned length, so a text that came back with an extra zero or cut short would not
    // be equal.
    ASSERT_EQ(SetMemberAttr(w.Member(1), kAttrText, text, sizeof text - 1), 1);
    ASSERT_EQ(Copy(w, 1), 1);
    ASSERT_EQ(Paste(w, 2), 1);
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(w.Member(2), kAttrText, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), n), text);
    EXPECT_EQ(w.Member(2)->type, kMemberTypeScript);
}

// A copied field also puts its text and style runs on the clipboard, for
// whatever takes plain or styled text, beside the member's own formats.
TEST_F(ClipboardTest, AFieldAddsItsTextAndStylesBesideTheMember) {
    ClipWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeField), 1);
    ASSERT_EQ(SetFieldMemberText(&w.score, w.Member(1), "hi there", 8), 1);
    ASSERT_EQ(Copy(w, 1), 1);
    EXPECT_FALSE(Clip(kClipMemberRecord).empty()) << "the type's formats do not empty the clipboard";
    EXPECT_FALSE(Clip(kClipMemberStream).empty());
    const Bytes text = Clip(kKvlClipText);
    EXPECT_EQ(std::string(text.begin(), text.end()), "hi there");
    const Bytes styles = Clip(kKvlClipStyles);
    // The style data is a two-byte count followed by 20 bytes for each run, so one run gives 22
    // bytes. The count has its high byte first: the bytes 0 and 1 read as 0 << 8 | 1, which is 1.
    ASSERT_EQ(styles.size(), 2u + 20) << "one run";
    EXPECT_EQ(styles[0] << 8 | styles[1], 1);
}

TEST_F(ClipboardTest, ALinkedMemberTravelsWithoutAMemberStream) {
    ClipWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeVideo), 1);
    CastMember *m = w.Member(1);
    const char folder[] = "/nowhere", file[] = "clip.mov";
    ASSERT_EQ(SetMemberAttr(m, kAttrLinkFolder, folder, sizeof folder - 1), 1);
    ASSERT_EQ(SetMemberAttr(m, kAttrLinkName, file, sizeof file - 1), 1);
    // The two attributes only name the file; this flag and the link kind are set by hand to make
    // the member a linked one. The folder does not exist, yet the paste has to succeed, so it must
    // not depend on reading the file.
    m->attrFlags |= kAttrLinked;
    m->linkKind = 1;
    ASSERT_EQ(Copy(w, 1), 1);
    EXPECT_FALSE(Clip(kClipMemberRecord).empty());
    EXPECT_TRUE(Clip(kClipMemberStream).empty());
    ASSERT_EQ(Paste(w, 3), 1);
    CastMember *pasted = w.Member(3);
    EXPECT_TRUE(pasted->attrFlags & kAttrLinked);
    EXPECT_EQ(pasted->linkKind, 1);
    EXPECT_FALSE(pasted->flags & kMemberLoaded) << "a linked member loads from its file";
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(pasted, kAttrLinkName, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), n), file);
}

// The thumbnail travels with a copied member: in its member stream, and
// beside its record for a member pasted from the record alone (a linked
// one). A member without one puts none and pastes without one.
TEST_F(ClipboardTest, AThumbnailTravelsWithTheMember) {
    // The rows cover both ways a thumbnail can travel and its absence: the unlinked bitmap has a
    // member stream, the linked video has only its record and the picture beside it, and the last
    // row has nothing to carry.
    struct Row {
        const char *name;
        int32_t type;
        bool linked;
        bool thumbnail;
    } rows[] = {
        {"bitmap", kMemberTypeBitmap, false, true},
        {"linked video", kMemberTypeVideo, true, true},
        {"bitmap without one", kMemberTypeBitmap, false, false},
    };
    // The length is given because the picture starts with a zero byte: built from the bare
    // literal, the string would end there and be empty. The zero also shows that the thumbnail is
    // carried by its size and not as text.
    const std::string picture("\0\x11thumb", 7);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture resets once for the whole test, so each row has to clear the previous row's
        // formats itself.
        KvlClipboardReset();
        ClipWorld w;
        MakeMember(w, 1, row.type);
        CastMember *m = w.Member(1);
        if (row.linked) {
            const char folder[] = "/nowhere", file[] = "clip.mov";
            ASSERT_EQ(SetMemberAttr(m, kAttrLinkFolder, folder, sizeof folder - 1), 1);
            ASSERT_EQ(SetMemberAttr(m, kAttrLinkName, file, sizeof file - 1), 1);
            m->attrFlags |= kAttrLinked;
            m->linkKind = 1;
        }
        if (row.thumbnail) {
            KvlHandle h = KvlNewHandle(picture.size());
            std::memcpy(KvlHandleData(h), picture.data(), picture.size());
            ASSERT_EQ(SetMemberThumbnail(m, h), 1);
            // The test disposes its handle before copying, and the thumbnail is still expected
            // afterwards, so the member may not rely on this handle.
            KvlDisposeHandle(h);
        }
        ASSERT_EQ(Copy(w, 1), 1);
        const Bytes beside = Clip(kClipMemberThumbnail);
        // In the row without a thumbnail the format is absent, which Clip turns into empty bytes
        // and so into an empty string.
        EXPECT_EQ(std::string(beside.begin(), beside.end()), row.thumbnail ? picture : std::string());
        ASSERT_EQ(Paste(w, 4), 1);
        CastMember *pasted = w.Member(4);
        ASSERT_NE(pasted, nullptr);
        EXPECT_EQ((pasted->attrFlags & kAttrThumbnail) != 0, row.thumbnail);
        KvlHandle got = CopyMemberThumbnail(pasted);
        EXPECT_EQ(got != nullptr ? std::string(static_cast<const char *>(KvlHandleData(got)), KvlGetHandleSize(got))
                                 : std::string("<none>"),
                  row.thumbnail ? picture : std::string("<none>"));
        KvlDisposeHandle(got);
    }
}

// A member stream carries the thumbnail by itself: pasted without the
// picture beside the record, an unlinked member still has it.
TEST_F(ClipboardTest, TheMemberStreamAloneCarriesTheThumbnail) {
    ClipWorld w;
    MakeMember(w, 1, kMemberTypeBitmap);
    KvlHandle h = KvlNewHandle(5);
    std::memcpy(KvlHandleData(h), "thumb", 5);
    ASSERT_EQ(SetMemberThumbnail(w.Member(1), h), 1);
    KvlDisposeHandle(h);
    ASSERT_EQ(Copy(w, 1), 1);
    // Both formats are saved before the reset and are the only ones put back. That removes the
    // separate thumbnail format, so the picture found on the pasted member can only have come from
    // the stream.
    const Bytes record = Clip(kClipMemberRecord), stream = Clip(kClipMemberStream);
    KvlClipboardReset();
    PutClip(kClipMemberRecord, record);
    PutClip(kClipMemberStream, stream);
    ASSERT_EQ(Paste(w, 2), 1);
    KvlHandle got = CopyMemberThumbnail(w.Member(2));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(KvlHandleData(got)), KvlGetHandleSize(got)), "thumb");
    KvlDisposeHandle(got);
}

TEST_F(ClipboardTest, PlainTextBecomesAField) {
    ClipWorld w;
    const std::string text = "pasted words";
    PutClip(kKvlClipText, Bytes(text.begin(), text.end()));
    ASSERT_EQ(Paste(w, 4), 1);
    ASSERT_NE(w.Member(4), nullptr);
    EXPECT_EQ(w.Member(4)->type, kMemberTypeField);
    // Into a slot that holds a member: the field takes its place.
    ASSERT_EQ(w.Create(5, kOpaqueTestType), 1);
    ASSERT_EQ(Paste(w, 5), 1);
    EXPECT_EQ(w.Member(5)->type, kMemberTypeField);
}

// A plain sound of 100 frames of 8-bit mono at 11025 per second, with its format code.
constexpr uint32_t kPlainFormat = 2;
// The header words must agree with each other and with the samples: 100 frames of 1 byte end at
// byte 100 and frame 100. Sample i holds i * 7 in 8 bits, so sample 3 is 21 and sample 37 wraps
// from 259 to 3. The packed block stands by itself, so the samples are disposed before it is
// returned.
Bytes PlainSound() {
    KvlSoundHeader h{};
    h.word[kSndWordFrames] = 100;
    h.word[kSndWordRate] = 11025;
    h.word[kSndWordSampleBits] = 8;
    h.word[kSndWordChannels] = 1;
    h.word[kSndWordFrameBytes] = 1;
    h.word[kSndWordEnd] = 100;
    h.word[kSndWordEndFrame] = 100;
    KvlHandle samples = KvlNewHandle(100);
    for (int i = 0; i < 100; ++i) static_cast<uint8_t *>(KvlHandleData(samples))[i] = static_cast<uint8_t>(i * 7);
    Bytes block;
    EXPECT_TRUE(KvlSoundPack(kPlainFormat, &h, nullptr, samples, &block));
    KvlDisposeHandle(samples);
    return block;
}

// A plain picture: a 6 x 4 image of 32 bits.
Bytes PlainPicture() {
    KvlImage *image = KvlImageNew(6, 4, 32);
    auto *px = static_cast<uint8_t *>(KvlHandleData(image->pixels));
    // The loop runs over the handle's real size, so any bytes between rows are filled as well.
    // Values wrap at 256: byte 19 is 247 and byte 20 is 260 - 256 = 4.
    for (size_t i = 0; i < KvlGetHandleSize(image->pixels); ++i) px[i] = static_cast<uint8_t>(i * 13);
    Bytes bytes;
    // Zero means success here, unlike the member calls, which answer 1.
    EXPECT_EQ(WritePictureData(image, nullptr, &bytes), 0);
    KvlImageDispose(image);
    return bytes;
}

TEST_F(ClipboardTest, APlainSoundBecomesASoundMember) {
    ASSERT_EQ(RegisterMediaFormatService(), 0u);
    ClipWorld w;
    PutClip(kKvlClipSound, PlainSound());
    PutClip(kKvlClipPicture, PlainPicture()); // the sound comes first
    // The slot holds a shape first, so the paste must also replace a member of another type.
    ASSERT_EQ(w.Create(4, kMemberTypeShape), 1);
    ASSERT_EQ(Paste(w, 4), 1);
    CastMember *m = w.Member(4);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->type, kMemberTypeSound);
    const SoundMedia *media = SoundMediaOf(m);
    const KvlSoundHeader *h = SoundMediaHeader(*media);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->word[kSndWordRate], 11025u);
    EXPECT_EQ(h->word[kSndWordFrames], 100u);
    ASSERT_EQ(KvlGetHandleSize(media->samples), 100u);
    // Sample 3 was made as 3 * 7, so 21 shows that the samples themselves arrived, not just a
    // header with the right numbers.
    EXPECT_EQ(static_cast<const uint8_t *>(KvlHandleData(media->samples))[3], 21);
    EXPECT_EQ(MemberMediaFormatCode(m), kPlainFormat);
    // The pasted sound copies as a member again: record, the type's own sound and the stream.
    ASSERT_EQ(Copy(w, 4), 1);
    EXPECT_FALSE(Clip(kKvlClipSound).empty());
    EXPECT_FALSE(Clip(kClipMemberStream).empty());
}

// The first paste makes a sound member, whose copy then supplies a genuine record. Only that
// record and the plain sound are put back, so the samples of the second member have no other
// source, and equality with the first shows that the two were joined.
TEST_F(ClipboardTest, ASoundRecordWithoutItsStreamTakesTheClipboardSound) {
    ClipWorld w;
    PutClip(kKvlClipSound, PlainSound());
    ASSERT_EQ(Paste(w, 1), 1);
    ASSERT_EQ(Copy(w, 1), 1);
    const Bytes record = Clip(kClipMemberRecord), sound = Clip(kKvlClipSound);
    ASSERT_FALSE(record.empty());
    ASSERT_FALSE(sound.empty());
    KvlClipboardReset();
    PutClip(kClipMemberRecord, record);
    PutClip(kKvlClipSound, sound);
    ASSERT_EQ(Paste(w, 5), 1);
    EXPECT_EQ(w.Member(5)->type, kMemberTypeSound);
    EXPECT_EQ(Equal(w, 1, 5), 1);
}

TEST_F(ClipboardTest, APlainPictureBecomesABitmap) {
    ClipWorld w;
    PutClip(kKvlClipPicture, PlainPicture());
    PutClip(kKvlClipText, Bytes{'t'}); // the picture comes first
    ASSERT_EQ(Paste(w, 3), 1);
    CastMember *m = w.Member(3);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->type, kMemberTypeBitmap);
    const BitmapTypeData *d = BitmapDataOf(m);
    // The size is checked twice, in the bitmap's own rectangle and in the image below, because the
    // two are held separately and a paste could set one without the other.
    EXPECT_EQ(d->right - d->left, 6);
    EXPECT_EQ(d->bottom - d->top, 4);
    EXPECT_TRUE(m->flags & kMemberLoaded);
    KvlImage *image = BitmapMemberImage(&w.score, m);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 6);
    EXPECT_EQ(image->height, 4);
}

TEST_F(ClipboardTest, DamagedPlainDataCountsAsAbsent) {
    struct Row {
        const char *name;
        bool sound, picture, text;
        int32_t type; // of the member made, 0 none
    };
    const Row rows[] = {
        {"damaged sound, then text", true, false, true, kMemberTypeField},
        {"damaged sound and picture", true, true, false, 0},
        {"damaged picture, then text", false, true, true, kMemberTypeField},
    };
    for (const Row &r : rows) {
        KvlClipboardReset();
        ClipWorld w;
        Bytes sound = PlainSound(), picture = PlainPicture();
        // Cutting each block in half keeps a valid beginning and loses the end, so the reader has
        // to notice the missing bytes. The expected type then comes from the next usable format:
        // sound, then picture, then text.
        sound.resize(sound.size() / 2);
        picture.resize(picture.size() / 2);
        if (r.sound) PutClip(kKvlClipSound, sound);
        if (r.picture) PutClip(kKvlClipPicture, picture);
        if (r.text) PutClip(kKvlClipText, Bytes{'a', 'b'});
        // A row with type 0 has no usable format left: the paste must answer 0 and the slot must
        // stay empty. A null member is read as type 0 below, so one comparison serves both
        // outcomes.
        EXPECT_EQ(Paste(w, 2), r.type != 0 ? 1 : 0) << r.name;
        CastMember *m = w.Member(2);
        EXPECT_EQ(m != nullptr ? m->type : 0, r.type) << r.name;
        EXPECT_FALSE(KvlClipboardIsOpen()) << r.name;
    }
}

TEST_F(ClipboardTest, AnEmptyClipboardPastesNothing) {
    ClipWorld w;
    EXPECT_EQ(Paste(w, 4), 0);
    EXPECT_EQ(w.Member(4), nullptr);
    // The paste opened the clipboard to look, so the way out with nothing found has to close it
    // too.
    EXPECT_FALSE(KvlClipboardIsOpen());
}

TEST_F(ClipboardTest, AClipboardThatWillNotOpenFailsBothWays) {
    ClipWorld w;
    MakeMember(w, 1, kMemberTypeBitmap);
    // The switch belongs to the shared clipboard and not to this world, so it is turned off again
    // below before anything else uses the clipboard.
    KvlClipboardFailOpens(true);
    EXPECT_EQ(Copy(w, 1), 0);
    EXPECT_EQ(Paste(w, 2), 0);
    KvlClipboardFailOpens(false);
    EXPECT_EQ(w.Member(2), nullptr);
    EXPECT_EQ(w.Member(1)->useCount, 0u) << "the copy's use is dropped";
}

TEST_F(ClipboardTest, CopyingAnEmptySlotFails) {
    ClipWorld w;
    EXPECT_EQ(Copy(w, 9), 0);
    EXPECT_TRUE(Clip(kClipMemberRecord).empty());
}

// ---- the host's data ---------------------------------------------------------------------

struct HostData {
    // The callbacks are plain functions without an object to work on, so they reach the test's
    // answers through the static pointer. It must be set before the first copy and cleared before
    // the local object goes away. The value -2 is reserved for the real length because -1 is
    // itself an answer under test.
    std::string written = "host bytes";
    std::string read;
    int32_t sizeAnswer = -2; // -2: the length of `written`
    int32_t writeAnswer = 1;
    static HostData *current;
};
HostData *HostData::current = nullptr;

int32_t HostSize(uint32_t, intptr_t, intptr_t *) {
    HostData *h = HostData::current;
    return h->sizeAnswer == -2 ? static_cast<int32_t>(h->written.size()) : h->sizeAnswer;
}
// The size asked for must not exceed the length of the written string, since the copy reads that
// many bytes from it. The bytes are written even when the answer is 0, so a failed copy is due to
// the answer alone.
int32_t HostWrite(uint32_t, uint8_t *buffer, intptr_t, int32_t size, intptr_t *) {
    std::memcpy(buffer, HostData::current->written.data(), static_cast<size_t>(size));
    return HostData::current->writeAnswer;
}
// Takes its own copy of the bytes, so the test can compare them after the paste has returned.
intptr_t HostRead(const uint8_t *bytes, int32_t size) {
    HostData::current->read.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
    return 0;
}

TEST_F(ClipboardTest, TheHostsDataTravelsThroughItsCallbacks) {
    ClipWorld w;
    HostData host;
    HostData::current = &host;
    // The host record stores callbacks as plain words, hence the casts. All three are in place
    // before the copy: size and write serve the copy, read serves the paste.
    HostRecordOf(&w.player)->word[HR_HOST_DATA_SIZE] = reinterpret_cast<SnvWord>(&HostSize);
    HostRecordOf(&w.player)->word[HR_HOST_DATA_WRITE] = reinterpret_cast<SnvWord>(&HostWrite);
    HostRecordOf(&w.player)->word[HR_HOST_DATA_READ] = reinterpret_cast<SnvWord>(&HostRead);
    MakeMember(w, 1, kOpaqueTestType);
    ASSERT_EQ(Copy(w, 1), 1);
    ASSERT_EQ(Paste(w, 2), 1);
    EXPECT_EQ(host.read, "host bytes");
    // A failing size or write fails the copy.
    host.sizeAnswer = -1;
    EXPECT_EQ(Copy(w, 1), 0);
    // The size works again here, so the next failure can only come from the write callback.
    host.sizeAnswer = -2;
    host.writeAnswer = 0;
    EXPECT_EQ(Copy(w, 1), 0);
    HostData::current = nullptr;
}

// ---- damaged records -----------------------------------------------------------------------

TEST_F(ClipboardTest, EveryCutOfARecordIsRefusedAndLeavesTheSlotAlone) {
    ClipWorld w;
    MakeMember(w, 1, kMemberTypeBitmap);
    // The slot holds a palette while the record describes a bitmap, so a refused paste that had
    // still touched the slot would show up as a changed type.
    MakeMember(w, 2, kMemberTypePalette);
    ASSERT_EQ(Copy(w, 1), 1);
    const Bytes record = Clip(kClipMemberRecord);
    ASSERT_GT(record.size(), 40u);
    ClipMemberRecord parsed{};
    ASSERT_TRUE(ParseClipMemberRecord(record.data(), record.size(), &parsed));
    EXPECT_EQ(parsed.type, static_cast<uint32_t>(kMemberTypeBitmap));
    EXPECT_EQ(parsed.castIndex, 1) << "the member came from the movie's first cast";
    // Every length from 0 to one byte short is tried, first on the parser and then through the
    // paste. Each field boundary is therefore hit, as well as every place inside a field.
    for (size_t cut = 0; cut < record.size(); ++cut) {
        Bytes shorter(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(ParseClipMemberRecord(shorter.data(), shorter.size(), &parsed)) << cut;
        KvlClipboardReset();
        PutClip(kClipMemberRecord, shorter);
        EXPECT_EQ(Paste(w, 2), 0) << cut;
        ASSERT_NE(w.Member(2), nullptr);
        EXPECT_EQ(w.Member(2)->type, kMemberTypePalette) << cut;
    }
    Bytes longer = record;
    // One byte too many is refused as well, so a record has to fill its length exactly.
    longer.push_back(0);
    EXPECT_FALSE(ParseClipMemberRecord(longer.data(), longer.size(), &parsed));
}

TEST_F(ClipboardTest, BadFieldsAreRefused) {
    ClipWorld w;
    MakeMember(w, 1, kOpaqueTestType);
    ASSERT_EQ(Copy(w, 1), 1);
    const Bytes record = Clip(kClipMemberRecord);
    ClipMemberRecord parsed{};
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    };
    // Each case changes one byte of a good record. The numbers are stored low byte first, so a
    // value written at offset 0 is the type itself, while byte 23 is the high byte of the length:
    // 0x7F there makes it at least 0x7F000000, far past the end.
    const Case cases[] = {
        {"type 0", 0, 0},         {"type 16", 0, 16},       {"purge list 4", 4, 4},
        {"loaded flag 2", 12, 2}, {"hilite flag 2", 16, 2}, {"type-record length past the end", 23, 0x7F},
    };
    for (const Case &c : cases) {
        Bytes bad = record;
        bad[c.at] = c.value;
        EXPECT_FALSE(ParseClipMemberRecord(bad.data(), bad.size(), &parsed)) << c.what;
    }
    // A cast index that is not one of the movie's casts.
    ASSERT_TRUE(ParseClipMemberRecord(record.data(), record.size(), &parsed));
    // The cast index comes straight after the attributes, whose place depends on the sizes before
    // them, so its offset is worked out from a parse. The good record is parsed again first
    // because parsed.attrs would otherwise point into a buffer the loop has already freed.
    size_t indexAt = static_cast<size_t>(parsed.attrs - record.data()) + parsed.attrsSize;
    Bytes other = record;
    other[indexAt] = 7;
    PutClip(kClipMemberRecord, other);
    // The parser sees only the bytes and cannot know how many casts a movie has, so this refusal
    // has to come from the paste.
    EXPECT_EQ(Paste(w, 3), 0);
    EXPECT_EQ(w.Member(3), nullptr);
}

TEST_F(ClipboardTest, ACastPathIsRefusedInASafePlayerWithoutTheSecurityCheck) {
    ClipWorld w;
    MakeMember(w, 1, kOpaqueTestType);
    ASSERT_EQ(Copy(w, 1), 1);
    Bytes record = Clip(kClipMemberRecord);
    ClipMemberRecord parsed{};
    ASSERT_TRUE(ParseClipMemberRecord(record.data(), record.size(), &parsed));
    size_t indexAt = static_cast<size_t>(parsed.attrs - record.data()) + parsed.attrsSize;
    // Index 0 and a path: the cast would be a file of its own.
    const std::string path = "/tmp/no-such-dir/other.cst";
    Bytes withPath(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(indexAt));
    // Builds the cast part anew: a two-byte index of 0, a length byte, the path and a closing
    // zero. The path has 26 characters, so the length byte is 26; a single byte limits a path to
    // 255.
    withPath.push_back(0);
    withPath.push_back(0);
    withPath.push_back(static_cast<uint8_t>(path.size()));
    withPath.insert(withPath.end(), path.begin(), path.end());
    withPath.push_back(0);
    // Skips the four bytes replaced: the old two-byte index, its zero path length and the closing
    // zero. The new record is thus longer by the 26 characters of the path and nothing else.
    withPath.insert(withPath.end(), record.begin() + static_cast<std::ptrdiff_t>(indexAt + 4), record.end());
    ASSERT_TRUE(ParseClipMemberRecord(withPath.data(), withPath.size(), &parsed));
    EXPECT_EQ(std::string(parsed.castPath), path);
    // The record has just been parsed successfully, so the outcome below is decided by the paste.
    // Only this word differs between the two attempts.
    w.ps.word[PS_SAFE_PLAYER] = 1;
    PutClip(kClipMemberRecord, withPath);
    EXPECT_EQ(Paste(w, 3), 0);
    EXPECT_EQ(w.Member(3), nullptr);
    w.ps.word[PS_SAFE_PLAYER] = 0;
    // Outside a safe player the file is looked for, and a missing one fails the paste.
    EXPECT_EQ(Paste(w, 3), 0);
    EXPECT_EQ(w.Member(3), nullptr);
}

} // namespace
