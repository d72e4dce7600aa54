/*
 * Keeps the required-Annex list that an Annex has given a movie in a side map keyed by the movie's
 * record, and falls back to the list in the movie's file when the map has no entry. Through the
 * method table an Annex takes a copy of the list, edits that copy entry by entry, and hands it
 * back, after which the movie owns it. The calls that take a movie object first find its record
 * and hold a guard on the movie while they work. Reading package chunks is a separate service,
 * whose place between calls lives in storage the Annex supplies.
 */
#include "zem/services/required_annex_services.h"

#include <cstring>
#include <map>

#include "chunkfile/movie_record.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/file_stream.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_download.h"
#include "zem/packages/package_reader.h"
#include "zem/services/scripting_services.h"

#include "platform/stream.h"

namespace {

// An entry with a null list is not the same as no entry. The first says an Annex emptied the list,
// so the file is not consulted; the second sends readers to the file.
struct GivenList {
    KvlHandle list = nullptr; // null: the movie has none
};

// The map is made on first use and never destroyed. Keys are bare record addresses, so an entry
// must go before its record does, or a later record at the same address would inherit the list.
std::map<const MovieRecord *, GivenList> &Given() {
    static auto *given = new std::map<const MovieRecord *, GivenList>();
    return *given;
}

} // namespace

// Both results are cleared before any check, so a failed call leaves a null list and a count of 0.
uint32_t CopyMovieRequiredAnnexList(MovieRecord *movie, KvlHandle *list, int32_t *count) {
    if (list != nullptr) *list = nullptr;
    if (count != nullptr) *count = 0;
    if (movie == nullptr || list == nullptr) return kAnxlNullArgument;
    auto found = Given().find(movie);
    // A given list that is null takes this path too, and the caller then gets a new empty list
    // instead of the file's.
    if (found != Given().end()) return CopyRequiredAnnexList(found->second.list, list, count);
    KvlHandle stored = nullptr;
    int32_t error = 0;
    if (movie->fileOpen && movie->fileRef.file != nullptr) {
        // Answer 2 means the data is still on its way, so the caller must ask again later; 1 means
        // the list was read.
        const int32_t r = ReadRequiredAnnexChunk(movie->fileRef.file, &stored, &error, 0);
        if (r == 2) return SNV_E_PENDING;
        // A stored list that cannot be read leaves the movie none.
        if (r != 1) stored = nullptr;
    }
    // A list just read from the file has no other holder, so it goes straight to the caller, who
    // must free it, without a second copy.
    if (stored == nullptr) return CopyRequiredAnnexList(nullptr, list, count);
    *list = stored;
    if (count != nullptr) *count = RequiredAnnexCount(stored);
    return kAnxlOk;
}

// Once both arguments are present the list is consumed in each mode, and the caller must not use
// or free it afterwards. With a null argument it is left alone.
uint32_t ReplaceMovieRequiredAnnexList(MovieRecord *movie, KvlHandle list, int32_t mode) {
    if (movie == nullptr || list == nullptr) return kAnxlNullArgument;
    if (mode == 0) {
        FreeRequiredAnnexList(&list);
        return kAnxlOk;
    }
    // The download state goes before the old list is freed, as it was built for that list.
    FreeDownloadState(movie);
    GivenList &given = Given()[movie];
    FreeRequiredAnnexList(&given.list);
    // An empty list is kept as null, but the entry stays in the map and so still hides the list in
    // the file.
    if (RequiredAnnexCount(list) == 0) FreeRequiredAnnexList(&list);
    given.list = list;
    // Any other mode but 0 also installs the list, without marking the movie changed.
    if (mode == 1) movie->modified = 1; // saved with the movie from now on
    return kAnxlOk;
}

// True with a null list means the movie was given an empty one; false means the file's list still
// counts.
bool MovieRequiredAnnexListGiven(const MovieRecord *movie, KvlHandle *list) {
    auto found = Given().find(movie);
    if (list != nullptr) *list = found != Given().end() ? found->second.list : nullptr;
    return found != Given().end();
}

// Erasing the entry as well as the list makes the movie answer from its file again.
void FreeMovieRequiredAnnexList(MovieRecord *movie) {
    auto found = Given().find(movie);
    if (found == Given().end()) return;
    FreeRequiredAnnexList(&found->second.list);
    Given().erase(found);
}

// ---- the interface ----------------------------------------------------------------------

