// Saving movies and cast files: a fixture movie loaded and saved comes back
// with the same chunks, members and score; saves into a new file, in place,
// appended and replacing the current file; cast files on their own; and every
// way a save can fail leaves the old file as it was and nothing behind.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/grow_array.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "parlo/engine/engine_state.h"
#include "score/frame_buffer.h"

#include "chunk_fixture.h"
#include "platform/filespec.h"
#include "platform/ui.h"
#include "support/chunk_stream_counter.h"
#include "support/movie_file_writer.h"

namespace {

// Tag of the chunk that holds a bitmap member's media. The tests use it both to find the chunk in
// a saved file and to ask the engine for a member's media.
constexpr uint32_t kBITD = FourCC('B', 'I', 'T', 'D');

// A folder of its own for each test, so that left-behind files can be seen.
struct Folder {
    std::string path;
    // mkdtemp writes the folder's unique name over the six X's, so the template has to be a
    // writable array and not a pointer to a literal.
    Folder() {
        char name[] = "/tmp/snv-save-XXXXXX";
        path = mkdtemp(name);
    }
    // rmdir removes an empty folder and nothing else, so the files go first. Folders inside this
    // one are not handled; the tests make none.
    ~Folder() {
        for (const std::string &f : Files()) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    std::string At(const char *name) const { return path + "/" + name; }
    // Lists the names sorted, because readdir gives them in no fixed order and the tests compare
    // the result with a literal list. Names that start with a dot are skipped, which drops the
    // entries for the folder itself and its parent.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An open engine session with short forms of the calls the tests repeat. The constructor uses
// EXPECT because gtest's ASSERT macros return from the function, which a constructor does not
// allow.
struct Session : MovieSession {
    Session() { EXPECT_TRUE(Open()); }
    // Loads a movie that starts at the beginning of its file. A movie appended to another file
    // needs a start position, so that test calls LoadMovieWaiting itself.
    int32_t Load(const std::string &path) {
        FileSpec spec = LocalSpec(path);
        return LoadMovieWaiting(record->player, &spec, 0, 0, 0);
    }
    int32_t Error() { return GetSessionError(Engine()); }
    std::string Text() { return Engine()->errors.current.text; }
    // The index is a place in the movie's cast table, not a library number: the entry found there
    // gives the number that GetCastLib takes. Index 1 is the movie's first cast, and index 2 is
    // the linked cast in the tests that have one. An index without an entry gives null.
    CastLib *Cast(int32_t index) {
        MovieCastEntry *e = GetMovieCastEntry(&record->castTable, index);
        return e != nullptr ? GetCastLib(Engine(), e->castLib) : nullptr;
    }
    // Finds a member by its number within one cast. The slot position that the lookup also returns
    // is dropped.
    CastMember *Member(int32_t cast, int32_t number) {
        int32_t at = 0;
        CastLib *lib = Cast(cast);
        return lib != nullptr ? LookupMemberSlot(lib, number, &at) : nullptr;
    }
    // Saves the movie itself, as the null cast argument asks, and returns 1 when the save went
    // through and 0 when it failed. Saving in place takes a null target instead, so those tests
    // call SaveMovieFile directly.
    int32_t SaveAs(const std::string &path, int32_t flags = 0) {
        FileSpec spec = LocalSpec(path);
        return SaveMovieFile(record, nullptr, &spec, flags);
    }
    // The host record lies inside the player's own words, starting at HP_HOST_RECORD, so an HR_
    // constant is an offset from there.
    void SetHost(int word, SnvWord value) { player.word[HP_HOST_RECORD + word] = value; }
};

// One chunk copied out of a file. The body is a copy, so it can be compared after the container is
// closed or the file is overwritten.
struct Chunk {
    uint32_t tag;
    int32_t owner;
    int32_t index;
    int32_t offset;
    Bytes body;
};

// Every keyed chunk of a container file, read by the engine's reader.
std::vector<Chunk> KeyedChunks(const std::string &path) {
    std::vector<Chunk> out;
    int32_t r = 0;
    ChunkFile *f = OpenContainerFile(LocalSpec(path), &r);
    EXPECT_NE(f, nullptr) << path;
    // The null check is repeated as a plain return because ASSERT cannot be used in a function
    // that returns a value. The caller gets an empty list, and its own checks on Find then fail.
    if (f == nullptr) return out;
    int32_t k = FindChunkFromStart(f, kTagKeyTable);
    KvlHandle table = k >= 0 ? KeyTableLoad(f, k) : nullptr;
    for (int32_t i = 0; i < KeyTableCount(table); ++i) {
        int32_t child = 0, owner = 0;
        uint32_t tag = 0;
        KeyTableEntryAt(table, i, &child, &owner, &tag);
        out.push_back({tag, owner, child, GetChunkOffset(f, child), ReadWhole(f, child)});
    }
    // Member records are found through the member table, not by key.
    for (int32_t i = kFirstChunkIndex; i < MapUsed(f); ++i)
        if (EntryTag(f, i) == kTagCASt && !(EntryFlags(f, i) & kEntryUnused))
            out.push_back({kTagCASt, -1, i, GetChunkOffset(f, i), ReadWhole(f, i)});
    KvlDisposeHandle(table);
    CloseContainer(f);
    return out;
}

// Returns the first chunk with the tag, keyed chunks coming before member records. An owner of -2
// matches whichever owner the chunk has; -1 would not do, as it is the owner given to member
// records. The result points into the vector passed in, so callers must keep that vector alive in
// a variable.
const Chunk *Find(const std::vector<Chunk> &chunks, uint32_t tag, int32_t owner) {
    for (const Chunk &c : chunks)
        if (c.tag == tag && (owner == -2 || c.owner == owner)) return &c;
    return nullptr;
}

// Turns a tag back into text for failure messages, highest byte first: 0x42495444 is shifted by
// 24, 16, 8 and 0 and reads "BITD".
std::string TagName(uint32_t tag) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(tag >> (24 - 8 * i));
    return s;
}

// The movie most tests start from. Its 12 frames are counted again after a reload, and its 3001
// bytes of media are an odd length, so the save also has to place a chunk after one that ends on
// an odd byte count or pad it.
FixtureMovie MovieWithMedia() {
    FixtureMovie movie;
    movie.frames = 12;
    movie.mediaBytes = 3001;
    movie.sprites.push_back({2, 3, 8, 1, 2, 10, 10, 20, 20, 1});
    return movie;
}

// The members of the movie's first cast as {number, type, name, type record}.
struct MemberView {
    int32_t number, type;
    std::string name;
    Bytes record;
    bool operator==(const MemberView &o) const {
        return number == o.number && type == o.type && name == o.name && record == o.record;
    }
};
// Goes through the slots of the first cast's member list in order. A missing cast gives an empty
// list, which then fails the tests' size checks instead of crashing them.
std::vector<MemberView> Members(Session &s) {
    std::vector<MemberView> out;
    CastLib *lib = s.Cast(1);
    for (int32_t i = 0; lib != nullptr && i < KvlListCount(lib->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(lib->members, i));
        // A slot of type 0 holds no member. Because such slots are skipped, a place in the result
        // matches member number minus one just when the cast has no gaps, as with the fixture's
        // members 1 to 3.
        if (m->type == 0) continue;
        char name[256] = {0};
        GetMemberName(m, name, sizeof name);
        out.push_back({MemberNumber(m), m->type, name, HandleBytes(m->typeRecord)});
    }
    return out;
}

// The first save is compared with the fixture chunk by chunk, since some chunks are written anew
// and the files need not match as a whole. The second save starts from a file this code wrote
// itself, so there the test can demand equal bytes.
TEST(MovieSave, SaveAsGivesTheSameChunksInTheirOrderAndASecondSaveIsIdentical) {
    Folder dir;
    std::string original = dir.At("movie.dir"), first = dir.At("first.dir"), second = dir.At("second.dir");
    FixtureMovie fixture = MovieWithMedia();
    ASSERT_TRUE(WriteFixtureFile(original, FixtureMovieBytes(fixture)));
    Bytes originalBytes = ReadFileBytes(original);
    std::vector<MemberView> before;
    {
        Session s;
        ASSERT_EQ(s.Load(original), kLoadDone) << s.Text();
        before = Members(s);
        ASSERT_EQ(s.SaveAs(first), 1) << s.Text();
        EXPECT_EQ(s.Error(), 0) << s.Text();
        EXPECT_STREQ(s.record->spec.path, first.c_str()) << "the movie now lives in the file it was saved to";
        EXPECT_EQ(s.record->fileRef.file != nullptr, true);
        EXPECT_EQ(ReadFileBytes(original), originalBytes) << "a save as leaves the old file alone";
        // The movie goes on working from its new file: its media load from there.
        CastMember *ball = s.Member(1, 1);
        ASSERT_NE(ball, nullptr);
        EXPECT_EQ(LoadMemberNow(s.record->player, ball, 0), 1);
        uint32_t size = 0;
        // The size alone is of interest here. It must be the fixture's 3001 bytes, now taken
        // through the file the movie has just moved to.
        EXPECT_EQ(ProduceMemberChunk(s.record, ball, kBITD, nullptr, reinterpret_cast<int32_t *>(&size), nullptr, 0),
                  1);
        EXPECT_EQ(size, fixture.mediaBytes);
    }
    uint32_t type = 0, creator = 0;
    FileSpec firstSpec = LocalSpec(first);
    ASSERT_TRUE(KvlFileGetTypeCreator(&firstSpec, &type, &creator));
    EXPECT_EQ(type, kFileTypeMovie);
    EXPECT_EQ(creator, kFileCreator);

    std::vector<Chunk> old = KeyedChunks(original), saved = KeyedChunks(first);
    // What the engine reads back is what it wrote.
    for (uint32_t tag : std::initializer_list<uint32_t>{kTagTCsL, kTagQVSC, kTagCASStar, kBITD}) {
        SCOPED_TRACE(TagName(tag));
        const Chunk *a = Find(old, tag, -2), *b = Find(saved, tag, -2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->body, b->body);
    }
    // Member records are written anew but say the same.
    std::vector<Bytes> oldRecords, newRecords;
    for (const Chunk &c : old)
        if (c.tag == kTagCASt) oldRecords.push_back(c.body);
    for (const Chunk &c : saved)
        if (c.tag == kTagCASt) newRecords.push_back(c.body);
    // Comparing the whole lists checks the number and the order of the records as well as their
    // bytes.
    EXPECT_EQ(oldRecords, newRecords);
    // The configuration is the current version's.
    const Chunk *config = Find(saved, kTagSNCF, kMovieOwnerId);
    ASSERT_NE(config, nullptr);
    ConfigRecord c{};
    ASSERT_EQ(ConfigFromBytes(config->body.data(), config->body.size(), &c), 1);
    EXPECT_EQ(c.fileVersion, 1850);
    EXPECT_EQ(c.writerVersion, 1850);
    // The range 1 to 3 comes from the fixture's three members.
    EXPECT_EQ(c.firstMember, 1);
    EXPECT_EQ(c.lastMember, 3);
    EXPECT_EQ(c.tempo, 30);
    EXPECT_EQ(c.word60, 60u);
    // The layout: movie-level chunks, the cast, then the rest and the media.
    const uint32_t order[] = {kTagSNCF, kTagSord, kTagTCsL, kTagCinf, kTagCASStar, kTagCASt,
                              kTagCcl,  kTagQVFI, kTagQVSC, kTagQVTL, kBITD};
    // Starting at -1 lets the first chunk lie at any offset from 0 up. From then on each offset
    // must be strictly greater than the one before. Where a tag occurs more than once, as with the
    // member records, the first one found stands for it.
    int32_t previous = -1;
    for (uint32_t tag : order) {
        SCOPED_TRACE(TagName(tag));
        const Chunk *chunk = Find(saved, tag, -2);
        ASSERT_NE(chunk, nullptr);
        EXPECT_GT(chunk->offset, previous);
        previous = chunk->offset;
    }
    // The score order: the members the score shows first, in the order it shows them.
    const Chunk *sord = Find(saved, kTagSord, kMovieOwnerId);
    ASSERT_NE(sord, nullptr);
    // The size is checked first so that stepping back 12 bytes from the end cannot reach before
    // the body.
    ASSERT_GE(sord->body.size(), 20u + 12u);
    // Three items of four bytes each close the chunk, and their last bytes run 1, 2, 3 for the
    // three members. Counting from the end keeps the check free of the exact length of what comes
    // before them.
    const uint8_t *items = sord->body.data() + sord->body.size() - 12;
    EXPECT_EQ((Bytes{items, items + 12}), (Bytes{0, 1, 0, 1, 0, 1, 0, 2, 0, 1, 0, 3}));

    {
        // A fresh session reads the saved file from disk, so nothing the first session still held
        // in memory can hide a member or frame that was not written.
        Session s;
        ASSERT_EQ(s.Load(first), kLoadDone) << s.Text();
        EXPECT_EQ(Members(s), before);
        EXPECT_EQ(GetScoreFrameCount(MovieScoreFrames(s.record)), 12);
        ASSERT_EQ(s.SaveAs(second), 1) << s.Text();
    }
    EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(first)) << "saving a saved movie again gives the same bytes";
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"first.dir", "movie.dir", "second.dir"})) << "no file left behind";
}

