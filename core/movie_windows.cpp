/*
 * Runs movies in windows of their own beside the main stage, from the script-side record to the
 * native window, the events and the ticks. A record starts as little more than a name;
 * PrepareMovieWindow later gives it a movie instance, a loaded file and a native window, and the
 * rect and image accessors go through it too, so they work on a record that has not been opened.
 * DispatchMovieWindowEvent matches host events to a record by native window, and IdleMovieWindows
 * starts and ticks the movies. Scripts run inside these steps and may close or forget the record
 * in use, so operations hold it by a busy count and test closed again afterwards. The session
 * shares the window list, the modal window and an activation counter whose stamps give the window
 * order.
 */
#include "core/movie_windows.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "core/player.h"
#include "core/stage_context.h"
#include "core/stage_scripts.h"
#include "core/tick_driver.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/draw_pass.h"
#include "score/frame_messages.h"
#include "score/score_player.h"

#include "platform/list.h"
#include "platform/memory.h"
#include "platform/ui.h"
#include "platform/windows.h"
#include "snvapi.h"

namespace {

// The table is dereferenced without a test, so GetMovieWindowScriptHooks has to return one. Its
// entries may be null, and callers test an entry before they call it.
const MovieWindowScriptHooks &ScriptHooks() { return *GetMovieWindowScriptHooks(); }

// Several unrelated sets of constants share this enum: session open flags, codes posted to a
// movie, stage update bits, a release level, an error number and host event types. A value has
// meaning only within its own set. kUpdateStageFlags contains the kUpdateStageView bit, so an
// update with the former asks for the latter as well.
enum : int32_t {
    kOpenNoWindows = 0x01,
    kOpenHostPlaces = 0x02,
    kMovieEventWindow = 5,
    kMovieEventViewRects = 33,
    kUpdateStageFlags = 0x3000,
    kUpdateStageView = 0x1000,
    kReleaseSendStop = 0x700,
    kErrWindowMovieInstance = 54,
    kSystemPropAuthor = 8,
    kEventMouseDownType = 2,
    kEventKeyDownType = 10,
    kEventKeyUpType = 11,
    kEventCloseBox = 12,
    kEventMoved = 13,
    kEventResized = 14,
    kEventZoomIn = 15,
    kEventZoomOut = 16,
    kEventFront = 17,
    kEventActivation = 18,
    kMovieFileKind = 21,
};

// Holds a record for the scope of an operation.
struct Hold {
    MovieWindow *record;
    explicit Hold(MovieWindow *r) : record(r) { MovieWindowHold(r); }
    // This release may free the record if it was the last hold and a forget is pending. After the
    // scope ends, the record may be touched only if someone further up still holds it.
    ~Hold() { MovieWindowRelease(record); }
    // A copy would release twice for one hold and could free the record under another user.
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};

// A rect without width or height counts as empty, so a cleared requestedRect or windowRect means
// that none was set. With left 10 and right 10 the rect is empty whatever its height.
bool Empty(const StageRect &r) { return r.right <= r.left || r.bottom <= r.top; }

// The record points at the script session, which in turn points at the playback session. Either
// link may be missing: DisposeMovieWindows cuts the first one on records that are still held.
PlaybackSession *SessionOf(const MovieWindow *record) {
    return record != nullptr && record->session != nullptr ? record->session->session : nullptr;
}

uint32_t OpenFlags(const MovieWindow *record) {
    PlaybackSession *ps = SessionOf(record);
    return ps != nullptr ? static_cast<uint32_t>(ps->word[PS_OPEN_FLAGS]) : 0;
}

HostPlayer *PlayerOf(const MovieWindow *record) { return SessionPlayer(SessionOf(record)); }

MovieInstance *MainInstance(ScriptSession *ss) {
    return ss != nullptr && ss->session != nullptr
               ? reinterpret_cast<MovieInstance *>(ss->session->word[PS_MAIN_INSTANCE])
               : nullptr;
}

// An instance has a movie only while its MI_VALID word is set, so allocated but uncreated memory
// and a null instance both read as having none.
EngineMovie *MovieOfInstance(MovieInstance *instance) {
    if (instance == nullptr || instance->word[MI_VALID] == 0) return nullptr;
    return reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]);
}

EngineMovie *MainMovie(ScriptSession *ss) { return MovieOfInstance(MainInstance(ss)); }

SnvWord MainNative(ScriptSession *ss) {
    EngineMovie *movie = MainMovie(ss);
    return movie != nullptr ? movie->stage.window : 0;
}

// This goes through MovieWindowMovie and therefore gives null for a closed record. The null tests
// on its result also stop work on windows that a script has closed meanwhile.
StageContext *StageOf(const MovieWindow *record) {
    EngineMovie *movie = MovieWindowMovie(record);
    return movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
}

bool MovieLoaded(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->record->fileOpen; }

// Writes a length byte, the text and a closing zero, so that dst + 1 can also be passed on as a C
// string. The destination needs room for the length plus 2 bytes: a name of 5 bytes fills 7. A
// null source gives an empty text.
void CopyCounted(uint8_t *dst, const uint8_t *src) {
    const size_t n = src != nullptr ? src[0] : 0;
    dst[0] = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(dst + 1, src + 1, n);
    dst[n + 1] = 0;
}

std::string CountedToString(const uint8_t *text) {
    return text != nullptr ? std::string(reinterpret_cast<const char *>(text + 1), text[0]) : std::string();
}

// Internal rects run left, top, right, bottom, while the rects passed in and out of the public
// calls run top, left, bottom, right. Left 10, top 20, right 110, bottom 220 becomes 20, 10, 220,
// 110.
void StageRectToTlbr(const StageRect &r, int32_t out[4]) {
    out[0] = r.top;
    out[1] = r.left;
    out[2] = r.bottom;
    out[3] = r.right;
}

void SendWindowEvent(MovieWindow *record, int32_t event) {
    StageContext *stage = StageOf(record);
    if (stage == nullptr) return;
    // The handler may forget this very record, so it is held until the context scope, which is
    // declared later and so ends earlier, has been left.
    Hold hold(record);
    MovieContextScope scope(stage->movie);
    SendEventToMovieScripts(stage, event);
}

// Annex sprites of the window's movie are told that its window opened (18)
// or closed (19).
enum : int32_t { kAnnexWindowOpened = 18, kAnnexWindowClosed = 19 };
void NotifyAnnexSprites(MovieWindow *record, int32_t code) {
    EngineMovie *movie = MovieWindowMovie(record);
    if (movie != nullptr && movie->record != nullptr && movie->record->player != nullptr) {
        MovieContextScope scope(movie);
        SendAnnexSpriteMessage(movie->record->player, code, 0);
    }
}

void CallActivated(MovieWindow *record, SnvWord window, int32_t active) {
    if (auto proc = HostProc<HostWindowActivatedProc>(PlayerOf(record), HR_WINDOW_ACTIVATED)) proc(window, active);
}

// The stored handle may name a window that has gone or one that the library does not know, as the
// host can make windows too. Use this and not a direct cast where a library window is needed.
KvlWindow *Native(const MovieWindow *record) {
    auto *w = reinterpret_cast<KvlWindow *>(record->native);
    return KvlWindowIsLive(w) ? w : nullptr;
}

// The native window kind and style flags of a window type.
void TypeStyle(const MovieWindow *record, int32_t *kind, uint32_t *flags) {
    struct Row {
        int32_t type, kind;
        uint32_t flags;
    };
    // Pairs a window type with a native kind and style flags. Type 1, for example, gives kind 3
    // and 0xC9FF, and a type that is not listed, such as 6, falls through to kind 4 and 0xFFFF.
    static const Row kRows[] = {{0, 4, 0xCFFF}, {1, 3, 0xC9FF}, {2, 1, 0xC9FF},  {3, 2, 0xC9FF},  {4, 4, 0xCDFF},
                                {5, 4, 0xC9FF}, {8, 4, 0xFFFF}, {12, 4, 0xFDFF}, {16, 6, 0xCDFF}, {49, 5, 0xFFFF}};
    // A member number in the high half means a window shaped by a bitmap. It is tested first
    // because the shape overrides both the type and the title setting.
    if ((record->typeWord >> 16) != 0) {
        *kind = 0;
        *flags = 0xFFFF;
        return;
    }
    // With no type set, title visibility decides, and the results equal the rows of type 0 (with
    // title) and type 1 (without). This is the one case in which titleVisible matters.
    if (record->windowType == kMovieWindowNoType) {
        *kind = record->titleVisible ? 4 : 3;
        *flags = record->titleVisible ? 0xCFFF : 0xC9FF;
        return;
    }
    for (const Row &row : kRows)
        if (row.type == record->windowType) {
            *kind = row.kind;
            *flags = row.flags;
            return;
        }
    *kind = 4;
    *flags = 0xFFFF;
}

