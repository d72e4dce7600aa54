/*
 * Keeps the session's numbered list of cast libraries and carries each library from registration
 * to release. AddCastLibRecord copies a filled description into a block of its own and gives it a
 * number; users then raise useCount, and the last ReleaseCastLib takes the block off the list,
 * tears down its scripts, members and handles, and frees it. A library's number is its index in
 * the list, counted from 1, so entries are emptied and never shifted. Lookups are cached per
 * session and per library, and code that takes entries or member slots away resets those caches.
 * The remaining functions find free member numbers, drop script contexts and match queued movie
 * events.
 */
#include "cast/castlib.h"

#include <cstring>
#include <initializer_list>

#include "cast/cast_file_calls.h"
#include "cast/cast_links.h"
#include "cast/cast_movie_hooks.h"
#include "cast/field_member.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_session.h"

#include "platform/filespec.h"

namespace {

// A cast's script context goes from the engine that holds it (a stage's, or
// the session's while its movie has lost its stage).
void RemoveContextSlot(ExecContextHolder *holder, int32_t number) {
    if (holder != nullptr && holder->context != nullptr && number > 0) RemoveScriptContextSlot(holder->context, number);
}

// What the host's go-to-movie hook answers for a file: its word when it took
// care of the file, 0 when it is absent or refuses.
intptr_t HostFileWord(EngineSession *session, const FileSpec *spec) {
    HostPlayer *player = session != nullptr ? SessionPlayer(session->session) : nullptr;
    auto hook = HostProc<HostMovieFileHookProc>(player, HR_MOVIE_FILE_HOOK);
    if (hook == nullptr) return 0;
    // The copy starts equal to the request, and whatever the hook writes there is dropped; only
    // the answer word counts. A hook that returns nonzero with an answer of 0 thus looks the same
    // as one that refuses.
    FileSpec supplied = *spec;
    intptr_t answer = 0;
    return hook(spec, &supplied, &answer, 1, 0) != 0 ? answer : 0;
}

void ResetSessionCastCache(EngineSession *session) {
    // No library is numbered -1, so the emptied cache cannot answer for an entry that has changed.
    session->castLibCacheNumber = -1;
    session->castLibCacheRecord = nullptr;
}

void Unregister(EngineSession *session, CastLib *cast) {
    int32_t n = cast->number;
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return;
    // The entry is cleared only while it still holds this very block, so a number that has passed
    // to another library is left alone.
    if (KvlListGetPtr(session->castLibs, n) != cast) return;
    void *none = nullptr;
    // The entry becomes null instead of being removed, since removal would shift later libraries
    // away from their numbers. AddCastLibRecord fills such holes first.
    KvlListSet(session->castLibs, n, &none);
    ResetSessionCastCache(session);
}

// Members are stored by value in the list, so the result points into list storage; do not keep it
// across an insertion or removal of slots.
CastMember *SlotAt(const CastLib *cast, int32_t i) {
    return static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
}

MovieRecord *MainMovieOf(EngineSession *session) {
    if (session == nullptr || KvlListCount(session->movies) < 1) return nullptr;
    // The main movie sits at index 0; unlike the library list, the movie list is used from its
    // first entry.
    auto *m = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, 0));
    return m != nullptr ? m->record : nullptr;
}

} // namespace

namespace {

// The chunk files read and write the casts of a movie through these hooks.
// Movies and cast files are loaded before any player starts (tests, fuzz
// drivers, a host's own readers), so the hooks are in place as soon as the
// cast libraries are.
const bool kCastLibraryHooksInstalled = [] {
    // Runs while this constant is initialised, so no caller has to install the hooks. The order
    // against other files' static objects is not fixed, so the installer must not rely on any of
    // them.
    InstallCastLibraryHooks();
    return true;
}();

} // namespace