// Renames one member and saves over the movie's own file. The bitmap member is left untouched, so
// its media serve as the chunk that must not move, and the new name as the change that must
// arrive.
TEST(MovieSave, SaveInPlaceKeepsUnchangedChunksAndWritesChangedOnes) {
    Folder dir;
    std::string path = dir.At("movie.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    std::vector<Chunk> before = KeyedChunks(path);
    {
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        CastMember *title = s.Member(1, 2);
        ASSERT_NE(title, nullptr);
        ASSERT_EQ(SetMemberName(title, "Heading", nullptr), 1);
        // Marks the member as changed by hand, so the test does not depend on whether
        // SetMemberName does so. The save takes the mark away again, which is checked below.
        title->changeFlags |= kChangeOther;
        ASSERT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), 1) << s.Text();
        EXPECT_EQ(title->changeFlags, 0u) << "a saved member has no changes left";
        EXPECT_STREQ(s.record->spec.path, path.c_str());
        // The same file again, now open on its new contents.
        ASSERT_NE(s.record->fileRef.file, nullptr);
        // The lookup goes through the file the movie itself holds open, not through a new open by
        // path, so it shows that this handle works on the saved contents.
        EXPECT_GE(FindChunkByTag(s.record->fileRef.file, kTagSord, kMovieOwnerId), 0);
    }
    std::vector<Chunk> after = KeyedChunks(path);
    const Chunk *a = Find(before, kBITD, -2), *b = Find(after, kBITD, -2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The offset and the body are checked apart: equal bodies alone would also pass if the media
    // had been copied to another place.
    EXPECT_EQ(a->offset, b->offset) << "an unchanged member's media stay where they were";
    EXPECT_EQ(a->body, b->body);
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    std::vector<MemberView> members = Members(s);
    ASSERT_EQ(members.size(), 3u);
    // Members 1 to 3 fill the slots without a gap, so index 1 is member 2, the one renamed. The
    // neighbour's name is checked too, to show that the change stayed with its member.
    EXPECT_EQ(members[1].name, "Heading");
    EXPECT_EQ(members[0].name, "Ball");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"movie.dir"}));
}

