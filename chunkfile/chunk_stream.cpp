// ChunkStream over memory records, component streams and chunk files.
#include "chunkfile/chunk_stream.h"

#include <cstring>

#include "chunkfile/body_io.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "core/base/byte_order.h"
#include "core/base/session_errors.h"

namespace {

// One dispatch serves all three backings: each public call asks ModeOf where the bytes live and
// forwards to the chunk file, works on the memory handle, or calls the component stream's method
// table. File calls return their result directly and leave lastResult alone; stream calls and
// memory writes also record it there.
enum Mode { kNone, kFile, kMemory, kStream };

// The first backing set wins, in the order file, buffer, stream. A null or empty ChunkStream gives
// kNone, for which the calls do nothing and return 0.
Mode ModeOf(const ChunkStream *cs) {
    if (cs == nullptr) return kNone;
    if (cs->file) return kFile;
    if (cs->buffer) return kMemory;
    if (cs->stream) return kStream;
    return kNone;
}

int32_t Keep(ChunkStream *cs, uint32_t zem) {
    cs->lastResult = ZemResultToChunkError(zem);
    return cs->lastResult;
}

uint8_t *Bytes(ChunkStream *cs) { return static_cast<uint8_t *>(KvlHandleData(cs->buffer)); }
size_t Used(ChunkStream *cs) { return KvlGetHandleSize(cs->buffer); }

// Appends to the memory buffer; the result is the memory result.
int32_t Append(ChunkStream *cs, const void *bytes, uint32_t count) {
    size_t at = Used(cs);
    if (!KvlSetHandleSize(cs->buffer, at + count)) {
        cs->lastResult = KvlMemError() != 0 ? KvlMemError() : kKvlMemFull;
        return cs->lastResult;
    }
    // Bytes is asked for again after the resize, because growing a handle can move its block.
    if (count != 0) std::memcpy(Bytes(cs) + at, bytes, count);
    cs->lastResult = 0;
    return 0;
}

} // namespace

// The caller's handle is borrowed: nothing here disposes it. A cursor of -1 means append, so
// writing starts at the current end of the buffer.
void ChunkStreamInitWrite(ChunkStream *cs, KvlHandle buffer, uint32_t base) {
    std::memset(cs, 0, sizeof *cs);
    cs->buffer = buffer;
    cs->areaStart = base;
    cs->cursor = -1;
}

void ChunkStreamInitRead(ChunkStream *cs, KvlHandle buffer, int32_t word, uint32_t start, uint32_t length) {
    std::memset(cs, 0, sizeof *cs);
    cs->buffer = buffer;
    cs->callerWord = word;
    cs->areaStart = start;
    // Summed in 64 bits so that start plus length cannot wrap, then cut to the buffer: start 100
    // and length 50 in a 120-byte handle give an area end of 120.
    uint64_t end = static_cast<uint64_t>(start) + length;
    size_t have = KvlGetHandleSize(buffer);
    cs->areaEnd = static_cast<uint32_t>(end < have ? end : have);
}

void ChunkStreamOnChunkFile(ChunkStream *cs, ChunkFile *file, int32_t word) {
    std::memset(cs, 0, sizeof *cs);
    cs->file = file;
    cs->callerWord = word;
}

void ChunkStreamOnStream(ChunkStream *cs, ZemStream *stream) {
    std::memset(cs, 0, sizeof *cs);
    cs->stream = stream;
}

int32_t ChunkStreamBeginRecord(ChunkStream *cs, uint32_t tagOrIndex, int32_t size) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWriteBegin(cs->file, static_cast<int32_t>(tagOrIndex), size);
    case kMemory: {
        // A memory record is an 8-byte header, tag then length, both big-endian, followed by its
        // data. An unknown size is written as 0 for now; ChunkStreamEndRecord puts the real length
        // in.
        uint8_t head[8];
        WriteBE32(head, 8, 0, tagOrIndex);
        WriteBE32(head, 8, 4, size < 0 ? 0u : static_cast<uint32_t>(size));
        int32_t r = Append(cs, head, 8);
        // The data starts right after the header just appended. With 20 bytes already in the
        // buffer, the header takes 20 to 27 and recordData becomes 28.
        cs->recordData = static_cast<uint32_t>(Used(cs));
        cs->cursor = -1;
        return r;
    }
    default: return 0;
    }
}