// Ends the session's modal state when this record's window holds it.
void EndModal(MovieWindow *record) {
    ScriptSession *ss = record->session;
    // The session keeps one modal window. Hiding or destroying another window must leave that
    // state alone, hence the comparison with this record's own handle.
    if (ss == nullptr || ss->modalWindow == nullptr || record->native == 0 ||
        ss->modalWindow != reinterpret_cast<void *>(record->native))
        return;
    if (auto proc = HostProc<HostModalStateProc>(PlayerOf(record), HR_MODAL_STATE)) proc(record->native, 0);
    KvlWindowSetModal(Native(record), 0);
    ss->modalWindow = nullptr;
}

// The order matters. EndModal compares the native handle, so it runs before the handle is cleared;
// the movie is detached before its window goes; and the fields are reset before the destroy call,
// so that code run from it finds a record without a window.
void DestroyNative(MovieWindow *record) {
    if (record->native == 0) return;
    EndModal(record);
    if (MovieInstance *instance = record->instance; MovieOfInstance(instance) != nullptr)
        MovieInstanceSetStageWindow(instance, 0, 0, 0);
    const SnvWord native = record->native;
    record->native = 0;
    record->shown = 0;
    auto destroy = HostProc<HostDestroyWindowProc>(PlayerOf(record), HR_DESTROY_WINDOW);
    // The host's own callback comes first. Without one the library disposes the window, but only
    // if it is still live, since it may already have gone.
    if (destroy != nullptr) destroy(native);
    else if (KvlWindowIsLive(reinterpret_cast<void *>(native))) KvlWindowDispose(reinterpret_cast<KvlWindow *>(native));
}

// The window movie's file: the name as a path, or a name in the folder of
// the calling movie (the main movie when the caller has no file); with
// `search`, also through the movie's search folders and the host's locate
// callback. A safe-player session opens only what the security check allows.
bool FindWindowMovieFile(StageContext *caller, MovieWindow *record, const uint8_t *name, int32_t search,
                         FileSpec *out) {
    const std::string text = CountedToString(name);
    if (text.empty()) return false;
    EngineMovie *base = caller != nullptr ? caller->movie : nullptr;
    // A calling movie without an open file has no folder to resolve against, so the main movie
    // takes its place. That one may lack an open file too, which the tests below allow for.
    if (!MovieLoaded(base)) base = MainMovie(record->session);
    std::string path = text;
    // A name with a leading slash is taken as it is. Otherwise the part of the base movie's path
    // up to its last slash is put in front: with the base at /shows/main, the name part2 gives
    // /shows/part2. A base path without a slash leaves the name relative.
    if (text[0] != '/' && MovieLoaded(base)) {
        std::string folder = base->record->spec.path;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
        path = folder + text;
    }
    // The length must stay below the array size so that the closing zero fits. A longer path
    // counts as not found and is not cut short, as a cut path could name another file.
    if (path.size() >= sizeof out->path) return false;
    SnvFileSpecFromPath(out, SNV_LOCATION_LOCAL, path.c_str());
    EngineSession *es = base != nullptr ? base->session : SessionEngine(SessionOf(record));
    // A record is enough here, even without an open file: it supplies the context for the path
    // check and the search, though not a folder.
    if (base != nullptr && base->record != nullptr) {
        MovieChunkContext ctx = MovieChunkContextOf(base->record, es);
        // The check comes before the file system is asked about the path, so a refused path gives
        // the same answer whether or not the file exists.
        if (MoviePathAllowed(&ctx, out) == 0) return false;
        struct stat st {};
        // Only a regular file counts, so a folder of the same name goes on to the search or fails.
        if (stat(out->path, &st) == 0 && S_ISREG(st.st_mode)) return true;
        if (!search) return false;
        FileSpec found = *out;
        if (LocateLinkedFile(&ctx, nullptr, &found, kMovieFileKind, 0, 0, 1) != 1) return false;
        // The search can come up with a path other than the one checked above, so the result has
        // to pass the check on its own.
        if (MoviePathAllowed(&ctx, &found) == 0) return false;
        *out = found;
        return true;
    }
    // No movie to say where the file lies or what may be read: only a
    // session that is not a safe player opens the path as it is.
    PlaybackSession *ps = SessionOf(record);
    if (ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0) return false;
    struct stat st {};
    return stat(out->path, &st) == 0 && S_ISREG(st.st_mode);
}

// The shape of a shaped window: the matte of the bitmap member that the
// type word names (movie cast index in the low half, member in the high
// half; index 0 is the first cast). Null when the member has no image.
KvlRegion *ShapeOfMember(EngineMovie *movie, uint32_t typeWord) {
    if (movie == nullptr || movie->record == nullptr) return nullptr;
    // The type word 0x00050002 names member 5 of the second cast; 0x00050000 names member 5 of the
    // first one, because index 0 is raised to 1.
    const int32_t index = (typeWord & 0xFFFFu) != 0 ? static_cast<int32_t>(typeWord & 0xFFFFu) : 1;
    CastLib *cast = MovieCastLib(movie->record, index);
    if (cast == nullptr) return nullptr;
    // A member reference holds the cast's own number in its low half, not its index in the movie,
    // so the low half is replaced while the member in the high half is kept.
    CastMember *member = GetMemberByRef(movie->session, static_cast<uint32_t>(cast->number) | (typeWord & 0xFFFF0000u));
    if (member == nullptr || member->type != kMemberTypeBitmap) return nullptr;
    KvlRegion *matte = BitmapMatte(movie->record->player, member);
    if (matte == nullptr) return nullptr;
    // The caller gets a new region, not the one that BitmapMatte returned, so the window's shape
    // does not share the member's matte. A failed copy is disposed here and reads as no shape.
    KvlRegion *shape = KvlRegionNew();
    if (shape != nullptr && !KvlRegionCopy(shape, matte)) {
        KvlRegionDispose(shape);
        shape = nullptr;
    }
    return shape;
}

// When a script value stands for the record, the script side is asked to forget it through its
// hook; otherwise the record is forgotten directly. The record may be freed by this call unless
// the caller holds it.
void ForgetValue(MovieWindow *record) {
    if (record->windowValue != nullptr && ScriptHooks().forgetWindowValue != nullptr)
        ScriptHooks().forgetWindowValue(record->session, record);
    else MovieWindowForget(record);
}

// Common exit for failed preparation: shows the session's pending error if it has text, then
// forgets the record, and returns 0 so that callers can return its result. Callers hold the record
// meanwhile, but code above them that does not must leave it alone after a failed prepare.
int32_t PrepareFailed(MovieWindow *record) {
    EngineSession *es = SessionEngine(SessionOf(record));
    if (es != nullptr && GetSessionError(es) != 0) {
        char text[256] = "";
        TakeSessionError(es, text, sizeof text);
        if (text[0] != 0) KvlAlert("", text);
    }
    ForgetValue(record);
    return 0;
}

// Without a calling stage or an execution context there is no script to raise the error in, and it
// is dropped.
void RaiseScriptError(StageContext *caller, int32_t n) {
    ExecContext *context = caller != nullptr ? StageExec(caller) : nullptr;
    if (context != nullptr) RaiseError(&context->values, n);
}

void FreeRecord(MovieWindow *record) {
    // A window record owns the memory of its instance, while the stage record merely borrows the
    // session's main instance. Freeing that one here would take the main movie away.
    if (record->instance != nullptr && record->kind == kMovieWindowKindWindow) KvlDisposePtr(record->instance);
    record->instance = nullptr;
    KvlDisposePtr(record);
}

// Disposes a movie window's movie: the instance's dispose (deferred by the
// tick driver when a tick of it runs) and, unless held, its memory.
void DisposeWindowMovie(MovieWindow *record) {
    // Set before the dispose so that code run by it sees a closed record. The instance pointer
    // stays in place, because FreeRecord needs it to free the memory.
    record->closed = 1;
    record->started = 0;
    record->active = 0;
    MovieInstance *instance = record->instance;
    if (instance == nullptr || record->kind != kMovieWindowKindWindow) return;
    // The instance is asked directly, since MovieWindowMovie returns null now that closed is set.
    EngineMovie *movie = MovieOfInstance(instance);
    int32_t sendStop = 0;
    // A movie whose release level is 0x700 or above is disposed with the send-stop flag; at 0x6FF
    // the flag stays 0.
    if (movie != nullptr && movie->record != nullptr && movie->record->releaseLevel >= kReleaseSendStop) sendStop = 1;
    MovieInstanceDispose(instance, sendStop);
}

