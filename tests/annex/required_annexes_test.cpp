// The movie's required-Annex list as an authoring Annex reaches it: a copy
// of the list the movie's file stores, edited entry by entry and given back
// to the movie, which then answers it and stores it when it is saved; the
// list operations' refusals; and a package read chunk by chunk through the
// reader storage the Annex keeps.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/movie_save.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/engine_classes.h"
#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_reader.h"

#include "platform/filespec.h"
#include "snvapi_annex.h"
#include "support/movie_file_writer.h"
#include "tests/annex/annex_fixture.h"
#include "tests/packages/package_fixture.h"
#include "tests/support/anxl_fixture.h"

namespace {

// Drives the required-Annex interface against small movies written to scratch files. Each test
// builds a file with MovieNamingCharts, opens it in an AnnexSession, and calls through that
// session's method table. A list from copyList belongs to the test, which either frees it or gives
// it up through a successful replaceList. Start must succeed before the table is used. Scratch
// paths carry the process id, so runs side by side don't share files, and each test unlinks its
// own.
std::string Scratch(const std::string &name) { return "/tmp/snv-required-" + std::to_string(getpid()) + "-" + name; }

// A movie whose file names one Annex, not to be fetched (nothing is
// downloaded when it loads).
std::string MovieNamingCharts(const std::string &name) {
    KvlHandle list = NewRequiredAnnexList(1, kAnxlListVersion);
    int32_t n = -1;
    EXPECT_EQ(AddRequiredEntry(list, &n), kAnxlOk);
    EXPECT_EQ(SetRequiredListValue(list, n, kAnxlTagLocation, 0, "http://127.0.0.1:1/charts"), kAnxlOk);
    // The name goes under tag 6 with the own-platform sub-tag and the location under sub-tag 0.
    // Readers must ask with the same pair.
    EXPECT_EQ(SetRequiredListValue(list, n, 6, kAnxlOwnPlatform, "Charts"), kAnxlOk);
    FixtureMovie m;
    // The chunk holds the list's serialised bytes, so the list can be freed before the movie file
    // is written.
    m.extraChunks.push_back({FixtureTag('A', 'N', 'X', 'l'), 0, RequiredAnnexChunkBytes(list)});
    FreeRequiredAnnexList(&list);
    const std::string path = Scratch(name);
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));
    return path;
}

// Adds the interface and a movie object to a loaded movie session. Both are released in this
// destructor's body, which C++ runs before the base destructor, so the session is still there when
// they go.
struct AnnexSession : MovieSession {
    Iface<SnvRequiredAnnexesMethods> required;
    void *movieObject = nullptr;
    // Stops at the first step that fails. movieObject is made last, so it stays null after an
    // earlier failure and the destructor skips it.
    bool Start(const std::string &path) {
        if (!Open() || LoadFile(path) != 1) return false;
        if (MakePlayerInterface(SNV_IID_REQUIRED_ANNEXES, &required) != SNV_OK) return false;
        return NewMovieObject(record->player, &movieObject) == SNV_OK;
    }
    ~AnnexSession() {
        if (movieObject != nullptr) static_cast<SnvUnknown *>(movieObject)->methods->release(movieObject);
        if (required.self != nullptr) required.m()->release(required.self);
        // Cleared so that nothing that runs on the member later finds a released pointer.
        required.self = nullptr;
    }
    const SnvRequiredAnnexesMethods *m() const { return required.m(); }
    void *self() const { return required.self; }
    // Entry n's text under tag (sub the sub-tag), "" when it has none.
    std::string Text(void *list, int32_t n, int32_t tag, int32_t sub) const {
        // Any result but SNV_OK gives "", so a bad index or a text too long for the buffer looks
        // the same as a missing text. Call getValue directly where the code matters.
        char buffer[256] = {};
        return m()->getValue(self(), list, n, tag, sub, buffer, sizeof buffer) == SNV_OK ? buffer : "";
    }
    // Index -1 with the count selector asks about the whole list. The same -1 with an ordinary tag
    // is refused as a bad index. The count starts at -1, so a failed call can't pass for an empty
    // list.
    int32_t Count(void *list) const {
        int32_t count = -1;
        EXPECT_EQ(m()->getValue(self(), list, -1, kAnxlSelectorCount, 0, &count, sizeof count), SNV_OK);
        return count;
    }
};