int32_t AddCastLibRecord(EngineSession *session, const CastLib *description) {
    if (session == nullptr || session->castLibs == nullptr || description == nullptr) return 0;
    auto *cast = static_cast<CastLib *>(KvlNewPtrClear(sizeof(CastLib)));
    if (cast == nullptr) return 0;
    *cast = *description;
    // The copy is shallow: from here the block refers to the same handles and lists as the
    // description. After success the caller must let its description go without disposing them;
    // after failure they are still the caller's.
    cast->session = session;
    cast->useCount = 1;
    cast->fromCompressed = 0;
    cast->ownsBlock = 1;
    if (cast->container.session == nullptr) cast->container.session = session;

    int32_t count = KvlListCount(session->castLibs);
    int32_t number = 0;
    // Looks for a hole from 1 on. With four entries where 1 and 3 are taken and 2 is null, the new
    // library becomes number 2 and the list does not grow.
    for (int32_t n = 1; n < count && number == 0; ++n) {
        if (KvlListGetPtr(session->castLibs, n) != nullptr) continue;
        void *p = cast;
        if (KvlListSet(session->castLibs, n, &p)) number = n;
    }
    if (number == 0) {
        // An appended entry gets index `count`, so a count of 0 would yield number 0, which means
        // failure, and one above 0xFFFF would not fit the low half of a MemberRef. Only the block
        // is freed here, not what it refers to.
        if (count < 1 || count > 0xFFFF || !KvlListAppendPtr(session->castLibs, cast)) {
            KvlDisposePtr(cast);
            return 0;
        }
        number = count;
        session->castLibCount = count + 1;
        ResetSessionCastCache(session);
    }
    cast->number = number;
    // Slots made before the number was known name no library yet.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        m->session = session;
        // Keeps the member number in the high half and replaces the library half: 0x00050000 in
        // library 3 becomes 0x00050003.
        m->ref = (m->ref & 0xFFFF0000u) | static_cast<uint16_t>(number);
    }
    return number;
}

CastLib *FindCastLibByFile(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr || spec == nullptr) return nullptr;
    // Asked once, before the walk, because an equal file specification is not enough: a library
    // opened under a different host word is a different library. Without a hook the word is 0.
    intptr_t word = HostFileWord(session, spec);
    int32_t count = KvlListCount(session->castLibs);
    for (int32_t n = 1; n < count; ++n) {
        auto *cast = static_cast<CastLib *>(KvlListGetPtr(session->castLibs, n));
        // Internal libraries made by NewCastLibDesc have no file spec and so cannot match.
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
    // Every successful use, here or through UseCastLibByFile, needs its own ReleaseCastLib, or the
    // library is never removed.
    ++cast->useCount;
    return 1;
}

