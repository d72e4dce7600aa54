// Waiting for what has not arrived yet: the throttled check whether the user
// asked to stop, and the turns given to the network while a load or a
// download waits. Both are answered above the chunk files (the movie layer
// and the Annex host's net service), which install them at start-up
// (InstallNetWaitHooks); the layers below ask through these calls.
#pragma once

#include "core/base/engine.h"

struct NetWaitHooks {
    // 1 when the user asked to stop, looked at once in 51 ms at most.
    int32_t (*checkUserInterrupt)(EngineSession *session);
    // One turn of the net service: nonzero while there is more to wait for.
    int32_t (*serviceNetIdle)(EngineSession *session, int32_t throttle, uint32_t *error);
    // A net turn and, with hostOut, the host's own wait service.
    int32_t (*waitForNetData)(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream,
                              intptr_t *hostOut, int32_t throttle);
};
void SetNetWaitHooks(const NetWaitHooks *hooks); // copied; null removes them

// The hooks' answers; 0 (no interrupt, nothing to wait for) without them.
int32_t NetWaitUserInterrupt(EngineSession *session);
int32_t NetWaitIdle(EngineSession *session, int32_t throttle, uint32_t *error);
int32_t NetWaitForData(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream, intptr_t *hostOut,
                       int32_t throttle);
