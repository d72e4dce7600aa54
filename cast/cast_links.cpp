#include "cast/cast_links.h"

#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/body_io.h"
#include "chunkfile/charset.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"

namespace {

constexpr size_t kLinkHeader = 10; // count, capacity, own number
constexpr int32_t kLinkGrowth = 4;
constexpr uint32_t kStoredLinkHeaderSize = 4;
constexpr size_t kMaxLinkPath = 261;
// Member types whose stored data name other casts, and the message that
// enters a film loop's references again.
constexpr int32_t kTypeBitmap = 1, kTypeFilmLoop = 2, kTypeOle = 13;
constexpr int32_t kOpRemapRefs = 22;

struct LinkHead {
    uint32_t count;
    uint32_t capacity;
    uint16_t own;
};

bool Head(KvlHandle list, LinkHead *h) {
    if (list == nullptr || KvlGetHandleSize(list) < kLinkHeader) return false;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(list));
    std::memcpy(&h->count, p, 4);
    std::memcpy(&h->capacity, p + 4, 4);
    std::memcpy(&h->own, p + 8, 2);
    // A list whose words disagree with its size is treated as empty.
    if (h->count > h->capacity || KvlGetHandleSize(list) < kLinkHeader + size_t{h->capacity} * 2) return false;
    return true;
}

uint16_t *Entries(KvlHandle list) {
    return reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(KvlHandleData(list)) + kLinkHeader);
}

void SetCount(KvlHandle list, uint32_t count) { std::memcpy(KvlHandleData(list), &count, 4); }

RemapTable *gCache[kRemapCacheSlots];

int32_t CacheSlot(KvlHandle owner, int32_t mode, MovieRecord *movie) {
    auto o = reinterpret_cast<uintptr_t>(owner), m = reinterpret_cast<uintptr_t>(movie);
    return static_cast<int32_t>((((m & 28) * 8) | (o & 28) | static_cast<uintptr_t>(mode - 1)) & 0xFF);
}

void FreeTable(RemapTable *t) {
    if (t == nullptr) return;
    KvlDisposePtr(t->entries);
    KvlDisposePtr(t);
}

RemapTable *NewTable(int32_t mode, KvlHandle owner, MovieRecord *movie, int32_t minIndex, int32_t maxIndex,
                     uint16_t fallback, uint16_t fill) {
    if (maxIndex < minIndex) maxIndex = minIndex - 1;
    auto *t = static_cast<RemapTable *>(KvlNewPtrClear(sizeof(RemapTable)));
    if (t == nullptr) return nullptr;
    size_t n = static_cast<size_t>(maxIndex - minIndex + 1);
    t->entries = static_cast<uint16_t *>(KvlNewPtrClear((n > 0 ? n : 1) * 2));
    if (t->entries == nullptr) {
        KvlDisposePtr(t);
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) t->entries[i] = fill;
    t->useCount = 1;
    t->owner = owner;
    t->movie = movie;
    t->mode = mode;
    t->minIndex = static_cast<int16_t>(minIndex);
    t->maxIndex = static_cast<int16_t>(maxIndex);
    t->fallback = fallback;
    t->T = t->entries - minIndex;
    return t;
}

void Put(RemapTable *t, int32_t i, uint16_t value) {
    if (t != nullptr && i >= t->minIndex && i <= t->maxIndex) t->T[i] = value;
}

int32_t MovieCastCount(MovieRecord *movie) { return movie != nullptr ? movie->castTable.count : 0; }

// The movie index of library n in the movie, 0 when it has none.
int32_t MovieIndexOf(MovieRecord *movie, int32_t castLib) {
    int32_t i = FindMovieCastIndex(movie, castLib, 0);
    return i == 0xFFFF ? 0 : i;
}

