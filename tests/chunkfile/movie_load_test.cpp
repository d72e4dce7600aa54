// Movie and cast file loading into a movie of an open session: plain and
// compressed files, files that arrive over time, the errors a host is given
// for files that cannot be loaded, shared containers and external casts.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cast/cast_table.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_load.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "compressed_fixture.h"
#include "movie_chunks_fixture.h"
#include "support/movie_file_writer.h"

namespace {

// A session opened for one test, together with the files written for it. The constructor uses
// EXPECT because a fatal assertion cannot return from a constructor. The destructor runs on an
// early ASSERT return as well, so the network simulation, which is shared by the whole process,
// and the listed files do not leak into the next test. Its body runs before the base class closes
// the session.
struct Loaded : MovieSession {
    std::vector<std::string> files;
    Loaded() { EXPECT_TRUE(Open()); }
    ~Loaded() {
        ZemNetSimulateClear();
        for (const std::string &f : files) unlink(f.c_str());
    }
    // Lists the path for deletion by the destructor, so a test has to remove by hand only what it
    // creates in another way, such as a folder.
    std::string Write(const char *name, const Bytes &bytes) {
        std::string path = TempPath(name);
        WriteFileBytes(path, bytes);
        files.push_back(path);
        return path;
    }
    // Goes through the waiting loader, which the tests expect to end in done or failed, unlike
    // Arriving::Pass, which makes a single attempt and may answer pending.
    int32_t Load(const FileSpec &spec, int32_t flags = 0) {
        return LoadMovieWaiting(record->player, &spec, 0, 0, flags);
    }
    int32_t Error() { return GetSessionError(Engine()); }
    std::string Text() { return Engine()->errors.current.text; }
    // Takes two steps: the movie's table, counted from 1, gives an entry, and the number in that
    // entry finds the library in the session. Null when the movie has no such entry.
    CastLib *Cast(int32_t index) {
        MovieCastEntry *e = GetMovieCastEntry(&record->castTable, index);
        return e != nullptr ? GetCastLib(Engine(), e->castLib) : nullptr;
    }
    // Returns a copy, so the text stays valid after an unload frees the name handle. A missing
    // entry gives an empty string, the same as an entry with an empty name would.
    std::string CastName(int32_t index) {
        MovieCastEntry *e = GetMovieCastEntry(&record->castTable, index);
        return e != nullptr ? static_cast<const char *>(KvlHandleData(e->name)) : "";
    }
};

// Builds the compressed form from the same chunk list as the plain file, keeping index, tag and
// body, so both forms can be held to the same expectations. Chunks tagged KEY* get the null
// compressor and a true last argument; the others get zlib and false.
CompressedSpec CompressedTwin(const FixtureMovie &movie) {
    CompressedSpec spec;
    for (const FixtureChunkData &c : FixtureMovieChunks(movie))
        spec.chunks.emplace_back(c.index, c.tag, c.body, c.tag == FixtureTag('K', 'E', 'Y', '*') ? kUseNull : kUseZlib,
                                 c.tag == FixtureTag('K', 'E', 'Y', '*'));
    return spec;
}

TEST(MovieLoad, FixtureMovieLoadsPlainAndCompressed) {
    const struct {
        const char *what;
        bool compressed;
        bool bigEndian;
    } rows[] = {
        {"plain, little-endian", false, false}, {"plain, big-endian", false, true}, {"compressed", true, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Loaded s;
        FixtureMovie movie;
        movie.bigEndian = row.bigEndian;
        movie.frames = 12;
        movie.tempo = 15;
        Bytes bytes = row.compressed ? BuildCompressed(CompressedTwin(movie)).bytes : FixtureMovieBytes(movie);
        std::string path = s.Write(row.compressed ? "load.dcr" : "load.dir", bytes);
        ASSERT_EQ(s.Load(LocalSpec(path)), kLoadDone) << s.Text();
        EXPECT_EQ(s.Error(), 0) << s.Text();
        EXPECT_EQ(s.record->loaded, 1);
        EXPECT_EQ(s.record->fromCompressed, row.compressed ? 1 : 0);
        EXPECT_STREQ(s.record->spec.path, path.c_str());
        EXPECT_EQ(s.record->releaseLevel, 0x850);
        EXPECT_EQ(GetMovieTempo(s.record), 15);
        ASSERT_EQ(s.record->castTable.count, 1);
        EXPECT_EQ(s.CastName(1), "Internal");
        CastLib *lib = s.Cast(1);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(lib->internal, 1);
        EXPECT_EQ(lib->loaded, 1);
        EXPECT_EQ(CastLibFirstMember(lib), 1);
        EXPECT_EQ(CastLibLastMember(lib), 3);
        ASSERT_NE(MovieScoreFrames(s.record), nullptr);
        EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(s.record)), 12);
        StageRect r{};
        GetMovieStageRect(s.record, &r);
        EXPECT_EQ(r.right, 320);
        EXPECT_EQ(r.bottom, 240);
        EXPECT_EQ(SharedContainerCount(s.Engine()), 1);
        // UnloadMovie hands back a list that the caller must dispose of, which is why each unload
        // in these tests is wrapped this way.
        KvlListDispose(UnloadMovie(s.record, 0, 0));
        EXPECT_EQ(SharedContainerCount(s.Engine()), 0) << "the file closes with its last user";
        // Unloading also resets the record: the loaded mark goes back to 0 and the path becomes
        // empty.
        EXPECT_EQ(s.record->loaded, 0);
        EXPECT_EQ(s.record->spec.path[0], 0);
    }
}