// Starts the loaded movie once. Calls on a stage record, a started or closed one, or one without
// an open file do nothing, so event, idle and tell code can call this freely before their own
// work.
void StartMovieWindowMovie(MovieWindow *record) {
    if (record->kind != kMovieWindowKindWindow || record->started || record->closed) return;
    EngineMovie *movie = MovieOfInstance(record->instance);
    if (!MovieLoaded(movie)) return;
    Hold hold(record);
    // Marked before playing, because scripts run by the start may come back here through a tell or
    // an event and must not start the movie a second time.
    record->started = 1;
    MovieInstancePlay(record->instance);
    MovieInstancePlaySync(record->instance, ApiGetCurrentFrame(movie, nullptr));
    // The first frame's scripts may have closed the window, after which its stage and instance
    // must not be used.
    if (record->closed) return;
    if (ScriptHooks().hostIsAuthor != nullptr && ScriptHooks().setSystemPropInt != nullptr &&
        ScriptHooks().hostIsAuthor(PlayerOf(record)))
        ScriptHooks().setSystemPropInt(StageOf(record), kSystemPropAuthor, 1);
    MovieInstancePreload(record->instance, nullptr, nullptr, 0);
}

KvlList *WindowList(ScriptSession *ss, bool make) {
    if (ss == nullptr) return nullptr;
    // The list is made when the first window is added. Readers pass false, so that merely looking
    // for windows does not create one.
    if (ss->windows == nullptr && make) ss->windows = KvlListNew(sizeof(void *));
    return ss->windows;
}

// The records of the list, each held, so that a script run by one of them
// cannot free another under the walk.
std::vector<MovieWindow *> HeldRecords(ScriptSession *ss) {
    std::vector<MovieWindow *> out;
    KvlList *list = WindowList(ss, false);
    const int32_t n = KvlListCount(list);
    for (int32_t i = 0; i < n; ++i)
        if (auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i))) out.push_back(r);
    // The walk then uses this copy and not the list, so forgetting a record cannot shift the
    // entries. Windows opened during the walk are not in it, and those closed during it still are,
    // which is why the loops test closed as they go.
    for (MovieWindow *r : out) MovieWindowHold(r);
    return out;
}

void ReleaseAll(const std::vector<MovieWindow *> &records) {
    // This may free records that were forgotten during the walk, so the pointers in the vector are
    // dead afterwards.
    for (MovieWindow *r : records) MovieWindowRelease(r);
}

// Rebuilds a movie window's native window after a change of its type or
// title visibility.
void RebuildNative(StageContext *caller, MovieWindow *record) {
    if (record->kind != kMovieWindowKindWindow || record->native == 0) return;
    KvlRect r{};
    // The user may have moved the window, so its present place is read before it is destroyed.
    // PrepareMovieWindow prefers requestedRect over windowRect and builds the new window there.
    if (KvlWindowGetRect(Native(record), &r)) record->requestedRect = StageRect{r.left, r.top, r.right, r.bottom};
    else record->requestedRect = record->windowRect;
    // Saved first because DestroyNative clears shown, and the new window should be visible only if
    // the old one was.
    const bool wasShown = record->shown != 0;
    DestroyNative(record);
    if (PrepareMovieWindow(caller, record, wasShown ? 1 : 0)) {
        if (wasShown) CallActivated(record, record->native, 1);
        if (EngineMovie *movie = MovieWindowMovie(record); movie != nullptr && movie->record != nullptr)
            InvalidatePlayerStage(movie->record->player);
    }
    // Cleared so that it applies to this rebuild alone; left set, it would override windowRect
    // whenever a window is built later. Callers hold the record, since a failed prepare has
    // forgotten it by now.
    record->requestedRect = StageRect{};
}

void PostWindowEvent(MovieWindow *record, int32_t code) {
    if (EngineMovie *movie = MovieWindowMovie(record)) PostMovieEvent(movie, nullptr, code, 0, 0);
}

} // namespace

// ---- the record and its list ----------------------------------------------------------------

MovieWindow *MovieWindowNew(ScriptSession *session, const uint8_t *name, void *windowValue) {
    // A null name makes the record that stands for the main stage; a name makes a window record
    // and puts it in the session's list. The name is not looked up here, so a missing file shows
    // only when the window is first prepared.
    if (session == nullptr) return nullptr;
    auto *record = static_cast<MovieWindow *>(KvlNewPtrClear(sizeof(MovieWindow)));
    if (record == nullptr) return nullptr;
    record->session = session;
    record->windowType = kMovieWindowNoType;
    record->titleVisible = 1;
    record->windowValue = windowValue;
    if (name == nullptr) {
        record->kind = kMovieWindowKindStage;
        record->started = 1;
        // The session refers to one stage record. The earlier one is cut off from the session,
        // after which its movie and native window read as absent.
        if (auto *old = static_cast<MovieWindow *>(session->mainStageRecord)) old->session = nullptr;
        session->mainStageRecord = record;
        return record;
    }
    record->kind = kMovieWindowKindWindow;
    // The name serves as title and file until one of them is changed, and each can change without
    // the other.
    CopyCounted(record->title, name);
    CopyCounted(record->fileName, name);
    KvlList *list = WindowList(session, true);
    // If the record cannot be listed it is freed at once and null returned, as an unlisted window
    // would be missed by events, ticks and closing.
    if (list == nullptr || !KvlListAppendPtr(list, record)) {
        KvlDisposePtr(record);
        return nullptr;
    }
    return record;
}

// Counterpart of MovieWindowHold. The memory goes when the last hold ends and a forget has asked
// for it; a release without a hold is ignored and does not wrap the count.
void MovieWindowRelease(MovieWindow *record) {
    if (record == nullptr || record->busy == 0) return;
    if (--record->busy == 0 && record->freePending) FreeRecord(record);
}

// Takes the record out of the session, tells the script side, then tears down window and movie,
// and lastly frees the memory or leaves that to the last holder. Unlinking comes first so that
// lookups made by code run in the later steps no longer find it.
void MovieWindowForget(MovieWindow *record) {
    if (record == nullptr || record->freePending) return;
    ScriptSession *ss = record->session;
    if (record->kind == kMovieWindowKindStage) {
        if (ss != nullptr && ss->mainStageRecord == record) ss->mainStageRecord = nullptr;
    } else if (KvlList *list = WindowList(ss, false)) {
        const int32_t n = KvlListCount(list);
        for (int32_t i = 0; i < n; ++i)
            if (KvlListGetPtr(list, i) == record) {
                KvlListRemove(list, i);
                break;
            }
    }
    if (void *value = record->windowValue) {
        // Cleared before the hook is called, so that a nested look at the record no longer finds
        // the value.
        record->windowValue = nullptr;
        if (ScriptHooks().recordForgotten != nullptr) ScriptHooks().recordForgotten(ss, value);
    }
    if (!record->closed && record->kind == kMovieWindowKindWindow) {
        // Destroying the window and disposing the movie can call out to the host and to scripts,
        // so the record is held across both. A record that is already closed skips this, because
        // its movie has been disposed.
        Hold hold(record);
        DestroyNative(record);
        DisposeWindowMovie(record);
    }
    record->closed = 1;
    // Some operation further up still uses the record; its release frees it.
    if (record->busy > 0) record->freePending = 1;
    else FreeRecord(record);
}

// ---- preparing ---------------------------------------------------------------------------

