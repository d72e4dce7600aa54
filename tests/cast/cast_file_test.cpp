// A movie file with two internal casts and one external cast file, the
// second internal cast linking to the external one, written by the test and
// loaded again: its cast table, members and media, the stored links, purging
// under a memory budget, and loading under allocation failure at each step.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_links.h"
#include "cast/member_types.h"
#include "chunkfile/config_record.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"

#include "member_world.h"
#include "platform/filespec.h"
#include "snvapi.h"
#include "support/chunk_stream_counter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Four ASCII characters packed with the first in the high byte: 0x42 0x49 0x54 0x44 reads "BITD",
// and 0x73 0x6E 0x64 0x20 reads "snd" with a trailing space.
constexpr uint32_t kTagBITD = 0x42495444, kTagSnd = 0x736E6420;

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so two Files objects alive together would share, and delete, the same
// files.
std::string TempPath(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/snv_castfile_" + std::to_string(getpid()) + "_" + name;
}

FileSpec SpecOf(const std::string &path) {
    FileSpec spec{};
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str());
    return spec;
}

// Copies the chunk out before the handle is disposed, so the result stays valid after the
// container is closed.
Bytes ChunkBytes(ChunkFile *f, uint32_t tag, int32_t owner) {
    KvlHandle h = ReadChunkByTag(f, tag, owner);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    Bytes b(p, p + KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    return b;
}

// Writes one body through `write` under (tag, owner).
template <typename Write> void PutChunk(ChunkFile *f, uint32_t tag, int32_t owner, Write write) {
    KvlHandle h = KvlNewHandle(0);
    // The handle starts at zero bytes and the stream fills it. The stream is closed before the
    // handle goes to the container, so the chunk takes the finished body.
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    uint32_t n = 0;
    // A failed ASSERT here returns from PutChunk alone. The calling function runs on, and the
    // failure reaches the test through ASSERT_NO_FATAL_FAILURE around Build.
    ASSERT_EQ(write(s, &n), 1);
    KvlStreamClose(s);
    ASSERT_EQ(WriteChunkHandleByTag(f, tag, owner, h, 1), 0);
}

// Gives a member an opaque media chunk in memory.
void TakeMedia(CastMember *m, uint32_t tag, const std::string &data) {
    // The stream is laid over the caller's string, so the string has to live until the stream is
    // closed below.
    KvlStream *s = KvlStreamOnBuffer(data.data(), data.size());
    MemberMessage msg = MakeMemberMessage(m, nullptr, kMemberOpTakeChunk);
    msg.arg[0] = 1;
    // The message carries the open stream, the tag and the byte count in arg[1] to arg[3], the two
    // latter as plain integers, so the member can read its chunk without a container.
    msg.arg[1] = reinterpret_cast<intptr_t>(s);
    msg.arg[2] = static_cast<intptr_t>(tag);
    msg.arg[3] = static_cast<intptr_t>(data.size());
    EXPECT_EQ(CallMemberProc(&msg), 1);
    KvlStreamClose(s);
}

// Writes a cast's members and their media into the container: the member
// table and records, then each member's in-memory media as its chunks.
void SaveCast(MemberWorld &w, CastLib *cast, ContainerRef *ref) {
    ASSERT_EQ(WriteCastTable(&w.es, cast, ref, nullptr), 1);
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        OpaqueTypeData *d = OpaqueDataOf(m);
        // A script member has no media list to walk. Its d is fetched above but first used in the
        // loop below, so this check has to stay ahead of that loop.
        if (m->type == kMemberTypeScript) continue;
        for (int32_t k = 0; k < KvlListCount(d->media); ++k) {
            auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, k));
            // Media is filed under the member's owner id, read after WriteCastTable has run, while
            // the tag tells apart several chunks of one member.
            ASSERT_EQ(WriteChunkBytesByTag(ref->file, e->tag, m->ownerId, KvlHandleData(e->data),
                                           static_cast<uint32_t>(KvlGetHandleSize(e->data))),
                      0);
        }
    }
    // The links go under the cast's own owner id, not a member's. Build reads them back under that
    // same pair of tag and id.
    PutChunk(ref->file, kTagCcl, cast->ownerId,
             [&](KvlStream *s, uint32_t *n) { return WriteCastLinkChunk(cast, s, n); });
}

