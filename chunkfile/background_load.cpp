// Background chunk loading.
#include "chunkfile/background_load.h"

#include <cstring>

#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "core/base/context.h"
#include "core/base/net_waits.h"

#include "platform/clock.h"
#include "platform/memory.h"

namespace {

// Loads chunks into memory in small steps so that a long read is spread over many calls.
// QueueChunkLoad adds a request; ServiceChunkLoadQueue, run by ChunkLoadTick and ChunkLoadsDone,
// picks one and hands it to LoadQueuedChunk, which allocates the handle and lets ReadChunkPiece
// fill it on later calls. The session's load state has a single byte count, so a begun load is
// finished or dropped before another starts. The queue changes during these calls, so callers copy
// a request before they act on it and check positions again afterwards.
int32_t Store(ChunkFile *f, int32_t r) {
    f->lastResult = r;
    return r;
}

ChunkLoadQueue *QueueOf(EngineSession *es) { return es ? es->chunkLoadQueue : nullptr; }
ChunkLoadState *StateOf(EngineSession *es) { return es ? es->chunkLoadState : nullptr; }

bool HasFileSpace(ChunkFile *f, int32_t index) {
    return index >= 0 && index < MapUsed(f) && (EntryFlags(f, index) & kEntryUnused) == 0 && EntryOffset(f, index) >= 0;
}

// Size of the bytes as they lie in the file; for a compressed container this is not the inflated
// size.
uint32_t StoredSize(ChunkFile *f, int32_t index) {
    return IsCompressedContainer(f) ? CompressedChunkStoredSize(f, index) : EntryLength(f, index);
}

// In a plain container an entry offset of 100 gives a body at 108; in a compressed one the offset
// counts from the data base.
uint32_t BodyOffset(ChunkFile *f, int32_t index) {
    uint32_t off = static_cast<uint32_t>(EntryOffset(f, index));
    return IsCompressedContainer(f) ? CompressedDataBase(f) + off : off + 8;
}

// The ticks (sixtieths of a second) of the support library's clock.
uint32_t Ticks() { return static_cast<uint32_t>(static_cast<uint64_t>(KvlMilliseconds()) * 60 / 1000); }

// Keeps ls->current on the same request: with current at 4, removing position 2 makes it 3,
// removing 5 leaves it, and removing 4 itself gives -1.
void RemoveAt(EngineSession *es, int32_t position) {
    ChunkLoadQueue *q = QueueOf(es);
    ChunkLoadState *ls = StateOf(es);
    std::memmove(q->entries + position, q->entries + position + 1,
                 sizeof(ChunkLoadRequest) * static_cast<size_t>(q->count - position - 1));
    --q->count;
    if (ls->current == position) ls->current = -1;
    else if (position < ls->current) --ls->current;
}

// A load that was begun and is dropped leaves no partial data behind.
void DropPartialLoad(ChunkFile *f, int32_t index) {
    uint16_t flags = EntryFlags(f, index);
    if ((flags & kEntryLoading) == 0) return;
    KvlHandle d = EntryData(f, index);
    KvlUnlockHandle(d);
    KvlDisposeHandle(d);
    SetEntryData(f, index, nullptr);
    SetEntryFlags(f, index, flags & ~(kEntryLoading | kEntryDecompressing));
}

} // namespace

ChunkLoadState *ChunkLoadStateNew(void) {
    auto *ls = static_cast<ChunkLoadState *>(KvlNewPtrClear(sizeof(ChunkLoadState)));
    if (ls == nullptr) return nullptr;
    // The cleared memory would say 0, which is a valid queue position.
    ls->current = -1;
    ls->stepSize = kDefaultChunkLoadStep;
    return ls;
}

void ChunkLoadStateFree(ChunkLoadState *ls) {
    if (ls == nullptr) return;
    BackgroundDecompression &bd = ls->decompress;
    // Both streams are released before the output handle that the second one writes into.
    if (bd.input) bd.input->methods->release(bd.input);
    if (bd.stream) bd.stream->methods->release(bd.stream);
    KvlDisposeHandle(bd.output);
    KvlDisposePtr(ls);
}

