/*
 * Keeps the one table of function pointers through which player code calls the Annex host. It
 * starts as the full set of defaults, so it can be called through before anything is installed.
 * Installing goes entry by entry and puts the default wherever the given entry is null, which lets
 * callers use an entry without a null test.
 */
#include "parlo/player/player_annex_hooks.h"

namespace {

int32_t NoFiles(void) { return 0; }
const FileSpec *NoFile(int32_t) { return nullptr; }
int32_t NoAnnexFile(const char *) { return 0; }
std::vector<RequiredAnnexInfo> NoRequiredAnnexes(MovieRecord *) { return {}; }
int32_t NoMediaType(EngineSession *, SymbolId) { return 0; }
void *NoAsset(CastMember *) { return nullptr; }
SnvUnknown *NoPropInterface(ScorePlayer *, void *) { return nullptr; }
SnvResult NoSpriteHandler(ScorePlayer *, void *, SnvAnnexCallRecord *) { return SNV_E_HANDLER_UNDEFINED; }
uint8_t NoExternalFlag(void) { return 0; }

const PlayerAnnexHooks kNoAnnexes = {
    .loadedFileCount = NoFiles,
    .loadedFileAt = NoFile,
    .isAnnexFileName = NoAnnexFile,
    .listRequiredAnnexes = NoRequiredAnnexes,
    .findMediaType = NoMediaType,
    .memberAsset = NoAsset,
    .propInterfaceOf = NoPropInterface,
    .spriteCallHandler = NoSpriteHandler,
    .queryExternalFlag = NoExternalFlag,
};

PlayerAnnexHooks g_hooks = kNoAnnexes;

template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

// The entries are copied, so the caller's table need not outlive the call. Each call replaces the
// whole table: an entry left null goes back to its default, not to the function an earlier call
// installed.
void SetPlayerAnnexHooks(const PlayerAnnexHooks *hooks) {
    const PlayerAnnexHooks &h = hooks != nullptr ? *hooks : kNoAnnexes;
    Take(&g_hooks.loadedFileCount, h.loadedFileCount, kNoAnnexes.loadedFileCount);
    Take(&g_hooks.loadedFileAt, h.loadedFileAt, kNoAnnexes.loadedFileAt);
    Take(&g_hooks.isAnnexFileName, h.isAnnexFileName, kNoAnnexes.isAnnexFileName);
    Take(&g_hooks.listRequiredAnnexes, h.listRequiredAnnexes, kNoAnnexes.listRequiredAnnexes);
    Take(&g_hooks.findMediaType, h.findMediaType, kNoAnnexes.findMediaType);
    Take(&g_hooks.memberAsset, h.memberAsset, kNoAnnexes.memberAsset);
    Take(&g_hooks.propInterfaceOf, h.propInterfaceOf, kNoAnnexes.propInterfaceOf);
    Take(&g_hooks.spriteCallHandler, h.spriteCallHandler, kNoAnnexes.spriteCallHandler);
    Take(&g_hooks.queryExternalFlag, h.queryExternalFlag, kNoAnnexes.queryExternalFlag);
}

const PlayerAnnexHooks *PlayerAnnex(void) { return &g_hooks; }