namespace {

// The movie of a movie object, with its record.
SnvResult RecordOf(void *object, ScorePlayer **player) {
    *player = nullptr;
    if (object == nullptr) return SNV_E_BAD_ARGUMENT;
    const SnvResult r = MovieOfObject(object, player);
    if (r != SNV_OK) return r;
    // A player can be found that has no record, and that counts as no open movie, so callers may
    // use the record without a check.
    return *player != nullptr && (*player)->record != nullptr ? SNV_OK : SNV_E_NO_MOVIE_OPEN;
}

SnvResult CopyList(void *, void *movie, void **list, int32_t *count) {
    if (list != nullptr) *list = nullptr;
    if (count != nullptr) *count = 0;
    if (list == nullptr) return SNV_E_BAD_ARGUMENT;
    ScorePlayer *player = nullptr;
    const SnvResult r = RecordOf(movie, &player);
    if (r != SNV_OK) return r;
    AnnexMovieGuard guard(player);
    KvlHandle copy = nullptr;
    // The codes of the inner call, the pending one included, go to the Annex unchanged.
    const uint32_t rc = CopyMovieRequiredAnnexList(player->record, &copy, count);
    *list = copy;
    return rc;
}

SnvResult GetValue(void *, void *list, int32_t n, int32_t selector, int32_t sub, void *buffer, uint32_t size) {
    if (list == nullptr || buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    // The inner call takes a signed size, so one of 3,000,000,000 is cut to 2,147,483,647 and does
    // not turn negative.
    const int32_t room = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    int32_t kind = 0;
    return GetRequiredListValue(static_cast<KvlHandle>(list), n, selector, sub, buffer, room, &kind);
}

SnvResult SetValue(void *, void *list, int32_t n, int32_t selector, int32_t sub, const void *value) {
    if (list == nullptr || value == nullptr) return SNV_E_BAD_ARGUMENT;
    return SetRequiredListValue(static_cast<KvlHandle>(list), n, selector, sub, value);
}

// On success the Annex's handle belongs to the movie, or is already freed in mode 0.
SnvResult ReplaceList(void *, void *movie, void *list, int32_t mode) {
    if (list == nullptr) return SNV_E_BAD_ARGUMENT;
    ScorePlayer *player = nullptr;
    const SnvResult r = RecordOf(movie, &player);
    if (r != SNV_OK) return r;
    AnnexMovieGuard guard(player);
    return ReplaceMovieRequiredAnnexList(player->record, static_cast<KvlHandle>(list), mode);
}

SnvResult AddEntry(void *, void *list, int32_t *n) {
    // The index is -1 until an entry has been added.
    if (n != nullptr) *n = -1;
    if (list == nullptr || n == nullptr) return SNV_E_BAD_ARGUMENT;
    return AddRequiredEntry(static_cast<KvlHandle>(list), n);
}

SnvResult RemoveEntry(void *, void *list, int32_t n) {
    if (list == nullptr) return SNV_E_BAD_ARGUMENT;
    return RemoveRequiredEntry(static_cast<KvlHandle>(list), n);
}

// The reader's place in the package, kept in the Annex's storage between
// calls (marked, so that storage the package was never opened in is
// refused); the stream is wrapped afresh for each call.
struct SavedReader {
    uint64_t mark;
    uint64_t end, next, chunk;
    uint32_t tag, chunkSize, headerRead;
};
static_assert(sizeof(SavedReader) <= SNV_PACKAGE_READER_BYTES, "the Annex's storage holds the reader");
constexpr uint64_t kReaderMark = 0x736e762d706b6752ull;

// A call with the RIFF tag starts a package and ignores what the storage holds. Calls with other
// tags continue from the saved place, so the RIFF call must come first.
SnvResult ReadPackageChunk(void *, SnvPackageReaderStorage *storage, void *stream, uint32_t tag, uint32_t *header,
                           uint32_t headerSize, void **handle) {
    if (handle != nullptr) *handle = nullptr;
    if (storage == nullptr || stream == nullptr || handle == nullptr) return SNV_E_BAD_ARGUMENT;
    SavedReader saved{};
    const bool opening = tag == kPackageTag('R', 'I', 'F', 'F');
    if (!opening) {
        std::memcpy(&saved, storage->bytes, sizeof saved);
        if (saved.mark != kReaderMark) return SNV_E_BAD_ARGUMENT;
    }
    KvlStream *view = AnnexStreamReadView(stream);
    if (view == nullptr) return SNV_E_OUT_OF_MEMORY;
    PackageReader reader;
    // Every read is bounded by what the stream holds now.
    PackageReaderOnStream(&reader, view);
    if (!opening) {
        // The stream may hold less than when the place was saved: a saved end of 5000 with 3000
        // bytes now becomes 3000.
        reader.end = saved.end < reader.size ? saved.end : reader.size;
        reader.next = saved.next;
        reader.chunk = saved.chunk;
        reader.tag = saved.tag;
        reader.chunkSize = saved.chunkSize;
        reader.headerRead = saved.headerRead != 0;
    }
    KvlHandle made = nullptr;
    const int32_t rc = ReadPackageChunkForAnnex(&reader, tag, header, headerSize, &made);
    KvlStreamClose(view);
    // The place is saved whatever the read answered, so the next call goes on from where this one
    // stopped.
    saved = SavedReader{
        kReaderMark, reader.end, reader.next, reader.chunk, reader.tag, reader.chunkSize, reader.headerRead ? 1u : 0u};
    std::memcpy(storage->bytes, &saved, sizeof saved);
    *handle = made;
    return static_cast<SnvResult>(rc);
}

} // namespace

// The entries are matched by position, so their order must stay that of the interface's
// declaration.
const SnvRequiredAnnexesMethods kRequiredAnnexesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, CopyList,         GetValue, SetValue,
    ReplaceList,          AddEntry,     RemoveEntry,   ReadPackageChunk,
};
