// Chunk reading and writing.
#include "chunkfile/chunk_io.h"

#include <cstring>

#include "chunkfile/background_load.h" // [compressed] completing a running load
#include "chunkfile/component_hooks.h"
#include "chunkfile/compressed_entry.h"

namespace {

// Keeps the result in the file and hands it back, so a caller can return it in one step. Functions
// that return a handle or an offset leave their reason in lastResult this way. f must not be null.
int32_t Store(ChunkFile *f, int32_t r) {
    f->lastResult = r;
    return r;
}

// Rounds a body length up to an even number, as chunks are padded: 7 gives 8, and 8 stays 8.
uint32_t Even(uint32_t n) { return n + (n & 1u); }

// Drops the chunk being written with an unknown size: the container ends
// where it began again and the stream is cut back to that place.
void AbandonWrite(ChunkFile *f) {
    int32_t i = f->writeIndex;
    f->writeIndex = -1;
    // The write is closed in either case. With an announced size the space was allocated
    // beforehand and other chunks may follow it, so nothing is cut off.
    if (i < 0 || !f->sizeUnknown) return;
    int32_t off = EntryOffset(f, i);
    if (off < 0) return;
    // The old offset was read above, before the entry loses it, because both the container end and
    // the stream size are set back to it.
    SetChunkFileEnd(f, off);
    SetEntryOffset(f, i, -1);
    SetEntryLength(f, i, 0);
    MarkEntryDirty(f, i);
    MarkEntryDirty(f, 2);
    SpecStreamSetSize(f->stream, static_cast<uint32_t>(off));
}

// Checks that a chunk's bytes lie inside the stream before anything is
// allocated for them.
int32_t CheckInStream(ChunkFile *f, int32_t offset, uint32_t length) {
    uint32_t size = 0;
    int32_t r = SpecStreamGetSize(f->stream, &size);
    if (r != 0) return r;
    // The 8 bytes are the chunk header. An offset of 100 and a length of 50 need a stream of at
    // least 158 bytes. The sum is made in 64 bits, so a huge length from a damaged map can't wrap
    // round to a small one.
    if (static_cast<uint64_t>(offset) + 8 + length > size) return kChunkFileTooShort;
    return 0;
}

// n bytes of chunk i from position pos, from its loaded data or the stream.
int32_t ReadPlain(ChunkFile *f, int32_t i, uint32_t pos, void *buffer, uint32_t n) {
    // Loaded data holds the body without its header, so pos is used as it stands here, while the
    // stream position below adds 8.
    KvlHandle d = EntryData(f, i);
    if (d != nullptr) {
        size_t have = KvlGetHandleSize(d);
        if (static_cast<uint64_t>(pos) + n > have) return kChunkNothingLeft;
        std::memcpy(buffer, static_cast<uint8_t *>(KvlHandleData(d)) + pos, n);
        return 0;
    }
    if (f->stream == nullptr) return kChunkNoStream;
    int32_t off = EntryOffset(f, i);
    if (off < 0) return kChunkNothingLeft;
    // Seeks before each read, so a sequential read and ReadChunkAt can alternate on one stream
    // without relying on where the other left it.
    int32_t r = SpecStreamSeek(f->stream, static_cast<uint32_t>(off) + 8 + pos);
    return r != 0 ? r : SpecStreamRead(f->stream, buffer, n);
}

} // namespace

// ---- whole chunks ----------------------------------------------------------------------