int32_t PrepareMovieWindow(StageContext *caller, MovieWindow *record, int32_t visible) {
    // Brings the record to a usable state by doing just the steps that are still missing, so
    // repeated calls are cheap. Returns 1 when it can be used. On 0 it is closed or, after a
    // failed step, forgotten. The visible argument matters only when this call builds the native
    // window; showing an existing hidden one is left to the caller.
    if (record == nullptr || record->closed || record->session == nullptr) return 0;
    Hold hold(record);
    ScriptSession *ss = record->session;
    PlaybackSession *ps = SessionOf(record);
    if (record->kind == kMovieWindowKindWindow && (OpenFlags(record) & kOpenNoWindows)) return PrepareFailed(record);
    if (record->instance == nullptr) {
        if (record->kind == kMovieWindowKindStage) {
            record->instance = MainInstance(ss);
            if (record->instance == nullptr) return PrepareFailed(record);
        } else {
            auto *instance = static_cast<MovieInstance *>(KvlNewPtrClear(sizeof(MovieInstance)));
            // The instance is attached to the record only after it has been created. On failure
            // its memory is released here, and FreeRecord finds nothing to free a second time.
            if (instance == nullptr || MovieInstanceCreate(instance, ps, MainNative(ss), 1, nullptr, nullptr, 0) != 1) {
                KvlDisposePtr(instance);
                RaiseScriptError(caller, kErrWindowMovieInstance);
                return PrepareFailed(record);
            }
            record->instance = instance;
        }
    }
    EngineMovie *movie = MovieOfInstance(record->instance);
    if (movie == nullptr) return PrepareFailed(record);
    bool loaded = false;
    if (record->kind == kMovieWindowKindWindow && !MovieLoaded(movie)) {
        // The instance stays paused while its file loads and is let go after a successful load. A
        // failed load needs no resume, as the record is forgotten.
        MovieInstanceSetHostPaused(record->instance, 1);
        FileSpec spec{};
        FileSpec requested{};
        SnvFileSpecFromPath(&requested, SNV_LOCATION_LOCAL, CountedToString(record->fileName).c_str());
        intptr_t answer = 0;
        auto hook = HostProc<HostMovieFileHookProc>(PlayerOf(record), HR_MOVIE_FILE_HOOK);
        // The host may choose the file itself. A nonzero result means that it filled in spec, and
        // its answer word goes along to the load. Zero, or no hook, leads to the normal search.
        if (hook == nullptr || hook(&requested, &spec, &answer, 1, 0) == 0) {
            if (!FindWindowMovieFile(caller, record, record->fileName, 1, &spec)) {
                // The error carries the name as it was asked for, because the search has produced
                // no path to report.
                SetSessionErrorWithPath(SessionEngine(ps), kErrCannotOpenFile, &requested);
                return PrepareFailed(record);
            }
        }
        if (MovieInstanceLoad(record->instance, &spec, static_cast<SnvWord>(answer), nullptr, nullptr, 0, 1, 0) != 1)
            return PrepareFailed(record);
        // Loading may have let a script close the window. The record is then already dealt with,
        // so this returns without reporting a failure.
        if (record->closed) return 0;
        MovieInstanceSetHostPaused(record->instance, 0);
        ApiSetMovieLoop(movie, 1);
        loaded = true;
    }
    if (record->kind == kMovieWindowKindStage) {
        // Read again on each prepare, because the stage's window belongs to the main movie and not
        // to this record.
        record->native = movie->stage.window;
    } else if (record->native == 0 && !record->keepNative) {
        // With no rect set, the window takes the loaded movie's own stage rect, which is why the
        // file has to be loaded before this point. The values come as left, top, right, bottom.
        if (Empty(record->windowRect)) {
            int32_t r[4] = {0, 0, 0, 0};
            ApiGetPlayerStageRect(movie, r);
            record->windowRect = StageRect{r[0], r[1], r[2], r[3]};
        }
        int32_t kind = 4;
        uint32_t flags = 0xFFFF;
        TypeStyle(record, &kind, &flags);
        if (!Empty(record->requestedRect)) record->windowRect = record->requestedRect;
        // The bit is set or cleared whatever TypeStyle returned, so the table's flags do not
        // decide visibility.
        if (visible) flags |= kKvlWindowStyleVisible;
        else flags &= ~static_cast<uint32_t>(kKvlWindowStyleVisible);
        const StageRect &wr = record->windowRect;
        const int32_t rect[4] = {wr.left, wr.top, wr.right, wr.bottom};
        if (auto create = HostProc<HostCreateWindowProc>(PlayerOf(record), HR_CREATE_WINDOW)) {
            // The host gets the title with its length byte, while the library call below gets the
            // text after that byte as a C string.
            record->native = create(kind, record->title, rect, 0, flags, 1);
            record->hostMade = 1;
        } else {
            auto *parent = reinterpret_cast<KvlWindow *>(MainNative(ss));
            KvlWindow *w = KvlMovieWindowNew(kind, reinterpret_cast<const char *>(record->title + 1),
                                             KvlRect{wr.left, wr.top, wr.right, wr.bottom},
                                             KvlWindowIsLive(parent) ? parent : nullptr, flags);
            record->native = reinterpret_cast<SnvWord>(w);
            record->hostMade = 0;
            // A shape member is looked up in the window's own movie, which is loaded by now, and
            // applied only to windows that the library made.
            if (w != nullptr && (record->typeWord >> 16) != 0)
                KvlWindowSetShape(w, ShapeOfMember(movie, record->typeWord));
        }
        if (record->native == 0) return PrepareFailed(record);
        // Shown and active are set before the modal update, which acts on shown windows only. The
        // movie gets its window and rect before openWindow is sent, so that the handler finds a
        // complete stage.
        record->shown = visible ? 1 : 0;
        if (visible) ActivateMovieWindow(record);
        if (!(OpenFlags(record) & kOpenHostPlaces)) KvlWindowMoveTo(Native(record), wr.left, wr.top);
        MovieInstanceSetStageWindow(record->instance, record->native, 0, 0);
        ApiSetPlayerStageRect(movie, rect);
        UpdateMovieWindowModal(record);
        if (visible) SendWindowEvent(record, kScriptOpenWindow);
        if (record->closed) return 0;
    }
    if (loaded) {
        ExecContext *from = caller != nullptr ? StageExec(caller) : nullptr;
        ExecContext *to = StageExec(StageOf(record));
        // Tracing switched on in the calling movie carries over to a newly loaded one. It is not
        // switched off here when the caller has it off.
        if (from != nullptr && to != nullptr && IsTraceEnabled(from)) SetTraceEnabled(to, 1);
        ApiUpdateStageByFlags(movie, kUpdateStageFlags);
        MovieInstancePreload(record->instance, nullptr, nullptr, 0);
    }
    return record->closed ? 0 : 1;
}

// ---- activation and the modal state ---------------------------------------------------------

void ActivateMovieWindow(MovieWindow *record) {
    ScriptSession *ss = record != nullptr ? record->session : nullptr;
    if (ss == nullptr) return;
    KvlList *list = WindowList(ss, false);
    const int32_t n = KvlListCount(list);
    // Exactly one record ends up active: the flag is cleared on the listed windows and on the
    // stage record, which is not in the list, before it is set on this one.
    for (int32_t i = 0; i < n; ++i)
        if (auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i))) r->active = 0;
    if (auto *stage = static_cast<MovieWindow *>(ss->mainStageRecord)) stage->active = 0;
    record->active = 1;
    // The counter rises with each activation, so a higher stamp means nearer the front. With
    // windows stamped 1, 2 and 3, activating the first again gives it 4 and puts it before the
    // others.
    record->activationStamp = static_cast<uint32_t>(++ss->activationCounter);
    if (record->kind == kMovieWindowKindStage) {
        // The stage's stamp is kept on the session as well, because NextMovieWindowInOrder takes
        // it from there and not from the stage record.
        ss->mainStageStamp = record->activationStamp;
        ss->mainStageFront = 1;
    } else {
        ss->mainStageFront = 0;
    }
}

void UpdateMovieWindowModal(MovieWindow *record) {
    if (record == nullptr || record->session == nullptr) return;
    ScriptSession *ss = record->session;
    // A modal record takes effect only with a shown native window. If it is modal but hidden,
    // neither branch applies; code that hides a window calls EndModal itself, and the setting
    // takes hold again at the next show.
    if (record->modal && record->native != 0 && record->shown) {
        ss->modalWindow = reinterpret_cast<void *>(record->native);
        KvlWindowSelect(Native(record));
        KvlWindowSetModal(Native(record), 1);
        if (auto proc = HostProc<HostModalStateProc>(PlayerOf(record), HR_MODAL_STATE)) proc(record->native, 1);
        ActivateMovieWindow(record);
    } else if (!record->modal) {
        EndModal(record);
    }
}

// ---- open, show, hide, close ----------------------------------------------------------------

void MovieWindowOpen(StageContext *caller, MovieWindow *record) {
    if (record == nullptr) return;
    Hold hold(record);
    const bool wasShown = record->shown != 0;
    if (!PrepareMovieWindow(caller, record, 1)) return;
    // Reached when the native window existed but was hidden. A window built by the prepare above
    // is already shown, with openWindow sent, and skips this so that the handler is not run again.
    if (!wasShown && !record->shown) {
        KvlWindowShow(Native(record), 1);
        record->shown = 1;
        record->active = 1;
        NotifyAnnexSprites(record, kAnnexWindowOpened);
        SendWindowEvent(record, kScriptOpenWindow);
        if (record->closed) return;
    }
    // Done for a window that was open before too, so opening it again brings it to the front.
    KvlWindowSelect(Native(record));
    if (EngineMovie *movie = MovieWindowMovie(record)) ApiUpdateStageByFlags(movie, kUpdateStageView);
    ActivateMovieWindow(record);
    CallActivated(record, record->native, 1);
}