RemapTable *BuildTable(EngineSession *session, KvlHandle list, int32_t mode, MovieRecord *movie) {
    LinkHead h{};
    bool have = Head(list, &h);
    uint32_t count = have ? h.count : 0;
    const uint16_t *e = have ? Entries(list) : nullptr;
    int32_t own = have ? h.own : 0;
    RemapTable *t = nullptr;
    switch (mode) {
    case kRemapSessionCasts: {
        int32_t libs = session != nullptr ? KvlListCount(session->castLibs) : 0;
        t = NewTable(mode, list, movie, 0, libs > 0 ? libs : 0, kLinkNone, kLinkNone);
        if (t == nullptr) return nullptr;
        for (uint32_t i = 0; i < count; ++i) Put(t, e[i], static_cast<uint16_t>(i));
        if (have) Put(t, own, kLinkSelf);
        break;
    }
    case kRemapFromLinks:
        t = NewTable(mode, list, movie, -2, static_cast<int32_t>(count) - 1, 0, 0);
        if (t == nullptr) return nullptr;
        Put(t, -1, static_cast<uint16_t>(own));
        for (uint32_t i = 0; i < count; ++i) Put(t, static_cast<int32_t>(i), e[i]);
        break;
    case kRemapMovieCasts:
        if (movie == nullptr) return nullptr;
        t = NewTable(mode, list, movie, 0, MovieCastCount(movie), kLinkNone, kLinkNone);
        if (t == nullptr) return nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            int32_t index = MovieIndexOf(movie, e[i]);
            if (index > 0) Put(t, index, static_cast<uint16_t>(i));
        }
        if (have && MovieIndexOf(movie, own) > 0) Put(t, MovieIndexOf(movie, own), kLinkSelf);
        break;
    case kRemapLinksToMovie:
        if (movie == nullptr) return nullptr;
        t = NewTable(mode, list, movie, -2, static_cast<int32_t>(count) - 1, 0, 0);
        if (t == nullptr) return nullptr;
        Put(t, -1, static_cast<uint16_t>(have ? MovieIndexOf(movie, own) : 0));
        for (uint32_t i = 0; i < count; ++i)
            Put(t, static_cast<int32_t>(i), static_cast<uint16_t>(MovieIndexOf(movie, e[i])));
        break;
    default: return nullptr;
    }
    return t;
}

void CachePut(RemapTable *t) {
    int32_t slot = CacheSlot(t->owner, t->mode, t->movie);
    ReleaseRemapTable(&gCache[slot]);
    ++t->useCount;
    gCache[slot] = t;
}

MovieRecord *MainMovieRecord(EngineSession *session) {
    if (session == nullptr || KvlListCount(session->movies) < 1) return nullptr;
    auto *m = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, 0));
    return m != nullptr ? m->record : nullptr;
}

KvlHandle LinksFromList(EngineSession *session, KvlHandle stored, int32_t castLib, MovieRecord *movie,
                        int32_t pathStyle, int32_t loadFlags) {
    int32_t items = IndexedListCount(stored);
    if (items < 0) return nullptr;
    KvlHandle list = NewCastLinkList(castLib);
    if (list == nullptr) return nullptr;
    uint32_t capacity = (static_cast<uint32_t>(items) + 3) / 4 * 4;
    if (capacity > 4 && !KvlSetHandleSize(list, kLinkHeader + capacity * 2)) {
        KvlDisposeHandle(list);
        return nullptr;
    }
    if (capacity > 4) std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + 4, &capacity, 4);
    CastLib *referrer = GetCastLib(session, castLib);
    for (int32_t i = 0; i < items; ++i) {
        size_t n = 0;
        const uint8_t *item = IndexedListItemSpan(KvlHandleData(stored), i, &n);
        // The item is copied: resolving may load a cast, which moves memory.
        KvlHandle copy = n > 0 ? KvlNewHandle(n) : nullptr;
        if (copy != nullptr) std::memcpy(KvlHandleData(copy), item, n);
        if (n > 0 && copy == nullptr) {
            KvlDisposeHandle(list);
            return nullptr;
        }
        int32_t number = copy != nullptr ? ResolveCastLink(session, static_cast<const uint8_t *>(KvlHandleData(copy)),
                                                           n, movie, referrer, pathStyle, loadFlags)
                                         : 0;
        KvlDisposeHandle(copy);
        Entries(list)[i] = static_cast<uint16_t>(number);
    }
    SetCount(list, static_cast<uint32_t>(items));
    return list;
}

} // namespace

