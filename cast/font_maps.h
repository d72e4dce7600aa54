// Font maps and cast font tables.
//
// A movie's font map ("FXmp") is a text that says which font of one platform
// stands for which of another, how sizes change on the way and how the upper
// half of the character set is recoded. A cast's font table ("Fmap") gives
// every font number of the cast a font name and the platform it was chosen on.
// This unit reads and writes both stored forms, keeps the per-cast Fmap data
// between loading and saving, builds the cast font table from it and maps
// font names through a movie's map and the session's default one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunkfile/charset.h"

enum : int32_t { kPlatformMac = 1, kPlatformWin = 2, kCurrentPlatform = kPlatformWin };
enum : uint32_t { kSessionFontMapResource = 504 };
enum : int32_t { kMapNone = 0, kMapAll = 1 };
// Field sizes of the stored forms, terminating zero included.
enum : size_t { kFontNameField = 64, kPlatformNameField = 32 };
enum : int32_t { kFmapDefaultFontsBelowVersion = 1792 };

const char *PlatformNameOfNumber(int32_t number); // unknown numbers give the current platform
int32_t PlatformNumberOfName(const char *name);   // unknown names give 1 ("Mac")

struct FontSizePair {
    uint16_t from, to;
};

struct FontMapping {
    std::string sourcePlatform, sourceFont, targetFont;
    std::vector<FontSizePair> sizes;
    int32_t option = kMapAll;
};

// The recoding of codes 128..255 from one platform's set to another's.
struct FontCharMap {
    uint32_t low = 128, high = 255;
    char sourcePlatform[kPlatformNameField] = {};
    char targetPlatform[kPlatformNameField] = {};
    uint8_t codes[128] = {};
};

struct FontMap {
    std::vector<FontMapping> mappings; // only those whose target is the current platform
    std::vector<FontCharMap> charMaps;
    std::vector<uint8_t> text; // a zero byte, the text as parsed, a zero byte; empty when none
};

// Parses a font map text into `map` (its old tables are dropped). Unreadable
// lines are skipped; 1 always for a text, 0 for a null text with a length.
int32_t FontMapParse(FontMap *map, const uint8_t *text, size_t length);
void FontMapDispose(FontMap *map);
int32_t FontMapIsEmpty(const FontMap *map);
// The "FXmp" bytes: the text as it was parsed. Empty when the map has none.
std::vector<uint8_t> FontMapText(const FontMap *map);
// The map from `source` to `target` platform, or null.
const FontCharMap *FontMapFindCharMap(const FontMap *map, const char *source, const char *target);
// The session's default map, parsed once from its resource.
const FontMap *DefaultSessionFontMap(void);

// Which fonts the system has; the platform layer answers by default.
using FontAvailableFn = int32_t (*)(const char *name);
void SetFontAvailableHook(FontAvailableFn fn); // null restores the platform's answer
int32_t FontIsAvailable(const char *name);
const char *SystemDefaultFontName(void);

// What a mapping gives a cast font record besides the name.
struct FontRecordExtras {
    std::vector<FontSizePair> sizes;
    bool hasCharMap = false;
    FontCharMap charMap;
};

// Maps `name` (in/out, `maximum` bytes) of `platform` through `map` and then
// `defaults`; `size` and `extras` may be null.
int32_t MapFontName(const FontMap *map, const FontMap *defaults, const char *platform, char *name, size_t maximum,
                    int32_t *size, FontRecordExtras *extras);

// ---- per-cast Fmap data and the stored "Fmap" chunk ----------------------------------

struct FmapEntry {
    int16_t number;
    std::string platform, name;
};
using FmapData = std::vector<FmapEntry>;

// Reads a stored "Fmap" chunk (empty bytes count as an empty table). Answers 0
// on success, else the session error (-120 damaged).
int32_t ReadFmapBytes(const uint8_t *bytes, size_t length, int32_t fileVersion, FmapData *out);
// The stored form of `data` (empty data gives no bytes); 0 or -120.
int32_t WriteFmapBytes(const FmapData &data, std::vector<uint8_t> *out);
// The handle form kept by a cast between loading and saving, and back.
std::vector<uint8_t> FmapDataToBytes(const FmapData &data);
int32_t FmapDataFromBytes(const uint8_t *bytes, size_t length, FmapData *out); // 0 or -120

// ---- the cast font table ------------------------------------------------------------

struct CastFontRecord {
    int16_t number = 0;
    std::string name;
    FontRecordExtras extras;
    bool currentPlatform = false;
    bool added = false;
};

struct FontNumberTable {
    std::vector<CastFontRecord> records;
    const FontMap *map = nullptr;
};

// Builds the table from Fmap data through `map` and the session defaults.
// 0 or the session error.
int32_t BuildCastFontTable(FontNumberTable *table, const FmapData &data, const FontMap *map, const FontMap *defaults);
const CastFontRecord *FindFontByNumber(const FontNumberTable *table, int32_t number);
const CastFontRecord *FindFontByName(const FontNumberTable *table, const char *name);
// The number a new font name gets in the table.
int16_t NextFontNumber(const FontNumberTable *table);
// Finds `name` or adds it with a new number and the added flag; answers the number.
int16_t AddFontEntry(FontNumberTable *table, const char *name);
// Appends the added records to `data` and clears their flags.
void TakeAddedFonts(FontNumberTable *table, FmapData *data);
