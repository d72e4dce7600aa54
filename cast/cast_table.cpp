/*
 * Maintains a movie's numbered table of casts and translates between positions in that table and
 * session library numbers. A 32-bit reference carries the member number in its upper half and the
 * cast in its lower half; lookups go from reference to table entry to library to member slot.
 * Casts arrive as new internal libraries, opened files or links of casts already listed, and each
 * way ends in AppendMovieCast. Removal moves later casts down one index, so indexes and caches
 * that depend on them are refreshed there. The iterators walk the table by index.
 */
#include "cast/cast_table.h"

#include <cstring>

#include "cast/cast_links.h"
#include "cast/font_lookup.h"
#include "cast/members.h"
#include "chunkfile/body_io.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

constexpr int32_t kMaxCastName = 255;
constexpr int32_t kMemberOpMovieCastsChanged = 31;
constexpr uint32_t kCastOwnerStep = 65536;

EngineSession *SessionOf(MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
}

void Post(MovieRecord *movie, int32_t code, intptr_t data) {
    if (movie != nullptr && movie->movie != nullptr) PostMovieEvent(movie->movie, nullptr, code, data, 0);
}

// The cleared extra byte ends the text, so names can be read as C strings. A length of 300 is cut
// to 255 and gives a 256-byte handle; a negative length gives an empty name.
KvlHandle NewName(const char *text, int32_t length) {
    if (length < 0) length = 0;
    if (length > kMaxCastName) length = kMaxCastName;
    KvlHandle h = KvlNewHandleClear(static_cast<size_t>(length) + 1);
    if (h != nullptr && length > 0) std::memcpy(KvlHandleData(h), text, static_cast<size_t>(length));
    return h;
}

// The size test keeps a short handle from being read as a whole FileSpec. The result points into
// the library's own handle, so it must not outlive that handle.
const FileSpec *SpecOfCast(const CastLib *cast) {
    return cast != nullptr && cast->fileSpec != nullptr && KvlGetHandleSize(cast->fileSpec) >= sizeof(FileSpec)
               ? static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec))
               : nullptr;
}

} // namespace

// The member half is kept and only the cast half is translated. If entry 2 holds library 9,
// 0x00050002 becomes 0x00050009, while 0x00054003 becomes 0x00050003 without a table lookup. Zero
// means no cast, including an entry that has no library.
uint32_t MovieRefToMemberRef(MovieRecord *movie, uint32_t movieRef) {
    uint32_t low = movieRef & 0xFFFFu, member = movieRef & 0xFFFF0000u;
    if (low == 0) return 0;
    if (low == kMovieRefPassThrough) return movieRef;
    if (low < kMovieRefUnlisted) {
        MovieCastEntry *e =
            movie != nullptr ? GetMovieCastEntry(&movie->castTable, static_cast<int32_t>(low)) : nullptr;
        return e != nullptr && e->castLib != 0 ? member | e->castLib : 0;
    }
    // 16384 + n names library n; the halves from 32768 up name nothing.
    if (low < 2 * kMovieRefUnlisted && low > kMovieRefUnlisted) return member | (low - kMovieRefUnlisted);
    return 0;
}

// Accepts the same two forms as MovieRefToMemberRef: 16387 asks the session for library 3
// directly, while a lower index goes through the movie's table.
CastLib *GetCastLibByMovieIndex(MovieRecord *movie, int32_t index) {
    EngineSession *session = SessionOf(movie);
    if (index > static_cast<int32_t>(kMovieRefUnlisted))
        return GetCastLib(session, index - static_cast<int32_t>(kMovieRefUnlisted));
    MovieCastEntry *e = movie != nullptr ? GetMovieCastEntry(&movie->castTable, index) : nullptr;
    return e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
}

MovieCastEntry *FindMovieCastByName(MovieRecord *movie, const char *name) {
    if (movie == nullptr || name == nullptr) return nullptr;
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        if (e == nullptr || e->name == nullptr) continue;
        const char *text = static_cast<const char *>(KvlHandleData(e->name));
        size_t size = KvlGetHandleSize(e->name);
        // The scan is bounded by the handle's size, so a name without a terminator is not read
        // past its end. Case is ignored, and with equal names the lowest index wins.
        size_t n = strnlen(text, size);
        if (KvlCompareNoCase(text, n, name, std::strlen(name)) == 0) return e;
    }
    return nullptr;
}