// Owns the two temporary files: the destructor unlinks both, also when Build stopped halfway.
// Nothing exists on disk until Build has run, and a test needs its own MemberWorld to load the
// result, as the one used for writing ends with Build.
struct Files {
    std::string moviePath = TempPath("movie.dir");
    std::string castPath = TempPath("shared.cst");
    Bytes storedLinks; // the second internal cast's 'ccl ' as written

    // Writes both files; a fatal failure inside ends the test.
    void Build() {
        // Removes what an earlier run with the same process id may have left, so both containers
        // are created afresh.
        unlink(moviePath.c_str());
        unlink(castPath.c_str());
        MemberWorld w;
        // The external cast file: its record, members and links.
        {
            FileSpec spec = SpecOf(castPath);
            int32_t r = 0;
            ChunkFile *f = CreateMovieContainer(&w.es, &spec, &r, 0, 0);
            ASSERT_NE(f, nullptr);
            CastLib *ext = NewCastLibDesc(&w.es, 1, &spec, &w.record);
            ASSERT_NE(ext, nullptr);
            ASSERT_EQ(CastLibCreateMemberList(ext), 1);
            ASSERT_NE(InsertMemberSlot(ext, 1), nullptr);
            ASSERT_EQ(CreateMember(&w.score, &w.es, MakeMemberRef(ext->number, 1), kOpaqueTestType, nullptr, nullptr, 0,
                                   0, 0, nullptr),
                      1);
            CastMember *m = GetMemberByRef(&w.es, MakeMemberRef(ext->number, 1));
            SetMemberName(m, "chime", nullptr);
            TakeMedia(m, kTagSnd, "ding-dong");
            ext->config.firstMember = 1;
            ext->config.lastMember = 1;
            ContainerRef ref{&w.es, f, 3, 0};
            // The cast file keeps its config under the movie owner id. The movie written further
            // down has its cast list under that same id.
            ASSERT_EQ(WriteConfigChunk(f, kMovieOwnerId, &ext->config), 0);
            SaveCast(w, ext, &ref);
            ASSERT_EQ(SaveMovieContainer(f), 0);
            CloseMovieContainer(f);
            // The library is let go once its file is written, so that the movie part below starts
            // by opening the cast from disk.
            ReleaseCastLib(&w.es, ext->number);
        }
        // The movie: two internal casts, the second linking to the external one.
        ASSERT_EQ(AddMovieCast(&w.record, "second"), 2);
        FileSpec castSpec = SpecOf(castPath);
        // The index is 3 because the world comes with one cast of its own at index 1 and "second"
        // took index 2.
        ASSERT_EQ(OpenExternalCast(&w.record, &castSpec, 0), 3);
        CastLib *one = GetCastLibByMovieIndex(&w.record, 1);
        CastLib *two = GetCastLibByMovieIndex(&w.record, 2);
        CastLib *ext = GetCastLibByMovieIndex(&w.record, 3);
        ASSERT_TRUE(one != nullptr && two != nullptr && ext != nullptr);
        // One member to create. The numbers leave gaps, 3 and 4 in the first cast and 2 in the
        // second, so the written tables have to keep members at their numbers and not close them
        // up. A null media marks a member that gets no chunk, here the script.
        struct MemberRow {
            CastLib *cast;
            int32_t number, type;
            const char *name;
            uint32_t tag;
            const char *media;
        } members[] = {
            {one, 1, kOpaqueTestType, "logo", kTagBITD, "logo pixels"},
            {one, 2, kOpaqueTestType, "backdrop", kTagBITD, "backdrop pixels, more of them"},
            {one, 5, kOpaqueTestType, "beep", kTagSnd, "beep"},
            {two, 1, kMemberTypeScript, "code", 0, nullptr},
            {two, 3, kOpaqueTestType, "colours", 0x434C5554, "palette"},
        };
        for (const MemberRow &row : members) {
            // References are built from the library number, which is not the same thing as the
            // index of the cast in the movie.
            uint32_t ref = MakeMemberRef(row.cast->number, row.number);
            ASSERT_EQ(CreateMember(&w.score, &w.es, ref, row.type, nullptr, nullptr, 0, 0, 0, nullptr), 1);
            CastMember *m = GetMemberByRef(&w.es, ref);
            SetMemberName(m, row.name, nullptr);
            if (row.media != nullptr) TakeMedia(m, row.tag, row.media);
            // Length 8 is "on a" (4), the carriage return (1) and "end" (3), without the closing
            // NUL.
            if (row.type == kMemberTypeScript) SetMemberAttr(m, kAttrText, "on a\rend", 8);
        }
        // The range runs from the lowest to the highest number in the rows above, empty numbers
        // included: 1 to 5 for the first cast, 1 to 3 for the second. A row added outside it needs
        // these values changed too.
        one->config.firstMember = 1;
        one->config.lastMember = 5;
        two->config.firstMember = 1;
        two->config.lastMember = 3;
        // Asking for the index of the external cast puts it into the second cast's links. No
        // member refers to that cast, so this call is the one source of the link that the tests
        // look for after loading. It must come before SaveCast writes the links.
        ASSERT_NE(CastLibLinkIndex(two, ext->number), 0xFFFE);

        FileSpec spec = SpecOf(moviePath);
        int32_t r = 0;
        ChunkFile *f = CreateMovieContainer(&w.es, &spec, &r, 0, 0);
        ASSERT_NE(f, nullptr);
        // The record gets its file and spec before the chunk context is made from it, and SaveCast
        // below writes through this same reference.
        w.record.fileRef = ContainerRef{&w.es, f, 3, 0};
        w.record.spec = spec;
        MovieChunkContext ctx = MovieChunkContextOf(&w.record, &w.es);
        PutChunk(f, kTagTCsL, kMovieOwnerId,
                 [&](KvlStream *s, uint32_t *n) { return WriteCastList(&ctx, &w.record.castTable, s, n); });
        SaveCast(w, one, &w.record.fileRef);
        SaveCast(w, two, &w.record.fileRef);
        // Taken while the container is still open. The first test writes the links of the loaded
        // cast again and compares them with these bytes.
        storedLinks = ChunkBytes(f, kTagCcl, two->ownerId);
        ASSERT_EQ(SaveMovieContainer(f), 0);
        CloseMovieContainer(f);
        // The container is closed, so the record must not go on holding it when the world is torn
        // down.
        w.record.fileRef = ContainerRef{};
    }
    ~Files() {
        unlink(moviePath.c_str());
        unlink(castPath.c_str());
    }
};