TEST(MovieLoad, FilesThatCannotBeLoadedGiveTheirMessageWithThePath) {
    FixtureMovie old;
    old.fileVersion = old.writerVersion = 1029; // release level 0x310
    FixtureMovie tooNew;
    tooNew.writerVersion = 1900;
    Bytes good = FixtureMovieBytes(FixtureMovie{});
    // Keeps the first half of the bytes, so the header is intact but promises more than is there.
    // That is why this row expects kErrDamaged and not kErrNotAMovieFile.
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes damagedMap = good;
    // 0x7FFFFFF0 is 2147483632, still positive as a signed 32-bit number, so the offset is too
    // large for the file under either reading and never turns negative.
    Put32(damagedMap, 24, 0x7FFFFFF0u, false); // the map offset points past the end
    const struct {
        const char *what;
        Bytes bytes; // empty with `none`: no file at all
        // Tells a missing file from an empty one: both rows have no bytes, but with this false a
        // file of length zero is written.
        bool none;
        bool folder;
        int32_t error;
        const char *text;
    } rows[] = {
        {"missing file", {}, true, false, kErrCannotOpenFile, "Unable to open file \""},
        {"a folder", {}, false, true, kErrCannotOpenFile, "Unable to open file \""},
        {"empty file", {}, false, false, kErrNotAMovieFile, "is not a Scenova file"},
        {"random bytes", PatternBytes(3000, 7), false, false, kErrNotAMovieFile, "is not a Scenova file"},
        // Its header says it is a movie of more bytes than the file holds.
        {"truncated", truncated, false, false, kErrDamaged, "damaged"},
        {"map offset past the end", damagedMap, false, false, kErrNotAMovieFile, "is not a Scenova file"},
        {"release level 0x310", FixtureMovieBytes(old), false, false, kErrOldVersion, "old version"},
        {"writer version too new", FixtureMovieBytes(tooNew), false, false, kErrTooNew, "too new"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Loaded s;
        std::string path = TempPath("bad.dir");
        // The rows share one name, so a file or folder left by an earlier row or a broken-off run
        // would change what this row tests. Whichever of the two calls does not apply simply
        // fails, and its result is ignored.
        unlink(path.c_str());
        rmdir(path.c_str());
        if (row.folder) ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else if (!row.none) path = s.Write("bad.dir", row.bytes);
        EXPECT_EQ(s.Load(LocalSpec(path)), kLoadFailed);
        EXPECT_EQ(s.Error(), row.error) << s.Text();
        EXPECT_NE(s.Text().find(row.text), std::string::npos) << s.Text();
        // The path is looked for in the messages for a file that cannot be opened and for one that
        // is not a movie. The other three kinds are checked by their wording alone.
        if (row.error != kErrTooNew && row.error != kErrOldVersion && row.error != kErrDamaged) {
            EXPECT_NE(s.Text().find(path), std::string::npos) << s.Text();
        }
        EXPECT_EQ(s.record->loaded, 0);
        // Stage 0 is also what a finished load leaves behind, so a failure does not look like a
        // load still under way.
        EXPECT_EQ(s.record->loadStage, 0);
        // A failed movie keeps what its stages built until it is unloaded.
        KvlListDispose(UnloadMovie(s.record, 0, 0));
        EXPECT_EQ(SharedContainerCount(s.Engine()), 0);
        // The folder is not in the list of files, and unlink would not remove a directory, so it
        // has to go here.
        if (row.folder) rmdir(path.c_str());
    }
}

TEST(MovieLoad, OldReleaseLevelsGetTheDefaultCastNewerOnesTheirCastList) {
    const struct {
        uint16_t version;
        int32_t level;
        const char *castName;
    } rows[] = {{1115, 0x400, "Internal"}, {1117, 0x404, "Internal"}, {1201, 0x500, "Pictures"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.version);
        Loaded s;
        FixtureMovie movie;
        movie.fileVersion = movie.writerVersion = row.version;
        // Each row asks for the name Pictures, so the name found tells where the cast came from:
        // 0x400 and 0x404 answer Internal, the default cast, while 0x500 answers with the name
        // from the file.
        movie.castName = "Pictures";
        movie.castOwner = 1024; // an old movie keeps its members under its own chunks
        movie.members = {};     // member records of these levels have a layout of their own
        std::string path = s.Write("old.dir", FixtureMovieBytes(movie));
        ASSERT_EQ(s.Load(LocalSpec(path)), kLoadDone) << s.Text();
        EXPECT_EQ(s.record->releaseLevel, row.level);
        ASSERT_EQ(s.record->castTable.count, 1);
        EXPECT_EQ(s.CastName(1), row.castName);
        CastLib *lib = s.Cast(1);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(lib->internal, 1);
        EXPECT_EQ(lib->ownerId, 1024);
        EXPECT_EQ(lib->loaded, 1);
    }
}

// A file arriving at a fixed rate under the test clock.
struct Arriving : Loaded {
    std::string path;
    uint32_t size = 0;
    // Writes the complete file to disk and starts the test clock; how much of it counts as arrived
    // is up to the test, through ZemNetSimulate. The spec in `net` still has an empty path after
    // this, so a test must assign it before the first Pass.
    explicit Arriving(const FixtureMovie &movie) {
        Bytes bytes = FixtureMovieBytes(movie);
        size = static_cast<uint32_t>(bytes.size());
        path = Write("net.dir", bytes);
        KvlTestClockOn(1000);
    }
    // One attempt that does not wait. On kLoadPending the caller calls again with the same spec,
    // and the load goes on from the stage kept in the record.
    int32_t Pass() { return LoadMovie(record->player, &net, 0, 0, kLoadNoWait); }
    FileSpec net = NetSpec("");
};

TEST(MovieLoad, ArrivingFileAnswersNotYetUntilItsChunksAreThere) {
    FixtureMovie movie;
    // With the map at the front, the places of the chunks are known early, so the load can finish
    // while later parts of the file are still on their way.
    movie.mapFirst = true;
    movie.frames = 40;
    movie.mediaBytes = 20000;
    Arriving s(movie);
    s.net = NetSpec(s.path);
    // The second argument is the number of bytes there at once and the third the rate at which
    // more follow. With both 0 nothing ever arrives, which holds the load at its first stage.
    ZemNetSimulate(s.path.c_str(), 0, 0);
    EXPECT_EQ(s.Pass(), kLoadPending);
    EXPECT_EQ(s.record->loadStage, 1) << "the container is not open yet";
    EXPECT_EQ(s.Error(), 0) << s.Text();
    ZemNetSimulate(s.path.c_str(), 0, 16);
    int32_t r = kLoadPending, passes = 0;
    // Bytes arrive only as the clock moves, so each round advances it before trying again. The
    // limit on passes turns a load that never finishes into a failed test instead of a hang.
    while (r == kLoadPending && passes < 10000) {
        KvlTestClockAdvance(1);
        r = s.Pass();
        ++passes;
    }
    ASSERT_EQ(r, kLoadDone) << s.Text();
    EXPECT_GT(passes, 1);
    // The media chunk alone is 20000 bytes, so a load that waited for all of it could not end with
    // more than 10000 bytes of the file still missing.
    EXPECT_LT(ZemNetArrived(s.path.c_str(), s.size), s.size - 10000) << "loaded before the media arrived";
    EXPECT_EQ(s.record->loadStage, 0);
    EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(s.record)), 40);
    EXPECT_EQ(s.CastName(1), "Internal");

    // The same frames as the local file gives.
    Loaded local;
    ASSERT_EQ(local.Load(LocalSpec(s.path)), kLoadDone) << local.Text();
    Bytes arrived = HandleBytes(GetScoreDataList(MovieScoreFrames(s.record)));
    Bytes read = HandleBytes(GetScoreDataList(MovieScoreFrames(local.record)));
    // Two empty lists would compare equal, so the comparison below proves something only once this
    // holds.
    EXPECT_FALSE(arrived.empty());
    EXPECT_EQ(arrived, read);
}