// ---- link lists ---------------------------------------------------------------------------

KvlHandle NewCastLinkList(int32_t ownNumber) {
    KvlHandle list = KvlNewHandleClear(kLinkHeader + kLinkGrowth * 2);
    if (list == nullptr) return nullptr;
    uint32_t capacity = kLinkGrowth;
    uint16_t own = static_cast<uint16_t>(ownNumber);
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + 4, &capacity, 4);
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(list)) + 8, &own, 2);
    return list;
}

void DisposeCastLinkList(KvlHandle *list) {
    if (list == nullptr || *list == nullptr) return;
    FlushRemapCache(*list, nullptr);
    KvlDisposeHandle(*list);
    *list = nullptr;
}

KvlHandle DuplicateCastLinkList(KvlHandle list) { return list != nullptr ? KvlDuplicateHandle(list) : nullptr; }

int32_t CastLinkOwnNumber(KvlHandle list) {
    LinkHead h{};
    return Head(list, &h) ? h.own : 0;
}

int32_t CastLinkCount(KvlHandle list) {
    LinkHead h{};
    return Head(list, &h) ? static_cast<int32_t>(h.count) : 0;
}

int32_t CastLinkEntry(KvlHandle list, int32_t index) {
    LinkHead h{};
    if (!Head(list, &h) || index < 0 || static_cast<uint32_t>(index) >= h.count) return 0;
    return Entries(list)[index];
}

int32_t CastLinksEqual(KvlHandle a, KvlHandle b) {
    LinkHead ha{}, hb{};
    bool va = Head(a, &ha), vb = Head(b, &hb);
    if (!va || !vb) return va == vb ? 1 : 0;
    if (ha.own != hb.own || ha.count != hb.count) return 0;
    return std::memcmp(Entries(a), Entries(b), size_t{ha.count} * 2) == 0 ? 1 : 0;
}

uint16_t CastLinkIndexOf(KvlHandle *list, int32_t castLib) {
    LinkHead h{};
    if (list == nullptr || !Head(*list, &h)) return kLinkNone;
    for (uint32_t i = 0; i < h.count; ++i)
        if (Entries(*list)[i] == castLib) return static_cast<uint16_t>(i);
    if (h.count >= kLinkNone) return kLinkNone;
    if (h.count == h.capacity) {
        uint32_t capacity = h.capacity + kLinkGrowth;
        if (!KvlSetHandleSize(*list, kLinkHeader + size_t{capacity} * 2)) return kLinkNone;
        std::memcpy(static_cast<uint8_t *>(KvlHandleData(*list)) + 4, &capacity, 4);
    }
    Entries(*list)[h.count] = static_cast<uint16_t>(castLib);
    SetCount(*list, h.count + 1);
    FlushRemapCache(*list, nullptr);
    return static_cast<uint16_t>(h.count);
}

uint16_t CastLibLinkIndex(CastLib *cast, int32_t castLib) {
    if (cast == nullptr || castLib == 0) return kLinkNone;
    if (castLib == cast->number) return kLinkSelf;
    if (cast->linkList == nullptr && (cast->linkList = NewCastLinkList(cast->number)) == nullptr) return kLinkNone;
    return CastLinkIndexOf(&cast->linkList, castLib);
}

int32_t CastLibLinksTo(CastLib *cast, int32_t castLib) {
    if (cast == nullptr) return 0;
    for (int32_t i = 0; i < CastLinkCount(cast->linkList); ++i)
        if (CastLinkEntry(cast->linkList, i) == castLib) return 1;
    return 0;
}

// ---- remap tables -------------------------------------------------------------------------