// Loads the movie's cast table, its internal casts' members and links and
// its external cast file. 1 loaded; on 0 the session error says why.
int32_t LoadMovie(MemberWorld &w, const Files &files) {
    // The world's own cast goes: the file brings the casts.
    RemoveMovieCast(&w.record, 1);
    FileSpec spec = SpecOf(files.moviePath);
    ChunkFile *f = nullptr;
    // The container call reports success as 0, while the cast calls below report it as 1 or
    // non-zero, so the tests on their results are not alike.
    if (OpenMovieContainer(&w.es, &f, &spec, 0, 1, 0) != 0) return 0;
    // Stored as soon as the file is open, so that CloseMovie can close it whichever later step
    // returns 0.
    w.record.fileRef = ContainerRef{&w.es, f, 1, 0};
    w.record.fileOpen = 1;
    w.record.spec = spec;
    MovieChunkContext ctx = MovieChunkContextOf(&w.record, &w.es);
    MovieChunkTargets targets{};
    targets.casts = &w.record.castTable;
    // Fills the movie's cast table. The loop below depends on it, since it takes the number of
    // casts and their libraries from that table.
    if (ReadMovieChunkByTag(&ctx, &targets, &w.record.fileRef, kTagTCsL) != 1) return 0;
    for (int32_t i = 1; i <= w.record.castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&w.record.castTable, i);
        if (e == nullptr) return 0;
        // The movie pointers of the entry and of its library are set here by hand, before the
        // members are read.
        e->movie = &w.record;
        CastLib *cast = GetCastLib(&w.es, e->castLib);
        // Entries with no library, or with an external one, are passed over. Their members are not
        // in this file; LoadMovieCasts after the loop opens the external cast.
        if (cast == nullptr || !cast->internal) continue;
        cast->movie = &w.record;
        CastLoadContext load{nullptr, 0x850, 2, nullptr};
        // The links are read only once the members were, since the second call is skipped when the
        // first gives 0.
        if (!ReadCastTable(&w.es, cast, &w.record.fileRef, &load) ||
            !ReadCastLinkChunk(&w.es, cast, &w.record.fileRef, 0x850))
            return 0;
    }
    return LoadMovieCasts(&w.record, 0) == 1 ? 1 : 0;
}

