// A movie whose required-Annex list names a package at a file: location,
// loaded through export 88 in the test's own process: once the download
// passes have installed something, the name service is told once (made
// through the registry, its slot 3 called, released); a load that installs
// nothing (no package at the location, or one the host refuses) tells it
// nothing.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie_fixture.h"
#include "zem/component/class_registry.h"
#include "zem/component/service_objects.h"
#include "zem/packages/package_install.h"
#include "zem/packages/package_trust.h"
#include "zem/services/media_formats.h"

#include "platform/filespec.h"
#include "snvapi_packages.h"
#include "support/anxl_fixture.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"
#include "tests/packages/package_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace packages;

// The stand-in name service: counts what is made and called.
int g_made = 0, g_calls = 0, g_released = 0;
// The object must stay the first member: the slots receive a ZemObject pointer and cast it back to
// StandIn. The count starts at 1 for the reference handed to whoever asked for the object.
struct StandIn {
    ZemObject object;
    int refs = 1;
};
uint32_t StandInQuery(ZemObject *, const ZemGuid *, void **out) {
    *out = nullptr;
    return kZemNotImplemented;
}
uint32_t StandInAddRef(ZemObject *o) { return static_cast<uint32_t>(++reinterpret_cast<StandIn *>(o)->refs); }
// Counts g_released only when the last reference goes, not at each call, so a reference still held
// by the caller shows as a missing release.
uint32_t StandInRelease(ZemObject *o) {
    auto *s = reinterpret_cast<StandIn *>(o);
    if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
    ++g_released;
    delete s;
    return 0;
}
uint32_t StandInFirst(ZemObject *) {
    ++g_calls;
    return 0;
}
// The order is the slot order: query, add-reference and release take slots 0 to 2, which puts
// StandInFirst in slot 3, the one the notice is expected to call.
const ZemObjectMethods kStandInMethods = {StandInQuery, StandInAddRef, StandInRelease, StandInFirst};
// The registry calls this to create the object, so g_made counts creations. The caller receives
// the single reference and has to release it.
uint32_t MakeStandIn(const ZemGuid *, void **out) {
    ++g_made;
    *out = new StandIn{{&kStandInMethods}};
    return kZemOk;
}

// Kept global because AreaFolder is handed to the host record as a plain function and gets no
// context argument.
std::string g_area;
int32_t AreaFolder(FileSpec *folder) { return KvlFileSpecSet(folder, SNV_LOCATION_LOCAL, g_area.c_str()) ? 1 : 0; }
int32_t g_answer = 1;
// Reads g_answer when called, so each case can set the host's decision before its load.
int32_t Answer(SnvWord, const SnvPackageQuestion *) { return g_answer; }

// Builds a list with one entry and returns it as chunk bytes. The bytes are taken before the list
// is freed, and the location is the only part that changes between cases.
std::vector<uint8_t> RequiredChunk(const std::string &location) {
    KvlHandle list = NewRequiredAnnexList(1, kAnxlListVersion);
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    const uint8_t yes = 1, files = 1;
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlFetchFlag, 0, &yes), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &files), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, location.c_str()), kAnxlOk);
    // The same name as the one file in the package built by the test below.
    EXPECT_EQ(SetRequiredListValue(list, n, 65, kAnxlOwnPlatform, "notice-sample.txt"), kAnxlOk);
    std::vector<uint8_t> chunk = RequiredAnnexChunkBytes(list);
    FreeRequiredAnnexList(&list);
    return chunk;
}

TEST(NameServiceNotice, ToldOnceAfterAnInstallAndNotWhenNothingWasInstalled) {
    const std::string dir = (fs::temp_directory_path() / ("snv-name-notice-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    g_area = dir + "/area";
    PackageSource source = Source();
    // With a single file left in the package, the presence of that file tells whether the install
    // took place.
    source.files.resize(1);
    source.files[0].name = "notice-sample.txt";
    // The file on disk carries the platform suffix, while the movie's list names plain "pkg", so
    // the load has to add the suffix itself.
    WriteFile(dir + "/pkg" + kPackagePlatformSuffix, SignedPackage(source));
    const std::string root = PkiFolder() + "/root.der";

    ZemRegistryRemoveClass(&kMediaFormatServiceClass);
    ZemDictionary *entry = nullptr;
    ASSERT_EQ(ZemRegistryAddEntry(&kMediaFormatServiceClass, &kNameServiceCallInterface, MakeStandIn, &entry), 0u);
    struct Case {
        const char *what;
        const char *package; // the location's last name
        int32_t answer;      // the host's answer, when it is asked
        int calls;           // name-service calls expected
    };
    const Case cases[] = {
        {"installed", "pkg", 1, 1},
        {"nothing at the location", "gone", 1, 0},
        {"refused by the host", "pkg", 0, 0},
    };
    for (const Case &c : cases) {
        // Without this the file installed by the first case would still be there and the two later
        // cases would seem to have installed it.
        fs::remove_all(g_area);
        FixtureMovie fixture;
        fixture.extraChunks.push_back(
            {FixtureTag('A', 'N', 'X', 'l'), 0, RequiredChunk("file://" + dir + "/" + c.package)});
        const std::string moviePath = dir + "/needs.dir";
        ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(fixture)));
        g_answer = c.answer;
        g_made = g_calls = g_released = 0;
        MovieSession m;
        // The record holds bare pointers, so root is declared outside the loop and outlives each
        // session.
        m.host.record.word[HR_PACKAGE_TRUST_ROOT] = reinterpret_cast<SnvWord>(root.c_str());
        m.host.record.word[HR_DOWNLOAD_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AreaFolder);
        m.host.record.word[HR_PACKAGE_TRUST] = reinterpret_cast<SnvWord>(&Answer);
        ASSERT_TRUE(m.Open()) << c.what;
        // The load has to succeed in each case: a package that is absent or refused does not stop
        // the movie.
        ASSERT_EQ(m.LoadFile(moviePath), 1) << c.what << ": " << m.loadText;
        // The expected call count doubles as the expected install: 1 means the file must exist, 0
        // that it must not.
        EXPECT_EQ(fs::exists(g_area + "/Sample Annex/Sample/notice-sample.txt"), c.calls == 1) << c.what;
        EXPECT_EQ(g_calls, c.calls) << c.what;
        EXPECT_EQ(g_made, c.calls) << c.what;
        EXPECT_EQ(g_released, c.calls) << c.what;
    }
    ZemRegistryRemoveClass(&kMediaFormatServiceClass);
    ASSERT_EQ(RegisterMediaFormatService(), 0u);
    fs::remove_all(dir);
}

} // namespace