// The search begins after start, so passing back the index just found continues to the next entry
// with the same library. Zero or a negative start searches from entry 1. Not found is 0xFFFF, not
// 0.
int32_t FindMovieCastIndex(MovieRecord *movie, int32_t castLib, int32_t start) {
    if (movie == nullptr) return 0xFFFF;
    for (int32_t i = start < 0 ? 1 : start + 1; i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        if (e != nullptr && e->castLib == castLib) return i;
    }
    return 0xFFFF;
}

int32_t SetMovieCastName(MovieCastEntry *entry, const char *text, int32_t length) {
    if (entry == nullptr) return 0;
    // The new name is made before the old one is disposed of, so running out of memory leaves the
    // entry's name as it was. Null text gives an empty name.
    KvlHandle name = NewName(text, text != nullptr ? length : 0);
    if (name == nullptr) return 0;
    KvlDisposeHandle(entry->name);
    entry->name = name;
    Post(entry->movie, 26, entry->index);
    return 1;
}

// The cast half is now a session library number, and the upper half is read as a signed member
// number for the slot lookup.
CastMember *GetMemberByMovieRef(MovieRecord *movie, uint32_t movieRef) {
    uint32_t ref = MovieRefToMemberRef(movie, movieRef);
    CastLib *cast = GetCastLib(SessionOf(movie), static_cast<int32_t>(ref & 0xFFFFu));
    int32_t index = 0;
    return cast != nullptr ? LookupMemberSlot(cast, static_cast<int16_t>(ref >> 16), &index) : nullptr;
}

// This is a range test only: a member number up to the cast's last one passes even if its slot is
// empty. The cast half must be a listed index, so a 16384 + n form is refused unless the table is
// that long.
int32_t IsValidMovieMemberRef(MovieRecord *movie, uint32_t movieRef) {
    if (movie == nullptr) return 0;
    int32_t index = static_cast<int32_t>(movieRef & 0xFFFFu);
    int32_t member = static_cast<int16_t>(movieRef >> 16);
    if (index < 1 || index > movie->castTable.count || member < 1) return 0;
    return member <= LastMemberOfMovieCast(movie, index) ? 1 : 0;
}

int32_t IsPaletteRef(MovieRecord *movie, uint32_t movieRef) {
    // A negative member number with a nonzero cast half counts as a palette without any lookup:
    // 0xFFFF0001 is member -1 and passes. Positive numbers must name an existing member of palette
    // type.
    if (static_cast<int16_t>(movieRef >> 16) < 0 && (movieRef & 0xFFFFu) != 0) return 1;
    if (!IsValidMovieMemberRef(movie, movieRef)) return 0;
    CastMember *m = GetMemberByMovieRef(movie, movieRef);
    return m != nullptr && m->type == kMemberTypePalette ? 1 : 0;
}

int32_t LastMemberOfMovieCast(MovieRecord *movie, int32_t index) {
    return CastLibLastSlotMember(GetCastLibByMovieIndex(movie, index));
}

int32_t AppendMovieCast(MovieRecord *movie, MovieCastEntry *entry) {
    if (movie == nullptr || entry == nullptr) return 0;
    // The table is made on first use. Its item 0 is a placeholder, which is why casts count from
    // 1.
    if (movie->castTable.entries == nullptr) {
        if (!MovieCastTableNew(&movie->castTable)) return 0;
        Post(movie, 24, 0); // the placeholder
    }
    entry->movie = movie;
    int32_t index = AppendMovieCastEntry(&movie->castTable, entry);
    if (index == 0) return 0;
    // Remap tables built for this movie before the append do not know the new index, so they are
    // dropped before the event tells others of it.
    InvalidateRemapCache(movie, index);
    Post(movie, 24, index);
    return index;
}

// Takes the highest owner id among the movie's internal casts and goes one step above it. External
// casts are skipped because they share kCastOwnerExternal, which is also the floor: with no
// internal cast the result is that value plus 65536.
uint32_t NewCastOwnerId(MovieRecord *movie) {
    uint32_t highest = kCastOwnerExternal;
    for (int32_t i = 1; movie != nullptr && i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        CastLib *lib = e != nullptr ? GetCastLib(SessionOf(movie), e->castLib) : nullptr;
        if (lib != nullptr && lib->internal && e->ownerId > highest) highest = e->ownerId;
    }
    return highest + kCastOwnerStep;
}