TEST(MovieLoad, StreamingModeWaitsForTheWholeFile) {
    FixtureMovie movie;
    movie.mapFirst = true;
    movie.streamingMode = 1;
    movie.frames = 30;
    Arriving s(movie);
    s.net = NetSpec(s.path);
    // Enough for the map, the configuration and everything the load reads.
    ZemNetSimulate(s.path.c_str(), s.size - 1, 0);
    // One byte is missing and the rate is 0, so repeating the attempt cannot help: the load must
    // stay pending although all it reads is there.
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(s.Pass(), kLoadPending);
    EXPECT_EQ(s.record->loaded, 0);
    ZemNetSimulate(s.path.c_str(), s.size, 0);
    // Adding the last byte is enough for the very next attempt to finish, with no clock step
    // needed.
    EXPECT_EQ(s.Pass(), kLoadDone) << s.Text();
    EXPECT_EQ(s.record->loaded, 1);
}

TEST(MovieLoad, WaitingLoadWithoutANetServiceFailsInsteadOfWaitingForever) {
    FixtureMovie movie;
    movie.mapFirst = true;
    Arriving s(movie);
    s.net = NetSpec(s.path);
    ZemNetSimulate(s.path.c_str(), 0, 0);
    // No byte will ever arrive and this is the waiting loader, so it has to give up by itself. The
    // checks below then ask for a clean end: an error with the path, stage 0, no open container
    // and no stream left to wait on.
    EXPECT_EQ(s.Load(s.net), kLoadFailed);
    EXPECT_EQ(s.Error(), kErrCannotOpenFile) << s.Text();
    EXPECT_NE(s.Text().find(s.path), std::string::npos) << s.Text();
    EXPECT_EQ(s.record->loadStage, 0);
    EXPECT_EQ(SharedContainerCount(s.Engine()), 0);
    EXPECT_EQ(s.record->waitStream, nullptr);
}

