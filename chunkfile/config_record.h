// The configuration record of a movie or cast file (chunk "SNCF", "QVCF" in
// older files): 84 bytes, every field stored big-endian in order with its own
// width. The same record serves in memory: a movie keeps one, each cast
// library its own.
//
// Two version numbers decide how older records are read: the file version
// (byte 2) and the writer version (byte 36). The effective version is the
// writer version, or the file version when that is 0; the release level
// (0x200 .. 0x850) follows from it by a fixed table, and the chunk-body
// readers switch layouts on either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "snvapi.h"

struct EngineSession;
struct ContainerRef;

enum : int32_t {
    kConfigRecordSize = 84,
    kConfigCurrentVersion = 1850, // file and writer version of new records
    kConfigTooNewVersion = 1900,  // writer versions from here on are refused
    kConfigSavedPathStyle = 2,    // byte 56 of every saved record
    kConfigSavedWord60 = 60,
    kConfigDefaultTempo = 30,
    kConfigDefaultImageQuality = 80,
    kConfigNewImageCompression = -3,
    kConfigOldImageCompression = -2,
    kBuiltinPaletteCast = 0xFFFF, // cast half of a built-in palette reference
    kErrChunkMissing = -429,      // "Could not find chunk", with the tag and resource id
};

// Field names follow the bytes they occupy; "carriedNN" fields mean nothing
// to the engine and are kept so that a load and a save give them back.
struct ConfigRecord {
    uint16_t length;         // 0: 84
    uint16_t fileVersion;    // 2
    int16_t stageTop;        // 4: the stage rect, stored top, left, bottom, right
    int16_t stageLeft;       // 6
    int16_t stageBottom;     // 8
    int16_t stageRight;      // 10
    uint16_t firstMember;    // 12: member range of the movie's first cast
    uint16_t lastMember;     // 14
    uint8_t optionBits;      // 16: bit 0 enableInkmodeLimitations
    uint8_t allowBits;       // 17: a set bit forbids (volume, transport, caching, zooming, save local, menus)
    uint8_t stageColor1;     // 18: stage colour byte 1
    uint8_t stageColor2;     // 19: stage colour byte 2
    uint16_t carried20;      // 20
    uint16_t carried22;      // 22
    uint16_t carried24;      // 24
    uint8_t stageColorFlag;  // 26: stage colour byte 3 as a flag (0 or 1)
    uint8_t stageColor0;     // 27: stage colour byte 0
    uint16_t stageDepth;     // 28: colour depth of the stage screen when the record was made
    int8_t imageCompression; // 30: movieImageCompression
    uint8_t carried31;       // 31
    uint32_t carried32;      // 32
    uint16_t writerVersion;  // 36
    uint16_t monitorDepth;   // 38: colour depth the movie asks of the screens
    uint32_t renderer3d;     // 40: preferred3dRenderer
    uint32_t carried44;      // 44
    uint32_t carried48;      // 48
    uint8_t carried52;       // 52
    uint8_t imageQuality;    // 53: movieImageQuality (101 and above reported as 80)
    uint16_t tempo;          // 54: default tempo in frames per second
    int16_t pathStyle;       // 56: path style of the writer's platform
    uint16_t word58;         // 58: not interpreted
    uint32_t word60;         // 60: 60 when saved
    uint32_t checkValue;     // 64: ConfigCheckValue, computed on save, never tested
    uint16_t memberCount;    // 68: occupied member slots of a saved cast
    uint16_t carried70;      // 70
    uint32_t carried72;      // 72
    uint16_t paletteCast;    // 76: default palette, cast half
    uint16_t paletteMember;  // 78: default palette, member half (built-ins stored one higher)
    uint8_t streamingMode;   // 80: non-zero waits for the whole file before play
    uint8_t option81;        // 81: movie property 10
    uint16_t preloadFrames;  // 82: frames preloaded before play when byte 80 is 0
};