ChunkLoadQueue *ChunkLoadQueueNew(void) {
    auto *q = static_cast<ChunkLoadQueue *>(KvlNewPtrClear(sizeof(ChunkLoadQueue)));
    if (q == nullptr) return nullptr;
    q->entries = static_cast<ChunkLoadRequest *>(KvlNewPtrClear(sizeof(ChunkLoadRequest)));
    if (q->entries == nullptr) {
        KvlDisposePtr(q);
        return nullptr;
    }
    // Must not be 0, because QueueChunkLoad grows the array by doubling this number.
    q->capacity = 1;
    return q;
}

// Frees the requests only; the chunk files they point to are not owned by the queue.
void ChunkLoadQueueFree(ChunkLoadQueue *q) {
    if (q == nullptr) return;
    KvlDisposePtr(q->entries);
    KvlDisposePtr(q);
}

ChunkLoadState *ChunkLoadStateOf(ChunkFile *f) { return f ? StateOf(f->owner) : nullptr; }

int32_t ChunkLoadQueueCount(EngineSession *es) {
    ChunkLoadQueue *q = QueueOf(es);
    return q ? q->count : 0;
}

// Answers 0 also when there is nothing to queue: no file space, already loading or already
// preloaded. A chunk that is merely waiting may be queued again, for instance under a second tag;
// finishing it removes all its requests.
int32_t QueueChunkLoad(ChunkFile *f, int32_t index, int32_t tag) {
    if (f == nullptr) return 0;
    EngineSession *es = f->owner;
    ChunkLoadQueue *q = QueueOf(es);
    if (q == nullptr || StateOf(es) == nullptr) return Store(f, kChunkNoStream);
    if (!HasFileSpace(f, index)) return Store(f, 0);
    uint16_t flags = EntryFlags(f, index);
    if (flags & (kEntryLoading | kEntryPreloaded)) return Store(f, 0);
    if (q->count == q->capacity) {
        int32_t grown = q->capacity * 2;
        auto *more = static_cast<ChunkLoadRequest *>(KvlNewPtr(sizeof(ChunkLoadRequest) * static_cast<size_t>(grown)));
        // The old array is still in place here, so running out of memory loses no request.
        if (more == nullptr) return Store(f, kChunkNoMemory);
        std::memcpy(more, q->entries, sizeof(ChunkLoadRequest) * static_cast<size_t>(q->count));
        KvlDisposePtr(q->entries);
        q->entries = more;
        q->capacity = grown;
    }
    // LoadQueuedChunk drops requests for chunks that carry this flag, so it has to go before the
    // request is queued.
    SetEntryFlags(f, index, flags & ~kEntryReadOnce);
    std::memmove(q->entries + 1, q->entries, sizeof(ChunkLoadRequest) * static_cast<size_t>(q->count));
    q->entries[0] = {index, tag, f};
    ++q->count;
    ChunkLoadState *ls = StateOf(es);
    // Every request has moved up one position, the running one included.
    if (ls->current >= 0) ++ls->current;
    return Store(f, 0);
}

void CancelQueuedLoads(EngineSession *es, ChunkFile *f, int32_t index) {
    ChunkLoadQueue *q = QueueOf(es);
    if (q == nullptr || StateOf(es) == nullptr || f == nullptr) return;
    // Going from the end down, RemoveAt shifts only positions that were already visited.
    for (int32_t i = q->count - 1; i >= 0; --i) {
        if (i >= q->count) {
            i = q->count;
            continue;
        }
        ChunkLoadRequest e = q->entries[i];
        if (e.file != f || (index != -1 && e.index != index)) continue;
        if (i == StateOf(es)->current && (EntryFlags(f, e.index) & kEntryLoading)) {
            // The running load is completed; its own completion takes its
            // queue entries away, so the walk starts again from the end.
            ReadChunkPiece(f, e.index, 1);
            // After a successful read kEntryLoading is clear and this does nothing. After a failed
            // one it frees the partial handle and clears the flag, so the restarted walk removes
            // the request as an ordinary one.
            DropPartialLoad(f, e.index);
            StateOf(es)->current = -1;
            i = q->count;
            continue;
        }
        RemoveAt(es, i);
    }
}

void CancelChunkLoad(ChunkFile *f, int32_t index) {
    if (f == nullptr) return;
    CancelQueuedLoads(f->owner, f, index);
    if (!HasFileSpace(f, index)) return;
    // Read after the queue is cleared, because cancelling a running load completes it and may
    // leave a preloaded copy, which is dropped here.
    uint16_t flags = EntryFlags(f, index);
    if (flags & kEntryPreloaded) {
        KvlDisposeHandle(EntryData(f, index));
        SetEntryData(f, index, nullptr);
        SetEntryFlags(f, index, flags & ~kEntryPreloaded);
    }
}

