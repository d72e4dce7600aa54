// Movie-level chunk bodies: cast list, score order, file info, labels, tiles
// and frame durations, their dispatch, and the search for external cast files.
#include "chunkfile/movie_chunks.h"

#include <cstring>

#include "chunkfile/body_io.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "platform/download.h"
#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

// The host's cast-list callback (HostRecord word 40): told of every cast list
// read (with no specification) and asked for a cast file nothing else found.
typedef int32_t (*HostCastListProc)(MovieInstance *instance, FileSpec *spec);
// The host's locate callback (HostRecord word 89) takes a nine-word request.
typedef void (*HostLocateProc)(intptr_t *request);

// The minimum header each reader accepts for its body. Each covers the last header word used here:
// the cast list uses 16-bit words up to offset 10, so 12 bytes, and file info uses a 32-bit word
// at offset 16, so 20.
constexpr uint32_t kCastListHeaderSize = 12;
constexpr uint32_t kScoreOrderHeaderSize = 20;
constexpr uint32_t kFileInfoHeaderSize = 20;
constexpr uint32_t kTileEntrySize = 16;
// The old layout has no cast number: 4 skipped bytes, a 2-byte member and four 2-byte sides make
// 14, and the 2-byte cast number brings the newer entry to 16.
constexpr uint32_t kOldTileEntrySize = 14;
// A bit of the session's PS_OPEN_FLAGS word; when set, OpenCastFile does not ask for a cast file
// it failed to find.
constexpr SnvWord kOpenFlagNoCastDialog = 0x100;

HostPlayer *PlayerOf(EngineSession *session) { return session != nullptr ? SessionPlayer(session->session) : nullptr; }

// A list that could not be read from its body.
int32_t ListReadFailure(EngineSession *session) {
    // A failed list read yields only a null handle, so the cause is taken from MemoryFailed: out
    // of memory if it reports so, otherwise a damaged body.
    return FailWith(session, MemoryFailed() ? kErrOutOfMemory : kErrDamaged);
}

const uint8_t *ListBlock(KvlHandle list) { return static_cast<const uint8_t *>(KvlHandleData(list)); }

// Reads a header word in machine order at byte offset `at`. A list too short to hold the word
// reads as 0, so callers can test the value without checking the size first. The copy goes through
// memcpy, so `at` needs no alignment.
uint32_t HeaderWord32(KvlHandle list, size_t at) {
    uint32_t v = 0;
    if (KvlGetHandleSize(list) >= at + 4) std::memcpy(&v, ListBlock(list) + at, 4);
    return v;
}

// Writing past the end of a short list is silently dropped, so a caller that must know whether the
// word was stored has to check the header size beforehand, as WriteFileInfo does.
void SetHeaderWord32(KvlHandle list, size_t at, uint32_t v) {
    if (KvlGetHandleSize(list) >= at + 4) std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + at, &v, 4);
}

uint16_t HeaderWord16(KvlHandle list, size_t at) {
    uint16_t v = 0;
    if (KvlGetHandleSize(list) >= at + 2) std::memcpy(&v, ListBlock(list) + at, 2);
    return v;
}

void SetHeaderWord16(KvlHandle list, size_t at, uint16_t v) {
    if (KvlGetHandleSize(list) >= at + 2) std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + at, &v, 2);
}

// A list states its own header size in its first word. A block under four bytes gives 0 and so
// fails the minimum-size checks in the readers.
uint32_t ListHeaderSize(KvlHandle list) { return HeaderWord32(list, 0); }

// Item i of a list; null and 0 when it is absent.
const uint8_t *Item(KvlHandle list, int32_t i, size_t *length) {
    // Only the upper bound is tested, so callers must pass an index that is not negative.
    if (i >= IndexedListCount(list)) {
        *length = 0;
        return nullptr;
    }
    return IndexedListItemSpan(KvlHandleData(list), i, length);
}

KvlHandle NewTextHandle(const uint8_t *chars, size_t length) {
    // One byte more than the text, for the terminator that the strnlen calls on names stop at.
    // Empty text still gives a one-byte handle, so a null result means only that memory ran out.
    KvlHandle h = HandleNew(length + 1, false);
    if (h == nullptr) return nullptr;
    auto *p = static_cast<uint8_t *>(KvlHandleData(h));
    if (length != 0) std::memcpy(p, chars, length);
    p[length] = 0;
    return h;
}

// Writes `list` to the stream (or sizes it), then disposes it.
int32_t FinishListWrite(KvlHandle list, int32_t wordWidth, KvlStream *stream, uint32_t *outLength) {
    // Takes over `list`: it is disposed whether or not the write worked, so the caller must not
    // touch it again. With a null stream only the length is worked out; a length of 0 counts as
    // failure.
    uint32_t n = IndexedListWrite(list, stream, wordWidth);
    KvlDisposeHandle(list);
    if (outLength) *outLength = n;
    return n != 0 && (stream == nullptr || KvlStreamError(stream) == 0) ? 1 : 0;
}

// ---- cast list --------------------------------------------------------------------------

const FileSpec *SpecOf(KvlHandle h) {
    // The size is checked before the cast, so a handle too small to hold a whole FileSpec gives
    // null instead of a pointer to partial data.
    return KvlGetHandleSize(h) >= sizeof(FileSpec) ? static_cast<const FileSpec *>(KvlHandleData(h)) : nullptr;
}

FileSpec *MutableSpecOf(KvlHandle h) {
    return KvlGetHandleSize(h) >= sizeof(FileSpec) ? static_cast<FileSpec *>(KvlHandleData(h)) : nullptr;
}

