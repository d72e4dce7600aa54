// Cast-library properties (exports 347, 348) and the clearing of a
// library's modified flag (export 216). The session exports run in the
// session's context, the movie export in the movie's.
#include "cast/castlib_props.h"

#include <cstring>

#include "cast/castlib.h"
#include "cast/script_members.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/config_record.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"

#include "platform/filespec.h"
#include "snvapi.h"

namespace {

// The first two are how many words the exported calls clear on failure, so a caller's record must
// hold at least four words for a get and two for a set.
enum : int32_t { kGetRecordWords = 4, kSetRecordWords = 2, kOldWriterVersion = 1800 };

const FileSpec *CastLibSpec(const CastLib *cast) {
    if (cast == nullptr) return nullptr;
    if (!cast->internal)
        return cast->fileSpec != nullptr ? static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec)) : nullptr;
    // Either way the pointer leads into storage owned by the library or its movie; callers only
    // read it and must not dispose it.
    return cast->movie != nullptr ? &cast->movie->spec : nullptr;
}

// The container the library's chunks are in: its own file, or its movie's.
ContainerRef *CastLibContainer(CastLib *cast) {
    if (cast == nullptr) return nullptr;
    // An internal library has a container only while its movie's file is open, a test
    // CastLibFileRef leaves to its callers.
    if (cast->internal) return cast->movie != nullptr && cast->movie->fileOpen ? &cast->movie->fileRef : nullptr;
    return &cast->container;
}

// {tag, id, mode, out}: the chunk of the tag under the library's owner id +
// id. Mode 0 gives its size in out, any other mode a new handle with its
// bytes (the caller's to dispose).
int32_t ReadLibraryChunk(CastLib *cast, SnvWord *record) {
    ContainerRef *ref = CastLibContainer(cast);
    if (ref == nullptr || ref->file == nullptr) return 0;
    auto tag = static_cast<uint32_t>(record[0]);
    auto id = static_cast<intptr_t>(record[1]);
    // Keeps the sum below within 32 bits. With an owner id of 1024, id 2 looks up owner 1026, and
    // the largest id accepted is 2147482623.
    if (id < 0 || id > INT32_MAX - cast->ownerId) return 0;
    auto owner = static_cast<int32_t>(cast->ownerId + id);
    // A missing chunk is a failure in both modes, so a caller can tell it from a chunk of size 0.
    if (FindChunkByTag(ref->file, tag, owner) < 0) return 0;
    if (record[2] == 0) {
        uint32_t size = 0;
        GetChunkSizeByTag(ref, tag, owner, &size);
        record[3] = size;
        return 1;
    }
    KvlHandle data = nullptr;
    // This call reports success as 0, the reverse of the functions here.
    if (ReadChunkThroughStream(ref->file, tag, owner, &data) != 0) return 0;
    record[3] = reinterpret_cast<SnvWord>(data);
    return 1;
}

int32_t GetProp(CastLib *cast, int32_t property, SnvWord *record) {
    // Clears the whole record before storing the value in word 0, so a case that takes arguments
    // from the record must read them before it answers.
    auto answer = [record](intptr_t v) {
        std::memset(record, 0, sizeof(SnvWord) * kGetRecordWords);
        record[0] = static_cast<SnvWord>(v);
        return 1;
    };
    switch (property) {
    case 1: return answer(GetMovieReleaseLevel(&cast->config));
    case 2: return answer(GetConfigVersion(&cast->config) & 0xFFFF);
    case 3: return answer(CastLibLastMember(cast) & 0xFFFF);
    // A loaded library without a context goes through CastLibScriptContext; one not loaded yet
    // answers 0.
    case 4: return answer(cast->scriptContext == 0 && cast->loaded ? CastLibScriptContext(cast) : cast->scriptContext);
    case 5: return answer(cast->hostData);
    case 6: {
        if (cast->castInfo == nullptr) return 0;
        // The item number is the low 16 bits of word 1, in SetProp too; word 0 carries the handle.
        auto item = static_cast<int32_t>(static_cast<uint16_t>(record[1]));
        KvlHandle h = IndexedListItemToHandle(cast->castInfo, item, false);
        if (h == nullptr) return 0;
        return answer(reinterpret_cast<intptr_t>(h));
    }
    case 7: return answer(cast->loaded ? 1 : 0);
    case 8: return answer(cast->internal ? 1 : 0);
    case 9: {
        // Word 0 holds the address of the caller's buffer and word 1 its size. This case does not
        // use `answer`, which would wipe the address; it only replaces the size with the path's
        // length.
        auto size = static_cast<intptr_t>(record[1]);
        if (!CastLibFilePath(cast, reinterpret_cast<char *>(record[0]), &size)) return 0;
        record[1] = static_cast<SnvWord>(size);
        return 1;
    }
    case 10: return answer(cast->modified ? 1 : 0);
    case 11: return answer(CastLibStatusBits(cast));
    case 12: return ReadLibraryChunk(cast, record);
    case 13:
        // An internal library shares its movie's file, so the movie's flag decides.
        if (cast->internal) return answer(cast->movie != nullptr && cast->movie->fromCompressed ? 1 : 0);
        return answer(cast->fromCompressed ? 1 : 0);
    default: return 0;
    }
}

