// Sound members on the clipboard and in export and import requests, with
// their media format code: a sound copied from one member and pasted into
// another (or exported and imported) arrives whole, with its format; a
// damaged or missing sound changes nothing; and the media-format name
// service that turns format names into codes and back.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "cast/media_format.h"
#include "cast/sound_member_store.h"
#include "zem/component/class_registry.h"
#include "zem/services/media_formats.h"

#include "member_world.h"
#include "platform/clipboard.h"
#include "platform/clipboard_sound.h"

namespace {

// Five pointer-sized words that a test passes by address as the first argument of an export or
// import. Export leaves a handle in data, and import takes one from there. The last two words are
// zero in every request made here.
struct MediaRequest {
    intptr_t kind, format, data, word4, word5;
};

// A member of three frames of 16-bit mono with two cue points, loaded.
void GiveSound(CastMember *member, uint32_t rate) {
    // The media is filled in by hand, without any load. A fatal check here returns from this
    // helper only, so the calling test would go on with a member that has no sound.
    SoundMedia *m = SoundMediaOf(member);
    ASSERT_NE(m, nullptr);
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, rate, 1, 16, 3);
    // The byte count has to match the header: 3 frames of one channel at 2 bytes a sample make 6
    // bytes.
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    m->samples = KvlSoundReadSamples(h, bytes, sizeof bytes);
    m->header = KvlNewHandle(sizeof h);
    std::memcpy(KvlHandleData(m->header), &h, sizeof h);
    m->size = sizeof bytes;
    m->cues = KvlCueListNew(2);
    KvlCueListSet(m->cues, 0, 1, "one", 3);
    KvlCueListSet(m->cues, 1, 2, "two", 3);
    member->flags |= kMemberLoaded;
}

// Sends one operation straight to the member's procedure and hands back its result, which the
// tests read as 1 for done and 0 for refused. Pointers travel as plain integers, so whatever they
// point to must live until the call returns.
int32_t Op(MemberWorld &w, int32_t member, int32_t op, intptr_t a0 = 0, intptr_t a1 = 0) {
    MemberMessage m = MakeMemberMessage(w.Member(member), &w.score, op);
    m.arg[0] = a0;
    m.arg[1] = a1;
    return CallMemberProc(&m);
}

// The buffer starts out unset, so the getter has to end the text even for a member whose name is
// empty. Otherwise building the string would run past what was written.
std::string FormatName(CastMember *member) {
    char name[64];
    GetMemberMediaFormatName(member, sizeof name, name);
    return name;
}

class SoundMemberOps : public ::testing::Test {
protected:
    // The tests turn format names into codes through this service, so it has to be registered
    // first. Clipboard contents are not tied to any MemberWorld and would carry over from one test
    // to the next, hence the reset on both sides.
    void SetUp() override {
        ASSERT_EQ(RegisterMediaFormatService(), 0u);
        KvlClipboardReset();
    }
    void TearDown() override { KvlClipboardReset(); }
};

TEST_F(SoundMemberOps, ASoundCopiedAndPastedArrivesWholeWithItsFormat) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    GiveSound(w.Member(1), 22050);
    ASSERT_EQ(SetMemberMediaFormatName(w.Member(1), "kZemCfFormat_WAVE"), 1);
    ASSERT_EQ(Op(w, 1, kMemberOpCopyToClipboard), 1);
    // The clipboard is opened only to look at it and is closed before the paste, which has to open
    // it for itself: when opens are made to fail, in the next test, pasting returns 0.
    ASSERT_TRUE(KvlClipboardOpen());
    EXPECT_TRUE(KvlClipboardHas(kKvlClipSound));
    KvlClipboardClose();

    ASSERT_EQ(Op(w, 2, kMemberOpPasteFromClipboard), 1);
    EXPECT_TRUE(SoundMediaEqual(*SoundMediaOf(w.Member(1)), *SoundMediaOf(w.Member(2))));
    EXPECT_EQ(KvlCueListCount(SoundMediaOf(w.Member(2))->cues), 2u);
    // The name was set on member 1 alone, so member 2 can have it only by way of the clipboard.
    EXPECT_EQ(FormatName(w.Member(2)), "kZemCfFormat_WAVE");
    EXPECT_NE(w.Member(2)->flags & kMemberLoaded, 0u);

    // Property 66 gives the format code with copies of the media.
    SnvMemberValue v{};
    ASSERT_EQ(Op(w, 2, kMemberOpGetProperty, kSoundPropMedia, reinterpret_cast<intptr_t>(&v)), 1);
    EXPECT_EQ(v.word[0], static_cast<SnvWord>(kMediaFormatWave));
    // Words 1 to 3 hold handles that now belong to the caller. Disposing of them leaves member 2's
    // own media alone.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NE(v.word[i], 0) << i;
        KvlDisposeHandle(reinterpret_cast<KvlHandle>(v.word[i]));
    }
}

