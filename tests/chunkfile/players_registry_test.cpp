// Two players in one process share its component registry: the one that
// shuts down first leaves the other every class it needs (the file-stream
// class its chunk streams are made of, the decompressors of compressed
// containers), and a player started after all have closed finds the
// registry made afresh.
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/compressed.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/session_errors.h"
#include "core/movie_fixture.h"
#include "zem/component/class_registry.h"
#include "zem/component/registry.h"

#include "chunk_fixture.h"
#include "compressed_fixture.h"
#include "platform/filespec.h"
#include "support/movie_file_writer.h"

namespace {

constexpr uint32_t kScore = 0x51565343; // 'QVSC'

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/snv-players-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string At(const char *name) const { return path + "/" + name; }
};

// A player with one open session and no movie, as a second host window has.
struct BarePlayer {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    bool open = false;
    explicit BarePlayer(const std::vector<std::string> &folders) { host.OfferAnnexFolders(folders); }
    bool Open() {
        open = InitPlayer(&player, nullptr, host.record.word) == 1 && OpenSession(&session, &player, 0) == 1;
        return open;
    }
    void Close() {
        if (!open) return;
        CloseSession(&session);
        PlayerShutdown(&player);
        open = false;
    }
    ~BarePlayer() { Close(); }
};

struct MoviePlayer : MovieSession {
    explicit MoviePlayer(const std::vector<std::string> &folders) { host.OfferAnnexFolders(folders); }
    int32_t Load(const std::string &path) {
        FileSpec spec = LocalSpec(path);
        return LoadMovieWaiting(record->player, &spec, 0, 0, 0);
    }
    int32_t SaveAs(const std::string &path) {
        FileSpec spec = LocalSpec(path);
        return SaveMovieFile(record, nullptr, &spec, 0);
    }
    std::string Text() { return Engine()->errors.current.text; }
};

// The movie saved into a new file, and that file's score chunk read back
// through a chunk stream with the bytes the container holds.
void SavesAndReadsThroughAChunkStream(MoviePlayer &m, const std::string &target) {
    ASSERT_EQ(m.SaveAs(target), 1) << m.Text() << " (error " << GetSessionError(m.Engine()) << ")";
    int32_t r = 0;
    ChunkFile *f = OpenContainerFile(LocalSpec(target), &r);
    ASSERT_NE(f, nullptr) << r;
    const int32_t index = FindChunkFromStart(f, kScore);
    ASSERT_GE(index, 0);
    uint32_t length = 0;
    KvlStream *stream = nullptr;
    ASSERT_EQ(OpenChunkStream(f, index, &length, &stream), 0);
    ASSERT_NE(stream, nullptr);
    const Bytes whole = ReadWhole(f, index);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(length, whole.size());
    Bytes read(length);
    EXPECT_EQ(KvlStreamRead(stream, read.data(), read.size()), 0);
    EXPECT_EQ(read, whole);
    KvlStreamClose(stream);
    CloseContainer(f);
}

// A compressed container whose chunks are stored by zlib reads back inflated.
void ReadsACompressedContainer(EngineSession *es, const std::string &path) {
    CompressedSpec spec;
    spec.chunks = {{3, FourCC('S', 'N', 'C', 'F'), PatternBytes(90, 1), kUseZlib, true},
                   {4, FourCC('B', 'I', 'T', 'D'), PatternBytes(5000, 7), kUseZlib}};
    WriteFileBytes(path, BuildCompressed(spec).bytes);
    FileSpec file = LocalSpec(path);
    ChunkFile *f = ChunkFileOpen(es, 0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ChunkFileAttach(f, &file, 0, 0), 0);
    EXPECT_EQ(CompressorCount(f), 3);
    EXPECT_EQ(ReadWhole(f, 4), PatternBytes(5000, 7));
    CloseContainer(f);
}

