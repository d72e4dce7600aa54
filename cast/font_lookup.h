// Fonts of stored style runs and movie texts, through a cast's font table
// and the movie's font map: the movie's map read from its "FXmp" chunk (or
// a stream) and written back, a cast's "Fmap" chunk to Fmap data, the
// 20-byte style runs of stored text to TextStyles and back, font numbers and
// names for the component services, and the recoding of texts.
//
// Face bits: a stored run's face bits 1, 2, 4, 8, 16 and 64 are the style's
// bits of the same value and stored 32 is the style's 0x80. The two bits that
// have no counterpart are kept in spare places so that a load and a save lose
// nothing: a stored 0x80 rides in the style's second face byte as 0x80
// (kTextFaceKeep80), and the style's own 0x20 and its second-face bit 0x01
// ride in the stored run's pad byte as 0x20 and 0x01; the pad byte's other
// bits are kept in the style's spare byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/font_maps.h"
#include "cast/text_layout.h"
#include "core/base/engine.h"

#include "platform/stream.h"

struct MovieRecord;
struct MovieCastEntry;
struct CastLib;

enum : size_t { kStyleRunBytes = 20 };
enum : uint32_t { kFontMapChunkTag = 0x46586D70u /* FXmp */, kFmapChunkTag = 0x466D6170u /* Fmap */ };
enum : uint16_t { kFontNumberNoCharMap = 0x4000 }; // a run whose text is not to be recoded

// The stored style run, big-endian: u32 start, i16 line height, i16 ascent,
// u16 font number, u8 face, u8 pad, u16 size, u16 red, green, blue.
struct StoredStyleRun {
    uint32_t start;
    int16_t lineHeight, ascent;
    uint16_t fontNumber;
    uint8_t face, pad;
    uint16_t size;
    uint16_t red, green, blue;
};
void StyleRunFromBytes(const uint8_t in[kStyleRunBytes], StoredStyleRun *out);
void StyleRunToBytes(const StoredStyleRun &run, uint8_t out[kStyleRunBytes]);

// The movie's map from its "FXmp" chunk (owner 1024): 1 loaded (or the movie
// has none), 2 the chunk has not arrived yet, 0 failure (session error -116).
// The session's default map is read first when it has none yet.
int32_t ReadFontMapChunk(EngineSession *session, FontMap *map, MovieRecord *movie);
// Replaces the map with `length` bytes of the stream (0: to its end); 1/0.
int32_t LoadFontMapFromStream(EngineSession *session, FontMap *map, KvlStream *stream, size_t length);
// The "FXmp" bytes to a stream, or (without one) only their size; 1/0
// (a failed write records -123).
int32_t WriteFontMapChunk(EngineSession *session, const FontMap *map, KvlStream *stream, uint32_t *size);
// A cast's stored "Fmap" (a missing chunk counts as empty) as Fmap data; 1/0
// with the session error (-120 damaged).
int32_t ReadFmapChunk(EngineSession *session, ChunkFile *file, int32_t owner, int32_t fileVersion, FmapData *out);
// The cast's "Fmap" bytes from its Fmap data with the fonts that `table`
// added since (taken into the data); without a stream only the size. 1/0.
int32_t WriteFmapChunk(EngineSession *session, FmapData *data, FontNumberTable *table, KvlStream *stream,
                       uint32_t *size);
// The same for a cast library: the fonts of its changed field and button
// members are entered in the table first (a temporary one without a table).
int32_t WriteFmapChunk(CastLib *cast, FmapData *data, FontNumberTable *table, KvlStream *stream, uint32_t *size);

// ---- the cast font tables of a movie's cast entries -----------------------------------
// A movie cast entry holds its cast's font table, mapped through the movie's
// font map: the table in its first word, the map in its second.

// Builds the holder's table from the cast's Fmap data through `map` and the
// session's default map (an old table is dropped first). 1, or 0 with the
// session error (-120 damaged, -122 memory).
int32_t CastFontTable(EngineSession *session, MovieCastEntry *holder, const FmapData &data, const FontMap *map);
void ClearCastFontTable(MovieCastEntry *holder);
// The holder's table, null until built.
FontNumberTable *CastFontTableOf(const MovieCastEntry *holder);
// The table the movie's cast entry of a library holds (the first entry that
// names it), null when none is built.
FontNumberTable *MovieCastFontTable(MovieRecord *movie, int32_t castLib);
// A library's Fmap data as its fontTable handle keeps them; false when the
// handle holds none or cannot be read.
bool CastLibFmapData(KvlHandle handle, FmapData *out);
// Builds the entry's table when it has none and its library has Fmap data. 1/0.
int32_t BuildMovieCastFontTable(MovieRecord *movie, MovieCastEntry *entry);

// The default font map of the session, read on first use into its hooks.
const FontMap *SessionDefaultFontMap(EngineSession *session);
// Makes the movie's recoding from its font map (none when the map has no
// recoding from "Mac"). 1/0.
int32_t UpdateMovieCharMap(MovieRecord *movie);
// Drops the movie's font map and recoding.
void FreeMovieFontMap(MovieRecord *movie);

// The style of a stored run; the text (when given) is recoded through the
// font's character map unless the font number says not to. 1/0.
int32_t LookupFontMap(const FontNumberTable *table, const StoredStyleRun &run, TextStyle *out, char *text,
                      size_t length);
// The stored run of a style; a font the table lacks is added. 1/0.
int32_t TextStyleToRunRecord(FontNumberTable *table, const TextStyle &style, StoredStyleRun *out);
// The number of a font name (added when absent; 1 without a table), and the
// name of a number ("_DEFAULT_" when absent) with its size mapped; a given
// text is recoded as above. 1/0.
int32_t GetCastFontNumber(FontNumberTable *table, const char *name, int32_t ignored, int32_t *number, char *text,
                          size_t length);
int32_t GetCastFontName(const FontNumberTable *table, int32_t number, int32_t *size, char *name, size_t maximum,
                        char *text, size_t length);

// Recodes the characters of a text whose codes lie in the map's range.
void ApplyCharMap(const FontCharMap *map, char *text, size_t length);
// Texts of movie files to the platform's set and back, through the movie's
// map or else the default one. From-Mac answers 0 when neither has a map.
int32_t ConvertTextFromMac(const FontMap *movieMap, char *text, size_t length);
int32_t ConvertTextToMac(const FontMap *movieMap, char *text, size_t length);
