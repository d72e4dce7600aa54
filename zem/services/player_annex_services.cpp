/*
 * Hands the player side a table of function pointers through which its questions reach the Annex
 * host. Loaded-file lookups go through the current ZemContext and media-type lookups through the
 * session's registry, while the other hooks are existing functions passed on as they are.
 */
#include "zem/services/player_annex_services.h"

#include "parlo/player/player_annex_hooks.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_members.h"
#include "zem/annex/media_types.h"
#include "zem/component/registry.h"
#include "zem/packages/required_annexes.h"
#include "zem/services/platform_callbacks.h"
#include "zem/services/player_member_services.h"

namespace {

// The registry is open only while some player is up: without it no file was loaded.
int32_t LoadedFileCount(void) {
    // Without a context the count is 0 and LoadedFileAt gives null, so a loop over the files
    // simply does not run.
    ZemContext *zem = GetZemContext();
    return zem != nullptr ? ZemRegistryFileCount(zem) : 0;
}
const FileSpec *LoadedFileAt(int32_t index) {
    ZemContext *zem = GetZemContext();
    return zem != nullptr ? ZemRegistryFileAt(zem, index) : nullptr;
}

int32_t SessionMediaType(EngineSession *session, SymbolId symbol) {
    return FindMediaType(GetMediaTypeRegistry(session), symbol);
}

} // namespace

void InstallPlayerAnnexHooks(void) {
    // Value-initialised, so a hook that is not set below stays null.
    PlayerAnnexHooks hooks{};
    hooks.loadedFileCount = LoadedFileCount;
    hooks.loadedFileAt = LoadedFileAt;
    hooks.isAnnexFileName = IsAnnexFileName;
    hooks.listRequiredAnnexes = ListRequiredAnnexes;
    hooks.findMediaType = SessionMediaType;
    hooks.memberAsset = AnnexMemberAsset;
    hooks.propInterfaceOf = AnnexPropInterfaceOf;
    hooks.spriteCallHandler = AnnexSpriteCallHandler;
    hooks.queryExternalFlag = QueryExternalFlag;
    SetPlayerAnnexHooks(&hooks);
}
