// Component notifications sent from below the component layer (a setting
// the components hear of, such as the sound device). The component layer
// delivers them and fills the hook as soon as the library is loaded
// (zem/component/registry.cpp); without it nothing is sent.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct ComponentNoticeHooks {
    void (*send)(EngineMovie *movie, int32_t type, const void *data);
};
void SetComponentNoticeHooks(const ComponentNoticeHooks *hooks); // copied; null removes them

// Queues notification `type` (1..20) with its data for the movie's components.
void SendComponentNotice(EngineMovie *movie, int32_t type, const void *data);
