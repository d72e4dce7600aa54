// Member loading on use, the session's purge lists and linked media.
#include "cast/member_loading.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_types.h"
#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "core/movie.h"
#include "core/session_errors.h"
#include "platform/filespec.h"

namespace {

constexpr int32_t kPurgeLists = 4;
constexpr int32_t kPurgedLists = 3; // list 3 is never purged
constexpr int32_t kLinkKindNetwork = 4;
constexpr int32_t kMemberLoadOwner = 0x6D656D62; // 'memb': background reads of member chunks
constexpr size_t kLinkNameMax = 250;
constexpr size_t kLinkFolderMax = 261;

int32_t ListOf(const CastMember *m) {
    return m->purgeList >= 0 && m->purgeList < kPurgeLists ? m->purgeList : 0;
}

bool NamesMember(uint32_t ref) { return MemberRefMember(ref) != 0; }

CastMember *MemberAt(EngineSession *session, uint32_t ref) {
    return NamesMember(ref) ? GetMemberByRef(session, ref) : nullptr;
}

// Stores a linked-file text as a length byte (255 when longer), the characters and a NUL.
int32_t SetLinkText(CastMember *member, int32_t field, const char *text, size_t n) {
    uint8_t bytes[kLinkFolderMax + 2];
    bytes[0] = static_cast<uint8_t>(n >= 255 ? 255 : n);
    std::memcpy(bytes + 1, text, n);
    bytes[n + 1] = 0;
    return SetMemberAttr(member, field, bytes, n + 2);
}

// The characters of a stored linked-file text, bounded by the item.
size_t LinkText(const CastMember *member, int32_t field, char *out, size_t size) {
    out[0] = '\0';
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(member, field, &n);
    if (p == nullptr || n < 1) return 0;
    size_t length = p[0];
    if (length == 255 || length > n - 1) {
        // Long texts run to their NUL.
        length = 0;
        while (1 + length < n && p[1 + length] != 0) ++length;
    }
    if (length >= size) length = size - 1;
    std::memcpy(out, p + 1, length);
    out[length] = '\0';
    return length;
}

template <typename F> void ForEachChunkOfMember(CastMember *member, F f) {
    ChunkFile *file = MemberChunkFile(member);
    if (file == nullptr || member->ownerId < 1) return;
    KvlHandle tags = nullptr;
    int32_t count = ListMemberMediaTags(member, 0, &tags);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        int32_t index = FindChunkByTag(file, tag, member->ownerId);
        if (index >= 0 && !f(file, index)) break;
    }
    KvlDisposeHandle(tags);
}

} // namespace

// ---- use and load -------------------------------------------------------------------------

int32_t UseMember(ScorePlayer *context, CastMember *member) {
    if (!LoadMemberIfNeeded(context, member)) return 0;
    ++member->useCount;
    return 1;
}

int32_t UnuseMember(CastMember *member) {
    if (member == nullptr || member->useCount == 0) return 0;
    --member->useCount;
    return 1;
}

int32_t EnsureMemberLoaded(MovieRecord *movie, CastMember *member) {
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    if (IsMemberLinked(member)) {
        if (member->linkStream != nullptr) return 1;
        FileSpec spec{};
        return GetMemberLinkedFile(movie, member, &spec, 1) && KvlFileExists(&spec) ? 1 : 0;
    }
    return MemberMediaChunksAvailable(member);
}

int32_t LoadMemberIfNeeded(ScorePlayer *context, CastMember *member) {
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    if (member->flags & kMemberLoaded) return 1;
    if (!(member->flags & kMemberNotReady)) {
        CastLib *cast = CastLibOfMember(member);
        if (!EnsureMemberLoaded(cast != nullptr ? cast->movie : nullptr, member)) return 0;
    }
    member->flags &= ~kMemberNotReady;
    int32_t answer = SendMemberOp(member, context, kMemberOpLoad);
    if (member->flags & kMemberNotReady) answer = 0;
    if (answer)
        member->flags |= kMemberLoaded;
    else
        member->flags &= ~kMemberLoaded;
    PurgeListInsert(member);
    return answer;
}

int32_t LoadMemberNow(ScorePlayer *context, CastMember *member, int32_t prefetch) {
    if (member == nullptr) return 0;
    EngineSession *session = member->session;
    SessionErrorBlock saved;
    SaveSessionErrors(session, &saved);
    int32_t wasLoading = session->loadingMember;
    session->loadingMember = 1;
    bool purging = KvlSetPurging(false);
    int32_t result = 0;
    if (prefetch && PrefetchMemberChunks(member)) {
        result = 1;
    } else {
        result = UseMember(context, member);
        if (result) UnuseMember(member);
    }
    KvlSetPurging(purging);
    session->loadingMember = wasLoading;
    RestoreSessionErrors(session, &saved);
    return result;
}

