// The player object's services to Annexes: the property tables of the
// player (and the slots the movie and cast tables take), the player's own
// properties, the system information query, the player-level services
// (host and session words, the linked-file search, connection state), the
// player-properties interface over the session's movies and media types,
// the file-access check, and the colour-cube palette an exported image
// carries.
#pragma once

#include <cstdint>

#include "core/base/grow_array.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

// A table of property descriptions with the handler that answers for them.
// Entries {property symbol, kind symbol, settable}; the handler is reached
// for any symbol, the entries only describe.
using PropertyHandlerFn = SnvResult (*)(SymbolId symbol, int32_t isSet, SnvValue *value, void *object);
struct PropertyEntry {
    uint32_t symbol;
    uint32_t kind;
    uint32_t settable;
};

SnvResult PropertyTableNew(KvlHandle *table, PropertyHandlerFn handler);
SnvResult PropertyTableAdd(KvlHandle table, SymbolId symbol, SymbolId kind, int32_t settable);
SnvResult PropertyTableFree(KvlHandle table);
SnvResult PropertyTableGet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value);
SnvResult PropertyTableSet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value);
int32_t PropertyTableCount(KvlHandle table);
const PropertyEntry *PropertyTableEntry(KvlHandle table, int32_t index); // 0-based; null outside

// The player table with its four entries, and the movie and cast objects'
// tables (zem/services/movie_props.h, zem/services/cast_props.h), made once.
SnvResult RegisterPropertyTables(void);
void FreePropertyTables(void);
KvlHandle PlayerPropertyTable(void);

// The player's own properties: every set answers "cannot be set"; gets of
// name, pathname, folderName, authorMode and soundDevice; anything else
// "not handled here". Both refusals are reported through the value
// services' error report with the symbol.
SnvResult PlayerPropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *scriptContext);

// Selector 1..9 into the buffer (size - 1 characters and a NUL at most).
SnvResult QuerySystemInfo(int32_t selector, char *buffer, uint32_t size);

// 256 entries of 16-bit red, green, blue (level x 256): the 6x6x6 cube,
// then the ten greys between its levels, then 30 entries of 0xFF00.
struct PaletteEntry16 {
    uint16_t red, green, blue;
};
void ColorCubePaletteNew(PaletteEntry16 out[256]);

extern const SnvSystemInfoMethods kSystemInfoTable;
extern const SnvPlayerServicesMethods kPlayerServicesTable;
extern const SnvPlayerPropertiesMethods kPlayerPropertiesTable;
extern const SnvFileAccessCheckMethods kFileAccessCheckTable;

// Whether the current movie may reach a file an Annex names: never from a
// safe player's session, and otherwise by the engine's access rule from the
// movie's own file (from a local root without a movie or its file).
struct FileSpec;
bool AnnexMayReachFile(const FileSpec *target);