// Works on a movie that LoadMovie left half loaded as well: the loop does nothing on an empty
// table, and a file that was not opened is skipped. Casts go from the last index down because a
// removal moves later entries up front; counting upwards over three would take the first and third
// and leave the second.
void CloseMovie(MemberWorld &w) {
    for (int32_t i = w.record.castTable.count; i >= 1; --i) RemoveMovieCast(&w.record, i);
    if (w.record.fileRef.file != nullptr) CloseMovieContainer(w.record.fileRef.file);
    w.record.fileRef = ContainerRef{};
}

// Gives the bytes held in memory for a tag, with the length from the handle, so a NUL inside would
// be kept. The text returned when there is no such entry stands for media not loaded yet, and the
// first test compares against it.
std::string MediaOf(CastMember *m, uint32_t tag) {
    OpaqueTypeData *d = OpaqueDataOf(m);
    for (int32_t i = 0; i < KvlListCount(d->media); ++i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i));
        if (e->tag == tag)
            return std::string(static_cast<const char *>(KvlHandleData(e->data)), KvlGetHandleSize(e->data));
    }
    return "<not in memory>";
}

std::string NameOf(CastMember *m) {
    char name[64];
    GetMemberName(m, name, sizeof name);
    return name;
}

TEST(CastFile, LoadsItsCastsMembersMediaAndLinks) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Files files;
    ASSERT_NO_FATAL_FAILURE(files.Build());
    // A fresh world, so the members found after LoadMovie can come from nowhere but the two files.
    MemberWorld w;
    ASSERT_EQ(LoadMovie(w, files), 1) << GetSessionError(&w.es);
    ASSERT_EQ(w.record.castTable.count, 3);
    CastLib *one = GetCastLibByMovieIndex(&w.record, 1);
    CastLib *two = GetCastLibByMovieIndex(&w.record, 2);
    CastLib *ext = GetCastLibByMovieIndex(&w.record, 3);
    ASSERT_TRUE(one != nullptr && two != nullptr && ext != nullptr);
    EXPECT_EQ(one->internal, 1);
    EXPECT_EQ(two->internal, 1);
    EXPECT_EQ(ext->internal, 0);
    EXPECT_EQ(IsCastLibExternal(&w.es, ext->number), 1);
    // The five members that Build gave the movie, and "chime", which comes out of the external
    // cast file. Rows changed in Build have to be changed here as well.
    const struct {
        CastLib *cast;
        int32_t number, type;
        const char *name;
        uint32_t tag;
        const char *media;
    } rows[] = {
        {one, 1, kOpaqueTestType, "logo", kTagBITD, "logo pixels"},
        {one, 2, kOpaqueTestType, "backdrop", kTagBITD, "backdrop pixels, more of them"},
        {one, 5, kOpaqueTestType, "beep", kTagSnd, "beep"},
        {two, 1, kMemberTypeScript, "code", 0, nullptr},
        {two, 3, kOpaqueTestType, "colours", 0x434C5554, "palette"},
        {ext, 1, kOpaqueTestType, "chime", kTagSnd, "ding-dong"},
    };
    for (const auto &row : rows) {
        CastMember *m = GetMemberByRef(&w.es, MakeMemberRef(row.cast->number, row.number));
        ASSERT_NE(m, nullptr) << row.name;
        EXPECT_EQ(m->type, row.type) << row.name;
        EXPECT_EQ(NameOf(m), row.name);
        EXPECT_GE(m->ownerId, 1) << row.name;
        if (row.media == nullptr) continue;
        // Loading brings in the member but not its media. The flag and the media list are checked
        // before UseMember, which is the call that fetches the chunk; afterwards the same lookup
        // must give the stored bytes. UnuseMember then gives the use back.
        EXPECT_FALSE(m->flags & kMemberLoaded) << "loaded on use, not before: " << row.name;
        EXPECT_EQ(MediaOf(m, row.tag), "<not in memory>");
        ASSERT_EQ(UseMember(&w.score, m), 1) << row.name;
        EXPECT_EQ(MediaOf(m, row.tag), row.media);
        EXPECT_EQ(UnuseMember(m), 1);
    }
    CastMember *script = GetMemberByRef(&w.es, MakeMemberRef(two->number, 1));
    size_t n = 0;
    // The script's text is there without UseMember, as the loop above skipped this member. It is
    // compared by length n, not up to a NUL.
    const uint8_t *text = MemberAttrBytes(script, kAttrText, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text), n), "on a\rend");

    EXPECT_EQ(CastLibLinksTo(two, ext->number), 1) << "the stored link names the external cast";
    EXPECT_EQ(CastLibLinksTo(one, ext->number), 0);
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    uint32_t length = 0;
    // Writes the loaded links to memory just as PutChunk does for the file. Equal bytes show that
    // neither reading nor writing changed the link.
    ASSERT_EQ(WriteCastLinkChunk(two, s, &length), 1);
    KvlStreamClose(s);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    EXPECT_EQ(Bytes(p, p + KvlGetHandleSize(h)), files.storedLinks) << "the saved links are byte for byte the same";
    KvlDisposeHandle(h);
    CloseMovie(w);
}