int32_t ChunkStreamWrite(ChunkStream *cs, const void *bytes, uint32_t count) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWriteBytes(cs->file, bytes, count);
    case kMemory: {
        if (cs->cursor < 0) return Append(cs, bytes, count);
        // Callers keep explicit positions inside the record; the buffer still
        // grows rather than being written past its end.
        uint64_t at = static_cast<uint64_t>(cs->recordData) + static_cast<uint32_t>(cs->cursor);
        // Only the part reaching past the end makes the buffer grow. With recordData 28, cursor 2
        // and 33 bytes used, writing 4 bytes covers 30 to 33 and extends the buffer to 34.
        if (at + count > Used(cs) && !KvlSetHandleSize(cs->buffer, at + count)) {
            cs->lastResult = KvlMemError() != 0 ? KvlMemError() : kKvlMemFull;
            return cs->lastResult;
        }
        if (count != 0) std::memcpy(Bytes(cs) + at, bytes, count);
        // The cursor stays explicit after the write, so later writes continue from here until a
        // negative seek, or the begin or end of a record, returns to appending.
        cs->cursor += static_cast<int32_t>(count);
        cs->lastResult = 0;
        return 0;
    }
    case kStream: {
        uint32_t put = 0;
        return Keep(cs, cs->stream->methods->write(cs->stream, bytes, count, &put));
    }
    default: return 0;
    }
}

int32_t ChunkStreamEndRecord(ChunkStream *cs) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWriteEnd(cs->file);
    case kMemory: {
        size_t used = Used(cs);
        // A header needs 8 bytes before the data, so a smaller recordData means no record was
        // begun and there is no length field to fill.
        if (cs->recordData < 8 || cs->recordData > used) return 0;
        // The length is measured to the end of the buffer, not to the cursor, so seeking back to
        // patch a field does not shorten the record. It also replaces any announced size: data at
        // 28 with 33 bytes used stores 5 at offset 24.
        WriteBE32(Bytes(cs), used, cs->recordData - 4, static_cast<uint32_t>(used - cs->recordData));
        cs->cursor = -1;
        return 0;
    }
    default: return 0;
    }
}

int32_t ChunkStreamSeekWrite(ChunkStream *cs, int32_t position) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWriteSeek(cs->file, position);
    case kMemory: cs->cursor = position < 0 ? -1 : position; return 0;
    case kStream: return Keep(cs, cs->stream->methods->seek(cs->stream, static_cast<uint32_t>(position)));
    default: return 0;
    }
}

int32_t ChunkStreamWritePos(ChunkStream *cs) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWritePos(cs->file);
    // Positions count from the start of the record's data; while appending, that is everything
    // written since the header.
    case kMemory: return cs->cursor >= 0 ? cs->cursor : static_cast<int32_t>(Used(cs) - cs->recordData);
    case kStream: {
        uint32_t p = 0;
        // The return value carries the position, so the outcome of the call is found only in
        // lastResult.
        Keep(cs, cs->stream->methods->tell(cs->stream, &p));
        return static_cast<int32_t>(p);
    }
    default: return 0;
    }
}

int32_t ChunkStreamFlush(ChunkStream *cs) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkWriteFlush(cs->file);
    case kStream: return Keep(cs, cs->stream->methods->flush(cs->stream));
    default: return 0;
    }
}