TEST(MovieSave, OldWritersSaveOnlyIntoANewFile) {
    Folder dir;
    std::string path = dir.At("old.dir"), fresh = dir.At("new.dir");
    FixtureMovie movie;
    movie.writerVersion = 1799;
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    Bytes bytes = ReadFileBytes(path);
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    // With writer version 1799 the save in place is refused before the file changes, as the byte
    // comparison shows. The same session then saves into a new file, so the refusal leaves the
    // movie usable.
    EXPECT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), 0);
    EXPECT_EQ(s.Error(), kErrSaveGeneral);
    EXPECT_EQ(ReadFileBytes(path), bytes);
    ASSERT_EQ(s.SaveAs(fresh), 1) << s.Text();
    std::vector<Chunk> chunks = KeyedChunks(fresh);
    const Chunk *config = Find(chunks, kTagSNCF, kMovieOwnerId);
    ASSERT_NE(config, nullptr);
    ConfigRecord c{};
    ASSERT_EQ(ConfigFromBytes(config->body.data(), config->body.size(), &c), 1);
    // The new file carries the current writer version, not the 1799 that was loaded, so it no
    // longer falls under the refusal.
    EXPECT_EQ(c.writerVersion, 1850);
}

TEST(MovieSave, SaveFlagsAppendAndReplaceTheCurrentFile) {
    Folder dir;
    std::string path = dir.At("movie.dir"), host = dir.At("host.bin"), other = dir.At("other.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    // A thousand filler bytes put the appended movie at offset 1000, the number used below both to
    // cut out its first bytes and to load it.
    Bytes prefix(1000, 0x5A);
    WriteFileBytes(host, prefix);
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    // Appended: the movie follows the file's bytes, and the movie stays on its own file.
    ASSERT_EQ(s.SaveAs(host, kSaveAppend), 1) << s.Text();
    Bytes appended = ReadFileBytes(host);
    ASSERT_GT(appended.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), appended.begin()));
    // The container's first tag stands exactly at byte 1000, so nothing is put between the old
    // bytes and the movie.
    EXPECT_EQ(Bytes(appended.begin() + 1000, appended.begin() + 1004), (Bytes{'X', 'F', 'I', 'R'}));
    EXPECT_STREQ(s.record->spec.path, path.c_str());
    {
        Session t;
        FileSpec spec = LocalSpec(host);
        // Loads from the middle of the host file by passing the start position. Finding all three
        // members there shows that the chunk offsets hold for a movie that does not begin at byte
        // 0.
        ASSERT_EQ(LoadMovieWaiting(t.record->player, &spec, 1000, 0, 0), kLoadDone) << t.Text();
        EXPECT_EQ(Members(t).size(), 3u);
    }
    // Appending needs a file to append to.
    EXPECT_EQ(s.SaveAs(dir.At("missing.bin"), kSaveAppend), 0);
    EXPECT_EQ(s.Error(), kErrSaveGeneral);
    // Replacing: the target only names the folder; the movie's own file gets the new contents.
    Bytes old = ReadFileBytes(path);
    ASSERT_EQ(s.SaveAs(other, kSaveReplaceCurrent), 1) << s.Text();
    EXPECT_STREQ(s.record->spec.path, path.c_str());
    EXPECT_NE(ReadFileBytes(path), old);
    struct stat st;
    EXPECT_NE(stat(other.c_str(), &st), 0) << "the target was not made";
    Session t;
    ASSERT_EQ(t.Load(path), kLoadDone) << t.Text();
    EXPECT_EQ(Members(t).size(), 3u);
}

