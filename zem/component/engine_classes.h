// The engine's thirteen component classes as the registry learns them: the
// class table (identifiers, data sizes, constructors and destructors, and
// each class's interfaces in table order), the identity interfaces through
// which the engine reads and writes what an instance stands for, and the
// player object's memory and message-window interfaces. The script-value
// interfaces of the player object are zem/value_interfaces.h.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

enum : int32_t { kEngineClassCount = 13, kPlayerObjectInterfaceCount = 37 };

extern const SnvGuid kPlayerObjectClass;
extern const SnvGuid kMovieObjectClass;
extern const SnvGuid kImageAccessObjectClass;
extern const SnvGuid kRedrawRequestObjectClass;
extern const SnvGuid kMediaAccessObjectClass;

// The class data of a player object: four interface words (the fourth is
// the message-window redirect), then three settings words.
struct PlayerObjectData {
    void *interfaces[4];
    uintptr_t words[3];
};
PlayerObjectData *PlayerData(SnvInstance *player);

struct ScorePlayer;
// A movie object for the movie (a score player, or null for none), handed
// out as its identity interface; 0 or the creation's failure.
SnvResult NewMovieObject(ScorePlayer *movie, void **out);

// Words of an instance's identity record (the start of its class data).
inline uintptr_t *IdentityWords(SnvInstance *instance) { return static_cast<uintptr_t *>(SNV_INSTANCE_DATA(instance)); }
