// The process-wide symbol table: every Parlo name interned once, matched
// without regard to letter case, and handled as a number (SymbolId) from then
// on. The table is seeded with the built-in names (ids 0 to 340) and the
// keyword names (ids 341 to 1500) so that the language's vocabulary always has
// the same numbers; later names get the next free id.
//
// Ids are dense and names are never removed, so ids double as the iteration
// order. The name index is an open-addressed table of ids that grows with the
// names, so look-ups stay flat however many names a session brings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/values/value.h"

struct SymbolTable;

enum : int32_t {
    kInternLookUpOnly = 1, // never add; names added with a use count of 0 stay invisible
    kInternCountUse = 2,
    kInternUnused = 4, // add with a use count of 0
};

enum : int32_t { kBuiltinNameCount = 341, kKeywordNameCount = 1160, kSeededNameCount = 1501 };

// Well-known ids used by the value layer.
enum : SymbolId {
    kSymNot = 13,
    kSymField = 45,
    kSymSprite = 46,
    kSymSound = 84,
    kSymTimeout = 86,
    kSymMember = 88,
    kSymCastLib = 104,
    kSymScript = 123,
    kSymWindow = 124,
    kSymAnnex = 125,
    kSymVoid = 126,
    kSymDate = 133,
    kSymString = 139,
    kSymFloat = 151,
    kSymList = 186,
    kSymPropList = 187,
    kSymRect = 188,
    kSymPoint = 189,
    kSymColor = 190,
    kSymGetProp = 212,
    kSymSetProp = 219,
    kSymInstance = 235,
    kSymActor = 255,
    kSymMedia = 256,
    kSymVector = 306,
    kSymSweep = 308,
    kSymProtect = 309,
    kSymStats = 310,
    kSymFree = 311,
    kSymFile = 312,
    kSymImage = 626,
    kSymMovie = 341,
};

// Makes a table: the initial index has NextPowerOfTwo(size) slots, room for
// `entries` names and `poolBytes` of name text. Null when out of memory.
SymbolTable *NewSymbolTable(int32_t size, int32_t entries, int32_t poolBytes);
void RetainSymbolTable(SymbolTable *table);
void FreeSymbolTable(SymbolTable **table); // the last release frees it; clears *table
// Finds or adds a Pascal name (length byte 255: the C length of the text after
// it). `letterTable` is accepted for the engine's callers; folding always uses
// the platform's case folding, so that every caller hashes alike.
SymbolId SymbolTableIntern(const uint32_t *letterTable, SymbolTable *table, const uint8_t *name, int32_t *outEntry,
                           int32_t flags);
SymbolId SymbolTableInternBytes(SymbolTable *table, const char *bytes, size_t length, int32_t flags);
int SymbolName(SymbolTable *table, SymbolId id, uint8_t *buffer); // Pascal; 0 when unknown
// The stored characters of a name (NUL after them), or null when unknown.
const char *SymbolNameText(SymbolTable *table, SymbolId id, size_t *length);
int32_t SymbolCount(const SymbolTable *table);
int32_t SymbolUseCount(const SymbolTable *table, SymbolId id);

int32_t NextPowerOfTwo(int32_t n);

// The process-wide table: made by the first engine that starts.
SymbolTable *ProcessSymbolTable();
// Makes the process-wide table when there is none and seeds it with the two
// name lists; answers 1 when the table exists afterwards.
int InternBuiltinNames();
// Interns the two name lists, in order, into a table (flags 0).
int SeedSymbolTable(SymbolTable *table);
void ReleaseProcessSymbolTable(); // at player shut-down

// Short forms over the process-wide table.
SymbolId InternName(const char *text, size_t length); // flags 0
SymbolId InternCName(const char *text);
SymbolId LookUpName(const char *text, size_t length);  // flags 1
const char *NameOfSymbol(SymbolId id, size_t *length); // null when unknown

// The seed lists themselves, in id order.
const char *BuiltinNameAt(int32_t index); // ids 0 to 340
const char *KeywordNameAt(int32_t index); // ids 341 to 1500 at index 0 to 1159