uint16_t RemapLookup(const RemapTable *t, int32_t index) {
    if (t == nullptr) return 0;
    return index >= t->minIndex && index <= t->maxIndex ? t->T[index] : t->fallback;
}

uint16_t RemapDefault(const RemapTable *t) { return t != nullptr ? t->fallback : 0; }

RemapTable *GetRemapTable(EngineSession *session, KvlHandle list, int32_t mode, MovieRecord *movie) {
    if (mode < kRemapSessionCasts || mode > kRemapLinksToMovie) return nullptr;
    if (list != nullptr) {
        RemapTable *hit = gCache[CacheSlot(list, mode, movie)];
        if (hit != nullptr && hit->owner == list && hit->movie == movie && hit->mode == mode) {
            ++hit->useCount;
            return hit;
        }
    }
    RemapTable *t = BuildTable(session, list, mode, movie);
    if (t != nullptr && list != nullptr) CachePut(t);
    return t;
}

RemapTable *CastLibRemapTable(CastLib *cast, int32_t mode, MovieRecord *movie) {
    if (cast == nullptr) return nullptr;
    RemapTable *t = GetRemapTable(cast->session, cast->linkList, mode, movie);
    if (t == nullptr || cast->linkList != nullptr) return t;
    int32_t ownIndex = MovieIndexOf(movie, cast->number);
    switch (mode) {
    case kRemapSessionCasts: Put(t, cast->number, kLinkSelf); break;
    case kRemapFromLinks: Put(t, -1, static_cast<uint16_t>(cast->number)); break;
    case kRemapMovieCasts:
        if (ownIndex > 0) Put(t, ownIndex, kLinkSelf);
        break;
    case kRemapLinksToMovie: Put(t, -1, static_cast<uint16_t>(ownIndex)); break;
    default: break;
    }
    return t;
}

void ReleaseRemapTable(RemapTable **table) {
    if (table == nullptr || *table == nullptr) return;
    RemapTable *t = *table;
    *table = nullptr;
    if (t->useCount > 0) --t->useCount;
    if (t->useCount == 0) FreeTable(t);
}

void FlushRemapCache(KvlHandle list, MovieRecord *movie) {
    for (RemapTable *&t : gCache) {
        if (t == nullptr) continue;
        bool neither = t->owner == nullptr && t->movie == nullptr;
        if ((list != nullptr && t->owner == list) || (movie != nullptr && t->movie == movie) || neither)
            ReleaseRemapTable(&t);
    }
}

void InvalidateRemapCache(MovieRecord *movie, int32_t) { FlushRemapCache(nullptr, movie); }

void RemapCastNumber(uint16_t pair[2], const RemapTable *table) {
    if (pair[1] != 0) {
        pair[0] = RemapLookup(table, static_cast<int16_t>(pair[0]));
        if (pair[0] == RemapDefault(table)) pair[1] = 0;
    } else {
        pair[0] = RemapDefault(table);
    }
}

void RemapRecordCastNumber(uint8_t record[4], const RemapTable *table) {
    uint16_t cast = static_cast<uint16_t>(record[0] << 8 | record[1]);
    bool hasMember = record[2] != 0 || record[3] != 0;
    uint16_t value = hasMember ? RemapLookup(table, static_cast<int16_t>(cast)) : RemapDefault(table);
    if (hasMember && value == RemapDefault(table)) record[2] = record[3] = 0;
    record[0] = static_cast<uint8_t>(value >> 8);
    record[1] = static_cast<uint8_t>(value);
}

// ---- stored links -------------------------------------------------------------------------