namespace {

// The body of chunk `index` into a new handle; with a piece reader, each
// piece is handed to it as soon as it is in memory (see ReadChunkInPieces).
KvlHandle ReadChunkWith(ChunkFile *f, int32_t index, ChunkPieceProc piece, void *context) {
    if (f == nullptr) return nullptr;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return nullptr;
    int32_t off = EntryOffset(f, index);
    // A plain entry without an offset has no body. The null handle then comes with a result of 0,
    // and lastResult is what tells this from a failure. In a compressed container an offset of -1
    // doesn't end the read here.
    if (off == -1 && !IsCompressedContainer(f)) {
        Store(f, 0);
        return nullptr;
    }
    if (f->stream == nullptr) {
        Store(f, kChunkNoStream);
        return nullptr;
    }
    // [compressed] a chunk loading in the background is completed first.
    if (EntryFlags(f, index) & kEntryLoading) ReadChunkPiece(f, index, 1);
    // If the entry is still marked as loading after that call, its handle may be incomplete, so it
    // is passed over and the chunk is read anew.
    KvlHandle d = EntryFlags(f, index) & kEntryLoading ? nullptr : EntryData(f, index);
    // Data already in memory is given away, not copied: the entry forgets the handle and the
    // caller owns it. Entries below kFirstChunkIndex keep theirs, and the caller gets a newly read
    // handle.
    if (d != nullptr && index >= kFirstChunkIndex) {
        SetEntryData(f, index, nullptr);
        SetEntryFlags(f, index, EntryFlags(f, index) & ~(kEntryPreloaded | kEntryNotOwned));
        Store(f, 0);
        if (piece != nullptr && KvlGetHandleSize(d) != 0)
            piece(context, static_cast<uint8_t *>(KvlHandleData(d)), KvlGetHandleSize(d));
        return d;
    }
    SetEntryFlags(f, index, EntryFlags(f, index) | kEntryReadOnce);
    uint32_t length = EntryLength(f, index);
    // The check comes before the allocation, so a false length in the map ends as
    // kChunkFileTooShort and not as a huge request for memory.
    int32_t r = IsCompressedContainer(f) ? 0 : CheckInStream(f, off, length);
    if (r != 0) {
        Store(f, r);
        return nullptr;
    }
    // Every byte is read into it, so it is not cleared first. A compressed
    // chunk's handle grows with what its decompressor makes: the size in the
    // map alone allocates nothing.
    d = KvlNewHandle(IsCompressedContainer(f) ? 0 : length);
    if (d == nullptr) {
        Store(f, KvlMemError() != 0 ? KvlMemError() : kChunkNoMemory);
        return nullptr;
    }
    if (IsCompressedContainer(f)) {
        r = ReadCompressedChunk(f, index, d, length);
        if (r == 0 && piece != nullptr && KvlGetHandleSize(d) != 0)
            piece(context, static_cast<uint8_t *>(KvlHandleData(d)), KvlGetHandleSize(d));
    } else {
        r = SpecStreamSeek(f->stream, static_cast<uint32_t>(off) + 8);
        if (r == 0 && length != 0) {
            // The handle stays locked over the whole loop because p points into its block, which
            // could otherwise move between reads.
            auto *p = static_cast<uint8_t *>(KvlLockHandle(d));
            // Without a piece reader the body is one read; with one, reads of
            // kChunkPieceBytes (the last takes the rest, so that no short
            // read is left at the end), each handed over while it is still
            // in the processor's cache.
            const uint32_t step = piece != nullptr ? kChunkPieceBytes : length;
            for (uint32_t at = 0; r == 0 && at < length;) {
                const uint32_t left = length - at;
                // With a step of 100 and a length of 250, the first read takes 100 bytes and the
                // second the remaining 150. Without a piece reader step equals length, so one read
                // takes everything.
                const uint32_t n = left < 2 * step ? left : step;
                r = SpecStreamRead(f->stream, p + at, n);
                if (r == 0 && piece != nullptr) piece(context, p + at, n);
                at += n;
            }
            KvlUnlockHandle(d);
        }
    }
    // A read can fail after earlier pieces were handed over, so a piece reader's work counts only
    // once the caller has received a handle.
    if (r != 0) {
        KvlDisposeHandle(d);
        Store(f, r);
        return nullptr;
    }
    AddChunkProgress(f, length + 8);
    Store(f, 0);
    return d;
}

} // namespace

KvlHandle ReadChunk(ChunkFile *f, int32_t index) { return ReadChunkWith(f, index, nullptr, nullptr); }

KvlHandle ReadChunkInPieces(ChunkFile *f, int32_t index, ChunkPieceProc piece, void *context) {
    return ReadChunkWith(f, index, piece, context);
}

// Gives the position of the body, 8 bytes past the chunk's header. An entry without a place still
// reports its length, so the return value of -1 has to be tested first.
int32_t GetChunkDataOffset(ChunkFile *f, int32_t index, int32_t *length) {
    if (length) *length = 0;
    if (f == nullptr) return -1;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return -1;
    if (length) *length = static_cast<int32_t>(EntryLength(f, index));
    int32_t off = EntryOffset(f, index);
    return off < 0 ? -1 : off + 8;
}

