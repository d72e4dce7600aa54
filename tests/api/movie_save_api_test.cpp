// Saving as a host does it, by ordinal: export 121 for a movie (and its
// casts), export 346 for one cast library, their refusals, and snvplay
// --save-as rewriting an old movie that then shows the same frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host_movie.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/testhost.h"

namespace {

// Writes small movie and cast files into a scratch folder, loads them, saves them through the
// ordinals or snvplay, and judges the save by what is then on disk: loaded by another movie,
// compared byte for byte or drawn as frames. A save to a new path makes that path the movie's own
// file, so a later in-place save goes there. Steps within a test build on files left by earlier
// ones and cannot be reordered. The lookup reports a missing ordinal by number before the pointer
// is used.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

// Declared first in each test, so it is destroyed last: the movies close before their files are
// removed. mkdtemp writes the chosen name over the X characters, which is why the template is a
// local array and not a string literal.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/snv-save-api-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string At(const std::string &name) const { return path + "/" + name; }
};

// A file that cannot be opened gives an empty vector, so two missing files compare equal; a caller
// that compares files needs another check that something was written.
std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host is a member of the derived class, so it is built after the HostMovie base and destroyed
// before it. Opening in the constructor body and closing in the destructor body keeps the movie
// open only while the host exists. The constructor uses EXPECT because ASSERT cannot be used in
// one.
struct ApiMovie : HostMovie {
    TestHost host;
    ApiMovie() { EXPECT_TRUE(Open(host.record.word)); }
    ~ApiMovie() { Close(); }
    EngineSession *Engine() { return reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]); }
    int32_t Error() {
        char t[256];
        return Export<decltype(&PeekSessionError)>(119)(Engine(), t, sizeof t);
    }
};

TEST(MovieSaveApi, SaveThroughTheOrdinalsAndItsRefusals) {
    Folder dir;
    std::string castPath = dir.At("parts.cst"), moviePath = dir.At("movie.dir");
    FixtureMovie cast;
    ASSERT_TRUE(WriteFixtureFile(castPath, FixtureCastBytes(cast)));
    FixtureMovie fixture;
    fixture.externalCasts = {{"Parts", castPath}};
    ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(fixture)));
    auto save = Export<decltype(&ApiSaveMovie)>(121);
    auto saveCast = Export<decltype(&ApiSaveCastLibFile)>(346);
    ApiMovie m;
    FileSpec out = LocalFileSpec(dir.At("out.dir")), nowhere = LocalFileSpec(dir.At("no/such/folder/out.dir"));
    FileSpec castOut = LocalFileSpec(dir.At("copy.cst"));
    // Null and stale arguments answer failure without touching anything.
    EXPECT_EQ(save(nullptr, &out, 0, 0), 0);
    EXPECT_EQ(saveCast(nullptr, 1, &castOut, 0), 0);
    EXPECT_EQ(save(m.movie, nullptr, 0, 0), 0) << "a movie without a file has nothing to save in place";
    EXPECT_EQ(m.Error(), -450);
    char taken[256];
    Export<decltype(&TakeSessionError)>(120)(m.Engine(), taken, sizeof taken);
    ASSERT_EQ(m.Load(moviePath), "");
    const struct {
        const char *what;
        int32_t number;
        int32_t answer;
    } castRows[] = {{"no library 0", 0, 0}, {"negative", -3, 0}, {"beyond the libraries", 4000, 0}};
    for (const auto &row : castRows) EXPECT_EQ(saveCast(m.movie, row.number, &castOut, 0), row.answer) << row.what;
    EXPECT_EQ(save(m.movie, &nowhere, 0, 0), 0);
    EXPECT_EQ(m.Error(), -451) << "Unable to create the new movie file.";
    // The movie and its cast file, saved to a new file and in place.
    struct stat st;
    ASSERT_EQ(save(m.movie, &out, 0, 0), 1);
    EXPECT_EQ(stat(dir.At("out.dir").c_str(), &st), 0);
    // The file just saved to has become the movie's own file, so the null target below writes
    // out.dir and not movie.dir.
    FileSpec now{};
    ASSERT_EQ(Export<decltype(&ApiGetMovieFileSpec)>(45)(m.movie, &now), 1);
    EXPECT_STREQ(now.path, out.path);
    std::vector<uint8_t> castBefore = FileBytes(castPath);
    ASSERT_EQ(save(m.movie, nullptr, 1, 0), 1) << "in place, with its casts";
    EXPECT_NE(FileBytes(castPath), castBefore) << "the external cast file was written";
    // Of the session's libraries only the external one saves on its own:
    // an internal library is saved with its movie.
    int32_t saved = 0;
    // A success adds 1 and a refusal adds 0, numbers past the last library included, so the loop
    // does not need to know how many libraries the session has.
    for (int32_t number = 1; number <= 8; ++number) saved += saveCast(m.movie, number, &castOut, 0);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(stat(dir.At("copy.cst").c_str(), &st), 0);
}

