#include "parlo/player/player_services.h"

#include "platform/text.h"

namespace {
// Until the global variable table exists, the one global the session sets is
// kept by the engine state it belongs to.
char g_versionText[16] = "";
}

int32_t SetVersionGlobal(ExecContext *context) {
    if (context == nullptr) return 0;
    KvlCopyText(g_versionText, sizeof g_versionText, "8.5");
    return 1;
}

const char *VersionGlobalText(ExecContext *) { return g_versionText; }
