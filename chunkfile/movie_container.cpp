// Movie container over the chunk container and its key table.
#include "chunkfile/movie_container.h"

#include "chunkfile/chunk_io.h"
#include "core/base/byte_order.h"

namespace {

constexpr int32_t kMovieMinEntries = 20;
constexpr int32_t kMovieKeyCapacity = 20;
constexpr uint32_t kConfigFullLength = 84;
constexpr size_t kConfigWholeFileByte = 80;

// The configuration asks for the whole file before play when it is an
// older, shorter record or carries the whole-file marker.
bool NeedsWholeFile(KvlHandle config) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(config));
    size_t n = KvlGetHandleSize(config);
    uint16_t length = 0;
    uint8_t marker = 0;
    // The record opens with its own length as a big-endian word. A length under 84 answers true
    // before byte 80 is looked at, and a body too short for either read also counts as needing the
    // whole file. A length of 84 with byte 80 at zero answers false.
    if (!ReadBE16(p, n, 0, &length) || length < kConfigFullLength) return true;
    if (!ReadU8(p, n, kConfigWholeFileByte, &marker)) return true;
    return marker != 0;
}

} // namespace

ChunkFile *CreateMovieContainer(EngineSession *owner, const FileSpec *spec, int32_t *result, int32_t, int32_t append) {
    int32_t dummy;
    // Lets the code below store through result without testing it again.
    if (result == nullptr) result = &dummy;
    SpecStream *s = nullptr;
    *result = SpecStreamCreate(spec, &s);
    if (*result != 0) return nullptr;
    uint32_t base = 0;
    // When appending, the container starts at the file's present end: a 1000-byte file gives base
    // 1000. Otherwise base stays 0.
    if (append) {
        *result = SpecStreamGetSize(s, &base);
        if (*result != 0) {
            SpecStreamDispose(s);
            return nullptr;
        }
    }
    ChunkFile *f = ChunkFileOpen(owner, kFormTQ93, kMovieMinEntries);
    if (f == nullptr) {
        SpecStreamDispose(s);
        *result = kMovieCreateNoRecord;
        return nullptr;
    }
    *result = ChunkFileCreate(f, s, base, 0);
    if (*result != 0) {
        ChunkFileClose(f);
        return nullptr;
    }
    KvlHandle table = nullptr;
    // The key table is made only once its map entry exists. Without one the container is still
    // returned, with a null table, and SaveMovieContainer then skips writing it.
    if (NewMapEntry(f, kTagKeyTable) >= 0) table = KeyTableNew(kMovieKeyCapacity);
    SetChunkFileKeyTable(f, table);
    return f;
}

// Works on the container in *file, or makes one when that is null. On return *file holds the open
// container, or null after a failure. With kChunkNotArrived the container is kept, so the caller
// can call again with the same pointer.
int32_t OpenMovieContainer(EngineSession *owner, ChunkFile **file, FileSpec *spec, int32_t, int32_t access,
                           uint32_t base) {
    if (file == nullptr) return -50;
    ChunkFile *f = *file;
    int32_t r = 0;
    bool opened = false;
    // A repeated call resumes by state: complete answers 0 at once, while open skips reading the
    // map and key table again and goes straight to MovieContainerComplete.
    if (f != nullptr && ChunkFileIsProgressive(f)) {
        int32_t state = ChunkFileOpenState(f, nullptr);
        if (state == kOpenStateComplete) return 0;
        if (state == kOpenStateOpen) opened = true;
    }
    if (f == nullptr) {
        SpecStream *s = nullptr;
        r = SpecStreamCreate(spec, &s);
        if (r != 0) return r;
        SpecStreamSetMode(s, access);
        f = ChunkFileOpen(owner, 0, 0);
        if (f == nullptr) {
            SpecStreamDispose(s);
            return -108;
        }
        // Must be set before ChunkFileOpenExisting, which is handed f->stream; until here a
        // failure has to dispose of the stream itself.
        f->stream = s;
    }
    bool keyTableMissing = false;
    if (!opened) {
        r = ChunkFileOpenExisting(f, f->stream, base);
        if (r == 0) {
            int32_t k = FindChunkFromStart(f, kTagKeyTable);
            KvlHandle table = k >= 0 ? KeyTableLoad(f, k) : nullptr;
            if (table == nullptr) {
                r = kMovieKeyTableMissing;
                keyTableMissing = true;
            } else {
                KvlDisposeHandle(ChunkFileKeyTable(f));
                SetChunkFileKeyTable(f, table);
            }
        }
    }
    if (r == 0 && !keyTableMissing && ChunkFileIsProgressive(f)) r = MovieContainerComplete(f);
    if (!keyTableMissing && spec != nullptr) SpecStreamGetSpec(f->stream, spec);
    // Data still on its way is not a failure, so it must not tear the container down.
    if (r != 0 && r != kChunkNotArrived) {
        KvlDisposeHandle(ChunkFileKeyTable(f));
        SetChunkFileKeyTable(f, nullptr);
        ChunkFileDetach(f);
        ChunkFileClose(f);
        f = nullptr;
    }
    *file = f;
    return r;
}