int32_t WriteChunkFromHandle(ChunkFile *f, int32_t index, KvlHandle h) {
    if (f == nullptr) return 0;
    uint32_t n = static_cast<uint32_t>(KvlGetHandleSize(h));
    // ChunkWriteBegin takes a signed size and reads a negative one as unknown, so a length above
    // INT32_MAX is refused before the cast.
    if (n > INT32_MAX) return Store(f, kChunkSizeMismatch);
    int32_t r = ChunkWriteBegin(f, index, static_cast<int32_t>(n));
    if (r == 0 && n != 0) {
        void *p = KvlLockHandle(h);
        r = ChunkWriteBytes(f, p, n);
        KvlUnlockHandle(h);
    }
    // ChunkWriteEnd runs only if all bytes were written. On failure the write is closed by
    // clearing the index, so that a later ChunkWriteBytes doesn't go on with this chunk.
    if (r == 0) r = ChunkWriteEnd(f);
    else f->writeIndex = -1;
    return Store(f, r);
}

// ---- sequential writing -----------------------------------------------------------------

int32_t ChunkWriteBegin(ChunkFile *f, int32_t index, int32_t size) {
    // Opens the write that ChunkWriteBytes, ChunkWriteSeek and ChunkWriteEnd continue. Its state
    // is kept in the file itself, so one chunk must be ended before the next is begun. A negative
    // size means that the length isn't known yet.
    if (f == nullptr) return 0;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    if (index < kFirstChunkIndex) return Store(f, kChunkBadIndex);
    if (f->stream == nullptr) return Store(f, kChunkNoStream);
    if (IsCompressedContainer(f)) return Store(f, kChunkUnsupported);
    // No path returns between here and UnlockMap. Errors are carried in r, so that the lock is
    // released on failure too.
    LockMap(f);
    f->announced = size;
    f->sizeUnknown = size < 0 ? 1 : 0;
    int64_t place;
    uint16_t flags = EntryFlags(f, index);
    // Reserved space too small for what is announced is given up.
    if ((flags & kEntryReserved) && (size < 0 || static_cast<uint32_t>(size) > EntryLength(f, index)))
        SetEntryFlags(f, index, flags &= ~kEntryReserved);
    int32_t r = 0;
    if (flags & kEntryReserved) {
        // Reserved space that is large enough is used where it lies: with 200 bytes reserved, 150
        // announced bytes stay there, while 300 get a new place. The reservation is used up by
        // this write.
        place = EntryOffset(f, index);
        SetEntryFlags(f, index, flags & ~kEntryReserved);
    } else {
        // A chunk of unknown size goes to the container's end, where it can grow without running
        // into another chunk.
        place = size < 0 ? ChunkFileEnd(f) : AllocFileSpace(f, static_cast<uint32_t>(size));
        if (place < 0) r = kChunkMalformed;
        // Only now is the old space given up, so the new place never reuses it.
        if (r == 0) r = ReleaseChunkSpace(f, index);
    }
    if (r == 0) {
        // The entry starts out empty. Its length grows with each append, and a writePos of -1
        // makes ChunkWriteBytes append.
        SetEntryLength(f, index, 0);
        SetEntryFlags(f, index, EntryFlags(f, index) & ~kEntryDirty);
        SetEntryOffset(f, index, static_cast<int32_t>(place));
        MarkEntryDirty(f, 2);
        f->writePos = -1;
        f->writeIndex = index;
        // The header goes out with length 0 to take up its 8 bytes. ChunkWriteEnd writes it again
        // once the length is known.
        r = WriteChunkHeader(f, EntryTag(f, index), 0, static_cast<uint32_t>(place));
        if (r != 0) {
            if (f->sizeUnknown) AbandonWrite(f);
            else MarkEntryDirty(f, index);
            f->writeIndex = -1;
        }
    }
    UnlockMap(f);
    return Store(f, r);
}

