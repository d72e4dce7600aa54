/*
 * Keeps one table, shared by all sessions, that pairs small positive numbers with engine objects.
 * AnnexHandleOf adds entries; the two lookups go through Find and then compare the stored address
 * with what the session holds now, so an entry alone never yields an object. Entries leave only
 * through the two forget functions, which have to run before an object's address can be used
 * again.
 */
#include "zem/annex/annex_handles.h"

#include <vector>

#include "core/base/engine.h"

#include "platform/list.h"

namespace {

struct HandleEntry {
    AnnexHandleKind kind;
    const void *object;
    EngineSession *session;
    int32_t handle;
};

// Few objects ever get a handle (a movie or two and one service per
// session), so a plain list searched in order does.
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::vector<HandleEntry> &g_entries = *new std::vector<HandleEntry>;
// Only grows, so a dropped number is not given out again: after handles 1 and 2, forgetting 2
// makes the next one 3.
int32_t g_lastHandle = 0;

const HandleEntry *Find(int32_t handle, AnnexHandleKind kind, EngineSession *session) {
    if (handle <= 0 || session == nullptr) return nullptr;
    // Numbers are unique across sessions and kinds, so the first match settles the search, even
    // when it ends in null.
    for (const HandleEntry &e : g_entries)
        if (e.handle == handle) return e.kind == kind && e.session == session ? &e : nullptr;
    return nullptr;
}

// Compares addresses without reading through the movie pointer, which may already be stale.
bool IsSessionMovie(EngineSession *session, const void *movie) {
    for (int32_t i = 0; i < KvlListCount(session->movies); ++i)
        if (KvlListGetPtr(session->movies, i) == movie) return true;
    return false;
}

} // namespace

int32_t AnnexHandleOf(AnnexHandleKind kind, const void *object, EngineSession *session) {
    if (object == nullptr || session == nullptr) return 0;
    for (const HandleEntry &e : g_entries)
        if (e.kind == kind && e.object == object && e.session == session) return e.handle;
    // Counting past INT32_MAX would overflow, and Find rejects numbers below 1.
    if (g_lastHandle == INT32_MAX) return 0;
    try {
        // The counter moves only after the entry is in, so a failed allocation uses up no number.
        g_entries.push_back({kind, object, session, g_lastHandle + 1});
    } catch (...) {
        return 0;
    }
    return ++g_lastHandle;
}

EngineMovie *AnnexHandleMovie(int32_t handle, EngineSession *session) {
    const HandleEntry *e = Find(handle, kAnnexHandleMovie, session);
    if (e == nullptr || !IsSessionMovie(session, e->object)) return nullptr;
    return static_cast<EngineMovie *>(const_cast<void *>(e->object));
}

void *AnnexHandleNetService(int32_t handle, EngineSession *session) {
    const HandleEntry *e = Find(handle, kAnnexHandleNetService, session);
    // Once the session has another service, the old handle finds nothing, though its entry stays.
    if (e == nullptr || session->netService != e->object) return nullptr;
    return const_cast<void *>(e->object);
}

void ForgetAnnexHandles(EngineSession *session) {
    if (session == nullptr) return;
    std::erase_if(g_entries, [session](const HandleEntry &e) { return e.session == session; });
}

void ForgetAnnexHandlesOf(const void *object) {
    if (object == nullptr) return;
    std::erase_if(g_entries, [object](const HandleEntry &e) { return e.object == object; });
}

int32_t AnnexHandleCount(const EngineSession *session) {
    int32_t n = 0;
    for (const HandleEntry &e : g_entries) n += e.session == session ? 1 : 0;
    return n;
}
