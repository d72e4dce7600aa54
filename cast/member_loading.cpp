// Member loading on use, the session's purge lists and linked media.
#include "cast/member_loading.h"

#include <cstring>

#include "cast/annex_cast_load.h"
#include "cast/cast_movie_hooks.h"
#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_types.h"
#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/component_hooks.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/net_waits.h"
#include "core/base/session_errors.h"

#include "platform/download.h"
#include "platform/filespec.h"

namespace {

// Brings members' media into memory when used, throws them out again when memory is wanted, and
// resolves media kept in linked files. A use passes through LoadMemberIfNeeded, which checks that
// the media are at hand, sends the load operation and enters the member in one of the session's
// purge lists; PurgeOneMember later walks those lists from their oldest end. A linked file's name
// and folder are stored on the member, and flags remember whether it was located or missing.
// Network files arrive through a stream held by the member, which LoadLinkedMedia can wait for.
constexpr int32_t kPurgeLists = 4;
constexpr int32_t kPurgedLists = 3; // list 3 is never purged
constexpr int32_t kLinkKindNetwork = 4;
constexpr size_t kLinkNameMax = 250;
constexpr size_t kLinkFolderMax = 261;

// A purge list number out of range counts as list 0, so a stored -1 or 7 cannot index past the
// session's lists.
int32_t ListOf(const CastMember *m) { return m->purgeList >= 0 && m->purgeList < kPurgeLists ? m->purgeList : 0; }

bool NamesMember(uint32_t ref) { return MemberRefMember(ref) != 0; }

CastMember *MemberAt(EngineSession *session, uint32_t ref) {
    return NamesMember(ref) ? GetMemberByRef(session, ref) : nullptr;
}

// Stores a linked-file text as a length byte (255 when longer), the characters and a NUL.
int32_t SetLinkText(CastMember *member, int32_t field, const char *text, size_t n) {
    // Room for the length byte, kLinkFolderMax characters and the NUL. Callers must keep n within
    // that, as nothing here checks it. A text of 260 characters gets length byte 255, its NUL at
    // index 261 and an item of 262 bytes.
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
    // A length byte of 255 may stand for a longer text, and one larger than the item cannot be
    // right; both make the scan look for the NUL. For an item of 262 bytes starting with 255 it
    // finds 260 characters, never reading past the item.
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

constexpr uint32_t kCacheFileKeyBytes = 260;
constexpr const char *kCacheFileKey = "ZIOKey_NetStreamCacheFile";

ZemStream *StreamOf(const CastMember *m) { return static_cast<ZemStream *>(m->linkStream); }

// Whether a path the member's file names may be opened: outside a safe-player
// session always, else only where the session's security check lets it.
bool LinkedPathAllowed(MovieRecord *movie, CastMember *member, const FileSpec *spec) {
    MovieChunkContext ctx = MovieChunkContextOf(movie, member->session);
    return MoviePathAllowed(&ctx, spec) != 0;
}

// Polls `poll` (1 ready, 0 failed, 2 pending) with net-service turns between
// until it settles, the service has nothing more, or the user interrupts.
template <typename F> int32_t WaitForMedia(EngineSession *session, uint32_t *error, F poll) {
    // Cleared first, so an interrupt left from earlier work does not end this wait.
    session->abortWord = 0;
    bool waited = false;
    int32_t state = 2;
    for (int32_t round = 0;; ++round) {
        state = poll();
        if (state != 2) break;
        waited = true;
        // What the service says about itself is no answer about this member's data.
        uint32_t serviceError = 0;
        // The first turn just lets the service idle; later turns wait for data. `serviceError` is
        // dropped, so a failure of this member has to come from `poll`.
        int32_t more = round == 0 ? NetWaitIdle(session, 0, &serviceError)
                                  : NetWaitForData(session, &serviceError, nullptr, nullptr, nullptr, 0);
        if (session->abortWord != 0 || NetWaitUserInterrupt(session) == 1) {
            *error = static_cast<uint32_t>(kLoadResultInterrupted);
            state = 0;
            break;
        }
        // The state stays 2 here, which tells the caller that the data are still pending rather
        // than failed.
        if (more == 0) break;
    }
    if (waited) {
        uint32_t closing = 0;
        NetWaitForData(session, &closing, nullptr, nullptr, nullptr, 0);
    }
    return state;
}

// Calls `f` for the chunks of the member's media until it returns false. A member with no chunk
// file or no owner id has none to visit, so callers must choose what an empty walk means.
template <typename F> void ForEachChunkOfMember(CastMember *member, F f) {
    ChunkFile *file = MemberChunkFile(member);
    if (file == nullptr || member->ownerId < 1) return;
    KvlHandle tags = nullptr;
    int32_t count = ListMemberMediaTags(member, 0, &tags);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t tag = 0;
        // Tags lie packed, four bytes each, so the third is at offset 8. memcpy reads them without
        // asking for alignment.
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        int32_t index = FindChunkByTag(file, tag, member->ownerId);
        // A tag with no chunk in the file is passed over. Stopping leaves the loop and not the
        // function, so the tag handle is still disposed.
        if (index >= 0 && !f(file, index)) break;
    }
    KvlDisposeHandle(tags);
}

} // namespace

