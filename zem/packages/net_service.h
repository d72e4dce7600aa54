// The session's net service: an outside component that an installed Annex
// package provides. The engine makes it on first use through the class
// registry, gives it idle turns while data are expected and its closing
// call when the session ends, and hands the host's browser value to its
// browser-callback interface. Without a registered class there is none.
#pragma once

#include <cstdint>

#include "zem/component/registry.h"

// {395089DE-EF00-11D1-AB0D-000502E4AEEF} with {C7E578F0-0258-11D3-BF12-00902754C689}.
extern const ZemGuid kNetServiceClass;
extern const ZemGuid kNetServiceInterface;
// {EFBE640B-7CAC-11D1-AA4A-00A0C9091428}
extern const ZemGuid kBrowserCallbackInterface;

struct ZemNetService;
struct ZemNetServiceMethods {
    uint32_t (*queryInterface)(ZemNetService *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemNetService *self);
    uint32_t (*release)(ZemNetService *self);
    void *unused[11];                                          // slots 3-13: not called by the engine
    uint32_t (*close)(ZemNetService *self, uint32_t *scratch); // slot 14
    uint32_t (*idle)(ZemNetService *self, uint32_t *error);    // slot 15: nonzero while data are expected
};
struct ZemNetService {
    const ZemNetServiceMethods *methods;
};

// The callback a browser-callback interface puts into the process-wide slot.
typedef int32_t (*BrowserCallbackProc)(SnvWord handler, SnvWord argument);

struct ZemBrowserCallback;
struct ZemBrowserCallbackMethods {
    uint32_t (*queryInterface)(ZemBrowserCallback *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemBrowserCallback *self);
    uint32_t (*release)(ZemBrowserCallback *self);
    uint32_t (*setHostWords)(ZemBrowserCallback *self, const SnvWord words[2]);        // slot 3
    uint32_t (*fillCallbackSlot)(ZemBrowserCallback *self, BrowserCallbackProc *slot); // slot 4
    void *unused5;
    uint32_t (*showProgress)(ZemBrowserCallback *self, const char *text); // slot 6
};
struct ZemBrowserCallback {
    const ZemBrowserCallbackMethods *methods;
};

// The session's net service with a reference added (the caller releases),
// made on first use; null when no class provides one.
ZemNetService *GetNetService(EngineSession *session);
// Drops the session's own reference.
void ReleaseNetService(EngineSession *session);

// The process-wide slot the browser-callback interface fills.
BrowserCallbackProc *BrowserCallbackSlot(void);
