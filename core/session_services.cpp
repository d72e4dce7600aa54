/*
 * Offers session-wide services to the engine: polling for user interrupts, waiting on network
 * data, walking a session's movies and keeping the flag for servicing windows while paused.
 * InstallNetWaitHooks hands the two waits down as hooks, so lower layers need not call up. A walk
 * starts with MovieIterAlloc or MovieIterNew, steps until null and must end with MovieIterFree,
 * which also clears the caller's pointer.
 */
#include "core/session_services.h"

#include <cstdlib>

#include "core/base/context.h"
#include "core/base/net_waits.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"
#include "zem/component/registry.h"

#include "platform/clock.h"
#include "platform/image.h"

namespace {

// Shared by all sessions, so a check made for one also holds back the next check for another. The
// flag lets the very first check through whatever the clock reads.
uint32_t g_lastInterruptCheck = 0;
bool g_interruptChecked = false;

bool IsInterruptEvent(SnvWord type) { return type == 2 || type == 3 || type == 4 || type == 10; }

} // namespace

int32_t CheckUserInterrupt(EngineSession *session) {
    uint32_t now = KvlMilliseconds();
    // After a check at 1000 ms, a call at 1050 returns 0 unexamined and one at 1051 looks again.
    // The unsigned subtraction keeps the gap right when the counter wraps.
    if (g_interruptChecked && now - g_lastInterruptCheck < 51) return 0;
    g_interruptChecked = true;
    g_lastInterruptCheck = now;
    bool waiting = false;
    PlaybackSession *ps = session ? session->session : nullptr;
    if (ScriptSession *ss = SessionScript(ps)) {
        for (int32_t i = 0; i < KvlListCount(ss->pendingEvents) && !waiting; ++i) {
            auto *e = static_cast<PendingHostEvent *>(KvlListItemAddress(ss->pendingEvents, i));
            waiting = IsInterruptEvent(e->event.word[HE_TYPE]);
        }
    }
    // The hook is asked as well, even when an event already waits.
    HostEventPollProc poll = HostProc<HostEventPollProc>(SessionPlayer(ps), HR_EVENT_POLL);
    bool hook = poll != nullptr && poll() != 0;
    return hook || waiting ? 1 : 0;
}

int32_t WaitForNetData(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream, intptr_t *hostOut,
                       int32_t throttle) {
    int32_t r = ServiceNetIdle(session, throttle, error);
    // The host's wait service is asked only after a nonzero net turn and when the caller passed
    // hostOut; its answer then replaces r.
    if (r != 0 && hostOut != nullptr) {
        HostWaitServiceProc wait =
            HostProc<HostWaitServiceProc>(SessionPlayer(session ? session->session : nullptr), HR_WAIT_SERVICE);
        if (wait != nullptr) return wait(spec, stream, reinterpret_cast<int32_t *>(error), hostOut);
    }
    return r;
}

void InstallNetWaitHooks(void) {
    const NetWaitHooks hooks{CheckUserInterrupt, ServiceNetIdle, WaitForNetData};
    SetNetWaitHooks(&hooks);
}

MovieIter *MovieIterAlloc(PlaybackSession *session) {
    KvlHandle h = KvlNewHandleClear(sizeof(MovieIter));
    if (h == nullptr) return nullptr;
    // The handle stays locked until MovieIterFree, so the returned pointer keeps its address.
    // Unlocking and disposing need the handle itself, hence self.
    auto *it = static_cast<MovieIter *>(KvlLockHandle(h));
    it->self = h;
    it->session = session;
    it->index = 0;
    return it;
}

EngineMovie *MovieIterStep(MovieIter *iter) {
    if (iter == nullptr) return nullptr;
    SessionContextScope scope(iter->session);
    EngineSession *es = SessionEngine(iter->session);
    if (es == nullptr || iter->index >= KvlListCount(es->movies)) return nullptr;
    return static_cast<EngineMovie *>(KvlListGetPtr(es->movies, static_cast<int32_t>(iter->index++)));
}

void MovieIterFree(MovieIter **iter) {
    if (iter == nullptr || *iter == nullptr) return;
    KvlHandle h = (*iter)->self;
    KvlUnlockHandle(h);
    KvlDisposeHandle(h);
    *iter = nullptr;
}

MovieIter *MovieIterNew(EngineSession *session) { return session ? MovieIterAlloc(session->session) : nullptr; }

MovieRecord *MovieIterNext(MovieIter *iter) {
    EngineMovie *m = MovieIterStep(iter);
    return m ? m->record : nullptr;
}

void MovieIterDispose(MovieIter **iter) { MovieIterFree(iter); }

int32_t SetServiceWindowsWhenPaused(EngineSession *session, int32_t flag) {
    if (session == nullptr) return 0;
    int32_t old = session->serviceWindowsWhenPaused;
    session->serviceWindowsWhenPaused = flag;
    return old;
}

int32_t GetServiceWindowsWhenPaused(EngineSession *session) { return session ? session->serviceWindowsWhenPaused : 0; }
