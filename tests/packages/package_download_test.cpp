// The download passes over a movie's required-Annex list, driven through a
// road of the test's own: packages at file: locations, the host's answer,
// what counts as installed. Which entries are fetched, which locations are
// rewritten or skipped, and what ends up in the download area.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_download.h"

#include "tests/packages/package_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace packages;

// A list of one entry to fetch from location, with the fixture's two files.
KvlHandle OneEntryList(const std::string &location, bool fetch = true) {
    KvlHandle list = NewRequiredAnnexList(1, kAnxlListVersion);
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    const uint8_t flag = fetch ? 1 : 0, files = 2;
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &flag), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &files), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, location.c_str()), kAnxlOk);
    // Selectors 65 and 67 take the names of the two files counted above, and 66 the text 1.0 that
    // goes with the first. The names must be those Source() packs, since the road's installed
    // callback is asked by name.
    EXPECT_EQ(SetRequiredListValue(list, n, 65, kAnxlOwnPlatform, "sample.so"), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 66, kAnxlOwnPlatform, "1.0"), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, 67, kAnxlOwnPlatform, "sample.txt"), kAnxlOk);
    return list;
}

// The host's side of a road, handed to its callbacks as their context pointer. A test sets
// installedNames and answer before the passes; the callbacks count in questions and collect in
// registered, which the test reads afterwards.
struct World {
    std::vector<std::string> installedNames; // what counts as registered
    std::vector<std::string> registered;     // what the road was told to register
    int questions = 0;
    int answer = 0;
};

// A file counts as installed by its exact name alone; the version is cleared on every call, so a
// hit reports none.
bool Installed(void *context, const std::string &name, std::string *version) {
    auto *w = static_cast<World *>(context);
    version->clear();
    for (const std::string &n : w->installedNames)
        if (n == name) return true;
    return false;
}

