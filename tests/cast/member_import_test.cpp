// Import of media files made here into members: each kind of file gives a
// member of its type with the file's properties, named after the file; the
// host's hook may take the import; bad files and kinds no member takes fail
// and leave nothing behind.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/member_import.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"

#include "image_files.h"
#include "member_world.h"
#include "platform/file_kinds.h"
#include "platform/image.h"
#include "platform/sound.h"
#include "sound/sound_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Files live in a folder of this process, so that their names are the test's own.
std::string Temp(const std::string &name) {
    // The folder is made on every call; the result is ignored because after the first call it
    // already exists. The file name is kept exactly as given, since the tests compare it with the
    // member's name.
    std::string folder = "/tmp/snv_import_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    return folder + "/" + name;
}

std::string WriteFile(const std::string &name, const Bytes &bytes) {
    std::string path = Temp(name);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // An EXPECT, because ASSERT cannot be used in a function that returns a value; the check below
    // keeps a failed open from writing through null.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// Gives the pixels row by row as alpha, red, green and blue from the high byte down. Red is x * 20
// and green y * 30, so pixel (2, 1) is 0xFF281E40. Images must stay within 13 by 9, or a product
// passes 255 and spills into the next colour.
std::vector<uint32_t> Pixels(int32_t w, int32_t h) {
    std::vector<uint32_t> p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p.push_back(0xFF000000u | uint32_t(x * 20) << 16 | uint32_t(y * 30) << 8 | 0x40);
    return p;
}

// Appends the low n bytes of v, lowest first: 0x0300 with n = 2 gives 00 03.
void Le(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A RIFF palette file of the colours.
Bytes PaletteFile(const std::vector<uint32_t> &rgb) {
    Bytes data;
    // The data begins with a two-byte version and a two-byte count, then four bytes for each
    // colour, the last of them zero. Five colours make 4 + 20 = 24 bytes.
    Le(data, 0x0300, 2);
    Le(data, uint32_t(rgb.size()), 2);
    for (uint32_t c : rgb) {
        data.push_back(uint8_t(c >> 16));
        data.push_back(uint8_t(c >> 8));
        data.push_back(uint8_t(c));
        data.push_back(0);
    }
    Bytes b = {'R', 'I', 'F', 'F'};
    // The outer size counts what follows it: 4 for the form type, 8 for the chunk's name and
    // length, then the data. With 24 bytes of data it is 36 and the whole file 44.
    Le(b, uint32_t(4 + 8 + data.size()), 4);
    // Writes the form type "PAL " and the chunk name "data" in one go; the space belongs to the
    // first.
    for (char c : std::string("PAL data")) b.push_back(uint8_t(c));
    Le(b, uint32_t(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::string Name(CastMember *m) {
    char buffer[256];
    GetMemberName(m, buffer, sizeof buffer);
    return buffer;
}

std::string FormatName(CastMember *m) {
    char buffer[64];
    // This call takes the size before the buffer, the reverse of GetMemberName above.
    GetMemberMediaFormatName(m, sizeof buffer, buffer);
    return buffer;
}

struct ImportCase {
    const char *name;
    Bytes bytes;
    const char *format;
};

TEST(MemberImport, ImagesBecomeBitmapsOfTheirSize) {
    const ImportCase cases[] = {
        {"pic.png", WritePngFile(7, 5, Pixels(7, 5), false), "PNG"},
        {"pic.jpg", WriteJpegFile(9, 4, Pixels(9, 4), 90), "JPEG"},
        {"pic.bmp", WriteBmpFile(6, 3, 24, Pixels(6, 3)), "BMP"},
    };
    // Matched to the cases by index, so both tables must keep the same order and length.
    const int32_t sizes[][2] = {{7, 5}, {9, 4}, {6, 3}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        MemberWorld w;
        std::string path = WriteFile(cases[i].name, cases[i].bytes);
        ASSERT_EQ(ImportFileIntoMember(&w.score, w.Ref(3), path.c_str(), 0, 0), 1) << cases[i].name;
        CastMember *m = w.Member(3);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, kMemberTypeBitmap);
        KvlImage *image = BitmapMemberImage(&w.score, m);
        ASSERT_NE(image, nullptr) << cases[i].name;
        EXPECT_EQ(image->width, sizes[i][0]) << cases[i].name;
        EXPECT_EQ(image->height, sizes[i][1]) << cases[i].name;
        EXPECT_EQ(Name(m), cases[i].name);
        EXPECT_EQ(FormatName(m), cases[i].format);
        EXPECT_FALSE(IsMemberLinked(m));
        std::remove(path.c_str());
    }
}

TEST(MemberImport, APaletteFileBecomesAPaletteOfItsColours) {
    MemberWorld w;
    const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x102030};
    std::string path = WriteFile("colours.pal", PaletteFile(colours));
    ASSERT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), path.c_str(), 0, 0), 1);
    CastMember *m = w.Member(1);
    ASSERT_EQ(m->type, kMemberTypePalette);
    KvlColorTable *table = PaletteDataOf(m)->table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 5);
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(KvlColorTableRgb(table, int32_t(i)), colours[i]) << i;
    EXPECT_EQ(Name(w.Member(1)), "colours.pal");
    std::remove(path.c_str());
}