void CancelChunkLoadsOf(EngineSession *es, int32_t tag) {
    ChunkLoadQueue *q = QueueOf(es);
    if (q == nullptr || StateOf(es) == nullptr) return;
    ContextFrame frame;
    PushSessionContext(&frame, es->session);
    bool inRun = false;
    for (int32_t i = q->count - 1; i >= 0; --i) {
        if (i >= q->count) continue;
        ChunkLoadRequest e = q->entries[i];
        if (e.tag != tag) {
            // One unbroken run is taken, starting from the oldest end. With different chunks under
            // tags 5, 7, 5, cancelling 5 removes the oldest request and stops at the 7.
            if (inRun) break;
            continue;
        }
        inRun = true;
        int32_t before = q->count;
        // Matches by file and index, so requests for the same chunk under other tags go too.
        CancelQueuedLoads(es, e.file, e.index);
        // Entries of the same chunk may have gone from below as well.
        if (q->count < before - 1) i = q->count;
    }
    PopContext(&frame);
}

// An answer of 0 means no error, not that the chunk is complete; completion shows in the entry's
// flags. With `whole` set the read runs to the end in this call.
int32_t ReadChunkPiece(ChunkFile *f, int32_t index, int32_t whole) {
    if (f == nullptr || !HasFileSpace(f, index)) return 0;
    uint16_t flags = EntryFlags(f, index);
    if ((flags & kEntryLoading) == 0) return 0;
    ChunkLoadState *ls = ChunkLoadStateOf(f);
    if (ls == nullptr) return kChunkNoStream;
    if (flags & kEntryDecompressing) {
        int32_t r = BackgroundDecompressPiece(f, index, whole);
        // The inflated chunk is complete, so the next service may pick another request.
        if (EntryFlags(f, index) & kEntryPreloaded) ls->current = -1;
        return r;
    }
    uint32_t stored = StoredSize(f, index);
    KvlHandle d = EntryData(f, index);
    if (d == nullptr || KvlGetHandleSize(d) < stored) return kChunkMalformed;
    while (ls->loaded < stored) {
        uint32_t rest = stored - ls->loaded;
        // With the default step, 70000 stored bytes are read as 32768, 32768 and 4464.
        uint32_t n = whole || rest < ls->stepSize ? rest : ls->stepSize;
        if (n == 0) n = rest; // a step size of 0 still moves
        // Seeks for each piece, so nothing depends on where the stream was left between calls.
        int32_t r = SpecStreamSeek(f->stream, BodyOffset(f, index) + ls->loaded);
        if (r == 0) r = SpecStreamRead(f->stream, static_cast<uint8_t *>(KvlHandleData(d)) + ls->loaded, n);
        // ls->loaded is not advanced, so a retry after kChunkNotArrived resumes at the same byte.
        if (r != 0) return r;
        ls->loaded += n;
        if (ls->idle) ls->idle(ls->idleContext);
        AddChunkProgress(f, n);
        // Even the last piece returns here; the next call finds nothing left to read and finishes.
        // The 70000 bytes above thus take four calls.
        if (!whole) return 0;
    }
    ls->loaded = 0;
    if (IsCompressedContainer(f)) {
        // The stored bytes are all in memory now. When stepping, inflating starts with the next
        // call.
        SetEntryFlags(f, index, flags | kEntryDecompressing);
        return whole ? BackgroundDecompressPiece(f, index, 1) : 0;
    }
    KvlUnlockHandle(d);
    // The loading flag is cleared before the requests are cancelled; otherwise CancelQueuedLoads
    // would see a running load and call back into this function.
    SetEntryFlags(f, index, (flags & ~kEntryLoading) | kEntryPreloaded);
    CancelQueuedLoads(f->owner, f, index);
    ls->current = -1;
    return 0;
}