class PackageDownloadTest : public ::testing::Test {
protected:
    // Process id and test name make the folder unique, so tests running side by side do not wipe
    // each other's. The area itself is not created: the passes have to make it, and Tree() reads a
    // missing area as empty.
    void SetUp() override {
        dir = (fs::temp_directory_path() / ("snv-pass-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        fs::remove_all(dir);
        fs::create_directories(dir + "/served");
        area = dir + "/area";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Puts the package where file:DIR/served/NAME plus the suffix finds it.
    std::string Serve(const std::string &name, const std::vector<uint8_t> &package) {
        // The suffix goes on the file but not into the returned location, because the passes add
        // it when they fetch: a location ending in served/sample is read from served/sample plus
        // the suffix.
        WriteFile(dir + "/served/" + name + kPackagePlatformSuffix, package);
        return "file://" + dir + "/served/" + name;
    }
    // The road keeps w as a bare pointer in both contexts, so the World must outlive every pass
    // made with it. As built it has the test root; a test that wants none clears haveRoot
    // afterwards.
    PackageRoad Road(World *w, const PackageLocationTable *table = nullptr) {
        PackageRoad road;
        road.trust = Trust();
        road.haveRoot = true;
        road.area = area;
        road.locations = table;
        road.confirm = [](void *c, const PackageCheck &) {
            auto *world = static_cast<World *>(c);
            ++world->questions;
            return world->answer;
        };
        road.confirmContext = w;
        road.installed = Installed;
        road.registerFiles = [](void *c, const std::vector<std::string> &paths) {
            auto *world = static_cast<World *>(c);
            world->registered.insert(world->registered.end(), paths.begin(), paths.end());
        };
        road.context = w;
        return road;
    }
    // Runs the passes to their end (each answers 2 while the file is read).
    int32_t Run(PackageInstallJob *job, const PackageRoad &road, int *again) {
        // Starting at 2 gets the first pass made. *again ends as the number of passes: answers 2,
        // 2, 1 leave 3. The bound stops a job that never finishes, and the 2 then returned fails
        // the caller's check.
        int32_t r = 2;
        for (*again = 0; r == 2 && *again < 100000; ++*again) r = DownloadPass(job, road);
        return r;
    }
    // Folders are listed too, with no bytes, so even an empty folder left behind makes the tree
    // non-empty. A missing area sets the error code, which ends the loop before it starts.
    std::map<std::string, std::vector<uint8_t>> Tree() const {
        std::map<std::string, std::vector<uint8_t>> tree;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec))
            tree[it->path().string()] = it->is_regular_file() ? ReadFile(it->path().string()) : std::vector<uint8_t>{};
        return tree;
    }
    std::string dir, area;
};

TEST_F(PackageDownloadTest, APublisherPackageInstallsWithoutAQuestion) {
    const std::string location = Serve("sample", SignedPackage(Source()));
    World w;
    PackageInstallJob job;
    job.list = OneEntryList(location);
    job.toFetch = CountAnnexesToFetch(job.list);
    int again = 0;
    EXPECT_EQ(Run(&job, Road(&w), &again), 1);
    EXPECT_GT(again, 1); // it answered "call again" while the file was read
    // The signer's certificate bears the name Trust() gives as the publisher, so the host is not
    // asked. World's answer is 0 here, so a question would also have stopped the install.
    EXPECT_EQ(w.questions, 0);
    EXPECT_TRUE(job.installed);
    const std::string folder = area + "/Sample Annex/Sample/";
    EXPECT_EQ(ReadFile(folder + "sample.so"), Source().files[0].data);
    EXPECT_EQ(w.registered, (std::vector<std::string>{folder + "sample.so", folder + "sample.txt"}));
    EXPECT_EQ(job.log, (std::vector<std::string>{"fetch " + location + kPackagePlatformSuffix,
                                                 "installed " + location + kPackagePlatformSuffix}));
    ClearInstallJob(&job);
}

// What the passes do with an entry, by what is installed, the location and
// the host's answer: whether it is fetched, asked about and installed.
TEST_F(PackageDownloadTest, WhatIsFetchedAndWhatIsInstalled) {
    // A row applies to a location that ends in its name written twice, as in OldOld. SKIP drops
    // the entry instead of rewriting its location.
    static const PackageLocationRow kRows[] = {{"Old", "x"}, {"Gone", "SKIP"}};
    struct Case {
        const char *what;
        std::string location;
        std::vector<std::string> installedNames;
        bool fetch;
        bool haveRoot;
        int answer;
        int questions;
        bool fetched;
        bool installed;
    };
    const std::string served = Serve("OldOld", SignedPackage(Source()));
    Serve("other", SignedPackage(Source("other"), "other"));
    const std::string current = "file://" + dir + "/served/";
    const PackageLocationTable kept{kRows, 2, {"http://old.invalid/", "http://older.invalid/"}, current.c_str()};
    const Case cases[] = {
        {"an older location rewritten to the current one",
         "http://old.invalid/OldOld",
         {},
         true,
         true,
         0,
         0,
         true,
         true},
        {"the second older form too", "http://older.invalid/OldOld", {}, true, true, 0, 0, true, true},
        {"a location marked skip", "http://old.invalid/GoneGone", {}, true, true, 1, 0, false, false},
        {"every file installed already", served, {"sample.so", "sample.txt"}, true, true, 1, 0, false, false},
        {"one file missing", served, {"sample.so"}, true, true, 1, 0, true, true},
        {"not marked to fetch", served, {}, false, true, 1, 0, false, false},
        {"no trusted root", served, {}, true, false, 1, 0, false, false},
        {"another signer, the host says no", "file://" + dir + "/served/other", {}, true, true, 0, 1, true, false},
        {"another signer, the host says yes", "file://" + dir + "/served/other", {}, true, true, 1, 1, true, true},
        {"nothing at the location", "file://" + dir + "/served/missing", {}, true, true, 1, 0, true, false},
    };
    for (const Case &c : cases) {
        // Only the area is emptied; the served packages stay. Files left from an earlier row would
        // fail the empty-tree check of a row that installs nothing.
        fs::remove_all(area);
        World w;
        w.installedNames = c.installedNames;
        w.answer = c.answer;
        PackageRoad road = Road(&w, &kept);
        road.haveRoot = c.haveRoot;
        PackageInstallJob job;
        job.list = OneEntryList(c.location, c.fetch);
        job.toFetch = CountAnnexesToFetch(job.list);
        int again = 0;
        // The passes end with 1 for a skipped or refused entry as well, so this says only that
        // they finished; job.installed tells whether anything was installed.
        EXPECT_EQ(Run(&job, road, &again), 1) << c.what;
        EXPECT_EQ(w.questions, c.questions) << c.what;
        bool fetched = false;
        // A fetch line is logged for the try, not for its success: the row with nothing at its
        // location still counts as fetched.
        for (const std::string &line : job.log) fetched = fetched || line.rfind("fetch ", 0) == 0;
        EXPECT_EQ(fetched, c.fetched) << c.what;
        EXPECT_EQ(job.installed, c.installed) << c.what;
        if (!c.installed) {
            EXPECT_TRUE(Tree().empty()) << c.what;
        }
        ClearInstallJob(&job);
    }
}

// A root the host named that cannot serve (PEM text given for DER) is the
// reason each package is refused, not a bare "no trusted root".
TEST_F(PackageDownloadTest, RefusalWithoutARootSaysWhyThereIsNone) {
    const std::string served = Serve("OldOld", SignedPackage(Source()));
    // The empty reason covers a road that gives none, where the log falls back to the general
    // words.
    for (const std::string why : {std::string(), std::string("The trusted root certificate r.pem is PEM text")}) {
        World w;
        PackageRoad road = Road(&w, nullptr);
        road.haveRoot = false;
        road.noRoot = why;
        PackageInstallJob job;
        job.list = OneEntryList(served, true);
        job.toFetch = CountAnnexesToFetch(job.list);
        int again = 0;
        EXPECT_EQ(Run(&job, road, &again), 1);
        ASSERT_EQ(job.log.size(), 1u);
        EXPECT_EQ(job.log[0], "refused " + served + ": " + (why.empty() ? "no trusted root" : why));
        ClearInstallJob(&job);
    }
}

TEST(DownloadLocations, RewrittenByTheFirstMatchingRow) {
    // A name must fill all that follows the old prefix, twice over: for old/AbAb the rest is AbAb,
    // so the row Ab matches and only the prefix changes, giving new/AbAb. Skip as the second word
    // empties the location instead.
    static const PackageLocationRow kRows[] = {{"Ab", "keep"}, {"Skip", "Skip"}, {"Ab", "second"}};
    const PackageLocationTable table{kRows, 3, {"old/", "older/"}, "new/"};
    struct Case {
        const char *location, *old, *want;
    };
    const Case cases[] = {
        {"old/AbAb", "old/", "new/AbAb"},     {"old/SkipSkip", "old/", ""},
        {"old/Ab", "old/", "old/Ab"},         // the name must come twice
        {"old/AbAbx", "old/", "old/AbAbx"},   // exactly
        {"OLD/AbAb", "old/", "OLD/AbAb"},     // case counts
        {"older/AbAb", "old/", "older/AbAb"}, // another prefix
        {"older/AbAb", "older/", "new/AbAb"},
    };
    for (const Case &c : cases) {
        std::string location = c.location;
        // Each call tries one old prefix, so a table with two older forms takes two calls;
        // older/AbAb passes through the call for old/ untouched.
        RewriteDownloadLocation(&location, table, c.old, table.current);
        EXPECT_EQ(location, c.want) << c.location;
    }
    // The built-in table has no rows: locations stay as they are.
    std::string location = "http://127.0.0.1/AbAb";
    RewriteDownloadLocation(&location, BuiltinPackageLocations(), "", "x");
    EXPECT_EQ(location, "http://127.0.0.1/AbAb");
}

} // namespace
