/*
 * Forwards component notices through one replaceable function pointer and drops them silently
 * while that pointer is null.
 */
#include "core/base/component_notices.h"

namespace {

ComponentNoticeHooks g_hooks{};

} // namespace

void SetComponentNoticeHooks(const ComponentNoticeHooks *hooks) {
    g_hooks = hooks != nullptr ? *hooks : ComponentNoticeHooks{};
}

void SendComponentNotice(EngineMovie *movie, int32_t type, const void *data) {
    if (g_hooks.send != nullptr) g_hooks.send(movie, type, data);
}