TEST(MovieLoad, ExternalCastLoadsAndIsKeptOverAReload) {
    Loaded s;
    FixtureMovie cast;
    cast.members = {{1, 1, "Star", FixtureBytes(23, 0)}, {2, 1, "Moon", FixtureBytes(23, 0)}}; // bitmap type records
    std::string folder = TempPath("casts");
    // The result is ignored, so a folder left by an earlier run does no harm.
    mkdir(folder.c_str(), 0700);
    // The file name matters: the check on sharedCast below depends on the cast file being called
    // shared.cst.
    std::string castPath = folder + "/shared.cst";
    WriteFileBytes(castPath, FixtureCastBytes(cast));
    s.files.push_back(castPath);
    FixtureMovie movie;
    movie.externalCasts = {{"Shared", castPath, 0}};
    std::string path = s.Write("withcast.dir", FixtureMovieBytes(movie));
    ASSERT_EQ(s.Load(LocalSpec(path)), kLoadDone) << s.Text();
    ASSERT_EQ(s.record->castTable.count, 2);
    CastLib *lib = s.Cast(2);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->internal, 0);
    EXPECT_EQ(lib->loaded, 1);
    EXPECT_EQ(CastLibLastMember(lib), 2);
    EXPECT_EQ(s.record->sharedCast, lib->number) << "a cast file named shared.cst is the movie's shared cast";
    const int32_t number = lib->number;
    // Kept as the base for the later counts: a reload must leave it as it is, a second movie
    // raises it by one, and disposing of that movie brings it back.
    const uint32_t uses = lib->useCount;
    // One container for the movie and one for the cast file.
    EXPECT_EQ(SharedContainerCount(s.Engine()), 2);

    // Loading again keeps the external library: same number, same uses, not read again.
    ASSERT_EQ(s.Load(LocalSpec(path)), kLoadDone) << s.Text();
    ASSERT_NE(s.Cast(2), nullptr);
    // The library is looked up afresh and compared by number, so the test does not rely on the
    // pointer taken before the reload.
    EXPECT_EQ(s.Cast(2)->number, number);
    EXPECT_EQ(s.Cast(2)->useCount, uses);
    EXPECT_EQ(SharedContainerCount(s.Engine()), 2);
    // A second movie of the session naming the same cast file shares the library.
    MovieInstance second{};
    ASSERT_EQ(MovieInstanceCreate(&second, &s.session, 0, 0, nullptr, nullptr, 0), 1);
    auto *other = reinterpret_cast<EngineMovie *>(second.word[MI_ENGINE_MOVIE]);
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(LoadMovieWaiting(other->record->player, &spec, 0, 0, 0), kLoadDone) << s.Text();
    MovieCastEntry *shared = GetMovieCastEntry(&other->record->castTable, 2);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->castLib, number);
    EXPECT_EQ(s.Cast(2)->useCount, uses + 1);
    // Disposing of the instance also gives back its use of the library; `other` and `shared` must
    // not be touched after this.
    MovieInstanceDispose(&second, 0);
    EXPECT_EQ(s.Cast(2)->useCount, uses);

    KvlListDispose(UnloadMovie(s.record, 0, 0));
    EXPECT_EQ(SharedContainerCount(s.Engine()), 0);
    // The destructor would delete this file too, but only after the rmdir below, which needs an
    // empty folder. The second unlink then finds nothing and does no harm.
    unlink(castPath.c_str());
    rmdir(folder.c_str());
}