// One cast of a stored cast list into a library and an entry. 0 on failure
// (with the session error recorded), everything made for it freed again.
int32_t ReadOneCast(MovieChunkContext *ctx, MovieCastTable *table, KvlHandle list, int32_t i, int32_t k) {
    // Each cast takes k consecutive items: name, stored path, preload mode, then member range with
    // owner id. A smaller k means the later ones are absent and defaults apply. A library is found
    // or registered first and the table entry appended last, so each failure has to undo what came
    // before it.
    EngineSession *session = ctx->session;
    MovieCastEntry entry{};
    CastLib desc{};
    desc.movie = ctx->movie;
    desc.session = session;
    desc.lookupNumber = -1;
    desc.lookupIndex = -1;
    // Item 0 is not used by any cast, hence the + 1. With k = 4, cast i = 2 starts at item 9 and
    // owns items 9 to 12.
    const int32_t first = k * i + 1;

    size_t n = 0;
    const uint8_t *item = Item(list, first, &n);
    const uint8_t *chars = nullptr;
    size_t length = 0;
    CountedTextSpan(item, n, &chars, &length);
    entry.name = NewTextHandle(chars, length);
    if (entry.name == nullptr) return FailWith(session, kErrOutOfMemory);

    item = k >= 2 ? Item(list, first + 1, &n) : nullptr;
    // Without a path item the length left over from the name must be cleared, or the null item
    // would be paired with the name's size.
    if (k < 2) n = 0;
    CountedTextSpan(item, n, &chars, &length);
    // A path that is not empty is the sole mark of an external cast; the list holds no separate
    // flag for it.
    bool external = length != 0;
    if (external) {
        desc.fileSpec = HandleNew(sizeof(FileSpec), true);
        if (desc.fileSpec == nullptr) {
            KvlDisposeHandle(entry.name);
            return FailWith(session, kErrOutOfMemory);
        }
        FileSpec *spec = MutableSpecOf(desc.fileSpec);
        if (SpecFromStoredPath(spec, chars, length, GetConfigField56(ctx->config))) {
            // The host is offered the file before any search. It gets a copy of the request and
            // the spec to work on; if it accepts, its word is kept and the spec is put back to
            // what was asked for.
            auto hook = HostProc<HostMovieFileHookProc>(PlayerOf(session), HR_MOVIE_FILE_HOOK);
            FileSpec asked = *spec;
            intptr_t word = 0;
            if (hook != nullptr && hook(&asked, spec, &word, 1, 0) != 0) {
                // The host took care of the file; the library is known by the name it was asked for.
                desc.hostFileWord = word;
                *spec = asked;
            } else {
                // The result is not tested: a cast whose file was not found is still registered
                // and keeps its entry in the table.
                OpenCastFile(ctx, 1, spec);
            }
            // A path a movie carries is only followed where the session lets it.
            if (!MoviePathAllowed(ctx, spec)) {
                // The location is blanked but the cast is not dropped. Entries are numbered by
                // position, so leaving one out would shift the number of every later cast.
                std::memset(spec, 0, sizeof *spec);
                spec->kind = SNV_LOCATION_LOCAL;
            }
        }
        desc.ownerId = kCastOwnerExternal;
    } else {
        // An internal cast starts from a copy of the movie's own configuration, since it has no
        // file of its own to take one from.
        desc.internal = 1;
        if (ctx->config != nullptr) desc.config = *ctx->config;
    }
    // The member range comes from the cast's own item only.
    desc.config.firstMember = 0;
    // This clears the range copied from the movie's configuration. It stays 0 to 0 when the list
    // has fewer than four items per cast.
    desc.config.lastMember = 0;

    if (k >= 3) {
        item = Item(list, first + 2, &n);
        uint16_t mode = 0;
        if (n >= 2) ReadBE16(item, n, 0, &mode);
        entry.preloadMode = mode;
    }
    if (k >= 4) {
        // Eight bytes: first member at 0, last member at 2, owner id at 4. A shorter item leaves
        // all three at 0.
        item = Item(list, first + 3, &n);
        uint16_t lo = 0, hi = 0;
        uint32_t owner = 0;
        if (n >= 8) {
            ReadBE16(item, n, 0, &lo);
            ReadBE16(item, n, 2, &hi);
            ReadBE32(item, n, 4, &owner);
        }
        // A first member below 1, read as signed, becomes the empty range 1 to 0. Both a missing
        // item (0) and a stored 0x8000 (-32768) end up there.
        if (static_cast<int16_t>(lo) < 1) {
            lo = 1;
            hi = 0;
        }
        desc.config.firstMember = lo;
        desc.config.lastMember = hi;
        // The stored owner id counts for internal casts only; an external one keeps
        // kCastOwnerExternal, set above.
        if (!external) {
            desc.ownerId = static_cast<int32_t>(owner);
            desc.config.pathStyle = ctx->config != nullptr ? ctx->config->pathStyle : 0;
        }
    }

    int32_t number = 0;
    const FileSpec *spec = external ? SpecOf(desc.fileSpec) : nullptr;
    // A file already open as a library is shared instead of registered twice. The spec made here
    // is then surplus and is freed, and the entry takes the number of the open library.
    CastLib *open = spec != nullptr && KvlFileSpecValid(spec) ? UseCastLibOfFile(session, spec) : nullptr;
    if (open != nullptr) {
        KvlDisposeHandle(desc.fileSpec);
        desc.fileSpec = nullptr;
        number = open->number;
    } else {
        number = RegisterCastLib(session, &desc);
        if (number == 0) {
            // If registration fails, the contents of `desc`, including its file spec, are still
            // this function's to free. After success they are left alone.
            FreeCastLibContents(&desc);
            KvlDisposeHandle(entry.name);
            return FailWith(session, kErrOutOfMemory);
        }
    }
    entry.castLib = static_cast<uint16_t>(number);
    entry.ownerId = static_cast<uint32_t>(external ? int32_t{kCastOwnerExternal} : desc.ownerId);
    entry.movie = ctx->movie;
    // Once appended, the name handle and the library use belong to the table, and
    // MovieCastTableFree gives both back. If the append fails, they are given back here.
    if (AppendMovieCastEntry(table, &entry) == 0) {
        DropCastLibUse(session, number);
        KvlDisposeHandle(entry.name);
        return FailWith(session, kErrOutOfMemory);
    }
    return 1;
}

void ConvertHandleText(KvlHandle h, const CharMap *map, int32_t fromMac) {
    size_t size = KvlGetHandleSize(h);
    if (size == 0) return;
    char *p = static_cast<char *>(KvlHandleData(h));
    // Only the text before the terminator is converted, in place; bytes after it in the handle are
    // left as they were.
    size_t n = strnlen(p, size);
    if (fromMac) ConvertTextFromMac(map, p, n);
    else ConvertTextToMac(map, p, n);
}

// ---- labels ----------------------------------------------------------------------------

int32_t LabelEntries(const FrameLabelList *labels, size_t *needed) {
    *needed = (static_cast<size_t>(labels->count) + 1) * 4;
    // There are count + 1 entries of 4 bytes, the extra one giving the offset where the last
    // label's text ends. Two labels therefore need 12 bytes. A negative count is refused whatever
    // size was computed from it.
    return labels->count >= 0 && KvlGetHandleSize(labels->entries) >= *needed ? 1 : 0;
}

} // namespace

// ---- movie cast table --------------------------------------------------------------------

int32_t MovieCastTableNew(MovieCastTable *table) {
    if (table == nullptr) return 0;
    // Calling this on a table that already has a list does nothing and succeeds, which lets
    // AppendMovieCastEntry and ReadCastList call it without asking first.
    if (table->entries != nullptr) return 1;
    table->entries = KvlListNew(sizeof(MovieCastEntry));
    if (table->entries == nullptr) return 0;
    // Slot 0 is filled with an empty entry so that casts are numbered from 1 and 0 can mean "no
    // cast" or failure.
    MovieCastEntry placeholder{};
    if (!KvlListAppend(table->entries, &placeholder)) {
        // A list without its placeholder would number the first cast 0, so it is thrown away and
        // the table is left as if never made.
        KvlListDispose(table->entries);
        table->entries = nullptr;
        return 0;
    }
    table->count = 0;
    return 1;
}

