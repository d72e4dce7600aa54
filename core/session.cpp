// Opening and closing sessions, and the session-level exports.
#include <cstring>

#include "cast/castlib.h"
#include "chunkfile/background_load.h" // [compressed] the background loader
#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/random.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_windows.h"
#include "core/player.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/player/player_services.h"
#include "parlo/player/user_menus.h"
#include "parlo/player/window_list.h"
#include "score/player_loading.h"
#include "zem/annex/annex_handles.h"
#include "zem/component/registry.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kDefaultNetIdleInterval = 255;

// The engine's own class identifier, under which the registry knows it.
constexpr ZemGuid kEngineClassId = {
    {0x7E, 0xAD, 0xB7, 0x96, 0x3C, 0xDE, 0x11, 0xD2, 0xBB, 0xF1, 0x00, 0x05, 0x02, 0x75, 0xFF, 0x0B}};

// Opens the component registry for a player's first session. On failure the
// registry is taken down again, so that the next session starts afresh.
bool OpenRegistry(PlaybackSession *session, HostPlayer *player, uint32_t flags) {
    SessionContextScope scope(session);
    player->word[HP_ALLOCATOR] = 0;

    char cacheName[256];
    KvlLoadString(4000, cacheName, sizeof cacheName);
    // Folder 0 is the library's folder unless the host provides folders; a host
    // that provides none leaves the cache beside the library as well.
    FileSpec cache;
    if (!PluginFolder(player, &cache, 0) && !KvlLibraryFolder(&cache)) return false;
    if (!KvlFileSpecFolderOf(&cache) || !KvlFileSpecAppendName(&cache, cacheName)) return false;
    char cachePath[262];
    KvlFileSpecPath(&cache, cachePath, sizeof cachePath, 260);

    EngineAllocator *allocator = NewEngineAllocator();
    if (allocator == nullptr) return false;
    player->word[HP_ALLOCATOR] = reinterpret_cast<SnvWord>(allocator);

    // Another player's registry is joined: the engine's own classes are in it
    // already, and only this host's folders that it has not scanned are added.
    const bool joining = GetZemContext() != nullptr;
    bool ok =
        ZemRegistryOpen(cachePath, allocator, &kEngineClassId, static_cast<int32_t>((flags >> 5) & 2)) == kZemOk &&
        ZemRegistryStart() == kZemOk;
    ZemContext *zem = ok ? GetZemContext() : nullptr;
    bool bracket = false;
    if (ok) ok = bracket = BeginAnnexRegistration(zem) == kZemOk;
    if (ok && !joining) ok = RegisterEngineModuleEntries(zem) == kZemOk;
    if (ok) ok = ZemContextStart(zem) == kZemOk;
    if (ok && !joining) ok = RegisterEngineBuiltinClasses(zem) == kZemOk;
    for (int32_t n = 0; ok; ++n) {
        FileSpec folder;
        if (!PluginFolder(player, &folder, n)) break;
        ok = ZemRegistryAddFolder(zem, &folder) == kZemOk;
    }
    // Annexes installed by downloads are registered with the others.
    FileSpec downloads;
    if (ok && GetDownloadFolder(player, &downloads)) ok = ZemRegistryAddDownloadArea(zem, &downloads) == kZemOk;
    if (bracket) {
        uint32_t closed = EndAnnexRegistration(zem);
        ok = ok && closed == kZemOk;
    }
    if (ok) {
        FindDefaultDecompressor(zem);
        player->word[HP_SESSION_OPENED] = 1;
        return true;
    }
    if (zem != nullptr) {
        if (ZemRegistryLastHolder(zem)) {
            ZemRegistryStop(zem);
            ZemContextStop(zem);
        }
        ZemRegistryClose(zem);
    }
    EngineAllocatorRelease(allocator);
    player->word[HP_ALLOCATOR] = 0;
    return false;
}

} // namespace

int32_t EngineSessionListsNew(EngineSession *es) {
    es->netIdleInterval = kDefaultNetIdleInterval;
    es->castLibs = KvlListNew(sizeof(void *));
    es->movies = KvlListNew(sizeof(void *));
    if (es->castLibs == nullptr || es->movies == nullptr || !KvlListAppendPtr(es->castLibs, nullptr)) {
        SetSessionError(es, kErrOutOfMemory);
        return 0;
    }
    es->castLibCount = 0;
    // [compressed] the background chunk loader and its queue.
    es->chunkLoadState = ChunkLoadStateNew();
    es->chunkLoadQueue = ChunkLoadQueueNew();
    if (es->chunkLoadState == nullptr || es->chunkLoadQueue == nullptr) {
        SetSessionError(es, kErrOutOfMemory);
        return 0;
    }
    return 1;
}

