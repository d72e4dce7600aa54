#include "core/session_services.h"

#include <cstdlib>

#include "core/base/context.h"
#include "core/base/net_waits.h"
#include "core/movie.h"
#include "score/score_player.h"
#include "platform/image.h"
#include "parlo/engine/script_session.h"
#include "platform/clock.h"
#include "zem/component/registry.h"

namespace {

uint32_t g_lastInterruptCheck = 0;
bool g_interruptChecked = false;

bool IsInterruptEvent(SnvWord type) { return type == 2 || type == 3 || type == 4 || type == 10; }

} // namespace

int32_t CheckUserInterrupt(EngineSession *session) {
    uint32_t now = KvlMilliseconds();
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

int32_t WaitForNetData(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream,
                       intptr_t *hostOut, int32_t throttle) {
    int32_t r = ServiceNetIdle(session, throttle, error);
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

int32_t IndexToRgb(EngineMovie *movie, const ColourRecord *colour, uint8_t rgb[3]) {
    if (rgb == nullptr) return 0;
    if (colour != nullptr && colour->bytes[3] != 0) {
        rgb[0] = colour->bytes[0];
        rgb[1] = colour->bytes[1];
        rgb[2] = colour->bytes[2];
        return 1;
    }
    const KvlColorTable *table = movie != nullptr ? movie->colorTable : nullptr;
    if (colour == nullptr || table == nullptr || colour->bytes[0] >= table->count) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return 0;
    }
    const KvlColour &c = table->entries[colour->bytes[0]];
    rgb[0] = static_cast<uint8_t>(c.red >> 8);
    rgb[1] = static_cast<uint8_t>(c.green >> 8);
    rgb[2] = static_cast<uint8_t>(c.blue >> 8);
    return 1;
}

uint8_t RgbToIndex(EngineMovie *movie, const ColourRecord *colour) {
    if (colour == nullptr) return 0;
    if (colour->bytes[3] == 0) return colour->bytes[0];
    const KvlColorTable *table = movie != nullptr ? movie->colorTable : nullptr;
    if (table == nullptr) return 0;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < table->count; ++i) {
        const uint16_t c[3] = {table->entries[i].red, table->entries[i].green, table->entries[i].blue};
        int64_t d = 0;
        for (int k = 0; k < 3; ++k) {
            int64_t delta = static_cast<int64_t>(colour->bytes[k]) * 257 - c[k];
            d += delta * delta;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

int32_t SetServiceWindowsWhenPaused(EngineSession *session, int32_t flag) {
    if (session == nullptr) return 0;
    int32_t old = session->serviceWindowsWhenPaused;
    session->serviceWindowsWhenPaused = flag;
    return old;
}

int32_t GetServiceWindowsWhenPaused(EngineSession *session) {
    return session ? session->serviceWindowsWhenPaused : 0;
}