// ---- the stored form -------------------------------------------------------------
// Reads 84 stored bytes into a cleared record, applying the rules for older
// writers. Answers 0 (record cleared) when fewer than 84 bytes are given.
int32_t ConfigFromBytes(const uint8_t *bytes, size_t size, ConfigRecord *out);
// The 84 stored bytes of a record, exactly as its fields hold them.
void ConfigToBytes(const ConfigRecord *config, uint8_t out[kConfigRecordSize]);

// Clears the record and reads 84 bytes from the stream with the load rules. A
// writer version of 1900 or more records -112 naming the file; a short body
// leaves the stream's error for the caller. Answers 1 (callers test the
// session error and the stream).
int32_t ReadConfig(EngineSession *session, ConfigRecord *config, KvlStream *stream, const FileSpec *spec);
// Writes the 84 bytes; with no stream only the length is given. 1, or 0 when
// the stream reports an error.
int32_t WriteConfig(const ConfigRecord *config, KvlStream *stream, uint32_t *outLength);
// Reads SNCF (owner 1024), else QVCF, into the record. Neither present records
// -429 naming QVCF; a chunk that cannot be read -116, no memory -122. A
// record from a compressed container takes its writer version as its file
// version and sets *fromCompressed. 1/0.
int32_t ReadConfigChunk(EngineSession *session, ConfigRecord *config, ContainerRef *ref, const FileSpec *spec,
                        int32_t *fromCompressed);

// Prepares the record for a save (ConfigPrepareForSave) and writes it as the
// SNCF chunk of the owner. 0, or the container's result.
int32_t WriteConfigChunk(ChunkFile *f, int32_t owner, ConfigRecord *config);

// ---- versions ---------------------------------------------------------------------
int32_t GetConfigVersion(const ConfigRecord *config);
int32_t ReleaseLevelOfVersion(int32_t version);
int32_t GetMovieReleaseLevel(const ConfigRecord *config);
int32_t GetConfigField56(const ConfigRecord *config);

// ---- values packed into the record ----------------------------------------------------
// The stage colour as the stage takes it: {byte 27, byte 18, byte 19, 1 when byte 26 is set}.
void ConfigGetStageColor(const ConfigRecord *config, uint8_t color[4]);
// Stores the four bytes back (byte 26 becomes 1 only when color[3] is exactly
// 1). Answers 1 when anything changed, so that the caller marks the movie.
int32_t ConfigSetStageColor(ConfigRecord *config, const uint8_t color[4]);
// The default palette as a MemberRef-shaped word (low half cast, high half
// member): a member half below 1 handed out one lower (the built-ins), a cast
// half below 1 as 0xFFFF.
uint32_t ConfigGetDefaultPalette(const ConfigRecord *config);
// Stores a reference; a negative member half is stored one higher.
void ConfigSetDefaultPalette(ConfigRecord *config, uint32_t ref);
inline uint32_t MakeMemberRef(int32_t cast, int32_t member) {
    return static_cast<uint32_t>(static_cast<uint16_t>(member)) << 16 | static_cast<uint16_t>(cast);
}

// A deterministic value computed from every field but itself; written on save.
uint32_t ConfigCheckValue(const ConfigRecord *config);
// What a save puts into a record before writing it: path style 2, word 60
// and the check value.
void ConfigPrepareForSave(ConfigRecord *config);

// ---- defaults -----------------------------------------------------------------------
// A new movie's record: length 84, versions 1850, member range 1..0, tempo
// 30, the given stage screen depth, built-in palette -102 with the platform's
// system palette number as its member half, preloaded frames 1, image
// compression -3, quality 80, streaming mode 1; everything else 0.
void InitMovieConfigDefaults(ConfigRecord *config, int32_t screenDepth, int32_t systemPalette);
// A new cast library's record: length 84, versions 1850, member range 1..0, the rest 0.
void InitCastLibConfig(ConfigRecord *config);