TEST(MovieSave, RelativeTargetsAreTakenInTheMoviesFolder) {
    Folder dir;
    std::string path = dir.At("movie.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(FixtureMovie{})));
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    // Filled in by hand so that the path is a bare file name, which the save has to join to the
    // movie's folder. The full path then appears in the movie's own spec.
    FileSpec relative{};
    relative.kind = SNV_LOCATION_LOCAL;
    std::strcpy(relative.path, "copy.dir");
    ASSERT_EQ(SaveMovieFile(s.record, nullptr, &relative, 0), 1) << s.Text();
    EXPECT_STREQ(s.record->spec.path, dir.At("copy.dir").c_str());
    // The movie now lives in copy.dir in the same folder, so the folder that this path tries to
    // leave is still the test's own.
    std::strcpy(relative.path, "../escape.dir");
    EXPECT_EQ(SaveMovieFile(s.record, nullptr, &relative, 0), 0) << "a relative target stays inside the folder";
    EXPECT_EQ(s.Error(), kErrSaveCreate);
    // A movie without a file has no folder to take a relative target in.
    Session empty;
    EXPECT_EQ(SaveMovieFile(empty.record, nullptr, &relative, 0), 0);
}

// Writes that fail after N bytes, and allocations that fail in turn: the old
// file stays byte for byte, nothing is left in the folder, nothing leaks.
TEST(MovieSave, AFailedWriteLeavesTheOldFileAsItWas) {
    Folder dir;
    std::string path = dir.At("movie.dir"), target = dir.At("out.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    Bytes old = ReadFileBytes(path);
    for (bool inPlace : {false, true}) {
        // The budgets make the writing stop at different depths: 0 fails at the first byte, 44 and
        // 100 early in the file, the larger ones among the later chunks. The same budgets serve
        // both kinds of save, which may need different amounts.
        for (uint64_t budget : {0ull, 1ull, 44ull, 100ull, 300ull, 1000ull, 2500ull, 4000ull, 5000ull, 6000ull}) {
            SCOPED_TRACE(std::string(inPlace ? "in place, " : "save as, ") + std::to_string(budget) + " bytes");
            Session s;
            ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
            // The limited streams are put in after the load and taken out right after the save, so
            // neither the load nor the checks and the second save below run under the budget.
            UseBudgetedStreams(true);
            gWriteBudget = WriteBudget{true, budget, 0};
            int32_t r = inPlace ? SaveMovieFile(s.record, nullptr, nullptr, 0) : s.SaveAs(target);
            gWriteBudget.armed = false;
            UseBudgetedStreams(false);
            if (r == 1) {
                // A budget that held everything the save wrote: the file it wrote is whole.
                Session t;
                EXPECT_EQ(t.Load(inPlace ? path : target), kLoadDone) << t.Text();
                EXPECT_EQ(Members(t).size(), 3u);
                unlink(target.c_str());
                // A save in place that went through has rightly changed the file, so later rounds
                // must compare with the new bytes. A save as leaves movie.dir alone and needs no
                // update.
                if (inPlace) old = ReadFileBytes(path);
                continue;
            }
            // After a failure the error is set, the old bytes are intact, no partial or temporary
            // file remains, and the movie still names its first file and holds it open.
            EXPECT_NE(s.Error(), 0);
            EXPECT_EQ(ReadFileBytes(path), old);
            EXPECT_EQ(dir.Files(), (std::vector<std::string>{"movie.dir"}));
            EXPECT_STREQ(s.record->spec.path, path.c_str());
            ASSERT_NE(s.record->fileRef.file, nullptr) << "the movie stays on its file";
            // The movie is still whole: a save without the budget goes through.
            ASSERT_EQ(s.SaveAs(target), 1) << s.Text();
            // The target is removed so that the next round's folder listing can again expect
            // movie.dir alone.
            unlink(target.c_str());
        }
    }
}

// Every movie-level and cast chunk goes to the file through a write stream
// on it; with no stream to be had the save fails, the old file stays as it
// was and nothing is left behind.
TEST(MovieSave, ChunksAreWrittenThroughChunkStreams) {
    Folder dir;
    std::string path = dir.At("movie.dir"), copy = dir.At("copy.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    {
        // The counter lives in a block of its own around the one save it is to count; the load
        // came before it.
        ChunkStreamCounter counter;
        ASSERT_EQ(s.SaveAs(copy), 1) << s.Text();
        // SNCF, Sord, TCsL, QVFI, QVSC, QVTL, Cinf, CAS*, 'ccl ' at least.
        EXPECT_GE(ChunkStreamCounter::writes, 9);
        // Saving opens no chunk stream for reading, so chunks that are carried over from the old
        // file do not pass through one.
        EXPECT_EQ(ChunkStreamCounter::reads, 0);
    }
    Session t;
    ASSERT_EQ(t.Load(copy), kLoadDone) << t.Text();
    EXPECT_EQ(Members(t).size(), 3u);

    // The movie has moved to copy.dir by now. Both that file and movie.dir exist and must still be
    // there, and alone, after the failed saves.
    const Bytes old = ReadFileBytes(path);
    // The opener is shared by the whole process, so it has to be installed again before the test
    // ends; otherwise later tests would have no chunk streams.
    SetChunkStreamOpener(nullptr);
    EXPECT_EQ(s.SaveAs(dir.At("other.dir")), 0);
    EXPECT_EQ(s.Error(), kErrSaveGeneral);
    EXPECT_EQ(s.SaveAs(path), 0) << "in place";
    InstallChunkFileStreams();
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"copy.dir", "movie.dir"})) << "nothing left behind";
}

