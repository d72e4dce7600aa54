// Annex files as the registry meets them: a folder of broken files is
// scanned, each broken file skipped whole with the registration's alert,
// the good one registered once, and a second file with the same class
// skipped as a duplicate.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zem/component/registry.h"

#include "platform/annex_elf.h"
#include "platform/filespec.h"
#include "platform/ui.h"
#include "tests/annex/annex_fixture.h"

namespace {

// Alert texts in order of arrival. Tests that add files one by one clear the list before each
// call, so that a size of 1 and texts[0] belong to that call alone; the folder scan lets it grow
// and compares the whole sequence.
struct Alerts {
    std::vector<std::string> texts;
};

// The context is the fixture's Alerts, handed over in SetUp. The text is copied into a string, so
// the list does not depend on how long the caller keeps its buffer.
void RecordAlert(void *context, const char *title, const char *text) {
    EXPECT_STREQ(title, "Scenova Player Error");
    static_cast<Alerts *>(context)->texts.push_back(text);
}

// The registration's alerts, each naming the file that was skipped.
std::string InternalError(const std::string &path) {
    // Compared character for character, so the path must be spelled just as it was given to the
    // registry; the tests build both with In().
    return "An internal error occurred while registering Annexes (" + path + ").";
}
// Has the signature of InternalError so that either fits FileCase::alert. The two spaces after the
// full stop are part of the expected text.
std::string Duplicate(const std::string &path) {
    return "A duplicate Annex has been encountered in your Annexes folder(s) (" + path +
           ").  Please quit and remove the duplicate to avoid a possible conflict.";
}

class AnnexFiles : public ::testing::Test {
protected:
    std::string folder;
    Alerts alerts;