// Begins a load or continues a begun one. ls->current is not set here; callers choose the request
// and set it first.
int32_t LoadQueuedChunk(ChunkFile *f, int32_t index, int32_t whole) {
    if (f == nullptr || !HasFileSpace(f, index)) return 0;
    uint16_t flags = EntryFlags(f, index);
    if (flags & (kEntryPreloaded | kEntryReadOnce)) {
        CancelQueuedLoads(f->owner, f, index);
        return Store(f, 0);
    }
    int32_t r = 0;
    if (flags & kEntryLoading) {
        r = ReadChunkPiece(f, index, whole);
    } else {
        ChunkLoadState *ls = ChunkLoadStateOf(f);
        if (f->stream == nullptr) return Store(f, kChunkNoStream);
        if (ls == nullptr) return Store(f, kChunkNoStream);
        uint32_t size = StoredSize(f, index);
        // Only what the file can hold is allocated for.
        uint32_t fileSize = 0;
        // The sum is made in 64 bits so that a large offset plus size cannot wrap and pass. If the
        // stream cannot tell its size, the check is skipped.
        if (SpecStreamGetSize(f->stream, &fileSize) == 0 &&
            static_cast<uint64_t>(BodyOffset(f, index)) + size > fileSize)
            r = kChunkMalformed;
        KvlHandle d = r == 0 ? KvlNewHandle(size) : nullptr;
        if (r == 0 && d == nullptr) r = KvlMemError() != 0 ? KvlMemError() : kChunkNoMemory;
        if (r == 0) {
            SetEntryData(f, index, d);
            // A plain chunk's handle stays locked across calls until ReadChunkPiece completes it
            // or DropPartialLoad frees it.
            KvlLockHandle(d);
            SetEntryFlags(f, index, flags | kEntryLoading);
            ls->loaded = 0;
            // When stepping, this first call only allocates; reading starts with the next one.
            if (whole) r = ReadChunkPiece(f, index, 1);
        }
    }
    // Data that has not arrived yet keeps the partial handle and the request for a later try. Any
    // other error removes both, so a bad chunk is not tried again and again.
    if (r != 0 && r != kChunkNotArrived) {
        DropPartialLoad(f, index);
        CancelQueuedLoads(f->owner, f, index);
    }
    return Store(f, r);
}

int32_t ServiceChunkLoadQueue(EngineSession *es) {
    ChunkLoadQueue *q = QueueOf(es);
    ChunkLoadState *ls = StateOf(es);
    if (q == nullptr || ls == nullptr || q->count == 0) return 0;
    ContextFrame frame;
    PushSessionContext(&frame, es->session);
    // A valid current request is kept until it ends. Otherwise the search runs from the oldest
    // request and passes over chunks whose data is not there yet.
    if (ls->current < 0 || ls->current >= q->count) {
        ls->current = -1;
        for (int32_t i = q->count - 1; i >= 0; --i)
            if (ChunkAvailable(q->entries[i].file, q->entries[i].index)) {
                ls->current = i;
                break;
            }
    }
    int32_t r = 0;
    if (ls->current >= 0) {
        ChunkLoadRequest e = q->entries[ls->current];
        // A request that starts nothing (already read, no file space) is dropped.
        bool idle = (EntryFlags(e.file, e.index) & kEntryLoading) == 0;
        r = LoadQueuedChunk(e.file, e.index, 0);
        // LoadQueuedChunk may already have removed the request, leaving another at this position,
        // so file and index are compared before removing.
        if (idle && (EntryFlags(e.file, e.index) & kEntryLoading) == 0 && ls->current >= 0 && ls->current < q->count &&
            q->entries[ls->current].file == e.file && q->entries[ls->current].index == e.index) {
            RemoveAt(es, ls->current);
        }
    }
    PopContext(&frame);
    return r;
}