// A member's thumbnail is kept in its 'Thum' chunk: set, it is saved to a new
// file; read from that file, it is carried into another new file; set again,
// a save in place writes it; cleared, a save leaves it out. Each file is
// read back by a movie of its own.
struct ThumbnailMovie : ApiMovie {
    // A member is addressed by one word with the cast library in the low 16 bits and the member
    // number above them: member 2 of library 1 is 0x00020001.
    uint32_t Member(uint32_t number) {
        return static_cast<uint32_t>(Export<decltype(&ApiGetMovieCastEntry)>(364)(movie, nullptr, 1)) | number << 16;
    }
    // The thumbnail's bytes; "none" when the get fails.
    std::string Thumbnail(uint32_t number) {
        // The get hands over a handle that the caller must dispose. The string is built with the
        // handle's size, so zero bytes inside the picture are kept.
        SnvMemberValue v{};
        if (Export<decltype(&GetMemberProp)>(294)(movie, nullptr, Member(number), 24, &v) != 1) return "none";
        auto h = reinterpret_cast<SnvHandle>(v.word[0]);
        if (h == nullptr) return "no handle";
        std::string bytes(static_cast<const char *>(SnvHandleLock(h)), SnvHandleSize(h));
        SnvHandleUnlock(h);
        SnvHandleDispose(h);
        return bytes;
    }
    intptr_t Flag(uint32_t number) {
        SnvMemberValue v{};
        if (Export<decltype(&GetMemberProp)>(294)(movie, nullptr, Member(number), 25, &v) != 1) return -1;
        return static_cast<intptr_t>(v.word[0]);
    }
    int32_t Set(uint32_t number, int32_t property, SnvWord word) {
        SnvMemberValue v{};
        v.word[0] = word;
        return Export<decltype(&SetMemberProp)>(293)(movie, nullptr, Member(number), property, &v);
    }
    int32_t SetThumbnail(uint32_t number, const std::string &bytes) {
        SnvHandle h = SnvHandleNew(bytes.size());
        std::memcpy(SnvHandleLock(h), bytes.data(), bytes.size());
        SnvHandleUnlock(h);
        const int32_t ok = Set(number, 24, reinterpret_cast<SnvWord>(h));
        SnvHandleDispose(h); // the member keeps a copy
        return ok;
    }
    int32_t SaveTo(const std::string &path) {
        FileSpec spec = LocalFileSpec(path);
        return Export<decltype(&ApiSaveMovie)>(121)(movie, path.empty() ? nullptr : &spec, 0, 0);
    }
};

TEST(MovieSaveApi, AThumbnailIsSavedWithItsMember) {
    Folder dir;
    const std::string source = dir.At("movie.dir");
    FixtureMovie fixture;
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(fixture)));
    // The length is given because a zero byte follows the fourth character and would end the text
    // there: 6 + 15 = 21 bytes. The literal is split because the f of "first" is a hex digit and
    // would otherwise join the \x01 escape.
    const std::string first("PICT\0\x01"
                            "first thumbnail",
                            21),
        second(300, '\x5A');
    {
        ThumbnailMovie m;
        ASSERT_EQ(m.Load(source), "");
        EXPECT_EQ(m.Thumbnail(2), "none");
        EXPECT_EQ(m.Flag(2), 0);
        EXPECT_EQ(m.Set(2, 24, 0), 0) << "no picture handle";
        ASSERT_EQ(m.SetThumbnail(2, first), 1);
        EXPECT_EQ(m.Thumbnail(2), first);
        EXPECT_EQ(m.Flag(2), 1);
        ASSERT_EQ(m.SaveTo(dir.At("one.dir")), 1);
        EXPECT_EQ(m.Thumbnail(2), first);
    }
    {
        ThumbnailMovie m;
        ASSERT_EQ(m.Load(dir.At("one.dir")), "");
        EXPECT_EQ(m.Thumbnail(2), first) << "read from the saved file";
        EXPECT_EQ(m.Flag(2), 1);
        EXPECT_EQ(m.Thumbnail(1), "none") << "only the member it was set on";
        ASSERT_EQ(m.SaveTo(dir.At("two.dir")), 1) << "carried from the file into a new one";
    }
    {
        ThumbnailMovie m;
        ASSERT_EQ(m.Load(dir.At("two.dir")), "");
        EXPECT_EQ(m.Thumbnail(2), first);
        ASSERT_EQ(m.SetThumbnail(2, second), 1);
        ASSERT_EQ(m.SaveTo(""), 1) << "in place";
    }
    {
        ThumbnailMovie m;
        ASSERT_EQ(m.Load(dir.At("two.dir")), "");
        EXPECT_EQ(m.Thumbnail(2), second);
        // Property 25 reads as a flag, but setting it to 0 drops the thumbnail itself, so the get
        // of property 24 then fails.
        ASSERT_EQ(m.Set(2, 25, 0), 1);
        EXPECT_EQ(m.Thumbnail(2), "none");
        EXPECT_EQ(m.Flag(2), 0);
        ASSERT_EQ(m.SaveTo(dir.At("three.dir")), 1);
    }
    {
        ThumbnailMovie m;
        ASSERT_EQ(m.Load(dir.At("three.dir")), "");
        EXPECT_EQ(m.Thumbnail(2), "none");
        EXPECT_EQ(m.Flag(2), 0);
    }
    // one.dir was the source of a later save but not the target of one, so it must still hold the
    // first bytes.
    ThumbnailMovie untouched;
    ASSERT_EQ(untouched.Load(dir.At("one.dir")), "");
    EXPECT_EQ(untouched.Thumbnail(2), first) << "a file saved from is not changed by the saves after it";
}