void MovieWindowSetVisible(StageContext *caller, MovieWindow *record, int32_t visible) {
    if (record == nullptr || (OpenFlags(record) & kOpenNoWindows)) return;
    Hold hold(record);
    const bool wasShown = record->shown != 0;
    if (visible) {
        if (!PrepareMovieWindow(caller, record, 1)) return;
        KvlWindowShow(Native(record), 1);
        record->shown = 1;
        if (StageContext *stage = StageOf(record)) stage->visible = 1;
        // While a modal window is up, another window may become visible but does not take the
        // front or the activation from it.
        if (record->session->modalWindow == nullptr) {
            KvlWindowSelect(Native(record));
            ActivateMovieWindow(record);
            CallActivated(record, record->native, 1);
        }
        if (!wasShown) {
            NotifyAnnexSprites(record, kAnnexWindowOpened);
            SendWindowEvent(record, kScriptOpenWindow);
        }
    } else {
        // Annex sprites are told while the window is still on screen, and the scripts only after
        // it is hidden and marked so.
        NotifyAnnexSprites(record, kAnnexWindowClosed);
        if (record->native != 0) KvlWindowShow(Native(record), 0);
        record->shown = 0;
        record->active = 0;
        if (StageContext *stage = StageOf(record)) stage->visible = 0;
        if (wasShown) {
            // Deactivation goes out before the close, and neither is sent if the window was not
            // shown, so hiding twice does not repeat them.
            SendWindowEvent(record, kScriptDeactivateWindow);
            SendWindowEvent(record, kScriptCloseWindow);
        }
    }
    if (record->closed) return;
    // UpdateMovieWindowModal leaves a record alone that is still set to modal but hidden, so the
    // session's modal state has to be ended here. Otherwise it would go on blocking the other
    // windows.
    if (!visible) EndModal(record);
    UpdateMovieWindowModal(record);
    PostWindowEvent(record, kMovieEventWindow);
}

void MovieWindowClose(StageContext *caller, MovieWindow *record) {
    (void)caller;
    // Hides the window and takes it out of the front order, but keeps the movie, the native window
    // and the record. As closed is not set, MovieWindowOpen can show it again. No script event is
    // sent from here; only the host is told.
    if (record == nullptr || record->closed) return;
    Hold hold(record);
    if (record->native != 0 && record->kind == kMovieWindowKindWindow) {
        EndModal(record);
        KvlWindowShow(Native(record), 0);
        record->shown = 0;
    }
    // Stamp 0 places the window behind those that have been activated, since the counter is raised
    // before it is used.
    record->activationStamp = 0;
    record->active = 0;
    if (record->kind == kMovieWindowKindStage && record->session != nullptr) record->session->mainStageFront = 0;
    CallActivated(record, MovieWindowNativeOf(record), 0);
}

// ---- the file ----------------------------------------------------------------------------------

int32_t MovieWindowOpenFile(StageContext *caller, MovieWindow *record, const uint8_t *name) {
    // A busy count of 2 or more means that nested operations are working on the record, and the
    // movie must not be swapped under them. A single hold is accepted, as one caller may hold the
    // record around this call.
    if (record == nullptr || name == nullptr || record->closed || record->busy >= 2 ||
        record->kind != kMovieWindowKindWindow)
        return 0;
    Hold hold(record);
    FileSpec spec{};
    // Only the plain path or the calling movie's folder is tried; the search folders are left out.
    // On failure the present movie and fileName stay as they were.
    if (!FindWindowMovieFile(caller, record, name, 0, &spec)) return 0;
    EngineMovie *movie = MovieOfInstance(record->instance);
    // Asking for the file that is already loaded succeeds without a reload, so the movie plays on
    // undisturbed.
    if (MovieLoaded(movie) && std::strcmp(movie->record->spec.path, spec.path) == 0) return 1;
    CopyCounted(record->fileName, name);
    // The new movie gets a chance of its own to have its tick error shown.
    record->errorReported = 0;
    if (!MovieLoaded(movie)) {
        // Nothing is loaded yet, so the normal preparation does the work with the new name and
        // keeps the window hidden or shown as it is.
        record->started = 0;
        return PrepareMovieWindow(caller, record, record->shown ? 1 : 0);
    }
    // The new movie replaces the old one in the same instance (the load
    // unloads the old one) and, when there is one, in the same window.
    MovieInstanceStop(record->instance, 1);
    record->started = 0;
    KvlRect kept{};
    // The window's place is read before the load so that it can be given back to the new movie,
    // which may have another stage size.
    const bool hadWindow = KvlWindowGetRect(Native(record), &kept);
    if (record->native != 0) MovieInstanceSetStageWindow(record->instance, 0, 0, 0);
    // Held only across the load. It keeps the existing handle from being joined by a second window
    // if a script prepares this record meanwhile, and it is cleared on success and failure alike.
    record->keepNative = record->native != 0 ? 1 : 0;
    int32_t ok = MovieInstanceLoad(record->instance, &spec, 0, nullptr, nullptr, 0, 1, 0) == 1 ? 1 : 0;
    if (ok && !record->closed) {
        ApiSetMovieLoop(movie, 1);
        ApiUpdateStageByFlags(movie, kUpdateStageFlags);
        MovieInstancePreload(record->instance, nullptr, nullptr, 0);
    }
    record->keepNative = 0;
    if (record->closed) return 0;
    if (!ok) return PrepareFailed(record);
    if (record->native != 0) {
        // The stage was detached from the window for the load and is now attached again, before
        // its rect is set and a repaint requested.
        MovieInstanceSetStageWindow(record->instance, record->native, 0, 0);
        const StageRect wr = hadWindow ? StageRect{kept.left, kept.top, kept.right, kept.bottom} : record->windowRect;
        const int32_t rect[4] = {wr.left, wr.top, wr.right, wr.bottom};
        ApiSetPlayerStageRect(movie, rect);
        KvlWindowRequestRepaint(Native(record));
        return 1;
    }
    // There was no window to keep, so one is built hidden; showing it is up to a later call.
    return PrepareMovieWindow(caller, record, 0);
}

// ---- title, type, modal ----------------------------------------------------------------------

void MovieWindowSetTitle(MovieWindow *record, const uint8_t *title) {
    if (record == nullptr || title == nullptr) return;
    // Changes the title only. The file name was copied separately, so the window still loads the
    // same movie.
    CopyCounted(record->title, title);
    KvlWindowSetTitle(Native(record), reinterpret_cast<const char *>(record->title + 1));
    PostWindowEvent(record, kMovieEventWindow);
}

void MovieWindowSetTitleVisible(StageContext *caller, MovieWindow *record, int32_t visible) {
    if (record == nullptr) return;
    const uint32_t v = visible ? 1 : 0;
    // The setting counts only while neither a type nor a shape member is set. Otherwise it is
    // ignored and not stored, and no rebuild takes place.
    if (record->windowType == kMovieWindowNoType && (record->typeWord >> 16) == 0 && v != record->titleVisible) {
        Hold hold(record);
        record->titleVisible = v;
        RebuildNative(caller, record);
    }
    PostWindowEvent(record, kMovieEventWindow);
}

void MovieWindowSetType(StageContext *caller, MovieWindow *record, int32_t type, uint32_t typeWord) {
    if (record == nullptr) return;
    // Kind and style are given when a native window is created, so a change of type or of the
    // shape member in the high half needs a new window. An equal setting avoids the rebuild and
    // its flicker of destroy and create.
    if (type != record->windowType || (typeWord >> 16) != (record->typeWord >> 16)) {
        Hold hold(record);
        record->windowType = type;
        record->typeWord = typeWord;
        RebuildNative(caller, record);
    }
    PostWindowEvent(record, kMovieEventWindow);
}

void MovieWindowSetModal(MovieWindow *record, int32_t modal) {
    if (record == nullptr) return;
    // Takes effect at once on a shown window. On one that is hidden or not built yet it is just
    // remembered until the window is shown.
    record->modal = modal ? 1 : 0;
    UpdateMovieWindowModal(record);
    PostWindowEvent(record, kMovieEventWindow);
}

// ---- rects ----------------------------------------------------------------------------------------

void MovieWindowSetRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]) {
    (void)caller;
    if (record == nullptr || rect == nullptr) return;
    // The argument runs top, left, bottom, right. An input of 20, 10, 220, 110 becomes left 10,
    // top 20, right 110, bottom 220.
    StageRect r{rect[1], rect[0], rect[3], rect[2]};
    // An inverted rect shrinks to nothing at its left or top edge: left 100 with right 80 gives
    // right 100. Such an empty windowRect counts as unset if a window is built later, which then
    // takes the movie's stage rect.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    record->windowRect = r;
    EngineMovie *movie = MovieWindowMovie(record);
    if (record->native != 0 && movie != nullptr) {
        const int32_t ltrb[4] = {r.left, r.top, r.right, r.bottom};
        if (record->kind == kMovieWindowKindWindow) {
            ApiSetPlayerStageRect(movie, ltrb);
            ApiUpdateStageByFlags(movie, kUpdateStageFlags);
            if (OpenFlags(record) & kOpenHostPlaces) {
                // This host places the windows itself, so the movie gets the rect while the native
                // window is neither moved nor resized here.
                KvlWindowRequestRepaint(Native(record));
            } else if (KvlWindow *w = Native(record)) {
                KvlWindowMoveTo(w, r.left, r.top);
                // The native window keeps at least one pixel each way, even when the rect has
                // collapsed to zero size.
                KvlWindowResize(w, r.right - r.left > 0 ? r.right - r.left : 1,
                                r.bottom - r.top > 0 ? r.bottom - r.top : 1);
            }
        } else {
            // The main stage moves through the movie's stage rect, which
            // offers the host its placement hook.
            ApiSetPlayerStageRect(movie, ltrb);
        }
    }
    PostWindowEvent(record, kMovieEventWindow);
}

void MovieWindowGetRect(StageContext *caller, MovieWindow *record, int32_t rect[4]) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    // Asking for the rect prepares the window, which can load the movie and build a hidden window.
    // If that fails, the zeros written above are the answer.
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return;
    KvlRect r{};
    // The native window's real place comes first, as the user may have moved it. The movie's stage
    // rect serves when there is no live library window.
    if (KvlWindowGetRect(Native(record), &r)) {
        StageRectToTlbr(StageRect{r.left, r.top, r.right, r.bottom}, rect);
    } else if (EngineMovie *movie = MovieWindowMovie(record)) {
        int32_t s[4] = {0, 0, 0, 0};
        ApiGetPlayerStageRect(movie, s);
        StageRectToTlbr(StageRect{s[0], s[1], s[2], s[3]}, rect);
    }
}

// The player's view rects map a source rect of the movie (the draw rect)
// onto a rect of the window (the view rect).
void MovieWindowGetDrawRect(StageContext *caller, MovieWindow *record, int32_t rect[4]) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return;
    EngineMovie *movie = MovieWindowMovie(record);
    int32_t source[4] = {0, 0, 0, 0}, dest[4] = {0, 0, 0, 0};
    if (movie != nullptr && ApiGetPlayerViewRects(movie, nullptr, source, dest) &&
        !Empty(StageRect{source[0], source[1], source[2], source[3]})) {
        StageRectToTlbr(StageRect{source[0], source[1], source[2], source[3]}, rect);
        return;
    }
    // Without a usable source rect the movie is drawn unscaled, so the window rect stands in for
    // it.
    MovieWindowGetRect(caller, record, rect);
}

void MovieWindowGetViewRect(StageContext *caller, MovieWindow *record, int32_t rect[4]) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return;
    EngineMovie *movie = MovieWindowMovie(record);
    int32_t source[4] = {0, 0, 0, 0}, dest[4] = {0, 0, 0, 0};
    if (movie != nullptr && ApiGetPlayerViewRects(movie, nullptr, source, dest) &&
        !Empty(StageRect{dest[0], dest[1], dest[2], dest[3]})) {
        StageRectToTlbr(StageRect{dest[0], dest[1], dest[2], dest[3]}, rect);
        return;
    }
    int32_t draw[4];
    MovieWindowGetDrawRect(caller, record, draw);
    // Without a view rect of its own the window shows the draw rect's size from the origin: a draw
    // rect of 20, 10, 220, 110 gives 0, 0, 200, 100.
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = draw[2] - draw[0];
    rect[3] = draw[3] - draw[1];
}

void MovieWindowSetViewRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]) {
    if (record == nullptr || rect == nullptr || !PrepareMovieWindow(caller, record, 0)) return;
    EngineMovie *movie = MovieWindowMovie(record);
    if (movie == nullptr) return;
    int32_t draw[4];
    MovieWindowGetDrawRect(caller, record, draw);
    // The source starts at the origin with the draw rect's size, now in left, top, right, bottom
    // order. A draw rect of 20, 10, 220, 110 gives 0, 0, 100, 200, and a destination 200 wide and
    // 400 high then doubles the picture.
    const int32_t source[4] = {0, 0, draw[3] - draw[1], draw[2] - draw[0]};
    const int32_t dest[4] = {rect[1], rect[0], rect[3], rect[2]};
    ApiSetPlayerViewRects(movie, nullptr, source, dest);
    PostMovieEvent(movie, nullptr, kMovieEventViewRects, 0, 0);
    ApiUpdateStageByFlags(movie, kUpdateStageView);
    PostWindowEvent(record, kMovieEventWindow);
}

// ---- the window movie ------------------------------------------------------------------------

int32_t MovieWindowSetBgColor(StageContext *caller, MovieWindow *record, const uint8_t colour[4]) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return 0;
    return ApiSetStageColor(MovieWindowMovie(record), colour);
}

int32_t MovieWindowGetBgColor(StageContext *caller, MovieWindow *record, uint8_t colour[4]) {
    // Zeroed first so that the caller's buffer has a defined value when the window cannot be
    // prepared.
    std::memset(colour, 0, 4);
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return 0;
    return ApiGetStageColor(MovieWindowMovie(record), colour);
}

ExecContextHolder *MovieWindowTellTarget(StageContext *caller, MovieWindow *record) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return nullptr;
    // The movie is started so that the told statements meet a running one. Its first scripts may
    // close the window, in which case there is no target. The returned holder is part of the stage
    // context and is not the caller's to free.
    StartMovieWindowMovie(record);
    StageContext *stage = StageOf(record);
    return stage != nullptr && !record->closed ? &stage->holder : nullptr;
}

KvlImage *MovieWindowStageImage(StageContext *caller, MovieWindow *record) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return nullptr;
    EngineMovie *movie = MovieWindowMovie(record);
    // This is the movie's own offscreen image, not a copy. MovieWindowImage is the call that
    // returns the picture as a handle.
    return movie != nullptr ? movie->stage.offscreen : nullptr;
}

KvlHandle MovieWindowImage(StageContext *caller, MovieWindow *record) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return nullptr;
    return StageImageToHandle(MovieWindowMovie(record));
}

int32_t MovieWindowAddDirtyRect(StageContext *caller, MovieWindow *record, const int32_t rect[4]) {
    if (record == nullptr || rect == nullptr || !PrepareMovieWindow(caller, record, 0)) return 0;
    EngineMovie *movie = MovieWindowMovie(record);
    if (movie == nullptr) return 0;
    AddStageDirtyRect(&movie->stage, StageRect{rect[1], rect[0], rect[3], rect[2]});
    return 1;
}

int32_t MovieWindowViewRects(StageContext *caller, MovieWindow *record, int32_t source[4], int32_t dest[4]) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return 0;
    EngineMovie *movie = MovieWindowMovie(record);
    return movie != nullptr ? ApiGetPlayerViewRects(movie, nullptr, source, dest) : 0;
}

uint32_t MovieWindowMovieWord(StageContext *caller, MovieWindow *record) {
    if (record == nullptr || !PrepareMovieWindow(caller, record, 0)) return 0;
    EngineMovie *movie = MovieWindowMovie(record);
    return movie != nullptr ? ApiGetStagePaletteWord(movie) : 0;
}

SnvWord MovieWindowNativeOf(const MovieWindow *record) {
    if (record == nullptr) return 0;
    // The stage's window is read from the main movie, because record->native is refreshed only
    // when the stage record is prepared.
    if (record->kind == kMovieWindowKindStage) return MainNative(record->session);
    return record->native;
}

EngineMovie *MovieWindowMovie(const MovieWindow *record) {
    // A closed record has no movie even while its instance memory still exists. The lookups of
    // stage, events and rects build on this, so they stop by themselves once closed is set.
    if (record == nullptr || record->closed) return nullptr;
    return MovieOfInstance(record->kind == kMovieWindowKindStage ? MainInstance(record->session) : record->instance);
}

// ---- front and order ------------------------------------------------------------------------------

MovieWindow *FindMovieWindowByNative(ScriptSession *session, SnvWord window) {
    // Records without a window hold 0 as well, so a search for 0 would match one of them. The main
    // stage is not in the list and is not found here.
    if (window == 0) return nullptr;
    KvlList *list = WindowList(session, false);
    const int32_t n = KvlListCount(list);
    for (int32_t i = 0; i < n; ++i) {
        auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (r != nullptr && !r->closed && r->native == window) return r;
    }
    return nullptr;
}