void MovieCastTableFree(MovieCastTable *table, EngineSession *session) {
    if (table == nullptr) return;
    // Starts at 1 because the placeholder holds neither a library nor a name. Each entry gives
    // back its one library use and its name before the list itself goes.
    for (int32_t i = 1; i < KvlListCount(table->entries); ++i) {
        auto *e = static_cast<MovieCastEntry *>(KvlListItemAddress(table->entries, i));
        if (e->castLib != 0) DropCastLibUse(session, e->castLib);
        KvlDisposeHandle(e->name);
    }
    KvlListDispose(table->entries);
    table->entries = nullptr;
    table->count = 0;
}

MovieCastEntry *GetMovieCastEntry(MovieCastTable *table, int32_t index) {
    // Index 0 is refused because it is the placeholder. The upper bound is the list's count, which
    // includes that slot, so a table with 3 casts has a count of 4 and accepts 1 to 3.
    if (table == nullptr || index < 1 || index >= KvlListCount(table->entries)) return nullptr;
    return static_cast<MovieCastEntry *>(KvlListItemAddress(table->entries, index));
}

int32_t AppendMovieCastEntry(MovieCastTable *table, MovieCastEntry *entry) {
    if (table == nullptr || entry == nullptr || !MovieCastTableNew(table)) return 0;
    // The list count includes the placeholder, so it is already the new cast's number: an empty
    // table has count 1 and its first cast becomes 1. The limit of 0x7FFF keeps the number within
    // the signed 16-bit `count`.
    int32_t index = KvlListCount(table->entries);
    if (index > 0x7FFF) return 0;
    entry->index = static_cast<uint16_t>(index);
    if (!KvlListAppend(table->entries, entry)) return 0;
    table->count = static_cast<int16_t>(index);
    return index;
}

// Adds the casts of a stored list to the table; casts already there stay. The header's 16-bit
// words at 6 and 8 give the number of casts and the items per cast, which ReadOneCast uses to find
// its items.
int32_t ReadCastList(MovieChunkContext *ctx, MovieCastTable *table, KvlStream *stream, uint32_t length) {
    EngineSession *session = ctx->session;
    KvlHandle list = IndexedListRead(stream, length, kIndexedListWordWidth16);
    if (list == nullptr) return ListReadFailure(session);
    if (ListHeaderSize(list) < kCastListHeaderSize) {
        KvlDisposeHandle(list);
        return FailWith(session, kErrDamaged);
    }
    int32_t casts = HeaderWord16(list, 6);
    int32_t k = HeaderWord16(list, 8);
    // Every cast has its name item; a count the items cannot back is damage.
    int32_t items = IndexedListCount(list);
    // Only the name of the last cast has to exist, as other missing items read as empty. For 3
    // casts of 4 items that name is item 9, so the list needs at least 10 items, counting item 0.
    if (casts > 0x7FFF || (casts > 0 && (k < 1 || static_cast<int64_t>(k) * (casts - 1) + 1 >= items))) {
        KvlDisposeHandle(list);
        return FailWith(session, kErrDamaged);
    }
    if (!MovieCastTableNew(table)) {
        KvlDisposeHandle(list);
        return FailWith(session, kErrOutOfMemory);
    }
    int32_t ok = 1;
    for (int32_t i = 0; i < casts && ok; ++i) ok = ReadOneCast(ctx, table, list, i, k);
    KvlDisposeHandle(list);
    // Casts read before the failing one remain in the table until the caller frees it.
    if (!ok) return 0;
    auto callback = HostProc<HostCastListProc>(PlayerOf(session), HR_CAST_LIST);
    // The host is told once the entire list is in the table, never after a failed read; the null
    // spec marks this as a notice, not a request for a file.
    if (callback != nullptr) callback(ctx->instance, nullptr);
    return KvlStreamError(stream) == 0 ? 1 : 0;
}

// Builds the whole list in memory, then hands it to FinishListWrite for writing or, with a null
// stream, for sizing. The layout must match what ReadOneCast expects.
int32_t WriteCastList(MovieChunkContext *ctx, MovieCastTable *table, KvlStream *stream, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    KvlHandle list = IndexedListNew(kCastListHeaderSize);
    if (list == nullptr) return 0;
    SetHeaderWord16(list, 4, 0);
    // The count comes from the table, not from the casts written below, so an entry skipped for
    // want of a library still has its place counted.
    SetHeaderWord16(list, 6, static_cast<uint16_t>(table != nullptr ? table->count : 0));
    SetHeaderWord16(list, 8, kCastListItemsPerCast);
    SetHeaderWord16(list, 10, 0);
    const CharMap *map = ctx != nullptr ? ctx->charMap : nullptr;
    int32_t entries = table != nullptr ? KvlListCount(table->entries) : 0;
    uint8_t buffer[2 + sizeof(FileSpec::path) + 1];
    for (int32_t j = 1; j < entries; ++j) {
        MovieCastEntry *e = GetMovieCastEntry(table, j);
        CastLib *cast = CastLibAt(ctx != nullptr ? ctx->session : nullptr, e->castLib);
        if (cast == nullptr) continue;
        // The item before the cast's first, matching the reader's k * i + 1 with i = j - 1. It
        // follows from j, not from a running position, so a skipped cast does not move the ones
        // after it.
        const int16_t base = static_cast<int16_t>(kCastListItemsPerCast * (j - 1));

        size_t size = KvlGetHandleSize(e->name);
        const char *name = static_cast<const char *>(KvlHandleData(e->name));
        size_t nameLength = name != nullptr ? strnlen(name, size) : 0;
        // A longer name is cut so that the text leaves three spare bytes in the buffer for what
        // surrounds it.
        if (nameLength > sizeof buffer - 3) nameLength = sizeof buffer - 3;
        size_t n = PutCountedText(buffer, name, nameLength, true);
        // The conversion works on the buffer, starting after the length byte, so the name held in
        // the table keeps its own character set.
        ConvertTextToMac(map, reinterpret_cast<char *>(buffer) + 1, nameLength);
        int32_t ok = IndexedListSetItem(&list, base + 1, buffer, static_cast<int32_t>(n));

        const FileSpec *spec = cast->internal ? nullptr : SpecOf(cast->fileSpec);
        char path[kMaxStoredPath + 1] = {};
        size_t pathLength = spec != nullptr ? KvlFileSpecPath(spec, path, sizeof path, kMaxStoredPath) : 0;
        n = PutCountedText(buffer, path, pathLength, false);
        ConvertTextToMac(map, reinterpret_cast<char *>(buffer) + 1, pathLength);
        // An internal cast has no path and gets an item of length 0, which is what makes
        // ReadOneCast take it as internal again.
        if (ok) ok = IndexedListSetItem(&list, base + 2, buffer, pathLength != 0 ? static_cast<int32_t>(n) : 0);

        WriteBE16(buffer, sizeof buffer, 0, static_cast<uint16_t>(e->preloadMode));
        if (ok) ok = IndexedListSetItem(&list, base + 3, buffer, 2);
        WriteBE16(buffer, sizeof buffer, 0, cast->config.firstMember);
        WriteBE16(buffer, sizeof buffer, 2, cast->config.lastMember);
        // The same eight bytes the reader takes apart: range at 0 and 2, owner at 4. External
        // casts store the fixed external id, not the owner id of their open library.
        WriteBE32(buffer, sizeof buffer, 4, static_cast<uint32_t>(cast->internal ? cast->ownerId : kCastOwnerExternal));
        if (ok) ok = IndexedListSetItem(&list, base + 4, buffer, 8);
        if (!ok) {
            KvlDisposeHandle(list);
            return 0;
        }
    }
    return FinishListWrite(list, kIndexedListWordWidth16, stream, outLength);
}

