// What the player side's properties and objects ask of the Annex host above
// them: the Annex files the registry loaded, the Annexes a movie says it
// needs, the media types Annexes add, and the interfaces of Annex members,
// sprites and the external-media class. The Annex host fills this table at
// start-up (InstallPlayerAnnexHooks); until it does, each entry answers as a
// session with no Annex would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/engine.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct CastMember;

// One file of a required Annex's package, and one entry of a movie's
// required-Annex list, as the player's scripts read them.
struct RequiredAnnexFile {
    std::string name;
    std::string version; // cut to three numbers; "" when the entry has none
};

struct RequiredAnnexInfo {
    std::string name;
    bool hasFiles = false; // the entry is to be fetched and its file count could be read
    std::string packageUrl;
    std::vector<RequiredAnnexFile> files; // this platform's, in order; a file without a name is left out
};

struct PlayerAnnexHooks {
    // The files the registry loaded, in order; null outside 0..count-1.
    int32_t (*loadedFileCount)(void);
    const FileSpec *(*loadedFileAt)(int32_t index);
    // 1 when a file name is that of an Annex file of this platform.
    int32_t (*isAnnexFileName)(const char *name);
    // The movie's required-Annex entries that are not hidden; empty when it
    // has none or its list cannot be read.
    std::vector<RequiredAnnexInfo> (*listRequiredAnnexes)(MovieRecord *movie);
    // The session's media type of that symbol: 1 and up, or below 1 when none.
    int32_t (*findMediaType)(EngineSession *session, SymbolId symbol);
    // The asset of an Annex member, null for any other member.
    void *(*memberAsset)(CastMember *member);
    // The property-reference interface an Annex object gives, AddRef'd; null
    // when it gives none.
    SnvUnknown *(*propInterfaceOf)(ScorePlayer *movie, void *object);
    // An Annex sprite's actor's callFunction with a call record; its answer
    // goes into the record's result.
    SnvResult (*spriteCallHandler)(ScorePlayer *movie, void *actor, SnvAnnexCallRecord *record);
    // The external-media class's flag, 0 when the class is not installed.
    uint8_t (*queryExternalFlag)(void);
};

// Copied; null restores the answers of a session without Annexes.
void SetPlayerAnnexHooks(const PlayerAnnexHooks *hooks);
// The hooks in force: never null, every entry set.
const PlayerAnnexHooks *PlayerAnnex(void);
