/*
 * Resolves the player's folders by asking a provider installed by the host first, and otherwise
 * building paths from the library folder. A provider's answer is final: when it reports failure,
 * the built-in path is not tried.
 */
#include "core/base/host_folders.h"

#include "platform/filespec.h"
#include "platform/resources.h"

int32_t PluginFolder(HostPlayer *player, FileSpec *out, int32_t n) {
    if (player == nullptr || out == nullptr) return 0;
    if (auto provider = HostProc<HostAnnexFolderProc>(player, HR_ANNEX_FOLDER_PROVIDER))
        return provider(n, out) != 0 ? 1 : 0;
    if (n == 0) return KvlLibraryFolder(out) ? 1 : 0;
    if (n == 1) {
        char name[256];
        KvlLoadString(4001, name, sizeof name);
        return KvlLibraryFolder(out) && KvlFileSpecAppendName(out, name) ? 1 : 0;
    }
    return 0;
}

int32_t GetDownloadFolder(HostPlayer *player, FileSpec *out) {
    if (player == nullptr || out == nullptr) return 0;
    if (auto provider = HostProc<HostDownloadFolderProc>(player, HR_DOWNLOAD_FOLDER_PROVIDER))
        return provider(out) != 0 ? 1 : 0;
    char name[256];
    KvlLoadString(4002, name, sizeof name);
    // Going through PluginFolder means a host that supplies Annex folder 0 also moves the default
    // download folder.
    return PluginFolder(player, out, 0) && KvlFileSpecAppendName(out, name) ? 1 : 0;
}
