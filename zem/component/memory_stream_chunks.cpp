/*
 * Serves one record of a chunk stream, or the chunk stream as it stands, through the memory
 * stream's slots. Init ties a closed instance to a chunk stream, a tag and a size. Open then opens
 * or begins the record and notes where the chunk stream stands, and reads, writes and seeks go
 * straight to that chunk stream until Close. No bytes or position are kept here: position is the
 * chunk stream's own cursor less the base noted at open, so anything else that moves that cursor
 * moves this stream too.
 */
#include "chunkfile/chunk_stream.h"
#include "chunkfile/result_codes.h"
#include "zem/component/class_registry.h"
#include "zem/component/memory_stream.h"
#include "zem/component/zem_objects.h"

namespace {

MemoryStreamData *DataOf(void *self) {
    return static_cast<MemoryStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(self)));
}

// Refused while open, since Close must end the record on the same chunk stream that Open began it
// on. The pointer is only borrowed and has to outlive any open state, because destruction closes
// through it.
SnvResult Init(void *self, ChunkStream *chunks, int32_t tag, uint32_t size) {
    MemoryStreamData *d = DataOf(self);
    if (d->state != 0) return SNV_E_STREAM_OPEN;
    d->chunks = chunks;
    d->tag = tag;
    d->size = size;
    d->state = 0;
    d->word = 0;
    d->base = 0;
    return SNV_OK;
}

// The state picks the cursor, so it must be set before this is called. A negative position counts
// as 0.
uint32_t Here(MemoryStreamData *d) {
    const int32_t at = d->state == 2 ? ChunkStreamWritePos(d->chunks) : ChunkStreamReadPos(d->chunks);
    return at > 0 ? static_cast<uint32_t>(at) : 0;
}

} // namespace

const StreamSetupMethods kStreamSetupTable = {SharedQueryInterface, SharedAddRef, SharedRelease, Init};

SnvResult MemoryStreamConstruct(SnvInstance *instance) {
    auto *d = static_cast<MemoryStreamData *>(SNV_INSTANCE_DATA(instance));
    *d = {};
    d->tag = -1;
    return SNV_OK;
}

void MemoryStreamDestruct(SnvInstance *instance) {
    auto *d = static_cast<MemoryStreamData *>(SNV_INSTANCE_DATA(instance));
    // An open record is ended here, but the result of that close is lost; a writer that needs it
    // closes first.
    if (d->chunks != nullptr && d->state != 0) ChunkMemoryStreamClose(d);
    if (d->owned != nullptr) {
        KvlUnlockHandle(d->owned);
        KvlDisposeHandle(d->owned);
        d->owned = nullptr;
    }
}

void *NewMemoryStreamOnData(ChunkStream *chunks, int32_t tag, uint32_t size) {
    static const SnvGuid kClass = SNV_GUID(0xAC736495, 0x0012, 0xE369, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
    static const SnvGuid kStream = SNV_IID_STREAM;
    static const SnvGuid kSetup = SNV_IID_STREAM_SETUP;
    if (chunks == nullptr) return nullptr;
    void *stream = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kClass), AsZemGuid(&kStream), &stream) != SNV_OK || stream == nullptr)
        return nullptr;
    void *setup = nullptr;
    const auto *unknown = *static_cast<const SnvUnknownMethods *const *>(stream);
    SnvResult r = unknown->queryInterface(stream, &kSetup, &setup);
    if (r == SNV_OK && setup != nullptr) {
        const auto *s = *static_cast<const StreamSetupMethods *const *>(setup);
        r = s->init(setup, chunks, tag, size);
        s->release(setup);
    }
    // The set-up reference is already dropped, so releasing the stream gives up the last one held
    // here. On success the caller owns that reference and gets a stream still closed.
    if (r != SNV_OK) {
        unknown->release(stream);
        return nullptr;
    }
    return stream;
}

SnvResult ChunkMemoryStreamOpen(MemoryStreamData *d, int32_t mode, intptr_t word) {
    if (d->state != 0) return SNV_E_STREAM_OPEN;
    if (mode == SNV_STREAM_READ) {
        if (d->tag != -1 && ChunkStreamOpenRecord(d->chunks, static_cast<uint32_t>(d->tag)) != 0)
            return SNV_E_STREAM_FAILED;
        d->state = 1;
    } else if (mode == SNV_STREAM_WRITE) {
        if (d->tag != -1 &&
            ChunkStreamBeginRecord(d->chunks, static_cast<uint32_t>(d->tag), static_cast<int32_t>(d->size)) != 0)
            return SNV_E_STREAM_FAILED;
        d->state = 2;
    } else {
        return SNV_E_STREAM_MODE;
    }
    d->mode = mode;
    d->word = word;
    // Taken after the record is opened and the state set, so that position 0 is where the record's
    // data starts on the right cursor.
    d->base = Here(d);
    return SNV_OK;
}

