#include "chunkfile/body_io.h"

#include <cstring>

#include "chunkfile/chunk_stream.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"

int32_t FailWith(EngineSession *session, int32_t code) {
    if (GetSessionError(session) == 0) SetSessionError(session, code);
    return 0;
}

int32_t OpenBodyChunkAt(EngineSession *session, ChunkFile *f, int32_t index, uint32_t tag, KvlHandle *out) {
    *out = nullptr;
    uint32_t found = 0, size = 0;
    if (f == nullptr || index < 0 || GetChunkTagAndSize(f, index, &found, &size) != 0 || found != tag) {
        SetSessionError(session, kErrDamaged);
        return kBodyFailed;
    }
    // The chunk is opened as a stream and copied into the handle once; the
    // stream sees the chunk's bytes wherever they are (the file, a preloaded
    // copy, a compressed container).
    uint32_t length = 0;
    KvlStream *stream = nullptr;
    int32_t r = OpenChunkStream(f, index, &length, &stream);
    if (r != kFileOk) {
        SetSessionError(session, r == kFileNoMemory ? kErrOutOfMemory : kErrDiskRead);
        return kBodyFailed;
    }
    KvlHandle h = nullptr;
    r = ReadBody(stream, length, &h);
    KvlStreamClose(stream);
    if (r != 0) {
        SetSessionError(session, r == kErrOutOfMemory ? kErrOutOfMemory : kErrDiskRead);
        return kBodyFailed;
    }
    *out = h;
    return kBodyPresent;
}

int32_t OpenBodyChunk(EngineSession *session, ChunkFile *f, uint32_t tag, int32_t owner, KvlHandle *out) {
    *out = nullptr;
    int32_t index = FindChunkByTag(f, tag, owner);
    if (index < 0) return kBodyMissing;
    return OpenBodyChunkAt(session, f, index, tag, out);
}

bool StreamHolds(KvlStream *stream, uint64_t count) {
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    if (size == 0) return true;
    return at <= size && size - at >= count;
}

int32_t ReadBody(KvlStream *stream, uint32_t length, KvlHandle *out) {
    *out = nullptr;
    if (stream == nullptr) return kErrDamaged;
    if (KvlStreamError(stream) != 0) return KvlStreamError(stream);
    // A length the stream cannot hold is damage; nothing is allocated for it.
    if (!StreamHolds(stream, length)) return kErrDamaged;
    KvlHandle h = KvlNewHandle(length);
    if (h == nullptr) return kErrOutOfMemory;
    if (length != 0 && KvlStreamRead(stream, KvlHandleData(h), length) != 0) {
        KvlDisposeHandle(h);
        return KvlStreamError(stream) == kKvlEofErr ? kErrDamaged : kErrDiskRead;
    }
    *out = h;
    return 0;
}

int32_t SaveErrorOfStream(int32_t streamError) {
    if (streamError == kKvlMemFull) return kErrOutOfMemory;
    if (streamError == -34) return kErrVolumeFull;
    return kErrSaveTrouble;
}

void CountedTextSpan(const uint8_t *item, size_t itemLength, const uint8_t **chars, size_t *length) {
    *chars = item != nullptr && itemLength > 0 ? item + 1 : nullptr;
    *length = 0;
    if (item == nullptr || itemLength == 0) return;
    size_t room = itemLength - 1;
    size_t n = item[0];
    if (n == 255) {
        const void *nul = std::memchr(item + 1, 0, room);
        n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - (item + 1)) : room;
    }
    *length = n < room ? n : room;
}

size_t PutCountedText(uint8_t *out, const char *chars, size_t length, bool nul) {
    out[0] = static_cast<uint8_t>(length >= 255 ? 255 : length);
    if (length != 0) std::memcpy(out + 1, chars, length);
    if (nul || length >= 255) {
        out[1 + length] = 0;
        return length + 2;
    }
    return length + 1;
}

bool SpecFromStoredPath(FileSpec *spec, const uint8_t *path, size_t length, int32_t) {
    std::memset(spec, 0, sizeof *spec);
    if (path == nullptr || length == 0 || length >= sizeof spec->path) return false;
    char text[sizeof spec->path];
    std::memcpy(text, path, length);
    text[length] = 0;
    if (std::memchr(text, 0, length) != nullptr) return false;
    // Paths arrive as their writer's platform spelled them; the separators
    // tell the platforms apart better than the stored style word, which only
    // says where the writer ran: names separated by back-slashes, or by
    // colons when there is neither kind of slash.
    bool slash = std::memchr(text, '/', length) != nullptr;
    bool backslash = std::memchr(text, '\\', length) != nullptr;
    for (size_t i = 0; i < length && !slash; ++i)
        if (text[i] == '\\' || (!backslash && text[i] == ':')) text[i] = '/';
    if (!KvlFileSpecSet(spec, SNV_LOCATION_LOCAL, text)) return false;
    return true;
}
