#include "zem/packages/access_check.h"

#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/player/menus_prefs.h"
#include "zem/packages/security_prefs.h"
#include "zem/services/scripting_services.h"

#include "platform/filespec.h"

namespace {

// Made once and never destroyed: a player shut down from a static destructor
// still finds it.
SecurityPrefs &Prefs() {
    static auto &prefs = *new SecurityPrefs;
    return prefs;
}
bool g_fileFound = false; // the preferences folder was looked for this run

// The "SecPrefs" file of the player's preferences folder, found once a run;
// without the folder nothing is read or kept.
void FindPrefsFile(HostPlayer *player) {
    if (g_fileFound) return;
    g_fileFound = true;
    FileSpec folder{};
    char path[SNV_FILESPEC_PATH_BYTES + 1] = {};
    if (player != nullptr && PlayerPrefsFolder(player, &folder) && folder.kind == SNV_LOCATION_LOCAL &&
        KvlFileSpecAppendName(&folder, "SecPrefs") && KvlFileSpecPath(&folder, path, sizeof path, sizeof path - 1) != 0)
        Prefs().file = path;
}

} // namespace

int32_t SecurityAccessCheck(const FileSpec *from, const FileSpec *to) {
    if (from == nullptr || to == nullptr) return 0;
    if (!AnnexFileAccessAllows(from, to)) return 0;
    if (from->kind != SNV_LOCATION_NETWORK || to->kind != SNV_LOCATION_LOCAL) return 1;
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    HostPlayer *player = session != nullptr && session->word[PS_PLAYER] != 0
                             ? reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER])
                             : GetCurrentPlayer();
    FindPrefsFile(player);
    Prefs().hook = HostProc<HostAccessHookProc>(player, HR_ACCESS_HOOK);
    Prefs().sessionWord = session != nullptr ? session->word[PS_HOST_VALUE] : 0;
    return SecurityAccessCheck(&Prefs(), from->path, to->path);
}

void SecPrefsDispose(void) {
    SecPrefsDispose(&Prefs());
    Prefs() = SecurityPrefs{};
    g_fileFound = false;
}
