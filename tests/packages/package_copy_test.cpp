// The kit's copy of a package's FILE chunk for an Annex: through the
// engine's own file streams and file objects, into the download area only.
// Targets outside the area (beside it, through "..", through a link) are
// refused with nothing written; a copy that fails leaves the file it would
// have replaced as it was; a chunk still arriving is asked for again.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie_fixture.h"
#include "zem/component/file_stream.h"
#include "zem/packages/package_install.h"
#include "zem/packages/package_reader.h"
#include "zem/services/player_services.h"

#include "platform/filespec.h"
#include "tests/packages/package_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace packages;

// The engine takes the name as one length byte followed by the characters, so path may be at most
// 255 bytes long; "/tmp/a" is sent as 6 and then its six characters. The caller owns the returned
// object and must release it.
ZemFileObject *FileObject(const ZemGuid &cls, const std::string &path) {
    ZemFileObject *f = nullptr;
    EXPECT_EQ(ZemCreateFileObject(&cls, &kZemFileObjectInterface, &f), kZemOk);
    std::vector<uint8_t> name(1, static_cast<uint8_t>(path.size()));
    name.insert(name.end(), path.begin(), path.end());
    EXPECT_EQ(f->methods->setName(f, name.data()), kZemOk) << path;
    return f;
}

// A read stream of the local (or network) file class on path, at offset at.
ZemStream *StreamAt(bool network, const std::string &path, size_t at) {
    ZemFileObject *f = FileObject(network ? kZemNetFileClass : kZemLocalFileClass, path);
    ZemStream *s = nullptr;
    EXPECT_EQ(f->methods->openStream(f, 0, &s), kZemOk);
    // The stream works on without the file object that opened it, so the object is let go here and
    // the caller has only the stream to release.
    f->methods->release(f);
    EXPECT_EQ(s->methods->open(s, 0, network ? 1 : 2), kZemOk);
    EXPECT_EQ(s->methods->seek(s, static_cast<uint32_t>(at)), kZemOk);
    return s;
}