// Casts an export to the type the caller names. Nothing checks that the ordinal and the type
// belong together, so a wrong pair would compile and then call through the wrong signature.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

TEST(CastFile, TheCastExportsAnswerOnTheLoadedTableAndAfterARemoval) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Files files;
    ASSERT_NO_FATAL_FAILURE(files.Build());
    MemberWorld w;
    // Some exports below are handed the playback session alone, and this word leads them from
    // there to the engine session.
    w.ps.word[PS_ENGINE_SESSION] = reinterpret_cast<SnvWord>(&w.es);
    ASSERT_EQ(LoadMovie(w, files), 1) << GetSessionError(&w.es);
    EngineMovie *movie = &w.movie;
    auto entry = [&](int32_t index) { return Export<decltype(&ApiGetMovieCastEntry)>(364)(movie, nullptr, index); };
    auto toMovie = [&](uint32_t ref) { return Export<decltype(&ApiMemberRefToMovieRef)>(363)(movie, nullptr, ref); };
    auto toMember = [&](uint32_t ref) { return Export<decltype(&ApiMovieRefToMemberRef)>(362)(movie, nullptr, &ref); };
    // The search begins after start: from 0 it finds the external cast at 3, from 3 it finds
    // nothing and gives 0xFFFF.
    auto indexOf = [&](int32_t start, int32_t lib) {
        return Export<decltype(&ApiFindMovieCastIndex)>(365)(movie, nullptr, start, lib);
    };
    // Gives 0 when the name is not found. The index starts at -1, so an export that reports
    // success without setting it cannot pass for a valid answer.
    auto byName = [&](const char *name) {
        int32_t index = -1;
        return Export<decltype(&ApiFindMovieCastByName)>(353)(movie, nullptr, name, &index) ? index : 0;
    };
    auto links = [&](int32_t lib, int32_t to) { return Export<decltype(&ApiCastLibLinksTo)>(357)(&w.ps, lib, to); };
    auto path = [&](int32_t index) {
        char buffer[600];
        // Goes in as the buffer's address and its capacity. The second word comes back as the
        // length of the path, which the string below is built from.
        SnvWord record[2] = {reinterpret_cast<SnvWord>(buffer), sizeof buffer};
        if (!Export<decltype(&GetCastLibInfo)>(351)(movie, nullptr, index, 2, record)) return std::string("<failed>");
        return std::string(buffer, record[1]);
    };
    // Member number in the high 16 bits, cast in the low 16: R(3, 1) is 0x00010003.
    auto R = [](uint32_t low, uint32_t member) { return member << 16 | low; };

    // These are library numbers as the session counts them, not movie indexes. Being plain
    // numbers, they can still be used after the cast behind them is removed.
    const int32_t one = entry(1), two = entry(2), ext = entry(3);
    ASSERT_TRUE(one > 0 && two > 0 && ext > 0);
    EXPECT_TRUE(one != two && two != ext && one != ext);
    EXPECT_EQ(entry(4), 0);
    struct Row {
        const char *what;
        uint32_t got, expected;
    };
    // The calls run here, in the order written, while the array is filled; the loop after it just
    // compares. Adding 16384 to a library number names that library directly, without an index in
    // the table, and the conversion does not ask whether the member exists: the external cast has
    // no member 2.
    const Row loaded[] = {
        {"the external member's movie form", toMovie(MakeMemberRef(ext, 1)), R(3, 1)},
        {"and back", toMember(R(3, 1)), static_cast<uint32_t>(MakeMemberRef(ext, 1))},
        {"a library named outside the table", toMember(R(16384 + ext, 2)),
         static_cast<uint32_t>(MakeMemberRef(ext, 2))},
        {"built-in palettes pass", toMember(R(0xFFFF, 0xFFFE)), R(0xFFFF, 0xFFFE)},
        {"index of the external library", static_cast<uint32_t>(indexOf(0, ext)), 3},
        {"none after it", static_cast<uint32_t>(indexOf(3, ext)), 0xFFFF},
        {"the second cast by name", static_cast<uint32_t>(byName("second")), 2},
        {"the stored link of the second cast", static_cast<uint32_t>(links(two, ext)), 1},
        {"the first cast links nowhere", static_cast<uint32_t>(links(one, ext)), 0},
        {"a free slot: the search starts at the last member in use (5)",
         Export<decltype(&AllocMemberSlot)>(277)(movie, MakeMemberRef(one, 1)),
         static_cast<uint32_t>(MakeMemberRef(one, 6))},
    };
    for (const Row &row : loaded) EXPECT_EQ(row.got, row.expected) << row.what;
    EXPECT_EQ(path(3), files.castPath);
    EXPECT_EQ(Export<decltype(&ApiMemberTypeSymbol)>(213)(movie, kMemberTypeScript),
              MemberTypeSymbol(kMemberTypeScript));
    // Starts from 0 and passes each number found back in. Three libraries are in use, as the
    // world's own cast was removed by LoadMovie.
    std::vector<int32_t> used;
    for (int32_t n = 0; Export<decltype(&ApiNextUsedCastLib)>(354)(&w.ps, &n);) used.push_back(n);
    EXPECT_EQ(used.size(), 3u);
    // The walk starts on entry 1, so two steps reach entry 3. The third call fails and leaves the
    // index there.
    int32_t index = 1, steps = 0;
    while (Export<decltype(&NextCastLibIndex)>(355)(movie, nullptr, &index)) ++steps;
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(index, 3);
    // The cast file of a library already open gives that library, with a use more.
    FileSpec castSpec = SpecOf(files.castPath);
    int32_t again = Export<decltype(&ApiOpenCastLib)>(344)(&w.es, 0, &castSpec, 0);
    EXPECT_EQ(again, ext);
    // Gives back the use that opening it again added, and clears the caller's number.
    EXPECT_EQ(Export<decltype(&ApiReleaseCastLib)>(345)(&w.es, &again), 1);
    EXPECT_EQ(again, 0);
    // Has to follow the rows above, which still expect the stored link, because the rebuild drops
    // it.
    EXPECT_EQ(Export<decltype(&ApiRemapCastLib)>(356)(&w.ps, two), 1);
    EXPECT_EQ(links(two, ext), 0) << "rebuilt from what the members refer to: none of them names the external cast";

    // The first cast goes: the entries after it move down one.
    int32_t gone = 1;
    // Takes the index through a pointer and sets it to 0 once the cast is gone.
    ASSERT_EQ(Export<decltype(&ApiRemoveMovieCast)>(350)(movie, &gone), 1);
    EXPECT_EQ(gone, 0);
    // The external cast goes from index 3 to 2, so its movie form changes from R(3, 1) to R(2, 1)
    // while its library number stays. A member of the removed cast has no index left and takes the
    // form with 16384 added.
    const Row removed[] = {
        {"entry 1 is the second cast", static_cast<uint32_t>(entry(1)), static_cast<uint32_t>(two)},
        {"entry 2 the external one", static_cast<uint32_t>(entry(2)), static_cast<uint32_t>(ext)},
        {"no entry 3", static_cast<uint32_t>(entry(3)), 0},
        {"the external member's movie form moved", toMovie(MakeMemberRef(ext, 1)), R(2, 1)},
        {"the removed library is named outside the table", toMovie(MakeMemberRef(one, 2)), R(16384 + one, 2)},
        {"index of the external library", static_cast<uint32_t>(indexOf(0, ext)), 2},
        {"the second cast by name", static_cast<uint32_t>(byName("second")), 1},
    };
    for (const Row &row : removed) EXPECT_EQ(row.got, row.expected) << row.what;
    EXPECT_EQ(path(2), files.castPath);
    CloseMovie(w);
}

