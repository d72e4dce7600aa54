// The player object's font maps, built-in palettes and sound channels: the
// font numbers and names of a movie's cast font tables, the eleven built-in
// palettes and the colour conversions through the stage's colour table, and
// the interface over the Annex sound channels (zem/annex_sound_channels).
// A `movie` argument of the interfaces is a movie object; anything else is
// no movie.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;

// The score player a movie object names; null for null or any other object.
ScorePlayer *ScorePlayerOfMovieObject(void *movie);

// Font numbers and names of cast entry castIndex's font table.
SnvResult FontMapNameToNumber(ScorePlayer *movie, const char *name, int32_t *number, int32_t castIndex);
SnvResult FontMapNumberToName(ScorePlayer *movie, int32_t number, char *buffer, uint32_t size, int32_t castIndex);
SnvResult CastFontNumber(ScorePlayer *movie, int32_t castIndex, const char *name, int32_t *number, char *text,
                         uint32_t textLength);
SnvResult CastFontName(ScorePlayer *movie, int32_t castIndex, int32_t number, int32_t *fontSize, char *name,
                       uint32_t size, char *text, uint32_t textLength);

enum : int32_t { kBuiltinPaletteCount = 11 };
SnvResult BuiltinPaletteSymbol(int32_t index, SnvSymbol *symbol);
// A new handle of 256 x {red, green, blue, 0}; entries the palette lacks are black.
SnvResult BuiltinPaletteColorsHandle(ScorePlayer *movie, SnvSymbol symbol, void **palette);

// rgb is 0x00RRGGBB. The nearest index of the stage image's colour table;
// the colour of an index (nothing written when it cannot be read). Both 0.
SnvResult RGBToPaletteIndex(ScorePlayer *movie, uint32_t rgb, int32_t *index);
SnvResult PaletteIndexToRGB(ScorePlayer *movie, int32_t index, uint32_t *rgb);

extern const SnvFontMapMethods kFontMapTable;
extern const SnvCastFontMapMethods kCastFontMapTable;
extern const SnvBuiltinPalettesMethods kBuiltinPalettesTable;
extern const SnvSoundChannelsMethods kSoundChannelsTable; // both forms