void CastLibFreeContents(CastLib *cast) {
    if (cast == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DisposeMember(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    KvlListDispose(cast->members);
    cast->members = nullptr;
    // The cast file may be shared with other users of the same file.
    CloseFileRef(&cast->container);
    // Pointers are nulled as they are disposed because RemoveCastLib frees some of the same fields
    // before calling here, and because a library emptied by ResetCastLib stays registered and in
    // use.
    for (KvlHandle *h : {&cast->fileSpec, &cast->recordedFolder, &cast->linkData, &cast->castInfo}) {
        KvlDisposeHandle(*h);
        *h = nullptr;
    }
    DisposeCastLinkList(&cast->linkList);
    DisposeCastTextFonts(cast);
    KvlDisposeHandle(cast->fontTable);
    cast->fontTable = nullptr;
    KvlListDispose(cast->nameIndex);
    cast->nameIndex = nullptr;
    cast->loaded = 0;
    ResetMemberLookupCache(cast);
    // No sprite may keep a member of the list that is gone.
    MemberChanges()->relinkSprites(cast->session);
}

int32_t ReleaseCastLib(EngineSession *session, int32_t number, int32_t defer) {
    CastLib *cast = CastLibAt(session, number);
    if (cast == nullptr || cast->number == 0) return 0;
    if (cast->useCount > 0) --cast->useCount;
    // With two uses, the first release stops here and the second goes on. A block the library does
    // not own is left standing even at zero uses.
    if (cast->useCount > 0 || !cast->ownsBlock) return 1;
    // Its members leave the purge lists while their neighbours can still be found by number.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        PurgeListUnlink(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    // Leaves the list before the teardown, so that no lookup by number finds a half-removed
    // library, but after the purge-list step, which still needs those lookups.
    Unregister(session, cast);
    RemoveCastLib(session, MainMovieOf(session), cast, defer);
    KvlDisposePtr(cast);
    return 1;
}

void RemoveCastLib(EngineSession *session, MovieRecord *movie, CastLib *cast, int32_t defer) {
    if (cast == nullptr) return;
    KvlListDispose(cast->nameIndex);
    cast->nameIndex = nullptr;
    DisposeCastLinkList(&cast->linkList);
    HostPlayer *player = session != nullptr ? SessionPlayer(session->session) : nullptr;
    using RemovedProc = void (*)(EngineSession *, intptr_t *);
    // The host gets the address of the library's own data word, and is told while the members
    // still exist.
    if (auto removed = HostProc<RemovedProc>(player, HR_CASTLIB_REMOVED)) removed(session, &cast->hostData);
    if (cast->internal && cast->movie != nullptr) movie = cast->movie; // its scripts run on its own movie's stage
    // Compiled scripts go before the context they were made in.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DiscardMemberScript(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    // Without `defer` the queue is not tried and the context goes at once; it also goes at once
    // when the queue does not take it.
    if (movie != nullptr && cast->scriptContext != 0 && movie->stage != nullptr) {
        // A context whose scripts may still be running is released by the next tick.
        if (!defer || !CastMovie()->queueContextRelease(session, cast->scriptContext))
            RemoveContextSlot(&movie->stage->holder, cast->scriptContext);
    } else if (cast->scriptContext != 0) {
        // A movie being disposed has lost its stage before its casts; their
        // contexts live in the session's engine all the same, and go from it
        // now rather than with the session.
        ScriptSession *ss = session != nullptr ? SessionScript(session->session) : nullptr;
        if (ss != nullptr) RemoveContextSlot(&ss->holder, cast->scriptContext);
    }
    // Cleared on every path, since the block may live on after ResetCastLib and must not name a
    // context that is gone.
    cast->scriptContext = 0;
    DisposeCastTextFonts(cast);
    KvlDisposeHandle(cast->fontTable);
    cast->fontTable = nullptr;
    CastLibFreeContents(cast);
}

void ResetCastLib(EngineSession *session, MovieRecord *movie, CastLib *cast) {
    if (cast == nullptr) return;
    int32_t internal = cast->internal;
    RemoveCastLib(session, movie, cast, 0);
    // The library keeps its number, block and uses; only its contents went. A blank spec replaces
    // the disposed one, and if the allocation fails the field stays null, which FindCastLibByFile
    // skips.
    if (!internal) {
        FileSpec empty{};
        empty.pathStyle = 2;
        cast->fileSpec = KvlNewHandleClear(sizeof(FileSpec));
        if (cast->fileSpec != nullptr) std::memcpy(KvlHandleData(cast->fileSpec), &empty, sizeof empty);
    }
}

CastLib *NewCastLibDesc(EngineSession *session, int32_t withFile, const FileSpec *spec, MovieRecord *movie) {
    CastLib desc{};
    desc.ownerId = kCastOwnerExternal;
    desc.lookupNumber = -1;
    desc.lookupIndex = -1;
    // The two kinds own different handles: an external library gets a file spec, left zeroed when
    // `spec` is null, while an internal one gets its movie, the movie's config and an empty font
    // table.
    if (withFile) {
        desc.fileSpec = KvlNewHandleClear(sizeof(FileSpec));
        if (desc.fileSpec == nullptr) return nullptr;
        if (spec != nullptr) std::memcpy(KvlHandleData(desc.fileSpec), spec, sizeof(FileSpec));
    } else {
        desc.internal = 1;
        desc.movie = movie;
        if (movie != nullptr) desc.config = movie->config;
        desc.fontTable = KvlNewHandleClear(0);
        if (desc.fontTable == nullptr) return nullptr;
    }
    int32_t number = AddCastLibRecord(session, &desc);
    // Registration failed, so the description still owns its handles. Only one of the two was
    // made; the other is null from the initialisation.
    if (number == 0) {
        KvlDisposeHandle(desc.fileSpec);
        KvlDisposeHandle(desc.fontTable);
        return nullptr;
    }
    // The registered block owns the handles now, which is why `desc` goes out of scope without
    // disposing them.
    return CastLibAt(session, number);
}

CastLib *NextUsedCastLib(EngineSession *session, CastLib *after) {
    if (session == nullptr) return nullptr;
    // Continues from the number stored in `after`, so that library must not be released before
    // this call reads it.
    for (int32_t n = after != nullptr ? after->number + 1 : 1; n < KvlListCount(session->castLibs); ++n) {
        CastLib *cast = CastLibAt(session, n);
        if (cast != nullptr && cast->number != 0 && cast->useCount >= 1) return cast;
    }
    return nullptr;
}

void RemoveCastMembersUpTo(ScorePlayer *, CastLib *cast, int32_t first, int32_t last) {
    if (cast == nullptr || cast->members == nullptr) return;
    int32_t i = 0;
    LookupMemberSlot(cast, first, &i);
    // Disposes forward, then deletes slots from the back so that the remaining indexes stay right.
    // For members 2, 5, 7 and 9 with first 3 and last 7, i is 1 and end becomes 3; slots 2 and 1
    // go, leaving members 2 and 9.
    int32_t end = i;
    while (end < KvlListCount(cast->members) && MemberNumber(SlotAt(cast, end)) <= last)
        DisposeMember(SlotAt(cast, end++));
    for (int32_t k = end - 1; k >= i; --k) KvlListRemove(cast->members, k);
    ResetMemberLookupCache(cast);
    MemberChanges()->relinkSprites(cast->session);
}

uint32_t FindFreeMemberNumber(EngineSession *session, uint32_t start) {
    CastLib *cast = GetCastLib(session, static_cast<int32_t>(start & 0xFFFFu));
    if (cast == nullptr || cast->members == nullptr) return 0;
    int32_t first = static_cast<int16_t>(start >> 16);
    // A member half of 0, a negative one or one past the maximum starts the search at 1.
    if (first < 1 || first > kMemberNumberMax) first = 1;
    int32_t n = first;
    do {
        int32_t index = 0;
        CastMember *slot = LookupMemberSlot(cast, n, &index);
        uint32_t ref = (static_cast<uint32_t>(n) << 16) | static_cast<uint16_t>(cast->number);
        // A gap in the numbering is filled at once. If library 4 has members 1 and 2 in use and no
        // slot 3, a search from 1 inserts slot 3 and returns 0x00030004. The insertion changes
        // slot positions, hence the cache reset.
        if (slot == nullptr) {
            slot = InsertMemberSlot(cast, n);
            ResetMemberLookupCache(cast);
            if (slot == nullptr) return 0;
            slot->session = session;
            slot->ref = ref;
            return ref;
        }
        // An existing empty slot is returned as it is and nothing marks it taken, so a second call
        // before the slot gets a type returns the same number.
        if (slot->type == kMemberTypeNone) return ref;
        n = n >= kMemberNumberMax ? 1 : n + 1;
    } while (n != first);
    // The search has wrapped back to its first number, so each number was tried once and none was
    // free.
    return 0;
}

HostPlayer *SessionHostPlayer(const void *record) {
    if (record == nullptr) return nullptr;
    EngineSession *session = nullptr;
    // Copying the bytes reads the leading pointer without treating the record as some particular
    // struct, so any record that begins with its EngineSession pointer will do.
    std::memcpy(&session, record, sizeof session);
    return session != nullptr ? SessionPlayer(session->session) : nullptr;
}

int32_t DropCastLibScripts(ScriptSession *, CastLib *cast) {
    if (cast == nullptr || cast->scriptContext == 0) return 1;
    MovieRecord *movie = cast->internal ? cast->movie : MainMovieOf(cast->session);
    // Without a stage nothing has been changed yet: the context number stays, and the call can be
    // repeated later.
    if (movie == nullptr || movie->stage == nullptr) return 0;
    RemoveContextSlot(&movie->stage->holder, cast->scriptContext);
    cast->scriptContext = 0;
    ContainerRef *ref = CastLibFileRef(cast, &movie->fileRef);
    // A library without an open file has no chunk to delete; dropping its context is enough for
    // success.
    if (ref != nullptr && ref->file != nullptr) {
        DeleteChunkByTag(ref->file, FourCC('P', 'c', 't', 'X'), cast->ownerId);
    }
    return 1;
}

// ---- movie events -----------------------------------------------------------------------

int32_t MovieEventComparesData(int32_t code) {
    // For the listed codes, notices with different first words stay separate: event 24 for index 2
    // does not stand in for event 24 for index 3. For the others, kMovieEventPalette among them,
    // the code, movie and player decide alone.
    switch (code) {
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30: return 1;
    default: return 0;
    }
}

MovieEvent *FindQueuedMovieEvent(EngineMovie *movie, const MovieEvent *event) {
    if (movie == nullptr || event == nullptr) return nullptr;
    // Walks from the end so that the newest match wins. Delivered notices are passed over, since a
    // new one merged into them would not be told.
    for (int32_t i = KvlListCount(movie->events) - 1; i >= 0; --i) {
        auto *q = static_cast<MovieEvent *>(KvlListItemAddress(movie->events, i));
        if (q->code != event->code || q->delivered || q->movie != event->movie || q->player != event->player) continue;
        if (MovieEventComparesData(event->code) && q->data[0] != event->data[0]) continue;
        return q;
    }
    return nullptr;
}

ContainerRef *CastLibFileRef(CastLib *cast, ContainerRef *movieRef) {
    if (cast == nullptr) return nullptr;
    return cast->internal ? movieRef : &cast->container;
}

int32_t CastLibCreateMemberList(CastLib *cast) {
    if (cast == nullptr) return 0;
    // The new list is made before the old members go, so a failed allocation leaves the library as
    // it was.
    KvlList *members = KvlListNew(sizeof(CastMember));
    if (members == nullptr) return 0;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DisposeMember(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    KvlListDispose(cast->members);
    cast->members = members;
    // Overwrites any config the library had, including the one NewCastLibDesc took from the movie.
    InitCastLibConfig(&cast->config);
    cast->loaded = 1;
    ResetMemberLookupCache(cast);
    return 1;
}