TEST(MovieLoad, MissingExternalCastFailsTheLoadWithItsPath) {
    Loaded s;
    FixtureMovie movie;
    std::string missing = TempPath("nowhere.cst");
    // A file of that name from an earlier run would let the load succeed.
    unlink(missing.c_str());
    movie.externalCasts = {{"Gone", missing, 0}};
    std::string path = s.Write("missingcast.dir", FixtureMovieBytes(movie));
    EXPECT_EQ(s.Load(LocalSpec(path)), kLoadFailed);
    EXPECT_EQ(s.Error(), kErrCannotOpenFile);
    EXPECT_NE(s.Text().find("nowhere.cst"), std::string::npos) << s.Text();
    // The movie's own file is good and was opened before its cast was missed, so the count is
    // expected to be 0 only after the unload.
    KvlListDispose(UnloadMovie(s.record, 0, 0));
    EXPECT_EQ(SharedContainerCount(s.Engine()), 0) << s.Text();
}

TEST(MovieLoad, TwoMoviesOfASessionShareOneOpenFile) {
    Loaded s;
    MovieInstance second{};
    ASSERT_EQ(MovieInstanceCreate(&second, &s.session, 0, 0, nullptr, nullptr, 0), 1);
    // The instance keeps its engine movie as a plain word, hence the cast. The pointer is good
    // until MovieInstanceDispose.
    auto *other = reinterpret_cast<EngineMovie *>(second.word[MI_ENGINE_MOVIE]);
    std::string path = s.Write("twice.dir", FixtureMovieBytes(FixtureMovie{}));
    ASSERT_EQ(s.Load(LocalSpec(path)), kLoadDone) << s.Text();
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(LoadMovieWaiting(other->record->player, &spec, 0, 0, 0), kLoadDone) << s.Text();
    // Both records hold the same file pointer, so the second load found the open container and did
    // not open the path again.
    EXPECT_EQ(other->record->fileRef.file, s.record->fileRef.file);
    EXPECT_EQ(SharedContainerCount(s.Engine()), 1);
    MovieInstanceDispose(&second, 0);
    EXPECT_EQ(SharedContainerCount(s.Engine()), 1) << "the first movie still holds it";
    // Looks up a chunk, where -1 means not found, to show that the container is still usable and
    // not merely still counted.
    EXPECT_NE(FindChunkByTag(s.record->fileRef.file, kTagQVSC, 1024), -1);
}

