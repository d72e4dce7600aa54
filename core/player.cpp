#include "core/player.h"

#include <cstring>

#include "cast/sound_member_store.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/base/uuid.h"
#include "core/cast_movie_services.h"
#include "core/movie.h"
#include "core/movie_file_services.h"
#include "core/player_movie_services.h"
#include "core/session_services.h"
#include "core/stage_context.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/trace_log.h"
#include "parlo/values/symbols.h"
#include "score/blitter.h"
#include "score/cast_remap.h"
#include "score/field_editing.h"
#include "score/frame_messages.h"
#include "score/frame_sounds.h"
#include "score/member_change_sprites.h"
#include "score/sound_annex.h"
#include "score/sound_channels.h"
#include "score/stage_window.h"
#include "score/transitions.h"
#include "score/video_sprites.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/registry.h"
#include "zem/services/player_annex_services.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/resources.h"
#include "platform/ui.h"

namespace {

void *g_module = nullptr;
HostServices g_hostServices;

// HostRecord words the script services keep copies of, in slot order.
constexpr int kHostServiceWords[kHostServiceWordCount] = {10, 11, 12, 22, 23, 24, 25, 26, 27, 28,
                                                          29, 31, 32, 33, 34, 35, 36, 37, 38, 39};

bool InstallHostServices(HostPlayer *player) {
    g_hostServices.player = player;
    g_hostServices.cuePoint = CuePointPassed;
    KvlSetCuePointCallback(CuePointPassed);
    if (g_hostServices.list == nullptr) {
        g_hostServices.list = KvlListNew(sizeof(void *));
        if (g_hostServices.list == nullptr) return false;
    }
    KvlListClear(g_hostServices.list);
    for (int i = 0; i < kHostServiceWordCount; ++i)
        g_hostServices.hostWords[i] = player->word[HP_HOST_RECORD + kHostServiceWords[i]];
    return true;
}

void RemoveHostServices() {
    KvlListDispose(g_hostServices.list);
    KvlSetCuePointCallback(nullptr);
    SetCurrentPlayer(nullptr);
    ReleaseProcessSymbolTable();
    std::memset(&g_hostServices, 0, sizeof g_hostServices);
}

} // namespace

void *EngineModuleHandle(void) { return g_module; }
void SetEngineModuleHandle(void *module) {
    if (g_module == nullptr) g_module = module;
}

HostServices *GetHostServices(void) { return &g_hostServices; }
int HostServiceWordIndex(int slot) { return slot >= 0 && slot < kHostServiceWordCount ? kHostServiceWords[slot] : -1; }

bool HostWordClearedAtShutdown(int w) {
    return (w >= 22 && w <= 39) || w == 41 || (w >= 46 && w <= 50) || w == 52 || (w >= 58 && w <= 69);
}

PlayerHooks *PlayerHooksNew(HostPlayer *player) {
    auto *hooks = static_cast<PlayerHooks *>(KvlNewPtrClear(sizeof(PlayerHooks)));
    if (hooks == nullptr) return nullptr;
    hooks->player = player;
    player->word[HP_HOOKS] = reinterpret_cast<SnvWord>(hooks);
    hooks->moviePurge = MoviePurgeClientProc;
    hooks->securityCheck = SecurityAccessCheck;
    KvlSetSecurityCallback(SecurityAccessCheck);
    hooks->startClock = KvlTickCount();
    hooks->fillPatterns = KvlDataResource(10, &hooks->fillPatternBytes);
    // The blitter's image slots (the built-in tiles) belong to the player.
    hooks->blitter = static_cast<BlitterState *>(KvlNewPtrClear(sizeof(BlitterState)));
    if (hooks->blitter == nullptr) {
        player->word[HP_HOOKS] = 0;
        KvlSetSecurityCallback(nullptr);
        KvlDisposePtr(hooks);
        return nullptr;
    }
    return hooks;
}

void PlayerHooksDispose(HostPlayer *player) {
    auto *hooks = reinterpret_cast<PlayerHooks *>(player->word[HP_HOOKS]);
    if (hooks == nullptr) return;
    player->word[HP_HOOKS] = 0;
    // The font map tables belong to units that release their own state (the
    // trace log closes at shut-down); the fill patterns are static data.
    hooks->fillPatterns = nullptr;
    ReleaseBlitterImageSlots(hooks->blitter);
    KvlDisposePtr(hooks->blitter);
    hooks->blitter = nullptr;
    KvlSetSecurityCallback(nullptr);
    SecPrefsDispose();
    KvlDisposePtr(hooks);
}