// Builds the name and library first and lists them last, so a failure leaves no half-made entry in
// the table. A null name takes the localized string from the resources.
int32_t AddMovieCast(MovieRecord *movie, const char *name) {
    EngineSession *session = SessionOf(movie);
    if (session == nullptr) return 0;
    MovieCastEntry entry{};
    entry.ownerId = NewCastOwnerId(movie);
    if (name != nullptr) {
        entry.name = NewName(name, static_cast<int32_t>(strnlen(name, kMaxCastName)));
    } else {
        char text[kMaxCastName + 1] = {0};
        KvlLoadString(InternalNameString(KvlSystemLanguage()), text, sizeof text);
        entry.name = NewName(text, static_cast<int32_t>(std::strlen(text)));
    }
    if (entry.name == nullptr) return 0;
    CastLib *lib = NewCastLibDesc(session, 0, nullptr, movie);
    int32_t number = lib != nullptr ? lib->number : 0;
    int32_t index = 0;
    if (lib != nullptr) {
        lib->ownerId = static_cast<int32_t>(entry.ownerId);
        entry.castLib = static_cast<uint16_t>(number);
        // Once the append succeeds, the table entry holds the name handle and the library's use;
        // until then both belong to this function.
        if (CastLibCreateMemberList(lib)) index = AppendMovieCast(movie, &entry);
    }
    if (index == 0) {
        if (number != 0) ReleaseCastLib(session, number);
        KvlDisposeHandle(entry.name);
        return 0;
    }
    return index;
}

int32_t OpenExternalCast(MovieRecord *movie, const FileSpec *given, int32_t loadFlags) {
    EngineSession *session = SessionOf(movie);
    if (session == nullptr) return 0;
    FileSpec spec{};
    CastLib *open = nullptr;
    MovieCastEntry entry{};
    if (given != nullptr) {
        // The search may rewrite the path, so it works on a copy and the caller's spec stays as
        // given.
        spec = *given;
        MovieChunkContext ctx = MovieChunkContextOf(movie, session);
        if (!LocateLinkedFile(&ctx, nullptr, &spec, kCastFileKind, 1, 1, 1)) return 0;
        // A library already open for this file is shared instead of being loaded twice. The use
        // taken here must be released on each failure path below.
        open = UseCastLibByFile(session, &spec);
        const char *name = KvlFileSpecName(&spec);
        entry.name = NewName(name, name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0);
    } else {
        entry.name = NewName("", 0);
    }
    if (entry.name == nullptr) {
        if (open != nullptr) ReleaseCastLib(session, open->number);
        return 0;
    }
    entry.ownerId = kCastOwnerExternal;
    CastLib *lib = open;
    if (lib == nullptr) {
        lib = NewCastLibDesc(session, 1, given != nullptr ? &spec : nullptr, movie);
        // Only a result of 1 counts as loaded here. A file still pending (2) is treated as a
        // failure, and the new library is released.
        bool ok = lib != nullptr &&
                  (given != nullptr ? LoadCastLibFile(lib, movie, loadFlags) == 1 : CastLibCreateMemberList(lib) != 0);
        if (!ok) {
            if (lib != nullptr) ReleaseCastLib(session, lib->number);
            KvlDisposeHandle(entry.name);
            return 0;
        }
    }
    entry.castLib = static_cast<uint16_t>(lib->number);
    int32_t index = AppendMovieCast(movie, &entry);
    if (index == 0) {
        ReleaseCastLib(session, lib->number);
        KvlDisposeHandle(entry.name);
    }
    return index;
}

int32_t RemoveMovieCast(MovieRecord *movie, int32_t index) {
    EngineSession *session = SessionOf(movie);
    MovieCastEntry *e = movie != nullptr ? GetMovieCastEntry(&movie->castTable, index) : nullptr;
    if (e == nullptr || index > movie->castTable.count) return 0;
    int32_t number = e->castLib;
    HostPlayer *player = session != nullptr ? SessionPlayer(session->session) : nullptr;
    using RemovalProc = void (*)(MovieInstance *, int32_t, int32_t);
    // The host is told while the entry is still in the table, so the number and index it receives
    // still match.
    if (auto removal = HostProc<RemovalProc>(player, HR_CAST_REMOVAL)) removal(movie->movie->instance, number, index);
    InvalidateRemapCache(movie, index);
    // The name handle is saved because the entry's storage goes with the list item, and the font
    // table must be cleared while the entry can still be reached.
    KvlHandle name = e->name;
    ClearCastFontTable(e);
    KvlListRemove(movie->castTable.entries, index);
    KvlDisposeHandle(name);
    if (number != 0) ReleaseCastLib(session, number, 0);
    // List positions include the placeholder, so position equals index. With casts 1 to 4 and cast
    // 2 removed, four items remain, and positions 2 and 3 are renumbered from 3 and 4.
    for (int32_t i = index; i < KvlListCount(movie->castTable.entries); ++i) {
        auto *later = static_cast<MovieCastEntry *>(KvlListItemAddress(movie->castTable.entries, i));
        later->index = static_cast<uint16_t>(i);
        ResetMemberLookupCache(GetCastLib(session, later->castLib));
        // Members may hold movie cast indexes, so those of each moved cast are told that the
        // numbering changed.
        NotifyCastMembers(movie, later);
    }
    movie->modified = 1;
    Post(movie, 23, index & 0xFFFF);
    --movie->castTable.count;
    return 1;
}

