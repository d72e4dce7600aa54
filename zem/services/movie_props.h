// The movie property table Annexes read and set through a movie object
// (slots 3 and 4), with its handler. The object handed to the handler is
// the movie's score player. Refusals are answered by their codes: a
// read-only property SNV_E_PROPERTY_READ_ONLY after the value was converted
// as the property's kind asks, an unknown one SNV_E_PROPERTY_NOT_HERE. A
// successful set marks the movie modified.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct EngineMovie;
struct ScorePlayer;

SnvResult MoviePropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *movie);

// Makes the table with its entries (once); frees it and clears the global.
SnvResult RegisterMoviePropertyTable(void);
void FreeMoviePropertyTable(void);
KvlHandle MoviePropertyTable(void);

// The handler through the table, registered on first use.
SnvResult MoviePropertyGet(ScorePlayer *movie, SnvSymbol property, SnvValue *value);
SnvResult MoviePropertySet(ScorePlayer *movie, SnvSymbol property, SnvValue *value);

// Settings an Annex keeps on a movie that no file stores (remapPalettes):
// they go with the movie.
void ForgetAnnexMovieSettings(const EngineMovie *movie);