int32_t ChunkWriteBytes(ChunkFile *f, const void *bytes, uint32_t count) {
    if (f == nullptr) return 0;
    int32_t i = f->writeIndex;
    if (i < 0) return Store(f, kChunkBadIndex);
    uint32_t length = EntryLength(f, i);
    uint64_t target;
    // With 100 bytes announced and 90 written, 20 more are refused before the stream is touched,
    // since they could run into the next chunk. The write stays open after this refusal. A size of
    // 0 isn't held to here; ChunkWriteEnd compares it.
    bool bounded = !f->sizeUnknown && f->announced != 0;
    if (f->writePos >= 0) {
        if (bounded && static_cast<uint64_t>(f->writePos) + count > static_cast<uint32_t>(f->announced))
            return Store(f, kChunkSizeMismatch);
        // After a ChunkWriteSeek the bytes go to that position in the body; otherwise they follow
        // what has been appended so far.
        target = static_cast<uint64_t>(EntryOffset(f, i)) + 8 + static_cast<uint32_t>(f->writePos);
    } else {
        if (bounded && static_cast<uint64_t>(length) + count > static_cast<uint32_t>(f->announced))
            return Store(f, kChunkSizeMismatch);
        target = static_cast<uint64_t>(EntryOffset(f, i)) + 8 + length;
    }
    // Offsets in the map are signed 32-bit numbers, so no chunk may reach beyond INT32_MAX.
    if (target + count > INT32_MAX) return Store(f, kChunkSizeMismatch);
    int32_t r = SpecStreamSeekExtend(f->stream, static_cast<uint32_t>(target));
    if (r == 0) r = SpecStreamWrite(f->stream, bytes, count);
    if (r != 0) {
        AbandonWrite(f);
        return Store(f, r);
    }
    // A write at a set position moves that position and leaves the length alone. After 40 appended
    // bytes, a seek to 0 and a write of 4, the position is 4 and the length still 40. This suits
    // filling in a field whose value is known late.
    if (f->writePos >= 0) f->writePos += static_cast<int32_t>(count);
    else SetEntryLength(f, i, length + count);
    return Store(f, 0);
}

// Any negative position returns to appending, which is needed after an earlier part of the body
// has been changed.
int32_t ChunkWriteSeek(ChunkFile *f, int32_t position) {
    if (f == nullptr) return 0;
    if (f->writeIndex < 0) return Store(f, kChunkBadIndex);
    f->writePos = position < 0 ? -1 : position;
    return Store(f, 0);
}

int32_t ChunkWritePos(ChunkFile *f) {
    if (f == nullptr || f->writeIndex < 0) return 0;
    return f->writePos >= 0 ? f->writePos : static_cast<int32_t>(EntryLength(f, f->writeIndex));
}

int32_t ChunkWriteFlush(ChunkFile *f) {
    if (f == nullptr) return 0;
    if (f->writeIndex < 0) return Store(f, kChunkBadIndex);
    int32_t r = SpecStreamFlush(f->stream);
    // A failed flush closes the write, so further calls answer kChunkBadIndex until a new
    // ChunkWriteBegin.
    if (r != 0) AbandonWrite(f);
    return Store(f, r);
}

int32_t ChunkWriteEnd(ChunkFile *f) {
    if (f == nullptr) return 0;
    int32_t i = f->writeIndex;
    if (i < 0) return Store(f, kChunkBadIndex);
    uint32_t length = EntryLength(f, i);
    // Replaces the provisional header, now that the length is final.
    int32_t r = WriteChunkHeader(f, EntryTag(f, i), length, static_cast<uint32_t>(EntryOffset(f, i)));
    if (r != 0) {
        AbandonWrite(f);
        MarkEntryDirty(f, i);
        return Store(f, r);
    }
    // For a chunk of unknown size the container end is set here: offset 100 and length 7 give 100
    // + 8 + 8 = 116, padding included. With an announced size the space was set aside before, and
    // a body that came out shorter or longer reports kChunkSizeMismatch, though its header is
    // written and the write closed.
    if (f->sizeUnknown) SetChunkFileEnd(f, EntryOffset(f, i) + static_cast<int64_t>(Even(length)) + 8);
    else if (length != static_cast<uint32_t>(f->announced)) r = kChunkSizeMismatch;
    f->writeIndex = -1;
    return Store(f, r);
}

// ---- sequential reading -------------------------------------------------------------------

int32_t ChunkReadBegin(ChunkFile *f, int32_t index) {
    if (f == nullptr) return 0;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    // A read left open is ended first, which also frees its preloaded data. The file holds one
    // sequential read at a time.
    if (f->readIndex != -1) ChunkReadEnd(f);
    f->readPos = 0;
    f->readIndex = index;
    int32_t r = 0;
    // [compressed] a plain chunk loading in the background is completed first.
    if (!IsCompressedContainer(f) && (EntryFlags(f, index) & kEntryLoading)) ReadChunkPiece(f, index, 1);
    if (IsCompressedContainer(f)) r = CompressedReadBegin(f, index);
    // A failed start leaves no read open, so ChunkReadBytes answers kChunkBadIndex.
    if (r != 0) {
        f->readIndex = -1;
        return Store(f, r);
    }
    AddChunkProgress(f, 8);
    return Store(f, 0);
}