TEST(MovieLoad, PeekFillsTheDescriptionWithoutLoadingCasts) {
    Loaded s;
    FixtureMovie movie;
    movie.frames = 9;
    movie.stageLeft = -4;
    movie.stageTop = 2;
    movie.stageRight = 600;
    movie.stageBottom = 400;
    std::string path = s.Write("peek.dir", FixtureMovieBytes(movie));
    uint8_t d[kMovieDescriptionSize];
    // Fills the buffer with a value that is not zero, so the zeros checked further down must have
    // been written by the call.
    std::memset(d, 0xEE, sizeof d);
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(PeekMovieFile(s.record->player, &spec, d), 1) << s.Text();
    uint32_t level = 0, frames = 0, zoom = 0;
    int16_t rect[4];
    // The layout checked here: level at byte 0, frame count at 4, then four 16-bit values for
    // left, top, right and bottom at 8 to 15, and the zoom mark at 328. Copying with memcpy avoids
    // reading a byte buffer through pointers of another type.
    std::memcpy(&level, d, 4);
    std::memcpy(&frames, d + 4, 4);
    std::memcpy(rect, d + 8, 8);
    std::memcpy(&zoom, d + 328, 4);
    EXPECT_EQ(level, 0x850u);
    EXPECT_EQ(frames, 9u);
    EXPECT_EQ(rect[0], -4);
    EXPECT_EQ(rect[1], 2);
    EXPECT_EQ(rect[2], 600);
    EXPECT_EQ(rect[3], 400);
    EXPECT_EQ(zoom, 1u) << "zooming is allowed";
    for (size_t i = 16; i < 328; ++i) ASSERT_EQ(d[i], 0) << i;
    // Peeking must leave the movie as it was: no cast entries, no file reference and no container
    // left open.
    EXPECT_EQ(s.record->castTable.count, 0);
    EXPECT_EQ(s.record->fileRef.file, nullptr);
    EXPECT_EQ(SharedContainerCount(s.Engine()), 0);

    std::string gone = TempPath("peek-missing.dir");
    unlink(gone.c_str());
    FileSpec none = LocalSpec(gone);
    EXPECT_EQ(PeekMovieFile(s.record->player, &none, d), 0);
    EXPECT_EQ(s.Error(), kErrCannotOpenFile);
    // The buffer still held the first file's description, so zeros throughout show that a failed
    // peek clears it and leaves no old values behind.
    for (size_t i = 0; i < sizeof d; ++i) ASSERT_EQ(d[i], 0) << i;
}

TEST(FileCodes, MappingsAndMessages) {
    const struct {
        int32_t code;
        int32_t error;
    } messages[] = {{1, kErrDiskRead},         {2, kErrCannotOpenFile},  {3, kErrDiskRead},
                    {4, kErrDiskRead},         {5, kErrNotAMovieFile},   {6, kErrOutOfMemory},
                    {7, kErrDiskRead},         {8, kErrFileOpenByOther}, {9, kErrDiskRead},
                    {10, kErrOldVersion},      {11, kErrTooNew},         {12, kErrNotArrived},
                    {13, kErrLoadInterrupted}, {14, kErrOutOfMemory},    {15, kErrCannotOpenFile}};
    FileSpec spec = LocalSpec("/tmp/x.dir");
    for (const auto &m : messages) {
        SCOPED_TRACE(m.code);
        // A recorded error stays in its session, so each code needs a new one.
        TestSession ts;
        EXPECT_EQ(ReportFileOpenError(&ts.es, m.code, &spec), 0);
        EXPECT_EQ(GetSessionError(&ts.es), m.error);
        // Reports a second, different kind of failure on the same session; the first error has to
        // survive it, so the host is told the original cause.
        EXPECT_EQ(ReportFileOpenError(&ts.es, 5, &spec), 0);
        EXPECT_EQ(GetSessionError(&ts.es), m.error) << "an error already recorded stays";
    }
    TestSession ts;
    // Code 0 stands for no error: the call returns 1 and records nothing, while the codes in the
    // table return 0.
    EXPECT_EQ(ReportFileOpenError(&ts.es, 0, &spec), 1);
    EXPECT_EQ(GetSessionError(&ts.es), 0);
    ReportFileOpenError(&ts.es, 12, &spec);
    EXPECT_STREQ(ts.es.errors.current.text, "The file \"/tmp/x.dir\" has not arrived yet.");

    // These functions turn results of lower layers into the codes of the table above. For example,
    // 109 becomes 12, which is reported as kErrNotArrived, and 116 becomes 7, a disk read error.
    EXPECT_EQ(FileErrorOfKvlError(109), 12);
    EXPECT_EQ(FileErrorOfKvlError(116), 7);
    EXPECT_EQ(FileErrorOfKvlError(5), 1);
    EXPECT_EQ(FileCodeOfContainerResult(205), 7);
    EXPECT_EQ(FileCodeOfContainerResult(-43), 2);
    EXPECT_EQ(FileCodeOfContainerResult(-2), 1);
    EXPECT_EQ(FileCodeOfOpenResult(207, true), 10);
    EXPECT_EQ(FileCodeOfOpenResult(-45, false), 8);
    // The flag alone decides here: the same result 208 gives code 5, not a movie file, when it is
    // true and code 2, cannot open, when it is false.
    EXPECT_EQ(FileCodeOfOpenResult(208, true), 5);
    EXPECT_EQ(FileCodeOfOpenResult(208, false), 2);
    EXPECT_EQ(FileCodeOfNetResult(0x80045208u), 13);
    EXPECT_EQ(FileCodeOfNetResult(0x80040058u), 4);
    EXPECT_EQ(FileCodeOfNetResult(0x12345678u), 15);
}

} // namespace