TEST(MovieSave, EveryAllocationFailingInTurnLeavesTheFileAndLeaksNothing) {
    Folder dir;
    std::string path = dir.At("movie.dir"), target = dir.At("out.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    Bytes old = ReadFileBytes(path);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "save as");
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        // A first save makes what every later save reuses (score order, cast info).
        ASSERT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), 1) << s.Text();
        old = ReadFileBytes(path);
        // One save that succeeds is counted to learn how many allocations it makes. That number
        // bounds the loop below, which fails each of them in turn.
        uint64_t start = KvlAllocCount();
        ASSERT_EQ(inPlace ? SaveMovieFile(s.record, nullptr, nullptr, 0) : s.SaveAs(target), 1) << s.Text();
        const uint64_t allocations = KvlAllocCount() - start;
        // Guards against a count so low that the loop would prove nothing.
        ASSERT_GT(allocations, 20u);
        if (!inPlace) {
            // Back to the first file for the next round.
            ASSERT_EQ(s.SaveAs(path), 1) << s.Text();
            unlink(target.c_str());
        }
        old = ReadFileBytes(path);
        int32_t failures = 0;
        // Counting starts at 1 because 0 is the value that turns the failing off. It is turned off
        // straight after the save, so the checks can allocate freely.
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            // The block count is taken before each round and compared after a failure. A save that
            // went through is not compared, as it may rightly leave the movie holding other
            // blocks.
            size_t blocks = KvlBlocksInUse();
            KvlSetAllocFailAt(n);
            int32_t r = inPlace ? SaveMovieFile(s.record, nullptr, nullptr, 0) : s.SaveAs(target);
            KvlSetAllocFailAt(0);
            ASSERT_NE(s.record->fileRef.file, nullptr);
            if (r == 1) {
                // Some allocations have a fallback (a smaller copy buffer); the save then went through.
                if (!inPlace) {
                    ASSERT_EQ(s.SaveAs(path), 1) << s.Text();
                    unlink(target.c_str());
                }
                // The file was rewritten in either mode, by the save in place or by the save back,
                // so the bytes to compare with are read again.
                old = ReadFileBytes(path);
                continue;
            }
            ++failures;
            // ASSERT is used here because the rounds share one session: once a failed save has
            // left something wrong, the results of later rounds would mean little.
            ASSERT_NE(s.Error(), 0);
            ASSERT_EQ(ReadFileBytes(path), old);
            ASSERT_EQ(dir.Files(), (std::vector<std::string>{"movie.dir"}));
            ASSERT_EQ(KvlBlocksInUse(), blocks) << "a failed save leaks nothing";
            ASSERT_STREQ(s.record->spec.path, path.c_str());
        }
        // If no round failed, the failing allocations were never reached and the checks above
        // never ran.
        EXPECT_GT(failures, 0);
        unlink(target.c_str());
    }
}

TEST(MovieSave, AMemberWhoseMediaCannotBeReadFailsASaveIntoANewFile) {
    Folder dir;
    std::string path = dir.At("movie.dir"), target = dir.At("out.dir");
    FixtureMovie movie = MovieWithMedia();
    movie.mediaBytes = 400000; // read from the file, not from what was read ahead
    Bytes bytes = FixtureMovieBytes(movie);
    ASSERT_TRUE(WriteFixtureFile(path, bytes));
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    CastMember *ball = s.Member(1, 1);
    ASSERT_NE(ball, nullptr);
    ball->changeFlags |= kChangeMedia; // changed, but its media are not in memory
    // The file loses its last bytes (the media chunk) under the open movie.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() - 300000)), 0);
    EXPECT_EQ(s.SaveAs(target), 0);
    EXPECT_EQ(s.Error(), kErrSaveMemberUnreadable);
    // The message has to name the member and its cast, so that the user can tell which one stopped
    // the save.
    EXPECT_NE(s.Text().find("member 1 of castLib 1"), std::string::npos) << s.Text();
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"movie.dir"}));
}