int32_t ChunkReadBytes(ChunkFile *f, void *buffer, uint32_t *count) {
    if (f == nullptr || count == nullptr) return 0;
    int32_t i = f->readIndex;
    if (i < 0) {
        *count = 0;
        return Store(f, kChunkBadIndex);
    }
    if (IsCompressedContainer(f)) return Store(f, CompressedReadBytes(f, buffer, count));
    // A request past the end is cut down to what is left: at position 90 of 100 bytes, asking for
    // 20 gives 10. The next call gives 0 bytes and kChunkNothingLeft, which is how a reading loop
    // ends.
    uint32_t length = EntryLength(f, i);
    uint32_t left = f->readPos < length ? length - f->readPos : 0;
    uint32_t n = *count < left ? *count : left;
    if (n == 0) {
        *count = 0;
        return Store(f, kChunkNothingLeft);
    }
    int32_t r = ReadPlain(f, i, f->readPos, buffer, n);
    if (r != 0) {
        *count = 0;
        f->readIndex = -1;
        // Data still on its way is not a failure; the reader comes back.
        if (r == kChunkNotArrived) {
            // The caller sees a result of 0 with a count of 0 and finds the reason in lastResult.
            // The read has been closed, so a new attempt starts with ChunkReadBegin at position 0.
            f->lastResult = kChunkNotArrived;
            return 0;
        }
        return Store(f, r);
    }
    f->readPos += n;
    *count = n;
    AddChunkProgress(f, n);
    return Store(f, 0);
}

int32_t ChunkReadSeek(ChunkFile *f, uint32_t position) {
    if (f == nullptr) return 0;
    if (f->readIndex < 0) return Store(f, kChunkBadIndex);
    if (IsCompressedContainer(f)) return Store(f, CompressedReadSeek(f, position));
    // The position isn't checked here. One beyond the body makes the next ChunkReadBytes answer
    // kChunkNothingLeft.
    f->readPos = position;
    return Store(f, 0);
}

uint32_t ChunkReadPos(ChunkFile *f) { return f ? f->readPos : 0; }

int32_t ChunkReadEnd(ChunkFile *f) {
    if (f == nullptr) return 0;
    int32_t i = f->readIndex;
    if (i < 0) return 0;
    if (IsCompressedContainer(f)) CompressedReadEnd(f);
    if (i < MapUsed(f) && EntryOffset(f, i) != -1) {
        uint16_t flags = EntryFlags(f, i);
        // Preloaded data serves one sequential read and is freed when that ends; a later read
        // takes the chunk from the stream. Pointers into that handle are invalid from here on.
        if (flags & kEntryPreloaded) {
            KvlDisposeHandle(EntryData(f, i));
            SetEntryData(f, i, nullptr);
            SetEntryFlags(f, i, flags & ~kEntryPreloaded);
        } else {
            SetEntryFlags(f, i, flags | kEntryReadOnce);
        }
    }
    f->readIndex = -1;
    f->readPos = 0;
    return 0;
}

// Reads at the caller's own position and leaves readIndex and readPos alone, so an open sequential
// read isn't disturbed. On success the position moves on by the bytes read; on failure it stays
// and the count becomes 0.
int32_t ReadChunkAt(ChunkFile *f, int32_t index, uint32_t *position, void *buffer, uint32_t *count, int32_t partial) {
    if (f == nullptr || position == nullptr || count == nullptr) return 0;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) {
        *count = 0;
        return f->lastResult;
    }
    uint32_t length = EntryLength(f, index);
    uint32_t left = *position < length ? length - *position : 0;
    // At position 90 of a 100-byte chunk, a request for 20 bytes fails as a whole when partial is
    // 0; otherwise it gives 10.
    if (!partial && *count > left) {
        *count = 0;
        return Store(f, kChunkNothingLeft);
    }
    uint32_t n = *count < left ? *count : left;
    if (n == 0) {
        *count = 0;
        return Store(f, kChunkNothingLeft);
    }
    int32_t r = ReadPlain(f, index, *position, buffer, n);
    if (r != 0) {
        *count = 0;
        return Store(f, r);
    }
    *position += n;
    *count = n;
    return Store(f, 0);
}