namespace {

// Writes the seeds of the movie-load fuzz target (run with
// SNV_WRITE_MOVIE_LOAD_SEEDS set to the folder): a mode byte, then the file.
TEST(MovieLoadSeeds, FuzzSeeds) {
    const char *dir = std::getenv("SNV_WRITE_MOVIE_LOAD_SEEDS");
    // Without the variable the test is skipped, so an ordinary run writes no seeds.
    if (dir == nullptr) GTEST_SKIP();
    auto write = [&](const char *name, uint8_t mode, const Bytes &file) {
        // One byte more than the file: the mode goes in byte 0 and the file follows from byte 1.
        Bytes seed(file.size() + 1);
        seed[0] = mode;
        std::copy(file.begin(), file.end(), seed.begin() + 1);
        WriteFileBytes(std::string(dir) + "/" + name, seed);
    };
    FixtureMovie plain;
    plain.frames = 6;
    write("plain_little", 0, FixtureMovieBytes(plain));
    FixtureMovie big = plain;
    big.bigEndian = true;
    big.mapFirst = true;
    write("plain_big_map_first", 0, FixtureMovieBytes(big));
    // Bit 0 is set for the network seeds and the bits above it carry a number: 1 | (16 << 1) is
    // 33. Since the mode is a single byte, that number can be at most 127.
    write("network_map_first", 1 | (16 << 1), FixtureMovieBytes(big));
    CompressedSpec compressed = CompressedTwin(plain);
    write("compressed", 0, BuildCompressed(compressed).bytes);
    // Changes the spec in place, so the zlib seed has to be built before this. The two seeds that
    // follow keep the compressed layout but use the null compressor throughout.
    for (auto &c : compressed.chunks) c.compressor = kUseNull;
    compressed.mapCompressor = kUseNull;
    compressed.inlineCompressor = kUseNull;
    write("compressed_stored", 0, BuildCompressed(compressed).bytes);
    write("network_compressed_stored", 1 | (8 << 1), BuildCompressed(compressed).bytes);
    FixtureMovie withCast = plain;
    // The path is just text inside the movie; no cast file is written along with this seed.
    withCast.externalCasts = {{"Shared", "/fuzz/shared.cst", 0}};
    write("external_cast", 0, FixtureMovieBytes(withCast));
    FixtureMovie old = plain;
    // The same setting as the 0x404 row of the old release level test: members under owner 1024,
    // and none written because their records have another layout.
    old.fileVersion = old.writerVersion = 1117;
    old.castOwner = 1024;
    old.members = {};
    write("release_404", 0, FixtureMovieBytes(old));
    // Copied from the map-first movie, so this seed joins an early map with the mode that waits
    // for the whole file.
    FixtureMovie streaming = big;
    streaming.streamingMode = 1;
    write("network_streaming", 1 | (32 << 1), FixtureMovieBytes(streaming));
}

} // namespace
