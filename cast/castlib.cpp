#include "cast/castlib.h"

#include <cstring>
#include <initializer_list>

#include "cast/members.h"
#include "chunkfile/movie_container.h"
#include "platform/filespec.h"

namespace {

// What the host's go-to-movie hook answers for a file: its word when it took
// care of the file, 0 when it is absent or refuses.
intptr_t HostFileWord(EngineSession *session, const FileSpec *spec) {
    HostPlayer *player = session != nullptr ? SessionPlayer(session->session) : nullptr;
    auto hook = HostProc<HostMovieFileHookProc>(player, HR_MOVIE_FILE_HOOK);
    if (hook == nullptr) return 0;
    FileSpec supplied = *spec;
    intptr_t answer = 0;
    return hook(spec, &supplied, &answer, 1, 0) != 0 ? answer : 0;
}

void Unregister(EngineSession *session, CastLib *cast) {
    int32_t n = cast->number;
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return;
    if (KvlListGetPtr(session->castLibs, n) != cast) return;
    void *none = nullptr;
    KvlListSet(session->castLibs, n, &none);
}

} // namespace

CastLib *CastLibAt(EngineSession *session, int32_t n) {
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return nullptr;
    return static_cast<CastLib *>(KvlListGetPtr(session->castLibs, n));
}

ChunkFile *CastLibChunkFile(const CastLib *cast) { return cast ? cast->container.file : nullptr; }

int32_t AddCastLibRecord(EngineSession *session, const CastLib *description) {
    if (session == nullptr || session->castLibs == nullptr || description == nullptr) return 0;
    auto *cast = static_cast<CastLib *>(KvlNewPtrClear(sizeof(CastLib)));
    if (cast == nullptr) return 0;
    *cast = *description;
    cast->session = session;
    cast->useCount = 1;
    cast->fromCompressed = 0;
    cast->ownsBlock = 1;
    if (cast->container.session == nullptr) cast->container.session = session;

    int32_t count = KvlListCount(session->castLibs);
    int32_t number = 0;
    for (int32_t n = 1; n < count && number == 0; ++n) {
        if (KvlListGetPtr(session->castLibs, n) != nullptr) continue;
        void *p = cast;
        if (KvlListSet(session->castLibs, n, &p)) number = n;
    }
    if (number == 0) {
        if (count < 1 || count > 0xFFFF || !KvlListAppendPtr(session->castLibs, cast)) {
            KvlDisposePtr(cast);
            return 0;
        }
        number = count;
        session->castLibCount = count;
    }
    cast->number = number;
    // Slots made before the number was known name no library yet.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        m->session = session;
        m->ref = (m->ref & 0xFFFF0000u) | static_cast<uint16_t>(number);
    }
    return number;
}

CastLib *FindCastLibByFile(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr || spec == nullptr) return nullptr;
    intptr_t word = HostFileWord(session, spec);
    int32_t count = KvlListCount(session->castLibs);
    for (int32_t n = 1; n < count; ++n) {
        auto *cast = static_cast<CastLib *>(KvlListGetPtr(session->castLibs, n));
        if (cast == nullptr || cast->number == 0 || cast->useCount == 0 || cast->fileSpec == nullptr) continue;
        if (KvlGetHandleSize(cast->fileSpec) < sizeof(FileSpec)) continue;
        if (!KvlFileSpecEqual(static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec)), spec)) continue;
        if (cast->hostFileWord == word) return cast;
    }
    return nullptr;
}

CastLib *UseCastLibByFile(EngineSession *session, const FileSpec *spec) {
    CastLib *cast = FindCastLibByFile(session, spec);
    if (cast != nullptr) ++cast->useCount;
    return cast;
}

int32_t UseCastLib(EngineSession *session, int32_t number) {
    CastLib *cast = CastLibAt(session, number);
    if (cast == nullptr || cast->number == 0) return 0;
    ++cast->useCount;
    return 1;
}

void CastLibFreeContents(CastLib *cast) {
    if (cast == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DisposeMember(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    KvlListDispose(cast->members);
    cast->members = nullptr;
    if (cast->container.file != nullptr) CloseMovieContainer(cast->container.file);
    cast->container.file = nullptr;
    for (KvlHandle *h : {&cast->fileSpec, &cast->recordedFolder, &cast->linkData, &cast->castInfo}) {
        KvlDisposeHandle(*h);
        *h = nullptr;
    }
    cast->loaded = 0;
    ResetMemberLookupCache(cast);
}

int32_t ReleaseCastLib(EngineSession *session, int32_t number) {
    CastLib *cast = CastLibAt(session, number);
    if (cast == nullptr || cast->number == 0) return 0;
    if (cast->useCount > 0) --cast->useCount;
    if (cast->useCount > 0 || !cast->ownsBlock) return 1;
    Unregister(session, cast);
    CastLibFreeContents(cast);
    KvlDisposePtr(cast);
    return 1;
}

ContainerRef *CastLibFileRef(CastLib *cast, ContainerRef *movieRef) {
    if (cast == nullptr) return nullptr;
    return cast->internal ? movieRef : &cast->container;
}

int32_t CastLibCreateMemberList(CastLib *cast) {
    if (cast == nullptr) return 0;
    KvlList *members = KvlListNew(sizeof(CastMember));
    if (members == nullptr) return 0;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DisposeMember(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    KvlListDispose(cast->members);
    cast->members = members;
    InitCastLibConfig(&cast->config);
    cast->loaded = 1;
    ResetMemberLookupCache(cast);
    return 1;
}

void ResetMemberLookupCache(CastLib *cast) {
    if (cast == nullptr) return;
    cast->lookupNumber = -1;
    cast->lookupIndex = -1;
}