// The purge client of the test: one member per request, and which one went.
struct PurgeWatch {
    MemberWorld *w;
    CastLib *cast;
    // Numbers of the members that lost their loaded flag, in the order they did.
    std::vector<int32_t> order;
};

// Finds out which member went by comparing the loaded flags before and after one purge. The size
// asked for is ignored. Returning 0 says that nothing could be purged, 1 that a member went. Only
// the three media members of the first cast are watched, so a purge elsewhere would return 1 and
// leave no trace in order.
size_t PurgeForTest(void *context, size_t) {
    auto *watch = static_cast<PurgeWatch *>(context);
    const int32_t numbers[] = {1, 2, 5};
    bool before[3];
    for (int i = 0; i < 3; ++i)
        before[i] =
            GetMemberByRef(&watch->w->es, MakeMemberRef(watch->cast->number, numbers[i]))->flags & kMemberLoaded;
    if (!PurgeOneMember(&watch->w->es, &watch->w->score)) return 0;
    for (int i = 0; i < 3; ++i) {
        bool now = GetMemberByRef(&watch->w->es, MakeMemberRef(watch->cast->number, numbers[i]))->flags & kMemberLoaded;
        if (before[i] && !now) watch->order.push_back(numbers[i]);
    }
    return 1;
}

TEST(CastFile, LoadingPastTheBudgetPurgesInListOrderOldestFirst) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Files files;
    ASSERT_NO_FATAL_FAILURE(files.Build());
    // The priority picks a list and lists are emptied from 0 up, oldest member first within a
    // list. With {1, 0, 0}, members 2 and 5 are in list 0 and go in that order, then member 1 from
    // list 1. Touching member 1 when the three share a list puts it behind 5, which gives 2, 5, 1.
    const struct {
        const char *what;
        std::vector<int32_t> priorities; // of members 1, 2 and 5 of the first cast, loaded in that order
        std::vector<int32_t> inUse;      // members kept in use
        int32_t touch;                   // a member touched after the loads, 0 none
        bool loadNow;                    // the new member loads with purging held off
        std::vector<int32_t> purged;     // in order
    } rows[] = {
        {"one list: oldest first", {0, 0, 0}, {}, 0, false, {1, 2, 5}},
        {"list 0, then 1, then 2", {2, 1, 0}, {}, 0, false, {5, 2, 1}},
        {"list 0 before list 1", {1, 0, 0}, {}, 0, false, {2, 5, 1}},
        {"list 3 never", {3, 3, 3}, {}, 0, false, {}},
        {"members in use stay", {0, 0, 0}, {1, 5}, 0, false, {2}},
        {"a touch makes it the newest", {0, 0, 0}, {}, 1, false, {2, 5, 1}},
        {"touching the newest changes nothing", {0, 0, 0}, {}, 5, false, {1, 2, 5}},
        {"nothing while a member loads", {0, 0, 0}, {}, 0, true, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        MemberWorld w;
        ASSERT_EQ(LoadMovie(w, files), 1);
        CastLib *one = GetCastLibByMovieIndex(&w.record, 1);
        CastLib *ext = GetCastLibByMovieIndex(&w.record, 3);
        const int32_t numbers[] = {1, 2, 5};
        for (int i = 0; i < 3; ++i) {
            // The order of these loads is the age the rows rely on. The priority is set before the
            // use, and members not listed in inUse are let go straight away, which makes them free
            // to be purged.
            CastMember *m = GetMemberByRef(&w.es, MakeMemberRef(one->number, numbers[i]));
            SetMemberPurgePriority(m, row.priorities[static_cast<size_t>(i)]);
            ASSERT_EQ(UseMember(&w.score, m), 1);
            bool keep = false;
            for (int32_t u : row.inUse) keep = keep || u == numbers[i];
            if (!keep) UnuseMember(m);
        }
        if (row.touch != 0) TouchMemberPurgeList(GetMemberByRef(&w.es, MakeMemberRef(one->number, row.touch)));
        PurgeWatch watch{&w, one, {}};
        // Added after the loads, so that the order recorded belongs to the requests made under the
        // budget.
        KvlAddPurgeClient(PurgeForTest, &watch);
        // No room at all: every allocation of the next load asks for a purge.
        KvlSetMemoryBudget(KvlBytesInUse());
        CastMember *sound = GetMemberByRef(&w.es, MakeMemberRef(ext->number, 1));
        // The load may fail for lack of room, so its result is kept to decide below whether there
        // is a use to give back.
        int32_t loaded = row.loadNow ? LoadMemberNow(&w.score, sound, 0) : UseMember(&w.score, sound);
        // Requests that never fit ask for one purge each, until nothing more can go.
        w.es.loadingMember = row.loadNow ? 1 : 0;
        // At most three members can go, so four rounds include one that finds nothing left.
        for (int i = 0; i < 4; ++i) {
            // The budget is lowered to what is in use now, or the bytes freed by the last purge
            // would count as room. The megabyte asked for is far more than the few bytes of media
            // a purge frees.
            KvlSetMemoryBudget(KvlBytesInUse());
            KvlHandle big = KvlNewHandle(1 << 20);
            EXPECT_EQ(big, nullptr);
            KvlDisposeHandle(big);
        }
        // The flag, the budget and the client are undone before the row ends: the client points at
        // the local watch, and a budget of 0 lifts the limit for the next row's load.
        w.es.loadingMember = 0;
        KvlSetMemoryBudget(0);
        KvlRemovePurgeClient(PurgeForTest, &watch);
        EXPECT_EQ(watch.order, row.purged);
        if (row.loadNow) {
            EXPECT_EQ(GetSessionError(&w.es), 0) << "a load that failed here reports nothing";
        }
        // Matches a UseMember that succeeded. The LoadMemberNow row has no use to give back.
        if (loaded && !row.loadNow) UnuseMember(sound);
        for (int32_t u : row.inUse) UnuseMember(GetMemberByRef(&w.es, MakeMemberRef(one->number, u)));
        CloseMovie(w);
    }
}