// Walks the headers from the start of the area, and the first record with the tag wins over later
// duplicates. On failure both outputs stay -1.
int32_t FindStreamRecord(ChunkStream *cs, uint32_t tag, int32_t *dataOffset, int32_t *length) {
    *dataOffset = -1;
    *length = -1;
    if (ModeOf(cs) != kMemory) return -1;
    const uint8_t *p = Bytes(cs);
    size_t n = Used(cs);
    // The area end is checked against the present size again, since the handle may have been
    // resized since the reader was set up.
    uint64_t end = cs->areaEnd < n ? cs->areaEnd : n;
    for (uint64_t pos = cs->areaStart; pos < end;) {
        uint32_t t = 0, len = 0;
        if (!ReadBE32(p, n, pos, &t) || !ReadBE32(p, n, pos + 4, &len)) break;
        if (t == tag) {
            // A record that runs past its area is not handed out.
            if (pos + 8 + len > end) break;
            *dataOffset = static_cast<int32_t>(pos + 8);
            *length = static_cast<int32_t>(len);
            return 0;
        }
        // Records follow each other without padding: one at 0 with length 5 puts the next at 13.
        // The 64-bit sum keeps a huge length from wrapping back to an earlier position, and the
        // step of at least 8 guarantees the loop ends.
        pos += 8 + static_cast<uint64_t>(len);
    }
    return -1;
}

int32_t ChunkStreamOpenRecord(ChunkStream *cs, uint32_t tagOrIndex) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkReadBegin(cs->file, static_cast<int32_t>(tagOrIndex));
    case kMemory: {
        int32_t off = 0, len = 0;
        int32_t r = FindStreamRecord(cs, tagOrIndex, &off, &len);
        // A missing record leaves an empty one open, so a caller that ignores the -1 reads zero
        // bytes.
        cs->recordData = off < 0 ? 0 : static_cast<uint32_t>(off);
        cs->recordLength = len < 0 ? 0 : static_cast<uint32_t>(len);
        cs->cursor = 0;
        return r;
    }
    default: return 0;
    }
}

int32_t ChunkStreamRead(ChunkStream *cs, void *buffer, uint32_t *count) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkReadBytes(cs->file, buffer, count);
    case kMemory: {
        uint32_t at = cs->cursor < 0 ? 0 : static_cast<uint32_t>(cs->cursor);
        // Reads stop at the end of the record and report the shorter count, still with result 0.
        // In a 10-byte record at cursor 7, a request for 8 delivers 3; the next delivers 0.
        uint32_t left = at < cs->recordLength ? cs->recordLength - at : 0;
        uint32_t n = *count < left ? *count : left;
        if (n != 0) std::memcpy(buffer, Bytes(cs) + cs->recordData + at, n);
        cs->cursor = static_cast<int32_t>(at + n);
        *count = n;
        return 0;
    }
    case kStream: {
        uint32_t got = 0;
        int32_t r = Keep(cs, cs->stream->methods->read(cs->stream, buffer, *count, &got));
        *count = got;
        return r;
    }
    default: *count = 0; return 0;
    }
}

int32_t ChunkStreamCloseRecord(ChunkStream *cs) { return ModeOf(cs) == kFile ? ChunkReadEnd(cs->file) : 0; }

int32_t ChunkStreamSeekRead(ChunkStream *cs, uint32_t position) {
    switch (ModeOf(cs)) {
    case kFile: return ChunkReadSeek(cs->file, position);
    // Capped so that the signed cursor cannot turn negative. A position past the record is
    // accepted, and reads there return nothing.
    case kMemory: cs->cursor = static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position); return 0;
    case kStream: return Keep(cs, cs->stream->methods->seek(cs->stream, position));
    default: return 0;
    }
}

int32_t ChunkStreamReadPos(ChunkStream *cs) {
    switch (ModeOf(cs)) {
    case kFile: return static_cast<int32_t>(ChunkReadPos(cs->file));
    case kMemory: return cs->cursor;
    case kStream: {
        uint32_t p = 0;
        Keep(cs, cs->stream->methods->tell(cs->stream, &p));
        return static_cast<int32_t>(p);
    }
    default: return 0;
    }
}

