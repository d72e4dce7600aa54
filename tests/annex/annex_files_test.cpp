// Annex files as the registry meets them: a folder of broken files is
// scanned, each broken file skipped whole with the registration's alert,
// the good one registered once, and a second file with the same class
// skipped as a duplicate.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/filespec.h"
#include "platform/ui.h"
#include "tests/annex/annex_fixture.h"
#include "zem/component/registry.h"

namespace {

struct Alerts {
    std::vector<std::string> texts;
};

void RecordAlert(void *context, const char *title, const char *text) {
    EXPECT_STREQ(title, "Scenova Player Error");
    static_cast<Alerts *>(context)->texts.push_back(text);
}

const char kInternalError[] = "An internal error occurred while registering Annexes.";
const char kDuplicate[] = "A duplicate Annex has been encountered in your Annexes folder(s).  Please quit and remove "
                          "the duplicate to avoid a possible conflict.";

class AnnexFiles : public ::testing::Test {
protected:
    std::string folder;
    Alerts alerts;

    void SetUp() override {
        char pattern[] = "/tmp/snv-annexes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        OpenEngineRegistry();
        KvlSetAlertObserver(RecordAlert, &alerts);
    }
    void TearDown() override {
        KvlSetAlertObserver(nullptr, nullptr);
        ZemClassRegistryClose();
        std::string cmd = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string In(const char *name) const { return folder + "/" + name; }
    void Write(const char *name, const std::string &bytes) const {
        FILE *f = std::fopen(In(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

// How many registry entries offer the scripting interface.
int32_t ScriptingEntries() {
    struct Count {
        int32_t n;
    } count = {0};
    ZemRegistryEnumerate(
        [](ZemDictionary *, const ZemGuid *, const ZemGuid *iid, void *data) -> uint32_t {
            SnvGuid scripting = SNV_IID_SCRIPTING_ANNEX;
            if (std::memcmp(iid, &scripting, 16) == 0) ++static_cast<Count *>(data)->n;
            return 0;
        },
        &count);
    return count.n;
}

struct FileCase {
    const char *name;
    int32_t outcome;
    const char *alert; // null: none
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
    const FileCase kCases[] = {
        {"empty.so", kAnnexFileNotModule, kInternalError},
        {"text.so", kAnnexFileNotModule, kInternalError},
        {"truncated.so", kAnnexFileNotModule, kInternalError},
        {"no_entries.so", kAnnexFileNoEntries, kInternalError},
        {"bad_class_list.so", kAnnexFileNoEntries, kInternalError},
        {"register_fails.so", kAnnexFileRegistrationFailed, kInternalError},
        {"sample.so", kAnnexFileLoaded, nullptr},
        {"sample_copy.so", kAnnexFileDuplicate, kDuplicate},
    };
    const int32_t modulesBefore = ZemRegistryModuleCount();
    for (const FileCase &row : kCases) {
        alerts.texts.clear();
        EXPECT_EQ(ZemRegistryAddAnnexFile(In(row.name).c_str()), row.outcome) << row.name;
        if (row.alert == nullptr) {
            EXPECT_TRUE(alerts.texts.empty()) << row.name;
        } else {
            ASSERT_EQ(alerts.texts.size(), 1u) << row.name;
            EXPECT_EQ(alerts.texts[0], row.alert) << row.name;
        }
    }
    // Only the sample came in, and nothing of the file whose registration failed.
    EXPECT_EQ(ZemRegistryModuleCount(), modulesBefore + 1);
    EXPECT_EQ(ScriptingEntries(), 1);
    EXPECT_EQ(ZemRegistryDuplicateTest(), SNV_E_DUPLICATE_CLASS);
    SnvGuid failing = GuidFromText("{5C3A7E10-2B4D-4E6F-9012-4641494C0002}");
    SnvGuid scripting = SNV_IID_SCRIPTING_ANNEX;
    void *out = nullptr;
    EXPECT_NE(ZemCreateInstance(AsZemGuid(&failing), AsZemGuid(&scripting), &out), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AnnexFiles, FolderScanSkipsBrokenFilesAndLoadsTheRest) {
    Write("empty.so", "");
    Write("readme.txt", "not a candidate: only libraries are tried");
    Write("libsnvapi.so", ""); // the engine's own library, beside it: not tried
    ASSERT_EQ(mkdir(In("sub.so").c_str(), 0700), 0); // a folder is no file
    ASSERT_TRUE(CopyFile(FixturePath("fixture_register_fails.so"), In("a_fails.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("b_sample.so")));
    ASSERT_TRUE(CopyFile(SampleAnnexPath(), In("c_sample.so")));
    ZemContext *context = nullptr;
    EngineAllocator *allocator = NewEngineAllocator();
    ZemGuid engine{};
    ASSERT_EQ(ZemRegistryOpen("/tmp/snv-no-cache.mch", allocator, &engine, 0), 0u);
    context = GetZemContext();
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, folder.c_str()));
    const int32_t skippedBefore = SkippedAnnexFileCount();
    EXPECT_EQ(ZemRegistryAddFolder(context, &spec), 0u);
    EXPECT_EQ(SkippedAnnexFileCount(), skippedBefore + 3);
    EXPECT_EQ(ScriptingEntries(), 1);
    // Folders are scanned in name order: the second copy is the duplicate,
    // reported between the two broken files.
    EXPECT_EQ(std::string(LastSkippedAnnexFile()), In("empty.so"));
    const std::vector<std::string> expected = {kInternalError, kDuplicate, kInternalError};
    EXPECT_EQ(alerts.texts, expected);
    // The registry keeps the path of the one file it loaded, and of no file it skipped.
    ASSERT_EQ(ZemRegistryFileCount(context), 1);
    EXPECT_EQ(std::string(ZemRegistryFileAt(context, 0)->path), In("b_sample.so"));
    EXPECT_EQ(ZemRegistryFileAt(context, 1), nullptr);
    EXPECT_EQ(ZemRegistryFileAt(context, -1), nullptr);
    ZemRegistryClose(context);
    EngineAllocatorRelease(allocator);
}

TEST_F(AnnexFiles, FolderThatCannotBeReadAddsNothing) {
    char paths[4][262];
    EXPECT_EQ(AnnexFolderFiles((folder + "/missing").c_str(), paths, 4), 0);
    EXPECT_EQ(AnnexFolderFiles(folder.c_str(), paths, 4), 0);
}

} // namespace