// ---- arrival, copies and outside appends ----------------------------------------------------

int32_t ChunkAvailable(ChunkFile *f, int32_t index) {
    // In a file that isn't progressive there is nothing to wait for, so the answer is 1 without a
    // look at the index.
    if (f == nullptr || !f->progressive) return 1;
    if (IsCompressedContainer(f)) return CompressedChunkAvailable(f, index);
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return 0;
    int32_t off = EntryOffset(f, index);
    uint32_t length = EntryLength(f, index);
    if (off == -1 || length == 0) return 1;
    if (f->stream == nullptr) return 0;
    uint32_t arrived = 0;
    if (SpecStreamAvailable(f->stream, &arrived) != 0) return 0;
    // The header and the whole body must have arrived: offset 1000 and length 500 need 1508 bytes.
    return static_cast<uint64_t>(off) + 8 + length <= arrived ? 1 : 0;
}

namespace {

// A chunk that lies in one local file copied into another by the streams
// themselves: a large body inside the system, a small one from the source's
// read-ahead straight into the target's gathered writes. kChunkUnsupported, with
// nothing copied, when it cannot be copied so; `begun` then says whether the
// target's write is open already (its body still empty).
int32_t CopyChunkInSystem(ChunkFile *source, int32_t sourceIndex, ChunkFile *target, int32_t targetIndex, bool *begun) {
    *begun = false;
    // A bad index is answered as unsupported, so that the ordinary path in CopyChunk meets it
    // again and reports the error itself.
    if (CheckChunkIndex(source, sourceIndex, kEntryUnused) != 0) return kChunkUnsupported;
    if (source->stream == nullptr || target->stream == nullptr || source->progressive) return kChunkUnsupported;
    // A chunk in memory or still loading is left to the ordinary path, which knows how to finish
    // the load and read from the handle.
    if (EntryData(source, sourceIndex) != nullptr || (EntryFlags(source, sourceIndex) & kEntryLoading))
        return kChunkUnsupported;
    const int32_t off = EntryOffset(source, sourceIndex);
    const uint32_t length = EntryLength(source, sourceIndex);
    if (off < 0 || static_cast<uint64_t>(off) + 8 + length > INT32_MAX) return kChunkUnsupported;
    if (!StreamsCopyInSystem(target->stream->stream, source->stream->stream)) return kChunkUnsupported;
    // The size is passed as unknown although it is known. The chunk then lies at the container's
    // end, and AbandonWrite can cut it off again if the copy fails.
    int32_t r = ChunkWriteBegin(target, targetIndex, -1);
    if (r != 0) return r;
    *begun = true;
    const uint64_t at = static_cast<uint64_t>(EntryOffset(target, targetIndex)) + 8;
    if (at + length > INT32_MAX) r = kChunkSizeMismatch;
    if (r == 0)
        r = SpecStreamCopyRange(target->stream, static_cast<uint32_t>(at), source->stream,
                                static_cast<uint32_t>(off) + 8, length);
    if (r == kChunkUnsupported) return r; // refused before a byte moved: the write stays open
    if (r != 0) {
        AbandonWrite(target);
        return r;
    }
    // The bytes went past ChunkWriteBytes, which would have counted them, so the length is set by
    // hand before ChunkWriteEnd puts it in the header.
    SetEntryLength(target, targetIndex, length);
    AddChunkProgress(source, length + 8);
    return ChunkWriteEnd(target);
}

} // namespace

