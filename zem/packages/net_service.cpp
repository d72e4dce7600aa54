#include "zem/packages/net_service.h"

#include "zem/annex/annex_handles.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/packages/net_fetch.h"

const ZemGuid kNetServiceClass = {
    {0x39, 0x50, 0x89, 0xDE, 0xEF, 0x00, 0x11, 0xD1, 0xAB, 0x0D, 0x00, 0x05, 0x02, 0xE4, 0xAE, 0xEF}};
const ZemGuid kNetServiceInterface = {
    {0xC7, 0xE5, 0x78, 0xF0, 0x02, 0x58, 0x11, 0xD3, 0xBF, 0x12, 0x00, 0x90, 0x27, 0x54, 0xC6, 0x89}};
const ZemGuid kBrowserCallbackInterface = {
    {0xEF, 0xBE, 0x64, 0x0B, 0x7C, 0xAC, 0x11, 0xD1, 0xAA, 0x4A, 0x00, 0xA0, 0xC9, 0x09, 0x14, 0x28}};

namespace {
BrowserCallbackProc g_browserCallback = nullptr;

// The engine's own net service, there while its network files are being
// fetched and no package provides one: its idle turn moves the transfers on
// and waits a little for the network, and it answers nonzero while any of
// them runs, so that a wait loop ends once the bytes are there.
constexpr int32_t kOwnIdleWaitMs = 5;

uint32_t OwnQuery(ZemNetService *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kNetServiceInterface)) return kZemNoSuchInterface;
    *out = self;
    return kZemOk;
}
uint32_t OwnAddRef(ZemNetService *) { return 1; } // a static object: its count means nothing
uint32_t OwnRelease(ZemNetService *) { return 1; }
uint32_t OwnClose(ZemNetService *, uint32_t *) { return kZemOk; }
uint32_t OwnIdle(ZemNetService *, uint32_t *) { return NetFetchIdle(kOwnIdleWaitMs) ? 1 : 0; }

const ZemNetServiceMethods kOwnMethods = {OwnQuery, OwnAddRef, OwnRelease, {}, OwnClose, OwnIdle};
ZemNetService gOwnService = {&kOwnMethods};
} // namespace

ZemNetService *GetNetService(EngineSession *session) {
    if (session == nullptr) return nullptr;
    if (session->netService == nullptr) {
        void *made = nullptr;
        if (ZemCreateInstance(&kNetServiceClass, &kNetServiceInterface, &made) != kZemOk || made == nullptr)
            return NetFetchCount() > 0 ? &gOwnService : nullptr;
        session->netService = static_cast<ZemNetService *>(made);
    }
    session->netService->methods->addRef(session->netService);
    return session->netService;
}

void ReleaseNetService(EngineSession *session) {
    if (session == nullptr || session->netService == nullptr) return;
    ZemNetService *service = session->netService;
    session->netService = nullptr;
    ForgetAnnexHandlesOf(service);
    service->methods->release(service);
}

BrowserCallbackProc *BrowserCallbackSlot(void) { return &g_browserCallback; }