// Converts cast names and the paths of external casts in place; nonzero `direction` means from
// Mac. Nothing records which set the text is in, so a second call in the same direction would
// convert it twice.
int32_t ConvertCastNamesCharset(EngineSession *session, MovieCastTable *table, const CharMap *map, int32_t direction) {
    if (table == nullptr) return 0;
    for (int32_t j = 1; j < KvlListCount(table->entries); ++j) {
        MovieCastEntry *e = GetMovieCastEntry(table, j);
        ConvertHandleText(e->name, map, direction);
        CastLib *cast = CastLibAt(session, e->castLib);
        FileSpec *spec = cast != nullptr && !cast->internal ? MutableSpecOf(cast->fileSpec) : nullptr;
        if (spec == nullptr) continue;
        size_t n = strnlen(spec->path, sizeof spec->path);
        if (direction) ConvertTextFromMac(map, spec->path, n);
        else ConvertTextToMac(map, spec->path, n);
    }
    return 1;
}

// ---- locating cast files ------------------------------------------------------------------

int32_t MoviePathAllowed(MovieChunkContext *ctx, const FileSpec *target) {
    PlaybackSession *ps = ctx != nullptr && ctx->session != nullptr ? ctx->session->session : nullptr;
    // Outside a safe player every path is allowed, and no check is consulted.
    if (ps == nullptr || ps->word[PS_SAFE_PLAYER] == 0) return 1;
    PlayerHooks *hooks = ctx->session->hooks;
    // The check installed in the session's hooks comes first; the global callback is asked only
    // when there is none.
    int32_t (*check)(const FileSpec *, const FileSpec *) = hooks != nullptr ? hooks->securityCheck : nullptr;
    if (check == nullptr) check = KvlGetSecurityCallback();
    // A safe player with no check to ask lets no movie path through.
    if (check == nullptr || ctx->movieSpec == nullptr || target == nullptr) return 0;
    return check(ctx->movieSpec, target) != 0 ? 1 : 0;
}

int32_t FindCastFile(MovieChunkContext *ctx, FileSpec *spec) {
    // Changes the spec only for a movie from a compressed container, and does not look whether the
    // renamed file exists. The caller must keep the old spec and fall back to it, as OpenCastFile
    // does.
    if (ctx == nullptr || spec == nullptr || !ctx->fromCompressed || !KvlFileSpecValid(spec)) return 0;
    const char *name = KvlFileSpecName(spec);
    size_t n = std::strlen(name);
    // Guards the pointer arithmetic below, which steps back four characters from the end of the
    // name.
    if (n < 4) return 0;
    const char *ending = name + n - 4;
    if (KvlCompareNoCaseC(ending, ".cst") != 0 && KvlCompareNoCaseC(ending, ".cct") != 0 &&
        KvlCompareNoCaseC(ending, ".cxt") != 0)
        return 0;
    // A movie from a compressed container uses the compressed form of its casts.
    char renamed[sizeof spec->path];
    // The new ending is as long as the old, so the name cannot grow: "Shared.cst" has 10
    // characters, 6 are kept, and ".cct" with its terminator fills the next 5 bytes.
    std::memcpy(renamed, name, n - 4);
    std::memcpy(renamed + n - 4, ".cct", 5);
    // The path is rebuilt in a copy, so a failure halfway leaves the caller's spec unchanged.
    FileSpec folder = *spec;
    if (!KvlFileSpecFolderOf(&folder) || !KvlFileSpecAppendName(&folder, renamed)) return 0;
    *spec = folder;
    return 1;
}

// Splits item 3 of the file info into folder strings, at most `room` of them, and returns how many
// there are. It works on its own handle to the item and disposes it before returning.
int32_t MovieSearchPathList(MovieRecord *movie, char (*folders)[262], int32_t room) {
    constexpr int32_t kSearchPathItem = 3;
    constexpr size_t kSearchPathMax = 261;
    if (movie == nullptr || folders == nullptr || room <= 0 || movie->fileInfo.list == nullptr) return 0;
    KvlHandle item = IndexedListItemToHandle(movie->fileInfo.list, kSearchPathItem, false);
    if (item == nullptr) return 0;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(item));
    size_t size = KvlGetHandleSize(item);
    // A counted text: the length byte, then the characters.
    size_t n = size > 0 ? p[0] : 0;
    // The length byte is not trusted beyond the bytes that are there: a 5-byte item claiming 200
    // characters gives 4.
    if (size == 0 || n > size - 1) n = size > 0 ? size - 1 : 0;
    if (n > kSearchPathMax) n = kSearchPathMax;
    int32_t count = 0;
    size_t at = 1;
    // Positions count from the length byte at 0, so the text runs from 1 up to but not including 1
    // + n.
    const size_t end = 1 + n;
    while (at < end && count < room) {
        size_t stop = at;
        while (stop < end && p[stop] != '\r' && p[stop] != '\n') ++stop;
        // Empty pieces are skipped, which also handles CR LF pairs. For "art", CR, LF, "snd" the
        // first stop is at 4, the next piece at 5 is empty, and "snd" starts at 6, giving two
        // folders.
        if (stop > at) {
            std::memcpy(folders[count], p + at, stop - at);
            folders[count][stop - at] = 0;
            ++count;
        }
        at = stop + 1;
    }
    KvlDisposeHandle(item);
    return count;
}

