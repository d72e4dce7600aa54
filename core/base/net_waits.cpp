/*
 * Forwards network waits to functions installed at run time in one shared table. While an entry is
 * null, its call answers 0 and leaves the output arguments untouched.
 */
#include "core/base/net_waits.h"

namespace {

NetWaitHooks g_hooks{};

} // namespace

// Copies the table, so the caller's need not outlive the call; null clears all hooks.
void SetNetWaitHooks(const NetWaitHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : NetWaitHooks{}; }

int32_t NetWaitUserInterrupt(EngineSession *session) {
    return g_hooks.checkUserInterrupt != nullptr ? g_hooks.checkUserInterrupt(session) : 0;
}

int32_t NetWaitIdle(EngineSession *session, int32_t throttle, uint32_t *error) {
    return g_hooks.serviceNetIdle != nullptr ? g_hooks.serviceNetIdle(session, throttle, error) : 0;
}

int32_t NetWaitForData(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream, intptr_t *hostOut,
                       int32_t throttle) {
    return g_hooks.waitForNetData != nullptr ? g_hooks.waitForNetData(session, error, spec, stream, hostOut, throttle)
                                             : 0;
}