    void SetUp() override {
        char pattern[] = "/tmp/snv-annexes-XXXXXX";
        // mkdtemp writes the name it chose over the X's, which is why the pattern is a local array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        OpenEngineRegistry();
        KvlSetAlertObserver(RecordAlert, &alerts);
    }
    void TearDown() override {
        // The observer holds a pointer to this fixture's alerts, so it is taken away before the
        // fixture is destroyed.
        KvlSetAlertObserver(nullptr, nullptr);
        ZemClassRegistryClose();
        // The quotes keep the path one word for the shell. A failed removal fails the test, so
        // folders do not pile up unnoticed.
        std::string cmd = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string In(const char *name) const { return folder + "/" + name; }
    // Writes the string's full length in binary mode, so zero bytes inside a library image
    // survive. A failed open returns from this helper only; the calling test carries on with the
    // failure recorded.
    void Write(const char *name, const std::string &bytes) const {
        FILE *f = std::fopen(In(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

// How many registry entries offer the scripting interface.
int32_t ScriptingEntries() {
    // The enumeration takes a plain callback with a data pointer, so the lambda captures nothing
    // and reaches its counter through that pointer.
    struct Count {
        int32_t n;
    } count = {0};
    ZemRegistryEnumerate(
        [](ZemDictionary *, const ZemGuid *, const ZemGuid *iid, void *data) -> uint32_t {
            SnvGuid scripting = SNV_IID_SCRIPTING_ANNEX;
            // The entry's id and the scripting id have different types, ZemGuid and SnvGuid, so
            // their 16 bytes are compared directly.
            if (std::memcmp(iid, &scripting, 16) == 0) ++static_cast<Count *>(data)->n;
            return 0;
        },
        &count);
    return count.n;
}

// One file, the outcome its registration must return, and the function that builds the alert
// expected for its path.
struct FileCase {
    const char *name;
    int32_t outcome;
    std::string (*alert)(const std::string &path); // null: none
};

TEST_F(AnnexFiles, EachBrokenFileIsSkippedWithItsAlert) {
    Write("empty.so", "");
    Write("text.so", "this is not a library\n");
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("truncated.so"), 200));
    ASSERT_TRUE(CopyFile(FixturePath("fixture_no_entries.so"), In("no_entries.so")));
    ASSERT_TRUE(CopyFile(FixturePath("fixture_register_fails.so"), In("register_fails.so")));
    ASSERT_TRUE(CopyFile(FixturePath("fixture_bad_class_list.so"), In("bad_class_list.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("sample.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("sample_copy.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("sample_again.so")));
    // The order matters: sample.so must come before its two copies, since the first file with a
    // class is the one loaded and the later ones are the duplicates.
    const FileCase kCases[] = {
        {"empty.so", kAnnexFileNotModule, InternalError},
        {"text.so", kAnnexFileNotModule, InternalError},
        {"truncated.so", kAnnexFileNotModule, InternalError},
        {"no_entries.so", kAnnexFileNoEntries, InternalError},
        {"bad_class_list.so", kAnnexFileNoEntries, InternalError},
        {"register_fails.so", kAnnexFileRegistrationFailed, InternalError},
        {"sample.so", kAnnexFileLoaded, nullptr},
        {"sample_copy.so", kAnnexFileDuplicate, Duplicate},
        {"sample_again.so", kAnnexFileDuplicate, Duplicate}, // not only the first duplicate is told
    };
    // The opened registry may already hold modules, so only the growth is checked: nine files are
    // tried and the count rises by one.
    const int32_t modulesBefore = ZemRegistryModuleCount();
    for (const FileCase &row : kCases) {
        alerts.texts.clear();
        EXPECT_EQ(ZemRegistryAddAnnexFile(In(row.name).c_str()), row.outcome) << row.name;
        if (row.alert == nullptr) {
            EXPECT_TRUE(alerts.texts.empty()) << row.name;
        } else {
            // Stops the test when no alert came, because the next line indexes the first one.
            ASSERT_EQ(alerts.texts.size(), 1u) << row.name;
            EXPECT_EQ(alerts.texts[0], row.alert(In(row.name))) << row.name;
        }
    }
    // Only the sample came in, and nothing of the file whose registration failed.
    EXPECT_EQ(ZemRegistryModuleCount(), modulesBefore + 1);
    // Three files carry the sample's class and one fails while registering, yet a single scripting
    // entry may remain.
    EXPECT_EQ(ScriptingEntries(), 1);
    EXPECT_EQ(ZemRegistryDuplicateTest(), SNV_E_DUPLICATE_CLASS);
    SnvGuid failing = GuidFromText("{5C3A7E10-2B4D-4E6F-9012-4641494C0002}");
    SnvGuid scripting = SNV_IID_SCRIPTING_ANNEX;
    void *out = nullptr;
    // A class from a failed registration must not be creatable: the call reports an error and
    // leaves no object pointer behind.
    EXPECT_NE(ZemCreateInstance(AsZemGuid(&failing), AsZemGuid(&scripting), &out), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AnnexFiles, FolderScanSkipsBrokenFilesAndLoadsTheRest) {
    Write("empty.so", "");
    Write("readme.txt", "not a candidate: only libraries are tried");
    Write("libsnvapi.so", "");                       // the engine's own library, beside it: not tried
    ASSERT_EQ(mkdir(In("sub.so").c_str(), 0700), 0); // a folder is no file
    // The prefixes fix the scan order as a_fails, b_sample, c_sample, empty, which differs from
    // the order in which the files are written here.
    ASSERT_TRUE(CopyFile(FixturePath("fixture_register_fails.so"), In("a_fails.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("b_sample.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("c_sample.so")));
    ZemContext *context = nullptr;
    // The registry opened below is given this allocator, so it is released only after
    // ZemRegistryClose at the end of the test.
    EngineAllocator *allocator = NewEngineAllocator();
    ZemGuid engine{};
    ASSERT_EQ(ZemRegistryOpen("/tmp/snv-no-cache.mch", allocator, &engine, 0), 0u);
    context = GetZemContext();
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, folder.c_str()));
    const int32_t skippedBefore = SkippedAnnexFileCount();
    // Broken files do not make the scan itself fail; they show up in the skipped count and the
    // alerts.
    EXPECT_EQ(ZemRegistryAddFolder(context, &spec), 0u);
    // The three are a_fails.so, c_sample.so and empty.so. The text file, the engine's library and
    // the folder named sub.so are passed over without being counted.
    EXPECT_EQ(SkippedAnnexFileCount(), skippedBefore + 3);
    EXPECT_EQ(ScriptingEntries(), 1);
    // Folders are scanned in name order: the second copy is the duplicate,
    // reported between the two broken files; each alert names its file.
    EXPECT_EQ(std::string(LastSkippedAnnexFile()), In("empty.so"));
    const std::vector<std::string> expected = {InternalError(In("a_fails.so")), Duplicate(In("c_sample.so")),
                                               InternalError(In("empty.so"))};
    EXPECT_EQ(alerts.texts, expected);
    // The registry keeps the path of the one file it loaded, and of no file it skipped.
    ASSERT_EQ(ZemRegistryFileCount(context), 1);
    EXPECT_EQ(std::string(ZemRegistryFileAt(context, 0)->path), In("b_sample.so"));
    // With one file held, 0 is the only valid index; one past the end and a negative index both
    // give null.
    EXPECT_EQ(ZemRegistryFileAt(context, 1), nullptr);
    EXPECT_EQ(ZemRegistryFileAt(context, -1), nullptr);
    ZemRegistryClose(context);
    EngineAllocatorRelease(allocator);
}

std::string ReadAll(const std::string &path) {
    std::string bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty string, which the caller's size check then
    // catches.
    if (f == nullptr) return bytes;
    char buffer[4096];
    // Only the n bytes just read are appended, so a short last block adds nothing stale. The loop
    // ends on the first read of 0 bytes, at the end or on an error.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Where the last loadable segment of a shared object ends in its file.
size_t EndOfLoadSegments(const std::string &image) {
    ElfW(Ehdr) header;
    // Copied out instead of cast, as the string's bytes need not be aligned for the header.
    // Nothing is checked against the image's size here, so pass only a complete library.
    std::memcpy(&header, image.data(), sizeof header);
    size_t end = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // Takes the largest end, so segment order does not matter: segments at 0 with 1280 bytes
        // and at 4096 with 768 give 4864. Without a loadable segment the result stays 0.
        if (segment.p_type == PT_LOAD) end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// A copy of an Annex cut anywhere short of its end once killed the process
// inside the library loader (a page of a segment past the end of the file
// faults when touched); every such copy is skipped with the registration's
// alert, and the whole file still loads after them.
TEST_F(AnnexFiles, CutCopiesAreSkippedWithTheAlert) {
    const std::string image = ReadAll(SampleAnnexPath());
    // Stops an empty or tiny image before its header is read, and makes sure that even the cut at
    // 4097 really shortens the file.
    ASSERT_GT(image.size(), 8192u);
    const size_t loadEnd = EndOfLoadSegments(image);
    // The sizes are unsigned, so loadEnd - 4096 in the list below would wrap if loadEnd were
    // smaller.
    ASSERT_GT(loadEnd, 4096u);
    ASSERT_LE(loadEnd, image.size());
    // The cuts fall around the header, around the first 4096 bytes, in the middle and around the
    // end of the loadable part. The last two leave the loadable segments whole and must still be
    // refused: segments that fit are not enough.
    const size_t cuts[] = {
        64, 1000, 4095, 4096, 4097, image.size() / 2, loadEnd - 4096, loadEnd - 1, loadEnd, image.size() - 1};
    for (size_t cut : cuts) {
        const std::string name = "cut_" + std::to_string(cut) + ".so";
        Write(name.c_str(), image.substr(0, cut));
        alerts.texts.clear();
        EXPECT_EQ(ZemRegistryAddAnnexFile(In(name.c_str()).c_str()), kAnnexFileNotModule) << cut;
        ASSERT_EQ(alerts.texts.size(), 1u) << cut;
        EXPECT_EQ(alerts.texts[0], InternalError(In(name.c_str()))) << cut;
    }
    Write("whole.so", image);
    alerts.texts.clear();
    // Loading here also shows that no cut copy left its class registered, as the whole file would
    // then be a duplicate.
    EXPECT_EQ(ZemRegistryAddAnnexFile(In("whole.so").c_str()), kAnnexFileLoaded);
    EXPECT_TRUE(alerts.texts.empty());
}

// A shared object's header, one loadable segment over the whole image.
std::string ElfImage(size_t size = 4096) {
    // Zero filling leaves the section table fields at 0, so the base image has no section table to
    // check.
    std::string image(size, '\0');
    ElfW(Ehdr) header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    // The machine of this test program itself.
    ElfW(Ehdr) own{};
    FILE *self = std::fopen("/proc/self/exe", "rb");
    if (self != nullptr) {
        // A short read may have filled part of the header, so the machine is reset. If the file
        // cannot be opened, the zeroed header already says EM_NONE.
        if (std::fread(&own, sizeof own, 1, self) != 1) own.e_machine = EM_NONE;
        std::fclose(self);
    }
    header.e_machine = own.e_machine;
    header.e_version = EV_CURRENT;
    // The single segment entry follows the header directly; the test's kSegment relies on this
    // position.
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = 1;
    ElfW(Phdr) segment{};
    segment.p_type = PT_LOAD;
    // p_offset stays 0, so the segment spans exactly the whole image and one more byte already
    // runs past its end.
    segment.p_filesz = size;
    segment.p_memsz = size;
    // The size must have room for both structures, 64 + 56 = 120 bytes on a 64-bit machine, since
    // neither copy is checked.
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, &segment, sizeof segment);
    return image;
}

// Callers name T to match the field's width. A plain int written to the 16-bit e_machine would
// also overwrite half of e_version behind it. The offset is not checked against the image.
template <typename T> void Poke(std::string &image, size_t at, T value) {
    std::memcpy(image.data() + at, &value, sizeof value);
}

TEST(AnnexElf, EachWayOfNotBeingThisMachinesSharedObjectHasItsVerdict) {
    using E = ElfW(Ehdr);
    using P = ElfW(Phdr);
    constexpr size_t kSegment = sizeof(E);
    struct Case {
        const char *what;
        void (*change)(std::string &);
        AnnexElfVerdict verdict;
    };
    // Each row changes the valid image just enough to earn its verdict. Flipping the byte order
    // with ^= 3 turns 1 into 2 and 2 into 1, so it is wrong on either kind of machine. The segment
    // table past the end starts at 4096 - 8 = 4088, too late for even one entry.
    const Case kCases[] = {
        {"as made", [](std::string &) {}, kAnnexElfLoadable},
        {"empty", [](std::string &i) { i.clear(); }, kAnnexElfNotElf},
        {"header cut", [](std::string &i) { i.resize(sizeof(E) - 1); }, kAnnexElfNotElf},
        {"no magic", [](std::string &i) { i[1] = 'e'; }, kAnnexElfNotElf},
        {"other class", [](std::string &i) { i[EI_CLASS] = sizeof(void *) == 8 ? ELFCLASS32 : ELFCLASS64; },
         kAnnexElfOtherMachine},
        {"other byte order", [](std::string &i) { i[EI_DATA] ^= 3; }, kAnnexElfOtherMachine},
        {"other machine", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_machine), EM_SPARC); },
         kAnnexElfOtherMachine},
        {"other version", [](std::string &i) { Poke<uint32_t>(i, offsetof(E, e_version), 2); }, kAnnexElfOtherMachine},
        {"executable", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_type), ET_EXEC); }, kAnnexElfNotShared},
        {"object file", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_type), ET_REL); }, kAnnexElfNotShared},
        {"no segments", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_phnum), 0); }, kAnnexElfBadTables},
        {"segment size", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_phentsize), sizeof(P) - 1); },
         kAnnexElfBadTables},
        {"segment table past the end",
         [](std::string &i) { Poke<decltype(E::e_phoff)>(i, offsetof(E, e_phoff), i.size() - 8); }, kAnnexElfBadTables},
        {"segment table count overflows", [](std::string &i) { Poke<uint16_t>(i, offsetof(E, e_phnum), 0xFFFE); },
         kAnnexElfBadTables},
        {"section table past the end",
         [](std::string &i) {
             // On a 64-bit machine the table starts at 4080 and its three 64-byte entries would
             // end at 4272, beyond the 4096 bytes of the image.
             Poke<decltype(E::e_shoff)>(i, offsetof(E, e_shoff), i.size() - 16);
             Poke<uint16_t>(i, offsetof(E, e_shentsize), sizeof(ElfW(Shdr)));
             Poke<uint16_t>(i, offsetof(E, e_shnum), 3);
         },
         kAnnexElfBadTables},
        {"section entry size",
         [](std::string &i) {
             // Offset 256 plus one entry of one byte lies well inside the image, so only the entry
             // size can be what is refused.
             Poke<decltype(E::e_shoff)>(i, offsetof(E, e_shoff), 256);
             Poke<uint16_t>(i, offsetof(E, e_shentsize), 1);
             Poke<uint16_t>(i, offsetof(E, e_shnum), 1);
         },
         kAnnexElfBadTables},
        {"only a note segment", [](std::string &i) { Poke<uint32_t>(i, kSegment + offsetof(P, p_type), PT_NOTE); },
         kAnnexElfBadTables},
        {"segment one byte past the end",
         [](std::string &i) { Poke<decltype(P::p_filesz)>(i, kSegment + offsetof(P, p_filesz), i.size() + 1); },
         kAnnexElfCutShort},
        {"segment offset wraps",
         [](std::string &i) {
             // The offset is 16 below the type's wrap-around point, so adding the 32 bytes set
             // next gives 16. A check that simply compared offset plus size with the image size
             // would accept this segment.
             Poke<decltype(P::p_offset)>(i, kSegment + offsetof(P, p_offset), ~decltype(P::p_offset){0} - 15);
             Poke<decltype(P::p_filesz)>(i, kSegment + offsetof(P, p_filesz), 32);
         },
         kAnnexElfCutShort},
        {"file part above the memory part",
         [](std::string &i) { Poke<decltype(P::p_memsz)>(i, kSegment + offsetof(P, p_memsz), 16); }, kAnnexElfCutShort},
        {"image cut after the header", [](std::string &i) { i.resize(2048); }, kAnnexElfCutShort},
    };
    for (const Case &row : kCases) {
        // Every row starts from a fresh image, so no change carries over to the next.
        std::string image = ElfImage();
        row.change(image);
        EXPECT_EQ(AnnexElfCheckBytes(reinterpret_cast<const uint8_t *>(image.data()), image.size()), row.verdict)
            << row.what;
    }
    // A missing file and a directory get the same verdict as bytes that are not ELF; the sample is
    // the real library that must pass.
    EXPECT_EQ(AnnexElfCheckFile("/no/such/file.so"), kAnnexElfNotElf);
    EXPECT_EQ(AnnexElfCheckFile("/tmp"), kAnnexElfNotElf);
    EXPECT_EQ(AnnexElfCheckFile(SampleAnnexPath().c_str()), kAnnexElfLoadable);
}

TEST_F(AnnexFiles, FolderThatCannotBeReadAddsNothing) {
    char paths[4][262];
    // A missing folder and the still empty one from SetUp both give 0, so the count alone does not
    // tell them apart.
    EXPECT_EQ(AnnexFolderFiles((folder + "/missing").c_str(), paths, 4), 0);
    EXPECT_EQ(AnnexFolderFiles(folder.c_str(), paths, 4), 0);
}

} // namespace