int32_t SetProp(CastLib *cast, int32_t property, const SnvWord *record) {
    switch (property) {
    case 5: cast->hostData = static_cast<intptr_t>(record[0]); return 1;
    case 6: {
        auto item = static_cast<int32_t>(static_cast<uint16_t>(record[1]));
        auto source = reinterpret_cast<KvlHandle>(record[0]);
        // Tested before a list is made, so an item number out of range changes nothing.
        if (item > kIndexedListMaxItems - 1) return 0;
        bool made = false;
        if (cast->castInfo == nullptr) {
            cast->castInfo = IndexedListNew(4);
            if (cast->castInfo == nullptr) return 0;
            made = true;
        }
        if (IndexedListSetFromHandle(&cast->castInfo, item, source) == 1) return 1;
        // A list made just for this item is disposed again when storing fails, while one that
        // existed before stays.
        if (made) IndexedListDispose(&cast->castInfo);
        return 0;
    }
    // Sets the flag whatever the record holds; clearing goes through ApiClearCastLibModified.
    case 10: cast->modified = 1; return 1;
    default: return 0;
    }
}

} // namespace

int32_t CastLibFilePath(const CastLib *cast, char *buffer, intptr_t *size) {
    if (buffer == nullptr || size == nullptr || *size < 1) return 0;
    char path[sizeof(FileSpec::path)] = {0};
    const FileSpec *spec = CastLibSpec(cast);
    // A library without a spec leaves the path empty, and the call still succeeds with a length of
    // 0.
    if (spec != nullptr) KvlFileSpecPath(spec, path, sizeof path, sizeof path - 1);
    // The size passed in counts the NUL, the one handed back does not: a 10-character path in a
    // buffer of 8 gives 7 characters, a NUL and a size of 7. A longer path is cut without an
    // error.
    size_t n = strnlen(path, static_cast<size_t>(*size - 1));
    std::memcpy(buffer, path, n);
    buffer[n] = '\0';
    *size = static_cast<intptr_t>(n);
    return 1;
}

int32_t CastLibStatusBits(const CastLib *cast) {
    if (cast == nullptr) return 0;
    // An internal library answers 8 alone; the other bits describe an external library's own file.
    if (cast->internal) return 8;
    int32_t bits = 0;
    if (cast->container.file == nullptr) bits |= 1;
    if (cast->container.file != nullptr && cast->container.access == 1) bits |= 4;
    if (cast->hostFileWord != 0) bits |= 2;
    int32_t version = GetConfigVersion(&cast->config);
    // A version of 0 does not count as old. A library with no open file, a nonzero host word and
    // version 1700 answers 1 + 2 + 16 = 19.
    if (cast->oldWriter || (version != 0 && version < kOldWriterVersion)) bits |= 16;
    return bits;
}

extern "C" int32_t GetCastLibProp(PlaybackSession *session, int32_t number, int32_t property, SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (session != nullptr && SessionEngine(session) != nullptr) {
        SessionContextScope scope(session);
        CastLib *cast = GetCastLib(SessionEngine(session), number);
        if (cast != nullptr) ok = GetProp(cast, property, record);
    }
    // Every failure, including an unknown library or a missing session, leaves zeros, so a caller
    // never reads its own arguments back as an answer. For property 9 this wipes the buffer
    // address too.
    if (!ok) std::memset(record, 0, sizeof(SnvWord) * kGetRecordWords);
    return ok;
}

extern "C" int32_t SetCastLibProp(PlaybackSession *session, int32_t number, int32_t property, SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (session != nullptr && SessionEngine(session) != nullptr) {
        SessionContextScope scope(session);
        CastLib *cast = GetCastLib(SessionEngine(session), number);
        if (cast != nullptr) ok = SetProp(cast, property, record);
    }
    // On success the record is left as the caller filled it, since SetProp only reads it.
    if (!ok) std::memset(record, 0, sizeof(SnvWord) * kSetRecordWords);
    return ok;
}

extern "C" int32_t ApiClearCastLibModified(EngineMovie *movie, int32_t number) {
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    CastLib *cast = GetCastLib(movie->session, number);
    // When the number names no library, the movie's own modified flag is cleared instead, and the
    // call returns 1 in both cases.
    if (cast != nullptr) cast->modified = 0;
    else movie->record->modified = 0;
    return 1;
}
