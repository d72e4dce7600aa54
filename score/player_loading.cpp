/*
 * Reads movie chunks for the loader and keeps a movie's queue of members to load. The queue must
 * be made before members can be queued; each is then marked, so that it is not added twice, and
 * asked through its member procedure to start loading. Disposing the queue clears the marks again.
 */
#include "score/player_loading.h"

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "score/score_player.h"

#include "platform/list.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {
constexpr uint32_t kQueuedFlag = 0x4;
} // namespace

int32_t ReadChunkOrGetSize(MovieRecord *movie, uint32_t tag, int32_t owner, KvlStream **stream, uint32_t *size) {
    if (stream != nullptr) *stream = nullptr;
    if (size != nullptr) *size = 0;
    if (movie == nullptr || !movie->fileOpen || movie->fileRef.file == nullptr) return 0;
    if (FindChunkByTag(movie->fileRef.file, tag, owner) < 0) return 0;
    uint32_t bytes = 0;
    // The size is stored before the chunk is opened, so a caller may hold a size even when the
    // read then fails and the answer is 0.
    GetChunkSizeByTag(&movie->fileRef, tag, owner, &bytes);
    if (size != nullptr) *size = bytes;
    if (stream == nullptr) return 1;
    KvlStream *on = nullptr;
    if (OpenChunkForRead(movie->fileRef.file, tag, owner, &bytes, &on) != kFileOk) return 0;
    // The caller keeps the stream as long as it likes: a copy in memory
    // outlives the file and leaves the file's one sequential read free.
    *stream = CopyStreamToMemory(&on, bytes);
    return *stream != nullptr ? 1 : 0;
}

void DisposeOpenContainerList(EngineSession *session) { DisposeSharedContainers(session); }

int32_t MakeMemberLoadQueue(MovieRecord *movie) {
    if (movie == nullptr) return 0;
    if (movie->memberQueue == nullptr) movie->memberQueue = KvlListNew(sizeof(uint32_t));
    return movie->memberQueue != nullptr ? 1 : 0;
}

void DisposeMemberLoadQueue(MovieRecord *movie) {
    if (movie == nullptr || movie->memberQueue == nullptr) return;
    // The marks must go with the list: a member left marked would be taken as queued already by
    // QueueMemberLoad and not asked again.
    for (int32_t i = 0; i < KvlListCount(movie->memberQueue); ++i) {
        uint32_t ref = 0;
        KvlListGet(movie->memberQueue, i, &ref);
        if (CastMember *m = GetMemberByMovieRef(movie, ref)) m->queueFlags &= ~kQueuedFlag;
    }
    KvlListDispose(movie->memberQueue);
    movie->memberQueue = nullptr;
}

int32_t QueueMemberLoad(MovieRecord *movie, uint32_t movieRef) {
    if (movie == nullptr) return 0;
    CastMember *member = GetMemberByMovieRef(movie, movieRef);
    if (member == nullptr || member->type == 0 || (member->queueFlags & kQueuedFlag) != 0) return 1;
    EngineSession *session = movie->movie != nullptr ? movie->movie->session : member->session;
    if (IsCastLibExternal(session, MemberRefCastLib(member->ref))) return 1;
    if (movie->memberQueue == nullptr) return 0;
    // The mark follows a successful append, so a member that could not be added can be queued
    // later.
    if (!KvlListAppend(movie->memberQueue, &movieRef)) return 0;
    member->queueFlags |= kQueuedFlag;
    int32_t result = 1;
    MemberMessage message = MakeMemberMessage(member, movie->player, kMemberOpQueue);
    message.arg[0] = reinterpret_cast<intptr_t>(movie);
    // The handler answers through this pointer to a local, which is valid only during the call.
    // When CallMemberProc gives 0, that value is ignored and the answer is 1.
    message.arg[1] = reinterpret_cast<intptr_t>(&result);
    if (CallMemberProc(&message) == 0) return 1;
    return result;
}

int32_t QueueMemberLoadByRef(MovieRecord *movie, uint32_t memberRef) {
    if (movie == nullptr) return 0;
    return QueueMemberLoad(movie, MemberRefToMovieRef(movie, memberRef));
}