TEST(PlayersRegistry, ThePlayerLeftUpKeepsItsClassesAfterAnotherShutsDown) {
    Folder dir;
    const std::string moviePath = dir.At("movie.dir");
    FixtureMovie fixture;
    fixture.frames = 4;
    fixture.mediaBytes = 600;
    ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(fixture)));
    const std::string annexesA = dir.At("annexes-a"), annexesB = dir.At("annexes-b");

    {
        MoviePlayer first({annexesA});
        ASSERT_TRUE(first.Open());
        ASSERT_EQ(first.Load(moviePath), kLoadDone) << first.Text();
        ZemContext *zem = GetZemContext();
        ASSERT_NE(zem, nullptr);
        const int32_t entries = ZemRegistryEntryCount(), modules = ZemRegistryModuleCount();
        const int32_t classes = ZemRegistryClassCount(zem);
        const int32_t opens = ZemRegistryOpenCount();
        ASSERT_GT(entries, 0);
        ASSERT_NE(DefaultCompressedDecompressor(), nullptr);

        {
            // The second player joins the registry: the engine's classes are
            // not registered twice (nor taken for a duplicate Annex), and of
            // its folders only the one not scanned yet is added.
            BarePlayer second({annexesA, annexesB});
            ASSERT_TRUE(second.Open());
            EXPECT_EQ(GetZemContext(), zem);
            EXPECT_EQ(ZemRegistryOpenCount(), opens);
            EXPECT_EQ(ZemRegistryEntryCount(), entries);
            EXPECT_EQ(ZemRegistryModuleCount(), modules);
            EXPECT_EQ(ZemRegistryClassCount(zem), classes);
            EXPECT_EQ(ZemRegistryDuplicateTest(), 0u) << "the engine's own module is no duplicate Annex";
            ASSERT_EQ(ZemRegistryFolderCount(zem), 2);
            EXPECT_EQ(std::string(ZemRegistryFolderAt(zem, 0)->path), annexesA);
            EXPECT_EQ(std::string(ZemRegistryFolderAt(zem, 1)->path), annexesB);
            second.Close();
        }

        EXPECT_EQ(GetZemContext(), zem) << "the first player still holds the registry";
        EXPECT_EQ(ZemRegistryEntryCount(), entries);
        EXPECT_EQ(ZemRegistryModuleCount(), modules);
        EXPECT_NE(DefaultCompressedDecompressor(), nullptr);
        SavesAndReadsThroughAChunkStream(first, dir.At("copy.dir"));
        ReadsACompressedContainer(first.Engine(), dir.At("packed.kbsm"));
    }
    // The last player's shut-down empties the registry.
    EXPECT_EQ(GetZemContext(), nullptr);
    EXPECT_EQ(ZemRegistryEntryCount(), 0);
    EXPECT_EQ(DefaultCompressedDecompressor(), nullptr);

    // A player started afresh registers everything again.
    MoviePlayer again({annexesA});
    ASSERT_TRUE(again.Open());
    ASSERT_NE(GetZemContext(), nullptr);
    EXPECT_GT(ZemRegistryEntryCount(), 0);
    ASSERT_EQ(again.Load(moviePath), kLoadDone) << again.Text();
    SavesAndReadsThroughAChunkStream(again, dir.At("again.dir"));
    ReadsACompressedContainer(again.Engine(), dir.At("again.kbsm"));
}

// Whichever player closes first, the registry goes with the last: here the
// player that opened it goes first and the one that joined keeps it.
TEST(PlayersRegistry, TheOpenerMayShutDownFirst) {
    Folder dir;
    const std::string moviePath = dir.At("movie.dir");
    ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(FixtureMovie{})));
    auto opener = std::make_unique<BarePlayer>(std::vector<std::string>{dir.At("annexes")});
    ASSERT_TRUE(opener->Open());
    ZemContext *zem = GetZemContext();
    MoviePlayer joined({dir.At("annexes")});
    ASSERT_TRUE(joined.Open());
    const int32_t entries = ZemRegistryEntryCount();
    opener.reset();
    EXPECT_EQ(GetZemContext(), zem);
    EXPECT_EQ(ZemRegistryEntryCount(), entries);
    ASSERT_EQ(joined.Load(moviePath), kLoadDone) << joined.Text();
    SavesAndReadsThroughAChunkStream(joined, dir.At("copy.dir"));
    ReadsACompressedContainer(joined.Engine(), dir.At("packed.kbsm"));
}

// A player that never opened a session holds no registry: its shut-down
// (which opens and closes a session of its own) leaves another player's alone.
TEST(PlayersRegistry, APlayerWithoutSessionsLeavesTheRegistryToTheOthers) {
    Folder dir;
    BarePlayer up({dir.At("annexes")});
    ASSERT_TRUE(up.Open());
    const int32_t entries = ZemRegistryEntryCount();
    {
        TestHost host;
        host.OfferAnnexFolders({dir.At("annexes")});
        HostPlayer idle{};
        ASSERT_EQ(InitPlayer(&idle, nullptr, host.record.word), 1);
        PlayerShutdown(&idle);
    }
    EXPECT_NE(GetZemContext(), nullptr);
    EXPECT_EQ(ZemRegistryEntryCount(), entries);
    ReadsACompressedContainer(SessionEngine(&up.session), dir.At("packed.kbsm"));
    up.Close();
    EXPECT_EQ(GetZemContext(), nullptr);
}

} // namespace