void EngineSessionListsFree(EngineSession *es) {
    // Containers a load left open go before the loader they may still use.
    DisposeOpenContainerList(es);
    // [compressed] the background chunk loader and its queue.
    ChunkLoadQueueFree(es->chunkLoadQueue);
    es->chunkLoadQueue = nullptr;
    ChunkLoadStateFree(es->chunkLoadState);
    es->chunkLoadState = nullptr;
    KvlListDispose(es->preloadedMovies);
    es->preloadedMovies = nullptr;
    KvlListDispose(es->castLibs);
    es->castLibs = nullptr;
    es->castLibCount = 0;
    es->compareMemberSlotNumber = nullptr;
    es->compareMemberNameKey = nullptr;
    es->compareMovieCastIndex = nullptr;
    KvlListDispose(es->movies);
    es->movies = nullptr;
    KvlListDispose(es->deferredRelease);
    es->deferredRelease = nullptr;
}

extern "C" int32_t EngineSessionNew(PlaybackSession *session) {
    if (session == nullptr) return 0;
    HostPlayer *player = SessionPlayer(session);
    auto *es = static_cast<EngineSession *>(KvlNewPtrClear(sizeof(EngineSession)));
    if (es == nullptr) return 0;
    es->session = session;
    es->hooks = player ? reinterpret_cast<PlayerHooks *>(player->word[HP_HOOKS]) : nullptr;
    session->word[PS_ENGINE_SESSION] = reinterpret_cast<SnvWord>(es);
    return EngineSessionListsNew(es);
}

extern "C" void EngineSessionDispose(PlaybackSession *session, int32_t lastSession) {
    EngineSession *es = SessionEngine(session);
    if (es == nullptr) return;
    session->word[PS_ENGINE_SESSION] = 0;
    EngineSessionListsFree(es);
    {
        PlayerContextScope scope(SessionPlayer(session));
        ZemServicesRelease(es, lastSession);
    }
    // Handles Annexes were given for the session's movies and services name
    // nothing once it is gone, even when a later session reuses its address.
    ForgetAnnexHandles(es);
    KvlDisposePtr(es);
}

ScriptSession *ScriptSessionNew(PlaybackSession *session, HostPlayer *player) {
    auto *ss = static_cast<ScriptSession *>(KvlNewPtrClear(sizeof(ScriptSession)));
    if (ss == nullptr) return nullptr;
    session->word[PS_SCRIPT_SESSION] = reinterpret_cast<SnvWord>(ss);
    ss->engineSession = SessionEngine(session);
    ss->hostServices = GetHostServices();
    ss->session = session;
    ss->self = ss;
    SetEngineModuleHandle(reinterpret_cast<void *>(player->word[HP_MODULE]));
    InitDoubleByteFlags(&ss->engine);
    SeedRandom(KvlSeconds() + KvlTickCount());
    ss->pendingEvents = KvlListNew(sizeof(PendingHostEvent));
    if (ss->pendingEvents == nullptr || !StartScriptEngine(&ss->engine, ss) ||
        !CreateExecContext(&ss->holder, &ss->engine, nullptr))
        return nullptr; // the caller's close takes down what was made
    ss->flagWord = (session->word[PS_OPEN_FLAGS] & SNV_OPEN_SCRIPT_FLAG) ? 1 : 0;
    ss->clock = KvlTickCount();
    if (!SetVersionGlobal(ss->holder.context)) return nullptr;
    return ss;
}

// Movies a host left open are closed while the script engine their stage
// contexts run on still exists. Their instances are marked invalid, so that
// disposing an instance afterwards finds nothing left to free.
static void CloseLeftoverMovies(EngineSession *es) {
    if (es == nullptr) return;
    while (KvlListCount(es->movies) > 0) {
        auto *movie = static_cast<EngineMovie *>(KvlListGetPtr(es->movies, KvlListCount(es->movies) - 1));
        if (movie->instance != nullptr) {
            Word(movie->instance, MI_VALID) = 0;
            Word(movie->instance, MI_ENGINE_MOVIE) = 0;
        }
        int32_t count = KvlListCount(es->movies);
        EngineMovieDispose(movie);
        if (KvlListCount(es->movies) == count) KvlListRemove(es->movies, count - 1);
    }
    // Stage contexts replaced by a take-over still wait for a tick.
    ReleaseDeferredItems(es);
}