// The first session edits and saves, the second loads the saved file and finds the edit there. The
// list goes from Charts, to Charts and Graphs, to Graphs alone at index 0.
TEST(RequiredAnnexes, TheMoviesListIsCopiedEditedGivenBackAndSaved) {
    const std::string path = MovieNamingCharts("named.dir"), saved = Scratch("saved.dir");
    {
        AnnexSession s;
        ASSERT_TRUE(s.Start(path));
        void *list = nullptr;
        int32_t count = -1;
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &list, &count), SNV_OK);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(s.Text(list, 0, kAnxlTagLocation, 0), "http://127.0.0.1:1/charts");
        EXPECT_EQ(s.Text(list, 0, 6, kAnxlOwnPlatform), "Charts");
        int32_t n = -1;
        ASSERT_EQ(s.m()->addEntry(s.self(), list, &n), SNV_OK);
        // A new entry goes at the end, so its index is the old count, 1.
        EXPECT_EQ(n, 1);
        ASSERT_EQ(s.m()->setValue(s.self(), list, n, 6, kAnxlOwnPlatform, "Graphs"), SNV_OK);
        // Tag 16 takes a pointer to one byte, where the text tags take characters. It is read back
        // below with a size of 1.
        const uint8_t yes = 1;
        ASSERT_EQ(s.m()->setValue(s.self(), list, n, 16, 0, &yes), SNV_OK);
        // Removing entry 0 moves Graphs from index 1 to 0, which is why the later reads use 0.
        ASSERT_EQ(s.m()->removeEntry(s.self(), list, 0), SNV_OK);
        EXPECT_EQ(s.Count(list), 1);
        // The copy is the Annex's: the movie still answers its own list.
        void *again = nullptr;
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &again, nullptr), SNV_OK);
        EXPECT_EQ(s.Text(again, 0, 6, kAnxlOwnPlatform), "Charts");
        // Given back with mode 0 it is only let go.
        s.record->modified = 0;
        // The call takes the handle even in mode 0. It is not freed here, and the next copyList
        // overwrites the variable.
        ASSERT_EQ(s.m()->replaceList(s.self(), s.movieObject, again, 0), SNV_OK);
        EXPECT_EQ(s.record->modified, 0);
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &again, nullptr), SNV_OK);
        EXPECT_EQ(s.Text(again, 0, 6, kAnxlOwnPlatform), "Charts");
        // The free function takes the address of a KvlHandle, so the untyped pointer is first
        // moved into one.
        KvlHandle mine = static_cast<KvlHandle>(again);
        FreeRequiredAnnexList(&mine);
        // Given with mode 1 the movie takes it, and is changed.
        ASSERT_EQ(s.m()->replaceList(s.self(), s.movieObject, list, 1), SNV_OK);
        // The flag was still 0 after the mode 0 call, so the 1 comes from this one.
        EXPECT_EQ(s.record->modified, 1);
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &again, &count), SNV_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(s.Text(again, 0, 6, kAnxlOwnPlatform), "Graphs");
        uint8_t flag = 0;
        EXPECT_EQ(s.m()->getValue(s.self(), again, 0, 16, 0, &flag, 1), SNV_OK);
        EXPECT_EQ(flag, 1);
        // Only the new copy is freed. The edited list went to the movie in the mode 1 call.
        mine = static_cast<KvlHandle>(again);
        FreeRequiredAnnexList(&mine);
        // Saving to a second path means the next session sees only what the save wrote, not the
        // file loaded at first.
        FileSpec target;
        ASSERT_TRUE(KvlFileSpecSet(&target, SNV_LOCATION_LOCAL, saved.c_str()));
        ASSERT_EQ(SaveMovieFile(s.record, nullptr, &target, 0), 1);
    }
    {
        AnnexSession s;
        ASSERT_TRUE(s.Start(saved));
        void *list = nullptr;
        int32_t count = -1;
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &list, &count), SNV_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(s.Text(list, 0, 6, kAnxlOwnPlatform), "Graphs");
        // The location went away with the Charts entry, and Graphs was never given one.
        EXPECT_EQ(s.Text(list, 0, kAnxlTagLocation, 0), "");
        // An empty list leaves the movie none.
        KvlHandle empty = NewRequiredAnnexList(1, kAnxlListVersion);
        ASSERT_EQ(s.m()->replaceList(s.self(), s.movieObject, empty, 1), SNV_OK);
        void *none = nullptr;
        ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &none, &count), SNV_OK);
        EXPECT_EQ(count, 0);
        // A movie with no required Annexes still answers a list object, with the current version
        // and a count of 0, and that object has to be freed like the others.
        EXPECT_EQ(RequiredAnnexVersion(static_cast<KvlHandle>(none)), static_cast<uint32_t>(kAnxlListVersion));
        KvlHandle mine = static_cast<KvlHandle>(none);
        FreeRequiredAnnexList(&mine);
        mine = static_cast<KvlHandle>(list);
        FreeRequiredAnnexList(&mine);
    }
    unlink(path.c_str());
    unlink(saved.c_str());
}