// A 32-bit bitmap stored as the movie's image compression says is written
// again when that compression changed since the last save: with the
// quality form its alpha goes into a chunk of its own.
TEST(MovieSave, ThirtyTwoBitBitmapsAreWrittenAgainAfterTheImageCompressionChanged) {
    BitmapTypeRecord r;
    // Two by two pixels of 32 bits make 2 x 2 x 4 = 16 bytes, the length of the media given to the
    // member below.
    r.right = 2;
    r.bottom = 2;
    r.depth = 32;
    Bytes record;
    ASSERT_TRUE(WriteBitmapTypeRecord(r, &record));
    FixtureMovie movie;
    movie.members[0].typeRecord = record;
    movie.members[0].media = {{kBITD, Bytes(16, 0x7F)}};
    const uint32_t kALFA = FourCC('A', 'L', 'F', 'A');
    for (bool changed : {false, true}) {
        Folder dir;
        std::string path = dir.At("movie.dir");
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
        {
            Session s;
            ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
            // The image compression as the host sets it (export 361), or
            // as the file had it.
            SnvWord value[2] = {static_cast<SnvWord>(-3), 0};
            // Both rounds end with the same compression value. Setting it as a property counts as
            // a change, while writing the config field directly does not, so the difference in the
            // saved file comes from the change and not from the value.
            if (changed) ASSERT_EQ(SetMovieProp(s.movie, nullptr, 32, value), 1);
            else s.record->config.imageCompression = -3;
            ASSERT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), 1) << s.Text();
            // The mark is clear after either save, so a following save does not write the bitmaps
            // again for the same change.
            EXPECT_EQ(s.record->recompressOnSave, 0);
        }
        std::vector<Chunk> after = KeyedChunks(path);
        // The fixture's member has no such chunk, so finding one means the bitmap was encoded
        // again; its absence means the old chunk was kept.
        EXPECT_EQ(Find(after, kALFA, -2) != nullptr, changed) << (changed ? "written again" : "kept as it was");
        ASSERT_NE(Find(after, kBITD, -2), nullptr);
    }
}

// A large media chunk is copied from file to file inside the system: its
// bytes arrive unchanged, and a second save of the result is the same file.
TEST(MovieSave, LargeChunksCopiedBetweenFilesKeepTheirBytes) {
    Folder dir;
    std::string path = dir.At("movie.dir"), first = dir.At("first.dir"), second = dir.At("second.dir");
    FixtureMovie movie = MovieWithMedia();
    movie.mediaBytes = 700001; // odd: the chunk after it starts on an even offset
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    std::vector<Chunk> before = KeyedChunks(path);
    {
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        ASSERT_EQ(s.SaveAs(first), 1) << s.Text();
        // After the first save the movie lives in first.dir, so this one copies the media out of
        // the file just written, not out of the fixture.
        ASSERT_EQ(s.SaveAs(second), 1) << s.Text();
    }
    std::vector<Chunk> after = KeyedChunks(first);
    const Chunk *a = Find(before, kBITD, -2);
    const Chunk *b = Find(after, kBITD, -2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->body.size(), 700001u);
    // Compared inside EXPECT_TRUE so that a mismatch does not make gtest print hundreds of
    // thousands of bytes.
    EXPECT_TRUE(a->body == b->body);
    EXPECT_TRUE(ReadFileBytes(first) == ReadFileBytes(second));
    Session again;
    EXPECT_EQ(again.Load(second), kLoadDone) << again.Text();
}

// A save forgets where a play done would have returned to.
TEST(MovieSave, ASaveDropsThePendingPlayReturns) {
    Folder dir;
    std::string path = dir.At("movie.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(MovieWithMedia())));
    Session s;
    ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
    ExecContext *context = s.record->stage->holder.context;
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->playRing, nullptr);
    // A made-up return entry. Together with the pending frame and name set below, it gives each of
    // the four fields a value that differs from its idle one, so the checks after the save cannot
    // pass by chance.
    PlayEntry entry{-1, KvlNewHandle(4), 3};
    ASSERT_GE(GrowArrayAppend(context->playRing, &entry), 0);
    context->playNext = 1;
    context->playPendingFrame = 5;
    context->playPendingName = KvlNewHandle(8);
    ASSERT_EQ(s.SaveAs(dir.At("copy.dir")), 1) << s.Text();
    // The idle state is an empty ring, a next position of 0, a pending frame of -1 and no pending
    // name.
    EXPECT_EQ(GrowArrayCount(context->playRing), 0u);
    EXPECT_EQ(context->playNext, 0);
    EXPECT_EQ(context->playPendingFrame, -1);
    EXPECT_EQ(context->playPendingName, nullptr);
}

// Host chunk callbacks: what a host stores comes back, and an error word fails the save.
struct HostChunks {
    static int32_t errorAt; // the n whose call reports an error; -9 none
    static std::vector<int32_t> calls;
    // The engine calls with n = -1 first and n = -2 last, and with the chunk numbers from 0 in
    // between. For a chunk number, null data asks whether the chunk exists and under which tag;
    // data with size 0 asks for its length; otherwise data is the stream to write the body to.
    static int32_t Movie(PlaybackSession *, intptr_t, int32_t n, uint32_t *tag, void *data, uint32_t size,
                         int32_t *error) {
        calls.push_back(n);
        // The error word is set before any return, so the call may still answer 1. That lets the
        // test show that the word alone fails the save.
        if (n == errorAt) *error = -450;
        if (n < 0) return 0;
        // Chunks 0 and 1 exist; answering 0 for number 2 ends the list.
        if (n >= 2) return 0;
        *tag = FourCC('H', 'O', 'S', 'T');
        if (data == nullptr) return 1;
        // The length told here must agree with the five bytes written below.
        if (size == 0) {
            *static_cast<uint32_t *>(data) = 5;
            return 1;
        }
        // The last byte carries the chunk number, giving "host0" and "host1", so the test can tell
        // which body went to which owner.
        const uint8_t body[5] = {'h', 'o', 's', 't', static_cast<uint8_t>('0' + n)};
        KvlStreamWrite(static_cast<KvlStream *>(data), body, sizeof body);
        return 1;
    }
};
int32_t HostChunks::errorAt = -9;
std::vector<int32_t> HostChunks::calls;