int32_t CopyChunk(ChunkFile *source, int32_t sourceIndex, ChunkFile *target, int32_t targetIndex) {
    if (source == nullptr || target == nullptr) return 0;
    if (IsCompressedContainer(source)) return Store(source, kChunkBadIndex);
    bool begun = false;
    int32_t fast = CopyChunkInSystem(source, sourceIndex, target, targetIndex, &begun);
    // Any other result is final, a failure included, because by then the target's write has been
    // ended or abandoned, or was never begun.
    if (fast != kChunkUnsupported) return Store(source, fast);
    // If the stream copy was refused after the write had begun, the open and still empty write is
    // carried on. Beginning again would give the chunk a second place.
    int32_t r = begun ? 0 : ChunkWriteBegin(target, targetIndex, -1);
    if (r == 0) r = ChunkReadBegin(source, sourceIndex);
    KvlHandle buffer = nullptr;
    uint32_t room = 0;
    if (r == 0) r = SpecStreamAllocBuffer(source->stream, &buffer, &room);
    while (r == 0) {
        uint32_t n = room;
        void *p = KvlLockHandle(buffer);
        int32_t rr = ChunkReadBytes(source, p, &n);
        // A result of 0 without bytes means that the data hasn't arrived. It is turned into an
        // error here, as the loop would otherwise repeat without end.
        if (rr == 0 && n == 0) rr = source->lastResult != 0 ? source->lastResult : kChunkNothingLeft;
        // Running out of bytes is the normal end of the copy, and the point where the target's
        // chunk is completed.
        if (rr == kChunkNothingLeft) {
            KvlUnlockHandle(buffer);
            r = ChunkWriteEnd(target);
            break;
        }
        r = rr;
        if (r == 0) r = ChunkWriteBytes(target, p, n);
        KvlUnlockHandle(buffer);
    }
    // ChunkWriteBytes may already have abandoned the write, so the index is tested first. The
    // cleanup below runs after success and failure alike.
    if (r != 0 && target->writeIndex >= 0) AbandonWrite(target);
    SpecStreamFreeBuffer(source->stream);
    ChunkReadEnd(source);
    return Store(source, r);
}

int32_t ChunkAppendBegin(ChunkFile *f, int32_t index) {
    if (f == nullptr) return 0;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    if (index < kFirstChunkIndex) return Store(f, kChunkBadIndex);
    if (f->stream == nullptr) return Store(f, kChunkNoStream);
    uint32_t size = 0;
    int32_t r = SpecStreamGetSize(f->stream, &size);
    // The chunk starts at an even offset from the container's start.
    if (r == 0 && ((size - f->base) & 1u)) {
        // If the container starts at 0 and the stream is 101 bytes long, one zero byte is added
        // and the chunk starts at 102.
        const uint8_t pad = 0;
        r = SpecStreamSeek(f->stream, size);
        if (r == 0) r = SpecStreamWrite(f->stream, &pad, 1);
        ++size;
    }
    // The chunk's earlier space becomes junk rather than being lost.
    if (r == 0) r = ReleaseChunkSpace(f, index);
    if (r == 0) {
        // The offset is recorded before the outside writer runs, and ChunkAppendEnd works out the
        // length from it.
        SetEntryOffset(f, index, static_cast<int32_t>(size));
        SetEntryFlags(f, index, EntryFlags(f, index) & ~kEntryReserved);
        // The stream stays closed while the outside writer appends to the file. ChunkAppendEnd
        // opens it again, so the file's other chunks can't be read from the stream in between.
        r = SpecStreamClose(f->stream);
    }
    return Store(f, r);
}

int32_t ChunkAppendEnd(ChunkFile *f, int32_t index) {
    if (f == nullptr) return 0;
    if (CheckChunkIndex(f, index, kEntryUnused) != 0) return f->lastResult;
    if (f->stream == nullptr) return Store(f, kChunkNoStream);
    int32_t r = SpecStreamOpen(f->stream);
    uint32_t size = 0;
    if (r == 0) r = SpecStreamGetSize(f->stream, &size);
    int32_t off = EntryOffset(f, index);
    // The outside writer appends a whole chunk, header included; the body is
    // what follows the header.
    if (r == 0 && (off < 0 || static_cast<uint64_t>(off) + 8 > size)) r = kChunkMalformed;
    if (r == 0) {
        // Everything from the chunk's start to the end of the stream belongs to it: size 1508 and
        // offset 1000 give a body of 500 bytes. The writer must therefore add nothing after the
        // chunk.
        uint32_t length = size - static_cast<uint32_t>(off) - 8;
        SetEntryLength(f, index, length);
        int64_t end = static_cast<int64_t>(off) + 8 + Even(length);
        // The container end is moved forward if the new chunk passes it, but not back.
        if (end > ChunkFileEnd(f)) SetChunkFileEnd(f, end);
        SetEntryFlags(f, index, EntryFlags(f, index) & ~kEntryDirty);
        MarkEntryDirty(f, 2);
    }
    return Store(f, r);
}