// Returns 1 with `spec` naming the file to use, or 0 with `spec` unchanged. An existing file or a
// network address is accepted at once. Otherwise a host locate callback, when installed, replaces
// the built-in search completely; without one, the base folder and then the movie's folders are
// tried.
int32_t LocateLinkedFile(MovieChunkContext *ctx, CastLib *cast, FileSpec *spec, int32_t kind, int32_t ask,
                         int32_t alert, int32_t search) {
    if (spec == nullptr || !KvlFileSpecValid(spec)) return 0;
    if (KvlFileExists(spec)) return 1;
    // An address on the network is not looked for on the disk: its stream
    // tells whether it is there.
    if (spec->kind == SNV_LOCATION_NETWORK && KvlPathIsNetAddress(spec->path)) return 1;
    EngineSession *session = ctx != nullptr ? ctx->session : nullptr;
    PlaybackSession *ps = session != nullptr ? session->session : nullptr;
    bool safe = ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0;

    // The base: the cast's own file when it has one, else the movie's.
    FileSpec base{};
    const FileSpec *castSpec = cast != nullptr && !cast->internal ? SpecOf(cast->fileSpec) : nullptr;
    if (castSpec != nullptr && KvlFileSpecValid(castSpec)) base = *castSpec;
    else if (ctx != nullptr && ctx->movieSpec != nullptr) base = *ctx->movieSpec;
    // KvlFileSpecFolderOf turns the base from a file into its folder in place; `haveBase` is false
    // if there was no valid file to start from.
    bool haveBase = KvlFileSpecValid(&base) && KvlFileSpecFolderOf(&base);

    // The movie's search folders, as file specs of the file's name in each.
    constexpr int32_t kMaxSearchFolders = 16;
    char folders[kMaxSearchFolders][262];
    const int32_t folderCount =
        search && ctx != nullptr ? MovieSearchPathList(ctx->movie, folders, kMaxSearchFolders) : 0;
    FileSpec searchList{};
    // The request has one slot for a search location, so only the first folder is passed to the
    // host; the built-in search goes through all of them.
    if (folderCount > 0) KvlFileSpecSet(&searchList, SNV_LOCATION_LOCAL, folders[0]);

    int32_t found = 0;
    auto locate = HostProc<HostLocateProc>(PlayerOf(session), HR_LOCATE_FILE);
    // A safe player never has the host ask the user, whatever the caller requested.
    bool asking = ask != 0 && !safe;
    if (locate != nullptr) {
        // The host answers in a copy, so an unsuccessful call cannot leave a half-changed path in
        // the caller's spec.
        FileSpec out = *spec;
        char prompt[300] = {};
        if (asking) {
            char pattern[64];
            KvlLoadString(5403, pattern, sizeof pattern);
            KvlFormat(prompt, sizeof prompt, pattern, {spec->path});
        }
        // Word 3 points to the answer and word 7 is the reply flag, zero until the host sets it.
        // Several words point to locals of this function, so they are good only during the call.
        intptr_t request[9] = {
            reinterpret_cast<intptr_t>(haveBase ? &base : nullptr),
            reinterpret_cast<intptr_t>(spec),
            reinterpret_cast<intptr_t>(folderCount > 0 ? &searchList : nullptr),
            reinterpret_cast<intptr_t>(&out),
            reinterpret_cast<intptr_t>(ctx != nullptr ? ctx->engineMovie : nullptr),
            asking ? 1 : 0,
            reinterpret_cast<intptr_t>(asking ? prompt : nullptr),
            0,
            reinterpret_cast<intptr_t>(ctx != nullptr ? ctx->instance : nullptr),
        };
        locate(request);
        // The flag alone is not enough: an answer that is not a valid spec counts as not found.
        found = request[7] != 0 && KvlFileSpecValid(&out) ? 1 : 0;
        if (found) *spec = out;
    } else if (search) {
        // The file by its name in the base folder, then in each search folder.
        FileSpec there = base;
        // Only the file name is carried over, not the stored folder, so a movie moved together
        // with its casts still finds them beside it.
        if (haveBase && KvlFileSpecAppendName(&there, KvlFileSpecName(spec)) && KvlFileExists(&there)) {
            *spec = there;
            found = 1;
        }
        for (int32_t i = 0; !found && i < folderCount; ++i) {
            there = FileSpec{};
            KvlFileSpecSet(&there, SNV_LOCATION_LOCAL, folders[i]);
            if (!KvlFileSpecAppendName(&there, KvlFileSpecName(spec))) continue;
            // A folder the movie names is searched in a safe player only where the check permits.
            if (safe && !MoviePathAllowed(ctx, &there)) continue;
            // The disk is touched only after the check above, so a folder that was refused is not
            // even probed.
            if (KvlFileExists(&there)) {
                *spec = there;
                found = 1;
            }
        }
    }
    (void)kind; // the file kind only filters a file dialog, and there is none here
    if (!found && alert) {
        char pattern[64], text[300], title[256];
        KvlLoadString(5404, pattern, sizeof pattern);
        // The built-in text stands in when the string is empty or cannot be formatted, so the
        // alert has a message either way.
        if (pattern[0] == 0 || KvlFormat(text, sizeof text, pattern, {spec->path}) == 0)
            KvlCopyText(text, sizeof text, "File not found!");
        KvlLoadString(1402, title, sizeof title);
        KvlAlert(title, text);
    }
    return found;
}

// Tries twice: first under the compressed name from FindCastFile, without asking, then under the
// original name, where asking is allowed. The host's cast-list callback is the last resort. A
// movie not from a compressed container has the same name in both rounds.
int32_t OpenCastFile(MovieChunkContext *ctx, int32_t prompt, FileSpec *spec) {
    if (spec == nullptr) return 0;
    FileSpec kept = *spec;
    FindCastFile(ctx, spec);
    if (LocateLinkedFile(ctx, nullptr, spec, kCastFileKind, 0, 0, 1)) return 1;
    *spec = kept;
    EngineSession *session = ctx != nullptr ? ctx->session : nullptr;
    PlaybackSession *ps = session != nullptr ? session->session : nullptr;
    auto callback = HostProc<HostCastListProc>(PlayerOf(session), HR_CAST_LIST);
    bool noDialog = ps != nullptr && (ps->word[PS_OPEN_FLAGS] & kOpenFlagNoCastDialog) != 0;
    // With a cast-list callback installed no question is asked here, because that callback gets
    // its own turn below.
    int32_t ask = prompt && callback == nullptr && !noDialog ? 1 : 0;
    if (LocateLinkedFile(ctx, nullptr, spec, kCastFileKind, ask, 0, 1)) return 1;
    if (callback == nullptr) return 0;
    return callback(ctx->instance, spec) != 0 ? 1 : 0;
}

// ---- score order --------------------------------------------------------------------------

void ScoreOrderFree(ScoreOrderList *order) {
    if (order == nullptr) return;
    KvlListDispose(order->items);
    order->items = nullptr;
}

// Replaces the list in `order`. The number of entries follows from the body length, not from the
// counts in the header, which are not read.
int32_t ReadScoreOrder(EngineSession *session, ScoreOrderList *order, int32_t releaseLevel, KvlStream *stream,
                       uint32_t length) {
    ScoreOrderFree(order);
    KvlHandle body = nullptr;
    int32_t r = ReadBody(stream, length, &body);
    // Codes below -100 are passed on as they are; other failures of the body read are reported as
    // a disk read error.
    if (r != 0) return FailWith(session, r < -100 ? r : kErrDiskRead);
    if (length < kScoreOrderHeaderSize) {
        KvlDisposeHandle(body);
        return FailWith(session, kErrDamaged);
    }
    order->items = KvlListNew(sizeof(ScoreOrderEntry));
    if (order->items == nullptr) {
        KvlDisposeHandle(body);
        return FailWith(session, kErrOutOfMemory);
    }
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(body));
    const bool old = releaseLevel < kReleaseLevelNewLayouts;
    const uint32_t size = old ? 2 : 4;
    // Stops when a whole entry no longer fits. A 26-byte body leaves 6 bytes after the header:
    // three old entries, or one newer entry with 2 bytes ignored.
    for (uint32_t at = kScoreOrderHeaderSize; at + size <= length; at += size) {
        // Old entries hold just a member number, so the cast defaults to 1.
        ScoreOrderEntry e{1, 0};
        uint16_t v = 0;
        if (old) {
            ReadBE16(p, length, at, &v);
        } else {
            ReadBE16(p, length, at, &e.castIndex);
            ReadBE16(p, length, at + 2, &v);
        }
        e.member = v;
        // Member numbers of zero, or negative when read as signed, are skipped, so the list can be
        // shorter than the stored one.
        if (static_cast<int16_t>(v) <= 0) continue;
        if (!KvlListAppend(order->items, &e)) {
            KvlDisposeHandle(body);
            return FailWith(session, kErrOutOfMemory);
        }
    }
    KvlDisposeHandle(body);
    return 1;
}