int32_t PrefetchMemberChunks(CastMember *member) {
    if (member == nullptr) return 0;
    if ((member->flags & kMemberLoaded) || (member->flags & kMemberChunksQueued)) return 1;
    int32_t ok = 1;
    ForEachChunkOfMember(member, [&](ChunkFile *file, int32_t index) {
        if (QueueChunkLoad(file, index, kMemberLoadOwner) == 0) return true;
        ok = 0;
        return false;
    });
    if (!ok) return 0;
    member->flags |= kMemberChunksQueued;
    return 1;
}

int32_t MemberMediaChunksAvailable(CastMember *member) {
    int32_t all = 1;
    ForEachChunkOfMember(member, [&](ChunkFile *file, int32_t index) {
        if (ChunkAvailable(file, index)) return true;
        all = 0;
        return false;
    });
    return all;
}

int32_t MemberMediaLoaded(const CastMember *member) {
    if (member == nullptr) return 0;
    return member->type == kMemberTypeShape || (member->flags & kMemberLoaded) ? 1 : 0;
}

// ---- unloading and purging ----------------------------------------------------------------

void DropMemberChunkCaches(CastMember *member) {
    if (member == nullptr || member->type == kMemberTypeNone) return;
    bool any = false;
    ForEachChunkOfMember(member, [&](ChunkFile *file, int32_t index) {
        any = true;
        CancelChunkLoad(file, index);
        return true;
    });
    if (any) member->flags &= ~kMemberChunksQueued;
}

void UnloadMember(ScorePlayer *context, CastMember *member, int32_t noReload) {
    if (member == nullptr) return;
    SendMemberOp(member, context, kMemberOpUnload, member->type == kMemberTypeBitmap ? 1 : 0);
    KvlDisposeHandle(member->media);
    member->media = nullptr;
    DropMemberChunkCaches(member);
    member->flags &= ~(kMemberLoaded | kMemberNotReady);
    member->useCount = 0;
    PurgeListUnlink(member);
    if (member->type == kMemberTypeScript && !noReload) SendMemberOp(member, context, kMemberOpLoad);
}

int32_t PurgeMemberIfUnused(ScorePlayer *context, CastMember *member) {
    if (member == nullptr) return 0;
    if ((member->flags & kMemberLoaded) && member->useCount == 0 && !(member->changeFlags & kChangeMedia)) {
        UnloadMember(context, member, 0);
        return 1;
    }
    DropMemberChunkCaches(member);
    return 0;
}

int32_t PurgeOneMember(EngineSession *session, ScorePlayer *context) {
    if (session == nullptr || session->loadingMember) return 0;
    for (int32_t list = 0; list < kPurgedLists; ++list) {
        uint32_t *ends = session->purgeLists[list];
        CastMember *older = nullptr; // the member walked from
        uint32_t ref = ends[1];
        while (NamesMember(ref)) {
            CastMember *m = GetMemberByRef(session, ref);
            if (m == nullptr || ListOf(m) != list) {
                // A stale entry: cut it off where it was reached and go on with the next list.
                if (older != nullptr) {
                    older->purgePrev = 0;
                    ends[0] = older->ref;
                } else {
                    ends[0] = ends[1] = 0;
                }
                break;
            }
            uint32_t newer = m->purgePrev;
            if (PurgeMemberIfUnused(context, m)) return 1;
            older = m;
            ref = newer;
        }
    }
    return 0;
}

void PurgeListInsert(CastMember *member) {
    if (member == nullptr || !(member->flags & kMemberLoaded)) return;
    if (NamesMember(member->purgeNext) || NamesMember(member->purgePrev)) return;
    uint32_t *list = member->session->purgeLists[ListOf(member)];
    if (list[0] == member->ref) return; // already its only entry
    if (CastMember *head = MemberAt(member->session, list[0])) {
        head->purgePrev = member->ref;
        member->purgeNext = list[0];
    }
    list[0] = member->ref;
    if (!NamesMember(list[1]) || MemberAt(member->session, list[1]) == nullptr) list[1] = member->ref;
}

void PurgeListUnlink(CastMember *member) {
    if (member == nullptr || member->session == nullptr) return;
    uint32_t *list = member->session->purgeLists[ListOf(member)];
    bool hasNeighbour = NamesMember(member->purgeNext) || NamesMember(member->purgePrev);
    if (!hasNeighbour) {
        if (list[0] == member->ref && list[1] == member->ref) list[0] = list[1] = 0;
        return;
    }
    if (CastMember *prev = MemberAt(member->session, member->purgePrev)) prev->purgeNext = member->purgeNext;
    if (CastMember *next = MemberAt(member->session, member->purgeNext)) next->purgePrev = member->purgePrev;
    if (list[0] == member->ref) list[0] = member->purgeNext;
    if (list[1] == member->ref) list[1] = member->purgePrev;
    member->purgeNext = member->purgePrev = 0;
}

void TouchMemberPurgeList(CastMember *member) {
    if (member == nullptr) return;
    if (member->session->purgeLists[ListOf(member)][0] == member->ref) return;
    PurgeListUnlink(member);
    PurgeListInsert(member);
}