// One scratch tree per process, with the download area and a folder beside it. Two of these alive
// at once would share the same path, and the second would wipe the first's files, so each test
// holds just one.
struct Scratch {
    std::string dir, area;
    Scratch() {
        dir = (fs::temp_directory_path() / ("snv-kit-copy-" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        area = dir + "/area";
        fs::create_directories(area + "/Sample Annex/Sample");
        fs::create_directories(dir + "/outside");
    }
    ~Scratch() { fs::remove_all(dir); }
};

TEST(KitPackageCopy, WritesIntoTheDownloadAreaOnly) {
    Scratch s;
    PackageSource source = Source();
    const std::vector<uint8_t> package = SignedPackage(source);
    const std::string packagePath = s.dir + "/sample.pkg";
    WriteFile(packagePath, package);
    const size_t file = ChunkAt(package, "FILE");
    // Chunks begin at offset 12 at the earliest, so 0 can only mean that ChunkAt found none.
    ASSERT_NE(file, 0u);
    std::vector<uint8_t> damaged = package;
    // One byte is inverted well behind the chunk's 8-byte header. The tag and size stay right, so
    // the copy gets as far as inflating the data and fails there.
    damaged[file + 8 + 28 + 4] ^= 0xFF;
    WriteFile(s.dir + "/damaged.pkg", damaged);
    fs::create_directory_symlink(s.dir + "/outside", s.area + "/link");
    WriteFile(s.dir + "/outside/victim", {'o', 'l', 'd'});
    fs::create_symlink(s.dir + "/outside/victim", s.area + "/victim-link");

    struct Row {
        const char *what;
        std::string package;
        std::string target;
        int32_t rc;
    };
    const int32_t refused = static_cast<int32_t>(kPackageCannotReplace);
    const Row rows[] = {
        {"in the area", packagePath, s.area + "/sample.so", 0},
        {"in a folder of the area", packagePath, s.area + "/Sample Annex/Sample/sample.so", 0},
        {"an existing file of the area is replaced", packagePath, s.area + "/kept", 0},
        {"beside the area", packagePath, s.dir + "/outside/sample.so", refused},
        {"out through ..", packagePath, s.area + "/../outside/dotdot.so", refused},
        {"through a linked folder", packagePath, s.area + "/link/linked.so", refused},
        {"onto a link to a file outside", packagePath, s.area + "/victim-link", refused},
        {"a folder not there", packagePath, s.area + "/none/x.so", refused},
        {"damaged data keeps the old file", s.dir + "/damaged.pkg", s.area + "/kept",
         static_cast<int32_t>(kPackageInflateFailed)},
    };
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    for (const Row &row : rows) {
        // Written anew for every row: the third row replaces this file, and the last row needs the
        // old bytes back to show that a failed copy keeps them.
        WriteFile(s.area + "/kept", old);
        // symlink_status looks at the link itself, so victim-link counts as there before the copy.
        // A refused copy must leave this answer unchanged: it may neither create the target nor
        // remove it.
        const bool existed = fs::exists(fs::symlink_status(row.target));
        ZemStream *in = StreamAt(false, row.package, file);
        ZemFileObject *target = FileObject(kZemLocalFileClass, row.target);
        EXPECT_EQ(PackageCopyFileForAnnex(in, package.size(), target, s.area), row.rc) << row.what;
        if (row.rc == 0) {
            EXPECT_EQ(ReadFile(row.target), source.files[0].data) << row.what;
            uint32_t at = 0;
            in->methods->tell(in, &at);
            EXPECT_GT(at, file + 8) << row.what << ": the stream goes past the chunk";
        } else if (row.target == s.area + "/kept") {
            EXPECT_EQ(ReadFile(row.target), old) << row.what;
        } else {
            EXPECT_EQ(fs::exists(fs::symlink_status(row.target)), existed) << row.what;
        }
        target->methods->release(target);
        in->methods->release(in);
    }
    // The rows above only see whether the link is still there; this reads the file behind it,
    // which a write through the link would have changed.
    EXPECT_EQ(ReadFile(s.dir + "/outside/victim"), old);
    EXPECT_FALSE(fs::exists(s.dir + "/outside/sample.so"));
    EXPECT_FALSE(fs::exists(s.dir + "/outside/dotdot.so"));
    EXPECT_FALSE(fs::exists(s.dir + "/outside/linked.so"));

    // A package still arriving: asked for again, the stream where it was.
    ZemNetSimulate(packagePath.c_str(), static_cast<uint32_t>(file + 12), 0); // its header, not its data
    // Of the chunk, 12 bytes have arrived: the 8-byte header and the first 4 bytes behind it.
    ZemStream *arriving = StreamAt(true, packagePath, file);
    ZemFileObject *target = FileObject(kZemLocalFileClass, s.area + "/later.so");
    EXPECT_EQ(PackageCopyFileForAnnex(arriving, package.size(), target, s.area), static_cast<int32_t>(kPackageNotYet));
    uint32_t at = 0;
    arriving->methods->tell(arriving, &at);
    // Back at the header, so that the same call can simply be made again; a stream left further on
    // would have the next try take data for a header.
    EXPECT_EQ(at, file);
    EXPECT_FALSE(fs::exists(s.area + "/later.so"));
    ZemNetSimulateClear();
    EXPECT_EQ(PackageCopyFileForAnnex(arriving, package.size(), target, s.area), 0);
    EXPECT_EQ(ReadFile(s.area + "/later.so"), source.files[0].data);
    target->methods->release(target);

    // Arguments that are not what the slot takes.
    ZemFileObject *net = FileObject(kZemNetFileClass, s.area + "/net.so");
    // Path and area would do, but the target is of the network file class, and that class is
    // refused as a target.
    EXPECT_EQ(PackageCopyFileForAnnex(arriving, package.size(), net, s.area),
              static_cast<int32_t>(kPackageBadArgument));
    net->methods->release(net);
    EXPECT_EQ(PackageCopyFileForAnnex(nullptr, package.size(), nullptr, s.area),
              static_cast<int32_t>(kPackageNullArgument));
    ZemFileObject *any = FileObject(kZemLocalFileClass, s.area + "/x.so");
    EXPECT_EQ(PackageCopyFileForAnnex(arriving, package.size(), any, ""), refused) << "no area: nothing is written";
    any->methods->release(any);
    arriving->methods->release(arriving);
    // This has to stay behind the last release: it covers the whole test, so an object the copy
    // failed to let go in any row shows up here.
    EXPECT_EQ(ZemFileStreamObjectsAlive(), 0);
}

// Through the player-services slot: the area is the current player's.
std::string g_area;
// The function is given only the FileSpec to fill, so the area comes from g_area, which must be
// set before the slot is used. It answers 1 when the folder was set and 0 when not.
int32_t AreaFolder(FileSpec *folder) { return KvlFileSpecSet(folder, SNV_LOCATION_LOCAL, g_area.c_str()) ? 1 : 0; }

TEST(KitPackageCopy, TheSlotWritesIntoThePlayersArea) {
    Scratch s;
    g_area = s.area;
    PackageSource source = Source();
    const std::vector<uint8_t> package = SignedPackage(source);
    const std::string packagePath = s.dir + "/sample.pkg";
    WriteFile(packagePath, package);
    const size_t file = ChunkAt(package, "FILE");
    MovieSession m;
    m.host.record.word[HR_DOWNLOAD_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AreaFolder);
    ASSERT_TRUE(m.Open());
    // The slot takes the limit in a pointer-sized argument, so the size itself is passed as the
    // pointer's value; it is not the address of anything.
    const auto limit = reinterpret_cast<void *>(static_cast<uintptr_t>(package.size()));
    for (const auto &[target, rc] : std::vector<std::pair<std::string, SnvResult>>{
             {s.area + "/slot.so", 0u}, {s.dir + "/outside/slot.so", kPackageCannotReplace}}) {
        ZemStream *in = StreamAt(false, packagePath, file);
        ZemFileObject *out = FileObject(kZemLocalFileClass, target);
        EXPECT_EQ(kPlayerServicesTable.copyPackageFile(nullptr, in, limit, out), rc) << target;
        EXPECT_EQ(fs::exists(target), rc == 0) << target;
        out->methods->release(out);
        in->methods->release(in);
    }
    EXPECT_EQ(kPlayerServicesTable.copyPackageFile(nullptr, nullptr, limit, nullptr), kPackageNullArgument);
    EXPECT_EQ(ReadFile(s.area + "/slot.so"), source.files[0].data);
}

} // namespace