// The length is set before the stream is looked at, so a null stream serves as a sizing pass. The
// old layout drops the cast number, and such an entry reads back as cast 1.
int32_t WriteScoreOrder(const ScoreOrderList *order, int32_t releaseLevel, KvlStream *stream, uint32_t *outLength) {
    const bool old = releaseLevel < kReleaseLevelNewLayouts;
    const uint32_t size = old ? 2 : 4;
    uint32_t n = order != nullptr ? static_cast<uint32_t>(KvlListCount(order->items)) : 0;
    if (outLength) *outLength = kScoreOrderHeaderSize + n * size;
    if (stream == nullptr) return 1;
    // The header adds up to its stated 20 bytes: four 32-bit words and two 16-bit words, the last
    // being the entry size.
    KvlStreamWriteU32(stream, 0);
    KvlStreamWriteU32(stream, 0);
    KvlStreamWriteU32(stream, n);
    KvlStreamWriteU32(stream, n);
    KvlStreamWriteU16(stream, kScoreOrderHeaderSize);
    KvlStreamWriteU16(stream, static_cast<uint16_t>(size));
    for (uint32_t i = 0; i < n; ++i) {
        ScoreOrderEntry e{};
        KvlListGet(order->items, static_cast<int32_t>(i), &e);
        if (!old) KvlStreamWriteU16(stream, e.castIndex);
        KvlStreamWriteU16(stream, e.member);
    }
    return KvlStreamError(stream) == 0 ? 1 : 0;
}

// ---- file info ------------------------------------------------------------------------------

int32_t NewFileInfo(FileInfo *info) {
    if (info == nullptr) return 0;
    // The new list is made before the old one is disposed, so running out of memory leaves the
    // existing file info intact.
    KvlHandle list = IndexedListNew(kFileInfoHeaderSize);
    if (list == nullptr) return 0;
    KvlDisposeHandle(info->list);
    info->list = list;
    return 1;
}

void FileInfoFree(FileInfo *info) {
    if (info == nullptr) return;
    KvlDisposeHandle(info->list);
    info->list = nullptr;
}

// Replaces the list and copies its flag bits into the record. The item text stays in the stored
// character set; turning it into the local one is a separate call to ConvertFileInfoCharset.
int32_t ReadFileInfo(EngineSession *session, FileInfo *info, KvlStream *stream, uint32_t length) {
    FileInfoFree(info);
    KvlHandle list = IndexedListRead(stream, length, 0);
    if (list == nullptr) return ListReadFailure(session);
    if (ListHeaderSize(list) < kFileInfoHeaderSize) {
        KvlDisposeHandle(list);
        return FailWith(session, kErrDamaged);
    }
    info->list = list;
    uint32_t bits = HeaderWord32(list, 16);
    // These three options are only switched on here: a clear bit leaves the record's value as it
    // was. The edit shortcuts flag below is set from its bit either way.
    if (bits & 0x40) info->optionA = 1;
    if (bits & 0x100) info->optionB = 1;
    if (bits & 0x4000) info->optionC = 1;
    info->editShortcutsEnabled = (bits & 0x8000) ? 1 : 0;
    // Bit 0x1000 says that item 6 carries a value; without it, the value and its flag in the
    // record are not touched.
    if (bits & 0x1000) {
        size_t n = 0;
        const uint8_t *item = Item(list, 6, &n);
        uint16_t v = 0;
        ReadBE16(item, n, 0, &v);
        info->valueFlagE = 1;
        info->valueE = v;
    }
    return 1;
}

int32_t ConvertFileInfoCharset(FileInfo *info, const CharMap *map, int32_t direction) {
    if (info == nullptr || info->list == nullptr) return 0;
    // The text items of the list, converted in place. Item 3 is the folder list that
    // MovieSearchPathList splits up.
    for (int32_t item : {1, 2, 3, 7, 8}) ConvertListItemText(map, info->list, item, direction, 1);
    return 1;
}

// Expects the item text in the local character set, converts it to Mac for the write and back
// again afterwards. The flag word in the list is updated even when only sizing.
int32_t WriteFileInfo(FileInfo *info, const CharMap *map, KvlStream *stream, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (info == nullptr || info->list == nullptr) return 0;
    if (ListHeaderSize(info->list) < kFileInfoHeaderSize) return 0;
    // The flags are written as the record holds them now: one cleared since
    // the list was read must not keep its old bit.
    uint32_t bits = HeaderWord32(info->list, 16) & ~uint32_t{0x40 | 0x100 | 0x4000 | 0x8000};
    // Bits outside the mask above pass through as read, among them 0x1000, which must stay with
    // item 6.
    if (info->optionA) bits |= 0x40;
    if (info->optionB) bits |= 0x100;
    if (info->optionC) bits |= 0x4000;
    if (info->editShortcutsEnabled) bits |= 0x8000;
    SetHeaderWord32(info->list, 16, bits);
    // Only a sizing pass leaves the items alone.
    if (stream != nullptr) ConvertFileInfoCharset(info, map, 0);
    uint32_t n = IndexedListWrite(info->list, stream, 0);
    // The text is turned back before the result is looked at, so a failed write does not leave the
    // list in the Mac set.
    if (stream != nullptr) ConvertFileInfoCharset(info, map, 1);
    if (outLength) *outLength = n;
    return n != 0 && (stream == nullptr || KvlStreamError(stream) == 0) ? 1 : 0;
}

// ---- labels ------------------------------------------------------------------------------------

int32_t LabelsNew(FrameLabelList *labels) {
    if (labels == nullptr) return 0;
    // Even an empty label list has one entry, the zeroed end entry for count 0. Both handles are
    // made before the old ones are freed, so a failure keeps the old labels.
    KvlHandle entries = HandleNew(4, true);
    KvlHandle text = entries != nullptr ? HandleNew(0, false) : nullptr;
    if (text == nullptr) {
        KvlDisposeHandle(entries);
        return 0;
    }
    LabelsFree(labels);
    labels->entries = entries;
    labels->text = text;
    labels->count = 0;
    return 1;
}

void LabelsFree(FrameLabelList *labels) {
    if (labels == nullptr) return;
    KvlDisposeHandle(labels->entries);
    KvlDisposeHandle(labels->text);
    labels->entries = nullptr;
    labels->text = nullptr;
    labels->count = 0;
}