void ScriptSessionDispose(PlaybackSession *session) {
    ScriptSession *ss = SessionScript(session);
    if (ss == nullptr) return;
    SessionContextScope scope(session);
    ss->heldObject = nullptr;
    // The movies in windows close, and the window list lets go of the
    // scripts' window objects before the script engine goes.
    CloseAllMovieWindows(session);
    ForgetMovieWindowsByFile(session, nullptr);
    FreeUserMenuState(ss);
    ReleasePlayerSessionValues(ss);
    ReleaseStageValue(ss);
    ShutdownScriptEngine(ss->holder.context);
    DisposeMovieWindows(ss);
    DestroyExecContext(&ss->holder);
    ClearScriptEngineState(&ss->engine);
    KvlListDispose(ss->pendingEvents);
    KvlDisposePtr(ss);
    session->word[PS_SCRIPT_SESSION] = 0;
}

void SessionClose(PlaybackSession *session, int32_t lastSession) {
    if (session == nullptr) return;
    {
        SessionContextScope scope(session);
        NetServiceClose(SessionEngine(session));
    }
    CloseLeftoverMovies(SessionEngine(session));
    ScriptSessionDispose(session);
    EngineSessionDispose(session, lastSession);
    std::memset(session, 0, sizeof *session);
}

extern "C" int32_t OpenSession(PlaybackSession *session, HostPlayer *player, uint32_t flags) {
    if (session == nullptr) return 0;
    std::memset(session, 0, sizeof *session);
    if (player == nullptr || player->word[HP_INITIALISED] == 0) return 0;
    bool first = player->word[HP_SESSION_OPENED] == 0;
    session->word[PS_PLAYER] = reinterpret_cast<SnvWord>(player);
    session->word[PS_OPEN_FLAGS] = flags;
    session->word[PS_SAFE_PLAYER] = (flags & SNV_OPEN_SAFE_PLAYER) ? 1 : 0;

    bool ok = EngineSessionNew(session) && ScriptSessionNew(session, player) != nullptr;
    if (ok && first) ok = OpenRegistry(session, player, flags);
    if (ok) {
        SessionContextScope scope(session);
        ok = ZemServicesHolder(SessionEngine(session), first ? 1 : 0) != 0;
    }
    if (!ok) {
        SessionClose(session, first ? 1 : 0);
        return 0;
    }
    session->word[PS_OPEN] = 1;
    return 1;
}

extern "C" void CloseSession(PlaybackSession *session) { SessionClose(session, 0); }

uint32_t PlaybackSessionFlags(PlaybackSession *session) {
    return session ? static_cast<uint32_t>(session->word[PS_OPEN_FLAGS]) : 0;
}

// Movie events that components hear of as notifications, with the data
// each notification carries.
void NotifyHostOfMovieEvent(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0) {
    static constexpr ZemGuid kMovieWindowNotice = {
        {0x0B, 0xC7, 0xD2, 0xF1, 0x6F, 0xC5, 0x11, 0xD2, 0xB6, 0xFD, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE}};
    ScorePlayer *subject = player != nullptr ? player : movie->record->player;
    const uint32_t movieRef = MemberRefToMovieRef(movie->record, static_cast<uint32_t>(data0));
    switch (code) {
    case 0:
        if (movie->instance != nullptr) SendNotification(movie, 16, &movie->instance->word[MI_PLAY_STATE]);
        break;
    case 8: SendNotification(movie, 11, &subject); break;
    case 9: SendNotification(movie, 12, &subject); break;
    case 12:
    case 13: SendNotification(movie, 2, &movieRef); break;
    case 17: SendNotification(movie, 6, &movieRef); break;
    case 15: SendNotification(movie, 4, nullptr); break;
    case 19: SendNotification(movie, 7, movie); break;
    case 20: SendNotification(movie, 8, nullptr); break;
    case 21: FlushNotifications(movie); break;
    case 32: SendNotificationById(movie, &kMovieWindowNotice, nullptr); break;
    default: break;
    }
}