TEST(MovieSave, HostChunksAreStoredAndTheirErrorsFailTheSave) {
    Folder dir;
    std::string path = dir.At("movie.dir"), target = dir.At("out.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(FixtureMovie{})));
    {
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        s.SetHost(HR_MOVIE_HOST_CHUNKS, reinterpret_cast<SnvWord>(&HostChunks::Movie));
        HostChunks::errorAt = -9;
        // The list of calls is shared by all sessions, so it is emptied before the save whose
        // first and last calls are checked.
        HostChunks::calls.clear();
        ASSERT_EQ(s.SaveAs(target), 1) << s.Text();
        EXPECT_EQ(HostChunks::calls.front(), -1);
        EXPECT_EQ(HostChunks::calls.back(), -2);
    }
    std::vector<Chunk> saved = KeyedChunks(target);
    // Two chunks with the same tag and owner could not be told apart by key, so the second goes to
    // 1025, one after the movie's 1024.
    const Chunk *a = Find(saved, FourCC('H', 'O', 'S', 'T'), 1024), *b = Find(saved, FourCC('H', 'O', 'S', 'T'), 1025);
    ASSERT_NE(a, nullptr) << "the first chunk of a tag takes the movie's owner";
    ASSERT_NE(b, nullptr) << "the same tag again takes the next owner";
    EXPECT_EQ(a->body, (Bytes{'h', 'o', 's', 't', '0'}));
    EXPECT_EQ(b->body, (Bytes{'h', 'o', 's', 't', '1'}));
    unlink(target.c_str());
    Bytes old = ReadFileBytes(path);
    // The error is raised in turn at the opening call, at each of the two chunks and at the
    // closing call. The last case matters because all chunks have been handed over by then and the
    // save must still be undone.
    for (int32_t at : {-1, 0, 1, -2}) {
        SCOPED_TRACE("error word at n = " + std::to_string(at));
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        s.SetHost(HR_MOVIE_HOST_CHUNKS, reinterpret_cast<SnvWord>(&HostChunks::Movie));
        HostChunks::errorAt = at;
        EXPECT_EQ(s.SaveAs(target), 0) << "an error word fails the save though the session held no error";
        EXPECT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), 0);
        EXPECT_EQ(s.Error(), kErrSaveGeneral);
        EXPECT_EQ(ReadFileBytes(path), old);
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"movie.dir"}));
    }
    // Put back to a number that the engine never passes, so the callback reports no error if it is
    // used again.
    HostChunks::errorAt = -9;
}

// The security hook is a plain function without a context argument, so its answer is handed over
// in a global that each row sets before saving.
int32_t gSecurityAnswer = 0;
int32_t Security(const FileSpec *, const FileSpec *) { return gSecurityAnswer; }

TEST(MovieSave, ASafePlayerSavesOnlyWhereTheSecurityCheckAllows) {
    Folder dir;
    std::string path = dir.At("movie.dir"), target = dir.At("out.dir");
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(FixtureMovie{})));
    Bytes old = ReadFileBytes(path);
    const struct {
        const char *what;
        SnvWord safe;
        int32_t answer;
        int32_t saved;
    } rows[] = {{"safe player, refused", 1, 0, 0}, {"safe player, allowed", 1, 1, 1}, {"not a safe player", 0, 0, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        s.session.word[PS_SAFE_PLAYER] = row.safe;
        // The engine reaches its hooks through a pointer, so the table may outlive this session.
        // The old check is kept and put back before the round ends.
        auto kept = s.Engine()->hooks->securityCheck;
        s.Engine()->hooks->securityCheck = &Security;
        gSecurityAnswer = row.answer;
        EXPECT_EQ(s.SaveAs(target), row.saved);
        // What is saved here depends on the line before: after an allowed save as, the movie lives
        // in out.dir and that file is rewritten; after a refusal it is still movie.dir, whose
        // bytes are checked below.
        EXPECT_EQ(SaveMovieFile(s.record, nullptr, nullptr, 0), row.saved) << "in place too";
        s.Engine()->hooks->securityCheck = kept;
        s.session.word[PS_SAFE_PLAYER] = 0;
        struct stat st;
        EXPECT_EQ(stat(target.c_str(), &st) == 0, row.saved == 1);
        if (!row.saved) {
            EXPECT_EQ(ReadFileBytes(path), old);
        }
        unlink(target.c_str());
    }
}