// The body is a 16-bit count, count + 1 pairs of 16-bit words whose second word is a text offset,
// and then the text of all labels. An empty body or a count of 0 succeeds and leaves the handles
// null, which WriteLabels accepts as nothing to write.
int32_t ReadLabels(EngineSession *session, FrameLabelList *labels, const CharMap *map, KvlStream *stream,
                   uint32_t length) {
    LabelsFree(labels);
    if (stream == nullptr || KvlStreamError(stream) != 0) return 0;
    if (length == 0) return 1;
    if (length < 2 || !StreamHolds(stream, length)) return FailWith(session, kErrDamaged);
    int16_t count = static_cast<int16_t>(KvlStreamReadU16(stream));
    if (KvlStreamError(stream) != 0) return FailWith(session, kErrDiskRead);
    if (count == 0) return 1;
    if (count < 0) return FailWith(session, kErrDamaged);
    const int64_t entryBytes = (int64_t{count} + 1) * 4;
    // The text is whatever follows the entries. A 30-byte body with 2 labels has 2 bytes of count
    // and 12 of entries, leaving 16 of text; a negative rest means the count is too large for the
    // body.
    const int64_t textLength = int64_t{length} - 2 - entryBytes;
    if (textLength < 0) return FailWith(session, kErrDamaged);

    KvlHandle entries = HandleNew(static_cast<size_t>(entryBytes), false);
    KvlHandle text = entries != nullptr ? HandleNew(static_cast<size_t>(textLength), false) : nullptr;
    if (text == nullptr) {
        KvlDisposeHandle(entries);
        return FailWith(session, kErrOutOfMemory);
    }
    auto *e = static_cast<uint16_t *>(KvlHandleData(entries));
    uint16_t previous = 0;
    for (int32_t i = 0; i <= count; ++i) {
        // The stream's words are stored in machine order. An offset equal to the text length is
        // accepted, since the last entry marks the end of the text.
        e[2 * i] = KvlStreamReadU16(stream);
        uint16_t offset = KvlStreamReadU16(stream);
        e[2 * i + 1] = offset;
        // Offsets run forward through the text: a label never ends before it begins.
        if (offset > textLength || offset < previous) {
            KvlDisposeHandle(entries);
            KvlDisposeHandle(text);
            return FailWith(session, kErrDamaged);
        }
        previous = offset;
    }
    if (textLength > 0 && KvlStreamRead(stream, KvlHandleData(text), static_cast<size_t>(textLength)) != 0) {
        KvlDisposeHandle(entries);
        KvlDisposeHandle(text);
        return FailWith(session, kErrDiskRead);
    }
    ConvertTextFromMac(map, static_cast<char *>(KvlHandleData(text)), static_cast<size_t>(textLength));
    // The handles reach `labels` only after everything was read and checked, so after a failure it
    // is empty, not half filled.
    labels->entries = entries;
    labels->text = text;
    labels->count = count;
    return 1;
}

int32_t WriteLabels(EngineSession *session, const FrameLabelList *labels, const CharMap *map, KvlStream *stream,
                    uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (stream != nullptr && KvlStreamError(stream) != 0) return 0;
    if (labels == nullptr || labels->entries == nullptr || labels->text == nullptr) return 1;
    size_t entryBytes = 0;
    // Makes sure the entry block is as large as the count says, since the loop below reads that
    // many words from it.
    if (!LabelEntries(labels, &entryBytes)) return FailWith(session, kErrDamaged);
    size_t textLength = KvlGetHandleSize(labels->text);
    if (outLength) *outLength = static_cast<uint32_t>(2 + entryBytes + textLength);
    if (stream == nullptr) return 1;
    KvlStreamWriteU16(stream, static_cast<uint16_t>(labels->count));
    const auto *e = static_cast<const uint16_t *>(KvlHandleData(labels->entries));
    // Each entry is two words, so 2 labels with their end entry write 6.
    for (size_t i = 0; i < entryBytes / 2; ++i) KvlStreamWriteU16(stream, e[i]);
    if (textLength > 0) {
        // The text is converted in a copy because `labels` must stay in the local character set.
        char *copy = static_cast<char *>(KvlNewPtr(textLength));
        if (copy == nullptr) {
            if (outLength) *outLength = 0;
            return FailWith(session, kErrOutOfMemory);
        }
        std::memcpy(copy, KvlHandleData(labels->text), textLength);
        ConvertTextToMac(map, copy, textLength);
        KvlStreamWrite(stream, copy, textLength);
        KvlDisposePtr(copy);
    }
    int32_t error = KvlStreamError(stream);
    if (error == 0) return 1;
    // A failed write reports length 0, so the caller cannot take the planned size for bytes
    // written.
    if (outLength) *outLength = 0;
    return FailWith(session, SaveErrorOfStream(error));
}

// ---- tiles ------------------------------------------------------------------------------------

int32_t ReadTileTable(TileTable *tiles, int32_t releaseLevel, KvlStream *stream, uint32_t length) {
    // Movies below kReleaseLevelNewLayouts use the 14-byte entry without a cast number. Slots in
    // `tiles` the body does not reach keep what they had.
    const bool old = releaseLevel < kReleaseLevelNewLayouts;
    const uint32_t size = old ? kOldTileEntrySize : kTileEntrySize;
    KvlHandle body = nullptr;
    if (ReadBody(stream, length, &body) != 0) return 0;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(body));
    uint32_t remaining = length, at = 0;
    int32_t n = 0;
    int32_t ok = 1;
    // The limit is the old size in both layouts. In the newer one, 46 bytes give two entries and a
    // rest of 14, which is a cut entry and fails; 45 bytes leave 13, which are ignored.
    while (remaining >= kOldTileEntrySize && n < kTileCount) {
        if (remaining < size) {
            ok = 0; // a 16-byte entry cut short
            break;
        }
        uint16_t cast = 1, member = 0, top = 0, left = 0, bottom = 0, right = 0;
        // The first four bytes of an entry are skipped; the writer stores zero there.
        uint32_t q = at + 4;
        if (!old) {
            ReadBE16(p, length, q, &cast);
            q += 2;
        }
        ReadBE16(p, length, q, &member);
        ReadBE16(p, length, q + 2, &top);
        ReadBE16(p, length, q + 4, &left);
        ReadBE16(p, length, q + 6, &bottom);
        ReadBE16(p, length, q + 8, &right);
        // The body orders the sides top, left, bottom, right, while TileEntry takes left, top,
        // right, bottom.
        TileEntry e{MakeMemberRef(cast, member), static_cast<int16_t>(left), static_cast<int16_t>(top),
                    static_cast<int16_t>(right), static_cast<int16_t>(bottom)};
        // An empty rect leaves the slot as it was (the built-in tile).
        if (e.right > e.left && e.bottom > e.top) tiles->entries[n] = e;
        ++n;
        at += size;
        remaining -= size;
    }
    KvlDisposeHandle(body);
    // Counts slots passed over for an empty rect too, since they keep their position. It is set
    // even when the last entry was cut short.
    tiles->count = static_cast<int8_t>(n);
    return ok;
}