// Sends one message to each occupied slot of the entry's library; empty slots have no type and are
// passed over.
void NotifyCastMembers(MovieRecord *movie, MovieCastEntry *entry) {
    CastLib *cast = entry != nullptr ? GetCastLib(SessionOf(movie), entry->castLib) : nullptr;
    if (cast == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (m->type == kMemberTypeNone) continue;
        MemberMessage msg{m, movie->player, kMemberOpMovieCastsChanged, {}};
        CallMemberProc(&msg);
    }
}

// Works in passes: load or relink the listed libraries, build font tables, then list the linked
// casts. It returns 1 when done, 2 when a file is still pending and 0 on failure. Failure outranks
// pending, and either one stops before the later passes.
int32_t LoadMovieCasts(MovieRecord *movie, int32_t loadFlags) {
    EngineSession *session = SessionOf(movie);
    if (movie == nullptr) return 0;
    bool failed = false, pending = false;
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        CastLib *lib = e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
        if (lib == nullptr) continue;
        if (!lib->loaded) {
            // A failed or pending file does not end the loop, so the remaining casts still get
            // their load started.
            int32_t r = LoadCastLibFile(lib, movie, loadFlags);
            if (r == 2) pending = true;
            else if (r != 1) failed = true;
            continue;
        }
        // A library loaded earlier is not read again; only its links are built. A failure here
        // ends the call at once.
        if (RelinkCastLib(lib, movie, loadFlags) != 1) return 0;
    }
    if (failed) return 0;
    if (pending) return 2;
    // Each entry's font table, mapped through the movie's font map.
    for (int32_t i = 1; i <= movie->castTable.count; ++i)
        if (!BuildMovieCastFontTable(movie, GetMovieCastEntry(&movie->castTable, i))) return 0;
    // Casts that the movie's casts link to join the movie's table.
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        CastLib *lib = e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
        // Casts opened here are appended to the table being walked, and the outer loop reads the
        // count afresh, so their own links are followed too.
        for (int32_t k = 0; lib != nullptr && k < CastLinkCount(lib->linkList); ++k) {
            int32_t number = CastLinkEntry(lib->linkList, k);
            // Skipping numbers already listed also ends cycles: if A links to B and B links back
            // to A, A is found and not opened again.
            if (number == 0 || FindMovieCastIndex(movie, number, 0) != 0xFFFF) continue;
            CastLib *linked = GetCastLib(session, number);
            if (linked == nullptr) return 0;
            const FileSpec *spec = SpecOfCast(linked);
            // A linked library needs a file spec, since it joins the table by being opened as an
            // external cast.
            if (spec == nullptr || OpenExternalCast(movie, spec, loadFlags) == 0) return 0;
            // The use the link resolution made passes to the new entry.
            if (linked->linkUse) {
                linked->linkUse = 0;
                ReleaseCastLib(session, number);
            }
            lib = GetCastLib(session, e->castLib);
        }
    }
    return 1;
}

MovieCastIter *MovieCastIterNew(MovieRecord *movie) {
    auto *it = static_cast<MovieCastIter *>(KvlNewPtrClear(sizeof(MovieCastIter)));
    if (it == nullptr) return nullptr;
    it->movie = movie;
    it->next = 1;
    return it;
}

MovieCastEntry *MovieCastIterNext(MovieCastIter *it) {
    // The count is read on each call, so entries appended during a walk are visited as well.
    if (it == nullptr || it->movie == nullptr || it->next > it->movie->castTable.count) return nullptr;
    return GetMovieCastEntry(&it->movie->castTable, it->next++);
}