// Makes one failing call after another on a single list, then checks that the entry count and the
// name are unchanged.
TEST(RequiredAnnexes, RefusalsLeaveTheListAsItWas) {
    const std::string path = MovieNamingCharts("refusals.dir");
    AnnexSession s;
    ASSERT_TRUE(s.Start(path));
    void *list = nullptr;
    ASSERT_EQ(s.m()->copyList(s.self(), s.movieObject, &list, nullptr), SNV_OK);
    // "Charts" needs seven bytes with its terminator, so four are too few.
    char small[4] = {};
    char buffer[64] = {};
    const uint8_t yes = 1;
    void *ignored = nullptr;
    struct Row {
        const char *what;
        SnvResult got;
        SnvResult expected;
    };
    // Brace initialisers are evaluated in order, so all the calls run top to bottom while the
    // array is built, before the first result is compared.
    const Row rows[] = {
        {"get: no entry 1", s.m()->getValue(s.self(), list, 1, 6, kAnxlOwnPlatform, buffer, sizeof buffer),
         SNV_E_ANNEX_LIST_INDEX},
        {"get: no entry -1", s.m()->getValue(s.self(), list, -1, 6, kAnxlOwnPlatform, buffer, sizeof buffer),
         SNV_E_ANNEX_LIST_INDEX},
        {"get: no such item", s.m()->getValue(s.self(), list, 0, 7, 0, buffer, sizeof buffer), SNV_E_ANNEX_LIST_ITEM},
        {"get: a text longer than the buffer", s.m()->getValue(s.self(), list, 0, 6, kAnxlOwnPlatform, small, 4),
         SNV_E_ANNEX_LIST_ITEM},
        {"get: no buffer", s.m()->getValue(s.self(), list, 0, 6, kAnxlOwnPlatform, nullptr, 8), SNV_E_BAD_ARGUMENT},
        {"get: no list", s.m()->getValue(s.self(), nullptr, 0, 6, 0, buffer, sizeof buffer), SNV_E_BAD_ARGUMENT},
        {"set: the count", s.m()->setValue(s.self(), list, 0, kAnxlSelectorCount, 0, &yes), SNV_E_ANNEX_LIST_ITEM},
        {"set: no entry", s.m()->setValue(s.self(), list, 3, 16, 0, &yes), SNV_E_ANNEX_LIST_INDEX},
        {"remove: no entry", s.m()->removeEntry(s.self(), list, 1), SNV_E_ANNEX_LIST_INDEX},
        {"add: no out", s.m()->addEntry(s.self(), list, nullptr), SNV_E_BAD_ARGUMENT},
        {"copy: no movie", s.m()->copyList(s.self(), nullptr, &ignored, nullptr), SNV_E_BAD_ARGUMENT},
        {"copy: no out", s.m()->copyList(s.self(), s.movieObject, nullptr, nullptr), SNV_E_BAD_ARGUMENT},
        {"replace: no movie", s.m()->replaceList(s.self(), nullptr, list, 1), SNV_E_BAD_ARGUMENT},
        {"replace: no list", s.m()->replaceList(s.self(), s.movieObject, nullptr, 1), SNV_E_BAD_ARGUMENT},
    };
    for (const Row &row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
    EXPECT_EQ(ignored, nullptr);
    // The refused read left no partial text in the short buffer.
    EXPECT_STREQ(small, "");
    EXPECT_EQ(s.Count(list), 1);
    EXPECT_EQ(s.Text(list, 0, 6, kAnxlOwnPlatform), "Charts");
    // Neither refused replaceList took the list, so it is still the test's to free.
    KvlHandle mine = static_cast<KvlHandle>(list);
    FreeRequiredAnnexList(&mine);
    unlink(path.c_str());
}

// A package on an engine stream, read the way the engine's own check reads
// it, one chunk per call, the reader's place kept in the Annex's storage.
TEST(RequiredAnnexes, APackageIsReadChunkByChunkThroughTheAnnexsStorage) {
    using namespace packages;
    const std::string path = MovieNamingCharts("reader.dir");
    AnnexSession s;
    ASSERT_TRUE(s.Start(path));
    PackageSource source = Source();
    const std::vector<uint8_t> package = SignedPackage(source);
    void *stream = NewMemoryReadStream(package.data(), static_cast<uint32_t>(package.size()));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ((*static_cast<const SnvStreamMethods *const *>(stream))->open(stream, SNV_STREAM_READ, 0), SNV_OK);
    SnvPackageReaderStorage reader;
    // A nonzero fill keeps the refusal below from depending on storage that happens to start as
    // zeros.
    std::memset(&reader, 0xA5, sizeof reader);
    // Receives a chunk's header words. The number passed after it is their size in bytes: 24 for
    // INFO is six words, and the seven here leave room for the largest request.
    uint32_t h[7] = {};
    // Starts as a non-null marker, so the null checked after the refusal must have been written by
    // the call.
    void *handle = reinterpret_cast<void *>(1);
    // Storage the package was never opened in is refused.
    EXPECT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('I', 'N', 'F', 'O'), h, 24, &handle),
              SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    // Reading the RIFF chunk is what opens the storage. The INFO request that was refused above is
    // accepted after it.
    ASSERT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('R', 'I', 'F', 'F'), h, 0, &handle),
              SNV_OK);
    // A header size of 20 is refused without moving the reader on, since the same chunk is then
    // read with 24.
    EXPECT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('I', 'N', 'F', 'O'), h, 20, &handle),
              SNV_E_BAD_ARGUMENT);
    ASSERT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('I', 'N', 'F', 'O'), h, 24, &handle),
              SNV_OK);
    ASSERT_NE(handle, nullptr);
    auto *info = static_cast<KvlHandle>(handle);
    // The INFO body is three strings, each ended by a zero byte, so the size must count all three
    // terminators.
    EXPECT_EQ(std::string(static_cast<const char *>(KvlHandleData(info)), KvlGetHandleSize(info)),
              source.info[0] + '\0' + source.info[1] + '\0' + source.info[2] + '\0');
    // Each chunk's handle belongs to the caller and is disposed of before the variable is used
    // again.
    KvlDisposeHandle(info);
    ASSERT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('F', 'L', 'S', 'T'), h, 8, &handle),
              SNV_OK);
    // The second header word of FLST is the number of files.
    EXPECT_EQ(h[1], source.files.size());
    KvlDisposeHandle(static_cast<KvlHandle>(handle));
    ASSERT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('S', 'I', 'G', 'N'), h, 0, &handle),
              SNV_OK);
    EXPECT_EQ(KvlGetHandleSize(static_cast<KvlHandle>(handle)), source.signatureSize);
    KvlDisposeHandle(static_cast<KvlHandle>(handle));
    ASSERT_EQ(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('C', 'E', 'R', 'T'), h, 12, &handle),
              SNV_OK);
    auto *certs = static_cast<KvlHandle>(handle);
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(certs));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + KvlGetHandleSize(certs)), source.certificates);
    KvlDisposeHandle(certs);
    // Read out of order: the package's own order is kept to.
    EXPECT_NE(s.m()->readPackageChunk(s.self(), &reader, stream, kPackageTag('I', 'N', 'F', 'O'), h, 24, &handle),
              SNV_OK);
    // The refused call clears the handle, so there is nothing to dispose of.
    EXPECT_EQ(handle, nullptr);
    ReleaseAnnexObject(stream);
    unlink(path.c_str());
}

} // namespace