TEST(CastFile, LoadingUnderAllocationFailureAtEachStepFailsCleanly) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    Files files;
    ASSERT_NO_FATAL_FAILURE(files.Build());
    uint64_t steps = 0;
    {
        MemberWorld w;
        // Counted from after the world is built, so steps covers the allocations of LoadMovie
        // alone.
        uint64_t start = KvlAllocCount();
        ASSERT_EQ(LoadMovie(w, files), 1);
        steps = KvlAllocCount() - start;
        CloseMovie(w);
    }
    // Guards the loop below, which would prove little if the counter had hardly moved.
    ASSERT_GT(steps, 20u);
    int32_t failed = 0;
    for (uint64_t n = 1; n <= steps; ++n) {
        // Taken before the world exists and compared after it is gone, so blocks of the world, the
        // movie and the failed load are covered together.
        size_t before = KvlBlocksInUse();
        {
            MemberWorld w;
            // n counts from this call, in line with steps. The failure is switched off again
            // before CloseMovie, so the clean-up runs with memory to spare.
            KvlSetAllocFailAt(n);
            int32_t r = LoadMovie(w, files);
            KvlSetAllocFailAt(0);
            // A load may get past a failed allocation and still return 1, so the test asks for
            // some failures and not for one at each step.
            if (r != 1) ++failed;
            CloseMovie(w);
        }
        ASSERT_EQ(KvlBlocksInUse(), before) << "failure at allocation " << n;
    }
    EXPECT_GT(failed, 0);
}

} // namespace