// Runs snvplay with both output streams.
std::string RunSnvplay(const std::string &args, int *status) { return SnvplayOutput(args, status, true); }

TEST(MovieSaveApi, SnvplaySaveAsRewritesAnOldMovieThatThenShowsTheSameFrames) {
    Folder dir;
    FixtureMovie old;
    old.writerVersion = 1799;
    old.frames = 5;
    old.stageColor[0] = 6;
    std::string original = dir.At("old.dir"), first = dir.At("new.dir"), second = dir.At("again.dir");
    ASSERT_TRUE(WriteFixtureFile(original, FixtureMovieBytes(old)));
    int status = -1;
    EXPECT_EQ(RunSnvplay(original + " --save-as " + first, &status), "");
    ASSERT_EQ(status, 0);
    // The second save starts from a file the engine wrote itself, so anything that changed from
    // one save to the next would show up as differing bytes.
    EXPECT_EQ(RunSnvplay(first + " --save-as " + second, &status), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(FileBytes(second), FileBytes(first)) << "a second save as gives the same bytes";
    // The stored version is the current one.
    std::vector<uint8_t> bytes = FileBytes(first);
    // Guards the comparison above, which two missing files would also pass.
    ASSERT_GT(bytes.size(), 200u);
    ApiMovie m;
    ASSERT_EQ(m.Load(first), "");
    uint8_t d[856];
    ASSERT_EQ(Export<decltype(&ApiGetMovieDescription)>(56)(m.movie, nullptr, d), 1);
    uint32_t level = 0, frames = 0;
    // The description starts with two 32-bit words, the level and the frame count; copying them
    // out avoids reading the byte array through a wider pointer.
    std::memcpy(&level, d, 4);
    std::memcpy(&frames, d + 4, 4);
    EXPECT_EQ(level, 0x850u);
    EXPECT_EQ(frames, 5u);
    // The same frames from the old file and the new one.
    for (const char *name : {"a", "b"}) mkdir(dir.At(name).c_str(), 0755);
    // Both runs number their frames from frame-0001.png, so each gets its own folder.
    RunSnvplay(original + " --frames 3 --png " + dir.At("a"), &status);
    EXPECT_EQ(status, 0);
    RunSnvplay(first + " --frames 3 --png " + dir.At("b"), &status);
    EXPECT_EQ(status, 0);
    for (const char *frame : {"frame-0001.png", "frame-0002.png", "frame-0003.png"}) {
        std::vector<uint8_t> a = FileBytes(dir.At(std::string("a/") + frame)),
                             b = FileBytes(dir.At(std::string("b/") + frame));
        EXPECT_FALSE(a.empty()) << frame;
        EXPECT_EQ(a, b) << frame;
    }
    // A target that cannot be written: one line, status 1, nothing replaced.
    std::string out = RunSnvplay(original + " --save-as " + dir.At("no/such/out.dir"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "snvplay: cannot save " + dir.At("no/such/out.dir") + ": Unable to create the new movie file.\n");
    // Here the path is the value of --save-as, so no movie is named; the status is 2, where a save
    // that failed gave 1.
    EXPECT_EQ(RunSnvplay("--save-as " + first, &status).find("need a movie") != std::string::npos, true);
    EXPECT_EQ(status, 2);
}

} // namespace