int32_t ChunkStreamRecordSize(ChunkStream *cs, uint32_t tagOrIndex) {
    switch (ModeOf(cs)) {
    case kFile: return static_cast<int32_t>(GetChunkSize(cs->file, static_cast<int32_t>(tagOrIndex)));
    case kMemory: {
        int32_t off = 0, len = 0;
        // Looks up into locals, so asking for a size does not disturb the record being read. A
        // missing tag gives -1.
        FindStreamRecord(cs, tagOrIndex, &off, &len);
        return len;
    }
    case kStream: {
        uint32_t n = 0;
        // A component stream has no records here, so the tag is ignored and the size is that of
        // the whole stream.
        Keep(cs, cs->stream->methods->size(cs->stream, &n));
        return static_cast<int32_t>(n);
    }
    default: return 0;
    }
}

// ---- one chunk as a support-layer stream ------------------------------------------

namespace {

// Shared by all the opening functions below; until SetChunkStreamOpener supplies one, every open
// fails with kFileOtherFailure.
ChunkStreamOpener gOpener{};

enum : int32_t { kRequestRead = 1, kRequestWrite = 2 };

int32_t OpenWith(ChunkFile *file, int32_t index, uint32_t size, int32_t request, KvlStream **stream) {
    if (stream == nullptr) return kFileOtherFailure;
    *stream = nullptr;
    if (file == nullptr || gOpener.open == nullptr) return kFileOtherFailure;
    int32_t supportError = 0;
    *stream = gOpener.open(file, index, size, request, &supportError);
    // The returned stream alone decides success; supportError is looked at only when there is
    // none.
    if (*stream != nullptr) return kFileOk;
    // A failure the support layer has no word for is still a failure.
    const int32_t code = FileErrorOfKvlError(supportError);
    return code != kFileOk ? code : kFileOtherFailure;
}

} // namespace

void SetChunkStreamOpener(const ChunkStreamOpener *opener) {
    // The struct is copied, so the caller's own may go away afterwards. Null removes the opener.
    gOpener = opener != nullptr ? *opener : ChunkStreamOpener{};
}

int32_t OpenChunkStream(ChunkFile *file, int32_t index, uint32_t *length, KvlStream **stream) {
    if (length != nullptr) *length = 0;
    const uint32_t size = file != nullptr ? GetChunkSize(file, index) : 0;
    const int32_t r = OpenWith(file, index, size, kRequestRead, stream);
    // The length is reported only for a stream that did open; on failure it stays 0.
    if (r == kFileOk && length != nullptr) *length = size;
    return r;
}

int32_t OpenChunkStreamForWrite(ChunkFile *file, int32_t index, int32_t size, KvlStream **stream) {
    return OpenWith(file, index, static_cast<uint32_t>(size), kRequestWrite, stream);
}

int32_t OpenChunkForRead(ChunkFile *file, uint32_t tag, int32_t owner, uint32_t *length, KvlStream **stream) {
    if (length != nullptr) *length = 0;
    if (stream == nullptr) return kFileOtherFailure;
    *stream = nullptr;
    // Index 0 is a valid hit. A null file counts as a missing chunk here, unlike in
    // OpenChunkStream, where it is kFileOtherFailure.
    const int32_t index = file != nullptr ? FindChunkByTag(file, tag, owner) : -1;
    if (index < 0) return kFileChunkMissing;
    return OpenChunkStream(file, index, length, stream);
}

int32_t ReadChunkThroughStream(ChunkFile *file, uint32_t tag, int32_t owner, KvlHandle *out) {
    if (out == nullptr) return kFileOtherFailure;
    *out = nullptr;
    uint32_t length = 0;
    KvlStream *stream = nullptr;
    int32_t r = OpenChunkForRead(file, tag, owner, &length, &stream);
    if (r != kFileOk) return r;
    const int32_t read = ReadBody(stream, length, out);
    // Closed before the result is examined, so a failed read releases the stream too.
    KvlStreamClose(stream);
    if (read == 0) return kFileOk;
    return read == kErrOutOfMemory ? kFileNoMemory : kFileReadError;
}