SnvWord FrontMovieWindow(ScriptSession *session) {
    if (session == nullptr) return 0;
    // The flag settles the case of the main stage, so the stamps compared below are those of the
    // windows alone.
    if (session->mainStageFront) return MainNative(session);
    KvlList *list = WindowList(session, false);
    const int32_t n = KvlListCount(list);
    MovieWindow *best = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (r == nullptr || r->closed || !r->shown || r->native == 0) continue;
        // The highest stamp was activated last: among shown windows stamped 4, 2 and 7 the one
        // with 7 is in front. Hidden ones are passed over even if their stamp is higher.
        if (best == nullptr || r->activationStamp > best->activationStamp) best = r;
    }
    return best != nullptr ? best->native : 0;
}

SnvWord NextMovieWindowInOrder(ScriptSession *session, SnvWord window, int32_t forward) {
    KvlList *list = WindowList(session, false);
    const int32_t n = KvlListCount(list);
    if (n == 0) return 0;
    struct Shown {
        SnvWord native;
        uint32_t stamp;
    };
    std::vector<Shown> shown;
    const SnvWord stage = MainNative(session);
    // The main stage takes part in the order with the stamp that the session keeps for it.
    if (stage != 0) shown.push_back(Shown{stage, session->mainStageStamp});
    for (int32_t i = 0; i < n; ++i) {
        auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        if (r != nullptr && !r->closed && r->shown && r->native != 0)
            shown.push_back(Shown{r->native, r->activationStamp});
    }
    bool found = false;
    uint32_t at = 0;
    for (const Shown &s : shown)
        if (s.native == window) {
            found = true;
            at = s.stamp;
        }
    // A window that is hidden, closed or unknown has no place in the order to start from.
    if (!found) return 0;
    const Shown *best = nullptr;
    for (const Shown &s : shown) {
        if (s.native == window) continue;
        // Forward picks the lowest stamp above the current one, backward the highest below it.
        // With stamps 2, 5 and 9, starting from 5 gives 9 or 2. From 9, forward finds nothing and
        // returns 0, as the order does not wrap round.
        if (forward ? s.stamp > at && (best == nullptr || s.stamp < best->stamp)
                    : s.stamp < at && (best == nullptr || s.stamp > best->stamp))
            best = &s;
    }
    return best != nullptr ? best->native : 0;
}

// ---- the session ------------------------------------------------------------------------------------

void SendEventToWindowMovies(ScriptSession *session, const char *handler) {
    if (session == nullptr || handler == nullptr) return;
    const SymbolId symbol = InternCName(handler);
    std::vector<MovieWindow *> records = HeldRecords(session);
    for (MovieWindow *r : records) {
        // Tested for each window in turn, since a handler run for an earlier one may have closed
        // this one. The main movie is not in the list and is not sent the event.
        StageContext *stage = r->closed ? nullptr : StageOf(r);
        if (stage == nullptr) continue;
        MovieContextScope scope(stage->movie);
        SendSpriteEvent(stage, stage->movie->record->player, 0, symbol, 0, nullptr, nullptr);
    }
    ReleaseAll(records);
}

void SetTraceInAllWindows(StageContext *caller, int32_t on) {
    ScriptSession *ss = caller != nullptr ? caller->scriptSession : nullptr;
    std::vector<MovieWindow *> records = HeldRecords(ss);
    for (MovieWindow *r : records) {
        StageContext *stage = r->closed ? nullptr : StageOf(r);
        // The caller is skipped, so the change reaches just the other windows' movies.
        if (stage == nullptr || stage == caller) continue;
        if (ExecContext *context = StageExec(stage)) SetTraceEnabled(context, on ? 1 : 0);
    }
    ReleaseAll(records);
}

int32_t FindScriptOwnerMovieInfo(StageContext *caller, KvlHandle script, uint8_t fileName[256],
                                 uint8_t memberName[256]) {
    fileName[0] = 0;
    memberName[0] = 0;
    if (caller == nullptr || script == nullptr) return 0;
    ScriptSession *ss = caller->scriptSession;
    // The calling movie is searched first, then the main movie, then the windows, and the first
    // owner wins. The caller may appear twice, which costs a second search and changes nothing.
    std::vector<StageContext *> stages = {caller};
    if (EngineMovie *main = MainMovie(ss); main != nullptr && main->record != nullptr)
        stages.push_back(main->record->stage);
    std::vector<MovieWindow *> records = HeldRecords(ss);
    for (MovieWindow *r : records)
        if (StageContext *stage = r->closed ? nullptr : StageOf(r)) stages.push_back(stage);
    int32_t found = 0;
    for (StageContext *stage : stages) {
        if (stage == nullptr || stage->movie == nullptr || stage->movie->record == nullptr) continue;
        // Only the movie's own casts count: a member reference alone names a
        // member of any movie of the session.
        const uint32_t ref = FindScriptMemberRef(stage->movie->record, script);
        if (ref == 0) continue;
        const char *path = stage->movie->record->spec.path;
        const char *slash = std::strrchr(path, '/');
        const std::string file = slash != nullptr ? slash + 1 : path;
        // The result is a counted text with one length byte, so the name is cut at 255 bytes. No
        // closing zero is written.
        const size_t fn = file.size() > 255 ? 255 : file.size();
        fileName[0] = static_cast<uint8_t>(fn);
        std::memcpy(fileName + 1, file.data(), fn);
        CastMember *member = GetMemberByRef(stage->movie->session, ref);
        KvlHandle name = member != nullptr ? GetMemberAttr(member, 1) : nullptr;
        // The name field is a length byte and the name.
        const size_t size = name != nullptr ? KvlGetHandleSize(name) : 0;
        const auto *bytes = size > 0 ? static_cast<const uint8_t *>(KvlHandleData(name)) : nullptr;
        size_t mn = bytes != nullptr ? bytes[0] : 0;
        // Guards against a length byte larger than the data: a field of 6 bytes that claims 9
        // yields 5. With size 0 the subtraction wraps to a huge number, but mn is 0 then and the
        // test fails.
        if (mn > size - 1) mn = size - 1;
        memberName[0] = static_cast<uint8_t>(mn);
        if (mn > 0) std::memcpy(memberName + 1, bytes + 1, mn);
        KvlDisposeHandle(name);
        found = 1;
        break;
    }
    ReleaseAll(records);
    return found;
}

KvlHandle ScriptNumberByMemberName(StageContext *caller, const char *name, uint32_t defaultRef) {
    if (caller == nullptr || caller->movie == nullptr || caller->movie->record == nullptr) return nullptr;
    uint32_t ref = 0;
    // The default applies when the name is missing, empty or not found. A member found by name is
    // used even if it has no script, and the result is then null.
    if (name == nullptr || name[0] == 0 || !FindMemberByNameInCasts(caller->movie->record, 0, name, -1, &ref))
        ref = defaultRef;
    CastMember *member = GetMemberByRef(caller->movie->session, ref);
    return member != nullptr ? member->script : nullptr;
}

int32_t CallHostEventHook(ScriptSession *session) {
    // The poll is skipped while a script runs, and the running flag is set around it, so a poll
    // that leads back here returns 0 at once and does not nest.
    if (session == nullptr || IsScriptRunning(session)) return 0;
    SetScriptRunning(session, 1);
    int32_t answer = 0;
    if (auto poll = HostProc<HostEventPollProc>(SessionPlayer(session->session), HR_EVENT_POLL)) answer = poll();
    SetScriptRunning(session, 0);
    return answer;
}

void DisposeMovieWindows(ScriptSession *session) {
    if (session == nullptr) return;
    // Windows and movies go first, while the records still reach their session for the host
    // callbacks. What follows deals with the records and the list alone.
    CloseSessionMovieWindows(session->session);
    if (KvlList *list = session->windows) {
        std::vector<MovieWindow *> records;
        for (int32_t i = 0; i < KvlListCount(list); ++i)
            if (auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i))) records.push_back(r);
        KvlListClear(list);
        for (MovieWindow *r : records) {
            // A record that is still held outlives this call, so its link to the session is cut
            // and its last release frees it.
            r->session = nullptr;
            if (r->busy > 0) r->freePending = 1;
            else FreeRecord(r);
        }
        KvlListDispose(list);
        session->windows = nullptr;
    }
    if (auto *stage = static_cast<MovieWindow *>(session->mainStageRecord)) {
        session->mainStageRecord = nullptr;
        stage->session = nullptr;
        // The main instance is borrowed, so the stage record lets go of it without disposing it.
        stage->instance = nullptr;
        if (stage->busy > 0) stage->freePending = 1;
        else FreeRecord(stage);
    }
    session->modalWindow = nullptr;
}

void CloseSessionMovieWindows(PlaybackSession *session) { CloseAllMovieWindows(session); }

// ---- exports ------------------------------------------------------------------------------------------