TEST_F(SoundMemberOps, NothingToPasteOrNoClipboardChangesNothing) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    GiveSound(w.Member(1), 11025);
    GiveSound(w.Member(2), 44100);
    // A duplicate is kept rather than the handle itself, so the comparison at the end still works
    // if a paste wrote over the header in place or replaced it. The two members have different
    // rates, 11025 and 44100, so that their headers differ.
    KvlHandle before = KvlDuplicateHandle(SoundMediaOf(w.Member(2))->header);

    EXPECT_EQ(Op(w, 2, kMemberOpPasteFromClipboard), 0) << "an empty clipboard";
    // After the four letters come three words and a single byte, 17 bytes in all. Read high byte
    // first, the last word announces 9 bytes of samples, but only 1 follows.
    const uint8_t damaged[] = {'s', 'n', 'd', 'b', 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 9, 1};
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardPut(kKvlClipSound, damaged, sizeof damaged));
    KvlClipboardClose();
    EXPECT_EQ(Op(w, 2, kMemberOpPasteFromClipboard), 0) << "samples longer than the block";
    KvlClipboardFailOpens(true);
    EXPECT_EQ(Op(w, 1, kMemberOpCopyToClipboard), 0);
    EXPECT_EQ(Op(w, 2, kMemberOpPasteFromClipboard), 0);
    // Opens work again from here on, so the refusal of the linked sound below comes from the link
    // and not from the clipboard.
    KvlClipboardFailOpens(false);
    w.Member(1)->attrFlags |= kAttrLinked;
    EXPECT_EQ(Op(w, 1, kMemberOpCopyToClipboard), 0) << "a linked sound's media is its file";
    w.Member(1)->attrFlags &= ~kAttrLinked;

    // The handle is fetched again because a paste could have replaced it. This one comparison
    // covers all the refused pastes above.
    const KvlHandle after = SoundMediaOf(w.Member(2))->header;
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::memcmp(KvlHandleData(after), KvlHandleData(before), KvlGetHandleSize(before)), 0);
    KvlDisposeHandle(before);
}