int32_t SetMemberPurgePriority(CastMember *member, int32_t list) {
    if (member == nullptr || list < 0 || list >= kPurgeLists) return 0;
    PurgeListUnlink(member);
    member->purgeList = list;
    PurgeListInsert(member);
    return 1;
}

// ---- linked media -------------------------------------------------------------------------

int32_t IsMemberLinked(const CastMember *member) {
    return member != nullptr && (member->attrFlags & kAttrLinked) ? 1 : 0;
}

int32_t SetMemberLinkedFile(CastMember *member, const FileSpec *spec) {
    if (!IsMemberLinked(member) || spec == nullptr) return 0;
    const char *name = KvlFileSpecName(spec);
    size_t n = name != nullptr ? strnlen(name, kLinkNameMax) : 0;
    FileSpec folder = *spec;
    char path[kLinkFolderMax + 1] = {0};
    size_t p = KvlFileSpecFolderOf(&folder) ? KvlFileSpecPath(&folder, path, sizeof path, kLinkFolderMax) : 0;
    if (p > kLinkFolderMax) p = kLinkFolderMax;
    if (!SetLinkText(member, kAttrLinkName, name != nullptr ? name : "", n) ||
        !SetLinkText(member, kAttrLinkFolder, path, p))
        return 0;
    member->linkKind = static_cast<int32_t>(spec->kind);
    member->flags &= ~kMemberLinkMissing;
    return 1;
}

int32_t GetMemberLinkedFile(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode) {
    if (member == nullptr || spec == nullptr) return 0;
    std::memset(spec, 0, sizeof *spec);
    spec->kind = static_cast<uint32_t>(member->linkKind);
    spec->pathStyle = 2;
    char name[kLinkNameMax + 1], folder[kLinkFolderMax + 1];
    if (IsMemberLinked(member) && LinkText(member, kAttrLinkName, name, sizeof name) > 0) {
        LinkText(member, kAttrLinkFolder, folder, sizeof folder);
        KvlFileSpecSet(spec, static_cast<uint32_t>(member->linkKind), folder);
        if (!KvlFileSpecAppendName(spec, name)) KvlFileSpecSet(spec, static_cast<uint32_t>(member->linkKind), name);
    }
    if (mode == 0) return 1;
    if (member->flags & kMemberLinkLocated) return 1;
    if (member->flags & kMemberLinkMissing) return 0;
    int32_t kind = 0;
    SendMemberOp(member, nullptr, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
    int32_t found = 0;
    if (movie != nullptr) {
        MovieChunkContext ctx = MovieChunkContextOf(movie, member->session);
        found = LocateLinkedFile(&ctx, CastLibOfMember(member), spec, kind, mode == 1 ? 1 : 0, 0, 1);
    } else {
        found = KvlFileExists(spec) ? 1 : 0;
    }
    if (found) {
        SetMemberLinkedFile(member, spec);
        member->flags |= kMemberLinkLocated;
        return 1;
    }
    member->flags |= kMemberLinkMissing;
    return 0;
}

int32_t MemberLinkKind(MovieRecord *movie, CastMember *member) {
    if (member == nullptr) return 0;
    if (IsMemberLinked(member) && !(member->flags & (kMemberLinkMissing | kMemberLinkLocated))) {
        FileSpec spec;
        GetMemberLinkedFile(movie, member, &spec, 1);
    }
    return member->linkKind;
}

int64_t LinkedFileSize(MovieRecord *movie, CastMember *member) {
    FileSpec spec;
    if (!GetMemberLinkedFile(movie, member, &spec, 1)) return 0;
    int64_t n = KvlFileSize(&spec);
    return n > 0 ? n : 0;
}

void ReleaseMemberStreams(CastMember *member, int32_t mark) {
    if (member == nullptr) return;
    // The stream objects belong to the network layer, which has not been
    // given to members yet; a member never holds one here.
    member->linkStream = nullptr;
    member->linkStreamProps = nullptr;
    if (mark) member->flags |= kMemberLinkMissing;
}

int32_t LoadLinkedMedia(MovieRecord *movie, CastMember *member, int32_t *result) {
    if (result) *result = 0;
    if (member == nullptr) return 0;
    if (member->flags & kMemberLoaded) return 1;
    int32_t state = 2;
    if (!IsMemberLinked(member)) {
        // A movie read from a local file has all its chunks.
        state = MemberMediaChunksAvailable(member) ? 1 : 2;
    } else if (member->linkKind == kLinkKindNetwork) {
        state = (member->flags & kMemberLinkMissing) ? 0 : 2;
    } else {
        state = 1;
    }
    (void)movie;
    if (state == 1) return 1;
    if (result) {
        int32_t recorded = GetSessionError(member->session);
        *result = recorded != 0 ? recorded : state == 2 ? kLoadResultPending : kLoadResultBadStream;
    }
    return 0;
}