// Writes the 16-byte layout and takes no release level, so old-layout tiles come out in the newer
// form. The count is clamped to the slots that exist, and a null table writes nothing.
int32_t WriteTileTable(const TileTable *tiles, KvlStream *stream, uint32_t *outLength) {
    int32_t count = tiles != nullptr ? tiles->count : 0;
    if (count < 0) count = 0;
    if (count > kTileCount) count = kTileCount;
    if (outLength) *outLength = static_cast<uint32_t>(count) * kTileEntrySize;
    if (stream == nullptr) return 1;
    for (int32_t i = 0; i < count; ++i) {
        const TileEntry &e = tiles->entries[i];
        KvlStreamWriteU32(stream, 0);
        // The low half of the reference goes first, where the reader expects the cast, and the
        // high half follows as the member: 0x00050002 is written as 2, then 5.
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.member & 0xFFFFu));
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.member >> 16));
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.top));
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.left));
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.bottom));
        KvlStreamWriteU16(stream, static_cast<uint16_t>(e.right));
    }
    return KvlStreamError(stream) == 0 ? 1 : 0;
}

// ---- frame durations --------------------------------------------------------------------------

void FrameDurationsFree(FrameDurationTable *table) {
    if (table == nullptr) return;
    KvlDisposeHandle(table->words);
    table->words = nullptr;
}

int32_t ReadFrameDurations(EngineSession *session, FrameDurationTable *table, KvlStream *stream, uint32_t length) {
    // A table that is already held stays; the body is ignored.
    if (table->words != nullptr) return 1;
    if (length % 4 != 0) return FailWith(session, kErrDamaged);
    KvlHandle body = nullptr;
    int32_t r = ReadBody(stream, length, &body);
    if (r != 0) return FailWith(session, r < -100 ? r : kErrDiskRead);
    auto *p = static_cast<uint8_t *>(KvlHandleData(body));
    const uint32_t words = length / 4;
    for (uint32_t i = 0; i < words; ++i) {
        // Turned from big-endian to machine order in place, since the table keeps this very block.
        uint32_t v = ReadBigU32(p + 4 * i);
        std::memcpy(p + 4 * i, &v, 4);
    }
    // Word 0 names the last frame covered; the frame step reads the word at
    // position f + 1 for frames up to it, so the table must reach that far.
    int32_t last = 0;
    if (words > 0) std::memcpy(&last, p, 4);
    // Last frame 10 needs the word at position 11, so at least 12 words; with 11 the body is
    // refused. Values below 2 are exempt from the check.
    if (words > 0 && last >= 2 && static_cast<int64_t>(last) + 1 >= words) {
        KvlDisposeHandle(body);
        return FailWith(session, kErrDamaged);
    }
    // The table now owns the handle, and FrameDurationsFree disposes it.
    table->words = body;
    return 1;
}

int32_t WriteFrameDurations(const FrameDurationTable *table, KvlStream *stream, uint32_t *outLength) {
    size_t size = table != nullptr ? KvlGetHandleSize(table->words) : 0;
    // Rounded up to whole words, so a 10-byte table is written as 12 bytes.
    uint32_t length = static_cast<uint32_t>((size + 3) / 4 * 4);
    if (outLength) *outLength = length;
    if (stream == nullptr || length == 0) return 1;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(table->words));
    for (size_t at = 0; at < length; at += 4) {
        uint8_t word[4] = {};
        // The last word may be only partly there; the copy stops at the end of the table and the
        // missing bytes stay zero.
        std::memcpy(word, p + at, size - at < 4 ? size - at : 4);
        uint32_t v;
        std::memcpy(&v, word, 4);
        KvlStreamWriteU32(stream, v);
    }
    return KvlStreamError(stream) == 0 ? 1 : 0;
}

// ---- dispatch -----------------------------------------------------------------------------------

int32_t DispatchMovieChunk(MovieChunkContext *ctx, MovieChunkTargets *targets, uint32_t tag, KvlStream *stream,
                           uint32_t length) {
    // Picks the reader by tag. A null target means the caller does not want that chunk, which is
    // not an error. Results of most readers are ignored here because they record failures in the
    // session, and the return value is taken from there; an error recorded earlier therefore also
    // gives 0.
    EngineSession *session = ctx->session;
    const int32_t level = GetMovieReleaseLevel(ctx->config);
    switch (tag) {
    case kTagTCsL:
        if (targets->casts) ReadCastList(ctx, targets->casts, stream, length);
        break;
    case kTagSord:
        if (targets->scoreOrder) ReadScoreOrder(session, targets->scoreOrder, level, stream, length);
        break;
    case kTagQVFI:
        if (targets->fileInfo) ReadFileInfo(session, targets->fileInfo, stream, length);
        break;
    case kTagQVLB:
        if (targets->labels) ReadLabels(session, targets->labels, ctx->charMap, stream, length);
        break;
    case kTagQVTL:
        // ReadTileTable has no session to report to, so its failure is recorded here.
        if (targets->tiles && !ReadTileTable(targets->tiles, level, stream, length)) FailWith(session, kErrDamaged);
        break;
    case kTagQVtc:
    case kTagQVTC:
        // Both spellings fill the same table, and since a held table is kept, the first one read
        // wins.
        if (targets->durations) ReadFrameDurations(session, targets->durations, stream, length);
        break;
    default: break;
    }
    return GetSessionError(session) == 0 ? 1 : 0;
}

// Loads the movie's chunk of this tag into memory and dispatches it from there. A missing chunk
// returns 0 just as a failure does, so the session error is what tells them apart.
int32_t ReadMovieChunkByTag(MovieChunkContext *ctx, MovieChunkTargets *targets, ContainerRef *ref, uint32_t tag) {
    EngineSession *session = ctx->session;
    ChunkFile *f = ref != nullptr ? ref->file : nullptr;
    KvlHandle body = nullptr;
    int32_t r = OpenBodyChunk(session, f, tag, kMovieOwnerId, &body);
    // Some writers saved the frame durations under the upper-case tag only.
    if (r == kBodyMissing && tag == kTagQVtc) r = OpenBodyChunk(session, f, kTagQVTC, kMovieOwnerId, &body);
    if (r != kBodyPresent) return 0;
    size_t length = KvlGetHandleSize(body);
    // The stream runs directly over the bytes of `body`, so it is closed before the handle is
    // disposed.
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(body), length);
    if (s == nullptr) {
        KvlDisposeHandle(body);
        return FailWith(session, kErrOutOfMemory);
    }
    DispatchMovieChunk(ctx, targets, tag, s, static_cast<uint32_t>(length));
    // Catches stream errors that a reader gave up on without recording them, as ReadLabels does
    // with a stream already in error.
    if (KvlStreamError(s) != 0) FailWith(session, kErrDiskRead);
    KvlStreamClose(s);
    KvlDisposeHandle(body);
    return GetSessionError(session) == 0 ? 1 : 0;
}

int32_t InternalNameString(int32_t language) {
    // Spelled out because the numbers follow no single step: 1 to 3 rise by 100 from 810, but 9
    // gives 1110, not 1610. Other languages share 510.
    switch (language) {
    case 1: return 810;
    case 2: return 910;
    case 3: return 1010;
    case 9: return 1110;
    default: return 510;
    }
}