SnvResult ChunkMemoryStreamClose(MemoryStreamData *d) {
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    SnvResult r = SNV_OK;
    if (d->tag != -1) {
        if (d->state == 1) {
            if (ChunkStreamCloseRecord(d->chunks) != 0) r = SNV_E_STREAM_FAILED;
        } else {
            const int32_t e = ChunkStreamEndRecord(d->chunks);
            if (e != 0) r = e == kChunkSizeMismatch ? SNV_E_STREAM_FULL : SNV_E_STREAM_FAILED;
        }
    }
    // Closed even when ending the record failed, so a second Close answers not open. The binding
    // stays, and the stream can be opened again.
    d->state = 0;
    return r;
}

SnvResult ChunkMemoryStreamRead(MemoryStreamData *d, void *buffer, uint32_t count, uint32_t *actual) {
    if (actual != nullptr) *actual = 0;
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    if (d->state != 1) return SNV_E_STREAM_MODE;
    if (buffer == nullptr && count > 0) return SNV_E_BAD_ARGUMENT;
    const uint32_t at = Here(d) - d->base;
    uint32_t size = 0;
    ChunkMemoryStreamSize(d, &size);
    // Summed in 64 bits so a huge count cannot wrap. With size 10 and position 8, a read of 4
    // gives 2 bytes and sets actual to 2; without actual the caller could not learn of the short
    // read, so it gets the end code and nothing is read.
    if (uint64_t{at} + count > size) {
        if (actual == nullptr || at >= size) return SNV_E_STREAM_END;
        count = size - at;
    }
    uint32_t n = count;
    const int32_t r = ChunkStreamRead(d->chunks, buffer, &n);
    if (r != 0) {
        if (r == kChunkNothingLeft) {
            // Puts the cursor back where the read began.
            ChunkStreamSeekRead(d->chunks, d->base + at);
            return SNV_E_STREAM_END;
        }
        return SNV_E_STREAM_FAILED;
    }
    if (actual != nullptr) *actual = n;
    return SNV_OK;
}

SnvResult ChunkMemoryStreamPeek(MemoryStreamData *d, void *buffer, uint32_t count, uint32_t *actual) {
    const uint32_t at = Here(d);
    const SnvResult r = ChunkMemoryStreamRead(d, buffer, count, actual);
    // Restored after a failed read too, but only when reading: in write state the position taken
    // above is the write cursor's.
    if (d->state == 1) ChunkStreamSeekRead(d->chunks, at);
    return r;
}

SnvResult ChunkMemoryStreamWrite(MemoryStreamData *d, const void *buffer, uint32_t count, uint32_t *actual) {
    if (actual != nullptr) *actual = 0;
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    if (d->state != 2) return SNV_E_STREAM_MODE;
    if (buffer == nullptr && count > 0) return SNV_E_BAD_ARGUMENT;
    const int32_t r = ChunkStreamWrite(d->chunks, buffer, count);
    if (r != 0) return r == kChunkSizeMismatch ? SNV_E_STREAM_FULL : SNV_E_STREAM_FAILED;
    if (actual != nullptr) *actual = count;
    return SNV_OK;
}

SnvResult ChunkMemoryStreamPosition(MemoryStreamData *d, uint32_t *position) {
    *position = d->state != 0 ? Here(d) - d->base : 0;
    return SNV_OK;
}

SnvResult ChunkMemoryStreamSeek(MemoryStreamData *d, uint32_t position) {
    if (d->state == 0) return SNV_E_STREAM_NOT_OPEN;
    const uint64_t to = uint64_t{d->base} + position;
    // The write seek takes a signed 32-bit position. Base 0x7FFFFFF0 plus 0x10 is 0x80000000 and
    // is refused.
    if (to > 0x7FFFFFFFu) return SNV_E_STREAM_FAILED;
    const int32_t r = d->state == 1 ? ChunkStreamSeekRead(d->chunks, static_cast<uint32_t>(to))
                                    : ChunkStreamSeekWrite(d->chunks, static_cast<int32_t>(to));
    return r == 0 ? SNV_OK : SNV_E_STREAM_FAILED;
}

SnvResult ChunkMemoryStreamSize(MemoryStreamData *d, uint32_t *size) {
    // A record being read has its size asked of the chunk stream; otherwise the size given to Init
    // is answered, which while writing is the declared size, not the bytes written so far.
    if (d->state == 1 && d->tag != -1) {
        const int32_t n = ChunkStreamRecordSize(d->chunks, static_cast<uint32_t>(d->tag));
        *size = n > 0 ? static_cast<uint32_t>(n) : 0;
    } else {
        *size = d->size;
    }
    return SNV_OK;
}

SnvResult ChunkMemoryStreamFlush(MemoryStreamData *d) {
    // Close leaves the mode as it was, so a flush after closing can still reach the chunk stream.
    if (d->mode == 0) return SNV_OK;
    return ChunkStreamFlush(d->chunks) == 0 ? SNV_OK : SNV_E_STREAM_FAILED;
}