namespace {

int32_t QueueMovieEvent(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0, intptr_t data1) {
    if (movie == nullptr || movie->session == nullptr) return 0;
    if (movie->record != nullptr) NotifyHostOfMovieEvent(movie, player, code, data0);
    // Only a host that takes the notices gets them queued.
    if (HostProc<HostMovieEventProc>(SessionPlayer(movie->session->session), HR_MOVIE_EVENT) == nullptr) return 1;
    // The host knows the main stage's player as 0, whoever posts for it.
    if (movie->record != nullptr && player == movie->record->player) player = nullptr;
    MovieEvent e{movie, player, code, {data0, data1}, 0};
    if (MovieEvent *queued = FindQueuedMovieEvent(movie, &e)) {
        if (code == kMovieEventPalette) queued->data[0] = data0;
        return 1;
    }
    if (movie->events == nullptr && (movie->events = KvlListNew(sizeof(MovieEvent))) == nullptr) {
        SetSessionError(movie->session, kErrOutOfMemory);
        return 0;
    }
    if (!KvlListAppend(movie->events, &e)) {
        SetSessionError(movie->session, kErrOutOfMemory);
        return 0;
    }
    return 1;
}

} // namespace

void InstallMovieEventPoster(void) { SetMovieEventPoster(QueueMovieEvent); }

bool MovieIsListed(EngineSession *es, EngineMovie *movie) {
    for (int32_t i = 0; es != nullptr && i < KvlListCount(es->movies); ++i)
        if (KvlListGetPtr(es->movies, i) == movie) return true;
    return false;
}

void DeliverMovieEvents(EngineMovie *movie) {
    static bool delivering = false; // a callback never starts a delivery of its own
    if (movie == nullptr || movie->events == nullptr || movie->session == nullptr || delivering) return;
    auto deliver = HostProc<HostMovieEventProc>(SessionPlayer(movie->session->session), HR_MOVIE_EVENT);
    if (deliver == nullptr) return;
    delivering = true;
    EngineSession *es = movie->session;
    // The count is read again after every call: notices posted by a callback
    // join this pass, up to a margin, so a callback that posts on every
    // delivery cannot hold the tick; the rest wait for the next tick. A
    // callback may also dispose the movie itself.
    const int32_t cap = KvlListCount(movie->events) + kMovieEventDeliveryMargin;
    bool alive = true;
    int32_t i = 0;
    for (; alive && movie->events != nullptr && i < KvlListCount(movie->events) && i < cap; ++i) {
        auto *e = static_cast<MovieEvent *>(KvlListItemAddress(movie->events, i));
        e->delivered = 1;
        MovieEvent notice = *e; // the list may move while the host runs
        deliver(movie, notice.player, notice.code, notice.data);
        alive = MovieIsListed(es, movie);
    }
    if (alive && movie->events != nullptr) {
        if (i >= KvlListCount(movie->events)) {
            KvlListDispose(movie->events);
            movie->events = nullptr;
        } else {
            while (i-- > 0) KvlListRemove(movie->events, 0);
        }
    }
    delivering = false;
}

extern "C" int32_t SendMovieEvent(EngineMovie *movie, int32_t code, intptr_t data) {
    if (movie == nullptr || movie->session == nullptr) return 0;
    MovieContextScope scope(movie);
    ClearSessionError(movie->session);
    PostMovieEvent(movie, nullptr, code, data, 0);
    return GetSessionError(movie->session) == 0 ? 1 : 0;
}

extern "C" ChunkFile *ApiGetCastLibFile(EngineMovie *movie, int32_t castLib) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    return CastLibChunkFile(CastLibAt(movie->session, castLib));
}

extern "C" int32_t ApiSetNetThrottle(EngineMovie *movie, int32_t milliseconds) {
    if (movie == nullptr || movie->session == nullptr || milliseconds < 0) return 0;
    MovieContextScope scope(movie);
    movie->session->netIdleInterval = milliseconds;
    return 1;
}

extern "C" int32_t ApiGetNetThrottle(EngineMovie *movie) {
    if (movie == nullptr || movie->session == nullptr) return 0;
    MovieContextScope scope(movie);
    return movie->session->netIdleInterval;
}