void MovieCastIterSeek(MovieCastIter *it, int32_t index) {
    if (it != nullptr) it->next = index < 1 ? 1 : index;
}

void MovieCastIterDispose(MovieCastIter *it) { KvlDisposePtr(it); }

CastIter *CastIterNew(MovieRecord *movie) { return MovieCastIterNew(movie); }

// Null marks the end of the table, but also an entry whose library is not found.
CastLib *CastIterNextCastLib(CastIter *it) {
    MovieCastEntry *entry = MovieCastIterNext(it);
    return entry != nullptr ? GetCastLib(SessionOf(it->movie), entry->castLib) : nullptr;
}

void CastIterDispose(CastIter *it) { MovieCastIterDispose(it); }

AllMembersIter *AllMembersIterNew(MovieRecord *movie) {
    auto *it = static_cast<AllMembersIter *>(KvlNewPtrClear(sizeof(AllMembersIter)));
    if (it == nullptr) return nullptr;
    it->movie = movie;
    if ((it->casts = MovieCastIterNew(movie)) == nullptr) {
        KvlDisposePtr(it);
        return nullptr;
    }
    return it;
}

CastMember *AllMembersIterNext(AllMembersIter *it) {
    if (it == nullptr || it->casts == nullptr) return nullptr;
    // Finishes the current cast's members before taking the next table entry. The loop passes over
    // casts with no members, so null means the whole walk is over.
    for (;;) {
        if (CastMember *slot = MemberIterNext(it->members)) return slot;
        MemberIterDispose(it->members);
        it->members = nullptr;
        MovieCastEntry *entry = MovieCastIterNext(it->casts);
        if (entry == nullptr) return nullptr;
        // A cast whose slots cannot be walked ends the walk: what follows it
        // would be reached out of table order otherwise.
        it->members = MemberIterNew(SessionOf(it->movie), entry->castLib);
        if (it->members == nullptr) {
            MovieCastIterSeek(it->casts, kCastIterEnd);
            return nullptr;
        }
    }
}

// Positions the walk so that the next call returns the given member or the first one after it.
// Parts below 1 are raised to 1, so reference 0 starts from the beginning.
void AllMembersIterSeek(AllMembersIter *it, uint32_t movieRef) {
    if (it == nullptr || it->casts == nullptr) return;
    int32_t index = static_cast<int32_t>(movieRef & 0xFFFFu);
    int32_t member = MemberRefMember(movieRef);
    if (index < 1) index = 1;
    if (member < 1) member = 1;
    MemberIterDispose(it->members);
    it->members = nullptr;
    MovieCastIterSeek(it->casts, index);
    // Taking the entry also moves the cast iterator on: after a seek to cast 2 it stands at 3,
    // where the walk continues once cast 2 is used up.
    MovieCastEntry *entry = MovieCastIterNext(it->casts);
    if (entry == nullptr) return;
    it->members = MemberIterNew(SessionOf(it->movie), entry->castLib);
    if (it->members == nullptr) {
        MovieCastIterSeek(it->casts, kCastIterEnd);
        return;
    }
    // The slot of the member, or where it would be: the walk goes on from
    // the first member at or after it.
    int32_t slot = 0;
    LookupMemberSlot(it->members->cast, member, &slot);
    it->members->next = slot;
}

void AllMembersIterDispose(AllMembersIter *it) {
    if (it == nullptr) return;
    MemberIterDispose(it->members);
    MovieCastIterDispose(it->casts);
    KvlDisposePtr(it);
}

// Packs the last member and the last index into one reference: member 12 of cast 3 gives
// 0x000C0003. If the last cast is empty the result is 0, even when earlier casts have members.
uint32_t LastMemberOfLastCast(MovieRecord *movie) {
    if (movie == nullptr || movie->castTable.count < 1) return 0;
    const int32_t count = movie->castTable.count;
    const int32_t last = LastMemberOfMovieCast(movie, count);
    return last > 0 ? (static_cast<uint32_t>(last) << 16) | static_cast<uint32_t>(count) : 0;
}

// Goes from the movie to its engine session and then to the host session; a missing link on the
// way gives null.
HostPlayer *GetMovieHostRecord(MovieRecord *movie) {
    EngineSession *session = SessionOf(movie);
    return session != nullptr && session->session != nullptr ? SessionPlayer(session->session) : nullptr;
}