TEST_F(SoundMemberOps, ExportAndImportRequests) {
    MemberWorld w;
    // Member 1 is the source, member 2 receives the good imports, and member 3 is given only bad
    // ones, so it must end up without a sound.
    for (int32_t n : {1, 2, 3}) ASSERT_EQ(w.Create(n, kMemberTypeSound), 1);
    GiveSound(w.Member(1), 8000);
    ASSERT_EQ(SetMemberMediaFormatName(w.Member(1), "kZemCfFormat_AIFF"), 1);
    // Kind 4 works with sub-kinds 4 and 8. Another kind gives code 2, as {3, 4} does, and kind 4
    // with another sub-kind gives code 3, as {4, 5} and {4, 0} do.
    struct Row {
        intptr_t kind, format;
        int32_t code;
    } rows[] = {{4, 4, 0}, {4, 8, 0}, {3, 4, 2}, {4, 5, 3}, {4, 0, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + ", sub-kind " + std::to_string(row.format));
        MediaRequest out{row.kind, row.format, 0, 0, 0};
        // Starting from -1 shows that a 0 was really written by the operation and not left over.
        int32_t code = -1;
        EXPECT_EQ(Op(w, 1, kMemberOpExportMedia, reinterpret_cast<intptr_t>(&out), reinterpret_cast<intptr_t>(&code)),
                  row.code == 0 ? 1 : 0);
        EXPECT_EQ(code, row.code);
        auto handle = reinterpret_cast<KvlHandle>(out.data);
        EXPECT_EQ(handle != nullptr, row.code == 0);
        if (handle == nullptr) continue;
        // The import copies out of the handle and does not take it over: the test goes on reading
        // it below and disposes of it itself.
        MediaRequest in{row.kind, row.format, out.data, 0, 0};
        code = -1;
        EXPECT_EQ(Op(w, 2, kMemberOpImportMedia, reinterpret_cast<intptr_t>(&in), reinterpret_cast<intptr_t>(&code)),
                  1);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(SoundMediaEqual(*SoundMediaOf(w.Member(1)), *SoundMediaOf(w.Member(2))));
        EXPECT_EQ(FormatName(w.Member(2)), "kZemCfFormat_AIFF");

        // Every shorter handle is not a sound: member 3 stays without one.
        const size_t size = KvlGetHandleSize(handle);
        // Tries each length from 0 up to one byte short of the whole. The empty handle skips the
        // copy, and the full length is left out because it is a valid sound. Requests use sub-kind
        // 4 even when the handle was exported with 8.
        for (size_t cut = 0; cut < size; ++cut) {
            KvlHandle part = KvlNewHandle(cut);
            if (cut > 0) std::memcpy(KvlHandleData(part), KvlHandleData(handle), cut);
            MediaRequest bad{4, 4, reinterpret_cast<intptr_t>(part), 0, 0};
            code = -1;
            EXPECT_EQ(
                Op(w, 3, kMemberOpImportMedia, reinterpret_cast<intptr_t>(&bad), reinterpret_cast<intptr_t>(&code)), 0);
            EXPECT_EQ(code, 5) << cut << " bytes";
            KvlDisposeHandle(part);
        }
        EXPECT_EQ(SoundMediaOf(w.Member(3))->samples, nullptr);
        KvlDisposeHandle(handle);
    }
    // No handle at all is told apart from a handle with bad contents: code 6 here, code 5 for the
    // shortened ones.
    MediaRequest none{4, 4, 0, 0, 0};
    int32_t code = -1;
    EXPECT_EQ(Op(w, 3, kMemberOpImportMedia, reinterpret_cast<intptr_t>(&none), reinterpret_cast<intptr_t>(&code)), 0);
    EXPECT_EQ(code, 6);
}

TEST_F(SoundMemberOps, TheBlockOfASoundWithoutSomeOfItsParts) {
    // A block holds exactly the parts it was given.
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 2, 16, 10);
    // Marks in both codec fields show that they travel with the header, since comparing the word
    // array alone would not cover them.
    h.codec.d1 = 0xDEADBEEF;
    h.codec2.d4[7] = 9;
    KvlHandle cues = KvlCueListNew(1);
    KvlCueListSet(cues, 0, 77, "a name of thirty-two characters!", 32);
    // Header and cues are present or absent independently, down to a block with neither. Samples
    // are left out of all four.
    struct Row {
        const KvlSoundHeader *header;
        KvlHandle cues;
    } rows[] = {{&h, cues}, {nullptr, cues}, {&h, nullptr}, {nullptr, nullptr}};
    for (const Row &row : rows) {
        std::vector<uint8_t> block;
        ASSERT_TRUE(KvlSoundPack(7, row.header, row.cues, nullptr, &block));
        KvlSoundParts parts;
        ASSERT_EQ(KvlSoundUnpack(block.data(), block.size(), &parts), 0);
        EXPECT_EQ(parts.formatCode, 7u);
        EXPECT_EQ(parts.hasHeader, row.header != nullptr);
        if (row.header != nullptr) {
            EXPECT_EQ(std::memcmp(parts.header.word, h.word, sizeof h.word), 0);
            EXPECT_EQ(parts.header.codec.d1, 0xDEADBEEFu);
            EXPECT_EQ(parts.header.codec2.d4[7], 9);
        }
        EXPECT_EQ(parts.samples, nullptr);
        ASSERT_EQ(parts.cues != nullptr, row.cues != nullptr);
        if (parts.cues != nullptr) {
            uint32_t position = 0;
            char name[kKvlSoundCueNameBytes + 1];
            ASSERT_TRUE(KvlCueListGet(parts.cues, 0, &position, name));
            EXPECT_EQ(position, 77u);
            EXPECT_STREQ(name, "a name of thirty-two characters!");
        }
        // The length must match the contents exactly, so a block that was just accepted is refused
        // once a single zero byte follows it.
        block.push_back(0);
        KvlSoundParts extra;
        EXPECT_EQ(KvlSoundUnpack(block.data(), block.size(), &extra), kKvlSoundNotSound) << "a byte too many";
        KvlSoundPartsFree(&parts);
    }
    KvlDisposeHandle(cues);
    const uint8_t unknownFlag[] = {'s', 'n', 'd', 'b', 0, 0, 0, 0, 0, 0, 0, 8};
    KvlSoundParts parts;
    EXPECT_EQ(KvlSoundUnpack(unknownFlag, sizeof unknownFlag, &parts), kKvlSoundNotSound);
    // Flag 2 announces cues and the next word gives their count. Here it is huge while no cue
    // follows, so the count has to be checked against the bytes that are left.
    const uint8_t tooManyCues[] = {'s', 'n', 'd', 'b', 0, 0, 0, 0, 0, 0, 0, 2, 0x10, 0, 0, 0};
    EXPECT_EQ(KvlSoundUnpack(tooManyCues, sizeof tooManyCues, &parts), kKvlSoundNotSound);
    EXPECT_EQ(KvlSoundUnpack(nullptr, 0, &parts), kKvlSoundNotSound);
}