// The libsndfile formats differ in rate, channels and length. The stereo case shows that the
// header counts frames: 1000 frames of two channels must read as 1000, not 2000.
TEST(MemberImport, WaveAndAiffFilesBecomeSoundsOfTheirFormat) {
    struct Case {
        const char *name;
        int format, rate, channels;
        uint32_t frames;
        const char *formatName;
    };
    const Case cases[] = {
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 2205, "WAVE"},
        {"tone.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 11025, 2, 1000, "AIFF"},
    };
    for (const Case &c : cases) {
        MemberWorld w;
        std::string path = Temp(c.name);
        ASSERT_TRUE(WriteTestSound(path, c.format, c.rate, c.channels, c.frames));
        ASSERT_EQ(ImportFileIntoMember(&w.score, w.Ref(2), path.c_str(), 0, 0), 1) << c.name;
        CastMember *m = w.Member(2);
        ASSERT_EQ(m->type, kMemberTypeSound);
        const KvlSoundHeader *h = SoundMediaHeader(*SoundMediaOf(m));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->word[kSndWordRate], uint32_t(c.rate)) << c.name;
        EXPECT_EQ(h->word[kSndWordFrames], c.frames) << c.name;
        EXPECT_EQ(Name(m), c.name);
        EXPECT_EQ(FormatName(m), c.formatName);
        std::remove(path.c_str());
    }
}

TEST(MemberImport, ALinkedImportKeepsTheFileAndReplacesTheOccupant) {
    MemberWorld w;
    ASSERT_EQ(w.Create(4, kMemberTypeScript), 1);
    std::string path = WriteFile("linked.png", WritePngFile(4, 4, Pixels(4, 4), true));
    // The first of the two last arguments asks for a link; the other tests pass 0 there and get an
    // unlinked member. The script in the slot has to give way to the bitmap.
    ASSERT_EQ(ImportFileIntoMember(&w.score, w.Ref(4), path.c_str(), 1, 0), 1);
    CastMember *m = w.Member(4);
    EXPECT_EQ(m->type, kMemberTypeBitmap);
    EXPECT_TRUE(IsMemberLinked(m));
    std::remove(path.c_str());
}

TEST(MemberImport, PlainTextBecomesAField) {
    MemberWorld w;
    std::string text = "some words";
    std::string path = WriteFile("words.txt", Bytes(text.begin(), text.end()));
    ASSERT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), path.c_str(), 0, 0), 1);
    EXPECT_EQ(w.Member(1)->type, kMemberTypeField);
    std::remove(path.c_str());
}

int32_t g_hookAnswer = 0;
int32_t g_hookCalls = 0;
int32_t ImportHook(MovieInstance *, uint32_t, const FileSpec *, int32_t, int32_t) {
    ++g_hookCalls;
    return g_hookAnswer;
}

// A non-zero answer from the hook becomes the import's own result and the slot stays empty. Zero
// declines, so the usual import runs and answers 1. The hook is asked both times, hence two calls.
TEST(MemberImport, TheHostsHookMayTakeTheImport) {
    MemberWorld w;
    HostRecordOf(&w.player)->word[HR_MEDIA_IMPORT] = reinterpret_cast<SnvWord>(&ImportHook);
    std::string path = WriteFile("hooked.png", WritePngFile(2, 2, Pixels(2, 2), false));
    g_hookAnswer = 7;
    g_hookCalls = 0;
    EXPECT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), path.c_str(), 0, 0), 7);
    EXPECT_EQ(w.Member(1), nullptr);
    g_hookAnswer = 0;
    EXPECT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), path.c_str(), 0, 0), 1);
    EXPECT_EQ(g_hookCalls, 2);
    std::remove(path.c_str());
}

TEST(MemberImport, BadFilesFailAndLeaveNothing) {
    MemberWorld w;
    Bytes png = WritePngFile(5, 5, Pixels(5, 5), false);
    Bytes pal = PaletteFile({0x112233, 0x445566});
    // Each file breaks in a different place. A PNG signature and header chunk take 33 bytes, so 30
    // end inside the header. The palette loses three bytes of its last colour, and the wave file
    // has a form type but no chunks. All share one world, so a member left by any of them would be
    // seen.
    const ImportCase cases[] = {
        {"cut.png", Bytes(png.begin(), png.begin() + 30), ""},
        {"cut.pal", Bytes(pal.begin(), pal.end() - 3), ""},
        {"unknown.bin", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},
        {"empty.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, ""},
    };
    for (const ImportCase &c : cases) {
        std::string path = WriteFile(c.name, c.bytes);
        EXPECT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), path.c_str(), 0, 0), 0) << c.name;
        EXPECT_EQ(w.Member(1), nullptr) << c.name;
        std::remove(path.c_str());
    }
    EXPECT_EQ(ImportFileIntoMember(&w.score, w.Ref(1), Temp("missing.png").c_str(), 0, 0), 0);
}

TEST(FileKinds, PaletteFilesAreReadWithinTheirChunks) {
    Bytes good = PaletteFile({0x010203});
    KvlColorTable *t = KvlReadPaletteFile(good.data(), good.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 1);
    KvlColorTableDispose(t);
    // One colour makes a file of 28 bytes; every shorter length must be refused, including none at
    // all.
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_EQ(KvlReadPaletteFile(good.data(), cut), nullptr) << cut;
    Bytes many = good;
    // The count follows 20 bytes of headers and the two-byte version, so it sits at 22 and 23. The
    // bytes 01 01 read as 257, while the data still holds one colour.
    many[22] = 0x01; // a count of 257
    many[23] = 0x01;
    EXPECT_EQ(KvlReadPaletteFile(many.data(), many.size()), nullptr);
}

} // namespace