// Finishes a progressive open and may be called repeatedly. Other containers answer 0 at once.
int32_t MovieContainerComplete(ChunkFile *f) {
    if (f == nullptr || !ChunkFileIsProgressive(f)) return 0;
    KvlHandle config = nullptr;
    int32_t state = ChunkFileOpenState(f, &config);
    if (config == nullptr) {
        config = ReadMovieConfig(f, kMovieOwnerId);
        if (config == nullptr) {
            SetChunkFileOpenState(f, kOpenStateComplete, nullptr);
            return 0;
        }
        state = kOpenStateOpen;
        // Parks the configuration with the state, so a return before the data is complete leaves
        // it for the next call instead of reading it again.
        SetChunkFileOpenState(f, state, config);
    }
    if (NeedsWholeFile(config)) {
        uint32_t size = 0, arrived = 0;
        int32_t r = SpecStreamGetSize(f->stream, &size);
        if (r == 0) r = SpecStreamAvailable(f->stream, &arrived);
        if (r != 0) return r;
        // With 3000 of 5000 bytes arrived the state stays open and the caller has to retry.
        if (arrived < size) return kChunkNotArrived;
    }
    KvlDisposeHandle(config);
    SetChunkFileOpenState(f, kOpenStateComplete, nullptr);
    return 0;
}

KvlHandle ReadMovieConfig(ChunkFile *f, int32_t owner) {
    if (f == nullptr) return nullptr;
    KvlHandle h = ReadChunkByTag(f, kTagSNCF, owner);
    // The second tag is tried when the first gives no handle or leaves an error; a handle that
    // came with an error is released first. The caller disposes of the result.
    if (h == nullptr || f->lastResult != 0) {
        KvlDisposeHandle(h);
        h = ReadChunkByTag(f, kTagQVCF, owner);
    }
    return h;
}

int32_t SaveMovieContainer(ChunkFile *f) {
    if (f == nullptr) return 0;
    KvlHandle table = ChunkFileKeyTable(f);
    // Runs from the last key down, so removing one does not disturb the positions still to be
    // visited.
    for (int32_t k = KeyTableCount(table) - 1; k >= 0; --k) {
        int32_t child = 0;
        KeyTableEntryAt(table, k, &child, nullptr, nullptr);
        uint32_t tag = 0, size = 0;
        GetChunkTagAndSize(f, child, &tag, &size);
        // Empty chunks are dropped from both the key table and the map, but an empty kTagSnd chunk
        // is kept.
        if (size == 0 && tag != kTagSnd) {
            KeyTableRemoveAt(table, k);
            // A key to an entry that is already gone only loses its key.
            if (CheckChunkIndex(f, child, kEntryUnused) == 0 && child >= kFirstChunkIndex)
                ChunkFileDeleteChunk(f, child);
        }
    }
    // Written after the pruning and before the container is saved, so the stored table matches the
    // remaining chunks. A failure here stops the save.
    if (table != nullptr) {
        int32_t k = FindChunkFromStart(f, kTagKeyTable);
        int32_t r = KeyTableWrite(table, f, k);
        if (r != 0) return r;
    }
    return ChunkFileSave(f, kMovieContainerVersion);
}

int32_t ReserveKeyTableSpace(ChunkFile *f) {
    if (f == nullptr) return 0;
    int32_t k = FindChunkFromStart(f, kTagKeyTable);
    return KeyTableReserve(ChunkFileKeyTable(f), f, k);
}

int32_t CloseMovieContainer(ChunkFile *f) {
    if (f == nullptr) return 0;
    KvlDisposeHandle(ChunkFileKeyTable(f));
    SetChunkFileKeyTable(f, nullptr);
    // The detach result is what the caller gets, so it is kept before the container is closed.
    int32_t r = ChunkFileDetach(f);
    ChunkFileClose(f);
    return r;
}

int32_t MovieFileArrived(ChunkFile *f) {
    if (f == nullptr || !ChunkFileIsProgressive(f)) return 1;
    uint32_t size = 0, arrived = 0;
    int32_t r = SpecStreamGetSize(f->stream, &size);
    if (r == 0) r = SpecStreamAvailable(f->stream, &arrived);
    // Only kChunkNotArrived means keep waiting; other errors answer 1, so a caller polling this
    // does not wait forever on a failed stream.
    if (r != 0) return r == kChunkNotArrived ? 0 : 1;
    return arrived >= size ? 1 : 0;
}