int32_t ResolveCastLink(EngineSession *session, const uint8_t *item, size_t length, MovieRecord *movie,
                        CastLib *referrer, int32_t pathStyle, int32_t loadFlags) {
    if (item == nullptr || length < 2) return 0;
    uint16_t index = static_cast<uint16_t>(item[0] << 8 | item[1]);
    if (index >= 1) {
        CastLib *lib = GetCastLibByMovieIndex(movie, index);
        return lib != nullptr && lib->internal ? lib->number : 0;
    }
    if (length <= 2) return 0;
    size_t pathLength = item[2];
    if (pathLength == 255) {
        if (length - 2 < 256) return 0;
        const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(item + 3, 0, length - 3));
        if (nul == nullptr) return 0;
        pathLength = static_cast<size_t>(nul - (item + 3));
    }
    if (length <= 2 + pathLength || pathLength == 0 || pathLength > kMaxStoredPath) return 0;
    char path[kMaxStoredPath + 1];
    std::memcpy(path, item + 3, pathLength);
    path[pathLength] = 0;
    ConvertTextFromMac(DefaultCharMap(), path, pathLength);
    FileSpec spec{};
    if (!SpecFromStoredPath(&spec, reinterpret_cast<const uint8_t *>(path), pathLength, pathStyle)) return 0;

    MovieChunkContext ctx = MovieChunkContextOf(movie, session);
    // The file is looked for without asking anyone; a missing one is no link.
    if (!OpenCastFile(&ctx, 0, &spec)) return 0;
    // A stored path is outside input: a safe player opens only what its check allows.
    if (!MoviePathAllowed(&ctx, &spec)) return 0;
    if (CastLib *open = FindCastLibByFile(session, &spec)) return open->number;

    HostPlayer *player = session != nullptr ? SessionPlayer(session->session) : nullptr;
    using LinkedCastProc = void (*)(MovieInstance *, const FileSpec *, const FileSpec *);
    if (auto notify = HostProc<LinkedCastProc>(player, HR_LINKED_CAST)) {
        const FileSpec *from = referrer != nullptr && referrer->fileSpec != nullptr
                                   ? static_cast<const FileSpec *>(KvlHandleData(referrer->fileSpec))
                                   : nullptr;
        notify(ctx.instance, from, &spec);
    }
    CastLib *lib = NewCastLibDesc(session, 1, &spec, movie);
    if (lib == nullptr) return 0;
    int32_t number = lib->number;
    lib->linkUse = 1;
    if (LoadCastLibFile(lib, movie, loadFlags) != 1 || RelinkCastLib(lib, movie, loadFlags) != 1) {
        ReleaseCastLib(session, number);
        return 0;
    }
    return number;
}

KvlHandle BuildCastLinks(EngineSession *session, KvlStream *stream, uint32_t length, int32_t castLib,
                         MovieRecord *movie, int32_t loadFlags) {
    KvlHandle stored = stream != nullptr ? IndexedListRead(stream, length, kIndexedListWordWidth16) : nullptr;
    if (stored == nullptr) {
        FailWith(session, MemoryFailed() ? kErrOutOfMemory : kErrDamaged);
        return nullptr;
    }
    CastLib *cast = GetCastLib(session, castLib);
    KvlHandle list =
        LinksFromList(session, stored, castLib, movie, cast != nullptr ? cast->config.pathStyle : 0, loadFlags);
    KvlDisposeHandle(stored);
    if (list == nullptr) FailWith(session, kErrOutOfMemory);
    return list;
}

KvlHandle CastLinkRecord(EngineSession *session, int32_t castLib, MovieRecord *movie) {
    CastLib *lib = GetCastLib(session, castLib);
    char path[kMaxLinkPath + 1] = {0};
    size_t n = 0;
    uint16_t index = 0;
    if (lib != nullptr && lib->internal) {
        int32_t i = MovieIndexOf(lib->movie, castLib);
        index = static_cast<uint16_t>(i);
    } else if (lib != nullptr && lib->fileSpec != nullptr && KvlGetHandleSize(lib->fileSpec) >= sizeof(FileSpec)) {
        n = KvlFileSpecPath(static_cast<const FileSpec *>(KvlHandleData(lib->fileSpec)), path, sizeof path,
                            kMaxLinkPath);
        ConvertTextToMac(DefaultCharMap(), path, n);
    }
    (void)movie;
    KvlHandle h = KvlNewHandleClear(n + 4);
    if (h == nullptr) return nullptr;
    auto *p = static_cast<uint8_t *>(KvlHandleData(h));
    p[0] = static_cast<uint8_t>(index >> 8);
    p[1] = static_cast<uint8_t>(index);
    p[2] = static_cast<uint8_t>(n >= 255 ? 255 : n);
    std::memcpy(p + 3, path, n);
    return h;
}

