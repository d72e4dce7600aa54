#include "zem/services/net_download.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/net_waits.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"

#include "platform/download.h"
#include "platform/filespec.h"

namespace {

// The objects alive, so that a session that closes can end the downloads
// attached to it before its records go.
std::vector<NetDownloadObject *> &LiveDownloads() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static auto &live = *new std::vector<NetDownloadObject *>;
    return live;
}

NetDownloadObject *Of(void *self) { return static_cast<NetDownloadObject *>(self); }

uint32_t DropReference(void *object) {
    auto *unknown = static_cast<SnvUnknown *>(object);
    return unknown->methods->release(object);
}

// 3: the support layer keeps no state of its own for downloads (the net
// service and the host carry them), so there is nothing to report.
SnvResult DownloadThird(void *) { return SNV_OK; }

SnvResult DownloadFinish(void *self, SnvResult result) {
    NetDownloadObject *d = Of(self);
    NetDownloadRecord &r = d->record;
    SnvResult answer = result != SNV_OK ? result : r.result;
    if (r.started != 0) {
        // The last turn tells the host the download is over: no callback.
        uint32_t error = 0;
        NetWaitForData(d->session, &error, &r.location, nullptr, &r.hostWord, 0);
        if (answer == SNV_OK) answer = error;
    }
    r.running = 0;
    if (r.callback != nullptr) {
        void *callback = r.callback;
        r.callback = nullptr;
        DropReference(callback);
    }
    d->session = nullptr;
    return answer;
}

int32_t DownloadStart(void *self, void *callback, void *source) {
    NetDownloadObject *d = Of(self);
    if (d->session != nullptr) DownloadFinish(self, SNV_E_REFUSED);
    EngineSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &session, nullptr, nullptr);
    d->session = session;
    NetDownloadRecord &r = d->record;
    std::memset(&r, 0, sizeof r);
    if (ServiceNetIdle(session, 0, &r.result) != 0) {
        if (source != nullptr) {
            char name[SNV_STREAM_NAME_MAX] = {};
            (*static_cast<const SnvNamedStreamMethods *const *>(source))->name(source, name, sizeof name);
            name[sizeof name - 1] = 0; // whatever the source wrote
            if (!KvlFileSpecSet(&r.location, KvlLocationKindOfPath(name), name)) r.location = FileSpec{};
        }
        if (callback != nullptr) static_cast<SnvUnknown *>(callback)->methods->addRef(callback);
        r.callback = callback;
        r.started = r.running = 1;
    }
    if (session != nullptr) session->loadInterrupted = 0;
    return r.started != 0 ? 1 : 0;
}

int32_t DownloadPoll(void *self) {
    NetDownloadObject *d = Of(self);
    NetDownloadRecord &r = d->record;
    if (r.started == 0 || d->session == nullptr) return 0;
    if (r.running == 0) return 0;
    // The host's hook, when it has one, says whether the download goes on;
    // otherwise the net service's idle turn does.
    r.running = NetWaitForData(d->session, &r.result, &r.location, r.callback, &r.hostWord, 0) != 0 ? 1 : 0;
    if (r.running != 0 && (d->session->loadInterrupted != 0 || NetWaitUserInterrupt(d->session) != 0)) {
        r.interrupted = 1;
        r.result = SNV_E_NET_INTERRUPTED;
        r.running = 0;
    }
    return r.running != 0 ? 1 : 0;
}

uint32_t DownloadRelease(void *self) {
    NetDownloadObject *d = Of(self);
    if (d->base.refCount == 1) {
        // The object goes with this reference: a download still attached
        // ends first, and the session no longer reaches the object.
        if (d->session != nullptr) DownloadFinish(self, SNV_E_REFUSED);
        auto &live = LiveDownloads();
        live.erase(std::remove(live.begin(), live.end(), d), live.end());
    }
    return SharedRelease(self);
}

} // namespace

const SnvNetDownloadMethods kNetDownloadTable = {SharedQueryInterface, SharedAddRef, DownloadRelease, DownloadThird,
                                                 DownloadStart,        DownloadPoll, DownloadFinish};

SnvResult CreateNetDownload(SnvInstance *owner, void **out) {
    const SnvResult r = CreateInterface(owner, &kNetDownloadTable, sizeof(NetDownloadObject), out);
    if (r != SNV_OK) return r;
    try {
        LiveDownloads().push_back(Of(*out));
    } catch (const std::bad_alloc &) {
        SharedRelease(*out);
        *out = nullptr;
        return SNV_E_OUT_OF_MEMORY;
    }
    return SNV_OK;
}

void EndNetDownloadsOf(EngineSession *session) {
    if (session == nullptr) return;
    // Finishing one may release objects of the Annex's that release others
    // of ours: the list is walked again from the start after each.
    for (bool ended = true; ended;) {
        ended = false;
        for (NetDownloadObject *d : LiveDownloads()) {
            if (d->session != session) continue;
            DownloadFinish(d, SNV_E_REFUSED);
            ended = true;
            break;
        }
    }
}