// ---- use and load -------------------------------------------------------------------------

int32_t UseMember(ScorePlayer *context, CastMember *member) {
    // Counted only after a successful load, so a failed use must not be paired with UnuseMember. A
    // count above 0 keeps PurgeMemberIfUnused from unloading the member.
    if (!LoadMemberIfNeeded(context, member)) return 0;
    ++member->useCount;
    return 1;
}

int32_t UnuseMember(CastMember *member) {
    // Refusing at 0 keeps the count from going below it. The media stay loaded at 0 and merely
    // become open to purging.
    if (member == nullptr || member->useCount == 0) return 0;
    --member->useCount;
    return 1;
}

namespace {
int32_t MemberMediaAtHand(MovieRecord *movie, CastMember *member) {
    if (IsMemberLinked(member)) {
        if (member->linkKind == kLinkKindNetwork) {
            // A network file is there once its stream's local copy is complete.
            if (member->linkStream == nullptr) OpenLinkedMediaStream(movie, member, 1);
            return CheckLinkedMediaStream(movie, member);
        }
        FileSpec spec{};
        // Existence is asked anew each time, because once a file is marked as located
        // GetMemberLinkedFile does not search for it again.
        return GetMemberLinkedFile(movie, member, &spec, 1) && KvlFileExists(&spec) ? 1 : 0;
    }
    return MemberMediaChunksAvailable(member);
}
} // namespace

// Loads nothing itself: it answers whether a load can go ahead. For a network member the question
// may open the stream and so start the download.
int32_t EnsureMemberLoaded(MovieRecord *movie, CastMember *member) {
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    // Media in memory are ready whatever their file holds now.
    if (member->flags & kMemberLoaded) return 1;
    const int32_t atHand = MemberMediaAtHand(movie, member);
    if (!atHand || member->type != kMemberTypeAnnex) return atHand;
    // An Annex's media may be more than the engine sees: its Annex says too.
    return AnnexMediaSaysReady(movie != nullptr ? movie->player : nullptr, member) ? 1 : 0;
}

int32_t LoadMemberIfNeeded(ScorePlayer *context, CastMember *member) {
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    if (member->flags & kMemberLoaded) return 1;
    // A member whose last load found its media not ready skips the check and goes straight to
    // another load operation, which can tell best.
    if (!(member->flags & kMemberNotReady)) {
        CastLib *cast = CastLibOfMember(member);
        if (!EnsureMemberLoaded(cast != nullptr ? cast->movie : nullptr, member)) return 0;
    }
    // Cleared before the operation so that, if set afterwards, it speaks of this attempt. It then
    // overrides even a positive answer below.
    member->flags &= ~kMemberNotReady;
    CastLib *cast = CastLibOfMember(member);
    CastMovie()->traceFilePos(cast != nullptr ? cast->movie : nullptr, member);
    int32_t answer = SendMemberOp(member, context, kMemberOpLoad);
    const bool notReady = (member->flags & kMemberNotReady) != 0;
    if (notReady) answer = 0;
    if (answer) member->flags |= kMemberLoaded;
    else member->flags &= ~kMemberLoaded;
    // After a failed load this does nothing, since the insert takes loaded members only.
    PurgeListInsert(member);
    CastMovie()->traceMemberEvent(context, member,
                                  notReady ? kTraceMediaNotReady
                                  : answer ? kTraceMemberLoaded
                                           : kTraceLoadFailed);
    return answer;
}