uint32_t WriteCastLinks(EngineSession *session, KvlStream *stream, KvlHandle list, MovieRecord *movie, int32_t) {
    uint64_t start = stream != nullptr ? KvlStreamTell(stream) : 0;
    KvlHandle stored = IndexedListNew(kStoredLinkHeaderSize);
    if (stored == nullptr) return 0;
    bool ok = true;
    for (int32_t i = 0; ok && i < CastLinkCount(list); ++i) {
        KvlHandle record = CastLinkRecord(session, CastLinkEntry(list, i), movie);
        ok = record != nullptr && IndexedListSetFromHandle(&stored, i, record) != 0;
        KvlDisposeHandle(record);
    }
    uint32_t written = ok ? IndexedListWrite(stored, stream, kIndexedListWordWidth16) : 0;
    KvlDisposeHandle(stored);
    if (written == 0 || (stream != nullptr && KvlStreamError(stream) != 0)) {
        if (stream != nullptr) KvlStreamSeek(stream, start);
        return 0;
    }
    return written;
}

int32_t RelinkCastLib(CastLib *cast, MovieRecord *movie, int32_t loadFlags) {
    if (cast == nullptr || cast->linkData == nullptr) return 1;
    KvlHandle list =
        LinksFromList(cast->session, cast->linkData, cast->number, movie, cast->config.pathStyle, loadFlags);
    if (list == nullptr) return FailWith(cast->session, kErrOutOfMemory);
    DisposeCastLinkList(&cast->linkList);
    cast->linkList = list;
    KvlDisposeHandle(cast->linkData);
    cast->linkData = nullptr;
    return 1;
}

int32_t RemapCastMemberRefs(CastLib *cast) {
    if (cast == nullptr) return 0;
    if (cast->linkList == nullptr) return 1;
    MovieRecord *main = MainMovieRecord(cast->session);
    // Film loops re-enter their references through the main movie's player;
    // without one they keep the old list, so the save still names every cast
    // they refer to.
    const int32_t count = KvlListCount(cast->members);
    for (int32_t i = 0; i < count; ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (m->type == kTypeFilmLoop && main == nullptr) return 1;
    }
    // Palette references of bitmaps are read through the old list and
    // stored again through the new one, which enters their casts in it (a
    // cast the old list no longer resolves is stored as none). Built-in
    // palettes do not go through the list and are left as stored.
    struct Palette {
        bool restore;
        uint32_t ref;
    };
    std::vector<Palette> palettes(static_cast<size_t>(count), Palette{false, 0});
    for (int32_t i = 0; i < count; ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (m->type != kTypeBitmap && m->type != kTypeOle) continue;
        const uint32_t ref = BitmapPaletteLookup(m);
        palettes[static_cast<size_t>(i)] = Palette{ref == 0 || MemberRefMember(ref) >= 0, ref};
    }
    KvlHandle fresh = NewCastLinkList(cast->number);
    if (fresh == nullptr) return 0;
    KvlHandle old = cast->linkList;
    cast->linkList = fresh;
    for (int32_t i = 0; i < count; ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (m->type == kTypeBitmap || m->type == kTypeOle) {
            if (palettes[static_cast<size_t>(i)].restore) BitmapSetPaletteRef(m, palettes[static_cast<size_t>(i)].ref);
            continue;
        }
        if (m->type != kTypeFilmLoop) continue;
        MemberMessage msg{m, main != nullptr ? main->player : nullptr, kOpRemapRefs, {reinterpret_cast<intptr_t>(old)}};
        CallMemberProc(&msg);
    }
    DisposeCastLinkList(&old);
    return 1;
}