TEST(MovieSave, CastFilesSaveOnTheirOwnAndReloadIntoAMovieThatLinksThem) {
    Folder dir;
    std::string moviePath = dir.At("movie.dir"), castPath = dir.At("parts.cst"), copyPath = dir.At("copy.cst");
    FixtureMovie cast;
    // Members 1 and 4 leave a gap at 2 and 3, so the reload also shows that numbers are kept and
    // not closed up.
    cast.members = {{1, 3, "Caption", {0, 0, 0, 9}}, {4, 15, "Box", {1, 2, 3}}};
    ASSERT_TRUE(WriteFixtureFile(castPath, FixtureCastBytes(cast)));
    FixtureMovie movie;
    movie.externalCasts = {{"Parts", castPath}};
    ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(movie)));
    Bytes movieBytes = ReadFileBytes(moviePath);
    {
        Session s;
        ASSERT_EQ(s.Load(moviePath), kLoadDone) << s.Text();
        // The linked cast comes second in the table, after the movie's own. The check on internal
        // makes sure that the test works on a cast with its own file.
        CastLib *lib = s.Cast(2);
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(lib->internal, 0);
        CastMember *box = GetMemberByRef(s.Engine(), MakeMemberRef(lib->number, 4));
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(SetMemberName(box, "Frame", nullptr), 1);
        box->changeFlags |= kChangeOther;
        // An internal cast cannot be saved by itself.
        EXPECT_EQ(SaveMovieFile(s.record, s.Cast(1), nullptr, 0), 0);
        // In place, into its own cast file; then as a new cast file, which the library moves to.
        ASSERT_EQ(SaveMovieFile(s.record, lib, nullptr, 0), 1) << s.Text();
        FileSpec copy = LocalSpec(copyPath);
        ASSERT_EQ(SaveMovieFile(s.record, lib, &copy, 0), 1) << s.Text();
        EXPECT_EQ(ReadFileBytes(moviePath), movieBytes) << "saving a cast leaves the movie's file alone";
        // Read after both saves, since the second one points the library at the new file.
        const FileSpec *spec = static_cast<const FileSpec *>(KvlHandleData(lib->fileSpec));
        EXPECT_STREQ(spec->path, copyPath.c_str());
        uint32_t type = 0, creator = 0;
        ASSERT_TRUE(KvlFileGetTypeCreator(&copy, &type, &creator));
        EXPECT_EQ(type, kFileTypeCast);
    }
    // Each cast file is linked from a new movie and loaded in a new session, so the rename must be
    // found on disk in the file saved in place as well as in the copy.
    for (const std::string &file : {castPath, copyPath}) {
        SCOPED_TRACE(file);
        FixtureMovie linking;
        linking.externalCasts = {{"Parts", file}};
        std::string path = dir.At("linking.dir");
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(linking)));
        Session s;
        ASSERT_EQ(s.Load(path), kLoadDone) << s.Text();
        CastLib *lib = s.Cast(2);
        ASSERT_NE(lib, nullptr);
        // The range runs from 1 to 4 although the cast has just two members: the gap counts, and
        // the last number is not the number of members.
        EXPECT_EQ(CastLibFirstMember(lib), 1);
        EXPECT_EQ(CastLibLastMember(lib), 4);
        CastMember *box = GetMemberByRef(s.Engine(), MakeMemberRef(lib->number, 4));
        ASSERT_NE(box, nullptr);
        char name[64] = {0};
        GetMemberName(box, name, sizeof name);
        EXPECT_STREQ(name, "Frame");
        EXPECT_EQ(HandleBytes(box->typeRecord), (Bytes{1, 2, 3}));
        CastMember *caption = GetMemberByRef(s.Engine(), MakeMemberRef(lib->number, 1));
        ASSERT_NE(caption, nullptr);
        // The field's handler writes back the record it read.
        KvlHandle record = KvlNewHandle(0);
        KvlStream *out = KvlStreamOnHandle(record, kKvlStreamWrite);
        int32_t written = 0;
        ASSERT_EQ(SendMemberOp(caption, nullptr, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(out),
                               reinterpret_cast<intptr_t>(&written), 0),
                  1);
        // The stream works on the handle, so it is closed before the bytes are compared and the
        // handle is disposed.
        KvlStreamClose(out);
        EXPECT_EQ(HandleBytes(record), (Bytes{0, 0, 0, 9}));
        KvlDisposeHandle(record);
        unlink(path.c_str());
    }
}

TEST(MovieSave, SaveMovieAndCastsSavesEveryCastEvenAfterTheMovieFailed) {
    Folder dir;
    std::string moviePath = dir.At("movie.dir"), castPath = dir.At("parts.cst");
    FixtureMovie cast;
    ASSERT_TRUE(WriteFixtureFile(castPath, FixtureCastBytes(cast)));
    FixtureMovie movie;
    movie.writerVersion = 1799; // cannot be saved in place
    movie.externalCasts = {{"Parts", castPath}};
    ASSERT_TRUE(WriteFixtureFile(moviePath, FixtureMovieBytes(movie)));
    Session s;
    ASSERT_EQ(s.Load(moviePath), kLoadDone) << s.Text();
    Bytes castBytes = ReadFileBytes(castPath);
    // The result is 0 because the movie failed, yet the cast is saved after it. The error kept is
    // the movie's, so a later success does not wipe it out.
    EXPECT_EQ(SaveMovieAndCasts(s.record, nullptr, 1, 0), 0);
    EXPECT_EQ(s.Error(), kErrSaveGeneral) << "the movie's failure is what the host is told";
    EXPECT_NE(ReadFileBytes(castPath), castBytes) << "the cast file was saved";
    std::vector<Chunk> chunks = KeyedChunks(castPath);
    const Chunk *config = Find(chunks, kTagSNCF, kMovieOwnerId);
    ASSERT_NE(config, nullptr);
    ConfigRecord c{};
    ASSERT_EQ(ConfigFromBytes(config->body.data(), config->body.size(), &c), 1);
    EXPECT_EQ(c.writerVersion, 1850);
    // The cast fixture has the same three default members as the movie. Reading the count back
    // shows that the changed file is a complete cast and not a partly written one.
    EXPECT_EQ(c.memberCount, 3);
}

TEST(MovieSave, SaveErrorReportsMapCodesToTheirMessages) {
    Session s;
    const struct {
        // Codes with a message of their own are listed first; 1 and 7 both end at the general
        // -450.
        int32_t code, error;
    } fileRows[] = {{2, -451}, {4, -453}, {6, -122}, {8, -452}, {1, -450}, {7, -450}};
    for (const auto &row : fileRows) {
        // An error already recorded is not replaced, so each row needs a clean start. Without it
        // every row after the first would still read -451.
        ClearSessionError(s.Engine());
        EXPECT_EQ(ReportSaveFileError(s.Engine(), row.code), 1);
        EXPECT_EQ(s.Error(), row.error) << "file code " << row.code;
    }
    const struct {
        int32_t result, error;
    } systemRows[] = {{-108, -122}, {209, -122}, {-49, -451}, {-47, -451}, {-43, -451}, {-34, -453}, {-36, -450}};
    for (const auto &row : systemRows) {
        ClearSessionError(s.Engine());
        EXPECT_EQ(ReportSaveSystemError(s.Engine(), row.result), 1);
        EXPECT_EQ(s.Error(), row.error) << "result " << row.result;
    }
    ClearSessionError(s.Engine());
    // A result of 0 means success: the call returns 0 and records nothing, while the rows above
    // return 1.
    EXPECT_EQ(ReportSaveSystemError(s.Engine(), 0), 0);
    EXPECT_EQ(s.Error(), 0);
    SetSessionError(s.Engine(), -122);
    // File code 2 would give -451 by itself, as in the first table, but the -122 set before it
    // remains.
    ReportSaveFileError(s.Engine(), 2);
    EXPECT_EQ(s.Error(), -122) << "an error already recorded stays";
}

} // namespace