// Works through the tag's requests from the oldest on. The first error ends the loop and is
// answered, with the remaining requests still queued.
int32_t FinishChunkLoadsOf(EngineSession *es, int32_t tag) {
    ChunkLoadQueue *q = QueueOf(es);
    ChunkLoadState *ls = StateOf(es);
    if (q == nullptr || ls == nullptr) return 0;
    ContextFrame frame;
    PushSessionContext(&frame, es->session);
    int32_t r = 0;
    // The running load is finished first, whatever its tag, because its byte count is in the
    // shared state that the next load resets.
    if (ls->current >= 0 && ls->current < q->count) {
        ChunkLoadRequest e = q->entries[ls->current];
        r = LoadQueuedChunk(e.file, e.index, 1);
    }
    while (r == 0) {
        int32_t pick = -1;
        for (int32_t i = q->count - 1; i >= 0 && pick < 0; --i)
            if (q->entries[i].tag == tag) pick = i;
        if (pick < 0) break;
        ChunkLoadRequest e = q->entries[pick];
        if (!ChunkAvailable(e.file, e.index)) {
            // Waiting for data is bounded by the user and the session.
            if (es->abortWord != 0 || NetWaitUserInterrupt(es) != 0) {
                r = kChunkNotArrived;
                break;
            }
            uint32_t arrived = 0, total = 0;
            SpecStream *s = ChunkFileStreamOf(e.file);
            if (s == nullptr ||
                (SpecStreamAvailable(s, &arrived) == 0 && SpecStreamGetSize(s, &total) == 0 && arrived >= total)) {
                // All of the file is there and the chunk is not: it never comes.
                r = kChunkFileTooShort;
                break;
            }
            uint32_t error = 0;
            NetWaitIdle(es, 1, &error);
            continue;
        }
        // Set before loading, so that removals during the load keep the position right and a
        // cancel recognises the request as running.
        ls->current = pick;
        r = LoadQueuedChunk(e.file, e.index, 1);
        if (r == kChunkNotArrived) {
            if (es->abortWord != 0 || NetWaitUserInterrupt(es) != 0) break;
            uint32_t error = 0;
            NetWaitIdle(es, 1, &error);
            // Clears the error so that the loop picks the request again and goes on from the bytes
            // already read.
            r = 0;
            continue;
        }
        // A request that loaded nothing must still leave the queue.
        if (r == 0 && pick < q->count && q->entries[pick].file == e.file && q->entries[pick].index == e.index &&
            (EntryFlags(e.file, e.index) & kEntryLoading) == 0)
            RemoveAt(es, pick);
    }
    PopContext(&frame);
    return r;
}

int32_t ChunkLoadsDone(EngineSession *es, int32_t tag) {
    ChunkLoadQueue *q = QueueOf(es);
    if (q == nullptr) return 1;
    // Asking also moves the queue on by one step, so repeated asking can finish the loads without
    // the tick. Failed loads count as done, since their requests were removed.
    ServiceChunkLoadQueue(es);
    for (int32_t i = 0; i < q->count; ++i)
        if (q->entries[i].tag == tag) return 0;
    return 1;
}

void ChunkLoadTick(EngineSession *es) {
    ChunkLoadState *ls = StateOf(es);
    if (ls == nullptr) return;
    uint32_t now = Ticks();
    // The signed difference orders ticks modulo 2^32: now 5 against 0xFFFFFFF0 gives 21 and is
    // due, now 90 against 100 gives -10 and waits.
    if (static_cast<int32_t>(now - ls->settings.nextService) < 0) return;
    // Counted from now, not from the missed tick, so a late call does not cause a burst of
    // services.
    ls->settings.nextService = now + static_cast<uint32_t>(ls->settings.period);
    // As while a member loads: the purge that an allocation of the piece may
    // start must not drop a member (or the chunk) being read.
    const int32_t wasLoading = es->loadingMember;
    es->loadingMember = 1;
    const bool purging = KvlSetPurging(false);
    ServiceChunkLoadQueue(es);
    KvlSetPurging(purging);
    es->loadingMember = wasLoading;
}

int32_t ChunkIsPreloaded(ChunkFile *f, int32_t index) {
    return f && HasFileSpace(f, index) && (EntryFlags(f, index) & kEntryPreloaded) ? 1 : 0;
}

int32_t ChunkIsLoading(ChunkFile *f, int32_t index) {
    return f && HasFileSpace(f, index) && (EntryFlags(f, index) & kEntryLoading) ? 1 : 0;
}

// A step of 0 makes ReadChunkPiece take all the remaining bytes in one call.
void SetChunkLoadStep(EngineSession *es, uint32_t bytes) {
    if (ChunkLoadState *ls = StateOf(es)) ls->stepSize = bytes;
}

uint32_t GetChunkLoadStep(EngineSession *es) {
    ChunkLoadState *ls = StateOf(es);
    return ls ? ls->stepSize : 0;
}

// Points into the session's load state: writes take effect directly, and the pointer must not
// outlive ChunkLoadStateFree. A changed period applies from the next service on.
ChunkLoadSettingsBlock *ChunkLoadSettings(EngineSession *es) {
    ChunkLoadState *ls = StateOf(es);
    return ls ? &ls->settings : nullptr;
}