TEST_F(SoundMemberOps, MediaFormatNamesAndCodes) {
    void *made = nullptr;
    ASSERT_EQ(ZemCreateInstance(&kMediaFormatServiceClass, &kMediaFormatNameInterface, &made), 0u);
    auto *service = static_cast<ZemMediaFormatNames *>(made);
    struct Row {
        const char *name;
        uint32_t code;
    } rows[] = {{"kZemCfFormat_snd", kMediaFormatSnd},   {"kZemCfFormat_WAVE", kMediaFormatWave},
                {"kZemCfFormat_AIFF", kMediaFormatAiff}, {"kZemCfFormat_PNG", kMediaFormatPng},
                {"kZemCfFormat_JPEG", kMediaFormatJpeg}, {"kZemCfFormat_BMP", kMediaFormatBmp}};
    for (const Row &row : rows) {
        uint32_t code = 0;
        EXPECT_EQ(service->methods->codeOfName(service, row.name, &code), 0u) << row.name;
        EXPECT_EQ(code, row.code);
        char name[64];
        EXPECT_EQ(service->methods->nameOfCode(service, row.code, name, sizeof name), 0u);
        EXPECT_STREQ(name, row.name);
    }
    uint32_t code = 0;
    EXPECT_EQ(service->methods->codeOfName(service, "kZemCfFormat_wave", &code), kZemBadArgument) << "names are exact";
    // Six bytes leave room for five characters and the terminating null. Cutting the name still
    // counts as success, unlike an unknown code.
    char small[6];
    EXPECT_EQ(service->methods->nameOfCode(service, kMediaFormatPng, small, sizeof small), 0u);
    EXPECT_STREQ(small, "kZemC") << "a name is cut to the room given";
    EXPECT_EQ(service->methods->nameOfCode(service, 999, small, sizeof small), kZemBadArgument);
    service->methods->release(service);

    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    CastMember *m = w.Member(1);
    EXPECT_EQ(MemberMediaFormatCode(m), 0u) << "no name";
    ASSERT_EQ(SetMemberMediaFormatName(m, "no such format"), 1);
    EXPECT_EQ(MemberMediaFormatCode(m), 0u);
    EXPECT_EQ(SetMemberMediaFormatCode(m, kMediaFormatPng), 0) << "no foreign media in memory";
    // With a media handle in place, the next two refusals can only come from the codes themselves.
    m->media = KvlNewHandle(4);
    EXPECT_EQ(SetMemberMediaFormatCode(m, 0x10000), 0);
    EXPECT_EQ(SetMemberMediaFormatCode(m, 999), 0) << "a code the service does not know";
    // The refused calls left the earlier name as it was. Code 0 further down is different: it
    // succeeds and clears the name.
    EXPECT_EQ(FormatName(m), "no such format");
    EXPECT_EQ(SetMemberMediaFormatCode(m, kMediaFormatJpeg), 1);
    EXPECT_EQ(FormatName(m), "kZemCfFormat_JPEG");
    EXPECT_EQ(MemberMediaFormatCode(m), kMediaFormatJpeg);
    EXPECT_EQ(SetMemberMediaFormatCode(m, 0), 1);
    EXPECT_EQ(FormatName(m), "");
    // The test made this handle, so it disposes of it and clears the field before the world is
    // torn down, leaving no stale handle in the member.
    KvlDisposeHandle(m->media);
    m->media = nullptr;
}

} // namespace