extern "C" int32_t InitPlayer(HostPlayer *player, void *module, const SnvWord *hostRecord) {
    SetEngineModuleHandle(module);
    if (player == nullptr) return 0;
    SetCurrentPlayer(player);
    std::memset(player, 0, sizeof *player);
    player->word[HP_MODULE] = reinterpret_cast<SnvWord>(module);
    if (hostRecord != nullptr) std::memcpy(&player->word[HP_HOST_RECORD], hostRecord, sizeof(HostRecord));
    CompletePendingAnnexInstalls(player);
    InstallMovieEventPoster();  // movie events reach the components and the host
    InstallCastScoreRemap();    // stored cast numbers in scores go through the cast libraries
    InstallSoundMemberLookup(); // sound channels play sound members of the store
    InstallMemberChangeHooks(); // member changes reach the sprites and stages that show them
    InstallCastMovieHooks();    // members wait for data, open files and log through the movie layer
    InstallFrameSoundHooks();   // frames start their sounds and wait for them
    InstallSoundAnnexCalls();   // channel operations ask the movie's sound objects first
    InstallAnnexSpriteCalls();  // Annex sprites and transitions call their actors through the Annex host
    InstallTransitionHooks();   // transitions and palette effects of the frame step
    InstallStageWindowHooks();  // transitions draw on the stage window
    InstallVideoSpriteHooks();  // the frame step's video waits
    InstallFieldEditing();      // the event routing reaches editable fields
    InstallFrameMessages();     // frame messages, input routing and behaviours
    InstallStageContextHooks(); // the score resets stages, sets cursors and reaches window movies
    // What the chunk files and the Annex packages below ask of the layers above.
    InstallNetWaitHooks();     // loads and downloads wait for the user and the net service
    InstallMovieFileHooks();   // movie loads and saves reach scripts, tempo and required Annexes
    InstallPlayerAnnexHooks(); // the player side's properties and objects reach the Annex host
    InstallPlayerMovieHooks(); // the player side's commands reach the preloads and frames of the movie layer
    TraceLogSetFile(nullptr);  // the log names no file until the scripting side gives one
    if (PlayerHooksNew(player) == nullptr || !InstallHostServices(player)) {
        PlayerShutdown(player);
        return 0;
    }
    player->word[HP_INITIALISED] = 1;
    return 1;
}

extern "C" void PlayerShutdown(HostPlayer *player) {
    if (player == nullptr) return;
    PlayerContextScope scope(player);
    for (int w = 0; w < HR_WORD_COUNT; ++w)
        if (HostWordClearedAtShutdown(w)) player->word[HP_HOST_RECORD + w] = 0;

    // A last session on the stack lets the component services run their end hooks.
    PlaybackSession temp;
    if (OpenSession(&temp, player, 0x27)) SessionClose(&temp, 1);

    PlayerHooksDispose(player);
    TraceLogClose();
    // Only a player whose first session opened (or joined) the registry
    // closes it; the last one to close it takes the process's component
    // state down with it.
    ZemContext *zem = player->word[HP_SESSION_OPENED] ? GetZemContext() : nullptr;
    if (zem != nullptr) {
        if (ZemRegistryLastHolder(zem)) {
            ReleaseDefaultDecompressor(zem);
            KvlSoundShutdown();
            ZemRegistryStop(zem);
            ZemContextStop(zem);
        }
        ZemRegistryClose(zem);
    }
    EngineAllocatorRelease(reinterpret_cast<EngineAllocator *>(player->word[HP_ALLOCATOR]));
    player->word[HP_ALLOCATOR] = 0;
    RemoveHostServices();
    CompletePendingAnnexInstalls(player);
    FreeUuidState();
    std::memset(player, 0, sizeof *player);
    SetCurrentPlayer(nullptr);
}

int32_t QueryInternetConnected(int32_t *out) {
    // This platform offers no connection-state query.
    if (out) *out = 0;
    return 0;
}

extern "C" void *GetEngineModule(void) { return g_module; }

extern "C" int32_t GetEngineVersionText(char *buffer) {
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, "8.5", 4);
    return 3;
}
