// Opaque handles for engine objects an Annex may see but must not hold by
// address: a movie (its `instance` property) and a session's net service
// (`urlAdmin`). A handle is a small number the engine looks up again and
// checks against the live objects; a stale or forged one finds nothing.
// The same object always gets the same handle, and reading one adds no
// reference.
#pragma once

#include <cstdint>

struct EngineMovie;
struct EngineSession;

enum AnnexHandleKind : uint32_t { kAnnexHandleMovie = 1, kAnnexHandleNetService = 2 };

// The handle of the object (made on first use); 0 for a null object or when
// no entry can be made.
int32_t AnnexHandleOf(AnnexHandleKind kind, const void *object, EngineSession *session);
// The movie a handle names, while it is still one of the session's movies; null otherwise.
EngineMovie *AnnexHandleMovie(int32_t handle, EngineSession *session);
// The object a net-service handle names while it is still the session's; null otherwise.
void *AnnexHandleNetService(int32_t handle, EngineSession *session);
// Drops every handle of the session (when it closes).
void ForgetAnnexHandles(EngineSession *session);
// Drops the handles of one object (a movie as it is disposed), so that an
// object made later at the same address never answers an old handle.
void ForgetAnnexHandlesOf(const void *object);
// How many handles the session's objects hold (the session is only compared).
int32_t AnnexHandleCount(const EngineSession *session);