namespace {

// The host event for a movie window's own native window.
int32_t MovieWindowHandleEvent(MovieWindow *record, const HostEvent *event, int32_t *handled) {
    ScriptSession *ss = record->session;
    // An event may reach the window before its first idle tick, so the movie is started here if
    // need be. A return of 1 means that the event belonged to this window, even if the start
    // closed it.
    StartMovieWindowMovie(record);
    if (record->closed) return 1;
    StageContext *stage = StageOf(record);
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    switch (type) {
    case kEventMouseDownType:
        // While a modal window is up, a click does not bring this window forward. The click still
        // goes on to the movie below.
        if (ss->modalWindow == nullptr) {
            if (!record->active) {
                KvlWindowSelect(Native(record));
                ActivateMovieWindow(record);
            }
            CallActivated(record, record->native, 1);
        }
        break;
    case kEventKeyDownType:
    case kEventKeyUpType:
        // Returning 0 tells the dispatcher's caller that the key was not this window's, so the key
        // can be dealt with elsewhere.
        if (!record->active) return 0;
        break;
    case kEventCloseBox:
        // The close box hides the window and leaves movie and record in place, so it can be opened
        // again. The event ends here and is not delivered to the movie.
        KvlWindowShow(Native(record), 0);
        record->shown = 0;
        record->active = 0;
        EndModal(record);
        NotifyAnnexSprites(record, kAnnexWindowClosed);
        SendWindowEvent(record, kScriptCloseWindow);
        if (handled != nullptr) *handled = 1;
        return 1;
    case kEventMoved: SendWindowEvent(record, kScriptMoveWindow); break;
    case kEventResized:
    case kEventZoomIn:
    case kEventZoomOut: {
        EngineMovie *movie = MovieWindowMovie(record);
        // For these events the two words carry the new width and height, so 640 and 480 give the
        // stage rect 0, 0, 640, 480.
        const int32_t rect[4] = {0, 0, static_cast<int32_t>(event->word[HE_KEY_CODE]),
                                 static_cast<int32_t>(event->word[HE_CHARACTER])};
        if (movie != nullptr) ApiSetPlayerStageRect(movie, rect);
        if (type == kEventResized) {
            if (movie != nullptr) ApiUpdateStageByFlags(movie, kUpdateStageFlags);
            KvlWindowRequestRepaint(Native(record));
            SendWindowEvent(record, kScriptResizeWindow);
        } else {
            SendWindowEvent(record, kScriptZoomWindow);
        }
        break;
    }
    case kEventFront:
        if (handled != nullptr) *handled = 1;
        return 1;
    case kEventActivation:
        // The same word tells activation, when it is nonzero, from deactivation, when it is zero.
        if (event->word[HE_KEY_CODE] != 0) {
            ActivateMovieWindow(record);
            UpdateMovieWindowModal(record);
            SetStageActive(stage, 1);
            SendWindowEvent(record, kScriptActivateWindow);
        } else {
            EndModal(record);
            SetStageActive(stage, 0);
            record->active = 0;
            // An edit in a text field is finished before the deactivate handler runs, so the
            // handler works with an ended edit.
            StageFieldEditEnd(stage, 1);
            SendWindowEvent(record, kScriptDeactivateWindow);
        }
        break;
    default: break;
    }
    // The handlers sent above may have closed the window, and then there is no movie left to
    // deliver to.
    if (record->closed || record->instance == nullptr) return 1;
    const bool key = type == kEventKeyDownType || type == kEventKeyUpType;
    // Cleared before delivery, so that a value left by an earlier key is not taken for an answer
    // to this one.
    if (key && stage != nullptr) stage->keyHandled = 0;
    int32_t taken = 0;
    MovieInstanceDeliverEvent(record->instance, event, &taken);
    // The stage is fetched again and not reused, because the delivery can run scripts that take
    // the movie away.
    if (key && !record->closed && (StageOf(record) == nullptr || StageOf(record)->keyHandled == 0)) {
        // A key the window's movie did not take goes on to the main movie.
        taken = 0;
        if (MovieInstance *main = MainInstance(ss)) MovieInstanceDeliverEvent(main, event, &taken);
    }
    if (handled != nullptr) *handled = taken;
    return 1;
}

} // namespace

extern "C" int32_t DispatchMovieWindowEvent(PlaybackSession *session, const HostEvent *event, int32_t *handled) {
    if (handled != nullptr) *handled = 0;
    ScriptSession *ss = SessionScript(session);
    if (ss == nullptr || event == nullptr) return 0;
    MovieWindow *record = FindMovieWindowByNative(ss, event->word[HE_WINDOW]);
    if (record == nullptr) return 0;
    // The handlers may forget the record, and the handling code goes on reading it after they
    // return.
    Hold hold(record);
    return MovieWindowHandleEvent(record, event, handled);
}

extern "C" int32_t IdleMovieWindows(PlaybackSession *session, uint32_t *waitOut) {
    if (waitOut != nullptr) *waitOut = 0xFFFFFFFFu;
    ScriptSession *ss = SessionScript(session);
    if (ss == nullptr) return 0;
    uint32_t best = 0xFFFFFFFFu;
    int32_t ticked = 0;
    std::vector<MovieWindow *> records = HeldRecords(ss);
    for (MovieWindow *r : records) {
        if (r->closed || r->kind != kMovieWindowKindWindow || MovieOfInstance(r->instance) == nullptr) continue;
        StartMovieWindowMovie(r);
        if (r->closed) continue;
        // A pending request, for instance to stop, is taken before the tick. The movie is stopped
        // instead of ticked and is not counted.
        if (MovieInstanceTakeRequest(r->instance) != kRequestNone) {
            MovieInstanceStop(r->instance, 0);
            continue;
        }
        if (static_cast<int16_t>(r->instance->word[MI_PLAY_STATE]) != kPlayStatePlaying) continue;
        uint32_t wait = 0xFFFFFFFFu;
        int32_t code = 0;
        char text[256] = "";
        MovieInstanceTick(r->instance, 0, &wait, &code, text, sizeof text);
        ++ticked;
        // The shortest wait decides when the next idle is due: waits of 40 and 15 give 15. With
        // nothing ticked the result stays at 0xFFFFFFFF, meaning that no window asks for a call.
        if (wait < best) best = wait;
        // A failing window movie would fail again on every tick: its error
        // is shown once.
        if (code != 0 && !r->errorReported && !r->closed) {
            // MovieWindowOpenFile resets the flag when another movie is put in the window.
            r->errorReported = 1;
            KvlAlert("", text);
        }
    }
    ReleaseAll(records);
    if (waitOut != nullptr) *waitOut = best;
    return ticked;
}

extern "C" void ForgetMovieWindowsByFile(PlaybackSession *session, const FileSpec *spec) {
    ScriptSession *ss = SessionScript(session);
    if (ss == nullptr) return;
    std::vector<MovieWindow *> records = HeldRecords(ss);
    for (MovieWindow *r : records) {
        // Forgetting an earlier record may have run scripts that forgot this one too; it now waits
        // only for its release.
        if (r->freePending) continue;
        if (spec != nullptr) {
            EngineMovie *movie = MovieWindowMovie(r);
            // With a file given, the paths must match exactly, and records without an open movie
            // are kept. A null spec skips this test and forgets the closed ones as well.
            if (!MovieLoaded(movie) || std::strcmp(movie->record->spec.path, spec->path) != 0) continue;
        }
        ForgetValue(r);
    }
    ReleaseAll(records);
    // Forgetting them all lets go of the stage's object as well.
    MovieWindow *stage = MainStageWindowRecord(ss);
    if (spec == nullptr && stage != nullptr && stage->windowValue != nullptr) {
        // Held because the forget hook works on the record and may otherwise free it before the
        // hook is done.
        MovieWindowHold(stage);
        ForgetValue(stage);
        MovieWindowRelease(stage);
    }
}

extern "C" int32_t CountMovieWindows(PlaybackSession *session) {
    KvlList *list = WindowList(SessionScript(session), false);
    int32_t count = 0;
    for (int32_t i = 0; i < KvlListCount(list); ++i) {
        auto *r = static_cast<MovieWindow *>(KvlListGetPtr(list, i));
        // Hidden and closed windows count too, until their record is forgotten and leaves the
        // list.
        if (r != nullptr && r->kind == kMovieWindowKindWindow) ++count;
    }
    return count;
}

extern "C" void CloseAllMovieWindows(PlaybackSession *session) {
    ScriptSession *ss = SessionScript(session);
    if (ss == nullptr) return;
    std::vector<MovieWindow *> records = HeldRecords(ss);
    for (MovieWindow *r : records) {
        if (r->closed || r->kind != kMovieWindowKindWindow) continue;
        // The native window goes before the movie that draws in it. The records stay in the list
        // marked closed, so a script value may still refer to them until they are forgotten or the
        // session is disposed.
        DestroyNative(r);
        DisposeWindowMovie(r);
    }
    ReleaseAll(records);
}