// Loads ahead of need without keeping a use. Purging is held off and the session's errors are put
// back, so a failure shows in the result and not in the session.
int32_t LoadMemberNow(ScorePlayer *context, CastMember *member, int32_t prefetch) {
    if (member == nullptr) return 0;
    EngineSession *session = member->session;
    SessionErrorBlock saved;
    SaveSessionErrors(session, &saved);
    // The earlier value is restored at the end, so a nested call does not clear the mark for the
    // outer one. While it is set PurgeOneMember does nothing.
    int32_t wasLoading = session->loadingMember;
    session->loadingMember = 1;
    bool purging = KvlSetPurging(false);
    int32_t result = 0;
    // Here 1 means the chunks are queued or the media already loaded. If queuing fails, the member
    // is loaded at once instead.
    if (prefetch && PrefetchMemberChunks(member)) {
        result = 1;
    } else {
        result = UseMember(context, member);
        // Gives back the use just taken: the media stay loaded, and the count returns to what it
        // was.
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
    // Queued under the load tag the scripts chose (idleLoadTag), which
    // idleLoadDone, finishIdleLoad and cancelIdleLoad then name.
    const ChunkLoadSettingsBlock *settings = ChunkLoadSettings(member->session);
    const int32_t tag = settings != nullptr ? settings->loadTag : 0;
    ForEachChunkOfMember(member, [&](ChunkFile *file, int32_t index) {
        // QueueChunkLoad answers 0 for success. The first refusal ends the walk and leaves
        // kMemberChunksQueued clear, so a later call tries again.
        if (QueueChunkLoad(file, index, tag) == 0) return true;
        ok = 0;
        return false;
    });
    if (!ok) return 0;
    member->flags |= kMemberChunksQueued;
    return 1;
}

int32_t MemberMediaChunksAvailable(CastMember *member) {
    // Starts as 1, so a member without media chunks counts as available. The first chunk not there
    // settles the answer.
    int32_t all = 1;
    ForEachChunkOfMember(member, [&](ChunkFile *file, int32_t index) {
        if (ChunkAvailable(file, index)) return true;
        all = 0;
        return false;
    });
    return all;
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

// Unloads whatever the use count is and resets it to 0; callers that must respect users go through
// PurgeMemberIfUnused.
void UnloadMember(ScorePlayer *context, CastMember *member, int32_t noReload) {
    if (member == nullptr) return;
    const bool wasLoaded = (member->flags & kMemberLoaded) != 0;
    CastLib *cast = CastLibOfMember(member);
    CastMovie()->traceFilePos(cast != nullptr ? cast->movie : nullptr, member);
    // Sent while the media handle still exists, so the member's procedure can work with it before
    // it is disposed below.
    SendMemberOp(member, context, kMemberOpUnload, member->type == kMemberTypeBitmap ? 1 : 0);
    KvlDisposeHandle(member->media);
    member->media = nullptr;
    DropMemberChunkCaches(member);
    member->flags &= ~(kMemberLoaded | kMemberNotReady);
    member->useCount = 0;
    PurgeListUnlink(member);
    if (wasLoaded) CastMovie()->traceMemberEvent(context, member, kTraceMemberPurged);
    // A script is sent the load operation again at once unless the caller forbids it. This goes
    // past LoadMemberIfNeeded, so neither the loaded flag nor the purge list entry comes back.
    if (member->type == kMemberTypeScript && !noReload) SendMemberOp(member, context, kMemberOpLoad);
}

int32_t PurgeMemberIfUnused(ScorePlayer *context, CastMember *member) {
    if (member == nullptr) return 0;
    // Changed media stay in memory, as unloading would dispose of them. A member kept for any of
    // these reasons still has its pending chunk loads cancelled below.
    if ((member->flags & kMemberLoaded) && member->useCount == 0 && !(member->changeFlags & kChangeMedia)) {
        UnloadMember(context, member, 0);
        return 1;
    }
    DropMemberChunkCaches(member);
    return 0;
}

// Unloads at most one member per call, trying list 0 first, then 1 and 2. An answer of 0 means
// nothing could be purged, or that a load is under way.
int32_t PurgeOneMember(EngineSession *session, ScorePlayer *context) {
    if (session == nullptr || session->loadingMember) return 0;
    for (int32_t list = 0; list < kPurgedLists; ++list) {
        uint32_t *ends = session->purgeLists[list];
        CastMember *older = nullptr; // the member walked from
        // The second end is the oldest entry, and purgePrev leads from there to newer ones, so the
        // member untouched for longest is tried first.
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
    // A member with a neighbour is in a list already. Linking it twice would break the chain.
    if (NamesMember(member->purgeNext) || NamesMember(member->purgePrev)) return;
    uint32_t *list = member->session->purgeLists[ListOf(member)];
    if (list[0] == member->ref) return; // already its only entry
    // New entries go in at the front. Inserting A into an empty list gives ends {A, A}; inserting
    // B then gives {B, A}, with B's purgeNext naming A and A's purgePrev naming B.
    if (CastMember *head = MemberAt(member->session, list[0])) {
        head->purgePrev = member->ref;
        member->purgeNext = list[0];
    }
    list[0] = member->ref;
    // The oldest end is set when the list was empty, or when it names a member that no longer
    // exists.
    if (!NamesMember(list[1]) || MemberAt(member->session, list[1]) == nullptr) list[1] = member->ref;
}

void PurgeListUnlink(CastMember *member) {
    if (member == nullptr || member->session == nullptr) return;
    uint32_t *list = member->session->purgeLists[ListOf(member)];
    bool hasNeighbour = NamesMember(member->purgeNext) || NamesMember(member->purgePrev);
    // Without neighbours the member is either the sole entry or in no list. Both ends must name it
    // before the list is emptied, so a call for an unlisted member changes nothing.
    if (!hasNeighbour) {
        if (list[0] == member->ref && list[1] == member->ref) list[0] = list[1] = 0;
        return;
    }
    // Taking B out of C, B, A makes C and A neighbours. When the member was itself an end, that
    // end moves to the neighbour on its inner side.
    if (CastMember *prev = MemberAt(member->session, member->purgePrev)) prev->purgeNext = member->purgeNext;
    if (CastMember *next = MemberAt(member->session, member->purgeNext)) next->purgePrev = member->purgePrev;
    if (list[0] == member->ref) list[0] = member->purgeNext;
    if (list[1] == member->ref) list[1] = member->purgePrev;
    member->purgeNext = member->purgePrev = 0;
}

void TouchMemberPurgeList(CastMember *member) {
    if (member == nullptr) return;
    // Already the newest entry, so no relinking is needed. Otherwise it is taken out and put in
    // front; a member not loaded is not put back.
    if (member->session->purgeLists[ListOf(member)][0] == member->ref) return;
    PurgeListUnlink(member);
    PurgeListInsert(member);
}

int32_t SetMemberPurgePriority(CastMember *member, int32_t list) {
    if (member == nullptr || list < 0 || list >= kPurgeLists) return 0;
    // Must come before the number changes, because the list to unlink from is chosen by purgeList.
    // A member not loaded just keeps the new number until its load inserts it.
    PurgeListUnlink(member);
    member->purgeList = list;
    PurgeListInsert(member);
    return 1;
}

// ---- linked media -------------------------------------------------------------------------

int32_t SetMemberLinkedFile(CastMember *member, const FileSpec *spec) {
    if (!IsMemberLinked(member) || spec == nullptr) return 0;
    const char *name = KvlFileSpecName(spec);
    size_t n = name != nullptr ? strnlen(name, kLinkNameMax) : 0;
    // Worked on as a copy, since taking the folder alters the spec it is given and the caller's
    // must stay whole.
    FileSpec folder = *spec;
    char path[kLinkFolderMax + 1] = {0};
    size_t p = KvlFileSpecFolderOf(&folder) ? KvlFileSpecPath(&folder, path, sizeof path, kLinkFolderMax) : 0;
    if (p > kLinkFolderMax) p = kLinkFolderMax;
    if (!SetLinkText(member, kAttrLinkName, name != nullptr ? name : "", n) ||
        !SetLinkText(member, kAttrLinkFolder, path, p))
        return 0;
    member->linkKind = static_cast<int32_t>(spec->kind);
    // A newly set file may be found where the old one was not, so GetMemberLinkedFile is allowed
    // to look again.
    member->flags &= ~kMemberLinkMissing;
    return 1;
}

// Builds the spec from the stored texts and, unless mode is 0, makes sure the file can be had.
// Mode 0 answers 1 without looking for anything, even for a member with no name stored.
int32_t GetMemberLinkedFile(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode) {
    if (member == nullptr || spec == nullptr) return 0;
    std::memset(spec, 0, sizeof *spec);
    // A member read from a file has no location kind yet: its path says it
    // (an http or https address is on the network, anything else local).
    char name[kLinkNameMax + 1], folder[kLinkFolderMax + 1];
    // `folder` is filled only when there is a name, so the code below reads it only under `named`.
    const bool named = IsMemberLinked(member) && LinkText(member, kAttrLinkName, name, sizeof name) > 0;
    if (named) LinkText(member, kAttrLinkFolder, folder, sizeof folder);
    const uint32_t kind = member->linkKind != 0 ? static_cast<uint32_t>(member->linkKind)
                          : named               ? KvlLocationKindOfPath(folder[0] != 0 ? folder : name)
                                                : uint32_t{SNV_LOCATION_LOCAL};
    spec->kind = kind;
    spec->pathStyle = 2;
    if (named) {
        KvlFileSpecSet(spec, kind, folder);
        // When folder and name cannot be joined, the name is used alone as the whole path.
        if (!KvlFileSpecAppendName(spec, name)) KvlFileSpecSet(spec, kind, name);
    }
    if (mode == 0) return 1;
    // A failed search is remembered and not repeated on each use, until something such as
    // SetMemberLinkedFile clears the flag.
    if (member->flags & kMemberLinkMissing) return 0;
    int32_t found = 1;
    if (!(member->flags & kMemberLinkLocated)) {
        int32_t kind = 0;
        // The member's procedure fills in the kind of file it expects, which then guides the
        // search. It stays 0 if the procedure leaves it alone.
        SendMemberOp(member, nullptr, kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&kind));
        if (movie != nullptr) {
            MovieChunkContext ctx = MovieChunkContextOf(movie, member->session);
            found = LocateLinkedFile(&ctx, CastLibOfMember(member), spec, kind, mode == 1 ? 1 : 0, 0, 1);
        } else {
            found = KvlFileExists(spec) ? 1 : 0;
        }
        if (found) {
            // The place found is written back to the member, link kind included, so later calls
            // build their spec from it and skip the search.
            SetMemberLinkedFile(member, spec);
            member->flags |= kMemberLinkLocated;
        }
    }
    // The path comes from the movie: what a safe player refuses counts as missing.
    if (found && !LinkedPathAllowed(movie, member, spec)) found = 0;
    if (found) return 1;
    // The two flags exclude each other here: a file lost or refused stops counting as located.
    member->flags = (member->flags & ~kMemberLinkLocated) | kMemberLinkMissing;
    return 0;
}

int32_t MemberLinkKind(MovieRecord *movie, CastMember *member) {
    if (member == nullptr) return 0;
    // With neither flag set the file has not been searched for yet. The lookup is run for its
    // effect on linkKind; the spec itself is dropped.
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

// Gives up the stream and its property dictionary and clears both pointers, so a second call
// releases nothing. With `mark` set the link also counts as missing, which keeps
// OpenLinkedMediaStream from trying again.
void ReleaseMemberStreams(CastMember *member, int32_t mark) {
    if (member == nullptr) return;
    if (ZemStream *stream = StreamOf(member)) stream->methods->release(stream);
    if (auto *props = static_cast<ZemDictionary *>(member->linkStreamProps)) props->methods->release(props);
    member->linkStream = nullptr;
    member->linkStreamProps = nullptr;
    if (mark) member->flags |= kMemberLinkMissing;
}

// Returns kZemOk with `ready` 0 while data are on the way; other codes mean failure. With 3000 of
// 5000 bytes arrived it answers just that. Mode 0 is content once all bytes are there, other modes
// also need the cache file's name.
uint32_t GetNetStreamCacheFile(ZemStream *stream, ZemDictionary **props, int32_t mode, int32_t *ready) {
    if (ready != nullptr) *ready = 0;
    if (stream == nullptr) return kZemBadArgument;
    uint32_t total = 0, arrived = 0;
    uint32_t r = stream->methods->size(stream, &total);
    if (r == kZemOk) r = stream->methods->bytesAvailable(stream, &arrived);
    if (r == kZemNotArrived) return kZemOk;
    if (r != kZemOk) return r;
    if (total != arrived) return kZemOk;
    if (mode == 0) {
        if (ready != nullptr) *ready = 1;
        return kZemOk;
    }
    ZemDictionary *dict = props != nullptr ? *props : nullptr;
    if (dict == nullptr) {
        r = stream->methods->propertyDictionary(stream, &dict);
        if (r != kZemOk) return r;
        // Kept by the caller for later calls, who then has to release it. Without a place to keep
        // it, it is released below after the one query.
        if (props != nullptr) *props = dict;
    }
    char path[kCacheFileKeyBytes];
    // The name read here is not passed on; the query only shows that it exists.
    // MemberStreamCachePath reads it again.
    r = dict->methods->get(dict, 9, path, sizeof path, kCacheFileKey);
    if (props == nullptr) dict->methods->release(dict);
    if (r == kZemOk) {
        if (ready != nullptr) *ready = 1;
        return kZemOk;
    }
    // No cache file named yet: the copy is still being written.
    if (r == kZemKeyMissing || r == kZemNotArrived) return kZemOk;
    return r;
}

int32_t MemberStreamCachePath(CastMember *member, char *path, size_t size) {
    if (path != nullptr && size > 0) path[0] = 0;
    if (member == nullptr || path == nullptr || size == 0 || StreamOf(member) == nullptr) return 0;
    int32_t ready = 0;
    auto **props = reinterpret_cast<ZemDictionary **>(&member->linkStreamProps);
    if (GetNetStreamCacheFile(StreamOf(member), props, 1, &ready) != kZemOk || !ready || *props == nullptr) return 0;
    char name[kCacheFileKeyBytes] = {0};
    if ((*props)->methods->get(*props, 9, name, sizeof name, kCacheFileKey) != kZemOk) return 0;
    name[sizeof name - 1] = 0;
    // A name that does not fit with its NUL is refused rather than cut, since a shortened path
    // would name another file.
    if (name[0] == 0 || std::strlen(name) >= size) return 0;
    std::memcpy(path, name, std::strlen(name) + 1);
    return 1;
}

int32_t MemberLinkedReadPath(MovieRecord *movie, CastMember *member, char *path, size_t size) {
    if (path != nullptr && size > 0) path[0] = 0;
    if (path == nullptr || size == 0) return 0;
    FileSpec spec;
    if (!GetMemberLinkedFile(movie, member, &spec, 1)) return 0;
    // A network file is read from its local copy. The first call may open the stream, and the
    // answer is 0 until the copy is complete, so callers may have to ask again.
    if (spec.kind == SNV_LOCATION_NETWORK && KvlPathIsNetAddress(spec.path)) {
        if (StreamOf(member) == nullptr) OpenLinkedMediaStream(movie, member, 1);
        return MemberStreamCachePath(member, path, size);
    }
    return KvlFileSpecPath(&spec, path, size, size - 1) != 0 ? 1 : 0;
}

int32_t OpenLinkedMediaStream(MovieRecord *movie, CastMember *member, int32_t wantCache) {
    if (member == nullptr) return 0;
    // Remembered because a stream created in this call still has to be opened below, while an
    // earlier one may be reading already.
    bool openedEarlier = StreamOf(member) != nullptr;
    if (!openedEarlier) {
        if ((member->flags & (kMemberLoaded | kMemberLinkMissing)) || !IsMemberLinked(member)) return 0;
        FileSpec spec;
        if (!GetMemberLinkedFile(movie, member, &spec, 1) || spec.kind != SNV_LOCATION_NETWORK) return 0;
        uint8_t name[SNV_FILESPEC_PATH_BYTES + 1];
        size_t n = strnlen(spec.path, sizeof spec.path);
        // Leaves room for the length byte and the NUL. The text has the same form as the stored
        // link texts: a length byte of at most 255, the characters, then a NUL.
        if (n >= sizeof name - 1) n = sizeof name - 2;
        name[0] = static_cast<uint8_t>(n >= 255 ? 255 : n);
        std::memcpy(name + 1, spec.path, n);
        name[n + 1] = 0;
        ZemFileObject *factory = nullptr;
        if (CreateFileObject(&kZemNetFileClass, &kZemFileObjectInterface, &factory) != kZemOk) {
            ReleaseMemberStreams(member, 1);
            return 0;
        }
        ZemStream *stream = nullptr;
        uint32_t r = factory->methods->setName(factory, name);
        if (r == kZemOk) r = factory->methods->openStream(factory, 0, &stream);
        // Released before the result is looked at, so success and failure both give the factory
        // back.
        factory->methods->release(factory);
        if (r != kZemOk) {
            if (stream != nullptr) stream->methods->release(stream);
            ReleaseMemberStreams(member, 1);
            return 0;
        }
        // The member takes over the reference from openStream, hence no addRef.
        // ReleaseMemberStreams gives it back.
        member->linkStream = stream;
        member->linkStreamProps = nullptr;
    }
    if (!wantCache) return 1;
    ZemStream *stream = StreamOf(member);
    // A stream that is reading already has been asked for its data.
    if (openedEarlier && stream->methods->mode(stream, nullptr, nullptr) == kZemOk) return 1;
    int32_t ready = 0;
    uint32_t r = stream->methods->open(stream, 0, 1);
    if (r == kZemOk) r = GetNetStreamCacheFile(stream, nullptr, 0, &ready);
    if (r != kZemOk) {
        ReleaseMemberStreams(member, 1);
        return 0;
    }
    // No download is reported when the data were complete as soon as the stream was opened.
    if (!ready)
        CastMovie()->traceMemberEvent(movie != nullptr ? movie->player : nullptr, member, kTraceDownloadStarted);
    return 1;
}

int32_t CheckLinkedMediaStream(MovieRecord *movie, CastMember *member) {
    (void)movie;
    if (member == nullptr || StreamOf(member) == nullptr) return 0;
    // Video and Annex members are ready only when the cache file has a name; for other types it is
    // enough that all bytes have arrived.
    int32_t mode = member->type == kMemberTypeVideo || member->type == kMemberTypeAnnex ? 1 : 0;
    int32_t ready = 0;
    auto **props = reinterpret_cast<ZemDictionary **>(&member->linkStreamProps);
    if (GetNetStreamCacheFile(StreamOf(member), props, mode, &ready) != kZemOk) {
        // Both failure and waiting answer 0. The missing mark set here lets callers tell them
        // apart.
        ReleaseMemberStreams(member, 1);
        return 0;
    }
    return ready;
}

namespace {
bool NetworkLinked(const CastMember *member) { return IsMemberLinked(member) && member->linkKind == kLinkKindNetwork; }
} // namespace

int32_t GetMemberLinkedStream(MovieRecord *movie, CastMember *member, ZemStream **out, int32_t open) {
    if (out != nullptr) *out = nullptr;
    if (member == nullptr || out == nullptr || !NetworkLinked(member)) return 0;
    if (open && StreamOf(member) == nullptr) OpenLinkedMediaStream(movie, member, 1);
    ZemStream *stream = StreamOf(member);
    if (stream == nullptr) return 0;
    // The caller gets a reference of its own and must release it; the member keeps the one it
    // holds.
    stream->methods->addRef(stream);
    *out = stream;
    return 1;
}

int32_t SetMemberLinkedStream(MovieRecord *movie, CastMember *member, ZemStream *stream) {
    (void)movie;
    if (member == nullptr || !NetworkLinked(member)) return 0;
    // Taken before the old stream is released, so setting the stream the member already holds
    // cannot drop its last reference in between. A null stream just clears the link.
    if (stream != nullptr) stream->methods->addRef(stream);
    ReleaseMemberStreams(member, 0);
    member->linkStream = stream;
    return 1;
}

// Waits until the member's media can be loaded and answers 1 then; it need not load them. On 0,
// `result` says why.
int32_t LoadLinkedMedia(MovieRecord *movie, CastMember *member, int32_t *result) {
    if (result) *result = 0;
    if (member == nullptr) return 0;
    if (member->flags & kMemberLoaded) return 1;
    EngineSession *session = member->session;
    uint32_t error = 0;
    int32_t state = 2;
    if (!IsMemberLinked(member)) {
        // A movie read from a local file has all its chunks at once.
        state = WaitForMedia(session, &error, [&] { return MemberMediaChunksAvailable(member) ? 1 : 2; });
    } else if (member->linkKind == kLinkKindNetwork) {
        if (!(member->flags & kMemberLinkMissing)) OpenLinkedMediaStream(movie, member, 1);
        if (member->flags & kMemberLinkMissing) {
            // No file, a refused path or a stream that failed: it will not arrive.
            state = 0;
            error = static_cast<uint32_t>(kLoadResultBadStream);
        } else if (StreamOf(member) != nullptr) {
            if (member->type == kMemberTypeMovie) {
                // A linked movie is tested by trying to load it, as its procedure knows when
                // enough has arrived. The wait ends once kMemberNotReady stays clear, even if that
                // load failed for another reason.
                state = WaitForMedia(session, &error, [&] {
                    if (!(member->flags & kMemberNotReady)) return 1;
                    if (UseMember(movie != nullptr ? movie->player : nullptr, member)) UnuseMember(member);
                    return (member->flags & kMemberNotReady) ? 2 : 1;
                });
            } else {
                state = WaitForMedia(session, &error, [&] {
                    // A 0 here may mean waiting or failure, so the missing flag is looked at next
                    // to decide whether to go on polling.
                    if (CheckLinkedMediaStream(movie, member)) return 1;
                    if (member->flags & kMemberLinkMissing) {
                        error = static_cast<uint32_t>(kLoadResultBadStream);
                        return 0;
                    }
                    return 2;
                });
            }
        }
    } else {
        // A linked file that is not on the network has nothing to wait for. Whether it exists is
        // not asked here.
        state = 1;
    }
    if (state == 1) return 1;
    if (result) {
        // The error of the wait comes first, then the one recorded in the session. If both are 0,
        // state 2 gives kLoadResultPending and state 0 gives kLoadResultBadStream.
        int32_t recorded = error != 0 ? static_cast<int32_t>(error) : GetSessionError(session);
        *result = recorded != 0 ? recorded : state == 2 ? kLoadResultPending : kLoadResultBadStream;
    }
    return 0;
}
